// Layered scenes and prototypes, each beside a plain C++ peer that walks the
// same bytes and writes the same values into plain arrays.
//   Layers/ColdLoad        a layered scene of 10,000 entities with three
//                          modifiers each (transform, tags, values) loaded
//                          into a world in a fresh process (set-up of the
//                          engine's services excluded; target under 50 ms),
//   Layers/ColdPeer        and the peer's read in a fresh process
//                          (page_faults: first touches of fresh memory pages
//                          in the timed part; cpu_ms: its processor time, user
//                          and system, which a busy machine stretches less
//                          than the elapsed time)
//   Layers/Load/N, Layers/LoadPeer   the same, warm (Load also at 20,000 and
//                          40,000 entities: the time should grow with N)
//   Layers/Spawn           1,000 instances of a prototype of 10 entities (the
//                          same three modifiers) spawned in one frame (target
//                          under 10 ms)
//   Layers/SpawnPeer       the prototype's bytes walked 1,000 times into
//                          plain entity, transform, tag and value arrays
//   Layers/Destroy/N       a world holding N spawned instances (every entity
//                          tagged and named alike with its kin) destroyed:
//                          the time should grow with N, not N squared
//   Layers/DestroyInstances/N  the N instances' roots destroyed in a world
//                          that lives on: the frame's destruction pass
//                          (listeners told, names, tags, values, transforms
//                          and prototype records released)
//   Layers/DestroyInstancesPeer/N  the same entities taken out of plain hash
//                          maps: entity records, name sets and tag sets

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "assets/vexa.assets.h"
#include "bench/fresh_process.h"
#include "io/vexa.random.h"
#include "tools/pack/layered_files.h"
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
using vexa::pack::Bytes;

constexpr u32 kSceneEntities = 10000;
constexpr u32 kInstances = 1000;
constexpr u32 kPrototypeEntities = 10;
// Set only in the processes that the cold benchmarks start. child_check reads it: "peer" picks the
// plain reader, and another value picks the engine.
constexpr const char* kChildVariable = "VEXA_BENCH_LAYERS_CHILD";

// Runs once per process, out of Fixture's constructor, so its cost stays outside the timed parts.
// Memory comes first: the load results are kept in its default allocator.
void start_services() {
  vx::memory::init(16u << 20);
  vexa::names::init();
  vexa::random::init();
  vexa::settings::init();
  vexa::set::init();
  vexa::runtime::init_ticks();
  vexa::block::init();
  vexa::blocks::init();
  vexa::assets::init();
  vexa::log::set_level(vexa::log::Level::warn);
}

// The group fills the first 8 hex digits and the index the last 12 places in decimal, so group
// 0xaaaaaaaa and i = 7 give aaaaaaaa-0000-4000-8000-000000000007. The text is always 36
// characters, the width that PeerReader::uuid takes, and fits the buffer with its final zero.
std::string uuid_text(u32 group, u32 i) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012u", group, i);
  return text;
}

// n entities, each with a transform, two tags and one number value.
vexa::pack::LayeredFile make_file(bool prototype, u32 n, u32 group) {
  using namespace vexa::pack;
  LayeredFile f;
  f.prototype = prototype;
  LayeredGroup t{vexa::hash32("vexa: modifier/transform"), {}, {}, {}};
  LayeredGroup tags{vexa::hash32("vexa: modifier/tags"), {}, {}, {}};
  LayeredGroup values{vexa::hash32("vexa: modifier/values"), {}, {}, {}};
  for (u32 i = 0; i < n; ++i) {
    f.uuids.push_back(uuid_text(group, i));
    f.names.push_back(vexa::hash32(("e" + std::to_string(i)).c_str()));
    const double pos[3] = {(double)i, 1, 2}, rot[3] = {0, 0, 0}, scale[3] = {1, 1, 1};
    // Each of the three groups lists the same owners in the same order, so the entry at place i in
    // a group's data belongs to entity i.
    for (LayeredGroup* g : {&t, &tags, &values}) g->entities.push_back(i);
    layered_transform(t.data, "", pos, rot, scale);
    // Each entity shares "red", and half of them share "odd" or "even", so the tag sets grow with
    // the number of entities instead of staying small.
    layered_ids(tags.data, {vexa::hash32("red"), vexa::hash32(i % 2 ? "odd" : "even")});
    // Values repeat every 100 entities: entity 250 gets 50.
    const double hp = i % 100;
    Bytes b(8);
    // The value is stored as the raw 8 bytes of the double. That length is what makes peer_read
    // take it as a number and not skip it.
    std::memcpy(b.data(), &hp, 8);
    layered_values(values.data, {LayeredValue{vexa::hash32("hp"), 2, b}});
  }
  f.groups = {t, tags, values};
  // The second count is n less the first, so that an odd n loses no entity: 7 splits into 3 and 4.
  // Prototypes carry no layers, which is why peer_read looks for them only in scenes.
  if (!prototype) f.layers = {{vexa::hash32("front"), n / 2}, {vexa::hash32("back"), n - n / 2}};
  return f;
}

