// The world render set: geometries with their owning entities and the
// entities' own sets, which live until their entity is destroyed.

#include "tests/world/world_fixture.h"

namespace world_test {
namespace {

// Tests that the world's render set, the owner lookup and the per-entity sets agree as geometry
// comes and goes. SetUp builds one material and one world on the base fixture, and the tests draw
// triangles of that material from geometry(). That method records each handle, so TearDown can
// destroy them all before the base fixture's own teardown. set_items() copies a set into a vector,
// so comparisons check order as well as content.
class RenderSetTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    define_basis("basis");
    material_ = vexa::render::create_material(render_, id("basis"));
    ASSERT_NE(material_, 0u);
    w_ = create_world(id("w"));
  }
  void TearDown() override {
    for (u32 g : geometries_) vexa::render::destroy_geometry(render_, g);
    WorldTest::TearDown();
  }
  u32 geometry() {
    geometries_.push_back(triangle(material_));
    return geometries_.back();
  }
  std::vector<u32> set_items(u32 set) {
    Out<u32> out;
    vexa::render::set_get_geometry(render_, set, out);
    return out.vec();
  }
  u32 material_ = 0;
  World w_ = 0;
  std::vector<u32> geometries_;
};

TEST_F(RenderSetTest, GeometryWithoutEntityGoesToTheWorldSetOnly) {
  const u32 g = geometry();
  // Entity 0 means no owner, so no entry may appear in entity_sets.
  world_render_set_add(w_, g, 0);
  EXPECT_EQ(set_items(world_get_render_set(w_)), (std::vector<u32>{g}));
  EXPECT_EQ(world_render_get_entity(w_, g), 0u);
  EXPECT_EQ(world_find(w_)->entity_sets._entries.size, 0u);
}

TEST_F(RenderSetTest, EntitySetHoldsItsGeometryUntilTheEntityGoes) {
  const u32 e = create_entity(w_);
  const u32 other = create_entity(w_);
  EXPECT_EQ(world_render_get_entity_set(w_, e), 0u);
  const u32 g1 = geometry(), g2 = geometry();
  world_render_set_add(w_, g1, e);
  world_render_set_add(w_, g2, e);
  // The handle is kept because the lookup gives 0 once the entity is gone, while valid_set() still
  // needs the old value.
  const u32 set = world_render_get_entity_set(w_, e);
  ASSERT_NE(set, 0u);
  EXPECT_EQ(set_items(set), (std::vector<u32>{g1, g2}));
  EXPECT_EQ(world_render_get_entity(w_, g2), e);
  EXPECT_EQ(world_render_get_entity_set(w_, other), 0u);

  // Removing g1 must leave {g2} in both sets and reset g1's owner to 0.
  world_render_set_remove(w_, g1, e);
  EXPECT_EQ(set_items(set), (std::vector<u32>{g2}));
  EXPECT_EQ(set_items(world_get_render_set(w_)), (std::vector<u32>{g2}));
  EXPECT_EQ(world_render_get_entity(w_, g1), 0u);
  world_render_set_remove(w_, g2, e);
  EXPECT_TRUE(vexa::render::valid_set(render_, set));  // empty, still there

  destroy_entity(Entity{w_, e});
  destruction_frame();
  EXPECT_FALSE(vexa::render::valid_set(render_, set));
  EXPECT_EQ(world_render_get_entity_set(w_, e), 0u);
}

}  // namespace
}  // namespace world_test
