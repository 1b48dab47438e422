// ZTEventBase's load in steps (loadBegin, loadStep, loadCancel): the same
// event base, report, answers and errors as load, a cancel or a destroy
// part way that leaves nothing open, and steps bounded by their time.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tcl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api_support.h"
#include "dazazi/zt_event_base.h"
#include "test_util.h"

using testutil::errorOf;
using testutil::readFile;
using testutil::writeFile;

namespace {

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

std::string reportText(const ZTEventBase& eb) {
  std::string out;
  for (const ZTLoadReport::Field& f : eb.loadReport().fields())
    out += std::string(f.name) + "=" + std::to_string(f.value) + " ";
  return out;
}

// Steps of one piece each until the load is complete: the number of steps.
// Each step's bytes read and file size are checked on the way.
int stepToEnd(ZTEventBase& eb, int* result) {
  int steps = 0;
  int64_t last = 0;
  for (;;) {
    const int r = eb.loadStep(0);
    ++steps;
    if (r != 1) {
      *result = r;
      return steps;
    }
    EXPECT_EQ(eb.loading(), 1);
    EXPECT_GT(eb.loadBytesRead(), last);
    EXPECT_LE(eb.loadBytesRead() - last, 64 * 1024);
    last = eb.loadBytesRead();
    EXPECT_LT(last, eb.loadFileSize());
  }
}

class StepwiseLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    log_ = dir_.file("sim.log");
    apitest::makeLog(log_, 11, 40000);
  }
  testutil::TempDir dir_;
  std::string log_;
};

TEST_F(StepwiseLoadTest, GivesTheEventBaseAndReportOfALoad) {
  ZTEventBase whole;
  ASSERT_EQ(whole.load(log_.c_str()), 0);

  ZTEventBase stepped;
  ASSERT_EQ(stepped.loading(), 0);
  ASSERT_EQ(stepped.loadBegin(log_.c_str()), 0);
  EXPECT_EQ(stepped.loading(), 1);
  EXPECT_EQ(stepped.loadBytesRead(), 0);
  EXPECT_EQ(stepped.loadFileSize(), static_cast<int64_t>(readFile(log_).size()));
  int result = -2;
  const int steps = stepToEnd(stepped, &result);
  EXPECT_EQ(result, 0);
  EXPECT_GT(steps, 5);
  EXPECT_EQ(stepped.loading(), 0);

  EXPECT_EQ(apitest::describe(stepped), apitest::describe(whole));
  EXPECT_EQ(reportText(stepped), reportText(whole));
  EXPECT_EQ(stepped.collectionCount(), 1);
  EXPECT_STREQ(stepped.logFileName(), log_.c_str());
  // The first load's automatic command, as load makes it.
  EXPECT_EQ(std::string(stepped.tclCommandName()).rfind("__eb", 0), 0u) << stepped.tclCommandName();
  EXPECT_EQ(apitest::openOn(log_), 0);
  // A second load in steps is the object's second collection.
  ASSERT_EQ(stepped.loadBegin(log_.c_str()), 0);
  while (stepped.loadStep(1.0) == 1) {
  }
  EXPECT_EQ(stepped.collectionCount(), 2);
  EXPECT_EQ(stepped.numEvents(), 2 * whole.numEvents());
}

TEST_F(StepwiseLoadTest, AStepRunsForAboutItsTime) {
  ZTEventBase eb;
  ASSERT_EQ(eb.loadBegin(log_.c_str()), 0);
  ASSERT_EQ(eb.loadStep(0), 1);
  EXPECT_EQ(eb.loadBytesRead(), 64 * 1024);
  // A step long enough for the whole file completes it.
  EXPECT_EQ(eb.loadStep(60.0), 0);
  EXPECT_EQ(eb.loading(), 0);
  EXPECT_EQ(eb.loadBytesRead(), 0);
}

// The answers and errors of load, from the step where load gives them.
TEST_F(StepwiseLoadTest, FailsAsALoadFails) {
  ZTEventBase missing;
  EXPECT_EQ(missing.loadBegin(dir_.file("missing.log").c_str()), -1);
  EXPECT_EQ(missing.loading(), 0);
  EXPECT_EQ(missing.collectionCount(), 1);
  EXPECT_EQ(missing.loadFailure(), "No such file or directory");

  ZTEventBase directory;
  EXPECT_EQ(errorOf([&] { directory.loadBegin(dir_.path().c_str()); }),
            "Could not open file: " + dir_.path() + ": Is a directory|2|0");
  EXPECT_EQ(directory.loading(), 0);
  EXPECT_EQ(directory.collectionCount(), 0);

  // logBegin, then type 9, which the dictionary does not know.
  const std::string good = readFile(log_);
  std::string path = dir_.file("unknown.log");
  {
    ZTEventBase probe;
    writeFile(path, good.substr(0, 22) + std::string("\x09\x00", 2) + std::string(40, '\0'));
    const std::string expected = errorOf([&] { probe.load(path.c_str()); });
    ZTEventBase eb;
    ASSERT_EQ(eb.loadBegin(path.c_str()), 0);
    EXPECT_EQ(errorOf([&] { eb.loadStep(0); }), expected);
    EXPECT_EQ(expected, "Unknown event received : type=9 in record 2 at byte 22|5|0");
    EXPECT_EQ(eb.loading(), 0);
    EXPECT_EQ(eb.collectionCount(), 0);
    EXPECT_EQ(apitest::openOn(path), 0);
    EXPECT_EQ(errorOf([&] { eb.loadStep(0); }), "No Load In Progress|2|0");
  }

  ZTEventBase idle;
  EXPECT_EQ(errorOf([&] { idle.loadStep(0); }), "No Load In Progress|2|0");
  idle.loadCancel();  // nothing to cancel: no harm
  EXPECT_EQ(idle.collectionCount(), 0);
}

