// OutputFile: a file that zt writes under a name of the user's, written
// beside it under a temporary name and renamed into place only when all of
// it is on the disk. Whatever happens before (bad input, a full disk, a
// file size limit, Ctrl-C), the path keeps what it had and the temporary
// file is removed. Writes are buffered; the buffer is the only memory it
// holds. It is also a RapidJSON output stream (Put, Flush).
#ifndef ZT_OUTPUT_FILE_H
#define ZT_OUTPUT_FILE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zt {

class OutputFile {
 public:
  typedef char Ch;  // for RapidJSON

  // Creates the temporary file beside path; Failure{path, why} when it
  // cannot be made.
  explicit OutputFile(const std::string& path);
  // Without commit, the temporary file is removed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const char* data, std::size_t n) {
    if (n > buffer_.size() - fill_) {
      drain();
      if (n > buffer_.size()) return writeDirect(data, n);
    }
    std::copy(data, data + n, buffer_.data() + fill_);
    fill_ += n;
  }
  void write(const std::string& text) { write(text.data(), text.size()); }
  void Put(char c) {
    if (fill_ == buffer_.size()) drain();
    buffer_[fill_++] = c;
  }
  // RapidJSON flushes at the end of each document: nothing to do before
  // commit, which writes everything.
  void Flush() {}

  // Writes the rest, forces it to the disk and renames the file into
  // place; Failure{path, why} otherwise (the temporary file is gone then).
  void commit();

  const std::string& path() const { return path_; }
  // Bytes written so far.
  uint64_t bytes() const { return written_ + fill_; }

 private:
  void drain();
  void writeDirect(const char* data, std::size_t n);
  [[noreturn]] void fail(const std::string& why);

  std::string path_;    // as the user named it
  std::string target_;  // the file it stands for (a link's target)
  std::string temporary_;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::size_t fill_ = 0;
  uint64_t written_ = 0;
};

}  // namespace zt

#endif
