// Settings from the binary settings item and from `vx` text, and the
// start-up order: parcel item, then settings.vx, then the log level.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/pack/settings_item.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.settings.h"
#include "vexa.settings.sources.h"
#include "vx/memory.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
namespace settings = vexa::settings;
using vexa::pack::Bytes;
using vexa::pack::SettingsItemWriter;

namespace {

// Settings are looked up by the hash of their full name, the same number that the item writer
// stores as an entry's key.
vexa::ID32 key(const char* name) { return vexa::hash32(name); }

// Runs the tests in a folder of their own, with the logger set up there and
// its messages captured.
std::vector<std::string>* g_lines = nullptr;

struct LogEnvironment : ::testing::Environment {
  fs::path folder;
  fs::path previous;
  void SetUp() override {
    previous = fs::current_path();
    // mkdtemp writes the final name into this buffer, so it has to be a string of our own that can
    // be changed.
    std::string name = vexa::test::temp_template("vexa-settings-sources");
    folder = ::mkdtemp(name.data());
    fs::current_path(folder);
    vexa::runtime::setup_log("\"test_runtime_settings_sources\"");
    // The vector must exist before the callback is set, because the callback writes through
    // g_lines without a check.
    g_lines = new std::vector<std::string>;
    vexa::log::set_callback([](void*, std::string_view text) { g_lines->emplace_back(text); }, nullptr);
  }
  void TearDown() override {
    // The reverse order: the callback goes first, so that nothing logged during the shutdown
    // reaches the vector deleted below. The process also leaves the folder before it is removed.
    vexa::log::set_callback(nullptr, nullptr);
    vexa::runtime::shutdown_log();
    fs::current_path(previous);
    // With an error code, remove_all reports a failure here instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(folder, ec);
    delete g_lines;
    g_lines = nullptr;
  }
};
// googletest takes ownership of the environment. Registering it from a static initialiser puts it
// in place before the tests run, without a main function here.
const auto* const kLog = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

class SettingsSources : public ::testing::Test {
 protected:
  void SetUp() override {
    vexa::names::init();
    settings::init();
    // Some tests leave the logger at warn or debug, and settings::destroy is not relied on to undo
    // that, so each test starts from info.
    vexa::runtime::set_log_level("info");
    // Cleared last, so that lines written by the set-up do not count for the test.
    g_lines->clear();
  }
  void TearDown() override {
    settings::destroy();
    vexa::names::destroy();
    // The tests share one folder; a file left behind would be picked up by the next start-up test.
    std::remove("settings.vx");
  }
  // Compares whole lines, so the expected text must include the final newline.
  static bool logged(const std::string& line) {
    for (const std::string& l : *g_lines)
      if (l == line) return true;
    return false;
  }
  // For lines whose end varies or does not matter. rfind with position 0 matches only at the start
  // of the line.
  static bool logged_prefix(const std::string& prefix) {
    for (const std::string& l : *g_lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  static std::string str(const char* name) {
    i32 n = -1;
    const char* s = settings::get_string(key(name), nullptr, &n);
    return s ? std::string(s, (size_t)n) : std::string("<none>");
  }
  static void write_text(const char* path, const std::string& text) {
    // Binary mode writes the bytes unchanged, and the temporary stream closes at the end of the
    // statement, so the file is complete when the caller reads it.
    std::ofstream(path, std::ios::binary) << text;
  }
};

// Eight entries but seven keys, since "n" comes twice. The tests that count settings rely on this.
Bytes every_kind() {
  SettingsItemWriter w;
  w.add_bool("b", true);
  w.add_number("n", -2.5);
  w.add_string("s", "hello");
  w.add_float2("f2", 1, 2);
  w.add_float3("f3", 1, 2, 3);
  w.add_float4("f4", 1, 2, 3, 4);
  w.add_string("empty", "");
  w.add_number("n", 7);  // a later entry for the same key wins
  return w.finish();
}

TEST_F(SettingsSources, AppliesEveryValueKindInOrder) {
  const Bytes item = every_kind();
  EXPECT_TRUE(settings::apply_bytes(1, item.data(), item.size()));
  EXPECT_TRUE(settings::get_bool(key("b"), false));
  EXPECT_EQ(settings::get_number(key("n"), 0), 7);
  EXPECT_EQ(str("s"), "hello");
  EXPECT_EQ(str("empty"), "");
  const settings::Float2 f2 = settings::get_float2(key("f2"), {});
  EXPECT_EQ(f2.x + f2.y, 3);
  const settings::Float3 f3 = settings::get_float3(key("f3"), {});
  EXPECT_EQ(f3.z, 3);
  const settings::Float4 f4 = settings::get_float4(key("f4"), {});
  // Each component gets its own decimal place, so swapped components would show: 1000 + 200 + 30 +
  // 4 = 1234.
  EXPECT_EQ(f4.x * 1000 + f4.y * 100 + f4.z * 10 + f4.w, 1234);
  EXPECT_EQ(settings::count(), 7u);
}

TEST_F(SettingsSources, StringEntriesArePaddedToFour) {
  struct C {
    const char* text;
    size_t entry_size;
  };
  // A string entry has 12 bytes of key, type and length, then its text rounded up to a multiple of
  // four. Five characters take 8 bytes, which makes 20; eight characters also make 20, so no
  // terminator is stored; the empty string stays at 12.
  for (const C& c : {C{"12345", 20}, C{"12345678", 20}, C{"", 12}, C{"1", 16}}) {
    SettingsItemWriter w;
    w.add_string("s", c.text);
    w.add_bool("after", true);
    const Bytes item = w.finish();
    // 12 bytes of header (8 of magic, 4 of count), the string entry, then 12 bytes for the bool
    // entry: key, type and value.
    ASSERT_EQ(item.size(), 12 + c.entry_size + 12) << c.text;
    // The bool entry begins right after the padding.
    u32 after_key;
    std::memcpy(&after_key, item.data() + 12 + c.entry_size, 4);
    EXPECT_EQ(after_key, key("after"));
    ASSERT_TRUE(settings::apply_bytes(2, item.data(), item.size()));
    EXPECT_EQ(str("s"), c.text);
    EXPECT_TRUE(settings::get_bool(key("after"), false));
  }
}

// Raw items for what the writer never produces.
Bytes raw_item(i32 count, const std::vector<u32>& words) {
  // The magic, the count, then the entries as plain 32-bit words. The count is written as given
  // and need not match the words, which is how the tests build items that promise too much or too
  // little.
  Bytes b(8 + 4 + words.size() * 4);
  std::memcpy(b.data(), "VOVIDUDE", 8);
  std::memcpy(b.data() + 8, &count, 4);
  std::memcpy(b.data() + 12, words.data(), words.size() * 4);
  return b;
}

TEST_F(SettingsSources, BoolIsAnyNonZeroWordAndTypeUsesTheLowByte) {
  // The value of "x" is 2, which must read as true. The type word of "y" is 0xABCDEF01; its low
  // byte is 1, the bool type, and the upper bytes must be ignored.
  const Bytes item = raw_item(2, {key("x"), 1, 2, key("y"), 0xABCDEF01u, 0});
  ASSERT_TRUE(settings::apply_bytes(3, item.data(), item.size()));
  EXPECT_TRUE(settings::get_bool(key("x"), false));
  // The fallback is true, so a false result can only come from the stored entry.
  EXPECT_FALSE(settings::get_bool(key("y"), true));
  EXPECT_EQ(settings::type_of(key("y")), settings::kBool);
}

TEST_F(SettingsSources, CountOfZeroOrLessChangesNothing) {
  for (i32 count : {0, -1, -100}) {
    // The entry behind the count is valid, so a walk that ignored the count would store "x" and
    // fail the check below.
    const Bytes item = raw_item(count, {key("x"), 1, 1});
    EXPECT_TRUE(settings::apply_bytes(4, item.data(), item.size()));
    EXPECT_EQ(settings::count(), 0u);
  }
}

TEST_F(SettingsSources, RejectsMissingBytesAndWrongMagic) {
  const Bytes good = every_kind();
  Bytes wrong = good;
  wrong[0] = 'X';
  EXPECT_FALSE(settings::apply_bytes(5, nullptr, 100));
  EXPECT_FALSE(settings::apply_bytes(5, wrong.data(), wrong.size()));
  // One byte less than the 12-byte header, although the magic itself is intact.
  EXPECT_FALSE(settings::apply_bytes(5, good.data(), 11));  // shorter than magic and count
  EXPECT_FALSE(settings::unapply_bytes(5, wrong.data(), wrong.size()));
  EXPECT_EQ(settings::count(), 0u);
}

// Bytes and text from outside (a parcel's item, settings.vx, a script's text)
// are refused with a logged error that names the source, and the parse errors
// of a text that does not parse; none of them reaches the assertion report.
TEST_F(SettingsSources, RefusedOutsideSourcesAreLoggedWithoutAnAssertion) {
  Bytes wrong = every_kind();
  // The last byte of the magic, where the test above changes the first: the comparison has to
  // cover all eight.
  wrong[7] = 'X';
  struct C {
    const char* name;
    std::function<bool()> apply;
    const char* logged;  // the start of the error line
  };
  const C cases[] = {
      {"wrong magic", [&] { return settings::apply_bytes(1, wrong.data(), wrong.size()); },
       "vexa / settings / item `1` is not a settings item"},
      {"short item", [&] { return settings::apply_bytes(1, wrong.data(), 11); },
       "vexa / settings / item `1` is not a settings item"},
      {"root list", [] { return settings::apply_vx("l.vx", "[1, 2]", 6); },
       "vexa / settings / `l.vx` applies nothing: its text is not a node of keys and values"},
      {"root list without commas", [] { return settings::apply_vx("l.vx", "[1 2]", 5); },
       "vexa / settings / `l.vx` applies nothing: its text is not a node of keys and values"},
      {"open node", [] { return settings::apply_vx("src2", "a = { b = ", 10); }, "vexa / settings / src2"},
      {"parse error", [] { return settings::apply_vx("e.vx", "a = {", 5); }, "vexa / settings / e.vx"},
  };
  for (const C& c : cases) {
    // A line left by the case before, which often starts with the same text, must not satisfy this
    // one.
    g_lines->clear();
    ::testing::internal::CaptureStderr();
    const bool applied = c.apply();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(applied) << c.name;
    // The assertion report writes this mark to stderr, so its absence shows that the refusal went
    // through the log alone.
    EXPECT_EQ(err.find("[debug assert]"), std::string::npos) << c.name << ": " << err;
    EXPECT_TRUE(logged_prefix(c.logged)) << c.name;
  }
  EXPECT_EQ(settings::count(), 0u);
}

// An item without bytes can only come from the engine's own code: it is also
// reported through the assertion report (which does not stop the engine).
TEST_F(SettingsSources, MissingBytesAreReportedWithTheFailedCheck) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(settings::apply_bytes(1, nullptr, 64));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Assertion 'bytes != nullptr' failed."), std::string::npos) << err;
  EXPECT_TRUE(logged("vexa / settings / item `1` has no bytes\n"));
}

TEST_F(SettingsSources, StopsAtAnUnknownTypeKeepingEarlierEntries) {
  // Type 9 has no known value size, so the walk cannot tell where the next entry starts. "first"
  // is already stored by then and "never" is not reached.
  const Bytes item = raw_item(3, {key("first"), 1, 1, key("bad"), 9, 0, key("never"), 1, 1});
  EXPECT_FALSE(settings::apply_bytes(6, item.data(), item.size()));
  EXPECT_TRUE(settings::get_bool(key("first"), false));
  EXPECT_EQ(settings::type_of(key("never")), 0);
  EXPECT_TRUE(logged(":todo: unhandled value type: 9\n"));
  g_lines->clear();
  // unapply walks the same bytes and stops at the same entry, but only after it has removed
  // "first".
  EXPECT_FALSE(settings::unapply_bytes(6, item.data(), item.size()));
  EXPECT_EQ(settings::type_of(key("first")), 0);
  EXPECT_TRUE(logged(":todo: unhandled value type: 9\n"));
}

TEST_F(SettingsSources, EveryTruncationStopsInsideTheBuffer) {
  // Each shorter length cuts an entry; the walk must stop there with an error
  // and never read beyond the length (the sanitizer checks the copies).
  const Bytes item = every_kind();
  // Starts at 12 so that the header is complete and still promises eight entries. Any length below
  // the full size then leaves at least the last entry short.
  for (size_t n = 12; n < item.size(); ++n) {
    // A copy of exactly n bytes ends where the cut is. Reading past the cut in the full item would
    // still be inside its buffer and go unnoticed.
    std::vector<u8> cut(item.begin(), item.begin() + (long)n);
    g_lines->clear();
    EXPECT_FALSE(settings::apply_bytes(7, cut.data(), cut.size())) << n;
    EXPECT_TRUE(logged_prefix("vexa / settings / item `7`: entry ")) << n;
    EXPECT_FALSE(settings::unapply_bytes(7, cut.data(), cut.size())) << n;
  }
  // A string length far beyond the buffer, and a count far beyond the entries.
  const Bytes huge = raw_item(1, {key("s"), 3, 0xFFFFFFF0u, 0});
  EXPECT_FALSE(settings::apply_bytes(8, huge.data(), huge.size()));
  // One real entry behind a count of a million: it is applied, and the walk fails at the second
  // for lack of bytes.
  const Bytes many = raw_item(1000000, {key("x"), 1, 1});
  EXPECT_FALSE(settings::apply_bytes(8, many.data(), many.size()));
  EXPECT_TRUE(settings::get_bool(key("x"), false));
  EXPECT_EQ(settings::type_of(key("s")), 0);
}

TEST_F(SettingsSources, ApplyTwiceThenUnapplyRemovesTheKeys) {
  const Bytes item = every_kind();
  settings::set_string(key("other"), "kept");
  ASSERT_TRUE(settings::apply_bytes(9, item.data(), item.size()));
  ASSERT_TRUE(settings::apply_bytes(9, item.data(), item.size()));
  // The seven keys of the item plus "other"; the second apply overwrites and adds nothing.
  EXPECT_EQ(settings::count(), 8u);
  EXPECT_EQ(str("s"), "hello");
  // Now a number where the item has a string. unapply goes by the key alone and must remove it all
  // the same.
  settings::set_number(key("s"), 3);  // changed in between
  ASSERT_TRUE(settings::unapply_bytes(9, item.data(), item.size()));
  EXPECT_EQ(settings::count(), 1u);
  EXPECT_EQ(str("other"), "kept");
  EXPECT_TRUE(settings::unapply_bytes(9, item.data(), item.size()));  // absent keys pass
}

// The list names only the keys that matter to a case; an empty one checks just the result of the
// call.
struct TextCase {
  const char* name;
  const char* text;
  bool applied;
  std::vector<std::pair<const char*, std::string>> expect;  // key -> "b:1", "n:2.5", "s:text", "-" (absent)
};

// Puts kind and value into one text, so a right value of the wrong kind fails too. %g prints whole
// numbers without a fraction: 0x10 gives "n:16". The float vectors all give "other".
std::string describe(const char* name) {
  const vexa::ID32 k = key(name);
  char b[64];
  switch (settings::type_of(k)) {
    case settings::kBool: return settings::get_bool(k, false) ? "b:1" : "b:0";
    case settings::kNumber: std::snprintf(b, sizeof b, "n:%g", settings::get_number(k, 0)); return b;
    case settings::kString: return std::string("s:") + settings::get_string(k, "");
    case settings::kNone: return "-";
    default: return "other";
  }
}

TEST_F(SettingsSources, TextTable) {
  const TextCase cases[] = {
      {"nested nodes give dotted keys", "engine = { runtime = { log = \"warn\" } }", true,
       {{"engine.runtime.log", "s:warn"}, {"engine.runtime", "-"}, {"engine", "-"}}},
      {"a dot inside a name is the same key", "\"engine.runtime.log\" = \"debug\"", true,
       {{"engine.runtime.log", "s:debug"}}},
      {"kinds", "a = true b = 2.5 c = \"x\" d = 0x10", true,
       {{"a", "b:1"}, {"b", "n:2.5"}, {"c", "s:x"}, {"d", "n:16"}}},
      {"lists, null and none are skipped", "l = [1, 2] z = null o = !!! e = {}", true,
       {{"l", "-"}, {"z", "-"}, {"o", "-"}, {"e", "-"}}},
      {"the later of two members wins", "w = { h = 1 } w.h = 2", true, {{"w.h", "n:2"}}},
      {"root in braces", "{ a = 1 }", true, {{"a", "n:1"}}},
      {"a root list applies nothing", "[ 1, 2 ]", false, {}},
      {"parse errors apply nothing", "good = 1 bad", false, {{"good", "-"}}},
  };
  // Each case starts from empty settings and an empty log. After the loop the log holds only the
  // lines of the last case, and the check on the error position below needs them, so the parse
  // error case must stay last. Its text has 12 characters, and the error is reported just past
  // them, at column 13.
  for (const TextCase& c : cases) {
    settings::destroy();
    settings::init();
    g_lines->clear();
    EXPECT_EQ(settings::apply_vx("settings.vx", c.text, std::strlen(c.text)), c.applied) << c.name;
    for (const auto& [k, v] : c.expect) EXPECT_EQ(describe(k), v) << c.name << " / " << k;
  }
  // The parse error is logged with the source name and its position.
  EXPECT_TRUE(logged("vexa / settings / settings.vx line 1:13 Expected token '=' or ':'! (error 1)\n"));
  // Applied keys are recorded in the name registry.
  vexa::runtime::set_log_level("debug");
  // Cleared after the level change, because the check below expects exactly one line.
  g_lines->clear();
  settings::apply_vx("x.vx", "graphics = { quality = 3 }", 26);
  EXPECT_STREQ(vexa::names::find(key("graphics.quality")), "graphics.quality");
  // Each stored member is named at debug level with its whole key.
  ASSERT_EQ(g_lines->size(), 1u);
  EXPECT_EQ((*g_lines)[0], "vexa / settings / applying / key `graphics.quality`\n");
}

TEST_F(SettingsSources, ByteReaderStringsAndBounds) {
  const char bytes[] = "abcdefgh";
  vx::Allocator& a = vx::memory::default_allocator();
  vexa::ByteReader r(bytes, 8);
  // Six bytes of text padded to a multiple of four take 8, so the cursor ends at 8 and the padding
  // is not part of the string. The source has no terminator after the "f"; the copy must have one.
  char* s = r.string(a, 6, 4);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "abcdef");
  EXPECT_EQ(r.offset, 8u);
  // The returned string belongs to the caller and goes back to the allocator it came from.
  a.deallocate(s);
  vexa::ByteReader r1(bytes, 8);
  s = r1.string(a, 6, 1);
  EXPECT_EQ(r1.offset, 6u);
  a.deallocate(s);
  // Past the end: nothing is read and the cursor stays.
  vexa::ByteReader r2(bytes, 8);
  r2.skip(4);
  // Five bytes from offset 4 would end at 9, one past the buffer.
  EXPECT_EQ(r2.string(a, 5, 1), nullptr);
  // The length is padded, not the offset: 3 becomes 8, and 4 + 8 = 12 is past the end. Rounding
  // the end offset 7 up to 8 would have fitted.
  EXPECT_EQ(r2.string(a, 3, 8), nullptr);  // fits, but its padding does not
  u64 big;
  EXPECT_FALSE(r2.read(big));
  EXPECT_EQ(r2.offset, 4u);
  u32 word;
  // The failed reads left the cursor at 4, so the last four bytes can still be read as one word.
  // After that even a single byte is refused.
  EXPECT_TRUE(r2.read(word));
  EXPECT_EQ(std::memcmp(&word, "efgh", 4), 0);
  EXPECT_FALSE(r2.read(word));
  EXPECT_FALSE(r2.skip(1));
}

TEST_F(SettingsSources, StartupAppliesParcelThenTextThenLogLevel) {
  SettingsItemWriter w;
  // The width is set only here, while the title and the log level are also in the text file. The
  // checks below can so tell a value that was kept from one that was replaced.
  w.add_number("engine.runtime.window.width", 800);
  w.add_string("engine.runtime.window.title", "from parcel");
  w.add_string("engine.runtime.log", "info");
  const Bytes item = w.finish();
  write_text("settings.vx",
             "engine = {\n  runtime = {\n    log = \"warn\"\n    window = { title = \"from text\" }\n  }\n}\n");

  settings::Startup s;
  s.item_id = 42;
  s.item = item.data();
  s.item_length = item.size();
  s.start_ns = settings::clock_ns();
  settings::apply_startup(s);

  EXPECT_EQ(settings::get_number(key("engine.runtime.window.width"), 0), 800);
  EXPECT_EQ(str("engine.runtime.window.title"), "from text");
  EXPECT_EQ(str("engine.runtime.log"), "warn");
  EXPECT_EQ(vexa::log::level(), vexa::log::Level::warn);
  // The lines of the start-up steps, in order.
  ASSERT_EQ(g_lines->size(), 3u);
  EXPECT_EQ((*g_lines)[0], "vexa / runtime / settings / loading `settings.vx`...\n");
  EXPECT_EQ((*g_lines)[1].rfind("vexa / runtime / entry / parcel init took ", 0), 0u);
  // The time between prefix and unit differs from run to run, so only the two ends of the line are
  // compared.
  EXPECT_EQ((*g_lines)[1].substr((*g_lines)[1].size() - 3), "ms\n");
  EXPECT_EQ((*g_lines)[2], "vexa / runtime / setting log level `warn`\n");
  // Below warn, nothing more is written.
  g_lines->clear();
  vexa::log::info("not shown\n");
  EXPECT_TRUE(g_lines->empty());
}

TEST_F(SettingsSources, StartupWithoutTextOrWithAnEmptyFile) {
  SettingsItemWriter w;
  w.add_string("engine.runtime.log", "debug");
  const Bytes item = w.finish();
  settings::Startup s;
  s.item = item.data();
  s.item_length = item.size();
  settings::apply_startup(s);
  // The log line names the working directory, which is the temporary folder made by
  // LogEnvironment.
  const std::string where = (fs::current_path() / "settings.vx").string();
  EXPECT_TRUE(logged("vexa / runtime / settings / no `settings.vx` found in `" + where + "`\n"));
  EXPECT_EQ(vexa::log::level(), vexa::log::Level::debug);

  // An empty file: neither line, and the parcel's settings stay.
  vexa::runtime::set_log_level("info");
  write_text("settings.vx", "");
  g_lines->clear();
  // An empty file has a result of its own, apart from applied and failed.
  EXPECT_EQ(settings::apply_vx_file("settings.vx"), settings::FileResult::empty);
  EXPECT_FALSE(logged_prefix("vexa / runtime / settings / "));
  EXPECT_EQ(str("engine.runtime.log"), "debug");

  // No item at all: the log level falls back to info.
  settings::destroy();
  settings::init();
  settings::apply_startup(settings::Startup{});
  EXPECT_EQ(vexa::log::level(), vexa::log::Level::info);
}

TEST_F(SettingsSources, BrokenTextFileKeepsParcelValues) {
  // Stands in for a value from the parcel, which the text below tries to replace.
  settings::set_string(key("engine.runtime.log"), "warn");
  // The outer brace is not closed. The log value comes before the error and would parse by itself,
  // yet it must not be stored: a text with an error applies as a whole or not at all. The text has
  // 38 characters, so the error is at column 39.
  write_text("settings.vx", "engine = { runtime = { log = \"debug\" }");
  EXPECT_EQ(settings::apply_vx_file("settings.vx"), settings::FileResult::failed);
  EXPECT_EQ(str("engine.runtime.log"), "warn");
  EXPECT_TRUE(logged_prefix("vexa / settings / settings.vx line 1:39 Expected token '}'!"));
}

}  // namespace

