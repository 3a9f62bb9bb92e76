#pragma once
// Set-up shared by the world tests on real OpenGL: the services the world
// core uses (random numbers, sets, tick sections, events), the fixture's
// renderer as the game's renderer, and the universe, torn down in the
// reverse order.

#include "io/vexa.random.h"
#include "tests/render_gl/renderer_fixture.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "world/vexa.world.h"

namespace gl_test {

class WorldRendererTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    if (HasFatalFailure()) return;
    vexa::random::init();
    vexa::set::init();
    vexa::runtime::init_ticks();
    vexa::runtime::init_events();
    vexa::runtime::game::render = render_;
    universe_ = vexa::world::init();
    ASSERT_NE(universe_, nullptr);
  }
  void TearDown() override {
    if (universe_) vexa::world::shutdown(universe_);
    universe_ = nullptr;
    vexa::runtime::game::render = nullptr;
    vexa::runtime::destroy_events();
    vexa::runtime::destroy_ticks();
    vexa::set::shutdown();
    vexa::random::destroy();
    RendererTest::TearDown();
  }

  vexa::world::Universe* universe_ = nullptr;
};

}  // namespace gl_test
