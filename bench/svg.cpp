// SVG drawings: a generated drawing (300 shapes: curved petals, rounded
// rects with even-odd holes, circles and arcs in rotated groups) taken to a
// 1024 x 1024 image the way svg_to_image does it (read the text, take the
// bounds, rasterise, straight alpha) beside a plain cairo draw of the same
// paths already in cairo's hands (the peer: no reading, no conversion), and
// taken to a coloured triangle mesh the way svg_to_geometry does it (read,
// flatten, merge under the fill rule, triangulate) beside the outline
// triangulation of the same flattened rings with no reading and no merging.
// Long paths (a staircase of 10,000 and 100,000 unit segments, a comb of
// 2,000 to 16,000 teeth) show how the mesh's time grows with the segments,
// and a star of five million crossings
// how soon it is refused.
//
// SVG images: a 64 x 64 icon drawn by svg_to_image's drawing process (the
// call as a game makes it: the text handed over, drawn, the pixels handed
// back), beside librsvg drawing the same text in the bench's own process; and
// the same icon drawn while a thread spins on every core, counting the
// drawings that came back clear (none should).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <atomic>
#include <thread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "shapes/vexa.svg.h"
#include "shapes/vexa.triangulate.h"

namespace {

namespace svg = vexa::shapes::svg;
namespace tri = vexa::shapes::triangulate;

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

std::string make_drawing() {
  std::string s = "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'>";
  const char* colors[] = {"#e6194b", "#3cb44b", "#ffe119", "#4363d8", "#f58231", "#911eb4", "#46f0f0", "#f032e6"};
  int n = 0;
  for (int gy = 0; gy < 10; ++gy) {
    for (int gx = 0; gx < 10; ++gx, ++n) {
      const double cx = 50 + gx * 100, cy = 50 + gy * 100;
      s += "<g transform='rotate(" + number(n * 7.0) + " " + number(cx) + " " + number(cy) + ")' fill-opacity='0.8'>";
      // A flower of 8 cubic petals.
      s += "<path fill='" + std::string(colors[n % 8]) + "' d='M" + number(cx) + " " + number(cy);
      for (int k = 0; k < 8; ++k) {
        const double a0 = k * M_PI / 4, a1 = a0 + M_PI / 4;
        const double r = 40;
        s += " C" + number(cx + r * 1.4 * std::cos(a0)) + " " + number(cy + r * 1.4 * std::sin(a0)) + " " +
             number(cx + r * 1.4 * std::cos(a1)) + " " + number(cy + r * 1.4 * std::sin(a1)) + " " + number(cx) + " " +
             number(cy);
      }
      s += "Z'/>";
      // A rounded frame with an even-odd hole.
      s += "<path fill-rule='evenodd' fill='" + std::string(colors[(n + 3) % 8]) + "' d='M" + number(cx - 45) + " " +
           number(cy - 45) + " h90 v90 h-90 Z M" + number(cx - 38) + " " + number(cy - 38) +
           " h76 v76 h-76 Z' stroke='black' stroke-width='1'/>";
      // A circle and an arc wedge.
      s += "<circle cx='" + number(cx) + "' cy='" + number(cy) + "' r='10' fill='" + colors[(n + 5) % 8] + "'/>";
      s += "</g>";
    }
  }
  s += "</svg>";
  return s;
}

const std::string& drawing_text() {
  static const std::string text = make_drawing();
  return text;
}

const svg::Drawing& drawing() {
  static const svg::Drawing d = [] {
    svg::Drawing out;
    std::string error;
    svg::parse(drawing_text(), "px", 96.0f, out, error);
    return out;
  }();
  return d;
}

constexpr u32 kSide = 1024;

void BM_SvgToImage1024(benchmark::State& state) {
  std::vector<u8> pixels((size_t)kSide * kSide * 4);
  for (auto _ : state) {
    svg::Drawing d;
    std::string error;
    if (!svg::parse(drawing_text(), "px", 96.0f, d, error)) state.SkipWithError(error.c_str());
    const svg::Bounds b = svg::exact_bounds(d);
    svg::rasterise(d, kSide / std::max(b.x1, b.y1), pixels.data(), kSide, kSide);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["paths"] = (double)drawing().paths.size();
}
BENCHMARK(BM_SvgToImage1024)->Unit(benchmark::kMillisecond);

// The peer: the same paths, already as numbers, filled and stroked by cairo
// into a premultiplied surface, with nothing before or after.
void BM_PeerCairoDraw1024(benchmark::State& state) {
  const svg::Drawing& d = drawing();
  const double scale = kSide / std::max(svg::exact_bounds(d).x1, svg::exact_bounds(d).y1);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_scale(cr, scale, scale);
    for (const svg::Path& p : d.paths) {
      cairo_new_path(cr);
      for (const svg::Subpath& sp : p.subpaths) {
        cairo_move_to(cr, sp.points[0].x, sp.points[0].y);
        for (size_t i = 1; i + 2 < sp.points.size(); i += 3)
          cairo_curve_to(cr, sp.points[i].x, sp.points[i].y, sp.points[i + 1].x, sp.points[i + 1].y,
                         sp.points[i + 2].x, sp.points[i + 2].y);
        if (sp.closed) cairo_close_path(cr);
      }
      if (!p.fill.none) {
        cairo_set_fill_rule(cr, p.fill_rule == svg::FillRule::evenodd ? CAIRO_FILL_RULE_EVEN_ODD
                                                                      : CAIRO_FILL_RULE_WINDING);
        cairo_set_source_rgba(cr, p.fill.rgba[0] / 255.0, p.fill.rgba[1] / 255.0, p.fill.rgba[2] / 255.0,
                              p.fill.rgba[3] / 255.0);
        cairo_fill_preserve(cr);
      }
      if (!p.stroke.none) {
        cairo_set_line_width(cr, p.stroke_width);
        cairo_set_source_rgba(cr, p.stroke.rgba[0] / 255.0, p.stroke.rgba[1] / 255.0, p.stroke.rgba[2] / 255.0,
                              p.stroke.rgba[3] / 255.0);
        cairo_stroke_preserve(cr);
      }
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_PeerCairoDraw1024)->Unit(benchmark::kMillisecond);

constexpr svg::Flatten kFlatten{0.25, 6};

void BM_SvgToMesh(benchmark::State& state) {
  svg::Mesh mesh;
  for (auto _ : state) {
    svg::Drawing d;
    std::string error;
    if (!svg::parse(drawing_text(), "px", 96.0f, d, error)) state.SkipWithError(error.c_str());
    if (!svg::tessellate_fills(d, kFlatten, mesh, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(mesh.indices.data());
  }
  state.counters["vertices"] = (double)mesh.vertices.size();
  state.counters["triangles"] = (double)(mesh.indices.size() / 3);
}
BENCHMARK(BM_SvgToMesh)->Unit(benchmark::kMillisecond);

// The peer: each filled path's flattened rings triangulated as they are (no
// reading, no merging under the fill rule).
void BM_PeerTriangulateRings(benchmark::State& state) {
  struct Input {
    std::vector<tri::Point> points;
    std::vector<tri::Edge> edges;
  };
  std::vector<Input> inputs;
  for (const svg::Path& p : drawing().paths) {
    if (p.fill.none) continue;
    Input in;
    for (const svg::Subpath& sp : p.subpaths) {
      std::vector<svg::Vec2> ring;
      svg::flatten(sp, kFlatten, ring);
      // The closing point repeats the first; the ring closes by itself.
      if (ring.size() > 1 && ring.front().x == ring.back().x && ring.front().y == ring.back().y) ring.pop_back();
      const u32 base = (u32)in.points.size();
      for (const svg::Vec2& v : ring) in.points.push_back({v.x, v.y});
      for (tri::Edge e : tri::outline_edges((u32)ring.size())) in.edges.push_back({e.a + base, e.b + base});
    }
    inputs.push_back(std::move(in));
  }
  tri::Result r;
  size_t triangles = 0;
  for (auto _ : state) {
    triangles = 0;
    for (const Input& in : inputs) {
      tri::run(in.points, in.edges, r);
      triangles += r.tris.size();
    }
    benchmark::DoNotOptimize(triangles);
  }
  state.counters["triangles"] = (double)triangles;
}
BENCHMARK(BM_PeerTriangulateRings)->Unit(benchmark::kMillisecond);

// A long path of unit segments, a staircase closed by its diagonal
// ("M0 0 l1 0 l0 1 ... z"), taken to a mesh the way svg_to_geometry does it,
// at 10,000 and 100,000 segments: the time should grow with the segments.
std::string staircase(int segments) {
  std::string s = "<svg xmlns='http://www.w3.org/2000/svg'><path d='M0 0 ";
  for (int i = 0; i < segments / 2; ++i) s += "l1 0 l0 1 ";
  s += "z'/></svg>";
  return s;
}

// Takes `text` to a mesh once per iteration, as svg_to_geometry does.
void mesh_each_iteration(benchmark::State& state, const std::string& text) {
  svg::Mesh mesh;
  for (auto _ : state) {
    svg::Drawing d;
    std::string error;
    if (!svg::parse(text, "px", 96.0f, d, error)) state.SkipWithError(error.c_str());
    if (!svg::tessellate_fills(d, kFlatten, mesh, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(mesh.indices.data());
  }
  state.counters["triangles"] = (double)(mesh.indices.size() / 3);
}

void BM_SvgToMeshStaircase(benchmark::State& state) { mesh_each_iteration(state, staircase((int)state.range(0))); }
BENCHMARK(BM_SvgToMeshStaircase)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A comb of N teeth in one path ("L x 0 L x h L x+1 h L x+1 0", each tooth
// one unit wide, one unit apart and one unit taller than the last): an
// outline with no crossings whose edges nearly all span the same heights.
// The time should grow with the teeth.
std::string comb(int teeth) {
  std::string s = "<svg xmlns='http://www.w3.org/2000/svg'><path d='M0 0";
  for (int i = 0; i < teeth; ++i) {
    const std::string x = std::to_string(2 * i + 1), x1 = std::to_string(2 * i + 2), h = std::to_string(1000 + i);
    s += " L" + x + " 0 L" + x + " " + h + " L" + x1 + " " + h + " L" + x1 + " 0";
  }
  s += " L" + std::to_string(2 * teeth + 1) + " 0 L" + std::to_string(2 * teeth + 1) + " -1 L0 -1 z'/></svg>";
  return s;
}

void BM_SvgToMeshComb(benchmark::State& state) { mesh_each_iteration(state, comb((int)state.range(0))); }
BENCHMARK(BM_SvgToMeshComb)->Arg(2000)->Arg(4000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);

// A star of 3,201 points on a circle, each joined to the one 1,600 further
// on: about five million crossings, which svg_to_geometry refuses; the time
// is that of finding out.
void BM_SvgToMeshStarRefused(benchmark::State& state) {
  const int n = 3201;
  std::string text = "<svg xmlns='http://www.w3.org/2000/svg'><path d='M";
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * (double)((i * 1600) % n) / n;
    text.append(" ").append(number(1000 + 1000 * std::cos(a))).append(" ").append(number(1000 + 1000 * std::sin(a)));
  }
  text += "z'/></svg>";
  svg::Mesh mesh;
  for (auto _ : state) {
    svg::Drawing d;
    std::string error;
    if (!svg::parse(text, "px", 96.0f, d, error)) state.SkipWithError(error.c_str());
    if (svg::tessellate_fills(d, kFlatten, mesh, error)) state.SkipWithError("the star was not refused");
    benchmark::DoNotOptimize(mesh.indices.data());
  }
}
BENCHMARK(BM_SvgToMeshStarRefused)->Unit(benchmark::kMillisecond);

// A 64 x 64 icon: a rounded square with a gradient, a circle and a stroke.
const char* kIcon =
    "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>"
    "<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'><stop offset='0' stop-color='#3cb44b'/>"
    "<stop offset='1' stop-color='#4363d8'/></linearGradient></defs>"
    "<rect x='2' y='2' width='60' height='60' rx='10' fill='url(#g)' stroke='#000' stroke-width='2'/>"
    "<circle cx='32' cy='32' r='16' fill='#ffe119' fill-opacity='0.8'/></svg>";

// Draws the icon through the drawing process once per iteration and counts
// the drawings that came back cleared.
int draw_icons(benchmark::State& state) {
  std::vector<u8> pixels(64 * 64 * 4);
  std::vector<std::string> reports;
  int cleared = 0;
  for (auto _ : state) {
    reports.clear();
    if (svg::render_text(kIcon, 96.0f, pixels.data(), 64, 64, reports) != svg::Rendered::drawn) ++cleared;
    benchmark::DoNotOptimize(pixels.data());
  }
  return cleared;
}

void BM_SvgToImageIcon64(benchmark::State& state) {
  state.counters["cleared"] = draw_icons(state);
}
BENCHMARK(BM_SvgToImageIcon64)->Unit(benchmark::kMillisecond);

// The peer: librsvg reading and drawing the same text in this process, with
// the same straight-alpha conversion.
void BM_PeerRsvgInProcess64(benchmark::State& state) {
  std::vector<u8> pixels(64 * 64 * 4);
  for (auto _ : state) {
    std::fill(pixels.begin(), pixels.end(), 0);
    RsvgHandle* handle = rsvg_handle_new_from_data((const guint8*)kIcon, std::strlen(kIcon), nullptr);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, 64, 64, 256);
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, 64, 64};
    rsvg_handle_render_document(handle, cr, &viewport, nullptr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    svg::unpremultiply(pixels.data(), 64 * 64);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_PeerRsvgInProcess64)->Unit(benchmark::kMillisecond);

// The icon while every core is busy: the drawings still come back drawn.
void BM_SvgToImageIcon64BusyCores(benchmark::State& state) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cores; ++i)
    spinners.emplace_back([&] {
      volatile u64 n = 0;
      while (!stop.load(std::memory_order_relaxed)) n = n + 1;
    });
  const int cleared = draw_icons(state);
  stop = true;
  for (std::thread& t : spinners) t.join();
  state.counters["cleared"] = cleared;
}
BENCHMARK(BM_SvgToImageIcon64BusyCores)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

// Large images: the icon at 2048, 8192 and 16384 pixels a side, and filter
// chains stopped after their time at 16384 (counted "stopped"): what is
// spent outside the drawing (sharing, clearing, copying) grows with the
// pixels.
void BM_SvgToImageLarge(benchmark::State& state) {
  const u32 side = (u32)state.range(0);
  const bool slow = state.range(1) != 0;
  std::string text = kIcon;
  if (slow) {
    text = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'><filter id='f' x='-1' y='-1' "
           "width='3' height='3' primitiveUnits='userSpaceOnUse'>";
    for (int i = 0; i < 20; ++i) {
      std::string in = "SourceGraphic";
      if (i > 0) in = std::string("s").append(std::to_string(i - 1));
      text.append(i % 2 == 0 ? "<feGaussianBlur stdDeviation='30' in='" : "<feMorphology operator='dilate' radius='40' in='")
          .append(in)
          .append("' result='s")
          .append(std::to_string(i))
          .append("'/>");
    }
    text += "</filter><rect x='10' y='10' width='80' height='80' fill='#ff0000' filter='url(#f)'/></svg>";
  }
  std::vector<u8> pixels((size_t)side * side * 4);
  std::vector<std::string> reports;
  int stopped = 0;
  for (auto _ : state) {
    reports.clear();
    if (svg::render_text(text, 96.0f, pixels.data(), side, side, reports) == svg::Rendered::stopped) ++stopped;
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["stopped"] = stopped;
}
BENCHMARK(BM_SvgToImageLarge)
    ->Args({2048, 0})
    ->Args({8192, 0})
    ->Args({16384, 0})
    ->Args({16384, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
