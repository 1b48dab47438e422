// The cursor's search. With T the cursor's time, the candidates are the
// events strictly after T (forwards) or strictly before T (backwards); an
// event at T itself is never one, so a cursor standing on an event always
// leaves it. The result is the matching candidate nearest to T; at equal
// distance the one in the context that comes first in the event base's
// order; within one context, forwards the first stored and backwards the
// last stored of equally near events.
//
// The candidates thus come in an order of the key (time, context position,
// index), and the search is a merged walk of the contexts in that order
// (CursorWalk), from T to the first candidate that matches. Each context
// is entered by one binary search at its first candidate, the contexts
// wholly beyond T only once the walk comes near them. The walk is kept
// between moves: a move from the event the last one found goes on where
// that one stopped, without a search per context, so a step costs the
// same with ten or a thousand contexts alive at T. A walk context by
// context, each to its first match, finds the same event but reads every
// event of a context that holds no match.
#include "dazazi/zt_coords.h"

#include <cmath>

#include "base/zt_throw.h"
#include "cursor/cursor_walk.h"
#include "cursor/time_index.h"
#include "dazazi/context.h"
#include "dazazi/event.h"
#include "dazazi/zt_event_base.h"

ZTCoords::ZTCoords() {
  init();
  move(+1);
}

ZTCoords::ZTCoords(const ZTEventBase* eventBase, double time, const ZTContext& context,
                   unsigned short eventType, int contextLock, int eventTypeLock) {
  init();
  base_ = eventBase;
  time_ = time;
  contextSet(context);
  eventTypeSet(eventType);
  this->contextLock(contextLock);
  this->eventTypeLock(eventTypeLock);
  move(+1);
}

ZTCoords::ZTCoords(const ZTCoords& other)
    : base_(other.base_),
      contextIndex_(other.contextIndex_),
      current_(other.current_),
      eventType_(other.eventType_),
      time_(other.time_),
      objectId_(other.objectId_),
      contextLocked_(other.contextLocked_),
      eventTypeLocked_(other.eventTypeLocked_),
      objectIdLocked_(other.objectIdLocked_) {}

ZTCoords& ZTCoords::operator=(const ZTCoords& other) {
  if (this == &other) return *this;
  base_ = other.base_;
  contextIndex_ = other.contextIndex_;
  current_ = other.current_;
  eventType_ = other.eventType_;
  time_ = other.time_;
  objectId_ = other.objectId_;
  contextLocked_ = other.contextLocked_;
  eventTypeLocked_ = other.eventTypeLocked_;
  objectIdLocked_ = other.objectIdLocked_;
  if (walk_) walk_->drop();
  return *this;
}

ZTCoords::~ZTCoords() { delete walk_; }

CursorWalk& ZTCoords::walk() {
  if (!walk_) walk_ = new CursorWalk;
  return *walk_;
}

void ztCoordsWalkRelease(ZTCoords& cursor) {
  delete cursor.walk_;
  cursor.walk_ = nullptr;
}

ZTCoords::ZTCoords(const ZTEventBase* eventBase, const ZTCtxIter& position) {
  init();
  ZTEvent event = *position;
  base_ = eventBase;
  time_ = event.timeStamp();
  contextSet(position.context());
  current_ = position;
  contextLocked_ = 1;
  eventType_ = event.type();
  eventTypeLocked_ = 1;
}

void ZTCoords::init() {
  base_ = nullptr;
  contextIndex_ = 0;
  current_ = ZTCtxIter();
  time_ = 0.0;
  eventType_ = anyEvent();
  objectId_ = anyObject();
  contextLocked_ = 0;
  eventTypeLocked_ = 0;
  objectIdLocked_ = 0;
}

const ZTEventBase& ZTCoords::eventBase() const {
  if (!base_) ztThrow(3, 0, "ZTCoords::eventBase()");
  return *base_;
}

ZTCtxIter ZTCoords::operator*() const {
  if (!base_ || contextIndex_ >= base_->size()) return ZTCtxIter();
  return ZTCtxIter((*base_)[contextIndex_], current_.index());
}

const char* ZTCoords::contextName() const {
  ZTContext context = current_.context();
  return !context ? "unknown" : context.name();
}

void ZTCoords::contextSet(const ZTContext& context) {
  contextIndex_ = 0;
  if (!base_) return;
  unsigned n = base_->size();
  for (unsigned i = 0; i < n; ++i) {
    if ((*base_)[i] == context) {
      contextIndex_ = i;
      return;
    }
  }
}

