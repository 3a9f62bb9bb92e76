// The engine's allocators exist for the whole test program, as in the engine.
#include <gtest/gtest.h>

#include "vx/memory.h"

namespace {
struct MemoryEnvironment : ::testing::Environment {
  void SetUp() override {
    if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
  }
};
const auto* const kMemory = ::testing::AddGlobalTestEnvironment(new MemoryEnvironment);
}  // namespace
