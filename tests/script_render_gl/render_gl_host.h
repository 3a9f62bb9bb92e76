#pragma once
// A script host with the renderer on a real OpenGL device (a hidden window of
// SDL's offscreen driver) or on the null device, with the base render data
// loaded as a game's parcel carries it; and the sample game's renderer script
// driven as the engine drives it.
#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <fstream>
#include <sstream>

#include "render/vexa.render.backend.gl.h"
#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.h"
#include "script/host/host_fixture.h"
#include "tools/pack/render_base.h"

namespace render_gl_script_test {

inline constexpr int kSize = 64;

struct VideoEnvironment : ::testing::Environment {
  void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
  void TearDown() override {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
  }
};
inline const auto* const kVideo = ::testing::AddGlobalTestEnvironment(new VideoEnvironment);

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RenderGLHostTest : public HostTest {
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

}  // namespace render_gl_script_test
