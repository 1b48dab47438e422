// The replay behind ztReplayRuns and ZTTimeline (model: dazazi/zt_timeline.h).
#ifndef DAZAZI_ANALYSIS_RUN_REPLAY_H
#define DAZAZI_ANALYSIS_RUN_REPLAY_H

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/block_vector.h"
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
  // A task is left in state (an event state: 0 running, 1 ready, ...) at
  // t: told when the task's state changes, not again while it stays.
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
// Fed as a load stores its events (stored) in the log's order, the replay
// takes each event as it arrives: an event is taken once a later one has
// come (then no event of its instant is still to come), so that of the
// events fed it holds only those of the latest instant. Where the events
// do not come in order of time (or several interrupts enter at one
// instant), it merges its contexts' events as a replay of the store does,
// reading them from its own copy of each context's latest events rather
// than from the store, until it has taken all but the latest instant.
class ProcessorReplay {
 public:
  ProcessorReplay(const ZTEventBase& eventBase, int number, double start, double end, ZTRunVisitor* visitor,
                  StateHooks* hooks);

  // Where several contexts have an event at one instant, the one added
  // earlier (of a lower order) goes first where nothing else decides.
  void addContext(const ZTContext& context) { addContext(context, sources_.size()); }
  void addContext(const ZTContext& context, uint64_t order);
  bool has(const CContext* context) const { return sourceIndex(context) >= 0; }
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
  // What the merge keeps of a context while it reads its events.
  struct Merged {
    // The events a load stored lately, from event number tailFirst on.
    unsigned tailFirst = 0;
    std::vector<ZTEvent> tail;
    // The stored events read ahead, a page at a time.
    EventWindows::Window window;
    ZTEvent next;  // valid while offered
  };
  // What every event taken touches first, the merge's own state after it.
  struct Source {
    ZTContext context;
    unsigned index = 0;     // of the next event
    unsigned seen = 0;      // the events known: there when added, or fed
    unsigned marked = ~0u;  // the state last told to the hooks
    bool deleted = false;   // a task the replay saw deleted
    bool offered = false;   // next is among the candidates
    bool woken = false;     // fed while not offered: among woken_
    bool tailed = false;    // among tailed_
    uint64_t order = 0;
    // What the merge reads the context's events with: made when it first
    // reads them, given back when the context has run dry and holds no
    // copy (a log whose tasks come and go makes contexts by the hundred
    // thousand, and those taken wholly keep none of it).
    mutable std::unique_ptr<Merged> merged;
  };
  // An event fed and not taken yet, in the order fed: the record as the
  // context stores it (its parameters past numParams undefined).
  struct Arrived {
    CEvent event;
    unsigned source;
    unsigned index;  // in its context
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
  // The entry at place at, with this key, goes down to its place.
  [[gnu::always_inline]] inline void heapDown(unsigned at, double time, uint64_t order, unsigned source);
  // The sources whose next event is at t, in the heap's order.
  void candidatesAt(double t, std::vector<unsigned>* out) const;

  // The source's merge state, made if it has none.
  static Merged& mergedOf(const Source& s) {
    if (!s.merged) s.merged = std::make_unique<Merged>();
    return *s.merged;
  }
  // Gives back the merge state of a source that has run dry.
  void dropMerged(Source& s);
  ZTEvent eventAt(const Source& s, unsigned j) const;
  // m.next := event j of s (m is s's merged state).
  void nextAt(Merged& m, const Source& s, unsigned j) const;
  // Offers source i's next event: to the heap, or aside (a source added
  // before its first event is due).
  void fetch(unsigned i, bool aside = false);
  // The sources aside whose next event is not later than the heap's
  // earliest join the heap.
  void promote();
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
  int taskFromId(unsigned tid);
  // The source of the context a switch names by its unique id, or -1.
  int switchedTo(int uniqueId);
  [[gnu::always_inline]] inline void mark(Source& s, double t, unsigned state);
  // False for a type that is none of the records about another task.
  bool mayBeTaskRecord(unsigned type) const { return (taskRecordTypes_ >> (type & 63)) & 1; }
  template <class Event>
  [[gnu::always_inline]] inline void apply(unsigned i, Source& self, const Event& event);
  void emit(double from, double to);
  // Taking an event of source i at t: the stretch up to t, and the running
  // context brought in line when the event says that it ran (resync).
  [[gnu::always_inline]] inline void enter(unsigned i, double t, bool resync);
  void applyTaken(unsigned i, const ZTEvent& event);
  [[gnu::always_inline]] inline void applyTaken(unsigned i, Source& s, const CEvent& event);
  // Fed in order: takes the events that arrived before bound (or at it,
  // inclusive), an instant at a time; false when an instant needs the
  // merge (interrupts entering together, or too many events at once).
  bool takeArrived(double bound, bool inclusive);
  [[gnu::always_inline]] inline void takeAlone(const Arrived& a);
  // stored, but for an event that comes alone after the one held.
  [[gnu::noinline]] void storedOtherwise(unsigned source, const CEvent& event);
  // Room for one more event arrived; the event arrived k-th.
  Arrived& arrive();
  Arrived& arrivedAt(std::size_t k) { return arrived_[k & (arrived_.size() - 1)]; }
  const Arrived& arrivedAt(std::size_t k) const { return arrived_[k & (arrived_.size() - 1)]; }
  // activationEnd from the events arrived, from the k-th on.
  double arrivedActivationEnd(unsigned source, std::size_t from) const;
  // From taking events as they arrive to the merge, and back after an
  // advance that left only the latest instant.
  void toMerge();
  void toArrivalOrder(double limit);

