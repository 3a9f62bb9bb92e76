// Interpreter throughput of the script VM on classic loops: recursive fib,
// method calls through a class hierarchy, and string building. Each
// iteration runs one program on a VM made once per benchmark.

#include <benchmark/benchmark.h>

#include <string>

#include "script/vm/wren.h"

namespace {

const char* const kFib =
    "class Fib {\n"
    "  static get(n) {\n"
    "    if (n < 2) return n\n"
    "    return get(n - 1) + get(n - 2)\n"
    "  }\n"
    "}\n"
    "Fib.get(20)\n";

const char* const kMethodCalls =
    "class Base {\n"
    "  construct new() { _n = 0 }\n"
    "  step() { _n = _n + 1 }\n"
    "  n { _n }\n"
    "}\n"
    "class Derived is Base {\n"
    "  construct new() { super() }\n"
    "  step() { super.step() }\n"
    "}\n"
    "var objects = [Base.new(), Derived.new()]\n"
    "for (i in 1..20000) {\n"
    "  for (o in objects) o.step()\n"
    "}\n";

const char* const kStrings =
    "var parts = []\n"
    "for (i in 1..2000) parts.add(\"item %(i)\")\n"
    "var text = parts.join(\", \")\n"
    "var pieces = text.split(\", \")\n";

void run(benchmark::State& state, const char* source) {
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  WrenVM* vm = wrenNewVM(&config);
  int counter = 0;
  for (auto _ : state) {
    // A new module each time so that definitions do not clash.
    std::string module = "bench" + std::to_string(counter++);
    WrenInterpretResult result = wrenInterpret(vm, module.c_str(), source);
    if (result != WREN_RESULT_SUCCESS) state.SkipWithError("the program failed");
  }
  wrenFreeVM(vm);
}

void BM_Fib(benchmark::State& state) { run(state, kFib); }
void BM_MethodCalls(benchmark::State& state) { run(state, kMethodCalls); }
void BM_StringBuilding(benchmark::State& state) { run(state, kStrings); }

void BM_NewVM(benchmark::State& state) {
  for (auto _ : state) {
    WrenVM* vm = wrenNewVM(nullptr);
    wrenFreeVM(vm);
  }
}

BENCHMARK(BM_Fib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MethodCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringBuilding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NewVM)->Unit(benchmark::kMicrosecond);

}  // namespace
