/*
 * Provides the package Virev 2.0 and registers two commands, both of which answer with a fixed
 * message and TCL_ERROR.
 */
#include <tcl.h>

#include "dazazi/tcl_package.h"

int ztCommandsAdd(Tcl_Interp* interp) {
  if (!Tcl_CreateCommand(interp, "ztEventBaseLoad", ztEventBaseLoad, nullptr, nullptr)) return 1;
  if (!Tcl_CreateCommand(interp, "ztCoordsCreate", ztCoordsCreate, nullptr, nullptr)) return 1;
  return 0;
}

extern "C" int Dazazi_Init(Tcl_Interp* interp) {
  int status = Tcl_PkgProvide(interp, "Virev", "2.0");
  if (status != TCL_OK) return status;
  // The 0 and 1 of ztCommandsAdd equal TCL_OK and TCL_ERROR, so they pass as a Tcl status.
  return ztCommandsAdd(interp);
}

// Loading and cursors arrive with the public object API.
int ztEventBaseLoad(void*, Tcl_Interp* interp, int, const char*[]) {
  Tcl_SetResult(interp, const_cast<char*>("ztEventBaseLoad: not available yet"), TCL_STATIC);
  return TCL_ERROR;
}

int ztCoordsCreate(void*, Tcl_Interp* interp, int, const char*[]) {
  Tcl_SetResult(interp, const_cast<char*>("ztCoordsCreate: not available yet"), TCL_STATIC);
  return TCL_ERROR;
}
