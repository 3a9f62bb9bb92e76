#pragma once
// Set-up shared by the world tests on real OpenGL: the services the world
// core uses (random numbers, sets, tick sections, events), the fixture's
// renderer as the game's renderer, and the universe, torn down in the
// reverse order.

#include "tests/render_gl/renderer_fixture.h"
#include "tests/support/world_services.h"
#include "world/vexa.world.h"

namespace gl_test {

class WorldRendererTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    if (HasFatalFailure()) return;
    vexa::test::start_world_services();
    universe_ = vexa::test::start_universe(render_);
    ASSERT_NE(universe_, nullptr);
  }
  void TearDown() override {
    vexa::test::stop_world_services(universe_);
    RendererTest::TearDown();
  }

  // One frame of a world: ticked, rendered through the camera into the
  // target "out", the frame's queue replayed, the target read back (bottom
  // row first).
  std::vector<uint8_t> world_frame(vexa::world::World world, u32 camera) {
    vexa::world::world_tick(world, 1.0 / 60);
    EXPECT_TRUE(vexa::world::world_render(world, camera, path_, id("out"), nullptr));
    vexa::render::frame_submit(render_);
    return image_pixels(target_);
  }

  vexa::world::Universe* universe_ = nullptr;
};

}  // namespace gl_test
