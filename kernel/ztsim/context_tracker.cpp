// The rules followed here are those of the reference kernel's parser:
//   1. Time: (rollovers * 2^32 + ticks) / ticksPerSec, rollovers counting
//      every tickRollover up to and including the record; a record without
//      a timestamp has the time of the one before it.
//   2. The running context is the innermost entered interrupt, else the task
//      last switched to (idle before the first switch). A record is stored
//      there, except: logBegin, taskInfo and taskListEnd go to idle; intEnter
//      to its interrupt once entered; intExit to its interrupt before it
//      leaves; ctxSwitch to the context running before the switch.
//   3. The stored state is the storing context's state after the record.
//      Idle and interrupts are always 0. taskPend / taskDelay mark the
//      running task (interrupts aside), the others the task they name; a
//      switch leaves the previous task as marked, or ready if it was running.
//   4. An intExit with no interrupt entered, or a switch to a deleted task,
//      is an error; it is stored all the same (the deleted task then runs).
#include "context_tracker.h"

#include <cstdio>

#include "catalogue.h"

namespace ztsim {

int ContextTracker::addContext(const std::string& name, uint32_t tid, int32_t priority) {
  Context c;
  c.name = name;
  c.tid = tid;
  c.priority = priority;
  c.cpuId = cpuId_;
  contexts_.push_back(c);
  if (account_) {
    char text[600];
    int n =
        std::snprintf(text, sizeof text, "context %s 0x%08x %d %u\n", name.c_str(), tid, priority, cpuId_);
    writeLine(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
  }
  return static_cast<int>(contexts_.size()) - 1;
}

int ContextTracker::taskContext(uint32_t tid) {
  if (tid == kIdleTid) return idle_;
  auto it = byTid_.find(tid);
  if (it != byTid_.end()) return it->second;
  char name[24];
  std::snprintf(name, sizeof name, "task0x%08x", tid);
  int c = addContext(name, tid, 255);
  contexts_[c].state = kReady;
  byTid_[tid] = c;
  return c;
}

int ContextTracker::interruptContext(uint32_t level) {
  if (byLevel_.size() <= level) byLevel_.resize(level + 1, -1);
  if (byLevel_[level] < 0) {
    char name[16];
    std::snprintf(name, sizeof name, "int%u", level);
    byLevel_[level] = addContext(name, level, -1 - static_cast<int32_t>(level));
  }
  return byLevel_[level];
}

int ContextTracker::stateOf(int context) const {
  if (context == idle_ || contexts_[context].priority < 0) return kRunning;
  return contexts_[context].state;
}

void ContextTracker::observe(const Record& r) {
  const EventDescription* description = describeEvent(r.type);
  if (r.type == kTickRollover) ++rollovers_;
  if (r.type == kLogBegin) {
    ticksPerSec_ = r.args[1] ? r.args[1] : 1;
    cpuId_ = r.args[2];
  }
  if (!description || description->timestamp)
    time_ = static_cast<double>((rollovers_ << 32) + r.ticks) / static_cast<double>(ticksPerSec_);
  if (records_ == 0) firstTime_ = time_;

  int store = running();
  switch (r.type) {
    case kLogBegin:
      if (idle_ < 0) idle_ = addContext("idle", kIdleTid, kIdlePriority);
      if (runningTask_ < 0) runningTask_ = idle_;
      store = idle_;
      break;
    case kTaskInfo:
    case kTaskCreate: {
      std::string name = r.data.substr(0, kMaxStoredString);
      int c = addContext(name, r.args[0], static_cast<int32_t>(r.args[1]));
      contexts_[c].state = kReady;
      byTid_[r.args[0]] = c;
      if (r.type == kTaskInfo) store = idle_;
      break;
    }
    case kTaskListEnd:
      store = idle_;
      break;
    case kTaskDelete:
    case kTaskSuspend:
    case kTaskResume:
    case kTaskReady:
    case kTaskMigrate: {
      int c = taskContext(r.args[0]);
      if (c != idle_) {
        contexts_[c].state = r.type == kTaskDelete    ? kDeleted
                             : r.type == kTaskSuspend ? kSuspended
                             : r.type == kTaskMigrate ? kElsewhere
                                                      : kReady;
        if (r.type == kTaskDelete) contexts_[c].deleted = true;
      }
      break;
    }
    case kTaskPrioritySet: {
      int c = taskContext(r.args[0]);
      contexts_[c].priority = static_cast<int32_t>(r.args[1]);
      if (account_) {
        char text[600];
        int n = std::snprintf(text, sizeof text, "priority %s %d\n", contexts_[c].name.c_str(),
                              contexts_[c].priority);
        writeLine(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1);
      }
      break;
    }
    case kTaskPend:
    case kTaskDelay:
      if (runningTask_ != idle_) contexts_[runningTask_].state = r.type == kTaskPend ? kPended : kDelayed;
      break;
    case kCtxSwitch: {
      int to = taskContext(r.args[0]);
      if (to != idle_ && contexts_[to].deleted) ++errors_;
      if (runningTask_ != to && runningTask_ != idle_ && contexts_[runningTask_].state == kRunning)
        contexts_[runningTask_].state = kReady;
      contexts_[to].state = kRunning;
      runningTask_ = to;
      break;
    }
    case kIntExit:
      if (interrupts_.empty())
        ++errors_;
      else
        interrupts_.pop_back();  // stored in the interrupt it leaves: `store` was taken before
      break;
    default:
      if (isIntEnter(r.type)) {
        interrupts_.push_back(interruptContext(r.type - kIntEnterFirst));
        store = interrupts_.back();
      }
      break;
  }

  lastContext_ = store;
  lastState_ = stateOf(store);
  if (account_) writeEvent(r, store, lastState_);
  ++records_;
}

void ContextTracker::writeEvent(const Record& r, int context, int state) {
  static const char kHex[] = "0123456789abcdef";
  const EventDescription* description = describeEvent(r.type);
  int nArgs = description ? description->nArgs : r.nArgs;
  int stringArg = description ? description->stringArg : -1;
  char text[64];
  line_.assign("event ");
  std::snprintf(text, sizeof text, "%llu %u ", static_cast<unsigned long long>(records_), r.type);
  line_ += text;
  line_ += contexts_[context].name;
  std::snprintf(text, sizeof text, " %d %.17g %d", state, time_, nArgs);
  line_ += text;
  for (int i = 0; i < nArgs; ++i) {
    if (i == stringArg) {
      line_ += " data=";
      size_t n = r.data.size() < kMaxStoredString ? r.data.size() : kMaxStoredString;
      for (size_t j = 0; j < n; ++j) {
        unsigned char b = static_cast<unsigned char>(r.data[j]);
        line_ += kHex[b >> 4];
        line_ += kHex[b & 15];
      }
      continue;
    }
    uint32_t value = 0;
    if (i < r.nArgs)
      value = r.args[i];
    else if (r.type == kCtxSwitch)
      value = r.args[0];  // .tid: the task id from the log
    if (i + 1 == stringArg && value > kMaxStoredString) value = kMaxStoredString;
    std::snprintf(text, sizeof text, " 0x%x", value);
    line_ += text;
  }
  line_ += '\n';
  writeLine(line_.data(), line_.size());
}

void ContextTracker::writeLine(const char* text, size_t length) { account_->write(text, length); }

void ContextTracker::finish() {
  if (!account_) return;
  char text[128];
  int n = std::snprintf(text, sizeof text, "errors %llu\ninterval %.17g %.17g\n",
                        static_cast<unsigned long long>(errors_), firstTime_, time_);
  writeLine(text, n);
  account_->flush();
}

}  // namespace ztsim
