// 2D physics: falling under gravity to the expected height (in the
// transform and in Bullet), unit factors checked against what the Bullet body
// holds, the sleeping and active getters, bodies leaving with their entity,
// refusals of every operation on an entity without a body, and teardown.

#include <algorithm>
#include <cmath>
#include <functional>

#include "tests/world_physics/physics_fixture.h"
#include "assets/vexa.assets.h"
#include "render/vexa.draw.h"
#include "render/vexa.render.h"
#include "tools/pack/render_formats.h"
#include "vexa.settings.h"

namespace physics_test {
namespace {

using Physics2DTest = PhysicsTest;

// Semi-implicit Euler, as Bullet integrates: after n steps of dt from rest
// the drop is g dt^2 n (n + 1) / 2.
double drop(double g, int n) { return g * (1.0 / 60) * (1.0 / 60) * n * (n + 1) / 2; }

TEST_F(Physics2DTest, BodyFallsUnderGravityToTheExpectedHeight) {
  const u32 e = entity_at(0, 1000, 0);
  ASSERT_TRUE(create_body(p2(), e, 0, 1000, 0, kBodyDynamic));
  body2D_create_collider_circle(p2(), e, 0, 0, 10);
  ticks(60);
  const double expected = 1000 - drop(10, 60);
  EXPECT_NEAR(bt2(e)->getWorldTransform().getOrigin().y(), expected * 0.01, 0.0001);
  // The transform follows the body's motion state, which Bullet's fixed-step
  // interpolation keeps one step behind the body.
  EXPECT_NEAR(data().transforms.get_pos_world(e).y, 1000 - drop(10, 59), 0.01);
  EXPECT_NEAR(bt2(e)->getWorldTransform().getOrigin().x(), 0, 1e-6);
  // The sleeping threshold reaches Bullet as given (0.8 there is 80 engine
  // units a second): under a game's gravity a falling body soon passes it
  // and is still falling three seconds in.
  EXPECT_FLOAT_EQ(bt2(e)->getLinearSleepingThreshold(), 0.8f);
  physics2D_set_gravity(p2(), 0, -1000);
  ticks(120);
  EXPECT_FALSE(body2D_get_sleeping(p2(), e));
  EXPECT_LT(data().transforms.get_pos_world(e).y, 1000 - drop(10, 59) - drop(1000, 100));
}

TEST_F(Physics2DTest, BodyComesToRestOnAFloor) {
  const u32 floor = entity_at(0, 0, 0);
  ASSERT_TRUE(create_body(p2(), floor, 0, 0, 0, kBodyStatic));
  body2D_create_collider_box(p2(), floor, 0, 0, 1000, 20, 0);
  vexa::settings::set_float2(kPhysics2DGravity, 0, -1000);
  physics2D_set_gravity(p2(), 0, -1000);
  const u32 box = entity_at(0, 100, 0);
  ASSERT_TRUE(create_body(p2(), box, 0, 100, 0, kBodyDynamic));
  body2D_create_collider_box(p2(), box, 0, 0, 20, 20, 0);
  ticks(240);
  // Resting on the floor's top (10) with its half height (10) above it.
  EXPECT_NEAR(data().transforms.get_pos_world(box).y, 20, 1.0);
}

TEST_F(Physics2DTest, UnitsReachBulletScaledAndComeBackUnscaled) {
  const u32 e = create_entity(w_);
  ASSERT_TRUE(create_body(p2(), e, 100, 50, 0.5f, kBodyDynamic));
  body2D_create_collider_box(p2(), e, 0, 0, 100, 100, 0);
  btRigidBody* b = bt2(e);
  EXPECT_NEAR(b->getWorldTransform().getOrigin().x(), 1.0, 1e-6);
  EXPECT_NEAR(b->getWorldTransform().getOrigin().y(), 0.5, 1e-6);
  btScalar yaw, pitch, roll;
  b->getWorldTransform().getBasis().getEulerZYX(yaw, pitch, roll);
  EXPECT_NEAR(yaw, 0.5, 1e-6);
  f32 c[2];
  ASSERT_TRUE(body2D_get_center(p2(), e, c));
  EXPECT_NEAR(c[0], 100, 1e-3);
  EXPECT_NEAR(c[1], 50, 1e-3);

  body2D_set_velocity_linear(p2(), e, 3, 4);
  EXPECT_NEAR(b->getLinearVelocity().x(), 0.03, 1e-7);
  EXPECT_NEAR(b->getLinearVelocity().y(), 0.04, 1e-7);
  f32 v[2];
  ASSERT_TRUE(body2D_get_velocity_linear(p2(), e, v));
  EXPECT_NEAR(v[0], 3, 1e-5);
  EXPECT_NEAR(v[1], 4, 1e-5);

  // Angular velocity takes the length factors: 2 is 0.02 rad/s to Bullet.
  body2D_set_velocity_angular(p2(), e, 2);
  EXPECT_FLOAT_EQ(b->getAngularVelocity().z(), 0.02f);
  EXPECT_FLOAT_EQ(body2D_get_velocity_angular(p2(), e), 2);

  // Forces scale as lengths; torque by 10.
  b->clearForces();
  body2D_apply_force(p2(), e, 100, 0, false);
  EXPECT_NEAR(b->getTotalForce().x(), 1.0, 1e-6);
  body2D_apply_torque(p2(), e, 1, false);
  EXPECT_NEAR(b->getTotalTorque().z(), 10.0, 1e-5);
  b->clearForces();
  // A force of 100 at 100 to the side: a force of 1 at 1 in Bullet.
  body2D_apply_force_at(p2(), e, 0, 100, 100, 0, false);
  EXPECT_NEAR(b->getTotalForce().y(), 1.0, 1e-6);
  EXPECT_NEAR(b->getTotalTorque().z(), 1.0, 1e-6);

  // Inertia: Bullet's, as it holds it.
  btVector3 inertia;
  b->getCollisionShape()->calculateLocalInertia(1.0f, inertia);
  EXPECT_FLOAT_EQ(body2D_get_inertia(p2(), e), inertia.z());
  EXPECT_FLOAT_EQ(body2D_get_mass(p2(), e), 1);

  // An angular impulse of 1 is 0.01 to Bullet: the angular velocity there
  // changes by 0.01 / inertia, and reads back 100 times that.
  body2D_set_velocity_angular(p2(), e, 0);
  body2D_apply_impulse_angular(p2(), e, 1, false);
  EXPECT_NEAR(b->getAngularVelocity().z(), 0.01 / inertia.z(), 1e-6);
  EXPECT_NEAR(body2D_get_velocity_angular(p2(), e), 1.0 / inertia.z(), 1e-3);

  // The plane: no motion in z, rotation about z only.
  EXPECT_EQ(b->getLinearFactor(), btVector3(1, 1, 0));
  EXPECT_EQ(b->getAngularFactor(), btVector3(0, 0, 1));
}

TEST_F(Physics2DTest, TorqueTurnsTheBodyOnlyWhenRotationIsAllowed) {
  for (bool allowed : {true, false}) {
    vexa::settings::set_bool(vexa::hash32("engine.physics.2D.body.allow_rotation"), allowed);
    const u32 e = create_entity(w_);
    ASSERT_TRUE(create_body(p2(), e, 0, 0, 0, kBodyDynamic));
    body2D_create_collider_circle(p2(), e, 0, 0, 50);
    physics2D_set_gravity(p2(), 0, 0);
    for (int i = 0; i < 30; ++i) {
      body2D_apply_torque(p2(), e, 1000, true);
      ticks(1);
    }
    if (allowed) {
      EXPECT_GT(body2D_get_velocity_angular(p2(), e), 0.1f);
    } else {
      EXPECT_EQ(body2D_get_velocity_angular(p2(), e), 0.0f);
    }
  }
}

TEST_F(Physics2DTest, SleepingAndActiveGettersReportTheState) {
  physics2D_set_gravity(p2(), 0, 0);
  const u32 e = create_entity(w_);
  ASSERT_TRUE(create_body(p2(), e, 0, 0, 0, kBodyDynamic));
  body2D_create_collider_circle(p2(), e, 0, 0, 10);
  btRigidBody* b = bt2(e);
  // Awake and simulated.
  EXPECT_FALSE(body2D_get_sleeping(p2(), e));
  EXPECT_TRUE(body2D_get_active(p2(), e));
  // At rest it falls asleep after Bullet's deactivation time.
  ticks(200);
  EXPECT_EQ(b->getActivationState(), ISLAND_SLEEPING);
  EXPECT_TRUE(body2D_get_sleeping(p2(), e));
  EXPECT_TRUE(body2D_get_active(p2(), e));
  body2D_set_sleeping(p2(), e, false);
  EXPECT_EQ(b->getActivationState(), ACTIVE_TAG);
  EXPECT_FALSE(body2D_get_sleeping(p2(), e));
  // Taken out of the simulation and put back.
  body2D_set_active(p2(), e, false);
  EXPECT_EQ(b->getActivationState(), DISABLE_SIMULATION);
  EXPECT_FALSE(body2D_get_active(p2(), e));
  EXPECT_FALSE(body2D_get_sleeping(p2(), e));
  body2D_set_active(p2(), e, true);
  EXPECT_EQ(b->getActivationState(), ACTIVE_TAG);
  EXPECT_TRUE(body2D_get_active(p2(), e));
}

// A body asleep on a floor: a new velocity, or a new transform, wakes it and
// it moves (a platformer's player at rest must answer its controls).
TEST_F(Physics2DTest, NewVelocityOrTransformWakesASleepingBody) {
  const u32 floor = entity_at(0, 0, 0);
  ASSERT_TRUE(create_body(p2(), floor, 0, 0, 0, kBodyStatic));
  body2D_create_collider_box(p2(), floor, 0, 0, 1000, 20, 0);
  physics2D_set_gravity(p2(), 0, -1000);
  const u32 box = entity_at(0, 20, 0);
  ASSERT_TRUE(create_body(p2(), box, 0, 20, 0, kBodyDynamic));
  body2D_create_collider_box(p2(), box, 0, 0, 20, 20, 0);
  const auto asleep = [&] {
    ticks(300);
    return bt2(box)->getActivationState() == ISLAND_SLEEPING;
  };
  ASSERT_TRUE(asleep());
  body2D_set_velocity_linear(p2(), box, 0, 500);
  ticks(1);
  f32 v[2] = {0, 0};
  ASSERT_TRUE(body2D_get_velocity_linear(p2(), box, v));
  EXPECT_GT(v[1], 400);
  ticks(5);
  EXPECT_GT(data().transforms.get_pos_world(box).y, 30);

  ASSERT_TRUE(asleep());
  body2D_set_velocity_angular(p2(), box, 3);
  EXPECT_EQ(bt2(box)->getActivationState(), ACTIVE_TAG);
  ticks(1);
  // Turning, though the floor's friction slows it at once.
  EXPECT_GT(body2D_get_velocity_angular(p2(), box), 0.0f);

  ASSERT_TRUE(asleep());
  data().transforms.set_pos_world_xy(box, 0, 200, TransformSource::user);
  ticks(10);
  EXPECT_EQ(bt2(box)->getActivationState(), ACTIVE_TAG);
  EXPECT_LT(data().transforms.get_pos_world(box).y, 199);
}

// A change to dynamic is a plain set of the awake state: a body that was
// static or kinematic keeps the never-sleep state and simulates; one that
// was dynamic and asleep wakes.
TEST_F(Physics2DTest, TypesSetMassFlagsAndAPlainAwakeState) {
  const u32 e = entity_at(0, 0, 0);
  ASSERT_TRUE(create_body(p2(), e, 0, 0, 0, kBodyStatic));
  body2D_create_collider_box(p2(), e, 0, 0, 10, 10, 0);
  EXPECT_EQ(body2D_get_mass(p2(), e), 0);
  EXPECT_TRUE(bt2(e)->isStaticObject());
  body2D_set_type(p2(), e, kBodyKinematic);
  EXPECT_TRUE(bt2(e)->isKinematicObject());
  EXPECT_EQ(body2D_get_type(p2(), e), kBodyKinematic);
  body2D_set_type(p2(), e, kBodyDynamic);
  EXPECT_EQ(body2D_get_mass(p2(), e), 1);
  EXPECT_EQ(bt2(e)->getActivationState(), DISABLE_DEACTIVATION);
  EXPECT_FALSE(bt2(e)->isStaticOrKinematicObject());
  ticks(30);
  EXPECT_LT(data().transforms.get_pos_world(e).y, 0);

  physics2D_set_gravity(p2(), 0, 0);
  const u32 d = entity_at(100, 0, 0);
  ASSERT_TRUE(create_body(p2(), d, 100, 0, 0, kBodyDynamic));
  body2D_create_collider_box(p2(), d, 0, 0, 10, 10, 0);
  ticks(200);
  ASSERT_EQ(bt2(d)->getActivationState(), ISLAND_SLEEPING);
  body2D_set_type(p2(), d, kBodyDynamic);
  EXPECT_EQ(bt2(d)->getActivationState(), ACTIVE_TAG);
}

TEST_F(Physics2DTest, SecondBodyOnAnEntityIsRefused) {
  const u32 e = create_entity(w_);
  ASSERT_TRUE(create_body(p2(), e, 0, 0, 0, kBodyDynamic));
  EXPECT_FALSE(create_body(p2(), e, 0, 0, 0, kBodyDynamic));
  EXPECT_TRUE(logged("An entity cannot have more than one 2D body attached!"));
  EXPECT_EQ(objects2(), 1);
}

TEST_F(Physics2DTest, BodyLeavesTheSimulationWithItsEntity) {
  const u32 a = entity_at(0, 0, 0), b = entity_at(0, 0, 0);
  ASSERT_TRUE(create_body(p2(), a, 0, 0, 0, kBodyDynamic));
  ASSERT_TRUE(create_body(p2(), b, 0, 0, 0, kBodyDynamic));
  body2D_create_collider_box(p2(), a, 0, 0, 10, 10, 0);
  EXPECT_EQ(objects2(), 2);
  destroy_entity(Entity{w_, a});
  destruction_frame();
  EXPECT_FALSE(body_has(p2(), a));
  EXPECT_TRUE(body_has(p2(), b));
  EXPECT_EQ(objects2(), 1);
  ticks(2);
  EXPECT_TRUE(destroy_world(w_));
  w_ = 0;
}

TEST_F(Physics2DTest, EveryOperationRefusesAnEntityWithoutABody) {
  const u32 e = create_entity(w_);
  f32 out[2] = {7, 7};
  const std::vector<std::function<void()>> calls = {
      [&] { body2D_create_collider_box(p2(), e, 0, 0, 1, 1, 0); },
      [&] { body2D_create_collider_circle(p2(), e, 0, 0, 1); },
      [&] { body2D_set_type(p2(), e, 1); },
      [&] { EXPECT_EQ(body2D_get_type(p2(), e), 0); },
      [&] { body2D_set_transform(p2(), e, 1, 1, 0); },
      [&] { EXPECT_FALSE(body2D_get_center(p2(), e, out)); },
      [&] { EXPECT_EQ(body2D_get_mass(p2(), e), 0); },
      [&] { EXPECT_EQ(body2D_get_inertia(p2(), e), 0); },
      [&] { body2D_set_velocity_linear(p2(), e, 1, 1); },
      [&] { EXPECT_FALSE(body2D_get_velocity_linear(p2(), e, out)); },
      [&] { body2D_set_velocity_angular(p2(), e, 1); },
      [&] { EXPECT_EQ(body2D_get_velocity_angular(p2(), e), 0); },
      [&] { body2D_set_damping_linear(p2(), e, 1); },
      [&] { EXPECT_EQ(body2D_get_damping_linear(p2(), e), 0); },
      [&] { body2D_set_damping_angular(p2(), e, 1); },
      [&] { EXPECT_EQ(body2D_get_damping_angular(p2(), e), 0); },
      [&] { body2D_apply_force_at(p2(), e, 1, 1, 1, 1, true); },
      [&] { body2D_apply_force(p2(), e, 1, 1, true); },
      [&] { body2D_apply_torque(p2(), e, 1, true); },
      [&] { body2D_apply_impulse_linear(p2(), e, 1, 1, 1, 1, true); },
      [&] { body2D_apply_impulse_angular(p2(), e, 1, true); },
      [&] { body2D_set_sleeping(p2(), e, true); },
      [&] { EXPECT_FALSE(body2D_get_sleeping(p2(), e)); },
      [&] { body2D_set_active(p2(), e, true); },
      [&] { EXPECT_FALSE(body2D_get_active(p2(), e)); },
  };
  for (const auto& call : calls) call();
  EXPECT_EQ(log_count("This entity doesn't appear to have a Body2D attached?"), calls.size());
  EXPECT_EQ(out[0], 7);
  EXPECT_FALSE(body_has(p2(), e));
}

TEST_F(Physics2DTest, EditTagStopsTheStepAndTheTransformCopies) {
  const u32 e = entity_at(0, 500, 0);
  ASSERT_TRUE(create_body(p2(), e, 0, 500, 0, kBodyDynamic));
  body2D_create_collider_circle(p2(), e, 0, 0, 10);
  world_add_tag(w_, kWorldTagEdit);
  ticks(30);
  EXPECT_NEAR(bt2(e)->getWorldTransform().getOrigin().y(), 5.0, 1e-6);
  world_remove_tag(w_, kWorldTagEdit);
  ticks(30);
  EXPECT_LT(data().transforms.get_pos_world(e).y, 500);
}

TEST_F(Physics2DTest, MovingTheTransformTeleportsTheBody) {
  const u32 e = entity_at(0, 0, 0);
  ASSERT_TRUE(create_body(p2(), e, 0, 0, 0, kBodyDynamic));
  body2D_create_collider_circle(p2(), e, 0, 0, 10);
  physics2D_set_gravity(p2(), 0, 0);
  ticks(1);
  data().transforms.set_pos_world_xy(e, 300, -200, TransformSource::user);
  ticks(1);
  EXPECT_NEAR(bt2(e)->getWorldTransform().getOrigin().x(), 3.0, 1e-5);
  EXPECT_NEAR(bt2(e)->getWorldTransform().getOrigin().y(), -2.0, 1e-5);
  EXPECT_NEAR(data().transforms.get_pos_world(e).x, 300, 1e-3);
}

// A placement that is not finite, however it reaches the transform (here
// from C++, as a plug-in or an animation track sets it), never reaches the
// body: the move is logged once and the body stays where it was and in the
// simulation, and a later finite move still teleports it. A body made at
// such a placement starts at the origin.
TEST_F(Physics2DTest, NonFinitePlacementsNeverReachTheBody) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  constexpr TransformSource kUser = TransformSource::user;
  struct Case {
    const char* what;
    std::function<void(Transforms&, u32)> set;
  };
  const Case cases[] = {
      {"NaN position", [&](Transforms& t, u32 e) { t.set_pos(e, nan, 0, 0, kUser); }},
      {"position beyond a float", [&](Transforms& t, u32 e) { t.set_pos(e, 0, 1e39, 0, kUser); }},
      {"infinite angle", [&](Transforms& t, u32 e) { t.set_euler_z(e, inf, kUser); }},
      {"NaN rotation", [&](Transforms& t, u32 e) { t.set_rotation(e, 0, 0, nan, 1); }},
  };
  physics2D_set_gravity(p2(), 0, 0);
  f32 x = 0;  // each case's body apart from the others
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    x += 1000;
    const u32 e = entity_at(x, 200, 0);
    ASSERT_TRUE(create_body(p2(), e, x, 200, 0, kBodyDynamic));
    body2D_create_collider_circle(p2(), e, 0, 0, 10);
    ticks(1);
    render_test::log_lines().clear();
    c.set(data().transforms, e);
    ticks(10);
    const btTransform& t = bt2(e)->getWorldTransform();
    EXPECT_NEAR(t.getOrigin().x(), x * 0.01, 1e-5);
    EXPECT_NEAR(t.getOrigin().y(), 2, 1e-5);
    EXPECT_NEAR(t.getRotation().getAngle(), 0, 1e-5);
    EXPECT_NE(bt2(e)->getActivationState(), kStateDisabled);
    EXPECT_EQ(log_count("its placement is not finite, the body stays where it was"), 1u);
    EXPECT_EQ(log_count("Overflow"), 0u);
    data().transforms.set_pos(e, x, -200, 0, kUser);
    ticks(1);
    EXPECT_NEAR(bt2(e)->getWorldTransform().getOrigin().y(), -2, 1e-5);
  }
  const u32 e = entity_at(0, 0, 0);
  ASSERT_TRUE(create_body(p2(), e, (f32)nan, 0, 0, kBodyDynamic));
  EXPECT_EQ(log_count("its placement is not finite, the body starts at the origin"), 1u);
  body2D_create_collider_circle(p2(), e, 0, 0, 10);
  ticks(10);
  EXPECT_EQ(bt2(e)->getWorldTransform().getOrigin(), btVector3(0, 0, 0));
  EXPECT_NE(bt2(e)->getActivationState(), kStateDisabled);
}

