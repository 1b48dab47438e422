#include "dazazi/record_list.h"

#include <cstring>

#include "api/zt_throw.h"
#include "dazazi/disk_heap.h"

namespace {

// Records are mostly short (an event is 16 + 4 bytes a parameter): two
// overlapping copies of a fixed size do them without a call.
inline void copyRecord(unsigned char* to, const void* from, uint32_t length) {
  const auto* src = static_cast<const unsigned char*>(from);
  if (length >= 16 && length <= 32) {
    std::memcpy(to, src, 16);
    std::memcpy(to + length - 16, src + length - 16, 16);
  } else if (length > 32 && length <= 64) {
    std::memcpy(to, src, 32);
    std::memcpy(to + length - 32, src + length - 32, 32);
  } else if (length > 0) {
    std::memcpy(to, src, length);
  }
}

}  // namespace

RecordList::RecordList(DiskHeap* heap) : heap_(heap) {}

uint32_t RecordList::add(const void* record, uint32_t length) {
  uint32_t n = count();
  if (n == 0xFFFFFFFFu) ztThrow(3, n, "RecordList : too many records");
  if (length > Pagefile::kPageSize) length = Pagefile::kPageSize;
  uint32_t room = Pagefile::kPageSize - fill_;
  offsets_.reserveOne();  // may allocate: before the heap changes
  // The first record always opens a page of its own, even an empty one.
  if (length <= room && n > 0) {
    copyRecord((*heap_)[currentPage_] + fill_, record, length);
    offsets_.push_back(static_cast<uint16_t>(fill_));
    fill_ += length;
    return n;
  }
  runs_.reserveOne();
  currentPage_ = heap_->append(record, length);
  runs_.push_back(Run{n, currentPage_});
  offsets_.push_back(0);
  slack_ += room;
  fill_ = length;
  return n;
}

RecordPos RecordList::locate(uint32_t i) const {
  // Sequential reads hit the run of the last lookup or the one after it.
  uint32_t r = lastRun_;
  uint32_t runs = runs_.size();
  auto covers = [&](uint32_t k) {
    return k < runs && runs_[k].first <= i && (k + 1 == runs || runs_[k + 1].first > i);
  };
  if (!covers(r)) {
    if (covers(r + 1)) {
      r = r + 1;
    } else {  // the last run whose first record is at or before i
      uint32_t lo = 0, count = runs;
      while (count > 0) {
        uint32_t half = count / 2;
        if (runs_[lo + half].first <= i) {
          lo += half + 1;
          count -= half + 1;
        } else {
          count = half;
        }
      }
      r = lo - 1;
    }
    lastRun_ = r;
  }
  return RecordPos{runs_[r].page, offsets_[i]};
}

const unsigned char* RecordList::read(uint32_t i) const {
  RecordPos pos = locate(i);
  const DiskHeap& heap = *heap_;
  return heap[pos.page] + pos.offset;
}

std::size_t RecordList::residentBytes() const {
  return sizeof(*this) + offsets_.residentBytes() + runs_.residentBytes();
}
