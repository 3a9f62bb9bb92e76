// The engine modules seen from scripts: Flags, vx and JSON text, the id and
// settings modules, Regex, handle sets, engine events and script callbacks.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "script/vm/wren_runtime.h"
#include "vexa.runtime.h"
#include "vx.h"
#include "vx/memory.h"
#include "tests/support/temp_folder.h"

namespace {

using ScriptTest = HostTest;

// --- Flags ---------------------------------------------------------------------

TEST_F(ScriptTest, FlagsReadTheJoinedCommandLine) {
  // The arrays are writable because argv is made of `char*`. The last two arguments are the hard
  // ones for joining: one mixes quotes with backslashes, and both end in a backslash, which must
  // not swallow the closing quote put after it. A missed case would change the count of 9 or the
  // texts of items 7 and 8.
  char a0[] = "/games/vexa", a1[] = "--flags", a2[] = "--target", a3[] = "web", a4[] = "--target",
       a5[] = "desktop", a6[] = "-", a7[] = "say \"hi\" \\\"there\\", a8[] = "C:\\dir\\";
  char* argv[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8};
  vx::TempAllocator<1024> temp;
  const std::string joined = vexa::runtime::join_arguments(9, argv, temp, nullptr);
  std::string source =
      "import \"vexa/io\" for Flags\n"
      "var f = Flags.new(" +
      std::string("\"") + [&] {
        std::string escaped;
        // The joined text is pasted into a Wren string literal, so it has to survive a second
        // layer of escaping. Besides quotes and backslashes, `%` needs it because `%(` starts an
        // interpolation. `C:\dir\` goes in as `C:\\dir\\`.
        for (char c : joined) {
          if (c == '"' || c == '\\' || c == '%') escaped += '\\';
          escaped += c;
        }
        return escaped;
      }() + "\")\n" +
      "Sys.print(f.all().count)\n"
      "Sys.print(f.all()[7])\n"
      "Sys.print(f.all()[8])\n"
      "Sys.print(f.has(\"flags\"))\n"
      "Sys.print(f.has(\"-\"))\n"
      "Sys.print(f.values(\"target\"))\n"
      "Sys.print(f.value(\"target\"))\n"
      "Sys.print(f.value(\"nothing\"))\n";
  const std::string out = run_ok(source);
  // A lone `-` counts among the nine arguments but is not a flag. A repeated flag gives both its
  // values through values() and the first through value(); an absent one gives null.
  EXPECT_EQ(out, "9\nsay \"hi\" \\\"there\\\nC:\\dir\\\ntrue\nfalse\n[web, desktop]\nweb\nnull\n");
}

TEST_F(ScriptTest, FlagsRefuseUnclosedQuotesAndMissingValues) {
  const std::string out = run_ok(
      "import \"vexa/io\" for Flags\n"
      "var a = Fiber.new { Flags.new(\"\\\"x\\\" \\\"open\") }\n"
      "a.try()\n"
      "Sys.print(a.error)\n"
      "var b = Fiber.new { Flags.new(\"\\\"x\\\" \\\"--target\\\" \\\"--other\\\"\").values(\"target\") }\n"
      "b.try()\n"
      "Sys.print(b.error)\n"
      "Sys.print(Flags.new(\"\\\"x\\\" \\\"--target\\\"\").values(\"target\", false))\n");
  // `--target` is followed by another flag, not by a value, hence the error. Passing false makes
  // the value optional, and the same lack then gives an empty list.
  EXPECT_EQ(out,
            "arguments contain unclosed double quotes!\n"
            "flag `target` found, but lacks required value.\n"
            "[]\n");
}

// --- vx and JSON ---------------------------------------------------------------

TEST_F(ScriptTest, VxTextIsWrittenAsDocumented) {
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "Sys.write(IO.stringify_vx({\"b\": [1, 2], \"a\": {\"x\": \"y\"}}, 2, \" \", false, false))\n");
  // Keys are written in sorted order, so `a` comes first although the map lists `b` first. The
  // comment after a closing bracket repeats the key it belongs to.
  EXPECT_EQ(out, "a = {\n  x = \"y\"\n} // a\nb = [1 2] // b\n");
}

TEST_F(ScriptTest, ListsInlineOrOnePerLineAndNumberTexts) {
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "var m = {\n"
      "  \"bools\": [true, false, true, false],\n"
      "  \"five\": [1, 2, 3, 4, 5],\n"
      "  \"matrix\": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1],\n"
      "  \"n\": [0.1, 2.5e-7, -0, 1e21],\n"
      "  3: \"three\",\n"
      "  \"a=b\": null\n"
      "}\n"
      "Sys.write(IO.stringify_vx(m, 1, \"\\t\", false, false))\n");
  // Layout goes by the contents: four booleans or numbers stay on one line, five numbers take a
  // line each, and the sixteen numbers of a matrix are on one line again. Numbers are written with
  // at most six decimals, so 2.5e-7 becomes 0, while -0 keeps its sign and 1e21 gets its digits in
  // full. Null is written as `...`, and the numeric key 3 as bare text.
  EXPECT_EQ(out,
            "3 = \"three\"\n"
            "\"a=b\" = ...\n"
            "bools = [true false true false] // bools\n"
            "five = [\n\t1\n\t2\n\t3\n\t4\n\t5\n] // five\n"
            "matrix = [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1] // matrix\n"
            "n = [0.1 0 -0 1000000000000000000000] // n\n");
}

TEST_F(ScriptTest, JsonQuotesKeysEscapesStringsAndUsesCommas) {
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "var m = {\"outer\": {\"path\": \"a/b\", \"text\": \"q\\\"\\n\\x01\"}, \"list\": [null, \"s\"]}\n"
      "Sys.write(IO.stringify_vx(m, 2, \" \", true, true))\n");
  EXPECT_EQ(out,
            "{\n"
            "  \"list\" : [\n    null,\n    \"s\"\n  ],\n"
            "  \"outer\" : {\n    \"path\" : \"a\\/b\",\n    \"text\" : \"q\\\"\\n\\u0001\"\n  }\n"
            "}");
}

