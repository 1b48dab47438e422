// Pagefile: appends go through the buffered stream, always at the end of
// the file, so a run of appends never seeks or flushes. Reads and
// write-backs of existing pages go straight to the descriptor at their
// offset and never move the stream. A page still in the stream's buffer is
// flushed before it is read or overwritten, so the two paths never disagree.
#include "dazazi/pagefile.h"

#include <atomic>
#include <cstdio>

#include "api/zt_throw.h"
#include "platform/platform.h"

namespace {
constexpr uint64_t kPage = Pagefile::kPageSize;
constexpr std::size_t kStreamBuffer = 64 * 1024;
std::atomic<uint32_t> accessCounter{0};
}  // namespace

uint32_t Pagefile::timestamp() { return accessCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

Pagefile::Pagefile(const std::string& fileName) : file_(nullptr), fileName_(fileName) {
  int fd = platform::openTruncated(fileName);
  if (fd >= 0) {
    file_ = fdopen(fd, "w+b");
    if (!file_) platform::closeFd(fd);
  }
  if (!file_) ztThrow(2, 0, "Could not create file");
  setvbuf(file_, nullptr, _IOFBF, kStreamBuffer);
}

Pagefile::~Pagefile() {
  std::fclose(file_);  // a failing final flush loses nothing: the file goes now
  if (!platform::removeFile(fileName_)) std::perror("Error in ~Pagefile()");
}

void Pagefile::flush() {
  if (pagesOnDisk_ == pages_) return;
  if (std::fflush(file_) != 0) fail(kWrite, true);
  pagesOnDisk_ = pages_;
}

void Pagefile::_seek(uint32_t page, bool forWrite) {
  if (page == kEndOfFile || (forWrite && page == pages_)) {
    if (reposition_) {
      if (fseeko(file_, static_cast<off_t>(pages_ * kPage), SEEK_SET) != 0) fail(kSeek, true);
      reposition_ = false;
    }
    appending_ = true;
    target_ = pages_;
    return;
  }
  appending_ = false;
  target_ = page;
  if (page >= pagesOnDisk_ && page < pages_) flush();
}

void Pagefile::_read(void* buf) {
  int64_t got = platform::readAt(fileno(file_), buf, kPage, target_ * kPage);
  if (got != static_cast<int64_t>(kPage)) fail(kRead, got < 0);
}

void Pagefile::_write(const void* buf) {
  if (appending_) {
    if (std::fwrite(buf, kPage, 1, file_) != 1) fail(kWrite, true);
    ++pages_;
    return;
  }
  if (!platform::writeAt(fileno(file_), buf, kPage, target_ * kPage)) fail(kWrite, true);
  if (target_ >= pages_) {  // a write past the end leaves a hole before it
    pages_ = target_ + 1;
    reposition_ = true;
  }
}

// After a failed write the stream may have dropped buffered pages: find out
// what the file really holds, clear the error and seek afresh next time.
void Pagefile::fail(FileOp op, bool ioError) {
  static const char* const prefix[] = {"Pagefile : fseek() failed with ", "Pagefile : fread() failed with ",
                                       "Pagefile : fwrite() failed with "};
  int indicator = (std::ferror(file_) || ioError) ? 1 : 0;
  if (op == kWrite) {
    int64_t size = platform::fdSize(fileno(file_));
    uint64_t whole = size > 0 ? static_cast<uint64_t>(size) / kPage : 0;
    pagesOnDisk_ = static_cast<uint32_t>(whole < pages_ ? whole : pages_);
  }
  if (op != kRead) reposition_ = true;
  std::clearerr(file_);
  ztThrow(2, 0, "%s%d", prefix[op], indicator);
}
