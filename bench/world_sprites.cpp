// 100,000 sprites moved and drawn per frame, beside LÖVE 11.4 drawing 100,000
// sprites of one image through a SpriteBatch on the same machine in the same
// run. The sprites come from a packed atlas of one 2 x 2 image drawn through
// the sprite material basis.
//   Sprites/World      every sprite entity's transform moved, the world
//                      ticked (the transform sync hands each new matrix to its
//                      sprite's geometry), the world rendered through a
//                      camera and the frame's queue replayed, on the null
//                      device given the OpenGL window's size (so that the
//                      renderer draws the sprites as point sprites there
//                      too): the engine's CPU side of a frame, with the
//                      counters move_ms, tick_ms, render_ms and replay_ms
//                      giving its four steps
//   Sprites/WorldGL    the same frame on OpenGL (SDL's offscreen driver, the
//                      software rasteriser): the time is the CPU side up to
//                      the replay through the OpenGL device, before the frame
//                      is presented; the whole frame with its present is
//                      reported as the counter whole_frame_ms (the same span
//                      as LÖVE's below: no finish after the present, so the
//                      rasteriser's threads may still work on a frame while
//                      the next one is made, in both programs)
//   Sprites/LoveBatch  LÖVE (run as its own process on an offscreen window,
//                      never linked) setting 100,000 sprites of a SpriteBatch
//                      to new positions and drawing the batch; the time of a
//                      frame is measured inside LÖVE before the frame is
//                      presented (the CPU side), and the whole frame with its
//                      present is reported as the counter whole_frame_ms.
//                      Skipped when `love` is not installed.
// Both programs make and show the same number of frames (kWarmupFrames)
// before the timed ones.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "assets/vexa.assets.h"
#include "bench/gl_window.h"
#include "bench/love_runs.h"
#include "bench/world_renderer.h"
#include "render/vexa.render.backend.gl.h"
#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.h"
#include "tests/support/script_services.h"
#include "tests/support/temp_folder.h"
#include "tools/pack/image_pack.h"
#include "vexa.log.h"
#include "vexa.runtime.h"
#include "world/vexa.world.h"

namespace {

using namespace vexa::world;

constexpr u32 kSprites = 100000;
constexpr int kLoveFrames = 120;
// Frames made and shown before the timed ones, on both sides: the software
// rasteriser's memory (its binning scenes) grows over the first frames, so
// that until then each frame pays for fresh pages (about 120 page faults a
// frame over the first hundred frames here, 2 after).
constexpr int kWarmupFrames = 150;

// Where sprite i stands in frame f: a 400 x 250 grid drifting sideways.
inline f64 sprite_x(u32 i, u64 f) { return (f64)(i % 400) * 2.4 + (f64)(f % 60); }
inline f64 sprite_y(u32 i) { return (f64)(i / 400) * 2.5; }

constexpr int kWidth = 960, kHeight = 640;

struct SpriteWorld : vexa::bench::WorldRenderer {
  std::vector<u32> sprites;
  vexa::bench::GLWindow gl_window;
  SDL_Window* window = nullptr;
  bool ok = false;

  explicit SpriteWorld(bool opengl) {
    vexa::test::start_script_services();
    vexa::runtime::set_log_level("warn");
    if (opengl && !open_window()) return;
    if (!opengl) {
      // The size of the window the OpenGL frame draws into, so that the
      // renderer makes the same choices (sprites as point sprites) on both.
      auto* none = new vexa::render::BackendNone();
      none->get_drawable_size()->width = kWidth;
      none->get_drawable_size()->height = kHeight;
      device = none;
    }
    start_renderer(device, false);
    const u32 atlas = load_atlas();
    if (!atlas) return;
    start_world(kWidth, kHeight, 2000);
    sprites.reserve(kSprites);
    for (u32 i = 0; i < kSprites; ++i) {
      const u32 e = create_entity(world);
      transform_create(nullptr, Entity{world, e}, {(f32)sprite_x(i, 0), (f32)sprite_y(i), 0}, {}, {1, 1, 1});
      sprite_create_from_atlas(Entity{world, e}, atlas, vexa::hash32("dot"));
      sprites.push_back(e);
    }
    // The first frames (the first writes every merged vertex) are not timed.
    for (int i = 0; i < kWarmupFrames; ++i) {
      frame((u64)i);
      if (window) present();
    }
    for (int i = 0; i < 4; ++i) phase[i] = phase_cpu[i] = 0;
    ok = true;
  }
  ~SpriteWorld() {
    stop();
    gl_window.close();
    vexa::test::stop_script_services();
  }

