// Geometry builders: rectangle vertices and attributes, polygon, circle and
// arc point counts, stroked paths with every cap and join kind and their
// exact vertex counts, the area they cover (once), vertex streams, and the
// stroker's preconditions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/vexa.render.builders.h"
#include "vx/memory.h"

namespace geo = vexa::render::geometry;
namespace draw = vexa::render::draw;
using geo::Point3;

namespace {

struct BuildersTest : ::testing::Test {
  vx::Mallocator heap;
  vx::Array<f32> floats{heap};
  vx::Array<Point3> points{heap};
};

void expect_point(const Point3& p, float x, float y, float z) {
  EXPECT_NEAR(p.x, x, 1e-3f);
  EXPECT_NEAR(p.y, y, 1e-3f);
  EXPECT_EQ(p.z, z);
}

TEST_F(BuildersTest, RectCornersInTriangleOrder) {
  geo::push_rect(1, 2, 3, 4, 0, 10, 20, floats);
  // c3, c0, c2, c2, c0, c1 with z and w copied.
  const float want[6][2] = {{1, 22}, {1, 2}, {11, 22}, {11, 22}, {1, 2}, {11, 2}};
  ASSERT_EQ(floats.size, 24u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(floats[i * 4 + 0], want[i][0]);
    EXPECT_EQ(floats[i * 4 + 1], want[i][1]);
    EXPECT_EQ(floats[i * 4 + 2], 3.0f);
    EXPECT_EQ(floats[i * 4 + 3], 4.0f);
  }
  // A quarter turn about the centre (6, 12): c3 (1, 22) goes to (-4, 7).
  vx::array::clear(floats);
  geo::push_rect(1, 2, 0, 1, 90, 10, 20, floats);
  const float turned[6][2] = {{-4, 7}, {16, 7}, {-4, 17}, {-4, 17}, {16, 7}, {16, 17}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(floats[i * 4 + 0], turned[i][0], 1e-4f) << i;
    EXPECT_NEAR(floats[i * 4 + 1], turned[i][1], 1e-4f) << i;
  }
  // Appends; never clears.
  geo::push_rect(0, 0, 0, 0, NAN, 1, 1, floats);
  EXPECT_EQ(floats.size, 48u);
}

TEST_F(BuildersTest, RectUvsAndColours) {
  geo::push_rect_uvs(0.1f, 0.2f, 0.3f, 0.4f, floats);
  const float uv[12] = {0.1f, 0.2f, 0.1f, 0.4f, 0.3f, 0.2f, 0.3f, 0.2f, 0.1f, 0.4f, 0.3f, 0.4f};
  ASSERT_EQ(floats.size, 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(floats[i], uv[i]);
  vx::array::clear(floats);
  geo::push_rect_colors(1, 0.5f, 0.25f, 0.75f, floats);
  ASSERT_EQ(floats.size, 24u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(floats[i * 4 + 1], 0.5f);
    EXPECT_EQ(floats[i * 4 + 3], 0.75f);
  }
}

TEST_F(BuildersTest, PolygonOutlineCounts) {
  struct Case {
    int sides;
    unsigned points;
  } cases[] = {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {6, 7}, {32, 33}};
  for (const Case& c : cases) {
    vx::array::clear(points);
    geo::push_ngon_outline({5, 5, 2}, 3, 3, c.sides, 0, points);
    ASSERT_EQ(points.size, c.points) << c.sides;
    expect_point(points[points.size - 1], points[0].x, points[0].y, 2);
    expect_point(points[0], 8, 5, 2);
  }
  // The second point of a hexagon sits 60 degrees on.
  vx::array::clear(points);
  geo::push_ngon_outline({0, 0, 0}, 2, 2, 6, 0, points);
  expect_point(points[1], 1, std::sqrt(3.0f), 0);
}

TEST_F(BuildersTest, FilledPolygonIsAFanWithADegenerateFirstTriangle) {
  geo::push_ngon_solid({1, 1, 0}, 1, 1, 5, 90, points);
  ASSERT_EQ(points.size, 18u);
  expect_point(points[0], 1, 1, 0);
  expect_point(points[1], 1, 2, 0);
  expect_point(points[2], 1, 2, 0);
  for (unsigned t = 0; t < 6; ++t) expect_point(points[t * 3], 1, 1, 0);
  // Consecutive triangles share their rim point; the last ends at the start.
  for (unsigned t = 1; t < 6; ++t) expect_point(points[t * 3 + 1], points[t * 3 - 1].x, points[t * 3 - 1].y, 0);
  expect_point(points[17], 1, 2, 0);
}

TEST_F(BuildersTest, CircleSegmentCounts) {
  struct Case {
    float rx, ry, start, end;
    int factor;
    unsigned triangles;
    bool on_centre;
  } cases[] = {
      {16, 16, 0, 360, 2, 9, false},  {0, 16, 0, 360, 1, 5, true}, {0.5f, 0.5f, 0, 360, 1, 2, false},
      {16, 16, 0, 90, 1, 5, false},   {0, 0, 0, 360, 1, 1, false}, {16, 16, 0, 360, -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rx << "," << c.ry << " factor " << c.factor);
    vx::array::clear(points);
    geo::push_circle({0, 0, 1}, c.rx, c.ry, c.start, c.end, c.factor, points);
    ASSERT_EQ(points.size, c.triangles * 3);
    if (c.on_centre)
      for (unsigned i = 0; i < points.size; ++i) expect_point(points[i], 0, 0, 1);
  }
  // A full disc's rim returns to its start.
  vx::array::clear(points);
  geo::push_circle({0, 0, 0}, 16, 16, 0, 360, 2, points);
  expect_point(points[points.size - 1], 16, 0, 0);
  expect_point(points[7], 16 * std::cos(0.785398f), 16 * std::sin(0.785398f), 0);
}

TEST_F(BuildersTest, ArcPointsAndClosing) {
  struct Case {
    float start, end;
    unsigned count;
    float first_deg, last_deg;
  } cases[] = {{0, 360, 5, 0, 0}, {0, 90, 5, 0, 90}, {90, 0, 5, 90, 0}, {10, 370, 5, 10, 10}, {0, 359.5f, 5, 0, 359.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " to " << c.end);
    vx::array::clear(points);
    geo::push_arc({0, 0, 0}, 16, 16, c.start, c.end, 1, points);
    ASSERT_EQ(points.size, c.count);
    const float r0 = c.first_deg * 0.017453292f, r1 = c.last_deg * 0.017453292f;
    expect_point(points[0], 16 * std::cos(r0), 16 * std::sin(r0), 0);
    EXPECT_NEAR(points[points.size - 1].x, 16 * std::cos(r1), 2e-3f);
    EXPECT_NEAR(points[points.size - 1].y, 16 * std::sin(r1), 2e-3f);
  }
  // A closed arc without segments makes no point and closes nothing.
  vx::array::clear(points);
  geo::push_arc({0, 0, 0}, 0, 0, 0, 360, 1, points);
  EXPECT_EQ(points.size, 0u);
}

// An open arc of a given segment count: segments + 1 points from start to
// end, whatever the angles (a full turn is not closed with a copy); at least
// one segment, at most kMaxSegments.
TEST_F(BuildersTest, ArcOfGivenSegments) {
  const struct {
    float start, end;
    int segments;
    unsigned count;
  } cases[] = {{180, 270, 3, 4}, {90, 0, 2, 3}, {0, 360, 4, 5}, {0, 90, 0, 2}, {0, 90, -5, 2},
               {0, 90, geo::kMaxSegments + 10, geo::kMaxSegments + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " to " << c.end << " in " << c.segments);
    vx::array::clear(points);
    geo::push_arc_segments({1, 2, 3}, 10, 10, c.start, c.end, c.segments, points);
    ASSERT_EQ(points.size, c.count);
    const float r0 = c.start * 0.017453292f, r1 = c.end * 0.017453292f;
    expect_point(points[0], 1 + 10 * std::cos(r0), 2 + 10 * std::sin(r0), 3);
    if (c.segments > 100) continue;  // thousands of steps end near the end only within their rounding
    EXPECT_NEAR(points[points.size - 1].x, 1 + 10 * std::cos(r1), 2e-3f);
    EXPECT_NEAR(points[points.size - 1].y, 2 + 10 * std::sin(r1), 2e-3f);
  }
}

draw::Style style(float width, draw::LineCap cap, draw::LineJoin join, float miter = 8) {
  draw::Style s;
  s.width = width;
  s.cap = (u8)cap;
  s.join = (u8)join;
  s.miter_limit = miter;
  return s;
}

TEST_F(BuildersTest, StrokeVertexCounts) {
  using C = draw::LineCap;
  using J = draw::LineJoin;
  const std::vector<Point3> line = {{0, 0, 0}, {10, 0, 0}};
  const std::vector<Point3> straight = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
  const std::vector<Point3> corner = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
  const std::vector<Point3> back = {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}};
  const std::vector<Point3> ring = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  const std::vector<Point3> repeated = {{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 10, 0}};
  const std::vector<Point3> still = {{3, 3, 0}, {3, 3, 0}, {3, 3, 0}};
  std::vector<Point3> zigzag;
  for (int i = 0; i < 8; ++i) zigzag.push_back({(float)i * 20, (float)(i % 2) * 15, 0});
  struct Case {
    const char* name;
    const std::vector<Point3>* path;
    draw::Style style;
    bool closed;
    int vertices;
  } cases[] = {
      // A segment is one quad; square caps only lengthen it; a round cap of
      // half width 1 is a fan of 6 triangles, of half width 10 one of 10.
      {"segment, butt", &line, style(2, C::butt, J::bevel), false, 6},
      {"segment, round caps, width 2", &line, style(2, C::round, J::bevel), false, 6 + 2 * 18},
      {"segment, round caps, width 20", &line, style(20, C::round, J::bevel), false, 6 + 2 * 30},
      {"segment, square caps", &line, style(2, C::square, J::bevel), false, 6},
      {"segment, unknown cap", &line, style(2, (C)7, J::bevel), false, 6},
      // Joins: a miter within its limit costs nothing (both quads end on the
      // miter point), a bevel one triangle, a round join a fan of the turn
      // (a quarter turn: 3 of the half turn's 6 triangles).
      {"collinear, miter", &straight, style(2, C::butt, J::miter), false, 12},
      {"right angle, miter 8", &corner, style(2, C::butt, J::miter, 8), false, 12},
      {"right angle, miter 2", &corner, style(2, C::butt, J::miter, 2), false, 12},
      {"right angle, miter 1", &corner, style(2, C::butt, J::miter, 1), false, 15},
      {"right angle, miter 1.9", &corner, style(2, C::butt, J::miter, 1.9f), false, 15},
      {"right angle, bevel", &corner, style(2, C::butt, J::bevel), false, 15},
      {"right angle, round", &corner, style(2, C::butt, J::round), false, 12 + 3 * 3},
      // Turning straight back: a half-turn fan about the corner, or a bevel
      // that has no area.
      {"turn back, round", &back, style(2, C::butt, J::round), false, 12 + 6 * 3},
      {"turn back, miter", &back, style(2, C::butt, J::miter), false, 15},
      {"closed square, bevel", &ring, style(2, C::round, J::bevel), true, 4 * 6 + 4 * 3},
      {"closed square, miter", &ring, style(2, C::butt, J::miter), true, 4 * 6},
      {"open square, round caps", &ring, style(2, C::round, J::bevel), false, 4 * 6 + 3 * 3 + 2 * 18},
      // Repeated points are skipped: they have no direction.
      {"repeated points, miter", &repeated, style(2, C::butt, J::miter), false, 12},
      {"one point repeated", &still, style(2, C::round, J::round), false, 0},
      // An 8-point polyline: 7 quads and 6 mitred corners.
      {"8-point zigzag, miter", &zigzag, style(2, C::butt, J::miter), false, 7 * 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = (int)c.path->size();
    const int count = geo::path_vertex_count(c.path->data(), n, c.style, c.closed);
    EXPECT_EQ(count, c.vertices);
    // The same stroke written through a stream gives the same count, every
    // vertex in the style's colour.
    std::vector<float> pos(count * 3), col(count * 4);
    geo::VertexStream s;
    s.pos = pos.data();
    s.size_pos = (int)pos.size();
    s.color = col.data();
    s.size_color = (int)col.size();
    draw::Style painted = c.style;
    painted.color[0] = 0.25f;
    painted.color[2] = 0.5f;
    geo::path_stroke(s, geo::stream_write, c.path->data(), n, painted, c.closed);
    EXPECT_EQ(s.count, count);
    EXPECT_EQ(s.offset_pos, count * 3);
    EXPECT_EQ(s.offset_color, count * 4);
    for (int v = 0; v < count; ++v) {
      EXPECT_EQ(col[v * 4 + 0], 0.25f);
      EXPECT_EQ(col[v * 4 + 2], 0.5f);
      EXPECT_EQ(col[v * 4 + 3], 1.0f);
    }
  }
}

// Twice the summed unsigned area of streamed triangles.
float stroked_area(const std::vector<Point3>& path, const draw::Style& st, bool closed, std::vector<float>& pos) {
  const int count = geo::path_vertex_count(path.data(), (int)path.size(), st, closed);
  pos.assign(count * 3, 0.0f);
  geo::VertexStream s;
  s.pos = pos.data();
  s.size_pos = (int)pos.size();
  geo::path_stroke(s, geo::stream_write, path.data(), (int)path.size(), st, closed);
  float area = 0;
  for (int t = 0; t < count / 3; ++t) {
    const float* a = &pos[t * 9];
    area += std::fabs((a[3] - a[0]) * (a[7] - a[1]) - (a[4] - a[1]) * (a[6] - a[0]));
  }
  return area / 2;
}

TEST_F(BuildersTest, StrokesCoverTheirBand) {
  std::vector<float> pos;
  // A butt segment covers exactly its 10 x 2 band and stays inside it.
  EXPECT_NEAR(stroked_area({{0, 0, 3}, {10, 0, 3}}, style(2, draw::LineCap::butt, draw::LineJoin::bevel), false, pos),
              20.0f, 1e-3f);
  for (size_t i = 0; i < pos.size(); i += 3) {
    EXPECT_GE(pos[i], -1e-4f);
    EXPECT_LE(pos[i], 10 + 1e-4f);
    EXPECT_LE(std::fabs(pos[i + 1]), 1 + 1e-4f);
    EXPECT_EQ(pos[i + 2], 3.0f);
  }
  // Square caps add a half width at each end.
  EXPECT_NEAR(stroked_area({{0, 0, 0}, {10, 0, 0}}, style(2, draw::LineCap::square, draw::LineJoin::bevel), false, pos),
              24.0f, 1e-3f);
  // A mitred right angle fills the full outer corner: two 10 x 2 arms
  // meeting in a 2 x 2 square centred on the corner (outer half mitred).
  EXPECT_NEAR(stroked_area({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, style(2, draw::LineCap::butt, draw::LineJoin::miter),
                           false, pos),
              40.0f, 1e-3f);
  // The bevel cuts half of the outer unit square off.
  EXPECT_NEAR(stroked_area({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, style(2, draw::LineCap::butt, draw::LineJoin::bevel),
                           false, pos),
              39.5f, 1e-3f);
}

// A stroke covers each point of its band once, so that a translucent colour
// blends evenly: the summed area of its triangles is the band's own area.
// Corners whose point is repeated (as a rounded rectangle with radius 0
// makes them) draw what the plain corners draw, and so do the short sides of
// a thick ring, whose inner corners meet within half a side.
TEST_F(BuildersTest, StrokesCoverEachPointOnceAndRepeatedPointsChangeNothing) {
  using J = draw::LineJoin;
  std::vector<float> pos;
  const std::vector<Point3> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  const std::vector<Point3> doubled = {{0, 0, 0},   {10, 0, 0}, {10, 0, 0}, {10, 10, 0}, {10, 10, 0},
                                       {0, 10, 0}, {0, 10, 0}, {0, 0, 0},  {0, 0, 0}};
  // The 12 x 12 square less the 8 x 8 hole; a bevel cuts half a unit square
  // off each of the four outer corners.
  EXPECT_NEAR(stroked_area(square, style(2, draw::LineCap::butt, J::miter), true, pos), 80.0f, 1e-3f);
  EXPECT_NEAR(stroked_area(square, style(2, draw::LineCap::butt, J::bevel), true, pos), 78.0f, 1e-3f);
  for (J join : {J::miter, J::bevel, J::round}) {
    SCOPED_TRACE((int)join);
    const draw::Style st = style(2, draw::LineCap::butt, join);
    EXPECT_NEAR(stroked_area(doubled, st, true, pos), stroked_area(square, st, true, pos), 1e-3f);
  }
  // A 24-sided ring of radius 10 stroked 6 wide with mitred corners: the
  // polygon offset 3 outward less the one offset 3 inward, each of area
  // 24 tan(pi / 24) r^2 for its inner radius r.
  std::vector<Point3> ring;
  for (int k = 0; k < 24; ++k) {
    const double a = k * 2.0 * 3.14159265358979323846 / 24.0;
    ring.push_back({(float)(10.0 * std::cos(a)), (float)(10.0 * std::sin(a)), 0});
  }
  ring.push_back(ring[0]);
  const double inner_radius = 10.0 * std::cos(3.14159265358979323846 / 24.0);
  const double band = 24.0 * std::tan(3.14159265358979323846 / 24.0) *
                      ((inner_radius + 3) * (inner_radius + 3) - (inner_radius - 3) * (inner_radius - 3));
  EXPECT_NEAR(stroked_area(ring, style(6, draw::LineCap::butt, J::miter), true, pos), band, 1e-2);
}

TEST_F(BuildersTest, WidthsThatAreNotNumbersStillCount) {
  const Point3 line[] = {{0, 0, 0}, {10, 0, 0}};
  // Each round cap falls back to the least fan of 6 triangles.
  for (float width : {NAN, -NAN}) {
    EXPECT_EQ(geo::path_vertex_count(line, 2, style(width, draw::LineCap::round, draw::LineJoin::round), false),
              6 + 2 * 18);
  }
  EXPECT_EQ(geo::path_vertex_count(line, 2, style(2, draw::LineCap::butt, draw::LineJoin::miter, NAN), false), 6);
  // A limit that is not a number mitres nothing: the corner is bevelled.
  const Point3 corner[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
  EXPECT_EQ(geo::path_vertex_count(corner, 3, style(2, draw::LineCap::butt, draw::LineJoin::miter, NAN), false),
            15);
}

TEST_F(BuildersTest, StreamPadsAreLeftAlone) {
  std::vector<float> pos(4 * 6, -7.0f);
  geo::VertexStream s;
  s.pos = pos.data();
  s.size_pos = (int)pos.size();
  s.pad_pos = 1;
  const Point3 line[] = {{0, 0, 0}, {10, 0, 0}};
  geo::path_stroke(s, geo::stream_write, line, 2, style(2, draw::LineCap::butt, draw::LineJoin::bevel), false);
  EXPECT_EQ(s.count, 6);
  EXPECT_EQ(s.offset_pos, 24);
  for (int v = 0; v < 6; ++v) EXPECT_EQ(pos[v * 4 + 3], -7.0f) << v;
  EXPECT_NE(pos[0], -7.0f);
}

TEST_F(BuildersTest, ClosedPathsMustEndWhereTheyStart) {
  const draw::Style st = style(2, draw::LineCap::butt, draw::LineJoin::bevel);
  const Point3 nearly[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0.00005f, 0, 0}};
  EXPECT_EQ(geo::path_vertex_count(nearly, 4, st, true), 3 * 6 + 3 * 3);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Point3 open[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0.001f, 0, 0}};
  EXPECT_DEATH(geo::path_vertex_count(open, 4, st, true), "start and end points are not equal");
  EXPECT_DEATH(geo::path_vertex_count(open, 2, st, true), "a line segment cannot be closed");
  EXPECT_DEATH(geo::path_vertex_count(open, 1, st, false), "must be a line at minimum");
}

}  // namespace
