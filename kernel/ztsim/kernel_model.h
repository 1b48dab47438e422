// KernelModel is a deterministic model of one processor running the
// reference kernel. It produces the records the kernel would log, one burst
// at a time: step() runs either one interrupt (with everything nested in it)
// or one kernel call of the running task, so between two steps no interrupt
// is entered. The model owns all its tasks and kernel objects; records are
// appended to the caller's vector and belong to the caller.
#ifndef ZTSIM_KERNEL_MODEL_H
#define ZTSIM_KERNEL_MODEL_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "random.h"
#include "record.h"

namespace ztsim {

struct ModelConfig {
  uint64_t seed = 1;
  uint32_t cpuId = 0;
  uint32_t tasks = 8;         // tasks that exist when logging starts, 1 or more
  uint32_t maxString = 1500;  // longest user event payload
};

class KernelModel {
 public:
  explicit KernelModel(const ModelConfig& config);

  // The log's opening records: logBegin (with ticksPerSec), one taskInfo per
  // task and taskListEnd, all at time 0.
  void start(uint32_t ticksPerSec, std::vector<Record>& out);

  // Appends the records of the next thing that happens on the target.
  void step(std::vector<Record>& out);

  // Time of the last record produced.
  uint64_t now() const { return now_; }

  // The task the processor runs between steps (kIdleTid when idle).
  uint32_t runningTid() const;

  // Takes a task id that was deleted and will not be created again, or
  // returns 0 if there is none. Used to log a switch to a deleted task.
  uint32_t retireDeletedTid();

 private:
  enum class Role : uint8_t { Background, Periodic, SemWaiter, QueueReader, Job };
  enum class State : uint8_t { Ready, Pended, Delayed, Deleted };

  struct Task {
    uint32_t tid = 0;
    int32_t priority = 0;
    int32_t basePriority = 0;
    std::string name;
    Role role = Role::Job;
    State state = State::Ready;
    bool suspended = false;
    int sem = -1;           // semaphore this task takes (SemWaiter)
    int queue = -1;         // queue this task reads (QueueReader)
    int watchdog = -1;      // watchdog a periodic task arms each cycle
    uint32_t period = 0;    // clock ticks between cycles (Periodic)
    uint64_t wakeTick = 0;  // clock tick that ends a delay or a timeout; 0 for none
    int pendSem = -1;       // the semaphore the task is pended on, if any
    bool working = false;   // between taking its semaphore / message and waiting again
    bool timedOut = false;  // woken by the end of its semTake timeout
    int workLeft = 0;       // work steps before it waits again (a job: before it deletes itself)
  };

  struct Semaphore {
    uint32_t id = 0;
    uint32_t kind = 0;  // 0 binary, 1 counting, 2 mutex
    uint32_t count = 0;
    std::deque<int> waiters;
  };

  struct Queue {
    uint32_t id = 0;
    uint32_t maxMsgs = 0;
    uint32_t maxLen = 0;
    std::deque<uint32_t> lengths;
    std::deque<int> waiters;
  };

  struct Watchdog {
    uint32_t id = 0;
    uint64_t expireTick = 0;  // 0 while not armed
    int sem = -1;             // semaphore its handler gives, or -1
  };

  enum class LineKind : uint8_t { Clock, Device, Spurious };

  struct Line {
    uint32_t level = 0;
    LineKind kind = LineKind::Device;
    uint64_t meanNs = 0;
    uint64_t nextNs = 0;
  };

  Record& emit(std::vector<Record>& out, uint16_t type, std::initializer_list<uint32_t> args = {});
  void emitUser(std::vector<Record>& out, uint32_t number);
  void emitTaskName(Record& r, const Task& t);

  // Interrupt side.
  void interrupt(std::vector<Record>& out, Line& line, int depth);
  void clockBody(std::vector<Record>& out);
  void deviceBody(std::vector<Record>& out);
  void scheduleNext(Line& line);
  Line* nextLine();

  // Task side: one kernel call of the running task.
  void runTask(std::vector<Record>& out);
  void backgroundStep(std::vector<Record>& out, Task& t);
  void periodicStep(std::vector<Record>& out, Task& t);
  void semWaiterStep(std::vector<Record>& out, Task& t);
  void queueReaderStep(std::vector<Record>& out, Task& t);
  void jobStep(std::vector<Record>& out, Task& t);
  void workStep(std::vector<Record>& out);
  void mutexSection(std::vector<Record>& out);
  void temporarySemaphore(std::vector<Record>& out);
  void temporaryQueue(std::vector<Record>& out);
  void createJob(std::vector<Record>& out);
  void logPause(std::vector<Record>& out);

  // Kernel services shared by tasks and interrupts.
  void give(std::vector<Record>& out, int sem);
  bool send(std::vector<Record>& out, int queue);
  void wake(std::vector<Record>& out, int task);
  void pend(std::vector<Record>& out, Task& t, uint32_t objectId);

  // Scheduling.
  bool runnable(int task) const;
  int bestReady() const;
  void reschedule(std::vector<Record>& out);
  void switchTo(std::vector<Record>& out, int task);

  uint32_t payloadLength();
  int pickEventTask(Role role);

  ModelConfig config_;
  Random rng_;
  uint64_t now_ = 0;
  uint64_t clockTick_ = 0;
  uint64_t clockPeriodNs_ = 1000000;
  int current_ = -1;  // running task index, -1 for idle
  bool started_ = false;

  std::vector<Task> tasks_;
  std::vector<Semaphore> sems_;
  std::vector<Queue> queues_;
  std::vector<Watchdog> watchdogs_;
  std::vector<Line> lines_;
  int mutex_ = -1;
  int broadcast_ = -1;
  int spareWatchdog_ = -1;
  std::vector<int> semTargets_;    // semaphores that event-driven tasks wait on
  std::vector<int> queueTargets_;  // queues that event-driven tasks read
  std::vector<int> periodics_;
  std::deque<uint32_t> freeTids_;  // deleted tasks' ids, reused by new jobs
  uint32_t nextJobTid_ = 0x00780000;
  uint32_t nextObjectId_ = 0x00680000;
  uint32_t jobSerial_ = 0;
  uint32_t liveJobs_ = 0;
};

}  // namespace ztsim

#endif
