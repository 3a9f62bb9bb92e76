// vexa-pack compiles scene and prototype text into artifacts the engine reads
// back, and refuses bad scene text naming the file, line and field.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/vexa.assets.h"
#include "io/vexa.random.h"
#include "tests/support/temp_folder.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "vexa.names.h"
#include "vexa.settings.h"
#include "vx/memory.h"
#include "world/vexa.world.scene.h"

namespace fs = std::filesystem;

namespace {

// Runs the vexa-pack executable over a small game folder, then judges the result through the
// engine's own readers in this process. The fixture starts the engine's subsystems and writes the
// shared manifest, schemas and prototype below. A test writes the remaining text files, calls
// pack(), and reads out/entry.parcel on success or pack.log on failure. The manifest names
// level.scene.vx, which SetUp does not write, so a test must write it before it packs. The
// modifier data tests also replace parcel.vx with a longer manifest.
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

// The root entity `crate` has no uuid of its own and takes the asset's. The UUID of `lid` is the
// last element of the override address in the first test's scene, so the two texts must change
// together.
constexpr const char* kCrate = R"(uuid = "cccccccc-0000-4000-8000-000000000001"
entities = [
  { name = "crate" }
  { name = "lid" uuid = "cccccccc-0000-4000-8000-000000000002"
    modifiers = { "vexa: test/health.modifier" = { hp = 3 } } }
]
)";

// The packer is a separate process, so the schemas it compiles are unknown to this process until a
// test loads the release part of the parcel.
class VexaPackScene : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test packs without a folder.
    ASSERT_TRUE(folder_.ok());
    fs::create_directories(folder_.path() / "game");
    // The memory system starts first and ends last; TearDown undoes the other subsystems in the
    // reverse of this order.
    vx::memory::init(1u << 20);
    vexa::names::init();
    vexa::settings::init();
    vexa::random::init();
    vexa::blocks::init();
    vexa::assets::init();
    // The default of 10 differs from the 3, 4 and 9 set by the texts, so a value that was lost and
    // fell back to the default would show.
    write("health.schema.vx", "block = { fields = [ { name = \"hp\" type = \"number\" default = 10 } ] }\n");
    write("transform.schema.vx",
          "block = { fields = [ { name = \"pos\" type = \"f64vec3\" } { name = \"link\" type = \"link\" } ] }\n");
    write("modifier_asset.schema.vx", R"(block = {
  types = [ { name = "entry" fields = [ { name = "stage" type = "id32" } { name = "phase" type = "id32" }
                                        { name = "priority" type = "float32" } ] } ]
  fields = [ { name = "phases" type = "[.entry]" count = 2 } ] })");
    // One phase entry is given where the schema declares `count = 2`; the first test expects an
    // array count of 1, the entries present.
    write("health.modifier.vx", R"(block = { type = "modifier_asset" instances = [ { phases = [
  { id = "tick01" value = { stage = "on" phase = "tick" priority = 5 } } ] } ] })");
    write("parcel.vx", kManifest);
    write("crate.prototype.vx", kCrate);
  }
  void TearDown() override {
    // Loaded assets go first, while the block store and the allocator are still up.
    vexa::assets::unload_all();
    vexa::blocks::shutdown();
    vexa::random::destroy();
    vexa::settings::destroy();
    vexa::names::destroy();
    vx::memory::shutdown();
  }
  void write(const std::string& name, const std::string& text) {
    // Opening truncates, so a second write replaces the file. The temporary stream closes at the
    // end of the statement, so the text is on disk before pack() runs, and binary mode keeps the
    // line breaks that the expected line numbers count.
    std::ofstream(folder_.path() / "game" / name, std::ios::binary) << text;
  }
  std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    // A file that cannot be opened gives an empty string rather than an error, which is why
    // callers check the size before they read a parcel.
    s << in.rdbuf();
    return s.str();
  }
  // Returns the raw status of std::system: 0 only when the packer exited with 0. The redirection
  // truncates pack.log, so log() holds the output and errors of the latest run alone.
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
  // The override's address is a path: first the UUID of the placed prototype `crate_a`, then that
  // of the entity `lid` inside it. Hence the address count of 2 expected below.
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
  // The first 12 bytes are 4 bytes of magic and an 8-byte length; the release part starts right
  // after them.
  ASSERT_GE(entry.size(), 12u);
  uint64_t release_length = 0;
  // Copied rather than read through a pointer, since offset 4 is not aligned for a 64-bit value.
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
    // The bytes are freed before the load is examined, so the checks below also rely on the load
    // keeping nothing that points into them.
    std::free(bytes);
    ASSERT_NE(load, nullptr) << name;
    // Two entities in either asset: `level` and `door`, or `crate` and `lid`.
    EXPECT_EQ(load->names.size, 2u);
    EXPECT_EQ(load->uuids[0], uuid);  // the root carries the asset's UUID
    if (!prototype) {
      EXPECT_EQ(load->folders[0], vexa::hash32("world"));
      EXPECT_EQ(load->modifier_types.size, 2u);
      EXPECT_EQ(load->prototypes.size, 1u);
      // EXPECT does not end the test, so the size is tested again here to keep a failed check
      // above from indexing an empty array.
      EXPECT_EQ(load->prototypes.size ? load->prototypes[0].prototype : 0u, vexa::hash32("crate"));
      EXPECT_EQ(load->override_addresses.size, 1u);
      EXPECT_EQ(load->override_addresses.size ? load->override_addresses[0].count : 0u, 2u);
      EXPECT_EQ(load->override_types.size, 1u);
      // Blocks in the order their types first appear; the health block holds
      // one instance, the door's (entity 2), with its value.
      EXPECT_EQ(load->modifier_types[0], vexa::hash32("vexa: system/transform.modifier"));
      EXPECT_EQ(load->modifier_types[1], vexa::hash32("vexa: test/health.modifier"));
      // Both `level` and `door` carry a transform; the empty `{}` on the door still makes an
      // instance.
      EXPECT_EQ(vexa::blocks::instance_count(load->modifier_blocks[0]), 2);
      const vexa::blocks::BlockStruct health = load->modifier_blocks[1];
      EXPECT_EQ(vexa::blocks::instance_count(health), 1);
      const auto i = vexa::blocks::get_instance_at(health, 0);
      // Handles count entities from 1: `door` is at index 1, so its handle is 2.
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
  // Parsing needs the `modifier_asset` schema, which loading the release parcel defined; 0 means
  // the block was refused.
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
  // Entities are numbered from 0 in messages, so `door` is entity 1. The case `name = =` pins only
  // the file and line, leaving the parser's wording free to change.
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
    // With the folder gone, an entry parcel found after the run can only come from this case.
    fs::remove_all(folder_.path() / "out");
    EXPECT_NE(pack(), 0) << c.text;
    EXPECT_NE(log().find(c.message), std::string::npos) << c.message << "\n--- log:\n" << log();
    EXPECT_FALSE(fs::exists(folder_.path() / "out" / "entry.parcel"));
  }
}

