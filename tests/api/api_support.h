// Shared tools of the public object tests: logs made by the staged simulator,
// a simulated target on a loopback port, a loopback connection, and a
// description of a whole event base (contexts and every event) to compare
// two event bases by.
#ifndef DAZAZI_API_SUPPORT_H
#define DAZAZI_API_SUPPORT_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dazazi/zt_event_base.h"
#include "dazazi/zt_handles.h"

namespace apitest {

inline std::string ztsimPath() { return ZTSIM_PATH; }

// Runs the simulator with the given options; true when it succeeded.
inline bool ztsim(const std::string& options) {
  std::string cmd = "'" + ztsimPath() + "' " + options + " 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

inline void makeLog(const std::string& path, int seed, int events, bool bigEndian = false) {
  ASSERT_TRUE(ztsim("-o '" + path + "' --seed " + std::to_string(seed) + " --events " +
                    std::to_string(events) + (bigEndian ? " --big-endian" : "")));
}

// A simulated target: ztsim --port 0 with the given options, which prints
// the port it listens on and streams its log to the first host.
class Target {
 public:
  explicit Target(const std::string& options) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::string cmd = "exec '" + ztsimPath() + "' --port 0 " + options;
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
  ~Target() {
    if (pid_ > 0) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, &status, 0);
      }
    }
  }
  int port() const { return port_; }
  // The simulator's exit status once it has finished.
  int wait() {
    int status = -1;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = -1;
};

inline int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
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

// Every context (name, task id, priority, event count) and every event
// (type, time, state, parameters) in order; processor numbers left out.
// Unique ids differ between event bases, so a context switch shows the
// name of the context it designates instead of its unique id.
inline std::string describe(const ZTEventBase& eb) {
  std::ostringstream out;
  out.precision(17);
  out << eb.size() << " contexts, " << eb.numEvents() << " events, " << eb.startTime() << " .. "
      << eb.endTime() << "\n";
  for (ZTEBIter it = eb.begin(); it != eb.end(); ++it) {
    ZTContext ctx = *it;
    out << ctx.name() << " " << ctx.taskId() << " " << ctx.priority() << " " << ctx.size() << "\n";
    for (ZTCtxIter e = ctx.begin(); e; ++e) {
      ZTEvent ev = *e;
      out << " " << ev.type() << " " << ev.timeStamp() << " " << ev.state();
      ZTContext to;
      const bool isSwitch = ev.isContextSwitch(&to);
      for (int i = 0; i < ev.numParams(); ++i) {
        if (i == 0 && isSwitch)
          out << " ->" << (!to ? "?" : to.name());
        else
          out << " " << ev.param(i);
      }
      out << "\n";
    }
  }
  return out.str();
}

}  // namespace apitest

#endif
