// Every binding that hands a UI text a string takes at most 262,144 bytes,
// as Draw.text and world texts do: a string of exactly that many bytes is
// taken, one byte more aborts the fiber with the shared message and leaves
// the control's text as it was.
#include "render/vexa.render.text.h"
#include "script/ui/ui_host.h"
#include "vexa.localization.h"

namespace ui_script_test {
namespace {

class UITextLength : public UIHostTest {
 protected:
  void SetUp() override {
    UIHostTest::SetUp();
    make_menu();
  }
};

TEST_F(UITextLength, EveryTextSetterTakesTheLongestTextAndRefusesALongerOne) {
  struct Case {
    const char* name;
    const char* setup;  // makes `c`
    const char* call;   // uses `c` and the string `s`
    const char* read;   // the text the control holds, or "" when no binding reads it
  };
  const Case cases[] = {
      {"UIButton.set_text", "var c = UIButton.create(menu)\nUIButton.set_text(c, \"keep\")\n",
       "UIButton.set_text(c, s)", "UIButton.get_text(c)"},
      {"UIText.set_text", "var c = UIText.create(menu)\nUIText.set_text(c, \"keep\")\n", "UIText.set_text(c, s)",
       "UIText.get_text(c)"},
      {"UILabel.set_text", "var c = UILabel.create(menu)\nUILabel.set_text(c, \"keep\")\n", "UILabel.set_text(c, s)",
       "UILabel.get_text(c)"},
      {"UIWindow.set_text", "var c = UIWindow.create(menu)\n", "UIWindow.set_text(c, s)", ""},
      {"UIText.invalidate", "var c = UIText.create(menu)\n", "UIText.invalidate(c, s)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string read = *c.read ? std::string("Sys.print((") + c.read + ").bytes.count)\n" : "";
    const std::string out = ui_script(std::string(c.setup) +
                                      "var s = \"\\u00e9\" * 131072\n"
                                      "var call = Fn.new { Fiber.new { " + c.call + " }.try() }\n"
                                      "var error = call.call()\n"
                                      "Sys.print(error is String ? error : \"taken\")\n" + read +
                                      "s = s + \"i\"\n"
                                      "error = call.call()\n"
                                      "Sys.print(error is String ? error : \"taken\")\n" + read);
    const std::string taken = *c.read ? "262144\n" : "";
    EXPECT_EQ(out, "taken\n" + taken + "a text takes at most 262144 bytes, got 262145\n" + taken);
  }
}

// UI.draw_text reads its string before the font: the longest string passes
// on to the font (none is live here, so that is the error), a longer one is
// refused first.
TEST_F(UITextLength, DrawTextRefusesALongerStringBeforeReadingTheFont) {
  const std::string out = ui_script(R"W(
var root = UI.get_control(menu, 0)
var s = "i" * 262144
var draw = Fn.new { Fiber.new { UI.draw_text(root, 0, 0, 0, 100, 30, s, 12, 12345, [1, 1, 1, 1], 0, 0) }.try() }
Sys.print(draw.call())
s = s + "i"
Sys.print(draw.call())
)W");
  EXPECT_EQ(out, "invalid font! 12345 is not a live font handle\na text takes at most 262144 bytes, got 262145\n");
}

// Every way a string reaches a text holds the one limit of 262,144 bytes,
// whether a script hands it over or the localization tables give it: a
// script call with a longer string is a script error and changes nothing; a
// longer localized string (no script call is wrong then) is logged and its
// text shows nothing. The localized string of exactly the limit is shown.
class TextLimit : public UITextLength {
 protected:
  void SetUp() override {
    UITextLength::SetUp();
    vexa::loc::init();
    vexa::loc::add_language(vexa::hash32("en"), nullptr);
    vexa::loc::set_primary(vexa::hash32("en"));
    vexa::loc::set_language(vexa::hash32("en"));
    const std::string longest(vexa::render::kTextMaxBytes, 'i');
    vexa::loc::add(vexa::hash32("en"), vexa::hash32("game"), vexa::hash32("longest"), longest.c_str());
    vexa::loc::add(vexa::hash32("en"), vexa::hash32("game"), vexa::hash32("long"), (longest + "i").c_str());
    vexa::loc::add(vexa::hash32("en"), vexa::hash32("game"), vexa::hash32("long {0}"), (longest + "{0}").c_str());
    font_ = make_small_font();
    ASSERT_NE(font_, 0u);
  }
  void TearDown() override {
    vexa::loc::destroy();
    UITextLength::TearDown();
  }
  // The byte length of the string the render text (a script handle) holds.
  i32 text_bytes(double handle) {
    i32 length = -1;
    vexa::render::text_get_text(render_, low(handle), &length);
    return length;
  }
  uint32_t font_ = 0;
};

TEST_F(TextLimit, EveryWayToATextHoldsTheLimit) {
  struct Case {
    const char* name;
    const char* setup;  // makes the text, holding "keep"
    const char* call;   // hands it `s`, a String of 262,145 bytes, or a localized text as long
    const char* text;   // the render text afterwards, or null: this host's UI draws nothing (the
                        // label refuses as it builds what it draws, and tests/world_ui sees it drawn)
    const char* error;  // the script error, or null
    const char* log;    // the line logged, or null
    i32 kept;           // the bytes the text holds afterwards
  };
  const char* kRefused = "a text takes at most 262144 bytes, got 262145";
  const Case cases[] = {
      {"Render.text_set_text_buffer with commit",
       "var t = Render.create_text(mat, 16, font, [1, 1, 1, 1], Render.create_set())\n"
       "Render.text_set_text_buffer(t, \"keep\")\nRender.text_commit(t)\n",
       "Render.text_set_text_buffer(t, s)\nRender.text_commit(t)", "t", kRefused, nullptr, 4},
      {"Text.set_loc", "var e = Entity.create(world, \"e\")\nText.create(e, mat, 16, font, [1, 1, 1, 1])\n"
       "Text.set_text_buffer(e, \"keep\")\n",
       "Text.set_loc(e, \"game\", \"long\")", "Text.get_render_text(e)", nullptr,
       "vexa / render / text / a text takes at most 262144 bytes, got 262145: the text is left empty", 0},
      {"Text.set_loc_with_args", "var e = Entity.create(world, \"e\")\nText.create(e, mat, 16, font, [1, 1, 1, 1])\n"
       "Text.set_text_buffer(e, \"keep\")\n",
       "Text.set_loc_with_args(e, \"game\", \"long {0}\", [\"i\"])", "Text.get_render_text(e)", nullptr,
       "vexa / render / text / a text takes at most 262144 bytes, got 262145: the text is left empty", 0},
      {"UILabel.set_loc", "var l = UILabel.create(menu)\nUILabel.set_font(l, font)\nUILabel.set_text(l, \"keep\")\n",
       "UILabel.set_loc(l, \"game\", \"long\")\nUILabel.get_text_extents(l, 0, -1)", nullptr, nullptr,
       "vexa / world / ui / label / a text takes at most 262144 bytes, the label's text is longer: it is not shown",
       0},
      {"UILabel.set_loc_with_args",
       "var l = UILabel.create(menu)\nUILabel.set_font(l, font)\nUILabel.set_text(l, \"keep\")\n",
       "UILabel.set_loc_with_args(l, \"game\", \"long {0}\", [\"i\"])\nUILabel.get_text_extents(l, 0, -1)", nullptr,
       nullptr,
       "vexa / world / ui / label / a text takes at most 262144 bytes, the label's text is longer: it is not shown", 0},
      // The paths that refused before still do.
      {"Text.set_text_buffer", "var e = Entity.create(world, \"e\")\nText.create(e, mat, 16, font, [1, 1, 1, 1])\n"
       "Text.set_text_buffer(e, \"keep\")\n",
       "Text.set_text_buffer(e, s)", "Text.get_render_text(e)", kRefused, nullptr, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    render_script_test::log_lines().clear();
    const std::string out = ui_script(
        "import \"vexa: world\" for Text\nvar font = " + std::to_string(font_) +
        "\nvar mat = Material.create(\"vexa: material_basis/font\")\n" + c.setup +
        "var s = \"i\" * 262145\n"
        "var error = Fiber.new {\n" + c.call + "\n}.try()\n"
        "Sys.print(error is String ? error : \"taken\")\n"
        "Sys.print(" + (c.text ? c.text : "0") + ")\n");
    // The last two lines: the error and the text's handle.
    const size_t end = out.rfind('\n', out.size() - 2), begin = out.rfind('\n', end - 1);
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_EQ(out.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin + 1)), c.error ? c.error : "taken");
    if (c.text) {
      ASSERT_NE(low(number(out)), 0u);
      EXPECT_EQ(text_bytes(number(out)), c.kept);
    }
    if (c.log) {
      EXPECT_TRUE(logged(c.log)) << testing::PrintToString(render_script_test::log_lines());
    }
  }
}

// The localized texts of exactly the limit are taken: the world text holds
// all of it, and the label refuses nothing.
TEST_F(TextLimit, TheLongestLocalizedTextIsTaken) {
  const std::string out = ui_script(
      "import \"vexa: world\" for Text\nvar font = " + std::to_string(font_) +
      "\nvar mat = Material.create(\"vexa: material_basis/font\")\n"
      "var e = Entity.create(world, \"e\")\nText.create(e, mat, 16, font, [1, 1, 1, 1])\n"
      "Text.set_loc(e, \"game\", \"longest\")\n"
      "Sys.print(Text.get_text(e).count)\n"
      "var l = UILabel.create(menu)\nUILabel.set_font(l, font)\nUILabel.set_loc(l, \"game\", \"longest\")\n"
      "UILabel.get_text_extents(l, 0, -1)\n");
  EXPECT_EQ(out, "262144\n");
  EXPECT_FALSE(logged("a text takes at most"));
}

}  // namespace
}  // namespace ui_script_test
