// The threaded load (the page file's writes on a writer thread) against the
// single-threaded one: the same event base, text, report, dump and saved
// log for logs of both byte orders, fault logs and cut logs; the same error
// under a failed page-file write; no thread or file left behind by a load
// that ends early, fails half-way or is dropped with its event base. Run
// under ThreadSanitizer too (tools/run-tests --tsan).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "api_support.h"
#include "dazazi/zt_event_base.h"
#include "test_util.h"

namespace {

using testutil::errorOf;

// The writer thread runs only where a second processor can run it.
int writerThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1 ? 1 : 0;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

struct Outcome {
  std::string error;  // of the load, "no error" when it loaded
  std::string text;   // the event base, its text and its report
  std::string dump;   // what the plug-in wrote to the dump stream
  std::string saved;  // the raw log saved again
  int threadsDuring = -1;
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.error == b.error && a.text == b.text && a.dump == b.dump && a.saved == b.saved;
}

int seeThreads(void* data, int, int) {
  static_cast<Outcome*>(data)->threadsDuring = testutil::threadCount();
  return 1;
}

// Loads in a child process of its own, so that the contexts' unique ids
// (counted per process, and shown in the events' text) start alike.
Outcome load(const std::string& log, bool threaded, const std::string& work) {
  const std::string dumpName = work + "/dump", savedName = work + "/saved.log", errorName = work + "/error",
                    textName = work + "/text", threadsName = work + "/threads";
  const pid_t child = fork();
  if (child == 0) {
    Outcome o;
    FILE* dump = std::fopen(dumpName.c_str(), "w");
    {
      ZTEventBase eb;
      eb.setThreadedLoad(threaded);
      o.error = errorOf([&] {
        if (eb.load(log.c_str(), seeThreads, &o, dump) != 0) o.error = "load failed";
      });
      std::ostringstream text;
      text << (eb.threadedLoad() == threaded ? "" : "wrong setting\n") << apitest::describe(eb);
      eb.printOn(text, 3);
      for (const ZTLoadReport::Field& f : eb.loadReport().fields()) text << f.name << " " << f.value << "\n";
      testutil::writeFile(textName, text.str());
      testutil::writeFile(errorName, o.error);
      testutil::writeFile(threadsName, std::to_string(o.threadsDuring - testutil::threadCount()));
      if (o.error == "no error") eb.saveAs(savedName.c_str());
    }
    std::fclose(dump);
    std::fflush(nullptr);
    _exit(0);
  }
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  Outcome o;
  o.error = testutil::readFile(errorName);
  o.text = testutil::readFile(textName);
  o.dump = testutil::readFile(dumpName);
  o.saved = testutil::readFile(savedName);
  o.threadsDuring = std::atoi(testutil::readFile(threadsName).c_str());
  for (const std::string& name : {dumpName, savedName, errorName, textName, threadsName})
    std::remove(name.c_str());
  return o;
}

struct LogCase {
  const char* name;
  const char* options;
  int cutAt;   // keep this share of the log, in per cent (100: all of it)
  bool small;  // its page file never fills a write-behind buffer: no thread
};

// Enough events for a few hundred writes of the write-behind buffer.
const LogCase kLogs[] = {
    {"little-endian", "--events 120000 --seed 3", 100, false},
    {"big-endian", "--events 120000 --seed 4 --big-endian", 100, false},
    {"faults", "--events 120000 --seed 5 --faults", 100, false},
    {"no log end", "--events 60000 --seed 6 --no-log-end", 100, false},
    {"cut inside a record", "--events 120000 --seed 7 --max-string 900", 57, false},
    {"cut, big-endian", "--events 120000 --seed 8 --big-endian", 31, false},
    {"small", "--events 300 --seed 9", 100, true},
};

TEST(ThreadedLoad, GivesWhatTheSingleThreadedLoadGives) {
  testutil::TempDir dir;
  testutil::ScopedEnv tmp("TMP", dir.path().c_str());
  const int before = testutil::threadCount();
  for (const LogCase& c : kLogs) {
    SCOPED_TRACE(c.name);
    const std::string log = dir.file("sim.log");
    ASSERT_TRUE(testutil::ztsimLog(log, c.options));
    if (c.cutAt < 100) {
      const std::string whole = testutil::readFile(log);
      // An odd length, so the cut falls inside a field.
      testutil::writeFile(log, whole.substr(0, (whole.size() * c.cutAt / 100) | 1));
    }
    const Outcome single = load(log, false, dir.path());
    const Outcome threaded = load(log, true, dir.path());
    EXPECT_EQ(single.error, "no error");
    EXPECT_TRUE(threaded == single);
    EXPECT_EQ(threaded.error, single.error);
    EXPECT_TRUE(threaded.text == single.text) << threaded.text.size() << " / " << single.text.size();
    EXPECT_TRUE(threaded.dump == single.dump) << threaded.dump.size() << " / " << single.dump.size();
    EXPECT_TRUE(threaded.saved == single.saved);
    EXPECT_FALSE(single.dump.empty());
    // The writer thread, during the load and only then.
    EXPECT_EQ(single.threadsDuring, 0);
    EXPECT_EQ(threaded.threadsDuring, c.small ? 0 : writerThreads());
    EXPECT_EQ(testutil::threadCount(), before);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"sim.log"});
  }
}

