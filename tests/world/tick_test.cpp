// The world tick: time by rate, scheduled work fired once per due time across
// frames, transform changes reaching sprites, cameras and listeners (each
// queued call with its own ids, per world), the copying of physics results
// (dead entities skipped, `edit` worlds untouched) and the phases.

#include <map>

#include "tests/world/world_fixture.h"

namespace world_test {
namespace {

using TS = TransformSource;
using vexa::hash32;

class TickTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    w_ = create_world(id("w"));
  }
  WorldData& data() { return *world_find(w_); }
  // Runs what the tick queue holds, as the frame loop does between sections.
  void run_queue() { vexa::runtime::run_sections(0); }
  u32 make(World w, Vec3 p = {}) {
    const u32 e = create_entity(w);
    EXPECT_TRUE(transform_create(nullptr, Entity{w, e}, p, {}, {1, 1, 1}));
    return e;
  }
  static std::vector<u32> set_items(u32 set) {
    std::vector<u32> out;
    for (u32 i = 0; i < vexa::set::count(set); ++i) out.push_back(vexa::set::get(set, i));
    return out;
  }
  World w_ = 0;
};

TEST_F(TickTest, TimeMovesByStepTimesRate) {
  struct Case {
    f64 rate, dt;
    int ticks;
    f64 time;
  };
  for (const Case c : {Case{1, 0.5, 3, 1.5}, Case{2, 0.25, 2, 1.0}, Case{0, 1, 5, 0}, Case{0.5, 0.1, 4, 0.2}}) {
    const World w = create_world(id("rate"));
    world_find(w)->rate = c.rate;
    for (int i = 0; i < c.ticks; ++i) world_tick(w, c.dt);
    EXPECT_DOUBLE_EQ(world_find(w)->time, c.time) << c.rate;
    EXPECT_DOUBLE_EQ(world_tick_ui(w), c.dt * c.rate);
    destroy_world(w);
  }
}

TEST_F(TickTest, ScheduledItemFiresOncePerDueTimeAcrossFrames) {
  int fired = 0, removed = 0;
  u64 removed_user = 0;
  ScheduleCallbacks cb;
  cb.user = 77;
  cb.callback = [&] { ++fired; };
  cb.on_remove = [&](u64 u) { ++removed, removed_user = u; };
  const u32 h = schedule(w_, 1.0, 2, cb);
  ASSERT_NE(h, 0u);
  world_tick(w_, 0.5);
  run_queue();
  EXPECT_EQ(fired, 0);
  // Due now; ticked three times before the queue runs: one firing.
  world_tick(w_, 0.5);
  world_tick(w_, 0.0);
  world_tick(w_, 0.0);
  run_queue();
  EXPECT_EQ(fired, 1);
  // Next due at 2.0.
  world_tick(w_, 0.5);
  run_queue();
  EXPECT_EQ(fired, 1);
  world_tick(w_, 0.5);
  world_tick(w_, 0.5);
  run_queue();
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(removed, 0);
  // The repeat count is used up: removed by the next processing.
  world_tick(w_, 10);
  run_queue();
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(removed_user, 77u);
  EXPECT_FALSE(unschedule(w_, h));
  EXPECT_EQ(removed, 1);
}

TEST_F(TickTest, EndlessItemAtRateZeroFiresOncePerTick) {
  int fired = 0;
  ScheduleCallbacks cb;
  cb.callback = [&] { ++fired; };
  const u32 h = schedule(w_, 0.0, 0, cb);
  data().rate = 0;
  for (int i = 0; i < 3; ++i) {
    world_tick(w_, 1);
    world_tick(w_, 1);
    run_queue();
  }
  EXPECT_EQ(fired, 3);
  EXPECT_DOUBLE_EQ(data().time, 0);
  int removed = 0;
  // unschedule calls the on-remove callback at once; a stale handle does nothing.
  data().tick.schedule.get(h)->on_remove = [&](u64) { ++removed; };
  EXPECT_TRUE(unschedule(w_, h));
  EXPECT_FALSE(unschedule(w_, h));
  EXPECT_EQ(removed, 1);
  world_tick(w_, 1);
  run_queue();
  EXPECT_EQ(fired, 3);
}

TEST_F(TickTest, ItemUnscheduledWhileQueuedDoesNotFire) {
  int fired = 0;
  ScheduleCallbacks cb;
  cb.callback = [&] { ++fired; };
  const u32 h = schedule(w_, 0.1, 0, cb);
  world_tick(w_, 1);
  EXPECT_TRUE(unschedule(w_, h));
  run_queue();
  EXPECT_EQ(fired, 0);
  // The world goes with an item queued: nothing fires, nothing leaks.
  schedule(w_, 0.1, 0, cb);
  world_tick(w_, 1);
  destroy_world(w_);
  run_queue();
  EXPECT_EQ(fired, 0);
}

