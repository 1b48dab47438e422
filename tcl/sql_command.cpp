// "eb sql DB ?NAME?": offers the event base to the tables of a connection of
// Tcl's sqlite3 package. The package loads the SQL module into DB as the
// loadable extension beside the library (lib/dazazi/libdazazi_sqlite.so),
// then registers the event base by its handle; the words reach SQL only as
// bound variables, never as SQL text.
#include "tcl/sql_command.h"

#include <tcl.h>

#include <string>
#include <vector>

#include "dazazi/zt_event_base.h"
#include "platform/dynload.h"
#include "tcl/tcl_glue.h"

namespace {

// Evaluates DB with the words given, as a list (no word is parsed again).
int dbCall(Tcl_Interp* interp, const char* db, const std::vector<const char*>& words) {
  std::vector<Tcl_Obj*> objv;
  objv.push_back(Tcl_NewStringObj(db, -1));
  for (const char* w : words) objv.push_back(Tcl_NewStringObj(w, -1));
  for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
  const int rc = Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
  return rc;
}

}  // namespace

int ztEventBaseSqlCommand(ZTEventBase* eventBase, Tcl_Interp* interp, int argc, const char* argv[]) {
  // eb sql DB ?NAME? -> the event base's log id in DB
  if (argc < 3 || argc > 4)
    return tclglue::usage(interp, "usage: " + std::string(argv[0]) + " sql DB ?NAME?");
  const std::string dir =
      platform::directoryOfObjectAt(reinterpret_cast<const void*>(&ztEventBaseSqlCommand));
  if (dir.empty()) return tclglue::error(interp, "sql: the library's directory is unknown");
  const std::string extension = dir + "/dazazi/libdazazi_sqlite.so";
  const char* db = argv[2];
  if (Tcl_Eval(interp, "namespace eval ::dazazi {}") != TCL_OK) return TCL_ERROR;
  Tcl_SetVar(interp, "::dazazi::sqlExtension", extension.c_str(), TCL_GLOBAL_ONLY);
  Tcl_SetVar(interp, "::dazazi::sqlHandle", ZTEventBase::handleFromPtr(eventBase), TCL_GLOBAL_ONLY);
  Tcl_SetVar(interp, "::dazazi::sqlName", argc == 4 ? argv[3] : "", TCL_GLOBAL_ONLY);
  ZTEventBase::Hold hold(eventBase);
  if (dbCall(interp, db, {"enable_load_extension", "1"}) != TCL_OK) return TCL_ERROR;
  int rc = dbCall(interp, db, {"eval", "SELECT load_extension($::dazazi::sqlExtension)"});
  Tcl_Obj* failure = rc == TCL_OK ? nullptr : Tcl_GetObjResult(interp);
  if (failure) Tcl_IncrRefCount(failure);
  // Extension loading is left off again, whatever happened.
  dbCall(interp, db, {"enable_load_extension", "0"});
  if (failure) {
    Tcl_SetObjResult(interp, failure);
    Tcl_DecrRefCount(failure);
    return TCL_ERROR;
  }
  return dbCall(interp, db,
                {"onecolumn", "SELECT zt_open_handle($::dazazi::sqlHandle, nullif($::dazazi::sqlName, ''))"});
}
