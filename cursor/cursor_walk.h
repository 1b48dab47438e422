// CursorWalk: a cursor's merged walk over the contexts of one event base,
// kept between the cursor's steps. Every event has a key (time, position of
// its context in the event base, index in the context); a walk visits the
// events of a range of contexts in one of three orders of that key, one
// lane per context and a heap of the lanes' next times, so that a step
// costs O(log lanes) and not one binary search per context.
//
// The walk's state after it has passed the event K: every lane stands on
// its context's first event after K in the walk's order, and the contexts
// that have no lane yet (wholly beyond K, found through the cursor's
// TimeIndex) join when the walk comes near them. That state does not
// depend on which events the cursor accepted on the way, so the next step
// from K goes on from it; it is valid while the event base is unchanged.
// Each lane keeps a copy of a few events ahead (EventWindows), so a step in
// order reads a page only when a lane runs out of copies.
//
// The walk reads the event base only; it holds pointers into it, valid
// while the event base lives and is unchanged (checked by standsAt /
// standsOn before any use).
#ifndef DAZAZI_CURSOR_CURSOR_WALK_H
#define DAZAZI_CURSOR_CURSOR_WALK_H

#include <cstdint>
#include <vector>

#include "dazazi/event.h"
#include "eventdb/event_windows.h"

class CContext;
class CEventBase;
class TimeIndex;
class ZTCoords;

class CursorWalk {
 public:
  enum Order {
    kForward,       // time up, then context position up, then index up
    kBackward,      // time down, then context position up, then index down
    kBackwardStep,  // time down, then context position down, then index down
  };
  // A key; a context or index beyond every real one (-1, or kAfterAll)
  // places the key before or after all events at its time.
  struct Key {
    double time;
    int64_t context;
    int64_t index;
  };
  static constexpr int64_t kAfterAll = INT64_MAX;

  // The event on top of the walk.
  struct Place {
    const CEvent* event;  // valid until the next call on the walk
    double time;
    uint32_t position;  // of its context in the event base
    const CContext* context;
    uint32_t index;
  };

  // Starts the walk over the contexts [first, last) of base at the first
  // event after from in the order.
  void start(const CEventBase& base, Order order, unsigned first, unsigned last, const Key& from);
  // True when the walk is over the same unchanged event base, range and
  // order and has passed an event at time t (standsAt), or passed exactly
  // the event index of context (standsOn), and nothing else since.
  bool standsAt(const CEventBase& base, Order order, unsigned first, unsigned last, double t) const;
  bool standsOn(const CEventBase& base, Order order, unsigned first, unsigned last, double t,
                const CContext* context, uint32_t index) const;
  // The next event of the walk; false at its end.
  bool top(Place* out);
  // Passes the event on top; the walk then stands on it.
  void pass();
  // Forgets the walk (after it ran out, or when its owner changes course).
  void drop() { valid_ = false; }

 private:
  struct Lane {
    const CContext* context;
    uint32_t position;
    uint32_t index;  // the lane's next event
    uint32_t size;   // of the context
    EventWindows::Window window;
  };
  struct Head {
    double time;
    uint32_t position;
    uint32_t lane;
  };

  bool valid(const CEventBase& base, Order order, unsigned first, unsigned last) const;
  // Heap order: true when x comes after y in the walk.
  bool after(const Head& x, const Head& y) const;
  bool later(double x, double y) const { return forward_ ? x > y : x < y; }
  void addLane(const CContext* context, uint32_t position, uint32_t index, double time);
  void joinDue();
  const CEvent& eventAt(Lane& lane, uint32_t index);

  bool valid_ = false;
  const CEventBase* base_ = nullptr;
  uint64_t stamp_ = 0;
  Order order_ = kForward;
  bool forward_ = true;
  bool contextsUp_ = true;
  unsigned first_ = 0, last_ = 0;
  double from_ = 0.0;  // the start's time
  Key passed_{0.0, -1, -1};
  const CContext* passedContext_ = nullptr;

  const TimeIndex* index_ = nullptr;
  uint32_t beyond_ = 0, beyondEnd_ = 0;  // contexts still to join, in the index's lists

  std::vector<Head> heap_;
  std::vector<Lane> lanes_;
  std::vector<uint32_t> freeLanes_;
  EventWindows windows_;
};

// Declared by ZTCoords as its friend: deletes the cursor's walk.
void ztCoordsWalkRelease(ZTCoords& cursor);

#endif
