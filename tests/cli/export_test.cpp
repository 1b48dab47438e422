// zt export as a user runs it, its output read back the way the trace UIs
// read it: the JSON parsed, the protobuf decoded with this test's own
// schema (tests/cli/perfetto_trace.proto) and with protoc --decode_raw, and
// both compared with what the library says of the same log: its run
// stretches, its events and their dictionary names, its contexts' order.
// Then ranges, filters, several logs, real traces, and the ways an export
// must fail without leaving a file behind.
#include <dirent.h>
#include <rapidjson/reader.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>

#include "cli_support.h"
#include "export_canonical.h"
#include "output_paths.h"
#include "perfetto_trace.pb.h"

namespace clitest {
namespace {

using nlohmann::json;

// Microseconds as the JSON has them (the decimal text of the log's time with
// its point moved) and as the test computes them (a double product): equal
// to within the rounding of the product.
bool sameTime(double a, double b) {
  return std::abs(a - b) <= 4e-16 * std::max(std::abs(a), std::abs(b)) + 1e-9;
}

// A run stretch as the library reports it, by context name.
struct Stretch {
  std::string name;
  double from;
  double to;
};

std::vector<Stretch> runsOf(const ZTEventBase& eb, double from, double to) {
  struct Collect : ZTRunVisitor {
    void stretch(const ZTRunStretch& s) override {
      if (!s.context) return;
      runs.push_back({s.context.name(), s.from, s.to});
    }
    std::vector<Stretch> runs;
  } collect;
  ztReplayRuns(eb, from, to, collect);
  return collect.runs;
}

bool isRunEvent(const ZTEventBase& eb, uint16_t type) {
  return eb.core()->isCtxSwitchEvent(type) || type == 100 || (type >= 102 && type <= 599);
}

// The events that go out as instants, per context name, within [from, to].
std::map<std::string, unsigned> instantsOf(const ZTEventBase& eb, double from, double to) {
  std::map<std::string, unsigned> n;
  for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) {
    ZTContext c = *it;
    for (unsigned i = 0; i < c.size(); ++i) {
      ZTEvent e = c[i];
      if (!isRunEvent(eb, e.type()) && from <= e.timeStamp() && e.timeStamp() <= to) ++n[c.name()];
    }
  }
  return n;
}

// A Trace Event Format document, indexed.
struct JsonTrace {
  std::map<int, std::string> processNames;                    // pid -> name
  std::map<std::pair<int, int>, std::string> threadNames;     // (pid, tid) -> name
  std::map<std::pair<int, int>, int> threadSort;              // (pid, tid) -> sort index
  std::map<std::pair<int, int>, std::vector<json>> byThread;  // X and i events
  std::vector<json> complete, instants, counters;
};

JsonTrace jsonTrace(const std::string& text) {
  JsonTrace t;
  json doc = json::parse(text);  // throws on anything that is not JSON
  EXPECT_EQ(doc["displayTimeUnit"], "ns");
  for (const json& e : doc["traceEvents"]) {
    const std::string ph = e["ph"];
    const int pid = e["pid"], tid = e["tid"];
    if (ph == "M") {
      if (e["name"] == "process_name") t.processNames[pid] = e["args"]["name"];
      if (e["name"] == "thread_name") t.threadNames[{pid, tid}] = e["args"]["name"];
      if (e["name"] == "thread_sort_index") t.threadSort[{pid, tid}] = e["args"]["sort_index"];
    } else if (ph == "X") {
      t.complete.push_back(e);
      t.byThread[{pid, tid}].push_back(e);
    } else if (ph == "i") {
      EXPECT_EQ(e["s"], "t");
      t.instants.push_back(e);
      t.byThread[{pid, tid}].push_back(e);
    } else if (ph == "C") {
      t.counters.push_back(e);
    } else {
      ADD_FAILURE() << "unexpected phase " << ph;
    }
  }
  return t;
}

// The events of a large JSON document by phase, read as a stream (a
// document of a hundred megabytes is too slow for a DOM under the
// sanitizers); false when it is not JSON.
struct PhaseCounts : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, PhaseCounts> {
  std::map<std::string, unsigned> byPhase;
  bool phaseNext = false;
  int depth = 0;
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    phaseNext = depth == 2 && std::string(s, n) == "ph";
    return true;
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    if (phaseNext) ++byPhase[std::string(s, n)];
    phaseNext = false;
    return true;
  }
  bool Default() {
    phaseNext = false;
    return true;
  }
  bool StartObject() {
    ++depth;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth;
    return true;
  }
};

bool phaseCounts(const std::string& text, PhaseCounts* counts) {
  rapidjson::Reader reader;
  rapidjson::StringStream in(text.c_str());
  return !reader.Parse(in, *counts).IsError();
}

