// Tick sections, lists, queues, timers and the frame tick, driven frame by
// frame with a fake clock.
#include <string>
#include <vector>

#include "script/vexa.script.h"
#include "stores_fixture.h"
#include "vx/memory.h"

namespace stores_test {
namespace {

namespace rt = vexa::runtime;
using rt::TickKind;

// Drives the tick system one frame at a time and compares the order in which callbacks ran with
// the expected order. A frame runs its sections in a fixed order, each through its before, on and
// after lists, with queue passes in between, and timers fire by the fake clock. Time moves only
// through advance or the clock's step, so due times and deltas can be worked out exactly. Many
// callbacks capture locals of the test by reference; the fixture's teardown destroys the ticks
// without calling what is still pending.
class TickTest : public StoresTest {
 protected:
  // Names in the order their callbacks ran. Tests clear it between frames when they judge each
  // frame separately.
  std::vector<std::string> trace;
  // A tick that records its name.
  rt::TickFn mark(const std::string& name) {
    // The name is captured by value because the entry outlives this call. The captured fixture
    // stays valid, since TearDown destroys the ticks before the fixture object goes away.
    return [this, name](double) { trace.push_back(name); };
  }
  // Registers a recording callback with no removal callback and no data. Returns the entry's
  // handle, or 0 when the section or the kind is refused.
  u32 add(vexa::ID32 section, TickKind kind, const std::string& name, float order) {
    return rt::tick_add(section, kind, mark(name), nullptr, nullptr, order);
  }
};

TEST_F(TickTest, SectionsAndListsRunInFrameOrder) {
  namespace s = rt::section;
  // Added in scrambled order; the frame order is fixed.
  add(s::end, TickKind::after, "end.after", 0);
  add(s::sim, TickKind::on, "sim.on", 0);
  add(s::internal, TickKind::after, "internal.after", 0);
  add(s::debug, TickKind::on, "debug.on", 0);
  add(s::begin, TickKind::before, "begin.before", 0);
  add(s::internal, TickKind::on, "internal.on", 0);
  add(s::visual, TickKind::before, "visual.before", 0);
  add(s::init, TickKind::on, "init.on", 0);
  add(s::internal, TickKind::before, "internal.before", 0);
  add(s::shutdown, TickKind::on, "shutdown.on", 0);
  rt::frame_tick();
  // Nine of the ten entries run. The section decides first and the kind second, so internal.after
  // still precedes begin.before. The shutdown entry is left for run_shutdown_section.
  const std::vector<std::string> expected = {"internal.before", "internal.on", "internal.after", "begin.before",
                                             "init.on",         "sim.on",      "visual.before",  "debug.on",
                                             "end.after"};
  EXPECT_EQ(trace, expected);
  trace.clear();
  rt::run_shutdown_section();
  EXPECT_EQ(trace, std::vector<std::string>{"shutdown.on"});
}

TEST_F(TickTest, ListsRunByOrderAndEqualOrdersKeepInsertionOrder) {
  add(rt::section::sim, TickKind::on, "script", 0);
  add(rt::section::sim, TickKind::on, "late", 5);
  add(rt::section::sim, TickKind::on, "early", -1);
  add(rt::section::sim, TickKind::on, "script.second", 0);
  add(rt::section::sim, TickKind::on, "middle", 2.5f);
  rt::frame_tick();
  // Sorted by order: -1, 0, 0, 2.5, 5. The two entries at 0 stay as they were added.
  EXPECT_EQ(trace, (std::vector<std::string>{"early", "script", "script.second", "middle", "late"}));
}

TEST_F(TickTest, LongListsKeepInsertionOrderForEqualOrders) {
  std::vector<std::string> expected;
  for (int i = 0; i < 100; ++i) {
    // The orders repeat 0, 1, 2, which gives 34 entries at order 0 and 33 at each of the others.
    // An unstable sort can happen to keep a short list in order; a list this long is more likely
    // to expose it.
    const float order = (float)(i % 3);
    add(rt::section::visual, TickKind::on, std::to_string(i), order);
  }
  for (int o = 0; o < 3; ++o)
    for (int i = o; i < 100; i += 3) expected.push_back(std::to_string(i));
  rt::frame_tick();
  EXPECT_EQ(trace, expected);
}

TEST_F(TickTest, AddRefusesUnknownSectionsKindsAndEmptyCallbacks) {
  EXPECT_EQ(add(vexa::hash32("nosuchsection"), TickKind::on, "x", 0), 0u);
  // A kind outside before, on and after is refused with handle 0, like an unknown section.
  EXPECT_EQ(add(rt::section::sim, (TickKind)3, "x", 0), 0u);
  EXPECT_EQ(rt::tick_add(rt::section::sim, TickKind::on, nullptr, nullptr, nullptr, 0), 0u);
  rt::frame_tick();
  EXPECT_TRUE(trace.empty());
}

TEST_F(TickTest, SelfRemovingEntryRunsOnceAndTheNextStillRuns) {
  // Declared ahead of the call because the callback captures it by reference and reads the handle
  // only when it runs, after the assignment.
  u32 once = 0;
  once = rt::tick_on(
      rt::section::sim,
      [&](double) {
        trace.push_back("once");
        EXPECT_TRUE(rt::tick_remove(once));
        // Recorded after the removal: the running callback and its captures must stay usable until
        // it returns, even though its entry is already removed.
        trace.push_back("once.after.remove");
      },
      nullptr, nullptr, 0);
  add(rt::section::sim, TickKind::on, "next", 0);
  rt::frame_tick();
  rt::frame_tick();
  EXPECT_EQ(trace, (std::vector<std::string>{"once", "once.after.remove", "next", "next"}));
  EXPECT_FALSE(rt::tick_remove(once));
}

TEST_F(TickTest, RemovalsAndAdditionsDuringAPass) {
  u32 victim = 0, first = 0;
  first = add(rt::section::sim, TickKind::on, "first", 0);
  rt::tick_on(
      rt::section::sim,
      [&](double) {
        trace.push_back("remover");
        rt::tick_remove(victim);  // behind us: skipped in this pass
        rt::tick_remove(first);   // ahead of us: the others keep their turn
        add(rt::section::sim, TickKind::on, "added", -10);  // first runs next pass
      },
      nullptr, nullptr, 1);
  victim = add(rt::section::sim, TickKind::on, "victim", 2);
  add(rt::section::sim, TickKind::on, "last", 3);
  rt::frame_tick();
  // The remover has order 1. By then first, at order 0, has had its turn, while victim, at order
  // 2, has not, so only victim is missing. Last, at order 3, must not be skipped when the list
  // changes.
  EXPECT_EQ(trace, (std::vector<std::string>{"first", "remover", "last"}));
  trace.clear();
  rt::frame_tick();
  // The remover runs again and adds another entry, which would wait for a third frame; that is why
  // added appears once here.
  EXPECT_EQ(trace, (std::vector<std::string>{"added", "remover", "last"}));
}

TEST_F(TickTest, RemoveCallsOnRemoveWithTheDataAndReportsStaleHandles) {
  int payload = 0;
  void* seen = nullptr;
  int calls = 0;
  const u32 h = rt::tick_before(
      rt::section::debug, [](double) {}, [&](void** data) { seen = *data; ++calls; }, &payload, 0);
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(rt::tick_remove(h));
  EXPECT_EQ(seen, &payload);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(rt::tick_remove(h));
  // 0 is what a refused add returns, so removing it must fail quietly and call nothing.
  EXPECT_FALSE(rt::tick_remove(0));
  EXPECT_EQ(calls, 1);
}

TEST_F(TickTest, OnRemoveThatRemovesAgainIsIgnored) {
  u32 h = 0;
  int calls = 0;
  h = rt::tick_on(
      rt::section::sim, [](double) {},
      [&](void**) {
        ++calls;
        // The handle is already dead when the removal callback runs. The inner call therefore
        // returns false instead of calling back again without end.
        EXPECT_FALSE(rt::tick_remove(h));
      },
      nullptr, 0);
  EXPECT_TRUE(rt::tick_remove(h));
  EXPECT_EQ(calls, 1);
}

TEST_F(TickTest, QueuesRunAtTheirPlacesAndChain) {
  add(rt::section::sim, TickKind::on, "sim", 0);
  rt::tick_on(
      rt::section::begin,
      [&](double) {
        trace.push_back("begin");
        rt::tick_queue([&] {
          trace.push_back("queued");
          rt::tick_queue([&] { trace.push_back("chained"); });  // same pass
        });
      },
      nullptr, nullptr, 0);
  rt::tick_next([&] { trace.push_back("next"); });
  rt::tick_end([&] {
    trace.push_back("end");
    rt::tick_end([&] { trace.push_back("end.chained"); });
  });
  // Queued before the frame starts, so it runs in the pass ahead of the first section, after the
  // next queue.
  rt::tick_queue([&] { trace.push_back("queued.before.frame"); });
  rt::frame_tick();
  // What begin queues runs in the pass right after begin, chained entry included, and so comes
  // before sim. The end queue runs after the sections and also takes in entries added while it
  // runs.
  EXPECT_EQ(trace, (std::vector<std::string>{"next", "queued.before.frame", "begin", "queued", "chained", "sim",
                                             "end", "end.chained"}));
}

TEST_F(TickTest, NextQueueEntriesAddedDuringAFrameRunInTheNextFrame) {
  add(rt::section::sim, TickKind::on, "sim", 0);
  // Visual comes after sim, and by then this frame's next queue has already run. The entry waits
  // for the second frame, where it runs ahead of sim.
  rt::tick_on(rt::section::visual, [&](double) { rt::tick_next([&] { trace.push_back("next"); }); }, nullptr, nullptr,
              0);
  rt::frame_tick();
  rt::frame_tick();
  EXPECT_EQ(trace, (std::vector<std::string>{"sim", "next", "sim"}));
}

TEST_F(TickTest, QueuePassStopsAfter9999Callbacks) {
  struct Case { int queued; int first_pass; };
  // With 10000 entries the first pass runs 9999 and leaves one. Exactly 9999 leaves nothing, yet
  // still counts as reaching the limit and logs. 9998 stays below it and logs nothing.
  for (const Case c : {Case{10000, 9999}, Case{9999, 9999}, Case{9998, 9998}}) {
    SCOPED_TRACE(c.queued);
    log_lines().clear();
    int ran = 0;
    int ran_at_internal = -1, ran_at_begin = -1;
    // The two probes note how many queued callbacks had run when each section began, which shows
    // which pass ran them.
    const u32 h1 = rt::tick_add_before(rt::section::internal, [&](double) { ran_at_internal = ran; }, 0);
    const u32 h2 = rt::tick_add_before(rt::section::begin, [&](double) { ran_at_begin = ran; }, 0);
    for (int i = 0; i < c.queued; ++i) rt::tick_queue([&] { ++ran; });
    rt::frame_tick();
    // The first tick-queue pass runs before section `internal`; what it left
    // runs in the pass after `internal`.
    EXPECT_EQ(ran_at_internal, c.first_pass);
    EXPECT_EQ(ran_at_begin, c.queued);
    EXPECT_EQ(ran, c.queued);
    EXPECT_EQ(count_logged("tick queue processed max=9999 items and bailed..."), c.queued >= 9999 ? 1 : 0);
    // The probes refer to locals of this loop round, so they must be gone before the next round
    // starts.
    rt::tick_remove(h1);
    rt::tick_remove(h2);
  }
}

TEST_F(TickTest, TimerWithRepeatCountFiresThenEnds) {
  std::vector<double> fired_at;
  int removed = 0;
  int data = 0;
  void* seen = nullptr;
  const u32 h = rt::tick_schedule(
      0.5, 3, [&] { fired_at.push_back(FakeClock::now); },
      [&](void** d) {
        ++removed;
        seen = *d;
      },
      &data);
  ASSERT_NE(h, 0u);
  // Frames fall at 100.0, 100.125 and so on, so the 0.5 second timer is due exactly on every
  // fourth step. Eighths are exact in binary, which allows the plain comparison of times. Twenty
  // frames reach 102.375, past the 102.0 at which a fourth firing would have come.
  for (int frame = 0; frame < 20; ++frame) {
    rt::frame_tick();
    advance(0.125);
  }
  EXPECT_EQ(fired_at, (std::vector<double>{100.5, 101.0, 101.5}));
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(seen, &data);
  // The timer was removed after its third firing, so its handle is stale.
  EXPECT_FALSE(rt::tick_unschedule(h));
}

TEST_F(TickTest, TimerIntervalCountsFromTheEndOfTheCallback) {
  std::vector<double> fired_at;
  rt::tick_schedule(1.0, 2, [&] {
    fired_at.push_back(FakeClock::now);
    advance(0.25);  // a slow callback
  }, nullptr, nullptr);
  for (int frame = 0; frame < 20; ++frame) {
    rt::frame_tick();
    advance(0.25);
  }
  // The first firing starts at 101.0 and its callback ends at 101.25, so the next is due at
  // 102.25. Counting from the start of the callback would give 102.0.
  EXPECT_EQ(fired_at, (std::vector<double>{101.0, 102.25}));
}

TEST_F(TickTest, TimerWithoutRepeatFiresUntilUnscheduled) {
  int fired = 0, removed = 0;
  // An interval of 0 is due in every frame and a repeat count of 0 sets no end, so 50 frames fire
  // it 50 times. Only the unschedule calls the removal callback.
  const u32 h = rt::tick_schedule(0.0, 0, [&] { ++fired; }, [&](void**) { ++removed; }, nullptr);
  for (int i = 0; i < 50; ++i) rt::frame_tick();
  EXPECT_EQ(fired, 50);
  EXPECT_EQ(removed, 0);
  EXPECT_TRUE(rt::tick_unschedule(h));
  EXPECT_EQ(removed, 1);
  rt::frame_tick();
  EXPECT_EQ(fired, 50);
  EXPECT_FALSE(rt::tick_unschedule(h));
}

TEST_F(TickTest, SelfUnschedulingTimerDoesNotMakeTheWalkSkipAnother) {
  std::vector<std::string> fired;
  int removed_a = 0;
  u32 a = 0;
  a = rt::tick_schedule(0.0, 0, [&] {
    fired.push_back("a");
    EXPECT_TRUE(rt::tick_unschedule(a));  // frees a, moves the last timer into its place
    fired.push_back("a.after");
  }, [&](void**) { ++removed_a; }, nullptr);
  rt::tick_schedule(0.0, 0, [&] { fired.push_back("b"); }, nullptr, nullptr);
  rt::tick_schedule(0.0, 0, [&] { fired.push_back("c"); }, nullptr, nullptr);
  rt::frame_tick();
  // Both b and c still fire in this pass, once each, although a's place was refilled while the
  // timers were being walked.
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "a.after", "b", "c"}));
  EXPECT_EQ(removed_a, 1);
  fired.clear();
  rt::frame_tick();
  ASSERT_EQ(fired.size(), 2u);  // b and c, in whatever dense order
}

