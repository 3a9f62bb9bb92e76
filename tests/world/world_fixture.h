#pragma once
// Set-up shared by the world tests: the services the world core uses (names,
// settings, random numbers, sets, tick sections), a ready renderer on the
// recording backend that the world core reaches as the game's renderer, and
// the universe. The renderer fixture checks at the end that every byte taken
// from the default allocator was given back.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "io/vexa.random.h"
#include "tests/render/draw_fixture.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "world/vexa.world.h"

namespace world_test {

using namespace vexa::world;
using vexa::ID32;
using render_test::id;

class WorldTest : public render_test::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    vexa::random::init();
    vexa::set::init();
    vexa::runtime::init_ticks();
    vexa::runtime::init_events();
    start_ready();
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
    DrawTest::TearDown();
  }

  // Runs the `before` list of a tick section: the world core's frame entries.
  void run_before(ID32 section) {
    vexa::runtime::TickSection* s = vexa::runtime::find_section(section);
    ASSERT_NE(s, nullptr);
    vexa::runtime::run_list(1.0 / 60, s->before);
  }
  void destruction_frame() { run_before(vexa::runtime::section::begin); }

  static std::vector<u32> ids(const vx::Array<u32>& a) { return std::vector<u32>(a.data, a.data + a.size); }

  Universe* universe_ = nullptr;
};

// A vx::Array on the default allocator, for out-parameters.
template <typename T>
struct Out : vx::Array<T> {
  Out() : vx::Array<T>(vx::memory::default_allocator()) {}
  std::vector<T> vec() const { return std::vector<T>(this->data, this->data + this->size); }
};

}  // namespace world_test
