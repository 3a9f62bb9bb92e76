// 10,000 entities each playing one two-track animation (three linear keys per
// track, looping), per frame, beside a plain loop that samples the same keys
// at the same local times and writes the same values, in the same run.
//   Anim/World      the world ticked: the animation tick evaluates every
//                   playing animation (progress now and before, both tracks
//                   sampled, and again before unless the last tick's values
//                   serve, markers), groups the values by track type and
//                   hands each type its batch of values, as the engine's own
//                   track types take them, whose apply writes the values
//                   into two float arrays (the counter `steady` tells how
//                   many plays the last tick took by its shorter way)
//   Anim/WorldUpdateRecords  the same with track types that take whole
//                   update records
//   Anim/PlainLoop  for each entity: its local time from the world time, both
//                   tracks sampled with the same sampler, the values written
//                   into the same arrays
//   Anim/PlainLoopWithDelta  the same loop also sampling both tracks at the
//                   previous frame's local time and writing the change, which
//                   the world's tick hands every track type beside the value
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "assets/vexa.assets.h"
#include "tests/support/script_services.h"
#include "tools/pack/anim_file.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "world/vexa.world.h"

namespace {

using namespace vexa::world;

constexpr u32 kEntities = 10000;
constexpr vexa::ID32 kTypeX = vexa::hash32("bench/x");
constexpr vexa::ID32 kTypeY = vexa::hash32("bench/y");

std::vector<f32> g_x, g_y;

// A track's data is the address of the entity's slot; the payload is the slot.
void* parse_x(WorldData&, vexa::ByteReader& r, vx::Allocator&, u32 entity, vx::Array<AnimKey>&) {
  r.skip(4);
  return &g_x[entity_index(entity) % g_x.size()];
}
void* parse_y(WorldData&, vexa::ByteReader& r, vx::Allocator&, u32 entity, vx::Array<AnimKey>&) {
  r.skip(4);
  return &g_y[entity_index(entity) % g_y.size()];
}
template <typename Update>
void apply(WorldData&, const Update* updates, u32 count) {
  for (u32 i = 0; i < count; ++i) *(f32*)updates[i].data = (f32)updates[i].value;
}

vexa::pack::AnimText walk() {
  vexa::pack::AnimText a;
  a.id = vexa::hash32("walk");
  a.play_count = 0;
  vexa::pack::AnimTrackText x;
  x.type = kTypeX;
  x.id = vexa::hash32("x");
  x.interp = kAnimLinear;
  x.keys = {{0, 0}, {0.5, 10}, {1, 4}};
  x.payload = {0, 0, 0, 0};
  vexa::pack::AnimTrackText y = x;
  y.type = kTypeY;
  y.id = vexa::hash32("y");
  y.keys = {{0, 1}, {0.25, -3}, {1, 2}};
  a.tracks = {x, y};
  return a;
}

struct AnimWorld {
  Universe* universe = nullptr;
  World world = 0;
  std::vector<u32> entities;

  explicit AnimWorld(bool values) {
    vexa::test::start_script_services();
    vexa::runtime::set_log_level("warn");
    g_x.assign(kEntities + 1, 0);
    g_y.assign(kEntities + 1, 0);
    universe = vexa::world::init();
    world = create_world(vexa::hash32("bench"));
    AnimTrackType x{parse_x, apply<AnimUpdate>, nullptr, nullptr, nullptr, nullptr};
    if (values) x.apply_values = apply<AnimValue>;
    AnimTrackType y = x;
    y.parse = parse_y;
    anim_register_track_type(kTypeX, x);
    anim_register_track_type(kTypeY, y);
    const vexa::pack::Bytes bytes = vexa::pack::write_anim(walk());
    vexa::assets::add_anim(vexa::hash32("walk"), bytes.data(), bytes.size());
    entities.reserve(kEntities);
    for (u32 i = 0; i < kEntities; ++i) {
      const Entity e{world, create_entity(world)};
      create_anim(e);
      // Staggered starts, so that the entities sit at different local times.
      anim_play(e, vexa::hash32("walk"), -(f32)(i % 100) * 0.01f);
      entities.push_back(e.id);
    }
  }
  ~AnimWorld() {
    vexa::world::shutdown(universe);
    vexa::test::stop_script_services();
  }
};

void world_ticks(benchmark::State& state, bool values) {
  AnimWorld w(values);
  for (auto _ : state) {
    world_tick(w.world, 1.0 / 60);
    benchmark::DoNotOptimize(g_x.data());
  }
  state.counters["entities"] = kEntities;
  state.counters["playing"] = world_find(w.world)->_anims._active.count();
  state.counters["steady"] = world_find(w.world)->_anims._steady_plays;
}

void BM_AnimWorld(benchmark::State& state) { world_ticks(state, true); }
BENCHMARK(BM_AnimWorld)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
void BM_AnimWorldUpdateRecords(benchmark::State& state) { world_ticks(state, false); }
BENCHMARK(BM_AnimWorldUpdateRecords)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

template <bool with_delta>
void plain_loop(benchmark::State& state) {
  vx::memory::init(16u << 20);
  vx::Allocator& a = vx::memory::default_allocator();
  const vexa::pack::AnimText text = walk();
  {
    vx::Array<AnimKey> kx(a), ky(a);
    for (const auto& k : text.tracks[0].keys) vx::array::push_back(kx, AnimKey{k.time, k.value, 0, 0, 0, 0, 0});
    for (const auto& k : text.tracks[1].keys) vx::array::push_back(ky, AnimKey{k.time, k.value, 0, 0, 0, 0, 0});
    g_x.assign(kEntities + 1, 0);
    g_y.assign(kEntities + 1, 0);
    std::vector<f32> dx(kEntities), dy(kEntities);
    std::vector<f64> origin(kEntities);
    for (u32 i = 0; i < kEntities; ++i) origin[i] = -(f64)(i % 100) * 0.01;
    f64 time = 0;
    const f64 dt = 1.0 / 60;
    for (auto _ : state) {
      time += dt;
      for (u32 i = 0; i < kEntities; ++i) {
        const f64 local = std::fmod(time - origin[i], 1.0);
        const f64 x = anim_track_sample(kAnimLinear, {0, 1}, kx, local, 0);
        const f64 y = anim_track_sample(kAnimLinear, {0, 1}, ky, local, 0);
        g_x[i] = (f32)x;
        g_y[i] = (f32)y;
        if constexpr (with_delta) {
          const f64 before = std::fmod(time - dt - origin[i], 1.0);
          dx[i] = (f32)(x - anim_track_sample(kAnimLinear, {0, 1}, kx, before, 0));
          dy[i] = (f32)(y - anim_track_sample(kAnimLinear, {0, 1}, ky, before, 0));
        }
      }
      benchmark::DoNotOptimize(g_x.data());
      benchmark::DoNotOptimize(dx.data());
    }
  }
  state.counters["entities"] = kEntities;
  vx::memory::shutdown();
}

void BM_AnimPlainLoop(benchmark::State& state) { plain_loop<false>(state); }
BENCHMARK(BM_AnimPlainLoop)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
void BM_AnimPlainLoopWithDelta(benchmark::State& state) { plain_loop<true>(state); }
BENCHMARK(BM_AnimPlainLoopWithDelta)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
