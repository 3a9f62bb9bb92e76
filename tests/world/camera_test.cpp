// Cameras: the default 2D view of a new camera (also without a window),
// projections and zoom checked element by element, degenerate values refused
// with the previous projection kept, the default camera, the view following
// the transform, point conversions, the frustum, and rendering a world
// through a camera's view.

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "vexa.settings.h"
#include "tests/world/world_fixture.h"

namespace world_test {
namespace {

using vexa::hash32;
using vexa::render::CommandKind;

class CameraTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    vexa::settings::set_number(hash32("engine.runtime.window.width"), 960);
    vexa::settings::set_number(hash32("engine.runtime.window.height"), 640);
    w_ = create_world(id("w"));
  }
  Cameras& cams() { return world_find(w_)->_cameras; }
  u32 camera() {
    const u32 e = create_entity(w_);
    EXPECT_NE(camera_create(Entity{w_, e}), 0u);
    return e;
  }
  CameraData& rec(u32 e) { return *cams().record(e); }
  static float at(const Mat4& m, int c, int r) { return m.m[c * 4 + r]; }
  static void expect_mat(const Mat4& m, const glm::mat4& g, float tol = 1e-6f) {
    const float* p = glm::value_ptr(g);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], p[i], tol) << i;
  }
  World w_ = 0;
};

