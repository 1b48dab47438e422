// The mapping of zt import, event by event, on small traces written for
// the case: each log is loaded with the plug-in's dump on (one line per
// record: type, raw ticks, the logged arguments in hex) and compared with
// the records the mapping must give.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ctf_import.h"
#include "ctf_writer.h"
#include "dazazi/dazazi.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using ctftest::Event;
using ctftest::Packet;
using ctftest::TraceWriter;

constexpr uint64_t kT0 = 7000000000;  // the clock at the trace's first event

// The plug-in's dump of a log, line by line.
std::vector<std::string> dumpOf(const std::string& log, const testutil::TempDir& tmp) {
  Tcl_Interp* interp = Tcl_CreateInterp();
  Tcl_Init(interp);
  std::string dump = tmp.file("dump.txt");
  std::string script = "lappend auto_path {" + testutil::stageDir() + "/lib}; package require Virev 2.0; " +
                       "ztEventBaseLoad {" + log + "} eb -dump {" + dump + "}; eb destroy";
  int status = Tcl_Eval(interp, script.c_str());
  EXPECT_EQ(status, TCL_OK) << Tcl_GetStringResult(interp);
  Tcl_DeleteInterp(interp);
  std::vector<std::string> lines;
  std::istringstream in(testutil::readFile(dump));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every mapped kind of event on CPU 0, around one interrupt that has no
// level in the reference kernel; a later packet after a wrap of the 32-bit
// tick counter that reports discarded events; CPU 1 starts later.
TraceWriter everyKind() {
  TraceWriter w;
  Packet p;
  p.events = {
      {kT0, 0, {"swapper/0", 0, 20, 0, "app", 42, 20}},
      {kT0 + 1000, 1, {400, "big"}},  // no level 400 for an irq: left out, with its exit
      {kT0 + 1100, 1, {5, "eth0"}},
      {kT0 + 1200, 2, {5, 1}},
      {kT0 + 1300, 2, {400, 1}},
      {kT0 + 2000, 3, {0x1234567890, 0x80}},  // FUTEX_WAIT | FUTEX_PRIVATE_FLAG
      {kT0 + 2100, 3, {0x1234567890, 0x81}},  // FUTEX_WAKE | FUTEX_PRIVATE_FLAG
      {kT0 + 2200, 3, {0x1234567890, 5}},     // FUTEX_WAKE_OP: nothing
      {kT0 + 2300, 4, {0}},
      {kT0 + 2400, 7, {0xabc}},
      {kT0 + 2500, 8, {42}},
      {kT0 + 2600, 6, {static_cast<int64_t>(0xffff0000deadbeef), static_cast<int64_t>(kT0 + 2600 + 5000)}},
      {kT0 + 2700, 6, {0x10, static_cast<int64_t>(kT0)}},  // expired already: delay 0
      {kT0 + 2800, 9, {-2}},
      {kT0 + 2900, 10, {3}},
      {kT0 + 3000, 11, {3}},
      {kT0 + 3100, 12, {"child", 77}},
      {kT0 + 3200, 13, {1}},
  };
  w.add(0, p);
  Packet later;
  later.discardedSoFar = 7;
  later.events = {{kT0 + 5000000000ull, 0, {"app", 42, 20, 1, "child", 77, 20}}};
  w.add(0, later);
  Packet other;
  other.events = {{kT0 + 500, 5, {"app", 42, 1}}};  // a wake-up for this CPU
  w.add(1, other);
  return w;
}

std::string writeTrace(const TraceWriter& w, const testutil::TempDir& tmp) {
  std::string trace = tmp.file("trace");
  fs::create_directory(trace);
  w.write(trace);
  return trace;
}

TEST(ImportMapping, EveryKindOfEvent) {
  testutil::TempDir tmp;
  ztimport::ImportSummary s = ztimport::importCtfTrace(writeTrace(everyKind(), tmp), tmp.file("logs"));
  const std::vector<std::string> cpu0 = {
      // the head, with the first event's ticks (0: the trace's first event)
      "4 0 0x00000001 0x3b9aca00 0x00000000 0x00000000",  // logBegin
      "5 - 0x0000002a 0x00000078 0x00000006 0x00000000",  // taskInfo app-42, 20 + 100 (not the forked 77)
      "56 -",                                             // taskListEnd
      "10 0 0xffffffff",                                  // ctxSwitch to the first switch's prev_tid, 0: idle
      "10 0 0x0000002a",                                  // sched_switch, prev_state 0: no pend
      "107 1100",                                         // irq 5
      "100 1200",
      "22 2000 0x34567890 0xffffffff",                // futex wait: semTake of the address's low 32 bits
      "21 2100 0x34567890 0x00000000",                // futex wake: semGive
      "40002 2300 0x00000000 0x00000000 0x00000001",  // an exit without ret
      "40 2600 0xdeadbeef 0x00001388",                // wdStart, expiry 5000 ns ahead
      "40 2700 0x00000010 0x00000000",
      "40002 2800 0xfffffffe 0x00000000 0x00000002",  // ret -2
      "505 2900",                                     // softirq 3: level 403
      "100 3000",
      "6 3100 0x0000004d 0x00000078 0x00000008 0x00000003",  // taskCreate child-77, 120
      "40001 3200 0x00000000 0x00000006 0x00000004",         // syscall_entry_openat: "openat"
      "52 705032704",                                        // 5 s: past 2^32 ns
      "53 705032704 0x00000007",                             // eventsLost
      "15 705032704 0x34567890",                             // prev_state 1: taskPend on its futex
      "10 705032704 0x0000004d",
      "70 705032704",  // logEnd
  };
  const std::vector<std::string> cpu1 = {
      "4 500 0x00000001 0x3b9aca00 0x00000001 0x00000000",
      "56 -",
      "10 500 0xffffffff",  // no switch on this CPU: idle
      "14 500 0x0000002a",  // sched_waking: taskReady
      "70 500",
  };
  EXPECT_EQ(dumpOf(tmp.file("logs/cpu0.log"), tmp), cpu0);
  EXPECT_EQ(dumpOf(tmp.file("logs/cpu1.log"), tmp), cpu1);

  ASSERT_EQ(s.cpus.size(), 2u);
  EXPECT_EQ(s.cpus[0].records, cpu0.size());
  EXPECT_EQ(s.cpus[0].events, 20u);   // the discarded-events note counts
  EXPECT_EQ(s.cpus[0].contexts, 5u);  // idle, app-42, int5, int403, child-77
  EXPECT_EQ(s.cpus[0].ignored, 4u);
  EXPECT_EQ(s.cpus[1].records, cpu1.size());
  EXPECT_EQ(s.cpus[1].contexts, 2u);  // idle, the unknown task 42
  std::vector<std::pair<std::string, uint64_t>> unmapped = {
      {"irq_handler_entry (irq above 399)", 1},
      {"irq_handler_exit (irq above 399)", 1},
      {"kmem_kfree", 1},
      {"sched_process_exit (without the expected fields)", 1},
  };
  EXPECT_EQ(s.unmapped, unmapped);
}

// Two CPUs: wake-ups go to the log of the CPU that will run the task, a
// task that leaves a CPU (said by the trace or not) is told in that CPU's
// log, the older LTTng names map like the current ones, interrupt levels
// stay in their ranges, and a time years ahead is left out.
TEST(ImportMapping, TwoCpusMigrationsOlderNamesAndLevels) {
  testutil::TempDir tmp;
  TraceWriter w;
  Packet early0, early1, late0, late1;
  early0.events = {
      {kT0, 0, {"swapper/0", 0, 20, 0, "a", 10, 20}},
      {kT0 + 100, 5, {"b", 20, 1}},  // for CPU 1, whose log has not begun: left out
  };
  early1.events = {{kT0 + 200, 0, {"swapper/1", 0, 20, 0, "b", 20, 20}}};
  late0.events = {
      {kT0 + 300, 5, {"b", 20, 1}},  // taskReady(20) in cpu1's log
      {kT0 + 400, 0, {"a", 10, 20, 0, "swapper/0", 0, 20}},
      {kT0 + 500, 14, {"a", 10, 20, 0, 1}},                  // taskMigrate(10, 1) here
      {kT0 + 700, 0, {"swapper/0", 0, 20, 0, "b", 20, 20}},  // b was on CPU 1: told there
      {kT0 + 710, 13, {1}},
  };
  late1.events = {
      {kT0 + 600, 0, {"b", 20, 20, 1, "a", 10, 20}},  // a came here as the trace said
      {kT0 + 800, 1, {400, "big"}},                   // no level for irq 400
      {kT0 + 810, 2, {400, 1}},
      {kT0 + 820, 16, {98}},  // nor for softirq 98
      {kT0 + 830, 17, {98}},
      {kT0 + 840, 16, {1}},  // TIMER: level 401
      {kT0 + 850, 17, {1}},
      {kT0 + 900, 15, {"c", 30, 20, 0}},  // sched_wakeup: taskReady(30) in cpu0's log
      {kT0 + 910, 18, {0x10, 0, static_cast<int64_t>(kT0 + 910 + 5000), 0}},
      {kT0 + 920, 18, {0x11, 0, INT64_MIN, 0}},  // saturates to 0
      {kT0 + 930, 19, {0x10}},
      {kT0 + 940, 20, {0x11, 0}},
      {kT0 + 950, 21, {0xabcdef01234, 0}},
      {kT0 + 960, 22, {3}},
      {kT0 + 970, 23, {-11}},
      {kT0 + (uint64_t(1) << 57), 24, {1}},  // 2^25 wraps ahead: corrupt
  };
  w.add(0, early0);
  w.add(0, late0);
  w.add(1, early1);
  w.add(1, late1);
  ztimport::ImportSummary s = ztimport::importCtfTrace(writeTrace(w, tmp), tmp.file("logs"));
  const std::vector<std::string> cpu0 = {
      "4 0 0x00000001 0x3b9aca00 0x00000000 0x00000000",
      "5 - 0x0000000a 0x00000078 0x00000004 0x00000000",  // a-10
      "5 - 0x00000014 0x00000078 0x00000004 0x00000001",  // b-20
      "56 -",
      "10 0 0xffffffff",
      "10 0 0x0000000a",
      "10 400 0xffffffff",
      "16 500 0x0000000a 0x00000001",  // sched_migrate_task
      "10 700 0x00000014",
      "40001 710 0x00000000 0x00000006 0x00000002",
      "14 900 0x0000001e",  // the old sched_wakeup on CPU 1 for CPU 0
      "70 900",
  };
  const std::vector<std::string> cpu1 = {
      "4 200 0x00000001 0x3b9aca00 0x00000001 0x00000000",
      "5 - 0x0000000a 0x00000078 0x00000004 0x00000000",
      "5 - 0x00000014 0x00000078 0x00000004 0x00000001",
      "56 -",
      "10 200 0xffffffff",
      "10 200 0x00000014",
      "14 300 0x00000014",  // woken on CPU 0
      "15 600 0x00000000",
      "10 600 0x0000000a",
      "16 700 0x00000014 0x00000000",  // b runs on CPU 0 now
      "503 840",
      "100 850",
      "40 910 0x00000010 0x00001388",
      "40 920 0x00000011 0x00000000",
      "41 930 0x00000010",
      "42 940 0x00000011",
      "22 950 0xdef01234 0xffffffff",                // sys_futex wait
      "40001 960 0x00000000 0x00000004 0x00000002",  // sys_read: "read"
      "40002 970 0xfffffff5 0x00000000 0x00000003",  // exit_syscall
      "70 970",
  };
  EXPECT_EQ(dumpOf(tmp.file("logs/cpu0.log"), tmp), cpu0);
  EXPECT_EQ(dumpOf(tmp.file("logs/cpu1.log"), tmp), cpu1);
  ztimport::Counts unmapped = {
      {"irq_handler_entry (irq above 399)", 1}, {"irq_handler_exit (irq above 399)", 1},
      {"irq_softirq_raise (time jump)", 1},     {"softirq_entry (vec above 97)", 1},
      {"softirq_exit (vec above 97)", 1},
  };
  EXPECT_EQ(s.unmapped, unmapped);
  ztimport::Counts leftOut = {{"taskReady for a CPU whose log has not begun", 1}};
  EXPECT_EQ(s.leftOut, leftOut);
  ASSERT_EQ(s.warnings.size(), 1u);
  EXPECT_NE(s.warnings[0].find("cpu 1: event 17 of the CPU (irq_softirq_raise)"), std::string::npos)
      << s.warnings[0];
  EXPECT_EQ(s.levelNames, (std::map<uint32_t, std::string>{{401, "TIMER"}}));
}

TEST(ImportMapping, SameTraceSameBytes) {
  testutil::TempDir tmp;
  std::string trace = writeTrace(everyKind(), tmp);
  ztimport::importCtfTrace(trace, tmp.file("a"));
  ztimport::importCtfTrace(trace, tmp.file("b"));
  for (const char* log : {"cpu0.log", "cpu1.log"})
    EXPECT_EQ(testutil::readFile(tmp.file("a/") + log), testutil::readFile(tmp.file("b/") + log)) << log;
}

TEST(ImportMapping, TraceOfAnotherDomainHasNoKernelEvents) {
  testutil::TempDir tmp;
  TraceWriter w(false);
  Packet p;
  p.events = {{kT0, 0, {"swapper/0", 0, 20, 0, "app", 42, 20}}};
  w.add(0, p);
  std::string trace = writeTrace(w, tmp);
  try {
    ztimport::importCtfTrace(trace, tmp.file("logs"));
    ADD_FAILURE() << "no error";
  } catch (const ztimport::ImportError& e) {
    EXPECT_EQ(e.path(), trace);
    EXPECT_STREQ(e.what(), "no kernel events in the trace");
  }
  EXPECT_FALSE(fs::exists(tmp.file("logs")));
}

// A log that cannot be written: the error names it and nothing is left.
TEST(ImportMapping, UnwritableOutputLeavesNothing) {
  testutil::TempDir tmp;
  std::string trace = writeTrace(everyKind(), tmp);
  std::string out = tmp.file("logs");
  fs::create_directory(out);
  testutil::FileSizeLimit limit(200);  // the head and the first records only
  try {
    ztimport::importCtfTrace(trace, out);
    ADD_FAILURE() << "no error";
  } catch (const ztimport::ImportError& e) {
    EXPECT_EQ(e.path(), out + "/cpu0.log");
    EXPECT_NE(std::string(e.what()).find("cannot write"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
