// ZTTimeline: the states of a context over a time range cut into pixels,
// checked against the simulator's account of its logs (who ran when, the
// state each switch left a task in), built during a load as well as after
// it, and on small event bases built by hand for the states that other
// contexts' events set.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis_fixture.h"
#include "ztsim_account.h"
#include "ztsim_target.h"

namespace analysistest {
namespace {

struct Record {
  unsigned type;
  std::string context;
  unsigned state;
  double time;
  std::vector<uint32_t> params;
  std::string switchTo;  // a ctxSwitch: the context switched to
};

struct Log {
  std::vector<Record> records;
  std::map<uint32_t, std::string> byTid;  // the latest context made for each task id
  std::map<std::string, int> made;        // contexts made per name
  double first = 0, last = 0;
};

// Each switch names the context it switches to: the latest one made for
// the task id in its first parameter when the event was logged.
Log readAccount(const std::string& path) {
  const testutil::Account parsed = testutil::parseAccount(testutil::readFile(path));
  Log log;
  std::size_t made = 0;
  auto makeUpTo = [&](std::size_t n) {
    for (; made < n && made < parsed.contexts.size(); ++made) {
      log.byTid[parsed.contexts[made].tid] = parsed.contexts[made].name;
      ++log.made[parsed.contexts[made].name];
    }
  };
  for (const testutil::AccountEvent& e : parsed.events) {
    makeUpTo(e.contextsBefore);
    Record r;
    r.type = static_cast<unsigned>(e.type);
    r.context = e.context;
    r.state = static_cast<unsigned>(e.state);
    r.time = e.time;
    for (const std::string& p : e.params) {
      if (p.compare(0, 2, "0x") != 0) break;  // a STRING argument's data
      r.params.push_back(static_cast<uint32_t>(std::stoul(p, nullptr, 16)));
    }
    if (r.type == 10 && !r.params.empty()) r.switchTo = log.byTid[r.params[0]];
    log.records.push_back(r);
  }
  makeUpTo(parsed.contexts.size());
  if (parsed.first >= 0) log.first = parsed.first;
  if (parsed.last >= 0) log.last = parsed.last;
  return log;
}

struct Span {
  double from, to;
};

// Who ran when by the account, per context: the innermost entered
// interrupt, else the task last switched to (idle at first).
std::map<std::string, std::vector<Span>> runsByAccount(const Log& log) {
  std::map<std::string, std::vector<Span>> runs;
  std::string task = "idle";
  std::vector<std::string> entered;
  double previous = log.records.empty() ? 0 : log.records.front().time;
  for (const Record& r : log.records) {
    if (r.time > previous) {
      const std::string& running = entered.empty() ? task : entered.back();
      std::vector<Span>& list = runs[running];
      if (!list.empty() && list.back().to == previous)
        list.back().to = r.time;
      else
        list.push_back(Span{previous, r.time});
      previous = r.time;
    }
    if (r.type == 10 && !r.params.empty()) task = r.switchTo;
    if (r.type >= 102 && r.type <= 599) entered.push_back(r.context);
    if (r.type == 100 && !entered.empty()) entered.pop_back();
  }
  return runs;
}

std::vector<Span> runsOf(const std::vector<ZTTimeline::Stretch>& stretches) {
  std::vector<Span> out;
  for (const ZTTimeline::Stretch& s : stretches)
    if (s.state == ZTTimeline::kRunning) out.push_back(Span{s.from, s.to});
  return out;
}

class TimelineLogTest : public EventBaseTest {
 protected:
  void load(const std::string& options) {
    testutil::TempDir& dir = dir_;
    log_ = dir.file("sim.log");
    account_ = dir.file("sim.account");
    ASSERT_TRUE(ztsimLog(log_, options, account_));
    ASSERT_EQ(eb_->load(log_.c_str()), 0);
    log = readAccount(account_);
  }

