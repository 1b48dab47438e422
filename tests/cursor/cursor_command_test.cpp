// ztCoordsCreate and the cursor command, in a real interpreter, over a
// small event base built by hand.
#include <gtest/gtest.h>
#include <malloc.h>
#include <tcl.h>

#include <cstdlib>
#include <string>

#include "cursor_fixture.h"

namespace {

using cursortest::EventBaseTest;

class CursorCommandTest : public EventBaseTest {
 protected:
  // Contexts A (events of type 13 at 1, 2, 3; type 12 at 4), B (13 at 1.5)
  // and E (no events), in that order.
  void SetUp() override {
    EventBaseTest::SetUp();
    a_ = context("A", 1);
    b_ = context("B", 2);
    context("E", 3);
    events(a_, {1.0, 2.0, 3.0});
    event(a_, 4.0, 12, {7});
    events(b_, {1.5});
  }

  std::string create(const std::string& words) { return eval("ztCoordsCreate " + words); }
  static int number(const std::string& cursorHandle) { return std::atoi(cursorHandle.c_str() + 4); }
  bool hasCommand(const std::string& name) {
    Tcl_CmdInfo info;
    return Tcl_GetCommandInfo(interp_, name.c_str(), &info) != 0;
  }
  std::string deref() { return eval("cur * -format {%n %t}"); }

  CContext* a_ = nullptr;
  CContext* b_ = nullptr;
};

TEST_F(CursorCommandTest, CreateGivesConsecutiveHandles) {
  std::string first = create("cur " + handle() + " 0");
  ASSERT_EQ(code(), TCL_OK) << first;
  EXPECT_EQ(first.substr(0, 4), "ztco");
  std::string second = create("cur2 " + handle() + " 0");
  ASSERT_EQ(code(), TCL_OK);
  EXPECT_EQ(number(second), number(first) + 1);
  EXPECT_TRUE(hasCommand("cur"));
  EXPECT_TRUE(hasCommand("cur2"));
}

TEST_F(CursorCommandTest, CreateFailures) {
  const std::string usage = "usage: ztCoordsCreate name handle time ?ctx? ?eventType?";
  int before = number(create("c0 " + handle() + " 0"));
  struct Case {
    std::string words, result;
  } cases[] = {
      {"", usage},
      {"cur", usage},
      {"cur " + handle(), usage},
      {"cur zteb999999 0", "invalid event base handle"},
      {"cur {} 0", "invalid event base handle"},
      {"cur " + handle() + " abc", "bad time \"abc\": " + usage},
      {"cur " + handle() + " 1.5x", "bad time \"1.5x\": " + usage},
      {"cur " + handle() + " {}", "bad time \"\": " + usage},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.words);
    EXPECT_EQ(create(k.words), k.result);
    EXPECT_EQ(code(), TCL_ERROR);
    EXPECT_FALSE(hasCommand("cur"));
  }
  EXPECT_EQ(number(create("c1 " + handle() + " 0")), before + 1);  // no number was used
}

TEST_F(CursorCommandTest, StepsAndReads) {
  create("cur " + handle() + " 0");
  ASSERT_EQ(code(), TCL_OK);
  EXPECT_EQ(eval("cur contextName"), "A");
  EXPECT_EQ(deref(), "taskDelay 1");
  EXPECT_EQ(eval("cur ++"), "1");
  EXPECT_EQ(eval("cur contextName"), "B");
  EXPECT_EQ(eval("cur ++"), "1");
  EXPECT_EQ(deref(), "taskDelay 2");
  EXPECT_EQ(eval("cur -- ignored words"), "1");
  EXPECT_EQ(deref(), "taskDelay 1.5");
  EXPECT_EQ(eval("cur timeSet 3.5"), "");
  EXPECT_EQ(deref(), "taskResume 4");
  EXPECT_EQ(eval("cur ++"), "0");
  EXPECT_EQ(code(), TCL_OK);
  EXPECT_EQ(deref(), "taskResume 4");
}

