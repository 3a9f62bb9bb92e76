// Scenes and prototypes in the context layout: packed from scene text, loaded
// through a release parcel and instantiated as entity contexts with a nested
// prototype used twice, addresses, overrides and automatic links; transform
// blocks mirroring transforms; the transform track; and refusal of damaged
// artifacts, self-containing prototypes and link cycles.

#include <algorithm>
#include <cstring>

#include "tests/world/scene_fixture.h"
#include "vexa.unique.h"
#include "world/vexa.world.transform.blocks.h"

namespace world_test {
namespace {

namespace blk = vexa::blocks;
using vexa::unique::uuid_from_string;
using vexa::unique::UUID;

constexpr const char* kLevel = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kDoor = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kCrate = "cccccccc-0000-4000-8000-000000000001";
constexpr const char* kLid = "cccccccc-0000-4000-8000-000000000002";
constexpr const char* kCrateA = "bbbbbbbb-0000-4000-8000-00000000000a";
constexpr const char* kCrateB = "bbbbbbbb-0000-4000-8000-00000000000b";

std::string crate_text() {
  return std::string(R"(uuid = ")") + kCrate + R"("
entities = [
  { name = "crate" modifiers = { "vexa: system/transform.modifier" = { pos = [0, 0, 0] } } }
  { name = "lid" uuid = ")" + kLid + R"(" folder = "parts"
    modifiers = { "vexa: system/transform.modifier" = { pos = [0, 1, 0] }
                  "vexa: test/health.modifier" = { hp = 3 } } }
]
)";
}

std::string level_text() {
  return std::string(R"(uuid = ")") + kLevel + R"("
entities = [
  { name = "level" modifiers = { "vexa: system/transform.modifier" = { pos = [100, 0, 0] } } }
  { name = "door" uuid = ")" + kDoor + R"(" modifiers = { "vexa: system/transform.modifier" = { pos = [2, 0, 0] } } }
]
prototypes = [
  { prototype = "crate" name = "crate_a" uuid = ")" + kCrateA + R"(" folder = "props" }
  { prototype = "crate" name = "crate_b" uuid = ")" + kCrateB + R"(" }
]
overrides = [
  { label = "lid a" address = [")" + kCrateA + R"(", ")" + kLid + R"("]
    modifiers = { "vexa: test/health.modifier" = { hp = 9 } } }
  { label = "nowhere" address = ["dddddddd-0000-4000-8000-000000000000"]
    modifiers = { "vexa: test/health.modifier" = { hp = 1 } } }
  { label = "lid b" address = [")" + kCrateB + R"(", ")" + kLid + R"("]
    modifiers = { "vexa: system/transform.modifier" = { pos = [7, 0, 0] } } }
]
)";
}

class SceneContextTest : public SceneTest {
 protected:
  void load_level() {
    load_release({{"vexa: type/prototype.asset", {}, {{"crate", pack(crate_text(), true)}}},
                  {"vexa: type/scene.asset", {}, {{"level", pack(level_text(), false)}}}});
    level_ = vexa::assets::get_handle(kSceneAssetType, id("level"));
    crate_ = vexa::assets::get_handle(kPrototypeAssetType, id("crate"));
    ASSERT_NE(scene_asset_get(level_), nullptr);
    ASSERT_NE(prototype_asset_get(crate_), nullptr);
  }
  u32 addressed(u32 root, std::initializer_list<const char*> path) {
    std::vector<UUID> p;
    for (const char* t : path) p.push_back(uuid_from_string(t));
    return entity_get_addressed(root, p.data(), (u32)p.size());
  }
  f64 hp(u32 e) {
    const ModifierBlocks b = modifier_get_blocks(w_, kHealth);
    return blk::field_get_number(b.data, blk::get_instance(b.data, e), blk::field_index(b.data, id("hp")));
  }
  blk::DVec3 block_pos(u32 e) {
    blk::BlockStruct block = 0;
    const blk::BlockInstance i = transform_block_instance(*world_find(w_), e, &block);
    EXPECT_NE(i, 0u);
    return blk::field_get_dvec3(block, i, kTransformFieldPos);
  }
  Transforms& transforms() { return world_find(w_)->transforms; }
  u32 level_ = 0, crate_ = 0;
};

TEST_F(SceneContextTest, ASceneWithAPrototypeUsedTwiceResolvesAddressesOverridesAndLinks) {
  load_level();
  EXPECT_TRUE(logged("world / scene / load / loading scene with id level"));
  Out<ModifierLoadResult> results;
  const u32 root = create_scene_context(w_, level_, results);
  ASSERT_NE(root, 0u);
  EXPECT_EQ(entity_get_name(Entity{w_, root}), id("scene"));
  EXPECT_EQ(entity_get_context_type(Entity{w_, root}), EntityDataContextType::scene);
  EXPECT_EQ(entity_get_context(Entity{w_, root}), 0u);

  // Addresses: the door in the scene, each lid inside its own crate instance.
  const u32 door = addressed(root, {kDoor});
  const u32 crate_a = addressed(root, {kCrateA, kCrate}), crate_b = addressed(root, {kCrateB, kCrate});
  const u32 lid_a = addressed(root, {kCrateA, kLid}), lid_b = addressed(root, {kCrateB, kLid});
  for (u32 e : {door, crate_a, crate_b, lid_a, lid_b}) EXPECT_TRUE(entity_valid(e));
  EXPECT_NE(lid_a, lid_b);
  EXPECT_EQ(entity_get_name(Entity{w_, crate_a}), id("crate_a"));
  EXPECT_EQ(entity_get_name(Entity{w_, lid_b}), id("lid"));
  EXPECT_EQ(entity_get_folder(Entity{w_, lid_a}), id("props/parts"));
  EXPECT_EQ(entity_get_context(Entity{w_, lid_a}), crate_a);
  EXPECT_EQ(entity_get_context(Entity{w_, crate_a}), root);
  EXPECT_EQ(entity_get_context_origin(Entity{w_, lid_a}), root);
  EXPECT_EQ(entity_get_context_instance_uuid(Entity{w_, crate_b}), uuid_from_string(kCrateB));
  EXPECT_EQ(addressed(crate_a, {kLid}), lid_a);  // inside the nested context itself
  EXPECT_EQ(addressed(root, {}), 0u);
  Out<UUID> address;
  entity_get_context_address(Entity{w_, lid_b}, root, address);
  EXPECT_EQ(address.vec(), (std::vector<UUID>{uuid_from_string(kCrateB), uuid_from_string(kLid)}));

  // Overrides: the first and third addresses reach their lids; the missing
  // second one changes nothing.
  EXPECT_EQ(hp(lid_a), 9);
  EXPECT_EQ(hp(lid_b), 3);
  EXPECT_TRUE(logged("invalid/missing override entity, invalid address from `nowhere`"));

  // The scripts attach the batches; the next world tick makes the automatic links.
  ASSERT_EQ(results.size, 5u);  // one type in the scene, two in each crate
  attach_all(results);
  for (u32 e : {root, door, crate_a, lid_a, lid_b}) EXPECT_TRUE(transforms().has(e));
  world_tick(w_, 1.0 / 60);
  EXPECT_EQ(transforms().get(door)->parent, root);
  EXPECT_EQ(transforms().get(crate_a)->parent, root);
  EXPECT_EQ(transforms().get(crate_b)->parent, root);
  EXPECT_EQ(transforms().get(lid_a)->parent, crate_a);
  EXPECT_EQ(transforms().get(root)->parent, 0u);
  const Vec3 lid_b_world = transforms().get_pos_world(lid_b);
  EXPECT_FLOAT_EQ(lid_b_world.x, 107);
  EXPECT_FLOAT_EQ(transforms().get_pos_world(lid_a).y, 1);
  // Each link wrote its target's address from the outermost context.
  EXPECT_TRUE(transform_block_has_link(door));
  EXPECT_TRUE(transform_block_has_link(lid_a));
  EXPECT_FALSE(transform_block_has_link(root));
  blk::BlockStruct tb = 0;
  const blk::BlockInstance lid_inst = transform_block_instance(*world_find(w_), lid_a, &tb);
  Out<UUID> link;
  blk::address_get_uuids(blk::field_get_link(tb, lid_inst, kTransformFieldLink), link);
  EXPECT_EQ(link.vec(), (std::vector<UUID>{uuid_from_string(kCrateA), uuid_from_string(kCrate)}));
  run_queue();  // the link writes' change events reach the transform kind

  // The prototype on its own, twice: two contexts with their own instance UUIDs.
  Out<ModifierLoadResult> more;
  const u32 p1 = create_prototype_context(w_, crate_, more), p2 = create_prototype_context(w_, crate_, more);
  ASSERT_NE(p1, 0u);
  ASSERT_NE(p2, 0u);
  EXPECT_NE(entity_get_context_instance_uuid(Entity{w_, p1}), entity_get_context_instance_uuid(Entity{w_, p2}));
  EXPECT_NE(addressed(p1, {kLid}), addressed(p2, {kLid}));
  EXPECT_EQ(entity_get_name(Entity{w_, p1}), id("prototype"));

  // An entity made later joins a context under its own UUID.
  const u32 late = create_entity(w_);
  entity_init_into_context(Entity{w_, late}, root);
  const UUID late_uuid = entity_get_uuid(Entity{w_, late});
  EXPECT_EQ(entity_get_addressed(root, &late_uuid, 1), late);
  EXPECT_EQ(entity_get_context(Entity{w_, late}), root);
  Out<UUID> late_address;
  entity_get_origin_address(Entity{w_, late}, late_address);
  EXPECT_EQ(late_address.vec(), (std::vector<UUID>{late_uuid}));
}

TEST_F(SceneContextTest, TransformBlocksMirrorTransformsExceptChangesTheyMadeThemselves) {
  load_level();
  Out<ModifierLoadResult> results;
  const u32 root = create_scene_context(w_, level_, results);
  attach_all(results);
  world_tick(w_, 1.0 / 60);
  run_queue();
  const u32 door = addressed(root, {kDoor});
  EXPECT_EQ(block_pos(door).x, 2);
  struct Case {
    TransformSource source;
    f64 x;
    bool written;
  };
  const Case cases[] = {{TransformSource::user, 5, true},
                        {TransformSource::physics, 6, true},
                        {TransformSource::block, 7, false},
                        {TransformSource::created, 8, false}};
  for (const Case& c : cases) {
    const f64 before = block_pos(door).x;
    transforms().set_pos(door, c.x, 0, 0, c.source);
    world_tick(w_, 1.0 / 60);
    EXPECT_EQ(block_pos(door).x, c.written ? c.x : before) << (int)c.source;
    run_queue();
  }
  // Rotation goes through the euler cache: angles read back as set, in degrees.
  transforms().set_euler(door, 0, 0, 4, TransformSource::user);
  world_tick(w_, 1.0 / 60);
  blk::BlockStruct block = 0;
  const blk::BlockInstance i = transform_block_instance(*world_find(w_), door, &block);
  EXPECT_NEAR(blk::field_get_vec3(block, i, kTransformFieldRotation).z, 229.18, 0.01);
  // A change of the block moves the transform (source block, not written back).
  const blk::DVec3 p{1, 2, 3};
  blk::field_set_bytes24(block, i, kTransformFieldPos, 0, &p);
  run_queue();
  EXPECT_FLOAT_EQ(transforms().get_pos(door).z, 3);
}

TEST_F(SceneContextTest, TheTransformTrackMovesTurnsAndScalesItsTarget) {
  load_level();
  Out<ModifierLoadResult> results;
  const u32 root = create_scene_context(w_, level_, results);
  attach_all(results);
  const u32 door = addressed(root, {kDoor});
  WorldData& data = *world_find(w_);
  auto payload = [](const std::string& target, const char* channel, const char* mode) {
    vexa::pack::ByteWriter w;
    std::string t = target;
    t.resize(36, '\0');
    w.raw(t);
    w.u32(vexa::hash32(channel));
    w.u32(vexa::hash32(mode));
    return w.bytes;
  };
  const std::string door_uuid(vexa::unique::uuid_to_string(entity_get_uuid(Entity{w_, door})).view());
  Out<AnimKey> keys;
  vx::Allocator& a = vx::memory::default_allocator();
  auto parse = [&](const Bytes& b, u32 own) {
    vexa::ByteReader r(b.data(), b.size());
    TransformTrack* t = anim_track_parse_transform(data, r, a, own, keys);
    if (t) { EXPECT_EQ(r.offset, b.size()); }
    return t;
  };
  TransformTrack* move = parse(payload(door_uuid, "position.x", "absolute"), root);
  TransformTrack* lift = parse(payload("", "position.y", "additive"), door);  // no target: the animation's own
  TransformTrack* turn = parse(payload(door_uuid, "rotation.z", "absolute"), root);
  ASSERT_NE(move, nullptr);
  ASSERT_NE(lift, nullptr);
  ASSERT_NE(turn, nullptr);
  EXPECT_EQ(move->target, door);
  EXPECT_EQ(lift->target, door);
  EXPECT_EQ(parse(payload(door_uuid, "colour.r", "absolute"), root), nullptr);  // unknown channel: refused
  EXPECT_EQ(parse(Bytes(40, 0), root), nullptr);                                // short payload: refused

  const TransformTrackUpdate updates[] = {{move, 4, 0}, {lift, 10, 0.5}, {turn, 90, 0}};
  anim_track_apply_transform(data, updates, 3);
  EXPECT_FLOAT_EQ(transforms().get_pos(door).x, 4);
  EXPECT_FLOAT_EQ(transforms().get_pos(door).y, 0.5f);
  EXPECT_NEAR(transforms().get_rotation(door).z, std::sin(3.14159265 / 4), 1e-5);
  anim_track_apply_transform(data, updates, 3);
  EXPECT_FLOAT_EQ(transforms().get_pos(door).y, 1.0f);
  // While the world is tagged `edit` the tracks do nothing.
  world_add_tag(w_, id("edit"));
  const TransformTrackUpdate later[] = {{move, 9, 0}};
  anim_track_apply_transform(data, later, 1);
  EXPECT_FLOAT_EQ(transforms().get_pos(door).x, 4);
  // The tick writes the moved transform into its block.
  world_tick(w_, 1.0 / 60);
  EXPECT_EQ(block_pos(door).x, 4);
  for (TransformTrack* t : {move, lift, turn}) anim_track_free_transform(a, t);
  anim_track_free_transform(a, nullptr);  // reported, nothing freed
  EXPECT_TRUE(logged("no transform track to free"));
}

TEST_F(SceneContextTest, EveryShorterPrefixAndEveryOversizedCountIsRefused) {
  const Bytes good = pack(level_text(), false);
  // The blocks a read makes in the block store are the load's own: a load
  // frees them, and a refused read leaves none behind.
  auto live_blocks = [] { return blk::state()->blocks.count(); };
  const u32 blocks_before = live_blocks();
  EntityLoad* load = entity_load_read(good.data(), good.size(), false, nullptr);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->names.size, 2u);
  EXPECT_EQ(load->prototypes.size, 2u);
  EXPECT_EQ(load->override_addresses.size, 3u);
  ASSERT_EQ(load->modifier_blocks.size, 1u);
  EXPECT_EQ(live_blocks(), blocks_before + 1);
  entity_load_destroy(load);
  EXPECT_EQ(live_blocks(), blocks_before);
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_EQ(entity_load_read(good.data(), n, false, nullptr), nullptr) << "prefix of " << n << " bytes";
  EXPECT_EQ(entity_load_read(good.data(), good.size(), true, nullptr), nullptr);  // a scene is no prototype
  EXPECT_EQ(live_blocks(), blocks_before);

