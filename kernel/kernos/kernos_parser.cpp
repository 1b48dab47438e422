// The reference kernel's parser: a small state machine over the log.
//
// The model, kept for one collection:
//  1. Every context the parser made, with the state it gives it. Only task
//     contexts change state (0 running, 1 ready, 2 pended, 3 delayed,
//     4 suspended, 5 deleted, 6 elsewhere: gone to another processor until
//     a record here readies or runs it); idle and interrupts are always 0.
//  2. For each task id its latest context. A deleted task keeps its context
//     (records naming it still find it) until a taskCreate of the same id
//     makes a new one; it stays deleted even if a faulty switch runs it.
//  3. The running task: the task or idle last switched to; idle before the
//     first switch.
//  4. The entered interrupts, innermost on top, on an EventStack: each entry
//     is the level's intEnter event, tagged with its context's unique id.
//     While one is entered, the innermost interrupt is the running context.
//
// Every record becomes one event of the context that stores it (the running
// context, apart from the few kinds that the idle context stores). Its state
// is that context's state after the record; its parameters are the logged
// arguments, then 0 for each argument that the log does not carry, except
// that a ctxSwitch carries the unique id of the context switched to in
// parameter 0 and the logged task id in parameter 1.
//
// Records that make no sense to the kernel are stored all the same and
// counted; see fault().
#include "kernos_parser.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dazazi/event_base.h"
#include "dazazi/event_format.h"
#include "dazazi/zt_error.h"

