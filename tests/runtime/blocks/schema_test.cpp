// Block schemas in vx text: what a definition holds and every message of a
// refused schema or field.

#include "blocks_fixture.h"

using namespace vexa::blocks;
using blocks_test::BlocksTest;
using blocks_test::contains;
using blocks_test::LogCapture;

namespace {

const BlockStructData* def_of(const char* type) { return get_definition(vexa::id32(type)); }

// Compares name hashes and returns the first match, so with duplicate names the lower index wins.
// The result is -1 when nothing matches.
int field_named(const BlockStructData* def, const char* name) {
  for (u32 i = 0; i < def->field_id.size; ++i)
    if (def->field_id[i] == vexa::hash32(name)) return (int)i;
  return -1;
}

}  // namespace

TEST_F(BlocksTest, EmptyBlockRegistersADefinition) {
  const BlockStruct h = define("empty", "block={}");
  EXPECT_NE(h, 0u);
  EXPECT_TRUE(has(vexa::id32("empty")));
  EXPECT_EQ(def_of("empty")->field_id.size, 0u);
  const BlockStruct live = create(vexa::id32("empty"));
  EXPECT_EQ(field_count(live), 0);
  // A type id has two halves: the hash of the definition's name, and the hash of a local type. The
  // second half is 0 for a block created from the definition itself.
  EXPECT_EQ(get_type_id(live).source, vexa::hash32("empty"));
  EXPECT_EQ(get_type_id(live).type, 0u);
}

// The types list stands after the fields that use it, and `.modes` still resolves, so fields of
// the block do not depend on where `types` appears in the text.
TEST_F(BlocksTest, FieldRowsHoldTheirLabels) {
  ASSERT_NE(define("labels", R"(block = { fields = [
      { name = "mode" type = ".modes" default = "a" group = "g" tag = "t" display = "Mode" }
      { name = "speed" type = "number" default = 2 if = { mode = "b" } }
      { name = "plain" type = "int32" }
    ] types = [ { name = "modes" options = ["a", "b"] } ] })"),
            0u);
  const BlockStructData* def = def_of("labels");
  ASSERT_EQ(def->field_id.size, 3u);
  EXPECT_EQ(def->field_type[0], BlockFieldType::option);
  // The key packs the definition's hash into the low 32 bits and the local type's hash into the
  // high 32 bits. The find_local_type calls further down build their argument in the same way.
  EXPECT_EQ(def->field_type_key[0], (u64)vexa::hash32("labels") | ((u64)vexa::hash32("modes") << 32));
  EXPECT_EQ(def->field_group[0], vexa::hash32("g"));
  EXPECT_EQ(def->field_tag[0], vexa::hash32("t"));
  EXPECT_EQ(def->field_display[0], vexa::hash32("Mode"));
  // The row stores only the hash of the label, so the text must also be registered by name or it
  // could not be shown again.
  EXPECT_STREQ(vexa::names::find(vexa::hash32("Mode")), "Mode");
  EXPECT_EQ(def->field_if[1].field, vexa::hash32("mode"));
  EXPECT_EQ(def->field_if[1].value, vexa::hash32("b"));
  // Without a `display` the field's own name is used, whereas a missing group, type key or
  // condition stays 0.
  EXPECT_EQ(def->field_display[2], vexa::hash32("plain"));
  EXPECT_EQ(def->field_group[2], 0u);
  EXPECT_EQ(def->field_type_key[2], 0u);
  EXPECT_EQ(def->field_if[2].field, 0u);

  const BlockStruct b = create(vexa::id32("labels"));
  vx::Array<vexa::ID32> options(vx::memory::default_allocator());
  field_get_options(b, 0, options);
  ASSERT_EQ(options.size, 2u);
  EXPECT_EQ(options[1], vexa::hash32("b"));
  // Field 1 is a number and has no options. The call leaves the array as the previous one filled
  // it, so its size is still 2; a caller that reuses an array cannot take its contents as the
  // answer for such a field.
  field_get_options(b, 1, options);
  EXPECT_EQ(options.size, 2u);
  // speed shows only while mode is "b".
  const BlockInstance i = add(b, 0);
  // The new instance takes the default mode "a", which does not meet the condition of speed, so
  // the field starts out hidden.
  EXPECT_TRUE(field_get_hidden(b, i, 1));
  const vexa::ID32 mode_b = vexa::hash32("b");
  field_set_value(b, i, 0, 0, mode_b);
  EXPECT_FALSE(field_get_hidden(b, i, 1));
  // A field without a condition is not hidden.
  EXPECT_FALSE(field_get_hidden(b, i, 0));
}

