// The `Block` class's bindings: the resolver's table, the empty class binder,
// the abort texts, tagged user handles, filter_handles and option sets,
// parse_onto's instance mapping, element ids and the compiled and text forms.
#include <cstring>
#include <string>
#include <vector>

#include "blocks_script_fixture.h"
#include "script/vexa.script.handles.h"
#include "support/temp_folder.h"
#include "vexa.set.h"

using namespace blocks_script_test;
namespace vb = vexa::blocks;

namespace {

// One field of each shape the tests read: a plain number with a default, an option field, an array
// and a vector. The tests grow `list` to three elements, so `count = 2` does not cap it. The order
// of the options matters too: the option set is checked as idle first, run third.
const char* kUnit = R"(block = {
  types = [ { name = "mode" options = ["idle", "walk", "run"] } ]
  fields = [
    { name = "hp" type = "int32" default = 10 }
    { name = "mode" type = ".mode" default = "idle" }
    { name = "list" type = "[int32]" count = 2 }
    { name = "pos" type = "float2" }
  ] })";
// Indices in the order kUnit declares its fields. The scripts write the same indices as bare
// digits (2 is the list), so a field inserted in kUnit means changing both this enum and the
// script texts.
enum { kHp, kMode, kList, kPos };

// The printed lines without the block writer's progress lines.
std::string without_log(const std::string& text) {
  // Works line by line with each line's end kept, so what is left can be compared exactly with the
  // expected output. A last line without a line end is kept as well.
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    // With no further line end, `end` becomes the text's size, which also ends the loop; otherwise
    // it is one past the line end, so the newline travels with its line.
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    // rfind with position 0 can match only at the start of the line, so a line that merely
    // contains these words further on stays.
    if (line.rfind("vexa / blocks / compiling block", 0) != 0) out += line;
    at = end;
  }
  return out;
}

// Gives each test a new block of type `unit`. The scripts see the block passed to script() or
// error_of() as `B` and the instance passed after it as `I`.
class BindingsTest : public BlockScriptTest {
 protected:
  void SetUp() override {
    BlockScriptTest::SetUp();
    block = define_and_create("unit", kUnit);
    // A fatal failure here makes gtest skip the test body, so no test goes on with handle 0, which
    // stands for no block.
    ASSERT_NE(block, 0u);
  }
  // 0 is never a valid block: Block.valid(0) is false, and Block.create answers 0 for an unknown
  // type.
  BlockStruct block = 0;
};

