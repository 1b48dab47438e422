// ZTAnalyses: the timing analyses of a log of the reference kernel, in one
// pass over the run replay (dazazi/zt_timeline.h): task instances and their
// response times, interrupt occurrences and wake-up latencies, waits on
// kernel objects, mutex holds and priority inversions, and user-event values.
// The definitions are in docs/analyses.md.
//
// run() walks every event of the event base once, in the replay's order,
// hands each finished item (a row) to a ZTAnalysisSink as soon as it is
// known, and keeps only summaries: memory grows with the contexts, the
// kernel objects and the distinct durations seen, never with the events or
// rows (the worst N instances of each task are kept when asked for). Rows
// come in the order they end; items still open at the log's end come last,
// marked partial. The event base must outlive the object; handles in rows
// and summaries stay valid as long as it does.
#ifndef DAZAZI_ZT_ANALYSES_H
#define DAZAZI_ZT_ANALYSES_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dazazi/export.h"
#include "dazazi/zt_handles.h"

class ZTEventBase;

// Times are event times in seconds; a time or duration that is not known
// (a release before the log began, an end after it) is NaN.

// One activation of a task: from its release (taskReady, taskResume,
// taskCreate) to the event with which it gives up the processor.
struct ZTInstance {
  ZTContext task;
  double release;    // NaN: the task ran before anything readied it
  double start;      // its first run stretch; NaN when it never ran
  double end;        // NaN: open at the log's end
  double response;   // end - release
  double execution;  // run time inside the instance
  double interrupted;
  double waiting;     // response - execution - interrupted
  double startDelay;  // start - release
  unsigned preemptions;
  // "taskPend", "taskDelay", "taskSuspend", "taskDelete"; "taskMigrate"
  // (partial: it went on on another processor) or "" (open at the end)
  std::string endReason;
  uint32_t endObject;  // the object of a taskPend, else 0
  bool partial;        // release or end unknown
};

// One intEnter of a level to its matching intExit.
struct ZTIrqOccurrence {
  ZTContext level;
  double enter;
  double exit;  // NaN: partial
  double duration;
  double self;     // duration less that of the occurrences nested directly inside
  unsigned depth;  // 1: not nested
  bool partial;
};

// A taskReady stored in an interrupt, to the readied task's next run.
struct ZTWakeup {
  ZTContext level;  // the interrupt that stored the taskReady
  ZTContext task;
  double enter;  // intEnter of the outermost interrupt then entered
  double ready;  // the taskReady
  double run;    // the task's next run stretch start; NaN: partial
  double latency;
  bool partial;
};

// A taskPend of a task on an object, to its next taskReady, taskResume or
// taskDelete.
struct ZTWait {
  ZTContext task;
  uint32_t object;
  const char* kind;  // "binary", "counting", "mutex", "msgQ", "unknown"
  double pend;
  double end;  // NaN: partial
  double duration;
  std::string endReason;
  bool partial;
};

// A mutex held by a task.
struct ZTHold {
  ZTContext task;
  uint32_t mutex;
  double take;
  double release;  // NaN: still held at the log's end
  double duration;
  std::string endReason;  // "semGive", "semTake" (taken by another), "semFlush", "semDelete", "taskDelete"
  bool partial;
};

// A wait of H on mutex M while M was held by a less urgent task L.
struct ZTInversion {
  ZTContext high;
  ZTContext low;
  uint32_t mutex;
  double start;
  double end;  // NaN: open at the log's end
  double duration;
  double blocked;  // run time of L inside it
  double medium;   // run time inside it of tasks between L and H in urgency
  std::vector<ZTContext> mediumTasks;
  bool partial;
};

// One point of a user event series: the addr parameter over time.
struct ZTValuePoint {
  ZTContext context;
  unsigned type;
  double time;
  uint32_t addr;
  uint32_t size;
  uint32_t data;  // the event data handle
};

// Receives rows as run() finds them. Every method may be left out.
class DAZAZI_EXPORT ZTAnalysisSink {
 public:
  virtual ~ZTAnalysisSink();
  virtual void instance(const ZTInstance&) {}
  virtual void irq(const ZTIrqOccurrence&) {}
  virtual void wakeup(const ZTWakeup&) {}
  virtual void wait(const ZTWait&) {}
  virtual void hold(const ZTHold&) {}
  virtual void inversion(const ZTInversion&) {}
  virtual void value(const ZTValuePoint&) {}
};

// Exact order statistics of a series of durations, kept as the distinct
// values and their counts (timestamps are whole ticks, so the distinct
// values are few beside the items). Percentiles are nearest-rank. New
// values wait in a short list that is sorted (by their bits) and merged
// into the counts when it grows as long as they are (or at the first
// question), so an add costs O(1) amortised. Memory grows with the
// distinct values (16 bytes each, at most twice that while merging), not
// with the items, where values repeat.
class DAZAZI_EXPORT ZTDistribution final {
 public:
  void add(double value);
  uint64_t count() const { return count_; }
  double min() const;
  double max() const;
  double mean() const;
  double sum() const { return sum_; }
  // The value at rank ceil(p / 100 * count) of the sorted values; NaN when
  // empty.
  double percentile(double p) const;
  // Counts per bin for a histogram: bins of equal width on a log scale from
  // min() to max(); the lower edge of each bin in *edges (bins + 1 values).
  std::vector<uint64_t> logHistogram(unsigned bins, std::vector<double>* edges) const;

