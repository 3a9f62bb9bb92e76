#pragma once
// Each test gets a fresh runtime core (names, ticks) and a fresh input state.
#include <gtest/gtest.h>

#include "input/vexa.input.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vx/memory.h"

class InputFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
    vexa::names::init();
    vexa::runtime::init_ticks();
    vexa::input::init();
  }
  void TearDown() override {
    vexa::input::destroy();
    vexa::runtime::destroy_ticks();
    vexa::names::destroy();
  }
};
