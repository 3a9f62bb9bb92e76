// Input routing: hover with enter and exit, presses and releases climbing to
// ancestors under one id, the focused control receiving buttons wherever the
// mouse is, keys and the wheel, focus and capture events, an inactive input
// node, the root reset, simulated presses, state lost by hiding, the
// language event; and drag and drop sequences driven through the timer.

#include "tests/world_ui/ui_fixture.h"
#include "vexa.runtime.tick.h"

namespace ui_test {
namespace {

namespace input = vexa::input;

using Names = std::vector<std::string>;

class Routing : public UITest {
 protected:
  void SetUp() override {
    UITest::SetUp();
    listen();
    panel_ = control(10, 10, 200, 200);
    button_ = control(20, 20, 50, 30, panel_);
    field_ = control(100, 100, 80, 20, panel_);
    labels_ = {{"panel", panel_}, {"button", button_}, {"field", field_}, {"root", root()}, {"0", 0}};
    ui_commit_now(entity_);
    ui_dispatch_events();
    seen_.clear();
  }
  void move(i32 x, i32 y) {
    input::mouse_move(x, y, 1, 1, 0, 0);
    input_frame();
  }
  void click(i32 x, i32 y, bool down) {
    if (down)
      input::mouse_down(x, y, 1, 0, 0);
    else
      input::mouse_up(x, y, 1, 0, 0);
    input_frame();
  }
  Names take() {
    Names n = seen_names();
    seen_.clear();
    return n;
  }

