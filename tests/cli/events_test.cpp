// zt events: every event in the every-event step's order with the library's
// own text, its filters at their edges, several logs, a closed pipe.
#include <cmath>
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
// (keys in the order time, delta with --delta, context, type, name, text,
// object when the type names one, params): the form the lines had when
// each was built as a document and dumped. Quotes, backslashes and a tab
// come in through a text format of its own.
TEST_F(EventsTest, EveryJsonLineIsTheDumpOfItsObject) {
  const std::vector<std::vector<std::string>> extras = {{}, {"--format", "%n \"%1\"\t\\ %T"}, {"--delta"}};
  for (const std::vector<std::string>& extra : extras) {
    std::vector<std::string> args = {"events", "--json", log_};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::vector<std::string> got = lines(ok(args));
    ASSERT_EQ(got.size(), static_cast<std::size_t>(eb_->numEvents()));
    const bool delta = !extra.empty() && extra[0] == "--delta";
    for (const std::string& line : got) {
      const nlohmann::ordered_json j = nlohmann::ordered_json::parse(line);
      ASSERT_EQ(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), line);
      std::vector<std::string> keys;
      for (const auto& item : j.items()) keys.push_back(item.key());
      std::vector<std::string> want = {"time", "context", "type", "name", "text"};
      if (delta) want.insert(want.begin() + 1, "delta");
      if (j.contains("object")) want.push_back("object");
      want.push_back("params");
      ASSERT_EQ(keys, want) << line;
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
  // the longest name, then the event's name and its parameters by name,
  // each once (no second time, no empty argument slots).
  std::vector<std::string> table = lines(ok({"events", log_}));
  ASSERT_EQ(table.size(), all.size());
  std::size_t width = 0;
  for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it) width = std::max(width, std::strlen((*it).name()));
  const std::size_t timeWidth = fixed9(eb_->endTime()).size();
  ZTEventMerge merge(*eb_);
  ZTCtxIter at;
  for (std::size_t i = 0; i < all.size() && merge.next(&at); ++i) {
    const ZTEvent e = *at;
    std::string t = fixed9(all[i].time);
    std::string head = std::string(timeWidth - t.size(), ' ') + t + "  " + all[i].context +
                       std::string(width - all[i].context.size(), ' ') + "  ";
    ASSERT_EQ(table[i].substr(0, head.size()), head);
    const EventFormat* f = eb_->core()->eventFormat(e.type());
    ASSERT_NE(f, nullptr);
    std::string params;
    for (unsigned k = 0; k < f->nArgs; ++k) params += (k ? " %" : "%") + std::to_string(k + 1);
    std::string rest = table[i].substr(head.size());
    const std::string name = eb_->eventAsString(e, "%n");
    ASSERT_EQ(rest.substr(0, name.size()), name);
    if (f->nArgs == 0) {
      EXPECT_EQ(rest, name);
      continue;
    }
    std::string values = rest.substr(rest.find_first_not_of(' ', name.size()));
    EXPECT_EQ(comparable(name + " " + values),
              comparable(name + " " + eb_->eventAsString(e, params.c_str())));
    EXPECT_EQ(rest.find("  ", rest.find_first_not_of(' ', name.size())), std::string::npos) << rest;
    EXPECT_EQ(rest.find('{'), std::string::npos) << rest;
  }

  auto rows = csv(ok({"events", "--csv", log_}));
  ASSERT_EQ(rows.size(), all.size() + 1);
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"time", "context", "type", "name", "text", "object", "params"}));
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
// Commands on several logs give each log's part as they give it for that
// log alone: info and contexts load one log at a time (and share one
// interpreter), stats runs its pack on each log's own interpreter, so no
// table of one log's pack shows up in the next.
TEST_F(EventsTest, SeveralLogsGiveEachLogsPartAsAlone) {
  const std::string other = work_.file("other.log");
  ASSERT_TRUE(testutil::ztsimLog(other, "--seed 13 --events 3000 --tasks 3 --ticks-per-sec 100000"));
  for (const char* command : {"info", "contexts", "stats"}) {
    SCOPED_TRACE(command);
    json both = json::parse(ok({command, "--json", log_, other}));
    json a = json::parse(ok({command, "--json", log_}));
    json b = json::parse(ok({command, "--json", other}));
    if (!a.is_array()) a = json::array({a}), b = json::array({b});
    ASSERT_TRUE(both.is_array());
    ASSERT_EQ(both.size(), a.size() + b.size());
    for (std::size_t i = 0; i < both.size(); ++i) {
      json want = i < a.size() ? a[i] : b[i - a.size()];
      const std::string file = i < a.size() ? "target.log" : "other.log";  // the short names
      for (const char* key : {"name", "context"})
        if (want.contains(key)) want[key] = file + ":" + want[key].get<std::string>();
      EXPECT_EQ(both[i], want) << i;
    }
  }
}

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
    ASSERT_EQ(j["context"], std::string(fromA ? "target.log" : "other.log") + ":" + e.context);
    ASSERT_EQ(j["time"].get<double>(), e.time);
    ASSERT_EQ(comparable(j["text"]), comparable(e.text));
  }
}

