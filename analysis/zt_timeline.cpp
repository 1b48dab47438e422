// ZTTimeline: per context, the instants at which its state changes, kept in
// the event base's page store like its events: pages of kPerPage changes
// (their times, then their states, then the running time up to the first),
// written whole as they fill, and in memory only the changes not on a page
// yet and, per page, the time of its first change and the page's number. The
// running time up to any instant costs one binary search among the pages,
// one within a page and at most kPerPage additions.
#include "dazazi/zt_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "analysis/run_replay.h"
#include "dazazi/disk_heap.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_event_base.h"

namespace {

// A pixel of mixed states is told by at most this many changes in it.
constexpr std::size_t kMixedScan = 64;
// Changes on a page: 8 bytes of time and 1 of state each.
constexpr std::size_t kPerPage = 56;
static_assert(kPerPage * 9 <= Pagefile::kPageSize, "a page of changes fits a page");
constexpr std::size_t kStatesAt = kPerPage * sizeof(double);
// After the states: the running time up to the page's first change.
constexpr std::size_t kRunAt = kStatesAt + kPerPage;
static_assert(kRunAt + sizeof(double) <= Pagefile::kPageSize, "the running time fits the page");

// The changes of one context. Change i is on chunk i / kPerPage: a page of
// the store for every chunk but the last one, which is in memory until it
// is full.
class Track {
 public:
  explicit Track(DiskHeap* heap = nullptr) : heap_(heap) {}

  unsigned mark = ZTTimeline::kNone;
  bool running = false;
  bool task = false;

 private:
  uint8_t lastState_ = ZTTimeline::kNone;  // a ZTTimeline::State (here, it packs with the above)

 public:
  std::size_t size() const { return size_; }

  void add(double t, ZTTimeline::State state) {
    if (size_ > 0 && lastState_ == static_cast<uint8_t>(state)) return;
    if (!tail_) reopen();
    Tail& tail = *tail_;
    if (size_ > 0) {
      if (t < tail.lastTime) t = tail.lastTime;
      if (lastState_ == static_cast<uint8_t>(ZTTimeline::kRunning)) tail.runToLast += t - tail.lastTime;
    }
    if (tail.count == 0) {  // a chunk starts: the tail holds size_ % kPerPage changes
      index_.push_back(ChunkIndex{t, 0});
      tail.runBefore = tail.runToLast;
    }
    tail.times[tail.count] = t;
    tail.states[tail.count] = static_cast<uint8_t>(state);
    ++tail.count;
    tail.lastTime = t;
    lastState_ = static_cast<uint8_t>(state);
    ++size_;
    if (tail.count == kPerPage) writeTail();
    if (state == ZTTimeline::kDeleted) park();  // a deleted task rarely changes again
  }

  // Nothing more comes: the index needs no room to grow, and the changes
  // not on a page yet go to one.
  void settle() { park(); }

  // One chunk's changes, read where they are: a page pointer is valid until
  // the next access to the store.
  struct Chunk {
    const unsigned char* page;  // null: the changes in memory
    const double* tailTimes;
    const uint8_t* tailStates;
    std::size_t first;  // the number of its first change
    std::size_t count;
    double runBefore;  // the running time up to its first change

    double time(std::size_t k) const {
      if (!page) return tailTimes[k];
      double t;
      std::memcpy(&t, page + k * sizeof(double), sizeof t);
      return t;
    }
    ZTTimeline::State state(std::size_t k) const {
      return static_cast<ZTTimeline::State>(page ? page[kStatesAt + k] : tailStates[k]);
    }
  };

  Chunk chunk(std::size_t c) const {
    const std::size_t first = c * kPerPage;
    if (c < onPages()) {
      const DiskHeap& heap = *heap_;
      const unsigned char* page = heap[index_[c].page];
      double run;
      std::memcpy(&run, page + kRunAt, sizeof run);
      return Chunk{page, nullptr, nullptr, first, std::min(kPerPage, size_ - first), run};
    }
    if (!tail_) return Chunk{nullptr, nullptr, nullptr, first, 0, 0.0};
    return Chunk{nullptr, tail_->times, tail_->states, first, tail_->count, tail_->runBefore};
  }

  double time(std::size_t i) const { return chunk(i / kPerPage).time(i % kPerPage); }
  ZTTimeline::State state(std::size_t i) const { return chunk(i / kPerPage).state(i % kPerPage); }