  // Damaged copies: each patch at an offset of the good file.
  const size_t entities_at = 44;
  auto patched = [&](size_t at, u32 v) {
    Bytes b = good;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  Bytes trailing = good;
  trailing.push_back(0);
  // Where the sections' counts lie: walk the layout of the good file.
  vexa::ByteReader r(good.data(), good.size());
  r.skip(entities_at);
  u32 n = 0;
  r.read(n);
  auto skip_string = [&] {
    i32 l = 0;
    r.read(l);
    if (l > 0) r.skip(((u64)l + 3) & ~u64(3));
  };
  for (u32 i = 0; i < n; ++i) {
    skip_string();
    r.skip(36);
    skip_string();
  }
  const size_t modifiers_at = r.offset;
  u32 m = 0;
  r.read(m);
  skip_string();
  const size_t first_block_size_at = r.offset;
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"huge entity count", patched(entities_at, 0x7fffffff)},
      {"no entities", patched(entities_at, 0)},
      {"huge modifier count", patched(modifiers_at, 0xffffffff)},
      {"negative block size", patched(first_block_size_at, 0x80000000)},
      {"block size past the end", patched(first_block_size_at, (u32)good.size())},
      {"bytes after the last section", trailing},
  };
  for (const auto& c : cases) EXPECT_EQ(entity_load_read(c.bytes.data(), c.bytes.size(), false, nullptr), nullptr) << c.what;
  EXPECT_TRUE(logged("world / scene / load / the artifact is malformed or truncated"));

