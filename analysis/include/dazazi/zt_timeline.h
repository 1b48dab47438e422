// Which context ran when, rebuilt from the reference kernel's events of
// every context of an event base (a context's own events cannot tell it: the
// switch into a task is stored in the context that ran before it). Computed
// contexts are left out.
//
// The model follows the kernel, per processor (a context's processorNumber):
//   1. The running context is the innermost entered interrupt, else the
//      running task; before the first ctxSwitch the processor's idle context
//      (task id 0xFFFFFFFF) runs.
//   2. ctxSwitch (type 10) makes the context whose unique id is parameter 0
//      the running task; intEnter (types 102 to 599) stored in an interrupt
//      context enters it; intExit (type 100) leaves it.
//   3. Every event is stored in the context running when it was logged, so
//      the replay takes the events of all contexts in the log's order: the
//      earliest first. The store keeps no order between contexts at one
//      timestamp; there the running context's next event goes first, else
//      an intEnter (one whose intExit is at the same instant first, then the
//      outermost: the one that leaves last, or of equal ones the least
//      urgent), else the data disagree with the replay and the context that
//      logged is taken to have run since the previous event.
// With timestamps as fine as the reference kernel's this is the log's own
// account; where many switches share one timestamp, the split of time
// within such instants can differ from it.
//
// Two ways to use it:
//   - ztReplayRuns walks once over [start, end] and reports every stretch
//     (the analysis packs do this);
//   - ZTTimeline keeps, per context, the instants at which its state changes
//     (running, ready, pended, delayed, suspended, deleted), built once and
//     extended as events arrive, and answers per-row questions of a viewer
//     (the states of a time range cut into N pixels) without reading events.
//     The changes are records in the event base's page store, beside the
//     events: memory holds per context only a page's worth not written yet
//     and, per page of 56 changes, its first time and the running time up
//     to it (20 bytes), so a query searches that index and reads a page.
//     The event base holds the timeline: every ZTTimeline made on it shares
//     one. Made before a load or a live collection, it is built in the
//     load's own pass, from the events as they are stored (none is read
//     back from the page file); made later, it replays what is stored once,
//     then follows what comes.
#ifndef DAZAZI_ZT_TIMELINE_H
#define DAZAZI_ZT_TIMELINE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "dazazi/export.h"
#include "dazazi/zt_handles.h"

class ZTEventBase;

// One maximal stretch of one context running on one processor. context is
// no context while nothing is known to run (no idle context, no switch yet).
struct ZTRunStretch {
  int processor;
  ZTContext context;
  double from;
  double to;
};

class DAZAZI_EXPORT ZTRunVisitor {
 public:
  virtual ~ZTRunVisitor();
  // Every stretch of positive length within [start, end], clipped to it:
  // processors in ascending number, each processor's stretches in time order.
  virtual void stretch(const ZTRunStretch&) {}
  // A task or idle switched to, or an interrupt entered, within [start, end].
  virtual void entered(const ZTContext&, double) {}
  // With wantsEvents() true, event() is told every event the replay takes
  // (the log's from its first event to end, not only [start, end]; none of
  // those without a time) in the replay's order: processors in ascending
  // number, each processor's events in time order, those of one instant in
  // the order the replay applies them. The stretches come in between: a
  // stretch is told once it has ended, after the events within it.
  virtual bool wantsEvents() const { return false; }
  virtual void event(const ZTContext&, const ZTEvent&) {}
};

// Replays the event base from its first event to end and reports [start, end].
DAZAZI_EXPORT void ztReplayRuns(const ZTEventBase& eventBase, double start, double end,
                                ZTRunVisitor& visitor);

// A context that an analysis added (type-72 events), not one of the log.
DAZAZI_EXPORT bool ztIsComputedContext(const ZTContext& context);

class DAZAZI_EXPORT ZTTimeline final {
 public:
  // The state of a context over a stretch of time. A task that is not
  // running is in the state its last event (or another context's event
  // about it) left it in; an interrupt or idle context that is not running,
  // a task before its first event (a task listed at the log's start
  // included) and a task gone to another processor (event state 6,
  // elsewhere) are in kNone.
  enum State : uint8_t { kRunning = 0, kReady, kPended, kDelayed, kSuspended, kDeleted, kNone };
  static const char* stateName(State state);

  struct Stretch {
    double from;
    double to;
    State state;
  };

  // The event base's timeline (made now when it has none); the states
  // known are those of the last update: call update.
  explicit ZTTimeline(const ZTEventBase* eventBase);
  ~ZTTimeline();
  ZTTimeline(const ZTTimeline&) = delete;
  ZTTimeline& operator=(const ZTTimeline&) = delete;

  // Takes in every event stored since the last call: all of them when
  // complete (the log is loaded or the collection ended), else those before
  // the event base's latest timestamp (events at that instant may still be
  // arriving). Contexts added since are taken in too.
  void update(bool complete);
  // The time up to which the states are known: the latest timestamp taken in.
  double knownUntil() const;
  // The number of state changes kept over all contexts (9 bytes each in the
  // page store, about 0.4 bytes each in memory).
  std::size_t transitions() const;

  // The stretches of the context within [from, to] cut into pixels of equal
  // width (to - from) / pixels, in time order, each stretch at least one
  // pixel long or exact: a stretch at least a pixel long keeps its exact
  // ends; shorter ones are merged into the pixel they fall in, which then
  // shows the state that covers most of it (runShares tells how much of
  // each pixel the context ran). Consecutive stretches of one state are
  // merged, kNone is left out and nothing lies beyond knownUntil(). One
  // binary search per pixel at most, however many events the range holds.
  std::vector<Stretch> stretches(const ZTContext& context, double from, double to, unsigned pixels) const;
  // For each of the pixels, the share of it (0 to 1) in which the context ran.
  std::vector<float> runShares(const ZTContext& context, double from, double to, unsigned pixels) const;
  // The seconds the context ran within [from, to].
  double runningTime(const ZTContext& context, double from, double to) const;
  // The state at time t (the state from t on, where it changes at t).
  State stateAt(const ZTContext& context, double t) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif
