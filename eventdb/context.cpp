#include "dazazi/context.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "base/zt_throw.h"
#include "dazazi/disk_heap.h"
#include "dazazi/event_base.h"

namespace {
// Unique ids and sequence numbers come from process-wide counts (atomic,
// like every counter that all event bases draw from), so ids fit an event
// parameter and are never reused while the process runs.
std::atomic<int> nextUniqueId{1};
std::atomic<int> nextSequence{0};
int newUniqueId() { return nextUniqueId.fetch_add(1, std::memory_order_relaxed); }
int newSequence() { return nextSequence.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

CContext::CContext()
    : events_(nullptr),
      eventBase_(nullptr),
      taskId_(0),
      priority_(0),
      sequence_(-1),
      processorNumber_(0),
      cpuId_(0),
      uniqueId_(newUniqueId()) {}

CContext::CContext(int cpuId, int processorNumber, const std::string& name, unsigned taskId, int priority,
                   DiskHeap* heap, CEventBase* eventBase)
    : events_(heap),
      eventBase_(eventBase),
      name_(name),
      taskId_(taskId),
      priority_(priority),
      sequence_(newSequence()),
      processorNumber_(processorNumber),
      cpuId_(cpuId),
      uniqueId_(newUniqueId()) {}

CContext::CContext(const CContext& other)
    : events_(other.events_),
      pageTimes_(other.pageTimes_),
      lastTime_(other.lastTime_),
      eventBase_(other.eventBase_),
      name_(other.name_),
      taskId_(other.taskId_),
      priority_(other.priority_),
      sequence_(other.sequence_),
      processorNumber_(other.processorNumber_),
      cpuId_(other.cpuId_),
      uniqueId_(newUniqueId()) {}

CContext& CContext::operator=(const CContext& other) {
  if (eventBase_) eventBase_->noteChange();
  events_ = other.events_;
  pageTimes_ = other.pageTimes_;
  lastTime_ = other.lastTime_;
  eventBase_ = other.eventBase_;
  name_ = other.name_;
  taskId_ = other.taskId_;
  priority_ = other.priority_;
  sequence_ = other.sequence_;
  processorNumber_ = other.processorNumber_;
  cpuId_ = other.cpuId_;
  return *this;  // the unique id stays this object's own
}

CContext::~CContext() = default;

void CContext::setPriority(int priority) {
  if (priority == priority_) return;
  const int old = priority_;
  priority_ = priority;
  if (eventBase_) eventBase_->orderChanged(this, old);
}

void CContext::eventAdd(const CEvent& event) {
  if (event.state == CEvent::kStateUnset) ztThrow(3, 255, "Invalid state in event");
  if (event.numParams > CEvent::kMaxParams) ztThrow(3, event.numParams, "Invalid parameter count in event");
  if (!events_.heap()) ztThrow(3, 0, "CContext::eventAdd() : context has no event store");
  // Every search by time relies on non-decreasing times: an event earlier
  // than the last (or at a time that is no number) is stored as the log has
  // it, and counted, so that the load report tells that searches by time
  // in this context may miss; the cursors' walk then takes the slow way.
  if (eventBase_ && (std::isnan(event.timeStamp) || (size() > 0 && event.timeStamp < lastTime_))) {
    eventBase_->noteOutOfOrder();
    eventBase_->noteDisorder();
  }
  uint32_t runs = events_.runCount();
  pageTimes_.reserveOne();
  events_.add(&event, event.sizeInBytes());
  if (events_.runCount() != runs) pageTimes_.push_back(event.timeStamp);
  lastTime_ = event.timeStamp;
  if (eventBase_) eventBase_->noteEvent(event.type, event.timeStamp);
}

void CContext::eventGet(uint32_t index, CEvent* out) const {
  if (index >= size()) ztThrow(3, index, "CContext::eventGet()");
  const unsigned char* record = events_.read(index);
  unsigned n = record[3] > CEvent::kMaxParams ? CEvent::kMaxParams : record[3];
  std::memcpy(static_cast<void*>(out), record, 16 + 4 * n);
  out->numParams = static_cast<uint8_t>(n);
}

uint32_t CContext::eventsGet(uint32_t index, uint32_t max, CEvent* out) const {
  if (index >= size()) ztThrow(3, index, "CContext::eventGet()");
  uint32_t end = 0;
  const unsigned char* record = events_.readRun(index, &end);
  const uint32_t count = std::min(end - index, max);
  for (uint32_t k = 0; k < count; ++k) {
    // Records lie back to back on the page, each as long as eventAdd made it.
    const unsigned stored = record[3];
    const unsigned n = stored > CEvent::kMaxParams ? CEvent::kMaxParams : stored;
    std::memcpy(static_cast<void*>(out + k), record, 16 + 4 * n);
    out[k].numParams = static_cast<uint8_t>(n);
    record += 16 + 4 * stored;
  }
  return count;
}

const unsigned char* CContext::recordsAt(uint32_t index, uint32_t* end) const {
  if (index >= size()) ztThrow(3, index, "CContext::eventGet()");
  return events_.readRun(index, end);
}

double CContext::timeStampAt(uint32_t index) const {
  if (index + 1 == size()) return lastTime_;
  if (index == 0 && !pageTimes_.empty()) return pageTimes_[0];
  double t;
  std::memcpy(&t, events_.read(index) + 8, sizeof t);
  return t;
}

// Both searches find the page first from the times kept in memory (the last
// page whose first event is before t, or at or before t), then search that
// one page. Events are in non-decreasing time order.
template <bool kAtOrBefore>
uint32_t CContext::search(double t) const {
  auto before = [t](double v) { return kAtOrBefore ? v <= t : v < t; };
  uint32_t runs = pageTimes_.size();
  uint32_t lo = 0, count = runs;  // the first run whose first time is not "before"
  while (count > 0) {
    uint32_t half = count / 2;
    if (before(pageTimes_[lo + half])) {
      lo += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  if (lo == 0) return 0;
  uint32_t run = lo - 1;
  uint32_t first = events_.runFirst(run) + 1;  // the run's first event is before t
  uint32_t end = run + 1 < runs ? events_.runFirst(run + 1) : size();
  count = end - first;
  while (count > 0) {
    uint32_t half = count / 2, mid = first + half;
    if (before(timeStampAt(mid))) {
      first = mid + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

uint32_t CContext::findEventByTime(double t) const { return search<true>(t); }

uint32_t CContext::countEventsBefore(double t) const { return search<false>(t); }

bool CContext::operator<(const CContext& other) const {
  if (priority_ != other.priority_) return priority_ < other.priority_;
  return sequence_ < other.sequence_;
}

bool CContext::operator==(const CContext& other) const {
  return name_ == other.name_ && taskId_ == other.taskId_ && processorNumber_ == other.processorNumber_;
}
