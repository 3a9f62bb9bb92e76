// The built-in modifier kinds driven by data blocks, with the block schemas
// and modifier assets every game carries: a packed scene's instances attach
// module records, a changed block field reaches the module, detaching
// removes the record.

#include <algorithm>
#include <cstring>
#include <functional>

#include "render/vexa.render.h"
#include "tests/world/scene_fixture.h"
#include "tools/pack/mesh_formats.h"
#include "tools/pack/render_base.h"
#include "tools/pack/render_formats.h"
#include "tools/pack/tile_maps.h"
#include "world/vexa.world.kinds.h"
#include "world/vexa.world.scene.h"

namespace world_test {
namespace {

namespace blk = vexa::blocks;
using vexa::hash32;

// Both tile maps of the fixture are written from this text, so they differ in their id alone. The
// source `tiles/ground` is the id of a material that SetUp adds.
const char* kMap = R"(grid = [8 8] sources = { ground = "tiles/ground" }
visuals = { rock = { source = "ground" size = [16 16] uv = [0 0 1 1] } }
tiles = [ { at = [1 1] visual = "rock" } ])";

// One entity per kind, each with the kind's fields as the packed scene stores them.
const char* kLevel = R"(uuid = "aaaaaaaa-0000-4000-8000-000000000001"
entities = [
  { name = "root" }
  { name = "mesh" uuid = "aaaaaaaa-0000-4000-8000-000000000002"
    modifiers = { "vexa: system/mesh.modifier" = { mesh = "cube" material = "mat" } } }
  { name = "values" uuid = "aaaaaaaa-0000-4000-8000-000000000003"
    modifiers = { "vexa: system/values.modifier" = { values = [
      { id = "val001" value = { name = "hp" kind = "number" number = 7 } }
      { id = "val002" value = { name = "ok" kind = "boolean" boolean = true } }
      { id = "val003" value = { name = "tint" kind = "color" color = [1, 0, 0, 1] } }
      { id = "val004" value = { name = "label" kind = "string" string = "stone" } } ] } } }
  { name = "anim" uuid = "aaaaaaaa-0000-4000-8000-000000000004"
    modifiers = { "vexa: system/anim.modifier" = { play = [
      { id = "ply001" value = "walk" } { id = "ply002" value = "missing" } { id = "ply003" value = "jump" } ] } } }
  { name = "tiles" uuid = "aaaaaaaa-0000-4000-8000-000000000005"
    modifiers = { "vexa: system/tiles.modifier" = { tiles = "map1" } } }
  { name = "tags" uuid = "aaaaaaaa-0000-4000-8000-000000000006"
    modifiers = { "vexa: system/tags.modifier" = { tags = [ { id = "tag001" value = "red" } ] } } }
  { name = "sprite" uuid = "aaaaaaaa-0000-4000-8000-000000000007"
    modifiers = { "vexa: system/sprite.modifier" = { material = "mat" width = 4 height = 2 color = [1, 0, 0, 1]
                                                     flip_x = true } } }
  { name = "text" uuid = "aaaaaaaa-0000-4000-8000-000000000008"
    modifiers = { "vexa: system/text.modifier" = { text = "hello" size = 20 material = "mat" align = "center" } } }
  { name = "lost" uuid = "aaaaaaaa-0000-4000-8000-000000000009"
    modifiers = { "vexa: system/sprite.modifier" = { material = "nothing" } } }
]
)";

// A prototype with an animated sprite, used twice by a scene whose override
// changes the second instance's auto-play list and sprite width.
const char* kFlag = R"(uuid = "cccccccc-0000-4000-8000-000000000001"
entities = [
  { name = "pole" }
  { name = "cloth" uuid = "cccccccc-0000-4000-8000-000000000002"
    modifiers = { "vexa: system/anim.modifier" = { play = [ { id = "ply001" value = "walk" } ] }
                  "vexa: system/sprite.modifier" = { material = "mat" width = 2 } } }
]
)";
// An override's address is a path: first the uuid of the prototype instance in this scene, then
// the uuid of the entity inside the prototype. Its `play` element reuses the id ply001, so it
// replaces `walk` with `run` instead of adding a second element. Fields it does not name, such as
// the sprite's material, are left to the prototype.
const char* kField = R"(uuid = "dddddddd-0000-4000-8000-000000000001"
entities = [ { name = "field" } ]
prototypes = [
  { prototype = "flag" name = "flag_a" uuid = "bbbbbbbb-0000-4000-8000-00000000000a" }
  { prototype = "flag" name = "flag_b" uuid = "bbbbbbbb-0000-4000-8000-00000000000b" }
]
overrides = [
  { label = "flag b waves" address = ["bbbbbbbb-0000-4000-8000-00000000000b", "cccccccc-0000-4000-8000-000000000002"]
    modifiers = { "vexa: system/anim.modifier" = { play = [ { id = "ply001" value = "run" } ] }
                  "vexa: system/sprite.modifier" = { width = 5 } } }
]
)";

