// Cursor navigation on small event bases built by hand.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cursor_fixture.h"
#include "dazazi/zt_error.h"

namespace {

using cursortest::EventBaseTest;
using cursortest::where;

// Lock flags, filters and time live in the cursor, so the tests below change them between moves
// and watch which event the next search picks.
class CoordsTest : public EventBaseTest {
 protected:
  // The two trailing zeros leave the context lock and the event type lock off. Construction
  // already searches forwards, so the cursor returned stands on the next event after t if there is
  // one: with events at 1.0 and 2.0, cursorAt(0.0) stands on index 0.
  ZTCoords cursorAt(double t) {
    return ZTCoords(eb_.get(), t, ZTCoords::anyContext(), ZTCoords::anyEvent(), 0, 0);
  }
};

TEST_F(CoordsTest, AnyValues) {
  EXPECT_TRUE(!ZTCoords::anyContext());
  // 71 is also a type that events can carry, so under a type lock it selects events of type 71 and
  // is no wildcard.
  EXPECT_EQ(ZTCoords::anyEvent(), 71);
  EXPECT_EQ(ZTCoords::anyObject(), -1);
}

// A move looks for a time strictly beyond the cursor's own, so of several events at one time an
// unlocked cursor visits a single one. B#0 is therefore reached in neither direction here.
TEST_F(CoordsTest, EqualTimestampsAcrossContextsAreStepped) {
  CContext* a = context("A", 1);
  CContext* b = context("B", 2);
  events(a, {1.0, 2.0});
  events(b, {1.0, 3.0});
  ZTCoords c = cursorAt(0.0);
  EXPECT_EQ(where(c), "A#0");  // tie at 1.0: the earlier context
  ASSERT_EQ(c.move(+1), 1);
  EXPECT_EQ(where(c), "A#1");  // B#0 at the same time 1.0 is skipped
  EXPECT_DOUBLE_EQ(c.time(), 2.0);
  ASSERT_EQ(c++, 1);
  EXPECT_EQ(where(c), "B#1");
  // At 3.0 nothing is later: the move reports 0 and the cursor keeps its event, which the backward
  // moves then start from.
  EXPECT_EQ(c++, 0);
  EXPECT_EQ(where(c), "B#1");
  ASSERT_EQ(c--, 1);
  EXPECT_EQ(where(c), "A#1");
  ASSERT_EQ(c--, 1);
  EXPECT_EQ(where(c), "A#0");  // tie at 1.0 backwards: the earlier context too
  EXPECT_EQ(c--, 0);
  EXPECT_EQ(where(c), "A#0");
}

// Which event of an equal pair is found depends on the direction: the one met first when coming
// from that side. The other is stepped over, since its distance from the cursor is then 0.
TEST_F(CoordsTest, EqualTimestampsWithinAContext) {
  CContext* a = context("A");
  events(a, {1.0, 2.0, 2.0, 3.0});
  ZTCoords c = cursorAt(1.5);
  EXPECT_EQ(where(c), "A#1");  // forwards: the first stored of the pair
  ASSERT_EQ(c++, 1);
  EXPECT_EQ(where(c), "A#3");  // index 2 lies at the cursor's time
  ASSERT_EQ(c--, 1);
  EXPECT_EQ(where(c), "A#2");  // backwards: the last stored of the pair
  ASSERT_EQ(c--, 1);
  EXPECT_EQ(where(c), "A#0");
}

TEST_F(CoordsTest, EqualDistanceGoesToTheEarlierContextBothWays) {
  CContext* ctx[4];
  // Priorities rise with i, so the context index equals i. Events are added to C3 before C1 and
  // C2, which shows that ties follow context order and not the order of arrival.
  for (int i = 0; i < 4; ++i) ctx[i] = context("C" + std::to_string(i), i);
  events(ctx[0], {5.0});
  events(ctx[3], {5.0});
  events(ctx[1], {0.5});
  events(ctx[2], {9.5});
  // From 4.0 both events at 5.0 are 1.0 away, C2 is 5.5 away and C1 at 0.5 lies behind.
  ZTCoords forwards = cursorAt(4.0);
  EXPECT_EQ(where(forwards), "C0#0");
  EXPECT_EQ(forwards.contextIndex(), 0u);
  ZTCoords backwards = cursorAt(6.0);
  ASSERT_EQ(where(backwards), "C2#0");  // at 9.5: C0 and C3 both 4.5 before
  ASSERT_EQ(backwards.move(-1), 1);
  EXPECT_EQ(where(backwards), "C0#0");
  // A strictly nearer event of a later context wins.
  events(ctx[3], {5.5});
  // From 5.25 the new event at 5.5 is 0.25 away and the one at 9.5 is 4.25 away. The events at 5.0
  // are just as near as 5.5 but lie behind, so they do not count.
  ZTCoords c = cursorAt(5.25);
  EXPECT_EQ(where(c), "C3#1");
  EXPECT_EQ(c.contextIndex(), 3u);
}

TEST_F(CoordsTest, TypesThatNeverMatch) {
  for (uint16_t type : {52, 53, 54, 55, 56, 70}) {
    SCOPED_TRACE(type);
    // Rebuilds the event base for each type. The framework has already run SetUp and will run
    // TearDown after the last round, so the calls must stay in this order to keep them paired;
    // context pointers from an earlier round are dead afterwards.
    TearDown();
    SetUp();
    CContext* a = context("A");
    CContext* b = context("B");
    events(a, {1.0});
    event(b, 2.0, type);
    events(a, {3.0});
    // B#0 at 2.0 would be the nearest, 0.5 away against 1.5 for A#1, so landing on A#1 proves that
    // the type was passed over.
    ZTCoords c = cursorAt(1.5);
    EXPECT_EQ(where(c), "A#1");
    ASSERT_EQ(c--, 1);
    EXPECT_EQ(where(c), "A#0");
    c.eventTypeSet(type);
    c.eventTypeLock(1);
    EXPECT_EQ(c++, 0);  // not even when it is the locked type
    EXPECT_EQ(where(c), "A#0");
  }
}

TEST_F(CoordsTest, EventTypeLock) {
  CContext* a = context("A");
  event(a, 1.0, 13, {1});
  event(a, 2.0, 71);
  event(a, 3.0, 12, {7});
  event(a, 4.0, 13, {1});
  // The last argument switches the type lock on before the first search, so the type 13 event at
  // 1.0 is already skipped during construction.
  ZTCoords c(eb_.get(), 0.0, ZTCoords::anyContext(), ZTCoords::anyEvent(), 0, 1);
  EXPECT_EQ(where(c), "A#1");  // locked to 71, the any-event value
  c.eventTypeSet(13);
  ASSERT_EQ(c++, 1);
  EXPECT_EQ(where(c), "A#3");
  ASSERT_EQ(c--, 1);
  EXPECT_EQ(where(c), "A#0");
  // Type 13 stays set, but without the lock it no longer filters: from 1.0 the next event is the
  // type 71 one at 2.0.
  c.eventTypeLock(0);
  ASSERT_EQ(c++, 1);
  EXPECT_EQ(where(c), "A#1");
}

// Which parameter holds the object depends on the event type, so a lock on 0x100 must not match
// that number in another place. Events 1 and 2 both carry 0x100 as parameter 0 and still do not
// count.
TEST_F(CoordsTest, ObjectLockUsesTheTypesObjectArgument) {
  CContext* a = context("A");
  event(a, 1.0, 21, {0x100, 1});        // semGive: object in argument 0
  event(a, 2.0, 13, {0x100});           // taskDelay: no object argument
  event(a, 3.0, 10, {0x100});           // ctxSwitch: object in argument 1, absent here
  event(a, 4.0, 10, {0x200, 0x100});    // ctxSwitch on object 0x100
  event(a, 5.0, 22, {0x200, 0});        // semTake of another object
  event(a, 6.0, 22, {0xFFFFFFFFu, 0});  // object -1
  ZTCoords c = cursorAt(0.0);
  c.objectIdSet(0x100);
  c.objectIdLock(1);
  // The constructor searched before the object lock was set. Going back to 0.0 repeats the search
  // under the lock, so what follows does not rest on the unfiltered find.
  c.timeSet(0.0);
  EXPECT_EQ(where(c), "A#0");
  ASSERT_EQ(c++, 1);
  EXPECT_EQ(where(c), "A#3");
  EXPECT_EQ(c++, 0);
  // The failed move left the cursor at 4.0. From there the event at 5.0, on object 0x200, is
  // passed over, which shows that -1 does not mean "any object" while the lock is on.
  c.objectIdSet(ZTCoords::anyObject());  // a value like any other: 0xFFFFFFFF
  ASSERT_EQ(c++, 1);
  EXPECT_EQ(where(c), "A#5");
  c.objectIdSet(0x100);
  ASSERT_EQ(c--, 1);
  EXPECT_EQ(where(c), "A#3");
}

TEST_F(CoordsTest, ContextsWithoutEventsAreSkipped) {
  context("E0", 1);
  CContext* a = context("A", 2);
  context("E1", 3);
  events(a, {1.0, 2.0});
  ZTCoords c = cursorAt(0.0);
  EXPECT_EQ(where(c), "A#0");
  // Empty contexts are skipped by the search but still count in the index: E0 holds 0, so A is 1.
  EXPECT_EQ(c.contextIndex(), 1u);
  ASSERT_EQ(c++, 1);
  EXPECT_EQ(c++, 0);
  ASSERT_EQ(c--, 1);
  EXPECT_EQ(where(c), "A#0");
  EXPECT_EQ(c--, 0);
}

TEST_F(CoordsTest, EventBaseWithoutContexts) {
  ZTCoords c = cursorAt(0.0);
  EXPECT_EQ(where(c), "nowhere");
  EXPECT_EQ(c++, 0);
  EXPECT_EQ(c--, 0);
  EXPECT_FALSE(*c);
  // With no contexts the locked context index refers to nothing, and a move must report 0 instead
  // of looking a context up.
  c.contextLock(1);
  EXPECT_EQ(c++, 0);
  EXPECT_STREQ(c.contextName(), "unknown");
}

TEST_F(CoordsTest, CursorThatStandsNowhere) {
  CContext* a = context("A", 1);
  CContext* b = context("B", 2);
  events(a, {1.0, 2.0});
  events(b, {3.0});
  // The start at 10.0 lies after the last event, so the first search finds nothing. The context
  // passed in is kept as the selected one all the same, while no current event exists.
  ZTCoords c(eb_.get(), 10.0, b, ZTCoords::anyEvent(), 0, 0);
  EXPECT_EQ(where(c), "nowhere");
  EXPECT_STREQ(c.contextName(), "unknown");
  ZTCtxIter deref = *c;  // context at contextIndex (B), index of current (0)
  ASSERT_TRUE(deref);
  EXPECT_EQ(deref.context(), ZTContext(b));
  EXPECT_EQ(deref.index(), 0u);
  EXPECT_EQ(c++, 0);
  // A cursor without an event still has a time to search from: back from 10.0, B#0 at 3.0 is 7.0
  // away and A#1 at 2.0 is 8.0 away.
  ASSERT_EQ(c--, 1);
  EXPECT_EQ(where(c), "B#0");
  EXPECT_STREQ(c.contextName(), "B");
}

// Only a direction above 0 means forwards. Zero neither stays in place nor fails, so a caller that
// computes a direction must not expect 0 to be a no-op.
TEST_F(CoordsTest, MoveZeroSearchesBackwards) {
  CContext* a = context("A");
  events(a, {1.0, 2.0, 3.0});
  ZTCoords c = cursorAt(1.5);
  ASSERT_EQ(where(c), "A#1");
  ASSERT_EQ(c.move(0), 1);
  EXPECT_EQ(where(c), "A#0");
}

TEST_F(CoordsTest, FailedMovesChangeNothing) {
  CContext* a = context("A", 1);
  CContext* b = context("B", 2);
  events(a, {1.0});
  events(b, {2.0});
  ZTCoords c = cursorAt(1.5);
  // Now the context index says A while the current event is still B#0. Together with a type that
  // no event has, this makes both moves fail from a mixed state, and neither half may be tidied up
  // by the failure.
  c.contextSet(a);  // selected, not yet moved
  c.eventTypeSet(99);
  c.eventTypeLock(1);
  ZTCoords before = c;
  EXPECT_EQ(c++, 0);
  EXPECT_EQ(c--, 0);
  EXPECT_EQ(c.time(), before.time());
  EXPECT_EQ(c.contextIndex(), before.contextIndex());
  EXPECT_EQ(c.current(), before.current());
  EXPECT_EQ(where(c), "B#0");
}

// timeSet stores the new time first and then searches forwards from it, and a search without
// result does not put the old time back.
TEST_F(CoordsTest, TimeSetChangesTheTimeBeforeSearching) {
  CContext* a = context("A");
  events(a, {1.0, 2.0, 3.0});
  ZTCoords c = cursorAt(0.0);
  c.timeSet(100.5);
  EXPECT_EQ(where(c), "A#0");  // nothing later: still on the old event
  EXPECT_EQ(c.time(), 100.5);  // but under the new time
  // Had the old time 1.0 been kept, there would be nothing earlier to find. From 100.5 the nearest
  // earlier event is the one at 3.0.
  ASSERT_EQ(c--, 1);
  EXPECT_EQ(where(c), "A#2");
  // The search is strict here too: the event at exactly 1.0 is passed over for the one at 2.0.
  c.timeSet(1.0);
  EXPECT_EQ(where(c), "A#1");
}

TEST_F(CoordsTest, ContextLock) {
  CContext* a = context("A", 1);
  CContext* b = context("B", 2);
  events(a, {1.0, 4.0});
  events(b, {2.0, 3.0});
  // The fifth argument is the context lock. A#0 at 1.0 is nearer to 0.0 but lies outside the
  // locked context.
  ZTCoords c(eb_.get(), 0.0, b, ZTCoords::anyEvent(), 1, 0);
  EXPECT_EQ(where(c), "B#0");
  ASSERT_EQ(c++, 1);
  EXPECT_EQ(where(c), "B#1");
  EXPECT_EQ(c++, 0);
  // The lock stays on, so this moves it from B to the context at index 0. From 3.0 the next event
  // in A is the one at 4.0.
  c.contextSet(ZTCoords::anyContext());  // no context: the first one
  EXPECT_EQ(c.contextIndex(), 0u);
  ASSERT_EQ(c++, 1);
  EXPECT_EQ(where(c), "A#1");
  ASSERT_EQ(c--, 1);
  EXPECT_EQ(where(c), "A#0");
  c.contextLock(0);
  ASSERT_EQ(c++, 1);
  EXPECT_EQ(where(c), "B#0");
}

// contextSet changes the context index alone, so until the next successful move operator* can join
// one context with an index found in another. Such a pair has to be tested before it is used.
TEST_F(CoordsTest, OperatorStarPairsTheContextIndexWithTheCurrentIndex) {
  CContext* a = context("A", 1);
  CContext* b = context("B", 2);
  events(a, {1.0, 2.0, 3.0});
  events(b, {1.5});
  ZTCoords c = cursorAt(2.5);
  ASSERT_EQ(where(c), "A#2");
  c.contextSet(b);
  ZTCtxIter deref = *c;
  EXPECT_EQ(deref.context(), ZTContext(b));
  EXPECT_EQ(deref.index(), 2u);
  EXPECT_FALSE(deref);  // B is shorter
  // The lock makes the move stay in the selected context: from 3.0 it finds B at 1.5, where an
  // unlocked move would take A#1 at 2.0. After it, context and index belong together again.
  c.contextLock(1);
  ASSERT_EQ(c--, 1);
  EXPECT_TRUE(*c);
  EXPECT_EQ((*c).index(), 0u);
  EXPECT_EQ((*c).context(), ZTContext(b));
}

// A cursor built from a position takes time, type and context from that event and switches both
// locks on, so it walks events of the same kind in the same context.
TEST_F(CoordsTest, PositionConstructorStaysInContextAndType) {
  CContext* a = context("A", 1);
  CContext* b = context("B", 2);
  event(a, 1.0, 12, {1});
  event(b, 1.5, 12, {1});
  event(a, 2.0, 13, {1});
  event(a, 3.0, 12, {1});
  ZTCoords c(eb_.get(), ZTCtxIter(a, 0));
  EXPECT_EQ(where(c), "A#0");
  EXPECT_EQ(c.time(), 1.0);
  EXPECT_EQ(c.eventType(), 12);
  EXPECT_EQ(c.contextLocked(), 1);
  EXPECT_EQ(c.eventTypeLocked(), 1);
  // B#0 at 1.5 is ruled out by the context lock and A#1 at 2.0 by the type lock, which leaves A#2.
  ASSERT_EQ(c++, 1);
  EXPECT_EQ(where(c), "A#2");
  // A holds three events, so index 3 is one past the end. Such a position, like one without a
  // context, has no event to take time and type from and is refused by an exception.
  EXPECT_THROW(ZTCoords(eb_.get(), ZTCtxIter(a, 3)), zt_error);
  EXPECT_THROW(ZTCoords(eb_.get(), ZTCtxIter()), zt_error);
}

TEST_F(CoordsTest, CopiesMoveLikeTheOriginal) {
  CContext* a = context("A", 1);
  CContext* b = context("B", 2);
  event(a, 1.0, 21, {5, 0});
  event(b, 2.0, 21, {6, 0});
  event(a, 3.0, 21, {6, 0});
  event(b, 4.0, 21, {5, 0});
  ZTCoords c = cursorAt(0.0);
  c.objectIdSet(5);
  c.objectIdLock(1);
  ZTCoords copy(c);
  // Starts without an event base, so the assignment has to bring that along as well as the
  // position and the filters.
  ZTCoords assigned;
  assigned = c;
  for (ZTCoords* k : {&c, &copy, &assigned}) {
    EXPECT_EQ(k->objectIdLocked(), 1);
    EXPECT_EQ(k->objectId(), 5);
    // Events B#0 and A#1 are on object 6. A copy that lost the object lock would stop at 2.0 on
    // B#0 instead of at 4.0 on B#1.
    ASSERT_EQ(k->move(+1), 1);
    EXPECT_EQ(where(*k), "B#1");
    EXPECT_EQ(k->move(+1), 0);
    ASSERT_EQ(k->move(-1), 1);
    EXPECT_EQ(where(*k), "A#0");
  }
}

// With no event base behind it the cursor still answers moves with 0 and names with "unknown";
// asking for the base itself is the call that throws.
TEST_F(CoordsTest, DefaultCursorStandsNowhere) {
  ZTCoords c;
  EXPECT_EQ(where(c), "nowhere");
  EXPECT_EQ(c++, 0);
  EXPECT_EQ(c--, 0);
  EXPECT_FALSE(*c);
  EXPECT_STREQ(c.contextName(), "unknown");
  EXPECT_EQ(c.eventType(), 71);
  EXPECT_EQ(c.objectId(), -1);
  EXPECT_THROW(c.eventBase(), zt_error);
}

TEST_F(CoordsTest, ContextIndexFollowsTheFoundContextUnderAContextLock) {
  CContext* a = context("A", 1);
  CContext* b = context("B", 2);
  events(a, {1.0});
  events(b, {2.0});
  ZTCoords c(eb_.get(), ZTCtxIter(b, 0));
  EXPECT_EQ(c.contextIndex(), 1u);
  // Compares addresses, since the cursor must refer to the base it was given and not to a
  // duplicate.
  EXPECT_EQ(&c.eventBase(), eb_.get());
}

// The nearest matching candidate, ties to the earlier context, then to the
// first (forwards) or last (backwards) stored event: what every move must
// find, whatever the shape of the event base and the filters.
struct Found {
  // Needed because context 0, index 0 is a valid answer and cannot stand for "nothing found".
  bool found = false;
  unsigned context = 0, index = 0;
  double time = 0.0;
};

// Scans all events with no search structure or remembered state, so it can serve as the measure
// for the cursor. It depends on the time and context index passed in, which callers must read
// before they move the cursor.
Found reference(const ZTEventBase& eb, double t, int direction, int typeLock, unsigned short type,
                int contextLock, unsigned contextIndex, int objectLock, unsigned object) {
  Found best;
  double bestDistance = 0.0;
  for (unsigned i = 0; i < eb.size(); ++i) {
    if (contextLock && i != contextIndex) continue;
    ZTContext ctx = eb[i];
    for (unsigned k = 0; k < ctx.size(); ++k) {
      // Contexts are visited upwards in both directions, but events in the direction of the move.
      // With the strict comparison below, the first one met wins a tie: for times 1, 2, 2, 3,
      // going forwards from 1.5 gives index 1 and going backwards from 3 gives index 2.
      unsigned j = direction > 0 ? k : ctx.size() - 1 - k;
      ZTEvent e = ctx[j];
      double d = direction > 0 ? e.timeStamp() - t : t - e.timeStamp();
      if (d <= 0) continue;
      // Stands before the type lock, so these types are dropped even when one of them is the
      // locked type.
      if ((e.type() >= 52 && e.type() <= 56) || e.type() == 70) continue;
      if (typeLock && e.type() != type) continue;
      // A negative number means that the type has no object argument. The parameter count is
      // checked as well, because an event may carry fewer parameters than its type describes.
      int p = eb.objectIdParamNum(e.type());
      if (objectLock && (p < 0 || p >= e.numParams() || e.param(p) != object)) continue;
      if (!best.found || d < bestDistance) {
        best.found = true, best.context = i, best.index = j, best.time = e.timeStamp();
        bestDistance = d;
      }
    }
  }
  return best;
}

TEST_F(CoordsTest, RandomEventBasesAgreeWithTheNearestCandidate) {
  // A fixed seed repeats the same rounds on each run of a build, so the round and step in a
  // failure message can be found again.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    TearDown();
    SetUp();
    int n = 1 + static_cast<int>(rng() % 6);
    std::vector<CContext*> ctx;
    for (int i = 0; i < n; ++i) ctx.push_back(context("C" + std::to_string(i), i));
    for (CContext* c : ctx) {
      int count = static_cast<int>(rng() % 12);  // some contexts stay empty
      double t = 0;
      for (int k = 0; k < count; ++k) {
        // Steps of 0, 0.5 or 1.0 never go back, which keeps the times of a context in order.
        t += (rng() % 3) * 0.5;  // many equal timestamps
        static const uint16_t kTypes[] = {12, 13, 52, 70, 71};
        event(c, t, kTypes[rng() % 5], {static_cast<uint32_t>(1 + rng() % 2)});
      }
    }
    ZTCoords c = cursorAt(-1.0);
    int typeLock = static_cast<int>(rng() % 2);
    unsigned short type = typeLock ? 12 : 71;
    c.eventTypeSet(type);
    c.eventTypeLock(typeLock);
    int contextLock = static_cast<int>(rng() % 2);
    c.contextLock(contextLock);
    if (contextLock) c.contextSet(ctx[rng() % n]);
    // One round in three locks the object; the events carry object numbers 1 or 2 as their first
    // parameter.
    int objectLock = static_cast<int>(rng() % 3 == 0);
    unsigned object = 1 + rng() % 2;
    c.objectIdSet(static_cast<int>(object));
    c.objectIdLock(objectLock);
    // Searches again from before the first event now that the filters are set, since the
    // constructor's search ran without them.
    c.timeSet(-1.0);
    for (int step = 0; step < 60; ++step) {
      int direction = rng() % 3 == 0 ? -1 : 1;
      // Jumps at steps 0, 15, 30 and 45 to a time from 0.0 to 4.5. Two moves in three go forwards,
      // so without the jumps the cursor would spend much of the round at the end.
      if (step % 15 == 0) c.timeSet(static_cast<double>(rng() % 10) * 0.5);
      // Must come before the move, which changes both the time and the context index that are
      // passed here.
      Found want = reference(*eb_, c.time(), direction, typeLock, type, contextLock, c.contextIndex(),
                             objectLock, object);
      ZTCoords before = c;
      int moved = c.move(direction);
      ASSERT_EQ(moved, want.found ? 1 : 0) << "round " << round << " step " << step;
      if (!want.found) {
        EXPECT_EQ(c.current(), before.current());
        EXPECT_EQ(c.time(), before.time());
        continue;
      }
      EXPECT_EQ(c.contextIndex(), want.context);
      EXPECT_EQ(c.current(), ZTCtxIter((*eb_)[want.context], want.index));
      EXPECT_EQ(c.time(), want.time);
    }
  }
}

