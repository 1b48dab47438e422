// Whole simulator logs through the real collector and the staged plug-in,
// compared with the simulator's account of how the plug-in stores them:
// every context (creation order, name, task id, priority, CPU id, event
// count), every event (storing context, type, state, time, parameters), the
// error count, the interval and the dump stream.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dazazi/event_stream.h"
#include "kernos_fixture.h"
#include "test_util.h"

namespace {

using kernostest::TclInterpDeleter;

// Runs the simulator to get a binary log and a text account of it, feeds the log to the collector
// in chunks, and compares what the event base then holds with the account. collect does the
// running and fills a Collected, whose contexts sorted by sequence share their indices with the
// account's contexts. expectMatchesAccount takes it from there, and compares events once the
// contexts agree, because the event comparison indexes one list with the other's numbers. The
// comparing functions return the first difference as text, so a failed expectation names the
// record or context.
constexpr uint16_t kCtxSwitch = 10;
// A switch to this task id is resolved by the context name "idle" and not through the task id map.
constexpr uint32_t kIdleTid = 0xFFFFFFFF;

// --- the simulator's account -------------------------------------------------------
//
//   context NAME TID PRIORITY CPUID          a context, in creation order
//   priority NAME PRIORITY                   a taskPrioritySet of that context
//   event INDEX TYPE NAME STATE TIME N P...  a record and where it is stored;
//                                            a STRING parameter reads data=HEX
//   errors N
//   interval START END

struct Account {
  struct Context {
    std::string name;
    uint32_t tid = 0;
    int priority = 0;
    int cpuId = 0;
    // Counted while the event lines are read; a context line carries no such number.
    size_t events = 0;
  };
  struct Event {
    uint16_t type = 0;
    // Index into contexts, and after collection into Collected::bySequence too. It is fixed when
    // the event line is read, so a later context of the same name does not move it.
    int context = -1;
    int state = 0;
    double time = 0;
    // Kept as the account spells them. eventsDiffer compares text, so a number has to look like
    // the output of 0x%x: 512 is 0x200, without leading zeros.
    std::vector<std::string> params;
    int switchedTo = -1;  // ctxSwitch: the context whose tid parameter 0 names
  };
  std::vector<Context> contexts;
  std::vector<Event> events;
  long long errors = -1;
  double start = 0, end = 0;
};

// The latest context of a name, or of a task id (interrupts have their own
// numbering and are left out).
struct AccountIndex {
  std::map<std::string, int> byName;
  std::map<uint32_t, int> byTid;
};

// Reads the account in one pass. Names and task ids are resolved against the contexts met so far,
// so the order of the lines carries meaning: a context line has to come before the priority and
// event lines that use it.
bool readAccount(const std::string& path, Account* a, std::string* why) {
  std::ifstream in(path);
  if (!in) {
    *why = "cannot read " + path;
    return false;
  }
  AccountIndex index;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "context") {
      std::vector<std::string> w;
      for (std::string s; words >> s;) w.push_back(s);
      // At least one word of name and the three fixed fields behind it.
      if (w.size() < 4) {
        *why = "bad line: " + line;
        return false;
      }
      Account::Context c;
      // A name may hold spaces, so the fields are counted from the end. With the words "tick int
      // 20 5 0", i takes 0 and 1 and the name is "tick int"; 20, 5 and 0 are left for task id,
      // priority and CPU.
      for (size_t i = 0; i + 3 < w.size(); ++i) c.name += (i ? " " : "") + w[i];
      // Base 16 takes the digits with or without a prefix: 0x1f and 1f both give 31.
      c.tid = static_cast<uint32_t>(std::stoul(w[w.size() - 3], nullptr, 16));
      c.priority = std::stoi(w[w.size() - 2]);
      // Read as unsigned and then narrowed: 4294967295 would make std::stoi throw, while here it
      // becomes -1.
      c.cpuId = static_cast<int>(std::stoul(w[w.size() - 1]));
      int id = static_cast<int>(a->contexts.size());
      a->contexts.push_back(c);
      index.byName[c.name] = id;
      // A negative priority keeps a context out of the task id map. The priority on the context
      // line decides this; a later priority line changes the context but not the map.
      if (c.priority >= 0) index.byTid[c.tid] = id;
    } else if (kind == "priority") {
      std::string name;
      int priority;
      words >> name >> priority;
      auto it = index.byName.find(name);
      if (it == index.byName.end()) {
        *why = "priority of an unknown context: " + line;
        return false;
      }
      // The last priority line wins, as the comparison looks at the contexts after the whole log
      // has been collected.
      a->contexts[it->second].priority = priority;
    } else if (kind == "event") {
      Account::Event e;
      unsigned long long number;
      unsigned type;
      std::string name, time;
      size_t n = 0;
      words >> number >> type >> name >> e.state >> time >> n;
      e.type = static_cast<uint16_t>(type);
      // The value is later compared with ==, so it has to come back bit for bit; strtod takes
      // decimal and hexadecimal spellings alike.
      e.time = std::strtod(time.c_str(), nullptr);
      auto it = index.byName.find(name);
      // Records are numbered from 0 without gaps, so an index into events is also the record
      // number in the messages. A missing or malformed field leaves the stream failed and is
      // caught here too.
      if (!words || it == index.byName.end() || number != a->events.size()) {
        *why = "bad line: " + line;
        return false;
      }
      e.context = it->second;
      // The size is tested before the extraction, so reading stops after n words.
      for (std::string p; e.params.size() < n && words >> p;) e.params.push_back(p);
      if (e.params.size() != n) {
        *why = "short line: " + line;
        return false;
      }
      // The task id is resolved now, while the map holds the contexts created up to this line.
      // Were it done after the loop, a task id used again later would name the wrong context.
      if (e.type == kCtxSwitch && n > 0) {
        uint32_t tid = static_cast<uint32_t>(std::stoul(e.params[0], nullptr, 16));
        auto t = tid == kIdleTid ? index.byName.find("idle") : index.byName.end();
        if (tid == kIdleTid) {
          // Without a match -1 stays, and eventsDiffer reports it when it reaches the record.
          e.switchedTo = t == index.byName.end() ? -1 : t->second;
        } else {
          auto byTid = index.byTid.find(tid);
          e.switchedTo = byTid == index.byTid.end() ? -1 : byTid->second;
        }
      }
      ++a->contexts[e.context].events;
      a->events.push_back(e);
    } else if (kind == "errors") {
      words >> a->errors;
    } else if (kind == "interval") {
      std::string s, e;
      words >> s >> e;
      a->start = std::strtod(s.c_str(), nullptr);
      a->end = std::strtod(e.c_str(), nullptr);
    } else if (!kind.empty()) {
      *why = "unknown line: " + line;
      return false;
    }
  }
  // Still -1 when no errors line was read, so an account that was cut off is refused instead of
  // compared.
  if (a->errors < 0) {
    *why = "account without its closing lines";
    return false;
  }
  return true;
}

