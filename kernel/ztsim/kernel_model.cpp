// The model of the target.
//
// Time runs in nanoseconds; the log's tick timestamps are derived from it
// when the log is cut (LogBuilder), so the same seed gives the same sequence
// of records whatever the tick rate. Every record advances time by a short,
// random gap. A system clock interrupt comes every millisecond and drives
// delays, timeouts and watchdogs (their counts are in clock ticks); device
// interrupt lines come at random intervals and give semaphores or send
// messages to the event-driven tasks. A higher line may interrupt a lower
// one, up to three deep.
//
// Priorities follow the kernel: a lower number is more urgent. The running
// task is the most urgent runnable one; on a tie the running task keeps the
// processor and the earlier ready task goes first. Interrupts switch tasks
// from inside: the switch is logged in the interrupt and the new task runs
// once the outermost one has returned. The tasks:
//   - background: the least urgent, never blocks for long; does house-keeping
//     (temporary objects, jobs, priority changes, suspend/resume, pauses);
//   - periodic: arms its watchdog, works, usually cancels it, delays;
//   - semaphore waiters: take a binary or counting semaphore (some with a
//     timeout), or the broadcast semaphore that the background flushes;
//   - queue readers: receive from their message queue;
//   - jobs: created by the background, work a few steps, delete themselves.
#include "kernel_model.h"

#include <algorithm>
#include <cstdio>

