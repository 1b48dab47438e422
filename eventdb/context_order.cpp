#include "eventdb/context_order.h"

#include <algorithm>

#include "dazazi/context.h"

namespace {
// A leaf grows by steps of an eighth of a full leaf, never past a full one:
// little spare room in leaves left behind, and a grown leaf is copied at
// most every step's entries.
template <class Leaf>
void makeRoom(Leaf* leaf, std::size_t most) {
  if (leaf->size() < leaf->capacity()) return;
  leaf->reserve(std::min(leaf->size() + most / 8, most));
}
}  // namespace

void ContextOrder::insert(Key key, CContext* context) {
  if (leaves_.empty()) leaves_.emplace_back();
  // The first leaf that holds a key after this one, else the last.
  auto after = [](const Key& k, const Leaf& leaf) { return leaf.empty() || k < leaf.back().key; };
  std::size_t l = std::upper_bound(leaves_.begin(), leaves_.end(), key, after) - leaves_.begin();
  if (l == leaves_.size()) --l;
  auto byKey = [](const Key& k, const Entry& e) { return k < e.key; };
  std::size_t at = std::upper_bound(leaves_[l].begin(), leaves_[l].end(), key, byKey) - leaves_[l].begin();
  if (leaves_[l].size() == kLeaf) {
    split(l, at);
    if (at >= leaves_[l].size()) at -= leaves_[l++].size();
  }
  Leaf& leaf = leaves_[l];
  makeRoom(&leaf, kLeaf);
  leaf.insert(leaf.begin() + static_cast<std::ptrdiff_t>(at), Entry{key, context});
  ++size_;
}

// A full leaf splits where the new entry goes (within bounds, so that no
// part is tiny): contexts are mostly added at the end of the run of their
// priority (a new context has the newest sequence), and so they fill their
// leaves instead of leaving each half empty. The smaller part moves to a
// leaf of its own.
void ContextOrder::split(std::size_t l, std::size_t at) {
  const std::size_t cut = std::min(std::max(at, kLeaf / 8), kLeaf - kLeaf / 8);
  const auto middle = leaves_[l].begin() + static_cast<std::ptrdiff_t>(cut);
  if (cut < kLeaf / 2) {
    Leaf lower(leaves_[l].begin(), middle);
    leaves_[l].erase(leaves_[l].begin(), middle);
    leaves_.insert(leaves_.begin() + static_cast<std::ptrdiff_t>(l), std::move(lower));
  } else {
    Leaf upper(middle, leaves_[l].end());
    leaves_[l].erase(middle, leaves_[l].end());
    leaves_.insert(leaves_.begin() + static_cast<std::ptrdiff_t>(l) + 1, std::move(upper));
  }
}

CContext* ContextOrder::erase(Key key, const CContext* context) {
  // Entries under one key may run across leaves: from the first leaf whose
  // last key is not before it, on while the key lasts.
  auto before = [](const Leaf& leaf, const Key& k) { return leaf.back().key < k; };
  std::size_t l = std::lower_bound(leaves_.begin(), leaves_.end(), key, before) - leaves_.begin();
  for (; l < leaves_.size(); ++l) {
    const Leaf& leaf = leaves_[l];
    auto it = std::lower_bound(leaf.begin(), leaf.end(), key,
                               [](const Entry& e, const Key& k) { return e.key < k; });
    for (; it != leaf.end() && it->key == key; ++it) {
      if (it->context == context) {
        CContext* found = it->context;
        eraseAt(l, static_cast<std::size_t>(it - leaf.begin()));
        return found;
      }
    }
    if (it != leaf.end()) return nullptr;
  }
  return nullptr;
}

CContext* ContextOrder::eraseAnywhere(const CContext* context) {
  for (std::size_t l = 0; l < leaves_.size(); ++l) {
    for (std::size_t i = 0; i < leaves_[l].size(); ++i) {
      if (leaves_[l][i].context == context) {
        CContext* found = leaves_[l][i].context;
        eraseAt(l, i);
        return found;
      }
    }
  }
  return nullptr;
}

// A leaf left small is merged with a neighbour when both fit half a leaf,
// and gives back spare room, so that deleting most contexts leaves no
// sparse leaves behind.
void ContextOrder::eraseAt(std::size_t l, std::size_t index) {
  Leaf* leaf = &leaves_[l];
  leaf->erase(leaf->begin() + static_cast<std::ptrdiff_t>(index));
  --size_;
  if (leaf->empty()) {
    leaves_.erase(leaves_.begin() + static_cast<std::ptrdiff_t>(l));
    return;
  }
  if (leaf->size() < kLeaf / 4) {
    if (l + 1 < leaves_.size() && leaf->size() + leaves_[l + 1].size() <= kLeaf / 2) {
      leaf->insert(leaf->end(), leaves_[l + 1].begin(), leaves_[l + 1].end());
      leaves_.erase(leaves_.begin() + static_cast<std::ptrdiff_t>(l) + 1);
    } else if (l > 0 && leaves_[l - 1].size() + leaf->size() <= kLeaf / 2) {
      Leaf& previous = leaves_[l - 1];
      previous.insert(previous.end(), leaf->begin(), leaf->end());
      leaves_.erase(leaves_.begin() + static_cast<std::ptrdiff_t>(l));
      leaf = &previous;
    }
  }
  if (leaf->capacity() >= 4 * leaf->size()) leaf->shrink_to_fit();
}

void ContextOrder::assign(const std::vector<CContext*>& inOrder) {
  std::vector<Leaf> leaves;
  for (std::size_t first = 0; first < inOrder.size(); first += kLeaf / 2) {
    std::size_t end = std::min(first + kLeaf / 2, inOrder.size());
    Leaf leaf;
    leaf.reserve(end - first);
    for (std::size_t i = first; i < end; ++i)
      leaf.push_back(Entry{Key(inOrder[i]->priority(), inOrder[i]->sequence()), inOrder[i]});
    leaves.push_back(std::move(leaf));
  }
  leaves_.swap(leaves);
  size_ = inOrder.size();
}
