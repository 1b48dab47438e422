// TypeTable: a value for every event type (0 .. 65535) that costs memory
// only for the types in use. A log uses a few dozen types, most of them
// close together, and an event base, its dictionary and its collector each
// keep a table by type: as flat arrays they took 1.6 MiB for every event
// base, however small its log, and the time to fill them.
#ifndef DAZAZI_TYPE_TABLE_H
#define DAZAZI_TYPE_TABLE_H

#include <cstdint>
#include <memory>
#include <utility>

// 256 blocks of 256 values; a block is made, every value set to the empty
// value, on the first write to one of its types. Reading a type whose block
// was never written gives the empty value. A lookup is two loads and a
// test, as cheap as the flat array's one load where it matters (per record).
template <class T>
class TypeTable {
 public:
  explicit TypeTable(const T& empty = T()) : empty_(empty) {}
  TypeTable(const TypeTable& other) : empty_(other.empty_) { copyBlocks(other); }
  TypeTable& operator=(const TypeTable& other) {
    if (this != &other) {
      TypeTable copy(other);
      swap(copy);
    }
    return *this;
  }
  TypeTable(TypeTable&&) noexcept = default;
  TypeTable& operator=(TypeTable&&) noexcept = default;

  const T& operator[](uint16_t type) const {
    const T* block = blocks_ ? blocks_[type >> kBits].get() : nullptr;
    return block ? block[type & kMask] : empty_;
  }
  // The value of a type, for writing: makes its block.
  T& at(uint16_t type) {
    if (!blocks_) blocks_ = std::make_unique<std::unique_ptr<T[]>[]>(kBlocks);
    std::unique_ptr<T[]>& block = blocks_[type >> kBits];
    if (!block) {
      block = std::make_unique<T[]>(kBlockSize);
      for (uint32_t i = 0; i < kBlockSize; ++i) block[i] = empty_;
    }
    return block[type & kMask];
  }
  void clear() { blocks_ = nullptr; }
  void swap(TypeTable& other) noexcept {
    std::swap(empty_, other.empty_);
    blocks_.swap(other.blocks_);
  }

 private:
  static constexpr uint32_t kBits = 8;
  static constexpr uint32_t kBlockSize = 1u << kBits;
  static constexpr uint32_t kMask = kBlockSize - 1;
  static constexpr uint32_t kBlocks = 65536 / kBlockSize;

  void copyBlocks(const TypeTable& other) {
    if (!other.blocks_) return;
    blocks_ = std::make_unique<std::unique_ptr<T[]>[]>(kBlocks);
    for (uint32_t b = 0; b < kBlocks; ++b) {
      if (!other.blocks_[b]) continue;
      blocks_[b] = std::make_unique<T[]>(kBlockSize);
      for (uint32_t i = 0; i < kBlockSize; ++i) blocks_[b][i] = other.blocks_[b][i];
    }
  }

  T empty_;
  // Null until the first write: an empty table is one pointer.
  std::unique_ptr<std::unique_ptr<T[]>[]> blocks_;
};

#endif
