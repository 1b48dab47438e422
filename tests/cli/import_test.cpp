// zt import against real LTTng kernel traces: each trace is imported with
// the zt program, counted independently by tests/cli/ctf_counts.py (the
// babeltrace2 Python bindings), and its logs are loaded through the Tcl
// package with the plug-in's verbosity on, so that every record the
// plug-in finds senseless is seen. Then the ways an import must fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ctf_import.h"
#include "dazazi/dazazi.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string tracesDir() { return testutil::sourceDir() + "/tests/data/real-traces"; }
std::string zt() { return testutil::stageDir() + "/bin/zt"; }

// Makes one shell word of a path or option. Nothing inside is escaped, so the text itself must
// hold no single quote.
std::string shq(const std::string& s) { return "'" + s + "'"; }

// What run() gives back. The status is the exit code, or -1 when the shell did not exit by itself,
// for example when a signal ended it.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// Runs a shell command; its standard output and error, and its exit status.
Result run(const std::string& command) {
  testutil::TempDir tmp;
  std::string err = tmp.file("stderr");
  Result r;
  // popen gives one pipe, which takes standard output, so standard error goes to a file. The
  // redirection is added at the end of the command: in "ulimit ... && zt ..." it belongs to zt,
  // the last command.
  std::FILE* p = popen((command + " 2>" + shq(err)).c_str(), "r");
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // Called only after the pipe was read to its end. pclose waits for the shell and returns a wait
  // status, not an exit code, hence the decoding on the next line.
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = testutil::readFile(err);
  return r;
}

// The names in a directory, sorted because the iterator promises no order. Names that begin with a
// dot are included, so a leftover working directory shows up in the comparisons. With the error
// code passed in, a missing directory or a plain file gives an empty list instead of an exception.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What one log holds, as the Tcl package loads it.
struct Loaded {
  int status = TCL_ERROR;
  std::string result;
  std::string plugInLines;  // what the plug-in wrote to standard error
  unsigned ctxSwitches = 0;
  unsigned intEnters = 0;
  unsigned readies = 0;
  unsigned migrations = 0;
  std::map<std::string, int> priorityOf;  // context name -> priority
  std::vector<unsigned> wdDelays;
  std::string report;  // eb report: the load report as a dict
};

// One interpreter with the package loaded, used for several logs in turn. The test must check
// ready() before the first load(). Each successful load destroys its event base again, so the
// command name eb is free for the next log.
class TclLoader {
 public:
  TclLoader() : interp_(Tcl_CreateInterp()) {
    Tcl_Init(interp_);
    std::string script = "lappend auto_path {" + testutil::stageDir() + "/lib}; package require Virev 2.0";
    ready_ = Tcl_Eval(interp_, script.c_str()) == TCL_OK;
  }
  ~TclLoader() { Tcl_DeleteInterp(interp_); }
  bool ready() const { return ready_; }
  std::string result() const { return Tcl_GetStringResult(interp_); }

  // Loads one log with -v and tallies its events. When the load fails, status and result tell why
  // and the counters stay zero.
  Loaded load(const std::string& log) {
    Loaded l;
    testutil::TempDir tmp;
    std::string errFile = tmp.file("stderr");
    std::fflush(stderr);
    // The plug-in writes to this process's own standard error, so descriptor 2 itself is pointed
    // at a file during the load. The flush before the switch keeps text already buffered out of
    // that file.
    int saved = dup(2);
    std::FILE* f = std::fopen(errFile.c_str(), "w");
    dup2(fileno(f), 2);
    std::string script = "ztEventBaseLoad {" + log + "} eb -v";
    l.status = Tcl_Eval(interp_, script.c_str());
    // Flushed while descriptor 2 is still the file. After dup2 puts the old one back, buffered
    // plug-in lines would go to the test's own output and be missing from plugInLines.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(f);
    // Copied now because eb report, run below, replaces the interpreter's result, and this text is
    // still needed as the handle of the event base.
    l.result = Tcl_GetStringResult(interp_);
    l.plugInLines = testutil::readFile(errFile);
    if (l.status != TCL_OK) return l;
    if (Tcl_Eval(interp_, "eb report") == TCL_OK) l.report = Tcl_GetStringResult(interp_);
    ZTEventBase* eb = ZTEventBase::ptrFromHandle(l.result);
    if (!eb) return l;
    // Goes context by context and counts by event type. The walk must be over before eb destroy
    // below, since it reads through a pointer to that event base.
    for (ZTEBIter it = eb->begin(); it != eb->end(); ++it) {
      ZTContext c = *it;
      l.priorityOf[c.name()] = c.priority();
      for (unsigned i = 0; i < c.size(); ++i) {
        ZTEvent e = c[i];
        if (e.type() == 10) ++l.ctxSwitches;
        // An interrupt entry has the type 102 plus its level: irq 5 gives 107, and softirq 3,
        // level 403, gives 505. The upper end 599 is level 497, softirq vec 97. Types 100 and 101
        // are outside the range, so interrupt exits (100) are not counted.
        if (e.type() >= 102 && e.type() <= 599) ++l.intEnters;
        if (e.type() == 14) ++l.readies;
        if (e.type() == 16) ++l.migrations;
        // The second argument of a wdStart is its delay in nanoseconds; the first is the timer's
        // address.
        if (e.type() == 40) l.wdDelays.push_back(e.param(1));
      }
    }
    Tcl_Eval(interp_, "eb destroy");
    return l;
  }

