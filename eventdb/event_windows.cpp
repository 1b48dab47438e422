#include "eventdb/event_windows.h"

#include "dazazi/context.h"

CEvent* EventWindows::slot(Window& window) {
  if (window.slot == kNoSlot) {
    if (!free_.empty()) {
      window.slot = free_.back();
      free_.pop_back();
    } else {
      window.slot = static_cast<uint32_t>(copies_.size() / kSize);
      copies_.resize(copies_.size() + kSize);
    }
  }
  return &copies_[static_cast<std::size_t>(window.slot) * kSize];
}

const CEvent& EventWindows::fillAhead(Window& window, const CContext& context, uint32_t index) {
  CEvent* out = slot(window);
  window.count = 0;  // while eventsGet may throw
  window.count = context.eventsGet(index, kSize, out);
  window.from = index;
  return out[0];
}

const CEvent& EventWindows::behind(Window& window, const CContext& context, uint32_t index) {
  if (holds(window, index)) return at(window, index);
  if (index >= context.size()) context.eventsGet(index, 1, nullptr);  // throws
  CEvent* out = slot(window);
  const uint32_t from = index + 1 > kSize ? index + 1 - kSize : 0;
  window.count = 0;
  for (uint32_t k = from; k <= index;) k += context.eventsGet(k, index + 1 - k, out + (k - from));
  window.from = from;
  window.count = index + 1 - from;
  return at(window, index);
}

void EventWindows::release(Window& window) {
  if (window.slot != kNoSlot) free_.push_back(window.slot);
  window = Window();
}

void EventWindows::clear() {
  copies_.clear();
  free_.clear();
}
