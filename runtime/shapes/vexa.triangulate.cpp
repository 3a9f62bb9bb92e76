// Constrained Delaunay triangulation of outlines over CGAL (the only file that
// includes it): duplicate removal and edge remapping, the triangulation, and
// the nesting-depth walk that keeps the triangles inside the outlines.
//
// Crossing constraints: the triangulation is built with exact predicates and
// intersecting constraints allowed. Where two constraint edges cross, both are
// split at their intersection point (computed in double precision), which
// becomes a new vertex of the result, appended after the input points. Where
// a constraint runs through an existing vertex or along another constraint it
// is split there too. A triangle's depth is then the number of constraint
// edges crossed on the way from the outside, and triangles of odd depth are
// kept: the even-odd rule, so holes and self-overlaps of one outline drop out.
#include "shapes/vexa.triangulate.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/exceptions.h>
#include <CGAL/spatial_sort.h>
#include <CGAL/Spatial_sort_traits_adapter_2.h>
#include <CGAL/property_map.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <unordered_map>

namespace vexa::shapes::triangulate {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using CgalPoint = Kernel::Point_2;

constexpr u32 kNone = std::numeric_limits<u32>::max();
constexpr int kUnmarked = -1;

// Index of a vertex in the result; kNone for a vertex made at a crossing.
struct VertexInfo {
  u32 index = kNone;
};
// Nesting depth from the outside; kUnmarked until the walk reaches the face.
struct FaceInfo {
  int depth = kUnmarked;
};

using Vb = CGAL::Triangulation_vertex_base_with_info_2<VertexInfo, Kernel>;
using Fbi = CGAL::Triangulation_face_base_with_info_2<FaceInfo, Kernel>;
using Fb = CGAL::Constrained_triangulation_face_base_2<Kernel, Fbi>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::Exact_predicates_tag>;
using FaceHandle = Cdt::Face_handle;
using VertexHandle = Cdt::Vertex_handle;

struct PointHash {
  size_t operator()(const Point& p) const {
    // +0.0 for -0.0, so both hash alike (they compare equal).
    const double x = p.x == 0.0 ? 0.0 : p.x;
    const double y = p.y == 0.0 ? 0.0 : p.y;
    const size_t hx = std::hash<double>{}(x);
    return hx ^ (std::hash<double>{}(y) + 0x9e3779b97f4a7c15ull + (hx << 6) + (hx >> 2));
  }
};
struct PointEq {
  bool operator()(const Point& a, const Point& b) const { return a.x == b.x && a.y == b.y; }
};

// Marks every unmarked face reachable from `start` without crossing a
// constraint with `depth`; the constrained edges met on the way are queued
// for the next level.
void mark_region(Cdt& cdt, FaceHandle start, int depth, std::deque<Cdt::Edge>& border) {
  if (start->info().depth != kUnmarked) return;
  std::deque<FaceHandle> queue{start};
  while (!queue.empty()) {
    const FaceHandle face = queue.front();
    queue.pop_front();
    if (face->info().depth != kUnmarked) continue;
    face->info().depth = depth;
    for (int i = 0; i < 3; ++i) {
      const FaceHandle next = face->neighbor(i);
      if (next->info().depth != kUnmarked) continue;
      if (cdt.is_constrained(Cdt::Edge(face, i))) {
        border.emplace_back(face, i);
      } else {
        queue.push_back(next);
      }
    }
  }
}

// Depth 0 for the outside (the infinite faces and what touches them), one
// more for each constraint crossed inwards.
void mark_depths(Cdt& cdt) {
  std::deque<Cdt::Edge> border;
  mark_region(cdt, cdt.infinite_face(), 0, border);
  while (!border.empty()) {
    const Cdt::Edge edge = border.front();
    border.pop_front();
    const FaceHandle next = edge.first->neighbor(edge.second);
    if (next->info().depth == kUnmarked) mark_region(cdt, next, edge.first->info().depth + 1, border);
  }
}

void build(const std::vector<Point>& points, const std::vector<Edge>& edges, Order order, Result& out) {
  // Later duplicates map to the first equal point.
  std::vector<u32> remap(points.size());
  std::unordered_map<Point, u32, PointHash, PointEq> first;
  first.reserve(points.size());
  std::vector<CgalPoint> kept;
  kept.reserve(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const auto [it, inserted] = first.emplace(points[i], (u32)kept.size());
    if (inserted) kept.emplace_back(points[i].x, points[i].y);
    remap[i] = it->second;
  }

  Cdt cdt;
  std::vector<VertexHandle> handles(kept.size());
  // Each point's location walk starts from a face of the point inserted
  // before it, asked for at that moment: a constraint inserted in between
  // may have removed the faces around it, never the vertex.
  VertexHandle last;
  auto insert_point = [&](std::size_t i) {
    const VertexHandle v = cdt.insert(kept[i], last == VertexHandle() ? FaceHandle() : last->face());
    v->info().index = (u32)i;
    handles[i] = v;
    last = v;
  };
  if (order == Order::spatial) {
    // Inserted in spatial order, each from the last one's face, so the
    // location walks stay short; the order is deterministic.
    std::vector<std::size_t> sorted(kept.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
    using Map = CGAL::Pointer_property_map<CgalPoint>::type;
    CGAL::spatial_sort(sorted.begin(), sorted.end(),
                       CGAL::Spatial_sort_traits_adapter_2<Kernel, Map>(CGAL::make_property_map(kept)));
    for (const std::size_t i : sorted) insert_point(i);
    for (const Edge& e : edges) {
      const u32 a = std::min(remap[e.a], remap[e.b]);
      const u32 b = std::max(remap[e.a], remap[e.b]);
      if (a == b) continue;  // both ends merged into one point: nothing to constrain
      cdt.insert_constraint(handles[a], handles[b]);
    }
  } else {
    // The edges by their later end (counted, then placed), each inserted
    // right after that end, in the order given.
    std::vector<u32> start(kept.size() + 1, 0);
    for (const Edge& e : edges) ++start[std::max(remap[e.a], remap[e.b]) + 1];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<Edge> by_end(edges.size());
    std::vector<u32> next(start.begin(), start.end() - 1);
    for (const Edge& e : edges) {
      const u32 a = std::min(remap[e.a], remap[e.b]);
      const u32 b = std::max(remap[e.a], remap[e.b]);
      by_end[next[b]++] = Edge{a, b};
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
      insert_point(i);
      for (u32 k = start[i]; k < start[i + 1]; ++k)
        if (by_end[k].a != by_end[k].b) cdt.insert_constraint(handles[by_end[k].a], handles[by_end[k].b]);
    }
  }

  // Input points first, in order, then the vertices made at crossings.
  out.verts.reserve(kept.size());
  for (const CgalPoint& p : kept) out.verts.push_back(Point{p.x(), p.y()});
  for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
    if (v->info().index != kNone) continue;
    v->info().index = (u32)out.verts.size();
    out.verts.push_back(Point{v->point().x(), v->point().y()});
  }
  if (cdt.dimension() < 2) return;  // all points on one line: no triangles

  mark_depths(cdt);
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    if (f->info().depth % 2 != 1) continue;
    out.tris.push_back(
        Triangle{f->vertex(0)->info().index, f->vertex(1)->info().index, f->vertex(2)->info().index});
  }
}

}  // namespace

