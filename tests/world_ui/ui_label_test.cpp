// Labels: defaults, localized texts with up to 16 arguments substituted
// literally in one pass (no "$" expansion, no second replacement), the 17th
// argument refused, missing texts, plain text clearing the localization, the
// overflow scroll cycle and the language event.

#include <cmath>
#include <cstring>
#include <string>

#include "tests/world_ui/ui_fixture.h"
#include "vexa.names.h"
#include "world/vexa.world.ui.kinds.h"

namespace ui_test {
namespace {

constexpr ID32 kSpace = hash32("game");

class Labels : public UITest {
 protected:
  void SetUp() override {
    UITest::SetUp();
    vexa::loc::init();
    vexa::loc::add_language(hash32("en"), nullptr);
    vexa::loc::add_language(hash32("fr"), nullptr);
    vexa::loc::set_primary(hash32("en"));
    vexa::loc::set_language(hash32("en"));
    label_ = ui_create_label(entity_);
  }
  void TearDown() override {
    vexa::loc::destroy();
    UITest::TearDown();
  }
  ID32 arg(const std::string& text) {
    const ID32 id = hash32(text.c_str());
    vexa::names::add(id, text.c_str(), (u32)text.size());
    return id;
  }
  std::string shown() {
    vx::Array<char> out(vx::memory::default_allocator());
    ui_label_display_text(*static_cast<UILabelData*>(get_control_data(label_)->kind_data), out);
    return std::string(out.data ? out.data : "", out.size);
  }
  u32 label_ = 0;
};

TEST_F(Labels, Defaults) {
  f32 r[4];
  control_get_bounds(label_, r);
  EXPECT_EQ(r[2], 96.0f);
  EXPECT_EQ(r[3], 32.0f);
  EXPECT_EQ(ui_label_get_align(label_), 0);
  EXPECT_EQ(ui_label_get_align_vertical(label_), 1);
  EXPECT_EQ(ui_label_get_text_size(label_), 14.0f);
  EXPECT_FALSE(control_get_allow_input(label_));
  f32 c[4];
  ui_label_get_color(label_, c);
  EXPECT_TRUE(std::isinf(c[0]) && c[0] < 0);
  ui_label_set_font(label_, 77);
  EXPECT_EQ(ui_label_get_font(label_), 77u);
  EXPECT_EQ(control_get_type(ui_create_control_of_type(entity_, ui_kind::label)), ui_kind::label);
}

TEST_F(Labels, ArgumentsAreSubstitutedLiterally) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {"Hello {0}!", {"Ann"}, "Hello Ann!"},
      {"Hello {0}!", {}, "Hello {0}!"},                     // no arguments: unchanged
      {"{0} and {1}", {"a"}, "a and {1}"},                  // {1} beyond the count stays
      {"cost {0}", {"$&"}, "cost $&"},                      // no "$" expansion
      {"cost {0}", {"$1$$"}, "cost $1$$"},
      {"{0}{1}", {"{1}", "x"}, "{1}x"},                     // replaced text is not scanned again
      {"{0}{0} {", {"ab"}, "abab {"},                        // repeats; a lone brace
      {"{01} {} {x}", {"z", "y"}, "y {} {x}"},              // leading zero still index 1
  };
  int n = 0;
  for (const Case& k : cases) {
    const ID32 key = hash32(("case" + std::to_string(n++)).c_str());
    vexa::loc::add(hash32("en"), kSpace, key, k.text);
    std::vector<ID32> ids;
    for (const auto& a : k.args) ids.push_back(arg(a));
    ASSERT_TRUE(ui_label_set_loc_with_args(label_, kSpace, key, ids.data(), (u32)ids.size()));
    EXPECT_EQ(shown(), k.expected) << k.text;
  }
}

TEST_F(Labels, SixteenArgumentsAndTheSeventeenthRefused) {
  std::string text;
  std::string expected;
  std::vector<ID32> ids;
  for (int i = 0; i < 17; ++i) {
    text += "{" + std::to_string(i) + "}.";
    ids.push_back(arg("v" + std::to_string(i)));
    expected += (i < 16 ? "v" + std::to_string(i) : "{16}") + ".";
  }
  const ID32 key = hash32("many");
  vexa::loc::add(hash32("en"), kSpace, key, text.c_str());
  ASSERT_TRUE(ui_label_set_loc_with_args(label_, kSpace, key, ids.data(), 16));
  EXPECT_EQ(shown(), expected);
  // 17 arguments: refused, the label keeps its 16.
  EXPECT_FALSE(ui_label_set_loc_with_args(label_, kSpace, hash32("other"), ids.data(), 17));
  EXPECT_EQ(static_cast<UILabelData*>(get_control_data(label_)->kind_data)->loc_arg_count, 16u);
  EXPECT_EQ(shown(), expected);
}

