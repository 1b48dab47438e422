// The sample packs and the timing analyses (ZTAnalyses) over one simulator log, side by side with
// the load, in rounds: each round loads the log into a fresh event base and
// then runs every pack over all its contexts and the whole interval, timing
// each one. The figure asked of each is its time over the load's (a pack
// that costs at most the load again keeps load + pack <= 2 x load).
//
//   build/bench/pack_bench [events] [rounds]     (default: 10000000 3)
// The log is written with build/root/bin/ztsim into $TMPDIR (else /tmp) and
// deleted at the end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dazazi/dazazi.h"

namespace {

struct Step {
  std::string name;
  std::function<bool(ZTEventBase&)> run;
  std::vector<double> times;
};

bool runPack(ZTEventBase& eb, const std::string& path) {
  ZTAnalysisPack pack(&eb);
  if (!pack.analysisPackLoad(path)) return false;
  std::vector<ZTContext> all;
  for (unsigned i = 0; i < eb.size(); ++i) all.push_back(eb[i]);
  bool ok = pack.perform(eb.startTime(), eb.endTime(), all) != 0;
  pack.resultsClear();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const long long events = argc > 1 ? std::atoll(argv[1]) : 10000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string root = exeDir() + "/../root";
  if (!std::getenv("ORRIN_BASE")) setenv("ORRIN_BASE", root.c_str(), 1);
  const char* tmp = std::getenv("TMPDIR");
  const std::string log = std::string(tmp && *tmp ? tmp : "/tmp") + "/pack_bench.log";
  std::string make = "'" + root + "/bin/ztsim' -o '" + log + "' --seed 1 --events " + std::to_string(events);
  if (std::system(make.c_str()) != 0) return 1;
  const std::string packs = root + "/lib/dazazi/packs/";

  std::vector<Step> steps = {
      {"cpuload pack", [&](ZTEventBase& eb) { return runPack(eb, packs + "cpuload.so"); }, {}},
      {"taskstats pack", [&](ZTEventBase& eb) { return runPack(eb, packs + "taskstats.so"); }, {}},
      {"latency pack", [&](ZTEventBase& eb) { return runPack(eb, packs + "latency.so"); }, {}},
      {"irq pack", [&](ZTEventBase& eb) { return runPack(eb, packs + "irq.so"); }, {}},
      {"ZTAnalyses (all)", [](ZTEventBase& eb) { return ZTAnalyses(eb).run(); }, {}},
  };
  std::vector<double> load;
  for (int r = 0; r < rounds; ++r) {
    ZTEventBase eb;
    double start = now();
    if (eb.load(log.c_str()) != 0) return 1;
    load.push_back(now() - start);
    std::printf("round %d: load %.3f s", r, load.back());
    for (Step& step : steps) {
      start = now();
      if (!step.run(eb)) {
        std::fprintf(stderr, "\n%s failed\n", step.name.c_str());
        return 1;
      }
      step.times.push_back(now() - start);
      std::printf(", %s %.3f s", step.name.c_str(), step.times.back());
    }
    std::printf("\n");
  }
  const double l = median(load);
  std::printf("\n%lld events, medians of %d rounds\n", events, rounds);
  std::printf("%-22s %8.3f s\n", "load", l);
  for (const Step& step : steps)
    std::printf("%-22s %8.3f s  (%.3f x the load)\n", step.name.c_str(), median(step.times),
                median(step.times) / l);
  std::remove(log.c_str());
  return 0;
}
