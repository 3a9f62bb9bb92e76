// Compiled blocks: byte layouts, reading into new blocks and onto existing
// ones, array edits, nested blocks, and refusal of malformed data.

#include <algorithm>
#include <string>
#include <vector>

#include "blocks_fixture.h"
#include "io/vexa.io.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vx/pages.h"

using namespace vexa::blocks;
using blocks_test::BlocksTest;
using blocks_test::contains;
using blocks_test::Event;
using blocks_test::LogCapture;

namespace {

using Bytes = std::vector<u8>;

// Returns the compiled bytes as a vector that owns its copy. The buffer from compile_to_bytes
// comes from the engine's default allocator, so it has to go back there and not to free. `size`
// starts at 0, so a null result that leaves it alone gives an empty vector.
Bytes compiled(BlockStruct block) {
  u64 size = 0;
  u8* bytes = compile_to_bytes(block, &size);
  Bytes out(bytes, bytes + size);
  if (bytes) vx::memory::default_allocator().deallocate(bytes);
  return out;
}

// Copies the bytes out instead of casting the pointer, because a record can start at an unaligned
// offset, for example right after a one-byte int8 value. There is no bounds check: `at + 4` must
// not pass the end of the data.
u32 u32_at(const Bytes& b, size_t at) {
  u32 v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
u64 u64_at(const Bytes& b, size_t at) {
  u64 v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

BlockStruct parse_bytes(const Bytes& b) { return parse(b.data(), b.size()); }

// Only right for fields whose value takes four bytes. The tests read an int8 field through
// value[0] instead.
i32 as_i32(const BlockFieldValue& v) {
  i32 out = 0;
  std::memcpy(&out, v.value, 4);
  return out;
}

// The array-level changed flag of an array field at an instance.
u32 changed_flag(BlockStruct block, BlockInstance instance, int field) {
  BlockStructData* data = get_data(block);
  const BlockField& f = data->fields[(u32)field];
  // The column is laid out by dense position, not by instance id, so the instance is translated
  // first. The view then lies at p times the column's element size, and p is widened to u64 so the
  // product cannot wrap at 32 bits.
  const u32 p = data->instances.dense_index(instance);
  return reinterpret_cast<const FSView*>(f.field->data + (u64)p * f.field->_element_size)->changed;
}

// One type with every record form the tests need: a plain value, a text, an array with defaults, a
// nested object, an array of strings, a one-byte value and an array of objects. `list` starts with
// the two elements 1 and 2, so an element added to a fresh instance gets index 2.
const char* kItem = R"(block = {
  types = [ { name = "pos" fields = [ { name = "x" type = "int32" } { name = "tag" type = "string" } ] } ]
  fields = [
    { name = "n" type = "int32" default = 3 }
    { name = "s" type = "string" }
    { name = "list" type = "[int32]" count = 2 default = [1, 2] }
    { name = "pos" type = ".pos" }
    { name = "names" type = "[string]" count = 2 }
    { name = "small" type = "int8" }
    { name = "parts" type = "[.pos]" count = 1 }
  ] })";

// Field indexes into kItem, from kN = 0 to kParts = 6. They follow the order of the fields in that
// text, so moving a field there means moving it here, and the byte offsets computed with 12 * 7
// depend on the same seven fields.
enum ItemField { kN = 0, kS, kList, kPos, kNames, kSmall, kParts };

class CompiledTest : public BlocksTest {
 protected:
  // The base set-up has to come first, since types can only be defined once the blocks are
  // initialised. A failed ASSERT here makes GoogleTest skip the test body.
  void SetUp() override {
    BlocksTest::SetUp();
    ASSERT_NE(define("one", R"(block = { fields = [ { name = "v" type = "int32" } ] })"), 0u);
    ASSERT_NE(define("item", kItem), 0u);
  }
  static BlockStruct item() { return create(vexa::id32("item")); }
  // Copies exactly six characters, so `text` must have at least six. The rest of the id stays
  // zero, which lets tests compare it as a terminated string.
  static ElementId id(const char* text) {
    ElementId e{};
    std::memcpy(e.id, text, 6);
    return e;
  }
};

// Pins the byte format itself, so a change of layout fails here even if writer and reader still
// agree with each other. Offsets: magic 0, type pair 8 and 12, instance count 16, handle 20, field
// count 24, descriptor 28 to 39, record 40, 44 bytes in all.
TEST_F(CompiledTest, GoldenLayoutOfOneInt32Field) {
  const BlockStruct block = create(vexa::id32("one"));
  const BlockInstance i = add(block, 7);
  Bytes plain = compiled(block);
  // magic 8, type pair 8, N 4, one handle 4, F 4, one descriptor 12, record 4.
  ASSERT_EQ(plain.size(), 8u + 8 + 4 + 4 + 4 + 12 + 4);
  EXPECT_EQ(std::memcmp(plain.data(), "VAVORIRO", 8), 0);
  EXPECT_EQ(u32_at(plain, 8), vexa::id32("one"));
  // The second id of the pair is 0 for a type of its own. For a nested type the pair holds the
  // enclosing type and then the nested one, as the nested object test shows.
  EXPECT_EQ(u32_at(plain, 12), 0u);
  EXPECT_EQ(u32_at(plain, 16), 1u);
  EXPECT_EQ(u32_at(plain, 20), 7u);
  EXPECT_EQ(u32_at(plain, 24), 1u);
  EXPECT_EQ(u32_at(plain, 28), vexa::id32("v"));
  EXPECT_EQ(u32_at(plain, 32), (u32)BlockFieldType::int32);
  EXPECT_EQ(u32_at(plain, 36), 0u);
  // An unmodified plain field is only this zero flag. No value follows, and a reader leaves the
  // field at its default.
  EXPECT_EQ(u32_at(plain, 40), 0u);

  field_set_value(block, i, 0, 0, (i32)5);
  Bytes set = compiled(block);
  // Setting the field adds just the four value bytes: the flag at 40 turns to 1 and the value 5
  // follows at 44, so 44 bytes become 48.
  ASSERT_EQ(set.size(), plain.size() + 4);
  EXPECT_EQ(u32_at(set, 40), 1u);
  EXPECT_EQ(u32_at(set, 44), 5u);
}

TEST_F(CompiledTest, BlockWithoutInstancesIsHeaderAndFieldTable) {
  // Without instances there are neither handles nor records. The fixed part is 8 + 8 + 4 + 4 = 24
  // bytes, which already counts the field count, and each field adds a 12-byte descriptor: 36
  // bytes here, 108 for the seven fields of `item`.
  EXPECT_EQ(compiled(create(vexa::id32("one"))).size(), 24u + 12u);
  EXPECT_EQ(compiled(item()).size(), 24u + 12u * 7);
}

TEST_F(CompiledTest, StringValuesAreTextsPaddedFromTheirLength) {
  ASSERT_NE(define("str", R"(block = { fields = [ { name = "s" type = "string" } { name = "k" type = "int8" } ] })"),
            0u);
  const BlockStruct block = create(vexa::id32("str"));
  const BlockInstance i = add(block, 0);
  field_set_value(block, i, 0, 0, vexa::id32("abcde"));
  field_set_value(block, i, 1, 0, (i8)-2);
  Bytes b = compiled(block);
  // 24 fixed bytes, one 4-byte handle and two 12-byte descriptors put the first record at 52.
  const size_t records = 24 + 4 + 24;
  EXPECT_EQ(u32_at(b, records), 1u);
  EXPECT_EQ(u64_at(b, records + 4), 5u);
  // Five characters are padded with three zeros to eight, so the next record starts at 4 + 8 + 8 =
  // 20 bytes after the start of this one. The stored length stays 5 and does not count the
  // padding.
  EXPECT_EQ(std::memcmp(b.data() + records + 12, "abcde\0\0\0", 8), 0);
  // The int8 record follows at once, and the next stream item would follow its one byte.
  EXPECT_EQ(u32_at(b, records + 20), 1u);
  EXPECT_EQ((i8)b[records + 24], -2);
  EXPECT_EQ(b.size(), records + 25);

  // An id the registry has no text for is a text of length 0.
  field_set_value(block, i, 0, 0, (u32)0x12345678);
  b = compiled(block);
  // The flag stays 1: the field still counts as modified although its text is empty, so the id
  // itself is lost in the data.
  EXPECT_EQ(u32_at(b, records), 1u);
  EXPECT_EQ(u64_at(b, records + 4), 0u);
}

// Array elements of string type differ from a plain string field: the element carries the id's
// number, not the text. The tail is cut from the end of the data because the records before it
// vary in length.
TEST_F(CompiledTest, StringArrayElementsAreFourByteIds) {
  const BlockStruct block = item();
  const BlockInstance i = add(block, 0);
  field_array_add(block, i, kNames);
  field_set_value(block, i, kNames, 0, vexa::id32("abc"));
  const ElementId element = field_array_get_element_id(block, i, kNames, 0);
  const Bytes b = compiled(block);
  // The element record: the id text (u64 6, 6 characters, 2 zeros), u32 order, then the 4-byte id;
  // the records of `small` and `parts` (u32 0 each) follow it.
  Bytes tail(b.end() - 8 - (16 + 4 + 4), b.end() - 8);
  EXPECT_EQ(u64_at(tail, 0), 6u);
  EXPECT_EQ(std::memcmp(tail.data() + 8, element.id, 6), 0);
  EXPECT_EQ(u32_at(tail, 16), 0u);
  EXPECT_EQ(u32_at(tail, 20), vexa::id32("abc"));
}

// Covers the round trip over two instances that differ in which fields are modified, so a flag or
// value that lands on the wrong instance shows.
TEST_F(CompiledTest, ReadValuesAreMarkedModifiedAndCompileAgainTheSame) {
  const BlockStruct block = item();
  const BlockInstance a = add(block, 11);
  const BlockInstance b = add(block, 12);
  field_set_value(block, a, kN, 0, (i32)-40);
  field_set_value(block, b, kS, 0, vexa::id32("hello"));
  field_set_value(block, b, kSmall, 0, (i8)9);
  field_array_add(block, a, kList);
  // The two default elements hold indexes 0 and 1, so the element just added is number 2.
  field_set_value(block, a, kList, 2, (i32)77);
  const Bytes first = compiled(block);

  const BlockStruct read = parse_bytes(first);
  ASSERT_NE(read, 0u);
  EXPECT_NE(read, block);
  ASSERT_EQ(instance_count(read), 2);
  const BlockInstance ra = get_instance_at(read, 0), rb = get_instance_at(read, 1);
  EXPECT_EQ(get_handle(read, ra), 11u);
  EXPECT_EQ(get_handle(read, rb), 12u);
  EXPECT_EQ(as_i32(field_get(read, ra, kN)), -40);
  EXPECT_EQ(field_get_modified(read, ra, kN), 1);
  // `n` was never set on the second instance, and reading must not mark it merely because the
  // first instance's `n` was in the same data.
  EXPECT_EQ(field_get_modified(read, rb, kN), 0);
  EXPECT_EQ(field_get_id32(read, rb, kS), vexa::id32("hello"));
  EXPECT_EQ(field_get_modified(read, rb, kS), 1);
  ASSERT_EQ(field_array_count(read, ra, kList), 3);
  EXPECT_EQ(as_i32(field_get_element(read, ra, kList, 2)), 77);
  EXPECT_EQ(field_array_get_element_id(read, ra, kList, 2).id[0],
            field_array_get_element_id(block, a, kList, 2).id[0]);
  // Comparing whole byte strings also covers what is not checked one by one above: the flags of
  // the other fields, element orders and full element ids.
  EXPECT_EQ(compiled(read), first);
}

// A zero id has no text and is written with length 0, which reads back as 0. It still counts as a
// set value, so the modified flag must survive as well.
TEST_F(CompiledTest, ZeroStringReadsBackAsZero) {
  const BlockStruct block = item();
  const BlockInstance i = add(block, 0);
  field_set_value(block, i, kS, 0, (u32)0);
  const BlockStruct read = parse_bytes(compiled(block));
  ASSERT_NE(read, 0u);
  EXPECT_EQ(field_get_id32(read, get_instance_at(read, 0), kS), 0u);
  EXPECT_EQ(field_get_modified(read, get_instance_at(read, 0), kS), 1);
}

TEST_F(CompiledTest, NestedObjectIsWrittenWholeAndReadIntoItsOwnBlock) {
  const BlockStruct block = item();
  const BlockInstance i = add(block, 0);
  const BlockStruct nested = field_get_object(block, i, kPos);
  ASSERT_NE(nested, 0u);
  // Compiled before anything in the nested block is set, to show that an object is written even
  // when nothing in it was modified.
  const Bytes unmodified = compiled(block);
  // pos is field 3: after n, s, list, each with a u32 0 record.
  const size_t at = 24 + 4 + 12 * 7 + 4 * 3;
  EXPECT_EQ(u32_at(unmodified, at), 1u);
  // After the flag comes a complete compiled block with its own magic, so its type pair lies at 4
  // + 8 = 12 and 16 bytes from the record's start.
  EXPECT_EQ(std::memcmp(unmodified.data() + at + 4, "VAVORIRO", 8), 0);
  EXPECT_EQ(u32_at(unmodified, at + 12), vexa::id32("item"));
  EXPECT_EQ(u32_at(unmodified, at + 16), vexa::id32("pos"));

  // The nested block holds the object as its instance at index 0, and values are set through that
  // instance and not through the parent's.
  field_set_value(nested, get_instance_at(nested, 0), 0, 0, (i32)4);
  const BlockStruct read = parse_bytes(compiled(block));
  ASSERT_NE(read, 0u);
  const BlockStruct read_nested = field_get_object(read, get_instance_at(read, 0), kPos);
  ASSERT_TRUE(valid(read_nested));
  // Reading creates a nested block for the new parent. Were it shared, a later change in one
  // parent's object would show in the other.
  EXPECT_NE(read_nested, nested);
  EXPECT_EQ(get_type_id(read_nested).type, vexa::id32("pos"));
  EXPECT_EQ(as_i32(field_get(read_nested, get_instance_at(read_nested, 0), 0)), 4);
}

// An array record names elements by id. An id the target already has updates that element where it
// stands; an unknown id is appended.
TEST_F(CompiledTest, ArrayEditUpdatesNamedElementsAndAppendsNewOnes) {
  const BlockStruct source = item();
  const BlockInstance s = add(source, 5);
  // Element 0 keeps the id it was copied from the default with; give it a new value.
  field_set_value(source, s, kList, 0, (i32)100);
  field_array_add(source, s, kList);
  field_array_set_element_id(source, s, kList, 2, id("NEWONE"));
  field_array_set_element_order(source, s, kList, 2, 42);
  field_set_value(source, s, kList, 2, (i32)300);
  const Bytes data = compiled(source);

  const BlockStruct target = item();
  const BlockInstance t = add(target, 5);
  // Set before the listener is registered, and on an element the source leaves unmodified, so it
  // shows both that unnamed elements are kept and that they raise no event.
  field_set_value(target, t, kList, 1, (i32)-2);
  std::vector<Event> events;
  record(target, events);
  vexa::ByteReader reader(data.data(), data.size());
  // The callback turns a user handle from the data into an instance of the target. Both sides use
  // handle 5, so the data lands on `t`.
  ASSERT_TRUE(parse_onto(target, &reader, [](BlockStruct b, u32 user) { return get_instance(b, user); }));
  EXPECT_EQ(reader.offset, data.size());
  ASSERT_EQ(field_array_count(target, t, kList), 3);
  EXPECT_EQ(as_i32(field_get_element(target, t, kList, 0)), 100);
  // An element the data does not name keeps its value.
  EXPECT_EQ(as_i32(field_get_element(target, t, kList, 1)), -2);
  // Seven bytes are compared, so the zero after the six characters is checked too.
  EXPECT_EQ(std::memcmp(field_array_get_element_id(target, t, kList, 2).id, "NEWONE", 7), 0);
  EXPECT_EQ(field_array_get_element_order(target, t, kList, 2), 42);
  EXPECT_EQ(as_i32(field_get_element(target, t, kList, 2)), 300);
  EXPECT_EQ(field_get_element_modified(target, t, kList, 2), 1);
  // Reading sets the flag of the element but leaves the array-level one at 0, even though an
  // element was appended.
  EXPECT_EQ(changed_flag(target, t, kList), 0u);
  run_queue();
  // Two elements were written, but only the appended one brings an event; the new value of element
  // 0 brings none of its own.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, kEventArrayAdd);
}

// The cleared mark tells the reader to drop what the array holds before it adds the elements in
// the data. Without it, the two defaults would stay and the new block would have three elements,
// not one.
TEST_F(CompiledTest, ClearedEditEmptiesFirstAndKeepsRemovedIds) {
  const BlockStruct source = item();
  const BlockInstance s = add(source, 0);
  field_array_clear(source, s, kList);
  field_array_set_cleared(source, s, kList, true);
  field_array_add_removed_id(source, s, kList, id("GONE01"));
  field_array_add(source, s, kList);
  const BlockStruct read = parse_bytes(compiled(source));
  ASSERT_NE(read, 0u);
  const BlockInstance r = get_instance_at(read, 0);
  EXPECT_EQ(field_array_count(read, r, kList), 1);
  const Bytes again = compiled(read);
  // Equal bytes show that the cleared mark and the removed id both came through the read, as both
  // are part of the array's record.
  EXPECT_EQ(again, compiled(source));

  // Onto an existing block: one clear event, the old elements gone.
  const BlockStruct target = item();
  const BlockInstance t = add(target, 0);
  std::vector<Event> events;
  record(target, events);
  const Bytes data = compiled(source);
  vexa::ByteReader reader(data.data(), data.size());
  // Ignores the handle and sends each instance of the data to `t`, which is enough as the source
  // has only one.
  ASSERT_TRUE(parse_onto(target, &reader, [t](BlockStruct, u32) { return t; }));
  EXPECT_EQ(field_array_count(target, t, kList), 1);
  run_queue();
  // The order matters to listeners: they have to hear that the array was emptied before they hear
  // of the new element. The two default elements that vanish raise no event each.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, kEventArrayClear);
  EXPECT_EQ(events[1].kind, kEventArrayAdd);
}

// Well-formed data of a type that cannot be used is not an error in the stream: the reader moves
// past it, so whatever follows can still be read. Malformed data, by contrast, leaves the offset
// at 0.
TEST_F(CompiledTest, UndefinedTypeAndOtherTypeAreSteppedOver) {
  const BlockStruct other = create(vexa::id32("one"));
  add(other, 0);
  Bytes data = compiled(other);
  // Rename the type: no such type can be made.
  const u32 unknown = vexa::id32("no-such-type");
  // Offset 8 is the first id of the type pair, right after the magic.
  std::memcpy(data.data() + 8, &unknown, 4);
  vexa::ByteReader reader(data.data(), data.size());
  EXPECT_EQ(read_compiled(&reader), 0u);
  EXPECT_EQ(reader.offset, data.size());

  const BlockStruct target = item();
  const BlockInstance t = add(target, 0);
  const Bytes before = compiled(target);
  const Bytes one = compiled(other);
  vexa::ByteReader onto(one.data(), one.size());
  EXPECT_FALSE(parse_onto(target, &onto, [t](BlockStruct, u32) { return t; }));
  EXPECT_EQ(compiled(target), before);
}

// Each case damages a copy of the same good data. A refusal has to consume nothing, log a message
// and leave the target as it was, so the checks must come before the first change to a block.
TEST_F(CompiledTest, MalformedInputIsRefusedWithoutChanges) {
  const BlockStruct source = item();
  const BlockInstance s = add(source, 3);
  field_set_value(source, s, kS, 0, vexa::id32("text"));
  // Adds an object element and, below, a nested value, so the good data also contains compiled
  // blocks inside records and the cuts can fall within them.
  field_array_add(source, s, kParts);
  field_set_value(field_get_object(source, s, kPos), get_instance_at(field_get_object(source, s, kPos), 0), 0, 0,
                  (i32)8);
  const Bytes good = compiled(source);
  const BlockStruct target = item();
  const BlockInstance t = add(target, 3);
  const Bytes before = compiled(target);

  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  // The cuts fall at no data at all, inside the magic, right after the instance count, somewhere
  // in the middle, and one byte before the end.
  for (size_t cut : {size_t(0), size_t(7), size_t(20), good.size() / 2, good.size() - 1})
    cases.push_back({"truncated", Bytes(good.begin(), good.begin() + (long)cut)});
  Bytes foreign = good;
  std::memcpy(foreign.data(), "VOVIDUDE", 8);
  cases.push_back({"foreign magic", foreign});
  Bytes bad_type = good;
  const u32 nonsense = 0xDEADBEEF;
  std::memcpy(bad_type.data() + 24 + 4 + 4 + 4, &nonsense, 4);  // field 0's type
  cases.push_back({"unknown field type", bad_type});
  Bytes many = good;
  const u32 huge = 0x7FFFFFFF;
  // Offset 16 is the instance count. At four bytes a handle this count would need about 8 GiB for
  // the handles alone, far more than the data holds.
  std::memcpy(many.data() + 16, &huge, 4);
  cases.push_back({"instance count beyond the data", many});
  Bytes bad_flag = good;
  // 24 + 4 + 84 = 112 is the first record, so this overwrites the modified flag of `n`.
  std::memcpy(bad_flag.data() + 24 + 4 + 12 * 7, &nonsense, 4);
  cases.push_back({"flag neither 0 nor 1", bad_flag});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh capture in each round, so a message from an earlier case cannot satisfy the check
    // for this one.
    LogCapture log;
    vexa::ByteReader reader(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(read_compiled(&reader), 0u);
    EXPECT_EQ(reader.offset, 0u);
    vexa::ByteReader onto(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(parse_onto(target, &onto, [t](BlockStruct, u32) { return t; }));
    EXPECT_EQ(onto.offset, 0u);
    EXPECT_TRUE(contains(log.take(), "refusing data that is not a whole compiled block"));
  }
  // Compared once after all cases: a partial write by any of them would still be visible here.
  EXPECT_EQ(compiled(target), before);
}

// The data describes its own fields, so the reader can match them by name and type and use the
// data's own lengths to step over the rest.
TEST_F(CompiledTest, UnmatchedFieldsAndUnmappedInstancesAreSkippedByTheirExtent) {
  // A type "item" whose fields differ: `s` is an int32 here and `extra` does not exist in the block.
  ASSERT_NE(define("item", R"(block = { fields = [
      { name = "extra" type = "[string]" count = 1 }
      { name = "s" type = "int32" }
      { name = "n" type = "int32" } ] })"),
            0u);
  // Has to be created before `item` is defined again below, as this block needs the other set of
  // fields.
  const BlockStruct other = create(vexa::id32("item"));
  const BlockInstance o1 = add(other, 1);
  const BlockInstance o2 = add(other, 2);
  // Gives the unknown field an element in the first instance only. Its record then has a different
  // length in each instance, so a fixed step would read the following fields at the wrong place.
  field_array_add(other, o1, 0);
  field_set_value(other, o1, 1, 0, (i32)99);
  field_set_value(other, o1, 2, 0, (i32)10);
  field_set_value(other, o2, 2, 0, (i32)20);
  const Bytes data = compiled(other);

