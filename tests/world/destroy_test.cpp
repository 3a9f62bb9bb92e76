// Entity destruction: the queue, the per-frame pass in section `begin`, and
// the created and destroyed listeners.

#include <algorithm>

#include "tests/world/world_fixture.h"

namespace world_test {
namespace {

struct Heard {
  std::vector<std::vector<u32>> created, destroyed;
  std::vector<World> worlds;
};

class DestroyTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    w_ = create_world(id("w"));
    entity_on_create(w_, [this](World w, vx::Array<u32>& ids) {
      heard_.worlds.push_back(w);
      heard_.created.push_back(this->ids(ids));
    });
    entity_on_destroy(w_, [this](World w, vx::Array<u32>& ids) {
      heard_.worlds.push_back(w);
      heard_.destroyed.push_back(this->ids(ids));
      // While the listeners run, the entities are alive and keep modifiers.
      for (u32 e : ids) {
        EXPECT_TRUE(entity_handle_alive(e));
        still_had_transform_ = still_had_transform_ || world_find(w)->transforms.has(e);
      }
    });
  }
  World w_ = 0;
  Heard heard_;
  bool still_had_transform_ = false;
};

TEST_F(DestroyTest, CreatedThenDestroyedInOnePass) {
  const u32 a = create_entity(w_);
  const u32 b = create_entity(w_);
  ASSERT_TRUE(transform_create_default(nullptr, Entity{w_, b}));
  destroy_entity(Entity{w_, b});
  destroy_entity(Entity{w_, b});  // twice: one entry
  EXPECT_EQ(world_find(w_)->destroy_queue.size, 1u);
  destruction_frame();
  ASSERT_EQ(heard_.created.size(), 1u);
  EXPECT_EQ(heard_.created[0], (std::vector<u32>{a, b}));
  ASSERT_EQ(heard_.destroyed.size(), 1u);
  EXPECT_EQ(heard_.destroyed[0], (std::vector<u32>{b}));
  EXPECT_EQ(heard_.worlds, (std::vector<World>{w_, w_}));
  EXPECT_TRUE(still_had_transform_);
  EXPECT_FALSE(entity_handle_alive(b));
  EXPECT_FALSE(world_find(w_)->transforms.has(b));
  EXPECT_TRUE(entity_handle_alive(a));
  EXPECT_EQ(world_find(w_)->created.size, 0u);
  // A quiet frame calls nobody.
  destruction_frame();
  EXPECT_EQ(heard_.created.size(), 1u);
  EXPECT_EQ(heard_.destroyed.size(), 1u);
}

TEST_F(DestroyTest, EntityQueuedByAListenerWaitsForTheNextPass) {
  const u32 a = create_entity(w_);
  const u32 b = create_entity(w_);
  entity_on_destroy(w_, [&](World w, vx::Array<u32>&) { destroy_entity(Entity{w, b}); });
  destroy_entity(Entity{w_, a});
  destruction_frame();
  EXPECT_FALSE(entity_handle_alive(a));
  EXPECT_TRUE(entity_handle_alive(b));
  EXPECT_FALSE(entity_valid(b));
  destruction_frame();
  EXPECT_FALSE(entity_handle_alive(b));
  ASSERT_EQ(heard_.destroyed.size(), 2u);
  EXPECT_EQ(heard_.destroyed[1], (std::vector<u32>{b}));
}

TEST_F(DestroyTest, WorldClearQueuesEveryValidEntityOnce) {
  world_clear(w_);
  EXPECT_EQ(world_find(w_)->destroy_queue.size, 0u);
  const u32 a = create_entity(w_), b = create_entity(w_), c = create_entity(w_);
  destroy_entity(Entity{w_, b});
  world_clear(w_);
  world_clear(w_);
  EXPECT_EQ(world_find(w_)->destroy_queue.size, 3u);
  destruction_frame();
  ASSERT_EQ(heard_.destroyed.size(), 1u);
  std::vector<u32> got = heard_.destroyed[0];
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<u32>{a, b, c}));
  for (u32 e : {a, b, c}) EXPECT_FALSE(entity_handle_alive(e));
}