// Many short contexts spread over time (tasks that come and go), a few long
// ones, events added between steps: every move
// finds what the nearest-candidate rule finds.
TEST_F(CoordsTest, ManyContextBasesAgreeWithTheNearestCandidate) {
  std::mt19937 rng(13);
  static const uint16_t kTypes[] = {12, 13, 52, 70, 71};
  for (int round = 0; round < 30; ++round) {
    TearDown();
    SetUp();
    int n = 50 + static_cast<int>(rng() % 400);
    std::vector<CContext*> ctx;
    std::vector<double> lastTime;
    for (int i = 0; i < n; ++i) {
      // Priorities repeat and are not rising, so the position in ctx is not the context index.
      // That does no harm here, because no context lock is used and results are compared by the
      // index in the event base.
      ctx.push_back(context("C" + std::to_string(i), static_cast<int>(rng() % 5)));
      int count = static_cast<int>(rng() % 7);  // some stay empty
      double t = (rng() % 200) * 0.5;
      if (rng() % 30 == 0) count += 40;  // a long one
      for (int k = 0; k < count; ++k) {
        t += (rng() % 3) * 0.5;
        event(ctx.back(), t, kTypes[rng() % 5], {static_cast<uint32_t>(1 + rng() % 2)});
      }
      // Remembers where the context ends, so that events added later do not go back in time. For
      // an empty context it is merely the start time.
      lastTime.push_back(t);
    }
    ZTCoords c = cursorAt(-1.0);
    int typeLock = static_cast<int>(rng() % 3 == 0);
    unsigned short type = typeLock ? 12 : 71;
    c.eventTypeSet(type);
    c.eventTypeLock(typeLock);
    int objectLock = static_cast<int>(rng() % 4 == 0);
    unsigned object = 1 + rng() % 2;
    c.objectIdSet(static_cast<int>(object));
    c.objectIdLock(objectLock);
    c.timeSet(-1.0);
    for (int step = 0; step < 150; ++step) {
      int direction = rng() % 3 == 0 ? -1 : 1;
      // Reaches from -5.0 to 124.5, so jumps also land before all events and after those of the
      // short contexts, whose times end at 105.5 at first.
      if (step % 25 == 0) c.timeSet(static_cast<double>(rng() % 260) * 0.5 - 5.0);
      // Happens at steps 39, 79 and 119. The reference is taken after the addition, so a move that
      // relied on what it knew of the old contents would disagree with it.
      if (step % 40 == 39) {  // the event base changes under the cursor
        int i = static_cast<int>(rng() % n);
        lastTime[i] += (rng() % 3) * 0.5;
        event(ctx[i], lastTime[i], kTypes[rng() % 5], {1});
      }
      Found want = reference(*eb_, c.time(), direction, typeLock, type, 0, 0, objectLock, object);
      ZTCoords before = c;
      int moved = c.move(direction);
      ASSERT_EQ(moved, want.found ? 1 : 0) << "round " << round << " step " << step;
      if (!want.found) {
        EXPECT_EQ(c.current(), before.current());
        EXPECT_EQ(c.time(), before.time());
        continue;
      }
      ASSERT_EQ(c.contextIndex(), want.context) << "round " << round << " step " << step;
      EXPECT_EQ(c.current(), ZTCtxIter((*eb_)[want.context], want.index));
      EXPECT_EQ(c.time(), want.time);
    }
  }
}

