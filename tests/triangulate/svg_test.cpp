// SVG drawings on their own: what the reader makes of shapes, path data,
// transforms, units and colours (seen through exact bounds and paints), the
// refusal of text that is no SVG, the rasterised pixels inside and outside
// filled shapes under both fill rules, and the fill triangles with their
// colours, areas and holes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "shapes/vexa.svg.h"

namespace {

namespace svg = vexa::shapes::svg;

svg::Drawing read(const std::string& body, const char* units = "px", float dpi = 96.0f,
                  const std::string& root = "<svg xmlns=\"http://www.w3.org/2000/svg\">") {
  svg::Drawing d;
  std::string error;
  EXPECT_TRUE(svg::parse(root + body + "</svg>", units, dpi, d, error)) << error;
  return d;
}

struct BoundsCase {
  const char* name;
  std::string body;
  double x0, y0, x1, y1;
  const char* units = "px";
  float dpi = 96.0f;
};

TEST(SvgRead, ShapesPathDataTransformsAndUnitsGiveTheirExactBounds) {
  const BoundsCase cases[] = {
      {"lines", "<path d='M0 0 L10 0 L10 5 Z'/>", 0, 0, 10, 5},
      {"relative and h/v", "<path d='m2 3 h4 v6 h-4 z'/>", 2, 3, 6, 9},
      {"implicit lines after a move", "<path d='M1,1 5,1 5,4'/>", 1, 1, 5, 4},
      {"compact numbers", "<path d='M1.5.5L-2-3'/>", -2, -3, 1.5, 0.5},
      // The curve's extreme, not its control points: y reaches 7.5, not 10.
      {"cubic extreme", "<path d='M0 0 C0 10 10 10 10 0'/>", 0, 0, 10, 7.5},
      {"smooth cubic", "<path d='M0 0 C0 10 10 10 10 0 S20 -10 20 0'/>", 0, -7.5, 20, 7.5},
      {"quadratic", "<path d='M0 0 Q5 10 10 0'/>", 0, 0, 10, 5},
      {"arc over the top", "<path d='M0 0 A5 5 0 0 1 10 0'/>", 0, -5, 10, 0},
      {"arc with compact flags", "<path d='M0 0a5 5 0 1110 0'/>", 0, -5, 10, 0},
      {"rect", "<rect x='1' y='2' width='3' height='4'/>", 1, 2, 4, 6},
      {"rounded rect", "<rect x='0' y='0' width='10' height='10' rx='2'/>", 0, 0, 10, 10},
      {"circle", "<circle cx='10' cy='10' r='5'/>", 5, 5, 15, 15},
      {"ellipse", "<ellipse cx='10' cy='10' rx='5' ry='2'/>", 5, 8, 15, 12},
      {"line", "<line x1='1' y1='9' x2='4' y2='3' stroke='black'/>", 1, 3, 4, 9},
      {"polygon", "<polygon points='0,0 8,0 4,6'/>", 0, 0, 8, 6},
      {"polyline", "<polyline points='0 0 8 2 4 6' fill='none' stroke='red'/>", 0, 0, 8, 6},
      {"translate", "<rect width='2' height='2' transform='translate(10 20)'/>", 10, 20, 12, 22},
      {"group scale", "<g transform='scale(2)'><rect x='1' y='1' width='2' height='3'/></g>", 2, 2, 6, 8},
      {"rotate about a point", "<rect x='0' y='0' width='4' height='2' transform='rotate(90 0 0)'/>", -2, 0, 0, 4},
      {"matrix", "<rect width='1' height='1' transform='matrix(1 0 0 1 5 6)'/>", 5, 6, 6, 7},
      {"millimetres at 96 dpi", "<rect width='25.4mm' height='1in'/>", 0, 0, 96, 96},
      {"output in inches", "<rect width='96' height='48'/>", 0, 0, 1, 0.5, "in", 96.0f},
      {"output in mm at 72 dpi", "<rect width='72' height='72'/>", 0, 0, 25.4, 25.4, "mm", 72.0f},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const svg::Bounds b = svg::exact_bounds(read(c.body, c.units, c.dpi));
    ASSERT_FALSE(b.empty);
    EXPECT_NEAR(b.x0, c.x0, 1e-6);
    EXPECT_NEAR(b.y0, c.y0, 1e-6);
    EXPECT_NEAR(b.x1, c.x1, 1e-6);
    EXPECT_NEAR(b.y1, c.y1, 1e-6);
  }
}

TEST(SvgRead, ViewBoxMapsIntoTheViewport) {
  const svg::Bounds b = svg::exact_bounds(
      read("<rect x='10' y='10' width='10' height='10'/>", "px", 96.0f,
           "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100' viewBox='10 10 20 10'>"));
  // Uniform scale min(200 / 20, 100 / 10) = 10, the box starting at the origin.
  EXPECT_NEAR(b.x0, 0, 1e-9);
  EXPECT_NEAR(b.y0, 0, 1e-9);
  EXPECT_NEAR(b.x1, 100, 1e-9);
  EXPECT_NEAR(b.y1, 100, 1e-9);
}

struct PaintCase {
  const char* name;
  std::string body;
  bool fill_none;
  u8 r, g, b, a;
  svg::FillRule rule = svg::FillRule::nonzero;
};

TEST(SvgRead, FillColoursOpacityRulesAndInheritance) {
  const PaintCase cases[] = {
      {"default black", "<rect width='1' height='1'/>", false, 0, 0, 0, 255},
      {"short hex", "<rect width='1' height='1' fill='#f80'/>", false, 255, 136, 0, 255},
      {"long hex", "<rect width='1' height='1' fill='#102030'/>", false, 16, 32, 48, 255},
      {"rgb()", "<rect width='1' height='1' fill='rgb(1, 2, 3)'/>", false, 1, 2, 3, 255},
      {"rgb() percent", "<rect width='1' height='1' fill='rgb(100%,0%,50%)'/>", false, 255, 0, 128, 255},
      {"named", "<rect width='1' height='1' fill='Teal'/>", false, 0, 128, 128, 255},
      {"style wins", "<rect width='1' height='1' fill='red' style='fill: #0000ff; fill-rule:evenodd'/>", false, 0, 0,
       255, 255, svg::FillRule::evenodd},
      {"group inherits", "<g fill='lime' fill-opacity='0.5'><rect width='1' height='1'/></g>", false, 0, 255, 0, 128},
      {"opacity multiplies", "<g opacity='0.5'><rect width='1' height='1' opacity='0.5' fill='red'/></g>", false, 255, 0,
       0, 64},
      {"currentColor", "<g color='#00ff00'><rect width='1' height='1' fill='currentColor'/></g>", false, 0, 255, 0,
       255},
      {"gradient reads as none", "<rect width='1' height='1' fill='url(#g)' stroke='red'/>", true, 0, 0, 0, 255},
  };
  for (const PaintCase& c : cases) {
    SCOPED_TRACE(c.name);
    const svg::Drawing d = read(c.body);
    ASSERT_EQ(d.paths.size(), 1u);
    const svg::Path& p = d.paths[0];
    EXPECT_EQ(p.fill.none, c.fill_none);
    EXPECT_EQ(p.fill_rule, c.rule);
    if (c.fill_none) continue;
    EXPECT_EQ(p.fill.rgba[0], c.r);
    EXPECT_EQ(p.fill.rgba[1], c.g);
    EXPECT_EQ(p.fill.rgba[2], c.b);
    EXPECT_EQ(p.fill.rgba[3], c.a);
  }
}

TEST(SvgRead, HiddenUnpaintedAndUnreadElementsMakeNoPaths) {
  const svg::Drawing d = read(
      "<rect width='1' height='1' display='none'/><rect width='1' height='1' fill='none'/>"
      "<defs><rect width='1' height='1'/></defs><text>hi</text><use href='#a'/>"
      "<g style='display:none'><rect width='1' height='1'/></g>");
  EXPECT_TRUE(d.paths.empty());
  EXPECT_TRUE(svg::exact_bounds(d).empty);
}

TEST(SvgRead, StrokeWidthFollowsTheTransform) {
  const svg::Drawing d = read("<g transform='scale(3)'><line x2='1' stroke='red' stroke-width='2'/></g>");
  ASSERT_EQ(d.paths.size(), 1u);
  EXPECT_NEAR(d.paths[0].stroke_width, 6.0, 1e-9);
  EXPECT_TRUE(d.paths[0].fill.none == false);
  EXPECT_EQ(d.paths[0].stroke.rgba[0], 255);
}

TEST(SvgRead, TextThatIsNoSvgIsRefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* units;
    float dpi;
  };
  const Case cases[] = {
      {"<svg><rect></svg>", "px", 96.0f},   // mismatched element
      {"<svg", "px", 96.0f},                // truncated
      {"", "px", 96.0f},                    // empty
      {"not xml at all", "px", 96.0f},      //
      {"<html></html>", "px", 96.0f},       // not an SVG root
      {"<svg></svg>", "furlongs", 96.0f},   // unknown units
      {"<svg></svg>", "px", 0.0f},          // no dpi
      {"<svg></svg>", "px", NAN},           //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    svg::Drawing d;
    d.paths.emplace_back();
    std::string error;
    EXPECT_FALSE(svg::parse(c.text, c.units, c.dpi, d, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(d.paths.empty());
  }
}

TEST(SvgRead, BrokenPathDataKeepsWhatCameBefore) {
  const char* const datas[] = {"M0 0 L10 0 L10 10 X 5 5", "M0 0 L10 0 L10 10 L", "M0 0 L10 0 L10 10 A1",
                               "M0 0 L10 0 L10 10 Z 4 4", "M0 0 L10 0 L10 10 L1e999 5"};
  for (const char* d : datas) {
    SCOPED_TRACE(d);
    const svg::Bounds b = svg::exact_bounds(read(std::string("<path d='") + d + "'/>"));
    EXPECT_NEAR(b.x1, 10, 1e-9);
    EXPECT_NEAR(b.y1, 10, 1e-9);
  }
}

// --- rasterising --------------------------------------------------------------------

struct Pixels {
  u32 width, height;
  std::vector<u8> rgba;
  const u8* at(u32 x, u32 y) const { return rgba.data() + ((size_t)y * width + x) * 4; }
};

Pixels raster(const std::string& body, double scale, u32 w, u32 h) {
  Pixels p{w, h, std::vector<u8>((size_t)w * h * 4, 0xAB)};
  EXPECT_TRUE(svg::rasterise(read(body), scale, p.rgba.data(), w, h));
  return p;
}

TEST(SvgRaster, PixelsInsideAFilledShapeHaveItsColourAndOutsideAreClear) {
  const Pixels p = raster("<rect x='25' y='25' width='50' height='50' fill='#ff8000'/>", 1.0, 100, 100);
  const u8* in = p.at(50, 50);
  EXPECT_EQ(in[0], 255);
  EXPECT_EQ(in[1], 128);
  EXPECT_EQ(in[2], 0);
  EXPECT_EQ(in[3], 255);
  for (auto [x, y] : {std::pair{10u, 10u}, {80u, 50u}, {50u, 90u}, {24u, 50u}}) {
    const u8* out = p.at(x, y);
    EXPECT_EQ(out[3], 0) << x << "," << y;
  }
}

TEST(SvgRaster, EdgesAreAntiAliasedAndAlphaIsStraight) {
  // Column 10 is half covered: half alpha, and the colour stays the fill's.
  const Pixels p = raster("<rect x='10.5' y='0' width='20' height='20' fill='#0000ff'/>", 1.0, 40, 20);
  const u8* edge = p.at(10, 5);
  EXPECT_GT(edge[3], 100);
  EXPECT_LT(edge[3], 156);
  EXPECT_EQ(edge[2], 255);
  EXPECT_EQ(edge[0], 0);
  const Pixels translucent = raster("<rect width='20' height='20' fill='#ff0000' fill-opacity='0.5'/>", 1.0, 20, 20);
  const u8* half = translucent.at(5, 5);
  EXPECT_EQ(half[0], 255);
  EXPECT_NEAR(half[3], 128, 1);
}

TEST(SvgRaster, FillRulesDecideTheHole) {
  // Two squares drawn the same way round: the inner one is a hole only under evenodd.
  const std::string d = "M0 0 H40 V40 H0 Z M10 10 H30 V30 H10 Z";
  const Pixels evenodd = raster("<path fill-rule='evenodd' d='" + d + "'/>", 1.0, 40, 40);
  const Pixels nonzero = raster("<path fill-rule='nonzero' d='" + d + "'/>", 1.0, 40, 40);
  EXPECT_EQ(evenodd.at(20, 20)[3], 0);
  EXPECT_EQ(evenodd.at(5, 5)[3], 255);
  EXPECT_EQ(nonzero.at(20, 20)[3], 255);
}

TEST(SvgRaster, ScaleAppliesAboutTheOriginAndStrokesArePainted) {
  // Scaled by 4, the rect 1..2 covers pixels 4..7.
  const Pixels p = raster("<rect x='1' y='1' width='1' height='1' fill='red'/>"
                          "<line x1='0' y1='3.5' x2='4' y2='3.5' stroke='#00ff00' stroke-width='0.5'/>",
                          4.0, 16, 16);
  EXPECT_EQ(p.at(5, 5)[3], 255);
  EXPECT_EQ(p.at(3, 5)[3], 0);
  EXPECT_EQ(p.at(8, 5)[3], 0);
  EXPECT_EQ(p.at(6, 14)[1], 255);
  EXPECT_EQ(p.at(6, 14)[3], 255);
  EXPECT_EQ(p.at(6, 11)[3], 0);
}

TEST(SvgRaster, SizesCairoCannotTakeAreRefused) {
  std::vector<u8> buf(16);
  const svg::Drawing d = read("<rect width='1' height='1'/>");
  EXPECT_FALSE(svg::rasterise(d, 1.0, buf.data(), 0, 1));
  EXPECT_FALSE(svg::rasterise(d, 1.0, buf.data(), 40000, 1));
  EXPECT_FALSE(svg::rasterise(d, 1.0, nullptr, 1, 1));
}

// --- tessellating -------------------------------------------------------------------

double area(const svg::Mesh& m) {
  double sum = 0.0;
  for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const svg::MeshVertex &a = m.vertices[m.indices[i]], &b = m.vertices[m.indices[i + 1]],
                          &c = m.vertices[m.indices[i + 2]];
    sum += std::fabs(0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)));
  }
  return sum;
}

