// The timing analyses (model: dazazi/zt_analyses.h, rules: docs/analyses.md).
//
// One walk per processor over the run replay. At each event the replay says
// which context ran since the previous event (a gap): a task's gap is its
// run time, an interrupt's gap is interrupted time of the task that ran when
// the outermost interrupt entered. The walk then applies the event to the
// per-task state machines:
//   1. instances open at a readying event of a task with none open (or at
//      its first run stretch when nothing readied it) and close at its
//      first taskPend, taskDelay, taskSuspend or taskDelete;
//   2. interrupt occurrences live on a stack of their own, matched by level;
//   3. a taskReady stored in an interrupt waits for the task's next run
//      stretch (wake-up latency);
//   4. a task's semTake of a mutex is a take unless the task's next pend,
//      delay, switch away or delete is a taskPend on that mutex, in which
//      case it takes the mutex when that wait ends by a taskReady;
//   5. each (waiter, mutex) pair has at most one open inversion, looked at
//      again whenever the holder, the waiters or a priority changes;
//   6. a taskMigrate (a task left for another processor, in logs of one
//      processor of several) ends the task's open instance, wait and
//      pending wake-ups as partial: they go on in another log.
// Run stretches are maximal stretches of positive length, as the replay
// reports them; a context keeps its stretch across zero-length gaps.
#include "dazazi/zt_analyses.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "analysis/kernel_records.h"
#include "analysis/run_replay.h"
#include "dazazi/context.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_event_base.h"

using namespace records;

ZTAnalysisSink::~ZTAnalysisSink() = default;

// --- distributions ------------------------------------------------------------

void ZTDistribution::add(double value) {
  ++count_;
  sum_ += value;
  min_ = std::min(min_, value);
  max_ = std::max(max_, value);
  pending_.push_back(value);
  if (pending_.size() >= 1024 && pending_.size() >= values_.size()) merge();
}

namespace {

constexpr std::size_t kRadixFrom = 1024;  // values from which the passes pay

// The radix passes over the keys, a byte at a time from the lowest.
void radixPasses(std::vector<uint64_t>& keys, std::vector<uint64_t>& spare) {
  const std::size_t n = keys.size();
  std::vector<std::size_t> counts(8 * 256, 0);
  for (uint64_t k : keys)
    for (unsigned d = 0; d < 8; ++d) ++counts[d * 256 + ((k >> (8 * d)) & 0xFF)];
  for (unsigned d = 0; d < 8; ++d) {
    std::size_t* count = &counts[d * 256];
    if (count[(keys[0] >> (8 * d)) & 0xFF] == n) continue;
    std::size_t at = 0;
    for (unsigned b = 0; b < 256; ++b) {
      const std::size_t c = count[b];
      count[b] = at;
      at += c;
    }
    for (uint64_t k : keys) spare[count[(k >> (8 * d)) & 0xFF]++] = k;
    keys.swap(spare);
  }
}

// Sorts values ascending (as operator< orders them; NaN has no place in a
// duration) by their bits, a byte at a time from the lowest: a double's
// bits with the sign bit flipped, or all bits flipped when negative, order
// like the double. A byte that all values share takes no pass.
void radixSort(std::vector<double>& values) {
  const std::size_t n = values.size();
  if (n < 64) {
    std::sort(values.begin(), values.end());
    return;
  }
  std::vector<uint64_t> keys(n), spare;
  for (std::size_t i = 0; i < n; ++i) {
    uint64_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    keys[i] = bits ^ (bits >> 63 ? ~uint64_t(0) : uint64_t(1) << 63);
  }
  if (n < kRadixFrom) {
    // A short batch sorts its keys in place: the same order, without the
    // passes' counts (16 KiB) for a task's hundred durations.
    std::sort(keys.begin(), keys.end());
  } else {
    spare.resize(n);
    radixPasses(keys, spare);
  }
  for (std::size_t i = 0; i < n; ++i) {
    uint64_t bits = keys[i] ^ (keys[i] >> 63 ? uint64_t(1) << 63 : ~uint64_t(0));
    std::memcpy(&values[i], &bits, sizeof bits);
  }
}

}  // namespace

void ZTDistribution::merge() const {
  if (pending_.empty()) return;
  radixSort(pending_);
  if (values_.empty()) {  // the first batch: its distinct values and counts
    values_.reserve(pending_.size());
    for (double v : pending_) {
      if (!values_.empty() && values_.back().first == v)
        ++values_.back().second;
      else
        values_.emplace_back(v, 1);
    }
    pending_.clear();
    return;
  }
  std::vector<std::pair<double, uint64_t>> merged;
  merged.reserve(values_.size() + pending_.size());
  std::size_t i = 0, j = 0;
  auto put = [&merged](double v, uint64_t n) {
    if (!merged.empty() && merged.back().first == v)
      merged.back().second += n;
    else
      merged.emplace_back(v, n);
  };
  while (i < values_.size() || j < pending_.size()) {
    if (j == pending_.size() || (i < values_.size() && values_[i].first <= pending_[j])) {
      put(values_[i].first, values_[i].second);
      ++i;
    } else {
      put(pending_[j++], 1);
    }
  }
  values_.swap(merged);
  pending_.clear();
}

double ZTDistribution::min() const { return count_ ? min_ : NAN; }
double ZTDistribution::max() const { return count_ ? max_ : NAN; }
double ZTDistribution::mean() const { return count_ ? sum_ / static_cast<double>(count_) : NAN; }