// Spells bytes as the account spells a STRING parameter, high half first: 0x0a 0xff gives
// data=0aff. No bytes give a bare "data=".
std::string hexOf(const unsigned char* bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "data=";
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

// The text must hold no single quote, as none is escaped.
std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// --- one simulated log, collected ---------------------------------------------------

struct Collected {
  // Members are destroyed in reverse order, so the directory goes after the interpreter and the
  // event base.
  testutil::TempDir dir;
  // Declared before eb, which is built on this interpreter's raw pointer and so has to be
  // destroyed first.
  std::unique_ptr<Tcl_Interp, TclInterpDeleter> interp;
  std::unique_ptr<CEventBase> eb;
  Account account;
  std::string stderrText;
  std::string dumpText;
  // Points into eb: valid as long as eb lives and keeps its contexts.
  std::vector<const CContext*> bySequence;  // the event base's contexts in creation order
};

// Runs ztsim with the options, collects its log in chunks of the given sizes
// (cycled) at verbosity 1 with a dump stream, and reads its account.
void collect(const std::string& options, const std::vector<unsigned>& chunks, Collected* c) {
  std::string log = c->dir.file("log.bin");
  std::string account = c->dir.file("account.txt");
  std::string dump = c->dir.file("dump.txt");
  std::string cmd = shellQuoted(ZTSIM_PATH) + " -o " + shellQuoted(log) + " --account " +
                    shellQuoted(account) + " " + options;
  // A failed ASSERT leaves collect but not the test that called it, which is why callers ask
  // HasFatalFailure before they use the result.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string why;
  ASSERT_TRUE(readAccount(account, &c->account, &why)) << why;

  c->interp.reset(Tcl_CreateInterp());
  c->eb = std::make_unique<CEventBase>(nullptr, c->interp.get());
  c->eb->setVerbosity(1);
  FILE* dumpFile = std::fopen(dump.c_str(), "w");
  ASSERT_NE(dumpFile, nullptr);
  int fd = open(log.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    // This function's own handle on the stream ends with the block, before the first
    // collectEvents.
    smart_ptr<EventStream> stream(new FileStream(fd, log));
    ASSERT_EQ(c->eb->beginCollection(fd, stream, 0, dumpFile), 0);
  }
  // The capture begins after the assertions above, and none stands between here and the matching
  // Get, so no early return can leave it running.
  testing::internal::CaptureStderr();
  size_t calls = 0;
  // A bound for a collector that never returns -1: the assertion below fails instead of the test
  // hanging.
  const size_t maxCalls = 100000000;
  // The sizes are used in turn: with three of them, call 3 asks for the first again. The call that
  // returns -1 is not counted, so calls reaches maxCalls only when the bound ended the loop.
  while (c->eb->collectEvents(fd, chunks[calls % chunks.size()]) != -1 && ++calls < maxCalls) {
  }
  // Comes before the captured text is fetched, so that messages written while ending count as
  // well.
  c->eb->endCollection(fd);
  c->stderrText = testing::internal::GetCapturedStderr();
  // Flushes the dump, which is read back below.
  std::fclose(dumpFile);
  ASSERT_LT(calls, maxCalls);
  c->dumpText = testutil::readFile(dump);

  for (const CContext& ctx : *c->eb) c->bySequence.push_back(&ctx);
  // Creation order is the account's order; the event base's own iteration order is not relied on.
  std::sort(c->bySequence.begin(), c->bySequence.end(),
            [](const CContext* x, const CContext* y) { return x->sequence() < y->sequence(); });
}

// The first difference between the event base and the account, or "".
std::string contextsDiffer(const Collected& c) {
  const Account& a = c.account;
  std::ostringstream out;
  // Checked first, because the loop indexes both lists with one counter.
  if (c.bySequence.size() != a.contexts.size()) {
    out << c.bySequence.size() << " contexts, the account has " << a.contexts.size();
    return out.str();
  }
  for (size_t k = 0; k < a.contexts.size(); ++k) {
    const CContext& got = *c.bySequence[k];
    const Account::Context& want = a.contexts[k];
    if (got.name() != want.name || got.taskId() != want.tid || got.priority() != want.priority ||
        got.cpuId() != want.cpuId || got.size() != want.events) {
      out << "context " << k << ": " << got.name() << " tid " << got.taskId() << " priority "
          << got.priority() << " cpu " << got.cpuId() << " events " << got.size()
          << "; the account: " << want.name << " " << want.tid << " " << want.priority << " " << want.cpuId
          << " " << want.events;
      return out.str();
    }
  }
  return "";
}

// Walks the records in log order and reads each from the context the account names. Call it only
// when contextsDiffer gave "", since bySequence is indexed with the account's numbers.
std::string eventsDiffer(const Collected& c) {
  const Account& a = c.account;
  // One read position per context: records stored in A, B, A are fetched as A[0], B[0], A[1].
  std::vector<uint32_t> next(a.contexts.size(), 0);
  for (size_t i = 0; i < a.events.size(); ++i) {
    const Account::Event& want = a.events[i];
    const CContext& ctx = *c.bySequence[want.context];
    CEvent got;
    ctx.eventGet(next[want.context]++, &got);
    std::ostringstream out;
    out << "record " << i << " (type " << want.type << ", in " << ctx.name() << "): ";
    if (got.type != want.type) return out.str() + "type " + std::to_string(got.type);
    if (got.state != want.state) return out.str() + "state " + std::to_string(got.state);
    // Compared without tolerance. Seventeen significant digits in the message are enough to tell
    // any two different doubles apart.
    if (got.timeStamp != want.time) {
      char t[96];
      std::snprintf(t, sizeof t, "time %.17g, the account %.17g", got.timeStamp, want.time);
      return out.str() + t;
    }
    if (got.numParams != want.params.size()) return out.str() + std::to_string(got.numParams) + " parameters";
    for (size_t p = 0; p < want.params.size(); ++p) {
      const std::string& w = want.params[p];
      std::string g;
      if (w.rfind("data=", 0) == 0) {
        // A string's length is the parameter before it, and the string's own parameter is the
        // reference handed to eventDataGet. The limit below keeps the read inside bytes.
        unsigned length = p > 0 ? got.params[p - 1] : 0;
        if (length > 512) return out.str() + "string length above 512";
        unsigned char bytes[512];
        c.eb->eventDataGet(got.params[p], bytes, length);
        g = hexOf(bytes, length);
      } else if (want.type == kCtxSwitch && p == 0) {
        if (want.switchedTo < 0) return out.str() + "the account's switch names no context";
        const CContext* to = c.bySequence[want.switchedTo];
        // The event base stores a unique id where the account has a task id, so the two are
        // compared through the context found while reading, and the text comparison is skipped.
        if (got.params[0] != static_cast<uint32_t>(to->uniqueId()))
          return out.str() + "parameter 0 is not the unique id of " + to->name();
        continue;
      } else {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", got.params[p]);
        g = hex;
      }
      if (g != w) return out.str() + "parameter " + std::to_string(p) + " " + g + ", the account " + w;
    }
  }
  return "";
}

// A final newline adds no empty line, and empty text gives no lines, so the size can be taken as a
// record count.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One dump line per record: type, raw ticks ("-" without timestamp), the
// logged arguments in hex. The raw ticks are checked against the stored time.
std::string dumpDiffers(const Collected& c) {
  std::vector<std::string> lines = linesOf(c.dumpText);
  const Account& a = c.account;
  if (lines.size() != a.events.size())
    return std::to_string(lines.size()) + " dump lines for " + std::to_string(a.events.size()) + " records";
  double ticksPerSec = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Account::Event& e = a.events[i];
    std::istringstream words(lines[i]);
    unsigned type;
    std::string ticks;
    words >> type >> ticks;
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    std::string where = "dump line " + std::to_string(i) + " '" + lines[i] + "': ";
    if (type != e.type) return where + "type";
    // The rate is parameter 1 of a type 4 record and holds from that record on. Before one is met
    // it is 0, and a timestamped record has to show 0 ticks.
    if (e.type == 4) ticksPerSec = static_cast<double>(std::stoul(e.params[1], nullptr, 16));
    const EventFormat* format = c.eb->eventFormat(e.type);
    if (!format) return where + "type not in the dictionary";
    if (format->timestamp) {
      if (ticks == "-") return where + "no ticks";
      // The dump shows the low 32 bits of the ticks while the stored time goes on across wraps: a
      // time worth 4294967301 ticks must be dumped as 5. Rounding takes out the error of the
      // division into seconds.
      uint64_t whole = static_cast<uint64_t>(std::llround(e.time * ticksPerSec));
      if (std::stoull(ticks) != (whole & 0xFFFFFFFFu)) return where + "ticks do not give the time";
    } else if (ticks != "-") {
      return where + "ticks on a record without timestamp";
    }
    if (args.size() != format->nLogArgs) return where + "argument count";
    for (size_t p = 0; p < args.size(); ++p) {
      // Ten characters are 0x and eight digits.
      if (args[p].size() != 10 || args[p].rfind("0x", 0) != 0) return where + "argument format";
      uint32_t v = static_cast<uint32_t>(std::stoul(args[p], nullptr, 16));
      const std::string& w = e.params[p];
      // For a string the dump argument is held to the count and the format, not to a value.
      if (w.rfind("data=", 0) == 0) continue;
      if (v != static_cast<uint32_t>(std::stoul(w, nullptr, 16))) return where + "argument value";
    }
  }
  return "";
}

