#include "dazazi/chunked_array.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Chunks of 4 elements, so that a few pushes cross from the one small first
// chunk to a table of chunks, and the table itself grows; with no element,
// one or two inside the object before the first heap chunk.
template <class Array>
class ChunkedArrayGrowth : public ::testing::Test {};
using Small = ChunkedArray<uint32_t, 2>;
using Forms = ::testing::Types<Small, ChunkedArray<uint32_t, 2, 1>, ChunkedArray<uint32_t, 2, 2>>;
TYPED_TEST_SUITE(ChunkedArrayGrowth, Forms);

template <class Array>
void fill(Array* array, uint32_t n, uint32_t base) {
  for (uint32_t i = 0; i < n; ++i) array->push_back(base + i);
}

template <class Array>
void expectHolds(const Array& array, uint32_t n, uint32_t base) {
  ASSERT_EQ(array.size(), n);
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(array[i], base + i) << "element " << i << " of " << n;
}

TYPED_TEST(ChunkedArrayGrowth, GrowsAndCopiesAcrossChunkCounts) {
  using Small = TypeParam;
  for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 8u, 9u, 16u, 17u, 33u, 100u}) {
    SCOPED_TRACE(n);
    Small array;
    fill(&array, n, 1000);
    expectHolds(array, n, 1000);

    Small copy(array);
    expectHolds(copy, n, 1000);
    EXPECT_EQ(copy.residentBytes(), array.residentBytes());
    copy.push_back(7);  // the copy owns its chunks
    expectHolds(array, n, 1000);
    EXPECT_EQ(copy[n], 7u);

    Small assigned;
    fill(&assigned, 11, 5);  // replaced, not merged
    assigned = array;
    expectHolds(assigned, n, 1000);
    Small& same = assigned;
    assigned = same;
    expectHolds(assigned, n, 1000);
    fill(&assigned, 20, 1000 + n);
    expectHolds(assigned, n + 20, 1000);

    // An array that lives elsewhere after assignment reads its own
    // elements, not those of the object it was copied from.
    Small* moved = new Small;
    *moved = assigned;
    assigned = Small();
    expectHolds(*moved, n + 20, 1000);
    delete moved;
  }
}

TEST(ChunkedArray, ElementsInsideTheObjectCostNoHeap) {
  ChunkedArray<double, 9, 1> times;
  times.push_back(1.5);
  EXPECT_EQ(times.residentBytes(), 0u);
  times.push_back(2.5);
  EXPECT_LE(times.residentBytes(), 24u);
  ChunkedArray<double, 9, 1> copy(times);
  EXPECT_EQ(copy.back(), 2.5);
  EXPECT_EQ(copy[0], 1.5);
}

TEST(ChunkedArray, ShortArrayHoldsOneSmallChunk) {
  ChunkedArray<double> times;
  EXPECT_EQ(times.residentBytes(), 0u);
  times.push_back(1.5);
  EXPECT_LE(times.residentBytes(), 24u);
  EXPECT_EQ(times.back(), 1.5);
}

}  // namespace
