// Contexts by name and computed contexts.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>
#include <vector>

#include "event_base_fixture.h"

namespace {

using testutil::EventBaseTest;

// Adds a direct question to the interpreter about a command, so that a test can check for a
// missing one without evaluating a script that would fail.
class ComputedContextTest : public EventBaseTest {
 protected:
  bool hasCommand(const std::string& name) {
    Tcl_CmdInfo info;
    return Tcl_GetCommandInfo(interp_, name.c_str(), &info) != 0;
  }
};

// Case, a mere prefix and a trailing blank each prevent a match. The empty string is a name like
// any other, and a miss gives a handle on no context, which tests true with the ! operator.
TEST_F(ComputedContextTest, CtxFromNameTakesTheFirstExactMatch) {
  CContext* first = context("t1", 1);
  context("t1", 2);
  CContext* empty = context("", 3);
  context("", 4);
  EXPECT_EQ(eb_->ctxFromName("t1"), ZTContext(first));
  EXPECT_EQ(eb_->ctxFromName(""), ZTContext(empty));
  EXPECT_TRUE(!eb_->ctxFromName("T1"));
  EXPECT_TRUE(!eb_->ctxFromName("t"));
  EXPECT_TRUE(!eb_->ctxFromName("t1 "));
}

TEST_F(ComputedContextTest, CtxFromNameOnAnEventBaseWithoutContexts) {
  EXPECT_TRUE(!eb_->ctxFromName(""));
  EXPECT_TRUE(!eb_->ctxFromName("idle"));
}

TEST_F(ComputedContextTest, AttributesAndEvents) {
  CContext* task = context("task", 5);
  // The last event moves the event base's end time to 9.0, which becomes the time of the closing
  // event.
  events(task, {0.5, 9.0});
  eb_->core()->setCurrentProcessor(3);
  // The values are signed but parameters are read back as unsigned, so -5 is expected as
  // 4294967291, the same 32 bits.
  ZTEventBase::event_value values[] = {{1.0, 10}, {2.5, -5}};
  ZTContext c = eb_->computedContextAdd("load", values, 2, 7, 9);
  ASSERT_FALSE(!c);
  EXPECT_STREQ(c.name(), "load");
  EXPECT_EQ(c.taskId(), 0xFFFFFFFFu);
  EXPECT_EQ(c.isIdle(), 1);
  EXPECT_EQ(c.priority(), 300);
  EXPECT_EQ(c.cpuId(), 0);
  EXPECT_EQ(c.processorNumber(), 3);
  EXPECT_EQ(c.eventBase(), eb_.get());
  EXPECT_EQ(eb_->ctxFromName("load"), c);
  ASSERT_EQ(c.size(), 3u);
  struct Want {
    double time;
    std::vector<unsigned> params;
  } want[] = {{1.0, {10}}, {2.5, {static_cast<unsigned>(-5)}}, {9.0, {7, 9}}};
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ZTEvent e = c[i];
    EXPECT_EQ(e.type(), 72);
    EXPECT_EQ(e.state(), 0u);
    EXPECT_EQ(e.timeStamp(), want[i].time);
    ASSERT_EQ(e.numParams(), static_cast<int>(want[i].params.size()));
    for (unsigned k = 0; k < want[i].params.size(); ++k) EXPECT_EQ(e.param(k), want[i].params[k]);
  }
}

// Both numbers must be nonzero for the closing event: 5 and 0 add nothing, while -1 and -2 turn
// two values into three events. With no values and a full scale the closing event stands alone.
TEST_F(ComputedContextTest, ClosingEventOnlyWithBothScaleNumbers) {
  struct Case {
    unsigned count;
    int first, second;
    unsigned events;
  } cases[] = {{0, 5, 6, 1}, {0, 0, 0, 0}, {0, 5, 0, 0},  {0, 0, 5, 0},
               {2, 5, 0, 2}, {2, 0, 5, 2}, {2, -1, -2, 3}};
  ZTEventBase::event_value values[] = {{1.0, 1}, {2.0, 2}};
  // No other context supplies events here, so the interval is set by hand to fix the closing
  // event's time at 4.
  eb_->core()->intervalSet(0.0, 4.0);
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.count << " (" << k.first << ", " << k.second << ")");
    ZTContext c = eb_->computedContextAdd("v", values, k.count, k.first, k.second);
    ASSERT_FALSE(!c);
    ASSERT_EQ(c.size(), k.events);
    if (k.events > k.count) {
      ZTEvent closing = c[k.events - 1];
      EXPECT_EQ(closing.timeStamp(), 4.0);
      ASSERT_EQ(closing.numParams(), 2);
      EXPECT_EQ(static_cast<int>(closing.param(0)), k.first);
      EXPECT_EQ(static_cast<int>(closing.param(1)), k.second);
    }
  }
}

