// The `UI` class of "vexa: world": creating a UI with its refusals, the
// report shapes of its queries, the listener receiving (UI entity, control,
// type, id, data) once a frame and never inside the script call that queued
// the event, script events, cancelling by the ids the listener gets, two
// listeners, deliveries after the VM is gone dropped, and the world's UI
// frame answering the controls the engine does not draw.
#include "script/ui/ui_host.h"
#include "tools/pack/ui_file.h"

namespace ui_script_test {
namespace {

class UIClass : public UIHostTest {
 protected:
  void SetUp() override {
    UIHostTest::SetUp();
    make_menu();
  }
};

TEST_F(UIClass, CreateRefusals) {
  struct Case {
    const char* statement;
    const char* error;
  };
  const std::string setup = R"W(
var other = World.create("other")
var far_camera = Entity.create(other, "far_camera")
Camera.create(far_camera)
var plain = Entity.create(world, "plain")
var screen = Entity.create(world, "screen")
)W";
  const Case cases[] = {
      {"UI.create(screen, 0, 0, 0, 0, 0, camera)", "width for a UI canvas must be bigger than 0"},
      {"UI.create(screen, 0, 0, 10, -1, 0, camera)", "height for a UI canvas must be bigger than 0"},
      {"UI.create(screen, 0, 0, 0 / 0, 10, 0, camera)", "width for a UI canvas must be bigger than 0"},
      {"UI.create(screen, 0, 0, 1e300, 10, 0, camera)", "a UI canvas may be at most 1000000 units wide and high"},
      {"UI.create(0, 0, 0, 10, 10, 0, camera)", "invalid or destroyed entity `0` for arg `entity`!"},
      {"UI.create(screen, 0, 0, 10, 10, 0, 0)",
       "invalid or destroyed entity `0` for arg `camera (required for a UI)`!"},
      {"UI.create(screen, 0, 0, 10, 10, 0, far_camera)",
       "Camera entity `far_camera` is not in the same world as the UI entity `screen`!\n> [Error] The camera is in "
       "a world named `other`, and the ui is in a world named `menu`"},
      {"UI.create(screen, 0, 0, 10, 10, 0, plain)", "entity `plain` has no camera attached? expected one!"},
      {"UI.create(menu, 0, 0, 10, 10, 0, camera)", "entity `"},
      {"UI.create(screen, 0 / 0, 0, 10, 10, 0, camera)", "x must be a number from -1000000 to 1000000"},
      {"UI.destroy(plain)", "Entity doesn't have a UI attached?"},
      {"UI.event_cancelled(plain, 1)", "Entity doesn't have a UI attached?"},
      {"UI.event_cancelled(10 * 4294967296 + 77777, 1)", "invalid or destroyed entity `77777` for arg `entity`!"},
      {"UI.get_focused(camera)", "Entity doesn't have a UI attached?"},
      {"UI.get_control(menu, -1)", "index out of range for get_control! must be >= 0 and < get_control_count"},
      {"UI.get_control(menu, 1)", "index out of range for get_control! must be >= 0 and < get_control_count"},
      {"UI.set_render_mode(menu, 2)", "render mode must be 0 (drawn into the world) or 1 (drawn into an image)"},
      {"UI.focus(0)", "invalid control (expected a valid control, got an empty handle)"},
      {"UI.internal_emit_(\"x\", 1)", "invalid control passed in (expected control handle)"},
      {"UI.internal_listen_(3)", "UI.internal_listen_ expects a function to call"},
      {"UI.listen(Fn.new {|a, b, c, d, x, f| })", "UI.listen calls its function with 5 arguments, the function given takes 6"},
      {"UI.has(9 * 4294967296 + 1)", "invalid entity"},
  };
  for (const Case& c : cases) {
    const std::string error = ui_fails(setup, c.statement);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.statement << " -> " << error;
  }
  // None of the refused creations made a UI.
  EXPECT_EQ(ui_script(setup + "Sys.print([UI.has(screen), UI.has(plain), UI.has(menu)])\n"), "[false, false, true]\n");
}

TEST_F(UIClass, ReportShapes) {
  const std::string out = ui_script(R"W(
Sys.print([UI.get_pos(menu), UI.get_size(menu), UI.get_control_count(menu)])
var root = UI.get_control(menu, 0)
Sys.print([Control.valid(root), UI.get_focused(menu), UI.get_captured(menu), UI.get_marked(menu), UI.any_focused()])
UI.set_bounds(menu, 1, 2, 320, 200, 3)
Sys.print([UI.get_pos(menu), UI.get_size(menu), UI.get_input_node(menu) == IO.hash_32("any")])
UI.set_input_node(menu, "menu")
var b = UIButton.create(menu)
Control.set_bounds(b, 10, 20, 100, 40)
UI.commit_now(menu)
Sys.print([UI.control_at_point(menu, 50, 30) == b, UI.control_at_point(menu, 300, 190) == root,
           UI.get_input_node(menu) == IO.hash_32("menu")])
UI.focus(b)
Sys.print([UI.get_focused(menu) == b, UI.any_focused()])
UI.unfocus(b)
UI.capture(b)
UI.mark(b)
Sys.print([UI.get_focused(menu), UI.get_captured(menu) == b, UI.get_marked(menu) == b])
UI.uncapture(b)
UI.unmark(b)
Sys.print([UI.get_captured(menu), UI.get_marked(menu)])
var made = UI.event_make_id(menu)
UI.event_cancel(menu, made)
Sys.print([made is Num, UI.event_cancelled(menu, made), UI.event_cancelled(menu, made + 1)])
)W");
  EXPECT_EQ(out,
            "[[0, 0, 0], [400, 300], 1]\n[true, null, null, null, false]\n[[1, 2, 3], [320, 200], true]\n"
            "[true, true, true]\n[true, true]\n[null, true, true]\n[null, null]\n[true, true, false]\n");
}

TEST_F(UIClass, ListenerGetsEventsOnceAFrameOutsideTheCall) {
  module("listening", std::string(kUIImports) + kMenu + R"W(
var seen = []
var b = UIButton.create(menu)
UI.listen(Fn.new {|ui, control, type, id, data|
  seen.add([ui == menu, control == b ? "b" : control, type, id, data])
})
var press = IO.hash_32("press")
)W");
  // Events queued by a script wait for the frame: the listener is not
  // entered from inside the foreign call that queued them.
  EXPECT_EQ(ui_script("import \"listening\" for seen, b\nControl.press(b, true)\nSys.print(seen.count)\n"), "0\n");
  frame();
  const std::string out = ui_script(R"W(
import "listening" for seen, b, press
Sys.print(seen.count)
var e = seen[0]
Sys.print([e[0], e[1], e[2] == press, e[3] is Num, e[4]])
seen.clear()
var id = UI.emit(b, "hello")
var zero = UI.emit(b, "press")
Sys.print(seen.count)
)W");
  EXPECT_EQ(out, "1\n[true, b, true, true, [48, 16, 0]]\n0\n");
  frame();
  EXPECT_EQ(ui_script(R"W(
import "listening" for seen, press
Sys.print([seen.count, seen[0][2] == IO.hash_32("hello"), seen[0][4], seen[1][2] == press, seen[1][4]])
)W"),
            "[2, true, [], true, [0, 0, 0]]\n");
}

TEST_F(UIClass, ListenerThatEmitsTwoForEachEventIsBoundedPerFrame) {
  // Each delivery below 15,000 queues two more events: 29,999 events in all,
  // far more than one frame dispatches. Each frame hands out its share and
  // the rest waits for the next one; the overflow is logged once.
  module("doubling", std::string(kUIImports) + kMenu + R"W(
var seen = [0]
var b = UIButton.create(menu)
UI.listen(Fn.new {|ui, control, type, id, data|
  seen[0] = seen[0] + 1
  if (seen[0] < 15000) {
    UI.emit(b, "again")
    UI.emit(b, "again")
  }
})
UI.emit(b, "start")
)W");
  const std::string warning = "broke 9999 recursive event loops";
  std::vector<std::string> counts;
  std::string logged_out;
  for (int f = 0; f < 4; ++f) {
    // Without a log file the logger prints to the standard output.
    testing::internal::CaptureStdout();
    frame();
    logged_out += testing::internal::GetCapturedStdout();
    counts.push_back(ui_script("import \"doubling\" for seen\nSys.print(seen[0])\n"));
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"10000\n", "20000\n", "29999\n", "29999\n"}));
  for (const auto& l : render_script_test::log_lines()) logged_out += l;
  size_t warnings = 0;
  for (size_t at = logged_out.find(warning); at != std::string::npos; at = logged_out.find(warning, at + 1)) ++warnings;
  EXPECT_EQ(warnings, 1u);
}

