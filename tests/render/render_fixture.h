#pragma once
// Shared set-up of the renderer tests: memory, names, settings, plots and the
// asset store per test, a renderer on the recording backend, captured log
// lines, and a small shader library and basis built with the packing library.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assets/vexa.assets.h"
#include "render/vexa.render.h"
#include "tests/support/render_recording_backend.h"
#include "tools/pack/render_formats.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.settings.h"
#include "vx/memory.h"

namespace render_test {

using vexa::ID32;
using vexa::hash32;
using vexa::pack::Bytes;

inline std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}

inline ID32 id(const char* text) { return vexa::id32(text); }

// The float4 / float / image words of a material input value.
inline vexa::pack::MaterialInputValue float4_input(const char* name, float x, float y, float z, float w) {
  vexa::pack::MaterialInputValue v{id(name), 12, 0, {}};
  for (float f : {x, y, z, w}) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    v.words.push_back(u);
  }
  return v;
}
inline vexa::pack::MaterialInputValue float_input(const char* name, float x) {
  uint32_t u;
  std::memcpy(&u, &x, 4);
  return {id(name), 10, 0, {u}};
}

inline vexa::pack::ShaderFieldText field(const char* type, const char* name, uint32_t count = 0) {
  return {count, 0, type, std::string("m_") + name, "", name, name};
}

// A library with the engine blocks `Draw`, `View`, `Frame`, a material block
// `Mat` {color float4, scale float} read through an input buffer, a block
// `Tex` {tex image2D} read without one, and a shared block type `Light`
// {light float4}. Functions "vs" (Draw, Mat) and "fs" (Mat, Frame, Tex, Light)
// are compiled for "glsl.330"; `fs_source` lets a reload change the source.
inline vexa::pack::ShaderLibraryText test_library(const std::string& fs_source = "void main() {}") {
  using namespace vexa::pack;
  auto type = [](const char* name, std::vector<ShaderTypeMemberText> members) {
    ShaderTypeText t;
    t.name = name;
    t.kinds.push_back({hash32("Uniform"), std::move(members)});
    return t;
  };
  ShaderLibraryText lib;
  lib.types.push_back(type("Draw", {{"world", "mat4", 0, {}}}));
  lib.types.push_back(type("View", {{"proj", "mat4", 0, {}}}));
  lib.types.push_back(type("Frame", {{"time", "float", 0, {}}, {"index", "int", 0, {}}}));
  lib.types.push_back(type("Mat", {{"color", "float4", 0, {}}, {"scale", "float", 0, {}}}));
  lib.types.push_back(type("Light", {{"light", "float4", 0, {}}}));
  auto block = [](const char* type, const char* name, uint32_t buffer, ID32 kind,
                  std::vector<ShaderFieldText> fields) {
    ShaderBlockText b;
    b.type = type;
    b.name = name;
    b.is_buffer = buffer;
    b.kinds.push_back({kind, std::move(fields)});
    return b;
  };
  const ID32 uniform = hash32("Uniform");
  ShaderBlockText draw = block("Draw", "draw", 1, uniform, {field("mat4", "world")});
  ShaderBlockText frame = block("Frame", "frame", 1, uniform, {field("float", "time"), field("int", "index")});
  ShaderBlockText mat = block("Mat", "mat", 1, uniform, {field("float4", "color"), field("float", "scale")});
  ShaderBlockText tex = block("Tex", "tex", 0, hash32("ImageAndSampler"), {field("image2D", "tex")});
  ShaderBlockText light = block("Light", "light", 1, uniform, {field("float4", "light")});
  ShaderBackendText glsl;
  glsl.language = hash32("glsl.330");
  glsl.functions.push_back({"vs", {draw, mat}, "void main() { gl_Position = vec4(0); }"});
  glsl.functions.push_back({"fs", {mat, frame, tex, light}, fs_source});
  lib.backends.push_back(glsl);
  return lib;
}

inline vexa::pack::MaterialBasisText test_basis(ID32 library) {
  vexa::pack::MaterialBasisText b;
  b.vertex_format = hash32("pos");
  b.vertex[0] = library, b.vertex[1] = id("vs");
  b.fragment[0] = library, b.fragment[1] = id("fs");
  b.layers = {hash32("default")};
  b.inputs = {float4_input("color", 1, 0.5f, 0.25f, 1), float_input("scale", 2)};
  return b;
}

// The logger exists for the whole program, as in the engine; its file goes
// into a folder of the test program's own, removed at the end.
// A death test's child process starts in the parent's folder and ends without
// tearing down, so it logs there instead of making a folder it would leave.
struct LogEnvironment : ::testing::Environment {
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    in_death_test_child_ = !GTEST_FLAG_GET(internal_run_death_test).empty();
    if (!in_death_test_child_) {
      const char* base = std::getenv("TMPDIR");
      std::string folder = std::string(base && *base ? base : "/tmp") + "/vexa_render_test_XXXXXX";
      ASSERT_NE(mkdtemp(folder.data()), nullptr);
      folder_ = folder;
      std::filesystem::current_path(folder_);
    }
    vx::memory::init(16u << 20);
    vexa::runtime::setup_log("\"test_render\"");
  }
  void TearDown() override {
    vexa::runtime::shutdown_log();
    vx::memory::shutdown();
    std::filesystem::current_path(previous_);
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  std::string folder_;
  std::filesystem::path previous_;
  bool in_death_test_child_ = false;
};
inline const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

class RenderTest : public testing::Test {
 protected:
  void SetUp() override {
    baseline_ = vx::memory::default_allocator().total_allocated();
    vexa::names::init();
    vexa::settings::init();
    vexa::plot::init();
    vexa::assets::init();
    log_lines().clear();
    vexa::log::set_callback(+[](void*, std::string_view t) { log_lines().emplace_back(t); }, nullptr);
  }
  void TearDown() override {
    if (render_) vexa::render::destroy(render_);
    render_ = nullptr;
    delete device_;
    device_ = nullptr;
    vexa::log::set_callback(nullptr, nullptr);
    vexa::assets::unload_all();
    vexa::plot::destroy();
    vexa::settings::destroy();
    vexa::names::destroy();
    // The renderer and its device released everything they allocated.
    EXPECT_EQ(vx::memory::default_allocator().total_allocated(), baseline_);
  }

  Render* start() {
    device_ = new RecordingBackend();
    device_->init();
    render_ = vexa::render::create(device_);
    return render_;
  }

  bool logged(const std::string& part) const {
    for (const auto& l : log_lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  // Library "lib", vertex format "pos" and, when asked, the basis "basis".
  void define_test_assets(bool basis = true) {
    const Bytes lib = vexa::pack::write_shader_library(test_library());
    ASSERT_TRUE(vexa::render::define_emsl_library(render_, id("lib"), lib.data(), lib.size()));
    vexa::pack::RenderVertexFormat pos{hash32("pos"), {{id("position"), 14, 0, 0, 0}}, {8}};
    const Bytes pipeline = vexa::pack::write_render_pipeline({pos}, {});
    ASSERT_TRUE(vexa::render::load_render_pipeline(render_, id("pipeline"), pipeline.data(), pipeline.size()));
    if (!basis) return;
    const Bytes b = vexa::pack::write_material_basis(test_basis(id("lib")));
    ASSERT_TRUE(vexa::render::load_material_basis(render_, id("basis"), b.data(), b.size()));
  }

  RecordingBackend* device_ = nullptr;
  Render* render_ = nullptr;
  uint32_t baseline_ = 0;
};

}  // namespace render_test