// Looks up each signature directly, without running a script, so a row missing from the table
// shows here even if no other test calls that method.
TEST_F(BindingsTest, ResolverAnswersEverySignatureOfBlockOnly) {
  const char* signatures[] = {
      "define(_,_)", "has(_)", "create(_)", "create(_,_)", "valid(_)", "count(_)", "get_type_id(_)",
      "default_for_type(_)", "append(_,_,_)", "append(_,_)", "field_count(_)", "compile_to_bytes(_)",
      "compile_to_file(_,_)", "compile_to_vx(_)", "compile_to_vx_file(_,_)", "parse(_)", "parse_onto(_,_,_)",
      "add(_,_)", "remove(_,_)", "set_handle(_,_,_)", "get_handle(_,_)", "get_handle(_,_,_)", "get(_,_)",
      "get(_,_,_)", "get_at(_,_)", "set_transient(_,_,_)", "get_transient(_,_)", "filter_handles(_,_,_,_)",
      "make_field_snapshot(_,_,_)", "make_instance_snapshot(_,_)", "apply_snapshot(_,_,_)", "field_name(_,_)",
      "field_index(_,_)", "field_type(_,_)", "field_is_array(_,_)", "field_get_options(_,_)",
      "field_get_group(_,_)", "field_get_tag(_,_)", "field_get_display(_,_)", "field_get_hidden(_,_,_)",
      "field_get_modified(_,_,_)", "field_get_modified(_,_,_,_)", "field_set_modified(_,_,_,_)",
      "field_set_modified(_,_,_,_,_)", "field_array_capacity(_,_,_)", "field_array_count(_,_,_)",
      "field_array_resize(_,_,_,_)", "field_array_add(_,_,_)", "field_array_remove(_,_,_,_)",
      "field_array_swap(_,_,_,_,_)", "field_array_clear(_,_,_)", "field_array_index_of_element_id(_,_,_,_)",
      "field_array_get_element_id(_,_,_,_)", "field_array_set_element_id(_,_,_,_,_)",
      "field_array_get_element_order(_,_,_,_)", "field_array_set_element_order(_,_,_,_,_)",
      "field_array_get_element_order_range(_,_,_)", "field_get(_,_,_)", "field_get(_,_,_,_)",
      "field_set(_,_,_,_)", "field_set(_,_,_,_,_)", "listen(_,_)", "unlisten(_,_)"};
  // Pins the length of the list: a signature added or taken out here has to change this number as
  // well.
  ASSERT_EQ(sizeof(signatures) / sizeof(signatures[0]), 63u);
  std::vector<WrenForeignMethodFn> seen;
  for (const char* s : signatures) {
    WrenForeignMethodFn fn = vexa::script::blocks::bind_method(vm, "Block", true, s);
    ASSERT_NE(fn, nullptr) << s;
    // The static flag does not matter; each signature has a binding of its own.
    EXPECT_EQ(vexa::script::blocks::bind_method(vm, "Block", false, s), fn) << s;
    // Compares with the functions seen so far before adding this one, so a function is not
    // compared with itself. Two signatures bound to one function, as a copied table row would
    // give, fail here.
    for (WrenForeignMethodFn other : seen) EXPECT_NE(other, fn) << s;
    seen.push_back(fn);
    EXPECT_EQ(vexa::script::blocks::bind_method(vm, "Blocks", true, s), nullptr) << s;
  }
  // Near misses. `count()` and `count(_,_)` differ from the bound `count(_)` in their arguments
  // alone, so a lookup by bare name would wrongly find them.
  for (const char* s : {"destroy(_)", "count()", "count(_,_)", "Block", ""})
    EXPECT_EQ(vexa::script::blocks::bind_method(vm, "Block", true, s), nullptr) << s;
  for (const char* c : {"Block", "Asset", "Anything"}) {
    // Even `Block` gets no allocator or finalizer: scripts hold blocks and instances as plain
    // numbers, so there is no foreign object to create or collect.
    const WrenForeignClassMethods m = vexa::script::blocks::bind_class(c);
    EXPECT_EQ(m.allocate, nullptr);
    EXPECT_EQ(m.finalize, nullptr);
  }
}

TEST_F(BindingsTest, TypesBlocksAndCounts) {
  // The last count adds up in three steps: `t` starts with the two instances of its text (w 4 and
  // 5), appending `c` brings its two, and the appended text one more, so 2 + 2 + 1 = 5. Crate and
  // unit come from separate definitions, so the second parts of their type ids differ.
  EXPECT_EQ(script("Block.define(\"crate\", \"block = { fields = [ { name = \\\"w\\\" type = \\\"number\\\" } ] }\")\n"
                   "Sys.print([Block.has(\"crate\"), Block.has(\"nothing\")])\n"
                   "var c = Block.create(\"crate\")\n"
                   "Sys.print([Block.valid(c), Block.valid(0), Block.create(\"nothing\")])\n"
                   "Block.add(c, 1)\n"
                   "Block.add(c, 2)\n"
                   "Sys.print([Block.count(c), Block.field_count(c), Block.field_count(B)])\n"
                   "Sys.print(Block.get_type_id(c)[1] == Block.get_type_id(B)[1])\n"
                   "var t = Block.create(\"txt\", \"block = { type = \\\"crate\\\" instances = [ { w = 4 } { w = 5 } ] }\")\n"
                   "Sys.print([Block.count(t), Block.field_get(t, Block.get_at(t, 1), 0)])\n"
                   "Block.append(t, c)\n"
                   "Block.append(t, \"more\", \"block = { instances = [ { w = 9 } ] }\")\n"
                   "Sys.print(Block.count(t))\n",
                   block),
            "[true, false]\n[true, false, 0]\n[2, 1, 4]\nfalse\n[2, 5]\n5\n");
  // The expected text is built from the native pair because the ids are computed values; what is
  // fixed is the order, type first and source second.
  const vb::BlockTypePair pair = vb::get_type_id(block);
  EXPECT_EQ(script("Sys.print(Block.get_type_id(B))\n", block),
            "[" + std::to_string(pair.type) + ", " + std::to_string(pair.source) + "]\n");
}

