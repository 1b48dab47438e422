// ZTContext::query over small contexts built in the core: what the visitor
// sees, call by call, for each kind of interval.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dazazi/context.h"
#include "dazazi/event.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_handles.h"
#include "dazazi/zt_query.h"
#include "test_util.h"

namespace {

// Writes every call as a word: "S<time>:<event time>", "E<event time>@<index>",
// "C<time>" for the closing call, "Z<time>"; stops after `limit` events.
class Recorder : public ZTQuery {
 public:
  explicit Recorder(int limit = 1000) : limit_(limit) {}
  void queryStart(double time, const ZTEvent* event) override {
    out_ += "S" + num(time) + ":" + num(event->timeStamp()) + " ";
  }
  int queryEvent(double time, const ZTEvent* event) override {
    if (!event) {
      out_ += "C" + num(time) + " ";
      return 0;
    }
    out_ += "E" + num(event->timeStamp()) + "@" + std::to_string(currentIndex) + " ";
    return --limit_ > 0;
  }
  void queryEnd(double time) override { out_ += "Z" + num(time); }
  const std::string& calls() const { return out_; }

 private:
  static std::string num(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
  }
  std::string out_;
  int limit_;
};

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = eb_.core()->contextAdd("t", 1, 1, 0);
    for (double t : {1.0, 2.0, 3.0, 4.0}) {
      CEvent e(21, t, 2, 0, 0);
      e.state = 0;
      eb_.core()->eventAdd(ctx_, e);
    }
  }
  std::string run(double start, double end, int limit = 1000) {
    Recorder r(limit);
    ZTContext(ctx_).query(r, start, end);
    return r.calls() + " [" + std::to_string(r.beginIndex) + "," + std::to_string(r.endIndex) + "]";
  }

  ZTEventBase eb_;
  CContext* ctx_ = nullptr;
};

TEST_F(QueryTest, VisitsTheCurrentEventThenTheIntervalThenCloses) {
  const struct {
    double start, end;
    const char* calls;
  } cases[] = {
      // start before the first event: the walk begins there
      {0.5, 3.0, "S0.5:1 E1@0 E2@1 E3@2 C3 Z3 [0,3]"},
      // start and end before the first event
      {0.1, 0.5, "S0.1:1 E1@0 C0.5 Z0.5 [0,0]"},
      // start after the last event: only the last event
      {5.0, 9.0, "S5:4 E4@3 C9 Z9 [4,4]"},
      // an interval between two events: only the event current at its start
      {2.2, 2.8, "S2.2:2 E2@1 C2.8 Z2.8 [2,2]"},
      // start on an event: that event is current
      {2.0, 4.0, "S2:2 E2@1 E3@2 E4@3 C4 Z4 [2,4]"},
      // start greater than end: one event
      {3.5, 1.5, "S3.5:3 E3@2 C1.5 Z1.5 [3,1]"},
      {0.5, 0.2, "S0.5:1 E1@0 C0.2 Z0.2 [0,0]"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.start, c.end), c.calls) << c.start << " " << c.end;
}

TEST_F(QueryTest, VisitorThatStopsAtOnceSeesOneEventAndTheClosingCalls) {
  EXPECT_EQ(run(0.5, 9.0, 1), "S0.5:1 E1@0 C9 Z9 [0,4]");
  EXPECT_EQ(run(0.5, 9.0, 2), "S0.5:1 E1@0 E2@1 C9 Z9 [0,4]");
}

TEST_F(QueryTest, EqualStartAndEndMakeNoCall) {
  Recorder r;
  r.beginIndex = r.endIndex = 77;
  ZTContext(ctx_).query(r, 2.0, 2.0);
  EXPECT_EQ(r.calls(), "");
  EXPECT_EQ(r.beginIndex, 77u);
}

TEST_F(QueryTest, ContextWithoutEventsThrowsBeforeAnyCall) {
  Recorder r;
  ZTContext empty(eb_.core()->contextAdd("e", 2, 2, 0));
  EXPECT_EQ(testutil::errorOf([&] { empty.query(r, 0.0, 1.0); }), "CContext::eventGet()|3|0");
  EXPECT_EQ(r.calls(), "");
}

TEST_F(QueryTest, VisitorExceptionsPassThrough) {
  struct Thrower : Recorder {
    int queryEvent(double, const ZTEvent*) override { throw zt_error("visitor", 7, 1); }
  } r;
  EXPECT_EQ(testutil::errorOf([&] { ZTContext(ctx_).query(r, 0.0, 9.0); }), "visitor|7|1");
}

TEST_F(QueryTest, CopiesKeepTheIndexes) {
  Recorder r;
  ZTContext(ctx_).query(r, 1.5, 3.5);
  Recorder copy(r);
  EXPECT_EQ(copy.beginIndex, 1u);
  EXPECT_EQ(copy.endIndex, 3u);
  EXPECT_EQ(copy.currentIndex, 2u);
  Recorder assigned;
  assigned = r;
  EXPECT_EQ(assigned.currentIndex, 2u);
}

}  // namespace
