// Fiber call chains in the script VM: a chain of n fibers, each calling the
// next from inside its own run. A call refuses a fiber already in the chain
// without walking it, so calling down the chain takes time linear in n; the
// benchmark times the calls of chains of 1,000 to 100,000 fibers (the
// chain is built untimed before each run) and fits the complexity.

#include <benchmark/benchmark.h>

#include <string>

#include "script/vm/wren.h"

namespace {

std::string buildSource(int64_t n) {
  return "var head = Fiber.new { 0 }\n"
         "for (i in 1.." +
         std::to_string(n) +
         ") {\n"
         "  var callee = head\n"
         "  head = Fiber.new { callee.call() + 1 }\n"
         "}\n";
}

void BM_FiberChain(benchmark::State& state) {
  const int64_t n = state.range(0);
  const std::string build = buildSource(n);
  const std::string call = "if (head.call() != " + std::to_string(n) + ") Fiber.abort(\"wrong chain result\")\n";
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  // Collect when the heap has doubled, as a plain run of the VM does.
  config.heapGrowthPercent = 100;
  config.initialHeapSize = 1024 * 1024;
  config.minHeapSize = 1024 * 1024;
  WrenVM* vm = wrenNewVM(&config);
  int counter = 0;
  for (auto _ : state) {
    // A new module each time; its chain is dropped after the run.
    std::string module = "chain" + std::to_string(counter++);
    state.PauseTiming();
    bool built = wrenInterpret(vm, module.c_str(), build.c_str()) == WREN_RESULT_SUCCESS;
    state.ResumeTiming();
    if (!built || wrenInterpret(vm, module.c_str(), call.c_str()) != WREN_RESULT_SUCCESS) {
      state.SkipWithError("the program failed");
      break;
    }
    state.PauseTiming();
    wrenInterpret(vm, module.c_str(), "head = null\n");
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
  wrenFreeVM(vm);
}

BENCHMARK(BM_FiberChain)->RangeMultiplier(10)->Range(1000, 100000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