  // An override address of 33 UUIDs; a modifier block with an instance
  // naming entity 3 of 1, and one with two instances of entity 1 (an entity
  // has one instance of a modifier).
  vexa::pack::EntityFile f;
  f.uuid = kLevel;
  f.entities = {{"root", kLevel, ""}};
  f.overrides = {{"long", std::vector<std::string>(33, kDoor)}};
  const Bytes long_path = vexa::pack::write_entity_file(f);
  EXPECT_EQ(entity_load_read(long_path.data(), long_path.size(), false, nullptr), nullptr);
  f.overrides.clear();
  for (const std::vector<u32>& handles : {std::vector<u32>{3}, std::vector<u32>{1, 1}}) {
    const blk::BlockStruct stray = blk::create(kHealth);
    for (u32 h : handles) blk::add(stray, h);
    u64 size = 0;
    u8* bytes = blk::compile_to_bytes(stray, &size);
    f.modifiers = {{"vexa: test/health.modifier", Bytes(bytes, bytes + size)}};
    vx::memory::default_allocator().deallocate(bytes);
    const Bytes stray_file = vexa::pack::write_entity_file(f);
    const u32 blocks_with_stray = live_blocks();
    EXPECT_EQ(entity_load_read(stray_file.data(), stray_file.size(), false, nullptr), nullptr) << handles.size();
    EXPECT_EQ(live_blocks(), blocks_with_stray);  // the block read, then refused, is gone
    // A refused artifact is not loaded: no pool item, no runtime handle.
    EXPECT_EQ(entity_asset_load(false, id("stray"), stray_file.data(), stray_file.size()), 0u);
    EXPECT_EQ(vexa::assets::get_handle(kSceneAssetType, id("stray")), 0u);
  }
}

