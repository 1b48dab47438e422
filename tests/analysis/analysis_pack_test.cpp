// The analysis pack runner: loading pack libraries, runs and the merge of
// their contexts' events, results, export and copies.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "analysis_fixture.h"

namespace analysistest {
namespace {

// The parameter 0 of each event the pack delivers from now on.
std::vector<unsigned> drain(ZTAnalysisPack& pack) {
  // An event without parameters is recorded as 9999 instead of reading a parameter that is not
  // there, so it still shows up as a mismatch in a comparison. The loop uses the run up: a second
  // call returns only what has become deliverable since.
  std::vector<unsigned> ids;
  ZTEvent e;
  while (pack.nextEvent(&e)) ids.push_back(e.numParams() ? e.param(0) : 9999);
  return ids;
}

// Uses the run up as drain does, but keeps the time stamps, for the tests that check which part of
// an interval is delivered.
std::vector<double> drainTimes(ZTAnalysisPack& pack) {
  std::vector<double> times;
  ZTEvent e;
  while (pack.nextEvent(&e)) times.push_back(e.timeStamp());
  return times;
}

// The merge as a scan of every context for each event: the plain reading of
// the runner's rules, against which the heap of the real runner is checked.
class ScanMerge {
 public:
  // Keeps a copy of the list but only the pointer to the event base, which must outlive the scan.
  // The list order matters, because it breaks ties between equal times.
  ScanMerge(const ZTEventBase* eventBase, double start, double end, const std::vector<ZTContext>& contexts)
      : eventBase_(eventBase), current_(start), end_(end), contexts_(contexts) {
    // The search asks for the largest double below start, so that events lying exactly on start
    // stay in the scan. The position has to land at or after start: next() never advances past an
    // event earlier than current_, so such an event would silence its context for the rest of the
    // scan.
    const double justBefore = std::nextafter(start, -HUGE_VAL);
    // A handle on no context still gets a position, 0, so that positions_ and contexts_ keep
    // matching indexes. next() skips such a handle before it looks at the position.
    for (const ZTContext& c : contexts_)
      positions_.push_back(!c ? 0u : c.findEventByTime(justBefore).index());
  }

  // The next event's (place in the list, position), or false.
  bool next(std::pair<std::size_t, unsigned>* out) {
    // The end time is read again on each call, so the scan follows an event base that grows. It is
    // the upper limit for the first candidate of this round.
    double bestTime = eventBase_->endTime();
    std::size_t best = contexts_.size();
    for (std::size_t i = 0; i < contexts_.size(); ++i) {
      if (!contexts_[i] || positions_[i] >= contexts_[i].size()) continue;
      double t = contexts_[i][positions_[i]].timeStamp();
      // The first candidate may equal the limit, or an event exactly at the event base's end time
      // would be lost. Later candidates must be strictly earlier, so a tie stays with the context
      // earlier in the list: with 2.0 at places 0 and 1, place 0 wins and place 1 follows on the
      // next call.
      bool better = best == contexts_.size() ? t <= bestTime : t < bestTime;
      if (t >= current_ && better) {
        bestTime = t;
        best = i;
      }
    }
    // No context has an event left that is at or after current_ and not past the end time. Nothing
    // has been changed at this point.
    if (best == contexts_.size()) return false;
    // The position moves on before the interval is checked, so an event past the end is used up
    // although it is not delivered. The callers stop at the first false and never notice.
    unsigned at = positions_[best]++;
    if (!(bestTime <= end_)) return false;
    // Moves only on delivery. From here on an event with an earlier time is no candidate, which
    // keeps the delivered times from going backwards even when a context is out of time order.
    current_ = bestTime;
    *out = {best, at};
    return true;
  }

