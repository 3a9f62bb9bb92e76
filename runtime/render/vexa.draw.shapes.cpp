// Draw shapes of a context: stroked outlines (rectangles, rounded rectangles,
// polygons, arcs, lines, free paths) and filled shapes (rectangles, rounded
// rectangles, polygons, discs and sectors) appended to the context's 2D
// streams, plus pooled texts and image quads shown at the next commit.
#include <cmath>
#include <cstring>
#include <new>

#include "render/vexa.draw.h"
#include "render/vexa.draw.internal.h"
#include "render/vexa.render.h"
#include "render/vexa.render.store.h"
#include "render/vexa.render.text.h"
#include "vexa.localization.h"
#include "vexa.log.h"
#include "vexa.number.h"
#include "vx/memory.h"

namespace vexa::render::draw {

namespace geo = vexa::render::geometry;

namespace {

using PointList = vx::Array<Point3>;

Context* lookup(u32 handle, const char* what) {
  Context* ctx = get(handle);
  if (!ctx) vexa::log::error("vexa / render / draw / {}: invalid draw context {:#x}\n", what, handle);
  return ctx;
}

// An upper bound of the vertices path_stroke emits for `count` points: per
// segment a quad of 6, per corner a wedge of at most 2 triangles or a round
// join's fan, and two caps. Round fans have at most floor(|half width * pi| / 7)
// + 6 triangles, at most kMaxSegments.
u64 stroke_vertex_bound(u32 count, const Style& style) {
  double fan = std::floor(std::fabs((double)style.width * 0.5 * 3.14159265358979) / 7.0);
  if (std::isnan(fan)) fan = 0;
  fan = std::fmin(fan, (double)(geo::kMaxSegments - 6)) + 6;
  const u64 join_fan = style.join == (u8)LineJoin::round ? (u64)fan : 2;
  const u64 cap_fan = style.cap == (u8)LineCap::round ? (u64)fan : 0;
  return (u64)count * (6 + 3 * join_fan) + 2 * 3 * cap_fan;
}

// Whether `vertices` more shape vertices fit this commit; when they do, the
// shapes that follow go into the context's drawing (see note_kind).
bool room_for(Context& c, u64 vertices, const char* what) {
  if ((u64)c.positions.size + vertices * 4 <= kMaxStreamFloats) {
    note_kind(c, kDrawnShapes);
    return true;
  }
  vexa::log::error("vexa / render / draw / {}: {} more vertices exceed what one commit holds, skipped\n", what,
                   vertices);
  return false;
}

void push_extra(Context& c, VertexExtraFn fn, void* user, const f32* xyz, f32 w_default) {
  f32 e[4] = {0, 0, 0, w_default};
  if (fn) fn(e, user, xyz, xyz + 1, xyz + 2);
  push_values(c.extras, e, 4);
}

// Every point becomes one filled vertex: (x, y, z, 1), the colour, the extras.
void fill_points(Context& c, const PointList& points, const f32 color[4], void* user, VertexExtraFn fn) {
  if (!room_for(c, points.size, "fill")) return;
  ensure_room(c.positions, points.size * 4);
  ensure_room(c.colors, points.size * 4);
  ensure_room(c.extras, points.size * 4);
  for (const Point3& p : points) {
    const f32 v[4] = {p.x, p.y, p.z, 1.0f};
    push_values(c.positions, v, 4);
    push_values(c.colors, color, 4);
    push_extra(c, fn, user, v, 0.0f);
  }
}

struct StrokeTarget {
  Context* ctx;
  VertexExtraFn fn;
  void* user;
};

// The stroke's vertex writer: position and colour in place, w = 1, extras appended.
void stroke_vertex(geo::VertexStream& into, const f32* xyz, const f32* rgba) {
  geo::stream_write(into, xyz, rgba);
  into.pos[into.offset_pos - 1] = 1.0f;
  auto* target = (StrokeTarget*)into.user;
  push_extra(*target->ctx, target->fn, target->user, xyz, 1.0f);
}

void rotate_about(f32& px, f32& py, f32 cx, f32 cy, f32 s, f32 c) {
  const f32 dx = px - cx, dy = py - cy;
  px = cx + dx * c - dy * s;
  py = cy + dx * s + dy * c;
}

// The four corners of a rectangle turned about its centre as push_rect turns them.
void rect_corners(f32 x, f32 y, f32 width, f32 height, f32 angle, f32 cx[4], f32 cy[4]) {
  const f32 xs[4] = {x, x + width, x + width, x};
  const f32 ys[4] = {y, y, y + height, y + height};
  std::memcpy(cx, xs, sizeof xs);
  std::memcpy(cy, ys, sizeof ys);
  if (angle != 0.0f && angle == angle) {
    const f32 a = (f32)((double)angle * 0.017453292519943295);
    const f32 s = std::sin(a), co = std::cos(a);
    for (int i = 0; i < 4; ++i) rotate_about(cx[i], cy[i], x + width / 2.0f, y + height / 2.0f, s, co);
  }
}

void unit(f32 dx, f32 dy, f32& ux, f32& uy) {
  const f32 l = std::sqrt(dx * dx + dy * dy);
  ux = l > 0.0f ? dx / l : 0.0f;
  uy = l > 0.0f ? dy / l : 0.0f;
}

// Segments of a corner's arc of radius m: round(sqrt(m) * |smoothness|), at
// least one, so that any smoothness rounds the corner and a fractional one
// steps it as finely as its value says (a truncated factor of 0 would make
// the arc a single point).
i32 corner_segments(f32 m, f32 smoothness) {
  const f64 segs = std::round((f64)std::sqrt(m) * std::fabs((f64)smoothness));
  return (i32)vexa::clamp_to_integer(segs, 1, geo::kMaxSegments, 1);
}

// The outline of a rectangle whose corners are rounded (radius > 0), concave
// (radius < 0) or cut straight (smoothness 0); a corner of radius 0 is its
// corner point. Its last point repeats the first.
void push_corner_arcs(f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, const f32 radii[4],
                      const f32 smoothness[4], PointList& out) {
  f32 cx[4], cy[4];
  rect_corners(x, y, width, height, angle, cx, cy);
  const f32 hw = width / 2.0f, hh = height / 2.0f;
  static constexpr f32 kRound[4][2] = {{180, 270}, {-90, 0}, {0, 90}, {90, 180}};
  static constexpr f32 kConcave[4][2] = {{90, 0}, {180, 90}, {-90, -180}, {0, -90}};
  const f32 theta = angle == angle ? angle : 0.0f;
  Point3 first{};
  for (int i = 0; i < 4; ++i) {
    const int prev = (i + 3) % 4, next = (i + 1) % 4;
    // A radius or smoothness that is not a number counts as 0 (the corner
    // point, a straight cut): fmin would otherwise take the half side for the
    // radius, and the sign test would make the corner concave.
    const f32 radius = radii[i] == radii[i] ? radii[i] : 0.0f;
    const f32 smooth = smoothness[i] == smoothness[i] ? smoothness[i] : 0.0f;
    const f32 m = std::fmin(std::fabs(radius), std::fmin(hw, hh));
    f32 px, py, nx, ny;
    unit(cx[prev] - cx[i], cy[prev] - cy[i], px, py);
    unit(cx[next] - cx[i], cy[next] - cy[i], nx, ny);
    const Point3 a{cx[i] + m * px, cy[i] + m * py, z};
    const Point3 b{cx[i] + m * nx, cy[i] + m * ny, z};
    const u32 before = out.size;
    if (smooth == 0.0f) {
      vx::array::push_back(out, a);
      vx::array::push_back(out, b);
    } else if (!(m > 0.0f)) {
      // No arc to step around (and none to divide by): the corner point.
      vx::array::push_back(out, Point3{cx[i], cy[i], z});
    } else {
      const i32 segs = corner_segments(m, smooth);
      if (radius >= 0.0f) {
        const Point3 centre{cx[i] + m * px + m * nx, cy[i] + m * py + m * ny, z};
        geo::push_arc_segments(centre, m, m, theta + kRound[i][0], theta + kRound[i][1], segs, out);
      } else {
        geo::push_arc_segments(Point3{cx[i], cy[i], z}, m, m, theta + kConcave[i][0], theta + kConcave[i][1], segs,
                               out);
      }
    }
    if (i == 0) first = out.size > before ? out[before] : a;
  }
  vx::array::push_back(out, first);
}

// The batch that takes the context's next image quad of `material`: the one
// drawn into since the last commit (in a grouped context, since its open
// segment began) with that material and the current world matrix, else a
// pooled batch, else a new one (null when none can be made).
ImageBatch* image_batch(Context& c, u32 material) {
  const u32 first = c.sort_group ? c.images_open : 0;
  for (u32 k = c.images.size; k-- > first;) {
    ImageBatch* b = c.batches[c.images[k]];
    if (b->material == material && std::memcmp(b->world, c.world, sizeof c.world) == 0) return b;
  }
  Render* r = c.render;
  u32 index = 0;
  if (c.free_images.size > 0) {
    index = vx::array::back(c.free_images);
    vx::array::pop_back(c.free_images);
    geometry_set_material(r, c.batches[index]->geometry, material);
  } else {
    index = c.batches.size;
    ImageBatch* made = new_batch(c, c.batches, material);
    if (!made) return nullptr;
    vx::Allocator& a = *c.allocator;
    made->positions = vx::Array<f32>(a);
    made->colors = vx::Array<f32>(a);
    made->uvs = vx::Array<f32>(a);
    made->extras = vx::Array<f32>(a);
  }
  ImageBatch* b = c.batches[index];
  b->material = material;
  std::memcpy(b->world, c.world, sizeof c.world);
  geometry_set_world_matrix(r, b->geometry, c.world);
  vx::array::push_back(c.images, index);
  return b;
}

bool room_for_batch(const ImageBatch& b) {
  if ((u64)b.positions.size + 24 <= kMaxStreamFloats) return true;
  vexa::log::error("vexa / render / draw / image: more image quads of one material than one commit holds, skipped\n");
  return false;
}

}  // namespace

bool path_strokable(const Point3* p, u32 n, bool closed) {
  if (n < 2 || (closed && n < 3)) return false;
  if (closed && !(std::fabs(p[0].x - p[n - 1].x) < 0.0001f && std::fabs(p[0].y - p[n - 1].y) < 0.0001f))
    return false;
  return true;
}

bool path(u32 context, const Point3* points, u32 count, const Style& style, bool closed, void* user,
          VertexExtraFn fn) {
  Context* ctx = lookup(context, "path");
  if (!ctx) return false;
  if (!path_strokable(points, count, closed) || count > (u32)INT32_MAX) {
    vexa::log::error("vexa / render / draw / path: {} points cannot be stroked as a {} path, skipped\n", count,
                     closed ? "closed" : "open");
    return false;
  }
  Context& c = *ctx;
  // Bounded before counting: the exact count then fits 32 bits and a huge
  // stroke is refused without walking it.
  if (!room_for(c, stroke_vertex_bound(count, style), "path")) return false;
  const i32 vertices = geo::path_vertex_count(points, (i32)count, style, closed);
  if (vertices <= 0) return true;
  if (!room_for(c, (u64)vertices, "path")) return false;
  const u32 old_pos = c.positions.size, old_color = c.colors.size;
  vx::array::resize(c.positions, old_pos + (u32)vertices * 4);
  vx::array::resize(c.colors, old_color + (u32)vertices * 4);
  ensure_room(c.extras, (u32)vertices * 4);
  StrokeTarget target{&c, fn, user};
  geo::VertexStream s;
  s.pos = c.positions.data;
  s.size_pos = (i32)c.positions.capacity;
  s.offset_pos = (i32)old_pos;
  s.pad_pos = 1;
  s.color = c.colors.data;
  s.size_color = (i32)c.colors.capacity;
  s.offset_color = (i32)old_color;
  s.pad_color = 0;
  s.user = &target;
  geo::path_stroke(s, stroke_vertex, points, (i32)count, style, closed);
  return true;
}

void line(u32 context, Point3 from, Point3 to, const Style& style, void* user, VertexExtraFn fn) {
  const Point3 points[2] = {from, to};
  path(context, points, 2, style, false, user, fn);
}

void rect(u32 context, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, const Style& style, void* user,
          VertexExtraFn fn) {
  f32 cx[4], cy[4];
  rect_corners(x, y, width, height, angle, cx, cy);
  const Point3 points[5] = {{cx[3], cy[3], z}, {cx[0], cy[0], z}, {cx[1], cy[1], z}, {cx[2], cy[2], z},
                            {cx[3], cy[3], z}};
  path(context, points, 5, style, true, user, fn);
}

void rect_detailed(u32 context, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, const f32 radii[4],
                   const f32 smoothness[4], const Style& style, void* user, VertexExtraFn fn) {
  if (!lookup(context, "rect_detailed")) return;
  vx::TempAllocator<2048> temp;
  PointList outline(temp);
  push_corner_arcs(x, y, z, width, height, angle, radii, smoothness, outline);
  path(context, outline.data, outline.size, style, true, user, fn);
}

void quad_detailed(u32 context, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, const f32 radii[4],
                   const f32 smoothness[4], const f32 color[4], void* user, VertexExtraFn fn) {
  Context* ctx = lookup(context, "quad_detailed");
  if (!ctx) return;
  vx::TempAllocator<2048> temp;
  PointList outline(temp);
  push_corner_arcs(x, y, z, width, height, angle, radii, smoothness, outline);
  PointList triangles(temp);
  const Point3 centre{x + width / 2.0f, y + height / 2.0f, z};
  vx::array::reserve(triangles, outline.size > 0 ? (outline.size - 1) * 3 : 0);
  for (u32 i = 0; i + 1 < outline.size; ++i) {
    vx::array::push_back(triangles, centre);
    vx::array::push_back(triangles, outline[i + 1]);
    vx::array::push_back(triangles, outline[i]);
  }
  fill_points(*ctx, triangles, color, user, fn);
}

void quad(u32 context, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, const f32 color[4], void* user,
          VertexExtraFn fn) {
  Context* ctx = lookup(context, "quad");
  if (!ctx) return;
  Context& c = *ctx;
  if (!room_for(c, 6, "quad")) return;
  // The six vertices of push_rect (triangles c3-c0-c2 and c2-c0-c1), written
  // in place: one growth check per stream instead of one per float.
  f32 cx[4], cy[4];
  rect_corners(x, y, width, height, angle, cx, cy);
  static constexpr int kOrder[6] = {3, 0, 2, 2, 0, 1};
  const u32 first = c.positions.size;
  ensure_room(c.positions, 24);
  ensure_room(c.colors, 24);
  ensure_room(c.extras, 24);
  f32* p = c.positions.data + first;
  f32* col = c.colors.data + c.colors.size;
  for (int v = 0; v < 6; ++v) {
    p[v * 4 + 0] = cx[kOrder[v]];
    p[v * 4 + 1] = cy[kOrder[v]];
    p[v * 4 + 2] = z;
    p[v * 4 + 3] = 1.0f;
    std::memcpy(col + v * 4, color, 4 * sizeof(f32));
  }
  c.positions.size += 24;
  c.colors.size += 24;
  if (!fn) {
    std::memset(c.extras.data + c.extras.size, 0, 24 * sizeof(f32));
    c.extras.size += 24;
    return;
  }
  for (u32 v = 0; v < 6; ++v) push_extra(c, fn, user, c.positions.data + first + v * 4, 0.0f);
}

void ngon(u32 context, Point3 centre, f32 rx, f32 ry, i32 sides, f32 start, const Style& style, void* user,
          VertexExtraFn fn) {
  if (!lookup(context, "ngon")) return;
  vx::TempAllocator<2048> temp;
  PointList points(temp);
  geo::push_ngon_outline(centre, rx, ry, sides, start, points);
  path(context, points.data, points.size, style, true, user, fn);
}

void ngon_solid(u32 context, Point3 centre, f32 rx, f32 ry, i32 sides, f32 start, const f32 color[4], void* user,
                VertexExtraFn fn) {
  Context* ctx = lookup(context, "ngon_solid");
  if (!ctx) return;
  vx::TempAllocator<2048> temp;
  PointList points(temp);
  geo::push_ngon_solid(centre, rx, ry, sides, start, points);
  fill_points(*ctx, points, color, user, fn);
}

void ring(u32 context, Point3 centre, f32 rx, f32 ry, f32 start, f32 end, i32 smoothness, const Style& style,
          void* user, VertexExtraFn fn) {
  if (!lookup(context, "ring")) return;
  vx::TempAllocator<2048> temp;
  PointList points(temp);
  geo::push_arc(centre, rx, ry, start, end, smoothness, points);
  // push_arc closes a full turn by repeating its first point.
  const bool closed = points.size >= 2 && points[0].x == points[points.size - 1].x &&
                      points[0].y == points[points.size - 1].y;
  if (!path_strokable(points.data, points.size, closed)) return;  // too few segments to stroke
  path(context, points.data, points.size, style, closed, user, fn);
}

void circle(u32 context, Point3 centre, f32 rx, f32 ry, f32 start, f32 end, i32 smoothness, const f32 color[4],
            void* user, VertexExtraFn fn) {
  Context* ctx = lookup(context, "circle");
  if (!ctx) return;
  vx::TempAllocator<2048> temp;
  PointList points(temp);
  geo::push_circle(centre, rx, ry, start, end, smoothness, points);
  fill_points(*ctx, points, color, user, fn);
}

namespace {

// Records the extra values of the text just added to a list of `count`
// texts; the first text given some makes every text of the context carry them.
void note_extra(Context& c, vx::Array<TextExtra>& extras, u32 count, const TextExtra* extra) {
  if (extra && !c.text_extras) c.text_extras = true;
  if (!c.text_extras) return;
  const TextExtra none;
  while (extras.size + 1 < count) vx::array::push_back(extras, none);
  vx::array::push_back(extras, extra ? *extra : none);
}

// The values text() lays a pooled text out from.
struct TextRequest {
  const char* string;
  u32 length;
  u32 font;
  f64 size;
  const f32* color;
  ID32 state;
  u32 style;
  i32 max_visible;  // as the text keeps it
  f32 width, height;
  u8 align, align_vertical;
  ID32 language;
};

bool same_color(const f32 a[4], const f32 b[4]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3]; }

// True when the string has none of the characters that start markup (a
// backslash, `#`, `[`, `]`, `*`): it is then its own plain text, without tags.
bool plain_string(const char* s, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    const char ch = s[i];
    if (ch == '\\' || ch == '#' || ch == '[' || ch == ']' || ch == '*') return false;
  }
  return true;
}