  testutil::TempDir dir_;
  std::string log_, account_;
  Log log;
};

// A pixel a billionth of the log long: every stretch is kept exact.
constexpr unsigned kFine = 1000000000u;

TEST_F(TimelineLogTest, RunStretchesAreTheAccountsAtFullResolution) {
  for (const char* options : {"--seed 3 --events 20000", "--seed 9 --events 20000 --tasks 30"}) {
    SCOPED_TRACE(options);
    eb_ = std::make_unique<ZTEventBase>(interp_);
    load(options);
    ZTTimeline timeline(eb_.get());
    timeline.update(true);
    EXPECT_EQ(timeline.knownUntil(), eb_->endTime());
    auto expected = runsByAccount(log);
    int checked = 0;
    for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it) {
      ZTContext c = *it;
      if (log.made[c.name()] != 1) continue;  // a name made twice: the account cannot tell them apart
      std::vector<Span> got = runsOf(timeline.stretches(c, log.first, log.last, kFine));
      const std::vector<Span>& want = expected[c.name()];
      ASSERT_EQ(got.size(), want.size()) << c.name();
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_DOUBLE_EQ(got[i].from, want[i].from) << c.name() << " #" << i;
        EXPECT_DOUBLE_EQ(got[i].to, want[i].to) << c.name() << " #" << i;
      }
      double total = 0;
      for (const Span& r : want) total += r.to - r.from;
      EXPECT_NEAR(timeline.runningTime(c, log.first, log.last), total, 1e-9) << c.name();
      ++checked;
    }
    EXPECT_GT(checked, 8);
  }
}

TEST_F(TimelineLogTest, ASwitchLeavesTheTaskInTheStateTheAccountGives) {
  load("--seed 5 --events 20000");
  ZTTimeline timeline(eb_.get());
  timeline.update(true);
  std::map<std::string, unsigned> seen;
  int checked = 0;
  for (std::size_t k = 0; k < log.records.size(); ++k) {
    const Record& r = log.records[k];
    if (r.type != 10 || r.context == "idle" || r.context.rfind("int", 0) == 0) continue;
    if (r.switchTo == r.context || log.made[r.context] != 1) continue;
    // Another record at the same instant may change the state again.
    if (k + 1 < log.records.size() && log.records[k + 1].time == r.time) continue;
    ZTContext c = eb_->ctxFromName(r.context);
    ASSERT_FALSE(!c);
    EXPECT_EQ(timeline.stateAt(c, r.time), static_cast<ZTTimeline::State>(r.state))
        << r.context << " at " << r.time;
    ++seen[ZTTimeline::stateName(static_cast<ZTTimeline::State>(r.state))];
    ++checked;
  }
  EXPECT_GT(checked, 1000);
  EXPECT_GT(seen["ready"], 0u);
  EXPECT_GT(seen["pended"], 0u);
  EXPECT_GT(seen["delayed"], 0u);
}

TEST_F(TimelineLogTest, CoarsePixelsKeepTheOrderAndEveryRunsShare) {
  load("--seed 3 --events 20000");
  ZTTimeline timeline(eb_.get());
  timeline.update(true);
  auto expected = runsByAccount(log);
  for (unsigned pixels : {7u, 100u, 1500u}) {
    const double width = (log.last - log.first) / pixels;
    for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it) {
      ZTContext c = *it;
      if (log.made[c.name()] != 1) continue;
      std::vector<ZTTimeline::Stretch> got = timeline.stretches(c, log.first, log.last, pixels);
      ASSERT_LE(got.size(), 2u * pixels + 2) << c.name();
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_LT(got[i].from, got[i].to);
        if (i > 0) {
          EXPECT_LE(got[i - 1].to, got[i].from);
          EXPECT_FALSE(got[i - 1].to == got[i].from && got[i - 1].state == got[i].state);
        }
      }
      // Every pixel in which the account has the context run has a share of
      // running, and the shares add up to the running time.
      std::vector<float> shares = timeline.runShares(c, log.first, log.last, pixels);
      ASSERT_EQ(shares.size(), pixels);
      double total = 0;
      for (float share : shares) total += share * width;
      double want = 0;
      for (const Span& r : expected[c.name()]) {
        want += r.to - r.from;
        const unsigned p =
            std::min(pixels - 1, static_cast<unsigned>((r.from + r.to) / 2 / width - log.first / width));
        EXPECT_GT(shares[p], 0.0f) << c.name() << " ran at " << r.from << " (" << pixels << " pixels)";
      }
      EXPECT_NEAR(total, want, 1e-6 * (log.last - log.first)) << c.name();
    }
  }
}

