// The cursor's search. With T the cursor's time, the candidates are the
// events strictly after T (forwards) or strictly before T (backwards); an
// event at T itself is never one, so a cursor standing on an event always
// leaves it. The result is the matching candidate nearest to T; at equal
// distance the one in the context that comes first in the event base's
// order; within one context, forwards the first stored and backwards the
// last stored of equally near events.
//
// Each context of the range is entered by one binary search at its first
// candidate. The contexts are then walked outwards from T together, always
// one step in the context whose next candidate is nearest (the earlier
// context first at equal distance), until a candidate matches. Candidates
// thus come in the order of the result's rule, so the first match is the
// result. A walk context by context, each to its first match or to the
// first event no nearer than the best so far, finds the same event but
// reads every event of a context that holds no match; the joint walk reads
// only the events nearer than the result.
//
// Contexts are reached by position in constant time; the walk reads
// timestamps alone, and only the candidate being tested is read in full for
// the filters.
#include "dazazi/zt_coords.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "base/zt_throw.h"
#include "cursor/time_index.h"
#include "dazazi/context.h"
#include "dazazi/event.h"
#include "dazazi/zt_event_base.h"

namespace {}  // namespace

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
  if (base_->core()->kernelNumbers().isBookkeeping(event.type)) return 0;
  return locksPass(position);
}

int ZTCoords::locksPass(const ZTCtxIter& position) const {
  CEvent event;
  position.context().core()->eventGet(position.index(), &event);
  if (eventTypeLocked_ && event.type != eventType_) return 0;
  if (objectIdLocked_) {
    int p = base_->objectIdParamNum(event.type);
    if (p < 0 || p >= event.numParams) return 0;
    if (event.params[p] != static_cast<uint32_t>(objectId_)) return 0;
  }
  return 1;
}

