// The physics debug drawings on real OpenGL with the engine's base render
// data and its materials, as a packed game has them: a world's 3D bodies are
// drawn as green lines (their wireframes and bounding boxes) while its 3D
// debug drawing is on and not at all while it is off, and its 2D bodies'
// outlines and bounding boxes are drawn every tick, with no switch. Each
// frame is the world ticked, rendered through a camera into an image, the
// frame's queue replayed and the image read back.

#include <cmath>

#include "assets/vexa.assets.h"
#include "render/vexa.draw.h"
#include "tests/render_gl/world_gl_fixture.h"
#include "world/vexa.world.phys.internal.h"

namespace gl_test {
namespace {

// The target's size: a pixel a world unit.
constexpr int kPhysWidth = 96, kPhysHeight = 64;

namespace vw = vexa::world;

class WorldPhysicsDrawGL : public WorldRendererTest {
 protected:
  void TearDown() override {
    // The worlds' draw contexts go with the universe, before their pool.
    if (universe_) vw::shutdown(universe_);
    universe_ = nullptr;
    if (drawing_) vexa::render::draw::shutdown();
    WorldRendererTest::TearDown();
  }

  // The target and the draw-context pool (the 2D debug view draws through a
  // draw context); the materials of the base render data, added to the asset
  // store as a game's parcel adds them; then the world, which looks for its
  // debug drawing's material as it is made, and a camera showing kPhysWidth x
  // kPhysHeight world units from the origin, one per pixel, y up.
  void make_world() {
    make_target(kPhysWidth, kPhysHeight);
    vexa::render::draw::init();
    drawing_ = true;
    std::vector<vexa::pack::Name> names;
    std::vector<vexa::pack::Item> items;
    ASSERT_TRUE(vexa::pack::add_base_render_items(names, items, nullptr));
    for (const auto& item : items) {
      if (item.type == vexa::pack::AssetType::material) {
        ASSERT_TRUE(vexa::assets::add_material(item.id, item.payload.data(), item.payload.size())) << item.id;
      }
    }
    world_ = vw::create_world(hash32("physics"));
    ASSERT_NE(world_, 0u);
    camera_ = entity_at(0, 0);
    ASSERT_NE(vw::camera_create(vw::Entity{world_, camera_}), 0u);
    ASSERT_TRUE(vw::world_find(world_)->_cameras.set_ortho(camera_, 0, kPhysHeight, kPhysWidth, 0, -100, 100));
  }

  u32 entity_at(f32 x, f32 y) {
    const u32 e = vw::create_entity(world_);
    EXPECT_TRUE(vw::transform_create(nullptr, vw::Entity{world_, e}, {x, y, 0}, {0, 0, 0, 1}, {1, 1, 1}));
    return e;
  }

  std::vector<uint8_t> frame() { return world_frame(world_, camera_); }

  // The pixels in the box (x0, y0) to (x1, y1), inclusive, y up, that `pick` accepts.
  template <typename Pick>
  static int phys_count(const std::vector<uint8_t>& px, int x0, int y0, int x1, int y1, Pick pick) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (pick(&px[((size_t)y * kPhysWidth + x) * 4])) ++n;
    return n;
  }
  // The four sides of a drawn rectangle, each a box of pixels that must hold
  // at least `at_least` pixels that `pick` accepts.
  struct PhysSide {
    int x0, y0, x1, y1;
    const char* name;
  };
  template <typename Pick>
  static void expect_sides(const std::vector<uint8_t>& px, const PhysSide (&sides)[4], int at_least, Pick pick,
                           const std::string& when) {
    for (const PhysSide& e : sides)
      EXPECT_GE(phys_count(px, e.x0, e.y0, e.x1, e.y1, pick), at_least) << e.name << when;
  }
  static bool phys_lit(const uint8_t* p) { return p[0] + p[1] + p[2] > 0; }
  static bool phys_green(const uint8_t* p) { return p[0] == 0 && p[1] > 200 && p[2] == 0; }
  // Half-transparent white over the black target: an awake 2D body's outline.
  static bool phys_half_white(const uint8_t* p) { return p[0] > 100 && p[0] < 255 && p[1] == p[0] && p[2] == p[0]; }
  // At least two of the 3 x 3 pixels around the world point (x, y) pass `pick`.
  template <typename Pick>
  static bool phys_near(const std::vector<uint8_t>& px, double x, double y, Pick pick) {
    const int cx = (int)std::floor(x), cy = (int)std::floor(y);
    return phys_count(px, cx - 1, cy - 1, cx + 1, cy + 1, pick) >= 2;
  }

