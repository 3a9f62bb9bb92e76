// Scenes: a context-layout scene of 10,000 entities with three modifiers each
// (a transform block, a health block and a tint block), read from its bytes
// and instantiated as an entity context in a world, beside a plain C++ peer
// that reads the same bytes and writes the same records into plain arrays.
//   Scene/Instantiate       read the artifact, make the world's context
//                           (entities, names, folders, modifier instances,
//                           addresses, owners, automatic links queued)
//   Scene/Peer              the same bytes walked by a hand-written reader:
//                           entity names, UUIDs and folders, reference keys
//                           and every modifier value into plain arrays
//   Scene/ColdInstantiate   the first read and instantiation in a fresh
//                           process (set-up of the engine's services and the
//                           making of the world excluded),
//   Scene/ColdPeer          and the peer's, each timed inside a new process
//                           (page_faults: first touches of fresh memory pages
//                           in the timed part, which dominate a cold figure on
//                           machines where a page fault is slow; world_ms and
//                           world_faults, not in the time: making the world
//                           the scene goes into, its physics worlds included)
// The target is under 50 ms for the instantiation in a fresh process.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/fresh_process.h"
#include "io/vexa.random.h"
#include "tools/pack/scene_files.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "vexa.settings.h"
#include "vexa.unique.h"
#include "vx/memory.h"
#include "world/vexa.world.h"


namespace {

using namespace vexa::world;
namespace blk = vexa::blocks;

constexpr u32 kEntities = 10000;
constexpr const char* kChildVariable = "VEXA_BENCH_SCENE_CHILD";

const char* const kSchemas[][2] = {
    {"vexa: system/transform.modifier", R"(block = { fields = [
      { name = "pos" type = "f64vec3" } { name = "rotation" type = "f32vec3" }
      { name = "scale" type = "f32vec3" default = [1, 1, 1] } { name = "link" type = "link" } ] })"},
    {"vexa: bench/health.modifier", R"(block = { fields = [ { name = "hp" type = "number" default = 10 }
      { name = "armor" type = "float32" } ] })"},
    {"vexa: bench/tint.modifier", R"(block = { fields = [ { name = "color" type = "color" } ] })"},
};

void define_schemas() {
  for (const auto& s : kSchemas) blk::define_block(vexa::id32(s[0]), s[1], (int)std::strlen(s[1]));
}

void start_services() {
  vx::memory::init(16u << 20);
  vexa::names::init();
  vexa::random::init();
  vexa::settings::init();
  vexa::set::init();
  vexa::runtime::init_ticks();
  vexa::block::init();
  vexa::blocks::init();
  vexa::log::set_level(vexa::log::Level::warn);
  define_schemas();
}

vexa::pack::Bytes compiled(blk::BlockStruct b) {
  u64 size = 0;
  u8* bytes = blk::compile_to_bytes(b, &size);
  vexa::pack::Bytes out(bytes, bytes + size);
  vx::memory::default_allocator().deallocate(bytes);
  return out;
}

// The scene: a root and 9,999 entities, each with the three modifiers set.
vexa::pack::Bytes make_scene() {
  vexa::pack::EntityFile f;
  f.uuid = "aaaaaaaa-0000-4000-8000-000000000000";
  const blk::BlockStruct transform = blk::create(vexa::id32(kSchemas[0][0]));
  const blk::BlockStruct health = blk::create(vexa::id32(kSchemas[1][0]));
  const blk::BlockStruct tint = blk::create(vexa::id32(kSchemas[2][0]));
  for (u32 i = 0; i < kEntities; ++i) {
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "aaaaaaaa-0000-4000-8000-%012u", i);
    f.entities.push_back({"e" + std::to_string(i), uuid, i % 10 ? "props" : ""});
    const blk::DVec3 pos{(f64)i, 1, 2};
    blk::field_set_bytes24(transform, blk::add(transform, i + 1), 0, 0, &pos);
    const blk::BlockInstance h = blk::add(health, i + 1);
    blk::field_set_value(health, h, 0, 0, (f64)(i % 100));
    blk::field_set_value(health, h, 1, 0, 0.5f);
    const f32 color[4] = {1, 0.5f, 0.25f, 1};
    blk::field_set_bytes16(tint, blk::add(tint, i + 1), 0, 0, color);
  }
  f.modifiers = {{kSchemas[0][0], compiled(transform)}, {kSchemas[1][0], compiled(health)},
                 {kSchemas[2][0], compiled(tint)}};
  return vexa::pack::write_entity_file(f);
}

// --- the engine ---------------------------------------------------------------------

// Reads and instantiates the scene in a new world; the world is left for the caller.
u32 instantiate_in(const vexa::pack::Bytes& bytes, World w);
u32 instantiate(const vexa::pack::Bytes& bytes, World* out_world) {
  *out_world = create_world(vexa::hash32("bench"));
  return instantiate_in(bytes, *out_world);
}

