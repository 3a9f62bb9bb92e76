// Control kinds driven through simulated input: checks toggling, sliders
// following the pointer, windows dragged, closed and collapsed, scroll views
// clamping and scrolling by wheel and bar drags, lists stacking; kind setters
// refusing controls of another kind; small sizes that used to divide by zero.

#include <cmath>
#include <cstring>

#include "tests/world_ui/ui_fixture.h"
#include "vexa.names.h"
#include "world/vexa.world.ui.kinds.h"

namespace ui_test {
namespace {

namespace input = vexa::input;

class Kinds : public UITest {
 protected:
  void SetUp() override {
    UITest::SetUp();
    listen();
  }
  void place(u32 c, f32 x, f32 y, f32 w, f32 h) {
    const f32 r[4] = {x, y, w, h};
    control_set_bounds_abs(c, r);
    ui_commit_now(entity_);
  }
  void move(i32 x, i32 y) {
    input::mouse_move(x, y, 1, 1, 0, 0);
    input_frame();
  }
  void press(i32 x, i32 y) {
    input::mouse_down(x, y, 1, 0, 0);
    input_frame();
  }
  void release(i32 x, i32 y) {
    input::mouse_up(x, y, 1, 0, 0);
    input_frame();
  }
  void click(i32 x, i32 y) {
    move(x, y);
    press(x, y);
    release(x, y);
  }
  // The "change" / "commit" events seen for a control.
  std::vector<UIChangePayload> changes(u32 control, ID32 type = ui_event::change) {
    std::vector<UIChangePayload> out;
    for (const Seen& s : seen_)
      if (s.control == control && s.type == type) out.push_back(s.event.payload.change);
    return out;
  }
};

TEST_F(Kinds, CheckTogglesOnEachRelease) {
  const u32 check = ui_create_check(entity_);
  ASSERT_EQ(control_get_type(check), ui_kind::check);
  f32 r[4];
  control_get_bounds(check, r);
  EXPECT_EQ(r[2], 16.0f);
  EXPECT_EQ(r[3], 16.0f);
  EXPECT_FALSE(ui_check_get_state(check));
  place(check, 20, 20, 16, 16);
  click(25, 25);
  EXPECT_TRUE(ui_check_get_state(check));
  auto c = changes(check);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].kind, 3);
  EXPECT_EQ(c[0].value, 1);
  seen_.clear();
  click(25, 25);
  EXPECT_FALSE(ui_check_get_state(check));
  c = changes(check);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].value, 0);
  // Setting the state from a script queues nothing.
  seen_.clear();
  EXPECT_TRUE(ui_check_set_state(check, true));
  ui_dispatch_events();
  EXPECT_TRUE(changes(check).empty());
}

TEST_F(Kinds, SliderValueRules) {
  const u32 s = ui_create_slider(entity_);
  EXPECT_EQ(ui_slider_get_value(s), 1.0f);
  struct Case {
    f32 step, min, max, set, stored;
    bool queued;
  };
  const Case cases[] = {
      {-1, 0, 1, 2, 1, false},      // clamped to max, unchanged
      {-1, 0, 1, 0.5f, 0.5f, true},  // plain value
      {0.25f, 0, 1, 0.3f, 0.25f, true},
      {0, 0, 1, 0.3f, 0.3f, true},
      {-1, 0, 1, NAN, 0, true},  // NaN becomes min
      {-1, 0.6f, 0.2f, 0.4f, 0.2f, true},  // max wins over a larger min
  };
  for (const Case& k : cases) {
    UISliderData& rec = *static_cast<UISliderData*>(get_control_data(s)->kind_data);
    rec.step = k.step, rec.min = k.min, rec.max = k.max, rec.value = 1;
    if (k.set == 0.3f) rec.value = 0.9f;
    seen_.clear();
    ASSERT_TRUE(ui_slider_set_value(s, k.set));
    ui_dispatch_events();
    EXPECT_FLOAT_EQ(ui_slider_get_value(s), k.stored) << k.set;
    EXPECT_EQ(changes(s).size(), k.queued ? 1u : 0u) << k.set;
  }
  // set_min above the value raises it and queues "change".
  UISliderData& rec = *static_cast<UISliderData*>(get_control_data(s)->kind_data);
  rec.step = -1, rec.min = 0, rec.max = 1, rec.value = 0.5f;
  seen_.clear();
  ui_slider_set_min(s, 0.6f);
  ui_dispatch_events();
  EXPECT_FLOAT_EQ(ui_slider_get_value(s), 0.6f);
  ASSERT_EQ(changes(s).size(), 1u);
  EXPECT_FLOAT_EQ((f32)changes(s)[0].number, 0.6f);
}

