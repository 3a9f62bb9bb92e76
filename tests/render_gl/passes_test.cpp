// Render passes of the OpenGL device: the framebuffer cache, a multisample
// target resolved, a depth-only pass, clears of several attachments,
// viewport and scissor rectangles, and stencil references.

#include "tests/render_gl/draw_fixture.h"

namespace gl_test {
namespace {

// Each test starts a device, draws or clears into images it creates, then checks two things: the
// pixels read back, and the GL state or cache entries the device leaves behind. Commands reach the
// device through a pass run with a recording callback, through a recorded queue replayed later, or
// by calling a gl_cmd function directly when the state inside a pass matters. Tests that bind
// their own framebuffers put the device's default one back before the device draws again. The
// fixture's one helper looks a pass up in the framebuffer cache by the same key and hash functions
// the device exposes, without disturbing the images' redefined flags.
class Passes : public DrawTest {
 protected:
  // The cached framebuffer and renderbuffer of a pass.
  std::pair<GLuint, GLuint> cached(const PassDescription& pass) {
    FramebufferKey key;
    // Building the key clears the colour images' flags: keep them as they were.
    std::vector<u8> flags;
    // All flags are read before the key is built. Slots that name the same image, such as several
    // unused ones, therefore save the same original value, and the order of the restoring loop
    // does not matter.
    for (const ColorAttachment& c : pass.color) flags.push_back(device_->images.get(c.image).redefined);
    gl_framebuffer_key(*device_, pass, key);
    for (int k = 0; k < 4; ++k) device_->images.get(pass.color[k].image).redefined = flags[k];
    // One 64-bit cache value holds both names: the framebuffer in the low 32 bits, the depth
    // renderbuffer in the high 32. A pass that is not cached yields 0 and so the pair {0, 0},
    // which is why the tests compare the names with 0.
    const u64 v = vx::hash::get(device_->framebuffers, gl_framebuffer_hash(key), 0ull);
    return {(GLuint)(v & 0xFFFFFFFFu), (GLuint)(v >> 32)};
  }
};

// Follows one image through the cache: the first pass makes the entry, the second finds the same
// pair of names, and a redefine to 32 × 8 makes the next pass work at the new size.
TEST_F(Passes, FramebuffersAreBuiltOnceReusedAndRebuiltAfterARedefine) {
  BackendGL& d = start();
  const u32 image = d.create_image(image_desc(ImageType::image2D, 14, 16, 16));
  const PassDescription pass = image_pass(image, kBlack);
  run_pass(pass, [](CommandBuffer*) {});
  EXPECT_EQ(vx::hash::size(d.framebuffers), 1u);
  const auto first = cached(pass);
  EXPECT_NE(first.first, 0u);
  EXPECT_NE(first.second, 0u);  // no depth image: a depth renderbuffer of the target's size
  GLint depth_width = 0;
  // Renderbuffer parameters can only be queried through the binding point, so it is bound for the
  // query and released afterwards.
  glBindRenderbuffer(GL_RENDERBUFFER, first.second);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &depth_width);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  EXPECT_EQ(depth_width, 16);
  run_pass(pass, [](CommandBuffer*) {});
  // Comparing the whole pair shows that neither the framebuffer nor its depth renderbuffer was
  // made again.
  EXPECT_EQ(cached(pass), first);
  // After the pass the window's framebuffer is bound again and the image is attached nowhere.
  GLint bound = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ((GLuint)bound, d.default_framebuffer);
  // Attachments belong to the framebuffer object, so the cached one is bound by hand to inspect
  // it. The default is bound again before the next device call.
  glBindFramebuffer(GL_FRAMEBUFFER, first.first);
  GLint attached = -1;
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                        &attached);
  glBindFramebuffer(GL_FRAMEBUFFER, d.default_framebuffer);
  EXPECT_EQ(attached, 0);

  d.image_redefine(image, image_desc(ImageType::image2D, 14, 32, 8));
  run_pass(pass, [](CommandBuffer*) {});
  EXPECT_EQ(d.cache.target_size.width, 32);
  EXPECT_EQ(d.cache.target_size.height, 8);
  EXPECT_FALSE(logged("Incomplete framebuffer"));
  // Shutdown deletes every framebuffer, those of redefined images included.
  std::vector<GLuint> names;
  // The cast keeps the low 32 bits of each entry, the framebuffer name. The names are copied out
  // first because the table cannot be relied on after shutdown.
  for (u32 i = 0; i < d.framebuffers._entries.size; ++i) names.push_back((GLuint)d.framebuffers._entries[i].value);
  d.shutdown();
  // These queries still need a current GL context, so the context has to outlive the device's
  // shutdown. The last check covers the framebuffer made before the redefine.
  for (GLuint n : names) EXPECT_FALSE(glIsFramebuffer(n));
  EXPECT_FALSE(glIsFramebuffer(first.first));
}

