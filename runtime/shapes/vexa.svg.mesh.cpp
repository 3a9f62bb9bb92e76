// Tessellating a drawing's fills: each subpath is flattened into a polygon
// by adaptive halving of its cubics, the crossings of one path's polygons are
// counted against the drawing's bound, the polygons are merged by Clipper
// under the path's fill rule into outlines and holes that do not cross (so
// that overlaps and self-crossings are settled once, before triangulation),
// and those outlines go through the outline triangulation, which keeps the
// triangles inside them. Outlines that touch at a corner are left so: the
// triangulation merges the shared point. Each path's triangles carry its
// fill colour.
//
// Polygons that neither cross nor run along each other need no merge when
// the triangulation's own rule (a triangle is inside when an odd number of
// outlines surround it) is the path's: under even-odd always, under nonzero
// for a single polygon that meets itself nowhere but at the ends of
// consecutive edges (a polygon whose loops touch at a point can wind twice
// round the points inside one of them). They go to the triangulation as they
// are. The merge
// walks every edge once for each distinct height the edge spans, which for
// many tall edges side by side (a comb) grows with the square of the edges:
// those steps are counted before it runs, against the drawing's bound.
#include <clipper.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "shapes/vexa.svg.h"
#include "shapes/vexa.triangulate.h"

