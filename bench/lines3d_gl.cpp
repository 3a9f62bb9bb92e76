// 3D lines of a draw context drawn on OpenGL (SDL's offscreen driver, the
// software rasteriser, which runs the vertex shader on the processor), one
// frame per iteration:
//   Lines3D/FrameGL  2000 paths of 8 points, 6 pixels wide, bending every
//                    way (right angles, sharp zigzags beyond the miter limit
//                    and turns straight back), drawn into the world's render
//                    set, committed, the world rendered through a
//                    perspective camera and the frame replayed and finished
//                    (glFinish), so that the time holds the line shader's
//                    vertices and fragments.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

#include "bench/gl_window.h"
#include "bench/world_renderer.h"
#include "render/vexa.draw.h"
#include "render/vexa.render.backend.gl.h"
#include "render/vexa.render.h"
#include "tests/support/script_services.h"
#include "vexa.log.h"
#include "vexa.runtime.h"
#include "world/vexa.world.h"

namespace {

using namespace vexa::world;
namespace draw = vexa::render::draw;

constexpr int kWidth = 960, kHeight = 640;
constexpr int kPaths = 2000, kPoints = 8;
constexpr int kWarmupFrames = 10;

struct LinesWorld : vexa::bench::WorldRenderer {
  vexa::bench::GLWindow window;
  u32 ctx = 0;
  bool ok = false;

  LinesWorld() {
    vexa::test::start_script_services();
    vexa::runtime::set_log_level("warn");
    vexa::render::Backend* gl = window.open("lines", kWidth, kHeight);
    if (!gl) return;
    start_renderer(gl, true);
    start_world(kWidth, kHeight, 2000);
    Cameras& cams = world_find(world)->_cameras;
    if (!cams.set_perspective(camera, 60, (f32)kWidth / kHeight, 0.1f, 100)) return;
    if (!camera_look_at(Entity{world, camera}, {0, 0, 12}, {0, 0, 0}, {0, 1, 0})) return;
    ctx = draw::create_default(render, world_get_render_set(world));
    if (!ctx) return;
    for (int i = 0; i < kWarmupFrames; ++i) frame();
    ok = true;
  }
  ~LinesWorld() {
    if (ctx) draw::destroy(ctx);
    stop();
    window.close();
    vexa::test::stop_script_services();
  }

  void frame() {
    draw::Style style;
    style.color[0] = 0.9f, style.color[1] = 0.5f, style.color[2] = 0.2f, style.color[3] = 1;
    style.width = 6;
    draw::Point3 path[kPoints];
    for (int i = 0; i < kPaths; ++i) {
      const f32 x0 = -8 + (f32)(i % 40) * 0.4f, y0 = -5 + (f32)(i / 40) * 0.2f;
      for (int k = 0; k < kPoints; ++k) {
        // Each kind of bend in turn: a right angle, a sharp zigzag, straight back.
        const int kind = (i + k) % 3;
        const f32 dx = kind == 2 && k % 2 ? -0.15f : 0.3f;
        const f32 dy = kind == 0 ? (f32)(k % 2) * 0.3f : kind == 1 ? (f32)(k % 2) * 0.05f : 0.0f;
        path[k] = {x0 + (k ? path[k - 1].x - x0 + dx : 0), y0 + dy, (f32)(i % 7) * -0.1f};
      }
      draw::path3D(ctx, path, kPoints, style, false);
    }
    draw::commit(ctx);
    world_tick(world, 1.0 / 60);
    world_render(world, camera, render->default_path, vexa::hash32("screen"), nullptr);
    vexa::render::frame_submit(render);
    glFinish();
  }
};

void BM_Lines3DFrameGL(benchmark::State& state) {
  LinesWorld w;
  if (!w.ok) {
    state.SkipWithError("no OpenGL window (SDL's offscreen driver) or no camera");
    return;
  }
  for (auto _ : state) w.frame();
  state.counters["paths"] = kPaths;
  // What the last frame covered: the lines are drawn, not clipped away.
  std::vector<uint8_t> px((size_t)kWidth * kHeight * 4);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  double lit = 0;
  for (size_t i = 0; i < px.size(); i += 4) lit += px[i] > 128;
  state.counters["lit_pixels"] = lit;
}
// A fixed count of frames: one world is made, not one per trial run.
BENCHMARK(BM_Lines3DFrameGL)->Name("Lines3D/FrameGL")->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
