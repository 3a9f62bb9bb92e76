// The transform store: records, the hierarchy and its post-order change queue,
// snapping, scale floors, euler caches, world matrices set from outside and
// setters undone when their result is not finite.

#include <functional>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "tests/world/world_fixture.h"
#include "vexa.settings.h"

namespace world_test {
namespace {

using TS = TransformSource;

class TransformTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    w_ = create_world(id("w"));
  }
  Transforms& store() { return world_find(w_)->transforms; }
  TransformData* rec(u32 e) { return store().get(e); }
  // A new entity with a transform at position p.
  u32 make(Vec3 p = {}, Quat r = {}, Vec3 s = {1, 1, 1}) {
    const u32 e = create_entity(w_);
    EXPECT_TRUE(transform_create(nullptr, Entity{w_, e}, p, r, s));
    return e;
  }
  std::vector<u32> changed() {
    std::vector<u32> out;
    for (const TransformChange& c : store().changes) out.push_back(c.entity);
    store().changes.size = 0;
    return out;
  }
  static glm::mat4 g(const Mat4& m) { return glm::make_mat4(m.m); }
  static void expect_mat(const glm::mat4& a, const glm::mat4& b, float tol = 1e-5f) {
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], tol) << "column " << c << " row " << r;
  }
  static void expect_vec(Vec3 v, float x, float y, float z, float tol = 1e-5f) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
  }
  World w_ = 0;
};

TEST_F(TransformTest, CreateQueuesACreatedChangeAndRefusesASecondRecord) {
  const u32 e = make({1, 2, 3});
  ASSERT_EQ(store().changes.size, 1u);
  EXPECT_EQ(store().changes[0].source, TS::created);
  EXPECT_EQ(store().changes[0].world.m[12], 1.0f);
  u32 handle = 7;
  EXPECT_FALSE(transform_create(&handle, Entity{w_, e}, {9, 9, 9}, {}, {1, 1, 1}));
  EXPECT_EQ(handle, 0u);
  EXPECT_TRUE(logged("Tried to add transform modifier to entity that already had one."));
  expect_vec(store().get_pos(e), 1, 2, 3);
  Mat4 m;
  store().get_world_matrix(&m, create_entity(w_));
  expect_mat(g(m), glm::mat4(1));
}

TEST_F(TransformTest, WorldIsParentTimesTranslateRotateScale) {
  const glm::quat pr = glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 2, 3)));
  const glm::quat cr = glm::angleAxis(-1.3f, glm::vec3(0, 1, 0));
  const u32 p = make({1, 2, 3}, {pr.x, pr.y, pr.z, pr.w}, {2, 3, 4});
  const u32 c = make({-1, 0.5f, 2}, {cr.x, cr.y, cr.z, cr.w}, {0.5f, 1, 1});
  ASSERT_TRUE(store().link(c, p, false, TS::user));
  auto local = [](glm::vec3 t, glm::quat r, glm::vec3 s) {
    return glm::translate(glm::mat4(1), t) * glm::mat4_cast(r) * glm::scale(glm::mat4(1), s);
  };
  const glm::mat4 pw = local({1, 2, 3}, pr, {2, 3, 4});
  expect_mat(g(rec(p)->world), pw);
  expect_mat(g(rec(c)->world), pw * local({-1, 0.5f, 2}, cr, {0.5f, 1, 1}));
  const glm::quat wr = pr * cr;
  EXPECT_NEAR(rec(c)->world_rotation.x, wr.x, 1e-6f);
  EXPECT_NEAR(rec(c)->world_rotation.w, wr.w, 1e-6f);
}

