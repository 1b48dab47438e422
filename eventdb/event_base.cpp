#include "dazazi/event_base.h"

#include <tcl.h>

#include <algorithm>
#include <iterator>
#include <cstring>

#include "api/zt_throw.h"
#include "dazazi/tcl_package.h"

namespace {
constexpr uint32_t kCachePages = 128;
constexpr unsigned kMaxEventData = 512;
const char kDictionaryScript[] =
    "source $env(ORRIN_BASE)/host/resource/tcl/app-config/Zentrace/database.tcl";
}  // namespace

CEventBase::CEventBase(ZTEventBase* proxy, Tcl_Interp* interp)
    : proxy_(proxy),
      heap_(kCachePages),
      eventData_(&heap_),
      currentProcessor_(0),
      startTime_(0.0),
      endTime_(0.0),
      numEvents_(0),
      errorCode_(0),
      interp_(nullptr),
      verbosity_(0),
      thinMode_(0),
      secsPerTick_(0.0) {
  init(interp);
}

CEventBase::~CEventBase() = default;

void CEventBase::init(Tcl_Interp* interp) {
  if (interp) {
    interp_ = interp;
    if (ztCommandsAdd(interp) != 0) ztThrow(5, 0, "Could not add ZT commands");
    // At global level, so that the dictionary lands in the global array
    // whatever procedure is running when the event base is made.
    if (Tcl_EvalEx(interp, kDictionaryScript, -1, TCL_EVAL_GLOBAL) != TCL_OK)
      throw zt_error(std::string(Tcl_GetStringResult(interp)), 5, 0);
  }
  errorCode_ = 0;
  name_ = "<unknown>";
  numEvents_ = 0;
  verbosity_ = 0;
}

// --- contexts ---------------------------------------------------------------

// Contexts sort by (priority, sequence), and sequences are unique, so the
// order a stable sort gives is the one sorted order of those keys. Adding a
// context, or taking anew the places of contexts whose priority changed,
// is then a binary search per context instead of a sort of the whole list.
CContext* CEventBase::contextAdd(const std::string& name, unsigned taskId, int priority, int cpuId) {
  contexts_.emplace_back(cpuId, currentProcessor_, name, taskId, priority, &heap_, this);
  iterator node = std::prev(contexts_.end());
  byUniqueId_[node->uniqueId()] = &*node;
  if (unsorted_) {
    contextsSort();
  } else {
    placeMoved();
    place(node);
  }
  return &*node;
}

void CEventBase::contextDelete(CContext* context) {
  for (std::size_t pos = 0; pos < byPosition_.size(); ++pos) {
    if (byPosition_[pos] == context) {
      byUniqueId_.erase(context->uniqueId());
      moved_.erase(std::remove(moved_.begin(), moved_.end(), context), moved_.end());
      contexts_.erase(nodes_[pos]);
      byPosition_.erase(byPosition_.begin() + static_cast<std::ptrdiff_t>(pos));
      nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(pos));
      return;
    }
  }
}

CContext* CEventBase::contextFromUniqueId(int uniqueId) const {
  auto it = byUniqueId_.find(uniqueId);
  return it == byUniqueId_.end() ? nullptr : it->second;
}

// Sorting relinks list nodes: contexts never move in memory, so pointers to
// them stay valid.
void CEventBase::contextsSort() {
  if (unsorted_) {
    contexts_.sort();  // a stable merge sort
    unsorted_ = false;
    moved_.clear();
    reindex();
  } else {
    placeMoved();
  }
}

void CEventBase::reindex() {
  byPosition_.clear();
  nodes_.clear();
  for (iterator it = contexts_.begin(); it != contexts_.end(); ++it) {
    byPosition_.push_back(&*it);
    nodes_.push_back(it);
  }
}

// Puts a node that is in no position yet at its place among the sorted ones.
void CEventBase::place(iterator node) {
  CContext* context = &*node;
  auto at = std::upper_bound(byPosition_.begin(), byPosition_.end(), context,
                             [](const CContext* a, const CContext* b) { return *a < *b; });
  std::size_t pos = static_cast<std::size_t>(at - byPosition_.begin());
  contexts_.splice(pos < nodes_.size() ? nodes_[pos] : contexts_.end(), contexts_, node);
  byPosition_.insert(at, context);
  nodes_.insert(nodes_.begin() + static_cast<std::ptrdiff_t>(pos), node);
}

// Takes every moved context out first, so that the rest is in order for the
// binary searches, then places each again.
void CEventBase::placeMoved() {
  if (moved_.empty()) return;
  std::vector<iterator> out;
  for (std::size_t pos = 0; pos < byPosition_.size();) {
    if (std::find(moved_.begin(), moved_.end(), byPosition_[pos]) != moved_.end()) {
      out.push_back(nodes_[pos]);
      byPosition_.erase(byPosition_.begin() + static_cast<std::ptrdiff_t>(pos));
      nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(pos));
    } else {
      ++pos;
    }
  }
  moved_.clear();
  for (iterator node : out) place(node);
}

const CContext& CEventBase::operator[](unsigned index) const {
  if (index >= byPosition_.size()) ztThrow(3, index, "in CEventBase operator []");
  return *byPosition_[index];
}

// --- events and event data ----------------------------------------------------

void CEventBase::eventAdd(CContext* context, const CEvent& event) {
  context->eventAdd(event);
  ++numEvents_;
}

void CEventBase::intervalSet(double start, double end) {
  if (numEvents_ == 0) {
    startTime_ = start;
    endTime_ = end;
  } else {
    startTime_ = std::min(startTime_, start);
    endTime_ = std::max(endTime_, end);
  }
}

unsigned CEventBase::eventDataStore(const void* data, unsigned length) {
  if (length > kMaxEventData) length = kMaxEventData;
  return eventData_.add(data, length);
}

unsigned CEventBase::eventDataGet(unsigned index, void* buf, unsigned length) const {
  if (index >= eventData_.count()) ztThrow(3, index, "CEventBase::eventDataGet()");
  RecordPos pos = eventData_.locate(index);
  // Lengths are not stored: never copy past the end of the record's page.
  if (length > 512 - pos.offset) length = 512 - pos.offset;
  const DiskHeap& heap = heap_;
  std::memcpy(buf, heap[pos.page] + pos.offset, length);
  return length;
}

// --- status -------------------------------------------------------------------

const char* CEventBase::errorString(int code) {
  switch (code) {
    case kNoError: return "No Error";
    case kInvalidParameter: return "Invalid Parameter";
    case kCannotAccessFile: return "Cannot Access File";
    case kMemoryExhausted: return "Memory Exhasted";
    case kInvalidFile: return "Invalid File";
    case kFileNotFound: return "File Not Found";
    case kIncompatibleFileFormat: return "Incompatible File Format";
    case kCannotCreateFile: return "Cannot Create File";
    case kCollectionInProgress: return "Collection In Progress";
    case kEventbaseEmpty: return "Eventbase Empty";
    case kEventReadError: return "Event Read Error";
    case kEventStoreError: return "Event Store Error";
    case kInternalError: return "Internal Error";
    case kInvalidHandle: return "Invalid Handle";
    case kNoTclInterpreter: return "No Tcl Interpreter";
    default: return "Unknown Error";
  }
}
