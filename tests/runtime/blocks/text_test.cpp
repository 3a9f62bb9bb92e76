// Block instances read from `vx` text: creating and appending, array entries
// (bang list, clear, remove, elements), nested blocks and refused text.

#include <string>
#include <vector>

#include "blocks_fixture.h"
#include "vexa.log.h"

using namespace vexa::blocks;
using blocks_test::BlocksTest;
using blocks_test::contains;
using blocks_test::Event;
using blocks_test::LogCapture;

namespace {

// `tags` starts with the elements 7 and 8, and the element counts expected by the tests build on
// these two. The leading dot in `.stats` refers to the type declared in the same text.
const char* kUnit = R"(block = {
  types = [ { name = "stats" fields = [ { name = "hp" type = "int32" default = 10 } ] } ]
  fields = [
    { name = "speed" type = "number" default = 1.5 }
    { name = "name" type = "string" }
    { name = "tags" type = "[int32]" count = 2 default = [7, 8] }
    { name = "stats" type = ".stats" }
    { name = "target" type = "ref" }
  ] })";

// These are positions in the `fields` list of kUnit. Inserting or moving a field there means
// changing this order too.
enum { kSpeed = 0, kName, kTags, kStats, kTarget };

// Copies four raw bytes, so it fits only int32 values; no type is checked.
i32 as_i32(const BlockFieldValue& v) {
  i32 out = 0;
  std::memcpy(&out, v.value, 4);
  return out;
}

class TextTest : public BlocksTest {
 protected:
  void SetUp() override {
    // The base setup runs first, and `unit` must be defined before any text can name it as its
    // type.
    BlocksTest::SetUp();
    ASSERT_NE(define("unit", kUnit), 0u);
  }
  static BlockStruct from_text(const std::string& text) {
    return create_from_vx_text(vexa::id32("test.vx"), text.c_str(), (int)text.size());
  }
  // The text is pasted in unchanged, so one string can hold several instances side by side.
  static std::string unit_with(const std::string& instances) {
    return "block = { type = \"unit\" instances = [ " + instances + " ] }";
  }
  static std::string id_of(BlockStruct b, BlockInstance i, int f, int index) {
    // Turning the id into a std::string makes the comparison one of characters and not of
    // pointers.
    return field_array_get_element_id(b, i, f, index).id;
  }
};

}  // namespace

TEST_F(TextTest, CreatesInstancesInOrderWithTheirFieldsSet) {
  const BlockStruct block = from_text(unit_with(R"({ speed = 4 } { name = "bob", speed = -0.25 })"));
  ASSERT_NE(block, 0u);
  ASSERT_EQ(instance_count(block), 2);
  const BlockInstance a = get_instance_at(block, 0), b = get_instance_at(block, 1);
  EXPECT_EQ(field_get_number(block, a, kSpeed), 4.0);
  // The modified flag tells a field set by the text from one left alone: `speed` gives 1, while
  // `name`, absent from the first instance, gives 0 and reads as 0.
  EXPECT_EQ(field_get_modified(block, a, kSpeed), 1);
  EXPECT_EQ(field_get_id32(block, a, kName), 0u);
  EXPECT_EQ(field_get_modified(block, a, kName), 0);
  EXPECT_EQ(field_get_number(block, b, kSpeed), -0.25);
  // A string field is read back as the hash of its text, so the expected value is hashed as well.
  EXPECT_EQ(field_get_id32(block, b, kName), vexa::id32("bob"));
  // Each instance is its own user handle.
  EXPECT_EQ(get_handle(block, a), a);
  EXPECT_EQ(get_handle(block, b), b);
}

TEST_F(TextTest, AppendAddsToAnExistingBlockAndRepeatedKeysApplyTwice) {
  const BlockStruct block = create(vexa::id32("unit"));
  // This instance takes position 0, so the one read from the text is expected at position 1.
  add(block, 0);
  std::vector<Event> events;
  record(block, events);
  const std::string text = unit_with("{ speed = 1, speed = 2 }");
  ASSERT_TRUE(append_from_vx_text(block, vexa::id32("t"), text.c_str(), (int)text.size()));
  ASSERT_EQ(instance_count(block), 2);
  EXPECT_EQ(field_get_number(block, get_instance_at(block, 1), kSpeed), 2.0);
  run_queue();
  // The repeated key is not merged. Each `speed` entry produces its own event, and the later
  // value, 2, is the one that stays.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, kEventFieldSet);
  EXPECT_EQ(events[1].kind, kEventFieldSet);
}