TEST_F(ScriptTest, VxRoundTripsThroughTheReader) {
  // Besides comparing single values, the script writes the parsed map again and compares the two
  // texts, which catches a loss in a place that the single checks do not look at. The keys with
  // line breaks show that such a key is written so that it stays one key.
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "var m = {\n"
      "  \"plain\": \"text with spaces\",\n"
      "  \"quoted\": \"say \\\"hi\\\" and \\\"\\\"bye\",\n"
      "  \"slash\": \"C:\\\\dir\\\\file\",\n"
      "  \"nested\": {\"list\": [1, \"two\", {\"k\": true}], \"n\": -2.5},\n"
      "  \"opt\": [1, 2],\n"
      "  \"two\\nlines\": [3],\n"
      "  \"cr\\r\\nkey\": {\"a\": 1}\n"
      "}\n"
      "var text = IO.stringify_vx(m, 2, \" \", false, false)\n"
      "var back = IO.parse_vx(\"round\", text)\n"
      "Sys.print(back.isOk)\n"
      "var v = back.value\n"
      "Sys.print(v[\"plain\"] == m[\"plain\"])\n"
      "Sys.print(v[\"quoted\"] == m[\"quoted\"])\n"
      "Sys.print(v[\"slash\"] == m[\"slash\"])\n"
      "Sys.print(v[\"nested\"][\"list\"][1] == \"two\")\n"
      "Sys.print(v[\"nested\"][\"list\"][2][\"k\"])\n"
      "Sys.print(v[\"nested\"][\"n\"])\n"
      "Sys.print(IO.stringify_vx(v, 2, \" \", false, false) == text)\n"
      "Sys.print(v[\"two\\nlines\"][0])\n"
      "Sys.print(v[\"cr\\r\\nkey\"][\"a\"])\n"
      // A first key that begins with U+FEFF is not taken for a byte-order mark.
      "var bom = IO.parse_vx(\"bom\", IO.stringify_vx({\"\\uFEFFAnna\": {\"level\": 12}}, 2, \" \", false, false))\n"
      "Sys.print(bom.isOk && bom.value.count == 1 && bom.value[\"\\uFEFFAnna\"][\"level\"] == 12)\n"
      "var lone = IO.parse_vx(\"bom\", IO.stringify_vx({\"\\uFEFF\": 1}, 0, \" \", false, false))\n"
      "Sys.print(lone.isOk && lone.value.count == 1 && lone.value[\"\\uFEFF\"] == 1)\n"
      "var bad = Fiber.new { IO.stringify_vx({\"x\": \"three \\\"\\\"\\\" quotes\"}, 2, \" \", false, false) }\n"
      "bad.try()\n"
      "Sys.print(bad.error)\n"
      "var root = Fiber.new { IO.stringify_vx(3, 2, \" \", false, false) }\n"
      "root.try()\n"
      "Sys.print(root.error)\n"
      "var other = Fiber.new { IO.stringify_vx([1..2], 2, \" \", false, false) }\n"
      "other.try()\n"
      "Sys.print(other.error)\n");
  // Twelve lines for what reads back, then three refusals. The reader takes three double quotes as
  // a string's delimiter, so a text holding three in a row, or ending with one, could not be told
  // from the end of the string. The two quotes in a row in `quoted` are still fine. A Range is
  // neither a primitive, a list nor a map, so it is refused even inside a list.
  EXPECT_EQ(out,
            "true\ntrue\ntrue\ntrue\ntrue\ntrue\n-2.5\ntrue\n3\n1\ntrue\ntrue\n"
            "cannot write a string holding three double quotes in a row, or ending with a double quote, as vx\n"
            "stringify expects a Wren list or a map as a root!\n"
            "cannot convert other values to vx format! only primitives\n");
}