  // The number of changes at or before t (before t, when strictly).
  std::size_t countUpTo(double t, bool strictly = false) const {
    auto before = [t, strictly](double v) { return strictly ? v < t : v <= t; };
    std::size_t lo = 0, count = index_.size();  // chunks whose first change is before
    while (count > 0) {
      const std::size_t half = count / 2;
      if (before(index_[lo + half].firstTime)) {
        lo += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    if (lo == 0) return 0;
    const Chunk c = chunk(lo - 1);
    std::size_t k = 1, n = c.count - 1;  // its first change is before
    while (n > 0) {
      const std::size_t half = n / 2;
      if (before(c.time(k + half))) {
        k += half + 1;
        n -= half + 1;
      } else {
        n = half;
      }
    }
    return c.first + k;
  }

  ZTTimeline::State idleState() const {
    if (!task || mark == ZTTimeline::kNone) return ZTTimeline::kNone;
    return mark == ZTTimeline::kRunning ? ZTTimeline::kReady : static_cast<ZTTimeline::State>(mark);
  }

  ZTTimeline::State stateAt(double t) const {
    const std::size_t n = countUpTo(t);
    return n == 0 ? ZTTimeline::kNone : state(n - 1);
  }

  // Running time from the first change up to t: the sum kept for the chunk
  // of the last change at or before t, then the chunk's changes up to it,
  // added in the order the sum was made.
  double runUpTo(double t) const {
    const std::size_t n = countUpTo(t);
    if (n == 0) return 0.0;
    const std::size_t i = n - 1;
    const Chunk c = chunk(i / kPerPage);
    const std::size_t last = i % kPerPage;
    double run = c.runBefore;
    for (std::size_t k = 1; k <= last; ++k)
      if (c.state(k - 1) == ZTTimeline::kRunning) run += c.time(k) - c.time(k - 1);
    if (c.state(last) == ZTTimeline::kRunning) run += t - c.time(last);
    return run;
  }

 private:
  void writeTail() {
    unsigned char page[Pagefile::kPageSize] = {};
    const std::size_t n = tail_->count;
    std::memcpy(page, tail_->times, n * sizeof(double));
    std::memcpy(page + kStatesAt, tail_->states, n);
    std::memcpy(page + kRunAt, &tail_->runBefore, sizeof(double));
    index_[onPages()].page = heap_->append(page, static_cast<uint32_t>(kRunAt + sizeof(double)));
    tail_->count = 0;
  }

  // The chunks on pages: all but one still filling.
  std::size_t onPages() const { return tail_ && tail_->count > 0 ? index_.size() - 1 : index_.size(); }

  // The last chunk, not full, goes to a page of its own, and what the
  // track keeps in memory is its page index alone (sized to it).
  void park() {
    if (tail_ && tail_->count > 0) writeTail();
    tail_.reset();
    index_.shrink_to_fit();
  }
  // A change after that: the tail again, with the time and the running
  // time of the last change as the last page gives them (summed as add
  // summed them), and the last chunk read back when it is not full (its
  // page is left).
  void reopen() {
    auto tail = std::make_unique<Tail>();
    if (size_ > 0) {
      const Chunk c = chunk(index_.size() - 1);
      double run = c.runBefore;
      for (std::size_t k = 1; k < c.count; ++k)
        if (c.state(k - 1) == ZTTimeline::kRunning) run += c.time(k) - c.time(k - 1);
      tail->lastTime = c.time(c.count - 1);
      tail->runToLast = run;
      if (c.count < kPerPage) {
        for (std::size_t k = 0; k < c.count; ++k) {
          tail->times[k] = c.time(k);
          tail->states[k] = static_cast<uint8_t>(c.state(k));
        }
        tail->count = static_cast<uint8_t>(c.count);
        tail->runBefore = c.runBefore;
      }
    }
    tail_ = std::move(tail);
  }

  DiskHeap* heap_;
  // Per chunk: the time of its first change and its page (chunks below
  // onPages()), 12 bytes: a log of 10^8 events has a million of them.
  struct __attribute__((packed, aligned(4))) ChunkIndex {
    double firstTime;
    uint32_t page;
  };
  static_assert(sizeof(ChunkIndex) == 12, "a chunk's index entry is packed");
  std::vector<ChunkIndex> index_;
  // The last chunk's changes, until it is full: made when a change comes,
  // kept while the track changes, gone when it is parked.
  struct Tail {
    double times[kPerPage];
    uint8_t states[kPerPage];
    uint8_t count = 0;
    double runBefore = 0.0;  // the running time up to its first change
    double lastTime = 0.0;   // of the track's last change
    double runToLast = 0.0;  // the running time up to it
  };
  static_assert(kPerPage < 256, "a tail's count fits its byte");
  std::unique_ptr<Tail> tail_;
  std::size_t size_ = 0;
};
static_assert(sizeof(Track) <= 56, "a track that is parked is its page index and a few numbers");

// The timeline of one event base, shared by every ZTTimeline made on it and
// held by its core as the feed of its loads and live collections: a
// timeline made before a load (or a live collection) is built in the
// load's own pass, from the events as they are stored, without reading
// them back; one made later replays what is stored once, then follows.
class TimelineState : public CEventBase::EventFeed, public replay::StateHooks {
 public:
  explicit TimelineState(const ZTEventBase* eventBase)
      : eventBase_(eventBase), heap_(&eventBase->core()->heap()) {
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
    if (slot.context == &context) {
      slot.replay->stored(slot.source, event);
      return;
    }
    storedMissed(slot, context, event);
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
      for (auto& track : tracks_) track.second.settle();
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
    for (const auto& track : tracks_) n += track.second.size();
    return n;
  }

 private:
  // A context goes to its processor's replay, in the event base's order of
  // contexts however late it comes.
  void take(const ZTContext& context) {
    int source = -1;
    if (!context || replay::isComputed(context) || replayOf(context.core(), &source)) return;
    auto& run = processors_[context.processorNumber()];
    if (!run)
      run = std::make_unique<replay::ProcessorReplay>(*eventBase_, context.processorNumber(), -HUGE_VAL,
                                                      HUGE_VAL, nullptr, this);
    Track& track = trackFor(context.core());
    track.task = !context.isInterrupt() && !context.isIdle();
    run->addContext(context, replay::ProcessorReplay::orderOf(context));
  }

  // The replay that has the context, and its number there (*source): its
  // processor's, looked up in the others too (no map of its own per
  // context: a log may make hundreds of thousands).
  replay::ProcessorReplay* replayOf(const CContext* context, int* source) const {
    auto own = processors_.find(context->processorNumber());
    if (own != processors_.end() && (*source = own->second->sourceIndex(context)) >= 0)
      return own->second.get();
    for (const auto& processor : processors_)
      if (processor.first != context->processorNumber() &&
          (*source = processor.second->sourceIndex(context)) >= 0)
        return processor.second.get();
    return nullptr;
  }

  // The replay of each context's processor, looked up through a small
  // cache: the events of a load come from few contexts at a time.
  struct Slot {
    const CContext* context = nullptr;
    replay::ProcessorReplay* replay = nullptr;
    unsigned source = 0;
  };
  // eventStored for a context not in its slot: the look-up, apart.
  [[gnu::noinline]] void storedMissed(Slot& slot, const CContext& context, const CEvent& event) {
    int source = -1;
    replay::ProcessorReplay* run = replayOf(&context, &source);
    if (!run) return;
    slot.context = &context;
    slot.replay = run;
    slot.source = static_cast<unsigned>(source);
    run->stored(slot.source, event);
  }
  static constexpr std::size_t kSlots = 256;

  // A context's track, through a cache like the replays'.
  Track& trackOf(const CContext* context) {
    TrackSlot& slot = trackSlots_[(reinterpret_cast<uintptr_t>(context) >> 4) % kSlots];
    if (slot.context != context) {
      slot.context = context;
      slot.track = &trackFor(context);
    }
    return *slot.track;
  }
  Track& trackFor(const CContext* context) {
    auto it = tracks_.find(context);
    if (it == tracks_.end()) it = tracks_.emplace(context, Track(heap_)).first;
    return it->second;
  }
  struct TrackSlot {
    const CContext* context = nullptr;
    Track* track = nullptr;
  };

  const ZTEventBase* eventBase_;
  DiskHeap* heap_;  // the event base's store, where the tracks' pages go
  std::map<int, std::unique_ptr<replay::ProcessorReplay>> processors_;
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
  const std::size_t n = track->size();
  const double width = (to - from) / pixels;

  auto append = [&out](double a, double b, State state) {
    if (state == kNone || !(b > a)) return;
    if (!out.empty() && out.back().state == state && out.back().to == a)
      out.back().to = b;
    else
      out.push_back(Stretch{a, b, state});
  };

  double t = from;
  std::size_t i = track->countUpTo(t);
  State state = i > 0 ? track->state(i - 1) : kNone;
  while (t < end) {
    const double next = i < n ? std::min(track->time(i), end) : end;
    if (next - t >= width || next == end) {
      // A stretch a pixel long or more, or the last one: exact.
      append(t, next, state);
      t = next;
      while (i < n && track->time(i) <= t) state = track->state(i++);
      continue;
    }
    // Shorter than a pixel: the rest of the pixel it starts in, mixed.
    double pixelEnd = from + (std::floor((t - from) / width) + 1) * width;
    if (!(pixelEnd > t)) pixelEnd = t + width;
    pixelEnd = std::min(pixelEnd, end);
    const std::size_t j = std::max(i, track->countUpTo(pixelEnd, true));
    // The state that covers most of it; its running time is exact, the
    // others are told from at most kMixedScan changes.
    double covered[kNone + 1] = {};
    double a = t;
    State s = state;
    const std::size_t last = std::min(j, i + kMixedScan);
    for (std::size_t k = i; k < last; ++k) {
      const double at = track->time(k);
      covered[s] += at - a;
      a = at;
      s = track->state(k);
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
    if (j > i) state = track->state(j - 1);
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
