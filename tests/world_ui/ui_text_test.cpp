// Text entries driven by key, text and pointer events: UTF-8 caret moves and
// erasing, selections by keys, cut queueing "change", composition updates and
// unfocus clearing both composing state and length, Return and Escape
// commits with the focus-time text, invalidate, the event texts freed, and
// the text-input rectangle the platform is told on focus (through the UI's
// camera when it has one).

#include <functional>

#include "bind/vexa.runtime.sdl.h"
#include "tests/world_ui/ui_fixture.h"
#include "vexa.runtime.tick.h"
#include "world/vexa.world.camera.h"
#include "world/vexa.world.transform.h"
#include "world/vexa.world.ui.kinds.h"

namespace ui_test {
namespace {

namespace input = vexa::input;
namespace key = vexa::world::ui_key;

class Texts : public UITest {
 protected:
  void SetUp() override {
    UITest::SetUp();
    // The event texts live until the event has been dispatched: copy them.
    ui_listen([this](u32, const UIEvent& e) {
      if (e.type == ui_event::change || e.type == ui_event::commit)
        texts_.push_back({e.type, e.control, e.payload.change.text, e.payload.change.text2});
    });
    entry_ = ui_create_text(entity_);
    const f32 r[4] = {10, 10, 200, 30};
    control_set_bounds_abs(entry_, r);
    ui_commit_now(entity_);
  }
  UITextData& t() { return *static_cast<UITextData*>(get_control_data(entry_)->kind_data); }
  void focus() {
    ui_focus(entry_);
    ui_dispatch_events();
  }
  void press_key(i32 code, u32 mods = 0) {
    input::key_down(code, 0, false, mods, 0, 0);
    input_frame();
  }
  void type(const char* text, u8 kind = 2, i32 start = 0, i32 length = 0) {
    input::text_event(text, start, length, kind, 0, 0);
    input_frame();
  }
  std::vector<std::pair<std::string, std::string>> events(ID32 type) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Texts_& s : texts_)
      if (s.control == entry_ && s.type == type) out.push_back({s.text, s.text2});
    return out;
  }
  struct Texts_ {
    ID32 type;
    u32 control;
    std::string text, text2;
  };
  std::vector<Texts_> texts_;
  u32 entry_ = 0;
};

TEST_F(Texts, Defaults) {
  f32 r[4];
  const u32 fresh = ui_create_text(entity_);
  control_get_bounds(fresh, r);
  EXPECT_EQ(r[2], 96.0f);
  EXPECT_EQ(r[3], 32.0f);
  EXPECT_TRUE(control_get_allow_keys(fresh));
  EXPECT_TRUE(control_get_allow_tab(fresh));
  EXPECT_EQ(ui_text_get_text_size(fresh), 18.0f);
  f32 c[4];
  ui_text_get_color(fresh, c);
  EXPECT_FLOAT_EQ(c[0], 0.46f);
  EXPECT_EQ(control_get_type(ui_create_control_of_type(entity_, ui_kind::text)), ui_kind::text);
}

TEST_F(Texts, Utf8Helpers) {
  const char* s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";  // a é € 😀 z
  const u32 n = (u32)std::strlen(s);
  EXPECT_EQ(ui_utf8_count(s, n), 5);
  const u32 offsets[] = {0, 1, 3, 6, 10, 11, 11};
  for (i32 i = 0; i <= 6; ++i) EXPECT_EQ(ui_utf8_offset(s, n, i), offsets[i]) << i;
  // A truncated lead byte does not run past the end.
  EXPECT_EQ(ui_utf8_offset("\xf0", 1, 3), 1u);
}

TEST_F(Texts, TypingAndCaretMovesCountCodePoints) {
  focus();
  type("a");
  type("\xc3\xa9");  // é, two bytes
  EXPECT_EQ(t().caret, 2);
  EXPECT_STREQ(ui_text_get_text(entry_), "a\xc3\xa9");
  struct Step {
    i32 key;
    u32 mods;
    const char* text;
    i32 caret, anchor, selection;
  };
  const Step steps[] = {
      {key::left, 0, "a\xc3\xa9", 1, 2, 0},
      {key::right, key::mod_shift, "a\xc3\xa9", 2, 1, 1},     // select é rightwards
      {key::right, 0, "a\xc3\xa9", 2, 2, 0},                  // rightwards selection: only dropped
      {key::left, key::mod_shift, "a\xc3\xa9", 1, 2, -1},     // select é leftwards
      {key::right, 0, "a\xc3\xa9", 2, 1, 0},                  // leftwards: caret to the anchor
      {key::home, key::mod_shift, "a\xc3\xa9", 0, 2, -2},
      {key::end, 0, "a\xc3\xa9", 2, 0, 0},
      {key::backspace, 0, "a", 1, 0, 0},                      // both bytes of é go
      {key::home, 0, "a", 0, 1, 0},
      {key::del, 0, "", 0, 1, 0},
      {key::del, 0, "", 0, 1, 0},                             // nothing left to erase
  };
  for (const Step& s : steps) {
    press_key(s.key, s.mods);
    EXPECT_STREQ(ui_text_get_text(entry_), s.text) << s.key;
    EXPECT_EQ(t().caret, s.caret) << s.key;
    EXPECT_EQ(t().anchor, s.anchor) << s.key;
    EXPECT_EQ(t().selection, s.selection) << s.key;
  }
}

