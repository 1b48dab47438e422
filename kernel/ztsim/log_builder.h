// LogBuilder cuts the model's records into one log: it runs the model, loses
// an occasional run of records the way a target whose buffer overflows does
// (logging eventsLost in their place), adds faulty records when asked, turns
// time into 32-bit ticks with tickRollover records at each wrap, and ends the
// log after exactly `events` records. A clean end (logEnd) first leaves the
// interrupts still entered, so that the plug-in sees every intEnter matched.
// Every record handed out is also given to a ContextTracker, which writes the
// account when it has a stream; the stream must outlive the builder.
#ifndef ZTSIM_LOG_BUILDER_H
#define ZTSIM_LOG_BUILDER_H

#include <cstdint>
#include <deque>
#include <ostream>
#include <unordered_set>
#include <vector>

#include "context_tracker.h"
#include "kernel_model.h"
#include "random.h"
#include "record.h"

namespace ztsim {

struct LogOptions {
  ModelConfig model;
  uint32_t ticksPerSec = 1000000;
  uint32_t tickStart = 0;   // the tick counter when logging starts
  uint64_t events = 10000;  // records in the log, all types counted
  bool logEnd = true;       // false: the log stops as if the target were cut off
  bool faults = false;      // also log records that make no sense to the kernel
};

class LogBuilder {
 public:
  explicit LogBuilder(const LogOptions& options, std::ostream* account = nullptr);

  // The next record of the log; false once all of them were handed out
  // (the account is then complete).
  bool next(Record& out);

  const ContextTracker& tracker() const { return tracker_; }

 private:
  void refill();
  void pass(Record&& r);
  void closeLoss();
  bool droppable(const Record& r) const;
  void noteTids(const Record& r);
  void injectFault();
  void stage(Record&& r);
  Record pull();
  Record closing(uint16_t type) const;

  LogOptions options_;
  KernelModel model_;
  ContextTracker tracker_;
  Random lossRng_;
  Random faultRng_;
  bool started_ = false;
  bool finished_ = false;
  std::vector<Record> burst_;
  std::deque<Record> staged_;               // records ready to hand out, rollovers in place
  std::unordered_set<uint32_t> namedTids_;  // task ids some record has named so far
  uint64_t rolloversStaged_ = 0;
  bool losing_ = false;
  uint32_t lossLeft_ = 0;
  uint32_t lost_ = 0;
  uint64_t lossNs_ = 0;
  uint64_t written_ = 0;
  uint64_t lastNs_ = 0;
  uint32_t lastTicks_ = 0;
};

}  // namespace ztsim

#endif
