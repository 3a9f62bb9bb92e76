// The typed block store behind the scripts' Block class.

#include <set>

#include "blocks_fixture.h"
#include "tools/pack/vexa.pack.h"

using blocks_test::BlocksTest;
using blocks_test::contains;
using blocks_test::LogCapture;
using vexa::block::BlockFieldType;
namespace store = vexa::block;

namespace {

// Fields are looked up by the hash of their name, so these constants serve both when a field is
// added and when a slot value is read or written.
const vexa::ID32 kAlive = vexa::hash32("alive");
const vexa::ID32 kSpeed = vexa::hash32("speed");
const vexa::ID32 kPos = vexa::hash32("pos");

class StoreTest : public BlocksTest {
 protected:
  // A block with a boolean `alive` (default true) and a number `speed` (default 1.5).
  u32 make_block(vexa::ID32 type = 0) {
    // `alive` goes in first and `speed` second. Tests that look into get_data(b)->fields by index,
    // such as fields[1] for `speed`, depend on this order.
    const u32 b = store::create();
    // A default is handed over as a bare pointer, so the variable must have the field's width:
    // four bytes for a boolean, an f64 for a number.
    const u32 yes = 1;
    const f64 speed = 1.5;
    EXPECT_TRUE(store::block_add_field(b, kAlive, BlockFieldType::boolean, &yes));
    EXPECT_TRUE(store::block_add_field(b, kSpeed, BlockFieldType::number, &speed));
    // With the default argument the type stays 0, which is also what a new block reports. Only
    // append compares types here, so the other tests can leave it out.
    store::set_type(b, type);
    return b;
  }
  vx::Array<u32> list(std::initializer_list<u32> items) {
    vx::Array<u32> a(vx::memory::default_allocator());
    for (u32 x : items) vx::array::push_back(a, x);
    return a;
  }
};

}  // namespace

TEST_F(StoreTest, NewBlockHasNoSlots) {
  const u32 b = store::create();
  ASSERT_NE(b, 0u);
  EXPECT_EQ(store::get_count(b), 0u);
  EXPECT_EQ(store::get_type(b), 0u);
  LogCapture log;
  // With no slots, index 0 already fails the upper bound, while -1 fails the lower one. Both give
  // the null slot 0, and each check leaves its own message.
  EXPECT_EQ(store::get_slot_at(b, 0), 0u);
  EXPECT_EQ(store::get_slot_at(b, -1), 0u);
  const std::string text = log.take();
  EXPECT_TRUE(contains(text, "index < slot_count"));
  EXPECT_TRUE(contains(text, "index >= 0"));
}

TEST_F(StoreTest, SlotsStartWithTheDefaults) {
  const u32 b = store::create();
  const f32 def[3] = {1, 2, 3};
  ASSERT_TRUE(store::block_add_field(b, kPos, BlockFieldType::float3, def));
  for (int i = 0; i < 3; ++i) store::add(b);
  EXPECT_EQ(store::get_count(b), 3u);
  for (int i = 0; i < 3; ++i) {
    // value_ptr gives untyped storage. The cast holds because `pos` is a float3, three f32 in a
    // row.
    const f32* v = (const f32*)store::value_ptr(b, store::get_slot_at(b, i), kPos);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], 1.f);
    EXPECT_EQ(v[1], 2.f);
    EXPECT_EQ(v[2], 3.f);
  }
  // A field added later gives the existing slots its default too.
  const f64 speed = 4;
  ASSERT_TRUE(store::block_add_field(b, kSpeed, BlockFieldType::float64, &speed));
  // Position 2 is the last of the three slots that existed before `speed`, so the default must
  // have reached the whole column and not just its start.
  EXPECT_EQ(store::get_number(b, store::get_slot_at(b, 2), kSpeed), 4.0);
}