// Fills the asset system with small stand-alone assets and loads the base schemas together with
// the packed scenes, so that a test only has to call load_level. The helpers then work on the
// kind's data block, as game code would, and the tests read the result from the module.
class ModifierKindsTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // TearDown unloads the assets but does not shut the asset system down, so a later test in the
    // same process can find it already initialized.
    if (!vexa::assets::initialized()) vexa::assets::init();
    vexa::render::install_asset_hooks(render_);
    define_basis("plain");
    // One material instance of the basis `plain` serves all three ids; the tests tell materials
    // apart by their handle, not by their content.
    const Bytes mat = vexa::pack::write_material_instance(id("plain"), 0, 0, 0, {});
    ASSERT_TRUE(vexa::assets::add_material(id("mat"), mat.data(), mat.size()));
    ASSERT_TRUE(vexa::assets::add_material(id("tiles/ground"), mat.data(), mat.size()));
    ASSERT_TRUE(vexa::assets::add_material(kFallbackMaterial, mat.data(), mat.size()));  // as a game's data carries it
    vexa::pack::MeshElementText el;
    el.count = 3;
    std::vector<float> corners = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // One triangle: three corners of three floats, 9 * 4 = 36 bytes.
    Bytes vertices(corners.size() * 4);
    std::memcpy(vertices.data(), corners.data(), vertices.size());
    el.buffers.push_back(vexa::pack::MeshBufferText{15, 0, vertices});
    el.half_extents[0] = el.half_extents[1] = el.half_extents[2] = 0.5;
    std::vector<vexa::pack::MeshLevelText> levels(1);
    levels[0].elements.push_back(el);
    // Both meshes have the same geometry. The change from `cube` to `ball` is seen in the source
    // id alone.
    for (const char* name : {"cube", "ball"}) {
      const Bytes mesh = vexa::pack::write_mesh(levels);
      ASSERT_TRUE(vexa::assets::add_mesh(id(name), mesh.data(), mesh.size()));
    }
    for (const char* name : {"map1", "map2"}) {
      vexa::pack::TileMapText map;
      std::string error;
      ASSERT_TRUE(vexa::pack::read_tile_map_vx(kMap, map, error)) << error;
      const Bytes tiles = vexa::pack::write_tile_map(map);
      ASSERT_TRUE(vexa::assets::add_tiles(id(name), tiles.data(), tiles.size()));
      // The handle of a map is set by hand here, and its own id serves as the value.
      vexa::assets::set_handle(kTilesAssetType, id(name), id(name));
    }
    // Only their presence matters here: autoplay lists keep loaded animations.
    for (const char* name : {"walk", "jump", "run"}) ASSERT_TRUE(vexa::assets::add_anim(id(name), "anim", 4));
    // The base schemas and modifier assets, as vexa-pack puts them into every game.
    vexa::pack::ReleaseParcel base;
    std::string error;
    ASSERT_TRUE(vexa::pack::add_base_modifier_schemas(base, &error)) << error;
    ASSERT_TRUE(vexa::pack::add_base_modifier_assets(base, &error)) << error;
    base.types.push_back({"vexa: type/prototype.asset", {}, {{"flag", pack(kFlag, true)}}});
    base.types.push_back({"vexa: type/scene.asset", {}, {{"level", pack(kLevel, false)}, {"field", pack(kField, false)}}});
    // The test's prototype and scenes go into the same release as the base schemas and assets, and
    // all of it is loaded in one go. The types are moved out, so `base` is not used after this.
    load_release(std::move(base.types));
  }
  void TearDown() override {
    // The reverse of SetUp: the assets go while the render hooks are still installed, then the
    // hooks, and the base fixture last.
    vexa::assets::unload_all();
    vexa::render::remove_asset_hooks(render_);
    SceneTest::TearDown();
  }

  // Instantiates the packed scene and attaches every batch, as the scripts do.
  void load_level(const char* scene = "level") {
    // Creating the scene context only makes the instances and reports them in `results`; the
    // module records appear when attach_all notifies the attach. Running the queue afterwards
    // keeps events of the load from mixing with those a test causes.
    Out<ModifierLoadResult> results;
    ASSERT_NE(create_scene_context(w_, vexa::assets::get_handle(kSceneAssetType, id(scene)), results), 0u);
    attach_all(results);
    run_queue();
  }
  Entity named(const char* name) { return Entity{w_, entity_get_named(w_, id(name))}; }

  // Sets a field (element `index` of an array) of the entity's instance in the kind's data block.
  void set_field(ID32 kind, const Entity& e, const char* field, int index, const void* value, int size) {
    // The value is passed as raw bytes, so `size` has to match the field's stored type: 4 for an
    // id, 8 for a number, 16 for four floats. `index` is 0 for a field that is not an array.
    const ModifierBlocks b = modifier_get_blocks(w_, kind);
    const blk::BlockInstance i = blk::get_instance(b.data, e.id);
    // An ASSERT in a helper leaves only the helper. The test goes on and fails again at its own
    // checks.
    ASSERT_NE(i, 0u);
    ASSERT_TRUE(blk::field_set(b.data, i, blk::field_index(b.data, id(field)), index, value, size)) << field;
    run_queue();  // change events arrive through the tick queue
  }
  void detach(ID32 kind, const Entity& e) {
    // Runs the preliminary and the main pass, in this order, over a set with the entity's one
    // instance. The main pass removes the instance, so the set must not be used for reading
    // afterwards and is destroyed here.
    const ModifierBlocks b = modifier_get_blocks(w_, kind);
    const u32 set = vexa::set::create(0);
    vexa::set::add(set, blk::get_instance(b.data, e.id));
    notify_modifier_detach(w_, true, kind, set);
    notify_modifier_detach(w_, false, kind, set);
    vexa::set::destroy(set);
  }
  // Reads the animation module's own storage, from entity id to item handle to record. An entity
  // without a record has handle 0 and gives an empty list. The ids are copied, so a list taken
  // before a change can be compared after it.
  std::vector<ID32> autoplay(const Entity& e) {
    Anims& a = world_find(w_)->_anims;
    const u32 h = vx::hash::get(a._item_handles, e.id, 0u);
    if (!h) return {};
    const AnimData* d = a._items.get(h);
    return std::vector<ID32>(d->autoplay.data, d->autoplay.data + d->autoplay.size);
  }
};