// Adds the entry parcel's own items to the asset store, as start-up does.
void load_entry_items(const std::string& entry) {
  // A failed ASSERT in this helper returns from the helper only; the calling test goes on and has
  // to check for the items it needs.
  ASSERT_GE(entry.size(), 12u);
  uint64_t release_length = 0;
  std::memcpy(&release_length, entry.data() + 4, 8);
  // Subtracting from the size, which is at least 12 here, avoids the wrap that adding 12 to a huge
  // length could cause.
  ASSERT_LE(release_length, entry.size() - 12);
  // The reader spans the whole parcel and skips ahead, because item offsets count from the
  // parcel's start, not from the end of the release part.
  vexa::ByteReader reader(entry.data(), entry.size());
  reader.offset = 12 + release_length;
  vexa::assets::ParcelStringPair header;
  vx::Array<vexa::assets::ParcelItem> items(vx::memory::default_allocator());
  ASSERT_TRUE(vexa::assets::parcel_read_string_pair(header, vx::memory::default_allocator(), reader, items));
  vexa::assets::load_parcel_items(items, header, reinterpret_cast<const uint8_t*>(entry.data()), entry.size());
  // The header's strings and the item array came from the default allocator and belong to this
  // function; they are released only after load_parcel_items has used them.
  vx::memory::default_allocator().deallocate(header.entry_script);
  vx::memory::default_allocator().deallocate(header.renderer_script);
  vx::array::set_capacity(items, 0);
}

