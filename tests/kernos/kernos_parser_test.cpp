// The kernos plug-in driven record by record through eventParse, on a real
// event base: contexts, time, states, parameters, faults and the dump.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/kernos_events.h"
#include "kernos_fixture.h"
#include "test_util.h"

namespace {

using kernostest::KernosTest;
using kernostest::parserInit;
using kernostest::pluginPath;

// Task id that selects the idle context: logBegin gives it to "idle", and a ctxSwitch naming it
// makes idle the running context.
constexpr uint32_t kIdle = 0xFFFFFFFF;

// --- entry point and kernel information ---------------------------------------

TEST(KernosPlugin, ExportsOnlyTheEntryPoint) {
  std::string cmd = "nm -D --defined-only '" + pluginPath() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> symbols;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    std::istringstream words(line);
    std::string address, kind, name;
    words >> address >> kind >> name;
    // With two columns on the line, the name has landed in kind and name is empty.
    if (name.empty()) name = kind;  // no address column for some kinds
    // Text, data and weak symbols: what another object could bind to.
    if (kind == "T" || kind == "D" || kind == "B" || kind == "W" || kind == "V" || kind == "R")
      symbols.push_back(name);
  }
  // A failing nm is reported here with its command; otherwise it would only show as a puzzling
  // empty symbol list below.
  ASSERT_EQ(pclose(p), 0) << cmd;
  // The order matters in this comparison: nm sorts by name unless told otherwise, so the expected
  // list is alphabetical too.
  EXPECT_EQ(symbols,
            (std::vector<std::string>{"ztParserInit", "ztParserKernelErrors", "ztParserKernelNumbers"}));
}

// The kernel's numbers come from its own list; a structure shorter than
// the plug-in knows is left alone.
TEST(KernosPlugin, KernelNumbersAreTheKernels) {
  ASSERT_NE(parserInit(), nullptr);  // loads the plug-in
  // RTLD_NOLOAD gives a handle only for a library that is already loaded, hence the parserInit()
  // call before it. The dlclose at the end drops just this extra reference; the handle opened in
  // parserInit keeps the plug-in mapped for later tests.
  void* lib = dlopen(pluginPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto* numbersOf = reinterpret_cast<ztParserKernelNumbersProc*>(dlsym(lib, "ztParserKernelNumbers"));
  ASSERT_NE(numbersOf, nullptr);
  ZTKernelNumbers n;
  // The fields start at 1, so a number that numbersOf fails to write shows up as 1 in the
  // comparisons below.
  n.userFirst = n.intEnterFirst = n.intEnterLast = n.bookkeepingFirst = n.bookkeepingLast = n.logEnd = 1;
  n.intExit = n.ctxSwitch = n.taskPend = n.taskMigrate = n.semTake = n.msgQCreate = n.stateDeleted = 1;
  numbersOf(&n);
  EXPECT_EQ(n.intExit, kernos::kIntExit);
  EXPECT_EQ(n.ctxSwitch, kernos::kCtxSwitch);
  EXPECT_EQ(n.taskPend, kernos::kTaskPend);
  EXPECT_EQ(n.taskMigrate, kernos::kTaskMigrate);
  EXPECT_EQ(n.semTake, kernos::kSemTake);
  EXPECT_EQ(n.msgQCreate, kernos::kMsgQCreate);
  EXPECT_EQ(n.stateDeleted, 5u);  // taskDelete leaves a task deleted (5)
  EXPECT_EQ(n.userFirst, kernos::kUserFirst);
  EXPECT_EQ(n.intEnterFirst, kernos::kIntEnterFirst);
  EXPECT_EQ(n.intEnterLast, kernos::kIntEnterLast);
  EXPECT_EQ(n.bookkeepingFirst, kernos::kTickRollover);
  EXPECT_EQ(n.bookkeepingLast, kernos::kTaskListEnd);
  EXPECT_EQ(n.logEnd, kernos::kLogEnd);
  ZTKernelNumbers shorter;
  // With this size the structure claims to end early. userFirst is the witness: its 1 would become
  // kUserFirst if the plug-in wrote to it regardless.
  shorter.size = 8;
  shorter.userFirst = 1;
  numbersOf(&shorter);
  EXPECT_EQ(shorter.userFirst, 1u);
  dlclose(lib);
}

TEST(KernosPlugin, NoEventBaseGivesNoParser) {
  ASSERT_NE(parserInit(), nullptr);
  EXPECT_EQ(parserInit()(nullptr, nullptr), nullptr);
}

TEST_F(KernosTest, ContextSwitchIsType10Only) {
  smart_ptr<CKernelInfo> info = parser_->kernelInfo();
  ASSERT_TRUE(info);
  // The counter is wider than 16 bits on purpose of the bound: a uint16_t is at most 0xFFFF, so it
  // would wrap to 0 and the loop would not end.
  for (unsigned type = 0; type <= 0xFFFF; ++type)
    EXPECT_EQ(info->isCtxSwitchEvent(static_cast<uint16_t>(type)) != 0, type == 10) << type;
  // startParser handed the parser's kernel information to the event base, so the base has to give
  // the same answers.
  EXPECT_NE(eb_->isCtxSwitchEvent(10), 0);
  EXPECT_EQ(eb_->isCtxSwitchEvent(100), 0);
}

TEST_F(KernosTest, EachCollectionHasItsOwnParser) {
  CParser* first = parser_.get();
  // Holding the first parser keeps it alive beside the second, so the two addresses compared below
  // belong to two live objects.
  smart_ptr<CParser> keep = parser_;
  startParser(nullptr);
  EXPECT_NE(parser_.get(), first);
  EXPECT_EQ(parser_->eventBase(), eb_.get());
}

// --- logBegin and the idle context --------------------------------------------

TEST_F(KernosTest, LogBeginMakesIdleAndSetsTheLogAttributes) {
  // The rate in this record already applies to the record's own time: 500 ticks at 250000 per
  // second give 0.002 s.
  logBegin(500, 250000, 3, 1);
  const CContext* idle = ctx("idle");
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->taskId(), kIdle);
  // 256 is one more than the 255 given to tasks known only by id, which puts idle behind them in
  // priority order.
  EXPECT_EQ(idle->priority(), 256);
  EXPECT_EQ(idle->cpuId(), 3);
  EXPECT_EQ(eb_->size(), 1u);
  EXPECT_EQ(eb_->thinMode(), 1);
  EXPECT_DOUBLE_EQ(eb_->secsPerTick(), 1.0 / 250000);

  std::vector<CEvent> ev = events(idle);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].type, 4);
  EXPECT_EQ(ev[0].state, 0);
  EXPECT_DOUBLE_EQ(ev[0].timeStamp, 500.0 / 250000);
  ASSERT_EQ(ev[0].numParams, 4);
  EXPECT_EQ(ev[0].params[0], 1u);
  EXPECT_EQ(ev[0].params[1], 250000u);
  EXPECT_EQ(ev[0].params[2], 3u);
  EXPECT_EQ(ev[0].params[3], 1u);
  EXPECT_EQ(eb_->numEvents(), 1);
}