TEST_F(TransformTest, ChangesQueueDescendantsBeforeAncestors) {
  const u32 parent = make(), child1 = make(), child2 = make(), grandchild = make();
  ASSERT_TRUE(store().link(child1, parent, false, TS::user));
  ASSERT_TRUE(store().link(child2, parent, false, TS::user));
  ASSERT_TRUE(store().link(grandchild, child1, false, TS::user));
  changed();
  struct Case {
    u32 moved;
    std::vector<u32> expected;
  };
  const Case cases[] = {
      {parent, {grandchild, child1, child2, parent}},
      {child1, {grandchild, child1}},
      {child2, {child2}},
      {grandchild, {grandchild}},
  };
  for (const Case& c : cases) {
    store().set_pos(c.moved, 1, 0, 0, TS::physics);
    EXPECT_EQ(changed(), c.expected);
  }
  store().set_pos(child2, 1, 0, 0, TS::user);
  store().set_pos(child2, 2, 0, 0, TS::block);
  ASSERT_EQ(store().changes.size, 2u);
  EXPECT_EQ(store().changes[0].source, TS::user);
  EXPECT_EQ(store().changes[1].source, TS::block);
  EXPECT_EQ(store().changes[1].world.m[12], 3.0f);  // parent at x 1, child at 2
}

// A deep chain updates without deepening the call stack.
TEST_F(TransformTest, DeepChainUpdatesEveryLevel) {
  std::vector<u32> chain{make()};
  for (int i = 1; i < 5000; ++i) {
    chain.push_back(make({1, 0, 0}));
    ASSERT_TRUE(store().link(chain[i], chain[i - 1], false, TS::user));
  }
  changed();
  store().set_pos(chain[0], 5, 0, 0, TS::user);
  EXPECT_EQ(store().changes.size, 5000u);
  EXPECT_EQ(store().changes[0].entity, chain.back());
  EXPECT_FLOAT_EQ(rec(chain.back())->world.m[12], 5.0f + 4999.0f);
}

// Records are found by the entity's index: an id whose index came back to a
// new entity finds nothing, the new id finds only its own record, and an
// index far from the others (a page of its own) is found as well.
TEST_F(TransformTest, StaleIdsOfAReusedIndexFindNothing) {
  const u32 old = make({1, 0, 0});
  destroy_entity_now(Entity{w_, old});
  u32 reused = 0;
  for (int i = 0; i < 3000 && !reused; ++i) {
    const u32 e = create_entity(w_);
    if (entity_index(e) == entity_index(old))
      reused = e;
    else
      destroy_entity_now(Entity{w_, e});
  }
  ASSERT_NE(reused, 0u);
  ASSERT_NE(reused, old);
  EXPECT_EQ(rec(old), nullptr);
  EXPECT_EQ(rec(reused), nullptr);
  ASSERT_TRUE(transform_create(nullptr, Entity{w_, reused}, {2, 0, 0}, {}, {1, 1, 1}));
  EXPECT_EQ(rec(old), nullptr);
  EXPECT_FALSE(store().has(old));
  ASSERT_NE(rec(reused), nullptr);
  EXPECT_EQ(rec(reused)->pos.x, 2);
  store().set_pos(old, 9, 9, 9, TS::user);
  EXPECT_TRUE(logged("The entity has no transform"));
  EXPECT_EQ(rec(reused)->pos.x, 2);
  std::vector<u32> many;
  for (int i = 0; i < 2100; ++i) many.push_back(make({(float)i, 0, 0}));
  for (size_t i = 0; i < many.size(); i += 700) EXPECT_EQ(rec(many[i])->pos.x, (float)i);
  transform_destroy(Entity{w_, reused});
  EXPECT_EQ(rec(reused), nullptr);
  EXPECT_EQ(rec(many.back())->pos.x, 2099.0f);
}