// Each abort text with the call that raises it.
TEST_F(BindingsTest, AbortTexts) {
  // One instance with user handle 5 and a list of two elements: index 1 is then just past the last
  // instance, and the element id cases name an element that exists, so they reach the check on the
  // id itself.
  const BlockInstance inst = vb::add(block, 5);
  vb::field_array_resize(block, inst, kList, 2);
  struct Case {
    std::string call;
    std::string error;
  };
  // A tagged handle is tag * 4294967296 + handle, so 42949672965 is tag 10 with handle 5. Asking
  // for it with tag 9 is refused, and so is a bare 5 asked for with tag 10, since its upper half
  // is 0. The other values sit at the edges: tag 128 is one past the highest, and the ids have
  // five and seven characters around the required six.
  const std::vector<Case> cases = {
      {"Block.count(0)", "invalid block passed in, use Block.valid"},
      {"Block.count(123456)", "invalid block passed in, use Block.valid"},
      {"Block.field_count(0)", "invalid block! The block passed in isn't valid"},
      {"Block.field_index(B, 7)", "invalid field name! The field name passed in isn't a string"},
      {"Block.get(B, 0, 10)", "invalid handle for given tag!"},
      {"Block.get(B, 5, 10)", "invalid handle for given tag!"},
      {"Block.get(B, 42949672965, 9)", "invalid handle for given tag!"},
      {"Block.get_at(B, 1)", "instance outside range"},
      {"Block.get_at(B, -1)", "instance outside range"},
      {"Block.field_array_index_of_element_id(B, I, 2, 123456)", "expected a string for the ID!"},
      {"Block.field_array_index_of_element_id(B, I, 2, \"abcde\")", "expected a string with 6 characters for the ID!"},
      {"Block.field_array_set_element_id(B, I, 2, 0, \"abcdefg\")", "expected a string with 6 characters for the ID!"},
      {"Block.field_array_set_element_id(B, I, 2, 0, null)", "expected a string for the ID!"},
      {"Block.field_get(B, I, 0, 1)", "field is not an array! array indices must be 0 if not an array!"},
      {"Block.field_set(B, I, 2, 3)", "field is an array, expected a list for set call!"},
      {"Block.field_set(B, I, 0, 0, 3)", "field is not an array!"},
      {"Block.listen(B, 3)", "Block.listen expects a function"},
      {"Block.get_handle(B, I, 128)", "Block.get_handle: the tag expects an integer from 0 to 127, got 128"},
      {"Block.field_get(B, I, \"hp\")", "Block: the field index expects a number"},
      {"Block.has(3)", "Block.has: the type name expects a String"},
  };
  // All calls share one block and one instance, so a call that changed something before it aborted
  // would show in the counts checked after the loop.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.call, block, inst), c.error + "\n") << c.call;
  // The aborts changed nothing.
  EXPECT_EQ(vb::field_array_count(block, inst, kList), 2);
  EXPECT_EQ(vb::instance_count(block), 1);
}

