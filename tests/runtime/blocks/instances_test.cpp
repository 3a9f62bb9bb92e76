// Live blocks made from definitions: instances, positions, user handles,
// nested object blocks and per-instance copies of array defaults.

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "blocks_fixture.h"

using namespace vexa::blocks;
using blocks_test::BlocksTest;
using blocks_test::contains;
using blocks_test::LogCapture;

namespace {

const char* kUnit = R"(block = {
  types = [ { name = "stats" fields = [ { name = "hp" type = "int32" default = 10 } ] } ]
  fields = [
    { name = "speed" type = "number" default = 1.5 }
    { name = "tags" type = "[int32]" count = 2 default = [7, 8, 9] }
    { name = "stats" type = ".stats" }
    { name = "children" type = "[.stats]" count = 2 }
  ] })";

class InstancesTest : public BlocksTest {
 protected:
  void SetUp() override {
    BlocksTest::SetUp();
    ASSERT_NE(define("unit", kUnit), 0u);
    block = create(vexa::id32("unit"));
    ASSERT_NE(block, 0u);
  }
  f64 speed(BlockInstance i) { return field_get_number(block, i, 0); }
  BlockStruct block = 0;
};

TEST_F(InstancesTest, NewBlockReadsDefaultsThroughInstanceZero) {
  EXPECT_EQ(instance_count(block), 0);
  EXPECT_EQ(speed(0), 1.5);
  EXPECT_EQ(field_array_count(block, 0, 1), 3);
  EXPECT_TRUE(valid(block));
  EXPECT_FALSE(valid(0));
}

TEST_F(InstancesTest, UndefinedTypeGivesNoBlockAndNoMessage) {
  LogCapture log;
  EXPECT_EQ(create(vexa::id32("never")), 0u);
  EXPECT_EQ(log.take(), "");
}

TEST_F(InstancesTest, UserHandles) {
  const BlockInstance a = add(block, 0);
  EXPECT_EQ(get_handle(block, a), a);
  EXPECT_EQ(get_instance(block, a), a);
  const BlockInstance b = add(block, 42);
  EXPECT_EQ(get_instance(block, 42), b);
  // A user handle given again moves to the new instance.
  const BlockInstance c = add(block, 42);
  EXPECT_EQ(get_instance(block, 42), c);
  // Removing the earlier instance keeps the newer mapping.
  ASSERT_TRUE(remove(block, b));
  EXPECT_EQ(get_instance(block, 42), c);

  // Re-handled: both user handles find it until it is removed.
  ASSERT_TRUE(set_handle(block, a, 100));
  EXPECT_EQ(get_instance(block, a), a);
  EXPECT_EQ(get_instance(block, 100), a);
  EXPECT_EQ(get_handle(block, a), 100u);
  ASSERT_TRUE(remove(block, a));
  EXPECT_FALSE(vx::hash::has(get_data(block)->handle_map, 100));
  EXPECT_EQ(get_instance(block, 100), 0u);
  EXPECT_EQ(get_instance(block, a), 0u) << "the stale mapping names a dead instance";

  EXPECT_FALSE(get_transient(block, c));
  ASSERT_TRUE(set_transient(block, c, true));
  EXPECT_TRUE(get_transient(block, c));
}

TEST_F(InstancesTest, RemovalMovesTheLastPosition) {
  BlockInstance i[3];
  for (int k = 0; k < 3; ++k) {
    i[k] = add(block, 0);
    field_set_value(block, i[k], 0, 0, 10.0 * (k + 1));
  }
  EXPECT_EQ(get_instance_at(block, 0), i[0]);
  ASSERT_TRUE(remove(block, i[0]));
  EXPECT_EQ(instance_count(block), 2);
  EXPECT_EQ(get_instance_at(block, 0), i[2]);
  EXPECT_EQ(speed(i[2]), 30.0);
  EXPECT_EQ(speed(i[1]), 20.0);
  EXPECT_EQ(field_array_count(block, i[2], 1), 3);
  EXPECT_EQ(get_data(block)->fields[0].field->size, 3u);

  LogCapture log;
  EXPECT_EQ(get_instance_at(block, 2), 0u);
  EXPECT_EQ(get_instance_at(block, -1), 0u);
  EXPECT_FALSE(remove(block, i[0]));
  const std::string text = log.take();
  EXPECT_TRUE(contains(text, "get_instance_at / check failed: index < slot_count"));
  EXPECT_TRUE(contains(text, "get_instance_at / check failed: index >= 0"));
  EXPECT_TRUE(contains(text, "invalid instance handle"));
  EXPECT_TRUE(contains(text, "parray::valid(*this, i)"));
}

TEST_F(InstancesTest, StaleInstancesNeverReachTheDefaults) {
  const BlockInstance a = add(block, 0);
  ASSERT_TRUE(remove(block, a));
  LogCapture log;
  EXPECT_FALSE(field_set_value(block, a, 0, 0, 99.0));
  EXPECT_EQ(field_get_number(block, a, 0), 0.0);
  EXPECT_EQ(get_handle(block, a), 0u);
  EXPECT_FALSE(set_handle(block, a, 5));
  field_array_add(block, a, 1);
  EXPECT_TRUE(contains(log.take(), "invalid instance handle"));
  EXPECT_EQ(speed(0), 1.5);
  EXPECT_EQ(field_array_count(block, 0, 1), 3);
}

