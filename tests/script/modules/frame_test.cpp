// Frame: script functions in the tick's sections, queues and timers, run by
// frames on a test clock; each test checks that the VM handles of an entry
// are released when the entry goes.
#include "modules_fixture.h"
#include "script/vm/wren_vm.h"

namespace {

// The test clock in seconds. It is a global because the time source is a lambda without captures,
// and frame() is what moves it forward.
double g_now = 0.0;

// Drives the engine's tick by hand and looks into the VM from outside the script: frame() advances
// the clock and ticks, number() reads a script variable, and handles() taken before and after
// shows whether an entry let go of what it held.
class FrameModule : public ModulesTest {
 protected:
  void SetUp() override {
    ModulesTest::SetUp();
    g_now = 0.0;
    // The clock is reset to zero first, so the times a test sees do not depend on the tests run
    // before it.
    vexa::runtime::set_time_source([](void*) { return g_now; }, nullptr);
  }
  void TearDown() override {
    vexa::runtime::set_time_source(nullptr, nullptr);
    ModulesTest::TearDown();
  }

  // Walks the VM's own linked list of live handles, which is why the VM's internal header is
  // included. Tests compare two counts rather than expect a fixed number, since the host may hold
  // handles of its own.
  int handles() const {
    int n = 0;
    for (WrenHandle* h = vm->handles; h; h = h->next) ++n;
    return n;
  }

  // One frame `step` seconds after the previous one.
  std::string frame(double step = 0.1) {
    // The clock must move before the tick, or the tick would see no time pass. What scripts print
    // during the tick is captured and returned.
    g_now += step;
    testing::internal::CaptureStdout();
    vexa::runtime::frame_tick();
    return testing::internal::GetCapturedStdout();
  }

  // Reads a top-level variable of a script module through slot 0, which has to be reserved first.
  // Anything that is not a number gives -1. The module and the variable must already exist, as
  // wrenGetVariable requires.
  double number(const char* module, const char* name) {
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, module, name, 0);
    return wrenGetSlotType(vm, 0) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 0) : -1.0;
  }
};

const char* kImport = "import \"vexa: game\" for Frame\n";

TEST_F(FrameModule, OnceRunsExactlyOnceThenReleasesItsHandles) {
  const int before = handles();
  run_ok(std::string(kImport) +
         "var Calls = 0\n"
         "var Args = -1\n"
         "var H = Frame.once(\"sim\", 0, Fn.new { Calls = Calls + 1 })\n");
  EXPECT_GT(number("main", "H"), 0.0);
  // A live entry holds two VM handles; both must be gone once it has run. The two further frames
  // below would show a second call.
  EXPECT_EQ(handles(), before + 2);
  frame();
  frame();
  frame();
  EXPECT_EQ(number("main", "Calls"), 1.0);
  EXPECT_EQ(handles(), before);
  // Its handle is gone: off answers false.
  EXPECT_EQ(run_ok("import \"main\" for H\nimport \"vexa: game\" for Frame\nSys.print(Frame.off(H))\n", "m2"), "false\n");
}

TEST_F(FrameModule, ScheduleFiresItsCountNeverTwiceInAFrame) {
  const int before = handles();
  run_ok(std::string(kImport) +
         "var Calls = 0\n"
         "var H = Frame.schedule(0.5, 3, Fn.new { Calls = Calls + 1 })\n");
  double last = 0.0;
  int frames_with_call = 0;
  // Frames of 0.3 s: two intervals can pass between two frames, yet each
  // frame fires at most once.
  for (int i = 0; i < 20; ++i) {
    // The fourth frame jumps 1.2 s, past two whole intervals of 0.5 s. A timer that made up for
    // missed intervals would fire twice here and break the limit of one call per frame.
    frame(i == 3 ? 1.2 : 0.3);
    const double calls = number("main", "Calls");
    EXPECT_LE(calls - last, 1.0);
    if (calls > last) ++frames_with_call;
    last = calls;
  }
  // The 20 frames last 6.9 s, far longer than three intervals need, so a fourth call would have
  // shown up. The handles go when the count runs out, without an unschedule.
  EXPECT_EQ(last, 3.0);
  EXPECT_EQ(frames_with_call, 3);
  EXPECT_EQ(handles(), before);
}

