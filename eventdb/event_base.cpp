#include "dazazi/event_base.h"

#include <tcl.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/zt_throw.h"
#include "dazazi/parser.h"
#include "eventdb/commands_hook.h"
#include "eventdb/event_base_indexes.h"

namespace {
constexpr uint32_t kCachePages = 128;
CommandsAddHook* commandsAdd = nullptr;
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

void commandsAddHookSet(CommandsAddHook* hook) { commandsAdd = hook; }

CEventBase::CEventBase(ZTEventBase* proxy, Tcl_Interp* interp)
    : proxy_(proxy),
      heap_(kCachePages),
      eventData_(&heap_),
      idx_(new Indexes),
      collections_(nullptr, nullptr),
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

CEventBase::~CEventBase() { feed_.reset(); }

void CEventBase::init(Tcl_Interp* interp) {
  if (interp) {
    interp_ = interp;
    if (commandsAdd && commandsAdd(interp) != 0) ztThrow(5, 0, "Could not add ZT commands");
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
// order a stable sort gives is the one sorted order of those keys. The order
// keeps each context under the key it was placed with, which gives a new
// context, or a context whose priority changed, its place in logarithmic
// time; the index by position is rebuilt only when it is asked for after a
// change.
CContext* CEventBase::contextAdd(const std::string& name, unsigned taskId, int priority, int cpuId) {
  CContext* context = idx_->contexts.make(cpuId, currentProcessor_, name, taskId, priority, &heap_, this);
  try {
    Indexes::ById entry{context->uniqueId(), context};
    auto& ids = idx_->byUniqueId;
    // Grown by an eighth, not doubled: its spare room stays small whatever
    // the number of contexts.
    if (ids.size() == ids.capacity()) ids.reserve(ids.size() + ids.size() / 8 + 16);
    if (ids.empty() || ids.back().uniqueId < entry.uniqueId) {
      ids.push_back(entry);
    } else {
      ids.insert(std::lower_bound(ids.begin(), ids.end(), entry), entry);
    }
    if (unsorted_) {
      sortAll(context);
    } else {
      placeMoved();
      place(context);
    }
  } catch (...) {
    contextDelete(context);
    throw;
  }
  if (feed_) feed_->contextAdded(*context);
  return context;
}

void CEventBase::orderChanged(CContext* context, int oldPriority) {
  for (const Indexes::Moved& m : idx_->moved)
    if (m.context == context) return;  // still placed under its first key
  idx_->moved.push_back(Indexes::Moved{context, OrderKey(oldPriority, context->sequence())});
}

// Matched by address: a context of another event base is not found, and
// nothing of it is read. A context changed by assignment may stand in the
// order under a key it no longer has: then the whole order is searched.
void CEventBase::contextDelete(CContext* context) {
  if (!idx_->contexts.holds(context)) return;
  OrderKey key(context->priority(), context->sequence());
  for (auto m = idx_->moved.begin(); m != idx_->moved.end(); ++m) {
    if (m->context == context) {
      key = m->placed;
      idx_->moved.erase(m);
      break;
    }
  }
  if (!idx_->order.erase(key, context)) idx_->order.eraseAnywhere(context);
  auto& ids = idx_->byUniqueId;
  auto found = std::lower_bound(ids.begin(), ids.end(), Indexes::ById{context->uniqueId(), nullptr});
  if (found != ids.end() && found->context == context) {
    found->context = nullptr;
    if (++idx_->deletedIds * 2 > ids.size()) {
      ids.erase(std::remove_if(ids.begin(), ids.end(), [](const Indexes::ById& id) { return !id.context; }),
                ids.end());
      idx_->deletedIds = 0;
    }
  }
  numEvents_ -= static_cast<int>(context->size());
  idx_->contexts.destroy(context);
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

unsigned CEventBase::size() const { return static_cast<unsigned>(idx_->contexts.size()); }

// Sorting reorders the entries of the order: contexts never move in
// memory, so pointers to them stay valid.
void CEventBase::contextsSort() {
  if (unsorted_) {
    sortAll(nullptr);
  } else {
    placeMoved();
  }
}

// Writable access may have changed any context: a stable sort of the
// order as it stands (and a context just added, at its end), by the keys
// the contexts have now.
void CEventBase::sortAll(CContext* added) {
  std::vector<CContext*> all;
  all.reserve(idx_->order.size() + 1);
  idx_->order.forEach([&all](CContext* c) { all.push_back(c); });
  if (added) all.push_back(added);
  std::stable_sort(all.begin(), all.end(), [](const CContext* a, const CContext* b) { return *a < *b; });
  idx_->order.assign(all);
  idx_->moved.clear();
  unsorted_ = false;
  idx_->positionsValid = false;
  ++changes_;
}

// Behind every context whose key does not sort after its own.
void CEventBase::place(CContext* context) {
  idx_->order.insert(OrderKey(context->priority(), context->sequence()), context);
  idx_->positionsValid = false;
  ++changes_;
}

// Takes every moved context out first, so that the rest is in order, then
// places each again. An entry for a context that is not in the order (a
// copy made elsewhere) finds nothing and is dropped.
void CEventBase::placeMoved() {
  if (idx_->moved.empty()) return;
  std::vector<CContext*> out;
  for (const Indexes::Moved& m : idx_->moved) {
    if (CContext* context = idx_->order.erase(m.placed, m.context)) out.push_back(context);
  }
  idx_->moved.clear();
  for (CContext* context : out) place(context);
}

CContext* CEventBase::contextAt(unsigned index) const {
  if (!idx_->positionsValid) {  // built to its size, without spare room
    std::vector<CContext*> positions;
    positions.reserve(idx_->order.size());
    idx_->order.forEach([&positions](CContext* c) { positions.push_back(c); });
    idx_->byPosition.swap(positions);
    idx_->positionsValid = true;
  }
  if (index >= idx_->byPosition.size()) ztThrow(3, index, "in CEventBase operator []");
  return idx_->byPosition[index];
}

const CContext& CEventBase::operator[](unsigned index) const { return *contextAt(index); }

// --- events and event data ----------------------------------------------------

// The context counts the event (noteEvent) when it takes it.
void CEventBase::eventAdd(CContext* context, const CEvent& event) {
  context->eventAdd(event);
  if (feed_) feed_->eventStored(*context, event);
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

void CEventBase::kernelInfoSet(const smart_ptr<CKernelInfo>& info) { kernelInfo_ = info; }

void CEventBase::logAttrsSet(int thinMode, double secsPerTick) {
  thinMode_ = thinMode;
  secsPerTick_ = secsPerTick;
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
