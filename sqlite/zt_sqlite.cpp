// The SQLite module over event bases. Every table is an eponymous virtual
// table (its name is the module's, no CREATE VIRTUAL TABLE needed) with one
// hidden argument column, so `SELECT ... FROM events('a.log')` opens a log
// by its file, and the plain `events` reads every log the connection has.
//
// What the store answers itself (xBestIndex), and what is left to SQLite:
//   1. log = and the argument pick the logs; context = / IN the contexts by
//      unique id; a walk merges only those contexts.
//   2. time >, >=, =, <=, < bound the walk: one binary search in each
//      context that the range meets, found in an array of the contexts'
//      first and last times. Strict bounds are checked again per row.
//   3. type = / IN are checked per event before a row is made.
//   4. The walk is in the merged every-event order (by time, then the event
//      base's context order, then position; logs in the order opened at
//      equal times), so ORDER BY time costs SQLite nothing.
//   5. rowid is the event's position in its log's merged order: counted
//      while a walk covers the whole log from its start, else computed when
//      asked (one binary search per context).
// Logs are kept in a per-connection registry. A cursor holds what it reads
// (a shared reference to the log, a Hold on the host's event base) so that
// zt_close or a destroyed host object never pull the data from under it.
#include "dazazi/zt_sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dazazi/context.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_handles.h"
#include "dazazi/zt_timeline.h"
#include "platform/dynload.h"
#include "sqlite/sql_analyses.h"

namespace {

namespace fs = std::filesystem;

// One log the connection can read.
struct Log {
  int id = 0;
  std::string name;  // zt_open's second argument, else empty
  std::string file;  // as given
  std::string key;   // the canonical path, to find a file opened before
  int64_t bytes = 0;
  std::unique_ptr<ZTEventBase> owned;  // opened by zt_open
  std::string handle;                  // else: the host's event base
  std::unique_ptr<ZTTimeline> timeline;

  // Each context's unique id, place in the event base and first and last
  // times, in one array: a time range finds the contexts it meets without
  // touching the 10^4 context objects of a large log. Remade when the event
  // base has more contexts or events than when it was made; a context
  // deleted since is found missing by its id (ids are never reused) and
  // left out.
  struct Extent {
    double first, last;
    int uniqueId;
    uint32_t order;
  };
  std::vector<Extent> extents;
  unsigned extentContexts = 0;
  int extentEvents = -1;
  const std::vector<Extent>& extentsOf(const ZTEventBase& eb) {
    if (extentContexts == eb.size() && extentEvents == eb.numEvents()) return extents;
    extents.clear();
    uint32_t order = 0;
    for (ZTEBIter it = eb.begin(); it != eb.end(); ++it, ++order) {
      const ZTContext c = *it;
      if (c.size() == 0) continue;
      extents.push_back({c.core()->timeStampAt(0), c.core()->timeStampAt(c.size() - 1), c.uniqueId(), order});
    }
    extentContexts = eb.size();
    extentEvents = eb.numEvents();
    return extents;
  }

  ~Log() {
    timeline.reset();
    owned.reset();
  }
  // The event base, or null when the host's one is gone.
  ZTEventBase* base() const { return owned ? owned.get() : ZTEventBase::ptrFromHandle(handle); }
};
using LogRef = std::shared_ptr<Log>;

struct Registry {
  std::vector<LogRef> logs;
  int nextId = 1;
  sqlite3_int64 visited = 0;  // events read by the event tables

  LogRef byId(sqlite3_int64 id) const {
    for (const LogRef& l : logs)
      if (l->id == id) return l;
    return nullptr;
  }
  LogRef byName(const std::string& name) const {
    for (const LogRef& l : logs)
      if (!l->name.empty() && l->name == name) return l;
    return nullptr;
  }
};

std::string canonical(const std::string& file) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(file, ec), ec);
  return ec ? file : p.string();
}

// The installation root's dictionary is found beside the library when the
// host has not said where the root is (the sqlite3 shell, Python).
void rootFind() {
  if (std::getenv("ORRIN_BASE")) return;
  const std::string dir = platform::directoryOfObjectAt(reinterpret_cast<const void*>(&rootFind));
  if (dir.empty()) return;
  for (const char* up : {"/..", "/../.."}) {
    const std::string root = dir + up;
    std::error_code ec;
    if (fs::exists(root + "/host/resource/tcl/app-config/Zentrace/database.tcl", ec)) {
      setenv("ORRIN_BASE", root.c_str(), 0);
      return;
    }
  }
}

// Loads a file as a new log: the log, or null with the reason in *why.
LogRef logLoad(Registry& registry, const std::string& file, const std::string& name, std::string* why) {
  std::error_code ec;
  fs::file_status status = fs::status(file, ec);
  if (ec || !fs::exists(status)) {
    *why = file + ": no such file";
    return nullptr;
  }
  if (!fs::is_regular_file(status)) {
    *why = file + ": not a regular file";
    return nullptr;
  }
  auto log = std::make_shared<Log>();
  log->file = file;
  log->name = name;
  log->key = canonical(file);
  log->bytes = static_cast<int64_t>(fs::file_size(file, ec));
  try {
    rootFind();
    log->owned = std::make_unique<ZTEventBase>();
    if (log->owned->load(file.c_str()) != 0) {
      const std::string& reason = log->owned->loadFailure();
      *why = file + ": " + (reason.empty() ? std::string("cannot be loaded") : reason);
      return nullptr;
    }
  } catch (const zt_error& e) {
    *why = file + ": " + (e.what() ? e.what() : "cannot be loaded");
    return nullptr;
  }
  if (!log->owned->loadReport().eventLog || log->owned->numEvents() == 0) {
    *why = file + ": not an event log";
    return nullptr;
  }
  log->id = registry.nextId++;
  registry.logs.push_back(log);
  return log;
}

