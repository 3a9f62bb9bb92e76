// End-to-end drawing through recorded command buffers on real OpenGL, each
// compared with the pixels read back: a triangle into the window, an indexed
// quad, an instanced draw, a textured quad through a sampler, attribute
// locations past an empty slot, and states that differ only in vertex format.

#include "tests/render_gl/draw_fixture.h"

namespace gl_test {
namespace {

// Puts draws and GL queries side by side: a test builds a state, buffers and usually a target
// image, replays a recorded pass, then reads pixels, GL bindings or both. The queries work because
// a replay leaves much of its GL state in place afterwards. In every pass the state command comes
// first, since it selects the program and attribute layout and clears the image units; buffers
// follow, then the draw. Pixel rows count from the bottom, as clip space does, so a vertex at (-1,
// -1) lands at pixel (0, 0). Colours are mostly fully on or off, which lets the comparisons be
// exact.
class Draw : public DrawTest {};

TEST_F(Draw, TriangleIntoTheWindow) {
  BackendGL& d = start();
  const u32 s = state("pos.vs", "color.fs", format2("position"));
  const u32 vb = vertex_buffer({-1, -1, 1, -1, -1, 1});
  const u32 mat = input_buffer("Mat", "mat");
  const float green[4] = {0, 1, 0, 1};
  d.input_buffer_set_field(mat, hash32("mat.color"), green, sizeof green, 0);
  // Image 1 leads to the window here, which is why the result is read from the back buffer of
  // framebuffer 0 and not through an image handle.
  PassDescription pass = image_pass(1, kBlack);
  run_pass(pass, [&](CommandBuffer* cb) {
    record_set_render_state(cb, s);
    record_set_input_buffer(cb, 3, 0, mat);
    record_set_vertex_buffer(cb, vb, 0, 0);
    record_draw(cb, Primitive::triangles, 0, 3, 1);
  });
  const int w = d.drawable_size.width, h = d.drawable_size.height;
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], w);
  EXPECT_EQ(viewport[3], h);
  const std::vector<uint8_t> px = read_pixels(0, w, h, GL_BACK);
  // The triangle fills the half below the diagonal from top left to bottom right, so (2, 2) is
  // green while the point near the top right corner keeps the clear colour.
  EXPECT_EQ(pixel(px, w, 2, 2), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(px, w, w - 2, h - 2), (std::vector<int>{0, 0, 0, 255}));
  // The draw left no buffer bound.
  GLint bound = -1;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);
}

