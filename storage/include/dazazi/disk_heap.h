// DiskHeap: an append-only array of 512-byte pages kept in a Pagefile, with
// a fixed-size cache of page buffers and least-recently-used eviction.
// A pointer returned by operator[] stays valid only until the next append
// or the next access to a page that is not in memory: copy what you need.
#ifndef DAZAZI_DISK_HEAP_H
#define DAZAZI_DISK_HEAP_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "dazazi/chunked_array.h"
#include "dazazi/export.h"
#include "dazazi/page_allocator.h"
#include "dazazi/pagefile.h"

// The name of a new temporary file: in $TMP, else $TEMP, else $TMPDIR, else
// /tmp, beginning with "_zt". The file is created exclusively, readable and
// writable by its owner only, before the name is returned, so nobody can
// slip in between. Empty when no file could be created there. (The
// library's own temporary files do not go by name: a page file is made
// without one, and a capture file is written through the descriptor of its
// exclusive creation.)
DAZAZI_EXPORT std::string tempFileName();

// What the heap knows of one page, as pageInfo() reports it. Access time
// and dirty flag are kept for cached pages only: a page only in the file
// reports 0 for both.
struct PageInfo {
  unsigned char* data;      // cached copy, or null when only in the file
  uint32_t lastAccessTime;  // the heap's access count at the last access
  int dirty;                // written since loaded or last written back
};

class DAZAZI_EXPORT DiskHeap final {
 public:
  // Its page file is a temporary one without a name (see Pagefile()).
  explicit DiskHeap(uint32_t cachePages = 1024);
  ~DiskHeap();
  DiskHeap(const DiskHeap&) = delete;  // would share one file and one pool
  DiskHeap& operator=(const DiskHeap&) = delete;

  static uint32_t pageSize() { return Pagefile::kPageSize; }
  uint32_t size() const { return slotOf_.size(); }
  uint32_t cachePages() const { return pool_.numPages(); }

  // Stores the first length bytes (at most the page size) of data as a new page and
  // returns its number.
  uint32_t append(const void* data, uint32_t length);

  const unsigned char* operator[](uint32_t page) const {
    return const_cast<DiskHeap*>(this)->access(page, 0);
  }
  unsigned char* operator[](uint32_t page) { return access(page, 1); }

  // Writes every page the page file still holds in its write-behind buffer
  // to the file (the cached pages stay as they are).
  void flush() { file_.flush(); }
  // The page file's writes of its full write-behind buffer on a thread of
  // their own (Pagefile::setBackgroundWrites); the heap itself stays on
  // its caller's thread. Off throws the error of a write that failed there.
  void setBackgroundWrites(bool on) { file_.setBackgroundWrites(on); }

  // Inspection, for tests and diagnostics.
  // Throws "in pageInfo()" (3, page) at or past size().
  PageInfo pageInfo(uint32_t page) const;
  uint32_t residentPages() const { return static_cast<uint32_t>(resident_.size()); }
  const Pagefile& pagefile() const { return file_; }
  // "DiskHeap with N pages" and one line per page; stops once more than
  // maxChars characters were written (0: no limit).
  void dump(std::ostream& out, std::size_t maxChars = 0) const;
  // The store's check of its own rules: every pool buffer is either free or
  // the buffer of exactly one cached page, and the page table and the list
  // of cached pages agree. Null when they hold, else the broken rule. It
  // reads the whole page table (debug builds check the cached pages after
  // every eviction).
  const char* checkInvariants() const;

 private:
  // A cached page is reached here without a call; the rest (a page to load,
  // a page number out of range, the access count about to wrap) goes on in
  // getPage.
  unsigned char* access(uint32_t page, int forWrite) {
    if (page < size() && clock_ + 1 != 0) {
      uint32_t s = slotOf_[page];
      if (s != kNotCached) {
        Slot& slot = resident_[s];
        slot.lastAccessTime = ++clock_;
        slot.dirty |= forWrite;
        return slot.data;
      }
    }
    return getPage(page, forWrite != 0);
  }
  unsigned char* getPage(uint32_t page, bool forWrite);
  DAZAZI_LOCAL unsigned char* allocBuffer(uint32_t evictions);
  DAZAZI_LOCAL void evict(uint32_t count);
  DAZAZI_LOCAL void syncBeforeWriteOut();
  DAZAZI_LOCAL uint32_t now();
  DAZAZI_LOCAL const char* checkCache() const;

  // A cached page: its buffer from the pool, its number, access time and
  // dirty flag.
  struct Slot {
    unsigned char* data;
    uint32_t page;
    uint32_t lastAccessTime;
    int dirty;
  };
  static constexpr uint32_t kNotCached = 0xFFFFFFFFu;

  Pagefile file_;
  PageAllocator pool_;
  // The page table: for each page, its slot in resident_ or kNotCached
  // (4 bytes a page, in 64 KiB chunks).
  ChunkedArray<uint32_t, 14> slotOf_;
  // The pages now in memory (at most cachePages of them): eviction scans
  // this, never the whole page table.
  std::vector<Slot> resident_;
  // The access count: every page access takes the next value.
  uint32_t clock_ = 0;
};

#endif
