// TimeIndex: where the contexts of one event base lie in time, so that a
// cursor step over all contexts enters only the contexts that can hold its
// result. For a time t a context either spans t (its first event at or
// before t and its last at or after it), or lies wholly after t, or wholly
// before it. A forward step needs every context spanning t, found by a
// search of a tree of the contexts ordered by their first time that keeps
// the latest last time of each subtree, and then the contexts after t in
// the order of their first events, one at a time and only while they can
// still be nearer than the best candidate so far. A backward step is the
// mirror image. The index is rebuilt when the event base has changed.
#ifndef DAZAZI_CURSOR_TIME_INDEX_H
#define DAZAZI_CURSOR_TIME_INDEX_H

#include <cstdint>
#include <vector>

#include "dazazi/event_base.h"

class TimeIndex : public CEventBase::DerivedIndex {
 public:
  // The index of eventBase, kept from the last call while the event base
  // has not changed, else built anew, but only once the event base is seen
  // unchanged for a second call: while events keep coming (a live
  // collection) a step scans the contexts instead of rebuilding for every
  // step. Null means: scan.
  static const TimeIndex* of(const CEventBase& eventBase);

  // Positions of the contexts with events whose first time is <= t (forward:
  // spanning t, last >= t) or whose last time is >= t (backward: spanning
  // t, first < t), in no particular order, appended to out.
  void spanningForward(double t, std::vector<uint32_t>* out) const;
  void spanningBackward(double t, std::vector<uint32_t>* out) const;
  // The contexts wholly after t (first > t) ordered by (first, position),
  // and wholly before t (last < t) ordered by (last descending, position):
  // entries [from, size) of after() and [0, to) of before() walked from to
  // down.
  uint32_t firstAfter(double t) const;  // index into byFirst of the first context after t
  uint32_t endBefore(double t) const;   // one past the last index into byLast before t
  uint32_t byFirst(uint32_t i) const { return byFirst_[i]; }
  uint32_t byLast(uint32_t i) const { return byLast_[i]; }
  uint32_t count() const { return static_cast<uint32_t>(byFirst_.size()); }
  double first(uint32_t position) const { return span_[position].first; }
  double last(uint32_t position) const { return span_[position].last; }

 private:
  TimeIndex() = default;
  void build(const CEventBase& eventBase);
  static constexpr uint32_t kBlock = 16;  // leaves scanned directly

  struct Span {
    double first, last;
  };
  bool built_ = false;
  uint64_t stamp_ = 0;             // the event base's change count when built (or last seen)
  std::vector<Span> span_;         // by position (contexts without events too)
  std::vector<uint32_t> byFirst_;  // positions with events, by (first, position)
  std::vector<uint32_t> byLast_;   // positions with events, by (last, -position)
  std::vector<double> maxLast_;    // per block of byFirst_, as an implicit tree
  std::vector<double> minFirst_;   // per block of byLast_, as an implicit tree
  uint32_t leaves_ = 1;            // blocks rounded up to a power of two
};

#endif
