// The plug-in's entry points, the only symbols the library exports: one new
// parser for each collection, and its count of records that made no sense
// to the kernel.
#include <tcl.h>

#include <new>

#include "dazazi/event_base.h"
#include "kernos_parser.h"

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