struct Steps {
  ZTTimeline* timeline;
  int calls = 0;
};

int stepUpdate(void* data, int, int) {
  Steps* steps = static_cast<Steps*>(data);
  steps->timeline->update(false);
  ++steps->calls;
  return 1;
}

TEST_F(TimelineLogTest, BuiltDuringTheLoadEqualsBuiltAfterIt) {
  std::string file = dir_.file("steps.log");
  ASSERT_TRUE(ztsimLog(file, "--seed 4 --events 30000 --tasks 12"));
  ZTTimeline during(eb_.get());
  Steps steps{&during};
  ASSERT_EQ(eb_->load(file.c_str(), stepUpdate, &steps), 0);
  during.update(true);
  EXPECT_GT(steps.calls, 50);
  ZTTimeline after(eb_.get());
  after.update(true);
  EXPECT_EQ(during.transitions(), after.transitions());
  for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it) {
    auto a = during.stretches(*it, eb_->startTime(), eb_->endTime(), kFine);
    auto b = after.stretches(*it, eb_->startTime(), eb_->endTime(), kFine);
    ASSERT_EQ(a.size(), b.size()) << (*it).name();
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].from, b[i].from);
      EXPECT_EQ(a[i].to, b[i].to);
      EXPECT_EQ(a[i].state, b[i].state);
    }
  }
}

// Two event bases loaded from the same logs, one processor each: the first
// with its timeline made before the loads (built in their own pass, from
// the events as they are stored, updated now and then as a viewer does),
// the second replayed from the store once both are loaded. Every context
// must have the same changes in both, and both the simulator's account.
void expectSameTimelines(const ZTEventBase& a, const ZTTimeline& ta, const ZTEventBase& b,
                         const ZTTimeline& tb) {
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(ta.transitions(), tb.transitions());
  EXPECT_EQ(ta.knownUntil(), tb.knownUntil());
  const double from = a.startTime(), to = a.endTime();
  for (unsigned i = 0; i < a.size(); ++i) {
    const ZTContext ca = a[i], cb = b[i];
    ASSERT_STREQ(ca.name(), cb.name());
    auto x = ta.stretches(ca, from, to, kFine);
    auto y = tb.stretches(cb, from, to, kFine);
    ASSERT_EQ(x.size(), y.size()) << ca.name();
    for (std::size_t k = 0; k < x.size(); ++k) {
      ASSERT_EQ(x[k].from, y[k].from) << ca.name() << " #" << k;
      ASSERT_EQ(x[k].to, y[k].to) << ca.name() << " #" << k;
      ASSERT_EQ(x[k].state, y[k].state) << ca.name() << " #" << k;
      const double mid = (x[k].from + x[k].to) / 2;
      ASSERT_EQ(ta.stateAt(ca, mid), tb.stateAt(cb, mid));
      ASSERT_EQ(ta.runningTime(ca, from, mid), tb.runningTime(cb, from, mid));
    }
    for (unsigned pixels : {1u, 37u, 1200u}) {
      auto p = ta.stretches(ca, from, to, pixels);
      auto q = tb.stretches(cb, from, to, pixels);
      ASSERT_EQ(p.size(), q.size()) << ca.name() << " in " << pixels;
      for (std::size_t k = 0; k < p.size(); ++k) {
        ASSERT_EQ(p[k].from, q[k].from);
        ASSERT_EQ(p[k].to, q[k].to);
        ASSERT_EQ(p[k].state, q[k].state);
      }
      EXPECT_EQ(ta.runShares(ca, from, to, pixels), tb.runShares(cb, from, to, pixels));
    }
  }
}

