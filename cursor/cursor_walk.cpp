#include "cursor/cursor_walk.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cursor/time_index.h"
#include "dazazi/context.h"
#include "dazazi/event_base.h"

bool CursorWalk::valid(const CEventBase& base, Order order, unsigned first, unsigned last) const {
  // A context out of time order makes a fresh start's binary searches land
  // elsewhere than a walk that went on: such an event base always starts.
  return valid_ && base_ == &base && stamp_ == base.changeCount() && !base.timeDisordered() &&
         order_ == order && first_ == first && last_ == last;
}

bool CursorWalk::standsAt(const CEventBase& base, Order order, unsigned first, unsigned last,
                          double t) const {
  return valid(base, order, first, last) && passed_.time == t;
}

bool CursorWalk::standsOn(const CEventBase& base, Order order, unsigned first, unsigned last, double t,
                          const CContext* context, uint32_t index) const {
  return standsAt(base, order, first, last, t) && passedContext_ == context && passed_.index == index;
}

bool CursorWalk::after(const Head& x, const Head& y) const {
  if (x.time != y.time) return later(x.time, y.time);
  return contextsUp_ ? x.position > y.position : x.position < y.position;
}

void CursorWalk::addLane(const CContext* context, uint32_t position, uint32_t index, double time) {
  uint32_t lane;
  if (!freeLanes_.empty()) {
    lane = freeLanes_.back();
    freeLanes_.pop_back();
  } else {
    lane = static_cast<uint32_t>(lanes_.size());
    lanes_.emplace_back();
  }
  lanes_[lane] = Lane{context, position, index, context->size(), EventWindows::Window()};
  heap_.push_back(Head{time, position, lane});
}

void CursorWalk::start(const CEventBase& base, Order order, unsigned first, unsigned last, const Key& from) {
  valid_ = true;
  base_ = &base;
  stamp_ = base.changeCount();
  order_ = order;
  forward_ = order == kForward;
  contextsUp_ = order != kBackwardStep;
  first_ = first;
  last_ = last;
  from_ = from.time;
  passed_ = from;
  passedContext_ = nullptr;
  heap_.clear();
  lanes_.clear();
  freeLanes_.clear();
  windows_.clear();
  beyond_ = beyondEnd_ = 0;

  const double t = from.time;
  std::vector<uint32_t> positions;
  index_ = first == 0 && last == base.size() && last > 1 ? TimeIndex::of(base) : nullptr;
  if (!index_) {
    for (unsigned i = first; i < last; ++i) positions.push_back(i);
  } else if (forward_) {
    // The contexts spanning t, then those wholly after it, which join later.
    index_->spanningForward(t, &positions);
    beyond_ = index_->firstAfter(t);
    beyondEnd_ = index_->count();
  } else {
    // Mirror image for the contexts whose first event is at or before t;
    // those whose last event lies at t itself may hold events on either
    // side of from and start like the spanning ones.
    const double above = std::nextafter(t, std::numeric_limits<double>::infinity());
    index_->spanningBackward(above, &positions);
    beyondEnd_ = index_->endBefore(above);
    while (beyondEnd_ > 0 && index_->last(index_->byLast(beyondEnd_ - 1)) >= t)
      positions.push_back(index_->byLast(--beyondEnd_));
  }

  heap_.reserve(positions.size() + 8);
  for (uint32_t i : positions) {
    const CContext* c = &base[i];
    const uint32_t n = c->size();
    if (n == 0) continue;
    // Events at t itself lie after from in a context that the order puts
    // after from's context; from's own context goes on after from's index.
    const int64_t at = i;
    const bool laterContext = contextsUp_ ? at > from.context : at < from.context;
    if (forward_) {
      if (c->timeStampAt(n - 1) < t) continue;
      const uint32_t j = at == from.context ? static_cast<uint32_t>(from.index + 1)
                         : laterContext     ? c->countEventsBefore(t)
                                            : c->findEventByTime(t);
      if (j < n) addLane(c, i, j, c->timeStampAt(j));
    } else {
      if (c->timeStampAt(0) > t) continue;
      const uint32_t end = at == from.context ? static_cast<uint32_t>(from.index)
                           : laterContext     ? c->findEventByTime(t)
                                              : c->countEventsBefore(t);
      if (end > 0) addLane(c, i, end - 1, c->timeStampAt(end - 1));
    }
  }
  std::make_heap(heap_.begin(), heap_.end(), [this](const Head& x, const Head& y) { return after(x, y); });
}

// The contexts wholly beyond the start join in the order of their nearest
// event, each once it may come before every lane so far. One out of time
// order whose other end lies on the wrong side of the start is passed over.
void CursorWalk::joinDue() {
  while (beyond_ < beyondEnd_) {
    const uint32_t p = forward_ ? index_->byFirst(beyond_) : index_->byLast(beyondEnd_ - 1);
    if (forward_ ? index_->last(p) < from_ : index_->first(p) > from_) {
      forward_ ? ++beyond_ : --beyondEnd_;
      continue;
    }
    const double time = forward_ ? index_->first(p) : index_->last(p);
    if (!heap_.empty() && later(time, heap_.front().time)) break;
    const CContext* c = &(*base_)[p];
    addLane(c, p, forward_ ? 0 : c->size() - 1, time);
    std::push_heap(heap_.begin(), heap_.end(), [this](const Head& x, const Head& y) { return after(x, y); });
    forward_ ? ++beyond_ : --beyondEnd_;
  }
}

const CEvent& CursorWalk::eventAt(Lane& lane, uint32_t index) {
  return forward_ ? windows_.ahead(lane.window, *lane.context, index)
                  : windows_.behind(lane.window, *lane.context, index);
}

bool CursorWalk::top(Place* out) {
  joinDue();
  if (heap_.empty()) return false;
  const Head& head = heap_.front();
  Lane& lane = lanes_[head.lane];
  out->event = &eventAt(lane, lane.index);
  out->time = head.time;
  out->position = head.position;
  out->context = lane.context;
  out->index = lane.index;
  return true;
}

void CursorWalk::pass() {
  auto cmp = [this](const Head& x, const Head& y) { return after(x, y); };
  std::pop_heap(heap_.begin(), heap_.end(), cmp);
  Head& head = heap_.back();
  Lane& lane = lanes_[head.lane];
  passed_ = Key{head.time, head.position, lane.index};
  passedContext_ = lane.context;
  const bool more = forward_ ? lane.index + 1 < lane.size : lane.index > 0;
  if (more) {
    lane.index = forward_ ? lane.index + 1 : lane.index - 1;
    head.time = eventAt(lane, lane.index).timeStamp;
    std::push_heap(heap_.begin(), heap_.end(), cmp);
    return;
  }
  windows_.release(lane.window);
  freeLanes_.push_back(head.lane);
  heap_.pop_back();
}
