// ZTTimeline: per context, the instants at which its state changes, kept as
// two arrays (time, state) and a running-time sum every kBlock changes, so
// that the running time up to any instant costs one binary search and at
// most kBlock additions.
#include "dazazi/zt_timeline.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "analysis/run_replay.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_event_base.h"

namespace {

constexpr std::size_t kBlock = 32;
// A pixel of mixed states is told by at most this many changes in it.
constexpr std::size_t kMixedScan = 64;

struct Track {
  std::vector<double> times;
  std::vector<uint8_t> states;
  std::vector<double> runAtBlock;  // running time up to times[k * kBlock]
  double runToLast = 0.0;          // running time up to times.back()
  unsigned mark = ZTTimeline::kNone;
  bool running = false;
  bool task = false;

  void add(double t, ZTTimeline::State state) {
    if (!states.empty() && states.back() == state) return;
    if (!times.empty()) {
      if (t < times.back()) t = times.back();
      if (states.back() == ZTTimeline::kRunning) runToLast += t - times.back();
    }
    if (times.size() % kBlock == 0) runAtBlock.push_back(runToLast);
    times.push_back(t);
    states.push_back(state);
  }

  ZTTimeline::State idleState() const {
    if (!task || mark == ZTTimeline::kNone) return ZTTimeline::kNone;
    return mark == ZTTimeline::kRunning ? ZTTimeline::kReady : static_cast<ZTTimeline::State>(mark);
  }

  // Index of the last change at or before t, or -1.
  long at(double t) const {
    return static_cast<long>(std::upper_bound(times.begin(), times.end(), t) - times.begin()) - 1;
  }

  ZTTimeline::State stateAt(double t) const {
    long i = at(t);
    return i < 0 ? ZTTimeline::kNone : static_cast<ZTTimeline::State>(states[i]);
  }

  // Running time from the first change up to t.
  double runUpTo(double t) const {
    long i = at(t);
    if (i < 0) return 0.0;
    std::size_t k = static_cast<std::size_t>(i) / kBlock * kBlock;
    double run = runAtBlock[k / kBlock];
    for (std::size_t j = k + 1; j <= static_cast<std::size_t>(i); ++j)
      if (states[j - 1] == ZTTimeline::kRunning) run += times[j] - times[j - 1];
    if (states[i] == ZTTimeline::kRunning) run += t - times[i];
    return run;
  }
};

// The timeline of one event base, shared by every ZTTimeline made on it and
// held by its core as the feed of its loads and live collections: a
// timeline made before a load (or a live collection) is built in the
// load's own pass, from the events as they are stored, without reading
// them back; one made later replays what is stored once, then follows.
class TimelineState : public CEventBase::EventFeed, public replay::StateHooks {
 public:
  explicit TimelineState(const ZTEventBase* eventBase) : eventBase_(eventBase) {
    const unsigned count = eventBase->size();
    for (unsigned i = 0; i < count; ++i) take((*eventBase)[i]);
  }

  // The ZTTimeline's own state, made when the event base has none.
  static std::shared_ptr<TimelineState> of(const ZTEventBase* eventBase) {
    CEventBase* core = eventBase->core();
    auto state = std::dynamic_pointer_cast<TimelineState>(core->eventFeed());
    if (!state) {
      state = std::make_shared<TimelineState>(eventBase);
      core->eventFeedSet(state);
    }
    return state;
  }

  void contextAdded(const CContext& context) override { take(ZTContext(&context)); }

  void eventStored(const CContext& context, const CEvent& event) override {
    Slot& slot = slots_[(reinterpret_cast<uintptr_t>(&context) >> 4) % kSlots];
    if (slot.context != &context) {
      auto found = replayOf_.find(&context);
      if (found == replayOf_.end()) return;
      slot.context = &context;
      slot.replay = found->second;
      slot.source = static_cast<unsigned>(found->second->sourceIndex(&context));
    }
    slot.replay->stored(slot.source, event);
  }

  // Every event before the latest stored one is in: the replay takes them.
  void batchStored() override { advance(false); }