namespace ztsim {

namespace {

constexpr uint32_t kUserBackground = 1;
constexpr uint32_t kUserWork = 2;
constexpr uint32_t kUserInterrupt = 3;
constexpr uint32_t kUserTimeout = 4;
constexpr uint32_t kUserJob = 5;
constexpr uint32_t kUserSpurious = 9;
constexpr int kMaxNesting = 3;
constexpr uint32_t kMaxLiveJobs = 3;

}  // namespace

KernelModel::KernelModel(const ModelConfig& config) : config_(config), rng_(config.seed, config.cpuId, 0) {
  auto addSem = [this](uint32_t kind, uint32_t count) {
    Semaphore s;
    s.id = nextObjectId_;
    nextObjectId_ += 0x40;
    s.kind = kind;
    s.count = count;
    sems_.push_back(s);
    return static_cast<int>(sems_.size()) - 1;
  };
  mutex_ = addSem(2, 1);
  broadcast_ = addSem(0, 0);

  uint32_t nTasks = std::max<uint32_t>(config.tasks, 1);
  // Deleted jobs' slots are reused, so this many slots never move: task
  // references stay valid while a job is created.
  tasks_.reserve(nTasks + kMaxLiveJobs);
  char name[32];
  for (uint32_t i = 0; i < nTasks; ++i) {
    Task t;
    t.tid = 0x00400000 + i * 0x2000 + (rng_.below(0x100) << 4);
    if (i == 0) {
      t.role = Role::Background;
      t.priority = 250;
      std::snprintf(name, sizeof name, "tBackground");
    } else {
      switch (i % 4) {
        case 1:
          t.role = Role::Periodic;
          t.priority = static_cast<int32_t>(rng_.between(60, 120));
          t.period = rng_.between(1, 20);
          std::snprintf(name, sizeof name, "tPeriodic%u", i);
          break;
        case 2:
          t.role = Role::SemWaiter;
          t.priority = static_cast<int32_t>(rng_.between(30, 80));
          std::snprintf(name, sizeof name, "tSem%u", i);
          break;
        case 3:
          t.role = Role::QueueReader;
          t.priority = static_cast<int32_t>(rng_.between(40, 90));
          std::snprintf(name, sizeof name, "tQueue%u", i);
          break;
        default:  // every fourth event-driven task waits for the broadcast
          t.role = Role::SemWaiter;
          t.priority = static_cast<int32_t>(rng_.between(30, 100));
          t.sem = broadcast_;
          std::snprintf(name, sizeof name, "tSync%u", i);
          break;
      }
    }
    t.basePriority = t.priority;
    t.name = name;
    tasks_.push_back(t);
  }

  for (size_t i = 0; i < tasks_.size(); ++i) {
    Task& t = tasks_[i];
    if (t.role == Role::SemWaiter && t.sem < 0) {
      t.sem = addSem(rng_.oneIn(2) ? 1 : 0, 0);
      semTargets_.push_back(t.sem);
    } else if (t.role == Role::QueueReader) {
      Queue q;
      q.id = nextObjectId_;
      nextObjectId_ += 0x40;
      q.maxMsgs = rng_.between(4, 32);
      q.maxLen = rng_.between(16, 256);
      queues_.push_back(q);
      t.queue = static_cast<int>(queues_.size()) - 1;
      queueTargets_.push_back(t.queue);
    } else if (t.role == Role::Periodic) {
      Watchdog w;
      w.id = nextObjectId_;
      nextObjectId_ += 0x40;
      watchdogs_.push_back(w);
      t.watchdog = static_cast<int>(watchdogs_.size()) - 1;
      periodics_.push_back(static_cast<int>(i));
    }
  }
  // Watchdog handlers give the event-driven tasks' semaphores; this needs
  // all of them made first.
  for (size_t i = 0; i < watchdogs_.size(); ++i)
    watchdogs_[i].sem = semTargets_.empty() ? -1 : semTargets_[i % semTargets_.size()];
  Watchdog spare;
  spare.id = nextObjectId_;
  nextObjectId_ += 0x40;
  watchdogs_.push_back(spare);
  spareWatchdog_ = static_cast<int>(watchdogs_.size()) - 1;

  // The clock, four device lines and a rare one at a high level.
  const struct {
    uint32_t level;
    LineKind kind;
    uint64_t meanNs;
  } lines[] = {
      {5, LineKind::Clock, clockPeriodNs_}, {1, LineKind::Device, 300000},
      {3, LineKind::Device, 800000},        {8, LineKind::Device, 2000000},
      {12, LineKind::Device, 5000000},      {200, LineKind::Spurious, 50000000},
  };
  for (const auto& l : lines) {
    Line line;
    line.level = l.level;
    line.kind = l.kind;
    line.meanNs = l.meanNs;
    scheduleNext(line);
    lines_.push_back(line);
  }
}

void KernelModel::start(uint32_t ticksPerSec, std::vector<Record>& out) {
  Record& begin = emit(out, kLogBegin, {1, ticksPerSec, config_.cpuId, 0});
  begin.ns = now_ = 0;
  for (const Task& t : tasks_) {
    Record& info = emit(out, kTaskInfo);
    info.ns = 0;
    emitTaskName(info, t);
  }
  emit(out, kTaskListEnd).ns = 0;
  now_ = 0;
}

uint32_t KernelModel::runningTid() const { return current_ < 0 ? kIdleTid : tasks_[current_].tid; }

uint32_t KernelModel::retireDeletedTid() {
  if (freeTids_.empty()) return 0;
  uint32_t tid = freeTids_.front();
  freeTids_.pop_front();
  return tid;
}

Record& KernelModel::emit(std::vector<Record>& out, uint16_t type, std::initializer_list<uint32_t> args) {
  now_ += rng_.between(300, 3000);
  out.emplace_back();
  Record& r = out.back();
  r.type = type;
  r.ns = now_;
  for (uint32_t a : args) r.args[r.nArgs++] = a;
  return r;
}

void KernelModel::emitTaskName(Record& r, const Task& t) {
  r.nArgs = 0;
  r.args[r.nArgs++] = t.tid;
  r.args[r.nArgs++] = static_cast<uint32_t>(t.priority);
  r.args[r.nArgs++] = static_cast<uint32_t>(t.name.size());
  r.data = t.name;
}

uint32_t KernelModel::payloadLength() {
  // Mostly short, some medium, a few up to 512 and now and then longer
  // (which the host stores cut to 512), never above maxString.
  uint32_t max = config_.maxString;
  uint32_t pick = rng_.below(100);
  uint32_t hi = pick < 70   ? 32
                : pick < 95 ? 256
                : pick < 99 ? kMaxStoredString
                            : std::max(max, kMaxStoredString);
  uint32_t lo = pick == 99 && max > kMaxStoredString ? kMaxStoredString + 1 : 0;
  return std::min(rng_.between(lo, hi), max);
}

void KernelModel::emitUser(std::vector<Record>& out, uint32_t number) {
  // A rare user event uses a number far up the range.
  if (rng_.oneIn(500)) number = rng_.between(10, 65535 - kUserFirst);
  uint32_t size = payloadLength();
  Record& r =
      emit(out, static_cast<uint16_t>(kUserFirst + number), {0x00800000 + (rng_.below(0x10000) << 2), size});
  r.data.resize(size);
  for (uint32_t i = 0; i < size; i += 8) {
    uint64_t bits = rng_.next();
    for (uint32_t j = i; j < size && j < i + 8; ++j, bits >>= 8) r.data[j] = static_cast<char>(bits & 0xFF);
  }
}

// ---- interrupts -----------------------------------------------------------

void KernelModel::scheduleNext(Line& line) {
  if (line.kind == LineKind::Clock)
    line.nextNs = std::max(line.nextNs + clockPeriodNs_, now_);
  else
    line.nextNs = now_ + line.meanNs / 2 + rng_.below(static_cast<uint32_t>(line.meanNs));
}

KernelModel::Line* KernelModel::nextLine() {
  Line* next = &lines_[0];
  for (Line& l : lines_)
    if (l.nextNs < next->nextNs) next = &l;
  return next;
}

void KernelModel::interrupt(std::vector<Record>& out, Line& line, int depth) {
  emit(out, static_cast<uint16_t>(kIntEnterFirst + line.level));
  scheduleNext(line);
  switch (line.kind) {
    case LineKind::Clock:
      clockBody(out);
      break;
    case LineKind::Device:
      deviceBody(out);
      break;
    case LineKind::Spurious:
      emitUser(out, kUserSpurious);
      break;
  }
  // Now and then a more urgent line fires while this one is in service.
  if (depth + 1 < kMaxNesting && rng_.oneIn(8)) {
    std::vector<Line*> higher;
    for (Line& l : lines_)
      if (l.level > line.level) higher.push_back(&l);
    if (!higher.empty()) interrupt(out, *higher[rng_.below(static_cast<uint32_t>(higher.size()))], depth + 1);
  }
  reschedule(out);
  emit(out, kIntExit);
}

void KernelModel::clockBody(std::vector<Record>& out) {
  ++clockTick_;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    Task& t = tasks_[i];
    if (t.wakeTick != clockTick_ || t.state == State::Deleted) continue;
    t.wakeTick = 0;
    if (t.state == State::Pended) {  // a timeout: the task gives up waiting
      Semaphore& s = sems_[t.pendSem];
      s.waiters.erase(std::find(s.waiters.begin(), s.waiters.end(), static_cast<int>(i)));
      t.pendSem = -1;
      t.timedOut = true;
    }
    t.state = State::Ready;
    emit(out, kTaskReady, {t.tid});
  }
  for (Watchdog& w : watchdogs_) {
    if (w.expireTick != clockTick_) continue;
    w.expireTick = 0;
    emit(out, kWdExpire, {w.id});
    if (w.sem >= 0) give(out, w.sem);
  }
  if (rng_.oneIn(20)) emitUser(out, kUserInterrupt);
}

