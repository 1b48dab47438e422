// The merged walk: a binary min-heap of the next event of each context.
#include "dazazi/zt_event_merge.h"

#include <algorithm>
#include <unordered_map>

#include "dazazi/context.h"
#include "dazazi/zt_event_base.h"

// Leaves at most one head per context in the heap, its first event at or after from; a context
// with none up to and including to gets no head.
ZTEventMerge::ZTEventMerge(const ZTEventBase& eventBase, const std::vector<ZTContext>& contexts, double from,
                           double to)
    : to_(to) {
  std::unordered_map<const CContext*, uint32_t> order;
  const unsigned count = eventBase.size();
  for (unsigned i = 0; i < count; ++i) order.emplace(eventBase[i].core(), i);
  std::vector<std::pair<uint32_t, const CContext*>> chosen;
  if (contexts.empty()) {
    // The map's arbitrary order does no harm here, since the heap orders heads by position.
    for (const auto& entry : order) chosen.emplace_back(entry.second, entry.first);
  } else {
    for (const ZTContext& c : contexts) {
      auto it = order.find(c.core());
      // Contexts that are not in the event base are skipped silently.
      if (it != order.end()) chosen.emplace_back(it->second, it->first);
    }
    std::sort(chosen.begin(), chosen.end());
    // A context named twice would otherwise have two heads and give each event twice.
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  }
  heap_.reserve(chosen.size());
  for (const auto& entry : chosen) {
    const CContext* c = entry.second;
    const uint32_t first = std::isinf(from) && from < 0 ? 0 : c->countEventsBefore(from);
    push(c, entry.first, first);
  }
}

namespace {

// The heap's order as an object, so that the heap operations inline it.
struct Later {
  template <typename H>
  bool operator()(const H& a, const H& b) const {
    // The standard heap keeps its greatest element in front, so "greater" here means later: of
    // times 5 and 3, the 3 comes out first. Equal times fall back on context position.
    if (a.time != b.time) return a.time > b.time;
    if (a.order != b.order) return a.order > b.order;
    return a.index > b.index;
  }
};

}  // namespace

void ZTEventMerge::push(const CContext* context, uint32_t order, uint32_t index) {
  if (index >= context->size()) return;
  const double t = context->timeStampAt(index);
  if (t > to_) return;  // events are in time order: the rest of the context is later still
  heap_.push_back(Head{t, order, index, context});
  std::push_heap(heap_.begin(), heap_.end(), Later());
}

// Returns 0 at the end and leaves position untouched. Refilling from the popped head's context
// alone keeps one head per context.
int ZTEventMerge::next(ZTCtxIter* position) {
  if (heap_.empty()) return 0;
  std::pop_heap(heap_.begin(), heap_.end(), Later());
  const Head head = heap_.back();
  heap_.pop_back();
  if (position) *position = ZTCtxIter(head.context, head.index);
  push(head.context, head.order, head.index + 1);
  return 1;
}

// Peeks without advancing, so a following next() delivers the event at this time.
int ZTEventMerge::nextTime(double* time) const {
  if (heap_.empty()) return 0;
  if (time) *time = heap_.front().time;
  return 1;
}
