// Fixed-function state commands of the OpenGL device, each read back with
// glGet: cull mode and winding, blend colour, blending and colour masks of
// render states, depth-stencil states, reset, empty draws, images and commit.

#include "tests/render_gl/draw_fixture.h"

namespace gl_test {
namespace {

// Each test starts the device, issues state commands and then asks OpenGL itself what it holds, so
// a change that reached only the device's own records would not pass. Most commands are called
// directly with a payload; the empty draw is instead recorded into a command buffer and run inside
// a pass. Order matters throughout: OpenGL state persists, so later expectations build on what
// earlier commands left. A vertex buffer command names only a buffer, an offset and a slot, so the
// render state whose format describes that slot is set before it.
class State : public DrawTest {};

// For parameters of a single value only, since there is room for one integer. A failed query
// leaves v at -1, which matches none of the values expected here.
GLint get(GLenum pname) {
  GLint v = -1;
  glGetIntegerv(pname, &v);
  return v;
}

TEST_F(State, CullModeAndWinding) {
  BackendGL& d = start();
  struct Case {
    u8 mode;
    bool enabled;
    GLint face;
  };
  // Mode 7 is neither front nor back alone and still gives GL_BACK. The mode 0 row comes last and
  // finds GL_BACK, the face the row before it had already set.
  const Case cases[] = {{1, true, GL_FRONT}, {2, true, GL_BACK}, {7, true, GL_BACK}, {0, false, GL_BACK}};
  for (const Case& c : cases) {
    const CullModePayload p{c.mode};
    gl_cmd_set_cull_mode(&d, nullptr, &p);
    EXPECT_EQ((bool)glIsEnabled(GL_CULL_FACE), c.enabled) << (int)c.mode;
    EXPECT_EQ(get(GL_CULL_FACE_MODE), c.face) << (int)c.mode;
  }
  for (u8 w : {(u8)0, (u8)1}) {
    const FrontFacePayload p{w};
    gl_cmd_set_front_face(&d, nullptr, &p);
    EXPECT_EQ(get(GL_FRONT_FACE), w == 0 ? GL_CW : GL_CCW);
  }
  const BlendColorPayload color{0.25f, 0.5f, 0.75f, 1.0f};
  gl_cmd_set_blend_color(&d, nullptr, &color);
  GLfloat back[4] = {};
  glGetFloatv(GL_BLEND_COLOR, back);
  // 0.5 is exact in binary, so no tolerance is needed, and it differs from both neighbours, so a
  // shifted channel would show.
  EXPECT_EQ(back[1], 0.5f);
}

TEST_F(State, RenderStatesSetBlendingAndColourMasks) {
  BackendGL& d = start();
  BlendState blend;
  blend.blend = 1;
  // Colour and alpha get different operations and four different factors, so a swap between any of
  // them changes a value read back below.
  blend.color_op = 1, blend.alpha_op = 4;
  blend.color_src = 4, blend.color_dst = 5, blend.alpha_src = 11, blend.alpha_dst = 14;
  blend.color_mask = 10;  // red and blue
  const u32 blended = state("pos.vs", "white.fs", format2("position"), blend);
  BlendState off;
  off.color_mask = 0;
  const u32 plain = state("pos.vs", "white.fs", format2("position"), off);
  const SetRenderStatePayload p1{blended};
  gl_cmd_set_render_state(&d, nullptr, &p1);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(get(GL_BLEND_EQUATION_RGB), GL_FUNC_SUBTRACT);
  EXPECT_EQ(get(GL_BLEND_EQUATION_ALPHA), GL_MAX);
  EXPECT_EQ(get(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
  EXPECT_EQ(get(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(get(GL_BLEND_SRC_ALPHA), GL_CONSTANT_COLOR);
  EXPECT_EQ(get(GL_BLEND_DST_ALPHA), GL_ONE_MINUS_CONSTANT_ALPHA);
  GLboolean mask[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_EQ(std::vector<int>(mask, mask + 4), (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ((GLuint)get(GL_CURRENT_PROGRAM), d.states.get(blended)->program->program);
  const SetRenderStatePayload p2{plain};
  // Set straight over the blended state, so blending must be switched off and red and blue masked,
  // not merely left alone.
  gl_cmd_set_render_state(&d, nullptr, &p2);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_EQ(std::vector<int>(mask, mask + 4), (std::vector<int>{0, 0, 0, 0}));

  // Reset puts the masks back and unbinds the program.
  gl_cmd_reset_state(&d, nullptr, nullptr);
  // The masks were all zero just before, so the ones can only come from the reset.
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  EXPECT_EQ(std::vector<int>(mask, mask + 4), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(get(GL_CURRENT_PROGRAM), 0);
  // The cached program has to return to 0 along with the real one, or the two would disagree about
  // what is bound.
  EXPECT_EQ(d.cache.bound_program, 0u);
  EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
}

TEST_F(State, DepthStencilStatesApplyEveryField) {
  BackendGL& d = start();
  DepthStencilState s;
  s.polygon_offset = 1, s.offset_factor = 2, s.offset_units = 3;
  s.depth_test = 1, s.depth_write = 0, s.depth_compare = 3;
  s.stencil_test = 1;
  s.stencil_front = {1, 2, 3, 4, 0xF0, 0x0F, 9};
  // No field has the same value as on the front face, so front settings applied to both faces
  // would fail the GL_STENCIL_BACK queries.
  s.stencil_back = {5, 6, 7, 5, 0xAA, 0x55, 2};
  gl_cmd_set_depth_stencil_state(&d, nullptr, &s);
  EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  GLfloat factor = 0;
  glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
  EXPECT_EQ(factor, 2.0f);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_EQ(get(GL_DEPTH_FUNC), GL_LEQUAL);
  GLboolean depth_mask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
  EXPECT_EQ(depth_mask, GL_FALSE);
  EXPECT_EQ(get(GL_STENCIL_FUNC), GL_GREATER);
  EXPECT_EQ(get(GL_STENCIL_VALUE_MASK), 0xF0);
  EXPECT_EQ(get(GL_STENCIL_WRITEMASK), 0x0F);
  EXPECT_EQ(get(GL_STENCIL_FAIL), GL_ZERO);
  EXPECT_EQ(get(GL_STENCIL_PASS_DEPTH_FAIL), GL_REPLACE);
  EXPECT_EQ(get(GL_STENCIL_PASS_DEPTH_PASS), GL_INCR);
  EXPECT_EQ(get(GL_STENCIL_REF), 9);
  EXPECT_EQ(get(GL_STENCIL_BACK_FUNC), GL_NOTEQUAL);
  EXPECT_EQ(get(GL_STENCIL_BACK_FAIL), GL_INVERT);
  EXPECT_EQ(get(GL_STENCIL_BACK_PASS_DEPTH_FAIL), GL_INCR_WRAP);
  EXPECT_EQ(get(GL_STENCIL_BACK_PASS_DEPTH_PASS), GL_DECR_WRAP);
  EXPECT_EQ(get(GL_STENCIL_BACK_REF), 2);
}

TEST_F(State, EmptyDrawsUnbindImagesAreNamedAndCommitSamples) {
  BackendGL& d = start();
  const u32 s = state("pos.vs", "white.fs", format2("position"));
  const u32 vb = vertex_buffer(kFullQuad);
  const u32 image = d.create_image(image_desc(ImageType::image2D, 14, 4, 4));
  // The second handle, 77, is an arbitrary number, not an image made here; the test only follows
  // where it is stored.
  const u32 images[2] = {image, 77};
  run_pass(image_pass(image, kBlack), [&](CommandBuffer* cb) {
    record_set_render_state(cb, s);
    record_set_images(cb, id("pages"), 2, images);
    record_set_vertex_buffer(cb, vb, 0, 0);
    record_draw(cb, Primitive::triangle_strip, 0, 0, 1);
  });
  EXPECT_EQ(get(GL_ARRAY_BUFFER_BINDING), 0);
  EXPECT_EQ(pixel(image_pixels(image), 4, 1, 1), (std::vector<int>{0, 0, 0, 255}));
  const GLProgram& program = *d.states.get(s)->program;
  // Named images are keyed by a hash of the name and the element's index together, so index 1
  // finds the second of the two images.
  const u32 key[2] = {id("pages"), 1};
  EXPECT_EQ(vx::hash::get(program.named_images, gl_fnv64(key, sizeof key), 0u), 77u);
  EXPECT_EQ(vexa::plot::latest(hash32("render.vb.total")), 1.0);
  EXPECT_EQ(vexa::plot::latest(hash32("render.image.total")), 1.0);
}

TEST_F(State, AMatrixSlotPointsFourLocationsAndTheNextSlotFollowsThem) {
  BackendGL& d = start();
  VertexFormat f;
  // The position takes location 0, the matrix 1 to 4 and the uv 5. The matrix stride of 72 is its
  // 8 byte offset plus 64 bytes of floats.
  f.attributes[0] = attribute("position", 13), f.strides[0] = 4;
  f.attributes[1] = attribute("world", 21, 8, 1), f.strides[1] = 72;
  f.attributes[2] = attribute("uv", 14), f.strides[2] = 8;
  const u32 s = state("pos.vs", "white.fs", f);
  const u32 vb = vertex_buffer(std::vector<float>(64, 0.0f));
  const SetRenderStatePayload rs{s};
  gl_cmd_set_render_state(&d, nullptr, &rs);
  const SetVertexBufferPayload world{vb, 4, 1};
  gl_cmd_set_vertex_buffer(&d, nullptr, &world);
  const SetVertexBufferPayload uv{vb, 0, 2};
  gl_cmd_set_vertex_buffer(&d, nullptr, &uv);
  for (GLuint c = 0; c < 4; ++c) {
    void* pointer = nullptr;
    glGetVertexAttribPointerv(1 + c, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    // The buffer's offset of 4 and the attribute's 8 add up to 12, and each column is 16 bytes
    // further: 12, 28, 44 and 60.
    EXPECT_EQ((uintptr_t)pointer, 12u + 16u * c);
    GLint v = 0;
    glGetVertexAttribiv(1 + c, GL_VERTEX_ATTRIB_ARRAY_SIZE, &v);
    EXPECT_EQ(v, 4);
    glGetVertexAttribiv(1 + c, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &v);
    EXPECT_EQ(v, 72);
    glGetVertexAttribiv(1 + c, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &v);
    EXPECT_EQ(v, 1);
  }
  GLint size = 0, enabled = 0;
  // Slot 2 lands on location 5, not 2, because the matrix in slot 1 used four locations.
  glGetVertexAttribiv(5, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
  glGetVertexAttribiv(5, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(enabled, 1);
  glGetVertexAttribiv(6, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(enabled, 0);
  GLint buffer = 0;
  glGetVertexAttribiv(5, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
  // OpenGL stores the buffer with each attribute when its pointer is set, so this holds whatever
  // is bound now; the device's handle is first turned into the OpenGL name.
  EXPECT_EQ((GLuint)buffer, d.buffers.get(vb));
}

}  // namespace
}  // namespace gl_test
