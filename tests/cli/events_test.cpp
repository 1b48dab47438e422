// zt events: every event in the every-event step's order with the library's
// own text, its filters at their edges, several logs, a closed pipe.
#include <set>

#include "cli_support.h"

namespace clitest {
namespace {

using nlohmann::json;

// A context switch names the context it goes to by its unique id, which
// differs from one process to the next: left out of the comparison.
std::string comparable(const std::string& text) {
  if (text.rfind("ctxSwitch", 0) != 0) return text;
  std::size_t to = text.find("to=0x");
  if (to == std::string::npos) return text;
  std::size_t end = text.find(' ', to);
  return text.substr(0, to + 3) + "?" + (end == std::string::npos ? "" : text.substr(end));
}

struct Expected {
  double time;
  std::string context;
  unsigned type;
  std::string text;
};

// What the library says: the merged walk and each event's text.
std::vector<Expected> walk(const ZTEventBase& eb, const std::vector<ZTContext>& contexts = {},
                           double from = -HUGE_VAL, double to = HUGE_VAL, const char* format = nullptr) {
  std::vector<Expected> out;
  ZTEventMerge merge(eb, contexts, from, to);
  ZTCtxIter at;
  while (merge.next(&at)) {
    ZTEvent e = *at;
    out.push_back({e.timeStamp(), at.context().name(), e.type(), eb.eventAsString(e, format)});
  }
  return out;
}

class EventsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testutil::TempDir;
    log_ = dir_->file("target.log");
    ASSERT_TRUE(testutil::ztsimLog(log_, "--seed 12 --events 6000 --tasks 5 --ticks-per-sec 100000"));
    eb_ = new ZTEventBase;
    ASSERT_EQ(eb_->load(log_.c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete eb_;
    delete dir_;
  }
  std::string ok(const std::vector<std::string>& args) {
    Result r = run(args, work_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  std::vector<json> jsonLines(std::vector<std::string> args) {
    args.insert(args.begin() + 1, "--json");
    std::vector<json> out;
    for (const std::string& line : lines(ok(args))) out.push_back(json::parse(line));
    return out;
  }
  void expectSame(const std::vector<json>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i]["time"].get<double>(), want[i].time);
      EXPECT_EQ(got[i]["context"], want[i].context);
      EXPECT_EQ(got[i]["type"], want[i].type);
      EXPECT_EQ(comparable(got[i]["text"]), comparable(want[i].text));
    }
  }

  static testutil::TempDir* dir_;
  static std::string log_;
  static ZTEventBase* eb_;
  testutil::TempDir work_;
};

testutil::TempDir* EventsTest::dir_;
std::string EventsTest::log_;
ZTEventBase* EventsTest::eb_;

// Each line is, byte for byte, nlohmann's dump of the object it holds
// (keys in the order time, context, type, name, text): the form the lines
// had when each was built as a document and dumped. Quotes, backslashes and
// a tab come in through a text format of its own.
TEST_F(EventsTest, EveryJsonLineIsTheDumpOfItsObject) {
  for (const char* format : {"", "%n \"%1\"\t\\ %T"}) {
    std::vector<std::string> args = {"events", "--json", log_};
    if (*format) args.insert(args.end(), {"--format", format});
    const std::vector<std::string> got = lines(ok(args));
    ASSERT_EQ(got.size(), static_cast<std::size_t>(eb_->numEvents()));
    for (const std::string& line : got) {
      const nlohmann::ordered_json j = nlohmann::ordered_json::parse(line);
      ASSERT_EQ(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), line);
      std::vector<std::string> keys;
      for (const auto& item : j.items()) keys.push_back(item.key());
      ASSERT_EQ(keys, (std::vector<std::string>{"time", "context", "type", "name", "text"})) << line;
    }
  }
}