  ASSERT_NE(define("item", kItem), 0u);
  const BlockStruct read = parse_bytes(data);
  ASSERT_NE(read, 0u);
  ASSERT_EQ(instance_count(read), 2);
  // `n` is field 2 in the data and field 0 in the block, so the value can only arrive here if
  // fields are matched by name and not by index.
  EXPECT_EQ(as_i32(field_get(read, get_instance_at(read, 0), kN)), 10);
  EXPECT_EQ(as_i32(field_get(read, get_instance_at(read, 1), kN)), 20);
  // `s` has the same name on both sides but another type, so the 99 is dropped and the field is
  // left unmodified.
  EXPECT_EQ(field_get_modified(read, get_instance_at(read, 0), kS), 0);

  // Onto: user handle 2 maps to nothing and is stepped over.
  const BlockStruct target = item();
  const BlockInstance t = add(target, 1);
  vexa::ByteReader reader(data.data(), data.size());
  ASSERT_TRUE(parse_onto(target, &reader, [](BlockStruct b, u32 user) { return get_instance(b, user); }));
  // The skipped second instance still counts as read: the reader stands at the end of the data.
  EXPECT_EQ(reader.offset, data.size());
  EXPECT_EQ(as_i32(field_get(target, t, kN)), 10);
}

TEST_F(CompiledTest, ParseOntoReadsNestedDataOntoTheHeldBlock) {
  const BlockStruct source = item();
  const BlockInstance s = add(source, 1);
  const BlockStruct sn = field_get_object(source, s, kPos);
  field_set_value(sn, get_instance_at(sn, 0), 0, 0, (i32)123);
  const Bytes data = compiled(source);

  const BlockStruct target = item();
  const BlockInstance t = add(target, 1);
  const BlockStruct held = field_get_object(target, t, kPos);
  vexa::ByteReader reader(data.data(), data.size());
  ASSERT_TRUE(parse_onto(target, &reader, [](BlockStruct b, u32 user) { return get_instance(b, user); }));
  // The nested block is updated in place. Code that took its handle before the read keeps a valid
  // one and sees the new value.
  EXPECT_EQ(field_get_object(target, t, kPos), held);
  EXPECT_EQ(as_i32(field_get(held, get_instance_at(held, 0), 0)), 123);
}