bool covers(const svg::Mesh& m, double x, double y) {
  for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const svg::MeshVertex &a = m.vertices[m.indices[i]], &b = m.vertices[m.indices[i + 1]],
                          &c = m.vertices[m.indices[i + 2]];
    auto side = [&](const svg::MeshVertex& p, const svg::MeshVertex& q) {
      return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
    };
    const double s0 = side(a, b), s1 = side(b, c), s2 = side(c, a);
    if ((s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0)) return true;
  }
  return false;
}

svg::Mesh tessellate(const std::string& body, svg::Flatten f = {}) {
  svg::Mesh m;
  std::string error;
  EXPECT_TRUE(svg::tessellate_fills(read(body), f, m, error)) << error;
  EXPECT_EQ(m.indices.size() % 3, 0u);
  for (u32 i : m.indices) EXPECT_LT(i, m.vertices.size());
  return m;
}

TEST(SvgMesh, ASquareIsTwoTrianglesInItsFillColour) {
  const svg::Mesh m = tessellate("<rect x='0' y='0' width='10' height='10' fill='rgb(10,20,30)' fill-opacity='0.5'/>");
  EXPECT_EQ(m.vertices.size(), 4u);
  EXPECT_EQ(m.indices.size(), 6u);
  EXPECT_NEAR(area(m), 100.0, 1e-6);
  for (const svg::MeshVertex& v : m.vertices) {
    EXPECT_EQ(v.rgba[0], 10);
    EXPECT_EQ(v.rgba[1], 20);
    EXPECT_EQ(v.rgba[2], 30);
    EXPECT_EQ(v.rgba[3], 128);
  }
}

