// The outline triangulation itself: counts, duplicate removal, holes, and
// that crossing and self-touching outlines give a valid triangulation that
// covers exactly the even-odd inside of the outline.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "shapes/vexa.triangulate.h"

namespace {

namespace tri = vexa::shapes::triangulate;
using tri::Edge;
using tri::Point;

double signed_area(const tri::Result& r, const tri::Triangle& t) {
  const Point a = r.verts[t.a], b = r.verts[t.b], c = r.verts[t.c];
  return 0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

double total_area(const tri::Result& r) {
  double sum = 0.0;
  for (const tri::Triangle& t : r.tris) sum += signed_area(r, t);
  return sum;
}

// Every triangle indexes real vertices, is counter-clockwise and not flat,
// and no two triangles share a directed edge (they do not overlap).
void expect_valid(const tri::Result& r) {
  std::set<std::pair<u32, u32>> directed;
  for (const tri::Triangle& t : r.tris) {
    ASSERT_LT(t.a, r.verts.size());
    ASSERT_LT(t.b, r.verts.size());
    ASSERT_LT(t.c, r.verts.size());
    EXPECT_GT(signed_area(r, t), 0.0);
    for (auto e : {std::pair{t.a, t.b}, std::pair{t.b, t.c}, std::pair{t.c, t.a}})
      EXPECT_TRUE(directed.insert(e).second) << "edge " << e.first << "-" << e.second << " used twice";
  }
}

bool inside_some_triangle(const tri::Result& r, Point p) {
  for (const tri::Triangle& t : r.tris) {
    const Point v[3] = {r.verts[t.a], r.verts[t.b], r.verts[t.c]};
    bool in = true;
    for (int i = 0; i < 3; ++i) {
      const Point a = v[i], b = v[(i + 1) % 3];
      if ((b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y) < 0) in = false;
    }
    if (in) return true;
  }
  return false;
}

tri::Result outline(const std::vector<Point>& pts) {
  tri::Result r;
  const tri::Outcome o = tri::run(pts, tri::outline_edges((u32)pts.size()), r);
  EXPECT_EQ(o.status, tri::Status::ok) << o.message;
  return r;
}

TEST(Triangulate, OutlineEdgesCloseTheLoop) {
  const std::vector<Edge> e = tri::outline_edges(4);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].a, 0u);
  EXPECT_EQ(e[0].b, 1u);
  EXPECT_EQ(e[2].a, 2u);
  EXPECT_EQ(e[2].b, 3u);
  EXPECT_EQ(e[3].a, 0u);
  EXPECT_EQ(e[3].b, 3u);
}

TEST(Triangulate, SquareGivesFourVerticesAndTwoTriangles) {
  const tri::Result r = outline({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  ASSERT_EQ(r.verts.size(), 4u);
  EXPECT_EQ(r.verts[2].x, 1.0);
  EXPECT_EQ(r.verts[2].y, 1.0);
  EXPECT_EQ(r.tris.size(), 2u);
  expect_valid(r);
  EXPECT_DOUBLE_EQ(total_area(r), 1.0);
}

TEST(Triangulate, LaterDuplicatesAreRemovedAndEdgesRemapped) {
  // The closing point repeats the first; the square's corner (2, 2) twice more.
  const tri::Result r = outline({{0, 0}, {2, 0}, {2, 2}, {2, 2}, {0, 2}, {0, 0}});
  ASSERT_EQ(r.verts.size(), 4u);
  EXPECT_EQ(r.verts[3].x, 0.0);
  EXPECT_EQ(r.verts[3].y, 2.0);
  EXPECT_EQ(r.tris.size(), 2u);
  expect_valid(r);
  EXPECT_DOUBLE_EQ(total_area(r), 4.0);
}

TEST(Triangulate, ConcaveOutlineKeepsOnlyItsInside) {
  // An L shape: the notch at (1.5, 1.5) lies outside.
  const tri::Result r = outline({{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}});
  expect_valid(r);
  EXPECT_DOUBLE_EQ(total_area(r), 3.0);
  EXPECT_FALSE(inside_some_triangle(r, {1.5, 1.5}));
  EXPECT_TRUE(inside_some_triangle(r, {0.5, 1.5}));
}

TEST(Triangulate, FrameHasNoTriangleInsideTheHole) {
  const std::vector<Point> pts = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1, 1}, {3, 1}, {3, 3}, {1, 3}};
  const std::vector<Edge> edges = {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6}, {6, 7}, {4, 7}};
  tri::Result r;
  ASSERT_EQ(tri::run(pts, edges, r).status, tri::Status::ok);
  EXPECT_EQ(r.verts.size(), 8u);
  EXPECT_EQ(r.tris.size(), 8u);
  expect_valid(r);
  EXPECT_DOUBLE_EQ(total_area(r), 16.0 - 4.0);
  for (const tri::Triangle& t : r.tris) {
    const double cx = (r.verts[t.a].x + r.verts[t.b].x + r.verts[t.c].x) / 3;
    const double cy = (r.verts[t.a].y + r.verts[t.b].y + r.verts[t.c].y) / 3;
    EXPECT_FALSE(cx > 1 && cx < 3 && cy > 1 && cy < 3) << "triangle centred at " << cx << ", " << cy;
  }
  EXPECT_FALSE(inside_some_triangle(r, {2, 2}));
  EXPECT_TRUE(inside_some_triangle(r, {0.5, 2}));
}

