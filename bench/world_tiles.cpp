// A 256 x 256 tile map: committing it whole, then changing 100 tiles per
// frame and committing, beside a peer on the same data in the same run.
//   Tiles/CommitWholeMap  the map made (one source, 16 visuals, 65,536 tiles)
//                         and committed: every tile built and uploaded
//   Tiles/WholeMapPeer    the peer: the same 65,536 tiles' vertices built with
//                         the same rectangle builders into plain arrays, each
//                         tile's cell and visual kept in plain arrays, and the
//                         arrays copied into the same device's buffers
//   Tiles/Change100       100 tiles per frame given another visual, then the
//                         commit: the changed tiles rebuilt in place and only
//                         their ranges uploaded (target: under 0.5 ms)
//   Tiles/PlainArray      the peer: the same 100 tiles' vertices (positions,
//                         colours and uvs, built with the same rectangle
//                         builders) written into plain arrays at their places
//                         and copied into the same device's buffers
// The device keeps every buffer's bytes in memory (vertex buffer uploads are
// memory copies), as a mapped buffer would, so uploads cost what copying
// their bytes costs. A destroyed buffer's storage serves the next buffer
// made, as a driver's heap would, so that a map made again each iteration
// pays for its copies and not for fresh pages of the device's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <vector>

#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.builders.h"
#include "render/vexa.render.h"
#include "tests/support/render_base_data.h"
#include "tests/support/script_services.h"
#include "vexa.log.h"
#include "vexa.runtime.h"
#include "world/vexa.world.h"

namespace {

using namespace vexa::world;

constexpr i16 kSide = 256;
constexpr u32 kTiles = (u32)kSide * (u32)kSide;
constexpr u32 kChanged = 100;
constexpr u32 kVisuals = 16;
constexpr f32 kCell = 16;

// Vertex buffers as memory: replace and range update copy bytes.
class MemoryDevice final : public vexa::render::BackendNone {
 public:
  std::map<u32, std::vector<u8>> buffers;
  std::vector<std::vector<u8>> spare;
  u32 next = 1;
  std::vector<u8>& make(u32* out) {
    *out = next++;
    std::vector<u8>& d = buffers[*out];
    if (!spare.empty()) {
      // The oldest first: buffers come back in the order they were made.
      d.swap(spare.front());
      spare.erase(spare.begin());
      d.clear();
    }
    return d;
  }
  void create_vertex_buffer_empty(u32* out) override { make(out); }
  void create_vertex_buffer(u32* out, const void* data, u32 size) override {
    make(out).assign((const u8*)data, (const u8*)data + (data ? size : 0));
  }
  bool valid_vertex_buffer(u32 b) override { return buffers.count(b) != 0; }
  void destroy_vertex_buffer(u32 b) override {
    auto it = buffers.find(b);
    if (it == buffers.end()) return;
    spare.push_back(std::move(it->second));
    buffers.erase(it);
  }
  void vertex_buffer_replace(u32 b, const void* data, u32 size) override {
    buffers[b].assign((const u8*)data, (const u8*)data + (data ? size : 0));
  }
  void vertex_buffer_update(u32 b, const void* data, u32 size, u32 data_offset, u32 offset) override {
    std::vector<u8>& d = buffers[b];
    if ((u64)offset + size <= d.size()) std::memcpy(d.data() + offset, (const u8*)data + data_offset, size);
  }
  u32 vertex_buffer_get_size(u32 b) override { return (u32)buffers[b].size(); }
};

// Which tiles frame f changes: 100 cells spread over the map.
inline u32 changed_cell(u32 i, u64 f) { return (u32)((i * 2654435761u + f * 40503u) % kTiles); }

struct TileWorld {
  MemoryDevice* device = nullptr;
  vexa::render::Render* render = nullptr;
  Universe* universe = nullptr;
  World world = 0;
  u32 material = 0;
  Entity map;
  std::vector<u32> tiles;  // by cell

  TileWorld() {
    vexa::test::start_script_services();
    vexa::runtime::set_log_level("warn");
    device = new MemoryDevice();
    device->init();
    render = vexa::render::create(device);
    vexa::test::load_base_render_data(render);
    vexa::render::ready(render);
    vexa::runtime::game::render = render;
    universe = vexa::world::init();
    world = create_world(vexa::hash32("bench"));
    material = vexa::render::create_material(render, vexa::hash32("vexa: material_basis/image"));
    map = make_map();
  }
  ~TileWorld() {
    vexa::world::shutdown(universe);
    vexa::runtime::game::render = nullptr;
    vexa::render::destroy(render);
    device->shutdown();
    delete device;
    vexa::test::stop_script_services();
  }

  static vexa::ID32 visual_id(u32 v) { return vexa::hash32("v") + v; }

  // A map of every cell, committed.
  Entity make_map() {
    const Entity e{world, create_entity(world)};
    tiles_create(e, kCell, kCell);
    tiles_define_source(e, vexa::hash32("ground"), material);
    for (u32 v = 0; v < kVisuals; ++v) {
      vexa::runtime::Args a(vx::memory::default_allocator());
      a.set_float2(vexa::hash32("size"), kCell, kCell);
      const f32 u = (f32)(v % 4) * 0.25f, t = (f32)(v / 4) * 0.25f;
      a.set_float4(vexa::hash32("uv"), u, t, u + 0.25f, t + 0.25f);
      tiles_define_visual(e, vexa::hash32("ground"), visual_id(v), a);
    }
    tiles.resize(kTiles);
    for (i16 y = 0; y < kSide; ++y)
      for (i16 x = 0; x < kSide; ++x)
        tiles[(u32)y * kSide + (u32)x] = tile_create(e, x, y, 0, visual_id((u32)(x + y) % kVisuals));
    tiles_commit(e);
    return e;
  }

