// A game with a large live heap, beside Lua 5.4 doing the same work through
// its C API: about 80 MB of small script objects kept alive (the lists of the
// last 50 frames) while each frame makes 1.9 MB more,
//   var l = []; for (i in 0...5000) l.add([i, "s%(i)", {"k": i}]); keep[n % 50] = l
// for N frames, each side in a fresh process of its own (five processes per
// row, one per iteration), at default settings:
//   Engine/N     the script host's frames (a collection step, then the game's
//                tick(_) through Runtime, as the engine runs them), collecting
//                incrementally
//   Standalone/N the VM alone with full collections when the heap has doubled,
//                as vexa-wren runs a program
//   Lua/N        Lua 5.4's own (incremental) collector
// Counters, medians of the processes: longest_ms, the longest frame once 100
// frames have run (a frame is one call: the engine's tick, one frame of the
// standalone VM or of Lua); peak_mb, the process's peak resident memory;
// total_ms, the frames' time; first_ms and last_ms, the mean frame of the
// first and the last tenth of the frames (flat when they are close); mark_ms,
// the longest mark step of the engine's collector (engine.script.gc.mark).
// The iteration time is the frames' time.

#include <benchmark/benchmark.h>

#include <lua.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "tests/support/script_services.h"
#include "assets/vexa.assets.h"
#include "script/vexa.script.h"
#include "script/vm/wren.h"
#include "tools/pack/script_modules.h"
#include "tools/pack/vexa.pack.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.runtime.tick.h"
#include "vexa.settings.h"

