// Rounded rectangles and bent 3D lines of a draw context on real OpenGL, read
// back pixel by pixel: every mix of square, rounded and cut corners at every
// smoothness fills (or strokes) its square corners to the corner point, cuts
// its rounded ones and fills its middle; a bent 3D path keeps the style's
// width on each of its segments up to the bend.

#include <cmath>
#include <string>
#include <vector>

#include "render/vexa.draw.h"
#include "tests/render_gl/renderer_fixture.h"

namespace gl_test {
namespace {

namespace draw = vexa::render::draw;

class DrawCornersLines : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    if (HasFatalFailure()) return;
    draw::init();
  }
  void TearDown() override {
    draw::shutdown();
    RendererTest::TearDown();
  }

  // Whether pixel (x, y), y up, is drawn (the target is cleared to black).
  bool lit(const std::vector<uint8_t>& px, int x, int y) const {
    const size_t i = ((size_t)y * width_ + x) * 4;
    return px[i] > 128 || px[i + 1] > 128 || px[i + 2] > 128;
  }
};

struct CornerCase {
  f32 radii[4];
  f32 smoothness;
};

std::string corner_case_name(const CornerCase& c) {
  std::string s = "radii";
  for (f32 r : c.radii) s += " " + std::to_string(r);
  return s + ", smoothness " + std::to_string(c.smoothness);
}

// A rectangle's corner i at (x, y) + (w, h) · kCornerAt[i], and the
// direction that points into the rectangle from it.
constexpr int kCornerAt[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
constexpr int kInward[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};

// Every corner of a 10-pixel radius (at every smoothness, 0 or not a number
// cutting it straight) or of radius 0 or not a number (square, whatever the
// smoothness), filled by quad_detailed on the left and stroked 2 wide by
// rect_detailed on the right.
TEST_F(DrawCornersLines, RoundedRectanglesKeepSquareCornersAndFillTheirMiddle) {
  make_target(128, 64);
  const u32 set = create_set(render_);
  const u32 ctx = draw::create_default(render_, set);
  ASSERT_NE(ctx, 0u);
  const f32 white[4] = {1, 1, 1, 1};
  draw::Style stroke;
  stroke.color[0] = stroke.color[1] = stroke.color[2] = stroke.color[3] = 1;
  stroke.width = 2;
  std::vector<CornerCase> cases;
  const f32 radii[][4] = {
      {10, 0, 0, 0}, {10, 10, 0, 0}, {10, 10, 10, 0}, {0, 0, 0, 0}, {10, 10, 10, 10}, {0, 10, 0, 10}};
  for (const auto& r : radii)
    for (f32 s : {0.0f, 0.5f, 1.0f, 2.0f}) cases.push_back({{r[0], r[1], r[2], r[3]}, s});
  // A radius that is not a number draws as 0 (square), a smoothness that is
  // not a number as 0 (cut straight).
  const f32 nan = NAN;
  cases.push_back({{nan, nan, nan, nan}, 1.0f});
  cases.push_back({{nan, 10, nan, 10}, 2.0f});
  cases.push_back({{10, 10, 10, 10}, nan});
  cases.push_back({{nan, 0, 10, nan}, nan});
  // The filled square spans (8, 8) to (56, 56), the stroked one (72, 8) to (120, 56).
  const int x0 = 8, x1 = 72, y = 8, size = 48;
  for (const CornerCase& k : cases) {
    SCOPED_TRACE(corner_case_name(k));
    const f32 smooth[4] = {k.smoothness, k.smoothness, k.smoothness, k.smoothness};
    draw::quad_detailed(ctx, (f32)x0, (f32)y, 0, (f32)size, (f32)size, 0, k.radii, smooth, white);
    draw::rect_detailed(ctx, (f32)x1, (f32)y, 0, (f32)size, (f32)size, 0, k.radii, smooth, stroke);
    draw::commit(ctx);
    const std::vector<uint8_t> px = draw(set);
    // Pixel (dx, dy) into the rectangle at left edge `left` from corner i.
    auto at = [&](int left, int i, int dx, int dy) {
      const int cx = left + kCornerAt[i][0] * size, cy = y + kCornerAt[i][1] * size;
      // Pixel (cx + dx, cy + dy) inward: corners on the far side start one pixel back.
      const int px_x = kInward[i][0] > 0 ? cx + dx : cx - 1 - dx;
      const int px_y = kInward[i][1] > 0 ? cy + dy : cy - 1 - dy;
      return lit(px, px_x, px_y);
    };
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE("corner " + std::to_string(i));
      const bool square = k.radii[i] == 0 || std::isnan(k.radii[i]);
      const bool arc = !square && k.smoothness != 0 && !std::isnan(k.smoothness);
      // The filled shape: its corner pixel lit only when square; a pixel 4.5
      // into the corner (inside the arc, outside the straight cut) lit
      // unless cut straight; one 6.5 in always lit.
      EXPECT_EQ(at(x0, i, 1, 1), square) << "filled, at the corner";
      EXPECT_EQ(at(x0, i, 4, 4), square || arc) << "filled, inside the corner's arc";
      EXPECT_TRUE(at(x0, i, 6, 6)) << "filled, inside the corner";
      // The outline: through the corner point when square, away from it otherwise.
      EXPECT_EQ(at(x1, i, 0, 0), square) << "stroked, at the corner";
      EXPECT_FALSE(at(x1, i, 6, 6)) << "stroked, inside the corner";
    }
    // The middle and the middle of every edge.
    const int mid = size / 2;
    EXPECT_TRUE(lit(px, x0 + mid, y + mid)) << "filled, centre";
    EXPECT_FALSE(lit(px, x1 + mid, y + mid)) << "stroked, centre";
    for (int left : {x0, x1}) {
      EXPECT_TRUE(lit(px, left + mid, y)) << left << ", lower edge";
      EXPECT_TRUE(lit(px, left + mid, y + size - 1)) << left << ", upper edge";
      EXPECT_TRUE(lit(px, left, y + mid)) << left << ", left edge";
      EXPECT_TRUE(lit(px, left + size - 1, y + mid)) << left << ", right edge";
    }
  }
  draw::destroy(ctx);
}

