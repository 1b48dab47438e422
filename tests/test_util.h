// Small fixtures shared by the C++ tests: environment overrides, scratch
// directories and a file-size limit that makes writes fail.
#ifndef DAZAZI_TEST_UTIL_H
#define DAZAZI_TEST_UTIL_H

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "dazazi/zt_error.h"

namespace testutil {

// Sets (or, with null, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_;
};

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dazazi-test-XXXXXX";
    path_ = mkdtemp(&tmpl[0]) ? tmpl : std::string();
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::string cmd = "rm -rf '" + path_ + "'";
      if (std::system(cmd.c_str()) != 0) {
      }
    }
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Limits the size of files this process writes; SIGXFSZ is ignored, so a
// write past the limit fails with EFBIG instead of killing the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_;
  void (*oldHandler_)(int);
};

// The threads of this process.
inline int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Whether process pid has a handler of its own for sig (the SigCgt mask
// of /proc/PID/status).
inline bool catchesSignal(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

// Waits up to `seconds` for pid to set its handler for sig. A signal sent
// before that ends the process by the default action, and a busy machine
// (a sanitizer build beside fuzzing) can take a second to get there.
inline bool waitUntilCatching(pid_t pid, int sig, double seconds = 30) {
  for (double waited = 0; waited < seconds; waited += 0.005) {
    if (catchesSignal(pid, sig)) return true;
    usleep(5000);
  }
  return catchesSignal(pid, sig);
}

inline bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline long long fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The staged installation root (build/root) and the source tree, as the
// test environment names them.
inline std::string stageDir() {
  const char* stage = std::getenv("DAZAZI_STAGE");
  return stage ? stage : "";
}

inline std::string sourceDir() {
  const char* source = std::getenv("DAZAZI_SOURCE");
  return source ? source : "";
}

// Writes a log with the staged simulator (and its account when asked);
// false when ztsim fails.
inline bool ztsimLog(const std::string& file, const std::string& options, const std::string& account = "") {
  std::string cmd = "'" + stageDir() + "/bin/ztsim' -o '" + file + "' " + options;
  if (!account.empty()) cmd += " --account '" + account + "'";
  return std::system(cmd.c_str()) == 0;
}

// "message|code|index" of the zt_error that f throws, or "no error".
inline std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const zt_error& e) {
    return std::string(e.what() ? e.what() : "(null)") + "|" + std::to_string(e.errorCode()) + "|" +
           std::to_string(e.index());
  }
  return "no error";
}

}  // namespace testutil

#endif
