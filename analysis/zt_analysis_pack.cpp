// The runner of analysis pack libraries.
//
// A run over [start, end] and contexts c0 .. ck-1 keeps one position per
// context: the event last delivered from it. A run begins with position i
// just before the first event of ci at or after start (index -1, that is
// 4294967295, when that is ci's first event), so that an event exactly at
// the start is delivered. nextEvent is a k-way merge over "the event after
// position i":
//   1. the earliest candidate not before the current time wins; at equal
//      timestamps the context earlier in the list wins;
//   2. candidates after the event base's end time are never taken, but one
//      exactly at the end time is (the last event of a log lies there);
//   3. the winner's position advances even when the winner lies past the
//      interval end, which then ends the run for good.
// The candidates sit in a heap ordered by (timestamp, place in the list), so
// a delivered event costs one timestamp read and O(log k). A candidate that
// can never win leaves the heap: one before the current time (the current
// time only grows), or one without a timestamp. A context that has run out
// of events, or whose candidate lies past the end time, waits aside and is
// looked at again when the event base has gained events since.
#include "dazazi/zt_analysis_pack.h"

#include <tcl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dazazi/context.h"
#include "platform/dynload.h"

namespace {

const char kExportArray[] = "ztExportData";
const char kUnknownName[] = "unknown";

}  // namespace

ZTAnalysisPack::ZTAnalysisPack(const ZTEventBase* eventBase)
    : init_(nullptr),
      begin_(nullptr),
      perform_(nullptr),
      end_(nullptr),
      eventBase_(eventBase),
      currentTime_(0.0),
      intervalEnd_(0.0),
      flags_(0),
      cellCount_(0),
      resultScale_{0, 0} {}

ZTAnalysisPack::ZTAnalysisPack(const ZTAnalysisPack& other) : ZTAnalysisPack(other.eventBase_) {
  copyFrom(other);
}

ZTAnalysisPack& ZTAnalysisPack::operator=(const ZTAnalysisPack& other) {
  if (this != &other) copyFrom(other);
  cellCount_ = 0;
  return *this;
}

ZTAnalysisPack::~ZTAnalysisPack() = default;

void ZTAnalysisPack::copyFrom(const ZTAnalysisPack& other) {
  init_ = other.init_;
  begin_ = other.begin_;
  perform_ = other.perform_;
  end_ = other.end_;
  eventBase_ = other.eventBase_;
  resultCtxName_ = other.resultCtxName_;
  niceName_ = other.niceName_;
  contexts_ = other.contexts_;
  positions_ = other.positions_;
  heads_ = other.heads_;
  dry_ = other.dry_;
  eventsSeen_ = other.eventsSeen_;
  flags_ = other.flags_;
  currentTime_ = other.currentTime_;
  intervalEnd_ = other.intervalEnd_;
  resultScale_[0] = other.resultScale_[0];
  resultScale_[1] = other.resultScale_[1];
  parameters_ = other.parameters_;
  columnKinds_ = other.columnKinds_;
  rowContexts_.clear();
  cellCount_ = 0;
}

int ZTAnalysisPack::analysisPackLoad(const std::string& path) {
  std::string fullPath = platform::absoluteLibraryPath(path);
  void* library = fullPath.empty() ? nullptr : platform::loadLibrary(fullPath);
  if (!library) return 0;

  // Only the library's own functions count: a dependency that happens to
  // define "init" or "end" must not stand in for a missing entry point, and
  // a data symbol of that name is no entry point at all.
  init_ = reinterpret_cast<InitEntry>(platform::findOwnFunction(library, "init"));
  begin_ = reinterpret_cast<BeginEntry>(platform::findOwnFunction(library, "begin"));
  perform_ = reinterpret_cast<PerformEntry>(platform::findOwnFunction(library, "perform"));
  end_ = reinterpret_cast<EndEntry>(platform::findOwnFunction(library, "end"));
  if (!init_) return 0;

  flags_ = 0;  // the flags are the new library's alone
  const char* description = init_(&flags_);
  const char* newline = description ? std::strchr(description, '\n') : nullptr;
  if (newline) {
    resultCtxName_.assign(description, static_cast<std::size_t>(newline - description));
    niceName_.assign(newline + 1);
  } else {
    resultCtxName_ = kUnknownName;
    niceName_ = kUnknownName;
  }
  return begin_ && perform_ && end_ ? 1 : 0;
}

unsigned ZTAnalysisPack::numResults() const {
  if (flags_ & kTableFlag) return static_cast<unsigned>(cellCount_);
  return static_cast<unsigned>(values_.size());
}

