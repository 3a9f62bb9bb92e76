// Separating-axis overlap, containment, ray and sweep tests over the records
// of the 2D shape store. Polygons are read through their cached world
// vertices; edge axes point out of clockwise (y up) polygons.
#include "shapes/vexa.sat.2d.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vexa::shapes::sat {

namespace {

// Local operators for Vec2, in the unnamed namespace so they stay private to these tests. `cross`
// is positive when b lies counter-clockwise of a with y up.
inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator-(Vec2 a) { return {-a.x, -a.y}; }
inline Vec2 operator*(Vec2 a, f32 s) { return {a.x * s, a.y * s}; }
inline Vec2 operator*(f32 s, Vec2 a) { return {a.x * s, a.y * s}; }
inline f32 dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline f32 cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }

// v / |v|; a length too small to divide by gives (0, 0).
inline Vec2 normalise(Vec2 v) {
  const f32 l2 = dot(v, v);
  // The test is written negated so that a NaN length also ends up as (0, 0). The limit applies to
  // the squared length, so vectors shorter than about 1.1e-19 count as zero.
  if (!(l2 >= FLT_MIN)) return Vec2{};
  const f32 inv = 1.0f / std::sqrt(l2);
  return v * inv;
}

// The shadow of a shape on an axis. min > max marks the empty shadow of a polygon without
// vertices.
struct Interval {
  f32 min;
  f32 max;
};

// Only the extremes matter. The store repeats vertex 0 in the world entries
// past `count`, so every polygon is read as eight vertices: a fixed,
// branch-free pass whatever the vertex count.
inline Interval project(const PolyData& p, Vec2 u, f32 sign = 1.0f) {
  // The inverted interval makes a polygon with no vertices read as separated from one with
  // ordinary coordinates: b.min - a.max is then a huge positive number.
  if (p.count < 1) return Interval{FLT_MAX, -FLT_MAX};
  // A sign of -1 measures along the mirrored axis: a shadow of [2, 5] on u becomes [-5, -2]. The
  // sweep uses this to make the motion always run towards larger values.
  const Vec2 s = u * sign;
  f32 lo = dot(p.world[0], s), hi = lo;
  for (i32 k = 1; k < kMaxShape2DVertices; ++k) {
    const f32 d = dot(p.world[k], s);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  return Interval{lo, hi};
}

// Turns the edge a quarter counter-clockwise, which is outward for clockwise vertices. The edge
// from (0, 0) to (0, 2), the left side of a rectangle, gives (-2, 0) and so the axis (-1, 0). The
// last edge wraps to vertex 0.
inline Vec2 edge_axis(const PolyData& p, i32 i) {
  const Vec2 cur = p.world[i];
  const Vec2 next = p.world[i + 1 < p.count ? i + 1 : 0];
  return normalise(Vec2{cur.y - next.y, next.x - cur.x});
}

// Range test for ray against ray only. The start point is excluded and a segment's end included,
// so a ray that merely begins on another does not cross it. An unknown type accepts nothing.
inline bool accepts_open(u8 type, f32 t) {
  switch (type) {
    case (u8)Ray2DType::segment: return t > 0.0f && t <= 1.0f;
    case (u8)Ray2DType::half_line: return t > 0.0f;
    case (u8)Ray2DType::line: return true;
    default: return false;
  }
}

// A missed sweep carries -1 in both times, whereas a missed raycast keeps the default 0. Callers
// should therefore test `hit`, not the times.
RayResult sweep_miss(u32 a, u32 b) {
  RayResult r;
  r.start = r.end = -1.0f;
  r.handle1 = a;
  r.handle2 = b;
  return r;
}

// Stands in when a record has no polygon data, so the tests can hold a reference and check only
// `count`.
const PolyData empty_poly{};
const PolyData& poly_of(const Shape2D& s) {
  const PolyData* p = poly_data(s);
  return p ? *p : empty_poly;
}
f32 radius_of(const Shape2D& s) {
  const CircleData* c = circle_data(s);
  return c ? c->scaled_radius : 0.0f;
}

}  // namespace

