// The `vx` text reader: trees, values, syntax nodes, errors and release.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <cstring>
#include <string>
#include <vector>

#include "vx.h"
#include "vx/memory.h"

using vexa::VXASTNodeType;
using vexa::VXDocument;
using vexa::VXErrorType;
using vexa::VXNode;
using vexa::VXNodeType;
using vexa::VXTokenType;
using vexa::VXValueType;

namespace {

// Canonical text of a tree: {k=v,...}, [a,b], ![..] for an option list,
// null, none, true/false, numbers with %.17g, strings in double quotes.
std::string dump(const VXNode& n) {
  switch (n.type) {
    case VXNodeType::empty:
      return "<empty>";
    case VXNodeType::node: {
      std::string s = "{";
      n.each([&](int i, const char* key, int key_length, vexa::ID32 hash, const VXNode& v) {
        EXPECT_EQ(hash, vexa::hash32(key, (size_t)key_length));
        if (i) s += ",";
        s += std::string(key, (size_t)key_length) + "=" + dump(v);
      });
      return s + "}";
    }
    case VXNodeType::list: {
      std::string s = n.some ? "![" : "[";
      n.each([&](int i, const VXNode& v) {
        if (i) s += ",";
        s += dump(v);
      });
      return s + "]";
    }
    case VXNodeType::value:
      switch (n.value_type) {
        case VXValueType::null: return "null";
        case VXValueType::none: return "none";
        case VXValueType::boolean: return n.get_boolean() ? "true" : "false";
        case VXValueType::number: {
          char b[64];
          std::snprintf(b, sizeof b, "%.17g", n.get_number());
          return b;
        }
        case VXValueType::string:
          EXPECT_EQ(std::strlen(n.get_string()), n.length);
          return "\"" + std::string(n.get_string(), n.length) + "\"";
        default: return "<unset>";
      }
  }
  return "?";
}

struct TreeCase {
  const char* name;
  std::string text;
  const char* tree;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class Trees : public ::testing::TestWithParam<TreeCase> {};

TEST_P(Trees, ReadsTheTextAsThisTree) {
  const TreeCase& c = GetParam();
  VXDocument doc = vexa::vx_parse(vexa::hash32("test.vx"), c.text.data(), c.text.size());
  ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.errors.size << " errors";
  EXPECT_EQ(dump(doc.root), c.tree) << c.name;
}

const TreeCase kTrees[] = {
    {"pairs without braces", "a = 1", "{a=1}"},
    {"colon, comma and equals mix", "a: 1, b = 2 c = 3", "{a=1,b=2,c=3}"},
    {"root node, rest ignored", "{ a = 1 } b = 2 ]]] anything", "{a=1}"},
    {"root list, rest ignored", "[1, 2, 3] more: text", "[1,2,3]"},
    {"two commas read a null", "[1,,2]", "[1,null,2]"},
    {"trailing comma adds nothing", "[1, 2,]", "[1,2]"},
    {"elements without commas", "[1 2\n3]", "[1,2,3]"},
    {"nested nodes and lists", "a = { b = [ {c = 1} [2] ] }", "{a={b=[{c=1},[2]]}}"},
    {"bare key keeps inner blank", "my key = 1", "{my key=1}"},
    {"bare key ends before a comment", "key // note\n = 1", "{key=1}"},
    {"bare key holds brackets and commas", "a{b}[c],d/e = 1", "{a{b}[c],d/e=1}"},
    {"quoted key with blanks and separators", "\"a: b = c\" = 1", "{a: b = c=1}"},
    {"empty quoted key", "\"\" = 1", "{=1}"},
    {"nullable is null", "a = nullable", "{a=null}"},
    {"quoted true is a string", "a = \"true\"", "{a=\"true\"}"},
    {"trueish is true", "a = trueish, b = false", "{a=true,b=false}"},
    {"three dots are null", "a = ...", "{a=null}"},
    {"three bangs are none", "a = !!!", "{a=none}"},
    {"bang list is an option", "a = ![1] b = [2]", "{a=![1],b=[2]}"},
    {"lone bang is null", "a = !", "{a=null}"},
    {"hex", "a = 0x10 b = 0xff c = 0x7FFFFFFFFFFFFFFF", "{a=16,b=255,c=9.2233720368547758e+18}"},
    {"short hex is null", "a = 0x1", "{a=null}"},
    {"capital X is null", "a = 0X10", "{a=null}"},
    {"hex above i64 is null", "a = 0x8000000000000000", "{a=null}"},
    {"hex without digits is 0", "a = 0xzz", "{a=0}"},
    {"plus sign is null", "a = +1", "{a=null}"},
    {"exponent", "a = 1e3 b = 2.5E-1 c = -4e+2", "{a=1000,b=0.25,c=-400}"},
    {"17 significant digits", "a = 12345678901234567", "{a=12345678901234568}"},
    {"18 significant digits", "a = 123456789012345678", "{a=1.2345678901234568e+17}"},
    {"leading zeros are not significant", "a = 0.000012345678901234567", "{a=1.2345678901234568e-05}"},
    {"non-finite texts are null", "[nan, infinity, -infinity, inf]", "[null,null,null,null]"},
    {"decimals", "[-0.5, 1., .25, 007]", "[-0.5,1,0.25,7]"},
    {"broken numbers are null", "[1.2.3, 1e, -, 12abc, e5]", "[null,null,null,null,null]"},
    {"triple quotes keep quotes", "a = \"\"\" say \"hi\" and \"\"x\"\" \"\"\"", "{a=\" say \"hi\" and \"\"x\"\" \"}"},
    {"backslash is ordinary", "a = \"x\\n\"", "{a=\"x\\n\"}"},
    {"string spans lines", "a = \"one\ntwo\"", "{a=\"one\ntwo\"}"},
    {"key, separator, end", "a =", "{a=null}"},
    {"byte order mark at the start is skipped", "\xEF\xBB\xBF" "a = 1", "{a=1}"},
    {"byte order mark before a list root", "\xEF\xBB\xBF" "[1 2]", "[1,2]"},
    {"a second byte order mark is text", "\xEF\xBB\xBF\xEF\xBB\xBF" "a = 1", "{\xEF\xBB\xBF" "a=1}"},
    {"byte order mark inside the text is text", "a = 1 \xEF\xBB\xBF" "b = 2", "{a=1,\xEF\xBB\xBF" "b=2}"},
    {"NUL ends the text", std::string("a = 1\0b = 2", 11), "{a=1}"},
    {"repeated key kept twice in order", "a = 1 a = 2", "{a=1,a=2}"},
    {"empty text", "", "{}"},
    {"only blanks and comments", "  // one\n\t// two\r\n", "{}"},
    {"empty node and list", "a = {} b = []", "{a={},b=[]}"},
    {"utf-8 text", "name = \"h\xC3\xA9llo \xF0\x9F\x98\x80\"", "{name=\"h\xC3\xA9llo \xF0\x9F\x98\x80\"}"},
    // U+1003A has ':' in its low 16 bits; it is a letter of the key, not a separator.
    {"astral code point is not a separator", "k\xF0\x90\x80\xBAz = 1", "{k\xF0\x90\x80\xBAz=1}"},
    {"comment after value", "a = 1 // one\nb = 2 // two", "{a=1,b=2}"},
    {"empty strings in both forms", "[\"\", \"\"\"\"\"\", \"\"\"a\"\"\"]", "[\"\",\"\",\"a\"]"},
    {"bare value ends at a blank", "a = b c = 1", "{a=null,c=1}"},
    {"node value followed directly by a key", "a = {b=1}c = 2", "{a={b=1},c=2}"},
    {"quoted key then separator without blank", "\"a\"= 1", "{a=1}"},
    {"hex stops at a non-digit", "[0x10.5, 0x1g, 0x-1]", "[16,1,0]"},
    {"option list, none and dots in a list", "[![1], !!!, ..., !!, .., ....]", "[![1],none,null,null,null,null,null]"},
    {"key with a line feed inside", "my\nkey = 1", "{my\nkey=1}"},
};

INSTANTIATE_TEST_SUITE_P(Reader, Trees, ::testing::ValuesIn(kTrees));

// The first syntax node that is neither whitespace nor a comment.
const vexa::VXASTNode& first_significant(const VXDocument& d) {
  for (u32 i = 0; i < d.syntax().size; ++i) {
    const vexa::VXASTNode& n = d.syntax()[i];
    if (n.type != VXASTNodeType::whitespace && n.type != VXASTNodeType::comment) return n;
  }
  return vexa::vx_sentinel();
}

TEST(VXReader, RootKinds) {
  {
    const char t[] = "a = 1";
    VXDocument d = vexa::vx_parse(0, t, sizeof t - 1);
    EXPECT_TRUE(d.root.is_node());
    EXPECT_EQ(first_significant(d).type, VXASTNodeType::key);
    EXPECT_EQ(d.root.get("a").get_number(), 1);
  }
  {
    const char t[] = "  { a = 1 }";
    VXDocument d = vexa::vx_parse(0, t, sizeof t - 1);
    ASSERT_TRUE(d.root.is_node());
    EXPECT_EQ(first_significant(d).type, VXASTNodeType::node_pin);
    EXPECT_EQ(first_significant(d).offset, 2);
    EXPECT_EQ(d.root.get("a").get_number(), 1);
  }
  {
    const char t[] = "[1]";
    VXDocument d = vexa::vx_parse(0, t, sizeof t - 1);
    EXPECT_TRUE(d.root.is_list());
    EXPECT_EQ(d.syntax()[0].type, VXASTNodeType::list_pin);
    EXPECT_EQ(d.root.size(), 1u);
  }
}

TEST(VXReader, GetFindsTheLaterOfRepeatedKeysAndEmptyForMissing) {
  const char t[] = "a = 1 b = \"x\" a = 2";
  VXDocument d = vexa::vx_parse(0, t, sizeof t - 1);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.root.get("a").get_number(), 2);
  EXPECT_STREQ(d.root.get("b").get_string(), "x");
  EXPECT_EQ(d.root.get(vexa::hash32("b")).length, 1u);
  const VXNode& missing = d.root.get("zzz");
  EXPECT_EQ(missing.type, VXNodeType::empty);
  EXPECT_EQ(&missing, &vexa::vx_empty_node());
  EXPECT_EQ(d.root.size(), 3u);
}

TEST(VXReader, SyntaxNodesCoverEveryToken) {
  const char t[] = "a = \"s\" // c\n";
  VXDocument d = vexa::vx_parse(0, t, sizeof t - 1);
  ASSERT_TRUE(d.ok());
  struct Expect {
    VXASTNodeType type;
    VXTokenType token;
    i64 offset, length, extent, line, column;
  };
  const Expect want[] = {
      {VXASTNodeType::key, VXTokenType::unknown, 0, 1, -1, 1, 1},
      {VXASTNodeType::whitespace, VXTokenType::space, 1, 1, 1, 1, 2},
      {VXASTNodeType::separator, VXTokenType::equals, 2, 1, -1, 1, 3},
      {VXASTNodeType::whitespace, VXTokenType::space, 3, 1, 1, 1, 4},
      {VXASTNodeType::value, VXTokenType::quote, 5, 1, -1, 1, 5},
      {VXASTNodeType::whitespace, VXTokenType::space, 7, 1, 1, 1, 8},
      {VXASTNodeType::comment, VXTokenType::comment, 8, 4, -1, 1, 9},
      {VXASTNodeType::whitespace, VXTokenType::new_line, 12, 1, 1, 1, 13},
  };
  ASSERT_EQ(d.syntax().size, std::size(want));
  for (u32 i = 0; i < d.syntax().size; ++i) {
    const vexa::VXASTNode& n = d.syntax()[i];
    EXPECT_EQ(n.type, want[i].type) << i;
    EXPECT_EQ(n.token, want[i].token) << i;
    EXPECT_EQ(n.offset, want[i].offset) << i;
    EXPECT_EQ(n.length, want[i].length) << i;
    EXPECT_EQ(n.extent, want[i].extent) << i;
    EXPECT_EQ(n.line, want[i].line) << i;
    EXPECT_EQ(n.column, want[i].column) << i;
    EXPECT_EQ(n.text, t + n.offset) << i;
    EXPECT_EQ(n.hash, vexa::hash32(n.text, (size_t)n.length)) << i;
  }
}

TEST(VXReader, BracketExtentsFlagsAndLines) {
  const char t[] = "{\n  a = ![1]\n\n  b = \"\"\"x\"\"\"\n}";
  VXDocument d = vexa::vx_parse(0, t, sizeof t - 1);
  ASSERT_TRUE(d.ok());
  const vexa::VXASTNode* open_node = nullptr;
  const vexa::VXASTNode* open_list = nullptr;
  const vexa::VXASTNode* b_key = nullptr;
  const vexa::VXASTNode* str = nullptr;
  for (u32 i = 0; i < d.syntax().size; ++i) {
    const vexa::VXASTNode& n = d.syntax()[i];
    if (n.token == VXTokenType::open_node) open_node = &n;
    if (n.token == VXTokenType::open_list) open_list = &n;
    if (n.type == VXASTNodeType::key && n.text[0] == 'b') b_key = &n;
    if (n.type == VXASTNodeType::value && n.token == VXTokenType::quote) str = &n;
  }
  ASSERT_TRUE(open_node && open_list && b_key && str);
  EXPECT_EQ(open_node->extent, (i64)(sizeof t - 1));
  EXPECT_EQ(open_list->extent, 3);
  EXPECT_EQ(open_list->flag, 1u);
  EXPECT_EQ(b_key->line, 4);
  EXPECT_EQ(b_key->column, 3);
  // The triple-quoted text starts after the three quotes; its position is the first quote.
  EXPECT_EQ(str->length, 1);
  EXPECT_EQ(str->text[0], 'x');
  EXPECT_EQ(str->column, 7);
  EXPECT_EQ(d.root.get("a").some, 1u);
}

TEST(VXReader, PositionsCountCodePointsAndLinesBetweenTokens) {
  // Each case: the text and the line:column of every significant syntax node.
  struct C {
    std::string text;
    std::vector<std::pair<i64, i64>> at;
  };
  const C cases[] = {
      // Columns count code points, not bytes.
      {"\xC3\xA9\xF0\x9F\x98\x80 = 1", {{1, 1}, {1, 4}, {1, 6}}},
      // A line feed inside a bare key moves the column, not the line.
      {"my\nkey = 1", {{1, 1}, {1, 8}, {1, 10}}},
      // \r\n is two runs; only the line feed starts a line. Tabs are one column.
      {"a = 1\r\n\tb = 2", {{1, 1}, {1, 3}, {1, 5}, {2, 2}, {2, 4}, {2, 6}}},
      // Several line feeds in one run, and a quoted key's position after its quote.
      {"\n\n\n  \"k\" = \"v\"", {{4, 4}, {4, 7}, {4, 9}}},
  };
  for (const C& c : cases) {
    VXDocument d = vexa::vx_parse(0, c.text.data(), c.text.size());
    ASSERT_TRUE(d.ok()) << c.text;
    std::vector<std::pair<i64, i64>> got;
    for (u32 i = 0; i < d.syntax().size; ++i) {
      const vexa::VXASTNode& n = d.syntax()[i];
      if (n.type != VXASTNodeType::whitespace && n.type != VXASTNodeType::comment) got.emplace_back(n.line, n.column);
    }
    EXPECT_EQ(got, c.at) << c.text;
  }
}

TEST(VXReader, EveryErrorOfAnUnfinishedText) {
  // The whole error list, in order: kind, token and position.
  struct E {
    VXErrorType type;
    i32 expected;
    i64 line, column;
  };
  struct C {
    const char* text;
    std::vector<E> errors;
  };
  const C cases[] = {
      {"a = \"abc", {{VXErrorType::unexpected, -2, 1, 9}, {VXErrorType::expected_token, '"', 1, 9}}},
      {"a = \"\"\"ab\"\"",
       {{VXErrorType::unexpected, -2, 1, 12},
        {VXErrorType::expected_token, '"', 1, 12},
        {VXErrorType::expected_token, '"', 1, 12},
        {VXErrorType::expected_token, '"', 1, 12}}},
      // After a key, another character: the separator is missing, then it is not one.
      {"{ \"a\" }",
       {{VXErrorType::expected_token, '=', 1, 7},
        {VXErrorType::expected_separator, '}', 1, 7},
        {VXErrorType::expected_token, '}', 1, 8}}},
      // A comma in that place is a separator, so only the first error.
      {"\"a\" , 1", {{VXErrorType::expected_token, '=', 1, 5}}},
  };
  for (const C& c : cases) {
    VXDocument d = vexa::vx_parse(0, c.text, std::strlen(c.text));
    ASSERT_EQ(d.errors.size, c.errors.size()) << c.text;
    for (u32 i = 0; i < d.errors.size; ++i) {
      EXPECT_EQ(d.errors[i].type, c.errors[i].type) << c.text << " #" << i;
      EXPECT_EQ((i32)d.errors[i].expected, c.errors[i].expected) << c.text << " #" << i;
      EXPECT_EQ(d.errors[i].line, c.errors[i].line) << c.text << " #" << i;
      EXPECT_EQ(d.errors[i].column, c.errors[i].column) << c.text << " #" << i;
    }
    EXPECT_TRUE(d.root.is_empty()) << c.text;
  }
}

struct ErrorCase {
  const char* name;
  std::string text;
  VXErrorType type;
  i32 expected;
  i32 alt;
  i64 line;
  i64 column;
  u32 count;  // errors recorded in all
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, RecordsTheFirstErrorAndBuildsNoTree) {
  const ErrorCase& c = GetParam();
  VXDocument doc = vexa::vx_parse(0, c.text.data(), c.text.size());
  ASSERT_GE(doc.errors.size, 1u) << c.name;
  const vexa::VXError& e = doc.errors[0];
  EXPECT_EQ(e.type, c.type) << c.name;
  EXPECT_EQ((i32)e.expected, c.expected) << c.name;
  EXPECT_EQ((i32)e.expected_alt, c.alt) << c.name;
  EXPECT_EQ(e.line, c.line) << c.name;
  EXPECT_EQ(e.column, c.column) << c.name;
  EXPECT_EQ(doc.errors.size, c.count) << c.name;
  EXPECT_EQ(doc.root.type, VXNodeType::empty) << c.name;
}

constexpr i32 kNo = -3;
const ErrorCase kErrors[] = {
    {"unclosed string", "a = \"abc", VXErrorType::unexpected, -2, kNo, 1, 9, 2},
    {"unclosed triple string", "a = \"\"\"abc\"", VXErrorType::unexpected, -2, kNo, 1, 12, 4},
    {"unclosed brace", "{ a = 1", VXErrorType::expected_token, '}', kNo, 1, 8, 1},
    {"unclosed list", "a = [1, 2", VXErrorType::expected_token, ']', kNo, 1, 10, 1},
    {"unclosed quoted key", "\"abc", VXErrorType::unexpected, -2, kNo, 1, 5, 3},
    {"single word", "word", VXErrorType::expected_token, '=', ':', 1, 5, 1},
    {"single quoted string", "\"quoted\"", VXErrorType::expected_token, '=', ':', 1, 9, 1},
    {"pairs then a word", "a = 1\nb = 2\nlast", VXErrorType::expected_token, '=', ':', 3, 5, 1},
    {"key then a comment", "a = 1 tail // note", VXErrorType::expected_token, '=', ':', 1, 19, 1},
    {"key without separator", "\"a\" x = 1", VXErrorType::expected_token, '=', ':', 1, 5, 5},
    {"key starts with a separator", "= 1", VXErrorType::expected_key, '=', kNo, 1, 1, 3},
    {"colon in a list", "[a : b]", VXErrorType::unexpected, ':', kNo, 1, 4, 1},
    {"pairs in a list", "[a = 1, b = 2]", VXErrorType::unexpected, '=', kNo, 1, 4, 2},
    {"brace in a list", "x = [}]", VXErrorType::unexpected, '}', kNo, 1, 6, 1},
    {"lone slash in a list", "[/]", VXErrorType::unexpected, '/', kNo, 1, 2, 1},
    {"quote inside a bare key", "ab\"c = 1", VXErrorType::unexpected, '"', kNo, 1, 3, 6},
    {"slash ends a bare value", "a = 1/2", VXErrorType::expected_token, '=', ':', 1, 8, 1},
    {"second line position", "a = 1\nb = \"x", VXErrorType::unexpected, -2, kNo, 2, 7, 2},
};

INSTANTIATE_TEST_SUITE_P(Reader, Errors, ::testing::ValuesIn(kErrors));

TEST(VXReader, DeepNestingIsRejectedWithoutExhaustingTheStack) {
  for (const char open : {'[', '{'}) {
    std::string t;
    for (int i = 0; i < 200000; ++i) t += open == '[' ? "[" : "{a=";
    VXDocument d = vexa::vx_parse(0, t.data(), t.size());
    EXPECT_GE(d.errors.size, 1u);
    EXPECT_EQ(d.root.type, VXNodeType::empty);
  }
  // A few hundred levels are fine.
  std::string ok(300, '[');
  ok += std::string(300, ']');
  VXDocument d = vexa::vx_parse(0, ok.data(), ok.size());
  EXPECT_TRUE(d.ok());
  EXPECT_TRUE(d.root.is_list());
}

TEST(VXReader, ReadsNothingPastTheGivenLength) {
  // A 4-byte lead byte as the last byte, a hex value and a keyword cut by the
  // length: each is read from exactly the given bytes (the copies below have
  // nothing after them, so the sanitizer reports any read beyond).
  struct C {
    std::string text;
    bool ok;
  };
  const C cases[] = {{"a = \"x\xF0", false}, {"a = 0x1", true}, {"a = tru", true}, {"a = \xF0", true},
                     {"a\xE2", false}, {"a = 0x10", true}};
  for (const C& c : cases) {
    std::vector<char> exact(c.text.begin(), c.text.end());
    VXDocument d = vexa::vx_parse(0, exact.data(), exact.size());
    ASSERT_EQ(d.ok(), c.ok) << c.text;
    if (c.ok && c.text != "a = 0x10") {
      EXPECT_TRUE(d.root.get("a").is_null()) << c.text;
    }
  }
  const std::string hex = "a = 0x10";
  std::vector<char> exact(hex.begin(), hex.end());
  VXDocument d = vexa::vx_parse(0, exact.data(), exact.size());
  EXPECT_EQ(d.root.get("a").get_number(), 16);
}

TEST(VXReader, ReleaseReturnsEveryByte) {
  vx::Allocator& a = vx::memory::default_allocator();
  const u32 before = a.total_allocated();
  {
    const char t[] = "a = { b = [1, \"two\", { c = \"three\" }] d = \"four\" } e = ![!!!]";
    VXDocument d = vexa::vx_parse(0, t, sizeof t - 1);
    ASSERT_TRUE(d.ok());
    EXPECT_GT(a.total_allocated(), before);
    EXPECT_GT(d.syntax().size, 0u);
    d.release();
    EXPECT_EQ(a.total_allocated(), before);
    EXPECT_EQ(d.root.type, VXNodeType::empty);
    EXPECT_EQ(d.syntax().size, 0u);  // the text is let go with the tree
    d.release();  // twice is harmless
  }
  EXPECT_EQ(a.total_allocated(), before);
  {
    const char t[] = "a = \"unclosed";
    VXDocument d = vexa::vx_parse(0, t, sizeof t - 1);
  }
  EXPECT_EQ(a.total_allocated(), before);
}

TEST(VXReader, FormatsErrorsWithSourceAndPosition) {
  struct F {
    std::string text;
    const char* message;
  };
  const F cases[] = {
      {"word", "settings.vx line 1:5 Expected token '=' or ':'! (error 1)"},
      {"{ a = 1", "settings.vx line 1:8 Expected token '}'! (error 1)"},
      {"a = \"x", "settings.vx line 1:7 Unexpected end of file! (error 2)"},
      {"= 1", "settings.vx line 1:1 Expected a key here! (error 6)"},
      {"\"a\" x = 1", "settings.vx line 1:5 Expected token '=' or ':'! (error 1)"},
  };
  for (const F& c : cases) {
    VXDocument d = vexa::vx_parse(0, c.text.data(), c.text.size());
    ASSERT_GE(d.errors.size, 1u);
    char out[4096];
    const u32 n = vexa::vx_format_error("settings.vx", d.errors[0], out, sizeof out);
    EXPECT_STREQ(out, c.message);
    EXPECT_EQ(n, std::strlen(c.message));
  }
  VXDocument d = vexa::vx_parse(0, "\"a\" x = 1", 9);
  ASSERT_GE(d.errors.size, 2u);
  char out[16];
  EXPECT_EQ(vexa::vx_format_error("settings.vx", d.errors[1], out, sizeof out), 15u);
  EXPECT_STREQ(out, "settings.vx lin");
  EXPECT_STREQ(vexa::vx_token_name(VXTokenType::quote), "'\"'");
  EXPECT_STREQ(vexa::vx_token_name(VXTokenType::new_line), "new line");
  EXPECT_STREQ(vexa::vx_token_name((VXTokenType)'x'), "unknown");
}

}  // namespace

