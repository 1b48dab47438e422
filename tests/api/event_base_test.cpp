// ZTEventBase: loading simulator logs through the staged kernos plug-in,
// progress and abort, the load's failure answers, and saving the raw log.
#include "dazazi/event_base.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <tcl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "api_support.h"
#include "dazazi/context.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_handles.h"
#include "output_paths.h"
#include "test_util.h"

using testutil::errorOf;
using testutil::readFile;
using testutil::writeFile;

namespace {

// Each test gets its own directory with a simulator log in it, loads that log, bytes cut from it
// or a file it writes itself, and checks the outcome through the handles, the Tcl interpreter or
// the directory listing. Errors are compared as the text that errorOf builds, a message and two
// numbers joined by "|", so rewording a message breaks the tests that expect it.
class EventBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a log that
    // has no directory.
    ASSERT_FALSE(dir_.path().empty());
    log_ = dir_.file("sim.log");
    // BothByteOrdersLoadTheSameEventBase passes the same 7 and 3000 for its second log; change
    // them together or the two logs no longer describe the same events.
    apitest::makeLog(log_, 7, 3000);
  }

  // Names of the interpreter's commands that match pattern.
  static std::vector<std::string> commands(Tcl_Interp* interp, const char* pattern) {
    // The braces keep Tcl from substituting inside the pattern, so it must not hold unbalanced
    // braces itself. The sorting makes the first name, which a test uses, the same from run to
    // run.
    std::string script = std::string("lsort [info commands {") + pattern + "}]";
    EXPECT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK);
    std::vector<std::string> names;
    // This is the interpreter's own result object, held without a reference of its own, so no
    // other script may run in interp before the loop has copied the names.
    Tcl_Obj* list = Tcl_GetObjResult(interp);
    int n = 0;
    Tcl_ListObjLength(interp, list, &n);
    for (int i = 0; i < n; ++i) {
      Tcl_Obj* item;
      Tcl_ListObjIndex(interp, list, i, &item);
      names.push_back(Tcl_GetString(item));
    }
    return names;
  }

  // Compared with an exact list, this shows both that the expected files exist and that a save
  // left no working file beside them.
  std::vector<std::string> dirEntries() const {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.path().c_str());
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    // readdir promises no order, and the tests compare with a list in alphabetical order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // gtest builds a new fixture object for each test, so names such as copy.log cannot clash
  // between tests.
  testutil::TempDir dir_;
  std::string log_;
};

TEST_F(EventBaseTest, LoadsASimulatorLog) {
  ZTEventBase eb;
  ASSERT_EQ(eb.load(log_.c_str()), 0);
  EXPECT_EQ(eb.collectionCount(), 1);
  EXPECT_STREQ(eb.logFileName(), log_.c_str());
  EXPECT_STREQ(eb.captureFileName(), "");
  EXPECT_STREQ(eb.name(), "<unknown>");
  EXPECT_GT(eb.size(), 2u);
  EXPECT_EQ(!eb, 0);
  EXPECT_GT(eb.secsPerTick(), 0.0);
  EXPECT_LT(eb.startTime(), eb.endTime());
  // The events are added up over all contexts and must come to numEvents(), so an event lost or
  // filed under two contexts shows up here.
  unsigned events = 0;
  for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) {
    events += (*it).size();
    EXPECT_EQ((*it).processorNumber(), 0);
  }
  EXPECT_EQ(static_cast<int>(events), eb.numEvents());
  // A name that is not found gives an empty handle, for which ! is true; the fatal check stops the
  // test before isIdle is asked of one.
  ASSERT_FALSE(!eb.ctxFromName("idle"));
  EXPECT_EQ(eb.ctxFromName("idle").isIdle(), 1);
}

TEST_F(EventBaseTest, BothByteOrdersLoadTheSameEventBase) {
  std::string big = dir_.file("big.log");
  apitest::makeLog(big, 7, 3000, true);
  // Without this check the test would pass for nothing if the last argument of makeLog had no
  // effect and both files were the same.
  ASSERT_NE(readFile(big), readFile(log_));
  ZTEventBase little, bigEndian;
  ASSERT_EQ(little.load(log_.c_str()), 0);
  ASSERT_EQ(bigEndian.load(big.c_str()), 0);
  EXPECT_EQ(apitest::describe(bigEndian), apitest::describe(little));
}

