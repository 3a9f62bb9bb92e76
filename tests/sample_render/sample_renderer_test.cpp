// The sample game's renderer script (examples/sample/renderer.wren) driven
// as the engine drives it: constructed, made ready and ticked, with the
// frame's queue replayed. On a real OpenGL device (SDL's offscreen driver)
// the window's frame is read back and compared with a reference image; on
// the null device the same script runs without an error.
#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <fstream>
#include <sstream>

#include "render/vexa.render.backend.gl.h"
#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.h"
#include "script/host/host_fixture.h"
#include "tools/pack/render_base.h"

namespace {

constexpr int kSize = 64;

struct VideoEnvironment : ::testing::Environment {
  void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
  void TearDown() override {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
  }
};
const auto* const kVideo = ::testing::AddGlobalTestEnvironment(new VideoEnvironment);

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SampleRendererTest : public HostTest {
 protected:
  void TearDown() override {
    vexa::runtime::game::render = nullptr;
    vexa::script::shutdown();
    if (render_) vexa::render::destroy(render_);
    render_ = nullptr;
    if (device_) {
      device_->shutdown();
      delete device_;
      device_ = nullptr;
    }
    if (context_) {
      glDeleteVertexArrays(1, &vao_);
      SDL_GL_DeleteContext(context_);
    }
    if (window_) SDL_DestroyWindow(window_);
    context_ = nullptr;
    window_ = nullptr;
    vexa::test::stop_script_services();
  }

  // The renderer on an OpenGL window of kSize x kSize, or on the null device.
  void start(bool opengl) {
    if (opengl) {
      SDL_GL_ResetAttributes();
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
      SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
      window_ = SDL_CreateWindow("vexa sample", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
      ASSERT_NE(window_, nullptr) << SDL_GetError();
      context_ = SDL_GL_CreateContext(window_);
      ASSERT_NE(context_, nullptr) << SDL_GetError();
      SDL_GL_MakeCurrent(window_, context_);
      glGenVertexArrays(1, &vao_);
      glBindVertexArray(vao_);
      auto* gl = new vexa::render::BackendGL();
      int w = 0, h = 0;
      SDL_GL_GetDrawableSize(window_, &w, &h);
      gl->get_drawable_size()->width = w;
      gl->get_drawable_size()->height = h;
      device_ = gl;
    } else {
      device_ = new vexa::render::BackendNone();
    }
    device_->init();
    render_ = vexa::render::create(device_);
    ASSERT_NE(render_, nullptr);
    // The base render data, as every game's parcel carries it.
    std::vector<vexa::pack::Name> names;
    std::vector<vexa::pack::Item> items;
    std::string error;
    ASSERT_TRUE(vexa::pack::add_base_render_items(names, items, &error)) << error;
    for (auto type : {vexa::pack::AssetType::render_pipeline, vexa::pack::AssetType::shaders,
                      vexa::pack::AssetType::material_basis})
      for (const auto& item : items) {
        if (item.type != type) continue;
        const uint8_t* b = item.payload.data();
        if (type == vexa::pack::AssetType::render_pipeline)
          ASSERT_TRUE(vexa::render::load_render_pipeline(render_, item.id, b, item.payload.size()));
        else if (type == vexa::pack::AssetType::shaders)
          ASSERT_TRUE(vexa::render::define_emsl_library(render_, item.id, b, item.payload.size()));
        else
          ASSERT_TRUE(vexa::render::load_material_basis(render_, item.id, b, item.payload.size()));
      }
    vexa::render::ready(render_);
    vexa::runtime::game::render = render_;
  }

  // Runs the sample's renderer module, constructs its Renderer, makes it ready
  // and runs `frames` frames (tick, then the frame's replay).
  void run_sample(int frames) {
    const std::string source = read_text(std::string(VEXA_SOURCE_DIR) + "/examples/sample/renderer.wren");
    ASSERT_FALSE(source.empty());
    run_ok(source, "renderer");
    run_ok("import \"renderer\" for Renderer\nvar renderer = Renderer.new()\nrenderer.ready()\n", "drive");
    for (int f = 0; f < frames; ++f) {
      const std::string name = "frame_" + std::to_string(f);
      run_ok("import \"drive\" for renderer\nrenderer.tick(1 / 60)\n", name.c_str());
      vexa::render::frame_submit(render_);
    }
  }

  // The window's back buffer, RGB, bottom row first.
  static std::vector<uint8_t> read_frame() {
    std::vector<uint8_t> rgba((size_t)kSize * kSize * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    return rgb;
  }

  // The pixel at view coordinates (x, y): the view shows -2 to 2 on both axes.
  static const uint8_t* at(const std::vector<uint8_t>& rgb, float x, float y) {
    const int px = (int)((x / 4 + 0.5f) * kSize);
    const int py = (int)((y / 4 + 0.5f) * kSize);
    return rgb.data() + ((size_t)py * kSize + px) * 3;
  }

  vexa::render::Backend* device_ = nullptr;
  vexa::render::Render* render_ = nullptr;
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  GLuint vao_ = 0;
};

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
  const std::string reference = read_text(std::string(VEXA_SOURCE_DIR) + "/tests/sample_render/sample_frame.ppm");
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
