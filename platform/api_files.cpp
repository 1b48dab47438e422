/*
 * Wraps open, fstat and clock for callers that want plain descriptors and values, with failure
 * told by -1 or false.
 */
#include "platform/api_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace platform {

int openExistingForWrite(const std::string& name) {
  if (name.empty()) return -1;
  return ::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
}

int createBeside(const std::string& path, std::string* name) {
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[64];
    // With path "/d/a.log", process 812 and serial 0 this gives "/d/a.log.812.0.part", in the same
    // directory as path.
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.part", static_cast<long>(::getpid()), serial++);
    std::string candidate = path + suffix;
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    // Only a taken name is worth another serial; other errors end the search at once.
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

}  // namespace platform
