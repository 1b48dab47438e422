// libFuzzer target: the SQLite tables over event bases. Bit 2 of input byte
// 0 chooses what the rest is:
//   - a log (made as fuzz_util.h says): written to a scratch file, read
//     through every table by its file name, then closed again;
//   - a query, built from the bytes: a table, its argument (a log id, a
//     name, a file, a missing file, a file that is no log, NULL), up to
//     four constraints on any of its columns with any operator (=, <, <=,
//     >, >=, !=, IN, IS NULL, BETWEEN) and values of every type (integers,
//     reals with the bytes' bit patterns, NULL, text, a bound parameter, a
//     subquery), an ORDER BY and a LIMIT; with a zt_close or zt_open of the
//     simulator log in between now and then.
// One connection serves every run; a progress handler ends a statement
// after a bounded number of steps, so a plan that reads everything cannot
// stall the fuzzer. Queries only read: ATTACH and the functions that open
// files by a name from the input are refused by an authorizer.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dazazi/zt_sqlite.h"
#include "fuzz_util.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  unsigned next() { return pos_ < size_ ? data_[pos_++] : 0; }
  double real() {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | next();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  bool more() const { return pos_ < size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

struct TableColumns {
  const char* name;
  std::vector<const char*> columns;
};

const std::vector<TableColumns>& tables() {
  static const std::vector<TableColumns> t = {
      {"logs",
       {"id", "file", "bytes", "events", "contexts", "start", "\"end\"", "processor", "cutOff", "rowid"}},
      {"contexts", {"log", "id", "name", "kind", "taskId", "priority", "events", "first", "last", "rowid"}},
      {"events",
       {"log", "context", "position", "time", "ticks", "type", "name", "state", "p0", "p1", "p2", "p3", "p4",
        "p5", "p6", "object", "text", "rowid"}},
      {"runs", {"log", "context", "start", "\"end\"", "duration", "rowid"}},
      {"states", {"log", "context", "start", "\"end\"", "state", "stateName", "rowid"}},
      {"instances", {"log", "task", "release", "response", "endReason", "partial", "rowid"}},
      {"irqs", {"log", "level", "enter", "exit", "duration", "self", "depth", "partial"}},
      {"wakeups", {"log", "level", "task", "enter", "ready", "run", "latency", "partial"}},
      {"waits", {"log", "task", "object", "kind", "pend", "\"end\"", "duration", "endReason", "partial"}},
      {"holds", {"log", "task", "mutex", "take", "release", "duration", "endReason", "partial"}},
      {"inversions", {"log", "high", "low", "mutex", "start", "medium", "mediumTasks"}},
      {"\"values\"", {"log", "context", "type", "time", "addr"}},
  };
  return t;
}

std::string literal(Bytes& in, std::vector<double>* params) {
  switch (in.next() % 7) {
    case 0:
      return std::to_string(static_cast<int>(in.next()) - 16);
    case 1: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", in.real());
      // inf and nan are no SQL literals: SQLite reads 1e999 as infinity.
      if (std::strchr(buf, 'n')) return std::strchr(buf, '-') ? "-1e999" : "1e999";
      return buf;
    }
    case 2:
      return "NULL";
    case 3:
      return "'x" + std::to_string(in.next()) + "'";
    case 4:
      params->push_back(in.real());
      return "?";
    case 5:
      return "(SELECT id FROM contexts LIMIT 1 OFFSET " + std::to_string(in.next() % 8) + ")";
    default:
      return std::to_string(in.next() * 1000003u);
  }
}

// The files a table's argument may name (scratch files, set once).
std::string missingLog, notLog;

std::string queryOf(Bytes& in, std::vector<double>* params) {
  const TableColumns& t = tables()[in.next() % tables().size()];
  static const char* const selects[] = {"*", "count(*)", "rowid, *", "min(rowid), max(rowid)"};
  std::string sql = std::string("SELECT ") + selects[in.next() % 4] + " FROM " + t.name;
  const std::string args[] = {"",       "(1)", "('a')", "(2)", "('" + missingLog + "')", "('" + notLog + "')",
                              "(NULL)", "(99)"};
  sql += args[in.next() % 8];
  const unsigned n = in.next() % 5;
  for (unsigned i = 0; i < n; ++i) {
    sql += i ? " AND " : " WHERE ";
    const char* column = t.columns[in.next() % t.columns.size()];
    sql += column;
    switch (in.next() % 9) {
      case 0:
        sql += " = " + literal(in, params);
        break;
      case 1:
        sql += " < " + literal(in, params);
        break;
      case 2:
        sql += " <= " + literal(in, params);
        break;
      case 3:
        sql += " > " + literal(in, params);
        break;
      case 4:
        sql += " >= " + literal(in, params);
        break;
      case 5:
        sql += " != " + literal(in, params);
        break;
      case 6: {
        sql += " IN (";
        const unsigned k = 1 + in.next() % 4;
        for (unsigned j = 0; j < k; ++j) sql += (j ? ", " : "") + literal(in, params);
        sql += ")";
        break;
      }
      case 7:
        sql += " IS NULL";
        break;
      default:
        sql += " BETWEEN " + literal(in, params) + " AND " + literal(in, params);
    }
  }
  static const char* const orders[] = {"", " ORDER BY time", " ORDER BY 1 DESC", " ORDER BY rowid"};
  const unsigned order = in.next() % 4;
  if (order != 1 || std::strcmp(t.name, "events") == 0) sql += orders[order];
  if (in.next() % 2) sql += " LIMIT " + std::to_string(in.next());
  return sql;
}

int steps(void* counter) { return ++*static_cast<unsigned*>(counter) > 2000 ? 1 : 0; }

// ATTACH would write files, zt_open and zt_open_handle would open what the
// input names: refused. The tables' own argument only ever names the
// scratch files above.
int authorize(void*, int action, const char*, const char* name, const char*, const char*) {
  if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
  if (action == SQLITE_FUNCTION && name && std::strncmp(name, "zt_open", 7) == 0) return SQLITE_DENY;
  return SQLITE_OK;
}

void run(sqlite3* db, const std::string& sql, const std::vector<double>& params = {}) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return;
  for (size_t i = 0; i < params.size(); ++i) sqlite3_bind_double(stmt, static_cast<int>(i + 1), params[i]);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) (void)sqlite3_column_text(stmt, c);
  }
  sqlite3_finalize(stmt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sqlite3* db = nullptr;
  static unsigned counter = 0;
  static const std::string sim = fuzz::simulatorLog("sql-sim.log", "--events 3000 --seed 3");
  static const std::string logPath = fuzz::scratch("sql.log");
  if (!db) {
    sqlite3_open(":memory:", &db);
    ztSqliteRegister(db);
    missingLog = fuzz::scratch("sql-missing.log");
    notLog = fuzz::scratch("sql-notlog.txt");
    fuzz::writeFile(notLog, reinterpret_cast<const uint8_t*>("not a log\n"), 10);
    run(db, "SELECT zt_open('" + sim + "', 'a')");
    sqlite3_progress_handler(db, 1000, steps, &counter);
    sqlite3_set_authorizer(db, authorize, nullptr);
  }
  if (size == 0) return 0;
  counter = 0;
  if (data[0] & 4) {
    const std::vector<uint8_t> log = fuzz::logOf(data, size);
    if (!fuzz::writeFile(logPath, log.data(), log.size())) return 0;
    // Every table reads the log by its file name (?1), every column of
    // every row (as far as the progress handler lets it); then it is closed.
    static const std::vector<std::string> byName = [] {
      std::vector<std::string> sql;
      for (const char* table : {"logs", "contexts", "events", "runs", "states", "instances", "irqs",
                                "wakeups", "waits", "holds", "inversions", "\"values\""})
        sql.push_back(std::string("SELECT * FROM ") + table + "(?1)");
      sql.push_back("SELECT count(*), total(p0), max(time), max(text) FROM events(?1) WHERE time >= 0");
      sql.push_back("SELECT zt_close(id) FROM logs WHERE file = ?1");
      return sql;
    }();
    for (const std::string& sql : byName) {
      counter = 0;
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) continue;
      sqlite3_bind_text(stmt, 1, logPath.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) (void)sqlite3_column_text(stmt, c);
      }
      sqlite3_finalize(stmt);
    }
    return 0;
  }
  Bytes in(data + 1, size - 1);
  for (int q = 0; q < 4 && in.more(); ++q) {
    std::vector<double> params;
    const std::string sql = queryOf(in, &params);
    counter = 0;
    run(db, sql, params);
    switch (in.next() % 16) {
      case 0:  // the named log goes, and comes back under its name
        sqlite3_set_authorizer(db, nullptr, nullptr);
        run(db, "SELECT zt_close('a')");
        run(db, "SELECT zt_open('" + sim + "', 'a')");
        sqlite3_set_authorizer(db, authorize, nullptr);
        break;
      case 1:
        run(db, "SELECT zt_close(2)");
        break;
      default:
        break;
    }
  }
  return 0;
}
