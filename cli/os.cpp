/*
 * Wraps POSIX calls so that a failure comes back as a value, in many cases with its reason left in
 * errno for lastError, to be read before another system call overwrites it. Path checks return
 * their reason as text instead, empty when they find no objection. After signalsCatch, SIGINT and
 * SIGTERM only set a flag that interrupted reads; nothing clears it, so once set it stays set
 * until the process ends.
 */
#include "os.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/output_file.h"

namespace zt::os {

namespace {

// A type that a signal handler may store to; volatile makes each check read it afresh.
volatile std::sig_atomic_t gInterrupted = 0;

void onInterrupt(int) { gInterrupted = 1; }

}  // namespace

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

void signalsCatch() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking wait ends at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Past the file size limit (ulimit -f) a write fails with EFBIG and takes
  // the error path, which says so and removes what it made.
  std::signal(SIGXFSZ, SIG_IGN);
}

bool interrupted() { return gInterrupted != 0; }

std::string fileProblem(const std::string& path, int64_t* bytes) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR comes from a path such as a.log/b where a.log is a file, so nothing can exist there
    // either.
    if (errno == ENOENT || errno == ENOTDIR) return "no such file";
    return std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (::access(path.c_str(), R_OK) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (bytes) *bytes = static_cast<int64_t>(st.st_size);
  return std::string();
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string createProblem(const std::string& path) {
  std::string why;
  const std::string target = platform::outputTarget(path, &why);
  if (target.empty()) return why;
  struct stat st;
  std::size_t slash = target.rfind('/');
  // The directory part of the target: a.log gives ".", /a.log gives "/", out/a.log gives "out".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "no such directory";
  if (::access(dir.c_str(), W_OK) != 0) return std::string("cannot be written: ") + std::strerror(errno);
  return std::string();
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool truncateFile(const std::string& path, int64_t length) {
  return ::truncate(path.c_str(), static_cast<off_t>(length)) == 0;
}

bool syncAndClose(int fd) {
  int rc = ::fsync(fd);
  // close may change errno, so the value from fsync is kept and put back; the close error is
  // reported only when fsync succeeded.
  const int saved = errno;
  if (::close(fd) != 0 && rc == 0) return false;
  errno = saved;
  return rc == 0;
}

void closeFile(int fd) {
  if (fd >= 0) ::close(fd);
}

std::string programDirectory() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  // readlink adds no terminating zero, so the length it returned bounds the text.
  std::string path(buf, static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool writeAll(int fd, const char* buf, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part: of 10 bytes with 4 taken, the next round sends the other 6.
    buf += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::string lastError() { return std::strerror(errno); }

bool lastErrorIsClosedPipe() { return errno == EPIPE; }

int connectTcp(const std::string& host, const std::string& port, std::string* error) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  // Asks for IPv4 and IPv6 alike; the addresses are tried in the order returned until one
  // connects.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    *error = gai_strerror(rc);
    return -1;
  }
  int s = -1;
  *error = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      *error = std::strerror(errno);
      continue;
    }
    int r;
    do {
      r = ::connect(s, a->ai_addr, a->ai_addrlen);
    } while (r != 0 && errno == EINTR && !interrupted());
    if (r == 0) break;
    *error = std::strerror(errno);
    ::close(s);
    // Without this, a failure on the last address would return a closed descriptor as if it were
    // connected.
    s = -1;
  }
  ::freeaddrinfo(found);
  return s;
}

void closeSocket(int socket) {
  if (socket >= 0) ::close(socket);
}

int waitReadable(int fd, int timeoutMs) {
  pollfd p = {fd, POLLIN | POLLPRI, 0};
  int r = ::poll(&p, 1, timeoutMs);
  // A caught signal counts as a timeout, so the caller gets back to its own check of interrupted.
  if (r < 0) return errno == EINTR ? 0 : -1;
  return r > 0 ? 1 : 0;
}

double now() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

}  // namespace zt::os