namespace vexa::shapes::svg {

namespace {

namespace tri = vexa::shapes::triangulate;

// Squared distance of p from the line through a and b (from a when they meet).
double distance2(Vec2 p, Vec2 a, Vec2 b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  if (len2 == 0.0) return (p.x - a.x) * (p.x - a.x) + (p.y - a.y) * (p.y - a.y);
  const double cross = (p.x - a.x) * dy - (p.y - a.y) * dx;
  return cross * cross / len2;
}

void cubic(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, double tol2, int depth, std::vector<Vec2>& out) {
  if (depth <= 0 || (distance2(p1, p0, p3) <= tol2 && distance2(p2, p0, p3) <= tol2)) {
    out.push_back(p3);
    return;
  }
  auto mid = [](Vec2 a, Vec2 b) { return Vec2{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0}; };
  const Vec2 a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3);
  const Vec2 d = mid(a, b), e = mid(b, c);
  const Vec2 m = mid(d, e);
  cubic(p0, a, d, m, tol2, depth - 1, out);
  cubic(m, e, c, p3, tol2, depth - 1, out);
}

// Clipper works on integers: coordinates are scaled by a power of two that
// keeps the path's largest coordinate well inside Clipper's range.
double clipper_scale(const std::vector<std::vector<Vec2>>& rings) {
  double largest = 0.0;
  for (const auto& ring : rings)
    for (const Vec2& p : ring) largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
  double scale = 1024.0;
  while (scale > 1e-300 && largest * scale > 1e15) scale /= 2.0;
  return scale;
}

// What is left of a drawing's bounds on crossings, crossing tests and merge
// steps.
struct CrossingBudget {
  size_t crossings = kMaxCrossings;
  size_t tests = kMaxCrossingTests;
  size_t merge_steps = kMaxMergeSteps;
};

// What the crossing count found besides the crossings themselves.
struct Contacts {
  size_t crossings = 0;
  bool overlaps = false;  // two edges run along each other (or may, within rounding)
  bool touches = false;   // two edges that are not neighbours in their ring meet (or may)
  bool far = false;       // a point that is not finite or too large to test safely
};

// Beyond this magnitude the products in side() could overflow.
constexpr double kLargestTestedCoordinate = 1e150;

// One edge of a ring, with its box in the sweep's frame: x0..x1 along the
// sweep, y0..y1 across it (widened by the rounding of a turned frame, so
// that no pair of edges that meet is told apart by its boxes); and the
// numbers of the edges before and after it in its ring, which share its ends.
struct Segment {
  Vec2 a, b;
  double x0, x1, y0, y1;
  u32 id, prev, next;
};

// The side of the line through a and b that p lies on: > 0 left, < 0 right.
double side(Vec2 a, Vec2 b, Vec2 p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

// True when side(a, b, p) may be zero: its value is within the rounding
// error of the products it was made of.
bool maybe_on_line(Vec2 a, Vec2 b, Vec2 p, double d) {
  const double bound =
      4.0 * DBL_EPSILON * (std::fabs((b.x - a.x) * (p.y - a.y)) + std::fabs((b.y - a.y) * (p.x - a.x)));
  return std::fabs(d) <= bound;
}

// How two edges meet: not at all, at a point that is an end of one of them
// (or may be, within rounding), or crossing at a point inside both.
enum class Meet : u8 { none, touch, cross };

// How the edges s and t meet. `overlaps` is set when they lie (or may lie)
// on one line and share more than a point.
Meet meet(const Segment& s, const Segment& t, bool& overlaps) {
  const double d0 = side(s.a, s.b, t.a), d1 = side(s.a, s.b, t.b);
  const bool on0 = maybe_on_line(s.a, s.b, t.a, d0), on1 = maybe_on_line(s.a, s.b, t.b, d1);
  const bool t_across = (d0 < 0.0 && d1 > 0.0) || (d0 > 0.0 && d1 < 0.0);
  if (!t_across) {
    if (on0 && on1) {
      // Along the axis the edge s runs further on, the two share a stretch,
      // or at least a point.
      const bool by_x = std::fabs(s.b.x - s.a.x) >= std::fabs(s.b.y - s.a.y);
      auto low = [&](const Segment& e) { return by_x ? std::min(e.a.x, e.b.x) : std::min(e.a.y, e.b.y); };
      auto high = [&](const Segment& e) { return by_x ? std::max(e.a.x, e.b.x) : std::max(e.a.y, e.b.y); };
      const double from = std::max(low(s), low(t)), to = std::min(high(s), high(t));
      if (from < to) overlaps = true;
      return from <= to ? Meet::touch : Meet::none;
    }
    if (!on0 && !on1) return Meet::none;  // t lies on one side of s
  }
  const double d2 = side(t.a, t.b, s.a), d3 = side(t.a, t.b, s.b);
  const bool on2 = maybe_on_line(t.a, t.b, s.a, d2), on3 = maybe_on_line(t.a, t.b, s.b, d3);
  const bool s_across = (d2 < 0.0 && d3 > 0.0) || (d2 > 0.0 && d3 < 0.0);
  if (t_across && s_across) return Meet::cross;
  if (!s_across && !on2 && !on3) return Meet::none;  // s lies on one side of t
  // One reaches the other's line at a point on the other (an end of t on
  // the line of s, which crosses the line of t, or the other way round).
  return Meet::touch;
}

// How far the sweep along the unit direction u keeps edges alive, relative
// to the drawing's extent along it: the edges' lengths along u over that
// extent (about how many edges an edge meets on the way).
double sweep_cost(const std::vector<std::pair<Vec2, Vec2>>& edges, Vec2 u) {
  double spans = 0.0, lo = DBL_MAX, hi = -DBL_MAX;
  for (const auto& [a, b] : edges) {
    const double pa = a.x * u.x + a.y * u.y, pb = b.x * u.x + b.y * u.y;
    spans += std::fabs(pb - pa);
    lo = std::min({lo, pa, pb}), hi = std::max({hi, pa, pb});
  }
  return hi > lo ? spans / (hi - lo) : DBL_MAX;
}

// Counts the crossings between the rings' edges, taking each from `budget`:
// a sweep keeps the edges whose range along it meets the current one's and
// tests it against those whose range across it meets it too. The sweep runs
// along x, along y, or across the edges' main direction (across the teeth of
// a comb, however it is turned), whichever keeps fewer edges alive. False,
// with `why` set, as soon as either part of the budget runs out; `found`
// says what was met.
bool count_crossings(const std::vector<std::vector<Vec2>>& rings, CrossingBudget& budget, Contacts& found,
                     std::string& why) {
  std::vector<std::pair<Vec2, Vec2>> edges;
  // Each ring's edges are numbered from first[r]; the last one's next edge is
  // the first.
  std::vector<u32> first;
  for (const auto& ring : rings) {
    first.push_back((u32)edges.size());
    for (size_t i = 0; i < ring.size(); ++i) {
      const Vec2 a = ring[i], b = ring[(i + 1) % ring.size()];
      if (!(std::fabs(a.x) < kLargestTestedCoordinate && std::fabs(a.y) < kLargestTestedCoordinate))
        found.far = true;
      // (A point that overflowed while the curve was halved crosses nothing,
      // and must not reach the sort.)
      if ((a.x == b.x && a.y == b.y) || !std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) ||
          !std::isfinite(b.y))
        continue;
      edges.emplace_back(a, b);
    }
  }
  first.push_back((u32)edges.size());
  // The edges' main direction: that of the largest eigenvector of the sum of
  // their directions' outer products, each weighted by its length.
  double xx = 0.0, xy = 0.0, yy = 0.0;
  for (const auto& [a, b] : edges) {
    const double dx = b.x - a.x, dy = b.y - a.y, length = std::hypot(dx, dy);
    if (length > 0.0) xx += dx * dx / length, xy += dx * dy / length, yy += dy * dy / length;
  }
  const double angle = 0.5 * std::atan2(2.0 * xy, xx - yy);
  Vec2 u{1.0, 0.0};
  double cost = sweep_cost(edges, u);
  const Vec2 candidates[] = {{0.0, 1.0}, {-std::sin(angle), std::cos(angle)}};
  for (const Vec2& c : candidates) {
    if (found.far || !std::isfinite(c.x) || !std::isfinite(c.y)) break;
    const double c_cost = sweep_cost(edges, c);
    if (c_cost < cost) u = c, cost = c_cost;
  }
  // Along x and y the boxes are exact; a turned frame's are widened by its
  // rounding.
  const bool turned = u.x != 0.0 && u.y != 0.0;
  std::vector<Segment> segments;
  segments.reserve(edges.size());
  for (u32 k = 0, r = 0; k < (u32)edges.size(); ++k) {
    while (first[r + 1] <= k) ++r;
    const auto& [a, b] = edges[k];
    const u32 prev = k == first[r] ? first[r + 1] - 1 : k - 1;
    const u32 next = k + 1 == first[r + 1] ? first[r] : k + 1;
    const double xa = a.x * u.x + a.y * u.y, xb = b.x * u.x + b.y * u.y;
    const double ya = a.y * u.x - a.x * u.y, yb = b.y * u.x - b.x * u.y;
    const double pad =
        turned ? 4.0 * DBL_EPSILON * (std::fabs(a.x) + std::fabs(a.y) + std::fabs(b.x) + std::fabs(b.y)) : 0.0;
    segments.push_back(Segment{a, b, std::min(xa, xb) - pad, std::max(xa, xb) + pad, std::min(ya, yb) - pad,
                               std::max(ya, yb) + pad, k, prev, next});
  }
  // Visited by rising x0 (a small key sorts faster than the segments).
  std::vector<std::pair<double, u32>> order(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) order[i] = {segments[i].x0, (u32)i};
  std::sort(order.begin(), order.end());
  std::vector<const Segment*> active;
  for (const auto& [x0, index] : order) {
    const Segment& s = segments[index];
    if (active.size() > budget.tests) {
      why = "its outlines need more than " + std::to_string(kMaxCrossingTests) +
            " tests for crossings (the drawing's bound)";
      return false;
    }
    budget.tests -= active.size();
    for (size_t i = 0; i < active.size();) {
      const Segment* t = active[i];
      // An edge that ends left of this one meets none of the edges to come.
      if (t->x1 < x0) {
        active[i] = active.back();
        active.pop_back();
        continue;
      }
      ++i;
      if (t->y1 < s.y0 || s.y1 < t->y0) continue;
      const Meet m = meet(s, *t, found.overlaps);
      // Neighbours share an end.
      if (m == Meet::touch && t->id != s.prev && t->id != s.next) found.touches = true;
      if (m != Meet::cross) continue;
      if (budget.crossings == 0) {
        why = "its outlines cross each other more than " + std::to_string(kMaxCrossings) +
              " times (the drawing's bound)";
        return false;
      }
      --budget.crossings;
      ++found.crossings;
    }
    active.push_back(&s);
  }
  return true;
}

// The steps Clipper's union takes over `subject`: it walks the edges alive
// at each distinct height (where an edge starts or ends) once, so each edge
// costs the number of those heights it spans. Counted from a sorted list of
// the heights, in time that grows with the points (times their logarithm).
size_t merge_steps(const ClipperLib::Paths& subject) {
  std::vector<ClipperLib::cInt> heights;
  for (const ClipperLib::Path& ring : subject)
    for (const ClipperLib::IntPoint& p : ring) heights.push_back(p.Y);
  std::sort(heights.begin(), heights.end());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  size_t steps = heights.size();
  for (const ClipperLib::Path& ring : subject) {
    for (size_t i = 0; i < ring.size(); ++i) {
      const ClipperLib::cInt y0 = ring[i].Y, y1 = ring[(i + 1) % ring.size()].Y;
      const auto lo = std::lower_bound(heights.begin(), heights.end(), std::min(y0, y1));
      const auto hi = std::upper_bound(lo, heights.end(), std::max(y0, y1));
      steps += (size_t)(hi - lo);
    }
  }
  return steps;
}

// The rings' points and edges for the triangulation, each ring closed.
void add_rings(const std::vector<std::vector<Vec2>>& rings, std::vector<tri::Point>& points,
               std::vector<tri::Edge>& edges) {
  for (const auto& ring : rings) {
    const u32 first = (u32)points.size();
    for (const Vec2& p : ring) points.push_back({p.x, p.y});
    const u32 n = (u32)ring.size();
    for (u32 i = 0; i < n; ++i) edges.push_back({first + i, first + (i + 1) % n});
  }
}

}  // namespace

