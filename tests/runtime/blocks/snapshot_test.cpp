// Clones, instance and field snapshots, applying snapshots, appending blocks.

#include <vector>

#include "blocks_fixture.h"

using namespace vexa::blocks;
using blocks_test::BlocksTest;
using blocks_test::Event;

namespace {

// Has one field of each storage shape the copies must handle: a scalar, an array with defaults, a
// single nested block and an array of nested blocks.
const char* kUnit = R"(block = {
  types = [ { name = "stats" fields = [ { name = "hp" type = "int32" default = 10 } ] } ]
  fields = [
    { name = "speed" type = "number" default = 1.5 group = "g" tag = "t" display = "Speed" }
    { name = "tags" type = "[int32]" count = 2 default = [7, 8] }
    { name = "stats" type = ".stats" }
    { name = "children" type = "[.stats]" count = 1 }
  ] })";

// Field indexes in the order kUnit declares them. Reordering the schema without this enum would
// make the tests address the wrong fields.
enum { kSpeed = 0, kTags, kStats, kChildren };

// Copies the bytes out without a type check, so the value must come from an int32 field.
i32 as_i32(const BlockFieldValue& v) {
  i32 out = 0;
  std::memcpy(&out, v.value, 4);
  return out;
}

// Reads an array field's row straight from its column, to reach `cleared` and `removed`. Instance
// 0 maps to row 0, the defaults; other instances are translated to their dense row. With an
// element size of 16, row 2 starts at byte 32. The u64 cast keeps that product from wrapping at 32
// bits.
const FSView* view_of(BlockStruct block, BlockInstance instance, int field) {
  BlockStructData* data = get_data(block);
  const BlockField& f = data->fields[(u32)field];
  const u32 p = instance ? data->instances.dense_index(instance) : 0;
  return reinterpret_cast<const FSView*>(f.field->data + (u64)p * f.field->_element_size);
}

class SnapshotTest : public BlocksTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up before a type can be defined. If the ASSERT below fails,
    // GoogleTest skips the test body, so the tests can rely on `block`.
    BlocksTest::SetUp();
    ASSERT_NE(define("unit", kUnit), 0u);
    block = create(vexa::id32("unit"));
  }
  // The stats field holds only a handle to a separate block. The value sits there, in field 0 of
  // its first instance.
  i32 hp(BlockStruct b, BlockInstance i) {
    const BlockStruct stats = field_get_object(b, i, kStats);
    return as_i32(field_get(stats, get_instance_at(stats, 0), 0));
  }
  // Writes to the nested block and not to the row of `b`. A copy that shared the handle would see
  // this change, which is how the tests detect a shallow copy.
  void set_hp(BlockStruct b, BlockInstance i, i32 v) {
    const BlockStruct stats = field_get_object(b, i, kStats);
    field_set_value(stats, get_instance_at(stats, 0), 0, 0, v);
  }
  BlockStruct block = 0;
};

}  // namespace