// A Perfetto trace, decoded and checked against the rules its readers rely
// on: descriptors before use, unique uuids, interned names known, slices
// balanced per track.
struct ProtoTrace {
  std::map<uint64_t, perfetto::protos::TrackDescriptor> tracks;
  std::map<uint64_t, std::string> eventNames, annotationNames;
  unsigned begins = 0, ends = 0, instants = 0, counters = 0;
  std::map<uint64_t, std::vector<std::pair<uint64_t, uint64_t>>> slices;  // uuid -> [begin, end] ns
  std::map<uint64_t, std::vector<const perfetto::protos::TracePacket*>> instantsOn;
  perfetto::protos::Trace trace;
};

std::unique_ptr<ProtoTrace> protoTrace(const std::string& bytes) {
  auto t = std::make_unique<ProtoTrace>();
  EXPECT_TRUE(t->trace.ParseFromString(bytes));
  EXPECT_GT(t->trace.packet_size(), 0);
  if (t->trace.packet_size() == 0) return t;
  const perfetto::protos::TracePacket& first = t->trace.packet(0);
  EXPECT_EQ(first.sequence_flags() & 1u, 1u);  // incremental state cleared
  EXPECT_TRUE(first.first_packet_on_sequence());
  std::map<uint64_t, std::vector<uint64_t>> open;  // uuid -> begin times
  for (const perfetto::protos::TracePacket& p : t->trace.packet()) {
    EXPECT_EQ(p.trusted_packet_sequence_id(), 1u);
    if (p.has_interned_data()) {
      for (const auto& n : p.interned_data().event_names())
        EXPECT_TRUE(t->eventNames.emplace(n.iid(), n.name()).second);
      for (const auto& n : p.interned_data().debug_annotation_names())
        EXPECT_TRUE(t->annotationNames.emplace(n.iid(), n.name()).second);
    }
    if (p.has_track_descriptor()) {
      const auto& d = p.track_descriptor();
      EXPECT_NE(d.uuid(), 0u);
      EXPECT_TRUE(t->tracks.emplace(d.uuid(), d).second) << "uuid " << d.uuid() << " twice";
      if (d.has_parent_uuid()) {
        EXPECT_TRUE(t->tracks.count(d.parent_uuid()));
      }
      if (d.has_thread()) {
        EXPECT_TRUE(t->tracks.count(static_cast<uint64_t>(d.thread().pid())));
      }
    }
    if (!p.has_track_event()) continue;
    const auto& e = p.track_event();
    EXPECT_TRUE(t->tracks.count(e.track_uuid())) << "an event before its track's descriptor";
    EXPECT_EQ(p.sequence_flags() & 2u, 2u);
    if (e.has_name_iid()) {
      EXPECT_TRUE(t->eventNames.count(e.name_iid()));
    }
    for (const auto& a : e.debug_annotations()) EXPECT_TRUE(t->annotationNames.count(a.name_iid()));
    switch (e.type()) {
      case perfetto::protos::TrackEvent::TYPE_SLICE_BEGIN:
        ++t->begins;
        open[e.track_uuid()].push_back(p.timestamp());
        break;
      case perfetto::protos::TrackEvent::TYPE_SLICE_END:
        ++t->ends;
        EXPECT_FALSE(open[e.track_uuid()].empty()) << "an end without its begin";
        if (!open[e.track_uuid()].empty()) {
          EXPECT_LE(open[e.track_uuid()].back(), p.timestamp());
          t->slices[e.track_uuid()].push_back({open[e.track_uuid()].back(), p.timestamp()});
          open[e.track_uuid()].pop_back();
        }
        break;
      case perfetto::protos::TrackEvent::TYPE_INSTANT:
        ++t->instants;
        t->instantsOn[e.track_uuid()].push_back(&p);
        break;
      case perfetto::protos::TrackEvent::TYPE_COUNTER:
        ++t->counters;
        EXPECT_TRUE(t->tracks.at(e.track_uuid()).has_counter());
        break;
      default:
        ADD_FAILURE() << "a track event of no type";
    }
  }
  for (const auto& o : open) EXPECT_TRUE(o.second.empty()) << "a begin without its end on track " << o.first;
  return t;
}

// No file is left in dir but the ones named.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testutil::TempDir;
    log_ = dir_->file("target.log");
    ASSERT_TRUE(testutil::ztsimLog(log_, "--seed 3 --events 30000 --tasks 6 --ticks-per-sec 3000000"));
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
  // Exports to OUT in the work directory: the file's bytes; nothing on
  // standard output or error.
  std::string exported(std::vector<std::string> args) {
    const std::string out = work_.file("out");
    args.insert(args.begin(), {"export", "-o", out});
    Result r = zt(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    return testutil::readFile(out);
  }

  static testutil::TempDir* dir_;
  static std::string log_, other_;
  static ZTEventBase* eb_;
  testutil::TempDir work_;
};

testutil::TempDir* ExportTest::dir_;
std::string ExportTest::log_, ExportTest::other_;
ZTEventBase* ExportTest::eb_;

