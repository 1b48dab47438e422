// zt latency, irq, waits, inversions, values and diff on the simulator's
// scripted cases and a simulated log: what they print is what ZTAnalyses
// says, in every format; diff --fail-if ends with status 3 when it trips.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "cli_support.h"

namespace clitest {
namespace {

using json = nlohmann::json;

// Runs zt on logs the simulator makes once for the suite and compares its JSON and CSV with fixed
// times of the scripted scenarios or with a ZTAnalyses run over the same log. The shared directory
// holds those logs and must last until the suite ends; each test also has a work directory of its
// own, where its runs write their output. zt() hands back whatever came out, so tests of failing
// commands use it, while ok() also demands status 0 and a silent standard error.
class AnalysesCliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testutil::TempDir;
    // The scenario's name is also the log's base name, which is how log("inversion") finds the
    // file later. Three cycles give the three inversions the tests count.
    for (const char* name : {"inversion", "inheritance"})
      ASSERT_TRUE(testutil::ztsimLog(dir_->file(std::string(name) + ".log"),
                                     std::string("--scenario ") + name + " --cycles 3"));
    ASSERT_TRUE(testutil::ztsimLog(dir_->file("sim.log"), "--seed 5 --events 20000 --tasks 8"));
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string log(const char* name) { return dir_->file(std::string(name) + ".log"); }
  Result zt(const std::vector<std::string>& args) { return run(args, work_.path()); }
  // The checks don't stop the test: the output is returned even after a failure, and a caller that
  // parses broken JSON then ends with an exception.
  std::string ok(const std::vector<std::string>& args) {
    Result r = zt(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  static testutil::TempDir* dir_;
  testutil::TempDir work_;
};

testutil::TempDir* AnalysesCliTest::dir_;

TEST_F(AnalysesCliTest, InversionsListEachWithItsBlockedAndMediumTime) {
  json rows = json::parse(ok({"inversions", "-q", "--json", log("inversion")}));
  ASSERT_EQ(rows.size(), 3u);
  // The medium time grows by 150 us a cycle (101, 251, 401) while the blocked time stays at 33 us,
  // so rows out of order or a mix-up of the two columns show.
  const double medium[] = {101e-6, 251e-6, 401e-6};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i]["high"], "tHigh");
    EXPECT_EQ(rows[i]["low"], "tLow");
    EXPECT_EQ(rows[i]["mutex"], "0x00200001");
    EXPECT_NEAR(rows[i]["blocked"].get<double>(), 33e-6, 1e-12);
    EXPECT_NEAR(rows[i]["medium"].get<double>(), medium[i], 1e-12);
    EXPECT_EQ(rows[i]["mediumTasks"], "tMedium");
    EXPECT_EQ(rows[i]["partial"], "no");
  }
  std::vector<std::vector<std::string>> summary =
      csv(ok({"inversions", "-q", "--csv", "--summary", log("inheritance")}));
  // Header and one row: the three inversions are folded into one line for tHigh, with their number
  // in column 2.
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[0][0], "high");
  EXPECT_EQ(summary[1][0], "tHigh");
  EXPECT_EQ(summary[1][2], "3");            // inversions
  EXPECT_EQ(summary[1][7], "0.000000000");  // no medium time with inheritance
}

