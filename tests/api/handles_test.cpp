// ZTContext, ZTEvent, ZTCtxIter and ZTEBIter over contexts built directly in
// the core of a real event base (on a real interpreter with the staged
// dictionary).
#include <gtest/gtest.h>

#include <string>

#include "dazazi/context.h"
#include "dazazi/event.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_handles.h"
#include "test_util.h"

using testutil::errorOf;

namespace {

// Builds an event with as many parameters as the list has values. CEvent takes seven values in any
// case, so the rest are filled with zeros that do not count: {0x10, 1} gives two parameters and
// five unused zeros. Callers must pass seven values at most, since the count comes from the list
// and not from the resized vector.
CEvent event(uint16_t type, double time, std::initializer_list<int> params, uint8_t state = 0) {
  std::vector<int> p(params);
  p.resize(7, 0);
  CEvent e(type, time, static_cast<unsigned>(params.size()), p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
  e.state = state;
  return e;
}

// The tests share one layout and rely on its positions: context 0 is "empty" without events,
// context 1 is "tA" with four events at the times 1, 2, 2 and 3. An event that a test adds to tA
// therefore has index 4. Events go in through the core, and the handles must show them without any
// load.
class HandlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The core belongs to eb_, and the context pointers below belong to the core, so all of them
    // are valid only while eb_ lives.
    core_ = eb_.core();
    empty_ = core_->contextAdd("empty", 7, 10, 0);
    task_ = core_->contextAdd("tA", 0x42, 20, 0);
    // semGive (21) has two UINT32 arguments in the reference dictionary.
    core_->eventAdd(task_, event(21, 1.0, {0x10, 1}, 3));
    // This event and the next have the same time on purpose, so that a search by time has to deal
    // with equal stamps.
    core_->eventAdd(task_, event(21, 2.0, {0x10, 2}));
    core_->eventAdd(task_, event(21, 2.0, {0x10, 3}));
    core_->eventAdd(task_, event(21, 3.0, {0x11, 4}));
  }

  ZTEventBase eb_;
  CEventBase* core_ = nullptr;
  CContext* empty_ = nullptr;
  CContext* task_ = nullptr;
};

TEST_F(HandlesTest, EmptyContextHasNoPositions) {
  ZTContext ctx(empty_);
  EXPECT_EQ(ctx.size(), 0u);
  EXPECT_TRUE(ctx.begin() == ctx.end());
  EXPECT_FALSE(static_cast<int>(ctx.begin()));
  EXPECT_EQ(errorOf([&] { ctx[0]; }), "ZTContext::operator[]|3|0");
  // A position in an empty context can be made and compared; only reading the event there throws.
  EXPECT_EQ(errorOf([&] { *ctx.begin(); }), "CContext::eventGet()|3|0");
}

TEST_F(HandlesTest, RangeErrorsCarryTheIndex) {
  ZTContext ctx(task_);
  // The call operator checks the index at once, so with four events 4 is already refused, though
  // it equals end().
  EXPECT_EQ(errorOf([&] { ctx(ctx.size()); }), "ZTContext::operator()|3|4");
  EXPECT_EQ(errorOf([&] { ctx[4]; }), "ZTContext::operator[]|3|4");
  EXPECT_EQ(errorOf([&] { *ctx(3); }), "no error");
  // Adding to an iterator checks nothing. The error comes only when it is read, and carries the
  // index reached, 9.
  EXPECT_EQ(errorOf([&] { *(ctx.begin() + 9); }), "CContext::eventGet()|3|9");
  EXPECT_EQ(errorOf([&] { *(eb_.begin() + 2); }), "in CEventBase operator []|3|2");
  // An iterator without an event base gives the same range error as one past the end, with its
  // index 0.
  EXPECT_EQ(errorOf([&] { *ZTEBIter(); }), "in CEventBase operator []|3|0");
}

TEST_F(HandlesTest, EventIsACopyOfTheStoredEvent) {
  ZTEvent ev = ZTContext(task_)[0];
  EXPECT_EQ(ev.type(), 21);
  EXPECT_EQ(ev.timeStamp(), 1.0);
  EXPECT_EQ(ev.state(), 3u);
  ASSERT_EQ(ev.numParams(), 2);
  EXPECT_EQ(ev.param(0), 0x10u);
  EXPECT_EQ(ev.param(1), 1u);
  EXPECT_EQ(ev.params()[1], 1u);
  EXPECT_STREQ(ev.name(), "semGive");
  EXPECT_EQ(errorOf([&] { ev.param(2); }), "ZTEvent::param()|3|2");
  ZTEvent copy = ev;
  EXPECT_EQ(copy.param(1), 1u);
  EXPECT_STREQ(copy.name(), "semGive");
}