TEST_F(SceneContextTest, APrototypeThatContainsItselfIsRefusedAndNestingIsCapped) {
  // p contains p; q contains r, which contains q.
  auto proto = [](const char* uuid, const std::vector<std::string>& nested) {
    std::string t = std::string("uuid = \"") + uuid + "\"\nentities = [ { name = \"root\" } ]\nprototypes = [\n";
    int i = 0;
    for (const std::string& n : nested)
      t += "{ prototype = \"" + n + "\" uuid = \"eeeeeeee-0000-4000-8000-00000000000" + std::to_string(i++) + "\" }\n";
    return t + "]\n";
  };
  std::vector<vexa::pack::NamedBytes> artifacts = {
      {"p", pack(proto("11111111-0000-4000-8000-000000000001", {"p"}), true)},
      {"q", pack(proto("11111111-0000-4000-8000-000000000002", {"r"}), true)},
      {"r", pack(proto("11111111-0000-4000-8000-000000000003", {"q"}), true)}};
  // A chain of 40 distinct prototypes, each holding the next.
  for (int i = 0; i < 40; ++i) {
    char uuid[37];
    std::snprintf(uuid, sizeof uuid, "22222222-0000-4000-8000-%012d", i);
    artifacts.push_back({"chain" + std::to_string(i),
                         pack(proto(uuid, i + 1 < 40 ? std::vector<std::string>{"chain" + std::to_string(i + 1)}
                                                     : std::vector<std::string>{}),
                              true)});
  }
  load_release({{"vexa: type/prototype.asset", {}, artifacts}});
  struct Case {
    const char* prototype;
    u32 entities;  // entities the context ends with
  };
  const Case cases[] = {{"p", 1}, {"q", 2}, {"chain0", kMaxContextDepth + 1}};
  for (const Case& c : cases) {
    render_test::log_lines().clear();
    Out<ModifierLoadResult> results;
    const u32 before = world_entities(*world_find(w_)).size;
    const u32 root = create_prototype_context(w_, vexa::assets::get_handle(kPrototypeAssetType, id(c.prototype)), results);
    ASSERT_NE(root, 0u) << c.prototype;
    EXPECT_EQ(world_entities(*world_find(w_)).size - before, c.entities) << c.prototype;
    EXPECT_TRUE(logged(c.entities > 2 ? "would nest deeper than 32 levels" : "it would contain itself")) << c.prototype;
  }
}

