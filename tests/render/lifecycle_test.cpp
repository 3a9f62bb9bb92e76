// Renderer creation, readiness, frame submission with the double-buffered
// engine constants, and destruction.

#include "tests/render/render_fixture.h"

#include "assets/vexa.assets.internal.h"

namespace render_test {
namespace {

class Lifecycle : public RenderTest {
 protected:
  // The engine's library with the Draw, View and Frame types.
  void define_engine_library() {
    const Bytes lib = vexa::pack::write_shader_library(test_library());
    ASSERT_TRUE(vexa::render::define_emsl_library(render_, id("vexa: shaders"), lib.data(), lib.size()));
  }
};

TEST_F(Lifecycle, CreateMakesTheScreenResourceAndFullscreenBuffers) {
  Render* r = start();
  EXPECT_EQ(vexa::render::resource_get_image(r, hash32("screen")), 1u);
  EXPECT_NE(r->fullscreen_positions, 0u);
  EXPECT_EQ(device_->vertex_buffers[r->fullscreen_positions], 24u);
  EXPECT_EQ(device_->vertex_buffers[r->fullscreen_uvs], 24u);
  EXPECT_STREQ(vexa::names::get(hash32("view.target_region_size")), "view.target_region_size");
  // No window: the drawable size stays 0 by 0.
  EXPECT_EQ(r->screen_size.width, 0);
  vexa::render::destroy(r);
  render_ = nullptr;
  // The fullscreen buffers are released with the renderer.
  EXPECT_TRUE(device_->vertex_buffers.empty());
}

TEST_F(Lifecycle, NullRendererCallsReturnAtOnce) {
  vexa::render::ready(nullptr);
  vexa::render::destroy(nullptr);
  vexa::render::frame_submit(nullptr);
}

TEST_F(Lifecycle, ConstantsAreDoubleBufferedByFrameParity) {
  Render* r = start();
  define_engine_library();
  vexa::settings::set_number(0x9b7c3cc6u, 4);  // four elements per per-draw buffer
  vexa::render::ready(r);
  ASSERT_EQ(r->engine_bindings.size, 3u);
  ASSERT_NE(r->draw_pools[0], nullptr);
  ASSERT_NE(r->draw_pools[0]->buffers[0], 0u);
  EXPECT_NE(r->draw_pools[0]->buffers[0], r->draw_pools[1]->buffers[0]);
  EXPECT_EQ(r->draw_pools[0]->capacity, 4u);
  EXPECT_EQ(r->view_pools[1]->capacity, 8u);
  EXPECT_EQ(r->engine_bindings[2].buffer, r->frame_pool->buffers[0]);
  EXPECT_EQ(r->engine_bindings[2].binding, 2u);
  EXPECT_EQ(r->engine_bindings[2].element, 0u);

  // Frame 0 takes its draws from pool 0: three elements per buffer, then a new buffer.
  float data[16] = {};
  std::vector<InputBufferSlice> got;
  for (int i = 0; i < 4; ++i) {
    data[0] = float(i);
    got.push_back(vexa::render::input_buffer_pool_next(r, r->draw_pools[r->parity], data, sizeof data));
  }
  EXPECT_EQ(got[0].element, 0u);
  EXPECT_EQ(got[2].element, 2u);
  EXPECT_EQ(got[3].element, 0u);
  EXPECT_NE(got[3].buffer, got[0].buffer);
  EXPECT_EQ(r->draw_pools[0]->buffers.size, 2u);
  float back[16] = {};
  ASSERT_TRUE(device_->input_buffer_read(got[2].buffer, hash32("world"), 2, back, sizeof back));
  EXPECT_EQ(back[0], 2.0f);

  vexa::render::frame_submit(r);
  EXPECT_EQ(r->parity, 1);
  EXPECT_EQ(r->engine_bindings[2].element, 1u);
  // Frame 1 writes pool 1, so frame 0's buffers keep what its commands bound.
  const InputBufferSlice next = vexa::render::input_buffer_pool_next(r, r->draw_pools[r->parity], data, sizeof data);
  EXPECT_EQ(next.buffer, r->draw_pools[1]->buffers[0]);
  ASSERT_TRUE(device_->input_buffer_read(got[2].buffer, hash32("world"), 2, back, sizeof back));
  EXPECT_EQ(back[0], 2.0f);
  vexa::render::frame_submit(r);
  EXPECT_EQ(r->parity, 0);
  // Pool 0 was rewound when its frame was replayed: it starts from its first buffer again.
  const InputBufferSlice again = vexa::render::input_buffer_pool_next(r, r->draw_pools[0], data, sizeof data);
  EXPECT_EQ(again.buffer, got[0].buffer);
  EXPECT_EQ(again.element, 0u);
  EXPECT_EQ(device_->live_input_buffers(), 6u);  // 2 + 1 draw, 1 + 1 view, 1 frame
  vexa::render::destroy(r);
  render_ = nullptr;
  EXPECT_EQ(device_->live_input_buffers(), 0u);
}

TEST_F(Lifecycle, EveryDeviceOtherThanOpenGLSkipsReady) {
  for (const char* device : {"none", "dx12", "metal", "openg", "vulkan"}) {
    SCOPED_TRACE(device);
    Render* r = start();
    define_engine_library();
    vexa::settings::set_string(hash32("engine.render.device"), device);
    vexa::render::ready(r);
    EXPECT_EQ(r->engine_bindings.size, 0u);
    EXPECT_EQ(r->draw_pools[0], nullptr);
    vexa::render::frame_submit(r);  // replays and flips nothing
    EXPECT_EQ(r->parity, 0);
    vexa::render::destroy(r);
    render_ = nullptr;
    delete device_;
    device_ = nullptr;
  }
}

TEST_F(Lifecycle, ReadyWithoutTheEngineLibraryLogsAndKeepsRunning) {
  Render* r = start();
  vexa::render::ready(r);
  EXPECT_TRUE(logged("render / create_input_buffer / failed to find library requested!"));
  EXPECT_EQ(r->engine_bindings[2].buffer, 0u);
  vexa::render::frame_submit(r);
  EXPECT_EQ(r->parity, 1);
}

TEST_F(Lifecycle, DestroyReleasesEveryRenderObject) {
  Render* r = start();
  define_engine_library();
  define_test_assets();
  vexa::render::ready(r);
  const Bytes block = vexa::pack::write_material_input_block("Light", "lib", "light", {float4_input("light", 1, 1, 1, 1)});
  ASSERT_TRUE(vexa::render::define_material_input_block(r, id("sun"), block.data(), block.size()));
  const u32 m = vexa::render::create_material(r, id("basis"));
  ASSERT_NE(m, 0u);
  ASSERT_NE(vexa::render::material_clone(r, m), 0u);
  r->images.size = 0;
  vx::array::push_back(r->images, device_->create_image(ImageDesc{}));
  vexa::render::destroy(r);
  render_ = nullptr;
  EXPECT_EQ(device_->live_input_buffers(), 0u);
  EXPECT_FALSE(device_->valid_image(1));
  // TearDown checks that the default allocator is back to where it started.
}

TEST_F(Lifecycle, DestroyRemovesTheAssetLoadersCreateRegistered) {
  const u32 before = vexa::assets::state().loaders->count();
  Render* r = start();
  EXPECT_EQ(vexa::assets::state().loaders->count(), before + 4);
  vexa::render::destroy(r);
  render_ = nullptr;
  EXPECT_EQ(vexa::assets::state().loaders->count(), before);
  // A renderer made again registers its own and works as the first did.
  for (int cycle = 0; cycle < 3; ++cycle) {
    render_ = vexa::render::create(device_);
    EXPECT_EQ(vexa::assets::state().loaders->count(), before + 4);
    vexa::render::destroy(render_);
    render_ = nullptr;
  }
  EXPECT_EQ(vexa::assets::state().loaders->count(), before);
}

}  // namespace
}  // namespace render_test