void expectMatchesAccount(const Collected& c) {
  const Account& a = c.account;
  // An empty account would agree with an empty event base and prove nothing.
  ASSERT_GT(a.events.size(), 0u);
  // eventsDiffer treats this type apart, so the event base has to see it as a context switch as
  // well.
  EXPECT_NE(c.eb->isCtxSwitchEvent(kCtxSwitch), 0);
  EXPECT_EQ(contextsDiffer(c), "");
  if (contextsDiffer(c).empty()) {
    EXPECT_EQ(eventsDiffer(c), "");
  }
  EXPECT_EQ(c.eb->numEvents(), static_cast<int>(a.events.size()));

  std::vector<std::string> lines = linesOf(c.stderrText);
  size_t faults = 0;
  // The comparison adds 0 or 1 per line.
  for (const std::string& l : lines) faults += l.rfind("kernos: ", 0) == 0;
  EXPECT_EQ(faults, static_cast<size_t>(a.errors)) << c.stderrText.substr(0, 2000);
  // Each captured line must be one of the counted reports; any other output fails here.
  EXPECT_EQ(lines.size(), faults) << c.stderrText.substr(0, 2000);

  EXPECT_EQ(c.eb->startTime(), a.start);
  EXPECT_EQ(c.eb->endTime(), a.end);
  EXPECT_EQ(dumpDiffers(c), "");
}