TEST_F(AnalysesCliTest, LatencyRowsAreTheLibrarysSummaries) {
  ZTEventBase eb;
  ASSERT_EQ(eb.load(log("sim").c_str()), 0);
  ZTAnalyses analyses(eb);
  analyses.run();
  json rows = json::parse(ok({"latency", "-q", "--json", log("sim")}));
  std::size_t listed = 0;
  for (const auto& t : analyses.tasks()) {
    // A task with no instances and no partial ones gets no row, so the index into zt's rows moves
    // only for the others and both sequences stay in step.
    if (!t.instances() && !t.partial) continue;
    // Has to come before the index: rows isn't const, so reading past its end would add null rows
    // and spoil the count compared below.
    ASSERT_LT(listed, rows.size());
    const json& row = rows[listed++];
    EXPECT_EQ(row["task"], t.task.name());
    EXPECT_EQ(row["instances"], t.instances());
    EXPECT_EQ(row["partial"], t.partial);
    if (t.instances()) {
      EXPECT_DOUBLE_EQ(row["response.p99"].get<double>(), t.response.percentile(99));
    }
  }
  // Catches rows that zt prints beyond the library's tasks.
  EXPECT_EQ(listed, rows.size());
  // --context and --worst: the worst instance of one task.
  std::vector<std::vector<std::string>> worst =
      csv(ok({"latency", "-q", "--csv", "--worst", "1", "-c", "tBackground", log("sim")}));
  ASSERT_EQ(worst.size(), 2u);
  EXPECT_EQ(worst[1][0], "tBackground");
}