TEST_F(FrameModule, UnscheduleStopsAnEndlessTimerOnce) {
  const int before = handles();
  // A count of 0 means no end. Each frame of 0.2 s covers two intervals of 0.1 s but fires once,
  // so five frames give 5 calls, not 10.
  run_ok(std::string(kImport) +
         "var Calls = 0\n"
         "var H = Frame.schedule(0.1, 0, Fn.new { Calls = Calls + 1 })\n");
  for (int i = 0; i < 5; ++i) frame(0.2);
  EXPECT_EQ(number("main", "Calls"), 5.0);
  // The second unschedule in the same list answers false because the first has already removed the
  // timer.
  EXPECT_EQ(run_ok("import \"main\" for H\nimport \"vexa: game\" for Frame\n"
                   "Sys.print([Frame.unschedule(H), Frame.unschedule(H)])\n",
                   "m2"),
            "[true, false]\n");
  frame(0.2);
  EXPECT_EQ(number("main", "Calls"), 5.0);
  EXPECT_EQ(handles(), before);
}

TEST_F(FrameModule, SectionListsRunInOrderWithTheFrameTime) {
  frame();  // the first frame has no previous one to measure from
  // The order number sorts only within one list of a section: `before` with 9 still runs ahead of
  // `on` with -1, and `after` with -5 behind `on` with 2. Likewise "visual" runs after "sim"
  // despite its -9.
  run_ok(std::string(kImport) +
         "var Seen = []\n"
         "var A = Frame.on(\"sim\", 2, Fn.new {|dt| Seen.add(\"on2 %(dt)\") })\n"
         "var B = Frame.on(\"sim\", -1, Fn.new {|dt| Seen.add(\"on-1 %(dt)\") })\n"
         "var C = Frame.after(\"sim\", -5, Fn.new {|dt| Seen.add(\"after\") })\n"
         "var D = Frame.before(\"sim\", 9, Fn.new {|dt| Seen.add(\"before\") })\n"
         "var E = Frame.on(\"visual\", -9, Fn.new {|dt| Seen.add(\"visual\") })\n");
  frame(0.25);
  // Counted while the five entries are alive, so removing them must lower it by 5 * 2 = 10.
  const int before = handles();
  EXPECT_EQ(run_ok("import \"main\" for Seen, A, B, C, D, E\nimport \"vexa: game\" for Frame\nSys.print(Seen)\n"
                   "Sys.print([Frame.off(A), Frame.off(B), Frame.off(C), Frame.off(D), Frame.off(E), Frame.off(A)])\n",
                   "m2"),
            "[before, on-1 0.25, on2 0.25, after, visual]\n[true, true, true, true, true, false]\n");
  EXPECT_EQ(handles(), before - 10);
}

TEST_F(FrameModule, UnknownSectionAddsNothingAndKeepsNoHandles) {
  const int before = handles();
  // Handle 0 means that nothing was added. The count below would rise if the function were kept
  // although no entry owns it, and the frame after it checks that nothing is called.
  EXPECT_EQ(run_ok(std::string(kImport) +
                   "var Calls = 0\n"
                   "Sys.print(Frame.on(\"nowhere\", 0, Fn.new {|dt| Calls = Calls + 1 }))\n"
                   "Sys.print(Frame.once(\"nowhere\", 0, Fn.new { Calls = Calls + 1 }))\n"),
            "0\n0\n");
  EXPECT_EQ(handles(), before);
  frame();
  EXPECT_EQ(number("main", "Calls"), 0.0);
}