// The answers of a timeline whose changes lie on many pages of the store
// (more than its cache holds) against its own stretches at full
// resolution: the state at any instant is that of the stretch around it,
// and the running time of a range the sum of the running stretches in it.
void expectAnswersOfTheStretches(const ZTEventBase& eb, const ZTTimeline& timeline) {
  const double from = eb.startTime(), to = eb.endTime();
  unsigned seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (unsigned i = 0; i < eb.size(); ++i) {
    const ZTContext c = eb[i];
    const auto fine = timeline.stretches(c, from, to, kFine);
    auto stateAt = [&fine](double t) {
      auto it = std::upper_bound(fine.begin(), fine.end(), t,
                                 [](double v, const ZTTimeline::Stretch& s) { return v < s.from; });
      if (it == fine.begin()) return ZTTimeline::kNone;
      --it;
      return t < it->to ? it->state : ZTTimeline::kNone;
    };
    auto running = [&fine](double a, double b) {
      double sum = 0;
      for (const ZTTimeline::Stretch& s : fine)
        if (s.state == ZTTimeline::kRunning) sum += std::max(0.0, std::min(b, s.to) - std::max(a, s.from));
      return sum;
    };
    for (int k = 0; k < 40; ++k) {
      double a = from + (to - from) * (next() % 100000) / 100000.0;
      double b = from + (to - from) * (next() % 100000) / 100000.0;
      if (a > b) std::swap(a, b);
      ASSERT_EQ(timeline.stateAt(c, a), stateAt(a)) << c.name() << " at " << a;
      ASSERT_NEAR(timeline.runningTime(c, a, b), running(a, b), 1e-9 * (to - from)) << c.name();
    }
    for (const ZTTimeline::Stretch& s : fine) ASSERT_EQ(timeline.stateAt(c, s.from), s.state) << c.name();
  }
}

TEST_F(TimelineLogTest, BuiltInTheLoadsPassEqualsTheReplayOfTheStore) {
  const char* options[] = {"--seed 4 --events 30000 --tasks 12", "--seed 11 --events 25000 --tasks 40",
                           "--seed 7 --events 20000 --faults"};
  std::vector<std::string> files;
  for (const char* o : options) {
    files.push_back(dir_.file("cpu" + std::to_string(files.size()) + ".log"));
    ASSERT_TRUE(ztsimLog(files.back(), o));
  }
  ZTTimeline during(eb_.get());
  Steps steps{&during};
  for (const std::string& file : files) ASSERT_EQ(eb_->load(file.c_str(), stepUpdate, &steps), 0);
  during.update(true);
  ZTEventBase other(interp_);
  for (const std::string& file : files) ASSERT_EQ(other.load(file.c_str()), 0);
  ZTTimeline after(&other);
  after.update(true);
  EXPECT_GT(after.transitions(), 2u * 128 * 56);  // pages of changes: twice the cache
  expectSameTimelines(*eb_, during, other, after);
  expectAnswersOfTheStretches(*eb_, during);
  // A second timeline of the loaded base shares what the load built.
  ZTTimeline again(eb_.get());
  again.update(true);
  expectSameTimelines(*eb_, again, other, after);
}

// A timeline made before a live collection follows it as the events
// arrive (updated between reads, as a viewer does), and ends with the
// changes of a replay of its capture file loaded afterwards.
TEST_F(TimelineLogTest, FollowsALiveCollectionAsTheReplayOfItsCapture) {
  testutil::ZtsimTarget target(stageDir() + "/bin/ztsim", "--seed 13 --events 30000 --tasks 20");
  ASSERT_GT(target.port(), 0);
  const int s = target.connect();
  ASSERT_GE(s, 0);
  ZTTimeline live(eb_.get());
  eb_->beginCollection(s);
  double known = -HUGE_VAL;
  int updates = 0;
  for (int reads = 0;; ++reads) {
    pollfd p{s, POLLIN | POLLPRI, 0};
    ASSERT_GT(poll(&p, 1, 20000), 0);
    if (eb_->readEventData(s) < 0) break;
    if (reads % 7 == 0) {
      live.update(false);
      EXPECT_GE(live.knownUntil(), known);
      known = live.knownUntil();
      ++updates;
    }
  }
  eb_->endCollection(s);
  close(s);
  EXPECT_EQ(target.wait(), 0);
  live.update(true);
  EXPECT_GT(updates, 10);
  ZTEventBase other(interp_);
  ASSERT_EQ(other.load(eb_->captureFileName()), 0);
  ZTTimeline after(&other);
  after.update(true);
  EXPECT_GT(after.transitions(), 1000u);
  expectSameTimelines(*eb_, live, other, after);
}

// --- by hand ---------------------------------------------------------------

