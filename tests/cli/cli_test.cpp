// zt as a user runs it: info, contexts, stats and cpuload on simulator logs,
// each as a table, CSV and JSON checked against what the library says of the
// same log; time ranges at their edges; several logs at once; bad input.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "cli_support.h"

namespace clitest {
namespace {

using nlohmann::json;

// Runs zt as a child process and compares its output, exit status and error lines with the
// library's own reading of the same logs. The suite makes two logs, one for processor 0 and one
// for processor 1, and loads the first into an event base that the tests share as their reference.
// Each test gets a fresh work directory for the child's output and its own files. ok() and
// okJson() are for runs that must succeed silently; zt() is for those that warn, fail or are
// expected to print nothing.
class CliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testutil::TempDir;
    log_ = dir_->file("target.log");
    ASSERT_TRUE(testutil::ztsimLog(log_, "--seed 3 --events 30000 --tasks 6"));
    other_ = dir_->file("other.log");
    ASSERT_TRUE(testutil::ztsimLog(other_, "--seed 4 --events 5000 --tasks 3 --cpu 1"));
    eb_ = new ZTEventBase;
    ASSERT_EQ(eb_->load(log_.c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete eb_;
    delete dir_;
  }
  Result zt(const std::vector<std::string>& args) { return run(args, work_.path()); }
  // A successful run with its standard output; nothing on standard error.
  std::string ok(const std::vector<std::string>& args) {
    Result r = zt(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  // Output that isn't JSON becomes a test failure that shows the text, and the caller gets a null
  // value. Its size is 0, so the size checks that follow in many tests fail instead of the test
  // ending in an exception.
  json okJson(const std::vector<std::string>& args) {
    std::string out = ok(args);
    try {
      return json::parse(out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << out;
      return json();
    }
  }

  static testutil::TempDir* dir_;
  static std::string log_, other_;
  static ZTEventBase* eb_;
  testutil::TempDir work_;
};

testutil::TempDir* CliTest::dir_;
std::string CliTest::log_, CliTest::other_;
ZTEventBase* CliTest::eb_;

// Keeps the order of the event base's iterator. Tests compare zt's rows with this vector index by
// index, so the order matters as much as the contents.
std::vector<ZTContext> contextsOf(const ZTEventBase& eb) {
  std::vector<ZTContext> out;
  for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) out.push_back(*it);
  return out;
}

TEST_F(CliTest, InfoSaysWhatTheEventBaseSays) {
  const std::string bytes = std::to_string(testutil::fileSize(log_));
  std::vector<std::string> table = lines(ok({"info", log_}));
  // Labels are padded to 11 characters, the longest one, outOfOrder, plus a blank. The whole table
  // is compared at once, so an added, missing or moved line fails too.
  const std::vector<std::string> expected = {
      "file       " + log_,
      "bytes      " + bytes,
      "events     " + std::to_string(eb_->numEvents()),
      "contexts   " + std::to_string(eb_->size()),
      "start      " + fixed9(eb_->startTime()),
      "end        " + fixed9(eb_->endTime()),
      "duration   " + fixed9(eb_->endTime() - eb_->startTime()),
      "processor  0",
      "errors     " + std::to_string(eb_->loadReport().kernelErrors),
      "outOfOrder 0",
  };
  EXPECT_EQ(table, expected);

  auto rows = csv(ok({"info", "--csv", log_}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"file", "bytes", "events", "contexts", "start", "end",
                                               "duration", "processor", "kernelErrors", "cutOff",
                                               "wholeBytes", "logEnd", "outOfOrder"}));
  // Flags are 0 and 1 in CSV but false and true in JSON. For a log that isn't cut off, wholeBytes
  // is the size of the file.
  EXPECT_EQ(rows[1][9], "0");
  EXPECT_EQ(rows[1][10], bytes);
  EXPECT_EQ(rows[1][11], "1");
  EXPECT_EQ(rows[1][12], "0");
  EXPECT_EQ(rows[1][0], log_);
  EXPECT_EQ(rows[1][1], bytes);
  EXPECT_EQ(rows[1][2], std::to_string(eb_->numEvents()));
  EXPECT_EQ(rows[1][5], fixed9(eb_->endTime()));

  json j = okJson({"info", "--json", log_});
  EXPECT_EQ(j["file"], log_);
  EXPECT_EQ(j["bytes"], testutil::fileSize(log_));
  EXPECT_EQ(j["events"], eb_->numEvents());
  EXPECT_EQ(j["contexts"], eb_->size());
  // Compared exactly, unlike the nine decimals of the table and CSV: JSON has to carry enough
  // digits to give back the same double.
  EXPECT_EQ(j["start"].get<double>(), eb_->startTime());
  EXPECT_EQ(j["end"].get<double>(), eb_->endTime());
  EXPECT_EQ(j["duration"].get<double>(), eb_->endTime() - eb_->startTime());
  EXPECT_EQ(j["processor"], 0);
  EXPECT_EQ(j["kernelErrors"], 0);
  EXPECT_EQ(j["cutOff"], false);
  EXPECT_EQ(j["wholeBytes"], testutil::fileSize(log_));
  EXPECT_EQ(j["logEnd"], true);
  EXPECT_EQ(j["outOfOrder"], 0);

  // Several logs: one block, row or object each, in the order given.
  json both = okJson({"info", "--json", log_, other_});
  // One log gives a bare object, as above; two give an array of such objects.
  ASSERT_TRUE(both.is_array());
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1]["file"], other_);
  EXPECT_EQ(both[1]["processor"], 1);
  // One header for both logs, then a row each.
  EXPECT_EQ(csv(ok({"info", "--csv", log_, other_})).size(), 3u);
  // 10 lines, the blank one and 10 more make 21.
  EXPECT_EQ(lines(ok({"info", log_, other_})).size(), 21u);  // two blocks and a blank line
}

// The plug-in's count of kernel errors, and a log cut off inside a record:
// what came before the cut, with a warning that says where.
TEST_F(CliTest, InfoTellsKernelErrorsAndACutOffLog) {
  const std::string faults = work_.file("faults.log");
  ASSERT_TRUE(testutil::ztsimLog(faults, "--seed 8 --events 20000 --faults"));
  ZTEventBase eb;
  ASSERT_EQ(eb.load(faults.c_str()), 0);
  // Without errors in the log the comparison below would be 0 with 0 and prove nothing.
  ASSERT_GT(eb.loadReport().kernelErrors, 0);
  EXPECT_EQ(okJson({"info", "--json", faults})["kernelErrors"], eb.loadReport().kernelErrors);

  std::string bytes = testutil::readFile(log_);
  const std::string cut = work_.file("cut.log");
  // Half the bytes, wherever that falls. The check of cutOff below makes sure the cut hit the
  // inside of a record; on a boundary there would be no warning to test.
  testutil::writeFile(cut, bytes.substr(0, bytes.size() / 2));
  ZTEventBase part;
  ASSERT_EQ(part.load(cut.c_str()), 0);
  ASSERT_EQ(part.loadReport().cutOff, 1);
  // Not ok(), which would fail on the warning: a cut-off log still ends with status 0, its data on
  // standard output and the warning on standard error.
  Result r = zt({"info", "--json", cut});
  EXPECT_EQ(r.status, 0);
  // Both figures come from outside zt: the end of the last whole record from the library's load
  // report, the length from the bytes written above.
  EXPECT_EQ(r.err, "zt: " + cut + ": warning: cut off inside a record at byte " +
                       std::to_string(part.loadReport().wholeBytes) + " (of " +
                       std::to_string(bytes.size() / 2) + ")\n");
  json cutInfo = json::parse(r.out);
  EXPECT_EQ(cutInfo["events"], part.numEvents());
  EXPECT_EQ(cutInfo["cutOff"], true);
  EXPECT_EQ(cutInfo["wholeBytes"], part.loadReport().wholeBytes);
  EXPECT_EQ(cutInfo["logEnd"], false);
  auto rows = csv(zt({"info", "--csv", cut}).out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][9], "1");
  EXPECT_EQ(rows[1][10], std::to_string(part.loadReport().wholeBytes));
}

