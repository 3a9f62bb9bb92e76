// Many transforms moved in any order: roots, children and parents, with and
// without snap steps, through every local position setter. After each move
// every record's world matrix is its parent's times its own translation,
// rotation and scale, and the queue holds the moved subtree in post-order
// with the matrices of that moment; the world tick hands each sprite the
// matrix of its last change.

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>

#include "tests/world/world_fixture.h"

namespace world_test {
namespace {

// The entities of the small tree that the cache test changes.
struct MovesTree {
  u32 root, mid, leaf, side, other;
};

class TransformMovesTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    w_ = create_world(id("w"));
  }
  Transforms& store() { return world_find(w_)->transforms; }

  // The world matrix a record should have, worked out from the local values
  // up the parent chain.
  glm::mat4 expected_world(u32 e) {
    const TransformData* t = store().get(e);
    const glm::quat r(t->rotation.w, t->rotation.x, t->rotation.y, t->rotation.z);
    glm::mat4 local = glm::mat4_cast(r);
    local[0] *= t->scale.x;
    local[1] *= t->scale.y;
    local[2] *= t->scale.z;
    local[3] = glm::vec4(t->pos.x, t->pos.y, t->pos.z, 1);
    return t->parent ? expected_world(t->parent) * local : local;
  }
  // The record's subtree in post-order (children in link order).
  void post_order(u32 e, std::vector<u32>& out) {
    const TransformData* t = store().get(e);
    for (u32 c : t->children) post_order(c, out);
    out.push_back(e);
  }

  World w_ = 0;
};

