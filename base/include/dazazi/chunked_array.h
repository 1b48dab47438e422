// ChunkedArray: the growable arrays of the paged store's indexes (record
// offsets, page runs, page times, the page table), which grow with the log
// and so must never double in place.
#ifndef DAZAZI_CHUNKED_ARRAY_H
#define DAZAZI_CHUNKED_ARRAY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The elements a ChunkedArray keeps inside the object before its first heap
// chunk (none unless asked for).
template <class T, uint32_t kCount>
struct ChunkedArrayInline {
  T* inlineData() { return data; }
  const T* inlineData() const { return data; }
  T data[kCount] = {};
};
template <class T>
struct ChunkedArrayInline<T, 0> {
  T* inlineData() { return nullptr; }
  const T* inlineData() const { return nullptr; }
};

// A growable array in fixed chunks: no reallocation spikes and no spare
// capacity beyond the last chunk. The first chunk starts small and doubles
// up to the full chunk size, so that short arrays (a context with a few
// events) cost little: it is kInline elements inside the object, or, without
// those, one smallest heap block. While the array has one chunk its table of
// chunks is the one pointer inside the object, so that indexing is always
// the same two loads, wherever the first chunk is.
template <class T, uint32_t kBits = 9, uint32_t kInline = 0>
class ChunkedArray : private ChunkedArrayInline<T, kInline> {
 public:
  ChunkedArray() = default;
  ChunkedArray(const ChunkedArray& other) { *this = other; }
  ChunkedArray& operator=(const ChunkedArray& other) {
    if (this == &other) return *this;
    ChunkedArray copy;
    uint32_t n = other.chunkCount();
    if (n > 1) {
      copy.chunks_ = new T*[tableSlots(n)]();
    }
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t cap = k == 0 && n == 1 ? other.cap_ : kSize;
      T* chunk = k == 0 && other.inlined() ? copy.first_ : new T[cap];
      uint32_t used = k == 0 ? std::min(cap, other.size_) : std::min(cap, other.size_ - k * kSize);
      std::copy(other.chunks_[k], other.chunks_[k] + used, chunk);
      copy.chunks_[k] = chunk;
      copy.cap_ = k == 0 ? cap : copy.cap_ + kSize;
    }
    copy.size_ = other.size_;
    swap(copy);
    return *this;
  }
  ~ChunkedArray() { release(); }

  // Makes room for one more element, so that push_back cannot fail.
  void reserveOne() {
    if (size_ < cap_) return;
    if (cap_ < kSize) {
      uint32_t cap = std::min(std::max(cap_ * 2, kFirst), kSize);
      T* grown = new T[cap];
      std::copy(first_, first_ + size_, grown);
      if (!inlined()) delete[] first_;
      first_ = grown;
      cap_ = cap;
    } else {
      uint32_t n = chunkCount();
      T* chunk = new T[kSize];
      if (n == tableSlots(n)) {  // the table is full: double it
        T** table;
        try {
          table = new T*[tableSlots(n + 1)]();
        } catch (...) {
          delete[] chunk;
          throw;
        }
        std::copy(chunks_, chunks_ + n, table);
        if (chunks_ != &first_) delete[] chunks_;
        chunks_ = table;
      }
      chunks_[n] = chunk;
      cap_ += kSize;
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
  // Heap bytes, beyond the object itself.
  std::size_t residentBytes() const {
    uint32_t n = chunkCount();
    std::size_t table = n > 1 ? tableSlots(n) * sizeof(T*) : 0;
    return table + (inlined() ? 0 : std::size_t(cap_) * sizeof(T));
  }

 private:
  static constexpr uint32_t kSize = 1u << kBits;
  // The first chunk holds what fits the smallest heap block (24 bytes).
  static constexpr uint32_t kFitting = sizeof(T) >= 24 ? 1 : 24 / sizeof(T);
  static constexpr uint32_t kFirst = kFitting < kSize ? kFitting : kSize;
  static_assert(kInline < kSize, "the elements inside the object are less than one chunk");

  uint32_t chunkCount() const { return cap_ == 0 ? 0 : cap_ <= kSize ? 1 : cap_ >> kBits; }
  // The one chunk is the elements inside the object.
  bool inlined() const { return kInline > 0 && chunks_ == &first_ && first_ == this->inlineData(); }
  // The table holds a power of two of chunk pointers; one chunk needs none.
  static uint32_t tableSlots(uint32_t chunks) {
    if (chunks <= 1) return 1;
    uint32_t slots = 2;
    while (slots < chunks) slots *= 2;
    return slots;
  }
  // Pointers into either object (the table-less chunk pointer, the inline
  // elements) are made to point into the object that now holds them.
  void swap(ChunkedArray& other) {
    bool mineTableless = chunks_ == &first_;
    bool theirsTableless = other.chunks_ == &other.first_;
    bool mineInlined = inlined();
    bool theirsInlined = other.inlined();
    std::swap_ranges(this->inlineData(), this->inlineData() + kInline, other.inlineData());
    std::swap(first_, other.first_);
    std::swap(chunks_, other.chunks_);
    std::swap(size_, other.size_);
    std::swap(cap_, other.cap_);
    if (theirsTableless) chunks_ = &first_;
    if (mineTableless) other.chunks_ = &other.first_;
    if (theirsInlined) first_ = this->inlineData();
    if (mineInlined) other.first_ = other.inlineData();
  }
  void release() {
    uint32_t n = chunkCount();
    if (chunks_ == &first_) {
      if (!inlined()) delete[] first_;
    } else {
      for (uint32_t k = 0; k < n; ++k) delete[] chunks_[k];
      delete[] chunks_;
    }
    chunks_ = &first_;
    first_ = this->inlineData();
    size_ = 0;
    cap_ = kInline;
  }

  // &first_ while the array has at most one chunk, else a table of chunks.
  T** chunks_ = &first_;
  T* first_ = this->inlineData();
  uint32_t size_ = 0;
  uint32_t cap_ = kInline;  // elements the chunks hold
};

#endif
