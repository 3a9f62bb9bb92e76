// The input script module's engine half: the event list written in batches,
// the per-frame calls, the node bindings and their refusals. A recording
// `Input` class stands in for the module's script half, so each call the
// engine makes is seen in order.
#include <string>
#include <vector>

#include "input/vexa.input.h"
#include "script/host/host_fixture.h"
#include "script/vexa.script.input.h"

namespace in = vexa::input;
namespace module = vexa::script::input;

namespace {

// Records every call from the engine: "events:<count>", "tick_pre", "tick",
// "graph:<ids>", "tick_post"; `snapshot` keeps the whole list of each batch.
const char* kRecorder = R"wren(
class Input {
  foreign static set_events(list)
  foreign static define_node_front(id, kind, at, plus, minus)
  foreign static define_node_back(id, kind, at, plus, minus)
  foreign static define_node_after(other, id, kind, at, plus, minus)
  foreign static define_node_before(other, id, kind, at, plus, minus)
  foreign static undefine_node(id)
  foreign static node_defined(id)
  foreign static channels_active(id)
  foreign static channels_active(id, channels)
  foreign static channels_state(id)
  foreign static channels_at(id)
  foreign static channels_plus_at(id)
  foreign static channels_minus_at(id)
  foreign static channels_set(id, at, plus, minus)
  foreign static channels_add(id, plus, minus)
  foreign static channels_remove(id, plus, minus)
  foreign static gamepad_state_axis(pad, axis)
  foreign static set_mouse_cursor(image, x, y)
  foreign static mouse_state_wheel()
  static register(n) {
    __list = List.filled(n, 7)
    __log = []
    __batches = []
    set_events(__list)
  }
  static list { __list }
  static log { __log }
  static batches { __batches }
  static internal_events() {
    __log.add("events:%(__list[0])")
    __batches.add(__list.toList)
  }
  static tick_pre() { __log.add("tick_pre") }
  static tick() { __log.add("tick") }
  static internal_graph_updated(ids) { __log.add("graph:%(ids.count)") }
  static tick_post() { __log.add("tick_post") }
}
)wren";

class InputModuleTest : public HostTest {
 protected:
  void before_init() override { in::init(); }
  void TearDown() override {
    vexa::script::shutdown();
    in::destroy();
    HostTest::TearDown();
  }

  void load_recorder(int list_length = 233) {
    ASSERT_EQ(run(kRecorder, nullptr, "vexa: input"), WREN_RESULT_SUCCESS);
    fresh_ok("import \"vexa: input\" for Input\nInput.register(" + std::to_string(list_length) + ")\n");
  }

  // One frame as the runtime runs it: event and tick callbacks, the end
  // callback, then the frame-end reset.
  void frame() {
    module::push_events();
    module::tick();
    module::end_of_frame();
    in::reset_frame();
  }

  // Runs `source` as a module of its own, so that each snippet may import.
  std::string fresh_ok(const std::string& source) {
    const std::string name = "snippet" + std::to_string(++snippets_);
    return run_ok(source, name.c_str());
  }
  int snippets_ = 0;