 private:
  Tcl_Interp* interp_;
  bool ready_;
};

// A time in seconds as zt prints it: nine decimals.
std::string fmt9(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9f", seconds);
  return text;
}

// Counts newline characters, so a last line without one is not counted. A check for one line of
// error therefore also demands that the line is ended.
size_t lineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The parameter is the name of a directory below tests/data/real-traces, whose ctf subdirectory is
// the trace.
class RealTrace : public ::testing::TestWithParam<const char*> {};

// Compares three views of one trace for each CPU: the summary zt prints, the counts made by the
// Python script straight from the trace, and the events found when the log is loaded. The script
// is the reference, so a fault shared by the importer and the plug-in still shows.
TEST_P(RealTrace, LogsAgreeWithTheTraceAndLoad) {
  std::string trace = tracesDir() + "/" + GetParam() + "/ctf";
  ASSERT_TRUE(fs::is_directory(trace)) << trace;
  testutil::TempDir tmp;
  std::string out = tmp.file("logs");

  Result imported = run(shq(zt()) + " import " + shq(trace) + " -o " + shq(out) + " --json");
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "");
  json summary = json::parse(imported.out);
  Result counted = run(shq(DAZAZI_PYTHON3) + " " + shq(testutil::sourceDir() + "/tests/cli/ctf_counts.py") +
                       " " + shq(trace));
  ASSERT_EQ(counted.status, 0) << counted.err;
  json expected = json::parse(counted.out);

  // One log per CPU of the trace and the manifest, nothing else.
  std::vector<std::string> logs = {"import.json"};
  for (const auto& cpu : expected.items()) logs.push_back("cpu" + cpu.key() + ".log");
  std::sort(logs.begin(), logs.end());
  EXPECT_EQ(filesIn(out), logs);
  ASSERT_EQ(summary["logs"].size(), expected.size());

  TclLoader tcl;
  ASSERT_TRUE(tcl.ready()) << tcl.result();
  // Each log is looked up in the script's counts by its CPU number, which is a string key there.
  for (const json& s : summary["logs"]) {
    std::string cpu = std::to_string(s["cpu"].get<unsigned>());
    SCOPED_TRACE("cpu " + cpu);
    const json& want = expected[cpu];
    Loaded l = tcl.load(s["log"].get<std::string>());
    ASSERT_EQ(l.status, TCL_OK) << l.result;

    // One more than the trace has: a log opens with a ctxSwitch to whatever ran on the CPU before
    // its first sched_switch, or to idle when that is unknown.
    EXPECT_EQ(l.ctxSwitches, want["switches"].get<unsigned>() + 1);
    EXPECT_EQ(l.intEnters, want["intEnters"].get<unsigned>());
    EXPECT_EQ(l.readies, want["readies"].get<unsigned>());
    EXPECT_EQ(l.migrations, want["migrations"].get<unsigned>());
    // Each entry is a pair of context name and priority. ASSERT_NE stops the test before a missing
    // context's iterator would be read.
    for (const auto& task : want["tasks"].items()) {
      std::string name = task.value()[0];
      auto it = l.priorityOf.find(name);
      ASSERT_NE(it, l.priorityOf.end()) << "no context " << name;
      EXPECT_EQ(it->second, task.value()[1].get<int>()) << name;
    }
    for (const auto& fork : want["forks"].items()) {
      auto it = l.priorityOf.find(fork.value().get<std::string>());
      ASSERT_NE(it, l.priorityOf.end()) << "no context " << fork.value();
      // A fork event gives no priority, so the new task's context has 120, as in the taskCreate
      // records of the mapping test (0x78).
      EXPECT_EQ(it->second, 120);
    }
    // The only senseless records are those the trace itself makes; the
    // whole log was read, up to its logEnd.
    EXPECT_EQ(lineCount(l.plugInLines), want["errors"].get<size_t>()) << l.plugInLines;
    std::string records = std::to_string(s["records"].get<uint64_t>());
    // The whole dict is compared as text, so the order of its keys matters too. Equal bytes and
    // wholeBytes mean that no partial record ends the file, and kernelErrors must agree with the
    // number of lines the plug-in wrote.
    EXPECT_EQ(l.report, "bytes " + std::to_string(fs::file_size(s["log"].get<std::string>())) + " records " +
                            records + " eventLog 1 cutOff 0 wholeBytes " +
                            std::to_string(fs::file_size(s["log"].get<std::string>())) +
                            " logEnd 1 kernelErrors " + std::to_string(want["errors"].get<int>()) +
                            " captureFailed 0 outOfOrder 0");
    std::vector<unsigned> delays = want["delays"].get<std::vector<unsigned>>();
    // Both sides are sorted because the delays were collected context by context, not in the order
    // of time.
    std::sort(delays.begin(), delays.end());
    std::sort(l.wdDelays.begin(), l.wdDelays.end());
    EXPECT_EQ(l.wdDelays, delays);
    // priorityOf has one entry for each name, so this also fails when two contexts of a log have
    // the same name.
    EXPECT_EQ(s["contexts"].get<size_t>(), l.priorityOf.size());
    EXPECT_GE(s["records"].get<unsigned>(), l.ctxSwitches);
  }
}

