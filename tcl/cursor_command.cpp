// The cursor command: one Tcl command per cursor, client data the ZTCoords.
// A cursor whose event base has been destroyed answers every subcommand but
// "destroy" with an error and touches nothing of it.
#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cursor/cursor_walk.h"
#include "dazazi/zt_coords.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "tcl/cursor_registry.h"
#include "tcl/tcl_glue.h"

namespace {

enum Subcommand {
  kNext,
  kPrevious,
  kDeref,
  kTimeSet,
  kContextName,
  kContextLock,
  kEventTypeLock,
  kDestroy,
  kStep,
  kStepBack,
  kTime,
  kSubcommands
};

// The matching order of the subcommand words.
const char* const kWords[kSubcommands] = {
    "++",      "--",   "*",    "timeSet", "contextName", "contextLock", "eventTypeLock",
    "destroy", "next", "prev", "time"};

int serve(ZTCoords& cursor, Subcommand sub, Tcl_Interp* interp, int argc, const char* argv[]) {
  switch (sub) {
    case kNext:  // cursor ++
      return tclglue::okf(interp, "%d", cursor.move(+1));

    case kPrevious:  // cursor --
      return tclglue::okf(interp, "%d", cursor.move(-1));

    case kDeref: {  // cursor * ?-format format?
      ZTCtxIter position = *cursor;
      if (!position) return tclglue::error(interp, "invalid coords deref!");
      const char* format = argc == 4 && std::strcmp(argv[2], "-format") == 0 ? argv[3] : nullptr;
      return tclglue::ok(interp, cursor.eventBase().eventAsString(*position, format));
    }

    case kTimeSet: {  // cursor timeSet time
      if (argc < 3) return tclglue::ok(interp);
      double t;
      if (Tcl_GetDouble(nullptr, argv[2], &t) != TCL_OK)
        return tclglue::usage(
            interp, std::string("bad time \"") + argv[2] + "\": usage: " + argv[0] + " timeSet time");
      cursor.timeSet(t);
      return tclglue::ok(interp);
    }

    case kContextName:  // cursor contextName
      return tclglue::ok(interp, cursor.contextName());

    case kContextLock:  // cursor contextLock ?flag? ?contextName?
      if (argc < 3) return tclglue::ok(interp);
      cursor.contextLock(std::atoi(argv[2]));
      if (argc > 3) {
        const ZTEventBase* base = cursor.eventBasePtr();
        cursor.contextSet(base ? base->ctxFromName(argv[3]) : ZTCoords::anyContext());
      }
      return tclglue::ok(interp);

    case kEventTypeLock:  // cursor eventTypeLock ?flag? ?eventType?
      if (argc < 3) return tclglue::ok(interp);
      cursor.eventTypeLock(std::atoi(argv[2]));
      if (argc > 3) cursor.eventTypeSet(static_cast<unsigned short>(std::atoi(argv[3])));
      return tclglue::ok(interp);

    case kDestroy:  // cursor destroy: the cursor stays, its walk is given back
      Tcl_DeleteCommand(interp, argv[0]);
      ztCoordsWalkRelease(cursor);
      return tclglue::ok(interp);

    case kStep:  // cursor next: every event in turn, equal times too
      return tclglue::okf(interp, "%d", cursor.next());

    case kStepBack:  // cursor prev
      return tclglue::okf(interp, "%d", cursor.prev());

    case kTime: {  // cursor time -> the time of the event "*" shows, in seconds
      ZTCtxIter position = *cursor;
      if (!position) return tclglue::error(interp, "invalid coords deref!");
      Tcl_SetObjResult(interp, Tcl_NewDoubleObj((*position).timeStamp()));
      return TCL_OK;
    }

    case kSubcommands:
      break;
  }
  return tclglue::ok(interp);
}

}  // namespace

int ZTCoords::tclCmdHandler(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 2) return tclglue::needsArg(interp);
  const int sub = tclglue::lookup(argv[1], kWords);
  if (sub == kSubcommands) return tclglue::unknown(interp, argv[1]);

  ZTCoords& cursor = *static_cast<ZTCoords*>(clientData);
  if (sub != kDestroy && !cursorBaseAlive(&cursor)) {
    const std::string* handle = cursorBaseHandle(&cursor);
    return tclglue::error(interp, "the event base " + (handle ? *handle + " " : std::string()) +
                                      "of cursor " + argv[0] + " has been destroyed");
  }
  try {
    return serve(cursor, static_cast<Subcommand>(sub), interp, argc, argv);
  } catch (const zt_error& e) {
    // An exception must not cross the interpreter's C frames.
    return tclglue::error(interp, e);
  }
}
