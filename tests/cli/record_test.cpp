// zt record against a real simulated target on loopback: the recorded log
// is the simulator's log, and every way of ending leaves a loadable log.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "api/api_support.h"
#include "cli_support.h"
#include "output_paths.h"

namespace clitest {
namespace {

class RecordTest : public ::testing::Test {
 protected:
  testutil::TempDir dir_;
};

// The names in dir that begin with prefix.
std::vector<std::string> namesIn(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// Waits up to 30 s for the recording's capture file in tmp to hold bytes
// from the target: from then on the recording is under way.
bool recordingUnderWay(const std::string& tmp) {
  for (int i = 0; i < 3000; ++i) {
    for (const std::string& name : namesIn(tmp, "_zt"))
      if (testutil::fileSize(tmp + "/" + name) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> summary(const Result& r) {
  std::vector<std::string> keys;
  for (const std::string& line : lines(r.out)) keys.push_back(line.substr(0, line.find(' ')));
  return keys;
}

TEST_F(RecordTest, TheRecordedLogIsTheTargetsLog) {
  const char options[] = "--seed 21 --events 20000 --tasks 5";
  const std::string file = dir_.file("file.log");
  ASSERT_TRUE(testutil::ztsimLog(file, options));
  apitest::Target target(options);
  ASSERT_GT(target.port(), 0);
  const std::string recorded = dir_.file("recorded.log");
  Result r = run({"record", "127.0.0.1:" + std::to_string(target.port()), "-o", recorded}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no live line when standard error is no terminal
  EXPECT_EQ(target.wait(), 0);
  EXPECT_EQ(testutil::readFile(recorded), testutil::readFile(file));

  ZTEventBase fromFile, fromTarget;
  ASSERT_EQ(fromFile.load(file.c_str()), 0);
  ASSERT_EQ(fromTarget.load(recorded.c_str()), 0);
  EXPECT_EQ(apitest::describe(fromTarget), apitest::describe(fromFile));

  EXPECT_EQ(summary(r), (std::vector<std::string>{"file", "bytes", "events", "contexts", "start", "end",
                                                  "duration", "recorded", "ended"}));
  std::vector<std::string> out = lines(r.out);
  EXPECT_EQ(out[1], "bytes      " + std::to_string(testutil::fileSize(file)));
  EXPECT_EQ(out[2], "events     " + std::to_string(fromFile.numEvents()));
  EXPECT_EQ(out.back(), "ended      the target closed the connection");
}

// A slow target, ended by the recorder: at a number of events, after a
// time, by SIGINT. Each leaves a log that loads, the start of the target's.
TEST_F(RecordTest, EveryWayOfEndingLeavesALoadableLog) {
  const char options[] = "--seed 22 --events 200000 --pace-us 200";
  const std::string whole = dir_.file("whole.log");
  ASSERT_TRUE(testutil::ztsimLog(whole, "--seed 22 --events 200000"));
  const std::string wholeBytes = testutil::readFile(whole);
  struct Case {
    std::vector<std::string> extra;
    bool interrupt;
    const char* ended;
  } cases[] = {
      {{"--events", "500"}, false, "--events reached"},
      {{"--duration", "0.5"}, false, "--duration reached"},
      {{}, true, "interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ended);
    apitest::Target target(options);
    ASSERT_GT(target.port(), 0);
    const std::string recorded = dir_.file("recorded.log");
    std::vector<std::string> args = {"record", "127.0.0.1:" + std::to_string(target.port()), "-o", recorded,
                                     "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    testutil::TempDir tmp;
    Process p(args, dir_.path(), {"TMP=" + tmp.path(), "TMPDIR=" + tmp.path()});
    if (c.interrupt) {
      ASSERT_TRUE(recordingUnderWay(tmp.path()));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_TRUE(testutil::waitUntilCatching(p.pid(), SIGINT));
      p.signal(SIGINT);
    }
    Result r = p.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["ended"], c.ended);
    EXPECT_EQ(j["file"], recorded);

    std::string bytes = testutil::readFile(recorded);
    ASSERT_GT(bytes.size(), 0u);
    EXPECT_EQ(j["bytes"], bytes.size());
    EXPECT_LT(bytes.size(), wholeBytes.size());
    EXPECT_EQ(wholeBytes.compare(0, bytes.size(), bytes), 0);  // the start of the target's log
    ZTEventBase eb;
    ASSERT_EQ(eb.load(recorded.c_str()), 0);
    EXPECT_GT(eb.numEvents(), 0);
    EXPECT_EQ(j["events"], eb.numEvents());
    if (std::string(c.ended) == "--events reached") {
      EXPECT_GE(eb.numEvents(), 500);
    }
  }
}

// A fake target on 127.0.0.1: sends the bytes to the first connection
// and closes it.
class FakeTarget {
 public:
  explicit FakeTarget(std::string bytes) : bytes_(std::move(bytes)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      std::size_t done = 0;
      while (done < bytes_.size()) {
        const ssize_t n = ::send(c, bytes_.data() + done, bytes_.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(c);
    });
  }
  ~FakeTarget() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  std::string bytes_;
  int listener_ = -1;
  int port_ = -1;
  std::thread thread_;
};

std::string garbage(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  unsigned x = seed;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  out[0] = 'G';  // never the start of a log (04 00 or 00 04)
  return out;
}

// What no one could load is no recording: nothing received, bytes that do
// not begin as a log, a log without a whole event. Each is exit 1 and no
// file, with what the target sent.
TEST_F(RecordTest, ARecordingWithoutAnEventIsAnError) {
  const std::string file = dir_.file("file.log");
  ASSERT_TRUE(testutil::ztsimLog(file, "--seed 25 --events 300"));
  const std::string log = testutil::readFile(file);
  struct Case {
    std::string bytes;
    std::string message;  // a regular expression
  } cases[] = {
      {"", "the target sent nothing; no log written"},
      {"\x04", "the target's data does not begin as an event log \\(1 byte read\\); no log written"},
      // The library stops reading once the data is known to be no log.
      {garbage(300000, 1),
       "the target's data does not begin as an event log \\([0-9]+ bytes read\\); no log written"},
      {log.substr(0, 10), "the target sent 10 bytes without a whole event; no log written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeTarget target(c.bytes);
    ASSERT_GT(target.port(), 0);
    const std::string recorded = dir_.file("recorded.log");
    const std::string where = "127.0.0.1:" + std::to_string(target.port());
    Result r = run({"record", where, "-o", recorded}, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("zt: " + where + ": " + c.message + "\n"))) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(testutil::fileExists(recorded));
  }
}

// A target whose bytes stop being a log: the log is what came before, and
// zt says at which byte it was cut.
TEST_F(RecordTest, DataThatStopsBeingALogIsCutWhereItStopped) {
  const std::string file = dir_.file("file.log");
  ASSERT_TRUE(testutil::ztsimLog(file, "--seed 26 --events 3000"));
  const std::string log = testutil::readFile(file);
  const std::string sent = log.substr(0, log.size() / 2) + garbage(300000, 2);
  FakeTarget target(sent);
  ASSERT_GT(target.port(), 0);
  const std::string recorded = dir_.file("recorded.log");
  Result r =
      run({"record", "127.0.0.1:" + std::to_string(target.port()), "-o", recorded, "--json"}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  const std::string bytes = testutil::readFile(recorded);
  EXPECT_EQ(j["bytes"], bytes.size());
  EXPECT_EQ(j["cut"]["at"], bytes.size());
  EXPECT_EQ(j["cut"]["received"], sent.size());
  EXPECT_GE(bytes.size(), log.size() / 2 - 64);
  EXPECT_LT(bytes.size(), sent.size());
  EXPECT_EQ(sent.compare(0, bytes.size(), bytes), 0);
  EXPECT_NE(r.err.find("stopped being whole event records at byte " + std::to_string(bytes.size()) + " of " +
                       std::to_string(sent.size())),
            std::string::npos)
      << r.err;
  ZTEventBase eb;
  ASSERT_EQ(eb.load(recorded.c_str()), 0);
  EXPECT_EQ(j["events"], eb.numEvents());
}

// Past the file size limit the capture file cannot hold the recording: zt
// record says so and exits 1, writes no log and leaves no capture file.
TEST_F(RecordTest, AFileSizeLimitIsAnErrorNotADeath) {
  apitest::Target target("--seed 24 --events 20000");
  ASSERT_GT(target.port(), 0);
  testutil::TempDir tmp;
  const std::string recorded = dir_.file("recorded.log");
  Process p({"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", ZT_PATH, "record",
             "127.0.0.1:" + std::to_string(target.port()), "-o", recorded},
            dir_.path(), {"TMP=" + tmp.path(), "TMPDIR=" + tmp.path()}, "/bin/bash");
  Result r = p.wait();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("capture file"), std::string::npos) << r.err;
  EXPECT_FALSE(testutil::fileExists(recorded));
  std::string cmd = "ls -A '" + tmp.path() + "' > '" + dir_.file("left") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(testutil::readFile(dir_.file("left")), "");
}

// A recording killed by SIGKILL leaves its capture file, named after the
// process; the next load in the same temporary directory removes it, and
// leaves those of running processes.
TEST_F(RecordTest, ACaptureFileLeftBySigkillGoesAtTheNextLoad) {
  apitest::Target target("--seed 27 --events 200000 --pace-us 200");
  ASSERT_GT(target.port(), 0);
  testutil::TempDir tmp;
  const std::vector<std::string> env = {"TMP=" + tmp.path(), "TMPDIR=" + tmp.path()};
  Process p({"record", "127.0.0.1:" + std::to_string(target.port()), "-o", dir_.file("recorded.log")},
            dir_.path(), env);
  std::vector<std::string> left;
  for (int i = 0; i < 3000 && left.empty(); ++i) {  // up to 30 s on a busy machine
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    left = namesIn(tmp.path(), "_zt");
  }
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("_zt" + std::to_string(p.pid()) + "-", 0), 0u) << left[0];
  p.signal(SIGKILL);
  EXPECT_EQ(p.wait().status, 128 + SIGKILL);
  EXPECT_EQ(namesIn(tmp.path(), "_zt"), left);
  // A file of a running process (this one) stays.
  std::ifstream stat("/proc/self/stat");
  std::string statLine;
  std::getline(stat, statLine);
  std::istringstream fields(statLine.substr(statLine.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  const std::string mine = "_zt" + std::to_string(getpid()) + "-" + field + ".keep";
  testutil::writeFile(tmp.path() + "/" + mine, "mine");
  testutil::writeFile(tmp.path() + "/_ztNoTag", "untagged");

  const std::string log = dir_.file("small.log");
  ASSERT_TRUE(testutil::ztsimLog(log, "--seed 27 --events 300"));
  Result r = run({"info", log}, dir_.path(), env);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> after = namesIn(tmp.path(), "_zt"), kept = {"_ztNoTag", mine};
  std::sort(after.begin(), after.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(after, kept);
}

// -o names a regular file or nothing: a device, FIFO, socket or directory
// is refused before anything is recorded and left as it was; a symbolic
// link gets the log written to its target and stays a link.
TEST_F(RecordTest, TheOutputMustBeARegularFileOrNothing) {
  const char options[] = "--seed 23 --events 2000";
  for (const testutil::SpecialPath& special : testutil::specialPaths(dir_.path())) {
    SCOPED_TRACE(special.path);
    apitest::Target target(options);
    ASSERT_GT(target.port(), 0);
    Result r = run({"record", "127.0.0.1:" + std::to_string(target.port()), "-o", special.path}, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(special.reason), std::string::npos) << r.err;
    EXPECT_EQ(testutil::fileType(special.path), special.type);
  }
  const std::string file = dir_.file("file.log");
  ASSERT_TRUE(testutil::ztsimLog(file, options));
  const std::string target = dir_.file("target.log"), link = dir_.file("link.log");
  testutil::writeFile(target, "older");
  ASSERT_EQ(::symlink("target.log", link.c_str()), 0);
  apitest::Target sim(options);
  ASSERT_GT(sim.port(), 0);
  Result r = run({"record", "127.0.0.1:" + std::to_string(sim.port()), "-o", link, "-q"}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testutil::fileType(link), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(testutil::readFile(target), testutil::readFile(file));
}

}  // namespace
}  // namespace clitest
