/*
 * Appends events to single contexts and reads them back by index and by time, without an event
 * base around them. Records go into the pages of a DiskHeap that several contexts can share, and
 * each test declares its heap first so that it outlives the contexts using it. The heaps are
 * small, so the longer tests also read events whose pages have left memory. Refusals are checked
 * by their error text, along with what the failed call left unchanged.
 */
#include "dazazi/context.h"

#include <gtest/gtest.h>

#include <vector>

#include "dazazi/disk_heap.h"
#include "test_util.h"

namespace {

using testutil::errorOf;

// Sets the state, which a newly built event leaves at 255 and eventAdd refuses. Seven parameter
// values are always passed, but n says how many of them count.
CEvent event(uint16_t type, double t, unsigned n, uint8_t state = 0) {
  CEvent e(type, t, n, 1, 2, 3, 4, 5, 6, 7);
  e.state = state;
  return e;
}

TEST(CContext, UnsetStateIsRefused) {
  DiskHeap heap(4);
  CContext c(0, 0, "t", 1, 5, &heap, nullptr);
  EXPECT_EQ(errorOf([&] { c.eventAdd(CEvent(1, 0.0, 0)); }), "Invalid state in event|3|255");
  EXPECT_EQ(c.size(), 0u);
}

TEST(CContext, RecordSizesFollowTheParameterCount) {
  DiskHeap heap(4);
  CContext none(0, 0, "a", 1, 5, &heap, nullptr), seven(0, 0, "b", 2, 5, &heap, nullptr);
  for (int i = 0; i < 32; ++i) none.eventAdd(event(1, i, 0));  // 32 * 16 = one page
  EXPECT_EQ(heap.size(), 1u);
  // A record takes 16 bytes and 4 for each parameter, so 44 with seven. Eleven fill 484 of a
  // page's 512 bytes; the twelfth would need 528 and opens another page, giving 3 with the one
  // above.
  for (int i = 0; i < 12; ++i) seven.eventAdd(event(2, i, 7));  // 11 * 44 fit a page
  EXPECT_EQ(heap.size(), 3u);
}

TEST(CContext, EventsComeBackAfterEviction) {
  DiskHeap heap(4);
  CContext a(0, 0, "a", 1, 5, &heap, nullptr), b(0, 0, "b", 2, 5, &heap, nullptr);
  // Two events in three go to a and the rest to b, so pages of both are mixed in one heap. At some
  // 30 bytes a record the events need far more than four pages.
  for (int i = 0; i < 500; ++i) {
    (i % 3 ? a : b).eventAdd(event(static_cast<uint16_t>(i), i * 0.5, i % 8, static_cast<uint8_t>(i % 6)));
  }
  int ia = 0, ib = 0;
  for (int i = 0; i < 500; ++i) {
    CContext& c = i % 3 ? a : b;
    CEvent out(0.0);
    c.eventGet(static_cast<uint32_t>(i % 3 ? ia++ : ib++), &out);
    ASSERT_EQ(out.type, i);
    ASSERT_EQ(out.timeStamp, i * 0.5);
    ASSERT_EQ(out.numParams, i % 8);
    ASSERT_EQ(out.state, i % 6);
    for (int p = 0; p < i % 8; ++p) ASSERT_EQ(out.params[p], static_cast<uint32_t>(p + 1));
    for (int p = i % 8; p < 7; ++p) ASSERT_EQ(out.params[p], 0xFFFFFFFEu) << "left as they were";
  }
  CEvent out(0.0);
  // The size is the first index out of range, and the refused read leaves the event's default type
  // 71 in place.
  EXPECT_EQ(errorOf([&] { a.eventGet(a.size(), &out); }),
            "CContext::eventGet()|3|" + std::to_string(a.size()));
  EXPECT_EQ(out.type, 71);
}

// The result is the index of the first event later than t, equal to the number of events at or
// before it: 2.0 gives 3, past both events at 2.0.
TEST(CContext, FindEventByTimeIsAnUpperBound) {
  DiskHeap heap(4);
  CContext c(0, 0, "t", 1, 5, &heap, nullptr);
  EXPECT_EQ(c.findEventByTime(1.0), 0u);
  for (double t : {1.0, 2.0, 2.0, 3.0}) c.eventAdd(event(1, t, 0));
  struct {
    double t;
    uint32_t expected;
  } cases[] = {{2, 3}, {0.5, 0}, {3, 4}, {2.5, 3}, {1, 1}, {99, 4}};
  for (auto& k : cases) EXPECT_EQ(c.findEventByTime(k.t), k.expected) << k.t;
}

// Searches by time find the page from the times kept in memory: check them
// against a plain scan on pages of equal and distinct times, with a cache
// too small to hold the context.
TEST(CContext, SearchesByTimeAgreeWithAScan) {
  DiskHeap heap(4);
  CContext c(0, 0, "t", 1, 5, &heap, nullptr);
  std::vector<double> times;
  for (int i = 0; i < 2000; ++i) {
    // Groups of 70 share a time. In group 1, i = 70 gives 1.5 and i = 71 gives 1.0, which the next
    // line lifts back to 1.5, so times never fall. A group needs more than one page.
    double t = (i / 70) * 1.0 + (i % 7 == 0 ? 0.5 : 0.0) * (i / 70 % 2);
    if (!times.empty() && t < times.back()) t = times.back();
    times.push_back(t);
    c.eventAdd(event(1, t, static_cast<unsigned>(i % 3)));
  }
  for (double t = -1.0; t < 31.0; t += 0.25) {
    uint32_t atOrBefore = 0, before = 0;
    for (double v : times) {
      atOrBefore += v <= t;
      before += v < t;
    }
    ASSERT_EQ(c.findEventByTime(t), atOrBefore) << t;
    ASSERT_EQ(c.countEventsBefore(t), before) << t;
  }
  for (uint32_t i = 0; i < times.size(); i += 97) EXPECT_EQ(c.timeStampAt(i), times[i]);
  EXPECT_EQ(c.timeStampAt(static_cast<uint32_t>(times.size() - 1)), times.back());
  CContext copy(c);
  EXPECT_EQ(copy.findEventByTime(10.0), c.findEventByTime(10.0));
}

TEST(CContext, OrderEqualityAndCopies) {
  DiskHeap heap(4);
  CContext irq(0, 0, "int1", 1, -1, &heap, nullptr), t5a(0, 0, "a", 2, 5, &heap, nullptr),
      t5b(0, 0, "b", 3, 5, &heap, nullptr);
  EXPECT_TRUE(irq < t5a);
  EXPECT_TRUE(t5a < t5b) << "equal priorities sort by creation";
  EXPECT_FALSE(t5b < t5a);
  // Follows from > being "not <", so neither operator here can stand in for a test of equality.
  EXPECT_TRUE(t5a > t5a) << "the negation of <";
  CContext samePlace(0, 0, "a", 2, 99, &heap, nullptr);
  EXPECT_TRUE(samePlace == t5a) << "priority is not compared";
  EXPECT_TRUE(CContext(0, 1, "a", 2, 5, &heap, nullptr) != t5a) << "processor is";

  t5a.eventAdd(event(1, 1.0, 0));
  // A copy keeps its place in the order but gets an identity of its own, so neither sorts before
  // the other.
  CContext copy(t5a);
  EXPECT_EQ(copy.sequence(), t5a.sequence());
  EXPECT_NE(copy.uniqueId(), t5a.uniqueId());
  EXPECT_EQ(copy.size(), 1u);
  EXPECT_FALSE(copy < t5a);
  EXPECT_FALSE(t5a < copy);
  CContext assigned;
  int id = assigned.uniqueId();
  assigned = t5a;
  EXPECT_EQ(assigned.uniqueId(), id);
  EXPECT_EQ(assigned.name(), "a");
}

TEST(CContext, PlaceholderHasNothing) {
  CContext c;
  EXPECT_EQ(c.name(), "");
  EXPECT_EQ(c.size(), 0u);
  CEvent e(1, 0.0, 0);
  // Without a valid state the event would be refused for that reason, and the missing storage
  // would not be tested.
  e.state = 0;
  EXPECT_EQ(errorOf([&] { c.eventAdd(e); }).substr(0, 19), "CContext::eventAdd(");
}

}  // namespace
