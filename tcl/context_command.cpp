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
#include "tcl/tcl_glue.h"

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
  enum { kTaskId, kPriority, kIndex, kEvents, kTime, kCount };
  static const char* const words[kCount] = {"taskId", "priority", "index", "events", "time"};
  const ZTContext context(static_cast<const CContext*>(clientData));
  if (argc < 2) return tclglue::needsArg(interp);
  switch (tclglue::lookup(argv[1], words)) {
    case kTaskId:  // ctx taskId -> "0x%.8x"
      return tclglue::okf(interp, "0x%.8x", context.taskId());
    case kPriority:  // ctx priority -> "%d"
      return tclglue::okf(interp, "%d", context.priority());
    case kIndex: {  // ctx index time ?word? ?varName? -> events at or before time
      double time = 0.0;
      if (argc < 3 || !tclglue::readTime(argv[2], &time))
        return tclglue::usage(interp, std::string("usage: ") + argv[0] + " index time ?word? ?varName?");
      char text[32];
      std::snprintf(text, sizeof text, "%d", context.findEventByTime(time) - context.begin());
      if (argc == 5 && !Tcl_SetVar(interp, argv[4], text, TCL_LEAVE_ERR_MSG)) return TCL_ERROR;
      return tclglue::ok(interp, text);
    }
    case kEvents:  // ctx events -> "%u"
      return tclglue::okf(interp, "%u", context.size());
    case kTime: {  // ctx time position -> the event's time in seconds, a double
      unsigned position = 0;
      if (argc < 3 || !readPosition(argv[2], &position))
        return tclglue::usage(interp, std::string("usage: ") + argv[0] + " time index");
      if (position >= context.size())
        return tclglue::errorf(interp, "invalid index %lu", static_cast<unsigned long>(position));
      Tcl_SetObjResult(interp, Tcl_NewDoubleObj(context[position].timeStamp()));
      return TCL_OK;
    }
    default: {  // ctx position ?-format format? -> the event as text
      unsigned position = 0;
      if (!readPosition(argv[1], &position)) return tclglue::unknown(interp, argv[1]);
      if (position >= context.size())
        return tclglue::errorf(interp, "invalid index %lu", static_cast<unsigned long>(position));
      const char* format = argc == 4 && std::strcmp(argv[2], "-format") == 0 ? argv[3] : nullptr;
      return tclglue::ok(interp, context.eventBase()->eventAsString(context[position], format));
    }
  }
}
