// Cursors over real logs of the simulator, loaded as a host program loads
// them: every step must land where the merged, time-ordered list of all
// events says, in C++ and through the cursor command.
#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cursor_fixture.h"

namespace {

using cursortest::EventBaseTest;
using cursortest::where;

struct Entry {
  unsigned context, index;
  double time;
  ZTEvent event;
};

class CursorZtsimTest : public EventBaseTest {
 protected:
  void SetUp() override {
    EventBaseTest::SetUp();
    std::string log = dir_.file("sim.log");
    ASSERT_TRUE(cursortest::ztsimLog(log, "--events 20000 --tasks 8 --seed 3"));
    ASSERT_EQ(eb_->load(log.c_str()), 0);
    ASSERT_GT(eb_->numEvents(), 19000);
    for (unsigned i = 0; i < eb_->size(); ++i) {
      ZTContext c = (*eb_)[i];
      for (unsigned j = 0; j < c.size(); ++j) all_.push_back({i, j, 0.0, c[j]});
    }
    for (Entry& e : all_) e.time = e.event.timeStamp();
  }

  // The events a cursor must visit, in order: per distinct timestamp the
  // first matching one by context order, then by position (forwards) or the
  // last stored one of the first context that has one (backwards).
  std::vector<std::string> expected(int direction, const std::function<bool(const Entry&)>& match) {
    std::vector<const Entry*> m;
    for (const Entry& e : all_) {
      unsigned type = e.event.type();
      if ((type >= 52 && type <= 56) || type == 70) continue;
      if (match(e)) m.push_back(&e);
    }
    std::stable_sort(m.begin(), m.end(), [&](const Entry* x, const Entry* y) {
      if (x->time != y->time) return direction > 0 ? x->time < y->time : x->time > y->time;
      if (x->context != y->context) return x->context < y->context;
      return direction > 0 ? x->index < y->index : x->index > y->index;
    });
    std::vector<std::string> out;
    for (size_t k = 0; k < m.size(); ++k) {
      if (k > 0 && m[k]->time == m[k - 1]->time) continue;
      out.push_back(std::string((*eb_)[m[k]->context].name()) + "#" + std::to_string(m[k]->index));
    }
    return out;
  }

  std::vector<std::string> walk(ZTCoords c, int direction) {
    std::vector<std::string> out;
    if (where(c) != "nowhere" && direction > 0) out.push_back(where(c));
    while (c.move(direction)) out.push_back(where(c));
    return out;
  }

  testutil::TempDir dir_;
  std::vector<Entry> all_;
};

TEST_F(CursorZtsimTest, WalksEveryDistinctTimestampBothWays) {
  auto any = [](const Entry&) { return true; };
  std::vector<std::string> forwards = expected(+1, any), backwards = expected(-1, any);
  ASSERT_GT(forwards.size(), 1000u);
  ZTCoords c(eb_.get(), eb_->startTime() - 1, ZTCoords::anyContext(), ZTCoords::anyEvent(), 0, 0);
  EXPECT_EQ(walk(c, +1), forwards);
  ZTCoords end(eb_.get(), eb_->endTime() + 1, ZTCoords::anyContext(), ZTCoords::anyEvent(), 0, 0);
  EXPECT_EQ(where(end), "nowhere");
  EXPECT_EQ(walk(end, -1), backwards);
}

TEST_F(CursorZtsimTest, ContextTypeAndObjectLocks) {
  // The busiest task, and the object of its first semGive.
  unsigned busiest = 0;
  for (unsigned i = 1; i < eb_->size(); ++i)
    if ((*eb_)[i].size() > (*eb_)[busiest].size() && !(*eb_)[i].isIdle()) busiest = i;
  unsigned object = 0;
  bool haveObject = false;
  for (const Entry& e : all_) {
    if (e.event.type() == 21 && !haveObject) object = e.event.param(0), haveObject = true;
  }
  ASSERT_TRUE(haveObject);

  ZTCoords byContext(eb_.get(), -1.0, (*eb_)[busiest], ZTCoords::anyEvent(), 1, 0);
  EXPECT_EQ(walk(byContext, +1), expected(+1, [&](const Entry& e) { return e.context == busiest; }));

  ZTCoords byType(eb_.get(), -1.0, ZTCoords::anyContext(), 10, 0, 1);
  EXPECT_EQ(walk(byType, +1), expected(+1, [](const Entry& e) { return e.event.type() == 10; }));

  ZTCoords byObject(eb_.get(), eb_->endTime() + 1, ZTCoords::anyContext(), 71, 0, 0);
  byObject.objectIdSet(static_cast<int>(object));
  byObject.objectIdLock(1);
  std::vector<std::string> want = expected(-1, [&](const Entry& e) {
    int p = eb_->objectIdParamNum(e.event.type());
    return p >= 0 && p < e.event.numParams() && e.event.param(p) == object;
  });
  ASSERT_GT(want.size(), 2u);
  EXPECT_EQ(walk(byObject, -1), want);
}

TEST_F(CursorZtsimTest, CursorCommandStepsLikeTheCursor) {
  ASSERT_EQ(eb_->tclCmdCreate(interp_, "sim"), 0);
  std::vector<std::string> forwards = expected(+1, [](const Entry&) { return true; });
  std::string made = eval("ztCoordsCreate cur " + handle() + " -1");
  ASSERT_EQ(code(), TCL_OK) << made;
  std::vector<std::string> names;
  for (size_t k = 0; k < 500; ++k) {
    names.push_back(eval("cur contextName"));
    ASSERT_EQ(eval("cur ++"), "1");
  }
  for (size_t k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(names[k], forwards[k].substr(0, forwards[k].find('#')));
  }
  // The text of the event the cursor stands on, as the context command shows it.
  const std::string& at = forwards[500];
  std::string ctx = at.substr(0, at.find('#')), index = at.substr(at.find('#') + 1);
  EXPECT_EQ(eval("cur *"), eval("sim." + ctx + " " + index));
  eval("cur destroy");
}

}  // namespace