TEST_F(HandlesTest, TimeOnlyEvent) {
  ZTEvent ev(12.5);
  EXPECT_EQ(ev.type(), 71);
  EXPECT_EQ(ev.numParams(), 0);
  EXPECT_EQ(ev.state(), 0u);
  EXPECT_STREQ(ev.name(), "UNKNOWN");
  EXPECT_EQ(errorOf([&] { ev.param(0); }), "ZTEvent::param()|3|0");
  core_->eventAdd(task_, event(21, 12.5, {1, 1}));
  // The stored event has type 21 and two parameters, the other type 71 and none, yet they are
  // equal: events compare by time alone.
  EXPECT_TRUE(ev == ZTContext(task_)[4]);
  EXPECT_TRUE(ZTEvent(1.0) < ev);
  EXPECT_FALSE(ev < ZTEvent(12.5));
  EXPECT_EQ(ZTEvent().timeStamp(), 0.0);
}

TEST_F(HandlesTest, UnknownTypeNameAndNoContextSwitch) {
  core_->eventAdd(task_, event(9999, 4.0, {5}));
  ZTEvent ev = ZTContext(task_)[4];
  EXPECT_STREQ(ev.name(), "UNKNOWN");
  // The handle starts out on a real context, so a call that emptied or changed it would be
  // noticed.
  ZTContext untouched(empty_);
  EXPECT_EQ(ev.isContextSwitch(&untouched), 0);  // no kernel information: no switches
  EXPECT_TRUE(untouched == ZTContext(empty_));
}

TEST_F(HandlesTest, IteratorWalksAndWrapsWithoutChecks) {
  ZTContext ctx(task_);
  ZTCtxIter it = ctx.begin();
  // The index is unsigned, so going below 0 wraps to 4294967295. That position is not valid, but
  // one step forward leads back to 0.
  --it;
  EXPECT_EQ(it.index(), 4294967295u);
  EXPECT_FALSE(static_cast<int>(it));
  ++it;
  EXPECT_EQ(it.index(), 0u);
  EXPECT_TRUE(static_cast<int>(it));
  // The postfix forms return the old position: this gives 0 and moves to 1, the next gives 1 and
  // moves to 0. Then += 3 and -= 2 leave 1, from which the sums below give 3 and 0.
  EXPECT_EQ((it++).index(), 0u);
  EXPECT_EQ((it--).index(), 1u);
  it += 3;
  EXPECT_EQ(it.index(), 3u);
  it -= 2;
  EXPECT_EQ((it + 2).index(), 3u);
  EXPECT_EQ((it - 1).index(), 0u);
  EXPECT_EQ(ctx.end() - ctx.begin(), 4);
  EXPECT_TRUE(it.context() == ctx);
  EXPECT_TRUE(ctx.begin() < ctx.end());
  EXPECT_FALSE(ctx.end() < ctx.begin());
  EXPECT_TRUE(ctx.end() != ctx.begin());
  int n = 0;
  for (ZTCtxIter e = ctx.begin(); e; ++e) ++n;
  EXPECT_EQ(n, 4);
}

TEST_F(HandlesTest, PositionsOfTwoContextsAreNeitherEqualNorOrdered) {
  ZTCtxIter a(task_, 1), b(empty_, 3);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  // The difference ignores the contexts and subtracts the indexes, 3 - 1 = 2, although the two
  // positions have no order.
  EXPECT_EQ(b - a, 2);
  EXPECT_TRUE(ZTCtxIter(ZTContext(task_), 1) == a);
}

TEST_F(HandlesTest, ContextIteratorsOfTwoEventBasesOrderByIndexAlone) {
  ZTEventBase other;
  ZTEBIter mine(eb_, 1), theirs(other, 2);
  EXPECT_TRUE(mine < theirs);
  // Equality needs the same event base as well as the same index, whereas < looks at the index
  // alone.
  EXPECT_FALSE(mine == ZTEBIter(other, 1));
  EXPECT_TRUE(mine == ZTEBIter(eb_.core(), 1));
  EXPECT_EQ(theirs - mine, 1);
}

