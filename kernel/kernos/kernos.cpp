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
  numbers->userFirst = kernos::kUserFirst;
  numbers->intEnterFirst = kernos::kIntEnterFirst;
  numbers->intEnterLast = kernos::kIntEnterLast;
  numbers->bookkeepingFirst = kernos::kTickRollover;  // tickRollover, eventsLost, logPause, logResume,
  numbers->bookkeepingLast = kernos::kTaskListEnd;    // taskListEnd
  numbers->logEnd = kernos::kLogEnd;
}