namespace {

// The next candidate of one context in the joint walk.
struct Head {
  double distance;
  unsigned context;  // position in the event base
  uint32_t index;
  const CContext* core;
};

// Heap order: the nearest candidate on top, the earlier context at equal
// distance.
bool farther(const Head& x, const Head& y) {
  if (x.distance != y.distance) return x.distance > y.distance;
  return x.context > y.context;
}

// Moves head to its context's next candidate in the walk's direction;
// false at the end of the context. Events not strictly beyond T (only a
// context out of time order has them here) are passed over.
bool advance(Head& head, double t, int direction, uint32_t from) {
  const CContext& c = *head.core;
  if (direction > 0) {
    for (uint32_t j = from, n = c.size(); j < n; ++j) {
      double distance = c.timeStampAt(j) - t;
      if (distance > 0.0) {
        head.index = j, head.distance = distance;
        return true;
      }
    }
  } else {
    for (uint32_t j = from; j-- > 0;) {
      double distance = t - c.timeStampAt(j);
      if (distance > 0.0) {
        head.index = j, head.distance = distance;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

int ZTCoords::eventFind(ZTEBIter first, ZTEBIter last, int direction) {
  const double t = time_;
  const CEventBase& core = *base_->core();
  const TimeIndex* index = nullptr;
  if (first.index() == 0 && last.index() == base_->size() && last.index() > 1) index = TimeIndex::of(core);
  std::vector<Head> heads;
  std::vector<uint32_t> spanning;
  if (index) {
    if (direction > 0)
      index->spanningForward(t, &spanning);
    else
      index->spanningBackward(t, &spanning);
  } else {
    spanning.reserve(last.index() > first.index() ? last.index() - first.index() : 0);
    for (unsigned i = first.index(); i < last.index(); ++i) spanning.push_back(i);
  }
  heads.reserve(spanning.size() + 8);
  for (unsigned i : spanning) {
    Head head{0.0, i, 0, &core[i]};
    uint32_t n = head.core->size();
    if (n == 0) continue;
    uint32_t start;  // forwards: the first candidate; backwards: one past it
    if (direction > 0) {
      if (head.core->timeStampAt(n - 1) < t) continue;
      start = head.core->findEventByTime(t);
    } else {
      if (head.core->timeStampAt(0) >= t) continue;
      start = head.core->timeStampAt(n - 1) < t ? n : head.core->countEventsBefore(t);
    }
    if (advance(head, t, direction, start)) heads.push_back(head);
  }
  std::make_heap(heads.begin(), heads.end(), farther);

  // With the index, the contexts wholly beyond t join the walk in the order
  // of their nearest event, each once it may be nearer than every candidate
  // so far. Their nearest event is their first (last); one out of time order
  // whose other end lies on the wrong side of t is passed over, as above.
  uint32_t beyond = 0, beyondEnd = 0;
  if (index) {
    if (direction > 0) {
      beyond = index->firstAfter(t);
      beyondEnd = index->count();
    } else {
      beyond = 0;
      beyondEnd = index->endBefore(t);
    }
  }
  for (;;) {
    while (beyond < beyondEnd) {
      const uint32_t p = direction > 0 ? index->byFirst(beyond) : index->byLast(beyondEnd - 1);
      if (direction > 0 ? index->last(p) < t : index->first(p) >= t) {
        direction > 0 ? ++beyond : --beyondEnd;
        continue;
      }
      const double distance = direction > 0 ? index->first(p) - t : t - index->last(p);
      if (!heads.empty() && distance > heads.front().distance) break;
      const CContext* c = &core[p];
      heads.push_back(Head{distance, p, direction > 0 ? 0 : c->size() - 1, c});
      std::push_heap(heads.begin(), heads.end(), farther);
      direction > 0 ? ++beyond : --beyondEnd;
    }
    if (heads.empty()) break;
    std::pop_heap(heads.begin(), heads.end(), farther);
    Head& head = heads.back();
    ZTCtxIter position(head.core, head.index);
    if (eventMatch(position)) {
      contextIndex_ = head.context;  // what contextSet finds for the context
      current_ = position;
      time_ = head.core->timeStampAt(head.index);
      return 1;
    }
    if (advance(head, t, direction, direction > 0 ? head.index + 1 : head.index)) {
      std::push_heap(heads.begin(), heads.end(), farther);
    } else {
      heads.pop_back();
    }
  }
  return 0;
}

// --- the every-event step ---------------------------------------------------------
//
// Events are ordered by the key (time, context position, index). The step
// takes, in each context of the range, the first (last) event whose key is
// beyond the start key and that passes the locks, and keeps the nearest of
// them. Within a context keys grow with the index, so the first candidate
// is found by one binary search on time.

namespace {

struct StepKey {
  double time;
  long long context;  // position in the event base
  long long index;
};

bool keyLess(const StepKey& x, const StepKey& y) {
  if (x.time != y.time) return x.time < y.time;
  if (x.context != y.context) return x.context < y.context;
  return x.index < y.index;
}

}  // namespace

int ZTCoords::step(int direction) {
  if (!base_) return 0;
  const unsigned count = base_->size();
  unsigned first = 0, last = count;
  if (contextLocked_) {
    if (contextIndex_ >= count) return 0;
    first = contextIndex_;
    last = contextIndex_ + 1;
  }

  // The start: the current event when it lies at the cursor's time, else
  // the time itself, before (forwards) or after (backwards) every event at
  // that time.
  const bool forwards = direction > 0;
  StepKey from{time_, forwards ? -1 : LLONG_MAX, forwards ? -1 : LLONG_MAX};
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

  bool found = false;
  StepKey best{0.0, 0, 0};
  // The first (last) event of context i whose key is beyond from and that
  // passes the locks, when it is nearer than the best so far.
  auto visit = [&](unsigned i) {
    const CContext* c = (*base_)[i].core();
    const uint32_t n = c->size();
    if (n == 0) return;
    if (forwards) {
      // First index whose key is above from: at a later context position
      // an event at from's time is above it, at an earlier one only a later
      // time is; in from's own context it is the next index.
      const long long at = i;
      uint32_t j = at == from.context  ? static_cast<uint32_t>(from.index + 1)
                   : at > from.context ? c->countEventsBefore(from.time)
                                       : c->findEventByTime(from.time);
      for (; j < n; ++j) {
        const StepKey key{c->timeStampAt(j), i, j};
        if (found && !keyLess(key, best)) break;
        if (locksPass(ZTCtxIter(c, j))) {
          best = key;
          found = true;
          break;
        }
      }
    } else {
      // One past the last index whose key is below from.
      const long long at = i;
      uint32_t j = at == from.context  ? static_cast<uint32_t>(from.index)
                   : at < from.context ? c->findEventByTime(from.time)
                                       : c->countEventsBefore(from.time);
      while (j-- > 0) {
        const StepKey key{c->timeStampAt(j), i, j};
        if (found && !keyLess(best, key)) break;
        if (locksPass(ZTCtxIter(c, j))) {
          best = key;
          found = true;
          break;
        }
      }
    }
  };

  const TimeIndex* index = nullptr;
  if (first == 0 && last == count && count > 1) index = TimeIndex::of(*base_->core());
  if (!index) {
    for (unsigned i = first; i < last; ++i) visit(i);
  } else if (forwards) {
    // Candidates lie in the contexts whose last event is at or after the
    // start's time: those spanning it, then those wholly after it in the
    // order of their first events, while they can still hold a nearer key.
    std::vector<uint32_t> spanning;
    index->spanningForward(from.time, &spanning);
    for (uint32_t i : spanning) visit(i);
    for (uint32_t k = index->firstAfter(from.time); k < index->count(); ++k) {
      const uint32_t p = index->byFirst(k);
      if (found && index->first(p) > best.time) break;
      visit(p);
    }
  } else {
    // Mirror image, for the contexts whose first event is at or before the
    // start's time (an event at that time can lie below the start).
    const double t = std::nextafter(from.time, std::numeric_limits<double>::infinity());
    std::vector<uint32_t> spanning;
    index->spanningBackward(t, &spanning);
    for (uint32_t i : spanning) visit(i);
    for (uint32_t k = index->endBefore(t); k-- > 0;) {
      const uint32_t p = index->byLast(k);
      if (found && index->last(p) < best.time) break;
      visit(p);
    }
  }
  if (!found) return 0;
  const CContext* c = (*base_)[static_cast<unsigned>(best.context)].core();
  contextIndex_ = static_cast<uint32_t>(best.context);
  current_ = ZTCtxIter(c, static_cast<uint32_t>(best.index));
  time_ = best.time;
  return 1;
}
