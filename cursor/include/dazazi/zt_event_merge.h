// ZTEventMerge: a walk over the events of some or all contexts of one event
// base in the merged order of the cursor's every-event step
// (ZTCoords::step): by time, then by the event base's context order, then by
// position in the context. It keeps the next event of each context in a
// heap, so a step costs one timestamp read and O(log k) for k contexts,
// whatever the size of the log. Like a cursor it owns nothing: the event
// base and its contexts must outlive it, and the walk sees the contexts as
// they were when it was made.
#ifndef DAZAZI_ZT_EVENT_MERGE_H
#define DAZAZI_ZT_EVENT_MERGE_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "dazazi/export.h"
#include "dazazi/zt_handles.h"

class ZTEventBase;

class DAZAZI_EXPORT ZTEventMerge final {
 public:
  // The events with from <= time <= to of the given contexts (none given:
  // every context; a context that is not the event base's is left out).
  explicit ZTEventMerge(const ZTEventBase& eventBase, const std::vector<ZTContext>& contexts = {},
                        double from = -HUGE_VAL, double to = HUGE_VAL);

  // 1 with the next event's position in *position, 0 when none is left.
  int next(ZTCtxIter* position);
  // 1 with the time of the event next() gives, 0 when none is left.
  int nextTime(double* time) const;

 private:
  struct Head {
    double time;
    uint32_t order;  // the context's place in the event base
    uint32_t index;
    const CContext* context;
  };
  DAZAZI_LOCAL void push(const CContext* context, uint32_t order, uint32_t index);

  std::vector<Head> heap_;
  double to_;
};

#endif