  std::string eval(const std::string& expression) {
    std::string out = fresh_ok("import \"vexa: input\" for Input\nSys.print(" + expression + ")\n");
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Runs `code` in a fiber and returns its error text ("" when none).
  std::string error_of(const std::string& code) {
    return eval("Fiber.new {\n" + code + "\n}.try()");
  }
};

TEST_F(InputModuleTest, FrameWithoutEventsClearsTheListAndCallsOnlyTheTicks) {
  load_recorder();
  in::reset_frame();  // the chain's creation marks it changed; not under test here
  frame();
  EXPECT_EQ(eval("Input.log.join(\",\")"), "tick,tick_post");
  // Every element written is 0 now, the 7s put there by the script are gone.
  EXPECT_EQ(eval("Input.list.all {|v| v == 0 }"), "true");
  EXPECT_EQ(eval("Input.list.count"), "233");
}

TEST_F(InputModuleTest, NineEventsGoInTwoBatchesAndTheSecondKeepsTheFirstsTail) {
  load_recorder();
  in::reset_frame();
  for (int i = 0; i < 9; ++i) in::key_down(100 + i, (u16)(4 + i), false, in::kModLeftShift, 0.5 * i, 3);
  frame();
  EXPECT_EQ(eval("Input.log.join(\",\")"), "events:8,events:1,tick_pre,tick,tick_post");
  // First batch: event k holds key 100 + k; value order: kind, time, window,
  // repeat, key, scan, modifiers, text.
  EXPECT_EQ(eval("Input.batches[0][1..8]"), "[1, 0, 3, false, 100, 4, 1, null]");
  EXPECT_EQ(eval("Input.batches[0][1 + 29 * 7 + 4]"), "107");
  // Second batch: count 1, event 0 is the ninth, events 1 to 7 still hold the
  // first batch's values.
  EXPECT_EQ(eval("Input.batches[1][0]"), "1");
  EXPECT_EQ(eval("Input.batches[1][1 + 4]"), "108");
  EXPECT_EQ(eval("(1..7).map {|k| Input.batches[1][1 + 29 * k + 4] }.toList"),
            "[101, 102, 103, 104, 105, 106, 107]");
  // Defaults of the values a key event does not fill.
  EXPECT_EQ(eval("Input.batches[0][9..29]"),
            "[-1, -1, 0, -1, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, -1, -1, 0, 0, null]");
}

TEST_F(InputModuleTest, EventValuesByKind) {
  load_recorder();
  in::reset_frame();
  in::text_event("", 0, 0, 2, 1.0, 1);     // a close request: empty entered text
  in::text_event("h\xC3\xA9", 0, 0, 2, 1.0, 1);
  in::mouse_wheel(1.5, 2.0, 1.0, 1);
  in::gamepad_device(2, "pad one", in::kDeviceAdded, 1.0);
  in::gamepad_device(3, "", in::kDeviceAdded, 1.0);
  in::gamepad_axis(2, 1, 0.25, 1.0);
  frame();
  struct Case {
    const char* expression;
    const char* expected;
  } cases[] = {
      {"Input.batches[0][1 + 7]", "null"},         // empty text
      {"Input.batches[0][1 + 10]", "2"},           // text kind
      {"Input.batches[0][30 + 7]", "h\xC3\xA9"},  // entered text
      {"Input.batches[0][30 + 7] is String", "true"},
      {"Input.batches[0][59 + 16..59 + 17]", "[1.5, 2]"},
      {"Input.batches[0][88 + 0]", "14"},
      {"Input.batches[0][88 + 23]", "2"},
      {"Input.batches[0][88 + 27]", "1"},
      {"Input.batches[0][88 + 28]", "pad one"},
      {"Input.batches[0][117 + 28] is String", "true"},  // an empty name is an empty String
      {"Input.batches[0][117 + 28].count", "0"},
      {"Input.batches[0][1 + 28]", "null"},  // no name at all
      {"Input.batches[0][146 + 25]", "1"},
      {"Input.batches[0][146 + 26]", "0.25"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}

TEST_F(InputModuleTest, FirstFrameReportsTheReservedNodes) {
  load_recorder();
  frame();
  EXPECT_EQ(eval("Input.log.join(\",\")"), "tick,graph:2,tick_post");
  frame();
  EXPECT_EQ(eval("Input.log.join(\",\")"), "tick,graph:2,tick_post,tick,tick_post");
}

TEST_F(InputModuleTest, DefiningOrRemovingANodeReportsTheChainThatFrame) {
  load_recorder();
  in::reset_frame();
  fresh_ok("import \"vexa: input\" for Input\nInput.define_node_back(\"ui\", 0, 0, 0, 1)\n");
  frame();
  fresh_ok("import \"vexa: input\" for Input\nInput.undefine_node(\"ui\")\n");
  frame();
  EXPECT_EQ(eval("Input.log.join(\",\")"), "tick,graph:3,tick_post,tick,graph:2,tick_post");
  EXPECT_EQ(in::nodes().size, 2u);
}

TEST_F(InputModuleTest, ReservedNodesAreRefusedWithTheirMessages) {
  load_recorder();
  struct Case {
    const char* code;
    const char* message;
  } cases[] = {
      {"Input.define_node_front(\"any\", 0, 1, 0, 0)", "node with id `any` is reserved"},
      {"Input.define_node_back(\"all\", 0, 1, 0, 0)", "node with id `all` is reserved"},
      {"Input.define_node_after(\"all\", \"any\", 0, 1, 0, 0)", "node with id `any` is reserved"},
      {"Input.define_node_before(\"x\", \"any\", 0, 1, 0, 0)", "node with id `any` is reserved"},
      {"Input.undefine_node(\"all\")", "node with id `all` cannot be removed"},
      {"Input.undefine_node(\"any\")", "node with id `any` cannot be removed"},
      {"Input.channels_add(\"any\", 1, 0)", "node with id `any` is immutable, cannot set it's channel state"},
      {"Input.channels_set(\"any\", 1, 0, 0)", "node with id `any` is immutable, cannot set it's channel state"},
      {"Input.channels_remove(\"any\", 1, 0)", "node with id `any` is immutable, cannot set it's channel state"},
      {"Input.define_node_back(3, 0, 1, 0, 0)", "Input: node id (argument 1) must be a String"},
      {"Input.define_node_back(\"ok\", \"x\", 1, 0, 0)", "Input: argument 2 must be a number"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.code), c.message) << c.code;
  EXPECT_EQ(in::nodes().size, 2u);  // nothing was defined or removed
  EXPECT_EQ(error_of("Input.channels_add(\"all\", 2, 0)"), "null");
  EXPECT_EQ(in::channels_plus_at(vexa::id32("all")), 2u);
}

TEST_F(InputModuleTest, ChannelStateOfTheUiAndGameChain) {
  load_recorder();
  fresh_ok(
      "import \"vexa: input\" for Input\n"
      "Input.define_node_back(\"ui\", 0, 0, 0, 1)\n"
      "Input.define_node_back(\"game\", 0, 1, 0, 0)\n");
  EXPECT_EQ(eval("Input.channels_state(\"game\")"), "65534");
  EXPECT_EQ(eval("Input.channels_active(\"game\")"), "false");
  EXPECT_EQ(eval("Input.channels_state(\"missing\")"), "65534");
  EXPECT_EQ(eval("Input.channels_active(\"game\", 2)"), "true");
  EXPECT_EQ(eval("Input.channels_active(\"ui\")"), "false");  // ui listens to no channel
  EXPECT_EQ(eval("Input.channels_minus_at(\"ui\")"), "1");
  EXPECT_EQ(eval("Input.node_defined(\"game\")"), "true");
  for (const char* q : {"channels_at", "channels_plus_at", "channels_minus_at"})
    EXPECT_EQ(eval(std::string("Input.") + q + "(\"missing\")"), "0") << q;
  EXPECT_EQ(eval("Input.channels_active(\"missing\")"), "false");
  EXPECT_EQ(eval("Input.node_defined(\"missing\")"), "false");
}

TEST_F(InputModuleTest, AShortListIsRefusedAndAShrunkListIsNotWrittenPast) {
  ASSERT_EQ(run(kRecorder, nullptr, "vexa: input"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(error_of("Input.register(232)"), "Input.set_events: the event list holds 232 elements, it needs at least 233");
  EXPECT_EQ(error_of("Input.set_events(null)"), "Input.set_events: the event list must be a List");
  fresh_ok("import \"vexa: input\" for Input\nInput.register(233)\n");
  in::reset_frame();
  // The script shrinks its list after registering it.
  fresh_ok("import \"vexa: input\" for Input\nfor (i in 0...200) Input.list.removeAt(-1)\n");
  in::key_down(5, 5, false, 0, 0.0, 1);
  frame();
  EXPECT_EQ(eval("Input.list.count"), "33");
  EXPECT_EQ(eval("Input.log.join(\",\")"), "tick,tick_post");
}

TEST_F(InputModuleTest, OutOfRangeArgumentsAreSafe) {
  load_recorder();
  in::gamepad_axis(1, 2, 0.5, 0.0);
  EXPECT_EQ(eval("Input.gamepad_state_axis(1, 2)"), "0.5");
  EXPECT_EQ(eval("Input.gamepad_state_axis(32, 0)"), "0");
  EXPECT_EQ(eval("Input.gamepad_state_axis(0, 40)"), "0");
  EXPECT_EQ(eval("Input.gamepad_state_axis(-1, 0)"), "0");
  EXPECT_EQ(error_of("Input.gamepad_state_axis(1/0, 0)"), "Input: argument 1 is not a whole number in range");
  // A stale `other` node is refused by the input state; the chain is unchanged.
  fresh_ok("import \"vexa: input\" for Input\nInput.define_node_after(\"gone\", \"n\", 0, 1, 0, 0)\n");
  fresh_ok("import \"vexa: input\" for Input\nInput.define_node_before(\"all\", \"n\", 0, 1, 0, 0)\n");
  EXPECT_EQ(in::nodes().size, 2u);
  EXPECT_EQ(error_of("Input.set_mouse_cursor(5, 0, 0)"), "invalid image");
  // A tagged image handle goes to the platform layer, which refuses one that
  // names no image; the script goes on.
  EXPECT_EQ(error_of("Input.set_mouse_cursor(8 * 4294967296 + 3, 0, 0)"), "null");
  EXPECT_EQ(eval("Input.mouse_state_wheel()"), "[0, 0]");
}

}  // namespace
