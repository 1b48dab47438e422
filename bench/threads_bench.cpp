// Four simulator logs loaded into four event bases, one after the other on
// one thread and then all at once on four threads (each event base with its
// own Tcl interpreter), in interleaved rounds; prints every round and the
// medians.
//
//   build/bench/threads_bench [events per log] [rounds]   (default: 2500000 5)
// The simulator and the installation root are taken from beside the build
// (build/root). Page files go to $TMP (else /tmp).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "dazazi/zt_error.h"
#include "dazazi/zt_event_base.h"

namespace {

// Loads one log into a new event base and destroys it: its event count, or -1.
long loadOne(const std::string& log) {
  try {
    ZTEventBase eventBase;
    if (eventBase.load(log.c_str()) != 0) return -1;
    return eventBase.numEvents();
  } catch (const zt_error& e) {
    std::fprintf(stderr, "threads_bench: %s\n", e.what());
    return -1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long events = argc > 1 ? std::atol(argv[1]) : 2500000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string root = exeDir() + "/../root";
  setenv("ORRIN_BASE", root.c_str(), 0);
  const char* tmp = std::getenv("TMPDIR");
  std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/threads_bench-XXXXXX";
  if (!mkdtemp(&work[0])) return 1;

  std::vector<std::string> logs;
  for (int i = 1; i <= 4; ++i) {
    logs.push_back(work + "/sim" + std::to_string(i) + ".log");
    std::string cmd = "'" + root + "/bin/ztsim' -o '" + logs.back() + "' --seed " + std::to_string(i) +
                      " --events " + std::to_string(events);
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  std::printf("%6s %14s %14s %8s\n", "round", "one by one s", "4 threads s", "ratio");
  std::vector<double> serial, parallel;
  int rc = 0;
  for (int round = 1; round <= rounds; ++round) {
    double start = now();
    for (const std::string& log : logs)
      if (loadOne(log) <= 0) rc = 1;
    serial.push_back(now() - start);

    start = now();
    std::vector<long> counts(logs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < logs.size(); ++i)
      threads.emplace_back([&, i] { counts[i] = loadOne(logs[i]); });
    for (std::thread& t : threads) t.join();
    parallel.push_back(now() - start);
    for (long n : counts)
      if (n <= 0) rc = 1;
    std::printf("%6d %14.3f %14.3f %8.2f\n", round, serial.back(), parallel.back(),
                serial.back() / parallel.back());
  }
  std::printf("median %14.3f %14.3f %8.2f   (4 logs of %ld events)\n", median(serial), median(parallel),
              median(serial) / median(parallel), events);
  for (const std::string& log : logs) std::remove(log.c_str());
  rmdir(work.c_str());
  return rc;
}