TEST_F(BindingsTest, TaggedUserHandles) {
  // Two instances cover both kinds of user handle: `inst` keeps 5, while `none` is added with 6
  // and then set to 0, which means no user handle.
  const BlockInstance inst = vb::add(block, 5);
  const BlockInstance none = vb::add(block, 6);
  vb::set_handle(block, none, 0);
  // With tag 10, handle 5 becomes 10 * 4294967296 + 5 = 42949672965, and get with the same tag
  // takes it back to the instance. Without a tag the plain 5 is used both ways. An unknown handle
  // (77) answers 0 and does not abort. The highest tag, 127, still gives a number below 2^39,
  // which a script's double holds exactly.
  EXPECT_EQ(script("Sys.print(Block.get_handle(B, I, 10))\n"
                   "Sys.print(Block.get(B, 42949672965, 10) == I)\n"
                   "Sys.print(Block.get(B, 5) == I)\n"
                   "Sys.print(Block.get_handle(B, I))\n"
                   "Sys.print(Block.get(B, 77))\n",
                   block, inst),
            "42949672965\ntrue\ntrue\n5\n0\n");
  // A user handle of 0 answers 0 whatever the tag.
  EXPECT_EQ(script("Sys.print(Block.get_handle(B, I, 10))\n", block, none), "0\n");
  // The tagged number is the one the engine's handle writer makes.
  EXPECT_EQ(vexa::script::tagged_handle(vexa::script::HandleTag::entity, 5), 42949672965.0);
  // A new user handle remaps the instance.
  script("Block.set_handle(B, I, 9)\nBlock.set_transient(B, I, true)\n", block, inst);
  // The new handle leads to the same instance, and the script below finds that instance still at
  // index 0: changing the handle does not move it.
  EXPECT_EQ(vb::get_instance(block, 9), inst);
  EXPECT_EQ(script("Sys.print([Block.get_transient(B, I), Block.get_at(B, 0) == I])\n", block, inst),
            "[true, true]\n");
  script("Block.remove(B, I)\n", block, inst);
  EXPECT_EQ(vb::instance_count(block), 1);
  // Removing the instance also drops its handle from the lookup, so 9 answers 0 and not a stale
  // instance. The instance left in the block is `none`.
  EXPECT_EQ(vb::get_instance(block, 9), 0u);
}

// The set that goes in holds user handles and the one that comes out holds instances. A handle the
// block does not know is dropped, without an error.
TEST_F(BindingsTest, FilterHandlesKeepsKnownHandlesInInstanceOrder) {
  const BlockInstance a = vb::add(block, 100);
  const BlockInstance b = vb::add(block, 200);
  const BlockInstance c = vb::add(block, 300);
  const u32 set = vexa::set::create(10);
  // Added out of order and with 999, which no instance has. A result that followed the set's order
  // would start with c, so the ascending check proves that the block's order decides.
  for (u32 h : {300u, 999u, 100u, 200u}) vexa::set::add(set, h);
  // Scripts pass a set as a tagged number too: tag 26 in the upper half, the set's id in the
  // lower.
  const std::string set_number = std::to_string(((u64)26 << 32) | set);
  // The third argument picks the direction, 0 ascending and 1 descending; the fourth is the tag
  // given to the instances in the result. Dividing by 4294967296 gives a result's tag, and the
  // remainder gives its set id.
  const std::string out = script("var up = Block.filter_handles(B, " + set_number + ", 0, 3)\n"
                                 "var down = Block.filter_handles(B, " + set_number + ", 1, 3)\n"
                                 "Sys.print([(up / 4294967296).floor, (down / 4294967296).floor])\n"
                                 "Sys.print([up % 4294967296, down % 4294967296])\n",
                                 block);
  // The first line holds the tags and is compared as text. The second holds set ids, which are
  // handed out at run time, so they are scanned and then looked up natively.
  const auto nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(out.substr(0, nl + 1), "[26, 26]\n");
  u32 up = 0, down = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + nl + 1, "[%u, %u]", &up, &down), 2) << out;
  ASSERT_TRUE(vexa::set::valid(up));
  ASSERT_TRUE(vexa::set::valid(down));
  const std::vector<u32> ascending = {vexa::set::get(up, 0), vexa::set::get(up, 1), vexa::set::get(up, 2)};
  EXPECT_EQ(vexa::set::count(up), 3u);
  EXPECT_EQ(ascending, (std::vector<u32>{a, b, c}));
  // Descending is the same three instances reversed: c comes first and a last.
  EXPECT_EQ(vexa::set::get(down, 0), c);
  EXPECT_EQ(vexa::set::get(down, 2), a);
  // The elements carry the tag asked for, 3, in their upper half, while get() answers the lower
  // half alone.
  EXPECT_EQ(vexa::set::get_handle(up, 0), ((u64)3 << 32) | a);
  // A set of another tag is refused.
  EXPECT_EQ(error_of("Block.filter_handles(B, 42949672965, 0, 3)", block), "invalid set\n");
}

