// BlockVector: a sequence of default-made entries that grows a block of
// 2^kShift at a time, for the tables of an entry per context, which a log
// whose tasks come and go makes by the hundred thousand. Unlike a vector it
// never copies what it holds and never keeps room for more than one block
// (a vector doubles, and holds both copies while it does). References stay
// valid for the life of the table.
#ifndef DAZAZI_ANALYSIS_BLOCK_VECTOR_H
#define DAZAZI_ANALYSIS_BLOCK_VECTOR_H

#include <cstddef>
#include <memory>
#include <vector>

namespace replay {

template <class T, unsigned kShift = 10>
class BlockVector {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << kShift;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return blocks_[i >> kShift][i & (kBlock - 1)]; }
  const T& operator[](std::size_t i) const { return blocks_[i >> kShift][i & (kBlock - 1)]; }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  // A new entry at the end, as T() makes it.
  T& emplace_back() {
    if ((size_ >> kShift) == blocks_.size()) blocks_.push_back(std::make_unique<T[]>(kBlock));
    return (*this)[size_++];
  }

  // Room in the table of blocks for that many entries in all (the blocks
  // themselves are made as entries arrive).
  void reserve(std::size_t entries) { blocks_.reserve((entries + kBlock - 1) >> kShift); }

  class Walk {
   public:
    Walk(const BlockVector* table, std::size_t i) : table_(table), i_(i) {}
    const T& operator*() const { return (*table_)[i_]; }
    Walk& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Walk& other) const { return i_ != other.i_; }

   private:
    const BlockVector* table_;
    std::size_t i_;
  };
  Walk begin() const { return Walk(this, 0); }
  Walk end() const { return Walk(this, size_); }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace replay

#endif