TEST_F(UIClass, CancelledIdsAreNotDeliveredAndListenersAddUp) {
  module("two", std::string(kUIImports) + kMenu + R"W(
var first = []
var second = []
var b = UIButton.create(menu)
UI.listen(Fn.new {|ui, control, type, id, data| first.add(id) })
UI.listen(Fn.new {|ui, control, type, id, data|
  second.add(id)
  // An id the listener got names its event: cancelling it now is seen.
  UI.event_cancel(menu, id)
  if (!UI.event_cancelled(menu, id)) Fiber.abort("not cancelled")
})
)W");
  const std::string ids = ui_script(R"W(
import "two" for b
var kept = UI.emit(b, "kept")
var dropped = UI.emit(b, "dropped")
UI.event_cancel(menu, dropped)
Sys.print([UI.event_cancelled(menu, dropped), UI.event_cancelled(menu, kept), kept != dropped])
)W");
  EXPECT_EQ(ids, "[true, false, true]\n");
  frame();
  EXPECT_EQ(ui_script("import \"two\" for first, second\nSys.print([first.count, second.count, first == second])\n"),
            "[1, 1, false]\n");
  EXPECT_EQ(ui_script("import \"two\" for first, second\nSys.print(first[0] == second[0])\n"), "true\n");
}

