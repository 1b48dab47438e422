// The SQLite tables over event bases: their rows against the library's own
// walks, on a simulator log and on imported real traces; constraint use
// (rows visited, the query plan); bad input as SQLite errors; the export
// into a plain database; and the module from the real sqlite3 shell,
// Python's sqlite3, Tcl's sqlite3 package and zt sql.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "dazazi/dazazi.h"
#include "output_paths.h"
#include "test_util.h"

namespace {

using testutil::TempDir;

// Checks SQL tables over event bases by asking the same question twice: once as a query and once
// through the library's own walks, timeline and analyses. A Db is an in-memory database with the
// module registered; a test adds an event base to it or opens a log file by SQL, then compares the
// cells as text or numbers. SqlTest makes and loads one simulator log for the whole suite, and a
// test that changes an event base loads its own. Further tests run the extension and the
// command-line tool in child processes and compare what they print.
struct Db {
  sqlite3* db = nullptr;
  Db() {
    sqlite3_open(":memory:", &db);
    std::string why;
    EXPECT_EQ(ztSqliteRegister(db, &why), SQLITE_OK) << why;
  }
  // sqlite3_close refuses while a statement is still open; rows finalizes its statement on the way
  // out, so none is left.
  ~Db() { sqlite3_close(db); }

  // The rows of a query, each cell as text ("NULL" for NULL); the error
  // text in *error (empty when none).
  std::vector<std::vector<std::string>> rows(const std::string& sql, std::string* error = nullptr) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    // rc stays SQLITE_OK between rows because the body sets it back. A failed prepare never enters
    // the loop, and a step that gives no row ends it with rc telling the end from an error.
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        // The pointer lasts until the next step or the finalize, so the cell is copied at once. A
        // null pointer stands for SQL NULL.
        const unsigned char* t = sqlite3_column_text(stmt, c);
        row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(row);
      rc = SQLITE_OK;
    }
    // Fetched before the finalize, while the message still belongs to this statement.
    std::string why = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    // A caller that passes no error string expects success, so an error fails its test here.
    if (error)
      *error = why;
    else
      EXPECT_EQ(why, "") << sql;
    return out;
  }
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    // A query without rows gives "(none)", which no expected cell equals.
    return r.empty() || r[0].empty() ? "(none)" : r[0][0];
  }
  // std::stoll throws on a cell that is not a number, such as NULL or (none), and that fails the
  // test.
  long long number(const std::string& sql) { return std::stoll(one(sql)); }
};

