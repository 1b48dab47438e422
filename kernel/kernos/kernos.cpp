// The plug-in's entry point, the only symbol the library exports: one new
// parser for each collection.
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
