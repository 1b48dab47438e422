/*
 * Checks how events are built, sized, assigned and compared by time, with numParams deciding how
 * many entries of params count.
 */
#include "dazazi/event.h"

#include <gtest/gtest.h>

namespace {

TEST(CEvent, FullConstructorLeavesStateUnset) {
  CEvent e(10, 1.5, 2, 7, -1);
  EXPECT_EQ(e.type, 10);
  EXPECT_EQ(e.state, 255);
  EXPECT_EQ(e.numParams, 2);
  EXPECT_EQ(e.params[0], 7u);
  EXPECT_EQ(e.params[1], 0xFFFFFFFFu);
  // 16 bytes plus 4 per parameter: 16 + 2 * 4 = 24.
  EXPECT_EQ(e.sizeInBytes(), 24u);
  EXPECT_EQ(CEvent(1, 0, 99).numParams, 7) << "never more than seven parameters";
}

TEST(CEvent, TimeProbeHasNoValues) {
  CEvent e(2.5);
  EXPECT_EQ(e.type, 71);
  EXPECT_EQ(e.numParams, 0);
  EXPECT_EQ(e.state, 255);
  for (uint32_t p : e.params) EXPECT_EQ(p, 0xFFFFFFFEu);
  EXPECT_EQ(CEvent().timeStamp, 0.0);
  EXPECT_EQ(e.sizeInBytes(), 16u);
}

TEST(CEvent, AssignmentCopiesOnlyValidParameters) {
  CEvent src(5, 3.0, 1, 42);
  src.state = 2;
  // Seven distinct old values show which entries the assignment overwrites.
  CEvent dst(6, 1.0, 7, 1, 2, 3, 4, 5, 6, 7);
  dst = src;
  EXPECT_EQ(dst.type, 5);
  EXPECT_EQ(dst.state, 2);
  EXPECT_EQ(dst.numParams, 1);
  EXPECT_EQ(dst.params[0], 42u);
  EXPECT_EQ(dst.params[1], 2u) << "parameters beyond the count are left as they were";
  EXPECT_TRUE(CEvent(1.0) < CEvent(2.0));
  // Equal times must not compare less, or standard sorts would lack a strict weak ordering.
  EXPECT_FALSE(CEvent(2.0) < CEvent(2.0));
}

}  // namespace