void KernelModel::deviceBody(std::vector<Record>& out) {
  size_t targets = semTargets_.size() + queueTargets_.size();
  if (targets == 0 || rng_.oneIn(10)) {
    emitUser(out, kUserInterrupt);
    return;
  }
  size_t pick = rng_.below(static_cast<uint32_t>(targets));
  if (pick < semTargets_.size())
    give(out, semTargets_[pick]);
  else
    send(out, queueTargets_[pick - semTargets_.size()]);  // a full queue drops the message
}

// ---- kernel services ------------------------------------------------------

void KernelModel::wake(std::vector<Record>& out, int task) {
  Task& t = tasks_[task];
  t.state = State::Ready;
  t.wakeTick = 0;
  t.pendSem = -1;
  emit(out, kTaskReady, {t.tid});
}

void KernelModel::give(std::vector<Record>& out, int sem) {
  Semaphore& s = sems_[sem];
  if (!s.waiters.empty()) {
    // The semaphore passes straight to the first waiter; its count stays.
    int task = s.waiters.front();
    s.waiters.pop_front();
    emit(out, kSemGive, {s.id, s.count});
    tasks_[task].working = true;
    tasks_[task].workLeft = static_cast<int>(rng_.between(1, 3));
    wake(out, task);
    return;
  }
  s.count = s.kind == 1 ? s.count + 1 : 1;
  emit(out, kSemGive, {s.id, s.count});
}