TEST_F(FrameModule, QueuesCallOnceAndRelease) {
  const int before = handles();
  // The entries are added in the reverse of the order they run in. The nested `next` is added
  // while the `next` functions are running and still comes ahead of `queue` and `end`. A second
  // frame would append repeats if any entry stayed queued.
  run_ok(std::string(kImport) +
         "var Seen = []\n"
         "Frame.end(Fn.new { Seen.add(\"end\") })\n"
         "Frame.queue(Fn.new { Seen.add(\"queue\") })\n"
         "Frame.next(Fn.new {\n"
         "  Seen.add(\"next\")\n"
         "  Frame.next(Fn.new { Seen.add(\"nested next\") })\n"
         "})\n");
  frame();
  frame();
  EXPECT_EQ(run_ok("import \"main\" for Seen\nSys.print(Seen)\n", "m2"), "[next, nested next, queue, end]\n");
  EXPECT_EQ(handles(), before);
}

// Frame.off and Frame.unschedule take back only what the scripts scheduled:
// the handle of an engine entry or timer (a script's timer handle given to
// off names one, as the two pools number their handles alike) is refused and
// the engine's entry runs on.
TEST_F(FrameModule, OffAndUnscheduleLeaveEntriesTheScriptsDidNotMake) {
  int engine_ticks = 0, engine_timer = 0;
  // Both engine callbacks refer to local counters, so they have to be removed before the test
  // returns; a later tick would otherwise write to variables that are gone.
  const u32 tick = vexa::runtime::tick_add_on(vexa::runtime::section::sim, [&](f64) { ++engine_ticks; }, 0.0f);
  const u32 timer = vexa::runtime::tick_schedule(0.0, 0, [&] { ++engine_timer; }, nullptr, nullptr);
  ASSERT_NE(tick, 0u);
  ASSERT_NE(timer, 0u);
  const std::string t = std::to_string(tick), m = std::to_string(timer);
  // The engine's handles are pasted into the script as plain numbers. The script also makes a
  // timer and an entry of its own, to show that the refusal does not hit those.
  EXPECT_EQ(run_ok(std::string(kImport) + "var S = Frame.schedule(0, 0, Fn.new { })\n"
                   "var O = Frame.on(\"sim\", 0, Fn.new {|dt| })\n"
                   "Sys.print([Frame.off(" + t + "), Frame.unschedule(" + m + ")])\n"
                   "Sys.print([Frame.unschedule(S), Frame.off(O)])\n"),
            "[false, false]\n[true, true]\n");
  frame();
  frame();
  // Interval 0 with count 0 fires once in each frame, so two frames give 2 for the timer as well
  // as for the entry. The removals below succeed only because the script's attempts left both in
  // place.
  EXPECT_EQ(engine_ticks, 2);
  EXPECT_EQ(engine_timer, 2);
  EXPECT_TRUE(vexa::runtime::tick_remove(tick));
  EXPECT_TRUE(vexa::runtime::tick_unschedule(timer));
}

TEST_F(FrameModule, ArgumentsAreTypeTested) {
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {"Frame.on(1, 0, Fn.new {|dt| })", "Frame section name expects a string"},
      {"Frame.on(\"sim\", \"0\", Fn.new {|dt| })", "Frame order expects a number"},
      {"Frame.on(\"sim\", 0, 5)", "Frame expects a function"},
      {"Frame.next(null)", "Frame expects a function"},
      {"Frame.schedule(\"1\", 1, Fn.new { })", "Frame.schedule interval expects a number"},
      {"Frame.schedule(1, -1, Fn.new { })", "Frame.schedule count expects an integer from 0 to 4294967295, got -1"},
      {"Frame.off(\"x\")", "Frame.off handle expects a number"},
      {"Frame.unschedule(0.0/0)", "Frame.unschedule handle expects an integer from 0 to 4294967295, got nan"},
  };
  // Several cases pass a valid function next to a bad argument. The count must be unchanged
  // afterwards, so a call that aborts may not leave a handle behind.
  const int before = handles();
  for (const Case& c : cases) EXPECT_EQ(error_of(kImport, c.body), c.message) << c.body;
  EXPECT_EQ(handles(), before);
  // A number that is a valid handle value but names no entry answers false instead of aborting.
  EXPECT_EQ(run_ok(std::string(kImport) + "Sys.print([Frame.off(0), Frame.off(12345), Frame.unschedule(77)])\n", "m3"),
            "[false, false, false]\n");
}

}  // namespace
