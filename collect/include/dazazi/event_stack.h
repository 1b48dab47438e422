// EventStack: a last-in, first-out store of events, each with a context tag
// whose meaning belongs to the parser plug-in; searchable from the top down.
// Positions count from the bottom (0); -1 means none.
//
// An entry is packed by what it holds: type, state and parameter count in
// one word, the time stamp, the tag and only the parameters the event has
// (16 + 4 x numParams bytes), plus a two-byte index slot. Entries lie in
// segments of up to 256; every segment below the top one is full and holds
// exactly its entries' bytes, so a deep stack carries no spare room
// proportional to its depth, and pops give segments back as they empty
// (all but one).
#ifndef DAZAZI_EVENT_STACK_H
#define DAZAZI_EVENT_STACK_H

#include <memory>
#include <vector>

#include "dazazi/event.h"
#include "dazazi/export.h"

class DAZAZI_EXPORT EventStack final {
 public:
  EventStack();
  EventStack(const EventStack& other);
  EventStack& operator=(const EventStack& other);
  EventStack(EventStack&& other) noexcept;
  EventStack& operator=(EventStack&& other) noexcept;
  ~EventStack();

  void push(const CEvent& event, unsigned int tag);
  // -1 on an empty stack (nothing written), else 0. The entry is assigned
  // to *out as a CEvent assignment does: parameters beyond the entry's
  // parameter count keep the values *out had.
  int pop(CEvent* out, unsigned int* outTag);
  // Topmost entry of that type whose parameter paramIndex equals value
  // (paramIndex -1: any parameters); -1 when none.
  int findEventByType(unsigned short type, int paramIndex, unsigned int value) const;
  // Topmost entry with that tag and type (type 0xFFFF: any type); -1 when none.
  int findEventByContext(unsigned int tag, unsigned short type) const;
  // Moves the entry at position to the top, keeping the order of the rest.
  // Throws "in EventStack::moveToTop()" (3, position) outside 0 .. size-1.
  // Costs time in proportion to the entries above position, not to the
  // depth of the stack.
  void moveToTop(int position);

  int size() const { return size_; }
  // A copy of the event at a position, which must exist: type, state, time
  // stamp, parameter count and its parameters (those beyond the count are 0).
  // Entries are packed, so there is no CEvent in the stack to refer to.
  CEvent eventAt(int position) const;
  unsigned int tagAt(int position) const;

 private:
  struct Segment;
  struct SegmentDeleter {
    DAZAZI_LOCAL void operator()(Segment* segment) const;
  };
  using SegmentPtr = std::unique_ptr<Segment, SegmentDeleter>;

  DAZAZI_LOCAL const uint32_t* entry(int position) const;
  DAZAZI_LOCAL void popTop();

  // Bottom first. Entry p lies in segment p / 256; the segments below the
  // top one are full. One emptied segment may stay above the top.
  std::vector<SegmentPtr> segments_;
  int size_ = 0;
};

#endif