TEST_F(ExportTest, ChromeJsonSlicesAreTheRunStretches) {
  JsonTrace t = jsonTrace(exported({"-f", "chrome-json", log_}));
  ASSERT_EQ(t.processNames.size(), 1u);
  EXPECT_EQ(t.processNames[1], log_ + " (processor 0)");

  // A thread per context, named as it, sorted in the event base's order.
  std::vector<std::string> byOrder(t.threadSort.size());
  for (const auto& s : t.threadSort) {
    ASSERT_EQ(s.second % 2, 0);
    ASSERT_LT(static_cast<std::size_t>(s.second / 2), byOrder.size());
    byOrder[s.second / 2] = t.threadNames.at(s.first);
  }
  std::vector<std::string> contexts;
  for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it) contexts.push_back((*it).name());
  EXPECT_EQ(byOrder, contexts);

  // Every X event is a run stretch of the library, on its context's thread,
  // at full precision: ts and ts + dur are its ends in microseconds.
  std::vector<Stretch> runs = runsOf(*eb_, eb_->startTime(), eb_->endTime());
  ASSERT_EQ(t.complete.size(), runs.size());
  std::vector<std::tuple<std::string, double, double>> expected, got;
  for (const Stretch& r : runs) expected.push_back({r.name, r.from * 1e6, r.to * 1e6});
  for (const json& e : t.complete) {
    EXPECT_EQ(e["name"], t.threadNames.at({e["pid"], e["tid"]}));
    const double ts = e["ts"], dur = e["dur"];
    got.push_back({e["name"], ts, ts + dur});
  }
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(std::get<0>(got[i]), std::get<0>(expected[i]));
    ASSERT_TRUE(sameTime(std::get<1>(got[i]), std::get<1>(expected[i]))) << std::get<1>(got[i]);
    ASSERT_TRUE(sameTime(std::get<2>(got[i]), std::get<2>(expected[i]))) << std::get<2>(got[i]);
  }
  bool fractional = false;
  for (const json& e : t.complete) fractional |= std::floor(e["ts"].get<double>()) != e["ts"].get<double>();
  EXPECT_TRUE(fractional) << "times in whole microseconds only";

  // The text of each ts is the log's time exactly: read as microseconds
  // (its text with "e-6"), it is the stretch's start, bit for bit.
  std::set<double> starts;
  for (const Stretch& r : runs) starts.insert(r.from);
  const std::string text = testutil::readFile(work_.file("out"));
  const std::string key = "\"ph\":\"X\",\"ts\":";
  unsigned exact = 0;
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const std::size_t begin = at + key.size();
    const std::string number = text.substr(begin, text.find(',', begin) - begin);
    ASSERT_TRUE(starts.count(std::strtod((number + "e-6").c_str(), nullptr))) << number;
    ++exact;
  }
  EXPECT_EQ(exact, runs.size());

  // Nesting per thread: slices never overlap partly.
  for (const auto& thread : t.byThread) {
    std::vector<std::pair<double, double>> spans;
    for (const json& e : thread.second)
      if (e["ph"] == "X")
        spans.push_back({e["ts"].get<double>(), e["ts"].get<double>() + e["dur"].get<double>()});
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
      EXPECT_LE(spans[i - 1].second, spans[i].first) << t.threadNames.at(thread.first);
  }
}

TEST_F(ExportTest, ChromeJsonInstantsCarryTheDictionaryNames) {
  JsonTrace t = jsonTrace(exported({"-f", "chrome-json", log_}));
  std::map<std::string, unsigned> perContext;
  for (const json& e : t.instants) ++perContext[t.threadNames.at({e["pid"], e["tid"]})];
  EXPECT_EQ(perContext, instantsOf(*eb_, eb_->startTime(), eb_->endTime()));

  // Each context's instants are its events in order, with the dictionary's
  // names for the type and its arguments, numbers as numbers, strings as
  // the event text shows them.
  std::map<std::string, std::vector<const json*>> byName;
  for (const auto& thread : t.byThread)
    for (const json& e : thread.second)
      if (e["ph"] == "i") byName[t.threadNames.at(thread.first)].push_back(&e);
  unsigned checked = 0, strings = 0;
  for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it) {
    ZTContext c = *it;
    std::vector<const json*>& got = byName[c.name()];
    std::stable_sort(got.begin(), got.end(), [](const json* a, const json* b) {
      return (*a)["ts"].get<double>() < (*b)["ts"].get<double>();
    });
    std::size_t k = 0;
    for (unsigned i = 0; i < c.size() && k < got.size(); ++i) {
      ZTEvent e = c[i];
      if (isRunEvent(*eb_, e.type())) continue;
      const json& j = *got[k++];
      ASSERT_EQ(j["name"], eb_->eventAsString(e, "%n"));
      ASSERT_TRUE(sameTime(j["ts"], e.timeStamp() * 1e6));
      const EventFormat* format = eb_->core()->eventFormat(e.type());
      ASSERT_NE(format, nullptr);
      json args = j.value("args", json::object());
      unsigned present = 0;
      for (unsigned a = 0; a < format->nArgs && a < static_cast<unsigned>(e.numParams()); ++a) {
        if (e.param(a) == 0xFFFFFFFEu) continue;
        ++present;
        const json& v = args.at(format->argName[a]);
        if (format->argType[a] == EventFormat::kString) {
          const char directive[3] = {'%', static_cast<char>('1' + a), 0};
          EXPECT_EQ(v,
                    eb_->core()->eventAsString(e.type(), e.timeStamp(), e.state(), e.params(), directive, 0));
          ++strings;
        } else {
          EXPECT_EQ(v.get<uint64_t>(), e.param(a));
        }
      }
      EXPECT_EQ(args.size(), present);
      ++checked;
    }
    EXPECT_EQ(k, got.size());
  }
  EXPECT_GT(checked, 1000u);
  EXPECT_GT(strings, 10u);  // the user events' data, the tasks' names
}

