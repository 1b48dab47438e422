// The value handles of the public interface: ZTContext (one context of an
// event base), ZTEvent (a self-contained copy of one event), ZTCtxIter (a
// position among a context's events) and ZTEBIter (a position among an event
// base's contexts). They own nothing and are cheap to copy; a ZTContext or an
// iterator is valid only while its event base lives and its context is in it.
// Only dereferencing checks a position; moving an iterator never fails.
// Defined in api/zt_handles.cpp, but ZTContext's Tcl command (in
// tcl/context_command.cpp) and ZTContext::query (in api/zt_query.cpp).
#ifndef DAZAZI_ZT_HANDLES_H
#define DAZAZI_ZT_HANDLES_H

#include <cstdint>
#include <string>

#include "dazazi/event.h"
#include "dazazi/export.h"

struct Tcl_Interp;
class CContext;
class CEventBase;
class ZTEventBase;
class ZTCtxIter;
class ZTEvent;
class ZTQuery;

class DAZAZI_EXPORT ZTContext final {
 public:
  ZTContext() : context_(nullptr) {}
  ZTContext(const CContext* context) : context_(context) {}  // NOLINT: a handle on a core context

  // By priority (signed): 1 when this one's is lower.
  int operator<(const ZTContext& other) const;
  int operator==(const ZTContext& other) const { return context_ == other.context_ ? 1 : 0; }
  int operator!=(const ZTContext& other) const { return context_ != other.context_ ? 1 : 0; }
  // 1 when the handle refers to no context.
  int operator!() const { return context_ == nullptr ? 1 : 0; }

  ZTCtxIter begin() const;
  ZTCtxIter end() const;
  // Throws "ZTContext::operator[]" (3, i) when i is not below size().
  ZTEvent operator[](unsigned i) const;
  // Throws "ZTContext::operator()" (3, i) when i is not below size().
  ZTCtxIter operator()(unsigned i) const;
  // 0 for no context.
  unsigned size() const;
  // The position of the first event later than t, or size().
  ZTCtxIter findEventByTime(double t) const;

  // The operations below need a handle on a context (test operator! first).
  const char* name() const;
  unsigned taskId() const;
  int priority() const;
  int processorNumber() const;
  int cpuId() const;
  int uniqueId() const;
  // The public event base whose core holds the context (null when the core
  // has no public object).
  ZTEventBase* eventBase() const;
  int isInterrupt() const { return priority() < 0 ? 1 : 0; }
  int isIdle() const;

  // Creates the context's Tcl command (see tcl/): 0 when it was created,
  // 1 otherwise (no context, no public event base, or Tcl refused). The
  // command belongs to the event base and goes when it is destroyed.
  int tclCmdCreate(Tcl_Interp* interp, const std::string& name) const;

  // Walks the events over [start, end] through the visitor (ZTQuery).
  void query(ZTQuery& visitor, double start, double end) const;

  const CContext* core() const { return context_; }

 private:
  DAZAZI_LOCAL static int tclCmdHandler(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);

  const CContext* context_;
};

class DAZAZI_EXPORT ZTEvent final {
 public:
  static constexpr unsigned kMaxParams = 7;

  // A time-only event: type 71, no parameters, state 0, no event base.
  explicit ZTEvent(double timeStamp = 0.0);
  // The event at index of the context; throws "CContext::eventGet()"
  // (3, index) when there is none.
  ZTEvent(const CContext* context, unsigned index);
  // A copy of an event of the event base in memory (one just stored).
  // (Inline: the analysis library makes them too.)
  DAZAZI_LOCAL ZTEvent(const CEvent& event, const CEventBase* eventBase)
      : type_(event.type),
        timeStamp_(event.timeStamp),
        numParams_(event.numParams > kMaxParams ? kMaxParams : event.numParams),
        state_(event.state),
        eventBase_(eventBase),
        params_() {
    for (unsigned i = 0; i < numParams_; ++i) params_[i] = event.params[i];
  }
  ZTEvent(const ZTEvent& other) = default;
  ZTEvent& operator=(const ZTEvent& other) = default;

  unsigned short type() const { return static_cast<unsigned short>(type_); }
  double timeStamp() const { return timeStamp_; }
  int numParams() const { return static_cast<int>(numParams_); }
  unsigned state() const { return state_; }
  // Throws "ZTEvent::param()" (3, i) when i is not below numParams().
  unsigned param(unsigned i) const;
  const unsigned* params() const { return params_; }
  // The type's name in the event base's dictionary, or "UNKNOWN". The text
  // belongs to the event base's dictionary cache.
  const char* name() const;
  // When the type is a context switch: *ctx := the context whose unique id
  // is parameter 0, and 1; else 0 with *ctx untouched.
  int isContextSwitch(ZTContext* ctx) const;
  const CEventBase* eventBase() const { return eventBase_; }

