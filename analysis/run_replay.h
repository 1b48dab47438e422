// The replay behind ztReplayRuns and ZTTimeline (model: dazazi/zt_timeline.h).
#ifndef DAZAZI_ANALYSIS_RUN_REPLAY_H
#define DAZAZI_ANALYSIS_RUN_REPLAY_H

#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dazazi/event.h"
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
  virtual void before(const CContext* context, const ZTEvent& event) = 0;
  virtual void after(const CContext* context, const ZTEvent& event) = 0;
};

// The replay of one processor. Contexts are added in the event base's
// order; advance takes their events up to a limit, and can be called again
// when more events (or contexts) have arrived.
//
// Fed as a load stores its events (stored), the replay reads them from its
// own copy of each context's latest events rather than from the store, and
// keeps of the copy only what it has not taken yet.
class ProcessorReplay {
 public:
  ProcessorReplay(const ZTEventBase& eventBase, int number, double start, double end, ZTRunVisitor* visitor,
                  StateHooks* hooks);

  // Where several contexts have an event at one instant, the one added
  // earlier (of a lower order) goes first where nothing else decides.
  void addContext(const ZTContext& context) { addContext(context, sources_.size()); }
  void addContext(const ZTContext& context, uint64_t order);
  bool has(const CContext* context) const { return sourceOf_.count(context) != 0; }
  // The order of a context by its priority and creation, as the event base
  // keeps them: a replay whose contexts come in as they are made (a load)
  // takes them in the event base's order with it.
  static uint64_t orderOf(const ZTContext& context);
  // The number of a context among the replay's, or -1.
  int sourceIndex(const CContext* context) const;
  // The event that a load has just stored in the replay's context number
  // source, the context's last.
  void stored(unsigned source, const CEvent& event);
  // Takes every event with a timestamp below limit (or at it, inclusive).
  // Not inclusive, an instant at which interrupts enter whose order the
  // events stored so far cannot tell is left for a later call.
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
    bool woken;      // fed while not offered: among woken_
    bool tailed;     // among tailed_
    uint64_t order;
    // The events a load stored lately, from event number tailFirst on.
    std::vector<ZTEvent> tail;
    unsigned tailFirst;
    // The stored events read ahead, a page at a time.
    mutable EventWindows::Window window;
  };
  // The candidates (the sources offered) in a heap of four children a
  // node (half the levels of a binary one, the children side by side),
  // earliest next event first, then by order and number. Each entry holds
  // its source's key, so that the heap's steps read the heap alone.
  static constexpr unsigned kArity = 4;
  struct Candidate {
    double time;  // of the source's next event
    uint64_t order;
    unsigned source;
  };
  static bool before(const Candidate& x, const Candidate& y) {
    if (x.time != y.time) return x.time < y.time;
    if (x.order != y.order) return x.order < y.order;
    return x.source < y.source;
  }
  bool before(unsigned a, unsigned b) const;
  void heapPush(unsigned i);
  void heapRemove(unsigned i);
  void heapUp(unsigned at);
  void heapDown(unsigned at);
  // The sources whose next event is at t, in the heap's order.
  void candidatesAt(double t, std::vector<unsigned>* out) const;

  ZTEvent eventAt(const Source& s, unsigned j) const;
  void fetch(unsigned i);
  // After source i's next event was taken: the one after it, if any.
  void fetchNext(unsigned i);
  bool hasCandidateAt(unsigned i, double t) const;
  // The time of the intExit that closes the activation source i enters
  // with its next event; infinite when the context never leaves it, NaN
  // when the events stored so far do not tell and more may come.
  double activationEnd(unsigned i) const;
  // The source whose event goes next at t; with *defer set, none yet.
  unsigned choose(double t, bool* resync, bool* defer);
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
  mutable EventWindows windows_;              // the sources' windows
  std::vector<Candidate> candidates_;         // a heap of the sources offered
  std::vector<unsigned> heapAt_;              // each source's place in it while offered
  const CContext* runningContext_ = nullptr;  // the last running context looked up
  int runningSource_ = -1;                    // and its source
  bool complete_ = false;
  bool fed_ = false;                 // a load feeds the events (stored)
  std::vector<unsigned> woken_;      // sources fed while they had run dry
  std::vector<unsigned> tailed_;     // sources with a copy of stored events
  std::vector<unsigned> atInstant_;  // of the last advance: no more events come
  const CContext* task_ = nullptr;
  std::vector<const CContext*> entered_;  // innermost last
  double previous_ = -HUGE_VAL;
  bool started_ = false;
  ZTRunStretch current_;
  bool have_ = false;
};

}  // namespace replay

#endif
