// Programs and pipeline states of the OpenGL device: the base render data's
// GLSL compiles and links, compile and link errors name their functions and
// libraries, a state rebuilt in place keeps its handle, samplers, texture
// units, and a compute dispatch writing a storage buffer read back.

#include "tests/render_gl/draw_fixture.h"
#include "tools/pack/render_base.h"

namespace gl_test {
namespace {

// Builds render and compute states from shader libraries and checks what reaches GL: link status,
// block bindings, attribute locations, sampler parameters, texture units and buffer contents. A
// state handle leads to a record that points to its program, and a program whose GL name is 0
// failed to build. Draws go through recorded passes, while the texture unit test calls the input
// buffer command directly after a pass has made its state current. The compute test runs the same
// function first from a replayed queue and then immediately, so both paths meet in the program
// cache.
class Programs : public DrawTest {};

// Loads the packed base items as a library and builds its three shader pairs, so an error in the
// shipped GLSL shows up here with the name of the vertex function.
TEST_F(Programs, TheBaseRenderDataCompilesAndLinks) {
  BackendGL& d = start();
  std::vector<vexa::pack::Name> names;
  std::vector<vexa::pack::Item> items;
  std::string error;
  ASSERT_TRUE(vexa::pack::add_base_render_items(names, items, &error)) << error;
  const ShaderLibrary* base = nullptr;
  // The items hold more than shaders, so only those of the shader type are parsed. Should there be
  // several, the last one is used below.
  for (const auto& item : items)
    if (item.type == vexa::pack::AssetType::shaders) {
      ShaderLibrary* lib = parse_shader_library(vx::memory::default_allocator(), id("vexa: shaders"),
                                                item.payload.data(), item.payload.size());
      ASSERT_NE(lib, nullptr);
      libraries_.push_back(lib);
      base = lib;
    }
  ASSERT_NE(base, nullptr);
  struct Pair {
    const char* vs;
    const char* fs;
    std::vector<const char*> attributes;
  };
  // The order matters: the font checks after the loop fetch the state of the second pair by its
  // position.
  const Pair pairs[] = {{"solid.vertex", "solid.fragment", {"position", "color", "uv", "extra"}},
                        {"font.vertex", "font.fragment", {"position", "color", "uv"}},
                        {"line3d.vertex", "line3d.fragment", {"position", "next", "previous", "color"}}};
  for (const Pair& p : pairs) {
    RenderStateDesc desc;
    // The position in the list becomes the attribute's location. For line3d, position takes 0,
    // next 1, previous 2 and color 3.
    for (size_t i = 0; i < p.attributes.size(); ++i) desc.vertex_format.attributes[i] = attribute(p.attributes[i], 16);
    desc.vertex = {base->id, id(p.vs)};
    desc.fragment = {base->id, id(p.fs)};
    u32 handle = 0;
    d.create_render_state(&handle, desc, base, base, nullptr);
    ASSERT_NE(handle, 0u);
    const GLProgram& program = *d.states.get(handle)->program;
    ASSERT_NE(program.program, 0u) << p.vs;
    GLint status = 0;
    glGetProgramiv(program.program, GL_LINK_STATUS, &status);
    EXPECT_EQ(status, GL_TRUE) << p.vs;
    // Engine blocks at their fixed bindings, attributes at their locations.
    const GLuint draw = glGetUniformBlockIndex(program.program, "DrawIn");
    ASSERT_NE(draw, GL_INVALID_INDEX);
    GLint binding = -1;
    glGetActiveUniformBlockiv(program.program, draw, GL_UNIFORM_BLOCK_BINDING, &binding);
    EXPECT_EQ(binding, 0);
    // In the GLSL an attribute's name carries the prefix v_in_. Location 1 is checked because a
    // wrong order of attributes would show there.
    const std::string second = std::string("v_in_") + p.attributes[1];
    EXPECT_EQ(glGetAttribLocation(program.program, second.c_str()), 1) << p.vs;
  }
  // The font's page block takes the first input binding; its samplers have locations.
  const GLProgram& font = *d.states.get(d.states._handles[2])->program;
  const GLuint pages = glGetUniformBlockIndex(font.program, "FontPagesIn");
  GLint binding = -1;
  glGetActiveUniformBlockiv(font.program, pages, GL_UNIFORM_BLOCK_BINDING, &binding);
  EXPECT_EQ(binding, 3);
  // The lookup returns 0xFFFFFFFF when the name is missing, so any other value means that the
  // sampler's uniform was found.
  EXPECT_NE(vx::hash::get(font.uniform_locations, hash32("font.page7"), 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_FALSE(logged("error"));
}

// A state whose shader fails to compile still gets a handle, but its program name is 0. Callers
// can go on using the handle, and draws with it leave the target as the clear made it.
TEST_F(Programs, CompileAndLinkErrorsNameTheirFunctionsAndLibraries) {
  BackendGL& d = start();
  const u32 s = state("pos.vs", "broken.fs", format2("position"));
  ASSERT_NE(s, 0u);
  EXPECT_TRUE(logged("vexa / render / backend / error / gl / shader compiler error: `broken.fs` ("));
  EXPECT_TRUE(logged("shader link error. vertex `pos.vs` / fragment `broken.fs`"));
  EXPECT_TRUE(logged("shader libraries: vertex `draw` / fragment `draw`"));
  EXPECT_EQ(d.states.get(s)->program->program, 0u);
  // Its draws draw nothing and raise no GL error.
  const u32 vb = vertex_buffer(kFullQuad);
  const u32 image = d.create_image(image_desc(ImageType::image2D, 14, 4, 4));
  // Drops the messages of the failed build, so that the check after the pass sees only what the
  // draw itself reports.
  log_lines().clear();
  run_pass(image_pass(image, kBlack), [&](CommandBuffer* cb) {
    record_set_render_state(cb, s);
    record_set_vertex_buffer(cb, vb, 0, 0);
    record_draw(cb, Primitive::triangle_strip, 0, 4, 1);
  });
  // The clear to black still ran; only the draw was left out.
  EXPECT_EQ(pixel(image_pixels(image), 4, 1, 1), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_FALSE(logged("vexa / opengl / debug / error"));
  // A missing function is named too.
  u32 missing = 0;
  RenderStateDesc desc;
  desc.vertex = {lib_->id, id("pos.vs")};
  desc.fragment = {lib_->id, id("no.such.fs")};
  d.create_render_state(&missing, desc, lib_, lib_, nullptr);
  EXPECT_TRUE(logged("failed to find fragment function `no.such.fs`, in library `draw` for backend `glsl.330`!"));
  expect_gl_errors_ = true;  // the driver's own report of the failed compile
}

// Passing an existing handle instead of 0 rebuilds that state in place. Its program is relinked
// inside the same GLProgram object, so pointers to it held elsewhere stay valid.
TEST_F(Programs, ARebuildKeepsTheStateHandleProgramObjectAndDescription) {
  BackendGL& d = start();
  const u32 s = state("pos.vs", "white.fs", format2("position"));
  GLProgram* program = d.states.get(s)->program;
  // A copy, so the change to the blend below touches only the argument and not the stored record.
  RenderStateDesc desc = *d.get_render_state(s);
  u32 handle = s;
  desc.blend.blend = 1;  // not stored: the record keeps its description
  d.create_render_state(&handle, desc, lib_, lib_, nullptr);
  EXPECT_EQ(handle, s);
  EXPECT_EQ(d.states.get(s)->program, program);
  EXPECT_NE(program->program, 0u);
  GLint status = 0;
  glGetProgramiv(program->program, GL_LINK_STATUS, &status);
  EXPECT_EQ(status, GL_TRUE);
  EXPECT_EQ(d.get_render_state(s)->blend.blend, 0);
  // One state in total: the rebuild did not add a second record.
  EXPECT_EQ(d.states.count(), 1u);
}

TEST_F(Programs, SamplersMapTheirFilterAndWrapTables) {
  BackendGL& d = start();
  struct Case {
    u8 min, mag, mip, wrap;
    GLint gl_min, gl_mag, gl_wrap;
  };
  // Min and mip together choose the GL minifying filter. With mip 0, min alone decides between
  // nearest and linear. Otherwise mip picks the word before MIPMAP and min the word after it: min
  // 0 with mip 2 gives GL_LINEAR_MIPMAP_NEAREST.
  const Case cases[] = {{0, 0, 0, 0, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE},
                        {1, 1, 0, 1, GL_LINEAR, GL_LINEAR, GL_REPEAT},
                        {0, 1, 2, 2, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR, GL_MIRRORED_REPEAT},
                        {1, 0, 1, 0, GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST, GL_CLAMP_TO_EDGE},
                        {1, 1, 2, 1, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT},
                        {0, 0, 1, 1, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_REPEAT}};
  for (const Case& c : cases) {
    SamplerState st;
    st.min_filter = c.min, st.mag_filter = c.mag, st.mip_filter = c.mip;
    // All three directions get the same wrap, so reading T back is enough to check the table.
    st.wrap_r = st.wrap_s = st.wrap_t = c.wrap;
    u32 handle = 0;
    d.create_sampler(&handle, st);
    const GLuint sampler = d.samplers.get(handle);
    GLint v = 0;
    glGetSamplerParameteriv(sampler, GL_TEXTURE_MIN_FILTER, &v);
    EXPECT_EQ(v, c.gl_min);
    glGetSamplerParameteriv(sampler, GL_TEXTURE_MAG_FILTER, &v);
    EXPECT_EQ(v, c.gl_mag);
    glGetSamplerParameteriv(sampler, GL_TEXTURE_WRAP_T, &v);
    EXPECT_EQ(v, c.gl_wrap);
  }
}

// Texture units belong to the program's input names, not to the images: a second image bound to
// the same input replaces the first in its unit.
TEST_F(Programs, ImageInputsTakeUnitsInTheOrderTheyAreBound) {
  BackendGL& d = start();
  const u32 s = state("tex.vs", "tex.fs", format2("position"));
  const u32 a = d.create_image(image_desc(ImageType::image2D, 14, 2, 2));
  ImageDesc rw = image_desc(ImageType::image2D, 14, 2, 2);
  // These flags make b the read-write image that the image unit check below depends on.
  rw.flags = 3;
  const u32 b = d.create_image(rw);
  const u32 tex = input_buffer("Tex", "tex");
  const u32 image = d.create_image(image_desc(ImageType::image2D, 14, 4, 4));
  // Rewrites the one image field of the input buffer and applies it at once. The command works on
  // the current state, so a pass has to set s before the first call.
  auto bind = [&](u32 img, u32 bind_flag) {
    const ImageBinding binding{img, 0, bind_flag};
    d.input_buffer_set_field(tex, hash32("tex.tex"), &binding, sizeof binding, 0);
    const SetInputBufferPayload p{0xFFFFFFFFu, 0, tex};
    gl_cmd_set_input_buffer(&d, nullptr, &p);
  };
  run_pass(image_pass(image, kBlack), [&](CommandBuffer* cb) { record_set_render_state(cb, s); });
  GLProgram& program = *d.states.get(s)->program;
  bind(a, 1);
  EXPECT_EQ(vx::hash::size(program.bound_images), 1u);
  GLint texture = 0;
  // GL reports the texture binding of the active unit only, so unit 0 is selected before the
  // query.
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  EXPECT_EQ((GLuint)texture, d.images.get(a).texture);
  // The same input again takes the same unit; a read-write image is also bound as an image unit.
  bind(b, 1);
  EXPECT_EQ(vx::hash::size(program.bound_images), 1u);
  GLint image_unit = 0;
  glGetIntegeri_v(GL_IMAGE_BINDING_NAME, 0, &image_unit);
  EXPECT_EQ((GLuint)image_unit, d.images.get(b).texture);
  // An unbound entry is skipped with a trace line.
  bind(a, 0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  // The skipped entry leaves the unit as it was, so b is still bound although the field now names
  // a.
  EXPECT_EQ((GLuint)texture, d.images.get(b).texture);
  // A state command unbinds what the program bound and hands units out from 0 again.
  run_pass(image_pass(image, kBlack), [&](CommandBuffer* cb) { record_set_render_state(cb, s); });
  EXPECT_EQ(vx::hash::size(program.bound_images), 0u);
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  EXPECT_EQ(texture, 0);
}

// Runs the compute function twice, recorded and immediate, and reads the storage buffer after each
// run.
TEST_F(Programs, AComputeDispatchWritesAStorageBuffer) {
  BackendGL& d = start();
  u32 state = 0;
  d.create_compute_state(&state, ShaderFunctionRef{lib_->id, id("fill.cs")}, lib_);
  ASSERT_NE(state, 0u);
  ASSERT_NE(d.states.get(state)->program->program, 0u);
  const u32 out = input_buffer("Out", "out");
  ASSERT_NE(out, 0u);
  const GLInputBuffer& b = *d.input_buffers.get(out);
  ASSERT_EQ(b.storage, 1u);
  queue_ = d.create_queue();
  CommandBuffer* cb = create_command_buffer(queue_);
  ComputeEncoder* e = create_compute_encoder(cb, 0);
  record_set_compute_state(cb, state);
  // Binding 3 is where the shader finds the buffer; the immediate dispatch further down uses the
  // same number.
  record_set_input_buffer(cb, 3, 0, out);
  record_dispatch(cb, 1, 1, 1);
  end(e);
  commit(cb);
  replay(queue_);
  uint32_t values[16] = {};
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, b.gl_name);
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof values, values);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  // The elements lie 16 bytes apart, so element i is at values[i * 4]. The shader writes i * 10 +
  // 1, which puts 1, 11, 21 and 31 at indices 0, 4, 8 and 12.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(values[i * 4], (uint32_t)(i * 10 + 1)) << i;

  // The immediate dispatch shares the program by its key and runs at once.
  const uint32_t zeros[16] = {};
  // Clears the results of the first run, so that the values read next can only come from the
  // second dispatch.
  d.input_buffer_write(out, zeros, sizeof zeros, -1);
  // The immediate call takes no input buffers, so the test binds the storage buffer to slot 3
  // itself.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, b.gl_name);
  EXPECT_TRUE(d.compute_dispatch(lib_, id("fill.cs"), 1, 1, 1));
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, b.gl_name);
  glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof values, values);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  EXPECT_EQ(values[12], 31u);
  // Still one program after both paths: the immediate dispatch found the one built for the compute
  // state. A function missing from the library returns false and is logged by name.
  EXPECT_EQ(vx::hash::size(d.programs), 1u);
  EXPECT_FALSE(d.compute_dispatch(lib_, id("missing.cs"), 1, 1, 1));
  EXPECT_TRUE(logged("failed to find compute function `missing.cs`!"));
}

}  // namespace
}  // namespace gl_test