TEST_F(InstancesTest, FilterHandles) {
  const BlockInstance i1 = add(block, 1);
  const BlockInstance i3 = add(block, 3);
  add(block, 2);
  for (bool descending : {false, true}) {
    vx::Array<u32> handles(vx::memory::default_allocator());
    for (u32 h : {3u, 99u, 1u}) vx::array::push_back(handles, h);
    vx::Array<BlockInstance> out(vx::memory::default_allocator());
    filter_handles(block, handles, out, descending);
    EXPECT_EQ(handles.size, 2u);
    ASSERT_EQ(out.size, 2u);
    EXPECT_EQ(out[0], descending ? i3 : i1);
    EXPECT_EQ(out[1], descending ? i1 : i3);
  }
}

TEST_F(InstancesTest, EveryInstanceGetsItsOwnNestedBlock) {
  const BlockInstance a = add(block, 0), b = add(block, 0);
  const BlockStruct na = field_get_object(block, a, 2), nb = field_get_object(block, b, 2);
  const BlockStruct n0 = field_get_object(block, 0, 2);
  ASSERT_NE(na, 0u);
  ASSERT_NE(nb, 0u);
  EXPECT_NE(na, nb);
  EXPECT_NE(n0, na);
  EXPECT_EQ(instance_count(na), 1);
  EXPECT_EQ(get_type_id(na).type, vexa::hash32("stats"));
  const BlockInstance first = get_instance_at(na, 0);
  EXPECT_EQ(field_get(na, first, 0).value[0], 10);
  field_set_value(na, first, 0, 0, (i32)55);
  EXPECT_EQ(field_get(nb, get_instance_at(nb, 0), 0).value[0], 10);
  // Arrays of objects start empty in a new instance, with the declared room.
  EXPECT_EQ(field_array_count(block, a, 3), 0);
  EXPECT_EQ(field_array_capacity(block, a, 3), 2);
}

TEST_F(InstancesTest, ArrayDefaultsAreCopiedPerInstance) {
  const BlockInstance a = add(block, 0), b = add(block, 0);
  for (BlockInstance i : {a, b}) {
    ASSERT_EQ(field_array_count(block, i, 1), 3);
    for (int k = 0; k < 3; ++k) {
      EXPECT_STREQ(field_array_get_element_id(block, i, 1, k).id, field_array_get_element_id(block, 0, 1, k).id);
      EXPECT_EQ(field_array_get_element_order(block, i, 1, k), k);
      EXPECT_EQ(field_get_element(block, i, 1, k).value[0], 7 + k);
    }
    EXPECT_EQ(field_get_modified(block, i, 1), 0) << "the copy's changed flag is 0";
  }
  // The copies do not share storage: the default's view is dynamic (3 > 2).
  field_array_remove(block, a, 1, 0);
  field_set_value(block, b, 1, 1, (i32)80);
  EXPECT_EQ(field_array_count(block, a, 1), 2);
  EXPECT_EQ(field_array_count(block, b, 1), 3);
  EXPECT_EQ(field_array_count(block, 0, 1), 3);
  EXPECT_EQ(field_get_element(block, 0, 1, 1).value[0], 8);
  EXPECT_EQ(field_get_element(block, b, 1, 1).value[0], 80);
  // Nor is the definition touched through instance 0 of a live block.
  field_array_clear(block, 0, 1);
  const BlockStruct other = create(vexa::id32("unit"));
  EXPECT_EQ(field_array_count(other, 0, 1), 3);
}

TEST_F(InstancesTest, AddInstanceNoResizeAndResize) {
  BlockStructData* data = get_data(block);
  const BlockInstance a = add_instance_no_resize(data, 9);
  const BlockInstance b = add_instance_no_resize(data, 0);
  resize_instances(data, 2);
  EXPECT_EQ(instance_count(block), 2);
  EXPECT_EQ(get_instance(block, 9), a);
  EXPECT_EQ(get_handle(block, b), b);
  EXPECT_EQ(speed(b), 1.5);
  EXPECT_NE(field_get_object(block, b, 2), 0u);
}

// A local type declared again can come to hold itself, directly or through
// another local type: its field named the earlier declaration, which the new
// one replaced. Making such a block ends, with 0 where the type would recur.
TEST_F(BlocksTest, LocalTypesHoldingThemselvesEnd) {
  struct Case {
    const char* name;
    const char* text;
    int depth;  // nested blocks below the block's own field before a 0
  };
  const Case cases[] = {
      {"selfy",
       R"(block = { types = [ { name = "node" fields = [ { name = "child" type = ".node" } ] } ]
                   fields = [ { name = "n" type = ".node" } ] })",
       1},
      {"mutual",
       R"(block = { types = [ { name = "a" fields = [ { name = "b" type = ".b" } ] }
                            { name = "b" fields = [ { name = "a" type = ".a" } ] } ]
                   fields = [ { name = "n" type = ".a" } ] })",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(define(c.name, c.text), 0u);
    ASSERT_NE(define(c.name, c.text), 0u);
    LogCapture log;
    const BlockStruct block = create(vexa::id32(c.name));
    ASSERT_NE(block, 0u);
    const BlockInstance i = add(block, 0);
    EXPECT_TRUE(contains(log.take(), "holds itself; its nested block is 0\n"));
    // Follow the chain of nested blocks from the instance's field.
    BlockStruct at = field_get_object(block, i, 0);
    int depth = 0;
    while (at != 0 && depth < 10) {
      ASSERT_EQ(instance_count(at), 1);
      at = field_get_object(at, get_instance_at(at, 0), 0);
      ++depth;
    }
    EXPECT_EQ(depth, c.depth);
  }
}

