// What a script may do to the blocks it reaches: nested blocks that no value
// holds any more are freed (at the end of the frame when the script got their
// handles, at once otherwise), instance 0 (the defaults) is read but never
// written, and a type whose schema names an unknown field type is not
// defined.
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

// A game's array of nested blocks resized and cleared round after round, a
// few rounds a frame, keeps as many live blocks as it started with, so the
// store never fills; a handle to a cleared element kept by the script reads
// as invalid once the frame ends. Blocks the script made itself, and the
// engine's, stay when a value that was given them lets go of them.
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
  vexa::runtime::frame_tick();
  const u32 before = vb::state()->blocks.count();
  for (int frame = 0; frame < 50; ++frame) {
    ASSERT_EQ(script("import \"case1\" for round\nfor (k in 1..4) round.call()\n", holder), "");
    vexa::runtime::frame_tick();
    ASSERT_EQ(vb::state()->blocks.count(), before) << "frame " << frame;
  }
  EXPECT_EQ(script("import \"case1\" for i, mine\n"
                   "Block.field_array_resize(B, i, 2, 3)\n"
                   "var kept = Block.field_get(B, i, 2, 1)\n"
                   "Block.field_array_clear(B, i, 2)\n"
                   "Sys.print([Block.valid(kept), Block.valid(mine), Block.create(\"holder\") != 0])\n",
                   holder),
            "[true, true, true]\n");
  vexa::runtime::frame_tick();
  const std::string module = "case" + std::to_string(modules_);
  EXPECT_EQ(script("import \"" + module + "\" for kept\nimport \"case1\" for mine\n"
                   "Sys.print([Block.valid(kept), Block.valid(mine)])\n"
                   "Sys.print(Fiber.new { Block.count(kept) }.try())\n",
                   holder),
            "[false, true]\ninvalid block passed in, use Block.valid\n");
  // The block the last lines made, with its defaults' nested block.
  EXPECT_EQ(vb::state()->blocks.count(), before + 2);
  EXPECT_TRUE(vb::valid(engine));
}

