// Tests of the simulator's model: the log's bytes, its records and the
// account, checked against a decoder and rules of their own (ztsim_test_support.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "catalogue.h"
#include "context_tracker.h"
#include "log_builder.h"
#include "log_encoder.h"
#include "ztsim_test_support.h"

namespace {

using ztsim::LogOptions;
using ztsim::Record;
using zttest::Decoded;

// Builds logs with the simulator and checks them by separate means. build() draws records from a
// LogBuilder, encodes them and keeps the bytes, the records and the account text together, so the
// same index names the same record in all three. decode() cuts the bytes back into records with
// the test-side dictionary, and checkAccount() walks the account's lines beside them, working out
// time, context and parameters again. Most tests vary options, seeds, clock rates or cut points
// around these helpers; the last feeds hand-written records straight to the tracker and compares
// its account line by line.
struct Built {
  std::string bytes;
  std::string account;
  std::vector<Record> records;
  int endDepth = 0;
  uint64_t errors = 0;
};

LogOptions options(uint64_t events, uint64_t seed = 1) {
  LogOptions o;
  o.events = events;
  o.model.seed = seed;
  return o;
}

Built build(const LogOptions& o, bool bigEndian = false) {
  Built b;
  std::ostringstream account;
  // The builder is given the stream's address, so account is declared first and outlives it. Its
  // text is read only after next() has returned false, when the whole log has been drawn.
  ztsim::LogBuilder builder(o, &account);
  ztsim::LogEncoder encoder(bigEndian);
  Record r;
  while (builder.next(r)) {
    encoder.append(r, b.bytes);
    b.records.push_back(r);
  }
  b.account = account.str();
  b.endDepth = builder.tracker().depth();
  b.errors = builder.tracker().errors();
  return b;
}

std::vector<Decoded> decode(const std::string& bytes, bool* bigEndian = nullptr) {
  std::vector<Decoded> out;
  bool big = false;
  std::string why;
  // A fatal ASSERT needs a function returning void, so a bad log is reported with EXPECT and the
  // caller still receives the records cut before the failure. Callers therefore check the size
  // before they index.
  EXPECT_TRUE(zttest::decodeLog(bytes, out, big, why)) << why;
  if (bigEndian) *bigEndian = big;
  return out;
}

std::string timeText(double t) {
  char text[64];
  // Seventeen significant digits tell any two different doubles apart, so comparing these texts is
  // an exact comparison that also prints readably. For example, 0.1 gives 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.17g", t);
  return text;
}

// The account must describe exactly the decoded log by the plug-in's rules;
// these checks are written from the rules, not from the tracker.
void checkAccount(const Built& b, const LogOptions& o, uint64_t expectedErrors) {
  std::vector<Decoded> log = decode(b.bytes);
  zttest::Account a = zttest::parseAccount(b.account);
  ASSERT_EQ(a.bad, "");
  // Equal sizes are what allow one counter to index both a.events and log below. A fatal failure
  // here leaves only this helper, not the test that called it.
  ASSERT_EQ(a.events.size(), log.size());
  std::map<std::string, zttest::AccountContext> declared;
  std::vector<std::string> entered;
  uint64_t rollovers = 0, event = 0;
  uint32_t ticksPerSec = 1;
  // previous starts below zero so that a first event at time 0 passes the ordering check.
  double time = 0, previous = -1;
  // The walk goes over the raw lines, not a.events, because order matters: a context must be
  // declared above the first event or priority line that names it.
  for (const std::string& line : a.lines) {
    std::istringstream w(line);
    std::string kind, name;
    w >> kind >> name;
    if (kind == "context") {
      // parseAccount() stores contexts in line order and a repeated name stops the check, so the
      // number declared so far is the index of this line's context.
      const zttest::AccountContext& c = a.contexts[declared.size()];
      ASSERT_TRUE(declared.emplace(c.name, c).second) << "context named twice: " << line;
      EXPECT_EQ(c.cpuId, o.model.cpuId) << line;
      if (c.name == "idle") {
        EXPECT_TRUE(c.tid == 0xFFFFFFFF && c.priority == 256) << line;
      }
      // An interrupt context is known by its name alone, so a task whose name began with "int"
      // would be held to these rules too. For int3 the id must be 3 and the priority -1 - 3 = -4.
      if (c.name.compare(0, 3, "int") == 0) {
        int level = std::atoi(c.name.c_str() + 3);
        EXPECT_TRUE(c.tid == static_cast<uint32_t>(level) && c.priority == -1 - level) << line;
      }
      // A name of this form must be spelled from the context's own id, padded to eight hex digits:
      // id 0x30 gives task0x00000030, with priority 255.
      if (c.name.compare(0, 6, "task0x") == 0) {
        char unknown[24];
        std::snprintf(unknown, sizeof unknown, "task0x%08x", c.tid);
        EXPECT_TRUE(c.name == unknown && c.priority == 255) << line;
      }
      continue;
    }
    if (kind == "priority") {
      EXPECT_TRUE(declared.count(name)) << line;
      continue;
    }
    if (kind != "event") continue;
    const zttest::AccountEvent& e = a.events[event];
    const Decoded& d = log[event];
    ASSERT_EQ(e.number, event);
    ASSERT_EQ(e.type, d.type) << line;
    ASSERT_TRUE(declared.count(e.context)) << "undeclared context: " << line;
    EXPECT_TRUE(e.state >= 0 && e.state <= 5) << line;
    bool special = e.context == "idle" || e.context.compare(0, 3, "int") == 0;
    if (special) {
      EXPECT_EQ(e.state, 0) << line;
    }

    // Time.
    if (d.type == 4) ticksPerSec = d.args[1];
    // The rollover is counted before the time is worked out, because the rollover record's own
    // ticks already belong to the new round of the counter.
    if (d.type == 52) ++rollovers;
    // Each rollover adds 2^32 ticks. At 1000 ticks a second, one rollover and ticks 5 give
    // 4294967301 / 1000 = 4294967.301 s. A record without a timestamp leaves time alone and so
    // takes that of the record before it.
    if (d.hasTimestamp) time = static_cast<double>((rollovers << 32) + d.ticks) / ticksPerSec;
    EXPECT_EQ(timeText(e.time), timeText(time)) << line;
    EXPECT_GE(e.time, previous) << line;
    previous = e.time;

    // Storing context.
    if (d.type == 4 || d.type == 5 || d.type == 56) {
      EXPECT_EQ(e.context, "idle") << line;
    }
    // An interrupt's entry is stored in the interrupt's own context, so type 105 belongs to int3.
    // Pushing it makes it the expected context of the records that follow, until its exit or a
    // nested entry.
    if (d.type >= 102 && d.type <= 599) {
      EXPECT_EQ(e.context, "int" + std::to_string(d.type - 102)) << line;
      entered.push_back(e.context);
    } else if (d.type == 100) {
      if (entered.empty()) {
        EXPECT_GT(expectedErrors, 0u) << "intExit with no interrupt entered: " << line;
      } else {
        // The exit still belongs to the interrupt being left, so the context is compared before it
        // is popped.
        EXPECT_EQ(e.context, entered.back()) << line;
        entered.pop_back();
      }
    } else if (!entered.empty()) {
      EXPECT_EQ(e.context, entered.back()) << line;
    }

    // Parameters.
    const zttest::TypeDef* def = zttest::lookupType(d.type);
    ASSERT_EQ(e.params.size(), def->args.size()) << line;
    // The order of the cases matters. A derived argument (leading dot) has no entry in d.args and
    // must be caught before d.args[i] is read. The account shows at most 512 bytes of a string and
    // lowers the length before it to match: a 600-byte payload is shown with length 0x200.
    for (size_t i = 0; i < def->args.size(); ++i) {
      std::string want;
      if (def->args[i].type == "STRING")
        want = zttest::hexData(d.data.substr(0, 512));
      else if (def->args[i].name[0] == '.')
        want = zttest::hexParam(d.args[0]);
      else if (i + 1 < def->args.size() && def->args[i + 1].type == "STRING")
        want = zttest::hexParam(d.args[i] > 512 ? 512 : d.args[i]);
      else
        want = zttest::hexParam(d.args[i]);
      EXPECT_EQ(e.params[i], want) << line;
    }
    ++event;
  }
  // parseAccount() leaves errors at -1 when there is no errors line, so the signed comparison also
  // fails for an account that lacks one.
  EXPECT_EQ(a.errors, static_cast<long long>(expectedErrors));
  EXPECT_EQ(timeText(a.first), timeText(a.events.front().time));
  EXPECT_EQ(timeText(a.last), timeText(a.events.back().time));
}

TEST(ZtsimModel, CatalogueMatchesTheDictionary) {
  // The loop runs through the gaps between defined types as well, so a type that only one of the
  // two tables knows is a failure.
  for (int type = 0; type < 600; ++type) {
    const ztsim::EventDescription* description = ztsim::describeEvent(static_cast<uint16_t>(type));
    const zttest::TypeDef* def = zttest::lookupType(type);
    ASSERT_EQ(description != nullptr, def != nullptr) << type;
    if (!def) continue;
    EXPECT_EQ(description->name, def->name) << type;
    EXPECT_EQ(description->timestamp, def->timestamp != 0) << type;
    EXPECT_EQ(description->nArgs, static_cast<int>(def->args.size())) << type;
    EXPECT_EQ(description->nLogArgs, def->logArgs()) << type;
    int stringArg = -1;
    for (size_t i = 0; i < def->args.size(); ++i)
      if (def->args[i].type == "STRING") stringArg = static_cast<int>(i);
    EXPECT_EQ(description->stringArg, stringArg) << type;
  }
  // Types from 40000 up share one description; this samples both ends of the range and two values
  // between.
  for (int type : {40000, 40001, 52345, 65535}) {
    const ztsim::EventDescription* description = ztsim::describeEvent(static_cast<uint16_t>(type));
    ASSERT_NE(description, nullptr);
    EXPECT_STREQ(description->name, "user%d");
    EXPECT_EQ(description->stringArg, 2);
  }
}

struct Variant {
  const char* name;
  LogOptions options;
  bool bigEndian;
};

std::vector<Variant> variants() {
  std::vector<Variant> v;
  // Each variant starts from the same 6000 events and seed 11, and its lambda changes only what
  // the name says, so a failure under one name points at that option.
  auto add = [&](const char* name, bool big, auto change) {
    LogOptions o = options(6000, 11);
    change(o);
    v.push_back({name, o, big});
  };
  add("default", false, [](LogOptions&) {});
  add("big endian", true, [](LogOptions&) {});
  add("one task", false, [](LogOptions& o) { o.model.tasks = 1; });
  add("many tasks", false, [](LogOptions& o) { o.model.tasks = 40; });
  add("no log end", false, [](LogOptions& o) { o.logEnd = false; });
  add("faults", false, [](LogOptions& o) {
    o.faults = true;
    o.events = 40000;
  });
  add("rollover", true, [](LogOptions& o) {
    // The counter starts 5000 ticks below its largest value, so the log crosses the wrap early.
    o.tickStart = 0xFFFFFFFF - 5000;
    o.model.cpuId = 3;
  });
  add("slow clock", false, [](LogOptions& o) {
    o.ticksPerSec = 1000;
    o.tickStart = 0xFFFFFFFF - 10;
  });
  add("short strings", false, [](LogOptions& o) { o.model.maxString = 3; });
  return v;
}

TEST(ZtsimModel, SameOptionsGiveSameBytes) {
  for (const Variant& v : variants()) {
    SCOPED_TRACE(v.name);
    Built first = build(v.options, v.bigEndian), second = build(v.options, v.bigEndian);
    EXPECT_EQ(first.bytes, second.bytes);
    EXPECT_EQ(first.account, second.account);
  }
}

TEST(ZtsimModel, SeedAndCpuChangeTheLog) {
  LogOptions base = options(3000, 5), seed = options(3000, 6), cpu = options(3000, 5);
  // Only the processor number differs from base; the seed stays 5.
  cpu.model.cpuId = 1;
  Built b = build(base), s = build(seed), c = build(cpu);
  EXPECT_NE(b.bytes, s.bytes);
  EXPECT_NE(b.bytes, c.bytes);
  // logBegin takes 2 bytes of type, 4 of ticks and four 4-byte arguments, 22 in all. It carries
  // the processor number itself, so it is skipped to show that the records after it differ too.
  EXPECT_NE(b.bytes.substr(22), c.bytes.substr(22)) << "cpus differ beyond logBegin (22 bytes)";
  EXPECT_EQ(b.records[0].args[2], 0u);
  EXPECT_EQ(c.records[0].args[2], 1u);
}

TEST(ZtsimModel, BothByteOrdersCarryTheSameRecords) {
  LogOptions o = options(5000, 3);
  o.tickStart = 0xFFFFF000;
  // Both flags start at the opposite of what is expected, so the checks pass only if decode() sets
  // them.
  bool littleBig = true, bigBig = false;
  std::vector<Decoded> little = decode(build(o, false).bytes, &littleBig);
  std::vector<Decoded> big = decode(build(o, true).bytes, &bigBig);
  EXPECT_FALSE(littleBig);
  EXPECT_TRUE(bigBig);
  ASSERT_EQ(little.size(), big.size());
  for (size_t i = 0; i < little.size(); ++i) {
    ASSERT_EQ(little[i].type, big[i].type) << i;
    ASSERT_EQ(little[i].ticks, big[i].ticks) << i;
    ASSERT_EQ(little[i].args, big[i].args) << i;
    ASSERT_EQ(little[i].data, big[i].data) << i;
  }
}

TEST(ZtsimModel, LogDecodesRecordByRecord) {
  for (const Variant& v : variants()) {
    SCOPED_TRACE(v.name);
    Built b = build(v.options, v.bigEndian);
    std::vector<Decoded> log = decode(b.bytes);
    ASSERT_EQ(log.size(), v.options.events);
    EXPECT_EQ(log[0].type, 4);
    EXPECT_EQ(log[0].args, (std::vector<uint32_t>{1, v.options.ticksPerSec, v.options.model.cpuId, 0}));
    EXPECT_EQ(log[0].ticks, v.options.tickStart);
    for (size_t i = 0; i < log.size(); ++i) {
      const Record& r = b.records[i];
      ASSERT_EQ(log[i].type, r.type) << i;
      ASSERT_EQ(log[i].data, r.data) << i;
      // r.args is compared only up to nArgs, the arguments in use.
      ASSERT_EQ(log[i].args, std::vector<uint32_t>(r.args, r.args + r.nArgs)) << i;
      if (log[i].hasTimestamp) {
        ASSERT_EQ(log[i].ticks, r.ticks) << i;
      }
      // In these types the last logged argument is the length of the string that follows it, so it
      // must equal the size of the data, which is uncut in the log.
      if (log[i].type == 5 || log[i].type == 6 || log[i].type >= 40000) {
        ASSERT_EQ(log[i].args.back(), log[i].data.size()) << "length argument of record " << i;
      }
      ASSERT_TRUE(log[i].type != 71 && log[i].type != 72) << i;
    }
    EXPECT_EQ(log.back().type == 70, v.options.logEnd);
  }
}

TEST(ZtsimModel, EventCountIsExact) {
  const uint64_t counts[] = {1, 2, 3, 4, 9, 10, 11, 12, 13, 50, 333, 4096, 20000};
  for (bool logEnd : {true, false}) {
    for (uint64_t n : counts) {
      // A log with both logBegin and logEnd needs at least two records.
      if (logEnd && n < 2) continue;
      for (bool faults : {false, true}) {
        LogOptions o = options(n, n);
        o.logEnd = logEnd;
        o.faults = faults;
        o.tickStart = 0xFFFFFF00;  // rollovers count as records too
        SCOPED_TRACE("events " + std::to_string(n) + (logEnd ? " with logEnd" : " cut off") +
                     (faults ? " with faults" : ""));
        Built b = build(o);
        std::vector<Decoded> log = decode(b.bytes);
        ASSERT_EQ(log.size(), n);
        EXPECT_EQ(log.front().type, 4);
        if (logEnd) {
          EXPECT_EQ(log.back().type, 70);
        }
        // Writing i + 1 < size() leaves out the last record, where logEnd may stand.
        for (size_t i = 0; i + 1 < log.size(); ++i) EXPECT_NE(log[i].type, 70) << i;
      }
    }
  }
}

TEST(ZtsimModel, CleanEndLeavesNoInterruptEntered) {
  // Whatever the cut point, a log with logEnd exits every entered interrupt
  // first; a log that is cut off may stop inside one.
  bool cutInside = false;
  // Steps of 3 from 2 to 698 try 233 cut points of the log with seed 77.
  for (uint64_t n = 2; n < 700; n += 3) {
    LogOptions o = options(n, 77);
    Built clean = build(o);
    ASSERT_EQ(clean.endDepth, 0) << n;
    ASSERT_EQ(clean.errors, 0u) << n;
    o.logEnd = false;
    // Once one cut log has stopped inside an interrupt, the short circuit skips building further
    // ones.
    cutInside = cutInside || build(o).endDepth > 0;
  }
  EXPECT_TRUE(cutInside);
}

TEST(ZtsimModel, AccountAgreesWithTheLog) {
  for (const Variant& v : variants()) {
    SCOPED_TRACE(v.name);
    Built b = build(v.options, v.bigEndian);
    // The expected count here is the tracker's own, so this ties the account's errors line to it.
    // FaultsAreCountedAsErrors counts the faults from the log instead.
    checkAccount(b, v.options, b.errors);
    if (!v.options.faults) {
      EXPECT_EQ(b.errors, 0u);
    }
  }
}

TEST(ZtsimModel, RolloverTiming) {
  struct Case {
    uint32_t ticksPerSec;
    uint32_t tickStart;
    uint64_t events;
    int rollovers;  // at least
  };
  // The start values set how soon the wrap comes. At 4000000000 ticks a second a full round lasts
  // about 1.07 s; from 0xF0000000 the first wrap is 268435456 ticks away, about 0.07 s, and the
  // second needs about 1.14 s of log time.
  const Case cases[] = {
      {1000000, 0xFFFFFFFF - 20000, 20000, 1},
      {1000, 0xFFFFFFFF - 50, 20000, 1},
      {1000000000, 0xFFFFFFFF - 100000000, 20000, 1},
      {4000000000u, 0xF0000000, 200000, 2},
      {1000000, 0, 20000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("ticks per second " + std::to_string(c.ticksPerSec) + ", start " +
                 std::to_string(c.tickStart));
    LogOptions o = options(c.events, 9);
    o.ticksPerSec = c.ticksPerSec;
    o.tickStart = c.tickStart;
    Built b = build(o);
    std::vector<Decoded> log = decode(b.bytes);
    zttest::Account a = zttest::parseAccount(b.account);
    ASSERT_EQ(a.events.size(), log.size());
    int rollovers = 0;
    uint64_t previousTicks = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].type == 52) {
        ++rollovers;
        EXPECT_LT(log[i].ticks, previousTicks) << "a rollover's ticks are already past the wrap";
        double expected =
            static_cast<double>((static_cast<uint64_t>(rollovers) << 32) + log[i].ticks) / c.ticksPerSec;
        EXPECT_EQ(timeText(a.events[i].time), timeText(expected));
      } else if (log[i].hasTimestamp) {
        EXPECT_GE(log[i].ticks, previousTicks) << "ticks only go back at a rollover, record " << i;
      }
      // Records without a timestamp decode with ticks 0; taking that value would hide a backward
      // step in the next timed record.
      if (log[i].hasTimestamp) previousTicks = log[i].ticks;
    }
    EXPECT_GE(rollovers, c.rollovers);
    // "At least 0" would always hold, so the case that starts at 0 needs this exact check.
    if (c.rollovers == 0) {
      EXPECT_EQ(rollovers, 0);
    }
    checkAccount(b, o, 0);
  }
}

