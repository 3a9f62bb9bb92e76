/*
 * Describes a shader library, a vertex format and material bases as text structs, encodes them
 * with the pack writers and loads the bytes through the renderer's own entry points, so derived
 * tests run the readers as well. start_ready comes first, because the helpers that define bases,
 * geometries and paths all work on render_. Once a test has drawn, kinds and of read back what the
 * device recorded in its command list.
 */
#pragma once
// Set-up shared by the tests of geometry, sets, paths, computes and the
// instancer: the engine library "vexa: shaders" whose Draw, View and Frame
// types have the engine's constant layouts, a material type `Mat`, a compute
// function "cs" with a storage block `Particles`, the vertex format "pos"
// (two attributes in buffers 0 and 1), bases made to order and a ready
// renderer on the recording backend.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/render/render_fixture.h"

namespace render_test {

// Blocks name their type by string, and every block below has its type in lib.types. The functions
// share one empty body, so they differ only in name and in the blocks they list.
inline vexa::pack::ShaderLibraryText engine_library() {
  using namespace vexa::pack;
  auto type = [](const char* name, std::vector<ShaderTypeMemberText> members) {
    ShaderTypeText t;
    t.name = name;
    t.kinds.push_back({hash32("Uniform"), std::move(members)});
    return t;
  };
  ShaderLibraryText lib;
  lib.types.push_back(type("Draw", {{"mvp", "mat4", 0, {}}, {"world", "mat4", 0, {}}, {"normal", "mat4", 0, {}},
                                    {"instanced", "uint", 0, {}}}));
  lib.types.push_back(type("View", {{"proj", "mat4", 0, {}}, {"proj_inverse", "mat4", 0, {}}, {"view", "mat4", 0, {}},
                                    {"view_inverse", "mat4", 0, {}}, {"camera_position", "float4", 0, {}},
                                    {"rect", "float4", 0, {}}, {"target_region", "float4", 0, {}},
                                    {"fov", "float2", 0, {}}, {"near_far", "float2", 0, {}},
                                    {"resolution", "float2", 0, {}}}));
  lib.types.push_back(type("Frame", {{"time", "float", 0, {}}, {"index", "int", 0, {}}}));
  lib.types.push_back(type("Mat", {{"color", "float4", 0, {}}}));
  lib.types.push_back(type("Particles", {{"speed", "float4", 0, {}}}));
  auto block = [](const char* type, const char* name, uint32_t slot, std::vector<ShaderFieldText> fields) {
    ShaderBlockText b;
    b.type = type;
    b.name = name;
    b.is_buffer = 1;
    b.slot = slot;
    b.kinds.push_back({hash32("Uniform"), std::move(fields)});
    return b;
  };
  // Slots have gaps, so a slot is not a position in a function's list: particles stands third in
  // cs but has slot 7.
  ShaderBlockText draw = block("Draw", "draw", 0, {field("mat4", "mvp")});
  ShaderBlockText view = block("View", "view", 1, {field("mat4", "proj")});
  ShaderBlockText frame = block("Frame", "frame", 2, {field("float", "time")});
  ShaderBlockText mat = block("Mat", "mat", 5, {field("float4", "color")});
  ShaderBlockText particles = block("Particles", "particles", 7, {field("float4", "speed")});
  ShaderBackendText glsl;
  glsl.language = hash32("glsl.330");
  glsl.functions.push_back({"vs", {draw, view, mat}, "void main() {}"});
  glsl.functions.push_back({"fs", {mat, frame}, "void main() {}"});
  // cs lists mat twice, second and fourth, with the same slot 5, so code that walks a function's
  // blocks meets a duplicate here.
  glsl.functions.push_back({"cs", {frame, mat, particles, mat}, "void main() {}"});
  glsl.functions.push_back({"cs_engine", {draw, view, frame}, "void main() {}"});
  lib.backends.push_back(glsl);
  ShaderBackendText vulkan;
  vulkan.language = hash32("glsl.450.vulkan");
  vulkan.functions.push_back({"cs_vk", {particles}, "void main() {}"});
  lib.backends.push_back(vulkan);
  return lib;
}

class DrawTest : public RenderTest {
 protected:
  // A renderer with the engine library, the vertex format "pos" and ready done.
  Render* start_ready(bool ready = true) {
    start();
    const Bytes lib = vexa::pack::write_shader_library(engine_library());
    // The checks in this function are EXPECT, not ASSERT: a failing ASSERT returns without a
    // value, which does not compile in a function that returns a pointer.
    EXPECT_TRUE(vexa::render::define_emsl_library(render_, id("vexa: shaders"), lib.data(), lib.size()));
    vexa::pack::RenderVertexFormat pos{hash32("pos"),
                                       {{id("position"), 14, 0, 0, 0}, {id("uv"), 13, 0, 1, 0}},
                                       {8, 8}};
    const Bytes pipeline = vexa::pack::write_render_pipeline({pos}, {});
    EXPECT_TRUE(vexa::render::load_render_pipeline(render_, id("pipeline"), pipeline.data(), pipeline.size()));
    // Passing false stops here with the library and pipeline loaded, for tests that need to act
    // before ready.
    if (ready) vexa::render::ready(render_);
    return render_;
  }

