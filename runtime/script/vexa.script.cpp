#include "script/vexa.script.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/vexa.io.h"
#include "script/vexa.script.assets.h"
#include "script/vexa.script.input.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.process.h"
#include "script/vexa.script.world.navigation.h"
#include "script/vm/wren_runtime.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.runtime.h"
#include "vexa.runtime.tick.h"
#include "vexa.settings.h"
#include "vexa.settings.sources.h"

namespace vexa::script {

namespace {

HostState g_host;

constexpr const char* kScriptSettingsFile = "vexa.project/engine.script.settings.vx";
constexpr const char* kParseDebugFile = "engine.vx.debug";

const ID32 kProfiler = hash32("engine.script.profiler");
const ID32 kHeapGrowth = hash32("engine.script.heap_growth_percent");
const ID32 kMinHeap = hash32("engine.script.min_heap_size");
const ID32 kInitialHeap = hash32("engine.script.initial_heap_size");
const ID32 kGcMaxMs = hash32("engine.script.gc_max_ms");
const ID32 kHeapCeiling = hash32("engine.script.heap_ceiling_percent");

struct Plots {
  ID32 frequency, mark, sweep, swept, sweep_frames, free, freed, free_frames, duration;
};
Plots g_plots;

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The ranges of the collector's settings: heap sizes up to 1 TiB, a growth of
// up to 1000 percent, a per-frame budget of up to one second, a ceiling up to
// 100 times above the threshold.
constexpr int64_t kMaxHeapBytes = int64_t(1) << 40;
constexpr int64_t kMaxHeapGrowthPercent = 1000;
constexpr double kMaxGcMs = 1000.0;
constexpr int64_t kMaxHeapCeilingPercent = 10000;
// While a cycle runs, the heap may grow this far above the collection
// threshold (percent of it) before the cycle is finished at once.
constexpr int64_t kDefaultHeapCeilingPercent = 100;
// The sweep and free steps read the clock once per this many objects: a
// reading costs about as much as handling an object.
constexpr uint64_t kObjectsPerClockReading = 64;

uint64_t heap_setting(ID32 key, uint64_t fallback) {
  return (uint64_t)vexa::settings::get_integer(key, (int64_t)fallback, 0, kMaxHeapBytes);
}
int32_t growth_setting(int32_t fallback) {
  return (int32_t)vexa::settings::get_integer(kHeapGrowth, fallback, 0, kMaxHeapGrowthPercent);
}

// The profiler's memory hook receives the VM's memory events and keeps nothing.
void profiler_memory_hook(WrenVM*, int, const char*, double, void*) {}

void apply_script_settings_file() {
  if (!vexa::io::exists(kScriptSettingsFile)) return;
  size_t length = 0;
  char* text = vexa::io::read_file(kScriptSettingsFile, &length);
  if (!text) {
    vexa::log::error("vexa / script / settings / unable to read `{}`\n", kScriptSettingsFile);
    return;
  }
  vexa::settings::apply_vx(kScriptSettingsFile, text, length);
  std::free(text);
}

void release_handle(WrenVM* vm, WrenHandle*& handle) {
  if (handle && vm) wrenReleaseHandle(vm, handle);
  handle = nullptr;
}

void free_retired_vm() {
  if (!g_host.retired) return;
  callbacks_forget_vm(g_host.retired);
  // Nothing runs any more: no memory events while everything is freed (the
  // hook would look at the running fiber, which is freed along the way).
  g_host.retired->config.memoryHookFn = nullptr;
  g_host.retired->fiber = nullptr;
  wrenFreeVM(g_host.retired);
  g_host.retired = nullptr;
}

// Runs the rest of an incremental cycle at once: the remaining sweep without a
// budget, then every pending free. Afterwards no object is marked and the
// host names no object, so a full collection may run.
void finish_cycle(WrenVM* vm) {
  if (g_host.gc == GcState::armed) {
    g_host.gc = GcState::idle;
    return;
  }
  const double sweep = g_host.sweep_budget_ms, free = g_host.free_budget_ms;
  g_host.sweep_budget_ms = g_host.free_budget_ms = 1e300;
  if (g_host.gc == GcState::sweeping) gc_sweep_step(vm);
  if (g_host.gc == GcState::freeing) gc_free_step(vm);
  g_host.sweep_budget_ms = sweep;
  g_host.free_budget_ms = free;
}

// Adds to the pacing debt what the bytes allocated since the last step owe.
void charge_allocation(WrenVM* vm) {
  if (vm->bytesAllocated > g_host.paced_bytes) {
    g_host.debt += g_host.work_per_byte * (double)(vm->bytesAllocated - g_host.paced_bytes);
  }
  g_host.paced_bytes = vm->bytesAllocated;
}

// Whether a step that has handled `handled` objects since `start` is done,
// one more object having been handled: the pacing debt is paid and the time
// budget is spent. A budget of 0 allows one object a step (beyond the debt);
// otherwise the clock is read every kObjectsPerClockReading objects.
bool out_of_budget(double budget_ms, uint64_t handled, Clock::time_point start) {
  g_host.debt -= 1.0;
  if (g_host.debt > 0.0) return false;
  if (budget_ms <= 0.0) return true;
  if (handled % kObjectsPerClockReading != 0) return false;
  return ms_since(start) > budget_ms;
}

}  // namespace

HostState& host() { return g_host; }

bool vm_running(WrenVM* vm) { return vm && vm->fiber && vm->fiber->numFrames > 0; }

bool may_call(WrenVM* vm, const char* what) {
  if (!vm_running(vm)) return true;
  vexa::log::error("vexa / script / {} refused: the engine cannot call into scripts from inside a foreign call\n",
                   what);
  return false;
}

WrenVM* get_vm() { return g_host.vm; }

bool in_foreign_call() { return vm_running(g_host.vm); }

void init() {
  free_retired_vm();
  g_host.dev_modules.clear();
  g_host.to_free.clear();
  g_host.incremental = false;
  g_host.gc = GcState::idle;
  g_host.cursor = g_host.last_kept = g_host.stop = nullptr;
  g_host.sweep_steps = g_host.free_steps = 0;
  g_host.awaiting = 0;
  g_host.work_per_byte = g_host.debt = 0.0;
  g_host.objects_per_byte = 1.0 / 64.0;
  g_host.last_arming = 0.0;
  g_host.collected = false;

  g_plots = {vexa::id32("engine.script.gc.frequency"), vexa::id32("engine.script.gc.mark"),
             vexa::id32("engine.script.gc.sweep"),     vexa::id32("engine.script.gc.swept"),
             vexa::id32("engine.script.gc.sweep_frames"), vexa::id32("engine.script.gc.free"),
             vexa::id32("engine.script.gc.freed"),     vexa::id32("engine.script.gc.free_frames"),
             vexa::id32("engine.script.gc.duration")};
  for (ID32 id : {g_plots.frequency, g_plots.mark, g_plots.sweep, g_plots.swept, g_plots.sweep_frames, g_plots.free,
                  g_plots.freed, g_plots.free_frames, g_plots.duration})
    vexa::plot::define(id, 0, 60);

  g_host.parse_logging = vexa::io::exists(kParseDebugFile);

  // The settings' warnings (a value out of range or not a number) name these
  // keys.
  for (const char* key : {"engine.script.heap_growth_percent", "engine.script.min_heap_size",
                          "engine.script.initial_heap_size", "engine.script.gc_max_ms",
                          "engine.script.heap_ceiling_percent"})
    vexa::id32(key);

  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.loadModuleFn = load_module;
  config.bindForeignMethodFn = bind_foreign_method;
  config.bindForeignClassFn = bind_foreign_class;
  config.writeFn = write_fn;
  config.errorFn = error_fn;

  apply_script_settings_file();

  const bool profiler = vexa::settings::get_bool(kProfiler, false);
  vexa::log::info("vexa / script / profiler / enabled {}\n", profiler ? "true" : "false");
  if (profiler) config.memoryHookFn = profiler_memory_hook;

  config.collectHookFn = gc_collect_hook;
  config.heapGrowthPercent = growth_setting(8);
  config.minHeapSize = heap_setting(kMinHeap, 1048576);
  config.initialHeapSize = heap_setting(kInitialHeap, 16777216);

  g_host.vm = wrenNewVM(&config);
}

uint64_t bytes_allocated() { return g_host.vm ? g_host.vm->bytesAllocated : 0; }

// ---------------------------------------------------------------------------
// Collection.

GcState gc_state() { return g_host.gc; }
bool gc_incremental() { return g_host.incremental; }
void gc_set_incremental(bool on) { g_host.incremental = on; }

void apply_game_heap_settings() {
  WrenVM* vm = g_host.vm;
  if (!vm) return;
  vm->config.heapGrowthPercent = growth_setting(8);
  vm->config.minHeapSize = heap_setting(kMinHeap, 1048576);
  vm->config.initialHeapSize = heap_setting(kInitialHeap, 16777216);
  if (!g_host.collected) vm->nextGC = vm->config.initialHeapSize;
}

void gc_collect_hook(WrenVM* vm) {
  g_host.collected = true;
  // A block the VM was refused (collectFully) waits for everything
  // unreachable to be freed before it is asked for again.
  if (!g_host.incremental || vexa::runtime::shutdown_requested() || vm->collectFully) {
    // A full collection must not run beside a cycle: its marks and the
    // objects the cycle names would be wrong afterwards.
    finish_cycle(vm);
    wrenCollectGarbageFull(vm);
    return;
  }
  if (g_host.gc != GcState::idle) {
    // Allocation goes on past the threshold while the cycle runs, up to the
    // ceiling; the garbage the cycle has yet to free counts toward it. Past
    // it the cycle has fallen behind the scripts' garbage and is finished at
    // once, so that memory stays within a bound of what is live. A cycle
    // that has marked already needs only its sweep and frees; one still
    // waiting for its mark is a full collection.
    if (vm->bytesAllocated + g_host.awaiting > vm->nextGC + vm->nextGC / 100 * g_host.ceiling_percent) {
      const bool marked = g_host.gc != GcState::armed;
      finish_cycle(vm);
      if (!marked) wrenCollectGarbageFull(vm);
    }
    return;
  }
  vm->config.heapGrowthPercent = growth_setting(200);
  vm->config.minHeapSize = heap_setting(kMinHeap, 1048576);
  vm->config.initialHeapSize = heap_setting(kInitialHeap, 16777216);
  const double budget = vexa::settings::get_number(kGcMaxMs, 1.0, 0.0, kMaxGcMs);
  g_host.sweep_budget_ms = g_host.free_budget_ms = budget;
  g_host.ceiling_percent =
      (uint64_t)vexa::settings::get_integer(kHeapCeiling, kDefaultHeapCeilingPercent, 0, kMaxHeapCeilingPercent);
  g_host.gc = GcState::armed;
  const double now = vexa::runtime::time_now();
  vexa::plot::add(g_plots.frequency, (now - g_host.last_arming) * 1000.0);
  g_host.last_arming = now;
}

void gc_mark(WrenVM* vm) {
  if (g_host.gc != GcState::armed) return;
  const auto start = Clock::now();
  const uint64_t before = vm->bytesAllocated;
  vm->bytesAllocated = 0;
  wrenGrayRoots(vm);
  wrenBlackenObjects(vm);
  const uint64_t live = vm->bytesAllocated;
  g_host.awaiting = before > live ? before - live : 0;
  vm->nextGC = live + live * (uint64_t)vm->config.heapGrowthPercent / 100;
  if (vm->nextGC < vm->config.minHeapSize) vm->nextGC = vm->config.minHeapSize;
  // The cycle's work, in objects: every object of the list examined, the
  // dead ones freed (estimated from the bytes, at the density the last sweep
  // measured), to be done within half the room below the ceiling (at least a
  // megabyte of allocation).
  const uint64_t held = live + g_host.awaiting;
  const uint64_t ceiling = vm->nextGC + vm->nextGC / 100 * g_host.ceiling_percent;
  const double room = std::max(ceiling > held ? (double)(ceiling - held) / 2.0 : 0.0, 1048576.0);
  g_host.work_per_byte = g_host.objects_per_byte * (double)(held + g_host.awaiting) / room;
  g_host.debt = 0.0;
  g_host.paced_bytes = live;
  g_host.cycle_examined = 0;
  g_host.cycle_bytes = held;
  vexa::plot::add(g_plots.mark, ms_since(start));
  g_host.gc = GcState::sweeping;
}

void gc_sweep_step(WrenVM* vm) {
  if (g_host.gc != GcState::sweeping) return;
  const auto start = Clock::now();
  ++g_host.sweep_steps;
  charge_allocation(vm);
  if (!g_host.stop) g_host.stop = vm->last;
  Obj* obj = g_host.cursor ? g_host.cursor : vm->first;
  uint64_t examined = 0;
  bool ended = obj == nullptr;
  while (obj) {
    Obj* next = obj->next;
    if (obj->isDark) {
      obj->isDark = false;
      g_host.last_kept = obj;
    } else {
      if (g_host.last_kept) {
        g_host.last_kept->next = next;
      } else if (vm->first == obj) {
        vm->first = next;
      }
      if (vm->last == obj) vm->last = g_host.last_kept;
      obj->next = nullptr;
      g_host.to_free.push_back(obj);
    }
    ++examined;
    g_host.cursor = next;
    if (obj == g_host.stop || next == nullptr) {
      ended = true;
      break;
    }
    obj = next;
    if (out_of_budget(g_host.sweep_budget_ms, examined, start)) break;
  }
  vexa::plot::add(g_plots.sweep, ms_since(start));
  vexa::plot::add(g_plots.swept, (double)examined);
  g_host.cycle_examined += examined;
  if (ended) {
    // The density of the heap just swept paces the next cycle.
    if (g_host.cycle_bytes > 0 && g_host.cycle_examined > 0) {
      g_host.objects_per_byte = (double)g_host.cycle_examined / (double)g_host.cycle_bytes;
    }
    g_host.cursor = nullptr;
    vexa::plot::add(g_plots.sweep_frames, (double)g_host.sweep_steps);
    g_host.last_kept = nullptr;
    g_host.stop = nullptr;
    g_host.sweep_steps = 0;
    g_host.gc = GcState::freeing;
  }
}

void gc_free_step(WrenVM* vm) {
  if (g_host.gc != GcState::freeing) return;
  ++g_host.free_steps;
  const auto start = Clock::now();
  charge_allocation(vm);
  const size_t before = g_host.to_free.size();
  while (!g_host.to_free.empty()) {
    Obj* obj = g_host.to_free.back();
    g_host.to_free.pop_back();
    wrenFreeObj(vm, obj);
    if (out_of_budget(g_host.free_budget_ms, before - g_host.to_free.size(), start)) break;
  }
  vexa::plot::add(g_plots.free, ms_since(start));
  vexa::plot::add(g_plots.freed, (double)(before - g_host.to_free.size()));
  if (g_host.to_free.empty()) {
    g_host.gc = GcState::idle;
    g_host.awaiting = 0;
    wrenPoolSortFree(&vm->pool);
    wrenRefillReserve(vm);
    vexa::plot::add(g_plots.free_frames, (double)g_host.free_steps);
    vexa::plot::add(g_plots.duration, (vexa::runtime::time_now() - g_host.last_arming) * 1000.0);
    g_host.free_steps = 0;
  }
}

// ---------------------------------------------------------------------------
// The entry class.

void create_runtime(const char* entry_script, const char* renderer_script, const char* args) {
  WrenVM* vm = g_host.vm;
  if (!vm || !may_call(vm, "Runtime construction")) return;
  // An entry module named `vexa/dev` starts the development front end, whose
  // entry class takes the command line only; anything else is a game.
  const bool dev = entry_script && std::strcmp(entry_script, "vexa/dev") == 0;
  // The development front end's asset database compiles fonts with the
  // compiler the program carries; a game's runtime path writes none.
  if (dev) vexa::script::assets::use_development_font_compiler();
  const char* module = dev ? "vexa/dev" : "vexa/";
  const std::string source = std::string("import \"") + module + "\"\n";
  if (wrenInterpret(vm, "vexa.internal.runtime", source.c_str()) != WREN_RESULT_SUCCESS) {
    vexa::log::error("vexa / script / the runtime module `{}` could not be run\n", module);
    vexa::runtime::shutdown(1);
    return;
  }
  wrenEnsureSlots(vm, 4);
  wrenGetVariable(vm, module, "Runtime", 0);
  WrenHandle* runtime_class = wrenGetSlotHandle(vm, 0);
  WrenHandle* construct = wrenMakeCallHandle(vm, dev ? "vexa(_)" : "vexa(_,_,_)");
  wrenEnsureSlots(vm, 4);
  wrenSetSlotHandle(vm, 0, runtime_class);
  if (dev) {
    wrenSetSlotString(vm, 1, args ? args : "");
  } else {
    wrenSetSlotString(vm, 1, entry_script ? entry_script : "");
    wrenSetSlotString(vm, 2, renderer_script ? renderer_script : "");
    wrenSetSlotString(vm, 3, args ? args : "");
  }
  const WrenInterpretResult result = wrenCall(vm, construct);
  wrenReleaseHandle(vm, construct);
  wrenReleaseHandle(vm, runtime_class);
  if (result != WREN_RESULT_SUCCESS) {
    // The error callback has reported it; the game does not start.
    vexa::log::error("vexa / script / the runtime could not be constructed\n");
    vexa::runtime::shutdown(1);
    return;
  }
  g_host.runtime = wrenGetSlotHandle(vm, 0);
  g_host.call_tick = wrenMakeCallHandle(vm, "tick(_)");
  g_host.call_destroy = wrenMakeCallHandle(vm, "destroy()");
  g_host.call_ready = wrenMakeCallHandle(vm, "ready()");
}

void ready() {
  WrenVM* vm = g_host.vm;
  if (!vm || !g_host.runtime || !may_call(vm, "Runtime.ready()")) return;
  input::ready();
  io::ready();
  wrenEnsureSlots(vm, 1);
  wrenSetSlotHandle(vm, 0, g_host.runtime);
  wrenCall(vm, g_host.call_ready);
  io::deliver_pending();
  g_host.incremental = true;
}

void tick(double delta) {
  WrenVM* vm = g_host.vm;
  // A frame run from inside a foreign call (a binding that pumps the loop)
  // leaves the collection and the scripts alone.
  if (!vm || !may_call(vm, "Runtime.tick(_)")) return;
  gc_mark(vm);
  gc_sweep_step(vm);
  gc_free_step(vm);
  if (g_host.runtime) {
    wrenEnsureSlots(vm, 2);
    wrenSetSlotHandle(vm, 0, g_host.runtime);
    wrenSetSlotDouble(vm, 1, delta);
    wrenCall(vm, g_host.call_tick);
  }
  io::deliver_pending();
}

void shutdown() {
  WrenVM* vm = g_host.vm;
  if (!vm) return;
  io::shutdown();
  input::shutdown();
  world::navigation_shutdown();
  if (g_host.runtime && may_call(vm, "Runtime.destroy()")) {
    wrenEnsureSlots(vm, 1);
    wrenSetSlotHandle(vm, 0, g_host.runtime);
    wrenCall(vm, g_host.call_destroy);
  }
  // After destroy(), which may still use them: the children of Process
  // objects end with the scripts.
  io::end_process_children();
  finish_cycle(vm);
  g_host.dev_modules.clear();
  release_handle(vm, g_host.runtime);
  release_handle(vm, g_host.call_tick);
  release_handle(vm, g_host.call_destroy);
  release_handle(vm, g_host.call_ready);
  g_host.incremental = false;
  g_host.vm = nullptr;
  g_host.retired = vm;
}

}  // namespace vexa::script
