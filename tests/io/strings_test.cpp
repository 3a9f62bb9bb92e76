/*
 * Runs the path, text, number and wildcard helpers and the string stream over small tables of
 * inputs and expected results. Helpers that return a new string go through take, which compares
 * and releases in one step, while trim and extension are checked by pointer because their result
 * lies inside the caller's buffer. The wildcard matcher is tested three ways: fixed rows, random
 * comparison with a recursive reference, and one pattern that punishes backtracking.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "io/vexa.strings.h"
#include "vexa.types.h"
#include "vx/memory.h"

namespace vs = vexa::strings;

namespace {
// Owns s: the text is copied out before the free, so the result outlives the block. Null becomes
// "<null>", since building a std::string from null is undefined, and a failed call then shows up
// as a readable mismatch.
std::string take(char* s) {
  std::string out = s ? s : "<null>";
  std::free(s);
  return out;
}
}  // namespace

TEST(Strings, NormalizePath) {
  struct Case { const char* in; const char* want; };
  const Case cases[] = {
      {"C:\\Folder", "c:/Folder"},
      {"a///b", "a/b"},
      {"C:", "C:"},
      {"C:\\", "C:/"},          // three bytes: the letter keeps its case
      {"D:/x", "d:/x"},
      {"\\\\srv\\\\share\\", "/srv/share/"},
      {"e:/already", "e:/already"},
      {"1:/x", "1:/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(take(vs::normalize_path(c.in)), c.want) << c.in;
  EXPECT_EQ(vs::normalize_path(nullptr), nullptr);
}

TEST(Strings, PathJoin) {
  struct Case { const char* dir; const char* file; const char* want; };
  const Case cases[] = {
      {"a/", "/b", "a/b"},
      {"a//b", "c", "a/b/c"},
      {"a", "b\\c", "a/b/c"},
      {"C:\\x", "y", "c:/x/y"},
      {"", "", ""},
      {"", "x\\\\y", "x\\\\y"},  // one side empty: a plain copy, not normalized
      {"d\\\\", "", "d\\\\"},
      {"root", "/", "root/"},
  };
  for (const auto& c : cases) EXPECT_EQ(take(vs::path_join(c.dir, c.file)), c.want) << c.dir << " + " << c.file;
}

TEST(StringsDeathTest, PathJoinNeedsBothParts) {
  EXPECT_DEATH(std::free(vs::path_join(nullptr, "x")), "Assertion 'dir' failed");
  EXPECT_DEATH(std::free(vs::path_join("x", nullptr)), "Assertion 'file' failed");
}

TEST(Strings, ExtensionDirnameDuplicate) {
  const char* path = "assets.v2/readme";
  // "assets." is seven characters, so the result points at "v2/readme" inside path itself;
  // comparing pointers also proves that no copy was made.
  EXPECT_EQ(vs::extension(path), path + 7);  // a dot in a folder name counts
  EXPECT_STREQ(vs::extension("archive.tar.gz"), "gz");
  EXPECT_EQ(vs::extension("noext"), nullptr);
  EXPECT_STREQ(vs::extension("trailing."), "");

  EXPECT_EQ(take(vs::dirname("a/b/c.txt")), "a/b/");
  EXPECT_EQ(take(vs::dirname("/x")), "/");
  EXPECT_EQ(vs::dirname("c.txt"), nullptr);

  char* d = vs::duplicate("text");
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d, "text");
  std::free(d);
}

TEST(Strings, Trim) {
  struct Case { const char* in; const char* want; };
  const Case cases[] = {
      {"  x y \t\n", "x y"}, {"   ", ""}, {"", ""}, {"\v\fa\r", "a"}, {"ab", "ab"},
  };
  for (const auto& c : cases) {
    char buffer[32];
    // trim edits its argument in place, so each literal is first copied into writable storage. A
    // new row must fit in 32 bytes with its terminator.
    std::strcpy(buffer, c.in);
    EXPECT_EQ(vs::trim(buffer), buffer);
    EXPECT_STREQ(buffer, c.want) << '"' << c.in << '"';
  }
  EXPECT_EQ(vs::trim(nullptr), nullptr);
}

TEST(Strings, ParseU64) {
  struct Case { const char* text; int base; bool ok; std::uint64_t want; };
  const Case cases[] = {
      {"", 10, false, 7},
      {"18446744073709551615", 10, true, 18446744073709551615ull},
      {"18446744073709551616", 10, false, 7},  // out untouched
      {"123abc", 10, true, 123},
      {"ff", 16, true, 255},
      {"0x10", 0, true, 16},
      {"  42", 10, true, 42},
      {"12", 1, false, 7},
  };
  for (const auto& c : cases) {
    // 7 marks an untouched output: rows that fail expect it back, so a parser that wrote before
    // failing would be caught.
    std::uint64_t v = 7;
    EXPECT_EQ(vs::parse_u64(c.text, &v, c.base), c.ok) << c.text;
    EXPECT_EQ(v, c.want) << c.text;
  }
  std::uint64_t v = 0;
  EXPECT_FALSE(vs::parse_u64(nullptr, &v, 10));
  EXPECT_FALSE(vs::parse_u64("1", nullptr, 10));
}

// A star that is not last may match nothing, but needs at least one character of text left. So
// "**" rejects "" and accepts "x", and "a**" rejects "a" where "a*" accepts it.
TEST(Strings, WildcardTable) {
  struct Case { const char* pattern; const char* text; bool want; };
  const Case cases[] = {
      {"*", "", true},       {"*", "anything", true}, {"a?c", "abc", true},  {"a?c", "ac", false},
      {"**", "", false},     {"**", "x", true},       {"*.txt", "a.txt", true}, {"*.txt", "a.txz", false},
      {"a*", "a", true},     {"a**", "a", false},     {"*b*", "ab", true},     {"", "", true},
      {"", "x", false},      {"A*", "abc", false},    {"?", "", false},        {"*x*", "x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(vs::wildcard_match(c.pattern, c.text), c.want) << c.pattern << " ~ " << c.text;
}

// The matcher must agree with the plain recursive definition on every input.
TEST(Strings, WildcardAgreesWithRecursiveDefinition) {
  // Captured by reference because the lambda calls itself through this variable, which is not yet
  // assigned when the capture is made.
  std::function<bool(const char*, const char*)> reference = [&](const char* p, const char* t) -> bool {
    if (!*p) return !*t;
    if (*p == '?') return *t && reference(p + 1, t + 1);
    if (*p == '*') {
      if (!p[1]) return true;
      if (!*t) return false;
      // Starting at t lets the star match nothing; stopping before the terminator means the rest
      // of the pattern is never tried on empty text.
      for (const char* s = t; *s; ++s)
        if (reference(p + 1, s)) return true;
      return false;
    }
    return *p == *t && reference(p + 1, t + 1);
  };
  // The fixed seed repeats the same 20000 pairs on each run, so a mismatch can be reproduced.
  std::mt19937 rng(1234);
  const char pattern_chars[] = "ab*?";
  const char text_chars[] = "ab";
  for (int i = 0; i < 20000; ++i) {
    std::string p, t;
    for (int n = rng() % 7; n > 0; --n) p += pattern_chars[rng() % 4];
    for (int n = rng() % 7; n > 0; --n) t += text_chars[rng() % 2];
    ASSERT_EQ(vs::wildcard_match(p.c_str(), t.c_str()), reference(p.c_str(), t.c_str())) << p << " ~ " << t;
  }
}

// The text holds no b, so a matcher that retried every star would explore a huge number of splits
// before answering false.
TEST(Strings, WildcardManyStarsStaysFast) {
  std::string pattern, text(4000, 'a');
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(vs::wildcard_match(pattern.c_str(), text.c_str()));
}

TEST(StringStream, PrintfAndRepeat) {
  vx::MallocAllocator alloc;
  {
    vx::Array<char> a(alloc);
    vx::string_stream::printf(a, "ab");
    vx::string_stream::printf(a, "%s=%d", "x", 5);
    ASSERT_EQ(a.size, 5u);
    EXPECT_EQ(std::string(a.data, a.size), "abx=5");
    EXPECT_EQ(a.data[a.size], '\0');
    vx::string_stream::repeat(a, 3, ' ');
    vx::string_stream::repeat(a, 0, '!');
    EXPECT_EQ(std::string(a.data, a.size), "abx=5   ");
    std::string big(1000, 'z');
    vx::string_stream::printf(a, "%s", big.c_str());
    // 5 characters, 3 spaces and 1000 z make 1008; the terminator sits just past size and is not
    // counted.
    EXPECT_EQ(a.size, 1008u);
    EXPECT_EQ(a.data[a.size], '\0');
  }
}