namespace {

TEST(VXReader, MalformedUtf8NeverActsAsADelimiter) {
  // Overlong and cut-off sequences that decode to blanks or separators are
  // ordinary characters: no loop, no separator, one key.
  const std::vector<std::string> texts = {
      std::string("\xFF\xFF\xFE\xC0\x20", 5),      // overlong blank inside a key
      std::string("a\xC0\xBA" "b = 1", 8),          // overlong ':' inside a key
      std::string("a = [1\xC0\xAC" "2]", 10),       // overlong ',' inside a value
      std::string("k = 1 \xC9", 7),                 // cut-off sequence whose bits are a tab
  };
  for (const std::string& s : texts) {
    std::vector<char> exact(s.begin(), s.end());
    VXDocument d = vexa::vx_parse(0, exact.data(), exact.size());
    if (d.ok()) {
      EXPECT_TRUE(d.root.is_node());
      EXPECT_EQ(d.root.size(), 1u);
    }
  }
  VXDocument key = vexa::vx_parse(0, "a\xC0\xBA" "b = 1", 8);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key.root.get("a\xC0\xBA" "b").get_number(), 1);
  VXDocument list = vexa::vx_parse(0, "a = [1\xC0\xAC" "2]", 10);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.root.get("a").size(), 1u);
}

