// The replay of who runs when (see dazazi/zt_timeline.h): one replay per
// processor, a merge of its contexts' events in the log's order driving the
// kernel's running state. It can be fed in steps, as events arrive.
#include "analysis/run_replay.h"

#include <algorithm>
#include <cmath>

#include "dazazi/context.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_event_base.h"

namespace replay {

namespace {

// An instant that waits for the end of an activation is decided without it
// once the context holds this many events not taken yet (an interrupt that
// never leaves), so that what the replay keeps stays bounded.
constexpr std::size_t kDeferLimit = 1u << 16;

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
      current_{number, ZTContext(), 0.0, 0.0} {}

uint64_t ProcessorReplay::orderOf(const ZTContext& context) {
  const uint32_t priority = static_cast<uint32_t>(context.priority()) ^ 0x80000000u;
  return static_cast<uint64_t>(priority) << 32 | static_cast<uint32_t>(context.core()->sequence());
}

void ProcessorReplay::addContext(const ZTContext& context, uint64_t order) {
  if (!task_ && context.isIdle()) task_ = context.core();
  sourceOf_[context.core()] = static_cast<unsigned>(sources_.size());
  sources_.push_back(
      Source{context, 0, ZTEvent(), false, false, false, order, {}, context.size(), EventWindows::Window()});
  heapAt_.push_back(0);
  if (!context.isInterrupt() && !context.isIdle()) {
    // In the order the contexts were made, which unique ids follow.
    std::vector<const CContext*>& made = byTaskId_[context.taskId()];
    auto at = std::find_if(made.begin(), made.end(), [&](const CContext* other) {
      return ZTContext(other).uniqueId() > context.uniqueId();
    });
    made.insert(at, context.core());
  }
  fetch(static_cast<unsigned>(sources_.size() - 1));
}

int ProcessorReplay::sourceIndex(const CContext* context) const {
  auto found = sourceOf_.find(context);
  return found == sourceOf_.end() ? -1 : static_cast<int>(found->second);
}

void ProcessorReplay::stored(unsigned source, const CEvent& event) {
  Source& s = sources_[source];
  const unsigned index = s.context.core()->size() - 1;
  // Events the copy missed (stored some other way) are read from the store.
  if (index != s.tailFirst + s.tail.size()) {
    s.tail.clear();
    s.tailFirst = index;
  } else if (s.index > s.tailFirst && s.index - s.tailFirst >= 64 &&
             s.index - s.tailFirst >= s.tail.size() / 2) {
    // Taken events go, a batch at a time.
    const unsigned taken = std::min<unsigned>(s.index - s.tailFirst, static_cast<unsigned>(s.tail.size()));
    s.tail.erase(s.tail.begin(), s.tail.begin() + taken);
    s.tailFirst += taken;
  }
  s.tail.push_back(ZTEvent(event, s.context.core()->eventBase()));
  fed_ = true;
  if (!s.tailed) {
    s.tailed = true;
    tailed_.push_back(source);
  }
  if (!s.offered && !s.woken) {
    s.woken = true;
    woken_.push_back(source);
  }
}

void ProcessorReplay::advance(double limit, bool inclusive) {
  complete_ = inclusive;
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
  while (!candidates_.empty()) {
    const double t = candidates_.front().time;
    if (t > end_ || t > limit || (!inclusive && t == limit)) break;
    const CContext* before = running();
    bool resync = false;
    bool defer = false;
    unsigned i = choose(t, &resync, &defer);
    if (defer) break;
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
    emit(previous_, t);
    previous_ = t;
    ZTEvent event = sources_[i].next;
    ++sources_[i].index;
    fetchNext(i);
    const CContext* beforeApply = running();
    if (eventHooks_) eventHooks_->before(sources_[i].context.core(), event);
    apply(sources_[i].context.core(), event);
    if (eventHooks_) eventHooks_->after(sources_[i].context.core(), event);
    if (hooks_ && running() != beforeApply) hooks_->runningChanged(beforeApply, running(), t);
  }
  // The copies of events taken go (the room of a small copy stays while
  // its context has events to come).
  std::size_t kept = 0;
  for (unsigned i : tailed_) {
    Source& s = sources_[i];
    if (s.index >= s.tailFirst + s.tail.size()) {
      s.tailFirst += static_cast<unsigned>(s.tail.size());
      if (!s.offered || s.tail.capacity() > 256)
        std::vector<ZTEvent>().swap(s.tail);
      else
        s.tail.clear();
      s.tailed = false;
    } else {
      tailed_[kept++] = i;
    }
  }
  tailed_.resize(kept);
}

bool ProcessorReplay::before(unsigned a, unsigned b) const {
  const Source& x = sources_[a];
  const Source& y = sources_[b];
  const double tx = x.next.timeStamp(), ty = y.next.timeStamp();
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
  const Candidate c = candidates_[at];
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
  candidates_.push_back(Candidate{s.next.timeStamp(), s.order, i});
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

ZTEvent ProcessorReplay::eventAt(const Source& s, unsigned j) const {
  if (j >= s.tailFirst && j - s.tailFirst < s.tail.size()) return s.tail[j - s.tailFirst];
  const CContext& context = *s.context.core();
  return ZTEvent(windows_.ahead(s.window, context, j), context.eventBase());
}

void ProcessorReplay::fetch(unsigned i) {
  Source& s = sources_[i];
  if (s.offered) return;
  const unsigned size = s.context.core()->size();
  while (s.index < size) {
    s.next = eventAt(s, s.index);
    if (!std::isnan(s.next.timeStamp())) {
      heapPush(i);
      s.offered = true;
      return;
    }
    ++s.index;
  }
}

void ProcessorReplay::fetchNext(unsigned i) {
  Source& s = sources_[i];
  const unsigned size = s.context.core()->size();
  for (; s.index < size; ++s.index) {
    s.next = eventAt(s, s.index);
    if (!std::isnan(s.next.timeStamp())) {
      candidates_[heapAt_[i]].time = s.next.timeStamp();
      heapDown(heapAt_[i]);  // its next event is not earlier
      return;
    }
  }
  heapRemove(i);
  s.offered = false;
  windows_.release(s.window);  // dry for now: the slot serves the others
}

bool ProcessorReplay::hasCandidateAt(unsigned i, double t) const {
  const Source& s = sources_[i];
  return s.offered && s.next.timeStamp() == t;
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
    auto found = sourceOf_.find(now);
    runningContext_ = now;
    runningSource_ = found == sourceOf_.end() ? -1 : static_cast<int>(found->second);
  }
  if (runningSource_ >= 0 && hasCandidateAt(static_cast<unsigned>(runningSource_), t))
    return static_cast<unsigned>(runningSource_);

  std::vector<unsigned> entering;
  candidatesAt(t, &atInstant_);
  for (unsigned i : atInstant_) {
    const Source& s = sources_[i];
    if (s.context.isInterrupt() && kernel_.isIntEnter(s.next.type())) entering.push_back(i);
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
// deletion gets a new context).
const CContext* ProcessorReplay::taskFromId(unsigned tid) const {
  auto it = byTaskId_.find(tid);
  if (it == byTaskId_.end() || it->second.empty()) return nullptr;
  for (const CContext* context : it->second)
    if (!deleted_.count(context)) return context;
  return it->second.back();
}

void ProcessorReplay::mark(const CContext* context, double t, unsigned state) {
  if (!context) return;
  if (state == kernel_.stateDeleted) deleted_.insert(context);
  if (hooks_) hooks_->marked(context, t, state);
}

void ProcessorReplay::apply(const CContext* context, const ZTEvent& event) {
  const ZTContext handle(context);
  const bool interrupt = handle.isInterrupt() != 0;
  const double t = event.timeStamp();
  const unsigned type = event.type();
  if (hooks_) {
    // The task the record is about, found before the record's own state
    // counts (a task that deletes itself is the one deleted). A task's own
    // record leaves it in the record's state.
    const unsigned state = event.numParams() > 0 ? taskRecordState(kernel_, type) : 0;
    const CContext* about = state ? taskFromId(event.param(0)) : nullptr;
    if (!interrupt && !handle.isIdle()) mark(context, t, event.state());
    if (about && about != context) mark(about, t, state);
  }
  if (type == kernel_.ctxSwitch && event.numParams() > 0) {
    ZTContext to = eventBase_.contextFromUniqueId(static_cast<int>(event.param(0)));
    auto found = !to ? sourceOf_.end() : sourceOf_.find(to.core());
    if (found != sourceOf_.end()) {
      task_ = to.core();
      runningContext_ = task_;  // its source, found: no look-up at the next choice
      runningSource_ = static_cast<int>(found->second);
      if (visitor_ && t >= start_) visitor_->entered(to, t);
    }
  } else if (interrupt && kernel_.isIntEnter(type)) {
    entered_.push_back(context);
    if (visitor_ && t >= start_) visitor_->entered(handle, t);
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
  for (const auto& processor : byProcessor) {
    replay::ProcessorReplay run(eventBase, processor.first, start, end, &visitor, nullptr);
    for (const ZTContext& context : processor.second) run.addContext(context);
    run.advance(end, true);
    run.finish();
  }
}