TEST(ZtsimModel, LongLogShowsEveryKernelBehaviour) {
  LogOptions o = options(300000, 1);
  o.tickStart = 0xFFFFFFFF - 1000000;
  Built b = build(o);
  std::vector<Decoded> log = decode(b.bytes);
  zttest::Account a = zttest::parseAccount(b.account);
  ASSERT_EQ(a.events.size(), log.size());

  std::set<int> types;
  int depth = 0, maxDepth = 0;
  bool switchInInterrupt = false, expireInInterrupt = false, longPayload = false, pauseThenResume = true;
  for (size_t i = 0; i < log.size(); ++i) {
    const Decoded& d = log[i];
    // All interrupt entries are folded into 102 and all user events into 40000, so the set answers
    // whether each kind occurred. The dictionary loop below relies on this when it skips types
    // above 102.
    types.insert(d.type >= 102 && d.type <= 599 ? 102 : d.type >= 40000 ? 40000 : d.type);
    if (d.type >= 102 && d.type <= 599) maxDepth = std::max(maxDepth, ++depth);
    if (d.type == 100) --depth;
    bool inInterrupt = a.events[i].context.compare(0, 3, "int") == 0;
    switchInInterrupt = switchInInterrupt || (d.type == 10 && inInterrupt);
    expireInInterrupt = expireInInterrupt || (d.type == 42 && inInterrupt);
    // The log must hold more than 512 bytes while the account gives the size as 0x200, which shows
    // that the cut is made in the account and not in the log.
    longPayload = longPayload || (d.type >= 40000 && d.data.size() > 512 && a.events[i].params[1] == "0x200");
    if (d.type == 54) {
      size_t next = i + 1;
      while (next < log.size() && log[next].type == 52) ++next;
      // Only rollovers may stand between a pause and its resume. A pause with nothing but
      // rollovers after it clears the flag as well.
      pauseThenResume = pauseThenResume && next < log.size() && log[next].type == 55;
    }
  }
  for (const auto& entry : zttest::referenceDictionary()) {
    int type = entry.first;
    // time and value are never in a log; a one-processor model has no migration.
    if (type > 102 || type == 71 || type == 72 || type == 16) continue;
    EXPECT_TRUE(types.count(type)) << "no record of type " << type << " " << entry.second.name;
  }
  EXPECT_TRUE(types.count(40000));
  EXPECT_GE(maxDepth, 2);
  EXPECT_TRUE(switchInInterrupt);
  EXPECT_TRUE(expireInInterrupt);
  EXPECT_TRUE(longPayload);
  EXPECT_TRUE(pauseThenResume);

  // Contexts: unknown tasks (their taskCreate was lost), reused task ids,
  // several interrupt levels, priority changes.
  std::map<uint32_t, int> perTid;
  int unknown = 0, levels = 0;
  for (const zttest::AccountContext& c : a.contexts) {
    if (c.name.compare(0, 6, "task0x") == 0) ++unknown;
    if (c.name.compare(0, 3, "int") == 0) ++levels;
    ++perTid[c.tid];
  }
  int reused = 0;
  // Adds one for each id that has more than one context, however many it has.
  for (const auto& t : perTid) reused += t.second > 1;
  EXPECT_GT(unknown, 0);
  EXPECT_GT(reused, 0);
  EXPECT_GE(levels, 4);
  EXPECT_FALSE(a.priorities.empty());
  checkAccount(b, o, 0);
}