TEST_F(CursorCommandTest, ContextWordAndEventTypeWord) {
  create("cur " + handle() + " 0 B");  // B selected, but the first step found A@1
  EXPECT_EQ(eval("cur contextName"), "A");
  eval("cur contextLock 1");
  EXPECT_EQ(eval("cur ++"), "1");
  EXPECT_EQ(eval("cur contextName"), "A");
  create("late " + handle() + " 100 B");  // nothing found: B stays selected
  eval("late contextLock 1");
  EXPECT_EQ(eval("late --"), "1");
  EXPECT_EQ(eval("late contextName"), "B");

  create("cur2 " + handle() + " 0 nosuch " + std::to_string(65536 + 12));
  eval("cur2 eventTypeLock 1");  // the type word counted modulo 65536
  EXPECT_EQ(eval("cur2 ++"), "1");
  EXPECT_EQ(eval("cur2 * -format {%n %t}"), "taskResume 4");
}

TEST_F(CursorCommandTest, DerefFormats) {
  create("cur " + handle() + " 0");
  std::string defaultText = eval("cur *");
  ASSERT_EQ(code(), TCL_OK);
  EXPECT_NE(defaultText.find("taskDelay"), std::string::npos);
  EXPECT_EQ(eval("cur * -format"), defaultText);
  EXPECT_EQ(eval("cur * -fmt {%n}"), defaultText);
  EXPECT_EQ(eval("cur * -format {%n} extra"), defaultText);
  EXPECT_EQ(eval("cur * -format {%n}"), "taskDelay");
}

TEST_F(CursorCommandTest, CursorAfterTheLastEvent) {
  create("cur " + handle() + " 100");
  EXPECT_EQ(eval("cur contextName"), "unknown");
  EXPECT_EQ(deref(), "taskDelay 1");  // index 0 of the first context
  EXPECT_EQ(eval("cur ++"), "0");
  EXPECT_EQ(eval("cur --"), "1");
  EXPECT_EQ(deref(), "taskResume 4");
  EXPECT_EQ(eval("cur contextName"), "A");
}

TEST_F(CursorCommandTest, DerefOnAContextWithoutEvents) {
  create("cur " + handle() + " 100 E");
  EXPECT_EQ(eval("cur *"), "invalid coords deref!");
  EXPECT_EQ(code(), TCL_ERROR);
}

TEST_F(CursorCommandTest, ContextLockWithAnotherContextDerefsTheSameIndex) {
  create("cur " + handle() + " 2.5");  // A#2 at 3
  eval("cur contextLock 1 B");
  EXPECT_EQ(eval("cur *"), "invalid coords deref!");  // B has one event
  EXPECT_EQ(eval("cur --"), "1");
  EXPECT_EQ(deref(), "taskDelay 1.5");
  eval("cur contextLock 1 A");
  EXPECT_EQ(deref(), "taskDelay 1");  // index 0 of A, not yet moved
  EXPECT_EQ(eval("cur ++"), "1");
  EXPECT_EQ(deref(), "taskDelay 2");
}

TEST_F(CursorCommandTest, ContextLockWithAnUnknownNameTakesTheFirstContext) {
  create("cur " + handle() + " 1.2");  // B#0
  eval("cur contextLock 1 nosuch");
  EXPECT_EQ(eval("cur ++"), "1");
  EXPECT_EQ(eval("cur contextName"), "A");
  EXPECT_EQ(deref(), "taskDelay 2");
  eval("cur contextLock 0");
  EXPECT_EQ(eval("cur --"), "1");
  EXPECT_EQ(eval("cur contextName"), "B");
}

