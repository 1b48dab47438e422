/*
 * Finds the contexts whose time span reaches a given time without looking at each one. build()
 * sorts the contexts by first and by last time, groups each list into blocks and puts a tree of
 * block extremes above it. A query cuts a list by binary search, then descends the tree and skips
 * subtrees whose extreme rules them out. Callers must get the index from of(), which returns null
 * until the event base has held still between two calls.
 */
#include "cursor/time_index.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "dazazi/context.h"

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}

const TimeIndex* TimeIndex::of(const CEventBase& eventBase) {
  auto* index = dynamic_cast<TimeIndex*>(eventBase.cursorIndex());
  if (!index) {
    std::unique_ptr<TimeIndex> fresh(new TimeIndex);
    index = fresh.get();
    // The event base now owns the index, and the raw pointer stays usable for setting the stamp.
    eventBase.setCursorIndex(std::move(fresh));
    index->stamp_ = eventBase.changeCount();
    return nullptr;
  }
  const uint64_t now = eventBase.changeCount();
  if (index->built_ && index->stamp_ == now) return index;
  // Example: a call at change count 5 stamps 5 and returns null, a second call at 5 builds, and a
  // call at 6 returns null again.
  if (index->stamp_ != now) {  // changed since the last call: scan this time
    index->built_ = false;
    index->stamp_ = now;
    return nullptr;
  }
  index->build(eventBase);
  return index;
}

void TimeIndex::build(const CEventBase& eventBase) {
  const unsigned n = eventBase.size();
  // Contexts without events keep this placeholder so that positions still index span_, but they
  // enter neither list.
  span_.assign(n, Span{0.0, 0.0});
  byFirst_.clear();
  for (unsigned i = 0; i < n; ++i) {
    const CContext& c = eventBase[i];
    const uint32_t size = c.size();
    if (size == 0) continue;
    span_[i] = Span{c.timeStampAt(0), c.timeStampAt(size - 1)};
    byFirst_.push_back(i);
  }
  byLast_ = byFirst_;
  std::sort(byFirst_.begin(), byFirst_.end(), [this](uint32_t a, uint32_t b) {
    return span_[a].first != span_[b].first ? span_[a].first < span_[b].first : a < b;
  });
  // Ties go by descending position because this list is walked from its end down, which then
  // yields ascending positions.
  std::sort(byLast_.begin(), byLast_.end(), [this](uint32_t a, uint32_t b) {
    return span_[a].last != span_[b].last ? span_[a].last < span_[b].last : a > b;
  });
  // With 40 contexts there are 3 blocks, so leaves_ becomes 4 and each tree array has 8 slots,
  // slot 0 unused.
  const uint32_t blocks = (count() + kBlock - 1) / kBlock;
  leaves_ = 1;
  while (leaves_ < blocks) leaves_ *= 2;
  // The infinities are neutral for max and min, so padding leaves never affect their parents.
  maxLast_.assign(2 * leaves_, -kInf);
  minFirst_.assign(2 * leaves_, kInf);
  for (uint32_t i = 0; i < count(); ++i) {
    double& hi = maxLast_[leaves_ + i / kBlock];
    hi = std::max(hi, span_[byFirst_[i]].last);
    double& lo = minFirst_[leaves_ + i / kBlock];
    lo = std::min(lo, span_[byLast_[i]].first);
  }
  // Counting down from the last inner node to the root at 1 ensures that both children are final
  // before their parent reads them.
  for (uint32_t node = leaves_; node-- > 1;) {
    maxLast_[node] = std::max(maxLast_[2 * node], maxLast_[2 * node + 1]);
    minFirst_[node] = std::min(minFirst_[2 * node], minFirst_[2 * node + 1]);
  }
  built_ = true;
  std::vector<Span>(span_).swap(span_);
}

// A context starting exactly at t falls before the cut and so counts as spanning.
uint32_t TimeIndex::firstAfter(double t) const {
  return static_cast<uint32_t>(std::upper_bound(byFirst_.begin(), byFirst_.end(), t,
                                                [this](double v, uint32_t p) { return v < span_[p].first; }) -
                               byFirst_.begin());
}

// A context ending exactly at t falls after the cut and so does not count as before t.
uint32_t TimeIndex::endBefore(double t) const {
  return static_cast<uint32_t>(std::lower_bound(byLast_.begin(), byLast_.end(), t,
                                                [this](uint32_t p, double v) { return span_[p].last < v; }) -
                               byLast_.begin());
}

// Entries [0, k) of byFirst_ whose last time is >= t: whole blocks through
// the tree, the block that k cuts entry by entry.
void TimeIndex::spanningForward(double t, std::vector<uint32_t>* out) const {
  const uint32_t k = firstAfter(t);
  const uint32_t fullBlocks = k / kBlock;
  auto scan = [&](uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i)
      if (span_[byFirst_[i]].last >= t) out->push_back(byFirst_[i]);
  };
  // Depth-first over the nodes covering blocks [0, fullBlocks).
  struct Frame {
    uint32_t node, lo, width;
  };
  // Each level leaves at most one waiting sibling, and a 32-bit count gives fewer than 30 levels,
  // so 64 frames suffice.
  Frame stack[64];
  int top = 0;
  if (fullBlocks > 0) stack[top++] = Frame{1, 0, leaves_};
  while (top > 0) {
    Frame f = stack[--top];
    // Skips subtrees wholly past the cut, and those whose latest last time is still before t.
    if (f.lo >= fullBlocks || maxLast_[f.node] < t) continue;
    if (f.width == 1) {
      scan(f.lo * kBlock, f.lo * kBlock + kBlock);
      continue;
    }
    // The right half is pushed first so that the left half is popped first.
    stack[top++] = Frame{2 * f.node + 1, f.lo + f.width / 2, f.width / 2};
    stack[top++] = Frame{2 * f.node, f.lo, f.width / 2};
  }
  // For k = 40 the tree covers blocks 0 and 1, and this scans entries 32 to 39.
  scan(fullBlocks * kBlock, k);
}

// Entries [j, count) of byLast_ whose first time is < t: the block that j
// cuts entry by entry, whole blocks after it through the tree.
void TimeIndex::spanningBackward(double t, std::vector<uint32_t>* out) const {
  const uint32_t j = endBefore(t);
  // Rounds up to the first block not cut by j: for j = 20 it is block 2, and entries 20 to 31 are
  // scanned directly.
  const uint32_t firstFull = (j + kBlock - 1) / kBlock;
  auto scan = [&](uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i)
      if (span_[byLast_[i]].first < t) out->push_back(byLast_[i]);
  };
  // count() bounds the scan when j lies in a partly filled last block.
  scan(j, std::min(firstFull * kBlock, count()));
  struct Frame {
    uint32_t node, lo, width;
  };
  Frame stack[64];
  int top = 0;
  stack[top++] = Frame{1, 0, leaves_};
  const uint32_t blocks = (count() + kBlock - 1) / kBlock;
  while (top > 0) {
    Frame f = stack[--top];
    // The test against blocks skips padding leaves, and also the root when no context has events.
    if (f.lo + f.width <= firstFull || f.lo >= blocks || minFirst_[f.node] >= t) continue;
    if (f.width == 1) {
      scan(f.lo * kBlock, std::min(f.lo * kBlock + kBlock, count()));
      continue;
    }
    stack[top++] = Frame{2 * f.node + 1, f.lo + f.width / 2, f.width / 2};
    stack[top++] = Frame{2 * f.node, f.lo, f.width / 2};
  }
}
