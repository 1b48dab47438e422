// EventWindows: the copies of events that many sequential readers of
// contexts keep at once (the lanes of a merged walk, the sources of a
// replay). Each reader owns a Window: a few events of its context copied
// into a slot of a shared pool, taken a page at a time (CContext::eventsGet),
// so that a reader going through a context in order costs one page read per
// page and no per-event lookup. A slot holds the events as their records
// (16 + 4 bytes a parameter, at most a page of them) and where each starts:
// 576 bytes. A reader that is done gives its slot back, so the pool holds
// one slot per reader at work.
//
// A window copies the events that exist when it is filled; events added to
// the context later (a live log) are read when the reader gets to them.
// Events in a context never change once added, so copies stay true.
#ifndef DAZAZI_EVENTDB_EVENT_WINDOWS_H
#define DAZAZI_EVENTDB_EVENT_WINDOWS_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "dazazi/event.h"

class CContext;

class EventWindows {
 public:
  static constexpr uint32_t kSize = 32;        // events per slot: a page of the smallest
  static constexpr uint32_t kSlotBytes = 512;  // record bytes per slot: a page
  static constexpr uint32_t kNoSlot = UINT32_MAX;

  struct Window {
    uint32_t from = 0;   // index of the first copied event
    uint32_t count = 0;  // copied events; 0 when none
    uint32_t slot = kNoSlot;
  };

  // Event index of context, which must have it. The window is filled when
  // it does not hold index: ahead with index and the events after it on its
  // page, behind with index and up to kSize - 1 events before it (reading
  // forward, the way reading backward through a context goes), as many of
  // those as a slot holds. The reference is valid until the next call on
  // the pool; the event's parameters past its numParams are undefined.
  const CEvent& ahead(Window& window, const CContext& context, uint32_t index) {
    if (holds(window, index)) return at(window, index);
    return fillAhead(window, context, index);
  }
  const CEvent& behind(Window& window, const CContext& context, uint32_t index);

  // The window's slot goes back to the pool; the window holds nothing.
  void release(Window& window);
  // Forgets every window (their owners start afresh).
  void clear();

 private:
  static bool holds(const Window& window, uint32_t index) {
    return window.count != 0 && index >= window.from && index - window.from < window.count;
  }
  uint32_t slot(Window& window);
  const CEvent& at(const Window& window, uint32_t index) {
    const std::size_t base = static_cast<std::size_t>(window.slot);
    const unsigned char* record = &bytes_[base * kSlotBytes + starts_[base * kSize + (index - window.from)]];
    // A whole event's size, whatever the record's: the bytes past it are
    // the next record's, or the pool's tail.
    std::memcpy(static_cast<void*>(&event_), record, sizeof(CEvent));
    return event_;
  }
  const CEvent& fillAhead(Window& window, const CContext& context, uint32_t index);
  // Keeps events[first, count) in the window's slot; index from is events[first].
  void keep(Window& window, const CEvent* events, uint32_t first, uint32_t count, uint32_t from);

  std::vector<unsigned char> bytes_;  // kSlotBytes a slot, then sizeof(CEvent) to spare
  std::vector<uint16_t> starts_;      // kSize a slot: where each copied event's record starts
  std::vector<uint32_t> free_;
  CEvent event_;        // the event last asked for
  CEvent read_[kSize];  // the events of a fill, as read
};

#endif
