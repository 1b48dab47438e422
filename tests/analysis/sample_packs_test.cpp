// The shipped packs cpuload and taskstats, and the host's ztExportExcel: on
// small event bases built by hand, and on ztsim logs loaded through the
// reference plug-in, checked against a computation of their own from the
// simulator's account of the log.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis_fixture.h"
#include "ztsim_account.h"

namespace analysistest {
namespace {

constexpr int kWindows = 100;

// --- the simulator's account, and who ran when by it ------------------------

struct AccountEvent {
  unsigned type;
  std::string context;  // the context that stores it
  double time;
  std::string switchTo;  // a ctxSwitch: the context switched to
};

struct Account {
  std::vector<AccountEvent> events;
  double first = 0, last = 0;
};

// Each switch names the context it switches to: the latest one made for
// the task id in its first parameter when the event was logged.
Account readAccount(const std::string& path) {
  const testutil::Account parsed = testutil::parseAccount(testutil::readFile(path));
  Account account;
  std::map<uint32_t, std::string> byTid;  // the latest context made for each task id
  std::size_t made = 0;
  for (const testutil::AccountEvent& p : parsed.events) {
    for (; made < p.contextsBefore && made < parsed.contexts.size(); ++made)
      byTid[parsed.contexts[made].tid] = parsed.contexts[made].name;
    AccountEvent e;
    e.type = static_cast<unsigned>(p.type);
    e.context = p.context;
    e.time = p.time;
    if (e.type == 10 && !p.params.empty())
      e.switchTo = byTid[static_cast<uint32_t>(std::stoul(p.params[0], nullptr, 16))];
    account.events.push_back(e);
  }
  if (parsed.first >= 0) account.first = parsed.first;
  if (parsed.last >= 0) account.last = parsed.last;
  return account;
}

struct Segment {
  std::string context;
  double from, to;
};

// Replays the log in its own order, as the kernel ran it: the innermost
// entered interrupt runs, else the task last switched to (idle at first).
// Consecutive segments of one context are merged.
std::vector<Segment> whoRan(const Account& account) {
  std::vector<Segment> out;
  std::string task = "idle";
  std::vector<std::string> entered;
  double previous = account.events.empty() ? 0 : account.events.front().time;
  for (const AccountEvent& e : account.events) {
    if (e.time > previous) {
      const std::string& running = entered.empty() ? task : entered.back();
      if (!out.empty() && out.back().context == running && out.back().to == previous)
        out.back().to = e.time;
      else
        out.push_back(Segment{running, previous, e.time});
      previous = e.time;
    }
    if (e.type == 10) task = e.switchTo;
    if (e.type >= 102 && e.type <= 599) entered.push_back(e.context);
    if (e.type == 100 && !entered.empty()) entered.pop_back();
  }
  return out;
}

double overlap(const Segment& s, double from, double to) {
  return std::max(0.0, std::min(s.to, to) - std::max(s.from, from));
}

// cpuload's values by the account: 100 windows over [start, end].
std::vector<int> loadByAccount(const std::vector<Segment>& segments, const std::set<std::string>& chosen,
                               double start, double end) {
  std::vector<int> loads;
  double width = (end - start) / kWindows;
  for (int i = 0; i < kWindows; ++i) {
    double from = start + i * width, to = i + 1 == kWindows ? end : start + (i + 1) * width;
    double busy = 0;
    for (const Segment& s : segments)
      if (chosen.count(s.context)) busy += overlap(s, from, to);
    loads.push_back(static_cast<int>(std::lround(busy / (to - from) * 10000)));
  }
  return loads;
}

// --- running packs ----------------------------------------------------------

std::vector<ZTContext> byNames(const ZTEventBase& eb, const std::set<std::string>& names) {
  std::vector<ZTContext> out;
  for (const std::string& name : names) {
    ZTContext c = eb.ctxFromName(name);
    EXPECT_FALSE(!c) << name;
    if (!!c) out.push_back(c);
  }
  return out;
}

std::vector<ZTContext> allContexts(const ZTEventBase& eb) {
  std::vector<ZTContext> out;
  for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) out.push_back(*it);
  return out;
}

// The values of the computed context that an export made.
std::vector<std::pair<double, int>> valuesOf(const ZTContext& c) {
  std::vector<std::pair<double, int>> out;
  for (unsigned i = 0; i < c.size(); ++i) out.emplace_back(c[i].timeStamp(), static_cast<int>(c[i].param(0)));
  return out;
}

std::vector<std::pair<double, int>> cpuload(ZTEventBase& eb, double start, double end,
                                            const std::vector<ZTContext>& contexts) {
  ZTAnalysisPack pack(&eb);
  EXPECT_EQ(pack.analysisPackLoad(samplePack("cpuload")), 1);
  EXPECT_EQ(pack.resultCtxName(), "cpuload");
  EXPECT_EQ(pack.flags(), 0u);
  EXPECT_EQ(pack.perform(start, end, contexts), 1);
  EXPECT_EQ(pack.numResults(), static_cast<unsigned>(kWindows));
  unsigned before = eb.size();
  EXPECT_EQ(pack.resultsExport(), 1);
  EXPECT_EQ(eb.size(), before + 1);
  // The newest context of that name: contexts are sorted by priority, then
  // creation order.
  ZTContext made;
  for (ZTEBIter it = eb.begin(); it != eb.end(); ++it)
    if (std::string((*it).name()) == "cpuload") made = *it;
  return valuesOf(made);
}

// A CSV file as RFC 4180 reads it.
std::vector<std::vector<std::string>> readCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
        field += '"', ++i;
      else if (c == '"')
        quoted = false;
      else
        field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field), field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(field), field.clear();
      rows.push_back(row), row.clear();
      ++i;
    } else {
      field += c;
    }
    any = true;
  }
  if (any && (!field.empty() || !row.empty())) row.push_back(field), rows.push_back(row);
  return rows;
}