TEST_F(KernosTest, EveryContextTakesTheCpuIdOfLogBegin) {
  logBegin(0, 1000, 7);
  taskInfo(0x10, 50, "t");
  sw(1, 0x20);
  rec(102, 2);
  for (const CContext& c : *eb_) EXPECT_EQ(c.cpuId(), 7) << c.name();
  // The four are idle, t, the context made by switching to the unknown id 0x20, and int0, entered
  // by type 102.
  EXPECT_EQ(eb_->size(), 4u);
}

TEST_F(KernosTest, LogBeginTaskInfoAndTaskListEndGoToIdleEvenInsideAnInterrupt) {
  logBegin();
  rec(105, 10);  // int3 entered
  taskInfo(0x10, 50, "late");
  rec(56, 0);
  EXPECT_EQ(shape("idle"), "4:0 5:0 56:0");
  // The interrupt stays entered throughout, yet holds only its own entry: these record types
  // bypass the current context.
  EXPECT_EQ(shape("int3"), "105:0");
}

// --- time ------------------------------------------------------------------------

TEST_F(KernosTest, TimeIsTicksOverTicksPerSecond) {
  logBegin(0, 1000);
  rec(21, 1, {1, 1});
  rec(21, 1500, {1, 2});
  rec(21, 0xFFFFFFFF, {1, 3});
  std::vector<CEvent> ev = events("idle");
  ASSERT_EQ(ev.size(), 4u);
  // Times are compared exactly. One division of the tick count by the rate gives these doubles;
  // multiplying by a rounded 1/1000 or summing differences could be off in the last bit.
  EXPECT_EQ(ev[1].timeStamp, 1.0 / 1000);
  EXPECT_EQ(ev[2].timeStamp, 1.5);
  EXPECT_EQ(ev[3].timeStamp, 4294967295.0 / 1000);
}

TEST_F(KernosTest, RolloversCountIncludingTheRolloverRecordItself) {
  logBegin(0xFFFFFF00u, 1000000);
  rec(21, 0xFFFFFFF0u, {1, 1});
  rec(52, 0x10);  // the wrap: its ticks are already past it
  rec(21, 0x20, {1, 2});
  rec(52, 0x5);  // a second wrap
  rec(21, 0x7, {1, 3});
  const double two32 = 4294967296.0;
  // A rollover adds 2^32 ticks starting with its own record. The first one carries 0x10, so its
  // time is (4294967296 + 16) / 1e6 = 4294.967312 s; without the addition, time would jump back.
  std::vector<double> expected = {0xFFFFFF00u / 1e6,    0xFFFFFFF0u / 1e6,       (two32 + 0x10) / 1e6,
                                  (two32 + 0x20) / 1e6, (2 * two32 + 0x5) / 1e6, (2 * two32 + 0x7) / 1e6};
  std::vector<CEvent> ev = events("idle");
  ASSERT_EQ(ev.size(), expected.size());
  for (size_t i = 0; i < ev.size(); ++i) EXPECT_EQ(ev[i].timeStamp, expected[i]) << i;
  EXPECT_EQ(ev[2].type, 52);
  EXPECT_EQ(ev[2].numParams, 0);
  EXPECT_EQ(eb_->startTime(), expected.front());
  EXPECT_EQ(eb_->endTime(), expected.back());
}

TEST_F(KernosTest, ManyRolloversStayExact) {
  logBegin(0, 1);
  for (int i = 0; i < 1000; ++i) rec(52, 3);
  // The sum is 4294967296003 ticks, far below 2^53, so a double holds it exactly and no tolerance
  // is needed.
  EXPECT_EQ(last("idle").timeStamp, 1000.0 * 4294967296.0 + 3);
}

