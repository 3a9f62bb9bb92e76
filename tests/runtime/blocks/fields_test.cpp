// Field access by type, array operations, modified flags and change events as
// the tick queue delivers them.

#include <cctype>
#include <climits>

#include "blocks_fixture.h"
#include "vexa.log.h"

using namespace vexa::blocks;
using blocks_test::BlocksTest;
using blocks_test::contains;
using blocks_test::Event;
using blocks_test::LogCapture;

namespace {

// `list` starts with one element, 5, in room for two, and `inners` starts empty; the index and
// count checks below rely on both.
const char* kThing = R"(block = {
  types = [
    { name = "mode" options = ["a", "b"] }
    { name = "inner" fields = [ { name = "v" type = "int32" } ] }
  ]
  fields = [
    { name = "alive" type = "boolean" default = true }
    { name = "speed" type = "number" default = 2 }
    { name = "pos" type = "float2" }
    { name = "dir" type = "float3" }
    { name = "tint" type = "color" default = [1, 1, 1, 1] }
    { name = "big" type = "f64vec3" }
    { name = "name" type = "string" }
    { name = "mode" type = ".mode" default = "a" }
    { name = "inner" type = ".inner" }
    { name = "target" type = "link" }
    { name = "list" type = "[int32]" count = 2 default = [5] }
    { name = "inners" type = "[.inner]" count = 2 }
    { name = "other" type = "ref" }
    { name = "small" type = "int8" }
  ] })";

// The values are field indexes, so the order must match the `fields` list in kThing. A field added
// in the middle there has to be added at the same place here.
enum Field { kAlive, kSpeed, kPos, kDir, kTint, kBig, kName, kMode, kInner, kTarget, kList, kInners, kOther, kSmall };

// Gives each test a "thing" block with one added instance, `inst`, beside instance 0, which holds
// the defaults. Changes only queue events, so a test connects `events` with record() before the
// change and collects them afterwards with take_events().
class FieldsTest : public BlocksTest {
 protected:
  // The base SetUp has to come first, as define and create need its state. If the schema is
  // refused, the ASSERT ends SetUp and the test body does not run.
  void SetUp() override {
    BlocksTest::SetUp();
    ASSERT_NE(define("thing", kThing), 0u);
    block = create(vexa::id32("thing"));
    inst = add(block, 0);
  }
  // Runs the queue, then swaps the recorded events out. `events` stays the same object, so the
  // listener goes on filling it and the next call returns only what happened since this one.
  std::vector<Event> take_events() {
    run_queue();
    std::vector<Event> out;
    out.swap(events);
    return out;
  }
  // A member cannot be a default argument, so ~0u stands for `inst`. Passing 0 is different: it
  // names the defaults instance.
  Event ev(const char* kind, int field, int index, BlockInstance i = ~0u, bool transient = false) {
    return Event{vexa::hash32(kind), block, i == ~0u ? inst : i, field, index, transient};
  }
  BlockStruct block = 0;
  BlockInstance inst = 0;
  std::vector<Event> events;
};

}  // namespace

