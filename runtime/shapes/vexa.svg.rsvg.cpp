// SVG text drawn by librsvg over cairo: all of SVG 1.1 with CSS, gradients,
// patterns, text, <use>, clipping, masks and filters.
//
// librsvg (with glib, pango and gdk-pixbuf behind it) is opened at the first
// drawing, as cairo is (io/vexa.lazy_library.h): most games never draw one.
// The text is read without a base location, so librsvg resolves no reference
// to another file or URL (images, <use> of other documents, XInclude, style
// sheets); only what the text itself holds, data: URLs included, is drawn.
// Its own limits on loaded and referenced elements stay on (no "unlimited"
// flag), which bounds the work a hostile text can ask for.

#include <librsvg/rsvg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "io/vexa.lazy_library.h"
#include "shapes/vexa.svg.h"

namespace {

// The version the engine was built against.
vexa::lazy::Library g_rsvg{"librsvg-2.so.2"};

// glib's own functions, found through librsvg's dependencies. They are looked
// up by hand, not forwarded under their names, so that nothing in the engine
// stands in for glib when another library has loaded it.
void free_error(GError* error) {
  static std::atomic<void (*)(GError*)> real{nullptr};
  if (!error) return;
  if (const auto fn = vexa::lazy::resolve<void (*)(GError*)>(g_rsvg, "g_error_free", real)) fn(error);
}
void unref(gpointer object) {
  static std::atomic<void (*)(gpointer)> real{nullptr};
  if (!object) return;
  if (const auto fn = vexa::lazy::resolve<void (*)(gpointer)>(g_rsvg, "g_object_unref", real)) fn(object);
}

}  // namespace

// A function the renderer starts to call must be added here, with the
// signature of its declaration (the compiler checks it against the header).
VEXA_LAZY_FORWARD(g_rsvg, RsvgHandle*, rsvg_handle_new_from_data, (const guint8* data, gsize data_len, GError** error),
                  (data, data_len, error), nullptr)
VEXA_LAZY_FORWARD(g_rsvg, void, rsvg_handle_set_dpi, (RsvgHandle * handle, double dpi), (handle, dpi), (void)0)
VEXA_LAZY_FORWARD(g_rsvg, gboolean, rsvg_handle_get_intrinsic_size_in_pixels,
                  (RsvgHandle * handle, gdouble* out_width, gdouble* out_height), (handle, out_width, out_height),
                  FALSE)
VEXA_LAZY_FORWARD(g_rsvg, void, rsvg_handle_get_intrinsic_dimensions,
                  (RsvgHandle * handle, gboolean* out_has_width, RsvgLength* out_width, gboolean* out_has_height,
                   RsvgLength* out_height, gboolean* out_has_viewbox, RsvgRectangle* out_viewbox),
                  (handle, out_has_width, out_width, out_has_height, out_height, out_has_viewbox, out_viewbox), (void)0)
VEXA_LAZY_FORWARD(g_rsvg, gboolean, rsvg_handle_get_geometry_for_layer,
                  (RsvgHandle * handle, const char* id, const RsvgRectangle* viewport, RsvgRectangle* out_ink_rect,
                   RsvgRectangle* out_logical_rect, GError** error),
                  (handle, id, viewport, out_ink_rect, out_logical_rect, error), FALSE)
VEXA_LAZY_FORWARD(g_rsvg, gboolean, rsvg_handle_render_document,
                  (RsvgHandle * handle, cairo_t* cr, const RsvgRectangle* viewport, GError** error),
                  (handle, cr, viewport, error), FALSE)

namespace vexa::shapes::svg {

namespace {

// The message of `error` (its trailing line feeds dropped), then the error freed.
void take_report(GError*& error, std::vector<std::string>& reports, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  reports.push_back(std::move(text));
  free_error(error);
  error = nullptr;
}

// The viewport the document is laid out in: its own size in pixels, else its
// view box's size, else 100 x 100 (what percentages of an unsized document
// are taken of).
RsvgRectangle document_viewport(RsvgHandle* handle) {
  RsvgRectangle viewport{0.0, 0.0, 100.0, 100.0};
  gdouble w = 0.0, h = 0.0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) && w > 0.0 && h > 0.0 && std::isfinite(w) &&
      std::isfinite(h)) {
    viewport.width = w, viewport.height = h;
    return viewport;
  }
  gboolean has_width = FALSE, has_height = FALSE, has_view_box = FALSE;
  RsvgLength width{}, height{};
  RsvgRectangle view_box{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width, &has_height, &height, &has_view_box, &view_box);
  if (has_view_box && view_box.width > 0.0 && view_box.height > 0.0 && std::isfinite(view_box.width) &&
      std::isfinite(view_box.height))
    viewport.width = view_box.width, viewport.height = view_box.height;
  return viewport;
}

}  // namespace

bool render_text(std::string_view text, float dpi, u8* rgba, u32 width, u32 height, std::vector<std::string>& reports) {
  if (!rgba || width == 0 || height == 0 || width > 32767 || height > 32767) return false;
  std::memset(rgba, 0, (size_t)width * 4 * height);
  if (text.size() > kMaxTextBytes) {
    reports.push_back("the SVG text is longer than " + std::to_string(kMaxTextBytes) + " bytes");
    return false;
  }
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data((const guint8*)text.data(), text.size(), &error);
  if (!handle) {
    take_report(error, reports, "librsvg could not be loaded or read nothing");
    return false;
  }
  rsvg_handle_set_dpi(handle, dpi);
  const RsvgRectangle viewport = document_viewport(handle);

  // The far edge of what the drawing covers (x1 or y1, whichever is larger)
  // meets the image's width.
  RsvgRectangle ink{}, logical{};
  if (!rsvg_handle_get_geometry_for_layer(handle, nullptr, &viewport, &ink, &logical, &error)) {
    take_report(error, reports, "the drawing could not be measured");
    unref(handle);
    return false;
  }
  const double extent = std::max(logical.x + logical.width, logical.y + logical.height);
  if (!(extent > 0.0) || !std::isfinite(extent)) {
    reports.push_back("the drawing is empty (nothing below or right of the origin): nothing is drawn");
    unref(handle);
    return true;
  }
  const double scale = (double)width / extent;

  bool drawn = false;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, (int)width);
  if (stride == (int)width * 4) {
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(rgba, CAIRO_FORMAT_ARGB32, (int)width, (int)height, stride);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
      cairo_t* cr = cairo_create(surface);
      cairo_scale(cr, scale, scale);
      drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
      if (!drawn) take_report(error, reports, "the drawing could not be rendered");
      cairo_destroy(cr);
      cairo_surface_flush(surface);
    }
    cairo_surface_destroy(surface);
  }
  unref(handle);
  if (!drawn) {
    std::memset(rgba, 0, (size_t)width * 4 * height);
    return false;
  }
  unpremultiply(rgba, (size_t)width * height);
  return true;
}

}  // namespace vexa::shapes::svg