TEST_F(Physics2DTest, WorldWithBodiesIsFreedOnDestroy) {
  for (int i = 0; i < 20; ++i) {
    const u32 e = create_entity(w_);
    ASSERT_TRUE(create_body(p2(), e, (f32)i * 30, 0, 0, i % 3));
    body2D_create_collider_box(p2(), e, 0, 0, 20, 20, 0.3);
    body2D_create_collider_circle(p2(), e, 5, 5, 8);
  }
  ticks(5);
  // The fixture checks that the default allocator got every byte back, and
  // the leak checker that Bullet's objects were deleted.
  EXPECT_TRUE(destroy_world(w_));
  w_ = 0;
}

}  // namespace
}  // namespace physics_test

namespace physics_test {
namespace {

// Debug views: with the draw-context pool up, each world draws its bodies into
// a context of its render set (2D every tick, 3D while switched on) and gives
// the context back when the world goes.
class PhysicsDrawTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    // Stand-ins for the default context's three material bases.
    define_basis("vexa: material_basis/solid");
    define_basis("vexa: material_basis/font");
    const render_test::Bytes line = vexa::pack::write_material_basis(basis_text({vexa::hash32("default")}));
    ASSERT_TRUE(vexa::render::load_material_basis(render_, vexa::render::draw::kLineBasis, line.data(), line.size()));
    vexa::render::draw::init();
    destroy_world(w_);
    w_ = create_world(id("drawn"));
  }
  void TearDown() override {
    if (w_) destroy_world(w_);
    w_ = 0;
    vexa::render::draw::shutdown();
    PhysicsTest::TearDown();
  }
};