// What the writer cannot write so that it reads back is refused with its
// reason; a key that can be written is written whole, and the comment after
// a List or Map holds only whole UTF-8 sequences of it, so the next entry
// stays an entry. Bytes that are not UTF-8 read back as themselves, so vx
// text keeps them; the JSON mode escapes a quote and refuses them.
TEST_F(ScriptTest, VxKeysAndStringsReadBackOrAreRefused) {
  struct Case {
    const char* map;     // Wren map literal
    const char* key;     // Wren string literal body of the key holding the List or Map
    const char* result;  // the comment written, or the refusal
    const char* json;    // what the JSON mode answers: true for a text, or its refusal
  };
  // 0xC3 announces a two-byte sequence. In `Zo\xC3` the second byte is missing, so the comment
  // keeps `Zo` alone; in the key with \xC3\xA9\xC3 the complete pair stays and only the cut one
  // goes. A line break in a key becomes a space in the comment, because otherwise the rest of the
  // key would stand on a line of its own and be read as an entry.
  const Case cases[] = {
      {"{\"Zo\\xC3\": [1], \"c\": 2}", "Zo\\xC3", "// Zo",
       "cannot write a map key holding invalid UTF-8 as JSON (byte 0xC3 at offset 2)"},
      {"{\"Zo\\xF0\": {\"a\": 1}, \"c\": 2}", "Zo\\xF0", "// Zo",
       "cannot write a map key holding invalid UTF-8 as JSON (byte 0xF0 at offset 2)"},
      {"{\"s\": \"Zo\\xC3\", \"c\": 2}", "s", "",
       "cannot write a string holding invalid UTF-8 as JSON (byte 0xC3 at offset 2)"},
      {"{\"a\\\"b\": 1}", "", "cannot write a map key holding a double quote as vx", "true"},
      {"{\"a\\xC3\\xA9\\xC3b\": [1], \"c\": 2}", "a\\xC3\\xA9\\xC3b", "// a\xC3\xA9" "b",
       "cannot write a map key holding invalid UTF-8 as JSON (byte 0xC3 at offset 3)"},
      {"{\"k\\xF0\\x9F\\x98y\": {\"a\": 1}, \"c\": 2}", "k\\xF0\\x9F\\x98y", "// ky",
       "cannot write a map key holding invalid UTF-8 as JSON (byte 0xF0 at offset 1)"},
      {"{\"cut\\xC3\\nend\": [1, 2, 3, 4, 5], \"c\": 2}", "cut\\xC3\\nend", "// cut end",
       "cannot write a map key holding invalid UTF-8 as JSON (byte 0xC3 at offset 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    // `c` refers into the array, so the subtraction gives its index. The number keeps module names
    // apart: declaring `m` twice in one module would not compile.
    const std::string module = "cut" + std::to_string(&c - cases);
    // Writes the map as vx and, if that is accepted, prints three things: the comments found in
    // the text, whether both entries came back, and whether a second write gives the same text.
    // The JSON attempt follows in either case, in a fiber of its own so that its refusal does not
    // end the script.
    const std::string out = run_ok(std::string("import \"vexa/io\" for IO\n"
                                               "var m = ") + c.map + "\n"
                                   "var text = null\n"
                                   "var f = Fiber.new { text = IO.stringify_vx(m, 2, \" \", false, false) }\n"
                                   "f.try()\n"
                                   "if (f.error != null) {\n"
                                   "  Sys.print(f.error)\n"
                                   "} else {\n"
                                   "  var back = IO.parse_vx(\"cut\", text)\n"
                                   "  var v = back.value\n"
                                   "  Sys.print(text.split(\"\\n\").where {|l| l.contains(\"//\") }.map {|l| l[l.indexOf(\"//\")..-1] }.join(\"|\"))\n"
                                   "  Sys.print(back.isOk && v.count == 2 && v[\"c\"] == 2 && v[\"" + c.key + "\"] != null)\n"
                                   "  Sys.print(IO.stringify_vx(v, 2, \" \", false, false) == text)\n"
                                   "}\n"
                                   "var j = Fiber.new { IO.stringify_vx(m, 0, \" \", true, true) is String }\n"
                                   "var written = j.try()\n"
                                   "Sys.print(j.error != null ? j.error : written)\n",
                                   module.c_str());
    // An empty key marks the one map that vx refuses. It then prints the refusal alone, without
    // the two `true` lines of the way back. The `s` case is accepted but holds no List or Map, so
    // its comment line is empty.
    const bool refused = c.key[0] == 0;
    EXPECT_EQ(out, std::string(c.result) + (refused ? "\n" : "\ntrue\ntrue\n") + c.json + "\n");
  }
}

// JSON is UTF-8: a key or string holding any sequence that is not (a Latin-1
// byte, an overlong form, a surrogate, a code point above U+10FFFF, a stray
// continuation byte, a cut sequence) is a script error that names its first
// bad byte, so other JSON readers never meet it; whatever the JSON mode
// writes reads back.
TEST_F(ScriptTest, JsonKeysAndStringsReadBackOrAreRefused) {
  struct Case {
    const char* map;     // Wren map literal
    const char* result;  // the refusal, or the value read back under "v", its bytes
  };
  // Offsets count bytes from 0 and point at the start of the bad sequence, not at the byte where
  // it breaks: in `Zo\xC3` that is 2, and for \xE2\x82, cut after two of its three bytes, it is 0.
  // In \xC3\xA9\xA9 the first two bytes are a whole character, so the stray third one is reported.
  // The last case takes sequences at the edges of what is valid, up to U+10FFFF as
  // \xF4\x8F\xBF\xBF.
  const Case cases[] = {
      {"{\"v\": \"Zo\\xC3\", \"level\": 2}",
       "cannot write a string holding invalid UTF-8 as JSON (byte 0xC3 at offset 2)"},
      {"{\"v\": [\"a\", \"b\", \"c\", \"d\", \"\\xE2\\x82\"]}",
       "cannot write a string holding invalid UTF-8 as JSON (byte 0xE2 at offset 0)"},
      {"{\"v\": {\"x\\xF0\\x9F\": 1}}", "cannot write a map key holding invalid UTF-8 as JSON (byte 0xF0 at offset 1)"},
      {"{\"v\": \"\\xE3\\n\\xC3\"}", "cannot write a string holding invalid UTF-8 as JSON (byte 0xE3 at offset 0)"},
      {"{\"v\": \"Zo\\xC3\\xAB\", \"level\": 2}", "[90, 111, 195, 171]"},
      {"{\"v\": \"a\\xC3b\", \"level\": 2}", "cannot write a string holding invalid UTF-8 as JSON (byte 0xC3 at offset 1)"},
      // Every kind of sequence that is not UTF-8, in strings and keys.
      {"{\"drink\": \"caf\\xE9 au lait\"}", "cannot write a string holding invalid UTF-8 as JSON (byte 0xE9 at offset 3)"},
      {"{\"v\": \"a\\xC0\\xAF\"}", "cannot write a string holding invalid UTF-8 as JSON (byte 0xC0 at offset 1)"},
      {"{\"v\": \"ab\\xE0\\x80\\xAF\"}", "cannot write a string holding invalid UTF-8 as JSON (byte 0xE0 at offset 2)"},
      {"{\"v\": \"\\xED\\xA0\\x80\"}", "cannot write a string holding invalid UTF-8 as JSON (byte 0xED at offset 0)"},
      {"{\"v\": \"x\\xF4\\x90\\x80\\x80\"}", "cannot write a string holding invalid UTF-8 as JSON (byte 0xF4 at offset 1)"},
      {"{\"v\": \"x\\xF8\\x88\\x80\\x80\\x80\"}", "cannot write a string holding invalid UTF-8 as JSON (byte 0xF8 at offset 1)"},
      {"{\"v\": \"\\xC3\\xA9\\xA9\"}", "cannot write a string holding invalid UTF-8 as JSON (byte 0xA9 at offset 2)"},
      {"{\"v\": [1, 2, 3, 4, \"\\xFF\"]}", "cannot write a string holding invalid UTF-8 as JSON (byte 0xFF at offset 0)"},
      {"{\"caf\\xE9\": 1}", "cannot write a map key holding invalid UTF-8 as JSON (byte 0xE9 at offset 3)"},
      {"{\"v\": {\"\\xED\\xBF\\xBF\": 1}}", "cannot write a map key holding invalid UTF-8 as JSON (byte 0xED at offset 0)"},
      // Valid UTF-8 of every length is written as it is.
      {"{\"v\": \"\\xC2\\x80\\xE0\\xA0\\x80\\xF0\\x9F\\x98\\x80\\xF4\\x8F\\xBF\\xBF\"}",
       "[194, 128, 224, 160, 128, 240, 159, 152, 128, 244, 143, 191, 191]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    // A text that is accepted is parsed again and the value under `v` is printed as its byte
    // numbers, so 195, 171 proves that the bytes themselves came through. Maps without a `v`
    // appear only among the refusals, where it is not looked up.
    const std::string out = run_ok(std::string("import \"vexa/io\" for IO\n"
                                               "var f = Fiber.new { IO.stringify_vx(") + c.map + ", 2, \" \", true, true) }\n"
                                   "var text = f.try()\n"
                                   "if (f.error != null) {\n"
                                   "  Sys.print(f.error)\n"
                                   "} else {\n"
                                   "  var back = IO.parse_vx(\"save.json\", text)\n"
                                   "  Sys.print(back.isOk ? back.value[\"v\"].bytes.toList : back.value)\n"
                                   "}\n",
                                   ("json" + std::to_string(&c - cases)).c_str());
    EXPECT_EQ(out, std::string(c.result) + "\n");
  }
}

// Bytes that are not UTF-8 (an editor's Latin-1 letter, a cut sequence) are
// read as themselves: a line end, a quote or a delimiter after them ends the
// comment, string or key before it, and nothing after them is lost. Errors
// after them name the line where they are. Carriage returns alone end lines.
TEST_F(ScriptTest, ParseReadsBytesThatAreNotUtf8AsThemselves) {
  struct Case {
    const char* text;     // Wren string literal body
    const char* written;  // the result written back as vx text, or the first error
  };
  // 0xE9 would announce three bytes in UTF-8. A reader that believed it would take the line break
  // and the `l` of `level` as the rest of the character and lose the entry to the comment. The
  // same holds for a quote or a brace after such a byte. A zero byte ends the text, so the `name`
  // behind it is not read.
  const Case cases[] = {
      {"// caf\\xE9\\nlevel = 3\\nname = \\\"ann\\\"\\n", "level = 3\nname = \"ann\"\n"},
      {"// \\xE2\\x82\\nlevel = 3", "level = 3\n"},
      {"level = 3 // caf\\xE9", "level = 3\n"},
      {"drink = \\\"caf\\xE9\\\"\\nlevel = 3", "drink = \"caf\xE9\"\nlevel = 3\n"},
      {"drink = \\\"\\\"\\\"caf\\xE9\\\"\\\"\\\"\\nlevel = 3", "drink = \"caf\xE9\"\nlevel = 3\n"},
      {"caf\\xE9 = 1\\nlevel = 3", "caf\xE9 = 1\nlevel = 3\n"},
      {"\\\"caf\\xE9\\\" = 1\\nlevel = 3", "caf\xE9 = 1\nlevel = 3\n"},
      {"a = {b = \\\"\\xF0\\\"}\\nlevel = 3", "a = {\nb = \"\xF0\"\n} // a\nlevel = 3\n"},
      {"a = \\\"\\xC3\\\", level = 3", "a = \"\xC3\"\nlevel = 3\n"},
      {"a = [\\\"\\xF5\\\"] level = 3", "a = [\n\"\xF5\"\n] // a\nlevel = 3\n"},
      {"a = \\\"\\x80\\xED\\xA0\\\" w\\xE9 = 2", "a = \"\x80\xED\xA0\"\nw\xE9 = 2\n"},
      {"// note\\rlevel = 3\\rname = \\\"ann\\\"\\r", "level = 3\nname = \"ann\"\n"},
      {"level = 3\\x00name = \\\"ann\\\"", "level = 3\n"},
      {"// caf\\xE9\\nlevel = \\\"x", "s line 2:11 Unexpected end of file! (error 2)"},
      {"level = 3\\rname = ann\\rlast", "s line 3:5 Expected token '=' or ':'! (error 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Written with Sys.write, so the expected texts carry just the line break of the vx text
    // itself. For broken text the first error is written instead. Its column points one past the
    // last character: `level = "x` has ten, hence 2:11, and `last` has four, hence 3:5.
    const std::string out = run_ok(std::string("import \"vexa/io\" for IO\n"
                                               "var r = IO.parse_vx(\"s\", \"") + c.text + "\")\n"
                                   "Sys.write(r.isOk ? IO.stringify_vx(r.value, 0, \" \", false, false) : r.value[0])\n",
                                   ("latin" + std::to_string(&c - cases)).c_str());
    EXPECT_EQ(out, c.written);
  }
}

// JSON has no NaN nor infinities: its mode writes them as null (in a map, a
// short list and a long one), while the vx text keeps its own words.
TEST_F(ScriptTest, JsonWritesNonFiniteNumbersAsNull) {
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "var m = {\"x\": 0/0, \"p\": 1/0, \"n\": -1/0, \"l\": [0/0, 1], \"k\": [1, 2, 3, 4, 5, -1/0]}\n"
      "Sys.print(IO.stringify_vx(m, 0, \" \", true, true))\n"
      "Sys.print(IO.stringify_vx({\"x\": 0/0, \"l\": [1/0, -1/0]}, 0, \" \", false, false))\n");
  // Five or more numbers go on separate lines in JSON too, so `k` and `l` take different paths
  // through the writer, and both have to turn the value into null. Sys.print adds a line break:
  // JSON, which has none at its end, shows one, and the vx text shows two.
  EXPECT_EQ(out,
            "{\n\"k\" : [\n1,\n2,\n3,\n4,\n5,\nnull\n],\n\"l\" : [null, 1],\n\"n\" : null,\n\"p\" : null,\n"
            "\"x\" : null\n}\n"
            "l = [infinity -infinity] // l\nx = nan\n\n");
}

// A byte-order mark that an editor put at the start of a hand-edited text is
// no part of its first key; one anywhere else is text.
TEST_F(ScriptTest, ParseSkipsAByteOrderMarkAtTheStart) {
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "var r = IO.parse_vx(\"h\", \"\\uFEFFx = 5\")\n"
      "Sys.print(r.isOk && r.value.count == 1 && r.value[\"x\"] == 5)\n"
      "var l = IO.parse_vx(\"h\", \"\\uFEFF[1, 2]\")\n"
      "Sys.print(l.isOk && l.value == null ? \"null\" : l.value[1])\n"
      "var two = IO.parse_vx(\"h\", \"\\uFEFF\\uFEFFx = 5\")\n"
      "Sys.print(two.value[\"\\uFEFFx\"])\n");
  EXPECT_EQ(out, "true\n2\n5\n");
}

// Every finite number the writer writes reads back as a number: the writer's
// fixed notation with 6 decimals is read over all its digits, to the nearest
// double. Whole numbers from 2^52 up (every double there is one) come back
// exactly; others within the writer's rounding to 6 decimals.
TEST_F(ScriptTest, EveryFiniteNumberWrittenReadsBack) {
  const double max = std::numeric_limits<double>::max();
  // Chosen for the edges: both ends of the range, values around 2^53 where odd whole numbers can
  // no longer be held, 4503599627370495.5 as a value just below 2^52 that still has a fraction,
  // both zeros, and numbers so small that six decimals round them to zero or to the last place.
  std::vector<double> numbers = {max,  -max, 1e300, 9007199254740993.0, 9007199254740994.0, 123456789012345678901234.0,
                                 -0.0, 0.0,  1e20,  -1e20,              1e-7,               -1e-7,
                                 1.0 / 3, 5e-7, 1e15 + 0.123456, 4503599627370495.5, 1e16 + 2};
  // The fixed seed gives a build the same numbers on each run, so a failure can be repeated.
  std::mt19937_64 next(20240611);
  // Every power of ten a double reaches, with random digits and signs (past
  // the largest double, none).
  for (int e = -12; e <= 308; ++e) {
    for (int k = 0; k < 4; ++k) {
      char text[64];
      // Builds the number as text, for instance `-7.000000000000042e10`. The padding to 15 digits
      // keeps leading zeros of the fraction. At e = 308 a leading digit of 2 or more is beyond the
      // largest double; strtod then gives infinity, which the check below drops.
      std::snprintf(text, sizeof text, "%s%d.%015llue%d", next() % 2 ? "-" : "", (int)(1 + next() % 9),
                    (unsigned long long)(next() % 1000000000000000ull), e);
      const double v = std::strtod(text, nullptr);
      if (std::isfinite(v)) numbers.push_back(v);
    }
  }
  // Random bit patterns: every finite double is as likely as any other.
  while (numbers.size() < 2500) {
    const uint64_t bits = next();
    double v = 0;
    // Copies the bits as they are, where a cast would convert the integer's value. Patterns with
    // all exponent bits set are infinities or NaN, about one in 2048, and are skipped, so the loop
    // runs until enough finite ones are found.
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) numbers.push_back(v);
  }
  std::string list;
  for (const double v : numbers) {
    char text[40];
    // Seventeen significant digits identify a double exactly, so the script starts from the same
    // values that the checks below use.
    std::snprintf(text, sizeof text, "%s%.17g", list.empty() ? "" : " ", v);
    list += text;
  }
  // The numbers travel in one string that the script splits at blanks. `text` and `back` are
  // module variables so that they can be fetched from C++ afterwards.
  run_ok("import \"vexa/io\" for IO\n"
         "var numbers = \"" + list + "\".split(\" \").map {|t| Num.fromString(t) }.toList\n"
         "var text = IO.stringify_vx({\"n\": numbers}, 0, \" \", false, false)\n"
         "var back = IO.parse_vx(\"numbers\", text).value[\"n\"]\n");
  // Slot 0 is for the written text, 1 for the list read back and 2 for the element at hand. The
  // slots must exist before a variable is fetched into them.
  wrenEnsureSlots(vm, 3);
  wrenGetVariable(vm, "main", "text", 0);
  ASSERT_EQ(wrenGetSlotType(vm, 0), WREN_TYPE_STRING);
  // One number a line between "n = [" and "]".
  std::vector<std::string> written;
  {
    const std::string text = wrenGetSlotString(vm, 0);
    // Starts after the first line, `n = [`, and stops at the line that begins with `]`. With an
    // indent of 0 a line is exactly the number's text, with no blanks to strip.
    size_t at = text.find('\n') + 1;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos && text[at] != ']'; at = end + 1)
      written.push_back(text.substr(at, end - at));
  }
  // From here on the three sequences are matched by index, so a single number lost or split in two
  // would shift the rest. The checks on the counts stop the test before that.
  ASSERT_EQ(written.size(), numbers.size());
  wrenGetVariable(vm, "main", "back", 1);
  ASSERT_EQ(wrenGetSlotType(vm, 1), WREN_TYPE_LIST);
  ASSERT_EQ(wrenGetListCount(vm, 1), (int)numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    const double x = numbers[i];
    SCOPED_TRACE(written[i]);
    wrenGetListElement(vm, 1, (int)i, 2);
    ASSERT_EQ(wrenGetSlotType(vm, 2), WREN_TYPE_NUM);
    const double back = wrenGetSlotDouble(vm, 2);
    // The nearest double to the digits written, with the number's sign.
    EXPECT_EQ(back, std::strtod(written[i].c_str(), nullptr));
    // A comparison alone would miss this, since -0.0 equals 0.0. It matters for -1e-7 as well,
    // which is rounded to zero but has to keep its minus.
    EXPECT_EQ(std::signbit(back), std::signbit(x));
    // 4503599627370496 is 2^52. From there on doubles have no fraction, so cutting to six decimals
    // loses nothing and equality can be asked for.
    if (std::abs(x) >= 4503599627370496.0) {
      EXPECT_EQ(back, x);
    } else {
      // Half a unit of the sixth decimal, plus one rounding step of the double itself, which
      // counts for large values. 1/3 is written as 0.333333 and is off by about 3.3e-7, inside the
      // bound.
      EXPECT_LE(std::abs(back - x), 5e-7 + std::abs(x) * 0x1p-52);
    }
  }
}