TEST_F(CursorCommandTest, EventTypeLock) {
  create("cur " + handle() + " 0");
  eval("cur eventTypeLock 1");  // 71: nothing here has it
  EXPECT_EQ(eval("cur ++"), "0");
  eval("cur eventTypeLock 1 12");
  EXPECT_EQ(eval("cur ++"), "1");
  EXPECT_EQ(deref(), "taskResume 4");
  EXPECT_EQ(eval("cur --"), "0");
  eval("cur eventTypeLock 0");
  EXPECT_EQ(eval("cur --"), "1");
  EXPECT_EQ(deref(), "taskDelay 3");
  eval("cur eventTypeLock yes 12");  // not a number: off
  EXPECT_EQ(eval("cur --"), "1");
  EXPECT_EQ(deref(), "taskDelay 2");
}

TEST_F(CursorCommandTest, LockWordsWithoutValuesChangeNothing) {
  create("cur " + handle() + " 0");
  for (const char* words : {"contextLock", "eventTypeLock", "timeSet"}) {
    SCOPED_TRACE(words);
    EXPECT_EQ(eval(std::string("cur ") + words), "");
    EXPECT_EQ(code(), TCL_OK);
    EXPECT_EQ(deref(), "taskDelay 1");
  }
  EXPECT_EQ(eval("cur ++"), "1");
  EXPECT_EQ(eval("cur contextName"), "B");
}

TEST_F(CursorCommandTest, NonNumericTimeIsAnErrorAndDoesNotMove) {
  create("cur " + handle() + " 1.2");
  for (const char* word : {"abc", "1.5x", "{}", "0x", "nan"}) {
    SCOPED_TRACE(word);
    std::string result = eval(std::string("cur timeSet ") + word);
    EXPECT_EQ(code(), TCL_ERROR);
    EXPECT_NE(result.find("usage: cur timeSet time"), std::string::npos) << result;
    EXPECT_EQ(deref(), "taskDelay 1.5");
  }
  EXPECT_EQ(eval("cur ++"), "1");  // the time is still 1.5
  EXPECT_EQ(deref(), "taskDelay 2");
  EXPECT_EQ(eval("cur timeSet 2.5e0"), "");
  EXPECT_EQ(deref(), "taskDelay 3");
}

TEST_F(CursorCommandTest, BadSubcommands) {
  create("cur " + handle() + " 0");
  struct Case {
    const char* script;
    const char* result;
  } cases[] = {
      {"cur", "usage: requires at least one arg"},  {"cur +", "unknown command +"},
      {"cur DESTROY", "unknown command DESTROY"},   {"cur {}", "unknown command "},
      {"cur timeset 1", "unknown command timeset"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.script);
    EXPECT_EQ(eval(k.script), k.result);
    EXPECT_EQ(code(), TCL_ERROR);
  }
  std::string longWord(3000, 'x');
  EXPECT_EQ(eval("cur " + longWord), "unknown command " + longWord);
}

TEST_F(CursorCommandTest, DestroyRemovesOnlyTheCommand) {
  create("cur " + handle() + " 0");
  create("other " + handle() + " 0");
  EXPECT_EQ(eval("cur destroy"), "");
  EXPECT_EQ(code(), TCL_OK);
  EXPECT_FALSE(hasCommand("cur"));
  EXPECT_EQ(eval("other ++"), "1");
}

TEST_F(CursorCommandTest, RenamedCommandDestroysByItsNewName) {
  create("cur " + handle() + " 0");
  eval("rename cur moved");
  EXPECT_EQ(eval("moved destroy"), "");
  EXPECT_FALSE(hasCommand("moved"));
}