// The log an argument names: an id, a name given to zt_open, a file opened
// before, or a file to open now. Null with the reason in *why.
LogRef logNamed(Registry& registry, sqlite3_value* value, std::string* why) {
  if (sqlite3_value_type(value) == SQLITE_INTEGER) {
    LogRef l = registry.byId(sqlite3_value_int64(value));
    if (!l) *why = "no log " + std::to_string(sqlite3_value_int64(value)) + " is open";
    return l;
  }
  if (sqlite3_value_type(value) == SQLITE_NULL) {
    *why = "no log named NULL";
    return nullptr;
  }
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const std::string word = text ? text : "";
  if (LogRef l = registry.byName(word)) return l;
  const std::string key = canonical(word);
  for (const LogRef& l : registry.logs)
    if (l->owned && l->key == key) return l;
  return logLoad(registry, word, "", why);
}

// ---- the tables ----

enum ColumnType { kInt, kReal, kText };
struct ColumnDef {
  const char* name;
  ColumnType type;
};

enum class Kind { kLogs, kContexts, kEvents, kRuns, kStates, kAnalysis };

struct TableDef {
  const char* name;
  Kind kind;
  std::vector<ColumnDef> columns;  // the hidden argument column comes after these
  sqlmodule::Analysis analysis = sqlmodule::Analysis::kInstances;  // of kAnalysis
};

const std::vector<TableDef>& tables() {
  static const std::vector<TableDef> defs = {
      {"logs",
       Kind::kLogs,
       {{"id", kInt},
        {"file", kText},
        {"bytes", kInt},
        {"events", kInt},
        {"contexts", kInt},
        {"start", kReal},
        {"end", kReal},
        {"processor", kInt},
        {"cutOff", kInt}}},
      {"contexts",
       Kind::kContexts,
       {{"log", kInt},
        {"id", kInt},
        {"name", kText},
        {"kind", kText},
        {"taskId", kInt},
        {"priority", kInt},
        {"events", kInt},
        {"first", kReal},
        {"last", kReal}}},
      {"events",
       Kind::kEvents,
       {{"log", kInt},
        {"context", kInt},
        {"position", kInt},
        {"time", kReal},
        {"ticks", kInt},
        {"type", kInt},
        {"name", kText},
        {"state", kInt},
        {"p0", kInt},
        {"p1", kInt},
        {"p2", kInt},
        {"p3", kInt},
        {"p4", kInt},
        {"p5", kInt},
        {"p6", kInt},
        {"object", kInt},
        {"text", kText}}},
      {"runs",
       Kind::kRuns,
       {{"log", kInt}, {"context", kInt}, {"start", kReal}, {"end", kReal}, {"duration", kReal}}},
      {"states",
       Kind::kStates,
       {{"log", kInt},
        {"context", kInt},
        {"start", kReal},
        {"end", kReal},
        {"state", kInt},
        {"stateName", kText}}},
      // The analyses (docs/analyses.md), one row per item; column 1 is the
      // context the item belongs to (a wake-up's interrupt level, an
      // inversion's waiting task H).
      {"instances",
       Kind::kAnalysis,
       {{"log", kInt},
        {"task", kInt},
        {"release", kReal},
        {"start", kReal},
        {"end", kReal},
        {"response", kReal},
        {"execution", kReal},
        {"interrupted", kReal},
        {"waiting", kReal},
        {"startDelay", kReal},
        {"preemptions", kInt},
        {"endReason", kText},
        {"endObject", kInt},
        {"partial", kInt}},
       sqlmodule::Analysis::kInstances},
      {"irqs",
       Kind::kAnalysis,
       {{"log", kInt},
        {"level", kInt},
        {"enter", kReal},
        {"exit", kReal},
        {"duration", kReal},
        {"self", kReal},
        {"depth", kInt},
        {"partial", kInt}},
       sqlmodule::Analysis::kIrqs},
      {"wakeups",
       Kind::kAnalysis,
       {{"log", kInt},
        {"level", kInt},
        {"task", kInt},
        {"enter", kReal},
        {"ready", kReal},
        {"run", kReal},
        {"latency", kReal},
        {"partial", kInt}},
       sqlmodule::Analysis::kWakeups},
      {"waits",
       Kind::kAnalysis,
       {{"log", kInt},
        {"task", kInt},
        {"object", kInt},
        {"kind", kText},
        {"pend", kReal},
        {"end", kReal},
        {"duration", kReal},
        {"endReason", kText},
        {"partial", kInt}},
       sqlmodule::Analysis::kWaits},
      {"holds",
       Kind::kAnalysis,
       {{"log", kInt},
        {"task", kInt},
        {"mutex", kInt},
        {"take", kReal},
        {"release", kReal},
        {"duration", kReal},
        {"endReason", kText},
        {"partial", kInt}},
       sqlmodule::Analysis::kHolds},
      {"inversions",
       Kind::kAnalysis,
       {{"log", kInt},
        {"high", kInt},
        {"low", kInt},
        {"mutex", kInt},
        {"start", kReal},
        {"end", kReal},
        {"duration", kReal},
        {"blocked", kReal},
        {"medium", kReal},
        {"mediumTasks", kText},
        {"partial", kInt}},
       sqlmodule::Analysis::kInversions},
      {"values",  // a key word: written "values" in SQL
       Kind::kAnalysis,
       {{"log", kInt},
        {"context", kInt},
        {"type", kInt},
        {"time", kReal},
        {"addr", kInt},
        {"size", kInt},
        {"data", kInt}},
       sqlmodule::Analysis::kValues},
  };
  return defs;
}

const char* typeName(ColumnType t) { return t == kInt ? "INTEGER" : t == kReal ? "REAL" : "TEXT"; }

std::string createStatement(const TableDef& def, bool withHidden) {
  std::string sql = "CREATE TABLE \"" + std::string(def.name) + "\"(";
  for (std::size_t i = 0; i < def.columns.size(); ++i)
    sql += (i ? ", \"" : "\"") + std::string(def.columns[i].name) + "\" " + typeName(def.columns[i].type);
  if (withHidden) sql += ", source HIDDEN";
  return sql + ")";
}

// Columns of the events table by number.
enum EventColumn {
  kELog,
  kEContext,
  kEPosition,
  kETime,
  kETicks,
  kEType,
  kEName,
  kEState,
  kEP0,
  kEObject = kEP0 + 7,
  kEText,
  kESource
};