TEST_F(Kinds, SliderFollowsThePointerAndCommitsOnRelease) {
  const u32 s = ui_create_slider(entity_);
  place(s, 10, 10, 128, 10);
  ui_slider_set_value(s, 0.5f);
  ui_dispatch_events();
  seen_.clear();
  move(10, 15);
  press(10, 15);  // left end: min
  EXPECT_EQ(ui_slider_get_value(s), 0.0f);
  EXPECT_EQ(ui().captured, s);
  move(10 + 124, 15);  // 124 pixels in: max
  EXPECT_EQ(ui_slider_get_value(s), 1.0f);
  seen_.clear();
  release(10 + 124, 15);  // same value as the last move: no commit
  EXPECT_TRUE(changes(s, ui_event::commit).empty());
  EXPECT_EQ(ui().captured, 0u);
  // A release at another place than the last move commits the new value.
  move(10 + 64, 15);
  press(10 + 64, 15);
  seen_.clear();
  release(10 + 3, 15);
  const auto commits = changes(s, ui_event::commit);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_NEAR(commits[0].number, 2.0 / 123.0, 1e-6);
}

TEST_F(Kinds, NarrowSliderGivesMinInsteadOfDividingByZero) {
  for (f32 w : {5.0f, 4.0f, 1.0f}) {
    const u32 s = ui_create_slider(entity_);
    place(s, 200, 200, w, 10);
    ui_slider_set_value(s, 0.5f);
    move(200, 205);
    press(200, 205);
    release(200, 205);
    const f32 v = ui_slider_get_value(s);
    EXPECT_FALSE(std::isnan(v)) << w;
    EXPECT_EQ(v, 0.0f) << w;
    control_destroy(s);
  }
}

TEST_F(Kinds, ProgressClamps) {
  const u32 p = ui_create_progress(entity_);
  EXPECT_EQ(ui_progress_get_progress(p), 0.5f);
  for (auto [in, out] : {std::pair{1.5f, 1.0f}, {-1.0f, 0.0f}, {NAN, 1.0f}, {0.25f, 0.25f}}) {
    ui_progress_set_progress(p, in);
    EXPECT_EQ(ui_progress_get_progress(p), out);
  }
}

TEST_F(Kinds, ImageKeepsOneOfImageAndMaterial) {
  const u32 m = ui_create_image(entity_);
  ui_image_set_image(m, 7, 1);
  EXPECT_EQ(ui_image_get_image(m), 7u);
  ui_image_set_material(m, 9);
  EXPECT_EQ(ui_image_get_image(m), 0u);
  EXPECT_EQ(ui_image_get_material(m), 9u);
}

TEST_F(Kinds, SettersRefuseControlsOfAnotherKind) {
  const u32 check = ui_create_check(entity_);
  const u32 plain = ui_create_control(entity_);
  const f32 color[4] = {1, 0, 0, 1};
  // Each setter on the wrong kind answers false and leaves the record alone.
  EXPECT_FALSE(ui_slider_set_value(check, 0));
  EXPECT_FALSE(ui_slider_set_min(check, 5));
  EXPECT_FALSE(ui_button_set_text(check, "x", -1));
  EXPECT_FALSE(ui_panel_set_color(check, color));
  EXPECT_FALSE(ui_window_set_collapsed(check, true));
  EXPECT_FALSE(ui_progress_set_progress(check, 1));
  EXPECT_FALSE(ui_scroll_set_scroll_v(check, 1));
  EXPECT_FALSE(ui_check_set_state(plain, true));
  EXPECT_FALSE(ui_list_add(check, plain));
  EXPECT_FALSE(ui_check_get_state(check));
  EXPECT_EQ(static_cast<UICheckData*>(get_control_data(check)->kind_data)->state, 0);
  EXPECT_TRUE(ui_check_set_state(check, true));
  EXPECT_TRUE(ui_check_get_state(check));
}

