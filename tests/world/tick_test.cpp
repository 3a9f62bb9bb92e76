// The world tick: time by rate, scheduled work posted by every tick while
// due, transform changes reaching sprites, cameras and listeners (through the
// shared set, read when each queued call runs), the copying of physics results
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

// A due item stays due until its task runs: every tick before then posts it
// again, and each task fires it until its repeat count is used up.
TEST_F(TickTest, DueItemIsPostedByEveryTickUntilItsTaskRuns) {
  struct Case {
    i32 repeat;
    int ticks;  // ticks while due, before the queue runs
    int fired;
  } cases[] = {{0, 1, 1}, {0, 2, 2}, {1, 2, 1}, {2, 3, 2}, {3, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "repeat " << c.repeat << ", ticks " << c.ticks);
    int fired = 0, removed = 0;
    u64 removed_user = 0;
    ScheduleCallbacks cb;
    cb.user = 77;
    cb.callback = [&] { ++fired; };
    cb.on_remove = [&](u64 u) { ++removed, removed_user = u; };
    const u32 h = schedule(w_, 1.0, c.repeat, cb);
    ASSERT_NE(h, 0u);
    world_tick(w_, 0.5);
    run_queue();
    EXPECT_EQ(fired, 0);
    world_tick(w_, 0.5);
    for (int i = 1; i < c.ticks; ++i) world_tick(w_, 0.0);
    run_queue();
    EXPECT_EQ(fired, c.fired);
    // A used-up repeat count: the next processing removes the item.
    world_tick(w_, 0.0);
    run_queue();
    const bool used_up = c.repeat != 0 && c.fired >= c.repeat;
    EXPECT_EQ(removed, used_up ? 1 : 0);
    if (used_up) {
      EXPECT_EQ(removed_user, 77u);
      EXPECT_FALSE(unschedule(w_, h));
    } else {
      EXPECT_TRUE(unschedule(w_, h));
    }
    EXPECT_EQ(removed, 1);
  }
}

TEST_F(TickTest, FiredItemIsDueAgainAnIntervalLater) {
  int fired = 0;
  ScheduleCallbacks cb;
  cb.callback = [&] { ++fired; };
  schedule(w_, 1.0, 0, cb);
  world_tick(w_, 1.0);
  run_queue();
  EXPECT_EQ(fired, 1);
  // Next due at 2.0.
  world_tick(w_, 0.5);
  run_queue();
  EXPECT_EQ(fired, 1);
  world_tick(w_, 0.5);
  run_queue();
  EXPECT_EQ(fired, 2);
}

// At rate 0 an item already due fires on every tick: twice a frame when the
// world is ticked twice.
TEST_F(TickTest, EndlessItemAtRateZeroFiresOnEveryTick) {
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
  EXPECT_EQ(fired, 6);
  EXPECT_DOUBLE_EQ(data().time, 0);
  int removed = 0;
  // unschedule calls the on-remove callback at once; a stale handle does nothing.
  data().tick.schedule.get(h)->on_remove = [&](u64) { ++removed; };
  EXPECT_TRUE(unschedule(w_, h));
  EXPECT_FALSE(unschedule(w_, h));
  EXPECT_EQ(removed, 1);
  world_tick(w_, 1);
  run_queue();
  EXPECT_EQ(fired, 6);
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

// A world listener's task holds the shared changed-entities set and reads it
// when it runs: two syncs before the queue runs give two calls that both see
// the later sync's entities (whichever world raised it). An entity
// listener's task hears its own entity, once per sync that changed it.
TEST_F(TickTest, ListenersReadTheSharedSetWhenTheirTasksRun) {
  const World other = create_world(id("other"));
  const u32 a = make(w_), b = make(w_), c = make(other);
  std::vector<std::vector<u32>> heard_w, heard_other, heard_a, heard_b;
  std::vector<u32> sets;
  transform_listen(w_, [&](u32 set) { heard_w.push_back(set_items(set)), sets.push_back(set); }, 1);
  transform_listen(other, [&](u32 set) { heard_other.push_back(set_items(set)); }, 2);
  transform_listen(Entity{w_, a}, [&](u32 set) { heard_a.push_back(set_items(set)); }, 3);
  transform_listen(Entity{w_, b}, [&](u32 set) { heard_b.push_back(set_items(set)); }, 4);
  // The creations {a, b}, then b moved twice {b}: two syncs before the queue runs.
  world_tick(w_, 0);
  data().transforms.set_pos(b, 1, 2, 3, TS::user);
  data().transforms.set_pos(b, 2, 2, 3, TS::user);
  world_tick(w_, 0);
  run_queue();
  EXPECT_EQ(heard_w, (std::vector<std::vector<u32>>{{b}, {b}}));
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0], sets[1]);
  EXPECT_EQ(sets[0], changed_entities_set());
  EXPECT_EQ(heard_a, (std::vector<std::vector<u32>>{{a}}));
  EXPECT_EQ(heard_b, (std::vector<std::vector<u32>>{{b}, {b}}));
  // Another world's sync before the queue runs fills the set anew.
  data().transforms.set_pos(a, 3, 0, 0, TS::user);
  world_tick(w_, 0);
  world_tick(other, 0);
  run_queue();
  ASSERT_EQ(heard_w.size(), 3u);
  EXPECT_EQ(heard_w[2], (std::vector<u32>{c}));
  EXPECT_EQ(heard_other, (std::vector<std::vector<u32>>{{c}}));
  EXPECT_EQ(heard_a, (std::vector<std::vector<u32>>{{a}, {a}}));
  EXPECT_EQ(heard_b.size(), 2u);
  bool removed = false;
  const u32 h = transform_listen(w_, [&](u32) { FAIL() << "unlistened"; }, 9);
  data().transforms.set_pos(a, 5, 0, 0, TS::user);
  world_tick(w_, 0);
  EXPECT_EQ(transform_unlisten(w_, h, &removed), 9u);
  EXPECT_TRUE(removed);
  EXPECT_EQ(transform_unlisten(w_, h, &removed), 0u);
  EXPECT_FALSE(removed);
  run_queue();
  EXPECT_EQ(heard_w.size(), 4u);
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