TEST(ZtsimModel, MaxStringCapsPayloads) {
  for (uint32_t cap : {0u, 1u, 100u, 512u, 3000u}) {
    SCOPED_TRACE("max string " + std::to_string(cap));
    LogOptions o = options(100000, 4);
    o.model.maxString = cap;
    size_t longest = 0;
    for (const Decoded& d : decode(build(o).bytes))
      if (d.type >= 40000) longest = std::max(longest, d.data.size());
    EXPECT_LE(longest, cap);
    // With a cap above the account's 512-byte limit, some payload must exceed 512, or the limit
    // would be holding back the log as well.
    if (cap > 512) {
      EXPECT_GT(longest, 512u);
    }
    if (cap == 1) {
      EXPECT_EQ(longest, 1u);
    }
  }
}

TEST(ZtsimModel, FaultsAreCountedAsErrors) {
  LogOptions o = options(200000, 2);
  o.faults = true;
  Built b = build(o);
  std::vector<Decoded> log = decode(b.bytes);
  // Count the faults from the log itself: intExit with nothing entered, and
  // switches to a task id whose last announcement was its deletion.
  std::map<uint32_t, bool> deleted;
  int depth = 0, strayExits = 0, deadSwitches = 0;
  for (const Decoded& d : log) {
    if (d.type >= 102 && d.type <= 599) ++depth;
    // The decrement runs on each exit, after the comparison. At depth 2 it compares 2 and leaves
    // 1; at depth 0 it counts a stray exit and leaves -1, which is put back to 0 so that the next
    // entry counts as 1.
    if (d.type == 100 && depth-- == 0) {
      ++strayExits;
      depth = 0;
    }
    if (d.type == 5 || d.type == 6) deleted[d.args[0]] = false;
    if (d.type == 7) deleted[d.args[0]] = true;
    // Looking up an id that was never announced inserts false, so a switch to an unknown task is
    // not counted as an error; only one to a deleted id is.
    if (d.type == 10 && deleted[d.args[0]]) ++deadSwitches;
  }
  EXPECT_GT(strayExits, 0);
  EXPECT_GT(deadSwitches, 0);
  EXPECT_EQ(b.errors, static_cast<uint64_t>(strayExits + deadSwitches));
  checkAccount(b, o, b.errors);

  for (uint64_t seed : {1, 2, 3}) {
    Built clean = build(options(100000, seed));
    EXPECT_EQ(clean.errors, 0u) << seed;
  }
}