TEST_F(TransformMovesTest, EntitiesMovedInAnyOrderKeepTheirMatricesAndQueueTheirSubtrees) {
  // 240 entities: a third roots, the others linked under an earlier entity
  // (so chains, fans and leaves), some turned and scaled, some snapping.
  std::vector<u32> all;
  u32 seed = 2024;
  auto next = [&seed](u32 n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (u32 i = 0; i < 240; ++i) {
    const u32 e = create_entity(w_);
    const float turn = (float)next(360) * 0.0174533f;
    const Quat r = next(2) ? Quat{0, 0, std::sin(turn / 2), std::cos(turn / 2)} : Quat{};
    const Vec3 s = next(3) == 0 ? Vec3{2, 0.5f, 1} : Vec3{1, 1, 1};
    ASSERT_TRUE(transform_create(nullptr, Entity{w_, e}, {(float)i, (float)(i % 13), 0}, r, s));
    if (i > 0 && next(3) != 0) { ASSERT_TRUE(store().link(e, all[next(i)], false, TransformSource::user)); }
    if (next(5) == 0) store().set_snap(e, 0.5, 0, 0.25);
    all.push_back(e);
  }
  store().changes.size = 0;

  // Moves in a scattered order, each through one of the local setters.
  for (u32 round = 0; round < 600; ++round) {
    const u32 e = all[next((u32)all.size())];
    const double x = (double)next(1000) * 0.37 - 150, y = (double)next(1000) * 0.11, z = (double)next(40) * 0.5;
    const u32 before = store().changes.size;
    switch (next(6)) {
      case 0: store().set_pos(e, x, y, z, TransformSource::user); break;
      case 1: store().set_pos_xy(e, x, y, TransformSource::user); break;
      case 2: store().set_pos_x(e, x, TransformSource::user); break;
      case 3: store().set_pos_y(e, y, TransformSource::user); break;
      case 4: store().set_pos_z(e, z, TransformSource::physics); break;
      default: store().translate(e, x * 0.01, y * 0.01, 0); break;
    }
    // The moved subtree, queued in post-order, each entry with the record's matrix.
    std::vector<u32> subtree;
    post_order(e, subtree);
    ASSERT_EQ(store().changes.size - before, (u32)subtree.size()) << "round " << round;
    for (u32 k = 0; k < subtree.size(); ++k) {
      const TransformChange& c = store().changes[before + k];
      ASSERT_EQ(c.entity, subtree[k]) << "round " << round;
      EXPECT_EQ(std::memcmp(c.world.m, store().get(c.entity)->world.m, sizeof c.world.m), 0) << "round " << round;
    }
    // The unsnapped position as given, the snapped one by the record's steps.
    const TransformData* t = store().get(e);
    const Vec3 snapped = snap_position(t->pos_unsnapped, t->snap);
    EXPECT_EQ(std::memcmp(&snapped, &t->pos, sizeof snapped), 0) << "round " << round;
    if (round % 50 == 0) store().changes.size = 0;
  }
  for (u32 e : all) {
    const glm::mat4 want = expected_world(e);
    const float* got = store().get(e)->world.m;
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(got[k], glm::value_ptr(want)[k], 1e-3f) << "entity " << e << " " << k;
  }
}

TEST_F(TransformMovesTest, MovedRootsGetTheMatrixOfTheirRotationAndScaleBitForBit) {
  // A moved root without children takes its own way through the store: its
  // matrix, rotation and queued change must be bit for bit those of the
  // general product, whatever its rotation and scale (the identity rotation,
  // one with a negative zero, a turn; negative, zero and mixed scales), with
  // or without snap steps.
  struct Case {
    Quat rotation;
    Vec3 scale;
    Vec3 snap;
  };
  const float h = std::sqrt(0.5f);
  const Case cases[] = {
      {{0, 0, 0, 1}, {1, 1, 1}, {0, 0, 0}},      {{0, 0, 0, 1}, {-2, 3, 1}, {0, 0, 0}},
      {{0, 0, 0, 1}, {0, 1, -1}, {0, 0, 0}},     {{-0.0f, 0, 0, 1}, {1, -1, 1}, {0, 0, 0}},
      {{0, 0, -0.0f, 1}, {2, 2, 2}, {0, 0, 0}},  {{0, 0, h, h}, {1, 1, 1}, {0, 0, 0}},
      {{0, 0, h, h}, {-1, 0.5f, 1}, {0, 0, 0}},  {{0.1f, 0.7f, 0.1f, 0.7f}, {1, 2, 3}, {0, 0, 0}},
      {{0, 0, 0, -1}, {1, 1, 1}, {0, 0, 0}},     {{0, 0, 0, 1}, {1, 1, 1}, {0.5f, 0.25f, 0}},
      {{0, 0, h, h}, {3, 3, 1}, {0.5f, 0, 2}},
  };
  for (u32 i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    const u32 e = create_entity(w_);
    ASSERT_TRUE(transform_create(nullptr, Entity{w_, e}, {0, 0, 0}, k.rotation, k.scale));
    if (k.snap.x != 0 || k.snap.y != 0 || k.snap.z != 0) store().set_snap(e, k.snap.x, k.snap.y, k.snap.z);
    store().changes.size = 0;
    store().set_pos(e, 10.3 + i, -4.6, 7.1, TransformSource::physics);
    const TransformData* t = store().get(e);
    // The local values: the given position snapped, zero scales made small.
    const Vec3 pos = snap_position(Vec3{(float)(10.3 + i), -4.6f, 7.1f}, k.snap);
    EXPECT_EQ(std::memcmp(&t->pos, &pos, sizeof pos), 0) << "case " << i;
    const Vec3 scale{k.scale.x == 0 ? kMinScale : k.scale.x, k.scale.y == 0 ? kMinScale : k.scale.y,
                     k.scale.z == 0 ? kMinScale : k.scale.z};
    EXPECT_EQ(std::memcmp(&t->scale, &scale, sizeof scale), 0) << "case " << i;
    glm::mat4 want = glm::mat4_cast(glm::quat(k.rotation.w, k.rotation.x, k.rotation.y, k.rotation.z));
    want[0] *= scale.x;
    want[1] *= scale.y;
    want[2] *= scale.z;
    want[3] = glm::vec4(pos.x, pos.y, pos.z, 1);
    EXPECT_EQ(std::memcmp(t->world.m, glm::value_ptr(want), sizeof t->world.m), 0) << "case " << i;
    EXPECT_EQ(std::memcmp(&t->world_rotation, &k.rotation, sizeof k.rotation), 0) << "case " << i;
    ASSERT_EQ(store().changes.size, 1u) << "case " << i;
    const TransformChange& c = store().changes[0];
    EXPECT_EQ(c.entity, e);
    EXPECT_EQ(c.source, TransformSource::physics);
    EXPECT_EQ(std::memcmp(c.world.m, glm::value_ptr(want), sizeof c.world.m), 0) << "case " << i;
    EXPECT_EQ(std::memcmp(&c.world_rotation, &k.rotation, sizeof k.rotation), 0) << "case " << i;
  }
}

TEST_F(TransformMovesTest, AfterEveryChangeOfLocalValuesOrLinksAnAncestorsMoveGivesTheMatricesFromScratch) {
  // A tree root > mid > leaf, root > side, and a second root other. Each case
  // changes mid's (or leaf's) local values or links in one way; then the
  // root moves and turns. Every record's world matrix and world rotation must
  // then be bit for bit those worked out from the local values up the parent
  // chain, and each change the turn queued must carry its record's matrix.
  using Op = std::function<void(Transforms&, const MovesTree&)>;
  const TransformSource U = TransformSource::user;
  const Vec3 z{0, 0, 1};
  const std::pair<const char*, Op> cases[] = {
      {"set_rotation", [](Transforms& s, const MovesTree& k) { s.set_rotation(k.mid, 0.1, 0.2, 0.3, 0.927); }},
      {"set_angle_axis", [&](Transforms& s, const MovesTree& k) { s.set_angle_axis(k.mid, 40, z, U); }},
      {"rotate_angle_axis", [&](Transforms& s, const MovesTree& k) { s.rotate_angle_axis(k.mid, 25, Vec3{1, 0, 0}); }},
      {"rotate2D", [](Transforms& s, const MovesTree& k) { s.rotate2D(k.mid, 33); }},
      {"set_angle2D", [&](Transforms& s, const MovesTree& k) { s.set_angle2D(k.mid, 70, U); }},
      {"set_euler", [&](Transforms& s, const MovesTree& k) { s.set_euler(k.mid, 0.3, -0.2, 1.1, U); }},
      {"set_euler_y", [&](Transforms& s, const MovesTree& k) { s.set_euler_y(k.mid, 0.8, U); }},
      {"rotate_euler", [](Transforms& s, const MovesTree& k) { s.rotate_euler(k.mid, 0.1, 0.4, -0.3); }},
      {"set_rotation_world",
       [&](Transforms& s, const MovesTree& k) { s.set_rotation_world(k.mid, 0, 0.6, 0, 0.8, U); }},
      {"set_angle_axis_world", [&](Transforms& s, const MovesTree& k) { s.set_angle_axis_world(k.mid, 15, z, U); }},
      {"rotate_angle_axis_world", [&](Transforms& s, const MovesTree& k) { s.rotate_angle_axis_world(k.mid, 50, z); }},
      {"set_euler_world", [&](Transforms& s, const MovesTree& k) { s.set_euler_world(k.mid, 0.2, 0.1, -0.9, U); }},
      {"rotate_euler_world", [](Transforms& s, const MovesTree& k) { s.rotate_euler_world(k.mid, 0.5, 0, 0.2); }},
      {"slerp", [&](Transforms& s, const MovesTree& k) { s.rotate_angle_axis_slerp(k.mid, z, 80, false); }},
      {"slerp_world",
       [](Transforms& s, const MovesTree& k) { s.set_rotation_slerp(k.mid, {1, 0, 0}, {0, 1, 1}, 0.3, true); }},
      {"set_scale", [&](Transforms& s, const MovesTree& k) { s.set_scale(k.mid, 2, 0.5, 3, U); }},
      {"set_scale_zero", [&](Transforms& s, const MovesTree& k) { s.set_scale(k.mid, 0, 2, 0, U); }},
      {"set_scale_xy", [&](Transforms& s, const MovesTree& k) { s.set_scale_xy(k.mid, -1, 4, U); }},
      {"set_pos", [&](Transforms& s, const MovesTree& k) { s.set_pos(k.mid, 3, -2, 5, U); }},
      {"set_pos_world", [&](Transforms& s, const MovesTree& k) { s.set_pos_world(k.mid, -7, 1, 2, U); }},
      {"set_pos_y_world", [&](Transforms& s, const MovesTree& k) { s.set_pos_y_world(k.mid, 9, U); }},
      {"translate", [](Transforms& s, const MovesTree& k) { s.translate(k.mid, 1, 1, -1); }},
      {"set_snap", [](Transforms& s, const MovesTree& k) { s.set_snap(k.mid, 2, 2, 0); }},
      {"look_at", [&](Transforms& s, const MovesTree& k) { s.look_at(k.mid, {5, 5, 5}, {0, 1, 0}, U); }},
      {"look_at_and_move",
       [&](Transforms& s, const MovesTree& k) { s.look_at_and_move(k.mid, {1, 2, 3}, {-4, 0, 2}, {0, 1, 0}, U); }},
      {"set_world_matrix",
       [this](Transforms&, const MovesTree& k) {
         glm::mat4 w = glm::translate(glm::mat4(1), glm::vec3(4, -1, 2)) *
                       glm::mat4_cast(glm::angleAxis(0.7f, glm::normalize(glm::vec3(1, 1, 0)))) *
                       glm::scale(glm::mat4(1), glm::vec3(2, 3, 0.5f));
         Mat4 mm;
         std::memcpy(mm.m, glm::value_ptr(w), sizeof mm.m);
         ASSERT_TRUE(transform_set_world_matrix(Entity{w_, k.mid}, mm));
       }},
      {"set_world_matrix_singular",
       [this](Transforms&, const MovesTree& k) {
         Mat4 zero;
         std::memset(zero.m, 0, sizeof zero.m);
         zero.m[15] = 1;
         ASSERT_TRUE(transform_set_world_matrix(Entity{w_, k.mid}, zero));
       }},
      {"transform_by",
       [this](Transforms&, const MovesTree& k) { ASSERT_TRUE(transform_transform_by(Entity{w_, k.mid}, k.other)); }},
      {"rotate_euler_by",
       [this](Transforms&, const MovesTree& k) {
         ASSERT_TRUE(transform_rotate_euler_by(Entity{w_, k.mid}, {0, 0.5f, 0.2f}, {1, 2, 0}));
       }},
      {"scale_by",
       [this](Transforms&, const MovesTree& k) {
         ASSERT_TRUE(transform_scale_by(Entity{w_, k.mid}, {1, 0.5f, 0}, {2, 1, 0}));
       }},
      {"rotate_around",
       [this](Transforms&, const MovesTree& k) {
         transform_rotate_around(Entity{w_, k.mid}, {1, 0, 0}, {0, 0, 1}, 60);
       }},
      {"leaf_set_scale", [&](Transforms& s, const MovesTree& k) { s.set_scale(k.leaf, 0.25, 0.25, 4, U); }},
      {"leaf_set_world_matrix",
       [this](Transforms&, const MovesTree& k) {
         Mat4 mm;
         mm.m[0] = 3;
         mm.m[12] = -5;
         ASSERT_TRUE(transform_set_world_matrix(Entity{w_, k.leaf}, mm));
       }},
      {"relink_to_other_and_back",
       [&](Transforms& s, const MovesTree& k) {
         ASSERT_TRUE(s.link(k.mid, k.other, false, U));
         s.set_rotation(k.mid, 0, 0, 0.6, 0.8);
         ASSERT_TRUE(s.link(k.mid, k.root, false, U));
       }},
      {"link_reset", [&](Transforms& s, const MovesTree& k) { ASSERT_TRUE(s.link(k.mid, k.root, true, U)); }},
      {"unlink_change_link",
       [&](Transforms& s, const MovesTree& k) {
         ASSERT_TRUE(s.unlink(k.mid, false, U));
         s.set_scale(k.mid, 5, 5, 5, U);
         s.set_euler(k.mid, 1, 0, 0, U);
         ASSERT_TRUE(s.link(k.mid, k.root, false, U));
       }},
      {"unlink_reset_link",
       [&](Transforms& s, const MovesTree& k) {
         ASSERT_TRUE(s.unlink(k.mid, true, U));
         ASSERT_TRUE(s.link(k.mid, k.root, false, U));
       }},
      {"leaf_moved_under_side",
       [&](Transforms& s, const MovesTree& k) { ASSERT_TRUE(s.link(k.leaf, k.side, false, U)); }},
      {"parent_destroyed_then_relinked",
       [&](Transforms& s, const MovesTree& k) {
         s.destroy(k.mid);
         s.set_angle_axis(k.leaf, 30, Vec3{0, 1, 0}, TransformSource::user);
         ASSERT_TRUE(s.link(k.leaf, k.root, false, TransformSource::user));
       }},
  };
  for (const auto& [name, op] : cases) {
    SCOPED_TRACE(name);
    const float h = std::sqrt(0.5f);
    const auto make = [&](Vec3 p, Quat r, Vec3 sc) {
      const u32 e = create_entity(w_);
      EXPECT_TRUE(transform_create(nullptr, Entity{w_, e}, p, r, sc));
      return e;
    };
    const u32 root = make({1, 2, 3}, {0, 0, h, h}, {2, 2, 2});
    const u32 mid = make({0.5f, -1, 0}, {0.2f, 0, 0, 0.98f}, {1, 3, 1});
    const u32 leaf = make({2, 0, 1}, {0, 0.3f, 0, 0.95f}, {0.5f, 1, 2});
    const u32 side = make({-1, 4, 0}, {}, {1, 1, 1});
    const u32 other = make({9, 0, -3}, {0, 0, 0.6f, 0.8f}, {1, 2, 1});
    ASSERT_TRUE(store().link(mid, root, false, TransformSource::user));
    ASSERT_TRUE(store().link(side, root, false, TransformSource::user));
    ASSERT_TRUE(store().link(leaf, mid, false, TransformSource::user));
    op(store(), MovesTree{root, mid, leaf, side, other});
    if (HasFatalFailure()) return;
    for (const u32 mover : {root, other}) {
      store().set_pos(mover, -3, 0.25, 8, TransformSource::user);
      store().changes.size = 0;
      store().set_euler(mover, 0.4, -0.3, 0.9, TransformSource::user);
      for (const u32 e : {root, mid, leaf, side, other}) {
        const TransformData* t = store().get(e);
        if (!t) continue;  // destroyed by the case
        const glm::mat4 want = expected_world(e);
        EXPECT_EQ(std::memcmp(t->world.m, glm::value_ptr(want), sizeof t->world.m), 0) << "entity " << e;
        glm::quat q(1, 0, 0, 0);
        for (const TransformData* a = t; a; a = a->parent ? store().get(a->parent) : nullptr)
          q = glm::quat(a->rotation.w, a->rotation.x, a->rotation.y, a->rotation.z) * q;
        EXPECT_NEAR(t->world_rotation.x, q.x, 1e-6f) << "entity " << e;
        EXPECT_NEAR(t->world_rotation.y, q.y, 1e-6f) << "entity " << e;
        EXPECT_NEAR(t->world_rotation.z, q.z, 1e-6f) << "entity " << e;
        EXPECT_NEAR(t->world_rotation.w, q.w, 1e-6f) << "entity " << e;
        EXPECT_NE(t->scale.x * t->scale.y * t->scale.z, 0.0f) << "entity " << e;
      }
      for (const TransformChange& c : store().changes)
        EXPECT_EQ(std::memcmp(c.world.m, store().get(c.entity)->world.m, sizeof c.world.m), 0) << "entity " << c.entity;
    }
  }
}

TEST_F(TransformMovesTest, TheTickHandsEachSpriteItsLastMatrix) {
  // Sprites on entities made among entities without sprites (their slots and
  // geometries out of step with the change queue's order), moved in a
  // scattered order, some twice: each sprite's geometry ends with its
  // entity's world matrix, and entities without a sprite hand nothing over.
  define_basis("plain");
  const u32 material = vexa::render::create_material(render_, id("plain"));
  ASSERT_NE(material, 0u);
  std::vector<u32> with, without;
  for (u32 i = 0; i < 500; ++i) {
    const Entity e{w_, create_entity(w_)};
    ASSERT_TRUE(transform_create(nullptr, e, {(float)i, 0, 0}, {}, {1, 1, 1}));
    if (i % 7 == 3) {
      without.push_back(e.id);
      continue;
    }
    ASSERT_NE(sprite_create(e, material, 2, 2), 0u);
    with.push_back(e.id);
  }
  world_tick(w_, 0);
  const u32 geometries = render_->_geo.count();
  u32 seed = 77;
  for (u32 round = 0; round < 3; ++round) {
    for (u32 k = 0; k < 900; ++k) {
      seed = seed * 1664525u + 1013904223u;
      const std::vector<u32>& from = (seed >> 28) == 0 ? without : with;
      const u32 e = from[(seed >> 8) % from.size()];
      store().set_pos_xy(e, (double)k + round * 0.5, (double)(seed % 97), TransformSource::user);
    }
    world_tick(w_, 0);
    world_tick_ui(w_);
    for (u32 e : with) {
      Mat4 want;
      store().get_world_matrix(&want, e);
      float got[16];
      vexa::render::geometry_get_world_matrix(render_, sprite_get_geometry(Entity{w_, e}), got);
      ASSERT_EQ(std::memcmp(got, want.m, sizeof got), 0) << "entity " << e << " round " << round;
    }
  }
  EXPECT_EQ(render_->_geo.count(), geometries);
  EXPECT_FALSE(logged("invalid geometry"));
}

}  // namespace
}  // namespace world_test
