// The event base's contexts and private indexes, kept behind a pointer so
// that their layout is no part of the interface: the contexts themselves,
// their order, the contexts whose priority changed since the last sort,
// contexts by position and by unique id, and the cache of event formats.
#ifndef DAZAZI_EVENTDB_EVENT_BASE_INDEXES_H
#define DAZAZI_EVENTDB_EVENT_BASE_INDEXES_H

#include <cstdint>
#include <map>
#include <vector>

#include "dazazi/event_base.h"
#include "eventdb/context_order.h"
#include "eventdb/context_pool.h"

struct CEventBase::Indexes {
  struct Moved {
    const CContext* context;
    OrderKey placed;
  };

  // Declared first, destroyed last: every index below only points at them.
  ContextPool contexts;
  ContextOrder order;
  std::vector<Moved> moved;  // priority changed since the last sort
  // Position -> context, rebuilt on the first lookup after a change.
  std::vector<CContext*> byPosition;
  bool positionsValid = true;
  // Unique id -> context, sorted by id. Ids are handed out in rising order,
  // so a new context goes at the end; while the ids are consecutive (none
  // made elsewhere meanwhile, no deleted one dropped yet) an id is found by
  // its distance from the first.
  struct ById {
    int uniqueId;
    CContext* context;
    bool operator<(const ById& other) const { return uniqueId < other.uniqueId; }
  };
  std::vector<ById> byUniqueId;
  // Entries of deleted contexts stay, with a null context, until they are
  // half of the index: a delete does not move the whole index.
  std::size_t deletedIds = 0;
  // The cached formats, and their direct lookup by type (null: not cached
  // yet).
  std::map<uint16_t, EventFormat> formats;
  TypeTable<const EventFormat*> formatByType;
};

#endif
