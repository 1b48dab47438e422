// ZTAnalysisPack: the host side of one analysis pack library. It loads the
// library by path, runs it over an interval and a list of contexts, feeds it
// their events merged by timestamp, collects its results (a series of
// (time, value) pairs, or table cells in the Tcl array ztExportData) and
// exports them as a computed context or through the host's ztExportExcel.
// The pack owns nothing else: the event base must outlive it and the
// contexts of a run must outlive the run. Libraries are never unloaded.
#ifndef DAZAZI_ZT_ANALYSIS_PACK_H
#define DAZAZI_ZT_ANALYSIS_PACK_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dazazi/export.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_handles.h"

class ZTAnalysisPack;

// Marks an entry point of a pack library: C linkage, visible to the loader.
//   ZT_PACK_ENTRY const char* init(uint32_t* flags);
//   ZT_PACK_ENTRY void begin(const ZTEventBase* eventBase);
//   ZT_PACK_ENTRY int perform(ZTAnalysisPack* pack);
//   ZT_PACK_ENTRY void end(void);
#define ZT_PACK_ENTRY extern "C" __attribute__((visibility("default")))

class DAZAZI_EXPORT ZTAnalysisPack final {
 public:
  // Flag bit 0: the pack produces table cells (cellAdd) instead of values.
  static constexpr uint32_t kTableFlag = 1;

  // "init" fills in the flags and returns "<result context name>\n<nice name>".
  typedef const char* (*InitEntry)(uint32_t* flags);
  typedef void (*BeginEntry)(const ZTEventBase* eventBase);
  typedef int (*PerformEntry)(ZTAnalysisPack* pack);
  typedef void (*EndEntry)();

  explicit ZTAnalysisPack(const ZTEventBase* eventBase = nullptr);
  // Copies everything but the collected values (a copy starts without any,
  // an assigned pack keeps its own) and the cell count (0).
  ZTAnalysisPack(const ZTAnalysisPack& other);
  ZTAnalysisPack& operator=(const ZTAnalysisPack& other);
  ~ZTAnalysisPack();

  // Loads the library at path (a relative path is taken from the current
  // directory, never searched for) and finds its four entry points, then
  // calls "init". 1 when all four were found, else 0. A library that cannot
  // be loaded changes nothing.
  int analysisPackLoad(const std::string& path);

  std::string resultCtxName() const { return resultCtxName_; }
  std::string niceName() const { return niceName_; }
  unsigned flags() const { return flags_; }
  const ZTEventBase* eventBase() const { return eventBase_; }
  // The start of the run, then the timestamp of the last delivered event.
  double currentTime() const { return currentTime_; }
  // The end of the run's interval, and its contexts in the order given.
  double intervalEnd() const { return intervalEnd_; }
  const std::vector<ZTContext>& contexts() const { return contexts_; }
  // The cell count of a table pack, else the number of collected values.
  unsigned numResults() const;

  // Named settings that the pack may read while it runs (the sample pack
  // cpuload reads "windows"); copies and assignments take them along.
  void parameterSet(const std::string& name, const std::string& value) { parameters_[name] = value; }
  // The setting's text, or null when it is not set.
  const char* parameter(const std::string& name) const;

  // What the runs collected and resultsExport has not taken yet: a value
  // pack's (time, value) pairs in the order added, and a table pack's cells
  // by row and column (a cell that was not set is empty; a key that is not
  // "row,col" is left out).
  const std::vector<ZTEventBase::event_value>& values() const { return values_; }
  std::vector<std::vector<std::string>> cells() const;

  // Runs the library over [start, end] and the contexts: "begin", "perform",
  // "end"; the result of "perform", or 0 when the pack is not loaded.
  // Results of earlier runs that were not exported stay.
  int perform(double start, double end, const std::vector<ZTContext>& contexts);
  // The next event of the run's contexts in time order (at equal times the
  // context earlier in the list first): 1 with the event in *event (and its
  // context in *context when given), or 0 when none is left in the interval.
  int nextEvent(ZTEvent* event);
  int nextEvent(ZTEvent* event, ZTContext* context);

  // Value packs only (0 and nothing stored for a table pack).
  int eventValueAdd(double time, int value);
  int resultScaleSet(int first, int second);
  // Table packs only: ztExportData(key) := text in the event base's
  // interpreter; 0 for a value pack or when Tcl refuses the variable.
  int cellAdd(const char* key, const char* text);
  // Table packs only, for hosts that show the table with its types rather
  // than as text: the context that a row is about, and the kind of value a
  // column holds (kText, kInteger, kReal). 0 for a value pack or a negative
  // row or column. They go with the cells: resultsExport and resultsClear
  // drop the rows' contexts; copies start without them.
  enum CellKind { kText = 0, kInteger = 1, kReal = 2 };
  int rowContextSet(int row, const ZTContext& context);
  int columnKindSet(int column, CellKind kind);
  // The context set for the row, or a null handle.
  ZTContext rowContext(int row) const;
  // The kind set for the column, or kText.
  CellKind columnKind(int column) const;
  // A table: "ztExportExcel 0", then unsets ztExportData. Values: a computed
  // context named resultCtxName(). 1 on success; 0 keeps the results.
  int resultsExport();
  // Drops the results not exported: the values, or a table's cells (the
  // Tcl array ztExportData goes).
  void resultsClear();

 private:
  // The next event of each context of the run, in a heap by (time, place
  // in the list): one timestamp read and O(log k) per delivered event.
  struct Head {
    double time;
    uint32_t slot;
  };
  DAZAZI_LOCAL void copyFrom(const ZTAnalysisPack& other);
  DAZAZI_LOCAL void offer(uint32_t slot);

  InitEntry init_;
  BeginEntry begin_;
  PerformEntry perform_;
  EndEntry end_;
  std::string resultCtxName_;
  std::string niceName_;
  const ZTEventBase* eventBase_;
  std::vector<ZTEventBase::event_value> values_;
  std::vector<ZTContext> contexts_;
  std::vector<ZTCtxIter> positions_;
  std::vector<Head> heads_;
  std::vector<uint32_t> dry_;  // contexts with no next event (yet) or one past the end time
  int eventsSeen_ = 0;         // the event base's event count when dry_ was last looked at
  double currentTime_;
  double intervalEnd_;
  uint32_t flags_;
  int cellCount_;
  int resultScale_[2];
  std::map<std::string, std::string> parameters_;
  std::map<int, ZTContext> rowContexts_;
  std::map<int, CellKind> columnKinds_;
};

#endif
