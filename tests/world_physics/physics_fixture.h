#pragma once
// Set-up shared by the physics tests: a world of the world fixture, ticks of
// 1/60 s, entities with transforms, and a look at the Bullet bodies behind
// the modules (read directly, not through the modules' getters).

#include "tests/world/world_fixture.h"
#include "world/vexa.world.phys.internal.h"

namespace physics_test {

using namespace world_test;

class PhysicsTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    w_ = create_world(id("physics"));
    ASSERT_NE(w_, 0u);
  }
  WorldData& data() { return *world_find(w_); }
  Physics2D& p2() { return data().physics2D; }
  Physics3D& p3() { return data().physics3D; }

  // An entity with a transform at the position (rotation q).
  u32 entity_at(float x, float y, float z, Quat q = {}) {
    const u32 e = create_entity(w_);
    u32 handle = 0;
    EXPECT_TRUE(data().transforms.create(&handle, e, Vec3{x, y, z}, q, Vec3{1, 1, 1}));
    return e;
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) world_tick(w_, 1.0 / 60);
  }
  // Runs the tick queue (where contact events wait).
  void run_queue() { vexa::runtime::run_sections(0); }

  btRigidBody* bt2(u32 e) { return vx::hash::get(p2().bodies, e, nullptr)->body; }
  btRigidBody* bt3(u32 e) { return vx::hash::get(p3().bodies, e, nullptr)->body; }
  int objects2() { return p2().record->bullet.dynamics->getNumCollisionObjects(); }
  int objects3() { return p3().record->bullet.dynamics->getNumCollisionObjects(); }

  u32 log_count(const std::string& part) const {
    u32 n = 0;
    for (const auto& l : render_test::log_lines()) n += l.find(part) != std::string::npos;
    return n;
  }

  World w_ = 0;
};

}  // namespace physics_test
