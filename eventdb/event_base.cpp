#include "dazazi/event_base.h"

#include <tcl.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "api/zt_throw.h"
#include "collect/collections.h"
#include "dazazi/parser.h"
#include "dazazi/tcl_package.h"
#include "eventdb/event_base_indexes.h"

namespace {
constexpr uint32_t kCachePages = 128;
const char kDictionaryScript[] = "source $env(ORRIN_BASE)/host/resource/tcl/app-config/Zentrace/database.tcl";
const char kDictionaryPlace[] = "/host/resource/tcl/app-config/Zentrace/database.tcl";

// What to do about a dictionary script that could not be sourced, after
// Tcl's own message: which variable, which path was tried.
std::string dictionaryAdvice(Tcl_Interp* interp) {
  const char* base = Tcl_GetVar2(interp, "env", "ORRIN_BASE", TCL_GLOBAL_ONLY);
  if (!base)
    return "; ORRIN_BASE is not set: set it to the installation root (the directory above lib/libdazazi.so)";
  return std::string("; ORRIN_BASE is ") + base + ", so the dictionary script was looked for at " + base +
         kDictionaryPlace +
         ": set ORRIN_BASE to the installation root (the directory above lib/libdazazi.so)";
}
}  // namespace

CEventBase::CEventBase(ZTEventBase* proxy, Tcl_Interp* interp)
    : proxy_(proxy),
      heap_(kCachePages),
      eventData_(&heap_),
      idx_(new Indexes),
      collections_(new Collections),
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
      throw zt_error(std::string(Tcl_GetStringResult(interp)) + dictionaryAdvice(interp), 5, 0);
  }
  errorCode_ = 0;
  name_ = "<unknown>";
  numEvents_ = 0;
  verbosity_ = 0;
}

// --- contexts ---------------------------------------------------------------

// Contexts sort by (priority, sequence), and sequences are unique, so the
// order a stable sort gives is the one sorted order of those keys. A search
// tree of the keys gives a new context, or a context whose priority changed,
// its place in the list in logarithmic time; the index by position is
// rebuilt only when it is asked for after a change.
CContext* CEventBase::contextAdd(const std::string& name, unsigned taskId, int priority, int cpuId) {
  contexts_.emplace_back(cpuId, currentProcessor_, name, taskId, priority, &heap_, this);
  iterator node = std::prev(contexts_.end());
  Indexes::ById entry{node->uniqueId(), &*node};
  auto& ids = idx_->byUniqueId;
  if (ids.empty() || ids.back().uniqueId < entry.uniqueId) {
    ids.push_back(entry);
  } else {
    ids.insert(std::lower_bound(ids.begin(), ids.end(), entry), entry);
  }
  if (unsorted_) {
    contextsSort();
  } else {
    placeMoved();
    place(node);
  }
  return &*node;
}

void CEventBase::orderChanged(CContext* context, int oldPriority) {
  for (const Indexes::Moved& m : idx_->moved)
    if (m.context == context) return;  // still placed under its first key
  idx_->moved.push_back(Indexes::Moved{context, OrderKey(oldPriority, context->sequence())});
}

// Matched by address: a context of another event base is not found, and
// nothing of it is read.
void CEventBase::contextDelete(CContext* context) {
  iterator node = contexts_.begin();
  while (node != contexts_.end() && &*node != context) ++node;
  if (node == contexts_.end()) return;
  OrderKey key(context->priority(), context->sequence());
  for (auto m = idx_->moved.begin(); m != idx_->moved.end(); ++m) {
    if (m->context == context) {
      key = m->placed;
      idx_->moved.erase(m);
      break;
    }
  }
  iterator ignored;
  unplace(context, key, &ignored);
  auto& ids = idx_->byUniqueId;
  auto found = std::lower_bound(ids.begin(), ids.end(), Indexes::ById{context->uniqueId(), nullptr});
  if (found != ids.end() && found->context == context) ids.erase(found);
  contexts_.erase(node);
  idx_->positionsValid = false;
  ++changes_;
}

