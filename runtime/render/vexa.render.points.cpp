// Merged quads drawn as point sprites. A group of merged quads whose quads
// are all screen-aligned squares of one colour, each showing a texture
// rectangle along its sides, draws the same picture as one point a quad: the
// vertex function sizes the point to the square and the fragment function
// maps the pixel's window position into the rectangle. One vertex of 48 bytes a
// quad instead of four of 40, and one point set up instead of two triangles.
//   point_view     whether a view shows world squares as screen squares, and
//                  the pixels a world unit
//   quad_point     whether a quad in world space is such a square, and its point
//   write_point    a group member's point, written when what it was made
//                  from changed (stamps, as for the merged quads)
// write_quad_groups (vexa.render.paths.cpp) chooses points per group, and
// uploads and draws the point streams beside the merged quads' streams; a
// group whose points are all white is drawn by a basis that passes no colour.
// Points are clipped by their centre, and one point that leaves the clip
// volume slows the software rasteriser's whole draw: a draw of points goes
// through the view's viewport widened by kPointMargin pixels on every side
// (point_viewport), its scissor kept to the view, so that a square straddling
// the view's edge keeps its centre inside and is drawn whole, cut by the
// scissor; the vertex function turns a square wholly outside into a pixel
// outside the scissor (see sprite_point.vert.glsl).

#include <cfloat>
#include <cmath>
#include <cstring>

#include "render/vexa.render.h"

