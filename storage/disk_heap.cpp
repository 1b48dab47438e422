// The paged store.
//
// THE RULES IT KEEPS
//
//  1. The page file holds one 512-byte page per page-table entry; page n
//     lies at byte offset n * 512. Pages are only ever appended, so page
//     numbers are stable for the life of the heap.
//  2. Every pool buffer is at any moment either on the pool's free list or
//     the `data` of exactly one slot of `resident_`, the list of cached
//     pages; the page table maps each page to its slot, or to none. At most
//     cachePages pages are in memory, and no pool buffer is allocated or
//     freed after construction.
//  3. Every page has its bytes in the page file or in the page file's
//     write-behind buffer (the most recent pages: pagesOnDisk() up to
//     size(), some of them perhaps in flight to the file on the page file's
//     writer thread). A cached page may be newer than that copy: then it is dirty.
//     A new page goes to the write-behind buffer as it is appended and starts
//     cached and clean; a write access makes it dirty; evicting a dirty page
//     writes it back (a copy into the buffer while it is there, else one
//     512-byte write to the file) and leaves it uncached.
//  4. Nothing is lost when a write fails. A failed write of the buffer
//     throws and keeps the buffer whole; a failed write-back throws and keeps
//     the page cached and dirty; an append whose write fails makes no
//     table entry. The heap goes on: the next write tries again.
//  5. Before the buffer is written out, the dirty cached pages in the part
//     about to be written are copied into it and become clean, so that a
//     page is written to the file once, not once as appended and again
//     when evicted.
//  6. The victim of an eviction is the page in memory with the smallest
//     access time; among equal times the highest page number; never a page
//     whose time lies after now. Access times are the heap's own count of
//     page accesses, so they rarely tie; when the count wraps, the times of
//     the cached pages are reset to 0 and the tie-break decides.
//  7. A full cache gives up four pages at a time, chosen in one scan of the
//     cached pages: its cost does not grow with the page table, which costs
//     4 bytes a page.
//  8. Destruction frees the pool and the buffer and deletes the file; pages
//     not yet written are simply dropped with it.
//
//   page table (a slot per page)   resident_ (cached pages)    pool (one block)
//   +----+----+------+----+        +------+------+-----+       +-----+-----+---
//   | 1  | 0  | none | .. |  --->  | data | data | ... |  -->  | buf | buf | ..
//   +----+----+------+----+        | page | page |     |       +-----+-----+---
//                                  | time | time |     |        free buffers
//                                  | dirty| dirty|     |        chained through
//                                  +------+------+-----+        their first bytes
//
//   page file                                   write-behind buffer (128 KiB..1 MiB)
//   +--------+--------+-----+----------+        +----------+-----+------------+------+
//   | page 0 | page 1 | ... | page b-1 |        | page b   | ... | page n-1   | free |
//   +--------+--------+-----+----------+        +----------+-----+------------+------+
//   b = pagefile().pagesOnDisk(), n = size(); a full buffer is written out
//   with one large write, and pages read or written back while in it are
//   copied in memory
//
//   page (512 bytes), as a RecordList packs it
//   +-----------+-----------+-----+-----------+-------+
//   | record 0  | record 1  | ... | record k  | slack |
//   +-----------+-----------+-----+-----------+-------+
//   offset 0    a record never straddles two pages
#include "dazazi/disk_heap.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <ostream>
#include <sstream>
#include <unordered_set>

#include "base/zt_throw.h"
#include "platform/owner_tag.h"
#include "platform/platform.h"

std::string tempFileName() {
  std::string name;
  int fd = platform::createTempFile(platform::tempDirectory(), ("_zt" + platform::ownerTag() + ".").c_str(),
                                    &name);
  if (fd < 0) return std::string();
  platform::closeFd(fd);
  return name;
}

DiskHeap::DiskHeap(uint32_t cachePages) : file_(), pool_(Pagefile::kPageSize) {
  if (cachePages) pool_.refresh(cachePages);
  resident_.reserve(cachePages);  // never grows past this: no allocation later
}

DiskHeap::~DiskHeap() = default;

uint32_t DiskHeap::now() {
  if (++clock_ == 0) {  // the access count wrapped
    for (Slot& slot : resident_) slot.lastAccessTime = 0;
    clock_ = 1;
  }
  return clock_;
}

uint32_t DiskHeap::append(const void* data, uint32_t length) {
  if (size() >= Pagefile::kEndOfFile) ztThrow(3, size(), "DiskHeap : page table full");
  if (length > Pagefile::kPageSize) length = Pagefile::kPageSize;
  try {
    slotOf_.reserveOne();
  } catch (const std::bad_alloc&) {
    ztThrow(5, 0, "DiskHeap : no memory for the page table");
  }
  unsigned char* buf = allocBuffer(4);
  if (length) std::memcpy(buf, data, length);
  if (length < Pagefile::kPageSize) std::memset(buf + length, 0, Pagefile::kPageSize - length);
  if (file_.bufferFull()) syncBeforeWriteOut();
  // Written before the table entry is made, so a failed write leaves the
  // table in step with the file.
  try {
    file_.appendPage(buf);
  } catch (const zt_error&) {
    pool_.free(buf);
    throw;
  }
  uint32_t page = size();
  slotOf_.push_back(static_cast<uint32_t>(resident_.size()));
  resident_.push_back(Slot{buf, page, now(), 0});
  return page;
}

