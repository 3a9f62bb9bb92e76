#pragma once
// Constrained Delaunay triangulation of outlines: points and constraint edges
// in, the triangles inside the outlines out (holes and the outside dropped by
// nesting depth). The triangulation library is confined to the .cpp file, it
// is slow to compile. Any thread; no shared state.
#include <string>
#include <vector>

#include "vx/types.h"

namespace vexa::shapes::triangulate {

struct Point {
  double x = 0.0;
  double y = 0.0;
};

// A constraint edge between two indices of the point list.
struct Edge {
  u32 a = 0;
  u32 b = 0;
};

struct Triangle {
  u32 a = 0;
  u32 b = 0;
  u32 c = 0;
};

// `verts` are the points left after duplicate removal, in input order, then
// the points made where constraints cross; `tris` index into `verts`,
// counter-clockwise.
struct Result {
  std::vector<Point> verts;
  std::vector<Triangle> tris;
};

enum class Status : u8 {
  ok,
  too_few_points,    // fewer than three points
  not_finite,        // a coordinate is NaN or infinite
  edge_out_of_range, // an edge index is not below the point count
  failed,            // the triangulation refused the input; `message` says why
};

struct Outcome {
  Status status = Status::ok;
  u32 index = 0;        // the offending point or edge for not_finite / edge_out_of_range
  std::string message;  // a readable reason for any status but ok
};

// The edges of a closed outline in order: (i - 1, i) for i = 1 .. n - 1, then
// the closing edge (0, n - 1).
std::vector<Edge> outline_edges(u32 count);

// The order the points and edges go into the triangulation (the triangles
// are the same either way). `spatial`: the points sorted in space, then the
// edges; right for points in any order. `as_given`: the points as given,
// each edge as soon as both its ends are in; for outlines given ring by
// ring, whose edges then cross only the few triangles at the ring's end so
// far, where edges put in after all the points can each cross a number of
// triangles that grows with the points (many tall teeth side by side).
enum class Order : u8 { spatial, as_given };

// Triangulates `points` with `edges` as constraints into `out` (cleared first).
// Exactly equal points are merged into the first of them and the edges are
// remapped to the points that remain. Nothing is written to `out` on failure
// but an empty result.
Outcome run(const std::vector<Point>& points, const std::vector<Edge>& edges, Result& out,
            Order order = Order::spatial);

}  // namespace vexa::shapes::triangulate
