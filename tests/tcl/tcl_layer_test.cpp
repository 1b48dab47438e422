// The Tcl layer seen from C++ on a real interpreter: the event base and
// context commands over contexts built in the core, the text services, the
// summary, ztEventBaseLoad's options, and the lifetime of commands against
// destroyed event bases and deleted interpreters.
#include <dirent.h>
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dazazi/context.h"
#include "dazazi/event.h"
#include "dazazi/event_base.h"
#include "dazazi/tcl_package.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_handles.h"
#include "test_util.h"

namespace {

// Type 21 prints as semGive, and both parameters and the state print in hex: semGive(0.9, 0x29, 9,
// 3) becomes "semGive 0.9 { semId=0x29 count=0x9      } 0x3".
CEvent semGive(double time, int id, int count, uint8_t state = 0) {
  CEvent e(21, time, 2, id, count);
  e.state = state;
  return e;
}

// Makes a simulator log and returns its path.
std::string simLog(const testutil::TempDir& dir, const std::string& options = "") {
  std::string path = dir.file("sim.log");
  // The fixed seed makes each run read the same log. The check is an EXPECT because an ASSERT
  // cannot be used in a function that returns a value.
  EXPECT_TRUE(testutil::ztsimLog(path, "--seed 4 --events 3000 " + options));
  return path;
}

// Each test gets a fresh interpreter and an event base with four contexts, reachable as x, x.tA,
// x.tB, x.int2 and x.quiet. The fixture owns both through raw pointers: a test that destroys the
// event base, from C++ or by script, must set eb_ to null, or TearDown() deletes it a second time.
class TclLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interp_ = Tcl_CreateInterp();
    eb_ = new ZTEventBase(interp_);
    CEventBase* core = eb_->core();
    // The contexts are added out of priority order, while names lists them by rising priority:
    // int2 (-3), tA (10), tB (20), quiet (30).
    a_ = core->contextAdd("tA", 5, 10, 0);
    b_ = core->contextAdd("tB", 0xFFFFFFFFu, 20, 0);
    irq_ = core->contextAdd("int2", 2, -3, 0);
    empty_ = core->contextAdd("quiet", 9, 30, 0);
    core->intervalSet(0.0, 2.5);
    // Two events share the time 2.0, which lets the index test tell "at or before" from "before".
    for (double t : {1.0, 2.0, 2.0, 3.0}) core->eventAdd(a_, semGive(t, 0x10, static_cast<int>(t)));
    for (int i = 0; i < 10; ++i) core->eventAdd(b_, semGive(0.1 * i, 0x20 + i, i, 3));
    ASSERT_EQ(eb_->tclCmdCreate(interp_, "x"), 0);
  }
  void TearDown() override {
    if (eb_) delete eb_;
    if (interp_) Tcl_DeleteInterp(interp_);
  }

  // "ok:<result>" or "error:<result>".
  std::string eval(const std::string& script) {
    int code = Tcl_Eval(interp_, script.c_str());
    return std::string(code == TCL_OK ? "ok:" : "error:") + Tcl_GetStringResult(interp_);
  }
  bool exists(const std::string& command) {
    Tcl_CmdInfo info;
    return Tcl_GetCommandInfo(interp_, command.c_str(), &info) != 0;
  }

  Tcl_Interp* interp_ = nullptr;
  ZTEventBase* eb_ = nullptr;
  CContext *a_ = nullptr, *b_ = nullptr, *irq_ = nullptr, *empty_ = nullptr;
};

TEST_F(TclLayerTest, EventBaseCommand) {
  const struct {
    const char* script;
    std::string expected;
  } cases[] = {
      {"x", "error:usage: requires at least one arg"},
      {"x names", "ok: int2 tA tB quiet"},
      {"x names extra words", "ok: int2 tA tB quiet"},
      {"x interval", "ok:0.000000 2.500000"},
      {"x handle", std::string("ok:") + ZTEventBase::handleFromPtr(eb_)},
      {"x Names", "error:unknown command Names"},
      {"x {}", "error:unknown command "},
      {"x destroyed", "error:unknown command destroyed"},
  };
  // names puts a blank in front of each name, hence "ok: int2". Subcommands match as whole words
  // and by case, so "destroyed" is refused and the event base lives on for the next case.
  for (const auto& c : cases) EXPECT_EQ(eval(c.script), c.expected) << c.script;
  EXPECT_STREQ(eb_->tclCommandName(), "x");
}