class TimelineHandTest : public EventBaseTest {
 protected:
  void stateEvent(CContext* c, double t, uint16_t type, unsigned state,
                  std::initializer_list<uint32_t> params) {
    CEvent e(type, t, static_cast<unsigned>(params.size()));
    unsigned i = 0;
    for (uint32_t p : params) e.params[i++] = p;
    e.state = state;
    eb_->core()->intervalSet(t, t);
    eb_->core()->eventAdd(c, e);
  }
  void switchTo(CContext* in, double t, const CContext* to, unsigned state) {
    stateEvent(in, t, 10, state, {static_cast<uint32_t>(to->uniqueId()), to->taskId()});
  }
  std::string describe(const ZTTimeline& timeline, CContext* c, double from, double to, unsigned pixels) {
    std::ostringstream out;
    for (const ZTTimeline::Stretch& s : timeline.stretches(ZTContext(c), from, to, pixels))
      out << s.from << "-" << s.to << ":" << ZTTimeline::stateName(s.state) << " ";
    return out.str();
  }
};

TEST_F(TimelineHandTest, OtherContextsEventsSetTheStatesOfATaskThatDoesNotRun) {
  CContext* idle = context("idle", 256, 0xFFFFFFFFu);
  CContext* a = context("tA", 10, 0x100);
  CContext* b = context("tB", 20, 0x200);
  stateEvent(idle, 0, 5, 0, {0x100, 10});  // taskInfo: tA exists
  stateEvent(idle, 0, 5, 0, {0x200, 20});
  switchTo(idle, 1, a, 0);
  stateEvent(a, 2, 15, 2, {0x77});  // tA pends, still running
  switchTo(a, 3, b, 2);
  stateEvent(b, 4, 14, 0, {0x100});  // taskReady(tA) from tB
  stateEvent(b, 5, 11, 0, {0x100});  // taskSuspend(tA)
  stateEvent(b, 6, 7, 0, {0x100});   // taskDelete(tA)
  switchTo(b, 8, idle, 3);           // tB delays
  stateEvent(idle, 10, 52, 0, {});
  ZTTimeline timeline(eb_.get());
  timeline.update(true);
  // Listed at the start, a task has no state before its first record.
  EXPECT_EQ(describe(timeline, a, 0, 10, 1000),
            "1-3:running 3-4:pended 4-5:ready 5-6:suspended 6-10:deleted ");
  EXPECT_EQ(describe(timeline, b, 0, 10, 1000), "3-8:running 8-10:delayed ");
  EXPECT_EQ(timeline.stateAt(ZTContext(b), 2), ZTTimeline::kNone);
  EXPECT_EQ(describe(timeline, idle, 0, 10, 1000), "0-1:running 8-10:running ");
  EXPECT_EQ(timeline.stateAt(ZTContext(a), 3), ZTTimeline::kPended);
  EXPECT_EQ(timeline.stateAt(ZTContext(a), 2.5), ZTTimeline::kRunning);
  // Two pixels of 5: tA ran in the first, the second is mostly deleted.
  EXPECT_EQ(describe(timeline, a, 0, 10, 2), "0-5:running 5-10:deleted ");
  EXPECT_EQ(describe(timeline, a, 0, 10, 1), "0-10:deleted ");
  std::vector<float> shares = timeline.runShares(ZTContext(a), 0, 10, 2);
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_FLOAT_EQ(shares[0], 0.4f);
  EXPECT_FLOAT_EQ(shares[1], 0.0f);
  // Nothing beyond the log, nothing of a range that is no range.
  EXPECT_EQ(describe(timeline, b, 9, 20, 1000), "9-10:delayed ");
  EXPECT_EQ(describe(timeline, b, 5, 5, 1000), "");
  EXPECT_EQ(describe(timeline, b, 0, 10, 0), "");
  EXPECT_DOUBLE_EQ(timeline.runningTime(ZTContext(b), 0, 10), 5.0);
  EXPECT_DOUBLE_EQ(timeline.runningTime(ZTContext(b), 3.5, 4.5), 1.0);
}