// An SQL string literal: a quote inside is doubled, so it's becomes 'it''s'.
std::string sqlText(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Standard output and exit status of a shell command (with the sanitizer
// runtimes preloaded in a sanitizer build, for programs that load the
// extension).
struct Shell {
  int status;
  std::string out;
};
// Captures standard output alone; a command whose error text matters adds 2>&1 itself. The command
// goes to the shell as it stands, so arguments have to be quoted with sh first.
Shell shell(const std::string& command) {
#ifdef DAZAZI_CHILD_PRELOAD
  const std::string cmd = "LD_PRELOAD='" DAZAZI_CHILD_PRELOAD "' ASAN_OPTIONS=detect_leaks=0 " + command;
#else
  const std::string& cmd = command;
#endif
  // Status -1 is what the caller sees when the process could not be started.
  Shell r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  // A child that did not end by exiting, for example one killed by a signal, is given 128.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
  return r;
}

// A shell word: a quote inside closes the string, adds an escaped quote and opens it again, since
// nothing can be escaped within single quotes.
std::string sh(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string stage() { return testutil::stageDir(); }
std::string extension() { return stage() + "/lib/dazazi/libdazazi_sqlite.so"; }

// The rows SQL must give for a loaded event base, from the library.
struct Expected {
  // A reference, so the event base must outlive this object.
  const ZTEventBase& eb;

  // Set against BETWEEN, >= and <= in the queries, so an event exactly on a bound has to count on
  // both sides.
  long long inRange(double from, double to) const {
    ZTEventMerge m(eb, {}, from, to);
    long long n = 0;
    ZTCtxIter p;
    while (m.next(&p)) ++n;
    return n;
  }
  // An event is counted once per matching entry, so the list must not name a type twice.
  long long ofTypes(std::vector<int> types) const {
    long long n = 0;
    for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) {
      ZTContext c = *it;
      for (unsigned i = 0; i < c.size(); ++i)
        for (int t : types)
          if (c[i].type() == t) ++n;
    }
    return n;
  }
};

class SqlTest : public ::testing::Test {
 protected:
  // Runs once for the suite. An assertion that fails here returns early and can leave eb_ null or
  // without events.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    log_ = dir_->file("sim.log");
    ASSERT_TRUE(testutil::ztsimLog(log_, "--events 30000 --seed 7 --tasks 6"));
    eb_ = new ZTEventBase();
    ASSERT_EQ(eb_->load(log_.c_str()), 0);
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also works when the set-up stopped before eb_
    // was made.
    delete eb_;
    delete dir_;
  }
  static TempDir* dir_;
  static std::string log_;
  // Shared by the tests, which rely on its counts and unique ids staying as they were loaded.
  static ZTEventBase* eb_;
};
TempDir* SqlTest::dir_ = nullptr;
std::string SqlTest::log_;
ZTEventBase* SqlTest::eb_ = nullptr;

TEST_F(SqlTest, QueriesMatchTheLibrary) {
  Db d;
  // The log as the host's event base (log 1, whose contexts' ids are the
  // ones eb_ has), and as a file loaded again (log 2).
  std::string why;
  ASSERT_EQ(ztSqliteAddEventBase(d.db, *eb_, "host", &why), 1) << why;
  // Log numbers go up by one: the host's event base above got 1, so the file gets 2.
  ASSERT_EQ(d.number("SELECT zt_open(" + sqlText(log_) + ")"), 2);
  const Expected x{*eb_};
  // The range starts at 30 % of the log and spans 1 % of it: for a log from 0 to 10 s, a is 3 and
  // b is 3.1.
  const double a = eb_->startTime() + (eb_->endTime() - eb_->startTime()) * 0.3;
  const double b = a + (eb_->endTime() - eb_->startTime()) * 0.01;
  // The comparison is strict, so the first of several equally large contexts is taken.
  const ZTContext busiest = [&] {
    ZTContext best = (*eb_)[0];
    for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it)
      if ((*it).size() > best.size()) best = *it;
    return best;
  }();
  struct Case {
    std::string sql;
    long long expected;
  };
  const std::string id = std::to_string(busiest.uniqueId());
  const std::string range = std::to_string(a) + " AND " + std::to_string(b);
  // Beside plain counts, these hold the edge cases. Without a log named, both logs answer, hence
  // twice the events. The ids -5 and 99999 match nothing and must neither add rows nor fail. One
  // type cannot be 10 and 14 at once. SQLite orders any number below any text, so time < 'text'
  // keeps the whole log, while a comparison with NULL is never true and keeps none.
  const std::vector<Case> cases = {
      {"SELECT count(*) FROM events WHERE log = 1", eb_->numEvents()},
      {"SELECT count(*) FROM events('host')", eb_->numEvents()},
      {"SELECT count(*) FROM events(" + sqlText(log_) + ")", eb_->numEvents()},
      {"SELECT count(*) FROM events", 2LL * eb_->numEvents()},
      {"SELECT count(*) FROM contexts(1)", eb_->size()},
      {"SELECT count(*) FROM events(1) WHERE time BETWEEN " + range, x.inRange(a, b)},
      {"SELECT count(*) FROM events(1) WHERE time >= " + std::to_string(a), x.inRange(a, HUGE_VAL)},
      {"SELECT count(*) FROM events(1) WHERE time <= " + std::to_string(a), x.inRange(-HUGE_VAL, a)},
      {"SELECT count(*) FROM events(1) WHERE context = " + id, busiest.size()},
      {"SELECT count(*) FROM events(1) WHERE context IN (" + id + ", -5)", busiest.size()},
      {"SELECT count(*) FROM events(1) WHERE type = 10", x.ofTypes({10})},
      {"SELECT count(*) FROM events(1) WHERE type IN (10, 14, 99999)", x.ofTypes({10, 14})},
      {"SELECT count(*) FROM events(1) WHERE type = 10 AND type = 14", 0},
      {"SELECT count(*) FROM events(1) WHERE time > 1e300", 0},
      {"SELECT count(*) FROM events(1) WHERE time < 'text'", eb_->numEvents()},
      {"SELECT count(*) FROM events(1) WHERE time > NULL", 0},
      {"SELECT sum(events) FROM contexts(1)", eb_->numEvents()},
      {"SELECT events FROM logs WHERE id = 1", eb_->numEvents()},
      {"SELECT count(*) FROM logs", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(d.number(c.sql), c.expected) << c.sql;

  // Per context: the counts and the attributes.
  auto rows = d.rows("SELECT id, name, taskId, priority, events, kind FROM contexts(1)");
  // Fatal, because the loop below indexes rows by context number. It also relies on the table
  // giving the contexts in the event base's order, as the query has no ORDER BY.
  ASSERT_EQ(rows.size(), eb_->size());
  for (unsigned i = 0; i < eb_->size(); ++i) {
    const ZTContext c = (*eb_)[i];
    EXPECT_EQ(rows[i][0], std::to_string(c.uniqueId()));
    EXPECT_EQ(rows[i][1], c.name());
    EXPECT_EQ(rows[i][2], std::to_string(c.taskId()));
    EXPECT_EQ(rows[i][3], std::to_string(c.priority()));
    EXPECT_EQ(rows[i][4], std::to_string(c.size()));
    // Interrupt is asked first, so it wins should a context be both.
    EXPECT_EQ(rows[i][5], c.isInterrupt() ? "interrupt" : c.isIdle() ? "idle" : "task");
    EXPECT_EQ(d.number("SELECT count(*) FROM events(1) WHERE context = " + std::to_string(c.uniqueId())),
              c.size());
  }
  // The same counts again, this time from one grouped walk instead of one filtered query per
  // context.
  auto groups = d.rows("SELECT context, count(*) FROM events(1) GROUP BY context");
  std::map<std::string, std::string> byId;
  for (auto& g : groups) byId[g[0]] = g[1];
  // GROUP BY gives no row for a context without events, so those are passed over.
  for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it)
    if ((*it).size()) {
      EXPECT_EQ(byId[std::to_string((*it).uniqueId())], std::to_string((*it).size()));
    }
}

TEST_F(SqlTest, EventsComeInTheMergedOrderWithTheirPositions) {
  Db d;
  ASSERT_EQ(ztSqliteAddEventBase(d.db, *eb_, ""), 1);
  // No ORDER BY: the order of the plain scan is itself what is compared with the merge.
  auto rows = d.rows("SELECT rowid, context, position, time, type, state, p0, p1, object, text FROM events");
  ZTEventMerge m(*eb_);
  ZTCtxIter p;
  std::size_t i = 0;
  // From unique id and position within the context to the place in the merged order. It is filled
  // from the library's walk and later used to check the rowids of reordered and filtered queries.
  std::map<std::pair<int, unsigned>, long long> rank;
  while (m.next(&p)) {
    // Stops before rows is read past its end when SQL gives fewer rows than the walk.
    ASSERT_LT(i, rows.size());
    const ZTEvent e = *p;
    const auto& r = rows[i];
    EXPECT_EQ(r[0], std::to_string(i));
    EXPECT_EQ(r[1], std::to_string(p.context().uniqueId()));
    EXPECT_EQ(r[2], std::to_string(p.index()));
    // The time went through decimal text, so the last few units are allowed to differ.
    EXPECT_DOUBLE_EQ(std::stod(r[3]), e.timeStamp());
    EXPECT_EQ(r[4], std::to_string(e.type()));
    EXPECT_EQ(r[5], std::to_string(e.state()));
    // A parameter the event does not have is NULL, which keeps it apart from one whose value is 0.
    EXPECT_EQ(r[6], e.numParams() > 0 ? std::to_string(e.params()[0]) : "NULL");
    EXPECT_EQ(r[7], e.numParams() > 1 ? std::to_string(e.params()[1]) : "NULL");
    // The object column needs a parameter number that is not negative and lies within this event's
    // parameters; otherwise it is NULL.
    const int arg = eb_->objectIdParamNum(e.type());
    EXPECT_EQ(r[8], arg >= 0 && arg < e.numParams() ? std::to_string(e.params()[arg]) : "NULL");
    EXPECT_EQ(r[9], eb_->eventAsString(e));
    rank[{p.context().uniqueId(), p.index()}] = static_cast<long long>(i);
    ++i;
  }
  // Catches the opposite case, rows in SQL that the walk never gave.
  EXPECT_EQ(i, rows.size());
  // ORDER BY context: each context's events in turn, by unique id.
  auto byContext = d.rows("SELECT context, position, rowid FROM events ORDER BY context");
  ASSERT_EQ(byContext.size(), rows.size());
  std::vector<std::pair<int, unsigned>> keys;
  for (const auto& r : byContext) {
    keys.emplace_back(std::stoi(r[0]), static_cast<unsigned>(std::stoul(r[1])));
    // The rowid must be the merged place although the rows now come grouped by context.
    EXPECT_EQ(r[2], std::to_string(rank[keys.back()]));
  }
  // Pairs compare by id first and then by position, so this checks the order of the contexts and
  // the order inside each one.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Under a context filter and a time bound the rowid is still the
  // position in the whole log's order.
  const ZTContext c = (*eb_)[eb_->size() / 2];
  const double from = eb_->startTime() + (eb_->endTime() - eb_->startTime()) / 2;
  auto some = d.rows("SELECT rowid, position FROM events WHERE context = " + std::to_string(c.uniqueId()) +
                     " AND time >= " + std::to_string(from));
  // With no rows the loop below would pass without checking anything.
  ASSERT_FALSE(some.empty());
  for (const auto& r : some)
    EXPECT_EQ(r[0], std::to_string(rank[{c.uniqueId(), static_cast<unsigned>(std::stoul(r[1]))}]));
}

TEST_F(SqlTest, ConstraintsNarrowTheWalk) {
  Db d;
  ASSERT_EQ(ztSqliteAddEventBase(d.db, *eb_, ""), 1);
  // From the middle of the log for 0.2 % of its length: 20 ms in a log of 10 s.
  const double a = eb_->startTime() + (eb_->endTime() - eb_->startTime()) * 0.5;
  const double b = a + (eb_->endTime() - eb_->startTime()) * 0.002;
  const long long inRange = Expected{*eb_}.inRange(a, b);
  // Makes sure there is something in the range, or the bounds on visited rows would say little.
  ASSERT_GT(inRange, 0);
  const std::string range = std::to_string(a) + " AND " + std::to_string(b);
  struct Case {
    std::string sql;
    long long mostVisited;
  };
  const ZTContext small = [&] {
    ZTContext s = (*eb_)[0];
    for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it)
      if ((*it).size() && (*it).size() < s.size()) s = *it;
    return s;
  }();
  // mostVisited is the size of the result, so a walk that reads the log and lets SQLite filter
  // goes over it. LIMIT 5 shows that rows are produced on demand and not gathered beforehand.
  const std::vector<Case> cases = {
      {"SELECT count(*) FROM events WHERE time BETWEEN " + range, inRange},
      {"SELECT * FROM events WHERE time BETWEEN " + range + " ORDER BY time", inRange},
      {"SELECT count(*) FROM events WHERE context = " + std::to_string(small.uniqueId()), small.size()},
      {"SELECT * FROM events LIMIT 5", 5},
  };
  for (const Case& c : cases) {
    // zt_visited keeps running from query to query, so the cost of one query is the difference
    // around it.
    const long long before = d.number("SELECT zt_visited()");
    d.rows(c.sql);
    // An upper bound: visiting fewer rows is fine.
    EXPECT_LE(d.number("SELECT zt_visited()") - before, c.mostVisited) << c.sql;
  }
  // The walk's order is the order asked for: SQLite sorts nothing.
  auto plan = d.rows("EXPLAIN QUERY PLAN SELECT * FROM events WHERE time > 1 ORDER BY time");
  // SQLite writes USE TEMP B-TREE into the plan's last column when it has to sort or group by
  // itself.
  for (const auto& r : plan) EXPECT_EQ(r.back().find("TEMP B-TREE"), std::string::npos) << r.back();
  plan = d.rows("EXPLAIN QUERY PLAN SELECT context, count(*) FROM events GROUP BY context");
  for (const auto& r : plan) EXPECT_EQ(r.back().find("TEMP B-TREE"), std::string::npos) << r.back();
  // The counter-check: type is not an order the walk offers, so the sort must show up. It also
  // proves that the searched words are the ones this SQLite prints.
  plan = d.rows("EXPLAIN QUERY PLAN SELECT * FROM events ORDER BY type");
  bool sorted = false;
  for (const auto& r : plan) sorted = sorted || r.back().find("TEMP B-TREE") != std::string::npos;
  EXPECT_TRUE(sorted);
}