TEST_F(TickTest, TimerUnscheduledByAnotherDuringThePass) {
  std::vector<std::string> fired;
  int removed_c = 0, removed_b = 0;
  u32 b = 0, c = 0;
  rt::tick_schedule(0.0, 0, [&] {
    fired.push_back("a");
    // The timer c comes later in the same pass, so it must not fire at all. Its removal callback
    // still runs once.
    rt::tick_unschedule(c);
  }, nullptr, nullptr);
  // A repeat count of 1 ends b with its firing in this pass, before d asks to unschedule it.
  b = rt::tick_schedule(0.0, 1, [&] { fired.push_back("b"); }, [&](void**) { ++removed_b; }, nullptr);
  c = rt::tick_schedule(0.0, 0, [&] {
    fired.push_back("c");
  }, [&](void**) { ++removed_c; }, nullptr);
  rt::tick_schedule(0.0, 1, [&] {
    fired.push_back("d");
    // b ended earlier in this pass and waits for removal: removed once only.
    EXPECT_TRUE(rt::tick_unschedule(b));
  }, nullptr, nullptr);
  rt::frame_tick();
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(removed_c, 1);
  EXPECT_EQ(removed_b, 1);
  EXPECT_FALSE(rt::tick_unschedule(b));
}

TEST_F(TickTest, DeltaTimeRule) {
  std::vector<double> deltas;
  rt::tick_add_on(rt::section::sim, [&](double d) { deltas.push_back(d); }, 0);
  // Each clock reading moves a microsecond: the first frame's delta is the
  // time between two consecutive readings.
  FakeClock::step = 1e-6;
  rt::frame_tick();
  // Stops the clock again, so later deltas come from advance and not from the number of readings
  // in a frame.
  FakeClock::step = 0;
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_GT(deltas[0], 0.0);
  EXPECT_LT(deltas[0], 1e-5);
  advance(0.25);
  rt::frame_tick();
  // The tolerance covers the microseconds that the first frame's readings added to the clock.
  EXPECT_NEAR(deltas[1], 0.25, 1e-4);
  EXPECT_EQ(rt::delta_time(), deltas[1]);
  rt::frame_tick();  // the clock did not move
  // A delta of zero is replaced by a sixtieth of a second, so callbacks still receive a positive
  // step.
  EXPECT_DOUBLE_EQ(deltas[2], 1.0 / 60.0);
  advance(-1.0);  // nor does a clock going backwards give a negative delta
  rt::frame_tick();
  EXPECT_DOUBLE_EQ(deltas[3], 1.0 / 60.0);
  EXPECT_EQ(rt::frame_count(), 4u);
}