TEST_F(SnapshotTest, CloneIsIndependentAndDeep) {
  const BlockInstance a = add(block, 7), b = add(block, 9);
  field_set_value(block, a, kSpeed, 0, 3.0);
  field_array_add(block, b, kTags);
  // Swapping the first and the added third element moves values away from their default places, so
  // a clone that rebuilt the array from defaults would fail the loop below.
  field_array_swap(block, b, kTags, 0, 2);
  field_array_add_removed_id(block, b, kTags, FSView_derived_id(5));
  set_hp(block, b, 44);
  field_array_add(block, a, kChildren);

  BlockStructData* copy = clone_block(vx::memory::default_allocator(), get_data(block));
  ASSERT_NE(copy, nullptr);
  const BlockStruct c = copy->handle;
  EXPECT_NE(c, block);
  ASSERT_EQ(instance_count(c), 2);
  // Instances of the clone are looked up by position; the ids a and b belong to the source block.
  const BlockInstance ca = get_instance_at(c, 0), cb = get_instance_at(c, 1);
  EXPECT_EQ(get_handle(c, ca), 7u);
  EXPECT_EQ(get_handle(c, cb), 9u);
  EXPECT_EQ(field_get_number(c, ca, kSpeed), 3.0);
  EXPECT_EQ(field_get_modified(c, ca, kSpeed), 1);
  // The modified flag is copied for each instance: a had its speed set, b did not.
  EXPECT_EQ(field_get_modified(c, cb, kSpeed), 0);
  ASSERT_EQ(field_array_count(c, cb, kTags), 3);
  for (int e = 0; e < 3; ++e) {
    EXPECT_EQ(as_i32(field_get_element(c, cb, kTags, e)), as_i32(field_get_element(block, b, kTags, e)));
    EXPECT_STREQ(field_array_get_element_id(c, cb, kTags, e).id, field_array_get_element_id(block, b, kTags, e).id);
    EXPECT_EQ(field_array_get_element_order(c, cb, kTags, e), field_array_get_element_order(block, b, kTags, e));
    EXPECT_EQ(field_get_element_modified(c, cb, kTags, e), field_get_element_modified(block, b, kTags, e));
  }
  EXPECT_EQ(view_of(c, cb, kTags)->cleared, 0u);
  // The list of removed ids is not carried over. The clone starts with an empty one while the
  // source keeps its entry.
  EXPECT_EQ(view_of(c, cb, kTags)->removed->size, 0u);
  EXPECT_EQ(view_of(block, b, kTags)->removed->size, 1u);

  // Nested blocks are cloned with their own handles.
  EXPECT_NE(field_get_object(c, cb, kStats), field_get_object(block, b, kStats));
  EXPECT_EQ(hp(c, cb), 44);
  ASSERT_EQ(field_array_count(c, ca, kChildren), 1);
  const BlockStruct child = field_get_object(c, ca, kChildren, 0);
  EXPECT_TRUE(valid(child));
  EXPECT_NE(child, field_get_object(block, a, kChildren, 0));

  // Changes to either side stay there.
  field_set_value(c, ca, kSpeed, 0, 9.0);
  set_hp(c, cb, 1);
  field_set_value(c, cb, kTags, 0, (i32)-1);
  EXPECT_EQ(field_get_number(block, a, kSpeed), 3.0);
  EXPECT_EQ(hp(block, b), 44);
  EXPECT_NE(as_i32(field_get_element(block, b, kTags, 0)), -1);
}

TEST_F(SnapshotTest, InstanceSnapshotRestoresArraysAndNestedBlocks) {
  // An instance placed ahead of the one under test makes sure the snapshot picks the right row and
  // not simply the first.
  add(block, 1);
  const BlockInstance i = add(block, 2);
  field_set_value(block, i, kSpeed, 0, 2.0);
  set_hp(block, i, 20);
  const BlockStruct snap = snapshot_instance(block, i);
  ASSERT_NE(snap, 0u);
  ASSERT_EQ(instance_count(snap), 1);
  const BlockInstance s = get_instance_at(snap, 0);
  EXPECT_EQ(get_handle(snap, s), 2u);
  EXPECT_EQ(field_get_number(snap, s, kSpeed), 2.0);
  EXPECT_EQ(field_get_modified(snap, s, kSpeed), 1);
  // Row 0 of the snapshot still holds the schema default 1.5; the captured 2.0 belongs to its one
  // real instance.
  EXPECT_EQ(field_get_number(snap, 0, kSpeed), 1.5);

  // Each of the four fields is changed after the snapshot, so applying it must refill the cleared
  // array, reset two values and remove the child added here.
  field_set_value(block, i, kSpeed, 0, 5.0);
  field_array_clear(block, i, kTags);
  set_hp(block, i, 99);
  field_array_add(block, i, kChildren);
  EXPECT_TRUE(apply_snapshot(block, i, snap));
  EXPECT_EQ(field_get_number(block, i, kSpeed), 2.0);
  ASSERT_EQ(field_array_count(block, i, kTags), 2);
  EXPECT_EQ(as_i32(field_get_element(block, i, kTags, 1)), 8);
  EXPECT_EQ(hp(block, i), 20);
  EXPECT_EQ(field_array_count(block, i, kChildren), 0);
  // The snapshot itself is untouched by the apply and later changes.
  set_hp(block, i, 5);
  EXPECT_EQ(hp(snap, s), 20);
}

