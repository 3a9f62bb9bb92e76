// Which merged quads draw as point sprites: a view that shows world squares
// as screen squares (point_view), and a quad that is such a square of one
// colour with its texture rectangle along its sides (quad_point); the point
// each makes (centre, side, colour, texture rectangle by world side).

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/vexa.render.h"

namespace render_test {
namespace {

using vexa::render::kPointFloats;
using vexa::render::point_view;
using vexa::render::PointView;
using vexa::render::quad_point;

// A six-vertex quad copy as a sprite keeps it: vertex 0 (x0, y1), 1 (x0,
// y0), 2 (x1, y1), 3 (x1, y1), 4 (x0, y0), 5 (x1, y0); one colour; texture
// coordinates (u_l, v_t) at vertex 0 to (u_r, v_b) at vertex 5.
struct PtsQuad {
  float data[60];
};
PtsQuad pts_quad(float x0, float y0, float x1, float y1, const float color[4], const float uv[4]) {
  PtsQuad q{};
  const float pos[6][2] = {{x0, y1}, {x0, y0}, {x1, y1}, {x1, y1}, {x0, y0}, {x1, y0}};
  const float tex[6][2] = {{uv[0], uv[1]}, {uv[0], uv[3]}, {uv[2], uv[1]},
                           {uv[2], uv[1]}, {uv[0], uv[3]}, {uv[2], uv[3]}};
  for (int v = 0; v < 6; ++v) {
    q.data[v * 4 + 0] = pos[v][0];
    q.data[v * 4 + 1] = pos[v][1];
    q.data[v * 4 + 2] = 0;
    q.data[v * 4 + 3] = 1;
    std::memcpy(q.data + 24 + v * 4, color, 16);
    q.data[48 + v * 2] = tex[v][0];
    q.data[48 + v * 2 + 1] = tex[v][1];
  }
  return q;
}

struct PtsMatrix {
  float m[16];
};
PtsMatrix pts_translate_scale(float tx, float ty, float sx, float sy) {
  return PtsMatrix{{sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1}};
}
PtsMatrix pts_rotate(float radians, float tx, float ty) {
  const float c = std::cos(radians), s = std::sin(radians);
  return PtsMatrix{{c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1}};
}

constexpr float kPtsWhite[4] = {1, 1, 1, 1};
constexpr float kPtsUv[4] = {0.25f, 0.5f, 0.5f, 0.75f};  // left, top, right, bottom

TEST(SpritePoints, AScreenAlignedSquareMakesAPointOfItsCentreSideColourAndTexture) {
  const float color[4] = {1, 0.5f, 0.25f, 0.75f};
  const PtsQuad q = pts_quad(-1, -1, 1, 1, color, kPtsUv);
  const PtsMatrix w = pts_translate_scale(100.3f, 20.6f, 3, 3);
  float out[3 * kPointFloats];
  uint32_t mirror = 99;
  ASSERT_TRUE(quad_point(w.m, q.data, out, &mirror));
  EXPECT_FLOAT_EQ(out[0], 100.3f);
  EXPECT_FLOAT_EQ(out[1], 20.6f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_FLOAT_EQ(out[3], 6.0f);
  EXPECT_EQ(std::memcmp(out + 4, color, 16), 0);
  // u at the world's -x side, v at its +y side, u at +x, v at -y.
  EXPECT_EQ(out[8], 0.25f);
  EXPECT_EQ(out[9], 0.5f);
  EXPECT_EQ(out[10], 0.5f);
  EXPECT_EQ(out[11], 0.75f);
  EXPECT_EQ(mirror, 0u);

  // Mirrored in x by the matrix: the world's -x side shows the texture's right.
  const PtsMatrix mx = pts_translate_scale(10, 10, -2, 2);
  ASSERT_TRUE(quad_point(mx.m, q.data, out, &mirror));
  EXPECT_EQ(mirror, 1u);
  EXPECT_FLOAT_EQ(out[3], 4.0f);
  EXPECT_EQ(out[8], 0.5f);
  EXPECT_EQ(out[10], 0.25f);
  EXPECT_EQ(out[9], 0.5f);
  // Mirrored in y: the world's +y side shows the texture's bottom.
  const PtsMatrix my = pts_translate_scale(10, 10, 2, -2);
  ASSERT_TRUE(quad_point(my.m, q.data, out, &mirror));
  EXPECT_EQ(mirror, 2u);
  EXPECT_EQ(out[9], 0.75f);
  EXPECT_EQ(out[11], 0.5f);
  EXPECT_EQ(out[8], 0.25f);
}

TEST(SpritePoints, OnlyScreenAlignedSquaresOfOneColourWithAlignedTexturesMakePoints) {
  struct Case {
    const char* what;
    PtsMatrix world;
    PtsQuad quad;
    bool point;
  };
  const PtsQuad square = pts_quad(-2.5f, -2.5f, 2.5f, 2.5f, kPtsWhite, kPtsUv);
  PtsQuad mixed = square;
  mixed.data[24 + 5 * 4 + 1] = 0.5f;  // vertex 5's green
  PtsQuad turned_uv = square;          // the texture turned a quarter, as a rotated atlas image
  {
    const float uv[6][2] = {{0.5f, 0.5f}, {0.25f, 0.5f}, {0.5f, 0.75f}, {0.5f, 0.75f}, {0.25f, 0.5f}, {0.25f, 0.75f}};
    for (int v = 0; v < 6; ++v) turned_uv.data[48 + v * 2] = uv[v][0], turned_uv.data[48 + v * 2 + 1] = uv[v][1];
  }
  PtsQuad sloped = square;  // a corner out of the quad's plane
  sloped.data[5 * 4 + 2] = 1;
  PtsMatrix projective = pts_translate_scale(0, 0, 1, 1);
  projective.m[3] = 0.01f;
  // Each other entry that must be 0 (or 1) for a point, off by a little.
  auto off = [](int entry, float value) {
    PtsMatrix m = pts_translate_scale(5, 6, 1, 1);
    m.m[entry] = value;
    return m;
  };
  PtsMatrix tilted = pts_translate_scale(0, 0, 1, 1);  // turned about the x axis
  tilted.m[5] = std::cos(0.3f), tilted.m[6] = std::sin(0.3f), tilted.m[9] = -std::sin(0.3f), tilted.m[10] = std::cos(0.3f);
  const std::vector<Case> cases = {
      {"an unrotated square", pts_translate_scale(40.7f, 11.2f, 1, 1), square, true},
      {"scaled alike on both axes", pts_translate_scale(3, 4, 2.5f, 2.5f), square, true},
      {"mirrored on both axes", pts_translate_scale(3, 4, -1, -1), square, true},
      {"rotated", pts_rotate(0.3f, 10, 10), square, false},
      {"rotated a quarter", pts_rotate(1.5707964f, 10, 10), square, false},
      {"turned out of the x-y plane", tilted, square, false},
      {"scaled unlike on its axes", pts_translate_scale(0, 0, 2, 1), square, false},
      {"a projective matrix", projective, square, false},
      {"projective in y", off(7, 0.01f), square, false},
      {"projective in z", off(11, -0.01f), square, false},
      {"a w of 2", off(15, 2), square, false},
      {"a w of NaN", off(15, std::nanf("")), square, false},
      {"x leaning into z", off(2, 0.1f), square, false},
      {"y leaning into z", off(6, -0.1f), square, false},
      {"x leaning into y by NaN", off(1, std::nanf("")), square, false},
      {"negative zeros where zeros are asked", off(4, -0.0f), square, true},
      {"not square", pts_translate_scale(0, 0, 1, 1), pts_quad(-2, -1, 2, 1, kPtsWhite, kPtsUv), false},
      {"corners of two colours", pts_translate_scale(0, 0, 1, 1), mixed, false},
      {"a texture turned a quarter", pts_translate_scale(0, 0, 1, 1), turned_uv, false},
      {"a corner out of the plane", pts_translate_scale(0, 0, 1, 1), sloped, false},
      {"no area", pts_translate_scale(0, 0, 0, 0), square, false},
  };
  for (const Case& c : cases) {
    float out[3 * kPointFloats];
    uint32_t mirror = 0;
    EXPECT_EQ(quad_point(c.world.m, c.quad.data, out, &mirror), c.point) << c.what;
  }
}

// An orthographic view of x from 0 to w and y from 0 to h (y up, or down
// when flipped), as a camera's set_ortho makes it.
PtsMatrix pts_ortho(float w, float h, bool y_down) {
  PtsMatrix p{{2 / w, 0, 0, 0, 0, (y_down ? -2 : 2) / h, 0, 0, 0, 0, -0.01f, 0, -1, y_down ? 1.0f : -1.0f, 0, 1}};
  return p;
}

TEST(SpritePoints, OnlyScreenAlignedOrthographicViewsOfSquarePixelsDrawPoints) {
  const float screen[4] = {0, 0, 960, 640};
  struct Case {
    const char* what;
    PtsMatrix view_proj;
    float region[4];
    float max_point_size;
    bool ok;
  };
  PtsMatrix perspective{{1.2f, 0, 0, 0, 0, 1.8f, 0, 0, 0, 0, -1.002f, -1, 0, 0, -0.2f, 0}};
  PtsMatrix rotated = pts_ortho(960, 640, false);  // the camera turned about z
  {
    const float c = std::cos(0.2f), s = std::sin(0.2f);
    const float a = rotated.m[0], b = rotated.m[5];
    rotated.m[0] = a * c, rotated.m[1] = b * s, rotated.m[4] = -a * s, rotated.m[5] = b * c;
  }
  const std::vector<Case> cases = {
      {"orthographic, y up", pts_ortho(960, 640, false), {0, 0, 960, 640}, 255, true},
      {"orthographic, y down", pts_ortho(960, 640, true), {0, 0, 960, 640}, 255, true},
      {"zoomed in, twice the pixels a unit", pts_ortho(480, 320, true), {0, 0, 960, 640}, 255, true},
      {"a perspective camera", perspective, {0, 0, 960, 640}, 255, false},
      {"a rotated camera", rotated, {0, 0, 960, 640}, 255, false},
      {"pixels not square", pts_ortho(960, 480, true), {0, 0, 960, 640}, 255, false},
      {"a region of part pixels", pts_ortho(960, 640, true), {0, 0, 960.5f, 640}, 255, false},
      {"a device without points", pts_ortho(960, 640, true), {0, 0, 960, 640}, 0, false},
      {"a view whose widened viewport the device holds", pts_ortho(15872, 640, true), {0, 0, 15872, 640}, 255, true},
      {"a view too wide to widen", pts_ortho(15873, 640, true), {0, 0, 15873, 640}, 255, false},
      {"a view too tall to widen", pts_ortho(960, 16000, true), {0, 0, 960, 16000}, 255, false},
  };
  (void)screen;
  for (const Case& c : cases) {
    const PointView pv = point_view(c.view_proj.m, c.region, c.max_point_size);
    EXPECT_EQ(pv.ok, c.ok) << c.what;
  }
  // One pixel a unit: sides from one pixel up to the largest point less a
  // pixel, and no more than the widened viewport's margin holds.
  const PointView pv = point_view(pts_ortho(960, 640, true).m, screen, 255);
  ASSERT_TRUE(pv.ok);
  EXPECT_FLOAT_EQ(pv.scale, 1.0f);
  EXPECT_FLOAT_EQ(pv.min_side, 1.0f);
  EXPECT_FLOAT_EQ(pv.max_side, 254.0f);
  const PointView big_points = point_view(pts_ortho(960, 640, true).m, screen, 8192);
  ASSERT_TRUE(big_points.ok);
  EXPECT_FLOAT_EQ(big_points.max_side, 2 * (vexa::render::kPointMargin - 1));
  const PointView zoomed = point_view(pts_ortho(480, 320, true).m, screen, 255);
  EXPECT_FLOAT_EQ(zoomed.scale, 2.0f);
  EXPECT_FLOAT_EQ(zoomed.min_side, 0.5f);
}

TEST(SpritePoints, PointsDrawThroughTheViewsViewportWidenedByTheMargin) {
  // The view's region as the device places it (whole pixels from the
  // target's top left), widened by the margin on every side.
  struct Case {
    float region[4];
    float wide[4];
  };
  const float m = vexa::render::kPointMargin;
  const Case cases[] = {
      {{0, 0, 960, 640}, {-m, -m, 960 + 2 * m, 640 + 2 * m}},
      {{120.75f, 40.5f, 300, 200}, {120 - m, 40 - m, 300 + 2 * m, 200 + 2 * m}},
  };
  for (const Case& c : cases) {
    float wide[4];
    vexa::render::point_viewport(c.region, wide);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(wide[i], c.wide[i]) << i;
  }
}

}  // namespace
}  // namespace render_test
