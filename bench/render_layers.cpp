// Set drawing through a render layer: gathering, depth keys, layer selection,
// sorting by state and encoding (material state, vertex buffers, per-draw
// constants, stencil reference, draw) of 10,000 and 100,000 geometries into a
// queue on the recording backend. The peer does the same work on the same data
// the plain way: a std::vector of items keyed field by field, std::sort with a
// tuple comparison, and the commands and constants appended to byte vectors.
// Target: at most 100 ns per geometry per frame. The frame queue is the
// device's (an 8 MiB arena, grown to the frame's size after the first frame
// that outgrows it); a second run records into an arena that holds the whole
// frame from the start. Each run draws one untimed frame first, so that what
// is timed is the steady frame, with storage already sized. Last, emptying a
// set of 100,000 geometries one removal at a time, beside a std::vector peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "assets/vexa.assets.h"
#include "render/vexa.render.h"
#include "tests/support/render_recording_backend.h"
#include "tools/pack/render_formats.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.settings.h"
#include "vx/memory.h"

namespace {

using namespace vexa::render;
using vexa::hash32;

constexpr int kBases = 8;
constexpr int kMaterialsPerBasis = 16;

vexa::pack::ShaderLibraryText engine_library() {
  using namespace vexa::pack;
  auto type = [](const char* name, std::vector<ShaderTypeMemberText> members) {
    ShaderTypeText t;
    t.name = name;
    t.kinds.push_back({hash32("Uniform"), std::move(members)});
    return t;
  };
  auto field = [](const char* type, const char* name) { return ShaderFieldText{0, 0, type, name, "", name, name}; };
  auto block = [](const char* type, const char* name, std::vector<ShaderFieldText> fields) {
    ShaderBlockText b;
    b.type = type;
    b.name = name;
    b.is_buffer = 1;
    b.kinds.push_back({hash32("Uniform"), std::move(fields)});
    return b;
  };
  ShaderLibraryText lib;
  lib.types.push_back(type("Draw", {{"mvp", "mat4", 0, {}}, {"world", "mat4", 0, {}}, {"normal", "mat4", 0, {}},
                                    {"instanced", "uint", 0, {}}}));
  lib.types.push_back(type("View", {{"proj", "mat4", 0, {}}, {"proj_inverse", "mat4", 0, {}}, {"view", "mat4", 0, {}},
                                    {"view_inverse", "mat4", 0, {}}, {"rest", "float4", 7, {}}}));
  lib.types.push_back(type("Frame", {{"time", "float", 0, {}}, {"index", "int", 0, {}}}));
  lib.types.push_back(type("Mat", {{"color", "float4", 0, {}}}));
  ShaderBackendText glsl;
  glsl.language = hash32("glsl.330");
  glsl.functions.push_back({"vs", {block("Draw", "draw", {field("mat4", "mvp")}),
                                   block("Mat", "mat", {field("float4", "color")})}, "void main() {}"});
  glsl.functions.push_back({"fs", {block("Frame", "frame", {field("float", "time")})}, "void main() {}"});
  lib.backends.push_back(glsl);
  return lib;
}

struct Scene {
  render_test::RecordingBackend* device = nullptr;
  Render* render = nullptr;
  u32 set = 0;
  u32 path = 0;
  RenderView view;
  std::vector<u32> materials;
  // The peer's copy of the data.
  struct Object {
    f32 world[16];
    f32 center[3];
    u32 basis_index;
    u32 material;
    u32 vb;
  };
  std::vector<Object> objects;