// Tests only the edge axes of the first polygon, so a hit here is half an answer; poly_vs_poly
// also runs it with the roles exchanged. One axis with a gap proves the shapes apart and ends the
// loop. A gap of exactly 0 still counts as overlap.
Result poly_axes(const Shape2D& ps, const Shape2D& qs, bool flip) {
  const PolyData& p = poly_of(ps);
  const PolyData& q = poly_of(qs);
  Result r;
  // No edges means no axis that could separate, hence a hit with zero overlap. A partner that has
  // vertices turns it into a miss in the opposite pass, where this polygon's shadow is empty.
  if (p.count < 1) {
    r.hit = 1;
    return r;
  }
  f32 best = FLT_MAX;
  Vec2 axis{};
  for (i32 i = 0; i < p.count; ++i) {
    const Vec2 u = edge_axis(p, i);
    const Interval a = project(p, u);
    const Interval b = project(q, u);
    if (b.min - a.max > 0.0f || a.min - b.max > 0.0f) return Result{};
    // k is the signed shift of p along u that frees it at the lower cost. With p on [0, 4] and q
    // on [3, 6] the choices are +6 and -1, so k = -1 and p moves to [-1, 3].
    f32 k = std::fabs(a.min - b.max) < std::fabs(b.min - a.max) ? b.max - a.min : b.min - a.max;
    // Negated, the shift applies to q instead of p. This lets the second pass of poly_vs_poly, run
    // with p and q exchanged, still describe a push on the same shape as the first.
    if (flip) k = -k;
    // Strictly smaller, so the earliest of several equally deep axes decides the normal.
    if (std::fabs(k) < best) {
      best = std::fabs(k);
      axis = k >= 0.0f ? u : -u;
    }
  }
  r.overlap = best;
  r.normal = axis;
  r.separation = axis * best;
  r.hit = 1;
  return r;
}

// Overlap needs both passes to hit, since the separating axis may belong to either polygon. The
// second pass takes `!flip` so that both pushes move the same shape. The shallower one becomes the
// main result and the deeper one goes to the `other_` fields; on a tie the axes of b win.
Result poly_vs_poly(const Shape2D& a, const Shape2D& b, bool flip) {
  Result out;
  out.shape1 = a.handle;
  out.shape2 = b.handle;
  const Result r1 = poly_axes(a, b, flip);
  if (!r1.hit) return out;
  const Result r2 = poly_axes(b, a, !flip);
  if (!r2.hit) return out;
  const bool first = std::fabs(r1.overlap) < std::fabs(r2.overlap);
  const Result& chosen = first ? r1 : r2;
  const Result& other = first ? r2 : r1;
  out.overlap = chosen.overlap;
  out.separation = chosen.separation;
  out.normal = chosen.normal;
  out.other_overlap = other.overlap;
  out.other_separation = other.separation;
  out.other_normal = other.normal;
  out.hit = 1;
  return out;
}

// The circle's depth on an axis is measured from both sides of the polygon's
// interval: pushing the circle back along -u costs (c + r) - minP, along +u
// it costs maxP - (c - r). The cheaper side wins, so shapes without an
// opposite parallel edge (a triangle's hypotenuse) get their true depth.
// `towards` is the direction opposite to the circle's push.
Result circle_vs_poly(const Shape2D& cs, const Shape2D& ps, bool flip) {
  // `flip` is set when the polygon was the caller's first shape. It exchanges the reported handles
  // and makes the separation move the polygon instead of the circle.
  const PolyData& p = poly_of(ps);
  const Vec2 centre = cs.pos;
  const f32 r = radius_of(cs);
  Result out;
  out.shape1 = flip ? ps.handle : cs.handle;
  out.shape2 = flip ? cs.handle : ps.handle;
  if (p.count < 1) return out;

  // Depth and direction on axis u, or false when u separates the shapes.
  auto depth_on = [&](Vec2 u, f32& depth, Vec2& towards) {
    const Interval a = project(p, u);
    const f32 c = dot(centre, u);
    if (a.min - (c + r) > 0.0f || a.max - (c - r) < 0.0f) return false;
    // With the polygon on [0, 4.5], c = 5 and r = 1, back is 6 and forth is 0.5. The circle leaves
    // along +u, so `towards` becomes -u with depth 0.5.
    const f32 back = (c + r) - a.min;
    const f32 forth = a.max - (c - r);
    if (forth < back) {
      depth = forth;
      towards = -u;
    } else {
      depth = back;
      towards = u;
    }
    return true;
  };

  // A circle has no edges, so its own axis runs from the centre to the nearest vertex. Without it
  // a circle close to a corner, but not touching it, could overlap on every edge axis and be
  // reported as a hit.
  i32 nearest = 0;
  f32 nearest_d2 = FLT_MAX;
  for (i32 i = 0; i < p.count; ++i) {
    const Vec2 d = p.world[i] - centre;
    const f32 d2 = dot(d, d);
    if (d2 < nearest_d2) {
      nearest_d2 = d2;
      nearest = i;
    }
  }
  f32 depth = 0.0f;
  Vec2 towards{};
  if (!depth_on(normalise(p.world[nearest] - centre), depth, towards)) return out;
  f32 best = depth;
  // `towards` points against the circle's push, so the depth is stored negative when the circle is
  // shape1. The product normal * overlap then moves shape1 in both roles.
  out.overlap = flip ? depth : -depth;
  out.normal = towards;
  for (i32 i = 0; i < p.count; ++i) {
    if (!depth_on(edge_axis(p, i), depth, towards)) {
      // A miss keeps the last normal found, as callers of this test expect.
      out.overlap = 0.0f;
      out.separation = Vec2{};
      return out;
    }
    if (depth < best) {
      best = depth;
      out.overlap = flip ? depth : -depth;
      out.normal = towards;
    }
  }
  // The separation has to be formed before the normal is turned. In the example above, with u =
  // (1, 0), towards (-1, 0) times -0.5 gives (0.5, 0); the normal then becomes (1, 0), while
  // overlap stays -0.5.
  out.separation = out.normal * out.overlap;
  if (!flip) out.normal = -out.normal;
  out.hit = 1;
  return out;
}

