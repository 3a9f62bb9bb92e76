#pragma once
// The engine services the world core stands on, for the world test fixtures
// on either renderer: random numbers, sets, tick sections and events, then a
// renderer as the game's renderer and the universe; stopped in the reverse
// order.
#include "io/vexa.random.h"
#include "render/vexa.render.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "world/vexa.world.h"

namespace vexa::test {

inline void start_world_services() {
  vexa::random::init();
  vexa::set::init();
  vexa::runtime::init_ticks();
  vexa::runtime::init_events();
}

// The game's renderer and a new universe (null when it could not be made).
inline vexa::world::Universe* start_universe(vexa::render::Render* render) {
  vexa::runtime::game::render = render;
  return vexa::world::init();
}

// Shuts the universe down (when there is one) and stops what
// start_world_services and start_universe started.
inline void stop_world_services(vexa::world::Universe*& universe) {
  if (universe) vexa::world::shutdown(universe);
  universe = nullptr;
  vexa::runtime::game::render = nullptr;
  vexa::runtime::destroy_events();
  vexa::runtime::destroy_ticks();
  vexa::set::shutdown();
  vexa::random::destroy();
}

}  // namespace vexa::test