TEST_F(TickTest, FrameTickWritesStatisticsAndPlots) {
  const vexa::ID32 memory = vexa::hash32("engine.metrics.memory");
  const vexa::ID32 tick = vexa::hash32("engine.metrics.tick");
  const vexa::ID32 duration = vexa::hash32("engine.tick.duration");
  const vexa::ID32 bytes = vexa::hash32("engine.script.bytes");
  // Each frame spends 4 ms in this callback. The first also spends 1 ms in the next queue below,
  // so the three durations are 5, 4 and 4 ms.
  rt::tick_add_on(rt::section::sim, [](double) { advance(0.004); }, 0);
  rt::tick_next([] { advance(0.001); });
  for (int i = 0; i < 3; ++i) rt::frame_tick();
  EXPECT_GT(vexa::settings::get_number(memory, -1), 0.0);
  // The slack allows for memory allocated or freed between the frame's reading and this one.
  EXPECT_LE(vexa::settings::get_number(memory, -1), (double)vx::memory::default_allocator().total_allocated() + 1e6);
  // The setting holds seconds while the plot holds milliseconds: the same frame reads 0.004 here
  // and 4.0 there.
  EXPECT_NEAR(vexa::settings::get_number(tick, -1), 0.004, 1e-9);
  EXPECT_NEAR(vexa::plot::latest(duration), 4.0, 1e-6);
  // First frame: next-queue work also counted.
  vx::Array<vexa::plot::Sample> samples(vx::memory::default_allocator());
  vexa::plot::history(duration, samples);
  ASSERT_EQ(samples.size, 3u);
  EXPECT_NEAR(samples[0].value, 5.0, 1e-6);
  // Samples carry the number of the frame that wrote them, and the first frame is 1, not 0.
  EXPECT_EQ(samples[0].frame, 1u);
  EXPECT_EQ(samples[2].frame, 3u);
  EXPECT_EQ(vexa::plot::latest(bytes), (double)vexa::script::bytes_allocated());
  EXPECT_STREQ(vexa::names::get_or_unknown(memory), "engine.metrics.memory");
  // The fixture defined the two engine plots beforehand; without them each frame would write to
  // unknown ids.
  EXPECT_EQ(count_logged("missing plot id"), 0);
}