TEST_F(TransformTest, LinkingUnderOwnDescendantIsRefused) {
  const u32 a = make(), b = make(), c = make();
  ASSERT_TRUE(store().link(b, a, false, TS::user));
  ASSERT_TRUE(store().link(c, b, false, TS::user));
  struct Case {
    u32 child, parent;
  };
  for (const Case& k : {Case{a, c}, Case{a, b}, Case{b, c}, Case{a, a}}) {
    EXPECT_TRUE(store().would_cycle(k.child, k.parent));
    EXPECT_FALSE(store().link(k.child, k.parent, false, TS::user));
  }
  EXPECT_EQ(rec(a)->parent, 0u);
  EXPECT_EQ(rec(b)->parent, a);
  EXPECT_EQ(rec(c)->parent, b);
  EXPECT_TRUE(logged("An entity cannot be linked under itself or one of its own descendants"));
  // The hierarchy still updates.
  store().set_pos(a, 1, 0, 0, TS::user);
  EXPECT_EQ(rec(c)->world.m[12], 1.0f);
  // Relinking elsewhere is fine.
  EXPECT_FALSE(store().would_cycle(c, a));
  EXPECT_TRUE(store().link(c, a, false, TS::user));
  EXPECT_EQ(rec(b)->children.size, 0u);
}

TEST_F(TransformTest, LinkResetAndUnlink) {
  const u32 p = make({3, 0, 0}), c = make({1, 1, 1});
  ASSERT_TRUE(store().link(c, p, true, TS::user));
  expect_mat(g(rec(c)->world), g(rec(p)->world));
  store().set_pos(c, 1, 0, 0, TS::user);
  EXPECT_EQ(rec(c)->world.m[12], 4.0f);
  ASSERT_TRUE(store().unlink(c, false, TS::user));
  EXPECT_EQ(rec(c)->world.m[12], 1.0f);
  EXPECT_FALSE(store().unlink(c, false, TS::user));
}

TEST_F(TransformTest, DestroyedParentLeavesChildrenUntilTheirNextUpdate) {
  const u32 p = make({10, 0, 0}), c = make({1, 0, 0});
  ASSERT_TRUE(store().link(c, p, false, TS::user));
  EXPECT_EQ(rec(c)->world.m[12], 11.0f);
  changed();
  transform_destroy(Entity{w_, p});
  EXPECT_TRUE(changed().empty());
  EXPECT_EQ(rec(c)->parent, 0u);
  EXPECT_EQ(rec(c)->world.m[12], 11.0f);
  store().set_scale(c, 1, 1, 1, TS::user);
  EXPECT_EQ(rec(c)->world.m[12], 1.0f);
  EXPECT_FALSE(store().has(p));
}

TEST_F(TransformTest, ZeroScaleBecomesTheFloor) {
  const u32 e = make();
  store().set_scale(e, 0, 1, 1, TS::user);
  expect_vec(store().get_scale(e), kMinScale, 1, 1, 0);
  EXPECT_EQ(store().get_scale(e).x, 9.999999747378752e-05f);
  store().set_scale_xy(e, 2, 3, TS::user);
  expect_vec(store().get_scale(e), 2, 3, 1, 0);
  // Through a world matrix: an x scale of 0 makes the matrix singular, and
  // every axis reads the floor.
  Mat4 m;
  m.m[0] = 0;
  EXPECT_TRUE(transform_set_world_matrix(Entity{w_, e}, m));
  expect_vec(store().get_scale(e), kMinScale, kMinScale, kMinScale, 0);
}