// Control with an arrow jumps to that end of the text, and the one-step
// arrow move of every key-down follows (clamped at the end): without shift
// the anchor ends at the caret.
TEST_F(Texts, ControlArrowsJumpThenStep) {
  ui_text_set_text(entry_, "abcde", -1);
  focus();
  const u32 ctrl = 4, shift = key::mod_shift & 1;
  struct Step {
    i32 key;
    u32 mods;
    i32 caret, anchor, selection;
  };
  const Step steps[] = {
      {key::left, 0, 4, 5, 0},
      {key::left, 0, 3, 4, 0},
      {key::right, ctrl, 5, 5, 0},
      {key::left, ctrl, 0, 0, 0},
      {key::right, ctrl | shift, 5, 0, 5},
      {key::left, 0, 0, 5, 0},  // the selection dropped: the caret to its start
      {key::left, ctrl | shift, 0, 0, 0},
  };
  for (const Step& s : steps) {
    press_key(s.key, s.mods);
    EXPECT_EQ(t().caret, s.caret) << s.key << " " << s.mods;
    EXPECT_EQ(t().anchor, s.anchor) << s.key << " " << s.mods;
    EXPECT_EQ(t().selection, s.selection) << s.key << " " << s.mods;
  }
  EXPECT_STREQ(ui_text_get_text(entry_), "abcde");
}

TEST_F(Texts, SelectionEditsAndTheirEvents) {
  ui_text_set_text(entry_, "hello", -1);
  EXPECT_EQ(t().caret, 5);
  focus();
  texts_.clear();
  // Ctrl+A then Ctrl+X: the text is gone and "change" tells so.
  press_key('a', 4);
  EXPECT_EQ(t().selection, 5);
  press_key('x', 4);
  EXPECT_STREQ(ui_text_get_text(entry_), "");
  auto changes = events(ui_event::change);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].first, "");
  EXPECT_EQ(changes[0].second, "hello");
  // Backspace on a selection queues "change"; typing over a selection replaces it.
  ui_text_set_text(entry_, "abcd", -1);
  texts_.clear();
  press_key(key::left, key::mod_shift);
  press_key(key::backspace);
  EXPECT_STREQ(ui_text_get_text(entry_), "abc");
  press_key(key::left, key::mod_shift);
  type("Z");
  EXPECT_STREQ(ui_text_get_text(entry_), "abZ");
  changes = events(ui_event::change);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].first, "abZ");
  EXPECT_EQ(changes[1].second, "abc");
  // set_text queues nothing.
  texts_.clear();
  ui_text_set_text(entry_, "x", -1);
  ui_dispatch_events();
  EXPECT_TRUE(events(ui_event::change).empty());
}

TEST_F(Texts, CompositionAndUnfocus) {
  ui_text_set_text(entry_, "ab", -1);
  focus();
  press_key(key::left);  // caret between a and b
  type("\xe3\x81\x8b", 1, 1, 0);  // composing か
  EXPECT_TRUE(t().composing);
  EXPECT_EQ(t().composition_length, 1);
  EXPECT_STREQ(ui_text_get_text(entry_), "a\xe3\x81\x8b" "b");
  type("\xe3\x81\x8b\xe3\x81\xaa", 1, 2, 0);  // the composition grows in place
  EXPECT_STREQ(ui_text_get_text(entry_), "a\xe3\x81\x8b\xe3\x81\xaa" "b");
  EXPECT_EQ(t().composition_length, 2);
  EXPECT_EQ(t().caret, 1);
  press_key(key::backspace);  // keys are ignored while composing
  EXPECT_STREQ(ui_text_get_text(entry_), "a\xe3\x81\x8b\xe3\x81\xaa" "b");
  // Unfocusing mid-composition ends it entirely.
  ui_unfocus(entry_);
  ui_dispatch_events();
  EXPECT_FALSE(t().composing);
  EXPECT_EQ(t().composition_length, 0);
  EXPECT_EQ(t().composition_bytes, 0);
  // A committed composition moves the caret past it.
  focus();
  ui_text_set_text(entry_, "", -1);
  type("\xe3\x81\x8b", 1, 1, 0);
  type("\xe6\xbc\xa2", 2);
  EXPECT_STREQ(ui_text_get_text(entry_), "\xe6\xbc\xa2");
  EXPECT_EQ(t().caret, 1);
  EXPECT_EQ(t().composition_length, 0);
}