TEST_F(FieldsTest, TypedAccess) {
  EXPECT_TRUE(field_get_bool(block, inst, kAlive));
  EXPECT_EQ(field_get_number(block, inst, kSpeed), 2.0);
  EXPECT_EQ(field_get_vec4(block, inst, kTint).w, 1.f);

  // Setters are chosen by the byte width of the value and not by the field type: 8 bytes serve
  // both the double in `speed` and the two floats in `pos`. Strings and links are written as plain
  // 32-bit values.
  EXPECT_TRUE(field_set_bool(block, inst, kAlive, 0, false));
  EXPECT_TRUE(field_set_scalar8(block, inst, kSpeed, 0, 4.5));
  const Vec2 pos{1, 2};
  const Vec3 dir{3, 4, 5};
  const Vec4 tint{0.5f, 0.25f, 0, 1};
  // 1e100 does not fit in a float, so reading it back unchanged shows that the field keeps
  // doubles.
  const DVec3 big{1e100, 2, 3};
  EXPECT_TRUE(field_set_bytes8(block, inst, kPos, 0, &pos));
  EXPECT_TRUE(field_set_bytes12(block, inst, kDir, 0, &dir));
  EXPECT_TRUE(field_set_bytes16(block, inst, kTint, 0, &tint));
  EXPECT_TRUE(field_set_bytes24(block, inst, kBig, 0, &big));
  EXPECT_TRUE(field_set_scalar4(block, inst, kName, 0, vexa::hash32("bob")));
  EXPECT_TRUE(field_set_scalar4(block, inst, kTarget, 0, 77u));
  EXPECT_TRUE(field_set_scalar1(block, inst, kSmall, 0, (i8)-3));

  EXPECT_FALSE(field_get_bool(block, inst, kAlive));
  EXPECT_EQ(field_get_number(block, inst, kSpeed), 4.5);
  EXPECT_EQ(field_get_vec2(block, inst, kPos).y, 2.f);
  EXPECT_EQ(field_get_vec3(block, inst, kDir).z, 5.f);
  EXPECT_EQ(field_get_vec4(block, inst, kTint).y, 0.25f);
  EXPECT_EQ(field_get_dvec3(block, inst, kBig).x, 1e100);
  EXPECT_EQ(field_get_id32(block, inst, kName), vexa::hash32("bob"));
  EXPECT_EQ(field_get_id32(block, inst, kMode), vexa::hash32("a"));
  EXPECT_NE(field_get_object(block, inst, kInner), 0u);
  EXPECT_EQ(field_get_link(block, inst, kTarget), 77u);
  EXPECT_EQ((i8)field_get(block, inst, kSmall).value[0], -3);
  // The defaults stay.
  EXPECT_EQ(field_get_number(block, 0, kSpeed), 2.0);
}