TEST(Triangulate, CrossingOutlineIsSplitAtTheCrossing) {
  // A bow tie: the edges (1,2)-(0,3) cross at (1, 1), which becomes vertex 4.
  const tri::Result r = outline({{0, 0}, {2, 2}, {2, 0}, {0, 2}});
  ASSERT_EQ(r.verts.size(), 5u);
  EXPECT_DOUBLE_EQ(r.verts[4].x, 1.0);
  EXPECT_DOUBLE_EQ(r.verts[4].y, 1.0);
  expect_valid(r);
  EXPECT_EQ(r.tris.size(), 2u);
  EXPECT_DOUBLE_EQ(total_area(r), 2.0);  // two triangles of area 1
  EXPECT_TRUE(inside_some_triangle(r, {1.5, 1}));
  EXPECT_TRUE(inside_some_triangle(r, {0.5, 1}));
  EXPECT_FALSE(inside_some_triangle(r, {1, 1.5}));
}

TEST(Triangulate, SelfTouchingOutlineGivesBothLobes) {
  // Two squares meeting at the corner (2, 2), walked as one outline that
  // visits the corner twice.
  const tri::Result r = outline({{0, 0}, {2, 0}, {2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}, {0, 2}});
  EXPECT_EQ(r.verts.size(), 7u);
  expect_valid(r);
  EXPECT_DOUBLE_EQ(total_area(r), 8.0);
  EXPECT_TRUE(inside_some_triangle(r, {1, 1}));
  EXPECT_TRUE(inside_some_triangle(r, {3, 3}));
  EXPECT_FALSE(inside_some_triangle(r, {3, 1}));
  EXPECT_FALSE(inside_some_triangle(r, {1, 3}));
}

TEST(Triangulate, OverlappingAndStarOutlinesStayValid) {
  // A five-pointed star drawn as one self-crossing line: the even-odd rule
  // leaves the centre pentagon empty.
  std::vector<Point> star;
  for (int i = 0; i < 5; ++i) {
    const double a = M_PI / 2 + i * 4 * M_PI / 5;
    star.push_back({std::cos(a), std::sin(a)});
  }
  const tri::Result r = outline(star);
  EXPECT_EQ(r.verts.size(), 10u);
  expect_valid(r);
  EXPECT_FALSE(inside_some_triangle(r, {0, 0}));
  EXPECT_TRUE(inside_some_triangle(r, {0, 0.8}));
  // Collinear overlapping constraints and a constraint through a vertex.
  tri::Result r2;
  const std::vector<Point> pts = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 0}, {2, 4}, {1, 0}, {3, 0}};
  ASSERT_EQ(tri::run(pts, {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {6, 7}}, r2).status, tri::Status::ok);
  expect_valid(r2);
}

