// Sprites: vertex, texture-coordinate, box and material-input bytes against
// the worked examples (rounding, origins, flips, rotated atlas images), the
// transform reaching the geometry, the point test, the release of everything
// a sprite owns, refusals for entities without a sprite or with one already;
// and the animation tracks: flip-book keys, image-list and grid frames, value
// channels and the restores of stop.

#include <cstring>

#include "assets/vexa.assets.h"
#include "render/vexa.render.images.h"
#include "tools/pack/image_font_formats.h"
#include "tests/world/world_fixture.h"

namespace world_test {
namespace {

using vexa::hash32;
using Floats = std::vector<float>;
using render_test::Bytes;

// Tests here drive the sprite functions, then read the results back from where they land: the
// sprite's record, its vertex buffers on the test device, its geometry and its material's inputs.
// A sprite built by the helper without a material of its own uses material_, so that material's
// inputs show what was last written through whichever of those sprites came last.
class SpriteTest : public WorldTest {
 protected:
  // The order matters: the shader library has to be defined before the basis that names it, and
  // the basis before the material made from it. The material then carries the sprite inputs that
  // the tests read back.
  void SetUp() override {
    WorldTest::SetUp();
    w_ = create_world(id("w"));
    // A fragment function reading the sprite inputs from an input buffer and
    // an image outside one.
    vexa::pack::ShaderLibraryText lib;
    vexa::pack::ShaderTypeText type;
    type.name = "Sprite";
    // These four names are the ones the helpers look up by hash. A name that differs here makes
    // input() return an empty vector and rotated_input() return 99.
    type.kinds.push_back({hash32("Uniform"),
                          {{"sprite.bounds", "float4", 0, {}}, {"sprite.uv_bounds", "float4", 0, {}},
                           {"sprite.skew", "float2", 0, {}}, {"sprite.rotated", "uint", 0, {}}}});
    lib.types.push_back(type);
    vexa::pack::ShaderBlockText block;
    block.type = "Sprite";
    block.name = "sprite";
    block.is_buffer = 1;
    block.slot = 6;
    // The fields repeat the type's list above, in the same order and with the same types: two
    // float4, one float2 and one uint.
    block.kinds.push_back({hash32("Uniform"),
                           {render_test::field("float4", "sprite.bounds"), render_test::field("float4", "sprite.uv_bounds"),
                            render_test::field("float2", "sprite.skew"), render_test::field("uint", "sprite.rotated")}});
    vexa::pack::ShaderBlockText tex;
    tex.type = "Tex";
    tex.name = "tex";
    tex.is_buffer = 0;
    tex.kinds.push_back({hash32("ImageAndSampler"), {render_test::field("image2D", "tex")}});
    vexa::pack::ShaderBackendText glsl;
    glsl.language = hash32("glsl.330");
    // The function's body is empty because the tests check the inputs stored in the material and
    // not shaded pixels.
    glsl.functions.push_back({"fs_sprite", {block, tex}, "void main() {}"});
    lib.backends.push_back(glsl);
    const Bytes bytes = vexa::pack::write_shader_library(lib);
    ASSERT_TRUE(vexa::render::define_emsl_library(render_, id("sprite lib"), bytes.data(), bytes.size()));
    vexa::pack::MaterialBasisText text = basis_text({hash32("default")});
    // The fragment stage is a pair: the library's id first, then the id of the function inside it.
    // Both match the names used just above.
    text.fragment[0] = id("sprite lib"), text.fragment[1] = id("fs_sprite");
    define_basis("sprite", text);
    define_basis("plain");
    material_ = vexa::render::create_material(render_, id("sprite"));
    ASSERT_NE(material_, 0u);
    vexa::render::install_asset_hooks(render_);
  }
  // Assets go first, while the render hooks are still installed, and the hooks go before the base
  // TearDown because removing them still needs render_.
  void TearDown() override {
    vexa::assets::unload_all();
    vexa::render::remove_asset_hooks(render_);
    WorldTest::TearDown();
  }

  // Makes a new entity with a sprite and no transform; a zero material means the shared material_.
  // The check is an EXPECT because a gtest ASSERT can't be used in a function that returns a
  // value, so a failed create still returns the entity.
  Entity sprite(float w, float h, u32 material = 0) {
    const Entity e{w_, create_entity(w_)};
    EXPECT_NE(sprite_create(e, material ? material : material_, w, h), 0u);
    return e;
  }
  // Dereferences the lookup without a check, so the entity must have a sprite. Loops over entities
  // that may have lost theirs have to skip those.
  const SpriteData& rec(const Entity& e) { return *sprite_get(e); }
  // Reads a whole vertex buffer as floats. Sizes are in bytes, hence the 4s: six vertices of four
  // floats are 96 bytes and give 24 floats.
  Floats buffer(u32 vb) {
    Floats out(device_->vertex_buffer_get_size(vb) / 4);
    device_->vertex_buffer_get_data(vb, out.data(), (u32)out.size() * 4, 0);
    return out;
  }
  Floats positions(const Entity& e) { return buffer(rec(e).pos_buffer); }
  Floats uvs(const Entity& e) { return buffer(rec(e).uv_buffer); }
  // Copies n floats of a material input, so n must not exceed the input's own length. A missing
  // input gives an empty vector, which then fails the comparison with the expected values.
  Floats input(u32 material, const char* name, u32 n) {
    const vexa::render::MaterialInput* in = vexa::render::material_get_input(render_, material, hash32(name));
    if (!in) return {};
    Floats out(n);
    std::memcpy(out.data(), in->data, n * 4);
    return out;
  }
  u32 rotated_input(u32 material) {
    const vexa::render::MaterialInput* in = vexa::render::material_get_input(render_, material, hash32("sprite.rotated"));
    // 99 is neither of the two values the tests expect, so a missing input fails both the check
    // for 0 and the check for 1.
    u32 v = 99;
    if (in) std::memcpy(&v, in->data, 4);
    return v;
  }
  Floats box(const Entity& e) {
    Floats out(6);
    vexa::render::geometry_get_aabb(render_, rec(e).geometry, out.data());
    return out;
  }
  // Expected positions for two triangles, four floats to a vertex: left top, left bottom, right
  // top, then right top, left bottom, right bottom. y1 is the top edge. The texture coordinates
  // checked below follow the same vertex order.
  static Floats quad(float x0, float x1, float y0, float y1) {
    return {x0, y1, 0, 1, x0, y0, 0, 1, x1, y1, 0, 1, x1, y1, 0, 1, x0, y0, 0, 1, x1, y0, 0, 1};
  }

