// The platformer example (examples/platformer) as a player gets it: packed by
// vexa-pack, run by the engine on OpenGL (SDL's offscreen driver, Mesa in
// software) with a player's input pushed into SDL's queue at fixed frames
// (sdl_events_shim.c): the right arrow held from frame 20, the space bar at
// frames 100 and 210 (the jumps over the two gaps), Escape at frame 300 (the
// pause menu), a click on its Resume button at frame 321, Escape again at 340.
// The setting `platformer.step` makes the world advance a fixed 1/60 s per
// frame, so every run ends in the same state; after 360 frames the game saves the last frame it drew as
// `last_frame.png`, which is compared with a kept reference and checked at
// key pixels (the score, the menu, the player, the level's tiles, the sky).
// VEXA_WRITE_PLATFORMER_REFERENCE=<file.ppm> writes the reference from the frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "script_render_gl/sample_run.h"
#include "support/engine_folder.h"
#include "support/temp_folder.h"

namespace platformer_game_test {

namespace fs = std::filesystem;

// The frame shrunk to a quarter of its size: each pixel the mean of a 4 x 4
// block of the frame (RGB).
std::vector<uint8_t> quarter_size(const sample_run::Frame& f) {
  const int w = f.w / 4, h = f.h / 4;
  std::vector<uint8_t> out((size_t)w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = 0; dy < 4; ++dy)
          for (int dx = 0; dx < 4; ++dx) sum += f.rgba[((size_t)(y * 4 + dy) * f.w + x * 4 + dx) * 4 + c];
        out[((size_t)y * w + x) * 3 + c] = (uint8_t)((sum + 8) / 16);
      }
  return out;
}

bool near_colour(const uint8_t* p, int r, int g, int b) {
  return std::abs(p[0] - r) < 8 && std::abs(p[1] - g) < 8 && std::abs(p[2] - b) < 8;
}

TEST(PlatformerGame, OnOpenGLPlaysThroughTheCoinsAndThePauseMenu) {
  vexa::test::TempFolder packed("vexa-platformer-run");
  ASSERT_TRUE(packed.ok());
  const std::string command = std::string(VEXA_PACK_EXE) + " " + VEXA_SOURCE_DIR + "/examples/platformer " +
                              packed.path().string() + " > " + packed.file("pack.log") + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << sample_run::read_file(packed.file("pack.log"));
  vexa::test::EngineFolder game;
  fs::copy_file(packed.path() / "entry.parcel", game.dir() / "entry.parcel");
  // Mesa's software driver keeps allocations past its own unloading.
  game.check_leaks = false;
  game.write("settings.vx", std::string("engine = { render = { device = \"opengl\" } }\nplatformer = { frames = 360 step = 0.016666666666666666 }\n"));
  // Key codes: right arrow 1073741903 (scan 79), space 32 (44), Escape 27
  // (41). The Resume button: the menu window at (380, 220) of the canvas,
  // which the camera shows as the window, the button at (50, 50) in it, 100 x 32.
  game.environment = {{"LD_PRELOAD", VEXA_SDL_EVENTS_SHIM},
                      {"VEXA_SDL_EVENTS",
                       "20 key 1073741903 79;100 key 32 44;101 keyup 32 44;210 key 32 44;211 keyup 32 44;"
                       "300 key 27 41;301 keyup 27 41;320 move 480 286;321 down 1 480 286;322 up 1 480 286;"
                       "340 key 27 41;341 keyup 27 41"}};
  const vexa::test::EngineRun r = game.run();
  ASSERT_EQ(r.code, 0) << r.log;
  for (const std::string& line : sample_run::lines_of(r.log))
    EXPECT_FALSE(sample_run::alarming(line)) << line << "\n" << r.log;
  const char* heard[] = {"platformer / coin 1 of 5 at x 250",  "platformer / coin 2 of 5 at x 500",
                         "platformer / coin 3 of 5 at x 820",  "platformer / coin 4 of 5 at x 1010",
                         "platformer / coin 5 of 5 at x 1250", "platformer / the last frame is saved",
                         "platformer / 360 frames done"};
  for (const char* line : heard) EXPECT_NE(r.log.find(line), std::string::npos) << line << "\n" << r.log;
  // Paused, resumed by the button, paused again.
  EXPECT_EQ(sample_run::occurrences(r.log, "platformer / paused"), 2) << r.log;
  EXPECT_EQ(sample_run::occurrences(r.log, "platformer / resumed"), 1) << r.log;
  EXPECT_LT(r.log.find("platformer / coin 5 of 5"), r.log.find("platformer / paused")) << r.log;

  sample_run::Frame f;
  std::string error;
  ASSERT_TRUE(sample_run::decode_frame(game.read("last_frame.png"), f, error)) << error << "\n" << r.log;
  ASSERT_EQ(f.w, 960);
  ASSERT_EQ(f.h, 640);
  // The sky (0.45, 0.7, 0.95) where nothing is drawn.
  EXPECT_TRUE(near_colour(f.window(200, 300), 115, 179, 242));
  // The camera stopped at the level's right end (x 576): the ground's grass
  // top (y 56 to 64) from window x 480 on, and the gap before it.
  EXPECT_TRUE(near_colour(f.window(700, 60), 70, 170, 60));
  EXPECT_TRUE(near_colour(f.window(430, 60), 115, 179, 242)) << "the gap";
  // The score in the top left: white glyphs, not a solid box.
  const auto white = [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
  const int lit = f.count(15, 600, 220, 635, white);
  EXPECT_GT(lit, 150) << "the score";
  EXPECT_LT(lit, 205 * 35 / 2) << "the score";
  // The pause menu: its dark panel 200 x 150 at the window's centre, lighter text on its buttons.
  EXPECT_LT(f.window(400, 280)[0], 60) << "the menu's panel";
  EXPECT_GT(f.count(430, 338, 530, 370, [](const uint8_t* p) { return p[0] > 150; }), 20) << "Resume";
  // The player's red shirt somewhere on the ground right of the gap.
  EXPECT_GT(f.count(480, 64, 950, 120, [](const uint8_t* p) { return p[0] > 180 && p[1] < 80 && p[2] < 80; }), 100)
      << "the player";

  // The whole frame against the reference (a small tolerance for rasterisation).
  const std::vector<uint8_t> small = quarter_size(f);
  const int rw = f.w / 4, rh = f.h / 4;
  const std::string header = "P6\n" + std::to_string(rw) + " " + std::to_string(rh) + "\n255\n";
  if (const char* out = std::getenv("VEXA_WRITE_PLATFORMER_REFERENCE"))
    std::ofstream(out, std::ios::binary) << header << std::string(small.begin(), small.end());
  const std::string reference =
      sample_run::read_file(std::string(VEXA_SOURCE_DIR) + "/tests/script_render_gl/platformer_frame.ppm");
  ASSERT_EQ(reference.compare(0, header.size(), header), 0);
  ASSERT_EQ(reference.size(), header.size() + small.size());
  int off = 0;
  for (size_t i = 0; i < small.size(); ++i)
    if (std::abs((int)small[i] - (int)(uint8_t)reference[header.size() + i]) > 8) ++off;
  EXPECT_LE(off, rw * rh * 3 / 100) << "channels differing from the reference";
}

}  // namespace platformer_game_test