TEST_F(KernosTest, RecordWithoutTimestampTakesThePreviousTime) {
  logBegin(100, 1000);
  taskInfo(0x10, 50, "a");
  rec(21, 4000, {1, 1});
  rec(56, 999999);  // taskListEnd: no timestamp, the ticks mean nothing
  std::vector<CEvent> ev = events("idle");
  ASSERT_EQ(ev.size(), 4u);
  // taskInfo has no timestamp and repeats the time of logBegin, 100 / 1000.
  EXPECT_EQ(ev[1].timeStamp, 0.1);
  // The helper rec passes 0 instead of 999999 for such a type, so 4.0 can only come from the
  // semGive before it.
  EXPECT_EQ(ev[3].timeStamp, 4.0);
}

TEST_F(KernosTest, FirstEventSetsTheIntervalExactly) {
  eb_->intervalSet(-50, 1e9);  // a stale interval from before any event
  logBegin(2000, 1000);
  // The first event must replace the interval. If it merely widened the stale one, the start would
  // stay at -50 and the end at 1e9.
  EXPECT_EQ(eb_->startTime(), 2.0);
  EXPECT_EQ(eb_->endTime(), 2.0);
  rec(21, 5000, {1, 1});
  EXPECT_EQ(eb_->startTime(), 2.0);
  EXPECT_EQ(eb_->endTime(), 5.0);
}

// --- task contexts -----------------------------------------------------------------

TEST_F(KernosTest, TaskInfoAndTaskCreateMakeNamedContexts) {
  logBegin();
  taskInfo(0x100, 100, "tNet");
  taskInfo(0x200, 0xFFFFFFFE, "tNeg");  // -2 as a signed priority
  rec(56, 0);
  taskCreate(50, 0x300, 7, "tJob");
  struct Case {
    const char* name;
    uint32_t tid;
    int priority;
  } cases[] = {{"tNet", 0x100, 100}, {"tNeg", 0x200, -2}, {"tJob", 0x300, 7}};
  for (const Case& c : cases) {
    const CContext* t = ctx(c.name);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(t->taskId(), c.tid) << c.name;
    EXPECT_EQ(t->priority(), c.priority) << c.name;
    EXPECT_EQ(t->size(), 0u) << c.name;  // nothing ran in them yet
  }
  // Sequence numbers grow in order of creation. The fixture's ctx() depends on this to pick the
  // newest of several contexts with one name.
  EXPECT_LT(ctx("tNet")->sequence(), ctx("tNeg")->sequence());
  EXPECT_LT(ctx("tNeg")->sequence(), ctx("tJob")->sequence());
  // The records that create tasks are stored in idle, which is running, and not in the contexts
  // they create.
  EXPECT_EQ(shape("idle"), "4:0 5:0 5:0 56:0 6:0");
  CEvent create = last("idle");
  ASSERT_EQ(create.numParams, 4);
  EXPECT_EQ(create.params[0], 0x300u);
  EXPECT_EQ(create.params[1], 7u);
  // The third parameter is the name length, 4 for "tJob".
  EXPECT_EQ(create.params[2], 4u);
}

TEST_F(KernosTest, TaskNamesAreReadWithTheirLength) {
  logBegin();
  std::string longName(512, 'x');
  longName[0] = 'L';
  rec(5, 0, {1, 1, 3, str("abcdef")});  // only nameLen bytes count
  taskInfo(2, 1, longName);
  rec(5, 0, {3, 1, 0, str("")});
  // The explicit length 5 keeps the zero byte and what follows it in the stored data. The name
  // still ends at the zero byte, so it is "ab" although nameLen is 5.
  rec(5, 0, {4, 1, 5, str(std::string("ab\0cd", 5))});
  rec(5, 0, {5, 1, 600, str(std::string(600, 'y'))});  // read as its stored 512 bytes
  EXPECT_EQ(ctx("abc")->taskId(), 1u);
  EXPECT_EQ(ctx(longName)->taskId(), 2u);
  EXPECT_EQ(ctx("")->taskId(), 3u);
  EXPECT_EQ(ctx("ab")->taskId(), 4u);
  EXPECT_EQ(ctx(std::string(512, 'y'))->taskId(), 5u);
}

TEST_F(KernosTest, FirstRecordNamingAnUnknownTidMakesItsContext) {
  struct Case {
    uint16_t type;
    std::vector<uint32_t> args;
  } cases[] = {
      {7, {0x11}}, {8, {0x12, 9}}, {10, {0x13}}, {11, {0x14}}, {12, {0x15}}, {14, {0x16}},
  };
  logBegin();
  for (const Case& c : cases) {
    std::vector<uint32_t> a = c.args;
    // Called directly because rec takes an initializer list and the arguments here are a vector.
    parser_->eventParse(c.type, 1, 10, static_cast<int>(a.size()), a.data());
    char name[32];
    std::snprintf(name, sizeof name, "task0x%08x", c.args[0]);
    const CContext* t = ctx(name);
    ASSERT_NE(t, nullptr) << c.type;
    EXPECT_EQ(t->taskId(), c.args[0]);
    // Only type 8, taskPrioritySet, brings a priority along; a task first seen through another of
    // these records gets 255.
    EXPECT_EQ(t->priority(), c.type == 8 ? 9 : 255) << c.type;
    EXPECT_EQ(count(name), 1);
    // Naming it again makes no second one.
    parser_->eventParse(c.type, 1, 11, static_cast<int>(a.size()), a.data());
    // This holds for type 7 too: deleting the same id again finds the deleted context. A new one
    // for a used id takes a taskCreate.
    EXPECT_EQ(count(name), 1);
  }
}

