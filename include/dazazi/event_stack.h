// EventStack: a last-in, first-out store of events, each with a context tag
// whose meaning belongs to the parser plug-in; searchable from the top down.
// Positions count from the bottom (0); -1 means none.
#ifndef DAZAZI_EVENT_STACK_H
#define DAZAZI_EVENT_STACK_H

#include <deque>

#include "dazazi/event.h"
#include "dazazi/export.h"

class DAZAZI_EXPORT EventStack {
 public:
  EventStack();
  EventStack(const EventStack& other);
  EventStack& operator=(const EventStack& other);
  ~EventStack();

  void push(const CEvent& event, unsigned int tag);
  // -1 on an empty stack (nothing written), else 0.
  int pop(CEvent* out, unsigned int* outTag);
  // Topmost entry of that type whose parameter paramIndex equals value
  // (paramIndex -1: any parameters); -1 when none.
  int findEventByType(unsigned short type, int paramIndex, unsigned int value) const;
  // Topmost entry with that tag and type (type 0xFFFF: any type); -1 when none.
  int findEventByContext(unsigned int tag, unsigned short type) const;
  // Moves the entry at position to the top, keeping the order of the rest.
  // Throws "in EventStack::moveToTop()" (3, position) outside 0 .. size-1.
  void moveToTop(int position);

  int size() const { return static_cast<int>(entries_.size()); }
  // The entry at a position, which must exist.
  const CEvent& eventAt(int position) const { return entries_[position].event; }
  unsigned int tagAt(int position) const { return entries_[position].tag; }

 private:
  struct Entry {
    CEvent event;
    unsigned int tag;
  };
  // In blocks, not one growing array: a deep stack costs its entries and
  // no spare capacity, and never copies itself to grow.
  std::deque<Entry> entries_;
};

#endif