// Six decimals as long as they give the times back; times of 1 GHz ticks
// keep their nanoseconds, and every printed time reads back as it was.
TEST_F(TclLayerTest, IntervalKeepsEveryDigitTheTimesNeed) {
  const struct {
    double start, end;
    const char* expected;
  } cases[] = {
      {0.0, 2.5, "ok:0.000000 2.500000"},
      {0.000001, 1.25, "ok:0.000001 1.250000"},
      {1.0, 1234567891.0 / 1e9, "ok:1.000000 1.234567891"},
      {12.000000001, 12.000000002, "ok:12.000000001 12.000000002"},
  };
  for (const auto& c : cases) {
    // No delete is needed in this loop: "span destroy" at the end of each pass frees the object
    // and its command, so the name can be used again.
    ZTEventBase* eb = new ZTEventBase(interp_);
    eb->core()->intervalSet(c.start, c.end);
    ASSERT_EQ(eb->tclCmdCreate(interp_, "span"), 0);
    EXPECT_EQ(eval("span interval"), c.expected) << c.start << " " << c.end;
    double start = 0, end = 0;
    // This reads the result that the eval() above left in the interpreter, so it must come before
    // the next eval(). The comparisons below are exact: one digit too few in the text would give
    // another double.
    ASSERT_EQ(std::sscanf(Tcl_GetStringResult(interp_), "%lf %lf", &start, &end), 2);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(eval("span destroy"), "ok:");
  }
}

// Every core event base made on an interpreter registers the top-level
// commands there, also when it is made from inside a procedure.
TEST(TclLayer, CoreEventBaseRegistersTheTopLevelCommands) {
  Tcl_Interp* interp = Tcl_CreateInterp();
  Tcl_CreateCommand(
      interp, "makeBase",
      [](ClientData, Tcl_Interp* in, int, const char**) -> int {
        try {
          // The event base is gone again when the callback returns, yet the commands are looked up
          // after that: their registration outlasts the object that made it.
          CEventBase base(nullptr, in);
          return TCL_OK;
        } catch (const zt_error& e) {
          // The exception is turned into a Tcl error here because it must not travel through the C
          // frames of the interpreter.
          Tcl_SetObjResult(in, Tcl_NewStringObj(e.what(), -1));
          return TCL_ERROR;
        }
      },
      nullptr, nullptr);
  ASSERT_EQ(Tcl_Eval(interp, "proc p {} { makeBase }; p"), TCL_OK) << Tcl_GetStringResult(interp);
  EXPECT_NE(Tcl_FindCommand(interp, "ztEventBaseLoad", nullptr, 0), nullptr);
  EXPECT_NE(Tcl_FindCommand(interp, "ztCoordsCreate", nullptr, 0), nullptr);
  Tcl_DeleteInterp(interp);
}

TEST_F(TclLayerTest, UnknownSubcommandIsReportedInFull) {
  // A word this long would show a message that was cut to a fixed buffer.
  std::string word(5000, 'w');
  EXPECT_EQ(eval("x " + word), "error:unknown command " + word);
  EXPECT_EQ(eval("x.tA " + word), "error:unknown command " + word);
}

TEST_F(TclLayerTest, EventBaseWithoutContextsHasNoNames) {
  ZTEventBase* bare = new ZTEventBase(interp_);
  ASSERT_EQ(bare->tclCmdCreate(interp_, "bare"), 0);
  EXPECT_EQ(eval("bare names"), "ok:");
  EXPECT_EQ(eval("bare destroy"), "ok:");
  EXPECT_FALSE(exists("bare"));
}