TEST(SvgMesh, EachPathKeepsItsColourInPaintingOrder) {
  const svg::Mesh m = tessellate("<rect width='10' height='10' fill='red'/>"
                                 "<rect x='20' width='10' height='10' fill='blue'/>"
                                 "<rect x='40' width='10' height='10' fill='none' stroke='lime'/>");
  ASSERT_EQ(m.indices.size(), 12u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(m.vertices[m.indices[i]].rgba[0], 255);
  for (size_t i = 6; i < 12; ++i) EXPECT_EQ(m.vertices[m.indices[i]].rgba[2], 255);
  EXPECT_NEAR(area(m), 200.0, 1e-6);  // the stroked-only rect adds nothing
}

TEST(SvgMesh, FillRulesDecideTheHole) {
  const std::string d = "M0 0 H40 V40 H0 Z M10 10 H30 V30 H10 Z";
  const svg::Mesh evenodd = tessellate("<path fill-rule='evenodd' d='" + d + "'/>");
  EXPECT_NEAR(area(evenodd), 1600.0 - 400.0, 1e-6);
  EXPECT_FALSE(covers(evenodd, 20, 20));
  EXPECT_TRUE(covers(evenodd, 5, 5));
  const svg::Mesh nonzero = tessellate("<path d='" + d + "'/>");
  EXPECT_NEAR(area(nonzero), 1600.0, 1e-6);
  EXPECT_TRUE(covers(nonzero, 20, 20));
  // Drawn the other way round, the inner square is a hole under nonzero too.
  const svg::Mesh reversed = tessellate("<path d='M0 0 H40 V40 H0 Z M10 10 V30 H30 V10 Z'/>");
  EXPECT_NEAR(area(reversed), 1200.0, 1e-6);
}

TEST(SvgMesh, OverlapsAndCrossingsAreSettledBeforeTriangulation) {
  // Two overlapping squares in one path: their union, 100 + 100 - 25.
  EXPECT_NEAR(area(tessellate("<path d='M0 0 H10 V10 H0 Z M5 5 H15 V15 H5 Z'/>")), 175.0, 1e-6);
  // A bow tie crossing itself at (5, 5): two triangles of 25 each.
  EXPECT_NEAR(area(tessellate("<path d='M0 0 L10 10 L10 0 L0 10 Z'/>")), 50.0, 1e-6);
  // Two squares touching at one corner.
  EXPECT_NEAR(area(tessellate("<path d='M0 0 H10 V10 H0 Z M10 10 H20 V20 H10 Z'/>")), 200.0, 1e-6);
}

TEST(SvgMesh, CurvesAreFlattenedWithinTheToleranceAndRecursionLimit) {
  const std::string circle = "<circle cx='0' cy='0' r='100'/>";
  const svg::Mesh coarse = tessellate(circle, {10.0, 6});
  const svg::Mesh fine = tessellate(circle, {0.01, 6});
  const svg::Mesh shallow = tessellate(circle, {0.01, 1});
  EXPECT_LT(coarse.vertices.size(), fine.vertices.size());
  // At most 2^limit lines per cubic: four quarter arcs, depth 1, 8 points.
  EXPECT_EQ(shallow.vertices.size(), 8u);
  EXPECT_EQ(fine.vertices.size(), 4u * 64u);  // the limit of 6 reached everywhere
  const double disc = M_PI * 100.0 * 100.0;
  EXPECT_LT(std::fabs(area(fine) - disc), std::fabs(area(coarse) - disc));
  EXPECT_NEAR(area(fine), disc, disc * 0.002);
  // A limit above the largest is held to it.
  EXPECT_EQ(tessellate(circle, {0.0, 50}).vertices.size(), 4u * 64u);
}

// Outlines that touch themselves at many corners: a staircase closed by the
// diagonal through every step's corner, steps of a frame touching at
// corners and edges, and a hole whose corners lie on the outline's edges.
TEST(SvgMesh, OutlinesTouchingAtCornersAreTriangulatedWhole) {
  std::string stairs = "<path d='M0 0 ";
  for (int i = 0; i < 2000; ++i) stairs += "l1 0 l0 1 ";
  stairs += "z' fill='#00ff00'/>";
  const svg::Mesh m = tessellate(stairs);
  EXPECT_EQ(m.indices.size(), 2000u * 3u);
  EXPECT_NEAR(area(m), 1000.0, 1e-6);
  for (int k : {0, 1, 999, 1999}) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(covers(m, k + 0.8, k + 0.3));
    EXPECT_FALSE(covers(m, k + 0.3, k + 0.8));
  }
  for (const svg::MeshVertex& v : m.vertices) EXPECT_EQ(v.rgba[1], 255);

  struct Case {
    const char* path;
    double area;
  };
  const Case cases[] = {
      {"<path fill-rule='evenodd' d='M0 0 H10 V10 H0 Z M5 0 L10 5 L5 10 L0 5 Z'/>", 50.0},
      {"<path d='M0 0 H10 V10 H0 Z M5 0 L0 5 L5 10 L10 5 Z'/>", 50.0},
      {"<path d='M0 0 H10 V10 H0 Z M10 10 H20 V20 H10 Z M20 20 H30 V30 H20 Z M10 0 H20 V10 H10 Z'/>", 400.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_NEAR(area(tessellate(c.path)), c.area, 1e-6);
  }
}

// A regular star of n points joined every `step`: n * (step - 1) crossings.
std::string star_path(int n, int step, double cx, const char* color) {
  std::string d = "<path fill='" + std::string(color) + "' d='M";
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * (double)((i * step) % n) / n;
    d += " " + std::to_string(cx + 100 * std::cos(a)) + " " + std::to_string(100 + 100 * std::sin(a));
  }
  return d + " Z'/>";
}