  // A hidden window of SDL's offscreen driver with an OpenGL 4.3 core
  // context, and the OpenGL device on it.
  bool open_window() {
    device = gl_window.open("sprites", kWidth, kHeight);
    window = gl_window.window;
    return device != nullptr;
  }

  // One white 2 x 2 image "dot" packed into the atlas "bench/sprites" of the
  // sprite basis, loaded as a game's parcel items are.
  u32 load_atlas() {
    vexa::pack::DecodedImage dot;
    dot.width = dot.height = 2;
    dot.rgba.assign(16, 255);
    const vexa::ID32 image_id = vexa::hash32("bench/sprites.image"), material_id = vexa::hash32("bench/sprites.material");
    vexa::pack::Bytes image, atlas;
    std::string error;
    if (!vexa::pack::pack_atlas({{"dot", dot}}, material_id, image_id, image, atlas, error)) return 0;
    const vexa::pack::Bytes material =
        vexa::pack::atlas_material(vexa::hash32("vexa: material_basis/sprite"), material_id, image_id);
    if (!vexa::assets::add_image(image_id, image.data(), image.size()) ||
        !vexa::assets::add_material(material_id, material.data(), material.size()) ||
        !vexa::assets::add_atlas(vexa::hash32("bench/sprites"), atlas.data(), atlas.size()))
      return 0;
    return vexa::assets::get_atlas(vexa::hash32("bench/sprites"));
  }

  // Milliseconds summed over the frames: moving the sprites, ticking the
  // world, rendering it (recording the draws) and replaying the queue; in
  // time passed (phase) and in this thread's processor time (phase_cpu),
  // which a machine shared with other work inflates less.
  f64 phase[4] = {};
  f64 phase_cpu[4] = {};
  static f64 thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (f64)t.tv_sec + (f64)t.tv_nsec * 1e-9;
  }
  void frame(u64 f) {
    f64 c[5];
    c[0] = thread_seconds();
    auto t0 = std::chrono::steady_clock::now();
    WorldData& data = *world_find(world);
    for (u32 i = 0; i < kSprites; ++i)
      data.transforms.set_pos_xy(sprites[i], sprite_x(i, f), sprite_y(i), TransformSource::user);
    auto t1 = std::chrono::steady_clock::now();
    c[1] = thread_seconds();
    world_tick(world, 1.0 / 60);
    world_tick_ui(world);
    auto t2 = std::chrono::steady_clock::now();
    c[2] = thread_seconds();
    world_render(world, camera, render->default_path, vexa::hash32("screen"), nullptr);
    auto t3 = std::chrono::steady_clock::now();
    c[3] = thread_seconds();
    vexa::render::frame_submit(render);
    auto t4 = std::chrono::steady_clock::now();
    c[4] = thread_seconds();
    phase[0] += std::chrono::duration<double>(t1 - t0).count();
    phase[1] += std::chrono::duration<double>(t2 - t1).count();
    phase[2] += std::chrono::duration<double>(t3 - t2).count();
    phase[3] += std::chrono::duration<double>(t4 - t3).count();
    for (int i = 0; i < 4; ++i) phase_cpu[i] += c[i + 1] - c[i];
  }

  // The frame shown: presented, as LÖVE's love.graphics.present does.
  void present() { SDL_GL_SwapWindow(window); }
};

using Clock = std::chrono::steady_clock;
f64 seconds_since(Clock::time_point t) { return std::chrono::duration<f64>(Clock::now() - t).count(); }

