/*
 * Gives the drawing tests a ready shader library, a fixture that makes GPU objects from it, and a
 * way to run one pass at once. The library text is built in memory and loaded in SetUp, and render
 * states and input buffers then look up their functions and types in it by hashed name. A test
 * makes its state and buffers first, then passes run_pass a body that records commands. The
 * commands take effect when the queue is replayed, which has happened by the time run_pass
 * returns, so results can be read back straight after it.
 */
#pragma once
// Shaders, states and recording helpers of the end-to-end OpenGL tests: a
// library "draw" of small GLSL functions, render states made from them, and
// one call that records a pass through an encoder and replays it.

#include <functional>

#include "tests/render_gl/gl_fixture.h"

namespace gl_test {

inline vexa::pack::ShaderLibraryText draw_library() {
  using namespace vexa::pack;
  ShaderLibraryText lib;
  // With storage set, the type gets the "buffer" attribute; Out needs it because fill.cs declares
  // its block as a buffer and writes to it.
  auto uniform_type = [](const char* name, std::vector<ShaderTypeMemberText> members, bool storage = false) {
    ShaderTypeText t;
    t.name = name;
    if (storage) t.attributes.push_back({"buffer", ""});
    t.kinds.push_back({hash32("Uniform"), std::move(members)});
    return t;
  };
  lib.types.push_back(uniform_type("Mat", {{"color", "float4", 0, {}}}));
  lib.types.push_back(uniform_type("Out", {{"values", "uint", 4, {}}}, true));
  ShaderTypeText tex;
  tex.name = "Tex";
  tex.kinds.push_back({hash32("ImageAndSampler"), {{"tex", "image2D", 0, {}}}});
  lib.types.push_back(tex);

  // The field paths and block names have to agree with the GLSL below: type Mat with instance mat
  // appears there as block MatIn, and Out as OutIn.
  ShaderBlockText mat{"Mat", "mat", 1, 0xFFFFFFFFu, {{hash32("Uniform"), {field("float4", "mat.color", "color")}}}};
  ShaderBlockText out{"Out", "out", 1, 0xFFFFFFFFu, {{hash32("Uniform"), {field("uint", "out.values", "values", 4)}}}};
  ShaderBlockText tex_block{"Tex", "tex", 0, 0xFFFFFFFFu,
                            {{hash32("ImageAndSampler"), {field("image2D", "tex.tex", "tex")}}}};
  const std::string v = "#version 330 core\n";
  ShaderBackendText glsl;
  glsl.language = hash32("glsl.330");
  // Most sources share the 330 header, but fill.cs brings its own because compute shaders and
  // buffer blocks need GLSL 4.30. Its four invocations write 1, 11, 21 and 31, and under std140
  // these lie 16 bytes apart, so the array spans 64 bytes. broken.fs is meant to fail to compile,
  // and empty.fs writes no colour.
  glsl.functions = {
      {"pos.vs", {}, v + "in vec2 v_in_position;\nvoid main() { gl_Position = vec4(v_in_position, 0.0, 1.0); }\n"},
      {"zpos.vs", {}, v + "in vec3 v_in_position;\nvoid main() { gl_Position = vec4(v_in_position, 1.0); }\n"},
      {"color.fs", {mat},
       v + "layout(std140) uniform MatIn { vec4 color; } mat;\nout vec4 o;\nvoid main() { o = mat.color; }\n"},
      {"vcolor.vs", {},
       v + "in vec2 v_in_position;\nin vec4 v_in_color;\nout vec4 c;\n"
           "void main() { c = v_in_color; gl_Position = vec4(v_in_position, 0.0, 1.0); }\n"},
      {"vcolor.fs", {}, v + "in vec4 c;\nout vec4 o;\nvoid main() { o = c; }\n"},
      {"inst.vs", {},
       v + "in vec2 v_in_position;\nin vec2 v_in_offset;\n"
           "void main() { gl_Position = vec4(v_in_position + v_in_offset, 0.0, 1.0); }\n"},
      {"white.fs", {}, v + "out vec4 o;\nvoid main() { o = vec4(1.0); }\n"},
      {"empty.fs", {}, v + "void main() {}\n"},
      {"tex.vs", {},
       v + "in vec2 v_in_position;\nout vec2 uv;\n"
           "void main() { uv = v_in_position * 0.5 + 0.5; gl_Position = vec4(v_in_position, 0.0, 1.0); }\n"},
      {"tex.fs", {tex_block}, v + "uniform sampler2D tex;\nin vec2 uv;\nout vec4 o;\nvoid main() { o = texture(tex, uv); }\n"},
      {"mrt.fs", {},
       v + "layout(location = 0) out vec4 a;\nlayout(location = 1) out vec4 b;\n"
           "void main() { a = vec4(0.0, 1.0, 0.0, 1.0); b = vec4(1.0); }\n"},
      {"broken.fs", {}, v + "void main() { this is not glsl; }\n"},
      {"fill.cs", {out},
       "#version 430\nlayout(local_size_x = 4) in;\nlayout(std140) buffer OutIn { uint values[4]; } o;\n"
       "void main() { o.values[gl_LocalInvocationID.x] = gl_LocalInvocationID.x * 10u + 1u; }\n"},
  };
  lib.backends.push_back(glsl);
  return lib;
}

class DrawTest : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    lib_ = library("draw", draw_library());
  }
  void TearDown() override {
    // The queue is released through device_, so this comes before the base class teardown. It is
    // null when a test never called run_pass.
    if (queue_) device_->destroy_queue(queue_);
    queue_ = nullptr;
    GLTest::TearDown();
  }

  // A render state of two functions of "draw" over a vertex format.
  u32 state(const char* vs, const char* fs, const VertexFormat& format, const BlendState& blend = BlendState{}) {
    // Both stages come from lib_, so vs and fs have to be names from the function list above.
    RenderStateDesc desc;
    desc.vertex_format = format;
    desc.vertex = {lib_->id, id(vs)};
    desc.fragment = {lib_->id, id(fs)};
    desc.blend = blend;
    // Starting from 0 means the caller gets 0 if creation writes no handle, as a test of a failing
    // shader may expect.
    u32 handle = 0;
    device_->create_render_state(&handle, desc, lib_, lib_, nullptr);
    return handle;
  }

  u32 vertex_buffer(const std::vector<float>& data) {
    u32 vb = 0;
    // The size is passed in bytes: the eight floats of kFullQuad make 32.
    device_->create_vertex_buffer(&vb, data.data(), (u32)(data.size() * sizeof(float)));
    return vb;
  }

  // Input buffer of type `type` of "draw" named `name`.
  u32 input_buffer(const char* type, const char* name, u32 count = 1) {
    u32 handle = 0;
    // The type that is looked up is dereferenced at once, so it has to be one the library
    // declares: Mat, Out or Tex.
    device_->create_input_buffer(&handle, *shader_library_type(lib_, hash32(type)), id(name), count);
    return handle;
  }

  // Records one pass with `body` between its begin and end, commits and replays.
  void run_pass(const PassDescription& pass, const std::function<void(CommandBuffer*)>& body) {
    // The queue is made on first use and kept for later passes of the same test.
    if (!queue_) queue_ = device_->create_queue();
    CommandBuffer* cb = create_command_buffer(queue_);
    RenderEncoder* e = create_render_encoder(cb, pass);
    body(cb);
    // The encoder is ended before the buffer is committed, and the commit comes before the replay,
    // which works on the queue and not on this buffer.
    end(e);
    commit(cb);
    replay(queue_);
  }

  // One attribute in slot 0 with a stride of 8 bytes, two floats per vertex, which matches the
  // data in kFullQuad.
  static VertexFormat format2(const char* name) {
    VertexFormat f;
    f.attributes[0] = attribute(name, 14);
    f.strides[0] = 8;
    return f;
  }

  const ShaderLibrary* lib_ = nullptr;
  Queue* queue_ = nullptr;
};

// Corners as x, y pairs in triangle strip order: lower left, lower right, upper left, upper right.
// They cover all of clip space, and tex.vs maps them to uv 0 to 1, for example (-1, 1) to (0, 1).
inline const std::vector<float> kFullQuad = {-1, -1, 1, -1, -1, 1, 1, 1};
inline const f32 kBlack[4] = {0, 0, 0, 1};

}  // namespace gl_test
