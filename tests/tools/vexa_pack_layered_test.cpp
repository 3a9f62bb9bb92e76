// vexa-pack compiles layered scene and prototype text (items of type "scene"
// and "prototype" whose file ends in `.vx`) into the layered layout that a
// world loads with its layers, modifiers, prototype instances and overrides,
// and refuses bad text naming the file, line and field.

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
#include "tools/pack/layered_files.h"
#include "tools/pack/scene_files.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "vexa.names.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "vexa.settings.h"
#include "vx/memory.h"
#include "world/vexa.world.h"
#include "world/vexa.world.layered.h"

namespace fs = std::filesystem;
using vexa::hash32;
using vexa::ID32;
using namespace vexa::world;

namespace {

// The item keys are what the rest of the tests use: the scene is loaded and its layers are looked
// up by the hash of `level`, and an entity's `prototype = "crate"` means the item `crate`. The key
// `world` under `parcels` gives the packed file its name, `world.parcel`.
constexpr const char* kManifest = R"(
entry = "main"
renderer = "none"
parcels = { world = { items = {
  level = { type = "scene" file = "level.scene.vx" }
  crate = { type = "prototype" file = "crate.prototype.vx" }
} } }
)";

// The prototype declares `game: mover` for itself, with the short form of a field (a bare type
// name, no default), while the scene declares the same type in the long form with a default. The
// two UUIDs are what an instance's `overrides` refer to, so they must stay the same as those in
// kLevelTail and in the bad-text table.
constexpr const char* kCrate = R"(types = { "game: mover" = { text = "crate movers" fields = { speed = "number" } } }
entities = [
  { name = "body" uuid = "cccccccc-0000-4000-8000-000000000001"
    modifiers = { transform = { pos = [0 0 1] } "game: mover" = { speed = 2 } } }
  { name = "lid" uuid = "cccccccc-0000-4000-8000-000000000002"
    modifiers = { transform = { pos = [0 1 0] } tags = { tags = ["shut"] } } }
]
)";

// The scene's head, entities 0 and 1; each case of the bad-text table adds to it.
constexpr const char* kLevelHead = R"(text = "level text"
layers = ["ground" "props" "empty"]
types = { "game: mover" = { text = "movers" fields = { speed = { type = "number" default = 1 } } } }
entities = [
  { name = "lamp" uuid = "aaaaaaaa-0000-4000-8000-000000000003" layer = "props"
    modifiers = { transform = { pos = [4 0 0] } tags = { tags = ["light"] } } }
  { name = "floor" uuid = "aaaaaaaa-0000-4000-8000-000000000001" layer = "ground"
    modifiers = { transform = { pos = [1 2 3] } values = { hp = 7 label = "stone" alive = true at = [1 2] }
                  "game: mover" = {} } }
)";

// Continues and closes the `entities` list that kLevelHead leaves open. The overrides name `lid`
// before `body`, the reverse of the prototype's order, so they have to be matched by UUID and not
// by position. `loose` has no layer, which a plain entity may do but a prototype instance may not.
constexpr const char* kLevelTail = R"(  { name = "crate_a" uuid = "aaaaaaaa-0000-4000-8000-000000000002" layer = "props" prototype = "crate"
    modifiers = { transform = { pos = [10 0 0] } }
    overrides = [ { uuid = "cccccccc-0000-4000-8000-000000000002"
                    modifiers = { transform = { pos = [0 5 0] } tags = { tags = ["open"] } } }
                  { uuid = "cccccccc-0000-4000-8000-000000000001" modifiers = { "game: mover" = { speed = 9 } } } ] }
  { name = "loose" uuid = "aaaaaaaa-0000-4000-8000-000000000004" }
]
)";