TEST_F(BindingsTest, OptionsAndFieldDescriptions) {
  // Field 0 has no options, yet it still answers a set with an id other than 0. An unknown field
  // name gives index -1 and no abort.
  const std::string out = script("var s = Block.field_get_options(B, 1)\n"
                                 "Sys.print((s / 4294967296).floor)\n"
                                 "Sys.print(s % 4294967296)\n"
                                 "Sys.print(Block.field_get_options(B, 0) % 4294967296 > 0)\n"
                                 "Sys.print([Block.field_index(B, \"pos\"), Block.field_index(B, \"nope\")])\n"
                                 "Sys.print([Block.field_is_array(B, 2), Block.field_is_array(B, 0)])\n"
                                 "Sys.print(Block.field_name(B, 3))\n"
                                 "Sys.print(Block.field_type(B, 3))\n",
                                 block);
  // The option set's id varies from run to run, so it is read from the second line; the literal 26
  // in the pattern checks the set's tag on the way.
  u32 options = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "26\n%u\n", &options), 1) << out;
  ASSERT_EQ(vexa::set::count(options), 3u);
  // The set holds the id32 of each option name, in the order kUnit lists them.
  EXPECT_EQ(vexa::set::get(options, 0), vexa::id32("idle"));
  EXPECT_EQ(vexa::set::get(options, 2), vexa::id32("run"));
  // The output starts with "26" and a line end, three characters, so a search from index 3 finds
  // the end of the second line. What follows does not vary and is compared whole.
  const std::string rest = out.substr(out.find('\n', 3) + 1);
  EXPECT_EQ(rest, "true\n[3, -1]\n[true, false]\n" + std::to_string(vexa::id32("pos")) + "\n" +
                      std::to_string((u32)vb::BlockFieldType::float2) + "\n");
}