struct Table : sqlite3_vtab {
  const TableDef* def;
  Registry* registry;
  int sourceColumn() const { return static_cast<int>(def->columns.size()); }
  // The column that holds a context's unique id, or -1.
  int contextColumn() const { return def->kind == Kind::kLogs ? -1 : 1; }
};

void tableError(sqlite3_vtab* vtab, const std::string& what) {
  sqlite3_free(vtab->zErrMsg);
  vtab->zErrMsg = sqlite3_mprintf("%s", what.c_str());
}

// The arguments of a plan, in the order xFilter receives them.
enum ArgKind : char {
  kArgSource = 's',
  kArgLog = 'l',
  kArgContext = 'c',    // =
  kArgContextIn = 'C',  // IN, all values at once
  kArgType = 't',
  kArgTypeIn = 'T',
  kArgTimeGe = 'g',
  kArgTimeGt = 'G',
  kArgTimeLe = 'k',
  kArgTimeLt = 'K',
  kArgTimeEq = 'e',
};
// Not an argument: the plan walks the events by context (ORDER BY context).
constexpr char kPlanByContext = '#';

// One row source of the cursors: a log and what it reads of it.
// The merged walk over some contexts of one log: the next event of each
// in a heap, by (time, place in the event base, position), the order of
// ZTEventMerge and of the cursor's every-event step.
class Merge {
 public:
  void add(const ZTContext& c, uint32_t order, unsigned first, unsigned end) {
    if (first >= end) return;
    heads_.push_back({c.core()->timeStampAt(first), order, first, end, c});
    std::push_heap(heads_.begin(), heads_.end(), later);
  }
  bool nextTime(double* t) const {
    if (heads_.empty()) return false;
    *t = heads_.front().time;
    return true;
  }
  bool next(ZTCtxIter* position) {
    if (heads_.empty()) return false;
    std::pop_heap(heads_.begin(), heads_.end(), later);
    Head& h = heads_.back();
    *position = ZTCtxIter(h.context, h.index);
    if (++h.index < h.end) {
      h.time = h.context.core()->timeStampAt(h.index);
      std::push_heap(heads_.begin(), heads_.end(), later);
    } else {
      heads_.pop_back();
    }
    return true;
  }

 private:
  struct Head {
    double time;
    uint32_t order;
    unsigned index, end;
    ZTContext context;
  };
  static bool later(const Head& a, const Head& b) {
    if (a.time != b.time) return a.time > b.time;
    if (a.order != b.order) return a.order > b.order;
    return a.index > b.index;
  }
  std::vector<Head> heads_;
};

struct Walk {
  LogRef log;
  ZTEventBase* eb = nullptr;
  std::unique_ptr<ZTEventBase::Hold> hold;
  std::unique_ptr<Merge> merge;
  bool whole = false;       // every context from the start: rowid is counted
  sqlite3_int64 step = -1;  // merge steps taken
};

struct Cursor : sqlite3_vtab_cursor {
  Table* table() const { return static_cast<Table*>(pVtab); }

  std::vector<std::unique_ptr<Walk>> walks;
  // The logs and contexts of the other tables, as rows.
  std::size_t walk = 0;
  unsigned index = 0;  // context index, or row index
  bool eof = true;
  sqlite3_int64 rowid = 0;

  // events: the current event, read from the store only when a column
  // needs it (count(*) reads none).
  Walk* from = nullptr;
  ZTCtxIter position;
  ZTEvent event;
  bool eventRead = false;
  double eventTime = 0;
  sqlite3_int64 eventStep = 0;
  const ZTEvent& current() {
    if (!eventRead) {
      event = *position;
      eventRead = true;
    }
    return event;
  }
  // ORDER BY context: the chosen contexts of every log by unique id, each
  // walked through its span in turn instead of merged by time.
  struct Span {
    Walk* walk;
    ZTContext context;
    unsigned next, end;
  };
  std::vector<Span> spans;
  std::size_t span = 0;
  bool byContext = false;
  std::vector<char> typeWanted;  // empty: every type
  double lower = -HUGE_VAL, upper = HUGE_VAL;
  bool lowerStrict = false, upperStrict = false;
  std::set<sqlite3_int64> contexts;  // unique ids; empty with contextFilter: none
  bool contextFilter = false;

  // runs and states of the current log.
  struct Stretch {
    int context;
    double from, to;
    int state;
  };
  std::vector<Stretch> stretches;
  // analysis tables: the rows of the current log.
  std::vector<sqlmodule::Row> cells;
};

int xConnect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
  auto* module = static_cast<std::pair<const TableDef*, Registry*>*>(aux);
  int rc = sqlite3_declare_vtab(db, createStatement(*module->first, true).c_str());
  if (rc != SQLITE_OK) return rc;
  auto* t = new Table();
  t->def = module->first;
  t->registry = module->second;
  *out = t;
  return SQLITE_OK;
}

int xDisconnect(sqlite3_vtab* vtab) {
  delete static_cast<Table*>(vtab);
  return SQLITE_OK;
}

sqlite3_int64 eventsTotal(const Registry& r) {
  sqlite3_int64 n = 0;
  for (const LogRef& l : r.logs)
    if (ZTEventBase* eb = l->base()) n += eb->numEvents();
  return std::max<sqlite3_int64>(n, 1);
}

int xBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  Table* t = static_cast<Table*>(vtab);
  const Kind kind = t->def->kind;
  std::string plan;
  int argc = 0;
  double rows = kind == Kind::kEvents ? static_cast<double>(eventsTotal(*t->registry))
                : kind == Kind::kLogs ? 10.0
                                      : 1000.0;
  bool lowerBound = false, upperBound = false;
  auto use = [&](int i, char code, bool omit) {
    info->aConstraintUsage[i].argvIndex = ++argc;
    info->aConstraintUsage[i].omit = omit ? 1 : 0;
    plan += code;
  };
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    const int op = c.op;
    if (c.iColumn == t->sourceColumn()) {
      // The table's argument: without it usable there is no plan.
      if (op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
      if (!c.usable) return SQLITE_CONSTRAINT;
      use(i, kArgSource, true);
      rows /= 2;
      continue;
    }
    if (!c.usable) continue;
    if (c.iColumn == 0 && kind != Kind::kLogs && op == SQLITE_INDEX_CONSTRAINT_EQ) {
      use(i, kArgLog, true);
      rows /= 2;
    } else if (kind == Kind::kLogs && c.iColumn == 0 && op == SQLITE_INDEX_CONSTRAINT_EQ) {
      use(i, kArgLog, true);
      rows = 1;
    } else if (kind != Kind::kLogs && c.iColumn == t->contextColumn() && op == SQLITE_INDEX_CONSTRAINT_EQ) {
      const bool in = sqlite3_vtab_in(info, i, 1) != 0;
      use(i, in ? kArgContextIn : kArgContext, true);
      rows /= 20;
    } else if (kind == Kind::kEvents && c.iColumn == kEType && op == SQLITE_INDEX_CONSTRAINT_EQ) {
      const bool in = sqlite3_vtab_in(info, i, 1) != 0;
      use(i, in ? kArgTypeIn : kArgType, true);
      rows /= 10;
    } else if (kind == Kind::kEvents && c.iColumn == kETime) {
      switch (op) {
        case SQLITE_INDEX_CONSTRAINT_GE:
          use(i, kArgTimeGe, false);
          lowerBound = true;
          break;
        case SQLITE_INDEX_CONSTRAINT_GT:
          use(i, kArgTimeGt, false);
          lowerBound = true;
          break;
        case SQLITE_INDEX_CONSTRAINT_LE:
          use(i, kArgTimeLe, false);
          upperBound = true;
          break;
        case SQLITE_INDEX_CONSTRAINT_LT:
          use(i, kArgTimeLt, false);
          upperBound = true;
          break;
        case SQLITE_INDEX_CONSTRAINT_EQ:
          use(i, kArgTimeEq, false);
          lowerBound = upperBound = true;
          break;
        default:
          break;
      }
    }
  }
  if (lowerBound && upperBound)
    rows = std::max(1.0, rows / 1000);
  else if (lowerBound || upperBound)
    rows /= 2;
  // The rows come in time order (events), in log and context order (the
  // others): an ORDER BY of just that costs nothing.
  // ORDER BY context (and GROUP BY context) is met by walking each context
  // in turn, by unique id, which also spares the merge.
  std::string flags;
  if (info->nOrderBy == 1 && !info->aOrderBy[0].desc) {
    const int col = info->aOrderBy[0].iColumn;
    if ((kind == Kind::kEvents && col == kETime) || (kind == Kind::kLogs && col == 0))
      info->orderByConsumed = 1;
    if (kind == Kind::kEvents && col == kEContext) {
      info->orderByConsumed = 1;
      flags += kPlanByContext;
    }
  }
  info->idxStr = sqlite3_mprintf("%s%s", plan.c_str(), flags.c_str());
  info->needToFreeIdxStr = 1;
  info->estimatedRows = static_cast<sqlite3_int64>(std::max(1.0, rows));
  info->estimatedCost = std::max(1.0, rows);
  return SQLITE_OK;
}

int xOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
  *out = new Cursor();
  return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor* cursor) {
  delete static_cast<Cursor*>(cursor);
  return SQLITE_OK;
}

// The values of an = or IN argument.
template <typename F>
int eachValue(sqlite3_value* arg, bool in, F f) {
  if (!in) {
    f(arg);
    return SQLITE_OK;
  }
  sqlite3_value* v = nullptr;
  int rc;
  for (rc = sqlite3_vtab_in_first(arg, &v); rc == SQLITE_OK && v; rc = sqlite3_vtab_in_next(arg, &v)) f(v);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// ---- events ----

// The position of the event at position i of context c in the merged order
// of its whole log.
sqlite3_int64 mergedRank(const ZTEventBase& eb, const ZTContext& c, unsigned i, double t) {
  sqlite3_int64 rank = i;
  bool passed = false;
  for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) {
    ZTContext other = *it;
    if (other == c) {
      passed = true;
      continue;
    }
    // Contexts before c in the order count their events at t too.
    rank += passed ? other.core()->countEventsBefore(t) : other.core()->findEventByTime(t);
  }
  return rank;
}

void eventNextByContext(Cursor* cur) {
  while (cur->span < cur->spans.size()) {
    Cursor::Span& sp = cur->spans[cur->span];
    if (sp.next >= sp.end) {
      ++cur->span;
      continue;
    }
    cur->position = ZTCtxIter(sp.context, sp.next++);
    ++cur->table()->registry->visited;
    const double t = sp.context.core()->timeStampAt(cur->position.index());
    if ((cur->lowerStrict && t <= cur->lower) || (cur->upperStrict && t >= cur->upper)) continue;
    cur->eventRead = false;
    if (!cur->typeWanted.empty() && !cur->typeWanted[cur->current().type()]) continue;
    cur->from = sp.walk;
    cur->eventTime = t;
    cur->eof = false;
    return;
  }
  cur->eof = true;
}

void eventNext(Cursor* cur) {
  if (cur->byContext) return eventNextByContext(cur);
  for (;;) {
    Walk* best = nullptr;
    double bestTime = 0;
    for (auto& w : cur->walks) {
      double time;
      if (w->merge && w->merge->nextTime(&time) && (!best || time < bestTime)) {
        best = w.get();
        bestTime = time;
      }
    }
    if (!best) {
      cur->eof = true;
      return;
    }
    best->merge->next(&cur->position);
    ++best->step;
    ++cur->table()->registry->visited;
    if ((cur->lowerStrict && bestTime <= cur->lower) || (cur->upperStrict && bestTime >= cur->upper))
      continue;
    cur->eventRead = false;
    if (!cur->typeWanted.empty() && !cur->typeWanted[cur->current().type()]) continue;
    cur->from = best;
    cur->eventTime = bestTime;
    cur->eventStep = best->step;
    cur->eof = false;
    return;
  }
}

// ---- rows of the other tables ----