// Solves a.start + t1 * d1 = b.start + t2 * d2 with cross products. For a from (0, 0) to (4, 0)
// and b from (1, -1) to (1, 1), den is 8, t1 is 2/8 = 0.25 and t2 is 4/8 = 0.5, which is the point
// (1, 0).
RayRayResult ray_vs_ray(const Ray2D& a, const Ray2D& b) {
  RayRayResult out;
  out.ray1 = a.handle;
  out.ray2 = b.handle;
  const Vec2 d1 = a.end - a.start;
  const Vec2 d2 = b.end - b.start;
  const f32 den = d1.x * d2.y - d1.y * d2.x;
  // Parallel rays have no single crossing, so they miss even when they lie on top of each other.
  if (den == 0.0f) return out;
  const f32 dx = a.start.x - b.start.x;
  const f32 dy = a.start.y - b.start.y;
  const f32 t1 = (d2.x * dy - d2.y * dx) / den;
  const f32 t2 = (d1.x * dy - d1.y * dx) / den;
  if (accepts_open(a.type, t1) && accepts_open(b.type, t2)) {
    out.t1 = t1;
    out.t2 = t2;
    out.hit = 1;
  }
  return out;
}

// Puts the ray into the circle's equation and solves a * t^2 + b * t + c = 0. As a is a squared
// length, t1 is the entry and t2 the exit, in units of the ray's start-to-end vector.
RayResult ray_vs_circle(const Ray2D& ray, Vec2 centre, f32 radius) {
  RayResult out;
  out.handle1 = ray.handle;
  const Vec2 d = ray.end - ray.start;
  const Vec2 e = ray.start - centre;
  const f32 a = dot(d, d);
  const f32 b = 2.0f * dot(e, d);
  const f32 c = dot(e, e) - radius * radius;
  const f32 disc = b * b - 4.0f * a * c;
  if (disc < 0.0f) return out;
  const f32 root = std::sqrt(disc);
  const f32 t1 = (-b - root) / (2.0f * a);
  const f32 t2 = (-b + root) / (2.0f * a);
  bool accepted = false;
  // One crossing in range is enough, but both parameters are returned, so one may lie outside the
  // ray. A segment from the centre of a unit circle to (2, 0) gives t1 = -0.5 and t2 = 0.5, and
  // hits.
  switch (ray.type) {
    case (u8)Ray2DType::segment:
      accepted = (t1 >= 0.0f && t1 <= 1.0f) || (t2 >= 0.0f && t2 <= 1.0f);
      break;
    case (u8)Ray2DType::half_line: accepted = t1 >= 0.0f || t2 >= 0.0f; break;
    case (u8)Ray2DType::line: accepted = true; break;
    default: break;
  }
  if (!accepted) return out;
  out.start = t1;
  out.end = t2;
  out.start_normal = normalise(e + d * t1);
  out.end_normal = normalise(e + d * t2);
  out.hit = 1;
  return out;
}

