// Pagefile: the pages [pagesOnDisk(), pageCount()) live in the write-behind
// buffer, the ones below in the file. The buffer only ever loses pages by
// writing them: a failed write throws and keeps every page it held, so a
// later write (a flush or the next full buffer) takes them to the file.
//
//   file:    | page 0 | page 1 | ... | page b-1 |
//   buffer:                                     | page b | ... | page n-1 | free |
//            b = pagesOnDisk(), n = pageCount()
//
// A full buffer is written out in one write of its first seven eighths; the
// last eighth, the pages appended most recently and so the ones most likely
// still being filled, stays and moves to the front, so that a page is
// rarely written once as it was appended and again when it is complete.
//
// With the writer thread, the full buffer itself is what is written: it
// becomes the flight and the spare buffer the new write-behind buffer, the
// kept last eighth copied to its front. The owner waits for a flight only
// before the next one (so at most one is ever in flight), before a rewrite
// of one of its pages, at flush() and when the thread goes.
//
//   file:    | page 0 | ... | page f-1 |
//   flight:                            | page f | ... | page b-1 |      (the writer reads it)
//   buffer:                                                      | page b | ... | page n-1 | free |
//            f = pagesOnDisk(), b = bufferFirst()
#include "dazazi/pagefile.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/zt_throw.h"
#include "platform/owner_tag.h"
#include "platform/platform.h"

