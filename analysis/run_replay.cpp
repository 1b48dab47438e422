// The replay of who runs when (see dazazi/zt_timeline.h): one replay per
// processor, a merge of its contexts' events in the log's order driving the
// kernel's running state. It can be fed in steps, as events arrive.
//
// Each context is read in order a page at a time into its source's window
// (EventWindows), and the sources' next times sit in a heap that knows
// each source's place: taking an event moves its source down the heap in
// one pass, and the events at one instant are found from the heap's top
// without taking them.
#include "analysis/run_replay.h"

#include <algorithm>
#include <cmath>

#include "dazazi/context.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_event_base.h"

namespace replay {

namespace {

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

void ProcessorReplay::addContext(const ZTContext& context) {
  if (!task_ && context.isIdle()) task_ = context.core();
  sourceOf_[context.core()] = static_cast<unsigned>(sources_.size());
  sources_.push_back(Source{context, 0, CEvent(), false, EventWindows::Window()});
  heapAt_.push_back(0);
  chooseKnown_ = false;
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

void ProcessorReplay::advance(double limit, bool inclusive) {
  // Sources that had run dry may have been given more events.
  for (unsigned i = 0; i < sources_.size(); ++i)
    if (!sources_[i].offered) fetch(i);
  while (!heap_.empty()) {
    const double t = heap_.front().time;
    if (t > end_ || t > limit || (!inclusive && t == limit)) break;
    const CContext* before = running();
    bool resync = false;
    unsigned i = choose(t, &resync);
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
    const CEvent event = sources_[i].next;
    step(i);
    const CContext* context = sources_[i].context.core();
    const CContext* beforeApply = running();
    if (eventHooks_) eventHooks_->before(context, event);
    apply(context, event);
    if (eventHooks_) eventHooks_->after(context, event);
    if (hooks_ && running() != beforeApply) hooks_->runningChanged(beforeApply, running(), t);
  }
}

void ProcessorReplay::finish() {
  emit(previous_, end_);
  if (have_ && visitor_) visitor_->stretch(current_);
  have_ = false;
}

bool ProcessorReplay::readNext(unsigned i) {
  Source& s = sources_[i];
  const CContext& context = *s.context.core();
  for (; s.index < context.size(); ++s.index) {
    const CEvent& e = windows_.ahead(s.window, context, s.index);
    if (!std::isnan(e.timeStamp)) {
      s.next = e;
      return true;
    }
  }
  // Dry for now: the copies' slot serves other sources meanwhile.
  windows_.release(s.window);
  return false;
}

void ProcessorReplay::fetch(unsigned i) {
  Source& s = sources_[i];
  if (s.offered || !readNext(i)) return;
  s.offered = true;
  heap_.push_back(Head{s.next.timeStamp, i});
  heapAt_[i] = static_cast<unsigned>(heap_.size() - 1);
  siftUp(heap_.size() - 1);
}

void ProcessorReplay::step(unsigned i) {
  Source& s = sources_[i];
  ++s.index;
  if (!readNext(i)) {
    withdraw(i);
    return;
  }
  const std::size_t at = heapAt_[i];
  heap_[at].time = s.next.timeStamp;
  siftUp(at);
  siftDown(heapAt_[i]);
}

void ProcessorReplay::place(std::size_t at, const Head& head) {
  heap_[at] = head;
  heapAt_[head.source] = static_cast<unsigned>(at);
}

void ProcessorReplay::siftUp(std::size_t at) {
  const Head head = heap_[at];
  while (at > 0) {
    const std::size_t parent = (at - 1) / 2;
    if (!earlier(head, heap_[parent])) break;
    place(at, heap_[parent]);
    at = parent;
  }
  place(at, head);
}

void ProcessorReplay::siftDown(std::size_t at) {
  const Head head = heap_[at];
  const std::size_t n = heap_.size();
  for (;;) {
    std::size_t child = 2 * at + 1;
    if (child >= n) break;
    if (child + 1 < n && earlier(heap_[child + 1], heap_[child])) ++child;
    if (!earlier(heap_[child], head)) break;
    place(at, heap_[child]);
    at = child;
  }
  place(at, head);
}

void ProcessorReplay::withdraw(unsigned i) {
  Source& s = sources_[i];
  if (!s.offered) return;
  s.offered = false;
  const std::size_t at = heapAt_[i];
  const Head last = heap_.back();
  heap_.pop_back();
  if (at < heap_.size()) {
    place(at, last);
    siftUp(at);
    siftDown(heapAt_[last.source]);
  }
}

void ProcessorReplay::candidatesAt(double t, std::vector<unsigned>* out) {
  // A node at t has every node above it at or before t, and the top is
  // the earliest: the nodes at t hang together from the top.
  out->clear();
  scratch_.clear();
  if (!heap_.empty() && heap_.front().time == t) scratch_.push_back(0);
  while (!scratch_.empty()) {
    const std::size_t at = scratch_.back();
    scratch_.pop_back();
    out->push_back(heap_[at].source);
    for (std::size_t child = 2 * at + 1; child <= 2 * at + 2 && child < heap_.size(); ++child)
      if (heap_[child].time == t) scratch_.push_back(static_cast<unsigned>(child));
  }
  std::sort(out->begin(), out->end());
}

bool ProcessorReplay::hasCandidateAt(unsigned i, double t) const {
  const Source& s = sources_[i];
  return s.offered && s.next.timeStamp == t;
}

double ProcessorReplay::activationEnd(unsigned i) {
  const Source& s = sources_[i];
  const CContext& context = *s.context.core();
  EventWindows::Window window;
  double end = HUGE_VAL;
  int depth = 0;
  for (unsigned j = s.index; j < context.size(); ++j) {
    const CEvent& e = windows_.ahead(window, context, j);
    if (kernel_.isIntEnter(e.type)) {
      ++depth;
    } else if (e.type == kernel_.intExit && --depth == 0) {
      end = e.timeStamp;
      break;
    }
  }
  windows_.release(window);
  return end;
}

unsigned ProcessorReplay::choose(double t, bool* resync) {
  const CContext* now = running();
  if (!chooseKnown_ || chooseContext_ != now) {
    auto found = sourceOf_.find(now);
    chooseContext_ = now;
    chooseSource_ = found == sourceOf_.end() ? UINT32_MAX : found->second;
    chooseKnown_ = true;
  }
  if (chooseSource_ != UINT32_MAX && hasCandidateAt(chooseSource_, t)) return chooseSource_;

  candidatesAt(t, &ties_);
  entering_.clear();
  for (unsigned i : ties_) {
    const Source& s = sources_[i];
    if (s.context.core()->priority() < 0 && kernel_.isIntEnter(s.next.type)) entering_.push_back(i);
  }
  const std::vector<unsigned>& entering = entering_;
  if (entering.size() == 1) return entering[0];
  if (!entering.empty()) {
    // An activation over within this instant fits anywhere in it: first.
    // Of those that last, the outermost (leaving last) was entered first.
    unsigned best = entering[0];
    double bestEnd = activationEnd(best);
    for (std::size_t k = 1; k < entering.size() && bestEnd != t; ++k) {
      unsigned i = entering[k];
      double end = activationEnd(i);
      if (end == t || end > bestEnd ||
          (end == bestEnd && sources_[i].context.priority() > sources_[best].context.priority())) {
        best = i;
        bestEnd = end;
      }
    }
    return best;
  }
  *resync = true;
  return heap_.front().source;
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

void ProcessorReplay::apply(const CContext* context, const CEvent& event) {
  const ZTContext handle(context);
  const bool interrupt = context->priority() < 0;
  const double t = event.timeStamp;
  const unsigned type = event.type;
  if (hooks_) {
    // The task the record is about, found before the record's own state
    // counts (a task that deletes itself is the one deleted). A task's own
    // record leaves it in the record's state.
    const unsigned state = event.numParams > 0 ? taskRecordState(kernel_, type) : 0;
    const CContext* about = state ? taskFromId(event.params[0]) : nullptr;
    if (!interrupt && context->taskId() != CContext::kIdleTaskId) mark(context, t, event.state);
    if (about && about != context) mark(about, t, state);
  }
  if (type == kernel_.ctxSwitch && event.numParams > 0) {
    ZTContext to = eventBase_.contextFromUniqueId(static_cast<int>(event.params[0]));
    if (!!to && sourceOf_.count(to.core())) {
      task_ = to.core();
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