TEST_F(SqlTest, RunsAndStatesFollowTheTimeline) {
  Db d;
  ASSERT_EQ(ztSqliteAddEventBase(d.db, *eb_, ""), 1);
  ZTTimeline timeline(eb_);
  // Has to run before runningTime is asked for below.
  timeline.update(true);
  for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it) {
    const ZTContext c = *it;
    const std::string id = std::to_string(c.uniqueId());
    // total() gives 0.0 for a context without runs, where sum() would give NULL and std::stod
    // would throw.
    const double ran = std::stod(d.one("SELECT total(duration) FROM runs WHERE context = " + id));
    // The two sides add up many durations in their own way and one passes through text, so they
    // are compared within a nanosecond.
    EXPECT_NEAR(ran, timeline.runningTime(c, eb_->startTime(), eb_->endTime()), 1e-9) << c.name();
    // The time in state 0 has to add up to the same figure as the runs. The column name end is
    // quoted because END is an SQL keyword.
    const double running =
        std::stod(d.one("SELECT total(\"end\" - start) FROM states WHERE state = 0 AND context = " + id));
    EXPECT_NEAR(running, ran, 1e-9) << c.name();
  }
  // Runs of one processor never overlap.
  EXPECT_EQ(
      d.number("SELECT count(*) FROM (SELECT start, lag(\"end\") OVER (ORDER BY start) AS prev FROM runs) "
               "WHERE prev > start + 1e-12"),
      0);
}