TEST_F(Labels, MissingTextsAndPlainText) {
  ui_label_set_loc(label_, kSpace, hash32("no such key"));
  EXPECT_EQ(shown(), "MISSING.STRING");
  // An argument the name registry does not know.
  vexa::loc::add(hash32("en"), kSpace, hash32("k"), "<{0}>");
  const ID32 unknown = hash32("never recorded 12345");
  ui_label_set_loc_with_args(label_, kSpace, hash32("k"), &unknown, 1);
  EXPECT_EQ(shown(), "<MISSING.STRING>");
  ASSERT_TRUE(ui_label_set_text(label_, "plain", -1));
  UILabelData& l = *static_cast<UILabelData*>(get_control_data(label_)->kind_data);
  EXPECT_EQ(l.loc_key, 0u);
  EXPECT_EQ(l.loc_space, 0u);
  EXPECT_EQ(shown(), "plain");
  EXPECT_STREQ(ui_label_get_text(label_), "plain");
}

TEST_F(Labels, OverflowCycle) {
  ui_label_set_overflow_scroll(label_, 1, 20, 2, 2);
  UILabelData& l = *static_cast<UILabelData*>(get_control_data(label_)->kind_data);
  // Steps of 0.5 s over a text overflowing by 50 pixels: (time, offset).
  const std::pair<f32, f32> expected[] = {
      {0.5f, 0},  {1.0f, 0},  {1.5f, 0},  {2.0f, 0},   // waiting 2 s
      {2.5f, 10}, {3.0f, 20}, {3.5f, 30}, {4.0f, 40}, {4.5f, 50},  // moving 2.5 s
      {5.0f, 50}, {5.5f, 50}, {6.0f, 50}, {6.5f, 0},   // waiting 2 s, then back
  };
  for (const auto& [t, offset] : expected) {
    ui_label_overflow_step(l, 50, 0.5f);
    EXPECT_FLOAT_EQ(l.overflow_offset, offset) << t;
  }
}

TEST_F(Labels, LanguageEventRestartsLocalizedLabels) {
  ui_label_set_loc(label_, kSpace, hash32("x"));
  UILabelData& l = *static_cast<UILabelData*>(get_control_data(label_)->kind_data);
  l.dirty = 0;
  l.overflow_offset = 12;
  vexa::loc::set_language(hash32("fr"));
  input_frame();
  EXPECT_EQ(l.overflow_offset, 0.0f);
  EXPECT_EQ(l.dirty, 2);
}

TEST_F(Labels, SettersRefuseOtherKinds) {
  const u32 button = ui_create_button(entity_);
  EXPECT_FALSE(ui_label_set_text(button, "x", -1));
  EXPECT_FALSE(ui_label_set_loc(button, kSpace, 1));
  EXPECT_STREQ(ui_button_get_text(button), "");
}

// What one layout of a label takes is bounded by what the label can show.
TEST_F(Labels, ShownLengthFollowsTheBox) {
  std::string two_byte;
  while (two_byte.size() < 9000) two_byte += "\xC3\xA9";  // é
  struct Case {
    u32 length;
    f32 w, h, size;
    bool scrolls;
    u32 expected;
  };
  const f32 nan = std::nanf("");
  const Case cases[] = {
      {100, 96, 32, 14, false, 100},                   // short texts stay whole
      {8000, 96, 32, 14, false, 4096},                 // a small box shows the floor
      {8000, 1000, 1000, 14, false, 8000},             // a large box shows more
      {1u << 22, 1000, 1000, 14, false, kLabelMaxLaidOutBytes},
      {1u << 22, 96, 32, 14, true, kLabelMaxLaidOutBytes},  // a scrolling line: any width
      {1u << 22, nan, nan, nan, false, kLabelMaxLaidOutBytes},
      {1u << 22, 1e30f, 1e30f, 0, false, kLabelMaxLaidOutBytes},
  };
  const std::string big((size_t)(1u << 22), 'x');
  for (const Case& c : cases)
    EXPECT_EQ(ui_label_shown_length(big.data(), c.length, c.w, c.h, c.size, c.scrolls), c.expected)
        << c.length << " in " << c.w << " x " << c.h << " at " << c.size;
  // A cut never splits a UTF-8 sequence.
  EXPECT_EQ(ui_label_shown_length(two_byte.data() + 1, 8999, 96, 32, 14, false), 4095u);
  EXPECT_EQ(ui_label_shown_length(two_byte.data(), 9000, 96, 32, 14, false), 4096u);
}

}  // namespace
}  // namespace ui_test