// A log whose ticks go back inside a task's context: the load keeps the
// events and counts those out of order; zt info says how many, as a line
// of its table, a CSV column and a JSON member.
TEST_F(CliTest, InfoTellsEventsOutOfOrder) {
  std::string bytes;  // little-endian records of the reference kernel
  // Writes the type as two bytes and each word as four, lowest byte first, then the data as it is.
  // Type 21 becomes 15 00 and tick 200 becomes c8 00 00 00.
  auto record = [&](uint16_t type, std::initializer_list<uint32_t> words, const std::string& data = "") {
    bytes.push_back(static_cast<char>(type));
    bytes.push_back(static_cast<char>(type >> 8));
    for (uint32_t w : words)
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(w >> (8 * i)));
    bytes += data;
  };
  record(4, {0, 1, 1000000, 0, 0});  // logBegin at tick 0: version 1, 1 MHz, processor 0
  record(5, {1, 10, 1}, "a");        // taskInfo (no timestamp): task 1 "a"
  record(56, {});                    // taskListEnd
  record(10, {100, 1});              // ctxSwitch to task 1 at tick 100
  // 150 and 120 come after 200 and are out of order; 250 is past them all again. That makes 2, the
  // number expected below.
  for (uint32_t ticks : {200u, 150u, 120u, 250u}) record(21, {ticks, 7, 1});  // semGive
  record(70, {300});                                                          // logEnd
  const std::string log = work_.file("backwards.log");
  testutil::writeFile(log, bytes);
  ZTEventBase eb;
  ASSERT_EQ(eb.load(log.c_str()), 0);
  // Settles the library's count first, so that a failure further down points at zt's output and
  // not at the load.
  ASSERT_EQ(eb.loadReport().outOfOrder, 2);

  std::vector<std::string> table = lines(ok({"info", log}));
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.back(), "outOfOrder 2");
  auto rows = csv(ok({"info", "--csv", log}));
  ASSERT_EQ(rows.size(), 2u);
  // Has to hold before column 12 is read, as indexing a shorter row would be undefined.
  ASSERT_EQ(rows[0].size(), 13u);
  EXPECT_EQ(rows[0][12], "outOfOrder");
  EXPECT_EQ(rows[1][12], "2");
  EXPECT_EQ(okJson({"info", "--json", log})["outOfOrder"], 2);
}