TEST(VXReader, NoTextReadsAsTheEmptyText) {
  VXDocument d = vexa::vx_parse(0, nullptr, 10);
  EXPECT_TRUE(d.ok());
  EXPECT_TRUE(d.root.is_node());
  EXPECT_EQ(d.root.size(), 0u);
}

}  // namespace

namespace {

// Decimals beyond the double range read as the nearest double (infinity or
// zero, with the text's sign); texts without digits stay null.
TEST(VXReader, OutOfRangeDecimalsReadAsTheNearestDouble) {
  const f64 inf = std::numeric_limits<f64>::infinity();
  struct C {
    const char* text;
    bool number;
    f64 value;
  };
  const C cases[] = {
      {"1e309", true, inf},
      {"-1e309", true, -inf},
      {"1e-400", true, 0.0},
      {"-1e-400", true, -0.0},
      {"1.7976931348623159e308", true, inf},
      {"1.7976931348623157e308", true, std::numeric_limits<f64>::max()},
      {"2e-324", true, 0.0},
      {"3e-324", true, std::numeric_limits<f64>::denorm_min()},
      {"12345678901234567e99999999999999999999", true, inf},
      {"0.00000000000000001e-99999999999999999999", true, 0.0},
      {"-0.000e99999", true, -0.0},
      {"0.0001e312", true, 1e308},
      {"100000e-329", true, 0.0},
      {"4e-320", true, 4e-320},
      {"1e", false, 0},
      {".", false, 0},
      {"-", false, 0},
      {"e5", false, 0},
      {"-e5", false, 0},
      {".e5", false, 0},
      {"1e+", false, 0},
      {"1e400x", false, 0},
  };
  for (const C& c : cases) {
    const std::string text = std::string("a = ") + c.text;
    VXDocument d = vexa::vx_parse(0, text.data(), text.size());
    ASSERT_TRUE(d.ok()) << c.text;
    const VXNode& v = d.root.get("a");
    if (!c.number) {
      EXPECT_TRUE(v.is_null()) << c.text;
      continue;
    }
    ASSERT_TRUE(v.is_number()) << c.text;
    EXPECT_EQ(v.get_number(), c.value) << c.text;
    EXPECT_EQ(std::signbit(v.get_number()), std::signbit(c.value)) << c.text;
  }
}

// Numbers written in full, as the script host's writer writes them (fixed
// notation, up to the 309 digits of the largest double), read as the nearest
// double over all their digits; so do long fractions and texts whose digits
// pass what 64 bits hold.
TEST(VXReader, LongDecimalsReadAsTheNearestDouble) {
  const f64 max = std::numeric_limits<f64>::max();
  // The exact decimal value of a double, in fixed notation.
  const auto full = [](f64 v) {
    char b[400];
    const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 6);
    return std::string(b, r.ptr);
  };
  struct C {
    std::string text;
    f64 value;
  };
  const C cases[] = {
      {full(max), max},
      {full(-max), -max},
      {full(1e300), 1e300},
      {"1" + std::string(300, '0'), 1e300},
      {full(1e20), 1e20},
      {"100000000000000000000", 1e20},
      {"123456789012345678901234", 123456789012345678901234.0},
      {"-123456789012345678901234.5", -123456789012345678901234.5},
      // 2^53 + 1 lies halfway between two doubles: the even one, unless a
      // digit far to the right says it is above or below halfway.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740993.000000000001", 9007199254740994.0},
      {"9007199254740992.999999999999", 9007199254740992.0},
      {"9007199254740994", 9007199254740994.0},
      // 10^64 and 2^64 wrap 64 bits to zero.
      {"1" + std::string(64, '0'), 1e64},
      {"18446744073709551616", 18446744073709551616.0},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"0.000000000000000000000000000001234567890123456789012345", 1.234567890123456789012345e-30},
      {"-0.000000000000000000000000", -0.0},
      {"1" + std::string(100000, '0') + "e-100000", 1.0},
      {"0." + std::string(100000, '0') + "1e100001", 1.0},
  };
  for (const C& c : cases) {
    const std::string text = "a = " + c.text + "\nb = [" + c.text + "]";
    VXDocument d = vexa::vx_parse(0, text.data(), text.size());
    ASSERT_TRUE(d.ok()) << c.text.substr(0, 80);
    for (const VXNode* v : {&d.root.get("a"), &d.root.get("b").child(0)}) {
      ASSERT_TRUE(v->is_number()) << c.text.substr(0, 80);
      EXPECT_EQ(v->get_number(), c.value) << c.text.substr(0, 80);
      EXPECT_EQ(std::signbit(v->get_number()), std::signbit(c.value)) << c.text.substr(0, 80);
    }
  }
}

