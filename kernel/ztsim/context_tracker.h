// ContextTracker follows a log, record by record in log order, the way the
// reference kernel's parser plug-in builds an event base from it: which
// contexts exist, which one stores each record, in which state and at what
// time. With an account stream it writes the simulator's account of the log
// (the format is in README.md). The stream must outlive the tracker.
#ifndef ZTSIM_CONTEXT_TRACKER_H
#define ZTSIM_CONTEXT_TRACKER_H

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "record.h"

namespace ztsim {

// States of a stored event, as the plug-in stores them.
enum StoredState {
  kRunning = 0,
  kReady = 1,
  kPended = 2,
  kDelayed = 3,
  kSuspended = 4,
  kDeleted = 5,
  kElsewhere = 6
};

class ContextTracker {
 public:
  struct Context {
    std::string name;
    uint32_t tid = 0;
    int32_t priority = 0;
    uint32_t cpuId = 0;
    int state = kRunning;
    bool deleted = false;  // a taskDelete named it (a taskCreate of its tid makes a new context)
  };

  explicit ContextTracker(std::ostream* account = nullptr) : account_(account) {}

  void observe(const Record& r);

  // Writes the closing lines of the account (errors, interval).
  void finish();

  int depth() const { return static_cast<int>(interrupts_.size()); }
  uint64_t errors() const { return errors_; }
  uint64_t records() const { return records_; }
  const std::vector<Context>& contexts() const { return contexts_; }

  // Where the last observed record was stored, in which state, at what time.
  int lastContext() const { return lastContext_; }
  int lastState() const { return lastState_; }
  double lastTime() const { return time_; }

 private:
  int addContext(const std::string& name, uint32_t tid, int32_t priority);
  int taskContext(uint32_t tid);  // the tid's context, made as an unknown task if it has none
  int interruptContext(uint32_t level);
  int running() const { return interrupts_.empty() ? runningTask_ : interrupts_.back(); }
  int stateOf(int context) const;
  void writeEvent(const Record& r, int context, int state);
  void writeLine(const char* text, size_t length);

  std::ostream* account_;
  std::vector<Context> contexts_;
  std::unordered_map<uint32_t, int> byTid_;
  std::vector<int> byLevel_;
  std::vector<int> interrupts_;  // entered interrupts, innermost last
  int idle_ = -1;
  int runningTask_ = -1;
  uint32_t cpuId_ = 0;
  uint32_t ticksPerSec_ = 1;
  uint64_t rollovers_ = 0;
  uint64_t records_ = 0;
  uint64_t errors_ = 0;
  double time_ = 0;
  double firstTime_ = 0;
  int lastContext_ = -1;
  int lastState_ = 0;
  std::string line_;
};

}  // namespace ztsim

#endif
