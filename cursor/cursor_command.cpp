// The cursor command: one Tcl command per cursor, client data the ZTCoords.
// A cursor whose event base has been destroyed answers every subcommand but
// "destroy" with an error and touches nothing of it.
#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cursor/cursor_registry.h"
#include "dazazi/zt_coords.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"

namespace {

// These values index kWords, so both lists must keep the same order. kSubcommands is their count
// and also marks a word that was not found.
enum Subcommand {
  kNext,
  kPrevious,
  kDeref,
  kTimeSet,
  kContextName,
  kContextLock,
  kEventTypeLock,
  kDestroy,
  kSubcommands
};

// The matching order of the subcommand words.
const char* const kWords[kSubcommands] = {
    "++", "--", "*", "timeSet", "contextName", "contextLock", "eventTypeLock", "destroy"};

// TCL_VOLATILE makes Tcl copy the text, so a temporary string may be passed.
int fail(Tcl_Interp* interp, const std::string& text) {
  Tcl_SetResult(interp, const_cast<char*>(text.c_str()), TCL_VOLATILE);
  return TCL_ERROR;
}

int found(Tcl_Interp* interp, int result) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", result);
  Tcl_SetResult(interp, text, TCL_VOLATILE);
  return TCL_OK;
}

// Runs one subcommand. A subcommand that sets no result answers with the empty one left by
// tclCmdHandler, so timeSet does not tell the script whether it found an event.
int serve(ZTCoords& cursor, Subcommand sub, Tcl_Interp* interp, int argc, const char* argv[]) {
  switch (sub) {
    case kNext:  // cursor ++
      return found(interp, cursor.move(+1));

    case kPrevious:  // cursor --
      return found(interp, cursor.move(-1));

    case kDeref: {  // cursor * ?-format format?
      ZTCtxIter position = *cursor;
      if (!position) return fail(interp, "invalid coords deref!");
      // Only the exact four-word form "cursor * -format f" selects a format; with other arguments
      // the format is null and no error is raised.
      const char* format = argc == 4 && std::strcmp(argv[2], "-format") == 0 ? argv[3] : nullptr;
      const char* text = cursor.eventBase().eventAsString(*position, format);
      Tcl_SetResult(interp, const_cast<char*>(text), TCL_VOLATILE);
      return TCL_OK;
    }

    case kTimeSet: {  // cursor timeSet time
      if (argc < 3) return TCL_OK;
      double t;
      // The null interpreter keeps Tcl from writing its own message, so the usage text is the one
      // the script sees.
      if (Tcl_GetDouble(nullptr, argv[2], &t) != TCL_OK)
        return fail(interp, std::string("bad time \"") + argv[2] + "\": usage: " + argv[0] + " timeSet time");
      cursor.timeSet(t);
      return TCL_OK;
    }

    case kContextName:  // cursor contextName
      Tcl_SetResult(interp, const_cast<char*>(cursor.contextName()), TCL_VOLATILE);
      return TCL_OK;

    case kContextLock:  // cursor contextLock ?flag? ?contextName?
      if (argc < 3) return TCL_OK;
      cursor.contextLock(std::atoi(argv[2]));
      // Neither setter moves the cursor; the new filter takes effect at the next search. The name
      // is looked up in the cursor's own event base, and without one the filter falls back to
      // anyContext().
      if (argc > 3) {
        const ZTEventBase* base = cursor.eventBasePtr();
        cursor.contextSet(base ? base->ctxFromName(argv[3]) : ZTCoords::anyContext());
      }
      return TCL_OK;

    case kEventTypeLock:  // cursor eventTypeLock ?flag? ?eventType?
      if (argc < 3) return TCL_OK;
      cursor.eventTypeLock(std::atoi(argv[2]));
      if (argc > 3) cursor.eventTypeSet(static_cast<unsigned short>(std::atoi(argv[3])));
      return TCL_OK;

    case kDestroy:  // cursor destroy
      // argv[0] is the name the command was called by, so a renamed cursor command can still
      // delete itself.
      Tcl_DeleteCommand(interp, argv[0]);
      return TCL_OK;

    // tclCmdHandler rejects this value beforehand; the case only completes the switch.
    case kSubcommands:
      break;
  }
  return TCL_OK;
}

}  // namespace

// The checks run in a fixed order: argument count, subcommand word, event base. An unknown word is
// therefore reported as such even when the event base is gone.
int ZTCoords::tclCmdHandler(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  if (argc < 2) return fail(interp, "usage: requires at least one arg");
  // Words must match in full, without abbreviations. For "--" the loop stops at 1, which is
  // kPrevious; a miss ends at kSubcommands.
  int sub = 0;
  while (sub < kSubcommands && std::strcmp(argv[1], kWords[sub]) != 0) ++sub;
  if (sub == kSubcommands) return fail(interp, std::string("unknown command ") + argv[1]);

  ZTCoords& cursor = *static_cast<ZTCoords*>(clientData);
  // destroy is exempt, so that a script can still remove a cursor that has outlived its event
  // base.
  if (sub != kDestroy && !cursorBaseAlive(&cursor)) {
    // An unregistered cursor has no handle, and the message then leaves it out.
    const std::string* handle = cursorBaseHandle(&cursor);
    return fail(interp, "the event base " + (handle ? *handle + " " : std::string()) + "of cursor " +
                            argv[0] + " has been destroyed");
  }
  Tcl_ResetResult(interp);
  try {
    return serve(cursor, static_cast<Subcommand>(sub), interp, argc, argv);
  } catch (const zt_error& e) {
    // An exception must not cross the interpreter's C frames.
    return fail(interp, e.what() ? e.what() : "error");
  }
}
