// The Tcl package Virev 2.0: its entry point and the top-level commands.
#ifndef DAZAZI_TCL_PACKAGE_H
#define DAZAZI_TCL_PACKAGE_H

#include "dazazi/export.h"

struct Tcl_Interp;

extern "C" {
// Provides the package Virev 2.0 and registers the top-level commands.
DAZAZI_EXPORT int Dazazi_Init(Tcl_Interp* interp);
}

// Creates the top-level commands in the interpreter: 0 on
// success, 1 when a command cannot be created.
DAZAZI_EXPORT int ztCommandsAdd(Tcl_Interp* interp);

// Tcl command procedures.
DAZAZI_EXPORT int ztEventBaseLoad(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);
DAZAZI_EXPORT int ztCoordsCreate(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);

#endif