// Each test gets a fresh fixture object, so its own temporary folder with `game` as input, `out`
// as output and `pack.log` for what the packer said. The manifest and the crate prototype are put
// there for every test; a test that runs the packer must first write `level.scene.vx`, which the
// manifest names.
class VexaPackLayered : public testing::Test {
 protected:
  // The systems start with memory and end with assets; TearDown stops them in exactly the reverse
  // order, so a system added here needs its counterpart at the mirrored place there. The universe
  // is not made here, because only the test that loads a scene needs one.
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    fs::create_directories(folder_.path() / "game");
    vx::memory::init(1u << 20);
    vexa::names::init();
    vexa::settings::init();
    vexa::random::init();
    vexa::blocks::init();
    vexa::block::init();
    vexa::set::init();
    vexa::runtime::init_ticks();
    vexa::runtime::init_events();
    vexa::assets::init();
    write("parcel.vx", kManifest);
    write("crate.prototype.vx", kCrate);
  }
  void TearDown() override {
    // The universe goes first, while the assets, blocks and names its worlds were built with are
    // still up. It is null in tests that never made one.
    if (universe_) shutdown(universe_);
    vexa::assets::unload_all();
    vexa::runtime::destroy_events();
    vexa::runtime::destroy_ticks();
    vexa::set::shutdown();
    vexa::block::shutdown();
    vexa::blocks::shutdown();
    vexa::random::destroy();
    vexa::settings::destroy();
    vexa::names::destroy();
    vx::memory::shutdown();
  }
  // Replaces the file if it exists, which lets the bad-text test reuse one scene name for every
  // case. Binary mode keeps line ends as given.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(folder_.path() / "game" / name, std::ios::binary) << text;
  }
  // Reads in binary because it also serves parcels and kept `.bin` files, whose zero bytes a
  // std::string carries by its size. A file that cannot be opened gives an empty string, not an
  // error, so callers check for that where it matters.
  std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs the real packer as a child process and returns the status from std::system; the tests
  // only compare it with 0. Standard output is redirected before `2>&1`, so both streams land in
  // `pack.log`. The `>` empties that log on each run, so log() shows the latest run alone.
  int pack() {
    const std::string cmd = std::string(VEXA_PACK_EXE) + " " + (folder_.path() / "game").string() + " " +
                            (folder_.path() / "out").string() + " > " + (folder_.path() / "pack.log").string() +
                            " 2>&1";
    return std::system(cmd.c_str());
  }
  std::string log() { return slurp(folder_.path() / "pack.log"); }

  vexa::test::TempFolder folder_{"vexa-pack-layered"};
  Universe* universe_ = nullptr;
};

// Lets a vx::Array be declared without naming an allocator. It takes the default allocator when
// constructed, so make one only inside a test body, after SetUp has started vx::memory and before
// TearDown stops it.
template <typename T>
struct Out : vx::Array<T> {
  Out() : vx::Array<T>(vx::memory::default_allocator()) {}
};

// Copies the ids into a std::vector so that gtest can compare and print them. The order is kept,
// and the expectations rely on it.
std::vector<u32> layer_list(World w, const char* layer) {
  Out<u32> out;
  layer_entities(w, hash32("level"), hash32(layer), out);
  return std::vector<u32>(out.data, out.data + out.size);
}