// An entry goes away at the moment its image is redefined or destroyed, not at the next pass. The
// table size and the GL names are therefore checked straight after each call.
TEST_F(Passes, FramebuffersOfDestroyedOrRedefinedImagesAreDropped) {
  BackendGL& d = start();
  const u32 a = d.create_image(image_desc(ImageType::image2D, 14, 16, 16));
  const u32 b = d.create_image(image_desc(ImageType::image2D, 14, 16, 16));
  run_pass(image_pass(a, kBlack), [](CommandBuffer*) {});
  run_pass(image_pass(b, kBlack), [](CommandBuffer*) {});
  ASSERT_EQ(vx::hash::size(d.framebuffers), 2u);
  // The names are taken while both entries exist; once an image is redefined or destroyed they can
  // no longer be looked up.
  const auto of_a = cached(image_pass(a, kBlack)), of_b = cached(image_pass(b, kBlack));
  d.image_redefine(a, image_desc(ImageType::image2D, 14, 32, 8));
  EXPECT_EQ(vx::hash::size(d.framebuffers), 1u);
  // Checked before the next pass on a, since GL may hand freed names out again to new objects.
  EXPECT_FALSE(glIsFramebuffer(of_a.first));
  EXPECT_FALSE(glIsRenderbuffer(of_a.second));
  run_pass(image_pass(a, kBlack), [](CommandBuffer*) {});
  EXPECT_EQ(vx::hash::size(d.framebuffers), 2u);
  d.destroy_image(b);
  EXPECT_EQ(vx::hash::size(d.framebuffers), 1u);
  // The record of which framebuffers use which image has to shrink together with the cache, or it
  // would grow with each destroyed target.
  EXPECT_EQ(d.framebuffer_uses.size, 1u);
  EXPECT_FALSE(glIsFramebuffer(of_b.first));
  // Targets made, drawn into and destroyed one after another leave nothing behind.
  for (int i = 0; i < 20; ++i) {
    // The widths run from 8 to 27, so no two of these targets share a description. If entries
    // outlived their images, the count below would be 21 instead of 1.
    const u32 t = d.create_image(image_desc(ImageType::image2D, 14, 8 + i, 8));
    run_pass(image_pass(t, kBlack), [](CommandBuffer*) {});
    d.destroy_image(t);
  }
  EXPECT_EQ(vx::hash::size(d.framebuffers), 1u);
  EXPECT_EQ(d.framebuffer_uses.size, 1u);
  EXPECT_FALSE(logged("Incomplete framebuffer"));
}

// A frame recorded before its target image or an index buffer was destroyed
// replays without them: the pass and the draw do nothing, and are logged.
TEST_F(Passes, AReplayAfterItsImageOrIndexBufferWasDestroyedDrawsNothing) {
  BackendGL& d = start();
  const u32 s = state("pos.vs", "white.fs", format2("position"));
  const u32 quad = vertex_buffer(kFullQuad);
  // Two triangles over the four corners of the quad, the same area the strip covers. With its
  // index buffer alive this draw would turn the target white, so a black pixel proves that it was
  // skipped.
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  u32 ib = 0;
  d.create_index_buffer(&ib, indices, sizeof indices);
  const u32 gone = d.create_image(image_desc(ImageType::image2D, 14, 16, 16));
  const u32 kept = d.create_image(image_desc(ImageType::image2D, 14, 16, 16));
  queue_ = d.create_queue();
  // Only records: nothing reaches GL until the queue is replayed, which leaves room to destroy the
  // image and the index buffer in between.
  auto record_pass = [&](u32 image, bool indexed) {
    CommandBuffer* cb = create_command_buffer(queue_);
    RenderEncoder* e = create_render_encoder(cb, image_pass(image, kBlack));
    record_set_render_state(cb, s);
    record_set_vertex_buffer(cb, quad, 0, 0);
    if (indexed) record_draw_indexed(cb, Primitive::triangles, 6, 1, ib, 0, 1);
    else record_draw(cb, Primitive::triangle_strip, 0, 4, 1);
    end(e);
    commit(cb);
  };
  // The two passes separate the cases: the first loses its target, the second keeps its target but
  // loses the indices of its draw.
  record_pass(gone, false);
  record_pass(kept, true);
  d.destroy_image(gone);
  d.destroy_index_buffer(ib);
  replay(queue_);
  EXPECT_TRUE(logged("attaches an image that was destroyed"));
  GLint bound = -1;
  // A skipped pass must not leave another framebuffer bound, or later work would land in the wrong
  // target.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ((GLuint)bound, d.default_framebuffer);
  // The kept target was cleared, and the draw without its index buffer drew nothing.
  const std::vector<uint8_t> px = image_pixels(kept);
  EXPECT_EQ(pixel(px, 16, 8, 8), (std::vector<int>{0, 0, 0, 255}));
  // The device goes on drawing.
  run_pass(image_pass(kept, kBlack), [&](CommandBuffer* cb) {
    record_set_render_state(cb, s);
    record_set_vertex_buffer(cb, quad, 0, 0);
    record_draw(cb, Primitive::triangle_strip, 0, 4, 1);
  });
  EXPECT_EQ(pixel(image_pixels(kept), 16, 8, 8), (std::vector<int>{255, 255, 255, 255}));
}