INSTANTIATE_TEST_SUITE_P(Traces, RealTrace,
                         ::testing::Values("tracevizlab-yum", "tracecompass-many-threads",
                                           "tracecompass-bug446190"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // GoogleTest takes only letters, digits and underscores in the name of
                           // a parameter, so tracevizlab-yum becomes tracevizlab_yum.
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A copy of the small ARM trace that a test may change.
std::string copyTrace(const testutil::TempDir& tmp) {
  std::string copy = tmp.file("trace");
  fs::copy(tracesDir() + "/tracecompass-bug446190/ctf", copy, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(copy))
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
  // The recursive iterator visits what is inside the copy but not the copy itself. Without write
  // permission on the top directory no file could be added to it or removed from it.
  fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
  return copy;
}

// Makes an output directory pass for the result of an earlier import. Without it the import would
// refuse the directory because of the cpu0.log in it, and the error would be about the output
// instead of the trace.
const char kEarlierManifest[] =
    "{\"format\": \"dazazi import\", \"cpus\": [{\"cpu\": 0, \"log\": \"cpu0.log\"}]}\n";

// One way to spoil a trace. make is a plain function pointer, so its lambda can capture nothing:
// it gets the path of an existing empty directory and finds an intact trace at the same path with
// "-source" added.
struct BadTrace {
  const char* name;
  void (*make)(const std::string& dir);  // fills the trace directory
  const char* message;                   // in the one line of the error
};

const BadTrace kBadTraces[] = {
    {"EmptyDirectory", [](const std::string&) {}, "empty directory, not a CTF trace"},
    {"NotCtf", [](const std::string& dir) { testutil::writeFile(dir + "/notes.txt", "just some text\n"); },
     "not a CTF trace"},
    {"MetadataNotTsdl",
     [](const std::string& dir) {
       testutil::writeFile(dir + "/metadata", "this is not a trace description\n");
       testutil::writeFile(dir + "/stream_0", std::string(4096, '\0'));
     },
     "cannot read the trace"},
    {"SessionDirectory",
     [](const std::string& dir) { fs::copy(dir + "-source", dir + "/kernel", fs::copy_options::recursive); },
     "not a CTF trace (no metadata file in it); the kernel trace is in "},
    // One bit of a packet context changed: an assertion of libbabeltrace2
    // aborts the reader.
    {"ChangedPacketContextByte",
     [](const std::string& dir) {
       fs::remove(dir);
       fs::copy(dir + "-source", dir, fs::copy_options::recursive);
       std::string bytes = testutil::readFile(dir + "/channel0_0");
       // Flips the top bit of one byte and leaves the length and the other bytes alone, so the
       // file still looks like a stream until its packet context is read.
       bytes[47] = static_cast<char>(bytes[47] ^ 0x80);
       testutil::writeFile(dir + "/channel0_0", bytes);
     },
     "the trace reader stopped before any event: killed by signal 6"},
};

// Signal 6 in the last case ends the reader's own process only; zt must still exit with 1 and
// print its one line, as in the other cases.
TEST(ImportErrors, OneLineExitOneAndNoPartialLog) {
  for (const BadTrace& bad : kBadTraces) {
    SCOPED_TRACE(bad.name);
    testutil::TempDir tmp;
    std::string trace = tmp.file("bad");
    // The name has to be the directory's plus "-source", because the make functions build the path
    // that way.
    fs::rename(copyTrace(tmp), trace + "-source");
    fs::create_directory(trace);
    bad.make(trace);
    // A log of an earlier import stays as it was.
    std::string out = tmp.file("logs");
    fs::create_directory(out);
    testutil::writeFile(out + "/cpu0.log", "earlier");
    testutil::writeFile(out + "/import.json", kEarlierManifest);

    Result r = run(shq(zt()) + " import " + shq(trace) + " -o " + shq(out));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    // rfind with position 0 can match only at the beginning, so this is a test for a prefix: the
    // error must name the trace first.
    EXPECT_EQ(r.err.rfind("zt: " + trace + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(bad.message), std::string::npos) << r.err;
    // The exact list also shows that no new log and no working directory was left beside the
    // earlier files.
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"cpu0.log", "import.json"}));
    EXPECT_EQ(testutil::readFile(out + "/cpu0.log"), "earlier");
  }
}

