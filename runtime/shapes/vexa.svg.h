#pragma once
// SVG drawings: the engine's own model of an SVG document (paths of cubic
// segments in drawing units with their fill and stroke), read from SVG text,
// measured, rasterised into an RGBA pixel buffer and tessellated into a
// coloured triangle mesh. The XML reader, the rasteriser and the polygon
// clipper are confined to the .cpp files:
//   vexa.svg.cpp         reading SVG text into a Drawing, exact bounds
//   vexa.svg.raster.cpp  rasterising a Drawing into RGBA pixels
//   vexa.svg.mesh.cpp    flattening curves and tessellating fills
//   vexa.svg.rsvg.cpp    drawing SVG text whole through librsvg, in a drawing
//                        process kept between drawings and stopped when a
//                        drawing runs past its time
// Any thread and no shared state, except render_text: main thread only (it
// keeps one drawing process).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vx/types.h"

namespace vexa::shapes::svg {

struct Vec2 {
  double x = 0.0;
  double y = 0.0;
};

// One subpath: its start point, then three points per cubic segment (two
// control points and the end point). Lines, quadratic curves and arcs are
// stored as cubics.
struct Subpath {
  std::vector<Vec2> points;
  bool closed = false;
};

// A linear or radial gradient (pad spread) in drawing units: `to_gradient`
// (a, b, c, d, e, f as SVG writes a matrix) takes a drawing point into the
// gradient's own space, where the linear one runs from (x1, y1) to (x2, y2)
// and the radial one from its centre (cx, cy) out to radius r. Stop colours
// are straight RGBA with the stop's opacity in alpha.
struct GradientStop {
  double offset = 0.0;
  u8 rgba[4] = {0, 0, 0, 255};
};
struct Gradient {
  bool radial = false;
  double x1 = 0.0, y1 = 0.0, x2 = 1.0, y2 = 0.0;
  double cx = 0.5, cy = 0.5, r = 0.5;
  double to_gradient[6] = {1, 0, 0, 1, 0, 0};
  std::vector<GradientStop> stops;  // at least one, offsets rising
};

// A solid colour, straight (not premultiplied) RGBA, or a gradient whose
// colours' alpha is multiplied by rgba[3]; `none` paints nothing.
struct Paint {
  bool none = true;
  u8 rgba[4] = {0, 0, 0, 255};
  std::shared_ptr<const Gradient> gradient;
};

// The colour the paint gives the drawing point (x, y).
void paint_color(const Paint& paint, double x, double y, u8 out[4]);

enum class FillRule : u8 { nonzero, evenodd };
enum class LineCap : u8 { butt, round, square };
enum class LineJoin : u8 { miter, round, bevel };

// A shape in drawing units with every transform already applied. Opacity
// (the element's and its groups') is folded into the paints' alpha.
struct Path {
  std::vector<Subpath> subpaths;
  Paint fill;
  Paint stroke;
  FillRule fill_rule = FillRule::nonzero;
  double stroke_width = 1.0;
  LineCap cap = LineCap::butt;
  LineJoin join = LineJoin::miter;
  double miter_limit = 4.0;
};

struct Drawing {
  std::vector<Path> paths;  // in document (painting) order
};

struct Bounds {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
  bool empty = true;  // no path has a point
};

// Reads SVG text into `out` (cleared first). Lengths in the text are read
// as pixels at `dpi` (a length in "mm" is mm / 25.4 * dpi pixels), then the
// whole drawing is expressed in `units` ("px", "pt", "pc", "mm", "cm", "in";
// an empty text means "px"). False, with `error` holding the XML reader's
// message, for text that is not well-formed XML or has no <svg> root; also
// false for units or a dpi that cannot be used. Elements and attributes the
// model does not read are skipped.
bool parse(std::string_view text, std::string_view units, float dpi, Drawing& out, std::string& error);

// True for the units parse takes ("px", "pt", "pc", "mm", "cm", "in" or empty).
bool units_known(std::string_view units);

// The bounds of every path's geometry (curve extremes, not control points;
// stroke widths are not included).
Bounds exact_bounds(const Drawing& drawing);

// Rasterises the drawing, scaled by `scale` about the origin, anti-aliased,
// into `rgba` (width * height * 4 bytes, rows of width * 4 bytes, straight
// alpha). The buffer is cleared to transparent first. False when cairo
// refuses the size (each side from 1 to 32767).
bool rasterise(const Drawing& drawing, double scale, u8* rgba, u32 width, u32 height);

// cairo's premultiplied native-endian ARGB words, `count` of them, turned
// into straight R, G, B, A bytes in place, or from `words` into `rgba`.
void unpremultiply(u8* rgba, size_t count);
void unpremultiply(const u8* words, u8* rgba, size_t count);

// The longest SVG text render_text takes.
inline constexpr size_t kMaxTextBytes = 16u << 20;

// The processor time render_text lets a drawing use.
inline constexpr double kMaxDrawSeconds = 1.0;
// The wall-clock time it lets a drawing take, as a multiple of that: room
// for a drawing that waits, or shares busy cores with other processes.
inline constexpr double kWallTimesDrawTime = 10.0;

// How render_text ended: the pixels hold the drawing (or nothing was to be
// drawn); nothing was drawn; or the drawing ran past its time and was stopped
// (nothing drawn either).
enum class Rendered : u8 { drawn, failed, stopped };

// Draws SVG text with librsvg (all of SVG 1.1 with CSS; lengths in absolute
// units taken at `dpi`) into `rgba` (width * height * 4 bytes, straight
// alpha, cleared first), scaled about the origin so that the far edge of the
// drawing's geometry, x1 or y1 of its bounds whichever is larger, meets
// `width`. No file or URL the text names is loaded. The reader's and
// renderer's messages are appended to `reports`. The drawing runs in a
// drawing process, started at the first drawing and kept for the next ones,
// which is killed when the drawing has used `seconds` of processor time or
// kWallTimesDrawTime times that on the wall clock, so the call ends in
// bounded time whatever the text asks for; the next drawing starts a new one.
// The drawing process also ends after ten seconds without a drawing.
// Nothing is drawn for a size from 1 to 32767 per side not met, text longer
// than kMaxTextBytes, text librsvg cannot read or render, librsvg missing, or
// a drawing stopped; a drawing with nothing right of or below the origin
// draws nothing and counts as drawn. Main thread only.
Rendered render_text(std::string_view text, float dpi, u8* rgba, u32 width, u32 height,
                     std::vector<std::string>& reports, double seconds = kMaxDrawSeconds);

// The drawing process render_text keeps: its process id, 0 while there is
// none; and ending it (the next drawing starts another).
int drawing_process();
void end_drawing_process();

// A coordinate as a 32-bit float, held to the float range (a cast of a
// larger double is undefined).
f32 to_f32(double v);

// One mesh vertex: position, then red, green, blue and alpha bytes.
struct MeshVertex {
  f32 x = 0.0f;
  f32 y = 0.0f;
  u8 rgba[4] = {0, 0, 0, 0};
};
static_assert(sizeof(MeshVertex) == 12);

// A triangle list: three indices per triangle into `vertices`.
struct Mesh {
  std::vector<MeshVertex> vertices;
  std::vector<u32> indices;
};

// How curves are cut into lines: a curve is split in halves until its
// control points lie within `tolerance` of its chord, or `recursion` halvings
// deep (at most kMaxRecursion).
inline constexpr int kMaxRecursion = 6;
struct Flatten {
  double tolerance = 0.25;
  int recursion = kMaxRecursion;
};

// Appends the flattened outline of a subpath to `out` (its start point
// first; the closing line is implied).
void flatten(const Subpath& subpath, const Flatten& options, std::vector<Vec2>& out);

// What tessellate_fills spends at most on the crossings of a drawing's
// outlines, summed over its paths: the crossings found (each becomes work
// for the merge and the triangulation) and the pairs of edges tested for one;
// and on merging the outlines of paths that need it (those whose outlines
// cross or run along each other, or several under the nonzero rule): the
// merge's steps, an edge for each distinct height it spans.
inline constexpr size_t kMaxCrossings = 10000;
inline constexpr size_t kMaxCrossingTests = 50000000;
inline constexpr size_t kMaxMergeSteps = 20000000;

// The fills of the drawing as triangles in painting order, each vertex with
// its path's fill colour (a gradient's colour at the vertex). Overlaps within one path follow its fill rule.
// Strokes are not tessellated. A fill that cannot be merged or triangulated
// is left out of the mesh (the others stay in it): false, with `error`
// naming the last such path and why. So is a fill whose outlines cross each
// other more often than what is left of kMaxCrossings, need more tests than
// what is left of kMaxCrossingTests to be counted, or more steps than what is
// left of kMaxMergeSteps to be merged: the time spent grows with the edges
// and the crossings allowed, never with their square.
bool tessellate_fills(const Drawing& drawing, const Flatten& options, Mesh& out, std::string& error);

}  // namespace vexa::shapes::svg
