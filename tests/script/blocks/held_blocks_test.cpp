// What a script may do to the blocks it reaches: nested blocks that a value
// lets go of are freed, instance 0 (the defaults) is read but never written,
// and a type whose schema names an unknown field type is not defined.
#include <string>

#include "blocks_script_fixture.h"

using namespace blocks_script_test;
namespace vb = vexa::blocks;

namespace {

const char* kHolder = R"(block = {
  types = [ { name = "stats" fields = [ { name = "hp" type = "int32" default = 10 } ] } ]
  fields = [
    { name = "n" type = "number" default = 1 }
    { name = "stats" type = ".stats" }
    { name = "more" type = "[.stats]" count = 2 }
    { name = "list" type = "[int32]" count = 2 default = [4, 5] }
  ] })";

// A game's array of nested blocks resized and cleared round after round keeps
// as many live blocks as it started with, so the store never fills; a handle
// to a cleared element kept by the script reads as invalid. Blocks the script
// made itself, and the engine's, stay when a value that was given them lets
// go of them.
TEST_F(BlockScriptTest, ArraysOfNestedBlocksClearedInRoundsKeepTheStoreFlat) {
  const BlockStruct holder = define_and_create("holder", kHolder);
  ASSERT_NE(holder, 0u);
  // As the engine makes its modifier blocks: from C++, held by no value.
  const BlockStruct engine = vb::create(vexa::id32("holder"));
  ASSERT_NE(engine, 0u);
  const std::string setup = "var i = Block.add(B, 1)\n"
                            "var mine = Block.create(\"holder\")\n"
                            "var round = Fn.new {\n"
                            "  Block.field_array_resize(B, i, 2, 64)\n"
                            "  Block.field_set(B, i, 2, 5, mine)\n"
                            "  Block.field_set(B, i, 1, " +
                            std::to_string(engine) +
                            ")\n"
                            "  Block.field_array_clear(B, i, 2)\n"
                            "  Block.field_array_add(B, i, 2)\n"
                            "  Block.field_array_remove(B, i, 2, 0)\n"
                            "  Block.field_set(B, i, 1, 0)\n"
                            "}\n"
                            "round.call()\n";
  EXPECT_EQ(script(setup + "Sys.print(Block.count(B))\n", holder), "1\n");
  const u32 before = vb::state()->blocks.count();
  EXPECT_EQ(script("import \"case1\" for round, i, mine\n"
                   "for (k in 1..200) round.call()\n"
                   "Block.field_array_resize(B, i, 2, 3)\n"
                   "var kept = Block.field_get(B, i, 2, 1)\n"
                   "var valid = Block.valid(kept)\n"
                   "Block.field_array_clear(B, i, 2)\n"
                   "Sys.print([valid, Block.valid(kept), Block.valid(mine), Block.create(\"holder\") != 0])\n"
                   "Sys.print(Fiber.new { Block.count(kept) }.try())\n",
                   holder),
            "[true, false, true, true]\ninvalid block passed in, use Block.valid\n");
  // The block the last lines made, with its defaults' nested block.
  EXPECT_EQ(vb::state()->blocks.count(), before + 2);
  EXPECT_TRUE(vb::valid(engine));
}