// Garbage over a part of one stream: the reader stops there, the logs keep
// every event up to it, without logEnd, and the status says so.
void corruptStream(const std::string& trace) {
  std::string bytes = testutil::readFile(trace + "/channel0_1");
  // A fixed pattern over 400 bytes, the same in every run, with the size of the file unchanged.
  for (size_t i = 60000; i < 60400; ++i) bytes[i] = static_cast<char>(i * 37);
  testutil::writeFile(trace + "/channel0_1", bytes);
}

TEST(ImportPartial, ADamagedStreamKeepsTheLogsCutOff) {
  testutil::TempDir tmp;
  std::string trace = copyTrace(tmp);
  corruptStream(trace);
  std::string out = tmp.file("logs");
  Result r = run(shq(zt()) + " import " + shq(trace) + " -o " + shq(out) + " --json");
  // The status is 1 although logs were written: a script must be able to tell a partial import
  // from a whole one.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lineCount(r.err), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("zt: " + trace + ": the trace reader stopped at ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" events: cannot read the trace: "), std::string::npos) << r.err;
  json summary = json::parse(r.out);
  EXPECT_FALSE(summary["complete"].get<bool>());
  EXPECT_EQ(filesIn(out),
            (std::vector<std::string>{"cpu0.log", "cpu1.log", "cpu2.log", "cpu3.log", "import.json"}));
  json manifest = json::parse(testutil::readFile(out + "/import.json"));
  EXPECT_FALSE(manifest["complete"].get<bool>());
  EXPECT_NE(manifest["readerStopped"].get<std::string>().find("the trace reader stopped at"),
            std::string::npos);
  TclLoader tcl;
  ASSERT_TRUE(tcl.ready()) << tcl.result();
  uint64_t records = 0;
  for (const json& c : summary["logs"]) {
    // The damage is in one stream file, yet the log of every CPU must be marked cut off, and none
    // may have a logEnd, since the reader stopped for all of them at once.
    EXPECT_TRUE(c["cutOff"].get<bool>());
    Loaded l = tcl.load(c["log"].get<std::string>());
    ASSERT_EQ(l.status, TCL_OK) << l.result;
    EXPECT_NE(l.report.find(" logEnd 0 "), std::string::npos) << l.report;
    records += c["records"].get<uint64_t>();
  }
  // Shows that the events before the damage were really kept; empty logs would pass the checks
  // above.
  EXPECT_GT(records, 1000u);

  // --strict: nothing is written.
  std::string strictOut = tmp.file("strict");
  r = run(shq(zt()) + " import " + shq(trace) + " -o " + shq(strictOut) + " --strict");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(lineCount(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("the trace reader stopped at "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(strictOut));
  // The listing of the parent directory shows a leftover under another name too, which the check
  // of the output path alone would miss.
  EXPECT_EQ(filesIn(tmp.path()), (std::vector<std::string>{"logs", "trace"}));
}

// The metadata cut inside a packet: libbabeltrace2 loops for ever. The
// reader's child is ended after the timeout.
std::string hangingTrace(const testutil::TempDir& tmp) {
  std::string trace = copyTrace(tmp);
  fs::resize_file(trace + "/metadata", 4200);
  return trace;
}

TEST(ImportRobust, AHangingReaderEndsAtTheTimeout) {
  testutil::TempDir tmp;
  std::string trace = hangingTrace(tmp);
  std::string out = tmp.file("logs");
  auto start = std::chrono::steady_clock::now();
  Result r = run(shq(zt()) + " import " + shq(trace) + " -o " + shq(out) + " --timeout 1");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lineCount(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("the trace reader stopped before any event: no progress for 1 s"), std::string::npos)
      << r.err;
  // A wide margin over the timeout of 1 s for a slow machine, but still far too short for a reader
  // that is never ended.
  EXPECT_LT(seconds, 8.0);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(filesIn(tmp.path()), std::vector<std::string>{"trace"});
}

// Ctrl-C and SIGTERM end an import whose reader hangs, within a second,
// and leave nothing.
TEST(ImportRobust, SignalsEndAHangingImport) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    testutil::TempDir tmp;
    std::string trace = hangingTrace(tmp);
    std::string out = tmp.file("logs");
    // Built before the fork, so that the child has nothing to do but exec.
    std::string program = zt();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Started directly and not through run(): pid is then zt itself and the signal does not go
      // to a shell. The timeout of 60 s is far beyond the test's own waits, so it cannot be what
      // ends the import.
      execl(program.c_str(), program.c_str(), "import", trace.c_str(), "-o", out.c_str(), "--timeout", "60",
            static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit keeps the child from running the test program's exit
      // handlers or flushing its buffers a second time.
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // Before zt has its handler in place, the signal's default action would kill it, and the check
    // for a normal exit below would fail for the wrong reason.
    if (!testutil::waitUntilCatching(pid, sig)) ADD_FAILURE() << "zt import never caught the signal";
    auto start = std::chrono::steady_clock::now();
    kill(pid, sig);
    int status = 0;
    pid_t done = 0;
    // Polls every 10 ms for at most 5 s, so an import that ignores the signal fails the test
    // instead of blocking it. Such a child is then killed and reaped, and the loop goes on to the
    // next signal.
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the import did not end";
      continue;
    }
    EXPECT_LT(seconds, 1.0);
    ASSERT_TRUE(WIFEXITED(status));
    // The same status for both signals: 130 is 128 + 2, the shell's convention for SIGINT. SIGTERM
    // does not give 143 here.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(filesIn(tmp.path()), std::vector<std::string>{"trace"});
  }
}

