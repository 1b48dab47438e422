/*
 * Constructs and copies event descriptions, with every copy going through the assignment operator,
 * which limits the argument count.
 */
#include "dazazi/event_format.h"

EventFormat::EventFormat() : nLogArgs(0), nArgs(0), objArg(-1), timestamp(0), argType{} {}

EventFormat::EventFormat(const std::string& name)
    : name(name), nLogArgs(0), nArgs(0), objArg(-1), timestamp(0), argType{} {}

EventFormat::EventFormat(const EventFormat& other) : EventFormat() { *this = other; }

EventFormat& EventFormat::operator=(const EventFormat& other) {
  name = other.name;
  reserved = other.reserved;
  nLogArgs = other.nLogArgs;
  // Limited before the loop that it bounds. Argument names and types past nArgs keep what this
  // object held before.
  nArgs = other.nArgs > static_cast<uint32_t>(kMaxArgs) ? kMaxArgs : other.nArgs;
  objArg = other.objArg;
  timestamp = other.timestamp;
  for (uint32_t i = 0; i < nArgs; ++i) {
    argType[i] = other.argType[i];
    argName[i] = other.argName[i];
  }
  return *this;
}

EventFormat::~EventFormat() = default;