// A count of 0 is accepted and gives a capacity of 1, 2.9 is cut down to 2, and -1 drops the
// field. Two fields remain, so index 1 is `frac`.
TEST_F(BlocksTest, ArrayCounts) {
  ASSERT_NE(define("counts", R"(block = { fields = [
      { name = "zero" type = "[int32]" count = 0 }
      { name = "frac" type = "[int32]" count = 2.9 }
      { name = "neg" type = "[int32]" count = -1 }
    ] })"),
            0u);
  const BlockStruct b = create(vexa::id32("counts"));
  ASSERT_EQ(field_count(b), 2);
  // Instance 0 is the row of defaults, which can be read without adding an instance.
  EXPECT_EQ(field_array_capacity(b, 0, 0), 1);
  EXPECT_EQ(field_array_capacity(b, 0, 1), 2);
  EXPECT_TRUE(field_is_array(b, 1));
}

// Every message of a refused schema, type or field, and what is kept.
TEST_F(BlocksTest, SchemaErrorMessages) {
  // One refused schema with the message it must log. `registered` tells whether a definition
  // exists afterwards despite the error.
  struct Case {
    const char* text;
    const char* message;
    bool registered;
    int fields;  // fields of the definition when registered
  };
  // Errors have three degrees. A wrong shape of the block, its types or its fields list registers
  // nothing. A bad name, type, count or default drops that one field. A bad group, tag, display or
  // condition loses only the attribute, so the field still counts.
  const Case cases[] = {
      {"other = {}", "invalid block, requires a block={} node!\n", false, 0},
      {"block = { types = \"x\" }", "inside a block, `types` must be a list of types, got the wrong type\n", false, 0},
      {"block = { fields = 3 }", "inside a block, `fields` must be a list of fields, got the wrong type\n", false, 0},
      {"block = { types = [ { options = [\"a\"] } ] }", "inside a type, `name` is required and should be a string\n",
       true, 0},
      {"block = { fields = [ { type = \"int32\" } { name = \"b\" type = \"int32\" } ] }",
       "field is missing a valid `name` (must be a string)\n", true, 1},
      {"block = { fields = [ { name = \"a\" } ] }", "field is missing a valid `type` name `a`\n", true, 0},
      {"block = { fields = [ { name = \"a\" type = \"int32\" group = 1 } ] }",
       "field `a` has group, but of the wrong type. Expected a string group name like group=\"example\".\n", true, 1},
      {"block = { fields = [ { name = \"a\" type = \"int32\" tag = true } ] }",
       "field `a` has tag, but of the wrong type. Expected a string tag like tag=\"example\".\n", true, 1},
      {"block = { fields = [ { name = \"a\" type = \"int32\" display = 4 } ] }",
       "field `a` has display, but of the wrong type. Expected a string like display=\"example\".\n", true, 1},
      {"block = { fields = [ { name = \"a\" type = \"int32\" if = { m = \"x\" } } { name = \"m\" type = \".o\" "
       "default = \"x\" } ] types = [ { name = \"o\" options = [\"x\"] } ] }",
       "field `a` has condition 'if', but the if part isn't right. The key inside points to an invalid field, it needs "
       "to name a field that's defined before this field, and it has to be an option field\n",
       true, 2},
      {"block = { fields = [ { name = \"a\" type = \"int32\" if = \"m\" } ] }",
       "field `a` has condition 'if', but the if part isn't right. Expected a map like `if={ field=\"value\" }` with a "
       "single key for the conditional field, and the field must be an option that is defined before this field\n",
       true, 1},
      {"block = { fields = [ { name = \"a\" type = \"[int32]\" } ] }",
       "field `a` is missing a valid `count` specified for the array (must be a number)\n", true, 0},
      {"block = { fields = [ { name = \"a\" type = \"[int32]\" count = -2 } ] }",
       "field `a` has invalid `count` specified for the array (must be a number > 0)\n", true, 0},
      {"block = { fields = [ { name = \"a\" type = \"[int32]\" count = 2 default = 1 } ] }",
       "field `a` has invalid default, expected a list (must be a number > 0)\n", true, 0},
      {"block = { fields = [ { name = \"a\" type = \"object\" default = [] } ] }",
       "field `a` is a struct type and can't specify a default!\n", true, 0},
      {"block = { fields = [ { name = \"a\" type = \".nope\" } ] }",
       "field `a` is a referencing a missing local type `.nope`!\n", true, 0},
      {"block = { fields = [ { name = \"a\" type = \".o\" } ] types = [ { name = \"o\" options = [\"x\"] } ] }",
       "field `a` is an options type and the default needs to be a string\n", true, 0},
      {"block = { fields = [ { name = \"a\" type = \"[\" count = 1 } { name = \"b\" type = \"[int32\" count = 1 } ] }",
       "field `a` has an invalid array type `[`", true, 0},
      {"block = { fields = [ { name = \"a\" type = \"integer\" } ] }", "field `a` has an unknown type `integer`", true,
       0},
      {"block = { fields = [ { name = \"a\" type = \"int32\" default = \"seven\" } ] }",
       "field `a` has a default that does not suit its type `int32`", true, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case defines its own type, case0, case1 and so on. Definitions outlive the iteration,
    // so under a shared name an earlier success would make has() true for a later refused schema.
    const std::string type = "case" + std::to_string(n++);
    // Must exist before define runs, since it is the messages logged by that call that take() is
    // to return.
    LogCapture log;
    const BlockStruct h = define(type.c_str(), c.text);
    const std::string text = log.take();
    EXPECT_TRUE(contains(text, c.message)) << text;
    // The returned handle and the registry must agree: a refused schema gives 0 and leaves no
    // entry behind.
    EXPECT_EQ(h != 0, c.registered);
    EXPECT_EQ(has(vexa::id32(type.c_str())), c.registered);
    // A refused type has no definition to look into, so the field count is read only for
    // registered ones.
    if (c.registered) {
      EXPECT_EQ((int)def_of(type.c_str())->field_id.size, c.fields);
    }
  }
}

// The types list is read before the fields list is found to be a string. The block is refused, but
// its local type has been stored by then and stays findable under its key.
TEST_F(BlocksTest, FieldsStringKeepsLocalTypesRead) {
  LogCapture log;
  EXPECT_EQ(define("half", R"(block = { types = [ { name = "o" options = ["x"] } ] fields = "no" })"), 0u);
  // Takes the expected error message out of the capture; its wording is covered by the table
  // above.
  log.take();
  const BlockTypeData* lt = find_local_type((u64)vexa::hash32("half") | ((u64)vexa::hash32("o") << 32));
  ASSERT_NE(lt, nullptr);
  EXPECT_EQ(lt->kind, kKindOptions);
  EXPECT_FALSE(has(vexa::id32("half")));
}

TEST_F(BlocksTest, DefiningATypeAgain) {
  const BlockStruct first = define("twice", R"(block = { fields = [ { name = "a" type = "int32" } ] })");
  const BlockStruct second =
      define("twice", R"(block = { fields = [ { name = "a" type = "int32" } { name = "b" type = "int8" } ] })");
  EXPECT_NE(first, second);
  EXPECT_TRUE(has(vexa::id32("twice")));
  // The map is keyed by the name's hash with the local type half left at 0, and the entry moves to
  // the newest definition.
  EXPECT_EQ(vx::hash::get(state()->type_map, (u64)vexa::hash32("twice"), 0u), second);
  // The older definition is not freed or changed. Its handle stays valid and still shows one
  // field, which matters to blocks that were created from it.
  ASSERT_TRUE(state()->definitions.valid(first));
  EXPECT_EQ(state()->definitions.get(first)->field_id.size, 1u);
  EXPECT_EQ(field_count(create(vexa::id32("twice"))), 2);
}

// Local types are read in order, so `first` cannot refer to `second`, which follows it. Fields of
// the block are resolved after the types list and can use both.
TEST_F(BlocksTest, LocalTypesResolveOnlyEarlierTypes) {
  LogCapture log;
  ASSERT_NE(define("order", R"(block = {
      types = [
        { name = "first" fields = [ { name = "k" type = ".second" } { name = "v" type = "int32" } ] }
        { name = "second" options = ["x"] }
      ]
      fields = [
        { name = "one" type = ".first" }
        { name = "many" type = "[.second]" count = 2 default = ["x", "y", "x"] }
        { name = "boolean" type = ".boolean" default = true }
        { name = "same" type = "int32" }
        { name = "same" type = "int32" }
        { name = "objects" type = "[object]" count = 2 default = [] }
      ] })"),
            0u);
  EXPECT_TRUE(contains(log.take(), "field `k` is a referencing a missing local type `.second`!"));
  const BlockTypeData* first = find_local_type((u64)vexa::hash32("order") | ((u64)vexa::hash32("first") << 32));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind, kKindObject);
  // Only `k` is dropped. The type itself survives with its remaining field `v`.
  EXPECT_EQ(first->def.field_id.size, 1u);

  const BlockStructData* def = def_of("order");
  // Both fields called `same` are kept as separate rows, which brings the count to six.
  ASSERT_EQ(def->field_id.size, 6u);
  EXPECT_EQ(def->field_type[0], BlockFieldType::object);
  // For an array the type column holds the element type, and is_array alone tells the two apart.
  EXPECT_EQ(def->field_type[1], BlockFieldType::option);
  EXPECT_TRUE(def->fields[1].is_array);
  // There is no local type named boolean, so `.boolean` falls back to the built-in type, and its
  // type key is 0 like that of other built-in types.
  EXPECT_EQ(def->field_type[2], BlockFieldType::boolean);
  EXPECT_EQ(def->field_type_key[2], 0u);
  EXPECT_EQ(field_named(def, "same"), 3);

  const BlockStruct b = create(vexa::id32("order"));
  // The default list has three entries although count is 2: the declared count is a starting size
  // and does not limit the defaults.
  ASSERT_EQ(field_array_count(b, 0, 1), 3);
  EXPECT_EQ(field_get_id32(b, 0, 1, 1), vexa::hash32("y"));
  // An empty list is a valid default for an array of objects and gives no elements.
  EXPECT_EQ(field_array_count(b, 0, 5), 0);
  EXPECT_TRUE(field_get_bool(b, 0, 2));
}

