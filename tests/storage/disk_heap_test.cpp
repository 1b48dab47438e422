#include "dazazi/disk_heap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dazazi/record_list.h"
#include "dazazi/zt_error.h"
#include "pagefile_errors.h"
#include "test_util.h"

namespace {

using testutil::errorOf;

std::vector<unsigned char> pattern(uint32_t n) {
  std::vector<unsigned char> bytes(512);
  for (uint32_t i = 0; i < 512; ++i) bytes[i] = static_cast<unsigned char>(n * 31 + i);
  return bytes;
}

bool holds(DiskHeap& heap, uint32_t page, const std::vector<unsigned char>& bytes) {
  const DiskHeap& ro = heap;
  return std::memcmp(ro[page], bytes.data(), 512) == 0;
}

// The bytes of a page in the file itself, after the write-behind buffer went
// out. The page file has no name: it is read through its descriptor.
std::vector<unsigned char> fileBytes(DiskHeap& heap, uint32_t page) {
  heap.flush();
  std::vector<unsigned char> bytes(512);
  EXPECT_EQ(pread(heap.pagefile().descriptor(), bytes.data(), 512, static_cast<off_t>(page) * 512), 512);
  return bytes;
}

TEST(DiskHeap, AppendNumbersPagesFromZero) {
  DiskHeap heap(8);
  for (uint32_t n = 0; n < 20; ++n) {
    EXPECT_EQ(heap.append(pattern(n).data(), 512), n);
    EXPECT_STREQ(heap.checkInvariants(), nullptr) << n;
  }
  EXPECT_EQ(heap.size(), 20u);
  for (uint32_t n = 0; n < 20; ++n) EXPECT_TRUE(holds(heap, n, pattern(n))) << n;
}

TEST(DiskHeap, FullCacheGivesUpFourPagesAtATime) {
  DiskHeap heap(4);
  for (uint32_t n = 0; n < 4; ++n) heap.append(pattern(n).data(), 512);
  EXPECT_EQ(heap.residentPages(), 4u);
  heap.append(pattern(4).data(), 512);
  EXPECT_STREQ(heap.checkInvariants(), nullptr);
  EXPECT_EQ(heap.residentPages(), 1u);
  for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(heap.pageInfo(n).data, nullptr);
  EXPECT_TRUE(holds(heap, 0, pattern(0)));  // loaded again from the file
}

TEST(DiskHeap, EvictsLeastRecentlyUsedEvenInABurst) {
  // Pages 4..7 are touched after 0..3 within microseconds; a coarse clock
  // would tie them all and evict the highest numbers, the ones just used.
  DiskHeap heap(8);
  for (uint32_t n = 0; n < 8; ++n) heap.append(pattern(n).data(), 512);
  const DiskHeap& ro = heap;
  for (uint32_t n = 4; n < 8; ++n) (void)ro[n];
  heap.append(pattern(8).data(), 512);
  for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(heap.pageInfo(n).data, nullptr) << n;
  for (uint32_t n = 4; n < 9; ++n) EXPECT_NE(heap.pageInfo(n).data, nullptr) << n;
}

TEST(DiskHeap, ModifiedPageIsWrittenBackReadPageIsNot) {
  DiskHeap heap(4);
  for (uint32_t n = 0; n < 4; ++n) heap.append(pattern(n).data(), 512);
  heap[1][7] = 0xEE;  // writable access marks page 1 dirty
  const DiskHeap& ro = heap;
  (void)ro[2];
  EXPECT_EQ(heap.pageInfo(1).dirty, 1);
  EXPECT_EQ(heap.pageInfo(2).dirty, 0);
  heap.append(pattern(4).data(), 512);  // evicts pages 0..3
  EXPECT_STREQ(heap.checkInvariants(), nullptr);
  auto expected = pattern(1);
  expected[7] = 0xEE;
  EXPECT_EQ(fileBytes(heap, 1), expected);
  EXPECT_TRUE(holds(heap, 1, expected));
  EXPECT_EQ(heap.pageInfo(1).dirty, 0);
}

TEST(DiskHeap, PageNumberAtOrBeyondSizeIsRefused) {
  DiskHeap heap(4);
  heap.append(pattern(0).data(), 512);
  const DiskHeap& ro = heap;
  EXPECT_EQ(errorOf([&] { (void)ro[1]; }), "in loadPage()|3|1");
  EXPECT_EQ(errorOf([&] { (void)heap[0xFFFFFFFF]; }), "in loadPage()|3|4294967295");
  EXPECT_EQ(heap.size(), 1u);
}

TEST(DiskHeap, WithoutCachePagesNothingCrashes) {
  DiskHeap heap(0);
  std::string error = errorOf([&] { heap.append(pattern(0).data(), 512); });
  EXPECT_EQ(error.rfind("DiskHeap : No oldest page found!!! time: ", 0), 0u) << error;
  EXPECT_NE(error.find("|5|0"), std::string::npos);
  EXPECT_EQ(heap.size(), 0u);
}

TEST(DiskHeap, DumpListsEveryPage) {
  DiskHeap heap(2);
  for (uint32_t n = 0; n < 3; ++n) heap.append(pattern(n).data(), 512);
  std::ostringstream out;
  heap.dump(out);
  std::string text = out.str();
  EXPECT_EQ(text.rfind("DiskHeap with 3 pages\n", 0), 0u);
  EXPECT_NE(text.find("data: 0 lastAccessTime: "), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

// A write that fails (the file hit its size limit) is reported, and the
// pages whose bytes were lost on the way to the file stay in memory and go
// to the file later: nothing is lost and the heap goes on.
TEST(DiskHeap, FailedWriteLosesNothing) {
  for (uint32_t cache : {8u, 300u}) {
    SCOPED_TRACE(cache);
    DiskHeap heap(cache);
    std::string error;
    {
      testutil::FileSizeLimit limit(40 * 512 + 100);
      for (uint32_t n = 0; n < 400 && error.empty(); ++n) {
        try {
          heap.append(pattern(n).data(), 512);
        } catch (const zt_error& e) {
          error = e.what();
          EXPECT_EQ(e.errorCode(), 2);
        }
      }
    }
    expectWriteFailure(error);
    EXPECT_STREQ(heap.checkInvariants(), nullptr);
    uint32_t kept = heap.size();
    EXPECT_GT(kept, 0u);
    for (uint32_t n = kept; n < kept + 2 * cache; ++n) EXPECT_EQ(heap.append(pattern(n).data(), 512), n);
    EXPECT_STREQ(heap.checkInvariants(), nullptr);
    for (uint32_t n = 0; n < heap.size(); ++n) ASSERT_TRUE(holds(heap, n, pattern(n))) << n;
  }
}

// A dirty page whose write-back fails stays in memory and dirty, the heap
// goes on, and the page reaches the file once writes succeed again.
TEST(DiskHeap, FailedWriteBackKeepsThePageDirty) {
  DiskHeap heap(4);
  for (uint32_t n = 0; n < 600; ++n) heap.append(pattern(n).data(), 512);
  heap.flush();
  auto changed = pattern(1000);
  std::memcpy(heap[3], changed.data(), 512);
  std::string error;
  {
    testutil::FileSizeLimit limit(1);  // every write fails
    for (uint32_t n = 0; n < 8 && error.empty(); ++n) {
      try {
        (void)heap[100 + n];
      } catch (const zt_error& e) {
        error = e.what();
      }
    }
    expectWriteFailure(error);
    EXPECT_STREQ(heap.checkInvariants(), nullptr);
    EXPECT_NE(heap.pageInfo(3).data, nullptr);
    EXPECT_EQ(heap.pageInfo(3).dirty, 1);
  }
  for (uint32_t n = 0; n < 20; ++n) (void)heap[200 + n];
  EXPECT_EQ(heap.pageInfo(3).data, nullptr);
  EXPECT_EQ(fileBytes(heap, 3), changed);
  EXPECT_TRUE(holds(heap, 3, changed));
  for (uint32_t n = 0; n < 600; n += 37) EXPECT_TRUE(holds(heap, n, n == 3 ? changed : pattern(n))) << n;
}

// Appends, reads and writes in a random mix over a small cache: after every
// step the pool buffers are each free or in one slot, the page table and
// the cached pages agree, and every page holds what was last put there.
TEST(DiskHeap, RandomMixKeepsItsRules) {
  DiskHeap heap(8);
  std::vector<unsigned char> expected;  // the first byte of each page
  std::mt19937 rng(11);
  for (uint32_t step = 0; step < 3000; ++step) {
    const uint32_t pick = rng() % 4;
    if (pick == 0 || heap.size() == 0) {
      auto bytes = pattern(step);
      heap.append(bytes.data(), 512);
      expected.push_back(bytes[0]);
    } else {
      const uint32_t page = rng() % heap.size();
      if (pick == 1) {
        heap[page][0] = static_cast<unsigned char>(step);
        expected[page] = static_cast<unsigned char>(step);
      } else {
        const DiskHeap& ro = heap;
        ASSERT_EQ(ro[page][0], expected[page]) << step;
      }
    }
    ASSERT_STREQ(heap.checkInvariants(), nullptr) << step;
  }
}

// Pages filled a record at a time by many lists at once reach the file
// about once each, in large writes, whatever the cache evicts meanwhile.
TEST(DiskHeap, PagesAreWrittenAboutOnceInLargeWrites) {
  DiskHeap heap(128);
  std::vector<RecordList> lists(60, RecordList(&heap));
  unsigned char record[24] = {1, 2, 3};
  std::mt19937 rng(3);
  for (uint32_t n = 0; n < 2000000; ++n) lists[rng() % lists.size()].add(record, sizeof record);
  heap.flush();
  const Pagefile& file = heap.pagefile();
  const uint64_t size = uint64_t{heap.size()} * 512;
  EXPECT_LE(file.bytesWritten(), size * 11 / 10);
  EXPECT_LE(file.writeCalls(), file.bytesWritten() / (64 * 1024) + 1);
}

// The heap and its file go cleanly even with pages never written out and
// writes failing meanwhile.
TEST(DiskHeap, DestructionWithUnwrittenPagesIsClean) {
  std::string name;
  {
    testutil::FileSizeLimit limit(1);
    DiskHeap heap(8);
    name = heap.pagefile().fileName();
    for (uint32_t n = 0; n < 100; ++n) heap.append(pattern(n).data(), 512);
    heap[5][0] = 1;
  }
  EXPECT_FALSE(testutil::fileExists(name));
}

// A page file made under a name deletes it at destruction and says so when
// it cannot; the heap's own page file has no name to delete, so it says
// nothing.
TEST(DiskHeap, DeletedPageFileIsReportedAtDestruction) {
  testutil::TempDir dir;
  testing::internal::CaptureStderr();
  {
    Pagefile file(dir.file("pages"));
    file.appendPage(pattern(0).data());
    unlink(dir.file("pages").c_str());
  }
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error in ~Pagefile()"), std::string::npos);
  testing::internal::CaptureStderr();
  {
    DiskHeap heap(4);
    heap.append(pattern(0).data(), 512);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The heap's page file is created exclusively and owner-only, and its name
// is gone before the heap is used: nothing is left to find under it.
TEST(DiskHeap, PageFileHasNoNameWhileInUse) {
  testutil::TempDir dir;
  testutil::ScopedEnv tmp("TMP", dir.path().c_str());
  DiskHeap heap(4);
  heap.append(pattern(0).data(), 512);
  heap.flush();
  EXPECT_FALSE(heap.pagefile().named());
  EXPECT_EQ(heap.pagefile().fileName().rfind(dir.path() + "/_zt", 0), 0u);
  EXPECT_FALSE(testutil::fileExists(heap.pagefile().fileName()));
  struct stat st;
  ASSERT_EQ(fstat(heap.pagefile().descriptor(), &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 512);
}

}  // namespace