bool KernelModel::send(std::vector<Record>& out, int queue) {
  Queue& q = queues_[queue];
  if (q.lengths.size() >= q.maxMsgs) return false;
  uint32_t len = rng_.between(1, q.maxLen);
  q.lengths.push_back(len);
  emit(out, kMsgQSend, {q.id, len, static_cast<uint32_t>(q.lengths.size())});
  if (!q.waiters.empty()) {
    int task = q.waiters.front();
    q.waiters.pop_front();
    wake(out, task);
  }
  return true;
}

void KernelModel::pend(std::vector<Record>& out, Task& t, uint32_t objectId) {
  emit(out, kTaskPend, {objectId});
  t.state = State::Pended;
}

// ---- scheduling -----------------------------------------------------------

bool KernelModel::runnable(int task) const {
  return task >= 0 && tasks_[task].state == State::Ready && !tasks_[task].suspended;
}

int KernelModel::bestReady() const {
  int best = -1;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    int index = static_cast<int>(i);
    if (index == current_ || !runnable(index)) continue;
    if (best < 0 || tasks_[i].priority < tasks_[best].priority) best = index;
  }
  return best;
}

void KernelModel::reschedule(std::vector<Record>& out) {
  int best = bestReady();
  if (!runnable(current_)) {
    if (best >= 0 || current_ >= 0) switchTo(out, best);
  } else if (best >= 0 && tasks_[best].priority < tasks_[current_].priority) {
    switchTo(out, best);
  }
}

void KernelModel::switchTo(std::vector<Record>& out, int task) {
  current_ = task;
  emit(out, kCtxSwitch, {runningTid()});
}

// ---- tasks ----------------------------------------------------------------

void KernelModel::step(std::vector<Record>& out) {
  if (!started_) {  // the first step hands the processor from idle to the tasks
    started_ = true;
    reschedule(out);
    return;
  }
  Line* line = nextLine();
  if (current_ < 0 || line->nextNs <= now_) {
    now_ = std::max(now_, line->nextNs);
    interrupt(out, *line, 0);
    return;
  }
  runTask(out);
}

void KernelModel::runTask(std::vector<Record>& out) {
  Task& t = tasks_[current_];
  switch (t.role) {
    case Role::Background:
      backgroundStep(out, t);
      break;
    case Role::Periodic:
      periodicStep(out, t);
      break;
    case Role::SemWaiter:
      semWaiterStep(out, t);
      break;
    case Role::QueueReader:
      queueReaderStep(out, t);
      break;
    case Role::Job:
      jobStep(out, t);
      break;
  }
}

void KernelModel::workStep(std::vector<Record>& out) {
  uint32_t pick = rng_.below(100);
  if (pick < 40) {
    emitUser(out, kUserWork);
  } else if (pick < 55) {
    mutexSection(out);
  } else if (pick < 75 && !queueTargets_.empty()) {
    if (send(out, queueTargets_[rng_.below(static_cast<uint32_t>(queueTargets_.size()))]))
      reschedule(out);
    else
      emitUser(out, kUserWork);
  } else if (pick < 90 && !semTargets_.empty()) {
    give(out, semTargets_[rng_.below(static_cast<uint32_t>(semTargets_.size()))]);
    reschedule(out);
  } else {
    emitUser(out, kUserWork + 1);
  }
}

void KernelModel::mutexSection(std::vector<Record>& out) {
  // Taken and given within one call, so the mutex is never contended.
  Semaphore& m = sems_[mutex_];
  emit(out, kSemTake, {m.id, kWaitForever});
  m.count = 0;
  emitUser(out, kUserWork);
  m.count = 1;
  emit(out, kSemGive, {m.id, m.count});
}

