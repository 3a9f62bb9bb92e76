#pragma once
// The engine services a script host stands on, started and stopped in the
// engine's order, for the host tests and the script benchmarks: memory, names,
// plots, ticks, events, random numbers, settings, sets and assets.
#include "assets/vexa.assets.h"
#include "io/vexa.random.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "vexa.settings.h"
#include "vx/memory.h"

namespace vexa::test {

inline void start_script_services() {
  vx::memory::init(16u << 20);
  vexa::names::init();
  vexa::plot::init();
  vexa::runtime::init_ticks();
  vexa::runtime::init_events();
  vexa::random::init();
  vexa::settings::init();
  vexa::set::init();
  vexa::assets::init();
}

// After the script host's own shutdown.
inline void stop_script_services() {
  vexa::assets::unload_all();
  vexa::set::shutdown();
  vexa::settings::destroy();
  vexa::random::destroy();
  vexa::runtime::destroy_events();
  vexa::runtime::destroy_ticks();
  vexa::plot::destroy();
  vexa::names::destroy();
  vx::memory::shutdown();
}

}  // namespace vexa::test
