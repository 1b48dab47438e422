#include "reader_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "ctf_reader.h"
#include "import_error.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZT_IMPORT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZT_IMPORT_SANITIZED 1
#endif
#endif

namespace ztimport {

namespace {

constexpr int kSliceMs = 100;  // how often stop() is asked

double monotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void childMain(const std::string& traceDir, int fd, int err, uint64_t addressSpace,
                            pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A parent that died before the line above would never send the signal:
  // the reader would then spin on a hanging trace for ever.
  if (getppid() != parent) _exit(1);
  // What the library says on its way down (an assertion) goes to the parent.
  dup2(err, 2);
  close(err);
  // Ctrl-C reaches the whole process group; the parent decides.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  // A fault ends the reader by its signal, whatever handlers the host
  // process set (a fuzzer's, a sanitizer's): that is what the parent reports.
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) signal(sig, SIG_DFL);
  // A crash of the reader leaves no core file anywhere (a pipe to a core
  // handler ignores the limit; a process that is not dumpable has none).
  rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0);
#ifndef ZT_IMPORT_SANITIZED
  // (A sanitizer's shadow memory needs far more address space than this.)
  rlimit space = {addressSpace, addressSpace};
  setrlimit(RLIMIT_AS, &space);
#else
  (void)addressSpace;
#endif
  int status = readTrace(traceDir, fd);
  close(fd);
  _exit(status);
}

std::string deathOf(int status) {
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = strsignal(sig);
    return "killed by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
  }
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

// The last line of what the reader wrote to its standard error stream,
// from its first letter on (the library decorates its assertions).
std::string lastLine(const std::string& text) {
  size_t end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return std::string();
  size_t begin = text.rfind('\n', end);
  std::string line = text.substr(begin == std::string::npos ? 0 : begin + 1,
                                 end + 1 - (begin == std::string::npos ? 0 : begin + 1));
  size_t first = 0;
  while (first < line.size() && !std::isalnum(static_cast<unsigned char>(line[first]))) ++first;
  line.erase(0, first);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return line.size() > 300 ? line.substr(0, 300) + "..." : line;
}

class Child {
 public:
  Child(const std::string& traceDir, const ReaderLimits& limits) {
    int fds[2], errs[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      throw ImportError(traceDir, std::string("cannot start the trace reader: ") + std::strerror(errno));
    if (pipe2(errs, O_CLOEXEC) != 0) {
      int e = errno;
      close(fds[0]);
      close(fds[1]);
      throw ImportError(traceDir, std::string("cannot start the trace reader: ") + std::strerror(e));
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
      int e = errno;
      for (int f : {fds[0], fds[1], errs[0], errs[1]}) close(f);
      throw ImportError(traceDir, std::string("cannot start the trace reader: ") + std::strerror(e));
    }
    if (pid_ == 0) {
      close(fds[0]);
      close(errs[0]);
      childMain(traceDir, fds[1], errs[1], limits.addressSpaceBytes, parent);
    }
    close(fds[1]);
    close(errs[1]);
    fd_ = fds[0];
    err_ = errs[0];
    fcntl(err_, F_SETFL, O_NONBLOCK);
    // Room for bursts: the reader need not wait while a log is written out.
    fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
  }
  ~Child() {
    if (fd_ >= 0) close(fd_);
    if (err_ >= 0) close(err_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      reap(-1);
    }
  }
  int fd() const { return fd_; }
  int errFd() const { return err_; }
  // Takes what the child wrote to its standard error stream; the last 4 KiB are kept.
  void drainErr() {
    char chunk[4096];
    ssize_t n;
    while (err_ >= 0 && (n = read(err_, chunk, sizeof chunk)) > 0) {
      errText_.append(chunk, static_cast<size_t>(n));
      if (errText_.size() > 8192) errText_.erase(0, errText_.size() - 4096);
    }
    if (err_ >= 0 && n == 0) {  // the child's end is closed: nothing more comes
      close(err_);
      err_ = -1;
    }
  }
  const std::string& errText() const { return errText_; }
  void closePipe() {
    close(fd_);
    fd_ = -1;
  }
  // Waits for the child's end, at most waitSeconds (forever when < 0);
  // its status, or -1 when it had to be killed.
  int reap(double waitSeconds) {
    int status = 0;
    const double until = monotonicNow() + waitSeconds;
    while (pid_ > 0) {
      pid_t r = waitpid(pid_, &status, waitSeconds < 0 ? 0 : WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) {
        pid_ = -1;
        return status;
      }
      if (r == 0 && monotonicNow() >= until) {
        kill(pid_, SIGKILL);
        waitSeconds = -1;
        status = -1;
        continue;
      }
      if (r == 0) usleep(2000);
    }
    return status;
  }
  void killNow() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    reap(-1);
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int err_ = -1;
  std::string errText_;
};

}  // namespace