// Keys are bare unless they hold `:` or `=`, or would read back differently.
TEST_F(ScriptTest, MapKeysAreBareUnlessTheyCannotBe) {
  struct Case {
    const char* key;  // Wren string literal body
    const char* line; // the written line
  };
  // Brackets, braces and commas do harm only at the start of a key, where they would be taken for
  // syntax: `a,b{c}` stays bare and `{x` is quoted. One slash is harmless, two start a comment
  // wherever they stand. Blanks at either end would be trimmed on reading, and an empty key would
  // leave nothing in front of the `=`.
  const Case cases[] = {
      {"a b", "a b = 1\n"},          {"x/y", "x/y = 1\n"},         {"a,b{c}", "a,b{c} = 1\n"},
      {"k!", "k! = 1\n"},            {"a:b", "\"a:b\" = 1\n"},     {"a=b", "\"a=b\" = 1\n"},
      {"", "\"\" = 1\n"},            {" lead", "\" lead\" = 1\n"}, {"trail ", "\"trail \" = 1\n"},
      {"[x", "\"[x\" = 1\n"},        {"{x", "\"{x\" = 1\n"},       {",x", "\",x\" = 1\n"},
      {"}x", "\"}x\" = 1\n"},        {"//x", "\"//x\" = 1\n"},     {"a //b", "\"a //b\" = 1\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string module = "keys" + std::to_string(n++);
    // The key's escaped form is pasted in twice, in the map and in the lookup. The count of 1
    // shows that it was not read as several entries, and the lookup that it is the same key.
    const std::string out = run_ok(std::string("import \"vexa/io\" for IO\n"
                                               "var m = {\"") +
                                   c.key +
                                   "\": 1}\n"
                                   "var text = IO.stringify_vx(m, 2, \" \", false, false)\n"
                                   "Sys.write(text)\n"
                                   "var back = IO.parse_vx(\"keys\", text)\n"
                                   "Sys.print(back.isOk && back.value.count == 1 && back.value[\"" +
                                   c.key + "\"] == 1)\n",
                                   module.c_str());
    EXPECT_EQ(out, std::string(c.line) + "true\n") << "key `" << c.key << "`";
  }
}

// The conversion holds every container, string and option it makes through a
// handle until the caller releases them; collections in between keep them.
TEST_F(ScriptTest, VxToWrenHoldsWhatItMakes) {
  const char* text = "a = [1 \"x\"]\nb = !!!\nc = null\n";
  vexa::VXDocument doc = vexa::vx_parse(vexa::id32("held"), text, std::strlen(text));
  ASSERT_TRUE(doc.ok());
  std::vector<WrenHandle*> handles;
  wrenEnsureSlots(vm, 1);
  const Value root = vexa::script::vx_to_wren(vm, doc.root, handles);
  // Released before the values are looked at, so nothing in them may still point into the
  // document's memory.
  doc.release();
  // The map, its three keys, the list, its string and the option.
  EXPECT_EQ(handles.size(), 7u);
  // `root` is a plain C++ value that the collector does not know of. What survives this full
  // collection does so through the handles alone.
  wrenCollectGarbageFull(vm);
  ASSERT_TRUE(IS_MAP(root));
  ObjMap* map = AS_MAP(root);
  EXPECT_EQ(map->count, 3u);
  // Making the lookup string allocates in the VM and may start another collection, so the handles
  // are still needed at this point.
  const Value list = wrenMapGet(map, wrenNewString(vm, "a"));
  ASSERT_TRUE(IS_LIST(list));
  ASSERT_TRUE(IS_STRING(AS_LIST(list)->elements.data[1]));
  EXPECT_STREQ(AS_CSTRING(AS_LIST(list)->elements.data[1]), "x");
  // A missing key would give the undefined value instead, so this also shows that `c` is in the
  // map and holds null.
  EXPECT_TRUE(IS_NULL(wrenMapGet(map, wrenNewString(vm, "c"))));
  // The handles belong to the caller. They have to be given back before the fixture's teardown
  // frees the VM, which expects that none are left.
  for (WrenHandle* h : handles) wrenReleaseHandle(vm, h);
}

TEST_F(ScriptTest, ParseGivesOptionsNullsAndErrorLists) {
  // A `!` before a value makes an Option that holds it, and `!!!` is the empty Option. `...` and
  // `null` both read as plain null, without an Option.
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "var r = IO.parse_vx(\"doc\", \"a = ![1 2]\\nb = !!!\\nc = ...\\nd = null\\n\")\n"
      "var v = r.value\n"
      "Sys.print(v[\"a\"] is Option && v[\"a\"].isSome)\n"
      "Sys.print(v[\"a\"].value)\n"
      "Sys.print(v[\"b\"] is Option && v[\"b\"].isNone)\n"
      "Sys.print(v[\"c\"] == null && v[\"d\"] == null)\n"
      "Sys.print(IO.stringify_vx(v, 2, \" \", false, false))\n"
      "var e = IO.parse_vx(\"broken\", \"a = [1 2\\nb = }\\n\")\n"
      "Sys.print(e.isErr)\n"
      "for (m in e.value) Sys.print(m.startsWith(\"broken line \"))\n");
  EXPECT_NE(out.find("true\n[1, 2]\ntrue\ntrue\n"), std::string::npos) << out;
  // `d` was given as `null` but comes out as `...`, the one form that the writer has for it. The
  // text changes there, the value does not.
  EXPECT_NE(out.find("a = ![1 2]\nb = !!!\nc = ...\nd = ...\n"), std::string::npos) << "[" << out << "]";
  // Searched from behind the written text: the first `true` is isErr, the next belongs to the
  // first message. How many messages follow is left open.
  const auto err = out.find("\ntrue\ntrue\n", out.find("d = ..."));
  EXPECT_NE(err, std::string::npos) << out;
  // Covers the messages that the searches above do not reach: one with a wrong beginning would
  // print `false`.
  EXPECT_EQ(out.find("false"), std::string::npos) << out;
}