TEST_F(KernosTest, ObjectIdsAreNoTaskIds) {
  logBegin();
  // The argument is the object waited on. The task that pends is the running one, so taking 0x500
  // for a task id would add a context and break the size check below.
  rec(15, 1, {0x500});        // taskPend on an object
  rec(20, 2, {0x600, 0, 1});  // semCreate
  rec(21, 3, {0x600, 1});
  EXPECT_EQ(eb_->size(), 1u);
}

TEST_F(KernosTest, TaskPrioritySetChangesThePriorityNotTheOrder) {
  logBegin();
  taskInfo(1, 10, "a");
  taskInfo(2, 20, "b");
  rec(8, 5, {2, 0xFFFFFFFB});  // b to -5
  EXPECT_EQ(ctx("b")->priority(), -5);
  std::vector<std::string> order;
  for (const CContext& c : *eb_) order.push_back(c.name());
  // idle was made first but is listed last, so the contexts stand in priority order (10, 20, 256).
  // The new priority of b alone does not move it.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "idle"}));
  // Only an explicit sort applies the change: -5 now comes before 10.
  eb_->contextsSort();
  order.clear();
  for (const CContext& c : *eb_) order.push_back(c.name());
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "idle"}));
  EXPECT_EQ(shape("idle"), "4:0 5:0 5:0 8:0");
}

TEST_F(KernosTest, TaskCreateOfADeletedTidMakesANewContext) {
  logBegin();
  taskInfo(0x10, 10, "job");
  sw(1, 0x10);
  rec(7, 2, {0x10});  // deletes itself
  sw(3, kIdle);
  // The id 0x10 is reused. The old context must keep its events under "job", so the new task gets
  // a context of its own.
  taskCreate(4, 0x10, 12, "job2");
  sw(5, 0x10);
  rec(21, 6, {1, 1});
  ASSERT_NE(ctx("job"), nullptr);
  ASSERT_NE(ctx("job2"), nullptr);
  EXPECT_NE(ctx("job"), ctx("job2"));
  EXPECT_EQ(ctx("job2")->taskId(), 0x10u);
  EXPECT_EQ(ctx("job2")->priority(), 12);
  EXPECT_EQ(shape("job"), "7:5 10:5");
  EXPECT_EQ(shape("job2"), "21:0");
  std::vector<CEvent> idle = events("idle");
  EXPECT_EQ(idle.back().type, 10);
  // The first parameter of a switch is the context's unique id, which tells job from job2 where
  // the task id 0x10 would fit both.
  EXPECT_EQ(idle.back().params[0], uid(ctx("job2")));
}

// --- interrupts ----------------------------------------------------------------------

TEST_F(KernosTest, InterruptLevelsGetTheirContextsAtFirstEntry) {
  logBegin();
  // The level is the type minus 102, the task id is the level, and the priority is minus the level
  // minus 1. Type 150 gives level 48, id 48 and priority -49, so deeper levels sort further
  // forward than level 0.
  struct Case {
    uint16_t type;
    const char* name;
    uint32_t tid;
    int priority;
  } cases[] = {
      {102, "int0", 0, -1}, {103, "int1", 1, -2}, {150, "int48", 48, -49}, {599, "int497", 497, -498}};
  for (const Case& c : cases) {
    rec(c.type, 10);
    rec(100, 11);
    const CContext* i = ctx(c.name);
    ASSERT_NE(i, nullptr) << c.name;
    EXPECT_EQ(i->taskId(), c.tid);
    EXPECT_EQ(i->priority(), c.priority);
    EXPECT_EQ(shape(c.name), std::to_string(c.type) + ":0 100:0");
  }
  // A second entry at a known level must reuse its context and append to it.
  rec(103, 20);
  rec(100, 21);
  EXPECT_EQ(count("int1"), 1);
  EXPECT_EQ(shape("int1"), "103:0 100:0 103:0 100:0");
  EXPECT_EQ(shape("idle"), "4:0");
}

TEST_F(KernosTest, NestedInterruptsStoreInTheInnermost) {
  logBegin();
  taskInfo(0x10, 10, "t");
  sw(1, 0x10);
  // Entered interrupts form a stack and a record goes to the one on top. intExit is stored in the
  // interrupt it ends, before the one below takes over again.
  rec(104, 2);         // int2
  rec(21, 3, {7, 1});  // semGive in int2
  rec(109, 4);         // int7 nested
  rec(42, 5, {0x99});  // wdExpire in int7
  rec(100, 6);         // int7 exits
  rec(21, 7, {7, 2});  // back in int2
  rec(100, 8);         // int2 exits
  rec(22, 9, {7, 0});  // the task runs again
  EXPECT_EQ(shape("int2"), "104:0 21:0 21:0 100:0");
  EXPECT_EQ(shape("int7"), "109:0 42:0 100:0");
  EXPECT_EQ(shape("t"), "22:0");
  // The switch to t is here and not in t: a switch is stored in the context that was running when
  // it came.
  EXPECT_EQ(shape("idle"), "4:0 5:0 10:0");
}

// --- context switches and states -------------------------------------------------

