// ChunkedArray: the growable arrays of the paged store's indexes (record
// offsets, page runs, page times, the page table), which grow with the log
// and so must never double in place.
#ifndef DAZAZI_CHUNKED_ARRAY_H
#define DAZAZI_CHUNKED_ARRAY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
  T& operator[](uint32_t i) { return chunks_[i >> kBits][i & (kSize - 1)]; }
  const T& back() const { return (*this)[size_ - 1]; }
  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t residentBytes() const {
    if (chunks_.empty()) return 0;
    return chunks_.capacity() * sizeof(chunks_[0]) + (firstCap_ + (chunks_.size() - 1) * kSize) * sizeof(T);
  }

 private:
  static constexpr uint32_t kSize = 1u << kBits;
  static constexpr uint32_t kFirst = 8;
  std::vector<std::unique_ptr<T[]>> chunks_;
  uint32_t size_ = 0;
  uint32_t firstCap_ = 0;
};

#endif