TEST_F(EventBaseTest, ContextSwitchesDesignateContextsByUniqueId) {
  ZTEventBase eb;
  ASSERT_EQ(eb.load(log_.c_str()), 0);
  int switches = 0;
  for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) {
    ZTContext ctx = *it;
    for (ZTCtxIter e = ctx.begin(); e; ++e) {
      ZTEvent ev = *e;
      // A new empty handle for each event: in the other branch it must still be empty after the
      // call, which a handle kept from an earlier switch would not show.
      ZTContext to;
      // Type 10 is the dictionary's ctxSwitch, as the name check below confirms, and its first
      // parameter is the unique id of the context switched to.
      if (ev.type() == 10) {
        ASSERT_EQ(ev.isContextSwitch(&to), 1);
        EXPECT_TRUE(to == eb.contextFromUniqueId(static_cast<int>(ev.param(0))));
        EXPECT_FALSE(!to);
        EXPECT_STREQ(ev.name(), "ctxSwitch");
        ++switches;
      } else {
        EXPECT_EQ(ev.isContextSwitch(&to), 0);
        EXPECT_TRUE(!to);
      }
    }
  }
  // The checks for switches sit inside the loop, so a log without a switch would otherwise pass
  // them all.
  EXPECT_GT(switches, 0);
}

TEST_F(EventBaseTest, ProgressComesOncePerHundredth) {
  std::string small = dir_.file("small.log");
  // With 1000 bytes a hundredth is exactly 10, so the calls must report 10, 20 and so on up to
  // 1000.
  writeFile(small, readFile(log_).substr(0, 1000));
  std::vector<std::pair<int, int>> calls;
  // The lambda captures nothing, so it converts to a plain function pointer; the vector reaches it
  // through the data argument. Returning 1 lets the load go on, returning 0 stops it.
  auto progress = [](void* data, int bytesRead, int fileSize) {
    static_cast<std::vector<std::pair<int, int>>*>(data)->push_back({bytesRead, fileSize});
    return 1;
  };
  ZTEventBase eb;
  ASSERT_EQ(eb.load(small.c_str(), progress, &calls), 0);
  ASSERT_EQ(calls.size(), 100u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].first, static_cast<int>(10 * (i + 1)));
    EXPECT_EQ(calls[i].second, 1000);
  }
  EXPECT_GT(eb.numEvents(), 0);
}

TEST_F(EventBaseTest, FilesShorterThanAHundredBytesStillLoad) {
  std::string tiny = dir_.file("tiny.log");
  writeFile(tiny, readFile(log_).substr(0, 60));
  std::vector<int> seen;
  auto progress = [](void* data, int bytesRead, int fileSize) {
    EXPECT_EQ(fileSize, 60);
    static_cast<std::vector<int>*>(data)->push_back(bytesRead);
    return 1;
  };
  ZTEventBase eb;
  ASSERT_EQ(eb.load(tiny.c_str(), progress, &seen), 0);
  // In whole numbers a hundredth of 60 is 0, which cannot serve as a step. The load reports after
  // each byte instead, giving 60 calls from 1 to 60.
  ASSERT_EQ(seen.size(), 60u);
  EXPECT_EQ(seen.front(), 1);
  EXPECT_EQ(seen.back(), 60);
  EXPECT_GT(eb.numEvents(), 0);  // logBegin and the first task records

  std::string empty = dir_.file("empty.log");
  writeFile(empty, "");
  // The callback is used again, so what the 60-byte file left must go first; for an empty file it
  // must not be called at all.
  seen.clear();
  ZTEventBase none;
  EXPECT_EQ(none.load(empty.c_str(), progress, &seen), 0);
  EXPECT_TRUE(seen.empty());
  // An empty file is no error, but the event base has no contexts, which is what ! tells.
  EXPECT_EQ(!none, 1);
}

TEST_F(EventBaseTest, ProgressReturningZeroAborts) {
  ZTEventBase eb;
  auto stop = [](void*, int, int) { return 0; };
  EXPECT_EQ(errorOf([&] { eb.load(log_.c_str(), stop, nullptr); }), "Aborted|2|0");
  // An aborted collection is taken back: neither the count nor the file name remembers it. A
  // missing file, by contrast, does count.
  EXPECT_EQ(eb.collectionCount(), 0);
  EXPECT_STREQ(eb.logFileName(), "");
}