double ZTDistribution::percentile(double p) const {
  if (!count_) return NAN;
  merge();
  // Nearest rank: the value at rank ceil(p * n / 100), at least the first.
  uint64_t rank = static_cast<uint64_t>(std::ceil(p * static_cast<double>(count_) / 100.0));
  rank = std::clamp<uint64_t>(rank, 1, count_);
  uint64_t seen = 0;
  for (const auto& v : values_) {
    seen += v.second;
    if (seen >= rank) return v.first;
  }
  return max();
}

std::vector<uint64_t> ZTDistribution::logHistogram(unsigned bins, std::vector<double>* edges) const {
  std::vector<uint64_t> counts(bins ? bins : 1, 0);
  std::vector<double> e(counts.size() + 1, 0.0);
  merge();
  if (!values_.empty()) {
    double lo = std::max(min(), 1e-9), hi = std::max(max(), lo * 1.000001);
    double step = std::log(hi / lo) / static_cast<double>(counts.size());
    for (std::size_t i = 0; i <= counts.size(); ++i) e[i] = lo * std::exp(step * static_cast<double>(i));
    e.back() = max();
    for (const auto& v : values_) {
      double x = std::max(v.first, lo);
      std::size_t i = step > 0 ? static_cast<std::size_t>(std::log(x / lo) / step) : 0;
      counts[std::min(i, counts.size() - 1)] += v.second;
    }
  }
  if (edges) *edges = e;
  return counts;
}

// --- the walk -----------------------------------------------------------------

namespace {

const char* objectKind(int kind) {
  switch (kind) {
    case 0:
      return "binary";
    case 1:
      return "counting";
    case 2:
      return "mutex";
    case 3:
      return "msgQ";
    default:
      return "unknown";
  }
}
constexpr int kKindQueue = 3;
constexpr int kKindMutex = 2;

// Read from the core context itself: these run at every event.
bool isInterruptContext(const CContext* c) { return c->priority() < 0; }

bool isTask(const CContext* c) { return c && !isInterruptContext(c) && c->taskId() != CContext::kIdleTaskId; }

struct PendingTake {
  uint32_t mutex;
  double time;
};

struct Task {
  int priority = 0;
  bool open = false;
  ZTInstance instance{};
  std::vector<PendingTake> takes;  // semTakes whose outcome is not known yet
  bool waiting = false;            // a taskPend wait is open
  ZTWait wait{};
  bool mutexWait = false;  // waiting on a mutex (for holders and inversions)
  uint32_t waitMutex = 0;
  bool takeOnReady = false;       // the wait began with a blocked semTake of waitMutex
  std::vector<ZTWakeup> wakeups;  // readied by interrupts, not run yet
  std::vector<uint32_t> held;     // the mutexes it holds
  int stretchPriority = 0;        // at the start of its current run stretch
};

struct Mutex {
  const CContext* holder = nullptr;
  ZTHold hold{};
  std::vector<const CContext*> waiters;
};

struct Inversion {
  ZTInversion row;
  std::set<const CContext*> medium;
  bool mediumNow = false;  // the task running now counts as medium
};

struct Occurrence {
  ZTIrqOccurrence row;
  double nested;
};

// A map keyed by context whose values are found again through an array
// indexed by the context's unique id (the event base numbers its contexts
// densely): the walk asks for a task's state or summary at nearly every
// event. The map keeps the values (its nodes stay where they are) and
// their order; a context outside the ids of the array goes to the map
// alone.
template <class V>
class ByContext {
 public:
  void clear() {
    map_.clear();
    std::fill(at_.begin(), at_.end(), nullptr);
  }
  // Ids from first on, count of them, get a place in the array.
  void span(int first, std::size_t count) {
    clear();
    first_ = first;
    at_.assign(count, nullptr);
  }
  V* find(const CContext* c) {
    V** slot = slotOf(c);
    if (slot && *slot) return *slot;
    auto it = map_.find(c);
    if (it == map_.end()) return nullptr;
    if (slot) *slot = &it->second;
    return &it->second;
  }
  // The value, made (value-initialised) when new; made set then.
  V& get(const CContext* c, bool* made = nullptr) {
    if (made) *made = false;
    if (V* v = find(c)) return *v;
    auto it = map_.emplace(c, V()).first;
    if (made) *made = true;
    if (V** slot = slotOf(c)) *slot = &it->second;
    return it->second;
  }
  V& operator[](const CContext* c) { return get(c); }
  std::unordered_map<const CContext*, V>& map() { return map_; }

 private:
  V** slotOf(const CContext* c) {
    if (!c) return nullptr;
    const std::size_t k = static_cast<std::size_t>(static_cast<int64_t>(c->uniqueId()) - first_);
    return k < at_.size() ? &at_[k] : nullptr;
  }
  int64_t first_ = 0;
  std::vector<V*> at_;
  std::unordered_map<const CContext*, V> map_;
};

}  // namespace

struct ZTAnalyses::Impl : replay::EventHooks {
  const ZTEventBase& eb;
  Options options;
  Records kernel{ZTKernelNumbers()};  // the event base's, at the walk's start
  std::unordered_set<const CContext*> chosen;
  bool everyone = true;  // no choice, or every context walked is chosen
  ZTAnalysisSink* sink = nullptr;
  // The parts made: each part's state machines only run when it is asked
  // for, and no part reads another's state.
  const bool instances, interrupts, waits, mutexesToo, values;

