// The collector against a real event base, a real Tcl interpreter with a
// small dictionary, and a real plug-in: the recording parser (kernos.so
// beside this test's copy of the library) writes every call it gets to the
// dump stream, so each test compares what was handed on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "collect_util.h"
#include "dazazi/event_base.h"
#include "dazazi/event_collector.h"

namespace {

using namespace collecttest;
using testutil::errorOf;

// The calls the plug-in gets when it is started, before the first record. They appear as soon as
// the first two bytes of a log have settled its byte order.
const char kStarted[] = "init\nbegin\nkernelInfo\n";

// Test bytes 3, 10, 17 and so on, modulo 256. As 7 and 256 share no factor, all 256 values occur
// before the sequence repeats, including zero bytes and bytes above 127, so a shifted, lost or
// terminated string shows up in a comparison.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// The loop variable is unsigned on purpose: with a signed char, a byte above 127 would give a
// negative index into digits. The byte 0xBE becomes "be".
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A log with every kind of field: records with and without a timestamp,
// strings empty, short and longer than 512 bytes, and extreme values.
std::string sampleLog(bool bigEndian) {
  return LogWriter(bigEndian)
      .logBegin(100, 0)
      .taskInfo(7, 50, "tOne")
      .taskInfo(8, 60, "")
      .untimed(kTaskListEnd)
      .timed(kCtxSwitch, 150, {7})
      .user(40001, 200, 0x1000, "hello")
      .timed(kTickRollover, 0)
      .user(40002, 300, 0x2000, pattern(520))
      .timed(kCtxSwitch, 0xFFFFFFFF, {0xFFFFFFFF})
      .bytes();
}

// What the recording parser writes for sampleLog. After the type comes ts=1 and the timestamp, or
// ts=0 and the first argument for a record without one (0 if it has no arguments). A string shows
// as its stored length, then # and its index in the base's data store, then its bytes in hex. Even
// the empty string takes an index, and the 520-byte one is cut to 512.
std::string sampleCalls() {
  return std::string(kStarted) +
         "4 ts=1:100 1 1000 0 0\n"
         "5 ts=0:7 7 50 4 #0'" +
         hex("tOne") +
         "'\n"
         "5 ts=0:8 8 60 0 #1''\n"
         "56 ts=0:0\n"
         "10 ts=1:150 7\n"
         "40001 ts=1:200 4096 5 #2'" +
         hex("hello") +
         "'\n"
         "52 ts=1:0\n"
         "40002 ts=1:300 8192 512 #3'" +
         hex(pattern(512)) +
         "'\n"
         "10 ts=1:4294967295 4294967295\n"
         "end\n";
}

// Decodes a log in one collection of a fresh event base, fed in chunks of
// the given sizes and then in large chunks to its end; returns the calls.
std::string decodeInChunks(const std::string& log, const std::vector<std::size_t>& chunks) {
  // The dump is declared before the base, so it is destroyed after it and its file outlives the
  // collection that writes there.
  Dump dump;
  TestBase base;
  EXPECT_EQ(base->beginCollection(1, smart_ptr<EventStream>(new MemoryStream(log)), 0, dump.file()), 0);
  // The chunk sizes may add up to the length of the log but not beyond it, since a stream running
  // short would return less than was asked and fail the check. A size of 0 is fine and reads
  // nothing.
  for (std::size_t n : chunks)
    EXPECT_EQ(base->collectEvents(1, static_cast<unsigned>(n)), static_cast<int>(n))
        << "the result is the count of bytes read, not of events";
  // The rest is read until the result turns negative. Zero does not count as the end here.
  while (base->collectEvents(1, 1 << 16) >= 0) {
  }
  base->endCollection(1);
  return dump.text();
}

TEST(Collector, DecodesEveryRecordOfALog) { EXPECT_EQ(decodeInChunks(sampleLog(false), {}), sampleCalls()); }

TEST(Collector, BothByteOrdersGiveTheSameCalls) {
  EXPECT_EQ(decodeInChunks(sampleLog(true), {}), sampleCalls());
  // logBegin with a timestamp and arguments: 2 + 4 + 4 * 4 bytes either way.
  EXPECT_EQ(LogWriter(true).logBegin().bytes().size(), 22u);
  // The byte order is recognised from the type of the first record: logBegin is type 4, stored as
  // 00 04 in a big-endian log and 04 00 in a little-endian one.
  EXPECT_EQ(LogWriter(true).logBegin().bytes().substr(0, 2), std::string("\x00\x04", 2));
}

TEST(Collector, EverySplitPointGivesTheSameCalls) {
  for (bool bigEndian : {false, true}) {
    const std::string log = sampleLog(bigEndian);
    // The bound is inclusive, so the ends are covered too: at 0 the first read brings nothing, and
    // at log.size() the whole log arrives in one chunk.
    for (std::size_t at = 0; at <= log.size(); ++at)
      ASSERT_EQ(decodeInChunks(log, {at}), sampleCalls()) << "split at " << at << " big " << bigEndian;
    ASSERT_EQ(decodeInChunks(log, std::vector<std::size_t>(log.size(), 1)), sampleCalls())
        << "one byte at a time, big " << bigEndian;
  }
}

// Long runs of records of every kind, fed in chunks of random sizes, give
// the same calls as the whole log in one piece: records decoded whole in
// place and records cut across chunks (taken field by field) agree, and the
// length a STRING takes from the value before it carries over.
TEST(Collector, RandomChunksOfARandomLogGiveTheSameCalls) {
  // A fixed seed makes a failure repeat from run to run. The order in which one call's arguments
  // draw from the generator is up to the compiler, so the checks compare two decodings of the same
  // log and expect no particular content.
  std::mt19937 rng(11);
  for (bool bigEndian : {false, true}) {
    LogWriter log(bigEndian);
    log.logBegin(100, 0);
    for (int i = 0; i < 3000; ++i) {
      switch (rng() % 6) {
        case 0:
          log.timed(kCtxSwitch, rng(), {static_cast<uint32_t>(rng() % 9)});
          break;
        case 1:
          log.untimed(kTaskListEnd);
          break;
        case 2:
          log.taskInfo(rng() % 50, rng() % 256, pattern(rng() % 20));
          break;
        case 3:
          // Lengths run from 0 to 699, so some strings pass the 512 bytes that are stored and the
          // surplus has to be skipped correctly at arbitrary cuts.
          log.user(40001 + rng() % 3, rng(), rng(), pattern(rng() % 700));
          break;
        case 4:
          log.timed(kTickRollover, rng());
          break;
        default:
          log.timed(kCtxSwitch, rng() % 1000, {static_cast<uint32_t>(rng())});
          break;
      }
    }
    // The reference decoding takes the log in a single read. That works while the log stays below
    // the 1 << 20 bytes one call may read; 3000 records average about 70 bytes each, roughly
    // 200,000 in all.
    const std::string whole = decodeInChunks(log.bytes(), {log.bytes().size()});
    // Guards against a hollow pass: if nothing were decoded, the comparisons below would merely
    // match empty output with empty output. Even the shortest call line is longer than 8
    // characters.
    EXPECT_GT(whole.size(), 3000u * 8);
    for (int round = 0; round < 4; ++round) {
      std::vector<std::size_t> chunks;
      for (std::size_t left = log.bytes().size(); left > 0;) {
        // Round 0 uses chunks of 1 to 5 bytes, which cut inside nearly every field; later rounds
        // use 1 to 200, mixing whole and cut records. The minimum with left makes the sizes add up
        // to exactly the log's length.
        std::size_t n = std::min<std::size_t>(left, 1 + rng() % (round == 0 ? 5 : 200));
        chunks.push_back(n);
        left -= n;
      }
      ASSERT_EQ(decodeInChunks(log.bytes(), chunks), whole) << "round " << round << " big " << bigEndian;
    }
  }
}

TEST(Collector, NotAnEventLogIsMinusOneAndStartsNothing) {
  // The explicit lengths keep the zero bytes, which would otherwise end the literal. The last
  // entry is a single byte that pairs with the 04 of the log appended below, giving 05 04.
  const std::string starts[] = {std::string("\x05\x00", 2), std::string("\x00\x05", 2),
                                std::string("\x04\x04", 2), std::string("\x00\x00", 2),
                                std::string("\xff\xff", 2), "\x05"};
  for (const std::string& start : starts) {
    Dump dump;
    TestBase base;
    // A valid logBegin follows each bad start, so the test also shows that the collector does not
    // search ahead for a place where a log might begin.
    smart_ptr<EventStream> stream(new MemoryStream(start + LogWriter().logBegin().bytes()));
    CEventCollector collector(stream, &base.base(), 0, dump.file());
    collector.beginCollection();
    EXPECT_EQ(collector.collectEvents(4096), -1) << hex(start);
    // The refusal lasts: a second call does not take the following bytes for a new start.
    EXPECT_EQ(collector.collectEvents(4096), -1) << hex(start);
    EXPECT_EQ(dump.text(), "") << "no plug-in was started for " << hex(start);
    EXPECT_FALSE(base->kernelInfo());
    EXPECT_EQ(collector.eventCount(), 0);
    EXPECT_LE(collector.pendingBytes(), 2u);
    EXPECT_EQ(base->errorCode(), 0);
  }
}

TEST(Collector, SingleFirstByteWaitsForTheSecond) {
  for (bool bigEndian : {false, true}) {
    Dump dump;
    TestBase base;
    base->beginCollection(
        1, smart_ptr<EventStream>(new MemoryStream(LogWriter(bigEndian).logBegin().bytes())), 0, dump.file());
    EXPECT_EQ(base->collectEvents(1, 1), 1);
    EXPECT_EQ(dump.text(), "") << "one byte tells no byte order";
    EXPECT_FALSE(base->kernelInfo());
    EXPECT_EQ(base->collectEvents(1, 1), 1);
    EXPECT_EQ(dump.text(), kStarted);
    ASSERT_TRUE(base->kernelInfo());
    // The answer now comes from the kernel information the plug-in supplied at its start, although
    // no complete record has arrived yet.
    EXPECT_NE(base->isCtxSwitchEvent(10), 0);
    EXPECT_EQ(base->isCtxSwitchEvent(11), 0);
    // 100 bytes are asked for, but logBegin has 22 and two were already read, so 20 remain.
    EXPECT_EQ(base->collectEvents(1, 100), 20);
    EXPECT_EQ(dump.text(), std::string(kStarted) + "4 ts=1:100 1 1000 0 0\n");
  }
}

// One record the collector cannot decode, with the text that errorOf is expected to give for the
// exception.
struct BadRecord {
  const char* name;
  std::string record;
  const char* error;
};

TEST(Collector, UndecodableRecordFailsTheSameWayAgain) {
  // Each bad record is placed third in the log, behind logBegin (22 bytes) and a context switch
  // (10 bytes). That is where "record 3 at byte 32" comes from: records count from 1, bytes from
  // 0.
  const BadRecord cases[] = {
      {"unknown type", LogWriter().timed(123, 5, {1}).bytes(),
       "Unknown event received : type=123 in record 3 at byte 32|5|0"},
      {"illegal format", LogWriter().timed(kFloatArg, 5, {1}).bytes(),
       "Illegal event format for type 99 in record 3 at byte 32|5|0"},
  };
  for (const BadRecord& c : cases) {
    Dump dump;
    TestBase base;
    const std::string log =
        LogWriter().logBegin().timed(kCtxSwitch, 9, {7}).raw(c.record).timed(kCtxSwitch, 10, {8}).bytes();
    smart_ptr<EventStream> stream(new MemoryStream(log));
    CEventCollector collector(stream, &base.base(), 0, dump.file());
    collector.beginCollection();
    EXPECT_EQ(errorOf([&] { collector.collectEvents(4096); }), c.error) << c.name;
    // The first call read the whole log before it failed. What stays pending is the bad record, 10
    // bytes in both cases, and the 10-byte context switch behind it.
    const std::size_t pending = collector.pendingBytes();
    EXPECT_EQ(pending, c.record.size() + 10) << "the failed record on stays pending";
    EXPECT_EQ(errorOf([&] { collector.collectEvents(4096); }), c.error) << c.name << ", again";
    EXPECT_EQ(collector.pendingBytes(), pending) << "nothing more is read while it fails";
    EXPECT_EQ(dump.text(), std::string(kStarted) + "4 ts=1:100 1 1000 0 0\n10 ts=1:9 7\n")
        << "the records before it were handed on once";
    // The failed record is not counted, so the count stays at the two records handed on before it.
    EXPECT_EQ(collector.eventCount(), 2);
  }
}

// A parser that throws (its store full) loses no record: the one it threw
// on is handed on again, before anything after it, by the next call; in
// the fast path (whole records) and the field machine (a string) alike.
TEST(Collector, ARecordTheParserThrewOnIsHandedOnAgain) {
  Dump dump;
  TestBase base;
  // The argument 0xBAD makes the recording parser throw the first time it sees that record and
  // accept it the next time. It sits once in a record of plain integers and once in a record with
  // a string, to reach both ways of decoding.
  const std::string log = LogWriter()
                              .logBegin()
                              .timed(kCtxSwitch, 9, {7})
                              .timed(kCtxSwitch, 10, {0xBAD})
                              .user(40001, 11, 0xBAD, "xy")
                              .timed(kCtxSwitch, 12, {8})
                              .bytes();
  smart_ptr<EventStream> stream(new MemoryStream(log));
  CEventCollector collector(stream, &base.base(), 0, dump.file());
  collector.beginCollection();
  const char refused[] = "the recording parser refuses this record once|2|0";
  EXPECT_EQ(errorOf([&] { collector.collectEvents(4096); }), refused);
  EXPECT_EQ(collector.eventCount(), 2);
  // This call first hands on the third record again, now accepted, and then meets the user event,
  // which is refused in turn. Hence the count moves from 2 to 3 between the two failures.
  EXPECT_EQ(errorOf([&] { collector.collectEvents(4096); }), refused) << "the user event's turn";
  EXPECT_EQ(collector.eventCount(), 3);
  while (collector.collectEvents(4096) > 0) {
  }
  EXPECT_EQ(collector.eventCount(), 5);
  // A refused call leaves no line in the dump, so each record appears once and in log order; 2989
  // is 0xBAD in decimal.
  EXPECT_EQ(dump.text(), std::string(kStarted) +
                             "4 ts=1:100 1 1000 0 0\n10 ts=1:9 7\n10 ts=1:10 2989\n40001 ts=1:11 2989 2 #0'" +
                             hex("xy") + "'\n10 ts=1:12 8\n");
}

TEST(Collector, MissingTypeCanBeAddedToTheDictionaryLater) {
  Dump dump;
  TestBase base;
  const std::string log = LogWriter().logBegin().timed(123, 5, {1}).bytes();
  base->beginCollection(1, smart_ptr<EventStream>(new MemoryStream(log)), 0, dump.file());
  EXPECT_EQ(errorOf([&] { base->collectEvents(1, 4096); }),
            "Unknown event received : type=123 in record 2 at byte 22|5|0");
  EXPECT_TRUE(base->hasCollection(1)) << "a failure leaves the collection in place";
  // The type is defined while its record is still pending. The next call looks it up again and can
  // decode it, without the log being read a second time.
  ASSERT_EQ(Tcl_Eval(base.interp(), "defineEvent 123 late 1 -1 value UINT32"), TCL_OK);
  // The result speaks about the stream, not about the records: this call returns -1 and still
  // hands on the pending record, as the dump below shows. A caller must not take -1 to mean that
  // nothing was decoded.
  EXPECT_EQ(base->collectEvents(1, 4096), -1) << "the stream was already read to its end";
  base->endCollection(1);
  EXPECT_EQ(dump.text(), std::string(kStarted) + "4 ts=1:100 1 1000 0 0\n123 ts=1:5 1\nend\n");
}

TEST(Collector, UserEventOf600BytesStoresTheFirst512) {
  const std::string data = pattern(600);
  Dump dump;
  TestBase base;
  const std::string log =
      LogWriter().logBegin().user(40007, 77, 0xABC, data).timed(kCtxSwitch, 78, {9}).bytes();
  base->beginCollection(1, smart_ptr<EventStream>(new MemoryStream(log)), 0, dump.file());
  EXPECT_EQ(base->collectEvents(1, static_cast<unsigned>(log.size())), static_cast<int>(log.size()));
  const std::string calls = dump.text();
  std::smatch m;
  // The store index is captured instead of being assumed, and is then used to fetch the bytes from
  // the base. So both what the parser was told and what was stored are checked; 2748 is 0xABC.
  ASSERT_TRUE(std::regex_search(calls, m, std::regex("40007 ts=1:77 2748 512 #([0-9]+)'([0-9a-f]*)'\n")))
      << calls;
  EXPECT_EQ(m[2].str(), hex(data.substr(0, 512)));
  std::string stored(512, '\0');
  base->eventDataGet(static_cast<unsigned>(std::stoul(m[1].str())), &stored[0], 512);
  EXPECT_EQ(stored, data.substr(0, 512));
  EXPECT_NE(calls.find("10 ts=1:78 9\n"), std::string::npos) << "all 600 bytes were consumed";
}

TEST(Collector, HostileStringLengthNeverGrowsWhatIsHeld) {
  Dump dump;
  TestBase base;
  // The smart pointer on the next line owns the stream. The raw pointer is kept just to ask how
  // much was delivered and is valid as long as that owner lives.
  auto* endless = new EndlessStream(LogWriter().logBegin().timed(kUser, 1, {0, 0xFFFFFFFF}).bytes());
  smart_ptr<EventStream> stream(endless);
  CEventCollector collector(stream, &base.base(), 0, dump.file());
  collector.beginCollection();
  for (int i = 0; i < 128; ++i) {
    const int r = collector.collectEvents(1 << 20);
    ASSERT_GT(r, 0);
    ASSERT_LE(r, 1 << 20);
    // String bytes are taken out of the buffer as they come, even though the record is unfinished.
    // Waiting for the claimed 4 GiB to arrive would let the buffer grow with every call.
    ASSERT_EQ(collector.pendingBytes(), 0u) << "after " << endless->delivered() << " bytes";
  }
  // 128 calls of at most 1 MiB stay far below the claimed length, so the string cannot complete.
  // The lower bound makes sure the loop really moved a large amount of data.
  EXPECT_GE(endless->delivered(), 16u << 20);
  EXPECT_EQ(collector.eventCount(), 1) << "only logBegin is complete";
  EXPECT_EQ(base->eventDataCount(), 0u);
}

TEST(Collector, LongStringFedInSmallChunksCompletesOnce) {
  const std::string data = pattern(3 << 20);
  Dump dump;
  TestBase base;
  const std::string log = LogWriter().logBegin().user(40000, 5, 1, data).timed(kCtxSwitch, 6, {2}).bytes();
  smart_ptr<EventStream> stream(new MemoryStream(log));
  CEventCollector collector(stream, &base.base(), 0, dump.file());
  // Chunks of 4093 bytes, an odd number, do not line up with the 4-byte fields. At most 3 bytes
  // can stay behind, the part of an integer whose last byte is missing; the string's own bytes are
  // not held.
  collector.beginCollection();
  while (collector.collectEvents(4093) > 0) ASSERT_LE(collector.pendingBytes(), 3u);
  EXPECT_EQ(dump.text(), std::string(kStarted) + "4 ts=1:100 1 1000 0 0\n40000 ts=1:5 1 512 #0'" +
                             hex(data.substr(0, 512)) + "'\n10 ts=1:6 2\n");
}

TEST(Collector, TruncatedLastRecordIsDropped) {
  const std::string whole = LogWriter().logBegin().timed(kCtxSwitch, 9, {7}).bytes();
  // Three places to stop: after one byte of a type, inside an integer argument (7 of 10 bytes),
  // and inside a string (17 of 20 bytes, so 3 of its 6 characters). None is an error, and the
  // parser is still told of the end.
  const std::string cuts[] = {whole + std::string("\x0a", 1),
                              whole + LogWriter().timed(kCtxSwitch, 10, {8}).bytes().substr(0, 7),
                              whole + LogWriter().user(40000, 1, 2, "abcdef").bytes().substr(0, 17)};
  for (const std::string& log : cuts)
    EXPECT_EQ(decodeInChunks(log, {}), std::string(kStarted) + "4 ts=1:100 1 1000 0 0\n10 ts=1:9 7\nend\n")
        << log.size();
}

TEST(Collector, TwoProcessorsFedAlternately) {
  Dump dumpA, dumpB;
  TestBase base;
  const std::string logA = LogWriter().logBegin().taskInfo(1, 10, "a1").taskInfo(2, 20, "a2").bytes();
  const std::string logB = LogWriter(true).logBegin().taskInfo(3, 30, "b1").taskInfo(4, 40, "b2").bytes();
  base->beginCollection(1, smart_ptr<EventStream>(new MemoryStream(logA)), 0, dumpA.file());
  base->beginCollection(2, smart_ptr<EventStream>(new MemoryStream(logB)), 1, dumpB.file());
  // First chunks end inside the second task record; the rest follows.
  const unsigned first = 22 + 16 + 5;
  EXPECT_EQ(base->collectEvents(1, first), static_cast<int>(first));
  EXPECT_EQ(base->collectEvents(2, first), static_cast<int>(first));
  // 11 of the 54 bytes are left for each log. Each collection resumes its own half-read record in
  // its own byte order, though the other one was fed in between.
  EXPECT_EQ(base->collectEvents(1, 1000), static_cast<int>(logA.size() - first));
  EXPECT_EQ(base->collectEvents(2, 1000), static_cast<int>(logB.size() - first));
  std::map<std::string, int> processorOf;
  for (const CContext& c : base.base()) processorOf[c.name()] = c.processorNumber();
  // Both collections add contexts to one base, which has one current processor. Each context must
  // carry the number its collection was begun with, whichever collection was fed last.
  EXPECT_EQ(processorOf, (std::map<std::string, int>{{"a1", 0}, {"a2", 0}, {"b1", 1}, {"b2", 1}}));
  base->endCollection(1);
  base->endCollection(2);
  // The index after # is left open because the strings of both collections go into the same store,
  // so it depends on how the two were interleaved.
  EXPECT_NE(dumpB.text().find("5 ts=0:4 4 40 2 #"), std::string::npos) << dumpB.text();
}

TEST(Collector, BusyKeyKeepsTheRunningCollection) {
  Dump dumpA, dumpB;
  TestBase base;
  const std::string log = LogWriter().logBegin().bytes();
  ASSERT_EQ(base->beginCollection(5, smart_ptr<EventStream>(new MemoryStream(log)), 0, dumpA.file()), 0);
  // Three bytes settle the byte order and end inside the timestamp, so the running collection
  // holds a partly read record when the second one is refused.
  EXPECT_EQ(base->collectEvents(5, 3), 3);
  EXPECT_EQ(base->beginCollection(5, smart_ptr<EventStream>(new MemoryStream("\x05")), 1, dumpB.file()),
            CEventBase::kCollectionInProgress);
  EXPECT_EQ(base->collectEvents(5, 100), static_cast<int>(log.size() - 3));
  base->endCollection(5);
  EXPECT_EQ(dumpA.text(), std::string(kStarted) + "4 ts=1:100 1 1000 0 0\nend\n");
  EXPECT_EQ(dumpB.text(), "");
}

TEST(Collector, EndTellsTheParserAndADroppedCollectionDoesNot) {
  Dump ended, dropped;
  {
    TestBase base;
    const std::string log = LogWriter().logBegin().bytes();
    base->beginCollection(1, smart_ptr<EventStream>(new MemoryStream(log)), 0, ended.file());
    // This collection is not ended explicitly. It goes away with the base at the end of the block,
    // and its dump then lacks the closing "end" line. Both dumps live outside the block so they
    // can be read afterwards.
    base->beginCollection(2, smart_ptr<EventStream>(new MemoryStream(log)), 0, dropped.file());
    base->collectEvents(1, 100);
    base->collectEvents(2, 100);
    base->endCollection(1);
    base->endCollection(1);  // already gone
  }
  EXPECT_EQ(ended.text(), std::string(kStarted) + "4 ts=1:100 1 1000 0 0\nend\n");
  EXPECT_EQ(dropped.text(), std::string(kStarted) + "4 ts=1:100 1 1000 0 0\n");
}

TEST(Collector, EndBeforeTheFirstEventTellsNoParser) {
  Dump dump;
  TestBase base;
  // A single byte does not settle the byte order, so no plug-in is started and there is no parser
  // to tell when the collection ends.
  base->beginCollection(1, smart_ptr<EventStream>(new MemoryStream("\x04")), 0, dump.file());
  base->collectEvents(1, 100);
  base->endCollection(1);
  EXPECT_EQ(dump.text(), "");
}

TEST(Collector, FileCollectionFromStartToEnd) {
  testutil::TempDir dir;
  const std::string log = sampleLog(false);
  testutil::writeFile(dir.file("log"), log);
  Dump dump;
  TestBase base;
  const int fd = ::open(dir.file("log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(
      base->beginCollection(fd, smart_ptr<EventStream>(new FileStream(fd, dir.file("log"))), 0, dump.file()),
      0);
  // A tenth, rounded down: the sample log has 635 bytes, so ten reads bring 63 each and an
  // eleventh the last 5. The cuts fall inside records.
  const unsigned piece = static_cast<unsigned>(log.size() / 10);
  std::size_t read = 0;
  int r;
  // The loop runs to -1 and insists on progress in between, so a result of 0 fails the test
  // instead of looping for good.
  while ((r = base->collectEvents(fd, piece)) != -1) {
    ASSERT_GT(r, 0);
    read += r;
  }
  EXPECT_EQ(read, log.size());
  base->endCollection(fd);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "ending the collection closed the file";
  EXPECT_EQ(dump.text(), sampleCalls());
}

TEST(Collector, ChunkIsReadIntoWhatIsHeldWithABound) {
  Dump dump;
  TestBase base;
  auto* endless = new EndlessStream(LogWriter().logBegin().timed(kUser, 1, {0, 0xFFFFFFFF}).bytes());
  smart_ptr<EventStream> stream(endless);
  CEventCollector collector(stream, &base.base(), 0, dump.file());
  collector.beginCollection();
  // Asking for 64 MiB yields at most 1 MiB. Callers have to go by the returned count and call
  // again for the rest.
  const int r = collector.collectEvents(64 << 20);
  EXPECT_GT(r, 0);
  EXPECT_LE(r, 1 << 20) << "one call reads a bounded chunk";
  EXPECT_EQ(collector.collectEvents(-5), 0) << "a negative count reads nothing";
}

}  // namespace

// --- the load report ---------------------------------------------------------------

// The report of a collection of log, read in chunks of chunk bytes, once it
// has ended.
ZTLoadReport reportOf(const std::string& log, unsigned chunk = 1 << 16) {
  // The report is read after endCollection, which is when the base has one for this log. It is
  // returned by value, so it outlives the dump and the base declared here.
  Dump dump;
  TestBase base;
  base->beginCollection(1, smart_ptr<EventStream>(new MemoryStream(log)), 0, dump.file());
  while (base->collectEvents(1, chunk) >= 0) {
  }
  base->endCollection(1);
  return base->collectionReport();
}

// Puts the report on one line for comparison. The trailing "+" marks a cut record whose full
// length was not known yet, which makes cutLength a minimum.
std::string describe(const ZTLoadReport& r) {
  std::string text;
  for (const ZTLoadReport::Field& f : r.fields())
    text += std::string(f.name) + "=" + std::to_string(f.value) + " ";
  return text + "cutLength=" + std::to_string(r.cutLength) + (r.cutOff && !r.cutLengthKnown ? "+" : "");
}

TEST(LoadReport, SaysWhatWasReadAndWhereItEnded) {
  const std::string head = LogWriter().logBegin().timed(kCtxSwitch, 9, {7}).bytes();  // 22 + 10 bytes
  const std::string withEnd = head + LogWriter().timed(kLogEnd, 10).bytes();          // + 6
  struct Case {
    const char* name;
    std::string log;
    const char* report;
  };
  // wholeBytes stops at the last complete record, here 32 = 22 + 10. cutLength is the size the cut
  // record would have had: 2+ if not even the type was complete, 10 for a context switch, 14 + 6 =
  // 20 once a string's length is known, and 14+ while that length is still missing. The hostile
  // length gives 14 + 4294967040 = 4294967054, which needs more than a signed 32-bit integer, and
  // its 84 bytes are 32 + 14 + 38.
  const Case cases[] = {
      {"whole, ended by logEnd", withEnd,
       "bytes=38 records=3 eventLog=1 cutOff=0 wholeBytes=38 logEnd=1 kernelErrors=-1 captureFailed=0 "
       "outOfOrder=0 "
       "cutLength=0"},
      {"whole, without logEnd", head,
       "bytes=32 records=2 eventLog=1 cutOff=0 wholeBytes=32 logEnd=0 kernelErrors=-1 captureFailed=0 "
       "outOfOrder=0 "
       "cutLength=0"},
      {"cut inside a type", head + std::string("\x0a", 1),
       "bytes=33 records=2 eventLog=1 cutOff=1 wholeBytes=32 logEnd=0 kernelErrors=-1 captureFailed=0 "
       "outOfOrder=0 "
       "cutLength=2+"},
      {"cut inside an argument", head + LogWriter().timed(kCtxSwitch, 10, {8}).bytes().substr(0, 7),
       "bytes=39 records=2 eventLog=1 cutOff=1 wholeBytes=32 logEnd=0 kernelErrors=-1 captureFailed=0 "
       "outOfOrder=0 "
       "cutLength=10"},
      {"cut inside a string", head + LogWriter().user(kUser, 1, 2, "abcdef").bytes().substr(0, 17),
       "bytes=49 records=2 eventLog=1 cutOff=1 wholeBytes=32 logEnd=0 kernelErrors=-1 captureFailed=0 "
       "outOfOrder=0 "
       "cutLength=20"},
      {"a string length before the string", head + LogWriter().timed(kUser, 1, {2}).bytes(),
       "bytes=42 records=2 eventLog=1 cutOff=1 wholeBytes=32 logEnd=0 kernelErrors=-1 captureFailed=0 "
       "outOfOrder=0 "
       "cutLength=14+"},
      {"a hostile string length swallows the rest",
       head + LogWriter().timed(kUser, 1, {2, 0xFFFFFF00}).bytes() + withEnd,
       "bytes=84 records=2 eventLog=1 cutOff=1 wholeBytes=32 logEnd=0 kernelErrors=-1 captureFailed=0 "
       "outOfOrder=0 "
       "cutLength=4294967054"},
      {"empty", "",
       "bytes=0 records=0 eventLog=0 cutOff=0 wholeBytes=0 logEnd=0 kernelErrors=-1 captureFailed=0 "
       "outOfOrder=0 "
       "cutLength=0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(reportOf(c.log)), c.report) << c.name;
    // The same report is expected from chunks of 3 bytes, so the counts must not depend on where
    // the reads happened to end.
    EXPECT_EQ(describe(reportOf(c.log, 3)), c.report) << c.name << ", in chunks of 3 bytes";
  }
}

// Reading stops at the first chunk: bytes is what that chunk brought.
TEST(LoadReport, DataThatIsNoEventLog) {
  EXPECT_EQ(describe(reportOf("plain text, no event log")),
            "bytes=24 records=0 eventLog=0 cutOff=0 wholeBytes=0 logEnd=0 kernelErrors=-1 captureFailed=0 "
            "outOfOrder=0 "
            "cutLength=0");
  // The text has 24 characters, but the first chunk of 3 already shows it is no log. That call
  // returns -1, the loop in reportOf stops, and 3 bytes are reported.
  EXPECT_EQ(describe(reportOf("plain text, no event log", 3)),
            "bytes=3 records=0 eventLog=0 cutOff=0 wholeBytes=0 logEnd=0 kernelErrors=-1 captureFailed=0 "
            "outOfOrder=0 "
            "cutLength=0");
}

TEST(LoadReport, BigEndianLogsCountAlike) {
  const std::string log = LogWriter(true).logBegin().timed(kCtxSwitch, 9, {7}).timed(kLogEnd, 10).bytes();
  EXPECT_EQ(describe(reportOf(log)),
            "bytes=38 records=3 eventLog=1 cutOff=0 wholeBytes=38 logEnd=1 kernelErrors=-1 captureFailed=0 "
            "outOfOrder=0 "
            "cutLength=0");
}

// The report of a running collection counts as far as it got; logEnd is
// the last record's verdict, so a record after logEnd clears it.
TEST(LoadReport, LogEndMustBeTheLastRecord) {
  // Records after logEnd are still decoded and counted, which gives 3 records here; logEnd does
  // not stop the reading.
  const std::string log = LogWriter().logBegin().timed(kLogEnd, 10).timed(kCtxSwitch, 11, {1}).bytes();
  const ZTLoadReport r = reportOf(log);
  EXPECT_EQ(r.logEnd, 0);
  EXPECT_EQ(r.records, 3);
}

// The recording plug-in is built against the interface as it was before the
// kernel-error count: it loads, works, and its report says -1.
TEST(LoadReport, PluginWithoutAKernelErrorCountLoadsAndSaysMinusOne) {
  const std::string log = LogWriter().logBegin().timed(kCtxSwitch, 9, {7}).bytes();
  Dump dump;
  TestBase base;
  base->beginCollection(1, smart_ptr<EventStream>(new MemoryStream(log)), 0, dump.file());
  while (base->collectEvents(1, 4096) >= 0) {
  }
  base->endCollection(1);
  EXPECT_EQ(dump.text(), std::string(kStarted) + "4 ts=1:100 1 1000 0 0\n10 ts=1:9 7\nend\n");
  // -1 stands for "not known", which differs from a count of 0 errors.
  EXPECT_EQ(base->collectionReport().kernelErrors, -1);
}

// A collection that ends while a later one runs leaves its own report.
TEST(LoadReport, TheLatestEndedCollectionReports) {
  Dump dump;
  TestBase base;
  const std::string a = LogWriter().logBegin().bytes();
  const std::string b = LogWriter().logBegin().timed(kLogEnd, 5).bytes();
  base->beginCollection(1, smart_ptr<EventStream>(new MemoryStream(a)), 0, dump.file());
  base->beginCollection(2, smart_ptr<EventStream>(new MemoryStream(b)), 1, dump.file());
  // The || reads the second collection just in rounds where the first returned -1, so the first
  // log is drained before the second is touched. Both stay open until they are ended below.
  while (base->collectEvents(1, 4096) >= 0 || base->collectEvents(2, 4096) >= 0) {
  }
  // They are ended in the opposite order to their start. The report follows the order of ending:
  // first that of key 2 with its logEnd, then that of key 1, whose log is the 22 bytes of logBegin
  // alone.
  base->endCollection(2);
  EXPECT_EQ(base->collectionReport().logEnd, 1);
  base->endCollection(1);
  EXPECT_EQ(base->collectionReport().logEnd, 0);
  EXPECT_EQ(base->collectionReport().bytes, 22);
}
