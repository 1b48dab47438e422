// CEventBase: the event database of one log. It owns its contexts (kept
// sorted by priority, then creation order; a context never moves in memory
// while it is in the event base), the disk heap holding their events, the store
// of event data, the cache of event formats read from the dictionary, and
// the collectors of collections in progress. It is bound to a Tcl
// interpreter, in which it sources the dictionary script when it is made.
// Pointers to contexts stay valid until the context is deleted or the
// event base destroyed.
// Defined by layer: eventdb/event_base.cpp (contexts, events, event data,
// status), eventdb/dictionary.cpp (event dictionary and event text),
// collect/collection.cpp (collections).
#ifndef DAZAZI_EVENT_BASE_H
#define DAZAZI_EVENT_BASE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dazazi/context.h"
#include "dazazi/disk_heap.h"
#include "dazazi/event.h"
#include "dazazi/event_format.h"
#include "dazazi/export.h"
#include "dazazi/load_report.h"
#include "dazazi/parser.h"
#include "dazazi/record_list.h"
#include "dazazi/smart_ptr.h"
#include "dazazi/type_table.h"

struct Tcl_Interp;
class CKernelInfo;
class EventStream;
class ZTEventBase;

class DAZAZI_EXPORT CEventBase final {
 public:
  // A string of event data is stored cut to this (it is one record of a page).
  static constexpr unsigned kMaxEventData = Pagefile::kPageSize;
  // The event text is cut to this many characters.
  static constexpr unsigned kMaxEventText = 1538;

  // Walks the contexts in order, by position: a context added or deleted
  // during the walk shifts the positions behind it (as in a vector), and a
  // position past the end throws as operator[] does, so the walk never
  // stands on a destroyed context.
  template <class Value>
  class Iterator {
   public:
    typedef std::forward_iterator_tag iterator_category;
    typedef CContext value_type;
    typedef std::ptrdiff_t difference_type;
    typedef Value* pointer;
    typedef Value& reference;

    Iterator(const CEventBase* base, unsigned index) : base_(base), index_(index) {}
    operator Iterator<const CContext>() const { return Iterator<const CContext>(base_, index_); }
    Value& operator*() const { return *base_->contextAt(index_); }
    Value* operator->() const { return base_->contextAt(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++index_;
      return was;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_ && base_ == other.base_; }
    bool operator!=(const Iterator& other) const { return !(*this == other); }

   private:
    const CEventBase* base_;
    unsigned index_;
  };
  typedef Iterator<CContext> iterator;
  typedef Iterator<const CContext> const_iterator;

  // Status codes kept with error() and read back with errorString().
  enum Status {
    kNoError = 0,
    kInvalidParameter = 0x20001,
    kCannotAccessFile = 0x20002,
    kMemoryExhausted = 0x20003,
    kInvalidFile = 0x20004,
    kFileNotFound = 0x20005,
    kIncompatibleFileFormat = 0x20006,
    kCannotCreateFile = 0x20007,
    kCollectionInProgress = 0x20008,
    kEventbaseEmpty = 0x20009,
    kEventReadError = 0x2000A,
    kEventStoreError = 0x2000B,
    kInternalError = 0x2000C,
    kInvalidHandle = 0x20064,
    kNoTclInterpreter = 0x20065,
  };

  // With an interpreter: registers the top-level Tcl commands in it and
  // sources $env(ORRIN_BASE)/host/resource/tcl/app-config/Zentrace/database.tcl.
  // Throws zt_error code 5 when either fails. Without one, dictionary
  // lookups find nothing.
  CEventBase(ZTEventBase* proxy, Tcl_Interp* interp);
  ~CEventBase();
  CEventBase(const CEventBase&) = delete;  // two owners of one page file
  CEventBase& operator=(const CEventBase&) = delete;

  ZTEventBase* proxy() const { return proxy_; }
  Tcl_Interp* tclInterp() const { return interp_; }
  // The interpreter is being deleted: from now on the dictionary is read
  // from the cache only (types not looked up before are not found).
  void interpDetach() { interp_ = nullptr; }
  const std::string& name() const { return name_; }
  void setVerbosity(int verbosity) { verbosity_ = verbosity; }
  int getVerbosity() const { return verbosity_; }
  int thinMode() const { return thinMode_; }
  double secsPerTick() const { return secsPerTick_; }
  int currentProcessor() const { return currentProcessor_; }

