/*
 * Builds and copies events whose leading bytes are also their record in the heap, so records can
 * be copied to and from events directly. Copy construction goes through assignment, which takes
 * just the parameters in use.
 */
#include "dazazi/event.h"

#include <cstddef>
#include <cstring>

// The in-heap record is the leading part of the structure, byte for byte.
static_assert(offsetof(CEvent, type) == 0, "record layout");
static_assert(offsetof(CEvent, state) == 2, "record layout");
// EventWindows::fillAhead reads the count straight from byte 3 of a record.
static_assert(offsetof(CEvent, numParams) == 3, "record layout");
static_assert(offsetof(CEvent, timeStamp) == 8, "record layout");
static_assert(offsetof(CEvent, params) == 16, "record layout");

CEvent::CEvent(uint16_t type, double timeStamp, unsigned numParams, int p1, int p2, int p3, int p4, int p5,
               int p6, int p7)
    : type(type),
      state(kStateUnset),
      numParams(static_cast<uint8_t>(numParams > kMaxParams ? kMaxParams : numParams)),
      reserved(0),
      timeStamp(timeStamp),
      params{static_cast<uint32_t>(p1), static_cast<uint32_t>(p2), static_cast<uint32_t>(p3),
             static_cast<uint32_t>(p4), static_cast<uint32_t>(p5), static_cast<uint32_t>(p6),
             static_cast<uint32_t>(p7)} {}

// Carries a time and no parameters; each parameter is marked as having no value.
CEvent::CEvent(double timeStamp)
    : type(kTimeOnlyType), state(kStateUnset), numParams(0), reserved(0), timeStamp(timeStamp) {
  for (uint32_t& p : params) p = kNoValue;
}

// Zeroed first, since assignment leaves parameters past numParams untouched.
CEvent::CEvent(const CEvent& other) : params{} { *this = other; }

CEvent& CEvent::operator=(const CEvent& other) {
  type = other.type;
  state = other.state;
  numParams = other.numParams > kMaxParams ? kMaxParams : other.numParams;
  reserved = 0;
  timeStamp = other.timeStamp;
  // Uses the count already limited above, so the copy stays within params.
  std::memcpy(params, other.params, 4u * numParams);
  return *this;
}
