/*
 * Checks how a list packs variable-length records into the 512-byte pages of a heap it may share
 * with others. A record goes behind the previous one if it fits; otherwise the list takes a fresh
 * page from the heap and counts the bytes left behind as slack. The tests work out page and offset
 * by hand or with a small model, then compare them with locate() and the stored bytes with read().
 */
#include "dazazi/record_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dazazi/disk_heap.h"

namespace {

// The bytes follow from the number and the position, modulo 256: record(1, 3) is 1, 8, 15. A
// record read from the wrong place is therefore likely to differ.
std::vector<unsigned char> record(uint32_t n, uint32_t length) {
  std::vector<unsigned char> bytes(length);
  for (uint32_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(n + 7 * i);
  return bytes;
}

TEST(RecordList, FirstRecordOpensAPage) {
  DiskHeap heap(4);
  heap.append(record(0, 10).data(), 10);  // someone else's page
  RecordList list(&heap);
  EXPECT_EQ(list.add(record(1, 24).data(), 24), 0u);
  RecordPos pos = list.locate(0);
  EXPECT_EQ(pos.page, 1u);
  EXPECT_EQ(pos.offset, 0u);
  // Page 0 was never this list's, so its unused bytes do not count as slack here.
  EXPECT_EQ(list.slack(), 0u);
}

TEST(RecordList, ElevenRecordsOf44BytesFillAPage) {
  DiskHeap heap(4);
  RecordList list(&heap);
  for (uint32_t n = 0; n < 12; ++n) list.add(record(n, 44).data(), 44);
  for (uint32_t n = 0; n < 11; ++n) {
    EXPECT_EQ(list.locate(n).page, 0u);
    EXPECT_EQ(list.locate(n).offset, 44 * n);
  }
  // Eleven records take 484 bytes and leave 28, too few for another 44. The twelfth opens page 1,
  // the 28 become slack and the fill starts again at 44.
  EXPECT_EQ(list.locate(11).page, 1u);
  EXPECT_EQ(list.locate(11).offset, 0u);
  EXPECT_EQ(list.slack(), 28u);
  EXPECT_EQ(list.fill(), 44u);
}

TEST(RecordList, EmptyRecordsNeedNoRoom) {
  DiskHeap heap(4);
  RecordList list(&heap);
  list.add("", 0);  // the first record opens a page, even an empty one
  EXPECT_EQ(heap.size(), 1u);
  list.add(record(1, 512).data(), 512);  // fits behind the empty one
  list.add("", 0);                       // fits in no room at all
  EXPECT_EQ(heap.size(), 1u);
  EXPECT_EQ(list.locate(1).offset, 0u);
  EXPECT_EQ(list.locate(2).page, 0u);
  EXPECT_EQ(list.locate(2).offset, 512u);
}

// Records of every length, from lists that share one small cache and add
// alternately, land where the packing rule puts them and read back intact.
TEST(RecordList, InterleavedListsMatchThePackingRule) {
  DiskHeap heap(4);
  RecordList lists[2] = {RecordList(&heap), RecordList(&heap)};
  struct Model {
    // A fill of 512 stands for no page yet: the first record then adds 512 - 512 = 0 to the slack.
    uint32_t page = 0, fill = 512, slack = 0;
    std::vector<RecordPos> pos;
    std::vector<uint32_t> len;
  } model[2];
  std::mt19937 rng(7);
  for (uint32_t n = 0; n < 3000; ++n) {
    int which = rng() % 2;
    // About one record in eight has any length from 0 to 512; the others have 16 to 44 bytes in
    // steps of 4.
    uint32_t length = (rng() % 8 == 0) ? rng() % 513 : 16 + 4 * (rng() % 8);
    Model& m = model[which];
    if (length > 512 - m.fill || m.pos.empty()) {
      m.slack += 512 - m.fill;
      m.fill = 0;
      // This must be read before add() below, while the heap's size is still the number of the
      // page that add() will open.
      m.page = heap.size();
    }
    m.pos.push_back(RecordPos{m.page, m.fill});
    m.len.push_back(length);
    m.fill += length;
    auto bytes = record(n, length);
    ASSERT_EQ(lists[which].add(bytes.data(), length), m.pos.size() - 1);
    ASSERT_STREQ(lists[which].checkInvariants(), nullptr);
    ASSERT_STREQ(heap.checkInvariants(), nullptr);
  }
  std::mt19937 pick(9);
  for (int which = 0; which < 2; ++which) {
    EXPECT_EQ(lists[which].slack(), model[which].slack);
    EXPECT_EQ(lists[which].count(), model[which].pos.size());
  }
  for (int k = 0; k < 6000; ++k) {
    int which = k % 2;
    // The first 3000 steps walk both lists in order, the rest jump about, so locate() is tried
    // with both patterns.
    uint32_t i =
        (k < 3000) ? static_cast<uint32_t>(k / 2) % lists[which].count() : pick() % lists[which].count();
    RecordPos got = lists[which].locate(i);
    ASSERT_EQ(got.page, model[which].pos[i].page) << i;
    ASSERT_EQ(got.offset, model[which].pos[i].offset) << i;
  }
  // Contents: replay the record numbers in the order they were added.
  std::mt19937 rng2(7);
  // The same seed gives the same lists and lengths only if the draws are made in the same order as
  // above; a change to one loop needs the same change in the other.
  uint32_t seen[2] = {0, 0};
  for (uint32_t n = 0; n < 3000; ++n) {
    int which = rng2() % 2;
    uint32_t length = (rng2() % 8 == 0) ? rng2() % 513 : 16 + 4 * (rng2() % 8);
    auto bytes = record(n, length);
    const unsigned char* got = lists[which].read(seen[which]++);
    if (length) {
      ASSERT_EQ(std::memcmp(got, bytes.data(), length), 0) << n;
    }
  }
}

TEST(RecordList, CopyHasItsOwnIndexOnTheSamePages) {
  DiskHeap heap(4);
  RecordList list(&heap);
  for (uint32_t n = 0; n < 100; ++n) list.add(record(n, 20).data(), 20);
  // Taken at 100 records, so the copy must not see the one that is added to the original
  // afterwards.
  RecordList copy(list);
  list.add(record(100, 20).data(), 20);
  EXPECT_EQ(copy.count(), 100u);
  EXPECT_EQ(list.count(), 101u);
  for (uint32_t n = 0; n < 100; ++n) {
    EXPECT_EQ(copy.locate(n).page, list.locate(n).page);
    EXPECT_EQ(std::memcmp(copy.read(n), record(n, 20).data(), 20), 0);
  }
}

TEST(RecordList, IndexCostsAtMostThreeBytesARecord) {
  DiskHeap heap(128);
  for (uint32_t length : {16u, 24u, 44u}) {
    RecordList list(&heap);
    auto bytes = record(1, length);
    for (uint32_t n = 0; n < 200000; ++n) list.add(bytes.data(), length);
    EXPECT_LE(static_cast<double>(list.residentBytes()) / list.count(), 3.0) << length;
  }
}

}  // namespace
