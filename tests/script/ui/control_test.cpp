// The `Control` class: lookups by id, the control readers' messages in
// order, the tree (public and internal children, refusals across UIs, loops
// and strangers), filled bounds Lists, Bools that only `true` sets, the
// clear operations by their low byte, drag tags, and a kind that cannot be
// changed into another kind's record.
#include "script/ui/ui_host.h"

namespace ui_script_test {
namespace {

// The scripts in these tests name `menu`, `world` and `camera` without creating them, and put
// their controls in `menu`. A script that needs a second UI, for the refusals across UIs, has to
// build its own world, camera and UI entity.
class ControlClass : public UIHostTest {
 protected:
  void SetUp() override {
    // This override replaces the base set-up, so the base has to be called by hand, and before the
    // menu is made.
    UIHostTest::SetUp();
    make_menu();
  }
};

// One script builds up state on control `a` and prints as it goes, so the order of its statements
// matters: a step added in the middle can change later lines. The id is set to null before it is
// set again because an id that is already held is refused, even for the control holding it.
// `hidden` is added as an internal child, which leaves it out of the public count and gives it
// index -1.
TEST_F(ControlClass, IdsTreeAndGeometry) {
  const std::string out = ui_script(R"W(
Sys.print([Control.get("nobody"), Control.exists("nobody"), Control.valid(0), Control.valid("x"), Control.valid(22 * 4294967296)])
var a = Control.create(menu)
Control.set_id(a, "menu > a")
Sys.print([Control.get("menu > a") == a, Control.exists("menu > a"), Control.get_id(a) == IO.hash_32("menu > a"),
           Control.valid(a), Control.get_ui(a) == menu, Control.get_entity(a) == menu])
Control.set_id(a, null)
Control.set_id(a, "menu > a")
Sys.print(Control.get_id(a) == IO.hash_32("menu > a"))
var inner = Control.create(menu)
var hidden = Control.create(menu)
Control.set_bounds(a, 10, 20, 200, 100)
Sys.print(Control.child_add(a, inner, false) == inner)
Control.child_add(a, hidden, true)
Sys.print([Control.child_count(a), Control.child_index(a, inner), Control.child_index(a, hidden),
           Control.get_parent(inner) == a, Control.get_parent(a), Control.child_get(a, 0.9) == inner])
Control.set_pos(inner, 5, 5)
Sys.print([Control.get_pos_x(inner), Control.get_pos_y(inner), Control.get_pos_x_abs(inner), Control.get_pos_y_abs(inner),
           Control.get_width(inner), Control.get_height(inner)])
var list = [9, 9, 9, 9, 7]
Sys.print([Control.get_bounds_abs(inner, list), Control.get_bounds_abs(inner, list) == list, Control.get_bounds(inner, [0, 0, 0, 0])])
Sys.print([Control.contains(a, 15, 25), Control.contains(a, 5, 5), Control.child_at_point(a, 16, 26) == inner,
           Control.child_at_point(a, 200, 110)])
Control.set_margin(a, 1, 2, 3, 4)
Control.set_behave(a, 0)
Control.set_contain(a, 2)
Sys.print([Control.get_margin(a), Control.get_behave(a), Control.get_contain(a)])
Control.set_allow_input(a, 1)
Sys.print(Control.get_allow_input(a))
Control.set_allow_input(a, true)
Control.set_allow_keys(a, true)
Control.set_allow_tab(a, true)
Control.set_clip(a, true)
Control.set_depth_offset(a, 2.5)
Control.set_disabled(a, false)
Sys.print([Control.get_allow_input(a), Control.get_allow_keys(a), Control.get_allow_tab(a), Control.get_clip(a),
           Control.get_depth_offset(a), Control.get_disabled(a), Control.get_visible(a)])
Control.enter(a, true)
Control.press(a, true)
Sys.print([Control.get_input_inside(a), Control.get_input_pressed(a)])
Control.set_allow_drag(a, true, "cards")
Control.set_droppable_tags(a, ["a", "b"])
Control.set_droppable_payload(a, 4294967296 * 5 + 7)
var tags = Control.get_droppable_tags(a)
Sys.print([tags[0] == IO.hash_32("a") && tags[1] == IO.hash_32("b"), tags.count,
           Control.get_droppable_payload(a)])
UI.commit_now(menu)
Sys.print([Control.get_nodes(a), Control.get_depth(inner) > Control.get_depth(a), Control.can_see(inner),
           Control.can_see_area(inner, [15, 25, 5, 5]), Control.can_see_point(inner, [500, 500, 0, 0])])
Sys.print(Control.child_remove(a, inner) == inner)
Sys.print([Control.get_parent(inner), Control.child_count(a)])
)W");
  // Each Sys.print gives one line, compared exactly. `inner` sits at (5, 5) in `a`, which is at
  // (10, 20), so its absolute position is (15, 25); its size was never set and reads 64 by 64. The
  // point (200, 110) lies inside `a`, which reaches (210, 120), but past the end of `inner` at
  // (79, 89), hence null. Filling a List of five writes the first four elements and leaves the 7.
  // Index 0.9 finds child 0, a missing parent reads 0, and the payload 5 * 4294967296 + 7 comes
  // back whole as 21474836487, beyond 32 bits.
  EXPECT_EQ(out,
            "[null, false, false, false, false]\n[true, true, true, true, true, true]\ntrue\ntrue\n"
            "[1, 0, -1, true, 0, true]\n[5, 5, 15, 25, 64, 64]\n[[15, 25, 64, 64, 7], true, [5, 5, 64, 64]]\n"
            "[true, false, true, null]\n[[1, 2, 3, 4], 0, 2]\nfalse\n[true, true, true, true, 2.5, false, true]\n"
            "[true, true]\n[true, 2, 21474836487]\n[3, true, true, true, false]\ntrue\n[0, 0]\n");
}

// The handles in `kids` are collected before the first clear, because afterwards `child_get` can
// no longer reach the detached controls. The second `p` goes through modes 7, 2 and 256 in turn,
// so each of those steps relies on the one before having left the three children in place.
TEST_F(ControlClass, ClearByItsLowByte) {
  const std::string out = ui_script(R"W(
var make = Fn.new {
  var p = Control.create(menu)
  for (i in 0...3) {
    var c = Control.create(menu)
    Control.child_add(p, c, false)
    Control.set_pos(c, 10 + i, 10)
  }
  return p
}
var p = make.call()
var kids = (0...3).map {|i| Control.child_get(p, i) }.toList
Control.clear(p, 1)
Sys.print([Control.child_count(p), kids.map {|k| Control.get_parent(k) }.toList, kids.map {|k| Control.get_pos_x_abs(k) }.toList])
p = make.call()
Control.clear(p, 7)
Sys.print(Control.child_count(p))
Control.clear(p, 2)
Sys.print([Control.child_count(p), Control.get_visible(Control.child_get(p, 0))])
Control.clear(p, 256)
Sys.print(Control.child_count(p))
p = make.call()
Control.destroy_children(p)
Sys.print(Control.child_count(p))
)W");
  // Mode 1 detaches the children but keeps them alive: their parent reads 0 and their positions,
  // set to 10, 11 and 12, read 0. Mode 7 changes nothing, and mode 2 keeps all three but hides
  // them. The low byte of 256 is 0, so it acts as mode 0 and empties the parent.
  EXPECT_EQ(out, "[0, [0, 0, 0], [0, 0, 0]]\n3\n[3, false]\n0\n0\n");
}

// Works in two halves: first each refused statement must give its message, then a single script
// repeats some refusals inside fibers, so that the aborts don't end it, and reads the state back.
// There the button's text "go" must outlast a spell under the label's kind id, during which
// `UIButton.set_text` is refused.
TEST_F(ControlClass, ReadersAndRefusals) {
  struct Case {
    const char* statement;
    // Only the start of the expected message, so an entry can stop just before a control's handle,
    // as "cannot add control `" does.
    const char* error;
  };
  // Handed over with every case and run once more in the final script, so it must stand being
  // repeated. `b` is already under `a`, which makes adding `a` to `b` a loop and leaves 0 as the
  // one valid child index of `a`.
  const std::string setup = R"W(
var a = Control.create(menu)
var b = Control.create(menu)
Control.child_add(a, b, false)
var gone = Control.create(menu)
Control.destroy(gone)
var far_world = World.create("far")
var far_camera = Entity.create(far_world, "cam")
Camera.create(far_camera)
var far_menu = Entity.create(far_world, "far_menu")
UI.create(far_menu, 0, 0, 100, 100, 0, far_camera)
var far = Control.create(far_menu)
var button = UIButton.create(menu)
// Ids are global: the holder from an earlier run of this set-up goes.
var old = Control.get("taken")
if (old != null) Control.destroy(old)
Control.set_id(a, "taken")
)W";
  // The handle 22 * 4294967296 has 22 in its upper 32 bits and nothing in the lower ones;
  // `Control.valid` answers false for it, while a reader such as `get_parent` aborts. Argument
  // numbers in the messages count the control as the first, so the x of `set_bounds` is arg 2.
  const Case cases[] = {
      // The control readers' messages in their order.
      {"Control.get_parent(\"a\")", "invalid control passed in (expected control handle)"},
      {"Control.get_parent(0)", "invalid control (expected a valid control, got an empty handle)"},
      {"Control.get_parent(world)", "invalid control (expected a control handle)"},
      {"Control.get_parent(22 * 4294967296)", "invalid control (untagged handle is empty)"},
      {"Control.get_parent(gone)", "invalid control (it has been destroyed?)"},
      {"Control.create(0)", "invalid or destroyed entity `0` for arg `entity`!"},
      {"Control.create(camera)", "Entity doesn't have a UI attached?"},
      {"Control.set_id(b, \"taken\")", "cannot set control id to `taken`, a control with this id already exists"},
      {"Control.set_id(a, \"taken\")", "cannot set control id to `taken`, a control with this id already exists"},
      {"Control.child_get(a, -1)", "control child get index out of bounds. control has `1` children, index `-1` requested"},
      {"Control.child_get(a, 1)", "control child get index out of bounds. control has `1` children, index `1` requested"},
      {"Control.child_add(a, far, false)",
       "cannot add child control to parent if their UI context is not the same. i.e a control from a different UI is "
       "involved!"},
      {"Control.child_add(b, a, false)", "cannot add control `"},
      {"Control.child_add(a, a, false)", "cannot add control `"},
      {"Control.child_index(a, gone)", "invalid control (it has been destroyed?)"},
      {"Control.child_remove(b, a)", "control `"},
      {"Control.get_bounds(a, [1, 2, 3])", "get bounds expects a float4 to fill up with the bounds!"},
      {"Control.children_bounds(a, 5)", "get bounds expects a float4 to fill up with the bounds!"},
      {"Control.set_visible(a, 1)", "set visible requires a bool for the second arg."},
      {"Control.can_see_area(a, 3)", "float4 expected a list as input"},
      {"Control.can_see_point(a, [1, 2])", "float4 arguments require at least 4 elements (x,y,z,w)"},
      {"Control.set_bounds(a, 0 / 0, 0, 1, 1)", "arg 2 must be a number from -1000000 to 1000000"},
      {"Control.set_size(a, 1e300, 1)", "arg 2 must be a number from -1000000 to 1000000"},
      {"Control.set_droppable_tags(a, [\"x\", 1])", "droppable tags must be Strings"},
  };
  for (const Case& c : cases) {
    const std::string error = ui_fails(setup, c.statement);
    // With position 0, `rfind` can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.statement << " -> " << error;
  }
  // Nothing refused changed anything. Any control takes any kind id; a
  // kind's record is read only as the kind that made it.
  EXPECT_EQ(ui_script(setup + R"W(
for (f in [Fn.new { Control.child_add(a, far, false) }, Fn.new { Control.set_visible(a, 1) },
           Fn.new { Control.child_add(b, a, false) }, Fn.new { Control.set_id(b, "taken") }]) Fiber.new(f).try()
Sys.print([Control.child_count(a), Control.get_visible(a), Control.get_parent(a), Control.get_parent(far),
           Control.get_id(b), Control.get("taken") == a])
UIButton.set_text(button, "go")
Control.set_type(a, "game: ui/card")
Control.set_type(button, "vexa: ui/label")
var refused = Fiber.new { UIButton.set_text(button, "x") }.try()
Sys.print([Control.get_type(a) == IO.hash_32("game: ui/card"), Control.get_type(button) == IO.hash_32("vexa: ui/label"),
           refused.startsWith("UIButton.set_text expects a button control, control `")])
Control.set_type(button, "vexa: ui/button")
Sys.print(UIButton.get_text(button))
)W"),
            "[1, true, 0, 0, 0, true]\n[true, true, true]\ngo\n");
}

// A chain of controls each under the last stops at the tree's depth bound
// with a script error; the deepest tree then lays out, draws, takes a tick
// with the mouse over it and is destroyed whole. Subtrees count with their
// own height.
TEST_F(ControlClass, DeepChainsStopAtTheDepthBound) {
  // The limit of 3000 only ends the loop should no refusal ever come. A refused control is
  // destroyed rather than added, so `chain.count` is the depth reached and the final control count
  // isn't raised by it. Then `a`, carrying `b`, is tried under `chain[-2]` at level 255: `b` would
  // land on level 257, so it is refused. Under `chain[-3]`, at level 254, `b` lands on 256 and
  // fits. `a` is destroyed before the commit, leaving just the chain to be drawn and ticked.
  const std::string out = ui_script(R"W(
var root = Control.create(menu)
Control.set_bounds(root, 0, 0, 400, 300)
var chain = [root]
var error = null
while (chain.count < 3000 && error == null) {
  var c = Control.create(menu)
  Control.set_bounds(c, 0, 0, 400, 300)
  var f = Fiber.new { Control.child_add(chain[-1], c, false) }
  f.try()
  error = f.error
  if (error == null) chain.add(c) else Control.destroy(c)
}
Sys.print(chain.count)
Sys.print(error)
// A control with one child fits under the level before the last but one only.
var a = Control.create(menu)
var b = Control.create(menu)
Control.child_add(a, b, false)
var f = Fiber.new { Control.child_add(chain[-2], a, false) }
f.try()
Sys.print([f.error != null, Control.get_parent(a)])
Control.child_add(chain[-3], a, false)
Sys.print(Control.get_parent(a) == chain[-3])
Control.destroy(a)
UI.commit_now(menu)
var drawn = World.render_ui_(world)
Sys.print(drawn.contains(chain[-1]))
World.tick(world, 1 / 60)
Control.destroy(root)
Sys.print([Control.valid(chain[-1]), UI.get_control_count(menu)])
)W");
  // The end of the refusal message joined to all the lines printed after it, so one search checks
  // both. The last line says that destroying the root also took the deepest control, with a count
  // of 1 left in the UI.
  const std::string error_end =
      " levels deep, at most 256 are allowed\n[true, 0]\ntrue\ntrue\n[false, 1]\n";
  // The message holds a control handle, which the test doesn't fix, so the output is checked in
  // two pieces around it.
  EXPECT_EQ(out.rfind("256\ncontrol `", 0), 0u) << out;
  // 257 is the full chain of 256 plus the control being added.
  EXPECT_NE(out.find("the UI's control tree would be 257" + error_end), std::string::npos) << out;
}

}  // namespace
}  // namespace ui_script_test