TEST_F(CompiledTest, CompileToFileReadsBack) {
  const BlockStruct block = item();
  const BlockInstance i = add(block, 0);
  field_set_value(block, i, kN, 0, (i32)6);
  const blocks_test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string path = folder.file("compiled.bin");
  ASSERT_TRUE(compile_to_file(block, path.c_str()));
  size_t length = 0;
  // This buffer is released with std::free below, unlike the one from compile_to_bytes, which
  // belongs to the default allocator.
  char* bytes = vexa::io::read_file(path.c_str(), &length);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(Bytes(bytes, bytes + length), compiled(block));
  std::free(bytes);
  // The folder does not exist, so the file cannot be opened; the call has to report that by
  // returning false.
  EXPECT_FALSE(compile_to_file(block, "/nonexistent-folder/x/y.bin"));
}

TEST_F(CompiledTest, TraceLines) {
  const BlockStruct block = create(vexa::id32("one"));
  field_set_value(block, add(block, 7), 0, 0, (i32)5);
  vexa::runtime::set_log_level("trace");
  LogCapture log;
  const Bytes data = compiled(block);
  const BlockStruct read = parse_bytes(data);
  const std::string text = log.take();
  // The level is put back before the first ASSERT, because a failing ASSERT leaves the function at
  // once and the trace level would then stay on for later tests.
  vexa::runtime::set_log_level("info");
  ASSERT_NE(read, 0u);
  EXPECT_TRUE(contains(text, "vexa / blocks / compiling block `one`\n"));
  EXPECT_FALSE(contains(text, "<unknown>"));
  // The type number is taken from the enum, so the expected line follows if its values change.
  EXPECT_TRUE(contains(text, "   - field `v` type `" + std::to_string((u32)BlockFieldType::int32) +
                                 "` array `0` instance `1` modified `1` \n"));
  EXPECT_TRUE(contains(text, "should write primitive field `0` `v` = `1`\n"));
  EXPECT_TRUE(contains(text, "should read primitive field `0` `v` = `true`\n"));
}

