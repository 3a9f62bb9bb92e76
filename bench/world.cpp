// Worlds: entity creation and destruction, and the update of a transform
// hierarchy after its root moves, each beside a plain C++ peer on the same
// data in the same run.
//   Entities/Pool        100,000 ids taken and released through the universe's
//                        id pool (FIFO reuse after 1024, generation checks)
//   Entities/World       100,000 entities created in a world (names, UUIDs,
//                        created list) and destroyed at once, then the
//                        frame's destruction pass (which empties the list)
//   Entities/Peer        a plain free list of generation-checked handles
//   Entities/PeerFifo    the same free list, reusing an index first in first
//                        out once more than 1024 wait, as the pool must: how
//                        much of the gap is the reuse order alone (its
//                        queue is a ring of indices)
//   Entities/PeerFifoChain  the FIFO peer with its queue threaded through the
//                        slots instead (each take reads the slot it hands
//                        out to find the next), as the pool's is
//   Entities/Peer*Stored the three peers with their state stored between
//                        calls, as a long-lived pool that every call site
//                        reaches keeps it (the World's pool is one), instead
//                        of kept in registers for a whole round
//   Hierarchy/Store      a 10,000-entity tree (four children per node) whose
//                        root moves: every world matrix and world rotation
//                        recomputed, every change queued
//   Hierarchy/Peer       the same parent-before-child glm matrix products
//                        over plain arrays, with each node's local matrix
//                        kept between frames as a plain engine keeps it:
//                        only the moved root's is built again
//   Hierarchy/PeerQueued the caching peer giving the store's whole output as
//                        well: each node's world rotation (the parent's
//                        times its own) and a change of entity, world
//                        matrix, world rotation and source queued by value
//   World/CreateEmpty    an empty world created and destroyed (its modules
//                        made and torn down; nothing in it)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "io/vexa.random.h"
#include "vexa.names.h"
#include "vexa.settings.h"
#include "vexa.set.h"
#include "vx/memory.h"
#include "world/vexa.world.h"
#include "world/vexa.world.text.h"