// Runs every kind through the same steps: the record exists after the load, has the packed values,
// follows a changed block field, and is gone after the detach. A new kind needs an entity in the
// level, named like the kind, and a row in the table.
TEST_F(ModifierKindsTest, EachKindAttachesChangesAndDetachesItsRecord) {
  load_level();
  // The lambdas below capture this by reference, so it has to outlive the table.
  const u32 material = vexa::assets::get_material(id("mat"));
  struct Case {
    const char* name;
    ID32 kind;
    std::function<bool(const Entity&)> has;
    std::function<void(const Entity&)> attached;  // checks what attach made
    std::function<void(const Entity&)> change;    // changes a field and checks the module
  };
  const Case cases[] = {
      {"mesh", kMeshKind, mesh_has,
       [&](const Entity& e) {
         // The mesh is compared by asset id, the material by the handle the asset system gave out.
         EXPECT_EQ(mesh_get_source_id(e), id("cube"));
         EXPECT_EQ(mesh_get_default_material(e), material);
       },
       [&](const Entity& e) {
         const ID32 ball = id("ball");
         set_field(kMeshKind, e, "mesh", 0, &ball, 4);
         EXPECT_EQ(mesh_get_source_id(e), ball);
       }},
      {"values", kValuesKind, values_has,
       [&](const Entity& e) {
         // The defaults passed here, 0 and false, differ from the packed values, so a missing
         // value cannot pass for a found one.
         EXPECT_EQ(values_get_number(e, id("hp"), 0), 7.0);
         EXPECT_TRUE(values_get_bool(e, id("ok"), false));
         f64 tint[4] = {};
         values_get_float4(e, id("tint"), tint);
         EXPECT_EQ(tint[0], 1.0);
         EXPECT_EQ(tint[1], 0.0);
         i32 length = 0;
         const char* label = values_get_string(e, id("label"), "", &length);
         // Built from pointer and length, without relying on a terminating zero.
         EXPECT_EQ(std::string(label, (size_t)length), "stone");
       },
       [&](const Entity& e) {
         // Any change rebuilds every value: removing the first element drops `hp`.
         const ModifierBlocks b = modifier_get_blocks(w_, kValuesKind);
         const blk::BlockInstance i = blk::get_instance(b.data, e.id);
         // The array shrinks from four elements to three and `ok` moves to index 0. It must still
         // be found, since values are looked up by name.
         blk::field_array_remove(b.data, i, blk::field_index(b.data, id("values")), 0);
         run_queue();
         EXPECT_FALSE(values_has_key(e, id("hp")));
         EXPECT_TRUE(values_get_bool(e, id("ok"), false));
       }},
      {"anim", kAnimKind, anim_has,
       [&](const Entity& e) { EXPECT_EQ(autoplay(e), (std::vector<ID32>{id("walk"), id("jump")})); },
       [&](const Entity& e) {
         const ID32 run = id("run");
         // Index 1 counts in the block's array, which still holds all three elements, and not in
         // the filtered record. The element replaced is therefore `missing`, and with `run` in its
         // place all three are loaded: walk, run, jump.
         set_field(kAnimKind, e, "play", 1, &run, 4);
         EXPECT_EQ(autoplay(e), (std::vector<ID32>{id("walk"), id("run"), id("jump")}));
       }},
      {"tiles", kTilesKind, tiles_has, [&](const Entity& e) { EXPECT_EQ(tiles_get_asset_id(e), id("map1")); },
       [&](const Entity& e) {
         const ID32 map2 = id("map2");
         set_field(kTilesKind, e, "tiles", 0, &map2, 4);
         EXPECT_EQ(tiles_get_asset_id(e), map2);
       }},
      {"tags", kTagsKind, tags_has, [&](const Entity& e) { EXPECT_TRUE(tags_has_tag(e, id("red"))); },
       [&](const Entity& e) {
         const ID32 blue = id("blue");
         // Replacing the element has to do both: take `red` off the entity and put `blue` on.
         set_field(kTagsKind, e, "tags", 0, &blue, 4);
         EXPECT_FALSE(tags_has_tag(e, id("red")));
         EXPECT_TRUE(tags_has_tag(e, blue));
       }},
      {"sprite", kSpriteKind, sprite_has,
       [&](const Entity& e) {
         f32 size[2], color[4];
         sprite_get_size(e, size);
         sprite_get_color(e, color);
         EXPECT_EQ(size[0], 4.0f);
         EXPECT_EQ(size[1], 2.0f);
         EXPECT_EQ(color[1], 0.0f);
         // The field `flip_x` arrives as the horizontal flip. `flip_y` is not given in the level,
         // so the vertical one stays off.
         EXPECT_TRUE(sprite_get_flip_h(e));
         EXPECT_FALSE(sprite_get_flip_v(e));
         EXPECT_EQ(sprite_get_material(e), material);
       },
       [&](const Entity& e) {
         // The block stores the width as a double although the module keeps floats, so eight bytes
         // are passed.
         const f64 width = 9;
         set_field(kSpriteKind, e, "width", 0, &width, 8);
         f32 size[2];
         sprite_get_size(e, size);
         EXPECT_EQ(size[0], 9.0f);
         // The rectangle is one value of four floats, set as a whole with 16 bytes, and not an
         // array of four elements.
         const f32 uv[4] = {0.5f, 0, 1, 1};
         set_field(kSpriteKind, e, "uv", 0, uv, 16);
         f32 got[4];
         sprite_get_uv(e, got);
         EXPECT_EQ(got[0], 0.5f);
       }},
      {"text", kTextKind, text_has,
       [&](const Entity& e) {
         EXPECT_EQ(text_get_size(e), 20.0);
         // The alignment is stored in the block as the id of a word and in the module as a number:
         // `center` reads back as 1, and `right` below as 2.
         EXPECT_EQ(text_get_align(e), 1);
         u32 length = 0;
         const char* t = text_get_text(e, &length);
         // A null pointer must not reach the std::string constructor, hence the empty string in
         // its place.
         EXPECT_EQ(std::string(t ? t : "", length), "hello");
       },
       [&](const Entity& e) {
         const f64 size = 32;
         set_field(kTextKind, e, "size", 0, &size, 8);
         EXPECT_EQ(text_get_size(e), 32.0);
         const ID32 right = id("right");
         set_field(kTextKind, e, "align", 0, &right, 4);
         EXPECT_EQ(text_get_align(e), 2);
       }},
  };
  for (const Case& c : cases) {
    // Adds the kind's name to every failure in this round, as the checks below are shared by all
    // rows.
    SCOPED_TRACE(c.name);
    const Entity e = named(c.name);
    ASSERT_NE(e.id, 0u);
    ASSERT_TRUE(c.has(e));
    c.attached(e);
    c.change(e);
    // The preliminary pass destroys nothing; the main pass destroys the record and the instance.
    render_test::log_lines().clear();
    detach(c.kind, e);
    EXPECT_FALSE(c.has(e));
    // The log line names the kind and then the entity. One name serves for both because the
    // level's entities are called after their kinds.
    EXPECT_TRUE(logged("- pre  detached a " + std::string(c.name) + " from `" + c.name + "`"));
    // The instance has to go along with the record, while the entity itself stays valid.
    EXPECT_EQ(blk::get_instance(modifier_get_blocks(w_, c.kind).data, e.id), 0u);
    EXPECT_TRUE(entity_valid(e.id));
  }
}