TEST_F(TimelineHandTest, ATaskThatMigratedIsNeitherReadyNorRunningHere) {
  CContext* idle = context("idle", 256, 0xFFFFFFFFu);
  CContext* a = context("tA", 10, 0x100);
  CContext* b = context("tB", 20, 0x200);
  stateEvent(idle, 0, 5, 0, {0x100, 10});  // taskInfo
  stateEvent(idle, 0, 5, 0, {0x200, 20});
  stateEvent(idle, 1, 14, 0, {0x100});     // taskReady(tA)
  stateEvent(idle, 2, 16, 0, {0x100, 1});  // taskMigrate(tA, 1): woken here, runs there
  switchTo(idle, 3, b, 0);
  stateEvent(b, 4, 14, 0, {0x100});  // readied here again
  switchTo(b, 5, a, 1);
  stateEvent(a, 6, 16, 6, {0x100, 2});  // tA leaves while it runs
  switchTo(a, 7, idle, 6);
  stateEvent(idle, 8, 16, 0, {0x200, 3});  // tB, ready, leaves
  stateEvent(idle, 10, 52, 0, {});
  ZTTimeline timeline(eb_.get());
  timeline.update(true);
  EXPECT_EQ(describe(timeline, a, 0, 10, 1000), "1-2:ready 4-5:ready 5-7:running ");
  EXPECT_EQ(describe(timeline, b, 0, 10, 1000), "3-5:running 5-8:ready ");
  EXPECT_EQ(timeline.stateAt(ZTContext(a), 2.5), ZTTimeline::kNone);
  EXPECT_EQ(timeline.stateAt(ZTContext(a), 9), ZTTimeline::kNone);
  EXPECT_EQ(timeline.stateAt(ZTContext(b), 9), ZTTimeline::kNone);
}

TEST_F(TimelineHandTest, InterruptsRunOnlyWhileEnteredAndGrowAsEventsArrive) {
  CContext* idle = context("idle", 256, 0xFFFFFFFFu);
  CContext* irq = context("int3", -4, 3);
  stateEvent(idle, 0, 4, 0, {});
  stateEvent(irq, 1, 105, 0, {});
  stateEvent(irq, 2, 100, 0, {});
  ZTTimeline timeline(eb_.get());
  timeline.update(false);  // the event at 2 may not be the last at its instant
  EXPECT_EQ(timeline.knownUntil(), 2.0);
  EXPECT_EQ(describe(timeline, irq, 0, 10, 1000), "1-2:running ");
  stateEvent(irq, 3, 105, 0, {});
  stateEvent(irq, 3.5, 100, 0, {});
  stateEvent(idle, 4, 52, 0, {});
  timeline.update(true);
  EXPECT_EQ(describe(timeline, irq, 0, 10, 1000), "1-2:running 3-3.5:running ");
  EXPECT_EQ(describe(timeline, idle, 0, 10, 1000), "0-1:running 2-3:running 3.5-4:running ");
  // One pixel for all: the interrupt ran 1.5 of 4 s, not entered the rest,
  // so the pixel shows no state, and its run share says how much it ran.
  EXPECT_EQ(describe(timeline, irq, 0, 4, 1), "");
  EXPECT_FLOAT_EQ(timeline.runShares(ZTContext(irq), 0, 4, 1).at(0), 0.375f);
  EXPECT_EQ(describe(timeline, idle, 0, 4, 1), "0-4:running ");
}

// Two interrupts enter at one instant and neither has left when the
// timeline is updated (another processor's event is later): which is the
// outer one waits for their exits. Taken
// in steps, the timeline ends as one taken in once.
TEST_F(TimelineHandTest, InterruptsEnteredAtOneInstantWaitForTheirExits) {
  std::string stepwise[3], once[3];
  for (bool steps : {true, false}) {
    eb_ = std::make_unique<ZTEventBase>(interp_);
    std::unique_ptr<ZTTimeline> timeline;
    if (steps) timeline = std::make_unique<ZTTimeline>(eb_.get());
    CContext* idle = context("idle", 256, 0xFFFFFFFFu);
    CContext* a = context("int5", -5, 5);
    CContext* b = context("int4", -4, 4);
    eb_->core()->setCurrentProcessor(1);
    CContext* other = context("idle", 256, 0xFFFFFFFFu);  // another processor's
    stateEvent(idle, 0, 4, 0, {});
    stateEvent(a, 1, 105, 0, {});
    stateEvent(b, 1, 104, 0, {});
    stateEvent(other, 1.5, 52, 0, {});
    if (steps) timeline->update(false);  // the instant 1 is before the latest
    stateEvent(b, 2, 100, 0, {});
    if (steps) timeline->update(false);
    stateEvent(a, 3, 100, 0, {});
    stateEvent(idle, 4, 52, 0, {});
    if (!steps) timeline = std::make_unique<ZTTimeline>(eb_.get());
    timeline->update(true);
    std::string* out = steps ? stepwise : once;
    out[0] = describe(*timeline, a, 0, 4, 1000);
    out[1] = describe(*timeline, b, 0, 4, 1000);
    out[2] = std::to_string(timeline->transitions());
  }
  // int5 leaves last: it was entered first, int4 ran inside it.
  EXPECT_EQ(once[0], "2-3:running ");
  EXPECT_EQ(once[1], "1-2:running ");
  EXPECT_EQ(stepwise[0], once[0]);
  EXPECT_EQ(stepwise[1], once[1]);
  EXPECT_EQ(stepwise[2], once[2]);
}

