// Round trips over every field type: text -> block -> bytes -> block -> text
// -> block keeps every value, element id and order exactly.

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "blocks_fixture.h"

using namespace vexa::blocks;
using blocks_test::BlocksTest;

namespace {

// Builds the list by expanding the shared type table: the two macros below turn an entry into one
// emplace_back of its schema spelling and its enumerator. A type added to the table is therefore
// covered by the round trip without an edit here.
std::vector<std::pair<std::string, BlockFieldType>> all_types() {
  std::vector<std::pair<std::string, BlockFieldType>> out;
#define VEXA_BLOCK_TYPE(name, size) out.emplace_back(#name, BlockFieldType::name);
// Entries of this form bring their own schema spelling, because the stringized enumerator would
// not be the name that the schema text uses.
#define VEXA_BLOCK_TYPE_NAMED(name, text, size) out.emplace_back(text, BlockFieldType::name);
#include "vexa.blocks.types.inl"
#undef VEXA_BLOCK_TYPE
#undef VEXA_BLOCK_TYPE_NAMED
  return out;
}

// Types left out of the generated s_ and a_ fields and of the byte comparisons. Objects, refs and
// links are filled by hand in the first test, and id64 is checked in the second test through
// compiled bytes.
bool special(BlockFieldType t) {
  return t == BlockFieldType::object || t == BlockFieldType::ref || t == BlockFieldType::link ||
         t == BlockFieldType::id64;
}

// A schema with a scalar and an array field of every plain type, and fields
// of the kinds that need more than bytes.
std::string schema() {
  // For int32 the loop yields s_int32 of type "int32" and a_int32 of type "[int32]". The declared
  // count of 1 is smaller than the two elements the test adds later, so the arrays also have to
  // hold more than they declare.
  std::string fields;
  for (const auto& [name, type] : all_types()) {
    if (special(type)) continue;
    fields += "{ name = \"s_" + name + "\" type = \"" + name + "\" }\n";
    fields += "{ name = \"a_" + name + "\" type = \"[" + name + "]\" count = 1 }\n";
  }
  fields += "{ name = \"link\" type = \"link\" }\n";
  fields += "{ name = \"pos\" type = \".pos\" }\n";
  fields += "{ name = \"parts\" type = \"[.pos]\" count = 1 }\n";
  fields += "{ name = \"other\" type = \"ref\" }\n";
  // The local type pos declares x first and label second. The test writes them by index 0 and 1,
  // so this order must stay.
  return "block = { types = [ { name = \"pos\" fields = [ { name = \"x\" type = \"float64\" } "
         "{ name = \"label\" type = \"string\" } ] } ]\n fields = [\n" +
         fields + "] }";
}

// Source of repeatable pseudo-random field values. The fixed start state makes a failing run
// produce the same values again, as long as the order of calls is unchanged.
struct Values {
  u64 state = 12345;
  u64 next() {
    // Multiplier and increment are both odd, so the lowest bit of state simply flips on each step.
    // Mixing in the bits from 29 places up keeps callers that use only `next() & 1` or one byte
    // from seeing that pattern. The unsigned product wraps, which is well defined.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state ^ (state >> 29);
  }
  // A value of the type whose text form reads back exactly.
  BlockFieldValue make(BlockFieldType type) {
    // Starting from the default leaves the bytes beyond the type's size in a known state, since
    // only the first `size` bytes are overwritten below.
    BlockFieldValue v = default_for_type(type);
    const u32 size = type_size(type);
    for (u32 i = 0; i < size; ++i) v.value[i] = (u8)next();
    // `zero` is passed only for its type, which selects float or double. NaNs are replaced because
    // the test compares stored bytes and a NaN's exact bits need not survive text. Component 0
    // becomes 0.1 and component 1 becomes 1.1, while infinities stay as they are.
    auto fix_floats = [&](auto zero, u32 count) {
      using F = decltype(zero);
      for (u32 k = 0; k < count; ++k) {
        F f;
        std::memcpy(&f, v.value + k * sizeof(F), sizeof(F));
        if (std::isnan(f)) f = (F)(k + 0.1);
        std::memcpy(v.value + k * sizeof(F), &f, sizeof(F));
      }
    };
    switch (type) {
      case BlockFieldType::boolean: {
        // Booleans are stored as a 4-byte 0 or 1. Other random bit patterns would read as true but
        // could not come back from text unchanged.
        const u32 b = next() & 1;
        std::memcpy(v.value, &b, 4);
        break;
      }
      case BlockFieldType::bvec2:
      case BlockFieldType::bvec3:
      case BlockFieldType::bvec4:
        for (u32 k = 0; k < size / 4; ++k) {
          const u32 b = next() & 1;
          std::memcpy(v.value + 4 * k, &b, 4);
        }
        break;
      case BlockFieldType::string:
      case BlockFieldType::option:
      case BlockFieldType::asset:
      case BlockFieldType::ID32: {
        // These types store the id of a text, so random bytes would not name a text to write out.
        // The result looks like name "417" x, whose quotes and spaces force the writer to escape
        // and the reader to undo it.
        const std::string text = "name \"" + std::to_string(next() % 1000) + "\" x";
        const vexa::ID32 id = vexa::id32(text.c_str());
        std::memcpy(v.value, &id, 4);
        break;
      }
      case BlockFieldType::float32:
      case BlockFieldType::float2:
      case BlockFieldType::f32vec2:
      case BlockFieldType::float3:
      case BlockFieldType::f32vec3:
      case BlockFieldType::float4:
      case BlockFieldType::f32vec4:
      case BlockFieldType::color: fix_floats(0.0f, size / 4); break;
      case BlockFieldType::float64:
      case BlockFieldType::number:
      case BlockFieldType::f64vec2:
      case BlockFieldType::f64vec3:
      case BlockFieldType::f64vec4: fix_floats(0.0, size / 8); break;
      // What falls through here keeps its random bytes as they are.
      default: break;
    }
    return v;
  }
};

class RoundTripTest : public BlocksTest {
 protected:
  // The text is allocated with malloc semantics and owned by the caller, hence std::free. A null
  // result becomes a marker string, so a refusal shows up in a comparison instead of crashing the
  // std::string constructor.
  static std::string text_of(BlockStruct block) {
    char* text = compile_to_vx(block);
    if (!text) return "<refused>";
    std::string out(text);
    std::free(text);
    return out;
  }
  static BlockStruct from_text(const std::string& text) {
    return create_from_vx_text(vexa::id32("roundtrip.vx"), text.c_str(), (int)text.size());
  }
  // The bytes belong to the default allocator, unlike the text above, and must be returned there.
  // They are released before the parsed block is used, so that block may not point into the
  // buffer.
  static BlockStruct through_bytes(BlockStruct block) {
    u64 size = 0;
    u8* bytes = compile_to_bytes(block, &size);
    const BlockStruct read = parse(bytes, size);
    vx::memory::default_allocator().deallocate(bytes);
    return read;
  }
};

TEST_F(RoundTripTest, EveryFieldTypeKeepsItsValuesExactly) {
  ASSERT_NE(define("all", schema()), 0u);
  // The ref field below needs a block of a registered type to refer to, so leaf is defined
  // separately from the main schema.
  ASSERT_NE(define("leaf", "block = { fields = [ { name = \"n\" type = \"int64\" } ] }"), 0u);
  const BlockStruct source = create(vexa::id32("all"));
  ASSERT_NE(source, 0u);
  // One generator serves both instances, so they hold different values and a mix-up of rows would
  // be noticed.
  Values values;
  for (int k = 0; k < 2; ++k) {
    const BlockInstance i = add(source, 0);
    for (int f = 0; f < field_count(source); ++f) {
      const BlockFieldType type = field_type(source, f);
      if (special(type)) continue;
      if (!field_is_array(source, f)) {
        const BlockFieldValue v = values.make(type);
        ASSERT_TRUE(field_set(source, i, f, 0, v.value, (int)type_size(type)));
        continue;
      }
      for (int e = 0; e < 2; ++e) {
        field_array_add(source, i, f);
        const BlockFieldValue v = values.make(type);
        ASSERT_TRUE(field_set(source, i, f, e, v.value, (int)type_size(type)));
        // Orders run against the index, 10 for element 0 and 9 for element 1, so an order that was
        // rebuilt from position would not match.
        field_array_set_element_order(source, i, f, e, 10 - e);
      }
    }
    const vexa::unique::UUID path[2] = {{values.next(), values.next()}, {0, 1}};
    field_set_value(source, i, field_index(source, vexa::id32("link")), 0, make_address(path, 2));
    const BlockStruct pos = field_get_object(source, i, field_index(source, vexa::id32("pos")));
    // 0.1 and 0.2 have no exact binary form, so the text must carry enough digits to restore the
    // same double.
    field_set_value(pos, get_instance_at(pos, 0), 0, 0, 0.1 * (k + 1));
    field_set_value(pos, get_instance_at(pos, 0), 1, 0, vexa::id32("a \"quoted\" label"));
    const int parts = field_index(source, vexa::id32("parts"));
    field_array_add(source, i, parts);
    const BlockStruct part = field_get_object(source, i, parts, 0);
    // Far below the float32 range: a pass through single precision would turn it into zero.
    field_set_value(part, get_instance_at(part, 0), 0, 0, -2.5e-300);
    const BlockStruct leaf = create(vexa::id32("leaf"));
    // The magnitude of INT64_MIN does not fit in an i64, so a reader that parses the digits first
    // and negates afterwards would overflow.
    field_set_value(leaf, add(leaf, 0), 0, 0, (i64)INT64_MIN);
    field_set_value(source, i, field_index(source, vexa::id32("other")), 0, leaf);
  }

  const std::string text = text_of(source);
  ASSERT_NE(text, "<refused>");
  const BlockStruct a = from_text(text);
  ASSERT_NE(a, 0u);
  // Equal text after each stage is what checks the link, object and ref fields, because the byte
  // comparison at the end skips them.
  EXPECT_EQ(text_of(a), text);
  const BlockStruct b = through_bytes(a);
  ASSERT_NE(b, 0u);
  const std::string again = text_of(b);
  EXPECT_EQ(again, text);
  const BlockStruct c = from_text(again);
  ASSERT_NE(c, 0u);
  EXPECT_EQ(text_of(c), text);

  // Element orders are not part of the text; compiled bytes carry them.
  const BlockStruct ordered = through_bytes(source);
  ASSERT_NE(ordered, 0u);

  // Direct comparison of the stored bytes of every plain scalar and element.
  for (int k = 0; k < 2; ++k) {
    // Instances are matched by position, since the ids in a parsed block need not equal those in
    // the source.
    const BlockInstance si = get_instance_at(source, k), ci = get_instance_at(c, k);
    const BlockInstance oi = get_instance_at(ordered, k);
    for (int f = 0; f < field_count(source); ++f) {
      const BlockFieldType type = field_type(source, f);
      if (special(type)) continue;
      SCOPED_TRACE(vexa::names::get_or_unknown(field_name(source, f)));
      const u32 size = type_size(type);
      if (!field_is_array(source, f)) {
        // memcmp is stricter than comparing numbers: it tells -0.0 from 0.0 and catches a change
        // in the last bit.
        EXPECT_EQ(std::memcmp(field_get(source, si, f).value, field_get(c, ci, f).value, size), 0);
        continue;
      }
      ASSERT_EQ(field_array_count(c, ci, f), 2);
      for (int e = 0; e < 2; ++e) {
        EXPECT_EQ(std::memcmp(field_get_element(source, si, f, e).value, field_get_element(c, ci, f, e).value, size),
                  0);
        EXPECT_STREQ(field_array_get_element_id(source, si, f, e).id, field_array_get_element_id(c, ci, f, e).id);
        EXPECT_EQ(field_array_get_element_order(ordered, oi, f, e), 10 - e);
      }
    }
  }
}

TEST_F(RoundTripTest, CompiledBytesCarryId64AndNonFiniteValues) {
  ASSERT_NE(define("ids", R"(block = { fields = [
      { name = "h" type = "id64" } { name = "d" type = "number" } { name = "u" type = "uint64" } ] })"),
            0u);
  const BlockStruct block = create(vexa::id32("ids"));
  const BlockInstance i = add(block, 0);
  field_set_value(block, i, 0, 0, (u64)0xFEDCBA9876543210ull);
  // Gives negative infinity with IEEE doubles.
  field_set_value(block, i, 1, 0, -1.0 / 0.0);
  // This is 2^63 + 1. A double would round it to 2^63, and a signed 64-bit integer cannot hold it,
  // so both shortcuts would be caught.
  field_set_value(block, i, 2, 0, (u64)0x8000000000000001ull);
  const BlockStruct read = through_bytes(block);
  ASSERT_NE(read, 0u);
  const BlockInstance r = get_instance_at(read, 0);
  // The three fields are each 8 bytes wide, so one fixed length fits them.
  for (int f = 0; f < 3; ++f) EXPECT_EQ(std::memcmp(field_get(block, i, f).value, field_get(read, r, f).value, 8), 0);
  // Through text, the number and the integer still come back exactly.
  const std::string text = text_of(block);
  const BlockStruct back = from_text(text);
  ASSERT_NE(back, 0u);
  // Starts at 1 because field 0 is the id64, whose text form this test makes no claim about.
  for (int f = 1; f < 3; ++f)
    EXPECT_EQ(std::memcmp(field_get(block, i, f).value, field_get(back, get_instance_at(back, 0), f).value, 8), 0);
}

}  // namespace