// Hundreds of contexts that all live the whole log, events added in time
// order across them (as a load adds them): long runs of moves in one
// direction go on from where the last move stopped, turns, jumps, steps of
// the other kind and lock changes in between. Every move finds what the
// nearest-candidate rule finds, and what a copy made just before it (which
// starts afresh) finds.
TEST_F(CoordsTest, ManyLiveContextsAgreeWithTheNearestCandidateAndAFreshCopy) {
  std::mt19937 rng(21);
  static const uint16_t kTypes[] = {12, 13, 15, 52, 70, 71};
  for (int round = 0; round < 4; ++round) {
    TearDown();
    SetUp();
    const int n = 100 + static_cast<int>(rng() % 150);
    std::vector<CContext*> ctx;
    for (int i = 0; i < n; ++i) ctx.push_back(context("C" + std::to_string(i), static_cast<int>(rng() % 4)));
    double t = 0.0;
    // About 20 events for each context, dealt out at random while the time only rises, so
    // neighbours in time mostly lie in different contexts.
    for (int k = 0; k < 20 * n; ++k) {
      t += (rng() % 4) * 0.25;  // equal times within and across contexts
      event(ctx[rng() % n], t, kTypes[rng() % 6], {static_cast<uint32_t>(1 + rng() % 2)});
    }
    ZTCoords c = cursorAt(-1.0);
    int typeLock = 0, objectLock = 0, contextLock = 0;
    unsigned short type = 71;
    unsigned object = 1;
    int direction = 1;
    for (int op = 0; op < 1500; ++op) {
      // Seven of the 200 values disturb the cursor, about 52 of the 1500 operations. Runs between
      // them average near 28 moves, long enough for a move to build on the one before.
      switch (rng() % 200) {
        case 0:
          // Gives a time from -0.5 to at most t + 0.5, so both ends are passed. The added 2 also
          // keeps the divisor above zero when t is 0.
          c.timeSet(static_cast<double>(rng() % static_cast<unsigned>(t + 2)) - 0.5);
          break;
        case 1:
        case 2:
          direction = -direction;
          break;
        case 3:
          typeLock = static_cast<int>(rng() % 3 == 0);
          type = typeLock ? (rng() % 2 ? 12 : 15) : 71;
          c.eventTypeSet(type);
          c.eventTypeLock(typeLock);
          break;
        case 4:
          objectLock = static_cast<int>(rng() % 3 == 0);
          object = 1 + rng() % 2;
          c.objectIdSet(static_cast<int>(object));
          c.objectIdLock(objectLock);
          break;
        case 5:
          // No context is chosen here, so the lock falls on the one that the cursor's context
          // index has at this moment.
          contextLock = static_cast<int>(rng() % 4 == 0);
          c.contextLock(contextLock);
          break;
        case 6:
          // The result is not checked itself. The point is that the next move must start rightly
          // from wherever this left the cursor.
          c.step(rng() % 2 ? 1 : -1);
          break;
        default:
          break;
      }
      Found want = reference(*eb_, c.time(), direction, typeLock, type, contextLock, c.contextIndex(),
                             objectLock, object);
      ZTCoords fresh = c;
      // A second copy is needed because fresh is moved too and can no longer tell where the cursor
      // stood.
      ZTCoords before = c;
      const int moved = c.move(direction);
      ASSERT_EQ(fresh.move(direction), moved) << "round " << round << " op " << op;
      ASSERT_EQ(moved, want.found ? 1 : 0) << "round " << round << " op " << op;
      if (!want.found) {
        EXPECT_EQ(c.current(), before.current());
        EXPECT_EQ(c.time(), before.time());
        continue;
      }
      ASSERT_EQ(c.contextIndex(), want.context) << "round " << round << " op " << op;
      ASSERT_EQ(c.current(), ZTCtxIter((*eb_)[want.context], want.index))
          << "round " << round << " op " << op;
      EXPECT_EQ(c.time(), want.time);
      EXPECT_EQ(fresh.current(), c.current());
    }
  }
}

