// Block, and the modifier classes that hand blocks out, as scripts use them:
// fields and slots, row order after removals, user handles, and the refusals
// of stale blocks and slots.
#include <cstring>

#include "assets/vexa.assets.h"
#include "script/world/world_host.h"
#include "tools/pack/scene_files.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "world/vexa.world.modifiers.blocks.h"

namespace world_script_test {
namespace {

class BlockClass : public WorldHostTest {};

// Slot 0 stands for the defaults: get with slot 0 answers like get_default, and valid_slot says
// false for it.
TEST_F(BlockClass, FieldsSlotsAndDefaults) {
  const std::string out = world_script(R"W(
var b = Block.create()
Sys.print((b / 4294967296).floor)
Block.add(b, "n", "number", 2)
Block.add(b, "f", "float32", 0)
Block.add(b, "v", "float3", [1, 2])
Block.add(b, "c", "color", [0, 0, 0, 1])
Block.add(b, "on", "boolean", true)
Block.add(b, "id", "id32", "")
Block.add(b, "big", "id64", "")
var s = Block.add(b)
Sys.print([(s / 4294967296).floor, Block.get_count(b), Block.get(b, "n", s), Block.get_default(b, "n"), Block.get(b, "n", 0)])
Block.set(b, "f", s, 0.1)
Block.set(b, "v", s, [4, 5, 6])
Block.set(b, "on", s, false)
Sys.print([Block.get(b, "f", s), Block.get(b, "v", s), Block.get(b, "v", 0), Block.get(b, "c", s), Block.get(b, "on", s)])
Sys.print([Block.get(b, "id", s), Block.get(b, "big", s)])
Block.set(b, "id", s, "")
Sys.print(Block.get(b, "id", s))
Sys.print([Block.get(b, "nothing", s), Block.valid_slot(b, s), Block.valid_slot(b, 0)])
Block.set_type(b, "game: stats")
Sys.print(Block.get_type(b) > 0)
)W");
  // A float32 field returns 0.1 as the nearest 32-bit value, 0.1000000014901161. The float3
  // default [1, 2] is filled up to [1, 2, 0], and writing the slot leaves that default alone.
  // Reading a field the block lacks does not abort: the class itself comes back, printed as
  // `Block`.
  EXPECT_EQ(out,
            "24\n[25, 1, 2, 2, 2]\n[0.1000000014901161, [4, 5, 6], [1, 2, 0], [0, 0, 0, 1], false]\n[0, 0]\n"
            "2166136261\n[Block, true, false]\ntrue\n");
}

TEST_F(BlockClass, FieldAddedAfterSlotsHasARowForEverySlot) {
  const std::string out = world_script(R"W(
var b = Block.create()
var s1 = Block.add(b)
var s2 = Block.add(b)
Block.add(b, "late", "number", 9)
Block.set(b, "late", s2, 4)
Sys.print([Block.get(b, "late", s1), Block.get(b, "late", s2), Block.get_default(b, "late")])
)W");
  // s1 existed before the field and was not written, so its row must have been filled with the
  // default 9. The write to s2 changes neither that row nor the default.
  EXPECT_EQ(out, "[9, 4, 9]\n");
}

// A row index is not a lasting name for a slot, because removals move rows; code that keeps a
// reference must keep the slot handle.
TEST_F(BlockClass, RowsMoveOnRemoval) {
  const std::string out = world_script(R"W(
var b = Block.create()
var a = Block.add(b)
var bb = Block.add(b)
var c = Block.add(b)
var d = Block.add(b)
Block.destroy_slots(b, [a, bb])
Sys.print([Block.get_count(b), Block.get_slot_at(b, 0) == c, Block.get_slot_at(b, 1) == d])
Block.destroy(b, c)
Sys.print([Block.get_count(b), Block.get_slot_at(b, 0) == d, Block.valid_slot(b, c)])
var x = Block.create()
var xa = Block.add(x)
var xb = Block.add(x)
var xc = Block.add(x)
Block.destroy(x, xa)
Sys.print(Block.get_slot_at(x, 0) == xc)
)W");
  // Destroying xa puts xc, the last row, at index 0 and not xb, so the last row fills the hole.
  // Doing that for a and then bb would leave d before c, yet destroy_slots is expected to leave c
  // at 0 and d at 1.
  EXPECT_EQ(out, "[2, true, true]\n[1, true, false]\ntrue\n");
}

TEST_F(BlockClass, HandlesFilterAndSetHandleAddsAMapping) {
  // filter_handles drops entities without a slot, so three entities give two slots. With 0 as the
  // last argument s1 comes before s2 although e3 was passed first; with 1 they come the other way
  // round.
  const std::string out = world_script(R"W(
var world = World.create("blocks")
var e1 = Entity.create(world)
var e2 = Entity.create(world)
var e3 = Entity.create(world)
var b = Block.create()
var s1 = Block.add(b)
var s2 = Block.add(b)
Block.set_handle(b, s1, e1)
Block.set_handle(b, s2, e3)
Sys.print([Block.get_handle(b, s1) == e1, Block.get_slot(b, e1) == s1, Block.get_slot(b, e2)])
var up = Block.filter_handles(b, [e3, e2, e1], 0)
var down = Block.filter_handles(b, [e3, e2, e1], 1)
Sys.print([up.count, up[0] == s1, up[1] == s2, down[0] == s2, down[1] == s1])
Block.set_handle(b, s1, e2)
Sys.print([Block.get_slot(b, e2) == s1, Block.get_slot(b, e1) == s1, Block.get_handle(b, s1) == e2])
// Once the slot is gone, neither finds it.
Block.destroy(b, s1)
Sys.print([Block.get_slot(b, e1), Block.get_slot(b, e2), Block.get_slot(b, e3) == s2])
)W");
  // The earlier entity keeps its mapping: both find the slot.
  EXPECT_EQ(out, "[true, true, null]\n[2, true, true, true, true]\n[true, true, true]\n[null, null, true]\n");
}

// A colour or float4 value that is no List aborts the fiber and is taken as
// (0, 0, 0, 1), as a default and as a value; a List too short is refused.
TEST_F(BlockClass, ColourThatIsNoListIsTakenAsOpaqueBlack) {
  // try() hands back the error text, so the script can go on and read what the failed call left
  // behind. The colour is set to [0.5, 0.25, 1, 0.5] before each bad write, which makes a changed
  // value and an untouched one easy to tell apart.
  const std::string out = world_script(R"W(
var b = Block.create()
Sys.print(Fiber.new { Block.add(b, "c", "color", 5) }.try())
Sys.print(Fiber.new { Block.add(b, "f", "float4", null) }.try())
var s = Block.add(b)
Sys.print([Block.get_default(b, "c"), Block.get(b, "c", s), Block.get_default(b, "f")])
Block.set(b, "c", s, [0.5, 0.25, 1, 0.5])
Sys.print(Fiber.new { Block.set(b, "c", s, "red") }.try())
Sys.print(Block.get(b, "c", s))
Block.set(b, "c", s, [0.5, 0.25, 1, 0.5])
Sys.print(Fiber.new { Block.set(b, "c", s, [1, 1]) }.try())
Sys.print(Block.get(b, "c", s))
Sys.print(Fiber.new { Block.add(b, "short", "color", [1]) }.try())
Sys.print(Block.get_default(b, "short"))
)W");
  // After "red" the slot reads [0, 0, 0, 1]: that abort still writes. After [1, 1] it keeps the
  // earlier colour. The field `short` was not added at all, so get_default gives back the class,
  // printed as `Block`.
  EXPECT_EQ(out,
            "float4 expected a list as input\nfloat4 expected a list as input\n[[0, 0, 0, 1], [0, 0, 0, 1], [0, 0, 0, 1]]\n"
            "float4 expected a list as input\n[0, 0, 0, 1]\nfloat4 arguments require at least 4 elements (x,y,z,w)\n"
            "[0.5, 0.25, 1, 0.5]\nfloat4 arguments require at least 4 elements (x,y,z,w)\nBlock\n");
}

// Both blocks get the same type and the same field first, since append refuses blocks that have no
// type or whose fields differ.
TEST_F(BlockClass, AppendCopiesRowsOrRefuses) {
  const std::string out = world_script(R"W(
var a = Block.create()
var b = Block.create()
Block.set_type(a, "t")
Block.set_type(b, "t")
Block.add(a, "n", "number", 1)
Block.add(b, "n", "number", 1)
var s = Block.add(b)
Block.set(b, "n", s, 7)
Block.append(a, b)
Block.append_meta(a, b)
Sys.print([Block.get_count(a), Block.get(a, "n", Block.get_slot_at(a, 0)), Block.get(a, "n", Block.get_slot_at(a, 1))])
)W");
  // `a` starts without slots. append brings in b's row with its value 7, and append_meta adds one
  // more row that holds the default 1 instead of b's value.
  EXPECT_EQ(out, "[2, 7, 1]\n");
}

TEST_F(BlockClass, StaleBlocksAndSlotsAbort) {
  // `reused` is added right after gone_slot was destroyed and takes over its index, so a stale
  // handle that was checked by index alone would reach a live row.
  module("block_bad", R"W(
var b = Block.create()
Block.add(b, "n", "number", 1)
var s = Block.add(b)
var gone_slot = Block.add(b)
Block.destroy(b, gone_slot)
var reused = Block.add(b)
var other = Block.create()
var other_slot = Block.add(other)
var gone = Block.create()
Block.destroy(gone)
var untyped = Block.create()
)W");
  // The cases import the same module and so share its blocks. A refused call that still changed
  // something would carry over into the later cases and the final check.
  const std::string imports = "import \"block_bad\" for b, s, gone_slot, reused, other, other_slot, gone, untyped\n";
  struct Case {
    const char* statement;
    const char* message;
  } cases[] = {
      {"Block.get_count(gone)", "invalid block: it was destroyed or never made"},
      {"Block.get_count(0)", "invalid block"},
      {"Block.get_count(10 * 4294967296 + 1)", "invalid block"},
      {"Block.set(b, \"n\", 0, 1)", "invalid slot"},
      {"Block.set(b, \"n\", 24 * 4294967296 + 1, 1)", "invalid block slot"},
      {"Block.set(b, \"n\", gone_slot, 5)", "block slot `"},
      {"Block.get(b, \"n\", gone_slot)", "block slot `"},
      {"Block.set_handle(b, gone_slot, 0)", "block slot `"},
      {"Block.destroy(b, gone_slot)", "block slot `"},
      {"Block.destroy_slots(b, [s, gone_slot])", "block slot `"},
      {"Block.destroy_slots(b, [s, s])", "block slot `"},
      {"Block.destroy_slots(b, [10 * 4294967296 + 1])", "invalid slot"},
      {"Block.get_slot_at(b, 5)", "slot index 5 is outside the block's 2 slots"},
      {"Block.get_slot_at(b, -1)", "index expects an integer from 0 to 2147483647, got -1"},
      {"Block.add(b, \"s\", \"string\", \"\")", "unknown block field type `string`"},
      {"Block.set(b, \"n\", s, \"x\")", "value must be a number"},
      {"Block.append(b, b)", "a block cannot be appended to itself"},
      {"Block.append(untyped, other)", "blocks can only be appended with one non-zero type and the same fields"},
      {"Block.filter_handles(b, 5, 0)", "entities expects a list"},
  };
  for (const Case& c : cases) {
    const std::string got = world_fails(imports, c.statement);
    // Only the start is compared, because the slot messages continue with a handle number.
    EXPECT_EQ(got.rfind(c.message, 0), 0u) << c.statement << ": " << got;
  }
  // The stale slot's index now holds `reused`: the refused writes left it alone.
  EXPECT_EQ(world_script(imports + "Sys.print([Block.get(b, \"n\", reused), Block.get(b, \"n\", s), Block.get_count(b)])\n"),
            "[1, 1, 2]\n");
}

TEST_F(BlockClass, ModifierBlocksAndInstanceReports) {
  const char* schema = R"(block = { fields = [ { name = "hp" type = "number" default = 10 } ] })";
  // The schema must be defined before the script runs, because a modifier type without one gets no
  // data block, as the script's last line shows.
  ASSERT_NE(vexa::blocks::define_block(vexa::id32("game: health"), schema, (int)std::strlen(schema)), 0u);
  const std::string out = world_script(R"W(
var world = World.create("mods")
var a = Entity.create(world)
var b = Entity.create(world)
Sys.print(Modifiers.get_or_create_block(world, "vexa: modifier/camera", "other"))
Sys.print([Modifier.create_("game: health", a), Modifier.create_("game: health", b)])
var block = World.get_modifier_block(world, "game: health")
Sys.print([block == World.get_modifier_block(world, "game: health"), Modifier.get_modifier_id(world, block),
           Modifier.get_modifier_id(world, block + 1000)])
// destroy_ removes nothing and reports nothing: the instance goes when the
// scripts run the detach notification.
Sys.print(Modifier.destroy_("game: health", a))
Sys.print(Modifier.destroy_("game: health", Entity.create(world)))
// Both instances are left: a's next instance is the third.
Sys.print(Modifier.create_("game: health", a))
// A type that no schema describes has no data block: 0.
Sys.print(World.get_modifier_block(world, "game: nothing"))
)W");
  // The middle number of each report is the instance index: a gets 0 and b gets 1, and a's second
  // create_ gets 2 because neither destroy_ call freed an instance. An unknown selector and a
  // number that is no modifier block both answer null.
  EXPECT_EQ(out,
            "null\n[{modifiers: [[game: health, 0, 1]]}, {modifiers: [[game: health, 1, 1]]}]\n"
            "[true, game: health, null]\n{modifiers: []}\n{modifiers: []}\n"
            "{modifiers: [[game: health, 2, 1]]}\n"
            "world / modifier / blocks / no block schema has the modifier type `game: nothing`; refused\n0\n");
  // The same count read from the engine side: two instances for a and one for b, despite the two
  // destroy_ calls.
  EXPECT_EQ(vexa::blocks::instance_count(
                vexa::world::modifier_get_blocks(vexa::world::world_get(vexa::hash32("mods")), vexa::id32("game: health")).data),
            3);
  // has and get_attached answer from the data blocks.
  EXPECT_EQ(world_script(R"W(
import "vexa/io" for IO, Set
var world = World.create("attached")
var a = Entity.create(world)
var c = Entity.create(world)
Modifier.create_("game: health", a)
var set = Modifier.get_attached(a)
var none = Modifier.get_attached(c)
Sys.print([Modifier.has("game: health", a), Modifier.has("game: health", c), Set.count(set),
           Set.get(set, 0) == IO.hash_32("game: health"), Set.count(none)])
Set.destroy(set)
Set.destroy(none)
)W"),
            "[true, false, 1, true, 0]\n");
  // A module id that is no string is refused before any lookup; the next check passes a proper
  // string whose modifier data was not loaded.
  EXPECT_EQ(world_fails("var world = World.create(\"m2\")\n", "Modifiers.get_or_create_block(world, 5, \"data\")"),
            "invalid string for module id");
  EXPECT_EQ(world_fails("var world = World.create(\"m3\")\n",
                        "Modifiers.get_or_create_block(world, \"game: modifier/unloaded\", \"data\")"),
            "modifier type `game: modifier/unloaded` has no modifier data loaded");
}

// The world, data and runtime blocks a modifier type has in a world are the
// world's: destroying one from a script fails the fiber and leaves it alive,
// while the game's own blocks are destroyed as before.
TEST_F(BlockClass, AWorldsModifierBlocksCannotBeDestroyedByAScript) {
  // Assets may already be set up at this point, so init runs only when they are not.
  if (!vexa::assets::initialized()) vexa::assets::init();
  using vexa::pack::TypedBlockDef;
  // The three definitions have no fields; it is enough that each selector exists, so that
  // get_or_create_block has a block to give for it.
  const TypedBlockDef data{vexa::world::kSelectorData, {}}, wrld{vexa::world::kSelectorWorld, {}},
      live{vexa::world::kSelectorRuntime, {}};
  const vexa::pack::Bytes md = vexa::pack::write_modifier_data({data, wrld, live});
  ASSERT_TRUE(vexa::assets::add_modifier(vexa::id32("game: kept"), md.data(), md.size()));
  for (const char* selector : {"data", "world", "runtime"}) {
    SCOPED_TRACE(selector);
    // `held` asks for the block anew on each call. Getting the same handle after the failed
    // destroy shows that the block was kept and not replaced by a fresh one.
    const std::string out = world_script(std::string("var world = World.create(\"held\")\n"
                                                     "var held = Fn.new { Modifiers.get_or_create_block(world, "
                                                     "\"game: kept\", \"") + selector + "\") }\n"
                                         "var b = held.call()\n"
                                         "Sys.print(Fiber.new { Block.destroy(b) }.try())\n"
                                         "Sys.print([Block.get_count(b), b == held.call()])\n");
    // The message has the block's number between its backquotes, so the text before and after it
    // is checked apart. The 0 is the row count, which could not be read from a destroyed block.
    EXPECT_EQ(out.rfind("block `", 0), 0u) << out;
    EXPECT_NE(out.find("` is held by the engine and cannot be destroyed\n[0, true]\n"), std::string::npos) << out;
    // Looks the block up by world, modifier type and selector through the engine's own functions,
    // so the result does not rest on what the script reported.
    const u32 block = vexa::world::modifier_get_block(vexa::world::world_get(vexa::id32("held")),
                                                      vexa::id32("game: kept"), vexa::id32(selector));
    EXPECT_TRUE(vexa::block::valid(block));
  }
  // The counterpart: a block the script made itself is destroyed without an error, and the next
  // use of its handle is refused.
  EXPECT_EQ(world_script("var b = Block.create()\nBlock.destroy(b)\nSys.print(Fiber.new { Block.get_count(b) }.try())\n"),
            "invalid block: it was destroyed or never made\n");
}

}  // namespace
}  // namespace world_script_test