class SamplePacksTest : public EventBaseTest {
 protected:
  // The kernel's contexts, as the plug-in makes them.
  void kernel() {
    idle_ = context("idle", 256, 0xFFFFFFFFu);
    a_ = context("tA", 10, 1);
    b_ = context("tB", 20, 2);
    int0_ = context("int0", -1, 100);
    int1_ = context("int1", -2, 101);
  }

  // idle runs; tA from 10; int0 from 20.5, with int1 nested in it over
  // [21, 21.5) and a switch to tB inside; tB from 22.5; tA from 40; idle
  // from 60; an interrupt of no length at 70 (enter and exit at one tick);
  // the log ends at 100.
  void timeline() {
    kernel();
    event(idle_, 0, 4, {1, 1000000, 0, 0});
    ctxSwitch(idle_, 10, a_);
    event(a_, 15, 13, {3});
    event(int0_, 20.5, 102);
    event(int1_, 21, 103);
    event(int1_, 21.5, 100);
    ctxSwitch(int0_, 22, b_);
    event(int0_, 22.5, 100);
    ctxSwitch(b_, 40, a_);
    ctxSwitch(a_, 60, idle_);
    event(int0_, 70, 102);
    event(int0_, 70, 100);
    event(idle_, 100, 70);
  }

  CContext *idle_ = nullptr, *a_ = nullptr, *b_ = nullptr, *int0_ = nullptr, *int1_ = nullptr;
};

// The load of window [i, i+1) of the timeline above, for some context sets.
int expectedLoad(const std::string& set, int i) {
  if (set == "tA") {
    if (i >= 10 && i < 20) return 10000;
    if (i == 20) return 5000;
    if (i >= 40 && i < 60) return 10000;
    return 0;
  }
  if (set == "tB") {
    if (i == 22) return 5000;
    if (i > 22 && i < 40) return 10000;
    return 0;
  }
  if (set == "interrupts") {
    if (i == 20 || i == 22) return 5000;
    if (i == 21) return 10000;
    return 0;
  }
  if (set == "int1") return i == 21 ? 5000 : 0;
  if (set == "idle") return i < 10 || i >= 60 ? 10000 : 0;
  return -1;
}

