/*
 * Grows a pool block by block and recycles its buffers last in, first out. refresh threads new
 * buffers onto the list through free, alloc pops from it, and memory goes back only in the
 * destructor, which invalidates buffers still handed out.
 */
#include "dazazi/page_allocator.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/zt_throw.h"

// Blocks are chained through a small header in front of their buffers.
struct PageAllocator::Block {
  Block* next;
  uint32_t count;
  alignas(std::max_align_t) unsigned char bytes[1];
};

PageAllocator::PageAllocator(uint32_t pageSize)
    : blocks_(nullptr), pageSize_(pageSize), numPages_(0), freeList_(nullptr) {}

PageAllocator::~PageAllocator() {
  while (blocks_) {
    Block* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
}

void PageAllocator::refresh(uint32_t n) {
  if (n == 0) n = 1;
  // A free buffer must hold the link, so page size 0 becomes 8 where pointers take 8 bytes; owns
  // needs the same stride.
  std::size_t size = pageSize_ < sizeof(void*) ? sizeof(void*) : pageSize_;
  std::size_t bytes = offsetof(Block, bytes) + static_cast<std::size_t>(n) * size;
  auto* block = static_cast<Block*>(std::calloc(1, bytes));
  if (!block) ztThrow(5, 0, "PageAllocator : no memory for %u pages", n);
  block->next = blocks_;
  block->count = n;
  blocks_ = block;
  // Pushed in ascending address order, so the highest address comes out first.
  for (uint32_t i = 0; i < n; ++i) free(block->bytes + i * size);
  numPages_ += n;
}

void* PageAllocator::alloc() {
  void* p = freeList_;
  if (p) std::memcpy(&freeList_, p, sizeof freeList_);
  return p;
}

const void* PageAllocator::nextFree(const void* p) {
  const void* next;
  std::memcpy(&next, p, sizeof next);
  return next;
}

bool PageAllocator::owns(const void* p) const {
  const std::size_t size = pageSize_ < sizeof(void*) ? sizeof(void*) : pageSize_;
  const auto* q = static_cast<const unsigned char*>(p);
  for (const Block* b = blocks_; b; b = b->next) {
    if (q < b->bytes || q >= b->bytes + static_cast<std::size_t>(b->count) * size) continue;
    // With 512-byte buffers, offset 1024 is a start; 1000 leaves 488 and gives false.
    return static_cast<std::size_t>(q - b->bytes) % size == 0;
  }
  return false;
}

// p must be this pool's and not already free: freed twice in a row, it links to itself and alloc
// keeps returning it.
void PageAllocator::free(void* p) {
  std::memcpy(p, &freeList_, sizeof freeList_);
  freeList_ = p;
}
