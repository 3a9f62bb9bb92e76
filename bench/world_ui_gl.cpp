// A world UI of 300 controls drawn on OpenGL (SDL's offscreen driver, the
// software rasteriser), one frame per iteration:
//   UI/FrameGL  the world ticked (the UI's input pass), the world rendered
//               through a camera (the UI's walk, its drawing and commit, the
//               world's submission), the frame's queue replayed through the
//               OpenGL device and finished (glFinish), so that the time holds
//               the UI's fragments too
// The UI: twelve overlapping windows in a 4 x 3 grid (each clips), each
// holding a content panel that clips, eight buttons with a text, eight
// labels and seven small panels: 25 controls a window. Every text is in the
// engine's default UI font (DejaVu Sans compiled at start-up).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/vexa.assets.h"
#include "bench/gl_window.h"
#include "bench/world_renderer.h"
#include "render/vexa.draw.h"
#include "render/vexa.render.backend.gl.h"
#include "render/vexa.render.h"
#include "render/vexa.render.text.h"
#include "tests/support/script_services.h"
#include "tests/support/temp_folder.h"
#include "tools/pack/font_compiler.h"
#include "vexa.log.h"
#include "vexa.runtime.h"
#include "world/vexa.world.h"
#include "world/vexa.world.ui.h"
#include "world/vexa.world.ui.kinds.h"

namespace {

using namespace vexa::world;

constexpr int kWidth = 960, kHeight = 640;
constexpr int kWindows = 12;
// Frames drawn before the timed ones: the first lay the texts out and the
// software rasteriser's memory settles.
constexpr int kWarmupFrames = 30;

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

struct UIWorld : vexa::bench::WorldRenderer {
  u32 canvas = 0;
  vexa::bench::GLWindow window;
  u32 controls = 0;
  bool ok = false;
  vexa::test::TempFolder folder{"vexa-bench-ui"};
  std::vector<uint8_t> face;

  UIWorld() {
    vexa::test::start_script_services();
    vexa::runtime::set_log_level("warn");
    vexa::render::Backend* gl = window.open("ui", kWidth, kHeight);
    if (!gl) return;
    start_renderer(gl, true);
    if (!install_font()) return;
    start_world(kWidth, kHeight, 2000);
    canvas = create_entity(world);
    const f32 pos[3] = {0, 0, 0}, size[2] = {(f32)kWidth, (f32)kHeight};
    if (!create_ui(canvas, pos, size, camera)) return;
    build();
    for (int i = 0; i < kWarmupFrames; ++i) frame();
    ok = true;
  }
  ~UIWorld() {
    stop();
    window.close();
    vexa::test::stop_script_services();
  }

  // DejaVu Sans for printable ASCII, registered as the engine's default UI font.
  bool install_font() {
    const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    vexa::pack::FontCompileOptions options;
    options.page_size = 256, options.cell_size = 16, options.pixel_range = 4;
    const std::string path = folder.file("ui.font");
    if (!vexa::pack::compile_font(dejavu, path, options, {{32, 126}}, {})) return false;
    face = read_bytes(dejavu);
    const std::vector<uint8_t> compiled = read_bytes(path);
    const u32 f = vexa::render::create_font_face(render, vexa::hash32("bench.face"), face.data(), face.size());
    if (!f) return false;
    vexa::assets::set_handle(vexa::render::kTypeFontFace, vexa::hash32("bench.face"), f);
    const u32 font = vexa::render::create_font(render, vexa::hash32("bench font"), compiled.data(), compiled.size(),
                                               vexa::hash32("bench.face"));
    if (!font) return false;
    vexa::assets::set_handle(vexa::render::kTypeFont, 0x29db9276u, font);
    return true;
  }

  u32 place(u32 c, u32 parent, f32 x, f32 y, f32 w, f32 h) {
    if (parent) control_child_add(parent, c, false);
    const f32 r[4] = {x, y, w, h};
    control_set_bounds_abs(c, r);
    ++controls;
    return c;
  }

  void build() {
    static constexpr f32 kBody[4] = {0.15f, 0.15f, 0.2f, 0.95f}, kChip[4] = {0.3f, 0.6f, 0.3f, 1};
    for (int i = 0; i < kWindows; ++i) {
      const f32 x = 10 + (f32)(i % 4) * 225, y = 10 + (f32)(i / 4) * 200;
      const u32 win = place(ui_create_window(canvas), 0, x, y, 260, 230);
      ui_window_set_text(win, "Inventory", -1);
      const u32 body = place(ui_create_panel(canvas), win, x + 8, y + 36, 244, 186);
      ui_panel_set_color(body, kBody);
      for (int k = 0; k < 8; ++k) {
        const f32 row = y + 40 + (f32)k * 22;
        const u32 button = place(ui_create_button(canvas), body, x + 12, row, 90, 20);
        ui_button_set_text(button, "Use", -1);
        const u32 label = place(ui_create_label(canvas), body, x + 106, row, 120, 20);
        ui_label_set_text(label, "Potion of clarity", -1);
        if (k < 7) ui_panel_set_color(place(ui_create_panel(canvas), body, x + 228, row + 2, 16, 16), kChip);
      }
    }
    ui_commit_now(canvas);
  }

  void frame() {
    world_tick(world, 1.0 / 60);
    world_tick_ui(world);
    world_render(world, camera, render->default_path, vexa::hash32("screen"), nullptr);
    vexa::render::frame_submit(render);
    glFinish();
  }
};

void BM_UIFrameGL(benchmark::State& state) {
  UIWorld w;
  if (!w.ok) {
    state.SkipWithError("no OpenGL window (SDL's offscreen driver), no default font or no UI");
    return;
  }
  for (auto _ : state) w.frame();
  state.counters["controls"] = w.controls;
}
// A fixed count of frames: one UI is made, not one per trial run.
BENCHMARK(BM_UIFrameGL)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