TEST_F(SamplePacksTest, CpuloadFollowsSwitchesAndNestedInterrupts) {
  timeline();
  struct Case {
    const char* set;
    std::vector<ZTContext> contexts;
  } cases[] = {
      {"tA", {ZTContext(a_)}},
      {"tB", {ZTContext(b_)}},
      {"interrupts", {ZTContext(int0_), ZTContext(int1_)}},
      {"int1", {ZTContext(int1_)}},
      {"idle", {ZTContext(idle_)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    std::vector<std::pair<double, int>> values = cpuload(*eb_, 0, 100, c.contexts);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(kWindows));  // (0, 10000): no closing event
    for (int i = 0; i < kWindows; ++i) {
      EXPECT_DOUBLE_EQ(values[i].first, i) << i;  // each value at its window's start
      EXPECT_EQ(values[i].second, expectedLoad(c.set, i)) << "window " << i;
    }
  }
}

// Events of different contexts at one timestamp come back in an order the
// kernel could have logged them in.
TEST_F(SamplePacksTest, CpuloadPutsEventsAtOneInstantInTheKernelsOrder) {
  CContext* idle = context("idle", 256, 0xFFFFFFFFu);
  CContext* a = context("tA", 10, 1);
  CContext* b = context("tB", 20, 2);
  CContext* c = context("tC", 30, 3);
  CContext* int1 = context("int1", -2, 1);
  CContext* int3 = context("int3", -4, 3);
  event(idle, 0, 4, {1, 1000000, 0, 0});
  // At 10 a chain of switches: idle -> tA -> tB.
  ctxSwitch(idle, 10, a);
  event(a, 10, 13, {1});
  ctxSwitch(a, 10, b);
  event(b, 15, 13, {2});
  // At 20 int1 comes and goes, switching to tA, which logs before int3
  // comes in until 21.
  event(int1, 20, 103);
  ctxSwitch(int1, 20, a);
  event(int1, 20, 100);
  event(a, 20, 13, {3});
  event(int3, 20, 105);
  event(int3, 21, 100);
  // At 30 int1 and, nested in it, int3 both come in.
  event(int1, 30, 103);
  event(int3, 30, 105);
  event(int3, 31, 100);
  event(int1, 32, 100);
  event(a, 45, 13, {4});
  // tC logs with no switch to it on record: it ran since the event before.
  event(c, 50, 13, {5});
  ctxSwitch(c, 60, idle);
  event(idle, 100, 70);

  auto in = [](int i, const std::vector<std::pair<int, int>>& ranges) {
    for (const auto& r : ranges)
      if (i >= r.first && i < r.second) return 10000;
    return 0;
  };
  struct Case {
    const char* name;
    CContext* context;
    std::vector<std::pair<int, int>> windows;
  } cases[] = {
      {"tA", a, {{21, 30}, {32, 45}}},
      {"tB", b, {{10, 20}}},
      {"tC", c, {{45, 60}}},
      {"int1", int1, {{31, 32}}},
      {"int3", int3, {{20, 21}, {30, 31}}},
      {"idle", idle, {{0, 10}, {60, 100}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::pair<double, int>> values = cpuload(*eb_, 0, 100, {ZTContext(k.context)});
    ASSERT_EQ(values.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(values[i].second, in(i, k.windows)) << "window " << i;
  }
}

TEST_F(SamplePacksTest, CpuloadOverPartOfTheLogStartsFromTheStateAtItsStart) {
  timeline();
  // [20, 30]: windows of 0.1; tA runs [20, 20.5), then interrupts, then tB.
  std::vector<std::pair<double, int>> values = cpuload(*eb_, 20, 30, {ZTContext(a_)});
  ASSERT_EQ(values.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(values[i].second, i < 5 ? 10000 : 0) << i;
  values = cpuload(*eb_, 20, 30, {ZTContext(b_)});
  for (int i = 0; i < 100; ++i) EXPECT_EQ(values[i].second, i < 25 ? 0 : 10000) << i;
}

TEST_F(SamplePacksTest, CpuloadSharesTheProcessorsOfTheChosenContexts) {
  CContext* idle0 = context("idle", 256, 0xFFFFFFFFu);
  eb_->core()->setCurrentProcessor(1);
  CContext* idle1 = context("idle", 256, 0xFFFFFFFFu);
  CContext* t1 = context("t1", 10, 2);
  ASSERT_EQ(idle1->processorNumber(), 1);
  event(idle0, 0, 4, {1, 1000000, 0, 0});
  event(idle1, 0, 4, {1, 1000000, 1, 0});
  ctxSwitch(idle1, 50, t1);  // processor 1 runs t1 over the second half
  event(idle0, 100, 70);     // processor 0 stays idle
  std::vector<std::pair<double, int>> values = cpuload(*eb_, 0, 100, {ZTContext(idle0), ZTContext(idle1)});
  ASSERT_EQ(values.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(values[i].second, i < 50 ? 10000 : 5000) << i;
  values = cpuload(*eb_, 0, 100, {ZTContext(t1)});
  for (int i = 0; i < 100; ++i) EXPECT_EQ(values[i].second, i < 50 ? 0 : 10000) << i;
}

TEST_F(SamplePacksTest, CpuloadWithoutAnIntervalOrContextsProducesNothing) {
  timeline();
  struct Case {
    double start, end;
    std::vector<ZTContext> contexts;
  } cases[] = {
      {0, 100, {}},
      {0, 100, {ZTContext()}},
      {50, 50, {ZTContext(a_)}},
      {60, 40, {ZTContext(a_)}},
  };
  for (const Case& c : cases) {
    ZTAnalysisPack pack(eb_.get());
    ASSERT_EQ(pack.analysisPackLoad(samplePack("cpuload")), 1);
    EXPECT_EQ(pack.perform(c.start, c.end, c.contexts), 0);
    EXPECT_EQ(pack.numResults(), 0u);
  }
}

TEST_F(SamplePacksTest, TaskstatsCountsEventsSwitchesAndRunningTime) {
  timeline();
  ZTAnalysisPack pack(eb_.get());
  ASSERT_EQ(pack.analysisPackLoad(samplePack("taskstats")), 1);
  EXPECT_EQ(pack.flags(), ZTAnalysisPack::kTableFlag);
  EXPECT_EQ(pack.resultCtxName(), "taskstats");
  std::vector<ZTContext> contexts = {ZTContext(a_), ZTContext(b_), ZTContext(int0_), ZTContext(int1_),
                                     ZTContext(idle_)};
  ASSERT_EQ(pack.perform(0, 100, contexts), 1);
  EXPECT_EQ(pack.numResults(), 30u);
  const char* expected[][5] = {
      {"context", "events", "switchesIn", "timeRunning", "longestRun"},
      {"tA", "2", "2", "30.500000000", "20.000000000"},
      {"tB", "1", "1", "17.500000000", "17.500000000"},
      {"int0", "5", "2", "1.500000000", "1.000000000"},
      {"int1", "2", "1", "0.500000000", "0.500000000"},
      {"idle", "3", "1", "50.000000000", "40.000000000"},
  };
  for (int row = 0; row < 6; ++row)
    for (int column = 0; column < 5; ++column) {
      std::string script = "set ztExportData(" + std::to_string(row) + "," + std::to_string(column) + ")";
      EXPECT_EQ(tclGet(script.c_str()), expected[row][column]) << script;
    }
  // Each row names its context, each column its kind; the header row none.
  EXPECT_TRUE(!pack.rowContext(0));
  for (int row = 1; row < 6; ++row) EXPECT_TRUE(pack.rowContext(row) == contexts[row - 1]) << row;
  EXPECT_TRUE(!pack.rowContext(6));
  const ZTAnalysisPack::CellKind kinds[] = {ZTAnalysisPack::kText, ZTAnalysisPack::kInteger,
                                            ZTAnalysisPack::kInteger, ZTAnalysisPack::kReal,
                                            ZTAnalysisPack::kReal};
  for (int column = 0; column < 5; ++column) EXPECT_EQ(pack.columnKind(column), kinds[column]) << column;
  EXPECT_EQ(pack.columnKind(5), ZTAnalysisPack::kText);
  // A copy keeps the kinds, not the rows.
  ZTAnalysisPack copy(pack);
  EXPECT_TRUE(!copy.rowContext(1));
  EXPECT_EQ(copy.columnKind(3), ZTAnalysisPack::kReal);
  EXPECT_EQ(copy.rowContextSet(-1, contexts[0]), 0);
  EXPECT_EQ(copy.columnKindSet(-1, ZTAnalysisPack::kReal), 0);

  // Over [21, 41]: a part of the timeline, counted within it only.
  tclGet("unset ztExportData");
  ZTAnalysisPack part(eb_.get());
  ASSERT_EQ(part.analysisPackLoad(samplePack("taskstats")), 1);
  ASSERT_EQ(part.perform(21, 41, {ZTContext(a_), ZTContext(b_)}), 1);
  EXPECT_EQ(tclGet("set ztExportData(1,1)"), "0");  // the switch at 40 is stored in tB
  EXPECT_EQ(tclGet("set ztExportData(1,2)"), "1");
  EXPECT_EQ(tclGet("set ztExportData(1,3)"), "1.000000000");
  EXPECT_EQ(tclGet("set ztExportData(2,1)"), "1");
  EXPECT_EQ(tclGet("set ztExportData(2,2)"), "1");
  EXPECT_EQ(tclGet("set ztExportData(2,3)"), "17.500000000");
}

// The host reads what a run collected without exporting it: the cells by
// row and column, the values in the order added.
TEST_F(SamplePacksTest, CollectedCellsAndValuesCanBeReadBeforeTheExport) {
  timeline();
  ZTAnalysisPack stats(eb_.get());
  ASSERT_EQ(stats.analysisPackLoad(samplePack("taskstats")), 1);
  EXPECT_TRUE(stats.cells().empty());
  ASSERT_EQ(stats.perform(0, 100, {ZTContext(a_), ZTContext(idle_)}), 1);
  tclGet("set ztExportData(x,1) stray; set ztExportData(01,0) stray; set ztExportData(9999999,0) stray");
  std::vector<std::vector<std::string>> cells = stats.cells();
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0],
            (std::vector<std::string>{"context", "events", "switchesIn", "timeRunning", "longestRun"}));
  EXPECT_EQ(cells[1], (std::vector<std::string>{"tA", "2", "2", "30.500000000", "20.000000000"}));
  EXPECT_EQ(cells[2][0], "idle");
  tclGet("set ztExportData(4,1) late");  // a hole: row 3 and the rest of row 4 are empty
  cells = stats.cells();
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[3], std::vector<std::string>(5));
  EXPECT_EQ(cells[4], (std::vector<std::string>{"", "late", "", "", ""}));

  ZTAnalysisPack load(eb_.get());
  ASSERT_EQ(load.analysisPackLoad(samplePack("cpuload")), 1);
  EXPECT_TRUE(load.cells().empty());  // a value pack has no cells
  ASSERT_EQ(load.perform(20, 30, {ZTContext(a_)}), 1);
  ASSERT_EQ(load.values().size(), 100u);
  EXPECT_DOUBLE_EQ(load.values()[5].time, 20.5);
  EXPECT_EQ(load.values()[4].value, 10000);
  EXPECT_EQ(load.values()[5].value, 0);
  ASSERT_EQ(load.resultsExport(), 1);
  EXPECT_TRUE(load.values().empty());
}

// "windows" sets cpuload's number of windows; each of 20 windows holds the
// mean of the five of 100 that tile it. Text that is no count in range
// makes the run fail with nothing collected.
TEST_F(SamplePacksTest, CpuloadTakesItsNumberOfWindowsFromAParameter) {
  timeline();
  ZTAnalysisPack fine(eb_.get());
  ASSERT_EQ(fine.analysisPackLoad(samplePack("cpuload")), 1);
  ASSERT_EQ(fine.perform(0, 100, {ZTContext(a_)}), 1);
  ZTAnalysisPack coarse(eb_.get());
  ASSERT_EQ(coarse.analysisPackLoad(samplePack("cpuload")), 1);
  EXPECT_EQ(coarse.parameter("windows"), nullptr);
  coarse.parameterSet("windows", "20");
  EXPECT_STREQ(ZTAnalysisPack(coarse).parameter("windows"), "20");  // copies keep it
  ASSERT_EQ(coarse.perform(0, 100, {ZTContext(a_)}), 1);
  ASSERT_EQ(coarse.values().size(), 20u);
  for (int i = 0; i < 20; ++i) {
    double sum = 0;
    for (int k = 0; k < 5; ++k) sum += fine.values()[5 * i + k].value;
    EXPECT_DOUBLE_EQ(coarse.values()[i].time, 5.0 * i);
    EXPECT_NEAR(coarse.values()[i].value, sum / 5, 1) << "window " << i;
  }
  coarse.parameterSet("windows", "1");
  ASSERT_EQ(coarse.perform(0, 100, {ZTContext(a_)}), 1);
  EXPECT_EQ(coarse.values().size(), 21u);  // results of earlier runs stay
  for (const char* bad : {"0", "-3", "1000001", "12x", "", "many"}) {
    ZTAnalysisPack pack(eb_.get());
    ASSERT_EQ(pack.analysisPackLoad(samplePack("cpuload")), 1);
    pack.parameterSet("windows", bad);
    EXPECT_EQ(pack.perform(0, 100, {ZTContext(a_)}), 0) << bad;
    EXPECT_TRUE(pack.values().empty()) << bad;
  }
}

// --- on ztsim logs ----------------------------------------------------------

class ZtsimPacksTest : public EventBaseTest {
 protected:
  void loadLog(const std::string& options) {
    log_ = dir_.file("target.log");
    account_ = dir_.file("target.account");
    ASSERT_TRUE(ztsimLog(log_, options, account_));
    ASSERT_EQ(eb_->load(log_.c_str()), 0);
    ASSERT_GT(eb_->numEvents(), 0);
    acc_ = readAccount(account_);
    ASSERT_EQ(acc_.events.size(), static_cast<std::size_t>(eb_->numEvents()));
    EXPECT_DOUBLE_EQ(eb_->startTime(), acc_.first);
    EXPECT_DOUBLE_EQ(eb_->endTime(), acc_.last);
    segments_ = whoRan(acc_);
  }

  std::set<std::string> namesWhere(bool (*keep)(const ZTContext&)) {
    std::set<std::string> out;
    for (const ZTContext& c : allContexts(*eb_))
      if (keep(c)) out.insert(c.name());
    return out;
  }

  testutil::TempDir dir_;
  std::string log_, account_;
  Account acc_;
  std::vector<Segment> segments_;
};

// At 100 000 ticks a second several records share each timestamp, so the
// order of events of different contexts at one time is put together again.
class ZtsimCpuloadTest : public ZtsimPacksTest, public testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Logs, ZtsimCpuloadTest,
                         testing::Values("--events 30000 --seed 7 --tasks 8",
                                         "--events 40000 --seed 2 --tasks 12 --ticks-per-sec 100000"));

TEST_P(ZtsimCpuloadTest, CpuloadAgreesWithTheSimulatorsAccount) {
  loadLog(GetParam());
  struct Case {
    const char* what;
    std::set<std::string> chosen;
  } cases[] = {
      {"idle", {"idle"}},
      {"background", {"tBackground"}},
      {"interrupts", namesWhere([](const ZTContext& c) { return c.isInterrupt() != 0; })},
      {"tasks", namesWhere([](const ZTContext& c) { return !c.isInterrupt() && !c.isIdle(); })},
      {"everything", namesWhere([](const ZTContext&) { return true; })},
  };
  const double start = eb_->startTime(), end = eb_->endTime();
  const double intervals[][2] = {{start, end}, {start + (end - start) * 0.3, start + (end - start) * 0.35}};
  for (const Case& c : cases) {
    for (const auto& interval : intervals) {
      SCOPED_TRACE(testing::Message() << c.what << " over [" << interval[0] << ", " << interval[1] << "]");
      std::vector<std::pair<double, int>> values =
          cpuload(*eb_, interval[0], interval[1], byNames(*eb_, c.chosen));
      std::vector<int> expected = loadByAccount(segments_, c.chosen, interval[0], interval[1]);
      ASSERT_EQ(values.size(), expected.size());
      int loaded = 0;
      for (int i = 0; i < kWindows; ++i) {
        EXPECT_NEAR(values[i].second, expected[i], 1) << "window " << i;  // rounding of sums
        loaded += values[i].second;
      }
      if (std::string(c.what) == "everything") {
        EXPECT_EQ(loaded, kWindows * 10000);
      }
    }
  }
}

TEST_F(ZtsimPacksTest, TaskstatsExportsACsvFileThatAgreesWithTheAccount) {
  loadLog("--events 20000 --seed 11 --tasks 6 --big-endian");
  std::string script = "source {" + sourceDir() + "/examples/ztExportExcel.tcl}";
  ASSERT_EQ(tclGet(script.c_str()), "");
  std::string csv = dir_.file("stats.csv");
  Tcl_SetVar(interp_, "ztExportFile", csv.c_str(), TCL_GLOBAL_ONLY);

  std::vector<ZTContext> contexts = allContexts(*eb_);
  ZTAnalysisPack pack(eb_.get());
  ASSERT_EQ(pack.analysisPackLoad(samplePack("taskstats")), 1);
  const double start = eb_->startTime(), end = eb_->endTime();
  ASSERT_EQ(pack.perform(start, end, contexts), 1);
  EXPECT_EQ(pack.numResults(), 5 * (contexts.size() + 1));
  ASSERT_EQ(pack.resultsExport(), 1) << Tcl_GetStringResult(interp_);
  EXPECT_EQ(tclGet("info exists ztExportData"), "0");

  std::vector<std::vector<std::string>> rows = readCsv(testutil::readFile(csv));
  ASSERT_EQ(rows.size(), contexts.size() + 1);
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"context", "events", "switchesIn", "timeRunning", "longestRun"}));

  // The account's figures for each context.
  std::map<std::string, unsigned> events, entries;
  std::map<std::string, double> running, longest;
  for (const AccountEvent& e : acc_.events) {
    ++events[e.context];
    if (e.type == 10) ++entries[e.switchTo];
    if (e.type >= 102 && e.type <= 599) ++entries[e.context];
  }
  for (const Segment& s : segments_) {
    running[s.context] += s.to - s.from;
    longest[s.context] = std::max(longest[s.context], s.to - s.from);
  }
  double total = 0;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string>& row = rows[r];
    ASSERT_EQ(row.size(), 5u);
    const std::string& name = row[0];
    SCOPED_TRACE(name);
    EXPECT_EQ(name, contexts[r - 1].name());
    EXPECT_EQ(std::stoul(row[1]), contexts[r - 1].size());
    EXPECT_EQ(std::stoul(row[1]), events[name]);
    EXPECT_EQ(std::stoul(row[2]), entries[name]);
    EXPECT_NEAR(std::stod(row[3]), running[name], 1e-8);
    EXPECT_NEAR(std::stod(row[4]), longest[name], 1e-8);
    total += std::stod(row[3]);
  }
  EXPECT_NEAR(total, end - start, 1e-6);
}

