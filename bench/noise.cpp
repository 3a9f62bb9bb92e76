// Noise samples per second for each noise kind in 2D and 3D: through the
// generator state (dispatch on the kind, fractal wrapper, frequency) beside a
// plain loop that calls the kind's kernel directly with the same math. The
// ratio of the two is the cost of the state-driven call; neither allocates.
#include <benchmark/benchmark.h>

#include "vexa.noise.h"

namespace {

using vexa::noise::NoiseState;
constexpr int kSide = 64;

NoiseState state_of(int type) {
  NoiseState s;
  s.noise_type = type;
  s.frequency = 0.05f;
  return s;
}

void BM_State2D(benchmark::State& st) {
  const NoiseState s = state_of((int)st.range(0));
  for (auto _ : st) {
    float sum = 0;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) sum += vexa::noise::get_2d(s, (float)x, (float)y);
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * kSide * kSide);
}

void BM_Plain2D(benchmark::State& st) {
  const NoiseState s = state_of((int)st.range(0));
  namespace k = vexa::noise::kernel;
  for (auto _ : st) {
    float sum = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const float fx = (float)x * 0.05f, fy = (float)y * 0.05f;
        switch (s.noise_type) {
          case 0: sum += k::simplex2(s.seed, fx, fy); break;
          case 1: sum += k::simplex2s(s.seed, fx, fy); break;
          case 2: sum += k::cellular2(s, s.seed, fx, fy); break;
          case 3: sum += k::perlin2(s.seed, fx, fy); break;
          case 4: sum += k::value_cubic2(s.seed, fx, fy); break;
          default: sum += k::value2(s.seed, fx, fy); break;
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * kSide * kSide);
}

void BM_State3D(benchmark::State& st) {
  const NoiseState s = state_of((int)st.range(0));
  for (auto _ : st) {
    float sum = 0;
    for (int z = 0; z < 16; ++z)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) sum += vexa::noise::get_3d(s, (float)x, (float)y, (float)z);
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * 16 * 16 * 16);
}

void BM_Plain3D(benchmark::State& st) {
  const NoiseState s = state_of((int)st.range(0));
  namespace k = vexa::noise::kernel;
  for (auto _ : st) {
    float sum = 0;
    for (int z = 0; z < 16; ++z) {
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          const float fx = (float)x * 0.05f, fy = (float)y * 0.05f, fz = (float)z * 0.05f;
          switch (s.noise_type) {
            case 0: sum += k::simplex3(s.seed, fx, fy, fz); break;
            case 1: sum += k::simplex3s(s.seed, fx, fy, fz); break;
            case 2: sum += k::cellular3(s, s.seed, fx, fy, fz); break;
            case 3: sum += k::perlin3(s.seed, fx, fy, fz); break;
            case 4: sum += k::value_cubic3(s.seed, fx, fy, fz); break;
            default: sum += k::value3(s.seed, fx, fy, fz); break;
          }
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations() * 16 * 16 * 16);
}

// Kinds: 0 simplex, 1 smooth simplex, 2 cellular, 3 Perlin, 4 cubic value, 5 value.
BENCHMARK(BM_State2D)->DenseRange(0, 5);
BENCHMARK(BM_Plain2D)->DenseRange(0, 5);
BENCHMARK(BM_State3D)->DenseRange(0, 5);
BENCHMARK(BM_Plain3D)->DenseRange(0, 5);

}  // namespace