TEST_F(TextTest, BangListKeepsDefaultElementsAndAppendsEntries) {
  const BlockStruct block = from_text(unit_with(R"({ tags = ![ { id = "abcdef", order = 0, value = 5 } ] })"));
  ASSERT_NE(block, 0u);
  const BlockInstance i = get_instance_at(block, 0);
  // The two default elements and the one entry make three, with the new element at the end.
  ASSERT_EQ(field_array_count(block, i, kTags), 3);
  EXPECT_EQ(as_i32(field_get_element(block, i, kTags, 0)), 7);
  EXPECT_EQ(as_i32(field_get_element(block, i, kTags, 2)), 5);
  EXPECT_EQ(id_of(block, i, kTags, 2), "abcdef");
  // The order is stored as written. Giving 0 does not move the element from index 2 to the front.
  EXPECT_EQ(field_array_get_element_order(block, i, kTags, 2), 0);
  EXPECT_EQ(field_get_modified(block, i, kTags), 1);  // changed is set
  // The cleared flag went into the view: a compiled copy carries it.
  BlockStructData* data = get_data(block);
  // A field's data starts with its default, so the view of the first instance lies one element
  // size further on.
  const BlockField& f = data->fields[kTags];
  const FSView* view = reinterpret_cast<const FSView*>(f.field->data + f.field->_element_size);
  // The flag is set although 7 and 8 are still present, so it does not mean that the array is
  // empty.
  EXPECT_EQ(view->cleared, 1u);
  EXPECT_EQ(view->changed, 1u);
}