// The analysis tables hold the rows ZTAnalyses gives, on the simulator log
// and on the scripted priority inversion.
TEST_F(SqlTest, AnalysisTablesHoldTheAnalysesRows) {
  // Counts the rows the analyses deliver. The keys are the table names as a query spells them,
  // quotes included for "values", so one string serves the query and the lookup below.
  struct Count : ZTAnalysisSink {
    std::map<std::string, long long> n;
    std::vector<double> inversionStarts, responses;
    void instance(const ZTInstance& x) override {
      ++n["instances"];
      // NaN marks an instance without a response. A single one would turn the sum into NaN,
      // whereas SQL's total() skips NULLs.
      if (!std::isnan(x.response)) responses.push_back(x.response);
    }
    void irq(const ZTIrqOccurrence&) override { ++n["irqs"]; }
    void wakeup(const ZTWakeup&) override { ++n["wakeups"]; }
    void wait(const ZTWait&) override { ++n["waits"]; }
    void hold(const ZTHold&) override { ++n["holds"]; }
    void inversion(const ZTInversion& x) override {
      ++n["inversions"];
      inversionStarts.push_back(x.start);
    }
    void value(const ZTValuePoint&) override { ++n["\"values\""]; }
  };
  const std::string scripted = dir_->file("inversion.log");
  ASSERT_TRUE(testutil::ztsimLog(scripted, "--scenario inversion"));
  for (const std::string& file : {log_, scripted}) {
    ZTEventBase eb;
    ASSERT_EQ(eb.load(file.c_str()), 0);
    Count expected;
    ZTAnalyses(eb).run(&expected);
    Db d;
    ASSERT_EQ(ztSqliteAddEventBase(d.db, eb, ""), 1);
    // A table the sink never heard of gets 0 from the map, so it has to be empty in SQL as well.
    for (const char* table : {"instances", "irqs", "wakeups", "waits", "holds", "inversions", "\"values\""})
      EXPECT_EQ(d.number(std::string("SELECT count(*) FROM ") + table), expected.n[table])
          << file << " " << table;
    // Compared one by one, so the rows must also come in the order the sink received them.
    auto starts = d.rows("SELECT start FROM inversions");
    ASSERT_EQ(starts.size(), expected.inversionStarts.size());
    for (std::size_t i = 0; i < starts.size(); ++i)
      EXPECT_DOUBLE_EQ(std::stod(starts[i][0]), expected.inversionStarts[i]);
    double total = 0;
    for (double r : expected.responses) total += r;
    EXPECT_NEAR(std::stod(d.one("SELECT total(response) FROM instances")), total, 1e-9);
    // A context constraint keeps that task's rows only.
    const ZTContext busiest = [&] {
      ZTContext b = eb[0];
      for (ZTEBIter it = eb.begin(); it != eb.end(); ++it)
        if ((*it).size() > b.size() && !(*it).isInterrupt()) b = *it;
      return b;
    }();
    const std::string id = std::to_string(busiest.uniqueId());
    // The left query can hand its constraint to the table. On the right, task + 0 is a computed
    // value, so SQLite filters the full set itself; both ways must keep the same rows.
    EXPECT_EQ(d.number("SELECT count(*) FROM instances WHERE task = " + id),
              d.number("SELECT count(*) FROM (SELECT task + 0 AS t FROM instances) WHERE t = " + id));
  }
}

