// Geometry builders: rectangles, polygons, circles, arcs and stroked paths
// with caps and joins, written as flat vertex data.
#include "render/vexa.render.builders.h"

#include <cfloat>
#include <cmath>

#include "vexa.number.h"
#include "vx/assert.h"

namespace vexa::render::geometry {

namespace {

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

// `count` points stepped from the stepper's start.
void step_points(Stepper& s, i32 count, vx::Array<Point3>& out) {
  for (i32 i = 0; i < count; ++i) {
    vx::array::push_back(out, s.point());
    s.step();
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
inline f32 length(V2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline f32 angle_of(V2 v) { return std::atan2(v.y, v.x); }

inline f32 dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
inline f32 cross(V2 a, V2 b) { return a.x * b.y - a.y * b.x; }
inline V2 left_of(V2 d) { return {-d.y, d.x}; }

// Segments shorter than this are skipped: they have no direction to stroke.
constexpr f32 kMinSegment = 1e-6f;

// Triangles of a round cap (a half turn) of radius r: floor(|r * pi| / 7) + 6,
// bounded like circles so that a huge width cannot make a shape of gigabytes.
i32 half_turn_segments(f32 r) {
  return (i32)vexa::clamp_to_integer(std::floor(std::fabs(r * kPi) * 0.14285715f), 0, kMaxSegments - 6, 0) + 6;
}

// Triangles of a round piece sweeping `sweep` radians: the half turn's
// resolution, at least one.
i32 arc_segments(f32 r, f32 sweep) {
  const f32 share = std::fabs(sweep) / kPi;
  const f32 n = std::ceil((f32)half_turn_segments(r) * (share == share ? share : 1.0f));
  return n < 1.0f ? 1 : (n > (f32)kMaxSegments ? kMaxSegments : (i32)n);
}

// One stroked segment: its ends, direction, left normal scaled to half the
// width, and the left and right points where its quad starts.
struct Segment {
  V2 a, b;
  f32 za = 0, zb = 0;
  V2 d, n;
  f32 length = 0;
  V2 start_left, start_right;
};

// The stroke of a polyline as a triangle list. Each segment is one quad (6
// vertices) between the points its two ends share with their neighbours; a
// join adds only the piece its kind needs on the outer side of the turn:
//   miter  nothing (both quads end on the miter point), within the limit
//   bevel  one triangle
//   round  a fan of the turn's angle at the half turn's resolution
// The inner sides of both quads end on the one point where their edges cross,
// so that nothing is covered twice; where that point lies beyond half of
// either segment (short segments, sharp turns) both quads end square at the
// corner and the join's piece is a wedge about the corner instead. Square
// caps lengthen the end quads, round caps add a half-turn fan each.
struct Stroker {
  VertexStream& into;
  VertexFn fn;
  const f32* rgba;
  f32 hw;
  u8 join_kind;
  i32 limit;

  void vertex(V2 p, f32 z) {
    const f32 xyz[3] = {p.x, p.y, z};
    fn(into, xyz, rgba);
  }
  void tri(V2 a, V2 b, V2 c, f32 z) {
    vertex(a, z);
    vertex(b, z);
    vertex(c, z);
  }

  // Fan triangles (apex, arc point i - 1, arc point i) along the arc of
  // radius hw about `centre` from angle a0 through `sweep`.
  void fan(V2 apex, V2 centre, f32 z, f32 a0, f32 sweep) {
    const i32 count = arc_segments(hw, sweep);
    const f32 step = sweep / (f32)count;
    V2 prev = centre + V2{std::cos(a0), std::sin(a0)} * hw;
    for (i32 i = 1; i <= count; ++i) {
      const f32 a = (f32)i * step + a0;
      const V2 cur = centre + V2{std::cos(a), std::sin(a)} * hw;
      tri(apex, prev, cur, z);
      prev = cur;
    }
  }

  static Segment make(const Point3& from, const Point3& to, f32 hw) {
    Segment s;
    s.a = xy(from), s.b = xy(to);
    s.za = from.z, s.zb = to.z;
    const V2 delta = s.b - s.a;
    s.length = length(delta);
    s.d = s.length > 0.0f ? delta * (1.0f / s.length) : V2{1, 0};
    s.n = left_of(s.d) * hw;
    s.start_left = s.a + s.n, s.start_right = s.a - s.n;
    return s;
  }

  void quad(const Segment& s, V2 end_left, V2 end_right) {
    vertex(s.start_left, s.za);
    vertex(s.start_right, s.za);
    vertex(end_right, s.zb);
    vertex(s.start_left, s.za);
    vertex(end_right, s.zb);
    vertex(end_left, s.zb);
  }

  // The corner where `in` ends and `out` starts: writes where `in`'s quad
  // ends, sets where `out`'s starts, and streams the join's own piece.
  void join(const Segment& in, Segment& out, V2& end_left, V2& end_right) {
    const V2 b = in.b;
    const f32 z = in.zb;
    const f32 c = cross(in.d, out.d), cosine = dot(in.d, out.d);
    end_left = b + in.n, end_right = b - in.n;
    out.start_left = b + out.n, out.start_right = b - out.n;
    if (std::fabs(c) < 1e-6f && cosine > 0.0f) return;  // straight on
    const bool left_turn = c > 0.0f;
    // The outer side's offsets of both segments at the corner.
    const V2 o1 = left_turn ? V2{0, 0} - in.n : in.n;
    const V2 o2 = left_turn ? V2{0, 0} - out.n : out.n;
    f32 sweep = std::atan2(c, cosine);
    if (!left_turn && sweep > 0.0f) sweep = -sweep;  // a full turn back goes round the front
    // Miter and inner points lie hw / cos(turn / 2) from the corner.
    const f32 k = 1.0f + cosine;
    const bool can_miter = join_kind == (u8)draw::LineJoin::miter && k > 0.0f &&
                           std::sqrt(2.0f / k) < (f32)limit;
    // How far the inner point lies back along each segment: hw * tan(turn / 2).
    const f32 reach = k > 0.0f ? hw * std::fabs(c) / k : INFINITY;
    if (reach <= in.length * 0.5f && reach <= out.length * 0.5f) {
      const V2 inner = b - (o1 + o2) * (1.0f / k);
      const V2 miter = b + (o1 + o2) * (1.0f / k);
      V2& in_inner = left_turn ? end_left : end_right;
      V2& in_outer = left_turn ? end_right : end_left;
      V2& out_inner = left_turn ? out.start_left : out.start_right;
      V2& out_outer = left_turn ? out.start_right : out.start_left;
      in_inner = out_inner = inner;
      if (can_miter) {
        in_outer = out_outer = miter;
      } else if (join_kind == (u8)draw::LineJoin::round) {
        fan(inner, b, z, angle_of(o1), sweep);
      } else {
        tri(inner, b + o1, b + o2, z);
      }
      return;
    }
    // Both quads end square at the corner; the wedge between their outer edges.
    if (can_miter) {
      const V2 miter = b + (o1 + o2) * (1.0f / k);
      tri(b, b + o1, miter, z);
      tri(b, miter, b + o2, z);
    } else if (join_kind == (u8)draw::LineJoin::round) {
      fan(b, b, z, angle_of(o1), sweep);
    } else {
      tri(b, b + o1, b + o2, z);
    }
  }

  void start_cap(Segment& s, u8 cap) {
    if (cap == (u8)draw::LineCap::square) {
      const V2 back = s.d * hw;
      s.start_left = s.start_left - back, s.start_right = s.start_right - back;
    } else if (cap == (u8)draw::LineCap::round) {
      fan(s.a, s.a, s.za, angle_of(s.n), kPi);
    }
  }

  void end_cap(const Segment& s, V2& end_left, V2& end_right, u8 cap) {
    if (cap == (u8)draw::LineCap::square) {
      const V2 on = s.d * hw;
      end_left = end_left + on, end_right = end_right + on;
    } else if (cap == (u8)draw::LineCap::round) {
      fan(s.b, s.b, s.zb, angle_of(V2{0, 0} - s.n), kPi);
    }
  }
};

// The index of the first segment from point i on (i to i + 1) that is long
// enough to stroke, or -1.
i32 next_segment(const Point3* p, i32 n, i32 i) {
  for (; i + 1 < n; ++i)
    if (length(xy(p[i + 1]) - xy(p[i])) >= kMinSegment) return i;
  return -1;
}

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
  step_points(s, count, out);
  // A closed arc that made no point has nothing to close.
  if (closed && count > 0) close_loop(centre, out);
}

void push_arc_segments(Point3 centre, f32 rx, f32 ry, f32 start, f32 end, i32 segments, vx::Array<Point3>& out) {
  const i32 segs = segments < 1 ? 1 : (segments > kMaxSegments ? kMaxSegments : segments);
  Stepper s(centre, rx, ry, rad(start), (rad(end) - rad(start)) / (f32)segs);
  step_points(s, segs + 1, out);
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

  const f32 hw = style.width * 0.5f;
  const i32 limit = (i32)vexa::clamp_to_integer((double)style.miter_limit, INT32_MIN, INT32_MAX, 0);
  Stroker s{into, fn, style.color, hw, style.join, limit};
  const i32 first = next_segment(p, n, 0);
  if (first < 0) return;  // every point in one place: nothing to stroke
  Segment cur = Stroker::make(p[first], p[first + 1], hw);
  // A closed path's last segment ends where its first starts: that corner
  // comes first, and the last quad ends where it says.
  V2 wrap_left{}, wrap_right{};
  i32 last = -1;
  if (closed) {
    for (i32 i = n - 2; i >= first; --i)
      if (length(xy(p[i + 1]) - xy(p[i])) >= kMinSegment) {
        last = i;
        break;
      }
    if (last != first) {
      const Segment closing = Stroker::make(p[last], p[last + 1], hw);
      s.join(closing, cur, wrap_left, wrap_right);
    }
  } else {
    s.start_cap(cur, style.cap);
  }
  for (i32 i = next_segment(p, n, first + 1);; i = next_segment(p, n, i + 1)) {
    V2 end_left, end_right;
    if (i < 0) {
      end_left = cur.b + cur.n, end_right = cur.b - cur.n;
      if (closed && last != first) end_left = wrap_left, end_right = wrap_right;
      if (!closed) s.end_cap(cur, end_left, end_right, style.cap);
      s.quad(cur, end_left, end_right);
      return;
    }
    Segment next = Stroker::make(p[i], p[i + 1], hw);
    s.join(cur, next, end_left, end_right);
    s.quad(cur, end_left, end_right);
    cur = next;
  }
}

i32 path_vertex_count(const Point3* points, i32 count, const draw::Style& style, bool closed) {
  VertexStream counter;
  path_stroke(counter, count_vertex, points, count, style, closed);
  return counter.count;
}

}  // namespace vexa::render::geometry
