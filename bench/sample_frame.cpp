// The complete sample game's frame (examples/sample) on the null device,
// beside a LÖVE 11.4 program drawing the same scene.
//   Sample/Vexa   the sample packed by vexa-pack and run by the engine
//                 executable on the null device, as its settings have it:
//                 input, the game and renderer scripts, the world tick (tile
//                 map, sprites, 2D physics, animations, text, mesh), the
//                 overlay's draw context and the frame's render queue. A
//                 wrapper entry module runs the sample's own Game and prints
//                 "BENCH start" and "BENCH end" around the timed frames; the
//                 processor time of the whole process (every thread, from
//                 /proc) between the two lines, per frame, is the figure.
//                 Target: under 1 ms.
//   Sample/VexaOpenGL  the same on OpenGL in a window of SDL's offscreen
//                 driver: the wall time per frame between the marks, present
//                 included (llvmpipe rasterising on the CPU), to set beside
//                 LÖVE's whole frame; its processor time is a counter.
//   Sample/Love   LÖVE (its own process on an offscreen window, never
//                 linked) with the same scene: the tile map (two layers of a
//                 SpriteBatch), a Box2D world with the same floor, six crates
//                 and two balls drawn from the sample's images, the sliding,
//                 pulsing picture, the title in DejaVu Sans, the turning
//                 pyramid projected and culled in Lua, and the overlay's label
//                 and ring. LÖVE has no null device: its figure is the time
//                 of update and draw before the present (the CPU side of its
//                 frame); the whole frame with the present (llvmpipe
//                 rasterising on the CPU) is reported as a counter. Skipped
//                 when `love` is not installed.
// Both advance a fixed 1/60 s per frame and run kWarmup frames before timing.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/love_runs.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWarmup = 120;
constexpr int kFrames = 2000;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// User and system time of every thread of a live process so far, in seconds.
double process_cpu_seconds(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The fields after the command name (which may hold blanks) start after its ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3 to 13 come before utime (14) and stime (15).
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// The wrapper entry module: the sample's Game, with the timing marks.
const char* kBenchEntry = R"WREN(
import "main" for Game as Sample

class Game {
  static ready() {
    __frames = 0
    return Game.new(Sample.ready())
  }
  construct new(inner) { _inner = inner }
  tick(delta) {
    __frames = __frames + 1
    if (__frames == %d) Sys.print("BENCH start")
    if (__frames == %d) Sys.print("BENCH end")
    _inner.tick(delta)
  }
  destroy() { _inner.destroy() }
}
)WREN";

// The sample and the wrapper packed into `game`, with vexa beside them, to
// run on `device`; "" or the reason.
std::string pack_sample(const fs::path& work, const fs::path& game, const char* device) {
  const fs::path source = work / "source";
  fs::copy(fs::path(VEXA_SOURCE_DIR) / "examples/sample", source, fs::copy_options::recursive);
  std::string parcel = read_file(source / "parcel.vx");
  const std::string entry = "entry = \"main\"", scripts = "scripts = {";
  const size_t e = parcel.find(entry), s = parcel.find(scripts);
  if (e == std::string::npos || s == std::string::npos) return "the sample's parcel.vx names no entry or scripts";
  parcel.replace(s, scripts.size(), scripts + "\n  bench = \"bench.wren\"");
  parcel.replace(parcel.find(entry), entry.size(), "entry = \"bench\"");
  std::ofstream(source / "parcel.vx") << parcel;
  char wrapper[2048];
  std::snprintf(wrapper, sizeof wrapper, kBenchEntry, kWarmup, kWarmup + kFrames);
  std::ofstream(source / "bench.wren") << wrapper;
  fs::create_directories(game);
  const std::string command = std::string(VEXA_PACK_EXE) + " '" + source.string() + "' '" + game.string() +
                              "' > '" + (work / "pack.log").string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) return "vexa-pack failed: " + read_file(work / "pack.log");
  fs::copy_file(VEXA_EXE, game / "vexa");
  // The device, no vsync, and enough frames for the timed ones; the sample quits by itself after them.
  std::ofstream(game / "settings.vx") << "engine = { render = { device = \"" << device
                                      << "\" vsync = false } runtime = { log = \"info\" } }\n"
                                      << "sample = { frames = " << kWarmup + kFrames + 5 << " }\n";
  return "";
}

