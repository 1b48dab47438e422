// Pagefile: a temporary file of 512-byte pages addressed by page number.
// It owns its file exclusively: it opens it at construction and closes and
// deletes it at destruction. A page file made without a name is created
// exclusively, owner-only, in the temporary directory and its name is removed
// at once: only the open descriptor holds it, so it never outlives the
// process, however the process ends (a signal, a crash). Page p lies at byte offset p * 512 (64-bit);
// page number 0xFFFFFFFF means "the end of the file", which appends.
// Errors are zt_error with code 2 and index 0.
//
// Appended pages first go to a write-behind buffer in memory (128 KiB for a
// small file, growing with the file to 1 MiB) and reach the file together,
// in one large write, when the buffer is full or flush() is called. Reading
// or rewriting a page still in the buffer is a copy in memory.
//
// With background writes on (setBackgroundWrites), a full buffer is handed
// to a writer thread of the file's own and the appends go on into a second
// buffer of the same size: the pages being written ("in flight") are read
// from that memory until they are in the file, and a rewrite of one of them
// waits for the write first. A write that failed there keeps its pages in
// memory; it is tried again on the owner's thread at the next full buffer,
// flush() or setBackgroundWrites(false), and throws there the error a
// write without the thread would have thrown. Every member function is
// still called by one thread at a time; the writer thread only writes. The
// second buffer is the cost: as large as the first (at most 1 MiB more).
#ifndef DAZAZI_PAGEFILE_H
#define DAZAZI_PAGEFILE_H

#include <cstdint>
#include <memory>
#include <string>

#include "dazazi/export.h"

class DAZAZI_EXPORT Pagefile final {
 public:
  static constexpr uint32_t kPageSize = 512;
  static constexpr uint32_t kEndOfFile = 0xFFFFFFFFu;

  // Opens the named file truncated for update, readable by its owner only.
  // Throws "Could not create file" when that fails.
  explicit Pagefile(const std::string& fileName);
  // A new temporary page file in platform::tempDirectory() ($TMP, $TEMP,
  // $TMPDIR, /tmp), without a name once made. Throws "Could not create
  // file" followed by the directory and the system's reason when it
  // cannot be made.
  Pagefile();
  // Closes and deletes the file; a failed deletion is reported on stderr as
  // "Error in ~Pagefile(): <reason>" and never throws.
  ~Pagefile();
  // A large file is closed by a thread of its own (freeing its blocks takes
  // time); this waits until every such thread has closed its file. The
  // library waits so at unload and at exit, so no thread outlives it.
  static void closesWait();
  Pagefile(const Pagefile&) = delete;  // two owners would delete one file twice
  Pagefile& operator=(const Pagefile&) = delete;

  // Reads a page. A page in the file that follows the one read from the
  // file before (a walk in the file's order) is read with the next
  // kReadAhead - 1 pages in one read into a buffer of the file's own
  // (16 KiB, made at the first such read), which the next reads of those
  // pages copy from; rewrites of pages in it update it too. Where that
  // larger read fails, the page alone is read and reports its own error.
  void readPage(uint32_t page, void* buf);
  // Rewrites a page (in the buffer when it is still there), or appends when
  // page is kEndOfFile or pageCount(). A page past the end leaves a hole.
  void writePage(uint32_t page, const void* buf);
  void appendPage(const void* buf);

  // Pushes every page of the write-behind buffer to the file.
  void flush();
  // Switches the writer thread on or off. On starts it with the first full
  // buffer (a file that never fills one has none), or leaves the writes on
  // the caller's thread when no thread can be had. Off waits for the write
  // in flight and joins the thread; when that write failed it is tried
  // again at once and throws its error (the thread is off all the same).
  DAZAZI_LOCAL void setBackgroundWrites(bool on);
  bool backgroundWrites() const { return background_; }
  // True while the writer thread runs.
  bool writerRunning() const { return writer_ != nullptr; }
  // Pages known to be in the file itself; the pages from here to
  // pageCount() are in memory: in flight (up to bufferFirst()), then in the
  // write-behind buffer. A failed write leaves them all there.
  uint32_t pagesOnDisk() const { return flightPages_ ? flightFirst_ : bufFirst_; }
  // The first page of the write-behind buffer.
  uint32_t bufferFirst() const { return bufFirst_; }
  // Pages appended so far (the file's logical length in pages).
  uint32_t pageCount() const { return pages_; }
  // The name the file was made under; a temporary page file has none left
  // (named() is false).
  const std::string& fileName() const { return fileName_; }
  bool named() const { return named_; }
  // The open file, for measurements (its size) and tests.
  int descriptor() const { return fd_; }

  // True when the next append first writes the buffer out, up to (not
  // including) page writeOutEnd(); the pages after that stay buffered.
  bool bufferFull() const { return pages_ - bufFirst_ == bufPages_; }
  uint32_t writeOutEnd() const { return bufFirst_ + (bufPages_ - bufPages_ / 8); }
  uint32_t bufferPages() const { return bufPages_; }

  // Bytes and write calls that went to the file, for measurements.
  uint64_t bytesWritten() const { return bytesWritten_; }
  // The reads of the file made so far (a read ahead counts once).
  uint64_t readCalls() const { return readCalls_; }
  uint64_t writeCalls() const { return writeCalls_; }

  static uint32_t pageSize() { return kPageSize; }
  static constexpr uint32_t kReadAhead = 32;

 private:
  struct Writer;
  DAZAZI_LOCAL void writeOut(uint32_t count);
  DAZAZI_LOCAL void handOff(uint32_t count);
  DAZAZI_LOCAL void writerStart();
  DAZAZI_LOCAL void flightWait();
  DAZAZI_LOCAL void flightLand();
  DAZAZI_LOCAL void growBuffer();
  DAZAZI_LOCAL uint32_t bufferWanted() const;
  DAZAZI_LOCAL void writeAt(const void* buf, std::size_t bytes, uint64_t offset);
  DAZAZI_LOCAL bool readAhead(uint32_t page);
  [[noreturn]] DAZAZI_LOCAL void fail(bool write, bool ioError, uint64_t offset, std::size_t bytes);

  int fd_ = -1;
  std::string fileName_;
  bool named_ = true;
  uint32_t pages_ = 0;     // pages appended (logical size)
  uint32_t bufFirst_ = 0;  // first page in the buffer; all below are in flight or in the file
  uint32_t bufPages_ = 0;  // capacity of the buffer in pages
  std::unique_ptr<unsigned char[]> buf_;
  // The second buffer: the pages [flightFirst_, bufFirst_) while
  // flightPages_ is not 0, else spare; spareCap_ pages large.
  std::unique_ptr<unsigned char[]> flightBuf_;
  uint32_t spareCap_ = 0;
  uint32_t flightFirst_ = 0;
  uint32_t flightPages_ = 0;
  bool flightFailed_ = false;       // its write failed: the pages wait for another
  bool background_ = false;         // writes of a full buffer on the thread
  std::unique_ptr<Writer> writer_;  // null: every write on the owner's thread
  uint64_t bytesWritten_ = 0;
  uint64_t writeCalls_ = 0;
  uint64_t readCalls_ = 0;
  // The pages read ahead: [aheadFirst_, aheadFirst_ + aheadPages_), all in
  // the file when read; next_ is the page after the last one read from the
  // file (kEndOfFile before the first read).
  std::unique_ptr<unsigned char[]> ahead_;
  uint32_t aheadFirst_ = 0;
  uint32_t aheadPages_ = 0;
  uint32_t next_ = kEndOfFile;
};

#endif
