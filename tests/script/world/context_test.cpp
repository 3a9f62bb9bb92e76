// Scene and prototype instances from scripts: the context report of
// `create_(_,_)`, and the Entity methods that read an entity's context and
// address inside it.
#include <cstring>

#include "script/world/world_host.h"
#include "tools/pack/scene_files.h"
#include "vexa.blocks.h"
#include "world/vexa.world.scene.h"

namespace world_script_test {
namespace {

// The door's UUID is both written into the scene text and used as its address, so the two uses
// have to stay the same constant.
constexpr const char* kLevelUuid = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kDoorUuid = "aaaaaaaa-0000-4000-8000-000000000002";

class ContextClasses : public WorldHostTest {
 protected:
  // A scene (or prototype) asset compiled from text and loaded: its handle.
  u32 load(const std::string& text, bool prototype, const char* name) {
    // Goes the whole way from text to an entity file, to bytes, to a loaded asset. A failed
    // compile is recorded without stopping the test, so callers check the returned handle for 0.
    vexa::pack::EntityFile file;
    std::string error;
    EXPECT_TRUE(vexa::pack::scene_from_vx("test.scene.vx", text, prototype, file, error)) << error;
    const vexa::pack::Bytes bytes = vexa::pack::write_entity_file(file);
    return vexa::world::entity_asset_load(prototype, vexa::id32(name), bytes.data(), bytes.size());
  }
};

TEST_F(ContextClasses, SceneInstanceReportAndAddresses) {
  const char* schema = R"(block = { fields = [ { name = "hp" type = "number" default = 10 } ] })";
  // The block is defined before the scene is loaded, since the door's modifiers name it and
  // override its hp.
  ASSERT_NE(vexa::blocks::define_block(vexa::id32("game: health"), schema, (int)std::strlen(schema)), 0u);
  const std::string text = std::string("uuid = \"") + kLevelUuid + R"("
entities = [
  { name = "level" }
  { name = "door" uuid = ")" + kDoorUuid + R"(" modifiers = { "game: health" = { hp = 3 } } }
]
)";
  const u32 scene = load(text, false, "level");
  ASSERT_NE(scene, 0u);
  // The asset handle is pasted into the script as a number. The door sits directly in the scene,
  // so its address from the root is a single UUID. An unknown UUID and a string that is no UUID
  // both answer 0 rather than failing, and an entity made outside any scene reads as 0 or null
  // throughout.
  const std::string out = world_script("var scene = " + std::to_string(scene) + R"W(
var world = World.create("ctx")
var made = Scene.create_(world, scene)
var root = made["scene_root"]
Sys.print([made.keys.count, (root / 4294967296).floor, made["modifiers"]])
var door = Entity.get_addressed(root, [")W" + std::string(kDoorUuid) + R"W("])
// The context record is the root's: its kind, asset id and instance UUID.
Sys.print([Entity.get_context(door) == root, Entity.get_context_type(root), Entity.get_context_id(root),
           Entity.get_context_origin(door) == root, Entity.get_context_instance_uuid(root) != null])
Sys.print([Entity.get_context_address(door, root), Entity.get_origin_address(door).count])
Sys.print([Entity.get_addressed(root, ["dddddddd-0000-4000-8000-000000000000"]), Entity.get_addressed(root, ["nope"])])
var loose = Entity.create(world)
Sys.print([Entity.get_context_type(loose), Entity.get_context_id(loose), Entity.get_context(loose),
           Entity.get_context_instance_uuid(loose)])
)W");
  // The engine logs the load to the same output: the script's lines come last.
  ASSERT_NE(out.find("[2, 10"), std::string::npos) << out;
  // The assertion above must come first: substr with npos would throw. The 2 counts the report's
  // keys, 10 is the entity tag of the root, and `level` is the name given to load, read back from
  // the asset id.
  EXPECT_EQ(out.substr(out.find("[2, 10")),
            "[2, 10, [[game: health, 0, 1]]]\n[true, 1, level, true, true]\n"
            "[[" + std::string(kDoorUuid) + "], 1]\n[0, 0]\n[0, null, 0, null]\n");
}

TEST_F(ContextClasses, RefusalsOfAssetsAndContexts) {
  // Two worlds with one entity each, so that `a` and `b` can never share a context. The cases
  // import them instead of building worlds again.
  module("ctx_bad", R"W(
var world = World.create("a")
var other = World.create("b")
var a = Entity.create(world)
var b = Entity.create(other)
)W");
  const std::string imports = "import \"ctx_bad\" for world, other, a, b\n";
  // Handle 0 has a message of its own, apart from a handle that is merely not loaded, and -1 is
  // stopped earlier as an integer out of range. An address element of the wrong type fails, unlike
  // the malformed string in the test above.
  struct Case {
    const char* statement;
    const char* message;
  } cases[] = {
      {"Scene.create_(world, 0)", "invalid scene passed to Scene.create!"},
      {"Prototype.create_(world, 0)", "invalid prototype passed to Prototype.create!"},
      {"Scene.create_(world, 12345)", "scene `12345` is not loaded"},
      {"Prototype.create_(world, 777)", "prototype `777` is not loaded"},
      {"Scene.create_(world, -1)", "asset expects an integer from 0 to 9223372036854775807, got -1"},
      {"Entity.get_context_address(a, b)", "vexa / entity / context / expected context and entity to be in the same world?"},
      {"Entity.get_addressed(a, [5])", "address elements must be UUID Strings"},
      {"Entity.get_addressed(a, 5)", "address expects a list"},
  };
  for (const Case& c : cases) EXPECT_EQ(world_fails(imports, c.statement), c.message) << c.statement;
}

}  // namespace
}  // namespace world_script_test