  u32 panel_ = 0, button_ = 0, field_ = 0;
};

TEST_F(Routing, HoverEntersAndExits) {
  move(30, 30);
  // The hot control gets the move (and its parent, which takes input too);
  // the inside list gives "enter" in depth order, topmost first.
  EXPECT_EQ(take(), (Names{"move@button", "move@panel", "enter@button", "enter@panel"}));
  EXPECT_EQ(ui().marked, button_);
  EXPECT_TRUE(control_get_input_inside(button_));
  move(150, 60);
  EXPECT_EQ(take(), (Names{"move@panel", "exit@button"}));
  EXPECT_EQ(ui().marked, panel_);
  move(390, 290);
  EXPECT_EQ(take(), (Names{"exit@panel"}));
  EXPECT_EQ(ui().marked, 0u);
  // Nothing moves, but a control shown under the still pointer is entered.
  const u32 late = control(380, 280, 15, 15);
  labels_.push_back({"late", late});
  ui_commit_now(entity_);
  input_frame();
  EXPECT_EQ(take(), (Names{"enter@late"}));
}

TEST_F(Routing, PressAndReleaseClimbWithOneId) {
  move(30, 30);
  seen_.clear();
  click(30, 30, true);
  ASSERT_EQ(take(), (Names{"press@button", "press@panel"}));
  click(30, 30, false);
  const std::vector<Seen> release = seen_;
  EXPECT_EQ(take(), (Names{"release@button", "release@panel"}));
  EXPECT_EQ(release[0].id, release[1].id);
  EXPECT_EQ(release[0].event.payload.pointer.x, 30.0f);
  EXPECT_EQ(release[0].event.payload.pointer.button, 1);
  EXPECT_FALSE(control_get_input_pressed(button_));
  // Cancelling the id stops the whole climb.
  input::mouse_down(30, 30, 1, 0, 0);
  world_tick_ui(world_);
  const UIEventId id = ui().events.data[0].id;
  ui_event_cancel(entity_, id);
  ui_dispatch_events();
  input::reset_frame();
  EXPECT_EQ(take(), Names{});
}

TEST_F(Routing, FocusedControlGetsButtonsWhereverTheMouseIs) {
  ui_focus(field_);
  ui_dispatch_events();
  EXPECT_EQ(take(), (Names{"focus@field"}));
  move(30, 30);
  seen_.clear();
  click(30, 30, true);
  EXPECT_EQ(take(), (Names{"press@field", "press@panel", "press@button", "press@panel"}));
  // Moving onto empty canvas clears the marked control; a press then reaches
  // only the focused control.
  move(390, 290);
  seen_.clear();
  click(390, 290, true);
  EXPECT_EQ(take(), (Names{"press@field", "press@panel"}));
}

TEST_F(Routing, KeysAndTextGoToTheFocusedControl) {
  control_set_allow_keys(field_, true);
  control_set_allow_keys(panel_, true);
  input::key_down(65, 4, false, 0, 0, 0);
  input_frame();
  EXPECT_EQ(take(), Names{});  // nothing focused
  ui_focus(field_);
  ui_dispatch_events();
  seen_.clear();
  input::key_down(65, 4, true, 1, 0, 0);
  input::key_up(65, 4, 1, 0, 0);
  input_frame();
  EXPECT_EQ(take(), (Names{"key@field", "key@panel", "key@field", "key@panel"}));
  control_set_allow_keys(field_, false);
  input::key_down(65, 4, false, 0, 0, 0);
  input_frame();
  EXPECT_EQ(take(), Names{});
}

TEST_F(Routing, WheelReachesFocusedAndMarked) {
  move(30, 30);
  ui_focus(field_);
  ui_dispatch_events();
  seen_.clear();
  input::mouse_wheel(0, 2, 0, 0);
  input_frame();
  EXPECT_EQ(take(), (Names{"scroll@field", "scroll@panel", "scroll@button", "scroll@panel"}));
  EXPECT_EQ(ui().mouse[0], 30.0f);
}

TEST_F(Routing, FocusAndCaptureEvents) {
  ui_focus(button_);
  ui_focus(field_);
  ui_unfocus(button_);  // not focused: nothing
  ui_focus_invalidate(entity_);
  ui_capture(button_);
  ui_capture(button_);
  ui_uncapture(field_);  // not captured: nothing
  ui_uncapture(button_);
  ui_dispatch_events();
  EXPECT_EQ(take(), (Names{"focus@button", "unfocus@button", "focus@field", "unfocus@field", "capture@button",
                           "uncapture@button", "capture@button", "uncapture@button"}));
  EXPECT_FALSE(ui_any_focused());
}

TEST_F(Routing, CaptureFreezesTheInsideList) {
  move(30, 30);
  ui_capture(button_);
  ui_dispatch_events();
  seen_.clear();
  move(150, 150);
  // The captured control takes input; it is not focused, so the marked
  // control stays and gets the move.
  EXPECT_EQ(take(), (Names{"move@button", "move@panel"}));
  EXPECT_TRUE(control_get_input_inside(button_));
  ui_uncapture(button_);
  ui_dispatch_events();
  seen_.clear();
  move(150, 150);
  EXPECT_EQ(take(), (Names{"move@panel", "exit@button"}));
}

TEST_F(Routing, InactiveInputNodeRoutesNothing) {
  ui_set_input_node(entity_, hash32("no such node"));
  move(30, 30);
  click(30, 30, true);
  EXPECT_EQ(take(), Names{});
  EXPECT_EQ(ui().inside.size, 0u);
  // The root bounds and the serial still follow every pass.
  const f32 r[4] = {5, 5, 10, 10};
  control_set_bounds(root(), r);
  const u32 tick = ui().tick;
  input_frame();
  EXPECT_EQ(ui().tick, tick + 1);
  f32 b[4];
  control_get_bounds_abs(root(), b);
  EXPECT_EQ(std::vector<f32>(b, b + 4), (std::vector<f32>{0, 0, 400, 300}));
}

TEST_F(Routing, SimulatedPressAtTheCentre) {
  const u32 c = control(10, 20, 15, 15);
  labels_.push_back({"c", c});
  control_press(c, true);
  control_press(c, false);
  ui_dispatch_events();
  ASSERT_EQ(take(), (Names{"press@c", "release@c"}));
  control_enter(c, true);
  ui_dispatch_events();
  EXPECT_EQ(take(), (Names{"enter@c"}));
  control_press(c, true);
  ui_dispatch_events();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].event.payload.pointer.x, 17.0f);
  EXPECT_EQ(seen_[0].event.payload.pointer.y, 27.0f);
  EXPECT_EQ(seen_[0].event.payload.pointer.button, 0);
}

TEST_F(Routing, HidingDropsFocusCaptureAndMark) {
  ui_focus(button_);
  ui_capture(field_);
  ui_mark(button_);
  ui_dispatch_events();
  seen_.clear();
  control_set_visible(panel_, false);
  ui_dispatch_events();
  EXPECT_EQ(take(), (Names{"unfocus@button", "uncapture@field"}));
  EXPECT_EQ(ui().marked, 0u);
  control_set_visible(panel_, true);
  ui_focus(button_);
  ui_dispatch_events();
  seen_.clear();
  control_set_disabled(panel_, true);
  ui_dispatch_events();
  EXPECT_EQ(take(), (Names{"unfocus@button"}));
}