// Compiles, reads into a new block and reads onto an existing one within a single capture, so the
// lines of all three paths are searched in one text. The data is made beforehand, while tracing is
// still off.
TEST_F(CompiledTest, ArrayAndParseOntoTraceLines) {
  const BlockStruct block = item();
  const BlockInstance i = add(block, 4);
  field_array_add(block, i, kList);
  field_array_set_element_id(block, i, kList, 2, id("abcdef"));
  field_array_set_element_order(block, i, kList, 2, 6);
  const Bytes data = compiled(block);
  const BlockStruct target = item();
  const BlockInstance t = add(target, 4);
  vexa::runtime::set_log_level("trace");
  LogCapture log;
  compiled(block);
  parse_bytes(data);
  vexa::ByteReader reader(data.data(), data.size());
  parse_onto(target, &reader, [t](BlockStruct, u32) { return t; });
  const std::string text = log.take();
  vexa::runtime::set_log_level("info");
  // The counts `1`/`3` are elements written out of elements held: only index 2 is written, next to
  // the two defaults. On reading, the same element is number `0` of `1`, because there it is
  // counted within the data, and its order 6 is applied at index 2 of the target.
  for (const std::string& line : std::vector<std::string>{
           "should write array field `2` `list` = `1`\n",
           "write array  `2` `list` count `1`/`3` cleared `0` \n",
           "   write element from index `2`/`1` order `6` id `abcdef`\n",
           "should read array field `2` `list` = `true`\n",
           "read array  `2` `list` count `1`/`3` cleared `0`\n",
           "reading element `0` of `1` with id `abcdef`\n",
           "parse onto block `" + std::to_string(target) + "` instance `" + std::to_string(t) + "` field `2`\n",
           "should read onto array field `2` `list` = `true`\n",
           "read array onto  `2` `list` count `1`/`3` cleared `0`\n",
           "loading order for abcdef index 2 as 6\n",
           "should read onto primitive field `0` `n` = `false`\n",
       })
    EXPECT_TRUE(contains(text, line)) << line;
}