// Every decimal, of any number of significant digits, reads as the same
// double that the C library's strtod (a correctly rounding parser of its own)
// gives for its text.
TEST(VXReader, DecimalsReadAsTheCorrectlyRoundedDouble) {
  u64 s = 0x9E3779B97F4A7C15ull;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  std::string text = "[";
  std::vector<std::string> numbers;
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + (int)(next() % 40);
    std::string m;
    for (int k = 0; k < digits; ++k) m += (char)('0' + next() % 10);
    const int dot = (int)(next() % (digits + 1));
    if (next() % 2) m.insert((size_t)dot, ".");
    if (next() % 3 == 0) m = "-" + m;
    if (next() % 2) m += "e" + std::to_string((int)(next() % 80) - 40);
    numbers.push_back(m);
    text += m + " ";
  }
  text += "]";
  VXDocument d = vexa::vx_parse(0, text.data(), text.size());
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d.root.size(), numbers.size());
  for (u32 i = 0; i < d.root.size(); ++i) {
    const std::string& m = numbers[i];
    char* stop = nullptr;
    const f64 want = std::strtod(m.c_str(), &stop);
    ASSERT_EQ(stop, m.c_str() + m.size()) << m;
    ASSERT_TRUE(d.root.child(i).is_number()) << m;
    EXPECT_EQ(d.root.child(i).get_number(), want) << m;
  }
}

