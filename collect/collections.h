// The collectors of an event base's running collections, by key. The event
// base holds them behind a pointer, so that its header needs none of the
// collector's, stream's or parser's.
#ifndef DAZAZI_COLLECT_COLLECTIONS_H
#define DAZAZI_COLLECT_COLLECTIONS_H

#include <map>

#include "dazazi/event_base.h"
#include "dazazi/event_collector.h"

struct CEventBase::Collections {
  std::map<int, CEventCollector> byKey;
};

#endif