// A chain of distinct local object types: each level doubles the blocks made
// (a nested block's default position holds a nested block too), so the chain
// is cut after ten levels.
TEST_F(BlocksTest, LongChainsOfLocalObjectTypesAreCut) {
  // Declared last first, so that every field finds the type it names.
  std::string reversed;
  for (int k = 12; k >= 0; --k)
    reversed += k == 12 ? "{ name = \"t12\" fields = [ { name = \"next\" type = \"int32\" } ] }\n"
                        : "{ name = \"t" + std::to_string(k) + "\" fields = [ { name = \"next\" type = \".t" +
                              std::to_string(k + 1) + "\" } ] }\n";
  ASSERT_NE(define("chain", "block = { types = [ " + reversed + " ] fields = [ { name = \"n\" type = \".t0\" } ] }"),
            0u);
  LogCapture log;
  const BlockStruct block = create(vexa::id32("chain"));
  ASSERT_NE(block, 0u);
  const BlockInstance i = add(block, 0);
  EXPECT_TRUE(contains(log.take(), "nests object types too deep; its nested block is 0\n"));
  BlockStruct at = field_get_object(block, i, 0);
  int depth = 0;
  while (at != 0 && depth < 20) {
    ++depth;
    if (field_type(at, 0) != BlockFieldType::object) break;
    at = field_get_object(at, get_instance_at(at, 0), 0);
  }
  EXPECT_EQ(depth, 10);
}

// Reads by handle take a fast path with its own handle lookup; a random run
// of adds and removes checks it against a model for live and dead handles.
TEST_F(InstancesTest, ReadsFollowEveryAddAndRemove) {
  std::vector<std::pair<BlockInstance, f64>> live;
  std::vector<BlockInstance> dead;
  u32 seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  LogCapture log;
  for (int step = 0; step < 2000; ++step) {
    if (live.empty() || next() % 3 != 0) {
      const BlockInstance h = add(block, 0);
      ASSERT_NE(h, 0u);
      const f64 v = (f64)step + 0.25;
      ASSERT_TRUE(field_set_value(block, h, 0, 0, v));
      live.emplace_back(h, v);
    } else {
      const size_t k = next() % live.size();
      ASSERT_TRUE(remove(block, live[k].first));
      dead.push_back(live[k].first);
      live[k] = live.back();
      live.pop_back();
    }
    if (step % 97 == 0 || step == 1999) {
      for (const auto& [h, v] : live) ASSERT_EQ(speed(h), v) << "step " << step;
      for (BlockInstance h : dead) ASSERT_EQ(speed(h), 0.0) << "step " << step;
      ASSERT_EQ(instance_count(block), (int)live.size());
    }
  }
  EXPECT_EQ(speed(0), 1.5);
  // Block handles that name no live block read as zero.
  for (BlockStruct b : {0u, block + 1, block ^ (1u << 21), 0xFFFFFFFFu}) EXPECT_EQ(field_get_number(b, 0, 0), 0.0);
}

TEST_F(InstancesTest, RemovalMovesTheModifiedFlagsWithTheValues) {
  // Which of three instances had its speed written, and which is removed;
  // the instances left must report exactly the writes they had.
  struct Case {
    int written;
    int removed;
  };
  for (const Case c : {Case{2, 0}, Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{0, 2}}) {
    SCOPED_TRACE(testing::Message() << "written " << c.written << ", removed " << c.removed);
    const BlockStruct b = create(vexa::id32("unit"));
    BlockInstance i[3];
    for (int k = 0; k < 3; ++k) i[k] = add(b, 0);
    field_set_value(b, i[c.written], 0, 0, 99.0);
    ASSERT_TRUE(remove(b, i[c.removed]));
    for (int k = 0; k < 3; ++k) {
      if (k == c.removed) continue;
      EXPECT_EQ(field_get_modified(b, i[k], 0), k == c.written ? 1 : 0) << k;
      EXPECT_EQ(field_get_number(b, i[k], 0), k == c.written ? 99.0 : 1.5) << k;
    }
  }
}