  // Summaries.
  ByContext<TaskSummary> taskSums;
  ByContext<LevelSummary> levelSums;
  ByContext<WakeupSummary> wakeSums;
  std::map<uint32_t, ObjectSummary> objectSums;
  std::map<uint32_t, std::set<const CContext*>> objectTasks;
  std::map<std::pair<const CContext*, uint32_t>, InversionSummary> invSums;
  std::vector<TaskSummary> tasksOut;
  std::vector<LevelSummary> levelsOut;
  std::vector<WakeupSummary> wakeOut;
  std::vector<ObjectSummary> objectsOut;
  std::vector<InversionSummary> invOut;
  double spanSeconds = 0.0;

  // State of the walk.
  ByContext<Task> tasks;
  std::unordered_map<uint32_t, int> kinds;
  std::unordered_map<uint32_t, Mutex> mutexes;
  std::map<std::pair<const CContext*, uint32_t>, Inversion> open;  // by (H, M)
  // The contexts made for each task id, in the order made, each with
  // whether its task was deleted.
  struct Made {
    const CContext* context;
    bool deleted;
  };
  std::unordered_map<uint32_t, std::vector<Made>> byTid;
  std::vector<Occurrence> stack;
  replay::ProcessorReplay* replay = nullptr;
  const CContext* current = nullptr;  // the context of the current run stretch
  enum { kNothing, kTask, kInterrupt } currentKind = kNothing;
  Task* currentTask = nullptr;  // its state and summary (nodes of the maps: stable)
  TaskSummary* currentSum = nullptr;
  const CContext* owner = nullptr;  // the task running when the outermost interrupt entered
  double previous = NAN;
  double logEnd = 0.0;

  Impl(const ZTEventBase& e, const Options& o)
      : eb(e),
        options(o),
        instances(o.parts & kInstances),
        interrupts(o.parts & kInterrupts),
        waits(o.parts & kWaits),
        mutexesToo(o.parts & kMutexes),
        values(o.parts & kValues) {
    for (const ZTContext& c : o.contexts)
      if (!!c) chosen.insert(c.core());
  }

  bool wanted(const CContext* a, const CContext* b, double t) const {
    if (!(t >= options.from && t <= options.to)) return false;
    return everyone || chosen.count(a) || (b && chosen.count(b));
  }

  // The records of an event mostly ask for one task several times: the
  // last one found is kept (map nodes do not move).
  const CContext* lastTaskOf = nullptr;
  Task* lastTask = nullptr;

  Task& task(const CContext* c) {
    if (c == lastTaskOf && lastTask) return *lastTask;
    bool made = false;
    Task* t = &tasks.get(c, &made);
    if (made) t->priority = ZTContext(c).priority();
    lastTaskOf = c;
    lastTask = t;
    return *t;
  }

  // The latest look-ups of task ids (the map's values stay where they are
  // while it is not cleared).
  struct TidSlot {
    uint32_t tid = 0;
    const std::vector<Made>* made = nullptr;
  };
  static constexpr unsigned kTidSlots = 64;
  mutable TidSlot tidSlots[kTidSlots];

  void byTidClear() {
    byTid.clear();
    for (TidSlot& slot : tidSlots) slot = TidSlot();
  }

  const CContext* fromTid(uint32_t tid) const {
    TidSlot& slot = tidSlots[tid % kTidSlots];
    if (!slot.made || slot.tid != tid) {
      auto it = byTid.find(tid);
      if (it == byTid.end()) return nullptr;
      slot.tid = tid;
      slot.made = &it->second;
    }
    const std::vector<Made>& made = *slot.made;
    if (made.empty()) return nullptr;
    for (const Made& m : made)
      if (!m.deleted) return m.context;
    return made.back().context;
  }

  // The task a record about the running task means.
  const CContext* runningTaskOf(const CContext* storing) const {
    return isTask(storing) ? storing : replay->runningTask();
  }

  // --- rows ---

  void emitInstance(const CContext* c, ZTInstance& r) {
    if (!std::isnan(r.release) && !std::isnan(r.end)) {
      r.response = r.end - r.release;
      r.waiting = r.response - r.execution - r.interrupted;
    } else {
      r.response = NAN;
      r.waiting = NAN;
    }
    r.startDelay = std::isnan(r.release) || std::isnan(r.start) ? NAN : r.start - r.release;
    r.partial = std::isnan(r.release) || std::isnan(r.end);
    double begins = std::isnan(r.release) ? r.start : r.release;
    if (!wanted(c, nullptr, begins)) return;
    TaskSummary& s = taskSums[c];
    s.task = ZTContext(c);
    if (r.partial) {
      ++s.partial;
    } else {
      s.response.add(r.response);
      s.execution.add(r.execution);
      if (!std::isnan(r.startDelay)) s.startDelay.add(r.startDelay);
      if (s.response.count() == 1 || r.response > s.response.max() ||
          (r.response == s.response.max() && std::isnan(s.worstRelease)))
        s.worstRelease = r.release;
      if (options.worst) keepWorst(s, r);
    }
    if (sink) sink->instance(r);
  }