TEST_F(SceneContextTest, LinksRefuseCyclesAndABlockUnlinkWithoutParentChangesNothing) {
  const u32 a = create_entity(w_), b = create_entity(w_);
  Out<ModifierLoadResult> results;
  modifier_create(kTransformBlockType, a, results);
  modifier_create(kTransformBlockType, b, results);
  attach_all(results);
  Transforms& t = transforms();
  ASSERT_TRUE(t.link(b, a, false, TransformSource::user));
  // A pending link of a under its own child is refused when resolved.
  t.add_pending_link(PendingLink{TransformSource::user, a, UUID{}, b, 0});
  transform_resolve_pending_links(t, w_);
  EXPECT_EQ(t.get(a)->parent, 0u);
  EXPECT_EQ(t.pending_links.size, 0u);
  EXPECT_TRUE(logged("cannot be linked under itself or one of its own descendants"));
  // A block's link emptied on an entity without a parent: logged, nothing else.
  const u32 empty = blk::make_address(nullptr, 0);
  transform_block_link_changed(w_, a, empty);
  EXPECT_TRUE(logged("link changed on"));
  EXPECT_EQ(t.get(a)->parent, 0u);
  // Emptied on a child: it is unlinked, the block keeps what it had.
  transform_block_link_changed(w_, b, empty);
  EXPECT_EQ(t.get(b)->parent, 0u);
  // A user unlink clears the field a user link wrote.
  ASSERT_TRUE(t.link(b, a, false, TransformSource::user));
  blk::BlockStruct block = 0;
  const blk::BlockInstance i = transform_block_instance(*world_find(w_), b, &block);
  ASSERT_TRUE(t.unlink(b, false, TransformSource::user));
  EXPECT_EQ(blk::field_get_link(block, i, kTransformFieldLink), 0u);
  EXPECT_FALSE(t.unlink(b, false, TransformSource::user));  // no parent: reported and refused
}

