// CEvent: one event in memory. Its leading 16 + 4 * numParams bytes are the
// record a context stores in the disk heap, byte for byte:
//   0 type (2)  2 state (1)  3 numParams (1)  4 reserved (4)  8 timeStamp (8)
//   16 params[0 .. numParams-1] (4 each)
#ifndef DAZAZI_EVENT_H
#define DAZAZI_EVENT_H

#include <cstdint>

#include "dazazi/export.h"

struct DAZAZI_EXPORT CEvent final {
  static constexpr unsigned kMaxParams = 7;
  static constexpr uint8_t kStateUnset = 255;
  static constexpr uint16_t kTimeOnlyType = 71;
  static constexpr uint32_t kNoValue = 0xFFFFFFFEu;

  // state is unset (255): the caller sets it before the event is added.
  // numParams above 7 counts as 7.
  CEvent(uint16_t type, double timeStamp, unsigned numParams, int p1 = 0, int p2 = 0, int p3 = 0, int p4 = 0,
         int p5 = 0, int p6 = 0, int p7 = 0);
  // A time probe: type 71, no parameters, every parameter "no value".
  explicit CEvent(double timeStamp = 0.0);
  // Copy the header and the first numParams parameters; an assigned event
  // keeps its other parameters.
  CEvent(const CEvent& other);
  CEvent& operator=(const CEvent& other);

  bool operator<(const CEvent& other) const { return timeStamp < other.timeStamp; }
  unsigned sizeInBytes() const { return 16 + 4 * numParams; }

  uint16_t type;
  uint8_t state;
  uint8_t numParams;
  uint32_t reserved;
  double timeStamp;
  uint32_t params[kMaxParams];
};

#endif