TEST_F(UIClass, DeliveriesAfterTheVMIsGoneAreDropped) {
  module("late", std::string(kUIImports) + kMenu + R"W(
var b = UIButton.create(menu)
UI.listen(Fn.new {|ui, control, type, id, data| Sys.print("delivered") })
UI.emit(b, "late")
)W");
  vexa::script::shutdown();
  // The queued event finds the listener's record gone: nothing is called.
  frame();
  frame();
  EXPECT_FALSE(logged("delivered"));
}

TEST_F(UIClass, RenderUIAnswersTheControlsScriptsDraw) {
  const std::string out = ui_script(R"W(
var mine = Control.create(menu)
Control.set_bounds(mine, 10, 10, 50, 50)
var b = UIButton.create(menu)
UI.internal_control_unset_render_(b)
UI.commit(menu)
var drawn = World.render_ui_(world)
Sys.print([drawn.contains(mine), drawn.contains(b), drawn.contains(UI.get_control(menu, 0))])
Sys.print(UI.draw_depth_of(b, -1) > UI.draw_depth_of(b, 1))
UI.draw_quad(b, 0, 0, UI.draw_depth_of(b, 1), 10, 10, 0, [1, 0, 0, 1])
UI.draw_rect(b, 0, 0, 1, 10, 10, 0, [1, 1, 1, 1, 2])
UI.draw_circle(b, 5, 5, 1, 4, 4, 0, 360, 12, [0, 1, 0, 1])
UI.draw_ring(b, 5, 5, 1, 0, 4, 0, 360, 12, [0, 1, 0, 1, 1])
UI.draw_line(b, 0, 0, 10, 10, 1, [1, 1, 1, 1, 1])
UI.draw_path(b, [[0, 0], [5, 5, 2], [10, 0]], [1, 1, 1, 1, 1], false)
)W");
  EXPECT_EQ(out, "[true, true, true]\ntrue\n");
  struct Case {
    const char* statement;
    const char* error;
  };
  const Case cases[] = {
      {"UI.draw_quad(b, 0, 0, 0, 1, 1, 0, [1, 1, 1])", "float4 arguments require at least 4 elements (x,y,z,w)"},
      {"UI.draw_image(b, 0, 0, 0, 1, 1, 0, [1, 1, 1, 1], [0, 0, 1, 1], 0, 0)",
       "invalid image passed into UI.draw_image!"},
      {"UI.draw_image(b, 0, 0, 0, 1, 1, 0, [1, 1, 1, 1], [0, 0, 1, 1], 3 * 4294967296 + 1, 0)", "invalid image"},
      {"UI.draw_image(b, 0, 0, 0, 1, 1, 0, [1, 1, 1, 1], [0, 0, 1, 1], 8 * 4294967296, 0)", "invalid image"},
      {"UI.draw_path(b, [[0]], [1, 1, 1, 1], false)", "path point 0 must be a list of at least 2 numbers (x,y,?z)"},
  };
  for (const Case& c : cases) {
    const std::string error = ui_fails("var b = UIButton.create(menu)\n", c.statement);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.statement << " -> " << error;
  }
}

}  // namespace
}  // namespace ui_script_test