// A page-file write that fails fails both loads with the same error (the
// threaded one perhaps further into the log); the event base that failed
// is left whole and goes with nothing left behind.
TEST(ThreadedLoad, AFailedPageFileWriteFailsItTheSameWay) {
  testutil::TempDir dir, pages;
  testutil::ScopedEnv tmp("TMP", pages.path().c_str());
  const std::string log = dir.file("sim.log");
  ASSERT_TRUE(testutil::ztsimLog(log, "--events 120000 --seed 3"));
  const int before = testutil::threadCount();
  for (rlim_t limit : {rlim_t{1}, rlim_t{100 * 1024}, rlim_t{1500 * 1024}}) {
    SCOPED_TRACE(limit);
    std::string errors[2];
    for (int threaded = 0; threaded < 2; ++threaded) {
      {
        ZTEventBase eb;
        eb.setThreadedLoad(threaded != 0);
        {
          testutil::FileSizeLimit small(limit);
          errors[threaded] = errorOf([&] { eb.load(log.c_str()); });
        }
        EXPECT_EQ(testutil::threadCount(), before);
        // What was stored before the failure reads back.
        EXPECT_GT(eb.numEvents(), 0);
        std::ostringstream text;
        eb.printOn(text, 3);
        EXPECT_GT(text.str().size(), 0u);
      }
      EXPECT_EQ(entries(pages.path()), std::vector<std::string>{});
    }
    EXPECT_EQ(errors[0].rfind("Pagefile : fwrite() failed with 1: pwrite() of pages ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(": File too large|2|0"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], errors[0]);
  }
}

int abortHalfWay(void* data, int bytesRead, int fileSize) {
  static_cast<Outcome*>(data)->threadsDuring = testutil::threadCount();
  return bytesRead < fileSize / 2;
}

// A load cancelled through its progress callback stops its writer thread
// before it returns; the event base then goes with its page file.
TEST(ThreadedLoad, ACancelledLoadStopsItsThread) {
  testutil::TempDir dir, pages;
  testutil::ScopedEnv tmp("TMP", pages.path().c_str());
  const std::string log = dir.file("sim.log");
  ASSERT_TRUE(testutil::ztsimLog(log, "--events 120000 --seed 3"));
  const int before = testutil::threadCount();
  std::string errors[2];
  int events[2];
  for (int threaded = 0; threaded < 2; ++threaded) {
    {
      Outcome o;
      ZTEventBase eb;
      eb.setThreadedLoad(threaded != 0);
      errors[threaded] = errorOf([&] { eb.load(log.c_str(), abortHalfWay, &o); });
      EXPECT_EQ(o.threadsDuring, before + threaded * writerThreads());
      EXPECT_EQ(testutil::threadCount(), before);
      events[threaded] = eb.numEvents();
    }
    EXPECT_EQ(entries(pages.path()), std::vector<std::string>{});
  }
  EXPECT_EQ(errors[0], "Aborted|2|0");
  EXPECT_EQ(errors[1], errors[0]);
  EXPECT_EQ(events[1], events[0]);
}

// A load in steps keeps its writer thread between the steps and joins it
// at its end, at a cancel, and when the object goes in the middle of it;
// stepped, threaded or not, it gives what load gives.
TEST(ThreadedLoad, InStepsTheThreadLastsTheLoad) {
  testutil::TempDir dir, pages;
  testutil::ScopedEnv tmp("TMP", pages.path().c_str());
  const std::string log = dir.file("sim.log");
  ASSERT_TRUE(testutil::ztsimLog(log, "--events 120000 --seed 3"));
  const int before = testutil::threadCount();
  std::string whole;
  {
    ZTEventBase eb;
    eb.setThreadedLoad(false);
    ASSERT_EQ(eb.load(log.c_str()), 0);
    whole = apitest::describe(eb);
  }
  for (int threaded = 0; threaded < 2; ++threaded) {
    SCOPED_TRACE(threaded);
    const int writer = threaded * writerThreads();
    {
      ZTEventBase eb;
      eb.setThreadedLoad(threaded != 0);
      ASSERT_EQ(eb.loadBegin(log.c_str()), 0);
      int steps = 0, seen = 0;
      while (eb.loadStep(0) == 1) {
        ++steps;
        seen = testutil::threadCount();
      }
      EXPECT_GT(steps, 10);
      EXPECT_EQ(seen, before + writer);
      EXPECT_EQ(testutil::threadCount(), before);
      EXPECT_EQ(apitest::describe(eb), whole);
    }
    {
      ZTEventBase eb;
      eb.setThreadedLoad(threaded != 0);
      ASSERT_EQ(eb.loadBegin(log.c_str()), 0);
      for (int i = 0; i < 20; ++i) ASSERT_EQ(eb.loadStep(0), 1);
      EXPECT_EQ(testutil::threadCount(), before + writer);
      eb.loadCancel();
      EXPECT_EQ(testutil::threadCount(), before);
      ASSERT_EQ(eb.load(log.c_str()), 0);  // and it loads again
    }
    {
      ZTEventBase eb;
      eb.setThreadedLoad(threaded != 0);
      ASSERT_EQ(eb.loadBegin(log.c_str()), 0);
      for (int i = 0; i < 20; ++i) ASSERT_EQ(eb.loadStep(0), 1);
    }
    EXPECT_EQ(testutil::threadCount(), before);
    EXPECT_EQ(entries(pages.path()), std::vector<std::string>{});
  }
}

// From Tcl: the default for new event bases, and an event base dropped in
// the middle of its load (its progress script fails) goes with its thread
// and its page file.
TEST(ThreadedLoad, TclSetsTheDefaultAndDropsAnEventBaseMidLoad) {
  testutil::TempDir dir, pages;
  testutil::ScopedEnv tmp("TMP", pages.path().c_str());
  const std::string log = dir.file("sim.log");
  ASSERT_TRUE(testutil::ztsimLog(log, "--events 120000 --seed 3"));
  ZTEventBase host;  // its interpreter has the package's commands
  Tcl_Interp* interp = host.tclInterp();
  const int before = testutil::threadCount();
  const bool saved = ZTEventBase::threadedLoadDefault();
  EXPECT_EQ(Tcl_Eval(interp, "ztThreadedLoad"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(interp), "1");
  for (const char* setting : {"0", "1"}) {
    SCOPED_TRACE(setting);
    ASSERT_EQ(Tcl_Eval(interp, (std::string("ztThreadedLoad ") + setting).c_str()), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp), setting);
    EXPECT_EQ(ZTEventBase::threadedLoadDefault(), setting[0] == '1');
    const std::string script =
        "set seen {}; proc half {read size} {lappend ::seen [llength [glob -nocomplain "
        "/proc/[pid]/task/*]]; if {$read > $size / 2} {error {dropped}}; return 1}; "
        "ztEventBaseOpen {" +
        log + "} eb -progress half";
    EXPECT_EQ(Tcl_Eval(interp, script.c_str()), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "dropped");
    ASSERT_EQ(Tcl_Eval(interp, "lindex $seen end"), TCL_OK);
    EXPECT_EQ(std::atoi(Tcl_GetStringResult(interp)), before + (setting[0] == '1' ? writerThreads() : 0));
    EXPECT_EQ(testutil::threadCount(), before);
    EXPECT_EQ(entries(pages.path()), std::vector<std::string>{});
  }
  EXPECT_EQ(Tcl_Eval(interp, "ztThreadedLoad maybe"), TCL_ERROR);
  EXPECT_EQ(Tcl_Eval(interp, "ztThreadedLoad 1 2"), TCL_ERROR);
  EXPECT_STREQ(Tcl_GetStringResult(interp), "usage: ztThreadedLoad ?boolean?");
  ZTEventBase::setThreadedLoadDefault(saved);
}

}  // namespace