  // By timestamp only.
  int operator<(const ZTEvent& other) const { return timeStamp_ < other.timeStamp_ ? 1 : 0; }
  int operator==(const ZTEvent& other) const { return timeStamp_ == other.timeStamp_ ? 1 : 0; }

 private:
  // Parameters past numParams are 0.
  uint32_t type_;
  double timeStamp_;
  uint32_t numParams_;
  uint32_t state_;
  const CEventBase* eventBase_;
  unsigned params_[kMaxParams];
};

class DAZAZI_EXPORT ZTCtxIter final {
 public:
  ZTCtxIter() : context_(nullptr), index_(0) {}
  ZTCtxIter(const CContext* context, unsigned index) : context_(context), index_(index) {}
  ZTCtxIter(const ZTContext& context, unsigned index) : context_(context.core()), index_(index) {}

  unsigned index() const { return index_; }
  ZTContext context() const { return ZTContext(context_); }
  // Throws "CContext::eventGet()" (3, index) outside the context.
  ZTEvent operator*() const;

  ZTCtxIter& operator++() {
    ++index_;
    return *this;
  }
  ZTCtxIter& operator--() {
    --index_;
    return *this;
  }
  ZTCtxIter operator++(int) {
    ZTCtxIter old = *this;
    ++index_;
    return old;
  }
  ZTCtxIter operator--(int) {
    ZTCtxIter old = *this;
    --index_;
    return old;
  }
  ZTCtxIter& operator+=(int n) {
    index_ += static_cast<unsigned>(n);
    return *this;
  }
  ZTCtxIter& operator-=(int n) {
    index_ -= static_cast<unsigned>(n);
    return *this;
  }
  ZTCtxIter operator+(int n) const {
    ZTCtxIter it = *this;
    it += n;
    return it;
  }
  ZTCtxIter operator-(int n) const {
    ZTCtxIter it = *this;
    it -= n;
    return it;
  }
  // This index minus the other's, whatever the contexts.
  int operator-(const ZTCtxIter& other) const { return static_cast<int>(index_ - other.index_); }
  int operator==(const ZTCtxIter& other) const {
    return context_ == other.context_ && index_ == other.index_ ? 1 : 0;
  }
  int operator!=(const ZTCtxIter& other) const { return *this == other ? 0 : 1; }
  // 1 only within one context.
  int operator<(const ZTCtxIter& other) const {
    return context_ == other.context_ && index_ < other.index_ ? 1 : 0;
  }
  // 1 on a context with the index below its size.
  operator int() const;  // NOLINT: the validity test of the interface

 private:
  const CContext* context_;
  unsigned index_;
};

class DAZAZI_EXPORT ZTEBIter final {
 public:
  ZTEBIter() : eventBase_(nullptr), index_(0) {}
  ZTEBIter(const CEventBase* eventBase, unsigned index) : eventBase_(eventBase), index_(index) {}
  ZTEBIter(const ZTEventBase& eventBase, unsigned index);

  unsigned index() const { return index_; }
  // Throws "in CEventBase operator []" (3, index) past the last context.
  ZTContext operator*() const;

  ZTEBIter& operator++() {
    ++index_;
    return *this;
  }
  ZTEBIter& operator--() {
    --index_;
    return *this;
  }
  ZTEBIter operator++(int) {
    ZTEBIter old = *this;
    ++index_;
    return old;
  }
  ZTEBIter operator--(int) {
    ZTEBIter old = *this;
    --index_;
    return old;
  }
  ZTEBIter& operator+=(int n) {
    index_ += static_cast<unsigned>(n);
    return *this;
  }
  ZTEBIter& operator-=(int n) {
    index_ -= static_cast<unsigned>(n);
    return *this;
  }
  ZTEBIter operator+(int n) const {
    ZTEBIter it = *this;
    it += n;
    return it;
  }
  ZTEBIter operator-(int n) const {
    ZTEBIter it = *this;
    it -= n;
    return it;
  }
  int operator-(const ZTEBIter& other) const { return static_cast<int>(index_ - other.index_); }
  int operator==(const ZTEBIter& other) const {
    return eventBase_ == other.eventBase_ && index_ == other.index_ ? 1 : 0;
  }
  int operator!=(const ZTEBIter& other) const { return *this == other ? 0 : 1; }
  // By index alone; the event bases are not compared.
  int operator<(const ZTEBIter& other) const { return index_ < other.index_ ? 1 : 0; }

 private:
  const CEventBase* eventBase_;
  unsigned index_;
};

#endif