// Writing an array of nested blocks as a whole List keeps the blocks the List
// names, whatever their new places, and frees only the ones it leaves out; a
// block the List brings in from elsewhere stays its holder's.
TEST_F(BlockScriptTest, WritingTheListOfAnArrayOfNestedBlocksKeepsTheBlocksItNames) {
  const BlockStruct holder = define_and_create("holder", kHolder);
  ASSERT_NE(holder, 0u);
  const struct {
    const char* list;  // of the elements a, b, c and another instance's block o
    const char* alive;
  } cases[] = {
      {"[c, a]", "[true, false, true, true]"},
      {"[c, b, a]", "[true, true, true, true]"},
      {"[b, b]", "[false, true, false, true]"},
      {"[o, a, a]", "[true, false, false, true]"},
      {"[]", "[false, false, false, true]"},
      {"[a, b, c, 0]", "[true, true, true, true]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(script(std::string("var i = Block.add(B, 1)\n"
                                 "var o = Block.field_get(B, Block.add(B, 2), 1)\n"
                                 "Block.field_array_resize(B, i, 2, 3)\n"
                                 "var a = Block.field_get(B, i, 2, 0)\n"
                                 "var b = Block.field_get(B, i, 2, 1)\n"
                                 "var c = Block.field_get(B, i, 2, 2)\n"
                                 "var list = ") +
                         c.list +
                         "\n"
                         "Block.field_set(B, i, 2, list)\n"
                         "Sys.print(Block.field_get(B, i, 2).toString == list.toString)\n"
                         "Sys.print([Block.valid(a), Block.valid(b), Block.valid(c), Block.valid(o)])\n"
                         "Block.remove(B, i)\n"
                         "Sys.print([Block.valid(a), Block.valid(b), Block.valid(c), Block.valid(o)])\n"
                         "Block.remove(B, Block.get(B, 2))\n",
                     holder),
              std::string("true\n") + c.alive + "\n[false, false, false, true]\n");
  }
}

// Instance 0 is what `Block.get` answers for a user handle with no instance;
// it reads the block's defaults. Every binding that writes an instance
// refuses it with a script error and the defaults stay as declared.
TEST_F(BlockScriptTest, WritesThroughInstanceZeroAreScriptErrors) {
  const BlockStruct holder = define_and_create("holder", kHolder);
  ASSERT_NE(holder, 0u);
  EXPECT_EQ(script("var missing = Block.get(B, 12345)\n"
                   "Sys.print([missing, Block.field_get(B, missing, 0), Block.field_get(B, missing, 3)])\n",
                   holder),
            "[0, 1, [4, 5]]\n");
  const struct {
    const char* call;
    const char* binding;
  } writes[] = {
      {"Block.field_set(B, 0, 0, 42)", "Block.field_set"},
      {"Block.field_set(B, 0, 3, [9])", "Block.field_set"},
      {"Block.field_set(B, 0, 3, 0, 9)", "Block.field_set"},
      {"Block.field_set(B, 0, 1, 0)", "Block.field_set"},
      {"Block.field_set_modified(B, 0, 0, true)", "Block.field_set_modified"},
      {"Block.field_set_modified(B, 0, 3, 0, true)", "Block.field_set_modified"},
      {"Block.field_array_resize(B, 0, 3, 9)", "Block.field_array_resize"},
      {"Block.field_array_add(B, 0, 3)", "Block.field_array_add"},
      {"Block.field_array_remove(B, 0, 3, 0)", "Block.field_array_remove"},
      {"Block.field_array_swap(B, 0, 3, 0, 1)", "Block.field_array_swap"},
      {"Block.field_array_clear(B, 0, 3)", "Block.field_array_clear"},
      {"Block.field_array_set_element_id(B, 0, 3, 0, \"abcdef\")", "Block.field_array_set_element_id"},
      {"Block.field_array_set_element_order(B, 0, 3, 0, 7)", "Block.field_array_set_element_order"},
      {"Block.apply_snapshot(B, 0, Block.make_instance_snapshot(B, Block.add(B, 9)))", "Block.apply_snapshot"},
  };
  const BlockStruct defaults_stats = vb::field_get_object(holder, 0, 1);
  for (const auto& w : writes) {
    SCOPED_TRACE(w.call);
    EXPECT_EQ(error_of(w.call, holder),
              std::string(w.binding) + ": instance 0 holds the block's defaults, which a script cannot change\n");
  }
  // A new instance starts from the defaults as declared.
  EXPECT_EQ(script("var i = Block.add(B, 1)\n"
                   "Sys.print([Block.field_get(B, i, 0), Block.field_get(B, i, 3), Block.field_get_modified(B, 0, 0),"
                   " Block.field_array_get_element_order(B, 0, 3, 0)])\n",
                   holder),
            "[1, [4, 5], 0, 0]\n");
  EXPECT_TRUE(vb::valid(defaults_stats));
  EXPECT_EQ(vb::field_get_object(holder, 0, 1), defaults_stats);
}