TEST_F(BindingsTest, ElementIdsOrdersAndArrayOperations) {
  const BlockInstance inst = vb::add(block, 1);
  vb::field_array_resize(block, inst, kList, 3);
  // Gives the middle element an id natively, so the script's search has to answer 1 and cannot
  // pass by answering the first element.
  vb::field_array_set_element_id(block, inst, kList, 1, vb::ElementId{"abcdef"});
  // On the plain field 0, the id search and the count answer -1, the element id is empty and the
  // order range is [-1, -1]. Setting the list to [1, 2, 3] keeps the element ids. The swap of 0
  // and 2 gives [3, 2, 1], removing index 1 leaves [3, 1], and an added element starts at 0. After
  // the clear, the order range is the largest int32 followed by the smallest, so its low end lies
  // above its high end.
  EXPECT_EQ(script("Sys.print(Block.field_array_index_of_element_id(B, I, 2, \"abcdef\"))\n"
                   "Sys.print(Block.field_array_index_of_element_id(B, I, 2, \"zzzzzz\"))\n"
                   "Sys.print(Block.field_array_index_of_element_id(B, I, 0, \"abcdef\"))\n"
                   "Sys.print(Block.field_array_get_element_id(B, I, 2, 1))\n"
                   "Sys.print(Block.field_array_get_element_id(B, I, 0, 0).count)\n"
                   "Block.field_array_set_element_id(B, I, 2, 2, \"QWERTY\")\n"
                   "Block.field_array_set_element_order(B, I, 2, 0, -4)\n"
                   "Block.field_array_set_element_order(B, I, 2, 2, 9)\n"
                   "Sys.print(Block.field_array_get_element_order(B, I, 2, 2))\n"
                   "Sys.print(Block.field_array_get_element_order_range(B, I, 2))\n"
                   "Sys.print(Block.field_array_get_element_order_range(B, I, 0))\n"
                   "Block.field_set(B, I, 2, [1, 2, 3])\n"
                   "Sys.print(Block.field_array_get_element_id(B, I, 2, 2))\n"
                   "Block.field_array_swap(B, I, 2, 0, 2)\n"
                   "Block.field_array_remove(B, I, 2, 1)\n"
                   "Sys.print(Block.field_get(B, I, 2))\n"
                   "Sys.print([Block.field_array_count(B, I, 2), Block.field_array_count(B, I, 0)])\n"
                   "Block.field_array_add(B, I, 2)\n"
                   "Sys.print(Block.field_get(B, I, 2))\n"
                   "Block.field_array_clear(B, I, 2)\n"
                   "Sys.print([Block.field_get(B, I, 2), Block.field_array_get_element_order_range(B, I, 2)])\n",
                   block, inst),
            "1\n-1\n-1\nabcdef\n0\n9\n[-4, 9]\n[-1, -1]\nQWERTY\n[3, 1]\n[2, -1]\n[3, 1, 0]\n[[], [2147483647, -2147483648]]\n");
}

TEST_F(BindingsTest, ModifiedFlagsAndSnapshots) {
  const BlockInstance inst = vb::add(block, 1);
  const BlockInstance other = vb::add(block, 2);
  // The flag is a number: 0 unchanged, 1 changed. With the list's own flag cleared and element 0
  // marked, the element reads 1 and the whole list reads 2, changed through an element. A snapshot
  // is itself a block: one instance for an instance snapshot, one field for a field snapshot.
  EXPECT_EQ(script("Sys.print(Block.field_get_modified(B, I, 0))\n"
                   "Block.field_set(B, I, 0, 42)\n"
                   "Sys.print(Block.field_get_modified(B, I, 0))\n"
                   "Block.field_set_modified(B, I, 0, false)\n"
                   "Sys.print(Block.field_get_modified(B, I, 0))\n"
                   "Block.field_set(B, I, 2, [7])\n"
                   "Block.field_set_modified(B, I, 2, false)\n"
                   "Block.field_set_modified(B, I, 2, 0, true)\n"
                   "Sys.print([Block.field_get_modified(B, I, 2, 0), Block.field_get_modified(B, I, 2)])\n"
                   "Block.field_set(B, I, 0, 43)\n"
                   "var snap = Block.make_instance_snapshot(B, I)\n"
                   "var one = Block.make_field_snapshot(B, I, 0)\n"
                   "Sys.print([Block.valid(snap), Block.count(snap), Block.field_count(one)])\n"
                   "Block.apply_snapshot(B, " + std::to_string(other) + ", snap)\n",
                   block, inst),
            "0\n1\n0\n[1, 2]\n[true, 1, 1]\n");
  int32_t hp = 0;
  // `value` points at raw bytes, so the number is copied out. 43 shows that the snapshot took the
  // second field_set and that applying it wrote to the other instance.
  std::memcpy(&hp, vb::field_get(block, other, kHp).value, 4);
  EXPECT_EQ(hp, 43);
}

