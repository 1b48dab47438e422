// One event record of the reference kernel's log, as the simulator builds it
// before it is encoded. Records are plain values; a log is a sequence of them.
#ifndef ZTSIM_RECORD_H
#define ZTSIM_RECORD_H

#include <cstdint>
#include <string>

#include "kernel/kernos_events.h"

namespace ztsim {

using namespace kernos;  // the reference kernel's event types

// Longer strings are stored cut to this.
constexpr uint32_t kMaxStoredString = 512;

struct Record {
  uint16_t type = 0;
  uint64_t ns = 0;     // target time in nanoseconds since the log began
  uint32_t ticks = 0;  // the 32-bit timestamp written to the log (set when the log is cut)
  uint8_t nArgs = 0;   // logged UINT32 arguments in args
  uint32_t args[4] = {0, 0, 0, 0};
  std::string data;  // the STRING argument, which always follows the UINT32 ones
};

}  // namespace ztsim

#endif
