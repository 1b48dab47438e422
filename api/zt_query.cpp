// ZTContext::query: the visitor walk over one context and an interval.
#include "dazazi/zt_query.h"

#include "dazazi/zt_handles.h"

ZTQuery::~ZTQuery() = default;

// The walk starts on the event current at the start time (the last one at
// or before it, or the first event when there is none), so the visitor always
// knows the state in force when the interval opens.
void ZTContext::query(ZTQuery& visitor, double start, double end) const {
  if (start == end) return;
  ZTCtxIter p = findEventByTime(start);
  ZTCtxIter e = findEventByTime(end);
  visitor.beginIndex = p.index();
  visitor.endIndex = e.index();
  if (p.index() != 0) --p;

  ZTEvent first = *p;  // throws on a context without events, before any call
  visitor.queryStart(start, &first);
  ZTEvent event = *p;
  visitor.currentIndex = p.index();
  int more = visitor.queryEvent(event.timeStamp(), &event);
  const unsigned last = size();
  while (more) {
    ++p;
    if (p.index() >= e.index() || p.index() >= last) break;
    ZTEvent next = *p;
    visitor.currentIndex = p.index();
    more = visitor.queryEvent(next.timeStamp(), &next);
  }
  visitor.queryEvent(end, nullptr);
  visitor.queryEnd(end);
}
