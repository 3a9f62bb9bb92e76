// Tiles and Tile as scripts use them: tilemaps, visuals with typed values,
// placing and finding tiles, their look and values, and the refusals of a
// missing tilemap and of stale tiles.
#include "assets/vexa.assets.h"
#include "script/world/world_host.h"
#include "tools/pack/tile_maps.h"

namespace world_script_test {
namespace {

// Drives tilemaps from Wren scripts and judges them from outside, by the text a script prints or
// the message that ends it. One test walks a single map from creation to destruction and compares
// the whole output at once. The misuse test builds its map in a module and imports the handles
// into many short failing scripts. The asset tests add a packed map to the asset store before the
// script runs and empty the store afterwards.
class TileClasses : public WorldHostTest {};

// Coordinates are cut toward zero and wrapped to signed 16 bits: (2.9, -2.9) gives the tile at (2,
// -2), where flooring would give -3, and 40000 reads back as 40000 - 65536 = -25536. A position
// with its depth holds one tile, so the second create at (2, -2, 0) returns the first handle,
// while depth 1 gets a tile of its own.
TEST_F(TileClasses, TilemapSourcesVisualsAndTiles) {
  // The statements build on each other, so a call inserted in the middle can change later counts.
  // Tile.get_all appends to the List it is given and returns that same List: "old" plus two tiles
  // makes 3.
  const std::string out = world_script(R"W(
var world = World.create("tiles")
var map = Entity.create(world)
Sys.print(Tiles.has(map))
Tiles.create(map, 16, 16)
Sys.print([Tiles.has(map), Tiles.get_asset_id(map), Tiles.get_grid_size(map)])
Tiles.set_grid_size(map, 0.1, 2)
Sys.print(Tiles.get_grid_size(map))
var mat = Material.create("vexa: material_basis/solid")
Tiles.define_source(map, "ground", mat)
Tiles.define_visual(map, "ground", "grass", {"size": [8, 4], 5: "skipped", "solid": true})
Tiles.define_visual(map, "ground", "rock", {})
Sys.print([Tiles.has_source(map, "ground"), Tiles.has_visual(map, "grass"), Tiles.has_visual(map, "sand")])
var a = Tile.create(map, 2.9, -2.9, 0, "grass")
var again = Tile.create(map, 2, -2, 0, "rock")
var b = Tile.create(map, 2, -2, 1, "grass")
Sys.print([(a / 4294967296).floor, a == again, a != b, Tile.get_coord_x(map, a), Tile.get_coord_y(map, a)])
Sys.print([Tile.get_visual(map, a) == Tile.get_visual(map, again), Tile.exists_at(map, 2, -2, 5), Tile.get_at(map, 2, -2, 5)])
var keep = ["old"]
var all = Tile.get_all(map, keep)
Sys.print([all == keep, keep.count, keep[0]])
Sys.print(Tile.get_all_at(map, 2, -2, []).count)
var far = Tile.create(map, 40000, 0, 0, "grass")
Sys.print(Tile.get_coord_x(map, far))
Tile.set(map, a, "n", 5)
Tile.set(map, a, "v", [1, 2])
Tile.set(map, a, "s", "text")
Sys.print([Tile.get(map, a, "n", 0), Tile.get(map, a, "v", [0, 0]), Tile.get(map, a, "s", ""), Tile.get(map, a, "none", null),
           Tile.get(map, a, "none", [7])])
Tile.add_tag(map, a, "wall")
Tile.add_tag(map, a, "wall")
Sys.print([Tile.get_tags(map, a).count, Tile.has_tag(map, a, "wall"), Tile.get_all_with_tag(map, "wall", []).count])
Tile.set_color(map, a, [0.5, 0.25, 1, 1])
Tile.set_flip(map, a, true, false)
Tile.set_angle(map, a, 45)
Sys.print([Tile.get_color(map, a), Tile.get_flip_x(map, a), Tile.get_flip_y(map, a), Tile.get_angle(map, a)])
Tile.set_visual(map, b, "grass")
Tile.set_size(map, b, 3, 3)
Tile.reset_size(map, b)
Sys.print([Tile.get_size_x(map, b), Tile.get_size_y(map, b)])
Tile.destroy(map, b)
Tile.destroy_at(map, 40000, 0, 0)
Sys.print([Tile.get_all(map, []).count, Tile.exists_at(map, 2, -2, 1)])
Tiles.commit(map)
Tiles.undefine_visual(map, "whatever", "rock")
Sys.print(Tiles.has_visual(map, "rock"))
Tiles.set_asset_id(map, "level tiles")
Sys.print(Tiles.get_asset_id(map) > 0)
Tiles.destroy(map)
Sys.print(Tiles.has(map))
)W");
  // The [8, 4] is the "size" of the grass visual, brought back by reset_size after 3 by 3 was set.
  // The count of 1 further on is the first tile alone, as the second was destroyed by handle and
  // the far one by its position.
  EXPECT_EQ(out,
            "false\n[true, null, [16, 16]]\n[0.1000000014901161, 2]\n[true, true, false]\n"
            "[23, true, true, 2, -2]\n[true, false, null]\n[true, 3, old]\n2\n-25536\n"
            "[5, [1, 2], text, null, [7]]\n[1, true, 1]\n[[0.5, 0.25, 1, 1], true, false, 45]\n[8, 4]\n"
            "[1, false]\nfalse\ntrue\nfalse\n");
}

TEST_F(TileClasses, MisuseAbortsInsteadOfStopping) {
  // Leaves one live tile and one handle whose tile is already destroyed. The two kinds of bad
  // handle fail differently: `gone` gets a message that starts with "tile", while a number with 10
  // in its upper 32 bits, where a tile has 23, gets "invalid tile".
  module("tiles_bad", R"W(
var world = World.create("tiles")
var map = Entity.create(world)
var bare = Entity.create(world)
Tiles.create(map, 16, 16)
var mat = Material.create("vexa: material_basis/solid")
Tiles.define_source(map, "ground", mat)
Tiles.define_visual(map, "ground", "grass", {})
var t = Tile.create(map, 0, 0, 0, "grass")
var gone = Tile.create(map, 1, 0, 0, "grass")
Tile.destroy(map, gone)
)W");
  const std::string imports = "import \"tiles_bad\" for world, map, bare, mat, t, gone\n";
  struct Case {
    const char* statement;
    const char* message;
  } cases[] = {
      {"Tiles.create(map, 1, 1)", "only one tilemap can be attached to an entity"},
      {"Tiles.commit(bare)", "no tilemap attached to entity"},
      {"Tiles.define_source(map, \"ground\", mat)", "tile source `ground` is defined already"},
      {"Tiles.define_source(map, \"other\", 0)", "a tile source needs a material"},
      {"Tiles.define_source(map, \"other\", 10 * 4294967296 + 1)", "invalid material"},
      {"Tiles.define_source(map, \"other\", 6 * 4294967296 + 999)", "invalid material"},
      {"Tiles.undefine_source(map, \"never\")", "tile source `never` is not defined"},
      {"Tiles.define_visual(map, \"ground\", \"grass\", {})", "tile visual `grass` is defined already"},
      {"Tiles.define_visual(map, \"ground\", \"x\", {\"a\": null})",
       "a visual value must be a Bool, a Num, a String or a List of 2, 3 or 4 numbers"},
      {"Tiles.define_visual(map, \"ground\", \"x\", {\"a\": [1, \"b\"]})", "a visual value List must hold numbers"},
      {"Tiles.create(bare, 5)", "tiles asset `5` is not loaded"},
      {"Tile.create(bare, 0, 0, 0, \"grass\")",
       "entity doesn't have a Tiles modifier attached! A Tiles modifier is required to create a tile"},
      {"Tile.destroy_at(bare, 0, 0, 0)",
       "entity doesn't have a Tiles modifier attached! A Tiles modifier is required to destroy a tile"},
      {"Tile.get_depth(map, gone)", "tile `"},
      {"Tile.destroy(map, gone)", "tile `"},
      {"Tile.set(map, gone, \"k\", 1)", "tile `"},
      {"Tile.get_depth(map, 10 * 4294967296 + 1)", "invalid tile"},
      {"Tile.set(map, t, \"k\", [1, 2, 3, 4, 5])", "set only accepts float2, float3 or float4"},
      {"Tile.set(map, t, \"k\", [1, \"x\"])", "set float2 expects a list of numbers e.g [0,0]"},
      {"Tile.set(map, t, \"k\", null)",
       "set expects a Num, Bool, String or a list of numbers as float2 ([0,0]), float3 ([0,0,0]) or float4 ([0,0,0,0])"},
      {"Tile.set_color(map, t, null)", "invalid color passed to tile"},
      {"Tile.set_visual(map, t, 5)", "invalid visual ID in Tile.set_visual, expected a string for third argument!"},
      {"Tile.get_all(map, 5)", "tiles expects a list"},
  };
  for (const Case& c : cases) {
    const std::string got = world_fails(imports, c.statement);
    // Only the start of the message is compared, since the entries for a destroyed tile stop at
    // the opening backtick and leave out what follows.
    EXPECT_EQ(got.rfind(c.message, 0), 0u) << c.statement << ": " << got;
  }
  EXPECT_EQ(world_fails(imports, "Tiles.create(bare, \"never packed\")"), "tiles asset `never packed` is not loaded");
  // The stored value decides which default is accepted: "v" holds two numbers, so a null default
  // is refused, although null is fine for a key that was never set.
  EXPECT_EQ(world_fails(imports + "Tile.set(map, t, \"v\", [1, 2])\n", "Tile.get(map, t, \"v\", null)"),
            "float2 expected a list as input");
  EXPECT_EQ(world_script(imports + "Sys.print([Tile.get_all(map, []).count, Tile.get_visual(map, t) > 0])\n"),
            "[1, true]\n");
}

// A packed tile map loads by its name as by its id; a cleared map keeps its
// attachment and takes a new asset.
class TileAssetClass : public WorldHostTest {
 protected:
  // Packs the text form in memory and adds it under the hash of "level", the same number that
  // scripts get from IO.hash_32. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    WorldHostTest::SetUp();
    vexa::pack::TileMapText map;
    std::string error;
    ASSERT_TRUE(vexa::pack::read_tile_map_vx("grid = [16 8]\n", map, error)) << error;
    const auto bytes = vexa::pack::write_tile_map(map);
    ASSERT_TRUE(vexa::assets::add_tiles(vexa::id32("level"), bytes.data(), bytes.size()));
  }
  // Unloads the assets before the base fixture goes down, the reverse of the order in SetUp.
  void TearDown() override {
    vexa::assets::unload_all();
    WorldHostTest::TearDown();
  }
};

TEST_F(TileAssetClass, PackedMapByNameByIdAndAfterClear) {
  // Grid size and asset part ways on a clear: the 4 by 2 set by hand stays while the asset id
  // becomes null, and attaching the asset again overwrites it with the packed 16 by 8. Two calls
  // pass a name, but the expected text holds a single warning, ahead of the first printed list.
  const std::string out = world_script(R"W(
import "vexa/io" for IO
var world = World.create("tiles")
var by_name = Entity.create(world)
var by_id = Entity.create(world)
Tiles.create(by_name, "level")
Tiles.create(by_id, IO.hash_32("level"))
Sys.print([Tiles.has(by_name), Tiles.get_asset_id(by_name) == IO.hash_32("level"), Tiles.get_grid_size(by_name),
           Tiles.get_asset_id(by_id) == IO.hash_32("level")])
Tiles.set_grid_size(by_name, 4, 2)
Tiles.clear(by_name)
Sys.print([Tiles.has(by_name), Tiles.get_grid_size(by_name), Tiles.get_asset_id(by_name)])
Tiles.set_asset(by_name, "level")
Sys.print([Tiles.has(by_name), Tiles.get_grid_size(by_name), Tiles.get_asset_id(by_name) == IO.hash_32("level")])
)W");
  // The text form's warning (with the script location and stack) names the
  // module that turns a name into an id.
  EXPECT_EQ(out,
            "[test_1 line 12] vexa / assets / tiles are now an asset type. use `import \"vexa/io\" for IO` with "
            "`IO.hash_32(id)` to pass one\n[test_1 line 12] in (script)\n  + from: test_1.wren:12\n"
            "[true, true, [16, 8], true]\n"
            "[true, [4, 2], null]\n"
            "[true, [16, 8], true]\n");
}

// A tiles asset that is not loaded is refused by the name the script gave,
// and the map stays as it was.
TEST_F(TileAssetClass, AnAssetThatIsNotLoadedIsNamedInTheRefusal) {
  const std::string setup = "var world = World.create(\"named\")\nvar map = Entity.create(world)\nTiles.create(map, 8, 8)\n";
  // Compared whole, so the slash and the space in the name must come through unchanged.
  EXPECT_EQ(world_fails(setup, "Tiles.set_asset(map, \"levels/never packed\")"),
            "tiles asset `levels/never packed` is not loaded");
  EXPECT_EQ(world_script(setup + "Sys.print([Tiles.get_grid_size(map), Tiles.get_asset_id(map)])\n"), "[[8, 8], null]\n");
}

}  // namespace
}  // namespace world_script_test