namespace vexa::render {

namespace {

// The widest viewport every OpenGL device takes: a view widened by the
// margin must fit in it.
constexpr f32 kMaxViewport = 16384.0f;

// Whether a and b are equal up to a few units in the last place of the
// largest magnitude m they were computed beside.
inline bool nearly(f32 a, f32 b, f32 m) { return std::fabs(a - b) <= 8.0f * FLT_EPSILON * m; }

// The largest of four values that are not NaN (a plain comparison: fmax's
// care for NaN costs more than the rest of the test).
inline f32 max2(f32 a, f32 b) { return a > b ? a : b; }
inline f32 max4(f32 a, f32 b, f32 c, f32 d) { return max2(max2(a, b), max2(c, d)); }

}  // namespace

PointView point_view(const f32 vp[16], const f32 region[4], f32 max_point_size) {
  PointView pv;
  // Orthographic (w stays 1), x from x alone and y from y alone.
  if (vp[3] != 0.0f || vp[7] != 0.0f || vp[11] != 0.0f || vp[15] != 1.0f) return pv;
  if (vp[1] != 0.0f || vp[4] != 0.0f || vp[0] == 0.0f || vp[5] == 0.0f) return pv;
  if (!std::isfinite(vp[0]) || !std::isfinite(vp[5])) return pv;
  // The device's viewport is the region in whole pixels: only then do the
  // vertex function's pixel sizes meet the quads' edges.
  const f32 w = region[2], h = region[3];
  if (!(w >= 1.0f && h >= 1.0f) || w != std::floor(w) || h != std::floor(h)) return pv;
  const f32 sx = std::fabs(vp[0]) * w * 0.5f, sy = std::fabs(vp[5]) * h * 0.5f;
  // Square pixels: a world square stays a square on screen.
  if (std::fabs(sx - sy) > 1e-6f * sx) return pv;
  // The view widened by the margin fits the device's viewport.
  if (w + 2.0f * kPointMargin > kMaxViewport || h + 2.0f * kPointMargin > kMaxViewport) return pv;
  // The smallest point is one pixel. The largest fits the device, a pixel
  // spare for the rounding of its size, and has its centre inside the
  // widened viewport whenever a pixel of it shows.
  const f32 largest = std::fmin(max_point_size - 1.0f, 2.0f * (kPointMargin - 1.0f));
  if (!(largest >= 1.0f)) return pv;
  pv.ok = true;
  pv.scale = sx;
  pv.min_side = 1.0f / sx;
  pv.max_side = largest / sx;
  return pv;
}

void point_viewport(const f32 region[4], f32 out[4]) {
  // The device's viewport is the region truncated to whole pixels.
  out[0] = std::trunc(region[0]) - kPointMargin;
  out[1] = std::trunc(region[1]) - kPointMargin;
  out[2] = std::trunc(region[2]) + 2.0f * kPointMargin;
  out[3] = std::trunc(region[3]) + 2.0f * kPointMargin;
}

namespace {

// The part of quad_point that depends on the world matrix: the quad's
// corners taken into world space make an axis-aligned square in one x-y
// plane, whose centre and side go to `pos`; `mirror` tells which of its
// axes the matrix reverses.
__attribute__((always_inline)) inline bool place_point(const f32 w[16], const f32* quad, f32 pos[kPointFloats],
                                                      u32* mirror) {
  // Affine, and x, y and z each from the quad's own axis (no rotation in the
  // x-y plane, none out of it): sides stay on the world's axes, z constant.
  // Corners (x0, y1) of vertex 0 and (x1, y0) of vertex 5, as the quad
  // streams take them into world space (z is the same at every corner).
  const f32* a = quad;
  const f32* b = quad + 5 * 4;
  if (w[3] != 0.0f || w[7] != 0.0f || w[11] != 0.0f || w[15] != 1.0f) return false;
  if (w[1] != 0.0f || w[4] != 0.0f || w[2] != 0.0f || w[6] != 0.0f) return false;
  const f32 x0 = w[0] * a[0] + w[4] * a[1] + w[8] * a[2] + w[12];
  const f32 y1 = w[1] * a[0] + w[5] * a[1] + w[9] * a[2] + w[13];
  const f32 z = w[2] * a[0] + w[6] * a[1] + w[10] * a[2] + w[14];
  const f32 x1 = w[0] * b[0] + w[4] * b[1] + w[8] * b[2] + w[12];
  const f32 y0 = w[1] * b[0] + w[5] * b[1] + w[9] * b[2] + w[13];
  const f32 width = x1 - x0, height = y1 - y0;
  const f32 side = std::fabs(width);
  if (!(side > 0.0f) || !std::isfinite(side) || !std::isfinite(z) || !std::isfinite(height)) return false;
  // A square, up to the rounding of its corners. The corners are finite
  // here (a side and a height that are), so a plain maximum serves.
  const f32 m = max4(std::fabs(x0), std::fabs(x1), std::fabs(y0), std::fabs(y1));
  if (!nearly(side, std::fabs(height), m)) return false;
  pos[0] = (x0 + x1) * 0.5f;
  pos[1] = (y0 + y1) * 0.5f;
  pos[2] = z;
  pos[3] = (side + std::fabs(height)) * 0.5f;
  *mirror = (width < 0.0f ? 1u : 0u) | (height < 0.0f ? 2u : 0u);
  return true;
}

// The part of quad_point that depends on the quad alone: sides along its own
// axes in one plane, one colour, a texture rectangle along the sides.
bool quad_makes_point(const f32* quad) {
  // Vertices 0 (x0, y1), 1 (x0, y0), 2 (x1, y1) and 5 (x1, y0) of the six.
  const f32* p0 = quad;
  const f32* p1 = quad + 4;
  const f32* p2 = quad + 8;
  const f32* p5 = quad + 20;
  if (p0[3] != 1.0f || p1[3] != 1.0f || p2[3] != 1.0f || p5[3] != 1.0f) return false;
  if (p0[0] != p1[0] || p2[0] != p5[0] || p0[1] != p2[1] || p1[1] != p5[1]) return false;
  if (p0[2] != p1[2] || p0[2] != p2[2] || p0[2] != p5[2]) return false;
  const f32* c = quad + 24;
  if (std::memcmp(c, c + 4, 16) != 0 || std::memcmp(c, c + 8, 16) != 0 || std::memcmp(c, c + 20, 16) != 0)
    return false;
  // u changes along x only, v along y only.
  const f32* uv = quad + 48;
  return uv[0] == uv[2] && uv[4] == uv[10] && uv[1] == uv[5] && uv[3] == uv[11];
}

// The texture rectangle of a point: u at the world's -x side, v at its +y
// side, u at +x, v at -y, for the quad's mirroring in world space.
void point_uv_rect(const f32* quad, u32 mirror, f32 out[4]) {
  const f32* uv = quad + 48;
  const f32 u_left = uv[0], v_top = uv[1], v_bottom = uv[3], u_right = uv[4];
  const bool mx = (mirror & 1) != 0, my = (mirror & 2) != 0;
  out[0] = mx ? u_right : u_left;
  out[1] = my ? v_bottom : v_top;
  out[2] = mx ? u_left : u_right;
  out[3] = my ? v_top : v_bottom;
}

}  // namespace

bool quad_point(const f32 w[16], const f32* quad, f32 out[3 * kPointFloats], u32* mirror) {
  if (!quad_makes_point(quad) || !place_point(w, quad, out, mirror)) return false;
  std::memcpy(out + 4, quad + 24, 16);
  point_uv_rect(quad, *mirror, out + 8);
  return true;
}

bool write_point(Render* render, u32 q, const Geometry& g, u32 handle, const PointView& view) {
  PointStamp& s = render->point_stamps.data[q];
  const MergedStamp& now = render->geo_stamps.data[parray<Geometry*>::index_of(handle)];
  f32* pos = render->points[0].data + (u64)q * kPointFloats;
  if (s.quad == now.quad && s.world == now.world) {
    // Written from the same quad and matrix: a square still, of the size it had.
    return pos[3] >= view.min_side && pos[3] <= view.max_side;
  }
  // The quad's own checks hold for a quad this place was written from before.
  const bool same_quad = s.quad == now.quad;
  if (!same_quad && !quad_makes_point(g.quad.data)) return false;
  f32 placed[kPointFloats];
  u32 mirror = 0;
  if (!place_point(g.world, g.quad.data, placed, &mirror)) return false;
  if (!(placed[3] >= view.min_side && placed[3] <= view.max_side)) return false;
  std::memcpy(pos, placed, sizeof placed);
  u8 what = kMergedDirtyPointPositions;
  // The colour and texture rectangle change with the quad, and the
  // rectangle with the matrix's mirroring too.
  if (!same_quad || s.mirror != mirror) {
    std::memcpy(render->points[1].data + (u64)q * kPointFloats, g.quad.data + 24, 16);
    point_uv_rect(g.quad.data, mirror, render->points[2].data + (u64)q * kPointFloats);
    what = kMergedDirtyPointAll;
    const f32* c = g.quad.data + 24;
    s.white = c[0] == 1.0f && c[1] == 1.0f && c[2] == 1.0f && c[3] == 1.0f;
  }
  s.quad = now.quad;
  s.world = now.world;
  s.mirror = mirror;
  render->merged_dirty.data[q] |= what;
  if (q < render->merged_dirty_first) render->merged_dirty_first = q;
  if (q + 1 > render->merged_dirty_end) render->merged_dirty_end = q + 1;
  return true;
}

}  // namespace vexa::render
