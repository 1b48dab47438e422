// zt import of a real trace against babeltrace2 reading it, and the load of
// the logs it writes, in interleaved rounds of one run:
//   bt2     `babeltrace2 TRACE -o dummy` (the read alone)
//   import  `zt import TRACE -o OUT` (the same read, the mapping, the logs)
//   load    ZTEventBase::load of every OUT/cpuN.log, one after the other
// and the ratios import/bt2 and load/bt2, per round and as medians.
//
//   build/bench/import_bench [--rounds N] [TRACE_DIR]
// The trace defaults to tests/data/real-traces/tracevizlab-yum/ctf; zt and
// the installation root are taken from beside the build (build/root).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dazazi/zt_event_base.h"

namespace {

namespace fs = std::filesystem;

// Seconds that a shell command takes; negative when it fails.
double timed(const std::string& command) {
  double start = now();
  if (std::system(command.c_str()) != 0) return -1;
  return now() - start;
}

// Seconds to load every log of dir, and the events loaded.
double loadLogs(const std::string& dir, long long* events) {
  std::vector<std::string> logs;
  for (const auto& entry : fs::directory_iterator(dir)) logs.push_back(entry.path().string());
  std::sort(logs.begin(), logs.end());
  *events = 0;
  double start = now();
  for (const std::string& log : logs) {
    ZTEventBase eventBase;
    if (eventBase.load(log.c_str(), nullptr, nullptr) != 0) return -1;
    *events += eventBase.numEvents();
  }
  return now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string build = exeDir() + "/..";
  std::string trace = build + "/../tests/data/real-traces/tracevizlab-yum/ctf";
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else
      trace = arg;
  }
  const std::string root = build + "/root";
  setenv("ORRIN_BASE", root.c_str(), 0);
  char work[] = "/tmp/import_bench-XXXXXX";
  if (!mkdtemp(work)) return 1;
  const std::string out = std::string(work) + "/logs";

  std::vector<double> bts, imports, loads;
  long long events = 0;
  std::printf("%6s %9s %9s %9s %11s %9s\n", "round", "bt2 s", "import s", "load s", "import/bt2", "load/bt2");
  for (int round = 1; round <= rounds; ++round) {
    double bt = timed("babeltrace2 '" + trace + "' -o dummy");
    fs::remove_all(out);
    double import = timed("'" + root + "/bin/zt' import '" + trace + "' -o '" + out + "' >/dev/null");
    double load = import < 0 ? -1 : loadLogs(out, &events);
    if (bt < 0 || import < 0 || load < 0) {
      std::fprintf(stderr, "import_bench: round %d failed (bt2 %.3f, import %.3f, load %.3f)\n", round, bt,
                   import, load);
      fs::remove_all(work);
      return 1;
    }
    bts.push_back(bt);
    imports.push_back(import);
    loads.push_back(load);
    std::printf("%6d %9.3f %9.3f %9.3f %11.2f %9.2f\n", round, bt, import, load, import / bt, load / bt);
  }
  double bt = median(bts), import = median(imports), load = median(loads);
  std::printf("median %9.3f %9.3f %9.3f %11.2f %9.2f   %lld events in the logs\n", bt, import, load,
              import / bt, load / bt, events);
  fs::remove_all(work);
  return 0;
}