// Events fed as a load stores them are taken as they arrive; where they
// come at one instant in numbers, out of the order of time, or with
// interrupts entering together, the replay orders them as a replay of the
// store does. Fed with an update after every event, or with none until the
// end, the timeline ends as one made after all the events.
TEST_F(TimelineHandTest, TakenAsTheyArriveEqualsTheReplayOfTheStore) {
  struct Fed {
    int context;  // 0 idle, 1 tA, 2 tB, 3 tC, 4 int5, 5 int4
    double time;
    uint16_t type;
    unsigned state;
    std::vector<uint32_t> params;  // a switch: {context switched to}
  };
  std::vector<Fed> script = {{0, 0, 5, 0, {0x100, 10}}, {0, 0, 5, 0, {0x200, 20}}, {0, 0, 5, 0, {0x300, 30}}};
  // Twenty events at one instant, a switch among them.
  for (int k = 0; k < 20; ++k) {
    if (k == 7)
      script.push_back({0, 1, 10, 1, {1}});
    else
      script.push_back({1 + k % 3, 1, 52, 0, {}});
  }
  script.push_back({2, 1.5, 52, 0, {}});
  script.push_back({3, 1.5, 52, 0, {}});
  script.push_back({1, 1.5, 52, 0, {}});
  script.push_back({1, 2, 10, 1, {2}});
  // An event earlier than the one before it.
  script.push_back({2, 3, 52, 0, {}});
  script.push_back({3, 2.5, 14, 0, {0x100}});
  script.push_back({2, 4, 10, 2, {3}});
  // Two interrupts enter at one instant; their exits come later.
  script.push_back({4, 5, 105, 0, {}});
  script.push_back({5, 5, 104, 0, {}});
  script.push_back({3, 5, 52, 0, {}});
  script.push_back({5, 6, 100, 0, {}});
  script.push_back({4, 7, 100, 0, {}});
  // Then events that come in order again, a few at one instant.
  script.push_back({3, 8, 10, 1, {1}});
  script.push_back({1, 8, 52, 0, {}});
  script.push_back({2, 8, 14, 0, {0x200}});
  script.push_back({1, 8.25, 52, 0, {}});
  script.push_back({2, 8.5, 52, 0, {}});  // two that do not run log at one instant
  script.push_back({3, 8.5, 52, 0, {}});
  script.push_back({1, 8.75, 10, 1, {1}});
  script.push_back({1, 9, 11, 0, {0x300}});
  script.push_back({3, 9.5, 52, 0, {}});  // an interrupt enters as a task logs
  script.push_back({4, 9.5, 105, 0, {}});
  script.push_back({4, 9.7, 100, 0, {}});
  script.push_back({1, 9.8, 52, 0, {}});  // the one that runs logs second
  script.push_back({3, 9.8, 52, 0, {}});
  script.push_back({1, 10, 10, 3, {0}});
  script.push_back({0, 11, 52, 0, {}});

  auto run = [&](int mode) {  // 0 once, 1 updated after every event, 2 at the end only
    eb_ = std::make_unique<ZTEventBase>(interp_);
    std::unique_ptr<ZTTimeline> timeline;
    if (mode != 0) timeline = std::make_unique<ZTTimeline>(eb_.get());
    CContext* c[] = {context("idle", 256, 0xFFFFFFFFu), context("tA", 10, 0x100), context("tB", 20, 0x200),
                     context("tC", 30, 0x300),          context("int5", -5, 5),   context("int4", -4, 4)};
    for (const Fed& f : script) {
      if (f.type == 10)
        switchTo(c[f.context], f.time, c[f.params[0]], f.state);
      else {
        CEvent e(f.type, f.time, static_cast<unsigned>(f.params.size()));
        for (std::size_t i = 0; i < f.params.size(); ++i) e.params[i] = f.params[i];
        e.state = static_cast<uint8_t>(f.state);
        eb_->core()->intervalSet(f.time, f.time);
        eb_->core()->eventAdd(c[f.context], e);
      }
      if (mode == 1) timeline->update(false);
    }
    if (mode == 0) timeline = std::make_unique<ZTTimeline>(eb_.get());
    timeline->update(true);
    std::string out = std::to_string(timeline->transitions()) + "\n";
    for (CContext* context : c) out += describe(*timeline, context, 0, 12, 1200) + "\n";
    return out;
  };
  const std::string once = run(0);
  EXPECT_EQ(run(1), once);
  EXPECT_EQ(run(2), once);
}