TEST_F(ScriptTest, VxModuleParsesBytes) {
  EXPECT_EQ(run_ok("import \"vexa: vx\" for VX\nSys.print(VX.parse_bytes(\"s\", \"a = 1\").value[\"a\"])\n"), "1\n");
}

// --- files -----------------------------------------------------------------------

TEST_F(ScriptTest, FilesAreWrittenReadAndListed) {
  std::string tmpl = vexa::test::temp_template("vexa-io");
  const std::string dir = mkdtemp(tmpl.data());
  const std::string out = run_ok(
      "import \"vexa/io\" for IO\n"
      "var dir = \"" + dir + "\"\n"
      "Sys.print(IO.write(dir + \"/a.txt\", \"hello\"))\n"
      "Sys.print(IO.read(dir + \"/a.txt\"))\n"
      "Sys.print(IO.size(dir + \"/a.txt\"))\n"
      "Sys.print(IO.read(dir + \"/missing.txt\"))\n"
      "Sys.print(IO.size(dir + \"/missing.txt\"))\n"
      "Sys.print(IO.exists_case_sensitive(dir + \"/a.txt\"))\n"
      "Sys.print(IO.exists_case_sensitive(dir + \"/A.txt\"))\n"
      "IO.make_directory(dir + \"/sub\")\n"
      "IO.write(dir + \"/sub/b.txt\", null)\n"
      "IO.write(dir + \"/.hidden\", \"x\")\n"
      "Sys.print(IO.list_recursive(dir).map {|n| n.name }.toList)\n"
      "Sys.print(IO.path(\"a\\\\b//c\"))\n");
  // A missing file reads as null and has size 0, with no error. The list gives a folder before
  // what is in it and leaves `.hidden` out; b.txt is there, so writing null still makes a file.
  // The case-sensitive check says no to A.txt even where the file system itself would find it.
  // Path turns backslashes into slashes and joins doubled ones.
  EXPECT_EQ(out, "true\nhello\n5\nnull\n0\ntrue\nfalse\n[sub, b.txt, a.txt]\na/b/c\n");
  std::filesystem::remove_all(dir);
}