TEST_F(SnapshotTest, ApplyingSnapshotsOfAnotherTypeOrFieldLayout) {
  const BlockInstance i = add(block, 0);
  field_set_value(block, i, kSpeed, 0, 4.0);
  // Another type: nothing changes.
  ASSERT_NE(define("other", R"(block = { fields = [ { name = "speed" type = "number" } ] })"), 0u);
  const BlockStruct other = create(vexa::id32("other"));
  field_set_value(other, add(other, 0), 0, 0, 8.0);
  // Refused because the type ids differ, even though both blocks have a number field called speed.
  EXPECT_FALSE(apply_snapshot(block, i, snapshot_instance(other, get_instance_at(other, 0))));
  EXPECT_EQ(field_get_number(block, i, kSpeed), 4.0);

  // Same type, redefined: `speed` is now an int32 and is skipped; `tags` applies.
  ASSERT_NE(define("unit", R"(block = { fields = [
      { name = "speed" type = "int32" } { name = "tags" type = "[int32]" count = 2 } ] })"),
            0u);
  // `block` was created from the earlier definition and keeps its number field, while this one
  // gets the new layout. Both carry the same type name, so the apply is not refused.
  const BlockStruct changed = create(vexa::id32("unit"));
  const BlockInstance ci = add(changed, 0);
  field_set_value(changed, ci, 0, 0, (i32)3);
  field_array_add(changed, ci, 1);
  // Succeeds although one field was skipped, so true does not mean that each field was taken over.
  // The one element of `tags` replaces the two defaults.
  EXPECT_TRUE(apply_snapshot(block, i, snapshot_instance(changed, ci)));
  EXPECT_EQ(field_get_number(block, i, kSpeed), 4.0);
  EXPECT_EQ(field_array_count(block, i, kTags), 1);
}

TEST_F(SnapshotTest, FieldSnapshotHoldsOneFieldWithItsAttributes) {
  const BlockInstance i = add(block, 3);
  field_set_value(block, i, kSpeed, 0, 6.0);
  const BlockStruct snap = snapshot_field(block, i, kSpeed);
  ASSERT_NE(snap, 0u);
  ASSERT_EQ(field_count(snap), 1);
  EXPECT_EQ(field_name(snap, 0), vexa::id32("speed"));
  EXPECT_EQ(field_type(snap, 0), BlockFieldType::number);
  EXPECT_EQ(field_get_group(snap, 0), vexa::id32("g"));
  EXPECT_EQ(field_get_tag(snap, 0), vexa::id32("t"));
  EXPECT_EQ(field_get_display(snap, 0), vexa::id32("Speed"));
  ASSERT_EQ(instance_count(snap), 1);
  EXPECT_EQ(get_handle(snap, get_instance_at(snap, 0)), 3u);
  // The chosen field is index 0 in the snapshot, whatever its index was in the source.
  EXPECT_EQ(field_get_number(snap, get_instance_at(snap, 0), 0), 6.0);
  EXPECT_EQ(field_get_number(snap, 0, 0), 1.5);
  // The defaults row cannot be captured as an instance, and index 9 is past the four fields. Both
  // give 0 instead of a block.
  EXPECT_EQ(snapshot_field(block, 0, kSpeed), 0u);
  EXPECT_EQ(snapshot_field(block, i, 9), 0u);
}

