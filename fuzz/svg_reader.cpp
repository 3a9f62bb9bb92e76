// Fuzz target: the SVG reader and everything that works on what it reads.
// Arbitrary text must never crash or hang: it is refused with a message and
// an empty drawing, or read into finite bounds, rasterised into a small
// buffer and tessellated into triangles over existing vertices.
//
// Input layout: byte 0 picks the output units (low three bits) and the
// curve tolerance and recursion limit (high bits); the rest is the SVG text.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shapes/vexa.svg.h"

namespace {

namespace svg = vexa::shapes::svg;

void check(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "svg_reader: check at line %d failed\n", line);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kUnits[8] = {"px", "pt", "pc", "mm", "cm", "in", "", "bogus"};
  const uint8_t mode = data[0];
  const std::string text((const char*)data + 1, size - 1);

  svg::Drawing drawing;
  std::string error;
  if (!svg::parse(text, kUnits[mode & 7], 96.0f, drawing, error)) {
    check(!error.empty());
    check(drawing.paths.empty());
    return 0;
  }
  const svg::Bounds b = svg::exact_bounds(drawing);
  if (!b.empty) {
    check(std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1));
    check(b.x0 <= b.x1 && b.y0 <= b.y1);
  }

  // The image's scale as the script binding takes it.
  const double extent = b.empty ? 0.0 : std::max(b.x1, b.y1);
  if (extent > 0.0) {
    std::vector<uint8_t> pixels(16 * 16 * 4);
    check(svg::rasterise(drawing, 16.0 / extent, pixels.data(), 16, 16));
  }

  svg::Flatten flatten;
  flatten.tolerance = (mode >> 3 & 3) == 0 ? 0.0 : std::pow(10.0, (double)(mode >> 3 & 3) - 2.0);
  flatten.recursion = mode >> 5;
  svg::Mesh mesh;
  std::string why;
  if (!svg::tessellate_fills(drawing, flatten, mesh, why)) check(!why.empty());
  check(mesh.indices.size() % 3 == 0);
  for (uint32_t i : mesh.indices) check(i < mesh.vertices.size());
  for (const svg::MeshVertex& v : mesh.vertices) check(!std::isnan(v.x) && !std::isnan(v.y));
  return 0;
}
