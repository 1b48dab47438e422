/*
 * Stores records of varying length back to back in heap pages and finds them by index. A record
 * keeps only its offset; its page comes from a table of runs, a run being the consecutive records
 * that share a page. Adding fills the current page while the record fits, and otherwise appends a
 * page and starts a run. A lookup finds the run first, starting from the one found last, and then
 * adds the offset. The checks return the first broken rule as text, or null.
 */
#include "dazazi/record_list.h"

#include <cassert>
#include <cstring>

#include "base/zt_throw.h"
#include "dazazi/disk_heap.h"

namespace {

// Records are mostly short (an event is 16 + 4 bytes a parameter): two
// overlapping copies of a fixed size do them without a call.
inline void copyRecord(unsigned char* to, const void* from, uint32_t length) {
  const auto* src = static_cast<const unsigned char*>(from);
  // 20 bytes go as 0 to 15 and then 4 to 19: the second copy ends on the last byte, so nothing
  // past the record is written. The next branch does the same with 32 bytes.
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
  // A longer record is cut, since a record has to lie within one page.
  if (length > Pagefile::kPageSize) length = Pagefile::kPageSize;
  uint32_t room = Pagefile::kPageSize - fill_;
  offsets_.reserveOne();  // may allocate: before the heap changes
  // The first record always opens a page of its own, even an empty one.
  if (length <= room && n > 0) {
    copyRecord((*heap_)[currentPage_] + fill_, record, length);
    offsets_.push_back(static_cast<uint16_t>(fill_));
    fill_ += length;
    assert(checkLastRun() == nullptr);
    return n;
  }
  // Reserved before append, so that a failed allocation here leaves no heap page without a run.
  runs_.reserveOne();
  currentPage_ = heap_->append(record, length);
  runs_.push_back(Run{n, currentPage_});
  offsets_.push_back(0);
  slack_ += room;
  fill_ = length;
  assert(checkLastRun() == nullptr);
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
      // Needs i below count(). With runs starting at 0, 10 and 25, record 12 tries 10, then 25,
      // and lo ends on 2, one past the answer. The first run starts at 0, so lo is at least 1.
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
    // Written although the method is const: readRun reads it back.
    lastRun_ = r;
  }
  return RecordPos{runs_[r].page, offsets_[i]};
}

const unsigned char* RecordList::read(uint32_t i) const {
  RecordPos pos = locate(i);
  const DiskHeap& heap = *heap_;
  return heap[pos.page] + pos.offset;
}

// Records i to *end - 1 share the page of the returned pointer. With runs at 0, 10 and 25, record
// 12 gives an end of 25.
const unsigned char* RecordList::readRun(uint32_t i, uint32_t* end) const {
  RecordPos pos = locate(i);  // leaves lastRun_ on i's run
  *end = lastRun_ + 1 < runs_.size() ? runs_[lastRun_ + 1].first : count();
  const DiskHeap& heap = *heap_;
  return heap[pos.page] + pos.offset;
}

std::size_t RecordList::residentBytes() const {
  return sizeof(*this) + offsets_.residentBytes() + runs_.residentBytes();
}

// Looks only at the end of the list, so its cost does not grow with the list and add can assert
// it.
const char* RecordList::checkLastRun() const {
  if (count() == 0) return runs_.size() == 0 ? nullptr : "a run without records";
  if (runs_.size() == 0) return "records without a run";
  const Run& last = runs_[runs_.size() - 1];
  if (last.first >= count()) return "a run that starts past the last record";
  if (last.page != currentPage_) return "a current page that is not the last run's";
  if (fill_ > Pagefile::kPageSize) return "a fill past the end of the page";
  if (offsets_[last.first] != 0) return "a run whose first record is not at offset 0";
  if (offsets_[count() - 1] > fill_) return "a record past the fill of its page";
  if (heap_ && currentPage_ >= heap_->size()) return "a current page the heap does not have";
  return nullptr;
}

const char* RecordList::checkInvariants() const {
  if (const char* broken = checkLastRun()) return broken;
  if (count() == 0) return nullptr;
  if (runs_[0].first != 0) return "a first run that does not start at record 0";
  for (uint32_t r = 0; r < runs_.size(); ++r) {
    const uint32_t first = runs_[r].first;
    const uint32_t end = r + 1 < runs_.size() ? runs_[r + 1].first : count();
    if (end <= first) return "runs out of record order";
    if (r > 0 && runs_[r].page <= runs_[r - 1].page) return "runs out of page order";
    if (heap_ && runs_[r].page >= heap_->size()) return "a run on a page the heap does not have";
    if (offsets_[first] != 0) return "a run whose first record is not at offset 0";
    for (uint32_t i = first + 1; i < end; ++i) {
      // Equal offsets pass: an empty record takes no room.
      if (offsets_[i] < offsets_[i - 1]) return "offsets that fall within a run";
      if (offsets_[i] > Pagefile::kPageSize) return "a record outside its page";
    }
  }
  return nullptr;
}
