// ztCoordsCreate name handle time ?ctx? ?eventType?
// Makes a cursor over the event base registered under handle, standing on
// the first event strictly after time (any context and type when ctx and
// eventType are not given, both locks off), enters it in the cursor registry
// as "ztco<n>" and gives it the Tcl command name. Words after the sixth are
// ignored.
#include <tcl.h>

#include <cstdlib>
#include <string>

#include "dazazi/tcl_package.h"
#include "dazazi/zt_coords.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "tcl/cursor_registry.h"
#include "tcl/tcl_glue.h"

namespace {

const char kUsage[] = "usage: ztCoordsCreate name handle time ?ctx? ?eventType?";

}  // namespace

int ztCoordsCreate(void*, Tcl_Interp* interp, int argc, const char* argv[]) {
  ZTContext context = ZTCoords::anyContext();
  unsigned short eventType = ZTCoords::anyEvent();
  if (argc < 4) return tclglue::usage(interp, kUsage);

  ZTEventBase* base = ZTEventBase::ptrFromHandle(argv[2]);
  if (!base) return tclglue::error(interp, "invalid event base handle");

  double time;
  if (Tcl_GetDouble(nullptr, argv[3], &time) != TCL_OK)
    return tclglue::usage(interp, std::string("bad time \"") + argv[3] + "\": " + kUsage);

  ZTCoords* cursor;
  try {
    if (argc > 4) context = base->ctxFromName(argv[4]);
    if (argc > 5) eventType = static_cast<unsigned short>(std::atoi(argv[5]));
    cursor = new ZTCoords(base, time, context, eventType, 0, 0);
  } catch (const zt_error& e) {
    // An exception must not cross the interpreter's C frames.
    return tclglue::error(interp, e);
  }

  tclglue::ok(interp, cursorRegister(cursor, argv[2]));
  if (!Tcl_CreateCommand(interp, argv[1], ZTCoords::tclCmdHandler, cursor, nullptr)) return TCL_ERROR;
  return TCL_OK;
}
