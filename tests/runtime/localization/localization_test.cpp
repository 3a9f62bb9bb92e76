// Localization: lookups and fall-backs, plural rules, the test language.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "vexa.localization.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vx/memory.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
namespace loc = vexa::loc;

namespace {

// Log lines since the last clear, in order. The vector is allocated in the environment's SetUp and
// deleted in its TearDown, after the callback that writes to it has been removed.
std::vector<std::string>* g_lines = nullptr;
double g_now = 0;

// The logger lives in a folder of its own and its lines are captured; the
// clock is driven by the tests.
struct Environment : ::testing::Environment {
  fs::path folder, previous;
  void SetUp() override {
    previous = fs::current_path();
    std::string name = vexa::test::temp_template("vexa-localization");
    folder = ::mkdtemp(name.data());
    // The logger opens its file in the working folder, so the folder has to change before
    // setup_log.
    fs::current_path(folder);
    vexa::runtime::setup_log("\"test_runtime_localization\"");
    g_lines = new std::vector<std::string>;
    vexa::log::set_callback([](void*, std::string_view t) { g_lines->emplace_back(t); }, nullptr);
    // Installed before time_init, so that any time read there comes from g_now.
    vexa::runtime::set_time_source([](void*) { return g_now; }, nullptr);
    vexa::runtime::time_init();
  }
  void TearDown() override {
    // The hooks go first, because the log callback writes to g_lines, which is deleted below. The
    // working folder is left before it is removed.
    vexa::runtime::set_time_source(nullptr, nullptr);
    vexa::log::set_callback(nullptr, nullptr);
    vexa::runtime::shutdown_log();
    fs::current_path(previous);
    std::error_code ec;
    fs::remove_all(folder, ec);
    delete g_lines;
  }
};
// Initialising this constant registers the environment before main runs; googletest then owns and
// deletes the object.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Environment);

// hash32 computes the same id as id32 but records no name, so a log line shows such an id as
// `<unknown>` until id32 has been given the text.
const vexa::ID32 kEn = vexa::hash32("en");
const vexa::ID32 kFr = vexa::hash32("fr");
const vexa::ID32 kTest = vexa::hash32("test");
const vexa::ID32 kMenu = vexa::hash32("menu");

class Localization : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before any init, so that TearDown can require both modules to give back all they
    // allocated; a test that leaks allocator memory fails there.
    baseline = vx::memory::default_allocator().total_allocated();
    vexa::names::init();
    loc::init();
    loc::set_language(kEn);
    loc::set_primary(kEn);
    g_lines->clear();
    g_now = 0;
  }
  void TearDown() override {
    loc::destroy();
    vexa::names::destroy();
    loc::set_language(kEn);
    loc::set_primary(kEn);
    EXPECT_EQ(vx::memory::default_allocator().total_allocated(), baseline);
  }
  static vexa::ID32 id(const char* name) { return vexa::id32(name); }
  static std::string text(const char* s, int n) { return std::string(s, (size_t)n); }
  static bool logged_prefix(const std::string& prefix) {
    for (const std::string& l : *g_lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  static void add_forms(vexa::ID32 language, const char* key, std::vector<const char*> forms) {
    loc::add_plural(language, kMenu, vexa::hash32(key), forms.data(), (u32)forms.size());
  }
  u32 baseline = 0;
};

TEST_F(Localization, FallsBackToThePrimaryLanguage) {
  loc::add(kEn, kMenu, id("start"), "Start");
  loc::add(kFr, kMenu, id("quit"), "Quitter");
  loc::set_language(kFr);
  int n = -1;
  const char* t = loc::get(kMenu, id("start"), &n);
  EXPECT_EQ(text(t, n), "Start");
  t = loc::get(kMenu, id("quit"), &n);
  EXPECT_EQ(text(t, n), "Quitter");
  EXPECT_STREQ(loc::get(kMenu, id("nowhere"), &n), "MISSING.STRING");
  EXPECT_EQ(n, 14);
  EXPECT_STREQ(loc::get(kMenu, id("start")), "Start");
  EXPECT_STREQ(loc::get(kEn, kMenu, id("quit"), &n), "MISSING.STRING");
  EXPECT_TRUE(loc::has(kEn, kMenu, id("start")));
  // has looks only in the language given, unlike get, which finds this text through the primary
  // language.
  EXPECT_FALSE(loc::has(kFr, kMenu, id("start")));
}

TEST_F(Localization, IndexOutsideTheFormsWarnsWithoutFallingBack) {
  // English has an index 2 and French has not. The lookup must still answer with the missing text,
  // since falling back applies when a key is absent and not when a form is.
  add_forms(kEn, "apple", {"apple", "apples", "many apples"});
  add_forms(kFr, "apple", {"pomme", "pommes"});
  // These calls record the names that the warning prints; add_forms and the constants use hash32
  // alone.
  vexa::id32("fr");
  vexa::id32("apple");
  vexa::id32("menu");
  int n = -1;
  EXPECT_STREQ(loc::lookup(kFr, kMenu, id("apple"), 2, &n), "MISSING.STRING");
  EXPECT_EQ(n, 14);
  ASSERT_EQ(g_lines->size(), 1u);
  EXPECT_EQ((*g_lines)[0],
            "vexa / strings / loc / plural index missing for lang `fr` space `menu` key `apple`, index `2` "
            "requested but `2` exist.\n");
  EXPECT_STREQ(loc::lookup(kFr, kMenu, id("apple"), -1, &n), "MISSING.STRING");
  EXPECT_STREQ(loc::lookup(kFr, kMenu, id("apple"), 1, &n), "pommes");
  EXPECT_EQ(n, 6);
}

TEST_F(Localization, AddingAgainReplacesAllForms) {
  add_forms(kEn, "k", {"one", "two"});
  // One form replaces two, so index 1 must be gone rather than left over from the first call.
  add_forms(kEn, "k", {"uno"});
  int n;
  EXPECT_STREQ(loc::lookup(kEn, kMenu, id("k"), 0, &n), "uno");
  EXPECT_STREQ(loc::lookup(kEn, kMenu, id("k"), 1, &n), "MISSING.STRING");
  // The array form releases the list's storage once copied.
  vx::Array<const char*> list(vx::memory::default_allocator());
  vx::array::push_back(list, "a");
  vx::array::push_back(list, "b");
  loc::add_plural(kEn, kMenu, id("list"), list);
  EXPECT_EQ(list.data, nullptr);
  EXPECT_STREQ(loc::lookup(kEn, kMenu, id("list"), 1, &n), "b");
}

// The built-in header texts, exactly as games write them (the seventh is
// this engine's own text for its rule).
const char* const kHeaders[] = {
    "Plural-Forms:nplurals=1;plural=0;",
    "Plural-Forms:nplurals=2;plural=(n!=1);",
    "Plural-Forms:nplurals=2;plural=n!=1;",
    "Plural-Forms:nplurals=2;plural=(n>1);",
    "Plural-Forms:nplurals=2;plural=n==1||n%10==1?0:1;",
    "Plural-Forms:nplurals=2;plural=(n%10==1&&n%100!=11)?0:1;",
    "Plural-Forms:nplurals=2;plural=(n%10==1&&n%100!=11?0:n!=0?1:2);",
    "Plural-Forms:nplurals=3;plural=n==1?0:n==2?1:2;",
    "Plural-Forms:nplurals=3;plural=(n%10==1&&n%100!=11?0:n%10>=2&&(n%100<10||n%100>=20)?1:2);",
    "Plural-Forms:nplurals=3;plural=(n%10==1&&n%100!=11?0:n%10>=2&&n%10<=4&&(n%100<10||n%100>=20)?1:2);",
    "Plural-Forms:nplurals=3;plural=(n==1)?0:(n>=2&&n<=4)?1:2;",
    "Plural-Forms:nplurals=3;plural=(n==1?0:n%10>=2&&n%10<=4&&(n%100<10||n%100>=20)?1:2);",
    "Plural-Forms:nplurals=3;plural=(n%100==1?0:n%100==2?1:n%100==3||n%100==4?2:3);",
    "Plural-Forms:nplurals=3;plural=(n==1?0:(((n%100>19)||((n%100==0)&&(n!=0)))?2:1));",
    "Plural-Forms:nplurals=4;plural=(n%1==0&&n==1?0:n%1==0&&n>=2&&n<=4?1:n%1!=0?2:3);",
    "Plural-Forms:nplurals=4;plural=(n==1&&n%1==0)?0:(n>=2&&n<=4&&n%1==0)?1:(n%1!=0)?2:3;",
    "Plural-Forms:nplurals=4;plural=(n%10==1&&n%100!=11?0:n%10>=2&&n%10<=4&&(n%100<12||n%100>14)?1:n%10==0||(n%10>=5&&n%10<=9)||(n%100>=11&&n%100<=14)?2:3);",
    "Plural-Forms:nplurals=4;plural=(n==1||n==11)?0:(n==2||n==12)?1:(n>2&&n<20)?2:3;",
    "Plural-Forms:nplurals=4;plural=(n==1)?0:(n==2)?1:(n!=8&&n!=11)?2:3;",
    "Plural-Forms:nplurals=4;plural=(n%10==1&&(n%100>19||n%100<11)?0:(n%10>=2&&n%10<=9)&&(n%100>19||n%100<11)?1:n%1!=0?2:3);",
    "Plural-Forms:nplurals=4;plural=(n%1==0&&n%10==1&&n%100!=11?0:n%1==0&&n%10>=2&&n%10<=4&&(n%100<12||n%100>14)?1:n%1==0&&(n%10==0||(n%10>=5&&n%10<=9)||(n%100>=11&&n%100<=14))?2:3);",
    "Plural-Forms:nplurals=4;plural=(n==1?0:(n%10>=2&&n%10<=4)&&(n%100<12||n%100>14)?1:n!=1&&(n%10>=0&&n%10<=1)||(n%10>=5&&n%10<=9)||(n%100>=12&&n%100<=14)?2:3);",
    "Plural-Forms:nplurals=4;plural=(n==1&&n%1==0)?0:(n==2&&n%1==0)?1:(n%10==0&&n%1==0&&n>10)?2:3;",
    "Plural-Forms:nplurals=5;plural=(n==1?0:n==2?1:n<7?2:n<11?3:4)",
    "Plural-Forms:nplurals=6;plural=n==0?0:n==1?1:n==2?2:n%100>=3&&n%100<=10?3:n%100>=11?4:5",
};

// A small evaluator of the C expression of a header, written separately from
// the engine's rules, to check every rule on many counts.
struct Expr {
  const char* p;
  int n;
  // Moves the cursor past s only on a full match and otherwise leaves it, so callers can try one
  // token after another.
  bool eat(const char* s) {
    const size_t k = std::strlen(s);
    if (std::strncmp(p, s, k) == 0) {
      p += k;
      return true;
    }
    return false;
  }
  // Both branches are parsed, and thus evaluated, whichever is chosen, because the cursor has to
  // pass the whole text. The recursion in the last branch makes chains such as a?0:b?1:2 group to
  // the right.
  int cond() {
    const int c = lor();
    if (!eat("?")) return c;
    const int a = cond();
    EXPECT_TRUE(eat(":"));
    const int b = cond();
    return c ? a : b;
  }
  int lor() {
    // The new operand stands on the left of ||: written the other way, a true v would skip land()
    // and leave the cursor in front of unread text. In n==1||n==11 with n = 1 the second
    // comparison must still be consumed.
    int v = land();
    while (eat("||")) v = land() || v;
    return v;
  }
  // As in lor, the operand is parsed before v is tested, so that short-circuiting cannot hold the
  // cursor back.
  int land() {
    int v = eq();
    while (eat("&&")) v = eq() && v;
    return v;
  }
  int eq() {
    int v = rel();
    for (;;) {
      if (eat("==")) v = v == rel();
      else if (eat("!=")) v = v != rel();
      else return v;
    }
  }
  int rel() {
    int v = mod();
    for (;;) {
      // The two-character operators come first; trying < before <= would take the < and leave a
      // stray =.
      if (eat("<=")) v = v <= mod();
      else if (eat(">=")) v = v >= mod();
      else if (eat("<")) v = v < mod();
      else if (eat(">")) v = v > mod();
      else return v;
    }
  }
  // C++ remainders keep the sign of the left side: for n = -11, n%10 is -1, so n%10==1 is false.
  // With whole numbers n%1 is 0, so a branch that needs n%1!=0 is not taken.
  int mod() {
    int v = prim();
    while (eat("%")) v = v % prim();
    return v;
  }
  // A parenthesis starts again at cond, so a whole conditional may stand inside it. Numbers build
  // up digit by digit: 100 goes through 1, 10 and 100.
  int prim() {
    if (eat("(")) {
      const int v = cond();
      EXPECT_TRUE(eat(")"));
      return v;
    }
    if (eat("n")) return n;
    int v = 0;
    EXPECT_TRUE(*p >= '0' && *p <= '9') << p;
    while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    return v;
  }
};

int evaluate(const char* header, int n) {
  // The first match is the expression and not the form count, as nplurals= has an s before its
  // equals sign; 7 is the length of plural=. For (n%10==1&&n%100!=11)?0:1 a count of 21 gives 0
  // and a count of 11 gives 1.
  const char* expr = std::strstr(header, "plural=") + 7;
  Expr e{expr, n};
  const int v = e.cond();
  // The whole expression must be consumed; the last two headers end without a semicolon, the
  // others with one.
  EXPECT_TRUE(*e.p == 0 || (*e.p == ';' && e.p[1] == 0)) << header;
  return v;
}

TEST_F(Localization, EveryBuiltinRuleIsRegisteredUnderItsText) {
  ASSERT_EQ(loc::builtin_rule_count(), std::size(kHeaders));
  for (u32 i = 0; i < loc::builtin_rule_count(); ++i) {
    EXPECT_STREQ(loc::builtin_rule_header(i), kHeaders[i]);
    const loc::PluralRule r = loc::find_rule(kHeaders[i]);
    EXPECT_EQ(r.key, vexa::id64(kHeaders[i], std::strlen(kHeaders[i]))) << i;
    // "Plural-Forms:" takes 13 characters and "nplurals=" another 9, so index 22 is the single
    // digit of the form count.
    const int declared = kHeaders[i][22] - '0';
    EXPECT_EQ(r.nplurals, (u32)declared) << i;
  }
}

TEST_F(Localization, EveryPluralRulePicksTheFormItsExpressionGives) {
  // Each language gets six forms whatever its header declares, because an expression can go past
  // its own nplurals: the seventh header declares 2 forms but gives index 2 for a count of 0.
  std::vector<const char*> forms = {"f0", "f1", "f2", "f3", "f4", "f5"};
  for (u32 i = 0; i < std::size(kHeaders); ++i) {
    const vexa::ID32 lang = vexa::hash32(("lang" + std::to_string(i)).c_str());
    loc::add_language(lang, kHeaders[i]);
    add_forms(lang, "thing", forms);
    for (int count = -25; count <= 1200; ++count) {
      const int want = evaluate(kHeaders[i], count);
      int n = -1;
      const char* got = loc::get_plural(lang, kMenu, vexa::hash32("thing"), count, &n);
      ASSERT_EQ(got, std::string("f") + std::to_string(want)) << kHeaders[i] << " count " << count;
    }
  }
}

TEST_F(Localization, PluralEdgeCases) {
  std::vector<const char*> three = {"one", "few", "other"};
  loc::add_language(id("l2"), kHeaders[1]);
  loc::add_language(id("l4"), kHeaders[3]);
  loc::add_language(id("l13"), kHeaders[12]);
  for (const char* l : {"l2", "l4", "l13"}) add_forms(id(l), "x", three);
  int n;
  const vexa::ID32 x = id("x");
  EXPECT_STREQ(loc::get_plural(id("l2"), kMenu, x, 1, &n), "one");
  EXPECT_STREQ(loc::get_plural(id("l2"), kMenu, x, 0, &n), "few");
  EXPECT_STREQ(loc::get_plural(id("l2"), kMenu, x, 2, &n), "few");
  EXPECT_STREQ(loc::get_plural(id("l4"), kMenu, x, 0, &n), "one");
  EXPECT_STREQ(loc::get_plural(id("l4"), kMenu, x, 1, &n), "one");
  EXPECT_STREQ(loc::get_plural(id("l13"), kMenu, x, 3, &n), "other");
  g_lines->clear();
  // For 5 the expression gives index 3, but only three forms were added, so the answer is the
  // missing text with a warning.
  EXPECT_STREQ(loc::get_plural(id("l13"), kMenu, x, 5, &n), "MISSING.STRING");
  EXPECT_TRUE(logged_prefix("vexa / strings / loc / plural index missing for lang `l13`"));
  // A language never added, and one without a header: always form 0.
  add_forms(id("nolang"), "x", three);
  EXPECT_STREQ(loc::get_plural(id("nolang"), kMenu, x, 7, &n), "one");
  loc::add_language(id("plain"), nullptr);
  add_forms(id("plain"), "x", three);
  EXPECT_STREQ(loc::get_plural(id("plain"), kMenu, x, 7, &n), "one");
}

TEST_F(Localization, AHeaderOffByOneBlankGetsNoRule) {
  // Rules are found by a hash of the exact text, so the blank after the colon is enough to miss.
  // The language is still added, with a rule that picks form 0 for the counts tried below.
  const std::string header = "Plural-Forms: nplurals=2;plural=(n!=1);";
  g_lines->clear();
  loc::add_language(id("xx"), header.c_str());
  const u64 hash = vexa::id64(header.data(), header.size());
  ASSERT_EQ(g_lines->size(), 1u);
  EXPECT_EQ((*g_lines)[0], "vexa / strings / loc / add language `xx` plural forms `" + header + "` (`" +
                               std::to_string(hash) +
                               "`). found plural form with nplural `0`, key `0`, fn `yes`\n");
  add_forms(id("xx"), "x", {"one", "other"});
  int n;
  for (int count : {0, 1, 2, 5}) EXPECT_STREQ(loc::get_plural(id("xx"), kMenu, id("x"), count, &n), "one");
  // With the exact text the rule is found and named in the line.
  g_lines->clear();
  loc::add_language(id("yy"), kHeaders[1]);
  const u64 key = vexa::id64(kHeaders[1], std::strlen(kHeaders[1]));
  EXPECT_EQ((*g_lines)[0], std::string("vexa / strings / loc / add language `yy` plural forms `") + kHeaders[1] +
                               "` (`" + std::to_string(key) + "`). found plural form with nplural `2`, key `" +
                               std::to_string(key) + "`, fn `yes`\n");
  g_lines->clear();
  loc::add_language(vexa::hash32("never-hashed"), nullptr);
  EXPECT_EQ((*g_lines)[0],
            "vexa / strings / loc / add language `<unknown>` plural forms `<none>` (`0`). found plural form with "
            "nplural `0`, key `0`, fn `yes`\n");
}

TEST_F(Localization, TestLanguageMakesRandomTextsOfSimilarLength) {
  loc::add(kEn, kMenu, id("ten"), "0123456789");
  loc::set_language(kTest);
  std::set<int> lengths;
  std::set<std::string> texts;
  for (int second = 0; second < 300; ++second) {
    // This reading and the one at .75 fall within the same whole second and must give the same
    // text; the next round moves on to another second.
    g_now = second + 0.25;
    int n = -1;
    const char* t = loc::get(kMenu, id("ten"), &n);
    const std::string a = text(t, n);
    g_now = second + 0.75;
    t = loc::get(kMenu, id("ten"), &n);
    const std::string b = text(t, n);
    EXPECT_EQ(a, b) << "the same text within one second";
    // A source of 10 characters gives 6 to 15. In the next test the 5 characters of "Hello" give 3
    // to 7.
    EXPECT_GE(n, 6);
    EXPECT_LE(n, 15);
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
              std::string::npos);
    lengths.insert(n);
    texts.insert(a);
  }
  EXPECT_EQ(lengths.size(), 10u);  // every length from 6 to 15 shows up
  EXPECT_GT(texts.size(), 250u);   // seconds give different texts
  int n = -1;
  // A key absent from the primary language is still reported missing rather than made up.
  EXPECT_STREQ(loc::get(kMenu, id("absent"), &n), "MISSING.STRING");
  EXPECT_EQ(n, 14);
}