TEST_F(StepwiseLoadTest, OneLoadAtATime) {
  ZTEventBase eb;
  ASSERT_EQ(eb.loadBegin(log_.c_str()), 0);
  EXPECT_EQ(errorOf([&] { eb.loadBegin(log_.c_str()); }), "Load In Progress|2|0");
  EXPECT_EQ(errorOf([&] { eb.load(log_.c_str()); }), "Load In Progress|2|0");
  EXPECT_EQ(eb.loading(), 1);
  EXPECT_EQ(eb.loadStep(60.0), 0);
  EXPECT_EQ(eb.collectionCount(), 1);
}

// A cancel part way ends the load as an abort does: the file is closed,
// the events so far stay, nothing is counted, and the object loads again.
TEST_F(StepwiseLoadTest, CancelPartWayLeavesACleanObject) {
  ZTEventBase eb;
  ASSERT_EQ(eb.loadBegin(log_.c_str()), 0);
  ASSERT_EQ(eb.loadStep(0), 1);
  ASSERT_EQ(eb.loadStep(0), 1);
  EXPECT_EQ(apitest::openOn(log_), 1);
  eb.loadCancel();
  EXPECT_EQ(eb.loading(), 0);
  EXPECT_EQ(apitest::openOn(log_), 0);
  EXPECT_EQ(eb.collectionCount(), 0);
  EXPECT_STREQ(eb.logFileName(), "");
  EXPECT_STREQ(eb.tclCommandName(), "");
  EXPECT_GT(eb.numEvents(), 0);
  EXPECT_EQ(errorOf([&] { eb.loadStep(0); }), "No Load In Progress|2|0");
  eb.loadCancel();  // twice: no harm

  ZTEventBase aborted;
  auto stop = [](void*, int, int) { return 0; };
  EXPECT_EQ(errorOf([&] { aborted.load(log_.c_str(), stop, nullptr); }), "Aborted|2|0");
  EXPECT_EQ(aborted.collectionCount(), eb.collectionCount());
  EXPECT_STREQ(aborted.logFileName(), eb.logFileName());

  ASSERT_EQ(eb.loadBegin(log_.c_str()), 0);
  while (eb.loadStep(1.0) == 1) {
  }
  EXPECT_EQ(eb.collectionCount(), 1);
  EXPECT_STREQ(eb.logFileName(), log_.c_str());
}

// Destroying the object part way through a load closes the file and
// removes the page file.
TEST_F(StepwiseLoadTest, DestroyedPartWayLeavesNothing) {
  testutil::TempDir scratch;
  const std::string pages = scratch.file("pages");
  ASSERT_EQ(mkdir(pages.c_str(), 0700), 0);
  testutil::ScopedEnv tmp("TMP", pages.c_str());
  {
    ZTEventBase eb;
    ASSERT_EQ(eb.loadBegin(log_.c_str()), 0);
    ASSERT_EQ(eb.loadStep(0), 1);
    EXPECT_EQ(apitest::openOn(log_), 1);
  }
  EXPECT_EQ(apitest::openOn(log_), 0);
  EXPECT_TRUE(entries(pages).empty());
}

// The interpreter (and with it the dictionary) gone between two steps: the
// next step says so and ends the load.
TEST_F(StepwiseLoadTest, AnInterpreterGoneBetweenStepsEndsTheLoad) {
  Tcl_Interp* interp = Tcl_CreateInterp();
  ZTEventBase eb(interp);
  ASSERT_EQ(eb.loadBegin(log_.c_str()), 0);
  ASSERT_EQ(eb.loadStep(0), 1);
  Tcl_DeleteInterp(interp);
  EXPECT_EQ(errorOf([&] { eb.loadStep(0); }), "No Tcl Interpreter|5|0");
  EXPECT_EQ(eb.loading(), 0);
  EXPECT_EQ(apitest::openOn(log_), 0);
}

}  // namespace