// JSON carries the data: each parameter by its dictionary name (a leading
// "." dropped), numbers as numbers, and the kernel object's id.
TEST_F(EventsTest, JsonGivesTheParametersByNameAndTheObject) {
  std::vector<json> got = jsonLines({"events", log_});
  ZTEventMerge merge(*eb_);
  ZTCtxIter at;
  std::set<std::string> seen;
  for (const json& j : got) {
    ASSERT_TRUE(merge.next(&at));
    const ZTEvent e = *at;
    const EventFormat* f = eb_->core()->eventFormat(e.type());
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(j["params"].is_object()) << j.dump();
    ASSERT_EQ(j["params"].size(), f->nArgs) << j.dump();
    for (unsigned k = 0; k < f->nArgs; ++k) {
      std::string name = f->argName[k];
      if (name[0] == '.') name.erase(0, 1);
      const json& value = j["params"][name];
      seen.insert(name);
      if (e.type() == 10 && k == 0)  // the unique id of a context: differs from one process to the next
        EXPECT_TRUE(value.is_number_unsigned());
      else if (e.param(k) == CEvent::kNoValue)
        EXPECT_TRUE(value.is_null());
      else if (f->argType[k] == EventFormat::kUint32)
        EXPECT_EQ(value, e.param(k)) << name;
      else
        EXPECT_EQ(value, eb_->core()->eventAsString(e.type(), e.timeStamp(), e.state(), e.params(),
                                                    ("%" + std::to_string(k + 1)).c_str(), 0));
    }
    const int arg = eb_->objectIdParamNum(e.type());
    if (arg >= 0 && arg < e.numParams())
      EXPECT_EQ(j["object"], e.param(static_cast<unsigned>(arg)));
    else
      EXPECT_FALSE(j.contains("object"));
  }
  // Semaphores, tasks and user payloads all came by.
  for (const char* name : {"semId", "tid", "to", "data", "priority"}) EXPECT_TRUE(seen.count(name)) << name;

  // CSV: the object and the parameters as the table shows them.
  auto rows = csv(ok({"events", "--csv", "-t", "semTake", "-n", "1", log_}));
  ASSERT_EQ(rows.size(), 2u);
  const json first = jsonLines({"events", "-t", "semTake", "-n", "1", log_}).at(0);
  EXPECT_EQ(rows[1][5], std::to_string(first["object"].get<unsigned>()));
  EXPECT_EQ(rows[1][6].rfind("semId=0x", 0), 0u) << rows[1][6];
}