// The view of an array field at an instance.
const FSView* view_at(BlockStruct block, BlockInstance instance, int field) {
  // Finds the view by dense position, as changed_flag does, but returns a pointer into the
  // column's storage. Use it at once and do not keep it across changes to the block.
  BlockStructData* data = get_data(block);
  const BlockField& f = data->fields[(u32)field];
  const u32 p = data->instances.dense_index(instance);
  return reinterpret_cast<const FSView*>(f.field->data + (u64)p * f.field->_element_size);
}

TEST_F(CompiledTest, TextPaddingFollowsTheLengthIncludingMultiplesOfFour) {
  ASSERT_NE(define("str", R"(block = { fields = [ { name = "s" type = "string" } { name = "k" type = "int8" } ] })"),
            0u);
  // A length of 0 is how an id without text is written.
  struct Case {
    const char* text;
    size_t length;
    size_t pad;
  };
  // The padding fills up to the next multiple of four: 6 characters take 2 zeros, 7 take 1, and 4,
  // 8 or 12 take none. The multiples matter because a rounding slip would add four zeros there.
  for (const Case c : {Case{nullptr, 0, 0}, Case{"abcd", 4, 0}, Case{"abcdefgh", 8, 0}, Case{"abcdefghijkl", 12, 0},
                       Case{"a", 1, 3}, Case{"abcdef", 6, 2}, Case{"abcdefg", 7, 1}}) {
    SCOPED_TRACE(c.length);
    const BlockStruct block = create(vexa::id32("str"));
    const BlockInstance i = add(block, 0);
    const u32 id = c.text ? vexa::id32(c.text) : 0x12345678u;
    field_set_value(block, i, 0, 0, id);
    // A one-byte field behind the text: if writer and reader disagree on the padding, its flag and
    // value are looked for at the wrong place.
    field_set_value(block, i, 1, 0, (i8)-2);
    const Bytes b = compiled(block);
    const size_t at = 24 + 4 + 24;  // header with one handle, two field descriptors
    // The header is taken from the actual bytes, so this comparison is about the records only.
    Bytes expected(b.begin(), b.begin() + (long)at);
    // The flag as a little-endian u32, then the length as a u64. One byte is enough for the length
    // since no case is longer than 12.
    const u8 head[12] = {1, 0, 0, 0, (u8)c.length, 0, 0, 0, 0, 0, 0, 0};
    expected.insert(expected.end(), head, head + 12);
    if (c.text) expected.insert(expected.end(), c.text, c.text + c.length);
    expected.insert(expected.end(), c.pad, 0);
    const u8 tail[5] = {1, 0, 0, 0, 0xFE};
    expected.insert(expected.end(), tail, tail + 5);
    EXPECT_EQ(b, expected);

    const BlockStruct read = parse_bytes(b);
    ASSERT_NE(read, 0u);
    const BlockInstance r = get_instance_at(read, 0);
    u32 read_id = 0;
    std::memcpy(&read_id, field_get(read, r, 0).value, 4);
    EXPECT_EQ(read_id, c.text ? id : 0u);
    EXPECT_EQ((i8)field_get(read, r, 1).value[0], -2);
    // Holds for the id without text too: it reads back as 0, and 0 is again written with length 0.
    EXPECT_EQ(compiled(read), b);
  }
}