// An aborted load closes its file at once, not when the object goes; the
// object can load again.
TEST_F(EventBaseTest, AnAbortedLoadClosesItsFile) {
  ZTEventBase eb;
  auto stop = [](void*, int, int) { return 0; };
  EXPECT_EQ(errorOf([&] { eb.load(log_.c_str(), stop, nullptr); }), "Aborted|2|0");
  EXPECT_EQ(apitest::openOn(log_), 0);
  EXPECT_EQ(eb.load(log_.c_str()), 0);
  EXPECT_EQ(apitest::openOn(log_), 0);
}

TEST_F(EventBaseTest, MissingFileGivesMinusOneAndCountsACollection) {
  ZTEventBase eb;
  // A missing file is answered by a return value, while a file that exists but cannot be opened
  // throws.
  EXPECT_EQ(eb.load(dir_.file("missing.log").c_str()), -1);
  EXPECT_EQ(eb.collectionCount(), 1);
  EXPECT_STREQ(eb.tclCommandName(), "");
  EXPECT_STREQ(eb.logFileName(), "");
  // A later load still works, as the object's second collection.
  EXPECT_EQ(eb.load(log_.c_str()), 0);
  EXPECT_EQ(eb.collectionCount(), 2);
  // The processor number is the collection's index from 0. The failed load used up 0, so the
  // contexts of the second collection carry 1.
  for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) EXPECT_EQ((*it).processorNumber(), 1);
}

TEST_F(EventBaseTest, FileThatCannotBeOpenedThrows) {
  // A socket in the file system can be examined but not opened.
  std::string path = dir_.file("sock");
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must fit into sun_path, 108 bytes on Linux. snprintf would cut a longer one, and the
  // socket would then lie under another name than the one loaded.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  // bind alone creates the file, nobody has to listen. On Linux, opening such a file fails with
  // ENXIO, whose text is the reason expected below.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ZTEventBase eb;
  // The system's message, then the file and the reason.
  EXPECT_EQ(errorOf([&] { eb.load(path.c_str()); }),
            "Could not open file: " + path + ": No such device or address|2|0");
  // A load that throws is not counted, unlike one that returns -1.
  EXPECT_EQ(eb.collectionCount(), 0);
  close(s);
}

// A FIFO without a writer, a directory and a device are refused at once;
// none may block the load (a writer is let in after 10 s so that a
// blocked open fails the test instead of hanging it).
TEST_F(EventBaseTest, FilesThatAreNotRegularAreRefusedWithoutBlocking) {
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // /dev/null ends at once and /dev/zero never does, so a load that read them would either pass as
  // empty or not come back.
  for (const std::string& path : {fifo, dir_.path(), std::string("/dev/null"), std::string("/dev/zero")}) {
    // The event base (and its interpreter) lives in the thread that loads.
    auto loading = std::async(std::launch::async, [&] {
      std::string result;
      {
        // The inner block destroys the event base before Tcl_FinalizeThread runs; the other way
        // round its interpreter would outlive the Tcl data of the thread.
        ZTEventBase eb;
        const std::string error = errorOf([&] { eb.load(path.c_str()); });
        // If nothing is thrown, errorOf gives "no error", so a file that was accepted fails the
        // comparison below as well.
        result = eb.numEvents() == 0 ? error : "events loaded";
      }
      Tcl_FinalizeThread();  // the thread's own Tcl data goes with it
      return result;
    });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << path << ": the load blocked";
      // Opening a FIFO for writing with O_NONBLOCK succeeds only if a reader has it open or is
      // waiting in open, and fails at once otherwise. So this releases a load stuck on the FIFO
      // and does not itself block when another path is the one that hangs.
      const int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (unblock >= 0) close(unblock);
    }
    const std::string reason = path == dir_.path() ? "Is a directory" : "Not a regular file";
    // get() waits for the thread without a limit, which is why a blocked load has to be released
    // before this point.
    EXPECT_EQ(loading.get(), "Could not open file: " + path + ": " + reason + "|2|0") << path;
  }
}