TEST_F(HandlesTest, EventBaseIteratorVisitsContextsInOrder) {
  std::string names;
  for (ZTEBIter it = eb_.begin(); it != eb_.end(); ++it) names += std::string((*it).name()) + ",";
  EXPECT_EQ(names, "empty,tA,");
  ZTEBIter it = eb_.end();
  // With two contexts end() is 2. The prefix form gives 1, the postfix form gives 1 and leaves 0,
  // and += 2 leads back to 2.
  EXPECT_EQ((--it).index(), 1u);
  EXPECT_EQ((it--).index(), 1u);
  EXPECT_EQ((it + 1).index(), 1u);
  it += 2;
  EXPECT_EQ((it - 2).index(), 0u);
  EXPECT_TRUE(eb_[1] == ZTContext(task_));
}

TEST_F(HandlesTest, FindEventByTimeGivesTheFirstLaterEvent) {
  ZTContext ctx(task_);
  const struct {
    double t;
    unsigned index;
  } cases[] = {{0.5, 0}, {1.0, 1}, {2.0, 3}, {2.5, 3}, {3.0, 4}, {9.0, 4}};
  // Later means strictly later: 2.0 skips both events with that time and gives 3, and 3.0 gives 4,
  // which is end().
  for (const auto& c : cases) EXPECT_EQ(ctx.findEventByTime(c.t).index(), c.index) << c.t;
  EXPECT_EQ(ZTContext(empty_).findEventByTime(1.0).index(), 0u);
}

TEST_F(HandlesTest, ContextAttributes) {
  CContext* irq = core_->contextAdd("int3", 3, -4, 2);
  ZTContext ctx(irq);
  EXPECT_STREQ(ctx.name(), "int3");
  EXPECT_EQ(ctx.taskId(), 3u);
  EXPECT_EQ(ctx.priority(), -4);
  EXPECT_EQ(ctx.cpuId(), 2);
  EXPECT_EQ(ctx.processorNumber(), 0);
  EXPECT_EQ(ctx.uniqueId(), irq->uniqueId());
  // The handle was made from a bare core context, yet it finds its way back to the ZTEventBase
  // around that core.
  EXPECT_EQ(ctx.eventBase(), &eb_);
  EXPECT_TRUE(eb_.contextFromUniqueId(irq->uniqueId()) == ctx);
  // An id that no context has gives an empty handle and does not throw.
  EXPECT_TRUE(!eb_.contextFromUniqueId(-12345));
  EXPECT_TRUE(ctx < ZTContext(task_));
  EXPECT_FALSE(ZTContext(task_) < ctx);
  EXPECT_TRUE(!ZTContext());
  EXPECT_FALSE(!ctx);
  EXPECT_EQ(ZTContext().size(), 0u);
}

TEST_F(HandlesTest, InterruptAndIdleTests) {
  const struct {
    unsigned taskId;
    int priority;
    int interrupt, idle;
  } cases[] = {{5, -1, 1, 0}, {0xFFFFFFFFu, 256, 0, 1}, {0xFFFFFFFFu, -3, 1, 1}, {5, 0, 0, 0}};
  // A negative priority makes an interrupt and the task id 0xFFFFFFFF makes an idle context. The
  // two tests are independent, so the third case is both.
  for (const auto& c : cases) {
    ZTContext ctx(core_->contextAdd("c", c.taskId, c.priority, 0));
    EXPECT_EQ(ctx.isInterrupt(), c.interrupt) << c.taskId << " " << c.priority;
    EXPECT_EQ(ctx.isIdle(), c.idle) << c.taskId << " " << c.priority;
  }
}

TEST_F(HandlesTest, HandlesSeeEventsAddedLater) {
  ZTContext ctx(empty_);
  // The context is still empty, so this end position has index 0, which the next event will
  // occupy.
  ZTCtxIter end = ctx.end();
  core_->eventAdd(empty_, event(21, 5.0, {1, 2}));
  EXPECT_EQ(ctx.size(), 1u);
  EXPECT_TRUE(static_cast<int>(ctx.begin()));
  EXPECT_TRUE(static_cast<int>(end));  // position 0 is valid now
  ZTEvent snapshot = ctx[0];
  // Adding another event may move the stored ones, but the snapshot is a copy and must keep its
  // time of 5.0.
  core_->eventAdd(empty_, event(21, 6.0, {3, 4}));
  EXPECT_EQ(snapshot.timeStamp(), 5.0);
}

}  // namespace