TEST_F(CompiledTest, RemovedIdsAreKeptByReadCompiledOnly) {
  const BlockStruct source = item();
  const BlockInstance s = add(source, 4);
  field_array_add_removed_id(source, s, kList, id("GONE01"));
  // Recording a removed id changes no element, so the field is marked modified by hand to have its
  // array record written with the id in it.
  field_set_modified(source, s, kList, 1);
  const Bytes data = compiled(source);

  const BlockStruct read = parse_bytes(data);
  ASSERT_NE(read, 0u);
  const FSView* kept = view_at(read, get_instance_at(read, 0), kList);
  ASSERT_EQ(vx::array::size(*kept->removed), 1u);
  EXPECT_STREQ((*kept->removed)[0].id, "GONE01");

  const BlockStruct target = item();
  const BlockInstance t = add(target, 4);
  vexa::ByteReader reader(data.data(), data.size());
  ASSERT_TRUE(parse_onto(target, &reader, [](BlockStruct b, u32 user) { return get_instance(b, user); }));
  EXPECT_EQ(reader.offset, data.size());
  // The id was read past, as the offset shows, but an existing block does not take it into its own
  // list.
  EXPECT_EQ(vx::array::size(*view_at(target, t, kList)->removed), 0u);
}

TEST_F(CompiledTest, TextLengthsNearTheTopOfThirtyTwoBitsAreRefused) {
  // A length of 2^32 - 3 to 2^32 - 1 rounds up past 32 bits; the whole padded
  // text must lie in the data, or the data is refused.
  ASSERT_NE(define("text1", R"(block = { fields = [ { name = "s" type = "string" } ] })"), 0u);
  ASSERT_NE(define("list1", R"(block = { fields = [ { name = "l" type = "[int32]" count = 2 } ] })"), 0u);
  const size_t records = 24 + 4 + 12;  // header with one handle, one field descriptor

  struct Case {
    const char* what;
    Bytes bytes;
    size_t length_at;  // where the u64 length lies
    size_t cut;        // bytes dropped from the end
  };
  std::vector<Case> cases;
  {
    const BlockStruct b = create(vexa::id32("text1"));
    field_set_value(b, add(b, 0), 0, 0, vexa::id32("abcde"));
    cases.push_back({"scalar text, last in the data", compiled(b), records + 4, 0});
  }
  {
    const BlockStruct b = create(vexa::id32("list1"));
    const BlockInstance i = add(b, 0);
    field_array_add(b, i, 0);
    field_set_value(b, i, 0, 0, (i32)77);
    // modified, count, cleared, R = 0, M = 1, then the element's id text;
    // the data ends where a wrapped length would make the element end.
    cases.push_back({"element id", compiled(b), records + 4 * 5, 8});
  }
  {
    const BlockStruct b = create(vexa::id32("list1"));
    const BlockInstance i = add(b, 0);
    // Were the wrapped length taken as 0, these zero characters would be read next as an element
    // count of 0, which is well formed. So the length itself has to be what gets the data refused.
    field_array_add_removed_id(b, i, 0, ElementId{});  // six zero characters
    field_set_modified(b, i, 0, 1);
    cases.push_back({"removed id", compiled(b), records + 4 * 4, 0});
  }
  const BlockStruct target = create(vexa::id32("list1"));
  const BlockInstance t = add(target, 0);
  const Bytes before = compiled(target);
  for (const Case& c : cases) {
    // Makes sure that `length_at` really points at the length before it is overwritten. The
    // expected value hangs on the first letter of the case's name: 's' means the five-character
    // text, and the others are six-character ids.
    ASSERT_EQ(u64_at(c.bytes, c.length_at), c.what[0] == 's' ? 5u : 6u) << c.what;
    // Adding 3 to round up carries each of these to 2^32 or just above, and in 32 bits the rounded
    // result would be 0.
    for (const u64 length : {0xFFFFFFFDull, 0xFFFFFFFEull, 0xFFFFFFFFull}) {
      SCOPED_TRACE(testing::Message() << c.what << ", length " << std::hex << length);
      // An exact-size heap copy, so any read past the end is caught.
      Bytes bytes(c.bytes.begin(), c.bytes.end() - (long)c.cut);
      std::memcpy(bytes.data() + c.length_at, &length, 8);
      LogCapture log;
      vexa::ByteReader reader(bytes.data(), bytes.size());
      EXPECT_EQ(read_compiled(&reader), 0u);
      EXPECT_EQ(reader.offset, 0u);
      vexa::ByteReader onto(bytes.data(), bytes.size());
      EXPECT_FALSE(parse_onto(target, &onto, [t](BlockStruct, u32) { return t; }));
      EXPECT_TRUE(contains(log.take(), "refusing data that is not a whole compiled block"));
    }
  }
  EXPECT_EQ(compiled(target), before);
}