namespace ui_script_test {
namespace {

TEST_F(UIClass, SpawnsAUIAssetUnderAControl) {
  const char* text = R"(controls = [
  { name = "menu" kind = "window" rect = [20 20 320 240] text = "Menu"
    children = [
      { name = "play" kind = "button" rect = [10 50 96 32] text = "Play" }
      { name = "volume" kind = "slider" rect = [10 90 128 10] min = 0 max = 1 value = 0.5 }
    ] }
])";
  vexa::pack::Bytes bytes;
  std::string error;
  ASSERT_TRUE(vexa::pack::compile_ui_asset("main.ui", text, bytes, error)) << error;
  ASSERT_TRUE(vexa::assets::add_ui(vexa::id32("menus/main"), bytes.data(), bytes.size()));
  EXPECT_EQ(ui_script(R"W(
var root = UI.get_control(menu, 0)
UI.spawn("menus/main", root, "main")
var play = Control.get("main > play")
Sys.print([Control.get_parent(Control.get("main > menu")) == root, UIButton.get_text(play),
           Control.get_type(play) == IO.hash_32("vexa: ui/button"), UISlider.get_value(Control.get("main > volume"))])
)W"),
            "[true, Play, true, 0.5]\n");
  EXPECT_EQ(ui_fails("var root = UI.get_control(menu, 0)\n", "UI.spawn(\"menus/none\", root, \"x\")"),
            "the UI asset `menus/none` could not be spawned (the log says why)");
  EXPECT_EQ(ui_fails("", "UI.spawn(\"menus/main\", 0, \"x\")"),
            "invalid control (expected a valid control, got an empty handle)");
}

}  // namespace
}  // namespace ui_script_test

namespace ui_script_test {
namespace {

// A camera whose matrices hold no real numbers projects the window point
// nowhere: the canvas point is still whole numbers (0 for what is not a
// number), never an out-of-range conversion. (Such a projection matrix is
// refused and logged; the view matrix is taken as given.)
TEST_F(UIClass, MouseToCanvasThroughABrokenCamera) {
  EXPECT_EQ(ui_script(R"W(
Sys.print(UI.mouse_to_canvas(menu, 10, 20).count)
var broken = Floats.new(16)
broken.set(List.filled(16, 0 / 0))
Camera.set_view_matrix(camera, broken)
Camera.set_projection_matrix(camera, broken)
var p = UI.mouse_to_canvas(menu, 10, 20)
Sys.print(p.all {|v| v == v.truncate })
var far = Floats.new(16)
far.set([1e-30, 0, 0, 0, 0, 1e-30, 0, 0, 0, 0, 1e-30, 0, 0, 0, 0, 1])
Camera.set_view_matrix(camera, far)
p = UI.mouse_to_canvas(menu, 10, 20)
Sys.print(p.all {|v| v == v.truncate })
)W"),
            "3\nworld / refused: `finite && invertible` failed - degenerate projection matrix refused\ntrue\ntrue\n");
}

}  // namespace
}  // namespace ui_script_test

