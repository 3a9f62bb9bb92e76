#pragma once
// Shared set-up for the runtime store tests: the engine's allocators and logger
// exist for the whole program (the logger in a folder of its own, its messages
// captured), and every test gets fresh stores and a clock it drives itself.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/vexa.random.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "vexa.settings.h"
#include "vexa.toggle.h"

namespace stores_test {

// Messages logged since the last clear.
std::vector<std::string>& log_lines();
// Number of captured messages containing `text`.
int count_logged(const std::string& text);

// A clock that only moves when told, or by `step` after every reading.
struct FakeClock {
  static double now;
  static double step;
  static double read(void*) {
    const double t = now;
    now += step;
    return t;
  }
};

class StoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeClock::now = 100.0;
    FakeClock::step = 0;
    vexa::runtime::set_time_source(&FakeClock::read, nullptr);
    vexa::runtime::time_init();
    vexa::runtime::init_events();
    vexa::names::init();
    vexa::plot::init();
    vexa::runtime::init_ticks();
    vexa::runtime::define_tick_plots();
    vexa::random::init();
    vexa::settings::init();
    vexa::set::init();
    vexa::toggle::init();
    log_lines().clear();
  }
  void TearDown() override {
    vexa::runtime::destroy_ticks();
    vexa::toggle::shutdown();
    vexa::set::shutdown();
    vexa::settings::destroy();
    vexa::random::destroy();
    vexa::plot::destroy();
    vexa::names::destroy();
    vexa::runtime::destroy_events();
    vexa::runtime::set_time_source(nullptr, nullptr);
  }
  // Moves the fake clock forward.
  static void advance(double seconds) { FakeClock::now += seconds; }
};

}  // namespace stores_test
