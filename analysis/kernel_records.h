// The kernel's records that the replay and the analyses follow, by what
// they mean rather than by the kernel's numbers (ZTKernelNumbers, which the
// parser plug-in fills in): a switch over a record's meaning reads as the
// kernel's story, whichever kernel numbered it.
#ifndef DAZAZI_ANALYSIS_KERNEL_RECORDS_H
#define DAZAZI_ANALYSIS_KERNEL_RECORDS_H

#include <cstdint>
#include <utility>
#include <vector>

#include "dazazi/parser.h"

namespace records {

enum Record : uint8_t {
  kOther,
  kIntEnter,
  kIntExit,
  kCtxSwitch,
  kTaskInfo,
  kTaskCreate,
  kTaskDelete,
  kTaskPrioritySet,
  kTaskSuspend,
  kTaskResume,
  kTaskDelay,
  kTaskReady,
  kTaskPend,
  kTaskMigrate,
  kSemCreate,
  kSemGive,
  kSemTake,
  kSemFlush,
  kSemDelete,
  kMsgQCreate,
  kUserEvent,
};

// The meaning of each event type of one kernel. A named record wins over
// the ranges of interrupt entries and user events.
class Records {
 public:
  explicit Records(const ZTKernelNumbers& numbers) : numbers_(numbers) {
    const std::pair<uint32_t, Record> named[] = {
        {numbers.intExit, kIntExit},         {numbers.ctxSwitch, kCtxSwitch},
        {numbers.taskInfo, kTaskInfo},       {numbers.taskCreate, kTaskCreate},
        {numbers.taskDelete, kTaskDelete},   {numbers.taskPrioritySet, kTaskPrioritySet},
        {numbers.taskSuspend, kTaskSuspend}, {numbers.taskResume, kTaskResume},
        {numbers.taskDelay, kTaskDelay},     {numbers.taskReady, kTaskReady},
        {numbers.taskPend, kTaskPend},       {numbers.taskMigrate, kTaskMigrate},
        {numbers.semCreate, kSemCreate},     {numbers.semGive, kSemGive},
        {numbers.semTake, kSemTake},         {numbers.semFlush, kSemFlush},
        {numbers.semDelete, kSemDelete},     {numbers.msgQCreate, kMsgQCreate},
    };
    for (const auto& n : named) {
      // Event types are 16-bit: a larger number names nothing.
      if (n.first > 0xFFFFu) continue;
      if (n.first >= table_.size()) table_.resize(n.first + 1, kOther);
      if (table_[n.first] == kOther) table_[n.first] = n.second;
    }
  }

  Record of(unsigned type) const {
    if (type < table_.size() && table_[type] != kOther) return static_cast<Record>(table_[type]);
    if (numbers_.isIntEnter(type)) return kIntEnter;
    if (numbers_.isUserEvent(type)) return kUserEvent;
    return kOther;
  }

  const ZTKernelNumbers& numbers() const { return numbers_; }

 private:
  ZTKernelNumbers numbers_;
  std::vector<uint8_t> table_;
};

}  // namespace records

#endif
