// zt export on one simulator log, side by side with the load, in rounds:
//   load        ZTEventBase::load in a child process (the floor)
//   replay      zt export -f perfetto -t 65535: the load, the run stretches
//               and the cpuload windows, with (nearly) no instants
//   perfetto    zt export -f perfetto -o OUT LOG
//   chrome-json zt export -f chrome-json -o OUT LOG
// Each is a process of its own, timed from fork to exit with its peak
// resident memory (wait4); each round runs them in turn, so the ratios are
// of runs side by side. The medians of the rounds and of the per-round
// ratios are printed.
//
//   build/bench/export_bench [events] [rounds]     (default: 10000000 3)
// The log and the exports are written into $TMPDIR (else /tmp) and deleted.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dazazi/zt_event_base.h"

namespace {

struct Run {
  double seconds;
  long peakKb;
};

Run waitFor(pid_t pid, double start) {
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run r{now() - start, usage.ru_maxrss};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.seconds = -1;
  return r;
}

Run timed(const std::vector<std::string>& args) {
  const double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return waitFor(pid, start);
}

Run loadOnly(const std::string& log) {
  const double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    ZTEventBase eb;
    _exit(eb.load(log.c_str()) == 0 && eb.numEvents() > 0 ? 0 : 1);
  }
  return waitFor(pid, start);
}

}  // namespace

int main(int argc, char** argv) {
  const long long events = argc > 1 ? std::atoll(argv[1]) : 10000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string root = exeDir() + "/../root";
  if (!std::getenv("ORRIN_BASE")) setenv("ORRIN_BASE", root.c_str(), 1);
  const std::string zt = root + "/bin/zt";
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp && *tmp ? tmp : "/tmp";
  const std::string log = dir + "/export_bench.log", out = dir + "/export_bench.out";
  std::string make = "'" + root + "/bin/ztsim' -o '" + log + "' --seed 1 --events " + std::to_string(events);
  if (std::system(make.c_str()) != 0) return 1;

  const char* names[] = {"load", "replay", "perfetto", "chrome-json"};
  std::vector<double> seconds[4], ratios[4], peaks[4];
  for (int r = 0; r < rounds; ++r) {
    Run runs[4] = {
        loadOnly(log),
        timed({zt, "export", "-q", "-f", "perfetto", "-t", "65535", "-o", out, log}),
        timed({zt, "export", "-q", "-f", "perfetto", "-o", out, log}),
        timed({zt, "export", "-q", "-f", "chrome-json", "-o", out, log}),
    };
    std::remove(out.c_str());
    std::printf("round %d:", r);
    for (int k = 0; k < 4; ++k) {
      if (runs[k].seconds < 0) {
        std::fprintf(stderr, "%s failed\n", names[k]);
        return 1;
      }
      seconds[k].push_back(runs[k].seconds);
      ratios[k].push_back(runs[k].seconds / runs[0].seconds);
      peaks[k].push_back(static_cast<double>(runs[k].peakKb));
      std::printf("  %s %.3f s (%.2f x) %ld KB", names[k], runs[k].seconds, ratios[k].back(), runs[k].peakKb);
    }
    std::printf("\n");
  }
  std::printf("\n%lld events, medians of %d rounds\n", events, rounds);
  for (int k = 0; k < 4; ++k)
    std::printf("%-12s %7.3f s  %5.2f x the load   peak %6.1f MB (%+.1f MB over the load)\n", names[k],
                median(seconds[k]), median(ratios[k]), median(peaks[k]) / 1024,
                (median(peaks[k]) - median(peaks[0])) / 1024);
  std::remove(log.c_str());
  return 0;
}