// --delta: the time since the previous event shown (after the filters).
TEST_F(EventsTest, DeltaIsTheTimeSinceThePreviousEventShown) {
  std::vector<json> got = jsonLines({"events", "--delta", "-c", "tBackground", log_});
  const std::vector<Expected> want = walk(*eb_, {eb_->ctxFromName("tBackground")});
  ASSERT_EQ(got.size(), want.size());
  ASSERT_GT(got.size(), 10u);
  EXPECT_TRUE(got[0]["delta"].is_null());
  for (std::size_t i = 1; i < got.size(); ++i)
    EXPECT_EQ(got[i]["delta"].get<double>(), std::round((want[i].time - want[i - 1].time) * 1e9) / 1e9);

  std::vector<std::string> table = lines(ok({"events", "--delta", "-c", "tBackground", "-n", "3", log_}));
  ASSERT_EQ(table.size(), 3u);
  const std::string t0 = fixed9(want[0].time), d1 = "+" + fixed9(want[1].time - want[0].time);
  EXPECT_NE(table[1].find(fixed9(want[1].time) + "  " +
                          std::string(fixed9(eb_->endTime()).size() + 1 - d1.size(), ' ') + d1),
            std::string::npos)
      << table[1];
  auto rows = csv(ok({"events", "--csv", "--delta", "-c", "tBackground", "-n", "2", log_}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1], "delta");
  EXPECT_EQ(rows[1][1], "");
  EXPECT_EQ(rows[2][1], fixed9(want[1].time - want[0].time));
}

// --format: the library's directives rendered, anything else copied as it
// is, "%%" as "%".
TEST_F(EventsTest, FormatCopiesWhatItDoesNotKnow) {
  ZTEventMerge merge(*eb_, {eb_->ctxFromName("tBackground")});
  ZTCtxIter at;
  ASSERT_TRUE(merge.next(&at));
  const std::string name = eb_->eventAsString(*at, "%n"), t = eb_->eventAsString(*at, "%t");
  struct Case {
    std::string format;
    std::string want;  // with N for the name, T for %t
  } cases[] = {
      {"%n", "N"},   {"%n %q", "N %q"}, {"100%% %n", "100% N"}, {"%n%", "N%"},
      {"%%n", "%n"}, {"%n %t", "N T"},  {"%z%n%%%t", "%zN%T"},  {"%d %n", "%d N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::vector<json> got = jsonLines({"events", "-c", "tBackground", "-n", "1", "--format", c.format, log_});
    ASSERT_EQ(got.size(), 1u);
    std::string want;
    for (char ch : c.want) want += ch == 'N' ? name : ch == 'T' ? t : std::string(1, ch);
    EXPECT_EQ(got[0]["text"], want);
    // The table shows that text in place of name and parameters.
    std::string line =
        lines(ok({"events", "-c", "tBackground", "-n", "1", "--format", c.format, log_})).at(0);
    EXPECT_EQ(line.substr(line.size() - want.size()), want);
  }
}

// Options that repeat take one value each, or a comma list; a word after
// the value is a log.
TEST_F(EventsTest, RepeatedOptionsTakeOneValueOrACommaList) {
  const std::vector<json> byTwo =
      jsonLines({"events", "-t", "semTake", "-t", "semGive", "-c", "tSem2", "-c", "idle", log_});
  ASSERT_GT(byTwo.size(), 0u);
  EXPECT_EQ(jsonLines({"events", "-t", "semTake,semGive", "-c", "tSem2,idle", log_}), byTwo);
  EXPECT_EQ(jsonLines({"events", "--type=semTake,21", "--context", "idle,tSem2", log_}).size(), byTwo.size());
  Result r = run({"events", "-t", "semTake", "semGive", log_}, work_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "zt: semGive: no such file\n");
  r = run({"events", "--help"}, work_.path());
  EXPECT_NE(r.out.find("comma list"), std::string::npos) << r.out;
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
      {{"events", "--from", "1ks", log_},
       2,
       "zt: --from: '1ks' is not a time (seconds, or a number and s, ms, us or ns)"},
      {{"events", "-n", "-4", log_},
       2,
       "zt: --limit: '-4' is not a whole number from 0 to 9223372036854775807"},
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
