// The paged store.
//
// NOTES ON THE DESIGN
//
//  1. The page file holds one 512-byte page per page-table entry; page n
//     lies at byte offset n * 512. Pages are only ever appended, so page
//     numbers are stable for the life of the heap.
//  2. Every pool buffer is at any moment either on the pool's free list or
//     the `data` of exactly one slot of `resident_`, the list of cached
//     pages; the page table maps each page to its slot, or to none. At most
//     cachePages pages are in memory, and no buffer is allocated or freed
//     after construction.
//  3. A new page is written to the file when it is appended and starts in
//     memory and clean. A write access makes a page dirty; eviction writes a
//     dirty page back and leaves it only in the file. Access time and dirty
//     flag belong to the slot: a page only in the file has neither.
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
//     pages only, so its cost does not grow with the page table, which
//     costs 4 bytes a page.
//
//   page table (a slot per page)   resident_ (cached pages)    pool (one block)
//   +----+----+------+----+        +------+------+-----+       +-----+-----+---
//   | 1  | 0  | none | .. |  --->  | data | data | ... |  -->  | buf | buf | ..
//   +----+----+------+----+        | page | page |     |       +-----+-----+---
//                                  | time | time |     |        free buffers
//                                  | dirty| dirty|     |        chained through
//                                  +------+------+-----+        their first bytes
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

DiskHeap::DiskHeap(uint32_t cachePages) : file_(tempFileName()), pool_(Pagefile::kPageSize) {
  if (cachePages) pool_.refresh(cachePages);
  resident_.reserve(cachePages);  // never grows past this: no allocation later
}

DiskHeap::~DiskHeap() = default;

uint32_t DiskHeap::now() {
  uint32_t t = Pagefile::timestamp();
  if (t < lastNow_) {  // the access count wrapped
    for (Slot& slot : resident_) slot.lastAccessTime = 0;
  }
  lastNow_ = t;
  return t;
}

uint32_t DiskHeap::append(const void* data, uint32_t length) {
  if (size() >= Pagefile::kEndOfFile) ztThrow(3, size(), "DiskHeap : page table full");
  if (length > Pagefile::kPageSize) length = Pagefile::kPageSize;
  try {
    slotOf_.reserveOne();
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
  slotOf_.push_back(static_cast<uint32_t>(resident_.size()));
  resident_.push_back(Slot{buf, page, now(), 0});
  return page;
}

PageInfo DiskHeap::pageInfo(uint32_t page) const {
  if (page >= size()) ztThrow(3, page, "in pageInfo()");
  uint32_t s = slotOf_[page];
  if (s == kNotCached) return PageInfo{nullptr, 0, 0};
  const Slot& slot = resident_[s];
  return PageInfo{slot.data, slot.lastAccessTime, slot.dirty};
}

unsigned char* DiskHeap::getPage(uint32_t page, bool forWrite) {
  if (page >= size()) ztThrow(3, page, "in loadPage()");
  uint32_t s = slotOf_[page];
  if (s == kNotCached) {
    unsigned char* buf = allocAndFlush(4);
    try {
      file_.readPage(page, buf);
    } catch (const zt_error&) {
      pool_.free(buf);
      afterFileFailure();
      throw;
    }
    s = static_cast<uint32_t>(resident_.size());
    resident_.push_back(Slot{buf, page, 0, 0});
    slotOf_[page] = s;
  }
  Slot& slot = resident_[s];
  slot.lastAccessTime = now();
  if (forWrite) slot.dirty = 1;
  return slot.data;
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
    const Slot& s = resident_[i];
    if (s.lastAccessTime < best ||
        (s.lastAccessTime == best && (victim == resident_.size() || s.page > resident_[victim].page))) {
      best = s.lastAccessTime;
      victim = i;
    }
  }
  if (victim == resident_.size()) {
    std::ostringstream dumpText;
    dump(dumpText, 128);
    ztThrow(5, 0, "DiskHeap : No oldest page found!!! time: %u %s", t, dumpText.str().c_str());
  }
  Slot& slot = resident_[victim];
  try {
    if (slot.dirty)
      file_.writePage(slot.page, slot.data);
    else if (slot.page >= file_.pagesOnDisk())
      file_.flush();
  } catch (const zt_error&) {
    afterFileFailure();
    throw;
  }
  pool_.free(slot.data);
  slotOf_[slot.page] = kNotCached;
  if (victim + 1 != resident_.size()) {
    slot = resident_.back();
    slotOf_[slot.page] = static_cast<uint32_t>(victim);
  }
  resident_.pop_back();
}

void DiskHeap::afterFileFailure() {
  for (Slot& slot : resident_) {
    if (slot.page >= file_.pagesOnDisk()) slot.dirty = 1;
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
    const PageInfo e = pageInfo(page);
    line.str(std::string());
    line << "data: " << static_cast<const void*>(e.data) << " lastAccessTime: " << e.lastAccessTime
         << " dirty: " << e.dirty << "\n";
  }
}
