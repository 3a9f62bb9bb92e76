#pragma once
// A fresh memory system and 2D shape store per test, with float comparisons
// for the store's vectors.
#include <gtest/gtest.h>

#include <cmath>

#include "shapes/vexa.sat.2d.h"
#include "shapes/vexa.shapes.2d.h"
#include "vx/memory.h"

class ShapesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::memory::init(16u << 20);
    vexa::shapes::init();
  }
  void TearDown() override {
    vexa::shapes::shutdown();
    vx::memory::shutdown();
  }
};

inline ::testing::AssertionResult near2(vexa::shapes::Vec2 got, float x, float y, float eps = 1e-4f) {
  if (std::fabs(got.x - x) <= eps && std::fabs(got.y - y) <= eps) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ") is not near (" << x << ", " << y
                                       << ")";
}
