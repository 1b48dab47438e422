// Tests of the ztsim program: it is run as a child process, writing files or
// serving its log over a real loopback socket; and of the dictionary script,
// sourced by tclsh.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_builder.h"
#include "log_encoder.h"
#include "output_paths.h"
#include "ztsim_test_support.h"

namespace {

// A scratch directory of the test's own, removed at the end.
class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/ztsim_cli_XXXXXX";
    dir_ = mkdtemp(name);
  }
  ~Scratch() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string path(const std::string& file) const { return dir_ + "/" + file; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// A child process with its standard output on a pipe.
class Child {
 public:
  // quiet: standard error is dropped; merged: it goes to the pipe too.
  explicit Child(const std::vector<std::string>& args, bool quiet = false, bool merged = false) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      if (merged) dup2(fds[1], 2);
      if (quiet) freopen("/dev/null", "w", stderr);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (out_) std::fclose(out_);
  }

  // One line of its output, without the newline ("" at the end).
  std::string line() {
    char buf[256];
    if (!out_ || !std::fgets(buf, sizeof buf, out_)) return "";
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  std::string rest() {
    std::string s;
    char buf[65536];
    size_t n;
    while (out_ && (n = std::fread(buf, 1, sizeof buf, out_)) > 0) s.append(buf, n);
    return s;
  }

  // The exit code, or -1 if it did not exit normally.
  int wait() {
    int st = 0;
    if (pid_ > 0 && waitpid(pid_, &st, 0) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 256;
    return status_ == 256 ? -1 : status_;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int status_ = -1;
};

std::vector<std::string> ztsim(std::vector<std::string> args) {
  args.insert(args.begin(), ZTSIM_PATH);
  return args;
}

int run(const std::vector<std::string>& args, std::string* output = nullptr, bool quiet = false,
        bool merged = false) {
  Child c(args, quiet, merged);
  std::string out = c.rest();
  if (output) *output = out;
  return c.wait();
}

// Connects to the target on 127.0.0.1:port and reads until it closes.
std::string receive(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::string bytes;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    char buf[8192];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

std::string modelBytes(const ztsim::LogOptions& o, bool bigEndian, std::string* account) {
  std::ostringstream acc;
  ztsim::LogBuilder builder(o, &acc);
  ztsim::LogEncoder encoder(bigEndian);
  std::string bytes;
  ztsim::Record r;
  while (builder.next(r)) encoder.append(r, bytes);
  *account = acc.str();
  return bytes;
}

TEST(ZtsimCli, FileHoldsTheModelsLogAndAccount) {
  Scratch dir;
  ASSERT_EQ(
      run(ztsim({"-o",           dir.path("log"), "--events",   "5000",     "--seed",       "7",
                 "--big-endian", "--cpu",         "2",          "--tasks",  "12",           "--ticks-per-sec",
                 "50000",        "--tick-start",  "4294900000", "--faults", "--max-string", "900",
                 "--account",    dir.path("acc")})),
      0);
  ztsim::LogOptions o;
  o.events = 5000;
  o.model.seed = 7;
  o.model.cpuId = 2;
  o.model.tasks = 12;
  o.model.maxString = 900;
  o.ticksPerSec = 50000;
  o.tickStart = 4294900000u;
  o.faults = true;
  std::string account;
  std::string bytes = modelBytes(o, true, &account);
  EXPECT_EQ(zttest::readFile(dir.path("log")), bytes);
  EXPECT_EQ(zttest::readFile(dir.path("acc")), account);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\0\4", 2));
}

TEST(ZtsimCli, StandardOutputGivesTheFileBytes) {
  Scratch dir;
  ASSERT_EQ(run(ztsim({"-o", dir.path("log"), "--events", "3000", "--seed", "4"})), 0);
  std::string out;
  ASSERT_EQ(run(ztsim({"-o", "-", "--events", "3000", "--seed", "4"}), &out), 0);
  EXPECT_EQ(out, zttest::readFile(dir.path("log")));
}

TEST(ZtsimCli, TargetStreamsTheFileBytes) {
  const std::vector<std::vector<std::string>> cases = {
      {"--events", "20000"},
      {"--events", "3000", "--big-endian", "--faults", "--seed", "99", "--cpu", "1"},
      {"--events", "700", "--no-log-end", "--pace-us", "20", "--tick-start", "4294967000"},
      {"--events", "2", "--tasks", "1"},
      {"--events", "20000", "--send-size", "65536"},
  };
  for (const std::vector<std::string>& options : cases) {
    std::string name;
    for (const std::string& o : options) name += o + " ";
    SCOPED_TRACE(name);
    Scratch dir;
    std::vector<std::string> toFile = ztsim(options), asTarget = ztsim(options);
    toFile.insert(toFile.end(), {"-o", dir.path("log"), "--account", dir.path("file.acc")});
    asTarget.insert(asTarget.end(), {"--port", "0", "--account", dir.path("target.acc")});
    ASSERT_EQ(run(toFile), 0);

    Child target(asTarget);
    std::string announced = target.line();
    ASSERT_EQ(announced.compare(0, 5, "port "), 0) << announced;
    int port = std::atoi(announced.c_str() + 5);
    ASSERT_GT(port, 0);
    std::string streamed = receive(port);
    EXPECT_EQ(target.wait(), 0);
    EXPECT_EQ(streamed, zttest::readFile(dir.path("log")));
    EXPECT_EQ(zttest::readFile(dir.path("target.acc")), zttest::readFile(dir.path("file.acc")));
  }
}

TEST(ZtsimCli, BadOptionsAreRefused) {
  Scratch dir;
  const std::string log = dir.path("log");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--events", "10"},
      {"-o", log, "--port", "0"},
      {"-o", log, "--events", "0"},
      {"-o", log, "--events", "1"},
      {"-o", log, "--events", "ten"},
      {"-o", log, "--events", "-5"},
      {"-o", log, "--tasks", "0"},
      {"-o", log, "--ticks-per-sec", "0"},
      {"-o", log, "--ticks-per-sec", "4294967296"},
      {"-o", log, "--tick-start", "4294967296"},
      {"-o", log, "--port", "65536"},
      {"-o", log, "--bogus"},
      {"-o", log, "--seed"},
      {"-o", log, "extra"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string name;
    for (const std::string& a : args) name += a + " ";
    EXPECT_EQ(run(ztsim(args), nullptr, true), 2) << name;
  }
  EXPECT_EQ(run(ztsim({"-o", log, "--events", "1", "--no-log-end"})), 0);
  EXPECT_EQ(run(ztsim({"-o", "/nonexistent-dir/log"}), nullptr, true), 1);
}

// The names of the files ztsim writes (-o, --account) follow the rule for
// every written file: a device, FIFO, socket or directory is refused and
// left as it was (and nothing else is written); a symbolic link's target is
// written and the link stays; a file is replaced only by a complete log,
// so a write past the file size limit leaves the old one; no temporary
// file stays behind.
TEST(ZtsimCli, OutputNamesFollowTheRuleForWrittenFiles) {
  Scratch dir;
  const std::vector<testutil::SpecialPath> special = testutil::specialPaths(dir.dir());
  ASSERT_GE(special.size(), 3u);  // a FIFO, a socket, a directory; a device when allowed
  const std::string log = dir.path("log");
  for (const testutil::SpecialPath& p : special) {
    for (const bool asAccount : {false, true}) {
      std::vector<std::string> args = {"--events", "200"};
      if (asAccount)
        args.insert(args.end(), {"-o", log, "--account", p.path});
      else
        args.insert(args.end(), {"-o", p.path});
      std::string out;
      EXPECT_EQ(run(ztsim(args), &out, false, true), 1) << p.path;
      EXPECT_NE(out.find(p.reason), std::string::npos) << out;
      EXPECT_NE(out.find(p.path), std::string::npos) << out;
      EXPECT_EQ(testutil::fileType(p.path), p.type) << p.path;
      EXPECT_EQ(testutil::fileType(log), 0u) << "a log was written beside a refused account";
    }
  }
  // A link to a FIFO is refused as the FIFO is.
  ASSERT_EQ(symlink("fifo", dir.path("to-fifo").c_str()), 0);
  std::string out;
  EXPECT_EQ(run(ztsim({"-o", dir.path("to-fifo"), "--events", "200"}), &out, false, true), 1);
  EXPECT_NE(out.find("is a FIFO"), std::string::npos) << out;
  EXPECT_EQ(testutil::fileType(dir.path("fifo")), static_cast<mode_t>(S_IFIFO));

  // A dangling relative link: its target is made, then replaced; the link stays.
  ASSERT_EQ(symlink("real.log", dir.path("link").c_str()), 0);
  ASSERT_EQ(symlink("real.acc", dir.path("acc-link").c_str()), 0);
  for (const char* seed : {"1", "2"}) {
    ASSERT_EQ(run(ztsim({"-o", dir.path("link"), "--account", dir.path("acc-link"), "--events", "300",
                         "--seed", seed})),
              0);
    EXPECT_EQ(testutil::fileType(dir.path("link")), static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(testutil::fileType(dir.path("acc-link")), static_cast<mode_t>(S_IFLNK));
    std::string direct;
    ASSERT_EQ(run(ztsim({"-o", "-", "--events", "300", "--seed", seed}), &direct), 0);
    EXPECT_EQ(zttest::readFile(dir.path("real.log")), direct) << seed;
    EXPECT_FALSE(zttest::readFile(dir.path("real.acc")).empty());
  }

  // Past the file size limit (2 KiB), the write fails, is said, and the
  // file keeps its old log.
  const std::string before = zttest::readFile(dir.path("real.log"));
  const std::string limited = "ulimit -f 4; exec '" + std::string(ZTSIM_PATH) + "' -o '" + dir.path("link") +
                              "' --events 20000 --seed 3";
  EXPECT_EQ(run({"/bin/sh", "-c", limited}, &out, false, true), 1);
  EXPECT_NE(out.find("too large"), std::string::npos) << out;
  EXPECT_EQ(zttest::readFile(dir.path("real.log")), before);

  std::string listing;
  ASSERT_EQ(run({"/bin/ls", "-A", dir.dir()}, &listing), 0);
  EXPECT_EQ(listing.find(".part"), std::string::npos) << listing;
}

TEST(ZtsimCli, DictionaryScriptDefinesTheCatalogue) {
  // Sourced from inside a procedure, the script must still define the
  // global array; every element is printed and compared with the catalogue.
  Scratch dir;
  std::ofstream script(dir.path("dump.tcl"));
  script << "proc load {} { source {" DATABASE_TCL
            "} }\n"
            "load\n"
            "foreach key [lsort [array names ztEventInfo]] { puts \"$key=$ztEventInfo($key)\" }\n"
            "puts \"check=$ztEventInfo(10,nArgs) $ztEventInfo(10,arg1name)\"\n";
  script.close();
  std::string out;
  ASSERT_EQ(run({TCLSH_PATH, dir.path("dump.tcl")}, &out), 0) << out;

  std::vector<std::string> want;
  for (const auto& entry : zttest::referenceDictionary()) {
    std::string t = std::to_string(entry.first) + ",";
    const zttest::TypeDef& d = entry.second;
    want.push_back(t + "name=" + d.name);
    want.push_back(t + "timestamp=" + std::to_string(d.timestamp));
    want.push_back(t + "nArgs=" + std::to_string(d.args.size()));
    want.push_back(t + "objArg=" + std::to_string(d.objArg));
    for (size_t i = 0; i < d.args.size(); ++i) {
      want.push_back(t + "arg" + std::to_string(i) + "name=" + d.args[i].name);
      want.push_back(t + "arg" + std::to_string(i) + "type=" + d.args[i].type);
    }
  }
  std::sort(want.begin(), want.end());
  want.push_back("check=2 .tid");

  std::vector<std::string> got;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) got.push_back(line);
  std::vector<std::string> keys(got.begin(), got.end() - (got.empty() ? 0 : 1));
  std::sort(keys.begin(), keys.end());  // Tcl's lsort and std::sort agree on ASCII, but be sure
  if (!got.empty()) keys.push_back(got.back());
  ASSERT_EQ(keys.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(keys[i], want[i]);
}

}  // namespace
