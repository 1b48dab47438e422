// The commands of the package Virev that the analysis library
// (libdazazi_analysis.so) registers (tcl/analysis_package.cpp).
#ifndef DAZAZI_TCL_ANALYSIS_COMMANDS_H
#define DAZAZI_TCL_ANALYSIS_COMMANDS_H

#include <memory>
#include <string>

struct Tcl_Interp;
class ZTEventBase;
class ZTTimeline;

// Makes the timeline command name over the event base (with the timeline
// given, or a new one), brought up to date: TCL_OK with the name as result,
// or TCL_ERROR.
int ztTimelineCreate(Tcl_Interp* interp, const std::string& name, ZTEventBase* eventBase,
                     std::unique_ptr<ZTTimeline> timeline);

// ztTimeline name handle: a timeline over the event base.
int ztTimeline(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);
// ztAnalyses name handle ?options?: the timing analyses, walked in steps.
int ztAnalyses(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);

#endif