// Takes one scene the whole way: text to parcel through the packer, parcel to assets, assets to a
// world, then reads the world back through its public calls. Early steps use ASSERT, since nothing
// after them means anything if they fail.
TEST_F(VexaPackLayered, PacksALayeredSceneThatLoadsWithLayersInstancesAndOverrides) {
  write("level.scene.vx", std::string(kLevelHead) + kLevelTail);
  ASSERT_EQ(pack(), 0) << log();
  const std::string parcel = slurp(folder_.path() / "out" / "world.parcel");
  ASSERT_TRUE(vexa::assets::load_parcel(parcel.data(), parcel.size()));
  // The user modifier type's blocks (the game supplies them as modifier data).
  vexa::pack::TypedBlockDef data{hash32("data"), {{hash32("speed"), (u32)vexa::blocks::BlockFieldType::number,
                                                    vexa::pack::Bytes(8, 0)}}};
  // The `speed` field is given eight zero bytes here, so a speed of 1 read later can only have
  // come from the scene's text. The `world` and `runtime` blocks are present but have no fields.
  const vexa::pack::Bytes md = vexa::pack::write_modifier_data({data, {hash32("world"), {}}, {hash32("runtime"), {}}});
  ASSERT_TRUE(vexa::assets::add_modifier(hash32("game: mover"), md.data(), md.size()));

  // Kept in the fixture rather than in a local, so TearDown shuts it down even when an ASSERT
  // below leaves the test early.
  universe_ = init();
  ASSERT_NE(universe_, nullptr);
  const World w = create_world(hash32("w"));
  Out<LayeredLoadResult> results;
  ASSERT_TRUE(load_scene(w, hash32("level"), results));
  std::vector<std::string> texts;
  // The texts are copied before layered_results_free releases the results. The expected three are
  // the scene's own text, the text of its `game: mover`, then the text of the crate's `game:
  // mover`: both declarations of the one type are reported.
  for (const LayeredLoadResult& r : results) texts.emplace_back(r.text);
  layered_results_free(results);
  EXPECT_EQ(texts, (std::vector<std::string>{"level text", "movers", "crate movers"}));

  auto named = [&](const char* name) { return entity_get_named(w, hash32(name)); };
  // `body` and `lid` are written only in the prototype, so finding them by name shows that loading
  // the scene also created the instance's entities. An id of 0 means no such entity.
  const u32 lamp = named("lamp"), floor = named("floor"), crate = named("crate_a"), loose = named("loose"),
            body = named("body"), lid = named("lid");
  for (const u32 e : {lamp, floor, crate, loose, body, lid}) ASSERT_NE(e, 0u);
  // Layers in their declared order; each lists its entities, the instance's with its root.
  Out<ID32> layers;
  layer_get_list(w, hash32("level"), layers);
  // `ground` comes first although the first entity in the text, `lamp`, is in `props`: the order
  // is that of `layers`, not of first use. `empty` is listed even though no entity names it.
  EXPECT_EQ(std::vector<ID32>(layers.data, layers.data + layers.size),
            (std::vector<ID32>{hash32("ground"), hash32("props"), hash32("empty")}));
  EXPECT_EQ(layer_list(w, "ground"), (std::vector<u32>{floor}));
  // The entities of the instance follow their root in the prototype's order, body then lid,
  // although neither names a layer and the overrides mention lid first.
  EXPECT_EQ(layer_list(w, "props"), (std::vector<u32>{lamp, crate, body, lid}));
  EXPECT_TRUE(layer_list(w, "empty").empty());
  EXPECT_EQ(layer_of(w, hash32("level"), loose), 0u);
  EXPECT_EQ(entity_get_uuid(Entity{w, floor}), vexa::unique::uuid_from_string("aaaaaaaa-0000-4000-8000-000000000001"));

  // Modifier data of each kind written.
  WorldData* d = world_find(w);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->transforms.get_pos(floor).z, 3.0f);
  EXPECT_EQ(d->transforms.get_pos(lamp).x, 4.0f);
  EXPECT_EQ(values_get_number(Entity{w, floor}, hash32("hp"), 0), 7.0);
  EXPECT_TRUE(values_get_bool(Entity{w, floor}, hash32("alive"), false));
  i32 length = 0;
  // The string is built from the returned length, so the comparison does not depend on a
  // terminator.
  const char* label = values_get_string(Entity{w, floor}, hash32("label"), "", &length);
  EXPECT_EQ(std::string(label, (size_t)length), "stone");
  f64 at[2] = {};
  values_get_float2(Entity{w, floor}, hash32("at"), at);
  EXPECT_EQ(at[1], 2.0);
  EXPECT_TRUE(tags_has_tag(Entity{w, lamp}, hash32("light")));
  // Modifier fields live in a block shared by all entities that have the modifier: an entity is
  // first turned into its slot, then the field is read by hash. `floor` writes `"game: mover" =
  // {}`, so its 1 is the default from the scene's `types`.
  const u32 movers = modifier_get_block(w, hash32("game: mover"), hash32("data"));
  EXPECT_EQ(vexa::block::get_number(movers, vexa::block::get_slot(movers, floor), hash32("speed")), 1.0);  // default

  // The prototype instance: its entities under the root, overrides applied.
  EXPECT_EQ(prototype_get_type(Entity{w, crate}), hash32("crate"));
  EXPECT_EQ(d->transforms.get_pos(crate).x, 10.0f);
  // The override's `pos = [0 5 0]` replaces the prototype's `[0 1 0]`. `body` has an override too,
  // but only for `game: mover`, so its transform keeps the prototype's z of 1 while its speed
  // below goes from 2 to 9.
  EXPECT_EQ(d->transforms.get_pos(lid).y, 5.0f);
  EXPECT_EQ(d->transforms.get_pos(body).z, 1.0f);
  EXPECT_TRUE(tags_has_tag(Entity{w, lid}, hash32("open")));
  // An overriding tag list replaces the prototype's list instead of adding to it, so `shut` must
  // be gone.
  EXPECT_FALSE(tags_has_tag(Entity{w, lid}, hash32("shut")));
  EXPECT_EQ(vexa::block::get_number(movers, vexa::block::get_slot(movers, body), hash32("speed")), 9.0);
}

