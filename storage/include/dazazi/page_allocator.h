// PageAllocator: a pool of page-sized buffers carved from one block and
// handed out from an intrusive free list (the first bytes of a free buffer
// point to the next). A buffer that is handed out is entirely the client's.
#ifndef DAZAZI_PAGE_ALLOCATOR_H
#define DAZAZI_PAGE_ALLOCATOR_H

#include <cstdint>

#include "dazazi/export.h"

class DAZAZI_EXPORT PageAllocator final {
 public:
  explicit PageAllocator(uint32_t pageSize = 0);
  ~PageAllocator();
  PageAllocator(const PageAllocator&) = delete;  // would share one block
  PageAllocator& operator=(const PageAllocator&) = delete;

  // Adds n buffers (0 counts as 1) in one zero-filled block; the
  // highest-addressed buffer is handed out first. Throws zt_error code 5
  // when the memory cannot be had.
  void refresh(uint32_t n);
  void* alloc();  // null when no buffer is free; never allocates memory
  void free(void* p);
  uint32_t numPages() const { return numPages_; }
  uint32_t pageSize() const { return pageSize_; }

  // For checks of the pool's users: the free list, walked from firstFree()
  // by nextFree() to null, and whether p is the start of one of the pool's
  // buffers.
  const void* firstFree() const { return freeList_; }
  static const void* nextFree(const void* p);
  bool owns(const void* p) const;

 private:
  struct Block;
  Block* blocks_;  // every block this pool allocated, released together
  uint32_t pageSize_;
  uint32_t numPages_;
  void* freeList_;
};

#endif
