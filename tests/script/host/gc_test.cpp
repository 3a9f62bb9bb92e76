// The host's collection: full collections before ready, then incremental
// cycles whose sweep and free steps run within a per-frame budget.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "host_fixture.h"
#include "vexa.plot.h"
#include "tests/support/temp_folder.h"

namespace {

using vexa::script::GcState;

bool in_object_list(WrenVM* vm, Obj* target) {
  for (Obj* o = vm->first; o; o = o->next)
    if (o == target) return true;
  return false;
}

size_t object_count(WrenVM* vm) {
  size_t n = 0;
  for (Obj* o = vm->first; o; o = o->next) ++n;
  return n;
}

double latest(const char* plot) { return vexa::plot::latest(vexa::hash32(plot)); }

class GcTest : public HostTest {
 protected:
  void before_init() override {
    // A small first threshold, so that the tests reach it quickly.
    vexa::settings::set_number(vexa::hash32("engine.script.initial_heap_size"), 256 * 1024);
    vexa::settings::set_number(vexa::hash32("engine.script.min_heap_size"), 64 * 1024);
  }

  // Arms a cycle through a collection request, as Sys.gc() does.
  void arm() {
    wrenCollectGarbage(vm);
    ASSERT_EQ(vexa::script::gc_state(), GcState::armed);
  }