void stretchesFill(Cursor* cur, const Walk& w) {
  cur->stretches.clear();
  ZTEventBase& eb = *w.eb;
  auto wanted = [cur](const ZTContext& c) {
    return !cur->contextFilter || cur->contexts.count(c.uniqueId()) != 0;
  };
  if (cur->table()->def->kind == Kind::kRuns) {
    struct Collect : ZTRunVisitor {
      Cursor* cur;
      decltype(wanted)* want;
      void stretch(const ZTRunStretch& s) override {
        if (!s.context || !(*want)(s.context)) return;
        cur->stretches.push_back({s.context.uniqueId(), s.from, s.to, 0});
      }
    } collect;
    collect.cur = cur;
    collect.want = &wanted;
    ztReplayRuns(eb, eb.startTime(), eb.endTime(), collect);
    return;
  }
  Log& log = *w.log;
  if (!log.timeline) log.timeline = std::make_unique<ZTTimeline>(&eb);
  log.timeline->update(!eb.collecting());
  const double end = log.timeline->knownUntil();
  for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) {
    ZTContext c = *it;
    if (!wanted(c) || ztIsComputedContext(c)) continue;
    for (const ZTTimeline::Stretch& s : log.timeline->stretches(c, eb.startTime(), end, 0xFFFFFFFFu))
      cur->stretches.push_back({c.uniqueId(), s.from, s.to, static_cast<int>(s.state)});
  }
}

// Moves to the next row of a logs, contexts, runs or states cursor.
void rowNext(Cursor* cur, bool first) {
  const Kind kind = cur->table()->def->kind;
  if (!first) ++cur->index;
  ++cur->rowid;
  while (cur->walk < cur->walks.size()) {
    Walk& w = *cur->walks[cur->walk];
    unsigned rows;
    if (kind == Kind::kLogs) {
      rows = 1;
    } else if (kind == Kind::kContexts) {
      rows = w.eb->size();
      while (cur->index < rows && cur->contextFilter && !cur->contexts.count((*w.eb)[cur->index].uniqueId()))
        ++cur->index;
    } else if (kind == Kind::kAnalysis) {
      if (cur->index == 0 && first) {
        cur->cells.clear();
        sqlmodule::analysisRows(*w.eb, cur->table()->def->analysis,
                                cur->contextFilter ? &cur->contexts : nullptr, &cur->cells);
      }
      rows = static_cast<unsigned>(cur->cells.size());
    } else {
      if (cur->index == 0 && first) stretchesFill(cur, w);
      rows = static_cast<unsigned>(cur->stretches.size());
    }
    if (cur->index < rows) {
      cur->eof = false;
      return;
    }
    ++cur->walk;
    cur->index = 0;
    first = true;
  }
  cur->eof = true;
}

int xFilter(sqlite3_vtab_cursor* cursor, int, const char* idxStr, int argc, sqlite3_value** argv) {
  Cursor* cur = static_cast<Cursor*>(cursor);
  Table* t = cur->table();
  Registry& registry = *t->registry;
  cur->walks.clear();
  cur->walk = 0;
  cur->index = 0;
  cur->rowid = 0;
  cur->eof = true;
  cur->typeWanted.clear();
  cur->contexts.clear();
  cur->contextFilter = false;
  cur->lower = -HUGE_VAL;
  cur->upper = HUGE_VAL;
  cur->lowerStrict = cur->upperStrict = false;

  std::vector<LogRef> logs;
  bool sourceGiven = false;
  std::set<sqlite3_int64> logIds;
  bool logFilter = false;
  const std::string plan = idxStr ? idxStr : "";
  for (int i = 0; i < argc && i < static_cast<int>(plan.size()); ++i) {
    sqlite3_value* v = argv[i];
    int rc = SQLITE_OK;
    switch (plan[i]) {
      case kArgSource: {
        std::string why;
        LogRef l = logNamed(registry, v, &why);
        if (!l) {
          tableError(t, why);
          return SQLITE_ERROR;
        }
        sourceGiven = true;
        logs.push_back(l);
        break;
      }
      case kArgLog:
        logFilter = true;
        if (sqlite3_value_numeric_type(v) == SQLITE_INTEGER) logIds.insert(sqlite3_value_int64(v));
        break;
      case kArgContext:
      case kArgContextIn:
        // Several constraints on one column: the rows must meet them all.
        if (cur->contextFilter) {
          std::set<sqlite3_int64> both;
          rc = eachValue(v, plan[i] == kArgContextIn, [&](sqlite3_value* x) {
            if (sqlite3_value_numeric_type(x) == SQLITE_INTEGER &&
                cur->contexts.count(sqlite3_value_int64(x)))
              both.insert(sqlite3_value_int64(x));
          });
          cur->contexts = both;
        } else {
          cur->contextFilter = true;
          rc = eachValue(v, plan[i] == kArgContextIn, [&](sqlite3_value* x) {
            if (sqlite3_value_numeric_type(x) == SQLITE_INTEGER) cur->contexts.insert(sqlite3_value_int64(x));
          });
        }
        break;
      case kArgType:
      case kArgTypeIn: {
        std::vector<char> wanted(65536, 0);
        rc = eachValue(v, plan[i] == kArgTypeIn, [&](sqlite3_value* x) {
          if (sqlite3_value_numeric_type(x) != SQLITE_INTEGER) return;
          const sqlite3_int64 type = sqlite3_value_int64(x);
          if (type >= 0 && type <= 65535 && (cur->typeWanted.empty() || cur->typeWanted[type]))
            wanted[static_cast<std::size_t>(type)] = 1;
        });
        cur->typeWanted.swap(wanted);
        break;
      }
      default: {
        // A time bound. NULL compares with nothing; a text (or blob) that
        // is no number sorts after every number: it bounds nothing above
        // and leaves nothing above it.
        const char c = plan[i];
        const int nt = sqlite3_value_numeric_type(v);
        if (nt == SQLITE_NULL) return SQLITE_OK;  // no rows
        if (nt != SQLITE_INTEGER && nt != SQLITE_FLOAT) {
          if (c == kArgTimeLe || c == kArgTimeLt) break;
          return SQLITE_OK;
        }
        const double x = sqlite3_value_double(v);
        if (c == kArgTimeGe || c == kArgTimeGt || c == kArgTimeEq) {
          if (x > cur->lower || (x == cur->lower && c == kArgTimeGt)) {
            cur->lower = x;
            cur->lowerStrict = c == kArgTimeGt;
          }
        }
        if (c == kArgTimeLe || c == kArgTimeLt || c == kArgTimeEq) {
          if (x < cur->upper || (x == cur->upper && c == kArgTimeLt)) {
            cur->upper = x;
            cur->upperStrict = c == kArgTimeLt;
          }
        }
        break;
      }
    }
    if (rc != SQLITE_OK) return rc;
  }
  if (!sourceGiven) logs = registry.logs;
  for (const LogRef& l : logs) {
    if (logFilter && !logIds.count(l->id)) continue;
    auto w = std::make_unique<Walk>();
    w->log = l;
    w->eb = l->base();
    if (!w->eb) {
      tableError(t, "log " + std::to_string(l->id) + " (" + l->file + ") was closed by its owner");
      cur->walks.clear();
      return SQLITE_ERROR;
    }
    if (!l->owned) w->hold = std::make_unique<ZTEventBase::Hold>(w->eb);
    cur->walks.push_back(std::move(w));
  }
  if (t->def->kind != Kind::kEvents) {
    rowNext(cur, true);
    return SQLITE_OK;
  }
  cur->byContext = plan.find(kPlanByContext) != std::string::npos;
  cur->spans.clear();
  cur->span = 0;
  for (auto& w : cur->walks) {
    // Only the contexts with events in the range, found in the log's array
    // of extents.
    const ZTEventBase& eb = *w->eb;
    w->merge = std::make_unique<Merge>();
    w->whole = !cur->contextFilter && cur->lower == -HUGE_VAL;
    for (const Log::Extent& x : w->log->extentsOf(eb)) {
      if (x.last < cur->lower || x.first > cur->upper) continue;
      if (cur->contextFilter && !cur->contexts.count(x.uniqueId)) continue;
      const ZTContext c = eb.contextFromUniqueId(x.uniqueId);
      if (!c) continue;  // deleted since
      const CContext* core = c.core();
      const unsigned first = cur->lower == -HUGE_VAL ? 0 : core->countEventsBefore(cur->lower);
      const unsigned end = cur->upper == HUGE_VAL ? c.size() : core->findEventByTime(cur->upper);
      if (cur->byContext)
        cur->spans.push_back({w.get(), c, first, end});
      else
        w->merge->add(c, x.order, first, end);
    }
  }
  std::stable_sort(cur->spans.begin(), cur->spans.end(), [](const Cursor::Span& a, const Cursor::Span& b) {
    return a.context.uniqueId() < b.context.uniqueId();
  });
  eventNext(cur);
  return SQLITE_OK;
}