// Draws one triangle over the lower left half of a multisample image, then resolves it into an
// ordinary image, because the samples cannot be read back directly.
TEST_F(Passes, AMultisampleTargetTakesItsOwnSampleCountAndResolves) {
  BackendGL& d = start();
  GLint max_samples = 1;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  ImageDesc desc = image_desc(ImageType::image2DMultisample, 14, 16, 16);
  // Asks for 4 samples but stays within the driver's limit. The last check of the test allows for
  // a driver that offers only one.
  desc.samples = max_samples >= 4 ? 4 : max_samples;
  const u32 ms = d.create_image(desc);
  const u32 s = state("pos.vs", "white.fs", format2("position"));
  const u32 vb = vertex_buffer({-1, -1, 1, -1, -1, 1});
  const PassDescription pass = image_pass(ms, kBlack);
  run_pass(pass, [&](CommandBuffer* cb) {
    record_set_render_state(cb, s);
    record_set_vertex_buffer(cb, vb, 0, 0);
    record_draw(cb, Primitive::triangles, 0, 3, 1);
  });
  EXPECT_FALSE(logged("Incomplete framebuffer"));
  const auto fb = cached(pass);
  GLint samples = 0;
  glBindRenderbuffer(GL_RENDERBUFFER, fb.second);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  // Attachments of one framebuffer must agree in their sample count, so the depth renderbuffer has
  // to follow the image or the framebuffer would be incomplete.
  EXPECT_EQ(samples, desc.samples);

  // Resolve into a single-sample image and read it back.
  const u32 resolved = d.create_image(image_desc(ImageType::image2D, 14, 16, 16));
  GLuint fbos[2];
  // Two temporary framebuffers, one for each side of the blit; the device's own cached ones are
  // left as they are.
  glGenFramebuffers(2, fbos);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbos[0]);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE, d.images.get(ms).texture, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbos[1]);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, d.images.get(resolved).texture, 0);
  // Blits obey the scissor test, so a box left over from the pass could cut the copy short. The
  // test is switched on again right after the blit.
  glDisable(GL_SCISSOR_TEST);
  // A blit from a multisample source resolves its samples. Both rectangles have the same size
  // because a resolve cannot scale.
  glBlitFramebuffer(0, 0, 16, 16, 0, 0, 16, 16, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glEnable(GL_SCISSOR_TEST);
  // Bound before the deletion: deleting a bound framebuffer makes GL fall back to name 0, which
  // need not be the device's default.
  glBindFramebuffer(GL_FRAMEBUFFER, d.default_framebuffer);
  glDeleteFramebuffers(2, fbos);
  const std::vector<uint8_t> px = image_pixels(resolved);
  EXPECT_EQ(pixel(px, 16, 2, 2), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(px, 16, 14, 14), (std::vector<int>{0, 0, 0, 255}));
  // The diagonal edge is blended from several samples.
  bool partial = false;
  // The slanted edge runs from the bottom right to the top left corner, through the pixels where x
  // + y is 15. With several samples some of them are covered only in part and resolve to grey;
  // with one sample each is either black or white.
  for (int x = 0; x < 16; ++x) {
    const int r = pixel(px, 16, x, 15 - x)[0];
    if (r > 0 && r < 255) partial = true;
  }
  EXPECT_EQ(partial, desc.samples > 1);
}

