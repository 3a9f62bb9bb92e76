// The per-frame cost of the script tick (a collection step, then the entry
// class's tick(_) through Runtime) for an empty game and for a game that
// touches 10,000 objects a frame, with the collector's step times.
// Target: an empty game's script tick under 20 microseconds.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/script_services.h"
#include "assets/vexa.assets.h"
#include "io/vexa.random.h"
#include "script/vexa.script.h"
#include "tools/pack/script_modules.h"
#include "tools/pack/vexa.pack.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "vexa.settings.h"
#include "vx/memory.h"

namespace {

// With an empty tick body, what is timed is the host's own work per frame: the collection step and
// the call into the script.
const char* kEmptyGame =
    "class Game {\n"
    "  static ready() { Game.new() }\n"
    "  construct new() {}\n"
    "  tick(delta) {}\n"
    "  destroy() {}\n"
    "}\n";

// Each frame steps all 10,000 objects, then replaces 100 of them. Frame 1 replaces slots 100 to
// 199, frame 99 slots 9900 to 9999 and frame 100 wraps to 0 to 99, so a slot is renewed every 100
// frames while the live count stays at 10,000.
const char* kBusyGame =
    "class Thing {\n"
    "  construct new(i) {\n"
    "    _x = i\n"
    "    _v = 1\n"
    "  }\n"
    "  step(dt) {\n"
    "    _x = _x + _v * dt\n"
    "  }\n"
    "}\n"
    "class Game {\n"
    "  static ready() { Game.new() }\n"
    "  construct new() {\n"
    "    _things = []\n"
    "    for (i in 0...10000) _things.add(Thing.new(i))\n"
    "    _frame = 0\n"
    "  }\n"
    "  tick(delta) {\n"
    "    _frame = _frame + 1\n"
    "    for (t in _things) t.step(delta)\n"
    "    // Some garbage every frame, so that the collector has work.\n"
    "    for (i in 0...100) _things[(_frame * 100 + i) % 10000] = Thing.new(i)\n"
    "    var label = \"frame %(_frame)\"\n"
    "  }\n"
    "  destroy() {}\n"
    "}\n";

// One host with one game, set up and torn down around a benchmark.
struct Host {
  // Members are destroyed after the destructor's body, so the bytes of both parcels outlive the
  // script host and the services that were given them.
  vexa::pack::Bytes release_bytes;
  vexa::pack::Bytes parcel_bytes;

  explicit Host(const char* game) {
    vexa::test::start_script_services();
    vexa::runtime::set_log_level("warn");

    release_bytes = vexa::pack::write_api_release_parcel();
    vexa::ByteReader reader(release_bytes.data(), release_bytes.size());
    vexa::assets::load_release_parcel(reader);

    const std::string text = game;
    // The id is the hash of the same name that create_runtime gets below, so the two must change
    // together. The iterator pair copies the text without a terminating zero.
    vexa::pack::Item main{vexa::hash32("main"), vexa::pack::AssetType::script, {text.begin(), text.end()}};
    parcel_bytes = vexa::pack::write_asset_parcel({{main.id, "main"}}, {main});
    vexa::assets::load_parcel(parcel_bytes.data(), parcel_bytes.size());

    // A small first threshold: the collector runs within the measured frames.
    vexa::settings::set_number(vexa::hash32("engine.script.initial_heap_size"), 1 << 20);
    // Both parcels and the heap setting are in place before the VM starts. The game object is made
    // in the script's static ready(), not in its tick, so ticking comes only after these three
    // calls.
    vexa::script::init();
    vexa::script::create_runtime("main", "none", "\"bench\"");
    vexa::script::ready();
  }

  ~Host() {
    // Undoes the constructor in reverse: the script host goes first, while the services it was
    // started on still run.
    vexa::script::shutdown();
    vexa::test::stop_script_services();
  }
};

// The name is hashed at run time and must match the plot's name exactly.
double plot_average(const char* name) { return vexa::plot::average(vexa::hash32(name)); }

// Called after the timed loop but while the benchmark's Host is still alive, so the plots are read
// before the services stop.
void report_collector(benchmark::State& state) {
  state.counters["gc_mark_ms"] = plot_average("engine.script.gc.mark");
  state.counters["gc_sweep_step_ms"] = plot_average("engine.script.gc.sweep");
  state.counters["gc_free_step_ms"] = plot_average("engine.script.gc.free");
  state.counters["gc_sweep_frames"] = plot_average("engine.script.gc.sweep_frames");
  state.counters["gc_free_frames"] = plot_average("engine.script.gc.free_frames");
}

void BM_ScriptTickEmptyGame(benchmark::State& state) {
  Host host(kEmptyGame);
  // One iteration is one frame, and the heap carries over from frame to frame, so collection work
  // is spread over the measured iterations. The delta is a constant 1/60 s however long the tick
  // really takes.
  for (auto _ : state) vexa::script::tick(1.0 / 60.0);
  report_collector(state);
}
BENCHMARK(BM_ScriptTickEmptyGame)->Unit(benchmark::kMicrosecond);

void BM_ScriptTickTenThousandObjects(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; each
  // call builds a fresh Host, so no garbage is inherited. The 10,000 objects are made in the
  // game's constructor, outside the timed loop.
  Host host(kBusyGame);
  for (auto _ : state) vexa::script::tick(1.0 / 60.0);
  report_collector(state);
}
BENCHMARK(BM_ScriptTickTenThousandObjects)->Unit(benchmark::kMicrosecond);

}  // namespace