// A schema whose field names no type is refused whole with a script error
// naming the field and its type: the type stays undefined, or as an earlier
// definition left it.
TEST_F(BlockScriptTest, DefiningAFieldOfAnUnknownTypeDefinesNothing) {
  const struct {
    const char* what;
    const char* fields;
    const char* types;
    const char* field;
    const char* type;
  } cases[] = {
      {"a value type", R"({ name = "a" type = "number" } { name = "o" type = "Obj" } { name = "n" type = "number" })",
       "", "o", "Obj"},
      {"an array", R"({ name = "l" type = "[Obj]" count = 2 })", "", "l", "[Obj]"},
      {"a local type not declared", R"({ name = "s" type = ".stats" })", "", "s", ".stats"},
      {"a local array type not declared", R"({ name = "s" type = "[.stats]" count = 1 })", "", "s", "[.stats]"},
      {"a local type of no kind", R"({ name = "s" type = ".stats" })", R"({ name = "stats" })", "s", ".stats"},
      {"a field of a local type", R"({ name = "s" type = ".stats" })",
       R"({ name = "stats" fields = [ { name = "hp" type = "in32" } ] })", "hp", "in32"},
      {"a local type declared after its user", R"({ name = "s" type = ".outer" })",
       R"({ name = "outer" fields = [ { name = "inner" type = ".later" } ] } { name = "later" options = ["x"] })",
       "inner", ".later"},
  };
  const std::string earlier = R"(block = { fields = [ { name = "kept" type = "boolean" } ] })";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool defined_before : {false, true}) {
      const std::string type = "type" + std::to_string(++n);
      if (defined_before) vb::define_block(vexa::id32(type.c_str()), earlier.c_str(), (int)earlier.size());
      const std::string text = std::string("block = { types = [ ") + c.types + " ] fields = [ " + c.fields + " ] }";
      std::string quoted;
      for (char ch : text) quoted += ch == '"' ? std::string("\\\"") : std::string(1, ch);
      EXPECT_EQ(error_of("Block.define(\"" + type + "\", \"" + quoted + "\")"),
                "Block.define: field `" + std::string(c.field) + "` of `" + type + "` has the unknown type `" +
                    c.type + "`; nothing is defined\n");
      EXPECT_EQ(script("var b = Block.create(\"" + type + "\")\n"
                       "Sys.print([Block.has(\"" + type + "\"), b == 0 ? -1 : Block.field_count(b)," +
                       " b == 0 ? -1 : Block.field_index(b, \"kept\")])\n"),
                defined_before ? "[true, 1, 0]\n" : "[false, -1, -1]\n");
    }
  }
  // Local types declared in the text, before their users, are types.
  EXPECT_EQ(script("Block.define(\"good\", \"block = { types = [ { name = \\\"mode\\\" options = [\\\"a\\\"] } "
                   "{ name = \\\"inner\\\" fields = [ { name = \\\"m\\\" type = \\\".mode\\\" default = \\\"a\\\" } ] } ] "
                   "fields = [ { name = \\\"i\\\" type = \\\".inner\\\" } { name = \\\"l\\\" type = \\\"[.inner]\\\" count = 2 } "
                   "{ name = \\\"o\\\" type = \\\"object\\\" } ] }\")\n"
                   "var b = Block.create(\"good\")\n"
                   "Sys.print([Block.has(\"good\"), Block.field_count(b)])\n"),
            "[true, 3]\n");
}

}  // namespace