TEST_F(ExportTest, CountersAreTheLoadAndTheUserValues) {
  JsonTrace t = jsonTrace(exported({"-f", "chrome-json", "-w", "50", log_}));
  std::vector<const json*> load;
  std::map<std::string, unsigned> userSeries;
  for (const json& c : t.counters) {
    if (c["name"] == "cpuload")
      load.push_back(&c);
    else
      ++userSeries[c["name"]];
  }
  // The load is what zt cpuload says of the same windows (it rounds to
  // hundredths of a percent).
  json cpuload = json::parse(zt({"cpuload", "--json", "-w", "50", log_}).out);
  ASSERT_EQ(load.size(), cpuload.size());
  for (std::size_t i = 0; i < load.size(); ++i) {
    EXPECT_TRUE(sameTime((*load[i])["ts"], cpuload[i]["start"].get<double>() * 1e6));
    EXPECT_NEAR((*load[i])["args"]["load"].get<double>(), cpuload[i]["cpuload"].get<double>(), 0.0051);
  }
  // A series per context and user event type, a value per user event.
  std::map<std::string, unsigned> expected;
  for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it) {
    ZTContext c = *it;
    for (unsigned i = 0; i < c.size(); ++i) {
      ZTEvent e = c[i];
      if (e.type() >= 40000) ++expected[std::string(c.name()) + " " + eb_->eventAsString(e, "%n")];
    }
  }
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(userSeries, expected);
}

TEST_F(ExportTest, PerfettoHasWhatTheJsonHas) {
  JsonTrace j = jsonTrace(exported({"-f", "chrome-json", log_}));
  const std::string bytes = exported({"-f", "perfetto", log_});
  std::unique_ptr<ProtoTrace> p = protoTrace(bytes);
  EXPECT_EQ(p->begins, j.complete.size());
  EXPECT_EQ(p->ends, j.complete.size());
  EXPECT_EQ(p->instants, j.instants.size());
  EXPECT_EQ(p->counters, j.counters.size());

  // A process track, a thread per task and idle, a plain track per
  // interrupt level, all under the process.
  unsigned processes = 0, threads = 0, plain = 0, counters = 0;
  std::map<uint64_t, std::string> trackNames;
  for (const auto& d : p->tracks) {
    if (d.second.has_process()) {
      ++processes;
      EXPECT_EQ(d.second.process().process_name(), log_ + " (processor 0)");
    } else if (d.second.has_thread()) {
      ++threads;
      trackNames[d.first] = d.second.thread().thread_name();
    } else if (d.second.has_counter()) {
      ++counters;
    } else {
      ++plain;
      trackNames[d.first] = d.second.name();
    }
  }
  EXPECT_EQ(processes, 1u);
  unsigned interrupts = 0;
  for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it) interrupts += (*it).isInterrupt();
  EXPECT_EQ(plain, interrupts);
  EXPECT_EQ(threads + plain, eb_->size());
  EXPECT_EQ(trackNames.size(), j.threadNames.size());

  // The slices are the run stretches in nanoseconds, named as the context.
  std::multiset<std::tuple<std::string, uint64_t, uint64_t>> expected, got;
  for (const Stretch& r : runsOf(*eb_, eb_->startTime(), eb_->endTime()))
    expected.insert({r.name, static_cast<uint64_t>(std::llround(r.from * 1e9)),
                     static_cast<uint64_t>(std::llround(r.to * 1e9))});
  for (const auto& track : p->slices)
    for (const auto& s : track.second) got.insert({trackNames.at(track.first), s.first, s.second});
  EXPECT_TRUE(expected == got);

  // The instants' tracks, names and arguments are the JSON's.
  auto text = [](const std::string& track, const std::string& name,
                 const std::map<std::string, std::string>& args) {
    std::string t = track + " " + name;
    for (const auto& a : args) t += " " + a.first + "=" + a.second;
    return t;
  };
  std::multiset<std::string> jsonInstants, protoInstants;
  for (const json& e : j.instants) {
    std::map<std::string, std::string> args;
    const json given = e.value("args", json::object());
    for (const auto& a : given.items())
      args[a.key()] =
          a.value().is_string() ? a.value().get<std::string>() : std::to_string(a.value().get<uint64_t>());
    jsonInstants.insert(text(j.threadNames.at({e["pid"], e["tid"]}), e["name"], args));
  }
  for (const auto& track : p->instantsOn)
    for (const perfetto::protos::TracePacket* packet : track.second) {
      const auto& e = packet->track_event();
      std::map<std::string, std::string> args;
      for (const auto& a : e.debug_annotations())
        args[p->annotationNames.at(a.name_iid())] =
            a.has_string_value() ? a.string_value() : std::to_string(a.uint_value());
      protoInstants.insert(text(trackNames.at(track.first), p->eventNames.at(e.name_iid()), args));
    }
  EXPECT_TRUE(jsonInstants == protoInstants);

  // protoc reads it as a protobuf without any schema.
  const std::string file = work_.file("out");
  EXPECT_EQ(std::system(("protoc --decode_raw < '" + file + "' > '" + work_.file("raw") + "'").c_str()), 0);
  EXPECT_NE(testutil::readFile(work_.file("raw")).find("60 {"), std::string::npos);
}