TEST_F(CliTest, ContextsComeInTheEventBasesOrderWithTheirFigures) {
  const std::vector<ZTContext> contexts = contextsOf(*eb_);
  json j = okJson({"contexts", "--json", log_});
  // The loop below indexes both sides by i, so a difference in length must stop the test here.
  ASSERT_EQ(j.size(), contexts.size());
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    SCOPED_TRACE(contexts[i].name());
    EXPECT_EQ(j[i]["name"], contexts[i].name());
    EXPECT_EQ(j[i]["taskId"], contexts[i].taskId());
    EXPECT_EQ(j[i]["priority"], contexts[i].priority());
    EXPECT_EQ(j[i]["events"], contexts[i].size());
  }

  auto rows = csv(ok({"contexts", "--csv", log_}));
  // One more than the contexts for the header, which is why row i + 1 belongs to context i.
  ASSERT_EQ(rows.size(), contexts.size() + 1);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"name", "taskId", "priority", "events"}));
  for (std::size_t i = 0; i < contexts.size(); ++i)
    EXPECT_EQ(rows[i + 1], (std::vector<std::string>{contexts[i].name(), std::to_string(contexts[i].taskId()),
                                                     std::to_string(contexts[i].priority()),
                                                     std::to_string(contexts[i].size())}));

  // The table: aligned columns, the task id in hex.
  std::vector<std::string> table = lines(ok({"contexts", log_}));
  ASSERT_EQ(table.size(), contexts.size() + 1);
  // Equal line lengths stand for aligned columns: the header sets the width and every row has to
  // be padded to it.
  const std::size_t width = table[0].size();
  for (const std::string& line : table) EXPECT_EQ(line.size(), width) << line;
  // If no context is idle, find_if gives the end and idle equals the size, which the check below
  // catches before it is used as an index.
  const std::size_t idle =
      std::find_if(contexts.begin(), contexts.end(), [](const ZTContext& c) { return c.isIdle(); }) -
      contexts.begin();
  ASSERT_LT(idle, contexts.size());
  // Skips the header line. rfind with position 0 can only match at the start, so this asks for a
  // line that begins with "idle ".
  EXPECT_EQ(table[idle + 1].rfind("idle ", 0), 0u);
  EXPECT_NE(table[idle + 1].find(" 0xffffffff "), std::string::npos);
}

