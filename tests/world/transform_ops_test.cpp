// Transform operations checked numerically: positions and rotations in both
// spaces, look-at (with an up axis parallel to the direction), conversions
// between spaces, interpolated rotations, and the combined operations.

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "tests/world/world_fixture.h"

namespace world_test {
namespace {

using TS = TransformSource;

// Gives a test a world of its own, with helpers that make plain entities and compare results by
// component. Tests call the store directly for operations it holds and go through ent() for the
// free transform_ functions, which take a world and entity pair; both act on the same records.
class TransformOpsTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    w_ = create_world(id("w"));
  }
  Transforms& store() { return world_find(w_)->transforms; }
  // Makes a root with identity rotation and unit scale, so a test's expected numbers come from its
  // later calls alone. The check is EXPECT_TRUE because ASSERT_TRUE cannot be used in a function
  // that returns a value.
  u32 make(Vec3 p = {}) {
    const u32 e = create_entity(w_);
    EXPECT_TRUE(transform_create(nullptr, Entity{w_, e}, p, {}, {1, 1, 1}));
    return e;
  }
  Entity ent(u32 e) const { return Entity{w_, e}; }
  static void expect_vec(Vec3 v, float x, float y, float z, float tol = 1e-5f) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
  }
  // Compares components including their sign. A quaternion and its negation describe the same
  // rotation, but the negated one fails here, so expected values must have the sign the store
  // produces.
  static void expect_quat(Quat q, float x, float y, float z, float w, float tol = 1e-6f) {
    EXPECT_NEAR(q.x, x, tol);
    EXPECT_NEAR(q.y, y, tol);
    EXPECT_NEAR(q.z, z, tol);
    EXPECT_NEAR(q.w, w, tol);
  }
  static bool finite(const Mat4& m) {
    for (float f : m.m)
      if (!std::isfinite(f)) return false;
    return true;
  }
  World w_ = 0;
};

// The parent stands at x 10, turned 90 degrees about z and scaled by 2. World (10, 4, 1) less the
// parent's position is (0, 4, 1); turning back gives (4, 0, 1), and halving gives the local (2, 0,
// 0.5).
TEST_F(TransformOpsTest, WorldPositionsGoThroughTheParent) {
  const u32 p = make({10, 0, 0}), c = make();
  ASSERT_TRUE(store().link(c, p, false, TS::user));
  store().set_angle_axis(p, 90, {0, 0, 1}, TS::user);
  store().set_scale(p, 2, 2, 2, TS::user);
  store().set_pos_world(c, 10, 4, 1, TS::user);
  expect_vec(store().get_pos_world(c), 10, 4, 1);
  expect_vec(store().get_pos(c), 2, 0, 0.5f);
  // Setting one world axis must keep the other two, though under the turned parent it is the local
  // y that changes, from 0 to 1.
  store().set_pos_x_world(c, 8, TS::user);
  expect_vec(store().get_pos_world(c), 8, 4, 1);
  store().set_pos_world_xy(c, 12, 2, TS::user);
  expect_vec(store().get_pos_world(c), 12, 2, 1);
  // The parent turns about z and sits at z 0, so local z 0 is also world z 0 and the world x and y
  // stay.
  store().set_pos_z(c, 0, TS::user);
  expect_vec(store().get_pos_world(c), 12, 2, 0);
}

TEST_F(TransformOpsTest, AngleAxisTurnsAddUpAndDifferBetweenSpaces) {
  const u32 e = make();
  store().rotate_angle_axis(e, 90, {0, 0, 1});
  store().rotate_angle_axis(e, 90, {0, 0, 1});
  // Two quarter turns make a half turn: the sine of 90 degrees in z and the cosine of 90 degrees
  // in w.
  expect_quat(store().get_rotation(e), 0, 0, 1, 0);
  const u32 local = make(), world = make();
  for (u32 x : {local, world}) store().set_angle_axis(x, 90, {0, 0, 1}, TS::user);
  store().rotate_angle_axis(local, 90, {1, 0, 0});
  store().rotate_angle_axis_world(world, 90, {1, 0, 0});
  // After the first turn the entity's own x axis points along world y: a turn
  // about it brings the up axis to world z; a turn about world x leaves the
  // up axis (now world -x) where it is.
  expect_vec(store().get_up(local), 0, 0, 1);
  expect_vec(store().get_up(world), -1, 0, 0);
  // Forward is the entity's +z axis, which the quarter turn about world x carries to world -y.
  expect_vec(store().get_forward(world), 0, -1, 0);
  // get_rotation_world of a root is its local rotation.
  const Quat a = store().get_rotation(world), b = store().get_rotation_world(world);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  // A quaternion that is not of unit length is stored as given; the tolerance of 0 would catch any
  // normalising.
  store().set_rotation(e, 0, 0, 2, 0);
  expect_quat(store().get_rotation(e), 0, 0, 2, 0, 0);
}