const vexa::ID32 kScene = vexa::hash32("level");
const vexa::ID32 kPrototype = vexa::hash32("crate");

// --- the peer -------------------------------------------------------------------------

struct Peer {
  // entities and layer_of run in step. uuids and names hold only what came from a file, so after a
  // peer spawn they are shorter by one per instance: the root gets an id but neither of these.
  std::vector<u32> entities, names, layer_of;
  std::vector<vexa::unique::UUID> uuids;
  std::vector<float> transforms;  // 10 floats per entity: position, rotation, scale
  // One row per tag, not per entity: an entity with two tags fills two places, and tag_owner[k]
  // names the entity that holds tags[k]. The value arrays below pair up in the same way.
  std::vector<u32> tag_owner, tags;
  std::vector<u32> value_owner, value_key;
  std::vector<double> value;
};

// A cursor over the file's bytes. A read through get or uuid that finds too few bytes left clears
// ok, returns a zeroed value and leaves p where it was. Nothing sets ok again, so a caller may
// read on and test it once at the end.
struct PeerReader {
  const u8* p;
  const u8* end;
  bool ok = true;
  template <typename T>
  T get() {
    T v{};
    if ((size_t)(end - p) < sizeof(T)) return ok = false, v;
    // Copied and not read through a cast pointer, because fields are padded to 4 bytes only and a
    // double may sit at an address that is not a multiple of 8.
    std::memcpy(&v, p, sizeof(T));
    p += sizeof(T);
    return v;
  }
  // Takes 36 characters with no terminator. A zero first byte stands for no UUID, yet the full 36
  // bytes are still passed over, so the fields after it stay in place.
  vexa::unique::UUID uuid() {
    if (end - p < 36) return ok = false, vexa::unique::UUID{};
    const vexa::unique::UUID u =
        p[0] ? vexa::unique::uuid_from_string(std::string_view((const char*)p, 36)) : vexa::unique::UUID{};
    p += 36;
    return u;
  }
};

