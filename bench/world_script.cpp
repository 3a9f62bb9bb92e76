// A frame of script-driven movement: a Wren script moving 10,000 entities of
// a world through `Transform.set_pos` (one foreign call each: the entity check
// and the transform store's move), beside its peer, the same moves made from
// C++ through the transform store's own call on the same entities.
//   WorldScript/Script  the script's loop over its List of entity handles
//   WorldScript/Peer    the C++ loop over the same entities
// Target: the script's frame under 3 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "tests/support/script_services.h"
#include "script/vexa.script.h"
#include "tools/pack/script_modules.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.runtime.h"
#include "world/vexa.world.h"

namespace {

constexpr int kEntities = 10000;

const char* kScript = R"WREN(
import "vexa: world/world" for World
import "vexa: world" for Entity, Transform
class Movers {
  static make(count) {
    __world = World.create("movers")
    __entities = []
    for (i in 0...count) {
      var e = Entity.create(__world)
      Transform.create(e)
      __entities.add(e)
    }
    __frame = 0
    return __world
  }
  static entities { __entities }
  static frame() {
    __frame = __frame + 1
    var x = __frame * 0.01
    var i = 0
    for (e in __entities) {
      Transform.set_pos(e, x + i, x, 0)
      i = i + 1
    }
  }
}
)WREN";

struct Host {
  vexa::pack::Bytes release_bytes;
  WrenVM* vm = nullptr;
  WrenHandle* movers = nullptr;
  WrenHandle* frame = nullptr;
  vexa::world::Universe* universe = nullptr;
  vexa::world::World world = 0;
  std::vector<u32> entities;
  int peer_frame = 0;

  Host() {
    vexa::test::start_script_services();
    vexa::runtime::set_log_level("warn");
    release_bytes = vexa::pack::write_api_release_parcel();
    vexa::ByteReader reader(release_bytes.data(), release_bytes.size());
    vexa::assets::load_release_parcel(reader);
    universe = vexa::world::init();
    vexa::script::init();
    vm = vexa::script::get_vm();
    if (wrenInterpret(vm, "bench_world_script", kScript) != WREN_RESULT_SUCCESS) std::abort();
    wrenEnsureSlots(vm, 2);
    wrenGetVariable(vm, "bench_world_script", "Movers", 0);
    movers = wrenGetSlotHandle(vm, 0);
    WrenHandle* make = wrenMakeCallHandle(vm, "make(_)");
    wrenSetSlotHandle(vm, 0, movers);
    wrenSetSlotDouble(vm, 1, kEntities);
    if (wrenCall(vm, make) != WREN_RESULT_SUCCESS) std::abort();
    world = (u32)(uint64_t)wrenGetSlotDouble(vm, 0);
    wrenReleaseHandle(vm, make);
    // The same entities for the peer, read from the script's List.
    WrenHandle* list = wrenMakeCallHandle(vm, "entities");
    wrenSetSlotHandle(vm, 0, movers);
    if (wrenCall(vm, list) != WREN_RESULT_SUCCESS) std::abort();
    wrenReleaseHandle(vm, list);
    const int n = wrenGetListCount(vm, 0);
    for (int i = 0; i < n; ++i) {
      wrenGetListElement(vm, 0, i, 1);
      entities.push_back((u32)(uint64_t)wrenGetSlotDouble(vm, 1));
    }
    if ((int)entities.size() != kEntities || !vexa::world::world_find(world)) std::abort();
    frame = wrenMakeCallHandle(vm, "frame()");
  }

  ~Host() {
    wrenReleaseHandle(vm, frame);
    wrenReleaseHandle(vm, movers);
    vexa::script::shutdown();
    vexa::world::shutdown(universe);
    vexa::test::stop_script_services();
  }

  void script_frame() {
    wrenEnsureSlots(vm, 1);
    wrenSetSlotHandle(vm, 0, movers);
    if (wrenCall(vm, frame) != WREN_RESULT_SUCCESS) std::abort();
  }

  // The peer: the transform store's own move, entity by entity.
  void peer_frame_run() {
    ++peer_frame;
    const double x = peer_frame * 0.01;
    vexa::world::Transforms& t = vexa::world::world_find(world)->transforms;
    for (size_t i = 0; i < entities.size(); ++i)
      t.set_pos(entities[i], x + (double)i, x, 0, vexa::world::TransformSource::user);
  }

  // The world's queued transform changes, emptied between frames as a frame
  // of the engine would (by the same tick for both sides).
  void settle() { vexa::world::world_tick(world, 1.0 / 60); }
};

// One host for both benchmarks, made on first use and left to the process's
// end (the script host starts once per process).
Host& host() {
  static Host* h = new Host();
  return *h;
}

void BM_WorldScript_Script(benchmark::State& state) {
  Host& h = host();
  for (auto _ : state) {
    h.script_frame();
    state.PauseTiming();
    h.settle();
    state.ResumeTiming();
  }
  state.counters["entities"] = kEntities;
}
BENCHMARK(BM_WorldScript_Script)->Unit(benchmark::kMillisecond);

void BM_WorldScript_Peer(benchmark::State& state) {
  Host& h = host();
  for (auto _ : state) {
    h.peer_frame_run();
    state.PauseTiming();
    h.settle();
    state.ResumeTiming();
  }
  state.counters["entities"] = kEntities;
}
BENCHMARK(BM_WorldScript_Peer)->Unit(benchmark::kMillisecond);

}  // namespace
