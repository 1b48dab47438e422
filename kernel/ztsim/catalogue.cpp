/*
 * Answers what a record of a given type looks like, from constant descriptions that are never
 * copied. The individually listed types and the interrupt range are joined in one table indexed by
 * type, built on the first lookup. User events lie far above the table and share one description,
 * so they bypass it.
 */
#include "catalogue.h"

#include <array>

#include "record.h"

namespace ztsim {

namespace {

struct Entry {
  uint16_t type;
  EventDescription description;
};

// name, timestamp, nArgs, nLogArgs, stringArg
const Entry kEntries[] = {
    {kLogBegin, {"logBegin", true, 4, 4, -1}},
    {kTaskInfo, {"taskInfo", false, 4, 4, 3}},
    {kTaskCreate, {"taskCreate", true, 4, 4, 3}},
    {kTaskDelete, {"taskDelete", true, 1, 1, -1}},
    {kTaskPrioritySet, {"taskPrioritySet", true, 2, 2, -1}},
    {kCtxSwitch, {"ctxSwitch", true, 2, 1, -1}},
    {kTaskSuspend, {"taskSuspend", true, 1, 1, -1}},
    {kTaskResume, {"taskResume", true, 1, 1, -1}},
    {kTaskDelay, {"taskDelay", true, 1, 1, -1}},
    {kTaskReady, {"taskReady", true, 1, 1, -1}},
    {kTaskPend, {"taskPend", true, 1, 1, -1}},
    {kTaskMigrate, {"taskMigrate", true, 2, 2, -1}},
    {kSemCreate, {"semCreate", true, 3, 3, -1}},
    {kSemGive, {"semGive", true, 2, 2, -1}},
    {kSemTake, {"semTake", true, 2, 2, -1}},
    {kSemFlush, {"semFlush", true, 1, 1, -1}},
    {kSemDelete, {"semDelete", true, 1, 1, -1}},
    {kMsgQCreate, {"msgQCreate", true, 3, 3, -1}},
    {kMsgQSend, {"msgQSend", true, 3, 3, -1}},
    {kMsgQReceive, {"msgQReceive", true, 3, 3, -1}},
    {kMsgQDelete, {"msgQDelete", true, 1, 1, -1}},
    {kWdStart, {"wdStart", true, 2, 2, -1}},
    {kWdCancel, {"wdCancel", true, 1, 1, -1}},
    {kWdExpire, {"wdExpire", true, 1, 1, -1}},
    {kTickRollover, {"tickRollover", true, 0, 0, -1}},
    {kEventsLost, {"eventsLost", true, 1, 1, -1}},
    {kLogPause, {"logPause", true, 0, 0, -1}},
    {kLogResume, {"logResume", true, 0, 0, -1}},
    {kTaskListEnd, {"taskListEnd", false, 0, 0, -1}},
    {kLogEnd, {"logEnd", true, 0, 0, -1}},
    {kTimeEvent, {"time", true, 0, 0, -1}},
    {kValueEvent, {"value", true, 1, 1, -1}},
    {kIntExit, {"intExit", true, 0, 0, -1}},
};

// Shared by all interrupt levels, so the level must come from the record's type: 107 is level 107
// - 102 = 5.
const EventDescription kIntEnter = {"intEnter%d", true, 0, 0, -1};
const EventDescription kUser = {"user%d", true, 3, 3, 2};

// Every record passes through here, so the types below 600 are looked up in
// a table rather than by searching the entries.
using DescriptionTable = std::array<const EventDescription*, kIntEnterLast + 1>;

// Slots start null, so a type with no entry, such as 9, stays unknown. Indexing is unchecked: an
// entry's type must not exceed kIntEnterLast, and one inside the interrupt range would be
// overwritten by the second loop.
DescriptionTable makeTable() {
  DescriptionTable table{};
  for (const Entry& e : kEntries) table[e.type] = &e.description;
  for (int type = kIntEnterFirst; type <= kIntEnterLast; ++type) table[type] = &kIntEnter;
  return table;
}

}  // namespace

const EventDescription* describeEvent(uint16_t type) {
  static const DescriptionTable table = makeTable();
  if (isUserEvent(type)) return &kUser;
  // The bound check covers 600 to 39999, which are neither in the table nor user events.
  return type < table.size() ? table[type] : nullptr;
}

}  // namespace ztsim
