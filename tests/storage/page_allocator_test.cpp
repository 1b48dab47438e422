/*
 * Checks a pool of equally sized buffers whose free ones are chained through their own first
 * bytes. refresh() adds buffers, alloc() takes the head of the chain and returns null when it is
 * empty, and free() puts a buffer back at the head, so the tests can predict the exact order of
 * the addresses.
 */
#include "dazazi/page_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

TEST(PageAllocator, RefreshHandsOutTheHighestAddressFirst) {
  PageAllocator pool(512);
  pool.refresh(4);
  std::vector<unsigned char*> got;
  while (void* p = pool.alloc()) got.push_back(static_cast<unsigned char*>(p));
  ASSERT_EQ(got.size(), 4u);
  // Neighbours differ by exactly 512, so counted from the lowest buffer the four come out at 1536,
  // 1024, 512 and 0.
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i - 1] - got[i], 512) << i;
  EXPECT_EQ(pool.alloc(), nullptr);  // empty: never allocates by itself
}

TEST(PageAllocator, FreedBuffersComeBackLastInFirstOut) {
  PageAllocator pool(64);
  pool.refresh(3);
  void* a = pool.alloc();
  void* b = pool.alloc();
  void* c = pool.alloc();
  // Each free() goes in front of the one before, so after b, a, c the chain reads c, a, b.
  pool.free(b);
  pool.free(a);
  pool.free(c);
  EXPECT_EQ(pool.alloc(), c);
  EXPECT_EQ(pool.alloc(), a);
  EXPECT_EQ(pool.alloc(), b);
}

TEST(PageAllocator, RefreshZeroAddsOneBuffer) {
  PageAllocator pool(512);
  pool.refresh(0);
  EXPECT_EQ(pool.numPages(), 1u);
  void* p = pool.alloc();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pool.alloc(), nullptr);
  pool.free(p);
  EXPECT_EQ(pool.alloc(), p);
}

TEST(PageAllocator, RefreshAddsZeroFilledBuffersToThoseThere) {
  PageAllocator pool(512);
  pool.refresh(2);
  void* kept = pool.alloc();
  pool.refresh(3);
  EXPECT_EQ(pool.numPages(), 5u);
  std::set<void*> seen{kept};
  unsigned char zero[512] = {};
  while (void* p = pool.alloc()) {
    // The set starts with the buffer still in use, so a second refresh() that handed it out again
    // would fail here as a duplicate.
    EXPECT_TRUE(seen.insert(p).second);
    EXPECT_TRUE(pool.owns(p));
    // The link of the free list sits in the first bytes; the rest is zero.
    EXPECT_EQ(std::memcmp(static_cast<unsigned char*>(p) + sizeof(void*), zero, 512 - sizeof(void*)), 0);
  }
  EXPECT_EQ(seen.size(), 5u);
}

TEST(PageAllocator, OwnsOnlyTheStartsOfItsBuffers) {
  PageAllocator pool(512);
  pool.refresh(2);
  auto* p = static_cast<unsigned char*>(pool.alloc());
  EXPECT_TRUE(pool.owns(p));
  EXPECT_FALSE(pool.owns(p + 1));
  unsigned char outside[512];
  EXPECT_FALSE(pool.owns(outside));
  // The free list names the other buffer, and ends there.
  const void* free = pool.firstFree();
  ASSERT_NE(free, nullptr);
  EXPECT_TRUE(pool.owns(free));
  EXPECT_EQ(PageAllocator::nextFree(free), nullptr);
}

// Buffers smaller than a pointer still hold the free list's link.
TEST(PageAllocator, TinyBuffersHoldTheLink) {
  // With a stride of one byte the links of neighbouring buffers would overlap and the walk would
  // go astray; three distinct addresses show that it does not.
  PageAllocator pool(1);
  pool.refresh(3);
  std::set<void*> seen;
  while (void* p = pool.alloc()) seen.insert(p);
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