TEST_F(TransformTest, SnapStepsFromTheSetting) {
  vexa::settings::set_float3(kTransformSnapSetting, 1, 1, 1);
  const u32 e = make({0.4f, 0, 0});
  // The start position is not snapped.
  expect_vec(store().get_pos(e), 0.4f, 0, 0, 0);
  struct Step {
    const char* what;
    std::function<void()> act;
    Vec3 pos, unsnapped;
  };
  const Step steps[] = {
      {"set_pos 0.4", [&] { store().set_pos(e, 0.4, 0, 0, TS::user); }, {0, 0, 0}, {0.4f, 0, 0}},
      {"translate 0.4", [&] { store().translate(e, 0.4, 0, 0); }, {0, 0, 0}, {0.4f, 0, 0}},
      {"set_pos 0.4 x3", [&] { store().set_pos(e, 0.4, 0.4, 0.4, TS::user); }, {0, 0, 0}, {0.4f, 0.4f, 0.4f}},
      {"set_pos_x 2.6", [&] { store().set_pos_x(e, 2.6, TS::user); }, {3, 0, 0}, {2.6f, 0, 0}},
      {"set_pos -1.5", [&] { store().set_pos(e, -1.5, 2.5, 0.49, TS::user); }, {-2, 3, 0}, {-1.5f, 2.5f, 0.49f}},
      {"set_snap 0.5", [&] { store().set_snap(e, 0.5, 0, 0.25); }, {-2, 3, 0}, {-2, 3, 0}},
      {"set_pos_world", [&] { store().set_pos_world(e, 1.3, 1.3, 1.3, TS::user); }, {1.5f, 1.3f, 1.25f}, {1.3f, 1.3f, 1.3f}},
      {"set_snap 0", [&] { store().set_snap(e, 0, 0, 0); }, {1.5f, 1.3f, 1.25f}, {1.5f, 1.3f, 1.25f}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    const TransformData* t = rec(e);
    expect_vec(t->pos, s.pos.x, s.pos.y, s.pos.z, 1e-6f);
    expect_vec(t->pos_unsnapped, s.unsnapped.x, s.unsnapped.y, s.unsnapped.z, 1e-6f);
    expect_vec(store().get_pos_world(e), s.pos.x, s.pos.y, s.pos.z, 1e-6f);
  }
  store().set_snap(e, 1, 1, 1);
  store().set_pos(e, 0.4, 0, 0, TS::user);
  expect_vec(store().get_pos_world_unsnapped(e), 0.4f, 0, 0, 0);
}

TEST_F(TransformTest, EulerAnglesReadBackAsSetWhileTheRotationStays) {
  const u32 e = make();
  store().set_euler(e, 0, 0, 4, TS::user);
  expect_vec(store().get_euler(e), 0, 0, 4, 0);
  store().set_euler_x(e, 0.5, TS::user);
  expect_vec(store().get_euler(e), 0.5f, 0, 4, 0);
  store().set_euler(e, 0, 0, 4, TS::user);
  const Quat q = store().get_rotation(e);
  store().set_rotation(e, q.x, q.y, q.z, q.w);  // the same rotation: angles kept
  expect_vec(store().get_euler(e), 0, 0, 4, 0);
  store().rotate_euler(e, 0, 0, 0.1);  // any other change: glm's angles
  expect_vec(store().get_euler(e), 0, 0, 4.1f - 2 * 3.14159265f, 1e-4f);
  store().set_angle2D(e, 30, TS::user);
  EXPECT_NEAR(store().get_euler(e).z * 57.29578f, 30.0f, 1e-4f);
}

TEST_F(TransformTest, WorldEulerUnderATurnedParent) {
  const u32 p = make(), c = make();
  ASSERT_TRUE(store().link(c, p, false, TS::user));
  store().set_euler_z(p, 1.5707963, TS::user);
  store().set_euler_z_world(c, 0, TS::user);
  EXPECT_NEAR(store().get_euler_world(c).z, 0, 1e-6f);
  EXPECT_NEAR(store().get_euler(c).z, -1.5707963f, 1e-6f);
}

// A world matrix keeps `world` as given; its decomposed position and rotation
// are taken into the parent's space, its decomposed scale becomes the local
// scale as it is (the parent's scale is not divided out).
TEST_F(TransformTest, WorldMatrixUnderAScaledTurnedParent) {
  const glm::quat pr = glm::angleAxis(0.5f, glm::vec3(0, 0, 1));
  const u32 p = make({1, 1, 0}, {pr.x, pr.y, pr.z, pr.w}, {2, 2, 2});
  const u32 c = make();
  ASSERT_TRUE(store().link(c, p, false, TS::user));
  const glm::mat4 parent_world = g(rec(p)->world);
  const glm::quat want_world = glm::angleAxis(1.0f, glm::vec3(0, 0, 1));
  const glm::mat4 m = glm::translate(glm::mat4(1), glm::vec3(5, 3, 0)) * glm::mat4_cast(want_world) *
                      glm::scale(glm::mat4(1), glm::vec3(4, 4, 4));
  Mat4 mm;
  std::memcpy(mm.m, glm::value_ptr(m), 64);
  changed();
  ASSERT_TRUE(transform_set_world_matrix(Entity{w_, c}, mm));
  EXPECT_EQ(std::memcmp(rec(c)->world.m, mm.m, 64), 0);
  EXPECT_EQ(changed(), std::vector<u32>{c});
  expect_vec(store().get_scale(c), 4, 4, 4, 1e-5f);
  const glm::vec3 local_pos = glm::vec3(glm::inverse(parent_world) * glm::vec4(5, 3, 0, 1));
  expect_vec(store().get_pos(c), local_pos.x, local_pos.y, local_pos.z, 1e-5f);
  const glm::quat local = glm::inverse(pr) * want_world;
  EXPECT_NEAR(store().get_rotation(c).z, local.z, 1e-5f);
  EXPECT_NEAR(store().get_rotation(c).w, local.w, 1e-5f);
  const Quat wr = store().get_rotation_world(c);
  EXPECT_NEAR(wr.z, want_world.z, 1e-5f);
  EXPECT_NEAR(wr.w, want_world.w, 1e-5f);
  // The local values take over at the parent's next update: the same place
  // and turn, with the parent's scale applied on top of the local 4.
  store().set_pos(p, 1, 1, 0, TS::user);
  const glm::mat4 next = glm::translate(glm::mat4(1), glm::vec3(5, 3, 0)) * glm::mat4_cast(want_world) *
                         glm::scale(glm::mat4(1), glm::vec3(8, 8, 8));
  expect_mat(g(rec(c)->world), next, 1e-4f);
}

// A matrix that does not decompose (zero, or one axis squashed) is taken as
// it is: `world` holds it, and the local values become the world origin, a
// rotation whose world rotation is the identity and the scale floor, which
// take over at the next update.
TEST_F(TransformTest, SingularWorldMatrixGivesOriginIdentityAndScaleFloor) {
  const glm::quat pr = glm::angleAxis(0.7f, glm::vec3(0, 0, 1));
  const u32 p = make({10, 0, 0}, {pr.x, pr.y, pr.z, pr.w}, {2, 2, 2});
  Mat4 zero;
  std::memset(zero.m, 0, sizeof zero.m);
  Mat4 flat;
  flat.m[10] = 0;  // z axis squashed
  flat.m[12] = 3;
  struct Case {
    const char* what;
    bool under_parent;
    Mat4 m;
  };
  const Case cases[] = {
      {"zero, root", false, zero},
      {"squashed, root", false, flat},
      {"zero, under a turned parent", true, zero},
      {"squashed, under a turned parent", true, flat},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const u32 e = make({1, 2, 3}, {0, 0, 0.38268343f, 0.92387953f}, {2, 2, 2});
    if (k.under_parent) { ASSERT_TRUE(store().link(e, p, false, TS::user)); }
    changed();
    EXPECT_TRUE(transform_set_world_matrix(Entity{w_, e}, k.m));
    EXPECT_EQ(std::memcmp(rec(e)->world.m, k.m.m, 64), 0);
    EXPECT_EQ(changed(), std::vector<u32>{e});
    expect_vec(store().get_scale(e), kMinScale, kMinScale, kMinScale, 0);
    const Quat wr = store().get_rotation_world(e);
    EXPECT_NEAR(wr.x, 0, 1e-6f);
    EXPECT_NEAR(wr.y, 0, 1e-6f);
    EXPECT_NEAR(wr.z, 0, 1e-6f);
    EXPECT_NEAR(wr.w, 1, 1e-6f);
    // The next update puts the entity at the world origin.
    store().set_scale(e, 1, 1, 1, TS::user);
    const TransformData* t = rec(e);
    EXPECT_NEAR(t->world.m[12], 0, 1e-5f);
    EXPECT_NEAR(t->world.m[13], 0, 1e-5f);
    EXPECT_NEAR(t->world.m[14], 0, 1e-5f);
  }
}

TEST_F(TransformTest, NonFiniteWorldMatrixIsRefusedAndChangesNothing) {
  const u32 e = make({1, 2, 3}, {0, 0, 0.38268343f, 0.92387953f}, {2, 2, 2});
  const TransformData before = *rec(e);
  changed();
  Mat4 nan;
  nan.m[5] = std::nanf("");
  Mat4 inf;
  inf.m[13] = INFINITY;
  for (const Mat4& m : {nan, inf}) {
    EXPECT_FALSE(transform_set_world_matrix(Entity{w_, e}, m));
    EXPECT_EQ(std::memcmp(&rec(e)->pos, &before.pos, sizeof(Vec3) * 2 + sizeof(Quat)), 0);
    EXPECT_EQ(std::memcmp(rec(e)->world.m, before.world.m, 64), 0);
  }
  EXPECT_TRUE(changed().empty());
  EXPECT_TRUE(logged("the matrix has a non-finite element, refused"));
}

// A checkpoint undoes a setter whose result is not finite: the values of the
// entity and of every record below it and the change queue are as they were,
// and so is the entity's kept local matrix, which its parent's next move
// multiplies by; the fault says what broke and where (the entity's own
// values first, then below it in queue order). A finite setter is kept.
TEST_F(TransformTest, CheckpointUndoesASetterWhoseResultIsNotFinite) {
  const u32 root = make({1, 2, 3});
  const u32 mid = make({10, 0, 0}, {0, 0, 0.38268343f, 0.92387953f});
  const u32 leaf = make({0, 5, 0}, {}, {2, 2, 2});
  store().link(mid, root, false, TS::user);
  store().link(leaf, mid, false, TS::user);
  const double nan = std::nan("");
  struct Case {
    const char* what;
    u32 target;
    std::function<void()> set;
    bool eulers;  // a setter of euler angles
    TransformFault fault;
    u32 at;
  };
  const Case cases[] = {
      {"root scale past a float below", root, [&] { store().set_scale(root, 1e38, 1, 1, TS::user); }, false,
       TransformFault::world_matrix, leaf},
      {"rotation whose matrix is not finite", mid, [&] { store().set_rotation(mid, 1e20, 0, 0, 1); }, false,
       TransformFault::world_matrix, mid},
      {"NaN position", leaf, [&] { store().set_pos(leaf, nan, 0, 0, TS::user); }, false, TransformFault::position,
       leaf},
      {"infinite euler angle", mid, [&] { store().set_euler_z(mid, HUGE_VAL, TS::user); }, true,
       TransformFault::rotation, mid},
      {"infinite scale", leaf, [&] { store().set_scale(leaf, 1, 1e39, 1, TS::user); }, false, TransformFault::scale,
       leaf},
      {"a finite move", mid, [&] { store().set_pos(mid, 4, 5, 6, TS::user); }, false, TransformFault::none, mid},
  };
  // Every value of a record, as floats.
  const auto values = [&](u32 e) {
    const TransformData* t = rec(e);
    std::vector<float> v;
    for (const Vec3& x : {t->pos, t->scale, t->snap, t->pos_unsnapped, t->euler_cache.euler, t->euler_cache_world.euler})
      v.insert(v.end(), {x.x, x.y, x.z});
    for (const Quat& q : {t->rotation, t->world_rotation, t->euler_cache.quat, t->euler_cache_world.quat})
      v.insert(v.end(), {q.x, q.y, q.z, q.w});
    v.insert(v.end(), t->world.m, t->world.m + 16);
    return v;
  };
  const auto local = [&](u32 e) {
    const TransformData* t = rec(e);
    return glm::translate(glm::mat4(1), glm::vec3(t->pos.x, t->pos.y, t->pos.z)) *
           glm::mat4_cast(glm::quat(t->rotation.w, t->rotation.x, t->rotation.y, t->rotation.z)) *
           glm::scale(glm::mat4(1), glm::vec3(t->scale.x, t->scale.y, t->scale.z));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    changed();
    const std::vector<float> before[3] = {values(root), values(mid), values(leaf)};
    ASSERT_TRUE(store().checkpoint(c.target, c.eulers));
    c.set();
    const TransformFaultAt at = store().keep_if_finite();
    EXPECT_EQ(at.fault, c.fault);
    EXPECT_EQ(at.entity, c.at);
    if (c.fault == TransformFault::none) {
      EXPECT_EQ(changed(), (std::vector<u32>{leaf, mid}));
      expect_vec(store().get_pos(mid), 4, 5, 6);
      continue;
    }
    EXPECT_EQ(values(root), before[0]);
    EXPECT_EQ(values(mid), before[1]);
    EXPECT_EQ(values(leaf), before[2]);
    EXPECT_TRUE(changed().empty());
    // The root's next move reaches the leaf through the kept local matrices.
    store().set_pos(root, 7, 8, 9, TS::user);
    expect_mat(g(rec(leaf)->world), g(rec(root)->world) * local(mid) * local(leaf), 1e-4f);
  }
}

// A record whose world matrix was set from outside holds the matrix as
// given, which its local values need not give back (here one that does not
// decompose: its local values are the origin, no rotation and the scale
// floor). A setter undone on the record or on one above it leaves that matrix
// and the world values made from it below as they were, with nothing queued.
TEST_F(TransformTest, CheckpointKeepsAWorldMatrixSetFromOutside) {
  const u32 root = make({1, 2, 3});
  const u32 mid = make();
  const u32 leaf = make({0, 5, 0}, {}, {2, 2, 2});
  store().link(mid, root, false, TS::user);
  store().link(leaf, mid, false, TS::user);
  Mat4 flat;
  flat.m[10] = 0;  // z axis squashed
  flat.m[12] = 4;
  ASSERT_TRUE(transform_set_world_matrix(Entity{w_, mid}, flat));
  const Mat4 leaf_world = rec(leaf)->world;
  for (const u32 target : {mid, root}) {
    SCOPED_TRACE(target == mid ? "the record itself" : "its parent");
    changed();
    ASSERT_TRUE(store().checkpoint(target, false));
    store().set_rotation(target, 1e20, 0, 0, 1);
    EXPECT_EQ(store().keep_if_finite().fault, TransformFault::world_matrix);
    EXPECT_EQ(std::memcmp(rec(mid)->world.m, flat.m, 64), 0);
    EXPECT_EQ(std::memcmp(rec(leaf)->world.m, leaf_world.m, 64), 0);
    EXPECT_TRUE(changed().empty());
  }
}

// The checkpoint of a position setter keeps only the position, and that of a
// setter of euler angles only the rotation and the euler caches; the world
// values are tested as the setter makes them. Undone, the record's values
// make its world values and those below it again: every value of every
// record is as it was (euler caches included), nothing is queued, and the
// root's next move still reaches the leaf through the kept local matrices.
// Here the faults arise only below the entity, from finite values: a root
// squashed far along x and y lifts the leaf to 1e38 on y, so that a mid
// moved to 3e8 on y, or turned about z, carries the leaf past a float.
TEST_F(TransformTest, CheckpointOfOnlyWhatASetterChangesUndoesItExactly) {
  const u32 root = make({}, {}, {3e38f, 1e30f, 1});
  const u32 mid = make();
  const u32 leaf = make({0, 1e8f, 0});
  const u32 solo = make({3e38f, 0, 0});
  store().link(mid, root, false, TS::user);
  store().link(leaf, mid, false, TS::user);
  store().set_euler(mid, 0, 0, 0, TS::user);
  const double nan = std::nan("");
  struct Case {
    const char* what;
    u32 target;
    TransformSetter setter;
    std::function<void()> set;
    TransformFault fault;
    u32 at;
  };
  const Case cases[] = {
      {"a move that carries the leaf past a float", mid, TransformSetter::position,
       [&] { store().set_pos(mid, 0, 3e8, 0, TS::user); }, TransformFault::world_matrix, leaf},
      {"a turn that carries the leaf past a float", mid, TransformSetter::eulers,
       [&] { store().set_euler_z(mid, 1, TS::user); }, TransformFault::world_matrix, leaf},
      {"a world turn that carries the leaf past a float", mid, TransformSetter::eulers,
       [&] { store().set_euler_world(mid, 0, 0, 1, TS::user); }, TransformFault::world_matrix, leaf},
      {"NaN position below a root", mid, TransformSetter::position,
       [&] { store().set_pos(mid, nan, 0, 0, TS::user); }, TransformFault::position, mid},
      {"a root moved past a float", solo, TransformSetter::position,
       [&] { store().translate(solo, 3e38, 0, 0); }, TransformFault::position, solo},
      {"a leaf moved past a float", leaf, TransformSetter::position,
       [&] { store().set_pos_world(leaf, 0, 0, 1e38, TS::user); }, TransformFault::position, leaf},
      {"a finite move", mid, TransformSetter::position, [&] { store().set_pos(mid, 0, 1, 0, TS::user); },
       TransformFault::none, mid},
      {"a finite turn", mid, TransformSetter::eulers, [&] { store().set_euler_z(mid, 1e-30, TS::user); },
       TransformFault::none, mid},
  };
  const auto values = [&](u32 e) {
    const TransformData* t = rec(e);
    std::vector<float> v;
    for (const Vec3& x : {t->pos, t->scale, t->snap, t->pos_unsnapped, t->euler_cache.euler, t->euler_cache_world.euler})
      v.insert(v.end(), {x.x, x.y, x.z});
    for (const Quat& q : {t->rotation, t->world_rotation, t->euler_cache.quat, t->euler_cache_world.quat})
      v.insert(v.end(), {q.x, q.y, q.z, q.w});
    v.insert(v.end(), t->world.m, t->world.m + 16);
    return v;
  };
  const auto local = [&](u32 e) {
    const TransformData* t = rec(e);
    return glm::translate(glm::mat4(1), glm::vec3(t->pos.x, t->pos.y, t->pos.z)) *
           glm::mat4_cast(glm::quat(t->rotation.w, t->rotation.x, t->rotation.y, t->rotation.z)) *
           glm::scale(glm::mat4(1), glm::vec3(t->scale.x, t->scale.y, t->scale.z));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    changed();
    const std::vector<float> before[4] = {values(root), values(mid), values(leaf), values(solo)};
    ASSERT_TRUE(store().checkpoint(c.target, c.setter));
    c.set();
    const TransformFaultAt at = store().keep_if_finite();
    EXPECT_EQ(at.fault, c.fault);
    EXPECT_EQ(at.entity, c.at);
    if (c.fault == TransformFault::none) {
      EXPECT_FALSE(changed().empty());
      EXPECT_NE(values(mid), before[1]);
      continue;
    }
    EXPECT_EQ(values(root), before[0]);
    EXPECT_EQ(values(mid), before[1]);
    EXPECT_EQ(values(leaf), before[2]);
    EXPECT_EQ(values(solo), before[3]);
    EXPECT_TRUE(changed().empty());
    // The root's next move reaches the leaf through the kept local matrices.
    store().set_pos(root, 0, 0, 1, TS::user);
    const glm::mat4 want = g(rec(root)->world) * local(mid) * local(leaf);
    for (int i = 0; i < 16; ++i)
      EXPECT_NEAR(rec(leaf)->world.m[i], glm::value_ptr(want)[i], 1e-5f * std::max(1.0f, std::fabs(glm::value_ptr(want)[i])))
          << "element " << i;
    EXPECT_EQ(rec(leaf)->world.m[14], 1.0f);
  }
}

}  // namespace
}  // namespace world_test