TEST_F(EventsTest, EveryEventInTheStepsOrderWithTheLibrarysText) {
  const std::vector<Expected> all = walk(*eb_);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(eb_->numEvents()));
  std::vector<json> got = jsonLines({"events", log_});
  expectSame(got, all);
  // Names as the text shows them.
  for (const json& j : got)
    if (j["type"] == 10) {
      EXPECT_EQ(j["name"], "ctxSwitch");
    } else if (j["type"] == 107) {
      EXPECT_EQ(j["name"], "intEnter5");
    }

  // The table: the time in nine decimals, the context in a column as wide as
  // the longest name, then the text.
  std::vector<std::string> table = lines(ok({"events", log_}));
  ASSERT_EQ(table.size(), all.size());
  std::size_t width = 0;
  for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it) width = std::max(width, std::strlen((*it).name()));
  const std::size_t timeWidth = fixed9(eb_->endTime()).size();
  for (std::size_t i : {std::size_t{0}, all.size() / 2, all.size() - 1}) {
    std::string t = fixed9(all[i].time);
    std::string want = std::string(timeWidth - t.size(), ' ') + t + "  " + all[i].context +
                       std::string(width - all[i].context.size(), ' ') + "  " + all[i].text;
    const std::size_t textAt = timeWidth + 2 + width + 2;
    EXPECT_EQ(comparable(table[i].substr(textAt)), comparable(want.substr(textAt)));
    EXPECT_EQ(table[i].substr(0, timeWidth + 2 + width + 2), want.substr(0, timeWidth + 2 + width + 2));
  }

  auto rows = csv(ok({"events", "--csv", log_}));
  ASSERT_EQ(rows.size(), all.size() + 1);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "context", "type", "name", "text"}));
  EXPECT_EQ(rows[1][0], fixed9(all[0].time));
  EXPECT_EQ(comparable(rows.back()[4]), comparable(all.back().text));

  // A text format of its own.
  std::vector<Expected> own = walk(*eb_, {}, -HUGE_VAL, HUGE_VAL, "%n %1 %T");
  own.resize(50);
  expectSame(jsonLines({"events", "--format", "%n %1 %T", "-n", "50", log_}), own);
}

TEST_F(EventsTest, FiltersAndTimeRangesAtTheirEdges) {
  const std::vector<Expected> all = walk(*eb_);
  // Contexts.
  std::vector<ZTContext> two = {eb_->ctxFromName("tBackground"), eb_->ctxFromName("idle")};
  expectSame(jsonLines({"events", "-c", "idle", "--context", "tBackground", log_}), walk(*eb_, two));

  // Types, by name and by number.
  std::vector<Expected> switches;
  for (const Expected& e : all)
    if (e.type == 10 || e.type == 107) switches.push_back(e);
  ASSERT_FALSE(switches.empty());
  expectSame(jsonLines({"events", "-t", "ctxSwitch", "--type", "107", log_}), switches);
  expectSame(jsonLines({"events", "-t", "0xa", "-t", "intEnter5", log_}), switches);

  // An object: the semaphore of the first semTake.
  json first = jsonLines({"events", "-t", "semTake", "-n", "1", log_}).at(0);
  unsigned sem = 0;
  {
    ZTEventMerge merge(*eb_);
    ZTCtxIter at;
    while (merge.next(&at))
      if ((*at).type() == first["type"]) {
        sem = (*at).param(0);
        break;
      }
  }
  std::vector<Expected> onSem;
  {
    ZTEventMerge merge(*eb_);
    ZTCtxIter at;
    while (merge.next(&at)) {
      ZTEvent e = *at;
      int arg = eb_->objectIdParamNum(e.type());
      if (arg >= 0 && arg < e.numParams() && e.param(static_cast<unsigned>(arg)) == sem)
        onSem.push_back({e.timeStamp(), at.context().name(), e.type(), eb_->eventAsString(e)});
    }
  }
  ASSERT_GT(onSem.size(), 1u);
  expectSame(jsonLines({"events", "--object", std::to_string(sem), log_}), onSem);

  // Ranges that begin and end exactly on events (at 100 000 ticks a second
  // several events share a time: all of them are in), and one of no width.
  const double t1 = all[all.size() / 4].time, t2 = all[all.size() / 2].time;
  expectSame(jsonLines({"events", "--from", fixed9(t1), "--to", fixed9(t2), log_}),
             walk(*eb_, {}, std::stod(fixed9(t1)), std::stod(fixed9(t2))));
  std::vector<Expected> instant = walk(*eb_, {}, std::stod(fixed9(t2)), std::stod(fixed9(t2)));
  EXPECT_GT(instant.size(), 0u);
  expectSame(jsonLines({"events", "--from", fixed9(t2), "--to", fixed9(t2), log_}), instant);

  // A number of lines, counted after the filters.
  EXPECT_EQ(ok({"events", "-n", "0", log_}), "");
  expectSame(jsonLines({"events", "--limit", "3", "-t", "ctxSwitch", "-t", "intEnter5", log_}),
             std::vector<Expected>(switches.begin(), switches.begin() + 3));
}