f32 to_f32(double v) { return (f32)std::clamp(v, -(double)FLT_MAX, (double)FLT_MAX); }

void flatten(const Subpath& subpath, const Flatten& options, std::vector<Vec2>& out) {
  if (subpath.points.empty()) return;
  const double tol = options.tolerance > 0.0 && std::isfinite(options.tolerance) ? options.tolerance : 0.0;
  const int depth = std::clamp(options.recursion, 0, kMaxRecursion);
  out.push_back(subpath.points[0]);
  for (size_t i = 1; i + 2 < subpath.points.size(); i += 3)
    cubic(subpath.points[i - 1], subpath.points[i], subpath.points[i + 1], subpath.points[i + 2], tol * tol, depth,
          out);
}

bool tessellate_fills(const Drawing& drawing, const Flatten& options, Mesh& out, std::string& error) {
  out.vertices.clear();
  out.indices.clear();
  error.clear();
  std::vector<std::vector<Vec2>> rings;
  std::vector<tri::Point> points;
  std::vector<tri::Edge> edges;
  tri::Result result;
  CrossingBudget budget;
  for (size_t index = 0; index < drawing.paths.size(); ++index) {
    const Path& path = drawing.paths[index];
    if (path.fill.none) continue;
    rings.clear();
    for (const Subpath& sp : path.subpaths) {
      rings.emplace_back();
      flatten(sp, options, rings.back());
      if (rings.back().size() < 3) rings.pop_back();
    }
    if (rings.empty()) continue;
    std::string why;
    Contacts found;
    if (!count_crossings(rings, budget, found, why)) {
      error = "path " + std::to_string(index) + ": " + why;
      continue;
    }

    // Every ring's edges as constraints; triangles at an even depth from the
    // outside (outside the outlines, inside holes) are dropped.
    points.clear();
    edges.clear();
    const bool merge = found.crossings > 0 || found.overlaps || found.far ||
                       (path.fill_rule != FillRule::evenodd && (rings.size() > 1 || found.touches));
    if (!merge) {
      add_rings(rings, points, edges);
    } else {
      // Overlaps and crossings resolved under the fill rule into rings that
      // do not cross, outlines and holes nested properly. (Clipper's
      // strictly simple output, which splits rings at touching corners,
      // takes time that grows with the square of the corners.)
      const double scale = clipper_scale(rings);
      ClipperLib::Paths merged;
      try {
        ClipperLib::Paths subject;
        for (const auto& ring : rings) {
          ClipperLib::Path p;
          p.reserve(ring.size());
          for (const Vec2& v : ring)
            p.emplace_back((ClipperLib::cInt)std::llround(v.x * scale), (ClipperLib::cInt)std::llround(v.y * scale));
          subject.push_back(std::move(p));
        }
        const size_t steps = merge_steps(subject);
        if (steps > budget.merge_steps) {
          error = "path " + std::to_string(index) + ": its outlines need more than " +
                  std::to_string(kMaxMergeSteps) + " steps to be merged (the drawing's bound)";
          continue;
        }
        budget.merge_steps -= steps;
        const ClipperLib::PolyFillType rule =
            path.fill_rule == FillRule::evenodd ? ClipperLib::pftEvenOdd : ClipperLib::pftNonZero;
        ClipperLib::Clipper clipper;
        clipper.AddPaths(subject, ClipperLib::ptSubject, true);
        if (!clipper.Execute(ClipperLib::ctUnion, merged, rule, rule)) {
          error = "path " + std::to_string(index) + ": the fill could not be merged";
          continue;
        }
      } catch (const std::exception& e) {
        error = "path " + std::to_string(index) + ": " + e.what();
        continue;
      }
      for (const ClipperLib::Path& ring : merged) {
        if (ring.size() < 3) continue;
        const u32 first = (u32)points.size();
        for (const ClipperLib::IntPoint& p : ring) points.push_back({(double)p.X / scale, (double)p.Y / scale});
        const u32 n = (u32)ring.size();
        for (u32 i = 0; i < n; ++i) edges.push_back({first + i, first + (i + 1) % n});
      }
    }
    if (points.size() < 3) continue;
    for (tri::Edge& e : edges)
      if (e.a > e.b) std::swap(e.a, e.b);
    const tri::Outcome outcome = tri::run(points, edges, result, tri::Order::as_given);
    if (outcome.status != tri::Status::ok) {
      error = "path " + std::to_string(index) + ": " + outcome.message;
      continue;
    }
    const u32 base = (u32)out.vertices.size();
    for (const tri::Point& p : result.verts) {
      MeshVertex v;
      v.x = to_f32(p.x);
      v.y = to_f32(p.y);
      paint_color(path.fill, p.x, p.y, v.rgba);
      out.vertices.push_back(v);
    }
    for (const tri::Triangle& t : result.tris) {
      out.indices.push_back(base + t.a);
      out.indices.push_back(base + t.b);
      out.indices.push_back(base + t.c);
    }
  }
  return error.empty();
}

}  // namespace vexa::shapes::svg
