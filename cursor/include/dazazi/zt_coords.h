// ZTCoords: a cursor over one event base. It holds a time and a current
// event and steps forwards or backwards from that time to the nearest event
// that passes its filters (one context, one event type, one kernel object,
// each switched on by its lock flag). It is a plain value that owns nothing:
// the event base, and every context the cursor has stood on, must outlive it.
// A cursor only reads the event base; a failed move changes nothing.
// Defined in cursor/zt_coords.cpp, but its Tcl command (tclCmdHandler) in
// tcl/cursor_command.cpp.
#ifndef DAZAZI_ZT_COORDS_H
#define DAZAZI_ZT_COORDS_H

#include <cstdint>

#include "dazazi/event.h"
#include "dazazi/export.h"
#include "dazazi/zt_handles.h"

struct Tcl_Interp;
class ZTEventBase;
class CursorWalk;

class DAZAZI_EXPORT ZTCoords final {
 public:
  // The defaults of the filter values; they mean nothing special when events
  // are matched (a filter is switched off by its flag, not by its value).
  static ZTContext anyContext() { return ZTContext(); }
  static unsigned short anyEvent() { return CEvent::kTimeOnlyType; }
  static int anyObject() { return -1; }

  // No event base: the cursor stands nowhere and never moves.
  ZTCoords();
  // Filters as given (object filter off), then a forward search from time.
  ZTCoords(const ZTEventBase* eventBase, double time, const ZTContext& context, unsigned short eventType,
           int contextLock, int eventTypeLock);
  // Stands on the event at position, locked to its context and its type; no
  // search. Throws "CContext::eventGet()" (3, index) for a position outside
  // its context.
  ZTCoords(const ZTEventBase* eventBase, const ZTCtxIter& position);
  // A copy stands where its source stands and moves like it; the walk
  // that the source keeps between steps is not copied.
  ZTCoords(const ZTCoords& other);
  ZTCoords& operator=(const ZTCoords& other);
  ~ZTCoords();

  // Throws "ZTCoords::eventBase()" (3, 0) for a cursor without event base.
  const ZTEventBase& eventBase() const;
  const ZTEventBase* eventBasePtr() const { return base_; }
  // The context at contextIndex() paired with the current event's index; on
  // no context when the event base has no context there. Test it (int).
  ZTCtxIter operator*() const;
  // The current event's context's name; "unknown" when the cursor stands on
  // no event.
  const char* contextName() const;

  // Direction > 0 forwards, else backwards: 1 when the cursor moved to the
  // nearest matching event strictly after (before) time(), 0 otherwise.
  int move(int direction);
  int operator++(int) { return move(+1); }
  int operator--(int) { return move(-1); }
  // Sets the time, then searches forwards from it (the time stays set when
  // nothing is found).
  void timeSet(double t);

  // Steps to the next (direction > 0) or previous event that passes the
  // locks, in the merged order of all events: by time, then by the event
  // base's context order, then by position in the context. Unlike move,
  // events at the cursor's own time are not passed over, and the types that
  // move never reaches (rollover, lost events, pause, resume, end of the
  // task list, log end) are visited too, so stepping from the first event
  // visits every event once. The step starts from the current event when it
  // lies at the cursor's time; otherwise (the cursor stands nowhere, or a
  // timeSet found nothing) from the time itself, forwards at the first
  // event at or after it, backwards at the last at or before it. 1 when
  // the cursor moved, 0 when there is no such event (nothing changes).
  int step(int direction);
  int next() { return step(+1); }
  int prev() { return step(-1); }

  // Setters that do not move the cursor. contextSet selects the context's
  // position among the event base's contexts, 0 when it is not among them.
  void contextSet(const ZTContext& context);
  void eventTypeSet(unsigned short type) { eventType_ = type; }
  void objectIdSet(int objectId) { objectId_ = objectId; }
  void contextLock(int flag) { contextLocked_ = flag; }
  void eventTypeLock(int flag) { eventTypeLocked_ = flag; }
  void objectIdLock(int flag) { objectIdLocked_ = flag; }

  double time() const { return time_; }
  unsigned contextIndex() const { return contextIndex_; }
  ZTCtxIter current() const { return current_; }
  unsigned short eventType() const { return eventType_; }
  int objectId() const { return objectId_; }
  int contextLocked() const { return contextLocked_; }
  int eventTypeLocked() const { return eventTypeLocked_; }
  int objectIdLocked() const { return objectIdLocked_; }

  // The cursor command; the client data is the ZTCoords.
  static int tclCmdHandler(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);

 private:
  DAZAZI_LOCAL void init();
  DAZAZI_LOCAL int eventMatch(const ZTCtxIter& position) const;
  DAZAZI_LOCAL int locksPass(const CEvent& event) const;
  DAZAZI_LOCAL int eventFind(ZTEBIter first, ZTEBIter last, int direction);
  DAZAZI_LOCAL CursorWalk& walk();
  // Gives the walk back (the next move or step makes a new one); the Tcl
  // layer's cursor registry calls it for a cursor whose event base is gone.
  friend void ztCoordsWalkRelease(ZTCoords& cursor);

  const ZTEventBase* base_;
  uint32_t contextIndex_;
  ZTCtxIter current_;
  uint16_t eventType_;
  double time_;
  int32_t objectId_;
  int contextLocked_;
  int eventTypeLocked_;
  int objectIdLocked_;
  // The merged walk of the last move or step, owned; it goes on from where
  // the cursor stands while the event base is unchanged (cursor/cursor_walk.h).
  CursorWalk* walk_ = nullptr;
};

#endif
