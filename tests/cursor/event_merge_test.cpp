// The merged walk over contexts (ZTEventMerge): the order of the cursor's
// every-event step, on hand-made event bases with many equal times and on
// a simulator log, over parts of the log and chosen contexts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cursor_fixture.h"
#include "dazazi/zt_event_merge.h"

namespace {

using cursortest::EventBaseTest;

std::string at(const ZTCtxIter& position) {
  return std::string(position.context().name()) + "#" + std::to_string(position.index());
}

std::vector<std::string> walk(ZTEventMerge merge) {
  std::vector<std::string> out;
  ZTCtxIter position;
  double t = 0;
  while (merge.nextTime(&t)) {
    EXPECT_EQ(merge.next(&position), 1);
    EXPECT_EQ((*position).timeStamp(), t);
    out.push_back(at(position));
  }
  EXPECT_EQ(merge.next(&position), 0);
  return out;
}

// Every event in the step's order, from the first one on.
std::vector<std::string> steps(const ZTEventBase& eb) {
  std::vector<std::string> out;
  ZTCoords c(&eb, -1e300, ZTCoords::anyContext(), ZTCoords::anyEvent(), 0, 0);
  if (!c.current()) return out;
  while (c.step(-1)) {  // back to the first event in the step's order
  }
  do out.push_back(at(c.current()));
  while (c.step(+1));
  return out;
}

class EventMergeTest : public EventBaseTest {};

TEST_F(EventMergeTest, EqualTimesGoByContextOrderThenPosition) {
  CContext* a = context("A", 1);
  CContext* b = context("B", 2);
  CContext* c = context("C", 3);
  events(a, {1.0, 1.0, 2.0});
  events(b, {1.0, 3.0});
  events(c, {0.0, 1.0});
  const std::vector<std::string> all = {"C#0", "A#0", "A#1", "B#0", "C#1", "A#2", "B#1"};
  EXPECT_EQ(walk(ZTEventMerge(*eb_)), all);
  EXPECT_EQ(steps(*eb_), all);
  // Both ends of a range are in it.
  EXPECT_EQ(walk(ZTEventMerge(*eb_, {}, 1.0, 2.0)),
            (std::vector<std::string>{"A#0", "A#1", "B#0", "C#1", "A#2"}));
  EXPECT_EQ(walk(ZTEventMerge(*eb_, {}, 1.5, 1.9)), std::vector<std::string>{});
  EXPECT_EQ(walk(ZTEventMerge(*eb_, {}, 3.0, 3.0)), std::vector<std::string>{"B#1"});
  // Chosen contexts keep the event base's order, whatever order they come
  // in; a context given twice counts once, one of another event base not.
  ZTEventBase other;
  CContext* foreign = other.core()->contextAdd("X", 9, 1, 0);
  EXPECT_EQ(walk(ZTEventMerge(*eb_, {ZTContext(c), ZTContext(a), ZTContext(c), ZTContext(foreign)})),
            (std::vector<std::string>{"C#0", "A#0", "A#1", "C#1", "A#2"}));
}

TEST_F(EventMergeTest, NothingToWalk) {
  EXPECT_EQ(walk(ZTEventMerge(*eb_)), std::vector<std::string>{});
  CContext* a = context("A", 1);
  EXPECT_EQ(walk(ZTEventMerge(*eb_, {ZTContext(a)})), std::vector<std::string>{});
  events(a, {1.0});
  EXPECT_EQ(walk(ZTEventMerge(*eb_, {}, 2.0)), std::vector<std::string>{});
  EXPECT_EQ(walk(ZTEventMerge(*eb_, {}, -HUGE_VAL, 0.5)), std::vector<std::string>{});
}

// Random event bases of a few contexts with coarse times (many ties): the
// walk is the step's order, and a range is the part of it within the range.
TEST_F(EventMergeTest, AgreesWithTheStepOnRandomEventBases) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    eb_.reset();
    eb_ = std::make_unique<ZTEventBase>(interp_);
    std::vector<CContext*> contexts;
    for (int i = 0; i < 1 + static_cast<int>(rng() % 6); ++i)
      contexts.push_back(context("c" + std::to_string(i), static_cast<int>(rng() % 4)));
    for (CContext* c : contexts) {
      double t = 0;
      for (int k = static_cast<int>(rng() % 30); k > 0; --k) {
        t += static_cast<double>(rng() % 3) * 0.5;
        events(c, {t});
      }
    }
    std::vector<std::string> all = steps(*eb_);
    EXPECT_EQ(walk(ZTEventMerge(*eb_)), all);
    const double from = static_cast<double>(rng() % 20) * 0.5,
                 to = from + static_cast<double>(rng() % 10) * 0.5;
    std::vector<std::string> part;
    for (const std::string& e : all) {
      std::string name = e.substr(0, e.find('#'));
      unsigned index = static_cast<unsigned>(std::stoul(e.substr(e.find('#') + 1)));
      double t = 0;
      for (CContext* c : contexts)
        if (c->name() == name) t = c->timeStampAt(index);
      if (from <= t && t <= to) part.push_back(e);
    }
    EXPECT_EQ(walk(ZTEventMerge(*eb_, {}, from, to)), part);
  }
}

TEST(EventMergeZtsimTest, VisitsEveryEventOfASimulatorLogInTheStepsOrder) {
  testutil::TempDir dir;
  const std::string log = dir.file("target.log");
  ASSERT_TRUE(testutil::ztsimLog(log, "--seed 9 --events 4000 --ticks-per-sec 100000"));
  ZTEventBase eb;
  ASSERT_EQ(eb.load(log.c_str()), 0);
  std::vector<std::string> all = walk(ZTEventMerge(eb));
  EXPECT_EQ(all.size(), static_cast<std::size_t>(eb.numEvents()));
  EXPECT_EQ(all, steps(eb));
}

}  // namespace