  explicit Scene(int count) {
    vexa::names::init();
    vexa::settings::init();
    vexa::plot::init();
    vexa::assets::init();
    device = new render_test::RecordingBackend();
    device->init();
    device->keep_payloads = false;
    render = create(device);
    const auto lib = vexa::pack::write_shader_library(engine_library());
    define_emsl_library(render, vexa::id32("vexa: shaders"), lib.data(), lib.size());
    vexa::pack::RenderVertexFormat pos{hash32("pos"), {{vexa::id32("position"), 14, 0, 0, 0}}, {8}};
    const auto pipeline = vexa::pack::write_render_pipeline({pos}, {});
    load_render_pipeline(render, vexa::id32("pipeline"), pipeline.data(), pipeline.size());
    ready(render);
    for (int b = 0; b < kBases; ++b) {
      vexa::pack::MaterialBasisText text;
      text.vertex_format = hash32("pos");
      text.vertex[0] = text.fragment[0] = vexa::id32("vexa: shaders");
      text.vertex[1] = vexa::id32("vs");
      text.fragment[1] = vexa::id32("fs");
      text.layers = {hash32("main")};
      text.cull = (uint32_t)(b % 3);
      const auto bytes = vexa::pack::write_material_basis(text);
      const vexa::ID32 name = vexa::id32(("basis" + std::to_string(b)).c_str());
      load_material_basis(render, name, bytes.data(), bytes.size());
      for (int m = 0; m < kMaterialsPerBasis; ++m) materials.push_back(create_material(render, name));
    }
    u32 vb = 0;
    const f32 tri[6] = {0, 0, 1, 0, 0, 1};
    device->create_vertex_buffer(&vb, tri, sizeof tri);
    set = create_set(render);
    std::mt19937 rng(7);
    std::uniform_real_distribution<f32> pos_d(-100, 100);
    for (int i = 0; i < count; ++i) {
      const u32 material = materials[rng() % materials.size()];
      const u32 g = create_geometry(render, 3, material, 3);
      geometry_set_vertex_buffer(render, g, 0, vb);
      const f32 world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, pos_d(rng), pos_d(rng), pos_d(rng), 1};
      geometry_set_world_matrix(render, g, world);
      set_add(render, set, g);
      Object o;
      std::memcpy(o.world, world, sizeof world);
      o.center[0] = o.center[1] = o.center[2] = 0;
      o.basis_index = render->_bases.get(render->_materials.get(material)->basis)->idx;
      o.material = material;
      o.vb = vb;
      objects.push_back(o);
    }
    path = create_path(render);
    RenderLayerDesc desc;
    desc.name = vexa::id32("main");
    desc.targets.color[0].target = hash32("target");
    path_add_render_layer(render, path, vexa::id32("main"), desc, nullptr, nullptr);
    view.target = hash32("screen");
    view.view[14] = -150;
  }
  // One untimed frame first: the first frame sizes the queue's arena, the
  // constant rings and the layer's storage, which later frames reuse, so the
  // timed frames are the steady ones a running game repeats.
  void warm_up(Queue* into) {
    draw_set(render, into, set, path, view);
    rewind();
    into->list.size = 0;
    into->linear->reset();
  }
  ~Scene() {
    destroy(render);
    delete device;
    vexa::assets::unload_all();
    vexa::plot::destroy();
    vexa::settings::destroy();
    vexa::names::destroy();
  }
  // What frame submission does between frames: the queue and the constant rings start over.
  void rewind() {
    render->queue->list.size = 0;
    render->queue->linear->reset();
    for (InputBufferPool* pool : {render->draw_pools[render->parity], render->view_pools[render->parity]})
      pool->next_element = pool->current = 0;
  }
};

struct Memory {
  Memory() { vx::memory::init(16u << 20); }
  ~Memory() { vx::memory::shutdown(); }
} g_memory;