TEST_F(EventBaseTest, FileThatIsNotALogLoadsEmpty) {
  // The texts are one long enough for a record header, a single byte, and four bytes beginning
  // with a zero. The last needs its length given, as a string built from the bare literal would
  // end at that zero and be empty.
  const std::string texts[] = {"not an event log at all, just some text of more than ten bytes", "\x05",
                               std::string("\x00\x05\x00\x00", 4)};
  for (const std::string& bytes : texts) {
    std::string path = dir_.file("text.log");
    writeFile(path, bytes);
    ZTEventBase eb;
    // Contents that make no log are not an error: the load answers 0 and leaves no contexts.
    EXPECT_EQ(eb.load(path.c_str()), 0);
    EXPECT_EQ(!eb, 1);
    EXPECT_EQ(eb.size(), 0u);
  }
}

TEST_F(EventBaseTest, UnknownEventTypeThrowsTheCollectorsError) {
  // logBegin (type 4: timestamp and four arguments), then type 9, which the
  // dictionary does not know.
  std::string log = readFile(log_).substr(0, 22) + std::string("\x09\x00", 2) + std::string(40, '\0');
  std::string path = dir_.file("unknown.log");
  writeFile(path, log);
  ZTEventBase eb;
  // The first record takes 22 bytes, a type of 2 and five values of 4 each (2 + 5 * 4), so the
  // unknown type stands at byte 22 counted from 0 and opens record 2.
  EXPECT_EQ(errorOf([&] { eb.load(path.c_str()); }),
            "Unknown event received : type=9 in record 2 at byte 22|5|0");
  // One bad record undoes the whole collection, even though the record before it was good.
  EXPECT_EQ(eb.collectionCount(), 0);
}

TEST_F(EventBaseTest, FirstLoadGivesTwoAutomaticCommandsLaterLoadsOne) {
  ZTEventBase eb;
  Tcl_Interp* interp = eb.tclInterp();
  ASSERT_EQ(eb.load(log_.c_str()), 0);
  // The pattern matches the commands of the event base and also those of its contexts, which have
  // a dot in their names; the loop below keeps the names without one.
  std::vector<std::string> automatic = commands(interp, "__eb*__*");
  std::vector<std::string> bases;
  for (const std::string& n : automatic)
    if (n.find('.') == std::string::npos) bases.push_back(n);
  ASSERT_EQ(bases.size(), 2u);
  EXPECT_EQ(std::string(eb.tclCommandName()).rfind("__eb", 0), 0u);
  // Each of the two automatic names has one command for the event base and one for each context.
  // With 5 contexts that makes 2 * (5 + 1) = 12.
  EXPECT_EQ(automatic.size(), 2 * (eb.size() + 1));
  // Each automatic command serves the object.
  std::string script = bases[0] + " handle";
  ASSERT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(interp), ZTEventBase::handleFromPtr(&eb));

  ASSERT_EQ(eb.load(log_.c_str()), 0);
  bases.clear();
  for (const std::string& n : commands(interp, "__eb*__*"))
    if (n.find('.') == std::string::npos) bases.push_back(n);
  // The two names of the first load stay and the second load adds one.
  EXPECT_EQ(bases.size(), 3u);
}