TEST_F(Routing, LanguageChangeQueuesALanguageEvent) {
  vexa::loc::set_language(hash32("fr"));
  input_frame();
  EXPECT_EQ(take(), (Names{"language@0"}));
  input_frame();
  EXPECT_EQ(take(), Names{});
}

TEST_F(Routing, DebugPanelText) {
  control_set_id(button_, vexa::id32("ok button"));
  control_set_id(field_, vexa::id32("name field"));
  control_set_contain(panel_, (i32)(LAY_ROW | LAY_WRAP));
  control_set_behave(panel_, (i32)LAY_FILL);
  move(30, 30);
  ui_focus(field_);
  ui_detail::DebugText text;
  ui_detail::debug_text(ui(), text);
  const std::string s(text.data(), text.size());
  const std::string b = std::to_string(button_), f = std::to_string(field_), p = std::to_string(panel_);
  EXPECT_EQ(s.substr(0, s.find("   - ")),
            "handle: [" + std::to_string(ui().handle) + "](color=#fff)\nnodes: [4](color=#fff)\nfocused: [name field (" +
                f + ")](color=#fff)\nmarked: [ok button (" + b +
                ")](color=#fff)\ncaptured: [none](color=#fff)\ninput inside: 2\n");
  EXPECT_NE(s.find("   - [ok button](color=#fff size=14) (" + b +
                   ")  / (10 10) 20 20 [50 30](color=#fff size=14) @ 3.00 / margin 0 0 0 0\n"
                   "     - contain( none )  - behave( none )\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("   - [](color=#fff size=14) (" + p + ")  / (10 10) 10 10 [200 200](color=#fff size=14) @ 2.00"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("contain( row layout flex wrap middle )  - behave( left top right bottom hfill vfill hcenter "
                   "vcenter center fill "),
            std::string::npos)
      << s;
}

// --- drag and drop ------------------------------------------------------------------

f64 g_now = 0;

class Drag : public Routing {
 protected:
  void SetUp() override {
    Routing::SetUp();
    g_now = 100;
    vexa::runtime::set_time_source([](void*) { return g_now; }, nullptr);
    vexa::runtime::time_init();
    control_set_allow_drag(button_, true, hash32("card"));
    control_set_droppable_payload(button_, 42);
    target_ = control(250, 20, 100, 100);
    const ID32 tags[1] = {hash32("card")};
    control_set_droppable_tags(target_, tags, 1);
    labels_.push_back({"target", target_});
    ui_commit_now(entity_);
    ui_dispatch_events();
    seen_.clear();
  }
  void TearDown() override {
    vexa::runtime::set_time_source(nullptr, nullptr);
    Routing::TearDown();
  }
  // Lets time pass and runs the frame's timers, sections and the dispatcher.
  void wait(f64 seconds) {
    g_now += seconds;
    vexa::runtime::run_sections(seconds);
  }
  u32 target_ = 0;
};

TEST_F(Drag, ReleaseBeforeTheDelayIsAClick) {
  move(30, 30);
  seen_.clear();
  click(30, 30, true);
  wait(0.3);
  click(30, 30, false);
  wait(0.3);
  EXPECT_EQ(take(), (Names{"press@button", "capture@button", "press@panel", "uncapture@button", "release@button",
                           "release@panel"}));
  EXPECT_EQ(ui().captured, 0u);
}

TEST_F(Drag, HoldMoveAndDrop) {
  move(30, 30);
  seen_.clear();
  click(30, 30, true);
  const UIEventId press_id = seen_[0].id;
  wait(0.5);
  move(300, 50);
  click(300, 50, false);
  const std::vector<Seen> all = seen_;
  EXPECT_EQ(take(), (Names{"press@button", "capture@button", "press@panel", "drag.start@button", "drag.move@target",
                           "move@button", "move@panel", "uncapture@button", "drag.end@button", "drag.drop@target",
                           "release@panel", "exit@panel", "exit@button", "enter@target"}));
  EXPECT_EQ(all[3].id, press_id);
  const UIDragPayload& drop = all[9].event.payload.drag;
  EXPECT_EQ(all[8].id, all[9].id);
  EXPECT_EQ(drop.tag, hash32("card"));
  EXPECT_EQ(drop.payload, 42u);
  EXPECT_EQ(drop.start[0], 30.0f);
  EXPECT_EQ(drop.pos[0], 300.0f);
  EXPECT_EQ(get_control_data(button_)->dragging, 0u);
}

TEST_F(Drag, ClippedTargetIsNotATarget) {
  // The target sits in a clipping panel that shows none of it.
  const u32 clipper = control(250, 200, 40, 40);
  control_set_clip(clipper, true);
  control_child_add(clipper, target_, false);
  const f32 r[4] = {300, 250, 50, 40};
  control_set_bounds_abs(target_, r);
  ui_commit_now(entity_);
  EXPECT_EQ(ui_find_drop_target(ui(), 320, 260, hash32("card")), 0u);
  EXPECT_EQ(ui_find_drop_target(ui(), 280, 210, hash32("card")), 0u);
  const f32 inside[4] = {260, 210, 20, 20};
  control_set_bounds_abs(target_, inside);
  EXPECT_EQ(ui_find_drop_target(ui(), 270, 220, hash32("card")), target_);
  EXPECT_EQ(ui_find_drop_target(ui(), 270, 220, hash32("other")), 0u);
}

TEST_F(Drag, NestedDraggablesLeaveTheCaptureWithTheOuter) {
  control_set_allow_drag(panel_, true, hash32("panel"));
  move(30, 30);
  seen_.clear();
  click(30, 30, true);
  EXPECT_EQ(ui().captured, panel_);
  wait(0.5);
  // Both timers fire; both controls are dragging.
  EXPECT_EQ(get_control_data(button_)->dragging, 1u);
  EXPECT_EQ(get_control_data(panel_)->dragging, 1u);
}

TEST_F(Drag, GhostFollowsThePointer) {
  move(30, 30);
  click(30, 30, true);
  wait(0.5);
  g_now += 0.02;
  vexa::runtime::frame_tick();  // a frame with a delta time
  ui().mouse[0] = 30, ui().mouse[1] = 30;
  ui_drag_display(ui());
  // The first frame of a drag starts the ghost as a 32 x 32 square at the pointer.
  const f32* g = universe_->ui.ghost;
  EXPECT_EQ(ui().drop_highlight, 1);
  // Within 64 units the goal is the dragged control's rect moved by the pointer.
  const f32 k = (f32)(vexa::runtime::delta_time() * 10.0);
  ASSERT_GT(k, 0.0f);
  EXPECT_NEAR(g[2], 32 + (50 - 32) * k, 1e-3);
  ui().mouse[0] = 200, ui().mouse[1] = 200;
  const f32 w = g[2];
  ui_drag_display(ui());
  EXPECT_NEAR(g[2], w + (32 - w) * k, 1e-3);
  click(30, 30, false);
  ui_drag_display(ui());
  EXPECT_EQ(ui().drop_highlight, 0);
}

}  // namespace
}  // namespace ui_test