 private:
  DAZAZI_LOCAL void merge() const;

  mutable std::vector<std::pair<double, uint64_t>> values_;  // ascending, distinct
  mutable std::vector<double> pending_;
  uint64_t count_ = 0;
  double sum_ = 0.0;
  double min_ = HUGE_VAL, max_ = -HUGE_VAL;
};

class DAZAZI_EXPORT ZTAnalyses final {
 public:
  enum Part : unsigned {
    kInstances = 1,   // instances and the task summaries (tasks())
    kInterrupts = 2,  // occurrences, wake-ups and their summaries (levels(), wakeupsByTask())
    kWaits = 4,       // waits and the object summaries (objects())
    kMutexes = 8,     // holds, inversions and their summaries (inversions())
    kValues = 16,     // user-event values
    kAllParts = 31
  };

  struct Options {
    // Rows and summaries of items that begin in [from, to] (an instance at
    // its release, or its start when the release is unknown).
    double from = -HUGE_VAL;
    double to = HUGE_VAL;
    // Only items of these contexts (an instance's task, an occurrence's
    // level, a wake-up's level or task, a wait's or hold's task, an
    // inversion's H or L, a value's context); empty: all.
    std::vector<ZTContext> contexts;
    // Keep the worst (largest response) N complete instances of each task.
    unsigned worst = 0;
    // The analyses to make (a sum of Part values): each one's rows and
    // summaries are the same whatever else is made beside it; those of the
    // others stay empty. A caller that needs one part saves the others'
    // bookkeeping.
    unsigned parts = kAllParts;
  };

  struct TaskSummary {
    ZTContext task;
    uint64_t partial = 0;
    ZTDistribution response, execution, startDelay;
    double worstRelease = NAN;      // release of the instance with the largest response
    double runTime = 0.0;           // all of its run time in [from, to]
    std::vector<ZTInstance> worst;  // largest response first
    uint64_t instances() const { return response.count(); }
  };
  struct LevelSummary {
    ZTContext level;
    uint64_t partial = 0;
    unsigned maxDepth = 0;
    ZTDistribution duration, self;
    ZTDistribution wakeup;  // wake-ups of tasks that this level readied
    uint64_t wakeupPartial = 0;
    uint64_t occurrences() const { return duration.count(); }
  };
  struct WakeupSummary {  // per readied task
    ZTContext task;
    ZTDistribution latency;
    uint64_t partial = 0;
  };
  struct ObjectSummary {
    uint32_t object = 0;
    const char* kind = "unknown";
    uint64_t partial = 0;
    unsigned tasks = 0;  // distinct tasks that waited
    ZTDistribution duration;
    double longestPend = NAN;  // pend time of the longest wait
    uint64_t waits() const { return duration.count(); }
  };
  struct InversionSummary {  // per (H, M)
    ZTContext high;
    uint32_t mutex = 0;
    uint64_t inversions = 0;
    uint64_t partial = 0;
    double total = 0.0, max = 0.0;
    double mediumTotal = 0.0, mediumMax = 0.0;
  };

  explicit ZTAnalyses(const ZTEventBase& eventBase);
  ZTAnalyses(const ZTEventBase& eventBase, const Options& options);
  ~ZTAnalyses();
  ZTAnalyses(const ZTAnalyses&) = delete;
  ZTAnalyses& operator=(const ZTAnalyses&) = delete;

  // Walks the log once, rows to the sink (when given). progress, when
  // given, is called now and then with the share done (0 to 1); when it
  // returns false the walk stops and run returns false (the summaries then
  // cover what was walked). Running again starts afresh.
  bool run(ZTAnalysisSink* sink = nullptr, const std::function<bool(double)>& progress = {});

  // The same walk in steps, for a host's event loop: begin, then step()
  // while it returns true (each step walks one of `slices` slices of time
  // of one processor), then end(), which makes the summaries. share() is
  // the part walked (0 to 1). end() before the last step stops the walk:
  // the items still open are left out. The sink must outlive the walk.
  void begin(ZTAnalysisSink* sink, unsigned slices = 100);
  bool step();
  double share() const;
  void end();

  // Summaries, in the event base's context order (objects by id, inversion
  // pairs by H's order then mutex id).
  const std::vector<TaskSummary>& tasks() const;
  const std::vector<LevelSummary>& levels() const;
  const std::vector<WakeupSummary>& wakeupsByTask() const;
  const std::vector<ObjectSummary>& objects() const;
  const std::vector<InversionSummary>& inversions() const;
  // The seconds of the walked interval, per processor (for shares).
  double span() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif
