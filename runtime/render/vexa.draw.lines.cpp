// 3D lines of a context: every path point becomes two vertices (one per side)
// carrying its neighbours, width and miter limit, so that the line material
// widens them in screen space. Indices are 32-bit: a commit holds any number
// of lines.
#include "render/vexa.draw.h"
#include "render/vexa.draw.internal.h"
#include "vexa.log.h"
#include "vx/memory.h"

namespace vexa::render::draw {

namespace geo = vexa::render::geometry;

namespace {

void push4(vx::Array<f32>& out, const Point3& p, f32 w) {
  const f32 v[4] = {p.x, p.y, p.z, w};
  push_values(out, v, 4);
}

bool same_point(const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

void path3D(u32 context, const Point3* p, u32 n, const Style& style, bool) {
  Context* ctx = get(context);
  if (!ctx) {
    vexa::log::error("vexa / render / draw / path3D: invalid draw context {:#x}\n", context);
    return;
  }
  if (n < 2) return;
  Context& c = *ctx;
  if (c.vertex_base_3d + 2ull * n > kMaxVertices3D) {
    vexa::log::error("vexa / render / draw / path3D: {} more points exceed what one commit holds, skipped\n", n);
    return;
  }
  // A path whose last point equals its first is closed: the ends take each
  // other's neighbours so that the joint has no gap.
  const bool closed = same_point(p[0], p[n - 1]);
  for (u32 k = 0; k < n; ++k) {
    const Point3& prev = k > 0 ? p[k - 1] : (closed ? p[n - 2] : p[0]);
    const Point3& next = k + 1 < n ? p[k + 1] : (closed ? p[1] : p[n - 1]);
    for (f32 side : {-1.0f, 1.0f}) {
      push4(c.positions_3d, p[k], side);
      push4(c.previous_3d, prev, style.miter_limit);
      push4(c.next_3d, next, style.width);
      push_values(c.colors_3d, style.color, 4);
    }
  }
  const u32 base = (u32)c.vertex_base_3d;
  for (u32 k = 0; k + 1 < n; ++k) {
    const u32 b = base + 2 * k;
    const u32 tri[6] = {b, b + 1, b + 2, b + 2, b + 1, b + 3};
    push_values(c.indices_3d, tri, 6);
  }
  c.vertex_base_3d += 2ull * n;
}

void line3D(u32 context, Point3 from, Point3 to, const Style& style) {
  const Point3 points[2] = {from, to};
  path3D(context, points, 2, style, false);
}

void ring3D(u32 context, Point3 centre, f32 rx, f32 ry, f32 start, f32 end, i32 smoothness, const Style& style) {
  vx::TempAllocator<2048> temp;
  vx::Array<Point3> points(temp);
  geo::push_arc(centre, rx, ry, start, end, smoothness, points);
  path3D(context, points.data, points.size, style, false);
}

void frustum(u32 context, const Point3 k[8], const Style& style) {
  const Point3 near_face[5] = {k[0], k[1], k[2], k[3], k[0]};
  const Point3 far_face[5] = {k[4], k[5], k[6], k[7], k[4]};
  path3D(context, near_face, 5, style, true);
  path3D(context, far_face, 5, style, true);
  line3D(context, k[0], k[4], style);
  line3D(context, k[1], k[5], style);
  line3D(context, k[2], k[6], style);
  line3D(context, k[7], k[3], style);
}

}  // namespace vexa::render::draw
