// CpuLog builds the reference-kernel log of one CPU of an imported trace.
// The head of a log (the task list and the first switch) depends on every
// sched_switch of the CPU, so the records of the events go to a body file
// first; finish() writes the head and the body into a file beside the log's
// name, and commit() renames it into place. A CpuLog that is destroyed
// without commit() removes every file it made: no partial log is left.
// Records go to the body file as they are made (a megabyte at a time), so
// a log's memory does not grow with what it holds, whatever the trace.
#ifndef ZT_IMPORT_CPU_LOG_H
#define ZT_IMPORT_CPU_LOG_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "log_encoder.h"
#include "record.h"

namespace ztimport {

class CpuLog {
 public:
  // The log of cpu, to be written as logPath. Nothing is created yet.
  CpuLog(uint32_t cpu, std::string logPath);
  ~CpuLog();
  CpuLog(const CpuLog&) = delete;
  CpuLog& operator=(const CpuLog&) = delete;

  // Opens the next event of the CPU at ns since the trace's first event:
  // the tickRollover records of the wraps since the previous record.
  void beginEvent(uint64_t ns);
  // Records at ns that an event of another CPU writes here (begun() only).
  void at(uint64_t ns);
  // An event of the CPU left out whole (its time is corrupt).
  void skipped() {
    ++events_;
    ++ignored_;
  }
  bool begun() const { return started_; }
  // ns of the latest record, or 0 before the first.
  uint64_t lastNs() const { return lastNs_; }

  // The records of the events (each after beginEvent or at). A switch is
  // switchOut (the task list, a pend), then switchIn (the ctxSwitch).
  void switchOut(uint32_t prevTid, const std::string& prevComm, int64_t prevPrio, int64_t prevState,
                 uint32_t nextTid, const std::string& nextComm, int64_t nextPrio);
  void switchIn(uint32_t nextTid);
  void taskReady(uint32_t tid);
  void taskMigrate(uint32_t tid, uint32_t cpu);
  void intEnter(uint32_t level);
  void intExit();
  void taskCreate(uint32_t tid, const std::string& comm);
  void taskDelete(uint32_t tid);
  void semTake(uint32_t semId);
  void semGive(uint32_t semId);
  void userEvent(uint16_t type, uint32_t addr, const std::string& data);
  void wdStart(uint32_t wdId, uint32_t delay);
  void wdCancel(uint32_t wdId);
  void wdExpire(uint32_t wdId);
  void eventsLost(uint32_t count);
  // An event of the CPU that has no records.
  void ignored() { ++ignored_; }

  // Writes the complete log beside its name, with a logEnd unless the
  // trace was cut off.
  void finish(bool logEnd = true);
  // Renames the finished log into place.
  void commit();

  uint32_t cpu() const { return cpu_; }
  const std::string& logPath() const { return logPath_; }
  uint64_t events() const { return events_; }
  uint64_t records() const { return records_; }
  uint64_t ignoredEvents() const { return ignored_; }
  bool cutOff() const { return cutOff_; }
  // The contexts the reference plug-in makes when it loads the log.
  uint64_t contexts() const;

 private:
  struct Task {
    std::string name;
    uint32_t priority;
  };

  void put(uint16_t type, uint8_t nArgs = 0, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0);
  void putData(uint16_t type, uint32_t a0, uint32_t a1, const std::string& data);
  void putTask(uint16_t type, uint32_t tid, uint32_t priority, const std::string& name);
  void emit();
  void flushBody();
  void noteSwitchTid(uint32_t tid, const std::string& comm, int64_t prio);
  void noteNamed(uint32_t tid);
  void writeAll(std::FILE* f, const std::string& path, const char* data, size_t n);

  uint32_t cpu_;
  std::string logPath_;
  ztsim::LogEncoder encoder_;
  ztsim::Record record_;  // reused for every record
  std::string buffer_;    // body bytes not yet written
  std::FILE* body_ = nullptr;
  std::string bodyPath_;
  std::string finishedPath_;  // the complete log, before commit

  bool started_ = false;
  bool cutOff_ = false;
  bool heading_ = false;  // finish() builds the head in memory
  uint64_t lastNs_ = 0;
  uint32_t firstTicks_ = 0;
  uint32_t ticks_ = 0;
  uint64_t wraps_ = 0;
  uint64_t events_ = 0;
  uint64_t records_ = 0;
  uint64_t ignored_ = 0;

  bool switched_ = false;
  bool waiting_ = false;  // a futex wait since the last switch on this CPU
  uint32_t waitAddress_ = 0;
  uint32_t firstPrevTid_ = 0;
  std::map<uint32_t, Task> switchTids_;        // named by a sched_switch, first naming wins
  std::unordered_set<uint32_t> forkChildren_;  // created by a fork on this CPU
  std::unordered_set<uint32_t> exited_;        // deleted on this CPU, not created again since
  // Every tid a record names, and whether a taskCreate named it first.
  std::unordered_map<uint32_t, bool> named_;
  uint64_t creates_ = 0;
  std::vector<bool> levels_;  // interrupt levels entered at least once
};

}  // namespace ztimport

#endif