TEST_F(CliTest, ContextsSortByNamePriorityOrEvents) {
  std::vector<ZTContext> contexts = contextsOf(*eb_);
  // The orders zt is held to: names and priorities rise, events fall. Names are turned into
  // strings first, since comparing the plain pointers would order addresses and not text.
  struct Case {
    const char* key;
    bool (*before)(const ZTContext&, const ZTContext&);
  } cases[] = {
      {"name", [](const ZTContext& a, const ZTContext& b) { return std::string(a.name()) < b.name(); }},
      {"priority", [](const ZTContext& a, const ZTContext& b) { return a.priority() < b.priority(); }},
      {"events", [](const ZTContext& a, const ZTContext& b) { return a.size() > b.size(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<ZTContext> sorted = contexts;
    // Stable, so contexts of equal priority or event count keep the event base's order. zt must
    // break ties the same way, or the names below differ.
    std::stable_sort(sorted.begin(), sorted.end(), c.before);
    json j = okJson({"contexts", "--json", "--sort", c.key, log_});
    ASSERT_EQ(j.size(), sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(j[i]["name"], sorted[i].name()) << i;
  }
}

// Both ends of a range are in it: ranges that begin or end exactly on an
// event's time, an empty one between two events, one of no width.
TEST_F(CliTest, TimeRangesIncludeTheirEdges) {
  // Starts as a context that tests false, so the first one is taken whatever its size; after that
  // only a strictly larger one replaces it.
  ZTContext busiest;
  for (const ZTContext& c : contextsOf(*eb_))
    if (!busiest || c.size() > busiest.size()) busiest = c;
  // Times of real events, so a range that wrongly left out an edge would lose at least one of
  // them. Index 11 is read below too, so the busiest context needs at least 12 events.
  const double t1 = busiest[10].timeStamp(), t2 = busiest[busiest.size() / 2].timeStamp();
  const double between = (busiest[10].timeStamp() + busiest[11].timeStamp()) / 2;
  // In turn: both ends on events, no width, up to the log's end, from its start, a point between
  // two events, and a range far wider than the log.
  const double ranges[][2] = {{t1, t2},           {t1, t1}, {t2, eb_->endTime()}, {eb_->startTime(), t1},
                              {between, between}, {-5, 1e9}};
  for (const auto& r : ranges) {
    const std::string from = fixed9(r[0]), to = fixed9(r[1]);
    // zt gets the bounds as text with nine decimals, so the expected counts must use those rounded
    // values. An event at 0.1234567894 is written as 0.123456789; with the unrounded time the two
    // sides could disagree about an event on the edge.
    const double f = std::stod(from), t = std::stod(to);
    SCOPED_TRACE(from + " .. " + to);
    json j = okJson({"contexts", "--json", "--from", from, "--to", to, log_});
    unsigned total = 0;
    std::vector<ZTContext> contexts = contextsOf(*eb_);
    ASSERT_EQ(j.size(), contexts.size());
    for (std::size_t i = 0; i < contexts.size(); ++i) {
      unsigned n = eventsIn(contexts[i], f, t);
      EXPECT_EQ(j[i]["events"], n) << contexts[i].name();
      total += n;
    }
    json info = okJson({"info", "--json", "--from", from, "--to", to, log_});
    // info counts over the whole log what contexts counts one by one, so the sum has to agree.
    EXPECT_EQ(info["events"], total);
    // A range can hold no events, and then there is no first or last one whose time could be
    // checked.
    if (total > 0) {
      EXPECT_GE(info["start"].get<double>(), f);
      EXPECT_LE(info["end"].get<double>(), t);
    }
  }
  // Only one end.
  json j = okJson({"info", "--json", "--from", fixed9(t2), log_});
  // With --from alone the end stays that of the log.
  EXPECT_EQ(j["end"].get<double>(), eb_->endTime());
  unsigned n = 0;
  // HUGE_VAL leaves the upper end open, and t2 takes the same way through nine decimals as the
  // option given to zt.
  for (const ZTContext& c : contextsOf(*eb_)) n += eventsIn(c, std::stod(fixed9(t2)), HUGE_VAL);
  EXPECT_EQ(j["events"], n);
}

TEST_F(CliTest, SeveralLogsNameTheirContextsLogColonName) {
  ZTEventBase other;
  ASSERT_EQ(other.load(other_.c_str()), 0);
  json j = okJson({"contexts", "--json", log_, other_});
  ASSERT_EQ(j.size(), eb_->size() + other.size());
  // LOG is the file's base name.
  EXPECT_EQ(j[0]["name"], "target.log:" + std::string((*eb_)[0].name()));
  // The logs' contexts follow each other in the order given, so the second log's begin at index
  // eb_->size().
  EXPECT_EQ(j[eb_->size()]["name"], "other.log:" + std::string(other[0].name()));

  // A plain name picks the context in every log, LOG:NAME in that one (LOG
  // as the labels show it, or the path as given).
  json both = okJson({"stats", "--json", "-c", "tBackground", log_, other_});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["context"], "target.log:tBackground");
  EXPECT_EQ(both[1]["context"], "other.log:tBackground");
  EXPECT_EQ(both[1]["events"], other.ctxFromName("tBackground").size());
  // The label's form and the full path must both pick the context of the second log alone; the
  // answer carries the short label either way.
  for (const std::string& name : std::vector<std::string>{"other.log:tBackground", other_ + ":tBackground"}) {
    json one = okJson({"stats", "--json", "-c", name, log_, other_});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["context"], "other.log:tBackground");
  }

  // Two logs of one base name in different directories: named by their
  // paths as given, so that they can be told apart.
  testutil::TempDir elsewhere;
  // Has the base name of log_ but the contents of other_, so its contexts are expected under the
  // names found in other.
  const std::string twin = elsewhere.file("target.log");
  testutil::writeFile(twin, testutil::readFile(other_));
  json twins = okJson({"contexts", "--json", log_, twin, other_});
  // Only the two that clash are shown by path. other.log is still unique and keeps its base name,
  // even beside them.
  EXPECT_EQ(twins[0]["name"], log_ + ":" + (*eb_)[0].name());
  EXPECT_EQ(twins[eb_->size()]["name"], twin + ":" + other[0].name());
  EXPECT_EQ(twins[eb_->size() + other.size()]["name"], "other.log:" + std::string(other[0].name()));
}

// What the pack itself gives, run by the test through the library.
std::vector<std::vector<std::string>> taskstats(const ZTEventBase& eb, double from, double to,
                                                const std::vector<ZTContext>& contexts) {
  // Loading comes first, then perform, then the cells: a header row and one row for each context,
  // as text. The checks don't stop the test, so a failed step still returns whatever cells there
  // are, and the callers compare them.
  ZTAnalysisPack pack(&eb);
  EXPECT_EQ(pack.analysisPackLoad(testutil::stageDir() + "/lib/dazazi/packs/taskstats.so"), 1);
  EXPECT_EQ(pack.perform(from, to, contexts), 1);
  return pack.cells();
}

TEST_F(CliTest, StatsIsTheTaskstatsTable) {
  const std::vector<ZTContext> all = contextsOf(*eb_);
  auto cells = taskstats(*eb_, eb_->startTime(), eb_->endTime(), all);
  ASSERT_EQ(cells.size(), all.size() + 1);
  // Cell for cell as text, so the number of decimals counts too.
  EXPECT_EQ(csv(ok({"stats", "--csv", log_})), cells);

  json j = okJson({"stats", "--json", log_});
  ASSERT_EQ(j.size(), all.size());
  // Row 0 of the cells is the header, so row r belongs to JSON object r - 1.
  for (std::size_t r = 1; r < cells.size(); ++r) {
    EXPECT_EQ(j[r - 1]["context"], cells[r][0]);
    EXPECT_EQ(j[r - 1]["events"], std::stoul(cells[r][1]));
    EXPECT_EQ(j[r - 1]["switchesIn"], std::stoul(cells[r][2]));
    // The cell is decimal text. Its value and the JSON number may differ by a few units in the
    // last place, not by more.
    EXPECT_DOUBLE_EQ(j[r - 1]["timeRunning"].get<double>(), std::stod(cells[r][3]));
    EXPECT_DOUBLE_EQ(j[r - 1]["longestRun"].get<double>(), std::stod(cells[r][4]));
  }

  // Chosen contexts (in the event base's order) over a part of the log; a
  // fresh event base, since cells that were not exported stay.
  ZTEventBase eb;
  ASSERT_EQ(eb.load(log_.c_str()), 0);
  // Rounded to the nine decimals zt will read, so that the pack and the command measure exactly
  // the same stretch of the log.
  const double from = std::stod(fixed9(eb.endTime() / 3)), to = std::stod(fixed9(eb.endTime() / 2));
  std::vector<ZTContext> chosen;
  for (const ZTContext& c : contextsOf(eb))
    if (std::string(c.name()) == "idle" || std::string(c.name()) == "tBackground") chosen.push_back(c);
  cells = taskstats(eb, from, to, chosen);
  // -c and --context are mixed on purpose: they are one option and add up. The result has to match
  // the pack run over the same two contexts and the same range.
  EXPECT_EQ(csv(ok({"stats", "--csv", "-c", "tBackground", "--context", "idle", "--from", fixed9(from),
                    "--to", fixed9(to), log_})),
            cells);
  std::vector<std::string> table = lines(ok({"stats", "-c", "idle", log_}));
  ASSERT_EQ(table.size(), 2u);
  // Pins the header to the blank, while the line after it checks only that the row is as wide.
  EXPECT_EQ(table[0], "context  events  switchesIn  timeRunning   longestRun");
  EXPECT_EQ(table[0].size(), table[1].size());
}

TEST_F(CliTest, CpuloadIsTheCpuloadPacksValues) {
  // Everything but idle, which is what zt cpuload must measure when no context is named.
  std::vector<ZTContext> busy;
  for (const ZTContext& c : contextsOf(*eb_))
    if (!c.isIdle()) busy.push_back(c);
  // A usual number, one that rarely divides the duration evenly, and a single window over the
  // whole log, where the first window is also the last.
  for (int windows : {100, 7, 1}) {
    SCOPED_TRACE(windows);
    ZTAnalysisPack pack(eb_);
    ASSERT_EQ(pack.analysisPackLoad(testutil::stageDir() + "/lib/dazazi/packs/cpuload.so"), 1);
    // Set before perform, which works with the number of windows given here.
    pack.parameterSet("windows", std::to_string(windows));
    ASSERT_EQ(pack.perform(eb_->startTime(), eb_->endTime(), busy), 1);
    const auto& values = pack.values();
    json j = okJson({"cpuload", "--json", "-w", std::to_string(windows), log_});
    ASSERT_EQ(j.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(j[i]["start"].get<double>(), values[i].time);
      // A window ends where the next one starts, so the windows leave no gap; the last one has no
      // successor and ends with the log.
      EXPECT_EQ(j[i]["end"].get<double>(), i + 1 < values.size() ? values[i + 1].time : eb_->endTime());
      // The pack's values are in hundredths of what zt shows: 1234 there is 12.34 here.
      EXPECT_DOUBLE_EQ(j[i]["cpuload"].get<double>(), values[i].value / 100.0);
    }
    auto rows = csv(ok({"cpuload", "--csv", "--windows", std::to_string(windows), log_}));
    ASSERT_EQ(rows.size(), values.size() + 1);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"start", "end", "cpuload"}));
    char load[32];
    // CSV shows the load with two decimals, so the expected text is made the same way.
    std::snprintf(load, sizeof load, "%.2f", values.back().value / 100.0);
    EXPECT_EQ(rows.back(),
              (std::vector<std::string>{fixed9(values.back().time), fixed9(eb_->endTime()), load}));
  }
  // Everything, idle included, is the whole processor.
  json j = okJson({"cpuload", "--json", "-w", "4", "-c", "idle", "-c", "tBackground", "--from", "0", "--to",
                   "0.01", log_});
  // Four windows over 0.01 s are 0.0025 s each. The first must start and the last must end exactly
  // on the bounds given, even where the log itself begins or ends elsewhere.
  ASSERT_EQ(j.size(), 4u);
  EXPECT_EQ(j[0]["start"], 0.0);
  EXPECT_EQ(j[3]["end"], 0.01);
}

