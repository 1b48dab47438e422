// RecordList: packs variable-length records (at most 512 bytes each) into
// pages of a DiskHeap and finds record i again by (page, offset). A record
// never straddles two pages: it starts a new page exactly when it does not
// fit in the rest of the current one. The heap is not owned.
#ifndef DAZAZI_RECORD_LIST_H
#define DAZAZI_RECORD_LIST_H

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "dazazi/export.h"

class DiskHeap;

struct RecordPos {
  uint32_t page;
  uint32_t offset;
};

// A growable array in fixed chunks: no reallocation spikes and no spare
// capacity beyond the last chunk. The first chunk starts small and doubles
// up to the full chunk size, so that short arrays (a context with a few
// events) cost little.
template <class T, uint32_t kBits = 9>
class ChunkedArray {
 public:
  ChunkedArray() = default;
  ChunkedArray(const ChunkedArray& other) { *this = other; }
  ChunkedArray& operator=(const ChunkedArray& other) {
    if (this == &other) return *this;
    std::vector<std::unique_ptr<T[]>> chunks;
    chunks.reserve(other.chunks_.size());
    for (std::size_t k = 0; k < other.chunks_.size(); ++k) {
      uint32_t n = k == 0 ? other.firstCap_ : kSize;
      chunks.emplace_back(new T[n]);
      std::copy(other.chunks_[k].get(), other.chunks_[k].get() + n, chunks.back().get());
    }
    chunks_ = std::move(chunks);
    size_ = other.size_;
    firstCap_ = other.firstCap_;
    return *this;
  }
  // Makes room for one more element, so that push_back cannot fail.
  void reserveOne() {
    if (chunks_.empty()) {
      chunks_.emplace_back(new T[kFirst]);
      firstCap_ = kFirst;
    } else if (size_ == firstCap_ && firstCap_ < kSize) {
      uint32_t cap = firstCap_ * 2 < kSize ? firstCap_ * 2 : kSize;
      std::unique_ptr<T[]> grown(new T[cap]);
      std::copy(chunks_[0].get(), chunks_[0].get() + size_, grown.get());
      chunks_[0] = std::move(grown);
      firstCap_ = cap;
    } else if ((size_ >> kBits) >= chunks_.size()) {
      chunks_.emplace_back(new T[kSize]);
    }
  }
  void push_back(const T& value) {
    reserveOne();
    chunks_[size_ >> kBits][size_ & (kSize - 1)] = value;
    ++size_;
  }
  const T& operator[](uint32_t i) const { return chunks_[i >> kBits][i & (kSize - 1)]; }
  const T& back() const { return (*this)[size_ - 1]; }
  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t residentBytes() const {
    if (chunks_.empty()) return 0;
    return chunks_.capacity() * sizeof(chunks_[0]) +
           (firstCap_ + (chunks_.size() - 1) * kSize) * sizeof(T);
  }

 private:
  static constexpr uint32_t kSize = 1u << kBits;
  static constexpr uint32_t kFirst = 8;
  std::vector<std::unique_ptr<T[]>> chunks_;
  uint32_t size_ = 0;
  uint32_t firstCap_ = 0;
};

class DAZAZI_EXPORT RecordList {
 public:
  explicit RecordList(DiskHeap* heap = nullptr);

  // Returns the record's number: the count of records before the call.
  uint32_t add(const void* record, uint32_t length);
  uint32_t count() const { return offsets_.size(); }
  RecordPos locate(uint32_t i) const;
  // The record's bytes in the heap's cache (read-only access); valid until
  // the next heap access that may evict.
  const unsigned char* read(uint32_t i) const;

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

 private:
  // The index costs 2 bytes a record plus 8 bytes a page: each record's
  // offset, and for each page the list opened one run {first record on it,
  // page number}.
  struct Run {
    uint32_t first;
    uint32_t page;
  };

  ChunkedArray<uint16_t> offsets_;
  ChunkedArray<Run> runs_;
  mutable uint32_t lastRun_ = 0;  // run of the last locate, for sequential reads
  uint32_t currentPage_ = 0;
  uint32_t fill_ = 512;
  DiskHeap* heap_;
  uint32_t slack_ = 0;
};

#endif