  void change(u64 f) {
    for (u32 i = 0; i < kChanged; ++i)
      tile_set_visual(map, tiles[changed_cell(i, f)], visual_id((u32)(f + i) % kVisuals));
    tiles_commit(map);
  }
};

void BM_TilesCommitWholeMap(benchmark::State& state) {
  TileWorld w;
  for (auto _ : state) {
    const Entity e = w.make_map();
    state.PauseTiming();
    tiles_destroy(e);
    state.ResumeTiming();
  }
  state.counters["tiles"] = kTiles;
}
BENCHMARK(BM_TilesCommitWholeMap)->Name("Tiles/CommitWholeMap")->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TilesWholeMapPeer(benchmark::State& state) {
  vexa::test::start_script_services();
  {
    MemoryDevice device;
    u32 vb[3];
    for (u32 s = 0; s < 3; ++s) device.create_vertex_buffer_empty(&vb[s]);
    vx::Allocator& scratch = vx::memory::default_scratch_allocator();
    for (auto _ : state) {
      struct Cell {
        i16 x, y;
        u32 visual;
      };
      std::vector<Cell> cells;
      std::vector<f32> pos, col, uvs;
      cells.reserve(kTiles);
      for (i16 y = 0; y < kSide; ++y)
        for (i16 x = 0; x < kSide; ++x) cells.push_back(Cell{x, y, (u32)(x + y) % kVisuals});
      pos.reserve((size_t)kTiles * 24), col.reserve((size_t)kTiles * 24), uvs.reserve((size_t)kTiles * 12);
      for (const Cell& c : cells) {
        const f32 u = (f32)(c.visual % 4) * 0.25f, t = (f32)(c.visual / 4) * 0.25f;
        vx::Array<f32> p(scratch), k(scratch), uv(scratch);
        vexa::render::geometry::push_rect((f32)c.x * kCell, (f32)c.y * kCell, 0, 1, 0, kCell, kCell, p);
        vexa::render::geometry::push_rect_uvs(u, t, u + 0.25f, t + 0.25f, uv);
        vexa::render::geometry::push_rect_colors(1, 1, 1, 1, k);
        pos.insert(pos.end(), p.data, p.data + p.size);
        col.insert(col.end(), k.data, k.data + k.size);
        uvs.insert(uvs.end(), uv.data, uv.data + uv.size);
      }
      device.vertex_buffer_replace(vb[0], pos.data(), (u32)pos.size() * 4);
      device.vertex_buffer_replace(vb[1], col.data(), (u32)col.size() * 4);
      device.vertex_buffer_replace(vb[2], uvs.data(), (u32)uvs.size() * 4);
      benchmark::DoNotOptimize(pos.data());
    }
  }
  state.counters["tiles"] = kTiles;
  vexa::test::stop_script_services();
}
BENCHMARK(BM_TilesWholeMapPeer)->Name("Tiles/WholeMapPeer")->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TilesChange100(benchmark::State& state) {
  TileWorld w;
  u64 f = 1;
  for (auto _ : state) w.change(f++);
  state.counters["changed"] = kChanged;
}
BENCHMARK(BM_TilesChange100)->Name("Tiles/Change100")->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The peer: the same vertices written straight into plain arrays at each
// tile's place, and the same byte ranges copied into the device's buffers.
void BM_TilesPlainArray(benchmark::State& state) {
  vexa::test::start_script_services();
  {
  MemoryDevice device;
  u32 vb[3];
  std::vector<f32> pos((size_t)kTiles * 24), col((size_t)kTiles * 24), uvs((size_t)kTiles * 12);
  for (u32 s = 0; s < 3; ++s) device.create_vertex_buffer_empty(&vb[s]);
  device.vertex_buffer_replace(vb[0], pos.data(), (u32)pos.size() * 4);
  device.vertex_buffer_replace(vb[1], col.data(), (u32)col.size() * 4);
  device.vertex_buffer_replace(vb[2], uvs.data(), (u32)uvs.size() * 4);
  vx::Allocator& scratch = vx::memory::default_scratch_allocator();
  u64 f = 1;
  for (auto _ : state) {
    for (u32 i = 0; i < kChanged; ++i) {
      const u32 cell = changed_cell(i, f);
      const u32 v = (u32)(f + i) % kVisuals;
      const f32 x = (f32)(cell % kSide), y = (f32)(cell / kSide);
      const f32 u = (f32)(v % 4) * 0.25f, t = (f32)(v / 4) * 0.25f;
      vx::Array<f32> p(scratch), c(scratch), uv(scratch);
      vexa::render::geometry::push_rect(x * kCell, y * kCell, 0, 1, 0, kCell, kCell, p);
      vexa::render::geometry::push_rect_uvs(u, t, u + 0.25f, t + 0.25f, uv);
      vexa::render::geometry::push_rect_colors(1, 1, 1, 1, c);
      std::memcpy(&pos[(size_t)cell * 24], p.data, 24 * 4);
      std::memcpy(&col[(size_t)cell * 24], c.data, 24 * 4);
      std::memcpy(&uvs[(size_t)cell * 12], uv.data, 12 * 4);
      device.vertex_buffer_update(vb[0], pos.data(), 96, cell * 96, cell * 96);
      device.vertex_buffer_update(vb[1], col.data(), 96, cell * 96, cell * 96);
      device.vertex_buffer_update(vb[2], uvs.data(), 48, cell * 48, cell * 48);
    }
    benchmark::DoNotOptimize(pos.data());
    ++f;
  }
  }
  state.counters["changed"] = kChanged;
  vexa::test::stop_script_services();
}
BENCHMARK(BM_TilesPlainArray)->Name("Tiles/PlainArray")->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
