// Modifier blocks: phase entries from modifier assets, attach / detach /
// changed callbacks with their sets, data block bookkeeping and the typed
// blocks of script-defined modifier types.

#include <cstring>

#include "tests/world/scene_fixture.h"
#include "vexa.blocks.vx.h"

namespace world_test {
namespace {

namespace blk = vexa::blocks;

// A compiled modifier asset (block of type `modifier_asset`) with the given phase entries.
Bytes modifier_asset(const std::vector<std::tuple<const char*, const char*, float>>& entries) {
  // Each entry gets an id of its own, ph1000, ph1001 and so on, so that two entries of one asset
  // stay separate array elements. std::to_string writes a float with six decimals, so priority 5
  // goes into the text as 5.000000.
  std::string text = "block = { type = \"modifier_asset\" instances = [ { phases = [\n";
  int n = 0;
  for (const auto& [stage, phase, priority] : entries)
    text += "{ id = \"ph" + std::to_string(1000 + n++) + "\" value = { stage = \"" + stage + "\" phase = \"" + phase +
            "\" priority = " + std::to_string(priority) + " } }\n";
  text += "] } ] }";
  const blk::BlockStruct b = blk::create_from_vx_text(vexa::id32("asset"), text.c_str(), (int)text.size());
  // An EXPECT and not an ASSERT: a gtest ASSERT returns without a value, which does not compile in
  // a function that returns Bytes.
  EXPECT_NE(b, 0u);
  u64 size = 0;
  u8* bytes = blk::compile_to_bytes(b, &size);
  // The compiled bytes belong to the caller and come from the default allocator, so they are
  // copied before the buffer is given back.
  Bytes out(bytes, bytes + size);
  vx::memory::default_allocator().deallocate(bytes);
  return out;
}

class ModifierBlocksTest : public SceneTest {};

// The entries reach the world's phase lists when a type is first attached, not when its asset is
// loaded. The types are attached in the order a, b, c, so the expected b, c, a can only come from
// sorting by priority.
TEST_F(ModifierBlocksTest, PhaseEntriesJoinTheWorldsPhasesHighestPriorityFirst) {
  for (const char* t : {"vexa: test/a.modifier", "vexa: test/b.modifier", "vexa: test/c.modifier"})
    define(t, kHealthSchema);
  load_release({{"vexa: type/modifier.asset",
                 {},
                 {{"vexa: test/a.modifier", modifier_asset({{"on", "tick", 1}, {"before", "late", 2}})},
                  {"vexa: test/b.modifier", modifier_asset({{"on", "tick", 5}, {"on", "nowhere", 9}})},
                  {"vexa: test/c.modifier", modifier_asset({{"on", "tick", 3}, {"sideways", "tick", 7}})}}}});
  EXPECT_TRUE(logged("world / modifier / load / loading modifier with id vexa: test/b.modifier"));
  // An empty set is enough, because the phase entries hang on the modifier type and not on its
  // instances.
  const u32 none = vexa::set::create(0);
  for (const char* t : {"vexa: test/a.modifier", "vexa: test/b.modifier", "vexa: test/c.modifier"})
    notify_modifier_attach(w_, true, id(t), none);
  // A second use of a type adds nothing.
  notify_modifier_attach(w_, false, id("vexa: test/a.modifier"), none);
  vexa::set::destroy(none);
  Out<ID32> on, before, after, early;
  world_get_phase_modifiers(w_, id("tick"), kPhaseOn, on);
  world_get_phase_modifiers(w_, id("late"), kPhaseBefore, before);
  world_get_phase_modifiers(w_, id("tick"), kPhaseAfter, after);
  world_get_phase_modifiers(w_, id("early"), kPhaseOn, early);
  // The priorities for `on tick` are b 5, c 3 and a 1. The 9 of b names a phase the world does not
  // have and the 7 of c a stage that does not exist, so neither may move its type up or add a
  // second entry.
  EXPECT_EQ(on.vec(), (std::vector<ID32>{id("vexa: test/b.modifier"), id("vexa: test/c.modifier"),
                                         id("vexa: test/a.modifier")}));
  EXPECT_EQ(before.vec(), (std::vector<ID32>{id("vexa: test/a.modifier")}));
  EXPECT_TRUE(after.vec().empty());  // the unknown stage and phase were dropped
  EXPECT_TRUE(early.vec().empty());
}

TEST_F(ModifierBlocksTest, AttachDetachAndChangedCallbacksGetTheirSetsNewestFirst) {
  struct Call {
    std::string who;
    bool pre;
    std::vector<u32> entities;  // the user handles of the set's instances
  };
  std::vector<Call> calls;
  // The handles are read inside the callback, not afterwards. This way a recorded entity also
  // proves that its instance was still in the data block when the callback ran.
  auto recorder = [&calls](const char* who) {
    return [&calls, who](World, bool pre, blk::BlockStruct data, u32 set) {
      Call c{who, pre, {}};
      for (u32 i = 0; i < vexa::set::count(set); ++i)
        c.entities.push_back(blk::get_handle(data, vexa::set::get(set, i)));
      calls.push_back(c);
    };
  };
  // Registered old before new; the checks below expect the later registration to be called first.
  on_modifier_attach(kHealth, recorder("attach-old"));
  on_modifier_attach(kHealth, recorder("attach-new"));
  on_modifier_detach(kHealth, recorder("detach"));
  std::vector<std::pair<std::string, int>> changes;
  on_modifier_changed(kHealth, [&](World, ID32 kind, blk::BlockStruct, blk::BlockInstance, i32 field, i32, bool) {
    changes.emplace_back(kind == blk::kEventFieldSet ? "old field.set" : "old other", field);
  });
  on_modifier_changed(kHealth, [&](World, ID32, blk::BlockStruct, blk::BlockInstance, i32 field, i32, bool) {
    changes.emplace_back("new", field);
  });

  const u32 a = create_entity(w_), b = create_entity(w_);
  Out<ModifierLoadResult> results;
  modifier_create(kHealth, a, results);
  modifier_create(kHealth, b, results);
  modifier_create(kHealth, a, results);  // a second instance for a
  // The three calls append to the same results, one entry per call. As each call adds a single
  // instance, `first` goes 0, 1, 2.
  ASSERT_EQ(results.size, 3u);
  EXPECT_EQ(results[0].first, 0u);
  EXPECT_EQ(results[1].first, 1u);
  EXPECT_EQ(results[2].first, 2u);
  const ModifierBlocks blocks = modifier_get_blocks(w_, kHealth);
  ASSERT_NE(blocks.data, 0u);
  // Instances are counted, not entities: two for a and one for b.
  EXPECT_EQ(blk::instance_count(blocks.data), 3);
  EXPECT_TRUE(modifier_has(kHealth, a));
  EXPECT_EQ(modifier_get_modifier_id(w_, blocks.data), kHealth);
  // A handle that is not a modifier's data block gives 0 instead of some other type.
  EXPECT_EQ(modifier_get_modifier_id(w_, blocks.data + 1), 0u);
  // The set is made for the caller, who has to destroy it after reading.
  const u32 attached = modifier_get_attached(b);
  ASSERT_EQ(vexa::set::count(attached), 1u);
  EXPECT_EQ(vexa::set::get(attached, 0), kHealth);
  vexa::set::destroy(attached);

  // Attach both passes over the first two batches.
  const u32 set = vexa::set::create(0);
  // Instances 0 and 1 belong to a and b. The second instance of a, at index 2, stays out of the
  // set so that the detach below has something it must leave alone.
  vexa::set::add(set, blk::get_instance_at(blocks.data, 0));
  vexa::set::add(set, blk::get_instance_at(blocks.data, 1));
  notify_modifier_attach(w_, true, kHealth, set);
  notify_modifier_attach(w_, false, kHealth, set);
  // Two callbacks in each of two passes make four calls. None came from modifier_create, which
  // only makes instances and leaves the attach notification to the caller.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].who, "attach-new");
  EXPECT_TRUE(calls[0].pre);
  EXPECT_EQ(calls[1].who, "attach-old");
  EXPECT_FALSE(calls[2].pre);
  EXPECT_EQ(calls[3].entities, (std::vector<u32>{a, b}));

  // A change of a field reaches the changed callbacks through the tick queue.
  const int hp = blk::field_index(blocks.data, id("hp"));
  blk::field_set_value(blocks.data, blk::get_instance_at(blocks.data, 1), hp, 0, 4.0);
  // Setting the field only queues the event, so nothing may have arrived before the queue is run.
  EXPECT_TRUE(changes.empty());
  run_queue();
  // One changed field and two registered callbacks give two entries, again the newest callback
  // first. Both carry the index of `hp`.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], (std::pair<std::string, int>{"new", hp}));
  EXPECT_EQ(changes[1], (std::pair<std::string, int>{"old field.set", hp}));

  // Detach: the preliminary pass keeps the instances, the main pass removes
  // exactly the set's after the callbacks read them.
  calls.clear();
  notify_modifier_detach(w_, true, kHealth, set);
  EXPECT_EQ(blk::instance_count(blocks.data), 3);
  notify_modifier_detach(w_, false, kHealth, set);
  // The single detach callback runs once per pass. In the main pass it could still read both
  // handles, so the removal comes after it.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].entities, (std::vector<u32>{a, b}));
  EXPECT_EQ(blk::instance_count(blocks.data), 1);
  // The survivor is the second instance of a, which has moved from index 2 to index 0. An index
  // kept across a removal would therefore point at the wrong place.
  EXPECT_EQ(blk::get_handle(blocks.data, blk::get_instance_at(blocks.data, 0)), a);
  EXPECT_FALSE(modifier_has(kHealth, b));
  vexa::set::destroy(set);

  // Destroy reports nothing; the removal is the detach's.
  Out<ModifierLoadResult> none;
  modifier_destroy(kHealth, a, none);
  EXPECT_EQ(none.size, 0u);
  // The instance left over from the detach is still there, so destroying the modifier did not
  // remove it.
  EXPECT_TRUE(modifier_has(kHealth, a));
}

// A destroyed entity's instances leave its world's data blocks; a destroyed
// world's data blocks leave the block store, and changes queued for them
// reach no callback.
TEST_F(ModifierBlocksTest, DataBlocksGoWithTheirEntitiesAndWorld) {
  int changed = 0;
  on_modifier_changed(kHealth, [&](World, ID32, blk::BlockStruct, blk::BlockInstance, i32, i32, bool) { ++changed; });
  const World w2 = create_world(id("w2"));
  const u32 a = create_entity(w_), b = create_entity(w_), c = create_entity(w2);
  Out<ModifierLoadResult> results;
  for (u32 e : {a, b, c}) modifier_create(kHealth, e, results);
  // The handles are taken while both worlds exist, so that they can be tested for validity after
  // the worlds are gone.
  const blk::BlockStruct data = modifier_get_blocks(w_, kHealth).data;
  const blk::BlockStruct data2 = modifier_get_blocks(w2, kHealth).data;
  // Only a and b count here; c lives in the other world, which has a data block of its own for the
  // same type.
  ASSERT_EQ(blk::instance_count(data), 2);
  // No detach is notified first: the destruction of the entity has to clear the instance by
  // itself.
  destroy_entity_now(Entity{w_, a});
  EXPECT_EQ(blk::instance_count(data), 1);
  EXPECT_EQ(blk::get_instance(data, a), 0u);
  EXPECT_TRUE(modifier_has(kHealth, b));
  EXPECT_EQ(blk::get_handle(data, blk::get_instance_at(data, 0)), b);

  const int hp = blk::field_index(data2, id("hp"));
  // The change is queued but the queue is not run before the world goes. The event is then still
  // waiting for a data block that no longer exists, and running the queue must drop it.
  blk::field_set_value(data2, blk::get_instance(data2, c), hp, 0, 3.0);
  ASSERT_TRUE(destroy_world(w2));
  EXPECT_FALSE(blk::valid(data2));
  EXPECT_TRUE(blk::valid(data));
  run_queue();
  EXPECT_EQ(changed, 0);
  ASSERT_TRUE(destroy_world(w_));
  EXPECT_FALSE(blk::valid(data));
  w_ = create_world(id("w"));  // the fixture's world, for its teardown
}

TEST_F(ModifierBlocksTest, ATypeWithoutSchemaIsRefusedWithoutCallbacksOrInstances) {
  const u32 e = create_entity(w_);
  Out<ModifierLoadResult> results;
  modifier_create(id("vexa: test/nothing.modifier"), e, results);
  // Nothing is appended for a refused type, so a caller that attaches everything in the results
  // has nothing to attach.
  EXPECT_EQ(results.size, 0u);
  EXPECT_TRUE(logged("no block schema has the modifier type `vexa: test/nothing.modifier`"));
  EXPECT_FALSE(modifier_has(id("vexa: test/nothing.modifier"), e));
}

TEST_F(ModifierBlocksTest, TypedBlocksComeFromModifierDataAndBadDataIsRefused) {
  using vexa::pack::TypedBlockDef;
  using vexa::pack::TypedField;
  // A number field is stored as the eight raw bytes of the double, under the hash of its name.
  auto number = [](const char* key, double v) {
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);
    return TypedField{vexa::hash32(key), (u32)blk::BlockFieldType::number, b};
  };
  const TypedBlockDef data{kSelectorData, {number("speed", 2.5)}};
  const TypedBlockDef world{kSelectorWorld, {number("gravity", 9.8)}};
  const TypedBlockDef runtime{kSelectorRuntime, {}};
  const ID32 good = id("vexa: test/mover"), two = id("vexa: test/two"), twice = id("vexa: test/twice"),
             missing = id("vexa: test/missing");
  // The data is written twice, once for the pointer and once for the size. Both temporaries live
  // until the call has returned. The order runtime, data, world shows that a definition is found
  // by its selector and not by its position.
  ASSERT_TRUE(vexa::assets::add_modifier(good, vexa::pack::write_modifier_data({runtime, data, world}).data(),
                                         vexa::pack::write_modifier_data({runtime, data, world}).size()));
  const Bytes two_bytes = vexa::pack::write_modifier_data({data, world});
  ASSERT_TRUE(vexa::assets::add_modifier(two, two_bytes.data(), two_bytes.size()));
  // Three definitions, so the count is right, but `data` comes twice and `runtime` not at all.
  // This reaches the second check, where the two definitions above already stop at the count.
  const Bytes twice_bytes = vexa::pack::write_modifier_data({data, data, world});
  ASSERT_TRUE(vexa::assets::add_modifier(twice, twice_bytes.data(), twice_bytes.size()));