// Destroying a block frees it and drops its listeners, also for a change
// already queued; the nested blocks of its object positions (defaults, plain
// fields and array elements) go at the end of the frame; other blocks stay.
TEST_F(InstancesTest, DestroyFreesTheBlockItsNestedBlocksAndListeners) {
  const BlockStruct other = create(vexa::id32("unit"));
  const BlockInstance a = add(block, 5);
  field_array_add(block, a, 3);
  const BlockStruct defaults = field_get_object(block, 0, 2);
  const BlockStruct stats = field_get_object(block, a, 2);
  const BlockStruct child = field_get_object(block, a, 3, 0);
  for (BlockStruct b : {defaults, stats, child}) ASSERT_TRUE(valid(b));
  int heard = 0;
  ASSERT_NE(listen(block, [&](vexa::ID32, BlockStruct, BlockInstance, int, int, bool) { ++heard; }), 0u);
  field_set_value(block, a, 0, 0, 2.0);  // delivered through the tick queue
  EXPECT_TRUE(destroy(block));
  EXPECT_FALSE(valid(block));
  free_unheld();
  for (BlockStruct b : {defaults, stats, child}) EXPECT_FALSE(valid(b));
  EXPECT_TRUE(valid(other));
  EXPECT_TRUE(valid(field_get_object(other, 0, 2)));
  run_queue();
  EXPECT_EQ(heard, 0);
  {
    LogCapture log;
    EXPECT_FALSE(destroy(block));
    EXPECT_FALSE(destroy(0));
    EXPECT_TRUE(contains(log.take(), "destroy / invalid block handle"));
  }
  // The freed slots serve new blocks.
  const BlockStruct again = create(vexa::id32("unit"));
  ASSERT_NE(again, 0u);
  const BlockInstance i = add(again, 7);
  EXPECT_EQ(get_instance(again, 7), i);
  EXPECT_EQ(field_get_number(again, i, 0), 1.5);
}

TEST_F(InstancesTest, RemovalFreesTheNestedBlocksTheInstanceOwned) {
  const BlockInstance a = add(block, 1), b = add(block, 2);
  field_array_add(block, a, 3);
  const BlockStruct defaults = field_get_object(block, 0, 2);
  const BlockStruct stats_a = field_get_object(block, a, 2), stats_b = field_get_object(block, b, 2);
  const BlockStruct child_a = field_get_object(block, a, 3, 0);
  for (BlockStruct n : {defaults, stats_a, stats_b, child_a}) ASSERT_TRUE(valid(n));
  field_set_value(stats_b, get_instance_at(stats_b, 0), 0, 0, (i32)77);
  ASSERT_TRUE(remove(block, a));
  // They go at the end of the frame.
  EXPECT_TRUE(valid(stats_a));
  free_unheld();
  EXPECT_FALSE(valid(stats_a));
  EXPECT_FALSE(valid(child_a));
  EXPECT_EQ(instance_count(stats_a), 0);
  // The instance that moved into the freed position keeps its own nested block.
  EXPECT_TRUE(valid(defaults));
  EXPECT_EQ(field_get_object(block, b, 2), stats_b);
  ASSERT_TRUE(valid(stats_b));
  EXPECT_EQ(field_get(stats_b, get_instance_at(stats_b, 0), 0).value[0], 77);
  ASSERT_TRUE(remove(block, b));
  free_unheld();
  EXPECT_FALSE(valid(stats_b));
  EXPECT_TRUE(valid(block));
  EXPECT_TRUE(valid(defaults));
}

TEST_F(InstancesTest, RemovalKeepsTheBlockANestedValuePointsBackTo) {
  // A script may store any block handle in an `object` value, its own block's
  // included: removing the instance frees the nested chain, never the block.
  const BlockInstance a = add(block, 1);
  const BlockStruct stats = field_get_object(block, a, 2);
  field_array_add(block, a, 3);
  ASSERT_TRUE(field_set_value(block, a, 3, 0, block));
  ASSERT_TRUE(remove(block, a));
  free_unheld();
  EXPECT_TRUE(valid(block));
  EXPECT_FALSE(valid(stats));
  EXPECT_EQ(instance_count(block), 0);
  const BlockInstance again = add(block, 5);
  EXPECT_EQ(get_instance(block, 5), again);
}

TEST_F(InstancesTest, AddRemoveCyclesLeaveTheLiveBlocksWhereTheyStarted) {
  vx::Allocator& heap = vx::memory::default_allocator();
  const BlockInstance kept = add(block, 99);
  // A first cycle sizes the columns; from then on nothing the cycles make
  // stays past the end of the frame.
  remove(block, add(block, 1));
  free_unheld();
  const u32 blocks_before = state()->blocks.count();
  const u32 bytes_before = heap.total_allocated();
  constexpr int kCycles = 4000;
  for (int k = 0; k < kCycles; ++k) {
    const BlockInstance i = add(block, 1);
    field_array_add(block, i, 3);
    ASSERT_TRUE(remove(block, i));
    free_unheld();
  }
  EXPECT_EQ(state()->blocks.count(), blocks_before);
  EXPECT_EQ(instance_count(block), 1);
  EXPECT_TRUE(valid(field_get_object(block, kept, 2)));
  // Each of the two nested blocks a cycle makes takes more than a kilobyte;
  // what stays is the handle pool's record of each freed slot, a few bytes
  // (twice that while the pool's arrays have just doubled).
  const i64 grown = (i64)heap.total_allocated() - (i64)bytes_before;
  EXPECT_LT(grown, (i64)kCycles * 256) << grown / kCycles << " bytes a cycle";
}

