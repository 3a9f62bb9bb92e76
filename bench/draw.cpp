// Immediate drawing per frame on the null device: 10,000 filled rectangles
// through a draw context (target: under 2 ms of CPU per frame) beside a plain
// C++ loop that writes the same vertices (position, colour and extras of six
// vertices per rectangle) into arrays it keeps; 1,000 stroked paths through a
// draw context; 2,000 rounded rectangles; 500 bent 3D paths; 10,000 image
// quads of one material; 2,000 text labels of one font; one text alternating
// between about 52,000 characters and a short line; and the same 10,000
// rectangles drawn by a Wren script through "vexa: draw" (the script's share
// is its time over the C++ one's).
// Each frame ends with the context's commit, which uploads the streams.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "render/vexa.draw.h"
#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.h"
#include "render/vexa.render.text.h"
#include "tools/pack/font_compiler.h"
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "tests/support/render_base_data.h"
#include "tests/support/script_services.h"
#include "tools/pack/script_modules.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.runtime.h"

namespace {

namespace rd = vexa::render::draw;

constexpr int kRects = 10000;
constexpr int kPaths = 1000;
constexpr int kLabels = 2000;
constexpr int kRoundedQuads = 2000;
constexpr int kBentPaths = 500;

// A renderer on the null device with the base render data and one context.
struct Drawing {
  vexa::render::BackendNone* device = nullptr;  // made once the memory system is up
  vexa::render::Render* render = nullptr;
  u32 set = 0;
  u32 ctx = 0;
  vexa::pack::Bytes api;

  explicit Drawing(bool scripts) {
    vexa::test::start_script_services();
    vexa::runtime::set_log_level("warn");
    device = new vexa::render::BackendNone();
    device->init();
    render = vexa::render::create(device);
    vexa::test::load_base_render_data(render);
    rd::init();
    set = vexa::render::create_set(render);
    ctx = rd::create_default(render, set);
    vexa::runtime::game::render = render;
    if (scripts) {
      api = vexa::pack::write_api_release_parcel();
      vexa::ByteReader reader(api.data(), api.size());
      vexa::assets::load_release_parcel(reader);
      vexa::script::init();
    }
  }
  ~Drawing() {
    vexa::script::shutdown();
    rd::shutdown();
    vexa::runtime::game::render = nullptr;
    vexa::render::destroy(render);
    device->shutdown();
    delete device;
    vexa::test::stop_script_services();
  }
};

const f32 kColor[4] = {0.2f, 0.6f, 1.0f, 1.0f};

f32 rect_x(int i) { return (f32)(i % 100) * 9.0f; }
f32 rect_y(int i) { return (f32)(i / 100) * 6.0f; }

void BM_DrawContextRects(benchmark::State& state) {
  Drawing d(false);
  for (auto _ : state) {
    for (int i = 0; i < kRects; ++i) rd::quad(d.ctx, rect_x(i), rect_y(i), 0, 8, 5, 0, kColor);
    rd::commit(d.ctx);
  }
  state.counters["rects_per_frame"] = kRects;
}
BENCHMARK(BM_DrawContextRects)->Unit(benchmark::kMillisecond);

// The peer: the same six vertices per rectangle (x, y, z, 1 / colour /
// zero extras) written by a plain loop into arrays kept across frames, and
// the same uploads to the null device.
void BM_PlainLoopRects(benchmark::State& state) {
  Drawing d(false);
  std::vector<f32> positions, colors, extras, uvs;
  const rd::Context& c = *rd::get(d.ctx);
  for (auto _ : state) {
    positions.clear(), colors.clear(), extras.clear();
    for (int i = 0; i < kRects; ++i) {
      const f32 x0 = rect_x(i), y0 = rect_y(i), x1 = x0 + 8, y1 = y0 + 5;
      const f32 corners[6][2] = {{x0, y1}, {x0, y0}, {x1, y1}, {x1, y1}, {x0, y0}, {x1, y0}};
      for (const auto& p : corners) {
        positions.insert(positions.end(), {p[0], p[1], 0.0f, 1.0f});
        colors.insert(colors.end(), kColor, kColor + 4);
        extras.insert(extras.end(), {0.0f, 0.0f, 0.0f, 0.0f});
      }
    }
    uvs.assign(positions.size() / 2, 0.0f);
    d.device->vertex_buffer_replace(c.vertex_buffers[0], positions.data(), (u32)(positions.size() * 4));
    d.device->vertex_buffer_replace(c.vertex_buffers[1], colors.data(), (u32)(colors.size() * 4));
    d.device->vertex_buffer_replace(c.vertex_buffers[2], uvs.data(), (u32)(uvs.size() * 4));
    d.device->vertex_buffer_replace(c.vertex_buffers[3], extras.data(), (u32)(extras.size() * 4));
    benchmark::DoNotOptimize(positions.data());
  }
  state.counters["rects_per_frame"] = kRects;
}
BENCHMARK(BM_PlainLoopRects)->Unit(benchmark::kMillisecond);

void BM_DrawContextStrokedPaths(benchmark::State& state) {
  Drawing d(false);
  // 1,000 zigzags of 8 points, width 2, miter joins, square caps.
  std::vector<rd::Point3> points(8);
  rd::Style style;
  style.width = 2;
  style.join = (u8)rd::LineJoin::miter;
  style.cap = (u8)rd::LineCap::square;
  u64 vertices = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPaths; ++i) {
      const f32 x = (f32)(i % 40) * 24.0f, y = (f32)(i / 40) * 24.0f;
      for (int k = 0; k < 8; ++k) points[(size_t)k] = {x + (f32)k * 3.0f, y + (k % 2 ? 10.0f : 0.0f), 0};
      rd::path(d.ctx, points.data(), 8, style, false);
    }
    vertices = rd::get(d.ctx)->positions.size / 4;
    rd::commit(d.ctx);
  }
  state.counters["paths_per_frame"] = kPaths;
  state.counters["vertices_per_frame"] = (double)vertices;
}
BENCHMARK(BM_DrawContextStrokedPaths)->Unit(benchmark::kMillisecond);

