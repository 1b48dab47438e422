// Contexts by name, and computed contexts: series of (time, value) pairs
// that a host or an analysis adds to a loaded event base as a context of
// type-72 events. A computed context is an ordinary context of the event
// base from then on, with its Tcl command beside those of the other contexts.
#include <string>

#include "api/zt_event_base_private.h"
#include "dazazi/context.h"
#include "dazazi/event.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_event_base.h"

namespace {

constexpr int kComputedCpuId = 0;

CEvent valueEvent(double time, unsigned numParams, int p1, int p2 = 0) {
  CEvent event(ZTEventBase::kComputedEventType, time, numParams, p1, p2);
  event.state = 0;
  return event;
}

}  // namespace

ZTContext ZTEventBase::ctxFromName(const std::string& name) const {
  unsigned n = size();
  for (unsigned i = 0; i < n; ++i) {
    ZTContext context = (*this)[i];
    if (context.core()->name() == name) return context;
  }
  return ZTContext();
}

ZTContext ZTEventBase::computedContextAdd(const std::string& name, event_value* values, unsigned count,
                                          int first, int second) {
  Hold hold(this);  // a replaced command may run the script's delete traces
  CContext* context = core_->contextAdd(name, CContext::kIdleTaskId, kComputedPriority, kComputedCpuId);
  if (!context) return ZTContext();
  if (!values) count = 0;
  for (unsigned i = 0; i < count; ++i) context->eventAdd(valueEvent(values[i].time, 1, values[i].value));
  if (first != 0 && second != 0) context->eventAdd(valueEvent(endTime(), 2, first, second));

  // Named like the commands of the other contexts; a failure is not reported.
  ZTContext handle(context);
  const TclLayerHooks& tcl = tclLayerHooks();
  if (Tcl_Interp* interp = tclInterp(); interp && tcl.contextCommand)
    tcl.contextCommand(handle, interp, std::string(tclCommandName()) + "." + name);
  return handle;
}
