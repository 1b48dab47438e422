// Shared tools of the public object tests: logs made by the staged simulator,
// a simulated target on a loopback port, a loopback connection, and a
// description of a whole event base (contexts and every event) to compare
// two event bases by.
#ifndef DAZAZI_API_SUPPORT_H
#define DAZAZI_API_SUPPORT_H

#include <arpa/inet.h>
#include <dirent.h>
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
#include "ztsim_target.h"

namespace apitest {

// The descriptors of this process open on path.
inline int openOn(const std::string& path) {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<std::size_t>(len)) == path) ++n;
  }
  closedir(d);
  return n;
}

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

// A simulated target: ztsim --port 0 with the given options.
class Target : public testutil::ZtsimTarget {
 public:
  explicit Target(const std::string& options) : ZtsimTarget(ztsimPath(), options) {}
};

using testutil::connectLoopback;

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