// Takes only the arguments that are stored in a log, so a ctxSwitch has one and the second
// parameter in the account is derived from it. The arguments must fit in Record::args.
Record rec(uint16_t type, uint32_t ticks, std::vector<uint32_t> args = {}, std::string data = "") {
  Record r;
  r.type = type;
  r.ticks = ticks;
  for (uint32_t a : args) r.args[r.nArgs++] = a;
  r.data = data;
  return r;
}

// The two errors are the exit at tick 309, with no interrupt entered, and the switch at tick 313
// to the deleted id 0x20. After that switch B is the context again, and it stays so when
// taskCreate at tick 315 declares a new context for the same id.
TEST(ZtsimModel, TrackerFollowsThePluginRules) {
  // One small log through every rule, with the account it must give.
  std::vector<Record> log = {
      rec(4, 100, {1, 1000, 2, 0}),
      rec(5, 0, {0x10, 50, 1}, "A"),
      rec(5, 0, {0x20, 40, 1}, "B"),
      rec(56, 0),
      rec(10, 200, {0x10}),  // idle -> A
      rec(105, 300),         // interrupt level 3
      rec(14, 301, {0x20}),
      rec(10, 302, {0x20}),  // switch inside the interrupt: A ready, B to run
      rec(100, 303),
      rec(40001, 304, {0x99, 2}, std::string("A\xff", 2)),
      rec(15, 305, {0x77}),        // B pends
      rec(10, 306, {0x10}),        // stored in B, still pended
      rec(13, 307, {5}),           // A delays
      rec(10, 308, {0xFFFFFFFF}),  // to idle
      rec(100, 309),               // error: no interrupt entered
      rec(14, 310, {0x30}),        // an unknown task
      rec(8, 311, {0x30, 7}),
      rec(7, 312, {0x20}),
      rec(10, 313, {0x20}),  // error: switch to a deleted task, which then runs
      rec(53, 314, {3}),
      rec(6, 315, {0x20, 60, 600}, std::string(600, 'C')),  // a new context for the deleted id
      rec(52, 5),
      rec(70, 9),
  };
  std::ostringstream account;
  ztsim::ContextTracker tracker(&account);
  for (const Record& r : log) tracker.observe(r);
  tracker.finish();
  // The log ends 9 ticks after its one rollover, so its last time is (2^32 + 9) / 1000 =
  // 4294967.305 s.
  const std::string end = timeText((4294967296.0 + 9) / 1000);
  // Valid only for records before the rollover, since it adds no 2^32.
  auto t = [](int ticks) { return timeText(ticks / 1000.0); };
  // An event line holds its number, type, context, state, time, parameter count and parameters. A
  // context or priority line stands directly above the event that caused it. The untimed events 1
  // to 3 repeat the 0.1 s of event 0.
  std::vector<std::string> expected = {
      "context idle 0xffffffff 256 2",
      "event 0 4 idle 0 " + t(100) + " 4 0x1 0x3e8 0x2 0x0",
      "context A 0x00000010 50 2",
      "event 1 5 idle 0 " + t(100) + " 4 0x10 0x32 0x1 data=41",
      "context B 0x00000020 40 2",
      "event 2 5 idle 0 " + t(100) + " 4 0x20 0x28 0x1 data=42",
      "event 3 56 idle 0 " + t(100) + " 0",
      "event 4 10 idle 0 " + t(200) + " 2 0x10 0x10",
      "context int3 0x00000003 -4 2",
      "event 5 105 int3 0 " + t(300) + " 0",
      "event 6 14 int3 0 " + t(301) + " 1 0x20",
      "event 7 10 int3 0 " + t(302) + " 2 0x20 0x20",
      "event 8 100 int3 0 " + t(303) + " 0",
      "event 9 40001 B 0 " + t(304) + " 3 0x99 0x2 data=41ff",
      "event 10 15 B 2 " + t(305) + " 1 0x77",
      "event 11 10 B 2 " + t(306) + " 2 0x10 0x10",
      "event 12 13 A 3 " + t(307) + " 1 0x5",
      "event 13 10 A 3 " + t(308) + " 2 0xffffffff 0xffffffff",
      "event 14 100 idle 0 " + t(309) + " 0",
      "context task0x00000030 0x00000030 255 2",
      "event 15 14 idle 0 " + t(310) + " 1 0x30",
      "priority task0x00000030 7",
      "event 16 8 idle 0 " + t(311) + " 2 0x30 0x7",
      "event 17 7 idle 0 " + t(312) + " 1 0x20",
      "event 18 10 idle 0 " + t(313) + " 2 0x20 0x20",
      "event 19 53 B 0 " + t(314) + " 1 0x3",
      "context " + std::string(512, 'C') + " 0x00000020 60 2",
      "event 20 6 B 0 " + t(315) + " 4 0x20 0x3c 0x200 " + zttest::hexData(std::string(512, 'C')),
      "event 21 52 B 0 " + timeText((4294967296.0 + 5) / 1000) + " 0",
      "event 22 70 B 0 " + end + " 0",
      "errors 2",
      "interval " + t(100) + " " + end,
  };
  std::vector<std::string> lines = zttest::parseAccount(account.str()).lines;
  // The sizes must agree before the loop indexes expected by the line number.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
  EXPECT_EQ(tracker.errors(), 2u);
  EXPECT_EQ(tracker.depth(), 0);
}

}  // namespace