const char* ZTAnalysisPack::parameter(const std::string& name) const {
  auto it = parameters_.find(name);
  return it == parameters_.end() ? nullptr : it->second.c_str();
}

std::vector<std::vector<std::string>> ZTAnalysisPack::cells() const {
  std::vector<std::vector<std::string>> table;
  Tcl_Interp* interp = eventBase_ && (flags_ & kTableFlag) ? eventBase_->tclInterp() : nullptr;
  if (!interp) return table;
  Tcl_Obj* names = nullptr;
  Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
  if (Tcl_EvalEx(interp, "array names ::ztExportData", -1, TCL_EVAL_GLOBAL) == TCL_OK) {
    names = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(names);
  }
  Tcl_RestoreInterpState(interp, saved);
  if (!names) return table;
  int count = 0;
  Tcl_Obj** keys = nullptr;
  if (Tcl_ListObjGetElements(nullptr, names, &count, &keys) == TCL_OK) {
    for (int i = 0; i < count; ++i) {
      const char* key = Tcl_GetString(keys[i]);
      unsigned long row = 0, column = 0;
      // Rows and columns are plain decimal numbers (written back the same);
      // the bounds keep a stray key from asking for a huge table.
      if (std::sscanf(key, "%lu,%lu", &row, &column) != 2 || row > 1048576 || column > 16384) continue;
      char canonical[48];
      std::snprintf(canonical, sizeof canonical, "%lu,%lu", row, column);
      if (std::strcmp(canonical, key) != 0) continue;
      const char* text = Tcl_GetVar2(interp, kExportArray, key, TCL_GLOBAL_ONLY);
      if (!text) continue;
      if (table.size() <= row) table.resize(row + 1);
      if (table[row].size() <= column) table[row].resize(column + 1);
      table[row][column] = text;
    }
  }
  Tcl_DecrRefCount(names);
  size_t width = 0;
  for (const auto& r : table) width = std::max(width, r.size());
  for (auto& r : table) r.resize(width);
  return table;
}

int ZTAnalysisPack::perform(double start, double end, const std::vector<ZTContext>& contexts) {
  currentTime_ = start;
  intervalEnd_ = end;
  contexts_ = contexts;
  positions_.clear();
  positions_.reserve(contexts_.size());
  // findEventByTime gives the first event later than its argument; just
  // below start that is the first event at or after start.
  const double justBefore = std::nextafter(start, -HUGE_VAL);
  for (const ZTContext& context : contexts_) {
    ZTCtxIter first = !context ? ZTCtxIter(context, 0) : context.findEventByTime(justBefore);
    positions_.push_back(first - 1);
  }
  heads_.clear();
  dry_.clear();
  eventsSeen_ = eventBase_ ? eventBase_->numEvents() : 0;
  for (uint32_t slot = 0; slot < positions_.size(); ++slot) offer(slot);

  if (!init_ || !begin_ || !perform_ || !end_) return 0;
  // Traces on the export array run while the pack adds cells.
  ZTEventBase::Hold hold(const_cast<ZTEventBase*>(eventBase_));
  begin_(eventBase_);
  int result;
  try {
    result = perform_(this);
  } catch (...) {
    end_();  // the library hears the end of every run it began
    throw;
  }
  end_();
  return result;
}

int ZTAnalysisPack::nextEvent(ZTEvent* event) { return nextEvent(event, nullptr); }

namespace {

// The heap's order: std::push_heap keeps the greatest on top, so "greater"
// puts the earliest (time, slot) there.
bool later(double timeA, uint32_t slotA, double timeB, uint32_t slotB) {
  return timeA > timeB || (timeA == timeB && slotA > slotB);
}

}  // namespace

void ZTAnalysisPack::offer(uint32_t slot) {
  const CContext* core = contexts_[slot].core();
  if (!core) return;
  unsigned candidate = positions_[slot].index() + 1;
  if (candidate >= core->size()) {
    dry_.push_back(slot);
    return;
  }
  double t = core->timeStampAt(candidate);
  if (std::isnan(t)) return;  // never at or after any time: the context is done
  heads_.push_back(Head{t, slot});
  std::push_heap(heads_.begin(), heads_.end(),
                 [](const Head& a, const Head& b) { return later(a.time, a.slot, b.time, b.slot); });
}

