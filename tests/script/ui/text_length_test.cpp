// Every binding that hands a UI text a string takes at most 262,144 bytes,
// as Draw.text and world texts do: a string of exactly that many bytes is
// taken, one byte more aborts the fiber with the shared message and leaves
// the control's text as it was.
#include "script/ui/ui_host.h"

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

}  // namespace
}  // namespace ui_script_test