// `opengl`: the same run in a window of SDL's offscreen driver, timed by the
// wall clock between the marks (the frame with its present, llvmpipe
// rasterising on the CPU), as LÖVE's whole frame is.
void BM_SampleVexa(benchmark::State& state, const char* device, bool opengl) {
  vexa::test::TempFolder folder("vexa-bench-sample");
  const fs::path work = folder.path();
  if (work.empty() || work.string().find('\'') != std::string::npos) {
    state.SkipWithError("no usable temporary folder");
    return;
  }
  const std::string packed = pack_sample(work, work / "game", device);
  if (!packed.empty()) {
    state.SkipWithError(packed.c_str());
    return;
  }
  const fs::path game = work / "game";
  double wall_sum = 0;
  int runs = 0;
  for (auto _ : state) {
    // The engine as a child whose output comes through a pipe, so that its
    // pid is known for reading its processor time.
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      if (chdir(game.c_str()) != 0) _exit(127);
      setenv("SDL_VIDEODRIVER", "offscreen", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      execl("./vexa", "./vexa", (char*)nullptr);
      _exit(127);
    }
    close(fds[1]);
    FILE* p = fdopen(fds[0], "r");
    double start = -1, end = -1;
    std::chrono::steady_clock::time_point wall_start, wall_end;
    char line[1024];
    while (p && std::fgets(line, sizeof line, p)) {
      if (std::strstr(line, "BENCH start")) start = process_cpu_seconds(pid), wall_start = std::chrono::steady_clock::now();
      if (std::strstr(line, "BENCH end")) end = process_cpu_seconds(pid), wall_end = std::chrono::steady_clock::now();
    }
    if (p) fclose(p);
    int status = 0;
    waitpid(pid, &status, 0);
    if (start < 0 || end < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the sample printed no timing marks or did not end with 0");
      return;
    }
    const double wall = std::chrono::duration<double, std::milli>(wall_end - wall_start).count() / kFrames;
    state.SetIterationTime(opengl ? wall / 1000.0 : (end - start) / kFrames);
    if (opengl) state.counters["cpu_frame_ms"] = (end - start) * 1000.0 / kFrames;
    wall_sum += wall, ++runs;
  }
  state.counters["frames"] = kFrames;
  // The wall time per frame between the two marks, as the lines arrived.
  if (runs) state.counters["wall_frame_ms"] = wall_sum / runs;
}
BENCHMARK_CAPTURE(BM_SampleVexa, null, "none", false)
    ->Name("Sample/Vexa")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_SampleVexa, opengl, "opengl", true)
    ->Name("Sample/VexaOpenGL")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The LÖVE twin of the sample's scene (window points, y down as LÖVE has it).
const char* kLoveMain = R"LUA(
local WARMUP, FRAMES = %d, %d
local W, H = 960, 640
local world, bodies, images, tiles, font, small, picture

local level = {
  { 1, 1, 1, 1, 1, 1 }, { 1, 2, 2, 4, 4, 1 }, { 1, 2, 2, 4, 4, 1 }, { 3, 3, 3, 3, 3, 3 } }
local top = { { 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0, 0, 0 }, { 0, 3, 0, 0, 3, 0 } }

local function body(kind, x, y, degrees)
  local b = love.physics.newBody(world, x, H - y, "dynamic")
  b:setAngle(-math.rad(degrees))
  local shape = kind == "crate" and love.physics.newRectangleShape(40, 40) or love.physics.newCircleShape(20)
  love.physics.newFixture(b, shape, 1)
  bodies[#bodies + 1] = { body = b, image = images[kind] }
end

function love.load()
  love.physics.setMeter(100)
  world = love.physics.newWorld(0, 980, true)
  images = { crate = love.graphics.newImage("crate.png"), ball = love.graphics.newImage("ball.png"),
             stone = love.graphics.newImage("stone.png") }
  picture = love.graphics.newImage("picture.png")
  local floor = love.physics.newBody(world, 640, H - 40, "static")
  love.physics.newFixture(floor, love.physics.newRectangleShape(560, 32))
  bodies = {}
  for i = 0, 5 do body("crate", 520 + i * 60, 260 + i * 70, i * 17) end
  body("ball", 600, 700, 0)
  body("ball", 760, 620, 0)
  local sheet = love.graphics.newImage("tiles.png")
  sheet:setFilter("nearest", "nearest")
  local quads = {}
  for t = 0, 3 do quads[t + 1] = love.graphics.newQuad((t %% 2) * 16, math.floor(t / 2) * 16, 16, 16, 32, 32) end
  tiles = love.graphics.newSpriteBatch(sheet, 48, "static")
  for r = 1, 4 do
    for c = 1, 6 do
      tiles:add(quads[level[r][c]], (c - 1) * 16, (r - 1) * 16)
      if top[r][c] > 0 then tiles:setColor(1, 1, 1, 0.8); tiles:add(quads[top[r][c]], (c - 1) * 16, (r - 1) * 16); tiles:setColor(1, 1, 1, 1) end
    end
  end
  font = love.graphics.newFont("DejaVuSans.ttf", 40)
  small = love.graphics.newFont("DejaVuSans.ttf", 20)
end

-- The pyramid: a unit high on a unit square, turned, then projected flat.
local pyramid = { { -0.5, 0, -0.5 }, { 0.5, 0, -0.5 }, { 0.5, 0, 0.5 }, { -0.5, 0, 0.5 }, { 0, 1, 0 } }
local faces = { { 1, 2, 5 }, { 2, 3, 5 }, { 3, 4, 5 }, { 4, 1, 5 }, { 1, 4, 3 }, { 1, 3, 2 } }
local function draw_pyramid(frame)
  local ay, ax = frame * 0.03, -0.35
  local cy, sy, cx, sx = math.cos(ay), math.sin(ay), math.cos(ax), math.sin(ax)
  local p = {}
  for i, v in ipairs(pyramid) do
    local x, z = v[1] * cy + v[3] * sy, -v[1] * sy + v[3] * cy
    local y, z2 = v[2] * cx - z * sx, v[2] * sx + z * cx
    p[i] = { 820 + x * 120, H - (420 + y * 120), z2 }
  end
  for _, f in ipairs(faces) do
    local a, b, c = p[f[1]], p[f[2]], p[f[3]]
    local cross = (b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1])
    if cross < 0 then
      love.graphics.setColor(math.max(0, -cross / 20000), 0.6, 0.2, 1)
      love.graphics.polygon("fill", a[1], a[2], b[1], b[2], c[1], c[2])
    end
  end