TEST_F(TickTest, ShutdownSectionIsNotPartOfTheFrame) {
  add(rt::section::shutdown, TickKind::before, "before", 0);
  add(rt::section::shutdown, TickKind::after, "after", 0);
  add(rt::section::shutdown, TickKind::on, "on", 0);
  rt::tick_queue([&] { trace.push_back("queued"); });
  rt::frame_tick();
  // The frame runs the queued callback but none of the three shutdown entries.
  EXPECT_EQ(trace, std::vector<std::string>{"queued"});
  trace.clear();
  rt::tick_queue([&] { trace.push_back("queued.again"); });
  rt::run_shutdown_section();  // no queue passes
  // Kinds run as before, on, after, although on was added last. The callback queued above is
  // absent.
  EXPECT_EQ(trace, (std::vector<std::string>{"before", "on", "after"}));
}

TEST_F(TickTest, DestroyDropsPendingWorkWithoutCallingIt) {
  int called = 0;
  // Callbacks and removal callbacks raise the same counter, so a final 0 shows that neither sort
  // was called.
  rt::tick_on(rt::section::sim, [&](double) { ++called; }, [&](void**) { ++called; }, nullptr, 0);
  rt::tick_schedule(1.0, 0, [&] { ++called; }, [&](void**) { ++called; }, nullptr);
  rt::tick_queue([&] { ++called; });
  rt::tick_next([&] { ++called; });
  rt::tick_end([&] { ++called; });
  rt::destroy_ticks();
  EXPECT_EQ(called, 0);
  // Nothing runs and nothing is accepted until the ticks exist again.
  rt::frame_tick();
  // With the ticks gone, an otherwise valid add is refused with handle 0.
  EXPECT_EQ(rt::tick_add_on(rt::section::sim, [](double) {}, 0), 0u);
  EXPECT_EQ(called, 0);
  // Restores the ticks for the fixture's teardown, which destroys them again.
  rt::init_ticks();
}

}  // namespace
}  // namespace stores_test