  vexa::pack::MaterialBasisText basis_text(std::vector<uint32_t> layers) {
    vexa::pack::MaterialBasisText b;
    b.vertex_format = hash32("pos");
    b.vertex[0] = id("vexa: shaders"), b.vertex[1] = id("vs");
    b.fragment[0] = id("vexa: shaders"), b.fragment[1] = id("fs");
    b.layers = std::move(layers);
    return b;
  }

  // Defines basis `name` and returns its handle.
  u32 define_basis(const char* name, const vexa::pack::MaterialBasisText& text) {
    // Loading reports only success or failure, so the handle comes from a second call with the
    // same id. A failed load is recorded, but the lookup still runs and its result is returned.
    const Bytes b = vexa::pack::write_material_basis(text);
    EXPECT_TRUE(vexa::render::load_material_basis(render_, id(name), b.data(), b.size()));
    return vexa::render::get_material_basis(render_, id(name));
  }
  u32 define_basis(const char* name, std::vector<uint32_t> layers = {hash32("default")}) {
    return define_basis(name, basis_text(std::move(layers)));
  }

  u32 vertex_buffer() {
    u32 vb = 0;
    const float data[6] = {0, 0, 1, 0, 0, 1};
    device_->create_vertex_buffer(&vb, data, sizeof data);
    return vb;
  }

  // A triangle geometry with vertex buffers in slots 0 and 1.
  u32 triangle(u32 material, const float translate[3] = nullptr) {
    const u32 g = vexa::render::create_geometry(render_, 3, material, 3);
    EXPECT_NE(g, 0u);
    vexa::render::geometry_set_vertex_buffer(render_, g, 0, vertex_buffer());
    vexa::render::geometry_set_vertex_buffer(render_, g, 1, vertex_buffer());
    if (translate) {
      // The translation sits in elements 12 to 14, the last column of a column-major matrix: {5,
      // 6, 7} gives m[12] = 5, m[13] = 6, m[14] = 7.
      float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, translate[0], translate[1], translate[2], 1};
      vexa::render::geometry_set_world_matrix(render_, g, m);
    }
    return g;
  }

  // A path with one render layer `id` drawing into the submission's target.
  u32 render_path(const char* layer_id, RenderLayerDesc desc = {}) {
    const u32 path = vexa::render::create_path(render_);
    if (!desc.name) desc.name = id(layer_id);
    // This overwrites a first colour target set by the caller, whereas a name already in desc is
    // kept and may then differ from layer_id.
    desc.targets.color[0].target = hash32("target");
    vexa::render::path_add_render_layer(render_, path, id(layer_id), desc, nullptr, nullptr);
    return path;
  }

  RenderView screen_view() {
    RenderView v;
    v.target = hash32("screen");
    return v;
  }

  // Kinds of the recorded commands, in order.
  std::vector<CommandKind> kinds() const {
    std::vector<CommandKind> out;
    for (const auto& c : device_->commands) out.push_back(c.kind);
    return out;
  }
  // The pointers lead into device_->commands itself, so collect them after the recording is done
  // and drop them before the list changes.
  std::vector<const RecordedCommand*> of(CommandKind kind) const {
    std::vector<const RecordedCommand*> out;
    for (const auto& c : device_->commands)
      if (c.kind == kind) out.push_back(&c);
    return out;
  }
};

}  // namespace render_test