TEST_F(SqlTest, BadInputIsAnSqlError) {
  Db d;
  const std::string text = dir_->file("notes.txt");
  // Exists and can be read but holds plain text, so it gets past the check for a missing file and
  // must fail on its content.
  testutil::writeFile(text, "these are not the events you are looking for\n");
  struct Case {
    std::string sql;
    std::string error;
  };
  // The expected text need only occur somewhere in the message. A number as the table's argument
  // is taken as a log number, a text as a name or a file.
  const std::vector<Case> cases = {
      {"SELECT zt_open(" + sqlText(dir_->file("missing.log")) + ")", "no such file"},
      {"SELECT * FROM events(" + sqlText(dir_->file("missing.log")) + ")", "no such file"},
      {"SELECT zt_open(" + sqlText(text) + ")", "not an event log"},
      {"SELECT zt_open(" + sqlText(dir_->path()) + ")", "not a regular file"},
      {"SELECT zt_open(12)", "text"},
      {"SELECT * FROM events(7)", "no log 7 is open"},
      {"SELECT * FROM contexts(NULL)", "no log named NULL"},
      {"SELECT nothere FROM events", "no such column"},
      {"SELECT zt_open_handle('zteb999999')", "no event base"},
  };
  for (const Case& c : cases) {
    std::string error;
    d.rows(c.sql, &error);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.sql << ": " << error;
  }
  // A closed log: gone for new queries, whole for the one that reads it.
  d.one("SELECT zt_open(" + sqlText(log_) + ", 'a')");
  // zt_close runs for each row of the scan that reads the same log. The first call closes it and
  // gives 1 and the later ones give 0, so the sum is 1, while the count shows that the scan still
  // reached the last event.
  auto closing =
      d.rows("SELECT sum(closed), count(*) FROM (SELECT zt_close('a') AS closed, time FROM events('a'))");
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0][0], "1");
  EXPECT_EQ(closing[0][1], std::to_string(eb_->numEvents()));
  std::string error;
  d.rows("SELECT count(*) FROM events('a')", &error);
  EXPECT_NE(error.find("no such file"), std::string::npos) << error;  // 'a' is now a file name
  // Closing what is no longer open gives 0 and is no error.
  EXPECT_EQ(d.number("SELECT zt_close(1)"), 0);
  // The host destroys its event base: an error, never a dangling read.
  auto eb = std::make_unique<ZTEventBase>();
  ASSERT_EQ(eb->load(log_.c_str()), 0);
  std::string why;
  // A positive result is the log's number, which the queries below use as it has no name.
  const int id = ztSqliteAddEventBase(d.db, *eb, "", &why);
  ASSERT_GT(id, 0) << why;
  EXPECT_EQ(d.number("SELECT count(*) FROM events(" + std::to_string(id) + ")"), eb_->numEvents());
  // Destroyed while the database still lists it; the next query must find that out before it
  // touches the event base.
  eb.reset();
  d.rows("SELECT count(*) FROM events(" + std::to_string(id) + ")", &error);
  EXPECT_NE(error.find("was closed by its owner"), std::string::npos) << error;
}