TEST_F(CameraTest, NewCameraWithoutWindowUsesConfiguredSize) {
  const u32 e = camera();
  const CameraData& c = rec(e);
  EXPECT_EQ(c.left, 0);
  EXPECT_EQ(c.top, 640);
  EXPECT_EQ(c.right, 960);
  EXPECT_EQ(c.bottom, 0);
  EXPECT_EQ(c.near, -2000);
  EXPECT_EQ(c.far, 2000);
  EXPECT_EQ(c.zoom, 1);
  EXPECT_EQ(c.projection, CameraProjection::ortho);
  EXPECT_FLOAT_EQ(c.aspect, -1.5f);
  EXPECT_FLOAT_EQ(at(c.projection_matrix, 0, 0), 2.0f / 960);
  EXPECT_FLOAT_EQ(at(c.projection_matrix, 1, 1), 2.0f / 640);
  EXPECT_FLOAT_EQ(at(c.projection_matrix, 3, 0), -1);
  EXPECT_FLOAT_EQ(at(c.projection_matrix, 3, 1), -1);
  EXPECT_FLOAT_EQ(at(c.projection_matrix, 2, 2), -0.0005f);
  EXPECT_FLOAT_EQ(at(c.projection_matrix, 3, 2), 0);
  // Nothing configured: the default window size.
  vexa::settings::forget(hash32("engine.runtime.window.width"));
  vexa::settings::forget(hash32("engine.runtime.window.height"));
  const u32 f = camera();
  EXPECT_EQ(rec(f).right, kCameraDefaultWidth);
  EXPECT_EQ(rec(f).top, kCameraDefaultHeight);
  for (float v : rec(f).projection_matrix.m) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(CameraTest, ProjectionsMatchGlm) {
  const u32 e = camera();
  ASSERT_TRUE(cams().set_perspective(e, 60, 1.5f, 0.1f, 100));
  expect_mat(rec(e).projection_matrix, glm::perspectiveRH_NO(glm::radians(60.0f), 1.5f, 0.1f, 100.0f), 1e-5f);
  EXPECT_EQ(rec(e).projection, CameraProjection::perspective);
  EXPECT_EQ(rec(e).fov_vertical, 60);
  ASSERT_TRUE(cams().set_ortho(e, -10, 5, 30, -15, 1, 50));
  expect_mat(rec(e).projection_matrix, glm::orthoRH_NO(-10.0f, 30.0f, -15.0f, 5.0f, 1.0f, 50.0f));
  EXPECT_EQ(rec(e).fov_vertical, 60);
  EXPECT_FLOAT_EQ(rec(e).aspect, 40.0f / -20.0f);
  // The field of view alone keeps `ortho` and uses the ortho aspect.
  ASSERT_TRUE(cams().set_fov_vertical(e, 60));
  EXPECT_LT(at(rec(e).projection_matrix, 0, 0), 0);
  EXPECT_EQ(rec(e).projection, CameraProjection::ortho);
}

TEST_F(CameraTest, ZoomCentresTheView) {
  const u32 e = camera();
  ASSERT_TRUE(cams().set_zoom2D(e, 2));
  const CameraData& c = rec(e);
  EXPECT_FLOAT_EQ(at(c.projection_matrix, 0, 0), 2.0f / 480);
  EXPECT_FLOAT_EQ(at(c.projection_matrix, 1, 1), 2.0f / 320);
  EXPECT_EQ(at(c.projection_matrix, 3, 0), 0);
  EXPECT_EQ(at(c.projection_matrix, 3, 1), 0);
  EXPECT_EQ(c.right, 960);
  EXPECT_FLOAT_EQ(c.aspect, -1.5f);
  EXPECT_EQ(cams().get_zoom2D(e), 2);
}

TEST_F(CameraTest, DegenerateValuesAreRefusedKeepingThePrevious) {
  const u32 e = camera();
  const CameraData before = rec(e);
  struct Case {
    const char* what;
    std::function<bool()> call;
  };
  const float inf = INFINITY;
  const Case cases[] = {
      {"zoom 0", [&] { return cams().set_zoom2D(e, 0); }},
      {"left = right", [&] { return cams().set_ortho(e, 5, 10, 5, 0, -1, 1); }},
      {"top = bottom", [&] { return cams().set_ortho(e, 0, 3, 10, 3, -1, 1); }},
      {"ortho near = far", [&] { return cams().set_ortho(e, 0, 10, 10, 0, 1, 1); }},
      {"ortho infinite", [&] { return cams().set_ortho(e, 0, 10, inf, 0, -1, 1); }},
      {"perspective near = far", [&] { return cams().set_perspective(e, 60, 1, 2, 2); }},
      {"perspective fov 0", [&] { return cams().set_perspective(e, 0, 1, 0.1f, 10); }},
      {"perspective aspect 0", [&] { return cams().set_perspective(e, 60, 0, 0.1f, 10); }},
      {"perspective aspect epsilon", [&] { return cams().set_perspective(e, 60, 1.1920929e-7f, 0.1f, 10); }},
      {"fov 0", [&] { return cams().set_fov_vertical(e, 0); }},
  };
  for (const Case& c : cases) {
    // A refusal is no engine fault: no debug-assert line.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c.call()) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[debug assert]"), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(std::memcmp(&rec(e), &before, sizeof before), 0) << c.what;
  }
  // No camera: refused, nothing written anywhere.
  const u32 bare = create_entity(w_);
  EXPECT_FALSE(cams().set_ortho(bare, 0, 1, 1, 0, -1, 1));
  EXPECT_FALSE(cams().set_zoom2D(bare, 2));
  EXPECT_EQ(cams().create(e), 0u);
}

// A projection that cannot draw is refused with one log line naming the rule
// that failed, whether it comes as perspective values, a field of view (with
// the kept aspect, near and far) or a whole matrix: a field of view strictly
// between 0 and 180 degrees, near and far finite, positive and distinct,
// every element finite and the matrix invertible. The camera keeps its
// previous projection. Orthographic projections and
// zoom follow the same rule for their matrices.
TEST_F(CameraTest, ProjectionsThatCannotDrawAreRefused) {
  const u32 e = camera();
  const f32 inf = INFINITY, nan = NAN;
  const std::string rule =
      "world / refused: `0 < fov < 180 && aspect != 0 && 0 < near != far && finite && invertible` failed - "
      "degenerate projection refused";
  const auto matrix = [](const glm::mat4& g) {
    Mat4 m;
    std::memcpy(m.m, glm::value_ptr(g), sizeof m.m);
    return m;
  };
  glm::mat4 with_inf = glm::perspectiveRH_NO(glm::radians(90.0f), 1.0f, 5.0f, 6.0f);
  with_inf[3][2] = -inf;  // what a perspective of near = far = 5 computes
  glm::mat4 with_nan(1.0f);
  with_nan[1][1] = nan;
  glm::mat4 flat(1.0f);
  flat[2][2] = 0;  // every depth on one plane: no inverse
  glm::mat4 tiny(1.0f);
  tiny[0][0] = 1e-39f;  // its inverse does not fit a float
  struct Case {
    const char* what;
    std::function<bool()> call;
    bool accepted;
    const char* logs;  // the start of the refusal's line, when checked
  };
  const char* persp = rule.c_str();
  const char* fov_rule =
      "world / refused: `0 < fov < 180 && kept aspect != 0 && 0 < kept near != kept far && finite && invertible` "
      "failed - field of view ";
  const char* matrix_rule = "world / refused: `finite && invertible` failed - degenerate projection matrix refused";
  const Case cases[] = {
      {"fov 60", [&] { return cams().set_perspective(e, 60, 1.5f, 0.1f, 100); }, true, nullptr},
      {"fov 1", [&] { return cams().set_perspective(e, 1, 1.5f, 0.1f, 100); }, true, nullptr},
      {"fov 179", [&] { return cams().set_perspective(e, 179, 1.5f, 0.1f, 100); }, true, nullptr},
      {"far nearer than near", [&] { return cams().set_perspective(e, 60, 1.5f, 100, 0.1f); }, true, nullptr},
      {"fov 0", [&] { return cams().set_perspective(e, 0, 1, 0.1f, 10); }, false, persp},
      {"fov 180", [&] { return cams().set_perspective(e, 180, 1, 0.1f, 10); }, false, persp},
      {"fov 360", [&] { return cams().set_perspective(e, 360, 1, 0.1f, 10); }, false, persp},
      {"fov -180", [&] { return cams().set_perspective(e, -180, 1, 0.1f, 10); }, false, persp},
      {"fov -60", [&] { return cams().set_perspective(e, -60, 1, 0.1f, 10); }, false, persp},
      {"fov NaN", [&] { return cams().set_perspective(e, nan, 1, 0.1f, 10); }, false, persp},
      {"near = far", [&] { return cams().set_perspective(e, 90, 1, 5, 5); }, false, persp},
      {"near 0", [&] { return cams().set_perspective(e, 60, 1, 0, 10); }, false, persp},
      {"near negative", [&] { return cams().set_perspective(e, 60, 1, -1, 10); }, false, persp},
      {"far negative", [&] { return cams().set_perspective(e, 60, 1, 1, -10); }, false, persp},
      {"far infinite", [&] { return cams().set_perspective(e, 60, 1, 1, inf); }, false, persp},
      {"aspect 0", [&] { return cams().set_perspective(e, 60, 0, 0.1f, 10); }, false, persp},
      {"field of view 180", [&] { return cams().set_fov_vertical(e, 180); }, false, fov_rule},
      {"field of view 0", [&] { return cams().set_fov_vertical(e, 0); }, false, fov_rule},
      {"field of view 45", [&] { return cams().set_fov_vertical(e, 45); }, true, nullptr},
      {"a perspective matrix", [&] { return cams().set_projection_matrix(e, matrix(glm::perspectiveRH_NO(1.0f, 1.5f, 0.1f, 100.0f))); }, true, nullptr},
      {"the identity", [&] { return cams().set_projection_matrix(e, Mat4{}); }, true, nullptr},
      {"a matrix holding -inf", [&] { return cams().set_projection_matrix(e, matrix(with_inf)); }, false, matrix_rule},
      {"a matrix holding NaN", [&] { return cams().set_projection_matrix(e, matrix(with_nan)); }, false, matrix_rule},
      {"a flat matrix", [&] { return cams().set_projection_matrix(e, matrix(flat)); }, false, matrix_rule},
      {"a matrix of an unbounded inverse", [&] { return cams().set_projection_matrix(e, matrix(tiny)); }, false, matrix_rule},
      {"the zero matrix", [&] { return cams().set_projection_matrix(e, matrix(glm::mat4(0.0f))); }, false, matrix_rule},
      {"ortho", [&] { return cams().set_ortho(e, 0, 640, 960, 0, -1, 1); }, true, nullptr},
      {"ortho of a huge view", [&] { return cams().set_ortho(e, -1e30f, 1e30f, 1e30f, -1e30f, -1e30f, 1e30f); }, true, nullptr},
      {"ortho whose width overflows", [&] { return cams().set_ortho(e, -3e38f, 10, 3e38f, 0, -1, 1); }, false, nullptr},
      {"ortho whose height underflows", [&] { return cams().set_ortho(e, 0, 1e-45f, 10, 0, -1, 1); }, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Start from a perspective the refusals must leave as it was.
    ASSERT_TRUE(cams().set_perspective(e, 50, 2, 1, 50));
    const CameraData before = rec(e);
    render_test::log_lines().clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), c.accepted);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[debug assert]"), std::string::npos) << err;
    if (c.accepted) {
      for (f32 v : rec(e).projection_matrix.m) EXPECT_TRUE(std::isfinite(v));
      EXPECT_NE(std::memcmp(&rec(e).projection_matrix, &before.projection_matrix, sizeof(Mat4)), 0);
      EXPECT_TRUE(render_test::log_lines().empty()) << render_test::log_lines().front();
    } else {
      EXPECT_EQ(std::memcmp(&rec(e), &before, sizeof before), 0);
      ASSERT_FALSE(render_test::log_lines().empty());
      if (c.logs) {
        EXPECT_EQ(render_test::log_lines().front().find(c.logs), 0u) << render_test::log_lines().front();
      }
    }
  }
  // A zoom whose view is narrower than a float's reach: refused, kept.
  ASSERT_TRUE(cams().set_ortho(e, 0, 1, 1, 0, -1, 1));
  const CameraData before = rec(e);
  EXPECT_FALSE(cams().set_zoom2D(e, 3e38f));
  EXPECT_EQ(std::memcmp(&rec(e), &before, sizeof before), 0);
  EXPECT_TRUE(cams().set_zoom2D(e, 1e30f));
}