namespace {

// A settings file with bytes an editor left (a Latin-1 comment, CR-only line
// ends) reads whole; one that reads only in part (a NUL byte, a second
// byte-order mark, text after the root's closing brace) says where, with the
// file name, line and column; what was read still applies.
struct UnreadCase {
  const char* name;
  // A std::string, since some of the texts contain NUL bytes that would end a C string.
  std::string text;
  const char* log_value;               // engine.runtime.log afterwards, as describe() gives it
  settings::FileResult result;
  // An empty list is a check as well: the case must log no such line.
  std::vector<std::string> messages;   // every "vexa / settings / " line, in order
};

TEST_F(SettingsSources, SettingsFilesReadWholeOrSayWhatWasNotRead) {
  const char* kEngine = "engine = { runtime = { log = \"warn\" } }";
  // Texts with a NUL are built with an explicit length (10 and 43), because the constructor
  // without one would stop at the NUL. In the cut sequence the line end follows two bytes of an
  // unfinished UTF-8 character; a reader that took it as the third byte would lose the end of the
  // comment and the settings after it. Likewise a lone CR must end the first comment, or the whole
  // file would be one. With two byte-order marks the text applies, but under another key, so the
  // log value stays absent.
  const UnreadCase cases[] = {
      {"a latin-1 comment first", std::string("// caf\xE9\n") + kEngine + "\n", "s:warn",
       settings::FileResult::applied, {}},
      {"a cut sequence in a comment", std::string("// \xE2\x82\n") + kEngine, "s:warn",
       settings::FileResult::applied, {}},
      {"CR-only line ends", "// settings\rengine = {\r  runtime = { log = \"warn\" }\r}\r", "s:warn",
       settings::FileResult::applied, {}},
      {"a NUL after the settings", std::string(kEngine) + "\n" + std::string("\0more = 1\n", 10), "s:warn",
       settings::FileResult::applied,
       {"vexa / settings / settings.vx line 2:1: a NUL byte ends the text there: the 10 bytes from it on are not "
        "read\n"}},
      {"a NUL inside the engine block", std::string("engine = {\n  runtime = { log = \"warn\" }\n\0}\n", 43), "-",
       settings::FileResult::failed,
       {"vexa / settings / settings.vx line 3:1: a NUL byte ends the text there: the 3 bytes from it on are not "
        "read\n",
        "vexa / settings / settings.vx line 3:1 Expected token '}'! (error 1)\n",
        "vexa / settings / `settings.vx` applies nothing: its text has 1 error\n"}},
      {"a second byte-order mark", std::string("\xEF\xBB\xBF\xEF\xBB\xBF") + kEngine, "-",
       settings::FileResult::applied,
       {"vexa / settings / settings.vx line 1:1: the text begins with a second byte-order mark, which is read as "
        "part of the first key\n"}},
      {"text after the root's closing brace", std::string("{ ") + kEngine + " }\n// more\nlevel = 3\n", "s:warn",
       settings::FileResult::applied,
       {"vexa / settings / settings.vx line 3:1: the text after the closing brace of its root node is not read\n"}},
      {"an error after a latin-1 comment", std::string("// caf\xE9\nengine = { runtime = { log = \"warn\" }\n"), "-",
       settings::FileResult::failed,
       {"vexa / settings / settings.vx line 3:1 Expected token '}'! (error 1)\n",
        "vexa / settings / `settings.vx` applies nothing: its text has 1 error\n"}},
  };
  for (const UnreadCase& c : cases) {
    SCOPED_TRACE(c.name);
    settings::destroy();
    settings::init();
    write_text("settings.vx", c.text);
    g_lines->clear();
    EXPECT_EQ(settings::apply_vx_file("settings.vx"), c.result);
    EXPECT_EQ(describe("engine.runtime.log"), c.log_value);
    // Keeps only the lines with this prefix; the ones that begin "vexa / runtime / settings / "
    // come from loading the file and are not compared.
    std::vector<std::string> said;
    for (const std::string& l : *g_lines)
      if (l.rfind("vexa / settings / ", 0) == 0) said.push_back(l);
    // Compares the whole list, so a missing, extra or reordered message fails.
    EXPECT_EQ(said, c.messages);
  }
  // A Latin-1 string value keeps its bytes.
  settings::destroy();
  settings::init();
  // The byte 0xE9 alone is not valid UTF-8. It has to come back as that one byte, neither replaced
  // nor widened, and the members after it must still be read.
  const std::string title = "engine = { runtime = { window = { title = \"caf\xE9\" } log = \"warn\" } }";
  EXPECT_TRUE(settings::apply_vx("settings.vx", title.data(), title.size()));
  EXPECT_EQ(str("engine.runtime.window.title"), "caf\xE9");
  EXPECT_EQ(str("engine.runtime.log"), "warn");
}

}  // namespace