int xNext(sqlite3_vtab_cursor* cursor) {
  Cursor* cur = static_cast<Cursor*>(cursor);
  if (cur->table()->def->kind == Kind::kEvents)
    eventNext(cur);
  else
    rowNext(cur, false);
  return SQLITE_OK;
}

int xEof(sqlite3_vtab_cursor* cursor) { return static_cast<Cursor*>(cursor)->eof ? 1 : 0; }

void resultText(sqlite3_context* ctx, const std::string& text) {
  sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

const char* contextKind(const ZTContext& c) {
  if (ztIsComputedContext(c)) return "computed";
  if (c.isInterrupt()) return "interrupt";
  if (c.isIdle()) return "idle";
  return "task";
}

void logColumn(Cursor* cur, sqlite3_context* ctx, int col) {
  const Walk& w = *cur->walks[cur->walk];
  const ZTEventBase& eb = *w.eb;
  switch (col) {
    case 0:
      sqlite3_result_int64(ctx, w.log->id);
      break;
    case 1:
      resultText(ctx, w.log->file);
      break;
    case 2:
      sqlite3_result_int64(ctx, w.log->owned ? w.log->bytes : eb.loadReport().bytes);
      break;
    case 3:
      sqlite3_result_int64(ctx, eb.numEvents());
      break;
    case 4:
      sqlite3_result_int64(ctx, eb.size());
      break;
    case 5:
      sqlite3_result_double(ctx, eb.startTime());
      break;
    case 6:
      sqlite3_result_double(ctx, eb.endTime());
      break;
    case 7: {
      // The processor the log's contexts ran on; NULL when they differ.
      std::set<int> cpus;
      for (ZTEBIter it = eb.begin(); it != eb.end(); ++it)
        if (!ztIsComputedContext(*it)) cpus.insert((*it).cpuId());
      if (cpus.size() == 1)
        sqlite3_result_int(ctx, *cpus.begin());
      else
        sqlite3_result_null(ctx);
      break;
    }
    case 8:
      sqlite3_result_int(ctx, eb.loadReport().cutOff);
      break;
    default:
      resultText(ctx, w.log->file);
  }
}

void contextColumn(Cursor* cur, sqlite3_context* ctx, int col) {
  const Walk& w = *cur->walks[cur->walk];
  const ZTContext c = (*w.eb)[cur->index];
  switch (col) {
    case 0:
      sqlite3_result_int64(ctx, w.log->id);
      break;
    case 1:
      sqlite3_result_int64(ctx, c.uniqueId());
      break;
    case 2:
      resultText(ctx, c.name());
      break;
    case 3:
      sqlite3_result_text(ctx, contextKind(c), -1, SQLITE_STATIC);
      break;
    case 4:
      sqlite3_result_int64(ctx, c.taskId());
      break;
    case 5:
      sqlite3_result_int(ctx, c.priority());
      break;
    case 6:
      sqlite3_result_int64(ctx, c.size());
      break;
    case 7:
    case 8:
      if (c.size() == 0)
        sqlite3_result_null(ctx);
      else
        sqlite3_result_double(ctx, c[col == 7 ? 0 : c.size() - 1].timeStamp());
      break;
    default:
      resultText(ctx, w.log->file);
  }
}

void eventColumn(Cursor* cur, sqlite3_context* ctx, int col) {
  const Walk& w = *cur->from;
  switch (col) {
    case kELog:
      sqlite3_result_int64(ctx, w.log->id);
      return;
    case kEContext:
      sqlite3_result_int64(ctx, cur->position.context().uniqueId());
      return;
    case kEPosition:
      sqlite3_result_int64(ctx, cur->position.index());
      return;
    case kETime:
      sqlite3_result_double(ctx, cur->eventTime);
      return;
    case kESource:
      resultText(ctx, w.log->file);
      return;
    default:
      break;
  }
  const ZTEvent& e = cur->current();
  switch (col) {
    case kETicks: {
      const double tick = w.eb->secsPerTick();
      if (tick > 0)
        sqlite3_result_int64(ctx, std::llround(e.timeStamp() / tick));
      else
        sqlite3_result_null(ctx);
      break;
    }
    case kEType:
      sqlite3_result_int(ctx, e.type());
      break;
    case kEName:
      // The name as the event text shows it, numbers filled in ("user2").
      sqlite3_result_text(ctx, w.eb->eventAsString(e, "%n"), -1, SQLITE_TRANSIENT);
      break;
    case kEState:
      sqlite3_result_int(ctx, static_cast<int>(e.state()));
      break;
    case kEObject: {
      const int arg = w.eb->objectIdParamNum(e.type());
      if (arg >= 0 && arg < e.numParams())
        sqlite3_result_int64(ctx, e.params()[arg]);
      else
        sqlite3_result_null(ctx);
      break;
    }
    case kEText:
      sqlite3_result_text(ctx, w.eb->eventAsString(e), -1, SQLITE_TRANSIENT);
      break;
    default: {
      const int p = col - kEP0;
      if (p < e.numParams())
        sqlite3_result_int64(ctx, e.params()[p]);
      else
        sqlite3_result_null(ctx);
    }
  }
}

void stretchColumn(Cursor* cur, sqlite3_context* ctx, int col) {
  const Walk& w = *cur->walks[cur->walk];
  const Cursor::Stretch& s = cur->stretches[cur->index];
  switch (col) {
    case 0:
      sqlite3_result_int64(ctx, w.log->id);
      break;
    case 1:
      sqlite3_result_int64(ctx, s.context);
      break;
    case 2:
      sqlite3_result_double(ctx, s.from);
      break;
    case 3:
      sqlite3_result_double(ctx, s.to);
      break;
    case 4:
      if (cur->table()->def->kind == Kind::kRuns)
        sqlite3_result_double(ctx, s.to - s.from);
      else
        sqlite3_result_int(ctx, s.state);
      break;
    case 5:
      if (cur->table()->def->kind == Kind::kStates) {
        sqlite3_result_text(ctx, ZTTimeline::stateName(static_cast<ZTTimeline::State>(s.state)), -1,
                            SQLITE_STATIC);
        break;
      }
      [[fallthrough]];
    default:
      resultText(ctx, w.log->file);
  }
}

void analysisColumn(Cursor* cur, sqlite3_context* ctx, int col) {
  const Walk& w = *cur->walks[cur->walk];
  const sqlmodule::Row& row = cur->cells[cur->index];
  if (col == 0) return sqlite3_result_int64(ctx, w.log->id);
  const std::size_t k = static_cast<std::size_t>(col - 1);
  if (k >= row.size()) return resultText(ctx, w.log->file);  // the argument column
  const sqlmodule::Cell& c = row[k];
  switch (c.kind) {
    case sqlmodule::Cell::kInt:
      sqlite3_result_int64(ctx, c.i);
      break;
    case sqlmodule::Cell::kReal:
      sqlite3_result_double(ctx, c.r);
      break;
    case sqlmodule::Cell::kText:
      resultText(ctx, c.t);
      break;
    default:
      sqlite3_result_null(ctx);
  }
}

int xColumn(sqlite3_vtab_cursor* cursor, sqlite3_context* ctx, int col) {
  Cursor* cur = static_cast<Cursor*>(cursor);
  try {
    switch (cur->table()->def->kind) {
      case Kind::kLogs:
        logColumn(cur, ctx, col);
        break;
      case Kind::kContexts:
        contextColumn(cur, ctx, col);
        break;
      case Kind::kEvents:
        eventColumn(cur, ctx, col);
        break;
      case Kind::kAnalysis:
        analysisColumn(cur, ctx, col);
        break;
      default:
        stretchColumn(cur, ctx, col);
    }
  } catch (const zt_error& e) {
    sqlite3_result_error(ctx, e.what() ? e.what() : "failure in the library", -1);
  }
  return SQLITE_OK;
}

int xRowid(sqlite3_vtab_cursor* cursor, sqlite3_int64* rowid) {
  Cursor* cur = static_cast<Cursor*>(cursor);
  if (cur->table()->def->kind != Kind::kEvents) {
    *rowid = cur->rowid;
    return SQLITE_OK;
  }
  const Walk& w = *cur->from;
  *rowid = w.whole && !cur->byContext
               ? cur->eventStep
               : mergedRank(*w.eb, cur->position.context(), cur->position.index(), cur->eventTime);
  return SQLITE_OK;
}

// Library errors (a page that cannot be read ...) end the statement with
// the library's message instead of leaving the module.
template <typename F>
int guarded(sqlite3_vtab* vtab, F f) {
  try {
    return f();
  } catch (const zt_error& e) {
    tableError(vtab, e.what() ? e.what() : "failure in the library");
  } catch (const std::exception& e) {
    tableError(vtab, e.what());
  }
  return SQLITE_ERROR;
}

int xFilterGuarded(sqlite3_vtab_cursor* c, int n, const char* s, int argc, sqlite3_value** argv) {
  return guarded(c->pVtab, [&] { return xFilter(c, n, s, argc, argv); });
}
int xNextGuarded(sqlite3_vtab_cursor* c) {
  return guarded(c->pVtab, [&] { return xNext(c); });
}

sqlite3_module moduleOf() {
  sqlite3_module m{};
  m.iVersion = 3;
  m.xCreate = nullptr;  // eponymous only
  m.xConnect = xConnect;
  m.xBestIndex = xBestIndex;
  m.xDisconnect = xDisconnect;
  m.xDestroy = xDisconnect;
  m.xOpen = xOpen;
  m.xClose = xClose;
  m.xFilter = xFilterGuarded;
  m.xNext = xNextGuarded;
  m.xEof = xEof;
  m.xColumn = xColumn;
  m.xRowid = xRowid;
  return m;
}

// ---- functions ----

Registry* registryOf(sqlite3_context* ctx) { return static_cast<Registry*>(sqlite3_user_data(ctx)); }

// zt_open(FILE [, NAME]): the id of the log in FILE, loaded now unless it
// is open already; NAME names it for the tables' argument.
void ztOpenFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  Registry& registry = *registryOf(ctx);
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(ctx, "zt_open: the log's file is a text", -1);
    return;
  }
  const std::string file = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  std::string name;
  if (argc > 1 && sqlite3_value_type(argv[1]) != SQLITE_NULL)
    name = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  const std::string key = canonical(file);
  for (const LogRef& l : registry.logs)
    if (l->owned && l->key == key && (name.empty() || l->name == name || l->name.empty())) {
      if (!name.empty()) l->name = name;
      sqlite3_result_int64(ctx, l->id);
      return;
    }
  if (!name.empty() && registry.byName(name)) {
    sqlite3_result_error(ctx, ("zt_open: a log named '" + name + "' is open already").c_str(), -1);
    return;
  }
  std::string why;
  LogRef l;
  try {
    l = logLoad(registry, file, name, &why);
  } catch (const std::exception& e) {
    why = file + ": " + e.what();
  }
  if (!l) {
    sqlite3_result_error(ctx, ("zt_open: " + why).c_str(), -1);
    return;
  }
  sqlite3_result_int64(ctx, l->id);
}