// Walks one layered file (scene or prototype) into the peer's arrays.
bool peer_read(const Bytes& bytes, bool prototype, Peer& s, u32& next_entity) {
  PeerReader r{bytes.data() + 8, bytes.data() + bytes.size()};
  if (!prototype) {
    const u32 t = r.get<u32>();
    // The block's length is rounded up to a multiple of 4, as the padding in the file requires: 5
    // bytes of content move the cursor by 8.
    r.p += (t + 3) & ~3u;
  }
  const u32 n = r.get<u32>();
  // Indices in the file count from its own first entity, so they need this offset when s already
  // holds others. In the second peer spawn first is 12 (11 entities from the first instance and
  // the new root), so file index 3 means s.entities[15], whose id is 16.
  const size_t first = s.entities.size();
  for (u32 i = 0; i < n; ++i) {
    s.uuids.push_back(r.uuid());
    s.entities.push_back(next_entity++);
  }
  for (u32 i = 0; i < n; ++i) s.names.push_back(r.get<u32>());
  // Entities that no layer covers, such as all those of a prototype and the spawned roots, keep
  // layer 0.
  s.layer_of.resize(s.entities.size(), 0);
  if (!prototype) {
    const u32 layers = r.get<u32>();
    size_t at = first;
    for (u32 l = 0; l < layers; ++l) {
      const u32 id = r.get<u32>(), count = r.get<u32>();
      // Layers are runs over the entities in file order: with 10,000 entities the first 5,000 get
      // "front" and the rest "back". The bound on at keeps too large a count from writing past the
      // array.
      for (u32 i = 0; i < count && at < s.layer_of.size(); ++i) s.layer_of[at++] = id;
    }
  }
  const u32 groups = r.get<u32>();
  std::vector<u32> owners;
  for (u32 g = 0; g < groups; ++g) {
    const u32 kind = r.get<u32>();
    // Read only to move the cursor past it; the same holds for the UUIDs and the 4-byte fields
    // that follow, 40 bytes for each of the k entries.
    r.get<u32>();
    const u32 k = r.get<u32>();
    for (u32 i = 0; i < k; ++i) r.uuid();
    r.p += 4 * k;
    // The vector is declared outside the loop so that later groups reuse its memory.
    owners.resize(k);
    for (u32 i = 0; i < k; ++i) owners[i] = s.entities[first + r.get<u32>()];
    const u32 size = r.get<u32>();
    // Marks where this group's data must stop. A group of a kind not handled below consumes
    // nothing, so unless its data is empty the check after the loop refuses the file.
    const u8* end = r.p + size;
    for (u32 i = 0; i < k && r.ok; ++i) {
      if (kind == vexa::hash32("vexa: modifier/transform")) {
        // The record opens with a UUID that the peer parses but does not keep; nine doubles
        // follow, which makes 108 bytes per entity.
        r.uuid();
        double v[9];
        for (double& x : v) x = r.get<double>();
        // The factor is pi / 360: it turns degrees into radians and halves them in one step, since
        // a quaternion is built from half angles. 90 degrees become about 0.785.
        const double h[3] = {v[3] * 0.008726646259971648, v[4] * 0.008726646259971648, v[5] * 0.008726646259971648};
        const double cx = std::cos(h[0]), sx = std::sin(h[0]), cy = std::cos(h[1]), sy = std::sin(h[1]),
                     cz = std::cos(h[2]), sz = std::sin(h[2]);
        // Position, then the rotation as a quaternion in x, y, z, w order, then scale. Zero angles
        // give (0, 0, 0, 1), and 90 degrees about x alone gives about (0.707, 0, 0, 0.707).
        const float t[10] = {(float)v[0], (float)v[1], (float)v[2], (float)(sx * cy * cz - cx * sy * sz),
                             (float)(cx * sy * cz + sx * cy * sz), (float)(cx * cy * sz - sx * sy * cz),
                             (float)(cx * cy * cz + sx * sy * sz), (float)v[6], (float)v[7], (float)v[8]};
        s.transforms.insert(s.transforms.end(), t, t + 10);
      } else if (kind == vexa::hash32("vexa: modifier/tags")) {
        const u32 c = r.get<u32>();
        for (u32 j = 0; j < c; ++j) {
          s.tag_owner.push_back(owners[i]);
          s.tags.push_back(r.get<u32>());
        }
      } else if (kind == vexa::hash32("vexa: modifier/values")) {
        const u32 c = r.get<u32>();
        for (u32 j = 0; j < c; ++j) {
          s.value_owner.push_back(owners[i]);
          s.value_key.push_back(r.get<u32>());
          r.get<u32>();
          const u32 n8 = r.get<u32>();
          // A value of another size is stored as 0, so that owner, key and value stay in step, and
          // its bytes are then skipped with their padding. For 8 bytes get has already moved the
          // cursor.
          s.value.push_back(n8 == 8 ? r.get<double>() : 0);
          if (n8 != 8) r.p += (n8 + 3) & ~3u;
        }
      }
    }
    // Catches a group whose entries took more or fewer bytes than its stated size, before the next
    // group is read from the wrong place.
    if (r.p != end) return false;
  }
  return r.ok;
}

// --- fixtures ---------------------------------------------------------------------------

struct Fixture {
  // The services must run before the world module and the assets are used, and both files are
  // written before they are registered. The bytes live in members of a static object, so they last
  // as long as the process.
  Fixture() {
    start_services();
    universe = vexa::world::init();
    scene = vexa::pack::write_layered_file(make_file(false, kSceneEntities, 0xaaaaaaaa));
    prototype = vexa::pack::write_layered_file(make_file(true, kPrototypeEntities, 0xbbbbbbbb));
    vexa::assets::add_scene(kScene, scene.data(), scene.size());
    vexa::assets::add_prototype(kPrototype, prototype.data(), prototype.size());
  }
  Universe* universe;
  Bytes scene, prototype;
};

