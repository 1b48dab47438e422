#include "dazazi/event_stack.h"

#include <algorithm>

#include "api/zt_throw.h"

EventStack::EventStack() = default;
EventStack::EventStack(const EventStack& other) = default;
EventStack& EventStack::operator=(const EventStack& other) = default;
EventStack::~EventStack() = default;

void EventStack::push(const CEvent& event, unsigned int tag) { entries_.push_back(Entry{event, tag}); }

int EventStack::pop(CEvent* out, unsigned int* outTag) {
  if (entries_.empty()) return -1;
  if (out) *out = entries_.back().event;
  if (outTag) *outTag = entries_.back().tag;
  entries_.pop_back();
  return 0;
}

// A parameter number the entry's event does not have never matches: only
// its first numParams parameters are defined.
int EventStack::findEventByType(unsigned short type, int paramIndex, unsigned int value) const {
  for (int i = size() - 1; i >= 0; --i) {
    const CEvent& e = entries_[i].event;
    if (e.type != type) continue;
    if (paramIndex == -1) return i;
    if (paramIndex >= 0 && paramIndex < e.numParams && e.params[paramIndex] == value) return i;
  }
  return -1;
}

int EventStack::findEventByContext(unsigned int tag, unsigned short type) const {
  for (int i = size() - 1; i >= 0; --i) {
    if (entries_[i].tag == tag && (type == 0xFFFF || entries_[i].event.type == type)) return i;
  }
  return -1;
}

void EventStack::moveToTop(int position) {
  const int n = size();
  if (position == n - 1) return;  // also -1 on an empty stack
  if (position < 0 || position > n - 1)
    ztThrow(3, static_cast<unsigned>(position), "in EventStack::moveToTop()");
  std::rotate(entries_.begin() + position, entries_.begin() + position + 1, entries_.end());
}