  World w_ = 0;
  u32 material_ = 0;
};

// A new sprite has its origin in the middle, so 100 by 50 spans -50 to 50 and -25 to 25. Creation
// alone must fill the buffers, the box and the material inputs; there is no tick here.
TEST_F(SpriteTest, DefaultQuadBoxAndUvs) {
  const Entity e = sprite(100, 50);
  EXPECT_EQ(positions(e), quad(-50, 50, -25, 25));
  // Pairs in the vertex order of quad(): the left top vertex gets (0, 0) and the right bottom one
  // (1, 1), so v grows downwards while y grows upwards.
  EXPECT_EQ(uvs(e), (Floats{0, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 1}));
  // geometry_get_aabb gives centre and half extents.
  EXPECT_EQ(box(e), (Floats{0, 0, 0, 50, 25, 0}));
  // Six vertices of four channels, all 1: opaque white until a colour is set.
  EXPECT_EQ(buffer(rec(e).color_buffer), Floats(24, 1.0f));
  EXPECT_EQ(input(material_, "sprite.bounds", 4), (Floats{-50, -25, 50, 25}));
  EXPECT_EQ(input(material_, "sprite.uv_bounds", 4), (Floats{0, 0, 1, 1}));
  EXPECT_EQ(rotated_input(material_), 0u);
  Out<u32> set;
  vexa::render::set_get_geometry(render_, world_get_render_set(w_), set);
  // Compares the whole list, so the world's render set must hold this geometry once and nothing
  // else.
  EXPECT_EQ(set.vec(), (std::vector<u32>{rec(e).geometry}));
  EXPECT_FALSE(modifiers_get_uuid(kSpriteModifier, e.id) == UUID{});
}

// Odd sizes show which way rounding goes. Half of 101 is 50.5 and the quad becomes -51 to 50,
// while half of 51 is 25.5 and it becomes -25 to 26: x leans to the negative side, y to the
// positive, and the full size is kept. The box follows the rounded edges, so its centre is at
// (-0.5, 0.5) with half extents 50.5 and 25.5.
TEST_F(SpriteTest, RoundingAndOrigins) {
  struct Case {
    float w, h, ox, oy;
    bool round;
    Floats quad, box;
  };
  const Case cases[] = {
      {101, 51, 0.5f, 0.5f, true, quad(-51, 50, -25, 26), {-0.5f, 0.5f, 0, 50.5f, 25.5f, 0}},
      {101, 51, 0.5f, 0.5f, false, quad(-50.5f, 50.5f, -25.5f, 25.5f), {0, 0, 0, 50.5f, 25.5f, 0}},
      {100, 50, 0, 0, true, quad(0, 100, 0, 50), {50, 25, 0, 50, 25, 0}},
      {100, 50, 1, 1, true, quad(-100, 0, -50, 0), {-50, -25, 0, 50, 25, 0}},
  };
  for (const Case& c : cases) {
    // Set before the sprite exists, so that both the first build of the quad and the change of
    // origin happen under this case's value.
    vexa::settings::set_bool(kSpriteRoundSetting, c.round);
    const Entity e = sprite(c.w, c.h);
    sprite_set_origin(e, c.ox, c.oy);
    EXPECT_EQ(positions(e), c.quad) << c.w << " " << c.ox << " " << c.round;
    EXPECT_EQ(box(e), c.box) << c.w << " " << c.ox << " " << c.round;
  }
}

TEST_F(SpriteTest, OriginMovesTheVerticesAndBoundsFollowLater) {
  const Entity e = sprite(100, 50);
  sprite_set_origin(e, 0, 1);
  // Origin y 1 puts the entity at the quad's top edge: (0, -50) to (100, 0).
  EXPECT_EQ(positions(e), quad(0, 100, -50, 0));
  // Bounds wait for the next bounds upload.
  EXPECT_EQ(input(material_, "sprite.bounds", 4), (Floats{-50, -25, 50, 25}));
  // The size is the one the sprite already has. The call still has to write the bounds, so an
  // early return for an equal size would break this.
  sprite_set_size(e, 100, 50);
  EXPECT_EQ(input(material_, "sprite.bounds", 4), (Floats{0, -50, 100, 0}));
}

// A horizontal flip swaps the u of left and right vertices and leaves the positions where they
// are. In the material inputs it shows as swapped ends: uv_bounds goes from 0, 0, 1, 1 to 1, 0, 0,
// 1, and bounds from -50..50 to 50..-50 in x.
TEST_F(SpriteTest, FlipsSwapUvsAndBounds) {
  const Entity e = sprite(100, 50);
  sprite_set_flip_h(e, true);
  const Floats u = uvs(e);
  EXPECT_EQ((Floats{u[0], u[1]}), (Floats{1, 0}));
  // Floats 4 and 5 belong to the third vertex, the right top one, which now reads the image's left
  // edge.
  EXPECT_EQ((Floats{u[4], u[5]}), (Floats{0, 0}));
  EXPECT_EQ(input(material_, "sprite.uv_bounds", 4), (Floats{1, 0, 0, 1}));
  EXPECT_EQ(input(material_, "sprite.bounds", 4), (Floats{50, -25, -50, 25}));
  // The same flag again writes nothing.
  const float marker[4] = {7, 7, 7, 7};
  // Plants a value that no sprite call would write. If the repeated flip wrote the input again,
  // the sevens would be gone.
  vexa::render::material_set_input(render_, material_, hash32("sprite.uv_bounds"), (const float(*)[4])&marker);
  sprite_set_flip_h(e, true);
  EXPECT_EQ(input(material_, "sprite.uv_bounds", 4), (Floats{7, 7, 7, 7}));
  // A real change writes the input again and replaces the marker. The horizontal flip is still on,
  // so both axes come out swapped.
  sprite_set_flip_v(e, true);
  EXPECT_EQ(input(material_, "sprite.uv_bounds", 4), (Floats{1, 1, 0, 0}));
  // A material change writes the stored rectangle, without the flips.
  const u32 other = vexa::render::create_material(render_, id("sprite"));
  sprite_set_material(e, other);
  EXPECT_EQ(sprite_get_material(e), other);
  EXPECT_EQ(input(other, "sprite.uv_bounds", 4), (Floats{0, 0, 1, 1}));
  // The two inputs disagree here on purpose of the check: bounds keep both flips, from 50, 25 to
  // -50, -25, while uv_bounds went back to 0, 0, 1, 1.
  EXPECT_EQ(input(other, "sprite.bounds", 4), (Floats{50, 25, -50, -25}));
}

// Skew reaches the material input and nothing else: the vertex positions and the box stay as they
// were, so the box does not grow with the skew.
TEST_F(SpriteTest, SkewOnlyWritesItsInput) {
  const Entity e = sprite(100, 50);
  const Floats before = positions(e), box_before = box(e);
  sprite_set_skew(e, 0.25f, -1);
  EXPECT_EQ(input(material_, "sprite.skew", 2), (Floats{0.25f, -1}));
  EXPECT_EQ(positions(e), before);
  EXPECT_EQ(box(e), box_before);
  sprite_set_color(e, 1, 0.5f, 0.25f, 1);
  // Alpha replaces the fourth channel and leaves the three set just before. The loop checks all
  // six vertices, since the colour is stored per vertex.
  sprite_set_alpha(e, 0.5f);
  const Floats c = buffer(rec(e).color_buffer);
  for (int v = 0; v < 6; ++v) EXPECT_EQ((Floats{c[v * 4], c[v * 4 + 1], c[v * 4 + 2], c[v * 4 + 3]}), (Floats{1, 0.5f, 0.25f, 0.5f}));
}

TEST_F(SpriteTest, AtlasImagesAndRotation) {
  const float size[2] = {256, 128};
  const u32 atlas = vexa::render::create_atlas(render_, size, material_);
  // Rectangles are x, y, width, height in pixels of the 256 by 128 atlas. The last argument of
  // atlas_rect_add says whether the image is stored turned.
  const float frame_a[4] = {0, 0, 32, 64}, rect_a[4] = {64, 0, 32, 64};
  vexa::render::atlas_rect_add(render_, atlas, id("turned"), frame_a, rect_a, true);
  const float frame_b[4] = {0, 0, 40, 20}, rect_b[4] = {0, 64, 40, 20};
  vexa::render::atlas_rect_add(render_, atlas, id("flat"), frame_b, rect_b, false);
  const Entity t{w_, create_entity(w_)}, f{w_, create_entity(w_)};
  ASSERT_NE(sprite_create_from_atlas(t, atlas, id("turned")), 0u);
  float s[2];
  ASSERT_TRUE(sprite_get_size(t, s));
  // The stored area is 32 wide and 64 high. Being turned, the sprite takes it with the sides
  // swapped: 64 by 32.
  EXPECT_EQ((Floats{s[0], s[1]}), (Floats{64, 32}));
  const float l = 64.0f / 256, r = 96.0f / 256, b = 64.0f / 128;
  // The sprite's left top vertex reads the stored area's right top corner (r, 0), its right top
  // the right bottom (r, b), and its left bottom the left top (l, 0). The image therefore lies in
  // the atlas a quarter turn clockwise and the coordinates turn it back.
  EXPECT_EQ(uvs(t), (Floats{r, 0, l, 0, r, b, r, b, l, 0, l, b}));
  EXPECT_EQ(rotated_input(material_), 1u);
  ASSERT_NE(sprite_create_from_atlas(f, atlas, id("flat")), 0u);
  // Both sprites use the same material, whose input is 1 from the turned image. Creating the flat
  // one must write 0 and not skip the write.
  EXPECT_EQ(rotated_input(material_), 0u);
  float uv[4];
  ASSERT_TRUE(sprite_get_uv(f, uv));
  // The stored rectangle is left, top, right, bottom and not a size: the image starts at y 64 and
  // is 20 high, so it runs from 64/128 to 84/128.
  EXPECT_EQ((Floats{uv[0], uv[1], uv[2], uv[3]}), (Floats{0, 0.5f, 40.0f / 256, 84.0f / 128}));
  EXPECT_EQ(positions(f), quad(-20, 20, -10, 10));
  // A missing image is refused.
  EXPECT_EQ(sprite_create_from_atlas(Entity{w_, create_entity(w_)}, atlas, id("nope")), 0u);
}

// The point test works in world space. Without a transform the quad sits around 0, so x 49 is
// inside the half width of 50 and 60 is not. At x 200, the point 210 is 10 from the centre and
// inside, while 0 is outside.
TEST_F(SpriteTest, FollowsTheTransformAndContainsPoints) {
  const Entity e = sprite(100, 50);
  EXPECT_TRUE(sprite_contains(e, 0, 0));
  EXPECT_TRUE(sprite_contains(e, 49, 24));
  EXPECT_FALSE(sprite_contains(e, 60, 0));
  ASSERT_TRUE(transform_create(nullptr, e, {200, 0, 0}, {}, {1, 1, 1}));
  // The sprite existed before its transform, and the tick is what carries the new matrix to the
  // geometry. A time step of zero is enough.
  world_tick(w_, 0);
  float m[16];
  vexa::render::geometry_get_world_matrix(render_, rec(e).geometry, m);
  // Element 12 of the matrix is the x translation and element 13 the y one.
  EXPECT_EQ(m[12], 200);
  EXPECT_TRUE(sprite_contains(e, 210, 0));
  EXPECT_FALSE(sprite_contains(e, 0, 0));
  // A sprite made on an entity with a transform starts where it is.
  const Entity placed{w_, create_entity(w_)};
  ASSERT_TRUE(transform_create(nullptr, placed, {-30, 5, 0}, {}, {1, 1, 1}));
  ASSERT_NE(sprite_create(placed, material_, 10, 10), 0u);
  vexa::render::geometry_get_world_matrix(render_, rec(placed).geometry, m);
  // Read without a tick in between, so sprite_create itself has to take the matrix of a transform
  // that is already there.
  EXPECT_EQ(m[12], -30);
}

// One sync hands every queued change to its sprite: many sprites in queue
// order, one moved twice (the last change wins), children under a moved
// parent, an entity that also has a camera (which follows too) and one whose
// sprite is gone (skipped without a word).
TEST_F(SpriteTest, EveryQueuedChangeReachesItsSprite) {
  std::vector<Entity> all;
  for (int i = 0; i < 300; ++i) {
    const Entity e = sprite(4, 4);
    ASSERT_TRUE(transform_create(nullptr, e, {(float)i, 0, 0}, {}, {1, 1, 1}));
    all.push_back(e);
  }
  Transforms& store = world_find(w_)->transforms;
  const Entity parent = all[10], child = all[11], grandchild = all[12];
  // The links form a chain of 10, 11 and 12, so one move of entity 10 has to reach two further
  // sprites through their parents.
  ASSERT_TRUE(store.link(child.id, parent.id, false, TransformSource::user));
  ASSERT_TRUE(store.link(grandchild.id, child.id, false, TransformSource::user));
  const Entity watcher = all[20];
  ASSERT_NE(camera_create(watcher), 0u);
  const Entity bare = all[30];
  // The sprite goes while the entity and its transform stay. The entity's changes are still
  // queued, here from the transform's creation and again from the move below.
  sprite_destroy(bare);
  // Lets the creations and links through first, so the second tick deals with the moves made after
  // it.
  world_tick(w_, 0);
  for (size_t i = 0; i < all.size(); ++i)
    if (i != 10) store.set_pos_xy(all[i].id, (double)i * 3, 7, TransformSource::user);
  // The loop has already moved this one to (120, 7), so two changes of one entity are waiting in
  // the same tick.
  store.set_pos_xy(all[40].id, -5, -6, TransformSource::user);
  store.set_pos(parent.id, 100, 200, 300, TransformSource::user);
  store.set_angle2D(parent.id, 90, TransformSource::user);
  world_tick(w_, 0);
  for (size_t i = 0; i < all.size(); ++i) {
    // Entity 30 has no sprite any more, and rec() would dereference a missing record.
    if (i == 30) continue;
    Mat4 want;
    store.get_world_matrix(&want, all[i].id);
    float got[16];
    vexa::render::geometry_get_world_matrix(render_, rec(all[i]).geometry, got);
    // Compared byte for byte and without a tolerance: the geometry must hold exactly the matrix
    // that the transform store gives.
    EXPECT_EQ(std::memcmp(got, want.m, sizeof got), 0) << "sprite " << i;
  }
  float m[16];
  vexa::render::geometry_get_world_matrix(render_, rec(all[40]).geometry, m);
  EXPECT_EQ(m[12], -5);
  EXPECT_EQ(m[13], -6);
  // The grandchild sits under both moved ancestors: the parent's turn puts
  // the child's x offset (33) on the y axis.
  vexa::render::geometry_get_world_matrix(render_, rec(grandchild).geometry, m);
  // Positions under a parent are local: (33, 7) for the child and (36, 7) for the grandchild. The
  // parent's 90 degrees turn (x, y) into (-y, x), giving (-7, 33) and (-7, 36), which added to the
  // parent's (100, 200) make (86, 269). The tolerance covers the rounding of the rotation.
  EXPECT_NEAR(m[12], 100 - 7 - 7, 1e-3);
  EXPECT_NEAR(m[13], 200 + 33 + 36, 1e-3);
  Mat4 world;
  store.get_world_matrix(&world, watcher.id);
  const Mat4& view = world_find(w_)->_cameras.record(watcher.id)->view_matrix;
  // The camera is not rotated, so its view matrix just negates the translation: the entity is at
  // (60, 7) and the view holds -60 and -7.
  EXPECT_FLOAT_EQ(view.m[12], -world.m[12]);
  EXPECT_FLOAT_EQ(view.m[13], -world.m[13]);
  EXPECT_FALSE(logged("invalid geometry"));
}

TEST_F(SpriteTest, SpritesMadeAndDestroyedInAnyOrderGetTheirOwnMatrices) {
  // Sprites destroyed in a scattered order, made again on some of those
  // entities and on new ones (their geometry records reuse freed places),
  // and one sprite handed another geometry: each move reaches the geometry
  // the sprite has now, and only it.
  Transforms& store = world_find(w_)->transforms;
  std::vector<Entity> all;
  for (int i = 0; i < 400; ++i) {
    const Entity e = sprite(2, 2);
    ASSERT_TRUE(transform_create(nullptr, e, {(float)i, 1, 0}, {}, {1, 1, 1}));
    all.push_back(e);
  }
  std::vector<Entity> gone, kept;
  // 7919 leaves 4 when divided by 5, so the test picks the indices whose remainder by 5 is 0 or 4.
  // That makes 160 entities lose their sprite, spread over the whole list, and 240 keep it.
  for (size_t i = 0; i < all.size(); ++i) ((i * 7919) % 5 < 2 ? gone : kept).push_back(all[i]);
  // Destroys from the back, against the order of creation. The decrement sits in the condition
  // because the index is unsigned and a check for i >= 0 would not end.
  for (size_t i = gone.size(); i-- > 0;) sprite_destroy(gone[i]);
  // One in three gets a sprite back on the same entity, which already has its transform. These 54
  // join the list, so with the 50 new ones below 344 sprites are checked.
  for (size_t i = 0; i < gone.size(); i += 3) {
    EXPECT_NE(sprite_create(gone[i], material_, 3, 3), 0u);
    kept.push_back(gone[i]);
  }
  for (int i = 0; i < 50; ++i) {
    const Entity e = sprite(5, 5);
    ASSERT_TRUE(transform_create(nullptr, e, {0, (float)i, 0}, {}, {1, 1, 1}));
    kept.push_back(e);
  }
  const Entity handed = kept[5];
  // Kept apart because the record names the new geometry after the hand-over, and the old one is
  // needed to show that moves no longer reach it.
  const u32 own = rec(handed).geometry;
  const u32 other = vexa::render::create_geometry(render_, 3, material_, 6);
  ASSERT_NE(other, 0u);
  sprite_set_geometry(handed, other);
  float own_before[16];
  // Taken before the tick, while changes made for this entity are still queued. Neither this tick
  // nor the next may write to the old geometry.
  vexa::render::geometry_get_world_matrix(render_, own, own_before);
  world_tick(w_, 0);
  for (size_t i = 0; i < kept.size(); ++i)
    store.set_pos(kept[i].id, (double)i * 2 + 0.5, -(double)i, 3, TransformSource::user);
  world_tick(w_, 0);
  for (size_t i = 0; i < kept.size(); ++i) {
    Mat4 want;
    store.get_world_matrix(&want, kept[i].id);
    float got[16];
    vexa::render::geometry_get_world_matrix(render_, rec(kept[i]).geometry, got);
    EXPECT_EQ(std::memcmp(got, want.m, sizeof got), 0) << "sprite " << i;
    // Checks the position itself besides the agreement with the store. Every index has its own x,
    // so a matrix handed to the wrong sprite shows up; the values are exact in a float.
    EXPECT_EQ(got[12], (float)i * 2 + 0.5f) << "sprite " << i;
  }
  EXPECT_EQ(rec(handed).geometry, other);
  float own_after[16];
  vexa::render::geometry_get_world_matrix(render_, own, own_after);
  EXPECT_EQ(std::memcmp(own_before, own_after, sizeof own_after), 0);
  for (size_t i = 0; i < gone.size(); ++i)
    if (i % 3 != 0) { EXPECT_FALSE(sprite_has(gone[i])); }
  EXPECT_FALSE(logged("invalid geometry"));
}

TEST_F(SpriteTest, RefusesEntitiesWithoutSpriteAndSecondCreates) {
  const Entity e = sprite(100, 50);
  const Entity bare{w_, create_entity(w_)};
  // Record 0 is the placeholder and belongs to no entity. A setter that went ahead after a failed
  // lookup could write there, so a copy from before the calls is compared with one from after.
  const SpriteData placeholder = world_find(w_)->sprites.records.get(0);
  sprite_set_size(bare, 5, 5);
  sprite_set_uv(bare, 0, 0, 2, 2);
  sprite_set_color(bare, 0, 0, 0, 0);
  sprite_set_flip_h(bare, true);
  sprite_set_origin(bare, 0, 0);
  sprite_set_material(bare, material_);
  const SpriteData after = world_find(w_)->sprites.records.get(0);
  EXPECT_EQ(std::memcmp(&placeholder, &after, sizeof after), 0);
  EXPECT_EQ(sprite_get_material(bare), 0u);
  float s[2];
  EXPECT_FALSE(sprite_get_size(bare, s));
  // A second create keeps the first sprite.
  const u32 geometry = rec(e).geometry;
  EXPECT_EQ(sprite_create(e, material_, 10, 10), 0u);
  EXPECT_EQ(rec(e).geometry, geometry);
  // The refused create asked for 10 by 10; the first sprite's 100 shows that it did not resize the
  // sprite before giving up.
  EXPECT_EQ(rec(e).size[0], 100);
  Out<u32> set;
  vexa::render::set_get_geometry(render_, world_get_render_set(w_), set);
  // The set still has one geometry, so the refused create left none of its own behind.
  EXPECT_EQ(set.size, 1u);
}

TEST_F(SpriteTest, DestroyReleasesGeometryBuffersAndSetEntry) {
  const Entity e = sprite(100, 50), kept = sprite(10, 10);
  // A copy and not a reference: the handles are needed after the destroy, when the record can no
  // longer be looked up.
  const SpriteData r = rec(e);
  sprite_destroy(e);
  EXPECT_FALSE(sprite_has(e));
  EXPECT_FALSE(vexa::render::valid_geometry(render_, r.geometry));
  for (u32 vb : {r.pos_buffer, r.color_buffer, r.uv_buffer}) EXPECT_FALSE(device_->valid_vertex_buffer(vb));
  EXPECT_TRUE(modifiers_get_uuid(kSpriteModifier, e.id) == UUID{});
  Out<u32> set;
  vexa::render::set_get_geometry(render_, world_get_render_set(w_), set);
  // The other sprite's geometry must be all that remains, so the destroy takes out its own entry
  // and not its neighbour's.
  EXPECT_EQ(set.vec(), (std::vector<u32>{rec(kept).geometry}));
  // The entity's destruction releases its sprite.
  const u32 g = rec(kept).geometry;
  destroy_entity(kept);
  // The check waits for the destruction frame; destroy_entity by itself is not expected to have
  // released the sprite yet.
  destruction_frame();
  EXPECT_FALSE(vexa::render::valid_geometry(render_, g));
}

// --- animation tracks ---------------------------------------------------------

struct Payload {
  // Bytes of a track as its parser reads them, appended in call order without names or padding, so
  // the order of the put calls is the layout.
  Bytes bytes;
  // Appends the value's bytes as they lie in memory, so the argument's type decides the width of
  // the field: 0u and 4.0f take four bytes, while a double takes eight. A literal of the wrong
  // type shifts whatever follows it.
  template <typename T>
  Payload& put(T v) {
    const u8* p = (const u8*)&v;
    bytes.insert(bytes.end(), p, p + sizeof v);
    return *this;
  }
  // The count comes first, as a signed 32-bit number, then the entries. Their fields are put one
  // by one so that padding inside SpriteFrame cannot get into the bytes.
  Payload& frames(std::vector<SpriteFrame> f) {
    put((i32)f.size());
    for (const SpriteFrame& x : f) put(x.from).put(x.to).put(x.duration);
    return *this;
  }
};

// The track tests go through the same steps: build a payload, parse it into a track with its keys,
// apply values to the sprite, stop to restore what was saved, then free the track.
class SpriteTrackTest : public SpriteTest {
 protected:
  // The allocator passed to the parser has to be the one passed to the free function, so the tests
  // take both from here.
  vx::Allocator& a() { return vx::memory::default_allocator(); }
  // Sets a size and format but no pixels; the tests use these images for their handle and
  // dimensions.
  u32 image(u32 w, u32 h) {
    vexa::render::ImageDesc desc;
    desc.type = vexa::render::ImageType::image2D;
    desc.format = vexa::render::ImageFormat::rgba8Unorm;
    desc.width = w, desc.height = h;
    return vexa::render::create_image(render_, desc);
  }
  // A tiny image asset under the name.
  u32 image_asset(const char* name) {
    vexa::pack::ImageData d;
    vexa::pack::ImageLevelData level;
    level.width = level.height = 1;
    level.layers.push_back(Bytes(4, 0xff));
    d.levels.push_back(level);
    const Bytes b = vexa::pack::write_image(d);
    EXPECT_TRUE(vexa::assets::add_image(id(name), b.data(), b.size()));
    return vexa::assets::get_image(id(name));
  }
  // Turns keys into pairs that are easy to compare, and on the way checks that they are steps: a
  // flip-book jumps from frame to frame and does not blend.
  std::vector<std::pair<double, double>> keys_of(const Out<AnimKey>& k) {
    std::vector<std::pair<double, double>> out;
    for (const AnimKey& x : k) {
      EXPECT_EQ(x.interp, kAnimStep);
      out.emplace_back(x.time, x.value);
    }
    return out;
  }
};

TEST_F(SpriteTrackTest, FlipBookKeys) {
  using K = std::vector<std::pair<double, double>>;
  struct Case {
    std::vector<SpriteFrame> frames;
    K keys;
  };
  // An entry gives one key per frame, and the last value is repeated at the end so that the last
  // frame lasts its full time: 2 to 5 at 0.1 makes four keys and a fifth at 0.4. A higher start
  // counts down. An end of 0 holds the first frame. With two entries the second starts where the
  // first ends, at 0.2, and there is one closing key, at 0.5.
  const Case cases[] = {
      {{{2, 5, 0.1}}, {{0, 2}, {0.1, 3}, {0.2, 4}, {0.30000000000000004, 5}, {0.4, 5}}},
      {{{5, 2, 0.25}}, {{0, 5}, {0.25, 4}, {0.5, 3}, {0.75, 2}, {1.0, 2}}},
      {{{3, 0, 0.5}}, {{0, 3}, {0.5, 3}}},
      {{{1, 2, 0.1}, {7, 0, 0.3}}, {{0, 1}, {0.1, 2}, {0.2, 7}, {0.5, 7}}},
  };
  const Entity e = sprite(10, 10);
  for (const Case& c : cases) {
    Payload p;
    // Kind 1 is a grid: after the input's id come the columns (4) and the rows (2) as floats, then
    // the frame entries.
    p.put(1u).put(id("tex")).put(0u).put(4.0f).put(2.0f).frames(c.frames);
    vexa::ByteReader reader(p.bytes.data(), p.bytes.size());
    Out<AnimKey> keys;
    SpriteImageTrack* t = anim_track_parse_sprite_image(*world_find(w_), reader, a(), e.id, keys);
    ASSERT_NE(t, nullptr);
    // The parser must consume the payload to its last byte; stopping early or late would misplace
    // whatever is read after it.
    EXPECT_EQ(reader.offset, p.bytes.size());
    const K got = keys_of(keys);
    ASSERT_EQ(got.size(), c.keys.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // Times are sums of durations and carry rounding, as the 0.30000000000000004 above shows, so
      // they get a tolerance. The frame values are whole numbers and must match exactly.
      EXPECT_NEAR(got[i].first, c.keys[i].first, 1e-12) << i;
      EXPECT_EQ(got[i].second, c.keys[i].second) << i;
    }
    sprite_image_track_free(a(), t);
  }
  // No sprite, or a short payload: refused, nothing allocated.
  Payload p;
  p.put(1u).put(id("tex")).put(0u).put(4.0f).put(2.0f).frames({{1, 2, 0.1}});
  Out<AnimKey> keys;
  vexa::ByteReader r1(p.bytes.data(), p.bytes.size());
  EXPECT_EQ(anim_track_parse_sprite_image(*world_find(w_), r1, a(), create_entity(w_), keys), nullptr);
  // Four bytes less cut into the last entry's duration, so the refusal has to come after most of
  // the payload was read.
  vexa::ByteReader r2(p.bytes.data(), p.bytes.size() - 4);
  EXPECT_EQ(anim_track_parse_sprite_image(*world_find(w_), r2, a(), e.id, keys), nullptr);
}

TEST_F(SpriteTrackTest, GridFrames) {
  struct Case {
    i32 frame;
    Floats rect;
  };
  // Frames count from 1, row by row, in cells of a quarter by a half. Frame 4 is the last cell of
  // the first row, and frame 6 is index 5, column 1 of the second row. Frame 0 is not clamped: it
  // gives the cell one column left and one row above the grid.
  for (const Case& c : {Case{1, {0, 0, 0.25f, 0.5f}}, Case{4, {0.75f, 0, 1, 0.5f}}, Case{6, {0.25f, 0.5f, 0.5f, 1}},
                        Case{0, {-0.25f, -0.5f, 0, 0}}}) {
    float r[4];
    sprite_grid_rect(c.frame, 4, 2, 256, 128, r);
    EXPECT_EQ((Floats{r[0], r[1], r[2], r[3]}), c.rect) << c.frame;
  }
  // Through apply: the value's ceiling is the frame.
  const Entity e = sprite(10, 10);
  ASSERT_TRUE(vexa::render::material_set_input_image(render_, material_, id("tex"), image(256, 128)));
  Payload p;
  p.put(1u).put(id("tex")).put(0u).put(4.0f).put(2.0f).frames({{1, 8, 0.1}});
  vexa::ByteReader reader(p.bytes.data(), p.bytes.size());
  Out<AnimKey> keys;
  SpriteImageTrack* t = anim_track_parse_sprite_image(*world_find(w_), reader, a(), e.id, keys);
  ASSERT_NE(t, nullptr);
  sprite_set_uv(e, 0.1f, 0.2f, 0.3f, 0.4f);
  // The track was parsed before this rectangle was set, so the saved one is filled in by hand to
  // give stop a value that differs from the default.
  t->saved_uv[0] = 0.1f, t->saved_uv[1] = 0.2f, t->saved_uv[2] = 0.3f, t->saved_uv[3] = 0.4f;
  float uv[4];
  // 2.2 rounds up to frame 3, whose cell starts at 0.5, while exactly 2 stays at frame 2, starting
  // at 0.25.
  for (const auto& [value, rect] : std::vector<std::pair<double, Floats>>{{2.2, {0.5f, 0, 0.75f, 0.5f}}, {2.0, {0.25f, 0, 0.5f, 0.5f}}}) {
    const SpriteTrackUpdate u{value, t};
    sprite_image_track_apply(*world_find(w_), &u, 1);
    ASSERT_TRUE(sprite_get_uv(e, uv));
    EXPECT_EQ((Floats{uv[0], uv[1], uv[2], uv[3]}), rect) << value;
  }
  sprite_image_track_stop(*world_find(w_), e.id, t);
  ASSERT_TRUE(sprite_get_uv(e, uv));
  EXPECT_EQ((Floats{uv[0], uv[1], uv[2], uv[3]}), (Floats{0.1f, 0.2f, 0.3f, 0.4f}));
  // Zero columns: no cell, the rectangle stays.
  t->columns = 0;
  const SpriteTrackUpdate u{3, t};
  sprite_image_track_apply(*world_find(w_), &u, 1);
  ASSERT_TRUE(sprite_get_uv(e, uv));
  // 0.1 is the left edge that stop restored above, so the apply with zero columns wrote nothing.
  EXPECT_EQ(uv[0], 0.1f);
  sprite_image_track_free(a(), t);
}

TEST_F(SpriteTrackTest, ImageListFramesAndStop) {
  const Entity e = sprite(10, 20);
  const u32 first = image(4, 4);
  // Has to be in place before the parse, because that is when the track saves the image it will
  // restore.
  ASSERT_TRUE(vexa::render::material_set_input_image(render_, material_, id("tex"), first));
  const u32 images[3] = {image_asset("i0"), image_asset("i1"), image_asset("i2")};
  Payload p;
  // Kind 2 is an image list: a count and that many asset ids take the place of the columns and
  // rows.
  p.put(2u).put(id("tex")).put(0u).put(3).put(id("i0")).put(id("i1")).put(id("i2")).frames({{0, 5, 0.1}});
  vexa::ByteReader reader(p.bytes.data(), p.bytes.size());
  Out<AnimKey> keys;
  SpriteImageTrack* t = anim_track_parse_sprite_image(*world_find(w_), reader, a(), e.id, keys);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(reader.offset, p.bytes.size());
  EXPECT_EQ(t->saved_image, first);
  const SpriteTrackUpdate four{4, t};
  sprite_image_track_apply(*world_find(w_), &four, 1);
  // The list index counts from 0 and wraps around: frame 4 of three images is 4 modulo 3, image 1.
  // The grid, by contrast, counts from 1.
  EXPECT_EQ(vexa::render::material_get_input_image(render_, material_, id("tex")), images[1]);
  // A negative frame shows nothing new (it would index before the list).
  const SpriteTrackUpdate negative{-2, t};
  // In C++ the remainder of -2 by 3 is -2, so wrapping alone would not bring a negative frame into
  // the list.
  sprite_image_track_apply(*world_find(w_), &negative, 1);
  EXPECT_EQ(vexa::render::material_get_input_image(render_, material_, id("tex")), images[1]);
  // Stop restores the material's image and the size the sprite had at start.
  sprite_set_size(e, 99, 99);
  // The size to restore is the one from the parse, 10 by 20, and not the 99 by 99 set since.
  sprite_image_track_stop(*world_find(w_), e.id, t);
  EXPECT_EQ(vexa::render::material_get_input_image(render_, material_, id("tex")), first);
  float s[2];
  ASSERT_TRUE(sprite_get_size(e, s));
  EXPECT_EQ((Floats{s[0], s[1]}), (Floats{10, 20}));
  // An empty list: nothing to show, no division by its length.
  vx::array::clear(t->images);
  sprite_image_track_apply(*world_find(w_), &four, 1);
  EXPECT_EQ(vexa::render::material_get_input_image(render_, material_, id("tex")), first);
  sprite_image_track_free(a(), t);
  // A track whose sprite went does nothing.
  Payload q;
  q.put(2u).put(id("tex")).put(0u).put(1).put(id("i0")).frames({});
  vexa::ByteReader rq(q.bytes.data(), q.bytes.size());
  SpriteImageTrack* gone = anim_track_parse_sprite_image(*world_find(w_), rq, a(), e.id, keys);
  ASSERT_NE(gone, nullptr);
  // Frames 0 to 5 gave six keys and a closing one in the earlier parse. A payload without frame
  // entries still yields a track, but leaves the caller's keys as they were.
  EXPECT_EQ(keys.size, 6u + 1u);  // the earlier keys stay when no frame entry was read
  sprite_destroy(e);
  const SpriteTrackUpdate u{1, gone};
  // The track outlives its sprite, so apply and stop both have to look the sprite up and give up
  // when it is missing. The track's memory is still the caller's to free.
  sprite_image_track_apply(*world_find(w_), &u, 1);
  sprite_image_track_stop(*world_find(w_), e.id, gone);
  sprite_image_track_free(a(), gone);
}

TEST_F(SpriteTrackTest, ValueChannels) {
  const Entity e = sprite(100, 50);
  // A value track's payload is just the hash of the channel's name. Parsing also saves the
  // channel's current value, so the moment of this call decides what stop restores.
  auto track = [&](const char* channel) {
    Payload p;
    p.put(hash32(channel));
    vexa::ByteReader r(p.bytes.data(), p.bytes.size());
    Out<AnimKey> keys;
    SpriteValueTrack* t = anim_track_parse_sprite(*world_find(w_), r, a(), e.id, keys);
    EXPECT_NE(t, nullptr);
    return t;
  };
  auto apply = [&](SpriteValueTrack* t, double v) {
    const SpriteTrackUpdate u{v, t};
    sprite_value_track_apply(*world_find(w_), &u, 1);
  };
  SpriteValueTrack* flip = track("flip.h");
  // A flag channel is on for any value but zero, negative fractions included.
  apply(flip, -0.5);
  EXPECT_TRUE(sprite_get_flip_h(e));
  apply(flip, 0);
  EXPECT_FALSE(sprite_get_flip_h(e));
  apply(flip, 1);
  sprite_value_track_stop(*world_find(w_), e.id, flip);
  // The flip was off when the track was parsed, so stop turns it off again after the last apply
  // turned it on.
  EXPECT_FALSE(sprite_get_flip_h(e));
  sprite_value_track_free(a(), flip);

  sprite_set_uv(e, 0.25f, 0, 0.5f, 1);
  SpriteValueTrack* h = track("uv.horizontal");
  EXPECT_EQ(h->saved_value, 0.25);
  // This channel moves the whole rectangle: the left edge goes from 0.25 to 0.5 and the right edge
  // follows from 0.5 to 0.75, keeping the width of 0.25.
  apply(h, 0.5);
  float uv[4];
  ASSERT_TRUE(sprite_get_uv(e, uv));
  EXPECT_EQ((Floats{uv[0], uv[1], uv[2], uv[3]}), (Floats{0.5f, 0, 0.75f, 1}));
  sprite_value_track_free(a(), h);

  struct Case {
    const char* channel;
    double v;
    std::function<float()> read;
  };
  // One channel from each group of fields, with a reader for the field it must change. The values
  // are exact in a float, so they can be compared without a tolerance.
  const Case cases[] = {
      {"width", 30, [&] { return rec(e).size[0]; }},   {"height", 40, [&] { return rec(e).size[1]; }},
      {"color.g", 0.5, [&] { return rec(e).color[1]; }}, {"color.a", 0.25, [&] { return rec(e).color[3]; }},
      {"origin.x", 0, [&] { return rec(e).origin[0]; }}, {"skew.y", 2, [&] { return rec(e).skew[1]; }},
      {"uv.bottom", 0.75, [&] { return rec(e).uv[3]; }},
  };
  for (const Case& c : cases) {
    SpriteValueTrack* t = track(c.channel);
    // Read before the apply, so that the check after stop compares with the value the track saved
    // when it was parsed.
    const float before = c.read();
    apply(t, c.v);
    EXPECT_EQ(c.read(), (float)c.v) << c.channel;
    sprite_value_track_stop(*world_find(w_), e.id, t);
    EXPECT_EQ(c.read(), before) << c.channel;
    sprite_value_track_free(a(), t);
  }
  // An unknown channel name is not refused: the parser returns a track with a saved value of 1,
  // and it has to be freed like the others.
  SpriteValueTrack* unknown = track("nothing");
  EXPECT_EQ(unknown->saved_value, 1.0);
  sprite_value_track_free(a(), unknown);
}

}  // namespace
}  // namespace world_test