// Crossings count against one bound for the whole drawing: a fill that would
// pass it is left out, named in the error, and the fills before it stay.
TEST(SvgMesh, CrossingsPastTheDrawingsBoundLeaveTheFillOut) {
  ASSERT_EQ(svg::kMaxCrossings, 10000u);
  struct Case {
    int stars;                // stars of 101 points joined every 50: 4,949 crossings each
    size_t kept;              // stars in the mesh
    const char* error;
  };
  const Case cases[] = {
      {1, 1, ""},
      {2, 2, ""},
      {3, 2, "path 2: its outlines cross each other more than 10000 times (the drawing's bound)"},
      {4, 2, "path 3: its outlines cross each other more than 10000 times (the drawing's bound)"},
  };
  const char* colors[] = {"#ff0000", "#00ff00", "#0000ff", "#ffff00"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stars);
    std::string body;
    for (int i = 0; i < c.stars; ++i) body += star_path(101, 50, 300.0 * i, colors[i]);
    svg::Mesh m;
    std::string error;
    EXPECT_EQ(svg::tessellate_fills(read(body), {}, m, error), c.error[0] == 0);
    EXPECT_EQ(error, c.error);
    for (int i = 0; i < c.stars; ++i) EXPECT_EQ(covers(m, 300.0 * i, 100.0), (size_t)i < c.kept) << i;
  }

  // 3,201 points joined every 1,600: about five million crossings, refused
  // after the first ten thousand.
  svg::Mesh m;
  std::string error;
  EXPECT_FALSE(svg::tessellate_fills(read(star_path(3201, 1600, 0.0, "#ff0000")), {}, m, error));
  EXPECT_EQ(error, "path 0: its outlines cross each other more than 10000 times (the drawing's bound)");
  EXPECT_TRUE(m.indices.empty());
}