TEST_F(EventBaseTest, AutomaticNameTakesOneUnderscorePerTakenName) {
  // The first load's own name is "__eb<n>__" with n the process clock plus
  // the sum of the file name's characters. Every such name of a window of
  // 20 ms of processor time ahead is taken, also with one "_" more; the
  // load then starts when the clock has entered the window.
  std::string path = dir_.file("plain.txt");
  writeFile(path, "not a log");
  // Whether plain char is signed depends on the platform. The cast fixes it, so that a byte above
  // 127 in the path counts as negative here on each of them.
  long sum = 0;
  for (char c : path) sum += static_cast<signed char>(c);
  ZTEventBase eb;
  Tcl_Interp* interp = eb.tclInterp();
  // The command is never run; a name is taken as soon as some command has it.
  auto noop = [](void*, Tcl_Interp*, int, const char**) { return TCL_OK; };
  // A slower build (sanitizers) needs a window further ahead.
  const long width = 20000;
  // POSIX counts std::clock in millionths of a second, so 60000 means 60 ms of processor time. If
  // creating the names takes longer, the next attempts look 180, 540 and 1620 ms ahead.
  long start = 0, from = 0, ahead = 60000;
  for (int attempt = 0; attempt < 4; ++attempt, ahead *= 3) {
    start = static_cast<long>(std::clock());
    // This is the number that a load would use when the clock reads start + ahead. With start
    // 50000 and sum 1500 it is 111500, and the names up to 131499 are taken.
    from = start + ahead + sum;
    for (long n = from; n < from + width; ++n) {
      std::string name = "__eb" + std::to_string(static_cast<int>(n)) + "__";
      Tcl_CreateCommand(interp, name.c_str(), noop, nullptr, nullptr);
      Tcl_CreateCommand(interp, (name + "_").c_str(), noop, nullptr, nullptr);
    }
    // Creating the names uses processor time itself, so the window counts only if the clock has
    // not reached it yet. The break comes before the loop's step, so start, from and ahead still
    // describe the same window below.
    if (static_cast<long>(std::clock()) < start + ahead) break;
  }
  ASSERT_LT(static_cast<long>(std::clock()), start + ahead) << "creating the names took too long";
  // This has to spin, because std::clock counts processor time and would hardly move during a
  // sleep. Going 1000 ticks in leaves 19000 for the load to pick its name.
  while (static_cast<long>(std::clock()) < start + ahead + 1000) {
  }
  ASSERT_EQ(eb.load(path.c_str()), 0);
  const std::string name = eb.tclCommandName();
  // The shortest possible name is "__eb", one digit and four underscores, which makes 9
  // characters; the substr below relies on at least 4.
  ASSERT_GE(name.size(), 9u);
  // Two underscores belong to the plain name, and each of the two taken names adds one.
  EXPECT_EQ(name.substr(name.size() - 4), "____") << name;
  // Skipping 4 characters passes "__eb", and atol stops at the first underscore after the digits.
  const long n = std::atol(name.c_str() + 4);
  EXPECT_GE(n, from);
  EXPECT_LT(n, from + width);
  std::string script = name + " handle";
  ASSERT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(interp), ZTEventBase::handleFromPtr(&eb));
}

TEST_F(EventBaseTest, SearchListUpdateHearsTheCommandNameAsOneWord) {
  ZTEventBase eb;
  Tcl_Interp* interp = eb.tclInterp();
  // The args parameter gathers all words of a call into one list, and lappend adds that list as a
  // single element, so heard has one element for each call.
  ASSERT_EQ(Tcl_Eval(interp, "proc searchListUpdate {args} {lappend ::heard $args}"), TCL_OK);
  // TCL_STATIC tells Tcl to keep the pointer without copying or freeing it, which suits a string
  // literal.
  Tcl_SetResult(interp, const_cast<char*>("kept"), TCL_STATIC);
  ASSERT_EQ(eb.load(log_.c_str()), 0);
  EXPECT_STREQ(Tcl_GetStringResult(interp), "kept");  // the caller's result is left alone
  const char* heard = Tcl_GetVar(interp, "heard", TCL_GLOBAL_ONLY);
  ASSERT_NE(heard, nullptr);
  int n = 0;
  const char** words = nullptr;
  ASSERT_EQ(Tcl_SplitList(interp, heard, &n, &words), TCL_OK);
  ASSERT_EQ(n, 1);  // one call per ended collection
  EXPECT_EQ(std::string(words[0]).rfind("__eb", 0), 0u);
  // Tcl_SplitList puts the array and its strings into one block, so this frees both, and words
  // must not be used afterwards.
  Tcl_Free(reinterpret_cast<char*>(words));
}

TEST_F(EventBaseTest, SearchListUpdateFailingDoesNoHarm) {
  ZTEventBase eb;
  Tcl_Interp* interp = eb.tclInterp();
  ASSERT_EQ(Tcl_Eval(interp, "proc searchListUpdate {args} {error boom}"), TCL_OK);
  // The error raised by the script does not reach the caller: the load still answers 0 and keeps
  // its events.
  EXPECT_EQ(eb.load(log_.c_str()), 0);
  EXPECT_GT(eb.numEvents(), 0);
}