TEST_F(CursorCommandTest, EventBaseDestroyedUnderTheCursor) {
  std::string eb = handle();
  create("cur " + eb + " 0");
  ASSERT_EQ(code(), TCL_OK);
  eb_.reset();
  // A new event base may take the old one's memory: the cursor must still
  // know that its own event base is gone.
  eb_ = std::make_unique<ZTEventBase>(interp_);
  for (const char* sub :
       {"++", "--", "*", "timeSet 1", "contextName", "contextLock 1 A", "eventTypeLock 1 12"}) {
    SCOPED_TRACE(sub);
    EXPECT_EQ(eval(std::string("cur ") + sub), "the event base " + eb + " of cursor cur has been destroyed");
    EXPECT_EQ(code(), TCL_ERROR);
  }
  EXPECT_EQ(eval("cur bogus"), "unknown command bogus");
  EXPECT_EQ(eval("cur destroy"), "");
  EXPECT_EQ(code(), TCL_OK);
  EXPECT_FALSE(hasCommand("cur"));
  EXPECT_EQ(create("cur " + eb + " 0"), "invalid event base handle");
}

TEST_F(CursorCommandTest, CursorsOfDestroyedEventBasesGiveTheirWalksBack) {
  // Each round: an event base, a cursor that steps (so it has a walk), then
  // the next round's event base in its place. The cursors stay, as their
  // commands may; the walks, a few kB each, must not pile up with them.
  const int rounds = 400;
  const size_t before = mallinfo2().uordblks;
  std::string last;
  for (int i = 0; i < rounds; ++i) {
    eb_ = std::make_unique<ZTEventBase>(interp_);
    events(context("A", 1), {1.0, 2.0, 3.0});
    events(context("B", 2), {1.5});
    last = "c" + std::to_string(i);
    create(last + " " + handle() + " 0");
    ASSERT_EQ(code(), TCL_OK);
    ASSERT_EQ(eval(last + " ++"), "1");
    ASSERT_EQ(eval(last + " contextName"), "B");
    if (i % 2) eval("c" + std::to_string(i - 1) + " destroy");
  }
  // What stays of a round: the cursor, its entry in the registry and its
  // command, and what the interpreter keeps of an event base, about 1 kB
  // in all. A walk over these two contexts would add 3 kB more (it waits
  // for the sweep at most until the number of cursors has doubled).
  const double perRound = (double(mallinfo2().uordblks) - double(before)) / rounds;
  EXPECT_LT(perRound, 2048);
  // The cursor of the live event base keeps its walk and goes on from it.
  EXPECT_EQ(eval(last + " ++"), "1");
  EXPECT_EQ(eval(last + " contextName"), "A");
  // Cursors destroyed on a live event base give their walks back at once.
  const size_t live = mallinfo2().uordblks;
  for (int i = 0; i < rounds; ++i) {
    create("d " + handle() + " 0");
    ASSERT_EQ(eval("d ++"), "1");
    eval("d destroy");
  }
  EXPECT_LT((double(mallinfo2().uordblks) - double(live)) / rounds, 1024);
  const int firstKept = std::atoi(handle().c_str() + 4) - (rounds - 1) + 1;  // c1's event base
  EXPECT_EQ(eval("c1 ++"),
            "the event base zteb" + std::to_string(firstKept) + " of cursor c1 has been destroyed");
}

TEST_F(CursorCommandTest, HostMadeCommandOnAHostCursor) {
  ZTCoords cursor(eb_.get(), 0.0, ZTCoords::anyContext(), ZTCoords::anyEvent(), 0, 0);
  Tcl_CreateCommand(interp_, "hc", ZTCoords::tclCmdHandler, &cursor, nullptr);
  EXPECT_EQ(eval("hc ++"), "1");
  EXPECT_EQ(eval("hc contextName"), "B");
  ZTCoords nowhere;
  Tcl_CreateCommand(interp_, "hn", ZTCoords::tclCmdHandler, &nowhere, nullptr);
  EXPECT_EQ(eval("hn ++"), "0");
  EXPECT_EQ(eval("hn *"), "invalid coords deref!");
  EXPECT_EQ(eval("hn contextName"), "unknown");
  EXPECT_EQ(eval("hn contextLock 1 A"), "");
  eval("hc destroy");
  eval("hn destroy");
}

}  // namespace
