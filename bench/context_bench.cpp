// The resident cost of contexts: a core event base (no interpreter) takes
// N contexts of one event each, named like a target's tasks ("task%u"),
// and the driver prints the heap bytes per context (object, indexes, name,
// lookup entries; no Tcl commands). Each context also starts a 512-byte
// page of its own in the page file (put TMP on a disk with room: 1 million
// contexts make a 512 MB page file).
//   TMP=/var/tmp build/bench/context_bench [N]      (default 1000000)
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dazazi/context.h"
#include "dazazi/event.h"
#include "dazazi/event_base.h"

int main(int argc, char** argv) {
  const unsigned n = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1000000u;
  CEventBase* base = new CEventBase(nullptr, nullptr);
  std::vector<CContext*> made;
  made.reserve(n);
  const std::size_t before = heapInUse();
  const auto start = std::chrono::steady_clock::now();
  char name[32];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "task%u", i);
    CContext* context = base->contextAdd(name, i + 1, static_cast<int>(i % 256), 0);
    made.push_back(context);
    CEvent event(21, 0.001 * i, 2, i, 1);
    event.state = 0;
    base->eventAdd(context, event);
  }
  // Indexes built on first use are counted too.
  (void)base->contextFromUniqueId(1);
  (void)(*base)[0];
  const auto end = std::chrono::steady_clock::now();
  const std::size_t after = heapInUse();
  const double perContext = static_cast<double>(after - before) / n;
  std::printf("contexts           %u\n", n);
  std::printf("heap bytes/context %.1f\n", perContext);
  std::printf("add time/context   %.0f ns\n",
              std::chrono::duration<double, std::nano>(end - start).count() / n);

  // Spread over the contexts by a fixed pseudo-random walk.
  unsigned seed = 7;
  auto pick = [&seed, &made] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::size_t>(seed >> 4) % made.size();
  };
  const unsigned changes = 10000;
  auto timed = std::chrono::steady_clock::now();
  for (unsigned k = 0; k < changes && !made.empty(); ++k) {
    made[pick()]->setPriority(static_cast<int>(k % 256));
    base->contextsSort();
  }
  std::printf(
      "priority change    %.0f ns (and the sort that places it; %u changes)\n",
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - timed).count() / changes,
      changes);
  const unsigned deletions = 1000;
  timed = std::chrono::steady_clock::now();
  for (unsigned k = 0; k < deletions && !made.empty(); ++k) {
    std::size_t victim = pick();
    base->contextDelete(made[victim]);
    made[victim] = made.back();
    made.pop_back();
  }
  std::printf(
      "delete             %.0f ns (%u deletions)\n",
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - timed).count() / deletions,
      deletions);
  delete base;
  return 0;
}
