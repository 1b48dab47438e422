/*
 * Wraps the POSIX calls for temporary files, opening, reading, writing, renaming and file
 * identity, plus processor time and count. Descriptors pass to the caller, who gives them back
 * through closeFd. Failures come back as -1 or false, and lastErrorReason turns errno into text,
 * so it has to be called before another call changes errno.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace platform {

std::string tempDirectory() {
  // The first variable that is set and not empty wins; the directory is not checked for existence
  // here.
  for (const char* var : {"TMP", "TEMP", "TMPDIR"}) {
    const char* dir = std::getenv(var);
    if (dir && *dir) return dir;
  }
  return "/tmp";
}

int createTempFile(const std::string& dir, const char* prefix, std::string* name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += prefix;
  path += "XXXXXX";
  std::string buf = path;                 // mkostemp rewrites the X's in place
  int fd = mkostemp(&buf[0], O_CLOEXEC);  // O_EXCL and mode 0600 by definition
  if (fd < 0) return -1;
  *name = buf;
  return fd;
}

int openTruncated(const std::string& name) {
  if (name.empty()) return -1;
  return ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int openReadOnly(const std::string& name) { return ::open(name.c_str(), O_RDONLY | O_CLOEXEC); }

// O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a terminal
// from becoming the controlling one.
int openRegularReadOnly(const std::string& name, bool* notRegular) {
  *notRegular = false;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  // The open descriptor is examined, not the name, so the answer is about the very file that will
  // be read. *notRegular turns true only if fstat works, which keeps a wrong type apart from a
  // failed examination.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *notRegular = ::fstat(fd, &st) == 0;
    ::close(fd);
    return -1;
  }
  // The flag served only the open; the caller gets a descriptor in ordinary blocking mode.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int closeFd(int fd) { return ::close(fd); }

std::string lastErrorReason() {
  const int err = errno;
  char buf[256];
  // The GNU strerror_r returns the text, which need not be in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text ? text : "unknown error";
}

bool removeFile(const std::string& name) { return ::unlink(name.c_str()) == 0; }

bool isDirectory(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t fileSize(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t fdSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// One read, repeated only when a signal interrupts it: the count may be less than n, and 0 means
// end of file.
int64_t readSome(int fd, void* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

bool writeAll(int fd, const void* buf, std::size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, since retrying without progress could loop forever.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Loops over short reads and stops early only at end of file. Asking for 100 bytes at offset 950
// of a 1000-byte file reads 50, then 0, and returns 50. The descriptor's own position does not
// move.
int64_t readAt(int fd, void* buf, std::size_t n, uint64_t offset) {
  char* p = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<int64_t>(done);
}

bool writeAt(int fd, const void* buf, std::size_t n, uint64_t offset) {
  const char* p = static_cast<const char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool fileIdentity(const std::string& name, uint64_t* dev, uint64_t* ino) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return false;
  *dev = static_cast<uint64_t>(st.st_dev);
  *ino = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool renameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

int createBeside(const std::string& path, std::string* name) {
  // Atomic, so threads creating files at once draw different numbers.
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.part", static_cast<long>(::getpid()), serial++);
    std::string candidate = path + suffix;
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool fdIdentity(int fd, uint64_t* dev, uint64_t* ino) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  *dev = static_cast<uint64_t>(st.st_dev);
  *ino = static_cast<uint64_t>(st.st_ino);
  return true;
}

long processClock() { return static_cast<long>(std::clock()); }

int processorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this thread may run on, not those installed: pinned to 2 of 8, it gives
  // 2. The result is at least 1, even on failure.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

}  // namespace platform
