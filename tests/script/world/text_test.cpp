// Text from scripts: a text made with a small packed font, its string, size,
// style, colour, alignment and bounds as stored, the localization argument
// refusals and the refusals for a missing material, font or text.
#include "render/vexa.render.h"
#include "render/vexa.render.text.h"
#include "script/world/world_host.h"
#include "tools/pack/image_font_formats.h"

namespace world_script_test {
namespace {

class TextClass : public WorldHostTest {
 protected:
  void SetUp() override {
    WorldHostTest::SetUp();
    font_ = make_small_font();
    ASSERT_NE(font_, 0u);
  }
  std::string setup() const {
    return "import \"vexa: world\" for Text\nvar world = World.create(\"texts\")\nvar e = Entity.create(world, \"e\")\n"
           "var plain = Entity.create(world, \"plain\")\nvar font = " +
           std::to_string(font_) + "\nvar mat = Material.create(\"vexa: material_basis/solid\")\n";
  }
  uint32_t font_ = 0;
};

TEST_F(TextClass, StoredValues) {
  const std::string out = world_script(setup() + R"W(
Sys.print([Text.has(e), Text.has(plain)])
Text.create(e, mat, 16, font, [0.25, 0.5, 0.75, 1])
Sys.print([Text.has(e), Text.get_size(e), Text.get_font(e) == font, Text.get_color(e)])
Text.set_text_buffer(e, "ABBA")
Sys.print(Text.get_text(e))
Text.set_size(e, 12.5)
Text.set_style(e, 3)
Text.set_max_visible(e, -1)
Text.set_color(e, [1, 0, 0, 0.5, 99])
Sys.print([Text.get_size(e), Text.get_style(e), Text.get_max_visible(e), Text.get_color(e)])
Text.set_align(e, 1, -1)
Sys.print([Text.get_align(e), Text.get_align_vertical(e)])
Text.set_align(e, 2)
Text.set_align_vertical(e, 1)
Sys.print([Text.get_align(e), Text.get_align_vertical(e)])
Text.set_bounds(e, 1, 2, 30.5, 40)
Sys.print(Text.get_bounds(e))
Text.set_attr(e, 0, 2, "color", [0, 1, 0, 1])
Text.set_attr(e, 0, -1, "unknown", 5)
Text.set_attr(e, 0, 1, "", 5)
Sys.print([(Text.get_geometry(e) / 4294967296).floor, Text.get_extents(e, 0, -1).count])
Text.destroy(e)
Sys.print(Text.has(e))
)W");
  EXPECT_EQ(out,
            "[false, false]\n[true, 16, true, [0.25, 0.5, 0.75, 1]]\nABBA\n[12.5, 3, -1, [1, 0, 0, 0.5]]\n"
            "[1, -1]\n[2, 1]\n[1, 2, 30.5, 40]\n[3, 4]\nfalse\n");
}

TEST_F(TextClass, Refusals) {
  struct Case {
    const char* statement;
    const char* error;
  };
  const Case cases[] = {
      {"Text.create(plain, null, 16, font, [1, 1, 1, 1])",
       "text requires a material instance (i.e from Assets.material())"},
      {"Text.create(plain, mat, 16, 0, [1, 1, 1, 1])", "invalid font!"},
      {"Text.create(plain, mat, 16, font, 5)", "float4 expected a list as input"},
      {"Text.create(plain, mat, 16, font, [1, 1])", "float4 arguments require at least 4 elements (x,y,z,w)"},
      {"Text.set_loc_with_args(e, \"ui\", null, [])", "invalid usage, use set_loc without args for clearing loc!"},
      {"Text.set_loc_with_args(e, \"ui\", \"k\", List.filled(17, \"a\"))",
       "arguments to the localization key has a max of 16 args!"},
      {"Text.set_loc_with_args(e, \"ui\", \"k\", [\"a\", 1])", "arguments to the localization key must be strings!"},
      {"Text.get_text(plain)", "entity `"},
      {"Text.create(e, mat, 16, font, [1, 1, 1, 1])", "entity `"},
      {"var w = \"w\"\nwhile (w.count < 262144) w = w + w\nText.set_text_buffer(e, w + \"w\")", "a text takes at most 262144 bytes, got 262145"},
  };
  for (const Case& c : cases) {
    const std::string error = world_fails(setup() + "Text.create(e, mat, 16, font, [1, 1, 1, 1])\n", c.statement);
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.statement << " -> " << error;
  }
  // The longest text is taken.
  EXPECT_EQ(world_fails(setup() + "Text.create(e, mat, 16, font, [1, 1, 1, 1])\n",
                        "var w = \"w\"\nwhile (w.count < 262144) w = w + w\nText.set_text_buffer(e, w)\nSys.print(Text.get_text(e).count)"),
            "none");
}

// A colour that is no List of four numbers aborts the fiber, and the text is
// made all the same with the colour (0, 0, 0, 1); alignment codes keep the
// low byte of their 32-bit integer, read as signed.
TEST_F(TextClass, CreateWithABadColourAndAlignmentCodes) {
  struct Colour {
    const char* colour;
    const char* error;
  };
  const Colour colours[] = {
      {"5", "float4 expected a list as input"},
      {"null", "float4 expected a list as input"},
      {"[1, 1]", "float4 arguments require at least 4 elements (x,y,z,w)"},
  };
  for (const Colour& c : colours) {
    SCOPED_TRACE(c.colour);
    const std::string out = world_script(setup() + "Sys.print(Fiber.new { Text.create(plain, mat, 16, font, " +
                                         c.colour + ") }.try())\nSys.print([Text.has(plain), Text.get_color(plain)])\n");
    EXPECT_EQ(out, std::string(c.error) + "\n[true, [0, 0, 0, 1]]\n");
  }
  struct Align {
    const char* code;
    const char* stored;
  };
  const Align aligns[] = {{"300", "44"}, {"-1", "-1"}, {"128", "-128"}, {"255", "-1"}, {"2.9", "2"}, {"-257", "-1"}};
  for (const Align& a : aligns) {
    SCOPED_TRACE(a.code);
    const std::string out = world_script(setup() + "Text.create(e, mat, 16, font, [1, 1, 1, 1])\nText.set_align(e, " +
                                         a.code + ")\nText.set_align_vertical(e, " + a.code + ")\nText.set_align(e, " +
                                         a.code + ", " + a.code + ")\nSys.print([Text.get_align(e), Text.get_align_vertical(e)])\n");
    EXPECT_EQ(out, std::string("[") + a.stored + ", " + a.stored + "]\n");
  }
  EXPECT_EQ(world_fails(setup() + "Text.create(e, mat, 16, font, [1, 1, 1, 1])\n", "Text.set_align(e, 1e10)")
                .rfind("horizontal expects an integer", 0),
            0u);
}

// A text without a material, or with one that is gone, could never draw: the
// create is a script error and nothing is attached.
TEST_F(TextClass, CreateRefusesMaterialZeroAndADeadMaterial) {
  struct Case {
    const char* material;
    const char* error;
  };
  const Case cases[] = {
      {"0", "text requires a material instance (i.e from Assets.material())"},
      {"gone", "invalid material"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.material);
    const std::string out = world_script(setup() + "var gone = Material.create(\"vexa: material_basis/solid\")\n"
                                                   "Material.destroy(gone)\n"
                                                   "Sys.print(Fiber.new { Text.create(plain, " +
                                         c.material + ", 16, font, [1, 1, 1, 1]) }.try())\nSys.print(Text.has(plain))\n");
    EXPECT_EQ(out, std::string(c.error) + "\nfalse\n");
  }
  // A live material is taken.
  EXPECT_EQ(world_script(setup() + "Text.create(plain, mat, 16, font, [1, 1, 1, 1])\nSys.print(Text.has(plain))\n"),
            "true\n");
}

// A font number that is not live aborts and leaves the text's font as it was
// (numbers next to the live font, above it and a huge one).
TEST_F(TextClass, DeadFontKeepsTheFont) {
  const std::string out = world_script(setup() + R"W(
Text.create(e, mat, 16, font, [1, 1, 1, 1])
for (dead in [font + 1, font + 65536, 4294967295]) {
  var error = Fiber.new { Text.set_font(e, dead) }.try()
  Sys.print([error.startsWith("invalid font! "), error.endsWith(" is not a live font handle"), Text.get_font(e) == font])
  error = Fiber.new { Text.create(plain, mat, 16, dead, [1, 1, 1, 1]) }.try()
  Sys.print([error.startsWith("invalid font! "), Text.has(plain)])
}
)W");
  const std::string line = "[true, true, true]\n[true, false]\n";
  EXPECT_EQ(out, line + line + line);
}

}  // namespace
}  // namespace world_script_test
