// 10,000 instanced mesh entities moved per frame, beside a plain C++ loop
// writing the same instance data.
//   Meshes/World       every mesh entity's transform moved and the world
//                      ticked: the transform sync hands each new matrix to its
//                      mesh, which sets it as the instance's matrix in the
//                      world's instancer, and the instancer uploads the
//                      changed matrices (null device): the engine's CPU side
//                      of moving instanced meshes
//   Meshes/PlainLoop   the peer: the same 10,000 translation matrices written
//                      into one array of instance matrices and copied into one
//                      upload buffer, as a hand-written renderer would
// Both print `instances`; compare the two times for the ratio.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "assets/vexa.assets.h"
#include "render/vexa.instancer.h"
#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.h"
#include "tests/support/render_base_data.h"
#include "tests/support/script_services.h"
#include "tools/pack/mesh_formats.h"
#include "vexa.log.h"
#include "vexa.runtime.h"
#include "world/vexa.world.h"

namespace {

using namespace vexa::world;

constexpr u32 kMeshes = 10000;

// Where mesh i stands in frame f: a 100 x 100 grid drifting sideways.
inline f32 mesh_x(u32 i, u64 f) { return (f32)(i % 100) * 3.0f + (f32)(f % 60) * 0.1f; }
inline f32 mesh_y(u32 i) { return (f32)(i / 100) * 3.0f; }

vexa::pack::Bytes cube_mesh() {
  vexa::pack::MeshElementText e;
  e.count = 36;
  std::vector<float> positions(36 * 3, 0.5f);
  e.buffers.push_back({15, 0, vexa::pack::Bytes((const uint8_t*)positions.data(),
                                                (const uint8_t*)positions.data() + positions.size() * 4)});
  e.half_extents[0] = e.half_extents[1] = e.half_extents[2] = 0.5;
  vexa::pack::MeshLevelText level;
  level.elements.push_back(e);
  return vexa::pack::write_mesh({level});
}

struct MeshWorld {
  vexa::render::BackendNone* device = nullptr;
  vexa::render::Render* render = nullptr;
  Universe* universe = nullptr;
  World world = 0;
  std::vector<u32> meshes;

  MeshWorld() {
    vexa::test::start_script_services();
    vexa::runtime::set_log_level("warn");
    device = new vexa::render::BackendNone();
    device->init();
    render = vexa::render::create(device);
    vexa::test::load_base_render_data(render);
    vexa::render::ready(render);
    vexa::runtime::game::render = render;
    universe = vexa::world::init();
    world = create_world(vexa::hash32("bench"));
    const vexa::pack::Bytes bytes = cube_mesh();
    vexa::assets::add_mesh(vexa::hash32("cube"), bytes.data(), bytes.size());
    const u32 material = vexa::render::create_material(render, vexa::hash32("vexa: material_basis/solid"));
    meshes.reserve(kMeshes);
    for (u32 i = 0; i < kMeshes; ++i) {
      const u32 e = create_entity(world);
      transform_create(nullptr, Entity{world, e}, {mesh_x(i, 0), mesh_y(i), 0}, {}, {1, 1, 1});
      mesh_create(Entity{world, e}, material, vexa::hash32("cube"));
      mesh_set_instanced(Entity{world, e}, true, 1);
      meshes.push_back(e);
    }
    frame(0);
  }
  ~MeshWorld() {
    vexa::world::shutdown(universe);
    vexa::runtime::game::render = nullptr;
    vexa::render::destroy(render);
    device->shutdown();
    delete device;
    vexa::test::stop_script_services();
  }

  void frame(u64 f) {
    WorldData& data = *world_find(world);
    for (u32 i = 0; i < kMeshes; ++i)
      data.transforms.set_pos_xy(meshes[i], mesh_x(i, f), mesh_y(i), TransformSource::user);
    world_tick(world, 1.0 / 60);
  }
};

void BM_MeshesWorld(benchmark::State& state) {
  MeshWorld w;
  u64 f = 1;
  for (auto _ : state) w.frame(f++);
  state.counters["instances"] = kMeshes;
}
BENCHMARK(BM_MeshesWorld)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_MeshesPlainLoop(benchmark::State& state) {
  std::vector<vexa::render::instancer::Matrix> matrices(kMeshes);
  std::vector<vexa::render::instancer::Matrix> upload(kMeshes);
  u64 f = 1;
  for (auto _ : state) {
    for (u32 i = 0; i < kMeshes; ++i) {
      const vexa::render::instancer::Matrix m = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, mesh_x(i, f), mesh_y(i), 0, 1}};
      matrices[i] = m;
    }
    std::memcpy(upload.data(), matrices.data(), matrices.size() * sizeof(matrices[0]));
    benchmark::DoNotOptimize(upload.data());
    benchmark::ClobberMemory();
    ++f;
  }
  state.counters["instances"] = kMeshes;
}
BENCHMARK(BM_MeshesPlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