  // Takes in every event stored: all of them when complete, else those
  // before the latest timestamp.
  double advance(bool complete) {
    const double latest = eventBase_->numEvents() > 0 ? eventBase_->endTime() : -HUGE_VAL;
    for (auto& processor : processors_) processor.second->advance(latest, complete);
    if (complete) {
      // Nothing more comes, the arrays need no room to grow.
      for (auto& track : tracks_) {
        track.second.times.shrink_to_fit();
        track.second.states.shrink_to_fit();
        track.second.runAtBlock.shrink_to_fit();
      }
    }
    return latest;
  }

  void runningChanged(const CContext* from, const CContext* to, double t) override {
    if (from) {
      Track& track = trackOf(from);
      track.running = false;
      track.add(t, track.idleState());
    }
    if (to) {
      Track& track = trackOf(to);
      track.running = true;
      track.add(t, ZTTimeline::kRunning);
    }
  }

  void marked(const CContext* task, double t, unsigned state) override {
    Track& track = trackOf(task);
    track.mark = state <= ZTTimeline::kDeleted ? state : static_cast<unsigned>(ZTTimeline::kNone);
    if (!track.running) track.add(t, track.idleState());
  }

  const Track* track(const ZTContext& context) const {
    auto it = tracks_.find(context.core());
    return it == tracks_.end() ? nullptr : &it->second;
  }

  std::size_t transitions() const {
    std::size_t n = 0;
    for (const auto& track : tracks_) n += track.second.times.size();
    return n;
  }

 private:
  // A context goes to its processor's replay, in the event base's order of
  // contexts however late it comes.
  void take(const ZTContext& context) {
    if (!context || replay::isComputed(context) || replayOf_.count(context.core())) return;
    auto& run = processors_[context.processorNumber()];
    if (!run)
      run = std::make_unique<replay::ProcessorReplay>(*eventBase_, context.processorNumber(), -HUGE_VAL,
                                                      HUGE_VAL, nullptr, this);
    Track& track = tracks_[context.core()];
    track.task = !context.isInterrupt() && !context.isIdle();
    run->addContext(context, replay::ProcessorReplay::orderOf(context));
    replayOf_[context.core()] = run.get();
  }

  // The replay of each context's processor, looked up through a small
  // cache: the events of a load come from few contexts at a time.
  struct Slot {
    const CContext* context = nullptr;
    replay::ProcessorReplay* replay = nullptr;
    unsigned source = 0;
  };
  static constexpr std::size_t kSlots = 256;

  // A context's track, through a cache like the replays'.
  Track& trackOf(const CContext* context) {
    TrackSlot& slot = trackSlots_[(reinterpret_cast<uintptr_t>(context) >> 4) % kSlots];
    if (slot.context != context) {
      slot.context = context;
      slot.track = &tracks_[context];
    }
    return *slot.track;
  }
  struct TrackSlot {
    const CContext* context = nullptr;
    Track* track = nullptr;
  };

  const ZTEventBase* eventBase_;
  std::map<int, std::unique_ptr<replay::ProcessorReplay>> processors_;
  std::unordered_map<const CContext*, replay::ProcessorReplay*> replayOf_;
  Slot slots_[kSlots];
  TrackSlot trackSlots_[kSlots];
  std::unordered_map<const CContext*, Track> tracks_;
};

}  // namespace

struct ZTTimeline::Impl {
  explicit Impl(const ZTEventBase* eventBase)
      : eventBase(eventBase), state(eventBase ? TimelineState::of(eventBase) : nullptr) {}

  const Track* track(const ZTContext& context) const { return state ? state->track(context) : nullptr; }

  const ZTEventBase* eventBase;
  std::shared_ptr<TimelineState> state;
  double knownUntil = -HUGE_VAL;
};

const char* ZTTimeline::stateName(State state) {
  static const char* const names[] = {"running",   "ready",   "pended", "delayed",
                                      "suspended", "deleted", "none"};
  return state <= kNone ? names[state] : "none";
}

ZTTimeline::ZTTimeline(const ZTEventBase* eventBase) : impl_(std::make_unique<Impl>(eventBase)) {}

ZTTimeline::~ZTTimeline() = default;

void ZTTimeline::update(bool complete) {
  if (!impl_->state) return;
  impl_->knownUntil = std::max(impl_->knownUntil, impl_->state->advance(complete));
}

