// Separating-axis overlap, containment, ray and sweep tests, case by case,
// with the list variants and the answers for handles that name nothing.
#include <cfloat>
#include <cmath>
#include <random>

#include "shapes/shapes_fixture.h"

namespace sh = vexa::shapes;
namespace sat = vexa::shapes::sat;
using sh::Vec2;

namespace {

using SatTest = ShapesTest;

// With centred false, the position is the lowest corner: square({2, 0}, 2) covers x from 2 to 4
// and y from 0 to 2. The expected numbers below are worked out from that corner, not from a
// centre.
u32 square(Vec2 corner, float side) { return sh::create_rect(corner, 0, {1, 1}, {side, side}, false); }
u32 circle(Vec2 centre, float r) { return sh::create_circle(centre, 0, {1, 1}, r); }

TEST_F(SatTest, CollisionCases) {
  // A clockwise triangle with no edge opposite its hypotenuse.
  const Vec2 tri[] = {{0, 0}, {0, 2}, {2, 0}};
  // Both components of the unit diagonal. The hypotenuse lies on x + y = 2, which is 1.414 from
  // the origin along that diagonal; the circle at (1.2, 1.2) reaches back to 1.697 - 0.5 = 1.197,
  // so tri_depth is about 0.217.
  const float k = std::sqrt(0.5f);
  const float tri_depth = std::sqrt(2.0f) - (1.2f * std::sqrt(2.0f) - 0.5f);
  struct Case {
    const char* name;
    u32 a, b;
    bool hit;
    float overlap;
    Vec2 separation, normal;
  };
  // In the hit rows the separation is the push for shape1 and equals the normal times the size of
  // the overlap. The sign of the overlap is separate from that: it is negative when a circle comes
  // first against a polygon. The circle at x = -0.5 with radius 1 reaches 0.5 into the square, so
  // it moves by -0.5, while the square in first place moves by +0.5. Contact without depth depends
  // on the pairing: squares sharing an edge hit with overlap 0, touching circles miss.
  const Case cases[] = {
      {"squares one unit apart", sh::create_rect({0, 0}, 0, {1, 1}, {2, 2}, true),
       sh::create_rect({1, 0}, 0, {1, 1}, {2, 2}, true), true, 1, {-1, 0}, {-1, 0}},
      {"squares sharing an edge", square({0, 0}, 2), square({2, 0}, 2), true, 0, {0, 0}, {-1, 0}},
      {"squares apart", square({0, 0}, 1), square({3, 0}, 1), false, 0, {0, 0}, {0, 0}},
      {"circle first against square", circle({-0.5f, 1}, 1), square({0, 0}, 2), true, -0.5f, {-0.5f, 0}, {-1, 0}},
      {"square first against circle", square({0, 0}, 2), circle({-0.5f, 1}, 1), true, 0.5f, {0.5f, 0}, {1, 0}},
      {"circle against triangle hypotenuse", circle({1.2f, 1.2f}, 0.5f), sh::create_poly({0, 0}, 0, {1, 1}, tri, 3),
       true, -tri_depth, {tri_depth * k, tri_depth * k}, {k, k}},
      {"triangle against circle", sh::create_poly({0, 0}, 0, {1, 1}, tri, 3), circle({1.2f, 1.2f}, 0.5f), true,
       tri_depth, {-tri_depth * k, -tri_depth * k}, {-k, -k}},
      {"circle beyond triangle", circle({2, 2}, 0.5f), sh::create_poly({0, 0}, 0, {1, 1}, tri, 3), false, 0, {0, 0},
       {0, 0}},
      {"circles overlapping", circle({0, 0}, 1), circle({1.5f, 0}, 1), true, 0.5f, {-0.5f, 0}, {-1, 0}},
      {"circles touching", circle({0, 0}, 1), circle({2, 0}, 1), false, 0, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sat::Result r = sat::collide_shape(c.a, c.b);
    EXPECT_EQ(r.hit, c.hit ? 1 : 0);
    // The handles come back in call order on misses too, so a result still names its pair.
    EXPECT_EQ(r.shape1, c.a);
    EXPECT_EQ(r.shape2, c.b);
    EXPECT_NEAR(r.overlap, c.overlap, 1e-4f);
    EXPECT_TRUE(near2(r.separation, c.separation.x, c.separation.y));
    if (c.hit) {
      EXPECT_TRUE(near2(r.normal, c.normal.x, c.normal.y));
    }
  }
}

// The push of every hit is the least one: shape1 moved by 98% of it still
// overlaps shape2, moved by all of it only touches. Random convex polygons
// (regular ones stretched unevenly, so triangles without parallel sides) and
// circles, in every pairing.
TEST_F(SatTest, SeparationIsTheLeastPush) {
  // The seed is fixed, but the order in which the arguments of create_ngon draw from rng is left
  // to the compiler, so the shapes can differ between builds. The checks below therefore test
  // relations between results, not particular numbers.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> field(0.0f, 6.0f), angle(0.0f, 360.0f), size(0.5f, 2.5f), stretch(0.4f, 1.6f);
  std::uniform_int_distribution<int> sides(3, 8), kind(0, 2);
  auto make = [&]() {
    const Vec2 pos{field(rng), field(rng)};
    if (kind(rng) == 0) return circle(pos, size(rng));
    return sh::create_ngon(pos, angle(rng), {stretch(rng), stretch(rng)}, sides(rng), size(rng));
  };
  int hits = 0;
  for (int i = 0; i < 400; ++i) {
    const u32 a = make(), b = make();
    const sat::Result r = sat::collide_shape(a, b);
    // Swapping the arguments turns the push around and can flip the sign of the overlap, so just
    // the verdict is compared.
    EXPECT_EQ(sat::collide_shape(b, a).hit, r.hit);
    if (r.hit) {
      ++hits;
      const Vec2 home = sh::shape_get_pos(a);
      const float depth = std::hypot(r.separation.x, r.separation.y);
      EXPECT_NEAR(std::fabs(r.overlap), depth, 1e-4f);
      // Both moves are measured from home, so the second does not add to the first. With a depth
      // of 0.5 this one leaves 0.01 of overlap.
      sh::shape_set_pos(a, {home.x + r.separation.x * 0.98f, home.y + r.separation.y * 0.98f});
      const sat::Result nearly = sat::collide_shape(a, b);
      // For shallower hits the remaining 2% is at most 2e-5, where float rounding can decide
      // between hit and miss.
      if (depth > 1e-3f) {
        EXPECT_EQ(nearly.hit, 1) << i;
        EXPECT_NEAR(std::fabs(nearly.overlap), depth * 0.02f, 2e-3f) << i;
      }
      sh::shape_set_pos(a, {home.x + r.separation.x, home.y + r.separation.y});
      const sat::Result moved = sat::collide_shape(a, b);
      // After the full push either verdict is accepted, because rounding can put exact contact on
      // either side; a hit must merely have almost no depth left.
      if (moved.hit) {
        EXPECT_LE(std::fabs(moved.overlap), 2e-3f) << i;
      }
    }
    sh::destroy_shape(a);
    sh::destroy_shape(b);
  }
  // Without this the test could pass with hardly a pair overlapping; more than a quarter of the
  // 400 pairs must have gone through the checks above.
  EXPECT_GT(hits, 100);
}

TEST_F(SatTest, PolygonPairReportsBothPasses) {
  const u32 a = sh::create_rect({0, 0}, 0, {1, 1}, {2, 2}, true);
  const u32 b = sh::create_rect({1, 0}, 0, {1, 1}, {2, 2}, true);
  // The squares are of equal size and axis-aligned, so the second pass finds the same least push
  // as the first: 1 unit towards -x.
  const sat::Result r = sat::collide_shape(a, b);
  EXPECT_FLOAT_EQ(r.other_overlap, 1.0f);
  EXPECT_TRUE(near2(r.other_normal, -1, 0));
  EXPECT_TRUE(near2(r.other_separation, -1, 0));
  // A circle pairing carries no second pass.
  const sat::Result c = sat::collide_shape(circle({0, 0}, 1), a);
  // The circle lies inside the square, so these zeros belong to a hit and are not the blank fields
  // of a miss.
  EXPECT_EQ(c.other_overlap, 0.0f);
  EXPECT_TRUE(near2(c.other_normal, 0, 0));
}

TEST_F(SatTest, Containment) {
  const u32 c = circle({0, 0}, 1);
  const u32 s = square({0, 0}, 2);
  // A point exactly on the circle, (1, 0), counts as inside, while (1, 0.1) is 1.005 from the
  // centre and does not. Handle 0 contains no point, not even the origin.
  struct Case {
    u32 shape;
    Vec2 p;
    bool inside;
  } cases[] = {{c, {1, 0}, true}, {c, {0.5f, 0.5f}, true}, {c, {1, 0.1f}, false},
               {s, {1, 1}, true},  {s, {3, 1}, false},      {s, {1, -0.5f}, false}, {0, {0, 0}, false}};
  for (const Case& k : cases) EXPECT_EQ(sat::contains(k.shape, k.p), k.inside) << k.p.x << "," << k.p.y;
}

TEST_F(SatTest, RayCases) {
  const u32 box = square({0, 0}, 2);
  const u32 disc = circle({0, 0}, 1);
  struct Case {
    const char* name;
    u32 ray, shape;
    bool hit;
    float start, end;
    Vec2 n0, n1;
  };
  // The third argument of create_ray picks the range that can hit: 0 a segment, 1 a half line, 2 a
  // line. Times are multiples of the vector between the two points: from x = -1 to 3 the square is
  // entered at 1/4 and left at 3/4. They are not clamped, so the half line from inside starts at
  // -0.5. The segment inside has the same crossings, -0.5 and 1.5, but both fall outside 0 to 1,
  // so it misses. One crossing in range is enough, as with the end time 0 of the segment starting
  // on the circle.
  const Case cases[] = {
      {"segment across the square", sh::create_ray({-1, 1}, {3, 1}, 0), box, true, 0.25f, 0.75f, {-1, 0}, {1, 0}},
      {"segment inside the square", sh::create_ray({0.5f, 1}, {1.5f, 1}, 0), box, false, 0, 0, {0, 0}, {0, 0}},
      {"half line from inside", sh::create_ray({0.5f, 1}, {1.5f, 1}, 1), box, true, -0.5f, 1.5f, {-1, 0}, {1, 0}},
      {"half line pointing away", sh::create_ray({3, 1}, {4, 1}, 1), box, false, 0, 0, {0, 0}, {0, 0}},
      {"line pointing away", sh::create_ray({3, 1}, {4, 1}, 2), box, true, -3, -1, {-1, 0}, {1, 0}},
      {"segment short of the square", sh::create_ray({-3, 1}, {-2, 1}, 0), box, false, 0, 0, {0, 0}, {0, 0}},
      {"segment across the circle", sh::create_ray({-2, 0}, {2, 0}, 0), disc, true, 0.25f, 0.75f, {-1, 0}, {1, 0}},
      {"segment starting on the circle", sh::create_ray({1, 0}, {3, 0}, 0), disc, true, -1, 0, {-1, 0}, {1, 0}},
      {"segment missing the circle", sh::create_ray({-2, 2}, {2, 2}, 0), disc, false, 0, 0, {0, 0}, {0, 0}},
      {"unknown ray type", sh::create_ray({-2, 0}, {2, 0}, 9), disc, false, 0, 0, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sat::RayResult r = sat::raycast_shape(c.ray, c.shape);
    EXPECT_EQ(r.hit, c.hit ? 1 : 0);
    EXPECT_EQ(r.handle1, c.ray);
    EXPECT_EQ(r.handle2, c.shape);
    EXPECT_NEAR(r.start, c.start, 1e-4f);
    EXPECT_NEAR(r.end, c.end, 1e-4f);
    EXPECT_TRUE(near2(r.start_normal, c.n0.x, c.n0.y));
    EXPECT_TRUE(near2(r.end_normal, c.n1.x, c.n1.y));
  }
}

TEST_F(SatTest, RayCrossings) {
  struct Case {
    const char* name;
    u32 a, b;
    bool hit;
    float t1, t2;
  };
  // t1 and t2 are measured along their own rays: the half line of length 0.5 reaches x = 1 at t1 =
  // 2, and the line from x = 2 to 3 finds it behind its start at t1 = -1. Segments that share just
  // their start points, both times 0, are expected to miss.
  const Case cases[] = {
      {"segments crossing", sh::create_ray({0, 0}, {2, 0}, 0), sh::create_ray({1, -1}, {1, 1}, 0), true, 0.5f, 0.5f},
      {"segments meeting at their starts", sh::create_ray({0, 0}, {2, 0}, 0), sh::create_ray({0, 0}, {0, 2}, 0),
       false, 0, 0},
      {"parallel lines", sh::create_ray({0, 0}, {1, 0}, 2), sh::create_ray({0, 1}, {1, 1}, 2), false, 0, 0},
      {"segment short of a line", sh::create_ray({0, 0}, {0.5f, 0}, 0), sh::create_ray({1, -1}, {1, 1}, 2), false,
       0, 0},
      {"half line reaching a line", sh::create_ray({0, 0}, {0.5f, 0}, 1), sh::create_ray({1, -1}, {1, 1}, 2), true,
       2, 0.5f},
      {"line behind its start", sh::create_ray({2, 0}, {3, 0}, 2), sh::create_ray({1, -1}, {1, 1}, 0), true, -1,
       0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sat::RayRayResult r = sat::raycast_ray(c.a, c.b);
    EXPECT_EQ(r.hit, c.hit ? 1 : 0);
    EXPECT_EQ(r.ray1, c.a);
    EXPECT_EQ(r.ray2, c.b);
    EXPECT_NEAR(r.t1, c.t1, 1e-5f);
    EXPECT_NEAR(r.t2, c.t2, 1e-5f);
  }
}

TEST_F(SatTest, SweepCases) {
  struct Case {
    const char* name;
    u32 a, b;
    Vec2 v;
    bool hit;
    float start, end;
    Vec2 n0, n1;
  };
  // Times are fractions of the velocity. The circle centres are 5 apart and touch at a distance of
  // 2, so contact starts after 3 of 4 units, at 0.75, and ends after 7, at 1.75; an end beyond 1
  // is allowed. A miss reports -1 for both times, unlike the zeros of a ray miss. Sliding along a
  // shared edge line is a miss here, although collide_shape reports squares sharing an edge as a
  // hit.
  const Case cases[] = {
      {"circle onto circle", circle({-3, 0}, 1), circle({2, 0}, 1), {4, 0}, true, 0.75f, 1.75f, {-1, 0}, {1, 0}},
      {"square onto square", square({0, 0}, 1), square({2, 0}, 1), {2, 0}, true, 0.5f, 1.5f, {-1, 0}, {1, 0}},
      {"circle onto square", circle({-2, 0.5f}, 0.5f), square({0, 0}, 1), {4, 0}, true, 0.375f, 0.875f, {-1, 0},
       {1, 0}},
      {"square onto circle", square({-3, 0}, 1), circle({2, 0.5f}, 0.5f), {4, 0}, true, 0.875f, 1.375f, {-1, 0},
       {1, 0}},
      {"circle past a corner", circle({-2, 2}, 0.5f), square({0, 0}, 1), {4, 0}, false, -1, -1, {0, 0}, {0, 0}},
      {"square grazing a square", square({0, 1}, 1), square({2, 0}, 1), {4, 0}, false, -1, -1, {0, 0}, {0, 0}},
      {"squares apart", square({0, 0}, 1), square({0, 5}, 1), {4, 0}, false, -1, -1, {0, 0}, {0, 0}},
      {"circles apart", circle({0, 0}, 1), circle({0, 5}, 1), {4, 0}, false, -1, -1, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sat::RayResult r = sat::sweep_shape(c.a, c.b, c.v);
    EXPECT_EQ(r.hit, c.hit ? 1 : 0);
    EXPECT_EQ(r.handle1, c.a);
    EXPECT_EQ(r.handle2, c.b);
    EXPECT_NEAR(r.start, c.start, 1e-4f);
    EXPECT_NEAR(r.end, c.end, 1e-4f);
    EXPECT_TRUE(near2(r.start_normal, c.n0.x, c.n0.y));
    EXPECT_TRUE(near2(r.end_normal, c.n1.x, c.n1.y));
  }
}

TEST_F(SatTest, StillOverlappingSquaresSweepOverAllTime) {
  // With no velocity the overlap neither begins nor ends, so the interval is the whole float
  // range; the limits are exact values and are compared without tolerance.
  const sat::RayResult r = sat::sweep_shape(square({0, 0}, 2), square({1, 1}, 2), {0, 0});
  EXPECT_EQ(r.hit, 1);
  EXPECT_EQ(r.start, -FLT_MAX);
  EXPECT_EQ(r.end, FLT_MAX);
}

TEST_F(SatTest, ListsAppendHitsInInputOrder) {
  const u32 me = square({0, 0}, 2);
  const u32 far = square({10, 10}, 1);
  const u32 near_a = circle({2, 1}, 0.5f);
  const u32 near_b = square({1, 1}, 2);
  // The list mixes hits with a distant shape, handle 0 and the tested shape itself. Handle 0 is
  // skipped without stopping the walk, and the shape is not filtered out against itself, so a
  // caller who doesn't want that hit must drop it.
  const u32 list[] = {near_b, far, 0, me, near_a};
  vx::Array<sat::Result> hits(vx::memory::default_allocator());
  sat::collide_shapes(me, list, 5, hits);
  // ASSERT ends the test on a wrong size, before the indexing below could read past the array.
  ASSERT_EQ(hits.size, 3u);
  EXPECT_EQ(hits[0].shape2, near_b);
  EXPECT_EQ(hits[1].shape2, me);
  EXPECT_EQ(hits[2].shape2, near_a);

  // At y = 1 the segment runs through me and the centre of near_a but passes well below far, whose
  // lowest edge is at y = 10.
  const u32 ray = sh::create_ray({-1, 1}, {20, 1}, 0);
  vx::Array<sat::RayResult> ray_hits(vx::memory::default_allocator());
  const u32 targets[] = {far, me, 0, near_a};
  sat::raycast_shapes(ray, targets, 4, ray_hits);
  ASSERT_EQ(ray_hits.size, 2u);
  EXPECT_EQ(ray_hits[0].handle2, me);
  EXPECT_EQ(ray_hits[1].handle2, near_a);

  const u32 cross1 = sh::create_ray({0, -1}, {0, 2}, 0);
  const u32 missing = sh::create_ray({0, 5}, {1, 5}, 0);
  const u32 rays[] = {missing, cross1, 0};
  vx::Array<sat::RayRayResult> crossings(vx::memory::default_allocator());
  sat::raycast_rays(sh::create_ray({-1, 0}, {1, 0}, 0), rays, 3, crossings);
  ASSERT_EQ(crossings.size, 1u);
  EXPECT_EQ(crossings[0].ray2, cross1);
}

TEST_F(SatTest, HandlesNamingNothingMiss) {
  const u32 s = square({0, 0}, 2);
  // This circle overlaps s and contains (0.5, 0.5), so the misses below can come only from its
  // handle being dead. No shape is made after it is destroyed, so its place in the pool is not
  // taken again.
  const u32 gone = circle({0, 0}, 1);
  sh::destroy_shape(gone);
  const u32 ray = sh::create_ray({-1, 1}, {3, 1}, 0);
  for (u32 none : {0u, gone}) {
    SCOPED_TRACE(none);
    const sat::Result r = sat::collide_shape(s, none);
    EXPECT_EQ(r.hit, 0);
    EXPECT_EQ(r.shape2, none);
    EXPECT_EQ(r.overlap, 0.0f);
    // A sweep signals the miss through its start time of -1, where the other queries leave zeros.
    EXPECT_EQ(sat::sweep_shape(none, s, {1, 0}).start, -1.0f);
    EXPECT_EQ(sat::raycast_shape(ray, none).hit, 0);
    EXPECT_EQ(sat::raycast_shape(none, s).hit, 0);
    EXPECT_EQ(sat::raycast_ray(ray, none).hit, 0);
    EXPECT_FALSE(sat::contains(none, {0.5f, 0.5f}));
  }
}

}  // namespace
