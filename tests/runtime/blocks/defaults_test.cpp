// Default values read from vx text, per field type.

#include <cmath>

#include "blocks_fixture.h"
#include "vexa.blocks.vx.h"
#include "vexa.unique.h"

using namespace vexa::blocks;
using blocks_test::BlocksTest;
using blocks_test::contains;
using blocks_test::LogCapture;
using vexa::unique::UUID;

namespace {

// The default a one-field schema stores for `type` given `default_text`
// (empty: no default).
BlockFieldValue default_of(const std::string& type, const std::string& default_text, bool* accepted = nullptr) {
  // The counter gives each call its own schema name, defaults0, defaults1 and so on, so a case
  // cannot read a definition left by an earlier one.
  static int n = 0;
  const std::string name = "defaults" + std::to_string(n++);
  std::string text = "block = { fields = [ { name = \"f\" type = \"" + type + "\"";
  // The text is pasted in as vx source, so a string default has to bring its own quotes. An empty
  // C++ string leaves the attribute out, while "\"\"" writes an explicit empty text.
  if (!default_text.empty()) text += " default = " + default_text;
  text += " } ] }";
  vexa::blocks::define_block(vexa::id32(name.c_str()), text.c_str(), (int)text.size());
  const BlockStruct b = create(vexa::id32(name.c_str()));
  // The result of define_block is not looked at: a refused schema shows up here as a block without
  // its one field. Callers that must tell a refusal from a real value pass `accepted`, since the
  // fallback below is returned as an ordinary value.
  const bool ok = field_count(b) == 1;
  if (accepted) *accepted = ok;
  if (!ok) return default_for_type((BlockFieldType)0);
  // Instance 0 holds the defaults, so no instance has to be added before reading.
  return field_get(b, 0, 0);
}

// Reinterprets the first sizeof(T) bytes of the value without looking at its type tag. The caller
// must pick a trivially copyable T of the width the field stores; memcpy keeps this free of
// alignment and aliasing trouble.
template <typename T>
T as(const BlockFieldValue& v) {
  T out;
  std::memcpy(&out, v.value, sizeof(T));
  return out;
}

}  // namespace

// Fractions are cut toward zero first, then the integer wraps to the field's width: 300 - 256 = 44
// for int8, 70000 - 65536 = 4464 for int16, and 65535.9 becomes 65535, which still fits.
TEST_F(BlocksTest, NumbersAreTruncatedAndConverted) {
  EXPECT_EQ(as<i8>(default_of("int8", "300")), 44);
  EXPECT_EQ(as<i8>(default_of("int8", "-1.7")), -1);
  EXPECT_EQ(as<u8>(default_of("uint8", "-1")), 255);
  EXPECT_EQ(as<i16>(default_of("int16", "70000")), (i16)4464);
  EXPECT_EQ(as<u16>(default_of("uint16", "65535.9")), 65535);
  EXPECT_EQ(as<i32>(default_of("int32", "-2.5")), -2);
  EXPECT_EQ(as<u32>(default_of("uint32", "4294967295")), 4294967295u);
  EXPECT_EQ(as<u32>(default_of("uint32", "-1")), 4294967295u);
  // The literal is -(2^53 + 1), which a double cannot hold, so it comes back as -2^53. Numbers
  // pass through a double even for 64-bit fields.
  EXPECT_EQ(as<i64>(default_of("int64", "-9007199254740993")), -9007199254740992);
  // 1e19 lies above the largest i64, about 9.22e18, but fits in u64, so a conversion through i64
  // alone would lose it.
  EXPECT_EQ(as<u64>(default_of("uint64", "1e19")), 10000000000000000000ull);
  EXPECT_EQ(as<u64>(default_of("uint64", "-1")), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(as<f32>(default_of("float32", "0.1")), 0.1f);
  EXPECT_EQ(as<f64>(default_of("number", "0.1")), 0.1);
  EXPECT_EQ(as<f64>(default_of("float64", "0x10")), 16.0);
  EXPECT_EQ(as<u32>(default_of("boolean", "true")), 1u);
  EXPECT_EQ(as<u32>(default_of("boolean", "false")), 0u);
  // Out of the intermediate range: saturated, never undefined.
  EXPECT_EQ(as<i32>(default_of("int32", "1e30")), INT32_MAX);
  EXPECT_EQ(as<i64>(default_of("int64", "-1e30")), INT64_MIN);
  // 1e300 is finite as a double but far above the float maximum of about 3.4e38, so narrowing
  // gives infinity.
  EXPECT_TRUE(std::isinf(as<f32>(default_of("float32", "1e300"))));
}

// Text fields store a hash, 32 bits wide for string, id32 and asset and 64 bits for id64. Empty
// text and null are both stored as 0. The text also goes into the name registry, which is what
// lets a stored hash be turned back into words.
TEST_F(BlocksTest, TextsBecomeRecordedIds) {
  EXPECT_EQ(as<u32>(default_of("string", "\"\"")), 0u);
  EXPECT_EQ(as<u32>(default_of("string", "null")), 0u);
  EXPECT_EQ(as<u32>(default_of("string", "\"hello there\"")), vexa::hash32("hello there"));
  EXPECT_STREQ(vexa::names::find(vexa::hash32("hello there")), "hello there");
  EXPECT_EQ(as<u32>(default_of("id32", "\"an.id\"")), vexa::hash32("an.id"));
  EXPECT_EQ(as<u32>(default_of("asset", "\"a.png\"")), vexa::hash32("a.png"));
  EXPECT_EQ(as<u64>(default_of("id64", "\"wide\"")), vexa::hash64("wide"));
  EXPECT_EQ(as<u64>(default_of("id64", "\"\"")), 0u);
  EXPECT_EQ(as<u64>(default_of("id64", "null")), 0u);
}

// In a string field an empty default is stored as 0, but here the empty text is one of the listed
// options, so its hash is stored and the text is recorded like that of any other option.
TEST_F(BlocksTest, OptionDefaultsKeepTheEmptyText) {
  std::string text = R"(block = { types = [ { name = "o" options = ["", "a"] } ]
    fields = [ { name = "f" type = ".o" default = "" } ] })";
  ASSERT_NE(define("optdef", text), 0u);
  const BlockStruct b = create(vexa::id32("optdef"));
  EXPECT_EQ(field_get_id32(b, 0, 0), vexa::hash32(""));
  EXPECT_NE(vexa::names::find(vexa::hash32("")), nullptr);
}

