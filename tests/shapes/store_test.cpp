// The 2D shape store: makers, world vertices after every setter, extents,
// rays, and the answers for handles that name no live record.
#include <cmath>

#include "shapes/shapes_fixture.h"

namespace sh = vexa::shapes;
using sh::Vec2;

namespace {

// Copies the vertices into a std::vector, so the result outlives the engine's array. That array
// takes its memory from the default allocator, so this may only be called while the fixture's
// memory system is up. A circle or a dead handle gives an empty vector.
std::vector<Vec2> verts_of(u32 h) {
  vx::Array<Vec2> out(vx::memory::default_allocator());
  sh::shape_get_verts(h, out);
  return std::vector<Vec2>(out.data, out.data + out.size);
}

using StoreTest = ShapesTest;

// Each input vertex is (i, i * i), so a dropped, swapped or repeated one shows up at its own
// index.
TEST_F(StoreTest, PolyKeepsTheFirstEightVerticesInOrder) {
  Vec2 in[10];
  for (int i = 0; i < 10; ++i) in[i] = Vec2{(float)i, (float)(i * i)};
  const u32 h = sh::create_poly({0, 0}, 0, {1, 1}, in, 10);
  ASSERT_NE(h, 0u);
  const auto v = verts_of(h);
  // This has to be fatal, because the loop below indexes v[0] to v[7] without checking.
  ASSERT_EQ(v.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(near2(v[i], (float)i, (float)(i * i)));
  EXPECT_EQ(sh::get_shape(h)->data_size, 132u);
  EXPECT_EQ(sh::get_shape(h)->handle, h);
}

TEST_F(StoreTest, MakersAndWorldVertices) {
  struct Case {
    const char* name;
    u32 handle;
    std::vector<Vec2> world;
    Vec2 bounds;
  };
  // With radius sqrt(2), the corners of a square lie at 1 or -1 on both axes.
  const float r = std::sqrt(2.0f);
  // All the shapes are made while the table is built, so they live in the store side by side. The
  // turned rectangle's first corner, (-2, -1) from its centre, rotates to (1, -2) and lands at
  // (11, -2).
  const Case cases[] = {
      // A centred 4 x 2 rectangle at (10, 0) turned by 90 degrees.
      {"centred rect", sh::create_rect({10, 0}, 90, {1, 1}, {4, 2}, true),
       {{11, -2}, {9, -2}, {9, 2}, {11, 2}}, {2, 4}},
      {"corner rect", sh::create_rect({0, 0}, 0, {1, 1}, {2, 3}, false), {{0, 0}, {0, 3}, {2, 3}, {2, 0}}, {2, 3}},
      {"scaled rect", sh::create_rect({1, 1}, 0, {2, 3}, {1, 1}, false), {{1, 1}, {1, 4}, {3, 4}, {3, 1}}, {2, 3}},
      // Four sides: corners at radius distance, first just clockwise of the top.
      {"square ngon", sh::create_ngon({0, 0}, 0, {1, 1}, 4, r), {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}}, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.handle, 0u);
    EXPECT_EQ(sh::shape_get_type(c.handle), sh::Shape2DType::poly);
    const auto v = verts_of(c.handle);
    ASSERT_EQ(v.size(), c.world.size());
    for (size_t i = 0; i < v.size(); ++i) EXPECT_TRUE(near2(v[i], c.world[i].x, c.world[i].y)) << i;
    // Bounds are the full width and height after scale and rotation: the 4 x 2 rectangle turned by
    // 90 degrees measures 2 x 4.
    EXPECT_TRUE(near2(sh::shape_get_bounds(c.handle), c.bounds.x, c.bounds.y));
  }
}

TEST_F(StoreTest, NgonSideLimits) {
  // Two sides make no polygon: the answer is handle 0, and no record stays behind in the count.
  EXPECT_EQ(sh::create_ngon({0, 0}, 0, {1, 1}, 2, 1), 0u);
  EXPECT_EQ(sh::shape_count(), 0u);
  const u32 h = sh::create_ngon({0, 0}, 0, {1, 1}, 12, 1);
  EXPECT_EQ(verts_of(h).size(), 8u);
  EXPECT_EQ(verts_of(sh::create_ngon({0, 0}, 0, {1, 1}, 3, 1)).size(), 3u);
}

TEST_F(StoreTest, CircleRadiusFollowsTheXScale) {
  const u32 h = sh::create_circle({1, 2}, 0, {2, 5}, 3);
  EXPECT_EQ(sh::shape_get_type(h), sh::Shape2DType::circle);
  // Radius 3 times x scale 2 gives 6, and the y scale of 5 plays no part. Bounds are the diameter
  // on both axes.
  EXPECT_FLOAT_EQ(sh::shape_get_radius(h), 6.0f);
  EXPECT_TRUE(near2(sh::shape_get_bounds(h), 12, 12));
  EXPECT_TRUE(verts_of(h).empty());
  sh::shape_set_scale(h, {0.5f, 9});
  // The new scale applies to the radius given at creation, 3 * 0.5, not to the previous result of
  // 6.
  EXPECT_FLOAT_EQ(sh::shape_get_radius(h), 1.5f);
  EXPECT_EQ(sh::get_shape(h)->data_size, 8u);
}

TEST_F(StoreTest, SettersRefreshWorldVertices) {
  const u32 h = sh::create_rect({0, 0}, 0, {1, 1}, {2, 2}, true);
  sh::shape_set_pos(h, {5, 5});
  EXPECT_TRUE(near2(verts_of(h)[0], 4, 4));
  sh::shape_set_rotation(h, 90);
  EXPECT_NEAR(sh::shape_get_rotation(h), 90.0f, 1e-4f);
  EXPECT_TRUE(near2(verts_of(h)[0], 6, 4));
  // Scale comes before rotation: corner (-1, -1) becomes (-2, -1), turns to (1, -2) and moves to
  // (6, 3). Scaling after the turn would give (7, 4).
  sh::shape_set_scale(h, {2, 1});
  EXPECT_TRUE(near2(verts_of(h)[0], 6, 3));
  EXPECT_TRUE(near2(sh::shape_get_pos(h), 5, 5));
  EXPECT_TRUE(near2(sh::shape_get_scale(h), 2, 1));
}

TEST_F(StoreTest, WorldEntriesPastTheCountRepeatTheFirstVertex) {
  const Vec2 tri[] = {{0, 0}, {0, 2}, {2, 0}};
  const u32 h = sh::create_poly({1, 1}, 0, {1, 1}, tri, 3);
  // The triangle's first vertex is the local origin, so its world position equals the shape's
  // position, and so must every spare entry, also after a move.
  for (Vec2 pos : {Vec2{1, 1}, Vec2{-4, 3}}) {
    sh::shape_set_pos(h, pos);
    const auto* poly = static_cast<const sh::PolyData*>(sh::get_shape(h)->data);
    ASSERT_EQ(poly->count, 3);
    for (int i = 3; i < sh::kMaxShape2DVertices; ++i) EXPECT_TRUE(near2(poly->world[i], pos.x, pos.y)) << i;
  }
}

TEST_F(StoreTest, DeadHandlesAnswerBlankValues) {
  const u32 h = sh::create_rect({3, 3}, 45, {2, 2}, {1, 1}, true);
  const u32 c = sh::create_circle({0, 0}, 0, {1, 1}, 2);
  sh::destroy_shape(h);
  EXPECT_EQ(sh::shape_count(), 1u);
  // Three kinds of dead handle: the null one, one whose shape was destroyed, and one this test was
  // never given. Scale alone answers (1, 1) instead of zero.
  for (u32 dead : {0u, h, 0x7FFFFFu}) {
    SCOPED_TRACE(dead);
    EXPECT_EQ(sh::get_shape(dead), nullptr);
    EXPECT_TRUE(verts_of(dead).empty());
    EXPECT_TRUE(near2(sh::shape_get_bounds(dead), 0, 0));
    EXPECT_TRUE(near2(sh::shape_get_pos(dead), 0, 0));
    EXPECT_TRUE(near2(sh::shape_get_scale(dead), 1, 1));
    EXPECT_EQ(sh::shape_get_rotation(dead), 0.0f);
    EXPECT_EQ(sh::shape_get_radius(dead), 0.0f);
    sh::shape_set_pos(dead, {9, 9});
    sh::destroy_shape(dead);
  }
  // Setting and destroying through dead handles must leave the surviving circle counted, with its
  // radius intact.
  EXPECT_EQ(sh::shape_count(), 1u);
  // A polygon has no radius.
  EXPECT_EQ(sh::shape_get_radius(sh::create_rect({0, 0}, 0, {1, 1}, {1, 1}, true)), 0.0f);
  EXPECT_FLOAT_EQ(sh::shape_get_radius(c), 2.0f);
}

TEST_F(StoreTest, RaysKeepWhatTheyAreGiven) {
  const u32 r = sh::create_ray({1, 2}, {3, 4}, 7);
  ASSERT_NE(r, 0u);
  EXPECT_EQ(sh::ray_get_type(r), 7);
  EXPECT_TRUE(near2(sh::ray_get_start(r), 1, 2));
  EXPECT_TRUE(near2(sh::ray_get_end(r), 3, 4));
  // Replaces both ends and the type in one call; the single setters that follow each change one
  // part.
  sh::ray_set(r, {5, 6}, {7, 8}, 1);
  EXPECT_TRUE(near2(sh::ray_get_start(r), 5, 6));
  EXPECT_EQ(sh::ray_get_type(r), 1);
  sh::ray_set_start(r, {0, 0});
  sh::ray_set_end(r, {1, 0});
  sh::ray_set_type(r, 2);
  EXPECT_TRUE(near2(sh::ray_get_start(r), 0, 0));
  EXPECT_TRUE(near2(sh::ray_get_end(r), 1, 0));
  EXPECT_EQ(sh::ray_get_type(r), 2);
  EXPECT_EQ(sh::get_ray(0), nullptr);
  EXPECT_EQ(sh::get_ray(r)->handle, r);
}

TEST_F(StoreTest, DestroyedRaysAreGoneAndTheirHandlesStale) {
  const u32 a = sh::create_ray({1, 2}, {3, 4}, 0);
  const u32 b = sh::create_ray({5, 6}, {7, 8}, 1);
  EXPECT_EQ(sh::ray_count(), 2u);
  sh::destroy_ray(a);
  EXPECT_EQ(sh::ray_count(), 1u);
  EXPECT_FALSE(sh::ray_alive(a));
  EXPECT_EQ(sh::get_ray(a), nullptr);
  sh::ray_set_start(a, {9, 9});  // changes nothing
  EXPECT_TRUE(near2(sh::ray_get_start(b), 5, 6));
  sh::destroy_ray(a);  // twice, or 0: nothing
  sh::destroy_ray(0);
  EXPECT_EQ(sh::ray_count(), 1u);
  const u32 c = sh::create_ray({0, 0}, {1, 1}, 2);
  // If the old handle came back here, the stale copy in a would name the new ray.
  EXPECT_NE(c, a);
  EXPECT_EQ(sh::ray_get_type(c), 2);
}

}  // namespace
