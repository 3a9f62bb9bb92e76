// The sample game's renderer script (examples/sample/renderer.wren) driven
// as the engine drives it: constructed, made ready and ticked, with the
// frame's queue replayed, and the game's entry module (main.wren) drawing
// into its draw set, which the renderer submits in window units. On a real
// OpenGL device (SDL's offscreen driver) the window's frame is read back and
// compared with a reference image; VEXA_WRITE_SAMPLE_REFERENCE=<file.ppm>
// writes the frame out as well. On the null device the same scripts run
// without an error.
#include <algorithm>
#include <cstdlib>

#include "script_render_gl/render_gl_host.h"

namespace render_gl_script_test {
namespace {

using SampleRendererTest = RenderGLHostTest;

// Colours within a few steps of eight bits.
void expect_near(const uint8_t* got, int r, int g, int b, const char* where) {
  EXPECT_NEAR(got[0], r, 3) << where;
  EXPECT_NEAR(got[1], g, 3) << where;
  EXPECT_NEAR(got[2], b, 3) << where;
}

constexpr int kReferenceWidth = kWidth / 4, kReferenceHeight = kHeight / 4;

// The frame (RGB, bottom row first) shrunk to the reference's size.
std::vector<uint8_t> shrink(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out((size_t)kReferenceWidth * kReferenceHeight * 3);
  for (int y = 0; y < kReferenceHeight; ++y)
    for (int x = 0; x < kReferenceWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = 0; dy < 4; ++dy)
          for (int dx = 0; dx < 4; ++dx) sum += rgb[((size_t)(y * 4 + dy) * kWidth + x * 4 + dx) * 3 + c];
        out[((size_t)y * kReferenceWidth + x) * 3 + c] = (uint8_t)((sum + 8) / 16);
      }
  return out;
}

// The pixel at window units (x, y) of the sample's 960 x 640 window, from the bottom left.
const uint8_t* at_window(const std::vector<uint8_t>& rgb, float x, float y) {
  const int px = (int)(x * kWidth / 960), py = (int)(y * kHeight / 640);
  return rgb.data() + ((size_t)py * kWidth + px) * 3;
}

TEST_F(SampleRendererTest, FrameOnOpenGLShowsTheSceneThePassAndTheGamesDrawing) {
  start(true);
  run_sample(2, true);
  const std::vector<uint8_t> frame = read_frame();
  // The reference keeps a quarter of the window's size: each of its pixels
  // is the mean of a 4 x 4 block of the frame.
  const std::vector<uint8_t> small = shrink(frame);
  const std::string header =
      "P6\n" + std::to_string(kReferenceWidth) + " " + std::to_string(kReferenceHeight) + "\n255\n";
  if (const char* out = std::getenv("VEXA_WRITE_SAMPLE_REFERENCE")) {
    std::ofstream file(out, std::ios::binary);
    file << header;
    for (int row = kReferenceHeight - 1; row >= 0; --row)
      file.write(reinterpret_cast<const char*>(small.data()) + (size_t)row * kReferenceWidth * 3,
                 kReferenceWidth * 3);
  }
  // The clear colour (0.2, 0.4, 0.8) where neither the triangle nor the pass lands.
  expect_near(at(frame, -1.8f, -1.8f), 51, 102, 204, "bottom left");
  expect_near(at(frame, 1.8f, 1.8f), 51, 102, 204, "top right");
  expect_near(at(frame, -1.6f, 0.5f), 51, 102, 204, "left");
  // The pass takes green out of the background it covers...
  expect_near(at(frame, -0.9f, 0.6f), 51, 0, 204, "left of the triangle, under the pass");
  // ...and out of the triangle (red 1, blue between 0 and 1 there).
  const uint8_t* centre = at(frame, 0, 0);
  EXPECT_NEAR(centre[0], 255, 3);
  EXPECT_NEAR(centre[1], 0, 3);
  // Below y = -1 the triangle keeps its green (orange at the bottom: 1, 0.5, 0).
  const uint8_t* bottom = at(frame, 0, -1.35f);
  EXPECT_NEAR(bottom[0], 255, 3);
  EXPECT_GT(bottom[1], 120);
  EXPECT_LT(bottom[2], 40);

  // The game's drawing, in window units: the box filled where the shape
  // store has it (centre (4, 0), world units of 40 points from (80, 200)).
  expect_near(at_window(frame, 240, 200), 51, 128, 255, "the box's fill");
  expect_near(at_window(frame, 180, 200), 51, 102, 204, "left of the box: the clear colour");
  // The picture (examples/sample/images/picture.png) on its image quad
  // (400, 20, 64 x 64), upright: red and yellow above green and blue.
  expect_near(at_window(frame, 408, 76), 230, 60, 60, "the picture's upper left");
  expect_near(at_window(frame, 456, 76), 250, 210, 40, "the picture's upper right");
  expect_near(at_window(frame, 408, 28), 60, 180, 90, "the picture's lower left");
  expect_near(at_window(frame, 456, 28), 70, 110, 230, "the picture's lower right");
  
  // The label "frame 2" (20, 320, 300 x 30, size 24; lines go down from the
  // top of its bounds): white glyphs over the clear colour. They are sampled
  // from the font's page: much of the box around the lit pixels stays unlit,
  // where glyph quads drawn solid would light it all.
  int lit = 0, x0 = kWidth, x1 = -1, y0 = kHeight, y1 = -1;
  for (int y = 280 * kHeight / 640; y < 330 * kHeight / 640; ++y)
    for (int x = 10 * kWidth / 960; x < 320 * kWidth / 960; ++x) {
      const uint8_t* p = frame.data() + ((size_t)y * kWidth + x) * 3;
      if (p[0] > 150 && p[1] > 150 && p[2] > 150) {
        ++lit;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
  EXPECT_GT(lit, 10) << "the label is drawn";
  if (lit > 0) EXPECT_LT(lit, (x1 - x0 + 1) * (y1 - y0 + 1) * 3 / 4) << "the label's glyph quads are drawn solid";

  // The whole frame against the reference (a small tolerance for rasterisation).
  const std::string reference = read_text(std::string(VEXA_SOURCE_DIR) + "/tests/script_render_gl/sample_frame.ppm");
  ASSERT_EQ(reference.compare(0, header.size(), header), 0);
  ASSERT_EQ(reference.size(), header.size() + small.size());
  int off = 0;
  for (size_t i = 0; i < small.size(); ++i) {
    // The file holds rows top first.
    const size_t row = i / (kReferenceWidth * 3), col = i % (kReferenceWidth * 3);
    const uint8_t want = (uint8_t)reference[header.size() + (kReferenceHeight - 1 - row) * kReferenceWidth * 3 + col];
    if (std::abs((int)small[i] - (int)want) > 8) ++off;
  }
  EXPECT_LE(off, kReferenceWidth * kReferenceHeight * 3 / 100) << "channels differing from the reference";
}

TEST_F(SampleRendererTest, NullDeviceRunsTheSameScript) {
  start(false);
  run_sample(3, true);
  EXPECT_FALSE(vexa::runtime::shutdown_requested());
  // The script's objects exist: a path of two layers and a set of one geometry.
  const vexa::render::RenderPath* path = nullptr;
  for (uint32_t i = 1; i < render_->_paths.size(); ++i)
    if (render_->_paths._items[i] && render_->_paths._items[i]->layers.size == 2) path = render_->_paths._items[i];
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->layers[0]->kind, vexa::render::kLayerRender);
  EXPECT_EQ(path->layers[1]->kind, vexa::render::kLayerPass);
}

}  // namespace
}  // namespace render_gl_script_test