TEST_F(ModifierKindsTest, MissingAssetsFallBackOrAreSkipped) {
  // Drops the lines written during SetUp, so the checks below can only match what loading this
  // level logs.
  render_test::log_lines().clear();
  load_level();
  // A sprite whose material is not loaded draws with the fallback material, with a warn line.
  const Entity lost = named("lost");
  EXPECT_TRUE(sprite_has(lost));
  EXPECT_TRUE(logged("sprite missing material! `nothing` - reverting to default material"));
  // An auto-play list keeps the loaded animations; the log counts all three.
  EXPECT_TRUE(logged("with `3` auto play items"));
  // The phase-less modifier assets of the kinds were loaded with the game.
  EXPECT_NE(vexa::assets::get_handle(kModifierAssetType, kSpriteKind), 0u);
  // The record holds the fallback's handle itself, so drawing needs no further check for a missing
  // material.
  EXPECT_EQ(sprite_get_material(lost), vexa::assets::get_material(kFallbackMaterial));
  // An entity whose record went another way is detached without harm.
  const Entity tags = named("tags");
  // Destroys the record directly in the module. The block instance stays, so the detach that
  // follows finds an instance without a record.
  destroy_tags(tags);
  detach(kTagsKind, tags);
  EXPECT_FALSE(tags_has(tags));
  EXPECT_TRUE(entity_valid(tags.id));
}

