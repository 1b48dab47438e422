#include "log_builder.h"

namespace ztsim {

namespace {

constexpr uint32_t kLossOneIn = 20000;    // a loss starts at about one record in this many
constexpr uint32_t kLostCreateOneIn = 6;  // ... and at this share of first creations of a task id
constexpr uint32_t kMaxLossRun = 12;
constexpr uint32_t kFaultOneIn = 400;  // with faults: a fault after this share of steps

uint64_t ticksAt(uint64_t ns, uint32_t ticksPerSec) {
  // Split so that the product cannot overflow (ticksPerSec < 2^32).
  const uint64_t second = 1000000000;
  return ns / second * ticksPerSec + ns % second * ticksPerSec / second;
}

}  // namespace

LogBuilder::LogBuilder(const LogOptions& options, std::ostream* account)
    : options_(options),
      model_(options.model),
      tracker_(account),
      lossRng_(options.model.seed, options.model.cpuId, 1),
      faultRng_(options.model.seed, options.model.cpuId, 2) {}

bool LogBuilder::next(Record& out) {
  if (written_ >= options_.events) {
    if (!finished_) tracker_.finish();
    finished_ = true;
    return false;
  }
  uint64_t left = options_.events - written_;
  Record r;
  if (!options_.logEnd || written_ == 0) {  // logBegin comes first whatever the count
    r = pull();
  } else if (left == 1) {
    r = closing(kLogEnd);
  } else {
    // Leave room to exit every entered interrupt before logEnd. Since only
    // intEnter deepens the nesting, the slots left never fall below it.
    uint64_t slots = left - 1;
    uint64_t depth = static_cast<uint64_t>(tracker_.depth());
    if (slots <= depth) {
      r = closing(kIntExit);
    } else {
      while (staged_.empty()) refill();
      if (slots == depth + 1 && isIntEnter(staged_.front().type))
        r = closing(kUserFirst);  // an empty user0 takes the last free slot
      else
        r = pull();
    }
  }
  tracker_.observe(r);
  ++written_;
  lastNs_ = r.ns;
  lastTicks_ = r.ticks;
  out = std::move(r);
  return true;
}

Record LogBuilder::pull() {
  while (staged_.empty()) refill();
  Record r = std::move(staged_.front());
  staged_.pop_front();
  return r;
}

Record LogBuilder::closing(uint16_t type) const {
  Record r;
  r.type = type;
  r.ns = lastNs_;
  r.ticks = lastTicks_;
  if (isUserEvent(type)) r.nArgs = 2;  // addr 0, size 0, no data
  return r;
}

void LogBuilder::refill() {
  if (!started_) {
    model_.start(options_.ticksPerSec, burst_);
    started_ = true;
  } else {
    model_.step(burst_);
  }
  for (Record& r : burst_) pass(std::move(r));
  burst_.clear();
  closeLoss();
  // Faults go between steps, where no interrupt is entered.
  if (options_.faults && faultRng_.oneIn(kFaultOneIn)) injectFault();
}

bool LogBuilder::droppable(const Record& r) const {
  // Losing these leaves the kernel's state readable: no interrupt goes
  // unmatched and no deleted task id comes back unannounced. A lost first
  // taskCreate of an id makes the host meet that task as an unknown one.
  switch (r.type) {
    case kSemCreate:
    case kSemGive:
    case kSemTake:
    case kSemFlush:
    case kSemDelete:
    case kMsgQCreate:
    case kMsgQSend:
    case kMsgQReceive:
    case kMsgQDelete:
    case kWdStart:
    case kWdCancel:
    case kWdExpire:
      return true;
    case kTaskCreate:
      return namedTids_.count(r.args[0]) == 0;
    default:
      return isUserEvent(r.type);
  }
}

void LogBuilder::pass(Record&& r) {
  if (!losing_) {
    bool firstCreate = r.type == kTaskCreate && namedTids_.count(r.args[0]) == 0;
    if (lossRng_.oneIn(kLossOneIn) || (firstCreate && lossRng_.oneIn(kLostCreateOneIn))) {
      losing_ = true;
      lossLeft_ = lossRng_.between(1, kMaxLossRun);
    }
  }
  if (losing_) {
    if (droppable(r)) {
      ++lost_;
      lossNs_ = r.ns;
      if (--lossLeft_ == 0) closeLoss();
      return;
    }
    closeLoss();
  }
  noteTids(r);
  stage(std::move(r));
}

void LogBuilder::closeLoss() {
  if (!losing_) return;
  losing_ = false;
  if (lost_ == 0) return;
  Record r;
  r.type = kEventsLost;
  r.ns = lossNs_;
  r.args[r.nArgs++] = lost_;
  lost_ = 0;
  stage(std::move(r));
}

void LogBuilder::noteTids(const Record& r) {
  switch (r.type) {
    case kTaskInfo:
    case kTaskCreate:
    case kTaskDelete:
    case kTaskPrioritySet:
    case kTaskSuspend:
    case kTaskResume:
    case kTaskReady:
      namedTids_.insert(r.args[0]);
      break;
    case kCtxSwitch:
      if (r.args[0] != kIdleTid) namedTids_.insert(r.args[0]);
      break;
    default:
      break;
  }
}

void LogBuilder::injectFault() {
  Record r;
  r.ns = model_.now();
  uint32_t deleted = faultRng_.oneIn(2) ? model_.retireDeletedTid() : 0;
  if (deleted == 0) {
    r.type = kIntExit;  // with no interrupt entered
    stage(std::move(r));
    return;
  }
  // A switch to a deleted task, then back to the task really running. The
  // id is retired, so it is never created again after this.
  Record back = r;
  r.type = back.type = kCtxSwitch;
  r.args[r.nArgs++] = deleted;
  back.args[back.nArgs++] = model_.runningTid();
  stage(std::move(r));
  stage(std::move(back));
}

void LogBuilder::stage(Record&& r) {
  uint64_t ticks = options_.tickStart + ticksAt(r.ns, options_.ticksPerSec);
  while ((ticks >> 32) > rolloversStaged_) {
    // The target notes the wrap with the first timestamp past it.
    Record wrap;
    wrap.type = kTickRollover;
    wrap.ns = r.ns;
    wrap.ticks = static_cast<uint32_t>(ticks);
    staged_.push_back(std::move(wrap));
    ++rolloversStaged_;
  }
  r.ticks = static_cast<uint32_t>(ticks);
  staged_.push_back(std::move(r));
}

}  // namespace ztsim