// A loader or editor that adds and removes instances holding nested blocks,
// or refills an inventory of nested blocks, many times within one frame
// (one `ready()`), keeps as many live blocks as it started with: the nested
// blocks it never read go as soon as no value holds them.
TEST_F(BlockScriptTest, ChurnWithinOneFrameKeepsTheLiveBlocksFlat) {
  const BlockStruct holder = define_and_create("holder", kHolder);
  ASSERT_NE(holder, 0u);
  const struct {
    const char* what;
    const char* rounds;
  } cases[] = {
      {"instances with a nested block added and removed 100,000 times",
       "for (k in 1..100000) Block.remove(B, Block.add(B, 7))\n"},
      {"an inventory of 64 nested blocks resized and cleared 200 times",
       "var inventory = Block.add(B, 8)\n"
       "for (k in 1..200) {\n"
       "  Block.field_array_resize(B, inventory, 2, 64)\n"
       "  Block.field_array_clear(B, inventory, 2)\n"
       "}\n"
       "Block.remove(B, inventory)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const u32 before = vb::state()->blocks.count();
    EXPECT_EQ(script(std::string(c.rounds) + "Sys.print(Block.count(B))\n", holder), "0\n");
    // Before the frame ends.
    EXPECT_EQ(vb::state()->blocks.count(), before);
    vexa::runtime::frame_tick();
    EXPECT_EQ(vb::state()->blocks.count(), before);
  }
}

// A nested block whose handle the script got stays, with its values, until
// the end of the frame in which no value holds it any more, whichever way its
// value let go of it: the script still reads it in a later step of the same
// frame. The blocks let go of with it whose handles it never got go at once.
TEST_F(BlockScriptTest, ABlockWhoseHandleTheScriptGotStaysUntilTheFrameEnds) {
  const BlockStruct holder = define_and_create("holder", kHolder);
  ASSERT_NE(holder, 0u);
  // Instance i holds its stats and three elements, instance j its stats.
  const std::string setup = "var i = Block.add(B, 1)\n"
                            "var j = Block.add(B, 2)\n"
                            "Block.field_array_resize(B, i, 2, 3)\n"
                            "var hp = Fn.new {|b| Block.field_get(b, Block.get_at(b, 0), 0) }\n";
  const struct {
    const char* what;
    const char* got;   // the block the script reads
    const char* step;  // lets go of it
    u32 at_once;       // blocks let go of that go at once
    u32 made;          // blocks the step makes that stay
  } cases[] = {
      {"instance removed", "Block.field_get(B, i, 1)", "Block.remove(B, i)", 3, 0},
      {"element removed", "Block.field_get(B, i, 2, 0)", "Block.field_array_remove(B, i, 2, 0)", 0, 0},
      {"array cleared", "Block.field_get(B, i, 2, 1)", "Block.field_array_clear(B, i, 2)", 2, 0},
      {"array resized to one", "Block.field_get(B, i, 2, 2)", "Block.field_array_resize(B, i, 2, 1)", 1, 0},
      {"no block set over it", "Block.field_get(B, i, 1)", "Block.field_set(B, i, 1, 0)", 0, 0},
      {"list written without it", "Block.field_get(B, i, 2, 0)",
       "Block.field_set(B, i, 2, [Block.field_get(B, i, 2, 2)])", 1, 0},
      // The snapshot (with copies of j's and the defaults' stats) stays, and
      // i's stats become a copy of j's.
      {"snapshot applied over it", "Block.field_get(B, i, 1)",
       "Block.apply_snapshot(B, i, Block.make_instance_snapshot(B, j))", 3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string module = "case" + std::to_string(modules_ + 1);
    EXPECT_EQ(script(setup + "var got = " + c.got + "\nBlock.field_set(got, Block.get_at(got, 0), 0, 77)\n", holder),
              "");
    const u32 before = vb::state()->blocks.count();
    EXPECT_EQ(script("import \"" + module + "\" for i, j\n" + c.step + "\n", holder), "");
    EXPECT_EQ(vb::state()->blocks.count(), before - c.at_once + c.made);
    const std::string read = "import \"" + module + "\" for got, hp\nSys.print(Block.valid(got))\n";
    EXPECT_EQ(script(read + "Sys.print(hp.call(got))\n", holder), "true\n77\n");
    vexa::runtime::frame_tick();
    EXPECT_EQ(vb::state()->blocks.count(), before - c.at_once + c.made - 1);
    EXPECT_EQ(script(read, holder), "false\n");
    EXPECT_EQ(script("Block.remove(B, Block.get(B, 2))\nvar i = Block.get(B, 1)\nif (i != 0) Block.remove(B, i)\n",
                     holder),
              "");
    vexa::runtime::frame_tick();
  }
}

// Writing an array of nested blocks as a whole List keeps the blocks the List
// names, whatever their new places; the ones it leaves out go at the end of
// the frame, and a block the List brings in from elsewhere stays while its
// holder holds it.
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
    const std::string module = "case" + std::to_string(modules_ + 1);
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
                         "Sys.print(Block.field_get(B, i, 2).toString == list.toString)\n",
                     holder),
              "true\n");
    const std::string alive = "import \"" + module +
                              "\" for i, a, b, c, o\n"
                              "Sys.print([Block.valid(a), Block.valid(b), Block.valid(c), Block.valid(o)])\n";
    vexa::runtime::frame_tick();
    EXPECT_EQ(script(alive + "Block.remove(B, i)\n", holder), std::string(c.alive) + "\n");
    vexa::runtime::frame_tick();
    EXPECT_EQ(script(alive + "Block.remove(B, Block.get(B, 2))\n", holder), "[false, false, false, true]\n");
  }
}