// zt_open_handle(HANDLE [, NAME]): the id of the host's event base with that
// handle ("zteb1" ...).
void ztOpenHandleFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  Registry& registry = *registryOf(ctx);
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const std::string handle = text ? text : "";
  ZTEventBase* eb = ZTEventBase::ptrFromHandle(handle);
  if (!eb) {
    sqlite3_result_error(ctx, ("zt_open_handle: no event base " + handle).c_str(), -1);
    return;
  }
  std::string name;
  if (argc > 1 && sqlite3_value_type(argv[1]) != SQLITE_NULL)
    name = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  for (const LogRef& l : registry.logs)
    if (!l->owned && l->handle == handle) {
      sqlite3_result_int64(ctx, l->id);
      return;
    }
  if (!name.empty() && registry.byName(name)) {
    sqlite3_result_error(ctx, ("zt_open_handle: a log named '" + name + "' is open already").c_str(), -1);
    return;
  }
  auto l = std::make_shared<Log>();
  l->id = registry.nextId++;
  l->name = name;
  l->handle = handle;
  l->file = eb->logFileName();
  registry.logs.push_back(l);
  sqlite3_result_int64(ctx, l->id);
}

// zt_close(LOG): 1 when the log (an id or a name) was open, else 0. Queries
// reading it go on to their end.
void ztCloseFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Registry& registry = *registryOf(ctx);
  LogRef l = sqlite3_value_type(argv[0]) == SQLITE_INTEGER
                 ? registry.byId(sqlite3_value_int64(argv[0]))
                 : registry.byName(reinterpret_cast<const char*>(sqlite3_value_text(argv[0]))
                                       ? reinterpret_cast<const char*>(sqlite3_value_text(argv[0]))
                                       : "");
  if (!l) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  registry.logs.erase(std::find(registry.logs.begin(), registry.logs.end(), l));
  sqlite3_result_int(ctx, 1);
}