// Intersects the ray's whole line with each edge and keeps the smallest and largest parameter,
// which are entry and exit for a convex polygon. The ray's type is applied only afterwards.
// Without vertices tmin and tmax keep their start values, which each type rejects.
RayResult ray_vs_poly(const Ray2D& ray, const PolyData& p) {
  RayResult out;
  out.handle1 = ray.handle;
  const Vec2 s0 = ray.start;
  const Vec2 d = ray.end - ray.start;
  f32 tmin = FLT_MAX, tmax = -FLT_MAX;
  Vec2 nmin{}, nmax{};
  const i32 n = p.count;
  // The closing edge first, then the others in vertex order.
  for (i32 k = 0; k < n; ++k) {
    const i32 ci = k == 0 ? n - 1 : k - 1;
    const i32 ni = k == 0 ? 0 : k;
    const Vec2 cur = p.world[ci];
    const Vec2 next = p.world[ni];
    const Vec2 e = next - cur;
    const f32 den = e.y * d.x - e.x * d.y;
    // An edge parallel to the ray gives no single crossing; the edges joined to it supply the
    // entry or exit.
    if (den == 0.0f) continue;
    const f32 s = ((s0.y - cur.y) * d.x - (s0.x - cur.x) * d.y) / den;
    // s is the position along the edge, taken from [0, 1). A shared vertex thus belongs to the
    // edge that starts there (s = 0) and not to the one that ends there (s = 1).
    if (s >= 1.0f || s < 0.0f) continue;
    const f32 t = (e.x * (s0.y - cur.y) - e.y * (s0.x - cur.x)) / den;
    // The edge normal is left unscaled here, so the square root is paid only for the two edges
    // that win.
    const Vec2 m{cur.y - next.y, next.x - cur.x};
    if (t < tmin) {
      tmin = t;
      nmin = m;
    }
    if (t > tmax) {
      tmax = t;
      nmax = m;
    }
  }
  bool accepted = false;
  switch (ray.type) {
    case (u8)Ray2DType::segment:
      accepted = (tmin >= 0.0f && tmin <= 1.0f) || (tmax >= 0.0f && tmax <= 1.0f);
      break;
    case (u8)Ray2DType::half_line: accepted = tmax >= 0.0f; break;
    case (u8)Ray2DType::line: accepted = tmin != FLT_MAX; break;
    default: break;
  }
  if (!accepted) return out;
  out.start = tmin;
  out.end = tmax;
  out.start_normal = normalise(nmin);
  out.end_normal = normalise(nmax);
  out.hit = 1;
  return out;
}

// Finds the time span in which the shadows overlap on the edge axes of p, as the latest entry and
// earliest exit. Times are not cut to 0..1: a negative start means overlap before the motion
// begins. When `flip` is set, q is the mover and p sees the opposite displacement.
RayResult sweep_poly_axes(const Shape2D& ps, const Shape2D& qs, Vec2 v, bool flip) {
  const PolyData& p = poly_of(ps);
  const PolyData& q = poly_of(qs);
  const Vec2 w = flip ? -v : v;
  RayResult out = sweep_miss(flip ? qs.handle : ps.handle, flip ? ps.handle : qs.handle);
  f32 entry = -FLT_MAX, exit = FLT_MAX;
  Vec2 n_entry{}, n_exit{};
  for (i32 i = 0; i < p.count; ++i) {
    const Vec2 n = edge_axis(p, i);
    const f32 s = dot(n, w);
    // Orients the axis along the motion, so a always travels towards larger values and the two
    // time formulas below need no second case.
    const f32 sigma = s < 0.0f ? -1.0f : 1.0f;
    const Interval a = project(p, n, sigma);
    const Interval b = project(q, n, sigma);
    // Without motion along this axis a gap can never close, so the sweep misses. Shadows that only
    // touch count as apart here, which lets a shape slide along a wall without a hit.
    if (s == 0.0f) {
      if (a.max <= b.min || b.max <= a.min) return out;
      continue;
    }
    const f32 speed = std::fabs(s);
    // With a on [0, 1], b on [3, 5] and speed 2, the shadows meet at (3 - 1) / 2 = 1 and part at
    // (5 - 0) / 2 = 2.5.
    const f32 t_enter = (b.min - a.max) / speed;
    const f32 t_exit = (b.max - a.min) / speed;
    if (t_enter > entry) {
      entry = t_enter;
      n_entry = n;
    } else if (t_enter == entry && sigma == 1.0f) {
      n_entry = n;
    }
    if (t_exit < exit) {
      exit = t_exit;
      n_exit = n;
    } else if (t_exit == exit && s < 0.0f) {
      n_exit = n;
    }
    if (entry > exit) return out;
  }
  out.start = entry;
  out.end = exit;
  // The axes point out of p. They are reversed when p is the mover and kept when q is, so the two
  // passes of sweep_poly_poly report normals in the same sense.
  out.start_normal = flip ? n_entry : -n_entry;
  out.end_normal = flip ? n_exit : -n_exit;
  out.hit = 1;
  return out;
}