// Two logs: merged by time, the first given first at equal times, names as
// LOG:NAME.
TEST_F(EventsTest, SeveralLogsAreMergedByTime) {
  const std::string other = work_.file("other.log");
  ASSERT_TRUE(testutil::ztsimLog(other, "--seed 13 --events 3000 --tasks 3 --ticks-per-sec 100000"));
  ZTEventBase eb2;
  ASSERT_EQ(eb2.load(other.c_str()), 0);
  std::vector<json> got = jsonLines({"events", log_, other});
  ASSERT_EQ(got.size(), static_cast<std::size_t>(eb_->numEvents() + eb2.numEvents()));
  std::vector<Expected> a = walk(*eb_), b = walk(eb2);
  std::size_t i = 0, k = 0;
  for (const json& j : got) {
    const bool fromA = i < a.size() && (k >= b.size() || a[i].time <= b[k].time);
    const Expected& e = fromA ? a[i++] : b[k++];
    ASSERT_EQ(j["context"], (fromA ? log_ : other) + ":" + e.context);
    ASSERT_EQ(j["time"].get<double>(), e.time);
    ASSERT_EQ(comparable(j["text"]), comparable(e.text));
  }
}

TEST_F(EventsTest, BadFiltersAreToldInOneLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"events", "-t", "noSuchType", log_}, 1, "zt: " + log_ + ": no event type named 'noSuchType'"},
      {{"events", "-t", "70000", log_}, 2, "zt: --type: '70000' is not an event type"},
      {{"events", "-t", "12abc", log_}, 2, "zt: --type: '12abc' is not an event type"},
      {{"events", "--object", "-1", log_}, 2, "zt: --object: '-1' is not an object id"},
      {{"events", "--object", "0x1ffffffff", log_}, 2, "zt: --object: '0x1ffffffff' is not an object id"},
      {{"events", "-c", "tNobody", log_}, 1, "zt: " + log_ + ": no context named 'tNobody'"},
      {{"events", "--from", "1s", log_}, 2, "zt: --from: '1s' is not a time in seconds"},
      {{"events", "-n", "-4", log_}, 2, "zt: --limit: '-4' is not a number of lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    Result r = run(c.args, work_.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    std::vector<std::string> err = lines(r.err);
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], c.message);
    EXPECT_EQ(err.size(), c.status == 2 ? 2u : 1u) << r.err;
  }
}

// The reader goes away after one line: zt ends at once, quietly, with
// status 0 (a log of many events would take long to print in full).
TEST_F(EventsTest, AClosedPipeEndsTheOutputQuietly) {
  const std::string big = work_.file("big.log");
  ASSERT_TRUE(testutil::ztsimLog(big, "--seed 14 --events 1000000"));
  const std::string script = "set -o pipefail; '" + std::string(ZT_PATH) + "' events -q '" + big + "' 2>'" +
                             work_.file("err") + "' | head -n 1 >'" + work_.file("out") + "'";
  Result r = Process({"-c", script}, work_.path(), {}, "/bin/bash").wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testutil::readFile(work_.file("err")), "");
  EXPECT_EQ(lines(testutil::readFile(work_.file("out"))).size(), 1u);
}

}  // namespace
}  // namespace clitest