// A node with many keys: lookups find every key, the later of a repeated key,
// and nothing for keys that are not there; `each` keeps the text order.
TEST(VXReader, LargeNodesFindEveryKey) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  text += "key7 = \"again\"\n";
  VXDocument d = vexa::vx_parse(0, text.data(), text.size());
  ASSERT_TRUE(d.ok());
  ASSERT_EQ(d.root.size(), 301u);
  for (int i = 0; i < 300; ++i) {
    const VXNode& v = d.root.get(("key" + std::to_string(i)).c_str());
    if (i == 7) {
      EXPECT_STREQ(v.get_string(), "again");
    } else {
      ASSERT_TRUE(v.is_number()) << i;
      EXPECT_EQ(v.get_number(), i);
    }
  }
  for (int i = 300; i < 900; ++i) EXPECT_TRUE(d.root.get(("key" + std::to_string(i)).c_str()).is_empty()) << i;
  int seen = 0;
  d.root.each([&](int i, const char* key, int key_length, vexa::ID32, const VXNode& v) {
    const std::string want = i < 300 ? "key" + std::to_string(i) : "key7";
    EXPECT_EQ(std::string(key, (size_t)key_length), want);
    EXPECT_EQ(&v, &d.root.child((u32)i));
    ++seen;
  });
  EXPECT_EQ(seen, 301);
}

