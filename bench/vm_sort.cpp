// List.sort in the script VM: 20,000 numbers in random order and the same
// numbers already sorted, each iteration sorting a fresh copy with the
// default comparer.

#include <benchmark/benchmark.h>

#include <string>

#include "script/vm/wren.h"

namespace {

const char* const kSetup =
    "var state = 1\n"
    "var Random = (0...20000).map {|i|\n"
    "  state = (state * 16807) % 2147483647\n"
    "  return state % 1000000\n"
    "}.toList\n"
    "var Sorted = Random[0..-1]\n"
    "Sorted.sort()\n";

void run(benchmark::State& state, const char* list) {
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  WrenVM* vm = wrenNewVM(&config);
  if (wrenInterpret(vm, "data", kSetup) != WREN_RESULT_SUCCESS) state.SkipWithError("the setup failed");
  const std::string source = std::string("import \"data\" for ") + list + "\n" + list + "[0..-1].sort()\n";
  int counter = 0;
  for (auto _ : state) {
    // A new module each time so that definitions do not clash.
    std::string module = "bench" + std::to_string(counter++);
    if (wrenInterpret(vm, module.c_str(), source.c_str()) != WREN_RESULT_SUCCESS) state.SkipWithError("the sort failed");
  }
  wrenFreeVM(vm);
}

void BM_SortRandom(benchmark::State& state) { run(state, "Random"); }
void BM_SortSorted(benchmark::State& state) { run(state, "Sorted"); }

BENCHMARK(BM_SortRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortSorted)->Unit(benchmark::kMillisecond);

}  // namespace