std::vector<Edge> outline_edges(u32 count) {
  std::vector<Edge> edges;
  if (count < 2) return edges;
  edges.reserve(count);
  for (u32 i = 1; i < count; ++i) edges.push_back(Edge{i - 1, i});
  edges.push_back(Edge{0, count - 1});
  return edges;
}

Outcome run(const std::vector<Point>& points, const std::vector<Edge>& edges, Result& out, Order order) {
  out.verts.clear();
  out.tris.clear();
  Outcome outcome;
  if (points.size() < 3) {
    outcome.status = Status::too_few_points;
    outcome.message = "needs at least 3 points, got " + std::to_string(points.size());
    return outcome;
  }
  if (points.size() >= kNone) {
    outcome.status = Status::failed;
    outcome.message = "too many points";
    return outcome;
  }
  for (size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) {
      outcome.status = Status::not_finite;
      outcome.index = (u32)i;
      outcome.message = "point " + std::to_string(i) + " has a coordinate that is not a finite number";
      return outcome;
    }
  }
  for (size_t i = 0; i < edges.size(); ++i) {
    if (edges[i].a >= points.size() || edges[i].b >= points.size()) {
      outcome.status = Status::edge_out_of_range;
      outcome.index = (u32)i;
      outcome.message = "edge " + std::to_string(i) + " (" + std::to_string(edges[i].a) + ", " +
                        std::to_string(edges[i].b) + ") is out of range for " + std::to_string(points.size()) +
                        " points";
      return outcome;
    }
  }
  // The library reports broken preconditions (for example crossings it cannot
  // place) as exceptions; they become a refusal instead of leaving the engine.
  try {
    build(points, edges, order, out);
  } catch (const std::exception& e) {
    out.verts.clear();
    out.tris.clear();
    outcome.status = Status::failed;
    outcome.message = std::string("the triangulation failed: ") + e.what();
  }
  return outcome;
}

}  // namespace vexa::shapes::triangulate