namespace ui_script_test {
namespace {

// A drag's data: phase, drag tag, payload, start x, start y, x, y.
TEST_F(UIClass, DragEventData) {
  vexa::settings::set_number(vexa::id32("engine.ui.drag_delay"), 0);
  module("dragging", std::string(kUIImports) + kMenu + R"W(
var seen = []
var card = Control.create(menu)
Control.set_bounds(card, 10, 10, 20, 20)
Control.set_allow_input(card, true)
Control.set_allow_drag(card, true, "cards")
Control.set_droppable_payload(card, 4294967296 * 3 + 5)
UI.listen(Fn.new {|ui, control, type, id, data|
  if (type == IO.hash_32("drag")) seen.add(data)
})
Control.press(card, true)
)W");
  frame();  // the drag-start timer fires and its event is delivered
  ui_script("import \"dragging\" for card\nControl.press(card, false)\n");
  frame();
  EXPECT_EQ(ui_script(R"W(
import "dragging" for seen
Sys.print(seen.count)
for (d in seen) {
  Sys.print([d[0] == IO.hash_32("drag.start"), d[0] == IO.hash_32("drag.end"), d[1] == IO.hash_32("cards"), d[2], d[3], d[4], d[5], d[6]])
}
)W"),
            "2\n[true, false, true, 12884901893, 20, 20, 20, 20]\n[false, true, true, 12884901893, 20, 20, 20, 20]\n");
}

}  // namespace
}  // namespace ui_script_test

namespace ui_script_test {
namespace {

// A drag made by simulated presses: the press held past the delay starts it,
// the simulated release ends it at the dragged control's middle, so the drop
// reaches only a target under that middle (the tray holding the first card),
// never one elsewhere (the field); no "drag.move" comes without pointer motion.
TEST_F(UIClass, ASimulatedDragDropsOnlyUnderTheDraggedControlsMiddle) {
  vexa::settings::set_number(vexa::id32("engine.ui.drag_delay"), 0);
  module("simulated_drag", std::string(kUIImports) + kMenu + R"W(
var seen = []
var tray = UIPanel.create(menu)
Control.set_bounds(tray, 0, 0, 100, 100)
Control.set_droppable_tags(tray, ["cards"])
var field = UIPanel.create(menu)
Control.set_bounds(field, 200, 0, 100, 100)
Control.set_droppable_tags(field, ["cards"])
var inside = Control.create(menu)
Control.child_add(tray, inside, false)
Control.set_bounds(inside, 10, 10, 20, 20)
var outside = Control.create(menu)
Control.set_bounds(outside, 120, 10, 20, 20)
var names = {tray: "tray", field: "field", inside: "inside", outside: "outside"}
var phases = {}
for (p in ["drag.start", "drag.move", "drag.end", "drag.drop"]) phases[IO.hash_32(p)] = p
for (card in [inside, outside]) {
  Control.set_allow_input(card, true)
  Control.set_allow_drag(card, true, "cards")
}
UI.commit_now(menu)
UI.listen(Fn.new {|ui, control, type, id, data|
  if (type == IO.hash_32("drag")) seen.add("%(phases[data[0]])@%(names[control])")
})
)W");
  for (const char* card : {"inside", "outside"}) {
    ui_script(std::string("import \"simulated_drag\" for ") + card + "\nControl.press(" + card + ", true)\n");
    frame();  // the drag-start timer fires and its event is delivered
    frame();
    ui_script(std::string("import \"simulated_drag\" for ") + card + "\nControl.press(" + card + ", false)\n");
    frame();
  }
  EXPECT_EQ(ui_script("import \"simulated_drag\" for seen\nSys.print(seen)\n"),
            "[drag.start@inside, drag.end@inside, drag.drop@tray, drag.start@outside, drag.end@outside]\n");
}

}  // namespace
}  // namespace ui_script_test
