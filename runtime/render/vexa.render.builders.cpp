// Geometry builders: rectangles, polygons, circles, arcs and stroked paths
// with caps and joins, written as flat vertex data.
#include "render/vexa.render.builders.h"

#include <cfloat>
#include <cmath>

#include "vexa.number.h"
#include "vx/assert.h"

namespace vexa::render::geometry {

namespace {

constexpr f32 kHalfPi = 1.5707964f;
constexpr f32 kPi = 3.1415927f;

// Degrees to radians: the product is taken in double and rounded once.
inline f32 rad(f32 degrees) { return (f32)((double)degrees * 0.017453292519943295); }

// Walks points around a centre by a fixed rotation step: one multiply-add per
// coordinate instead of a sine and cosine per point.
struct Stepper {
  Point3 centre;
  f32 q;  // turns the circle of radius rx into an ellipse of radii rx, ry
  f32 t, k;
  f32 ox, oy;

  Stepper(Point3 c, f32 rx, f32 ry, f32 a0, f32 delta) : centre(c) {
    const f32 ratio = rx / ry;
    q = ratio == 0.0f ? 1e6f : 1.0f / ratio;
    t = std::tan(delta);
    k = std::cos(delta);
    ox = rx * std::cos(a0);
    oy = rx * std::sin(a0);
  }
  Point3 point() const { return Point3{centre.x + ox, centre.y + oy * q, centre.z}; }
  void step() {
    const f32 nx = (ox - oy * t) * k;
    const f32 ny = (oy + ox * t) * k;
    ox = nx;
    oy = ny;
  }
};

// n + 1 fan triangles (centre, P(i - 1), P(i)), P(-1) being P(0).
void fan_passes(Stepper& s, i32 n, vx::Array<Point3>& out) {
  Point3 prev = s.point();
  Point3 cur = prev;
  // 64-bit counter: n may be the largest i32.
  for (i64 i = 0; i <= (i64)n; ++i) {
    if (i > 0) {
      prev = cur;
      s.step();
      cur = s.point();
    }
    vx::array::push_back(out, s.centre);
    vx::array::push_back(out, prev);
    vx::array::push_back(out, cur);
  }
}

i32 polygon_sides(i32 sides) { return sides < 3 ? 3 : (sides > kMaxSegments ? kMaxSegments : sides); }

void close_loop(Point3 centre, vx::Array<Point3>& out) {
  Point3 first = out[0];
  first.z = centre.z;
  vx::array::push_back(out, first);
}

// ---------------------------------------------------------------------------
// Path stroking.

struct V2 {
  f32 x, y;
};
inline V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
inline V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
inline V2 operator*(V2 a, f32 s) { return {a.x * s, a.y * s}; }
inline V2 xy(const Point3& p) { return {p.x, p.y}; }
inline V2 mid(const Point3& a, const Point3& b) { return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }
inline f32 length(V2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline f32 angle_of(V2 v) { return std::atan2(v.y, v.x); }

struct Stroker {
  VertexStream& into;
  VertexFn fn;
  const f32* rgba;
  f32 hw;

  void vertex(V2 p, f32 z) {
    const f32 xyz[3] = {p.x, p.y, z};
    fn(into, xyz, rgba);
  }
  void tri(V2 a, V2 b, V2 c, f32 z) {
    vertex(a, z);
    vertex(b, z);
    vertex(c, z);
  }

  void fan(V2 p, f32 z, f32 r, f32 a0, f32 sweep) {
    // Through the checked conversion: a width that is not finite gives the
    // least count instead of an undefined cast.
    // Bounded like circles: a huge width gives kMaxSegments triangles.
    const i32 count =
        (i32)vexa::clamp_to_integer(std::floor(std::fabs(r * sweep) * 0.14285715f), 0, kMaxSegments - 6, 0) + 6;
    const f32 step = sweep / (f32)count;
    for (i32 i = 1; i <= count; ++i) {
      const f32 p0 = (f32)(i - 1) * step + a0;
      const f32 p1 = (f32)i * step + a0;
      tri(p, p + V2{std::cos(p0), std::sin(p0)} * r, p + V2{std::cos(p1), std::sin(p1)} * r, z);
    }
  }

  void cap_square(V2 p, f32 z, f32 a) {
    const V2 d = V2{std::cos(a), std::sin(a)} * hw;
    const V2 e = V2{std::cos(a + kHalfPi), std::sin(a + kHalfPi)} * hw;
    const V2 pa = p + e, pb = pa + d, pc = p - e + d, pd = p - e;
    tri(pa, pb, pc, z);
    tri(pa, pc, pd, z);
  }

  void caps(const Point3& first, const Point3& second, const Point3& last, const Point3& second_last, u8 cap) {
    const f32 a_start = angle_of(xy(first) - xy(second));
    const f32 a_end = angle_of(xy(last) - xy(second_last));
    if (cap == (u8)draw::LineCap::square) {
      cap_square(xy(first), first.z, a_start);
      cap_square(xy(last), last.z, a_end);
    } else if (cap == (u8)draw::LineCap::round) {
      fan(xy(first), first.z, hw, a_start + kHalfPi, -kPi);
      fan(xy(last), last.z, hw, a_end + kHalfPi, -kPi);
    }
  }

  // One corner at B: the second half of the segment A-B, the first half of
  // B-C, and the outer piece of the turn.
  void join(V2 a, V2 b, V2 c, f32 z, u8 kind, i32 limit) {
    const f32 cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    const V2 p0 = cross > 0.0f ? a : c;
    const V2 p2 = cross > 0.0f ? c : a;
    const f32 l1 = length(b - p0) + 1e-10f;
    const f32 l2 = length(p2 - b) + 1e-10f;
    const f32 alpha = angle_of(b - p2);
    f32 theta = angle_of(p2 - b) - angle_of(p0 - b);
    if (theta > kPi) theta -= 2.0f * kPi;
    if (theta < -kPi) theta += 2.0f * kPi;
    const V2 d = b - p0;
    const V2 n1 = V2{d.y, -d.x} * (hw / l1);
    const V2 e = p2 - b;
    const V2 n2 = V2{e.y, -e.x} * (hw / l2);
    const f32 abs_theta = std::fabs(theta);
    const double straightness = std::fabs(3.14159265358979323846 - (double)abs_theta);
    const f32 r = hw / std::sin(abs_theta / 2.0f);
    const f32 phi = abs_theta / 2.0f + alpha;
    const V2 v = V2{std::cos(phi), std::sin(phi)} * r;
    const V2 miter = b + v;
    const V2 inner = b - v;
    const bool round = kind == (u8)draw::LineJoin::round;
    const bool too_sharp = !(kind == (u8)draw::LineJoin::miter && r / hw < (f32)limit);
    if (round && straightness >= 1e-6) {
      fan(b, z, hw, alpha + kHalfPi, abs_theta - kPi);
    } else if (straightness >= 1e-6 && !too_sharp) {
      tri(b + n2, miter, b + n1, z);
    }
    if (l2 < r || l1 < r) {
      tri(p2 - n2, p2 + n2, b + n2, z);
      tri(p2 - n2, b + n2, b - n2, z);
      tri(b + n1, p0 + n1, p0 - n1, z);
      tri(b + n1, p0 - n1, b - n1, z);
      if (!round) tri(b + n2, b + n1, b, z);
    } else {
      tri(inner, p2 - n2, p2 + n2, z);
      tri(inner, p2 + n2, b + n2, z);
      if (round) {
        tri(b + n2, b, inner, z);
        tri(b, b + n1, inner, z);
      } else {
        tri(b + n2, b + n1, inner, z);
      }
      tri(p0 + n1, inner, b + n1, z);
      tri(p0 + n1, p0 - n1, inner, z);
    }
  }
};

}  // namespace

void push_rect(f32 x, f32 y, f32 z, f32 w, f32 angle, f32 width, f32 height, vx::Array<f32>& out) {
  f32 cx[4] = {x, x + width, x + width, x};
  f32 cy[4] = {y, y, y + height, y + height};
  if (angle != 0.0f && angle == angle) {
    const f32 a = rad(angle);
    const f32 s = std::sin(a), c = std::cos(a);
    const f32 mx = x + width / 2.0f, my = y + height / 2.0f;
    for (int i = 0; i < 4; ++i) {
      const f32 dx = cx[i] - mx, dy = cy[i] - my;
      cx[i] = mx + dx * c - dy * s;
      cy[i] = my + dx * s + dy * c;
    }
  }
  static constexpr int kOrder[6] = {3, 0, 2, 2, 0, 1};
  for (int i : kOrder) {
    const f32 v[4] = {cx[i], cy[i], z, w};
    vx::array::append(out, v, 4);
  }
}

void push_rect_uvs(f32 u0, f32 v0, f32 u1, f32 v1, vx::Array<f32>& out) {
  const f32 uv[12] = {u0, v0, u0, v1, u1, v0, u1, v0, u0, v1, u1, v1};
  vx::array::append(out, uv, 12);
}

void push_rect_colors(f32 r, f32 g, f32 b, f32 a, vx::Array<f32>& out) {
  const f32 c[4] = {r, g, b, a};
  for (int i = 0; i < 6; ++i) vx::array::append(out, c, 4);
}

i32 circle_segments(f32 rx, f32 ry, i32 factor) {
  const f32 largest = rx > ry ? rx : ry;
  if (!(largest >= FLT_MIN)) return 0;
  const f32 segs = std::round(std::sqrt(largest) * (f32)factor);
  // Through the checked conversion, bounded: a huge radius or factor gives
  // kMaxSegments instead of an allocation of gigabytes.
  return (i32)vexa::clamp_to_integer((double)segs, -kMaxSegments, kMaxSegments, 0);
}

void push_ngon_outline(Point3 centre, f32 rx, f32 ry, i32 sides, f32 start, vx::Array<Point3>& out) {
  const i32 n = polygon_sides(sides);
  const f32 a0 = rad(start);
  const f32 delta = (rad(start + 360.0f) - a0) / (f32)n;
  Stepper s(centre, rx, ry, a0, delta);
  for (i32 i = 0; i < n; ++i) {
    vx::array::push_back(out, s.point());
    s.step();
  }
  close_loop(centre, out);
}

void push_ngon_solid(Point3 centre, f32 rx, f32 ry, i32 sides, f32 start, vx::Array<Point3>& out) {
  const i32 n = polygon_sides(sides);
  const f32 a0 = rad(start);
  const f32 delta = (rad(start + 360.0f) - a0) / (f32)n;
  Stepper s(centre, rx, ry, a0, delta);
  fan_passes(s, n, out);
}

void push_circle(Point3 centre, f32 rx, f32 ry, f32 start, f32 end, i32 factor, vx::Array<Point3>& out) {
  const i32 segs = circle_segments(rx, ry, factor);
  if (segs < 0) return;
  const f32 delta = (rad(end) - rad(start)) / (f32)segs;
  Stepper s(centre, rx, ry, rad(start), delta);
  fan_passes(s, segs, out);
}

void push_arc(Point3 centre, f32 rx, f32 ry, f32 start, f32 end, i32 factor, vx::Array<Point3>& out) {
  const double lo = start < end ? start : end;
  const double hi = start < end ? end : start;
  const f32 a = (f32)(lo - 360.0 * std::floor(lo / 360.0));
  const f32 b = (f32)(hi - 360.0 * std::floor(hi / 360.0));
  const f32 gap = std::fabs(b - a);
  const bool closed = gap <= 0.001f || gap >= 359.999f;
  const i32 segs = circle_segments(rx, ry, factor);
  const i32 count = closed ? segs : (segs < INT32_MAX ? segs + 1 : segs);
  const f32 delta = (rad(end) - rad(start)) / (f32)segs;
  Stepper s(centre, rx, ry, rad(start), delta);
  for (i32 i = 0; i < count; ++i) {
    vx::array::push_back(out, s.point());
    s.step();
  }
  // A closed arc that made no point has nothing to close.
  if (closed && count > 0) close_loop(centre, out);
}

void stream_write(VertexStream& into, const f32* xyz, const f32* rgba) {
  const i32 pos_width = into.pad_pos + 3;
  VX_ASSERT(pos_width <= into.size_pos);
  f32* p = into.pos + into.offset_pos;
  p[0] = xyz[0];
  p[1] = xyz[1];
  p[2] = xyz[2];
  into.offset_pos += pos_width;
  if (into.color) {
    const i32 color_width = into.pad_color + 4;
    VX_ASSERT(color_width <= into.size_color);
    f32* c = into.color + into.offset_color;
    c[0] = rgba[0];
    c[1] = rgba[1];
    c[2] = rgba[2];
    c[3] = rgba[3];
    into.offset_color += color_width;
  }
  into.count += 1;
}

void count_vertex(VertexStream& into, const f32*, const f32*) { into.count += 1; }

void path_stroke(VertexStream& into, VertexFn fn, const Point3* p, i32 n, const draw::Style& style, bool closed) {
  if (n <= 1) vx::assert_fail("!\"invalid points list, must be a line at minimum (2 points, start -> end)\"",
                              __FILE__, __LINE__);
  if (n == 2 && closed)
    vx::assert_fail("!\"invalid options, a line segment cannot be closed! (2 points, closed not possible)\"",
                    __FILE__, __LINE__);
  if (closed && !(std::fabs(p[0].x - p[n - 1].x) < 0.0001f && std::fabs(p[0].y - p[n - 1].y) < 0.0001f))
    vx::assert_fail("!\"invalid path: closed was requested but the path start and end points are not equal\"",
                    __FILE__, __LINE__);

  Stroker s{into, fn, style.color, style.width * 0.5f};
  const u8 kind = n == 2 ? (u8)draw::LineJoin::bevel : style.join;
  const i32 limit = (i32)vexa::clamp_to_integer((double)style.miter_limit, INT32_MIN, INT32_MAX, 0);
  const u8 cap = style.cap;

  if (n == 2) {
    if (cap != (u8)draw::LineCap::butt) s.caps(p[0], p[1], p[1], p[0], cap);
    s.join(xy(p[0]), mid(p[0], p[1]), xy(p[1]), p[0].z, kind, limit);
    return;
  }
  V2 running;
  if (!closed) {
    if (cap != (u8)draw::LineCap::butt) s.caps(p[0], p[1], p[n - 1], p[n - 2], cap);
    running = xy(p[0]);
  } else {
    running = mid(p[0], p[1]);
  }
  const i32 last = closed ? n - 1 : n - 2;
  for (i32 i = 2; i <= last; ++i) {
    const V2 m = mid(p[i - 1], p[i]);
    s.join(running, xy(p[i - 1]), m, p[i - 1].z, kind, limit);
    running = m;
  }
  if (closed) {
    s.join(mid(p[n - 2], p[n - 1]), xy(p[n - 1]), mid(p[0], p[1]), p[n - 1].z, kind, limit);
  } else {
    s.join(running, xy(p[n - 2]), xy(p[n - 1]), p[n - 2].z, kind, limit);
  }
}

i32 path_vertex_count(const Point3* points, i32 count, const draw::Style& style, bool closed) {
  VertexStream counter;
  path_stroke(counter, count_vertex, points, count, style, closed);
  return counter.count;
}

}  // namespace vexa::render::geometry