  void keepWorst(TaskSummary& s, const ZTInstance& r) {
    auto larger = [](const ZTInstance& a, const ZTInstance& b) { return a.response > b.response; };
    if (s.worst.size() < options.worst) {
      s.worst.insert(std::upper_bound(s.worst.begin(), s.worst.end(), r, larger), r);
    } else if (r.response > s.worst.back().response) {
      s.worst.pop_back();
      s.worst.insert(std::upper_bound(s.worst.begin(), s.worst.end(), r, larger), r);
    }
  }

  void openInstance(const CContext* c, Task& t, double release, double start) {
    if (!instances) return;
    t.open = true;
    t.instance = ZTInstance{ZTContext(c), release, start, NAN, NAN, 0.0, 0.0, NAN, NAN, 0, "", 0, false};
  }

  void closeInstance(const CContext* c, double at, const char* reason, uint32_t object) {
    Task& t = task(c);
    if (!t.open) return;
    t.open = false;
    t.instance.end = at;
    t.instance.endReason = reason;
    t.instance.endObject = object;
    emitInstance(c, t.instance);
  }

  void emitWait(const CContext* c, ZTWait& w) {
    w.kind = kindOf(w.object);
    w.duration = w.end - w.pend;
    w.partial = std::isnan(w.end);
    if (!wanted(c, nullptr, w.pend)) return;
    ObjectSummary& s = objectSums[w.object];
    s.object = w.object;
    objectTasks[w.object].insert(c);
    if (w.partial) {
      ++s.partial;
    } else {
      if (s.duration.count() == 0 || w.duration > s.duration.max()) s.longestPend = w.pend;
      s.duration.add(w.duration);
    }
    if (sink) sink->wait(w);
  }

  const char* kindOf(uint32_t object) const {
    auto it = kinds.find(object);
    return objectKind(it == kinds.end() ? -1 : it->second);
  }

  void endWait(const CContext* c, double at, const char* reason) {
    Task& t = task(c);
    if (!t.waiting) return;
    t.waiting = false;
    t.wait.end = at;
    t.wait.endReason = reason;
    emitWait(c, t.wait);
  }

  void emitOccurrence(ZTIrqOccurrence& r) {
    r.partial = std::isnan(r.exit);
    const CContext* c = r.level.core();
    if (!wanted(c, nullptr, r.enter)) return;
    LevelSummary& s = levelSums[c];
    s.level = r.level;
    s.maxDepth = std::max(s.maxDepth, r.depth);
    if (r.partial) {
      ++s.partial;
    } else {
      s.duration.add(r.duration);
      s.self.add(r.self);
    }
    if (sink) sink->irq(r);
  }

  void emitWakeup(ZTWakeup& w) {
    w.partial = std::isnan(w.run);
    w.latency = w.run - w.enter;
    const CContext* level = w.level.core();
    const CContext* readied = w.task.core();
    if (!wanted(level, readied, w.ready)) return;
    LevelSummary& s = levelSums[level];
    s.level = w.level;
    WakeupSummary& ws = wakeSums[readied];
    ws.task = w.task;
    if (w.partial) {
      ++s.wakeupPartial;
      ++ws.partial;
    } else {
      s.wakeup.add(w.latency);
      ws.latency.add(w.latency);
    }
    if (sink) sink->wakeup(w);
  }

  void emitHold(ZTHold& h) {
    h.duration = h.release - h.take;
    h.partial = std::isnan(h.release);
    if (!wanted(h.task.core(), nullptr, h.take)) return;
    if (sink) sink->hold(h);
  }

  void emitInversion(Inversion& inv) {
    ZTInversion& r = inv.row;
    r.duration = r.end - r.start;
    r.partial = std::isnan(r.end);
    r.mediumTasks.clear();
    for (const CContext* m : inv.medium) r.mediumTasks.push_back(ZTContext(m));
    std::sort(r.mediumTasks.begin(), r.mediumTasks.end(),
              [](const ZTContext& a, const ZTContext& b) { return a.uniqueId() < b.uniqueId(); });
    if (!wanted(r.high.core(), r.low.core(), r.start)) return;
    InversionSummary& s = invSums[{r.high.core(), r.mutex}];
    s.high = r.high;
    s.mutex = r.mutex;
    if (r.partial) {
      ++s.partial;
    } else {
      ++s.inversions;
      s.total += r.duration;
      s.max = std::max(s.max, r.duration);
      s.mediumTotal += r.medium;
      s.mediumMax = std::max(s.mediumMax, r.medium);
    }
    if (sink) sink->inversion(r);
  }

  // --- mutexes and inversions ---

  bool isMutex(uint32_t object) const {
    auto it = kinds.find(object);
    return it != kinds.end() && it->second == kKindMutex;
  }

  void endHold(uint32_t m, double at, const char* reason) {
    Mutex& mx = mutexes[m];
    if (!mx.holder) return;
    std::vector<uint32_t>& held = task(mx.holder).held;
    held.erase(std::remove(held.begin(), held.end(), m), held.end());
    mx.hold.release = at;
    mx.hold.endReason = reason;
    mx.holder = nullptr;
    emitHold(mx.hold);
  }

  void take(const CContext* c, uint32_t m, double at) {
    Mutex& mx = mutexes[m];
    if (mx.holder) endHold(m, at, "semTake");
    mx.holder = c;
    task(c).held.push_back(m);
    mx.hold = ZTHold{ZTContext(c), m, at, NAN, NAN, "", false};
  }

