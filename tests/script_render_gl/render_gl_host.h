#pragma once
// A script host with the renderer on a real OpenGL device (a hidden window of
// SDL's offscreen driver) or on the null device, with the base render data
// loaded as a game's parcel carries it, and the sample game's font.
#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <fstream>
#include <sstream>

#include "assets/vexa.assets.h"
#include "input/vexa.input.h"
#include "render/vexa.draw.h"
#include "render/vexa.render.backend.gl.h"
#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.h"
#include "script/host/host_fixture.h"
#include "render/vexa.render.text.h"
#include "shapes/vexa.shapes.2d.h"
#include "support/temp_folder.h"
#include "tools/pack/assets_parcels.h"
#include "tools/pack/font_compiler.h"
#include "tools/pack/image_pack.h"
#include "tools/pack/render_base.h"
#include "tests/support/render_base_data.h"

namespace render_gl_script_test {

// The sample's own window size (960 x 640 by its settings): the game draws
// in window units of that size.
inline constexpr int kWidth = 960;
inline constexpr int kHeight = 640;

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
    if (game_services_) {
      vexa::render::draw::shutdown();
      vexa::shapes::shutdown();
      vexa::input::destroy();
      game_services_ = false;
    }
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

  // The renderer on an OpenGL window of kWidth x kHeight, or on the null device.
  void start(bool opengl) {
    if (opengl) {
      SDL_GL_ResetAttributes();
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
      SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
      SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
      window_ = SDL_CreateWindow("vexa sample", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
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
    ASSERT_TRUE(vexa::test::load_base_render_data(render_));
    vexa::render::ready(render_);
    vexa::runtime::game::render = render_;
  }

  // DejaVu Sans as the sample's parcel.vx compiles it (page 256, cell 32,
  // printable ASCII) and as vexa-pack carries it: the face and the compiled
  // font both named "sample/font", with no settings block naming the face,
  // loaded through the asset store's loaders as the game's parcel is.
  void load_sample_font() {
    vexa::test::TempFolder folder("vexa-sample-font");
    ASSERT_TRUE(folder.ok());
    const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    vexa::pack::FontCompileOptions options;
    options.page_size = 256, options.cell_size = 32;
    const std::string path = folder.file("sample.font");
    testing::internal::CaptureStdout();
    const bool compiled = vexa::pack::compile_font(dejavu, path, options, {{32, 126}}, {});
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(compiled);
    const std::string face = read_text(dejavu), font = read_text(path);
    vexa::pack::ReleaseParcel parcel;
    parcel.types.push_back({"vexa: type/font.face.asset", {}, {{"sample/font", {face.begin(), face.end()}}}});
    parcel.types.push_back({"vexa: type/font.asset", {}, {{"sample/font", {font.begin(), font.end()}}}});
    font_parcel_ = vexa::pack::write_release_parcel(parcel);
    vexa::ByteReader reader(font_parcel_.data(), font_parcel_.size());
    ASSERT_TRUE(vexa::assets::load_release_parcel(reader));
    ASSERT_NE(vexa::assets::get_handle(vexa::render::kTypeFont, vexa::id32("sample/font")), 0u);
  }

  // The window's back buffer, RGB, bottom row first.
  static std::vector<uint8_t> read_frame() {
    std::vector<uint8_t> rgba((size_t)kWidth * kHeight * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    return rgb;
  }

  // The pixel at view coordinates (x, y): the view shows -2 to 2 on both axes.
  static const uint8_t* at(const std::vector<uint8_t>& rgb, float x, float y) {
    const int px = (int)((x / 4 + 0.5f) * kWidth);
    const int py = (int)((y / 4 + 0.5f) * kHeight);
    return rgb.data() + ((size_t)py * kWidth + px) * 3;
  }

  vexa::render::Backend* device_ = nullptr;
  vexa::render::Render* render_ = nullptr;
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  GLuint vao_ = 0;
  // Set by a test that starts the input, shape and draw services.
  bool game_services_ = false;
  vexa::pack::Bytes font_parcel_;
};

}  // namespace render_gl_script_test
