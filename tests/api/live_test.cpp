// Live collection over real loopback TCP connections to the simulator in
// target mode (which writes in small, irregular pieces): the host reads
// whenever poll says a socket is readable, as a real host does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "api_support.h"
#include "dazazi/zt_event_base.h"
#include "dazazi/zt_handles.h"
#include "test_util.h"

using testutil::readFile;

namespace {

const char kOptions[] = "--seed 11 --events 4000";

// Reads every socket whenever it is readable until each has ended, then
// ends its collection. False when a socket stays silent for 20 s.
bool collect(ZTEventBase& eb, std::vector<int> sockets) {
  while (!sockets.empty()) {
    std::vector<pollfd> fds;
    for (int s : sockets) fds.push_back({s, POLLIN | POLLPRI, 0});
    if (poll(fds.data(), fds.size(), 20000) <= 0) return false;
    for (const pollfd& p : fds) {
      if (!p.revents) continue;
      if (eb.readEventData(p.fd) < 0) {
        eb.endCollection(p.fd);
        sockets.erase(std::find(sockets.begin(), sockets.end(), p.fd));
      }
    }
  }
  return true;
}

class LiveTest : public ::testing::Test {
 protected:
  testutil::TempDir dir_;
};

TEST_F(LiveTest, LiveCollectionEqualsALoadOfTheSameLog) {
  std::string file = dir_.file("sim.log");
  apitest::makeLog(file, 11, 4000);
  ZTEventBase loaded;
  ASSERT_EQ(loaded.load(file.c_str()), 0);

  apitest::Target target(kOptions);
  ASSERT_GT(target.port(), 0);
  int s = apitest::connectLoopback(target.port());
  ASSERT_GE(s, 0);
  ZTEventBase* live = new ZTEventBase;
  live->beginCollection(s);
  const std::string capture = live->captureFileName();
  ASSERT_FALSE(capture.empty());
  EXPECT_STREQ(live->logFileName(), capture.c_str());
  struct stat st;
  ASSERT_EQ(stat(capture.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(live->collectionCount(), 1);

  ASSERT_TRUE(collect(*live, {s}));
  EXPECT_EQ(target.wait(), 0);
  EXPECT_EQ(live->readEventData(s), -1);  // ended: no collection on it any more
  EXPECT_EQ(std::string(live->tclCommandName()).rfind("__eb", 0), 0u);

  EXPECT_EQ(apitest::describe(*live), apitest::describe(loaded));
  EXPECT_EQ(readFile(capture), readFile(file));
  std::string saved = dir_.file("saved.log");
  EXPECT_EQ(live->saveAs(saved.c_str()), 0);
  EXPECT_EQ(readFile(saved), readFile(file));

  // The socket stays the host's.
  EXPECT_EQ(close(s), 0);
  delete live;
  EXPECT_FALSE(testutil::fileExists(capture));
  EXPECT_TRUE(testutil::fileExists(saved));
}

// The descriptor of this process that is open on path, or -1.
int descriptorOf(const std::string& path) {
  for (int fd = 0; fd < 1024; ++fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) return fd;
  }
  return -1;
}

// One capture write fails part way (the capture descriptor points at
// /dev/full for one read, then at the file again): the event base is
// still whole, but the capture has a hole and must not be saved.
TEST_F(LiveTest, AFailedCaptureWriteIsToldOnceAndSaveAsRefusesTheIncompleteCapture) {
  std::string file = dir_.file("sim.log");
  apitest::makeLog(file, 11, 4000);
  ZTEventBase loaded;
  ASSERT_EQ(loaded.load(file.c_str()), 0);

  apitest::Target target(kOptions);
  ASSERT_GT(target.port(), 0);
  int s = apitest::connectLoopback(target.port());
  ASSERT_GE(s, 0);
  ZTEventBase live;
  live.beginCollection(s);
  const int captureFd = descriptorOf(live.captureFileName());
  ASSERT_GE(captureFd, 0);
  const int saved = dup(captureFd);
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);

  testing::internal::CaptureStderr();
  int total = 0;
  bool failedOnce = false;
  for (;;) {
    pollfd p{s, POLLIN | POLLPRI, 0};
    ASSERT_GT(poll(&p, 1, 20000), 0);
    if (!failedOnce && total > 8192) {
      ASSERT_EQ(dup2(full, captureFd), captureFd);
    }
    const int r = live.readEventData(s);
    if (!failedOnce && total > 8192 && r > 0) {
      ASSERT_EQ(dup2(saved, captureFd), captureFd);
      failedOnce = true;
    }
    if (r < 0) break;
    total += r;
  }
  live.endCollection(s);
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(target.wait(), 0);
  close(saved);
  close(full);
  close(s);
  ASSERT_TRUE(failedOnce);

  EXPECT_EQ(apitest::describe(live), apitest::describe(loaded));  // the live data is whole
  EXPECT_EQ(live.captureIncomplete(), 1);
  EXPECT_EQ(live.loadReport().captureFailed, 1);
  EXPECT_EQ(loaded.loadReport().captureFailed, 0);
  EXPECT_EQ(loaded.captureIncomplete(), 0);
  EXPECT_NE(told.find(live.captureFileName()), std::string::npos) << told;
  EXPECT_EQ(told.find('\n'), told.size() - 1) << told;  // told once
  std::string copy = dir_.file("copy.log");
  const std::string error = testutil::errorOf([&] { live.saveAs(copy.c_str()); });
  EXPECT_NE(error.find("capture file failed"), std::string::npos) << error;
  EXPECT_NE(error.find("live event base is intact"), std::string::npos) << error;
  EXPECT_NE(error.find("|2|0"), std::string::npos) << error;
  EXPECT_FALSE(testutil::fileExists(copy));
}

TEST_F(LiveTest, TwoCollectionsAtOnceGetProcessorsZeroAndOne) {
  apitest::Target first("--seed 21 --events 2500");
  apitest::Target second("--seed 22 --events 3500 --tasks 5");
  ASSERT_GT(first.port(), 0);
  ASSERT_GT(second.port(), 0);
  int a = apitest::connectLoopback(first.port());
  int b = apitest::connectLoopback(second.port());
  ZTEventBase* eb = new ZTEventBase;
  eb->beginCollection(a);
  const std::string captureA = eb->captureFileName();
  eb->beginCollection(b);
  const std::string captureB = eb->captureFileName();
  EXPECT_NE(captureA, captureB);
  EXPECT_EQ(eb->collectionCount(), 2);
  ASSERT_TRUE(collect(*eb, {a, b}));

  std::string fileA = dir_.file("a.log"), fileB = dir_.file("b.log");
  apitest::makeLog(fileA, 21, 2500);
  ASSERT_TRUE(apitest::ztsim("-o '" + fileB + "' --seed 22 --events 3500 --tasks 5"));
  ZTEventBase refA, refB;
  ASSERT_EQ(refA.load(fileA.c_str()), 0);
  ASSERT_EQ(refB.load(fileB.c_str()), 0);

  std::map<int, unsigned> contexts, events;
  for (ZTEBIter it = eb->begin(); it != eb->end(); ++it) {
    ++contexts[(*it).processorNumber()];
    events[(*it).processorNumber()] += (*it).size();
  }
  EXPECT_EQ(contexts, (std::map<int, unsigned>{{0, refA.size()}, {1, refB.size()}}));
  EXPECT_EQ(events, (std::map<int, unsigned>{{0, static_cast<unsigned>(refA.numEvents())},
                                             {1, static_cast<unsigned>(refB.numEvents())}}));
  EXPECT_EQ(readFile(captureA), readFile(fileA));
  EXPECT_EQ(readFile(captureB), readFile(fileB));

  close(a);
  close(b);
  delete eb;
  // Every capture file goes with the object, not only the latest.
  EXPECT_FALSE(testutil::fileExists(captureA));
  EXPECT_FALSE(testutil::fileExists(captureB));
}

TEST_F(LiveTest, ReadingASocketWithoutCollection) {
  ZTEventBase eb;
  EXPECT_EQ(eb.readEventData(12345), -1);
  EXPECT_EQ(eb.readEventData(0), -1);
  eb.endCollection(12345);  // nothing to end: nothing happens
  EXPECT_STREQ(eb.tclCommandName(), "");
}

// No capture file can be made (the temporary directory is missing): the
// collection does not begin, and the object goes on without one.
TEST_F(LiveTest, NoCaptureFileNoCollection) {
  ZTEventBase eb;
  const std::string missing = dir_.path() + "/missing";
  {
    testutil::ScopedEnv tmp("TMP", missing.c_str());
    const std::string error = testutil::errorOf([&] { eb.beginCollection(12345); });
    EXPECT_EQ(error.rfind("Could not open capture file", 0), 0u) << error;
    EXPECT_EQ(error.substr(error.size() - 4), "|2|0") << error;
  }
  EXPECT_STREQ(eb.captureFileName(), "");
  EXPECT_EQ(eb.collectionCount(), 0);
  EXPECT_EQ(eb.readEventData(12345), -1);
}

TEST_F(LiveTest, CaptureFileGoesEvenWhenTheTargetIsCutOff) {
  apitest::Target target("--seed 3 --events 800 --no-log-end");
  int s = apitest::connectLoopback(target.port());
  ASSERT_GE(s, 0);
  std::string capture;
  {
    ZTEventBase eb;
    eb.beginCollection(s);
    capture = eb.captureFileName();
    // Read a little, then drop the object with its collection running.
    pollfd p{s, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    EXPECT_GE(eb.readEventData(s), 0);
    EXPECT_TRUE(testutil::fileExists(capture));
  }
  EXPECT_FALSE(testutil::fileExists(capture));
  close(s);
}

}  // namespace
