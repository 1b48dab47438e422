// The event types of the reference kernel, as its dictionary script
// (kernel/database.tcl) describes them, and the few numbers its records
// carry. One list for everything that reads or writes the kernel's logs:
// the parser plug-in, the target simulator, the sample packs, and the
// library where its event text and cursor treat kernel types specially.
#ifndef KERNOS_EVENTS_H
#define KERNOS_EVENTS_H

#include <cstdint>

namespace kernos {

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
  kTaskMigrate = 16,  // the task left this processor (logs of one CPU of several)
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
  kIntEnterFirst = 102,  // intEnter of interrupt level k is kIntEnterFirst + k
  kIntEnterLast = 599,
  kUserFirst = 40000,  // user event k is kUserFirst + k
};

constexpr uint32_t kIdleTid = 0xFFFFFFFFu;      // the task id of the idle loop
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;  // a pend's timeout that never expires
constexpr int kIdlePriority = 256;

inline bool isIntEnter(unsigned type) { return type >= kIntEnterFirst && type <= kIntEnterLast; }
inline bool isUserEvent(unsigned type) { return type >= kUserFirst; }

}  // namespace kernos

#endif