// Built on the first call and shared by the later ones. The parent side of the cold benchmarks
// never calls it, so the engine is set up only in their children.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// The scene of n entities: the fixture's for 10,000, others made and added once.
vexa::ID32 scene_of(u32 n) {
  // Called for its side effect: the services have to be up before the asset lookups below, even
  // when the fixture's own scene is not wanted.
  fixture();
  if (n == kSceneEntities) return kScene;
  static std::vector<Bytes> kept;
  const vexa::ID32 id = vexa::hash32(("level" + std::to_string(n)).c_str());
  // The library may call a benchmark function several times while it settles on an iteration
  // count, so the scene may already be there from an earlier call.
  if (!vexa::assets::has_scene(id)) {
    kept.push_back(vexa::pack::write_layered_file(make_file(false, n, 0xaaaaaaaa)));
    vexa::assets::add_scene(id, kept.back().data(), kept.back().size());
  }
  return id;
}

// Loads the scene into a world made beforehand (its making is not timed).
bool load_once(World w, vexa::ID32 scene = kScene) {
  vx::Array<LayeredLoadResult> results(vx::memory::default_allocator());
  // The outcome is held back so that the results are freed after a refused load too.
  const bool ok = load_scene(w, scene, results);
  layered_results_free(results);
  return ok;
}

double run_child(bool peer, long* faults, double* cpu_ms);

// Turns the process into a one-shot measurement if the variable is set: it does a single timed
// run, prints the numbers for spawn_child and exits. Every benchmark here calls it first, so
// whichever of them a child reaches first does the work and no others run.
void child_check() {
  const char* side = std::getenv(kChildVariable);
  if (!side) return;
  // These zeros are what gets printed if the load is refused, since run_child then returns -1
  // without writing to either; cold sees the negative time and reports the error.
  long faults = 0;
  double cpu_ms = 0;
  const double ms = run_child(std::string(side) == "peer", &faults, &cpu_ms);
  std::printf("layers-child-faults %ld\nlayers-child-cpu-ms %.4f\nlayers-child-ms %.4f\n", faults, cpu_ms, ms);
  // _Exit runs no destructors or exit handlers and need not flush stdio, so without this the
  // parent could receive no text.
  std::fflush(stdout);
  std::_Exit(0);
}

void BM_Layers_Load(benchmark::State& state) {
  child_check();
  const u32 n = (u32)state.range(0);
  const vexa::ID32 scene = scene_of(n);
  for (auto _ : state) {
    state.PauseTiming();
    const World w = create_world(vexa::hash32("bench"));
    state.ResumeTiming();
    if (!load_once(w, scene)) state.SkipWithError("the scene was refused");
    state.PauseTiming();
    destroy_world(w);
    vexa::runtime::run_sections(0.0);
    state.ResumeTiming();
  }
  // Counted in entities, so the rate should stay level from one size to the next if the time grows
  // with N.
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Layers_LoadPeer(benchmark::State& state) {
  child_check();
  Fixture& f = fixture();
  for (auto _ : state) {
    // Made anew in each iteration, so growing the arrays from empty and releasing them both fall
    // in the timed part.
    Peer s;
    u32 next = 1;
    if (!peer_read(f.scene, false, s, next)) state.SkipWithError("peer read failed");
    benchmark::DoNotOptimize(s.transforms.data());
  }
  state.SetItemsProcessed(state.iterations() * kSceneEntities);
}

void BM_Layers_Spawn(benchmark::State& state) {
  child_check();
  fixture();
  const f32 zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  for (auto _ : state) {
    state.PauseTiming();
    const World w = create_world(vexa::hash32("spawn"));
    // One array collects the results of all the spawns; it is made and freed with the clock
    // stopped.
    vx::Array<LayeredLoadResult> results(vx::memory::default_allocator());
    state.ResumeTiming();
    for (u32 i = 0; i < kInstances; ++i)
      if (!prototype_spawn(w, kPrototype, vexa::hash32("crate"), zero, zero, one, results)) {
        state.SkipWithError("the spawn was refused");
        break;
      }
    state.PauseTiming();
    layered_results_free(results);
    destroy_world(w);
    vexa::runtime::run_sections(0.0);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInstances * kPrototypeEntities);
}

void BM_Layers_Destroy(benchmark::State& state) {
  child_check();
  fixture();
  const f32 zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  const u32 instances = (u32)state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    const World w = create_world(vexa::hash32("spawn"));
    vx::Array<LayeredLoadResult> results(vx::memory::default_allocator());
    for (u32 i = 0; i < instances; ++i)
      if (!prototype_spawn(w, kPrototype, vexa::hash32("crate"), zero, zero, one, results)) {
        state.SkipWithError("the spawn was refused");
        break;
      }
    layered_results_free(results);
    // Run before the clock starts, so that work the spawns left to these sections is not charged
    // to the destruction.
    vexa::runtime::run_sections(0.0);
    state.ResumeTiming();
    destroy_world(w);
    state.PauseTiming();
    vexa::runtime::run_sections(0.0);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * instances * kPrototypeEntities);
}