TEST_F(TransformOpsTest, Rotate2DAndAngle2D) {
  const u32 e = make();
  for (int i = 0; i < 10; ++i) store().rotate2D(e, 10);
  // Angles go in as degrees and get_euler gives radians, so the factor converts back before
  // comparing. Ten turns of 10 degrees must add up to 100.
  EXPECT_NEAR(store().get_euler(e).z * 57.29578f, 100.0f, 1e-3f);
  const u32 p = make(), c = make();
  ASSERT_TRUE(store().link(c, p, false, TS::user));
  store().set_angle2D(p, 30, TS::user);
  store().set_angle2D_world(c, 45, TS::user);
  EXPECT_NEAR(store().get_euler_world(c).z * 57.29578f, 45.0f, 1e-4f);
  // The world angle is reached through the parent: 45 degrees less the parent's 30 leaves 15 in
  // the child's local rotation.
  EXPECT_NEAR(store().get_euler(c).z * 57.29578f, 15.0f, 1e-4f);
}

TEST_F(TransformOpsTest, LookAtFacesTheTargetWithMinusZ) {
  struct Case {
    Vec3 from, target, up;
  };
  const Case cases[] = {
      {{0, 0, 0}, {5, 0, 0}, {0, 1, 0}},
      {{1, 2, 3}, {-4, 2, 3}, {0, 1, 0}},
      {{0, 0, 0}, {1, 1, 1}, {0, 1, 0}},
      {{0, 0, 0}, {0, 0, 7}, {0, 2, 0}},
  };
  for (const Case& c : cases) {
    const u32 e = make(c.from);
    store().look_at(e, c.target, c.up, TS::user);
    const glm::vec3 d = glm::normalize(glm::vec3(c.target.x - c.from.x, c.target.y - c.from.y, c.target.z - c.from.z));
    // The entity looks along its -z axis while get_forward gives +z, so the expected vector is the
    // negated direction.
    expect_vec(store().get_forward(e), -d.x, -d.y, -d.z);
    // The up axis stays in the plane of the given up and the direction.
    const Vec3 up = store().get_up(e);
    // The cross product is the normal of the plane through the given up and the direction, so a
    // dot product of zero means that the entity's up lies in that plane. This also holds for an up
    // that is not of unit length, as in the last case.
    EXPECT_NEAR(glm::dot(glm::vec3(up.x, up.y, up.z), glm::cross(glm::vec3(c.up.x, c.up.y, c.up.z), d)), 0, 1e-5f);
    expect_vec(store().get_pos_world(e), c.from.x, c.from.y, c.from.z);
  }
  // Target at the entity itself: looks along -z (the identity).
  const u32 e = make({3, 3, 3});
  store().look_at(e, {3, 3, 3}, {0, 1, 0}, TS::user);
  expect_quat(store().get_rotation(e), 0, 0, 0, 1);
}

// An up axis parallel to the look direction (or zero) gets a fallback up
// instead of spreading NaN to the entity and its children.
TEST_F(TransformOpsTest, LookAtWithParallelUpUsesAFallback) {
  // Parallel, opposite and zero ups: in all three the cross product with the direction is zero and
  // gives no side axis to normalise.
  const Vec3 ups[] = {{0, 1, 0}, {0, -3, 0}, {0, 0, 0}};
  for (const Vec3& up : ups) {
    const u32 e = make(), child = make({0, 0, -1});
    ASSERT_TRUE(store().link(child, e, false, TS::user));
    store().look_at(e, {0, 10, 0}, up, TS::user);
    EXPECT_TRUE(finite(store().get(e)->world));
    // The child is checked too because its world matrix is a product with the parent's, which
    // would pass a NaN on.
    EXPECT_TRUE(finite(store().get(child)->world));
    expect_vec(store().get_forward(e), 0, -1, 0);
    // The child one unit along -z now sits one unit towards the target.
    expect_vec(store().get_pos_world(child), 0, 1, 0);
  }
}

TEST_F(TransformOpsTest, LookAtAndMoveSetsTheLocalPosition) {
  const u32 e = make();
  // The position comes first and the target second. From z 5 towards the origin the direction is
  // already -z, so the rotation stays the identity.
  store().look_at_and_move(e, {0, 0, 5}, {0, 0, 0}, {0, 1, 0}, TS::user);
  expect_vec(store().get_pos(e), 0, 0, 5);
  expect_quat(store().get_rotation(e), 0, 0, 0, 1);
  store().look_at_and_move(e, {5, 0, 0}, {0, 0, 0}, {0, 1, 0}, TS::user);
  expect_vec(store().get_forward(e), 1, 0, 0);
}