// An import killed by SIGKILL leaves its new directory, named after the
// process; the next import into the same place removes it.
TEST(ImportRobust, WhatAKilledImportLeftGoesAtTheNextImport) {
  testutil::TempDir tmp;
  std::string trace = hangingTrace(tmp);
  std::string out = tmp.file("logs");
  std::string program = zt();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), "import", trace.c_str(), "-o", out.c_str(), "--timeout", "60",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::vector<std::string> left;
  // Waits up to 1000 times 10 ms, 10 s in all, until a second name stands beside the trace: the
  // directory the import works in.
  for (int i = 0; i < 1000 && left.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = filesIn(tmp.path());
  }
  // SIGKILL cannot be caught, so the import has no chance to clean up. The wait below makes sure
  // that the process is gone before the directory is looked at again.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(left.size(), 2u);
  const std::string staging = left[0] == "trace" ? left[1] : left[0];
  // The name is hidden and made from the output's name and the process: for process 1234 it begins
  // with ".logs.import-1234-".
  EXPECT_EQ(staging.rfind(".logs.import-" + std::to_string(pid) + "-", 0), 0u) << staging;
  EXPECT_EQ(filesIn(tmp.path()), left);

  Result r =
      run(shq(zt()) + " import " + shq(tracesDir() + "/tracecompass-bug446190/ctf") + " -o " + shq(out));
  ASSERT_EQ(r.status, 0) << r.err;
  // The intact trace went to the same output path. Only its logs and the test's trace may remain;
  // the killed import's directory must be gone.
  EXPECT_EQ(filesIn(tmp.path()), (std::vector<std::string>{"logs", "trace"}));
}