TEST(Triangulate, CollinearPointsGiveNoTriangles) {
  const tri::Result r = outline({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
  EXPECT_EQ(r.verts.size(), 4u);
  EXPECT_TRUE(r.tris.empty());
  const tri::Result same = outline({{5, 5}, {5, 5}, {5, 5}});
  EXPECT_EQ(same.verts.size(), 1u);
  EXPECT_TRUE(same.tris.empty());
}

TEST(Triangulate, RefusedInput) {
  const double nan = std::nan("");
  struct Case {
    std::vector<Point> pts;
    std::vector<Edge> edges;
    tri::Status status;
    u32 index;
  };
  const Case cases[] = {
      {{}, {}, tri::Status::too_few_points, 0},
      {{{0, 0}, {1, 1}}, {{0, 1}}, tri::Status::too_few_points, 0},
      {{{0, 0}, {1, 0}, {nan, 1}}, {}, tri::Status::not_finite, 2},
      {{{0, 0}, {1, INFINITY}, {0, 1}}, {}, tri::Status::not_finite, 1},
      {{{0, 0}, {1, 0}, {0, 1}}, {{0, 1}, {1, 3}}, tri::Status::edge_out_of_range, 1},
  };
  for (const Case& c : cases) {
    tri::Result r;
    r.verts.push_back({9, 9});
    const tri::Outcome o = tri::run(c.pts, c.edges, r);
    EXPECT_EQ(o.status, c.status) << o.message;
    EXPECT_EQ(o.index, c.index);
    EXPECT_FALSE(o.message.empty());
    EXPECT_TRUE(r.verts.empty());
    EXPECT_TRUE(r.tris.empty());
  }
}

TEST(Triangulate, GridOfHolesCoversTheRightArea) {
  // A 10 x 10 outline with 9 unit holes: area 100 - 9.
  std::vector<Point> pts = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  std::vector<Edge> edges = tri::outline_edges(4);
  for (int hy = 0; hy < 3; ++hy)
    for (int hx = 0; hx < 3; ++hx) {
      const u32 base = (u32)pts.size();
      const double x = 2 + 3 * hx, y = 2 + 3 * hy;
      pts.insert(pts.end(), {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}});
      for (Edge e : tri::outline_edges(4)) edges.push_back({e.a + base, e.b + base});
    }
  tri::Result r;
  ASSERT_EQ(tri::run(pts, edges, r).status, tri::Status::ok);
  expect_valid(r);
  EXPECT_NEAR(total_area(r), 91.0, 1e-9);
  EXPECT_FALSE(inside_some_triangle(r, {2.5, 2.5}));
  EXPECT_FALSE(inside_some_triangle(r, {8.5, 8.5}));
  EXPECT_TRUE(inside_some_triangle(r, {1.5, 1.5}));
}

// Two outlines given ring by ring, points and edges in turn: the second
// touches itself at (20750, 3810) and the first at (18196, 4885). The
// constraints put in between the points take away faces that lay around the
// point before; each point still finds its place, and the triangles cover
// the two outlines, the same in either order.
TEST(Triangulate, RingsGivenInTurnTouchingThemselvesAreFilledWhole) {
  const std::vector<Point> pts = {{18196, 4885}, {13547, 6841}, {24384, 27364}, {7214, 3421}, {0, 0},
                                  {20750, 3810}, {40369, 10837}, {18196, 4885}, {20750, 3810}, {17678, 2709},
                                  {29803, 0}};
  std::vector<Edge> edges;
  for (const auto& [first, count] : {std::pair<u32, u32>{0, 5}, {5, 6}})
    for (u32 i = 0; i < count; ++i) edges.push_back({first + i, first + (i + 1) % count});
  // Both rings run counter-clockwise, the lobes of the second side by side.
  double outlines = 0.0;
  for (const auto& [first, count] : {std::pair<u32, u32>{0, 5}, {5, 6}})
    for (u32 i = 0; i < count; ++i) {
      const Point a = pts[first + i], b = pts[first + (i + 1) % count];
      outlines += 0.5 * (a.x * b.y - b.x * a.y);
    }
  for (const tri::Order order : {tri::Order::as_given, tri::Order::spatial}) {
    SCOPED_TRACE(order == tri::Order::as_given ? "as given" : "spatial");
    tri::Result r;
    const tri::Outcome o = tri::run(pts, edges, r, order);
    ASSERT_EQ(o.status, tri::Status::ok) << o.message;
    expect_valid(r);
    EXPECT_NEAR(total_area(r), outlines, outlines * 1e-12);
    EXPECT_TRUE(inside_some_triangle(r, {15000, 6000}));
    EXPECT_TRUE(inside_some_triangle(r, {30000, 8000}));
    EXPECT_TRUE(inside_some_triangle(r, {22000, 2000}));
    EXPECT_FALSE(inside_some_triangle(r, {30000, 20000}));
  }
}

}  // namespace

namespace {

// Crossings at the ends of the double range, and nearly parallel crossings:
// either a valid triangulation with finite vertices or a refusal, never a
// crash.
TEST(Triangulate, ExtremeCrossingsStayValidOrAreRefused) {
  const double big = 1e300, tiny = 1e-300;
  const std::vector<std::vector<Point>> outlines = {
      {{-big, -big}, {big, big}, {big, -big}, {-big, big}},
      {{0, 0}, {tiny, tiny}, {tiny, 0}, {0, tiny}},
      {{0, 0}, {1e17, 1}, {1e17, 0}, {0, 1}},
      {{-1.7e308, 0}, {1.7e308, 1}, {1.7e308, 0}, {-1.7e308, 1}},
  };
  for (const std::vector<Point>& pts : outlines) {
    tri::Result r;
    const tri::Outcome o = tri::run(pts, tri::outline_edges((u32)pts.size()), r);
    if (o.status != tri::Status::ok) {
      EXPECT_EQ(o.status, tri::Status::failed);
      EXPECT_TRUE(r.verts.empty());
      continue;
    }
    for (const Point& v : r.verts) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << v.x << ", " << v.y;
    for (const tri::Triangle& t : r.tris) EXPECT_TRUE(t.a < r.verts.size() && t.b < r.verts.size() && t.c < r.verts.size());
  }
}

}  // namespace