// Slots and attribute locations are numbered differently. Buffers are bound by slot, so the
// colours go to slot 2, but locations are handed out without gaps, so the colour is read at
// location 1 and location 2 stays off.
TEST_F(Draw, IndexedQuadWithAnAttributeBehindAnEmptySlot) {
  BackendGL& d = start();
  VertexFormat f;
  // Vertex types 14 and 16 are two and four floats here, which gives the strides of 8 and 16
  // bytes. The 14 passed to image_desc is an image format from another table.
  f.attributes[0] = attribute("position", 14);
  f.strides[0] = 8;
  f.attributes[2] = attribute("color", 16);  // slot 1 stays empty
  f.strides[2] = 16;
  const u32 s = state("vcolor.vs", "vcolor.fs", f);
  const u32 positions = vertex_buffer(kFullQuad);
  const u32 colors = vertex_buffer({1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1});
  // These are the two triangles that a strip over the same four corners would produce: 0, 1, 2 and
  // then 2, 1, 3.
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  u32 ib = 0;
  d.create_index_buffer(&ib, indices, sizeof indices);
  const u32 image = d.create_image(image_desc(ImageType::image2D, 14, 16, 16));
  run_pass(image_pass(image, kBlack), [&](CommandBuffer* cb) {
    record_set_render_state(cb, s);
    record_set_vertex_buffer(cb, positions, 0, 0);
    record_set_vertex_buffer(cb, colors, 0, 2);
    record_draw_indexed(cb, Primitive::triangles, 6, 1, ib, 0, 1);
  });
  const std::vector<uint8_t> px = image_pixels(image);
  // Steps of 5 visit 0, 5, 10 and 15, so the outermost pixels on all four sides are included.
  for (int y = 0; y < 16; y += 5)
    for (int x = 0; x < 16; x += 5) EXPECT_EQ(pixel(px, 16, x, y), (std::vector<int>{255, 0, 0, 255})) << x << "," << y;
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  GLint enabled = 0;
  glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(enabled, 1);
  glGetVertexAttribiv(2, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  EXPECT_EQ(enabled, 0);
}

// Both formats carry the same two attributes with their slots swapped. Position is at location 0
// in the first and at location 1 in the second, so one linked program cannot serve both.
TEST_F(Draw, StatesDifferingOnlyInVertexFormatDrawWithTheirOwnLayouts) {
  BackendGL& d = start();
  VertexFormat a;
  a.attributes[0] = attribute("position", 14), a.strides[0] = 8;
  a.attributes[1] = attribute("color", 16), a.strides[1] = 16;
  VertexFormat b;
  b.attributes[0] = attribute("color", 16), b.strides[0] = 16;
  b.attributes[1] = attribute("position", 14), b.strides[1] = 8;
  const u32 sa = state("vcolor.vs", "vcolor.fs", a);
  const u32 sb = state("vcolor.vs", "vcolor.fs", b);
  EXPECT_NE(d.states.get(sa)->program, d.states.get(sb)->program);
  const u32 positions = vertex_buffer(kFullQuad);
  const u32 colors = vertex_buffer({0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1});
  const u32 image = d.create_image(image_desc(ImageType::image2D, 14, 8, 8));
  run_pass(image_pass(image, kBlack), [&](CommandBuffer* cb) {
    // Setting the first state right before the second checks that nothing of its layout survives.
    // Were it still in force, the colours in slot 0 would be read as the positions (0, 0), (1, 1),
    // (0, 0), (1, 1), which enclose no area, and the target would stay black.
    record_set_render_state(cb, sa);
    record_set_render_state(cb, sb);
    record_set_vertex_buffer(cb, colors, 0, 0);
    record_set_vertex_buffer(cb, positions, 0, 1);
    record_draw(cb, Primitive::triangle_strip, 0, 4, 1);
  });
  const std::vector<uint8_t> px = image_pixels(image);
  EXPECT_EQ(pixel(px, 8, 1, 1), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(px, 8, 6, 6), (std::vector<int>{0, 0, 255, 255}));
  // The same functions and format share one program.
  EXPECT_EQ(d.states.get(state("vcolor.vs", "vcolor.fs", a))->program, d.states.get(sa)->program);
}

TEST_F(Draw, InstancedDrawStepsItsOffsetsPerInstance) {
  BackendGL& d = start();
  VertexFormat f;
  f.attributes[0] = attribute("position", 14), f.strides[0] = 8;
  // The last argument is the step: 1 moves to the next offset once per instance, where the default
  // of 0 moves once per vertex.
  f.attributes[1] = attribute("offset", 14, 0, 1), f.strides[1] = 8;
  const u32 s = state("inst.vs", "white.fs", f);
  // A quad over the lower-left quarter, repeated one half to the right.
  const u32 quad = vertex_buffer({-1, -1, 0, -1, -1, 0, 0, 0});
  const u32 offsets = vertex_buffer({0, 0, 1, 0});
  const u32 image = d.create_image(image_desc(ImageType::image2D, 14, 16, 16));
  run_pass(image_pass(image, kBlack), [&](CommandBuffer* cb) {
    record_set_render_state(cb, s);
    record_set_vertex_buffer(cb, quad, 0, 0);
    record_set_vertex_buffer(cb, offsets, 0, 1);
    record_draw(cb, Primitive::triangle_strip, 0, 4, 2);
  });
  const std::vector<uint8_t> px = image_pixels(image);
  const std::vector<int> white{255, 255, 255, 255}, black{0, 0, 0, 255};
  // Instance 0 fills x 0 to 7 and instance 1, moved by 1 in clip space, fills x 8 to 15, both in
  // rows 0 to 7. The upper half stays black.
  EXPECT_EQ(pixel(px, 16, 2, 2), white);
  EXPECT_EQ(pixel(px, 16, 13, 2), white);
  EXPECT_EQ(pixel(px, 16, 2, 13), black);
  EXPECT_EQ(pixel(px, 16, 13, 13), black);
  GLint divisor = -1;
  glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
  EXPECT_EQ(divisor, 1);
}

TEST_F(Draw, TexturedQuadThroughASampler) {
  BackendGL& d = start();
  const u32 s = state("tex.vs", "tex.fs", format2("position"));
  const u32 quad = vertex_buffer(kFullQuad);
  const u32 texture = d.create_image(image_desc(ImageType::image2D, 14, 2, 2));
  // Bottom row first: red, green, then blue, white.
  const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  d.image_update(texture, 0, 0, 2, 2, 0, 0, texels, sizeof texels);
  SamplerState nearest;
  u32 sampler = 0;
  d.create_sampler(&sampler, nearest);
  const u32 tex = input_buffer("Tex", "tex");
  const ImageBinding binding{texture, sampler, 1};
  d.input_buffer_set_field(tex, hash32("tex.tex"), &binding, sizeof binding, 0);
  const u32 target = d.create_image(image_desc(ImageType::image2D, 14, 16, 16));
  run_pass(image_pass(target, kBlack), [&](CommandBuffer* cb) {
    record_set_render_state(cb, s);
    record_set_input_buffer(cb, 0xFFFFFFFFu, 0, tex);
    record_set_vertex_buffer(cb, quad, 0, 0);
    record_draw(cb, Primitive::triangle_strip, 0, 4, 1);
  });
  GLint bound_sampler = 0;
  // The sampler is still bound after the replay; its handle is translated to the GL name before
  // the two are compared.
  glGetIntegeri_v(GL_SAMPLER_BINDING, 0, &bound_sampler);
  EXPECT_EQ((u32)bound_sampler, d.samplers.get(sampler));
  const std::vector<uint8_t> px = image_pixels(target);
  // Each texel covers 8 x 8 target pixels. Pixel 3 has its centre at 3.5 / 16 * 2 = 0.44, inside
  // texel 0, and pixel 12 at 1.56, inside texel 1.
  EXPECT_EQ(pixel(px, 16, 3, 3), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(px, 16, 12, 3), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(px, 16, 3, 12), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(px, 16, 12, 12), (std::vector<int>{255, 255, 255, 255}));
}

// Every image bind sets its unit's sampler (the input's own, or none so the
// image's own filtering applies), and the next state command unbinds every
// unit, its sampler and its image binding too.
TEST_F(Draw, ImageUnitsStartEveryDrawFromAKnownSampler) {
  BackendGL& d = start();
  const u32 s = state("tex.vs", "tex.fs", format2("position"));
  const u32 quad = vertex_buffer(kFullQuad);
  const u32 texture = d.create_image(image_desc(ImageType::image2D, 14, 2, 2));
  const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  d.image_update(texture, 0, 0, 2, 2, 0, 0, texels, sizeof texels);
  ImageDesc rw_desc = image_desc(ImageType::image2D, 14, 2, 2);
  // Apart from these flags the image matches `texture` in size, format and texels; they are what
  // gets it bound as an image unit below.
  rw_desc.flags = 3;
  const u32 rw = d.create_image(rw_desc);
  d.image_update(rw, 0, 0, 2, 2, 0, 0, texels, sizeof texels);
  u32 nearest = 0;
  d.create_sampler(&nearest, SamplerState{});
  const u32 tex = input_buffer("Tex", "tex");
  const u32 target = d.create_image(image_desc(ImageType::image2D, 14, 16, 16));
  // Rewrites the same input buffer field before each replay, so successive draws differ only in
  // image and sampler. The target is cleared every time, so the returned pixels belong to this
  // draw alone.
  auto draw_with = [&](u32 image, u32 sampler) {
    const ImageBinding binding{image, sampler, 1};
    d.input_buffer_set_field(tex, hash32("tex.tex"), &binding, sizeof binding, 0);
    run_pass(image_pass(target, kBlack), [&](CommandBuffer* cb) {
      record_set_render_state(cb, s);
      record_set_input_buffer(cb, 0xFFFFFFFFu, 0, tex);
      record_set_vertex_buffer(cb, quad, 0, 0);
      record_draw(cb, Primitive::triangle_strip, 0, 4, 1);
    });
    return image_pixels(target);
  };
  auto unit0 = [](GLenum what) {
    GLint v = -1;
    glGetIntegeri_v(what, 0, &v);
    return v;
  };
  const std::vector<uint8_t> sharp = draw_with(texture, nearest);
  EXPECT_EQ(unit0(GL_SAMPLER_BINDING), (GLint)d.samplers.get(nearest));
  // Pixel (7, 7) is the last one before the texel border on both axes: 7.5 / 16 * 2 = 0.94 still
  // falls in the red texel when nothing is blended.
  EXPECT_EQ(pixel(sharp, 16, 7, 7), (std::vector<int>{255, 0, 0, 255}));
  // Sampler 0: the image's own linear filtering, not the previous draw's sampler.
  const std::vector<uint8_t> smooth = draw_with(texture, 0);
  EXPECT_EQ(unit0(GL_SAMPLER_BINDING), 0);
  // Linear filtering weighs the neighbouring texel by 0.94 - 0.5 = 0.44 on each axis, which brings
  // red down to about 130.
  EXPECT_NE(pixel(smooth, 16, 7, 7), (std::vector<int>{255, 0, 0, 255}));
  // A read-write image is also bound as an image unit for its draw ...
  draw_with(rw, 0);
  EXPECT_EQ(unit0(GL_IMAGE_BINDING_NAME), (GLint)d.images.get(rw).texture);
  // ... and the next state command unbinds the unit whole.
  run_pass(image_pass(target, kBlack), [&](CommandBuffer* cb) { record_set_render_state(cb, s); });
  EXPECT_EQ(unit0(GL_IMAGE_BINDING_NAME), 0);
  // Binds a real sampler again, since the previous draws used sampler 0 and the check for 0 would
  // otherwise prove nothing.
  draw_with(texture, nearest);
  run_pass(image_pass(target, kBlack), [&](CommandBuffer* cb) { record_set_render_state(cb, s); });
  EXPECT_EQ(unit0(GL_SAMPLER_BINDING), 0);
  // Unlike the indexed queries above, GL_TEXTURE_BINDING_2D answers for the active unit, so unit 0
  // has to be selected first.
  glActiveTexture(GL_TEXTURE0);
  GLint bound = -1;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, 0);
}

