#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/owner_tag.h"

namespace platform {

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit on links in a path

std::string systemReason(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);  // GNU: the text, not always in buf
  return text ? text : "unknown error";
}

// Why the rule refuses a file of this mode, or empty for a regular file.
const char* refusal(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

}  // namespace

std::string outputTarget(const std::string& path, std::string* why) {
  if (path.empty()) {
    *why = "no file name";
    return std::string();
  }
  std::string current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;  // nothing there yet: a new file
      *why = systemReason(errno);
      return std::string();
    }
    if (!S_ISLNK(st.st_mode)) {
      *why = refusal(st.st_mode);
      return why->empty() ? current : std::string();
    }
    char text[4096];
    const ssize_t n = ::readlink(current.c_str(), text, sizeof text);
    if (n < 0 || n == static_cast<ssize_t>(sizeof text)) {
      *why = n < 0 ? systemReason(errno) : "has a symbolic link too long to follow";
      return std::string();
    }
    // A relative link text is read from the directory that holds the link.
    const std::size_t slash = current.rfind('/');
    if (text[0] == '/' || slash == std::string::npos)
      current.assign(text, static_cast<std::size_t>(n));
    else
      current = current.substr(0, slash + 1) + std::string(text, static_cast<std::size_t>(n));
  }
  *why = "has too many levels of symbolic links";
  return std::string();
}

int outputOpen(const std::string& path, std::string* why) {
  const std::string target = outputTarget(path, why);
  if (target.empty()) return -1;
  // Not blocking (a FIFO put there meanwhile) and not following a link put
  // there meanwhile; what was opened is checked again before it is emptied.
  const int fd =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    *why = errno == ELOOP || errno == ENXIO ? "changed while it was opened" : systemReason(errno);
    return -1;
  }
  struct stat st;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    *why = ::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) ? refusal(st.st_mode) : systemReason(err);
    ::close(fd);
    return -1;
  }
  return fd;
}

std::FILE* outputStream(const std::string& path, std::string* why) {
  const int fd = outputOpen(path, why);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, "w");
  if (!stream) {
    *why = systemReason(errno);
    ::close(fd);
  }
  return stream;
}

int outputCreateBeside(const std::string& target, std::string* name, std::string* why) {
  static std::atomic<unsigned> serial{0};
  // Those a process left when it was killed go first.
  const std::size_t slash = target.rfind('/');
  staleRemove(slash == std::string::npos ? std::string() : target.substr(0, slash + 1),
              (slash == std::string::npos ? target : target.substr(slash + 1)) + ".", ".part");
  struct stat st;
  const bool replacing = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = target + "." + ownerTag() + "." + std::to_string(serial++) + ".part";
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      // The replaced file's permissions carry over (as far as ours allow).
      if (replacing) (void)::fchmod(fd, st.st_mode & 07777);
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  *why = systemReason(errno);
  return -1;
}

bool outputReplace(const std::string& tmp, const std::string& target, std::string* why) {
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *why = S_ISLNK(st.st_mode) ? "changed while it was written" : refusal(st.st_mode);
    return false;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    *why = systemReason(errno);
    return false;
  }
  return true;
}

}  // namespace platform