TEST_F(BindingsTest, CompiledAndTextForms) {
  vexa::test::TempFolder folder("vexa-blocks-script");
  ASSERT_TRUE(folder.ok());
  const BlockInstance a = vb::add(block, 11);
  const BlockInstance b = vb::add(block, 12);
  // Differing values, 5 for handle 11 and 6 for handle 12, so the results tell which source
  // instance landed where.
  int32_t v = 5;
  vb::field_set(block, a, kHp, 0, &v, 4);
  v = 6;
  vb::field_set(block, b, kHp, 0, &v, 4);
  const std::string bin = folder.file("unit.bin"), text = folder.file("unit.vx");
  // Compiling prints progress lines, hence without_log. User handles survive the round trip: 12 in
  // the copy still has hp 6. Without the mapping to the first instance, handle 12 takes 6 and
  // handle 99, which has no match, keeps its default 10. With it, both source instances are
  // written to f1 in turn, so the later value 6 stays and f2 keeps 10.
  EXPECT_EQ(without_log(script("var bytes = Block.compile_to_bytes(B)\n"
                   "Sys.print(bytes[0..7])\n"
                   "var copy = Block.parse(bytes)\n"
                   "Sys.print([Block.count(copy), Block.field_get(copy, Block.get(copy, 12), 0)])\n"
                   "Sys.print(Block.compile_to_vx(B).startsWith(\"block = \"))\n"
                   "Sys.print(Block.compile_to_file(B, \"" + bin + "\"))\n"
                   "Sys.print(Block.compile_to_vx_file(B, \"" + text + "\"))\n"
                   // parse_onto: by user handle (12 lands on 12), then all on the first instance.
                   "var target = Block.create(\"unit\")\n"
                   "var t12 = Block.add(target, 12)\n"
                   "var t99 = Block.add(target, 99)\n"
                   "Block.parse_onto(target, bytes, false)\n"
                   "Sys.print([Block.field_get(target, t12, 0), Block.field_get(target, t99, 0)])\n"
                   "var first = Block.create(\"unit\")\n"
                   "var f1 = Block.add(first, 500)\n"
                   "var f2 = Block.add(first, 600)\n"
                   "Block.parse_onto(first, bytes, true)\n"
                   "Sys.print([Block.field_get(first, f1, 0), Block.field_get(first, f2, 0)])\n",
                   block)),
            "VAVORIRO\n[2, 6]\ntrue\ntrue\ntrue\n[6, 10]\n[6, 10]\n");
  // The script saw true from both writes; this checks that the files really are on disk.
  EXPECT_TRUE(std::filesystem::exists(bin));
  EXPECT_TRUE(std::filesystem::exists(text));
}

}  // namespace

TEST_F(BlockScriptTest, RemovingAnInstanceFreesTheNestedBlockOfItsObjectField) {
  // Each instance of `holder` gets a nested block of its own for the object field. The test uses
  // the plain script fixture because it needs this type and not `unit`.
  const BlockStruct holder = define_and_create(
      "holder", R"(block = {
  types = [ { name = "stats" fields = [ { name = "hp" type = "int32" default = 10 } ] } ]
  fields = [ { name = "stats" type = ".stats" } ] })");
  ASSERT_NE(holder, 0u);
  // `a` and `b` are module variables, so their handles can still be read by a later script after
  // instance i is gone.
  EXPECT_EQ(script("var i = Block.add(B, 1)\n"
                   "var j = Block.add(B, 2)\n"
                   "var a = Block.field_get(B, i, 0)\n"
                   "var b = Block.field_get(B, j, 0)\n"
                   "Sys.print([Block.valid(a), Block.count(a), Block.valid(b)])\n"
                   "Block.remove(B, i)\n",
                   holder),
            "[true, 1, true]\n");
  // The block goes at the end of the frame.
  vexa::runtime::frame_tick();
  // The script above was the first one this test ran, so its module is `case1`; another script run
  // before it would shift that number. Instance j was not removed, so its nested block and the
  // holder's one remaining instance are still there.
  EXPECT_EQ(script("import \"case1\" for a, b\n"
                   "Sys.print([Block.valid(a), Block.valid(b), Block.count(b), Block.count(B)])\n",
                   holder),
            "[false, true, 1, 1]\n");
}

