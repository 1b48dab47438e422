// The paged store.
//
// NOTES ON THE DESIGN
//
//  1. The page file holds one 512-byte page per page-table entry; page n
//     lies at byte offset n * 512. Pages are only ever appended, so page
//     numbers are stable for the life of the heap.
//  2. Every pool buffer is at any moment either on the pool's free list or
//     the cached copy (`data`) of exactly one page; `resident_` lists those
//     pages. At most cachePages pages are in memory, and no buffer is
//     allocated or freed after construction.
//  3. A new page is written to the file when it is appended and starts in
//     memory and clean. A write access makes a page dirty; eviction writes a
//     dirty page back and leaves it only in the file.
//  4. A clean page leaves memory only once its bytes are known to be in the
//     file: a page still in the file stream's buffer is flushed first. So
//     when a write fails, every page whose bytes may have been lost is still
//     in memory, and is marked dirty to be written again later.
//  5. The victim of an eviction is the page in memory with the smallest
//     access time; among equal times the highest page number; never a page
//     whose time lies after now. Access times are a process-wide count of
//     page accesses, so they rarely tie; when the count wraps, the times of
//     the cached pages are reset to 0 and the tie-break decides.
//  6. A full cache gives up four pages at a time. Eviction scans the cached
//     pages only, so its cost does not grow with the page table.
//
//   page table (one entry per page)        pool (one block)
//   +------+------+------+---------+       +-----+-----+-----+-----+
//   | data | data | null |  ...    |  -->  | buf | buf | buf | buf | ...
//   | time | time | time |         |       +-----+-----+-----+-----+
//   | dirty| dirty| dirty|         |         free buffers chained through
//   +------+------+------+---------+         their first bytes
//
//   page (512 bytes), as a RecordList packs it
//   +-----------+-----------+-----+-----------+-------+
//   | record 0  | record 1  | ... | record k  | slack |
//   +-----------+-----------+-----+-----------+-------+
//   offset 0    a record never straddles two pages
#include "dazazi/disk_heap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>
#include <sstream>

#include "api/zt_throw.h"
#include "platform/platform.h"

std::string tempFileName() {
  std::string name;
  int fd = platform::createTempFile(platform::tempDirectory(), "_zt", &name);
  if (fd < 0) return std::string();
  platform::closeFd(fd);
  return name;
}

DiskHeap::DiskHeap(uint32_t cachePages) : file_(tempFileName()), pool_(512) {
  if (cachePages) pool_.refresh(cachePages);
  resident_.reserve(cachePages);
}

DiskHeap::~DiskHeap() = default;

uint32_t DiskHeap::now() {
  uint32_t t = Pagefile::timestamp();
  if (t < lastNow_) {  // the access count wrapped
    for (uint32_t page : resident_) table_[page].lastAccessTime = 0;
  }
  lastNow_ = t;
  return t;
}

uint32_t DiskHeap::append(const void* data, uint32_t length) {
  if (table_.size() >= Pagefile::kEndOfFile) ztThrow(3, size(), "DiskHeap : page table full");
  if (length > 512) length = 512;
  try {
    table_.reserveOne();
  } catch (const std::bad_alloc&) {
    ztThrow(5, 0, "DiskHeap : no memory for the page table");
  }
  unsigned char* buf = allocAndFlush(4);
  if (length) std::memcpy(buf, data, length);
  // Written before the table entry is made, so a failed write leaves the
  // table in step with the file.
  try {
    file_.appendPage(buf);
  } catch (const zt_error&) {
    pool_.free(buf);
    afterFileFailure();
    throw;
  }
  uint32_t page = size();
  table_.push_back(PageInfo{buf, now(), 0});
  resident_.push_back(page);
  return page;
}

const PageInfo& DiskHeap::pageInfo(uint32_t page) const {
  if (page >= size()) ztThrow(3, page, "in pageInfo()");
  return table_[page];
}

unsigned char* DiskHeap::getPage(uint32_t page, bool forWrite) {
  if (page >= table_.size()) ztThrow(3, page, "in loadPage()");
  PageInfo& entry = table_[page];
  if (!entry.data) {
    unsigned char* buf = allocAndFlush(4);
    try {
      file_.readPage(page, buf);
    } catch (const zt_error&) {
      pool_.free(buf);
      afterFileFailure();
      throw;
    }
    entry.data = buf;
    resident_.push_back(page);
  }
  entry.lastAccessTime = now();
  if (forWrite) entry.dirty = 1;
  return entry.data;
}

unsigned char* DiskHeap::allocAndFlush(uint32_t count) {
  if (void* p = pool_.alloc()) return static_cast<unsigned char*>(p);
  uint32_t k = std::min(count, pool_.numPages());
  for (uint32_t i = 0; i < k; ++i) evictOne();
  void* p = pool_.alloc();
  if (!p) {  // a heap without cache pages can hold no page at all
    ztThrow(5, 0, "DiskHeap : No oldest page found!!! time: %u (no cache pages)", lastNow_);
  }
  return static_cast<unsigned char*>(p);
}

void DiskHeap::evictOne() {
  uint32_t t = now();
  std::size_t victim = resident_.size();
  uint32_t best = t;
  for (std::size_t i = 0; i < resident_.size(); ++i) {
    const PageInfo& e = table_[resident_[i]];
    if (e.lastAccessTime < best ||
        (e.lastAccessTime == best && (victim == resident_.size() || resident_[i] > resident_[victim]))) {
      best = e.lastAccessTime;
      victim = i;
    }
  }
  if (victim == resident_.size()) {
    std::ostringstream dumpText;
    dump(dumpText, 128);
    ztThrow(5, 0, "DiskHeap : No oldest page found!!! time: %u %s", t, dumpText.str().c_str());
  }
  uint32_t page = resident_[victim];
  PageInfo& e = table_[page];
  try {
    if (e.dirty)
      file_.writePage(page, e.data);
    else if (page >= file_.pagesOnDisk())
      file_.flush();
  } catch (const zt_error&) {
    afterFileFailure();
    throw;
  }
  e.dirty = 0;
  pool_.free(e.data);
  e.data = nullptr;
  e.lastAccessTime = now();
  resident_[victim] = resident_.back();
  resident_.pop_back();
}

void DiskHeap::afterFileFailure() {
  for (uint32_t page : resident_) {
    if (page >= file_.pagesOnDisk()) table_[page].dirty = 1;
  }
}

void DiskHeap::dump(std::ostream& out, std::size_t maxChars) const {
  std::ostringstream line;
  line << "DiskHeap with " << size() << " pages\n";
  std::size_t written = 0;
  for (uint32_t page = 0;; ++page) {
    std::string text = line.str();
    out << text;
    written += text.size();
    if (page >= size() || (maxChars && written > maxChars)) break;
    const PageInfo& e = table_[page];
    line.str(std::string());
    line << "data: " << static_cast<const void*>(e.data) << " lastAccessTime: " << e.lastAccessTime
         << " dirty: " << e.dirty << "\n";
  }
}
