// vexa-pack compiles scene and prototype text into artifacts the engine reads
// back, and refuses bad scene text naming the file, line and field.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/vexa.assets.h"
#include "io/vexa.random.h"
#include "tests/support/temp_folder.h"
#include "vexa.blocks.h"
#include "vexa.names.h"
#include "vexa.settings.h"
#include "vx/memory.h"
#include "world/vexa.world.scene.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifest = R"(
entry = "main"
renderer = "none"
types = {
  "block_def.tof1acuf" = { artifacts = {
    "vexa: test/health.modifier" = "health.schema.vx"
    "vexa: system/transform.modifier" = "transform.schema.vx"
    modifier_asset = "modifier_asset.schema.vx"
  } }
}
modifiers = { "vexa: test/health.modifier" = "health.modifier.vx" }
prototypes = { crate = "crate.prototype.vx" }
scenes = { level = "level.scene.vx" }
)";

constexpr const char* kCrate = R"(uuid = "cccccccc-0000-4000-8000-000000000001"
entities = [
  { name = "crate" }
  { name = "lid" uuid = "cccccccc-0000-4000-8000-000000000002"
    modifiers = { "vexa: test/health.modifier" = { hp = 3 } } }
]
)";

class VexaPackScene : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    fs::create_directories(folder_.path() / "game");
    vx::memory::init(1u << 20);
    vexa::names::init();
    vexa::settings::init();
    vexa::random::init();
    vexa::blocks::init();
    vexa::assets::init();
    write("health.schema.vx", "block = { fields = [ { name = \"hp\" type = \"number\" default = 10 } ] }\n");
    write("transform.schema.vx",
          "block = { fields = [ { name = \"pos\" type = \"f64vec3\" } { name = \"link\" type = \"link\" } ] }\n");
    write("modifier_asset.schema.vx", R"(block = {
  types = [ { name = "entry" fields = [ { name = "stage" type = "id32" } { name = "phase" type = "id32" }
                                        { name = "priority" type = "float32" } ] } ]
  fields = [ { name = "phases" type = "[.entry]" count = 2 } ] })");
    write("health.modifier.vx", R"(block = { type = "modifier_asset" instances = [ { phases = [
  { id = "tick01" value = { stage = "on" phase = "tick" priority = 5 } } ] } ] })");
    write("parcel.vx", kManifest);
    write("crate.prototype.vx", kCrate);
  }
  void TearDown() override {
    vexa::assets::unload_all();
    vexa::blocks::shutdown();
    vexa::random::destroy();
    vexa::settings::destroy();
    vexa::names::destroy();
    vx::memory::shutdown();
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(folder_.path() / "game" / name, std::ios::binary) << text;
  }
  std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int pack() {
    const std::string cmd = std::string(VEXA_PACK_EXE) + " " + (folder_.path() / "game").string() + " " +
                            (folder_.path() / "out").string() + " > " + (folder_.path() / "pack.log").string() +
                            " 2>&1";
    return std::system(cmd.c_str());
  }
  std::string log() { return slurp(folder_.path() / "pack.log"); }
  vexa::test::TempFolder folder_{"vexa-pack-scene"};
};

