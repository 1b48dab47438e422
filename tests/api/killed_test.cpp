// Nothing left behind: a real child process loads a large log into an event
// base (with its page files in a directory of its own) and is killed by a
// signal in the middle; afterwards the directory is empty. While it runs,
// its page files are open but have no name there.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dazazi/zt_event_base.h"
#include "test_util.h"

namespace {

using testutil::TempDir;

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// The largest file that process pid holds open under dir (by the link its
// descriptor shows), with whether that file still has its name. -1 when it
// holds none.
long long openFileUnder(pid_t pid, const std::string& dir, bool* named) {
  long long largest = -1;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : entries(fdDir)) {
    char target[4096];
    const ssize_t n = readlink((fdDir + "/" + fd).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string to(target, static_cast<std::size_t>(n));
    if (to.rfind(dir + "/", 0) != 0) continue;
    struct stat st;
    if (stat((fdDir + "/" + fd).c_str(), &st) != 0) continue;
    if (st.st_size > largest) {
      largest = st.st_size;
      *named = to.find(" (deleted)") == std::string::npos;
    }
  }
  return largest;
}

class KilledLoad : public ::testing::TestWithParam<int> {};

// One large log for every signal, made once.
const std::string& largeLog() {
  static TempDir dir;
  static const std::string log = dir.file("large.log");
  static const bool made = testutil::ztsimLog(log, "--events 3000000 --seed 5");
  static const std::string none;
  return made ? log : none;
}

TEST_P(KilledLoad, LeavesNoPageFile) {
  const std::string log = largeLog();
  ASSERT_FALSE(log.empty());
  TempDir scratch;
  const std::string pages = scratch.file("pages");
  ASSERT_EQ(mkdir(pages.c_str(), 0700), 0);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {  // the child: a host program loading the log
    setenv("TMP", pages.c_str(), 1);
    try {
      ZTEventBase eb;
      eb.load(log.c_str());
    } catch (...) {
      _exit(3);
    }
    for (;;) pause();  // loaded before the signal came: wait for it
  }

  // Wait until the load has put a few megabytes into its page file.
  bool named = false;
  long long size = -1;
  for (int i = 0; i < 3000 && size < (4 << 20); ++i) {
    size = openFileUnder(pid, pages, &named);
    if (size < (4 << 20)) usleep(10000);
  }
  const std::vector<std::string> during = entries(pages);
  kill(pid, GetParam());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  ASSERT_GE(size, 4 << 20) << "the child's page file never grew";
  EXPECT_FALSE(named) << "the page file had a name while in use";
  EXPECT_TRUE(during.empty()) << during.size() << " names under " << pages << " while loading";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended otherwise: " << status;
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_TRUE(entries(pages).empty()) << entries(pages).size() << " files left under " << pages;
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledLoad, ::testing::Values(SIGKILL, SIGINT, SIGTERM));

}  // namespace