// The tree of a document takes well under four times the text's size, and
// nothing is set aside in proportion to the text before it is read.
TEST(VXReader, TreeMemoryStaysWithinFourTimesTheText) {
  vx::Allocator& a = vx::memory::default_allocator();
  std::string json = "{\"records\": [\n";
  for (int i = 0; i < 5000; ++i) {
    char line[400];
    std::snprintf(line, sizeof line,
                  "  %s{\"id\": %d, \"name\": \"record number %d\", \"visible\": %s, \"position\": {\"x\": %.6f, "
                  "\"y\": %.6f, \"z\": %.6f}, \"tags\": [\"alpha\", \"beta\", %d]}\n",
                  i ? "," : "", i, i, i % 2 ? "true" : "false", i * 0.25, -i * 1.5, i / 7.0, i % 13);
    json += line;
  }
  json += "]}\n";
  const u32 before = a.total_allocated();
  {
    VXDocument d = vexa::vx_parse(0, json.data(), json.size());
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(d.root.get("records").size(), 5000u);
    EXPECT_EQ(d.root.get("records").child(4999).get("position").get("y").get_number(), -4999 * 1.5);
    const u64 used = a.total_allocated() - before;
    EXPECT_LT(used, 4 * json.size()) << used << " bytes for " << json.size();
  }
  EXPECT_EQ(a.total_allocated(), before);
  {
    // A megabyte of blanks and comments around one pair needs next to nothing.
    std::string blanks(1 << 20, ' ');
    blanks += "// note\n a = 1";
    VXDocument d = vexa::vx_parse(0, blanks.data(), blanks.size());
    ASSERT_TRUE(d.ok());
    EXPECT_LT(a.total_allocated() - before, 64u * 1024u);
  }
}

}  // namespace

