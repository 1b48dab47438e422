// Pagefile: a temporary file of 512-byte pages addressed by page number.
// It owns its file exclusively: it opens it at construction and closes and
// deletes it at destruction. Page p lies at byte offset p * 512 (64-bit);
// page number 0xFFFFFFFF means "the end of the file", which appends.
// Errors are zt_error with code 2 and index 0.
#ifndef DAZAZI_PAGEFILE_H
#define DAZAZI_PAGEFILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "dazazi/export.h"

class DAZAZI_EXPORT Pagefile {
 public:
  static constexpr uint32_t kPageSize = 512;
  static constexpr uint32_t kEndOfFile = 0xFFFFFFFFu;

  // Opens the named file truncated for update, readable by its owner only.
  // Throws "Could not create file" when that fails.
  explicit Pagefile(const std::string& fileName);
  // Closes and deletes the file; a failed deletion is reported on stderr as
  // "Error in ~Pagefile(): <reason>" and never throws.
  ~Pagefile();
  Pagefile(const Pagefile&) = delete;  // two owners would delete one file twice
  Pagefile& operator=(const Pagefile&) = delete;

  void readPage(uint32_t page, void* buf) {
    _seek(page, false);
    _read(buf);
  }
  void writePage(uint32_t page, const void* buf) {
    _seek(page, true);
    _write(buf);
  }
  void appendPage(const void* buf) {
    _seek(kEndOfFile, true);
    _write(buf);
  }

  // Pushes appended pages still in the stream's buffer to the file.
  void flush();
  // Pages known to be in the file itself; pages at or above this number may
  // still sit in the stream's buffer (or were lost by a failed write).
  uint32_t pagesOnDisk() const { return pagesOnDisk_; }
  // Pages appended so far (the file's logical length in pages).
  uint32_t pageCount() const { return pages_; }
  const std::string& fileName() const { return fileName_; }

  static uint32_t pageSize() { return kPageSize; }
  // A cheap, non-decreasing access time: a process-wide count of page
  // accesses. It wraps after 2^32 accesses; the disk heap copes with that.
  static uint32_t timestamp();

 private:
  void _seek(uint32_t page, bool forWrite);
  void _read(void* buf);
  void _write(const void* buf);
  enum FileOp { kSeek, kRead, kWrite };
  [[noreturn]] void fail(FileOp op, bool ioError);

  FILE* file_;
  std::string fileName_;
  uint32_t pages_ = 0;        // pages appended (logical size)
  uint32_t pagesOnDisk_ = 0;  // pages known to have reached the file
  uint32_t target_ = 0;       // page chosen by the last _seek
  bool appending_ = false;    // the last _seek chose the end of the file
  bool reposition_ = false;   // the stream's position is unknown after an error
};

#endif