// The host changes its event base between queries: a context deleted and
// another added (same number of contexts and events) is seen, not read
// through a stale pointer.
TEST_F(SqlTest, ContextsDeletedBetweenQueries) {
  Db d;
  // Its own copy, as this test deletes a context and the suite's event base is shared.
  ZTEventBase eb;
  ASSERT_EQ(eb.load(log_.c_str()), 0);
  ASSERT_EQ(ztSqliteAddEventBase(d.db, eb, ""), 1);
  const double mid = (eb.startTime() + eb.endTime()) / 2;
  const std::string range =
      " WHERE time BETWEEN " + std::to_string(mid) + " AND " + std::to_string(mid + 1e-3);
  // A full walk before the change, so that the later queries meet tables already in use.
  EXPECT_EQ(d.number("SELECT count(*) FROM events"), eb.numEvents());
  ZTContext busiest = eb[0];
  for (ZTEBIter it = eb.begin(); it != eb.end(); ++it)
    if ((*it).size() > busiest.size()) busiest = *it;
  CContext* victim = eb.core()->contextFromUniqueId(busiest.uniqueId());
  // Worked out before contextDelete, while both numbers still include the context.
  const long long left = eb.numEvents() - busiest.size();
  eb.core()->contextDelete(victim);
  // Brings the number of contexts back to what it was, so comparing that count alone would show no
  // change.
  eb.core()->contextAdd("newcomer", 12345, 7, 0);
  ASSERT_EQ(d.number("SELECT count(*) FROM contexts"), eb.size());
  EXPECT_EQ(d.number("SELECT count(*) FROM events"), left);
  // The deleted context's id must match nothing, not the newcomer that came after it.
  EXPECT_EQ(d.number("SELECT count(*) FROM events WHERE context = " + std::to_string(busiest.uniqueId())), 0);
  // The count is left open; what matters is that a time range can be walked after the change
  // without an error, which number would report.
  EXPECT_GE(d.number("SELECT count(*) FROM events" + range), 0);
}