// The first 16 hex digits fill the first half of the UUID and the last 16 the second. Text of the
// right shape but without hex digits reads back as UUID{}.
TEST_F(BlocksTest, UuidsAndLinks) {
  const char* text = "\"01234567-89ab-cdef-fedc-ba9876543210\"";
  EXPECT_EQ(as<UUID>(default_of("uuid", text)), (UUID{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull}));
  EXPECT_EQ(as<UUID>(default_of("uuid", "\"\"")), UUID{});
  EXPECT_EQ(as<UUID>(default_of("uuid", "null")), UUID{});
  EXPECT_EQ(as<UUID>(default_of("uuid", "\"zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz\"")), UUID{});

  EXPECT_EQ(as<u32>(default_of("link", "null")), 0u);
  // An empty list is not the same as null: it yields a real, nonzero handle to an address of depth
  // 0. An empty string inside a list still counts as a level, as the second entry below shows.
  const u32 empty = as<u32>(default_of("link", "[]"));
  EXPECT_NE(empty, 0u);
  EXPECT_EQ(address_depth(empty), 0u);
  const u32 two = as<u32>(default_of("link", std::string("[") + text + ", \"\"]"));
  ASSERT_EQ(address_depth(two), 2u);
  EXPECT_EQ(address_get_uuid(two, 0).first, 0x0123456789ABCDEFull);
  EXPECT_EQ(address_get_uuid(two, 1), UUID{});
}

TEST_F(BlocksTest, VectorsAndBlockHandles) {
  const BlockFieldValue c = default_of("color", "[1, 0.5, 0, 1]");
  EXPECT_EQ(as<Vec4>(c).y, 0.5f);
  EXPECT_EQ(as<Vec4>(c).w, 1.f);
  const BlockFieldValue bv = default_of("bvec2", "[1, 0]");
  // Reading four bytes as 1 and finding the next component at byte 4 shows that a bvec component
  // takes four bytes. The i8vec3 below packs its components one byte apart.
  EXPECT_EQ(as<i32>(bv), 1);
  EXPECT_EQ(bv.value[4], 0);
  const BlockFieldValue small = default_of("i8vec3", "[300, -1, 7]");
  EXPECT_EQ((i8)small.value[0], 44);
  EXPECT_EQ((i8)small.value[1], -1);
  EXPECT_EQ((i8)small.value[2], 7);
  EXPECT_EQ(as<DVec3>(default_of("f64vec3", "[0.1, 2, 3]")).x, 0.1);
  const BlockFieldValue u64v = default_of("u64vec2", "[1e19, 5]");
  EXPECT_EQ(as<u64>(u64v), 10000000000000000000ull);
  EXPECT_EQ(as<u32>(default_of("ref", "\"anything\"")), 0u);
}

