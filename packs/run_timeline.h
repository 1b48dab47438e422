// RunTimeline: which context ran on each processor when, rebuilt from the
// reference kernel's events of every context of an event base (a pack's own
// contexts alone cannot tell it: the switch into a task is stored in the
// context that ran before it). Computed contexts are left out. The replay
// reads each event up to the end of the asked interval once; it holds
// nothing after it returns.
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
#ifndef DAZAZI_PACKS_RUN_TIMELINE_H
#define DAZAZI_PACKS_RUN_TIMELINE_H

#include "dazazi/dazazi.h"

namespace packs {

// One maximal stretch of one context running on one processor. context is
// no context while nothing is known to run (no idle context, no switch yet).
struct Stretch {
  int processor;
  ZTContext context;
  double from;
  double to;
};

class RunTimelineVisitor {
 public:
  virtual ~RunTimelineVisitor() = default;
  // Every stretch of positive length within [start, end], clipped to it:
  // processors in ascending number, each processor's stretches in time order.
  virtual void stretch(const Stretch&) {}
  // A task or idle switched to, or an interrupt entered, within [start, end].
  virtual void entered(const ZTContext&, double) {}
};

// Replays the event base from its first event to end and reports [start, end].
void replayTimeline(const ZTEventBase& eventBase, double start, double end, RunTimelineVisitor& visitor);

// A context that an analysis added (type-72 events), not one of the log.
bool isComputedContext(const ZTContext& context);

}  // namespace packs

#endif
