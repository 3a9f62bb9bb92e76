// Layered scenes and prototypes: modifier data of every built-in kind and a
// user modifier, overrides, nested prototype instances, clone loads with
// their UUID pairs, layers, instance destruction, and bad data refused.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "render/vexa.render.h"
#include "render/vexa.render.text.h"
#include "tests/world/scene_fixture.h"
#include "tools/pack/anim_file.h"
#include "tools/pack/layered_files.h"
#include "tools/pack/mesh_formats.h"
#include "tools/pack/render_formats.h"
#include "tools/pack/tile_maps.h"
#include "world/vexa.world.scene.h"

namespace world_test {
namespace {

using namespace vexa::pack;
using vexa::hash32;
using vexa::unique::UUID;

// The first three are the inner prototype's entities a, b and c, the next two the outer
// prototype's o1 and o2, and the last is the stored instance UUID of a's sprite record. Overrides
// address an entity by its UUID in the inner file, so kU[1] in an override means b.
const char* kU[] = {"10000000-0000-4000-8000-000000000001", "10000000-0000-4000-8000-000000000002",
                    "10000000-0000-4000-8000-000000000003", "20000000-0000-4000-8000-000000000001",
                    "20000000-0000-4000-8000-000000000002", "30000000-0000-4000-8000-00000000000a"};
// The type id of the user modifier. SetUp registers its data under this id, and inner() uses the
// same id as the group kind, so the two must agree.
const ID32 kMover = hash32("vexa: test/mover");
// The two maps differ in grid and tile position but share the source `tiles/ground`, which SetUp
// adds as a material before either map is added.
const char* kMap1 = R"(grid = [32 32] sources = { ground = "tiles/ground" }
visuals = { rock = { source = "ground" size = [16 16] uv = [0 0 1 1] } }
tiles = [ { at = [2 3] visual = "rock" } ])";
const char* kMap2 = R"(grid = [8 8] sources = { ground = "tiles/ground" }
visuals = { rock = { source = "ground" size = [16 16] uv = [0 0 1 1] } }
tiles = [ { at = [1 1] visual = "rock" } ])";

// Gives the values' raw bytes in the host's byte order, 8 per number. The byte count matters: an
// override field is applied when its size is the one the field holds, so f64s({5, 6, 7}) makes the
// 24 bytes of a position and f64s({5, 6}) makes 16, which are passed over.
Bytes f64s(std::vector<double> v) {
  Bytes b(v.size() * 8);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}