TEST_F(BlocksTest, MissingDefaultsAreZero) {
  EXPECT_EQ(as<f32>(default_of("float32", "")), 0.f);
  EXPECT_EQ(as<u32>(default_of("string", "")), 0u);
  EXPECT_EQ(as<UUID>(default_of("uuid", "")), UUID{});
  // `count` only reserves room. Without a default the array starts with no elements, not with two
  // zeros.
  ASSERT_NE(define("noarr", R"(block = { fields = [ { name = "a" type = "[float32]" count = 2 } ] })"), 0u);
  EXPECT_EQ(field_array_count(create(vexa::id32("noarr")), 0, 0), 0);
}

TEST_F(BlocksTest, ArrayDefaultMayOutgrowItsRoom) {
  ASSERT_NE(define("grow", R"(block = { fields = [ { name = "a" type = "[float32]" count = 2 default = [1, 2, 3] } ] })"),
            0u);
  const BlockStructData* def = get_definition(vexa::id32("grow"));
  // The data of an array field starts with the FSView of instance 0. Three defaults do not fit the
  // room for two, so the elements live on the heap, and a block created from this definition must
  // still receive all three.
  const FSView* view = reinterpret_cast<const FSView*>(def->fields[0].field->data);
  EXPECT_NE(view->heap, nullptr);
  EXPECT_EQ(view->changed, 1u);
  const BlockStruct b = create(vexa::id32("grow"));
  ASSERT_EQ(field_array_count(b, 0, 0), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(as<f32>(field_get_element(b, 0, 0, i)), 1.f + i);
}

TEST_F(BlocksTest, DefaultsOfTheWrongKindAreRefused) {
  struct Case {
    const char* type;
    const char* value;
  };
  // Booleans and numbers do not stand in for each other, vectors need the exact length and numeric
  // elements, and a list is not accepted as a string.
  const Case cases[] = {{"boolean", "1"},         {"int32", "true"},       {"float2", "[1, 2, 3]"},
                        {"float2", "[1, \"a\"]"}, {"uuid", "\"short\""},   {"option", "3"},
                        {"link", "[null]"},       {"string", "[1]"},       {"id64", "4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value);
    LogCapture log;
    // Starts as true so that the false checked below can only have come from default_of.
    bool accepted = true;
    default_of(c.type, c.value, &accepted);
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(contains(log.take(), "has a default that does not suit its type"));
  }
}

TEST(GetVec, OneTemplateServesEveryWidth) {
  const std::string text = "v = [300, -1.9, 7]\nw = [1, 2]\ns = [1, \"x\"]";
  vexa::VXDocument doc(0, text.c_str(), text.size());
  ASSERT_TRUE(doc.ok());
  const vexa::VXNode& v = doc.root.get("v");
  bool ok = false;
  // The extra parentheses keep the macro from splitting its arguments at the template's comma. The
  // conversion is the one used for scalar defaults: 300 becomes 44 and -1.9 becomes -1, which as
  // u16 is 65535.
  EXPECT_TRUE((get_vec<i8, 3>(v, &ok) == glm::vec<3, i8>(44, -1, 7)));
  EXPECT_TRUE(ok);
  EXPECT_TRUE((get_vec<u16, 3>(v) == glm::vec<3, u16>(300, 65535, 7)));
  EXPECT_EQ((get_vec<f64, 3>(v)), glm::dvec3(300, -1.9, 7));
  EXPECT_TRUE((get_vec<i64, 3>(v) == glm::vec<3, i64>(300, -1, 7)));
  EXPECT_EQ((get_vec<f32, 2>(doc.root.get("w"), &ok)), glm::vec2(1, 2));
  // A wrong length or a single non-number gives an all-zero vector and sets ok to false. The
  // elements that could be read are not kept.
  EXPECT_EQ((get_vec<f32, 3>(doc.root.get("w"), &ok)), glm::vec3(0));
  EXPECT_FALSE(ok);
  EXPECT_EQ((get_vec<i32, 2>(doc.root.get("s"), &ok)), glm::ivec2(0));
  EXPECT_FALSE(ok);
}