TEST_F(DestroyTest, DestroyNowReportsOnceAndReleasesEverything) {
  const u32 e = create_entity_named(w_, id("e"));
  entity_add_note(e, id("n"));
  const vexa::unique::UUID uuid = entity_get_uuid(Entity{w_, e});
  ASSERT_EQ(entity_get_by_uuid(uuid), e);
  Out<u32> out;
  destroy_entity_now(Entity{w_, e}, &out);
  destroy_entity_now(Entity{w_, e}, &out);
  EXPECT_EQ(out.vec(), (std::vector<u32>{e}));
  EXPECT_EQ(entity_get_world(e), 0u);
  for (u32 x : world_entities(*world_find(w_))) EXPECT_NE(x, e);
  EXPECT_FALSE(entity_has_note(e, id("n")));
  // Its UUID entries stay: the UUID still finds the dead id, whose UUID is
  // still its own.
  EXPECT_EQ(entity_get_by_uuid(uuid), e);
  EXPECT_FALSE(entity_handle_alive(entity_get_by_uuid(uuid)));
  EXPECT_EQ(entity_get_uuid(Entity{w_, e}), uuid);
  // Listeners are not told of immediate destruction.
  destruction_frame();
  EXPECT_TRUE(heard_.destroyed.empty());
}

TEST_F(DestroyTest, DestroyingAnEntityUnderTheWrongWorldIsRefused) {
  const World other = create_world(id("other"));
  const u32 e = create_entity(w_);
  destroy_entity_now(Entity{other, e});
  EXPECT_TRUE(entity_handle_alive(e));
  EXPECT_TRUE(logged("The entity does not belong to the given world"));
}

TEST_F(DestroyTest, EveryWorldIsPassedAndListenersSeeTheirOwnWorld) {
  const World other = create_world(id("other"));
  std::vector<u32> other_heard;
  entity_on_destroy(other, [&](World w, vx::Array<u32>& ids) {
    EXPECT_EQ(w, other);
    other_heard = this->ids(ids);
  });
  const u32 x = create_entity(other);
  const u32 y = create_entity(w_);
  destroy_entity(Entity{other, x});
  destroy_entity(Entity{w_, y});
  destruction_frame();
  EXPECT_EQ(other_heard, (std::vector<u32>{x}));
  ASSERT_EQ(heard_.destroyed.size(), 1u);
  EXPECT_EQ(heard_.destroyed[0], (std::vector<u32>{y}));
}

TEST_F(DestroyTest, ListenerThatDestroysItsWorldEndsThatWorldsPass) {
  const u32 e = create_entity(w_);
  entity_on_destroy(w_, [](World w, vx::Array<u32>&) { destroy_world(w); });
  destroy_entity(Entity{w_, e});
  destruction_frame();
  EXPECT_FALSE(world_valid(w_));
  EXPECT_FALSE(entity_handle_alive(e));
}

// Destruction asks only the modules an entity had: each module's record
// still goes with its entity, beside entities that never had one, and an
// instance registered without a record is still detached.
TEST_F(DestroyTest, DestructionFreesEachModuleRecordItHad) {
  WorldData& data = *world_find(w_);
  struct Case {
    const char* module;
    bool (*create)(const Entity&);
    bool (*has)(WorldData&, u32);
  };
  const Case cases[] = {
      {"transform", [](const Entity& e) { return transform_create_default(nullptr, e); },
       [](WorldData& d, u32 e) { return d.transforms.has(e); }},
      {"camera", [](const Entity& e) { return camera_create(e) != 0; },
       [](WorldData& d, u32 e) { return d._cameras.has(e); }},
      {"values", create_values, [](WorldData& d, u32 e) { return d.values.has(e); }},
      {"tags", create_tags, [](WorldData& d, u32 e) { return d.tags.has(e); }},
      {"anim", create_anim, [](WorldData& d, u32 e) { return anim_has(Entity{d.handle, e}); }},
  };
  for (const Case& c : cases) {
    const u32 plain = create_entity(w_);
    const u32 with = create_entity(w_);
    ASSERT_TRUE(c.create(Entity{w_, with})) << c.module;
    ASSERT_TRUE(c.has(data, with)) << c.module;
    EXPECT_FALSE(entity_flags(plain) & ~(kEntityUuidUndrawn | kEntityUuidRecorded)) << c.module;
    destroy_entity_now(Entity{w_, plain});
    destroy_entity_now(Entity{w_, with});
    EXPECT_FALSE(c.has(data, with)) << c.module;
    EXPECT_FALSE(entity_handle_alive(with)) << c.module;
  }
  // An instance of a type attached to an entity without its record.
  const u32 e = create_entity(w_);
  const UUID instance{0x1111111122224333ull, 0x8444555555555555ull};
  modifiers_attach_uuid(kTransformModifier, e, instance);
  ASSERT_EQ(modifiers_get_uuid(kTransformModifier, e), instance);
  destroy_entity_now(Entity{w_, e});
  EXPECT_EQ(modifiers_get_entity(instance), 0u);
  Out<u32> entities;
  modifiers_get_entities(kTransformModifier, entities);
  EXPECT_TRUE(entities.vec().empty());
}

