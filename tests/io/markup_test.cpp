/*
 * Checks the markup parser from the outside: text goes in, and the plain text, the tags, the
 * return value and anything printed to stdout are compared with expected values. The table-driven
 * tests run through a helper that copies the results into standard containers, so they outlive the
 * parser's own arrays. Tag keys and values come back as hashes, so expectations are written as
 * readable strings and hashed just before comparison. The later tests call the library directly
 * where they need a pre-filled array, or set up the name table first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/vexa.strings.h"
#include "vexa.names.h"
#include "vexa.types.h"
#include "vx/memory.h"

namespace vs = vexa::strings;

namespace {

using Pair = std::pair<std::string, std::string>;

// Start and length are positions in the plain text, not in the marked-up source: "an *italic*
// word" gives 3 and 6.
struct Expected {
  int start;
  int length;
  std::vector<Pair> pairs;
};

struct Parsed {
  bool ok;
  std::string plain;
  std::vector<vs::MarkupTag> tags;
  std::string output;  // what the parse printed (its warnings)
};

// Stdout is captured only around the parser call, so the output holds the parser's own messages
// and nothing from the checks that follow.
Parsed parse(const std::string& text) {
  vx::MallocAllocator alloc;
  Parsed r;
  {
    vx::Array<char> plain(alloc);
    vx::Array<vs::MarkupTag> tags(alloc);
    testing::internal::CaptureStdout();
    r.ok = vs::markup_parse(text.c_str(), static_cast<std::uint32_t>(text.size()), plain, tags);
    r.output = testing::internal::GetCapturedStdout();
    r.plain.assign(plain.data ? plain.data : "", plain.size);
    // The terminator sits one past the counted size, so it must be present without being part of
    // the size.
    if (plain.data) {
      EXPECT_EQ(plain.data[plain.size], '\0');
    }
    for (auto& t : tags) r.tags.push_back(t);
  }
  return r;
}

std::int32_t id(const std::string& s) { return static_cast<std::int32_t>(vexa::hash32(s)); }

void expect_tag(const vs::MarkupTag& tag, const Expected& want) {
  EXPECT_EQ(tag.start, want.start);
  EXPECT_EQ(tag.length, want.length);
  // A count mismatch leaves this helper at once, which keeps the loop below from comparing pairs
  // that do not correspond.
  ASSERT_EQ(tag.count, static_cast<int>(want.pairs.size()));
  for (size_t i = 0; i < want.pairs.size(); ++i) {
    EXPECT_EQ(tag.pairs[i][0], id(want.pairs[i].first)) << want.pairs[i].first;
    EXPECT_EQ(tag.pairs[i][1], id(want.pairs[i].second)) << want.pairs[i].second;
  }
  // Slots beyond the count must be zero, up to the fixed capacity of 32.
  for (int i = tag.count; i < 32; ++i) EXPECT_TRUE(tag.pairs[i][0] == 0 && tag.pairs[i][1] == 0);
}

}  // namespace

TEST(Markup, WellFormedTexts) {
  struct Case {
    const char* text;
    const char* plain;
    std::vector<Expected> tags;
  };
  // Tags are expected in the order they close, so in the nested link case the inner "b" at 2 comes
  // before the outer range at 0. A real line break does count as a character: in the two-header
  // case "C" starts at 4, after "A", a break, "b" and a break.
  const Case cases[] = {
      {"**bold**", "bold", {{0, 4, {{"font.style", "bold"}}}}},
      {"an *italic* word", "an italic word", {{3, 6, {{"font.style", "italic"}}}}},
      {"## Title", "Title", {{0, 5, {{"font.style", "bold"}, {"header", "2"}}}}},
      {"# A\nb\n### C", "A\nb\nC",
       {{0, 1, {{"font.style", "bold"}, {"header", "1"}}}, {4, 1, {{"font.style", "bold"}, {"header", "3"}}}}},
      {"see [the link](href=http://x title='a b') now", "see the link now",
       {{4, 8, {{"href", "http://x"}, {"title", "a b"}}}}},
      {"[a [b](k=v) c](k=w)", "a b c", {{2, 1, {{"k", "v"}}}, {0, 5, {{"k", "w"}}}}},
      {"x\\ny **b**", "x\ny b", {{3, 1, {{"font.style", "bold"}}}}},   // the escaped line break counts no character
      {"\\*a\\* \\[b\\]", "\\*a\\* \\[b\\]", {}},                             // a backslash makes the next character plain
      {"**\xc3\xa9t\xc3\xa9**", "\xc3\xa9t\xc3\xa9", {{0, 3, {{"font.style", "bold"}}}}},  // counts code points
      {"a # b", "a # b", {}},
      {"**open", "open", {}},  // an open bold range is dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Parsed r = parse(c.text);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.plain, c.plain);
    // Stops the test on a size mismatch, because the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(r.tags.size(), c.tags.size());
    for (size_t i = 0; i < c.tags.size(); ++i) expect_tag(r.tags[i], c.tags[i]);
    EXPECT_EQ(r.output, "");
  }
}

TEST(Markup, MalformedTexts) {
  struct Case { const char* text; const char* message; };
  // The messages are compared in full, so changing the wording or the final line break in the
  // parser breaks these cases.
  const Case cases[] = {
      {"x](k=v)", "vexa / string / markup / too many closing `]`!\n"},
      {"[abc", "vexa / string / markup / some tags are still open (not enough closing `]`)!\n"},
      {"[x]()", "vexa / string / markup / some tags are still open (not enough closing `]`)!\n"},  // empty list
      {"[x] y", ""},  // a ']' without '(' fails silently
      {"\\](", "vexa / string / markup / weird edge case?! found `(` after `]` but not marked as busy closing...\n"},
  };
  for (const auto& c : cases) {
    const Parsed r = parse(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.output, c.message) << c.text;
  }
}

// The text carries 41 pairs, k0 to k39 plus "last". Parsing must still succeed and keep the first
// 32, so slot 31 holds k31. The 'P' pushed beforehand must survive in front of the parsed "t".
TEST(Markup, AppendsToArraysAndKeepsAtMost32Pairs) {
  std::string text = "[t](";
  for (int i = 0; i < 40; ++i) text += "k" + std::to_string(i) + "=v ";
  text += "last=z)";
  vx::MallocAllocator alloc;
  {
    vx::Array<char> plain(alloc);
    vx::Array<vs::MarkupTag> tags(alloc);
    vx::array::push_back(plain, 'P');
    ASSERT_TRUE(vs::markup_parse(text.c_str(), (std::uint32_t)text.size(), plain, tags));
    EXPECT_EQ(std::string(plain.data, plain.size), "Pt");
    ASSERT_EQ(tags.size, 1u);
    EXPECT_EQ(tags[0].count, 32);
    EXPECT_EQ(tags[0].pairs[31][0], id("k31"));
  }
}

TEST(Markup, StripKeepsThePlainTextOnly) {
  vx::MallocAllocator alloc;
  {
    vx::Array<char> plain(alloc);
    const char* text = "# T\n**b** [l](k=v) *i*";
    EXPECT_TRUE(vs::strip_markup(text, (std::uint32_t)std::strlen(text), plain));
    EXPECT_EQ(std::string(plain.data, plain.size), "T\nb l i");
  }
}

// The name table is set up before parsing so that the hashes stored in the tag can be turned back
// into text afterwards.
TEST(Markup, RecordsKeyAndValueNames) {
  // Memory is started, and later shut down, only if nothing else had initialized it; the name
  // table is destroyed before that shutdown.
  const bool own_memory = !vx::memory::initialized();
  if (own_memory) vx::memory::init(1 << 20);
  vexa::names::init();
  const Parsed r = parse("[x](colour=deep.ochre)");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.tags.size(), 1u);
  EXPECT_STREQ(vexa::names::get_or_unknown(static_cast<vexa::ID32>(r.tags[0].pairs[0][0])), "colour");
  EXPECT_STREQ(vexa::names::get_or_unknown(static_cast<vexa::ID32>(r.tags[0].pairs[0][1])), "deep.ochre");
  vexa::names::destroy();
  if (own_memory) vx::memory::shutdown();
}