namespace {

constexpr int kFrames = 2400;
constexpr int kWarmFrames = 100;
constexpr const char* kChildVariable = "VEXA_BENCH_SCRIPT_HEAP_CHILD";

const char* const kGame =
    "class Game {\n"
    "  static ready() { Game.new() }\n"
    "  construct new() {\n"
    "    _keep = List.filled(50, null)\n"
    "    _n = 0\n"
    "  }\n"
    "  tick(delta) {\n"
    "    var l = []\n"
    "    for (i in 0...5000) l.add([i, \"s%(i)\", {\"k\": i}])\n"
    "    _keep[_n % 50] = l\n"
    "    _n = _n + 1\n"
    "  }\n"
    "  destroy() {}\n"
    "}\n";

const char* const kWrenProgram =
    "var Keep = List.filled(50, null)\n"
    "class Frame {\n"
    "  static run(n) {\n"
    "    var l = []\n"
    "    for (i in 0...5000) l.add([i, \"s%(i)\", {\"k\": i}])\n"
    "    Keep[n % 50] = l\n"
    "  }\n"
    "}\n";

const char* const kLuaProgram =
    "keep = {}\n"
    "function frame(n)\n"
    "  local l = {}\n"
    "  for i = 0, 4999 do l[#l + 1] = {i, \"s\" .. i, {k = i}} end\n"
    "  keep[n % 50] = l\n"
    "end\n";

// Frame times of one run, in milliseconds.
struct Frames {
  std::vector<double> ms;
  bool failed = false;
};

template <class Step>
Frames run_frames(int frames, Step step) {
  Frames out;
  out.ms.reserve((size_t)frames);
  for (int n = 0; n < frames; ++n) {
    const auto start = std::chrono::steady_clock::now();
    if (!step(n)) {
      out.failed = true;
      break;
    }
    out.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return out;
}

// The engine: the script host with the game, ticked as the engine ticks it.
Frames engine_frames(int frames, double* mark_ms) {
  vexa::test::start_script_services();
  vexa::runtime::set_log_level("warn");
  const vexa::pack::Bytes release = vexa::pack::write_api_release_parcel();
  vexa::ByteReader reader(release.data(), release.size());
  vexa::assets::load_release_parcel(reader);
  const std::string text = kGame;
  vexa::pack::Item main{vexa::hash32("main"), vexa::pack::AssetType::script, {text.begin(), text.end()}};
  const vexa::pack::Bytes parcel = vexa::pack::write_asset_parcel({{main.id, "main"}}, {main});
  vexa::assets::load_parcel(parcel.data(), parcel.size());
  vexa::script::init();
  vexa::script::create_runtime("main", "none", "\"bench\"");
  vexa::script::ready();
  // The mark plot keeps the last 60 marks; each frame's new ones are read.
  double longest_mark = 0;
  Frames out = run_frames(frames, [&](int) {
    vexa::script::tick(1.0 / 60.0);
    longest_mark = std::max(longest_mark, vexa::plot::latest(vexa::hash32("engine.script.gc.mark")));
    return vexa::script::get_vm() != nullptr;
  });
  *mark_ms = longest_mark;
  vexa::script::shutdown();
  vexa::test::stop_script_services();
  return out;
}

// The VM alone, configured as vexa-wren configures it.
Frames standalone_frames(int frames) {
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.heapGrowthPercent = 100;
  config.initialHeapSize = 1024 * 1024;
  config.minHeapSize = 1024 * 1024;
  WrenVM* vm = wrenNewVM(&config);
  Frames out;
  if (wrenInterpret(vm, "main", kWrenProgram) == WREN_RESULT_SUCCESS) {
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, "main", "Frame", 0);
    WrenHandle* frame_class = wrenGetSlotHandle(vm, 0);
    WrenHandle* run = wrenMakeCallHandle(vm, "run(_)");
    out = run_frames(frames, [&](int n) {
      wrenEnsureSlots(vm, 2);
      wrenSetSlotHandle(vm, 0, frame_class);
      wrenSetSlotDouble(vm, 1, n);
      return wrenCall(vm, run) == WREN_RESULT_SUCCESS;
    });
    wrenReleaseHandle(vm, run);
    wrenReleaseHandle(vm, frame_class);
  } else {
    out.failed = true;
  }
  wrenFreeVM(vm);
  return out;
}

Frames lua_frames(int frames) {
  lua_State* lua = luaL_newstate();
  luaL_openlibs(lua);
  Frames out;
  if (luaL_dostring(lua, kLuaProgram) == LUA_OK) {
    out = run_frames(frames, [&](int n) {
      lua_getglobal(lua, "frame");
      lua_pushinteger(lua, n);
      return lua_pcall(lua, 1, 0, 0) == LUA_OK;
    });
  } else {
    out.failed = true;
  }
  lua_close(lua);
  return out;
}

double mean(const std::vector<double>& ms, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += ms[i];
  return to > from ? sum / (double)(to - from) : 0;
}

// In a child started by a row: runs the side it names ("lua 2400"), prints
// its figures and ends the process.
void child_check() {
  const char* task = std::getenv(kChildVariable);
  if (!task) return;
  char side[16] = {};
  int frames = 0;
  if (std::sscanf(task, "%15s %d", side, &frames) == 2 && frames > kWarmFrames) {
    double mark_ms = 0;
    const std::string name = side;
    const Frames run = name == "lua"      ? lua_frames(frames)
                       : name == "engine" ? engine_frames(frames, &mark_ms)
                                          : standalone_frames(frames);
    if (!run.failed && run.ms.size() == (size_t)frames) {
      struct rusage usage;
      getrusage(RUSAGE_SELF, &usage);
      const size_t tenth = run.ms.size() / 10;
      std::printf("heap-child-longest-ms %.4f\n",
                  *std::max_element(run.ms.begin() + kWarmFrames, run.ms.end()));
      std::printf("heap-child-peak-mb %.2f\n", (double)usage.ru_maxrss / 1024.0);
      std::printf("heap-child-first-ms %.4f\n", mean(run.ms, 0, tenth));
      std::printf("heap-child-last-ms %.4f\n", mean(run.ms, run.ms.size() - tenth, run.ms.size()));
      std::printf("heap-child-mark-ms %.4f\n", mark_ms);
      std::printf("heap-child-total-ms %.4f\n", mean(run.ms, 0, run.ms.size()) * (double)run.ms.size());
    }
  }
  std::fflush(stdout);
  std::_Exit(0);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void heap_row(benchmark::State& state, const char* side) {
  child_check();
  const std::string task = std::string(side) + " " + std::to_string(state.range(0));
  const char* names[] = {"longest_ms", "peak_mb", "first_ms", "last_ms", "mark_ms", "total_ms"};
  const char* labels[] = {"heap-child-longest-ms ", "heap-child-peak-mb ", "heap-child-first-ms ",
                          "heap-child-last-ms ",    "heap-child-mark-ms ", "heap-child-total-ms "};
  std::vector<double> figures[6];
  for (auto _ : state) {
    const std::string out = vexa::bench::run_self_child(kChildVariable, task.c_str());
    const double total = vexa::bench::read_after(out, labels[5]);
    if (total < 0) {
      state.SkipWithError("the child process did not report");
      break;
    }
    for (int i = 0; i < 6; ++i) figures[i].push_back(vexa::bench::read_after(out, labels[i]));
    state.SetIterationTime(total / 1000.0);
  }
  for (int i = 0; i < 6; ++i) state.counters[names[i]] = median(figures[i]);
}

void BM_Heap_Engine(benchmark::State& state) { heap_row(state, "engine"); }
void BM_Heap_Standalone(benchmark::State& state) { heap_row(state, "standalone"); }
void BM_Heap_Lua(benchmark::State& state) { heap_row(state, "lua"); }

}  // namespace

BENCHMARK(BM_Heap_Engine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5)->Arg(kFrames);
BENCHMARK(BM_Heap_Standalone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5)->Arg(kFrames);
BENCHMARK(BM_Heap_Lua)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5)->Arg(kFrames);
