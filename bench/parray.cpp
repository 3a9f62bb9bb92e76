// Handle pool: add, lookup by handle and remove.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "parray.h"
#include "vx/memory.h"

namespace {

// Times adding, looking up, walking and removing records in a pool, for several pool sizes. The
// global object starts the allocator before main and shuts it down at exit, and every benchmark
// destroys its pools itself before then. Adding and removing build a new pool per iteration, so
// its init and destroy are timed too, while lookup and walk fill one pool beforehand and time only
// the reads.
struct Memory {
  Memory() { vx::memory::init(16u << 20); }
  ~Memory() { vx::memory::shutdown(); }
} g_memory;

struct Record {
  u64 a, b;
};

// Gives sizes 1000, 10000, 100000 and 1000000.
void args(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
}

void BM_Parray_Add(benchmark::State& state) {
  const u32 n = (u32)state.range(0);
  for (auto _ : state) {
    vexa::parray<Record> pool;
    pool.init(vx::memory::default_allocator());
    for (u32 i = 0; i < n; ++i) benchmark::DoNotOptimize(pool.add({i, i}));
    pool.destroy();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Parray_Get(benchmark::State& state) {
  const u32 n = (u32)state.range(0);
  vexa::parray<Record> pool;
  pool.init(vx::memory::default_allocator());
  std::vector<u32> handles;
  for (u32 i = 0; i < n; ++i) handles.push_back(pool.add({i, i}));
  // Shuffled so that lookups don't follow insertion order; the fixed seed repeats the same order
  // in every run.
  std::shuffle(handles.begin(), handles.end(), std::mt19937(1));
  for (auto _ : state) {
    u64 sum = 0;
    for (u32 h : handles)
      if (pool.valid(h)) sum += pool.get(h).a;
    benchmark::DoNotOptimize(sum);
  }
  pool.destroy();
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Parray_Walk(benchmark::State& state) {
  const u32 n = (u32)state.range(0);
  vexa::parray<Record> pool;
  pool.init(vx::memory::default_allocator());
  for (u32 i = 0; i < n; ++i) pool.add({i, i});
  for (auto _ : state) {
    u64 sum = 0;
    // Reads the dense array by position, starting at 1, with no handle lookup or validity check.
    for (u32 d = 1; d < pool.size(); ++d) sum += pool._items[d].b;
    benchmark::DoNotOptimize(sum);
  }
  pool.destroy();
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Parray_AddRemove(benchmark::State& state) {
  const u32 n = (u32)state.range(0);
  // A fresh pool hands out the same handles every time: remove them in a
  // shuffled order so removals move items around the dense array.
  std::vector<u32> order(n);
  // For n = 3 this lists handle_min + 1 to handle_min + 3.
  for (u32 i = 0; i < n; ++i) order[i] = vexa::parray<Record>::handle_min + 1 + i;
  std::shuffle(order.begin(), order.end(), std::mt19937(2));
  for (auto _ : state) {
    vexa::parray<Record> pool;
    pool.init(vx::memory::default_allocator());
    for (u32 i = 0; i < n; ++i) pool.add({i, i});
    for (u32 h : order) pool.remove(h);
    pool.destroy();
  }
  // An add and a remove count as separate items, so n = 1000 gives 2000 per iteration.
  state.SetItemsProcessed(state.iterations() * n * 2);
}

BENCHMARK(BM_Parray_Add)->Apply(args);
BENCHMARK(BM_Parray_Get)->Apply(args);
BENCHMARK(BM_Parray_Walk)->Apply(args);
BENCHMARK(BM_Parray_AddRemove)->Apply(args);

}  // namespace