TEST(SvgMesh, CoordinatesBeyondTheFloatRangeAreHeldToIt) {
  const svg::Mesh m = tessellate("<rect x='1e300' y='1e300' width='1e300' height='1e300'/>");
  ASSERT_EQ(m.indices.size(), 6u);
  for (const svg::MeshVertex& v : m.vertices) {
    EXPECT_EQ(v.x, FLT_MAX);
    EXPECT_EQ(v.y, FLT_MAX);
  }
  EXPECT_EQ(svg::to_f32(-1e300), -FLT_MAX);
  EXPECT_EQ(svg::to_f32(2.5), 2.5f);
}

// How often the rings wind round (x, y), each turn counted with its sense.
int winding(const std::vector<std::vector<svg::Vec2>>& rings, double x, double y) {
  int w = 0;
  for (const auto& ring : rings) {
    for (size_t i = 0; i < ring.size(); ++i) {
      const svg::Vec2 a = ring[i], b = ring[(i + 1) % ring.size()];
      const double side = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
      if (a.y <= y && b.y > y && side > 0) ++w;
      if (a.y > y && b.y <= y && side < 0) --w;
    }
  }
  return w;
}

// True when (x, y) lies within `margin` of an edge of the rings.
bool near_an_edge(const std::vector<std::vector<svg::Vec2>>& rings, double x, double y, double margin) {
  for (const auto& ring : rings) {
    for (size_t i = 0; i < ring.size(); ++i) {
      const svg::Vec2 a = ring[i], b = ring[(i + 1) % ring.size()];
      const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
      const double t = len2 > 0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
      if (std::hypot(a.x + t * dx - x, a.y + t * dy - y) < margin) return true;
    }
  }
  return false;
}

