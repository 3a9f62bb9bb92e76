// Runs a LÖVE game folder once per benchmark iteration (offscreen, no sound)
// and takes the frame time its main.lua prints as a line
// "love_frame_ms <processor ms> <whole frame ms>": the processor figure is
// the iteration's time, the whole-frame figure is averaged into the
// `whole_frame_ms` counter. LÖVE is a peer to measure beside, never linked.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace vexa::bench {

inline void run_love_iterations(benchmark::State& state, const std::string& dir) {
  // The folder is the benchmark's own (made by mkdtemp); nothing outside goes
  // into the command.
  const std::string command = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy love '" + dir + "' 2>/dev/null";
  double whole_sum = 0;
  int runs = 0;
  for (auto _ : state) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
      state.SkipWithError("love did not start");
      return;
    }
    char line[256];
    double cpu = -1, whole = -1;
    while (std::fgets(line, sizeof line, p))
      if (std::sscanf(line, "love_frame_ms %lf %lf", &cpu, &whole) == 2) break;
    pclose(p);
    if (cpu < 0) {
      state.SkipWithError("love printed no frame time");
      return;
    }
    state.SetIterationTime(cpu / 1000.0);
    whole_sum += whole, ++runs;
  }
  if (runs) state.counters["whole_frame_ms"] = whole_sum / runs;
}

}  // namespace vexa::bench