// zt_visited(): the events the event tables of this connection have read.
void ztVisitedFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_int64(ctx, registryOf(ctx)->visited);
}

struct Connection {
  Registry registry;
  std::vector<std::pair<const TableDef*, Registry*>> modules;
};

void connectionFree(void* p) { delete static_cast<Connection*>(p); }

}  // namespace

int ztSqliteRegister(sqlite3* db, std::string* error) {
  static const sqlite3_module module = moduleOf();
  // Registered once per connection: a second call finds the functions.
  sqlite3_stmt* probe = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT zt_visited()", -1, &probe, nullptr) == SQLITE_OK) {
    sqlite3_finalize(probe);
    return SQLITE_OK;
  }
  auto* conn = new Connection();
  conn->modules.reserve(tables().size());
  for (const TableDef& def : tables()) conn->modules.emplace_back(&def, &conn->registry);
  // The connection's state goes with the last function registered: SQLite
  // calls its destructor when the connection closes.
  int rc = SQLITE_OK;
  for (auto& m : conn->modules) {
    rc = sqlite3_create_module_v2(db, m.first->name, &module, &m, nullptr);
    if (rc != SQLITE_OK) break;
  }
  const int flags = SQLITE_UTF8 | SQLITE_DIRECTONLY;
  Registry* r = &conn->registry;
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "zt_open", 1, flags, r, ztOpenFunction, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "zt_open", 2, flags, r, ztOpenFunction, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "zt_open_handle", 1, flags, r, ztOpenHandleFunction, nullptr, nullptr,
                                    nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "zt_open_handle", 2, flags, r, ztOpenHandleFunction, nullptr, nullptr,
                                    nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "zt_close", 1, flags, r, ztCloseFunction, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function_v2(db, "zt_visited", 0, SQLITE_UTF8, r, ztVisitedFunction, nullptr, nullptr,
                                    connectionFree);
  if (rc != SQLITE_OK) {
    if (error) *error = sqlite3_errmsg(db);
    // The modules registered so far point at the state: it stays until the
    // connection closes, unused.
    return rc;
  }
  return SQLITE_OK;
}

int ztSqliteAddEventBase(sqlite3* db, const ZTEventBase& eventBase, const std::string& name,
                         std::string* error) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT zt_open_handle(?1, ?2)", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    const std::string handle = ZTEventBase::handleFromPtr(&eventBase);
    sqlite3_bind_text(stmt, 1, handle.c_str(), -1, SQLITE_TRANSIENT);
    if (name.empty())
      sqlite3_bind_null(stmt, 2);
    else
      sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(stmt);
  }
  int id = -1;
  if (rc == SQLITE_ROW)
    id = sqlite3_column_int(stmt, 0);
  else if (error)
    *error = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return id;
}

std::string ztSqliteSchema() {
  std::string out;
  for (const TableDef& def : tables()) out += createStatement(def, false) + ";\n";
  return out;
}