// Intersects the time spans from the axes of a and of b; the shapes meet only while both spans
// hold. The second pass exchanges the shapes and inverts `flip`, which keeps the same shape moving
// and the handles in the same order.
RayResult sweep_poly_poly(const Shape2D& a, const Shape2D& b, Vec2 v, bool flip) {
  const RayResult r1 = sweep_poly_axes(a, b, v, flip);
  RayResult out = sweep_miss(r1.handle1, r1.handle2);
  if (!r1.hit) return out;
  const RayResult r2 = sweep_poly_axes(b, a, v, !flip);
  if (!r2.hit || r1.start > r2.end || r2.start > r1.end) return out;
  const f32 entry = r2.start > r1.start ? r2.start : r1.start;
  const f32 exit = r2.end < r1.end ? r2.end : r1.end;
  // A span of zero length is a mere touch in passing and counts as a miss.
  if (entry == exit) return out;
  out.start = entry;
  out.end = exit;
  // Each normal must come from the pass that supplied the matching time; on equal times the axes
  // of a decide.
  out.start_normal = r1.start < r2.start ? r2.start_normal : r1.start_normal;
  out.end_normal = r2.end < r1.end ? r2.end_normal : r1.end_normal;
  if (flip) {
    out.start_normal = -out.start_normal;
    out.end_normal = -out.end_normal;
  }
  out.hit = 1;
  return out;
}

// Moves each edge outward by the radius and puts each vertex where its two moved edges meet, so
// corners stay sharp. `out` must not be the same object as `p`, because later vertices still read
// their unmoved neighbours.
void offset_poly(const PolyData& p, f32 radius, PolyData& out) {
  out = p;
  const i32 n = p.count;
  for (i32 i = 0; i < n; ++i) {
    const Vec2 v = p.world[i];
    const Vec2 d = v - p.world[(i + n - 1) % n];
    const Vec2 l = p.world[(i + 1) % n] - v;
    const Vec2 off_d = normalise(Vec2{-d.y, d.x}) * radius;
    const Vec2 off_l = normalise(Vec2{-l.y, l.x}) * radius;
    const f32 c = cross(d, l);
    if (c != 0.0f) {
      // t slides along the previous edge to the meeting point. For the corner (0, 2) with d = (0,
      // 2), l = (2, 0) and radius 1, c is -4 and t is -2 / -4 = 0.5, which gives (-1, 3).
      const f32 t = cross(off_l - off_d, l) / c;
      out.world[i] = v + off_d + d * t;
    } else {
      // Edges in one line have no single meeting point, so the vertex just moves out along their
      // normal.
      out.world[i] = v + off_d;
    }
  }
  // The copied padding still holds the old vertex 0. It has to be renewed after the loop, because
  // `project` reads the entries past `count`.
  pad_world(out);
}