// With no colour image the size of the target has to come from the depth image, here 16 × 8.
TEST_F(Passes, ADepthOnlyPassWritesItsDepthImage) {
  BackendGL& d = start();
  const u32 depth = d.create_image(image_desc(ImageType::image2D, 31, 16, 8));
  VertexFormat f;
  // Three floats per vertex give the stride of 12 bytes; z has to reach the shader because it is
  // what the pass writes.
  f.attributes[0] = attribute("position", 15), f.strides[0] = 12;
  BlendState no_color;
  no_color.color_mask = 0;
  const u32 s = state("zpos.vs", "empty.fs", f, no_color);
  // The left half at z 0.5 (depth 0.75).
  const u32 vb = vertex_buffer({-1, -1, 0.5f, 0, -1, 0.5f, -1, 1, 0.5f, 0, 1, 0.5f});
  // Image 0 stands for no colour image, and the load action is set to 0 below so that nothing
  // tries to clear it.
  PassDescription pass = image_pass(0, kBlack, depth);
  pass.color[0].load_action = 0;
  DepthStencilState ds;
  ds.depth_test = 1, ds.depth_write = 1, ds.depth_compare = 1;
  run_pass(pass, [&](CommandBuffer* cb) {
    record_set_depth_stencil_state(cb, ds);
    record_set_render_state(cb, s);
    record_set_vertex_buffer(cb, vb, 0, 0);
    record_draw(cb, Primitive::triangle_strip, 0, 4, 1);
    record_reset_state(cb);
  });
  EXPECT_EQ(d.cache.target_size.width, 16);
  EXPECT_EQ(d.cache.target_size.height, 8);
  EXPECT_FALSE(logged("Incomplete framebuffer"));
  const auto fb = cached(pass);
  EXPECT_EQ(fb.second, 0u);  // the depth image, no renderbuffer
  glBindFramebuffer(GL_FRAMEBUFFER, fb.first);
  // Draw buffers are part of the framebuffer object, so they are read while the cached one is
  // bound. Starting from -1 keeps a failed query from passing as GL_NONE.
  for (GLenum b : {GL_DRAW_BUFFER0, GL_DRAW_BUFFER1, GL_DRAW_BUFFER2, GL_DRAW_BUFFER3}) {
    GLint v = -1;
    glGetIntegerv(b, &v);
    EXPECT_EQ(v, GL_NONE);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, d.default_framebuffer);
  std::vector<float> values(16 * 8);
  glBindTexture(GL_TEXTURE_2D, d.images.get(depth).texture);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, values.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  // Texels are indexed by y * width + x. In row 3, column 2 lies under the quad and holds 0.75,
  // while column 13 lies in the right half, where nothing was drawn, and holds 1.
  EXPECT_NEAR(values[3 * 16 + 2], 0.75f, 1e-3);
  EXPECT_NEAR(values[3 * 16 + 13], 1.0f, 1e-6);
}

// Clears two attachments to different colours and checks that both remain enabled as draw buffers
// once the clears are done.
TEST_F(Passes, ClearingAttachmentOneKeepsBothDrawBuffers) {
  BackendGL& d = start();
  const u32 a = d.create_image(image_desc(ImageType::image2D, 14, 8, 8));
  const u32 b = d.create_image(image_desc(ImageType::image2D, 14, 8, 8));
  const f32 red[4] = {1, 0, 0, 1};
  PassDescription pass = image_pass(a, red);
  pass.color[1].image = b;
  pass.color[1].load_action = 2;
  pass.color[1].clear[2] = 1;  // blue
  pass.color[1].clear[3] = 1;
  // Begin and end are called directly so that the draw buffers can be read in between; after the
  // end of the pass the default framebuffer is bound and the query would describe that one.
  gl_cmd_begin_render_pass(&d, nullptr, &pass);
  GLint buffers[2] = {};
  glGetIntegerv(GL_DRAW_BUFFER0, &buffers[0]);
  glGetIntegerv(GL_DRAW_BUFFER1, &buffers[1]);
  gl_cmd_end_render_pass(&d, nullptr, &pass);
  EXPECT_EQ(buffers[0], GL_COLOR_ATTACHMENT0);
  EXPECT_EQ(buffers[1], GL_COLOR_ATTACHMENT1);
  EXPECT_EQ(pixel(image_pixels(a), 8, 4, 4), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(image_pixels(b), 8, 4, 4), (std::vector<int>{0, 0, 255, 255}));

  // A draw without clears reaches both attachments.
  const u32 s = state("pos.vs", "mrt.fs", format2("position"));
  const u32 vb = vertex_buffer(kFullQuad);
  // With the load actions at 0 the earlier red and blue stay until the draw. Green and white
  // differ from both, so each attachment proves that the draw itself reached it.
  pass.color[0].load_action = pass.color[1].load_action = 0;
  pass.depth.load_action = 0;
  run_pass(pass, [&](CommandBuffer* cb) {
    record_set_render_state(cb, s);
    record_set_vertex_buffer(cb, vb, 0, 0);
    record_draw(cb, Primitive::triangle_strip, 0, 4, 1);
  });
  EXPECT_EQ(pixel(image_pixels(a), 8, 4, 4), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(image_pixels(b), 8, 4, 4), (std::vector<int>{255, 255, 255, 255}));
}