TEST_F(VexaPackScene, PacksScenesAndPrototypesThatTheEngineReadsBack) {
  write("level.scene.vx", R"(uuid = "aaaaaaaa-0000-4000-8000-000000000001"
entities = [
  { name = "level" folder = "world" modifiers = { "vexa: system/transform.modifier" = { pos = [1, 2, 3] } } }
  { name = "door" uuid = "aaaaaaaa-0000-4000-8000-000000000002"
    modifiers = { "vexa: test/health.modifier" = { hp = 4 } "vexa: system/transform.modifier" = {} } }
]
prototypes = [ { prototype = "crate" name = "crate_a" uuid = "bbbbbbbb-0000-4000-8000-00000000000a" } ]
overrides = [ { label = "lid" address = ["bbbbbbbb-0000-4000-8000-00000000000a", "cccccccc-0000-4000-8000-000000000002"]
                modifiers = { "vexa: test/health.modifier" = { hp = 9 } } } ]
)");
  ASSERT_EQ(pack(), 0) << log();
  const std::string entry = slurp(folder_.path() / "out" / "entry.parcel");
  ASSERT_GE(entry.size(), 12u);
  uint64_t release_length = 0;
  std::memcpy(&release_length, entry.data() + 4, 8);
  vexa::ByteReader release(entry.data() + 12, release_length);
  ASSERT_TRUE(vexa::assets::load_release_parcel(release));  // defines the schemas too
  for (const char* name : {"level", "crate"}) {
    const bool prototype = std::string(name) == "crate";
    uint64_t length = 0;
    char* bytes = vexa::assets::get_data(prototype ? vexa::world::kPrototypeAssetType : vexa::world::kSceneAssetType,
                                         vexa::hash32(name), &length);
    ASSERT_NE(bytes, nullptr) << name;
    vexa::unique::UUID uuid;
    vexa::world::EntityLoad* load = vexa::world::entity_load_read(bytes, length, prototype, &uuid);
    std::free(bytes);
    ASSERT_NE(load, nullptr) << name;
    EXPECT_EQ(load->names.size, 2u);
    EXPECT_EQ(load->uuids[0], uuid);  // the root carries the asset's UUID
    if (!prototype) {
      EXPECT_EQ(load->folders[0], vexa::hash32("world"));
      EXPECT_EQ(load->modifier_types.size, 2u);
      EXPECT_EQ(load->prototypes.size, 1u);
      EXPECT_EQ(load->prototypes.size ? load->prototypes[0].prototype : 0u, vexa::hash32("crate"));
      EXPECT_EQ(load->override_addresses.size, 1u);
      EXPECT_EQ(load->override_addresses.size ? load->override_addresses[0].count : 0u, 2u);
      EXPECT_EQ(load->override_types.size, 1u);
      // Blocks in the order their types first appear; the health block holds
      // one instance, the door's (entity 2), with its value.
      EXPECT_EQ(load->modifier_types[0], vexa::hash32("vexa: system/transform.modifier"));
      EXPECT_EQ(load->modifier_types[1], vexa::hash32("vexa: test/health.modifier"));
      EXPECT_EQ(vexa::blocks::instance_count(load->modifier_blocks[0]), 2);
      const vexa::blocks::BlockStruct health = load->modifier_blocks[1];
      EXPECT_EQ(vexa::blocks::instance_count(health), 1);
      const auto i = vexa::blocks::get_instance_at(health, 0);
      EXPECT_EQ(vexa::blocks::get_handle(health, i), 2u);
      EXPECT_EQ(vexa::blocks::field_get_number(health, i, vexa::blocks::field_index(health, vexa::hash32("hp"))), 4.0);
    }
    vexa::world::entity_load_destroy(load);
  }
  // The modifier asset: a compiled block with its phase entry.
  uint64_t length = 0;
  char* asset = vexa::assets::get_data(vexa::hash32("vexa: type/modifier.asset"),
                                       vexa::hash32("vexa: test/health.modifier"), &length);
  ASSERT_NE(asset, nullptr);
  const vexa::blocks::BlockStruct block = vexa::blocks::parse(asset, length);
  std::free(asset);
  ASSERT_NE(block, 0u);
  const int phases = vexa::blocks::field_index(block, vexa::hash32("phases"));
  EXPECT_EQ(vexa::blocks::field_array_count(block, vexa::blocks::get_instance_at(block, 0), phases), 1);
}

TEST_F(VexaPackScene, BadSceneTextStopsThePackNamingFileLineAndField) {
  const std::string file = (folder_.path() / "game" / "level.scene.vx").string();
  const std::string head = "uuid = \"aaaaaaaa-0000-4000-8000-000000000001\"\nentities = [\n  { name = \"level\" }\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {head + "  { name = \"door\" uuid = \"aaaaaaaa-0000-4000-8000-000000000002\"\n    modifiers = { "
              "\"vexa: test/health.modifier\" = {\n      hpp = 3 } } }\n]\n",
       file + " line 6: entity 1 (`door`), modifier `vexa: test/health.modifier`, field `hpp`: the modifier's schema "
              "has no such field"},
      {head + "  { name = \"door\" uuid = \"aaaaaaaa-0000-4000-8000-000000000002\"\n    modifiers = { "
              "\"vexa: test/health.modifier\" = { hp = \"many\" } } }\n]\n",
       file + " line 5: entity 1 (`door`), modifier `vexa: test/health.modifier`, field `hp`: not a value of type "
              "`number`"},
      {head + "  { name = \"door\" uuid = \"aaaaaaaa-0000-4000-8000-000000000002\"\n    modifiers = { "
              "\"vexa: test/nothing\" = {} } }\n]\n",
       file + " line 5: entity 1 (`door`), modifier `vexa: test/nothing`: no block schema defines this modifier type"},
      {head + "  { name = \"door\"\n    uuid = \"not-a-uuid\" }\n]\n",
       file + " line 5: entity 1 (`door`), field `uuid`: needs a UUID text"},
      {head + "  { name = \"door\" }\n]\n", file + " line 4: entity 1 (`door`): needs `uuid`, a UUID text"},
      {head + "  { name = \"door\" uuid = \"aaaaaaaa-0000-4000-8000-000000000002\"\n    modifiers = { "
              "\"vexa: system/transform.modifier\" = { link = [] } } }\n]\n",
       file + " line 5: entity 1 (`door`), modifier `vexa: system/transform.modifier`, field `link`: links cannot be "
              "stored"},
      {head + "]\noverrides = [ { label = \"x\"\n  address = [\"nope\"] } ]\n",
       file + " line 6: override 0, field `address`: element 0 is not a UUID text"},
      {head + "  { name = = }\n]\n", file + " line 4:"},
      {"entities = []\n", file + " line 1: the asset: needs `uuid`, a UUID text"},
  };
  for (const Case& c : cases) {
    write("level.scene.vx", c.text);
    fs::remove_all(folder_.path() / "out");
    EXPECT_NE(pack(), 0) << c.text;
    EXPECT_NE(log().find(c.message), std::string::npos) << c.message << "\n--- log:\n" << log();
    EXPECT_FALSE(fs::exists(folder_.path() / "out" / "entry.parcel"));
  }
}

}  // namespace
