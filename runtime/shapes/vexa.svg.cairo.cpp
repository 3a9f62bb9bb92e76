// The cairo calls of SVG rasterising, loaded when the first one is made.
//
// cairo brings pixman, fontconfig, expat and the X rendering libraries with
// it, whose loading and relocation every start-up paid while most games
// never rasterise a drawing: they are opened at the first call
// (io/vexa.lazy_library.h). Without the library the stride query fails, so
// rasterising answers false before anything else is called.
//
// A function the rasteriser starts to call must be added here, with the
// signature of its declaration (the compiler checks it against the header).

#include <cairo.h>

#include "io/vexa.lazy_library.h"

namespace {

// The version the engine was built against.
vexa::lazy::Library g_cairo{"libcairo.so.2"};

}  // namespace

// Surfaces.
VEXA_LAZY_FORWARD(g_cairo, int, cairo_format_stride_for_width, (cairo_format_t format, int width), (format, width),
                  -1)
VEXA_LAZY_FORWARD(g_cairo, cairo_surface_t*, cairo_image_surface_create_for_data,
                  (unsigned char* data, cairo_format_t format, int width, int height, int stride),
                  (data, format, width, height, stride), nullptr)
VEXA_LAZY_FORWARD(g_cairo, cairo_status_t, cairo_surface_status, (cairo_surface_t * surface), (surface),
                  CAIRO_STATUS_NO_MEMORY)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_surface_flush, (cairo_surface_t * surface), (surface), (void)0)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_surface_destroy, (cairo_surface_t * surface), (surface), (void)0)

// Contexts and their state.
VEXA_LAZY_FORWARD(g_cairo, cairo_t*, cairo_create, (cairo_surface_t * target), (target), nullptr)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_destroy, (cairo_t * cr), (cr), (void)0)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_set_antialias, (cairo_t * cr, cairo_antialias_t antialias), (cr, antialias),
                  (void)0)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_scale, (cairo_t * cr, double sx, double sy), (cr, sx, sy), (void)0)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_set_source_rgba, (cairo_t * cr, double red, double green, double blue, double alpha),
                  (cr, red, green, blue, alpha), (void)0)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_set_fill_rule, (cairo_t * cr, cairo_fill_rule_t fill_rule), (cr, fill_rule),
                  (void)0)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_set_line_width, (cairo_t * cr, double width), (cr, width), (void)0)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_set_line_cap, (cairo_t * cr, cairo_line_cap_t line_cap), (cr, line_cap), (void)0)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_set_line_join, (cairo_t * cr, cairo_line_join_t line_join), (cr, line_join),
                  (void)0)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_set_miter_limit, (cairo_t * cr, double limit), (cr, limit), (void)0)

// Paths and painting.
VEXA_LAZY_FORWARD(g_cairo, void, cairo_new_path, (cairo_t * cr), (cr), (void)0)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_move_to, (cairo_t * cr, double x, double y), (cr, x, y), (void)0)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_curve_to,
                  (cairo_t * cr, double x1, double y1, double x2, double y2, double x3, double y3),
                  (cr, x1, y1, x2, y2, x3, y3), (void)0)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_close_path, (cairo_t * cr), (cr), (void)0)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_fill_preserve, (cairo_t * cr), (cr), (void)0)
VEXA_LAZY_FORWARD(g_cairo, void, cairo_stroke_preserve, (cairo_t * cr), (cr), (void)0)