TEST_F(StoreTest, BooleanDefaultIsNormalisedForNewSlots) {
  const u32 b = store::create();
  const u32 two = 2;
  ASSERT_TRUE(store::block_add_field(b, kAlive, BlockFieldType::boolean, &two));
  const u32 s = store::add(b);
  u32 stored;
  // The four bytes are read raw because get_bool would turn both 1 and 2 into true and hide
  // whether the stored value was normalised.
  std::memcpy(&stored, store::value_ptr(b, s, kAlive), 4);
  EXPECT_EQ(stored, 1u);
  EXPECT_TRUE(store::get_bool(b, s, kAlive));
  // The field's data begins with the default itself, ahead of the slot values. It keeps the 2 as
  // given; only the copy written into a new slot becomes 1.
  EXPECT_EQ(*(const u32*)store::get_data(b)->fields[0]->data, 2u);
}

TEST_F(StoreTest, UnsupportedTypesAreRefused) {
  const u32 b = store::create();
  LogCapture log;
  EXPECT_FALSE(store::block_add_field(b, kPos, BlockFieldType::int8, nullptr));
  EXPECT_FALSE(store::block_add_field(b, kPos, BlockFieldType::string, nullptr));
  EXPECT_TRUE(contains(log.take(), "unsupported field type"));
  // A refused field must not stay behind half added.
  EXPECT_EQ(store::get_data(b)->fields.size, 0u);
}

TEST_F(StoreTest, RemovalMovesTheLastSlotIntoTheHole) {
  const u32 b = make_block();
  // The slots sit at positions 0, 1, 2. Removing s1 moves s3 from position 2 to 0 and leaves s2 at
  // 1, so the order becomes s3, s2.
  const u32 s1 = store::add(b), s2 = store::add(b), s3 = store::add(b);
  store::set_number(b, s1, kSpeed, 10);
  store::set_number(b, s2, kSpeed, 20);
  store::set_number(b, s3, kSpeed, 30);
  store::set_bool(b, s3, kAlive, false);
  ASSERT_TRUE(store::destroy_slot(b, s1));
  EXPECT_EQ(store::get_count(b), 2u);
  EXPECT_EQ(store::get_slot_at(b, 0), s3);
  EXPECT_EQ(store::get_slot_at(b, 1), s2);
  // A handle follows its slot when the position changes: s3 still reads its own 30 and false from
  // its new place.
  EXPECT_EQ(store::get_number(b, s3, kSpeed), 30.0);
  EXPECT_FALSE(store::get_bool(b, s3, kAlive));
  EXPECT_EQ(store::get_number(b, s2, kSpeed), 20.0);
  EXPECT_FALSE(store::valid_slot(b, s1));
  // The default takes one entry in front of the slots, so two live slots make a size of 3.
  EXPECT_EQ(store::get_data(b)->fields[1]->size, 3u);

  LogCapture log;
  // s1 is now stale although its old position is occupied again. Removal and writing report false,
  // reading gives 0, and s3, which took over the position, keeps its 30.
  EXPECT_FALSE(store::destroy_slot(b, s1));
  EXPECT_EQ(store::get_number(b, s1, kSpeed), 0.0);
  EXPECT_FALSE(store::set_number(b, s1, kSpeed, 99));
  EXPECT_TRUE(contains(log.take(), "invalid slot handle"));
  EXPECT_EQ(store::get_number(b, s3, kSpeed), 30.0);
}

TEST_F(StoreTest, DestroySlotsRemovesAListInPositionOrder) {
  const u32 b = make_block();
  std::vector<u32> s;
  for (int i = 0; i < 5; ++i) {
    s.push_back(store::add(b));
    store::set_number(b, s.back(), kSpeed, i);
  }
  // The list is deliberately not in position order. Removing by swap shifts slots during the work,
  // yet exactly the slots with speeds 3, 0 and 4 must go.
  vx::Array<u32> gone = list({s[3], s[0], s[4]});
  store::destroy_slots(b, gone);
  EXPECT_EQ(store::get_count(b), 2u);
  // A set leaves open which survivor sits first, since the moves into holes decide that.
  std::set<f64> left;
  for (int i = 0; i < 2; ++i) left.insert(store::get_number(b, store::get_slot_at(b, i), kSpeed));
  EXPECT_EQ(left, (std::set<f64>{1, 2}));
}

