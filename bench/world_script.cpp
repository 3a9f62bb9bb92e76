// A frame of script-driven movement: a Wren script moving 10,000 entities of
// a world through `Transform.set_pos` (one foreign call each: the entity check
// and the transform store's move), beside its peer, the same moves made from
// C++ through the transform store's own call on the same entities.
//   WorldScript/Script         the script's loop over its List of entity handles
//   WorldScript/Peer           the C++ loop over the same entities
// The same for 2,000 roots of another world, each with four children, which
// every move carries along:
//   WorldScript/ScriptParents  the script's loop over the roots
//   WorldScript/PeerParents    the C++ loop over the same roots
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
constexpr int kParents = 2000;
constexpr int kChildren = 4;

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
  // Roots with children, each child placed and turned apart from its root.
  static make_parents(count, children) {
    __parents_world = World.create("parents")
    __parents = []
    for (i in 0...count) {
      var root = Entity.create(__parents_world)
      Transform.create(root)
      for (j in 0...children) {
        var c = Entity.create(__parents_world)
        Transform.create(c)
        Transform.set_pos(c, j + 1, 0.5, 0)
        Transform.set_euler_z(c, j * 0.3)
        Transform.link(c, root, false)
      }
      __parents.add(root)
    }
    __parents_frame = 0
    return __parents_world
  }
  static parents { __parents }
  static parents_frame() {
    __parents_frame = __parents_frame + 1
    var x = __parents_frame * 0.01
    var i = 0
    for (e in __parents) {
      Transform.set_pos(e, x + i, x, 0)
      i = i + 1
    }
  }
}
)WREN";

// The entity handles of a List the script answers from a getter of Movers.
std::vector<u32> read_entities(WrenVM* vm, WrenHandle* movers, const char* getter) {
  WrenHandle* list = wrenMakeCallHandle(vm, getter);
  wrenEnsureSlots(vm, 2);
  wrenSetSlotHandle(vm, 0, movers);
  if (wrenCall(vm, list) != WREN_RESULT_SUCCESS) std::abort();
  wrenReleaseHandle(vm, list);
  std::vector<u32> out;
  const int n = wrenGetListCount(vm, 0);
  for (int i = 0; i < n; ++i) {
    wrenGetListElement(vm, 0, i, 1);
    out.push_back((u32)(uint64_t)wrenGetSlotDouble(vm, 1));
  }
  return out;
}

// A world the script made: its handle, the entities it moves and the calls
// of its frame.
struct Moved {
  vexa::world::World world = 0;
  std::vector<u32> entities;
  WrenHandle* frame = nullptr;
  int peer_frame = 0;
};

struct Host {
  vexa::pack::Bytes release_bytes;
  WrenVM* vm = nullptr;
  WrenHandle* movers = nullptr;
  vexa::world::Universe* universe = nullptr;
  Moved loose, parents;  // the 10,000 entities without children, the 2,000 roots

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
    wrenEnsureSlots(vm, 3);
    wrenGetVariable(vm, "bench_world_script", "Movers", 0);
    movers = wrenGetSlotHandle(vm, 0);
    WrenHandle* make = wrenMakeCallHandle(vm, "make(_)");
    wrenSetSlotHandle(vm, 0, movers);
    wrenSetSlotDouble(vm, 1, kEntities);
    if (wrenCall(vm, make) != WREN_RESULT_SUCCESS) std::abort();
    loose.world = (u32)(uint64_t)wrenGetSlotDouble(vm, 0);
    wrenReleaseHandle(vm, make);
    WrenHandle* make_parents = wrenMakeCallHandle(vm, "make_parents(_,_)");
    wrenEnsureSlots(vm, 3);
    wrenSetSlotHandle(vm, 0, movers);
    wrenSetSlotDouble(vm, 1, kParents);
    wrenSetSlotDouble(vm, 2, kChildren);
    if (wrenCall(vm, make_parents) != WREN_RESULT_SUCCESS) std::abort();
    parents.world = (u32)(uint64_t)wrenGetSlotDouble(vm, 0);
    wrenReleaseHandle(vm, make_parents);
    // The same entities for the peer, read from the script's Lists.
    loose.entities = read_entities(vm, movers, "entities");
    parents.entities = read_entities(vm, movers, "parents");
    if ((int)loose.entities.size() != kEntities || (int)parents.entities.size() != kParents) std::abort();
    for (const Moved* m : {&loose, &parents})
      if (!vexa::world::world_find(m->world)) std::abort();
    loose.frame = wrenMakeCallHandle(vm, "frame()");
    parents.frame = wrenMakeCallHandle(vm, "parents_frame()");
  }

  ~Host() {
    wrenReleaseHandle(vm, loose.frame);
    wrenReleaseHandle(vm, parents.frame);
    wrenReleaseHandle(vm, movers);
    vexa::script::shutdown();
    vexa::world::shutdown(universe);
    vexa::test::stop_script_services();
  }

  void script_frame(Moved& m) {
    wrenEnsureSlots(vm, 1);
    wrenSetSlotHandle(vm, 0, movers);
    if (wrenCall(vm, m.frame) != WREN_RESULT_SUCCESS) std::abort();
  }

  // The peer: the transform store's own move, entity by entity.
  void peer_frame_run(Moved& m) {
    ++m.peer_frame;
    const double x = m.peer_frame * 0.01;
    vexa::world::Transforms& t = vexa::world::world_find(m.world)->transforms;
    for (size_t i = 0; i < m.entities.size(); ++i)
      t.set_pos(m.entities[i], x + (double)i, x, 0, vexa::world::TransformSource::user);
  }

  // The world's queued transform changes, emptied between frames as a frame
  // of the engine would (by the same tick for both sides).
  void settle(const Moved& m) { vexa::world::world_tick(m.world, 1.0 / 60); }
};

// One host for every benchmark, made on first use and left to the process's
// end (the script host starts once per process).
Host& host() {
  static Host* h = new Host();
  return *h;
}

void script_frames(benchmark::State& state, Moved Host::*which) {
  Host& h = host();
  Moved& m = h.*which;
  for (auto _ : state) {
    h.script_frame(m);
    state.PauseTiming();
    h.settle(m);
    state.ResumeTiming();
  }
  state.counters["entities"] = (double)m.entities.size();
}

void peer_frames(benchmark::State& state, Moved Host::*which) {
  Host& h = host();
  Moved& m = h.*which;
  for (auto _ : state) {
    h.peer_frame_run(m);
    state.PauseTiming();
    h.settle(m);
    state.ResumeTiming();
  }
  state.counters["entities"] = (double)m.entities.size();
}

void BM_WorldScript_Script(benchmark::State& state) { script_frames(state, &Host::loose); }
BENCHMARK(BM_WorldScript_Script)->Unit(benchmark::kMillisecond);

void BM_WorldScript_Peer(benchmark::State& state) { peer_frames(state, &Host::loose); }
BENCHMARK(BM_WorldScript_Peer)->Unit(benchmark::kMillisecond);

void BM_WorldScript_ScriptParents(benchmark::State& state) { script_frames(state, &Host::parents); }
BENCHMARK(BM_WorldScript_ScriptParents)->Unit(benchmark::kMillisecond);

void BM_WorldScript_PeerParents(benchmark::State& state) { peer_frames(state, &Host::parents); }
BENCHMARK(BM_WorldScript_PeerParents)->Unit(benchmark::kMillisecond);

}  // namespace