// --- ztExportExcel ----------------------------------------------------------

class ExportExcelTest : public EventBaseTest {
 protected:
  void SetUp() override {
    EventBaseTest::SetUp();
    std::string script = "source {" + sourceDir() + "/examples/ztExportExcel.tcl}";
    ASSERT_EQ(tclGet(script.c_str()), "");
    csv_ = dir_.file("out.csv");
    Tcl_SetVar(interp_, "ztExportFile", csv_.c_str(), TCL_GLOBAL_ONLY);
  }
  void cell(const char* key, const char* text) {
    Tcl_SetVar2(interp_, "ztExportData", key, text, TCL_GLOBAL_ONLY);
  }

  testutil::TempDir dir_;
  std::string csv_;
};

TEST_F(ExportExcelTest, FieldsAreQuotedAndFormulasNeutralised) {
  struct Case {
    const char* text;
    const char* field;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {" padded ", "\" padded \""},
      {"=SUM(A1:A9)", "'=SUM(A1:A9)"},
      {"+cmd", "'+cmd"},
      {"-cmd|x", "'-cmd|x"},
      {"@home", "'@home"},
      {"-5", "-5"},
      {"+1.5e3", "+1.5e3"},
      {"12.000000000", "12.000000000"},
      {"[list] $x {y}", "[list] $x {y}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tclGet("unset -nocomplain ztExportData");
    cell("0,0", c.text);
    cell("0,1", "end");
    ASSERT_EQ(tclGet("ztExportExcel 0"), csv_);
    EXPECT_EQ(testutil::readFile(csv_), std::string(c.field) + ",end\r\n");
  }
}

TEST_F(ExportExcelTest, MissingCellsAndRowsAreEmptyFields) {
  cell("0,0", "a");
  cell("2,3", "d");
  cell("1,1", "b");
  ASSERT_EQ(tclGet("ztExportExcel 0"), csv_);
  EXPECT_EQ(testutil::readFile(csv_), "a,,,\r\n,b,,\r\n,,,d\r\n");
  // No cells at all: an empty table.
  tclGet("unset ztExportData");
  ASSERT_EQ(tclGet("ztExportExcel 0"), csv_);
  EXPECT_EQ(testutil::readFile(csv_), "");
}

TEST_F(ExportExcelTest, BadInputIsAnErrorAndLeavesTheFileAsItWas) {
  testutil::writeFile(csv_, "previous\r\n");
  struct Case {
    const char* setup;
    const char* command;
    const char* message;
  } cases[] = {
      {"set ztExportData(0,0) x", "ztExportExcel 1",
       "ztExportExcel: unknown mode \"1\": 0 writes a CSV file"},
      {"set ztExportData(a,b) x", "ztExportExcel 0",
       "ztExportExcel: bad cell key \"a,b\": expected \"row,col\""},
      {"set ztExportData(01,0) x", "ztExportExcel 0",
       "ztExportExcel: bad cell key \"01,0\": expected \"row,col\""},
      {"set ztExportData(0,0,0) x", "ztExportExcel 0",
       "ztExportExcel: bad cell key \"0,0,0\": expected \"row,col\""},
      {"set ztExportData(0,99999) x", "ztExportExcel 0",
       "ztExportExcel: cell \"0,99999\" lies outside 1048576 rows and 16384 columns"},
      {"set ztExportData(99999,9999) x", "ztExportExcel 0",
       "ztExportExcel: the table has more than 16777216 fields"},
      {"set ztExportData scalar", "ztExportExcel 0", "ztExportExcel: ztExportData is not an array"},
      {"set ztExportData(0,0) x; set ztExportFile {}", "ztExportExcel 0",
       "ztExportExcel: set ztExportFile to the name of the CSV file"},
      {"set ztExportData(0,0) x; unset ztExportFile", "ztExportExcel 0",
       "ztExportExcel: set ztExportFile to the name of the CSV file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    tclGet("unset -nocomplain ztExportData");
    Tcl_SetVar(interp_, "ztExportFile", csv_.c_str(), TCL_GLOBAL_ONLY);
    tclGet(c.setup);
    EXPECT_EQ(tclGet(c.command), std::string("error: ") + c.message);
    EXPECT_EQ(testutil::readFile(csv_), "previous\r\n");
  }
}

TEST_F(ExportExcelTest, AFileThatCannotBeWrittenIsAnError) {
  std::string target = dir_.file("no/such/dir/out.csv");
  Tcl_SetVar(interp_, "ztExportFile", target.c_str(), TCL_GLOBAL_ONLY);
  cell("0,0", "x");
  std::string result = tclGet("ztExportExcel 0");
  EXPECT_EQ(result.rfind("error: ztExportExcel: cannot write \"" + target + "\": ", 0), 0u) << result;
  // A table pack's export then fails and keeps its cells.
  ZTAnalysisPack pack(eb_.get());
  probe().flags = ZTAnalysisPack::kTableFlag;
  ASSERT_EQ(pack.analysisPackLoad(testPack("probe_pack")), 1);
  ASSERT_EQ(pack.cellAdd("0,1", "y"), 1);
  EXPECT_EQ(pack.resultsExport(), 0);
  EXPECT_EQ(pack.numResults(), 1u);
  EXPECT_EQ(tclGet("array size ztExportData"), "2");
}

}  // namespace
}  // namespace analysistest