TEST_F(StoreTest, UserHandlesThroughRemovals) {
  const u32 b = make_block();
  const u32 a = store::add(b), c = store::add(b);
  // An unknown user handle maps to slot 0, the null slot.
  EXPECT_EQ(store::get_slot(b, 7), 0u);
  store::set_handle(b, a, 7);
  EXPECT_EQ(store::get_slot(b, 7), a);
  EXPECT_EQ(store::get_handle(b, a), 7u);
  // The handle moves to another slot; removing the first slot keeps the move.
  store::set_handle(b, c, 7);
  // `a` carried 7 before `c` did. Its removal must not erase the lookup entry that now belongs to
  // `c`.
  store::destroy_slot(b, a);
  EXPECT_EQ(store::get_slot(b, 7), c);
  store::destroy_slot(b, c);
  EXPECT_EQ(store::get_slot(b, 7), 0u);

  const u32 x = store::add(b), y = store::add(b);
  // The two lists are paired by index, x with 21 and y with 22, so they must have the same length.
  EXPECT_TRUE(store::set_handles(b, list({x, y}), list({21, 22})));
  EXPECT_EQ(store::get_slot(b, 22), y);
  LogCapture log;
  EXPECT_FALSE(store::set_handles(b, list({x}), list({1, 2})));
  EXPECT_TRUE(contains(log.take(), "vx::array::size(slots) == vx::array::size(handles)"));
}

TEST_F(StoreTest, FilterHandlesByPosition) {
  const u32 b = make_block();
  // The slot for handle 6 is added first and takes position 0, the one for 5 takes position 1.
  // Sorting by handle value would therefore give the opposite order and fail.
  const u32 s6 = store::add(b), s5 = store::add(b);
  store::set_handle(b, s6, 6);
  store::set_handle(b, s5, 5);
  for (int descending : {0, 1}) {
    // The call shortens this list in place: 9 has no slot and drops out, leaving two entries. That
    // is why it is built anew for each direction.
    vx::Array<u32> handles = list({5, 9, 6});
    vx::Array<u32> out(vx::memory::default_allocator());
    store::filter_handles(b, handles, out, descending);
    EXPECT_EQ(handles.size, 2u);
    ASSERT_EQ(out.size, 2u);
    EXPECT_EQ(out[0], descending ? s5 : s6);
    EXPECT_EQ(out[1], descending ? s6 : s5);
  }
}

TEST_F(StoreTest, AppendCopiesValuesAndHandles) {
  const vexa::ID32 type = vexa::hash32("enemy");
  // Both blocks get the same type because append refuses a source of another type.
  const u32 to = make_block(type), from = make_block(type);
  store::set_number(to, store::add(to), kSpeed, 1);
  for (u32 h : {11u, 12u}) {
    const u32 s = store::add(from);
    store::set_handle(from, s, h);
    // The speeds come out as 110 and 120, which tells the copied slots apart from the one already
    // in `to`.
    store::set_number(from, s, kSpeed, h * 10.0);
  }
  vx::Array<u32> out(vx::memory::default_allocator());
  ASSERT_TRUE(store::append(to, from, out));
  ASSERT_EQ(out.size, 2u);
  EXPECT_EQ(store::get_count(to), 3u);
  EXPECT_EQ(store::get_number(to, store::get_slot_at(to, 0), kSpeed), 1.0);
  // `out` holds the new slots as handles of `to`, in source order. The old slot stays at position
  // 0.
  EXPECT_EQ(store::get_number(to, out[0], kSpeed), 110.0);
  EXPECT_EQ(store::get_number(to, out[1], kSpeed), 120.0);
  EXPECT_EQ(store::get_handle(to, out[1]), 12u);
  EXPECT_EQ(store::get_slot(to, 11), out[0]);

  // This block has the same two fields as `to`, so the type id alone causes the refusal, and `to`
  // keeps its three slots.
  const u32 other = make_block(vexa::hash32("friend"));
  LogCapture log;
  EXPECT_FALSE(store::append(to, other, out));
  EXPECT_TRUE(contains(log.take(), "check failed: to.type == from.type"));
  EXPECT_EQ(store::get_count(to), 3u);
}

