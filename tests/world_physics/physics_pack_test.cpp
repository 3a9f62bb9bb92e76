// vexa-pack compiles `physics` items given as `vx` texts into the settings
// items the 3D module reads, and refuses a text the engine would not read,
// naming the file and the key, without writing a parcel.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"
#include "tests/world_physics/physics_fixture.h"

namespace physics_test {
namespace {

class PhysicsPack : public render_test::RenderTest {
 protected:
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(folder_.path() / "game");
    std::ofstream(folder_.path() / "game" / name, std::ios::binary) << text;
  }
  std::string read(const std::string& path) {
    std::ifstream in(folder_.path() / path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int pack() {
    const std::string cmd = std::string(VEXA_PACK_EXE) + " " + (folder_.path() / "game").string() + " " +
                            (folder_.path() / "out").string() + " > " + folder_.file("pack.log") + " 2>&1";
    return std::system(cmd.c_str());
  }
  vexa::test::TempFolder folder_{"vexa-physics-pack"};
};

TEST_F(PhysicsPack, PacksBodyAndColliderTextsAsSettingsItems) {
  ASSERT_TRUE(folder_.ok());
  write("main.wren", "Sys.print(\"hi\")\n");
  write("crate.body.vx", "body = { friction = 0.9 allow_sleep = false linear_factor = [1, 0, 1] }\n");
  write("ice.collider.vx", "collider = { friction = 0.05 friction_mode = \"minimum\" }\n");
  write("parcel.vx", R"(
entry = "main"
renderer = "none"
scripts = { main = "main.wren" }
parcels = { physics = { items = {
  crate = { type = "physics" file = "crate.body.vx" }
  ice = { type = "physics" file = "ice.collider.vx" }
} } }
)");
  ASSERT_EQ(pack(), 0) << read("pack.log");
  const std::string parcel = read("out/physics.parcel");
  ASSERT_TRUE(vexa::assets::load_parcel(parcel.data(), parcel.size()));
  const BodySettings body = body_settings_of(vexa::hash32("crate"));
  EXPECT_FLOAT_EQ(body.friction, 0.9f);
  EXPECT_FALSE(body.allow_sleep);
  EXPECT_EQ(body.linear_factor[1], 0.0f);
  EXPECT_FLOAT_EQ(body.ccd_radius, 0.2f);
  const ColliderSettings collider = collider_settings_of(vexa::hash32("ice"));
  EXPECT_FLOAT_EQ(collider.friction, 0.05f);
  EXPECT_EQ(collider.friction_mode, vexa::hash32("minimum"));

  // A key the engine would not read stops the pack; nothing is written.
  std::filesystem::remove_all(folder_.path() / "out");
  write("crate.body.vx", "body = { bounce = 2 }\n");
  EXPECT_NE(pack(), 0);
  EXPECT_NE(read("pack.log").find("crate.body.vx: `body.bounce` is not a physics setting"), std::string::npos)
      << read("pack.log");
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "out" / "physics.parcel"));
}

}  // namespace
}  // namespace physics_test