// The passes hold a state command and no draw, so the enabled locations must come from that
// command. The first format uses locations 0 to 2, the second 0 to 4: one for the position and
// four for the matrix.
TEST_F(Draw, RenderStatesEnableOnlyTheDifferenceOfTheirLocations) {
  BackendGL& d = start();
  VertexFormat three, five;
  for (int i = 0; i < 3; ++i) three.attributes[i] = attribute(i == 0 ? "position" : "unused", 14);
  five.attributes[0] = attribute("position", 14);
  five.attributes[2] = attribute("unused", 21);  // a matrix takes four locations; slot 1 is empty
  const u32 s3 = state("pos.vs", "white.fs", three);
  const u32 s5 = state("pos.vs", "white.fs", five);
  auto enabled = [](GLuint location) {
    GLint v = 0;
    glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &v);
    return v;
  };
  const u32 image = d.create_image(image_desc(ImageType::image2D, 14, 4, 4));
  run_pass(image_pass(image, kBlack), [&](CommandBuffer* cb) { record_set_render_state(cb, s3); });
  EXPECT_EQ(enabled(2), 1);
  EXPECT_EQ(enabled(3), 0);
  run_pass(image_pass(image, kBlack), [&](CommandBuffer* cb) { record_set_render_state(cb, s5); });
  EXPECT_EQ(enabled(4), 1);
  EXPECT_EQ(enabled(5), 0);
  // Shrinking is the other direction: locations 3 and 4 have to be switched off again, or they
  // would stay enabled without belonging to the format.
  run_pass(image_pass(image, kBlack), [&](CommandBuffer* cb) { record_set_render_state(cb, s3); });
  EXPECT_EQ(enabled(2), 1);
  EXPECT_EQ(enabled(3), 0);
  EXPECT_EQ(enabled(4), 0);
}