TEST_F(StoreTest, TypedAccessMisuseIsReported) {
  const u32 b = make_block();
  const u32 s = store::add(b);
  LogCapture log;
  // Four kinds of misuse: a number read from a boolean, a boolean written to a number, a key the
  // block lacks, and a block handle that does not exist. Each returns zero or false and logs the
  // failed check.
  EXPECT_EQ(store::get_number(b, s, kAlive), 0.0);
  EXPECT_FALSE(store::set_bool(b, s, kSpeed, true));
  EXPECT_FALSE(store::get_bool(b, s, kPos));
  EXPECT_EQ(store::get_number(0x7777, s, kSpeed), 0.0);
  const std::string text = log.take();
  EXPECT_TRUE(contains(text, "get_number / check failed: type == id32(\"float64\") || type == id32(\"number\")"));
  EXPECT_TRUE(contains(text, "set_bool / check failed: type == id32(\"boolean\")"));
  EXPECT_TRUE(contains(text, "get_bool / check failed: field"));
  EXPECT_TRUE(contains(text, "invalid block handle 0x7777 (check failed: parray::valid(*this, i))"));
  // set_value quietly ignores unknown user handles and keys.
  const f64 v = 8;
  // The first call has no slot behind 1234, the second finds the slot but no `pos` field. Only the
  // third writes, and its f64 matches the number field.
  store::set_value(b, 1234, kSpeed, &v);
  store::set_handle(b, s, 3);
  store::set_value(b, 3, kPos, &v);
  store::set_value(b, 3, kSpeed, &v);
  EXPECT_EQ(store::get_number(b, s, kSpeed), 8.0);
}

namespace {

// type, 2 fields: alive (boolean, default 1), speed (number, default 2.5).
vexa::pack::Bytes definition_bytes() {
  // Each default takes the width of its type, so the whole definition is 8 + 12 + 16 = 36 bytes.
  vexa::pack::ByteWriter w;
  w.u32(vexa::hash32("mover"));
  w.u32(2);
  w.u32(kAlive);
  w.u32((u32)BlockFieldType::boolean);
  w.u32(1);
  w.u32(kSpeed);
  w.u32((u32)BlockFieldType::number);
  w.f64(2.5);
  return w.bytes;
}

}  // namespace