// Past the file size limit (ulimit -f) the import fails with the reason
// instead of dying of SIGXFSZ, and leaves nothing.
TEST(ImportRobust, AFileSizeLimitIsAnErrorNotADeath) {
  testutil::TempDir tmp;
  std::string out = tmp.file("logs");
  // The limit is set in the shell that starts zt, which inherits it. 16 blocks are 8 or 16 KiB,
  // depending on the shell's block size, and the logs of this trace do not fit.
  Result r = run("ulimit -f 16 && " + shq(zt()) + " import " +
                 shq(tracesDir() + "/tracecompass-many-threads/ctf") + " -o " + shq(out));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_TRUE(filesIn(tmp.path()).empty());
}

TEST(ImportOutput, AReimportReplacesTheWholeSet) {
  testutil::TempDir tmp;
  std::string out = tmp.file("logs");
  Result r =
      run(shq(zt()) + " import " + shq(tracesDir() + "/tracecompass-many-threads/ctf") + " -o " + shq(out));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesIn(out).size(), 9u);  // 8 CPUs and the manifest
  r = run(shq(zt()) + " import " + shq(tracesDir() + "/tracecompass-bug446190/ctf") + " -o " + shq(out));
  ASSERT_EQ(r.status, 0) << r.err;
  // No cpu4.log to cpu7.log of the other trace is left.
  EXPECT_EQ(filesIn(out),
            (std::vector<std::string>{"cpu0.log", "cpu1.log", "cpu2.log", "cpu3.log", "import.json"}));
  EXPECT_EQ(filesIn(tmp.path()), std::vector<std::string>{"logs"});
  json manifest = json::parse(testutil::readFile(out + "/import.json"));
  EXPECT_NE(manifest["trace"].get<std::string>().find("tracecompass-bug446190"), std::string::npos);
  EXPECT_EQ(manifest["reader"].get<std::string>().rfind("babeltrace2 ", 0), 0u);
  EXPECT_TRUE(manifest["complete"].get<bool>());
  EXPECT_EQ(manifest["cpus"].size(), 4u);
  // Nanoseconds since 1970: 10^18 ns are 10^9 s, a moment in September 2001. A clock that merely
  // counts from boot would be far below this.
  EXPECT_GT(manifest["clockOffsetNs"].get<int64_t>(), 1000000000000000000);
  EXPECT_TRUE(manifest["interruptLevels"].is_object());
}

