// The null device: commands replay as nothing, buffers get handle 0, images
// and input-buffer values are kept so that they can be read back.

#include <cstdlib>

#include "tests/render/render_fixture.h"

namespace render_test {
namespace {

// Checks a device that draws nothing but must still answer its callers. Commands are recorded and
// replayed until the queue is empty, vertex and index buffers come back as handle 0, and images
// and input buffers keep their contents for reading back. Tests of the bare device construct a
// BackendNone and call init before using it, while the input value test goes through the renderer
// on the fixture's device. The last test runs a complete renderer on the null device, where the
// lack of full-screen buffers must not stop a pass layer.
class NullBackend : public RenderTest {};

TEST_F(NullBackend, ReplaysEveryCommandAsNothingAndHandsOutNoBuffers) {
  BackendNone device;
  device.init();
  // A gap in the handler table would otherwise show up only when its command is replayed, so the
  // whole table is checked first.
  for (CommandHandler h : command_handlers) ASSERT_NE(h, nullptr);
  Queue* q = device.create_queue();
  ASSERT_EQ(q->device, &device);
  CommandBuffer* cb = create_command_buffer(q);
  record_reset_state(cb);
  RenderEncoder* e = create_render_encoder(cb, PassDescription{});
  record_set_cull_mode(cb, 1);
  record_set_depth_stencil_state(cb, DepthStencilState{});
  record_draw_indexed(cb, Primitive::triangles, 6, 1, 0, 0, 1);
  const InputBufferSlice slice{1, 3, 0};
  record_set_input_buffers(cb, &slice, 1);
  // The encoder is ended before the commit, and the queue is replayed after it; the list must then
  // be empty.
  end(e);
  commit(cb);
  replay(q);
  EXPECT_EQ(q->list.size, 0u);
  device.destroy_queue(q);
  device.destroy_queue(nullptr);

  // Starting at 7 proves that the create calls write 0 and do not just leave the handle alone.
  u32 vb = 7, ib = 7;
  device.create_vertex_buffer(&vb, "abcd", 4);
  device.create_index_buffer(&ib, "abcd", 4);
  EXPECT_EQ(vb, 0u);
  EXPECT_EQ(ib, 0u);
  EXPECT_FALSE(device.valid_vertex_buffer(vb));
  EXPECT_FALSE(device.valid_index_buffer(ib));
  EXPECT_EQ(device.get_drawable_size()->width, 0);
  EXPECT_EQ(device.get_drawable_size()->height, 0);
  // State 0 was not created here, yet it yields a description with default values, so it can be
  // read without a null check.
  const RenderStateDesc* state = device.get_render_state(0);
  EXPECT_EQ(state->basis.color_mask, 15);
  EXPECT_EQ(state->basis.depth_stencil.stencil_front.write_mask, 0xFFFFFFFFu);
  EXPECT_EQ(state->basis.depth_stencil.depth_compare, 7);
  DepthStencilState ds;
  ds.depth_test = 1;
  EXPECT_EQ(device.create_depth_stencil_state(ds).depth_test, 1);
  // Unknown images: the default description, size 0 by 0.
  EXPECT_EQ(device.image_get_desc(12345).width, 1);
  EXPECT_EQ(device.image_get_size(12345).width, 0);
  EXPECT_FALSE(device.valid_image(12345));
}

TEST_F(NullBackend, KeepsImagePixels) {
  BackendNone device;
  device.init();
  ImageDesc desc;
  desc.type = ImageType::image2D;
  desc.format = ImageFormat::rgba8Unorm;
  desc.width = 4;
  desc.height = 3;
  const u32 image = device.create_image(desc);
  ASSERT_NE(image, 0u);
  EXPECT_TRUE(device.valid_image(image));
  EXPECT_EQ(device.image_get_size(image).height, 3);
  EXPECT_EQ(device.image_get_desc(image).format, ImageFormat::rgba8Unorm);
  // A 2 x 2 block at (1, 1).
  const u8 block[16] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
  // Pixel (x, y) of this 4 by 3 image starts at byte (y * 4 + x) * 4, so the block's corner (1, 1)
  // lands at byte 20 and the whole image takes 48 bytes.
  device.image_update(image, 1, 1, 2, 2, 0, 0, block, sizeof block);
  // Updates outside the image or with too few bytes change nothing.
  device.image_update(image, 3, 2, 2, 2, 0, 0, block, sizeof block);
  // The update above would reach column 4 and row 3, both outside the image, and this one brings 8
  // of the 16 bytes it needs.
  device.image_update(image, 0, 0, 2, 2, 0, 0, block, 8);
  u32 size = 0;
  u8* pixels = device.image_get_bytes(image, &size);
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(size, 48u);
  EXPECT_EQ(pixels[(1 * 4 + 1) * 4], 1);
  EXPECT_EQ(pixels[(1 * 4 + 2) * 4], 2);
  EXPECT_EQ(pixels[(2 * 4 + 1) * 4], 3);
  EXPECT_EQ(pixels[(2 * 4 + 2) * 4], 4);
  EXPECT_EQ(pixels[0], 0);
  // An update clipped to the image, instead of dropped, would have put 1 in this corner pixel.
  EXPECT_EQ(pixels[(2 * 4 + 3) * 4], 0);
  // The caller owns the returned bytes and releases them with free, even while the image lives on.
  std::free(pixels);
  device.destroy_image(image);
  EXPECT_FALSE(device.valid_image(image));
  EXPECT_EQ(device.image_get_bytes(image, &size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(NullBackend, KeepsInputValuesByFieldAndElement) {
  Render* r = start();
  define_test_assets(false);
  const u32 buffer = vexa::render::create_input_buffer(r, id("lib"), hash32("Mat"), id("mat"), 3);
  ASSERT_NE(buffer, 0u);
  const float color[4] = {1, 2, 3, 4};
  const float scale = 9;
  // A field answers to its name with or without the mat prefix: color is written with it and read
  // back without, and scale the other way round.
  vexa::render::input_buffer_set_field(r, buffer, hash32("mat.color"), color, sizeof color, 2);
  vexa::render::input_buffer_set_field(r, buffer, hash32("scale"), &scale, sizeof scale, 1);
  vexa::render::input_buffer_set_field(r, buffer, hash32("scale"), &scale, sizeof scale, 3);  // past the last element: ignored
  float back[4] = {};
  ASSERT_TRUE(device_->input_buffer_read(buffer, hash32("color"), 2, back, sizeof back));
  EXPECT_EQ(back[3], 4.0f);
  float s = 0;
  ASSERT_TRUE(device_->input_buffer_read(buffer, hash32("mat.scale"), 1, &s, 4));
  EXPECT_EQ(s, 9.0f);
  EXPECT_FALSE(device_->input_buffer_read(buffer, hash32("scale"), 3, &s, 4));
  EXPECT_FALSE(device_->input_buffer_read(buffer, hash32("color"), 0, back, 4));  // wrong size
  // Raw writes land at the element's offset (20 bytes per element).
  const float raw[5] = {5, 6, 7, 8, 10};
  // The first 16 bytes are color and the last 4 are scale, so raw[4], which is 10, becomes the
  // scale of element 0.
  vexa::render::input_buffer_write(r, buffer, raw, sizeof raw, 0);
  ASSERT_TRUE(device_->input_buffer_read(buffer, hash32("scale"), 0, &s, 4));
  EXPECT_EQ(s, 10.0f);
  // Unknown types and libraries give no buffer, with the messages in that order.
  EXPECT_EQ(vexa::render::create_input_buffer(r, id("lib"), id("Nope"), id("mat"), 1), 0u);
  EXPECT_TRUE(logged("failed to find requested type name `Nope` in library `lib`!"));
  EXPECT_EQ(vexa::render::create_input_buffer(r, id("nolib"), hash32("Mat"), id("mat"), 1), 0u);
  EXPECT_TRUE(logged("failed to find library requested!"));
  device_->destroy_input_buffer(buffer);
}

// The null device holds no full-screen triangle: a pass layer still runs
// (it used to stop at the vertex buffer check of the recording step).
TEST_F(NullBackend, PassLayersRunWithoutFullScreenBuffers) {
  BackendNone device;
  device.init();
  Render* render = vexa::render::create(&device);
  ASSERT_NE(render, nullptr);
  const Bytes lib = vexa::pack::write_shader_library(test_library());
  ASSERT_TRUE(vexa::render::define_emsl_library(render, id("lib"), lib.data(), lib.size()));
  vexa::pack::RenderVertexFormat pos{hash32("pos"), {{id("position"), 14, 0, 0, 0}}, {8}};
  const Bytes pipeline = vexa::pack::write_render_pipeline({pos}, {});
  ASSERT_TRUE(vexa::render::load_render_pipeline(render, id("pipeline"), pipeline.data(), pipeline.size()));
  const Bytes b = vexa::pack::write_material_basis(test_basis(id("lib")));
  ASSERT_TRUE(vexa::render::load_material_basis(render, id("basis"), b.data(), b.size()));
  vexa::render::ready(render);
  // Confirms the condition under test: on this device the full-screen triangle has no usable
  // position buffer.
  EXPECT_FALSE(device.valid_vertex_buffer(render->fullscreen_positions));
  const u32 material = vexa::render::create_material(render, id("basis"));
  PassLayerDesc desc;
  desc.name = id("post");
  desc.material = material;
  desc.targets.color[0].target = hash32("screen");
  const u32 path = vexa::render::create_path(render);
  vexa::render::path_add_pass_layer(render, path, id("post"), desc);
  const u32 set = vexa::render::create_set(render);
  RenderView view;
  view.target = hash32("screen");
  // Both routes are run, drawing at once and queueing until frame_submit. Reaching the end is the
  // main check, as there is no drawing to compare.
  vexa::render::submit_now(render, set, path, view);
  vexa::render::submit(render, set, path, view);
  vexa::render::frame_submit(render);
  EXPECT_TRUE(vexa::render::valid_path(render, path));
  vexa::render::destroy(render);
}

}  // namespace
}  // namespace render_test
