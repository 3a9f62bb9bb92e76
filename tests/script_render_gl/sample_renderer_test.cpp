// The sample game's renderer script (examples/sample/renderer.wren) driven
// as the engine drives it: constructed, made ready and ticked, with the
// frame's queue replayed. On a real OpenGL device (SDL's offscreen driver)
// the window's frame is read back and compared with a reference image; on
// the null device the same script runs without an error.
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

TEST_F(SampleRendererTest, FrameOnOpenGLShowsTheSceneAndThePass) {
  start(true);
  run_sample(2);
  const std::vector<uint8_t> frame = read_frame();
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

  // The whole frame against the reference (a small tolerance for rasterisation).
  const std::string reference = read_text(std::string(VEXA_SOURCE_DIR) + "/tests/script_render_gl/sample_frame.ppm");
  const std::string header = "P6\n64 64\n255\n";
  ASSERT_EQ(reference.compare(0, header.size(), header), 0);
  ASSERT_EQ(reference.size(), header.size() + frame.size());
  int off = 0;
  for (size_t i = 0; i < frame.size(); ++i) {
    // The file holds rows top first.
    const size_t row = i / (kSize * 3), col = i % (kSize * 3);
    const uint8_t want = (uint8_t)reference[header.size() + (kSize - 1 - row) * kSize * 3 + col];
    if (std::abs((int)frame[i] - (int)want) > 8) ++off;
  }
  EXPECT_LE(off, kSize * kSize * 3 / 100) << "channels differing from the reference";
}

TEST_F(SampleRendererTest, NullDeviceRunsTheSameScript) {
  start(false);
  run_sample(3);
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