TEST_F(Texts, CommitsReportTheFocusTimeText) {
  ui_text_set_text(entry_, "old", -1);
  focus();
  type("!");
  texts_.clear();
  press_key(key::enter);
  auto commits = events(ui_event::commit);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].first, "old!");
  EXPECT_EQ(commits[0].second, "old");
  EXPECT_EQ(ui().focused, 0u);
  // Escape restores the focus-time text; the commit has an empty previous text.
  focus();
  type("?");
  texts_.clear();
  press_key(key::escape);
  commits = events(ui_event::commit);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].first, "old!");
  EXPECT_EQ(commits[0].second, "");
  EXPECT_STREQ(ui_text_get_text(entry_), "old!");
  // invalidate: the given text is the previous text of the next commit.
  ui_text_invalidate(entry_, "given");
  ui_dispatch_events();
  texts_.clear();
  press_key(key::enter);
  commits = events(ui_event::commit);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].second, "given");
}

TEST_F(Texts, PressOutsideUnfocusesAndSkipsTheRestOfTheBatch) {
  focus();
  ASSERT_EQ(ui().focused, entry_);
  input::mouse_move(300, 200, 1, 1, 0, 0);
  input::mouse_down(300, 200, 1, 0, 0);
  input_frame();
  EXPECT_EQ(ui().focused, 0u);
}

TEST_F(Texts, EventTextsAreFreedOnceDispatched) {
  focus();
  type("a");
  type("b");
  EXPECT_EQ(t().event_texts.size, 4u);  // two "change" events, two texts each
  input_frame();
  input_frame();
  type("c");  // the entry's next batch frees what earlier frames dispatched
  EXPECT_EQ(t().event_texts.size, 2u);
  EXPECT_EQ(events(ui_event::change).back().first, "abc");
}

// An entry destroyed by a listener of an earlier event of the same batch: the
// later events' texts are still whole when they are delivered (the sanitizer
// sees any read of freed texts).
TEST_F(Texts, EventTextsOutliveTheirEntryUntilDispatched) {
  focus();
  const u32 doomed = entry_;
  ui_listen([doomed](u32, const UIEvent& e) {
    if (e.type == ui_event::change && e.control == doomed) control_destroy(doomed);
  });
  // Two edits in one frame: two "change" events in one batch.
  input::text_event("x", 0, 0, 2, 0, 0);
  input::text_event("y", 0, 0, 2, 0, 0);
  input_frame();
  const auto changes = events(ui_event::change);
  ASSERT_GE(changes.size(), 1u);
  EXPECT_EQ(changes.front().first, "x");
  if (changes.size() > 1) { EXPECT_EQ(changes.back().first, "xy"); }
  EXPECT_EQ(get_control_data(doomed), nullptr);
  input_frame();
}

