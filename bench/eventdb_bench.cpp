// Adds 10 million events to 100 contexts of one event base (round robin, as
// a log interleaves its tasks), then reads them back in order and at
// random, and prints events per second for each phase.
//
//   build/bench/eventdb_bench [events] [contexts]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "dazazi/event_base.h"

namespace {

// The steady clock never runs backwards, so a change of the system time cannot distort a phase.
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long events = argc > 1 ? std::atol(argv[1]) : 10000000;
  const int contexts = argc > 2 ? std::atoi(argv[2]) : 100;
  CEventBase base(nullptr, nullptr);
  std::vector<CContext*> ctx;
  for (int i = 0; i < contexts; ++i) ctx.push_back(base.contextAdd("task" + std::to_string(i), i, i, 0));

  auto t0 = std::chrono::steady_clock::now();
  // One event serves for the whole add phase; only its time and two parameters change between
  // calls.
  CEvent e(21, 0.0, 2);
  e.state = 0;
  for (long n = 0; n < events; ++n) {
    // Times rise by a microsecond per event, so each context gets its events in time order: with
    // 100 contexts, context 3 takes n = 3, 103, 203.
    e.timeStamp = n * 1e-6;
    e.params[0] = static_cast<uint32_t>(n);
    e.params[1] = static_cast<uint32_t>(n >> 3);
    base.eventAdd(ctx[n % contexts], e);
  }
  double add = seconds(t0);

  t0 = std::chrono::steady_clock::now();
  // Both read phases add to this sum, and printing it keeps the compiler from dropping the reads.
  uint64_t sum = 0;
  CEvent out(0.0);
  for (CContext* c : ctx) {
    for (uint32_t i = 0; i < c->size(); ++i) {
      c->eventGet(i, &out);
      sum += out.params[0];
    }
  }
  double inOrder = seconds(t0);

  const long randomReads = events / 10;
  // The fixed seed repeats the same picks on every run with equal arguments.
  std::mt19937 rng(1);
  t0 = std::chrono::steady_clock::now();
  for (long n = 0; n < randomReads; ++n) {
    CContext* c = ctx[rng() % contexts];
    // The remainder needs a non-empty context, which holds when events is at least contexts.
    c->eventGet(rng() % c->size(), &out);
    sum += out.params[0];
  }
  double random = seconds(t0);

  std::printf("events %ld in %d contexts, checksum %llu\n", events, contexts,
              static_cast<unsigned long long>(sum));
  std::printf("%-22s %10.3f s %12.0f events/s\n", "add", add, events / add);
  std::printf("%-22s %10.3f s %12.0f events/s\n", "read in order", inOrder, events / inOrder);
  // Divided by its own count, a tenth of the events.
  std::printf("%-22s %10.3f s %12.0f events/s\n", "read at random", random, randomReads / random);
  return 0;
}
