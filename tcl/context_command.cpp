// The Tcl command of one context: "<event base command>.<context name>".
#include <tcl.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "dazazi/context.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_handles.h"

namespace {

// An event position read the way a 32-bit strtoul with base 10 reads it:
// leading blanks and a sign are accepted, the digits end at the first other
// character, a minus sign gives the unsigned complement and a number too
// large saturates at 4294967295. False when no digit was read.
bool readPosition(const char* word, unsigned* position) {
  const char* p = word;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  uint64_t value = 0;
  bool overflow = false;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > 0xFFFFFFFFu) {
      overflow = true;
      value = 0xFFFFFFFFu;
    }
  }
  if (overflow)
    *position = 0xFFFFFFFFu;
  else
    *position =
        negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value)) : static_cast<uint32_t>(value);
  return true;
}

}  // namespace

int ZTContext::tclCmdCreate(Tcl_Interp* interp, const std::string& name) const {
  ZTEventBase* eventBase = context_ ? this->eventBase() : nullptr;
  if (!eventBase) return 1;
  return eventBase->tclBind(interp, name, tclCmdHandler, const_cast<CContext*>(context_), context_);
}

int ZTContext::tclCmdHandler(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]) {
  enum { kTaskId, kPriority, kIndex, kEvents, kCount };
  static const char* const words[kCount] = {"taskId", "priority", "index", "events"};
  const ZTContext context(static_cast<const CContext*>(clientData));
  if (argc < 2) {
    Tcl_SetResult(interp, const_cast<char*>("usage: requires at least one arg"), TCL_STATIC);
    return TCL_ERROR;
  }
  char text[64];
  int which = 0;
  while (which < kCount && std::strcmp(argv[1], words[which]) != 0) ++which;
  switch (which) {
    case kTaskId:  // ctx taskId -> "0x%.8x"
      std::snprintf(text, sizeof text, "0x%.8x", context.taskId());
      Tcl_SetResult(interp, text, TCL_VOLATILE);
      return TCL_OK;
    case kPriority:  // ctx priority -> "%d"
      std::snprintf(text, sizeof text, "%d", context.priority());
      Tcl_SetResult(interp, text, TCL_VOLATILE);
      return TCL_OK;
    case kIndex: {  // ctx index time ?word? ?varName? -> events at or before time
      double time = 0.0;
      if (argc < 3 || std::sscanf(argv[2], "%lf", &time) != 1) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "usage: ", argv[0], " index time ?word? ?varName?", nullptr);
        return TCL_ERROR;
      }
      std::snprintf(text, sizeof text, "%d", context.findEventByTime(time) - context.begin());
      if (argc == 5 && !Tcl_SetVar(interp, argv[4], text, TCL_LEAVE_ERR_MSG)) return TCL_ERROR;
      Tcl_SetResult(interp, text, TCL_VOLATILE);
      return TCL_OK;
    }
    case kEvents:  // ctx events -> "%u"
      std::snprintf(text, sizeof text, "%u", context.size());
      Tcl_SetResult(interp, text, TCL_VOLATILE);
      return TCL_OK;
    default: {  // ctx position ?-format format? -> the event as text
      unsigned position = 0;
      if (!readPosition(argv[1], &position)) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "unknown command ", argv[1], nullptr);
        return TCL_ERROR;
      }
      if (position >= context.size()) {
        std::snprintf(text, sizeof text, "invalid index %lu", static_cast<unsigned long>(position));
        Tcl_SetResult(interp, text, TCL_VOLATILE);
        return TCL_ERROR;
      }
      const char* format = argc == 4 && std::strcmp(argv[2], "-format") == 0 ? argv[3] : nullptr;
      const char* eventText = context.eventBase()->eventAsString(context[position], format);
      Tcl_SetResult(interp, const_cast<char*>(eventText), TCL_VOLATILE);
      return TCL_OK;
    }
  }
}
