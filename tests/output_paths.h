// Paths that no writer may replace, made in a test's own directory: a
// device node (a private one, made with mknod, of the kind of the null
// device; left out when the process may not make nodes), a FIFO, a socket
// and a directory. A test writes to each through the code under test and
// checks that it is refused and still what it was.
#ifndef DAZAZI_TESTS_OUTPUT_PATHS_H
#define DAZAZI_TESTS_OUTPUT_PATHS_H

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace testutil {

struct SpecialPath {
  std::string path;
  mode_t type;         // S_IFCHR, S_IFIFO, S_IFSOCK, S_IFDIR
  const char* reason;  // the words the refusal has in it
};

inline mode_t fileType(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

inline std::vector<SpecialPath> specialPaths(const std::string& dir) {
  std::vector<SpecialPath> made;
  const std::string device = dir + "/device";
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    made.push_back({device, S_IFCHR, "is a device"});
  const std::string fifo = dir + "/fifo";
  if (::mkfifo(fifo.c_str(), 0666) == 0) made.push_back({fifo, S_IFIFO, "is a FIFO"});
  const std::string socketPath = dir + "/socket";
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (s >= 0 && socketPath.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      made.push_back({socketPath, S_IFSOCK, "is a socket"});
  }
  if (s >= 0) ::close(s);
  const std::string directory = dir + "/directory";
  if (::mkdir(directory.c_str(), 0777) == 0) made.push_back({directory, S_IFDIR, "is a directory"});
  return made;
}

}  // namespace testutil

#endif
