// LineBuffer: one line of output built in place, for output of a line a
// record at the speed of its bytes. A piece is copied at a pointer after one
// check for room (a short constant piece compiles to a few moves); the
// buffer only grows, so a line costs no allocation once it has been as long
// before. data() is valid until the next call that adds.
#ifndef DAZAZI_CLI_LINE_BUFFER_H
#define DAZAZI_CLI_LINE_BUFFER_H

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace zt {

class LineBuffer {
 public:
  void clear() { size_ = 0; }
  const char* data() const { return buffer_.data(); }
  std::size_t size() const { return size_; }
  // Back to an earlier size.
  void cut(std::size_t size) { size_ = std::min(size, size_); }

  // Room for n more characters at the end: write them there, then added(n)
  // (or end at the pointer past the last one written).
  __attribute__((always_inline)) char* room(std::size_t n) {
    if (__builtin_expect(buffer_.size() - size_ < n, 0)) grow(n);
    return &buffer_[size_];
  }
  void added(std::size_t n) { size_ += n; }
  void end(const char* p) { size_ = static_cast<std::size_t>(p - buffer_.data()); }

  // Inlined at every call, so that a constant piece's copy is too.
  __attribute__((always_inline)) void put(char c) {
    *room(1) = c;
    ++size_;
  }
  __attribute__((always_inline)) void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    size_ += text.size();
  }

 private:
  __attribute__((noinline)) void grow(std::size_t n) {
    buffer_.resize(std::max(2 * buffer_.size(), size_ + n + 256));
  }

  std::string buffer_;  // its size is the room; the line is the first size_
  std::size_t size_ = 0;
};

}  // namespace zt

#endif