TEST_F(Kinds, ButtonAndPanelDefaults) {
  const u32 b = ui_create_button(entity_);
  f32 r[4];
  control_get_bounds(b, r);
  EXPECT_EQ(r[2], 96.0f);
  EXPECT_EQ(r[3], 32.0f);
  EXPECT_EQ(ui_button_get_text_size(b), 14.0f);
  EXPECT_EQ(ui_button_get_align(b), 1);
  EXPECT_TRUE(ui_button_set_text(b, "Play again", 4));
  EXPECT_STREQ(ui_button_get_text(b), "Play");
  EXPECT_TRUE(ui_button_set_text(b, nullptr, -1));
  EXPECT_STREQ(ui_button_get_text(b), "");
  const u32 p = ui_create_panel(entity_);
  f32 color[4];
  ASSERT_TRUE(ui_panel_get_color(p, color));
  EXPECT_EQ(color[0], 0.125f);
  EXPECT_EQ(control_get_type(ui_create_control_of_type(entity_, ui_kind::window)), ui_kind::window);
  EXPECT_EQ(control_get_type(ui_create_control_of_type(entity_, hash32("vexa: ui/nothing"))), kControlKindPlain);
}

TEST_F(Kinds, WindowDragCloseAndCollapse) {
  const u32 w = ui_create_window(entity_);
  place(w, 50, 50, 200, 150);
  // Press on the title bar away from the buttons: "change" 4, then 4 per move.
  move(150, 60);
  seen_.clear();
  press(150, 60);
  auto c = changes(w);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].number, kWindowDragged);
  EXPECT_EQ(ui().captured, w);
  seen_.clear();
  move(160, 70);
  f32 r[4];
  control_get_bounds_abs(w, r);
  EXPECT_EQ(r[0], 60.0f);
  EXPECT_EQ(r[1], 60.0f);
  EXPECT_EQ(changes(w).size(), 1u);
  release(160, 70);
  EXPECT_EQ(ui().captured, 0u);
  // Release over the close button: "change" 0, the window stays.
  const f32 S = 40 * 0.65f;
  const i32 cx = (i32)(60 + 4 + S / 2), cy = 60 + 20;
  move(cx, cy);
  press(cx, cy);
  seen_.clear();
  release(cx, cy);
  c = changes(w);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].number, kWindowClosed);
  EXPECT_TRUE(control_valid(w));
  // The collapse button: collapsed to the title height, then expanded back.
  const i32 kx = (i32)(60 + 4 + S + 2 + S / 2);
  move(kx, cy);
  press(kx, cy);
  seen_.clear();
  release(kx, cy);
  EXPECT_TRUE(ui_window_get_collapsed(w));
  control_get_bounds_abs(w, r);
  EXPECT_EQ(r[3], 40.0f);
  c = changes(w);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].number, kWindowCollapsed);
  ASSERT_TRUE(ui_window_set_collapsed(w, false));
  control_get_bounds_abs(w, r);
  EXPECT_EQ(r[3], 150.0f);
  EXPECT_EQ(get_control_data(w)->skip_children, 0);
}

TEST_F(Kinds, WindowWithoutCloseButtonPutsCollapseFirst) {
  const u32 w = ui_create_window(entity_);
  place(w, 0, 0, 200, 150);
  ui_window_set_closable(w, false);
  const f32 S = 40 * 0.65f;
  move((i32)(4 + S / 2), 20);
  press((i32)(4 + S / 2), 20);
  release((i32)(4 + S / 2), 20);
  EXPECT_TRUE(ui_window_get_collapsed(w));
}