// Every case is the good head plus one faulty ending, packed by the real tool. The expected text
// is searched for within the log: a message that ends in a line break also pins where the message
// stops, and one without leaves its tail open.
TEST_F(VexaPackLayered, BadTextStopsThePackNamingFileLineAndField) {
  const std::string file = (folder_.path() / "game" / "level.scene.vx").string();
  const std::string head = kLevelHead;  // entities 0 (lamp, line 5) and 1 (floor, line 7)
  struct Case {
    std::string text;
    std::string message;
  };
  // The line reported is that of the offending field where there is one; when something is
  // missing, such as `uuid` or an instance's `layer`, it is the line on which the entity opens.
  // Entities and overrides are both counted from 0, so `x` is entity 2.
  const Case cases[] = {
      {head + "  { name = \"x\" uuid = \"aaaaaaaa-0000-4000-8000-000000000009\"\n    modifiers = { sprite = {\n"
              "      widht = 3 } } }\n]\n",
       file + " line 12: entity 2 (`x`), modifier `sprite`, field `widht`: the kind has no such field; its fields: "
              "`material`, `width`, `height`, `flip_h`, `flip_v`, `color`, `uv`, `skew`, `origin`, `uuid`; the "
              "nearest name is `width`\n"},
      {head + "  { name = \"x\" uuid = \"aaaaaaaa-0000-4000-8000-000000000009\"\n    modifiers = { tiles = "
              "{ sorce = \"level\" } } }\n]\n",
       file + " line 11: entity 2 (`x`), modifier `tiles`, field `sorce`: the kind has no such field; its fields: "
              "`source`, `uuid`; the nearest name is `source`\n"},
      // A name the kind does not take at all: the list shows what it does take.
      {head + "  { name = \"x\" uuid = \"aaaaaaaa-0000-4000-8000-000000000009\"\n    modifiers = { sprite = "
              "{ atlas = \"sprites\" } } }\n]\n",
       file + " line 11: entity 2 (`x`), modifier `sprite`, field `atlas`: the kind has no such field; its fields: "
              "`material`, "},
      {head + "  { name = \"x\" uuid = \"aaaaaaaa-0000-4000-8000-000000000009\"\n    modifiers = { \"game: mover\" "
              "= { sped = 2 } } }\n]\n",
       file + " line 11: entity 2 (`x`), modifier `game: mover`, field `sped`: the type has no such field; its "
              "fields: `speed`; the nearest name is `speed`\n"},
      {head + "  { name = \"x\" uuid = \"aaaaaaaa-0000-4000-8000-000000000009\"\n    modifiers = { transform = "
              "{ pos = [1 2] } } }\n]\n",
       file + " line 11: entity 2 (`x`), modifier `transform`, field `pos`: needs a list of 3 numbers"},
      {head + "  { name = \"x\" uuid = \"aaaaaaaa-0000-4000-8000-000000000009\"\n    modifiers = { \"game: nothing\" "
              "= {} } }\n]\n",
       file + " line 11: entity 2 (`x`), modifier `game: nothing`: neither a built-in kind"},
      {head + "  { name = \"x\" }\n]\n", file + " line 10: entity 2 (`x`): needs `uuid`, a UUID text"},
      {head + "  { name = \"x\" uuid = \"aaaaaaaa-0000-4000-8000-000000000009\"\n    layer = \"sky\" }\n]\n",
       file + " line 11: entity 2 (`x`), field `layer`: `sky` is not one of `layers`"},
      {head + "  { name = \"x\" uuid = \"aaaaaaaa-0000-4000-8000-000000000009\" prototype = \"crate\" }\n]\n",
       file + " line 10: entity 2 (`x`): a prototype instance of a scene needs `layer`"},
      {head + "  { name = \"x\" uuid = \"aaaaaaaa-0000-4000-8000-000000000009\" layer = \"props\" prototype = "
              "\"crate\"\n    overrides = [ { uuid = \"cccccccc-0000-4000-8000-000000000002\"\n"
              "      modifiers = { transform = { pos = \"up\" } } } ] }\n]\n",
       file + " line 12: entity 2 (`x`), override 0, modifier `transform`, field `pos`: needs a list of 3 numbers"},
      {head + "  { name = \"x\" uuid = \"aaaaaaaa-0000-4000-8000-000000000009\"\n    modifiers = { \"game: mover\" "
              "= { speed = \"fast\" } } }\n]\n",
       file + " line 11: entity 2 (`x`), modifier `game: mover`, field `speed`: needs a number"},
      {head + "  { name = \"x\" uuid = \"aaaaaaaa-0000-4000-8000-000000000009\"\n    modifiers = { text = "
              "{ align = \"middle\" } } }\n]\n",
       file + " line 11: entity 2 (`x`), modifier `text`, field `align`: needs one of"},
      {head + "  { name = \"x\" uuid = \"aaaaaaaa-0000-4000-8000-000000000001\" }\n]\n",
       file + " line 10: entity 2 (`x`), field `uuid`: used twice"},
      {head + "  { name = \"x\" uuid = \"aaaaaaaa-0000-4000-8000-000000000009\"\n    folder = \"props\" }\n]\n",
       file + " line 11: entity 2 (`x`), field `folder`: not a member here"},
      {head + "]\nprototypes = []\n", file + " line 11: field `prototypes`: not a member here"},
      {head + "  { name = = }\n]\n", file + " line 10:"},
  };
  for (const Case& c : cases) {
    write("level.scene.vx", c.text);
    // The output of an earlier run must not remain, or the check for `entry.parcel` below would
    // say nothing about this case. On the first pass there is no folder, which remove_all accepts.
    fs::remove_all(folder_.path() / "out");
    EXPECT_NE(pack(), 0) << c.text;
    EXPECT_NE(log().find(c.message), std::string::npos) << c.message << "\n--- log:\n" << log();
    // The bad scene belongs to the `world` parcel, yet the entry parcel must be absent too: one
    // refused item stops the whole pack.
    EXPECT_FALSE(fs::exists(folder_.path() / "out" / "entry.parcel"));
  }
}

}  // namespace