namespace kernos {

namespace {

// Task names are event data, stored cut to this.
constexpr unsigned kMaxName = CEventBase::kMaxEventData;

const char* const kStateNames[] = {"running",   "ready",   "pended",   "delayed",
                                   "suspended", "deleted", "elsewhere"};

}  // namespace

KernosParser::KernosParser(CEventBase* eventBase, FILE* dumpFile)
    : CParser(eventBase, dumpFile), kernelInfo_(new KernosKernelInfo) {
  clearState();
}

KernosParser::~KernosParser() = default;

void KernosParser::clearState() {
  contexts_.clear();
  byTid_.clear();
  idle_ = nullptr;
  runningTask_ = nullptr;
  interrupts_.assign(kIntEnterLast - kIntEnterFirst + 1, nullptr);
  entered_ = EventStack();
  innermost_ = nullptr;
  logBegun_ = false;
  cpuId_ = 0;
  ticksPerSec_ = 1;
  rollovers_ = 0;
  lastTime_ = 0.0;
  records_ = 0;
  lastFaulty_ = 0;
  errors_ = 0;
}

void KernosParser::collectionBegin() { clearState(); }

void KernosParser::collectionEnd() {
  if (dumpFile_) std::fflush(dumpFile_);
}

smart_ptr<CKernelInfo> KernosParser::kernelInfo() { return kernelInfo_; }

void KernosParser::eventParse(uint16_t type, int hasTimestamp, uint32_t timestamp, int nArgs,
                              const uint32_t* args) {
  Record r{type, timestamp, hasTimestamp, args ? std::max(nArgs, 0) : 0, args};
  ++records_;
  if (dumpFile_) dump(r);

  // The log's attributes and the rollover count are known before the
  // record's own time is taken: a rollover's ticks are already past the wrap.
  if (type == kLogBegin) {
    logBegin(r);
  } else if (!logBegun_) {
    if (!idle_) makeIdle(0);
    fault(r, "record before logBegin");
  }
  if (type == kTickRollover) ++rollovers_;
  double time = timeOf(r);

  const EventFormat* format = eventBase_->eventFormat(type);
  unsigned nParams = format ? format->nArgs : static_cast<unsigned>(r.nArgs);
  CEvent event(type, time, std::min(nParams, CEvent::kMaxParams));
  for (unsigned i = 0; i < event.numParams; ++i) event.params[i] = r.arg(static_cast<int>(i));

  Context* where;
  switch (type) {
    case kLogBegin:
    case kTaskListEnd:
      where = idle_;
      break;
    case kTaskInfo:
      taskAppears(r);
      where = idle_;
      break;
    case kTaskCreate:
      taskAppears(r);
      where = running();
      break;
    case kTaskDelete:
      where = taskDelete(r);
      break;
    case kTaskPrioritySet:
      where = taskPrioritySet(r);
      break;
    case kCtxSwitch:
      where = ctxSwitch(r, event);
      break;
    case kTaskSuspend:
      where = markTask(r, kSuspended);
      break;
    case kTaskResume:
    case kTaskReady:
      where = markTask(r, kReady);
      break;
    case kTaskMigrate:
      where = markTask(r, kElsewhere);
      break;
    case kTaskDelay:
      where = markRunningTask(r, kDelayed);
      break;
    case kTaskPend:
      where = markRunningTask(r, kPended);
      break;
    case kIntExit:
      where = intExit(r);
      break;
    default:
      where = isIntEnter(type) ? intEnter(r, event) : running();
      break;
  }

  event.state = where->state;
  eventBase_->intervalSet(time, time);
  eventBase_->eventAdd(where->context, event);
}

// (rollovers * 2^32 + ticks) / ticksPerSec; a record without a timestamp
// takes the time of the record before it.
double KernosParser::timeOf(const Record& r) {
  if (r.hasTimestamp) {
    uint64_t ticks = (rollovers_ << 32) | r.ticks;
    lastTime_ = static_cast<double>(ticks) / static_cast<double>(ticksPerSec_);
  }
  return lastTime_;
}

// One line per record: the type, the raw ticks ("-" for a record without a
// timestamp), then each logged argument in hex.
void KernosParser::dump(const Record& r) const {
  if (!dumpFile_) return;
  if (r.hasTimestamp)
    std::fprintf(dumpFile_, "%u %u", static_cast<unsigned>(r.type), static_cast<unsigned>(r.ticks));
  else
    std::fprintf(dumpFile_, "%u -", static_cast<unsigned>(r.type));
  for (int i = 0; i < r.nArgs; ++i) std::fprintf(dumpFile_, " 0x%08x", static_cast<unsigned>(r.args[i]));
  std::fputc('\n', dumpFile_);
}

// A record that makes no sense to the kernel: counted once, and told with
// one line on the standard error stream when the event base's verbosity is
// 1 or more, however many things are wrong with it. The record is stored all
// the same; the parser never throws for log content.
void KernosParser::fault(const Record& r, const char* what) {
  if (lastFaulty_ == records_) return;
  lastFaulty_ = records_;
  ++errors_;
  if (eventBase_->getVerbosity() < 1) return;
  std::fprintf(stderr, "kernos: record %llu (type %u, time %.9f): %s\n",
               static_cast<unsigned long long>(records_), static_cast<unsigned>(r.type), lastTime_, what);
}

// --- model steps -------------------------------------------------------------

void KernosParser::logBegin(const Record& r) {
  if (logBegun_) {
    fault(r, "logBegin inside the log");
    return;
  }
  logBegun_ = true;
  cpuId_ = static_cast<int>(r.arg(2));
  ticksPerSec_ = r.arg(1);
  if (ticksPerSec_ == 0) {
    fault(r, "logBegin with 0 ticks per second; taking 1");
    ticksPerSec_ = 1;
  }
  eventBase_->logAttrsSet(static_cast<int>(r.arg(3)), 1.0 / static_cast<double>(ticksPerSec_));
  if (!idle_) makeIdle(cpuId_);
}

// taskInfo and taskCreate: a new context for the task id. A task id whose
// context was deleted simply gets a new one; one whose context is still in
// use gets one too, as the log says, but that is a fault.
void KernosParser::taskAppears(const Record& r) {
  uint32_t tid = r.arg(0);
  if (tid == kIdleTid) {
    fault(r, "task created with the idle task's id");
    return;
  }
  auto it = byTid_.find(tid);
  if (it != byTid_.end() && !it->second->deleted) {
    char what[128];
    std::snprintf(what, sizeof what, "task 0x%08x created again while it exists", static_cast<unsigned>(tid));
    fault(r, what);
  }
  byTid_[tid] = makeContext(taskName(r), tid, static_cast<int32_t>(r.arg(1)), true);
}

KernosParser::Context* KernosParser::taskDelete(const Record& r) { return markTask(r, kDeleted); }

KernosParser::Context* KernosParser::taskPrioritySet(const Record& r) {
  Context* task = taskFor(r.arg(0));
  if (!task->isTask) {
    fault(r, "priority set of the idle task");
  } else {
    // The new order applies at the event base's next sort.
    task->context->setPriority(static_cast<int32_t>(r.arg(1)));
  }
  return running();
}

// Stored in the context running before the switch. The task that was running
// is left in the state its records marked, or ready when it was running; the
// task switched to runs, even one that was deleted (a fault).
KernosParser::Context* KernosParser::ctxSwitch(const Record& r, CEvent& event) {
  Context* from = running();
  uint32_t to = r.arg(0);
  Context* target = taskFor(to);
  if (target->deleted) {
    char what[128];
    std::snprintf(what, sizeof what, "switch to deleted task 0x%08x", static_cast<unsigned>(to));
    fault(r, what);
  }
  if (runningTask_->isTask && runningTask_->state == kRunning) runningTask_->state = kReady;
  runningTask_ = target;
  target->state = kRunning;

  if (event.numParams > 0) event.params[0] = static_cast<uint32_t>(target->context->uniqueId());
  if (event.numParams > 1) event.params[1] = to;
  return from;
}

// taskSuspend, taskResume, taskReady, taskMigrate, taskDelete: a change of state of the
// task named in argument 0, stored in the running context.
KernosParser::Context* KernosParser::markTask(const Record& r, uint8_t state) {
  uint32_t tid = r.arg(0);
  Context* task = taskFor(tid);
  char what[128];
  if (!task->isTask) {
    std::snprintf(what, sizeof what, "the idle task made %s", kStateNames[state]);
    fault(r, what);
  } else if (task->deleted) {
    std::snprintf(what, sizeof what, "deleted task 0x%08x made %s", static_cast<unsigned>(tid),
                  kStateNames[state]);
    fault(r, what);
  } else {
    task->state = state;
    task->deleted = state == kDeleted;
  }
  return running();
}

// taskPend, taskDelay: the running task blocks itself, even while an
// interrupt is entered (the record is then stored in the interrupt).
KernosParser::Context* KernosParser::markRunningTask(const Record& r, uint8_t state) {
  char what[128];
  if (!runningTask_->isTask) {
    std::snprintf(what, sizeof what, "the idle task made %s", kStateNames[state]);
    fault(r, what);
  } else if (runningTask_->deleted) {
    std::snprintf(what, sizeof what, "deleted task 0x%08x made %s", static_cast<unsigned>(runningTask_->tid),
                  kStateNames[state]);
    fault(r, what);
  } else {
    runningTask_->state = state;
  }
  return running();
}

// Stored in the interrupt's own context, once it is the running one.
KernosParser::Context* KernosParser::intEnter(const Record& r, CEvent& event) {
  unsigned level = r.type - kIntEnterFirst;
  Context*& interrupt = interrupts_[level];
  if (!interrupt) {
    char name[32];
    std::snprintf(name, sizeof name, "int%u", level);
    interrupt = makeContext(name, level, -1 - static_cast<int>(level), false);
  }
  event.state = interrupt->state;
  entered_.push(event, static_cast<unsigned>(interrupt->context->uniqueId()));
  innermost_ = interrupt;
  return interrupt;
}

// Stored in the interrupt's context before it stops running. With no
// interrupt entered it is a fault, stored in the running task.
KernosParser::Context* KernosParser::intExit(const Record& r) {
  Context* interrupt = running();
  CEvent entry;
  unsigned tag = 0;
  if (entered_.pop(&entry, &tag) != 0) fault(r, "intExit with no interrupt entered");
  const int top = entered_.size() - 1;
  innermost_ = top >= 0 ? interrupts_[entered_.eventAt(top).type - kIntEnterFirst] : nullptr;
  return interrupt;
}

// --- contexts ------------------------------------------------------------------

KernosParser::Context* KernosParser::makeContext(const std::string& name, uint32_t tid, int priority,
                                                 bool isTask) {
  CContext* context = eventBase_->contextAdd(name, tid, priority, cpuId_);
  contexts_.push_back(Context{context, tid, isTask ? kReady : kRunning, isTask, false});
  return &contexts_.back();
}

KernosParser::Context* KernosParser::makeIdle(int cpuId) {
  cpuId_ = cpuId;
  idle_ = makeContext("idle", kIdleTid, kIdlePriority, false);
  runningTask_ = idle_;
  return idle_;
}

KernosParser::Context* KernosParser::taskFor(uint32_t tid) {
  if (tid == kIdleTid) return idle_;
  auto it = byTid_.find(tid);
  if (it != byTid_.end()) return it->second;
  char name[32];
  std::snprintf(name, sizeof name, "task0x%08x", static_cast<unsigned>(tid));
  Context* task = makeContext(name, tid, kUnknownTaskPriority, true);
  byTid_[tid] = task;
  return task;
}

// The STRING argument of taskInfo / taskCreate, nameLen (argument 2) bytes of
// the event data at the handle in argument 3, up to a zero byte. A name that
// cannot be read is a fault; the task is then named like an unknown one.
std::string KernosParser::taskName(const Record& r) {
  uint32_t tid = r.arg(0);
  unsigned length = std::min<uint32_t>(r.arg(2), kMaxName);
  char buf[kMaxName];
  bool readable = r.nArgs >= 4 && (length == 0 || r.arg(3) < eventBase_->eventDataCount());
  if (readable && length > 0) {
    try {
      eventBase_->eventDataGet(r.arg(3), buf, length);
    } catch (const zt_error&) {
      readable = false;
    }
  }
  if (!readable) {
    fault(r, "task name not in the event data");
    std::snprintf(buf, sizeof buf, "task0x%08x", static_cast<unsigned>(tid));
    return buf;
  }
  return std::string(buf, strnlen(buf, length));
}

KernosParser::Context* KernosParser::running() const { return innermost_ ? innermost_ : runningTask_; }

}  // namespace kernos
