#pragma once
// Shared set-up of the OpenGL device tests: memory, names, settings and plots
// per test, a fresh hidden window with a real OpenGL 4.3 core context (SDL's
// offscreen driver with the software rasteriser) per test, the device on it,
// captured log lines, shader libraries built from GLSL text with the packing
// library, and helpers that record, replay and read pixels back.

#include <SDL2/SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "render/vexa.render.backend.gl.h"
#include "render/vexa.render.gl.internal.h"
#include "render/vexa.render.shader_library.h"
#include "tools/pack/render_formats.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.runtime.h"
#include "vexa.settings.h"
#include "vx/memory.h"

namespace gl_test {

using namespace vexa::render;
using vexa::ID32;
using vexa::hash32;

inline std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}

inline ID32 id(const char* text) { return vexa::id32(text); }

// The logger and SDL's video exist for the whole program; the log file goes
// into a folder of the program's own, removed at the end.
struct Environment : ::testing::Environment {
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/vexa_render_gl_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    folder_ = folder;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    vx::memory::init(16u << 20);
    vexa::runtime::setup_log("\"test_render_gl\"");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  void TearDown() override {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    vexa::runtime::shutdown_log();
    vx::memory::shutdown();
    std::filesystem::current_path(previous_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::string folder_;
  std::filesystem::path previous_;
};
inline const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

inline constexpr int kWidth = 64;
inline constexpr int kHeight = 48;

class GLTest : public testing::Test {
 protected:
  void SetUp() override {
    baseline_ = vx::memory::default_allocator().total_allocated();
    vexa::names::init();
    vexa::settings::init();
    vexa::plot::init();
    log_lines().clear();
    vexa::log::set_callback(+[](void*, std::string_view t) { log_lines().emplace_back(t); }, nullptr);
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    window_ = SDL_CreateWindow("vexa gl test", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    context_ = SDL_GL_CreateContext(window_);
    ASSERT_NE(context_, nullptr) << SDL_GetError();
    SDL_GL_MakeCurrent(window_, context_);
    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
  }

  void TearDown() override {
    if (device_) {
      device_->shutdown();
      delete device_;
      device_ = nullptr;
    }
    for (ShaderLibrary* lib : libraries_) free_shader_library(vx::memory::default_allocator(), lib);
    libraries_.clear();
    if (context_) {
      glDeleteVertexArrays(1, &vao_);
      SDL_GL_DeleteContext(context_);
    }
    if (window_) SDL_DestroyWindow(window_);
    context_ = nullptr;
    window_ = nullptr;
    vexa::log::set_callback(nullptr, nullptr);
    vexa::plot::destroy();
    vexa::settings::destroy();
    vexa::names::destroy();
    if (!expect_gl_errors_) {
      for (const auto& l : log_lines()) EXPECT_EQ(l.find("vexa / opengl / debug / error"), std::string::npos) << l;
    }
    // The device released everything it allocated.
    EXPECT_EQ(vx::memory::default_allocator().total_allocated(), baseline_);
  }

  BackendGL& start() {
    device_ = new BackendGL();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    device_->get_drawable_size()->width = w;
    device_->get_drawable_size()->height = h;
    device_->init();
    return *device_;
  }

  bool logged(const std::string& part) const {
    for (const auto& l : log_lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  int count_logged(const std::string& part) const {
    int n = 0;
    for (const auto& l : log_lines())
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }

  const ShaderLibrary* library(const char* name, const vexa::pack::ShaderLibraryText& text) {
    const vexa::pack::Bytes bytes = vexa::pack::write_shader_library(text);
    ShaderLibrary* lib =
        parse_shader_library(vx::memory::default_allocator(), id(name), bytes.data(), bytes.size());
    EXPECT_NE(lib, nullptr);
    if (lib) libraries_.push_back(lib);
    return lib;
  }

  // Reads RGBA8 pixels of the framebuffer bound for reading.
  static std::vector<uint8_t> read_pixels(GLuint framebuffer, int w, int h, GLenum buffer) {
    std::vector<uint8_t> pixels((size_t)w * h * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadBuffer(buffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return pixels;
  }

  // Level 0 of an rgba8 image, bottom row first.
  std::vector<uint8_t> image_pixels(u32 image) {
    u32 size = 0;
    u8* bytes = device_->image_get_bytes(image, &size);
    std::vector<uint8_t> out(bytes, bytes + size);
    std::free(bytes);
    return out;
  }

  BackendGL* device_ = nullptr;
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  GLuint vao_ = 0;
  std::vector<ShaderLibrary*> libraries_;
  bool expect_gl_errors_ = false;
  uint32_t baseline_ = 0;
};

// One vertex format slot.
inline VertexAttribute attribute(const char* name, u8 type, i32 offset = 0, u32 step = 0) {
  VertexAttribute a;
  a.name = id(name);
  a.type = type;
  a.offset = offset;
  a.step = step;
  return a;
}

inline ImageDesc image_desc(ImageType type, u8 format, i32 w, i32 h) {
  ImageDesc d;
  d.id = id("test image");
  d.type = type;
  d.format = (ImageFormat)format;
  d.width = w;
  d.height = h;
  return d;
}

inline vexa::pack::ShaderFieldText field(const char* type, const char* name, const char* location,
                                         uint32_t count = 0) {
  return {count, 0, type, location, "", name, location};
}

// A pass into images: colour attachment 0 (and optionally 1), cleared to `clear`.
inline PassDescription image_pass(u32 color, const f32 clear[4], u32 depth = 0) {
  PassDescription pass;
  pass.color[0].image = color;
  pass.color[0].load_action = 2;
  for (int i = 0; i < 4; ++i) pass.color[0].clear[i] = clear[i];
  pass.depth.image = depth;
  pass.depth.load_action = 2;
  pass.depth.clear = 1.0;
  pass.name = id("test pass");
  return pass;
}

// One pixel of an rgba8 buffer of width w (rows bottom first).
inline std::vector<int> pixel(const std::vector<uint8_t>& p, int w, int x, int y) {
  const size_t i = ((size_t)y * w + x) * 4;
  return {p[i], p[i + 1], p[i + 2], p[i + 3]};
}

}  // namespace gl_test