// Reads and instantiates the scene in the world w.
u32 instantiate_in(const vexa::pack::Bytes& bytes, World w) {
  vexa::unique::UUID asset;
  EntityLoad* load = entity_load_read(bytes.data(), bytes.size(), false, &asset);
  vx::Array<ModifierLoadResult> results(vx::memory::default_allocator());
  const u32 root = load ? make_context(*world_find(w), *load, EntityDataContextType::scene, vexa::hash32("level"), 0,
                                       vexa::id32("scene"), vexa::unique::make_uuid(), asset, results, 0)
                        : 0;
  entity_load_destroy(load);
  return root;
}

// --- the peer -----------------------------------------------------------------------

struct PeerScene {
  std::vector<u32> names, folders, entities;
  std::vector<vexa::unique::UUID> uuids;
  std::vector<u64> ref_keys;
  struct Block {
    u32 type;
    std::vector<u32> owners;              // entity of each instance
    std::vector<std::vector<u8>> values;  // per field, type_size bytes per instance
  };
  std::vector<Block> blocks;
};

u64 mix(u64 x, u64 y) { return x ^ (y + (x << 6) + (x >> 2) + 0x9e3779b97f4a7c15ull); }

struct PeerReader {
  const u8* p;
  const u8* end;
  bool ok = true;
  template <typename T>
  T get() {
    T v{};
    if ((size_t)(end - p) < sizeof(T)) {
      ok = false;
      return v;
    }
    std::memcpy(&v, p, sizeof(T));
    p += sizeof(T);
    return v;
  }
  u32 string_id() {
    const i32 n = get<i32>();
    if (n < 1) return 0;
    const size_t step = ((size_t)n + 3) & ~size_t(3);
    if ((size_t)(end - p) < step) return ok = false, 0;
    const u32 id = vexa::hash32((const char*)p, (size_t)n);
    p += step;
    return id;
  }
  vexa::unique::UUID uuid() {
    if (end - p < 36) return ok = false, vexa::unique::UUID{};
    const vexa::unique::UUID u = vexa::unique::uuid_from_string(std::string_view((const char*)p, 36));
    p += 36;
    return u;
  }
};

// Reads a compiled block of scalar fields into plain arrays.
bool peer_block(PeerReader& r, PeerScene::Block& b, const std::vector<u32>& entities) {
  r.p += 8 + 8;  // magic, type pair
  const u32 n = r.get<u32>();
  std::vector<u32> handles(n);
  for (u32 i = 0; i < n; ++i) handles[i] = r.get<u32>();
  const u32 f = r.get<u32>();
  std::vector<u32> sizes(f);
  for (u32 j = 0; j < f; ++j) {
    r.get<u32>();
    sizes[j] = blk::type_size((blk::BlockFieldType)r.get<u32>());
    r.get<u32>();
  }
  b.owners.resize(n);
  for (u32 i = 0; i < n; ++i) b.owners[i] = handles[i] - 1 < entities.size() ? entities[handles[i] - 1] : 0;
  b.values.assign(f, {});
  for (u32 j = 0; j < f; ++j) {
    b.values[j].assign((size_t)sizes[j] * n, 0);
    for (u32 i = 0; i < n; ++i)
      if (r.get<u32>()) {
        if ((size_t)(r.end - r.p) < sizes[j]) return false;
        std::memcpy(b.values[j].data() + (size_t)i * sizes[j], r.p, sizes[j]);
        r.p += sizes[j];
      }
  }
  return r.ok;
}

bool peer_read(const vexa::pack::Bytes& bytes, PeerScene& s, u32 first_entity) {
  PeerReader r{bytes.data() + 44, bytes.data() + bytes.size()};
  const u32 n = r.get<u32>();
  s.names.resize(n);
  s.folders.resize(n);
  s.uuids.resize(n);
  s.entities.resize(n);
  s.ref_keys.resize(n);
  const vexa::unique::UUID instance{0x1234, 0x5678};
  for (u32 i = 0; i < n; ++i) {
    s.names[i] = r.string_id();
    s.uuids[i] = r.uuid();
    s.folders[i] = r.string_id();
    s.entities[i] = first_entity + i;
    const vexa::unique::UUID ref{mix(instance.first, s.uuids[i].first), mix(instance.second, s.uuids[i].second)};
    s.ref_keys[i] = mix(ref.first, ref.second);
  }
  const u32 m = r.get<u32>();
  s.blocks.resize(m);
  for (u32 k = 0; k < m; ++k) {
    s.blocks[k].type = r.string_id();
    const i32 size = r.get<i32>();
    const u8* next = r.p + (((size_t)size + 3) & ~size_t(3));
    if (!peer_block(r, s.blocks[k], s.entities)) return false;
    r.p = next;
  }
  return r.ok;
}

// --- benchmarks -----------------------------------------------------------------------