TEST_F(SnapshotTest, AppendThreeOntoTwo) {
  const BlockInstance a = add(block, 1);
  add(block, 2);
  field_set_value(block, a, kSpeed, 0, 1.0);
  const BlockStruct from = create(vexa::id32("unit"));
  // Handle, speed and hp share one number per row, so a column that got out of step with the
  // others is easy to spot.
  for (u32 h : {10u, 11u, 12u}) {
    const BlockInstance i = add(from, h);
    field_set_value(from, i, kSpeed, 0, (f64)h);
    set_hp(from, i, (i32)h);
  }
  // Setting the speed marked it as modified, so the flag is cleared afterwards, and only on the
  // middle instance. The check for k == 1 below depends on this.
  field_set_modified(from, get_instance_at(from, 1), kSpeed, 0);
  EXPECT_TRUE(append(block, from));
  ASSERT_EQ(instance_count(block), 5);
  for (int k = 0; k < 3; ++k) {
    // The two existing instances keep positions 0 and 1, and the appended ones follow in their own
    // order at 2, 3 and 4.
    const BlockInstance i = get_instance_at(block, 2 + k);
    EXPECT_EQ(get_handle(block, i), 10u + (u32)k);
    EXPECT_EQ(field_get_number(block, i, kSpeed), 10.0 + k);
    EXPECT_EQ(field_get_modified(block, i, kSpeed), k == 1 ? 0 : 1);
    EXPECT_EQ(hp(block, i), 10 + k);
    // Appending copies nested blocks, so later changes in `from` do not reach `block`.
    EXPECT_NE(field_get_object(block, i, kStats), field_get_object(from, get_instance_at(from, k), kStats));
    EXPECT_EQ(field_array_count(block, i, kTags), 2);
  }
  EXPECT_EQ(field_get_number(block, a, kSpeed), 1.0);
  // Removing an appended instance keeps the columns aligned.
  EXPECT_TRUE(remove(block, get_instance_at(block, 2)));
  // Removal moves the last row into the gap instead of shifting the rest. Handles 1, 2, 10, 11, 12
  // become 1, 2, 12, 11, so positions must be looked up again after a removal.
  EXPECT_EQ(get_handle(block, get_instance_at(block, 2)), 12u);
  EXPECT_EQ(field_get_number(block, get_instance_at(block, 2), kSpeed), 12.0);
}

TEST_F(SnapshotTest, HasInstance) {
  const BlockInstance a = add(block, 0), b = add(block, 0);
  EXPECT_TRUE(has_instance(block, a));
  // 0 addresses the defaults in other calls, but it does not count as an instance.
  EXPECT_FALSE(has_instance(block, 0));
  ASSERT_TRUE(remove(block, a));
  EXPECT_FALSE(has_instance(block, a));
  EXPECT_TRUE(has_instance(block, b));
  EXPECT_FALSE(has_instance(block, 0x1FFFFF));
}

// Blocks a and b refer to each other. Cloning a copies a, then b, and writes 0 where b points back
// to a, so the copy ends there instead of recursing forever.
TEST_F(SnapshotTest, ReferenceCyclesCopyAsZero) {
  ASSERT_NE(define("node", R"(block = { fields = [ { name = "next" type = "ref" } ] })"), 0u);
  const BlockStruct a = create(vexa::id32("node"));
  const BlockStruct b = create(vexa::id32("node"));
  field_set_value(a, add(a, 0), 0, 0, b);
  field_set_value(b, add(b, 0), 0, 0, a);
  BlockStructData* copy = clone_block(vx::memory::default_allocator(), get_data(a));
  ASSERT_NE(copy, nullptr);
  const BlockStruct b2 = field_get_object(copy->handle, get_instance_at(copy->handle, 0), 0);
  ASSERT_TRUE(valid(b2));
  // The referenced block is duplicated as well; the clone does not share b with the source.
  EXPECT_NE(b2, b);
  EXPECT_EQ(field_get_object(b2, get_instance_at(b2, 0), 0), 0u);
  // The writers stop at the cycle as well.
  u64 size = 0;
  // Returning at all is the point here, since following the cycle would never finish. The contents
  // are not compared.
  u8* bytes = compile_to_bytes(a, &size);
  ASSERT_NE(bytes, nullptr);
  vx::memory::default_allocator().deallocate(bytes);
  char* text = compile_to_vx(a);
  ASSERT_NE(text, nullptr);
  std::free(text);
}