TEST_F(CompiledTest, ReadBlocksStayUsableThroughLaterChanges) {
  // Array views of read instances share storage made for the whole read;
  // growing, shrinking, removing and adding instances afterwards must behave
  // as on any block. `many` starts on the heap: its default outgrows its room.
  ASSERT_NE(define("arrays", R"(block = { fields = [
      { name = "few" type = "[int32]" count = 2 default = [1] }
      { name = "many" type = "[int32]" count = 2 default = [1, 2, 3] }
      { name = "n" type = "int32" } ] })"),
            0u);
  const BlockStruct source = create(vexa::id32("arrays"));
  for (int k = 0; k < 40; ++k) {
    const BlockInstance i = add(source, 100 + (u32)k);
    field_set_value(source, i, 2, 0, (i32)k);
    // Every third instance gets a second element in `few`, so the arrays in the data differ in
    // length from one instance to the next.
    if (k % 3 == 0) {
      field_array_add(source, i, 0);
      field_set_value(source, i, 0, 1, (i32)(1000 + k));
    }
  }
  const BlockStruct read = parse_bytes(compiled(source));
  ASSERT_NE(read, 0u);
  ASSERT_EQ(instance_count(read), 40);
  for (int k = 0; k < 40; ++k) {
    const BlockInstance i = get_instance(read, 100 + (u32)k);
    ASSERT_NE(i, 0u);
    EXPECT_EQ(field_array_count(read, i, 0), k % 3 == 0 ? 2 : 1) << k;
    EXPECT_EQ(field_array_count(read, i, 1), 3) << k;
  }

  // Grow some arrays onto the heap and back, clear others, drop instances.
  for (int k = 0; k < 40; k += 2) {
    const BlockInstance i = get_instance(read, 100 + (u32)k);
    // Six more elements on top of one or two give seven or eight, well beyond the field's count of
    // 2.
    for (int e = 0; e < 6; ++e) field_array_add(read, i, 0);
    field_set_value(read, i, 0, field_array_count(read, i, 0) - 1, (i32)(-k));
    // Leaves two of the three default elements in `many`; every second instance of this loop then
    // loses those as well.
    field_array_remove(read, i, 1, 0);
    if (k % 4 == 0) field_array_clear(read, i, 1);
  }
  // Takes out k = 1, 5, ... 37, ten instances, none of which was changed by the loop above.
  for (int k = 1; k < 40; k += 4) ASSERT_TRUE(remove(read, get_instance(read, 100 + (u32)k)));
  const BlockInstance added = add(read, 7);
  field_array_add(read, added, 1);
  field_set_value(read, added, 1, 3, (i32)77);

  // 40 - 10 + 1 = 31. From here on instances are looked up by user handle, so the checks do not
  // depend on the positions the removals left behind.
  EXPECT_EQ(instance_count(read), 31);
  for (int k = 0; k < 40; k += 2) {
    SCOPED_TRACE(k);
    const BlockInstance i = get_instance(read, 100 + (u32)k);
    const int count = (k % 3 == 0 ? 2 : 1) + 6;
    ASSERT_EQ(field_array_count(read, i, 0), count);
    EXPECT_EQ(as_i32(field_get_element(read, i, 0, count - 1)), -k);
    EXPECT_EQ(as_i32(field_get_element(read, i, 0, 0)), 1);
    if (k % 3 == 0) {
      EXPECT_EQ(as_i32(field_get_element(read, i, 0, 1)), 1000 + k);
    }
    EXPECT_EQ(field_array_count(read, i, 1), k % 4 == 0 ? 0 : 2);
    EXPECT_EQ(as_i32(field_get(read, i, 2)), k);
  }
  ASSERT_EQ(field_array_count(read, added, 1), 4);
  EXPECT_EQ(as_i32(field_get_element(read, added, 1, 3)), 77);
  // The instance added after the read still gets the type's defaults 1, 2, 3, with the new element
  // behind them.
  EXPECT_EQ(as_i32(field_get_element(read, added, 1, 2)), 3);

  // What it holds now compiles, and what that reads into compiles stably.
  const BlockStruct again = parse_bytes(compiled(read));
  ASSERT_NE(again, 0u);
  EXPECT_EQ(instance_count(again), 31);
  const Bytes first = compiled(again);
  const BlockStruct third = parse_bytes(first);
  ASSERT_NE(third, 0u);
  EXPECT_EQ(compiled(third), first);
}