namespace {

// The layered bytes of the kept scene and prototype texts are the bytes kept
// beside them: a change to the reader or writer must not change what is
// written for the same text. A mismatch leaves the bytes written in the test's
// folder for a look.
TEST_F(VexaPackLayered, KeptTextsPackToTheirKeptBytes) {
  const fs::path fixtures = fs::path(VEXA_SOURCE_DIR) / "tests" / "tools" / "fixtures";
  // Calls the reader and writer directly instead of running the packer, so neither the manifest
  // nor the fixture's `game` folder plays a part. Each name stands for a pair of files, the `.vx`
  // text and the `.bin` it must become.
  for (const char* name : {"pinned.scene", "pinned.prototype"}) {
    const std::string text = slurp(fixtures / (std::string(name) + ".vx"));
    ASSERT_FALSE(text.empty()) << name;
    vexa::pack::LayeredFile file;
    std::string error;
    ASSERT_TRUE(vexa::pack::layered_from_vx(std::string(name) + ".vx", text,
                                            std::string(name) == "pinned.prototype", file, error))
        << error;
    const vexa::pack::Bytes bytes = vexa::pack::write_layered_file(file);
    const std::string written(bytes.begin(), bytes.end());
    const std::string kept = slurp(fixtures / (std::string(name) + ".bin"));
    if (written != kept) std::ofstream(folder_.path() / (std::string(name) + ".bin"), std::ios::binary) << written;
    EXPECT_EQ(written.size(), kept.size()) << name;
    // Compared inside EXPECT_TRUE, not with EXPECT_EQ, so a mismatch does not print both binary
    // strings; the size check before it gives the first hint of what changed.
    EXPECT_TRUE(written == kept) << name << ": bytes differ; written to " << folder_.path().string();
  }
}

}  // namespace