void KernelModel::backgroundStep(std::vector<Record>& out, Task& t) {
  uint32_t pick = rng_.below(1000);
  if (pick < 560) {
    emitUser(out, kUserBackground);
  } else if (pick < 700) {
    mutexSection(out);
  } else if (pick < 760) {
    Semaphore& b = sems_[broadcast_];
    emit(out, kSemFlush, {b.id});
    while (!b.waiters.empty()) {
      int task = b.waiters.front();
      b.waiters.pop_front();
      tasks_[task].working = true;
      tasks_[task].workLeft = static_cast<int>(rng_.between(1, 2));
      wake(out, task);
    }
    reschedule(out);
  } else if (pick < 790) {
    temporarySemaphore(out);
  } else if (pick < 820) {
    temporaryQueue(out);
  } else if (pick < 840) {
    Watchdog& w = watchdogs_[spareWatchdog_];
    if (w.expireTick == 0) {
      uint32_t delay = rng_.between(1, 10);
      emit(out, kWdStart, {w.id, delay});
      w.expireTick = clockTick_ + delay;
    } else {
      emit(out, kWdCancel, {w.id});
      w.expireTick = 0;
    }
  } else if (pick < 860 && !periodics_.empty()) {
    // Raise or restore a periodic task's priority.
    Task& p = tasks_[periodics_[rng_.below(static_cast<uint32_t>(periodics_.size()))]];
    p.priority = p.priority == p.basePriority ? std::max(p.basePriority - 30, 1) : p.basePriority;
    emit(out, kTaskPrioritySet, {p.tid, static_cast<uint32_t>(p.priority)});
    reschedule(out);
  } else if (pick < 875 && !periodics_.empty()) {
    Task& p = tasks_[periodics_[rng_.below(static_cast<uint32_t>(periodics_.size()))]];
    p.suspended = !p.suspended;
    emit(out, p.suspended ? kTaskSuspend : kTaskResume, {p.tid});
    reschedule(out);
  } else if (pick < 890) {
    if (liveJobs_ < kMaxLiveJobs)
      createJob(out);
    else
      emitUser(out, kUserBackground);
  } else if (pick < 891) {
    logPause(out);
  } else if (pick < 920) {
    // A short sleep, so that the processor is idle at times.
    uint32_t ticks = rng_.between(1, 3);
    emit(out, kTaskDelay, {ticks});
    t.state = State::Delayed;
    t.wakeTick = clockTick_ + ticks;
    reschedule(out);
  } else {
    emitUser(out, kUserBackground);
  }
}

void KernelModel::temporarySemaphore(std::vector<Record>& out) {
  uint32_t id = nextObjectId_;
  nextObjectId_ += 0x40;
  uint32_t kind = rng_.below(3);
  uint32_t count = kind == 2 ? 1 : rng_.below(2);
  emit(out, kSemCreate, {id, kind, count});
  if (kind != 2) {  // a mutex starts free; the others are given first
    count = kind == 1 ? count + 1 : 1;
    emit(out, kSemGive, {id, count});
  }
  emit(out, kSemTake, {id, 0});  // available, so the task does not wait
  emit(out, kSemDelete, {id});
}

void KernelModel::temporaryQueue(std::vector<Record>& out) {
  uint32_t id = nextObjectId_;
  nextObjectId_ += 0x40;
  uint32_t maxLen = rng_.between(8, 128);
  emit(out, kMsgQCreate, {id, rng_.between(2, 16), maxLen});
  uint32_t len = rng_.between(1, maxLen);
  emit(out, kMsgQSend, {id, len, 1});
  emit(out, kMsgQReceive, {id, len, 0});
  emit(out, kMsgQDelete, {id});
}

