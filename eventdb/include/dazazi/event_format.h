// EventFormat: what the event dictionary (the Tcl array ztEventInfo) says
// about one event type: its name, whether its log record carries a
// timestamp, and the names and types of its arguments.
#ifndef DAZAZI_EVENT_FORMAT_H
#define DAZAZI_EVENT_FORMAT_H

#include <cstdint>
#include <string>

#include "dazazi/export.h"

struct DAZAZI_EXPORT EventFormat final {
  static constexpr int kMaxArgs = 7;
  enum ArgType { kOther = 0, kUint32 = 1, kString = 2 };

  EventFormat();
  explicit EventFormat(const std::string& name);
  // Copy the header and the first nArgs argument types and names.
  EventFormat(const EventFormat& other);
  EventFormat& operator=(const EventFormat& other);
  ~EventFormat();

  std::string name;      // may hold "%d": see number substitution
  std::string reserved;  // always empty
  uint32_t nLogArgs;     // arguments whose names do not begin with "."
  uint32_t nArgs;        // 0 to 7
  int objArg;            // argument holding a kernel object id, or -1
  int timestamp;         // the log record carries a timestamp
  int argType[kMaxArgs];
  std::string argName[kMaxArgs];
};

#endif