TEST_F(TransformOpsTest, ConversionsBetweenSpaces) {
  const u32 e = make({1, 2, 3});
  store().set_angle_axis(e, 90, {0, 0, 1}, TS::user);
  store().set_scale(e, 2, 2, 2, TS::user);
  // A point takes scale, turn and translation: (1, 0, 0) becomes (2, 0, 0), then (0, 2, 0), then
  // (1, 4, 3). A vector leaves out the translation and gives (0, 2, 0); a direction leaves out the
  // scale as well and gives (0, 1, 0).
  expect_vec(transform_local_point_to_world(ent(e), {1, 0, 0}), 1, 4, 3);
  expect_vec(transform_world_point_to_local(ent(e), {1, 4, 3}), 1, 0, 0);
  expect_vec(transform_local_vector_to_world(ent(e), {1, 0, 0}), 0, 2, 0);
  expect_vec(transform_world_vector_to_local(ent(e), {0, 2, 0}), 1, 0, 0);
  expect_vec(transform_local_dir_to_world(ent(e), {1, 0, 0}), 0, 1, 0);
  expect_vec(transform_world_dir_to_local(ent(e), {0, 1, 0}), 1, 0, 0);
  // No transform: the identity.
  const u32 bare = create_entity(w_);
  expect_vec(transform_local_point_to_world(ent(bare), {1, 2, 3}), 1, 2, 3);
  expect_vec(transform_world_dir_to_local(ent(bare), {1, 2, 3}), 1, 2, 3);
}