// A script may store any block handle in an `object` value: another
// instance's nested block, a block it made, a block the engine holds (made
// here, as the engine makes its own) or that block's nested block. Removing
// the instance frees only what was made for it (at the end of the frame);
// every block it was given stays alive and whole.
TEST_F(BlockScriptTest, RemovingAnInstanceLeavesTheBlocksItsObjectFieldWasGiven) {
  // Two places can hold a nested block: a single object and an array of objects. Freeing has to
  // cover both.
  const std::string text = R"(block = {
  types = [ { name = "stats" fields = [ { name = "hp" type = "int32" default = 10 } ] } ]
  fields = [ { name = "stats" type = ".stats" } { name = "more" type = "[.stats]" count = 2 } ] })";
  const BlockStruct holder = define_and_create("holder", text);
  ASSERT_NE(holder, 0u);
  // Made through the native calls, so no script created this block or its nested one; the loop
  // passes both to scripts as bare numbers.
  const BlockStruct engine = vexa::blocks::create(vexa::id32("holder"));
  const BlockInstance engine_instance = vexa::blocks::add(engine, 1);
  const BlockStruct engine_nested = vexa::blocks::field_get_object(engine, engine_instance, 0);
  // Each entry is the script expression that yields `given`, pasted into the script below. The
  // first one also adds instance 2, which the script does not remove, so the owner of that nested
  // block lives on.
  const std::string kinds[] = {
      "Block.field_get(B, Block.add(B, 2), 0)",
      "Block.create(\"holder\")",
      std::to_string(engine),
      std::to_string(engine_nested),
  };
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    // Has to be read before script() runs: the next script gets the module number modules_ + 1,
    // and the later import needs that name.
    const std::string module = "case" + std::to_string(modules_ + 1);
    // Instance 1 keeps its own nested block and its own first element, while its second element is
    // overwritten with `given`; instance 3 has `given` in its single object field. Removing both
    // tries the two ways of holding a borrowed block, and also leaves handles 1 and 3 free for the
    // next round.
    EXPECT_EQ(script("var given = " + kind + "\n"
                     "var i = Block.add(B, 1)\n"
                     "var own = Block.field_get(B, i, 0)\n"
                     "Block.field_array_add(B, i, 1)\n"
                     "var own_element = Block.field_get(B, i, 1, 0)\n"
                     "Block.field_array_add(B, i, 1)\n"
                     "Block.field_set(B, i, 1, 1, given)\n"
                     "Block.field_set(B, Block.add(B, 3), 0, given)\n"
                     "var count = Block.count(given)\n"
                     "Block.remove(B, i)\n"
                     "Block.remove(B, Block.get(B, 3))\n",
                     holder),
              "");
    // The blocks are freed at the end of the frame, so without this tick `own` and `own_element`
    // would still be valid below.
    vexa::runtime::frame_tick();
    // The count is compared as well as the validity, since a block that was emptied but not freed
    // would still be valid.
    EXPECT_EQ(script("import \"" + module + "\" for given, count, own, own_element\n" +
                     "Sys.print([Block.valid(given), Block.count(given) == count, Block.valid(own), "
                     "Block.valid(own_element)])\n",
                     holder),
              "[true, true, false, false]\n");
  }
  // Checked after all the rounds, as the removals of a later round could also have reached these
  // two blocks.
  EXPECT_TRUE(vexa::blocks::valid(engine));
  EXPECT_TRUE(vexa::blocks::valid(engine_nested));
  EXPECT_EQ(vexa::blocks::instance_count(engine), 1);
  // The default hp of 10 fits in the lowest byte, so on a little-endian machine the first byte is
  // enough to show that the nested data is intact.
  EXPECT_EQ(vexa::blocks::field_get(engine_nested, vexa::blocks::get_instance_at(engine_nested, 0), 0).value[0], 10);
}