RayResult sweep_circle_poly(const Shape2D& cs, const Shape2D& ps, Vec2 v, bool flip) {
  const PolyData& p = poly_of(ps);
  RayResult out = sweep_miss(flip ? ps.handle : cs.handle, flip ? cs.handle : ps.handle);
  // When the polygon is the mover, the circle sees the opposite displacement.
  const Vec2 w = flip ? -v : v;
  const f32 r = radius_of(cs);
  const Vec2 centre = cs.pos;
  // The circle's centre as a line against the polygon grown by the radius;
  // the grown copy lives on the stack (one fixed block).
  PolyData grown;
  offset_poly(p, r, grown);
  Ray2D ray;
  ray.start = centre;
  ray.end = centre + w;
  // An unbounded line keeps times outside 0..1, as the polygon sweep does.
  ray.type = (u8)Ray2DType::line;
  const RayResult line = ray_vs_poly(ray, grown);
  if (!line.hit) return out;
  f32 t0 = line.start, t1 = line.end;
  Vec2 n0 = line.start_normal, n1 = line.end_normal;
  // The circle's centre at the entry time and at the exit time, used to find out which corner
  // region each one falls in.
  const Vec2 p0 = (1.0f - t0) * centre + t0 * (centre + w);
  const Vec2 p1 = (1.0f - t1) * centre + t1 * (centre + w);
  // Where the entry or exit centre lies in a vertex's corner region, the
  // mitred corner overstates the shape: the vertex's rounded corner decides.
  for (i32 i = 0; i < p.count; ++i) {
    const Vec2 vi = p.world[i];
    const Vec2 prev = vi - p.world[(i + p.count - 1) % p.count];
    const Vec2 next = p.world[(i + 1) % p.count] - vi;
    // The centre lies beyond the end of the edge that reaches vi and before the start of the edge
    // that leaves it. There the true outline is an arc of radius r around vi.
    if (dot(p0 - vi, prev) > 0.0f && dot(p0 - vi, next) < 0.0f) {
      const RayResult corner = ray_vs_circle(ray, vi, r);
      // The path cuts the sharp corner but passes outside the arc. For radius 1 at a right angle
      // the sharp tip lies about 1.41 from the vertex, so there is room for such a path.
      if (!corner.hit) return out;
      t0 = corner.start;
      n0 = corner.start_normal;
    }
    if (dot(p1 - vi, prev) > 0.0f && dot(p1 - vi, next) < 0.0f) {
      const RayResult corner = ray_vs_circle(ray, vi, r);
      if (!corner.hit) return out;
      t1 = corner.end;
      n1 = corner.end_normal;
    }
  }
  // A single touching time is no hit, and the self-comparisons reject NaN times.
  if (t0 == t1 || !(t0 == t0) || !(t1 == t1)) return out;
  out.start = t0;
  out.end = t1;
  out.start_normal = flip ? -n0 : n0;
  out.end_normal = flip ? -n1 : n1;
  out.hit = 1;
  return out;
}

// Shrinks a to its centre and grows b by a's radius, which turns the sweep into a line against one
// circle.
RayResult sweep_circle_circle(const Shape2D& a, const Shape2D& b, Vec2 v, bool flip) {
  RayResult out = sweep_miss(flip ? b.handle : a.handle, flip ? a.handle : b.handle);
  const Vec2 w = flip ? -v : v;
  Ray2D ray;
  ray.start = a.pos;
  ray.end = a.pos + w;
  ray.type = (u8)Ray2DType::line;
  const RayResult hit = ray_vs_circle(ray, b.pos, radius_of(a) + radius_of(b));
  // With no displacement the quadratic divides 0 by 0 and yields NaN, which the last test turns
  // into a miss. Equal times are a graze and miss too.
  if (!hit.hit || hit.start == hit.end || !(hit.start == hit.start)) return out;
  out.start = hit.start;
  out.end = hit.end;
  out.start_normal = flip ? -hit.start_normal : hit.start_normal;
  out.end_normal = flip ? -hit.end_normal : hit.end_normal;
  out.hit = 1;
  return out;
}

bool shape_contains(const Shape2D& s, Vec2 pt) {
  if (const CircleData* c = circle_data(s)) {
    const Vec2 d = pt - s.pos;
    // The rim belongs to the circle.
    return std::sqrt(dot(d, d)) <= c->scaled_radius;
  }
  const PolyData* p = poly_data(s);
  if (!p || p->count < 1) return false;
  // Even-odd rule: each edge crossed to the left of the point toggles the answer, so winding does
  // not matter. For the square from (0, 0) to (2, 2) and the point (1, 1), only the left side at x
  // = 0 toggles, and the result is inside.
  bool inside = false;
  for (i32 i = 0, j = p->count - 1; i < p->count; j = i++) {
    const Vec2 vi = p->world[i], vj = p->world[j];
    // One end is strict and the other is not, so a vertex at the point's height is not counted
    // twice when the outline passes through it. Level edges never qualify, which keeps the
    // division below from dividing by zero.
    if ((vi.y < pt.y && pt.y <= vj.y) || (vj.y < pt.y && pt.y <= vi.y)) {
      const f32 x = (vj.x - vi.x) * (pt.y - vi.y) / (vj.y - vi.y) + vi.x;
      if (pt.x > x) inside = !inside;
    }
  }
  return inside;
}