TEST_F(AnalysesCliTest, EveryCommandWritesTableCsvAndJson) {
  const std::vector<std::vector<std::string>> commands = {{"latency"},
                                                          {"latency", "--instances"},
                                                          {"irq"},
                                                          {"irq", "--wakeups"},
                                                          {"irq", "--occurrences"},
                                                          {"irq", "--by-task"},
                                                          {"waits"},
                                                          {"waits", "--list"},
                                                          {"inversions", "--holds"},
                                                          {"values"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
    std::vector<std::string> args = command;
    args.insert(args.end(), {"-q", "--to", "0.05", log("sim")});
    std::string table = ok(args);
    EXPECT_FALSE(table.empty());
    // The format goes last, after the log, so that args.back() can swap --csv for --json below.
    args.push_back("--csv");
    std::vector<std::vector<std::string>> rows = csv(ok(args));
    args.back() = "--json";
    json j = json::parse(ok(args));
    // CSV has a header row that JSON lacks: 5 items are 5 objects but 6 rows, and no items are 0
    // against 1.
    EXPECT_EQ(j.size() + 1, rows.size());
  }
}

TEST_F(AnalysesCliTest, DiffFailsWithStatusThreeWhenARuleTrips) {
  // tMedium's response p99: 403 us without inheritance, 454 us with it.
  Result tripped =
      zt({"diff", "-q", "--fail-if", "response.p99 > 1.1x", log("inversion"), log("inheritance")});
  // 454 / 403 is about 1.13, above the limit of 1.1x, and the message must name the task. With the
  // logs swapped the ratio is about 0.89, so the same rule lets the run end with 0.
  EXPECT_EQ(tripped.status, 3) << tripped.err;
  EXPECT_NE(tripped.err.find("tMedium"), std::string::npos) << tripped.err;
  Result fine = zt({"diff", "-q", "--fail-if", "response.p99 > 1.1x", log("inheritance"), log("inversion")});
  EXPECT_EQ(fine.status, 0) << fine.err;
  json rows = json::parse(ok({"diff", "-q", "--json", log("inversion"), log("inheritance")}));
  // Without this flag a diff that lacks the row would pass, since the loop would have checked
  // nothing.
  bool seen = false;
  for (const json& r : rows)
    if (r["name"] == "tMedium" && r["metric"] == "response.p99") {
      EXPECT_NEAR(r["A"].get<double>(), 403e-6, 1e-12);
      EXPECT_NEAR(r["B"].get<double>(), 454e-6, 1e-12);
      seen = true;
    }
  EXPECT_TRUE(seen);
  // No limit after the sign, an unknown metric, a plus sign before a ratio, and less-than: a rule
  // that can't be read is status 2, kept apart from the 3 of a rule that tripped.
  for (const char* bad : {"response.p99 >", "nothing > 2x", "response.p99 > +2x", "response.p99 < 2"}) {
    Result r = zt({"diff", "-q", "--fail-if", bad, log("inversion"), log("inheritance")});
    EXPECT_EQ(r.status, 2) << bad;
  }
  EXPECT_EQ(zt({"diff", "-q", log("inversion")}).status, 2);

  // -c repeated or as a comma list: the same rows, of those names only.
  json two = json::parse(
      ok({"diff", "-q", "--json", "-c", "tMedium", "-c", "tHigh", log("inversion"), log("inheritance")}));
  json listed =
      json::parse(ok({"diff", "-q", "--json", "-c", "tMedium,tHigh", log("inversion"), log("inheritance")}));
  EXPECT_EQ(listed, two);
  // Two empty arrays would have been equal as well.
  ASSERT_GT(two.size(), 0u);
  std::set<std::string> names;
  for (const json& r : two) names.insert(r["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"tHigh", "tMedium"}));
}

// The imported real traces: every log of every CPU is analysed without a
// failure, and every item keeps the identities of the definitions
// (response = execution + interrupted + waiting, none negative; self time
// within the duration; a wake-up after its interrupt's entry).
TEST_F(AnalysesCliTest, RealTracesKeepTheDefinitionsIdentities) {
  for (const char* trace : {"tracecompass-bug446190", "tracevizlab-yum"}) {
    SCOPED_TRACE(trace);
    const std::string out = work_.file(trace);
    Result imported =
        zt({"import", testutil::sourceDir() + "/tests/data/real-traces/" + trace + "/ctf", "-o", out});
    ASSERT_EQ(imported.status, 0) << imported.err;
    // Logs are numbered from cpu0 up and the first number without a file ends the loop. That
    // number must be 2 or more, so a trace has to give at least two logs.
    for (int cpu = 0;; ++cpu) {
      const std::string log = out + "/cpu" + std::to_string(cpu) + ".log";
      if (!testutil::fileExists(log)) {
        EXPECT_GT(cpu, 1);
        break;
      }
      ZTEventBase eb;
      ASSERT_EQ(eb.load(log.c_str()), 0);
      // ZTAnalyses reports to this sink during run(), so the checks fire there. Partial items are
      // counted, but their sums aren't checked.
      struct Check : ZTAnalysisSink {
        unsigned instances = 0, complete = 0, irqs = 0, wakeups = 0, waits = 0;
        void instance(const ZTInstance& r) override {
          ++instances;
          if (r.partial) return;
          ++complete;
          EXPECT_GE(r.response, 0);
          EXPECT_GE(r.execution, 0);
          EXPECT_GE(r.interrupted, 0);
          // Waiting may fall up to 1 ns below zero, which leaves room for rounding; the other
          // parts must not be negative at all.
          EXPECT_GE(r.waiting, -1e-9) << r.task.name() << " at " << r.release;
          EXPECT_NEAR(r.response, r.execution + r.interrupted + r.waiting, 1e-9);
        }
        void irq(const ZTIrqOccurrence& r) override {
          ++irqs;
          if (r.partial) return;
          EXPECT_GE(r.self, -1e-9);
          EXPECT_LE(r.self, r.duration + 1e-9);
        }
        void wakeup(const ZTWakeup& r) override {
          ++wakeups;
          // This order is required of partial wake-ups too; the bound on the latency, which
          // reaches at least to ready, only of complete ones.
          EXPECT_LE(r.enter, r.ready);
          if (!r.partial) {
            EXPECT_GE(r.latency, r.ready - r.enter);
          }
        }
        void wait(const ZTWait& r) override {
          ++waits;
          if (!r.partial) {
            EXPECT_GE(r.duration, 0);
          }
        }
      } check;
      ZTAnalyses analyses(eb);
      ASSERT_TRUE(analyses.run(&check));
      // Guards against passing on nothing: a run that reported no items would satisfy all the
      // checks in the sink.
      EXPECT_GT(check.complete, 10u) << log;
      EXPECT_GT(check.irqs, 10u) << log;
      // What zt prints is what the library found.
      json levels = json::parse(ok({"irq", "-q", "--json", log}));
      EXPECT_EQ(levels.size(), analyses.levels().size());
    }
  }
}

}  // namespace
}  // namespace clitest