TEST_F(TickTest, ListenersHearTheirOwnWorldsIdsOnePerSync) {
  const World other = create_world(id("other"));
  const u32 a = make(w_), b = make(w_), c = make(other);
  std::vector<std::vector<u32>> heard_w, heard_other, heard_a;
  transform_listen(w_, [&](u32 set) { heard_w.push_back(set_items(set)); }, 1);
  transform_listen(other, [&](u32 set) { heard_other.push_back(set_items(set)); }, 2);
  transform_listen(Entity{w_, a}, [&](u32 set) { heard_a.push_back(set_items(set)); }, 3);
  // The creations are the first batch; two syncs and two worlds before the queue runs.
  world_tick(w_, 0);
  data().transforms.set_pos(b, 1, 2, 3, TS::user);
  data().transforms.set_pos(b, 2, 2, 3, TS::user);
  world_tick(w_, 0);
  world_tick(other, 0);
  run_queue();
  ASSERT_EQ(heard_w.size(), 2u);
  EXPECT_EQ(heard_w[0], (std::vector<u32>{a, b}));
  EXPECT_EQ(heard_w[1], (std::vector<u32>{b}));
  ASSERT_EQ(heard_other.size(), 1u);
  EXPECT_EQ(heard_other[0], (std::vector<u32>{c}));
  ASSERT_EQ(heard_a.size(), 1u);
  EXPECT_EQ(heard_a[0], (std::vector<u32>{a}));
  bool removed = false;
  const u32 h = transform_listen(w_, [&](u32) { FAIL() << "unlistened"; }, 9);
  data().transforms.set_pos(a, 5, 0, 0, TS::user);
  world_tick(w_, 0);
  EXPECT_EQ(transform_unlisten(w_, h, &removed), 9u);
  EXPECT_TRUE(removed);
  EXPECT_EQ(transform_unlisten(w_, h, &removed), 0u);
  EXPECT_FALSE(removed);
  run_queue();
  EXPECT_EQ(heard_w.size(), 3u);
}

TEST_F(TickTest, Physics2DResultsSkipDeadEntitiesAndEditWorlds) {
  const u32 a = make(w_), b = make(w_), gone = make(w_), bare = create_entity(w_);
  destroy_entity_now(Entity{w_, gone});
  const Body2DResult results[] = {{a, 10, 20, 0.5}, {gone, 1, 1, 0}, {bare, 3, 3, 0}, {b, -4, 5, 0}, {0, 9, 9, 0}};
  apply_body2D_results(data(), results, 5);
  EXPECT_EQ(data().transforms.get_pos_world(a).x, 10);
  EXPECT_EQ(data().transforms.get_pos_world(a).y, 20);
  EXPECT_NEAR(data().transforms.get_euler(a).z, 0.5, 1e-6);
  EXPECT_EQ(data().transforms.get_pos_world(b).x, -4);
  EXPECT_FALSE(data().transforms.has(bare));
  EXPECT_FALSE(data().transforms.has(gone));
  // Physics changes queue with their source, so bodies are not moved back.
  ASSERT_GT(data().transforms.changes.size, 0u);
  EXPECT_EQ(data().transforms.changes.data[data().transforms.changes.size - 1].source, TS::physics);
  world_add_tag(w_, kWorldTagEdit);
  const Body2DResult moved[] = {{a, 0, 0, 0}};
  apply_body2D_results(data(), moved, 1);
  EXPECT_EQ(data().transforms.get_pos_world(a).x, 10);
  const Body3DResult moved3[] = {{a, 0, 0, 0, 0, 0, 0, 1}};
  apply_body3D_results(data(), moved3, 1);
  EXPECT_EQ(data().transforms.get_pos_world(a).x, 10);
}

TEST_F(TickTest, PhasesAreEarlyTickLate) {
  Out<ID32> phases;
  world_get_phases(w_, phases);
  EXPECT_EQ(phases.vec(), (std::vector<ID32>{hash32("early"), hash32("tick"), hash32("late")}));
  vx::array::push_back(*data().tick.phases[1].before, PhaseEntry{id("m"), 1});
  struct Case {
    ID32 phase, selector;
    size_t n;
  };
  for (const Case c : {Case{hash32("tick"), kPhaseBefore, 1}, Case{hash32("tick"), kPhaseOn, 0},
                       Case{hash32("tick"), id("other"), 0}, Case{id("nope"), kPhaseBefore, 0}}) {
    Out<ID32> out;
    world_get_phase_modifiers(w_, c.phase, c.selector, out);
    EXPECT_EQ(out.size, c.n);
  }
  EXPECT_EQ(kPhaseOn, hash32("on"));
  EXPECT_EQ(kPhaseBefore, hash32("before"));
  EXPECT_EQ(kPhaseAfter, hash32("after"));
}

}  // namespace
}  // namespace world_test