// A script run from inside a call (a trace on the dictionary array read
// while decoding) cannot destroy the event base that the call is filling.
TEST_F(EventBaseTest, DestroyFromATraceOnTheDictionaryIsRefusedDuringALoad) {
  Tcl_Interp* interp = Tcl_CreateInterp();
  // The event base is made with new because the script's destroy is to end it. After that eb must
  // not be used or deleted.
  ZTEventBase* eb = new ZTEventBase(interp);
  ASSERT_EQ(eb->tclCmdCreate(interp, "x"), 0);
  ASSERT_EQ(Tcl_Eval(interp,
                     "trace add variable ztEventInfo read {apply {args {"
                     "  if {![info exists ::tried]} {set ::tried [catch {x destroy} ::message]}}}}"),
            TCL_OK);
  ASSERT_EQ(eb->load(log_.c_str()), 0);
  // This is the result of catch, where 1 means that the command failed. The script tries only at
  // the first read, so later reads cannot overwrite it.
  EXPECT_STREQ(Tcl_GetVar(interp, "tried", TCL_GLOBAL_ONLY), "1");
  EXPECT_STREQ(Tcl_GetVar(interp, "message", TCL_GLOBAL_ONLY),
               "event base is in use and cannot be destroyed now");
  EXPECT_GT(eb->numEvents(), 0);
  ASSERT_EQ(Tcl_Eval(interp, "x destroy"), TCL_OK);  // once the call has returned it can
  // The interpreter was passed in, so it outlives the event base and is the test's to delete.
  Tcl_DeleteInterp(interp);
}