  vw::World world_ = 0;
  u32 camera_ = 0;
  bool drawing_ = false;
};

// A static box of 20 x 20 x 20 units centred at (40, 30): seen along z, its
// outline is the square from (30, 20) to (50, 40).
TEST_F(WorldPhysicsDrawGL, The3DDebugDrawingShowsABoxsOutlineWhileOn) {
  make_world();
  if (HasFatalFailure()) return;
  vw::Physics3D& physics = vw::world_find(world_)->physics3D;
  ASSERT_NE(vw::physics3D_debug_geometry(physics), 0u) << "the world found no debug drawing material";
  const u32 box = entity_at(40, 30);
  ASSERT_TRUE(vw::create_body(physics, box, vw::kBodyStatic, vw::kDefaultBodyAsset));
  const f32 offset[3] = {0, 0, 0}, size[3] = {20, 20, 20}, rotation[3] = {0, 0, 0};
  ASSERT_NE(vw::body3D_create_collider_box(physics, box, offset, size, rotation, 0), 0u);

  // Off (as a world starts): nothing is drawn.
  std::vector<uint8_t> px = frame();
  EXPECT_EQ(phys_count(px, 0, 0, kPhysWidth - 1, kPhysHeight - 1, phys_lit), 0);

  vw::physics3D_set_debug_draw(physics, true);
  px = frame();
  // Each of the four edges, within a unit of where it should be.
  const PhysSide edges[4] = {
      {29, 22, 31, 38, "left"}, {49, 22, 51, 38, "right"}, {32, 19, 48, 21, "bottom"}, {32, 39, 48, 41, "top"}};
  expect_sides(px, edges, 12, phys_green, "");
  // Inside the box and away from it: nothing.
  EXPECT_EQ(phys_count(px, 33, 23, 47, 37, phys_lit), 0);
  EXPECT_EQ(phys_count(px, 0, 0, 26, kPhysHeight - 1, phys_lit), 0);
  EXPECT_EQ(phys_count(px, 54, 0, kPhysWidth - 1, kPhysHeight - 1, phys_lit), 0);
  // Every line drawn is the debug drawing's green.
  EXPECT_EQ(phys_count(px, 0, 0, kPhysWidth - 1, kPhysHeight - 1, phys_lit),
            phys_count(px, 0, 0, kPhysWidth - 1, kPhysHeight - 1, phys_green));

  // Off again: the lines are gone.
  vw::physics3D_set_debug_draw(physics, false);
  px = frame();
  EXPECT_EQ(phys_count(px, 0, 0, kPhysWidth - 1, kPhysHeight - 1, phys_lit), 0);
}

// Two 2D bodies, with no gravity: a dynamic box of 20 x 20 units centred at
// (25, 32), from (15, 22) to (35, 42), and a static circle of radius 12
// centred at (68, 32). At every tick, with nothing switched on, each body's
// outline is drawn where the body is, in Bullet's colour for its state (an
// awake body white; a body created static sleeps from the start, green), and
// around it its bounding box, 2 units larger on each side (the physics'
// contact margin), in red; all lines half transparent and 2 pixels wide.
// Inside the shapes nothing is drawn.
TEST_F(WorldPhysicsDrawGL, The2DBodiesOutlinesAndBoundingBoxesAreDrawnEveryTick) {
  make_world();
  if (HasFatalFailure()) return;
  // A world without bodies draws nothing.
  std::vector<uint8_t> px = frame();
  EXPECT_EQ(phys_count(px, 0, 0, kPhysWidth - 1, kPhysHeight - 1, phys_lit), 0);

  vw::Physics2D& physics = vw::world_find(world_)->physics2D;
  vw::physics2D_set_gravity(physics, 0, 0);
  const u32 box = entity_at(25, 32);
  ASSERT_TRUE(vw::create_body(physics, box, 25, 32, 0, vw::kBodyDynamic));
  vw::body2D_create_collider_box(physics, box, 0, 0, 20, 20, 0);
  const u32 circle = entity_at(68, 32);
  ASSERT_TRUE(vw::create_body(physics, circle, 68, 32, 0, vw::kBodyStatic));
  vw::body2D_create_collider_circle(physics, circle, 0, 0, 12);

  // Half-transparent white, red and green over the black target.
  const auto white = phys_half_white;
  const auto red = [](const uint8_t* p) { return p[0] > 100 && p[0] < 255 && p[1] == 0 && p[2] == 0; };
  const auto green = [](const uint8_t* p) { return p[0] == 0 && p[1] > 100 && p[1] < 255 && p[2] == 0; };
  for (int tick = 0; tick < 2; ++tick) {
    px = frame();
    const std::string when = " at tick " + std::to_string(tick);
    // The box's own edges, within a unit of where they are, white; its
    // bounding box's sides outside them, red; nothing inside it.
    const PhysSide edges[4] = {
        {14, 24, 16, 40, "left edge"}, {34, 24, 36, 40, "right edge"}, {17, 21, 33, 23, "bottom edge"},
        {17, 41, 33, 43, "top edge"}};
    expect_sides(px, edges, 15, white, when);
    const PhysSide bounds[4] = {
        {11, 22, 13, 42, "left bound"}, {37, 22, 39, 42, "right bound"}, {15, 19, 35, 20, "bottom bound"},
        {15, 44, 35, 45, "top bound"}};
    expect_sides(px, bounds, 15, red, when);
    EXPECT_EQ(phys_count(px, 18, 25, 32, 39, phys_lit), 0) << "inside the box" << when;
    // The circle's outline in eight directions from its centre, green; nothing
    // inside it. Its bounding box is 2 units off the outline on the axes and
    // far from it on the diagonals.
    for (int k = 0; k < 8; ++k) {
      const double a = k * 3.14159265358979 / 4;
      const int x = (int)std::lround(68 + 12 * std::cos(a)), y = (int)std::lround(32 + 12 * std::sin(a));
      EXPECT_GE(phys_count(px, x - 1, y - 1, x + 1, y + 1, green), 2)
          << "the circle at " << k * 45 << " degrees" << when;
    }
    EXPECT_EQ(phys_count(px, 62, 26, 74, 38, phys_lit), 0) << "inside the circle" << when;
    // Away from both bodies: nothing.
    EXPECT_EQ(phys_count(px, 0, 0, 9, kPhysHeight - 1, phys_lit), 0) << "left of the box" << when;
    EXPECT_EQ(phys_count(px, 41, 0, 51, kPhysHeight - 1, phys_lit), 0) << "between the bodies" << when;
    EXPECT_EQ(phys_count(px, 86, 0, kPhysWidth - 1, kPhysHeight - 1, phys_lit), 0) << "right of the circle" << when;
    // No line of another colour (nothing touches, so no contact lines).
    EXPECT_EQ(phys_count(px, 0, 0, kPhysWidth - 1, kPhysHeight - 1, phys_lit),
              phys_count(px, 0, 0, kPhysWidth - 1, kPhysHeight - 1, white) +
                  phys_count(px, 0, 0, kPhysWidth - 1, kPhysHeight - 1, red) +
                  phys_count(px, 0, 0, kPhysWidth - 1, kPhysHeight - 1, green))
        << when;
  }
}

// The outlines follow each body's angle and each collider's offset and angle,
// with no gravity. A dynamic body at (28, 32) turned by 45 degrees with a box
// of 24 x 24 units: a diamond whose edges' midpoints lie 12 units from the
// centre on the diagonals, and nothing along the axes within 14 units of it
// (where the box's edges would be, unturned). A dynamic body at (72, 32)
// with a circle of radius 6 at offset (0, 12) and a box of 10 x 10 at offset
// (0, -12) turned by 45 degrees: the circle around (72, 44), the diamond
// around (72, 20), and nothing around the body's own origin.
TEST_F(WorldPhysicsDrawGL, The2DOutlinesFollowTheBodysAngleAndTheCollidersOffsets) {
  make_world();
  if (HasFatalFailure()) return;
  vw::Physics2D& physics = vw::world_find(world_)->physics2D;
  vw::physics2D_set_gravity(physics, 0, 0);
  const double quarter = 3.14159265358979 / 4;
  // The entity is turned as well: the world hands its transform to the body.
  const u32 turned = vw::create_entity(world_);
  ASSERT_TRUE(vw::transform_create(nullptr, vw::Entity{world_, turned}, {28, 32, 0},
                                   {0, 0, (f32)std::sin(quarter / 2), (f32)std::cos(quarter / 2)}, {1, 1, 1}));
  ASSERT_TRUE(vw::create_body(physics, turned, 28, 32, (f32)quarter, vw::kBodyDynamic));
  vw::body2D_create_collider_box(physics, turned, 0, 0, 24, 24, 0);
  const u32 pair = entity_at(72, 32);
  ASSERT_TRUE(vw::create_body(physics, pair, 72, 32, 0, vw::kBodyDynamic));
  vw::body2D_create_collider_circle(physics, pair, 0, 12, 6);
  vw::body2D_create_collider_box(physics, pair, 0, -12, 10, 10, quarter);

  for (int tick = 0; tick < 2; ++tick) {
    const std::vector<uint8_t> px = frame();
    const std::string when = " at tick " + std::to_string(tick);
    for (int k = 0; k < 4; ++k) {
      const double a = quarter + k * 2 * quarter, c = std::cos(a), s = std::sin(a);
      EXPECT_TRUE(phys_near(px, 28 + 12 * c, 32 + 12 * s, phys_half_white))
          << "the turned box's edge at " << 45 + k * 90 << " degrees" << when;
      EXPECT_TRUE(phys_near(px, 72 + 5 * c, 20 + 5 * s, phys_half_white))
          << "the turned collider's edge at " << 45 + k * 90 << " degrees" << when;
    }
    for (int k = 0; k < 8; ++k) {
      const double a = k * quarter;
      EXPECT_TRUE(phys_near(px, 72 + 6 * std::cos(a), 44 + 6 * std::sin(a), phys_half_white))
          << "the offset circle at " << k * 45 << " degrees" << when;
    }
    EXPECT_EQ(phys_count(px, 14, 32, 42, 32, phys_lit), 0) << "across the turned box" << when;
    EXPECT_EQ(phys_count(px, 28, 18, 28, 46, phys_lit), 0) << "up the turned box" << when;
    EXPECT_EQ(phys_count(px, 65, 30, 79, 34, phys_lit), 0) << "around the second body's origin" << when;
  }
}

}  // namespace
}  // namespace gl_test