// The same `default = []` is accepted for an array of objects and refused for a single object. The
// refused field is dropped, so one field is left.
TEST_F(BlocksTest, ObjectDefaults) {
  LogCapture log;
  ASSERT_NE(define("objs", R"(block = { fields = [
      { name = "list" type = "[object]" count = 1 default = [] }
      { name = "single" type = "object" default = [] }
    ] })"),
            0u);
  EXPECT_TRUE(contains(log.take(), "field `single` is a struct type and can't specify a default!"));
  EXPECT_EQ(def_of("objs")->field_id.size, 1u);
}

// Text of kinds the schema reader cannot use is reported, never followed.
TEST_F(BlocksTest, MalformedSchemasAreReportedNotFollowed) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The position of an entry becomes part of its type name, and the check after the loop relies on
  // bad7 being the int32 field with count 1e12. Add new cases at the end, or adjust that check.
  const Case cases[] = {
      {"block = 3", "`block` must be a node"},
      {"[1, 2]", "requires a block={} node"},
      {"block = { fields = [ 3, \"x\" ] }", "field is missing a valid `name`"},
      {"block = { types = [ 3 ] }", "inside a type, `name` is required"},
      {"block = { types = [ { name = \"o\" options = 3 } ] }", "`options` that is not a list"},
      {"block = { types = [ { name = \"o\" options = [1] } ] }", "an option that is not a string"},
      {"block = { types = [ { name = \"o\" fields = 3 } ] }", "`fields` that is not a list"},
      {"block = { fields = [ { name = \"a\" type = \"int32\" count = 1e12 } ] }", ""},
      {"block = { fields = [ { name = \"a\" type = \"[int32]\" count = 1e12 } ] }", "more than the largest"},
      {"block = { fields = [ { name = \"a\" type = \"[link]\" count = 1 default = [ [\"\"], 4 ] } ] }",
       "does not suit its type"},
      {"block = { fields = [ { name = 1 } ", "requires a block={} node"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string type = "bad" + std::to_string(n++);
    LogCapture log;
    // The handle is ignored because these cases differ in whether a definition is kept; only the
    // message is compared.
    define(type.c_str(), c.text);
    const std::string text = log.take();
    EXPECT_TRUE(contains(text, c.message)) << text;
  }
  // 1e12 is beyond 32 bits, and in the next entry it is refused for `[int32]`. On a plain int32
  // the same count is never looked at, so the type gets registered.
  EXPECT_TRUE(has(vexa::id32("bad7"))) << "count is read for arrays only";
}