// A matrix of the caller's own changes only the matrix: the kind, aspect,
// near, far and rectangle stay those of the last ortho, so a field of view
// rebuilds from them (refused here, near being -1000, with a line naming the
// kept values) and a zoom replaces the matrix with the zoomed rectangle. A
// zoom whose view overflows or vanishes is refused by the rule that failed.
TEST_F(CameraTest, ProjectionCallsAfterAMatrixOfTheCallersOwn) {
  const u32 e = camera();
  ASSERT_TRUE(cams().set_ortho(e, 0, 640, 960, 0, -1000, 1000));
  Mat4 mine;
  const glm::mat4 persp = glm::perspectiveRH_NO(glm::radians(90.0f), 1.0f, 1.0f, 10.0f);
  std::memcpy(mine.m, glm::value_ptr(persp), sizeof mine.m);
  ASSERT_TRUE(cams().set_projection_matrix(e, mine));
  EXPECT_EQ(rec(e).projection, CameraProjection::ortho);
  EXPECT_EQ(rec(e).near, -1000);
  EXPECT_FLOAT_EQ(rec(e).aspect, -1.5f);
  expect_mat(rec(e).projection_matrix, persp);

  const CameraData before = rec(e);
  render_test::log_lines().clear();
  EXPECT_FALSE(cams().set_fov_vertical(e, 30));
  EXPECT_EQ(std::memcmp(&rec(e), &before, sizeof before), 0);
  ASSERT_EQ(render_test::log_lines().size(), 1u);
  EXPECT_EQ(render_test::log_lines().front(),
            "world / refused: `0 < fov < 180 && kept aspect != 0 && 0 < kept near != kept far && finite && "
            "invertible` failed - field of view 30 refused: the camera keeps aspect -1.5, near -1000 and far 1000 "
            "from its last projection\n");

  const struct {
    const char* what;
    f32 zoom;
  } refused[] = {{"zoom 0", 0}, {"zoom 1e-38", 1e-38f}, {"zoom infinity", INFINITY}, {"zoom NaN", NAN}};
  for (const auto& z : refused) {
    SCOPED_TRACE(z.what);
    render_test::log_lines().clear();
    EXPECT_FALSE(cams().set_zoom2D(e, z.zoom));
    EXPECT_EQ(std::memcmp(&rec(e), &before, sizeof before), 0);
    ASSERT_EQ(render_test::log_lines().size(), 1u);
    EXPECT_EQ(render_test::log_lines().front(),
              "world / refused: `zoom != 0 && finite && invertible` failed - degenerate zoom refused\n");
  }

  ASSERT_TRUE(cams().set_zoom2D(e, 2));
  EXPECT_FLOAT_EQ(at(rec(e).projection_matrix, 0, 0), 2.0f / 480);
  EXPECT_FLOAT_EQ(at(rec(e).projection_matrix, 1, 1), 2.0f / 320);
  EXPECT_EQ(at(rec(e).projection_matrix, 2, 3), 0);
  EXPECT_EQ(rec(e).projection, CameraProjection::ortho);

  // A refused matrix names the rule a matrix is held to, not a perspective's.
  render_test::log_lines().clear();
  EXPECT_FALSE(cams().set_projection_matrix(e, Mat4{{0}}));
  ASSERT_EQ(render_test::log_lines().size(), 1u);
  EXPECT_EQ(render_test::log_lines().front(),
            "world / refused: `finite && invertible` failed - degenerate projection matrix refused\n");
}

