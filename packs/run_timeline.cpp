#include "run_timeline.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/kernos_events.h"

namespace packs {

namespace {

using kernos::isIntEnter;
using kernos::kCtxSwitch;
using kernos::kIntExit;

// The replay of one processor: a merge of its contexts' events in the
// log's order (see the header), driving the kernel's running state.
class ProcessorReplay {
 public:
  ProcessorReplay(const ZTEventBase& eventBase, int number, const std::vector<ZTContext>& contexts,
                  double start, double end, RunTimelineVisitor& visitor)
      : eventBase_(eventBase),
        start_(start),
        end_(end),
        visitor_(visitor),
        current_{number, ZTContext(), 0.0, 0.0} {
    for (const ZTContext& context : contexts) {
      if (!task_ && context.isIdle()) task_ = context.core();
      sourceOf_[context.core()] = static_cast<unsigned>(sources_.size());
      sources_.push_back(Source{context, 0, ZTEvent()});
    }
    for (unsigned i = 0; i < sources_.size(); ++i) fetch(i);
  }

  void run() {
    double previous = -HUGE_VAL;
    while (!candidates_.empty()) {
      const double t = candidates_.begin()->first;
      if (t > end_) break;
      bool resync = false;
      unsigned i = choose(t, &resync);
      // Nothing was logged since the previous event: a context that logs
      // against the replay already ran then.
      if (resync) runningFromNow(sources_[i].context.core());
      emit(previous, t);
      previous = t;
      ZTEvent event = sources_[i].next;
      candidates_.erase(std::make_pair(t, i));
      ++sources_[i].index;
      fetch(i);
      apply(sources_[i].context.core(), event);
    }
    emit(previous, end_);
    if (have_) visitor_.stretch(current_);
  }

 private:
  struct Source {
    ZTContext context;
    unsigned index;  // of the next event
    ZTEvent next;    // valid while index < size
  };

  // Reads the next event of source i (timestamps that are no number are
  // passed over) and offers it as a candidate.
  void fetch(unsigned i) {
    Source& s = sources_[i];
    while (s.index < s.context.size()) {
      s.next = s.context[s.index];
      if (!std::isnan(s.next.timeStamp())) {
        candidates_.insert(std::make_pair(s.next.timeStamp(), i));
        return;
      }
      ++s.index;
    }
  }

  const CContext* running() const { return entered_.empty() ? task_ : entered_.back(); }

  bool hasCandidateAt(unsigned i, double t) const {
    const Source& s = sources_[i];
    return s.index < s.context.size() && s.next.timeStamp() == t;
  }

  // The time of the intExit that closes the activation source i enters
  // with its next event; infinite when the context never leaves it.
  double activationEnd(unsigned i) const {
    const Source& s = sources_[i];
    int depth = 0;
    for (unsigned j = s.index; j < s.context.size(); ++j) {
      ZTEvent e = s.context[j];
      if (isIntEnter(e.type()))
        ++depth;
      else if (e.type() == kIntExit && --depth == 0)
        return e.timeStamp();
    }
    return HUGE_VAL;
  }

  unsigned choose(double t, bool* resync) {
    auto found = sourceOf_.find(running());
    if (found != sourceOf_.end() && hasCandidateAt(found->second, t)) return found->second;

    std::vector<unsigned> entering;
    for (auto it = candidates_.begin(); it != candidates_.end() && it->first == t; ++it) {
      const Source& s = sources_[it->second];
      if (s.context.isInterrupt() && isIntEnter(s.next.type())) entering.push_back(it->second);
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

  // An interrupt becomes the innermost one entered; a task runs with no
  // interrupt entered.
  void runningFromNow(const CContext* context) {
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

  void apply(const CContext* context, const ZTEvent& event) {
    const ZTContext handle(context);
    const bool interrupt = handle.isInterrupt() != 0;
    const double t = event.timeStamp();
    const unsigned type = event.type();
    if (type == kCtxSwitch && event.numParams() > 0) {
      ZTContext to = eventBase_.contextFromUniqueId(static_cast<int>(event.param(0)));
      if (!!to && sourceOf_.count(to.core())) {
        task_ = to.core();
        if (t >= start_) visitor_.entered(to, t);
      }
    } else if (interrupt && isIntEnter(type)) {
      entered_.push_back(context);
      if (t >= start_) visitor_.entered(handle, t);
    } else if (interrupt && type == kIntExit) {
      auto at = std::find(entered_.begin(), entered_.end(), context);
      entered_.erase(at, entered_.end());
    }
  }

  void emit(double from, double to) {
    from = std::max(from, start_);
    to = std::min(to, end_);
    if (!(to > from)) return;
    const CContext* context = running();
    if (have_ && current_.context.core() == context && current_.to == from) {
      current_.to = to;
      return;
    }
    if (have_) visitor_.stretch(current_);
    current_.context = ZTContext(context);
    current_.from = from;
    current_.to = to;
    have_ = true;
  }

  const ZTEventBase& eventBase_;
  const double start_;
  const double end_;
  RunTimelineVisitor& visitor_;
  std::vector<Source> sources_;
  std::unordered_map<const CContext*, unsigned> sourceOf_;
  std::set<std::pair<double, unsigned>> candidates_;  // (time, source) of each next event
  const CContext* task_ = nullptr;
  std::vector<const CContext*> entered_;  // innermost last
  Stretch current_;
  bool have_ = false;
};

}  // namespace

bool isComputedContext(const ZTContext& context) {
  if (!context) return false;
  if (context.size() == 0) return context.isIdle() && context.priority() == ZTEventBase::kComputedPriority;
  return context[0].type() == ZTEventBase::kComputedEventType;
}

void replayTimeline(const ZTEventBase& eventBase, double start, double end, RunTimelineVisitor& visitor) {
  if (!(end >= start)) return;
  std::map<int, std::vector<ZTContext>> byProcessor;
  const unsigned count = eventBase.size();
  for (unsigned i = 0; i < count; ++i) {
    ZTContext context = eventBase[i];
    if (!!context && !isComputedContext(context)) byProcessor[context.processorNumber()].push_back(context);
  }
  for (const auto& processor : byProcessor)
    ProcessorReplay(eventBase, processor.first, processor.second, start, end, visitor).run();
}

}  // namespace packs