namespace {

using namespace vexa::world;

constexpr u32 kEntities = 100000;
constexpr u32 kTree = 10000;
constexpr u32 kBranching = 4;

// The services the world core uses, and one universe for the whole program.
struct Services {
  Services() {
    vx::memory::init(16u << 20);
    vexa::names::init();
    vexa::random::init();
    vexa::settings::init();
    vexa::set::init();
    universe = vexa::world::init();
  }
  ~Services() {
    vexa::world::shutdown(universe);
    vexa::set::shutdown();
    vexa::settings::destroy();
    vexa::random::destroy();
    vexa::names::destroy();
    vx::memory::shutdown();
  }
  Universe* universe;
};

Services& services() {
  static Services s;
  return s;
}

// --- entities -------------------------------------------------------------------

// Every entity benchmark runs the same kRounds rounds on storage of its own
// that starts empty (the first round grows it, as it grows each of them).
// A round takes kEntities ids, then checks and releases each in the order
// it was taken.
constexpr u32 kRounds = 1000;

void BM_Entities_Pool(benchmark::State& state) {
  services();
  // A pool of its own, as the universe makes it: slot 0 reserved.
  EntityPool pool;
  pool.records = vx::Array<EntityPool::EntityRecord>(vx::memory::default_allocator());
  vx::array::push_back(pool.records, EntityPool::kNoEntity);
  std::vector<u32> ids(kEntities);
  for (auto _ : state) {
    for (u32 i = 0; i < kEntities; ++i) ids[i] = pool.take_id();
    for (u32 i = 0; i < kEntities; ++i) {
      benchmark::DoNotOptimize(pool.alive(ids[i]));
      pool.release(ids[i]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}

void BM_Entities_World(benchmark::State& state) {
  // A universe of its own, so that the id pool starts empty as the peers'
  // pools do (and no index ages over the runs).
  Services& s = services();
  shutdown(s.universe);
  s.universe = vexa::world::init();
  const World w = create_world(vexa::hash32("bench"));
  std::vector<u32> ids(kEntities);
  for (auto _ : state) {
    for (u32 i = 0; i < kEntities; ++i) ids[i] = create_entity(w);
    for (u32 i = 0; i < kEntities; ++i) destroy_entity_now(Entity{w, ids[i]});
    destruction_pass();  // the frame's pass: the created list goes
  }
  destroy_world(w);
  state.SetItemsProcessed(state.iterations() * kEntities);
}

// The peer: generations per index and a free list; a handle is index and
// generation, checked against the slot's generation.
struct PeerPool {
  std::vector<u32> generations{0};
  std::vector<u32> free;
  u32 take() {
    u32 index;
    if (!free.empty()) {
      index = free.back();
      free.pop_back();
    } else {
      index = (u32)generations.size();
      generations.push_back(1);
    }
    return index | (generations[index] << 21);
  }
  bool alive(u32 h) const {
    const u32 index = h & 0x1FFFFF;
    return index < generations.size() && generations[index] == (h >> 21);
  }
  void release(u32 h) {
    if (!alive(h)) return;
    const u32 index = h & 0x1FFFFF;
    ++generations[index];
    free.push_back(index);
  }
};

// The peer with the pool's reuse order: a circular queue of freed indices,
// taken from the front once more than 1024 wait.
struct PeerFifoPool {
  std::vector<u32> generations{0};
  std::vector<u32> ring;
  size_t head = 0, count = 0;
  u32 take() {
    u32 index;
    if (count > 1024) {
      index = ring[head];
      if (++head == ring.size()) head = 0;
      --count;
    } else {
      index = (u32)generations.size();
      generations.push_back(1);
    }
    return index | (generations[index] << 21);
  }
  bool alive(u32 h) const {
    const u32 index = h & 0x1FFFFF;
    return index < generations.size() && generations[index] == (h >> 21);
  }
  void release(u32 h) {
    if (!alive(h)) return;
    const u32 index = h & 0x1FFFFF;
    ++generations[index];
    if (count == ring.size()) {
      // Grow, moving a run that wraps past the old end to the new end.
      const size_t old_size = ring.size();
      ring.resize(old_size * 2 + 8);
      if (head + count > old_size) {
        const size_t tail = old_size - head;
        std::copy_backward(ring.begin() + (long)head, ring.begin() + (long)old_size, ring.end());
        head = ring.size() - tail;
      }
    }
    size_t at = head + count;
    if (at >= ring.size()) at -= ring.size();
    ring[at] = index;
    ++count;
  }
};

// The FIFO peer with its queue threaded through the slots instead of a ring
// of indices: each slot keeps its generation and the next freed index, so a
// take reads the slot it hands out to find the one after it, and the takes
// of a round form one chain of dependent loads.
struct PeerFifoChainPool {
  struct Slot {
    u32 generation;
    u32 next;
  };
  std::vector<Slot> slots{Slot{0, 0}};
  u32 head = 0, tail = 0;
  size_t count = 0;
  u32 take() {
    u32 index;
    if (count > 1024) {
      index = head;
      head = slots[index].next;
      --count;
    } else {
      index = (u32)slots.size();
      slots.push_back(Slot{1, 0});
    }
    return index | (slots[index].generation << 21);
  }
  bool alive(u32 h) const {
    const u32 index = h & 0x1FFFFF;
    return index < slots.size() && slots[index].generation == (h >> 21);
  }
  void release(u32 h) {
    if (!alive(h)) return;
    const u32 index = h & 0x1FFFFF;
    ++slots[index].generation;
    if (count == 0)
      head = index;
    else
      slots[tail].next = index;
    tail = index;
    ++count;
  }
};

// Every peer pool runs the same rounds: take every id, then check and
// release each in the order it was taken.
template <class Pool>
void run_pool_peer(benchmark::State& state) {
  Pool pool;
  std::vector<u32> ids(kEntities);
  for (auto _ : state) {
    for (u32 i = 0; i < kEntities; ++i) ids[i] = pool.take();
    for (u32 i = 0; i < kEntities; ++i) {
      benchmark::DoNotOptimize(pool.alive(ids[i]));
      pool.release(ids[i]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}

// The same rounds with each peer's state stored between calls, as a pool
// that callers reach through a long-lived object keeps it (the universe's id
// pool is one): each take and release starts from the stored state and
// leaves it stored (a compiler barrier after each), where the rows above let
// the compiler keep the pool's counters and list ends in registers for a
// whole round. The peer code is the same.
template <class Pool>
void run_pool_peer_stored(benchmark::State& state) {
  Pool pool;
  Pool* p = &pool;
  benchmark::DoNotOptimize(p);  // the pool's address escapes
  std::vector<u32> ids(kEntities);
  for (auto _ : state) {
    for (u32 i = 0; i < kEntities; ++i) {
      ids[i] = p->take();
      benchmark::ClobberMemory();
    }
    for (u32 i = 0; i < kEntities; ++i) {
      benchmark::DoNotOptimize(p->alive(ids[i]));
      p->release(ids[i]);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
}

void BM_Entities_PeerFifoChain(benchmark::State& state) { run_pool_peer<PeerFifoChainPool>(state); }

void BM_Entities_PeerFifo(benchmark::State& state) { run_pool_peer<PeerFifoPool>(state); }

void BM_Entities_Peer(benchmark::State& state) { run_pool_peer<PeerPool>(state); }

void BM_Entities_PeerStored(benchmark::State& state) { run_pool_peer_stored<PeerPool>(state); }

void BM_Entities_PeerFifoStored(benchmark::State& state) { run_pool_peer_stored<PeerFifoPool>(state); }

void BM_Entities_PeerFifoChainStored(benchmark::State& state) { run_pool_peer_stored<PeerFifoChainPool>(state); }

// --- hierarchy ------------------------------------------------------------------

// Node i's parent is (i - 1) / 4: every parent comes before its children.
u32 parent_of(u32 i) { return (i - 1) / kBranching; }

glm::vec3 position_of(u32 i) { return glm::vec3(0.5f + (f32)(i % 7), (f32)(i % 3) - 1.0f, 0.25f * (f32)(i % 5)); }
glm::quat rotation_of(u32 i) { return glm::angleAxis(0.01f * (f32)(i % 11), glm::normalize(glm::vec3(1, 2, 3))); }
glm::vec3 scale_of(u32 i) { return glm::vec3(1.0f + 0.001f * (f32)(i % 13)); }

void BM_Hierarchy_Store(benchmark::State& state) {
  services();
  const World w = create_world(vexa::hash32("hierarchy"));
  Transforms& store = world_find(w)->transforms;
  std::vector<u32> ids(kTree);
  for (u32 i = 0; i < kTree; ++i) {
    ids[i] = create_entity(w);
    const glm::vec3 p = position_of(i), s = scale_of(i);
    const glm::quat r = rotation_of(i);
    transform_create(nullptr, Entity{w, ids[i]}, Vec3{p.x, p.y, p.z}, Quat{r.x, r.y, r.z, r.w}, Vec3{s.x, s.y, s.z});
    if (i) store.link(ids[i], ids[parent_of(i)], false, TransformSource::user);
  }
  store.changes.size = 0;
  f64 x = 0;
  for (auto _ : state) {
    x += 0.001;
    store.set_pos(ids[0], x, 0, 0, TransformSource::user);
    benchmark::DoNotOptimize(store.changes.data);
    store.changes.size = 0;  // what the world's transform sync does
  }
  destroy_world(w);
  state.SetItemsProcessed(state.iterations() * kTree);
}

// The peers' tree: each node's local values, its local matrix kept between
// frames, its world matrix and its parent.
struct PeerTree {
  std::vector<glm::vec3> pos, scale;
  std::vector<glm::quat> rot;
  std::vector<u32> parent;
  std::vector<glm::mat4> local, world;
  PeerTree() : pos(kTree), scale(kTree), rot(kTree), parent(kTree), local(kTree), world(kTree) {
    for (u32 i = 0; i < kTree; ++i) {
      pos[i] = position_of(i);
      rot[i] = rotation_of(i);
      scale[i] = scale_of(i);
      parent[i] = i ? parent_of(i) : 0;
      compose(i);
    }
  }
  void compose(u32 i) {
    local[i] = glm::translate(glm::mat4(1), pos[i]) * glm::mat4_cast(rot[i]) * glm::scale(glm::mat4(1), scale[i]);
  }
};

void BM_Hierarchy_Peer(benchmark::State& state) {
  PeerTree t;
  f32 x = 0;
  for (auto _ : state) {
    x += 0.001f;
    t.pos[0].x = x;
    t.compose(0);  // the one local matrix that changed
    t.world[0] = t.local[0];
    for (u32 i = 1; i < kTree; ++i) t.world[i] = t.world[t.parent[i]] * t.local[i];
    benchmark::DoNotOptimize(t.world.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTree);
}

void BM_Hierarchy_PeerQueued(benchmark::State& state) {
  struct Change {
    u32 entity;
    glm::mat4 world;
    glm::quat world_rotation;
    u8 source;
  };
  PeerTree t;
  std::vector<glm::quat> world_rot(kTree);
  std::vector<Change> changes(kTree);
  // The arrays through plain pointers: a change's byte-sized source may
  // alias anything, so the vectors' own pointers would be read again after
  // every change written.
  const u32* parent = t.parent.data();
  const glm::quat* rot = t.rot.data();
  const glm::mat4* local = t.local.data();
  glm::mat4* world = t.world.data();
  glm::quat* wrot = world_rot.data();
  Change* out = changes.data();
  f32 x = 0;
  for (auto _ : state) {
    x += 0.001f;
    t.pos[0].x = x;
    t.compose(0);
    world[0] = local[0];
    wrot[0] = rot[0];
    out[0] = Change{0, world[0], wrot[0], 1};
    for (u32 i = 1; i < kTree; ++i) {
      world[i] = world[parent[i]] * local[i];
      wrot[i] = wrot[parent[i]] * rot[i];
      out[i] = Change{i, world[i], wrot[i], 1};
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kTree);
}

void BM_World_CreateEmpty(benchmark::State& state) {
  services();
  for (auto _ : state) {
    const World w = create_world(vexa::hash32("empty"));
    benchmark::DoNotOptimize(w);
    destroy_world(w);
  }
}

// A localized text's arguments put into its placeholders, as every
// set_loc_with_args and every re-resolve after a language change does: a
// short line of three placeholders, and a long text of many.
void BM_Text_Substitute(benchmark::State& state) {
  std::string text;
  for (int64_t i = 0; i < state.range(0); ++i) text += "Player {0} has {1} coins and {2} lives. ";
  const char* args[3] = {"Anna", "1200", "3"};
  const u32 lengths[3] = {4, 4, 1};
  services();
  vx::Array<char> out(vx::memory::default_scratch_allocator());
  for (auto _ : state) {
    out.size = 0;
    text_substitute(text.data(), (u32)text.size(), args, lengths, 3, out);
    benchmark::DoNotOptimize(out.data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)text.size());
}

// Every round raises the generation of each index in use once: the rounds
// stay below the 2047 an index lives through.
BENCHMARK(BM_Entities_Pool)->Unit(benchmark::kMicrosecond)->Iterations(kRounds);
BENCHMARK(BM_Entities_World)->Unit(benchmark::kMicrosecond)->Iterations(kRounds);
BENCHMARK(BM_Entities_Peer)->Unit(benchmark::kMicrosecond)->Iterations(kRounds);
BENCHMARK(BM_Entities_PeerFifo)->Unit(benchmark::kMicrosecond)->Iterations(kRounds);
BENCHMARK(BM_Entities_PeerFifoChain)->Unit(benchmark::kMicrosecond)->Iterations(kRounds);
BENCHMARK(BM_Entities_PeerStored)->Unit(benchmark::kMicrosecond)->Iterations(kRounds);
BENCHMARK(BM_Entities_PeerFifoStored)->Unit(benchmark::kMicrosecond)->Iterations(kRounds);
BENCHMARK(BM_Entities_PeerFifoChainStored)->Unit(benchmark::kMicrosecond)->Iterations(kRounds);
BENCHMARK(BM_Hierarchy_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Hierarchy_Peer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Hierarchy_PeerQueued)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_World_CreateEmpty)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Text_Substitute)->Arg(1)->Arg(1000);

}  // namespace