// Hundreds of short-lived tasks that begin late, many of them at instants
// where others log too: the replay keeps a context aside until its first
// event is due, and the order at each instant is still the merge's (the
// running context's events first, then by priority and creation, and the
// last to log runs on). A model of that order gives the run stretches.
TEST_F(TimelineHandTest, ContextsThatBeginLateJoinAtTheirInstantInTheMergesOrder) {
  auto t9 = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9f", v);
    return std::string(text);
  };
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    eb_ = std::make_unique<ZTEventBase>(interp_);
    std::mt19937 random(seed);
    CContext* idle = context("idle", 256, 0xFFFFFFFFu);
    stateEvent(idle, 0, 52, 0, {});
    std::map<double, std::vector<CContext*>> byInstant;  // who logs at each instant, each once a record
    byInstant[0].push_back(idle);
    for (int k = 0; k < 300; ++k) {
      const int priorities[] = {10, 20, 30, 40};
      CContext* c = context("t" + std::to_string(k), priorities[random() % 4]);
      double t = 1 + random() % 100;
      for (unsigned n = 1 + random() % 6; n > 0; --n) {
        stateEvent(c, t, 52, 0, {});
        byInstant[t].push_back(c);
        t += random() % 3;  // often the same instant again
      }
    }
    const double end = 200;
    // The model: a context that logs at an instant ran since the one
    // before, unless the running one logs then too. At each instant the
    // running context's records go first, then each other context's (all
    // of them), earliest by priority and creation first; the last of them
    // runs on.
    std::vector<std::string> expected;
    auto add = [&](const CContext* c, double from, double to) {
      const std::string name = ZTContext(c).name();
      if (!expected.empty() && expected.back().rfind(name + " ", 0) == 0) {
        expected.back() = expected.back().substr(0, expected.back().rfind(' ')) + " " + t9(to);
        return;
      }
      expected.push_back(name + " " + t9(from) + " " + t9(to));
    };
    const CContext* running = idle;
    double previous = 0;
    for (const auto& at : byInstant) {
      std::vector<const CContext*> others;
      bool runningLogs = false;
      for (const CContext* c : at.second) {
        runningLogs = runningLogs || c == running;
        if (c != running && std::find(others.begin(), others.end(), c) == others.end()) others.push_back(c);
      }
      std::sort(others.begin(), others.end(), [](const CContext* a, const CContext* b) {
        return a->priority() != b->priority() ? a->priority() < b->priority() : a->sequence() < b->sequence();
      });
      if (at.first > previous) add(runningLogs ? running : others.front(), previous, at.first);
      if (!others.empty()) running = others.back();
      previous = at.first;
    }
    add(running, previous, end);
    struct Runs : ZTRunVisitor {
      std::vector<ZTRunStretch> runs;
      void stretch(const ZTRunStretch& s) override { runs.push_back(s); }
    } runs;
    ztReplayRuns(*eb_, 0, end, runs);
    std::vector<std::string> got;
    for (const ZTRunStretch& r : runs.runs)
      got.push_back(std::string(r.context.name()) + " " + t9(r.from) + " " + t9(r.to));
    EXPECT_GT(expected.size(), 50u);
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace analysistest