// Several logs on one time axis: the same windows for each, tiling the
// range from the earliest start to the latest end.
TEST_F(CliTest, CpuloadOfSeveralLogsSharesTheWindows) {
  ZTEventBase other;
  ASSERT_EQ(other.load(other_.c_str()), 0);
  json j = okJson({"cpuload", "--json", "-w", "10", log_, other_});
  // Ten windows for each of two logs, grouped by log: rows 0 to 9 are the first one's and 10 to 19
  // the second's. So i and i + 10 are the same window.
  ASSERT_EQ(j.size(), 20u);
  // The range spans both logs, so a log that starts later or ends earlier than the other still has
  // rows for all ten windows.
  const double from = std::min(eb_->startTime(), other.startTime()),
               to = std::max(eb_->endTime(), other.endTime());
  EXPECT_EQ(j[0]["start"].get<double>(), from);
  EXPECT_EQ(j[9]["end"].get<double>(), to);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(j[i]["log"], "target.log");
    EXPECT_EQ(j[i + 10]["log"], "other.log");
    EXPECT_EQ(j[i]["start"], j[i + 10]["start"]);
    EXPECT_EQ(j[i]["end"], j[i + 10]["end"]);
  }
  // The other log's share is the pack's over those same windows.
  std::vector<ZTContext> busy;
  for (const ZTContext& c : contextsOf(other))
    if (!c.isIdle()) busy.push_back(c);
  ZTAnalysisPack pack(&other);
  ASSERT_EQ(pack.analysisPackLoad(testutil::stageDir() + "/lib/dazazi/packs/cpuload.so"), 1);
  pack.parameterSet("windows", "10");
  // Uses the common range and not the other log's own, as windows cut from a different range would
  // hold different loads.
  ASSERT_EQ(pack.perform(from, to, busy), 1);
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_DOUBLE_EQ(j[i + 10]["cpuload"].get<double>(), pack.values()[i].value / 100.0);
}