// The mesh of a drawing's one filled path covers the points its fill rule
// fills and no others: tested on a grid of 40 by 40 points over the path's
// flattened outlines, leaving out those too near an edge to tell.
void expect_covers_what_the_rule_fills(const svg::Drawing& d, const svg::Flatten& f, const svg::Mesh& m) {
  ASSERT_EQ(d.paths.size(), 1u);
  std::vector<std::vector<svg::Vec2>> rings;
  double x0 = DBL_MAX, y0 = DBL_MAX, x1 = -DBL_MAX, y1 = -DBL_MAX;
  for (const svg::Subpath& sp : d.paths[0].subpaths) {
    rings.emplace_back();
    svg::flatten(sp, f, rings.back());
    for (const svg::Vec2& p : rings.back())
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  const bool evenodd = d.paths[0].fill_rule == svg::FillRule::evenodd;
  const double margin = 1e-4 * std::max(x1 - x0, y1 - y0);
  int wrong = 0;
  std::string first;
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 40; ++j) {
      const double x = x0 + (x1 - x0) * (i + 0.3183) / 40, y = y0 + (y1 - y0) * (j + 0.5772) / 40;
      if (near_an_edge(rings, x, y, margin)) continue;
      const int w = winding(rings, x, y);
      if (covers(m, x, y) == (evenodd ? w % 2 != 0 : w != 0)) continue;
      if (wrong++ == 0) first = std::to_string(x) + ", " + std::to_string(y) + " wound " + std::to_string(w);
    }
  }
  EXPECT_EQ(wrong, 0) << "first at " << first;
}

