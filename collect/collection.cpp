// The collections of an event base: one collector per key, each over its
// own stream and under its own processor number. The map owns the
// collectors; ending a collection destroys its collector, which releases its
// stream (closing a file, or a socket stream's capture file) and its parser.
#include <climits>

#include "collect/collections.h"
#include "dazazi/event_base.h"

int CEventBase::beginCollection(int key, const smart_ptr<EventStream>& stream, int processor, FILE* dump) {
  if (!collections_) collections_ = {new Collections, [](Collections* c) { delete c; }};
  auto placed = collections_->byKey.try_emplace(key, stream, this, processor, dump);
  if (!placed.second) return kCollectionInProgress;  // the running one is left alone
  placed.first->second.beginCollection();
  return 0;
}

bool CEventBase::hasCollection(int key) const { return collections_ && collections_->byKey.count(key) != 0; }

int CEventBase::collectEvents(int key, unsigned n) {
  if (!collections_) return -1;
  auto it = collections_->byKey.find(key);
  if (it == collections_->byKey.end()) return -1;
  const int r = it->second.collectEvents(n > INT_MAX ? INT_MAX : static_cast<int>(n));
  if (feed_) feed_->batchStored();
  return r;
}

// The collection goes even when its parser's collectionEnd throws.
void CEventBase::endCollection(int key) {
  if (!collections_) return;
  auto it = collections_->byKey.find(key);
  if (it == collections_->byKey.end()) return;
  try {
    it->second.endCollection();
  } catch (...) {
    lastReport_ = it->second.report();
    collections_->byKey.erase(it);
    throw;
  }
  lastReport_ = it->second.report();
  collections_->byKey.erase(it);
}