// The world's default camera entry outlives its entity, whether or not the
// entity has a camera record.
TEST_F(DestroyTest, DefaultCameraEntryOutlivesItsEntity) {
  for (const bool with_record : {false, true}) {
    const u32 other = create_entity(w_);
    const u32 cam = create_entity(w_);
    if (with_record) {
      ASSERT_NE(camera_create(Entity{w_, cam}), 0u);
    }
    camera_set_default(w_, cam);
    ASSERT_EQ(camera_get_default(w_), cam);
    destroy_entity_now(Entity{w_, other});
    EXPECT_EQ(camera_get_default(w_), cam) << with_record;
    destroy_entity_now(Entity{w_, cam});
    EXPECT_FALSE(entity_handle_alive(cam)) << with_record;
    EXPECT_EQ(camera_get_default(w_), cam) << with_record;
  }
  // An entity that was the default once and was replaced leaves the new
  // default alone.
  const u32 first = create_entity(w_);
  const u32 second = create_entity(w_);
  camera_set_default(w_, first);
  camera_set_default(w_, second);
  destroy_entity_now(Entity{w_, first});
  EXPECT_EQ(camera_get_default(w_), second);
}

// The queue marks each waiting entity in its record: an entity destroyed at
// once while it waits leaves a dead id behind, which the pass skips, and its
// index comes back to a new entity that is neither queued nor destroyed.
TEST_F(DestroyTest, AnIdThatDiesWhileQueuedIsSkippedAndItsIndexStartsAfresh) {
  const u32 a = create_entity(w_);
  const u32 b = create_entity(w_);
  destroy_entity(Entity{w_, a});
  destroy_entity(Entity{w_, b});
  destroy_entity_now(Entity{w_, a});
  // More than 1024 other frees: the next entity takes a's index.
  std::vector<u32> made;
  for (int i = 0; i < 1100; ++i) made.push_back(create_entity(w_));
  for (u32 e : made) destroy_entity_now(Entity{w_, e});
  const u32 again = create_entity(w_);
  ASSERT_EQ(entity_index(again), entity_index(a));
  EXPECT_TRUE(entity_valid(again));
  destroy_entity(Entity{w_, b});  // already waiting: nothing more
  EXPECT_EQ(world_find(w_)->destroy_queue.size, 2u);
  destruction_frame();
  ASSERT_EQ(heard_.destroyed.size(), 1u);
  EXPECT_EQ(heard_.destroyed[0], (std::vector<u32>{b}));
  EXPECT_FALSE(entity_handle_alive(b));
  EXPECT_TRUE(entity_handle_alive(again));
  EXPECT_TRUE(entity_valid(again));
  EXPECT_EQ(world_find(w_)->destroy_queue.size, 0u);
  // The new entity queues and goes like any other.
  destroy_entity(Entity{w_, again});
  EXPECT_FALSE(entity_valid(again));
  destruction_frame();
  EXPECT_FALSE(entity_handle_alive(again));
}