int ZTAnalysisPack::nextEvent(ZTEvent* event, ZTContext* context) {
  if (!event) return 0;
  auto order = [](const Head& a, const Head& b) { return later(a.time, a.slot, b.time, b.slot); };
  if (eventBase_ && eventBase_->numEvents() != eventsSeen_ && !dry_.empty()) {
    eventsSeen_ = eventBase_->numEvents();
    std::vector<uint32_t> waiting;
    waiting.swap(dry_);
    for (uint32_t slot : waiting) offer(slot);
  }
  const double last = eventBase_ ? eventBase_->endTime() : HUGE_VAL;
  while (!heads_.empty()) {
    const Head top = heads_.front();
    if (top.time >= currentTime_ && top.time <= last) break;
    std::pop_heap(heads_.begin(), heads_.end(), order);
    heads_.pop_back();
    if (top.time > last) dry_.push_back(top.slot);  // the end time may still grow
  }
  if (heads_.empty()) return 0;

  const uint32_t best = heads_.front().slot;
  std::pop_heap(heads_.begin(), heads_.end(), order);
  heads_.pop_back();
  ++positions_[best];
  *event = *positions_[best];
  offer(best);
  if (!(event->timeStamp() <= intervalEnd_)) return 0;
  currentTime_ = event->timeStamp();
  if (context) *context = contexts_[best];
  return 1;
}

int ZTAnalysisPack::eventValueAdd(double time, int value) {
  if (flags_ & kTableFlag) return 0;
  values_.push_back(ZTEventBase::event_value{time, value});
  return 1;
}

int ZTAnalysisPack::resultScaleSet(int first, int second) {
  if (flags_ & kTableFlag) return 0;
  resultScale_[0] = first;
  resultScale_[1] = second;
  return 1;
}

int ZTAnalysisPack::cellAdd(const char* key, const char* text) {
  if (!(flags_ & kTableFlag) || !key || !text || !eventBase_) return 0;
  ZTEventBase::Hold hold(const_cast<ZTEventBase*>(eventBase_));
  Tcl_Interp* interp = eventBase_->tclInterp();
  if (!interp) return 0;
  if (!Tcl_SetVar2(interp, kExportArray, key, text, TCL_GLOBAL_ONLY)) return 0;
  ++cellCount_;
  return 1;
}

int ZTAnalysisPack::rowContextSet(int row, const ZTContext& context) {
  if (!(flags_ & kTableFlag) || row < 0) return 0;
  rowContexts_[row] = context;
  return 1;
}

int ZTAnalysisPack::columnKindSet(int column, CellKind kind) {
  if (!(flags_ & kTableFlag) || column < 0) return 0;
  columnKinds_[column] = kind;
  return 1;
}

ZTContext ZTAnalysisPack::rowContext(int row) const {
  auto found = rowContexts_.find(row);
  return found == rowContexts_.end() ? ZTContext() : found->second;
}

ZTAnalysisPack::CellKind ZTAnalysisPack::columnKind(int column) const {
  auto found = columnKinds_.find(column);
  return found == columnKinds_.end() ? kText : found->second;
}

int ZTAnalysisPack::resultsExport() {
  if (!eventBase_) return 0;
  // The host's ztExportExcel (or a trace) cannot destroy the event base
  // under the pack.
  ZTEventBase::Hold hold(const_cast<ZTEventBase*>(eventBase_));
  if (flags_ & kTableFlag) {
    Tcl_Interp* interp = eventBase_->tclInterp();
    if (!interp) return 0;
    char script[64];
    std::snprintf(script, sizeof script, "ztExportExcel %d", 0);
    if (Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL) != TCL_OK) return 0;
    Tcl_UnsetVar(interp, kExportArray, TCL_GLOBAL_ONLY);
    cellCount_ = 0;
    rowContexts_.clear();
    return 1;
  }

  if (values_.empty()) return 1;
  // The pack reads the event base through a const pointer; its results are
  // the one thing it adds to it.
  ZTEventBase* target = const_cast<ZTEventBase*>(eventBase_);
  ZTContext made =
      target->computedContextAdd(resultCtxName_, values_.data(), static_cast<unsigned>(values_.size()),
                                 resultScale_[0], resultScale_[1]);
  if (!made) return 0;
  values_.clear();
  return 1;
}

void ZTAnalysisPack::resultsClear() {
  values_.clear();
  if ((flags_ & kTableFlag) && eventBase_) {
    if (Tcl_Interp* interp = eventBase_->tclInterp()) Tcl_UnsetVar(interp, kExportArray, TCL_GLOBAL_ONLY);
  }
  rowContexts_.clear();
  cellCount_ = 0;
}