// --- the logs -------------------------------------------------------------------------

struct LogCase {
  const char* name;
  // Put into the shell command unquoted, so it splits into separate arguments.
  const char* options;
};

// Found by GoogleTest through the argument's type; a failure then shows the options to run again.
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name << " (ztsim " << c.options << ")"; }

class ZtsimLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(ZtsimLog, EventBaseMatchesTheAccount) {
  Collected c;
  collect(GetParam().options, {65536, 4093, 17}, &c);
  if (HasFatalFailure()) return;
  expectMatchesAccount(c);
}

// 4294900000 lies 67296 ticks before the 32-bit wrap and 4294967000 lies 296 before it; at
// 4294967295 ticks per second a wrap comes about once a second. TheLogsCoverWhatTheyAreFor repeats
// the options of Faults and ManyWraps, so change them together.
const LogCase kLogs[] = {
    {"LittleEndian", "--seed 3 --events 20000"},
    {"BigEndian", "--seed 4 --events 20000 --big-endian"},
    {"Faults", "--seed 5 --events 40000 --faults"},
    {"FaultsBigEndian", "--seed 15 --events 40000 --faults --big-endian"},
    {"TickStartNearTheWrap", "--seed 6 --events 20000 --tick-start 4294900000"},
    {"ManyWraps", "--seed 7 --events 150000 --ticks-per-sec 4294967295 --tick-start 4294967000"},
    {"LongUserEvents", "--seed 8 --events 10000 --max-string 5000"},
    {"NoLogEnd", "--seed 9 --events 7777 --no-log-end"},
    {"NoLogEndBigEndian", "--seed 19 --events 3001 --no-log-end --big-endian --faults"},
    {"ManyTasksOnCpu3", "--seed 10 --events 20000 --tasks 60 --cpu 3"},
    {"OneTask", "--seed 11 --events 5000 --tasks 1"},
    {"ShortestLog", "--events 2"},
};

