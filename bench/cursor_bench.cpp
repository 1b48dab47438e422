// Steps a cursor forwards and backwards over a 10-million-event log of the
// simulator, with no lock, a context lock and an object lock, and reports
// steps per second (items_per_second).
//
// The simulator's jobs come and go, so its log has thousands of contexts;
// the main figures fold them onto 50 (context i of the loaded log goes to
// context i mod 50, each merged by time), so that the event base holds the
// log's 10 million events in 50 contexts. One benchmark runs on the log as
// loaded, to show the cost per context.
//
//   build/bench/cursor_bench [--events=N] [--contexts=K] [--many=M] [benchmark flags]
//
// BM_ForwardManyContexts steps through a made-up event base of M contexts
// (default 1 million) of 10 events each, short-lived like the simulator's
// jobs, about 45 of them alive at any time, in an order (by priority) that
// has nothing to do with time. BM_TypeLockNoMatchAhead locks a type whose
// events all lie before the cursor.
//
// The staged root (ORRIN_BASE, bin/ztsim) is found beside the build's
// bench/ folder, or from DAZAZI_STAGE.
#include <benchmark/benchmark.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dazazi/context.h"
#include "dazazi/event.h"
#include "dazazi/event_base.h"
#include "dazazi/zt_coords.h"
#include "dazazi/zt_event_base.h"

namespace {

struct Setup {
  std::unique_ptr<ZTEventBase> loaded;
  std::unique_ptr<ZTEventBase> folded;
  unsigned busiest = 0;         // folded context with the most events
  unsigned object[2] = {0, 0};  // a frequent and a rarer object id
  double mid = 0.0;
};

Setup* setup = nullptr;

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
unsigned manyContexts = 1000000;

// The made-up base of manyContexts short contexts, made on first use.
const ZTEventBase& manyBase() {
  static std::unique_ptr<ZTEventBase> base;
  if (base) return *base;
  auto t0 = std::chrono::steady_clock::now();
  base = std::make_unique<ZTEventBase>();
  CEventBase& core = *base->core();
  core.eventDictLookup(13, nullptr);
  for (unsigned i = 0; i < manyContexts; ++i) {
    CContext* c = core.contextAdd("job" + std::to_string(i), i, static_cast<int>((i * 7919u) % 256), 0);
    for (unsigned j = 0; j < 10; ++j) {
      CEvent e(13, i * 1e-3 + j * 5e-3, 1);
      e.params[0] = i;
      e.state = 0;
      core.eventAdd(c, e);
    }
  }
  core.intervalSet(0.0, manyContexts * 1e-3 + 0.05);
  std::fprintf(stderr, "made %u contexts of 10 events in %.1f s\n", base->size(), since(t0));
  return *base;
}

std::string stageDir() {
  if (const char* stage = std::getenv("DAZAZI_STAGE")) return stage;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = '\0';
  std::string path(exe);
  path = path.substr(0, path.rfind('/'));  // bench/
  return path.substr(0, path.rfind('/')) + "/root";
}

// The events of the loaded log's contexts i with i mod k == target, in
// time order (stable: equal times keep context order, then position).
void fold(const ZTEventBase& from, unsigned k, ZTEventBase* to) {
  std::vector<bool> seen(65536);
  std::vector<CContext*> ctx;
  for (unsigned t = 0; t < k; ++t)
    ctx.push_back(to->core()->contextAdd("fold" + std::to_string(t), t, static_cast<int>(t), 0));
  for (unsigned t = 0; t < k; ++t) {
    std::vector<CEvent> events;
    for (unsigned i = t; i < from.size(); i += k) {
      const CContext* c = from[i].core();
      CEvent e;
      for (uint32_t j = 0; j < c->size(); ++j) {
        c->eventGet(j, &e);
        events.push_back(e);
      }
    }
    std::stable_sort(events.begin(), events.end());
    for (const CEvent& e : events) {
      if (!seen[e.type]) {  // cached as a collection caches each type it stores
        seen[e.type] = true;
        to->core()->eventDictLookup(e.type, nullptr);
      }
      to->core()->eventAdd(ctx[t], e);
    }
  }
  to->core()->intervalSet(from.startTime(), from.endTime());
}

bool prepare(long events, unsigned contexts) {
  std::string stage = stageDir();
  setenv("ORRIN_BASE", stage.c_str(), 0);
  char dir[] = "/tmp/dazazi-cursor-bench-XXXXXX";
  if (!mkdtemp(dir)) return false;
  std::string log = std::string(dir) + "/sim.log";
  std::string cmd = "'" + stage + "/bin/ztsim' -o '" + log + "' --events " + std::to_string(events) +
                    " --tasks 40 --seed 1";
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "cursor_bench: %s failed\n", cmd.c_str());
    return false;
  }
  setup = new Setup;
  setup->loaded = std::make_unique<ZTEventBase>();
  if (setup->loaded->load(log.c_str()) != 0) return false;
  std::remove(log.c_str());
  rmdir(dir);
  std::fprintf(stderr, "log of %d events in %u contexts made and loaded in %.1f s\n",
               setup->loaded->numEvents(), setup->loaded->size(), since(t0));

  t0 = std::chrono::steady_clock::now();
  setup->folded = std::make_unique<ZTEventBase>();
  fold(*setup->loaded, contexts, setup->folded.get());
  ZTEventBase& eb = *setup->folded;
  std::fprintf(stderr, "folded onto %u contexts in %.1f s\n", eb.size(), since(t0));

  // Objects of the types that have one (context switches aside), counted
  // over the first events of every context: the most frequent one, and a
  // rarer one seen about a sixteenth as often. And the busiest context.
  std::map<unsigned, long> counts;
  for (unsigned i = 0; i < eb.size(); ++i) {
    ZTContext c = eb[i];
    if (c.size() > eb[setup->busiest].size()) setup->busiest = i;
    for (unsigned j = 0; j < c.size() && j < 20000; ++j) {
      ZTEvent e = c[j];
      int p = eb.objectIdParamNum(e.type());
      if (p >= 0 && p < e.numParams() && e.type() != 10) ++counts[e.param(p)];
    }
  }
  long most = 0;
  for (const auto& [id, n] : counts)
    if (n > most) most = n, setup->object[0] = id;
  long rare = 0;
  for (const auto& [id, n] : counts)
    if (std::labs(n - most / 16) < std::labs(rare - most / 16)) rare = n, setup->object[1] = id;
  setup->mid = (eb.startTime() + eb.endTime()) / 2;
  std::fprintf(stderr, "busiest context %s (%u events); objects 0x%x (%ld), 0x%x (%ld)\n",
               eb[setup->busiest].name(), eb[setup->busiest].size(), setup->object[0], most, setup->object[1],
               rare);
  return true;
}