// Whether a pooled text already holds the layout `want` would give it: text()
// laid it out last from the same values (in the same language), nothing set
// it or laid it out again since, its string has no markup (whose tags may
// name assets), and the one font it drew with (and its face and text style)
// is still live. A game that draws the same labels every frame then lays
// each out once instead of every frame.
bool keeps_layout(Render* r, const Text& t, const TextRequest& want) {
  const TextDrawKey& k = t.draw_key;
  if (!k.valid) return false;
  if (k.font != want.font || k.size != want.size || !same_color(k.color, want.color) || k.state != want.state ||
      k.style != want.style || k.max_visible != want.max_visible || k.width != want.width ||
      k.height != want.height || k.align != want.align || k.align_vertical != want.align_vertical ||
      k.language != want.language)
    return false;
  if (t.font != k.font || t.size != k.size || !same_color(t.color, k.color) || t.state != k.state ||
      t.style != k.style || t.max_visible != k.max_visible || t.bounds[0] != 0 || t.bounds[1] != 0 ||
      t.bounds[2] != k.width || t.bounds[3] != k.height || t.align != k.align ||
      t.align_vertical != k.align_vertical || t.material != k.material || t.draw_count != k.draw_count ||
      t.glyph_count != k.glyph_count || t.attributes.size != 0 || t.user_attributes.size != 0)
    return false;
  if (!t.string || (u32)t.bytes != want.length || !plain_string(want.string, want.length) ||
      (want.length > 0 && std::memcmp(t.string, want.string, want.length) != 0))
    return false;
  const Font* f = get_font(r, want.font);
  if (t.layout_font != want.font || !f || !asset_pools(r).faces.valid(f->face)) return false;
  if (want.style != 0) {
    FontStyle style;
    style.handle = 0;
    font_style_resolve(r, want.style, 0, style);
    if (style.handle != want.style) return false;
  }
  return true;
}