// --from/--to clip the slices and pick the instants and the windows;
// --context keeps those contexts' tracks only; --type those instants only.
TEST_F(ExportTest, RangeContextsAndTypesSelectWhatGoesOut) {
  const double span = eb_->endTime() - eb_->startTime();
  const double from = eb_->startTime() + span / 3, to = eb_->startTime() + span / 2;
  const std::string fromText = fixed9(from), toText = fixed9(to);
  const double a = std::strtod(fromText.c_str(), nullptr), b = std::strtod(toText.c_str(), nullptr);
  JsonTrace t = jsonTrace(exported({"-f", "chrome-json", "--from", fromText, "--to", toText, log_}));
  std::vector<Stretch> runs = runsOf(*eb_, a, b);
  EXPECT_EQ(t.complete.size(), runs.size());
  for (const json& e : t.complete) {
    EXPECT_GE(e["ts"].get<double>(), a * 1e6 - 1e-6);
    EXPECT_LE(e["ts"].get<double>() + e["dur"].get<double>(), b * 1e6 + 1e-6);
  }
  std::map<std::string, unsigned> perContext;
  for (const json& e : t.instants) ++perContext[t.threadNames.at({e["pid"], e["tid"]})];
  EXPECT_EQ(perContext, instantsOf(*eb_, a, b));
  // The load's first window starts at from (the events come in any order).
  double firstWindow = HUGE_VAL;
  for (const json& c : t.counters)
    if (c["name"] == "cpuload") firstWindow = std::min(firstWindow, c["ts"].get<double>());
  EXPECT_TRUE(sameTime(firstWindow, a * 1e6));

  // Two contexts: their tracks, their slices, their instants.
  std::vector<std::string> names;
  for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it) {
    ZTContext c = *it;
    if ((c.isInterrupt() && names.empty()) || (!c.isInterrupt() && !c.isIdle() && names.size() == 1))
      names.push_back(c.name());
  }
  ASSERT_EQ(names.size(), 2u);
  t = jsonTrace(exported({"-f", "chrome-json", "-c", names[0], "-c", names[1], log_}));
  std::set<std::string> tracks;
  for (const auto& n : t.threadNames) tracks.insert(n.second);
  EXPECT_EQ(tracks, std::set<std::string>(names.begin(), names.end()));
  unsigned theirRuns = 0;
  for (const Stretch& r : runsOf(*eb_, eb_->startTime(), eb_->endTime()))
    theirRuns += r.name == names[0] || r.name == names[1];
  EXPECT_EQ(t.complete.size(), theirRuns);
  std::map<std::string, unsigned> all = instantsOf(*eb_, eb_->startTime(), eb_->endTime()), theirs;
  for (const std::string& n : names)
    if (all[n]) theirs[n] = all[n];
  perContext.clear();
  for (const json& e : t.instants) ++perContext[t.threadNames.at({e["pid"], e["tid"]})];
  EXPECT_EQ(perContext, theirs);

  // Types by name and by number; the slices stay.
  t = jsonTrace(exported({"-f", "chrome-json", "-t", "semGive", "-t", "22", log_}));
  std::set<std::string> kinds;
  for (const json& e : t.instants) kinds.insert(e["name"]);
  EXPECT_EQ(kinds, (std::set<std::string>{"semGive", "semTake"}));
  EXPECT_EQ(t.complete.size(), runsOf(*eb_, eb_->startTime(), eb_->endTime()).size());
}

