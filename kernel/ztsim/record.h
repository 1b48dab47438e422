// One event record of the reference kernel's log, as the simulator builds it
// before it is encoded. Records are plain values; a log is a sequence of them.
#ifndef ZTSIM_RECORD_H
#define ZTSIM_RECORD_H

#include <cstdint>
#include <string>

namespace ztsim {

// Event types of the reference kernel (see kernel/database.tcl).
enum EventType : uint16_t {
  kLogBegin = 4,
  kTaskInfo = 5,
  kTaskCreate = 6,
  kTaskDelete = 7,
  kTaskPrioritySet = 8,
  kCtxSwitch = 10,
  kTaskSuspend = 11,
  kTaskResume = 12,
  kTaskDelay = 13,
  kTaskReady = 14,
  kTaskPend = 15,
  kSemCreate = 20,
  kSemGive = 21,
  kSemTake = 22,
  kSemFlush = 23,
  kSemDelete = 24,
  kMsgQCreate = 30,
  kMsgQSend = 31,
  kMsgQReceive = 32,
  kMsgQDelete = 33,
  kWdStart = 40,
  kWdCancel = 41,
  kWdExpire = 42,
  kTickRollover = 52,
  kEventsLost = 53,
  kLogPause = 54,
  kLogResume = 55,
  kTaskListEnd = 56,
  kLogEnd = 70,
  kTimeEvent = 71,
  kValueEvent = 72,
  kIntExit = 100,
  kIntEnterBase = 102,  // intEnter of interrupt level k is kIntEnterBase + k
  kIntEnterLast = 599,
  kUserBase = 40000,  // user event k is kUserBase + k
};

constexpr uint32_t kIdleTid = 0xFFFFFFFF;
constexpr uint32_t kWaitForever = 0xFFFFFFFF;
constexpr uint32_t kMaxStoredString = 512;  // longer strings are stored cut to this

inline bool isIntEnter(uint16_t type) { return type >= kIntEnterBase && type <= kIntEnterLast; }
inline bool isUserEvent(uint16_t type) { return type >= kUserBase; }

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
