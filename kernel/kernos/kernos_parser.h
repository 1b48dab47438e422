// KernosParser: the parser of the reference kernel's logs. One instance
// serves one collection. It keeps a small model of the target (every task
// context with its state, the latest context of each task id, the running
// task, the entered interrupts) and stores every record as one event of the
// context that was running when the record was logged.
//
// The contexts belong to the event base. The parser keeps plain pointers to
// them, which stay valid because the event base never moves a context and
// nothing deletes one while a collection runs.
#ifndef KERNOS_PARSER_H
#define KERNOS_PARSER_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "dazazi/context.h"
#include "dazazi/event.h"
#include "dazazi/event_stack.h"
#include "dazazi/parser.h"
#include "dazazi/smart_ptr.h"
#include "kernel/kernos_events.h"

namespace kernos {

// The state of a stored event: that of the context storing it, after it.
enum TaskState : uint8_t {
  kRunning = 0,
  kReady = 1,
  kPended = 2,
  kDelayed = 3,
  kSuspended = 4,
  kDeleted = 5,
  kElsewhere = 6,  // after taskMigrate: the task runs on another processor
};

constexpr int kUnknownTaskPriority = 255;

class KernosKernelInfo : public CKernelInfo {
 public:
  int isCtxSwitchEvent(uint16_t type) override { return type == kCtxSwitch ? 1 : 0; }
};

class KernosParser : public CParser {
 public:
  KernosParser(CEventBase* eventBase, FILE* dumpFile);
  KernosParser(const KernosParser&) = delete;  // one model per collection
  KernosParser& operator=(const KernosParser&) = delete;
  ~KernosParser() override;

  void collectionBegin() override;
  void collectionEnd() override;
  void eventParse(uint16_t type, int hasTimestamp, uint32_t timestamp, int nArgs,
                  const uint32_t* args) override;
  smart_ptr<CKernelInfo> kernelInfo() override;

  // Records so far that made no sense to the kernel.
  uint64_t errorCount() const { return errors_; }

 private:
  // The model's view of one context: a task, the idle loop or an interrupt
  // level. Only tasks change state; idle and interrupts stay running (0).
  // A deleted task stays deleted even when a faulty switch runs it again.
  struct Context {
    CContext* context;
    uint32_t tid;
    uint8_t state;
    bool isTask;
    bool deleted;
  };

  // The record being parsed: its logged arguments, missing ones read as 0.
  struct Record {
    uint16_t type;
    uint32_t ticks;
    int hasTimestamp;
    int nArgs;
    const uint32_t* args;
    uint32_t arg(int i) const { return i < nArgs ? args[i] : 0; }
  };

  void clearState();
  double timeOf(const Record& r);
  void dump(const Record& r) const;
  void fault(const Record& r, const char* what);

  // Model steps, one per kind of record. Each changes the model and (but
  // logBegin and taskAppears, stored in idle or the running context) returns
  // the context that stores the record; the event's state is that context's
  // state afterwards.
  void logBegin(const Record& r);
  void taskAppears(const Record& r);
  Context* taskDelete(const Record& r);
  Context* taskPrioritySet(const Record& r);
  Context* ctxSwitch(const Record& r, CEvent& event);
  Context* markTask(const Record& r, uint8_t state);
  Context* markRunningTask(const Record& r, uint8_t state);
  Context* intEnter(const Record& r, CEvent& event);
  Context* intExit(const Record& r);

  Context* makeContext(const std::string& name, uint32_t tid, int priority, bool isTask);
  Context* makeIdle(int cpuId);
  // The latest context of tid (idle for 0xFFFFFFFF); an unknown task is made
  // for a tid that has none.
  Context* taskFor(uint32_t tid);
  std::string taskName(const Record& r);
  // The running context: the innermost entered interrupt, else the task
  // last switched to (idle before the first switch).
  Context* running() const;

  std::deque<Context> contexts_;                  // every context made, in order; a deque keeps addresses
  std::unordered_map<uint32_t, Context*> byTid_;  // the latest task context of each task id
  Context* idle_;
  Context* runningTask_;
  std::vector<Context*> interrupts_;  // by level; null until first entered
  EventStack entered_;                // intEnter events, innermost on top
  Context* innermost_;                // the top entry's interrupt (null: none entered), read per record
  bool logBegun_;
  int cpuId_;
  uint32_t ticksPerSec_;
  uint64_t rollovers_;
  double lastTime_;
  uint64_t records_;     // records parsed, this one included
  uint64_t lastFaulty_;  // number of the last faulty record, 0 for none
  uint64_t errors_;
  smart_ptr<CKernelInfo> kernelInfo_;
};

}  // namespace kernos

#endif