TEST_F(KernosTest, CtxSwitchCarriesTheUniqueIdAndTheTid) {
  logBegin();
  taskInfo(0x10, 10, "a");
  taskInfo(0x20, 20, "b");
  sw(1, 0x10);
  sw(2, 0x20);
  sw(3, kIdle);
  // A row names the context left, the one entered, and the state of the one left after the switch.
  // A preempted task turns ready (1), while idle keeps 0. The switch is the last event of its
  // context in each row, so last() finds it.
  struct Case {
    const char* storedIn;
    const char* target;
    uint32_t tid;
    int state;
  } cases[] = {{"idle", "a", 0x10, 0}, {"a", "b", 0x20, 1}, {"b", "idle", kIdle, 1}};
  for (const Case& c : cases) {
    CEvent e = last(c.storedIn);
    ASSERT_EQ(e.type, 10) << c.storedIn;
    ASSERT_EQ(e.numParams, 2);
    EXPECT_EQ(e.params[0], uid(ctx(c.target))) << c.storedIn;
    EXPECT_EQ(eb_->contextFromUniqueId(static_cast<int>(e.params[0])), ctx(c.target));
    EXPECT_EQ(e.params[1], c.tid) << c.storedIn;
    EXPECT_EQ(e.state, c.state) << c.storedIn;
  }
}

// The number after the colon is the state of the context that stores the event, not of the task
// the record names: 0 running, 1 ready, 2 pended, 3 delayed, 4 suspended, 5 deleted, 6 on another
// processor. Idle and interrupt contexts show 0.
TEST_F(KernosTest, StatesOfTheStoringContextAfterEachRecord) {
  logBegin();
  taskInfo(0x10, 10, "a");
  taskInfo(0x20, 20, "b");
  sw(1, 0x10);
  rec(22, 2, {5, 100});  // semTake
  rec(15, 3, {5});       // a pends
  sw(4, 0x20);           // stored in a, which stays pended
  rec(11, 5, {0x10});    // b suspends a (pended a becomes suspended)
  rec(14, 6, {0x10});    // a ready
  rec(13, 7, {10});      // b delays itself
  sw(8, 0x10);           // stored in b: delayed
  rec(11, 9, {0x10});    // a suspends itself
  sw(10, kIdle);         // stored in a: suspended
  rec(12, 11, {0x10});   // idle resumes a
  sw(12, 0x10);
  rec(14, 13, {0x10});  // a made ready while running
  sw(14, 0x20);         // stored in a: ready
  sw(15, 0x20);         // b switches to itself: runs on
  EXPECT_EQ(shape("a"), "22:0 15:2 10:2 11:4 10:4 14:1 10:1");
  // 11:0 shows the difference: b stores the record that suspends a, and b itself is still running.
  // The final 10:0 is the switch to itself, which does not make it ready.
  EXPECT_EQ(shape("b"), "11:0 14:0 13:3 10:3 10:0");
  EXPECT_EQ(shape("idle"), "4:0 5:0 5:0 10:0 12:0 10:0");
}

TEST_F(KernosTest, TaskMigrateLeavesTheTaskElsewhereUntilReadiedOrRunHere) {
  logBegin();
  taskInfo(0x10, 10, "a");
  taskInfo(0x20, 20, "b");
  sw(1, 0x10);
  sw(2, 0x20);            // stored in a: ready
  rec(16, 3, {0x10, 1});  // a has gone to processor 1
  rec(21, 4, {1, 1});
  sw(5, 0x10);  // stored in b; a runs here again
  rec(21, 6, {1, 2});
  sw(7, 0x20);            // stored in a: ready
  rec(16, 8, {0x10, 2});  // gone again, then readied here
  rec(14, 9, {0x10});
  sw(10, 0x10);
  rec(16, 11, {0x20, 3});  // b, not running, leaves
  rec(16, 12, {0x10, 3});  // a, running, leaves: the switch leaves it elsewhere
  sw(13, kIdle);
  // Only a task that stores its own departure shows state 6, as a does with 16:6. The switch after
  // it must keep the 6 and not turn a ready. The earlier departures concern a task that is not
  // running, so they show the 0 of the storing context.
  EXPECT_EQ(shape("a"), "10:1 21:0 10:1 16:0 16:6 10:6");
  EXPECT_EQ(shape("b"), "16:0 21:0 10:1 16:0 14:0 10:1");
}

TEST_F(KernosTest, TaskPendInsideAnInterruptMarksTheRunningTask) {
  logBegin();
  taskInfo(0x10, 10, "a");
  sw(1, 0x10);
  rec(102, 2);
  rec(15, 3, {5});  // stored in int0, state 0; a is pended
  rec(100, 4);
  rec(21, 5, {5, 0});  // a still runs until a switch
  sw(6, kIdle);
  EXPECT_EQ(shape("int0"), "102:0 15:0 100:0");
  // The pend came while int0 was on top, so a has no record of its own for it; the state 2 first
  // appears on a's next record.
  EXPECT_EQ(shape("a"), "21:2 10:2");
}

TEST_F(KernosTest, CtxSwitchInsideAnInterruptTakesEffectAtTheOutermostExit) {
  logBegin();
  taskInfo(0x10, 10, "a");
  taskInfo(0x20, 20, "b");
  sw(1, 0x10);
  rec(102, 2);         // int0
  rec(103, 3);         // int1 nested
  rec(14, 4, {0x20});  // b ready
  // The switch is only noted here. Records keep going to int1 and then int0, and b takes over when
  // the last entered interrupt exits.
  sw(5, 0x20);         // stored in int1, state 0
  rec(100, 6);         // int1 exits
  rec(21, 7, {1, 1});  // still int0
  rec(100, 8);         // int0 exits: b runs
  rec(21, 9, {1, 2});
  sw(10, 0x10);
  EXPECT_EQ(shape("int1"), "103:0 14:0 10:0 100:0");
  EXPECT_EQ(shape("int0"), "102:0 21:0 100:0");
  EXPECT_EQ(shape("b"), "21:0 10:1");
  // Nothing was stored in a: the switch to it went to idle, and the records after that went to the
  // interrupts.
  EXPECT_EQ(shape("a"), "");
  // Index 2 is the switch, after the entry and taskReady. It names b at once, although b does not
  // run until int0 exits.
  CEvent s = events("int1")[2];
  EXPECT_EQ(s.params[0], uid(ctx("b")));
  EXPECT_EQ(s.params[1], 0x20u);
  // a was preempted while running: ready, then runs again.
  rec(13, 11, {1});
  EXPECT_EQ(shape("a"), "13:3");
}