namespace ui_test {
namespace {

// Window points through a UI's camera to canvas points, by the input pass:
// the UI's mouse after a motion, the "press" of a button at that point, and
// UI.mouse_to_canvas's conversion. A window point that lands on a whole
// canvas unit gives that unit, however the camera's matrices round it; a
// point inside a unit is truncated to it.
class CanvasPoints : public UITest {
 protected:
  void SetUp() override {
    UITest::SetUp();
    listen();
  }
  void TearDown() override {
    vexa::settings::forget(hash32("engine.runtime.window.width"));
    vexa::settings::forget(hash32("engine.runtime.window.height"));
    UITest::TearDown();
  }
};

TEST_F(CanvasPoints, WholeCanvasUnitsThroughACamera) {
  struct Point {
    i32 wx, wy;  // window point, y down
    f32 cx, cy;  // canvas point
  };
  struct Setup {
    const char* name;
    i32 window[2];
    f32 view[4];    // what the camera shows: x, y, width, height (world units, y up)
    f32 ui_pos[3];  // where the UI's entity stands
    f32 canvas[2];
    std::vector<Point> points;
  };
  const Setup setups[] = {
      // The guide's: a 2D camera over the window, a UI of its size at the origin.
      {"one to one", {960, 640}, {0, 0, 960, 640}, {0, 0, 0}, {960, 640},
       {{54, 54, 54, 54}, {480, 320, 480, 320}, {118, 54, 118, 54}, {200, 80, 200, 80}, {0, 0, 0, 0},
        {959, 639, 959, 639}, {400, 120, 400, 120}, {7, 633, 7, 633}}},
      // A camera showing half the window's size: a canvas unit is two pixels.
      {"two pixels a unit", {960, 640}, {0, 0, 480, 320}, {0, 0, 0}, {480, 320},
       {{54, 54, 27, 27}, {480, 320, 240, 160}, {2, 638, 1, 319}, {55, 55, 27, 27}, {57, 61, 28, 30}}},
      // Twice the window's size: a pixel is two canvas units.
      {"two units a pixel", {960, 640}, {0, 0, 1920, 1280}, {0, 0, 0}, {1920, 1280},
       {{54, 54, 108, 108}, {480, 320, 960, 640}, {959, 1, 1918, 2}}},
      // A smaller UI away from the origin, in front of the camera's plane,
      // under a window of another size and a camera moved off the origin.
      {"moved", {1280, 720}, {-300, 200, 1280, 720}, {100, 250, 5}, {400, 300},
       {{400, 370, 0, 0}, {454, 424, 54, 54}, {799, 669, 399, 299}, {733, 520, 333, 150}}},
  };
  for (const Setup& s : setups) {
    SCOPED_TRACE(s.name);
    vexa::settings::set_number(hash32("engine.runtime.window.width"), s.window[0]);
    vexa::settings::set_number(hash32("engine.runtime.window.height"), s.window[1]);
    const u32 camera = create_entity(world_);
    ASSERT_TRUE(transform_create(nullptr, Entity{world_, camera}, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}));
    ASSERT_NE(camera_create(Entity{world_, camera}), 0u);
    const f32* v = s.view;
    ASSERT_TRUE(world_find(world_)->_cameras.set_ortho(camera, v[0], v[1] + v[3], v[0] + v[2], v[1], -1000, 1000));
    const u32 hud = create_entity(world_);
    ASSERT_TRUE(transform_create(nullptr, Entity{world_, hud}, {s.ui_pos[0], s.ui_pos[1], s.ui_pos[2]},
                                 {0, 0, 0, 1}, {1, 1, 1}));
    const f32 pos[3] = {0, 0, 0};
    ASSERT_NE(create_ui(hud, pos, s.canvas, camera), 0u);
    // A control over the whole canvas hears the presses.
    const u32 pad = ui_create_control(hud);
    const f32 whole[4] = {0, 0, s.canvas[0], s.canvas[1]};
    control_set_bounds_abs(pad, whole);
    control_set_allow_input(pad, true);
    for (const Point& p : s.points) {
      SCOPED_TRACE(std::to_string(p.wx) + ", " + std::to_string(p.wy));
      seen_.clear();
      input::mouse_move(p.wx, p.wy, 1, 1, 0, 0);
      input_frame();
      const UIData& ui = *ui_get(hud);
      EXPECT_EQ(std::vector<f32>(ui.mouse, ui.mouse + 2), (std::vector<f32>{p.cx, p.cy})) << "the UI's mouse";
      input::mouse_down(p.wx, p.wy, 1, 0, 0);
      input_frame();
      const Seen* press = nullptr;
      for (const Seen& e : seen_)
        if (e.type == hash32("press") && e.control == pad) press = &e;
      ASSERT_NE(press, nullptr);
      EXPECT_EQ(std::vector<f32>({press->event.payload.pointer.x, press->event.payload.pointer.y}),
                (std::vector<f32>{p.cx, p.cy}))
          << "the press";
      input::mouse_up(p.wx, p.wy, 1, 0, 0);
      input_frame();
      f32 c[3];
      ui_mouse_to_canvas(hud, (f32)p.wx, (f32)p.wy, c);
      EXPECT_EQ(std::vector<f32>(c, c + 2), (std::vector<f32>{p.cx, p.cy})) << "mouse_to_canvas";
    }
    ui_destroy(hud);
  }
}

}  // namespace
}  // namespace ui_test