class Scrolls : public Kinds {
 protected:
  void SetUp() override {
    Kinds::SetUp();
    scroll_ = ui_create_scroll(entity_);
    place(scroll_, 0, 0, 200, 200);
  }
  u32 scroll_ = 0;
};

TEST_F(Scrolls, ContentRangesAndClamps) {
  EXPECT_FALSE(ui_scroll_can_scroll_v(scroll_));
  EXPECT_FALSE(ui_scroll_can_scroll_h(scroll_));
  const u32 child = ui_create_control(entity_);
  ASSERT_TRUE(ui_scroll_add(scroll_, child));
  const f32 r[4] = {0, 0, 100, 500};
  control_set_bounds(child, r);
  ui_scroll_refresh(scroll_);
  EXPECT_TRUE(ui_scroll_can_scroll_v(scroll_));
  EXPECT_EQ(ui_scroll_count(scroll_), 1);
  EXPECT_EQ(ui_scroll_get(scroll_, 0), child);
  EXPECT_EQ(ui_scroll_get(scroll_, 1), 0u);
  ui_scroll_set_percent_v(scroll_, 0.5f);
  f32 cr[4];
  control_get_bounds_abs(ui_scroll_get_content(scroll_), cr);
  EXPECT_EQ(cr[1], -150.0f);
  EXPECT_FLOAT_EQ(ui_scroll_get_percent_v(scroll_), 0.5f);
  ui_scroll_set_scroll_v(scroll_, 1000);
  EXPECT_EQ(ui_scroll_get_scroll_v(scroll_), 300.0f);
  ui_scroll_set_scroll_v(scroll_, -5);
  EXPECT_EQ(ui_scroll_get_scroll_v(scroll_), 0.0f);
}

TEST_F(Scrolls, WheelStepsByOneNotch) {
  const u32 child = ui_create_control(entity_);
  ui_scroll_add(scroll_, child);
  const f32 r[4] = {0, 0, 100, 500};
  control_set_bounds(child, r);
  ui_scroll_refresh(scroll_);
  ui_commit_now(entity_);
  move(50, 50);
  input::mouse_wheel(0, 5, 0, 0);
  input_frame();
  EXPECT_EQ(ui_scroll_get_scroll_v(scroll_), 32.0f);
}

TEST_F(Scrolls, BarDragMovesTheContentAndShortViewsKeepTheirOffset) {
  const u32 child = ui_create_control(entity_);
  ui_scroll_add(scroll_, child);
  const f32 r[4] = {0, 0, 100, 500};
  control_set_bounds(child, r);
  ui_scroll_refresh(scroll_);
  ui_commit_now(entity_);
  move(196, 10);  // over the vertical handle
  press(196, 10);
  EXPECT_EQ(ui().captured, scroll_);
  move(196, 10 + 84);  // half of the 168-pixel track
  EXPECT_FLOAT_EQ(ui_scroll_get_scroll_v(scroll_), 150.0f);
  release(196, 94);
  EXPECT_EQ(ui().captured, 0u);
  // A view shorter than the handle has no track: the drag keeps the offset.
  for (f32 h : {32.0f, 20.0f}) {
    place(scroll_, 0, 0, 200, h);
    ui_scroll_refresh(scroll_);
    ui_scroll_set_scroll_v(scroll_, 10);
    move(196, 2);
    press(196, 2);
    move(196, 40);
    release(196, 40);
    const f32 v = ui_scroll_get_scroll_v(scroll_);
    EXPECT_FALSE(std::isnan(v)) << h;
    EXPECT_EQ(v, 10.0f) << h;
  }
}