  // Runs the three steps until the cycle is idle again; returns the ticks.
  int finish() {
    int ticks = 0;
    while (vexa::script::gc_state() != GcState::idle && ticks < 1000000) {
      vexa::script::gc_mark(vm);
      vexa::script::gc_sweep_step(vm);
      vexa::script::gc_free_step(vm);
      ++ticks;
    }
    return ticks;
  }
};

TEST_F(GcTest, BeforeReadyEveryThresholdCrossingCollectsAtOnce) {
  ASSERT_FALSE(vexa::script::gc_incremental());
  run_ok("for (i in 1..20000) {\n  var s = \"garbage %(i)\"\n}\n");
  EXPECT_EQ(vexa::script::gc_state(), GcState::idle);
  // The garbage was collected along the way: far fewer than 20000 strings.
  EXPECT_LT(object_count(vm), 12000u);
  // The settings file's values were in force: the threshold is small.
  EXPECT_LT(vm->nextGC, 4u * 1024 * 1024);
}

// The game's settings come after the VM is made: reading them again moves the
// first collection to the game's initial heap size.
class GameHeapSettingsTest : public HostTest {};

TEST_F(GameHeapSettingsTest, AGamesInitialHeapSizeSetsTheFirstCollection) {
  ASSERT_EQ(vm->nextGC, 16777216u);
  const vexa::ID32 initial = vexa::hash32("engine.script.initial_heap_size");
  vexa::settings::set_number(initial, 256 * 1024);
  vexa::script::apply_game_heap_settings();
  EXPECT_EQ(vm->config.initialHeapSize, 256u * 1024);
  EXPECT_EQ(vm->nextGC, 256u * 1024);
  run_ok("for (i in 1..20000) {\n  var s = \"garbage %(i)\"\n}\n");
  // A collection ran long before the default 16 MiB: the garbage is gone.
  EXPECT_LT(object_count(vm), 12000u);
  // Once a collection ran, the threshold is the collector's own.
  const uint64_t after = vm->nextGC;
  vexa::settings::set_number(initial, 8 * 1024 * 1024);
  vexa::script::apply_game_heap_settings();
  EXPECT_EQ(vm->nextGC, after);
  vexa::settings::set_number(initial, 16777216);
}

TEST_F(GameHeapSettingsTest, WithoutTheSettingTheFirstCollectionWaitsForTheDefault) {
  vexa::script::apply_game_heap_settings();
  EXPECT_EQ(vm->nextGC, 16777216u);
  run_ok("for (i in 1..20000) {\n  var s = \"garbage %(i)\"\n}\n");
  EXPECT_GT(object_count(vm), 20000u);
}

// The project's script settings file is applied before the VM reads its sizes.
class ScriptSettingsFileTest : public HostTest {
 protected:
  void before_init() override {
    std::string tmpl = vexa::test::temp_template("vexa-gcsettings");
    dir_ = mkdtemp(tmpl.data());
    old_ = std::filesystem::current_path();
    std::filesystem::create_directories(dir_ / "vexa.project");
    std::ofstream(dir_ / "vexa.project/engine.script.settings.vx", std::ios::binary) << settings_text();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    HostTest::TearDown();
  }
  virtual std::string settings_text() const {
    return "engine = { script = { initial_heap_size = 123456 profiler = true } }\n";
  }
  std::filesystem::path dir_, old_;
};

TEST_F(ScriptSettingsFileTest, AppliesBeforeTheVmIsMade) {
  EXPECT_EQ(vm->config.initialHeapSize, 123456u);
  EXPECT_NE(vm->config.memoryHookFn, nullptr);
}

// An editor's Latin-1 letter in the file's first comment takes nothing after
// it: the engine block still applies.
class LatinScriptSettingsFileTest : public ScriptSettingsFileTest {
 protected:
  std::string settings_text() const override {
    return "// r\xE9glages du caf\xE9\nengine = { script = { initial_heap_size = 123456 profiler = true } }\n";
  }
};

TEST_F(LatinScriptSettingsFileTest, AppliesBeforeTheVmIsMade) {
  EXPECT_EQ(vm->config.initialHeapSize, 123456u);
  EXPECT_NE(vm->config.memoryHookFn, nullptr);
}

TEST_F(GcTest, RequestsWhileACycleRunsChangeNothing) {
  vexa::script::gc_set_incremental(true);
  arm();
  run_ok("Sys.gc()\n");
  EXPECT_EQ(vexa::script::gc_state(), GcState::armed);
  vexa::script::gc_mark(vm);
  EXPECT_EQ(vexa::script::gc_state(), GcState::sweeping);
  wrenCollectGarbage(vm);
  EXPECT_EQ(vexa::script::gc_state(), GcState::sweeping);
  finish();
  vexa::script::gc_set_incremental(false);
}

TEST_F(GcTest, ZeroBudgetHandlesOneObjectPerStep) {
  vexa::settings::set_number(vexa::hash32("engine.script.gc_max_ms"), 0.0);
  // The strings stay reachable until the last line, so no collection during
  // the run can take them before the cycle under test.
  run_ok("var Keep = [1, 2, 3]\nvar Junk = []\nfor (i in 1..200) Junk.add(\"garbage %(i)\")\nJunk = null\n");
  vexa::script::gc_set_incremental(true);
  arm();
  const size_t objects = object_count(vm);
  vexa::script::gc_mark(vm);
  // After the mark the threshold is three times the live bytes, at least the minimum.
  EXPECT_EQ(vm->nextGC, std::max<uint64_t>(vm->bytesAllocated * 3, 64 * 1024));
  int sweeps = 0;
  while (vexa::script::gc_state() == GcState::sweeping) {
    vexa::script::gc_sweep_step(vm);
    EXPECT_EQ(latest("engine.script.gc.swept"), 1.0);
    ++sweeps;
  }
  EXPECT_EQ((size_t)sweeps, objects);
  EXPECT_EQ(latest("engine.script.gc.sweep_frames"), (double)objects);
  int frees = 0;
  while (vexa::script::gc_state() == GcState::freeing) {
    vexa::script::gc_free_step(vm);
    EXPECT_EQ(latest("engine.script.gc.freed"), 1.0);
    ++frees;
  }
  EXPECT_GE(frees, 100);
  EXPECT_EQ(object_count(vm), objects - frees);
  EXPECT_EQ(run_ok("Sys.print(Keep)\n"), "[1, 2, 3]\n");
  vexa::script::gc_set_incremental(false);
}

TEST_F(GcTest, ObjectsMadeDuringASweepSurviveItAndGoWithTheNext) {
  vexa::settings::set_number(vexa::hash32("engine.script.gc_max_ms"), 0.0);
  vexa::script::gc_set_incremental(true);
  arm();
  vexa::script::gc_mark(vm);
  vexa::script::gc_sweep_step(vm);
  ASSERT_EQ(vexa::script::gc_state(), GcState::sweeping);
  // An unreachable string made while the sweep runs.
  Value fresh = wrenNewString(vm, "made during the sweep");
  Obj* obj = AS_OBJ(fresh);
  finish();
  EXPECT_TRUE(in_object_list(vm, obj));
  arm();
  finish();
  EXPECT_FALSE(in_object_list(vm, obj));
  vexa::script::gc_set_incremental(false);
}

TEST_F(GcTest, FullCollectionEndsTheCycleFirst) {
  vexa::settings::set_number(vexa::hash32("engine.script.gc_max_ms"), 0.0);
  run_ok("var Keep = {\"a\": [1, 2, 3], \"b\": \"text\"}\nfor (i in 1..100) {\n  var s = \"garbage %(i)\"\n}\n");
  vexa::script::gc_set_incremental(true);
  arm();
  vexa::script::gc_mark(vm);
  vexa::script::gc_sweep_step(vm);
  vexa::script::gc_sweep_step(vm);
  ASSERT_EQ(vexa::script::gc_state(), GcState::sweeping);
  // Back to full collections (as after a shutdown request) in mid-cycle.
  vexa::script::gc_set_incremental(false);
  wrenCollectGarbage(vm);
  EXPECT_EQ(vexa::script::gc_state(), GcState::idle);
  EXPECT_EQ(run_ok("Sys.print(Keep[\"a\"])\nSys.print(Keep[\"b\"])\n"), "[1, 2, 3]\ntext\n");
  wrenCollectGarbage(vm);
  EXPECT_EQ(run_ok("Sys.print(Keep.count)\n"), "2\n");
}

TEST_F(GcTest, ShutdownDuringACycle) {
  vexa::settings::set_number(vexa::hash32("engine.script.gc_max_ms"), 0.0);
  run_ok("var Keep = [1]\nfor (i in 1..100) {\n  var s = \"garbage %(i)\"\n}\n");
  vexa::script::gc_set_incremental(true);
  arm();
  vexa::script::gc_mark(vm);
  vexa::script::gc_sweep_step(vm);
  vexa::script::gc_sweep_step(vm);
  ASSERT_EQ(vexa::script::gc_state(), GcState::sweeping);
  // TearDown shuts the host down in mid-cycle; the next set-up frees this VM
  // whole, which the address sanitizer checks.
}

// A block the allocator refused makes the VM ask its collect hook for a full
// collection (collectFully) before it asks for the block again: in every
// state of a cycle the hook ends the cycle and collects the whole heap.
TEST_F(GcTest, ARefusedBlockEndsTheCycleAndCollectsTheWholeHeap) {
  vexa::settings::set_number(vexa::hash32("engine.script.gc_max_ms"), 0.0);
  for (GcState state : {GcState::armed, GcState::sweeping, GcState::freeing}) {
    SCOPED_TRACE((int)state);
    wrenCollectGarbageFull(vm);
    const size_t live = object_count(vm);
    run_ok("for (i in 1..5000) {\n  var s = \"garbage %(i)\"\n}\n");
    vexa::script::gc_set_incremental(true);
    arm();
    if (state != GcState::armed) {
      vexa::script::gc_mark(vm);
      vexa::script::gc_sweep_step(vm);
    }
    if (state == GcState::freeing) {
      while (vexa::script::gc_state() == GcState::sweeping) vexa::script::gc_sweep_step(vm);
      vexa::script::gc_free_step(vm);
    }
    ASSERT_EQ(vexa::script::gc_state(), state);

    vm->collectFully = true;
    vm->config.collectHookFn(vm);
    vm->collectFully = false;
    EXPECT_EQ(vexa::script::gc_state(), GcState::idle);
    EXPECT_TRUE(vexa::script::host().to_free.empty());
    // The 5,000 Strings are gone (what stays beside the live objects is the
    // run's compiled code), and nothing live went with them.
    EXPECT_LE(object_count(vm), live + 100);
    EXPECT_EQ(run_ok("Sys.print([1, 2, 3].map {|x| x * 2 }.toList)\n"), "[2, 4, 6]\n");
    vexa::script::gc_set_incremental(false);
  }
}

// One script call (one tick) that makes far more garbage than the threshold
// while a cycle is armed, whose steps wait for the next tick: past the
// ceiling the VM collects at once. The ceiling is a setting.
TEST_F(GcTest, GarbageOfOneTickIsCollectedPastTheCeiling) {
  const vexa::ID32 ceiling = vexa::hash32("engine.script.heap_ceiling_percent");
  struct Case {
    const char* what;
    double ceiling_percent;  // < 0: the setting is absent
    bool collected;
  } cases[] = {
      {"default ceiling", -1, true},
      {"ceiling 100 times the threshold", 10000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.ceiling_percent >= 0) vexa::settings::set_number(ceiling, c.ceiling_percent);
    vexa::script::gc_set_incremental(true);
    arm();
    // 4,000 lists of 1,000 numbers: 32 MB that nothing keeps.
    run_ok("for (i in 1..4000) List.filled(1000, 0)\n");
    if (c.collected) {
      EXPECT_LT(vm->bytesAllocated, 8u << 20);
      EXPECT_LT(object_count(vm), 20000u);
    } else {
      EXPECT_GT(vm->bytesAllocated, 30u << 20);
      EXPECT_GT(object_count(vm), 4000u);
    }
    finish();
    vexa::script::gc_set_incremental(false);
    wrenCollectGarbage(vm);
  }
}

// A game that keeps the last 50 frames of small lists, strings and maps and
// makes new ones every frame, with the collection's steps run before each
// tick as the engine runs them. With a budget of 0 each sweep step examines
// one object, so the cycle falls far behind the game's allocation; past the
// ceiling it is finished at once, and what the VM holds stays within a bound
// of the live data.
TEST_F(GcTest, SteadyAllocationStaysWithinABoundOfTheLiveData) {
  vexa::settings::set_number(vexa::hash32("engine.script.gc_max_ms"), 0.0);
  run_ok(
      "class Game {\n"
      "  construct new() {\n"
      "    _frames = []\n"
      "    _n = 0\n"
      "  }\n"
      "  tick() {\n"
      "    var frame = []\n"
      "    for (i in 1..100) {\n"
      "      frame.add([i, i + 1, i + 2])\n"
      "      frame.add(\"item %(i) of frame %(_n)\")\n"
      "      frame.add({\"i\": i, \"frame\": _n})\n"
      "    }\n"
      "    _frames.add(frame)\n"
      "    if (_frames.count > 50) _frames.removeAt(0)\n"
      "    _n = _n + 1\n"
      "  }\n"
      "}\n"
      "var TheGame = Game.new()\n");
  wrenEnsureSlots(vm, 1);
  wrenGetVariable(vm, "main", "TheGame", 0);
  WrenHandle* game = wrenGetSlotHandle(vm, 0);
  WrenHandle* tick = wrenMakeCallHandle(vm, "tick()");
  vexa::script::gc_set_incremental(true);

  uint64_t most_bytes = 0;
  size_t most_objects = 0;
  for (int frame = 0; frame < 1500; ++frame) {
    vexa::script::gc_mark(vm);
    vexa::script::gc_sweep_step(vm);
    vexa::script::gc_free_step(vm);
    wrenEnsureSlots(vm, 1);
    wrenSetSlotHandle(vm, 0, game);
    ASSERT_EQ(wrenCall(vm, tick), WREN_RESULT_SUCCESS);
    most_bytes = std::max<uint64_t>(most_bytes, vm->bytesAllocated);
    if (frame % 10 == 0) {
      most_objects = std::max(most_objects, object_count(vm) + vexa::script::host().to_free.size());
    }
  }

  // What is live: the 50 frames kept, the game and the core.
  finish();
  wrenCollectGarbageFull(vm);
  const uint64_t live_bytes = vm->bytesAllocated;
  const size_t live_objects = object_count(vm);
  EXPECT_GT(live_objects, 50u * 300u);
  EXPECT_LE(most_bytes, 8 * live_bytes) << "live " << live_bytes;
  EXPECT_LE(most_objects, 12 * live_objects) << "live " << live_objects;

  wrenReleaseHandle(vm, tick);
  wrenReleaseHandle(vm, game);
  vexa::script::gc_set_incremental(false);
}

// A collector setting that is not a number falls back to its default, and the
// fallback is logged once.
TEST_F(GcTest, SettingsThatAreNotNumbersLogTheirFallback) {
  struct Case {
    const char* key;
    bool as_text;  // "abc", else true
    const char* line;
  } cases[] = {
      {"engine.script.heap_ceiling_percent", true,
       "vexa / settings / `engine.script.heap_ceiling_percent` is not a number, using 100\n"},
      {"engine.script.heap_ceiling_percent", false,
       "vexa / settings / `engine.script.heap_ceiling_percent` is not a number, using 100\n"},
      {"engine.script.heap_growth_percent", true,
       "vexa / settings / `engine.script.heap_growth_percent` is not a number, using 200\n"},
      {"engine.script.gc_max_ms", false, "vexa / settings / `engine.script.gc_max_ms` is not a number, using 1\n"},
  };
  auto count = [](const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  vexa::script::gc_set_incremental(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << (c.as_text ? " = \"abc\"" : " = true"));
    const vexa::ID32 key = vexa::hash32(c.key);
    if (c.as_text) {
      vexa::settings::set_string(key, "abc");
    } else {
      vexa::settings::set_bool(key, true);
    }
    testing::internal::CaptureStdout();
    for (int cycle = 0; cycle < 2; ++cycle) {
      arm();
      finish();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(out, c.line), 1u) << out;
    vexa::settings::forget(key);
  }
  vexa::script::gc_set_incremental(false);
}

// The memory events of the steady game below: blocks freed and full
// collections begun, counted per frame.
struct CollectorWork {
  uint64_t freed = 0;
  uint64_t full_collections = 0;
};
CollectorWork g_work;

void count_collector_work(WrenVM*, int event, const char*, double, void*) {
  if (event == WREN_MEMORY_FREE) ++g_work.freed;
  if (event == WREN_MEMORY_GC_BEGIN) ++g_work.full_collections;
}

// A game that keeps 40 frames of small lists, strings and maps and makes 200
// more of each a frame, with the steps' time budget at 0: what the steps do is
// then only what the bytes allocated owe. Every cycle ends on its own, within
// half the room below the ceiling: no frame collects the whole heap, the
// longest frame's collection work (blocks freed, plus the live blocks when the
// frame marks) stays near one mark of the live data, and what the VM holds
// (counting the garbage awaiting its free) and the pool's slabs stay within a
// bound of the live bytes.
TEST_F(GcTest, SteadyAllocationEndsEachCycleWithinABoundOfTheLiveData) {
  vexa::settings::set_number(vexa::hash32("engine.script.gc_max_ms"), 0.0);
  run_ok(
      "class Game {\n"
      "  construct new() {\n"
      "    _keep = List.filled(40, null)\n"
      "    _n = 0\n"
      "  }\n"
      "  tick() {\n"
      "    var l = []\n"
      "    for (i in 0...200) l.add([i, \"s%(i)\", {\"k\": i}])\n"
      "    _keep[_n % 40] = l\n"
      "    _n = _n + 1\n"
      "  }\n"
      "}\n"
      "var TheGame = Game.new()\n");
  wrenEnsureSlots(vm, 1);
  wrenGetVariable(vm, "main", "TheGame", 0);
  WrenHandle* game = wrenGetSlotHandle(vm, 0);
  WrenHandle* tick = wrenMakeCallHandle(vm, "tick()");
  auto run_frame = [&] {
    wrenEnsureSlots(vm, 1);
    wrenSetSlotHandle(vm, 0, game);
    return wrenCall(vm, tick) == WREN_RESULT_SUCCESS;
  };
  // The live data: 40 frames kept.
  for (int frame = 0; frame < 40; ++frame) ASSERT_TRUE(run_frame());
  wrenCollectGarbageFull(vm);
  const uint64_t live_bytes = vm->bytesAllocated;
  const uint64_t live_objects = object_count(vm);
  const uint64_t live_blocks = vm->pool.liveBlocks;
  ASSERT_GT(live_objects, 40u * 200u * 3u);
  const uint64_t slabs_before = (uint64_t)(vm->pool.top - vm->pool.base);

  vm->config.memoryHookFn = count_collector_work;
  vexa::script::gc_set_incremental(true);
  uint64_t longest = 0, most_bytes = 0, marks = 0, full = 0;
  for (int frame = 0; frame < 1200; ++frame) {
    g_work = {};
    const bool marking = vexa::script::gc_state() == GcState::armed;
    vexa::script::gc_mark(vm);
    vexa::script::gc_sweep_step(vm);
    vexa::script::gc_free_step(vm);
    ASSERT_TRUE(run_frame());
    const uint64_t frame_marks = (marking ? 1 : 0) + g_work.full_collections;
    marks += frame_marks;
    full += g_work.full_collections;
    longest = std::max(longest, g_work.freed + frame_marks * live_blocks);
    most_bytes = std::max(most_bytes, vm->bytesAllocated + vexa::script::host().awaiting);
  }
  vm->config.memoryHookFn = nullptr;
  const uint64_t slabs = (uint64_t)(vm->pool.top - vm->pool.base) - slabs_before;

  EXPECT_GE(marks, 3u);  // several cycles ran
  EXPECT_EQ(full, 0u);
  EXPECT_LE(longest, 2 * live_blocks) << "live blocks " << live_blocks;
  EXPECT_LE(most_bytes, 5 * live_bytes) << "live " << live_bytes;
  EXPECT_LE(slabs, 4 * live_bytes) << "live " << live_bytes;
  EXPECT_EQ(run_ok("Sys.print(TheGame is Game)\n"), "true\n");

  finish();
  wrenReleaseHandle(vm, tick);
  wrenReleaseHandle(vm, game);
  vexa::script::gc_set_incremental(false);
}

// Garbage made while a marked cycle sweeps, with no step run in between,
// passes the ceiling: the cycle is finished there (its sweep and frees), and
// the live data is not marked again by a full collection.
TEST_F(GcTest, PastTheCeilingAMarkedCycleIsFinishedWithoutAFullCollection) {
  vexa::settings::set_number(vexa::hash32("engine.script.gc_max_ms"), 0.0);
  run_ok("var Keep = []\nfor (i in 1..2000) Keep.add([i, \"kept %(i)\"])\n");
  vexa::script::gc_set_incremental(true);
  arm();
  vexa::script::gc_mark(vm);
  vexa::script::gc_sweep_step(vm);
  ASSERT_EQ(vexa::script::gc_state(), GcState::sweeping);
  const uint64_t ceiling = vm->nextGC * 2;
  vm->config.memoryHookFn = count_collector_work;
  g_work = {};
  size_t made = 0;
  while (vexa::script::gc_state() == GcState::sweeping && made < 10000000) {
    wrenNewString(vm, "garbage made while the cycle sweeps");
    ++made;
  }
  vm->config.memoryHookFn = nullptr;
  EXPECT_EQ(vexa::script::gc_state(), GcState::idle);
  EXPECT_EQ(g_work.full_collections, 0u);
  EXPECT_GT(g_work.freed, 0u);
  EXPECT_TRUE(vexa::script::host().to_free.empty());
  EXPECT_EQ(vexa::script::host().awaiting, 0u);
  // The cycle ended at the ceiling, not before.
  EXPECT_GT(vm->bytesAllocated, ceiling / 2);
  EXPECT_LE(vm->bytesAllocated, ceiling + 1024);
  EXPECT_EQ(run_ok("Sys.print(Keep.count)\nSys.print(Keep[1999][1])\n"), "2000\nkept 2000\n");
  vexa::script::gc_set_incremental(false);
}

}  // namespace