TEST_F(Localization, TestCannotBeThePrimaryLanguage) {
  loc::add(kEn, kMenu, id("hello"), "Hello");
  g_lines->clear();
  EXPECT_FALSE(loc::set_primary(kTest));
  EXPECT_EQ(loc::get_primary(), kEn);
  EXPECT_TRUE(logged_prefix("vexa / strings / loc / the language `test` cannot be the primary language"));
  int n = -1;
  // No text was added for the test language, so the length is taken from the primary language,
  // which the refused call left as English.
  const char* t = loc::lookup(kTest, kMenu, id("hello"), 0, &n);
  EXPECT_EQ((int)std::strlen(t), n);
  EXPECT_GE(n, 3);
  EXPECT_LE(n, 7);
  EXPECT_TRUE(loc::set_primary(kFr));
  EXPECT_EQ(loc::get_primary(), kFr);
}

TEST_F(Localization, LookupsBeforeInitAnswerMissing) {
  loc::destroy();
  int n = -1;
  EXPECT_STREQ(loc::lookup(kEn, kMenu, id("x"), 0, &n), "MISSING.STRING");
  EXPECT_EQ(n, 14);
  loc::add(kEn, kMenu, id("x"), "ignored");
  EXPECT_FALSE(loc::has(kEn, kMenu, id("x")));
  // Started again so that TearDown's destroy is paired with an init.
  loc::init();
}

}  // namespace
