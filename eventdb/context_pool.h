// ContextPool: the storage of an event base's contexts. A context is made in
// a slot of a chunk of slots and stays at that address until it is
// destroyed; the slots of destroyed contexts are used again. Chunks start
// small and double up to kMostSlots, so that a few contexts cost little and
// a million cost their objects and hardly a byte each beside. Whether an
// address is one of the pool's live contexts is found from the chunks alone,
// without reading anything at that address.
#ifndef DAZAZI_EVENTDB_CONTEXT_POOL_H
#define DAZAZI_EVENTDB_CONTEXT_POOL_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "dazazi/context.h"

class ContextPool {
 public:
  ContextPool() = default;
  ContextPool(const ContextPool&) = delete;
  ContextPool& operator=(const ContextPool&) = delete;
  ~ContextPool();  // destroys the contexts still live

  template <class... Args>
  CContext* make(Args&&... args) {
    Slot slot = takeSlot();
    CContext* context;
    try {
      context = new (address(slot)) CContext(std::forward<Args>(args)...);
    } catch (...) {
      free_.push_back(slot);  // room was made for it in takeSlot()
      throw;
    }
    chunks_[slot.chunk].live[slot.index] = true;
    ++live_;
    return context;
  }
  bool holds(const void* address) const;
  // Destroys one of the pool's live contexts (see holds()).
  void destroy(CContext* context);
  std::size_t size() const { return live_; }

 private:
  static constexpr std::size_t kSlotSize = sizeof(CContext);
  static constexpr uint32_t kFewestSlots = 8;
  static constexpr uint32_t kMostSlots = 256;

  struct Slot {
    uint32_t chunk;
    uint32_t index;
  };
  struct Chunk {
    unsigned char* slots;
    uint32_t capacity;
    std::vector<bool> live;
  };

  void* address(Slot slot) const { return chunks_[slot.chunk].slots + slot.index * kSlotSize; }
  bool locate(const void* address, Slot* slot) const;
  Slot takeSlot();

  std::vector<Chunk> chunks_;        // in the order they were made
  std::vector<uint32_t> byAddress_;  // chunk numbers by the address of their slots
  std::vector<Slot> free_;           // slots of destroyed contexts
  uint32_t used_ = 0;                // slots handed out of the last chunk
  std::size_t live_ = 0;
};

#endif
