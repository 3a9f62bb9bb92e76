// The transform animation track as the engine registers it: an animation
// written from its `vx` text by the packing library, played on an entity,
// moves, turns and scales that entity's transform (or another entity named by
// UUID) over world ticks.

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "assets/vexa.assets.h"
#include "tests/world/world_fixture.h"
#include "tools/pack/anim_file.h"
#include "vexa.unique.h"
#include "world/vexa.world.transform.blocks.h"

namespace world_test {
namespace {

using render_test::Bytes;

class AnimTransformTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    w_ = create_world(id("w"));
  }
  void TearDown() override {
    vexa::assets::unload_all();
    WorldTest::TearDown();
  }
  // Packs the animation text as `name`, the way vexa-pack does.
  void add(const char* name, const std::string& text) {
    vexa::pack::AnimText a;
    std::string error;
    ASSERT_TRUE(vexa::pack::anim_from_text(std::string(name) + ".anim.vx", id(name),
                                           Bytes(text.begin(), text.end()), a, error))
        << error;
    const Bytes b = vexa::pack::write_anim(a);
    ASSERT_TRUE(vexa::assets::add_anim(id(name), b.data(), b.size()));
  }
  Entity with_transform(Vec3 pos) {
    const Entity e{w_, create_entity(w_)};
    u32 handle = 0;
    EXPECT_TRUE(transform_create(&handle, e, pos, Quat{0, 0, 0, 1}, Vec3{1, 1, 1}));
    return e;
  }
  const TransformData& t(const Entity& e) { return *world_find(w_)->transforms.get(e.id); }
  void frame(f64 dt) {
    world_tick(w_, dt);
    vexa::runtime::run_sections(0);
  }
  World w_ = 0;
};

// Slides on x (absolute), climbs on y (additive, from where it stands), turns
// about z (absolute) and grows on z (absolute).
const char* const kMove = R"(
play_count = 1
tracks = [
  { type = "transform" id = "slide" channel = "position.x" interp = "linear" keys = [ [0 0] [1 2] [2 0] ] }
  { type = "transform" id = "climb" channel = "position.y" mode = "additive" interp = "linear"
    keys = [ [0 0] [1 4] [2 4] ] }
  { type = "transform" id = "turn" channel = "rotation.z" interp = "linear" keys = [ [0 0] [1 90] [2 90] ] }
  { type = "transform" id = "grow" channel = "scale.z" interp = "linear" keys = [ [0 1] [1 3] [2 3] ] }
]
)";

TEST_F(AnimTransformTest, TrackMovesTurnsAndScalesTheEntityOverTicks) {
  ASSERT_NE(anim_find_track_type(kAnimTransformTrack), nullptr);
  add("move", kMove);
  const Entity e = with_transform(Vec3{0, 5, 7});
  ASSERT_TRUE(create_anim(e));
  ASSERT_NE(anim_play(e, id("move"), 0), 0u);

  struct Step {
    f64 dt;
    f32 x, y, degrees, scale_z;
  };
  const Step steps[] = {
      {0.25, 0.5f, 6, 22.5f, 1.5f},  // a quarter of the way up every track
      {0.25, 1, 7, 45, 2},
      {0.75, 1.5f, 9, 90, 3},  // past the keys at 1: x comes back, the rest hold
      {0.5, 0.5f, 9, 90, 3},
  };
  f64 time = 0;
  for (const Step& s : steps) {
    frame(s.dt);
    time += s.dt;
    const TransformData& r = t(e);
    EXPECT_NEAR(r.pos.x, s.x, 1e-4) << "at " << time;
    EXPECT_NEAR(r.pos.y, s.y, 1e-4) << "at " << time;
    EXPECT_NEAR(r.pos.z, 7, 1e-6) << "untouched at " << time;
    const f64 half = s.degrees * M_PI / 360;
    EXPECT_NEAR(r.rotation.z, std::sin(half), 1e-4) << "at " << time;
    EXPECT_NEAR(r.rotation.w, std::cos(half), 1e-4) << "at " << time;
    EXPECT_NEAR(r.rotation.x, 0, 1e-6);
    EXPECT_NEAR(r.scale.z, s.scale_z, 1e-4) << "at " << time;
    EXPECT_NEAR(r.scale.x, 1, 1e-6);
    // The world matrix follows the local values.
    EXPECT_NEAR(r.world.m[12], s.x, 1e-4) << "at " << time;
  }
}

TEST_F(AnimTransformTest, TrackMovesTheEntityNamedByUuidAndSkipsOnesWithoutTransform) {
  const UUID uuid = vexa::unique::make_uuid();
  const Entity target{w_, create_entity_with_uuid(*world_find(w_), id("target"), uuid)};
  u32 handle = 0;
  ASSERT_TRUE(transform_create(&handle, target, Vec3{1, 0, 0}, Quat{0, 0, 0, 1}, Vec3{1, 1, 1}));
  add("push", std::string(R"(tracks = [ { type = "transform" id = "p" channel = "position.x" interp = "linear"
    keys = [ [0 0] [1 10] ] target = ")") + vexa::unique::uuid_to_string(uuid).c_str() + "\" } ]");

  // The animated entity has no transform of its own: only the target moves.
  const Entity driver{w_, create_entity(w_)};
  ASSERT_TRUE(create_anim(driver));
  ASSERT_NE(anim_play(driver, id("push"), 0), 0u);
  frame(0.5);
  EXPECT_NEAR(t(target).pos.x, 5, 1e-4);
  EXPECT_FALSE(transform_has(driver));

  // A track on an entity without a transform plays and moves nothing.
  add("slide", R"(tracks = [ { type = "transform" id = "s" channel = "position.x" keys = [ [0 0] [1 10] ] } ])");
  ASSERT_NE(anim_play(driver, id("slide"), 0), 0u);
  frame(0.25);
  EXPECT_FALSE(transform_has(driver));
  EXPECT_NEAR(t(target).pos.x, 7.5, 1e-4);
}

// The sample game's slide: x slides 0 -> 2 -> 0 over two seconds (linear),
// y bobs to 0.5 at one second and back (curve keys).
TEST_F(AnimTransformTest, SampleSlideAnimationMovesItsEntity) {
  std::ifstream file(std::string(VEXA_SOURCE_DIR) + "/examples/sample/anims/slide.anim.vx");
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  add("sample/slide.anim", text.str());
  const Entity e = with_transform(Vec3{0, 0, 0});
  ASSERT_TRUE(create_anim(e));
  ASSERT_NE(anim_play(e, id("sample/slide.anim"), 0), 0u);
  const f32 expect_x[] = {1, 2, 1};
  for (int i = 0; i < 3; ++i) {
    frame(0.5);
    EXPECT_NEAR(t(e).pos.x, expect_x[i], 1e-4) << "step " << i;
    if (i == 1) { EXPECT_NEAR(t(e).pos.y, 0.5, 1e-4); }
    if (i != 1) { EXPECT_GT(t(e).pos.y, 0.01f) << "bobbing between the keys"; }
  }
}

}  // namespace
}  // namespace world_test
