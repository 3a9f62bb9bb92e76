// Settings store: typed writes, reads with defaults, forget, listing.
#include <cmath>
#include <cstring>
#include <limits>

#include "stores_fixture.h"

namespace stores_test {
namespace {

namespace settings = vexa::settings;
using SettingsTest = StoresTest;

// Checks the settings store by writing values under hashed names and reading them back through the
// typed getters. A getter yields the stored value only when the record has its type, and the
// caller's default otherwise; the later tests cover conversion to integers, string ownership and
// length, removal, listing and ranged reads. The fixture creates an empty store before each test.
// The one test that destroys the store itself must create it again before it ends, because the
// fixture's teardown destroys it once more.
vexa::ID32 key(const char* name) { return vexa::hash32(name); }

TEST_F(SettingsTest, EachGetterAcceptsOnlyItsOwnType) {
  settings::set_bool(key("b"), true);
  settings::set_number(key("n"), 1.0);
  settings::set_string(key("s"), "one");
  settings::set_float2(key("f2"), 1, 2);
  settings::set_float3(key("f3"), 1, 2, 3);
  settings::set_float4(key("f4"), 1, 2, 3, 4);

  const char* all[] = {"b", "n", "s", "f2", "f3", "f4", "missing"};
  // Each key is read through each getter. The defaults differ from the stored values, for example
  // -5.0 against 1.0, so a getter that accepted a foreign type would show at once.
  for (const char* k : all) {
    const std::string name = k;
    SCOPED_TRACE(name);
    EXPECT_EQ(settings::get_bool(key(k), false), name == "b");
    EXPECT_EQ(settings::get_number(key(k), -5.0), name == "n" ? 1.0 : -5.0);
    EXPECT_EQ(settings::get_int(key(k), -7), name == "n" ? 1 : -7);
    EXPECT_EQ(settings::get_u8(key(k), 200), name == "n" ? 1 : 200);
    EXPECT_STREQ(settings::get_string(key(k), "dflt"), name == "s" ? "one" : "dflt");
    EXPECT_EQ(settings::get_float2(key(k), {9, 9}).y, name == "f2" ? 2.0 : 9.0);
    EXPECT_EQ(settings::get_float3(key(k), {9, 9, 9}).z, name == "f3" ? 3.0 : 9.0);
    EXPECT_EQ(settings::get_float4(key(k), {9, 9, 9, 9}).w, name == "f4" ? 4.0 : 9.0);
  }
  EXPECT_EQ(settings::type_of(key("b")), settings::kBool);
  EXPECT_EQ(settings::type_of(key("f4")), settings::kFloat4);
  EXPECT_EQ(settings::type_of(key("missing")), settings::kNone);
}

TEST_F(SettingsTest, IntegerReadsTruncateTowardZero) {
  // Values beyond the int range stop at its ends: 1e12 reads as 2147483647. The lower end is
  // written as a subtraction because 2147483648 does not fit an int literal.
  struct Case { double stored; int expected; } cases[] = {
      {3.9, 3}, {-3.9, -3}, {300.0, 300}, {0.5, 0}, {1e12, 2147483647}, {-1e12, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    settings::set_number(key("v"), c.stored);
    EXPECT_EQ(settings::get_int(key("v"), 42), c.expected) << c.stored;
    EXPECT_EQ(settings::get_u8(key("v"), 42), c.expected) << c.stored;  // not limited to 8 bits
  }
  settings::set_number(key("v"), std::numeric_limits<double>::quiet_NaN());
  // NaN has no nearest integer to stop at, so the default is returned although a number is stored.
  EXPECT_EQ(settings::get_int(key("v"), 42), 42);
}

TEST_F(SettingsTest, StringDefaultsAndLengths) {
  // A marker value: a null default must leave the caller's length untouched, while the default
  // "abc" reports its own length, 3.
  i32 length = 77;
  EXPECT_EQ(settings::get_string(key("none"), nullptr, &length), nullptr);
  EXPECT_EQ(length, 77);
  EXPECT_STREQ(settings::get_string(key("none"), "abc", &length), "abc");
  EXPECT_EQ(length, 3);

  const char with_nul[] = {'a', 0, 'b', 'c'};
  // The explicit length carries the text past its embedded zero. Without it, a reader going by the
  // terminator would see only "a".
  settings::set_string(key("s"), with_nul, 4);
  const char* text = settings::get_string(key("s"), nullptr, &length);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::memcmp(text, with_nul, 4), 0);
  // A terminator is stored after the four bytes, yet it is not counted in the length or in the
  // record's size.
  EXPECT_EQ(text[4], '\0');
  EXPECT_EQ(settings::find(key("s"))->size, 4u);
}

TEST_F(SettingsTest, RewritingAStringWithANumberReleasesTheText) {
  settings::set_string(key("k"), "a fairly long text that is copied");
  settings::set_string(key("k"), "replaced");
  EXPECT_STREQ(settings::get_string(key("k"), nullptr), "replaced");
  settings::set_number(key("k"), 2.5);
  EXPECT_EQ(settings::type_of(key("k")), settings::kNumber);
  EXPECT_EQ(settings::get_string(key("k"), nullptr), nullptr);
  // The size follows the new type: the 8 bytes of a double, no longer the length of the text.
  EXPECT_EQ(settings::find(key("k"))->size, 8u);
  // A leaked text would be reported by the leak checker at exit.
}

TEST_F(SettingsTest, CoreWriteReturnsTheRecordToFill) {
  // Leaves non-zero bits in the payload before the record changes type.
  settings::set_number(key("c"), 12345.0);
  settings::Value* v = settings::set(key("c"), settings::kFloat2, 16);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->key, key("c"));
  v->payload.components[0] = 1;
  v->payload.components[1] = 2;
  EXPECT_EQ(settings::get_float2(key("c"), {}).y, 2.0);
  EXPECT_EQ(settings::get_number(key("c"), -1), -1);
  // A string record starts without a text: a number's bits are never taken
  // for a pointer to free.
  settings::set_number(key("c"), 12345.0);
  v = settings::set(key("c"), settings::kString, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->payload.string, nullptr);
  // The default is not used here: a record of string type exists, so its null text is returned as
  // it is.
  EXPECT_EQ(settings::get_string(key("c"), "dflt"), nullptr);
  settings::set_number(key("c"), 1);  // releasing the empty record is safe
  EXPECT_EQ(settings::get_number(key("c"), -1), 1);
}

TEST_F(SettingsTest, ForgetKeepsEveryOtherKeyReachable) {
  EXPECT_FALSE(settings::forget(key("absent")));
  // Forty numbers and one string make 41 entries; the two successful removals below leave the 39
  // counted at the end.
  for (int i = 0; i < 40; ++i) settings::set_number(key(("k" + std::to_string(i)).c_str()), i);
  settings::set_string(key("s"), "text");
  EXPECT_TRUE(settings::forget(key("k0")));  // the last entry moves into its slot
  EXPECT_TRUE(settings::forget(key("s")));
  EXPECT_FALSE(settings::forget(key("s")));
  EXPECT_EQ(settings::type_of(key("k0")), settings::kNone);
  // The default -1 is not among the stored values, so a key lost while entries were moved would
  // fail here.
  for (int i = 1; i < 40; ++i) EXPECT_EQ(settings::get_number(key(("k" + std::to_string(i)).c_str()), -1), i);
  EXPECT_EQ(settings::count(), 39u);
}

TEST_F(SettingsTest, ListingWalksEveryKeyOnce) {
  settings::set_bool(key("a"), true);
  settings::set_number(key("b"), 2);
  settings::set_bool(key("a"), false);  // overwrite keeps one entry
  ASSERT_EQ(settings::count(), 2u);
  // Overwriting a after b was added does not move it: it keeps the first position.
  EXPECT_EQ(settings::at(0)->key, key("a"));
  EXPECT_EQ(settings::at(1)->key, key("b"));
  EXPECT_EQ(settings::at(2), nullptr);
}

TEST_F(SettingsTest, ReadsBeforeTheStoreExistsGiveDefaults) {
  settings::destroy();
  EXPECT_EQ(settings::get_number(key("x"), 3.0), 3.0);
  settings::set_number(key("x"), 1.0);  // ignored, no store
  EXPECT_EQ(settings::type_of(key("x")), settings::kNone);
  // Gives the fixture's teardown a store to destroy.
  settings::init();
}

// Numbers the engine acts on are read within a range: a stored value outside
// it is clamped (NaN gives the default), logged once per stored value.
TEST_F(SettingsTest, RangedReadsClampAndLogOnce) {
  // Made with id32, unlike the other keys here, because the log checks below expect the key's name
  // in readable form.
  const vexa::ID32 k = vexa::id32("engine.test.ranged");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int kind;  // 0 missing, 1 number, 2 string
    double stored;
    double number;   // get_number(k, 0.5, 0, 1)
    int64_t integer;  // get_integer(k, 16, 0, 1000)
    bool logged;
  };
  // Both reads judge the same stored number by their own range. 999.9 lies above 1, so the first
  // read gives 1.0 and logs, but it is within 0 to 1000, so the second truncates it to 999. 1e19
  // is too large even for int64_t and must still come out as 1000.
  const Case cases[] = {
      {0, 0, 0.5, 16, false},         {2, 0, 0.5, 16, false},       {1, 0.25, 0.25, 0, false},
      {1, 1e300, 1.0, 1000, true},    {1, -1e300, 0.0, 0, true},    {1, -0.5, 0.0, 0, true},
      {1, nan, 0.5, 16, true},        {1, 999.9, 1.0, 999, true},   {1, 1.0, 1.0, 1, false},
      {1, 1e19, 1.0, 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Each row starts without a record, so kind 0 really reads a missing key.
    settings::forget(k);
    if (c.kind == 1) settings::set_number(k, c.stored);
    if (c.kind == 2) settings::set_string(k, "5");
    log_lines().clear();
    EXPECT_EQ(settings::get_number(k, 0.5, 0.0, 1.0), c.number);
    EXPECT_EQ(settings::get_integer(k, 16, 0, 1000), c.integer);
    // Read again: the same stored value is not reported again.
    settings::get_number(k, 0.5, 0.0, 1.0);
    settings::get_integer(k, 16, 0, 1000);
    const int logged = count_logged("vexa / settings / `engine.test.ranged` = ");
    if (c.logged) {
      EXPECT_GE(logged, 1);
      // Four reads may log two lines at most. 1e300 is outside both ranges, 999.9 only outside 0
      // to 1, so one line or two is accepted; a third would mean a repeat.
      EXPECT_LE(logged, 2);
    } else {
      EXPECT_EQ(logged, 0);
    }
  }
  settings::set_number(k, 1e300);
  // Cleared after the write, so the exact message counted below comes from the single read.
  log_lines().clear();
  settings::get_number(k, 0.5, 0.0, 1.0);
  EXPECT_EQ(count_logged("vexa / settings / `engine.test.ranged` = 1e+300 is outside 0 to 1, using 1\n"), 1);
}

}  // namespace
}  // namespace stores_test
