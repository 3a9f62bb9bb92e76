#pragma once
// A script host with a running renderer on the recording backend: the base
// render data (pipeline, "vexa: shaders", draw bases) loaded as a game's
// parcel would, plus a test library "lib" whose block `All` holds one input
// of every material input type (through an input buffer) and whose block
// `Tex` holds an image. Scripts run in modules of their own; `fails` runs a
// statement in a fiber and answers its error.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "render/vexa.render.h"
#include "script/host/host_fixture.h"
#include "support/render_recording_backend.h"
#include "tools/pack/render_base.h"
#include "tools/pack/render_formats.h"
#include "vexa.log.h"
#include "tests/support/render_base_data.h"

namespace render_script_test {

using render_test::RecordingBackend;
using vexa::hash32;
using vexa::ID32;

inline std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}

inline vexa::pack::ShaderFieldText field(const char* type, const char* name, uint32_t count = 0) {
  return {count, 0, type, std::string("m_") + name, "", name, name};
}

// Every input type in one buffer block, an image in another block.
inline vexa::pack::ShaderLibraryText all_types_library() {
  using namespace vexa::pack;
  static const char* kTypes[] = {"bool", "bool2", "bool4", "int",  "int2",   "int4",   "uint",
                                 "uint2", "uint4", "float", "float2", "float4", "mat4"};
  ShaderLibraryText lib;
  ShaderTypeText type;
  type.name = "All";
  std::vector<ShaderTypeMemberText> members;
  std::vector<ShaderFieldText> fields;
  for (const char* t : kTypes) {
    const std::string name = std::string("in_") + t;
    members.push_back({name, t, 0, {}});
    fields.push_back(field(t, name.c_str()));
  }
  members.push_back({"in_array", "float4", 2, {}});
  fields.push_back(field("float4", "in_array", 2));
  type.kinds.push_back({hash32("Uniform"), members});
  lib.types.push_back(type);
  ShaderBlockText all;
  all.type = "All";
  all.name = "all";
  all.is_buffer = 1;
  all.kinds.push_back({hash32("Uniform"), fields});
  ShaderBlockText tex;
  tex.type = "Tex";
  tex.name = "tex";
  tex.kinds.push_back({hash32("ImageAndSampler"), {field("image2D", "in_image")}});
  ShaderBackendText glsl;
  glsl.language = hash32("glsl.330");
  glsl.functions.push_back({"vs", {all}, "void main() { gl_Position = vec4(0); }"});
  glsl.functions.push_back({"fs", {all, tex}, "void main() {}"});
  lib.backends.push_back(glsl);
  return lib;
}

class RenderHostTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    log_lines().clear();
    vexa::log::set_callback(+[](void*, std::string_view t) { log_lines().emplace_back(t); }, nullptr);
    device_ = new RecordingBackend();
    device_->init();
    render_ = vexa::render::create(device_);
    ASSERT_NE(render_, nullptr);
    // The base render data, as every game's parcel carries it.
    ASSERT_TRUE(vexa::test::load_base_render_data(render_));
    const vexa::pack::Bytes lib = vexa::pack::write_shader_library(all_types_library());
    ASSERT_TRUE(vexa::render::define_emsl_library(render_, vexa::id32("lib"), lib.data(), lib.size()));
    vexa::render::ready(render_);
    vexa::runtime::game::render = render_;
  }

  void TearDown() override {
    vexa::runtime::game::render = nullptr;
    vexa::script::shutdown();
    if (render_) vexa::render::destroy(render_);
    render_ = nullptr;
    delete device_;
    device_ = nullptr;
    vexa::log::set_callback(nullptr, nullptr);
    vexa::test::stop_script_services();
  }

  static constexpr const char* kImports =
      "import \"vexa: render\" for Render, Geometry, InputBuffer, Material, MaterialInputBlock, Atlas, Image\n"
      "import \"vexa: bytes\" for Floats, Bytes, Uint16\n";

  // Runs `source` (after the imports) in a module of its own; answers what it
  // printed, without the engine's own log lines (kept for `logged`).
  std::string script(const std::string& source) {
    const std::string name = "test_" + std::to_string(++modules_);
    const std::string out = run_ok(std::string(kImports) + source, name.c_str());
    printed_ += out;
    std::istringstream in(out);
    std::string line, kept;
    while (std::getline(in, line))
      if (line.rfind("vexa / ", 0) != 0) kept += line + "\n";
    return kept;
  }

  // Runs `setup`, then `statement` inside a fiber; answers the fiber's error ("none" without one).
  std::string fails(const std::string& setup, const std::string& statement) {
    const std::string out = script(setup + "\nvar f__ = Fiber.new {\n" + statement +
                                   "\n}\nf__.try()\nSys.print(\"error: %(f__.error)\")\n");
    const size_t at = out.rfind("error: ");
    if (at == std::string::npos) return "<no output>";
    std::string text = out.substr(at + 7);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text == "null" ? "none" : text;
  }

  // The last printed line as a number.
  static double number(const std::string& out) {
    std::istringstream in(out);
    std::string line, last;
    while (std::getline(in, line))
      if (!line.empty()) last = line;
    return std::stod(last);
  }

  // Whether the engine logged a line holding `part` (without a log file the
  // logger prints to the standard output, which the scripts' runs capture).
  bool logged(const std::string& part) const {
    if (printed_.find(part) != std::string::npos) return true;
    for (const auto& l : log_lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  // Handle bits of a script number.
  static uint32_t low(double handle) { return (uint32_t)(uint64_t)handle; }
  static uint32_t tag(double handle) { return (uint32_t)(((uint64_t)handle >> 32) & 0xFF); }

  RecordingBackend* device_ = nullptr;
  vexa::render::Render* render_ = nullptr;
  int modules_ = 0;
  std::string printed_;
};

}  // namespace render_script_test