void KernelModel::createJob(std::vector<Record>& out) {
  uint32_t tid;
  if (!freeTids_.empty() && rng_.oneIn(2)) {  // the kernel reuses a deleted task's memory
    tid = freeTids_.front();
    freeTids_.pop_front();
  } else {
    tid = nextJobTid_;
    nextJobTid_ += 0x1c0;
  }
  size_t slot = 0;
  while (slot < tasks_.size() && tasks_[slot].state != State::Deleted) ++slot;
  if (slot == tasks_.size()) tasks_.emplace_back();
  Task& j = tasks_[slot] = Task();
  char name[32];
  std::snprintf(name, sizeof name, "tJob%u", ++jobSerial_);
  j.tid = tid;
  j.name = name;
  j.role = Role::Job;
  j.priority = j.basePriority = static_cast<int32_t>(rng_.between(20, 200));
  j.workLeft = static_cast<int>(rng_.between(2, 8));
  ++liveJobs_;
  Record& r = emit(out, kTaskCreate);
  emitTaskName(r, j);
  reschedule(out);
}

void KernelModel::logPause(std::vector<Record>& out) {
  // The running task pauses logging and does a stretch of work with
  // interrupts locked; nothing else happens until it resumes logging.
  emit(out, kLogPause);
  now_ += rng_.between(500000, 10000000);
  emit(out, kLogResume);
  for (Line& l : lines_) {
    if (l.kind == LineKind::Clock) l.nextNs = now_;  // the clock ticks lost meanwhile stay lost
    scheduleNext(l);
  }
}

void KernelModel::periodicStep(std::vector<Record>& out, Task& t) {
  Watchdog& w = watchdogs_[t.watchdog];
  if (!t.working) {  // a new cycle
    t.working = true;
    t.workLeft = static_cast<int>(rng_.between(1, 4));
    uint32_t delay = t.period + 2;
    emit(out, kWdStart, {w.id, delay});
    w.expireTick = clockTick_ + delay;
  } else if (t.workLeft > 0) {
    --t.workLeft;
    workStep(out);
  } else {
    // Usually the work beats the watchdog; now and then it is left to fire.
    if (w.expireTick != 0 && !rng_.oneIn(10)) {
      emit(out, kWdCancel, {w.id});
      w.expireTick = 0;
    }
    t.working = false;
    emit(out, kTaskDelay, {t.period});
    t.state = State::Delayed;
    t.wakeTick = clockTick_ + t.period;
    reschedule(out);
  }
}

void KernelModel::semWaiterStep(std::vector<Record>& out, Task& t) {
  if (t.timedOut) {  // the first step after a timeout reports it
    t.timedOut = false;
    emitUser(out, kUserTimeout);
    return;
  }
  if (t.working && t.workLeft > 0) {
    --t.workLeft;
    workStep(out);
    return;
  }
  t.working = false;
  Semaphore& s = sems_[t.sem];
  bool forever = t.sem == broadcast_ || !rng_.oneIn(3);
  uint32_t timeout = forever ? kWaitForever : rng_.between(1, 6);
  emit(out, kSemTake, {s.id, timeout});
  if (s.count > 0) {
    --s.count;
    t.working = true;
    t.workLeft = static_cast<int>(rng_.between(1, 3));
    return;
  }
  pend(out, t, s.id);
  s.waiters.push_back(current_);
  t.pendSem = t.sem;
  if (!forever) t.wakeTick = clockTick_ + timeout;
  reschedule(out);
}

void KernelModel::queueReaderStep(std::vector<Record>& out, Task& t) {
  if (t.working && t.workLeft > 0) {
    --t.workLeft;
    workStep(out);
    return;
  }
  t.working = false;
  Queue& q = queues_[t.queue];
  if (!q.lengths.empty()) {
    uint32_t len = q.lengths.front();
    q.lengths.pop_front();
    emit(out, kMsgQReceive, {q.id, len, static_cast<uint32_t>(q.lengths.size())});
    t.working = true;
    t.workLeft = static_cast<int>(rng_.between(1, 2));
    return;
  }
  pend(out, t, q.id);
  q.waiters.push_back(current_);
  reschedule(out);
}

void KernelModel::jobStep(std::vector<Record>& out, Task& t) {
  if (t.workLeft > 0) {
    --t.workLeft;
    if (rng_.oneIn(2))
      emitUser(out, kUserJob);
    else
      workStep(out);
    return;
  }
  emit(out, kTaskDelete, {t.tid});
  t.state = State::Deleted;
  freeTids_.push_back(t.tid);
  --liveJobs_;
  reschedule(out);
}

}  // namespace ztsim
