#include "reader_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

[[noreturn]] void childMain(const std::string& traceDir, int fd, uint64_t addressSpace) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Ctrl-C reaches the whole process group; the parent decides.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_DFL);
  signal(SIGPIPE, SIG_IGN);
  rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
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

class Child {
 public:
  Child(const std::string& traceDir, const ReaderLimits& limits) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      throw ImportError(traceDir, std::string("cannot start the trace reader: ") + std::strerror(errno));
    pid_ = fork();
    if (pid_ < 0) {
      int e = errno;
      close(fds[0]);
      close(fds[1]);
      throw ImportError(traceDir, std::string("cannot start the trace reader: ") + std::strerror(e));
    }
    if (pid_ == 0) {
      close(fds[0]);
      childMain(traceDir, fds[1], limits.addressSpaceBytes);
    }
    close(fds[1]);
    fd_ = fds[0];
    // Room for bursts: the reader need not wait while a log is written out.
    fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
  }
  ~Child() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      reap(-1);
    }
  }
  int fd() const { return fd_; }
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
    pollfd p = {child.fd(), POLLIN, 0};
    int ready = poll(&p, 1, kSliceMs);
    if (ready < 0 && errno != EINTR) {
      child.killNow();
      outcome.how = ReaderOutcome::kLost;
      outcome.what = std::string("cannot wait for the trace reader: ") + std::strerror(errno);
      return outcome;
    }
    if (ready <= 0) {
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
  if (ended) {
    if (outcome.how == ReaderOutcome::kEnd && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      outcome.how = ReaderOutcome::kLost;
      outcome.what = status == -1 ? "did not end" : deathOf(status);
    }
    return outcome;
  }
  outcome.how = ReaderOutcome::kLost;
  outcome.what = status == -1 ? "did not end" : deathOf(status);
  return outcome;
}

}  // namespace ztimport