TEST_F(TclLayerTest, ContextCommandIdentity) {
  const struct {
    const char* script;
    const char* expected;
  } cases[] = {
      {"x.tA taskId", "ok:0x00000005"},
      {"x.tB taskId", "ok:0xffffffff"},
      {"x.int2 priority", "ok:-3"},
      {"x.tA priority", "ok:10"},
      {"x.tA events", "ok:4"},
      {"x.quiet events", "ok:0"},
      {"x.tA", "error:usage: requires at least one arg"},
      {"x.tA Events", "error:unknown command Events"},
      {"x.tA third", "error:unknown command third"},
      {"x.tA {}", "error:unknown command "},
  };
  // taskId prints the unsigned id as eight hex digits, so 0xFFFFFFFF does not turn into -1, while
  // priority is a signed decimal.
  for (const auto& c : cases) EXPECT_EQ(eval(c.script), c.expected) << c.script;
}

TEST_F(TclLayerTest, ContextIndexCountsEventsAtOrBeforeTheTime) {
  // The events of tA lie at 1, 2, 2 and 3, so time 2 gives 3. That count is also the position of
  // the first event after the time.
  const struct {
    const char* script;
    const char* expected;
  } cases[] = {
      {"x.tA index 2", "ok:3"},
      {"x.tA index 0.5", "ok:0"},
      {"x.tA index 3", "ok:4"},
      {"x.tA index 1.0e0", "ok:1"},
      {"x.tA index 2.0 ", "ok:3"},  // blanks after the number are fine
      {"x.tA index 2junk", "error:usage: x.tA index time ?word? ?varName?"},  // a number and more is none
      {"x.quiet index 1", "ok:0"},
      {"x.tA index", "error:usage: x.tA index time ?word? ?varName?"},
      {"x.tA index abc", "error:usage: x.tA index time ?word? ?varName?"},
      {"x.tA index {}", "error:usage: x.tA index time ?word? ?varName?"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.script), c.expected) << c.script;

  // The variable is set only when both optional words are there. The first of them has no effect
  // on the count.
  EXPECT_EQ(eval("x.tA index 2 ignored where"), "ok:3");
  EXPECT_EQ(eval("set where"), "ok:3");
  EXPECT_EQ(eval("x.tA index 0.5 ignored"), "ok:0");  // four words: no variable
  EXPECT_EQ(eval("set where"), "ok:3");
  // A count cannot be stored in an array variable, so the command fails with Tcl's own message
  // instead of returning 3.
  EXPECT_EQ(eval("array set arr {}; x.tA index 2 w arr"), "error:can't set \"arr\": variable is array");
}

