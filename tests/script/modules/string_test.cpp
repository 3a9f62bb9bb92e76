// Str (fixed-point text, case, wrapping, markup) and Loc (languages and
// texts through the localization tables), with their argument type tests.
#include <cmath>
#include <limits>

#include "modules_fixture.h"
#include "script/vexa.script.core_modules.h"

namespace {

using StringModule = ModulesTest;
// Checks text formatting two ways: the FixedText and WrapText tests call the C++ functions
// directly, while the StringModule tests run Wren source and compare what it prints or the error
// it stops with. Each script is a separate source, so this import line goes in front of every one.
// Localization state lives outside the scripts: what one run sets, a later run in the same test
// reads back.
const char* kImport = "import \"vexa: string\" for Str, Loc\n";

// Rounding works on the exact binary value, and only a true tie goes to the even digit: -0.125 is
// exact, so two digits give -0.12, while 1.5 gives 2. The two NaN rows differ only in their bits,
// so the value must reach fixed_text without arithmetic, which would quiet the signaling one.
TEST(FixedText, ExactDecimalExpansion) {
  struct Case {
    double value;
    int64_t digits;
    const char* text;
  } cases[] = {
      {3.14159, 2, "3.14"},
      {2.675, 2, "2.67"},  // the double lies just below 2.675
      {1e21, 0, "1000000000000000000000"},
      {0.5, 0, "0"},  // a tie on the exact value goes to even
      {1.5, 0, "2"},
      {-0.125, 2, "-0.12"},
      {0.1, 20, "0.10000000000000000555"},
      {-1.0, 3, "-1.000"},
      {std::numeric_limits<double>::infinity(), 2, "Infinity"},
      {-std::numeric_limits<double>::infinity(), 2, "-Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), 2, "nan"},
      {std::numeric_limits<double>::signaling_NaN(), 2, "nan(snan)"},
  };
  for (const Case& c : cases) EXPECT_EQ(vexa::script::fixed_text(c.value, c.digits), c.text) << c.value;
}

// The script test below shows the cap: 1 with 100000 digits has 1702 characters, so 1700 decimals.
// The largest double adds a sign, 309 integer digits and a point, which makes 2011 and stays under
// 2048.
TEST(FixedText, DigitCountIsClippedBelowTheBuffer) {
  const std::string huge = vexa::script::fixed_text(-1.7976931348623157e308, 5000);
  EXPECT_LT(huge.size(), 2048u);
  EXPECT_EQ(huge.substr(0, 4), "-179");
  // A negative count acts as zero digits; it does not round to thousands, which would give 0.
  EXPECT_EQ(vexa::script::fixed_text(1.25, -3), "1");
}

// A line may fill the width exactly: "abc def" is 7 wide and stays whole at 7 but breaks at 5. The
// break replaces the space, a word longer than the width is left uncut, and a newline already in
// the text restarts the count.
TEST(WrapText, Widths) {
  struct Case {
    const char* text;
    int64_t width;
    const char* wrapped;
  } cases[] = {
      {"abc def ghi", 5, "abc\ndef\nghi"},
      {"abc def ghi", 7, "abc def\nghi"},
      {"abc def ghi", 11, "abc def ghi"},
      {"abcdefghijkl", 4, "abcdefghijkl"},
      {"ab\ncd ef", 5, "ab\ncd ef"},
      {"\xc3\xb6\xc3\xb6\xc3\xb6 abc", 3, "\xc3\xb6\xc3\xb6\xc3\xb6\nabc"},  // counted by code points
      {"", 3, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vexa::script::wrap_text(c.text, std::strlen(c.text), c.width), c.wrapped) << c.text << " " << c.width;
}

TEST_F(StringModule, StrFromScripts) {
  const std::string out = run_ok(std::string(kImport) +
                                 "Sys.print(Str.fixed(2.675, 2))\n"
                                 "Sys.print(Str.fixed(1e21, 0))\n"
                                 "Sys.print(Str.fixed(1, 100000).count)\n"
                                 "var u = Str.upper(\"straße öl\")\n"
                                 "Sys.print([u, u.bytes.count == \"straße öl\".bytes.count])\n"
                                 "Sys.print(Str.lower(\"ÖL ABC\"))\n"
                                 "Sys.print(Str.wrap(\"abc def ghi\", 7))\n"
                                 "Sys.print(Str.strip_markup(\"**bold** and *it*\"))\n");
  // Case mapping touches ASCII letters only, so ß and ö pass through upper unchanged, as Ö does
  // through lower.
  EXPECT_EQ(out, "2.67\n1000000000000000000000\n1702\n[STRAßE öL, true]\nÖl abc\nabc def\nghi\nbold and it\n");
}

TEST_F(StringModule, TextArgumentsAreTypeTested) {
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {"Str.upper(5)", "Str.upper expects a string"},
      {"Str.lower(null)", "Str.lower expects a string"},
      {"Str.wrap([], 3)", "Str.wrap expects a string"},
      {"Str.wrap(\"a\", \"3\")", "Str.wrap width expects a number"},
      {"Str.strip_markup(1)", "Str.strip_markup expects a string"},
      {"Str.fixed(\"1\", 2)", "Str.fixed number expects a number"},
      {"Loc.add(\"en\", \"ui\", \"k\", 3)", "Loc.add text expects a string"},
      {"Loc.add_plural(\"en\", \"ui\", \"k\", [\"a\", 2])", "Loc.add_plural form expects a string"},
      {"Loc.get(1, \"k\")", "Loc space expects a string"},
      {"Loc.set_language(false)", "Loc.set_language expects a string"},
  };
  // The whole message must match. List elements are tested one by one: in the add_plural row "a"
  // passes and 2 fails.
  for (const Case& c : cases) EXPECT_EQ(error_of(kImport, c.body), c.message) << c.body;
}

TEST_F(StringModule, LanguagesAndTexts) {
  const std::string out = run_ok(std::string(kImport) +
                                 "Loc.add_language(\"en\")\n"
                                 "Loc.add_language(\"de\", null)\n"
                                 "Loc.set_primary(\"en\")\n"
                                 "Loc.set_language(\"de\")\n"
                                 "Sys.print(Loc.get_language())\n"
                                 "Loc.add(\"en\", \"ui\", \"hello\", \"Hello\")\n"
                                 "Loc.add(\"de\", \"ui\", \"hello\", \"Hallo\")\n"
                                 "Loc.add(\"en\", \"ui\", \"only\", \"Only English\")\n"
                                 "Sys.print([Loc.get(\"ui\", \"hello\"), Loc.get(\"en\", \"ui\", \"hello\")])\n"
                                 "Sys.print([Loc.has(\"de\", \"ui\", \"only\"), Loc.get(\"ui\", \"only\")])\n"
                                 "Loc.add_plural(\"en\", \"ui\", \"apple\", [\"apple\", \"apples\"])\n"
                                 "Sys.print(Loc.get_plural(\"en\", \"ui\", \"apple\", 1))\n");
  // Two-argument get reads the current language, de, and falls back to the primary, en, for
  // "only"; has looks at the named language alone and so prints false.
  EXPECT_NE(out.find("de\n[Hallo, Hello]\n[false, Only English]\napple\n"), std::string::npos) << out;
  // The primary set by the first run is still in force here, and it reads back as the numeric id,
  // unlike get_language, which gave the name.
  EXPECT_EQ(run_ok(std::string(kImport) + "Sys.print(Loc.get_primary())\n", "m2"),
            std::to_string(vexa::id32("en")) + "\n");
}

}  // namespace