  // The outcome of a task's pending semTakes: the event that decides them
  // is a taskPend on `pendObject` (pend true) or a delay, switch or delete.
  void decideTakes(const CContext* c, bool pend, uint32_t pendObject) {
    Task& t = task(c);
    std::vector<PendingTake> takes;
    takes.swap(t.takes);
    for (const PendingTake& p : takes) {
      if (pend && p.mutex == pendObject)
        t.takeOnReady = true;
      else
        take(c, p.mutex, p.time);
    }
  }

  // The task's pending semTakes of m were takes (it gives m, or m goes).
  void takeDecided(const CContext* c, uint32_t m) {
    Task& t = task(c);
    for (auto it = t.takes.begin(); it != t.takes.end();) {
      if (it->mutex == m) {
        take(c, m, it->time);
        it = t.takes.erase(it);
      } else {
        ++it;
      }
    }
  }

  void endMutexWait(const CContext* c, double at, bool handedOver) {
    Task& t = task(c);
    if (!t.mutexWait) return;
    uint32_t m = t.waitMutex;
    t.mutexWait = false;
    Mutex& mx = mutexes[m];
    mx.waiters.erase(std::remove(mx.waiters.begin(), mx.waiters.end(), c), mx.waiters.end());
    if (handedOver && t.takeOnReady) take(c, m, at);
    t.takeOnReady = false;
    review(m, at);
  }

  // Opens and closes the inversions of mutex m as its holder, waiters and
  // their priorities now stand.
  void review(uint32_t m, double at) {
    Mutex& mx = mutexes[m];
    for (auto it = open.begin(); it != open.end();) {
      if (it->first.second != m) {
        ++it;
        continue;
      }
      const CContext* h = it->first.first;
      bool waits = std::find(mx.waiters.begin(), mx.waiters.end(), h) != mx.waiters.end();
      const CContext* l = it->second.row.low.core();
      if (waits && mx.holder == l && l != h && task(l).priority > task(h).priority) {
        ++it;
        continue;
      }
      it->second.row.end = at;
      emitInversion(it->second);
      it = open.erase(it);
    }
    for (const CContext* h : mx.waiters) {
      const CContext* l = mx.holder;
      if (!l || l == h || !(task(l).priority > task(h).priority) || open.count({h, m})) continue;
      Inversion& inv = open[{h, m}];
      inv.row = ZTInversion{ZTContext(h), ZTContext(l), m, at, NAN, NAN, 0.0, 0.0, {}, false};
      inv.mediumNow = isMedium(inv, current);
    }
  }

  bool isMedium(const Inversion& inv, const CContext* x) {
    if (!isTask(x) || x == inv.row.high.core() || x == inv.row.low.core()) return false;
    int p = task(x).stretchPriority;
    return p < task(inv.row.low.core()).priority && p > task(inv.row.high.core()).priority;
  }

  void reviewTask(const CContext* c, double at) {
    Task& t = task(c);
    std::vector<uint32_t> involved = t.held;
    if (t.mutexWait) involved.push_back(t.waitMutex);
    for (uint32_t m : involved) review(m, at);
  }

  // --- time ---

  void stretchBegins(const CContext* c, double at) {
    current = c;
    currentKind = !c ? kNothing : isInterruptContext(c) ? kInterrupt : isTask(c) ? kTask : kNothing;
    currentTask = nullptr;
    currentSum = nullptr;
    if (currentKind != kTask) return;
    Task& t = task(c);
    currentTask = &t;
    if (instances && (everyone || chosen.count(c))) {
      bool made = false;
      currentSum = &taskSums.get(c, &made);
      if (made) currentSum->task = ZTContext(c);
    }
    t.stretchPriority = t.priority;
    if (!t.open) openInstance(c, t, NAN, at);
    if (std::isnan(t.instance.start)) t.instance.start = at;
    for (ZTWakeup& w : t.wakeups) {
      w.run = at;
      emitWakeup(w);
    }
    t.wakeups.clear();
    for (auto& inv : open) inv.second.mediumNow = isMedium(inv.second, c);
  }

  // Run time since the previous event: the running task's, or interrupted
  // time of the task the outermost interrupt came in on.
  void gap(double from, double to) {
    if (!(to > from)) return;
    const CContext* r = replay->running();
    if (r != current) stretchBegins(r, from);
    const double dt = to - from;
    if (currentKind == kInterrupt) {
      if (isTask(owner)) {
        Task& t = task(owner);
        if (t.open) t.instance.interrupted += dt;
      }
      return;
    }
    if (currentKind != kTask) return;
    if (currentSum) {
      double a = std::max(from, options.from), b = std::min(to, options.to);
      if (b > a) currentSum->runTime += b - a;
    }
    if (currentTask->open) currentTask->instance.execution += dt;
    for (auto& entry : open) {
      Inversion& inv = entry.second;
      if (inv.row.low.core() == r)
        inv.row.blocked += dt;
      else if (inv.mediumNow) {
        inv.row.medium += dt;
        inv.medium.insert(r);
      }
    }
  }

  void noteOwner() {
    if (replay->depth() == 0) owner = replay->runningTask();
  }

