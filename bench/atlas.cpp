// Atlas rectangles by name: N rectangles added one by one (each add first
// asks whether the name is there, as the script binding does), then every
// name asked for and read back, then every rectangle removed, for N = 4,000
// and 40,000. Ten times the rectangles should take about ten times the time.
// Peer: the same work on a plain std::vector of the same records with a
// std::unordered_map from name to position.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "assets/vexa.assets.h"
#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.images.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.settings.h"
#include "vx/memory.h"

namespace {

using vexa::ID32;

struct Memory {
  Memory() { vx::memory::init(16u << 20); }
} g_memory;

struct Renderer {
  vexa::render::BackendNone device;
  vexa::render::Render* render = nullptr;
  Renderer() {
    vexa::log::set_level(vexa::log::Level::off);
    vexa::names::init();
    vexa::settings::init();
    vexa::plot::init();
    vexa::assets::init();
    device.init();
    render = vexa::render::create(&device);
  }
};

Renderer& renderer() {
  static Renderer r;
  return r;
}

// Names as scripts give them: the ID32 of "rect <i>".
std::vector<ID32> names(i64 n) {
  std::vector<ID32> out((size_t)n);
  for (i64 i = 0; i < n; ++i) out[(size_t)i] = vexa::hash32(("rect " + std::to_string(i)).c_str());
  return out;
}

void args(benchmark::internal::Benchmark* b) { b->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond); }

void BM_Atlas_AddLookUpRemove(benchmark::State& state) {
  vexa::render::Render* r = renderer().render;
  const std::vector<ID32> ids = names(state.range(0));
  const f32 size[2] = {1024, 1024}, frame[4] = {0, 0, 8, 8}, rect[4] = {1, 1, 8, 8};
  for (auto _ : state) {
    const u32 atlas = vexa::render::create_atlas(r, size, 0);
    for (ID32 id : ids)
      if (!vexa::render::atlas_rect_exists(r, atlas, id)) vexa::render::atlas_rect_add(r, atlas, id, frame, rect, false);
    f32 sum = 0, out[4];
    for (ID32 id : ids) {
      if (vexa::render::atlas_rect_exists(r, atlas, id)) {
        vexa::render::atlas_rect_get_rect(r, atlas, id, out);
        sum += out[2];
      }
    }
    benchmark::DoNotOptimize(sum);
    for (ID32 id : ids) vexa::render::atlas_rect_remove(r, atlas, id);
    vexa::render::destroy_atlas(r, atlas);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Peer_AddLookUpRemove(benchmark::State& state) {
  const std::vector<ID32> ids = names(state.range(0));
  const f32 frame[4] = {0, 0, 8, 8}, rect[4] = {1, 1, 8, 8};
  for (auto _ : state) {
    std::vector<vexa::render::AtlasRect> rects;
    std::unordered_map<ID32, u32> index;
    for (ID32 id : ids) {
      if (index.count(id)) continue;
      vexa::render::AtlasRect a;
      a.id = id;
      std::memcpy(a.rect, rect, sizeof a.rect);
      std::memcpy(a.frame, frame, sizeof a.frame);
      index.emplace(id, (u32)rects.size());
      rects.push_back(a);
    }
    f32 sum = 0;
    for (ID32 id : ids) {
      const auto it = index.find(id);
      if (it != index.end()) sum += rects[it->second].rect[2];
    }
    benchmark::DoNotOptimize(sum);
    for (ID32 id : ids) {
      const auto it = index.find(id);
      if (it == index.end()) continue;
      const u32 i = it->second;
      index.erase(it);
      if (i + 1 != rects.size()) {
        rects[i] = rects.back();
        index[rects[i].id] = i;
      }
      rects.pop_back();
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Atlas_AddLookUpRemove)->Apply(args);
BENCHMARK(BM_Peer_AddLookUpRemove)->Apply(args);

}  // namespace