enum Lock { kNoLock, kContextLock, kFrequentObject, kRareObject };

// The same search done context by context, each walked to its first match
// or to the first event no nearer than the best so far: for comparison.
int contextByContext(const ZTEventBase& eb, double* t, int direction, unsigned object) {
  bool found = false;
  double bestTime = 0.0, bestDistance = 0.0;
  for (unsigned i = 0; i < eb.size(); ++i) {
    const CContext& c = *eb[i].core();
    uint32_t n = c.size();
    if (n == 0) continue;
    auto matches = [&](uint32_t j) {
      CEvent e;
      c.eventGet(j, &e);
      if ((e.type >= 52 && e.type <= 56) || e.type == 70) return false;
      int p = eb.objectIdParamNum(e.type);
      return p >= 0 && p < e.numParams && e.params[p] == object;
    };
    if (direction > 0) {
      for (uint32_t j = c.findEventByTime(*t); j < n; ++j) {
        double d = c.timeStampAt(j) - *t;
        if (found && !(d < bestDistance)) break;
        if (matches(j)) {
          found = true, bestDistance = d, bestTime = c.timeStampAt(j);
          break;
        }
      }
    } else {
      uint32_t first = 0, count = n;  // lower bound of t
      while (count > 0) {
        uint32_t half = count / 2;
        if (c.timeStampAt(first + half) < *t)
          first += half + 1, count -= half + 1;
        else
          count = half;
      }
      for (uint32_t j = first; j-- > 0;) {
        double d = *t - c.timeStampAt(j);
        if (found && !(d < bestDistance)) break;
        if (matches(j)) {
          found = true, bestDistance = d, bestTime = c.timeStampAt(j);
          break;
        }
      }
    }
  }
  if (found) *t = bestTime;
  return found ? 1 : 0;
}