void BM_SpritesWorld(benchmark::State& state) {
  SpriteWorld w(false);
  if (!w.ok) {
    state.SkipWithError("the sprite world could not be made");
    return;
  }
  u64 f = kWarmupFrames;
  for (auto _ : state) w.frame(f++);
  state.counters["sprites"] = kSprites;
  const char* names[4] = {"move_ms", "tick_ms", "render_ms", "replay_ms"};
  const char* cpu_names[4] = {"move_cpu_ms", "tick_cpu_ms", "render_cpu_ms", "replay_cpu_ms"};
  for (int i = 0; i < 4; ++i) {
    state.counters[names[i]] = w.phase[i] * 1000 / (f64)state.iterations();
    state.counters[cpu_names[i]] = w.phase_cpu[i] * 1000 / (f64)state.iterations();
  }
}
// A fixed count of frames: one world is made, not one per trial run.
BENCHMARK(BM_SpritesWorld)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SpritesWorldGL(benchmark::State& state) {
  SpriteWorld w(true);
  if (!w.ok) {
    state.SkipWithError("no OpenGL window (SDL's offscreen driver) or no sprite world");
    return;
  }
  u64 f = kWarmupFrames;
  f64 whole = 0, whole_cpu = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    const f64 c0 = SpriteWorld::thread_seconds();
    w.frame(f++);
    state.SetIterationTime(seconds_since(t0));
    w.present();
    whole += seconds_since(t0);
    whole_cpu += SpriteWorld::thread_seconds() - c0;
  }
  state.counters["sprites"] = kSprites;
  state.counters["whole_frame_ms"] = whole * 1000 / (f64)state.iterations();
  // This thread's processor time over the whole frame: with LP_NUM_THREADS=0
  // the software rasteriser works in this thread too, so that this counts all
  // of a frame's work, which a loaded machine inflates less than time passed.
  state.counters["whole_frame_cpu_ms"] = whole_cpu * 1000 / (f64)state.iterations();
  // The steps in time passed and in processor time: the replay is where the
  // OpenGL device uploads the merged vertices and draws.
  const char* names[4] = {"move_ms", "tick_ms", "render_ms", "replay_ms"};
  const char* cpu_names[4] = {"move_cpu_ms", "tick_cpu_ms", "render_cpu_ms", "replay_cpu_ms"};
  for (int i = 0; i < 4; ++i) {
    state.counters[names[i]] = w.phase[i] * 1000 / (f64)state.iterations();
    state.counters[cpu_names[i]] = w.phase_cpu[i] * 1000 / (f64)state.iterations();
  }
}
BENCHMARK(BM_SpritesWorldGL)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

// The LÖVE program: one image, one SpriteBatch of 100,000 sprites, the same
// positions each frame as the world above; prints the mean CPU-side frame
// time and the mean whole frame time in milliseconds of the frames after
// the warm-up ones.
const char* kLoveMain = R"LUA(
local N, FRAMES, WARMUP = 100000, %d, %d
local batch, ids, frame, cpu, whole, t_frame
function love.load()
  local data = love.image.newImageData(2, 2)
  data:mapPixel(function() return 1, 1, 1, 1 end)
  local image = love.graphics.newImage(data)
  batch = love.graphics.newSpriteBatch(image, N, "stream")
  ids = {}
  for i = 0, N - 1 do ids[i] = batch:add((i %% 400) * 2.4, math.floor(i / 400) * 2.5) end
  frame, cpu, whole = 0, 0, 0
end
function love.run()
  love.load()
  love.timer.step()
  return function()
    love.event.pump()
    for name in love.event.poll() do if name == "quit" then return 0 end end
    local t0 = love.timer.getTime()
    local dx = frame %% 60
    for i = 0, N - 1 do batch:set(ids[i], (i %% 400) * 2.4 + dx, math.floor(i / 400) * 2.5) end
    love.graphics.origin()
    love.graphics.clear(0, 0, 0, 1)
    love.graphics.draw(batch)
    local t1 = love.timer.getTime()
    love.graphics.present()
    local t2 = love.timer.getTime()
    frame = frame + 1
    if frame > WARMUP then cpu, whole = cpu + (t1 - t0), whole + (t2 - t0) end
    if frame >= FRAMES + WARMUP then
      print(string.format("love_frame_ms %%.4f %%.4f", cpu * 1000 / FRAMES, whole * 1000 / FRAMES))
      return 0
    end
  end
end
)LUA";

const char* kLoveConf = R"LUA(
function love.conf(t)
  t.window.width, t.window.height, t.window.vsync = 960, 640, 0
  t.modules.audio, t.modules.sound, t.modules.joystick, t.modules.physics = false, false, false, false
end
)LUA";

void BM_SpritesLoveBatch(benchmark::State& state) {
  if (std::system("command -v love > /dev/null 2>&1") != 0) {
    state.SkipWithError("love is not installed");
    return;
  }
  vexa::test::TempFolder folder("vexa-bench-love");
  const std::string dir = folder.path().string();
  if (dir.empty() || dir.find('\'') != std::string::npos) {
    state.SkipWithError("no usable temporary folder");
    return;
  }
  {
    char main_lua[4096];
    std::snprintf(main_lua, sizeof main_lua, kLoveMain, kLoveFrames, kWarmupFrames);
    std::ofstream(dir + "/main.lua") << main_lua;
    std::ofstream(dir + "/conf.lua") << kLoveConf;
  }
  vexa::bench::run_love_iterations(state, dir);
  state.counters["sprites"] = kSprites;
}
BENCHMARK(BM_SpritesLoveBatch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