// --- id and settings -------------------------------------------------------------

TEST_F(ScriptTest, IdModule) {
  const std::string out = run_ok(
      "import \"vexa: id\" for ID\n"
      "var u = ID.uuid()\n"
      "Sys.print(u.count)\n"
      "Sys.print(u[14])\n"
      "Sys.print(\"89ab\".contains(u[19]))\n"
      "Sys.print(ID.index(0) == ID.index(0) && ID.index(0) != ID.index(1))\n"
      "Sys.print(ID.index(0).count)\n"
      "var zero = \"00000000-0000-0000-0000-000000000000\"\n"
      "Sys.print(ID.uuid_combine(zero, zero))\n"
      "Sys.print(ID.unique(12).count)\n"
      "Sys.print(ID.unique(0))\n"
      "Sys.print(ID.uuid_base62().split(\"-\").count)\n",
      "idtest");
  // Character 14 of a UUID is its version, here 4, and character 19 its variant, one of 8, 9, a
  // and b. Combining two zero UUIDs leaves just the constant of the mixing formula in both halves.
  // A length of 0 is allowed for unique() and gives an empty text.
  EXPECT_EQ(out, "36\n4\ntrue\ntrue\n6\n9e3779b9-7f4a-7c15-9e37-79b97f4a7c15\n12\n\n2\n");
}

// ID.index(n): base-62 digits of the FNV-1a 64 hash of n's four bytes, least
// significant first, each quotient rounded through a double.
std::string expected_index(uint32_t n) {
  const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  uint64_t h = 14695981039346656037ull;
  for (int i = 0; i < 4; ++i) {
    // The byte goes in before the multiplication, lowest byte first. Doing it the other way round
    // would be FNV-1, with other results.
    h ^= (n >> (8 * i)) & 0xFF;
    h *= 1099511628211ull;
  }
  // Filled with zeros beforehand, so a hash that runs out of digits early still gives six
  // characters.
  std::string text = "000000";
  for (int i = 0; i < 6 && h; ++i) {
    text[i] = alphabet[h % 62];
    // The detour through double is part of the expected result. The first quotient can reach about
    // 2.9e17, more than the 53 bits that a double holds, so it is rounded and the digits after it
    // change. Plain integer division would give other texts.
    h = (uint64_t)(double)(h / 62);
  }
  return text;
}

TEST_F(ScriptTest, IdIndexAndUniqueTexts) {
  // 7.9 is expected to give the text of 7, since the fraction is dropped. 4294967295 is the
  // largest index that fits 32 bits. Text that is not a UUID counts as zero in uuid_combine,
  // without an error. Eleven base-62 digits are enough for any 64-bit half.
  const std::string out = run_ok(
      "import \"vexa: id\" for ID\n"
      "for (n in [0, 1, 12345, 4294967295, 7.9]) Sys.print(ID.index(n))\n"
      "var u = ID.unique()\n"
      "Sys.print(u.count >= 1 && u.count <= 6)\n"
      "var b = ID.uuid_base62().split(\"-\")\n"
      "Sys.print(b[0].count <= 11 && b[1].count == 11)\n"
      "var zero = \"00000000-0000-0000-0000-000000000000\"\n"
      "Sys.print(ID.uuid_combine(\"00000000-0000-0001-0000-000000000002\", zero))\n"
      "Sys.print(ID.uuid_combine(\"not a uuid\", zero) == ID.uuid_combine(zero, zero))\n",
      "idindex");
  // uuid_combine: per half, x ^ ((x << 6) + y + (x >> 2) + 0x9e3779b97f4a7c15).
  const uint64_t k = 0x9e3779b97f4a7c15ull;
  // The formula with y = 0: for x = 1 the shifted terms are 64 and 0, for x = 2 they are 128 and
  // 0. The sums may wrap around, which is defined for unsigned numbers.
  const uint64_t hi = 1 ^ ((1ull << 6) + 0 + 0 + k), lo = 2 ^ ((2ull << 6) + 0 + 0 + k);
  char combined[40];
  // The high half gives the first three groups, the low half the last two. The twelve digits of
  // the final group are printed in two pieces, 4 and 8, so that each fits an unsigned.
  std::snprintf(combined, sizeof(combined), "%08x-%04x-%04x-%04x-%04x%08x", (unsigned)(hi >> 32),
                (unsigned)((hi >> 16) & 0xFFFF), (unsigned)(hi & 0xFFFF), (unsigned)(lo >> 48),
                (unsigned)((lo >> 32) & 0xFFFF), (unsigned)(lo & 0xFFFFFFFF));
  EXPECT_EQ(out, expected_index(0) + "\n" + expected_index(1) + "\n" + expected_index(12345) + "\n" +
                     expected_index(4294967295u) + "\n" + expected_index(7) + "\ntrue\ntrue\n" + combined +
                     "\ntrue\n");
}