TEST_F(KernosTest, SelfDeletedTaskStaysDeletedUntilTheSwitch) {
  logBegin();
  taskInfo(0x10, 10, "a");
  sw(1, 0x10);
  rec(7, 2, {0x10});
  // The deleted task is still the running context until the switch, so it goes on storing records,
  // now with state 5.
  rec(21, 3, {1, 1});
  sw(4, kIdle);
  EXPECT_EQ(shape("a"), "7:5 21:5 10:5");
}

// --- parameters --------------------------------------------------------------------

TEST_F(KernosTest, ParametersFollowTheDictionary) {
  logBegin();
  // A row gives the arguments sent and the parameters expected. The parameter count comes from the
  // dictionary and not from the number of arguments, so type 21 sent with one argument still
  // yields two parameters.
  struct Case {
    uint16_t type;
    std::vector<uint32_t> args;
    std::vector<uint32_t> params;
  } cases[] = {
      {20, {0xA, 1, 3}, {0xA, 1, 3}},
      {21, {0xA}, {0xA, 0}},  // a short record: missing arguments read 0
      {52, {}, {}},
      {53, {12}, {12}},
      {31, {0xB, 8, 2}, {0xB, 8, 2}},
      {40000, {0x1000, 3, 9}, {0x1000, 3, 9}},
      {65535, {1, 2, 3}, {1, 2, 3}},
      {72, {77}, {77}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> a = c.args;
    parser_->eventParse(c.type, 1, 5, static_cast<int>(a.size()), a.data());
    CEvent e = last("idle");
    ASSERT_EQ(e.type, c.type);
    ASSERT_EQ(e.numParams, c.params.size()) << c.type;
    for (size_t i = 0; i < c.params.size(); ++i) EXPECT_EQ(e.params[i], c.params[i]) << c.type;
    EXPECT_EQ(e.state, 0);
  }
}

TEST_F(KernosTest, UserEventKeepsItsDataHandle) {
  logBegin();
  std::string payload(600, 'p');
  uint32_t handle = str(payload);  // stored cut to 512, as the collector does
  rec(40007, 9, {0xCAFE, 512, handle});
  CEvent e = last("idle");
  ASSERT_EQ(e.numParams, 3);
  EXPECT_EQ(e.params[0], 0xCAFEu);
  EXPECT_EQ(e.params[1], 512u);
  // The event keeps the handle itself; the bytes stay in the event base and are fetched with
  // eventDataGet.
  EXPECT_EQ(e.params[2], handle);
  char buf[512];
  eb_->eventDataGet(e.params[2], buf, 512);
  EXPECT_EQ(std::string(buf, 512), payload.substr(0, 512));
}

// --- faults --------------------------------------------------------------------------

// Runs the records of f at a verbosity; gives the lines written to stderr.
template <class F>
std::vector<std::string> stderrLines(F f) {
  // gtest permits one stderr capture at a time, so f must not start another. The caller sets the
  // verbosity beforehand, since this helper does not touch it.
  testing::internal::CaptureStderr();
  f();
  std::string text = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A newline at the end of the text produces no extra empty line, so the number of lines can be
  // compared with the number of faults.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(KernosTest, IntExitWithNothingEnteredIsStoredInTheRunningTaskAndCounted) {
  eb_->setVerbosity(1);
  std::vector<std::string> lines = stderrLines([&] {
    logBegin();
    taskInfo(0x10, 10, "a");
    sw(1, 0x10);
    rec(100, 2);
    rec(15, 3, {4});
    rec(100, 4);
  });
  // A stray intExit leaves the state alone: the first finds a running (0), the second finds it
  // pended (2).
  EXPECT_EQ(shape("a"), "100:0 15:2 100:2");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("intExit with no interrupt entered"), std::string::npos) << lines[0];
  // rfind with position 0 can match only at the start, so this tests for the prefix.
  EXPECT_EQ(lines[0].rfind("kernos: ", 0), 0u) << lines[0];
}

