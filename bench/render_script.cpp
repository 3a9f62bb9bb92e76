// A Wren renderer script that submits one render set of 10,000 geometries
// through a one-layer render path every frame (the set is built once, in
// ready()), against its peer: the same submission of the same set, path and
// view made from C++. Both encode the set into the renderer's frame queue;
// the difference is the script's own cost per frame (the tick call, the
// binding's argument reads, the view's inverse and product).
// Target: the script's own cost under 0.5 ms per frame.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/render_recording_backend.h"
#include "tests/support/script_services.h"
#include "assets/vexa.assets.h"
#include "render/vexa.render.h"
#include "script/vexa.script.h"
#include "tools/pack/render_base.h"
#include "tools/pack/script_modules.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.runtime.h"

namespace {

using vexa::render::Render;

// The loop lays the geometries out on a grid 100 wide: i = 1234 lands at x 34, y 12, z -2. The
// range 0..._count excludes its end, so a count of 0 creates no geometry but still builds a set, a
// path and both matrices. The 12 floats fill the 48 bytes of the one buffer that all four vertex
// slots share.
const char* kRenderer = R"WREN(
import "vexa: render" for Render, Geometry, Material
import "vexa: bytes" for Floats

class Renderer {
  construct new(count) { _count = count }
  ready() {
    var material = Material.create("vexa: material_basis/solid")
    var data = Floats.new(12)
    var buffer = Render.create_vertex_buffer(data, 48)
    _set = Render.create_set()
    var world = Floats.new(16)
    for (i in 0..._count) {
      var g = Geometry.create(Geometry.triangles, material, 3)
      for (slot in 0...4) Geometry.set_vertex_buffer(g, slot, buffer)
      world.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, i % 100, (i / 100).floor, -(i % 7), 1])
      Geometry.set_world_matrix(g, world)
      Render.set_add(_set, g)
    }
    _path = Render.create_path()
    Render.path_add_render_layer(_path, "main", ["default"], [],
        Render.render_layer("main", Render.sort_by_state, 0, "", Render.pass([Render.color("target", [0, 0, 0, 1], Render.clear)])))
    _projection = Floats.new(16)
    _projection.ortho(0, 100, 100, 0, -10, 10)
    _camera = Floats.new(16)
    _camera.transform(0, 0, 5, 0, 0, 0, 1, 1, 1)
  }
  set { _set }
  path { _path }
  tick(delta) {
    Render.submit(_set, _path, "screen", [0, 0, 1, 1], _projection, _camera)
  }
}
var renderer = Renderer.new(10000)
renderer.ready()
// The same script with an empty set: what the frame costs besides the encoding.
var idle = Renderer.new(0)
idle.ready()
)WREN";

// One engine, renderer and script VM for one benchmark run. The handles and numbers kept here let
// the script and the C++ peer draw exactly the same sets and paths.
struct Host {
  vexa::pack::Bytes release_bytes;
  render_test::RecordingBackend* device = nullptr;
  Render* render = nullptr;
  WrenVM* vm = nullptr;
  WrenHandle* renderer = nullptr;
  WrenHandle* idle = nullptr;
  WrenHandle* tick = nullptr;
  uint32_t set = 0;
  uint32_t path = 0;
  uint32_t idle_set = 0;
  uint32_t idle_path = 0;

  // The order matters: the renderer needs its pipeline, shaders and material bases before ready(),
  // and the script needs a working renderer as soon as it is interpreted, because its module body
  // already creates materials, geometries and paths.
  Host() {
    vexa::test::start_script_services();
    vexa::runtime::set_log_level("warn");
    release_bytes = vexa::pack::write_api_release_parcel();
    vexa::ByteReader reader(release_bytes.data(), release_bytes.size());
    vexa::assets::load_release_parcel(reader);

    device = new render_test::RecordingBackend();
    device->init();
    device->keep_payloads = false;
    render = vexa::render::create(device);
    std::vector<vexa::pack::Name> names;
    std::vector<vexa::pack::Item> items;
    vexa::pack::add_base_render_items(names, items, nullptr);
    // One pass over the items per type, so pipelines load first, then shaders, then material
    // bases, whatever order the items come in. A material basis names a vertex format and shader
    // functions that the two earlier passes supply.
    for (auto type : {vexa::pack::AssetType::render_pipeline, vexa::pack::AssetType::shaders,
                      vexa::pack::AssetType::material_basis})
      for (const auto& item : items) {
        if (item.type != type) continue;
        const uint8_t* b = item.payload.data();
        if (type == vexa::pack::AssetType::render_pipeline)
          vexa::render::load_render_pipeline(render, item.id, b, item.payload.size());
        else if (type == vexa::pack::AssetType::shaders)
          vexa::render::define_emsl_library(render, item.id, b, item.payload.size());
        else
          vexa::render::load_material_basis(render, item.id, b, item.payload.size());
      }
    vexa::render::ready(render);
    vexa::runtime::game::render = render;

    vexa::script::init();
    vm = vexa::script::get_vm();
    // Interpreting runs the module body, so both ready() calls, and with them the building of the
    // 10,000 geometries, are over before any timing starts.
    if (wrenInterpret(vm, "bench_renderer", kRenderer) != WREN_RESULT_SUCCESS) std::abort();
    wrenEnsureSlots(vm, 2);
    wrenGetVariable(vm, "bench_renderer", "renderer", 0);
    renderer = wrenGetSlotHandle(vm, 0);
    wrenGetVariable(vm, "bench_renderer", "idle", 0);
    idle = wrenGetSlotHandle(vm, 0);
    // A call handle is bound to a signature, not to an object, so this one serves both renderers
    // and spares each frame the creation of a new one.
    tick = wrenMakeCallHandle(vm, "tick(_)");
    // The peer submits the script's own sets and paths.
    set = get(renderer, "set");
    path = get(renderer, "path");
    idle_set = get(idle, "set");
    idle_path = get(idle, "path");
    if (vexa::render::set_get_count(render, set) != 10000) std::abort();
  }

