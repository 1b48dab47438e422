// The plug-in's entry points, the only symbols the library exports: one new
// parser for each collection, its count of records that made no sense to
// the kernel, and the kernel's numbers of the types the library treats
// specially.
#include <tcl.h>

#include <new>

#include "dazazi/event_base.h"
#include "dazazi/zt_event_base.h"
#include "kernel/kernos_events.h"
#include "kernos_parser.h"

// The library's own type numbers are the kernel's.
static_assert(CEvent::kTimeOnlyType == kernos::kTimeEvent, "the time-only event type");
static_assert(ZTEventBase::kComputedEventType == kernos::kValueEvent, "the computed-context event type");

namespace {

// This kernel's numbers of the types the library treats specially.
constexpr ZTKernelNumbers kernosNumbers() {
  ZTKernelNumbers n;
  n.userFirst = kernos::kUserFirst;
  n.intEnterFirst = kernos::kIntEnterFirst;
  n.intEnterLast = kernos::kIntEnterLast;
  n.bookkeepingFirst = kernos::kTickRollover;  // tickRollover, eventsLost, logPause, logResume,
  n.bookkeepingLast = kernos::kTaskListEnd;    // taskListEnd
  n.logEnd = kernos::kLogEnd;
  n.intExit = kernos::kIntExit;
  n.ctxSwitch = kernos::kCtxSwitch;
  n.taskInfo = kernos::kTaskInfo;
  n.taskCreate = kernos::kTaskCreate;
  n.taskDelete = kernos::kTaskDelete;
  n.taskPrioritySet = kernos::kTaskPrioritySet;
  n.taskSuspend = kernos::kTaskSuspend;
  n.taskResume = kernos::kTaskResume;
  n.taskDelay = kernos::kTaskDelay;
  n.taskReady = kernos::kTaskReady;
  n.taskPend = kernos::kTaskPend;
  n.taskMigrate = kernos::kTaskMigrate;
  n.semCreate = kernos::kSemCreate;
  n.semGive = kernos::kSemGive;
  n.semTake = kernos::kSemTake;
  n.semFlush = kernos::kSemFlush;
  n.semDelete = kernos::kSemDelete;
  n.msgQCreate = kernos::kMsgQCreate;
  n.stateReady = kernos::kReady;
  n.stateSuspended = kernos::kSuspended;
  n.stateDeleted = kernos::kDeleted;
  n.stateElsewhere = kernos::kElsewhere;
  return n;
}

// The library's defaults are this kernel's numbers: an event base that no
// plug-in set up (a test's, one made in memory) reads as a log of it.
constexpr bool sameNumbers(const ZTKernelNumbers& a, const ZTKernelNumbers& b) {
  return a.userFirst == b.userFirst && a.intEnterFirst == b.intEnterFirst &&
         a.intEnterLast == b.intEnterLast && a.bookkeepingFirst == b.bookkeepingFirst &&
         a.bookkeepingLast == b.bookkeepingLast && a.logEnd == b.logEnd && a.intExit == b.intExit &&
         a.ctxSwitch == b.ctxSwitch && a.taskInfo == b.taskInfo && a.taskCreate == b.taskCreate &&
         a.taskDelete == b.taskDelete && a.taskPrioritySet == b.taskPrioritySet &&
         a.taskSuspend == b.taskSuspend && a.taskResume == b.taskResume && a.taskDelay == b.taskDelay &&
         a.taskReady == b.taskReady && a.taskPend == b.taskPend && a.taskMigrate == b.taskMigrate &&
         a.semCreate == b.semCreate && a.semGive == b.semGive && a.semTake == b.semTake &&
         a.semFlush == b.semFlush && a.semDelete == b.semDelete && a.msgQCreate == b.msgQCreate &&
         a.stateReady == b.stateReady && a.stateSuspended == b.stateSuspended &&
         a.stateDeleted == b.stateDeleted && a.stateElsewhere == b.stateElsewhere;
}
static_assert(sameNumbers(kernosNumbers(), ZTKernelNumbers()), "the library's default kernel numbers");

}  // namespace

extern "C" __attribute__((visibility("default"))) CParser* ztParserInit(CEventBase* eventBase,
                                                                        FILE* dumpFile) {
  if (!eventBase) return nullptr;
  try {
    return new kernos::KernosParser(eventBase, dumpFile);
  } catch (const std::bad_alloc&) {
    // The collector reports a null parser with the interpreter's result.
    if (eventBase->tclInterp())
      Tcl_SetResult(eventBase->tclInterp(), const_cast<char*>("kernos: out of memory"), TCL_STATIC);
    return nullptr;
  }
}

extern "C" __attribute__((visibility("default"))) long long ztParserKernelErrors(const CParser* parser) {
  const auto* kernos = dynamic_cast<const kernos::KernosParser*>(parser);
  return kernos ? static_cast<long long>(kernos->errorCount()) : -1;
}

extern "C" __attribute__((visibility("default"))) void ztParserKernelNumbers(ZTKernelNumbers* numbers) {
  if (!numbers || numbers->size < sizeof(ZTKernelNumbers)) return;
  *numbers = kernosNumbers();
}
