/*
 * Checks the table of block field types and the handles that store lists of UUIDs. The type tests
 * walk one table of names and sizes, turn each name into an id by hashing it, and compare what the
 * lookup functions say about that id. The address tests build a handle from a list, read it back
 * singly and as a whole, and then try handles and lengths that must be refused.
 */
#include <set>

#include "blocks_fixture.h"

using namespace vexa::blocks;
using blocks_test::BlocksTest;
using blocks_test::LogCapture;
using vexa::unique::UUID;

namespace {

struct TypeRow {
  const char* name;
  u32 size;
};

const TypeRow kTypes[] = {
    {"int8", 1},     {"uint8", 1},    {"int16", 2},   {"uint16", 2},  {"i8vec2", 2},   {"u8vec2", 2},
    {"i8vec3", 3},   {"u8vec3", 3},   {"boolean", 4}, {"int32", 4},   {"uint32", 4},   {"float32", 4},
    {"id32", 4},     {"string", 4},   {"option", 4},  {"asset", 4},   {"object", 4},   {"ref", 4},
    {"link", 4},     {"i8vec4", 4},   {"u8vec4", 4},  {"i16vec2", 4}, {"u16vec2", 4},  {"i16vec3", 6},
    {"u16vec3", 6},  {"int64", 8},    {"uint64", 8},  {"id64", 8},    {"number", 8},   {"float64", 8},
    {"float2", 8},   {"f32vec2", 8},  {"i32vec2", 8}, {"u32vec2", 8}, {"i16vec4", 8},  {"u16vec4", 8},
    {"bvec2", 8},    {"float3", 12},  {"f32vec3", 12}, {"i32vec3", 12}, {"u32vec3", 12}, {"bvec3", 12},
    {"float4", 16},  {"f32vec4", 16}, {"color", 16},  {"f64vec2", 16}, {"i32vec4", 16}, {"u32vec4", 16},
    {"i64vec2", 16}, {"u64vec2", 16}, {"bvec4", 16},  {"uuid", 16},   {"f64vec3", 24}, {"i64vec3", 24},
    {"u64vec3", 24}, {"f64vec4", 32}, {"i64vec4", 32}, {"u64vec4", 32},
};

// Any name gives an id here, even one that is no type, which the test for unknown ids makes use
// of.
BlockFieldType id_of(const char* name) { return (BlockFieldType)vexa::hash32(name); }

}  // namespace

TEST(BlockFieldTypes, EveryTypeHasItsSizeNameAndZeroDefault) {
  ASSERT_EQ(std::size(kTypes), 58u);
  std::set<u32> ids;
  for (const TypeRow& row : kTypes) {
    SCOPED_TRACE(row.name);
    const BlockFieldType type = id_of(row.name);
    ids.insert((u32)type);
    EXPECT_EQ(type_size(type), row.size);
    EXPECT_TRUE(type_is_valid(type));
    EXPECT_STREQ(type_name(type), row.name);
    EXPECT_EQ(type_from_name(row.name, (u32)std::strlen(row.name)), type);
    // `object` is the one type in the table that does not count as primitive.
    EXPECT_EQ(type_is_primitive(type), std::strcmp(row.name, "object") != 0);
    BlockFieldValue v = default_for_type(type);
    EXPECT_EQ(v.type, type);
    // At least four bytes must be zero even for smaller types, so an int8 default can also be read
    // as a whole u32.
    for (u32 i = 0; i < std::max(4u, row.size); ++i) EXPECT_EQ(v.value[i], 0) << i;
  }
  // As many different ids as rows means that no name is listed twice and no two names share a
  // hash.
  EXPECT_EQ(ids.size(), 58u);
  // The literal pins the hash itself. The name checks above would still agree if hashing changed
  // on both sides.
  EXPECT_EQ((u32)BlockFieldType::boolean, 0x65F46EBFu);
  EXPECT_EQ(BlockFieldType::ID32, id_of("id32"));
}

TEST(BlockFieldTypes, IdsOutsideTheTable) {
  const BlockFieldType unknown = id_of("unknown");
  EXPECT_EQ(type_size(unknown), 0u);
  EXPECT_FALSE(type_is_valid(unknown));
  EXPECT_FALSE(type_is_primitive(unknown));
  EXPECT_EQ(type_name(unknown), nullptr);
  EXPECT_EQ((u32)type_from_name("unknown", 7), 0u);
  // Id 0 counts as primitive but has size 0, so being primitive does not prove that a type has
  // storage.
  EXPECT_TRUE(type_is_primitive((BlockFieldType)0));
  EXPECT_EQ(type_size((BlockFieldType)0), 0u);
}

TEST(BlockFieldTypes, ValueClearTouchesOnlyTheTypesBytes) {
  BlockFieldValue v;
  v.type = BlockFieldType::i16vec3;
  std::memset(v.value, 0xAB, sizeof v.value);
  value_clear(v);
  // Three 16-bit parts make six bytes to clear; the other 26 must keep the fill pattern.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v.value[i], 0);
  for (int i = 6; i < 32; ++i) EXPECT_EQ(v.value[i], 0xAB);
}

TEST_F(BlocksTest, AddressesKeepTheirUuidsInOrder) {
  const UUID list[3] = {{1, 2}, {3, 4}, {5, 6}};
  const u32 a = make_address(list, 3);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(address_depth(a), 3u);
  for (int d = 0; d < 3; ++d) EXPECT_EQ(address_get_uuid(a, d), list[d]);
  EXPECT_EQ(address_get_uuid(a, 3), UUID{});
  EXPECT_EQ(address_get_uuid(a, -1), UUID{});

  vx::Array<UUID> out(vx::memory::default_allocator());
  // The entry put in beforehand shows that the call appends: one plus three gives four, and the
  // first UUID lands at index 1.
  vx::array::push_back(out, UUID{9, 9});
  address_get_uuids(a, out);
  ASSERT_EQ(out.size, 4u);
  EXPECT_EQ(out[1], list[0]);
  EXPECT_EQ(out[3], list[2]);

  const u32 b = make_address(list, 3);
  // Equal lists are not shared; each call gives a handle of its own.
  EXPECT_NE(a, b);

  const u32 empty = make_address(nullptr, 0);
  // An empty list still makes a real handle, unlike a refused one, which is 0.
  EXPECT_NE(empty, 0u);
  EXPECT_EQ(address_depth(empty), 0u);
}

TEST_F(BlocksTest, InvalidAddressesReadAsEmpty) {
  vx::Array<UUID> out(vx::memory::default_allocator());
  for (u32 handle : {0u, 0x200099u}) {
    EXPECT_EQ(address_depth(handle), 0u);
    EXPECT_EQ(address_get_uuid(handle, 0), UUID{});
    address_get_uuids(handle, out);
  }
  EXPECT_EQ(out.size, 0u);

  std::vector<UUID> deep(kMaxAddressDepth + 1, UUID{1, 1});
  LogCapture log;
  // The limit is inclusive: one UUID more is refused with 0 and a message, while exactly
  // kMaxAddressDepth is accepted.
  EXPECT_EQ(make_address(deep.data(), (u32)deep.size()), 0u);
  EXPECT_TRUE(blocks_test::contains(log.take(), "count <= kMaxAddressDepth"));
  EXPECT_NE(make_address(deep.data(), kMaxAddressDepth), 0u);
}