end

local function frame_draw(frame)
  love.graphics.clear(0.35, 0.6, 0.9, 1)
  love.graphics.setColor(1, 1, 1, 1)
  love.graphics.draw(tiles, 40, H - 300 - 64 * 3, 0, 3, 3)
  for i = 0, 13 do love.graphics.draw(images.stone, 640 + i * 40 - 260 - 20, H - 40 - 16) end
  for _, b in ipairs(bodies) do
    local x, y = b.body:getPosition()
    love.graphics.draw(b.image, x, y, b.body:getAngle(), 1, 1, 20, 20)
  end
  -- The picture slides two rail units (40 points) and back every two seconds, and bobs.
  local t = (frame / 60) %% 2
  local slide = t < 1 and t * 2 or (2 - t) * 2
  local bob = math.sin(t * math.pi) * 0.5
  local alpha = 0.625 + 0.375 * math.cos((frame / 60 %% 1) * 2 * math.pi)
  love.graphics.setColor(1, 1, 1, alpha)
  love.graphics.draw(picture, 60 + slide * 20, H - 540 - bob * 20, 0, 40 / 16, 40 / 16)
  love.graphics.setColor(1, 1, 1, 1)
  love.graphics.setFont(font)
  love.graphics.print("vexa sample", 360, H - 600)
  draw_pyramid(frame)
  love.graphics.setFont(small)
  love.graphics.setColor(1, 1, 1, 1)
  love.graphics.print("frame " .. frame, 20, H - 60)
  love.graphics.setColor(1, 1, 1, 0.9)
  love.graphics.circle("line", love.mouse.getX(), love.mouse.getY(), 10)
end

-- An error ends the process (LÖVE's own handler would wait on its error screen).
function love.errorhandler(message)
  print("love_error " .. tostring(message))
end

function love.run()
  love.load()
  love.timer.step()
  local cpu, whole, frame = 0, 0, 0
  return function()
    love.event.pump()
    for name in love.event.poll() do if name == "quit" then return 0 end end
    frame = frame + 1
    local t0 = love.timer.getTime()
    if love.keyboard.isDown("left", "right", "up", "down") then end
    if love.mouse.isDown(1) then end
    world:update(1 / 60)
    love.graphics.origin()
    frame_draw(frame)
    local t1 = love.timer.getTime()
    love.graphics.present()
    local t2 = love.timer.getTime()
    if frame > WARMUP then cpu, whole = cpu + (t1 - t0), whole + (t2 - t0) end
    if frame == WARMUP + FRAMES then
      print(string.format("love_frame_ms %%.4f %%.4f", cpu * 1000 / FRAMES, whole * 1000 / FRAMES))
      return 0
    end
  end
end
)LUA";

const char* kLoveConf = R"LUA(
function love.conf(t)
  -- Two samples per pixel, as the engine asks for by default (engine.render.antialiasing).
  t.window.width, t.window.height, t.window.vsync, t.window.msaa = 960, 640, 0, 2
  t.modules.audio, t.modules.sound, t.modules.joystick = false, false, false
end
)LUA";

void BM_SampleLove(benchmark::State& state) {
  if (std::system("command -v love > /dev/null 2>&1") != 0) {
    state.SkipWithError("love is not installed");
    return;
  }
  vexa::test::TempFolder folder("vexa-bench-sample-love");
  const fs::path dir = folder.path();
  if (dir.empty() || dir.string().find('\'') != std::string::npos) {
    state.SkipWithError("no usable temporary folder");
    return;
  }
  {
    char main_lua[16384];
    std::snprintf(main_lua, sizeof main_lua, kLoveMain, kWarmup, kFrames);
    std::ofstream(dir / "main.lua") << main_lua;
    std::ofstream(dir / "conf.lua") << kLoveConf;
    const fs::path sample = fs::path(VEXA_SOURCE_DIR) / "examples/sample";
    for (const char* image : {"crate.png", "ball.png", "stone.png", "picture.png"})
      fs::copy_file(sample / "images" / image, dir / image);
    fs::copy_file(sample / "maps/tiles.png", dir / "tiles.png");
    // LÖVE reads files from its game folder only.
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "DejaVuSans.ttf");
  }
  vexa::bench::run_love_iterations(state, dir.string());
  state.counters["frames"] = kFrames;
}
BENCHMARK(BM_SampleLove)->Name("Sample/Love")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