TEST_F(ComputedContextTest, ValuesKeepTheirOrder) {
  ZTEventBase::event_value values[] = {{3.0, 1}, {1.0, 2}, {2.0, 3}};
  const int64_t before = eb_->core()->outOfOrderEvents();
  ZTContext c = eb_->computedContextAdd("v", values, 3, 0, 0);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].timeStamp(), 3.0);
  EXPECT_EQ(c[1].timeStamp(), 1.0);
  EXPECT_EQ(c[2].timeStamp(), 2.0);
  // Out of time order, as for the plug-in's events: counted.
  EXPECT_EQ(eb_->core()->outOfOrderEvents() - before, 1);
  EXPECT_EQ(c[1].param(0), 2u);
}

// The fixed priority of 300 puts the context between 10 and 400 instead of at the end. A null
// array is accepted when the count is 0.
TEST_F(ComputedContextTest, TakesItsPlaceInTheContextOrder) {
  context("low", 10);
  context("high", 400);
  ZTContext c = eb_->computedContextAdd("mid", nullptr, 0, 0, 0);
  ASSERT_EQ(eb_->size(), 3u);
  EXPECT_EQ((*eb_)[1], c);
  EXPECT_EQ(c.size(), 0u);
}

// The command's name is the event base's command, a dot and the context's name, here "log.load".
TEST_F(ComputedContextTest, CommandIsNamedAfterTheEventBaseCommand) {
  context("task", 5);
  ASSERT_EQ(eb_->tclCmdCreate(interp_, "log"), 0);
  ZTEventBase::event_value values[] = {{1.0, 10}, {2.0, 20}};
  ZTContext c = eb_->computedContextAdd("load", values, 2, 0, 0);
  ASSERT_FALSE(!c);
  EXPECT_TRUE(hasCommand("log.load"));
  EXPECT_EQ(eval("log.load events"), "2");
  EXPECT_EQ(code(), TCL_OK);
  EXPECT_EQ(eval("log.load priority"), "300");
  EXPECT_EQ(eval("log.load taskId"), "0xffffffff");
}

// The two ways to reach a context by name part here: ctxFromName keeps finding the first one with
// 1 event, while the command now belongs to the second with 3.
TEST_F(ComputedContextTest, SameNameTwiceMakesTwoContextsAndTheLaterCommand) {
  ASSERT_EQ(eb_->tclCmdCreate(interp_, "log"), 0);
  ZTEventBase::event_value values[] = {{1.0, 10}, {2.0, 20}, {3.0, 30}};
  ZTContext first = eb_->computedContextAdd("load", values, 1, 0, 0);
  ZTContext second = eb_->computedContextAdd("load", values, 3, 0, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(eb_->size(), 2u);
  EXPECT_EQ(eb_->ctxFromName("load"), first);
  EXPECT_EQ(eval("log.load events"), "3");
}

TEST_F(ComputedContextTest, CommandGoesWithTheEventBase) {
  ASSERT_EQ(eb_->tclCmdCreate(interp_, "log"), 0);
  ZTEventBase::event_value values[] = {{1.0, 10}};
  eb_->computedContextAdd("load", values, 1, 0, 0);
  ASSERT_TRUE(hasCommand("log.load"));
  // Destroys the event base while the fixture's interpreter lives on, so the interpreter can still
  // be asked about the command.
  eb_.reset();
  EXPECT_FALSE(hasCommand("log.load"));
}

TEST_F(ComputedContextTest, FoundByNameAndSteppedThroughByACursor) {
  CContext* task = context("task", 5);
  events(task, {0.5, 1.5, 2.5});
  ASSERT_EQ(eb_->tclCmdCreate(interp_, "log"), 0);
  ZTEventBase::event_value values[] = {{1.0, 10}, {2.0, 20}, {3.0, 30}};
  eb_->computedContextAdd("load", values, 3, 0, 0);
  std::string cursor = eval("ztCoordsCreate cur " + handle() + " 0 load");
  ASSERT_EQ(code(), TCL_OK) << cursor;
  EXPECT_EQ(eval("cur contextName"), "task");  // any context: 0.5 comes first
  // With the lock the cursor passes over the task's events at 1.5 and 2.5 and visits only 1, 2 and
  // 3.
  eval("cur contextLock 1 load");
  std::vector<std::string> seen;
  while (eval("cur ++") == "1") seen.push_back(eval("cur * -format {%t %1}"));
  EXPECT_EQ(seen, (std::vector<std::string>{"1 value=0xa", "2 value=0x14", "3 value=0x1e"}));
  EXPECT_EQ(eval("cur contextName"), "load");
  // The ++ that ended the loop left the cursor on the last event at 3, so one step back lands on
  // 2.
  EXPECT_EQ(eval("cur --"), "1");
  EXPECT_EQ(eval("cur * -format {%n %t}"), "value 2");
}

}  // namespace