// On focus the platform is told where the entry is, in window pixels, as
// (left, bottom, width, height). Without a camera the canvas is the window;
// through a camera the entry's corners go through the UI's place in the
// world and the camera's projection. The perspective camera at (0, 0, 10)
// looks at the origin with a vertical field of 90 degrees over the default
// 960 x 640 window (no window here): the plane z = 0 shows 32 pixels per
// unit around the window's centre (480, 320), the plane z = -10 shows 16.
// The canvas is 400 x 300 with y down from its top, so the entry at
// (0, 290, 4, 10) covers the world's (0, 0) to (4, 10) at the UI's z.
TEST_F(Texts, TextInputRectangleInWindowPixels) {
  const u32 cam = create_entity(world_);
  ASSERT_NE(camera_create(Entity{world_, cam}), 0u);
  ASSERT_TRUE(world_find(world_)->_cameras.set_perspective(cam, 90, 960.0f / 640, 1, 100));
  ASSERT_TRUE(camera_look_at(Entity{world_, cam}, {0, 0, 10}, {0, 0, 0}, {0, 1, 0}));
  const u32 small = ui_create_text(entity_);
  const f32 r[4] = {0, 290, 4, 10};
  control_set_bounds_abs(small, r);
  ui_commit_now(entity_);
  struct Case {
    const char* what;
    u32 entry;
    std::function<void()> before;
    std::vector<int> told;
  };
  u32 handle = 0;
  const Case cases[] = {
      {"no camera: the canvas rectangle", entry_, [] {}, {10, 40, 200, 30}},
      {"through the camera", small, [&] { ui_set_camera(entity_, cam); }, {480, 320, 128, 320}},
      {"the UI's position further away", small, [&] { ui().pos[2] = -10; }, {480, 320, 64, 160}},
      {"the entity moved by (2, -3)", small,
       [&] {
         ui().pos[2] = 0;
         ASSERT_TRUE(transform_create(&handle, Entity{world_, entity_}, {2, -3, 0}, {}, {1, 1, 1}));
         world_tick_ui(world_);
       },
       {544, 416, 128, 320}},
      {"a camera turned upside down: the corners change places", small,
       [&] { ASSERT_TRUE(camera_look_at(Entity{world_, cam}, {0, 0, 10}, {0, 0, 0}, {0, -1, 0})); },
       {288, 544, 128, 320}},
  };
  for (const Case& c : cases) {
    c.before();
    vexa::runtime::sdl::text_input_rect(-1, -1, -1, -1);
    ui_focus(c.entry);
    ui_dispatch_events();
    int told[4];
    vexa::runtime::sdl::text_input_rect_get(told);
    EXPECT_EQ(std::vector<int>(told, told + 4), c.told) << c.what;
    // Picking the middle of the told rectangle finds the entry again.
    if (c.entry == small) {
      i32 p[3];
      ui_screen_to_canvas(ui(), told[0] + told[2] / 2.0f, told[1] - told[3] / 2.0f, p);
      EXPECT_EQ(ui_control_at_point(entity_, (f32)p[0], (f32)p[1]), small) << c.what << " " << p[0] << ", " << p[1];
    }
    ui_unfocus(c.entry);
    ui_dispatch_events();
  }
}

// The clock the entry reads for double presses, set by the test.
f64 g_entry_clock = 0;

// Presses at clock times: a press within the double-press time (0.45 s) of
// the entry's previous press selects everything, any other press places the
// caret. The clock counts from start-up, so a first press right after it is
// a single press; so is the first press after an edit ended.
TEST_F(Texts, FirstPressAfterStartUpOrAnEditIsASinglePress) {
  struct Clock {
    Clock() {
      vexa::runtime::set_time_source([](void*) { return g_entry_clock; }, nullptr);
      vexa::runtime::time_init();
    }
    ~Clock() { vexa::runtime::set_time_source(nullptr, nullptr); }
  } clock;
  ui_text_set_text(entry_, "hello", -1);
  ui_commit_now(entity_);
  auto press_at = [&](f64 seconds) {
    g_entry_clock = seconds;
    input::mouse_move(20, 20, 0, 0, 0, 0);
    input::mouse_down(20, 20, 1, 0, 0);
    input_frame();
    input::mouse_up(20, 20, 1, 0, 0);
    input_frame();
  };
  struct Step {
    const char* what;
    f64 at;
    bool unfocus_before;
    bool all_selected;
  };
  const Step steps[] = {
      {"the first press, 0.1 s after start-up", 0.1, false, false},
      {"0.2 s later", 0.3, false, true},
      {"a second after that", 1.3, false, false},
      {"the first press after the edit ended", 1.4, true, false},
      {"0.3 s later", 1.7, false, true},
  };
  for (const Step& s : steps) {
    if (s.unfocus_before) {
      ui_unfocus(entry_);
      ui_dispatch_events();
      ASSERT_EQ(ui().focused, 0u) << s.what;
    }
    press_at(s.at);
    EXPECT_EQ(ui().focused, entry_) << s.what;
    EXPECT_EQ(t().selection, s.all_selected ? 5 : 0) << s.what;
    EXPECT_EQ(t().anchor, s.all_selected ? 0 : t().caret) << s.what;
  }
}

TEST_F(Texts, KindSettersRefuseOthers) {
  const u32 label = ui_create_label(entity_);
  EXPECT_FALSE(ui_text_set_text(label, "x", -1));
  EXPECT_FALSE(ui_text_select_all(label));
  EXPECT_STREQ(ui_label_get_text(label), "");
}

}  // namespace
}  // namespace ui_test