TEST(ImportOutput, DirectoriesThatCannotTakeAnImport) {
  testutil::TempDir tmp;
  std::string trace = copyTrace(tmp);
  // The make functions cannot capture, so they get the output path as an argument. Here the error
  // must name the output directory, not the trace.
  struct Case {
    const char* name;
    std::string out;
    void (*make)(const std::string& out);
    const char* message;
  };
  const Case cases[] = {
      {"InsideTheTrace", trace + "/logs", [](const std::string&) {}, "is inside the trace"},
      {"TheTraceItself", trace, [](const std::string&) {}, "is inside the trace"},
      {"ForeignFile", tmp.file("mine"),
       [](const std::string& out) {
         fs::create_directory(out);
         testutil::writeFile(out + "/notes.txt", "mine");
       },
       "holds notes.txt, which no import wrote"},
      {"LogsWithoutManifest", tmp.file("old"),
       [](const std::string& out) {
         fs::create_directory(out);
         testutil::writeFile(out + "/cpu0.log", "old");
       },
       "holds logs but no import.json"},
      {"AFile", tmp.file("file"), [](const std::string& out) { testutil::writeFile(out, "x"); },
       "exists and is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(c.out);
    // Taken after make, so it holds what the case put there. For a plain file or a missing
    // directory both listings are empty.
    std::vector<std::string> before = filesIn(c.out);
    Result r = run(shq(zt()) + " import " + shq(trace) + " -o " + shq(c.out));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("zt: " + c.out + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(filesIn(c.out), before);
  }
  EXPECT_FALSE(fs::exists(trace + "/logs"));
}

// zt shows the interrupt names of the manifest beside intN, and --wall
// the wall-clock time from its clock offset.
TEST(ImportManifest, NamesBesideLevelsAndWallClockTimes) {
  testutil::TempDir tmp;
  std::string out = tmp.file("logs");
  Result r = run(shq(zt()) + " import " + shq(tracesDir() + "/tracevizlab-yum/ctf") + " -o " + shq(out));
  ASSERT_EQ(r.status, 0) << r.err;
  json manifest = json::parse(testutil::readFile(out + "/import.json"));
  const json& levels = manifest["interruptLevels"];
  EXPECT_EQ(levels["401"], "TIMER");
  EXPECT_EQ(levels["409"], "RCU");
  size_t hardware = 0;
  // Levels below 400 are hardware interrupts and 400 plus the vector is a softirq: vector 1 gives
  // 401, TIMER, and vector 9 gives 409, RCU. The trace must have named at least one hardware
  // interrupt too.
  for (const auto& l : levels.items()) hardware += std::stoi(l.key()) < 400 ? 1 : 0;
  EXPECT_GT(hardware, 0u);

  std::string log = out + "/cpu0.log";
  r = run(shq(zt()) + " contexts " + shq(log));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("int401 (TIMER)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("int409 (RCU)"), std::string::npos) << r.out;

  // The first event's wall-clock time: the offset, plus its time, in UTC.
  r = run(shq(zt()) + " events --json -n 3 --wall " + shq(log));
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    json e = json::parse(line);
    // The JSON time is a double in seconds. It is rounded to whole nanoseconds because the product
    // can fall just below the integer, and a plain cast would then lose one nanosecond.
    int64_t at = manifest["clockOffsetNs"].get<int64_t>() +
                 static_cast<int64_t>(std::llround(e["time"].get<double>() * 1e9));
    std::time_t secs = static_cast<std::time_t>(at / 1000000000);
    std::tm tm;
    gmtime_r(&secs, &tm);
    char want[64];
    std::snprintf(want, sizeof want, "%04d-%02d-%02dT%02d:%02d:%02d.%09lldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(at % 1000000000));
    EXPECT_EQ(e["wall"], want);
    // A fixed day, since the text above is computed from the manifest's offset and would agree
    // with zt even if that offset were wrong.
    EXPECT_EQ(e["wall"].get<std::string>().substr(0, 10), "2018-10-17");
    ++seen;
  }
  // Without this count the test would also pass when zt prints no events and the loop never runs.
  EXPECT_EQ(seen, 3);
  r = run(shq(zt()) + " events -n 1 --wall " + shq(log));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("2018-10-17T"), 0u) << r.out;

  // --from and --to take the wall-clock times that --wall prints: the same
  // events as the same times in seconds.
  r = run(shq(zt()) + " events --json -n 40 --wall " + shq(log));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<json> first;
  for (std::istringstream in(r.out); std::getline(in, line);) first.push_back(json::parse(line));
  ASSERT_EQ(first.size(), 40u);
  const std::string from = first[10]["wall"], to = first[30]["wall"];
  Result byWall = run(shq(zt()) + " events --csv --from " + shq(from) + " --to " + shq(to) + " " + shq(log));
  ASSERT_EQ(byWall.status, 0) << byWall.err;
  Result bySeconds = run(shq(zt()) + " events --csv --from " + shq(fmt9(first[10]["time"].get<double>())) +
                         " --to " + shq(fmt9(first[30]["time"].get<double>())) + " " + shq(log));
  ASSERT_EQ(bySeconds.status, 0) << bySeconds.err;
  EXPECT_EQ(byWall.out, bySeconds.out);
  // Events 10 to 30 with both ends are 21 lines, and the CSV header makes 22. There may be more,
  // because other events can have the same time as either end.
  EXPECT_GE(lineCount(byWall.out), 22u);

  // A log without a manifest has no wall-clock time.
  std::string alone = tmp.file("alone.log");
  // Copied to a directory of its own: the manifest is looked for beside the log.
  fs::copy_file(log, alone);
  r = run(shq(zt()) + " events -n 1 --wall " + shq(alone));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no import.json beside it"), std::string::npos) << r.err;
  r = run(shq(zt()) + " events --from 2018-10-17T00:00:00Z " + shq(alone));
  // A bad argument to --from is a usage error, status 2, while --wall on the same log fails with
  // 1.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--from: a wall-clock time needs the import.json of an import beside"),
            std::string::npos)
      << r.err;
  r = run(shq(zt()) + " contexts " + shq(alone));
  EXPECT_EQ(r.out.find("(TIMER)"), std::string::npos);
}

TEST(ImportErrors, MissingOutputDirectoryIsNotLeftBehind) {
  testutil::TempDir tmp;
  std::string trace = tmp.file("empty");
  fs::create_directory(trace);
  testutil::writeFile(trace + "/metadata", "not TSDL");
  // The parent directory does not exist either, so the import cannot count on finding it.
  std::string out = tmp.file("new/logs");
  Result r = run(shq(zt()) + " import " + shq(trace) + " -o " + shq(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(out));
}

TEST(ImportErrors, UsageWithoutOutputDirectory) {
  Result r = run(shq(zt()) + " import " + shq(tracesDir()));
  // Status 2 marks wrong usage, against 1 for an import that was tried and failed.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("usage: zt import"), std::string::npos) << r.err;
}

TEST(ImportStop, StoppedImportLeavesNoLog) {
  testutil::TempDir tmp;
  std::string out = tmp.file("logs");
  ztimport::ImportOptions options;
  int asked = 0;
  // Says no three times and yes from the fourth call on, so the import is already under way when
  // it is told to stop. The counter is captured by reference to let the test see how often it was
  // asked.
  options.stop = [&asked] { return ++asked > 3; };
  EXPECT_THROW(ztimport::importCtfTrace(tracesDir() + "/tracecompass-many-threads/ctf", out, options),
               ztimport::ImportStopped);
  EXPECT_GT(asked, 3);
  EXPECT_FALSE(fs::exists(out));
}

TEST(ImportSummary, CountsAddUp) {
  testutil::TempDir tmp;
  ztimport::ImportSummary s =
      ztimport::importCtfTrace(tracesDir() + "/tracecompass-bug446190/ctf", tmp.file("logs"));
  ASSERT_EQ(s.cpus.size(), 4u);
  uint64_t events = 0, ignored = 0, unmapped = 0;
  for (const ztimport::CpuSummary& c : s.cpus) {
    events += c.events;
    ignored += c.ignored;
    EXPECT_EQ(static_cast<long long>(fs::file_size(c.log)) > 0, true);
  }
  for (const auto& u : s.unmapped) unmapped += u.second;
  EXPECT_EQ(events, 31556u);  // every event of the trace belongs to a CPU
  // An event that is ignored must also be counted under some name in unmapped, so nothing is
  // dropped without a trace in the summary.
  EXPECT_EQ(ignored, unmapped);
  // The old event names of this trace map like the current ones.
  auto named = [&](const std::string& name) {
    return std::find_if(s.unmapped.begin(), s.unmapped.end(),
                        [&](const auto& u) { return u.first == name; }) != s.unmapped.end();
  };
  EXPECT_FALSE(named("softirq_entry"));
  EXPECT_FALSE(named("exit_syscall"));
  EXPECT_FALSE(named("sched_wakeup"));
  EXPECT_FALSE(named("hrtimer_start"));
  // softirq_raise has no counterpart in the log, so it must be listed. This also shows that the
  // lookup finds names at all, which the checks for absent names cannot.
  EXPECT_TRUE(named("softirq_raise"));
  EXPECT_FALSE(named("sched_switch"));
  // The list goes from the highest count to the lowest; equal counts may stand in either order.
  for (size_t i = 1; i < s.unmapped.size(); ++i) EXPECT_GE(s.unmapped[i - 1].second, s.unmapped[i].second);
}

}  // namespace