double ZTTimeline::knownUntil() const { return impl_->knownUntil; }

std::size_t ZTTimeline::transitions() const { return impl_->state ? impl_->state->transitions() : 0; }

ZTTimeline::State ZTTimeline::stateAt(const ZTContext& context, double t) const {
  const Track* track = impl_->track(context);
  if (!track || t > impl_->knownUntil) return kNone;
  return track->stateAt(t);
}

double ZTTimeline::runningTime(const ZTContext& context, double from, double to) const {
  const Track* track = impl_->track(context);
  to = std::min(to, impl_->knownUntil);
  if (!track || !(to > from)) return 0.0;
  return track->runUpTo(to) - track->runUpTo(from);
}

std::vector<ZTTimeline::Stretch> ZTTimeline::stretches(const ZTContext& context, double from, double to,
                                                       unsigned pixels) const {
  std::vector<Stretch> out;
  const Track* track = impl_->track(context);
  const double end = std::min(to, impl_->knownUntil);
  if (!track || pixels == 0 || !(end > from) || std::isinf(to - from)) return out;
  const std::vector<double>& times = track->times;
  const std::size_t n = times.size();
  const double width = (to - from) / pixels;

  auto append = [&out](double a, double b, State state) {
    if (state == kNone || !(b > a)) return;
    if (!out.empty() && out.back().state == state && out.back().to == a)
      out.back().to = b;
    else
      out.push_back(Stretch{a, b, state});
  };

  double t = from;
  std::size_t i = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
  State state = i > 0 ? static_cast<State>(track->states[i - 1]) : kNone;
  while (t < end) {
    const double next = i < n ? std::min(times[i], end) : end;
    if (next - t >= width || next == end) {
      // A stretch a pixel long or more, or the last one: exact.
      append(t, next, state);
      t = next;
      while (i < n && times[i] <= t) state = static_cast<State>(track->states[i++]);
      continue;
    }
    // Shorter than a pixel: the rest of the pixel it starts in, mixed.
    double pixelEnd = from + (std::floor((t - from) / width) + 1) * width;
    if (!(pixelEnd > t)) pixelEnd = t + width;
    pixelEnd = std::min(pixelEnd, end);
    const std::size_t j =
        static_cast<std::size_t>(std::lower_bound(times.begin() + i, times.end(), pixelEnd) - times.begin());
    // The state that covers most of it; its running time is exact, the
    // others are told from at most kMixedScan changes.
    double covered[kNone + 1] = {};
    double a = t;
    State s = state;
    const std::size_t last = std::min(j, i + kMixedScan);
    for (std::size_t k = i; k < last; ++k) {
      covered[s] += times[k] - a;
      a = times[k];
      s = static_cast<State>(track->states[k]);
    }
    covered[s] += (last == j ? pixelEnd : a) - a;
    covered[kRunning] = track->runUpTo(pixelEnd) - track->runUpTo(t);
    // No state (an interrupt not entered, a task not made yet) competes
    // too: such a pixel stays empty.
    State shown = kNone;
    for (int k = kRunning; k <= kNone; ++k)
      if (covered[k] > covered[shown] ||
          (shown == kNone && k < kNone && covered[k] > 0 && covered[k] == covered[shown]))
        shown = static_cast<State>(k);
    append(t, pixelEnd, shown);
    if (j > i) state = static_cast<State>(track->states[j - 1]);
    i = j;
    t = pixelEnd;
  }
  return out;
}

std::vector<float> ZTTimeline::runShares(const ZTContext& context, double from, double to,
                                         unsigned pixels) const {
  std::vector<float> out;
  const Track* track = impl_->track(context);
  if (!track || pixels == 0 || !(to > from) || std::isinf(to - from)) return out;
  out.reserve(pixels);
  const double width = (to - from) / pixels;
  const double known = impl_->knownUntil;
  double before = track->runUpTo(std::min(from, known));
  for (unsigned p = 1; p <= pixels; ++p) {
    const double edge = p == pixels ? to : from + p * width;
    const double upTo = track->runUpTo(std::min(edge, known));
    out.push_back(static_cast<float>(std::clamp((upTo - before) / width, 0.0, 1.0)));
    before = upTo;
  }
  return out;
}
