// RecordList: packs variable-length records (at most 512 bytes each) into
// pages of a DiskHeap and finds record i again by (page, offset). A record
// never straddles two pages: it starts a new page exactly when it does not
// fit in the rest of the current one. The heap is not owned.
#ifndef DAZAZI_RECORD_LIST_H
#define DAZAZI_RECORD_LIST_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dazazi/chunked_array.h"
#include "dazazi/export.h"
#include "dazazi/pagefile.h"

class DiskHeap;

struct RecordPos {
  uint32_t page;
  uint32_t offset;
};

class DAZAZI_EXPORT RecordList final {
 public:
  explicit RecordList(DiskHeap* heap = nullptr);

  // Returns the record's number: the count of records before the call.
  uint32_t add(const void* record, uint32_t length);
  uint32_t count() const { return offsets_.size(); }
  RecordPos locate(uint32_t i) const;
  // The record's bytes in the heap's cache (read-only access); valid until
  // the next heap access that may evict.
  const unsigned char* read(uint32_t i) const;
  // Record i and the records after it on the same page, back to back: *end
  // is one past the last of them (at most count()). Valid like read's.
  DAZAZI_LOCAL const unsigned char* readRun(uint32_t i, uint32_t* end) const;

  // Pages the list opened, in order; run r holds records runFirst(r) up to
  // runFirst(r + 1) (or count()), all on one page.
  uint32_t runCount() const { return runs_.size(); }
  uint32_t runFirst(uint32_t r) const { return runs_[r].first; }

  DiskHeap* heap() const { return heap_; }
  uint32_t currentPage() const { return currentPage_; }
  uint32_t fill() const { return fill_; }
  uint32_t slack() const { return slack_; }
  // Bytes of memory the index holds, for measurements.
  std::size_t residentBytes() const;
  // The list's check of its own index: runs start at record 0 and follow
  // each other in record and page order on pages the heap has, offsets rise
  // within a run from 0 and stay inside the page, and the current page and
  // fill are the last run's. Null when that holds, else what is broken.
  // Reads the whole index (debug builds check the last run after each add).
  const char* checkInvariants() const;

 private:
  DAZAZI_LOCAL const char* checkLastRun() const;

  // The index costs 2 bytes a record plus 8 bytes a page: each record's
  // offset, and for each page the list opened one run {first record on it,
  // page number}. The first few of each are kept inside the object, so a
  // short list (a context with a few events) costs no heap block.
  struct Run {
    uint32_t first;
    uint32_t page;
  };

  ChunkedArray<uint16_t, 9, 4> offsets_;
  ChunkedArray<Run, 9, 1> runs_;
  mutable uint32_t lastRun_ = 0;  // run of the last locate, for sequential reads
  uint32_t currentPage_ = 0;
  uint32_t fill_ = Pagefile::kPageSize;  // full: the first add opens a page
  uint32_t slack_ = 0;
  DiskHeap* heap_;
};

#endif