TEST_F(Kinds, ListStacksVisibleItems) {
  const u32 list = ui_create_list(entity_);
  place(list, 0, 0, 200, 200);
  const f32 heights[3] = {10, 20, 30};
  u32 items[3];
  for (int i = 0; i < 3; ++i) {
    items[i] = ui_create_control(entity_);
    const f32 r[4] = {0, 0, 50, heights[i]};
    control_set_bounds(items[i], r);
    ASSERT_TRUE(ui_list_add(list, items[i]));
  }
  control_set_visible(items[1], false);
  ui_list_refresh(list);
  f32 a[4], c[4], content[4];
  control_get_bounds_abs(ui_scroll_get_content(ui_list_get_scroll(list)), content);
  control_get_bounds_abs(items[0], a);
  control_get_bounds_abs(items[2], c);
  EXPECT_EQ(a[1] - content[1], 0.0f);
  EXPECT_EQ(c[1] - content[1], 10.0f);
  ui_list_set_flex_width(list, true);
  EXPECT_EQ(control_get_behave(ui_scroll_get_content(ui_list_get_scroll(list))), 0xe0);
}

// A list's inner scroll view covers the list from its creation, whatever
// size the list keeps (a new list keeps the plain 64 x 64, which no bounds
// change follows), and after any later change of its bounds: items scroll
// within the list's own rectangle.
TEST_F(Kinds, AListsScrollViewFillsTheList) {
  struct Case {
    const char* what;
    bool resize;
    f32 rect[4];
  };
  const Case cases[] = {
      {"a new list", false, {0, 0, 64, 64}},
      {"a list set to its own size", true, {0, 0, 64, 64}},
      {"a list moved and resized", true, {30, 40, 120, 90}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const u32 list = ui_create_list(entity_);
    if (k.resize) place(list, k.rect[0], k.rect[1], k.rect[2], k.rect[3]);
    f32 view[4];
    control_get_bounds_abs(ui_list_get_scroll(list), view);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(view[i], k.rect[i]) << "element " << i;
    // Ten rows of 32 scroll by all that the list's height does not show.
    for (int i = 0; i < 10; ++i) {
      const u32 row = ui_create_control(entity_);
      const f32 r[4] = {0, 0, 40, 32};
      control_set_bounds(row, r);
      ASSERT_TRUE(ui_list_add(list, row));
    }
    ui_list_refresh(list);
    const u32 inner = ui_list_get_scroll(list);
    ui_scroll_set_percent_v(inner, 1);
    EXPECT_EQ(ui_scroll_get_scroll_v(inner), 320 - k.rect[3]);
  }
}

// A control's kind id may change to anything; its record is still read only
// as the kind that made it: another kind's accessors refuse it, its own go on
// reading it, and a plain control given a kind's id has no record to read.
// Each refusal logs the kind that made the control and the kind asked for.
TEST_F(Kinds, KindIdsChangeButRecordsKeepTheirKind) {
  for (const char* kind : {"vexa: ui/button", "vexa: ui/label", "vexa: ui/slider"})
    vexa::names::add(hash32(kind), kind, (u32)std::strlen(kind));
  const u32 button = ui_create_button(entity_);
  ASSERT_TRUE(ui_button_set_text(button, "go", -1));
  const u32 plain = ui_create_control(entity_);
  control_set_type(button, ui_kind::label);
  control_set_type(plain, ui_kind::slider);
  EXPECT_EQ(control_get_type(button), ui_kind::label);
  EXPECT_FALSE(ui_label_set_text(button, "not a label", -1));
  EXPECT_TRUE(logged("ui: control " + std::to_string(button) + " is a vexa: ui/button, not a vexa: ui/label"));
  EXPECT_STREQ(ui_label_get_text(button), "");
  EXPECT_STREQ(ui_button_get_text(button), "go");
  EXPECT_FALSE(ui_slider_set_inverted(plain, true));
  EXPECT_TRUE(logged("ui: control " + std::to_string(plain) + " is a plain control, not a vexa: ui/slider"));
  EXPECT_FALSE(ui_slider_get_inverted(plain));
  // A plain control given the very kind's id is still not of that kind.
  control_set_type(plain, ui_kind::button);
  EXPECT_FALSE(ui_button_set_text(plain, "go", -1));
  EXPECT_TRUE(logged("ui: control " + std::to_string(plain) + " is a plain control, not a vexa: ui/button"));
  control_destroy(button);
  control_destroy(plain);
}

}  // namespace
}  // namespace ui_test