// Several logs: a process each, named after it and its processor, with its
// own threads (tids unique in the whole trace) and its own stretches.
TEST_F(ExportTest, SeveralLogsStayApart) {
  ZTEventBase other;
  ASSERT_EQ(other.load(other_.c_str()), 0);
  JsonTrace t = jsonTrace(exported({"-f", "chrome-json", log_, other_}));
  EXPECT_EQ(t.processNames,
            (std::map<int, std::string>{{1, log_ + " (processor 0)"}, {2, other_ + " (processor 1)"}}));
  std::set<int> tids;
  std::map<int, std::set<std::string>> threadsOf;
  for (const auto& n : t.threadNames) {
    EXPECT_TRUE(tids.insert(n.first.second).second) << "tid " << n.first.second << " twice";
    threadsOf[n.first.first].insert(n.second);
  }
  const ZTEventBase* bases[] = {eb_, &other};
  for (int pid = 1; pid <= 2; ++pid) {
    const ZTEventBase& eb = *bases[pid - 1];
    std::set<std::string> contexts;
    for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) contexts.insert((*it).name());
    EXPECT_EQ(threadsOf[pid], contexts);
    unsigned slices = 0, counters = 0;
    for (const json& e : t.complete) slices += e["pid"] == pid;
    for (const json& e : t.counters) counters += e["pid"] == pid && e["name"] == "cpuload";
    EXPECT_EQ(slices, runsOf(eb, eb.startTime(), eb.endTime()).size());
    EXPECT_EQ(counters, 100u);
  }
  std::unique_ptr<ProtoTrace> p = protoTrace(exported({"-f", "perfetto", log_, other_}));
  EXPECT_EQ(p->begins, t.complete.size());
  EXPECT_EQ(p->instants, t.instants.size());
  unsigned processes = 0;
  for (const auto& d : p->tracks) processes += d.second.has_process();
  EXPECT_EQ(processes, 2u);
}

// --states: a second track per task, with the stretches the timeline gives
// it in the waiting states, maximal and never overlapping.
TEST_F(ExportTest, StatesAreTheTimelines) {
  ZTTimeline timeline(eb_);
  timeline.update(true);
  JsonTrace t = jsonTrace(exported({"-f", "chrome-json", "--states", log_}));
  std::map<std::string, ZTContext> byName;
  for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it)
    byName[std::string((*it).name()) + " states"] = *it;
  std::map<std::string, std::vector<std::pair<double, double>>> spans;
  std::set<std::string> states;
  unsigned stateTracks = 0;
  for (const auto& n : t.threadNames) {
    if (!byName.count(n.second)) continue;
    ++stateTracks;
    EXPECT_EQ(t.threadSort.at(n.first) % 2, 1);
    const ZTContext& c = byName.at(n.second);
    EXPECT_FALSE(c.isInterrupt() || c.isIdle());
    for (const json& e : t.byThread[n.first]) {
      ASSERT_EQ(e["ph"], "X");
      const double from = e["ts"].get<double>() / 1e6, to = from + e["dur"].get<double>() / 1e6;
      states.insert(e["name"]);
      EXPECT_STREQ(ZTTimeline::stateName(timeline.stateAt(c, (from + to) / 2)),
                   e["name"].get<std::string>().c_str());
      spans[n.second].push_back({from, to});
    }
  }
  unsigned tasks = 0;
  for (ZTEBIter it = eb_->begin(); it != eb_->end(); ++it) tasks += !(*it).isInterrupt() && !(*it).isIdle();
  EXPECT_EQ(stateTracks, tasks);
  EXPECT_TRUE(states.count("ready") && states.count("pended") && states.count("delayed"));
  for (auto& s : spans) {
    std::sort(s.second.begin(), s.second.end());
    for (std::size_t i = 1; i < s.second.size(); ++i)
      EXPECT_LE(s.second[i - 1].second, s.second[i].first + 1e-12);
  }
  std::unique_ptr<ProtoTrace> p = protoTrace(exported({"-f", "perfetto", "--states", log_}));
  unsigned slices = 0;
  for (const auto& e : t.complete) slices += e["ph"] == "X";
  EXPECT_EQ(p->begins, slices);
}

// The same events with the same fields as an earlier build wrote, which
// wrote them in another order (tests/data/export/README.md): the canonical
// lines of both, sorted, are the same; in both formats, for several logs
// with --states and for a selection of contexts, types and a range.
TEST_F(ExportTest, SameEventsAsAnEarlierBuild) {
  const std::string data = testutil::sourceDir() + "/tests/data/export";
  const std::vector<std::string> selection = {
      "-c", "int1,tSem2,tQueue3",           "--from", "0.001", "--to",     "0.005",
      "-t", "semGive,msgQSend,user2,user3", "-w",     "20",    "small.log"};
  struct Case {
    const char* earlier;
    const char* format;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"states.json", "chrome-json", {"--states", "small.log", "second.log"}},
      {"states.pftrace", "perfetto", {"--states", "small.log", "second.log"}},
      {"selected.json", "chrome-json", selection},
      {"selected.pftrace", "perfetto", selection},
  };
  // The logs in the work folder, named as when the earlier build wrote
  // them (the process names hold them).
  for (const char* log : {"small.log", "second.log"})
    testutil::writeFile(work_.file(log), testutil::readFile(data + "/" + log));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.earlier);
    const bool json = std::string(c.format) == "chrome-json";
    auto canonical = [json](const std::string& bytes) {
      std::vector<std::string> lines;
      auto line = [&lines](const std::string& text) { lines.push_back(text); };
      EXPECT_TRUE(json ? exportcanon::jsonEvents(bytes, line) : exportcanon::perfettoEvents(bytes, line));
      std::sort(lines.begin(), lines.end());
      return lines;
    };
    const std::vector<std::string> before = canonical(testutil::readFile(data + "/" + c.earlier));
    // zt run in the work folder, the logs named as given.
    const std::string out = work_.file("out");
    std::vector<std::string> args = {
        "-c", "cd \"$0\" && exec \"$@\"", work_.path(), ZT_PATH, "export", "-f", c.format, "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Process(args, work_.path(), {}, "/bin/sh").wait();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = testutil::readFile(out);
    const std::vector<std::string> now = canonical(bytes);
    EXPECT_GT(before.size(), 100u);
    EXPECT_EQ(now.size(), before.size());
    std::vector<std::string> lost, added;
    std::set_difference(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(lost));
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
    EXPECT_TRUE(lost.empty()) << lost.size() << " lost, the first: " << lost.front();
    EXPECT_TRUE(added.empty()) << added.size() << " added, the first: " << added.front();
    // Valid as the readers take it, in its new order.
    if (json) {
      jsonTrace(bytes);
    } else {
      protoTrace(bytes);
    }
  }
}

