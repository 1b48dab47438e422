// ztCoordsCreate name handle time ?ctx? ?eventType?
// Makes a cursor over the event base registered under handle, standing on
// the first event strictly after time (any context and type when ctx and
// eventType are not given, both locks off), enters it in the cursor registry
// as "ztco<n>" and gives it the Tcl command name. Words after the sixth are
// ignored.
#include <tcl.h>

#include <cstdlib>
#include <string>

#include "cursor/cursor_registry.h"
#include "dazazi/tcl_package.h"
#include "dazazi/zt_coords.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"

namespace {

const char kUsage[] = "usage: ztCoordsCreate name handle time ?ctx? ?eventType?";

int fail(Tcl_Interp* interp, const std::string& text) {
  Tcl_SetResult(interp, const_cast<char*>(text.c_str()), TCL_VOLATILE);
  return TCL_ERROR;
}

}  // namespace

int ztCoordsCreate(void*, Tcl_Interp* interp, int argc, const char* argv[]) {
  ZTContext context = ZTCoords::anyContext();
  unsigned short eventType = ZTCoords::anyEvent();
  if (argc < 4) return fail(interp, kUsage);

  ZTEventBase* base = ZTEventBase::ptrFromHandle(argv[2]);
  if (!base) return fail(interp, "invalid event base handle");

  double time;
  if (Tcl_GetDouble(nullptr, argv[3], &time) != TCL_OK)
    return fail(interp, std::string("bad time \"") + argv[3] + "\": " + kUsage);

  ZTCoords* cursor;
  try {
    if (argc > 4) context = base->ctxFromName(argv[4]);
    if (argc > 5) eventType = static_cast<unsigned short>(std::atoi(argv[5]));
    cursor = new ZTCoords(base, time, context, eventType, 0, 0);
  } catch (const zt_error& e) {
    // An exception must not cross the interpreter's C frames.
    return fail(interp, e.what() ? e.what() : "error");
  }

  std::string handle = cursorRegister(cursor, argv[2]);
  Tcl_SetResult(interp, const_cast<char*>(handle.c_str()), TCL_VOLATILE);
  if (!Tcl_CreateCommand(interp, argv[1], ZTCoords::tclCmdHandler, cursor, nullptr)) return TCL_ERROR;
  return TCL_OK;
}