void remember_layout(Text& t, const TextRequest& want) {
  TextDrawKey& k = t.draw_key;
  k.valid = true;
  k.font = want.font, k.size = want.size;
  std::memcpy(k.color, want.color, sizeof k.color);
  k.state = want.state, k.style = want.style, k.max_visible = want.max_visible;
  k.width = want.width, k.height = want.height;
  k.align = want.align, k.align_vertical = want.align_vertical;
  k.language = want.language;
  k.material = t.material, k.draw_count = t.draw_count, k.glyph_count = t.glyph_count;
}

}  // namespace

namespace {

// text(), and with `show` false lay_out_text(): the caller's text `existing`
// laid out alike but left out of the context's drawing.
u32 text_in(u32 context, const f32 bounds[4], f32 z, const char* string, f32 size, u32 font, const f32 color[4],
            u8 align, u8 valign, i32 visible, ID32 color_state, i32 text_style, u32 existing, const TextExtra* extra,
            bool show) {
  Context* ctx = lookup(context, "text");
  if (!ctx) return 0;
  Context& c = *ctx;
  Render* r = c.render;
  if (!valid_font(r, font)) {
    vexa::log::error("vexa / render / draw / text: invalid font {}\n", font);
    return 0;
  }
  u32 t = 0;
  const TextRequest want{string ? string : "",
                         string ? (u32)std::strlen(string) : 0u,
                         font,
                         (f64)size,
                         color,
                         color_state,
                         (u32)text_style,
                         visible < -1 ? 0 : visible,
                         bounds[2],
                         bounds[3],
                         align,
                         valign,
                         vexa::loc::get_language()};
  bool laid_out = false;
  auto configure = [&](u32 handle) {
    text_set_font(r, handle, font);
    text_set_size(r, handle, size);
    text_set_color(r, handle, color);
    text_set_state(r, handle, color_state);
    text_set_style(r, handle, (u32)text_style);
    text_set_max_visible(r, handle, visible);
  };
  if (existing) {
    if (!valid_text(r, existing)) {
      vexa::log::error("vexa / render / draw / text: the text {:#x} to draw is not live\n", existing);
      return 0;
    }
    t = existing;
    configure(t);
    if (show) {
      text_set_set(r, t, 0);
      note_kind(c, kDrawnCallerTexts);
      vx::array::push_back(c.external_texts, t);
      note_extra(c, c.external_texts_extra, c.external_texts.size, extra);
    }
  } else {
    if (c.free_texts.size > 0) {
      const u64 entry = vx::array::back(c.free_texts);
      vx::array::pop_back(c.free_texts);
      t = (u32)(entry >> 32);
      Text* record = get_text(r, t);
      laid_out = record && keeps_layout(r, *record, want);
      // A kept layout still counts as a use of the text's storage.
      if (laid_out) text_shrink_storage(*record);
      if (!laid_out) {
        text_attr_clear(r, t);
        configure(t);
      }
      text_set_set(r, t, 0);
    } else {
      const u32 material = material_clone(r, c.material_font);
      if (!material) return 0;
      t = create_text(r, material, size, font, color, 0);
      text_set_state(r, t, color_state);
      text_set_style(r, t, (u32)text_style);
      text_set_max_visible(r, t, visible);
    }
    note_kind(c, kDrawnTexts);
    vx::array::push_back(c.texts, t);
    note_extra(c, c.texts_extra, c.texts.size, extra);
  }
  if (!laid_out) {
    text_set_text_buffer(r, t, want.string, (i32)want.length);
    const f32 local[4] = {0, 0, bounds[2], bounds[3]};
    text_set_bounds(r, t, local);
    text_set_align(r, t, align, valign);
    // A pooled text is laid out only: the context's commit copies its glyphs
    // into a batch, or uploads them when the text is shown by its own
    // geometry. A text the caller owns is committed as its owner would.
    if (existing) text_commit(r, t);
    else text_layout(r, t);
    if (Text* record = get_text(r, t)) {
      if (existing) record->draw_key.valid = false;
      else remember_layout(*record, want);
    }
  }
  if (!show) return t;
  // world × translation(x, y, z): only the fourth column changes.
  f32 m[16];
  std::memcpy(m, c.world, sizeof m);
  const f32 x = bounds[0], y = bounds[1];
  for (int row = 0; row < 4; ++row)
    m[12 + row] = c.world[row] * x + c.world[4 + row] * y + c.world[8 + row] * z + c.world[12 + row];
  text_set_world_matrix(r, t, m);
  return t;
}

}  // namespace