  void before(const CContext* c, const ZTEvent& e) override {
    noteOwner();
    const double t = e.timeStamp();
    if (!std::isnan(previous)) gap(previous, t);
    previous = t;
    const unsigned type = e.type();
    const Record record = kernel.of(type);
    const uint32_t p0 = e.numParams() > 0 ? e.param(0) : 0;
    const uint32_t p1 = e.numParams() > 1 ? e.param(1) : 0;
    const bool interrupt = isInterruptContext(c);
    switch (record) {
      case kTaskInfo:
      case kTaskCreate: {
        const CContext* made = fromTid(p0);
        if (!made) break;
        Task& tk = task(made);
        tk.priority = static_cast<int32_t>(p1);
        if (record == kTaskCreate && !tk.open) openInstance(made, tk, t, NAN);
        break;
      }
      case kTaskPrioritySet: {
        const CContext* about = fromTid(p0);
        if (!about) break;
        task(about).priority = static_cast<int32_t>(p1);
        if (mutexesToo) reviewTask(about, t);
        break;
      }
      case kTaskReady:
      case kTaskResume: {
        const CContext* about = fromTid(p0);
        if (!about) break;
        if (waits) endWait(about, t, record == kTaskReady ? "taskReady" : "taskResume");
        if (mutexesToo) endMutexWait(about, t, record == kTaskReady);
        Task& tk = task(about);
        if (!tk.open) openInstance(about, tk, t, NAN);
        if (interrupts && record == kTaskReady && interrupt && !stack.empty())
          tk.wakeups.push_back(
              ZTWakeup{ZTContext(c), ZTContext(about), stack.front().row.enter, t, NAN, NAN, false});
        break;
      }
      case kTaskPend: {
        const CContext* who = runningTaskOf(c);
        if (!isTask(who)) break;
        if (mutexesToo) {
          endMutexWait(who, t, false);
          decideTakes(who, true, p0);
        }
        closeInstance(who, t, "taskPend", p0);
        Task& tk = task(who);
        if (waits) {
          endWait(who, t, "taskPend");
          tk.waiting = true;
          tk.wait = ZTWait{ZTContext(who), p0, "unknown", t, NAN, NAN, "", false};
        }
        if (mutexesToo && isMutex(p0)) {
          tk.mutexWait = true;
          tk.waitMutex = p0;
          mutexes[p0].waiters.push_back(who);
          review(p0, t);
        } else {
          tk.takeOnReady = false;
        }
        break;
      }
      case kTaskDelay: {
        const CContext* who = runningTaskOf(c);
        if (!isTask(who)) break;
        if (mutexesToo) decideTakes(who, false, 0);
        closeInstance(who, t, "taskDelay", 0);
        break;
      }
      case kTaskSuspend: {
        const CContext* about = fromTid(p0);
        if (about) closeInstance(about, t, "taskSuspend", 0);
        break;
      }
      case kTaskDelete: {
        const CContext* about = fromTid(p0);
        if (!about) break;
        if (mutexesToo) decideTakes(about, false, 0);
        closeInstance(about, t, "taskDelete", 0);
        if (waits) endWait(about, t, "taskDelete");
        if (mutexesToo) {
          endMutexWait(about, t, false);
          const std::vector<uint32_t> held = task(about).held;
          for (uint32_t m : held) {
            endHold(m, t, "taskDelete");
            review(m, t);
          }
        }
        for (Made& m : byTid[about->taskId()])
          if (m.context == about) m.deleted = true;
        break;
      }
      case kCtxSwitch: {
        if (!instances && !mutexesToo) break;
        // A switch away from the running task (to another context, or to
        // none the log knows): unique ids name one context each.
        const CContext* from = replay->runningTask();
        if (isTask(from) && from->uniqueId() != static_cast<int>(p0)) {
          if (mutexesToo) decideTakes(from, false, 0);
          Task& tk = task(from);
          if (tk.open) ++tk.instance.preemptions;
        }
        break;
      }
      case kTaskMigrate: {
        // The task goes on on another processor: what it does there is in
        // that processor's log, so its open items end here unknown.
        const CContext* about = fromTid(p0);
        if (!about) break;
        Task& tk = task(about);
        if (tk.open) {
          tk.open = false;
          tk.instance.endReason = "taskMigrate";
          emitInstance(about, tk.instance);
        }
        if (tk.waiting) {
          tk.waiting = false;
          tk.wait.endReason = "taskMigrate";
          emitWait(about, tk.wait);
        }
        for (ZTWakeup& w : tk.wakeups) emitWakeup(w);
        tk.wakeups.clear();
        break;
      }
      case kSemCreate:
        kinds[p0] = static_cast<int>(p1);
        break;
      case kMsgQCreate:
        kinds[p0] = kKindQueue;
        break;
      case kSemTake:
        if (mutexesToo && isMutex(p0) && isTask(c) && replay->depth() == 0 && replay->runningTask() == c)
          task(c).takes.push_back(PendingTake{p0, t});
        break;
      case kSemGive:
        if (mutexesToo && isMutex(p0) && isTask(c) && replay->depth() == 0 && replay->runningTask() == c) {
          // A task that gives the mutex did not block on an earlier take.
          takeDecided(c, p0);
          if (mutexes[p0].holder == c) {
            endHold(p0, t, "semGive");
            review(p0, t);
          }
        }
        break;
      case kSemFlush:
      case kSemDelete:
        if (mutexesToo && isMutex(p0)) {
          // A take that no pend followed before the mutex went was a take.
          if (const CContext* who = runningTaskOf(c); isTask(who)) takeDecided(who, p0);
          endHold(p0, t, record == kSemFlush ? "semFlush" : "semDelete");
          std::vector<const CContext*> waiters = mutexes[p0].waiters;
          for (const CContext* w : waiters) endMutexWait(w, t, false);
          review(p0, t);
          if (record == kSemDelete) mutexes.erase(p0);  // an id made again is a new mutex
        }
        break;
      default:
        if (!interrupts && (record == kIntEnter || record == kIntExit)) {
          // Occurrences are not asked for.
        } else if (interrupt && record == kIntEnter) {
          unsigned depth = static_cast<unsigned>(stack.size()) + 1;
          stack.push_back(Occurrence{ZTIrqOccurrence{ZTContext(c), t, NAN, NAN, NAN, depth, false}, 0.0});
        } else if (interrupt && record == kIntExit) {
          auto at = std::find_if(stack.rbegin(), stack.rend(),
                                 [c](const Occurrence& o) { return o.row.level.core() == c; });
          if (at == stack.rend()) break;
          std::size_t keep = static_cast<std::size_t>(stack.rend() - at) - 1;
          while (stack.size() > keep + 1) {  // inner ones that never exited
            emitOccurrence(stack.back().row);
            stack.pop_back();
          }
          Occurrence o = stack.back();
          stack.pop_back();
          o.row.exit = t;
          o.row.duration = t - o.row.enter;
          o.row.self = o.row.duration - o.nested;
          if (!stack.empty()) stack.back().nested += o.row.duration;
          emitOccurrence(o.row);
        } else if (values && record == kUserEvent && sink && wanted(c, nullptr, t)) {
          const uint32_t p2 = e.numParams() > 2 ? e.param(2) : 0;
          sink->value(ZTValuePoint{ZTContext(c), type, t, p0, p1, p2});
        }
    }
  }

