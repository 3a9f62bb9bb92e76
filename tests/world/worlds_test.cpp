// Universe and worlds: ids, defaults, tags, the frame-loop entries, and a
// world's teardown taking its entities and their modifiers with it.

#include <algorithm>
#include <memory>

#include "tests/world/world_fixture.h"

namespace world_test {
namespace {

TEST_F(WorldTest, InitInstallsOneEntryInBeginAndOneInVisual) {
  EXPECT_EQ(vexa::runtime::find_section(vexa::runtime::section::begin)->before->size, 1u);
  EXPECT_EQ(vexa::runtime::find_section(vexa::runtime::section::visual)->before->size, 1u);
  vexa::world::shutdown(universe_);
  universe_ = nullptr;
  EXPECT_EQ(vexa::runtime::find_section(vexa::runtime::section::begin)->before->size, 0u);
  EXPECT_EQ(vexa::runtime::find_section(vexa::runtime::section::visual)->before->size, 0u);
  EXPECT_EQ(vexa::world::universe(), nullptr);
}

TEST_F(WorldTest, CreateWorldRecordsIdsDefaultAndRenderSet) {
  EXPECT_EQ(world_get_default(), 0u);
  const World a = create_world(id("a"));
  const World b = create_world(id("b"));
  ASSERT_NE(a, 0u);
  EXPECT_TRUE(world_valid(a));
  EXPECT_FALSE(world_valid(0));
  EXPECT_EQ(world_get(id("a")), a);
  EXPECT_EQ(world_get_id(b), id("b"));
  EXPECT_TRUE(world_exists(id("b")));
  EXPECT_FALSE(world_exists(id("none")));
  EXPECT_EQ(world_get(id("none")), 0u);
  EXPECT_EQ(world_get_default(), a);
  const u32 set = world_get_render_set(a);
  EXPECT_TRUE(vexa::render::valid_set(render_, set));
  EXPECT_FALSE(vexa::unique::is_zero(world_find(a)->uuid));
  EXPECT_EQ(world_find(a)->rate, 1.0);
  ASSERT_TRUE(destroy_world(a));
  EXPECT_FALSE(vexa::render::valid_set(render_, set));
  // The default stays, dead.
  EXPECT_EQ(world_get_default(), a);
  EXPECT_FALSE(world_valid(a));
  EXPECT_EQ(world_get(id("a")), 0u);
}

// Two worlds under one id: destroying the older must not take the id from the
// newer; a world given a new id is no longer found under its old one.
TEST_F(WorldTest, IdEntriesFollowTheWorldThatHoldsThem) {
  const World older = create_world(id("level"));
  const World newer = create_world(id("level"));
  EXPECT_EQ(world_get(id("level")), newer);
  EXPECT_EQ(world_get_id(older), id("level"));
  ASSERT_TRUE(destroy_world(older));
  EXPECT_EQ(world_get(id("level")), newer);

  world_set_id(newer, id("renamed"));
  EXPECT_EQ(world_get(id("renamed")), newer);
  EXPECT_EQ(world_get(id("level")), 0u);
  EXPECT_EQ(world_get_id(newer), id("renamed"));
  ASSERT_TRUE(destroy_world(newer));
  EXPECT_EQ(world_get(id("renamed")), 0u);
}

TEST_F(WorldTest, TagsAreASetInOrder) {
  const World w = create_world(id("w"));
  EXPECT_FALSE(world_has_tag(w, id("edit")));
  world_remove_tag(w, id("edit"));
  world_add_tag(w, id("edit"));
  world_add_tag(w, id("edit"));
  world_add_tag(w, id("paused"));
  EXPECT_EQ(vx::hash::get(universe_->tags, w, nullptr)->size, 2u);
  EXPECT_TRUE(world_has_tag(w, id("edit")));
  world_remove_tag(w, id("edit"));
  EXPECT_FALSE(world_has_tag(w, id("edit")));
  EXPECT_TRUE(world_has_tag(w, id("paused")));
  world_remove_tag(w, id("absent"));
  EXPECT_TRUE(world_has_tag(w, id("paused")));
}

TEST_F(WorldTest, DeadWorldIsRefusedNotFatal) {
  const World w = create_world(id("w"));
  ASSERT_TRUE(destroy_world(w));
  EXPECT_FALSE(destroy_world(w));
  EXPECT_EQ(create_entity(w), 0u);
  EXPECT_EQ(world_get_render_set(w), 0u);
  world_add_tag(w, id("edit"));
  EXPECT_FALSE(world_has_tag(w, id("edit")));
  EXPECT_TRUE(logged("World was not found in the universe"));
}

// Lookups of one world after another, and of a world just destroyed: a
// destroyed world is refused even when it was the one found last, and the
// others keep finding their own data.
TEST_F(WorldTest, LookupsFindEachWorldAndRefuseADestroyedOne) {
  const World a = create_world(id("a"));
  const World b = create_world(id("b"));
  WorldData* da = world_find(a);
  WorldData* db = world_find(b);
  ASSERT_NE(da, nullptr);
  ASSERT_NE(db, nullptr);
  EXPECT_NE(da, db);
  struct Case {
    World world;
    WorldData* data;
  };
  for (const Case& c : {Case{a, da}, Case{b, db}, Case{b, db}, Case{a, da}, Case{0, nullptr}, Case{a, da}}) {
    EXPECT_EQ(world_find(c.world), c.data) << c.world;
    if (c.data) { EXPECT_EQ(world_find(c.world)->handle, c.world); }
  }
  // b is found last, then destroyed.
  const u32 in_b = create_entity(b);
  ASSERT_EQ(world_find(b), db);
  ASSERT_TRUE(destroy_world(b));
  EXPECT_EQ(world_find(b), nullptr);
  EXPECT_FALSE(world_valid(b));
  EXPECT_EQ(create_entity(b), 0u);
  EXPECT_FALSE(entity_handle_alive(in_b));
  EXPECT_EQ(world_find(a), da);
  const World c = create_world(id("c"));
  EXPECT_NE(c, b);
  ASSERT_NE(world_find(c), nullptr);
  EXPECT_EQ(world_find(c)->handle, c);
  EXPECT_EQ(world_find(b), nullptr);
}

// Destroying a world destroys its entities: their ids die, their universe
// records and their modifiers' records go; entities of other worlds stay.
TEST_F(WorldTest, DestroyingAWorldDestroysItsEntitiesAndModifiers) {
  const World w = create_world(id("w"));
  const World other = create_world(id("other"));
  const u32 a = create_entity_named(w, id("a"));
  const u32 b = create_entity(w);
  const u32 keep = create_entity(other);
  ASSERT_TRUE(transform_create_default(nullptr, Entity{w, a}));
  ASSERT_TRUE(transform_create_default(nullptr, Entity{w, b}));
  // Attaches wait until the registry is next read; reading it enters them.
  Out<u32> before;
  modifiers_get_entities(kTransformModifier, before);
  ASSERT_EQ(before.size, 2u);
  ASSERT_TRUE(universe_->modifiers.entities_by_type._entries.size > 0);
  entity_add_note(a, id("note"));
  destroy_world(w);
  EXPECT_FALSE(entity_handle_alive(a));
  EXPECT_FALSE(entity_handle_alive(b));
  EXPECT_TRUE(entity_handle_alive(keep));
  EXPECT_EQ(entity_get_world(a), 0u);
  EXPECT_FALSE(entity_has_note(a, id("note")));
  EXPECT_TRUE(vexa::unique::is_zero(modifiers_get_uuid(kTransformModifier, a)));
  Out<u32> with_transform;
  modifiers_get_entities(kTransformModifier, with_transform);
  EXPECT_EQ(with_transform.size, 0u);
  // Of every index's current id, only the other world's entity has a world.
  u32 with_world = 0;
  const EntityPool& pool = universe_->entities;
  for (u32 index = 1; index < pool.records.size; ++index)
    with_world += entity_get_world(index | ((pool.generation_of(index) & kEntityGenerationMask) << kEntityIndexBits)) != 0;
  EXPECT_EQ(with_world, 1u);
  EXPECT_EQ(entity_get_world(keep), other);
}

// A world whose many entities share a name and a tag goes whole (they go
// newest first, so each leaves its name's and tag's lists at one look): none
// of its entities, tag list entries, name entries or registry instances
// stays, and another world's entities of the same name and tag keep theirs,
// in their order.
TEST_F(WorldTest, DestroyingAWorldOfEntitiesSharingANameAndATagLeavesTheOtherWorlds) {
  const World w = create_world(id("w"));
  const World other = create_world(id("other"));
  std::vector<u32> kept;
  for (int i = 0; i < 2; ++i) kept.push_back(create_entity_named(other, id("same")));
  std::vector<u32> gone;
  for (int i = 0; i < 3000; ++i) gone.push_back(create_entity_named(w, id("same")));
  kept.push_back(create_entity_named(other, id("same")));
  for (const World x : {w, other}) {
    for (u32 e : world_entities(*world_find(x))) {
      ASSERT_TRUE(create_tags(Entity{x, e}));
      ASSERT_TRUE(tags_add(Entity{x, e}, id("red")));
    }
  }
  destroy_world(w);
  for (u32 e : gone) ASSERT_FALSE(entity_handle_alive(e));
  Out<u32> red;
  tags_list_entities(other, id("red"), red);
  EXPECT_EQ(red.vec(), kept);
  Out<u32> same;
  entity_get_named_all(other, id("same"), same);
  EXPECT_EQ(same.vec(), (std::vector<u32>{kept[2], kept[1], kept[0]}));
  Out<u32> tagged;
  modifiers_get_entities(kTagsModifier, tagged);
  std::sort(tagged.data, tagged.data + tagged.size);
  std::vector<u32> sorted = kept;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(tagged.vec(), sorted);
}

TEST_F(WorldTest, ShutdownWithWorldsAndEntitiesFreesEverything) {
  const World w = create_world(id("w"));
  for (int i = 0; i < 10; ++i) {
    const u32 e = create_entity_named(w, id("e"));
    transform_create_default(nullptr, Entity{w, e});
    entity_add_note(e, id("n"));
  }
  world_add_tag(w, id("edit"));
  entity_on_destroy(w, [](World, vx::Array<u32>&) {});
  // TearDown's shutdown must give back every byte (checked by the fixture).
}

// World teardown: the modules first (the physics among them), then the
// scheduled items, freed without a call, while the scenes and the render set
// still exist; those go after them.
TEST_F(WorldTest, TeardownFreesScheduledItemsAfterTheModulesAndBeforeTheScenes) {
  const World w = create_world(id("w"));
  ASSERT_TRUE(create_scene(w, id("level")));
  WorldData* data = world_find(w);
  ASSERT_NE(data->physics2D.record, nullptr);
  struct Seen {
    bool freed = false, physics_gone = false, scenes_kept = false, render_set_kept = false;
    int calls = 0;
  };
  Seen seen;
  // Its destructor runs when the item's last callback copy is freed.
  struct Probe {
    WorldData* data;
    Seen* seen;
    ~Probe() {
      seen->freed = true;
      seen->physics_gone = data->physics2D.record == nullptr && data->physics3D.record == nullptr;
      seen->scenes_kept = data->scenes.size == 1;
      seen->render_set_kept = data->render_set != 0;
    }
  };
  auto probe = std::shared_ptr<Probe>(new Probe{data, &seen});
  ScheduleCallbacks cb;
  cb.callback = [probe, &seen] { ++seen.calls; };
  cb.on_remove = [&seen](u64) { ++seen.calls; };
  ASSERT_NE(schedule(w, 100.0, 0, std::move(cb)), 0u);
  probe.reset();
  ASSERT_FALSE(seen.freed);
  destroy_world(w);
  EXPECT_TRUE(seen.freed);
  EXPECT_EQ(seen.calls, 0);
  EXPECT_TRUE(seen.physics_gone);
  EXPECT_TRUE(seen.scenes_kept);
  EXPECT_TRUE(seen.render_set_kept);
}

}  // namespace
}  // namespace world_test
