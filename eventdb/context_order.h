// ContextOrder: an event base's contexts in their order, each under the key
// it was placed with (its priority then, its sequence). The entries sit in
// key order in leaves of at most kLeaf entries, so that placing a context or
// taking one out moves the entries of one leaf (and, when a leaf splits or
// goes, the table of leaves), however many contexts there are. Contexts are
// not owned, and nothing is read from them but to take their keys in
// assign().
#ifndef DAZAZI_EVENTDB_CONTEXT_ORDER_H
#define DAZAZI_EVENTDB_CONTEXT_ORDER_H

#include <cstddef>
#include <utility>
#include <vector>

class CContext;

class ContextOrder {
 public:
  typedef std::pair<int, int> Key;  // (priority when placed, sequence)

  std::size_t size() const { return size_; }
  // Places the context behind every entry whose key does not sort after
  // its own, so contexts of equal keys stay in the order they came.
  void insert(Key key, CContext* context);
  // Takes out the context's entry under key: the context, or null when it
  // has no entry under that key.
  CContext* erase(Key key, const CContext* context);
  // The same under whatever key (a walk of the whole order).
  CContext* eraseAnywhere(const CContext* context);
  // Replaces the order with these contexts, in this order, each under its
  // key of now.
  void assign(const std::vector<CContext*>& inOrder);
  template <class F>
  void forEach(F f) const {
    for (const Leaf& leaf : leaves_)
      for (const Entry& entry : leaf) f(entry.context);
  }

 private:
  struct Entry {
    Key key;
    CContext* context;
  };
  typedef std::vector<Entry> Leaf;
  static constexpr std::size_t kLeaf = 512;

  void split(std::size_t leaf, std::size_t at);
  void eraseAt(std::size_t leaf, std::size_t index);

  std::vector<Leaf> leaves_;  // none empty; each holds at most kLeaf
  std::size_t size_ = 0;
};

#endif
