// The every-event step (ZTCoords::next / prev): hand-made cases, and random
// event bases and cursor states checked against a plain model of the merged
// order (time, then context order, then position), so that any faster
// search behind the step must agree with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cursor_fixture.h"

namespace {

using cursortest::EventBaseTest;
using cursortest::where;

class StepTest : public EventBaseTest {
 protected:
  ZTCoords cursorAt(double t) {
    return ZTCoords(eb_.get(), t, ZTCoords::anyContext(), ZTCoords::anyEvent(), 0, 0);
  }
  // Where each step in a direction leads, until it fails.
  std::vector<std::string> walk(ZTCoords& c, int direction) {
    std::vector<std::string> out{where(c)};
    while (c.step(direction) == 1) out.push_back(where(c));
    return out;
  }
};

TEST_F(StepTest, VisitsEqualTimesThatMovePassesOver) {
  CContext* a = context("A", 1);
  CContext* b = context("B", 2);
  events(a, {1.0, 2.0, 2.0});
  events(b, {1.0, 2.0, 3.0});
  ZTCoords c = cursorAt(0.0);
  ASSERT_EQ(where(c), "A#0");
  EXPECT_EQ(walk(c, +1), (std::vector<std::string>{"A#0", "B#0", "A#1", "A#2", "B#1", "B#2"}));
  EXPECT_EQ(where(c), "B#2") << "a failed step leaves the cursor";
  EXPECT_EQ(walk(c, -1), (std::vector<std::string>{"B#2", "B#1", "A#2", "A#1", "B#0", "A#0"}));
  EXPECT_EQ(c.prev(), 0);
  EXPECT_EQ(where(c), "A#0");
  EXPECT_DOUBLE_EQ(c.time(), 1.0);
}

TEST_F(StepTest, VisitsTheTypesThatMoveNeverReaches) {
  CContext* a = context("A");
  event(a, 1.0, 13, {1});
  event(a, 2.0, 52);  // tick rollover
  event(a, 3.0, 70);  // log end
  ZTCoords c = cursorAt(0.0);
  EXPECT_EQ(walk(c, +1), (std::vector<std::string>{"A#0", "A#1", "A#2"}));
  ZTCoords d = cursorAt(0.0);
  EXPECT_EQ(d.move(+1), 0);
}

TEST_F(StepTest, HonoursTheLocks) {
  CContext* a = context("A", 1);
  CContext* b = context("B", 2);
  event(a, 1.0, 13, {1});
  event(b, 1.0, 15, {7});
  event(a, 2.0, 15, {8});
  event(b, 2.0, 13, {1});
  event(b, 2.0, 15, {7});
  ZTCoords c = cursorAt(0.0);
  c.eventTypeSet(15);
  c.eventTypeLock(1);
  EXPECT_EQ(walk(c, +1), (std::vector<std::string>{"A#0", "B#0", "A#1", "B#2"}));
  c.objectIdSet(7);
  c.objectIdLock(1);
  EXPECT_EQ(walk(c, -1), (std::vector<std::string>{"B#2", "B#0"}));
  ZTCoords d = cursorAt(0.0);
  d.contextSet(ZTContext(b));
  d.contextLock(1);
  EXPECT_EQ(walk(d, +1), (std::vector<std::string>{"A#0", "B#0", "B#1", "B#2"}));
}

TEST_F(StepTest, StartsFromTheTimeWhenNotOnAnEventThere) {
  CContext* a = context("A", 1);
  CContext* b = context("B", 2);
  events(a, {1.0, 2.0});
  events(b, {2.0, 3.0});
  ZTCoords c = cursorAt(5.0);  // after the last event: nowhere
  ASSERT_EQ(where(c), "nowhere");
  EXPECT_EQ(c.next(), 0);
  ASSERT_EQ(c.prev(), 1);  // the last event at or before 5
  EXPECT_EQ(where(c), "B#1");

  // A timeSet that finds nothing keeps the current event under the new
  // time; the step starts from the time, and an event at that very time is
  // the first one either way.
  ZTCoords d = cursorAt(0.0);
  ASSERT_EQ(where(d), "A#0");
  d.timeSet(3.0);
  ASSERT_EQ(where(d), "A#0");
  ASSERT_EQ(d.next(), 1);
  EXPECT_EQ(where(d), "B#1");
  d = cursorAt(0.0);
  d.timeSet(3.0);
  ASSERT_EQ(d.prev(), 1);
  EXPECT_EQ(where(d), "B#1");
  d = cursorAt(0.0);
  d.timeSet(2.5);  // finds B#1 at 3.0
  ASSERT_EQ(where(d), "B#1");
  d.timeSet(2.0 + 1.0);  // nothing after 3: stays on B#1, which lies at 3
  ASSERT_EQ(d.prev(), 1);
  EXPECT_EQ(where(d), "B#0");
}

TEST_F(StepTest, EmptyBasesAndEmptyContexts) {
  ZTCoords none;
  EXPECT_EQ(none.next(), 0);
  EXPECT_EQ(none.prev(), 0);
  ZTCoords empty = cursorAt(0.0);
  EXPECT_EQ(empty.next(), 0);
  context("Empty", 1);
  CContext* b = context("B", 2);
  events(b, {1.0});
  ZTCoords c = cursorAt(0.0);
  EXPECT_EQ(where(c), "B#0");
  EXPECT_EQ(c.next(), 0);
  EXPECT_EQ(c.prev(), 0);
  ZTCoords locked = cursorAt(0.0);
  locked.contextSet(ZTCoords::anyContext());  // the first context, which is empty
  locked.contextLock(1);
  EXPECT_EQ(locked.next(), 0);
  EXPECT_EQ(locked.prev(), 0);
}

// --- against a model -----------------------------------------------------------

struct ModelEvent {
  double time;
  unsigned context;
  unsigned index;
};

// The model: every event that passes the locks, in merged order; the step
// is the first one above (below) the start key.
struct Expected {
  bool found = false;
  ModelEvent at{0.0, 0, 0};
};

Expected model(const ZTEventBase& eb, const ZTCoords& c, int direction) {
  std::vector<ModelEvent> all;
  for (unsigned i = 0; i < eb.size(); ++i) {
    if (c.contextLocked() && i != c.contextIndex()) continue;
    ZTContext ctx = eb[i];
    for (unsigned j = 0; j < ctx.size(); ++j) {
      ZTEvent e = ctx[j];
      if (c.eventTypeLocked() && e.type() != c.eventType()) continue;
      const int p = eb.objectIdParamNum(e.type());
      if (c.objectIdLocked() &&
          (p < 0 || p >= e.numParams() || e.param(p) != static_cast<uint32_t>(c.objectId())))
        continue;
      all.push_back({e.timeStamp(), i, j});
    }
  }
  auto key = [](const ModelEvent& e) {
    return std::make_tuple(e.time, static_cast<long long>(e.context), static_cast<long long>(e.index));
  };
  std::sort(all.begin(), all.end(),
            [&](const ModelEvent& x, const ModelEvent& y) { return key(x) < key(y); });

  // The start: the current event if it lies at the cursor's time.
  const bool forwards = direction > 0;
  std::tuple<double, long long, long long> from{c.time(), forwards ? -1 : 1LL << 60,
                                                forwards ? -1 : 1LL << 60};
  ZTCtxIter cur = c.current();
  if (!!cur.context() && cur.index() < cur.context().size() &&
      cur.context()[cur.index()].timeStamp() == c.time()) {
    for (unsigned i = 0; i < eb.size(); ++i)
      if (eb[i] == cur.context())
        from = std::make_tuple(c.time(), static_cast<long long>(i), static_cast<long long>(cur.index()));
  }
  Expected want;
  if (forwards) {
    for (const ModelEvent& e : all)
      if (key(e) > from) return Expected{true, e};
  } else {
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (key(*it) < from) return Expected{true, *it};
  }
  return want;
}

TEST_F(StepTest, RandomBasesAndCursorsAgreeWithTheModel) {
  std::mt19937 rng(12);
  for (int round = 0; round < 300; ++round) {
    TearDown();
    SetUp();
    const int n = 1 + static_cast<int>(rng() % 6);
    std::vector<CContext*> ctx;
    for (int i = 0; i < n; ++i) ctx.push_back(context("C" + std::to_string(i), static_cast<int>(rng() % 3)));
    for (CContext* c : ctx) {
      const int count = static_cast<int>(rng() % 10);  // some contexts stay empty
      // Every other base has contexts that begin late, so that a step also
      // meets contexts lying wholly after or before its time.
      double t = round % 2 ? static_cast<double>(rng() % 6) * 0.5 : 0.0;
      for (int k = 0; k < count; ++k) {
        t += (rng() % 3) * 0.5;  // many equal timestamps
        static const uint16_t kTypes[] = {12, 13, 15, 52, 70};
        event(c, t, kTypes[rng() % 5], {static_cast<uint32_t>(1 + rng() % 2)});
      }
    }
    ZTCoords c = cursorAt(static_cast<double>(rng() % 8) * 0.5 - 0.5);
    for (int op = 0; op < 80; ++op) {
      switch (rng() % 10) {  // change the cursor's state now and then
        case 0:
          c.timeSet(static_cast<double>(rng() % 12) * 0.25 - 0.5);
          break;
        case 1:
          c.move(rng() % 2 ? 1 : -1);
          break;
        case 2:
          c.contextLock(static_cast<int>(rng() % 2));
          c.contextSet((*eb_)[static_cast<unsigned>(rng() % static_cast<unsigned>(n))]);
          break;
        case 3:
          c.eventTypeLock(static_cast<int>(rng() % 3 == 0));
          c.eventTypeSet(static_cast<unsigned short>(rng() % 2 ? 13 : 15));
          break;
        case 4:
          c.objectIdLock(static_cast<int>(rng() % 3 == 0));
          c.objectIdSet(static_cast<int>(1 + rng() % 2));
          break;
        default:
          break;
      }
      const int direction = rng() % 2 ? 1 : -1;
      const Expected want = model(*eb_, c, direction);
      const ZTCoords before = c;
      const int moved = c.step(direction);
      ASSERT_EQ(moved, want.found ? 1 : 0) << "round " << round << " op " << op << " from " << where(before);
      if (!want.found) {
        EXPECT_EQ(c.current(), before.current());
        EXPECT_EQ(c.time(), before.time());
        EXPECT_EQ(c.contextIndex(), before.contextIndex());
        continue;
      }
      EXPECT_EQ(c.contextIndex(), want.at.context) << "round " << round << " op " << op;
      EXPECT_EQ(c.current(), ZTCtxIter((*eb_)[want.at.context], want.at.index))
          << "round " << round << " op " << op;
      EXPECT_EQ(c.time(), want.at.time);
    }
  }
}

// Hundreds of contexts alive the whole log: long runs of steps in one
// direction go on from where the last step stopped; each agrees with the
// model and with a copy made just before it (which starts afresh).
TEST_F(StepTest, ManyLiveContextsAgreeWithTheModelAndAFreshCopy) {
  std::mt19937 rng(22);
  static const uint16_t kTypes[] = {12, 13, 15, 52, 70};
  for (int round = 0; round < 3; ++round) {
    TearDown();
    SetUp();
    const int n = 100 + static_cast<int>(rng() % 150);
    std::vector<CContext*> ctx;
    for (int i = 0; i < n; ++i) ctx.push_back(context("C" + std::to_string(i), static_cast<int>(rng() % 4)));
    double t = 0.0;
    for (int k = 0; k < 15 * n; ++k) {
      t += (rng() % 4) * 0.25;
      event(ctx[rng() % n], t, kTypes[rng() % 5], {static_cast<uint32_t>(1 + rng() % 2)});
    }
    ZTCoords c = cursorAt(-1.0);
    int direction = 1;
    for (int op = 0; op < 1000; ++op) {
      switch (rng() % 150) {
        case 0:
          c.timeSet(static_cast<double>(rng() % static_cast<unsigned>(t + 2)) - 0.5);
          break;
        case 1:
          direction = -direction;
          break;
        case 2:
          c.eventTypeLock(static_cast<int>(rng() % 3 == 0));
          c.eventTypeSet(static_cast<unsigned short>(rng() % 2 ? 13 : 15));
          break;
        case 3:
          c.move(rng() % 2 ? 1 : -1);
          break;
        case 4:
          c.contextLock(static_cast<int>(rng() % 4 == 0));
          break;
        default:
          break;
      }
      const Expected want = model(*eb_, c, direction);
      ZTCoords fresh = c;
      const int moved = c.step(direction);
      ASSERT_EQ(fresh.step(direction), moved) << "round " << round << " op " << op;
      ASSERT_EQ(moved, want.found ? 1 : 0) << "round " << round << " op " << op;
      if (!want.found) continue;
      ASSERT_EQ(c.current(), ZTCtxIter((*eb_)[want.at.context], want.at.index))
          << "round " << round << " op " << op;
      EXPECT_EQ(c.contextIndex(), want.at.context);
      EXPECT_EQ(fresh.current(), c.current());
    }
  }
}

}  // namespace