// 2,000 filled rectangles with rounded corners (radius 6 or 8, smoothness 1
// or 2 at every corner, as panels and buttons draw them), each frame committed.
void BM_DrawContextRoundedQuads(benchmark::State& state) {
  Drawing d(false);
  const f32 radii[2][4] = {{8, 8, 8, 8}, {6, 6, 6, 6}};
  const f32 smooth[2][4] = {{1, 1, 1, 1}, {2, 2, 2, 2}};
  u64 vertices = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRoundedQuads; ++i)
      rd::quad_detailed(d.ctx, rect_x(i) * 2, rect_y(i) * 4, 0, 16, 20, 0, radii[i % 2], smooth[i % 2], kColor);
    vertices = rd::get(d.ctx)->positions.size / 4;
    rd::commit(d.ctx);
  }
  state.counters["quads_per_frame"] = kRoundedQuads;
  state.counters["vertices_per_frame"] = (double)vertices;
}
BENCHMARK(BM_DrawContextRoundedQuads)->Unit(benchmark::kMillisecond);

// 500 bent 3D paths of 3 to 6 points (zigzags in depth), width 3, each frame
// committed.
void BM_DrawContextBentPaths3D(benchmark::State& state) {
  Drawing d(false);
  rd::Style style;
  style.width = 3;
  std::vector<rd::Point3> points(6);
  for (auto _ : state) {
    for (int i = 0; i < kBentPaths; ++i) {
      const f32 x = (f32)(i % 25) * 36.0f, y = (f32)(i / 25) * 30.0f;
      const u32 n = 3 + (u32)(i % 4);
      for (u32 k = 0; k < n; ++k)
        points[k] = {x + (f32)k * 6.0f, y + (k % 2 ? 12.0f : 0.0f), (f32)k * -4.0f};
      rd::path3D(d.ctx, points.data(), n, style, false);
    }
    rd::commit(d.ctx);
  }
  state.counters["paths_per_frame"] = kBentPaths;
}
BENCHMARK(BM_DrawContextBentPaths3D)->Unit(benchmark::kMillisecond);

// 10,000 image quads of 16 x 16 with one material (a sprite sheet's), each
// frame committed: the quads of one material share one geometry.
void BM_DrawContextImages(benchmark::State& state) {
  Drawing d(false);
  const u32 material = vexa::render::create_material(d.render, vexa::hash32("vexa: material_basis/image"));
  const f32 white[4] = {1, 1, 1, 1};
  const f32 uv[4] = {0, 0, 1, 1};
  for (auto _ : state) {
    for (int i = 0; i < kRects; ++i) rd::image(d.ctx, rect_x(i), rect_y(i), 0, 16, 16, 0, white, uv, material);
    rd::commit(d.ctx);
  }
  state.counters["quads_per_frame"] = kRects;
  vexa::render::destroy_material(d.render, material);
}
BENCHMARK(BM_DrawContextImages)->Unit(benchmark::kMillisecond);

