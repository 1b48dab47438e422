#include "eventdb/context_pool.h"

#include <algorithm>

ContextPool::~ContextPool() {
  for (Chunk& chunk : chunks_) {
    for (uint32_t i = 0; i < chunk.capacity; ++i)
      if (chunk.live[i]) reinterpret_cast<CContext*>(chunk.slots + i * kSlotSize)->~CContext();
    ::operator delete(chunk.slots);
  }
}

// A slot of a destroyed context if there is one, else the next one of the
// last chunk, else the first of a new chunk. Leaves room in free_ for the
// slot to go back if the context cannot be made.
ContextPool::Slot ContextPool::takeSlot() {
  free_.reserve(free_.size() + 1);
  if (!free_.empty()) {
    Slot slot = free_.back();
    free_.pop_back();
    return slot;
  }
  if (chunks_.empty() || used_ == chunks_.back().capacity) {
    uint32_t capacity = chunks_.empty() ? kFewestSlots : std::min(2 * chunks_.back().capacity, kMostSlots);
    Chunk chunk{nullptr, capacity, std::vector<bool>(capacity)};
    chunks_.reserve(chunks_.size() + 1);
    byAddress_.reserve(byAddress_.size() + 1);
    chunk.slots = static_cast<unsigned char*>(::operator new(capacity* kSlotSize));
    const uint32_t number = static_cast<uint32_t>(chunks_.size());
    chunks_.push_back(std::move(chunk));
    auto byStart = [this](std::uintptr_t at, uint32_t k) {
      return at < reinterpret_cast<std::uintptr_t>(chunks_[k].slots);
    };
    const auto start = reinterpret_cast<std::uintptr_t>(chunks_[number].slots);
    byAddress_.insert(std::upper_bound(byAddress_.begin(), byAddress_.end(), start, byStart), number);
    used_ = 0;
  }
  return Slot{static_cast<uint32_t>(chunks_.size() - 1), used_++};
}

// The chunk whose slots start last at or before the address, then the slot
// the address starts, if it is one.
bool ContextPool::locate(const void* address, Slot* slot) const {
  const auto p = reinterpret_cast<std::uintptr_t>(address);
  auto byStart = [this](std::uintptr_t at, uint32_t k) {
    return at < reinterpret_cast<std::uintptr_t>(chunks_[k].slots);
  };
  auto next = std::upper_bound(byAddress_.begin(), byAddress_.end(), p, byStart);
  if (next == byAddress_.begin()) return false;
  const uint32_t k = *(next - 1);
  const std::uintptr_t offset = p - reinterpret_cast<std::uintptr_t>(chunks_[k].slots);
  if (offset >= chunks_[k].capacity * kSlotSize || offset % kSlotSize != 0) return false;
  *slot = Slot{k, static_cast<uint32_t>(offset / kSlotSize)};
  return true;
}

bool ContextPool::holds(const void* address) const {
  Slot slot;
  return locate(address, &slot) && chunks_[slot.chunk].live[slot.index];
}

void ContextPool::destroy(CContext* context) {
  Slot slot;
  if (!locate(context, &slot) || !chunks_[slot.chunk].live[slot.index]) return;
  free_.push_back(slot);  // first, so that nothing is destroyed if it cannot be
  chunks_[slot.chunk].live[slot.index] = false;
  --live_;
  context->~CContext();
}
