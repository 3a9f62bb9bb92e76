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

  vexa::world::Universe* universe_ = nullptr;
};

}  // namespace gl_test