INSTANTIATE_TEST_SUITE_P(Kernos, ZtsimLog, ::testing::ValuesIn(kLogs),
                         [](const ::testing::TestParamInfo<LogCase>& info) {
                           // Becomes part of the test's name, so the names must be unique and made
                           // of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Chunks that cut records everywhere give the same event base.
TEST(ZtsimLogChunks, TinyChunksGiveTheSameEventBase) {
  Collected c;
  // One round of these nine sizes is 552 bytes, and the one-byte reads split even a two-byte
  // field.
  collect("--seed 12 --events 3000 --faults", {1, 2, 3, 5, 7, 11, 13, 509, 1}, &c);
  if (HasFatalFailure()) return;
  expectMatchesAccount(c);
}

// The account's own claims that the tests above rely on: a faults log has
// faults, a wrap log wraps, long strings are there and are cut.
TEST(ZtsimLogChunks, TheLogsCoverWhatTheyAreFor) {
  Collected faults;
  // The account alone is looked at here, so one chunk size will do.
  collect("--seed 5 --events 40000 --faults", {65536}, &faults);
  if (HasFatalFailure()) return;
  EXPECT_GT(faults.account.errors, 0);

  Collected wraps;
  collect("--seed 7 --events 150000 --ticks-per-sec 4294967295 --tick-start 4294967000", {65536}, &wraps);
  if (HasFatalFailure()) return;
  size_t rollovers = 0, longStrings = 0;
  for (const Account::Event& e : wraps.account.events) {
    rollovers += e.type == 52;
    // 0x200 is 512, the longest string eventsDiffer has room for; parameter 1 is the length that
    // goes before the string in parameter 2.
    if (e.type >= 40000 && e.params.size() == 3 && e.params[1] == "0x200") ++longStrings;
  }
  EXPECT_GT(rollovers, 1u);
  EXPECT_GT(longStrings, 0u);
}

}  // namespace
