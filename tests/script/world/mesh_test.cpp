// Mesh from scripts: an empty mesh, the world's instancing cell size, and
// the refusals for missing assets, meshes and levels (never passed on to the
// store).
#include "script/world/world_host.h"

namespace world_script_test {
namespace {

// Both tests drive script text through the host fixture and compare what it prints or the error it
// stops with.
class MeshClass : public WorldHostTest {
 protected:
  // Prefix of each script here. `e` receives a mesh in the tests, while `plain` never holds one,
  // since the creates tried on it are refused.
  static constexpr const char* kSetup = R"W(
import "vexa: world" for Mesh
var world = World.create("meshes")
var e = Entity.create(world, "e")
var plain = Entity.create(world, "plain")
)W";
};

TEST_F(MeshClass, EmptyMeshAndCells) {
  const std::string out = world_script(std::string(kSetup) + R"W(
Sys.print([Mesh.has(e), Mesh.has(plain)])
Mesh.create(e)
Sys.print([Mesh.has(e), Mesh.level_get_count(e), Mesh.get_default_material(e), Mesh.get_instanced(e)])
Mesh.set_instanced_group(e, "rocks")
Sys.print(Mesh.get_instanced_group(e))
Mesh.set_instanced_auto_units(world, 32)
Sys.print(Mesh.get_instanced_auto_units(world))
Mesh.destroy(e)
Sys.print(Mesh.has(e))
)W");
  EXPECT_EQ(out, "[false, false]\n[true, 0, 0, false]\nrocks\n32\nfalse\n");
}

TEST_F(MeshClass, Refusals) {
  struct Case {
    const char* statement;
    const char* error;
  };
  // Order matters in the second case: both the material and the mesh source are bad, and the
  // material error must come first.
  const Case cases[] = {
      {"Mesh.create(plain, 0, \"meshes/none\")", "cannot find mesh source `meshes/none`, was it loaded by a parcel?"},
      {"Mesh.create(plain, 9 * 4294967296 + 1, \"meshes/none\")", "invalid material"},
      {"Mesh.level_get_enabled(e, 0)", "level 0 is not a level of the mesh (it has 0)"},
      {"Mesh.get_geometry(e, -1, 0)", "level -1 is not a level of the mesh (it has 0)"},
      {"Mesh.level_get_count(plain)", "entity `"},
      {"Mesh.set_asset(e, \"meshes/none\")", "cannot find mesh source `meshes/none`, was it loaded by a parcel?"},
      {"Mesh.get_instanced_auto_units(0)", "world `0` is an invalid world?!"},
      {"Mesh.create(e)", "entity `"},
  };
  for (const Case& c : cases) {
    // Creating the mesh in the setup leaves `e` with zero levels, so even level 0 is out of range,
    // and the last case becomes a second create on the same entity.
    const std::string error = world_fails(std::string(kSetup) + "Mesh.create(e)\n", c.statement);
    // `rfind` with position 0 can match only at the start, so this is a prefix test. Messages that
    // go on with an entity handle are listed only as far as the fixed text.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.statement << " -> " << error;
  }
}

}  // namespace
}  // namespace world_script_test