// The scene holds two instances of one prototype, and an override addresses the cloth of the
// second.
TEST_F(ModifierKindsTest, OverridesOfAPrototypeInstanceReachTheKinds) {
  load_level("field");
  Out<u32> cloths;
  entity_get_named_all(w_, id("cloth"), cloths);
  // Each prototype instance has its own entity named `cloth`, so the search by name gives two.
  ASSERT_EQ(cloths.size, 2u);
  std::vector<std::vector<ID32>> lists;
  std::vector<f32> widths;
  for (const u32 c : cloths) {
    lists.push_back(autoplay(Entity{w_, c}));
    // Zeroed, so that a sprite without a size shows up as width 0 and not as a random value.
    f32 size[2] = {};
    sprite_get_size(Entity{w_, c}, size);
    widths.push_back(size[0]);
  }
  // One instance kept the prototype's values, the overridden one plays `run` and is wider.
  std::sort(widths.begin(), widths.end());
  // The widths are sorted because the order in which the two entities are found is not part of the
  // test. The prototype's 2 stays on one, the override's 5 is on the other.
  EXPECT_EQ(widths, (std::vector<f32>{2, 5}));
  std::sort(lists.begin(), lists.end());
  std::vector<std::vector<ID32>> expected = {{id("walk")}, {id("run")}};
  // Ids sort by their numeric value and not by the names they come from, so the expected lists go
  // through the same sort instead of being written in a fixed order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lists, expected);
}

}  // namespace
}  // namespace world_test