TEST_F(SqlTest, ExportWritesPlainTablesAndReplacesTheFileWhole) {
  const std::string out = dir_->file("export.db");
  // Not a database, so SQLite could not read the tables below had the export written into this
  // file instead of replacing it.
  testutil::writeFile(out, "an older file");
  ztSqliteExport({log_}, out);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(out.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Stays -1 when the query fails, which no expected count equals.
  auto count = [&](const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
  };
  EXPECT_EQ(count("SELECT count(*) FROM events"), eb_->numEvents());
  EXPECT_EQ(count("SELECT count(*) FROM contexts"), eb_->size());
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'index'"), 2);
  // The live tables over the same log, to compare the exported runs with.
  Db d;
  ASSERT_EQ(ztSqliteAddEventBase(d.db, *eb_, ""), 1);
  EXPECT_EQ(count("SELECT count(*) FROM runs"), d.number("SELECT count(*) FROM runs"));
  sqlite3_close(db);

  // A log that cannot be read: the old file stays, nothing is left beside it.
  const std::string before = testutil::readFile(out);
  // The first log is readable and the second is missing, so the failure comes with one good input
  // already named.
  EXPECT_NE(testutil::errorOf([&] {
              ztSqliteExport({log_, dir_->file("missing.log")}, out);
            }).find("no such file"),
            std::string::npos);
  EXPECT_EQ(testutil::readFile(out), before);
  DIR* dir = opendir(dir_->path().c_str());
  int files = 0;
  // Counts the names that begin with export.db, so a journal or temporary file named after the
  // target would be found too.
  while (dirent* e = readdir(dir))
    if (std::string(e->d_name).rfind("export.db", 0) == 0) ++files;
  closedir(dir);
  EXPECT_EQ(files, 1);
}

// The export writes a regular file or nothing: through a symbolic link its
// target (the link stays), and a device, FIFO, socket or directory is
// refused and stays what it was.
TEST_F(SqlTest, ExportFollowsTheRuleForFilesWritten) {
  testutil::TempDir scratch;
  // The list holds what could be made here; the device is absent when the process may not create
  // nodes.
  for (const testutil::SpecialPath& special : testutil::specialPaths(scratch.path())) {
    EXPECT_NE(testutil::errorOf([&] { ztSqliteExport({log_}, special.path); }).find(special.reason),
              std::string::npos)
        << special.path;
    // Asked after the refused export, so a path that was replaced by a regular file is noticed.
    EXPECT_EQ(testutil::fileType(special.path), special.type) << special.path;
  }
  const std::string link = scratch.path() + "/export.link";
  // A relative target is resolved from the link's own directory, so the export has to land in
  // scratch whatever the working directory is.
  ASSERT_EQ(::symlink("export.db", link.c_str()), 0);
  ztSqliteExport({log_}, link);
  // fileType uses lstat and so sees the link itself and not the file behind it.
  EXPECT_EQ(testutil::fileType(link), static_cast<mode_t>(S_IFLNK));
  EXPECT_GT(testutil::fileSize(scratch.path() + "/export.db"), 0);
}

// The module from the programs people use: each counts the events and the
// contexts of the log and must agree with zt.
TEST_F(SqlTest, ProgramsLoadTheExtension) {
  const std::string query =
      "SELECT count(*), (SELECT count(*) FROM contexts) FROM events(" + sqlText(log_) + ")";
  // The bar is the sqlite3 shell's default column separator; the Python and Tcl scripts print the
  // same form, so one expected text serves all three.
  const std::string expected = std::to_string(eb_->numEvents()) + "|" + std::to_string(eb_->size());
  const std::string ext = extension().substr(0, extension().size() - 3);  // SQLite adds .so
  // The -cmd option runs .load before the query is read, which needs the tables to exist.
  Shell s = shell("sqlite3 -batch -cmd " + sh(".load " + ext) + " :memory: " + sh(query));
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, expected + "\n");

  // With -c, argv[1] is the first word after the program text, here the extension's path, and
  // argv[2] is the query.
  const std::string py =
      "import sqlite3, sys\n"
      "c = sqlite3.connect(':memory:')\n"
      "c.enable_load_extension(True)\n"
      "c.load_extension(sys.argv[1])\n"
      "c.enable_load_extension(False)\n"
      "n, k = c.execute(sys.argv[2]).fetchone()\n"
      "print(f'{n}|{k}')\n";
  s = shell("/usr/bin/python3 -c " + sh(py) + " " + sh(extension()) + " " + sh(query));
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, expected + "\n");

  // The braces keep Tcl from substituting $::ext; SQLite's Tcl binding binds the variable as a
  // value, so the path needs no SQL quoting.
  const std::string tcl =
      "package require sqlite3\n"
      "sqlite3 db :memory:\n"
      "db enable_load_extension 1\n"
      "db eval {SELECT load_extension($::ext)}\n"
      "db enable_load_extension 0\n"
      "puts [join [db eval $::query] |]\n";
  const std::string script = dir_->file("count.tcl");
  // The two set lines come first, because the script reads both variables. Braces take the quotes
  // in the query literally.
  testutil::writeFile(script, "set ext {" + extension() + "}\nset query {" + query + "}\n" + tcl);
  s = shell("tclsh " + sh(script));
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, expected + "\n");

  const std::string zt = sh(stage() + "/bin/zt");
  // The CSV output starts with a header of the column aliases and ends its lines with a carriage
  // return and a newline.
  s = shell(zt + " sql --csv " + sh(log_) + " " +
            sh("SELECT count(*) AS n, (SELECT count(*) FROM contexts) AS k FROM events"));
  EXPECT_EQ(s.out, "n,k\r\n" + std::to_string(eb_->numEvents()) + "," + std::to_string(eb_->size()) + "\r\n");
}

