// Block values across the script boundary: every field type family written
// from a script value and read back, the stored bytes of the integer kinds,
// the abort texts of refused values (which leave the field as it was), names
// without a recorded text, UUID halves, links, defaults per type and copies.
#include <cstring>
#include <string>
#include <vector>

#include "blocks_script_fixture.h"
#include "vexa.unique.h"

using namespace blocks_script_test;
namespace vb = vexa::blocks;

namespace {

// Letters are lower case because reading back prints lower case and the tests compare the text
// exactly. Each half of both ids is non-zero, since a uuid with a zero half reads as null.
const char* kUuidA = "0123abcd-4567-89ab-cdef-0123456789ab";
const char* kUuidB = "ffffffff-0000-0001-8000-00000000002a";

// One field per case: its type, the script value written and what reading
// it back prints.
struct Case {
  // Spelled as the schema text spells it. The same text is pasted into the schema and compared by
  // `field_of`.
  const char* type;
  // Script source, not a value: it is pasted into the call as it stands, so a string case carries
  // its own quotes.
  std::string write;
  // The printed text without its line end, which the test adds.
  std::string read;
};

// A row's position is also its field index in the block, so row 3 is field `f3`. The table is
// built on the first call and then shared, which keeps the schema, the written values and the
// expected texts in step.
const std::vector<Case>& cases() {
  // Small kinds wrap: 300 is 256 + 44 and gives 44, and -129.9 is cut to -129 and gives -129 + 256
  // = 127. int32 clamps instead, so 1e12 gives 2147483647, while uint32 wraps and 4294967297 gives
  // 1. uint64 clamps at both ends: -3 gives 0. Vectors follow their component kind, as with
  // i8vec3, where 200 gives -56. Missing third components read as 0 and surplus ones are dropped.
  static const std::vector<Case> table = {
      // boolean: the slot's truth (0 is true in scripts, null is false)
      {"boolean", "true", "true"},
      {"boolean", "null", "false"},
      {"boolean", "0", "true"},
      // integers: truncated toward zero, low bits kept for the small kinds
      {"int8", "300", "44"},
      {"int8", "-129.9", "127"},
      {"uint8", "-1", "255"},
      {"int16", "70000", "4464"},
      {"uint16", "-1", "65535"},
      {"int32", "-7.9", "-7"},
      {"int32", "1e12", "2147483647"},
      {"uint32", "-1", "4294967295"},
      {"uint32", "4294967297", "1"},
      {"ref", "17", "17"},
      {"int64", "-5.5", "-5"},
      {"int64", "4503599627370496", "4503599627370496"},
      {"uint64", "9223372036854775808", "9223372036854775808"},
      {"uint64", "-3", "0"},
      {"uint64", "1e30", "1.844674407370955e+19"},
      {"id64", "\"hero\"", std::to_string(vexa::id32("hero"))},
      {"float32", "0.1", "0.1000000014901161"},
      {"number", "2.5", "2.5"},
      {"float64", "-1e300", "-1e+300"},
      // names
      {"string", "\"hello there\"", "hello there"},
      {"id32", "\"walk\"", "walk"},
      {"asset", "\"images/hero.png\"", "images/hero.png"},
      {"string", "\"\"", ""},
      // uuid and link
      {"uuid", std::string("\"") + kUuidA + "\"", kUuidA},
      {"uuid", "\"not a uuid\"", "null"},
      {"link", "[]", "[]"},
      {"link", std::string("[\"") + kUuidA + "\", \"" + kUuidB + "\"]", std::string("[") + kUuidA + ", " + kUuidB + "]"},
      // float vectors
      {"float2", "[1.5, -2]", "[1.5, -2]"},
      {"float2", "[1, 2, 3]", "[1, 2]"},
      {"float3", "[4, 5]", "[4, 5, 0]"},
      {"float3", "[4, 5, 6, 7]", "[4, 5, 6]"},
      {"float4", "[1, 2, 3, 4]", "[1, 2, 3, 4]"},
      {"color", "[0.5, 0.25, 1, 0]", "[0.5, 0.25, 1, 0]"},
      {"f32vec2", "[0.1, 1]", "[0.1000000014901161, 1]"},
      {"f32vec3", "[1, 2]", "[1, 2, 0]"},
      {"f32vec4", "[1, 2, 3, 4]", "[1, 2, 3, 4]"},
      {"f64vec2", "[0.1, 1]", "[0.1, 1]"},
      {"f64vec3", "[1, 2]", "[1, 2, 0]"},
      {"f64vec4", "[1, 2, 3, 0.1]", "[1, 2, 3, 0.1]"},
      // integer vectors
      {"i8vec2", "[1, 2]", "[1, 2]"},
      {"u8vec2", "[300, -1]", "[44, 255]"},
      {"i8vec3", "[200, -200]", "[-56, 56, 0]"},
      {"u8vec3", "[1, 2, 3]", "[1, 2, 3]"},
      {"i8vec4", "[-1, -2, -3, 128]", "[-1, -2, -3, -128]"},
      {"u8vec4", "[256, 257, 1.9, -0.5]", "[0, 1, 1, 0]"},
      {"i16vec2", "[-32769, 32768]", "[32767, -32768]"},
      {"u16vec2", "[65536, 65535]", "[0, 65535]"},
      {"i16vec3", "[1, -2]", "[1, -2, 0]"},
      {"u16vec3", "[1, 2, 3]", "[1, 2, 3]"},
      {"i16vec4", "[1, 2, 3, -4]", "[1, 2, 3, -4]"},
      {"u16vec4", "[1, 2, 3, 4]", "[1, 2, 3, 4]"},
      {"i32vec2", "[-2147483649, 5.9]", "[-2147483648, 5]"},
      {"u32vec2", "[-1, 4294967296]", "[4294967295, 0]"},
      {"i32vec3", "[1, 2]", "[1, 2, 0]"},
      {"u32vec3", "[1, 2, 3]", "[1, 2, 3]"},
      {"i32vec4", "[1, 2, 3, 4]", "[1, 2, 3, 4]"},
      {"u32vec4", "[1, 2, 3, 4]", "[1, 2, 3, 4]"},
      {"i64vec2", "[-3.5, 9007199254740992]", "[-3, 9007199254740992]"},
      {"u64vec2", "[-1, 7]", "[0, 7]"},
      {"i64vec3", "[1, 2]", "[1, 2, 0]"},
      {"u64vec3", "[1, 2, 3]", "[1, 2, 3]"},
      {"i64vec4", "[1, 2, 3, 4]", "[1, 2, 3, 4]"},
      {"u64vec4", "[1, 2, 3, 4]", "[1, 2, 3, 4]"},
      // boolean vectors: 1 for any number but 0
      {"bvec2", "[0, 7]", "[0, 1]"},
      {"bvec3", "[0, 2.5, -1]", "[0, 1, 1]"},
      {"bvec4", "[1, 0, 0, -0.1]", "[1, 0, 0, 1]"},
  };
  return table;
}

// A schema of one field per case, named f0, f1, ...
std::string table_schema() {
  // `mode` is declared as a type with two options, so that a field can name it below as `.mode`.
  std::string text = "block = {\n  types = [ { name = \"mode\" options = [\"idle\", \"walk\"] } ]\n  fields = [\n";
  // Fields are declared in table order, which is what makes field index i belong to row i.
  for (size_t i = 0; i < cases().size(); ++i)
    text += "    { name = \"f" + std::to_string(i) + "\" type = \"" + cases()[i].type + "\" }\n";
  // The two extra fields must stay last and in this order: `SetUp` works out their indexes as the
  // table size and the table size plus one.
  text += "    { name = \"mode\" type = \".mode\" default = \"idle\" }\n";
  text += "    { name = \"names\" type = \"[string]\" count = 1 }\n";
  text += "  ] }";
  return text;
}

// Gives each test a fresh block built from the whole table, with one instance in it. Scripts reach
// the two as `B` and `I`, and C++ code reaches them through the members, so a test can write on
// one side and check on the other.
class ValuesTest : public BlockScriptTest {
 protected:
  void SetUp() override {
    BlockScriptTest::SetUp();
    // A schema that fails to define gives 0. The assertion then ends the set-up and the test body
    // is not run.
    block = define_and_create("values", table_schema());
    ASSERT_NE(block, 0u);
    inst = vb::add(block, 1);
    // Follows the order in `table_schema`: case fields first, then `mode`, then `names`.
    mode = (int)cases().size();
    names = mode + 1;
  }
  // Finds the first row of a type, so "int8" gives 3 although row 4 is int8 too. Repeated types
  // have a field per row and do not overwrite each other. A type with no row gives -1, which is
  // not a usable field index.
  int field_of(const char* type) const {
    for (size_t i = 0; i < cases().size(); ++i)
      if (std::strcmp(cases()[i].type, type) == 0) return (int)i;
    return -1;
  }
  // Reads a field's raw bytes, bypassing the script's own conversion. `T` must be trivially
  // copyable and have the layout and size of the stored value, because `sizeof out` alone decides
  // how much is taken.
  template <typename T>
  T stored(int field) const {
    T out{};
    // Copied rather than cast, so the value's alignment and type do not matter.
    std::memcpy(&out, vb::field_get(block, inst, field).value, sizeof out);
    return out;
  }
  BlockStruct block = 0;
  BlockInstance inst = 0;
  // Field indexes, not values. They depend on the table size and so are set in `SetUp`.
  int mode = 0, names = 0;
};

// Builds one long script that writes and reads the fields in turn, then compares the output as a
// whole. Output line i belongs to row i. A value that aborted would also stop the rows after it.
TEST_F(ValuesTest, EveryTypeFamilyWritesAndReadsBack) {
  std::string body, want;
  for (size_t i = 0; i < cases().size(); ++i) {
    body += "Block.field_set(B, I, " + std::to_string(i) + ", " + cases()[i].write + ")\n";
    // Printing ends the line, so the empty string case still takes up one blank line in the
    // output.
    body += "Sys.print(Block.field_get(B, I, " + std::to_string(i) + "))\n";
    want += cases()[i].read + "\n";
  }
  EXPECT_EQ(script(body, block, inst), want);
}

// Looks at memory instead of the printed text, which shows how wide each component is and what was
// really stored after wrapping, filling or clamping.
TEST_F(ValuesTest, StoredBytesOfTheIntegerKinds) {
  script("Block.field_set(B, I, " + std::to_string(field_of("u8vec2")) + ", [300, -1])\n", block, inst);
  // Two single bytes with no padding, matching the field's layout. 300 keeps its low byte 44 and
  // -1 becomes 255.
  struct U8x2 {
    u8 x, y;
  };
  const U8x2 u8v = stored<U8x2>(field_of("u8vec2"));
  EXPECT_EQ(u8v.x, 44);
  EXPECT_EQ(u8v.y, 255);
  // Only two numbers are given, so z must be stored as 0 and not left over from an earlier value.
  script("Block.field_set(B, I, " + std::to_string(field_of("float3")) + ", [4, 5])\n", block, inst);
  const vb::Vec3 f3 = vb::field_get_vec3(block, inst, field_of("float3"));
  EXPECT_EQ(f3.x, 4.0f);
  EXPECT_EQ(f3.y, 5.0f);
  EXPECT_EQ(f3.z, 0.0f);
  script("Block.field_set(B, I, " + std::to_string(field_of("bvec3")) + ", [0, 2.5, -1])\n", block, inst);
  // Boolean vectors keep a full 32-bit word per component, and each word is 0 or 1: 2.5 and -1 are
  // both stored as 1, not as their own bits.
  struct B3 {
    u32 x, y, z;
  };
  const B3 b3 = stored<B3>(field_of("bvec3"));
  EXPECT_EQ(b3.x, 0u);
  EXPECT_EQ(b3.y, 1u);
  EXPECT_EQ(b3.z, 1u);
  // An id64 written from a string holds the 32-bit hash widened to 64 bits. It reads back as a
  // number, unlike an id32, which reads back as its name.
  script("Block.field_set(B, I, " + std::to_string(field_of("id64")) + ", \"hero\")\n", block, inst);
  EXPECT_EQ(stored<u64>(field_of("id64")), (u64)vexa::id32("hero"));
  EXPECT_EQ(script("Sys.print(Block.field_get(B, I, " + std::to_string(field_of("id64")) + "))\n", block, inst),
            std::to_string(vexa::id32("hero")) + "\n");
  // Unsigned 64-bit numbers above 2^63 are kept exactly; larger ones clamp.
  const std::string u64f = std::to_string(field_of("uint64"));
  // This is 2^63 + 2048. Script numbers are doubles, and from 2^63 to 2^64 they lie 2048 apart, so
  // it is the next one that can be told from 2^63.
  script("Block.field_set(B, I, " + u64f + ", 9223372036854777856)\n", block, inst);
  EXPECT_EQ(stored<u64>(field_of("uint64")), 9223372036854777856ULL);
  // 1e30 is above 2^64, so the largest value is stored instead of low bits.
  script("Block.field_set(B, I, " + u64f + ", 1e30)\n", block, inst);
  EXPECT_EQ(stored<u64>(field_of("uint64")), UINT64_MAX);
  // Names written are recorded in the name registry.
  script("Block.field_set(B, I, " + std::to_string(field_of("string")) + ", \"never hashed before\")\n", block, inst);
  // The field holds only the hash; the text comes from the registry, which had to learn it during
  // the write.
  EXPECT_STREQ(vexa::names::get(stored<u32>(field_of("string"))), "never hashed before");
}

// A refused value aborts with its text and leaves the field as it was.
TEST_F(ValuesTest, RefusedValuesWriteNothing) {
  // Indexes are kept as text because they are pasted into script source several times below.
  const std::string i32v4 = std::to_string(field_of("i32vec4"));
  const std::string f4 = std::to_string(field_of("float4"));
  const std::string f3 = std::to_string(field_of("float3"));
  const std::string f2 = std::to_string(field_of("float2"));
  const std::string link = std::to_string(field_of("link"));
  const std::string str = std::to_string(field_of("string"));
  const std::string num = std::to_string(field_of("number"));
  const std::string uuid = std::to_string(field_of("uuid"));
  // Each field under test first gets a good, non-default value. A refused write that cleared the
  // field or changed part of it would then show in the comparison.
  std::string set = "Block.field_set(B, I, " + i32v4 + ", [5, 6, 7, 8])\n"
                    "Block.field_set(B, I, " + f4 + ", [5, 6, 7, 8])\n"
                    "Block.field_set(B, I, " + f3 + ", [5, 6, 7])\n"
                    "Block.field_set(B, I, " + f2 + ", [5, 6])\n"
                    "Block.field_set(B, I, " + link + ", [\"" + kUuidA + "\"])\n"
                    "Block.field_set(B, I, " + str + ", \"kept\")\n"
                    "Block.field_set(B, I, " + num + ", 3)\n"
                    "Block.field_set(B, I, " + uuid + ", \"" + kUuidB + "\")\n";
  script(set, block, inst);
  // The eight fields are read in one list, so a single string holds the state to compare with
  // after the refusals.
  const std::string before = script("Sys.print([Block.field_get(B, I, " + i32v4 + "), Block.field_get(B, I, " + f4 +
                                        "), Block.field_get(B, I, " + f3 + "), Block.field_get(B, I, " + f2 +
                                        "), Block.field_get(B, I, " + link + "), Block.field_get(B, I, " + str +
                                        "), Block.field_get(B, I, " + num + "), Block.field_get(B, I, " + uuid + ")])\n",
                                    block, inst);
  struct Refusal {
    std::string call;
    std::string error;
  };
  // Integer vectors share the float texts, so an i32vec4 is refused with the float4 message.
  // Several lists start with good elements and fail later, such as [1, 2, 3, null], which would
  // expose a write made element by element. In the script `0..64` includes both ends and gives 65
  // uuids, one over the limit.
  const std::vector<Refusal> refusals = {
      {"Block.field_set(B, I, " + i32v4 + ", 7)", "float4 expected a list as input"},
      {"Block.field_set(B, I, " + f4 + ", [1, 2, 3])", "float4 arguments require at least 4 elements (x,y,z,w)"},
      {"Block.field_set(B, I, " + f3 + ", 1)", "float3 expected a list as input"},
      {"Block.field_set(B, I, " + f3 + ", [1])", "float3 arguments require at least 2 elements (x,y,?z)"},
      {"Block.field_set(B, I, " + f2 + ", \"x\")", "float2 expected a list as input"},
      {"Block.field_set(B, I, " + f2 + ", [1])", "float2 arguments require at least 2 elements (x,y)"},
      {"Block.field_set(B, I, " + f2 + ", [1, \"2\"])", "float2 list elements must be numbers"},
      {"Block.field_set(B, I, " + f4 + ", [1, 2, 3, null])", "float4 list elements must be numbers"},
      {"Block.field_set(B, I, " + link + ", [\"" + kUuidB + "\", 3])", "expected a string uuid for the link field"},
      {"Block.field_set(B, I, " + link + ", \"" + kUuidB + "\")", "expected a list of string uuids for the link field"},
      {"Block.field_set(B, I, " + link + ", (0..64).map {|i| \"" + kUuidB + "\" }.toList)",
       "a link field holds at most 64 uuids, got 65"},
      {"Block.field_set(B, I, " + str + ", 12)", "expected a string for the string field"},
      {"Block.field_set(B, I, " + num + ", \"3\")", "expected a number for the number field"},
      {"Block.field_set(B, I, " + uuid + ", 5)", "expected a string for the uuid field"},
  };
  // Writing a link makes an address record. The count shows that a refused list leaves no record
  // behind, even when its first uuid was good.
  const u32 addresses = vb::state()->addresses.count();
  for (const Refusal& r : refusals) EXPECT_EQ(error_of(r.call, block, inst), r.error + "\n") << r.call;
  EXPECT_EQ(vb::state()->addresses.count(), addresses);
  const std::string after = script("Sys.print([Block.field_get(B, I, " + i32v4 + "), Block.field_get(B, I, " + f4 +
                                       "), Block.field_get(B, I, " + f3 + "), Block.field_get(B, I, " + f2 +
                                       "), Block.field_get(B, I, " + link + "), Block.field_get(B, I, " + str +
                                       "), Block.field_get(B, I, " + num + "), Block.field_get(B, I, " + uuid + ")])\n",
                                   block, inst);
  EXPECT_EQ(after, before);
  // The literal guards against both readings being wrong in the same way, which comparing them
  // with each other would not reveal.
  EXPECT_EQ(after, std::string("[[5, 6, 7, 8], [5, 6, 7, 8], [5, 6, 7], [5, 6], [") + kUuidA + "], kept, 3, " + kUuidB +
                       "]\n");
}

// An array field is written whole only when every element converts.
TEST_F(ValuesTest, ArrayFieldsAsLists) {
  // The steps build on each other: an empty list first, then three names, then one element
  // replaced by index, then a refused list, then emptied. In the refused list "x" would convert
  // and 5 would not, so element 0 must still be "a". The fiber catches the abort and lets the
  // script go on to read the field.
  const std::string n = std::to_string(names);
  EXPECT_EQ(script("Sys.print(Block.field_get(B, I, " + n + "))\n"
                   "Block.field_set(B, I, " + n + ", [\"a\", \"bb\", \"ccc\"])\n"
                   "Block.field_set(B, I, " + n + ", 1, \"two\")\n"
                   "Sys.print([Block.field_get(B, I, " + n + "), Block.field_get(B, I, " + n + ", 2)])\n"
                   "var f = Fiber.new { Block.field_set(B, I, " + n + ", [\"x\", 5]) }\n"
                   "f.try()\n"
                   "Sys.print([f.error, Block.field_get(B, I, " + n + ")])\n"
                   "Block.field_set(B, I, " + n + ", [])\n"
                   "Sys.print(Block.field_get(B, I, " + n + "))\n",
                   block, inst),
            "[]\n[[a, two, ccc], ccc]\n[expected a string for the string field, [a, two, ccc]]\n[]\n");
}

TEST_F(ValuesTest, NamesWithoutRecordedText) {
  // Prints as 3735928559 in decimal. It must not be the hash of a recorded name, or the fallback
  // text would not appear, and the next line checks this.
  const u32 unknown = 0xDEADBEEFu;
  ASSERT_EQ(vexa::names::get(unknown), nullptr);
  const int str = field_of("string");
  // Written from C++ as raw bytes, because a string written by a script would record its text. The
  // enum field takes the unknown id as well.
  vb::field_set(block, inst, str, 0, &unknown, 4);
  vb::field_set(block, inst, mode, 0, &unknown, 4);
  // Id 0 is not reported as missing: it reads as an empty string, which is why the script prints
  // its length.
  const u32 zero = 0;
  vb::field_set(block, inst, field_of("id32"), 0, &zero, 4);
  EXPECT_EQ(script("Sys.print(Block.field_get(B, I, " + std::to_string(str) + "))\n"
                   "Sys.print(Block.field_get(B, I, " + std::to_string(mode) + "))\n"
                   "Sys.print(Block.field_get(B, I, " + std::to_string(field_of("id32")) + ").count)\n"
                   "Block.field_set(B, I, " + std::to_string(mode) + ", \"walk\")\n"
                   "Sys.print(Block.field_get(B, I, " + std::to_string(mode) + "))\n",
                   block, inst),
            "MISSING STRING `3735928559`\nMISSING STRING `3735928559`\n0\nwalk\n");
}

TEST_F(ValuesTest, UuidWithAZeroHalfReadsAsNull) {
  const int uuid = field_of("uuid");
  const std::string read = "Sys.print(Block.field_get(B, I, " + std::to_string(uuid) + "))\n";
  // Sixteen bytes, the two halves in stored order.
  struct Halves {
    u64 first, second;
  };
  // One zero half is enough to read as null, whichever half it is.
  for (const Halves h : {Halves{0, 0}, Halves{0, 5}, Halves{5, 0}}) {
    vb::field_set(block, inst, uuid, 0, &h, 16);
    EXPECT_EQ(script(read, block, inst), "null\n") << h.first << " " << h.second;
  }
  // The halves print in order with the highest digits first: the first gives 01234567-89ab-cdef
  // and the second 0011-223344556677.
  const Halves both{0x0123456789abcdefULL, 0x0011223344556677ULL};
  vb::field_set(block, inst, uuid, 0, &both, 16);
  EXPECT_EQ(script(read, block, inst), "01234567-89ab-cdef-0011-223344556677\n");
}

TEST_F(ValuesTest, LinksMakeAddressRecords) {
  const int link = field_of("link");
  script("Block.field_set(B, I, " + std::to_string(link) + ", [\"" + kUuidA + "\", \"" + kUuidB + "\"])\n", block,
         inst);
  // The field holds only a 32-bit handle. The uuids live in the address record, one level per list
  // element, so two uuids give depth 2 and index 1 is the second.
  const u32 address = stored<u32>(link);
  ASSERT_NE(address, 0u);
  EXPECT_EQ(vb::address_depth(address), 2u);
  EXPECT_EQ(vexa::unique::uuid_to_string(vb::address_get_uuid(address, 1)).view(), kUuidB);
  script("Block.field_set(B, I, " + std::to_string(link) + ", [])\n", block, inst);
  EXPECT_EQ(vb::address_depth(stored<u32>(link)), 0u);
  // Handle 0 reads as an empty List.
  const u32 none = 0;
  vb::field_set(block, inst, link, 0, &none, 4);
  EXPECT_EQ(script("Sys.print(Block.field_get(B, I, " + std::to_string(link) + "))\n", block, inst), "[]\n");
}

TEST_F(ValuesTest, DefaultForType) {
  // Scripts pass a field type as its plain number.
  auto id = [](vb::BlockFieldType t) { return std::to_string((u32)t); };
  // The string default is shown by its length, since an empty string would print a blank line.
  // 12345 is no field type and gives null. The last call takes the type of field 0, the table's
  // first row, which is boolean.
  EXPECT_EQ(script("Sys.print(Block.default_for_type(" + id(vb::BlockFieldType::float2) + "))\n"
                   "Sys.print(Block.default_for_type(" + id(vb::BlockFieldType::string) + ").count)\n"
                   "Sys.print(Block.default_for_type(" + id(vb::BlockFieldType::uuid) + "))\n"
                   "Sys.print(Block.default_for_type(" + id(vb::BlockFieldType::link) + "))\n"
                   "Sys.print(Block.default_for_type(" + id(vb::BlockFieldType::boolean) + "))\n"
                   "Sys.print(Block.default_for_type(" + id(vb::BlockFieldType::u64vec4) + "))\n"
                   "Sys.print(Block.default_for_type(12345))\n"
                   "Sys.print(Block.default_for_type(Block.field_type(B, 0)))\n",
                   block),
            "[0, 0]\n0\nnull\n[]\nfalse\n[0, 0, 0, 0]\nnull\nfalse\n");
}

TEST_F(ValuesTest, ValueCopyTakesExactlyTheTypesBytes) {
  vb::BlockFieldValue source{};
  source.type = vb::BlockFieldType::float3;
  // Bytes count up from 1, so each copied byte can be told apart by its position.
  for (u8 i = 0; i < vb::kMaxValueSize; ++i) source.value[i] = (u8)(i + 1);
  vb::BlockFieldValue destination;
  // The filler marks what the copy leaves alone. A float3 takes 12 bytes, three floats of four, so
  // byte 12 onward must still be 0xAA.
  std::memset(&destination, 0xAA, sizeof destination);
  vexa::script::blocks::value_copy(destination, source);
  EXPECT_EQ(destination.type, vb::BlockFieldType::float3);
  EXPECT_EQ(std::memcmp(destination.value, source.value, 12), 0);
  for (u32 i = 12; i < vb::kMaxValueSize; ++i) EXPECT_EQ(destination.value[i], 0xAA) << i;
  // An id of no value type copies no bytes.
  source.type = (vb::BlockFieldType)12345;
  // Byte 12 is the telling one: it would turn from 0xAA to 13 if the copy took the full value.
  vexa::script::blocks::value_copy(destination, source);
  EXPECT_EQ(destination.value[0], 1);
  EXPECT_EQ(destination.value[12], 0xAA);
}

}  // namespace