// The first camera of a world becomes its default; the entry then changes
// only through camera_set_default, also after its entity died.
TEST_F(CameraTest, DefaultCameraStaysUntilSetAgain) {
  const u32 first = camera(), second = camera();
  EXPECT_EQ(camera_get_default(w_), first);
  const u32 plain = create_entity(w_);
  camera_set_default(w_, plain);  // an entity without a camera is accepted
  EXPECT_EQ(camera_get_default(w_), plain);
  camera_set_default(w_, first);
  camera_destroy(Entity{w_, second});
  EXPECT_EQ(camera_get_default(w_), first);
  destroy_entity(Entity{w_, first});
  destruction_frame();
  EXPECT_FALSE(cams().has(first));
  EXPECT_FALSE(entity_handle_alive(first));
  EXPECT_EQ(camera_get_default(w_), first);
  const u32 third = camera();
  EXPECT_EQ(camera_get_default(w_), first);
  camera_set_default(w_, third);
  EXPECT_EQ(camera_get_default(w_), third);
}

TEST_F(CameraTest, ViewFollowsTheTransformUntilLookAt) {
  const u32 e = camera();
  ASSERT_TRUE(transform_create(nullptr, Entity{w_, e}, {100, 50, 0}, {}, {1, 1, 1}));
  world_tick(w_, 0);
  expect_mat(rec(e).view_matrix, glm::translate(glm::mat4(1), glm::vec3(-100, -50, 0)));
  ASSERT_TRUE(camera_look_at(Entity{w_, e}, {0, 0, 10}, {0, 0, 0}, {0, 1, 0}));
  expect_mat(rec(e).view_matrix, glm::lookAtRH(glm::vec3(0, 0, 10), glm::vec3(0), glm::vec3(0, 1, 0)));
  world_find(w_)->transforms.set_pos(e, 1, 2, 3, TransformSource::user);
  world_tick(w_, 0);
  expect_mat(rec(e).view_matrix, glm::translate(glm::mat4(1), glm::vec3(-1, -2, -3)));
}

