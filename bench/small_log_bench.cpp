// Many small logs: the time of one load of a small simulator log into a
// new event base (its interpreter, dictionary and page file included) and
// the heap an event base of it holds while kept. This is the per-base cost
// that a host opening many short logs, or a fuzz target, pays each time.
//
//   build/bench/small_log_bench [events] [loads]     (default: 400 200)
// The simulator and the installation root are taken from beside the build
// (build/root), or from $ZTSIM and $ORRIN_BASE.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"

int main(int argc, char** argv) {
  const long events = argc > 1 ? std::atol(argv[1]) : 400;
  const int loads = argc > 2 ? std::atoi(argv[2]) : 200;
  const std::string root = exeDir() + "/../root";
  const char* ztsim = std::getenv("ZTSIM");
  const std::string sim = ztsim ? ztsim : root + "/bin/ztsim";
  setenv("ORRIN_BASE", root.c_str(), 0);
  const char* tmp = std::getenv("TMPDIR");
  const std::string log =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/small_log_bench-" + std::to_string(getpid()) + ".log";
  const std::string cmd = "'" + sim + "' -o '" + log + "' --seed 3 --events " + std::to_string(events);
  if (std::system(cmd.c_str()) != 0) return 1;

  std::vector<double> seconds;
  std::vector<std::unique_ptr<ZTEventBase>> kept;
  const std::size_t heapBefore = heapInUse();
  try {
    for (int i = 0; i < loads; ++i) {
      const double start = now();
      std::unique_ptr<ZTEventBase> eventBase(new ZTEventBase);
      if (eventBase->load(log.c_str()) != 0) throw zt_error("load failed", 2, 0);
      seconds.push_back(now() - start);
      kept.push_back(std::move(eventBase));
    }
  } catch (const zt_error& e) {
    std::fprintf(stderr, "small_log_bench: %s\n", e.what());
    unlink(log.c_str());
    return 1;
  }
  const double heapPerBase = (static_cast<double>(heapInUse()) - static_cast<double>(heapBefore)) / loads;
  std::sort(seconds.begin(), seconds.end());
  std::printf("log of %ld events, %d loads into new event bases, all kept\n", events, loads);
  std::printf("load: median %.1f us, fastest %.1f us\n", seconds[seconds.size() / 2] * 1e6, seconds[0] * 1e6);
  std::printf("heap held per event base: %.0f bytes\n", heapPerBase);
  kept.clear();
  unlink(log.c_str());
  return 0;
}
