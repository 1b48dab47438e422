// The one way tests and benchmarks start a simulated target: ztsim --port 0
// with the given options, in a child process; it prints the port it listens
// on (read here) and streams its log to the first host that connects. The
// child is stopped when the Target goes, unless it has already finished.
#ifndef DAZAZI_TESTS_ZTSIM_TARGET_H
#define DAZAZI_TESTS_ZTSIM_TARGET_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace testutil {

// A connected loopback TCP socket to the port, or -1.
inline int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class ZtsimTarget {
 public:
  ZtsimTarget(const std::string& ztsim, const std::string& options) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::string cmd = "exec '" + ztsim + "' --port 0 " + options;
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (line.rfind("port ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  }
  ~ZtsimTarget() {
    if (pid_ > 0) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, &status, 0);
      }
    }
  }
  ZtsimTarget(const ZtsimTarget&) = delete;
  ZtsimTarget& operator=(const ZtsimTarget&) = delete;

  // The port it listens on, or -1 when it did not start.
  int port() const { return port_; }
  int connect() const { return connectLoopback(port_); }
  // The simulator's exit status once it has finished (-1: not started, or
  // ended by a signal).
  int wait() {
    int status = -1;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = -1;
};

}  // namespace testutil

#endif