u32 text(u32 context, const f32 bounds[4], f32 z, const char* string, f32 size, u32 font, const f32 color[4],
         u8 align, u8 valign, i32 visible, ID32 color_state, i32 text_style, u32 existing,
         const TextExtra* extra) {
  return text_in(context, bounds, z, string, size, font, color, align, valign, visible, color_state, text_style,
                 existing, extra, true);
}

u32 lay_out_text(u32 context, const f32 bounds[4], const char* string, f32 size, u32 font, const f32 color[4],
                 u8 align, u8 valign, i32 visible, ID32 color_state, i32 text_style, u32 text) {
  if (!text) return 0;
  return text_in(context, bounds, 0, string, size, font, color, align, valign, visible, color_state, text_style,
                 text, nullptr, false);
}

void image(u32 context, f32 x, f32 y, f32 z, f32 width, f32 height, f32 angle, const f32 color[4],
           const f32 uv[4], u32 material, void* user, VertexExtraFn fn) {
  Context* ctx = lookup(context, "image");
  if (!ctx) return;
  Context& c = *ctx;
  Render* r = c.render;
  if (material == 0) return;  // no material: nothing to draw with
  if (!valid_material(r, material)) {
    vexa::log::error("vexa / render / draw / image: material {:#x} is not live, image skipped\n", material);
    return;
  }
  note_kind(c, kDrawnImages);
  ImageBatch* batch = image_batch(c, material);
  if (!batch) return;
  if (!room_for_batch(*batch)) return;
  ImageBatch& b = *batch;
  ensure_room(b.positions, 24);
  ensure_room(b.colors, 24);
  ensure_room(b.uvs, 12);
  ensure_room(b.extras, 24);
  const u32 first = b.positions.size;
  geo::push_rect(x, y, z, 1.0f, angle, width, height, b.positions);
  geo::push_rect_colors(color[0], color[1], color[2], color[3], b.colors);
  geo::push_rect_uvs(uv[0], uv[1], uv[2], uv[3], b.uvs);
  for (u32 v = 0; v < 6; ++v) {
    f32 e[4] = {0, 0, 0, 0};
    const f32* p = b.positions.data + first + v * 4;
    if (fn) fn(e, user, p, p + 1, p + 2);
    push_values(b.extras, e, 4);
  }
}