TEST_F(EventBaseTest, DestroyFromATraceOnTheDictionaryIsRefusedDuringALiveCollection) {
  ZTEventBase* eb = new ZTEventBase;
  Tcl_Interp* interp = eb->tclInterp();
  ASSERT_EQ(eb->tclCmdCreate(interp, "x"), 0);
  ASSERT_EQ(
      Tcl_Eval(interp, "trace add variable ztEventInfo read {apply {args {catch {x destroy} ::message}}}"),
      TCL_OK);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  eb->beginCollection(pair[0]);
  const std::string bytes = readFile(log_).substr(0, 4096);
  // All the bytes are written before anyone reads, so they must fit the socket's buffer or the
  // write would block the test.
  ASSERT_EQ(write(pair[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // With the writing end closed, the reader meets the end of the data after 4096 bytes. Left open,
  // the loop below could wait forever.
  close(pair[1]);
  // A negative answer marks the end of the data; the collection is then ended while the descriptor
  // is still open.
  while (eb->readEventData(pair[0]) >= 0) {
  }
  eb->endCollection(pair[0]);
  close(pair[0]);
  EXPECT_STREQ(Tcl_GetVar(interp, "message", TCL_GLOBAL_ONLY),
               "event base is in use and cannot be destroyed now");
  EXPECT_GT(eb->numEvents(), 0);
  // The trace tries at each read, and each refusal must leave the object whole, so here the host
  // deletes it itself.
  delete eb;
}

TEST_F(EventBaseTest, VerbosityReachesTheCore) {
  ZTEventBase eb;
  eb.setVerbosity(3);
  EXPECT_EQ(eb.core()->getVerbosity(), 3);
}

TEST_F(EventBaseTest, SaveAsCopiesTheLoadedFileExactly) {
  ZTEventBase eb;
  ASSERT_EQ(eb.load(log_.c_str()), 0);
  std::string copy = dir_.file("copy.log");
  writeFile(copy, "an older file of that name");
  EXPECT_EQ(eb.saveAs(copy.c_str()), 0);
  EXPECT_EQ(readFile(copy), readFile(log_));
  EXPECT_EQ(dirEntries(), (std::vector<std::string>{"copy.log", "sim.log"}));
}

TEST_F(EventBaseTest, SaveAsOntoTheRawLogItselfKeepsIt) {
  ZTEventBase eb;
  ASSERT_EQ(eb.load(log_.c_str()), 0);
  const std::string before = readFile(log_);
  std::string link = dir_.file("link.log");
  // A hard link is the same file under a different name, so comparing paths is not enough to
  // notice that source and destination are one.
  ASSERT_EQ(::link(log_.c_str(), link.c_str()), 0);
  std::string dotted = dir_.path() + "/./sim.log";
  for (const std::string& target : {log_, link, dotted}) {
    // Emptying the destination before copying would destroy the source here, so the contents are
    // compared after each save.
    EXPECT_EQ(eb.saveAs(target.c_str()), 0) << target;
    EXPECT_EQ(readFile(log_), before) << target;
  }
}

TEST_F(EventBaseTest, SaveAsFailures) {
  // Nothing has been loaded into this one, so there is no raw log to copy from.
  ZTEventBase fresh;
  EXPECT_EQ(errorOf([&] { fresh.saveAs(dir_.file("x.log").c_str()); }),
            "Could not open src-file for copy|2|0");

  ZTEventBase eb;
  ASSERT_EQ(eb.load(log_.c_str()), 0);
  EXPECT_EQ(errorOf([&] { eb.saveAs(dir_.file("no/such/dir.log").c_str()); }),
            "Could not open dst-file for copy: No such file or directory|2|0");
  EXPECT_EQ(errorOf([&] { eb.saveAs(""); }), "Could not open dst-file for copy: no file name|2|0");

  // A write that fails part way leaves nothing under the destination's
  // name, and an older file of that name as it was.
  std::string dst = dir_.file("dst.log");
  writeFile(dst, "older");
  {
    // The limit lies below the log's size, so writing fails part way with EFBIG, "File too large".
    // The block ends the limit before the test goes on.
    testutil::FileSizeLimit limit(4096);
    EXPECT_EQ(errorOf([&] { eb.saveAs(dst.c_str()); }), "Could not complete copy: File too large|2|0");
  }
  EXPECT_EQ(readFile(dst), "older");
  // The part already written must be gone too, not only absent from the destination's name.
  EXPECT_EQ(dirEntries(), (std::vector<std::string>{"dst.log", "sim.log"}));
  std::string fresh2 = dir_.file("fresh.log");
  {
    testutil::FileSizeLimit limit(4096);
    EXPECT_EQ(errorOf([&] { eb.saveAs(fresh2.c_str()); }), "Could not complete copy: File too large|2|0");
  }
  EXPECT_FALSE(testutil::fileExists(fresh2));
  EXPECT_EQ(dirEntries(), (std::vector<std::string>{"dst.log", "sim.log"}));
}

// The destination is a regular file or nothing: a device, FIFO, socket or
// directory there is refused with the reason and stays what it was; nothing
// is left beside it.
TEST_F(EventBaseTest, SaveAsRefusesWhatIsNotARegularFile) {
  ZTEventBase eb;
  ASSERT_EQ(eb.load(log_.c_str()), 0);
  // The special files get a directory of their own, which is searched for leftovers at the end.
  testutil::TempDir scratch;
  const std::vector<testutil::SpecialPath> specials = testutil::specialPaths(scratch.path());
  // Without a minimum, a short or empty list would let the loop pass with little or nothing
  // tested.
  ASSERT_GE(specials.size(), 3u);
  for (const testutil::SpecialPath& special : specials) {
    const std::string error = errorOf([&] { eb.saveAs(special.path.c_str()); });
    EXPECT_EQ(error.rfind("Could not open dst-file for copy: ", 0), 0u) << special.path << ": " << error;
    EXPECT_NE(error.find(special.reason), std::string::npos) << error;
    EXPECT_EQ(testutil::fileType(special.path), special.type) << special.path;
    // Through a symbolic link the same.
    const std::string link = special.path + ".link";
    ASSERT_EQ(::symlink(special.path.c_str(), link.c_str()), 0);
    EXPECT_NE(errorOf([&] { eb.saveAs(link.c_str()); }).find(special.reason), std::string::npos);
    EXPECT_EQ(testutil::fileType(special.path), special.type);
    // fileType reports the link itself and does not follow it, so a link replaced by a regular
    // file would be noticed.
    EXPECT_EQ(testutil::fileType(link), static_cast<mode_t>(S_IFLNK));
  }
  DIR* d = opendir(scratch.path().c_str());
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::strstr(e->d_name, ".part")) names.push_back(e->d_name);
  closedir(d);
  EXPECT_TRUE(names.empty());
}

// A symbolic link is followed: its target gets the copy (made when
// missing, a relative link read from the link's directory) and the link
// stays a link. A loop of links is refused.
TEST_F(EventBaseTest, SaveAsThroughASymbolicLinkWritesItsTarget) {
  ZTEventBase eb;
  ASSERT_EQ(eb.load(log_.c_str()), 0);
  ASSERT_EQ(::mkdir(dir_.file("sub").c_str(), 0777), 0);
  const std::string target = dir_.file("sub/target.log");
  writeFile(target, "older");
  ::chmod(target.c_str(), 0640);
  // The order matters: chain.link leads to abs.link, which the first case creates. In
  // dangling.link the text is relative to the fixture's directory, and sub/new.log does not exist
  // until the save makes it.
  struct Case {
    std::string link, text, target;
  } cases[] = {
      {dir_.file("abs.link"), target, target},
      {dir_.file("sub/rel.link"), "target.log", target},
      {dir_.file("chain.link"), "abs.link", target},
      {dir_.file("dangling.link"), "sub/new.log", dir_.file("sub/new.log")},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::symlink(c.text.c_str(), c.link.c_str()), 0) << c.link;
    EXPECT_EQ(eb.saveAs(c.link.c_str()), 0) << c.link;
    EXPECT_EQ(readFile(c.target), readFile(log_)) << c.link;
    EXPECT_EQ(testutil::fileType(c.link), static_cast<mode_t>(S_IFLNK)) << c.link;
    // Three of the cases share one target. Without putting the old text back, a later save that
    // did nothing would still find the right contents.
    writeFile(c.target, "older");
  }
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's permissions stay";

  const std::string a = dir_.file("loop.a"), b = dir_.file("loop.b");
  // Each link names the other by a relative text, so following them goes from a to b and back
  // without end.
  ASSERT_EQ(::symlink("loop.b", a.c_str()), 0);
  ASSERT_EQ(::symlink("loop.a", b.c_str()), 0);
  EXPECT_EQ(errorOf([&] { eb.saveAs(a.c_str()); }),
            "Could not open dst-file for copy: has too many levels of symbolic links|2|0");
}

TEST_F(EventBaseTest, ObjectsAreNotCopyable) {
  EXPECT_FALSE(std::is_copy_constructible<ZTEventBase>::value);
  EXPECT_FALSE(std::is_copy_assignable<ZTEventBase>::value);
}

TEST_F(EventBaseTest, ObjectOnAGivenInterpreterLeavesItAlive) {
  Tcl_Interp* interp = Tcl_CreateInterp();
  {
    // The block destroys the event base while the interpreter lives on, so that the commands left
    // in it can be looked at.
    ZTEventBase eb(interp);
    EXPECT_EQ(eb.tclInterp(), interp);
    ASSERT_EQ(eb.load(log_.c_str()), 0);
  }
  // The object's commands went with it; the top-level commands stay.
  EXPECT_TRUE(commands(interp, "__eb*").empty());
  EXPECT_EQ(commands(interp, "ztEventBaseLoad").size(), 1u);
  Tcl_DeleteInterp(interp);
}

TEST_F(EventBaseTest, MissingDictionaryFailsConstruction) {
  // ORRIN_BASE is set here, but to a directory without a dictionary, so construction fails on the
  // missing database.tcl and not on a missing variable.
  testutil::ScopedEnv base("ORRIN_BASE", dir_.path().c_str());
  std::string error = errorOf([] { ZTEventBase eb; });
  EXPECT_NE(error.find("|5|0"), std::string::npos) << error;
  EXPECT_NE(error.find("database.tcl"), std::string::npos) << error;
}

}  // namespace