TEST_F(SceneContextTest, TheLayeredSceneTextIsStoredScrambledAndReadBack) {
  const std::string text = "a layered scene's text";
  const Bytes head = vexa::pack::write_scene_text_head(text);
  EXPECT_EQ(std::string(head.begin(), head.end()).find(text), std::string::npos);
  Out<char> out;
  ASSERT_TRUE(scene_read_text(head.data(), head.size(), out));
  EXPECT_EQ(std::string(out.data, out.size), text);
  EXPECT_FALSE(scene_read_text(head.data(), head.size() - 4, out));
  EXPECT_FALSE(scene_read_text(head.data(), 10, out));
}

// Destroying a context's root frees the context; destroying any entity of a
// context drops its owner entry. A world that spawns and destroys scene
// contexts keeps no record of the dead ones.
TEST_F(SceneContextTest, AContextGoesWithItsRootAndOwnerEntriesWithTheirEntities) {
  load_level();
  Out<ModifierLoadResult> results;
  const u32 root = create_scene_context(w_, level_, results);
  ASSERT_NE(root, 0u);
  WorldData& data = *world_find(w_);
  EXPECT_EQ(vx::hash::size(data.contexts), 3u);  // the scene and its two crates
  EXPECT_EQ(vx::hash::size(data.owners), 6u);    // level, door and two of each crate
  const u32 crate_a = addressed(root, {kCrateA, kCrate}), lid_a = addressed(root, {kCrateA, kLid});
  ASSERT_NE(crate_a, 0u);
  ASSERT_EQ(entity_get_context_type(Entity{w_, crate_a}), EntityDataContextType::prototype);

  // One crate's root: its context goes, the scene's and the other crate's stay.
  destroy_entity_now(Entity{w_, crate_a});
  EXPECT_EQ(vx::hash::size(data.contexts), 2u);
  EXPECT_EQ(vx::hash::size(data.owners), 5u);
  EXPECT_EQ(entity_get_context_type(Entity{w_, crate_a}), EntityDataContextType::none);
  EXPECT_EQ(entity_get_context(Entity{w_, lid_a}), crate_a);  // the lid lives on, named by its dead root
  EXPECT_EQ(entity_get_context_type(Entity{w_, root}), EntityDataContextType::scene);

  // Every entity: nothing of the contexts is left, and a new context is built
  // as the first was.
  world_clear(w_);
  destruction_pass();
  EXPECT_EQ(vx::hash::size(data.contexts), 0u);
  EXPECT_EQ(vx::hash::size(data.owners), 0u);
  EXPECT_EQ(entity_get_context_type(Entity{w_, root}), EntityDataContextType::none);
  const u32 again = create_scene_context(w_, level_, results);
  ASSERT_NE(again, 0u);
  EXPECT_EQ(vx::hash::size(data.contexts), 3u);
  EXPECT_NE(addressed(again, {kCrateB, kLid}), 0u);
}