// --from and --to in seconds, or with a unit.
TEST_F(CliTest, TimesTakeUnits) {
  const double end = eb_->endTime();
  struct Case {
    std::string text;
    // The seconds each spelling stands for. The fourth one has the micro sign in UTF-8, which must
    // mean the same as a plain u.
    double seconds;
  } cases[] = {{"0.0015", 0.0015},    {"1.5ms", 1.5e-3},   {"1500us", 1.5e-3}, {"1500\xc2\xb5s", 1.5e-3},
               {"1500000ns", 1.5e-3}, {"0.0015s", 0.0015}, {"15e-4s", 15e-4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    json j = okJson({"contexts", "--json", "--from", c.text, "--to", fixed9(end), log_});
    // The same moment in plain seconds: 1.5ms is passed as 0.001500000. The two runs must agree on
    // every context's count, so a wrong factor shows as soon as it moves an event across the
    // start.
    json k = okJson({"contexts", "--json", "--from", fixed9(c.seconds), "--to", fixed9(end), log_});
    EXPECT_EQ(j, k);
  }
  // A blank before the unit, a unit without a number, unknown and upper-case units, a hexadecimal
  // number, infinity and a doubled unit.
  for (const char* bad : {"1.5 ms", "ms", "1.5m", "1.5sec", "0x1p3", "1.5MS", "inf", "2ss"}) {
    Result r = zt({"info", "--from", bad, log_});
    EXPECT_EQ(r.status, 2) << bad;
    // at() throws if standard error is empty, where plain indexing would be undefined.
    EXPECT_EQ(lines(r.err).at(0), std::string("zt: --from: '") + bad +
                                      "' is not a time (seconds, or a number and s, ms, us or ns)");
  }
}

// zt alone lists its commands, as --help does; the manual page points on.
TEST_F(CliTest, NoArgumentsListTheCommands) {
  Result r = zt({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, zt({"--help"}).out);
  // Looks for the name at the start of a line, indented by two blanks and followed by one, so a
  // mention inside another command's description doesn't count.
  for (const char* command : {"info", "contexts", "events", "stats", "cpuload", "record", "import"})
    EXPECT_NE(r.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
  const std::string page = testutil::readFile(testutil::stageDir() + "/share/man/man1/zt.1");
  // The page is read as roff source, in which the hyphens of an option are written with
  // backslashes.
  for (const char* part : {".SH SEE ALSO", ".BR ztview (1)", ".BR ztsim (1)", ".SH EXAMPLES", "\\-\\-delta"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
}

// Every bad input: one line that says what is wrong, the right status,
// nothing on standard output; usage errors add the usage line.
TEST_F(CliTest, BadInputIsToldInOneLine) {
  const std::string kNotATime = "is not a time (seconds, or a number and s, ms, us or ns)";
  const std::string empty = work_.file("empty.log"), text = work_.file("text.log");
  testutil::writeFile(empty, "");
  testutil::writeFile(text, "this is not an event log\n");
  const std::string missing = work_.file("missing.log");
  // One row per mistake: status 1 where the log, context, range or output path is at fault, 2
  // where the command line itself can't be accepted.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // the first line of standard error
  } cases[] = {
      {{"info", missing}, 1, "zt: " + missing + ": no such file"},
      {{"contexts", work_.path()}, 1, "zt: " + work_.path() + ": is a directory"},
      {{"info", empty}, 1, "zt: " + empty + ": empty file, not an event log"},
      {{"stats", text}, 1, "zt: " + text + ": not an event log"},
      {{"info", log_, missing}, 1, "zt: " + missing + ": no such file"},
      {{"stats", "-c", "tNobody", log_}, 1, "zt: " + log_ + ": no context named 'tNobody'"},
      {{"cpuload", "-c", "nope", log_, other_}, 1, "zt: no context named 'nope'"},
      {{"cpuload", "--from", "0.1", "--to", "0.1", log_},
       1,
       "zt: " + log_ + ": no time to measure from 0.1 to 0.1"},
      {{"info", "--from", "soon", log_}, 2, "zt: --from: 'soon' " + kNotATime},
      {{"contexts", "--to", "1e999", log_}, 2, "zt: --to: '1e999' " + kNotATime},
      {{"contexts", "--to", "nan", log_}, 2, "zt: --to: 'nan' " + kNotATime},
      {{"info", "--from", "2", "--to", "1", log_}, 2, "zt: --from 2 is after --to 1"},
      {{"frobnicate", log_}, 2, "zt: unknown command 'frobnicate'"},
      {{"info"}, 2, "zt: LOG is required"},
      {{"info", "--bogus", log_}, 2, "zt: The following argument was not expected: --bogus"},
      {{"info", "--csv", "--json", log_}, 2, "zt: --csv excludes --json"},
      {{"contexts", "--sort", "size", log_}, 2, "zt: --sort: size not in {name,priority,events}"},
      {{"cpuload", "-w", "0", log_}, 2, "zt: --windows: '0' is not a whole number from 1 to 1000000"},
      {{"cpuload", "-w", "1e20", log_}, 2, "zt: --windows: '1e20' is not a whole number from 1 to 1000000"},
      {{"cpuload", "-w", "99999999999999999999", log_},
       2,
       "zt: --windows: '99999999999999999999' is not a whole number from 1 to 1000000"},
      {{"events", "-n", "99999999999999999999", log_},
       2,
       "zt: --limit: '99999999999999999999' is not a whole number from 0 to 9223372036854775807"},
      {{"events", "-n", "1.5", log_},
       2,
       "zt: --limit: '1.5' is not a whole number from 0 to 9223372036854775807"},
      {{"record", "127.0.0.1:1", "-o", work_.file("r.log"), "-d", "nan"},
       2,
       "zt: --duration: 'nan' is not a number above 0 and up to 1000000000"},
      {{"record", "127.0.0.1:1", "-o", work_.file("r.log"), "-d", "inf"},
       2,
       "zt: --duration: 'inf' is not a number above 0 and up to 1000000000"},
      {{"record", "127.0.0.1:1", "-o", work_.file("r.log"), "-d", "1e400"},
       2,
       "zt: --duration: '1e400' is not a number above 0 and up to 1000000000"},
      {{"record", "127.0.0.1:1", "-o", work_.file("r.log"), "-d", "0"},
       2,
       "zt: --duration: '0' is not a number above 0 and up to 1000000000"},
      {{"record", "127.0.0.1:1", "-o", work_.file("r.log"), "-n", "99999999999999999999"},
       2,
       "zt: --events: '99999999999999999999' is not a whole number from 1 to 2147483647"},
      {{"record", "127.0.0.1:1", "-o", work_.file("r.log"), "-n", "0"},
       2,
       "zt: --events: '0' is not a whole number from 1 to 2147483647"},
      {{"record", "127.0.0.1:99999", "-o", work_.file("r.log")},
       2,
       "zt: '99999' is not a port number from 1 to 65535"},
      {{"record", "127.0.0.1:0", "-o", work_.file("r.log")},
       2,
       "zt: '0' is not a port number from 1 to 65535"},
      {{"record", "127.0.0.1:000000000000080", "-o", work_.file("r.log")},
       2,
       "zt: '000000000000080' is not a port number from 1 to 65535"},
      {{"record", "nowhere", "-o", work_.file("r.log")}, 2, "zt: 'nowhere' is not HOST:PORT"},
      {{"record", "127.0.0.1:1", "-o", work_.path()}, 1, "zt: " + work_.path() + ": is a directory"},
      {{"record", "127.0.0.1:1", "-o", work_.file("no/such/r.log")},
       1,
       "zt: " + work_.file("no/such/r.log") + ": no such directory"},
  };
  for (const Case& c : cases) {
    std::string command;
    for (const std::string& a : c.args) command += a + " ";
    SCOPED_TRACE(command);
    Result r = zt(c.args);
    EXPECT_EQ(r.status, c.status);
    // Holds for a good log followed by a missing one as well, so zt must not print the first log's
    // block before it knows that the second can be read.
    EXPECT_EQ(r.out, "");
    std::vector<std::string> err = lines(r.err);
    // Ends the whole test and not just this case, since the next line reads err[0].
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], c.message);
    // Status 2 comes with exactly two lines, the message and the usage line; status 1 with the
    // message alone.
    if (c.status == 2) {
      ASSERT_EQ(err.size(), 2u) << r.err;
      EXPECT_EQ(err[1].rfind("usage: zt", 0), 0u) << err[1];
    } else {
      EXPECT_EQ(err.size(), 1u) << r.err;
    }
  }
  // Nothing to connect to.
  Result r = zt({"record", "127.0.0.1:1", "-o", work_.file("r.log")});
  EXPECT_EQ(r.status, 1);
  // Only the beginning is fixed. What follows is the reason for the failed connection, which can
  // differ between systems.
  EXPECT_EQ(r.err.rfind("zt: 127.0.0.1:1: cannot connect: ", 0), 0u) << r.err;
  // A recording that never connected must not leave an empty log behind.
  EXPECT_FALSE(testutil::fileExists(work_.file("r.log")));
}

TEST_F(CliTest, HelpAndVersion) {
  Result r = zt({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* command : {"info", "contexts", "stats", "cpuload", "record"})
    EXPECT_NE(r.out.find(command), std::string::npos) << command;
  // Help for one command has to show that command's own options, here --sort.
  r = zt({"contexts", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--sort"), std::string::npos);
  r = zt({"--version"});
  EXPECT_EQ(r.status, 0);
  // Fixes the major version only, so a new minor version doesn't break the test.
  EXPECT_EQ(r.out.rfind("zt 2.", 0), 0u) << r.out;
  EXPECT_TRUE(testutil::fileExists(testutil::stageDir() + "/share/man/man1/zt.1"));
}

// Ctrl-C while a log loads aborts the load: status 130, no page file left.
TEST_F(CliTest, InterruptDuringALoadLeavesNothingBehind) {
  const std::string big = work_.file("big.log");
  // Three million events make the load last long enough for the signal to arrive in the middle of
  // it.
  ASSERT_TRUE(testutil::ztsimLog(big, "--seed 5 --events 3000000"));
  testutil::TempDir tmp;
  // Starts zt without waiting for it. Both variables point at a directory used for nothing else,
  // so whatever zt leaves there can be seen at the end.
  Process p({"info", "--quiet", big}, work_.path(), {"TMP=" + tmp.path(), "TMPDIR=" + tmp.path()});
  // Once zt has the log open, the load is under way.
  bool open = false;
  // Up to 10000 rounds with 500 us of sleep between them, so at least 5 s before giving up. A
  // fixed delay could send the signal before the load begins or after it ends.
  for (int i = 0; i < 10000 && !open; ++i) {
    std::string fds = "/proc/" + std::to_string(p.pid()) + "/fd";
    // Descriptors 0 to 2 are the standard streams, so the search starts at 3.
    for (int fd = 3; fd < 64 && !open; ++fd) {
      char target[4096];
      ssize_t n = readlink((fds + "/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
      // readlink gives no closing zero, so the length makes the string. It returns -1 for a
      // descriptor that isn't open, or once the process is gone, and the search goes on.
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == big) open = true;
    }
    if (!open) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // If the log was never seen open, the test ends here and the destructor of p kills the child.
  ASSERT_TRUE(open);
  p.signal(SIGINT);
  Result r = p.wait();
  // 128 + 2, for SIGINT. wait() reports the same number whether zt exits with 130 or is killed by
  // the signal, so the look into the directory below is what shows that it cleaned up.
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(r.out, "");
  std::string left = testutil::readFile("/dev/null");
  // -A lists hidden files too but not . and .., so an empty directory gives an empty list. The
  // list itself goes to the work directory, as it would otherwise find itself.
  std::string cmd = "ls -A '" + tmp.path() + "' > '" + work_.file("left") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(testutil::readFile(work_.file("left")), "");
}

// Past the file size limit (ulimit -f, in a shell of its own) a write
// fails instead of killing zt: the load says why and exits 1, and its
// page file is gone.
TEST_F(CliTest, AFileSizeLimitIsAnErrorNotADeath) {
  testutil::TempDir tmp;
  // Bash takes the argument after the script as $0, here zt, and the rest as "$@". exec puts zt in
  // the shell's place, so it inherits the limit of 64 blocks of 1024 bytes and the status that
  // comes back is its own.
  Process p({"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", ZT_PATH, "info", log_}, work_.path(),
            {"TMP=" + tmp.path(), "TMPDIR=" + tmp.path()}, "/bin/bash");
  Result r = p.wait();
  // Death by SIGXFSZ, the signal a process gets for writing past the limit, would show as 128 plus
  // its number and not as 1.
  EXPECT_EQ(r.status, 1) << r.err;
  // The system's own words for EFBIG, so the message must pass on why the write failed and not
  // just that it did.
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  std::string cmd = "ls -A '" + tmp.path() + "' > '" + work_.file("left") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Nothing may be left here either, although this time the load ended through a failed write and
  // not a signal.
  EXPECT_EQ(testutil::readFile(work_.file("left")), "");
}

}  // namespace
}  // namespace clitest