TEST_F(TclLayerTest, ContextEventPositions) {
  const std::string last = "ok:semGive 0.9 { semId=0x29 count=0x9      } 0x3";
  // The position is the number the word starts with, after blanks and a sign, so "3rd" is 3. It is
  // reported as an unsigned 32-bit value, which makes -1 appear as 4294967295; the value too large
  // for 32 bits ends there as well. -format counts only with exactly one word after it; a missing
  // format, an extra word or another option gives the default text.
  const struct {
    const char* script;
    std::string expected;
  } cases[] = {
      {"x.tB 9", last},
      {"x.tB 10", "error:invalid index 10"},
      {"x.tB -1", "error:invalid index 4294967295"},
      {"x.tB 99999999999", "error:invalid index 4294967295"},
      {"x.tB 3rd", "ok:semGive 0.3 { semId=0x23 count=0x3      } 0x3"},
      {"x.tB { +2}", "ok:semGive 0.2 { semId=0x22 count=0x2      } 0x3"},
      {"x.tB 0 -format {%n at %t: %1}", "ok:semGive at 0: semId=0x20"},
      {"x.tB 1 -format", "ok:semGive 0.1 { semId=0x21 count=0x1      } 0x3"},
      {"x.tB 1 -fmt {%n}", "ok:semGive 0.1 { semId=0x21 count=0x1      } 0x3"},
      {"x.tB 1 -format {%n} extra", "ok:semGive 0.1 { semId=0x21 count=0x1      } 0x3"},
      {"x.quiet 0", "error:invalid index 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.script), c.expected) << c.script;
}

TEST_F(TclLayerTest, PrintOnLevels) {
  // Splits the output into lines, so that the cases below can compare by line number.
  auto lines = [&](int level) {
    std::ostringstream out;
    eb_->printOn(out, level);
    std::vector<std::string> result;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  };
  const std::string head = "ZTEventBase : <unknown> with 4 contexts, from 0 to 2.5";
  EXPECT_EQ(lines(0), std::vector<std::string>{head});
  EXPECT_EQ(lines(1), std::vector<std::string>{head});
  const std::vector<std::string> two = {head, "ZTContext : int2 taskId:2 priority:-3 with 0 events.",
                                        "ZTContext : tA taskId:5 priority:10 with 4 events.",
                                        "ZTContext : tB taskId:4294967295 priority:20 with 10 events.",
                                        "ZTContext : quiet taskId:9 priority:30 with 0 events."};
  EXPECT_EQ(lines(2), two);
  std::vector<std::string> three = lines(3);
  ASSERT_EQ(three.size(), 5u + 14u);
  EXPECT_EQ(three[2], two[2]);
  EXPECT_EQ(three[3], "semGive 1 { semId=0x10 count=0x1      } 0x0");
  EXPECT_EQ(three[7], two[3]);
  EXPECT_EQ(three[17], "semGive 0.9 { semId=0x29 count=0x9      } 0x3");
  EXPECT_EQ(three[18], two[4]);
  // Levels above 3 add nothing more.
  EXPECT_EQ(lines(7).size(), three.size());
}

TEST_F(TclLayerTest, EventTextSharesOneBuffer) {
  const char* first = eb_->eventAsString(ZTContext(a_)[0]);
  EXPECT_STREQ(first, "semGive 1 { semId=0x10 count=0x1      } 0x0");
  const char* second = eb_->eventAsString(ZTContext(b_)[1], "%n/%2");
  // Both calls return the same address, so the text behind first is now that of the second event.
  // A caller that wants to keep a text must copy it before the next call.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "semGive/count=0x1");
  ZTEventBase other(interp_);
  EXPECT_EQ(other.eventAsString(ZTEvent(1.0), "%t"), first);  // shared by all event bases
  EXPECT_STREQ(first, "1");
}

TEST_F(TclLayerTest, EventNamesFallBackDifferently) {
  // A type without a dictionary entry. The three ways to its name each have their own fallback:
  // "unknown" from the event base, "UNKNOWN" from the event, and "UNKNOWN EVENT TYPE" in the
  // printed text.
  CEvent odd(9999, 4.0, 0);
  odd.state = 0;
  eb_->core()->eventAdd(empty_, odd);
  ZTEvent ev = ZTContext(empty_)[0];
  EXPECT_STREQ(eb_->eventName(ev), "unknown");
  EXPECT_STREQ(ev.name(), "UNKNOWN");
  EXPECT_STREQ(eb_->eventName(ZTContext(a_)[0]), "semGive");
  EXPECT_EQ(eval("x.quiet 0"), "ok:UNKNOWN EVENT TYPE");
}

// The script is the list {cmd text contextName}: the procedure gets two
// arguments, each exactly as given.
TEST_F(TclLayerTest, EventApplyTclCmdPassesThreeWords) {
  ASSERT_EQ(eval("proc show {args} {set ::pwned 0; return [llength $args]|[join $args |]}"), "ok:");
  // The name holds a command substitution, a variable and an unmatched brace. If the script were
  // pasted together as plain text, Tcl would run the substitution and set pwned to 1, or fail on
  // the brace.
  CContext* nasty = eb_->core()->contextAdd("a [set ::pwned 1] {b $x", 1, 1, 0);
  eb_->core()->eventAdd(nasty, semGive(1.5, 1, 2));
  EXPECT_STREQ(eb_->eventApplyTclCmd(ZTCtxIter(nasty, 0), "show"),
               "2|semGive 1.5 { semId=0x1 count=0x2      } 0x0|a [set ::pwned 1] {b $x");
  EXPECT_EQ(eval("set ::pwned"), "ok:0");
  // The command word is one word too, whatever it holds.
  ASSERT_EQ(eval("proc {my show} {args} {return [llength $args]}"), "ok:");
  EXPECT_STREQ(eb_->eventApplyTclCmd(ZTCtxIter(a_, 1), "my show"), "2");
  // Parsed as plain text this would be a comment and give an empty result; as a quoted word it is
  // looked up as a command.
  EXPECT_STREQ(eb_->eventApplyTclCmd(ZTCtxIter(a_, 1), "#comment"), "invalid command name \"#comment\"");
  // A failing procedure shows only through its message.
  EXPECT_STREQ(eb_->eventApplyTclCmd(ZTCtxIter(a_, 1), "error"),
               "semGive 2 { semId=0x10 count=0x2      } 0x0");
  // tA has events 0 to 3, so position 4 throws; errorOf appends the error code 3 and the index 4
  // to the message.
  EXPECT_EQ(testutil::errorOf([&] { eb_->eventApplyTclCmd(ZTCtxIter(a_, 4), "show"); }),
            "CContext::eventGet()|3|4");
}

TEST_F(TclLayerTest, DestroyRemovesEveryCommandOfTheEventBase) {
  // The commands under x stay in place beside those under y; only the name reported by
  // tclCommandName() moves to the latest.
  ASSERT_EQ(eb_->tclCmdCreate(interp_, "y"), 0);  // a second set
  EXPECT_STREQ(eb_->tclCommandName(), "y");
  // After this, removal by remembered name would miss the renamed command, and after the next line
  // it would delete a procedure that belongs to the script. The checks below rule out both.
  ASSERT_EQ(eval("rename x.tB renamed"), "ok:");
  ASSERT_EQ(eval("proc y.tA {} {return mine}"), "ok:");  // replaces a context command
  // The handle must be taken while the object exists; afterwards it has to resolve to null.
  const std::string handle = ZTEventBase::handleFromPtr(eb_);
  EXPECT_EQ(eval("x destroy"), "ok:");
  eb_ = nullptr;
  for (const char* gone : {"x", "x.tA", "x.int2", "x.quiet", "renamed", "y", "y.tB", "y.int2"})
    EXPECT_FALSE(exists(gone)) << gone;
  EXPECT_EQ(eval("y.tA"), "ok:mine");  // the script's own procedure stays
  EXPECT_EQ(ZTEventBase::ptrFromHandle(handle), nullptr);
  EXPECT_EQ(eval("x names"), "error:invalid command name \"x\"");
}

TEST_F(TclLayerTest, DeletedContextMakesItsCommandFail) {
  // The command outlives its context and must notice that the context is gone. From here on a_ no
  // longer points to a context.
  eb_->core()->contextDelete(a_);
  EXPECT_EQ(eval("x.tA events"), "error:context of command x.tA no longer exists");
  EXPECT_EQ(eval("x names"), "ok: int2 tB quiet");
}

TEST_F(TclLayerTest, AttachedCommandsGoWithTheEventBase) {
  static int calls = 0;
  // The lambda has no captures, so that it converts to a plain function pointer. It reaches calls
  // because that is static, and step through the data pointer, so step must live as long as the
  // command.
  auto proc = [](void* data, Tcl_Interp*, int, const char*[]) {
    calls += *static_cast<int*>(data);
    return TCL_OK;
  };
  int step = 2;
  ASSERT_EQ(eb_->tclCommandAttach(interp_, "cursor", proc, &step), 0);
  EXPECT_EQ(eval("cursor; cursor"), "ok:");
  // Two runs add step, which is 2, each time.
  EXPECT_EQ(calls, 4);
  delete eb_;
  eb_ = nullptr;
  EXPECT_FALSE(exists("cursor"));
  EXPECT_FALSE(exists("x"));
}

TEST_F(TclLayerTest, ErrorsOfTheLibraryBecomeTheCommandsError) {
  auto proc = [](void*, Tcl_Interp*, int, const char*[]) -> int {
    throw zt_error("Pagefile::read : read failed", 2, 7);
  };
  ASSERT_EQ(eb_->tclCommandAttach(interp_, "failing", proc, nullptr), 0);
  // Only the message becomes the command's result; the code 2 and the index 7 do not appear in it.
  // The next line shows that the interpreter still works afterwards.
  EXPECT_EQ(eval("failing"), "error:Pagefile::read : read failed");
  EXPECT_EQ(eval("x names"), "ok: int2 tA tB quiet");
}

TEST_F(TclLayerTest, CommandsInAnotherInterpreter) {
  Tcl_Interp* child = Tcl_CreateInterp();
  ASSERT_EQ(eb_->tclCmdCreate(child, "far"), 0);
  ASSERT_EQ(Tcl_Eval(child, "far.tA events"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(child), "4");
  Tcl_DeleteInterp(child);  // its commands go; the event base stays
  EXPECT_EQ(eval("x.tA events"), "ok:4");

  // Now the other way round: the event base goes first and has to take its commands out of an
  // interpreter that is still alive.
  child = Tcl_CreateInterp();
  ASSERT_EQ(eb_->tclCmdCreate(child, "far"), 0);
  delete eb_;
  eb_ = nullptr;
  Tcl_CmdInfo info;
  EXPECT_EQ(Tcl_GetCommandInfo(child, "far", &info), 0);
  EXPECT_EQ(Tcl_GetCommandInfo(child, "far.tA", &info), 0);
  Tcl_DeleteInterp(child);
}

TEST_F(TclLayerTest, NoCommandOnAnInterpreterBeingDeleted) {
  Tcl_Interp* doomed = Tcl_CreateInterp();
  // Holds the interpreter's memory past Tcl_DeleteInterp(), so that it can still be passed to the
  // calls below. Tcl_Release() then lets it go.
  Tcl_Preserve(doomed);
  Tcl_DeleteInterp(doomed);
  EXPECT_EQ(eb_->tclCmdCreate(doomed, "late"), 1);
  EXPECT_EQ(ZTContext(a_).tclCmdCreate(doomed, "late.tA"), 1);
  Tcl_Release(doomed);
  // A context object with nothing behind it is refused too, even on a live interpreter.
  EXPECT_EQ(ZTContext().tclCmdCreate(interp_, "none"), 1);
  EXPECT_FALSE(exists("none"));
}

// --- ztEventBaseLoad ---------------------------------------------------------

class LoadCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interp_ = Tcl_CreateInterp();
    ASSERT_EQ(Dazazi_Init(interp_), TCL_OK);
    log_ = simLog(dir_);
  }
  // The event bases loaded by script belong to the interpreter and are destroyed with it, so there
  // is nothing else to delete here.
  void TearDown() override {
    if (interp_) Tcl_DeleteInterp(interp_);
  }
  std::string eval(const std::string& script) {
    int code = Tcl_Eval(interp_, script.c_str());
    return std::string(code == TCL_OK ? "ok:" : "error:") + Tcl_GetStringResult(interp_);
  }
  // Loads the log as command eb and turns the returned handle into a pointer; substr(3) drops the
  // "ok:" that eval() puts in front. The caller must not delete the object: "eb destroy" or the
  // end of the interpreter does that. The braces keep the path one word.
  ZTEventBase* load(const std::string& options) {
    std::string r = eval("ztEventBaseLoad {" + log_ + "} eb " + options);
    EXPECT_EQ(r.rfind("ok:zteb", 0), 0u) << r;
    return ZTEventBase::ptrFromHandle(r.substr(3));
  }

  testutil::TempDir dir_;
  std::string log_;
  Tcl_Interp* interp_ = nullptr;
};

TEST_F(LoadCommandTest, VerbosityFromTheOptionWordsLength) {
  // The level is the length of the option word without its dash, whatever follows the v:
  // "-vxxxxxx" gives 7. The last such option wins, so "-vv -v" gives 1, and unknown options are
  // skipped.
  const struct {
    const char* options;
    int verbosity;
  } cases[] = {{"", 0},       {"-v", 1},       {"-vv", 2},    {"-vvv", 3},  {"-vxxxxxx", 7},
               {"-vv -v", 1}, {"-v -vvvv", 4}, {"-x -vv", 2}, {"-dump", 0}, {"-q -r -s", 0}};
  for (const auto& c : cases) {
    ZTEventBase* eb = load(c.options);
    ASSERT_NE(eb, nullptr) << c.options;
    EXPECT_EQ(eb->core()->getVerbosity(), c.verbosity) << c.options;
    EXPECT_EQ(eval("eb destroy"), "ok:");
  }
}

TEST_F(LoadCommandTest, DumpWritesOneLinePerRecord) {
  std::string dump = dir_.file("dump.txt");
  ZTEventBase* eb = load("-dump {" + dump + "}");
  ASSERT_NE(eb, nullptr);
  std::string text = testutil::readFile(dump);
  EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\n')), eb->numEvents());
  // A dump file that cannot be opened loads without one.
  EXPECT_EQ(eval("eb destroy"), "ok:");
  EXPECT_NE(load("-dump /no/such/dir/dump.txt"), nullptr);
}

TEST_F(LoadCommandTest, DeletingTheInterpreterDestroysItsEventBases) {
  testutil::TempDir pages;
  // Page files made from here on land in a directory of their own, where the end of the test can
  // count what is left.
  testutil::ScopedEnv tmp("TMP", pages.path().c_str());
  ZTEventBase* first = load("");
  ASSERT_EQ(eval("ztEventBaseLoad {" + log_ + "} other").substr(0, 7), "ok:zteb");
  const std::string handle = ZTEventBase::handleFromPtr(first);
  // A host's own object on the same interpreter lives on without it.
  ZTEventBase* own = new ZTEventBase(interp_);
  ASSERT_EQ(own->load(log_.c_str()), 0);
  ASSERT_EQ(own->tclCmdCreate(interp_, "own"), 0);
  // Both texts are fetched before the interpreter goes, which puts this event's type into the
  // cache that the later calls depend on.
  const std::string text = own->eventAsString((*own)[0][0]);
  const std::string name = own->eventName((*own)[0][0]);

  Tcl_DeleteInterp(interp_);
  // Keeps TearDown() from deleting the interpreter again.
  interp_ = nullptr;
  EXPECT_EQ(ZTEventBase::ptrFromHandle(handle), nullptr);
  // The object has dropped its pointer to the interpreter: its events can still be read, but
  // another load(), which needs one, fails with an error.
  EXPECT_EQ(own->tclInterp(), nullptr);
  EXPECT_GT(own->size(), 0u);
  // Types looked up before still render from the cache; others are unknown.
  EXPECT_EQ(own->eventAsString((*own)[0][0]), text);
  EXPECT_EQ(own->eventName((*own)[0][0]), name);
  EXPECT_STREQ(own->eventName(ZTEvent(1.0)), "unknown");  // type 71 is never in a log
  EXPECT_STREQ(own->core()->eventDictLookup(71, nullptr) ? "found" : "unknown", "unknown");
  EXPECT_EQ(testutil::errorOf([&] { own->load(log_.c_str()); }), "No Tcl Interpreter|5|0");
  // Its page file must be gone before the directory is counted, so this cannot move below the
  // loop.
  delete own;
  // Every page file is gone with its event base.
  DIR* d = opendir(pages.path().c_str());
  // Names that start with a dot are left out, which skips the directory's own "." and ".."
  // entries.
  int entries = 0;
  while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(entries, 0);
}

}  // namespace
