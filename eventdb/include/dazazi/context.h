// CContext: one execution context of a log (a task, an interrupt level, the
// idle loop) and its events in the order they were added. Events are not
// kept in memory: each is a record in the event base's disk heap, found
// through the context's RecordList. Contexts are owned by their event base.
#ifndef DAZAZI_CONTEXT_H
#define DAZAZI_CONTEXT_H

#include <cstdint>
#include <string>

#include "dazazi/event.h"
#include "dazazi/export.h"
#include "dazazi/record_list.h"

class CEventBase;
class DiskHeap;

class DAZAZI_EXPORT CContext final {
 public:
  static constexpr uint32_t kIdleTaskId = 0xFFFFFFFFu;

  // A placeholder: no name, no heap, no events, no sequence number.
  CContext();
  CContext(int cpuId, int processorNumber, const std::string& name, unsigned taskId, int priority,
           DiskHeap* heap, CEventBase* eventBase);
  // A copy shares the heap pages and the sequence number with its source,
  // holds its own copy of the record index, and has a unique id of its own.
  CContext(const CContext& other);
  CContext& operator=(const CContext& other);
  ~CContext();

  const std::string& name() const { return name_; }
  int priority() const { return priority_; }
  unsigned taskId() const { return taskId_; }
  CEventBase* eventBase() const { return eventBase_; }
  int processorNumber() const { return processorNumber_; }
  int cpuId() const { return cpuId_; }
  // Distinct among the contexts that exist at the same time, constant for
  // the life of the object, never reused within a process. Fits an event
  // parameter: context switches carry it.
  int uniqueId() const { return uniqueId_; }
  int sequence() const { return sequence_; }

  void setName(const std::string& name) { name_ = name; }
  // Takes effect on the order of contexts at the event base's next sort.
  void setPriority(int priority);

  uint32_t size() const { return events_.count(); }
  // Throws "Invalid state in event" (3, 255) for an event whose state is unset.
  // An event earlier than the last one (or at a NaN time) is stored and
  // counted by the event base (CEventBase::outOfOrderEvents, the load
  // report's outOfOrder): searches by time assume the order.
  void eventAdd(const CEvent& event);
  // Throws "CContext::eventGet()" (3, index) past the end; *out's parameters
  // beyond numParams keep their values.
  void eventGet(uint32_t index, CEvent* out) const;
  // Copies event index and those after it on its page, at most max of them,
  // into out[0 ..] with one page read; returns how many (at least one when
  // max is). Throws like eventGet when index is past the end.
  uint32_t eventsGet(uint32_t index, uint32_t max, CEvent* out) const;
  // The records of event index and of those after it on its page, back to
  // back as eventAdd stored them (16 bytes and 4 a parameter); *end is the
  // index after the page's last. Valid until the store is used again.
  // Throws like eventGet when index is past the end.
  const unsigned char* recordsAt(uint32_t index, uint32_t* end) const;
  // The timestamp of event index, which must exist.
  double timeStampAt(uint32_t index) const;
  // The number of events at or before t (upper bound by timestamp).
  uint32_t findEventByTime(double t) const;
  // The number of events strictly before t (lower bound by timestamp).
  uint32_t countEventsBefore(double t) const;

  // By priority (signed, ascending), then by creation order.
  bool operator<(const CContext& other) const;
  bool operator>(const CContext& other) const { return !(*this < other); }
  // Same name, task id and processor; nothing else is compared.
  bool operator==(const CContext& other) const;
  bool operator!=(const CContext& other) const { return !(*this == other); }

 private:
  template <bool kAtOrBefore>
  DAZAZI_LOCAL uint32_t search(double t) const;

  RecordList events_;
  // In memory: the time of the first event on each page the context opened
  // and of its last event, so that a search by time reads one page only.
  // The first is kept inside the object, like the record list's first run.
  ChunkedArray<double, 9, 1> pageTimes_;
  double lastTime_ = 0.0;
  CEventBase* eventBase_;
  std::string name_;
  uint32_t taskId_;
  int priority_;
  int sequence_;
  int processorNumber_;
  int cpuId_;
  int uniqueId_;
};

#endif