// While the destroyed listeners run the queue is empty: the entities being
// destroyed are valid again, and one queued by a listener waits a pass.
TEST_F(DestroyTest, ListenersSeeTheQueueEmptied) {
  const u32 a = create_entity(w_);
  std::vector<bool> valid_in_listener;
  entity_on_destroy(w_, [&](World, vx::Array<u32>&) { valid_in_listener.push_back(entity_valid(a)); });
  destroy_entity(Entity{w_, a});
  EXPECT_FALSE(entity_valid(a));
  destruction_frame();
  EXPECT_EQ(valid_in_listener, (std::vector<bool>{true}));
  EXPECT_FALSE(entity_handle_alive(a));
}

// Queuing an entity under a world it does not belong to is refused: it stays
// valid and neither world's pass touches it.
TEST_F(DestroyTest, QueuingAnEntityUnderTheWrongWorldIsRefused) {
  const World other = create_world(id("other"));
  const u32 e = create_entity(w_);
  destroy_entity(Entity{other, e});
  EXPECT_TRUE(logged("The entity does not belong to the given world"));
  EXPECT_TRUE(entity_valid(e));
  EXPECT_EQ(world_find(other)->destroy_queue.size, 0u);
  destruction_frame();
  EXPECT_TRUE(entity_handle_alive(e));
  EXPECT_TRUE(heard_.destroyed.empty());
}


// An entity's prototype tree goes with it however the tree was set, also
// after the world's trees were all gone once (when destruction stops looking
// them up until a tree is set again).
TEST_F(DestroyTest, PrototypeTreesGoWithTheirEntitiesEachTimeTheyAreSet) {
  struct Case {
    const char* name;
    bool batch;  // prototype_set_trees, else prototype_set_tree
  };
  const Case cases[] = {{"one at a time", false}, {"in a batch", true}, {"one at a time again", false}};
  WorldData& data = *world_find(w_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const u32 a = create_entity(w_), b = create_entity(w_);
    vx::Array<u32> tree(vx::memory::default_allocator());
    vx::array::push_back(tree, a);
    vx::array::push_back(tree, b);
    if (c.batch) {
      prototype_set_trees(data, tree.data, tree.size, tree);
    } else {
      prototype_set_tree(Entity{w_, a}, tree);
      prototype_set_tree(Entity{w_, b}, tree);
    }
    ASSERT_EQ(vx::hash::size(data.prototypes.trees), 2u);
    destroy_entity_now(Entity{w_, a});
    EXPECT_EQ(vx::hash::size(data.prototypes.trees), 1u);
    vx::Array<u32> left(vx::memory::default_allocator());
    prototype_get_tree(Entity{w_, b}, left);
    EXPECT_EQ(left.size, 2u);
    destroy_entity_now(Entity{w_, b});
    EXPECT_EQ(vx::hash::size(data.prototypes.trees), 0u);
    // Entities without trees still come and go.
    const u32 plain = create_entity(w_);
    destroy_entity_now(Entity{w_, plain});
    EXPECT_FALSE(entity_handle_alive(plain));
  }
}