// The real kernel traces, imported: both formats, the same counts.
TEST_F(ExportTest, ImportedRealTracesExport) {
  for (const char* name : {"tracecompass-bug446190", "tracecompass-many-threads", "tracevizlab-yum"}) {
    const std::string logs = work_.file(std::string("logs-") + name);
    Result imported =
        zt({"import", testutil::sourceDir() + "/tests/data/real-traces/" + name + "/ctf", "-o", logs});
    ASSERT_EQ(imported.status, 0) << imported.err;
    std::vector<std::string> files = filesIn(logs), args = {"-f", "chrome-json"};
    for (const std::string& f : files)
      if (f.size() > 4 && f.compare(f.size() - 4, 4, ".log") == 0) args.push_back(logs + "/" + f);
    ASSERT_GT(args.size(), 3u) << name;
    PhaseCounts j;
    ASSERT_TRUE(phaseCounts(exported(args), &j)) << name << ": not JSON";
    EXPECT_GT(j.byPhase["X"], 1000u) << name;
    args[1] = "perfetto";
    std::unique_ptr<ProtoTrace> p = protoTrace(exported(args));
    unsigned processes = 0, tracks = 0;
    for (const auto& d : p->tracks) {
      processes += d.second.has_process();
      tracks += !d.second.has_process() && !d.second.has_counter();
    }
    EXPECT_EQ(processes, args.size() - 2) << name;
    EXPECT_EQ(j.byPhase["M"], 2 * (processes + tracks)) << name;
    EXPECT_EQ(p->begins, j.byPhase["X"]) << name;
    EXPECT_EQ(p->instants, j.byPhase["i"]) << name;
    EXPECT_EQ(p->counters, j.byPhase["C"]) << name;
  }
}

// The row formats are the lines of zt events, byte for byte, with the same
// filters, for one log and for several.
TEST_F(ExportTest, RowsAreTheLinesOfZtEvents) {
  const double span = eb_->endTime() - eb_->startTime();
  const std::string from = fixed9(eb_->startTime() + span / 4), to = fixed9(eb_->startTime() + span / 3);
  const std::vector<std::vector<std::string>> selections = {
      {log_},
      {"--from", from, "--to", to, "-t", "semGive", "-t", "40003", log_},
      {"-c", "idle", log_, other_},
  };
  for (const auto& selection : selections) {
    for (const auto& pair : {std::make_pair("csv", "--csv"), std::make_pair("jsonl", "--json")}) {
      std::vector<std::string> args = {"-f", pair.first};
      args.insert(args.end(), selection.begin(), selection.end());
      const std::string rows = exported(args);
      std::vector<std::string> events = {"events", pair.second};
      events.insert(events.end(), selection.begin(), selection.end());
      Result r = zt(events);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_GT(rows.size(), 100u);
      EXPECT_TRUE(rows == r.out) << pair.first << " " << selection.front();
    }
  }
  // Every line of the JSON form is a document of its own.
  unsigned n = 0;
  for (const std::string& line : lines(exported({"-f", "jsonl", log_}))) {
    EXPECT_TRUE(json::parse(line).contains("text"));
    ++n;
  }
  EXPECT_EQ(n, static_cast<unsigned>(eb_->numEvents()));
}