// A script moves, swaps and copies nested blocks between values in steps.
// Every block a value holds when the frame ends stays, with its values, and
// is written whole to compiled bytes and to text (nothing is logged, and
// both read back alike); the blocks no value holds any more stay until the
// frame ends and are freed then.
TEST_F(BlockScriptTest, BlocksMovedBetweenValuesInStepsStayWhileAValueHoldsThem) {
  const BlockStruct holder = define_and_create("holder", kHolder);
  ASSERT_NE(holder, 0u);
  // Instance i holds stats s_i (hp 50) and elements e0, e1, e2 (hp 100 to
  // 102); instance j holds stats s_j (hp 60). `show` gives [i's stats, i's
  // elements, j's stats] as hp values.
  const std::string setup =
      "var i = Block.add(B, 1)\n"
      "var j = Block.add(B, 2)\n"
      "Block.field_array_resize(B, i, 2, 3)\n"
      "var hp = Fn.new {|b| Block.valid(b) ? Block.field_get(b, Block.get_at(b, 0), 0) : \"freed\" }\n"
      "var sethp = Fn.new {|b, v| Block.field_set(b, Block.get_at(b, 0), 0, v) }\n"
      "var s_i = Block.field_get(B, i, 1)\n"
      "var s_j = Block.field_get(B, j, 1)\n"
      "var e0 = Block.field_get(B, i, 2, 0)\n"
      "var e1 = Block.field_get(B, i, 2, 1)\n"
      "var e2 = Block.field_get(B, i, 2, 2)\n"
      "sethp.call(s_i, 50)\n"
      "sethp.call(s_j, 60)\n"
      "sethp.call(e0, 100)\n"
      "sethp.call(e1, 101)\n"
      "sethp.call(e2, 102)\n"
      "var show = Fn.new {|b|\n"
      "  var a = Block.get_at(b, 0)\n"
      "  var c = Block.get_at(b, 1)\n"
      "  return [hp.call(Block.field_get(b, a, 1)), Block.field_get(b, a, 2).map {|e| hp.call(e) }.toList,\n"
      "          hp.call(Block.field_get(b, c, 1))]\n"
      "}\n";
  const struct {
    const char* what;
    const char* steps;
    const char* held;  // show at the end
    const char* gone;  // the blocks no value holds at the end
    u32 freed;         // how many blocks that is; a block the steps made and
                       // let go of unread went at once, before the frame's end
  } cases[] = {
      {"two elements swapped by element writes", "Block.field_set(B, i, 2, 0, e1)\nBlock.field_set(B, i, 2, 1, e0)",
       "[50, [101, 100, 102], 60]", "[]", 0},
      {"an element moved into the field, then its slot removed",
       "Block.field_set(B, i, 1, e0)\nBlock.field_array_remove(B, i, 2, 0)", "[100, [101, 102], 60]", "[s_i]", 1},
      {"element 0 set to element 1's block, then removed",
       "Block.field_set(B, i, 2, 0, e1)\nBlock.field_array_remove(B, i, 2, 0)", "[50, [101, 102], 60]", "[e0]", 1},
      {"the last element moved to the front, then the array shrunk",
       "Block.field_set(B, i, 2, 0, e2)\nBlock.field_array_resize(B, i, 2, 2)", "[50, [102, 101], 60]", "[e0]", 1},
      {"the stats of two instances swapped", "Block.field_set(B, i, 1, s_j)\nBlock.field_set(B, j, 1, s_i)",
       "[60, [100, 101, 102], 50]", "[]", 0},
      {"a block held twice, then let go of once",
       "Block.field_set(B, j, 1, e0)\nBlock.field_set(B, i, 2, 1, e0)\nBlock.field_array_remove(B, i, 2, 0)",
       "[50, [100, 102], 100]", "[e1, s_j]", 2},
      {"the array cleared, then one element put back",
       "Block.field_array_clear(B, i, 2)\nBlock.field_array_add(B, i, 2)\nBlock.field_set(B, i, 2, 0, e1)",
       "[50, [101], 60]", "[e0, e2]", 2},
      {"a block moved to another instance, then a snapshot of it applied",
       "Block.field_set(B, j, 1, s_i)\nBlock.apply_snapshot(B, i, Block.make_instance_snapshot(B, j))",
       "[50, [], 50]", "[e0, e1, e2, s_j]", 4},
      {"the array written as a whole List", "Block.field_set(B, i, 2, [e2, e0])", "[50, [102, 100], 60]", "[e1]", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Before the frame ends, every block is still there.
    const std::string module = "case" + std::to_string(modules_ + 1);
    EXPECT_EQ(script(setup + c.steps + "\nvar gone = " + c.gone +
                         "\nSys.print(show.call(B))\nSys.print(gone.all {|b| Block.valid(b) })\n",
                     holder),
              std::string(c.held) + "\ntrue\n");
    const u32 before = vb::state()->blocks.count();
    vexa::runtime::frame_tick();
    // The blocks no value holds went; a snapshot the script made stays.
    EXPECT_EQ(vb::state()->blocks.count(), before - c.freed);
    const std::string after = script("import \"" + module +
                                         "\" for show, gone\n"
                                         "Sys.print(show.call(B))\n"
                                         "Sys.print(gone.any {|b| Block.valid(b) })\n"
                                         "Sys.print(show.call(Block.parse(Block.compile_to_bytes(B))))\n"
                                         "Sys.print(show.call(Block.create(\"text\", Block.compile_to_vx(B))))\n"
                                         "Block.remove(B, Block.get(B, 1))\n"
                                         "Block.remove(B, Block.get(B, 2))\n",
                                     holder);
    // Compiling reports each block it writes; a block written as absent
    // would be reported too.
    EXPECT_EQ(after.find("not alive"), std::string::npos) << after;
    std::string printed;
    for (size_t at = 0; at < after.size();) {
      const size_t end = after.find('\n', at);
      const std::string line = after.substr(at, end - at);
      if (line.rfind("vexa / blocks / compiling block", 0) != 0) printed += line + "\n";
      at = end == std::string::npos ? after.size() : end + 1;
    }
    EXPECT_EQ(printed, std::string(c.held) + "\nfalse\n" + c.held + "\n" + c.held + "\n");
    vexa::runtime::frame_tick();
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