  // A getter's signature is its bare name, without parentheses. Slot 0 holds the receiver before
  // the call and the result after it.
  uint32_t get(WrenHandle* object, const char* getter) {
    WrenHandle* call = wrenMakeCallHandle(vm, getter);
    wrenEnsureSlots(vm, 1);
    wrenSetSlotHandle(vm, 0, object);
    if (wrenCall(vm, call) != WREN_RESULT_SUCCESS) std::abort();
    // Wren numbers are doubles; going through 64 bits keeps the low 32 bits of a larger value,
    // where a direct conversion to uint32_t would be undefined.
    const uint32_t handle = (uint32_t)(uint64_t)wrenGetSlotDouble(vm, 0);
    wrenReleaseHandle(vm, call);
    return handle;
  }

  // Wren handles must be released while their VM still exists, so they go before the script
  // shutdown. The renderer goes before the device it was created on.
  ~Host() {
    wrenReleaseHandle(vm, idle);
    wrenReleaseHandle(vm, tick);
    wrenReleaseHandle(vm, renderer);
    vexa::runtime::game::render = nullptr;
    vexa::script::shutdown();
    vexa::render::destroy(render);
    delete device;
    vexa::test::stop_script_services();
  }

  // Both slots are filled again on every call, since wrenCall leaves its result in slot 0 over the
  // receiver.
  void script_frame(WrenHandle* object) {
    wrenEnsureSlots(vm, 2);
    wrenSetSlotHandle(vm, 0, object);
    wrenSetSlotDouble(vm, 1, 1.0 / 60.0);
    if (wrenCall(vm, tick) != WREN_RESULT_SUCCESS) std::abort();
  }

  // The frame's replay, outside the measured part; the recorded kinds are dropped.
  void end_frame() {
    vexa::render::frame_submit(render);
    // Without this the recording would grow with every iteration.
    device->commands.clear();
  }
};

// The same view the script builds: ortho(0, 100, 100, 0, -10, 10), camera at z 5.
vexa::render::RenderView peer_view() {
  vexa::render::RenderView view;
  // Column by column: 2 / 100 = 0.02 for x and y, -2 / 20 = -0.1 for z, and a shift of -1 that
  // takes 0..100 to -1..1.
  const float proj[16] = {0.02f, 0, 0, 0, 0, 0.02f, 0, 0, 0, 0, -0.1f, 0, -1, -1, 0, 1};
  const float inverse_camera[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1};
  std::memcpy(view.proj, proj, sizeof proj);
  std::memcpy(view.view, inverse_camera, sizeof inverse_camera);
  // Column-major product, projection times view. For c = 3, r = 2 the only nonzero term is -0.1 *
  // -5, so view_proj[14] is 0.5.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += proj[k * 4 + r] * inverse_camera[c * 4 + k];
      view.view_proj[c * 4 + r] = s;
    }
  view.target = vexa::hash32("screen");
  return view;
}

void BM_ScriptRendererSubmit10k(benchmark::State& state) {
  Host host;
  for (auto _ : state) {
    host.script_frame(host.renderer);
    state.PauseTiming();
    host.end_frame();
    state.ResumeTiming();
  }
  state.counters["geometries"] = 10000;
}
BENCHMARK(BM_ScriptRendererSubmit10k)->Unit(benchmark::kMillisecond);

// The view is made once before the loop, so its product is not in this time, while the script's
// tick passes its projection and camera anew each frame.
void BM_NativeSubmit10k(benchmark::State& state) {
  Host host;
  const vexa::render::RenderView view = peer_view();
  for (auto _ : state) {
    vexa::render::submit(host.render, host.set, host.path, view);
    state.PauseTiming();
    host.end_frame();
    state.ResumeTiming();
  }
  state.counters["geometries"] = 10000;
}
BENCHMARK(BM_NativeSubmit10k)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// With nothing to encode, what remains is the fixed cost of a script frame, to be set against the
// native run on the same empty set.
void BM_ScriptRendererSubmitEmptySet(benchmark::State& state) {
  Host host;
  for (auto _ : state) {
    host.script_frame(host.idle);
    state.PauseTiming();
    host.end_frame();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScriptRendererSubmitEmptySet)->Unit(benchmark::kMicrosecond);

void BM_NativeSubmitEmptySet(benchmark::State& state) {
  Host host;
  const vexa::render::RenderView view = peer_view();
  for (auto _ : state) {
    vexa::render::submit(host.render, host.idle_set, host.idle_path, view);
    state.PauseTiming();
    host.end_frame();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NativeSubmitEmptySet)->Unit(benchmark::kMicrosecond);

}  // namespace