// Modifier data text becomes the modifier item of its type, whose three
// definitions the typed block store reads with their defaults.
TEST_F(VexaPackScene, PacksModifierDataThatTheTypedBlocksRead) {
  write("parcel.vx", std::string(kManifest) + "modifier_data = { \"game: mover\" = \"mover.data.vx\" }\n");
  // The text has no `runtime` list, yet the item must still hold a definition for it: the checks
  // below want three definitions and a `runtime` block.
  write("mover.data.vx", R"(data = [ { name = "speed" type = "number" default = 2.5 }
         { name = "kind" type = "id32" default = "walker" } ]
world = [ { name = "gravity" type = "float3" default = [0, -9.5, 0] } { name = "on" type = "boolean" default = true } ]
)");
  write("level.scene.vx", "uuid = \"aaaaaaaa-0000-4000-8000-000000000001\"\nentities = [ { name = \"level\" } ]\n");
  ASSERT_EQ(pack(), 0) << log();
  load_entry_items(slurp(folder_.path() / "out" / "entry.parcel"));
  const vexa::ID32 mover = vexa::hash32("game: mover");
  ASSERT_TRUE(vexa::assets::has_modifier(mover));
  const vexa::assets::AssetBytes bytes = vexa::assets::get_modifier(mover);
  vexa::ByteReader reader(bytes.bytes, bytes.length);
  // The number of definitions follows the item's first 12 bytes.
  reader.offset = 12;
  uint32_t count = 0;
  ASSERT_TRUE(reader.read(count));
  ASSERT_EQ(count, 3u);
  // This is the typed store `vexa::block`, separate from the `vexa::blocks` store that the fixture
  // runs, so the test starts and ends it itself.
  vexa::block::init();
  std::map<vexa::ID32, uint32_t> by_type;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t b = vexa::block::create();
    // Definitions lie back to back and each call moves the reader past one, so they must be read
    // in order. The offset check after the loop proves that nothing is left over.
    ASSERT_TRUE(vexa::block::define_from_bytes(b, reader)) << i;
    by_type[vexa::block::get_type(b)] = b;
    vexa::block::add(b);
  }
  EXPECT_EQ(reader.offset, bytes.length);
  // Two definitions of one type would share a key and make the map smaller than 3. This comes
  // before the lookups, as operator[] would insert a 0 for a missing type.
  ASSERT_EQ(by_type.size(), 3u);
  const uint32_t data = by_type[vexa::hash32("data")], world = by_type[vexa::hash32("world")];
  ASSERT_NE(by_type[vexa::hash32("runtime")], 0u);
  // The test sets no values, so what it reads from slot 0 are the defaults in the text. Both 2.5
  // and -9.5 are exact in binary, so plain equality holds.
  EXPECT_EQ(vexa::block::get_number(data, vexa::block::get_slot_at(data, 0), vexa::hash32("speed")), 2.5);
  const void* kind = vexa::block::value_ptr(data, vexa::block::get_slot_at(data, 0), vexa::hash32("kind"));
  ASSERT_NE(kind, nullptr);
  // An id32 default written as text is stored as the hash of that text.
  EXPECT_EQ(*static_cast<const uint32_t*>(kind), vexa::hash32("walker"));
  const float* gravity =
      static_cast<const float*>(vexa::block::value_ptr(world, vexa::block::get_slot_at(world, 0), vexa::hash32("gravity")));
  ASSERT_NE(gravity, nullptr);
  EXPECT_EQ(gravity[1], -9.5f);
  EXPECT_TRUE(vexa::block::get_bool(world, vexa::block::get_slot_at(world, 0), vexa::hash32("on")));
  vexa::block::shutdown();
}

TEST_F(VexaPackScene, BadModifierDataTextStopsThePackNamingFileLineAndField) {
  write("parcel.vx", std::string(kManifest) + "modifier_data = { \"game: mover\" = \"mover.data.vx\" }\n");
  // The scene is valid, so the fault in the modifier data is the one that stops the pack.
  write("level.scene.vx", "uuid = \"aaaaaaaa-0000-4000-8000-000000000001\"\nentities = [ { name = \"level\" } ]\n");
  const std::string file = (folder_.path() / "game" / "mover.data.vx").string();
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"data = [\n  { name = \"speed\" type = \"numbr\" } ]\n",
       file + " line 2: `data` field `speed`: type `numbr` is none of"},
      {"world = [ { name = \"g\" type = \"float3\"\n  default = [1, 2] } ]\n",
       file + " line 2: `world` field `g`, field `default`: not a value of type `float3` (a list of 3 numbers)"},
      {"runtime = [ { name = \"on\" type = \"boolean\" default = 1 } ]\n",
       file + " line 1: `runtime` field `on`, field `default`: not a value of type `boolean`"},
      {"data = [ { type = \"number\" } ]\n", file + " line 1: `data` field 0: needs `name`"},
      {"data = [ { name = \"a\" type = \"number\" }\n { name = \"a\" type = \"id32\" } ]\n",
       file + " line 2: `data` field `a`: defined twice"},
      {"\nlive = []\n", file + " line 2: member `live`: modifier data has only `data`, `world` and `runtime`"},
      {"data = 3\n", file + " line 1: `data`: needs a list of fields"},
  };
  for (const Case& c : cases) {
    write("mover.data.vx", c.text);
    fs::remove_all(folder_.path() / "out");
    EXPECT_NE(pack(), 0) << c.text;
    EXPECT_NE(log().find(c.message), std::string::npos) << c.message << "\n--- log:\n" << log();
    EXPECT_FALSE(fs::exists(folder_.path() / "out" / "entry.parcel"));
  }
}

}  // namespace