// The child's figures: the timed part's milliseconds and page faults, and
// apart from them those of creating the world (its module states, the 2D and
// 3D physics worlds among them) before the scene is read into it.
struct ChildFigures {
  double ms = 0, world_ms = 0;
  long faults = 0, world_faults = 0;
};
ChildFigures run_child(bool peer);

struct Fixture {
  Fixture() {
    start_services();
    universe = vexa::world::init();
    bytes = make_scene();
  }
  Universe* universe;
  vexa::pack::Bytes bytes;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A child started by spawn_child measures at the start of the first
// benchmark it runs, prints the figure and ends.
void child_check() {
  const char* side = std::getenv(kChildVariable);
  if (!side) return;
  const ChildFigures f = run_child(std::string(side) == "peer");
  std::printf("scene-child-world-faults %ld\nscene-child-world-ms %.4f\nscene-child-faults %ld\nscene-child-ms %.4f\n",
              f.world_faults, f.world_ms, f.faults, f.ms);
  std::fflush(stdout);
  std::_Exit(0);
}

void BM_Scene_Instantiate(benchmark::State& state) {
  child_check();
  Fixture& f = fixture();
  for (auto _ : state) {
    World w = 0;
    benchmark::DoNotOptimize(instantiate(f.bytes, &w));
    state.PauseTiming();
    // The world's modifier blocks go with it.
    destroy_world(w);
    vexa::runtime::run_sections(0.0);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}

void BM_Scene_Peer(benchmark::State& state) {
  child_check();
  Fixture& f = fixture();
  for (auto _ : state) {
    PeerScene s;
    if (!peer_read(f.bytes, s, 1)) state.SkipWithError("peer read failed");
    benchmark::DoNotOptimize(s.blocks.data());
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}

// A child process: services, the scene's bytes, then one timed read and
// instantiation (or the peer's); prints the milliseconds.
ChildFigures run_child(bool peer) {
  start_services();
  Universe* u = vexa::world::init();
  const vexa::pack::Bytes bytes = make_scene();
  ChildFigures f;
  // The world is made before the timed part, as the layered load's is: the
  // peer has none to make. Its making is reported apart.
  struct rusage made, before, after;
  getrusage(RUSAGE_SELF, &made);
  const auto made_time = std::chrono::steady_clock::now();
  const World w = peer ? 0 : create_world(vexa::hash32("bench"));
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  if (peer) {
    PeerScene s;
    benchmark::DoNotOptimize(peer_read(bytes, s, 1));
  } else {
    benchmark::DoNotOptimize(instantiate_in(bytes, w));
  }
  const auto end = std::chrono::steady_clock::now();
  getrusage(RUSAGE_SELF, &after);
  f.ms = std::chrono::duration<double, std::milli>(end - start).count();
  f.world_ms = std::chrono::duration<double, std::milli>(start - made_time).count();
  f.faults = after.ru_minflt - before.ru_minflt;
  f.world_faults = before.ru_minflt - made.ru_minflt;
  (void)u;
  return f;
}

// Runs this program again as a child (the variable tells it which side to
// time) and reads back the milliseconds it printed.
ChildFigures spawn_child(bool peer) {
  const std::string out = vexa::bench::run_self_child(kChildVariable, peer ? "peer" : "engine");
  ChildFigures f;
  f.faults = (long)vexa::bench::read_after(out, "scene-child-faults ");
  f.world_faults = (long)vexa::bench::read_after(out, "scene-child-world-faults ");
  f.world_ms = vexa::bench::read_after(out, "scene-child-world-ms ");
  f.ms = vexa::bench::read_after(out, "scene-child-ms ");
  return f;
}

void cold(benchmark::State& state, bool peer) {
  double faults_sum = 0, world_faults_sum = 0, world_ms_sum = 0;
  for (auto _ : state) {
    const ChildFigures f = spawn_child(peer);
    if (f.ms < 0) {
      state.SkipWithError("the child process did not report");
      break;
    }
    faults_sum += (double)f.faults;
    world_faults_sum += (double)f.world_faults;
    world_ms_sum += f.world_ms;
    state.SetIterationTime(f.ms / 1000.0);
  }
  // First touches of fresh memory pages inside the timed part, and creating
  // the world before it (milliseconds and faults).
  const double n = state.iterations() ? (double)state.iterations() : 1;
  state.counters["page_faults"] = faults_sum / n;
  state.counters["world_faults"] = world_faults_sum / n;
  state.counters["world_ms"] = world_ms_sum / n;
  state.SetItemsProcessed(state.iterations() * kEntities);
}
void BM_Scene_ColdInstantiate(benchmark::State& state) {
  child_check();
  cold(state, false);
}
void BM_Scene_ColdPeer(benchmark::State& state) {
  child_check();
  cold(state, true);
}

}  // namespace

BENCHMARK(BM_Scene_Instantiate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scene_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scene_ColdInstantiate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Scene_ColdPeer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
