// Process services for every block test: memory, the name registry, random
// numbers and the tick sections with their queues.

#include "blocks_fixture.h"

namespace {

class BlocksEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    vx::memory::init(16u * 1024u * 1024u);
    vexa::names::init();
    vexa::random::init();
    vexa::runtime::init_ticks();
  }
  void TearDown() override {
    vexa::runtime::destroy_ticks();
    vexa::random::destroy();
    vexa::names::destroy();
    vx::memory::shutdown();
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new BlocksEnvironment);

}  // namespace
