// World's mesh hiding (`disable_`) and the notifications of script modifier
// types (`internal_attach`, `internal_detach`, `internal_tick`) from scripts.
#include <cstring>

#include "script/world/world_host.h"
#include "vexa.blocks.h"
#include "vexa.set.h"
#include "world/vexa.world.mesh.h"

namespace world_script_test {
namespace {

namespace w = vexa::world;

// Checks from C++ what scripts change in the engine: scripts print or import handles, and the
// tests read mesh visibility and block instances straight from the world's data. The helpers turn
// a printed handle back into an entity id.
class WorldNotify : public WorldHostTest {
 protected:
  // Whether the entity's mesh is shown (-1: no mesh).
  int visible(double handle) {
    // A handle is a double with a tag above the low 32 bits, which hold the id. The step through
    // uint64_t is needed because converting a double too large for u32 directly is undefined.
    const u32 id = (u32)(uint64_t)handle;
    w::WorldData* data = w::world_find(w::entity_get_world(id));
    // The lookup falls back to 0, which stands for "no mesh" here. An entity without a world takes
    // the same path to -1.
    const u32 h = data ? vx::hash::get(data->_meshes._items, id, 0u) : 0;
    return h ? (int)data->_meshes.records.get(h).visible : -1;
  }
  static std::vector<double> numbers(const std::string& printed) {
    std::vector<double> out;
    std::istringstream in(printed);
    std::string line;
    // Log lines that start with "vexa / " share the output with the printed handles. They are
    // skipped because std::stod throws on text that is not a number.
    while (std::getline(in, line))
      if (!line.empty() && line.rfind("vexa / ", 0) != 0) out.push_back(std::stod(line));
    return out;
  }
};

TEST_F(WorldNotify, DisableHidesAndShowsMeshes) {
  const std::vector<double> h = numbers(module("disable_setup", R"W(
import "vexa: world" for Mesh
var world = World.create("disable")
var a = Entity.create(world)
var b = Entity.create(world)
var plain = Entity.create(world)
Mesh.create(a)
Mesh.create(b)
Sys.print(a)
Sys.print(b)
)W"));
  // An assert rather than an expect, since h[0] and h[1] are indexed from here on.
  ASSERT_EQ(h.size(), 2u);
  const std::string imports = "import \"disable_setup\" for world, a, b, plain\n";
  EXPECT_EQ(visible(h[0]), 1);
  // An entity without a mesh and the value 0 are accepted in the list and change nothing, and `b`,
  // which is not listed, stays shown.
  world_script(imports + "World.disable(world, true, [a, plain, 0])\n");
  EXPECT_EQ(visible(h[0]), 0);
  EXPECT_EQ(visible(h[1]), 1);
  // Without a list the call covers the meshes of the whole world.
  world_script(imports + "World.disable(world, true)\n");
  EXPECT_EQ(visible(h[1]), 0);
  world_script(imports + "World.disable(world, 1, [a])\n");  // only true hides: shown again
  EXPECT_EQ(visible(h[0]), 1);
  // A second argument that is no list aborts before anything is shown: `b` is still hidden on the
  // next line.
  EXPECT_EQ(world_fails(imports, "World.disable(world, false, 5)"), "entities expects a list");
  EXPECT_EQ(visible(h[1]), 0);
  world_script(imports + "World.disable(world, false)\n");
  EXPECT_EQ(visible(h[1]), 1);
  // An element that is not an entity handle aborts the fiber with "invalid
  // entity", and the low 32 bits of every element are passed on all the same.
  struct Case {
    const char* list;
    int a, b;  // visibility afterwards
  };
  const Case cases[] = {
      {"[a, 5]", 0, 1},                  // 5 names no mesh of the world
      {"[a, b % 4294967296]", 0, 0},     // b's id without its tag
      {"[\"x\", b]", 1, 0},              // not a number: nothing of it passes
      {"[1e300, b, 0.5]", 1, 0},         // no whole 64-bit number: likewise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Shows both meshes again, so that each case starts from 1, 1 and the results do not depend on
    // the order of the rows.
    world_script(imports + "World.disable(world, false)\n");
    EXPECT_EQ(world_fails(imports, std::string("World.disable(world, true, ") + c.list + ")"), "invalid entity");
    EXPECT_EQ(visible(h[0]), c.a);
    EXPECT_EQ(visible(h[1]), c.b);
  }
}

TEST_F(WorldNotify, AttachDetachAndTickReachTheTypesCallbacks) {
  const char* schema = R"(block = { fields = [ { name = "hp" type = "number" default = 10 } ] })";
  const vexa::ID32 type = vexa::id32("game: health");
  // The type needs its block schema before the module calls Modifier.create_, because a type
  // without one gets no data block.
  ASSERT_NE(vexa::blocks::define_block(type, schema, (int)std::strlen(schema)), 0u);
  std::vector<std::string> calls;
  // The callbacks write down their pass and the size of the set, so the order and number of calls
  // can be compared as one list.
  w::on_modifier_attach(type, [&](w::World, bool pre, vexa::blocks::BlockStruct, u32 set) {
    calls.push_back(std::string("attach ") + (pre ? "pre " : "post ") + std::to_string(vexa::set::count(set)));
  });
  w::on_modifier_detach(type, [&](w::World, bool pre, vexa::blocks::BlockStruct, u32 set) {
    calls.push_back(std::string("detach ") + (pre ? "pre " : "post ") + std::to_string(vexa::set::count(set)));
  });
  w::on_modifier_tick(type, [&](w::World, vexa::blocks::BlockStruct, double delta) {
    calls.push_back("tick " + std::to_string(delta));
  });
  module("notify_setup", R"W(
var world = World.create("notify")
var e = Entity.create(world)
Modifier.create_("game: health", e)
)W");
  const w::World world = w::world_get(vexa::hash32("notify"));
  const vexa::blocks::BlockStruct block = w::modifier_get_blocks(world, type).data;
  ASSERT_NE(block, 0u);
  // The instance comes from Modifier.create_ in the module. That call adds nothing to `calls`,
  // whose first entry below comes from internal_attach.
  ASSERT_EQ(vexa::blocks::instance_count(block), 1);
  const u32 set = vexa::set::create(0);
  vexa::set::add(set, vexa::blocks::get_instance_at(block, 0));
  // Builds the handle that scripts use for a Set, tag 26 above the 32-bit id, and writes it as a
  // number literal. A set with id 1 becomes 111669149697.000000, which a double holds exactly.
  const std::string imports = "import \"notify_setup\" for world, e\nvar set = " +
                              std::to_string((double)(((uint64_t)26 << 32) | set)) + "\n";
  world_script(imports + R"W(
World.internal_attach(world, true, "game: health", set)
World.internal_attach(world, false, "game: health", set)
World.internal_tick(world, "game: health", 0.25)
World.internal_detach(world, true, "game: health", set)
)W");
  EXPECT_EQ(vexa::blocks::instance_count(block), 1);  // the first detach pass keeps them
  // The second pass, with false, removes the instances. Its callback still gets a set that counts
  // 1, and the block is empty afterwards.
  world_script(imports + "World.internal_detach(world, false, \"game: health\", set)\n");
  EXPECT_EQ(calls, (std::vector<std::string>{"attach pre 1", "attach post 1", "tick 0.250000", "detach pre 1",
                                             "detach post 1"}));
  EXPECT_EQ(vexa::blocks::instance_count(block), 0);
  // A Set is required: none, another tag or a destroyed one changes nothing.
  vexa::set::destroy(set);
  // The number still carries tag 26, so it is refused because the set is gone, not because of its
  // kind. The entity handle below fails on its tag.
  EXPECT_EQ(world_fails(imports, "World.internal_attach(world, true, \"game: health\", set)"), "invalid set");
  EXPECT_EQ(world_fails(imports, "World.internal_detach(world, true, \"game: health\", 0)"), "invalid set");
  EXPECT_EQ(world_fails(imports, "World.internal_detach(world, true, \"game: health\", e)"), "invalid set");
  EXPECT_EQ(world_fails(imports, "World.internal_tick(world, 5, 1)"), "modifier type must be a String");
  EXPECT_EQ(world_fails(imports, "World.internal_tick(world, \"game: health\", null)"), "delta must be a number");
  // Still the five calls from before: no refused call reached a callback.
  EXPECT_EQ(calls.size(), 5u);
}

}  // namespace
}  // namespace world_script_test