TEST_F(StoreTest, DefinitionAndSlotsFromBytes) {
  const u32 b = store::create();
  vexa::pack::Bytes def = definition_bytes();
  vexa::ByteReader reader(def.data(), def.size());
  ASSERT_TRUE(store::define_from_bytes(b, reader));
  EXPECT_EQ(reader.offset, def.size());
  EXPECT_EQ(store::get_type(b), vexa::hash32("mover"));

  vexa::pack::ByteWriter w;
  // A record is one leading u32 followed by the values in field order, 16 bytes in all. The two
  // slots get false with 10 and true with 11.
  for (int i = 0; i < 2; ++i) {
    w.u32(0xDEAD);  // skipped
    w.u32(i);
    w.f64(10.0 + i);
  }
  w.u32(0xFFFF);  // not read
  vexa::ByteReader values(w.bytes.data(), w.bytes.size());
  vx::Array<u32> out(vx::memory::default_allocator());
  ASSERT_TRUE(store::read_instances(b, 2, out, values));
  EXPECT_EQ(values.offset, 2u * (4 + 4 + 8));
  ASSERT_EQ(out.size, 2u);
  EXPECT_FALSE(store::get_bool(b, out[0], kAlive));
  EXPECT_TRUE(store::get_bool(b, out[1], kAlive));
  EXPECT_EQ(store::get_number(b, out[1], kSpeed), 11.0);
  EXPECT_EQ(store::get_count(b), 2u);
  // Read slots are tied to no user handle: the skipped bytes are not one.
  for (u32 k = 0; k < out.size; ++k) EXPECT_EQ(store::get_handle(b, out[k]), 0u) << k;
  EXPECT_EQ(store::get_slot(b, 0xDEAD), 0u);
  // A slot added afterwards starts with the definition's defaults.
  const u32 s = store::add(b);
  EXPECT_TRUE(store::get_bool(b, s, kAlive));
  EXPECT_EQ(store::get_number(b, s, kSpeed), 2.5);
}

TEST_F(StoreTest, TruncatedBytesAreRefused) {
  const vexa::pack::Bytes def = definition_bytes();
  // This tries every prefix from 0 to 35 bytes. The full length is left out because it is
  // accepted.
  for (size_t cut = 0; cut < def.size(); ++cut) {
    SCOPED_TRACE(cut);
    const u32 b = store::create();
    vexa::ByteReader reader(def.data(), cut);
    LogCapture log;
    EXPECT_FALSE(store::define_from_bytes(b, reader));
    EXPECT_TRUE(contains(log.take(), "definition refused"));
    // Even when the type and the first field were complete, as with 20 bytes, nothing is kept and
    // the reader is back at its start.
    EXPECT_EQ(store::get_type(b), 0u);
    EXPECT_EQ(store::get_data(b)->fields.size, 0u);
    EXPECT_EQ(reader.offset, 0u);
  }
  // A field count far beyond the data.
  vexa::pack::ByteWriter w;
  w.u32(1);
  w.u32(0x7FFFFFFF);
  const u32 b = store::create();
  vexa::ByteReader huge(w.bytes.data(), w.bytes.size());
  LogCapture log;
  EXPECT_FALSE(store::define_from_bytes(b, huge));
  // An unsupported type.
  vexa::pack::ByteWriter u;
  u.u32(1);
  u.u32(1);
  u.u32(kPos);
  u.u32((u32)BlockFieldType::int8);
  // The four default bytes are there so that the refusal comes from the type and not from missing
  // data.
  u.u32(0);
  vexa::ByteReader unsupported(u.bytes.data(), u.bytes.size());
  EXPECT_FALSE(store::define_from_bytes(b, unsupported));
  EXPECT_TRUE(contains(log.take(), "unknown field type in block"));

  // Slot values shorter than n slots add nothing.
  vexa::ByteReader full(def.data(), def.size());
  ASSERT_TRUE(store::define_from_bytes(b, full));
  // Two slots need 32 bytes. These 20 would fill the first slot completely, yet it is not added
  // either.
  const u8 short_values[20] = {};
  vexa::ByteReader values(short_values, sizeof short_values);
  vx::Array<u32> out(vx::memory::default_allocator());
  LogCapture log2;
  EXPECT_FALSE(store::read_instances(b, 2, out, values));
  EXPECT_EQ(store::get_count(b), 0u);
  EXPECT_EQ(out.size, 0u);
}

TEST_F(StoreTest, DestroyReleasesABlock) {
  const u32 b = make_block();
  store::add(b);
  store::destroy(b);
  EXPECT_FALSE(store::valid(b));
  LogCapture log;
  // Asking a destroyed handle for its count gives 0 and a message, whereas valid answers the
  // question directly.
  EXPECT_EQ(store::get_count(b), 0u);
  EXPECT_TRUE(contains(log.take(), "invalid block handle"));
}
