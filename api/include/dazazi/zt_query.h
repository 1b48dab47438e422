// ZTQuery: the visitor of ZTContext::query, which walks one context over a
// time interval. The visitor sees queryStart with the event current at the
// start time, queryEvent with that event and with each later event up to the
// end time for as long as it returns nonzero, then queryEvent with no event
// (the closing call) and queryEnd. The events it is handed live only for the
// duration of the call.
#ifndef DAZAZI_ZT_QUERY_H
#define DAZAZI_ZT_QUERY_H

#include "dazazi/export.h"

class ZTEvent;

class DAZAZI_EXPORT ZTQuery {
 public:
  ZTQuery() = default;
  ZTQuery(const ZTQuery& other) = default;
  ZTQuery& operator=(const ZTQuery& other) = default;
  virtual ~ZTQuery();

  virtual void queryStart(double time, const ZTEvent* event) = 0;
  // Nonzero to go on, 0 to stop; event is null in the closing call.
  virtual int queryEvent(double time, const ZTEvent* event) = 0;
  virtual void queryEnd(double time) = 0;

  // Set by ZTContext::query for the visitor to read; 0 before any query.
  unsigned beginIndex = 0;    // first event later than the start time
  unsigned endIndex = 0;      // first event later than the end time
  unsigned currentIndex = 0;  // the event of the running queryEvent
};

#endif
