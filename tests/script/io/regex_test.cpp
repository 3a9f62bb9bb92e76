// Regular expressions from scripts: global searches run over the whole
// subject from each match's end, so anchors, word boundaries and look-behinds
// see the real text before the search point; empty matches step on by one
// character and report where they are; exec, split, replace_str and replace
// agree on the matches, UTF-8 subjects included.
#include <gtest/gtest.h>

#include <string>

#include "tests/script/host/host_fixture.h"

namespace {

class RegexTest : public HostTest {
 protected:
  // The printed value of one Wren expression, without the line feed. `show`
  // turns a RegexInfo into "offset:count:text" per match, blank-separated.
  std::string eval(const std::string& expression) {
    const std::string name = "regex" + std::to_string(modules++);
    std::string out = run_ok(
        "import \"vexa/io\" for Regex\n"
        "var show = Fn.new {|info| info.match.map {|m| \"%(m.offset):%(m.count):%(m.string)\" }.join(\" \") }\n"
        "Sys.print(" + expression + ")\n",
        name.c_str());
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  int modules = 0;
};

struct RegexCase {
  const char* expression;
  const char* expected;
};

TEST_F(RegexTest, GlobalSearchesMatchWhereTheWholeSubjectMatches) {
  const RegexCase cases[] = {
      // An anchor holds at the subject's start only, or at line starts with `m`.
      {R"w(show.call(Regex.new("^a", Regex.g).exec("aaa")))w", "0:1:a"},
      {R"w(Regex.new("^a", Regex.g).replace_str("aaa", "X"))w", "Xaa"},
      {R"w(show.call(Regex.new("^", Regex.gim).exec("a\nb\nc")))w", "0:0: 2:0: 4:0:"},
      {R"w(Regex.new("^", Regex.gim).replace_str("a\nb\nc", "> "))w", "> a\n> b\n> c"},
      // Word boundaries and look-behinds see the text before the search point.
      {R"w(show.call(Regex.new("\\b\\w", Regex.g).exec("ab cd")))w", "0:1:a 3:1:c"},
      {R"w(show.call(Regex.new("(?<=^|,)x", Regex.g).exec("x,xx")))w", "0:1:x 2:1:x"},
      {R"w(show.call(Regex.new("\\Gb", Regex.g).exec("bbab")))w", "0:1:b 1:1:b"},
      // Empty matches step on by one character and report their real offset.
      {R"w(Regex.new("b*", Regex.g).replace_str("abbc", "-"))w", "-a--c-"},
      {R"w(show.call(Regex.new("b*", Regex.g).exec("abbc")))w", "0:0: 1:2:bb 3:0: 4:0:"},
      {R"w(Regex.new("", Regex.g).split("abc"))w", "[, a, b, c, ]"},
      {R"w(show.call(Regex.new("x*", Regex.g).exec("abc")))w", "0:0: 1:0: 2:0: 3:0:"},
      {R"w(Regex.new("a*", Regex.g).replace_str("baa", "-"))w", "-b--"},
      {R"w(Regex.new("(?=a)", Regex.g).replace_str("aa", "-"))w", "-a-a"},
      {R"w(show.call(Regex.new("x*", Regex.g).exec("")))w", "0:0:"},
      {R"w(Regex.new("x*", Regex.g).exec("a" * 5000).match.count)w", "5001"},
      // A group that took part with no text reports where it stood; one that
      // took no part reports [0, 0, ""].
      {R"w(Regex.new("(x*)b", 0).exec("ab")[0][1].offset)w", "1"},
      {R"w(Regex.new("(a)|b", Regex.g).exec("b")[0][1].toString)w", "sub 1 = offset:0 count:0 ``"},
      {R"w(Regex.new("(a)|b", Regex.g).exec("b").match.count)w", "1"},
      // Matches that are not empty are unchanged.
      {R"w(show.call(Regex.new("a", Regex.g).exec("aa")))w", "0:1:a 1:1:a"},
      {R"w(Regex.new(",", Regex.g).split("a,b,,c"))w", "[a, b, , c]"},
      {R"w(Regex.new("(\\d+)", Regex.g).replace_str("a1b22", "[$1]"))w", "a[1]b[22]"},
      {R"w(show.call(Regex.new("a", 0).exec("baa")))w", "1:1:a"},
      {R"w(Regex.new("x", Regex.g).exec("abc").matched)w", "false"},
      // replace hands each match to the function with its real offset.
      {R"w(Regex.new("x*", Regex.g).replace("ab", Fn.new {|s, m| "<%(m.offset)>" }))w", "<0>a<1>b<2>"},
      {R"w(Regex.new("^\\w", Regex.gim).replace("ab\ncd", Fn.new {|s, m| m.string.count }))w", "1b\n1d"},
      // UTF-8 subjects: offsets and counts in bytes; an empty match steps over
      // a whole character, never into one.
      {R"w(show.call(Regex.new("a", Regex.g).exec("éaüa")))w", "2:1:a 5:1:a"},
      {R"w(show.call(Regex.new("é", Regex.g).exec("aéé")))w", "1:2:é 3:2:é"},
      {R"w(Regex.new("", Regex.g).split("éa€"))w", "[, é, a, €, ]"},
      {R"w(Regex.new("x*", Regex.g).replace_str("日本", "-"))w", "-日-本-"},
      {R"w(show.call(Regex.new("", Regex.g).exec("ü€")))w", "0:0: 2:0: 5:0:"},
      {R"w(Regex.new("\\b", Regex.g).split("é a"))w", "[é , a, ]"},
  };
  for (const RegexCase& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}

// Bytes that are not UTF-8 still step one byte at a time.
TEST_F(RegexTest, EmptyMatchesStepOverBytesThatAreNoCharacter) {
  const std::string out = run_ok(
      "import \"vexa/io\" for Regex\n"
      "var s = String.fromByte(0xC3) + \"a\" + String.fromByte(0xFF)\n"
      "var m = Regex.new(\"\", Regex.g).exec(s).match\n"
      "Sys.print(m.map {|x| x.offset }.toList)\n");
  EXPECT_EQ(out, "[0, 1, 2, 3]\n");
}

}  // namespace