void DiskHeap::syncBeforeWriteOut() {
  const uint32_t first = file_.bufferFirst(), end = file_.writeOutEnd();
  for (Slot& slot : resident_) {
    if (slot.dirty && slot.page >= first && slot.page < end) {
      file_.writePage(slot.page, slot.data);  // a copy into the buffer
      slot.dirty = 0;
    }
  }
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
    unsigned char* buf = allocBuffer(4);
    try {
      file_.readPage(page, buf);
    } catch (const zt_error&) {
      pool_.free(buf);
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

unsigned char* DiskHeap::allocBuffer(uint32_t evictions) {
  if (void* p = pool_.alloc()) return static_cast<unsigned char*>(p);
  evict(std::min(evictions, pool_.numPages()));
  void* p = pool_.alloc();
  if (!p) {  // a heap without cache pages can hold no page at all
    ztThrow(5, 0, "DiskHeap : No oldest page found!!! time: %u (no cache pages)", clock_);
  }
  return static_cast<unsigned char*>(p);
}

// One scan picks the count oldest pages, oldest first: the pages repeated
// single evictions would pick, since evicting a page changes no other's
// access time.
void DiskHeap::evict(uint32_t count) {
  constexpr uint32_t kMax = 8;
  if (count > kMax) count = kMax;
  const uint32_t t = now();
  auto older = [](const Slot& a, const Slot& b) {
    return a.lastAccessTime < b.lastAccessTime || (a.lastAccessTime == b.lastAccessTime && a.page > b.page);
  };
  const Slot* best[kMax];
  uint32_t found = 0;
  for (const Slot& s : resident_) {
    if (s.lastAccessTime > t) continue;
    if (found == count && !older(s, *best[found - 1])) continue;
    uint32_t k = found < count ? found++ : found - 1;
    while (k > 0 && older(s, *best[k - 1])) {
      best[k] = best[k - 1];
      --k;
    }
    best[k] = &s;
  }
  if (found == 0) {
    std::ostringstream dumpText;
    dump(dumpText, 128);
    ztThrow(5, 0, "DiskHeap : No oldest page found!!! time: %u %s", t, dumpText.str().c_str());
  }
  uint32_t victims[kMax];
  for (uint32_t k = 0; k < found; ++k) victims[k] = best[k]->page;
  for (uint32_t k = 0; k < found; ++k) {
    const uint32_t index = slotOf_[victims[k]];
    Slot& slot = resident_[index];
    if (slot.dirty) file_.writePage(slot.page, slot.data);  // throws: the page stays, dirty
    pool_.free(slot.data);
    slotOf_[slot.page] = kNotCached;
    if (index + 1 != resident_.size()) {
      slot = resident_.back();
      slotOf_[slot.page] = index;
    }
    resident_.pop_back();
  }
  assert(checkCache() == nullptr);
}

// Rule 2, from the cached pages' side: each slot's page maps back to it and
// holds a pool buffer no other slot holds and the free list does not.
const char* DiskHeap::checkCache() const {
  if (resident_.size() > pool_.numPages()) return "more cached pages than pool buffers";
  std::unordered_set<const void*> held;
  for (uint32_t i = 0; i < resident_.size(); ++i) {
    const Slot& slot = resident_[i];
    if (slot.page >= size()) return "a cached page past the end of the heap";
    if (slotOf_[slot.page] != i) return "a cached page the page table does not map to its slot";
    if (!pool_.owns(slot.data)) return "a cached page whose buffer is not the pool's";
    if (!held.insert(slot.data).second) return "a pool buffer in two slots";
  }
  uint32_t free = 0;
  for (const void* p = pool_.firstFree(); p; p = PageAllocator::nextFree(p)) {
    if (++free > pool_.numPages()) return "a free list longer than the pool";
    if (!pool_.owns(p)) return "a free buffer that is not the pool's";
    if (held.count(p)) return "a pool buffer both free and cached";
  }
  if (free + resident_.size() != pool_.numPages()) return "a pool buffer neither free nor cached";
  return nullptr;
}

const char* DiskHeap::checkInvariants() const {
  if (const char* broken = checkCache()) return broken;
  if (file_.pageCount() != size()) return "the page table and the page file disagree on the page count";
  for (uint32_t page = 0; page < size(); ++page) {
    const uint32_t s = slotOf_[page];
    if (s == kNotCached) continue;
    if (s >= resident_.size() || resident_[s].page != page)
      return "a page-table entry that names another page's slot";
  }
  return nullptr;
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