void BM_RenderLayer(benchmark::State& state) {
  Scene scene((int)state.range(0));
  scene.warm_up(scene.render->queue);
  for (auto _ : state) {
    draw_set(scene.render, scene.render->queue, scene.set, scene.path, scene.view);
    benchmark::DoNotOptimize(scene.render->queue->list.data);
    state.PauseTiming();
    scene.rewind();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["ns_per_geometry"] = benchmark::Counter(
      (double)state.iterations() * (double)state.range(0), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderLayer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same into a queue whose arena holds a whole frame of 100,000 draws
// (about 25 MiB of commands), so that no command is served past the arena's end.
void BM_RenderLayer_WholeFrameArena(benchmark::State& state) {
  Scene scene((int)state.range(0));
  Queue* queue = make_queue(scene.device, vx::memory::default_allocator(), 64u << 20);
  scene.warm_up(queue);
  for (auto _ : state) {
    draw_set(scene.render, queue, scene.set, scene.path, scene.view);
    benchmark::DoNotOptimize(queue->list.data);
    state.PauseTiming();
    scene.rewind();
    queue->list.size = 0;
    queue->linear->reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["ns_per_geometry"] = benchmark::Counter(
      (double)state.iterations() * (double)state.range(0), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  free_queue(queue);
}
BENCHMARK(BM_RenderLayer_WholeFrameArena)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The plain way on the same data.
void BM_Peer_VectorSort(benchmark::State& state) {
  Scene scene((int)state.range(0));
  struct Item {
    f32 depth;
    u32 basis;
    u32 material;
    u32 object;
  };
  std::vector<Item> items;
  std::vector<u8> commands, constants;
  const f32* v = scene.view.view;
  auto frame = [&] {
    items.clear();
    commands.clear();
    constants.clear();
    for (u32 i = 0; i < scene.objects.size(); ++i) {
      const auto& o = scene.objects[i];
      const f32* w = o.world;
      const f32 z = v[2] * w[12] + v[6] * w[13] + v[10] * w[14] + v[14];
      items.push_back({z, o.basis_index, o.material, i});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      return std::tie(a.basis, a.material, b.depth) < std::tie(b.basis, b.material, a.depth);
    });
    u32 current = ~0u;
    for (const Item& it : items) {
      const auto& o = scene.objects[it.object];
      if (it.basis != current) {
        current = it.basis;
        const u32 state_words[4] = {it.basis, 0, 0, 0};
        commands.insert(commands.end(), (const u8*)state_words, (const u8*)(state_words + 4));
      }
      DrawConstants dc = make_draw_constants(scene.view.view_proj, o.world, 0);
      constants.insert(constants.end(), (const u8*)&dc, (const u8*)(&dc + 1));
      const u32 draw_words[8] = {it.material, o.vb, 0, (u32)constants.size(), 0, 0, 3, 1};
      commands.insert(commands.end(), (const u8*)draw_words, (const u8*)(draw_words + 8));
    }
    benchmark::DoNotOptimize(commands.data());
    benchmark::DoNotOptimize(constants.data());
  };
  frame();  // untimed: the vectors grow to the frame's size once
  for (auto _ : state) frame();
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["ns_per_geometry"] = benchmark::Counter(
      (double)state.iterations() * (double)state.range(0), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Peer_VectorSort)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Removing every geometry of a set of 100,000 one by one, the newest first
// (the order a world is destroyed in) or in the order they were added; the
// set is filled untimed before each run. The peer removes from a
// std::vector<u32> holding the same handles, erasing the first occurrence
// found by a scan from the front.
std::vector<u32> set_remove_order(Scene& scene, bool newest_first) {
  vx::Array<u32> all(vx::memory::default_allocator());
  set_get_geometry(scene.render, scene.set, all);
  std::vector<u32> order(all.data, all.data + all.size);
  if (newest_first) std::reverse(order.begin(), order.end());
  return order;
}

void BM_SetRemove(benchmark::State& state) {
  Scene scene((int)state.range(0));
  const bool newest_first = state.range(1) != 0;
  const std::vector<u32> order = set_remove_order(scene, newest_first);
  vx::Array<u32> added(vx::memory::default_allocator());
  set_get_geometry(scene.render, scene.set, added);
  for (auto _ : state) {
    state.PauseTiming();
    const u32 set = create_set(scene.render);
    for (u32 g : added) set_add(scene.render, set, g);
    state.ResumeTiming();
    for (u32 g : order) set_remove(scene.render, set, g);
    state.PauseTiming();
    if (set_get_count(scene.render, set) != 0) state.SkipWithError("set not emptied");
    destroy_set(scene.render, set);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetRemove)->ArgNames({"n", "newest_first"})->Args({100000, 1})->Args({100000, 0})
    ->Unit(benchmark::kMillisecond);

void BM_Peer_SetRemoveVector(benchmark::State& state) {
  Scene scene((int)state.range(0));
  const bool newest_first = state.range(1) != 0;
  const std::vector<u32> order = set_remove_order(scene, newest_first);
  vx::Array<u32> added(vx::memory::default_allocator());
  set_get_geometry(scene.render, scene.set, added);
  std::vector<u32> set;
  for (auto _ : state) {
    state.PauseTiming();
    set.assign(added.data, added.data + added.size);
    state.ResumeTiming();
    for (u32 g : order) {
      const auto it = std::find(set.begin(), set.end(), g);
      if (it != set.end()) set.erase(it);
    }
    benchmark::DoNotOptimize(set.data());
    if (!set.empty()) state.SkipWithError("set not emptied");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Peer_SetRemoveVector)->ArgNames({"n", "newest_first"})->Args({100000, 1})->Args({100000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