  const u32 d = modifier_get_block(w_, good, kSelectorData);
  const u32 wb = modifier_get_block(w_, good, kSelectorWorld);
  ASSERT_NE(d, 0u);
  ASSERT_NE(wb, 0u);
  // A definition without fields still gives a block.
  EXPECT_NE(modifier_get_block(w_, good, kSelectorRuntime), 0u);
  EXPECT_EQ(modifier_get_block(w_, good, id("other")), 0u);
  EXPECT_EQ(vexa::block::get_type(d), kSelectorData);
  // A new slot starts with the value from the definition, here 2.5.
  const u32 slot = vexa::block::add(d);
  EXPECT_EQ(vexa::block::get_number(d, slot, vexa::hash32("speed")), 2.5);
  EXPECT_EQ(modifier_get_block(w_, good, kSelectorData), d);  // made once

  // Bad data is refused as a whole: the `world` definition in the first two is fine by itself, yet
  // it gives no block either. The three log lines below belong to the three cases in order.
  for (ID32 bad : {two, twice, missing}) {
    EXPECT_EQ(modifier_get_block(w_, bad, kSelectorData), 0u) << vexa::names::get_or_unknown(bad);
    EXPECT_EQ(modifier_get_block(w_, bad, kSelectorWorld), 0u);
  }
  EXPECT_TRUE(logged("does not hold 3 block definitions"));
  EXPECT_TRUE(logged("`data`, `world` and `runtime` once each"));
  EXPECT_TRUE(logged("the modifier data is not loaded by the asset system?"));
}

}  // namespace
}  // namespace world_test