// Paths of three points with a bend of 90 or 45 degrees, none, or turning
// straight back, 10 pixels wide:
// the first segment runs along x and is measured in columns, the second in
// rows (its run across a row is the width over the sine of its slope).
TEST_F(DrawCornersLines, BentPath3DKeepsItsWidthUpToTheBend) {
  // The window is smaller than the target: 3D lines widen by the target's pixels.
  make_target(128, 96);
  const u32 set = create_set(render_);
  const u32 ctx = draw::create_default(render_, set);
  ASSERT_NE(ctx, 0u);
  draw::Style style;
  style.color[0] = style.color[1] = style.color[2] = style.color[3] = 1;
  style.width = 10;
  const struct {
    const char* what;
    draw::Point3 end;
  } bends[] = {
      {"a right angle", {70, 84, 0}},
      {"45 degrees", {110, 60, 0}},
      {"straight on", {118, 20, 0}},
      // Turning straight back over the first segment: the longer segment
      // keeps its width and covers the shorter.
      {"straight back, short of the start", {40, 20, 0}},
      {"straight back, past the start", {2, 20, 0}},
  };
  for (const auto& bend : bends) {
    SCOPED_TRACE(bend.what);
    const draw::Point3 path[3] = {{10, 20, 0}, {70, 20, 0}, bend.end};
    draw::path3D(ctx, path, 3, style, false);
    draw::commit(ctx);
    const std::vector<uint8_t> px = draw(set);
    // The first segment, from its start to just before the bend.
    for (int x : {14, 30, 50, 60, 64}) {
      int run = 0;
      for (int y = 0; y < height_; ++y) run += lit(px, x, y) && y < 40;
      EXPECT_EQ(run, 10) << "first segment at x " << x;
    }
    // The second segment, from just after the bend to before its end, in
    // rows above the first one.
    const f32 dx = bend.end.x - 70, dy = bend.end.y - 20;
    if (dy == 0) continue;
    const f32 across = 10.0f / (dy / std::sqrt(dx * dx + dy * dy));
    for (f32 t : {0.3f, 0.5f, 0.8f}) {
      const int row = (int)(20 + dy * t);
      int run = 0;
      for (int x = 0; x < width_; ++x) run += lit(px, x, row);
      EXPECT_NEAR(run, across, 1.0) << "second segment at row " << row;
    }
  }
  draw::destroy(ctx);
}

}  // namespace
}  // namespace gl_test
