// The paged store: appends of 24-byte records, and sequential and random
// locate+read through a 128-page cache, on heaps of 10 thousand and 1
// million pages (eviction must not get dearer as the page table grows).
//
//   build/bench/storage_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>

#include "dazazi/disk_heap.h"
#include "dazazi/record_list.h"

namespace {

constexpr uint32_t kRecord = 24;
constexpr uint32_t kPerPage = 512 / kRecord;  // 21 records a page

// One heap per size, filled once and shared by the read benchmarks.
struct Store {
  std::unique_ptr<DiskHeap> heap;
  std::unique_ptr<RecordList> list;
};

Store& store(uint32_t pages) {
  static Store small, large;
  Store& s = pages <= 10000 ? small : large;
  if (!s.heap) {
    s.heap.reset(new DiskHeap(128));
    s.list.reset(new RecordList(s.heap.get()));
    unsigned char rec[kRecord] = {};
    for (uint64_t n = 0; n < uint64_t(pages) * kPerPage; ++n) {
      std::memcpy(rec, &n, sizeof n);
      s.list->add(rec, kRecord);
    }
  }
  return s;
}

void BM_Append24(benchmark::State& state) {
  DiskHeap heap(128);
  RecordList list(&heap);
  unsigned char rec[kRecord] = {1, 2, 3};
  for (auto _ : state) benchmark::DoNotOptimize(list.add(rec, kRecord));
  state.SetItemsProcessed(state.iterations());
  state.counters["index_bytes_per_record"] = double(list.residentBytes()) / list.count();
  state.counters["pages"] = heap.size();
}
BENCHMARK(BM_Append24);

void BM_SequentialRead(benchmark::State& state) {
  Store& s = store(static_cast<uint32_t>(state.range(0)));
  uint32_t n = s.list->count(), i = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    uint64_t v;
    std::memcpy(&v, s.list->read(i), sizeof v);
    sum += v;
    if (++i == n) i = 0;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SequentialRead)->Arg(10000)->Arg(1000000);

void BM_RandomRead(benchmark::State& state) {
  Store& s = store(static_cast<uint32_t>(state.range(0)));
  std::mt19937 rng(1);
  uint32_t n = s.list->count();
  uint64_t sum = 0;
  for (auto _ : state) {
    uint64_t v;
    std::memcpy(&v, s.list->read(rng() % n), sizeof v);
    sum += v;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomRead)->Arg(10000)->Arg(1000000);

// Every access misses the cache and evicts: a round over 512 pages spread
// across the whole heap (the same pages each round, so the operating
// system's file cache serves the reads alike for both heap sizes).
void BM_CacheMiss(benchmark::State& state) {
  Store& s = store(static_cast<uint32_t>(state.range(0)));
  const DiskHeap& heap = *s.heap;
  uint32_t stride = heap.size() / 512, k = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    sum += heap[(k++ % 512) * stride][0];
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheMiss)->Arg(10000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