  // --- contexts ---
  // The new context takes the current processor number; the list is sorted
  // again afterwards.
  CContext* contextAdd(const std::string& name, unsigned taskId, int priority, int cpuId);
  // Removes the context at that address; any other pointer is ignored.
  void contextDelete(CContext* context);
  CContext* contextFromUniqueId(int uniqueId) const;
  void contextsSort();
  unsigned size() const;
  // Throws "in CEventBase operator []" (3, index) past the end.
  const CContext& operator[](unsigned index) const;
  // Writable access may reorder: the next add sorts the whole list again.
  iterator begin() {
    unsorted_ = true;
    return iterator(this, 0);
  }
  iterator end() { return iterator(this, size()); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  // Called when a context's priority changes: its place is taken anew at
  // the next sort.
  void orderChanged(CContext* context, int oldPriority);

  // Counts the changes of the context list and of the contexts' events: an
  // index built over the contexts is valid while the count stays the same.
  uint64_t changeCount() const { return changes_; }
  void noteChange() { ++changes_; }
  // Called for every event added to one of its contexts (through eventAdd
  // or by a computed context itself): a change, one more event, and the
  // earliest and latest time of the event's type.
  void noteEvent(uint16_t type, double time) {
    ++changes_;
    ++numEvents_;
    TypeTimes& span = typeTimes_.at(type);
    if (time < span.first) span.first = time;
    if (time > span.last) span.last = time;
  }
  // False when no event of the type was ever added; else the earliest and
  // latest time of one (events of deleted contexts included: no event of the
  // type lies outside them).
  // Called for an event that a context took although it was earlier than
  // the context's last: counted for the load report.
  void noteOutOfOrder() { ++outOfOrder_; }
  int64_t outOfOrderEvents() const { return outOfOrder_; }
  bool typeTimes(uint16_t type, double* first, double* last) const {
    const TypeTimes& span = typeTimes_[type];
    if (span.first > span.last) return false;
    *first = span.first;
    *last = span.last;
    return true;
  }
  // Called when a context gets an event earlier than its last one: the
  // binary searches by time no longer hold for it.
  void noteDisorder() { disordered_ = true; }
  bool timeDisordered() const { return disordered_; }
  // An index kept for the cursors (built and read by them), dropped with
  // the event base.
  struct DerivedIndex {
    virtual ~DerivedIndex() = default;
  };
  DerivedIndex* cursorIndex() const { return cursorIndex_.get(); }
  void setCursorIndex(std::unique_ptr<DerivedIndex> index) const { cursorIndex_ = std::move(index); }

  // What follows the contexts and events of the collections as they are
  // stored: a state index built in the load's own pass (the timeline of
  // analysis/, which installs it). It is told of every context made, every
  // event added through eventAdd (as the parser adds them, after the
  // store), and the end of every collectEvents call. The event base holds
  // it and tells it nothing once it is being destroyed.
  class EventFeed {
   public:
    virtual ~EventFeed() = default;
    virtual void contextAdded(const CContext& context) = 0;
    virtual void eventStored(const CContext& context, const CEvent& event) = 0;
    virtual void batchStored() = 0;
  };
  void eventFeedSet(std::shared_ptr<EventFeed> feed) { feed_ = std::move(feed); }
  const std::shared_ptr<EventFeed>& eventFeed() const { return feed_; }

  // The page store of the events, which other stores of the event base
  // (the timeline's state changes) share.
  DiskHeap& heap() { return heap_; }

  // --- events and event data ---
  void eventAdd(CContext* context, const CEvent& event);
  // The events of its contexts, computed ones included (a deleted context's
  // go with it).
  int numEvents() const { return numEvents_; }
  // Sets the interval while there are no events, widens it afterwards.
  void intervalSet(double start, double end);
  double startTime() const { return startTime_; }
  double endTime() const { return endTime_; }
  // Stores at most kMaxEventData bytes; returns the string's index.
  unsigned eventDataStore(const void* data, unsigned length);
  // Copies length bytes (no more than were stored) of string index.
  unsigned eventDataGet(unsigned index, void* buf, unsigned length) const;
  unsigned eventDataCount() const { return eventData_.count(); }

  // --- status ---
  void error(int code) { errorCode_ = code; }
  int errorCode() const { return errorCode_; }
  std::string errorString() const { return errorString(errorCode_); }
  static const char* errorString(int code);

  // --- collections (one per key) ---
  // 0, or kCollectionInProgress when the key already has a collection
  // (which is left alone).
  int beginCollection(int key, const smart_ptr<EventStream>& stream, int processor, FILE* dump);
  // The collector's result, or -1 when no collection has that key.
  int collectEvents(int key, unsigned n);
  void endCollection(int key);
  // The report of the collection that ended last (an empty report before
  // any ended).
  const ZTLoadReport& collectionReport() const { return lastReport_; }
  // Marks that report: the collection's capture file lost a write.
  void collectionReportCaptureFailed() { lastReport_.captureFailed = 1; }
  bool hasCollection(int key) const;
  void kernelInfoSet(const smart_ptr<CKernelInfo>& info);
  const smart_ptr<CKernelInfo>& kernelInfo() const { return kernelInfo_; }
  // The kernel's numbers of the types treated specially (dazazi/parser.h):
  // set by the collector from the plug-in, the defaults before.
  void kernelNumbersSet(const ZTKernelNumbers& numbers) { kernelNumbers_ = numbers; }
  const ZTKernelNumbers& kernelNumbers() const { return kernelNumbers_; }
  void logAttrsSet(int thinMode, double secsPerTick);
  void setCurrentProcessor(int processor) { currentProcessor_ = processor; }
  // The page file's writes on a writer thread of their own, for a load
  // (DiskHeap::setBackgroundWrites); off throws the error of a write that
  // failed there.
  void backgroundWritesSet(bool on) { heap_.setBackgroundWrites(on); }

  // --- event dictionary and event text ---
  // 1 and a copy of the type's description in *format (if given), or 0.
  int eventDictLookup(uint16_t type, EventFormat* format) const;
  // The cached description of a type (looked up on first use), or null. The
  // pointer stays valid for the life of the event base.
  const EventFormat* eventFormat(uint16_t type) const;
  // The type's object argument from the cache; -1 when not cached.
  int objectIdParamNum(uint16_t type) const;
  // Asks the kernel information of the parser; 0 before there is any.
  int isCtxSwitchEvent(uint16_t type) const;
  // The types whose name as event text shows it ("%n": "intEnter5",
  // "user3") is name: types of the dictionary, and user events. In
  // ascending order; empty when there is none.
  std::vector<uint16_t> eventTypesNamed(const std::string& name) const;
  // The event as text (at most kMaxEventText characters) by the %-directive format;
  // null selects "%n %t { %1 %2 %3 %4 %5 %6 %7 } %s".
  std::string eventAsString(uint16_t type, double time, unsigned state, const uint32_t* params,
                            const char* format, int withNames) const;

 private:
  typedef std::pair<int, int> OrderKey;  // (priority when placed, sequence)
  // The private indexes (eventdb/event_base_indexes.h).
  struct Indexes;

  DAZAZI_LOCAL void init(Tcl_Interp* interp);
  // The context at a position, which throws as operator[] does.
  CContext* contextAt(unsigned index) const;
  DAZAZI_LOCAL void place(CContext* context);
  DAZAZI_LOCAL void placeMoved();
  DAZAZI_LOCAL void sortAll(CContext* added);

  ZTEventBase* proxy_;
  DiskHeap heap_;
  RecordList eventData_;
  // Dropped first when the event base goes (before the contexts and the
  // collectors), and null from then on.
  std::shared_ptr<EventFeed> feed_;
  // The contexts and their indexes. Made before and destroyed after the
  // collectors, whose parsers may still look up contexts and formats as
  // they go.
  std::unique_ptr<Indexes> idx_;
  // The collectors of the running collections (collect/collections.h),
  // made with the first one and deleted by the collection layer's deleter,
  // so that the core needs no collector's code.
  struct Collections;
  std::unique_ptr<Collections, void (*)(Collections*)> collections_;
  ZTLoadReport lastReport_;
  smart_ptr<CKernelInfo> kernelInfo_;
  ZTKernelNumbers kernelNumbers_;
  int currentProcessor_;
  double startTime_;
  double endTime_;
  int numEvents_;
  int errorCode_;
  std::string name_;
  Tcl_Interp* interp_;
  int verbosity_;
  int thinMode_;
  double secsPerTick_;
  bool unsorted_ = false;  // changed through writable iterators
  uint64_t changes_ = 0;
  int64_t outOfOrder_ = 0;
  bool disordered_ = false;
  mutable std::unique_ptr<DerivedIndex> cursorIndex_;
  struct TypeTimes {
    double first, last;
  };
  static constexpr double kNoTime = 1e308;
  TypeTable<TypeTimes> typeTimes_{TypeTimes{kNoTime, -kNoTime}};
};

#endif