// The instances a context appends to a data block are found by their
// entities, and no longer by the entity indices of the file they came from.
TEST_F(SceneContextTest, InstantiatedBlockInstancesAreMappedByTheirEntitiesOnly) {
  load_level();
  Out<ModifierLoadResult> results;
  const u32 root = create_scene_context(w_, level_, results);
  ASSERT_NE(root, 0u);
  const ModifierBlocks b = modifier_get_blocks(w_, kTransformBlockType);
  const int count = blk::instance_count(b.data);
  ASSERT_EQ(count, 6);  // level, door and two of each crate
  std::vector<u32> owners;
  for (int i = 0; i < count; ++i) {
    const blk::BlockInstance inst = blk::get_instance_at(b.data, i);
    const u32 e = blk::get_handle(b.data, inst);
    EXPECT_TRUE(entity_valid(e));
    EXPECT_EQ(blk::get_instance(b.data, e), inst);
    owners.push_back(e);
  }
  // File indices 1 and 2 (the level and the door, the crates' own two) are
  // no entity's id here, and lead to no instance.
  for (u32 index : {1u, 2u}) {
    ASSERT_EQ(std::count(owners.begin(), owners.end(), index), 0);
    EXPECT_EQ(blk::get_instance(b.data, index), 0u) << index;
  }
}

}  // namespace
}  // namespace world_test