// One subpath whose loops meet at a point: a corner of both, or a corner of
// one inside an edge of the other. Its fill follows its rule whether or not
// the loops need a merge first: nonzero fills every point wound round,
// even-odd leaves out those wound round twice.
TEST(SvgMesh, LoopsOfOneSubpathThatMeetAtAPointFollowTheFillRule) {
  struct Case {
    const char* name;
    const char* d;
    double nonzero, evenodd;
  };
  const Case cases[] = {
      {"a loop inside, the same way round, meeting the outline at a corner",
       "M0 0 L10 0 L10 10 L0 10 L0 0 L5 1 L5 5 L1 5 Z", 100.0, 100.0 - 20.0},
      {"a loop inside, the other way round", "M0 0 L10 0 L10 10 L0 10 L0 0 L1 5 L5 5 L5 1 Z", 80.0, 80.0},
      {"two loops inside, at two corners", "M0 0 L10 0 L10 10 L6 9 L6 6 L9 6 L10 10 L0 10 L0 0 L4 1 L4 4 L1 4 Z",
       100.0, 100.0 - 12.0 - 12.0},
      {"loops inside loops, all at one corner", "M0 0 L10 0 L10 10 L0 10 L0 0 L8 1 L8 8 L1 8 L0 0 L6 2 L6 6 L2 6 Z",
       100.0, 100.0 - 56.0 + 24.0},
      // The outline runs from (0, 10) through (3, 7) to (6, 4), then round
      // to a corner at (3, 7) and on: the triangle (3 7, 6 4, 6 8) is wound
      // round twice; left of (0 10, 3 7, 1 3, 0 0) is outside.
      {"passing through itself at a corner inside an edge", "M0 0 L10 0 L10 10 L0 10 L6 4 L6 8 L3 7 L1 3 Z",
       100.0 - 14.0, 100.0 - 14.0 - 6.0},
      {"two loops side by side meeting at a corner", "M0 0 L10 0 L10 10 L20 10 L20 20 L10 20 L10 10 L0 10 Z", 200.0,
       200.0},
  };
  for (const Case& c : cases) {
    for (const char* rule : {"nonzero", "evenodd"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + rule);
      const svg::Drawing d = read("<path fill-rule='" + std::string(rule) + "' d='" + c.d + "'/>");
      svg::Mesh m;
      std::string error;
      EXPECT_TRUE(svg::tessellate_fills(d, {}, m, error)) << error;
      EXPECT_NEAR(area(m), rule[0] == 'n' ? c.nonzero : c.evenodd, 1e-9);
      expect_covers_what_the_rule_fills(d, {}, m);
    }
  }
}

// A cubic and a quadratic flattened coarsely into an outline that crosses
// itself: merged, it comes back as two outlines that touch themselves and
// each other, which the triangulation takes point by point, each ring's
// edges as soon as their ends are in.
TEST(SvgMesh, ACurveCrossingItselfIsFilledByItsRule) {
  for (const char* rule : {"nonzero", "evenodd"}) {
    SCOPED_TRACE(rule);
    const std::string text = std::string("<svg><path fill-rule='") + rule +
                             "' d='C1 0 40 0 90 101Q0 0 110 0 1 0 149 40'/></svg>";
    svg::Drawing d;
    std::string error;
    ASSERT_TRUE(svg::parse(text, "mm", 96.0f, d, error)) << error;
    const svg::Flatten f{0.1, 1};
    svg::Mesh m;
    EXPECT_TRUE(svg::tessellate_fills(d, f, m, error)) << error;
    EXPECT_GT(m.indices.size(), 0u);
    for (u32 i : m.indices) EXPECT_LT(i, m.vertices.size());
    expect_covers_what_the_rule_fills(d, f, m);
  }
}

// A comb of `teeth` teeth on a bar, as one outline: tooth i stands on x from
// 2i + 1 to 2i + 2, is 1000 + i tall, and no two edges cross. Its area is
// the teeth's plus the bar's (2 * teeth + 1 by 1, below y = 0).
std::string comb_path(int teeth, double x = 0.0) {
  auto at = [&](double px, double py) { return " L" + std::to_string(x + px) + " " + std::to_string(py); };
  std::string d = "M" + std::to_string(x) + " 0";
  for (int i = 0; i < teeth; ++i) {
    const double h = 1000 + i;
    d += at(2 * i + 1, 0) + at(2 * i + 1, h) + at(2 * i + 2, h) + at(2 * i + 2, 0);
  }
  return d + at(2 * teeth + 1, 0) + at(2 * teeth + 1, -1) + at(0, -1) + " Z";
}

double comb_area(int teeth) { return teeth * 1000.0 + teeth * (teeth - 1) / 2.0 + (2 * teeth + 1); }