TEST_F(DestroyTest, ManyDestructionsKeepTheOrderHeardAndWhatNamesAndTagsFind) {
  // 300 entities: three names, a tag all share and one of two more; two of
  // every three are destroyed in a scrambled order over two passes, and a
  // few survivors are renamed in between.
  constexpr u32 kCount = 300;
  const ID32 names[3] = {id("part0"), id("part1"), id("part2")};
  const ID32 all = id("all"), kinds[2] = {id("odd"), id("even")};
  std::vector<u32> made;
  std::vector<std::vector<u32>> tagged(3);  // model lists: all, odd, even
  for (u32 i = 0; i < kCount; ++i) {
    const u32 e = create_entity_named(w_, names[i % 3]);
    ASSERT_TRUE(create_tags(Entity{w_, e}));
    ASSERT_TRUE(tags_add(Entity{w_, e}, all));
    ASSERT_TRUE(tags_add(Entity{w_, e}, kinds[i % 2]));
    made.push_back(e);
    tagged[0].push_back(e);
    tagged[1 + i % 2].push_back(e);
  }
  std::vector<bool> gone(kCount, false);
  // A tag's entity list loses an entity by taking its last into the place.
  auto model_remove = [](std::vector<u32>& list, u32 e) {
    for (size_t k = 0; k < list.size(); ++k)
      if (list[k] == e) {
        list[k] = list.back();
        list.pop_back();
        return;
      }
  };
  // The newest-first model of a name: survivors in the order they were last
  // named, newest first.
  std::vector<std::vector<u32>> named(3);
  for (u32 i = 0; i < kCount; ++i) named[i % 3].insert(named[i % 3].begin(), made[i]);
  for (u32 round = 0; round < 2; ++round) {
    heard_.destroyed.clear();
    std::vector<u32> queued;
    for (u32 k = 0; k < kCount; ++k) {
      const u32 i = (k * 37 + round * 11) % kCount;
      if (gone[i] || i % 3 == 2 || (i % 2) != round) continue;
      destroy_entity(Entity{w_, made[i]});
      queued.push_back(made[i]);
      gone[i] = true;
    }
    destruction_frame();
    ASSERT_EQ(heard_.destroyed.size(), 1u);
    EXPECT_EQ(heard_.destroyed[0], queued);
    for (u32 e : queued) {
      for (auto& list : tagged) model_remove(list, e);
      for (auto& list : named) list.erase(std::remove(list.begin(), list.end(), e), list.end());
    }
    // Renaming a survivor makes it the newest of its new name.
    const u32 survivor = made[2 + 3 * round];
    entity_set_name(Entity{w_, survivor}, names[round]);
    named[2].erase(std::remove(named[2].begin(), named[2].end(), survivor), named[2].end());
    named[round].insert(named[round].begin(), survivor);
    for (u32 n = 0; n < 3; ++n) {
      Out<u32> found;
      entity_get_named_all(w_, names[n], found);
      EXPECT_EQ(found.vec(), named[n]) << "name " << n << " round " << round;
      EXPECT_EQ(entity_get_named(w_, names[n]), named[n].empty() ? 0u : named[n].front());
    }
    const ID32 tags[3] = {all, kinds[0], kinds[1]};
    for (u32 t = 0; t < 3; ++t) {
      Out<u32> with;
      tags_list_entities(w_, tags[t], with);
      EXPECT_EQ(with.vec(), tagged[t]) << "tag " << t << " round " << round;
    }
  }
  // The two passes took every entity first named part0 or part1.
  EXPECT_EQ(std::count(gone.begin(), gone.end(), true), 200);
}

}  // namespace
}  // namespace world_test

namespace world_test {
namespace {

// Destroying the root of a prototype instance reports the root and every
// entity of the instance, nested instances included, in one list, each once
// (also an instance entity queued beside its root); all are destroyed.
TEST_F(DestroyTest, PrototypeRootReportsItsWholeInstance) {
  const u32 root = create_entity(w_);
  const u32 inner = create_entity(w_);
  std::vector<u32> members{root, inner};  // an instance may list its root
  for (int i = 0; i < 10; ++i) members.push_back(create_entity(w_));
  const u32 nested_a = create_entity(w_), nested_b = create_entity(w_);
  const u32 bystander = create_entity(w_);
  ASSERT_TRUE(create_prototype(Entity{w_, root}));
  ASSERT_TRUE(create_prototype(Entity{w_, inner}));
  Out<u32> list, nested;
  for (u32 m : members) vx::array::push_back(list, m);
  vx::array::push_back(nested, nested_a);
  vx::array::push_back(nested, nested_b);
  prototype_set_entities(Entity{w_, root}, list);
  prototype_set_entities(Entity{w_, inner}, nested);
  destruction_frame();  // the created report
  destroy_entity(Entity{w_, root});
  destroy_entity(Entity{w_, members[5]});  // queued beside its root
  destruction_frame();
  ASSERT_EQ(heard_.destroyed.size(), 1u);
  std::vector<u32> want{root, inner, nested_a, nested_b};
  for (size_t i = 2; i < members.size(); ++i) want.push_back(members[i]);
  EXPECT_EQ(heard_.destroyed[0], want);
  EXPECT_EQ(heard_.destroyed[0].size(), 14u);
  for (u32 e : want) EXPECT_FALSE(entity_handle_alive(e)) << e;
  EXPECT_TRUE(entity_handle_alive(bystander));
}

}  // namespace
}  // namespace world_test