 private:
  const ZTEventBase* eventBase_;
  // The start of the interval until the first delivery, then the time of the event delivered last.
  double current_;
  double end_;
  std::vector<ZTContext> contexts_;
  // One position for each place in the list, not for each context: a context listed twice has two
  // independent positions and delivers its events twice.
  std::vector<unsigned> positions_;
};

using AnalysisPackTest = EventBaseTest;

// Random small event bases with many equal timestamps, random lists of
// contexts (repeated ones, handles on no context, empty contexts) and
// random intervals: the heap delivers what the scan over every context
// delivers, event for event and context for context.
TEST_F(AnalysisPackTest, HeapMergeDeliversWhatAScanOfEveryContextDelivers) {
  // A fixed seed gives the same sequence on each run, so a failure reported for some run number
  // can be repeated.
  std::mt19937 rng(7);
  std::vector<CContext*> made;
  for (int i = 0; i < 9; ++i) made.push_back(context("c" + std::to_string(i), 10 + i % 3));
  // Each event carries its own number as parameter 0, so two events with equal times can still be
  // told apart when the results are compared.
  uint32_t serial = 0;
  for (int n = 0; n < 400; ++n) {
    CContext* c = made[rng() % 8];  // the ninth stays empty
    // Within a context the time never goes back and grows by 0, 0.5 or 1; a first event lies
    // between 0 and 1.5. The coarse steps make equal times frequent, both inside one context and
    // across several.
    double t = c->size() ? c->timeStampAt(c->size() - 1) + (rng() % 3) * 0.5 : (rng() % 4) * 0.5;
    event(c, t, 13, {serial++});
  }
  for (int run = 0; run < 300; ++run) {
    SCOPED_TRACE(run);
    // Between 0 and 6 entries. Pick 8 is the context left empty, pick 9 a handle on no context,
    // and nothing prevents the same pick from coming up again.
    std::vector<ZTContext> list;
    for (unsigned k = rng() % 7; k > 0; --k) {
      unsigned pick = rng() % 10;
      list.push_back(pick == 9 ? ZTContext() : ZTContext(made[pick]));
    }
    // The start runs from -1.25 to 13.5 in quarters, so bounds often fall exactly on an event. The
    // cast is needed because the generator's result is unsigned and subtracting 5 from a small
    // value would wrap around.
    double a = (static_cast<int>(rng() % 60) - 5) * 0.25;
    // The length is drawn from the same range, so some intervals end up to 1.25 before they start
    // and must deliver nothing.
    double b = a + (static_cast<int>(rng() % 60) - 5) * 0.25;
    ZTAnalysisPack pack(eb_.get());
    // No library is loaded, so perform calls no entry point, but it still sets up the run that
    // nextEvent reads.
    pack.perform(a, b, list);
    ScanMerge scan(eb_.get(), a, b, list);
    std::pair<std::size_t, unsigned> expected;
    ZTEvent e;
    ZTContext from;
    unsigned delivered = 0;
    // The scan leads and the pack must follow. The assertion catches a pack that stops too early,
    // and the check after the loop one that delivers too much.
    while (scan.next(&expected)) {
      ASSERT_EQ(pack.nextEvent(&e, &from), 1) << "after " << delivered;
      EXPECT_EQ(from, list[expected.first]);
      EXPECT_EQ(e.param(0), list[expected.first][expected.second].param(0));
      EXPECT_EQ(pack.currentTime(), e.timeStamp());
      ++delivered;
    }
    EXPECT_EQ(pack.nextEvent(&e, &from), 0);
  }
}

// The same on a simulated log with every context, in the event base's
// order and reversed.
TEST_F(AnalysisPackTest, HeapMergeAgreesWithTheScanOnASimulatedLog) {
  testutil::TempDir dir;
  const std::string log = dir.path() + "/sim.log";
  ASSERT_TRUE(ztsimLog(log, "--events 4000 --seed 5 --tasks 12"));
  // A second event base on the fixture's interpreter; eb_ plays no part in this test.
  ZTEventBase loaded(interp_);
  loaded.load(log.c_str());
  std::vector<ZTContext> all;
  for (unsigned i = 0; i < loaded.size(); ++i) all.push_back(loaded[i]);
  for (int reversed = 0; reversed < 2; ++reversed) {
    if (reversed) std::reverse(all.begin(), all.end());
    // The second start lies a little after the first event's time, so the contexts have to be
    // entered somewhere other than at their beginning.
    for (double from : {loaded.startTime(), loaded.startTime() + 0.001}) {
      ZTAnalysisPack pack(&loaded);
      pack.perform(from, loaded.endTime(), all);
      ScanMerge scan(&loaded, from, loaded.endTime(), all);
      std::pair<std::size_t, unsigned> expected;
      ZTEvent e;
      ZTContext c;
      while (scan.next(&expected)) {
        ASSERT_EQ(pack.nextEvent(&e, &c), 1);
        // Parameter 0 is no unique number in a simulated log, so the context and the time stand
        // for the event here. The assertions leave the test at the first difference instead of
        // reporting each event that follows it.
        ASSERT_EQ(c, all[expected.first]);
        ASSERT_EQ(e.timeStamp(), all[expected.first][expected.second].timeStamp());
      }
      EXPECT_EQ(pack.nextEvent(&e, &c), 0);
    }
  }
}

// Without a perform there is no run, so nextEvent reports the end at once. A pack made without
// arguments has a null event base.
TEST_F(AnalysisPackTest, NewPackIsUnloadedAndEmpty) {
  ZTAnalysisPack pack(eb_.get());
  EXPECT_EQ(pack.eventBase(), eb_.get());
  EXPECT_EQ(pack.resultCtxName(), "");
  EXPECT_EQ(pack.niceName(), "");
  EXPECT_EQ(pack.flags(), 0u);
  EXPECT_EQ(pack.currentTime(), 0.0);
  EXPECT_EQ(pack.intervalEnd(), 0.0);
  EXPECT_EQ(pack.numResults(), 0u);
  EXPECT_TRUE(pack.contexts().empty());
  ZTEvent e;
  EXPECT_EQ(pack.nextEvent(&e), 0);
  EXPECT_EQ(ZTAnalysisPack().eventBase(), nullptr);
}

// The names and flags show how far a failed load got. With a usable "init" they are filled in
// although the result is 0; when the library cannot be opened or "init" is unusable they stay
// empty.
TEST_F(AnalysisPackTest, LoadFindsAllFourEntryPointsOrFails) {
  testutil::TempDir dir;
  testutil::writeFile(dir.file("not_a_library.so"), "this is text, not a library\n");
  struct Case {
    std::string path;
    int result;
    const char* resultName;
    const char* niceName;
    unsigned flags;
  } cases[] = {
      {dir.file("missing.so"), 0, "", "", 0},
      {dir.file("not_a_library.so"), 0, "", "", 0},
      {"", 0, "", "", 0},
      {testPack("no_init_pack"), 0, "", "", 0},
      // "init" is there and runs: the names and flags stay.
      {testPack("no_end_pack"), 0, "half", "Half a pack", 1},
      // "end" only in a library the pack depends on is not the pack's.
      {testPack("borrowed_end_pack"), 0, "borrowed", "Borrowed end", 0},
      // A data object under an entry point's name is no entry point.
      {testPack("data_init_pack"), 0, "", "", 0},
      {testPack("data_end_pack"), 0, "dataend", "Data end", 0},
      {testPack("probe_pack"), 1, "probe", "Probe pack", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ZTAnalysisPack pack(eb_.get());
    EXPECT_EQ(pack.analysisPackLoad(c.path), c.result);
    EXPECT_EQ(pack.resultCtxName(), c.resultName);
    EXPECT_EQ(pack.niceName(), c.niceName);
    EXPECT_EQ(pack.flags(), c.flags);
  }
}

// Only the first newline separates, so later ones remain in the nice name. A description without
// any newline, or a null one, gives "unknown" for both names, whereas an empty part next to a
// newline stays empty.
TEST_F(AnalysisPackTest, DescriptionSplitsAtTheFirstNewline) {
  struct Case {
    const char* description;
    const char* resultName;
    const char* niceName;
  } cases[] = {
      {"load\nProcessor load", "load", "Processor load"},
      {"load\n", "load", ""},
      {"load\nfirst\nsecond", "load", "first\nsecond"},
      {"\n", "", ""},
      {"\nnice only", "", "nice only"},
      {"no newline at all", "unknown", "unknown"},
      {"", "unknown", "unknown"},
      {nullptr, "unknown", "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description ? c.description : "(null)");
    // Has to be set before the load, because the description is fetched while loading and the pack
    // keeps the names from then on.
    probe().description = c.description;
    ZTAnalysisPack pack(eb_.get());
    EXPECT_EQ(pack.analysisPackLoad(testPack("probe_pack")), 1);
    EXPECT_EQ(pack.resultCtxName(), c.resultName);
    EXPECT_EQ(pack.niceName(), c.niceName);
  }
}

TEST_F(AnalysisPackTest, RelativePathIsTakenFromTheCurrentDirectoryNeverSearched) {
  // With a null buffer getcwd allocates the result, which is freed at the end. The current
  // directory belongs to the whole process, so it is put back for the tests that follow.
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(DAZAZI_TEST_PACK_DIR), 0);
  ZTAnalysisPack pack(eb_.get());
  EXPECT_EQ(pack.analysisPackLoad("probe_pack.so"), 1);
  EXPECT_EQ(pack.analysisPackLoad("./probe_pack.so"), 1);
  // A bare name that only the loader's search would find is not loaded.
  ZTAnalysisPack other(eb_.get());
  // The loader itself would accept this bare name, so the 0 shows that the name was taken as a
  // file in the current directory.
  EXPECT_EQ(other.analysisPackLoad("libc.so.6"), 0);
  EXPECT_EQ(other.resultCtxName(), "");
  ASSERT_EQ(chdir(old), 0);
  free(old);
}

TEST_F(AnalysisPackTest, LoadingAgainReplacesNamesAndFlags) {
  ZTAnalysisPack pack(eb_.get());
  probe().description = "first\nFirst";
  probe().flags = ZTAnalysisPack::kTableFlag;
  ASSERT_EQ(pack.analysisPackLoad(testPack("probe_pack")), 1);
  EXPECT_EQ(pack.flags(), 1u);
  probe().description = "second\nSecond";
  probe().flags = 0;
  ASSERT_EQ(pack.analysisPackLoad(testPack("probe_pack")), 1);
  EXPECT_EQ(pack.resultCtxName(), "second");
  EXPECT_EQ(pack.niceName(), "Second");
  EXPECT_EQ(pack.flags(), 0u);
  // "init" runs on each load, even when the library is already in the process; otherwise the
  // changed description and flags would not have been picked up.
  EXPECT_EQ(probe().calls, "init init ");
}

TEST_F(AnalysisPackTest, LoadThatCannotOpenTheLibraryChangesNothing) {
  ZTAnalysisPack pack(eb_.get());
  ASSERT_EQ(pack.analysisPackLoad(testPack("probe_pack")), 1);
  EXPECT_EQ(pack.analysisPackLoad("/nonexistent/dir/pack.so"), 0);
  EXPECT_EQ(pack.resultCtxName(), "probe");
  // 7 is what the probe's perform returns when the test has not set one of its own, so the earlier
  // library is still the one being called.
  EXPECT_EQ(pack.perform(0, 1, {}), 7);  // still loaded
}

TEST_F(AnalysisPackTest, PerformCallsBeginPerformEndWithTheEventBaseAndThePack) {
  // The lambda captures nothing and reports through a static variable. That variable outlives the
  // test, so it is reset before use in case the test is repeated in one process.
  static ZTAnalysisPack* seen;
  seen = nullptr;
  probe().perform = [](ZTAnalysisPack* pack) {
    seen = pack;
    return 42;
  };
  ZTAnalysisPack pack(eb_.get());
  ASSERT_EQ(pack.analysisPackLoad(testPack("probe_pack")), 1);
  // Drops the "init " recorded by the load, leaving only what perform itself calls.
  probe().calls.clear();
  EXPECT_EQ(pack.perform(1.5, 2.5, {}), 42);
  EXPECT_EQ(probe().calls, "begin perform end ");
  EXPECT_EQ(probe().begun, eb_.get());
  EXPECT_EQ(seen, &pack);
  // No event was delivered, so the current time is still the start of the interval.
  EXPECT_EQ(pack.currentTime(), 1.5);
  EXPECT_EQ(pack.intervalEnd(), 2.5);
}

TEST_F(AnalysisPackTest, PerformOfAPackNotLoadedReturnsZeroWithoutCallingIt) {
  CContext* a = context("a");
  event(a, 1, 13, {1});
  ZTAnalysisPack half(eb_.get());
  ASSERT_EQ(half.analysisPackLoad(testPack("no_end_pack")), 0);
  EXPECT_EQ(half.perform(0, 5, {ZTContext(a)}), 0);  // its perform would return 1
  // The run itself is set up: the host may still read its events.
  EXPECT_EQ(half.currentTime(), 0.0);
  EXPECT_EQ(drain(half), (std::vector<unsigned>{1}));

  // A pack that was never given a library behaves like one whose load failed.
  ZTAnalysisPack none(eb_.get());
  EXPECT_EQ(none.perform(0, 5, {ZTContext(a)}), 0);
}

// The exception must reach the caller unchanged, and "end" must still run, so that a library can
// release in "end" what it took in "begin".
TEST_F(AnalysisPackTest, EndIsCalledWhenPerformThrows) {
  probe().perform = [](ZTAnalysisPack*) -> int {
    ZTContext nothing;
    (void)nothing[0];  // throws "ZTContext::operator[]"
    return 1;
  };
  ZTAnalysisPack pack(eb_.get());
  ASSERT_EQ(pack.analysisPackLoad(testPack("probe_pack")), 1);
  probe().calls.clear();
  try {
    pack.perform(0, 1, {});
    ADD_FAILURE() << "no exception";
  } catch (const zt_error& e) {
    EXPECT_STREQ(e.what(), "ZTContext::operator[]");
  }
  EXPECT_EQ(probe().calls, "begin perform end ");
}

// The run has to be set up before the library's perform is called, since the library pulls its
// events through nextEvent from inside it. The ids come out by time across both contexts: 11 at 1,
// 21 at 2, 12 at 3.
TEST_F(AnalysisPackTest, TheLibraryReadsEventsWhilePerformRuns) {
  static std::vector<unsigned> ids;
  ids.clear();
  probe().perform = [](ZTAnalysisPack* pack) {
    ids = drain(*pack);
    return 1;
  };
  CContext* a = context("a");
  CContext* b = context("b");
  event(a, 1, 13, {11});
  event(b, 2, 13, {21});
  event(a, 3, 13, {12});
  ZTAnalysisPack pack(eb_.get());
  ASSERT_EQ(pack.analysisPackLoad(testPack("probe_pack")), 1);
  EXPECT_EQ(pack.perform(0, 10, {ZTContext(a), ZTContext(b)}), 1);
  EXPECT_EQ(ids, (std::vector<unsigned>{11, 21, 12}));
}

// Swapping the list changes only the ties at 1 and 2; event 23 at 3 has no rival and stays last.
// The second perform on the same pack also shows that a run starts afresh after an exhausted one.
TEST_F(AnalysisPackTest, EqualTimestampsGoToTheContextEarlierInTheList) {
  CContext* a = context("a");
  CContext* b = context("b");
  event(a, 1, 13, {11});
  event(a, 2, 13, {12});
  event(b, 1, 13, {21});
  event(b, 2, 13, {22});
  event(b, 3, 13, {23});
  ZTAnalysisPack pack(eb_.get());
  pack.perform(0, 10, {ZTContext(a), ZTContext(b)});
  EXPECT_EQ(drain(pack), (std::vector<unsigned>{11, 21, 12, 22, 23}));
  pack.perform(0, 10, {ZTContext(b), ZTContext(a)});
  EXPECT_EQ(drain(pack), (std::vector<unsigned>{21, 11, 22, 12, 23}));
}

TEST_F(AnalysisPackTest, RunDeliversEveryEventInTheClosedInterval) {
  CContext* a = context("a");
  for (int t = 1; t <= 5; ++t) event(a, t, 13, {static_cast<uint32_t>(t)});
  // The first cases below rely on the added events having moved the event base's end time to the
  // last of them.
  ASSERT_EQ(eb_->endTime(), 5.0);
  struct Case {
    double start, end;
    std::vector<double> times;
  } cases[] = {
      {0, 10, {1, 2, 3, 4, 5}},  // the last event lies at the event base's end time
      {1, 5, {1, 2, 3, 4, 5}},   // both bounds exactly on events
      {2, 4, {2, 3, 4}},
      {2.5, 3.5, {3}},
      {5, 5, {5}},
      {3, 3, {3}},
      {0, 0.5, {}},
      {5.5, 10, {}},
      {4, 2, {}},  // an empty interval
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.start << ", " << c.end << "]");
    ZTAnalysisPack pack(eb_.get());
    pack.perform(c.start, c.end, {ZTContext(a)});
    EXPECT_EQ(drainTimes(pack), c.times);
    ZTEvent e;
    EXPECT_EQ(pack.nextEvent(&e), 0);
  }
}

// Context a holds two events at the start time, and neither may be skipped. Both precede 21
// because a comes first in the list, while event 10 at time 1 lies before the interval.
TEST_F(AnalysisPackTest, EventsAtTheStartTimeAreAllDeliveredInEveryContext) {
  CContext* a = context("a");
  CContext* b = context("b");
  event(a, 1, 13, {10});
  event(a, 2, 13, {11});
  event(a, 2, 13, {12});
  event(b, 2, 13, {21});
  event(b, 3, 13, {22});
  ZTAnalysisPack pack(eb_.get());
  pack.perform(2, 3, {ZTContext(a), ZTContext(b)});
  EXPECT_EQ(drain(pack), (std::vector<unsigned>{11, 12, 21, 22}));
}

// After 11 at 1 and 21 at 2 the earliest remaining event is 12 at 4, past the end at 3. That ends
// the run, and further calls neither deliver it nor move the current time.
TEST_F(AnalysisPackTest, AnEventPastTheIntervalEndEndsTheRunForGood) {
  CContext* a = context("a");
  CContext* b = context("b");
  event(a, 1, 13, {11});
  event(a, 4, 13, {12});
  event(b, 2, 13, {21});
  event(b, 5, 13, {22});
  ZTAnalysisPack pack(eb_.get());
  pack.perform(0, 3, {ZTContext(a), ZTContext(b)});
  EXPECT_EQ(drain(pack), (std::vector<unsigned>{11, 21}));
  EXPECT_EQ(pack.currentTime(), 2.0);  // the last delivered event
  ZTEvent e;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pack.nextEvent(&e), 0);
  EXPECT_EQ(pack.currentTime(), 2.0);
}

// The list starts with a handle on no context and has an empty context in the middle. Neither may
// stop the run or shift which context is reported with an event.
TEST_F(AnalysisPackTest, NextEventTellsTheContextAndSkipsHandlesOnNoContext) {
  CContext* a = context("a");
  CContext* b = context("b");
  CContext* empty = context("empty");
  event(b, 1, 13, {21});
  event(a, 2, 13, {11});
  ZTAnalysisPack pack(eb_.get());
  pack.perform(0, 10, {ZTContext(), ZTContext(a), ZTContext(empty), ZTContext(b)});
  ZTEvent e;
  ZTContext from;
  ASSERT_EQ(pack.nextEvent(&e, &from), 1);
  EXPECT_EQ(from, ZTContext(b));
  ASSERT_EQ(pack.nextEvent(&e, &from), 1);
  EXPECT_EQ(from, ZTContext(a));
  EXPECT_EQ(e.param(0), 11u);
  EXPECT_EQ(pack.nextEvent(&e, &from), 0);
  EXPECT_EQ(from, ZTContext(a));  // untouched without an event
}

TEST_F(AnalysisPackTest, NextEventWithoutAPlaceForTheEventDeliversNothing) {
  CContext* a = context("a");
  event(a, 1, 13, {11});
  ZTAnalysisPack pack(eb_.get());
  pack.perform(0, 10, {ZTContext(a)});
  // The refused call must not use up the event, which drain still finds afterwards.
  EXPECT_EQ(pack.nextEvent(nullptr), 0);
  EXPECT_EQ(drain(pack), (std::vector<unsigned>{11}));
}

// Running out of events is not final as passing the interval's end is: event 12 at time 2 lies
// inside [0, 10] and is delivered although nextEvent had already returned 0.
TEST_F(AnalysisPackTest, EventsAddedDuringARunAreSeen) {
  CContext* a = context("a");
  event(a, 1, 13, {11});
  ZTAnalysisPack pack(eb_.get());
  pack.perform(0, 10, {ZTContext(a)});
  EXPECT_EQ(drain(pack), (std::vector<unsigned>{11}));
  event(a, 2, 13, {12});
  EXPECT_EQ(drain(pack), (std::vector<unsigned>{12}));
}

TEST_F(AnalysisPackTest, ResultOperationsFollowTheTableFlag) {
  // Flags 3 is there to show that bit 0 alone decides and that another bit beside it changes
  // nothing.
  for (uint32_t flags : {0u, 1u, 3u}) {
    SCOPED_TRACE(flags);
    probe().flags = flags;
    ZTAnalysisPack pack(eb_.get());
    ASSERT_EQ(pack.analysisPackLoad(testPack("probe_pack")), 1);
    bool table = flags & 1;
    EXPECT_EQ(pack.eventValueAdd(1.0, 5), table ? 0 : 1);
    EXPECT_EQ(pack.resultScaleSet(1, 2), table ? 0 : 1);
    EXPECT_EQ(pack.cellAdd("0,0", "x"), table ? 1 : 0);
    EXPECT_EQ(pack.columnKindSet(0, ZTAnalysisPack::kInteger), table ? 1 : 0);
    EXPECT_EQ(pack.rowContextSet(0, ZTContext()), table ? 1 : 0);
    // In each mode just one of the five calls adds a result, the value or the cell. Scale, column
    // kind and row context do not count.
    EXPECT_EQ(pack.numResults(), 1u);
    // A cell lives in a global Tcl array that the pack does not remove here, so the test clears it
    // before the next round. In the rounds without a table there is nothing to unset and the error
    // result is ignored.
    Tcl_UnsetVar(interp_, "ztExportData", TCL_GLOBAL_ONLY);
  }
}

TEST_F(AnalysisPackTest, TwoRunsThenOneExportMakeOneComputedContext) {
  static int run;
  run = 0;
  probe().perform = [](ZTAnalysisPack* pack) {
    ++run;
    // Run 1 adds 10 at 1 and 15 at 1.5, run 2 adds 20 at 2 and 25 at 2.5. The values gather in the
    // pack over both runs until the export.
    pack->eventValueAdd(run, run * 10);
    pack->eventValueAdd(run + 0.5, run * 10 + 5);
    pack->resultScaleSet(5, 100);
    return 1;
  };
  probe().description = "load\nLoad";
  CContext* a = context("a");
  // These two events set the event base's end time to 9, which is where the closing scale event is
  // expected.
  event(a, 0, 13, {1});
  event(a, 9, 13, {2});
  ZTAnalysisPack pack(eb_.get());
  ASSERT_EQ(pack.analysisPackLoad(testPack("probe_pack")), 1);
  pack.perform(0, 9, {ZTContext(a)});
  pack.perform(0, 9, {ZTContext(a)});
  EXPECT_EQ(pack.numResults(), 4u);
  unsigned before = eb_->size();
  EXPECT_EQ(pack.resultsExport(), 1);
  EXPECT_EQ(pack.numResults(), 0u);
  ASSERT_EQ(eb_->size(), before + 1);

  ZTContext load = eb_->ctxFromName("load");
  ASSERT_FALSE(!load);
  ASSERT_EQ(load.size(), 5u);  // four values and the closing scale event
  const double times[] = {1, 1.5, 2, 2.5};
  const unsigned values[] = {10, 15, 20, 25};
  for (unsigned i = 0; i < 4; ++i) {
    ZTEvent e = load[i];
    EXPECT_EQ(e.type(), 72);
    EXPECT_EQ(e.timeStamp(), times[i]);
    ASSERT_EQ(e.numParams(), 1);
    EXPECT_EQ(e.param(0), values[i]);
  }
  ZTEvent closing = load[4];
  EXPECT_EQ(closing.timeStamp(), 9.0);
  ASSERT_EQ(closing.numParams(), 2);
  EXPECT_EQ(closing.param(0), 5u);
  EXPECT_EQ(closing.param(1), 100u);

  // Nothing left: a second export makes no context.
  EXPECT_EQ(pack.resultsExport(), 1);
  EXPECT_EQ(eb_->size(), before + 1);
}

// A scale alone is no result. The check is the pack's own, since computedContextAdd called
// directly with no values and a full scale does make a context.
TEST_F(AnalysisPackTest, ExportWithoutValuesCreatesNoContext) {
  ZTAnalysisPack pack(eb_.get());
  ASSERT_EQ(pack.analysisPackLoad(testPack("probe_pack")), 1);
  pack.resultScaleSet(1, 2);
  unsigned before = eb_->size();
  EXPECT_EQ(pack.resultsExport(), 1);
  EXPECT_EQ(eb_->size(), before);
}

// The values stay in the pack after a failed export, so a failure loses no results.
TEST_F(AnalysisPackTest, ExportWithoutAnEventBaseFailsAndKeepsTheValues) {
  ZTAnalysisPack pack;
  pack.eventValueAdd(1, 1);
  EXPECT_EQ(pack.resultsExport(), 0);
  EXPECT_EQ(pack.numResults(), 1u);
  EXPECT_EQ(pack.cellAdd("0,0", "x"), 0);
}

TEST_F(AnalysisPackTest, CellAddSetsTheGlobalArrayAndCountsEveryCall) {
  probe().flags = ZTAnalysisPack::kTableFlag;
  ZTAnalysisPack pack(eb_.get());
  ASSERT_EQ(pack.analysisPackLoad(testPack("probe_pack")), 1);
  EXPECT_EQ(pack.cellAdd("0,0", "first"), 1);
  EXPECT_EQ(pack.cellAdd("0,0", "second"), 1);
  EXPECT_EQ(pack.cellAdd("1,0", "with [brackets] and $dollar"), 1);
  // Writing a cell again replaces its text but still counts, so three calls on two cells give 3.
  // The brackets and the dollar sign arrive literally, without Tcl substitution.
  EXPECT_EQ(pack.numResults(), 3u);
  EXPECT_EQ(tclGet("set ztExportData(0,0)"), "second");
  EXPECT_EQ(tclGet("set ztExportData(1,0)"), "with [brackets] and $dollar");
  EXPECT_EQ(pack.cellAdd(nullptr, "x"), 0);
  EXPECT_EQ(pack.cellAdd("2,0", nullptr), 0);
  EXPECT_EQ(pack.numResults(), 3u);
}

TEST_F(AnalysisPackTest, CellAddRefusedByTclCountsNothing) {
  probe().flags = ZTAnalysisPack::kTableFlag;
  ZTAnalysisPack pack(eb_.get());
  ASSERT_EQ(pack.analysisPackLoad(testPack("probe_pack")), 1);
  // With a plain variable of that name Tcl refuses to set an array element. The call must fail
  // without raising the count or touching the variable.
  tclGet("set ztExportData scalar");
  EXPECT_EQ(pack.cellAdd("0,0", "x"), 0);
  EXPECT_EQ(pack.numResults(), 0u);
  EXPECT_EQ(tclGet("set ztExportData"), "scalar");
}

TEST_F(AnalysisPackTest, TableExportCallsZtExportExcelThenUnsetsTheCells) {
  probe().flags = ZTAnalysisPack::kTableFlag;
  ZTAnalysisPack pack(eb_.get());
  ASSERT_EQ(pack.analysisPackLoad(testPack("probe_pack")), 1);
  pack.cellAdd("0,0", "a");
  pack.cellAdd("0,1", "b");

  // Without the host's procedure the export fails and keeps everything.
  EXPECT_EQ(pack.resultsExport(), 0);
  EXPECT_EQ(pack.numResults(), 2u);
  EXPECT_EQ(tclGet("array size ztExportData"), "2");

  // A failing procedure, likewise.
  tclGet("proc ztExportExcel {mode} {error refused}");
  EXPECT_EQ(pack.resultsExport(), 0);
  EXPECT_EQ(pack.numResults(), 2u);

  // The procedure records its argument, 0, and the sorted keys and texts of the array. Both cells
  // are still present because the two failed exports left them in place; they are unset only after
  // the procedure has succeeded.
  tclGet(
      "proc ztExportExcel {mode} {"
      "  global seen ztExportData; set seen [list $mode [lsort [array get ztExportData]]]}");
  EXPECT_EQ(pack.resultsExport(), 1);
  EXPECT_EQ(tclGet("set seen"), "0 {0,0 0,1 a b}");
  EXPECT_EQ(tclGet("info exists ztExportData"), "0");
  EXPECT_EQ(pack.numResults(), 0u);
}

TEST_F(AnalysisPackTest, ZtExportExcelCannotDestroyTheEventBaseOfTheExport) {
  probe().flags = ZTAnalysisPack::kTableFlag;
  // Held by a bare pointer because the event base is destroyed through its Tcl command on the
  // test's last line.
  ZTEventBase* victim = new ZTEventBase(interp_);
  ASSERT_EQ(victim->tclCmdCreate(interp_, "victim"), 0);
  ZTAnalysisPack pack(victim);
  ASSERT_EQ(pack.analysisPackLoad(testPack("probe_pack")), 1);
  // The write trace fires inside cellAdd and tries to destroy the event base there. catch keeps
  // the refusal from failing the write and stores its message in a global for the check below.
  tclGet("trace add variable ztExportData write {apply {args {catch {victim destroy} ::whileAdding}}}");
  pack.cellAdd("0,0", "a");
  tclGet("proc ztExportExcel {mode} {catch {victim destroy} ::whileExporting}");
  EXPECT_EQ(pack.resultsExport(), 1);
  EXPECT_EQ(tclGet("set whileAdding"), "event base is in use and cannot be destroyed now");
  EXPECT_EQ(tclGet("set whileExporting"), "event base is in use and cannot be destroyed now");
  // The command still answers after both attempts, and once the export is over the destroy is
  // accepted.
  EXPECT_EQ(tclGet("victim names"), "");
  EXPECT_EQ(tclGet("victim destroy"), "");
}

TEST_F(AnalysisPackTest, ACopyContinuesTheRunWithoutTheValues) {
  CContext* a = context("a");
  CContext* b = context("b");
  // Context a has 10 to 13 at 0, 2, 4 and 6, context b has 20 to 23 at 1, 3, 5 and 7. In the
  // interval [1, 6] event 10 comes too early and 23 too late.
  for (int i = 0; i < 4; ++i) {
    event(a, 2 * i, 13, {static_cast<uint32_t>(10 + i)});
    event(b, 2 * i + 1, 13, {static_cast<uint32_t>(20 + i)});
  }
  probe().description = "copied\nCopied";
  ZTAnalysisPack source(eb_.get());
  ASSERT_EQ(source.analysisPackLoad(testPack("probe_pack")), 1);
  source.perform(1, 6, {ZTContext(a), ZTContext(b)});
  ZTEvent e;
  ASSERT_EQ(source.nextEvent(&e), 1);  // 20 at 1
  ASSERT_EQ(source.nextEvent(&e), 1);  // 11 at 2
  source.eventValueAdd(1, 1);
  source.eventValueAdd(2, 2);
  source.resultScaleSet(3, 4);

  // Made in the middle of the run, after 20 and 11. The copy goes on with 21, 12, 22 and 13, and
  // draining it must not move the source's positions.
  ZTAnalysisPack copy(source);
  EXPECT_EQ(copy.numResults(), 0u);
  EXPECT_EQ(copy.resultCtxName(), "copied");
  EXPECT_EQ(copy.niceName(), "Copied");
  EXPECT_EQ(copy.eventBase(), eb_.get());
  EXPECT_EQ(copy.currentTime(), 2.0);
  EXPECT_EQ(copy.intervalEnd(), 6.0);
  ASSERT_EQ(copy.contexts().size(), 2u);
  EXPECT_EQ(copy.contexts()[0], ZTContext(a));
  EXPECT_EQ(drain(copy), (std::vector<unsigned>{21, 12, 22, 13}));
  EXPECT_EQ(drain(source), (std::vector<unsigned>{21, 12, 22, 13}));  // independent positions
  EXPECT_EQ(copy.perform(0, 1, {}), 7);                               // the entry points came along

  // An assigned pack keeps its own values but takes the rest.
  ZTAnalysisPack target(eb_.get());
  target.eventValueAdd(9, 9);
  target = source;
  EXPECT_EQ(target.numResults(), 1u);
  EXPECT_EQ(target.resultCtxName(), "copied");
  EXPECT_EQ(source.numResults(), 2u);
  // The scale came along: exporting the assigned pack's value closes with it.
  ASSERT_EQ(target.resultsExport(), 1);
  ZTContext made = eb_->ctxFromName("copied");
  // One event for the value added to target before the assignment, and the closing one with the
  // scale 3 and 4 taken from source.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1].param(0), 3u);
  EXPECT_EQ(made[1].param(1), 4u);
}

// The cells lie in one global Tcl array and not in the pack, so a copy takes over the table flag
// but not the count of cells that the source has added.
TEST_F(AnalysisPackTest, CopiesStartWithoutCells) {
  probe().flags = ZTAnalysisPack::kTableFlag;
  ZTAnalysisPack source(eb_.get());
  ASSERT_EQ(source.analysisPackLoad(testPack("probe_pack")), 1);
  source.cellAdd("0,0", "x");
  ZTAnalysisPack copy(source);
  EXPECT_EQ(copy.flags(), 1u);
  EXPECT_EQ(copy.numResults(), 0u);
  ZTAnalysisPack assigned;
  assigned = source;
  EXPECT_EQ(assigned.numResults(), 0u);
  // Assigning a pack to itself must do no harm, and the source still counts its own cell after
  // both assignments.
  assigned = assigned;
  EXPECT_EQ(source.numResults(), 1u);
}

}  // namespace
}  // namespace analysistest