TEST_F(CompiledTest, LargeReadsTakeTheirStorageInOneChunkAndStayUsable) {
  // Enough instances that the pool, columns and views of the read block need
  // several huge pages: they come from one mapped chunk, not the heap, and
  // the block behaves as any other through later changes.
  ASSERT_NE(define("bulk", R"(block = { fields = [
      { name = "n" type = "int32" }
      { name = "list" type = "[int32]" count = 2 default = [1] }
      { name = "name" type = "string" } ] })"),
            0u);
  // Large enough to make the storage question measurable: the int32 column alone takes 80,000
  // bytes, several times the 16 KiB of heap growth allowed below.
  constexpr int kCount = 20000;
  const BlockStruct source = create(vexa::id32("bulk"));
  const vexa::ID32 name = vexa::id32("a shared name");
  for (int k = 0; k < kCount; ++k) {
    const BlockInstance i = add(source, 1000 + (u32)k);
    field_set_value(source, i, 0, 0, (i32)k);
    if (k % 2 == 0) {
      field_array_add(source, i, 1);
      field_set_value(source, i, 1, 1, (i32)-k);
    }
    if (k % 3 == 0) field_set_value(source, i, 2, 0, name);
  }
  const Bytes bytes = compiled(source);

  vx::Allocator& heap = vx::memory::default_allocator();
  // Done before the read so that it starts without pages kept from earlier blocks.
  vx::pages::release_kept();
  // Taken after the source and its bytes exist, so that the difference measured after the read is
  // due to the read alone. Anything else that allocates has to stay out from between the two
  // measurements.
  const u32 live_before = heap.total_allocated();
  const BlockStruct read = parse_bytes(bytes);
  ASSERT_NE(read, 0u);
  // The block's record and column objects only; its bulk is in the chunk.
  EXPECT_LT(heap.total_allocated() - live_before, 16u * 1024u);
  ASSERT_EQ(instance_count(read), kCount);
  EXPECT_EQ(compiled(read), bytes);
  for (int k = 0; k < kCount; k += 7) {
    SCOPED_TRACE(k);
    const BlockInstance i = get_instance(read, 1000 + (u32)k);
    ASSERT_NE(i, 0u);
    EXPECT_EQ(as_i32(field_get(read, i, 0)), k);
    ASSERT_EQ(field_array_count(read, i, 1), k % 2 == 0 ? 2 : 1);
    EXPECT_EQ(as_i32(field_get_element(read, i, 1, 0)), 1);
    if (k % 2 == 0) {
      EXPECT_EQ(as_i32(field_get_element(read, i, 1, 1)), -k);
    }
  }

  // Past the chunk: more instances, arrays grown onto the heap, removals.
  for (int k = 0; k < kCount; k += 5) ASSERT_TRUE(remove(read, get_instance(read, 1000 + (u32)k)));
  for (int k = 0; k < 3000; ++k) {
    // Handles from 100000 up cannot meet those of the read instances, which end at 20999.
    const BlockInstance i = add(read, 100000 + (u32)k);
    field_set_value(read, i, 0, 0, (i32)(7 * k));
    // One default element and four more make five, so the last one has index 4.
    for (int e = 0; e < 4; ++e) field_array_add(read, i, 1);
    field_set_value(read, i, 1, 4, (i32)k);
  }
  // Every fifth of the 20000 was removed, so 20000 - 4000 + 3000 = 19000 remain.
  EXPECT_EQ(instance_count(read), kCount - kCount / 5 + 3000);
  // Starting at 1 in steps of 5 passes only over instances that the removal loop left alone.
  for (int k = 1; k < kCount; k += 5) {
    const BlockInstance i = get_instance(read, 1000 + (u32)k);
    ASSERT_NE(i, 0u) << k;
    EXPECT_EQ(as_i32(field_get(read, i, 0)), k);
  }
  for (int k = 0; k < 3000; k += 11) {
    const BlockInstance i = get_instance(read, 100000 + (u32)k);
    ASSERT_NE(i, 0u) << k;
    EXPECT_EQ(as_i32(field_get(read, i, 0)), 7 * k);
    ASSERT_EQ(field_array_count(read, i, 1), 5);
    EXPECT_EQ(as_i32(field_get_element(read, i, 1, 4)), k);
  }
  const BlockStruct again = parse_bytes(compiled(read));
  ASSERT_NE(again, 0u);
  EXPECT_EQ(compiled(again), compiled(read));

  // Going, the blocks give their chunks back for the next large read.
  vexa::blocks::shutdown();
  EXPECT_GT(vx::pages::kept_bytes(), 0u);
  // TearDown runs the queue and shuts the blocks down once more, so they have to be up again. The
  // block handles from before the shutdown must not be used any more.
  vexa::blocks::init();
}

TEST_F(CompiledTest, SwappedElementsTakeTheirIdsAndOrdersAlong) {
  struct Element {
    std::string id;
    int order;
    i32 value;
    bool operator==(const Element&) const = default;
  };
  const auto elements = [](BlockStruct b, BlockInstance i) {
    std::vector<Element> out;
    for (int e = 0; e < field_array_count(b, i, kList); ++e)
      out.push_back({std::string(field_array_get_element_id(b, i, kList, e).id, 6),
                     field_array_get_element_order(b, i, kList, e), as_i32(field_get_element(b, i, kList, e))});
    return out;
  };
  // Three elements A, B, C with values 1, 2, 3, in a source and in a target
  // that stands for data loaded before the edit.
  const auto fill = [](BlockStruct b, BlockInstance i) {
    // The defaults supply two elements, and one more makes the three that then get fixed ids,
    // orders and values.
    field_array_add(b, i, kList);
    const char* ids[] = {"ELEMAA", "ELEMBB", "ELEMCC"};
    for (int e = 0; e < 3; ++e) {
      field_array_set_element_id(b, i, kList, e, id(ids[e]));
      field_array_set_element_order(b, i, kList, e, 10 * (e + 1));
      field_set_value(b, i, kList, e, (i32)(e + 1));
    }
  };
  const BlockStruct source = item(), target = item();
  const BlockInstance s = add(source, 5), t = add(target, 5);
  fill(source, s);
  fill(target, t);

  field_array_swap(source, s, kList, 0, 2);
  // Id, order and value move together. If only the values moved, the data would later change the
  // wrong element in a block that is matched by id.
  EXPECT_EQ(elements(source, s), (std::vector<Element>{{"ELEMCC", 30, 3}, {"ELEMBB", 20, 2}, {"ELEMAA", 10, 1}}));
  // Setting the first element now changes C, which stands there.
  field_set_value(source, s, kList, 0, (i32)77);
  const std::vector<Element> edited{{"ELEMCC", 30, 77}, {"ELEMBB", 20, 2}, {"ELEMAA", 10, 1}};
  EXPECT_EQ(elements(source, s), edited);

  // A snapshot carries the same elements, and its compiled delta reaches
  // each element by its id: C gets 77, A keeps 1.
  const BlockStruct snap = snapshot_instance(source, s);
  ASSERT_NE(snap, 0u);
  EXPECT_EQ(elements(snap, get_instance_at(snap, 0)), edited);
  const Bytes data = compiled(snap);
  vexa::ByteReader reader(data.data(), data.size());
  ASSERT_TRUE(parse_onto(target, &reader, [t](BlockStruct, u32) { return t; }));
  // The target keeps its own sequence A, B, C, because elements are found by id and not moved.
  // Matching by index would have put 77 on A.
  EXPECT_EQ(elements(target, t), (std::vector<Element>{{"ELEMAA", 10, 1}, {"ELEMBB", 20, 2}, {"ELEMCC", 30, 77}}));
  // Read back into a new block, the edited elements come out as they were.
  const BlockStruct read = parse_bytes(data);
  ASSERT_NE(read, 0u);
  const std::vector<Element> back = elements(read, get_instance_at(read, 0));
  // Looks for the two swapped elements anywhere in the new block's array, as their position is not
  // part of what is asked here.
  for (const Element& e : {edited[0], edited[2]})
    EXPECT_NE(std::find(back.begin(), back.end(), e), back.end()) << e.id;
}

}  // namespace