void show_aside(u32 context, const Aside& aside) {
  Context* ctx = lookup(context, "show_aside");
  if (!ctx || !aside.held) return;
  Context& c = *ctx;
  Render* r = c.render;
  if (aside.indices_3d.size > 0 && c.vertex_base_3d + aside.vertices_3d <= kMaxVertices3D) {
    const u32 base = (u32)c.vertex_base_3d;
    ensure_room(c.indices_3d, aside.indices_3d.size);
    for (u32 i : aside.indices_3d) c.indices_3d.data[c.indices_3d.size++] = i + base;
    push_values(c.positions_3d, aside.positions_3d.data, aside.positions_3d.size);
    push_values(c.next_3d, aside.next_3d.data, aside.next_3d.size);
    push_values(c.previous_3d, aside.previous_3d.data, aside.previous_3d.size);
    push_values(c.colors_3d, aside.colors_3d.data, aside.colors_3d.size);
    c.vertex_base_3d += aside.vertices_3d;
  }
  // The aside's segments in order, then whatever no segment holds (drawn by
  // a context that was not grouped), kind by kind.
  vx::TempAllocator<256> temp;
  vx::Array<Segment> segments(temp);
  push_values(segments, aside.segments.data, aside.segments.size);
  vx::array::push_back(segments, Segment{kDrawnShapes, aside.positions.size / 4});
  vx::array::push_back(segments, Segment{kDrawnCallerTexts, aside.external_texts.size});
  vx::array::push_back(segments, Segment{kDrawnTexts, aside.texts.size});
  vx::array::push_back(segments, Segment{kDrawnImages, aside.images.size});
  u32 start[kDrawnKinds] = {0, 0, 0, 0, 0};
  for (const Segment& s : segments) {
    const u32 from = start[s.kind], to = s.end;
    if (to <= from) continue;
    start[s.kind] = to;
    if (s.kind == kDrawnShapes) {
      if (!room_for(c, to - from, "shape")) continue;
      note_kind(c, kDrawnShapes);
      push_values(c.positions, aside.positions.data + from * 4, (to - from) * 4);
      push_values(c.colors, aside.colors.data + from * 4, (to - from) * 4);
      push_values(c.extras, aside.extras.data + from * 4, (to - from) * 4);
    } else if (s.kind == kDrawnTexts || s.kind == kDrawnCallerTexts) {
      const bool pooled = s.kind == kDrawnTexts;
      const vx::Array<u32>& list = pooled ? aside.texts : aside.external_texts;
      const vx::Array<TextExtra>& extras = pooled ? aside.texts_extra : aside.external_texts_extra;
      for (u32 k = from; k < to; ++k) {
        const u32 t = list[k];
        if (!valid_text(r, t)) continue;
        // A pooled text was laid out only: it is shown by its own geometry.
        if (pooled)
          if (Text* record = get_text(r, t)) text_upload(r, *record);
        note_kind(c, kDrawnCallerTexts);
        vx::array::push_back(c.external_texts, t);
        note_extra(c, c.external_texts_extra, c.external_texts.size, k < extras.size ? &extras.data[k] : nullptr);
      }
    } else if (s.kind == kDrawnImages) {
      for (u32 k = from; k < to; ++k) {
        const ImageBatch& src = *c.batches[aside.images[k]];
        if (src.positions.size == 0 || !valid_material(r, src.material)) continue;
        note_kind(c, kDrawnImages);
        ImageBatch* b = image_batch(c, src.material);
        if (!b || (u64)b->positions.size + src.positions.size > kMaxStreamFloats) continue;
        push_values(b->positions, src.positions.data, src.positions.size);
        push_values(b->colors, src.colors.data, src.colors.size);
        push_values(b->uvs, src.uvs.data, src.uvs.size);
        push_values(b->extras, src.extras.data, src.extras.size);
      }
    }
  }
}