// A context with an event earlier than its last one: the binary searches
// by time do not hold for it, so every move starts afresh and finds what a
// fresh copy of the cursor finds.
TEST_F(CoordsTest, AContextOutOfTimeOrderMovesLikeAFreshCopy) {
  CContext* a = context("A", 1);
  CContext* b = context("B", 2);
  events(a, {1.0, 2.0, 3.0, 4.0, 5.0});
  // 2.5 after 4.5 breaks the order. The reference scan is not used in this test: what is checked
  // is that a cursor with moves behind it and a new copy agree.
  events(b, {1.5, 4.5, 2.5, 3.5, 6.0});
  for (int direction : {1, -1}) {
    // Starts outside all times on the side the moves come from; the backward cursor begins at 10.0
    // without an event.
    ZTCoords c = cursorAt(direction > 0 ? 0.0 : 10.0);
    ZTCoords s = c;
    // Twelve rounds against ten stored events leave room to go on past the last find, where the
    // return values must agree as well.
    for (int k = 0; k < 12; ++k) {
      ZTCoords fresh = c;
      const int moved = c.move(direction);
      ASSERT_EQ(fresh.move(direction), moved) << k;
      EXPECT_EQ(where(fresh), where(c)) << k;
      // move and step are followed on separate cursors, so neither kind of movement disturbs what
      // the other has built up.
      ZTCoords freshStep = s;
      const int stepped = s.step(direction);
      ASSERT_EQ(freshStep.step(direction), stepped) << k;
      EXPECT_EQ(where(freshStep), where(s)) << k;
    }
  }
}

}  // namespace