// An instance's `object` values may be given any block: the nested blocks of
// another instance, of the defaults or of another block, a block of its own
// (as a game or the engine makes), a snapshot. Removing the instance, or
// destroying its whole block, frees (at the end of the frame) only the nested
// blocks made for it; the blocks it was given stay. The ones made for it that
// its values let go of go at the end of the frame in which the values took
// the given block.
TEST_F(InstancesTest, RemovalFreesOnlyTheNestedBlocksMadeForTheInstance) {
  const BlockInstance other = add(block, 2);
  field_array_add(block, other, 3);
  const BlockStruct game = create(vexa::id32("unit"));
  const BlockInstance game_instance = add(game, 1);
  const struct {
    const char* what;
    BlockStruct held;
  } sources[] = {
      {"another instance's nested block", field_get_object(block, other, 2)},
      {"another instance's array element", field_get_object(block, other, 3, 0)},
      {"the defaults' nested block", field_get_object(block, 0, 2)},
      {"a block of its own", game},
      {"a nested block of another block", field_get_object(game, game_instance, 2)},
      {"a snapshot", snapshot_instance(game, game_instance)},
  };
  for (const auto& ending : {"instances removed", "block destroyed"}) {
    const bool whole = std::string(ending) == "block destroyed";
    for (const auto& source : sources) {
      SCOPED_TRACE(std::string(ending) + ", " + source.what);
      ASSERT_TRUE(valid(source.held));
      const int held_count = instance_count(source.held);
      const BlockStruct holder = whole ? create(vexa::id32("unit")) : block;
      // `a` holds the block as an array element beside one made for it,
      // `b` as its nested value.
      const BlockInstance a = add(holder, 7), b = add(holder, 8);
      field_array_add(holder, a, 3);
      field_array_add(holder, a, 3);
      const BlockStruct made[] = {field_get_object(holder, a, 2), field_get_object(holder, a, 3, 0)};
      const BlockStruct let_go[] = {field_get_object(holder, a, 3, 1), field_get_object(holder, b, 2)};
      ASSERT_TRUE(field_set_value(holder, a, 3, 1, source.held));
      ASSERT_TRUE(field_set_value(holder, b, 2, 0, source.held));
      for (BlockStruct l : let_go) EXPECT_TRUE(valid(l));
      free_unheld();
      for (BlockStruct l : let_go) EXPECT_FALSE(valid(l));
      if (whole) {
        ASSERT_TRUE(destroy(holder));
      } else {
        ASSERT_TRUE(remove(holder, a));
        ASSERT_TRUE(remove(holder, b));
      }
      free_unheld();
      EXPECT_TRUE(valid(source.held));
      EXPECT_EQ(instance_count(source.held), held_count);
      for (BlockStruct m : made) EXPECT_FALSE(valid(m));
    }
  }
  for (const auto& source : sources) EXPECT_TRUE(valid(source.held)) << source.what;
  EXPECT_TRUE(valid(block));
  EXPECT_EQ(instance_count(block), 1);
}