// zt sql gives what zt contexts and zt events give, through SQL.
TEST_F(SqlTest, ZtSqlMatchesZtEventsAndContexts) {
  const std::string zt = sh(stage() + "/bin/zt");
  Shell contexts = shell(zt + " contexts --csv " + sh(log_));
  Shell sql =
      shell(zt + " sql --csv " + sh(log_) + " " + sh("SELECT name, taskId, priority, events FROM contexts"));
  EXPECT_EQ(sql.status, 0);
  // Compared byte for byte, header included, so the columns are selected under the names and in
  // the order zt contexts uses.
  EXPECT_EQ(sql.out, contexts.out);

  // zt events' first columns; its last (the parameters by name) is text
  // that SQL has in p0 ... p6.
  Shell events = shell(zt + " events --csv " + sh(log_));
  // The query goes in on standard input and ends in a semicolon. The aliases and the nine decimals
  // give the header and the times of zt events, and the join takes the log as well as the id,
  // since an id belongs to one log.
  sql = shell("echo " +
              sh("SELECT printf('%.9f', time) AS time, c.name AS context, e.type, e.name, text, object "
                 "FROM events e JOIN contexts c ON c.id = e.context AND c.log = e.log ORDER BY time;") +
              " | " + zt + " sql --csv " + sh(log_));
  EXPECT_EQ(sql.status, 0);
  const auto fromSql = clitest::csv(sql.out);
  auto fromZt = clitest::csv(events.out);
  // Cut to the six columns SQL selects. The minimum keeps a shorter row as it is, where a plain
  // resize would pad it with empty cells and hide the difference.
  for (auto& row : fromZt) row.resize(std::min<std::size_t>(row.size(), 6));
  ASSERT_EQ(fromSql.size(), fromZt.size());
  // Fatal, so one shifted row does not bring a message for each row after it.
  for (std::size_t i = 0; i < fromSql.size(); ++i) ASSERT_EQ(fromSql[i], fromZt[i]) << "row " << i;

  // The error text is joined to standard output, where shell can capture it.
  Shell bad = shell(zt + " sql " + sh(log_) + " 'SELECT * FROM nowhere' 2>&1");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("no such table: nowhere"), std::string::npos) << bad.out;
  // zt export --sqlite: a database the plain sqlite3 shell reads.
  const std::string db = dir_->file("zt-export.db");
  Shell exported = shell(zt + " export --quiet --sqlite " + sh(db) + " " + sh(log_));
  EXPECT_EQ(exported.status, 0);
  // Two statements in one call: the counts come on a line each, in this order.
  Shell counted =
      shell("sqlite3 -batch " + sh(db) + " 'SELECT count(*) FROM events; SELECT count(*) FROM contexts'");
  EXPECT_EQ(counted.out, std::to_string(eb_->numEvents()) + "\n" + std::to_string(eb_->size()) + "\n");

  Shell schema = shell(zt + " sql --schema");
  EXPECT_NE(schema.out.find("CREATE TABLE \"events\"(\"log\" INTEGER"), std::string::npos);
}

// Real LTTng kernel traces, imported: every log's counts through SQL match
// the library's.
TEST(SqlRealTraceTest, ImportedTracesMatchTheLibrary) {
  TempDir dir;
  const std::string trace = testutil::sourceDir() + "/tests/data/real-traces/tracecompass-bug446190/ctf";
  const std::string out = dir.file("logs");
  Shell imported = shell(sh(stage() + "/bin/zt") + " import " + sh(trace) + " -o " + sh(out) + " 2>&1");
  ASSERT_EQ(imported.status, 0) << imported.out;
  DIR* d = opendir(out.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> logs;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // Keeps names ending in .log with something before it, which also drops the entries for the
    // directory itself and its parent.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) logs.push_back(out + "/" + name);
  }
  closedir(d);
  ASSERT_FALSE(logs.empty());
  Db db;
  for (const std::string& log : logs) {
    // A second load of the same file, independent of the one zt_open makes, gives the expected
    // figures.
    ZTEventBase eb;
    ASSERT_EQ(eb.load(log.c_str()), 0);
    // The logs stay open through the loop, so the queries name this id; without it they would
    // count the earlier logs too.
    const std::string id = db.one("SELECT zt_open(" + sqlText(log) + ")");
    EXPECT_EQ(db.number("SELECT count(*) FROM events(" + id + ")"), eb.numEvents()) << log;
    EXPECT_EQ(db.number("SELECT count(*) FROM contexts(" + id + ")"), eb.size()) << log;
    auto rows = db.rows("SELECT name, events FROM contexts(" + id + ")");
    ASSERT_EQ(rows.size(), eb.size());
    for (unsigned i = 0; i < eb.size(); ++i) {
      EXPECT_EQ(rows[i][0], eb[i].name());
      EXPECT_EQ(rows[i][1], std::to_string(eb[i].size()));
    }
    const double mid = (eb.startTime() + eb.endTime()) / 2;
    // std::to_string keeps six decimals, so 12.34567891 reaches SQL as 12.345679. The library is
    // given the bounds after the same round trip, or an event between the exact and the rounded
    // bound would be counted on one side alone.
    EXPECT_EQ(db.number("SELECT count(*) FROM events(" + id + ") WHERE time BETWEEN " + std::to_string(mid) +
                        " AND " + std::to_string(mid + 0.01)),
              Expected{eb}.inRange(std::stod(std::to_string(mid)), std::stod(std::to_string(mid + 0.01))));
  }
  // Every zt_open above must have added one log and none may have replaced another.
  EXPECT_EQ(db.number("SELECT count(*) FROM logs"), static_cast<long long>(logs.size()));
}

}  // namespace