// One iteration is one step; at either end of the log the cursor goes back
// to the middle (not timed).
void step(benchmark::State& state, const ZTEventBase& eb, int direction, Lock lock) {
  ZTContext context = lock == kContextLock ? eb[setup->busiest] : ZTCoords::anyContext();
  ZTCoords cursor(&eb, setup->mid, context, ZTCoords::anyEvent(), lock == kContextLock, 0);
  if (lock == kFrequentObject || lock == kRareObject) {
    cursor.objectIdSet(static_cast<int>(setup->object[lock == kRareObject]));
    cursor.objectIdLock(1);
  }
  cursor.timeSet(setup->mid);
  for (auto _ : state) {
    if (!cursor.move(direction)) {
      state.PauseTiming();
      cursor.timeSet(setup->mid);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void stepContextByContext(benchmark::State& state, const ZTEventBase& eb, int direction) {
  unsigned object = setup->object[state.range(0) == kRareObject];
  double t = setup->mid;
  for (auto _ : state) {
    if (!contextByContext(eb, &t, direction, object)) t = setup->mid;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Forward(benchmark::State& state) { step(state, *setup->folded, +1, Lock(state.range(0))); }
void BM_Backward(benchmark::State& state) { step(state, *setup->folded, -1, Lock(state.range(0))); }
void BM_ForwardAsLoaded(benchmark::State& state) { step(state, *setup->loaded, +1, Lock(state.range(0))); }
void BM_ForwardManyContexts(benchmark::State& state) {
  const ZTEventBase& eb = manyBase();
  const double mid = (eb.startTime() + eb.endTime()) / 2;
  ZTCoords cursor(&eb, mid, ZTCoords::anyContext(), ZTCoords::anyEvent(), 0, 0);
  auto t0 = std::chrono::steady_clock::now();
  cursor.timeSet(mid);  // the first step on an unchanged base builds the cursors' index
  state.counters["index_build_s"] = since(t0);
  for (auto _ : state) {
    if (!cursor.move(state.range(0) ? -1 : +1)) {
      state.PauseTiming();
      cursor.timeSet(mid);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["contexts"] = eb.size();
}
void BM_TypeLockNoMatchAhead(benchmark::State& state) {
  const ZTEventBase& eb = *setup->loaded;
  ZTCoords cursor(&eb, setup->mid, ZTCoords::anyContext(), 5, 0, 1);  // taskInfo: at the start only
  for (auto _ : state) {
    cursor.timeSet(setup->mid);
    benchmark::DoNotOptimize(cursor.move(+1));
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_ForwardContextByContext(benchmark::State& state) { stepContextByContext(state, *setup->folded, +1); }
void BM_BackwardContextByContext(benchmark::State& state) { stepContextByContext(state, *setup->folded, -1); }
void BM_ForwardContextByContextAsLoaded(benchmark::State& state) {
  stepContextByContext(state, *setup->loaded, +1);
}

#define LOCKS ArgName("lock")->Arg(kNoLock)->Arg(kContextLock)->Arg(kFrequentObject)->Arg(kRareObject)
BENCHMARK(BM_Forward)->LOCKS->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Backward)->LOCKS->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForwardAsLoaded)
    ->ArgName("lock")
    ->Arg(kNoLock)
    ->Arg(kFrequentObject)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForwardManyContexts)->ArgName("backward")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TypeLockNoMatchAhead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForwardContextByContext)
    ->ArgName("lock")
    ->Arg(kFrequentObject)
    ->Arg(kRareObject)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackwardContextByContext)
    ->ArgName("lock")
    ->Arg(kFrequentObject)
    ->Arg(kRareObject)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForwardContextByContextAsLoaded)
    ->ArgName("lock")
    ->Arg(kFrequentObject)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  long events = 10000000;
  unsigned contexts = 50;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--events=", 9) == 0)
      events = std::atol(argv[i] + 9);
    else if (std::strncmp(argv[i], "--many=", 7) == 0)
      manyContexts = static_cast<unsigned>(std::atoi(argv[i] + 7));
    else if (std::strncmp(argv[i], "--contexts=", 11) == 0)
      contexts = static_cast<unsigned>(std::atoi(argv[i] + 11));
    else
      rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (events < 2 || contexts < 1 || !prepare(events, contexts)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  setup->folded.reset();
  setup->loaded.reset();
  delete setup;
  return 0;
}
