// Rasterising a drawing with cairo: every path filled with its fill rule and
// then stroked, anti-aliased, into an image surface over the caller's buffer;
// cairo's premultiplied native-endian ARGB words are then turned into
// straight RGBA bytes in place.
#include <cairo.h>

#include <cstring>

#include "shapes/vexa.svg.h"

namespace vexa::shapes::svg {

namespace {

// Replaces the context's current path with this one, in drawing units. Points are a start followed
// by triples of two control points and an end, so 7 points make two curves; one or two left over
// at the end are ignored.
void trace(cairo_t* cr, const Path& path) {
  cairo_new_path(cr);
  for (const Subpath& sp : path.subpaths) {
    if (sp.points.empty()) continue;
    cairo_move_to(cr, sp.points[0].x, sp.points[0].y);
    for (size_t i = 1; i + 2 < sp.points.size(); i += 3) {
      const Vec2 &a = sp.points[i], &b = sp.points[i + 1], &c = sp.points[i + 2];
      cairo_curve_to(cr, a.x, a.y, b.x, b.y, c.x, c.y);
    }
    // Closing joins the last point to the first with the line join; an open subpath gets caps at
    // its ends when stroked.
    if (sp.closed) cairo_close_path(cr);
  }
}

void source(cairo_t* cr, const Paint& p) {
  cairo_set_source_rgba(cr, p.rgba[0] / 255.0, p.rgba[1] / 255.0, p.rgba[2] / 255.0, p.rgba[3] / 255.0);
}

}  // namespace

bool rasterise(const Drawing& drawing, double scale, u8* rgba, u32 width, u32 height) {
  if (!rgba || width == 0 || height == 0 || width > 32767 || height > 32767) return false;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, (int)width);
  // unpremultiply walks the pixels as one unbroken run, so rows may have no padding between them.
  if (stride != (int)width * 4) return false;
  // cairo blends over what the buffer already holds, so it must start fully transparent.
  std::memset(rgba, 0, (size_t)width * 4 * height);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(rgba, CAIRO_FORMAT_ARGB32, (int)width, (int)height,
                                                                 stride);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  // Set before any path is traced, and it applies to strokes too: a width of 2 at scale 3 covers 6
  // pixels.
  cairo_scale(cr, scale, scale);
  for (const Path& path : drawing.paths) {
    trace(cr, path);
    if (!path.fill.none) {
      cairo_set_fill_rule(cr, path.fill_rule == FillRule::evenodd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      source(cr, path.fill);
      // The path is kept for the stroke below, which then paints over the fill.
      cairo_fill_preserve(cr);
    }
    if (!path.stroke.none) {
      cairo_set_line_width(cr, path.stroke_width);
      cairo_set_line_cap(cr, path.cap == LineCap::round    ? CAIRO_LINE_CAP_ROUND
                             : path.cap == LineCap::square ? CAIRO_LINE_CAP_SQUARE
                                                           : CAIRO_LINE_CAP_BUTT);
      cairo_set_line_join(cr, path.join == LineJoin::round   ? CAIRO_LINE_JOIN_ROUND
                              : path.join == LineJoin::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                             : CAIRO_LINE_JOIN_MITER);
      cairo_set_miter_limit(cr, path.miter_limit);
      source(cr, path.stroke);
      cairo_stroke_preserve(cr);
    }
  }
  cairo_destroy(cr);
  // Pending drawing must reach the buffer before its words are read directly.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  unpremultiply(rgba, (size_t)width * height);
  return true;
}

void unpremultiply(u8* rgba, size_t count) { unpremultiply(rgba, rgba, count); }

// The two buffers may be the same, since each word is read whole before its four bytes are
// written.
void unpremultiply(const u8* words, u8* rgba, size_t count) {
  // Premultiplied 0xAARRGGBB words to straight R, G, B, A bytes.
  for (size_t i = 0; i < count; ++i) {
    u8* px = rgba + i * 4;
    u32 word;
    std::memcpy(&word, words + i * 4, 4);
    const u32 a = word >> 24;
    u32 r = (word >> 16) & 0xff, g = (word >> 8) & 0xff, b = word & 0xff;
    if (a != 0 && a != 255) {
      // Rounded to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0 would divide
      // by zero, and 255 needs no change.
      r = (r * 255 + a / 2) / a, g = (g * 255 + a / 2) / a, b = (b * 255 + a / 2) / a;
    }
    // A channel larger than its alpha comes out above 255 (130 at alpha 128 gives 259) and would
    // wrap in the cast without the clamp.
    px[0] = (u8)(r > 255 ? 255 : r), px[1] = (u8)(g > 255 ? 255 : g), px[2] = (u8)(b > 255 ? 255 : b), px[3] = (u8)a;
  }
}

}  // namespace vexa::shapes::svg
