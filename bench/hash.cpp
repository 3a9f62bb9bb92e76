// vx::Hash against std::unordered_map with 64-bit keys: insert, lookups that
// hit and lookups that miss, from 1k to 1M entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "vx/hash.h"
#include "vx/memory.h"

namespace {

// The static object starts the memory system before main and stops it at exit, so the default
// allocator is ready before the benchmarks build their local tables and outlives them.
struct Memory {
  Memory() { vx::memory::init(16u << 20); }
  ~Memory() { vx::memory::shutdown(); }
} g_memory;

// Keys as the engine uses them: already-hashed 64-bit values.
std::vector<u64> make_keys(size_t n, u64 seed) {
  // A fixed seed gives the same keys on each call, so both containers store and look up identical
  // data.
  std::mt19937_64 rng(seed);
  std::vector<u64> keys(n);
  for (u64& k : keys) k = rng();
  return keys;
}

void args(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
}

void BM_VxHash_Insert(benchmark::State& state) {
  const auto keys = make_keys(state.range(0), 1);
  for (auto _ : state) {
    // The table is built empty and destroyed inside the timed loop, with no reserve, so the figure
    // includes growth and release, as for the peer below.
    vx::Hash<u64> h(vx::memory::default_allocator());
    for (u64 k : keys) vx::hash::set(h, k, k);
    benchmark::DoNotOptimize(h._entries.data);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdUnorderedMap_Insert(benchmark::State& state) {
  const auto keys = make_keys(state.range(0), 1);
  for (auto _ : state) {
    std::unordered_map<u64, u64> m;
    for (u64 k : keys) m[k] = k;
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <bool kHit>
void BM_VxHash_Lookup(benchmark::State& state) {
  const auto keys = make_keys(state.range(0), 1);
  // Hits probe the stored keys; misses draw from seed 2, and among random 64-bit values a chance
  // match with a stored key is negligible.
  auto probes = kHit ? keys : make_keys(state.range(0), 2);
  // Shuffling keeps hits from following insertion order, which could flatter a table that stores
  // its entries in that order; seed 3 gives both containers the same probe order.
  std::shuffle(probes.begin(), probes.end(), std::mt19937_64(3));
  vx::Hash<u64> h(vx::memory::default_allocator());
  for (u64 k : keys) vx::hash::set(h, k, k);
  for (auto _ : state) {
    u64 sum = 0;
    for (u64 k : probes) sum += vx::hash::get(h, k, 0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <bool kHit>
void BM_StdUnorderedMap_Lookup(benchmark::State& state) {
  const auto keys = make_keys(state.range(0), 1);
  auto probes = kHit ? keys : make_keys(state.range(0), 2);
  std::shuffle(probes.begin(), probes.end(), std::mt19937_64(3));
  std::unordered_map<u64, u64> m;
  for (u64 k : keys) m[k] = k;
  for (auto _ : state) {
    u64 sum = 0;
    for (u64 k : probes) {
      // find leaves the map unchanged on a miss, where operator[] would insert the key and turn
      // later misses into hits.
      auto it = m.find(k);
      sum += it == m.end() ? 0 : it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_VxHash_Insert)->Apply(args);
BENCHMARK(BM_StdUnorderedMap_Insert)->Apply(args);
BENCHMARK(BM_VxHash_Lookup<true>)->Name("BM_VxHash_Hit")->Apply(args);
BENCHMARK(BM_StdUnorderedMap_Lookup<true>)->Name("BM_StdUnorderedMap_Hit")->Apply(args);
BENCHMARK(BM_VxHash_Lookup<false>)->Name("BM_VxHash_Miss")->Apply(args);
BENCHMARK(BM_StdUnorderedMap_Lookup<false>)->Name("BM_StdUnorderedMap_Miss")->Apply(args);

}  // namespace
