// The control kind classes: each kind's settings read back as set, the
// events their setters queue (or do not), the shared getters serving their
// kinds, and the refusals: texts and Bools that a setter requires, and every
// kind method given a control of another kind.
#include "script/ui/ui_host.h"
#include "world/vexa.world.ui.h"
#include "world/vexa.world.ui.kinds.h"

namespace ui_script_test {
namespace {

// Fixture whose SetUp registers the Wren module "events" next to the base class's menu. A test
// imports Events, gives its controls short names, triggers setters and then compares events() with
// an exact string. The listener looks up a name when an event is delivered, so naming a control
// after an early setter still works as long as no frame has run. A control without a name shows as
// "?", and a type that is not in the list shows as its raw number.
class Kinds : public UIHostTest {
 protected:
  // The listener receives event types as numbers, so the module fills a map from IO.hash_32 of
  // each type name back to the name. A type left out of that list still reaches Seen, but as a
  // number.
  void SetUp() override {
    UIHostTest::SetUp();
    make_menu();
    // Every event of the menu, as "type:control:data" with the control's
    // name, kept for the tests to read after a frame.
    module("events", std::string(kUIImports) + kMenu + R"W(
var Names = {}
var Seen = []
var types = {}
for (t in ["press", "release", "change", "commit", "focus", "unfocus", "capture", "uncapture", "enter", "exit",
           "key", "text", "move", "destroy"]) types[IO.hash_32(t)] = t
UI.listen(Fn.new {|ui, control, type, id, data|
  var name = Names[control] || "?"
  Seen.add("%(types[type] || type):%(name):%(data)")
})
class Events {
  static name(control, text) { Names[control] = text }
  static take() {
    var out = Seen.join(" ")
    Seen.clear()
    return out
  }
}
)W");
  }
  // Returns the events delivered since the last call, in order and separated by spaces, with the
  // newline that Sys.print adds.
  std::string events() {
    // Setters queue their events and the listener runs during a frame. Without this frame the list
    // would be read before the latest events had arrived.
    frame();
    // take() clears Seen after joining it, so a second events() in the same test reports later
    // events and not the earlier ones again.
    return ui_script("import \"events\" for Events\nSys.print(Events.take())\n");
  }
};

// Reads a new button's defaults first, then what the setters stored. Alignments come back as
// signed bytes: 257 is 256 + 1 and reads 1, while 255 reads -1. An empty text must read back as an
// empty String. For the label, UIButton.get_align gives the same 2 as UILabel.get_align, since the
// classes share that getter. A null key passed to set_loc clears the localization, and get_text
// then gives the plain text set before it.
TEST_F(Kinds, ButtonPanelLabel) {
  const std::string out = ui_script(R"W(
var b = UIButton.create(menu)
Sys.print([Control.get_width(b), Control.get_height(b), UIButton.get_text(b), UIButton.get_text_size(b),
           UIButton.get_color(b), UIButton.get_align(b), UIButton.get_align_vertical(b)])
UIButton.set_text(b, "Play")
UIButton.set_text_size(b, 18)
UIButton.set_color(b, [1, 0.5, 0.25, 1])
UIButton.set_align(b, 257)
UIButton.set_align_vertical(b, 255)
Sys.print([UIButton.get_text(b), UIButton.get_text_size(b), UIButton.get_color(b), UIButton.get_align(b),
           UIButton.get_align_vertical(b), Control.get_type(b) == IO.hash_32("vexa: ui/button")])
UIButton.set_text(b, "")
Sys.print(UIButton.get_text(b) == "")
var p = UIPanel.create(menu)
UIPanel.set_color(p, [0.5, 0.5, 0.5, 1])
UIPanel.set_border(p, 0, [1, 1, 1, 1])
UIPanel.set_radius(p, [4, 4, 0, 0], [1, 1, 1, 1])
Sys.print([UIPanel.get_color(p), Control.get_clip(p), Control.get_allow_input(p)])
var l = UILabel.create(menu)
UILabel.set_text(l, "Score")
UILabel.set_text_size(l, 20)
UILabel.set_color(l, [0, 1, 0, 1])
UILabel.set_color_hover(l, [1, 0, 0, 1])
UILabel.set_align(l, 2)
UILabel.set_max_visible(l, 3)
UILabel.set_text_style(l, 7)
Sys.print([UILabel.get_text(l), UILabel.get_text_size(l), UILabel.get_color(l), UILabel.get_color_hover(l),
           UILabel.get_align(l), UIButton.get_align(l), UILabel.get_max_visible(l), UILabel.get_text_style(l)])
UILabel.set_loc(l, "game", "title")
UILabel.set_text(l, "Plain again")
UILabel.set_loc(l, "game", null)
Sys.print([UILabel.get_text(l), UILabel.get_text_extents(l, 0, -1).count, UILabel.get_render_text(l) is Num])
)W");
  // The gap in "[96, 32, , 14" is the new button's empty text. The doubled 2 in the label's line
  // is its alignment, read through UILabel and then through UIButton.
  EXPECT_EQ(out,
            "[96, 32, , 14, [1, 1, 1, 1], 1, 1]\n[Play, 18, [1, 0.5, 0.25, 1], 1, -1, true]\ntrue\n"
            "[[0.5, 0.5, 0.5, 1], true, true]\n[Score, 20, [0, 1, 0, 1], [1, 0, 0, 1], 2, 2, 3, 7]\n"
            "[Plain again, 2, true]\n");
}

// Covers Bool settings, the image and material pair, and clamping. set_resizable accepts null and
// stores false, unlike set_collapsible, which refuses null in the Refusals test.
// UIWindow.get_bring_to_front called on the check returns the check's state, because both classes
// use one getter. Setting a material makes get_image read 0. Progress starts at 0.5 and is kept
// within 0 and 1, so 1.5 reads 1 and -1 reads 0.
TEST_F(Kinds, WindowCheckImageProgress) {
  const std::string out = ui_script(R"W(
import "events" for Events
var w = UIWindow.create(menu)
var c = UICheck.create(menu)
Events.name(w, "w")
Events.name(c, "c")
UIWindow.set_text(w, "Options")
UIWindow.set_text_color(w, [1, 1, 1, 1])
UIWindow.set_resizable(w, null)
UIWindow.set_closable(w, false)
UIWindow.set_draggable(w, true)
UIWindow.set_bring_to_front(w, false)
Sys.print([UIWindow.get_resizable(w), UIWindow.get_closable(w), UIWindow.get_draggable(w),
           UIWindow.get_bring_to_front(w), UIWindow.get_collapsible(w), UIWindow.get_collapsed(w)])
UIWindow.set_collapsed(w, true)
Sys.print(UIWindow.get_collapsed(w))
UIWindow.close(w)
UICheck.set_state(c, true)
Sys.print([UICheck.get_state(c), UIWindow.get_bring_to_front(c)])
var i = UIImage.create(menu)
var image = Image.create(["i", 3, 14, 2, 2, 1, 1, 1, 1, 0])
UIImage.set_image(i, image, 0)
Sys.print([UIImage.get_image(i) == image, UIImage.get_color(i)])
UIImage.set_color(i, [0.5, 0.5, 0.5, 0.5])
UIImage.set_uv(i, 0, 0, 0.5, 0.5)
UIImage.set_angle(i, 90)
UIImage.set_material(i, Material.create("vexa: material_basis/solid"))
Sys.print([UIImage.get_image(i), UIButton.get_color(i)])
var g = UIProgress.create(menu)
Sys.print(UIProgress.get_progress(g))
UIProgress.set_progress(g, 1.5)
var high = UIProgress.get_progress(g)
UIProgress.set_progress(g, -1)
Sys.print([high, UIProgress.get_progress(g)])
)W");
  // The first list reads false for resizable, set from null, and true for collapsible, which the
  // script never touched. In the event string further down, the collapse carries 2 as its first
  // value and the close carries 0, in the order of the two calls.
  EXPECT_EQ(out,
            "[false, false, true, false, true, false]\ntrue\n[true, true]\n[true, [1, 1, 1, 1]]\n"
            "[0, [0.5, 0.5, 0.5, 0.5]]\n0.5\n[1, 0]\n");
  // The window's collapse and close reach the listener; the check's state
  // set by the script queues nothing.
  EXPECT_EQ(events(), "change:w:[2, null] change:w:[0, null]\n");
}

// A colour setter given a bad List aborts and still stores the colour it
// read, (0, 0, 0, 1); an image or material of another tag aborts and its low
// 32 bits are stored all the same.
TEST_F(Kinds, BadColoursAndTagsAbortButStore) {
  // attempt runs each call in its own fiber, where try() returns the abort's message and lets the
  // script go on to read what was stored. The bad image handle is built from another tag times
  // 2^32 plus the real image's low 32 bits, so get_image can still equal the real image
  // afterwards. The material handle is built in the same way. errors is emptied before the image
  // call but not between the two, so the last line lists both messages.
  const std::string out = ui_script(R"W(
var b = UIButton.create(menu)
var p = UIPanel.create(menu)
var l = UILabel.create(menu)
var i = UIImage.create(menu)
var t = UIText.create(menu)
var errors = []
var attempt = Fn.new {|f| errors.add(Fiber.new(f).try()) }
attempt.call { UIButton.set_color(b, 3) }
attempt.call { UIPanel.set_color(p, null) }
attempt.call { UIPanel.set_border(p, 2, "red") }
attempt.call { UIImage.set_color(i, [1, 1]) }
attempt.call { UILabel.set_color(l, 3) }
attempt.call { UILabel.set_color_hover(l, "red") }
attempt.call { UIText.set_color(t, [1, 1, 1]) }
Sys.print(errors)
Sys.print([UIButton.get_color(b), UIPanel.get_color(p), UIImage.get_color(i), UILabel.get_color(l)])
Sys.print([UILabel.get_color_hover(l), UIText.get_color(t)])
var image = Image.create(["i", 3, 14, 2, 2, 1, 1, 1, 1, 0])
var material = Material.create("vexa: material_basis/solid")
errors = []
attempt.call { UIImage.set_image(i, 3 * 4294967296 + image % 4294967296, 0) }
Sys.print([errors, UIImage.get_image(i) == image])
attempt.call { UIImage.set_material(i, 8 * 4294967296 + material % 4294967296) }
Sys.print([errors, UIImage.get_image(i)])
)W");
  // The seven messages follow the order of the calls. A value that is no List gives "expected a
  // list", while Lists of two or three numbers give the "at least 4 elements" text. The final 0 is
  // get_image after the refused material, which shows that the material took the image's place
  // although its setter aborted.
  EXPECT_EQ(out,
            "[float4 expected a list as input, float4 expected a list as input, float4 expected a list as input, "
            "float4 arguments require at least 4 elements (x,y,z,w), float4 expected a list as input, "
            "float4 expected a list as input, float4 arguments require at least 4 elements (x,y,z,w)]\n"
            "[[0, 0, 0, 1], [0, 0, 0, 1], [0, 0, 0, 1], [0, 0, 0, 1]]\n"
            "[[0, 0, 0, 1], [0, 0, 0, 1]]\n"
            "[[invalid image], true]\n"
            "[[invalid image, invalid material], 0]\n");
}

// A slider's numbers are narrowed to floats whatever their size: beyond the
// float range they are infinities, which the slider clamps like any value; a
// step too small for the value keeps the clamped value.
TEST_F(Kinds, SliderNumbersAreNarrowedToFloats) {
  // The maximum is raised first because a new slider ends at 1 and would clamp 2e38. That value is
  // compared with a tolerance of 1e32, since neighbouring floats there lie about 2e31 apart and an
  // exact match with the double would fail. 1e300 becomes infinity and is clamped to the maximum
  // near 3e38. Once the maximum is itself infinite, 5e300 stays infinite.
  const std::string out = ui_script(R"W(
var v = UISlider.create(menu)
UISlider.set_max(v, 3e38)
UISlider.set_value(v, 2e38)
var big = UISlider.get_value(v)
UISlider.set_value(v, 1e300)
var top = UISlider.get_value(v)
UISlider.set_min(v, -1e300)
UISlider.set_step(v, 1e-30)
Sys.print([(big - 2e38).abs < 1e32, top == UISlider.get_max(v), UISlider.get_min(v) == -1 / 0,
           UISlider.get_value(v) == top, UISlider.get_step(v) > 0])
UISlider.set_max(v, 1e300)
UISlider.set_value(v, 5e300)
Sys.print([UISlider.get_max(v) == 1 / 0, UISlider.get_value(v) == 1 / 0])
)W");
  EXPECT_EQ(out, "[true, true, true, true, true]\n[true, true]\n");
}

// Follows items through a scroll and a list, then the slider's stepping. Scrolling to 1 gives an
// offset of 600, so an offset of 300 reads back as 0.5, and UIButton.get_text_size returns that
// same 300 through the shared getter. remove detaches a control and leaves it alive with parent 0,
// whereas clear destroys the items still inside. The list counts its four items while
// Control.child_count reports 0, so items are not direct children of the list.
TEST_F(Kinds, ScrollListSlider) {
  const std::string out = ui_script(R"W(
import "events" for Events
var s = UIScroll.create(menu)
var tall = Control.create(menu)
Control.set_size(tall, 200, 800)
UIScroll.add(s, tall)
var small = [Control.create(menu), Control.create(menu)]
for (c in small) UIScroll.add(s, c)
Sys.print([UIScroll.count(s), UIScroll.index(s, small[1]), UIScroll.get(s, 0) == tall, UIScroll.can_scroll_v(s),
           UIScroll.can_scroll_h(s)])
UIScroll.set_percent(s, 1, 0)
Sys.print([UIScroll.get_scroll_v(s), UIScroll.get_scroll_h(s), UIScroll.get_percent_v(s), UIScroll.get_percent_h(s)])
UIScroll.set_scroll(s, 300, 0)
Sys.print([UIScroll.get_percent_v(s), UIButton.get_text_size(s)])
UIScroll.remove(s, small[1])
Sys.print([UIScroll.count(s), Control.get_parent(small[1])])
UIScroll.clear(s, 0)
Sys.print([UIScroll.count(s), Control.valid(tall), UIScroll.get_percent_v(s)])
var l = UIList.create(menu)
for (n in 0...3) UIList.add(l, UILabel.create(menu))
var item = UILabel.create(menu)
UIList.add(l, item)
Sys.print([UIList.count(l), UIList.index(l, item), UIList.get_scroll_v(l), Control.child_count(l)])
UIList.set_flex_width(l, true)
UIList.refresh(l)
var v = UISlider.create(menu)
Events.name(v, "v")
Sys.print([UISlider.get_value(v), UISlider.get_min(v), UISlider.get_max(v), UISlider.get_step(v), UISlider.get_inverted(v)])
UISlider.set_step(v, 0.25)
UISlider.set_value(v, 0.6)
UISlider.set_value(v, 0.5)
Sys.print([UISlider.get_value(v), UIProgress.get_progress(v)])
)W");
  // The line "[1, 0, 1, -1, false]" holds a new slider's value, minimum, maximum, step and
  // inverted flag. With a step of 0.25 the value 0.6 lies 2.4 steps up and lands on 0.5. The last
  // pair reads that value twice, the second time through UIProgress.get_progress. The destroyed
  // controls were never named, so their events show "?".
  EXPECT_EQ(out,
            "[3, 2, true, true, false]\n[600, 0, 1, 0]\n[0.5, 300]\n[2, 0]\n[0, false, 0]\n[4, 3, 0, 0]\n"
            "[1, 0, 1, -1, false]\n[0.5, 0.5]\n");
  // The two controls the clear destroyed; the slider's 1 -> 0.5 is one
  // change (the step of 0.25 kept it); setting 0.5 again none.
  EXPECT_EQ(events(), "destroy:?:[] destroy:?:[] change:v:[0.5, null]\n");
  // A minimum above the value moves it up; a step of 0 means no stepping
  // (nothing is divided by it).
  EXPECT_EQ(ui_script(R"W(
import "events" for Events
var v = UISlider.create(menu)
Events.name(v, "v")
UISlider.set_value(v, 0.25)
UISlider.set_min(v, 0.75)
var moved = UISlider.get_value(v)
UISlider.set_step(v, 0)
UISlider.set_value(v, 0.8)
Sys.print([moved, UISlider.get_value(v) == 0.800000011920929, UISlider.get_step(v)])
)W"),
            "[0.75, true, 0]\n");
  // Three changes come from four setters after the creation: the value 0.25, the minimum that
  // lifts it to 0.75, and the value 0.8. Setting the step to 0 queues nothing. 0.8 appears as
  // 0.800000011920929 because it was stored as a float and is printed as a double.
  EXPECT_EQ(events(), "change:v:[0.25, null] change:v:[0.75, null] change:v:[0.800000011920929, null]\n");
}

// The alignment 258 reads back as 2, since 258 - 256 = 2, as with the button's alignment. The
// script prints the entry's handle last so that the C++ side can look up the control and check its
// caret, which the script does not read.
TEST_F(Kinds, TextEntry) {
  const std::string out = ui_script(R"W(
var t = UIText.create(menu)
UIText.set_text(t, "€€a")
UIText.select_all(t)
UIText.set_text_size(t, 22)
UIText.set_color(t, [1, 1, 1, 1])
UIText.set_align(t, 258)
Sys.print([UIText.get_text(t), UIText.get_text_size(t), UIText.get_color(t), UIText.get_align(t),
           UIText.get_align_vertical(t)])
UIText.invalidate(t, "back")
Sys.print(UI.get_focused(menu) == t)
Sys.print(t)
)W");
  // A prefix comparison, because the handle printed after these two lines is not a fixed number.
  // It asserts, so that the lookup below does not go on with the wrong output.
  ASSERT_EQ(out.rfind("[€€a, 22, [1, 1, 1, 1], 2, 1]\ntrue\n", 0), 0u) << out;
  // Three code points in seven bytes: the caret after select_all is at 3.
  const double handle = number(out);
  const vexa::world::ControlData* c = vexa::world::get_control_data(low(handle), true);
  // Stops the test here, as the next line dereferences the pointer.
  ASSERT_NE(c, nullptr);
  // The cast holds because the handle came from UIText.create. kind_data is an untyped view of the
  // kind's own data, so another kind of control here would need another type. A caret counted in
  // bytes would be 7.
  EXPECT_EQ(static_cast<const vexa::world::UITextData*>(c->kind_data)->caret, 3);
}

// Pairs one shared setup with one failing statement per case and compares the start of the error.
// The closing script repeats some of the refusals inside fibers and reads the values back. Its
// colour call names the wrong kind of control, which is refused before anything is stored, while a
// bad List on the right kind would leave (0, 0, 0, 1) behind.
TEST_F(Kinds, Refusals) {
  struct Case {
    const char* statement;
    // The start of the expected message. Some entries stop right after a backtick, where the text
    // goes on with details that the test does not pin down.
    const char* error;
  };
  // Prepares what the cases rely on: three items in the scroll, so that index 3 is the first one
  // out of range, an empty list, so that index 0 already is, and a control in another world's UI
  // for the mismatched context. The button's text "kept" is what the last check expects to find
  // unchanged.
  const std::string setup = R"W(
var b = UIButton.create(menu)
var p = UIPanel.create(menu)
var w = UIWindow.create(menu)
var c = UICheck.create(menu)
var l = UILabel.create(menu)
var s = UIScroll.create(menu)
var v = UISlider.create(menu)
var li = UIList.create(menu)
var t = UIText.create(menu)
var items = [Control.create(menu), Control.create(menu), Control.create(menu)]
for (i in items) UIScroll.add(s, i)
var far_world = World.create("far")
var far_camera = Entity.create(far_world, "cam")
Camera.create(far_camera)
var far_menu = Entity.create(far_world, "far_menu")
UI.create(far_menu, 0, 0, 100, 100, 0, far_camera)
var far = Control.create(far_menu)
UIButton.set_text(b, "kept")
)W";
  // Several inputs sit just past a limit: 17 arguments where 16 are allowed, index 3 of three
  // items, and 0 / 0, which is NaN and so lies in no range. A getter shared by several classes
  // names them all in its error, so the message for UIButton.get_text_size also mentions scroll
  // and slider.
  const Case cases[] = {
      {"UIButton.set_text(b, 3)", "expected a String for set_text"},
      {"UIButton.set_text(p, \"x\")", "UIButton.set_text expects a button control, control `"},
      {"UIButton.get_text_size(p)", "get_text_size, get_scroll_v and get_min expects a button, label, scroll or slider control"},
      {"UIPanel.set_color(b, [1, 1, 1, 1])", "UIPanel.set_color expects a panel control"},
      {"UIPanel.set_radius(p, [1, 1, 1], [1, 1, 1, 1])", "float4 arguments require at least 4 elements (x,y,z,w)"},
      {"UIPanel.set_color(p, 3)", "float4 expected a list as input"},
      {"UIWindow.set_collapsible(w, null)", "expected a Bool argument for collapsible"},
      {"UIWindow.set_text(w, null)", "expected a String for set_text"},
      {"UICheck.set_state(c, 1)", "set state requires a bool for the second arg."},
      {"UICheck.set_state(w, true)", "UICheck.set_state expects a check control"},
      {"UICheck.get_state(b)", "get_state and get_bring_to_front expects a check or window control"},
      {"UILabel.set_text_size(l, \"x\")", "expected a number for the text size"},
      {"UILabel.set_text_style(l, 0)", "invalid text style"},
      {"UILabel.set_loc_with_args(l, \"game\", null, [])", "invalid usage, use set_loc without args for clearing loc!"},
      {"UILabel.set_loc_with_args(l, \"game\", \"k\", List.filled(17, \"a\"))",
       "arguments to the localization key has a max of 16 args!"},
      {"UILabel.set_loc_with_args(l, \"game\", \"k\", [\"a\", 1])", "arguments to the localization key must be strings!"},
      {"UILabel.set_color(b, [1, 1, 1, 1])", "set_color and set_text_color expects a label or window control"},
      {"UIImage.set_image(UIImage.create(menu), 3 * 4294967296 + 1, 0)", "invalid image"},
      {"UIImage.set_material(UIImage.create(menu), 8 * 4294967296 + 1)", "invalid material"},
      {"UIScroll.get(s, 3)", "scroll get index out of bounds. scroll has `3` items, index `3` requested"},
      {"UIScroll.get(s, -1)", "scroll get index out of bounds. scroll has `3` items, index `-1` requested"},
      {"UIScroll.add(s, far)",
       "cannot add child control to parent (via scroll add) if their UI context is not the same. i.e a control from a "
       "different UI is involved!"},
      {"UIList.add(li, far)",
       "cannot add child control (via list add) to parent if their UI context is not the same. i.e a control from a "
       "different UI is involved!"},
      {"UIList.get(li, 0)", "list get index out of bounds. list has `0` items, index `0` requested"},
      {"UIScroll.remove(s, b)", "control `"},
      {"UIScroll.add(s, s)", "cannot add control `"},
      {"UIScroll.set_scroll(s, 0 / 0, 0)", "vertical must be a number from -1000000 to 1000000"},
      {"UISlider.set_value(b, 1)", "UISlider's setters expects a slider control"},
      {"UISlider.set_value(v, \"1\")", "arg 2 must be a number"},
      {"UIText.set_text(l, \"x\")", "UIText.set_text expects a text control"},
      {"UIText.set_text(t, [])", "expected a String for set_text"},
      {"UIButton.set_font(b, 12345)", "invalid font!"},
  };
  for (const Case& c : cases) {
    const std::string error = ui_fails(setup, c.statement);
    // rfind with position 0 can match at the start alone, so this tests for a prefix. The
    // statement and the whole error are printed on failure, since all cases share this line.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.statement << " -> " << error;
  }
  // The refused calls changed nothing.
  EXPECT_EQ(ui_script(setup + R"W(
for (f in [Fn.new { UIButton.set_text(b, 3) }, Fn.new { UIPanel.set_color(b, [0, 0, 0, 0]) },
           Fn.new { UICheck.set_state(c, 1) }, Fn.new { UIWindow.set_collapsible(w, null) },
           Fn.new { UILabel.set_loc_with_args(l, "game", "k", ["a", 1]) }]) Fiber.new(f).try()
Sys.print([UIButton.get_text(b), UIButton.get_color(b), UICheck.get_state(c), UIWindow.get_collapsible(w),
           UILabel.get_text(l)])
)W"),
            "[kept, [1, 1, 1, 1], false, true, ]\n");
}

}  // namespace
}  // namespace ui_script_test