// Bad input, and a file that cannot be written to its end: a clear error,
// and OUT as it was (absent, or its old bytes), no temporary file beside.
TEST_F(ExportTest, FailuresLeaveNoPartialOutput) {
  const std::string out = work_.file("out");
  const std::string notLog = work_.file("not.log");
  testutil::writeFile(notLog, std::string(4096, 'x'));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"export", "-f", "perfetto", "-o", out, notLog}, 1, "zt: " + notLog + ": not an event log\n"},
      {{"export", "-f", "chrome-json", "-o", out, work_.file("missing.log")}, 1, "no such file"},
      {{"export", "-f", "chrome-json", "-o", out, "-c", "noSuchTask", log_},
       1,
       "no context named 'noSuchTask'"},
      {{"export", "-f", "chrome-json", "-o", out, "-t", "noSuchType", log_},
       1,
       "no event type named 'noSuchType'"},
      {{"export", "-f", "svg", "-o", out, log_}, 2, "--format"},
      {{"export", "-f", "perfetto", log_}, 2, "--output"},
      {{"export", "-f", "perfetto", "-o", work_.file("no/such/dir/out"), log_}, 1, "no such directory"},
      {{"export", "-f", "perfetto", "-o", work_.path(), log_}, 1, "is a directory"},
      {{"export", "-f", "perfetto", "-o", out, "--from", "2", "--to", "1", log_}, 2, "is after --to"},
      {{"export", "--sqlite", out, notLog}, 1, "zt: " + notLog + ": not an event log\n"},
      {{"export", "--sqlite", out, log_, work_.file("missing.log")}, 1, "no such file"},
      {{"export", "--sqlite", work_.path(), log_}, 1, "is a directory"},
      {{"export", "--sqlite", out, "-t", "semTake", log_}, 2, "do not apply"},
      {{"export", "--sqlite", out, "-f", "perfetto", log_}, 2, "takes the place of"},
  };
  for (const std::string& old : {std::string(), std::string("the old bytes")}) {
    for (const Case& c : cases) {
      if (!old.empty()) testutil::writeFile(out, old);
      Result r = zt(c.args);
      EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      if (old.empty()) {
        EXPECT_FALSE(testutil::fileExists(out));
      } else {
        EXPECT_EQ(testutil::readFile(out), old);
      }
      std::vector<std::string> left = filesIn(work_.path());
      left.erase(std::remove_if(left.begin(), left.end(),
                                [](const std::string& f) {
                                  return f == "stdout" || f == "stderr" || f == "not.log" || f == "out";
                                }),
                 left.end());
      EXPECT_TRUE(left.empty()) << left.front();
    }
  }

  // A FIFO is refused untouched; a symbolic link has its target written.
  const std::string fifo = work_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Result r = zt({"export", "-f", "perfetto", "-o", fifo, log_});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is a FIFO"), std::string::npos) << r.err;
  unlink(fifo.c_str());
  const std::string target = work_.file("target.json"), link = work_.file("link.json");
  testutil::writeFile(target, "old");
  ASSERT_EQ(symlink("target.json", link.c_str()), 0);
  r = zt({"export", "-f", "chrome-json", "-o", link, log_});
  EXPECT_EQ(r.status, 0) << r.err;
  char buf[64] = {0};
  EXPECT_GT(readlink(link.c_str(), buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "target.json");
  EXPECT_EQ(json::parse(testutil::readFile(target))["displayTimeUnit"], "ns");
  unlink(link.c_str());
  unlink(target.c_str());

  // A file size limit (as a full disk): the write fails, nothing is left.
  for (const char* format : {"chrome-json", "perfetto", "csv", "jsonl"}) {
    testutil::writeFile(out, "the old bytes");
    Result r;
    {
      testutil::FileSizeLimit limit(1536 * 1024);  // more than the page file, less than OUT
      r = zt({"export", "-f", format, "-o", out, log_});
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zt: " + out + ": cannot be written: File too large"), std::string::npos) << r.err;
    EXPECT_EQ(testutil::readFile(out), "the old bytes");
    EXPECT_EQ(filesIn(work_.path()), (std::vector<std::string>{"not.log", "out", "stderr", "stdout"}));
  }
}

// Ctrl-C while the export runs: status 130, OUT as it was, nothing beside.
TEST_F(ExportTest, InterruptLeavesNothing) {
  const std::string big = work_.file("big.log"), out = work_.file("out");
  ASSERT_TRUE(testutil::ztsimLog(big, "--seed 5 --events 3000000"));
  testutil::writeFile(out, "the old bytes");
  Process p({"export", "-f", "chrome-json", "-o", out, big}, work_.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(testutil::waitUntilCatching(p.pid(), SIGINT));
  p.signal(SIGINT);
  Result r = p.wait();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(testutil::readFile(out), "the old bytes");
  EXPECT_EQ(filesIn(work_.path()), (std::vector<std::string>{"big.log", "out", "stderr", "stdout"}));
}

// OUT names a regular file or nothing: a device, FIFO, socket or directory
// is refused and stays; through a symbolic link the target is written and
// the link stays.
TEST_F(ExportTest, OutputMustBeARegularFileOrNothing) {
  testutil::TempDir scratch;
  for (const testutil::SpecialPath& special : testutil::specialPaths(scratch.path())) {
    Result r = zt({"export", "-f", "chrome-json", "-o", special.path, log_});
    EXPECT_EQ(r.status, 1) << special.path;
    EXPECT_NE(r.err.find(special.reason), std::string::npos) << r.err;
    EXPECT_EQ(testutil::fileType(special.path), special.type) << special.path;
  }
  const std::string link = scratch.path() + "/trace.link";
  ASSERT_EQ(::symlink("trace.json", link.c_str()), 0);
  Result r = zt({"export", "-f", "chrome-json", "-o", link, log_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testutil::fileType(link), static_cast<mode_t>(S_IFLNK));
  EXPECT_GT(testutil::fileSize(scratch.path() + "/trace.json"), 0);
}

}  // namespace
}  // namespace clitest
