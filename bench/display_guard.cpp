// Cost of the guard around an SDL call that may reach the X server: the same
// cheap SDL call made plainly and guarded (the guard's look at the display's
// state and its one register save). Compare the two rows.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include "bind/vexa.runtime.sdl.x11.h"

namespace {

void BM_SdlCallPlain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(SDL_GetRelativeMouseMode());
}
BENCHMARK(BM_SdlCallPlain);

void BM_SdlCallGuarded(benchmark::State& state) {
  for (auto _ : state) {
    SDL_bool mode = SDL_FALSE;
    benchmark::DoNotOptimize(vexa::runtime::sdl::x11::guarded([&] { mode = SDL_GetRelativeMouseMode(); }));
    benchmark::DoNotOptimize(mode);
  }
}
BENCHMARK(BM_SdlCallGuarded);

}  // namespace
