// What the package's command procedures share among themselves.
#ifndef DAZAZI_TCL_TCL_COMMANDS_H
#define DAZAZI_TCL_TCL_COMMANDS_H

struct Tcl_Interp;

// The top-level commands that ztCommandsAdd registers besides
// ztEventBaseLoad and ztCoordsCreate (dazazi/tcl_package.h): the commands
// of viewers and other host applications (docs/tcl-viewer.md). Scripts
// reach them by name; the library does not export them. (ztTimeline and
// ztAnalyses are the analysis library's: tcl/analysis_commands.h.)
int ztEventBaseOpen(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);
int ztEventBaseCreate(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);
int ztEventBaseSave(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);
int ztCollection(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);
int ztAnalysisPack(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);

// ztOutputPath path: the file a write to path goes to, by the rule for
// every file written (platform/output_file.h).
int ztOutputPath(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);

// ztThreadedLoad ?boolean?: the threaded-load default of new event bases
// (ZTEventBase::setThreadedLoadDefault).
int ztThreadedLoad(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);

// Event bases made from Tcl go when the process exits through Tcl; the
// first command that makes one calls this.
void ztExitHandlerInstall();

#endif