// A look-at that gives no view (the eye on the target, up along the line of
// sight or zero, a number that is not finite) is refused and the view stays;
// every point then still converts to a finite point.
TEST_F(CameraTest, LookAtWithoutAViewLeavesTheViewAsItWas) {
  const u32 e = camera();
  const Entity on{w_, e};
  ASSERT_TRUE(camera_look_at(on, {0, 0, 10}, {0, 0, 0}, {0, 1, 0}));
  const glm::mat4 view = glm::lookAtRH(glm::vec3(0, 0, 10), glm::vec3(0), glm::vec3(0, 1, 0));
  const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
  const struct {
    const char* what;
    Vec3 eye, target, up;
  } cases[] = {
      {"eye on the target", {1, 2, 3}, {1, 2, 3}, {0, 1, 0}},
      {"up along the line of sight", {0, 5, 0}, {0, 0, 0}, {0, 1, 0}},
      {"up zero", {0, 0, 5}, {0, 0, 0}, {0, 0, 0}},
      {"NaN eye", {nan, 0, 5}, {0, 0, 0}, {0, 1, 0}},
      {"infinite target", {0, 0, 5}, {0, inf, 0}, {0, 1, 0}},
      {"NaN up", {0, 0, 5}, {0, 0, 0}, {0, nan, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(camera_look_at(on, c.eye, c.target, c.up));
    expect_mat(rec(e).view_matrix, view);
    const Vec3 v = camera_world_point_to_view(on, {1, 2, 0});
    EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
  }
}

TEST_F(CameraTest, PointConversions) {
  const u32 e = camera();
  const Entity on{w_, e};
  ASSERT_TRUE(cams().set_perspective(e, 90, 1, 1, 100));
  ASSERT_TRUE(camera_look_at(on, {0, 0, 10}, {0, 0, 0}, {0, 1, 0}));
  const Vec3 v = camera_world_point_to_view(on, {1, 2, 0});
  EXPECT_NEAR(v.x, 1, 1e-5);
  EXPECT_NEAR(v.y, 2, 1e-5);
  EXPECT_NEAR(v.z, -10, 1e-5);
  const Vec3 back = camera_view_point_to_world(on, v);
  EXPECT_NEAR(back.z, 0, 1e-5);
  // Clip coordinates are not divided by w: going back does not round-trip.
  const Vec3 clip = camera_world_point_to_clip(on, {1, 2, 0});
  EXPECT_NEAR(clip.x, 1, 1e-5);
  EXPECT_NEAR(clip.y, 2, 1e-5);
  const Vec3 not_back = camera_clip_point_to_world(on, clip);
  EXPECT_GT(std::fabs(not_back.x - 1) + std::fabs(not_back.z), 1e-3);
  // The centre of the screen, at the near plane.
  const Vec3 s = camera_world_point_to_screen(on, {0, 0, 9}, 800, 600);
  EXPECT_NEAR(s.x, 400, 1e-3);
  EXPECT_NEAR(s.y, 300, 1e-3);
  EXPECT_NEAR(s.z, 0, 1e-5);
  Vec3 d1, d2;
  const Vec3 p1 = camera_screen_point_to_world(on, 10.7f, 20.2f, 800, 600, &d1);
  const Vec3 p2 = camera_screen_point_to_world(on, 10, 20, 800, 600, &d2);
  EXPECT_EQ(std::memcmp(&p1, &p2, sizeof p1), 0);
  EXPECT_EQ(std::memcmp(&d1, &d2, sizeof d1), 0);
  Vec3 dc;
  const Vec3 pc = camera_screen_point_to_world(on, 400, 300, 800, 600, &dc);
  EXPECT_NEAR(pc.z, 9, 1e-4);
  EXPECT_NEAR(dc.z, -1, 1e-5);
}

TEST_F(CameraTest, FrustumAppendsEightCorners) {
  const u32 e = camera();
  rec(e).projection_matrix = Mat4{};
  Out<Vec3> out;
  vx::array::push_back(out, Vec3{7, 7, 7});
  ASSERT_TRUE(camera_get_frustum(Entity{w_, e}, out));
  ASSERT_EQ(out.size, 9u);
  const float expected[8][3] = {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1},
                                {-1, 1, 1},  {1, 1, 1},  {1, -1, 1},  {-1, -1, 1}};
  EXPECT_EQ(out.data[0].x, 7);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(out.data[i + 1].x, expected[i][0]) << i;
    EXPECT_EQ(out.data[i + 1].y, expected[i][1]) << i;
    EXPECT_EQ(out.data[i + 1].z, expected[i][2]) << i;
  }
  // Without a camera: refused, nothing appended.
  EXPECT_FALSE(camera_get_frustum(Entity{w_, create_entity(w_)}, out));
  EXPECT_EQ(out.size, 9u);
}