// Outlines without crossings are triangulated as they are, under either
// rule when there is one, under even-odd when there are several; those that
// run along each other, or several under nonzero, are merged first. Each
// fill is whole: its area, the teeth and the gaps between them.
TEST(SvgMesh, OutlinesWithoutCrossingsAreFilledWhole) {
  const int n = 2000;
  const double teeth = comb_area(n);
  struct Case {
    const char* name;
    std::string body;
    double area;
  };
  const Case cases[] = {
      {"one comb, nonzero", "<path d='" + comb_path(n) + "'/>", teeth},
      {"one comb, even-odd", "<path fill-rule='evenodd' d='" + comb_path(n) + "'/>", teeth},
      // A square inside a tooth: a hole under even-odd; under nonzero, drawn
      // the same way round as the comb, no hole (merged first).
      {"a hole, even-odd", "<path fill-rule='evenodd' d='" + comb_path(n) + " M3001.25 10 V20 H3001.75 V10 Z'/>",
       teeth - 5.0},
      {"no hole, nonzero", "<path d='" + comb_path(200) + " M201.25 10 V20 H201.75 V10 Z'/>", comb_area(200)},
      {"an island, nonzero", "<path d='" + comb_path(200) + " M0 -10 H1 V-9 H0 Z'/>", comb_area(200) + 1.0},
      // The bar's bottom drawn back along its top: edges along each other.
      {"a bar folded back", "<path d='" + comb_path(200) + " M0 0 H401 H0 Z'/>", comb_area(200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const svg::Mesh m = tessellate(c.body);
    EXPECT_NEAR(area(m), c.area, c.area * 1e-9);
    for (int i : {0, 1, 99, 199}) {
      EXPECT_TRUE(covers(m, 2 * i + 1.5, 999.0)) << i;
      EXPECT_FALSE(covers(m, 2 * i + 2.5, 10.0)) << i;
    }
    EXPECT_TRUE(covers(m, 0.5, -0.5));
  }
}

// Merging counts against one bound for the whole drawing: a fill that would
// pass it is left out, named in the error, and the fills before it stay.
TEST(SvgMesh, MergesPastTheDrawingsBoundLeaveTheFillOut) {
  ASSERT_EQ(svg::kMaxMergeSteps, 20000000u);
  // Combs with a second outline under nonzero must be merged: each wall of
  // tooth i spans i + 2 of the comb's heights, about n * n steps in all.
  auto comb = [](int teeth, double x) {
    return "<path d='" + comb_path(teeth, x) + " M" + std::to_string(x) + " -10 h1 v1 h-1 Z'/>";
  };
  struct Case {
    std::vector<int> teeth;  // one comb path each, side by side
    size_t kept;
    const char* error;
  };
  const Case cases[] = {
      {{4500}, 0, "path 0: its outlines need more than 20000000 steps to be merged (the drawing's bound)"},
      {{2000, 3000, 3000}, 2, "path 2: its outlines need more than 20000000 steps to be merged (the drawing's bound)"},
      {{2000, 4500, 100}, 2, "path 1: its outlines need more than 20000000 steps to be merged (the drawing's bound)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.teeth.size());
    std::string body;
    for (size_t i = 0; i < c.teeth.size(); ++i) body += comb(c.teeth[i], 10000.0 * (double)i);
    svg::Mesh m;
    std::string error;
    EXPECT_EQ(svg::tessellate_fills(read(body), {}, m, error), c.error[0] == 0);
    EXPECT_EQ(error, c.error);
    size_t kept = 0;
    for (size_t i = 0; i < c.teeth.size(); ++i) kept += covers(m, 10000.0 * (double)i + 1.5, 500.0) ? 1 : 0;
    EXPECT_EQ(kept, c.kept);
  }
}

// The crossings of a comb lying on its side or turned at any angle are
// counted across its teeth: the comb is filled, not refused for the tests
// its edges would need when counted along them.
TEST(SvgMesh, TurnedCombsAreFilledWhole) {
  struct Case {
    int degrees;
    int teeth;
  };
  for (const Case c : {Case{90, 6000}, Case{37, 8000}}) {
    SCOPED_TRACE(c.degrees);
    svg::Mesh m;
    std::string error;
    EXPECT_TRUE(svg::tessellate_fills(read("<g transform='rotate(" + std::to_string(c.degrees) + ")'><path d='" +
                                               comb_path(c.teeth) + "'/></g>"),
                                          {}, m, error));
    EXPECT_EQ(error, "");
    // A simple outline of v corners is v - 2 triangles: here 4 a tooth and
    // the bar's 4, less 2. (The area is read back from single-precision
    // vertices, far from the origin once turned.)
    EXPECT_EQ(m.indices.size() / 3, 4u * c.teeth + 2u);
    EXPECT_NEAR(area(m), comb_area(c.teeth), comb_area(c.teeth) * 1e-3);
    // rotate(a) takes (x, y) to (x cos a - y sin a, x sin a + y cos a).
    const double a = c.degrees * M_PI / 180.0;
    auto turned_covers = [&](double x, double y) {
      return covers(m, x * std::cos(a) - y * std::sin(a), x * std::sin(a) + y * std::cos(a));
    };
    EXPECT_TRUE(turned_covers(1.5, 999.0));
    EXPECT_FALSE(turned_covers(2.5, 10.0));
  }
}

}  // namespace