TEST_F(PhysicsDrawTest, The2DWorldDrawsItsBodiesIntoItsOwnContext) {
  DebugDraw2D* d2 = p2().record->drawer;
  ASSERT_NE(d2, nullptr);
  const u32 context = d2->context;
  EXPECT_TRUE(vexa::render::draw::valid(context));
  // Wireframe, bounding boxes and contact points, whatever Bullet asks for.
  d2->setDebugMode(0);
  EXPECT_EQ(d2->getDebugMode(), 11);
  const u32 e = create_entity(w_);
  ASSERT_TRUE(create_body(p2(), e, 0, 0, 0, kBodyDynamic));
  body2D_create_collider_box(p2(), e, 0, 0, 50, 50, 0);
  // Count what reaches the drawer between flushes.
  p2().record->bullet.dynamics->debugDrawWorld();
  EXPECT_GT(d2->lines, 4u);
  ticks(1);
  EXPECT_EQ(d2->lines, 0u);  // flushed into the context
  destroy_world(w_);
  w_ = 0;
  EXPECT_FALSE(vexa::render::draw::valid(context));
}

// The 3D drawer exists only when the line material was loaded as the world
// was made: without it nothing is drawn, queries and switching on included.
TEST_F(PhysicsDrawTest, No3DDrawerWithoutTheLineMaterial) {
  EXPECT_EQ(p3().record->drawer, nullptr);
  EXPECT_EQ(physics3D_debug_geometry(p3()), 0u);
  const i32 before = vexa::render::set_get_count(render_, data().render_set);
  const u32 b = create_entity(w_);
  ASSERT_TRUE(create_body(p3(), b, kBodyDynamic, kDefaultBodyAsset));
  const f32 zero[3] = {0, 0, 0};
  body3D_create_collider_sphere(p3(), b, zero, 1, 0);
  physics3D_set_debug_draw(p3(), true);
  vx::Array<QueryHit> hits(vx::memory::default_allocator());
  const f32 from[3] = {-5, 0, 0}, to[3] = {5, 0, 0};
  physics3D_cast_ray(p3(), from, to, hits);
  EXPECT_EQ(hits.size, 1u);
  ticks(1);
  physics3D_set_debug_draw(p3(), false);
  EXPECT_EQ(vexa::render::set_get_count(render_, data().render_set), before);
}

