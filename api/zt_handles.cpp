// The value handles over the core: every operation reads the core objects
// directly, so a handle sees events added after it was made.
#include "dazazi/zt_handles.h"

#include "base/zt_throw.h"
#include "dazazi/context.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_event_base.h"

// --- ZTContext ----------------------------------------------------------------

int ZTContext::operator<(const ZTContext& other) const { return priority() < other.priority() ? 1 : 0; }

ZTCtxIter ZTContext::begin() const { return ZTCtxIter(context_, 0); }

ZTCtxIter ZTContext::end() const { return ZTCtxIter(context_, size()); }

// A handle without a context has size 0, so this check also throws for it, and the ZTEvent
// constructor, which reads the context untested, is not reached.
ZTEvent ZTContext::operator[](unsigned i) const {
  if (i >= size()) ztThrow(3, i, "ZTContext::operator[]");
  return ZTEvent(context_, i);
}

ZTCtxIter ZTContext::operator()(unsigned i) const {
  if (i >= size()) ztThrow(3, i, "ZTContext::operator()");
  return ZTCtxIter(context_, i);
}

unsigned ZTContext::size() const { return context_ ? context_->size() : 0; }

// Without a context the result is index 0, equal to both begin() and end().
ZTCtxIter ZTContext::findEventByTime(double t) const {
  return ZTCtxIter(context_, context_ ? context_->findEventByTime(t) : 0);
}

// Unlike size(), the accessors from here to eventBase() read the context untested, so they need a
// handle that holds one.
const char* ZTContext::name() const { return context_->name().c_str(); }
unsigned ZTContext::taskId() const { return context_->taskId(); }
int ZTContext::isIdle() const { return taskId() == CContext::kIdleTaskId ? 1 : 0; }
int ZTContext::priority() const { return context_->priority(); }
int ZTContext::processorNumber() const { return context_->processorNumber(); }
int ZTContext::cpuId() const { return context_->cpuId(); }
int ZTContext::uniqueId() const { return context_->uniqueId(); }

ZTEventBase* ZTContext::eventBase() const {
  CEventBase* core = context_->eventBase();
  return core ? core->proxy() : nullptr;
}

// --- ZTEvent ------------------------------------------------------------------

ZTEvent::ZTEvent(double timeStamp)
    : type_(CEvent::kTimeOnlyType),
      timeStamp_(timeStamp),
      numParams_(0),
      state_(0),
      eventBase_(nullptr),
      params_() {}

// Copies the event out of the core, so the ZTEvent keeps its values without the context.
// Parameters past numParams_ stay zero.
ZTEvent::ZTEvent(const CContext* context, unsigned index) : params_() {
  CEvent event;
  context->eventGet(index, &event);
  type_ = event.type;
  timeStamp_ = event.timeStamp;
  // The cap keeps the copy loop inside params_; an event with kMaxParams + 2 parameters loses its
  // last two.
  numParams_ = event.numParams > kMaxParams ? kMaxParams : event.numParams;
  state_ = event.state;
  eventBase_ = context->eventBase();
  for (unsigned i = 0; i < numParams_; ++i) params_[i] = event.params[i];
}

unsigned ZTEvent::param(unsigned i) const {
  if (i >= numParams_) ztThrow(3, i, "ZTEvent::param()");
  return params_[i];
}

// An event made from a time alone has no event base, so it ends at the first test.
const char* ZTEvent::name() const {
  if (!eventBase_) return "UNKNOWN";
  // Once the interpreter of the event base is gone, its dictionary cannot
  // be read any more.
  const ZTEventBase* proxy = eventBase_->proxy();
  if (proxy && !proxy->tclInterp()) return "UNKNOWN";
  const EventFormat* format = eventBase_->eventFormat(type());
  return format ? format->name.c_str() : "UNKNOWN";
}

// On 0, *ctx is left as it was. On 1 it is overwritten, and a switch event without parameters
// gives a handle that holds no context, so test that before reading its name or priority.
int ZTEvent::isContextSwitch(ZTContext* ctx) const {
  if (!eventBase_ || !eventBase_->isCtxSwitchEvent(type())) return 0;
  const CContext* target =
      numParams_ > 0 ? eventBase_->contextFromUniqueId(static_cast<int>(params_[0])) : nullptr;
  *ctx = ZTContext(target);
  return 1;
}

// --- iterators ----------------------------------------------------------------

ZTEvent ZTCtxIter::operator*() const {
  // Only the missing context is caught here; the index goes on to eventGet() as it is.
  if (!context_) ztThrow(3, index_, "CContext::eventGet()");
  return ZTEvent(context_, index_);
}

// Compares with the size at the time of the call: index 5 of 5 events gives 0, but 1 once a sixth
// is added.
ZTCtxIter::operator int() const { return context_ && index_ < context_->size() ? 1 : 0; }

ZTEBIter::ZTEBIter(const ZTEventBase& eventBase, unsigned index)
    : eventBase_(eventBase.core()), index_(index) {}

// The handle points at the event base's own context object, not at a copy.
ZTContext ZTEBIter::operator*() const {
  if (!eventBase_) ztThrow(3, index_, "in CEventBase operator []");
  return ZTContext(&(*eventBase_)[index_]);
}
