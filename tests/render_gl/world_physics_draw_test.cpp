// The physics debug drawings on real OpenGL with the engine's base render
// data and its materials, as a packed game has them: a world's 3D bodies are
// drawn as green lines (their wireframes and bounding boxes) while its 3D
// debug drawing is on and not at all while it is off, and its 2D bodies'
// bounding boxes are drawn every tick, with no switch. Each frame is the world
// ticked, rendered through a camera into an image, the frame's queue
// replayed and the image read back.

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
    for (const auto& item : items)
      if (item.type == vexa::pack::AssetType::material)
        ASSERT_TRUE(vexa::assets::add_material(item.id, item.payload.data(), item.payload.size())) << item.id;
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

// A static 2D box of 20 x 20 units centred at (40, 30), from (30, 20) to
// (50, 40): at every tick, with nothing switched on, its bounding box is
// drawn, 2 units larger on each side (the physics' contact margin), in half
// transparent red, 2 pixels wide; the physics draws no outline of the 2D
// shape itself, so nothing lies on the box's own edges.
TEST_F(WorldPhysicsDrawGL, The2DBodiesBoundingBoxesAreDrawnEveryTick) {
  make_world();
  if (HasFatalFailure()) return;
  // A world without bodies draws nothing.
  std::vector<uint8_t> px = frame();
  EXPECT_EQ(phys_count(px, 0, 0, kPhysWidth - 1, kPhysHeight - 1, phys_lit), 0);

  vw::Physics2D& physics = vw::world_find(world_)->physics2D;
  const u32 box = entity_at(40, 30);
  ASSERT_TRUE(vw::create_body(physics, box, 40, 30, 0, vw::kBodyStatic));
  vw::body2D_create_collider_box(physics, box, 0, 0, 20, 20, 0);
  for (int tick = 0; tick < 2; ++tick) {
    px = frame();
    const PhysSide sides[4] = {
        {26, 20, 29, 40, "left"}, {51, 20, 54, 40, "right"}, {28, 16, 52, 19, "bottom"}, {28, 41, 52, 44, "top"}};
    expect_sides(px, sides, 2 * 18, phys_lit, " at tick " + std::to_string(tick));
    EXPECT_EQ(phys_count(px, 30, 20, 50, 40, phys_lit), 0) << "on or inside the box at tick " << tick;
    EXPECT_EQ(phys_count(px, 0, 0, 25, kPhysHeight - 1, phys_lit), 0) << "left of it at tick " << tick;
    EXPECT_EQ(phys_count(px, 55, 0, kPhysWidth - 1, kPhysHeight - 1, phys_lit), 0) << "right of it at tick " << tick;
    // Red, half transparent over the black target (where the box's near and
    // far faces meet, twice).
    EXPECT_EQ(phys_count(px, 0, 0, kPhysWidth - 1, kPhysHeight - 1, phys_lit),
              phys_count(px, 0, 0, kPhysWidth - 1, kPhysHeight - 1,
                         [](const uint8_t* p) { return p[0] > 100 && p[0] < 255 && p[1] == 0 && p[2] == 0; }))
        << "at tick " << tick;
  }
}

}  // namespace
}  // namespace gl_test