namespace {
constexpr uint64_t kPage = Pagefile::kPageSize;
constexpr uint32_t kMinBufferPages = 256;           // 128 KiB
constexpr uint32_t kMaxBufferPages = 2048;          // 1 MiB
constexpr uint64_t kBackgroundClose = 64ull << 20;  // files this large are closed by a thread
// The threads that close large page files, joined as later ones start
// (those done) and all at once by closesWait, which the destructor of this
// static object calls at exit or when the library is unloaded. A page file
// destroyed after that (by a static object of a host) closes its file
// itself.
std::atomic<bool> closersGone{false};

class Closers {
 public:
  ~Closers() {
    wait();
    closersGone = true;
  }
  // False when no thread can be had: the caller closes the file itself.
  bool start(int fd) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (*it->second) {
        it->first.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    try {
      auto done = std::make_shared<std::atomic<bool>>(false);
      threads_.emplace_back(std::thread([fd, done] {
                              platform::closeFd(fd);
                              *done = true;
                            }),
                            done);
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  void wait() {
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> all;
    {
      std::lock_guard<std::mutex> guard(lock_);
      all.swap(threads_);
    }
    for (auto& t : all) t.first.join();
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads_;
};

Closers& closers() {
  static Closers all;
  return all;
}

}  // namespace

// The writer thread and what it is asked to write: one job at a time,
// posted by the owner and waited for by it. The thread touches nothing of
// the Pagefile but the bytes of the job.
struct Pagefile::Writer {
  explicit Writer(int fd) : fd(fd), thread([this] { run(); }) {}
  ~Writer() {
    {
      std::lock_guard<std::mutex> guard(lock);
      stop = true;
    }
    wake.notify_one();
    thread.join();
  }
  void post(const unsigned char* bytes, std::size_t count, uint64_t at) {
    {
      std::lock_guard<std::mutex> guard(lock);
      buf = bytes;
      size = count;
      offset = at;
      pending = true;
    }
    wake.notify_one();
  }
  // True when the job posted last went to the file.
  bool wait() {
    std::unique_lock<std::mutex> guard(lock);
    done.wait(guard, [this] { return !pending; });
    return ok;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      wake.wait(guard, [this] { return pending || stop; });
      if (!pending) return;
      guard.unlock();
      const bool written = platform::writeAt(fd, buf, size, offset);
      guard.lock();
      ok = written;
      pending = false;
      done.notify_one();
    }
  }

  const int fd;
  std::mutex lock;
  std::condition_variable wake, done;
  const unsigned char* buf = nullptr;
  std::size_t size = 0;
  uint64_t offset = 0;
  bool pending = false;
  bool ok = true;
  bool stop = false;
  std::thread thread;  // last: it starts once the rest is made
};

void Pagefile::closesWait() {
  if (!closersGone) closers().wait();
}

Pagefile::Pagefile(const std::string& fileName) : fileName_(fileName) {
  fd_ = platform::openTruncated(fileName);
  if (fd_ < 0) ztThrow(2, 0, "Could not create file");
}

// The name goes right after the exclusive creation; from then on the file
// is reached through the descriptor alone, and closing it frees the space.
Pagefile::Pagefile() {
  const std::string dir = platform::tempDirectory();
  fd_ = platform::createTempFile(dir, ("_zt" + platform::ownerTag() + ".").c_str(), &fileName_);
  if (fd_ < 0) {
    const std::string reason = platform::lastErrorReason();
    throw zt_error("Could not create file: no temporary file can be made in " + dir + ": " + reason +
                       " (set TMP to a writable directory)",
                   2, 0);
  }
  named_ = !platform::removeFile(fileName_);
}

// A name still there goes first, then the descriptor. Closing the last
// descriptor of a large deleted file is what frees its blocks and cached
// pages (about a second for 4 GB), so for a large file that is left to a
// thread of its own: the destructor returns at once, the space is free a
// little later. The thread is joined later (closesWait), never left to run
// past the library.
Pagefile::~Pagefile() {
  writer_.reset();  // waits for the write in flight; its pages go with the file
  if (named_ && !platform::removeFile(fileName_)) std::perror("Error in ~Pagefile()");
  const int fd = fd_;
  if (uint64_t{pages_} * kPage >= kBackgroundClose && !closersGone && closers().start(fd)) return;
  platform::closeFd(fd);  // the buffered pages go with the file
}

void Pagefile::readPage(uint32_t page, void* buf) {
  if (page >= pages_) fail(false, false, 0, 0);
  if (page >= bufFirst_) {
    std::memcpy(buf, buf_.get() + (page - bufFirst_) * kPage, kPage);
    return;
  }
  if (flightPages_ && page >= flightFirst_) {  // the writer only reads these bytes too
    std::memcpy(buf, flightBuf_.get() + (page - flightFirst_) * kPage, kPage);
    return;
  }
  if (page - aheadFirst_ < aheadPages_) {
    std::memcpy(buf, ahead_.get() + (page - aheadFirst_) * kPage, kPage);
    next_ = page + 1;
    return;
  }
  if (page == next_ && readAhead(page)) {
    std::memcpy(buf, ahead_.get(), kPage);
    next_ = page + 1;
    return;
  }
  ++readCalls_;
  int64_t got = platform::readAt(fd_, buf, kPage, page * kPage);
  if (got != static_cast<int64_t>(kPage)) fail(false, got < 0, page * kPage, kPage);
  next_ = page + 1;
}

// Reads page and the pages after it that are in the file, up to
// kReadAhead of them, into the read-ahead buffer. False (the buffer then
// holds nothing) when there are none after it or the read fails.
bool Pagefile::readAhead(uint32_t page) {
  const uint32_t count = std::min(kReadAhead, pagesOnDisk() - page);
  aheadPages_ = 0;
  if (count < 2) return false;
  if (!ahead_) {
    ahead_.reset(new (std::nothrow) unsigned char[kReadAhead * kPage]);
    if (!ahead_) return false;
  }
  ++readCalls_;
  const int64_t got = platform::readAt(fd_, ahead_.get(), count * kPage, page * kPage);
  if (got != static_cast<int64_t>(count * kPage)) return false;
  aheadFirst_ = page;
  aheadPages_ = count;
  return true;
}

void Pagefile::writePage(uint32_t page, const void* buf) {
  if (page == kEndOfFile || page == pages_) {
    appendPage(buf);
  } else if (page < bufFirst_) {
    if (flightPages_ && page >= flightFirst_) {
      flightWait();
      if (flightPages_) {  // its write failed: the page is still only here
        std::memcpy(flightBuf_.get() + (page - flightFirst_) * kPage, buf, kPage);
        return;
      }
    }
    writeAt(buf, kPage, page * kPage);
    if (page - aheadFirst_ < aheadPages_)
      std::memcpy(ahead_.get() + (page - aheadFirst_) * kPage, buf, kPage);
  } else if (page < pages_) {
    std::memcpy(buf_.get() + (page - bufFirst_) * kPage, buf, kPage);
  } else {  // past the end: the buffer goes first, the hole stays a hole
    flush();
    writeAt(buf, kPage, page * kPage);
    pages_ = page + 1;
    bufFirst_ = pages_;
  }
}

void Pagefile::appendPage(const void* buf) {
  if (bufferFull()) {
    flightLand();
    if (background_ && bufPages_ && !writer_) writerStart();
    if (writer_ && bufPages_) {
      handOff(writeOutEnd() - bufFirst_);
    } else {
      writeOut(writeOutEnd() - bufFirst_);
      growBuffer();
    }
    if (bufferFull()) ztThrow(5, 0, "Pagefile : no memory for the write-behind buffer");
  }
  std::memcpy(buf_.get() + (pages_ - bufFirst_) * kPage, buf, kPage);
  ++pages_;
}

void Pagefile::flush() {
  flightLand();
  writeOut(pages_ - bufFirst_);
}

void Pagefile::setBackgroundWrites(bool on) {
  background_ = on;
  if (on || !writer_) return;
  flightWait();
  writer_.reset();
  flightLand();
}

// The thread starts with the first full buffer, so a file that never fills
// one never has it. When no thread can be had the writes stay on this one.
void Pagefile::writerStart() {
  try {
    writer_.reset(new Writer(fd_));
  } catch (const std::system_error&) {
    background_ = false;
  } catch (const std::bad_alloc&) {
    background_ = false;
  }
}

// Waits for the write in flight, if any: its pages are then in the file
// (no flight left) or, when it failed, still in the flight buffer.
void Pagefile::flightWait() {
  if (!flightPages_ || flightFailed_) return;
  const bool ok = writer_->wait();
  ++writeCalls_;
  if (!ok) {
    flightFailed_ = true;
    return;
  }
  bytesWritten_ += uint64_t{flightPages_} * kPage;
  flightPages_ = 0;
}

// Leaves no flight: waits for it, and writes a failed one again here,
// which throws that write's error (the pages stay in the flight buffer).
void Pagefile::flightLand() {
  flightWait();
  if (!flightPages_) return;
  writeAt(flightBuf_.get(), flightPages_ * kPage, flightFirst_ * kPage);
  flightPages_ = 0;
  flightFailed_ = false;
}

// The full buffer's first count pages become the flight; the spare buffer,
// grown to the size wanted now when the memory can be had, takes the rest
// and the appends. There is no flight when this is called.
void Pagefile::handOff(uint32_t count) {
  const uint32_t want = std::max(bufferWanted(), bufPages_);
  if (spareCap_ < want) {
    std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[want * kPage]);
    if (grown) {
      flightBuf_ = std::move(grown);
      spareCap_ = want;
    }
  }
  if (spareCap_ < bufPages_) {  // no second buffer: written here, as without the thread
    writeOut(count);
    return;
  }
  const uint32_t kept = pages_ - bufFirst_ - count;
  if (kept) std::memcpy(flightBuf_.get(), buf_.get() + count * kPage, kept * kPage);
  std::swap(buf_, flightBuf_);
  std::swap(bufPages_, spareCap_);
  flightFirst_ = bufFirst_;
  flightPages_ = count;
  flightFailed_ = false;
  bufFirst_ += count;
  writer_->post(flightBuf_.get(), count * kPage, uint64_t{flightFirst_} * kPage);
}

void Pagefile::writeOut(uint32_t count) {
  if (count == 0) return;
  writeAt(buf_.get(), count * kPage, bufFirst_ * kPage);
  uint32_t kept = pages_ - bufFirst_ - count;
  if (kept) std::memmove(buf_.get(), buf_.get() + count * kPage, kept * kPage);
  bufFirst_ += count;
}

// The buffer grows with the file, to about half of it, between its smallest
// and largest size: a small heap does not hold a megabyte it never fills.
// When the memory cannot be had the buffer keeps its size.
uint32_t Pagefile::bufferWanted() const {
  uint32_t want = kMinBufferPages;
  while (want < kMaxBufferPages && want * 2 <= pages_ / 2) want *= 2;
  return want;
}

void Pagefile::growBuffer() {
  const uint32_t want = bufferWanted();
  if (want <= bufPages_) return;
  std::unique_ptr<unsigned char[]> grown(new (std::nothrow) unsigned char[want * kPage]);
  if (!grown) return;
  if (buf_) std::memcpy(grown.get(), buf_.get(), (pages_ - bufFirst_) * kPage);
  buf_ = std::move(grown);
  bufPages_ = want;
}

void Pagefile::writeAt(const void* buf, std::size_t bytes, uint64_t offset) {
  ++writeCalls_;
  if (!platform::writeAt(fd_, buf, bytes, offset)) fail(true, true, offset, bytes);
  bytesWritten_ += bytes;
}

// The message the store's callers know, then what failed: the system call,
// the pages and the system's reason (a full disk, a file size limit).
void Pagefile::fail(bool write, bool ioError, uint64_t offset, std::size_t bytes) {
  const char* prefix = write ? "Pagefile : fwrite() failed with " : "Pagefile : fread() failed with ";
  if (!ioError) ztThrow(2, 0, "%s0", prefix);
  const std::string reason = platform::lastErrorReason();
  const uint64_t first = offset / kPage, last = (offset + bytes) / kPage - 1;
  if (first == last)
    ztThrow(2, 0, "%s1: %s() of page %llu: %s", prefix, write ? "pwrite" : "pread",
            static_cast<unsigned long long>(first), reason.c_str());
  ztThrow(2, 0, "%s1: %s() of pages %llu to %llu: %s", prefix, write ? "pwrite" : "pread",
          static_cast<unsigned long long>(first), static_cast<unsigned long long>(last), reason.c_str());
}
