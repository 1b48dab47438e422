// The replay behind ztReplayRuns and ZTTimeline (model: dazazi/zt_timeline.h).
#ifndef DAZAZI_ANALYSIS_RUN_REPLAY_H
#define DAZAZI_ANALYSIS_RUN_REPLAY_H

#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dazazi/parser.h"
#include "dazazi/zt_handles.h"
#include "dazazi/zt_timeline.h"
#include "eventdb/event_windows.h"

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
  virtual void before(const CContext* context, const CEvent& event) = 0;
  virtual void after(const CContext* context, const CEvent& event) = 0;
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
    unsigned index;               // of the next event
    CEvent next;                  // valid while offered
    bool offered;                 // next is among the candidates
    EventWindows::Window window;  // the events read ahead
  };
  // A candidate: the time of a source's next event. The heap keeps the
  // earliest (time, source) on top.
  struct Head {
    double time;
    unsigned source;
  };

  // Offers source i's next event with a time, from its index on; a source
  // that has none waits aside (its index at its context's end).
  void fetch(unsigned i);
  // Source i goes on after its next event: offers the one after, or leaves
  // the candidates.
  void step(unsigned i);
  bool hasCandidateAt(unsigned i, double t) const;
  // Reads source i on from its index to its next event with a time; false
  // when it has none (yet).
  bool readNext(unsigned i);
  static bool earlier(const Head& a, const Head& b) {
    return a.time < b.time || (a.time == b.time && a.source < b.source);
  }
  void place(std::size_t at, const Head& head);
  void siftUp(std::size_t at);
  void siftDown(std::size_t at);
  void withdraw(unsigned i);
  // The sources whose next event lies at t, in source order.
  void candidatesAt(double t, std::vector<unsigned>* out);
  // The time of the intExit that closes the activation source i enters
  // with its next event; infinite when the context never leaves it.
  double activationEnd(unsigned i);
  unsigned choose(double t, bool* resync);
  // An interrupt becomes the innermost one entered; a task runs with no
  // interrupt entered.
  void runningFromNow(const CContext* context);
  const CContext* taskFromId(unsigned tid) const;
  void mark(const CContext* context, double t, unsigned state);
  void apply(const CContext* context, const CEvent& event);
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
  EventWindows windows_;
  std::vector<Head> heap_;        // of the offered sources
  std::vector<unsigned> heapAt_;  // each source's place in heap_ while offered (apart: the sifts touch it)
  std::vector<unsigned> ties_, entering_, scratch_;
  // The source of the context last looked up in choose.
  const CContext* chooseContext_ = nullptr;
  unsigned chooseSource_ = 0;
  bool chooseKnown_ = false;
  const CContext* task_ = nullptr;
  std::vector<const CContext*> entered_;  // innermost last
  double previous_ = -HUGE_VAL;
  bool started_ = false;
  ZTRunStretch current_;
  bool have_ = false;
};

}  // namespace replay

#endif