// Each case makes one bad call and checks two things: a neutral result came back, and the log
// names the condition that failed. The messages quote the checks literally, so rewording a check
// means changing its text here.
TEST_F(FieldsTest, WrongAccessIsRefused) {
  struct Case {
    std::function<bool()> call;  // true when the safe result came back
    const char* message;
  };
  // `list` holds a single element, so index 1 is already out of range for a removal. `kSmall` is
  // an int8, and field_get_number does not convert it; the four-byte write to `speed` fails on
  // size alone.
  const Case cases[] = {
      {[&] { return field_get_number(block, inst, kSmall) == 0.0; },
       "value.type == BlockFieldType::number || value.type == BlockFieldType::float64"},
      {[&] { return !field_get_bool(block, inst, kSpeed); }, "value.type == BlockFieldType::boolean"},
      {[&] { return field_get_vec2(block, inst, kDir).x == 0.f; },
       "value.type == BlockFieldType::f32vec2 || value.type == BlockFieldType::float2"},
      {[&] { return field_get_id32(block, inst, kAlive) == 0u; }, "value.type == BlockFieldType::ID32"},
      {[&] { return field_get_object(block, inst, kName) == 0u; }, "value.type == BlockFieldType::object"},
      {[&] { return field_get_link(block, inst, kName) == 0u; }, "value.type == BlockFieldType::link"},
      {[&] { return field_get_dvec3(block, inst, kDir).x == 0.0; }, "value.type == BlockFieldType::f64vec3"},
      {[&] { return !field_set_scalar4(block, inst, kSpeed, 0, 1u); }, "value_size == field_size"},
      {[&] { return !field_set_scalar4(block, inst, kList, 3, 1); },
       "array_index >= 0 && array_index < array_size"},
      {[&] { return field_get(block, inst, 99).type == (BlockFieldType)0; },
       "field_index >= 0 && field_index < vx::array::size(root->field_id)"},
      {[&] { return !field_set_bool(block + 1000, inst, kAlive, 0, true); }, "invalid block handle"},
      {[&] { return !field_set_bool(block, inst + 7, kAlive, 0, true); }, "invalid instance handle"},
      {[&] { field_array_remove(block, inst, kList, 1); return true; }, "array_index >= 0 && array_index < array_size"},
      {[&] { field_array_swap(block, inst, kList, 0, 4); return true; }, "array_index_to >= 0 && array_index_to < array_size"},
      {[&] { return field_array_get_element_order(block, inst, kList, 2) == -1; }, "view->element_order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh capture for each case keeps a message logged by one case from satisfying the next.
    LogCapture log;
    const bool safe = c.call();
    const std::string text = log.take();
    EXPECT_TRUE(safe);
    EXPECT_TRUE(contains(text, c.message)) << text;
  }
  EXPECT_TRUE(take_events().empty());
}

TEST_F(FieldsTest, FieldSetEventsArriveFromTheTickQueue) {
  record(block, events);
  // The flag travels with the events of this instance. The event for instance 0 below still
  // arrives as not transient.
  ASSERT_TRUE(set_transient(block, inst, true));
  // `speed` is not an array, so the array index 5 is ignored and the event reports -1.
  field_set_scalar8(block, inst, kSpeed, 5, 3.0);
  field_set_scalar8(block, 0, kSpeed, 0, 7.0);
  field_set_scalar4(block, inst, kList, 0, (i32)9);
  EXPECT_TRUE(events.empty()) << "never delivered during the change";
  EXPECT_EQ(take_events(), (std::vector<Event>{ev("field.set", kSpeed, -1, inst, true), ev("field.set", kSpeed, -1, 0),
                                               ev("field.set", kList, 0, inst, true)}));
  EXPECT_EQ(field_get_number(block, 0, kSpeed), 7.0);
  EXPECT_STREQ(vexa::names::find(vexa::hash32("array.swap")), "array.swap");
}

TEST_F(FieldsTest, ArrayOperationEventSequences) {
  record(block, events);
  // Growing from 1 to 3 reports each new index in rising order and then one resize with index -1.
  // Shrinking back removes from the end, so 2 is reported before 1.
  field_array_resize(block, inst, kList, 3);
  EXPECT_EQ(take_events(), (std::vector<Event>{ev("array.add", kList, 1), ev("array.add", kList, 2),
                                               ev("array.resize", kList, -1)}));
  field_array_resize(block, inst, kList, 1);
  EXPECT_EQ(take_events(), (std::vector<Event>{ev("array.remove", kList, 2), ev("array.remove", kList, 1),
                                               ev("array.resize", kList, -1)}));
  field_array_resize(block, inst, kList, 3);
  take_events();
  // A swap is one call but two events, one for each index, with the destination 2 before the
  // source 0. A clear, in contrast, sends one event and no removals.
  field_array_swap(block, inst, kList, 0, 2);
  EXPECT_EQ(take_events(), (std::vector<Event>{ev("array.swap", kList, 2), ev("array.swap", kList, 0)}));
  field_array_clear(block, inst, kList);
  EXPECT_EQ(take_events(), (std::vector<Event>{ev("array.clear", kList, -1)}));
  // Silent operations.
  field_array_add(block, inst, kList);
  // Throws away the event of the add, so that anything seen after the next three calls would be
  // theirs.
  take_events();
  field_array_set_element_order(block, inst, kList, 0, 4);
  field_array_set_element_id(block, inst, kList, 0, ElementId{"abcdef"});
  field_set_modified(block, inst, kList, 0);
  EXPECT_TRUE(take_events().empty());
  // More elements than an array can hold: refused before anything changes.
  LogCapture log;
  // The check compares the count as u32, so a negative count would fail it as well. The count
  // stays at the one element added above.
  field_array_resize(block, inst, kList, (int)kMaxArrayElements + 1);
  EXPECT_TRUE(contains(log.take(), "field_array_resize / check failed: (u32)count <= kMaxArrayElements"));
  EXPECT_EQ(field_array_count(block, inst, kList), 1);
  EXPECT_TRUE(take_events().empty());
  // Not an array: only the resize event.
  field_array_resize(block, inst, kSpeed, 3);
  EXPECT_EQ(take_events(), (std::vector<Event>{ev("array.resize", kSpeed, -1)}));
}

TEST_F(FieldsTest, ArrayAddGivesARandomIdAndAZeroValue) {
  ASSERT_EQ(field_array_count(block, inst, kList), 1);
  // Clears the flags first, so that the 1 on the new element and the 0 on the old one can only be
  // the work of the add.
  field_set_modified(block, inst, kList, 0);
  field_array_add(block, inst, kList);
  ASSERT_EQ(field_array_count(block, inst, kList), 2);
  const ElementId id = field_array_get_element_id(block, inst, kList, 1);
  ASSERT_EQ(std::strlen(id.id), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isalnum((unsigned char)id.id[i]));
  EXPECT_EQ(field_get_element(block, inst, kList, 1).value[0], 0) << "zero, not the default 5";
  EXPECT_EQ(field_get_element_modified(block, inst, kList, 1), 1);
  EXPECT_EQ(field_get_element_modified(block, inst, kList, 0), 0);
  EXPECT_EQ(field_array_get_element_order(block, inst, kList, 1), 1);
  EXPECT_EQ(field_array_index_of_element_id(block, inst, kList, id), 1);
  // An empty id finds nothing. It gives -1, just like an unknown id or a field that is not an
  // array.
  EXPECT_EQ(field_array_index_of_element_id(block, inst, kList, ElementId{}), -1);
  EXPECT_EQ(field_array_index_of_element_id(block, inst, kList, ElementId{"nosuch"}), -1);
  EXPECT_EQ(field_array_index_of_element_id(block, inst, kSpeed, id), -1) << "not an array";
  // Arrays of objects get a nested block per element.
  field_array_add(block, inst, kInners);
  const BlockStruct nested = field_get_object(block, inst, kInners, 0);
  ASSERT_NE(nested, 0u);
  EXPECT_EQ(instance_count(nested), 1);
}

TEST_F(FieldsTest, ArrayQuestionsOnOtherFields) {
  EXPECT_EQ(field_array_count(block, inst, kSpeed), -1);
  EXPECT_EQ(field_array_capacity(block, inst, kSpeed), -1);
  EXPECT_EQ(field_array_get_element_order(block, inst, kSpeed, 0), -1);
  EXPECT_EQ(field_array_get_element_id(block, inst, kSpeed, 0).id[0], 0);
  // Two different answers for "no range": a field that is not an array gives -1 and -1, while an
  // empty array gives min INT_MAX and max INT_MIN. Since -1 is also a possible order value,
  // callers should check the count first.
  const OrderRange none = field_array_get_element_order_range(block, inst, kSpeed);
  EXPECT_EQ(none.min, -1);
  EXPECT_EQ(none.max, -1);
  field_array_clear(block, inst, kList);
  const OrderRange empty = field_array_get_element_order_range(block, inst, kList);
  EXPECT_EQ(empty.min, INT_MAX);
  EXPECT_EQ(empty.max, INT_MIN);
  field_array_resize(block, inst, kList, 3);
  // After the resize the orders are 0, 1, 2. Changing the middle one makes them 0, -4, 2, hence
  // the range from -4 to 2.
  field_array_set_element_order(block, inst, kList, 1, -4);
  const OrderRange r = field_array_get_element_order_range(block, inst, kList);
  EXPECT_EQ(r.min, -4);
  EXPECT_EQ(r.max, 2);
  EXPECT_EQ(field_index(block, vexa::hash32("mode")), kMode);
  EXPECT_EQ(field_index(block, vexa::hash32("nope")), -1);
  EXPECT_EQ(field_name(block, kTint), vexa::hash32("tint"));
  EXPECT_EQ(field_type(block, kTint), BlockFieldType::color);
  EXPECT_EQ(field_count(block), 14);
  field_array_set_cleared(block, inst, kList, true);
  field_array_add_removed_id(block, inst, kList, ElementId{"xyzxyz"});
  // Field data holds one slot of _element_size bytes per instance. Slot 0 belongs to the defaults,
  // so the view of the first added instance sits one slot further on.
  const FSView* view = reinterpret_cast<const FSView*>(get_data(block)->fields[kList].field->data +
                                                      get_data(block)->fields[kList].field->_element_size);
  EXPECT_EQ(view->cleared, 1u);
  ASSERT_EQ(view->removed->size, 1u);
  EXPECT_STREQ((*view->removed)[0].id, "xyzxyz");
}

// The getter answers 0 for unchanged, 1 when the field itself is marked and 2 when only something
// inside it is. Inside means an array element or a field of a nested block.
TEST_F(FieldsTest, ModifiedFlagsOnThreeLevels) {
  EXPECT_EQ(field_get_modified(block, inst, kSpeed), 0);
  field_set_scalar8(block, inst, kSpeed, 0, 1.0);
  EXPECT_EQ(field_get_modified(block, inst, kSpeed), 1);
  EXPECT_EQ(field_get_modified(block, 0, kSpeed), 0);

  EXPECT_EQ(field_get_modified(block, inst, kList), 0);
  field_set_scalar4(block, inst, kList, 0, (i32)3);
  EXPECT_EQ(field_get_modified(block, inst, kList), 2) << "an element, not the array";
  field_array_add(block, inst, kList);
  // Element 1 is marked too, but the mark on the array itself takes precedence, so the answer is 1
  // and not 2.
  EXPECT_EQ(field_get_modified(block, inst, kList), 1);
  field_set_modified(block, inst, kList, 0);
  // A 0 here means that clearing the array also cleared its elements; a mark left on either of
  // them would give 2.
  EXPECT_EQ(field_get_modified(block, inst, kList), 0);
  field_set_element_modified(block, inst, kList, 1, 1);
  EXPECT_EQ(field_get_element_modified(block, inst, kList, 1), 1);
  EXPECT_EQ(field_get_modified(block, inst, kList), 2);

  // Nested object: something inside it changed.
  const BlockStruct inner = field_get_object(block, inst, kInner);
  EXPECT_EQ(field_get_modified(block, inst, kInner), 0);
  field_set_scalar4(inner, get_instance_at(inner, 0), 0, 0, (i32)8);
  EXPECT_EQ(field_get_modified(block, inst, kInner), 2);
  // Setting the flag of an object field passes through to the fields of the nested block, for 0
  // and for 1 alike.
  field_set_modified(block, inst, kInner, 0);
  EXPECT_EQ(field_get_modified(inner, get_instance_at(inner, 0), 0), 0);
  field_set_modified(block, inst, kInner, 1);
  EXPECT_EQ(field_get_modified(inner, get_instance_at(inner, 0), 0), 1);

  field_array_add(block, inst, kInners);
  EXPECT_EQ(field_get_modified(block, inst, kInners), 1);
  field_set_modified(block, inst, kInners, 0);
  EXPECT_EQ(field_get_modified(block, inst, kInners), 0);
  const BlockStruct element = field_get_object(block, inst, kInners, 0);
  field_set_scalar4(element, get_instance_at(element, 0), 0, 0, (i32)1);
  // The element's own flag, set by the add, stays: field_set_modified leaves
  // the flags of object elements alone.
  EXPECT_EQ(field_get_element_modified(block, inst, kInners, 0), 1);
  // The element's own flag was already 1 when the array read 0 above, so this 2 comes from the
  // value written inside the nested block.
  EXPECT_EQ(field_get_modified(block, inst, kInners), 2);
}

TEST_F(FieldsTest, ReferenceCyclesEnd) {
  // Two blocks whose ref fields name each other, and an object field naming
  // its own block.
  const BlockStruct peer = create(vexa::id32("thing"));
  const BlockInstance peer_inst = add(peer, 0);
  field_set_scalar4(block, inst, kOther, 0, peer);
  field_set_scalar4(peer, peer_inst, kOther, 0, block);
  // The object field now leads straight back to the block that holds it. Both the setter and the
  // getter follow such handles, so without a stop at blocks already visited these calls would not
  // return.
  field_set_scalar4(block, inst, kInner, 0, block);
  field_set_modified(block, inst, kInner, 0);
  EXPECT_EQ(field_get_modified(block, inst, kInner), 0);
  field_set_modified(block, inst, kOther, 0);
  EXPECT_EQ(field_get_modified(block, inst, kOther), 0);
  field_set_modified(block, inst, kOther, 1);
  // The mark went through the reference and reached the peer's fields. The ref itself then reads
  // as 2, a change inside, and not as 1.
  EXPECT_EQ(field_get_modified(peer, peer_inst, kSpeed), 1);
  EXPECT_EQ(field_get_modified(block, inst, kOther), 2);
}

TEST_F(FieldsTest, ListenersAndUnlisten) {
  std::vector<Event> second;
  const u32 first = record(block, events);
  const u32 other = record(block, second);
  EXPECT_NE(first, other);
  field_set_bool(block, inst, kAlive, 0, true);
  // Removed before the queue ran: the queued delivery is skipped.
  EXPECT_TRUE(unlisten(block, other));
  EXPECT_FALSE(unlisten(block, other));
  EXPECT_FALSE(unlisten(block, 0));
  field_set_bool(block, inst, kAlive, 0, true);
  // Both events belong to the first listener, one from before the unlisten and one from after it.
  EXPECT_EQ(take_events().size(), 2u);
  EXPECT_TRUE(second.empty());

  // A listener that changes the block: its events queue behind the others.
  std::vector<int> order;
  // Listeners run from the queue and not inside the setter. The write to `speed` made while kAlive
  // is delivered therefore lands behind kSmall, which was queued earlier, and the same run_queue
  // still delivers it.
  const u32 chain = listen(block, [&](vexa::ID32 kind, BlockStruct b, BlockInstance i, int field, int, bool) {
    order.push_back(field);
    if (field == kAlive) field_set_scalar8(b, i, kSpeed, 0, 9.0);
  });
  field_set_bool(block, inst, kAlive, 0, false);
  field_set_scalar1(block, inst, kSmall, 0, (i8)1);
  run_queue();
  EXPECT_EQ(order, (std::vector<int>{kAlive, kSmall, kSpeed}));
  EXPECT_TRUE(unlisten(block, chain));

  // A listener that removes itself while it runs.
  u32 self = 0;
  int calls = 0;
  // The handle is known only once listen has returned, so `self` is declared beforehand and
  // captured by reference. Two deliveries are queued, but the first removes the listener and the
  // second is skipped, which leaves one call.
  self = listen(block, [&](vexa::ID32, BlockStruct b, BlockInstance, int, int, bool) {
    ++calls;
    unlisten(b, self);
  });
  field_set_bool(block, inst, kAlive, 0, true);
  field_set_bool(block, inst, kAlive, 0, true);
  run_queue();
  EXPECT_EQ(calls, 1);
}

TEST_F(FieldsTest, ListenAndUnlistenLogTheirHandles) {
  // These lines are logged at debug level. The level is put back before the checks, so later tests
  // run with the usual one.
  vexa::runtime::set_log_level("debug");
  LogCapture log;
  const u32 h = listen(block, [](vexa::ID32, BlockStruct, BlockInstance, int, int, bool) {});
  EXPECT_TRUE(unlisten(block, h));
  EXPECT_FALSE(unlisten(block, h));
  const std::string text = log.take();
  vexa::runtime::set_log_level("info");
  const std::string b = std::to_string(block), l = std::to_string(h);
  // The newline closing each expected text pins the end of the line, so "count: 1" cannot match
  // the start of "count: 12".
  for (const std::string& line : std::vector<std::string>{
           "vexa / blocks / listen / block: " + b + ", handle: " + l + ", count: 1\n",
           "vexa / blocks / unlisten / block: " + b + ", handle: " + l + ", valid? true\n",
           "vexa / blocks / unlisten / block: " + b + ", handle: " + l + ", count: 0, ok? true\n",
           "vexa / blocks / unlisten / block: " + b + ", handle: " + l + ", valid? false\n",
       })
    EXPECT_TRUE(contains(text, line)) << line << text;
}

TEST_F(FieldsTest, BlocksWithoutListenersQueueNothing) {
  // The change comes before record() on purpose. If listeners were looked up only when the queue
  // runs, this event would still reach the new one.
  field_set_bool(block, inst, kAlive, 0, true);
  record(block, events);
  EXPECT_TRUE(take_events().empty());
}

TEST_F(BlocksTest, DeliveriesQueuedBeforeShutdownAreDropped) {
  const std::string text = R"(block = { fields = [ { name = "a" type = "int32" } ] })";
  std::vector<Event> before, after;
  ASSERT_NE(define("again", text), 0u);
  const BlockStruct b1 = create(vexa::id32("again"));
  const BlockInstance i1 = add(b1, 0);
  record(b1, before);
  field_set_scalar4(b1, i1, 0, 0, (i32)1);
  // One delivery for b1 is still queued at this point and has to be gone after the restart.
  shutdown();
  init();
  ASSERT_NE(define("again", text), 0u);
  const BlockStruct b2 = create(vexa::id32("again"));
  // The test needs the handle to repeat: with a different one, a stale delivery would miss the new
  // listener anyway and prove nothing.
  ASSERT_EQ(b2, b1) << "the same handle names a block of the new state";
  record(b2, after);
  run_queue();
  EXPECT_TRUE(before.empty());
  EXPECT_TRUE(after.empty());
}

TEST_F(FieldsTest, ArrayAddDrawsItsIdFromTheGenerator) {
  // The id is 6 draws of the global generator, each taken modulo 62 of the
  // digits and letters, first draw first: replay the draws on a copy.
  vexa::random::Well512State* global = vexa::random::global_state();
  ASSERT_NE(global, nullptr);
  vexa::random::seed(*global, 4242);
  // The copy is taken after seeding, so both states yield the same draws. Nothing may draw from
  // the global generator between here and the add.
  vexa::random::Well512State replay = *global;
  // The order of the characters is part of the result: remainders 0 to 9 give digits, 10 to 35
  // capitals and 36 to 61 small letters, so a remainder of 10 gives 'A'.
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  char expected[7] = {};
  for (int k = 0; k < 6; ++k) expected[k] = kDigits[vexa::random::well512_u64(replay) % 62];
  field_array_add(block, inst, kList);
  EXPECT_STREQ(field_array_get_element_id(block, inst, kList, 1).id, expected);

  // An id derived from the element count would repeat the id of the element
  // that moved into the count's place after a removal.
  field_array_add(block, inst, kList);
  // Three elements drop to two, so the next add lands at index 2 again, the index that the last
  // element had before the removal.
  field_array_remove(block, inst, kList, 0);
  ASSERT_EQ(field_array_count(block, inst, kList), 2);
  field_array_add(block, inst, kList);
  ASSERT_EQ(field_array_count(block, inst, kList), 3);
  const ElementId added = field_array_get_element_id(block, inst, kList, 2);
  EXPECT_STRNE(added.id, FSView_derived_id(2).id);
  for (int k = 0; k < 2; ++k) EXPECT_STRNE(added.id, field_array_get_element_id(block, inst, kList, k).id) << k;
}