  const ZTEventBase& eventBase_;
  const ZTKernelNumbers& kernel_;  // the event base's, as its plug-in set them
  const double start_;
  const double end_;
  ZTRunVisitor* visitor_;
  StateHooks* hooks_;
  EventHooks* eventHooks_ = nullptr;
  uint64_t taskRecordTypes_ = 0;  // a bit per record about another task, by its type's low bits
  BlockVector<Source> sources_;   // one per context: grown without a copy
  // The sources by their contexts' unique ids, in the order of those as a
  // load makes the contexts (8 bytes a context, found by a binary search);
  // a context that comes out of that order goes to the map instead.
  struct ById {
    int uniqueId;
    unsigned source;
  };
  BlockVector<ById> byUniqueId_;
  std::unordered_map<const CContext*, unsigned> sourceOf_;
  // Per task id, the sources made for it in the order made, and the first
  // not deleted as far as the replay has looked.
  struct Made {
    std::vector<unsigned> sources;
    std::size_t firstLive = 0;
  };
  std::unordered_map<unsigned, Made> byTaskId_;
  // The latest look-ups of task ids and of the contexts switched to.
  struct TaskSlot {
    unsigned tid = 0;
    Made* made = nullptr;
  };
  static constexpr unsigned kTaskSlots = 64;
  TaskSlot taskSlots_[kTaskSlots];
  struct SwitchSlot {
    int uniqueId = 0;
    int source = -1;
  };
  static constexpr unsigned kSwitchSlots = 64;
  SwitchSlot switchSlots_[kSwitchSlots];
  mutable EventWindows windows_;       // the sources' windows
  std::vector<Candidate> candidates_;  // a heap of the sources offered
  // Sources offered whose first event is later than the heap's earliest,
  // aside until it is due (latest first when sorted): most contexts of a
  // long log live for a short while, and the heap holds those at work.
  std::vector<Candidate> later_;
  bool laterSorted_ = true;
  std::vector<unsigned> heapAt_;              // each source's place in it while offered
  const CContext* runningContext_ = nullptr;  // the last running context looked up
  int runningSource_ = -1;                    // and its source
  bool complete_ = false;
  bool fed_ = false;                 // a load feeds the events (stored)
  std::vector<unsigned> woken_;      // sources fed while they had run dry
  std::vector<unsigned> tailed_;     // sources with a copy of stored events
  std::vector<unsigned> atInstant_;  // of the last advance: no more events come
  // Taking the events as they arrive (else by the merge): those not taken
  // yet, the arrivedFirst_-th to the one before the arrivedEnd_-th, in a
  // ring of a power of two, and the latest time fed. Waiting: an instant
  // at which interrupts enter waits for their exits.
  bool inArrivalOrder_ = true;
  bool waiting_ = false;
  std::vector<Arrived> arrived_;
  std::size_t arrivedFirst_ = 0;
  std::size_t arrivedEnd_ = 0;
  double lastArrival_ = -HUGE_VAL;
  const CContext* task_ = nullptr;
  std::vector<const CContext*> entered_;  // innermost last
  double previous_ = -HUGE_VAL;
  bool started_ = false;
  ZTRunStretch current_;
  bool have_ = false;
};

}  // namespace replay

#endif
