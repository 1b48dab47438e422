// The replay of who runs when (see dazazi/zt_timeline.h): one replay per
// processor, a merge of its contexts' events in the log's order driving the
// kernel's running state. It can be fed in steps, as events arrive.
#include "analysis/run_replay.h"

#include <algorithm>
#include <cmath>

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
  sources_.push_back(Source{context, 0, ZTEvent(), false});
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
  while (!candidates_.empty()) {
    const double t = candidates_.begin()->first;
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
    ZTEvent event = sources_[i].next;
    candidates_.erase(std::make_pair(t, i));
    sources_[i].offered = false;
    ++sources_[i].index;
    fetch(i);
    const CContext* beforeApply = running();
    if (eventHooks_) eventHooks_->before(sources_[i].context.core(), event);
    apply(sources_[i].context.core(), event);
    if (eventHooks_) eventHooks_->after(sources_[i].context.core(), event);
    if (hooks_ && running() != beforeApply) hooks_->runningChanged(beforeApply, running(), t);
  }
}

void ProcessorReplay::finish() {
  emit(previous_, end_);
  if (have_ && visitor_) visitor_->stretch(current_);
  have_ = false;
}

void ProcessorReplay::fetch(unsigned i) {
  Source& s = sources_[i];
  if (s.offered) return;
  while (s.index < s.context.size()) {
    s.next = s.context[s.index];
    if (!std::isnan(s.next.timeStamp())) {
      candidates_.insert(std::make_pair(s.next.timeStamp(), i));
      s.offered = true;
      return;
    }
    ++s.index;
  }
}

bool ProcessorReplay::hasCandidateAt(unsigned i, double t) const {
  const Source& s = sources_[i];
  return s.offered && s.next.timeStamp() == t;
}

double ProcessorReplay::activationEnd(unsigned i) const {
  const Source& s = sources_[i];
  int depth = 0;
  for (unsigned j = s.index; j < s.context.size(); ++j) {
    ZTEvent e = s.context[j];
    if (kernel_.isIntEnter(e.type()))
      ++depth;
    else if (e.type() == kernel_.intExit && --depth == 0)
      return e.timeStamp();
  }
  return HUGE_VAL;
}

unsigned ProcessorReplay::choose(double t, bool* resync) {
  auto found = sourceOf_.find(running());
  if (found != sourceOf_.end() && hasCandidateAt(found->second, t)) return found->second;

  std::vector<unsigned> entering;
  for (auto it = candidates_.begin(); it != candidates_.end() && it->first == t; ++it) {
    const Source& s = sources_[it->second];
    if (s.context.isInterrupt() && kernel_.isIntEnter(s.next.type())) entering.push_back(it->second);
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
      if (end == t || end > bestEnd ||
          (end == bestEnd && sources_[i].context.priority() > sources_[best].context.priority())) {
        best = i;
        bestEnd = end;
      }
    }
    return best;
  }
  *resync = true;
  return candidates_.begin()->second;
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