namespace {

// Bytes that are not UTF-8 (an editor's Latin-1 letter, a cut or overlong
// sequence, a surrogate, a stray continuation byte) are read as themselves:
// a line end, a quote or a delimiter after them still ends the comment,
// string, key or value before it, and strings and keys keep the bytes.
const TreeCase kNotUtf8Trees[] = {
    {"latin-1 in a comment before its line end", "// caf\xE9\nlevel = 3\nname = \"ann\"\n",
     "{level=3,name=\"ann\"}"},
    {"cut sequence in a comment before its line end", "// \xE2\x82\nb = 1", "{b=1}"},
    {"latin-1 in a comment before a CRLF", "// caf\xE9\r\nb = 1", "{b=1}"},
    {"latin-1 at the end of a comment that ends the text", "a = \"x\" // caf\xE9", "{a=\"x\"}"},
    {"latin-1 in a string before its quote", "drink = \"caf\xE9\"\nlevel = 3", "{drink=\"caf\xE9\",level=3}"},
    {"cut four-byte sequence before a quote", "s = \"\xF0\x9F\x98\" t = 1", "{s=\"\xF0\x9F\x98\",t=1}"},
    {"byte above U+10FFFF before a quote", "s = \"\xF5\" t = 1", "{s=\"\xF5\",t=1}"},
    {"surrogate cut before a quote", "s = \"\xED\xA0\" t = 1", "{s=\"\xED\xA0\",t=1}"},
    {"stray continuation bytes in a string", "s = \"\x80\xBF\" t = 1", "{s=\"\x80\xBF\",t=1}"},
    {"overlong slash in a string", "s = \"\xC0\xAF\" t = 1", "{s=\"\xC0\xAF\",t=1}"},
    {"latin-1 in a triple-quoted string before its quotes", "s = \"\"\"caf\xE9\"\"\" t = 1",
     "{s=\"caf\xE9\",t=1}"},
    {"latin-1 in a bare key before a blank", "caf\xE9 = 1\nb = 2", "{caf\xE9=1,b=2}"},
    {"latin-1 in a bare key before the separator", "caf\xE9= 1\nb = 2", "{caf\xE9=1,b=2}"},
    {"latin-1 in a quoted key before its quote", "\"caf\xE9\" = 1 b = 2", "{caf\xE9=1,b=2}"},
    {"latin-1 value before a closing brace", "a = {k\xE9 = \xE9}\nb = 2", "{a={k\xE9=null},b=2}"},
    {"latin-1 before a comma", "a = \"\xC3\", b = 2", "{a=\"\xC3\",b=2}"},
    {"latin-1 before a closing bracket", "l = [\"a\xF0\"] b = 1", "{l=[\"a\xF0\"],b=1}"},
    {"latin-1 bare values in a list", "l = [\xE9,\xE9 1]", "{l=[null,null,1]}"},
    {"latin-1 at the end of the text", "k = \"v\" w\xE9 =", "{k=\"v\",w\xE9=null}"},
    {"a NUL after a lead byte still ends the text", std::string("a = 1 b = \xC3\0c = 2", 17), "{a=1,b=null}"},
    // Valid UTF-8 reads as before.
    {"every length of valid UTF-8", "s = \"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"",
     "{s=\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"}"},
    // Carriage returns alone end lines, so they end comments too.
    {"CR-only line ends", "// settings\rlevel = 3\rname = \"ann\"\r", "{level=3,name=\"ann\"}"},
    {"CR-only line end after a comment with latin-1", "// caf\xE9\rlevel = 3", "{level=3}"},
    {"a lone CR before a CRLF ends the comment", "// one\r\r\nb = 1", "{b=1}"},
    {"a bare key before a comment ended by a CR", "key // note\r = 1", "{key=1}"},
};

class NotUtf8Trees : public ::testing::TestWithParam<TreeCase> {};

TEST_P(NotUtf8Trees, ReadsTheTextAsThisTree) {
  const TreeCase& c = GetParam();
  // An exact copy: the sanitizer sees any read past the text.
  std::vector<char> exact(c.text.begin(), c.text.end());
  VXDocument doc = vexa::vx_parse(vexa::hash32("test.vx"), exact.data(), exact.size());
  ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.errors.size << " errors";
  EXPECT_EQ(dump(doc.root), c.tree) << c.name;
  // The tokenizer agrees: no error, and its last node ends where the text does.
  vx::Array<vexa::VXASTNode> ast(vx::memory::default_allocator());
  vx::Array<vexa::VXError> errors(vx::memory::default_allocator());
  vexa::vx_tokenize(exact.data(), exact.size(), ast, errors);
  EXPECT_EQ(errors.size, 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Reader, NotUtf8Trees, ::testing::ValuesIn(kNotUtf8Trees));

// Errors after such bytes, and in text with CR-only line ends, name the
// line and column where they are: a bad byte is one column, and every kind
// of line end starts a line.
const ErrorCase kNotUtf8Errors[] = {
    {"after a latin-1 comment", "// caf\xE9\na = 1\nb = \"x", VXErrorType::unexpected, -2, kNo, 3, 7, 2},
    {"after latin-1 in a string", "a = \"caf\xE9\"\nb = {", VXErrorType::expected_token, '}', kNo, 2, 6, 1},
    {"bad bytes are one column each", "\xE9\xE9 = \"x", VXErrorType::unexpected, -2, kNo, 1, 8, 2},
    {"cut sequence at the end of a key", "k\xE2\x82", VXErrorType::expected_token, '=', ':', 1, 4, 1},
    {"CR-only line ends", "a = 1\rb = 2\rlast", VXErrorType::expected_token, '=', ':', 3, 5, 1},
    {"CRLF line ends", "a = 1\r\nb = 2\r\nlast", VXErrorType::expected_token, '=', ':', 3, 5, 1},
    {"a CR alone, then a CRLF", "a = 1\r\r\nlast", VXErrorType::expected_token, '=', ':', 3, 5, 1},
};

INSTANTIATE_TEST_SUITE_P(NotUtf8, Errors, ::testing::ValuesIn(kNotUtf8Errors));

TEST(VXReader, CommentsEndAtEveryKindOfLineEnd) {
  // The comment node covers `//` up to the line end: a line feed, or a
  // carriage return alone; the CR of a CRLF stays in the comment.
  struct C {
    std::string text;
    i64 comment_length;
    i64 next_line;  // line of the key after it
  };
  const C cases[] = {
      {"// caf\xE9\nk = 1", 7, 2},
      {"// caf\xE9\rk = 1", 7, 2},
      {"// caf\xE9\r\nk = 1", 8, 2},
      {"// x\r\r\nk = 1", 4, 3},
  };
  for (const C& c : cases) {
    VXDocument d = vexa::vx_parse(0, c.text.data(), c.text.size());
    ASSERT_TRUE(d.ok()) << c.text;
    ASSERT_EQ(d.syntax()[0].type, VXASTNodeType::comment) << c.text;
    EXPECT_EQ(d.syntax()[0].length, c.comment_length) << c.text;
    EXPECT_EQ(first_significant(d).line, c.next_line) << c.text;
    EXPECT_EQ(first_significant(d).column, 1) << c.text;
  }
}

TEST(VXReader, FindsTheFirstByteThatIsNotUtf8) {
  struct C {
    std::string text;
    u64 at;  // kWhole when the text is valid
  };
  constexpr u64 kWhole = ~0ull;
  const C cases[] = {
      {"", kWhole},
      {"plain ascii text that runs past eight bytes", kWhole},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", kWhole},
      {"caf\xE9 au lait", 3},
      {"0123456789\xC3", 10},           // cut at the end
      {"ab\xE2\x82", 2},                // cut three-byte sequence
      {"\xC0\xAF", 0},                  // overlong
      {"x\xE0\x9F\xBF", 1},             // overlong three-byte form
      {"xy\xF0\x8F\xBF\xBF", 2},        // overlong four-byte form
      {"\xED\xA0\x80", 0},              // surrogate
      {"abc\xF4\x90\x80\x80", 3},       // above U+10FFFF
      {"abcd\xF5\x80\x80\x80", 4},      // no such lead byte
      {"\x80", 0},                      // stray continuation byte
      {"\xC3\xA9\xBF", 2},              // continuation byte after a whole sequence
      {"\xFF", 0},
  };
  for (const C& c : cases)
    EXPECT_EQ(vexa::vx_invalid_utf8(c.text.data(), c.text.size()), c.at == kWhole ? c.text.size() : c.at) << c.text;
}

TEST(VXReader, LocatesAnOffsetByLineAndColumn) {
  struct C {
    std::string text;
    u64 offset;
    i64 line, column;
  };
  const C cases[] = {
      {"abc", 0, 1, 1},
      {"abc", 2, 1, 3},
      {"a\nbc", 3, 2, 2},
      {"a\rbc", 3, 2, 2},
      {"a\r\nbc", 4, 2, 2},
      {"a\r\r\nb", 4, 3, 1},
      {"\xC3\xA9\xE9x", 3, 1, 3},   // a character, then a Latin-1 byte
      {"\xEF\xBB\xBF" "ab", 4, 1, 2},  // after a byte-order mark
      {"ab", 10, 1, 3},             // past the end: the end
  };
  for (const C& c : cases) {
    i64 line = 0, column = 0;
    vexa::vx_locate(c.text.data(), c.text.size(), c.offset, &line, &column);
    EXPECT_EQ(line, c.line) << c.text << " @" << c.offset;
    EXPECT_EQ(column, c.column) << c.text << " @" << c.offset;
  }
}

}  // namespace