// With "vexa: material/mesh.line" loaded, the 3D world draws into a
// line-list geometry of that material in its render set: lines gather as
// vertices (x, y, z, 1) and each flush uploads them as the geometry's
// vertex buffer and count.
TEST_F(PhysicsDrawTest, The3DDrawerIsALineListGeometryOfTheLineMaterial) {
  define_basis("line basis");
  const render_test::Bytes mat = vexa::pack::write_material_instance(id("line basis"), 0, 0, 0, {});
  ASSERT_TRUE(vexa::assets::add_material(kLineMaterial, mat.data(), mat.size()));
  destroy_world(w_);
  w_ = create_world(id("lined"));
  DebugDraw3D* d3 = p3().record->drawer;
  ASSERT_NE(d3, nullptr);
  const u32 geometry = physics3D_debug_geometry(p3());
  ASSERT_TRUE(vexa::render::valid_geometry(render_, geometry));
  EXPECT_EQ(vexa::render::get_geometry(render_, geometry)->primitive, 1);
  EXPECT_EQ(vexa::render::geometry_get_material(render_, geometry), vexa::assets::get_material(kLineMaterial));
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, geometry), 0u);
  vx::Array<u32> in_set(vx::memory::default_allocator());
  vexa::render::set_get_geometry(render_, data().render_set, in_set);
  EXPECT_NE(std::find(in_set.data, in_set.data + in_set.size, geometry), in_set.data + in_set.size);
  // The 3D drawer keeps the mode Bullet is given.
  d3->setDebugMode(1);
  EXPECT_EQ(d3->getDebugMode(), 1);
  d3->setDebugMode(11);

  const u32 b = create_entity(w_);
  ASSERT_TRUE(create_body(p3(), b, kBodyDynamic, kDefaultBodyAsset));
  const f32 zero[3] = {0, 0, 0};
  body3D_create_collider_sphere(p3(), b, zero, 1, 0);
  // Off: neither the world nor a query draws.
  vx::Array<QueryHit> hits(vx::memory::default_allocator());
  const f32 from[3] = {-5, 0, 0}, to[3] = {5, 0, 0};
  physics3D_cast_ray(p3(), from, to, hits);
  ticks(1);
  EXPECT_EQ(d3->vertices.size, 0u);
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, geometry), 0u);
  physics3D_set_debug_draw(p3(), true);
  physics3D_cast_ray(p3(), from, to, hits);
  // The ray's segment first: from, then to, each with w = 1.
  ASSERT_GE(d3->vertices.size, 8u);
  const std::vector<f32> segment(d3->vertices.data, d3->vertices.data + 8);
  EXPECT_EQ(segment, (std::vector<f32>{-5, 0, 0, 1, 5, 0, 0, 1}));
  ticks(1);
  EXPECT_EQ(d3->vertices.size, 0u);
  const u64 drawn = vexa::render::geometry_get_vert_count(render_, geometry);
  EXPECT_GT(drawn, 2u);
  EXPECT_EQ(drawn % 2, 0u);
  EXPECT_EQ(vexa::render::geometry_get_vertex_buffer(render_, geometry, 0), d3->vertex_buffer);
  // Switching off uploads what is pending (nothing): the drawing is cleared.
  physics3D_set_debug_draw(p3(), false);
  EXPECT_EQ(vexa::render::geometry_get_vert_count(render_, geometry), 0u);
  destroy_world(w_);
  w_ = 0;
  EXPECT_FALSE(vexa::render::valid_geometry(render_, geometry));
  vexa::assets::remove_material(kLineMaterial);
}

}  // namespace
}  // namespace physics_test
