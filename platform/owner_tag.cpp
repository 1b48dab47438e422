#include "platform/owner_tag.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The start time of a process (field 22 of /proc/PID/stat, after the
// command name in parentheses, which may hold anything), or empty.
std::string startTime(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::string();
  buf[n] = '\0';
  const char* p = std::strrchr(buf, ')');
  if (!p) return std::string();
  // Fields 3 to 21 come first after the name.
  for (int field = 2; field < 22 && *p; ++field) {
    p = std::strchr(p + 1, ' ');
    if (!p) return std::string();
  }
  const char* end = p + 1;
  while (*end >= '0' && *end <= '9') ++end;
  return std::string(p + 1, static_cast<std::size_t>(end - (p + 1)));
}

// The length of the tag at the start of name ("<digits>-<digits>"), or 0.
std::size_t tagLength(const char* name) {
  std::size_t i = 0;
  while (name[i] >= '0' && name[i] <= '9') ++i;
  if (i == 0 || name[i] != '-') return 0;
  const std::size_t dash = i++;
  while (name[i] >= '0' && name[i] <= '9') ++i;
  return i > dash + 1 ? i : 0;
}

// Removes path, and when it is a directory everything in it first; nothing
// is followed through a symbolic link.
void removeTree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        removeTree(path + "/" + e->d_name);
      }
      ::closedir(d);
    }
    ::rmdir(path.c_str());
    return;
  }
  ::unlink(path.c_str());
}

}  // namespace

const std::string& ownerTag() {
  static const std::string tag = [] {
    const long pid = static_cast<long>(::getpid());
    std::string start = startTime(pid);
    return std::to_string(pid) + "-" + (start.empty() ? "0" : start);
  }();
  return tag;
}

bool ownerGone(const std::string& tag) {
  const std::size_t dash = tag.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  const long pid = std::strtol(tag.c_str(), nullptr, 10);
  if (pid <= 0) return false;
  const std::string start = startTime(pid);
  if (start.empty()) return ::access("/proc/self/stat", R_OK) == 0;  // no such process (when /proc is there)
  return start != tag.substr(dash + 1);
}

int staleRemove(const std::string& dir, const std::string& prefix, const std::string& suffix) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    const char* rest = e->d_name + prefix.size();
    const std::size_t len = tagLength(rest);
    if (len == 0 || (rest[len] != '.' && rest[len] != '-')) continue;
    const std::size_t nameLen = std::strlen(e->d_name);
    if (nameLen < suffix.size() || suffix.compare(0, suffix.size(), e->d_name + nameLen - suffix.size()) != 0)
      continue;
    const std::string tag(rest, len);
    if (tag == ownerTag() || !ownerGone(tag)) continue;
    removeTree((dir.empty() ? std::string(".") : dir) + "/" + e->d_name);
    ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace platform
