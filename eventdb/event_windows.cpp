/*
 * Copies runs of events into fixed-size slots of a shared pool, so that readers seldom go back to
 * the heap. A window gets its slot on its first fill and keeps it until release, which lets
 * another window reuse it. Both kinds of fill set the count to 0 before reading, so a read that
 * throws leaves the window empty.
 */
#include "eventdb/event_windows.h"

#include <algorithm>

#include "dazazi/context.h"

uint32_t EventWindows::slot(Window& window) {
  if (window.slot == kNoSlot) {
    if (!free_.empty()) {
      window.slot = free_.back();
      free_.pop_back();
    } else {
      window.slot = static_cast<uint32_t>(starts_.size() / kSize);
      // The spare event at the end lets at() copy a whole CEvent even from the last record of the
      // last slot.
      bytes_.resize((window.slot + 1) * static_cast<std::size_t>(kSlotBytes) + sizeof(CEvent));
      starts_.resize(starts_.size() + kSize);
    }
  }
  return window.slot;
}

void EventWindows::keep(Window& window, const CEvent* events, uint32_t first, uint32_t count, uint32_t from) {
  // Getting a slot may resize the pool, so the pointers into it are taken afterwards.
  const std::size_t base = slot(window);
  unsigned char* bytes = &bytes_[base * kSlotBytes];
  uint16_t* starts = &starts_[base * kSize];
  uint32_t at = 0;
  for (uint32_t k = first; k < count; ++k) {
    const uint32_t length = events[k].sizeInBytes();
    std::memcpy(bytes + at, &events[k], length);
    starts[k - first] = static_cast<uint16_t>(at);
    at += length;
  }
  window.from = from;
  window.count = count - first;
}

// One page's records, copied from the page as they lie: they fit a slot.
const CEvent& EventWindows::fillAhead(Window& window, const CContext& context, uint32_t index) {
  window.count = 0;  // while the read may throw
  uint32_t end = 0;
  const unsigned char* record = context.recordsAt(index, &end);
  const uint32_t count = std::min(end - index, kSize);
  const std::size_t base = slot(window);
  unsigned char* bytes = &bytes_[base * kSlotBytes];
  uint16_t* starts = &starts_[base * kSize];
  uint32_t offset = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const unsigned stored = record[3];  // the parameter count
    const unsigned n = stored > CEvent::kMaxParams ? CEvent::kMaxParams : stored;
    std::memcpy(bytes + offset, record, 16 + 4 * n);
    // The copy gets the limited count, while record moves on by the stored one to reach the next
    // record.
    bytes[offset + 3] = static_cast<unsigned char>(n);
    starts[k] = static_cast<uint16_t>(offset);
    offset += 16 + 4 * n;
    record += 16 + 4 * stored;
  }
  window.from = index;
  window.count = count;
  return at(window, index);
}

const CEvent& EventWindows::behind(Window& window, const CContext& context, uint32_t index) {
  if (holds(window, index)) return at(window, index);
  if (index >= context.size()) context.eventsGet(index, 1, nullptr);  // throws
  CEvent* events = read_;
  // For index 40 this is 9, which gives 32 events, 9 to 40.
  const uint32_t from = index + 1 > kSize ? index + 1 - kSize : 0;
  const uint32_t count = index + 1 - from;
  window.count = 0;
  // One call may return fewer events than asked, so it repeats from where the last one stopped.
  for (uint32_t k = from; k <= index;) k += context.eventsGet(k, index + 1 - k, events + (k - from));
  // The events up to index that fit a slot, index last.
  uint32_t first = count, bytes = 0;
  // Counts back from index, so the oldest events are the ones left out.
  while (first > 0 && bytes + events[first - 1].sizeInBytes() <= kSlotBytes)
    bytes += events[--first].sizeInBytes();
  keep(window, events, first, count, from + first);
  return at(window, index);
}

void EventWindows::release(Window& window) {
  if (window.slot != kNoSlot) free_.push_back(window.slot);
  // Resetting the slot too makes a second release do nothing.
  window = Window();
}

void EventWindows::clear() {
  bytes_.clear();
  // New slots are numbered from this size, so numbering starts at 0 again and windows filled
  // earlier must not be used.
  starts_.clear();
  free_.clear();
}
