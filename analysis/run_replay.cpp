// The replay of who runs when (see dazazi/zt_timeline.h): one replay per
// processor, a merge of its contexts' events in the log's order driving the
// kernel's running state. It can be fed in steps, as events arrive.
#include "analysis/run_replay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dazazi/context.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_event_base.h"

namespace replay {

namespace {

// An instant that waits for the end of an activation is decided without it
// once the context holds this many events not taken yet (an interrupt that
// never leaves), so that what the replay keeps stays bounded.
constexpr std::size_t kDeferLimit = 1u << 16;

// At most this many events at one instant are taken in the order they
// arrived; more go to the merge, which orders them in O(log) each.
constexpr std::size_t kInstantLimit = 16;
// An instant that waits for exits holds back at most this many events
// taken in the order they arrived; then the merge takes over.
constexpr std::size_t kWaitLimit = 4096;

// Marks an event that arrived and is taken.
constexpr unsigned kTakenSource = ~0u;

// The state a record about another task (parameter 0, its task id) leaves
// that task in, or 0 for other records. A task listed by taskInfo has no
// state yet: the list says it exists, not that it waits for the processor
// (on a processor of several it may never run here), so it stays unknown
// until its first record.
unsigned taskRecordState(const ZTKernelNumbers& k, unsigned type) {
  if (type == k.taskCreate || type == k.taskResume || type == k.taskReady) return k.stateReady;
  if (type == k.taskSuspend) return k.stateSuspended;
  if (type == k.taskDelete) return k.stateDeleted;
  if (type == k.taskMigrate) return k.stateElsewhere;
  return 0;
}

const ZTKernelNumbers kDefaultNumbers;

}  // namespace

bool isComputed(const ZTContext& context) {
  if (!context) return false;
  if (context.size() == 0) return context.isIdle() && context.priority() == ZTEventBase::kComputedPriority;
  return context[0].type() == ZTEventBase::kComputedEventType;
}

ProcessorReplay::ProcessorReplay(const ZTEventBase& eventBase, int number, double start, double end,
                                 ZTRunVisitor* visitor, StateHooks* hooks)
    : eventBase_(eventBase),
      kernel_(eventBase.core() ? eventBase.core()->kernelNumbers() : kDefaultNumbers),
      start_(start),
      end_(end),
      visitor_(visitor),
      hooks_(hooks),
      current_{number, ZTContext(), 0.0, 0.0} {
  for (uint32_t type : {kernel_.taskCreate, kernel_.taskResume, kernel_.taskReady, kernel_.taskSuspend,
                        kernel_.taskDelete, kernel_.taskMigrate})
    if (type != ZTKernelNumbers::kNoType) taskRecordTypes_ |= uint64_t{1} << (type & 63);
}

uint64_t ProcessorReplay::orderOf(const ZTContext& context) {
  const uint32_t priority = static_cast<uint32_t>(context.priority()) ^ 0x80000000u;
  return static_cast<uint64_t>(priority) << 32 | static_cast<uint32_t>(context.core()->sequence());
}

void ProcessorReplay::addContext(const ZTContext& context, uint64_t order) {
  if (!task_ && context.isIdle()) task_ = context.core();
  const unsigned size = context.size();
  // Events stored before it came are read from the store, by the merge.
  if (inArrivalOrder_ && size > 0) toMerge();
  const unsigned number = static_cast<unsigned>(sources_.size());
  const int uniqueId = context.core()->uniqueId();
  if (sourceOf_.count(context.core()) == 0 && (byUniqueId_.empty() || byUniqueId_.back().uniqueId < uniqueId))
    byUniqueId_.emplace_back() = ById{uniqueId, number};
  else
    sourceOf_[context.core()] = number;
  sources_.emplace_back();
  Source& added = sources_.back();
  added.context = context;
  added.order = order;
  added.seen = size;
  heapAt_.push_back(0);
  if (!context.isInterrupt() && !context.isIdle()) {
    // In the order the contexts were made, which unique ids follow.
    Made& made = byTaskId_[context.taskId()];
    auto later = [&](unsigned other) {
      return sources_[other].context.core()->uniqueId() > context.uniqueId();
    };
    auto at = made.sources.empty() || !later(made.sources.back())
                  ? made.sources.end()
                  : std::find_if(made.sources.begin(), made.sources.end(), later);
    made.firstLive = std::min(made.firstLive, static_cast<std::size_t>(at - made.sources.begin()));
    made.sources.insert(at, static_cast<unsigned>(sources_.size() - 1));
  }
  if (!inArrivalOrder_) {
    fetch(static_cast<unsigned>(sources_.size() - 1), true);
    // Its first event is copied: a context that starts late holds no slot
    // of the windows until the replay gets to it (its first page is read
    // again then).
    if (sources_.back().merged) windows_.release(sources_.back().merged->window);
  }
}

int ProcessorReplay::sourceIndex(const CContext* context) const {
  if (!context) return -1;
  if (!sourceOf_.empty()) {
    auto found = sourceOf_.find(context);
    if (found != sourceOf_.end()) return static_cast<int>(found->second);
  }
  const int uniqueId = context->uniqueId();
  std::size_t lo = 0, count = byUniqueId_.size();
  while (count > 0) {
    const std::size_t half = count / 2;
    if (byUniqueId_[lo + half].uniqueId < uniqueId) {
      lo += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  if (lo == byUniqueId_.size() || byUniqueId_[lo].uniqueId != uniqueId) return -1;
  const unsigned source = byUniqueId_[lo].source;
  return sources_[source].context.core() == context ? static_cast<int>(source) : -1;
}

void ProcessorReplay::stored(unsigned source, const CEvent& event) {
  Source& s = sources_[source];
  const unsigned index = s.context.core()->size() - 1;
  const double t = event.timeStamp;
  // The common case first, apart from the rest (a function of its own, so
  // that this one saves few registers): the one held, alone at its instant,
  // goes, and this one takes its place.
  if (inArrivalOrder_ && index == s.seen && t > lastArrival_ && !waiting_ &&
      arrivedEnd_ - arrivedFirst_ == 1) {
    Arrived& held = arrivedAt(arrivedFirst_);
    if (!(held.event.timeStamp > end_)) {
      fed_ = true;
      s.seen = index + 1;
      takeAlone(held);
      std::memcpy(static_cast<void*>(&held.event), &event, sizeof event);
      held.source = source;
      held.index = index;
      lastArrival_ = t;
      return;
    }
  }
  storedOtherwise(source, event);
}

void ProcessorReplay::storedOtherwise(unsigned source, const CEvent& event) {
  Source& s = sources_[source];
  const unsigned index = s.context.core()->size() - 1;
  fed_ = true;
  if (inArrivalOrder_) {
    const double t = event.timeStamp;
    // In order: it waits for a later event, and the events before it are
    // taken (those of an instant that waits for exits, once one comes).
    // A time that is no number leaves the order to the merge as well.
    if (index == s.seen && t >= lastArrival_) {
      // (The common case, the one held going alone at its instant, was
      // taken by stored before it came here.)
      s.seen = index + 1;
      Arrived& a = arrive();
      std::memcpy(static_cast<void*>(&a.event), &event, sizeof event);
      a.source = source;
      a.index = index;
      const bool later = t > lastArrival_;
      lastArrival_ = t;
      if (!later) return;
      if (waiting_) {
        const bool exit = event.type == kernel_.intExit && s.context.core()->priority() < 0;
        if (!exit && arrivedEnd_ - arrivedFirst_ <= kWaitLimit) return;
      }
      if ((!waiting_ || arrivedEnd_ - arrivedFirst_ <= kWaitLimit) && takeArrived(t, false)) return;
    }
    toMerge();
  }
  s.seen = index + 1;
  // Events the copy missed (stored some other way) are read from the store.
  Merged& m = mergedOf(s);
  if (index != m.tailFirst + m.tail.size()) {
    m.tail.clear();
    m.tailFirst = index;
  } else if (s.index > m.tailFirst && s.index - m.tailFirst >= 64 &&
             s.index - m.tailFirst >= m.tail.size() / 2) {
    // Taken events go, a batch at a time.
    const unsigned taken = std::min<unsigned>(s.index - m.tailFirst, static_cast<unsigned>(m.tail.size()));
    m.tail.erase(m.tail.begin(), m.tail.begin() + taken);
    m.tailFirst += taken;
  }
  m.tail.push_back(ZTEvent(event, s.context.core()->eventBase()));
  if (!s.tailed) {
    s.tailed = true;
    tailed_.push_back(source);
  }
  if (!s.offered && !s.woken) {
    s.woken = true;
    woken_.push_back(source);
  }
}

ProcessorReplay::Arrived& ProcessorReplay::arrive() {
  if (arrivedEnd_ - arrivedFirst_ == arrived_.size()) {
    // Full: twice the room, the events not taken from the start.
    std::vector<Arrived> more(std::max<std::size_t>(16, 2 * arrived_.size()));
    std::size_t n = 0;
    for (std::size_t k = arrivedFirst_; k < arrivedEnd_; ++k) more[n++] = arrivedAt(k);
    arrived_.swap(more);
    arrivedFirst_ = 0;
    arrivedEnd_ = n;
  }
  return arrived_[arrivedEnd_++ & (arrived_.size() - 1)];
}

// Alone at its instant: the merge would have no choice either.
void ProcessorReplay::takeAlone(const Arrived& a) {
  Source& s = sources_[a.source];
  const CContext* context = s.context.core();
  const CEvent& e = a.event;
  const bool interrupt = context->priority() < 0;
  // Most events change nothing but the time: the running context's, not a
  // switch nor a record about another task, that neither enters nor leaves
  // an interrupt and leaves its task in the state last told.
  if (context == running() && started_ && !visitor_ && !eventHooks_ && e.type != kernel_.ctxSwitch &&
      !(e.numParams > 0 && mayBeTaskRecord(e.type)) &&
      (interrupt ? !kernel_.isIntEnter(e.type) && e.type != kernel_.intExit
                 : e.state == s.marked && e.state != kernel_.stateDeleted)) {
    previous_ = e.timeStamp;
    s.index = a.index + 1;
    return;
  }
  const bool entering = interrupt && kernel_.isIntEnter(a.event.type);
  enter(a.source, a.event.timeStamp, context != running() && !entering);
  s.index = a.index + 1;
  applyTaken(a.source, s, a.event);
}

double ProcessorReplay::arrivedActivationEnd(unsigned source, std::size_t from) const {
  int depth = 0;
  for (std::size_t k = from; k < arrivedEnd_; ++k) {
    const Arrived& a = arrivedAt(k);
    if (a.source != source) continue;
    if (kernel_.isIntEnter(a.event.type))
      ++depth;
    else if (a.event.type == kernel_.intExit && --depth == 0)
      return a.event.timeStamp;
  }
  return complete_ ? HUGE_VAL : NAN;
}

bool ProcessorReplay::takeArrived(double bound, bool inclusive) {
  waiting_ = false;
  while (arrivedFirst_ < arrivedEnd_) {
    std::size_t first = arrivedFirst_;
    const double t = arrivedAt(first).event.timeStamp;
    if (t > end_ || t > bound || (!inclusive && t == bound)) break;
    std::size_t last = first + 1;
    while (last < arrivedEnd_ && arrivedAt(last).event.timeStamp == t) ++last;
    if (last - first == 1) {
      takeAlone(arrivedAt(first));
      ++arrivedFirst_;
      continue;
    }
    if (last - first == 2) {
      // Two: the first to go is the running context's, else the one
      // interrupt that enters, else the lower in the merge's order; the
      // other then goes alone. Two interrupts entering are left to the
      // general case below.
      Arrived& x = arrivedAt(first);
      Arrived& y = arrivedAt(first + 1);
      const CContext* cx = sources_[x.source].context.core();
      const CContext* cy = sources_[y.source].context.core();
      const bool ex = cx->priority() < 0 && kernel_.isIntEnter(x.event.type);
      const bool ey = cy->priority() < 0 && kernel_.isIntEnter(y.event.type);
      const CContext* now = running();
      if (x.source == y.source || cx == now || cy == now || !(ex && ey)) {
        bool yFirst = false;
        if (x.source != y.source && cx != now) {
          const uint64_t ox = sources_[x.source].order, oy = sources_[y.source].order;
          yFirst = cy == now || (ey && !ex) || (!ex && !ey && (oy != ox ? oy < ox : y.source < x.source));
        }
        takeAlone(yFirst ? y : x);
        takeAlone(yFirst ? x : y);
        arrivedFirst_ = last;
        continue;
      }
    }
    if (last - first > kInstantLimit) return false;
    // Several at one instant: each context's first one not taken is a
    // candidate, and the choice is the merge's (choose). Those taken are
    // marked, and the first not taken moves up, so that an instant left
    // to wait for exits starts again where it stopped.
    for (;;) {
      while (first < last && arrivedAt(first).source == kTakenSource) ++first;
      arrivedFirst_ = first;
      if (first == last) break;
      const CContext* now = running();
      std::size_t pick = last;
      // The candidates by the merge's order (order, then number).
      std::size_t heads[kInstantLimit];
      unsigned headCount = 0;
      for (std::size_t k = first; k < last && pick == last; ++k) {
        const unsigned source = arrivedAt(k).source;
        if (source == kTakenSource) continue;
        bool seen = false;
        for (unsigned h = 0; h < headCount && !seen; ++h) seen = arrivedAt(heads[h]).source == source;
        if (seen) continue;
        if (sources_[source].context.core() == now) pick = k;
        heads[headCount++] = k;
      }
      bool resync = false;
      if (pick == last) {
        auto earlier = [this](std::size_t x, std::size_t y) {
          const unsigned a = arrivedAt(x).source, b = arrivedAt(y).source;
          const uint64_t oa = sources_[a].order, ob = sources_[b].order;
          return oa != ob ? oa < ob : a < b;
        };
        std::sort(heads, heads + headCount, earlier);
        std::size_t entering[kInstantLimit];
        unsigned enteringCount = 0;
        for (unsigned h = 0; h < headCount; ++h) {
          const Arrived& a = arrivedAt(heads[h]);
          if (sources_[a.source].context.core()->priority() < 0 && kernel_.isIntEnter(a.event.type))
            entering[enteringCount++] = heads[h];
        }
        if (enteringCount == 0) {
          pick = heads[0];
          resync = true;
        } else {
          // As the merge decides it (choose), from the events arrived.
          pick = entering[0];
          double bestEnd = arrivedActivationEnd(arrivedAt(pick).source, first);
          for (unsigned k = 1; k < enteringCount && bestEnd != t; ++k) {
            const double end = arrivedActivationEnd(arrivedAt(entering[k]).source, first);
            if (std::isnan(end) || std::isnan(bestEnd)) {
              waiting_ = true;  // until an exit comes
              return true;
            }
            const int priority = sources_[arrivedAt(entering[k]).source].context.core()->priority();
            if (end == t || end > bestEnd ||
                (end == bestEnd && priority > sources_[arrivedAt(pick).source].context.core()->priority())) {
              pick = entering[k];
              bestEnd = end;
            }
          }
        }
      }
      Arrived& a = arrivedAt(pick);
      const unsigned source = a.source;
      a.source = kTakenSource;
      enter(source, t, resync);
      Source& s = sources_[source];
      s.index = a.index + 1;
      applyTaken(source, s, a.event);
    }
  }
  return true;
}

void ProcessorReplay::toMerge() {
  inArrivalOrder_ = false;
  waiting_ = false;
  // Each context's events not taken are read from the store again.
  for (std::size_t k = arrivedFirst_; k < arrivedEnd_; ++k)
    if (arrivedAt(k).source != kTakenSource) fetch(arrivedAt(k).source);
  arrivedFirst_ = arrivedEnd_ = 0;
}

void ProcessorReplay::toArrivalOrder(double limit) {
  // Every event not taken must be at one instant, the limit, and at most
  // a few of them: they arrived in order. Those waiting aside are later
  // than the candidates, so later than the limit.
  if (!later_.empty()) return;
  std::size_t count = 0;
  for (const Candidate& c : candidates_) {
    const Source& s = sources_[c.source];
    const unsigned size = s.context.core()->size();
    if (s.seen != size || size - s.index > kInstantLimit) return;
    for (unsigned j = s.index; j < size; ++j) {
      const double t = eventAt(s, j).timeStamp();
      if (std::isnan(t)) continue;
      if (t != limit || t < previous_ || ++count > kInstantLimit) return;
    }
  }
  if (!woken_.empty()) return;
  for (const Candidate& c : candidates_) {
    const unsigned i = c.source;
    Source& s = sources_[i];
    const unsigned size = s.context.core()->size();
    for (unsigned j = s.index; j < size; ++j) {
      const ZTEvent e = eventAt(s, j);
      if (std::isnan(e.timeStamp())) continue;
      Arrived& a = arrive();
      a.event = CEvent(e.type(), e.timeStamp(), static_cast<unsigned>(e.numParams()));
      a.event.state = static_cast<uint8_t>(e.state());
      for (int k = 0; k < e.numParams(); ++k) a.event.params[k] = e.params()[k];
      a.source = i;
      a.index = j;
    }
    s.offered = false;
    s.tailed = false;  // its copy goes with the rest
    dropMerged(s);
  }
  candidates_.clear();
  for (unsigned i : tailed_) {
    Source& s = sources_[i];
    s.tailed = false;
    dropMerged(s);
  }
  tailed_.clear();
  lastArrival_ = arrivedFirst_ == arrivedEnd_ ? previous_ : limit;
  inArrivalOrder_ = true;
}

void ProcessorReplay::advance(double limit, bool inclusive) {
  complete_ = inclusive;
  if (inArrivalOrder_) {
    // At the end, events stored without the feed count too.
    bool known = true;
    if (inclusive)
      for (const Source& s : sources_) known = known && s.seen == s.context.core()->size();
    if (known && takeArrived(limit, inclusive)) return;
    toMerge();
  }
  // Sources that had run dry may have been given more events: those the
  // load fed, or (not fed, or at the end) any.
  if (fed_ && !inclusive) {
    for (unsigned i : woken_) fetch(i);
  } else {
    for (unsigned i = 0; i < sources_.size(); ++i)
      if (!sources_[i].offered) fetch(i);
  }
  for (unsigned i : woken_) sources_[i].woken = false;
  woken_.clear();
  bool deferred = false;
  for (;;) {
    promote();
    if (candidates_.empty()) break;
    const double t = candidates_.front().time;
    if (t > end_ || t > limit || (!inclusive && t == limit)) break;
    bool resync = false;
    unsigned i = choose(t, &resync, &deferred);
    if (deferred) break;
    enter(i, t, resync);
    ZTEvent event = sources_[i].merged->next;
    ++sources_[i].index;
    fetchNext(i);
    applyTaken(i, event);
  }
  // The copies of events taken go (the room of a small copy stays while
  // its context has events to come).
  std::size_t kept = 0;
  for (unsigned i : tailed_) {
    Source& s = sources_[i];
    Merged& m = *s.merged;
    if (s.index >= m.tailFirst + m.tail.size()) {
      m.tailFirst += static_cast<unsigned>(m.tail.size());
      s.tailed = false;
      if (!s.offered)
        dropMerged(s);
      else if (m.tail.capacity() > 256)
        std::vector<ZTEvent>().swap(m.tail);
      else
        m.tail.clear();
    } else {
      tailed_[kept++] = i;
    }
  }
  tailed_.resize(kept);
  if (fed_ && !deferred) toArrivalOrder(limit);
}

void ProcessorReplay::enter(unsigned i, double t, bool resync) {
  const CContext* before = running();
  // Nothing was logged since the previous event: a context that logs
  // against the replay already ran then.
  if (resync) runningFromNow(sources_[i].context.core());
  if (hooks_) {
    if (!started_)
      hooks_->runningChanged(nullptr, running(), t);
    else if (running() != before)
      hooks_->runningChanged(before, running(), previous_);
  }
  started_ = true;
  if (visitor_) emit(previous_, t);
  previous_ = t;
}

void ProcessorReplay::applyTaken(unsigned i, const ZTEvent& event) {
  Source& s = sources_[i];
  const CContext* context = s.context.core();
  const CContext* beforeApply = running();
  if (eventHooks_) eventHooks_->before(context, event);
  apply(i, s, event);
  if (eventHooks_) eventHooks_->after(context, event);
  if (hooks_ && running() != beforeApply) hooks_->runningChanged(beforeApply, running(), event.timeStamp());
}

void ProcessorReplay::applyTaken(unsigned i, Source& s, const CEvent& event) {
  if (eventHooks_) {
    applyTaken(i, ZTEvent(event, s.context.core()->eventBase()));
    return;
  }
  const CContext* beforeApply = running();
  apply(i, s, event);
  if (hooks_ && running() != beforeApply) hooks_->runningChanged(beforeApply, running(), event.timeStamp);
}

bool ProcessorReplay::before(unsigned a, unsigned b) const {
  const Source& x = sources_[a];
  const Source& y = sources_[b];
  const double tx = x.merged->next.timeStamp(), ty = y.merged->next.timeStamp();
  if (tx != ty) return tx < ty;
  if (x.order != y.order) return x.order < y.order;
  return a < b;
}

void ProcessorReplay::heapUp(unsigned at) {
  const Candidate c = candidates_[at];
  while (at > 0) {
    const unsigned parent = (at - 1) / kArity;
    if (!before(c, candidates_[parent])) break;
    candidates_[at] = candidates_[parent];
    heapAt_[candidates_[at].source] = at;
    at = parent;
  }
  candidates_[at] = c;
  heapAt_[c.source] = at;
}

void ProcessorReplay::heapDown(unsigned at) {
  const Candidate& c = candidates_[at];
  heapDown(at, c.time, c.order, c.source);
}

void ProcessorReplay::heapDown(unsigned at, double time, uint64_t order, unsigned source) {
  const Candidate c{time, order, source};
  const unsigned n = static_cast<unsigned>(candidates_.size());
  for (;;) {
    const unsigned first = kArity * at + 1;
    if (first >= n) break;
    unsigned child = first;
    const unsigned last = std::min(first + kArity, n);
    for (unsigned k = first + 1; k < last; ++k)
      if (before(candidates_[k], candidates_[child])) child = k;
    if (!before(candidates_[child], c)) break;
    candidates_[at] = candidates_[child];
    heapAt_[candidates_[at].source] = at;
    at = child;
  }
  candidates_[at] = c;
  heapAt_[c.source] = at;
}

void ProcessorReplay::heapPush(unsigned i) {
  const Source& s = sources_[i];
  candidates_.push_back(Candidate{s.merged->next.timeStamp(), s.order, i});
  heapUp(static_cast<unsigned>(candidates_.size() - 1));
}

void ProcessorReplay::heapRemove(unsigned i) {
  const unsigned at = heapAt_[i];
  const Candidate last = candidates_.back();
  candidates_.pop_back();
  if (last.source == i) return;
  candidates_[at] = last;
  heapAt_[last.source] = at;
  heapUp(at);
  heapDown(heapAt_[last.source]);
}

// The sources at t are the top of the heap and the subtree under it that
// holds t: a walk of that subtree, then their order.
void ProcessorReplay::candidatesAt(double t, std::vector<unsigned>* out) const {
  out->clear();
  if (candidates_.empty() || candidates_.front().time != t) return;
  std::size_t walked = 0;
  out->push_back(0);  // places in the heap first
  while (walked < out->size()) {
    const unsigned at = (*out)[walked++];
    for (unsigned child = kArity * at + 1; child <= kArity * at + kArity && child < candidates_.size();
         ++child)
      if (candidates_[child].time == t) out->push_back(child);
  }
  for (unsigned& at : *out) at = candidates_[at].source;
  std::sort(out->begin(), out->end(), [this](unsigned a, unsigned b) { return before(a, b); });
}

void ProcessorReplay::finish() {
  emit(previous_, end_);
  if (have_ && visitor_) visitor_->stretch(current_);
  have_ = false;
}

void ProcessorReplay::dropMerged(Source& s) {
  if (!s.merged) return;
  windows_.release(s.merged->window);
  s.merged.reset();
}

void ProcessorReplay::nextAt(Merged& m, const Source& s, unsigned j) const {
  if (j >= m.tailFirst && j - m.tailFirst < m.tail.size()) {
    m.next = m.tail[j - m.tailFirst];
    return;
  }
  const CContext& context = *s.context.core();
  const CEvent& event = windows_.ahead(m.window, context, j);
  // Made in place: a copy made elsewhere and copied in would be read back
  // right after its stores, which stalls.
  m.next.~ZTEvent();
  new (&m.next) ZTEvent(event, context.eventBase());
}

ZTEvent ProcessorReplay::eventAt(const Source& s, unsigned j) const {
  Merged& m = mergedOf(s);
  if (j >= m.tailFirst && j - m.tailFirst < m.tail.size()) return m.tail[j - m.tailFirst];
  const CContext& context = *s.context.core();
  return ZTEvent(windows_.ahead(m.window, context, j), context.eventBase());
}

void ProcessorReplay::fetch(unsigned i, bool aside) {
  Source& s = sources_[i];
  if (s.offered) return;
  const unsigned size = s.context.core()->size();
  if (s.index >= size) return;
  Merged& m = mergedOf(s);
  while (s.index < size) {
    nextAt(m, s, s.index);
    if (!std::isnan(m.next.timeStamp())) {
      if (aside) {
        later_.push_back(Candidate{m.next.timeStamp(), s.order, i});
        laterSorted_ = false;
      } else {
        heapPush(i);
      }
      s.offered = true;
      return;
    }
    ++s.index;
  }
}

void ProcessorReplay::promote() {
  if (later_.empty()) return;
  if (!laterSorted_) {
    std::sort(later_.begin(), later_.end(),
              [](const Candidate& x, const Candidate& y) { return before(y, x); });
    laterSorted_ = true;
  }
  // Every source at the earliest time joins the heap (the choice at an
  // instant looks at all of them), and none later.
  while (!later_.empty() && (candidates_.empty() || !(candidates_.front().time < later_.back().time))) {
    const Candidate c = later_.back();
    later_.pop_back();
    candidates_.push_back(c);
    heapUp(static_cast<unsigned>(candidates_.size() - 1));
  }
}

void ProcessorReplay::fetchNext(unsigned i) {
  Source& s = sources_[i];
  const unsigned size = s.context.core()->size();
  Merged& m = *s.merged;
  for (; s.index < size; ++s.index) {
    nextAt(m, s, s.index);
    if (!std::isnan(m.next.timeStamp())) {
      // Its next event is not earlier. The entry's new key goes down in
      // registers: stored and read back at once, its time would stall the
      // read of the whole entry.
      const unsigned at = heapAt_[i];
      heapDown(at, m.next.timeStamp(), candidates_[at].order, i);
      return;
    }
  }
  heapRemove(i);
  s.offered = false;
  // Dry for now: the slot serves the others, and with no copy to keep
  // the rest goes too.
  if (s.tailed)
    windows_.release(m.window);
  else
    dropMerged(s);
}

bool ProcessorReplay::hasCandidateAt(unsigned i, double t) const {
  const Source& s = sources_[i];
  return s.offered && s.merged->next.timeStamp() == t;
}

double ProcessorReplay::activationEnd(unsigned i) const {
  const Source& s = sources_[i];
  int depth = 0;
  const unsigned size = s.context.core()->size();
  for (unsigned j = s.index; j < size; ++j) {
    ZTEvent e = eventAt(s, j);
    if (kernel_.isIntEnter(e.type()))
      ++depth;
    else if (e.type() == kernel_.intExit && --depth == 0)
      return e.timeStamp();
  }
  return complete_ || size - s.index >= kDeferLimit ? HUGE_VAL : NAN;
}

unsigned ProcessorReplay::choose(double t, bool* resync, bool* defer) {
  const CContext* now = running();
  if (now != runningContext_) {
    runningContext_ = now;
    runningSource_ = sourceIndex(now);
  }
  if (runningSource_ >= 0 && hasCandidateAt(static_cast<unsigned>(runningSource_), t))
    return static_cast<unsigned>(runningSource_);

  std::vector<unsigned> entering;
  candidatesAt(t, &atInstant_);
  for (unsigned i : atInstant_) {
    const Source& s = sources_[i];
    if (s.context.isInterrupt() && kernel_.isIntEnter(s.merged->next.type())) entering.push_back(i);
  }
  if (entering.size() == 1) return entering[0];
  if (!entering.empty()) {
    // An activation over within this instant fits anywhere in it: first.
    // Of those that last, the outermost (leaving last) was entered first.
    unsigned best = entering[0];
    double bestEnd = activationEnd(best);
    for (std::size_t k = 1; k < entering.size() && bestEnd != t; ++k) {
      unsigned i = entering[k];
      double end = activationEnd(i);
      if (std::isnan(end) || std::isnan(bestEnd)) {
        *defer = true;
        return best;
      }
      if (end == t || end > bestEnd ||
          (end == bestEnd && sources_[i].context.priority() > sources_[best].context.priority())) {
        best = i;
        bestEnd = end;
      }
    }
    return best;
  }
  *resync = true;
  return candidates_.front().source;
}

void ProcessorReplay::runningFromNow(const CContext* context) {
  if (ZTContext(context).isInterrupt()) {
    auto at = std::find(entered_.begin(), entered_.end(), context);
    if (at == entered_.end())
      entered_.push_back(context);
    else
      entered_.erase(at + 1, entered_.end());
  } else {
    entered_.clear();
    task_ = context;
  }
}

// The task a record about task id tid means: of the contexts made for that
// id, the first that is not deleted yet (a task made again after its
// deletion gets a new context); -1 for none.
int ProcessorReplay::taskFromId(unsigned tid) {
  TaskSlot& slot = taskSlots_[tid % kTaskSlots];
  if (!slot.made || slot.tid != tid) {
    auto it = byTaskId_.find(tid);
    if (it == byTaskId_.end() || it->second.sources.empty()) return -1;
    slot.tid = tid;
    slot.made = &it->second;  // the map's values stay where they are
  }
  // Those before firstLive are deleted, and stay so.
  Made& made = *slot.made;
  while (made.firstLive < made.sources.size() && sources_[made.sources[made.firstLive]].deleted)
    ++made.firstLive;
  return static_cast<int>(made.firstLive < made.sources.size() ? made.sources[made.firstLive]
                                                               : made.sources.back());
}

int ProcessorReplay::switchedTo(int uniqueId) {
  SwitchSlot& slot = switchSlots_[static_cast<unsigned>(uniqueId) % kSwitchSlots];
  if (slot.source >= 0 && slot.uniqueId == uniqueId) return slot.source;
  const CContext* to = eventBase_.core() ? eventBase_.core()->contextFromUniqueId(uniqueId) : nullptr;
  if (!to) return -1;
  const int source = sourceIndex(to);
  if (source < 0) return -1;
  // A context of the replay keeps its unique id and its number here.
  slot.uniqueId = uniqueId;
  slot.source = source;
  return slot.source;
}

void ProcessorReplay::mark(Source& s, double t, unsigned state) {
  if (state == kernel_.stateDeleted) s.deleted = true;
  if (hooks_ && state != s.marked) {
    s.marked = state;
    hooks_->marked(s.context.core(), t, state);
  }
}

namespace {

// The fields of an event the replay reads, of a copy or a stored record.
double timeOf(const ZTEvent& e) { return e.timeStamp(); }
double timeOf(const CEvent& e) { return e.timeStamp; }
unsigned typeOf(const ZTEvent& e) { return e.type(); }
unsigned typeOf(const CEvent& e) { return e.type; }
unsigned stateOf(const ZTEvent& e) { return e.state(); }
unsigned stateOf(const CEvent& e) { return e.state; }
unsigned paramCount(const ZTEvent& e) { return static_cast<unsigned>(e.numParams()); }
unsigned paramCount(const CEvent& e) { return e.numParams; }
uint32_t firstParam(const ZTEvent& e) { return e.params()[0]; }
uint32_t firstParam(const CEvent& e) { return e.params[0]; }

}  // namespace

template <class Event>
void ProcessorReplay::apply(unsigned i, Source& self, const Event& event) {
  const CContext* context = self.context.core();
  const bool interrupt = context->priority() < 0;
  const double t = timeOf(event);
  const unsigned type = typeOf(event);
  if (hooks_) {
    // The task the record is about, found before the record's own state
    // counts (a task that deletes itself is the one deleted). A task's own
    // record leaves it in the record's state.
    const unsigned state =
        paramCount(event) > 0 && mayBeTaskRecord(type) ? taskRecordState(kernel_, type) : 0;
    const int about = state ? taskFromId(firstParam(event)) : -1;
    if (!interrupt && context->taskId() != CContext::kIdleTaskId) mark(self, t, stateOf(event));
    if (about >= 0 && static_cast<unsigned>(about) != i)
      mark(sources_[static_cast<unsigned>(about)], t, state);
  }
  if (type == kernel_.ctxSwitch && paramCount(event) > 0) {
    const int to = switchedTo(static_cast<int>(firstParam(event)));
    if (to >= 0) {
      task_ = sources_[to].context.core();
      runningContext_ = task_;  // its source, known: no look-up at the next choice
      runningSource_ = to;
      if (visitor_ && t >= start_) visitor_->entered(sources_[to].context, t);
    }
  } else if (interrupt && kernel_.isIntEnter(type)) {
    entered_.push_back(context);
    if (visitor_ && t >= start_) visitor_->entered(self.context, t);
  } else if (interrupt && type == kernel_.intExit) {
    auto at = std::find(entered_.begin(), entered_.end(), context);
    entered_.erase(at, entered_.end());
  }
}

void ProcessorReplay::emit(double from, double to) {
  if (!visitor_) return;
  from = std::max(from, start_);
  to = std::min(to, end_);
  if (!(to > from)) return;
  const CContext* context = running();
  if (have_ && current_.context.core() == context && current_.to == from) {
    current_.to = to;
    return;
  }
  if (have_) visitor_->stretch(current_);
  current_.context = ZTContext(context);
  current_.from = from;
  current_.to = to;
  have_ = true;
}

}  // namespace replay

ZTRunVisitor::~ZTRunVisitor() = default;

bool ztIsComputedContext(const ZTContext& context) { return replay::isComputed(context); }

void ztReplayRuns(const ZTEventBase& eventBase, double start, double end, ZTRunVisitor& visitor) {
  if (!(end >= start)) return;
  std::map<int, std::vector<ZTContext>> byProcessor;
  const unsigned count = eventBase.size();
  for (unsigned i = 0; i < count; ++i) {
    ZTContext context = eventBase[i];
    if (!!context && !replay::isComputed(context)) byProcessor[context.processorNumber()].push_back(context);
  }
  // The events for a visitor that wants them, told as the replay takes them.
  struct Events : replay::EventHooks {
    explicit Events(ZTRunVisitor& v) : visitor(v) {}
    void before(const CContext* context, const ZTEvent& event) override {
      visitor.event(ZTContext(context), event);
    }
    void after(const CContext*, const ZTEvent&) override {}
    ZTRunVisitor& visitor;
  } events(visitor);
  for (const auto& processor : byProcessor) {
    replay::ProcessorReplay run(eventBase, processor.first, start, end, &visitor, nullptr);
    if (visitor.wantsEvents()) run.setEventHooks(&events);
    for (const ZTContext& context : processor.second) run.addContext(context);
    run.advance(end, true);
    run.finish();
  }
}
