// The replay behind ztReplayRuns and ZTTimeline (model: dazazi/zt_timeline.h).
#ifndef DAZAZI_ANALYSIS_RUN_REPLAY_H
#define DAZAZI_ANALYSIS_RUN_REPLAY_H

#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dazazi/parser.h"
#include "dazazi/zt_handles.h"
#include "dazazi/zt_timeline.h"

namespace replay {

bool isComputed(const ZTContext& context);

// What a state index learns from the replay, in time order per processor.
class StateHooks {
 public:
  virtual ~StateHooks() = default;
  // The running context changes at t (from is null at the first event).
  virtual void runningChanged(const CContext* from, const CContext* to, double t) = 0;
  // A task is left in state (an event state: 0 running, 1 ready, ...) at t.
  virtual void marked(const CContext* task, double t, unsigned state) = 0;
};

// What an analysis learns from the replay: every event in the replay's
// order, just before and just after the replay applies it. At `before` the
// replay's running context is the one that ran since the previous event.
class EventHooks {
 public:
  virtual ~EventHooks() = default;
  virtual void before(const CContext* context, const ZTEvent& event) = 0;
  virtual void after(const CContext* context, const ZTEvent& event) = 0;
};

// The replay of one processor. Contexts are added in the event base's
// order; advance takes their events up to a limit, and can be called again
// when more events (or contexts) have arrived.
class ProcessorReplay {
 public:
  ProcessorReplay(const ZTEventBase& eventBase, int number, double start, double end, ZTRunVisitor* visitor,
                  StateHooks* hooks);

  void addContext(const ZTContext& context);
  bool has(const CContext* context) const { return sourceOf_.count(context) != 0; }
  // Takes every event with a timestamp below limit (or at it, inclusive).
  void advance(double limit, bool inclusive);
  // Reports the stretches up to end to the visitor.
  void finish();

  void setEventHooks(EventHooks* hooks) { eventHooks_ = hooks; }
  // The innermost entered interrupt, else the running task (or idle).
  const CContext* running() const { return entered_.empty() ? task_ : entered_.back(); }
  // The task last switched to (idle before the first switch) and the number
  // of interrupts entered.
  const CContext* runningTask() const { return task_; }
  std::size_t depth() const { return entered_.size(); }

 private:
  struct Source {
    ZTContext context;
    unsigned index;  // of the next event
    ZTEvent next;    // valid while offered
    bool offered;    // next is among the candidates
  };

  void fetch(unsigned i);
  bool hasCandidateAt(unsigned i, double t) const;
  // The time of the intExit that closes the activation source i enters
  // with its next event; infinite when the context never leaves it.
  double activationEnd(unsigned i) const;
  unsigned choose(double t, bool* resync);
  // An interrupt becomes the innermost one entered; a task runs with no
  // interrupt entered.
  void runningFromNow(const CContext* context);
  const CContext* taskFromId(unsigned tid) const;
  void mark(const CContext* context, double t, unsigned state);
  void apply(const CContext* context, const ZTEvent& event);
  void emit(double from, double to);

  const ZTEventBase& eventBase_;
  const ZTKernelNumbers& kernel_;  // the event base's, as its plug-in set them
  const double start_;
  const double end_;
  ZTRunVisitor* visitor_;
  StateHooks* hooks_;
  EventHooks* eventHooks_ = nullptr;
  std::vector<Source> sources_;
  std::unordered_map<const CContext*, unsigned> sourceOf_;
  std::unordered_map<unsigned, std::vector<const CContext*>> byTaskId_;
  std::unordered_set<const CContext*> deleted_;
  std::set<std::pair<double, unsigned>> candidates_;  // (time, source) of each next event
  const CContext* task_ = nullptr;
  std::vector<const CContext*> entered_;  // innermost last
  double previous_ = -HUGE_VAL;
  bool started_ = false;
  ZTRunStretch current_;
  bool have_ = false;
};

}  // namespace replay

#endif