TEST_F(Draw, AttributePointersAreKeptWithinAReplayAndForgottenBetweenReplays) {
  BackendGL& d = start();
  const u32 s = state("pos.vs", "white.fs", format2("position"));
  const u32 left = vertex_buffer({-1, -1, 0, -1, -1, 1});   // lower-left corner
  const u32 right = vertex_buffer({1, 1, 0, 1, 1, -1});     // upper-right corner
  const u32 image = d.create_image(image_desc(ImageType::image2D, 14, 16, 16));
  const std::vector<int> white{255, 255, 255, 255}, black{0, 0, 0, 255};
  run_pass(image_pass(image, kBlack), [&](CommandBuffer* cb) {
    record_set_render_state(cb, s);
    // The repeated buffer may keep the pointer already set, but the change to `right` must set it
    // anew, or the upper-right corner would stay black.
    for (u32 vb : {left, left, right}) {
      record_set_vertex_buffer(cb, vb, 0, 0);
      record_draw(cb, Primitive::triangles, 0, 3, 1);
    }
  });
  std::vector<uint8_t> px = image_pixels(image);
  EXPECT_EQ(pixel(px, 16, 1, 1), white);
  EXPECT_EQ(pixel(px, 16, 14, 14), white);
  // The left triangle narrows towards the top: at this height it ends near x = -0.91, while the
  // pixel's centre is at -0.81.
  EXPECT_EQ(pixel(px, 16, 1, 14), black);
  // Between replays the buffer goes, another takes its place, and other GL
  // code points location 0 elsewhere: the next replay points it again.
  d.destroy_vertex_buffer(right);
  const u32 top = vertex_buffer({-1, 1, 0, 1, -1, 0});  // upper-left corner
  run_pass(image_pass(image, kBlack), [&](CommandBuffer* cb) {
    record_set_render_state(cb, s);
    record_set_vertex_buffer(cb, top, 0, 0);
    record_draw(cb, Primitive::triangles, 0, 3, 1);
  });
  // GL stores the buffer with the pointer, so location 0 goes on reading `left` even after the
  // unbind that follows. A device that still trusted the pointer of its last replay would draw the
  // lower-left triangle.
  glBindBuffer(GL_ARRAY_BUFFER, d.buffers.get(left));
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  run_pass(image_pass(image, kBlack), [&](CommandBuffer* cb) {
    record_set_render_state(cb, s);
    record_set_vertex_buffer(cb, top, 0, 0);
    record_draw(cb, Primitive::triangles, 0, 3, 1);
  });
  // Each pass clears the image, so these pixels show the last replay alone; the one before it only
  // gave the device a pointer to `top` to remember.
  px = image_pixels(image);
  EXPECT_EQ(pixel(px, 16, 1, 14), white);
  EXPECT_EQ(pixel(px, 16, 14, 14), black);
  EXPECT_EQ(pixel(px, 16, 1, 1), black);
}

}  // namespace
}  // namespace gl_test
