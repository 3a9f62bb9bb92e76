// Regular expressions from scripts: global searches run over the whole
// subject from each match's end, so anchors, word boundaries and look-behinds
// see the real text before the search point; empty matches step on by one
// character and report where they are; exec, split, replace_str and replace
// agree on the matches, UTF-8 subjects included. Patterns match characters,
// offsets and counts are in bytes, bytes that are not UTF-8 are kept as they
// stand; replacements put each group's text in once; a global search past its
// bound, a bad pattern and a failed search are script errors.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>

#include "tests/script/host/host_fixture.h"

namespace {

class RegexTest : public HostTest {
 protected:
  // The printed value of one Wren expression, without the line feed. `show`
  // turns a RegexInfo into "offset:count:text" per match, blank-separated;
  // `bytes` makes a text of a list of bytes.
  std::string eval(const std::string& expression) {
    const std::string name = "regex" + std::to_string(modules++);
    std::string out = run_ok(
        "import \"vexa/io\" for Regex\n"
        "var show = Fn.new {|info| info.match.map {|m| \"%(m.offset):%(m.count):%(m.string)\" }.join(\" \") }\n"
        "var bytes = Fn.new {|list| list.map {|b| String.fromByte(b) }.join() }\n"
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

// Patterns match characters, not bytes; offsets and counts stay in bytes.
// Bytes of a subject that are not UTF-8 are no character: no pattern item
// matches them, and split and replace give them back as they stand (`bytes`
// shows a text's bytes).
TEST_F(RegexTest, PatternsMatchWholeCharacters) {
  const RegexCase cases[] = {
      {R"w(show.call(Regex.new(".", Regex.g).exec("héllo")))w", "0:1:h 1:2:é 3:1:l 4:1:l 5:1:o"},
      {R"w(Regex.new("a.b", 0).test("aéb"))w", "true"},
      {R"w(Regex.new("^.{2}$", 0).test("é€"))w", "true"},
      {R"w(Regex.new(".", Regex.g).replace_str("hé€", "[$0]"))w", "[h][é][€]"},
      {R"w(Regex.new(".", Regex.g).split("日本"))w", "[, , ]"},
      {R"w(show.call(Regex.new("é+", 0).exec("aééé")))w", "1:6:ééé"},
      {R"w(show.call(Regex.new("[éa]", Regex.g).exec("éa")))w", "0:2:é 2:1:a"},
      {R"w(show.call(Regex.new("é.", Regex.g).exec("aéübé€")))w", "1:4:éü 6:5:é€"},
      {R"w(Regex.new("É", Regex.i).test("é"))w", "true"},
      {R"w(Regex.new("[^a]", Regex.g).replace_str("aüa", "-"))w", "a-a"},
      // Bytes that are not UTF-8.
      {R"w(show.call(Regex.new(".", Regex.g).exec("a" + bytes.call([0xFF]) + "b")))w", "0:1:a 2:1:b"},
      {R"w(Regex.new(".", Regex.g).replace_str("a" + bytes.call([0xC3]) + "é", "-").bytes.toList)w",
       "[45, 195, 45]"},
      {R"w(Regex.new(",", Regex.g).split(bytes.call([0xC3]) + "a,b" + bytes.call([0xA9])).map {|p| p.bytes.toList }.toList)w",
       "[[195, 97], [98, 169]]"},
      {R"w(Regex.new("b", Regex.g).replace_str(bytes.call([0xE2, 0x82]) + "b", "$0$0").bytes.toList)w",
       "[226, 130, 98, 98]"},
  };
  for (const RegexCase& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}

// Each dollar sign of a replacement that names a group is replaced once, in
// one pass, by that group's text; a group text that holds a dollar sign and a
// number is not read again.
TEST_F(RegexTest, ReplacementNamesEachGroupOnce) {
  const RegexCase cases[] = {
      {R"w(Regex.new("(a)(\\$1)", 0).replace_str("a$1", "<$2>"))w", "<$1>"},
      {R"w(Regex.new("(x)(\\$0)", 0).replace_str("x$0", "$2"))w", "$0"},
      {R"w(Regex.new("(\\$1)(\\$0)", 0).replace_str("$1$0", "$2$1"))w", "$0$1"},
      {R"w(Regex.new("(b)", Regex.g).replace("abc", Fn.new {|s, m| "[$1$0]" }))w", "a[bb]c"},
      {R"w(Regex.new("(.)", 0).replace("$1", Fn.new {|s, m| "$1$1" }))w", "$$1"},
      // The longest number that names a group; no leading zeros; a dollar
      // sign that names no group stays.
      {R"w(Regex.new("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", 0).replace_str("abcdefghij", "$10|$1|$11"))w", "j|a|a1"},
      {R"w(Regex.new("(a)", 0).replace_str("a", "$2$$1$"))w", "$2$a$"},
      {R"w(Regex.new("(a)", 0).replace_str("a", "$01"))w", "a1"},
      {R"w(Regex.new("(a)|b", Regex.g).replace_str("ba", "<$1>"))w", "<><a>"},
      {R"w(Regex.new("a", 0).replace_str("a", "$"))w", "$"},
  };
  for (const RegexCase& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}

// A global search gives every match up to its bound of 1,000,000 searches
// after the first; a subject with more matches is a script error that names
// the bound, from exec, split, replace and test alike, never the matches found
// until then.
TEST_F(RegexTest, GlobalSearchPastItsBoundIsAScriptError) {
  const char* bound = "regex: the subject has more matches than the global search's bound of 1000000 after the first";
  const RegexCase cases[] = {
      {R"w(Fiber.new { Regex.new("a", Regex.g).exec_("a" * 1000002).count }.try())w", bound},
      {R"w(Fiber.new { Regex.new(",", Regex.g).split("," * 1500000).count }.try())w", bound},
      {R"w(Fiber.new { Regex.new(",", Regex.g).replace_str("," * 1500000, "").count }.try())w", bound},
      {R"w(Fiber.new { Regex.new("", Regex.g).test("é" * 1000001) }.try())w", bound},
  };
  for (const RegexCase& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
}

// One search's own memory is bounded: a search whose backtracking needs more
// than the matcher's heap bound (whichever engine runs it), and a global
// search whose matches hold more sub-matches or more bytes of text than one
// answer may, are script errors that try catches; the process grows by far
// less than any of these searches would take unbounded (1.4 GB, 4.5 GB, and
// the square of the subject for overlapping groups).
TEST_F(RegexTest, ASearchHoldsBoundedMemory) {
  struct rusage before;
  getrusage(RUSAGE_SELF, &before);
  const RegexCase cases[] = {
      {R"w(Fiber.new { Regex.new("^((\\w+),)*$", 0).exec("field," * 1400000 + "!") }.try())w",
       "regex: the search failed: heap limit exceeded"},
      {R"w(Fiber.new { Regex.new("()" * 50, Regex.g).exec("x" * 400000) }.try())w",
       "regex: the matches hold more than 2000000 sub-matches, the bound of one search"},
      {R"w(Fiber.new { Regex.new("(a)", Regex.g).split("a" * 1000001) }.try())w",
       "regex: the matches hold more than 2000000 sub-matches, the bound of one search"},
      // Overlapping groups: each match's group holds most of the subject.
      {R"w(Fiber.new { Regex.new("(?=(a*))", Regex.g).exec("a" * 40000) }.try())w",
       "regex: the matches hold more than 67108864 bytes of text, the bound of one search"},
  };
  for (const RegexCase& c : cases) EXPECT_EQ(eval(c.expression), c.expected) << c.expression;
  struct rusage after;
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 512L * 1024) << "KiB";
  // A search within the bounds still answers.
  EXPECT_EQ(eval(R"w(Regex.new("()" * 50, Regex.g).exec("x" * 1000).match.count)w"), "1001");
  EXPECT_EQ(eval(R"w(Regex.new("^((\\w+),)*$", 0).test("field," * 1000))w"), "true");
}

// Patterns come from scripts: one that does not compile, is not UTF-8 or asks
// for one byte of a character (\C) is a script error and makes no object; a
// search that gives up at the engine's match limit is a script error, not "no
// match".
TEST_F(RegexTest, BadPatternsAndFailedSearchesAreScriptErrors) {
  struct ErrorCase {
    const char* expression;
    const char* error_start;
  };
  const ErrorCase cases[] = {
      {R"w(Regex.new("(", 0))w", "regex `(` does not compile at offset 1: missing closing parenthesis"},
      {R"w(Regex.new("a" + bytes.call([0xFF]), 0))w", "regex `a"},
      {R"w(Regex.new(bytes.call([0xC3]), 0))w", "regex `"},
      {R"w(Regex.new(bytes.call([0xED, 0xA0, 0x80]), 0))w", "regex `"},
      {R"w(Regex.new("a\\Cb", 0))w", "regex `a\\Cb` does not compile at offset 3: using \\C is disabled"},
      {R"w(Regex.new("(a|aa)+$", 0).test("a" * 60 + "b"))w", "regex: the search failed: match limit exceeded"},
  };
  for (const ErrorCase& c : cases) {
    const std::string error = eval(std::string("Fiber.new { ") + c.expression + " }.try()");
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << c.expression << " gave " << error;
  }
  // Patterns that are not UTF-8 name the UTF-8 fault.
  EXPECT_NE(eval(R"w(Fiber.new { Regex.new("a" + bytes.call([0xFF]), 0) }.try())w").find("UTF-8 error"),
            std::string::npos);
  // The VM goes on: a good pattern still compiles and matches.
  EXPECT_EQ(eval(R"w(Regex.new("b", 0).test("abc"))w"), "true");
}

// A pattern's global search over a long subject compiles it to machine code;
// its later searches match as those of a pattern that was not compiled so,
// around bytes that are not UTF-8 and empty matches included.
TEST_F(RegexTest, CompiledPatternsMatchAsBefore) {
  struct Case {
    const char* pattern;
    const char* subject;
  };
  const Case cases[] = {
      {"x*", "bytes.call([0xC3]) + \"a\" + bytes.call([0xFF])"},
      {"x*", "\"a\" + bytes.call([0xE2, 0x82]) + \"b\""},
      {"x*", "\"éa€\""},
      {"x+|b*", "\"abbc\""},
      {"x+|(?=a)", "\"aba\""},
      {"x+|.", "\"a\" + bytes.call([0xFF]) + \"é\""},
      {"x+|\\\\b", "\"é ab\""},
      {"x+|(?<=a)", "\"aéa\""},
      {"x+|(?!a)", "\"a\" + bytes.call([0xE2, 0x82]) + \"b\" + bytes.call([0x80, 0x80, 0xF0, 0x9F])"},
      {"x+|(?<!a)", "bytes.call([0x80]) + \"a\" + bytes.call([0xED, 0xA0, 0x80]) + \"a\""},
  };
  for (const Case& c : cases) {
    const std::string fresh =
        eval(std::string("show.call(Regex.new(\"") + c.pattern + "\", Regex.g).exec(" + c.subject + "))");
    const std::string compiled = eval(std::string("Fn.new {\n  var r = Regex.new(\"") + c.pattern +
                                      "\", Regex.g)\n  r.exec(\"x\" * 300000)\n  return show.call(r.exec(" +
                                      c.subject + "))\n}.call()");
    EXPECT_EQ(compiled, fresh) << c.pattern << " over " << c.subject;
  }
}

// The machine code and the interpreter give up on different searches (they
// count their bounds differently): a search answers the same, and fails with
// the same error, whether its pattern runs first in the interpreter (fresh)
// or in machine code (compiled by an earlier subject that is not UTF-8, by an
// earlier global search over a long subject, or for this subject), through
// exec, test, split and replace alike.
TEST_F(RegexTest, ASearchAnswersTheSameWhicheverEngineRunsIt) {
  struct Case {
    const char* pattern;
    const char* subject;
    std::string expected;  // exec | test | split's count | replace's bytes, or each one's error
  };
  const std::string error = "regex: the search failed: match limit exceeded";
  const std::string limit = error + " | " + error + " | " + error + " | " + error;
  const Case cases[] = {
      {"(a|aa)+$", "\"a\" * 31 + \"b\"", " | false | 1 | 32"},
      {"(a|aa)+$", "\"a\" * 31 + \"b\" + bytes.call([0xFF])", " | false | 1 | 33"},
      {"b|(a|aa)+$", "\"b\" + \"a\" * 31 + \"b\"", "0:1:b 32:1:b | true | 3 | 35"},
      {"b|(a|aa)+$", "\"b\" + \"a\" * 31 + \"b\" + bytes.call([0xC3])", "0:1:b 32:1:b | true | 3 | 36"},
      // Both engines give up: the interpreter's error, whichever ran first.
      {"(a|aa)+$", "\"a\" * 60 + \"b\"", limit},
      {"b|(a|aa)+$", "\"b\" + \"a\" * 60 + bytes.call([0xFF])", limit},
  };
  for (const Case& c : cases) {
    // Each call runs in its own fiber and answers its result or its error.
    const std::string calls = std::string("Fn.new {|r|\n") +
        "  var s = " + c.subject + "\n"
        "  var calls = [Fn.new { show.call(r.exec(s)) }, Fn.new { r.test(s) }, Fn.new { r.split(s).count },\n"
        "               Fn.new { r.replace_str(s, \"<>\").bytes.count }]\n"
        "  var answers = []\n"
        "  for (call in calls) {\n"
        "    var f = Fiber.new { call.call() }\n"
        "    var answer = f.try()\n"
        "    answers.add(f.error != null ? f.error : answer)\n"
        "  }\n"
        "  return answers.join(\" | \")\n"
        "}";
    const std::string make = std::string("Regex.new(\"") + c.pattern + "\", Regex.g)";
    const std::string fresh = eval(calls + ".call(" + make + ")");
    EXPECT_EQ(fresh, c.expected) << c.pattern << " over " << c.subject;
    for (const char* before : {"bytes.call([0xFF])", "\"b\" + \"c\" * 270000"}) {
      const std::string after = eval("Fn.new {\n  var r = " + make + "\n  r.exec(" + before + ")\n  return (" +
                                      calls + ").call(r)\n}.call()");
      EXPECT_EQ(after, c.expected) << c.pattern << " over " << c.subject << ", after " << before;
    }
  }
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