// Covers the size of a mip level as the target, a viewport given as fractions of the target, and
// pixel rectangles measured from the top, which GL wants measured from the bottom.
TEST_F(Passes, ViewportScissorAndMipLevelSizes) {
  BackendGL& d = start();
  ImageDesc desc = image_desc(ImageType::image2D, 14, 512, 256);
  desc.levels = 2;
  const u32 image = d.create_image(desc);
  PassDescription pass = image_pass(image, kBlack);
  pass.color[0].level = 2;
  run_pass(pass, [](CommandBuffer*) {});
  // Each level halves both sides, so level 2 of 512 × 256 is 128 × 64.
  EXPECT_EQ(d.cache.target_size.width, 128);
  EXPECT_EQ(d.cache.target_size.height, 64);

  const u32 target = d.create_image(image_desc(ImageType::image2D, 14, 800, 600));
  pass = image_pass(target, kBlack);
  pass.viewport[2] = pass.viewport[3] = 0.5f;
  GLint viewport[4] = {}, scissor[4] = {};
  run_pass(pass, [&](CommandBuffer*) {});
  glGetIntegerv(GL_VIEWPORT, viewport);
  // Half of 800 × 600 is 400 × 300. It sits at the top of the target, so its lower edge in GL is
  // 600 - 0 - 300 = 300.
  EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 300, 400, 300}));
  pass.viewport[2] = pass.viewport[3] = 1.0f;
  run_pass(pass, [&](CommandBuffer* cb) {
    record_set_scissor(cb, 10, 20, 100, 50);
    record_set_viewport(cb, 0, 0, 200, 100);
  });
  glGetIntegerv(GL_SCISSOR_BOX, scissor);
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The y given counts down from the top: 600 - 20 - 50 = 530 for the scissor, and 600 - 0 - 100 =
  // 500 for the viewport below.
  EXPECT_EQ(std::vector<GLint>(scissor, scissor + 4), (std::vector<GLint>{10, 530, 100, 50}));
  EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{0, 500, 200, 100}));
  // The cache answers a repeated rectangle without a GL call: a rectangle set
  // behind the device's back stays.
  glScissor(1, 1, 1, 1);
  const RectPayload same{10, 20, 100, 50};
  gl_cmd_set_scissor(&d, nullptr, &same);
  glGetIntegerv(GL_SCISSOR_BOX, scissor);
  // Had the command reached GL, x would be 10 again.
  EXPECT_EQ(scissor[0], 1);
}

TEST_F(Passes, StencilReferenceUnsetAppliesAsZeroFromBothCommands) {
  BackendGL& d = start();
  DepthStencilState ds;
  ds.stencil_test = 1;
  ds.stencil_front.reference = kStencilUnset;
  ds.stencil_back.reference = 3;
  gl_cmd_set_depth_stencil_state(&d, nullptr, &ds);
  // Reads both faces from GL itself rather than from the device's cache; -1 marks a query that
  // returned nothing.
  auto refs = [] {
    GLint front = -1, back = -1;
    glGetIntegerv(GL_STENCIL_REF, &front);
    glGetIntegerv(GL_STENCIL_BACK_REF, &back);
    return std::pair{front, back};
  };
  EXPECT_EQ(refs(), (std::pair<GLint, GLint>{0, 3}));
  const StencilReferencePayload unset{kStencilUnset, 5};
  gl_cmd_set_stencil_reference(&d, nullptr, &unset);
  EXPECT_EQ(refs(), (std::pair<GLint, GLint>{0, 5}));
  const StencilReferencePayload set{7, kStencilUnset};
  gl_cmd_set_stencil_reference(&d, nullptr, &set);
  // The back face held 5 before this command. It becomes 0, so an unset side is written as zero
  // and does not keep its previous reference.
  EXPECT_EQ(refs(), (std::pair<GLint, GLint>{7, 0}));
  // Changing references alone leaves the stencil test as the depth stencil state set it.
  EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
}

}  // namespace
}  // namespace gl_test