// Each way a value lets go of the nested block made for it frees that block
// at the end of the frame: a handle to it kept elsewhere then reads as
// invalid, as after removal. A
// block the value was given instead (a game's own, the engine's, another
// instance's) stays, and so does every other nested block of the instance.
TEST_F(InstancesTest, NestedBlocksAValueLetsGoOfAreFreed) {
  const BlockStruct game = create(vexa::id32("unit"));
  const BlockInstance donor = add(block, 3);
  field_array_add(block, donor, 3);
  const BlockStruct donor_stats = field_get_object(block, donor, 2);
  const BlockStruct donor_child = field_get_object(block, donor, 3, 0);
  const struct {
    const char* what;
    int field;  // 2: the nested value; 3: element 0 of the array
    std::function<void(BlockInstance)> let_go;
  } ways[] = {
      {"another block set", 2, [&](BlockInstance i) { field_set_value(block, i, 2, 0, game); }},
      {"0 set", 2, [&](BlockInstance i) { field_set_value(block, i, 2, 0, (BlockStruct)0); }},
      {"another instance's block set", 2, [&](BlockInstance i) { field_set_value(block, i, 2, 0, donor_stats); }},
      {"another block set in the element", 3, [&](BlockInstance i) { field_set_value(block, i, 3, 0, game); }},
      {"element removed", 3, [&](BlockInstance i) { field_array_remove(block, i, 3, 0); }},
      {"array cleared", 3, [&](BlockInstance i) { field_array_clear(block, i, 3); }},
      {"array resized to none", 3, [&](BlockInstance i) { field_array_resize(block, i, 3, 0); }},
      {"snapshot applied (nested value)", 2,
       [&](BlockInstance i) { ASSERT_TRUE(apply_snapshot(block, i, snapshot_instance(block, donor))); }},
      {"snapshot applied (element)", 3,
       [&](BlockInstance i) { ASSERT_TRUE(apply_snapshot(block, i, snapshot_instance(block, donor))); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    const BlockInstance i = add(block, 7);
    field_array_add(block, i, 3);
    field_array_add(block, i, 3);
    const BlockStruct held = way.field == 2 ? field_get_object(block, i, 2) : field_get_object(block, i, 3, 0);
    const BlockStruct other = way.field == 2 ? field_get_object(block, i, 3, 1) : field_get_object(block, i, 2);
    ASSERT_TRUE(valid(held));
    way.let_go(i);
    EXPECT_TRUE(valid(held));
    free_unheld();
    EXPECT_FALSE(valid(held));
    EXPECT_EQ(instance_count(held), 0);
    // What the instance holds now is alive, and the rest is untouched.
    const BlockStruct now = field_get_object(block, i, 2);
    EXPECT_TRUE(now == 0 || valid(now));
    for (int k = 0; k < field_array_count(block, i, 3); ++k) EXPECT_TRUE(valid(field_get_object(block, i, 3, k)));
    if (std::string(way.what).rfind("snapshot", 0) != 0) {
      EXPECT_TRUE(valid(other));
    }
    for (BlockStruct kept : {game, donor_stats, donor_child, field_get_object(block, 0, 2)}) EXPECT_TRUE(valid(kept));
    ASSERT_TRUE(remove(block, i));
  }
  EXPECT_EQ(instance_count(game), 0);
  EXPECT_EQ(field_get_object(block, donor, 2), donor_stats);
}

// A nested block shared by several values stays while one of them holds it.
// A handle an instance holds after the block it names went (a game destroyed
// it) is refused cleanly by every reader: copies, snapshots, both written
// forms and the modified flags treat it as no block.
TEST_F(InstancesTest, HandlesLeftByADestroyedBlockAreReadAsNoBlock) {
  const BlockInstance a = add(block, 1), b = add(block, 2);
  field_array_resize(block, a, 3, 3);
  const BlockStruct shared = field_get_object(block, a, 3, 0);
  // b's value and a's element 2 name a's element 0; element 1 names it too.
  ASSERT_TRUE(field_set_value(block, b, 2, 0, shared));
  ASSERT_TRUE(field_set_value(block, a, 3, 1, shared));
  ASSERT_TRUE(field_set_value(block, a, 3, 2, shared));
  // Elements 1 and 2 let go of their own blocks; clearing the array lets go
  // of the shared one three times, but b's value still holds it.
  int heard = 0;
  ASSERT_NE(listen(shared, [&](vexa::ID32, BlockStruct, BlockInstance, int, int, bool) { ++heard; }), 0u);
  field_set_value(shared, get_instance_at(shared, 0), 0, 0, (i32)5);
  field_array_clear(block, a, 3);
  free_unheld();
  ASSERT_TRUE(valid(shared));
  EXPECT_EQ(field_get(shared, get_instance_at(shared, 0), 0).value[0], 5);
  ASSERT_TRUE(destroy(shared));
  run_queue();
  EXPECT_EQ(heard, 0);
  EXPECT_EQ(field_get_object(block, b, 2), shared);
  EXPECT_EQ(field_get_modified(block, b, 2), 0);
  const BlockStruct snap = snapshot_instance(block, b);
  ASSERT_TRUE(valid(snap));
  EXPECT_EQ(field_get_object(snap, get_instance_at(snap, 0), 2), 0u);
  BlockStructData* copy = clone_block(vx::memory::default_allocator(), get_data(block));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(field_get_object(copy->handle, get_instance(copy->handle, 2), 2), 0u);
  u64 size = 0;
  u8* bytes = compile_to_bytes(block, &size);
  vx::memory::default_allocator().deallocate(bytes);
  std::free(compile_to_vx(block));
  // The value goes on taking blocks, and one applied over it is its own.
  ASSERT_TRUE(apply_snapshot(block, b, snapshot_instance(block, a)));
  const BlockStruct fresh = field_get_object(block, b, 2);
  ASSERT_TRUE(valid(fresh));
  ASSERT_TRUE(remove(block, b));
  free_unheld();
  EXPECT_FALSE(valid(fresh));
  EXPECT_TRUE(valid(field_get_object(block, a, 2)));
}

// A snapshot applied from the same block, or holding the very blocks the
// instance holds, is copied before what the instance let go of is freed.
TEST_F(InstancesTest, ASnapshotNamingTheInstancesOwnBlocksIsCopiedFirst) {
  const BlockInstance a = add(block, 1), b = add(block, 2);
  field_array_resize(block, b, 3, 2);
  const BlockStruct b_stats = field_get_object(block, b, 2);
  ASSERT_TRUE(field_set_value(b_stats, get_instance_at(b_stats, 0), 0, 0, (i32)31));
  // A snapshot of b given b's own nested block, then applied onto b.
  const BlockStruct snap = snapshot_instance(block, b);
  ASSERT_TRUE(field_set_value(snap, get_instance_at(snap, 0), 2, 0, b_stats));
  ASSERT_TRUE(apply_snapshot(block, b, snap));
  // b lets go of it, but the snapshot's value still holds it.
  free_unheld();
  EXPECT_TRUE(valid(b_stats));
  const BlockStruct copied = field_get_object(block, b, 2);
  ASSERT_TRUE(valid(copied));
  EXPECT_EQ(field_get(copied, get_instance_at(copied, 0), 0).value[0], 31);
  EXPECT_EQ(field_array_count(block, b, 3), 2);
  // The block itself as the snapshot: the values at its first position (a's)
  // onto b.
  const BlockStruct a_stats = field_get_object(block, a, 2);
  ASSERT_TRUE(apply_snapshot(block, b, block));
  free_unheld();
  EXPECT_FALSE(valid(copied));
  const BlockStruct from_a = field_get_object(block, b, 2);
  ASSERT_TRUE(valid(from_a));
  EXPECT_NE(from_a, a_stats);
  EXPECT_TRUE(valid(a_stats));
  EXPECT_EQ(field_array_count(block, b, 3), 0);
}

// Rounds of letting go leave as many live blocks, and about as many bytes, as
// they found, whether each round has a frame of its own or all of them run in
// one frame: every nested block a round makes for a value, including those
// the readers make and then replace, goes when the operation that lets go of
// it ends, as no caller was given its handle.
TEST_F(InstancesTest, LettingGoInRoundsKeepsTheLiveBlocksFlat) {
  vx::Allocator& heap = vx::memory::default_allocator();
  const BlockInstance i = add(block, 1);
  const BlockInstance donor = add(block, 2);
  field_array_resize(block, donor, 3, 3);
  const BlockStruct game = create(vexa::id32("unit"));
  u64 size = 0;
  u8* compiled = compile_to_bytes(block, &size);
  ASSERT_NE(compiled, nullptr);
  const std::string bytes((const char*)compiled, size);
  heap.deallocate(compiled);
  char* text = compile_to_vx(block);
  ASSERT_NE(text, nullptr);
  const std::string vx(text);
  std::free(text);
  const struct {
    const char* what;
    std::function<void()> round;
  } rounds[] = {
      {"array resized to 64 and cleared",
       [&] {
         field_array_resize(block, i, 3, 64);
         field_array_clear(block, i, 3);
       }},
      {"element added and removed",
       [&] {
         field_array_add(block, i, 3);
         field_array_remove(block, i, 3, 0);
       }},
      {"element added and cleared",
       [&] {
         field_array_add(block, i, 3);
         field_array_clear(block, i, 3);
       }},
      {"nested value given a game block and made again",
       [&] {
         field_set_value(block, i, 2, 0, game);
         const BlockStruct snap = snapshot_instance(block, donor);
         ASSERT_TRUE(apply_snapshot(block, i, snap));
         ASSERT_TRUE(destroy(snap));
       }},
      {"snapshot applied",
       [&] {
         const BlockStruct snap = snapshot_instance(block, donor);
         apply_snapshot(block, i, snap);
         destroy(snap);
       }},
      {"compiled bytes read",
       [&] { ASSERT_TRUE(destroy(parse(bytes.data(), bytes.size()))); }},
      {"text read",
       [&] { ASSERT_TRUE(destroy(create_from_vx_text(vexa::id32("round.vx"), vx.c_str(), (int)vx.size()))); }},
      {"instance with nested blocks added and removed",
       [&] {
         const BlockInstance added = add(block, 3);
         field_array_add(block, added, 3);
         ASSERT_TRUE(remove(block, added));
       }},
  };
  // The storage of the live blocks' handle pool and lookup slots.
  const auto pool_bytes = [] {
    const BlocksState* st = state();
    const auto& pool = st->blocks;
    return (i64)vx::array::capacity(pool._items) * sizeof(BlockStructData*) +
           (i64)vx::array::capacity(pool._handles) * 4 + (i64)vx::array::capacity(pool._sparse_to_dense) * 4 +
           (i64)vx::array::capacity(pool._generations) * 4 + (i64)vx::array::capacity(pool._free_indices.storage) * 4 +
           (i64)vx::array::capacity(st->block_slots) * sizeof(BlockSlot);
  };
  constexpr int kRounds = 200;
  for (const auto& r : rounds) {
    for (const bool frames : {true, false}) {
      SCOPED_TRACE(std::string(r.what) + (frames ? ", a frame each" : ", all in one frame"));
      // A first round sizes the columns and views.
      for (int k = 0; k < 2; ++k) {
        r.round();
        free_unheld();
      }
      const u32 blocks_before = state()->blocks.count();
      const u32 indices_before = state()->blocks._sparse_to_dense.size;
      const i64 bytes_before = (i64)heap.total_allocated() - pool_bytes();
      for (int k = 0; k < kRounds; ++k) {
        r.round();
        if (frames) free_unheld();
        ASSERT_EQ(state()->blocks.count(), blocks_before) << "round " << k;
      }
      // Each block made takes a kilobyte or more; none of that stays. The
      // handle pool keeps a record of each freed index (a freed index waits a
      // long while before it serves again, so each block made here took a new
      // one), which is left out.
      const i64 made = (i64)state()->blocks._sparse_to_dense.size - indices_before;
      EXPECT_GE(made, kRounds);
      const i64 grown = (i64)heap.total_allocated() - pool_bytes() - bytes_before;
      EXPECT_LT(grown, kRounds * 64) << grown / made << " bytes a block made";
    }
  }
  EXPECT_TRUE(valid(game));
  EXPECT_EQ(instance_count(block), 2);
}

// A block made under the lookup index of a freed block whose handle was given
// out was itself never given out: once no value holds it, it goes as soon as
// the operation that let go of it ends, as its predecessor's mark went with
// its predecessor.
TEST_F(InstancesTest, ABlockInAFreedIndexStartsNotGivenOut) {
  const struct {
    const char* what;
    std::function<void(BlockInstance)> make, let_go;
  } ways[] = {
      {"array element", [&](BlockInstance i) { field_array_add(block, i, 3); },
       [&](BlockInstance i) { field_array_clear(block, i, 3); }},
      {"instance's nested value", [&](BlockInstance) { add(block, 9); },
       [&](BlockInstance) { ASSERT_TRUE(remove(block, get_instance(block, 9))); }},
  };
  // Freed indices serve again at once, rather than after a million more.
  state()->blocks._min_free = 0;
  const BlockInstance i = add(block, 1);
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    // Blocks of the game's take every index freed so far, so that the next
    // index freed is the next served.
    free_unheld();
    while (state()->blocks._free_indices.size != 0) ASSERT_NE(create(vexa::id32("unit")), 0u);
    // A nested block whose handle the reader gives out, let go of and freed.
    field_array_add(block, i, 3);
    const BlockStruct given = field_get_object(block, i, 3, 0);
    field_array_clear(block, i, 3);
    EXPECT_TRUE(valid(given));
    free_unheld();
    ASSERT_FALSE(valid(given));
    const u32 blocks_before = state()->blocks.count();
    // The next nested block takes its index; no reader gives out its handle.
    way.make(i);
    const BlockSlot& slot = state()->block_slots[vexa::parray<BlockStructData*>::index_of(given)];
    ASSERT_TRUE(valid(slot.handle));
    ASSERT_NE(slot.handle, given);
    const BlockStruct next = slot.handle;
    way.let_go(i);
    EXPECT_FALSE(valid(next));
    EXPECT_EQ(state()->blocks.count(), blocks_before);
  }
}

// The nested blocks that copies and readers make for an instance (appending,
// snapshots, clones, applying a snapshot, compiled bytes, text) are made for
// its values: they go at the end of the frame in which it is removed.
TEST_F(InstancesTest, CopiesAndReadersMakeNestedBlocksTheirInstanceOwns) {
  const BlockInstance source = add(block, 5);
  field_array_add(block, source, 3);
  const BlockInstance target = add(block, 6);
  const struct {
    const char* what;
    std::function<std::pair<BlockStruct, BlockInstance>()> make;
  } makers[] = {
      {"append",
       [&] {
         const BlockStruct from = create(vexa::id32("unit"));
         field_array_add(from, add(from, 9), 3);
         append(block, from);
         return std::pair{block, get_instance(block, 9)};
       }},
      {"instance snapshot",
       [&] {
         const BlockStruct snap = snapshot_instance(block, source);
         return std::pair{snap, get_instance_at(snap, 0)};
       }},
      {"clone",
       [&] {
         const BlockStruct copy = clone_block(vx::memory::default_allocator(), get_data(block))->handle;
         return std::pair{copy, get_instance(copy, 5)};
       }},
      {"applied snapshot",
       [&] {
         apply_snapshot(block, target, snapshot_instance(block, source));
         return std::pair{block, target};
       }},
      {"compiled bytes",
       [&] {
         u64 size = 0;
         u8* bytes = compile_to_bytes(block, &size);
         const BlockStruct read = parse(bytes, size);
         vx::memory::default_allocator().deallocate(bytes);
         return std::pair{read, get_instance(read, 5)};
       }},
      {"text",
       [&] {
         char* text = compile_to_vx(block);
         const std::string vx(text ? text : "");
         std::free(text);
         const BlockStruct read = create_from_vx_text(vexa::id32("copy.vx"), vx.c_str(), (int)vx.size());
         return std::pair{read, read ? get_instance_at(read, 0) : 0u};
       }},
  };
  for (const auto& maker : makers) {
    SCOPED_TRACE(maker.what);
    const auto [holder, instance] = maker.make();
    ASSERT_TRUE(valid(holder));
    ASSERT_NE(instance, 0u);
    const BlockStruct nested = field_get_object(holder, instance, 2);
    ASSERT_TRUE(valid(nested));
    ASSERT_NE(nested, field_get_object(block, source, 2));
    ASSERT_EQ(field_array_count(holder, instance, 3), 1);
    const BlockStruct child = field_get_object(holder, instance, 3, 0);
    ASSERT_TRUE(valid(child));
    ASSERT_NE(child, field_get_object(block, source, 3, 0));
    ASSERT_TRUE(remove(holder, instance));
    free_unheld();
    EXPECT_FALSE(valid(nested));
    EXPECT_FALSE(valid(child));
  }
  EXPECT_TRUE(valid(field_get_object(block, source, 2)));
  EXPECT_TRUE(valid(field_get_object(block, source, 3, 0)));
}

}  // namespace