TEST_F(TextTest, ClearRemoveAndElementEntries) {
  // `entries` goes inside the `tags` list, `values` are the elements left afterwards, and
  // `removed` the ids recorded in the view. An empty `log` means that no message is checked.
  struct Case {
    std::string entries;
    std::vector<i32> values;
    std::vector<std::string> removed;
    std::string log;
  };
  // Default elements have ids derived from their index, so this is the id of the element holding
  // 7.
  const ElementId first = FSView_derived_id(0);
  const std::string first_id(first.id);
  // A null id clears the array, and the 3 beside it is not added. A `remove` key removes even when
  // it is false, so 7 goes and 8 stays. Removing an unknown id changes no element but is still
  // recorded. An entry without a value adds a zero element, and one without an id is added all the
  // same, with a message.
  const std::vector<Case> cases = {
      {"{ id = null, value = 3 }", {}, {}, ""},
      {"{ id = \"" + first_id + "\", remove = false }", {8}, {first_id}, ""},
      {"{ id = \"zzzzzz\", remove = true }", {7, 8}, {"zzzzzz"}, ""},
      {"{ id = \"qqqqqq\", order = 2.7 }", {7, 8, 0}, {}, ""},
      {"{ value = 4, order = \"x\" }", {7, 8, 4},
       {},
       "vexa / blocks / expected string for id value of an array element! id was skipped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    LogCapture log;
    const BlockStruct block = from_text(unit_with("{ tags = [ " + c.entries + " ] }"));
    // The log is taken before the assertions so that a failing case can print it.
    const std::string text = log.take();
    ASSERT_NE(block, 0u);
    const BlockInstance i = get_instance_at(block, 0);
    ASSERT_EQ(field_array_count(block, i, kTags), (int)c.values.size());
    for (size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(as_i32(field_get_element(block, i, kTags, (int)k)), c.values[k]);
    const FSView* view = reinterpret_cast<const FSView*>(get_data(block)->fields[kTags].field->data +
                                                         get_data(block)->fields[kTags].field->_element_size);
    ASSERT_EQ(view->removed->size, c.removed.size());
    for (size_t k = 0; k < c.removed.size(); ++k) EXPECT_EQ(std::string((*view->removed)[(u32)k].id), c.removed[k]);
    if (!c.log.empty()) {
      EXPECT_TRUE(contains(text, c.log)) << text;
    }
  }
  // order 2.7 gives 2; a string order keeps the count before the add.
  LogCapture log;
  const BlockStruct block = from_text(unit_with(R"({ tags = [ { id = "qqqqqq", order = 2.7 } { id = "rrrrrr", order = "x" } ] })"));
  EXPECT_TRUE(contains(log.take(),
                       "vexa / blocks / expected number for order value of an array element! order was skipped\n"));
  const BlockInstance i = get_instance_at(block, 0);
  EXPECT_EQ(field_array_get_element_order(block, i, kTags, 2), 2);
  // Before the second entry is added there are 7, 8 and the first entry, which gives an order of
  // 3.
  EXPECT_EQ(field_array_get_element_order(block, i, kTags, 3), 3);
  EXPECT_EQ(as_i32(field_get_element(block, i, kTags, 2)), 0);
}

TEST_F(TextTest, NestedObjectAndRefBlocks) {
  // The second instance names a type that is not defined, to show that one bad reference does not
  // stop the rest from being read.
  const BlockStruct block = from_text(unit_with(R"({
      stats = { hp = 99 }
      target = { type = "unit", instances = [ { speed = 8 } ] } }
    { target = { type = "nothing", instances = [ {} ] } })"));
  ASSERT_NE(block, 0u);
  const BlockInstance a = get_instance_at(block, 0);
  const BlockStruct stats = field_get_object(block, a, kStats);
  ASSERT_TRUE(valid(stats));
  // `hp` is the only field of the local type, hence index 0. The 99 replaces its default of 10.
  EXPECT_EQ(as_i32(field_get(stats, get_instance_at(stats, 0), 0)), 99);
  const BlockStruct target = field_get_object(block, a, kTarget);
  ASSERT_TRUE(valid(target));
  ASSERT_EQ(instance_count(target), 1);
  EXPECT_EQ(field_get_number(target, get_instance_at(target, 0), kSpeed), 8.0);
  // The unknown type leaves this reference at 0, while the instance holding it exists.
  EXPECT_EQ(field_get_object(block, get_instance_at(block, 1), kTarget), 0u);
}

TEST_F(TextTest, MessagesForMissingOrWrongParts) {
  struct Case {
    std::string text;
    bool block;
    std::string message;
  };
  // The cases show where reading gives up. Without a block node, a string type or text that
  // parses, no block comes back. Once the type is known, missing instances or an unsuitable value
  // only cost that part: a message is logged and the block is returned.
  const std::vector<Case> cases = {
      {"nothing = 1", false, "invalid block, requires a block={} node!\n"},
      {"block = { instances = [] }", false, "inside a block, `type` must be a string to specify the type of the block. This block doesn't have a "
       "type!\n"},
      {"block = { type = 3 }", false, "inside a block, `type` must be a string to specify the type of the block. The type field is not a "
       "string.\n"},
      {"block = { type = \"unit\" }", true, "inside a block, `instances` must be a list of instances. This block doesn't have any? Skipping "
       "append from vx!\n"},
      {"block = { type = \"unit\" instances = 4 }", true, "inside a block, `instances` must be a list of instances. This block has an instances that isn't a "
       "list? Skipping append from vx!\n"},
      {"block = { type = \"unit\" instances = [ { tags = 3 } ] }", true,
       " - skip storing field tags when adding from vx because it's an array and was not set to an array in the "
       "vx\n"},
      {"block = { type = \"unit\" instances = [ { speed = \"fast\" } ] }", true, "cannot take the value"},
      {"block = { type = \"unit\" instances = [ 5 ] }", true, "is not a node"},
      {"block = { type = \"unit\" instances = [ { speed = [ }", false, "vexa / blocks / "},
      {"block = { type = \"unit\" instances = [ { stats = 4 } ] }", true, "instance node of its local type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    const BlockStruct block = from_text(c.text);
    // Only part of the log is compared, so other messages may surround the expected one.
    EXPECT_TRUE(contains(log.take(), c.message));
    EXPECT_EQ(block != 0, c.block);
  }
}

TEST_F(TextTest, ExtraKeysAreSkippedAtDebugLevel) {
  // The message about extra keys is checked at debug level, so the level must be raised before the
  // text is read.
  vexa::runtime::set_log_level("debug");
  LogCapture log;
  const BlockStruct block = from_text(unit_with("{ bogus = 1, speed = 3 }"));
  const std::string text = log.take();
  // The level is restored ahead of the assertions, because a failing ASSERT leaves the test at
  // once and later tests would then run at debug level.
  vexa::runtime::set_log_level("info");
  ASSERT_NE(block, 0u);
  EXPECT_TRUE(contains(text, " - skipping extra field bogus when adding from vx\n"));
  // The unknown key comes first in the text, so this also shows that reading goes on after it.
  EXPECT_EQ(field_get_number(block, get_instance_at(block, 0), kSpeed), 3.0);
}