TEST_F(KernosTest, SwitchToADeletedTaskRunsItsContext) {
  eb_->setVerbosity(2);
  std::vector<std::string> lines = stderrLines([&] {
    logBegin();
    taskInfo(0x10, 10, "a");
    taskInfo(0x20, 20, "b");
    rec(7, 1, {0x20});  // idle deletes b
    sw(2, 0x20);        // a fault: b runs all the same
    rec(21, 3, {1, 1});
    sw(4, 0x10);
  });
  EXPECT_EQ(shape("idle"), "4:0 5:0 5:0 7:0 10:0");
  EXPECT_EQ(last("idle").params[0], uid(ctx("b")));
  // The switch sets b running despite its deletion: 21:0, then the ordinary 10:1 when a takes
  // over.
  EXPECT_EQ(shape("b"), "21:0 10:1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("switch to deleted task 0x00000020"), std::string::npos) << lines[0];
}

TEST_F(KernosTest, FaultsAreSilentAtVerbosityZero) {
  std::vector<std::string> lines = stderrLines([&] {
    logBegin();
    rec(100, 1);
    rec(7, 2, {0x20});
    sw(3, 0x20);
  });
  EXPECT_TRUE(lines.empty());
  // The verbosity only governs the messages. The three faulty records are stored like logBegin,
  // which makes four events.
  EXPECT_EQ(eb_->numEvents(), 4);
}

TEST_F(KernosTest, OneLinePerFaultyRecord) {
  // Each case: records after logBegin and a task a (0x10, running), and the
  // number of them that are faults.
  struct Case {
    const char* what;
    std::vector<std::vector<uint32_t>> records;  // type, then arguments
    // Faults are counted per record, not per cause: the last case creates an existing task with an
    // unreadable name and still gives one line. A switch to a deleted task does not clear the
    // deletion, so switching to 0x30, away and back counts twice.
    size_t faults;
  } cases[] = {
      {"clean records", {{21, 1, 1}, {102}, {100}, {10, 0xFFFFFFFF}}, 0},
      {"two stray intExits", {{100}, {100}}, 2},
      {"stray intExit after a balanced pair", {{103}, {100}, {100}}, 1},
      {"switch to a deleted task", {{7, 0x30}, {10, 0x30}}, 1},
      {"a deleted task stays deleted once switched to", {{7, 0x30}, {10, 0x30}, {10, 0x10}, {10, 0x30}}, 2},
      {"deleted task deleted again", {{7, 0x30}, {7, 0x30}}, 1},
      {"deleted task made ready", {{7, 0x30}, {14, 0x30}}, 1},
      {"idle suspended", {{11, 0xFFFFFFFF}}, 1},
      {"idle given a priority", {{8, 0xFFFFFFFF, 3}}, 1},
      {"a self-deleted task pends", {{7, 0x10}, {15, 3}}, 1},
      {"a self-deleted task deletes itself again", {{7, 0x10}, {7, 0x10}}, 1},
      {"idle pends", {{10, 0xFFFFFFFF}, {15, 3}}, 1},
      {"task created twice", {{6, 0x10, 1, 0, 0}}, 1},
      {"task created with the idle id", {{6, 0xFFFFFFFF, 1, 0, 0}}, 1},
      {"a second logBegin", {{4, 1, 1000, 0, 0}}, 1},
      {"one record with two faults", {{6, 0x10, 1, 4, 999999}}, 1},
  };
  for (const Case& c : cases) {
    // The order keeps the fixture balanced: gtest has run SetUp before the body and runs TearDown
    // after it. Each case thus starts on a new event base, for which the verbosity has to be set
    // again.
    TearDown();
    SetUp();
    eb_->setVerbosity(1);
    // These four records run outside the capture, so only lines caused by the case itself are
    // counted.
    logBegin();
    taskInfo(0x10, 10, "a");
    taskInfo(0x30, 30, "c");
    sw(1, 0x10);
    int before = eb_->numEvents();
    std::vector<std::string> lines = stderrLines([&] {
      for (const std::vector<uint32_t>& r : c.records) {
        // The first number of a row is the record type; the rest are its arguments.
        std::vector<uint32_t> args(r.begin() + 1, r.end());
        parser_->eventParse(static_cast<uint16_t>(r[0]), 1, 5, static_cast<int>(args.size()), args.data());
      }
    });
    EXPECT_EQ(lines.size(), c.faults) << c.what;
    // A fault does not drop the record: as many events are added as records were sent.
    EXPECT_EQ(eb_->numEvents() - before, static_cast<int>(c.records.size())) << c.what;
    // This matters for the cases that aim at idle: neither the priority 3 nor the creation with
    // priority 1 may replace 256.
    EXPECT_EQ(ctx("idle")->priority(), 256) << c.what;
  }
}

TEST_F(KernosTest, RecordsBeforeLogBeginAreStoredInAnIdleContext) {
  eb_->setVerbosity(1);
  std::vector<std::string> lines = stderrLines([&] {
    rec(21, 5, {1, 1});
    logBegin(10, 1000, 2);
  });
  // The one line belongs to the early semGive. The logBegin after it is no second one, and it
  // takes over the idle context already made.
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(count("idle"), 1);
  EXPECT_EQ(shape("idle"), "21:0 4:0");
  EXPECT_DOUBLE_EQ(eb_->secsPerTick(), 1e-3);
}

TEST_F(KernosTest, ZeroTicksPerSecondIsAFaultNotADivision) {
  eb_->setVerbosity(1);
  std::vector<std::string> lines = stderrLines([&] {
    logBegin(0, 0);
    rec(21, 42, {1, 1});
  });
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::isfinite(last("idle").timeStamp));
  // Time goes on as if at one tick per second, so 42 ticks read as 42.0 s. The fault is reported
  // once, for logBegin, and not again for the record after it.
  EXPECT_EQ(last("idle").timeStamp, 42.0);
}

TEST_F(KernosTest, UnreadableTaskNameIsAFault) {
  eb_->setVerbosity(1);
  std::vector<std::string> lines = stderrLines([&] {
    logBegin();
    rec(5, 0, {0x44, 3, 4, 123456});  // no such event-data handle
  });
  EXPECT_EQ(lines.size(), 1u);
  // Without a readable name the task gets the name made from its id, as a task known only by id
  // does, but the priority in the record still counts.
  ASSERT_NE(ctx("task0x00000044"), nullptr);
  EXPECT_EQ(ctx("task0x00000044")->priority(), 3);
}