CContext* CEventBase::contextFromUniqueId(int uniqueId) const {
  const auto& ids = idx_->byUniqueId;
  if (ids.empty() || uniqueId < ids.front().uniqueId || uniqueId > ids.back().uniqueId) return nullptr;
  std::size_t guess = static_cast<std::size_t>(uniqueId - ids.front().uniqueId);
  if (guess < ids.size() && ids[guess].uniqueId == uniqueId) return ids[guess].context;
  auto found = std::lower_bound(ids.begin(), ids.end(), Indexes::ById{uniqueId, nullptr});
  return found != ids.end() && found->uniqueId == uniqueId ? found->context : nullptr;
}

// Sorting relinks list nodes: contexts never move in memory, so pointers to
// them stay valid.
void CEventBase::contextsSort() {
  if (unsorted_) {
    contexts_.sort();  // a stable merge sort
    rebuildOrder();
  } else {
    placeMoved();
  }
}

void CEventBase::rebuildOrder() {
  idx_->order.clear();
  for (iterator it = contexts_.begin(); it != contexts_.end(); ++it)
    idx_->order.emplace_hint(idx_->order.end(), OrderKey(it->priority(), it->sequence()), it);
  idx_->moved.clear();
  unsorted_ = false;
  idx_->positionsValid = false;
  ++changes_;
}

// Moves a node behind every context whose key does not sort after its own.
void CEventBase::place(iterator node) {
  const OrderKey key(node->priority(), node->sequence());
  auto next = idx_->order.upper_bound(key);
  contexts_.splice(next == idx_->order.end() ? contexts_.end() : next->second, contexts_, node);
  idx_->order.emplace_hint(next, key, node);
  idx_->positionsValid = false;
  ++changes_;
}

// Takes a context's entry out of the tree; false when it has none.
bool CEventBase::unplace(const CContext* context, OrderKey key, iterator* node) {
  auto range = idx_->order.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    if (&*it->second == context) {
      *node = it->second;
      idx_->order.erase(it);
      return true;
    }
  }
  return false;
}

// Takes every moved context out first, so that the rest is in order, then
// places each again. An entry for a context that is not in the list (a
// copy made elsewhere) finds nothing and is dropped.
void CEventBase::placeMoved() {
  if (idx_->moved.empty()) return;
  std::vector<iterator> out;
  for (const Indexes::Moved& m : idx_->moved) {
    iterator node;
    if (unplace(m.context, m.placed, &node)) out.push_back(node);
  }
  idx_->moved.clear();
  for (iterator node : out) place(node);
}

const CContext& CEventBase::operator[](unsigned index) const {
  if (!idx_->positionsValid) {
    idx_->byPosition.clear();
    for (const CContext& c : contexts_) idx_->byPosition.push_back(&c);
    idx_->positionsValid = true;
  }
  if (index >= idx_->byPosition.size()) ztThrow(3, index, "in CEventBase operator []");
  return *idx_->byPosition[index];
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
  if (length > Pagefile::kPageSize - pos.offset) length = Pagefile::kPageSize - pos.offset;
  const DiskHeap& heap = heap_;
  std::memcpy(buf, heap[pos.page] + pos.offset, length);
  return length;
}

// --- status -------------------------------------------------------------------

const char* CEventBase::errorString(int code) {
  switch (code) {
    case kNoError:
      return "No Error";
    case kInvalidParameter:
      return "Invalid Parameter";
    case kCannotAccessFile:
      return "Cannot Access File";
    case kMemoryExhausted:
      return "Memory Exhasted";
    case kInvalidFile:
      return "Invalid File";
    case kFileNotFound:
      return "File Not Found";
    case kIncompatibleFileFormat:
      return "Incompatible File Format";
    case kCannotCreateFile:
      return "Cannot Create File";
    case kCollectionInProgress:
      return "Collection In Progress";
    case kEventbaseEmpty:
      return "Eventbase Empty";
    case kEventReadError:
      return "Event Read Error";
    case kEventStoreError:
      return "Event Store Error";
    case kInternalError:
      return "Internal Error";
    case kInvalidHandle:
      return "Invalid Handle";
    case kNoTclInterpreter:
      return "No Tcl Interpreter";
    default:
      return "Unknown Error";
  }
}