TEST_F(CameraTest, RenderSubmitsTheCamerasViewProjection) {
  const u32 e = camera();
  ASSERT_TRUE(transform_create(nullptr, Entity{w_, e}, {100, 50, 0}, {}, {1, 1, 1}));
  world_tick(w_, 0);
  define_basis("plain");
  const u32 m = vexa::render::create_material(render_, id("plain"));
  world_render_set_add(w_, triangle(m), 0);
  const u32 path = render_path("default");
  const float rect[4] = {0.25f, 0, 0.5f, 1};
  // An entity without a camera is refused: nothing is submitted.
  EXPECT_FALSE(world_render(w_, create_entity(w_), path, hash32("screen"), nullptr));
  EXPECT_FALSE(world_render_world(w_, 0, path, world_get_render_set(w_), hash32("screen"), nullptr));
  ASSERT_TRUE(world_render(w_, e, path, hash32("screen"), rect));
  vexa::render::frame_submit(render_);
  ASSERT_EQ(device_->count(CommandKind::draw), 1u);
  const glm::mat4 expected = glm::orthoRH_NO(0.0f, 960.0f, 0.0f, 640.0f, -2000.0f, 2000.0f) *
                             glm::translate(glm::mat4(1), glm::vec3(-100, -50, 0));
  bool found = false;
  for (const auto* c : of(CommandKind::set_input_buffers))
    for (const auto& slice : c->slices) {
      float mvp[16];
      if (found || !device_->input_buffer_read(slice.buffer, hash32("mvp"), slice.element, mvp, sizeof mvp)) continue;
      found = true;
      for (int i = 0; i < 16; ++i) EXPECT_NEAR(mvp[i], glm::value_ptr(expected)[i], 1e-6f) << i;
    }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace world_test