// The ASCII range of DejaVu Sans, compiled in a scratch folder and loaded
// into the drawing's renderer; 0 (the benchmark skipped) when that fails.
u32 load_ascii_font(Drawing& d, benchmark::State& state) {
  std::string made = (std::filesystem::temp_directory_path() / "vexa_bench_draw_XXXXXX").string();
  if (!mkdtemp(made.data())) {
    state.SkipWithError("no scratch folder");
    return 0;
  }
  const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  vexa::pack::FontCompileOptions options;
  options.page_size = 256, options.cell_size = 32;
  const std::string path = made + "/labels.font";
  const bool compiled = vexa::pack::compile_font(dejavu, path, options, {{32, 126}}, {});
  std::ifstream face_in(dejavu, std::ios::binary), font_in(path, std::ios::binary);
  const std::vector<uint8_t> face_bytes((std::istreambuf_iterator<char>(face_in)), {});
  const std::vector<uint8_t> font_bytes((std::istreambuf_iterator<char>(font_in)), {});
  std::error_code ec;
  std::filesystem::remove_all(made, ec);
  if (!compiled) {
    state.SkipWithError("the font did not compile");
    return 0;
  }
  const u32 face = vexa::render::create_font_face(d.render, 1, face_bytes.data(), face_bytes.size());
  vexa::assets::set_handle(vexa::render::kTypeFontFace, 1, face);
  return vexa::render::create_font(d.render, 2, font_bytes.data(), font_bytes.size(), 1);
}

// 2,000 short labels ("label N") of one font and size, each frame committed:
// the texts are laid out every frame, and their glyphs drawn by one geometry.
void BM_DrawContextLabels(benchmark::State& state) {
  Drawing d(false);
  const u32 font = load_ascii_font(d, state);
  if (!font) return;
  std::vector<std::string> labels;
  for (int i = 0; i < kLabels; ++i) labels.push_back("label " + std::to_string(i));
  const f32 white[4] = {1, 1, 1, 1};
  for (auto _ : state) {
    for (int i = 0; i < kLabels; ++i) {
      const f32 bounds[4] = {(f32)(i % 20) * 48.0f, (f32)(i / 20) * 6.0f, 48, 16};
      rd::text(d.ctx, bounds, 0, labels[(size_t)i].c_str(), 12, font, white, 0, 0, -1, 0, 0, 0);
    }
    rd::commit(d.ctx);
  }
  state.counters["labels_per_frame"] = kLabels;
  state.counters["texts_alive"] = (double)vexa::render::asset_pools(d.render).texts.count();
}
BENCHMARK(BM_DrawContextLabels)->Unit(benchmark::kMillisecond);

// One text through the context, alternating frame by frame between about
// 52,000 characters and a short line, each frame committed: the text's arrays,
// the batch's streams and its vertex buffers see long and short fills in
// turn. An iteration is the pair of frames.
void BM_DrawContextAlternatingText(benchmark::State& state) {
  Drawing d(false);
  const u32 font = load_ascii_font(d, state);
  if (!font) return;
  std::string long_text;
  while (long_text.size() < 52000) long_text += "The quick brown fox jumps over the lazy dog. ";
  const char* short_text = "Score: 1200";
  const f32 white[4] = {1, 1, 1, 1}, bounds[4] = {0, 0, 960, 640};
  for (auto _ : state) {
    for (const char* s : {long_text.c_str(), short_text}) {
      rd::text(d.ctx, bounds, 0, s, 12, font, white, 0, 0, -1, 0, 0, 0);
      rd::commit(d.ctx);
    }
  }
  state.counters["long_chars"] = (double)long_text.size();
}
BENCHMARK(BM_DrawContextAlternatingText)->Unit(benchmark::kMillisecond);

// The 10,000 rectangles drawn by a script: a loop of Draw.quad calls and the
// commit, called once per frame.
void BM_ScriptRects(benchmark::State& state) {
  Drawing d(true);
  WrenVM* vm = vexa::script::get_vm();
  const std::string source = "import \"vexa: draw\" for Draw\n"
                             "class Frame {\n"
                             "  static draw(ctx) {\n"
                             "    var color = [0.2, 0.6, 1, 1]\n"
                             "    for (i in 0..." + std::to_string(kRects) + ") {\n"
                             "      Draw.quad(ctx, (i % 100) * 9, (i / 100).floor * 6, 0, 8, 5, 0, color)\n"
                             "    }\n"
                             "    Draw.commit(ctx)\n"
                             "  }\n"
                             "}\n";
  if (wrenInterpret(vm, "bench", source.c_str()) != WREN_RESULT_SUCCESS) {
    state.SkipWithError("the drawing script did not compile");
    return;
  }
  WrenHandle* call = wrenMakeCallHandle(vm, "draw(_)");
  wrenEnsureSlots(vm, 2);
  wrenGetVariable(vm, "bench", "Frame", 0);
  WrenHandle* frame = wrenGetSlotHandle(vm, 0);
  const double context = (double)(((u64)20 << 32) | d.ctx);
  for (auto _ : state) {
    wrenEnsureSlots(vm, 2);
    wrenSetSlotHandle(vm, 0, frame);
    wrenSetSlotDouble(vm, 1, context);
    if (wrenCall(vm, call) != WREN_RESULT_SUCCESS) {
      state.SkipWithError("the drawing script failed");
      break;
    }
  }
  wrenReleaseHandle(vm, frame);
  wrenReleaseHandle(vm, call);
  state.counters["rects_per_frame"] = kRects;
}
BENCHMARK(BM_ScriptRects)->Unit(benchmark::kMillisecond);

}  // namespace