void BM_Layers_DestroyInstances(benchmark::State& state) {
  child_check();
  fixture();
  const f32 zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  const u32 instances = (u32)state.range(0);
  // Made once, outside the loop: each iteration fills and empties the same world, so only the
  // instances are destroyed under the clock.
  const World w = create_world(vexa::hash32("destroy"));
  u64 heard = 0;
  // The listener holds a reference to heard, so the world must be destroyed before this function
  // returns, as it is below.
  entity_on_destroy(w, [&heard](World, vx::Array<u32>& ids) { heard += ids.size; });
  std::vector<u32> roots(instances);
  for (auto _ : state) {
    state.PauseTiming();
    vx::Array<LayeredLoadResult> results(vx::memory::default_allocator());
    for (u32 i = 0; i < instances; ++i) {
      // An id of 0 means that the spawn was refused.
      roots[i] = prototype_spawn(w, kPrototype, vexa::hash32("crate"), zero, zero, one, results);
      if (!roots[i]) {
        state.SkipWithError("the spawn was refused");
        break;
      }
    }
    layered_results_free(results);
    vexa::runtime::run_sections(0.0);
    state.ResumeTiming();
    for (u32 root : roots) destroy_entity(Entity{w, root});
    // Belongs in the timed part: the loop above names only the roots, and this one pass then
    // handles all of them together.
    destruction_pass();
  }
  benchmark::DoNotOptimize(heard);
  destroy_world(w);
  vexa::runtime::run_sections(0.0);
  state.SetItemsProcessed(state.iterations() * instances * kPrototypeEntities);
}

// Needs no fixture, as it uses nothing of the engine but the hash. With 1,000 instances each of
// the ten name sets holds 1,000 ids, "red" holds 10,000, and "odd" and "even" 5,000 each.
void BM_Layers_DestroyInstancesPeer(benchmark::State& state) {
  child_check();
  const u32 instances = (u32)state.range(0);
  struct Record {
    u32 name;
    u32 tags[2];
  };
  for (auto _ : state) {
    state.PauseTiming();
    std::unordered_map<u32, Record> entities;
    std::unordered_map<u32, std::unordered_set<u32>> by_name, by_tag;
    std::vector<u32> roots;
    u32 next = 1;
    for (u32 i = 0; i < instances; ++i) {
      // Ids are handed out in sequence, so an instance is the ten ids from its root on: the second
      // one has root 11 and ends at 20. The removal loop relies on this and needs no child lists.
      roots.push_back(next);
      for (u32 k = 0; k < kPrototypeEntities; ++k, ++next) {
        const Record r{vexa::hash32("e") + k, {vexa::hash32("red"), vexa::hash32(k % 2 ? "odd" : "even")}};
        entities[next] = r;
        by_name[r.name].insert(next);
        for (u32 t : r.tags) by_tag[t].insert(next);
      }
    }
    state.ResumeTiming();
    for (u32 root : roots)
      for (u32 id = root; id < root + kPrototypeEntities; ++id) {
        // The record is needed to find the name and tag sets, so it is erased last; erasing it
        // ends the life of the iterator.
        const auto it = entities.find(id);
        by_name[it->second.name].erase(id);
        for (u32 t : it->second.tags) by_tag[t].erase(id);
        entities.erase(it);
      }
    benchmark::DoNotOptimize(entities.size());
  }
  state.SetItemsProcessed(state.iterations() * instances * kPrototypeEntities);
}