ReaderOutcome runReader(const std::string& traceDir, const ReaderLimits& limits,
                        const std::function<void(Wire, WireReader&)>& onMessage) {
  Child child(traceDir, limits);
  ReaderOutcome outcome;
  std::string buffer;
  size_t used = 0;  // bytes of buffer taken by whole messages
  double lastMessage = monotonicNow();
  bool ended = false;
  char chunk[1 << 16];
  for (;;) {
    if (limits.stop && limits.stop()) {
      child.killNow();
      outcome.how = ReaderOutcome::kStopped;
      return outcome;
    }
    pollfd p[2] = {{child.fd(), POLLIN, 0}, {child.errFd(), POLLIN, 0}};
    int ready = poll(p, 2, kSliceMs);
    if (ready > 0 && p[1].revents) child.drainErr();
    if (ready < 0 && errno != EINTR) {
      child.killNow();
      outcome.how = ReaderOutcome::kLost;
      outcome.what = std::string("cannot wait for the trace reader: ") + std::strerror(errno);
      return outcome;
    }
    if (ready <= 0 || !p[0].revents) {
      if (monotonicNow() - lastMessage > limits.timeoutSeconds) {
        child.killNow();
        outcome.how = ReaderOutcome::kLost;
        char what[96];
        std::snprintf(what, sizeof what, "no progress for %g s (it hangs)", limits.timeoutSeconds);
        outcome.what = what;
        return outcome;
      }
      continue;
    }
    ssize_t n = read(child.fd(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child is done, one way or another
    buffer.append(chunk, static_cast<size_t>(n));
    lastMessage = monotonicNow();
    while (!ended && buffer.size() - used >= 5) {
      uint32_t length;
      std::memcpy(&length, buffer.data() + used + 1, 4);
      if (buffer.size() - used - 5 < length) break;
      Wire type = static_cast<Wire>(buffer[used]);
      WireReader payload(buffer.data() + used + 5, length);
      used += 5 + static_cast<size_t>(length);
      if (type == Wire::kEnd) {
        ended = true;
      } else if (type == Wire::kFailure) {
        outcome.how = ReaderOutcome::kFailure;
        outcome.path = payload.text();
        outcome.what = payload.text();
        ended = true;
      } else {
        onMessage(type, payload);
      }
    }
    if (used > (1 << 20) || used == buffer.size()) {
      buffer.erase(0, used);
      used = 0;
    }
  }
  child.closePipe();
  int status = child.reap(1.0);
  child.drainErr();
  const std::string said = lastLine(child.errText());
  if (ended) {
    if (outcome.how == ReaderOutcome::kEnd && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      outcome.how = ReaderOutcome::kLost;
      outcome.what = status == -1 ? "did not end" : deathOf(status);
      if (!said.empty()) outcome.what += ": " + said;
    }
    return outcome;
  }
  outcome.how = ReaderOutcome::kLost;
  outcome.what = status == -1 ? "did not end" : deathOf(status);
  if (!said.empty()) outcome.what += ": " + said;
  return outcome;
}

}  // namespace ztimport