// Picks the test by the two kinds. A mixed pair always passes the circle first, and `flip` records
// that the caller had it second, so shape1 stays a and the separation moves a out of b.
Result collide_shape(u32 a, u32 b) {
  const Shape2D* sa = get_shape(a);
  const Shape2D* sb = get_shape(b);
  Result none;
  none.shape1 = a;
  none.shape2 = b;
  if (!sa || !sb) return none;
  const bool ca = sa->type == Shape2DType::circle, cb = sb->type == Shape2DType::circle;
  if (ca && cb) {
    Result out = none;
    const Vec2 c = sa->pos - sb->pos;
    const f32 rr = radius_of(*sa) + radius_of(*sb);
    const f32 d2 = dot(c, c);
    // Circles that only touch do not collide. Radii 1 and 2 with centres 2 apart give 4 < 9 and an
    // overlap of 3 - 2 = 1, pushing a away from b.
    if (d2 >= rr * rr) return out;
    out.overlap = rr - std::sqrt(d2);
    out.normal = normalise(c);
    out.separation = out.normal * out.overlap;
    out.hit = 1;
    return out;
  }
  if (ca) return circle_vs_poly(*sa, *sb, false);
  if (cb) return circle_vs_poly(*sb, *sa, true);
  return poly_vs_poly(*sa, *sb, false);
}

// Hits are appended in the order of `others`, and `out` is not cleared first. Since misses leave
// no entry, use shape2 rather than the index to match a result to its shape.
void collide_shapes(u32 shape, const u32* others, u32 count, vx::Array<Result>& out) {
  for (u32 i = 0; i < count; ++i) {
    const Result r = collide_shape(shape, others[i]);
    if (r.hit) vx::array::push_back(out, r);
  }
}

bool contains(u32 shape, Vec2 point) {
  const Shape2D* s = get_shape(shape);
  return s && shape_contains(*s, point);
}

// Shape a moves by v while b stays still. For a still circle the moving polygon is passed second
// with `flip` set, so handle1 remains the mover.
RayResult sweep_shape(u32 a, u32 b, Vec2 v) {
  const Shape2D* sa = get_shape(a);
  const Shape2D* sb = get_shape(b);
  if (!sa || !sb) return sweep_miss(a, b);
  const bool ca = sa->type == Shape2DType::circle, cb = sb->type == Shape2DType::circle;
  if (ca && cb) return sweep_circle_circle(*sa, *sb, v, false);
  if (ca) return sweep_circle_poly(*sa, *sb, v, false);
  if (cb) return sweep_circle_poly(*sb, *sa, v, true);
  return sweep_poly_poly(*sa, *sb, v, false);
}

RayResult raycast_shape(u32 ray, u32 shape) {
  const Ray2D* r = get_ray(ray);
  const Shape2D* s = get_shape(shape);
  RayResult out;
  out.handle1 = ray;
  out.handle2 = shape;
  if (!r || !s) return out;
  if (const CircleData* c = circle_data(*s)) {
    out = ray_vs_circle(*r, s->pos, c->scaled_radius);
  } else if (const PolyData* p = poly_data(*s)) {
    out = ray_vs_poly(*r, *p);
  }
  // The inner tests return a whole new result with only handle1 filled in, so both handles are
  // written again here, for hits and misses alike.
  out.handle1 = ray;
  out.handle2 = shape;
  return out;
}

void raycast_shapes(u32 ray, const u32* shapes, u32 count, vx::Array<RayResult>& out) {
  for (u32 i = 0; i < count; ++i) {
    const RayResult r = raycast_shape(ray, shapes[i]);
    if (r.hit) vx::array::push_back(out, r);
  }
}

RayRayResult raycast_ray(u32 a, u32 b) {
  const Ray2D* ra = get_ray(a);
  const Ray2D* rb = get_ray(b);
  RayRayResult out;
  // If either ray is dead the default result stands as the miss, and the handles asked for are
  // still reported.
  if (ra && rb) out = ray_vs_ray(*ra, *rb);
  out.ray1 = a;
  out.ray2 = b;
  return out;
}

void raycast_rays(u32 ray, const u32* rays, u32 count, vx::Array<RayRayResult>& out) {
  for (u32 i = 0; i < count; ++i) {
    const RayRayResult r = raycast_ray(ray, rays[i]);
    if (r.hit) vx::array::push_back(out, r);
  }
}

}  // namespace vexa::shapes::sat