TEST_F(TransformOpsTest, InterpolatedRotations) {
  const u32 e = make();
  // The cases run in order on one entity, so a case may start from the rotation the one before it
  // left. The turn by 0 relies on this: it must keep the quarter turn about z. Reordering the
  // cases can change their results.
  struct Case {
    const char* what;
    std::function<void()> act;
    Quat expected;
  };
  // Sine and cosine of 45 degrees, the half angle of a quarter turn.
  const float h = 0.70710677f;
  // The look cases measure from +z, unlike look_at: looking along +z is the identity, and along +x
  // a quarter turn about y. A zero axis or a zero look direction must give the identity.
  const Case cases[] = {
      {"slerp angle-axis 0..90 at 0.5", [&] { store().set_rotation_slerp_angle_axis(e, {0, 1, 0}, 0, 90, 0.5, false); },
       {0, 0.3826834f, 0, 0.9238795f}},
      {"slerp angle-axis at 0", [&] { store().set_rotation_slerp_angle_axis(e, {0, 1, 0}, 0, 90, 0, false); }, {0, 0, 0, 1}},
      {"slerp angle-axis at 1", [&] { store().set_rotation_slerp_angle_axis(e, {0, 1, 0}, 0, 90, 1, false); }, {0, h, 0, h}},
      {"turn about z", [&] {
         // Back to the identity first, since the case before leaves a quarter turn about y that
         // would be added to this one.
         store().set_rotation(e, 0, 0, 0, 1);
         store().rotate_angle_axis_slerp(e, {0, 0, 1}, 90, false);
       }, {0, 0, h, h}},
      {"turn by 0", [&] { store().rotate_angle_axis_slerp(e, {0, 0, 1}, 0, false); }, {0, 0, h, h}},
      {"unnormalised axis", [&] {
         store().set_rotation(e, 0, 0, 0, 1);
         store().rotate_angle_axis_slerp(e, {0, 0, 2}, 90, false);
       }, {0, 0, h, h}},
      {"zero axis", [&] { store().rotate_angle_axis_slerp(e, {0, 0, 0}, 90, false); }, {0, 0, 0, 1}},
      {"slerp look +z to +x at 0", [&] { store().set_rotation_slerp(e, {0, 0, 1}, {1, 0, 0}, 0, false); }, {0, 0, 0, 1}},
      {"slerp look +z to +x at 1", [&] { store().set_rotation_slerp(e, {0, 0, 1}, {1, 0, 0}, 1, false); }, {0, h, 0, h}},
      {"slerp look from zero", [&] { store().set_rotation_slerp(e, {0, 0, 0}, {1, 0, 0}, 0.5, false); }, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    const Quat q = store().get_rotation(e);
    expect_quat(q, c.expected.x, c.expected.y, c.expected.z, c.expected.w);
  }
  // The world forms set the world rotation under a turned parent.
  const u32 p = make(), c = make();
  ASSERT_TRUE(store().link(c, p, false, TS::user));
  store().set_angle_axis(p, 90, {0, 0, 1}, TS::user);
  // The last argument selects world space. The result must not contain the parent's turn, so the
  // local rotation has to cancel it.
  store().set_rotation_slerp_angle_axis(c, {0, 1, 0}, 0, 90, 1, true);
  expect_quat(store().get_rotation_world(c), 0, h, 0, h);
  // Slerp keeps to the shorter arc.
  const Quat s = quat_slerp({0, 0, 0, 1}, {0, 0, -h, -h}, 0.5f);
  // The dot product of the two inputs is negative, so the second is negated to (0, 0, h, h) before
  // blending. Halfway to that quarter turn is 45 degrees, with the sine and cosine of 22.5 as
  // components.
  expect_quat(s, 0, 0, 0.38268343f, 0.9238795f);
}

TEST_F(TransformOpsTest, RotateAroundAPoint) {
  const u32 e = make({2, 0, 0});
  // The offset from the point, (1, 0, 0), turns to (0, 1, 0) and puts the entity at (1, 1, 0). Its
  // own axes turn with it, which get_right checks.
  transform_rotate_around(ent(e), {1, 0, 0}, {0, 0, 1}, 90);
  expect_vec(store().get_pos_world(e), 1, 1, 0);
  expect_vec(store().get_right(e), 0, 1, 0);
  transform_rotate_around_world(ent(e), {0, 0, 0}, {0, 0, 1}, 180);
  expect_vec(store().get_pos_world(e), -1, -1, 0);
  expect_vec(store().get_right(e), 0, -1, 0);
}

TEST_F(TransformOpsTest, CombinedWorldOperations) {
  const u32 a = make({1, 0, 0}), b = make({0, 5, 0});
  store().set_angle_axis(b, 90, {0, 0, 1}, TS::user);
  // The transform of b is applied on top of a's: a's position (1, 0, 0) turns to (0, 1, 0) and
  // then moves by b's position to (0, 6, 0).
  ASSERT_TRUE(transform_transform_by(ent(a), b));
  expect_vec(store().get_pos_world(a), 0, 6, 0);
  expect_vec(store().get_right(a), 0, 1, 0);

  const u32 r = make({2, 0, 0});
  ASSERT_TRUE(transform_rotate_euler_by(ent(r), {0, 0, 3.14159265f}, {1, 0, 0}));
  expect_vec(store().get_pos_world(r), 0, 0, 0);

  // Scaling about a point keeps that point where it is.
  const u32 s = make({1, 1, 0});
  const Vec3 anchor{2, 1, 0};
  // Taken before the scaling, so that the later conversion back shows whether the same local point
  // still lands on the anchor. Taken afterwards, it would come back to the anchor whatever the
  // scaling did.
  const Vec3 local = transform_world_point_to_local(ent(s), anchor);
  // The amount is added to the scale, so 1 + 1 gives 2. The anchor is local (1, 0, 0), now two
  // units from the origin, so the entity must move to (0, 1, 0).
  ASSERT_TRUE(transform_scale_by(ent(s), {1, 1, 1}, anchor));
  expect_vec(store().get_scale(s), 2, 2, 2);
  expect_vec(transform_local_point_to_world(ent(s), local), 2, 1, 0);
  // The same under a scaled parent.
  const u32 p = make({0, 0, 0}), c = make({1, 0, 0});
  ASSERT_TRUE(store().link(c, p, false, TS::user));
  store().set_scale(p, 3, 3, 3, TS::user);
  const Vec3 anchor2{6, 0, 0};
  const Vec3 local2 = transform_world_point_to_local(ent(c), anchor2);
  // The amount is added to the local scale: 2 locally, 6 in the world. The anchor is again local
  // (1, 0, 0), now six units away, so the child's origin must move from world x 3 to 0.
  ASSERT_TRUE(transform_scale_by(ent(c), {1, 1, 1}, anchor2));
  expect_vec(store().get_scale(c), 2, 2, 2);
  expect_vec(transform_local_point_to_world(ent(c), local2), 6, 0, 0, 1e-4f);
  expect_vec(store().get_scale_world(c), 6, 6, 6, 1e-4f);
}

TEST_F(TransformOpsTest, StoreOperationsOnEntitiesWithoutTransformAreRefused) {
  const u32 bare = create_entity(w_);
  // The store's setters return nothing, so the refusal shows in the zero position read back and in
  // the log; the free functions report it by returning false.
  store().set_pos(bare, 1, 2, 3, TS::user);
  expect_vec(store().get_pos(bare), 0, 0, 0);
  store().look_at(bare, {1, 0, 0}, {0, 1, 0}, TS::user);
  EXPECT_FALSE(transform_set_world_matrix(ent(bare), Mat4{}));
  EXPECT_FALSE(transform_scale_by(ent(bare), {1, 1, 1}, {0, 0, 0}));
  EXPECT_TRUE(logged("The entity has no transform"));
}

}  // namespace
}  // namespace world_test
