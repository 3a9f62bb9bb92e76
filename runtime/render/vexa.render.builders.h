#pragma once
// Geometry builders: shape descriptions turned into flat vertex data. The six
// vertices of a (rotated) rectangle with their uvs and colours; the points or
// fan triangles of regular polygons, circles, ellipses, sectors and arcs; the
// triangles of a stroked polyline with caps and joins, streamed vertex by
// vertex to a callback. Stateless free functions that only append to the
// arrays they are given and never touch the renderer. Angles are degrees,
// measured from +x toward +y.
#include "vx/array.h"
#include "vx/types.h"

namespace vexa::render::draw {

enum class LineCap : u8 { butt = 0, round = 1, square = 2 };
enum class LineJoin : u8 { bevel = 0, round = 1, miter = 2 };

// Stroke and colour of a path. `cap` and `join` hold LineCap / LineJoin
// values; any other value behaves as 0. `miter_limit` is a multiple of
// width / 2, truncated toward zero before use.
struct Style {
  f32 color[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  f32 width = 1.0f;
  f32 spare = 0.0f;
  u8 cap = 0;
  u8 join = 0;
  f32 miter_limit = 8.0f;
};

}  // namespace vexa::render::draw

namespace vexa::render::geometry {

struct Point3 {
  f32 x = 0.0f;
  f32 y = 0.0f;
  f32 z = 0.0f;
};

// Cursors over a caller's position (and optional colour) buffer. Each vertex
// takes pad_pos + 3 position floats and pad_color + 4 colour floats; pad
// floats are left as they are.
struct VertexStream {
  f32* pos = nullptr;
  i32 size_pos = 0;
  i32 offset_pos = 0;
  i32 pad_pos = 0;
  f32* color = nullptr;
  i32 size_color = 0;
  i32 offset_color = 0;
  i32 pad_color = 0;
  i32 count = 0;
  void* user = nullptr;
};

// Called once per stroked vertex, in order; each three calls form a triangle.
using VertexFn = void (*)(VertexStream& into, const f32* xyz, const f32* rgba);

// 6 vertices x (x, y, z, w): triangles c3-c0-c2 and c2-c0-c1 of the corners
// c0 = (x, y), c1 = (x + width, y), c2 = (x + width, y + height),
// c3 = (x, y + height), turned by `angle` about the centre.
void push_rect(f32 x, f32 y, f32 z, f32 w, f32 angle, f32 width, f32 height, vx::Array<f32>& out);
// 6 x (u, v) paired with push_rect's vertices; v0 belongs to the y + height edge.
void push_rect_uvs(f32 u0, f32 v0, f32 u1, f32 v1, vx::Array<f32>& out);
// 6 x (r, g, b, a).
void push_rect_colors(f32 r, f32 g, f32 b, f32 a, vx::Array<f32>& out);

// The most segments a circle, arc, polygon or round cap or join is made of:
// radii, factors, side counts or widths beyond it cannot make a shape of
// gigabytes.
inline constexpr i32 kMaxSegments = 4096;

// max(sides, 3) points around the centre (at most kMaxSegments), then a copy
// of the first: a closed loop.
void push_ngon_outline(Point3 centre, f32 rx, f32 ry, i32 sides, f32 start, vx::Array<Point3>& out);
// max(sides, 3) + 1 fan triangles (the first has no area), sides at most kMaxSegments.
void push_ngon_solid(Point3 centre, f32 rx, f32 ry, i32 sides, f32 start, vx::Array<Point3>& out);
// Fan triangles of a disc, ellipse or sector from `start` to `end`; the
// segment count is round(sqrt(max(rx, ry)) * factor), within +-kMaxSegments.
void push_circle(Point3 centre, f32 rx, f32 ry, f32 start, f32 end, i32 factor, vx::Array<Point3>& out);
// Points of an arc from `start` toward `end`, both ends included; when the
// angles agree modulo 360 the loop is closed with a copy of its first point.
void push_arc(Point3 centre, f32 rx, f32 ry, f32 start, f32 end, i32 factor, vx::Array<Point3>& out);
// The segments + 1 points of an open arc from `start` toward `end`, both ends
// included, whatever the angles; segments held to 1 to kMaxSegments.
void push_arc_segments(Point3 centre, f32 rx, f32 ry, f32 start, f32 end, i32 segments, vx::Array<Point3>& out);

// Segment count of circles and arcs for the larger radius and the factor.
i32 circle_segments(f32 rx, f32 ry, i32 factor);

// Writes one vertex at the stream's cursors and advances them.
void stream_write(VertexStream& into, const f32* xyz, const f32* rgba);
// Only counts.
void count_vertex(VertexStream& into, const f32* xyz, const f32* rgba);

// Streams the triangles of the stroked path through `fn`. Preconditions
// (checked by assertion): at least 2 points; a closed path has at least 3
// points and ends where it starts (within 0.0001 in x and y).
void path_stroke(VertexStream& into, VertexFn fn, const Point3* points, i32 count, const draw::Style& style,
                 bool closed);
// The exact number of vertices path_stroke emits for the same arguments.
i32 path_vertex_count(const Point3* points, i32 count, const draw::Style& style, bool closed);

}  // namespace vexa::render::geometry