void release_aside(u32 context, Aside& aside) {
  if (!aside.held) return;
  Context* ctx = get(context);
  Render* r = aside.render;
  if (!ctx) {
    for (u32 t : aside.texts)
      if (r && valid_text(r, t)) {
        destroy_material(r, text_get_material(r, t));
        destroy_text(r, t);
      }
  } else {
    Context& c = *ctx;
    // What the last commit showed (these texts among it) may still be read.
    const bool read = queue_reads_since(c.render, QueueMark{c.shown_replays, c.shown_submits});
    if (read) c.held_replays = c.render->replays;
    for (u32 t : aside.texts) {
      if (!valid_text(c.render, t)) continue;
      text_set_set(c.render, t, 0);
      vx::array::push_back(read ? c.held_texts : c.free_texts,
                           (u64)text_get_material(c.render, t) | ((u64)t << 32));
    }
    for (u32 i : aside.images) {
      ImageBatch& b = *c.batches[i];
      vx::array::clear(b.positions);
      vx::array::clear(b.colors);
      vx::array::clear(b.uvs);
      vx::array::clear(b.extras);
      vx::array::push_back(c.free_images, i);
    }
  }
  for (vx::Array<f32>* a : {&aside.positions, &aside.colors, &aside.extras, &aside.positions_3d, &aside.next_3d,
                            &aside.previous_3d, &aside.colors_3d})
    vx::array::clear(*a);
  for (vx::Array<u32>* a : {&aside.indices_3d, &aside.texts, &aside.external_texts, &aside.images})
    vx::array::clear(*a);
  vx::array::clear(aside.texts_extra);
  vx::array::clear(aside.external_texts_extra);
  vx::array::clear(aside.segments);
  aside.vertices_3d = 0;
  aside.held = false;
}

}  // namespace vexa::render::draw
