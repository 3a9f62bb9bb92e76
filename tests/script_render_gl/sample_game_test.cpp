// The sample game (examples/sample) as a player gets it: packed by vexa-pack
// and run by the engine executable, once on the null device (as the parcel's
// settings have it) and once in a window of SDL's offscreen driver on OpenGL
// (Mesa in software). The game quits by itself after 120 frames; its world
// moves a fixed step per frame, so every run ends in the same state. On
// OpenGL a player's input goes into SDL's event queue at fixed frames (a
// library preloaded into the engine pushes it): a click in the world, the
// right arrow held for ten frames, the space bar. The game saves the last
// frame it drew as `last_frame.png` beside itself: that file is compared
// with a kept reference, with key pixels checked (the tile map, the sprites
// of the fallen bodies where the camera puts them, the floor, the title,
// the mesh, the animated picture, the menu and its texts).
// VEXA_WRITE_SAMPLE_REFERENCE=<file.ppm> writes the reference from the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script_render_gl/sample_run.h"
#include "support/engine_folder.h"
#include "support/temp_folder.h"
#include "tools/pack/image_pack.h"

namespace {

namespace fs = std::filesystem;

using sample_run::alarming;
using sample_run::lines_of;
using sample_run::read_file;

// The sample is packed once for every test of the suite.
class SampleGame : public sample_run::PackedSample {};

// The rest position the game logs for its first crate at frame 90 and
// where its camera is ("sample / tick 90, the first crate at [x, y], the
// camera at [x, y]"); false when not logged.
bool first_crate_at(const std::string& log, int& x, int& y, int& camera_x, int& camera_y) {
  const std::string mark = "sample / tick 90, the first crate at [";
  const size_t at = log.find(mark);
  if (at == std::string::npos) return false;
  return std::sscanf(log.c_str() + at + mark.size(), "%d, %d], the camera at [%d, %d]", &x, &y, &camera_x,
                     &camera_y) == 4;
}

TEST_F(SampleGame, RunsHeadlessAndQuitsByItself) {
  const vexa::test::EngineRun r = game_.run();
  EXPECT_EQ(r.code, 0) << r.log;
  EXPECT_NE(r.log.find("sample / ready on `none`"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("sample / 120 frames done, shutting down"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("sample / destroy() after 120 frames"), std::string::npos) << r.log;
  for (const std::string& line : lines_of(r.log)) EXPECT_FALSE(alarming(line)) << line << "\n" << r.log;
  // The crates fell onto the floor (its top at y 56; a crate is 40 high) and rest there.
  int x = 0, y = 0, cx = -1, cy = -1;
  ASSERT_TRUE(first_crate_at(r.log, x, y, cx, cy)) << r.log;
  EXPECT_EQ(cx, 0);
  EXPECT_EQ(cy, 0);
  EXPECT_NEAR(y, 76, 3) << r.log;
  EXPECT_GT(x, 400);
  EXPECT_LT(x, 600);
  // Nothing is drawn on the null device, so no frame is saved.
  EXPECT_FALSE(fs::exists(game_.dir() / "last_frame.png"));
}

// The frame: RGBA rows top first, as the PNG holds them.
struct Frame {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  // Where the camera is: world point (x, y) shows at window point (x - camera_x, y - camera_y).
  int camera_x = 0, camera_y = 0;
  // The pixel at world point (x, y).
  const uint8_t* at(int x, int y) const { return window(x - camera_x, y - camera_y); }
  // The pixel at window units (x, y), from the bottom left.
  const uint8_t* window(int x, int y) const { return rgba.data() + ((size_t)(h - 1 - y) * w + x) * 4; }
};

void expect_near(const Frame& f, int x, int y, int r, int g, int b, const char* what) {
  const uint8_t* p = f.at(x, y);
  EXPECT_NEAR(p[0], r, 6) << what << " at " << x << ", " << y;
  EXPECT_NEAR(p[1], g, 6) << what << " at " << x << ", " << y;
  EXPECT_NEAR(p[2], b, 6) << what << " at " << x << ", " << y;
}

// Pixels in the rectangle (window units, from the bottom left) that `pick` accepts.
template <typename Pick>
int count(const Frame& f, int x0, int y0, int x1, int y1, Pick pick) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (pick(f.at(x, y))) ++n;
  return n;
}

bool sky(const uint8_t* p) { return std::abs(p[0] - 89) < 6 && std::abs(p[1] - 153) < 6 && std::abs(p[2] - 230) < 6; }

// The reference keeps a quarter of the frame's size: each of its pixels is
// the mean of a 4 x 4 block of the frame (RGB).
std::vector<uint8_t> shrink(const Frame& f) {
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

TEST_F(SampleGame, OnOpenGLSavesItsLastFrameAsThePlayerSawIt) {
  // Mesa's software driver keeps allocations past its own unloading.
  game_.check_leaks = false;
  game_.write("settings.vx", std::string("engine = { render = { device = \"opengl\" } }\n"));
  // A player's input through SDL's queue, in window points (y down): a click
  // in the world at (760, 300), world point (760, 340), drops a crate; the
  // right arrow (key code 1073741903, scan code 79) held from frame 30 to 40
  // moves the camera 40 points; the space bar at frame 45 drops a ball; then
  // the menu, which moved with the world: a click on its Beep button (its
  // window at (420, 150) of the canvas, the button at (10, 60) inside,
  // 96 x 28), one on its check (at (10, 130), 16 x 16), one into its text
  // entry (at (10, 160), 200 x 26) and Enter.
  game_.environment = {{"LD_PRELOAD", VEXA_SDL_EVENTS_SHIM},
                       {"VEXA_SDL_EVENTS",
                        "20 move 760 300;21 down 1 760 300;22 up 1 760 300;"
                        "30 key 1073741903 79;40 keyup 1073741903 79;45 key 32 44;46 keyup 32 44;"
                        "60 move 438 224;61 down 1 438 224;62 up 1 438 224;"
                        "70 move 398 288;71 down 1 398 288;72 up 1 398 288;"
                        "80 move 560 323;81 down 1 560 323;82 up 1 560 323;86 key 13 40;87 keyup 13 40"}};
  const vexa::test::EngineRun r = game_.run();
  ASSERT_EQ(r.code, 0) << r.log;
  for (const std::string& line : lines_of(r.log)) EXPECT_FALSE(alarming(line)) << line << "\n" << r.log;
  const char* heard[] = {
      "sample / a crate dropped at [760, 340]",
      "sample / key 1073741903 (scan code 79) pressed",
      "sample / key 32 (scan code 44) pressed",
      "sample / menu / the beep button was clicked: beep",
      "sample / menu / the pyramid turns: false",
      "sample / key 13 (scan code 40) pressed",
      "sample / menu / the title is now vexa tour",
      "sample / the last frame is saved as last_frame.png",
  };
  for (const char* line : heard) EXPECT_NE(r.log.find(line), std::string::npos) << line << "\n" << r.log;
  // A click on the menu drops no crate.
  EXPECT_EQ(r.log.find("sample / a crate dropped at [478"), std::string::npos) << r.log;
  const std::string png = game_.read("last_frame.png");
  ASSERT_FALSE(png.empty()) << r.log;
  vexa::pack::DecodedImage image;
  std::string error;
  ASSERT_TRUE(vexa::pack::decode_image(vexa::pack::Bytes(png.begin(), png.end()), image, error)) << error;
  ASSERT_EQ(image.width, 960);
  ASSERT_EQ(image.height, 640);
  Frame f{image.width, image.height, image.rgba};
  ASSERT_EQ(f.rgba.size(), (size_t)960 * 640 * 4);
  // The arrow held for ten frames moved the camera four points a frame to the right.
  int x = 0, y = 0;
  ASSERT_TRUE(first_crate_at(r.log, x, y, f.camera_x, f.camera_y)) << r.log;
  EXPECT_EQ(f.camera_x, 40) << r.log;
  EXPECT_EQ(f.camera_y, 0) << r.log;

  // The sky: the clear colour (0.35, 0.6, 0.9) where nothing is drawn.
  expect_near(f, 300, 200, 89, 153, 230, "the sky");
  expect_near(f, 600, 250, 89, 153, 230, "the sky where the crates started");
  // The tile map: 6 x 4 cells of 48 points from (40, 300), the editor's top
  // row on top: grass along the top, water in the middle right, stone along
  // the bottom.
  expect_near(f, 64, 468, 86, 160, 70, "a grass tile");
  expect_near(f, 208, 420, 70, 120, 200, "a water tile");
  expect_near(f, 112, 420, 140, 110, 80, "a dirt tile");
  expect_near(f, 160, 324, 120, 120, 130, "a stone tile");
  // The floor's stone sprites: 560 x 32 around (640, 40).
  expect_near(f, 620, 40, 150, 150, 160, "a floor stone");
  expect_near(f, 900, 40, 150, 150, 160, "the last floor stone");
  // The crates and balls fell onto the floor: their sprites fill the band
  // just above it, and none is left in the air where they started.
  auto body = [](const uint8_t* p) {
    return (p[0] > 180 && p[1] > 120 && p[1] < 170 && p[2] < 100) || (p[0] > 200 && p[1] > 90 && p[1] < 140 && p[2] < 60);
  };
  EXPECT_GT(count(f, 360, 58, 920, 96, body), 4000) << "crate boards and balls just above the floor";
  EXPECT_EQ(count(f, 360, 140, 720, 240, body), 0) << "crates in the air";
  // The first crate rests where the log says (its centre lies on its brace or boards).
  const uint8_t* crate = f.at(x, y);
  EXPECT_TRUE(crate[0] > crate[1] && crate[1] > crate[2] && crate[0] > 110) << "the first crate at " << x << ", " << y;
  // The title, white glyphs of DejaVu Sans from (360, 560).
  auto white = [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
  const int lit = count(f, 350, 540, 650, 620, white);
  EXPECT_GT(lit, 300) << "the title is drawn";
  EXPECT_LT(lit, 300 * 80 / 2) << "the title's glyph quads are drawn solid";
  // The pyramid, 120 high around (820, 420): its faces in the colours of their normals, not the sky.
  EXPECT_FALSE(sky(f.at(820, 460))) << "the pyramid";
  EXPECT_GT(count(f, 740, 400, 900, 540, [](const uint8_t* p) { return p[1] > 100 && p[0] < 30 && p[2] < 30; }), 1000)
      << "the pyramid's face turned to the camera (normal up and forward: green)";
  // The animated picture, 40 points wide, on its rail at (80, 520): at the
  // end of the slide's second second it is back at the start.
  expect_near(f, 72, 528, 230, 60, 60, "the picture's upper left (red)");
  expect_near(f, 88, 528, 250, 210, 40, "the picture's upper right (yellow)");
  expect_near(f, 72, 512, 60, 180, 90, "the picture's lower left (green)");
  expect_near(f, 88, 512, 70, 110, 230, "the picture's lower right (blue)");
  // The menu's window, 260 x 200 from (420, 290) of the world: its dark
  // panel, and its slider filled to 980 of 2000 (the gravity).
  expect_near(f, 660, 330, 32, 32, 34, "the menu's panel");
  expect_near(f, 470, 380, 105, 109, 129, "the slider's filled part");
  expect_near(f, 560, 380, 38, 38, 40, "the slider's empty part");
  // The menu's texts, glyphs lighter than anything else of the menu in their
  // boxes (world units): the window's title "Menu" (grey) in the UI's default
  // font, which the game does not register (vexa-pack packs it into every
  // game), and the label, the button and the entry (white) in `sample/font`.
  auto light = [](const uint8_t* p) { return p[0] > 110 && p[1] > 110 && p[2] > 110; };
  const struct {
    int x0, y0, x1, y1;
    const char* what;
  } texts[] = {{440, 466, 560, 490, "the window's title"},
               {430, 438, 670, 458, "the label"},
               {430, 402, 526, 430, "the button's text"},
               {430, 304, 580, 330, "the entry's text"}};
  for (const auto& t : texts) {
    const int n = count(f, t.x0, t.y0, t.x1, t.y1, light);
    EXPECT_GT(n, 20) << t.what;
    EXPECT_LT(n, (t.x1 - t.x0) * (t.y1 - t.y0) / 3) << t.what << ": glyphs, not solid quads";
  }
  // The overlay, in window units whatever the camera: "frame 119" in the
  // lower left, the ring (radius 10) where the mouse was last (560, 317 from the bottom).
  int label = 0;
  for (int wy = 15; wy < 60; ++wy)
    for (int wx = 15; wx < 200; ++wx) label += white(f.window(wx, wy)) ? 1 : 0;
  EXPECT_GT(label, 50) << "the frame label";
  EXPECT_TRUE(white(f.window(570, 317)) || white(f.window(569, 317)) || white(f.window(571, 317))) << "the ring";

  // The whole frame against the reference (a small tolerance for rasterisation).
  const std::vector<uint8_t> small = shrink(f);
  const int rw = f.w / 4, rh = f.h / 4;
  const std::string header = "P6\n" + std::to_string(rw) + " " + std::to_string(rh) + "\n255\n";
  if (const char* out = std::getenv("VEXA_WRITE_SAMPLE_REFERENCE"))
    std::ofstream(out, std::ios::binary) << header << std::string(small.begin(), small.end());
  const std::string reference = read_file(std::string(VEXA_SOURCE_DIR) + "/tests/script_render_gl/sample_frame.ppm");
  ASSERT_EQ(reference.compare(0, header.size(), header), 0);
  ASSERT_EQ(reference.size(), header.size() + small.size());
  int off = 0;
  for (size_t i = 0; i < small.size(); ++i)
    if (std::abs((int)small[i] - (int)(uint8_t)reference[header.size() + i]) > 8) ++off;
  EXPECT_LE(off, rw * rh * 3 / 100) << "channels differing from the reference";
}

// The menu as the game first shows it, before any click on it: the script
// commits its new controls, so the window's panel, the Beep button's face
// and outline, and the window's title are drawn (the camera has not moved:
// world points are window points).
TEST_F(SampleGame, OnOpenGLDrawsItsMenuBeforeAnyClick) {
  const vexa::test::EngineRun r = play_on_opengl("20 move 100 100");
  ASSERT_EQ(r.code, 0) << r.log;
  for (const std::string& line : lines_of(r.log)) EXPECT_FALSE(alarming(line)) << line << "\n" << r.log;
  sample_run::Frame f;
  std::string error;
  ASSERT_TRUE(sample_run::decode_frame(game_.read("last_frame.png"), f, error)) << error << "\n" << r.log;
  ASSERT_EQ(f.w, 960);
  ASSERT_EQ(f.h, 640);
  auto near = [](const uint8_t* p, int r0, int g0, int b0) {
    return std::abs(p[0] - r0) <= 6 && std::abs(p[1] - g0) <= 6 && std::abs(p[2] - b0) <= 6;
  };
  // The window's panel (0.125, 0.125, 0.133) below its controls.
  const uint8_t* panel = f.window(660, 330);
  EXPECT_TRUE(near(panel, 32, 32, 34)) << "the menu's panel: " << (int)panel[0] << ", " << (int)panel[1] << ", "
                                       << (int)panel[2];
  // The Beep button, 96 x 28 from (430, 402): its face in the button fill
  // and its dark outline (0.066) along its left and right edges.
  EXPECT_TRUE(near(f.window(440, 406), 32, 32, 34)) << "the button's face";
  auto outline = [&](const uint8_t* p) { return near(p, 17, 17, 17); };
  EXPECT_GT(f.count(428, 404, 433, 428, outline) + f.count(523, 404, 528, 428, outline), 40) << "the button's outline";
  // The window's title "Menu" in the UI's default font.
  const int title = f.count(440, 466, 560, 490, [](const uint8_t* p) { return p[0] > 110 && p[1] > 110 && p[2] > 110; });
  EXPECT_GT(title, 20) << "the window's title";
  EXPECT_LT(title, 120 * 24 / 3) << "the title's glyphs, not solid quads";
}

}  // namespace