void BM_Layers_SpawnPeer(benchmark::State& state) {
  child_check();
  Fixture& f = fixture();
  for (auto _ : state) {
    Peer s;
    u32 next = 1;
    for (u32 i = 0; i < kInstances; ++i) {
      // next is shared with peer_read, which carries on from the root's id. Each instance thus
      // takes 11 ids, though the item count below includes only the 10 from the prototype.
      s.entities.push_back(next++);  // the root
      if (!peer_read(f.prototype, true, s, next)) state.SkipWithError("peer read failed");
    }
    benchmark::DoNotOptimize(s.transforms.data());
  }
  state.SetItemsProcessed(state.iterations() * kInstances * kPrototypeEntities);
}

// User and system time together, in milliseconds: 1.25 s of user and 0.5 s of system time give
// 1000 + 750 = 1750.
double rusage_ms(const struct rusage& r) {
  return (double)(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
         (double)(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

// The milliseconds of the timed part; *faults: its first touches of fresh
// memory pages; *cpu_ms: its processor time.
double run_child(bool peer, long* faults, double* cpu_ms) {
  // Set-up comes before the first reading, so neither the services nor the writing of the files is
  // measured. The peer gets no world, as it needs none.
  Fixture& f = fixture();
  const World w = peer ? 0 : create_world(vexa::hash32("bench"));
  struct rusage before, after;
  // The usage readings lie outside the two clock readings, so the elapsed time does not include
  // the cost of these calls.
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  if (peer) {
    // The scope ends before the clock is read again, so the release of the peer's arrays is part
    // of its time.
    Peer s;
    u32 next = 1;
    benchmark::DoNotOptimize(peer_read(f.scene, false, s, next));
  } else if (!load_once(w)) {
    return -1;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  *faults = after.ru_minflt - before.ru_minflt;
  *cpu_ms = rusage_ms(after) - rusage_ms(before);
  return ms;
}

double spawn_child(bool peer, double* faults, double* cpu_ms) {
  // The labels searched for below must match the text that child_check prints, including the space
  // before each number.
  const std::string out = vexa::bench::run_self_child(kChildVariable, peer ? "peer" : "engine");
  *faults = vexa::bench::read_after(out, "layers-child-faults ");
  *cpu_ms = vexa::bench::read_after(out, "layers-child-cpu-ms ");
  return vexa::bench::read_after(out, "layers-child-ms ");
}

void cold(benchmark::State& state, bool peer) {
  double faults_sum = 0, cpu_sum = 0;
  for (auto _ : state) {
    double faults = 0, cpu_ms = 0;
    const double ms = spawn_child(peer, &faults, &cpu_ms);
    if (ms < 0) {
      state.SkipWithError("the child process did not report");
      break;
    }
    faults_sum += faults;
    cpu_sum += cpu_ms;
    // The time is the child's own, converted to seconds (42 ms becomes 0.042), so starting the
    // process and setting up its services do not count.
    state.SetIterationTime(ms / 1000.0);
  }
  // First touches of fresh memory pages in the timed part.
  state.counters["page_faults"] = faults_sum / (state.iterations() ? (double)state.iterations() : 1);
  // Processor milliseconds of the timed part, per load.
  state.counters["cpu_ms"] = cpu_sum / (state.iterations() ? (double)state.iterations() : 1);
  state.SetItemsProcessed(state.iterations() * kSceneEntities);
}
void BM_Layers_ColdLoad(benchmark::State& state) {
  // Has to come before cold: a child that got there would start a child of its own.
  child_check();
  cold(state, false);
}
void BM_Layers_ColdPeer(benchmark::State& state) {
  child_check();
  cold(state, true);
}

}  // namespace

// The count is fixed because each iteration starts a whole process; manual time makes the library
// use the figure the child reported.
BENCHMARK(BM_Layers_ColdLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Layers_ColdPeer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Layers_Load)->Unit(benchmark::kMillisecond)->Arg(10000)->Arg(20000)->Arg(40000);
BENCHMARK(BM_Layers_LoadPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layers_Spawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Layers_SpawnPeer)->Unit(benchmark::kMillisecond);
// Each size doubles the one before, so linear work takes about twice as long at each step and
// quadratic work about four times.
BENCHMARK(BM_Layers_Destroy)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(2000)->Arg(4000);
BENCHMARK(BM_Layers_DestroyInstances)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(2000)->Arg(4000);
BENCHMARK(BM_Layers_DestroyInstancesPeer)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(2000)->Arg(4000);