// Four bytes per number, for fields that hold floats, such as a sprite's width or a text's size.
// Using f64s there would change the size and have the field passed over.
Bytes f32s(std::vector<float> v) {
  Bytes b(v.size() * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}
// Serves for ids, flags and counted lists. A list carries its count first: u32s({2, id("run"),
// id("jump")}) is a list of two.
Bytes u32s(std::vector<u32> v) {
  Bytes b(v.size() * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// Makes one transform record per listed entity, in list order, with x rising by one from x0. With
// x0 = 1 and entities {0, 1, 2}, a, b and c stand at x = 1, 2 and 3, and later tests compare
// against those numbers. The group stores no instance UUIDs, so the load draws them.
LayeredGroup transforms(std::vector<u32> entities, double x0) {
  LayeredGroup g{hash32("vexa: modifier/transform"), {}, entities, {}};
  for (size_t i = 0; i < entities.size(); ++i) {
    const double pos[3] = {x0 + (double)i, 0, 0}, rot[3] = {0, 0, 0}, scale[3] = {1, 1, 1};
    layered_transform(g.data, "", pos, rot, scale);
  }
  return g;
}

// Fixture that registers the assets the layered files refer to and builds those files in memory.
// Tests take a file from inner(), outer() or scene(), damage or extend it if they need to, write
// it to bytes through add_prototype() or add_scene(), and then spawn or load it by name. Since the
// builders return fresh values, a change made by one test or case does not reach the next.
class LayeredTest : public SceneTest {
 protected:
  // The order counts: the base fixture comes first because render_ is used here, the hooks are
  // installed before the first material is added, and the basis `plain` is defined before a
  // material instance names it.
  void SetUp() override {
    SceneTest::SetUp();
    // TearDown unloads the assets but does not shut the asset module down, so it can still be
    // initialized when the next test in the process starts.
    if (!vexa::assets::initialized()) vexa::assets::init();
    vexa::render::install_asset_hooks(render_);
    define_basis("plain");
    const Bytes mat = vexa::pack::write_material_instance(id("plain"), 0, 0, 0, {});
    ASSERT_TRUE(vexa::assets::add_material(id("mat"), mat.data(), mat.size()));
    // A user modifier type: data { speed: number }.
    TypedBlockDef data{kSelectorData, {TypedField{hash32("speed"), (u32)vexa::blocks::BlockFieldType::number, f64s({1})}}};
    // The world and runtime blocks have no fields. They are part of the registered modifier, while
    // definition_ below is written from the data block alone, since that is the block whose values
    // a layered file carries.
    TypedBlockDef wrld{kSelectorWorld, {}}, live{kSelectorRuntime, {}};
    const Bytes md = write_modifier_data({data, wrld, live});
    ASSERT_TRUE(vexa::assets::add_modifier(kMover, md.data(), md.size()));
    // Written as a whole and then cut, so that what stays is the bare block definition which
    // layered_user() places in a group. The cut of 16 bytes depends on what write_modifier_data()
    // puts in front and must follow any change there.
    definition_ = write_modifier_data({data});
    definition_.erase(definition_.begin(), definition_.begin() + 16);  // header and count
    // A mesh asset.
    MeshElementText el;
    // Three vertices of three floats each, so the buffer holds nine floats: a single triangle. The
    // count and the buffer length have to change together.
    el.count = 3;
    el.buffers.push_back(MeshBufferText{15, 0, f32s({0, 0, 0, 1, 0, 0, 0, 1, 0})});
    el.half_extents[0] = el.half_extents[1] = el.half_extents[2] = 0.5;
    std::vector<MeshLevelText> levels(1);
    levels[0].elements.push_back(el);
    const Bytes mesh = write_mesh(levels);
    ASSERT_TRUE(vexa::assets::add_mesh(id("mesh"), mesh.data(), mesh.size()));
    // Two tile map assets, recorded as loaded the way the asset loader marks them.
    ASSERT_TRUE(vexa::assets::add_material(id("tiles/ground"), mat.data(), mat.size()));
    // The digit at index 3 of the name chooses the text, so a further name in this list needs the
    // form `map` plus a digit, and anything but 1 there gets the second map.
    for (const char* name : {"map1", "map2"}) {
      TileMapText map;
      std::string error;
      ASSERT_TRUE(read_tile_map_vx(name[3] == '1' ? kMap1 : kMap2, map, error)) << error;
      const Bytes tiles = write_tile_map(map);
      ASSERT_TRUE(vexa::assets::add_tiles(id(name), tiles.data(), tiles.size()));
      // Without an entry for the asset a tiles record would be refused as not loaded, which is
      // what ARefusedRecordTakesNoInstanceUuid provokes with a map that was not added. The id
      // itself serves as the handle here.
      vexa::assets::set_handle(kTilesAssetType, id(name), id(name));
    }
  }
  // Runs SetUp backwards: assets are unloaded while the hooks are still installed, then the hooks
  // go, and the base fixture is torn down last because the hooks are removed from render_.
  void TearDown() override {
    vexa::assets::unload_all();
    vexa::render::remove_asset_hooks(render_);
    SceneTest::TearDown();
  }

  // The inner prototype: three entities with every built-in kind and the user modifier.
  LayeredFile inner() {
    // Groups name entities by index into uuids and names, which run in parallel: 0 is a, 1 is b, 2
    // is c. The user group has to stay last, because EverySpawnOfAUserGroupReadsItsValues takes it
    // with groups.back().
    LayeredFile f;
    f.prototype = true;
    f.uuids = {kU[0], kU[1], kU[2]};
    f.names = {id("a"), id("b"), id("c")};
    f.groups.push_back(transforms({0, 1, 2}, 1));
    // The one group here with a stored instance UUID. The first test checks that the registry
    // records kU[5] for a's sprite rather than a drawn one.
    LayeredGroup sprite{hash32("vexa: modifier/sprite"), {kU[5]}, {0}, {}};
    LayeredSprite s;
    s.material = id("mat");
    // The flips are not plain booleans: 1 is flipped and 2 is not. Starting flip_v at 2 lets the
    // override to 1 show as a change.
    s.width = 4, s.height = 2, s.flip_h = 1, s.flip_v = 2;
    layered_sprite(sprite.data, s);
    f.groups.push_back(sprite);
    LayeredGroup text{hash32("vexa: modifier/text"), {}, {1}, {}};
    LayeredText t;
    t.text = "hello";
    t.material = id("mat");
    t.runs.push_back(LayeredTextRun{0, 2, hash32("size"), {20}});
    layered_text(text.data, t);
    f.groups.push_back(text);
    LayeredGroup values{hash32("vexa: modifier/values"), {}, {2}, {}};
    // The value's type number and its bytes must match: type 2 goes with the 8 bytes of a double,
    // which values_get_number() reads back.
    layered_values(values.data, {LayeredValue{hash32("hp"), 2, f64s({7})}});
    f.groups.push_back(values);
    LayeredGroup tags{hash32("vexa: modifier/tags"), {}, {2}, {}};
    layered_ids(tags.data, {hash32("red"), hash32("big")});
    f.groups.push_back(tags);
    LayeredGroup anim{hash32("vexa: modifier/anim"), {}, {0}, {}};
    // Most tests add no animation called `walk`, and the record is still expected on a: an anim
    // modifier does not need its animations loaded to be attached.
    layered_ids(anim.data, {hash32("walk")});
    f.groups.push_back(anim);
    LayeredGroup mesh{hash32("vexa: modifier/mesh"), {}, {2}, {}};
    layered_mesh(mesh.data, id("mat"), id("mesh"), 0);
    f.groups.push_back(mesh);
    LayeredGroup tiles{hash32("vexa: modifier/tiles"), {}, {1}, {}};
    layered_tiles(tiles.data, id("map1"));
    f.groups.push_back(tiles);
    // The values follow one another in entity order without separators: for each entity a u32 zero
    // and then the 8 bytes of its speed. That is 12 bytes for a with speed 3 and 12 for b with
    // speed 4, 24 in all.
    LayeredGroup user{kMover, {}, {0, 1}, {}};
    Bytes values_bytes = u32s({0});
    Bytes second = f64s({3});
    values_bytes.insert(values_bytes.end(), second.begin(), second.end());
    Bytes more = u32s({0});
    values_bytes.insert(values_bytes.end(), more.begin(), more.end());
    second = f64s({4});
    values_bytes.insert(values_bytes.end(), second.begin(), second.end());
    layered_user(user.data, "mover text", definition_, values_bytes);
    f.groups.push_back(user);
    return f;
  }
  // The outer prototype: two entities, the second the root of an inner instance with overrides.
  LayeredFile outer(std::vector<LayeredOverrideGroup> overrides) {
    // The instance sits on entity 1, so o2 is itself the root of the inner instance and no further
    // entity is made for it. Tests therefore look that root up as o2. The layer is 0 because a
    // prototype file lists no layers here.
    LayeredFile f;
    f.prototype = true;
    f.uuids = {kU[3], kU[4]};
    f.names = {id("o1"), id("o2")};
    f.groups.push_back(transforms({0, 1}, 10));
    f.instances.push_back(LayeredInstance{1, id("in"), id("inner"), 0, std::move(overrides)});
    return f;
  }
  // Adding under a name already in use replaces the bytes, which the tests of changed and damaged
  // prototypes rely on. A failed ASSERT in this helper returns from the helper alone; the test
  // records the failure and runs on.
  void add_prototype(const char* name, const LayeredFile& f) {
    const Bytes b = write_layered_file(f);
    ASSERT_TRUE(vexa::assets::add_prototype(id(name), b.data(), b.size()));
  }
  void add_scene(const char* name, const LayeredFile& f) {
    const Bytes b = write_layered_file(f);
    ASSERT_TRUE(vexa::assets::add_scene(id(name), b.data(), b.size()));
  }
  // Layer counts take entities in file order: `front` has 2 and so covers s1 and s2, `empty` has
  // none, and s3 is left without a layer. The counts may add up to less than the number of
  // entities but not to more.
  LayeredFile scene() {
    LayeredFile f;
    f.text = "scene text";
    f.uuids = {"40000000-0000-4000-8000-000000000001", "40000000-0000-4000-8000-000000000002",
               "40000000-0000-4000-8000-000000000003"};
    f.names = {id("s1"), id("s2"), id("s3")};
    f.layers = {{id("front"), 2}, {id("empty"), 0}};
    f.groups.push_back(transforms({0, 1, 2}, 100));
    // The instance's layer is given here on its own: the five entities spawned below s2 join
    // `front` through this field and are not part of the layer's count.
    f.instances.push_back(LayeredInstance{1, id("outer1"), id("outer"), id("front"), {}});
    return f;
  }
  // Looks in w_ alone. Tests that spawn the same prototype several times in one world search the
  // instance's own entity list instead, since the names then repeat.
  u32 named(ID32 name) { return entity_get_named(w_, name); }

  // Filled by SetUp and read by inner(), which puts it into the user group.
  Bytes definition_;
};

// Wraps the fields in one group with one entry, so two overrides of the same entity become two
// groups. The UUID is the one from the nested prototype's file, not that of the entity made from
// it.
LayeredOverrideGroup override_of(u32 kind, const char* uuid, std::vector<LayeredField> fields) {
  return LayeredOverrideGroup{kind, {LayeredOverrideEntry{uuid, std::move(fields)}}};
}

TEST_F(LayeredTest, ModifierDataAttachesEveryKindAndOverridesChangeFields) {
  add_prototype("inner", inner());
  // One override for most built-in kinds and one for the user modifier, all aimed at entities of
  // the inner instance. The last names a UUID that no entity has: it must be logged and skipped
  // without failing the spawn.
  add_prototype("outer", outer({
      override_of(hash32("vexa: modifier/transform"), kU[1], {{hash32("pos"), f64s({5, 6, 7})}}),
      override_of(hash32("vexa: modifier/sprite"), kU[0], {{hash32("width"), f32s({9})}, {hash32("flip_v"), u32s({1})}}),
      override_of(hash32("vexa: modifier/values"), kU[2], {{hash32("any"), [] {
        // A values override carries a complete record, not a single entry. It replaces what the
        // prototype gave, so c ends with `mp` and loses `hp`, as checked further down. The tags
        // override likewise replaces the whole list.
        Bytes b;
        layered_values(b, {LayeredValue{hash32("mp"), 2, f64s({3})}});
        return b;
      }()}}),
      override_of(hash32("vexa: modifier/tags"), kU[2], {{hash32("tags"), u32s({1, hash32("blue")})}}),
      override_of(hash32("vexa: modifier/text"), kU[1], {{hash32("size"), f32s({30})}}),
      override_of(kMover, kU[1], {{hash32("speed"), f64s({8})}}),
      override_of(hash32("vexa: modifier/tiles"), kU[1], {{hash32("source"), u32s({id("map2")})}}),
      override_of(hash32("vexa: modifier/transform"), "99999999-0000-4000-8000-000000000009",
                  {{hash32("pos"), f64s({1, 1, 1})}}),
  }));
  Out<LayeredLoadResult> results;
  const f32 pos[3] = {0, 0, 0}, rot[3] = {0, 0, 0}, scale[3] = {1, 1, 1};
  // Returns the root entity, or 0 when the spawn is refused. The root is made in addition to the
  // entities of the file and parents them.
  const u32 root = prototype_spawn(w_, id("outer"), id("root"), pos, rot, scale, results);
  ASSERT_NE(root, 0u);
  const Entity a{w_, named(id("a"))}, b{w_, named(id("b"))}, c{w_, named(id("c"))};
  const Entity in{w_, named(id("o2"))};
  ASSERT_NE(a.id, 0u);
  // Every kind attached.
  for (const Entity& e : {a, b, c}) EXPECT_TRUE(transform_has(e));
  EXPECT_TRUE(sprite_has(a));
  EXPECT_TRUE(text_has(b));
  EXPECT_TRUE(values_has(c));
  EXPECT_TRUE(tags_has(c));
  EXPECT_TRUE(anim_has(a));
  EXPECT_TRUE(mesh_has(c));
  EXPECT_TRUE(tiles_has(b));
  const u32 data = modifier_get_block(w_, kMover, kSelectorData);
  ASSERT_NE(data, 0u);
  // The override of speed named b, so a must still hold the 3 from the group's values.
  EXPECT_EQ(vexa::block::get_number(data, vexa::block::get_slot(data, a.id), hash32("speed")), 3.0);
  // The stored instance UUID is the one the registry records.
  EXPECT_EQ(modifiers_get_uuid(hash32("vexa: modifier/sprite"), a.id), vexa::unique::uuid_from_string(kU[5]));
  // Only the user group reports a result, and there is one in the two files. The range from first
  // to end counts its entities, a and b. The text belongs to the results, so it is compared before
  // layered_results_free().
  ASSERT_EQ(results.size, 1u);
  EXPECT_STREQ(results.data[0].text, "mover text");
  EXPECT_EQ(results.data[0].end - results.data[0].first, 2u);
  layered_results_free(results);
  // Overrides won over the modifier data.
  EXPECT_EQ(universe_ ? world_find(w_)->transforms.get_pos(b.id).x : 0, 5.0f);
  // a keeps the x of 1 from the group: the position override reached b and nothing beside it.
  EXPECT_EQ(world_find(w_)->transforms.get_pos(a.id).x, 1.0f);
  f32 size[2];
  sprite_get_size(a, size);
  EXPECT_EQ(size[0], 9.0f);
  EXPECT_TRUE(sprite_get_flip_h(a));
  EXPECT_TRUE(sprite_get_flip_v(a));  // 2 in the data meant not flipped; the override set it
  EXPECT_FALSE(values_has_key(c, hash32("hp")));
  EXPECT_EQ(values_get_number(c, hash32("mp"), 0), 3.0);
  EXPECT_FALSE(tags_has_tag(c, hash32("red")));
  EXPECT_TRUE(tags_has_tag(c, hash32("blue")));
  EXPECT_EQ(text_get_size(b), 30.0);
  EXPECT_EQ(tiles_get_asset_id(b), id("map2"));
  EXPECT_EQ(vexa::block::get_number(data, vexa::block::get_slot(data, b.id), hash32("speed")), 8.0);
  EXPECT_TRUE(logged("failed to apply override for `99999999-0000-4000-8000-000000000009`, entity not found"));
  // Instance records, trees and parenting.
  EXPECT_EQ(prototype_get_type(Entity{w_, root}), id("outer"));
  EXPECT_EQ(prototype_get_type(in), id("inner"));
  Out<u32> listed;
  prototype_entity_list(Entity{w_, root}, listed);
  EXPECT_EQ(listed.size, 5u);  // o1, o2, a, b, c
  // Goes from a UUID in the prototype's file to the entity made for it in this instance, even
  // through the nested instance.
  EXPECT_EQ(prototype_get_ref(Entity{w_, root}, vexa::unique::uuid_from_string(kU[1])), b.id);
  Out<u32> tree;
  prototype_get_tree(a, tree);
  // The instances around a, outermost first: the spawned root, then o2.
  EXPECT_EQ(tree.vec(), (std::vector<u32>{root, in.id}));
  EXPECT_EQ(world_find(w_)->transforms.get(a.id)->parent, in.id);
  EXPECT_EQ(world_find(w_)->transforms.get(in.id)->parent, root);

  // Destroying the root destroys the whole instance, nested one included.
  Out<u32> gone;
  // The list of destroyed entities has the five of the instance and the root itself, hence 6 where
  // prototype_entity_list() gave 5.
  destroy_entity_now(Entity{w_, root}, &gone);
  for (const Entity& e : {a, b, c, in}) EXPECT_FALSE(entity_handle_alive(e.id));
  EXPECT_EQ(gone.size, 6u);
}

TEST_F(LayeredTest, SceneWithNestedPrototypesLoadsAlsoAsAClone) {
  add_prototype("inner", inner());
  add_prototype("outer", outer({}));
  add_scene("level", scene());
  Out<LayeredLoadResult> results;
  ASSERT_TRUE(load_scene(w_, id("level"), results));
  ASSERT_GE(results.size, 1u);
  // The scene's own text comes first in the results and has no block, unlike those of user
  // modifier groups. More results may follow from the nested prototypes, so the size is checked as
  // a lower bound.
  EXPECT_STREQ(results.data[0].text, "scene text");
  EXPECT_EQ(results.data[0].block, 0u);
  layered_results_free(results);
  Out<ID32> layers;
  layer_get_list(w_, id("level"), layers);
  EXPECT_EQ(layers.vec(), (std::vector<ID32>{id("front"), id("empty")}));
  Out<u32> front;
  layer_entities(w_, id("level"), id("front"), front);
  // s2 is the root of the outer instance and is already one of the two, so the instance adds just
  // the five entities below it.
  EXPECT_EQ(front.size, 2u + 5u);  // s1, s2 and the instance's entities
  EXPECT_EQ(layer_of(w_, id("level"), named(id("s3"))), 0u);
  EXPECT_EQ(layer_of(w_, id("level"), named(id("a"))), id("front"));
  EXPECT_EQ(entity_get_uuid(Entity{w_, named(id("s1"))}),
            vexa::unique::uuid_from_string("40000000-0000-4000-8000-000000000001"));
  EXPECT_FALSE(load_scene(w_, id("level"), results));  // loaded already

  // As a clone in another world: fresh UUIDs for entities and modifier instances, in pairs.
  const World w2 = create_world(id("w2"));
  Out<UUID> pairs;
  ASSERT_TRUE(load_scene_as_clone(w2, id("level"), results, pairs));
  layered_results_free(results);
  // The list alternates between the UUID from the file and its replacement, entities first and
  // modifier instances after them. The scene itself has three entities and three transforms, so 6
  // pairs make 12 entries; what the nested prototypes add is not listed.
  ASSERT_EQ(pairs.size, 2u * (3 + 3));  // three entities, three transform instances
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(pairs.data[2 * i], vexa::unique::uuid_from_string(scene().uuids[i]));
    EXPECT_NE(pairs.data[2 * i + 1], pairs.data[2 * i]);
    // The fresh half of a pair has to lead to a live entity in the clone's world, which shows that
    // it was really given to the entity and not just listed.
    const u32 e = entity_get_by_uuid(pairs.data[2 * i + 1]);
    EXPECT_NE(e, 0u);
    EXPECT_EQ(entity_get_world(e), w2);
  }
  EXPECT_TRUE(scene_exists(w2, id("level")));
}

// An override field whose value is not its field's size is logged and passed
// over: the reader moves on by the size, and the fields after it apply.
TEST_F(LayeredTest, OverrideFieldsOfAnotherSizeArePassedOver) {
  add_prototype("inner", inner());
  // The transform and the sprite each get a field of the wrong size followed by a good one. If the
  // reader stepped by the expected size instead of the stated one, `scale` and `height` would be
  // read from the wrong place.
  add_prototype("outer", outer({
      override_of(hash32("vexa: modifier/transform"), kU[1],
                  {{hash32("pos"), f64s({5, 6})}, {hash32("scale"), f64s({2, 3, 4})}}),
      override_of(kMover, kU[1], {{hash32("speed"), u32s({8})}}),
      override_of(hash32("vexa: modifier/sprite"), kU[0], {{hash32("width"), f32s({9, 9})}, {hash32("height"), f32s({7})}}),
  }));
  Out<LayeredLoadResult> results;
  const f32 pos[3] = {0, 0, 0}, rot[3] = {0, 0, 0}, scale[3] = {1, 1, 1};
  ASSERT_NE(prototype_spawn(w_, id("outer"), id("root"), pos, rot, scale, results), 0u);
  layered_results_free(results);
  const Entity a{w_, named(id("a"))}, b{w_, named(id("b"))};
  EXPECT_TRUE(logged("field `pos` holds 16 bytes where 24 belong; passed over"));
  EXPECT_TRUE(logged("holds 4 bytes where 8 belong; passed over"));
  EXPECT_TRUE(logged("holds 8 bytes where 4 belong; passed over"));
  Transforms& t = world_find(w_)->transforms;
  // b is the second entity of a group that starts at x = 1, so 2 is the value from the modifier
  // data.
  EXPECT_EQ(t.get_pos(b.id).x, 2.0f);  // the data's position stays
  EXPECT_EQ(t.get_scale(b.id).y, 3.0f);
  const u32 data = modifier_get_block(w_, kMover, kSelectorData);
  EXPECT_EQ(vexa::block::get_number(data, vexa::block::get_slot(data, b.id), hash32("speed")), 4.0);
  f32 size[2];
  sprite_get_size(a, size);
  EXPECT_EQ(size[0], 4.0f);
  EXPECT_EQ(size[1], 7.0f);
}

// A `play` override starts each listed animation on the entity at once, in
// order, and makes the list its auto-play list, started already: the next
// tick starts nothing a second time.
// A track type that keeps a 4-byte payload and applies nothing.
void* layered_track_parse(WorldData&, vexa::ByteReader& r, vx::Allocator& a, u32, vx::Array<AnimKey>&) {
  // Fewer than 4 bytes give null. Otherwise the reader steps past the payload and a block of the
  // same size comes from the allocator, which layered_track_free() later returns to it.
  if (!r.has(4)) return nullptr;
  r.skip(4);
  return a.allocate(4, 4, __FILE__, "test", __LINE__);
}
// Does nothing on purpose of the test: what counts is which animations were started, not what they
// change.
void layered_track_apply(WorldData&, const AnimUpdate*, u32) {}
void layered_track_free(WorldData&, vx::Allocator& a, u32, void* data) { a.deallocate(data); }

TEST_F(LayeredTest, PlayOverrideStartsEachListedAnimation) {
  const ID32 type = hash32("test/layered_track");
  // The type is registered before the animations are added, because their tracks name it and their
  // payload needs its parser.
  ASSERT_TRUE(anim_register_track_type(type, {layered_track_parse, layered_track_apply, nullptr, layered_track_free, nullptr}));
  for (const char* name : {"walk", "run", "jump"}) {
    AnimText anim;
    anim.id = id(name);
    AnimTrackText track;
    track.type = type;
    track.id = id("t");
    track.tick = 1;
    track.keys = {AnimKeyText{0, 0}, AnimKeyText{10, 1}};
    // Four bytes is the least that layered_track_parse() accepts.
    track.payload.resize(4);
    anim.tracks.push_back(track);
    const Bytes bytes = write_anim(anim);
    ASSERT_TRUE(vexa::assets::add_anim(id(name), bytes.data(), bytes.size()));
  }
  add_prototype("inner", inner());
  add_prototype("outer", outer({
      override_of(hash32("vexa: modifier/anim"), kU[0], {{hash32("play"), u32s({2, id("run"), id("jump")})}}),
  }));
  Out<LayeredLoadResult> results;
  const f32 pos[3] = {0, 0, 0}, rot[3] = {0, 0, 0}, scale[3] = {1, 1, 1};
  ASSERT_NE(prototype_spawn(w_, id("outer"), id("root"), pos, rot, scale, results), 0u);
  layered_results_free(results);
  const Entity a{w_, named(id("a"))};
  Out<u32> active;
  anim_get_active(a, active);
  ASSERT_EQ(active.size, 2u);
  EXPECT_EQ(anim_get_source_id(a, active.data[0]), id("run"));
  EXPECT_EQ(anim_get_source_id(a, active.data[1]), id("jump"));
  // The auto-play list and its started state are read from the module's own tables: the entity
  // leads to a handle, and the handle to the record.
  WorldData& data = *world_find(w_);
  const AnimData* record = data._anims._items.get(vx::hash::get(data._anims._item_handles, a.id, 0u));
  EXPECT_EQ(std::vector<ID32>(record->autoplay.data, record->autoplay.data + record->autoplay.size),
            (std::vector<ID32>{id("run"), id("jump")}));
  EXPECT_EQ(record->autoplay_active.size, 2u);
  // An entity waiting in _pending would have its list started by the next tick, so a must not be
  // there after the override has started both.
  for (u32 e : data._anims._pending) EXPECT_NE(e, a.id);
}

// With a clone list, an instance UUID slot whose text does not parse pairs
// the zero UUID with the fresh one; an empty slot pairs two fresh ones.
TEST_F(LayeredTest, CloneListPairsAnUnparsableInstanceSlotWithZero) {
  LayeredFile f;
  f.text = "t";
  f.uuids = {"50000000-0000-4000-8000-000000000001", "50000000-0000-4000-8000-000000000002",
             "50000000-0000-4000-8000-000000000003"};
  f.names = {id("x1"), id("x2"), id("x3")};
  LayeredGroup g = transforms({0, 1, 2}, 1);
  // The three kinds of slot: a text with the length and dashes of a UUID but letters that are not
  // hexadecimal, an empty one, and a good one.
  g.uuids = {"zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz", "", "50000000-0000-4000-8000-00000000000a"};
  f.groups.push_back(g);
  add_scene("odd", f);
  Out<LayeredLoadResult> results;
  Out<UUID> pairs;
  ASSERT_TRUE(load_scene_as_clone(w_, id("odd"), results, pairs));
  layered_results_free(results);
  ASSERT_EQ(pairs.size, 2u * (3 + 3));
  // Skips the three entity pairs, 2 * 3 entries. From here inst[0] and inst[1] belong to the
  // unparsable slot, inst[2] and inst[3] to the empty one, inst[4] and inst[5] to the good one.
  const UUID* inst = pairs.data + 6;
  EXPECT_TRUE(vexa::unique::is_zero(inst[0]));
  EXPECT_FALSE(vexa::unique::is_zero(inst[1]));
  EXPECT_FALSE(vexa::unique::is_zero(inst[2]));
  // Both halves of an empty slot's pair are drawn, and separately, so they must differ from each
  // other as well as from zero.
  EXPECT_NE(inst[2], inst[3]);
  EXPECT_EQ(inst[4], vexa::unique::uuid_from_string("50000000-0000-4000-8000-00000000000a"));
  EXPECT_NE(inst[5], inst[4]);
  // Each instance is recorded under its fresh UUID.
  EXPECT_EQ(modifiers_get_uuid(hash32("vexa: modifier/transform"), named(id("x1"))), inst[1]);
}

TEST_F(LayeredTest, LayerDestroyAndRenameKeepTheEntityMapTrue) {
  ASSERT_TRUE(create_scene(w_, id("s")));
  ASSERT_NE(layer_create(w_, id("s"), id("l1")), nullptr);
  ASSERT_NE(layer_create(w_, id("s"), id("l2")), nullptr);
  const u32 e1 = create_entity(w_), e2 = create_entity(w_);
  layer_add_entity(w_, id("s"), id("l1"), e1);
  layer_add_entity(w_, id("s"), id("l2"), e2);
  // Renaming has to reach the map from entity to layer too, otherwise layer_of() would go on
  // answering `l1`.
  ASSERT_TRUE(layer_set_id(w_, id("s"), id("l1"), id("renamed")));
  EXPECT_EQ(layer_of(w_, id("s"), e1), id("renamed"));
  // An entity is in one layer of a scene at a time. Adding it to a second one takes it out of the
  // first, so `renamed` is empty afterwards and `l2` holds both entities.
  layer_add_entity(w_, id("s"), id("l2"), e1);  // moves, not listed twice
  Out<u32> renamed;
  layer_entities(w_, id("s"), id("renamed"), renamed);
  EXPECT_EQ(renamed.size, 0u);
  // Destroying a layer releases its entities without destroying them: both lose their layer, and
  // e1 stays valid.
  ASSERT_TRUE(layer_destroy(w_, id("s"), id("l2")));
  EXPECT_EQ(layer_of(w_, id("s"), e1), 0u);
  EXPECT_EQ(layer_of(w_, id("s"), e2), 0u);
  EXPECT_TRUE(entity_valid(e1));
  Out<ID32> layers;
  layer_get_list(w_, id("s"), layers);
  EXPECT_EQ(layers.vec(), (std::vector<ID32>{id("renamed")}));
}

TEST_F(LayeredTest, BadIndicesMarkersAndSizesAreRefused) {
  add_prototype("inner", inner());
  struct Case {
    const char* name;
    // Gets both files, so a case can break the scene itself or the prototype nested in it. Either
    // way the load of the scene as a whole must fail.
    std::function<void(LayeredFile& scene, LayeredFile& outer)> damage;
    const char* log;
  };
  // The numbers are the first ones out of range. The scene has three entities, so index 3 is bad;
  // the outer prototype has two, so index 2 is bad. Setting the second layer's count to 2 makes 2
  // + 2 entities where there are three. An outer prototype that nests itself is stopped by the
  // limit on depth.
  const Case cases[] = {
      {"entity index", [](LayeredFile& s, LayeredFile&) { s.groups[0].entities[2] = 3; }, "invalid entity index 3"},
      {"group size", [](LayeredFile& s, LayeredFile&) { s.groups[0].data.push_back(0); }, "read mismatch"},
      {"short group", [](LayeredFile& s, LayeredFile&) { s.groups[0].data.resize(20); }, "refused"},
      {"marker", [](LayeredFile&, LayeredFile& o) {
         // A user group whose data starts with another marker than the one expected. It is added
         // to the prototype, so the error arises after the scene's load has begun.
         LayeredGroup g{kMover, {}, {0}, u32s({hash32("other"), 0})};
         o.groups.push_back(g);
       }, "unknown modifier marker type"},
      {"layer counts", [](LayeredFile& s, LayeredFile&) { s.layers[1].count = 2; }, "counts past"},
      {"instance index", [](LayeredFile& s, LayeredFile&) { s.instances[0].entity = 3; }, "names entity 3"},
      {"instance layer", [](LayeredFile& s, LayeredFile&) { s.instances[0].layer = id("none"); }, "layer the scene lacks"},
      {"nested index", [](LayeredFile&, LayeredFile& o) { o.instances[0].entity = 2; }, "nested instance index 2"},
      {"self nesting", [](LayeredFile&, LayeredFile& o) { o.instances[0].prototype = id("outer"); }, "nests deeper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that damages do not add up. Adding them under the same names
    // replaces the files of the case before.
    LayeredFile s = scene(), o = outer({});
    c.damage(s, o);
    add_prototype("outer", o);
    add_scene("level", s);
    // Lines from an earlier case could otherwise satisfy the search for this case's message.
    render_test::log_lines().clear();
    Out<LayeredLoadResult> results;
    EXPECT_FALSE(load_scene(w_, id("level"), results));
    layered_results_free(results);
    EXPECT_TRUE(logged(c.log));
    EXPECT_FALSE(scene_exists(w_, id("level")));
    // Entities made before the refusal are given a frame to be destroyed. After it the world has
    // to be as empty as before the load.
    destruction_frame();
    EXPECT_EQ(world_entities(*world_find(w_)).size, 0u);
  }
  // Truncated anywhere: refused, never read past the end.
  const Bytes whole = write_layered_file(scene());
  // The last case left an `outer` that nests itself. A good one is put back so that the refusals
  // below come from the cut scene and not from its prototype.
  add_prototype("outer", outer({}));
  // A step of 7 shares no factor with 4 or 8, so the cuts fall at varying offsets inside fields
  // and not just between them. The full length is left out because that file would load.
  for (size_t n = 8; n < whole.size(); n += 7) {
    ASSERT_TRUE(vexa::assets::add_scene(id("cut"), whole.data(), n));
    Out<LayeredLoadResult> results;
    EXPECT_FALSE(load_scene(w_, id("cut"), results)) << n;
    layered_results_free(results);
    destruction_frame();
  }
  EXPECT_EQ(world_entities(*world_find(w_)).size, 0u);
}

// A prototype of four entities whose transforms (stored and drawn instance
// UUIDs, a rotation, a link), values and tags sit beside a sprite group.
LayeredFile held_kinds(double hp, const char* tag, double x) {
  // The arguments change values and not the length: hp and x are fixed-size numbers and the tag is
  // stored as a hash. Two calls with different arguments thus give files of equal size, which the
  // test of changed bytes needs.
  LayeredFile f;
  f.prototype = true;
  f.uuids = {"50000000-0000-4000-8000-000000000001", "50000000-0000-4000-8000-000000000002",
             "50000000-0000-4000-8000-000000000003", "50000000-0000-4000-8000-000000000004"};
  f.names = {id("h0"), id("h1"), id("h2"), id("h3")};
  LayeredGroup t{hash32("vexa: modifier/transform"),
                 {"60000000-0000-4000-8000-000000000001", "60000000-0000-4000-8000-000000000002", "", ""},
                 {0, 1, 2, 3}, {}};
  for (u32 i = 0; i < 4; ++i) {
    const double pos[3] = {x + i, 2, 3}, rot[3] = {10.0 * i, 20, 30}, scale[3] = {1, 2, 0.5};
    // The fourth entity links to the first by its UUID in the file. In a spawned instance this
    // must lead to that instance's own first entity.
    layered_transform(t.data, i == 3 ? f.uuids[0] : "", pos, rot, scale);
  }
  LayeredGroup sprite{hash32("vexa: modifier/sprite"), {"60000000-0000-4000-8000-000000000003"}, {1}, {}};
  LayeredSprite sp;
  sp.material = id("mat");
  sp.width = 2, sp.height = 3;
  layered_sprite(sprite.data, sp);
  LayeredGroup values{hash32("vexa: modifier/values"), {}, {1, 2}, {}};
  const Bytes name{'c', 'r', 'a', 't', 'e'};
  layered_values(values.data, {LayeredValue{hash32("hp"), 2, f64s({hp})}, LayeredValue{hash32("name"), 3, name}});
  // Records follow the group's entity order {1, 2}: h1 has hp and a name, h2 has hp + 1 and
  // nothing else. With hp = 7, h2 reads 8.
  layered_values(values.data, {LayeredValue{hash32("hp"), 2, f64s({hp + 1})}});
  LayeredGroup tags{hash32("vexa: modifier/tags"), {}, {0, 2}, {}};
  layered_ids(tags.data, {hash32(tag)});
  layered_ids(tags.data, {hash32(tag), hash32("big")});
  // Other tests index into this list, with groups[2] for the values and groups[3] for the tags, so
  // the order must be kept.
  f.groups = {t, sprite, values, tags};
  return f;
}

// For tests that do not look at the load results: they are freed whether or not the spawn worked,
// and a refused spawn shows as 0.
u32 spawn_at_origin(World w, const char* prototype, const char* name) {
  const f32 zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  Out<LayeredLoadResult> results;
  const u32 root = prototype_spawn(w, id(prototype), id(name), zero, zero, one, results);
  layered_results_free(results);
  return root;
}

// The root is not in the list. The callers rely on the entities coming in file order, so index i
// here is entity i of the prototype.
std::vector<u32> instance_entities(World w, u32 root) {
  Out<u32> out;
  prototype_entity_list(Entity{w, root}, out);
  return out.vec();
}

// Spawning reads a prototype once per world and makes each instance from what
// it read: every instance equals the prototype's modifier data applied
// straight from its bytes.
TEST_F(LayeredTest, EverySpawnMakesWhatTheBytesMake) {
  const LayeredFile f = held_kinds(7, "red", 1);
  add_prototype("held", f);
  const u32 r1 = spawn_at_origin(w_, "held", "r1"), r2 = spawn_at_origin(w_, "held", "r2");
  ASSERT_NE(r1, 0u);
  ASSERT_NE(r2, 0u);
  // The section applied from the bytes to four entities of another world.
  const World w2 = create_world(id("bytes"));
  // The reference is built by hand in a world of its own, with no spawn involved, so a fault in
  // what spawning keeps of the prototype cannot show up on both sides of the comparison.
  WorldData& d2 = *world_find(w2);
  Out<UUID> uuids;
  Out<ID32> names;
  for (u32 i = 0; i < 4; ++i) {
    vx::array::push_back(uuids, vexa::unique::make_uuid());
    vx::array::push_back(names, f.names[i]);
  }
  Out<u32> made;
  ASSERT_TRUE(create_entities_with_uuids(d2, made, uuids, names));
  vx::Hash<u32> map(vx::memory::default_allocator());
  // Leads from the hash of a UUID in the file to the entity standing in for it here. The entities
  // themselves were given other, freshly made UUIDs.
  for (u32 i = 0; i < 4; ++i) vx::hash::set(map, uuid_hash(vexa::unique::uuid_from_string(f.uuids[i])), made.data[i]);
  const Bytes bytes = write_layered_file(f);
  vexa::ByteReader reader(bytes.data(), bytes.size());
  // Steps to the start of the modifier data, past the fixed front and, for each of the four
  // entities, a UUID text and a 4-byte name. It depends on the layout write_layered_file()
  // produces and on held_kinds() having four entities.
  reader.skip(8 + 4 + 4 * (kUuidTextLength + 4));
  Out<LayeredLoadResult> results;
  ASSERT_TRUE(apply_modifier_data(d2, reader, made, map, results, nullptr));
  layered_results_free(results);

  // Kept across both instances, so a UUID drawn for the first and used again for the second is
  // found.
  std::vector<UUID> drawn;
  for (const u32 root : {r1, r2}) {
    const std::vector<u32> es = instance_entities(w_, root);
    ASSERT_EQ(es.size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const u32 e = es[i], ref = made.data[i];
      Out<ID32> types, ref_types;
      modifiers_get_attached_types(e, types);
      modifiers_get_attached_types(ref, ref_types);
      EXPECT_EQ(types.vec(), ref_types.vec());
      const TransformData* t = world_find(w_)->transforms.get(e);
      const TransformData* rt = d2.transforms.get(ref);
      ASSERT_TRUE(t && rt);
      // Compared as bytes, so the two paths must agree to the last bit; a float comparison would
      // let 0 and -0 pass as equal.
      EXPECT_EQ(std::memcmp(&t->pos, &rt->pos, sizeof t->pos), 0);
      EXPECT_EQ(std::memcmp(&t->rotation, &rt->rotation, sizeof t->rotation), 0);
      EXPECT_EQ(std::memcmp(&t->scale, &rt->scale, sizeof t->scale), 0);
      // Checked against the root and not the reference, which has no root to be a child of.
      EXPECT_EQ(t->parent, root);
      const vx::Array<ValueEntry>* v = world_find(w_)->values.record(e);
      const vx::Array<ValueEntry>* rv = d2.values.record(ref);
      // h0 and h3 have no values, so both records being null is a match. Only one of them being
      // null is an error.
      ASSERT_EQ(v != nullptr, rv != nullptr);
      if (v) {
        ASSERT_EQ(v->size, rv->size);
        for (u32 j = 0; j < v->size; ++j) {
          EXPECT_EQ(v->data[j].key, rv->data[j].key);
          EXPECT_EQ(v->data[j].type, rv->data[j].type);
          ASSERT_EQ(v->data[j].size, rv->data[j].size);
          EXPECT_EQ(std::memcmp(v->data[j].data, rv->data[j].data, v->data[j].size), 0);
        }
      }
      Out<ID32> tags, ref_tags;
      tags_list(Entity{w_, e}, tags);
      tags_list(Entity{w2, ref}, ref_tags);
      EXPECT_EQ(tags.vec(), ref_tags.vec());
      EXPECT_EQ(sprite_has(Entity{w_, e}), sprite_has(Entity{w2, ref}));
      // Stored instance UUIDs are the file's; the others are drawn afresh for every instance.
      const UUID u = modifiers_get_uuid(kTransformModifier, e);
      if (i < 2) {
        EXPECT_EQ(u, vexa::unique::uuid_from_string(f.groups[0].uuids[i]));
      } else {
        EXPECT_FALSE(vexa::unique::is_zero(u));
        EXPECT_NE(u, modifiers_get_uuid(kTransformModifier, ref));
        EXPECT_EQ(std::count(drawn.begin(), drawn.end(), u), 0);
        drawn.push_back(u);
      }
    }
    EXPECT_EQ(modifiers_get_uuid(hash32("vexa: modifier/sprite"), es[1]),
              vexa::unique::uuid_from_string("60000000-0000-4000-8000-000000000003"));
    // The link of the fourth entity names the first of its own instance.
    bool linked = false;
    // Links are still waiting in the queue after a spawn. This one must already hold its target
    // entity, with the target UUID left zero, since an entity of the same instance is known
    // without a search.
    for (const PendingLink& l : world_find(w_)->transforms.pending_links)
      if (l.asking == es[3]) linked = l.target == es[0] && vexa::unique::is_zero(l.target_uuid);
    EXPECT_TRUE(linked);
  }
  EXPECT_EQ(values_get_number(Entity{w_, instance_entities(w_, r2)[2]}, hash32("hp"), 0), 8.0);
}

// A prototype whose bytes change between two spawns in one world: the second
// spawn makes what the new bytes say, and the first instance keeps its own.
TEST_F(LayeredTest, ASpawnAfterThePrototypeChangedReadsTheNewBytes) {
  add_prototype("held", held_kinds(7, "red", 1));
  const u32 r1 = spawn_at_origin(w_, "held", "r1");
  add_prototype("held", held_kinds(9, "old", 5));  // the same length, other values
  const u32 r2 = spawn_at_origin(w_, "held", "r2");
  LayeredFile longer = held_kinds(11, "red", 1);
  // Gives h1 a tags record that the earlier two versions lack, which lengthens the group by an
  // entity and a record.
  longer.groups[3].entities.push_back(1);
  layered_ids(longer.groups[3].data, {hash32("long")});
  add_prototype("held", longer);
  const u32 r3 = spawn_at_origin(w_, "held", "r3");
  ASSERT_TRUE(r1 && r2 && r3);
  const std::vector<u32> a = instance_entities(w_, r1), b = instance_entities(w_, r2), c = instance_entities(w_, r3);
  EXPECT_EQ(values_get_number(Entity{w_, a[1]}, hash32("hp"), 0), 7.0);
  EXPECT_EQ(values_get_number(Entity{w_, b[1]}, hash32("hp"), 0), 9.0);
  EXPECT_EQ(values_get_number(Entity{w_, c[1]}, hash32("hp"), 0), 11.0);
  EXPECT_TRUE(tags_has_tag(Entity{w_, a[0]}, hash32("red")));
  EXPECT_TRUE(tags_has_tag(Entity{w_, b[0]}, hash32("old")));
  EXPECT_FALSE(tags_has_tag(Entity{w_, b[0]}, hash32("red")));
  EXPECT_TRUE(tags_has_tag(Entity{w_, c[1]}, hash32("long")));
  // The first instance must not gain the tags that the third version gave to h1.
  EXPECT_FALSE(tags_has(Entity{w_, a[1]}));
  EXPECT_EQ(world_find(w_)->transforms.get_pos(a[0]).x, 1.0f);
  EXPECT_EQ(world_find(w_)->transforms.get_pos(b[0]).x, 5.0f);
  // Bytes that stop reading cleanly are refused as before.
  LayeredFile bad = held_kinds(7, "red", 1);
  // The prototype has four entities, so 4 is the first index out of range. The name was spawned
  // from three times before, and the refusal shows that nothing read earlier stands in for the bad
  // bytes.
  bad.groups[2].entities[1] = 4;
  add_prototype("held", bad);
  render_test::log_lines().clear();
  EXPECT_EQ(spawn_at_origin(w_, "held", "r4"), 0u);
  EXPECT_TRUE(logged("invalid entity index 4"));
}

// A record its module refuses (a tile map whose asset is not loaded) is a
// logged refusal, no engine fault, and its stored instance UUID is entered
// nowhere: once the instance is destroyed the registry holds nothing of it.
TEST_F(LayeredTest, ARefusedRecordTakesNoInstanceUuid) {
  LayeredFile f;
  f.prototype = true;
  f.uuids = {kU[0], kU[1]};
  f.names = {id("a"), id("b")};
  f.groups.push_back(transforms({0, 1}, 1));
  // One stored UUID per record: the first for the map that is not loaded, the second for the good
  // one. The second shows that a refused record does not shift the UUIDs of those after it.
  const char* stored[] = {"70000000-0000-4000-8000-000000000001", "70000000-0000-4000-8000-000000000002"};
  LayeredGroup tiles{hash32("vexa: modifier/tiles"), {stored[0], stored[1]}, {0, 1}, {}};
  layered_tiles(tiles.data, id("nomap"));
  layered_tiles(tiles.data, id("map1"));
  f.groups.push_back(tiles);
  add_prototype("refused", f);
  const ID32 kTiles = hash32("vexa: modifier/tiles");
  render_test::log_lines().clear();
  // An engine fault writes `[debug assert]` to stderr, so the stream is captured around the spawn
  // and searched.
  testing::internal::CaptureStderr();
  const u32 root = spawn_at_origin(w_, "refused", "root");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("[debug assert]"), std::string::npos) << err;
  ASSERT_NE(root, 0u);
  const Entity a{w_, named(id("a"))}, b{w_, named(id("b"))};
  EXPECT_TRUE(logged("the tile map asset is not loaded"));
  EXPECT_FALSE(tiles_has(a));
  EXPECT_TRUE(vexa::unique::is_zero(modifiers_get_uuid(kTiles, a.id)));
  // The registry is asked in both directions: from the entity to a UUID above, and from the stored
  // UUID to an entity here.
  EXPECT_EQ(modifiers_get_entity(vexa::unique::uuid_from_string(stored[0])), 0u);
  ASSERT_TRUE(tiles_has(b));
  EXPECT_EQ(modifiers_get_uuid(kTiles, b.id), vexa::unique::uuid_from_string(stored[1]));
  destroy_entity_now(Entity{w_, root});
  Out<u32> left;
  modifiers_get_entities(kTiles, left);
  EXPECT_EQ(left.size, 0u);
}

// A text, sprite or mesh whose material is none or not loaded, packed from
// scene text as a game writes it, in a scene's own entities and in a spawned
// prototype: no engine fault, a logged refusal, no record and no stored
// instance UUID; the entity's other kinds and the other entity's record of
// the same kind are made. A mesh that names no material is made without a
// default one (its elements draw with their own).
TEST_F(LayeredTest, ARecordOfAMaterialThatIsNotLoadedIsALoggedRefusal) {
  struct Case {
    const char* kind;
    const char* fields;  // without a loaded material
    const char* good;    // the same kind with one
    bool none;           // no material named at all
    bool made;           // the record is made all the same
  };
  const Case cases[] = {
      {"text", R"(text = "hi" size = 12 font = "font")", R"(text = "ho" material = "mat")", true, false},
      {"text", R"(text = "hi" size = 12 font = "font" material = "nomat")", R"(text = "ho" material = "mat")", false,
       false},
      {"sprite", "width = 2", R"(material = "mat")", true, false},
      {"sprite", R"(width = 2 material = "nomat")", R"(material = "mat")", false, false},
      {"mesh", R"(source = "mesh")", R"(source = "mesh" material = "mat")", true, true},
      {"mesh", R"(source = "mesh" material = "nomat")", R"(source = "mesh" material = "mat")", false, false},
  };
  const char* stored[] = {"71000000-0000-4000-8000-000000000001", "71000000-0000-4000-8000-000000000002"};
  int n = 0;
  for (const Case& c : cases) {
    // Each case runs through both ways of making records: from a scene's own modifier data and
    // through a spawned prototype.
    for (const bool prototype : {false, true}) {
      SCOPED_TRACE(std::string(c.kind) + " " + c.fields + (prototype ? " spawned" : " in a scene"));
      // Entity a gets the fields under test and b the good ones, each with a stored instance UUID.
      // The tags on a are there to show that a refused record does not take the entity's other
      // kinds with it.
      const std::string text = std::string(R"(entities = [
        { name = "a" uuid = "72000000-0000-4000-8000-000000000001"
          modifiers = { transform = { pos = [1 0 0] } tags = { tags = ["first"] } )") +
                               c.kind + " = { uuid = \"" + stored[0] + "\" " + c.fields + R"( } } }
        { name = "b" uuid = "72000000-0000-4000-8000-000000000002"
          modifiers = { transform = { pos = [2 0 0] } )" +
                               c.kind + " = { uuid = \"" + stored[1] + "\" " + c.good + " } } }\n      ]";
      LayeredFile f;
      std::string error;
      ASSERT_TRUE(layered_from_vx("materials.vx", text, prototype, f, error)) << error;
      const std::string name = "materials" + std::to_string(n++);
      // Each round has a world and an asset name of its own, so neither the scene nor what was
      // read of a prototype carries over.
      const World w = create_world(id(name.c_str()));
      prototype ? add_prototype(name.c_str(), f) : add_scene(name.c_str(), f);
      render_test::log_lines().clear();
      testing::internal::CaptureStderr();
      bool loaded = false;
      if (prototype) {
        loaded = spawn_at_origin(w, name.c_str(), "root") != 0;
      } else {
        Out<LayeredLoadResult> results;
        loaded = load_scene(w, id(name.c_str()), results);
        layered_results_free(results);
      }
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(err.find("[debug assert]"), std::string::npos) << err;
      ASSERT_TRUE(loaded);
      const Entity a{w, entity_get_named(w, id("a"))}, b{w, entity_get_named(w, id("b"))};
      ASSERT_NE(a.id, 0u);
      ASSERT_NE(b.id, 0u);
      const ID32 kind = hash32((std::string("vexa: modifier/") + c.kind).c_str());
      auto has = [&](const Entity& e) {
        // Chosen by the first letter of the kind: t for text, s for sprite, and mesh for the rest.
        // A new kind in the table needs its own branch.
        return c.kind[0] == 't' ? text_has(e) : c.kind[0] == 's' ? sprite_has(e) : mesh_has(e);
      };
      const std::string refusal = std::string("world / refused: `assets::has_material(material)` failed - the ") +
                                  c.kind + (c.none ? " names no material" : "'s material asset is not loaded");
      // The line must appear exactly when no record is made, so a mesh without a material also has
      // to be free of it.
      EXPECT_EQ(logged(refusal), !c.made) << refusal;
      EXPECT_EQ(has(a), c.made);
      EXPECT_EQ(modifiers_get_entity(vexa::unique::uuid_from_string(stored[0])), c.made ? a.id : 0u);
      EXPECT_EQ(vexa::unique::is_zero(modifiers_get_uuid(kind, a.id)), !c.made);
      if (c.made) {
        EXPECT_EQ(mesh_get_default_material(a), 0u);
      }
      // The rest of the entity and the other record are made.
      EXPECT_TRUE(transform_has(a));
      EXPECT_TRUE(tags_has_tag(a, hash32("first")));
      ASSERT_TRUE(has(b));
      EXPECT_EQ(modifiers_get_uuid(kind, b.id), vexa::unique::uuid_from_string(stored[1]));
      // Once the world's entities are gone, the registry holds nothing of them.
      world_clear(w);
      destruction_frame();
      Out<u32> left;
      modifiers_get_entities(kind, left);
      EXPECT_EQ(left.size, 0u);
      EXPECT_TRUE(destroy_world(w));
    }
  }
}

// An override whose material is none or not loaded is a logged refusal that
// passes the field over: the text and the sprite keep their material, and a
// mesh its default one; a mesh override that names no material clears the
// default, which a mesh may be without.
TEST_F(LayeredTest, AnOverrideOfAMaterialThatIsNotLoadedIsPassedOver) {
  // Built like `mat` but added under its own name, so the two can be told apart by what
  // get_material() returns.
  const Bytes mat2 = vexa::pack::write_material_instance(id("plain"), 0, 0, 0, {});
  ASSERT_TRUE(vexa::assets::add_material(id("mat2"), mat2.data(), mat2.size()));
  LayeredFile label;
  std::string error;
  ASSERT_TRUE(layered_from_vx("label.prototype.vx", R"(entities = [
    { name = "l" uuid = "73000000-0000-4000-8000-000000000001"
      modifiers = { transform = {} text = { text = "hi" material = "mat" } sprite = { material = "mat" }
                    mesh = { source = "mesh" material = "mat" } } }
  ])", true, label, error)) << error;
  add_prototype("label", label);
  struct Case {
    const char* material;  // null names none
    bool kept;             // the mesh keeps its default material
  };
  // With no material the mesh loses its default; with `nomat` the override is passed over and
  // `mat` stays; with `mat2` the override applies, which is why kept is false there too.
  const Case cases[] = {{nullptr, false}, {"nomat", true}, {"mat2", false}};
  const char* l = "73000000-0000-4000-8000-000000000001";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.material ? c.material : "none");
    const u32 material = c.material ? id(c.material) : 0u;
    // A scene with one entity that is itself the root of the instance, so the overrides come from
    // a scene here and not from an outer prototype.
    LayeredFile f;
    f.uuids = {"74000000-0000-4000-8000-000000000001"};
    f.names = {id("root")};
    f.layers = {{id("l"), 1}};
    f.instances.push_back(LayeredInstance{0, id("root"), id("label"), id("l"), {
        override_of(hash32("vexa: modifier/text"), l, {{hash32("material"), u32s({material})}}),
        override_of(hash32("vexa: modifier/sprite"), l, {{hash32("material"), u32s({material})}}),
        override_of(hash32("vexa: modifier/mesh"), l, {{hash32("material"), u32s({material})}}),
    }});
    const std::string name = "level" + std::to_string(n++);
    add_scene(name.c_str(), f);
    render_test::log_lines().clear();
    testing::internal::CaptureStderr();
    Out<LayeredLoadResult> results;
    const bool loaded = load_scene(w_, id(name.c_str()), results);
    layered_results_free(results);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[debug assert]"), std::string::npos) << err;
    ASSERT_TRUE(loaded);
    Out<u32> found;
    const u32 root = entity_get_named(w_, id("root"));
    prototype_get_named(Entity{w_, root}, id("l"), found);
    ASSERT_EQ(found.size, 1u);
    const Entity e{w_, found.data[0]};
    ASSERT_TRUE(text_has(e) && sprite_has(e) && mesh_has(e));
    const bool loaded_material = c.material && std::strcmp(c.material, "mat2") == 0;
    // Text and sprite have the same outcome: `mat2` when the override names it, otherwise the
    // `mat` they began with.
    const u32 expected = vexa::assets::get_material(loaded_material ? id("mat2") : id("mat"));
    EXPECT_EQ(vexa::render::text_get_material(render_, text_get_render_text(e)), expected);
    EXPECT_EQ(sprite_get_material(e), expected);
    // The three rounds give 0 for no material, `mat` for `nomat` and `mat2` for `mat2`.
    EXPECT_EQ(mesh_get_default_material(e), c.kept || loaded_material ? expected : 0u);
    for (const char* kind : {"text", "sprite", "mesh"}) {
      const std::string refusal = std::string("`assets::has_material(material)` failed - the ") + kind +
                                  (c.material ? "'s material asset is not loaded" : " names no material");
      // With no material named, text and sprite are refused and the mesh is not. With `nomat` the
      // three kinds are refused, and with `mat2` none is.
      const bool refused = !loaded_material && (c.material || std::strcmp(kind, "mesh") != 0);
      EXPECT_EQ(logged(refusal), refused) << refusal;
    }
    // The next round's scene has the same entity UUID and root name, so this one's entities are
    // destroyed first.
    world_clear(w_);
    destruction_frame();
  }
}

// A user modifier group is read from the prototype's bytes at every spawn
// (its definition checked the first time and stepped over after that): every
// instance gets the group's values, a definition that does not read is refused
// at every spawn, and changed bytes are read anew.
TEST_F(LayeredTest, EverySpawnOfAUserGroupReadsItsValues) {
  auto user_prototype = [&](const char* text, const Bytes& definition, double first, double second) {
    LayeredFile f = inner();
    // Takes over inner()'s last group and changes its data alone; the check on the kind guards
    // against a new group being added after it.
    LayeredGroup& user = f.groups.back();
    EXPECT_EQ(user.kind, kMover);
    Bytes values = u32s({0}), v = f64s({first});
    values.insert(values.end(), v.begin(), v.end());
    v = u32s({0});
    values.insert(values.end(), v.begin(), v.end());
    v = f64s({second});
    values.insert(values.end(), v.begin(), v.end());
    user.data.clear();
    layered_user(user.data, text, definition, values);
    return f;
  };
  // Instances pile up in w_ over the calls, so the entities come from this root's list and not by
  // name. es[0] is a and es[1] is b, the two that the group covers. A failed ASSERT leaves the
  // lambda, not the test.
  auto spawn_and_check = [&](const char* text, double first, double second) {
    SCOPED_TRACE(text);
    const f32 zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
    Out<LayeredLoadResult> results;
    const u32 root = prototype_spawn(w_, id("user"), id("r"), zero, zero, one, results);
    ASSERT_NE(root, 0u);
    const std::vector<u32> es = instance_entities(w_, root);
    ASSERT_EQ(es.size(), 3u);
    const u32 data = modifier_get_block(w_, kMover, kSelectorData);
    ASSERT_NE(data, 0u);
    EXPECT_EQ(vexa::block::get_number(data, vexa::block::get_slot(data, es[0]), hash32("speed")), first);
    EXPECT_EQ(vexa::block::get_number(data, vexa::block::get_slot(data, es[1]), hash32("speed")), second);
    ASSERT_EQ(results.size, 1u);
    EXPECT_STREQ(results.data[0].text, text);
    EXPECT_EQ(results.data[0].end - results.data[0].first, 2u);
    layered_results_free(results);
  };
  add_prototype("user", user_prototype("mover text", definition_, 3, 4));
  for (int i = 0; i < 3; ++i) spawn_and_check("mover text", 3, 4);
  // Other bytes (a longer text moves the definition): read as they are.
  add_prototype("user", user_prototype("a longer mover text", definition_, 5, 6));
  for (int i = 0; i < 2; ++i) spawn_and_check("a longer mover text", 5, 6);
  // A definition whose field type is unknown: every spawn is refused.
  Bytes bad = definition_;
  ASSERT_GE(bad.size(), 16u);
  const u32 unknown = 0xFFFF;
  // Overwrites the type of the definition's one field, 4 bytes at offset 12; the size check above
  // keeps the write inside the buffer. The offset follows from SetUp cutting the first 16 bytes
  // off what was written.
  std::memcpy(bad.data() + 12, &unknown, 4);
  add_prototype("user", user_prototype("mover text", bad, 3, 4));
  // The second round shows that a failed check is not remembered as done: the definition has to be
  // refused again and not stepped over.
  for (int i = 0; i < 2; ++i) {
    render_test::log_lines().clear();
    EXPECT_EQ(spawn_at_origin(w_, "user", "bad"), 0u);
    EXPECT_TRUE(logged("unknown field type")) << i;
    EXPECT_TRUE(logged("user modifier definition")) << i;
  }
}

// The override lines name the entity and the UUID text at the debug level;
// below their level nothing of them is written.
TEST_F(LayeredTest, OverrideLinesAreWrittenOnlyAtTheirLevel) {
  add_prototype("inner", inner());
  add_prototype("outer", outer({
      override_of(hash32("vexa: modifier/transform"), kU[1], {{hash32("pos"), f64s({5, 6, 7})}}),
      override_of(hash32("vexa: modifier/transform"), "99999999-0000-4000-8000-000000000009",
                  {{hash32("pos"), f64s({1, 1, 1})}}),
  }));
  const vexa::log::Level before = vexa::log::level();
  struct Case {
    vexa::log::Level level;
    bool debug_lines, info_line;
  };
  // The lines about applied fields belong to the debug level, the one about a missing entity to
  // info. At warn neither is written.
  const Case cases[] = {{vexa::log::Level::debug, true, true},
                        {vexa::log::Level::info, false, true},
                        {vexa::log::Level::warn, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE((int)c.level);
    vexa::log::set_level(c.level);
    render_test::log_lines().clear();
    const u32 root = spawn_at_origin(w_, "outer", "root");
    // Put back before the first assertion, so a failing one cannot leave the changed level to
    // later tests.
    vexa::log::set_level(before);
    ASSERT_NE(root, 0u);
    EXPECT_EQ(logged(" - on entity `b` "), c.debug_lines);
    EXPECT_EQ(logged(std::string("ref `") + kU[1] + "` : applying `1` fields"), c.debug_lines);
    EXPECT_EQ(logged("   - apply field `pos` size 24"), c.debug_lines);
    EXPECT_EQ(logged("failed to apply override for `99999999-0000-4000-8000-000000000009`, entity not found"),
              c.info_line);
    // The override applies at every level.
    Out<u32> es;
    // Earlier rounds' instances are still in the world and each has a b, so the search stays
    // within this instance.
    prototype_entity_list(Entity{w_, root}, es);
    u32 b = 0;
    for (const u32 e : es.vec())
      if (entity_get_name(Entity{w_, e}) == id("b")) b = e;
    ASSERT_NE(b, 0u);
    EXPECT_EQ(world_find(w_)->transforms.get_pos(b).x, 5.0f);
  }
}

TEST_F(LayeredTest, ChangingATransformBlockFieldMovesTheEntity) {
  const u32 e = create_entity(w_);
  Out<ModifierLoadResult> results;
  modifier_create(hash32("vexa: system/transform.modifier"), e, results);
  ASSERT_EQ(results.size, 1u);
  attach_all(results);
  // Attaching goes through the queue: the transform exists once it has run, and the block is
  // looked up after that.
  run_queue();
  ASSERT_TRUE(world_find(w_)->transforms.has(e));
  const ModifierBlocks b = modifier_get_blocks(w_, hash32("vexa: system/transform.modifier"));
  const vexa::blocks::BlockInstance i = vexa::blocks::get_instance(b.data, e);
  const double pos[3] = {3, 4, 5};
  // Writes to the block directly, with no transform call. The size of 24 is that of three doubles,
  // while the transform holds floats; 3, 4 and 5 are exact in both.
  ASSERT_TRUE(vexa::blocks::field_set(b.data, i, vexa::blocks::field_index(b.data, hash32("pos")), 0, pos, 24));
  run_queue();
  const Vec3 p = world_find(w_)->transforms.get_pos(e);
  EXPECT_EQ(p.x, 3.0f);
  EXPECT_EQ(p.y, 4.0f);
  EXPECT_EQ(p.z, 5.0f);
}

// A load large enough to be stored in bulk: records made in blocks, given
// back one by one when their entities go, and taken again by the next load.
TEST_F(LayeredTest, ALargeSceneIsStoredInBulkAndItsRecordsAreReusedAfterDestruction) {
  constexpr u32 n = 600;
  LayeredFile f;
  LayeredGroup tags{hash32("vexa: modifier/tags"), {}, {}, {}};
  LayeredGroup values{hash32("vexa: modifier/values"), {}, {}, {}};
  std::vector<u32> all;
  for (u32 i = 0; i < n; ++i) {
    char uuid[40];
    // The index fills the last twelve places with zeros in front, which keeps the text at 36
    // characters and the UUIDs distinct: 7 ends in 000000000007. Decimal digits are valid
    // hexadecimal ones.
    std::snprintf(uuid, sizeof uuid, "50000000-0000-4000-8000-%012u", i);
    f.uuids.push_back(uuid);
    f.names.push_back(id(("big" + std::to_string(i)).c_str()));
    all.push_back(i);
    layered_ids(tags.data, {id("big"), id(i % 2 ? "odd" : "even")});
    // The third component carries the index, so check() can tell whether a record ended up with
    // another entity's bytes.
    const double hp = i, wide[3] = {1, 2, (double)i};
    Bytes number(8), vector(24);
    std::memcpy(number.data(), &hp, 8);
    std::memcpy(vector.data(), wide, 24);
    layered_values(values.data, {LayeredValue{id("hp"), 2, number}, LayeredValue{id("wide"), 5, vector}});
  }
  tags.entities = values.entities = all;
  f.groups = {transforms(all, 1000), tags, values};
  add_scene("big", f);
  // Compares everything the load gave entity i against numbers computed from i, so records mixed
  // up in bulk storage show at once. 1000 + i stays exact in a float for the 600 entities.
  const auto check = [&](World w, u32 i) {
    const u32 e = entity_get_named(w, id(("big" + std::to_string(i)).c_str()));
    ASSERT_NE(e, 0u) << i;
    EXPECT_EQ(world_find(w)->transforms.get_pos(e).x, 1000.0f + i);
    EXPECT_EQ(values_get_number(Entity{w, e}, id("hp"), -1), (f64)i);
    f64 wide[3] = {0, 0, 0};
    values_get_float3(Entity{w, e}, id("wide"), wide);
    EXPECT_EQ(wide[2], (f64)i);
    EXPECT_TRUE(tags_has_tag(Entity{w, e}, id(i % 2 ? "odd" : "even")));
  };
  Out<LayeredLoadResult> results;
  ASSERT_TRUE(load_scene(w_, id("big"), results));
  // A step of 7 visits even and odd indices alike, so both tags are covered without checking each
  // entity.
  for (u32 i = 0; i < n; i += 7) check(w_, i);
  // The even half goes; the odd half keeps its records untouched.
  for (u32 i = 0; i < n; i += 2) destroy_entity(Entity{w_, entity_get_named(w_, id(("big" + std::to_string(i)).c_str()))});
  destruction_frame();
  Out<u32> big;
  tags_list_entities(w_, id("big"), big);
  EXPECT_EQ(big.size, n / 2);
  for (u32 i = 1; i < n; i += 2) check(w_, i);
  // A second world takes its records from blocks of its own; this world's
  // freed records serve new values records first.
  const World other = create_world(hash32("other"));
  ASSERT_TRUE(load_scene(other, id("big"), results));
  for (u32 i = 0; i < n; i += 5) check(other, i);
  const u32 e = create_entity(w_);
  ASSERT_TRUE(create_values(Entity{w_, e}));
  ASSERT_TRUE(values_set_number(Entity{w_, e}, id("hp"), 5));
  EXPECT_EQ(values_get_number(Entity{w_, e}, id("hp"), -1), 5);
  // The new record has been written by now. If it had taken one still in use, an odd entity would
  // read another hp here.
  for (u32 i = 1; i < n; i += 2) check(w_, i);
  layered_results_free(results);
  destroy_world(other);
  run_queue();
}

}  // namespace
}  // namespace world_test
