// A plug-in whose ztParserInit refuses to start, leaving its reason in the
// event base's interpreter result.
#include <tcl.h>

#include "dazazi/event_base.h"
#include "dazazi/parser.h"
#include "test_plugins.h"

extern "C" DAZAZI_EXPORT CParser* ztParserInit(CEventBase* eventBase, FILE*) {
  Tcl_SetResult(eventBase->tclInterp(), const_cast<char*>(REFUSING_PLUGIN_REASON), TCL_STATIC);
  return nullptr;
}