// The defaults of float2/3/4 keys must be lists long enough for the type.
TEST_F(ScriptTest, SettingsFloatDefaultsAreChecked) {
  vexa::settings::set_float2(vexa::hash32("f.two"), 1, 2);
  vexa::settings::set_float3(vexa::hash32("f.three"), 1, 2, 3);
  vexa::settings::set_float4(vexa::hash32("f.four"), 1, 2, 3, 4);
  struct Case {
    const char* call;
    const char* want;
  };
  // The default is checked although the key is set and the default would not be used, so a bad one
  // is noticed at once. The lengths asked for differ: float3 accepts two elements, as its z is
  // optional, while float4 needs all four. Where the default passes, the stored value comes back.
  const Case cases[] = {
      {"Settings.get(\"f.two\", [0])", "float2 arguments require at least 2 elements (x,y)"},
      {"Settings.get(\"f.three\", 5)", "float3 expected a list as input"},
      {"Settings.get(\"f.three\", [0])", "float3 arguments require at least 2 elements (x,y,?z)"},
      {"Settings.get(\"f.three\", [0, 0])", "[1, 2, 3]"},
      {"Settings.get(\"f.four\", \"x\")", "float4 expected a list as input"},
      {"Settings.get(\"f.four\", [0, 0, 0])", "float4 arguments require at least 4 elements (x,y,z,w)"},
      {"Settings.get(\"f.four\", [0, 0, 0, 0])", "[1, 2, 3, 4]"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string module = "floats" + std::to_string(n++);
    const std::string out = run_ok(std::string("import \"vexa: settings\" for Settings\n"
                                               "var f = Fiber.new { ") +
                                       c.call +
                                       " }\n"
                                       "var v = f.try()\n"
                                       "Sys.print(f.error != null ? f.error : v)\n",
                                   module.c_str());
    EXPECT_EQ(out, std::string(c.want) + "\n") << c.call;
  }
}

TEST_F(ScriptTest, SettingsModule) {
  // The values are set from C++ under the hash of the name that the script then asks for as text.
  vexa::settings::set_string(vexa::hash32("game.name"), "sample");
  vexa::settings::set_float2(vexa::hash32("game.size"), 3, 4);
  // set_number replaces the string stored under the same name, so a key's type is not fixed.
  // Applied text is flattened: `level` inside `game` becomes the key `game.level`. forget() tells
  // whether there was something to remove, so the second call gives false.
  const std::string out = run_ok(
      "import \"vexa: settings\" for Settings\n"
      "Sys.print(Settings.get(\"game.missing\", [7]))\n"
      "Sys.print(Settings.has(\"game.missing\"))\n"
      "Sys.print(Settings.get(\"game.name\", null))\n"
      "Sys.print(Settings.get(\"game.size\", [0, 0]))\n"
      "var f = Fiber.new { Settings.get(\"game.size\", 5) }\n"
      "f.try()\n"
      "Sys.print(f.error)\n"
      "Settings.set_number(\"game.name\", 12)\n"
      "Sys.print(Settings.get(\"game.name\", 0))\n"
      "Settings.apply(\"vx source\", \"game = { level = 3 }\")\n"
      "Sys.print(Settings.get(\"game.level\", 0))\n"
      "Sys.print(Settings.forget(\"game.level\"))\n"
      "Sys.print(Settings.forget(\"game.level\"))\n"
      "Settings.apply(\"no such asset\")\n");
  // Searched in pieces and not compared whole, which leaves room for log lines between the
  // script's own.
  EXPECT_NE(out.find("[7]\nfalse\nsample\n[3, 4]\nfloat2 expected a list as input\n12\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("3\ntrue\nfalse\n"), std::string::npos) << out;
  EXPECT_NE(out.find("no settings named `no such asset` (`" + std::to_string(vexa::hash32("no such asset")) + "`)"),
            std::string::npos)
      << out;
}

// Text that does not parse, or parses to no node of keys and values, is
// refused with a logged error (the parse error, or why nothing applies) and
// never reaches the assertion report; the call returns and sets nothing.
TEST_F(ScriptTest, SettingsApplyRefusesMalformedTextWithoutAnAssertion) {
  struct C {
    const char* text;
    const char* says;
  };
  // The first and last texts break off before their closing bracket and fail to parse. `[1 2]`
  // parses, but its root is a list and has no keys to set, so it needs a refusal and a message of
  // its own.
  const C cases[] = {
      {"a = { b = ", "vexa / settings / src2 line 1"},
      {"[1 2]", "vexa / settings / `src2` applies nothing"},
      {"a = [1 2", "vexa / settings / src2 line 1"},
  };
  int module = 0;
  for (const C& c : cases) {
    // run_ok() captures standard output only. An assertion report has to be looked for in standard
    // error, so that is captured around the whole call.
    testing::internal::CaptureStderr();
    const std::string out = run_ok(std::string("import \"vexa: settings\" for Settings\n"
                                               "Settings.apply(\"src2\", \"") +
                                       c.text +
                                       "\")\n"
                                       "Sys.print(Settings.has(\"a\"))\n"
                                       "Sys.print(Settings.has(\"a.b\"))\n",
                                   ("m" + std::to_string(module++)).c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[debug assert]"), std::string::npos) << c.text << "\n" << err;
    // The line printed for `a` shows that text which breaks off halfway sets nothing, not even the
    // part read before the break.
    EXPECT_NE(out.find("false\nfalse\n"), std::string::npos) << c.text << "\n" << out;
    // The two streams are joined because the test does not care which of them the message is
    // written to.
    EXPECT_NE((out + err).find(c.says), std::string::npos) << c.text << "\n" << out << err;
  }
}

// --- Regex -------------------------------------------------------------------------

TEST_F(ScriptTest, RegexMatchesSplitsAndReplaces) {
  const std::string out = run_ok(
      "import \"vexa/io\" for Regex\n"
      "var r = Regex.new(\"(a)|b\", Regex.g).exec(\"b\")\n"
      "Sys.print(r.match.count)\n"
      "Sys.print([r[0][1].count, r[0][1].offset, r[0][1].string])\n"
      "var two = Regex.new(\"a\", Regex.g).exec(\"aa\")\n"
      "Sys.print([two.match.count, two[0].offset, two[1].offset])\n"
      "Sys.print(Regex.new(\"x\", 0).exec_(\"abc\"))\n"
      "var bad = Fiber.new { Regex.new(\"x\", 0).exec_(3) }\n"
      "bad.try()\n"
      "Sys.print(bad.error)\n"
      "Sys.print(Regex.new(\",\", Regex.g).split(\"a,b,,c\"))\n"
      "Sys.print(Regex.new(\"(\\\\d+)\", Regex.g).replace_str(\"a1b22\", \"[$1]\"))\n"
      "Sys.print(Regex.new(\"HELLO\", Regex.i).test(\"say hello\"))\n"
      "var empty = Regex.new(\"x*\", Regex.g).exec(\"abc\")\n"
      "Sys.print(empty.match.count)\n"
      "var broken = Fiber.new { Regex.new(\"(\", 0) }\n"
      "broken.try()\n"
      "Sys.print(broken.error != null)\n");
  // A group that took no part in the match gives offset 0 and an empty string, not null. `x*`
  // matches the empty text at 0, 1, 2 and 3, hence 4; the search has to step on after an empty
  // match or it would never end. split() keeps the empty field between two commas. A broken
  // pattern is a script error that try() can catch.
  EXPECT_EQ(out,
            "1\n[0, 0, ]\n[2, 0, 1]\nnull\nexec requires a string argument\n[a, b, , c]\na[1]b[22]\ntrue\n4\n"
            "true\n");
}

TEST_F(ScriptTest, UrlParsing) {
  const std::string out = run_ok(
      "import \"vexa/io\" for URL\n"
      "var u = URL.parse(\"https://example.com/a?b#c\")\n"
      "Sys.print([u[\"port\"], u[\"path\"], u[\"endpoint\"], u[\"hostname\"]])\n"
      "var p = URL.parse(\"http://host:8080\")\n"
      "Sys.print([p[\"port\"], p[\"path\"]])\n");
  // Without a port in the text the scheme decides, 443 for https. The path stops before the query,
  // while the endpoint runs to the end with query and fragment. A missing path becomes `/`.
  EXPECT_EQ(out, "[443, /a, /a?b#c, example.com]\n[8080, /]\n");
}

// --- sets, events, callbacks -----------------------------------------------------------

TEST_F(ScriptTest, SetsCarryTheirTag) {
  const std::string out = run_ok(
      "import \"vexa/io\" for Set, HandleTag\n"
      "var s = Set.create(HandleTag.atlas)\n"
      "Sys.print((s / 4294967296).floor)\n"
      "Set.add(s, 5)\n"
      "Set.add_tagged(s, 27 * 4294967296 + 6)\n"
      "Sys.print(Set.count(s))\n"
      "Sys.print(Set.to_list(s).map {|h| [(h / 4294967296).floor, h % 4294967296] }.toList)\n"
      "Sys.print(Set.remove(s, 5))\n"
      "Sys.print(Set.remove(s, 5))\n"
      "var bad = Fiber.new { Set.count(12 * 4294967296 + 1) }\n"
      "bad.try()\n"
      "Sys.print(bad.error)\n"
      "Sys.print(Set.count(null))\n"
      "Set.destroy(s)\n"
      "Sys.print(Set.valid(s))\n");
  // The set's own handle carries tag 26, its elements the 27 it was created for. A bare 5 and an
  // already tagged 6 are both listed with that tag, and a bare 5 is enough to remove the first. A
  // handle with another tag is refused as an invalid set, but null counts as an empty one.
  EXPECT_EQ(out, "26\n2\n[[27, 5], [27, 6]]\ntrue\nfalse\ninvalid set\n0\nfalse\n");
}

TEST_F(ScriptTest, EngineEventsReachIoOnHandlers) {
  // The event and its argument names are known to the name registry; one key
  // is not, and arrives as its number.
  vexa::id32("engine.test.event");
  // id32 makes the name known, while hash32 below only computes the number. Without this the
  // argument could not arrive under the text `width`.
  vexa::id32("width");
  run_ok(
      "import \"vexa/io\" for IO\n"
      "IO.on(\"engine.test.event\") {|name, data| Sys.print(\"own %(name) %(data[\"width\"]) %(data[\"type\"]) "
      "%(data[12345]) %(data[\"flag\"])\") }\n"
      "IO.on(\"*\") {|name, data| Sys.print(\"all %(name)\") }\n");
  vexa::script::io::ready();
  vexa::runtime::Args args(vx::memory::default_allocator());
  args.set_number(vexa::id32("width"), 640);
  args.set_bool(12345, true);
  args.set_bool(vexa::id32("flag"), false);
  // This only queues the event. The handlers run in flush_events(), so it is enough to start
  // capturing the output after this line.
  vexa::runtime::emit(vexa::hash32("engine.test.event"), args);
  testing::internal::CaptureStdout();
  vexa::runtime::flush_events();
  const std::string out = testing::internal::GetCapturedStdout();
  // The `*` handler runs before the event's own, although it was added second. `type` is not among
  // the arguments set above: it is added on the way and holds the event's name.
  EXPECT_EQ(out, "all engine.test.event\nown engine.test.event 640 engine.test.event true false\n");
}

// Every kind of event argument arrives as its script value.
TEST_F(ScriptTest, EngineEventValuesByKind) {
  const char* keys[] = {"s", "id", "big", "f2", "f3", "f4"};
  // The arguments below are set by hash alone, so their names have to be registered first or they
  // would arrive as numbers.
  for (const char* k : keys) vexa::id32(k);
  vexa::id32("engine.test.kinds");
  run_ok(
      "import \"vexa/io\" for IO\n"
      "IO.on(\"engine.test.kinds\") {|name, data|\n"
      "  for (k in [\"s\", \"id\", \"big\", \"f2\", \"f3\", \"f4\"]) Sys.print(\"%(k) %(data[k])\")\n"
      "  Sys.print(data[\"s\"].bytes.count)\n"
      "}\n");
  vexa::script::io::ready();
  vexa::runtime::Args args(vx::memory::default_allocator());
  // The length is passed along because the zero byte in the middle would otherwise end the string
  // after `a`.
  args.set_string(vexa::hash32("s"), "a\0b", 3);
  args.set_id32(vexa::hash32("id"), 77);
  // 2^40 does not fit 32 bits but is exact as a double, so it has to arrive as 1099511627776
  // without loss.
  args.set_uint64(vexa::hash32("big"), 1ull << 40);
  // -2, 1.5 and the 0.25 below are exact as floats, so they print the same after widening to
  // double.
  args.set_float2(vexa::hash32("f2"), 1.5f, -2);
  args.set_float3(vexa::hash32("f3"), 1, 2, 3);
  args.set_float4(vexa::hash32("f4"), 1, 2, 3, 0.25f);
  vexa::runtime::emit(vexa::hash32("engine.test.kinds"), args);
  testing::internal::CaptureStdout();
  vexa::runtime::flush_events();
  const std::string out = testing::internal::GetCapturedStdout();
  // The string arrives and is printed whole, its zero byte included.
  EXPECT_EQ(out, std::string("s a\0b\n", 6) +
                     "id 77\nbig 1099511627776\nf2 [1.5, -2]\nf3 [1, 2, 3]\nf4 [1, 2, 3, 0.25]\n3\n");
}

TEST_F(ScriptTest, CallbacksAreReleasedOnce) {
  // Handle 0 stands for no callback, and asking for its listener gives 0.
  EXPECT_EQ(vexa::script::callback_get_listener(0), 0u);
  run_ok("var F = Fn.new {|x| x }\n");
  wrenEnsureSlots(vm, 1);
  wrenGetVariable(vm, "main", "F", 0);
  WrenHandle* fn = wrenGetSlotHandle(vm, 0);
  WrenHandle* call = wrenMakeCallHandle(vm, "call(_)");
  // The callback takes over both handles. They are not released here, and the counts below show
  // that destroying the callback does it.
  const uint32_t handle = vexa::script::create_callback(vm, fn, call, 77);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(vexa::script::callback_get_listener(handle), 77u);
  int live = 0;
  // Walks the VM's own list of live handles. The count includes those that the host itself holds,
  // so only differences between counts mean something.
  for (WrenHandle* h = vm->handles; h; h = h->next) ++live;
  vexa::script::destroy_callback(handle);
  int after = 0;
  for (WrenHandle* h = vm->handles; h; h = h->next) ++after;
  // Exactly two fewer: the function and the call handle. One fewer would be a leak, and more would
  // mean that a handle of someone else was released.
  EXPECT_EQ(after, live - 2);
  EXPECT_EQ(vexa::script::callback_get_listener(handle), 0u);
  vexa::script::destroy_callback(handle);  // stale: nothing happens
  int again = 0;
  for (WrenHandle* h = vm->handles; h; h = h->next) ++again;
  // The second destroy must not release anything, since the two handles are already back with the
  // VM.
  EXPECT_EQ(again, after);
  // A new record never reuses the stale handle.
  const uint32_t next = vexa::script::create_callback(vm, nullptr, nullptr, 5);
  // Even if the freed place is used again, the new handle has to differ from the old one. The old
  // one must also still find nothing while the new record is alive, or a late destroy would hit
  // the wrong callback.
  EXPECT_NE(next, handle);
  EXPECT_EQ(vexa::script::callback_get_listener(handle), 0u);
  vexa::script::destroy_callback(next);
}

TEST_F(ScriptTest, CurrentLocationNamesTheInnermostScriptFrame) {
  // No script is running at this point, so there is no frame to name and the fixed text for an
  // unknown place comes back.
  EXPECT_STREQ(vexa::script::current_location(), "[unknown line ?]");
}

}  // namespace