  void after(const CContext*, const ZTEvent&) override { noteOwner(); }

  // Items still open when a processor's walk ends.
  void finishProcessor(double end) {
    if (!std::isnan(previous)) gap(previous, end);
    for (auto& entry : tasks.map()) {
      Task& t = entry.second;
      if (t.open) {
        t.open = false;
        emitInstance(entry.first, t.instance);
      }
      if (t.waiting) {
        t.waiting = false;
        emitWait(entry.first, t.wait);
      }
      for (ZTWakeup& w : t.wakeups) emitWakeup(w);
      t.wakeups.clear();
    }
    while (!stack.empty()) {
      emitOccurrence(stack.back().row);
      stack.pop_back();
    }
    for (auto& entry : open) emitInversion(entry.second);
    open.clear();
    for (auto& m : mutexes)
      if (m.second.holder) {
        emitHold(m.second.hold);
        m.second.holder = nullptr;
      }
  }

  void resetWalk() {
    tasks.clear();
    lastTaskOf = nullptr;
    lastTask = nullptr;
    kinds.clear();
    mutexes.clear();
    open.clear();
    stack.clear();
    current = owner = nullptr;
    currentKind = kNothing;
    currentTask = nullptr;
    currentSum = nullptr;
    previous = NAN;
  }

  // The walk in steps: begin, then step until it says done, then end.
  std::vector<std::pair<int, std::vector<ZTContext>>> processors;
  std::unique_ptr<replay::ProcessorReplay> walker;
  std::size_t processorAt = 0;
  int sliceAt = 0;
  int slices = 1;
  uint64_t total = 0, done = 0, walkerEvents = 0;
  bool walking = false;

  void begin(ZTAnalysisSink* s, int sliceCount) {
    sink = s;
    collected = false;
    // The event base's unique ids, for the arrays of ByContext.
    int firstId = 0, lastId = -1;
    for (unsigned i = 0; i < eb.size(); ++i) {
      if (!eb[i]) continue;
      const int id = eb[i].uniqueId();
      if (lastId < firstId) firstId = lastId = id;
      firstId = std::min(firstId, id);
      lastId = std::max(lastId, id);
    }
    std::size_t ids =
        lastId < firstId ? 0 : static_cast<std::size_t>(static_cast<int64_t>(lastId) - firstId + 1);
    if (ids > 4 * static_cast<std::size_t>(eb.size()) + 1024) ids = 0;  // sparse: the maps alone
    taskSums.span(firstId, ids);
    levelSums.span(firstId, ids);
    wakeSums.span(firstId, ids);
    tasks.span(firstId, ids);
    objectSums.clear();
    objectTasks.clear();
    invSums.clear();
    byTidClear();
    spanSeconds = 0.0;
    logEnd = eb.endTime();
    slices = std::max(1, sliceCount);
    kernel = Records(eb.core() ? eb.core()->kernelNumbers() : ZTKernelNumbers());

    std::map<int, std::vector<ZTContext>> byProcessor;
    total = done = 0;
    everyone = true;
    for (unsigned i = 0; i < eb.size(); ++i) {
      ZTContext c = eb[i];
      if (!c || replay::isComputed(c)) continue;
      if (!chosen.empty() && !chosen.count(c.core())) everyone = false;
      byProcessor[c.processorNumber()].push_back(c);
      total += c.size();
    }
    processors.assign(byProcessor.begin(), byProcessor.end());
    processorAt = 0;
    sliceAt = 0;
    walker.reset();
    walking = true;
  }