namespace {

// The report of a load: the plug-in's kernel-error count is the number of
// records that the simulator's account says make no sense to the kernel.
TEST(LoadReportTest, KernelErrorsAreTheSimulatorsFaults) {
  testutil::TempDir dir;
  const std::string log = dir.file("faults.log"), account = dir.file("faults.acc");
  // The run without faults shows that an ordinary log is not charged with errors it does not have;
  // it writes over the log and account of the first run.
  for (const char* options : {"--events 4000 --seed 9 --faults", "--events 4000 --seed 9"}) {
    ASSERT_TRUE(testutil::ztsimLog(log, options, account));
    // The value -1 means that the account had no "errors" line, which the check below catches
    // instead of comparing with a made-up 0.
    long long expected = -1;
    std::istringstream lines(testutil::readFile(account));
    // A line such as "errors 12" gives 12: the word and the space take 7 characters, and the
    // number starts after them.
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("errors ", 0) == 0) expected = std::stoll(line.substr(7));
    ASSERT_GE(expected, 0) << options;
    ZTEventBase eb;
    ASSERT_EQ(eb.load(log.c_str()), 0);
    const ZTLoadReport& r = eb.loadReport();
    EXPECT_EQ(r.kernelErrors, expected) << options;
    EXPECT_EQ(r.records, 4000) << options;
    EXPECT_EQ(r.bytes, testutil::fileSize(log));
    // The log is complete, so its whole records cover all its bytes, nothing is cut off and its
    // end record is seen.
    EXPECT_EQ(r.wholeBytes, r.bytes);
    EXPECT_EQ(r.eventLog, 1);
    EXPECT_EQ(r.cutOff, 0);
    EXPECT_EQ(r.logEnd, 1);
  }
}

}  // namespace