// Whatever the records, the parser stores one event per record with a set
// state and never throws.
TEST_F(KernosTest, ArbitraryRecordsNeverThrow) {
  // 100 stands twice, which doubles the share of exits against the three entry types 102, 103 and
  // 599.
  const uint16_t types[] = {4,  5,  6,  7,  8,  10,  11,  12,  13,  14,  15,    20,    21,   52,
                            53, 56, 70, 71, 72, 100, 100, 102, 103, 599, 40000, 40001, 65535};
  // The fixed seed makes a failure repeatable. The shift keeps the upper 31 bits, because the low
  // bits of such a generator repeat after short periods.
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(seed >> 33);
  };
  logBegin();
  uint32_t handle = str("name");
  for (int i = 0; i < 5000; ++i) {
    uint16_t type = types[next() % (sizeof types / sizeof types[0])];
    uint32_t args[4];
    for (uint32_t& a : args) {
      uint32_t pick = next() % 4;
      // A quarter of the arguments are the idle id and a quarter one of the ids 0x10 to 0x13, so
      // records keep meeting the same few tasks; purely random ids would hardly ever coincide.
      a = pick == 0 ? 0xFFFFFFFFu : pick == 1 ? 0x10 + next() % 4 : next();
    }
    if (type == 5 || type == 6) {
      // A length up to 4 fits the stored "name", and about half of these records use its handle,
      // so both readable and unreadable names occur.
      args[2] = next() % 5;
      args[3] = next() % 2 ? handle : next();
    }
    // From 0 to 4 arguments are announced, often fewer than a type has, but not more than the
    // array holds.
    int nArgs = static_cast<int>(next() % 5);
    // The timestamp flag is random as well, so it may disagree with the dictionary.
    ASSERT_NO_THROW(parser_->eventParse(type, static_cast<int>(next() % 2), next(), nArgs, args)) << i;
  }
  // Two arguments are announced with no array behind them; the record still has to be stored.
  ASSERT_NO_THROW(parser_->eventParse(21, 1, 0, 2, nullptr));
  // 5002 is logBegin, the 5000 random records and the one with null arguments.
  EXPECT_EQ(eb_->numEvents(), 5002);
  int total = 0;
  for (const CContext& c : *eb_) {
    for (const CEvent& e : events(&c)) {
      // 5 is enough as a bound because taskMigrate, the record that leads to state 6, is not among
      // the types drawn.
      EXPECT_LE(e.state, 5);
      EXPECT_LE(e.numParams, 7);
    }
    total += static_cast<int>(c.size());
  }
  // The sum over the contexts equals the event count, so no record was lost or stored in two
  // contexts.
  EXPECT_EQ(total, 5002);
}

// --- several collections -----------------------------------------------------------

TEST_F(KernosTest, TwoCollectionsBuildTwoModels) {
  eb_->setCurrentProcessor(0);
  logBegin(0, 1000, 0);
  taskInfo(0x10, 10, "a");
  // startParser replaces parser_, so this reference is what keeps the first collection alive until
  // it resumes below.
  smart_ptr<CParser> first = parser_;
  startParser(nullptr);
  eb_->setCurrentProcessor(1);
  logBegin(0, 1000, 1);
  taskInfo(0x10, 10, "a");
  sw(5, 0x10);
  // Parser and current processor have to change together, or new contexts and events would be
  // credited to the wrong processor.
  parser_ = first;
  eb_->setCurrentProcessor(0);
  rec(21, 6, {1, 1});  // processor 0 is still idle
  EXPECT_EQ(count("idle"), 2);
  EXPECT_EQ(count("a"), 2);
  for (const CContext& c : *eb_) {
    if (c.name() == "idle") {
      // Both idle contexts hold three events, but different ones: 4, 5, 21 on processor 0 and 4,
      // 5, 10 on processor 1. Had the switch to a leaked into the first parser, the semGive would
      // be in a.
      EXPECT_EQ(c.size(), 3u);
    }
    if (c.name() == "a") {
      EXPECT_EQ(c.size(), 0u);
    }
    EXPECT_EQ(c.cpuId(), c.processorNumber());
  }
}

// --- dump stream ---------------------------------------------------------------------

TEST_F(KernosTest, DumpWritesOneLinePerRecord) {
  testutil::TempDir dir;
  std::string path = dir.file("dump.txt");
  FILE* dump = std::fopen(path.c_str(), "w");
  ASSERT_NE(dump, nullptr);
  startParser(dump);
  logBegin(7, 1000, 2, 1);
  taskInfo(0x10, 10, "ab");
  rec(56, 0);
  // The largest tick value checks that ticks are printed unsigned; as a signed number it would
  // come out as -1.
  sw(4294967295u, 0x10);
  rec(100, 9);  // a fault, dumped like any record
  rec(40001, 10, {0xdeadbeef, 0, str("")});
  parser_->collectionEnd();
  // The parser holds the stream but the test closes it, so the parser is released first. Closing
  // also flushes the buffered lines before the file is read back.
  parser_ = smart_ptr<CParser>();
  std::fclose(dump);
  EXPECT_EQ(testutil::readFile(path),
            "4 7 0x00000001 0x000003e8 0x00000002 0x00000001\n"
            "5 - 0x00000010 0x0000000a 0x00000002 0x00000000\n"
            "56 -\n"
            "10 4294967295 0x00000010\n"
            "100 9\n"
            "40001 10 0xdeadbeef 0x00000000 0x00000001\n");
}

}  // namespace