  // One slice of time of one processor; false once everything is walked.
  bool step() {
    if (!walking) return false;
    if (processorAt >= processors.size()) {
      walking = false;
      return false;
    }
    const double start = eb.startTime();
    if (!walker) {
      resetWalk();
      walker.reset(
          new replay::ProcessorReplay(eb, processors[processorAt].first, start, logEnd, nullptr, nullptr));
      replay = walker.get();
      walker->setEventHooks(this);
      walkerEvents = 0;
      // A task id names a context of this processor (each has its own).
      byTidClear();
      for (const ZTContext& c : processors[processorAt].second) {
        walker->addContext(c);
        walkerEvents += c.size();
        if (!c.isInterrupt() && !c.isIdle()) byTid[c.taskId()].push_back(Made{c.core(), false});
      }
      for (auto& made : byTid)
        std::sort(made.second.begin(), made.second.end(), [](const Made& a, const Made& b) {
          return ZTContext(a.context).uniqueId() < ZTContext(b.context).uniqueId();
        });
      sliceAt = 0;
    }
    ++sliceAt;
    const double limit = sliceAt == slices ? logEnd : start + (logEnd - start) * sliceAt / slices;
    walker->advance(limit, sliceAt == slices);
    if (sliceAt == slices) {
      finishProcessor(logEnd);
      replay = nullptr;
      walker.reset();
      done += walkerEvents;
      spanSeconds = std::max(spanSeconds, std::min(logEnd, options.to) - std::max(start, options.from));
      ++processorAt;
    }
    return processorAt < processors.size() || (walking = false);
  }

  double share() const {
    if (!total) return walking ? 0.0 : 1.0;
    double inWalker = walker ? static_cast<double>(walkerEvents) * sliceAt / slices : 0.0;
    return std::min(1.0, (static_cast<double>(done) + inWalker) / static_cast<double>(total));
  }

  // Ends the walk (a walk stopped early leaves its open items out).
  void end() {
    if (walker) {
      replay = nullptr;
      walker.reset();
    }
    walking = false;
    collect();
    sink = nullptr;
  }

  bool run(ZTAnalysisSink* s, const std::function<bool(double)>& progress) {
    begin(s, progress ? 100 : 1);
    bool complete = true;
    while (step())
      if (progress && !(complete = progress(share()))) break;
    if (complete && progress) progress(1.0);
    end();
    return complete;
  }

  // The summaries of the walk go to the lists, once: those of tasks,
  // levels and wake-ups move there (with their distributions) and leave the
  // maps.
  bool collected = false;

  void collect() {
    if (collected) return;
    collected = true;
    tasksOut.clear();
    levelsOut.clear();
    wakeOut.clear();
    objectsOut.clear();
    invOut.clear();
    for (unsigned i = 0; i < eb.size(); ++i) {
      const CContext* c = eb[i].core();
      if (TaskSummary* t = taskSums.find(c)) tasksOut.push_back(std::move(*t));
      if (LevelSummary* l = levelSums.find(c)) levelsOut.push_back(std::move(*l));
      if (WakeupSummary* w = wakeSums.find(c)) wakeOut.push_back(std::move(*w));
    }
    taskSums.clear();
    levelSums.clear();
    wakeSums.clear();
    for (auto& o : objectSums) {
      o.second.kind = kindOf(o.first);
      o.second.tasks = static_cast<unsigned>(objectTasks[o.first].size());
      objectsOut.push_back(o.second);
    }
    std::unordered_map<const CContext*, unsigned> order;
    for (unsigned i = 0; i < eb.size(); ++i) order[eb[i].core()] = i;
    for (auto& s : invSums) invOut.push_back(s.second);
    std::sort(invOut.begin(), invOut.end(), [&](const InversionSummary& a, const InversionSummary& b) {
      unsigned oa = order[a.high.core()], ob = order[b.high.core()];
      return oa != ob ? oa < ob : a.mutex < b.mutex;
    });
  }
};

ZTAnalyses::ZTAnalyses(const ZTEventBase& eventBase) : ZTAnalyses(eventBase, Options()) {}
ZTAnalyses::ZTAnalyses(const ZTEventBase& eventBase, const Options& options)
    : impl_(new Impl(eventBase, options)) {}
ZTAnalyses::~ZTAnalyses() = default;

bool ZTAnalyses::run(ZTAnalysisSink* sink, const std::function<bool(double)>& progress) {
  return impl_->run(sink, progress);
}

void ZTAnalyses::begin(ZTAnalysisSink* sink, unsigned slices) {
  impl_->begin(sink, static_cast<int>(slices));
}
bool ZTAnalyses::step() { return impl_->step(); }
double ZTAnalyses::share() const { return impl_->share(); }
void ZTAnalyses::end() { impl_->end(); }

const std::vector<ZTAnalyses::TaskSummary>& ZTAnalyses::tasks() const { return impl_->tasksOut; }
const std::vector<ZTAnalyses::LevelSummary>& ZTAnalyses::levels() const { return impl_->levelsOut; }
const std::vector<ZTAnalyses::WakeupSummary>& ZTAnalyses::wakeupsByTask() const { return impl_->wakeOut; }
const std::vector<ZTAnalyses::ObjectSummary>& ZTAnalyses::objects() const { return impl_->objectsOut; }
const std::vector<ZTAnalyses::InversionSummary>& ZTAnalyses::inversions() const { return impl_->invOut; }
double ZTAnalyses::span() const { return impl_->spanSeconds; }