int ZTCoords::move(int direction) {
  if (!base_) return 0;
  if (eventTypeLocked_) {  // no event of the type beyond the time: nothing to read
    double first, last;
    if (!base_->core()->typeTimes(eventType_, &first, &last)) return 0;
    if (direction > 0 ? !(last > time_) : !(first < time_)) return 0;
  }
  if (!contextLocked_) return eventFind(base_->begin(), base_->end(), direction);
  if (contextIndex_ >= base_->size()) return 0;
  ZTEBIter first = base_->begin() + static_cast<int>(contextIndex_);
  return eventFind(first, first + 1, direction);
}

void ZTCoords::timeSet(double t) {
  time_ = t;
  move(+1);
}

int ZTCoords::eventMatch(const ZTCtxIter& position) const {
  CEvent event;
  position.context().core()->eventGet(position.index(), &event);
  // The log's own records (tick rollover, events lost, pause and resume,
  // end of the task list, log end) never match.
  return !base_->core()->kernelNumbers().isBookkeeping(event.type) && locksPass(event);
}

int ZTCoords::locksPass(const CEvent& event) const {
  if (eventTypeLocked_ && event.type != eventType_) return 0;
  if (objectIdLocked_) {
    int p = base_->objectIdParamNum(event.type);
    if (p < 0 || p >= event.numParams) return 0;
    if (event.params[p] != static_cast<uint32_t>(objectId_)) return 0;
  }
  return 1;
}

int ZTCoords::eventFind(ZTEBIter first, ZTEBIter last, int direction) {
  const double t = time_;
  if (std::isnan(t)) return 0;  // nothing is nearer to no time
  const CEventBase& core = *base_->core();
  const ZTKernelNumbers& kernel = core.kernelNumbers();
  const CursorWalk::Order order = direction > 0 ? CursorWalk::kForward : CursorWalk::kBackward;
  CursorWalk& w = walk();
  if (!w.standsAt(core, order, first.index(), last.index(), t))
    w.start(core, order, first.index(), last.index(),
            CursorWalk::Key{t, CursorWalk::kAfterAll, CursorWalk::kAfterAll});
  CursorWalk::Place at;
  while (w.top(&at)) {
    // Only the events at T itself, left by the walk of the last move, are
    // not candidates (and events out of time order in their context).
    const bool candidate = direction > 0 ? at.time > t : at.time < t;
    const bool match = candidate && !kernel.isBookkeeping(at.event->type) && locksPass(*at.event);
    w.pass();
    if (match) {
      contextIndex_ = at.position;  // what contextSet finds for the context
      current_ = ZTCtxIter(at.context, at.index);
      time_ = at.time;
      return 1;
    }
  }
  w.drop();
  return 0;
}

// --- the every-event step ---------------------------------------------------------
//
// Events are ordered by the key (time, context position, index). The step
// takes the first (last) event whose key is beyond the start key and that
// passes the locks: the same merged walk as the search, backwards with the
// later context first at equal times.

int ZTCoords::step(int direction) {
  if (!base_) return 0;
  const unsigned count = base_->size();
  unsigned first = 0, last = count;
  if (contextLocked_) {
    if (contextIndex_ >= count) return 0;
    first = contextIndex_;
    last = contextIndex_ + 1;
  }
  const bool forwards = direction > 0;
  if (eventTypeLocked_) {  // no event of the type at or beyond the time: nothing to read
    double typeFirst, typeLast;
    if (!base_->core()->typeTimes(eventType_, &typeFirst, &typeLast)) return 0;
    if (forwards ? typeLast < time_ : typeFirst > time_) return 0;
  }

  // The start: the current event when it lies at the cursor's time, else
  // the time itself, before (forwards) or after (backwards) every event at
  // that time.
  CursorWalk::Key from{time_, forwards ? -1 : CursorWalk::kAfterAll, forwards ? -1 : CursorWalk::kAfterAll};
  const CContext* here = current_.context().core();
  if (here && current_.index() < here->size() && here->timeStampAt(current_.index()) == time_) {
    unsigned i = contextIndex_ < count && (*base_)[contextIndex_].core() == here ? contextIndex_ : 0;
    for (; i < count; ++i) {
      if ((*base_)[i].core() == here) {
        from.context = i;
        from.index = current_.index();
        break;
      }
    }
  }

  const CEventBase& core = *base_->core();
  const CursorWalk::Order order = forwards ? CursorWalk::kForward : CursorWalk::kBackwardStep;
  CursorWalk& w = walk();
  if (from.context < 0 || from.context == CursorWalk::kAfterAll ||
      !w.standsOn(core, order, first, last, time_, here, current_.index()))
    w.start(core, order, first, last, from);
  CursorWalk::Place at;
  while (w.top(&at)) {
    const bool match = locksPass(*at.event);
    w.pass();
    if (match) {
      contextIndex_ = at.position;
      current_ = ZTCtxIter(at.context, at.index);
      time_ = at.time;
      return 1;
    }
  }
  w.drop();
  return 0;
}
