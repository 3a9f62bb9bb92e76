// Tiled maps as a careless or hostile game might give them: files named by a
// map that are devices, folders or too large are refused naming the file;
// files outside the game folder are read and named in the pack's log; maps
// of more tiles than a tile map holds, and group layers nested past what the
// reader reads, are refused saying the limit.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tools/pack/tile_maps.h"
#include "vexa.names.h"
#include "vx/memory.h"

namespace fs = std::filesystem;

namespace {

class TileMapPack : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    vx::memory::init(1u << 20);
    vexa::names::init();
  }
  void TearDown() override {
    vexa::names::destroy();
    vx::memory::shutdown();
  }
  void put(const fs::path& relative, const std::string& text) {
    fs::create_directories((folder_.path() / relative).parent_path());
    std::ofstream(folder_.path() / relative, std::ios::binary) << text;
  }
  std::string tile_log() {
    std::ifstream in(folder_.path() / "pack.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int tile_pack() {
    const std::string cmd = std::string(VEXA_PACK_EXE) + " " + (folder_.path() / "game").string() + " " +
                            (folder_.path() / "out").string() + " > " + (folder_.path() / "pack.log").string() +
                            " 2>&1";
    return std::system(cmd.c_str());
  }

  vexa::test::TempFolder folder_{"tile-map-pack"};
};

bool no_tile_files(const std::string&, std::string&) { return false; }

// A one-tileset map of `width` x `height` cells, each tile 1.
std::string filled_map(int width, int height) {
  std::string t = R"({"type":"map","orientation":"orthogonal","infinite":false,"width":)" + std::to_string(width) +
                  R"(,"height":)" + std::to_string(height) + R"(,"tilewidth":16,"tileheight":16,)" +
                  R"("tilesets":[{"firstgid":1,"name":"ground","image":"ground.png","imagewidth":16,)" +
                  R"("imageheight":16,"tilewidth":16,"tileheight":16,"columns":1,"tilecount":1}],)" +
                  R"("layers":[{"type":"tilelayer","name":"floor","width":)" + std::to_string(width) +
                  R"(,"height":)" + std::to_string(height) + R"(,"data":[)";
  t.reserve(t.size() + (size_t)width * height * 2 + 8);
  for (long i = 0; i < (long)width * height; ++i) t += i ? ",1" : "1";
  return t + "]}]}";
}

TEST_F(TileMapPack, FilesOtherThanBoundedRegularFilesAreRefusedNamingThem) {
  put("small.tsj", "{}");
  ASSERT_EQ(mkfifo((folder_.path() / "pipe").c_str(), 0600), 0);
  // A sparse file just past the bound: no disk is used for its zeros.
  { std::ofstream(folder_.path() / "huge.png"); }
  fs::resize_file(folder_.path() / "huge.png", vexa::pack::kMaxReadFileBytes + 1);
  struct Case {
    std::string path;
    std::string said;
  };
  const Case cases[] = {
      {"/dev/zero", "/dev/zero is not a regular file"},
      {folder_.file("pipe"), folder_.file("pipe") + " is not a regular file"},
      {folder_.path().string(), folder_.path().string() + " is not a regular file"},
      {folder_.file("huge.png"), folder_.file("huge.png") + " is larger than " +
                                     std::to_string(vexa::pack::kMaxReadFileBytes) + " bytes"},
      {folder_.file("missing.tsj"), "cannot read " + folder_.file("missing.tsj")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    vexa::pack::Bytes out;
    std::string error;
    EXPECT_FALSE(vexa::pack::read_file(c.path, out, error));
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
  }
  vexa::pack::Bytes out;
  std::string error;
  EXPECT_TRUE(vexa::pack::read_file(folder_.file("small.tsj"), out, error)) << error;
  EXPECT_EQ(std::string(out.begin(), out.end()), "{}");
}

TEST_F(TileMapPack, MapsPastTheTileOrNestingLimitAreRefusedSayingTheLimit) {
  vexa::pack::TileMapText map;
  std::vector<vexa::pack::TilesetImage> images;
  std::string error;
  // 1,500 x 1,500 tiles: more than the 2,097,150 one tile map holds.
  EXPECT_FALSE(vexa::pack::read_tmj(filled_map(1500, 1500), "big", no_tile_files, map, images, error));
  EXPECT_NE(error.find("more than 2097150 tiles, the most one tile map holds"), std::string::npos) << error;
  // Group layers nested 300 deep: past the reader's 512 levels of nesting.
  std::ifstream in(fs::path(VEXA_SOURCE_DIR) / "tests" / "tools" / "fixtures" / "nested_groups.tmj");
  const std::string nested((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(nested.empty());
  map = {};
  images.clear();
  error.clear();
  EXPECT_FALSE(vexa::pack::read_tmj(nested, "deep", no_tile_files, map, images, error));
  EXPECT_NE(error.find("deep.tmj: its arrays and objects nest deeper than 512 levels"), std::string::npos) << error;
  // Within both limits, a map packs every tile.
  map = {};
  images.clear();
  error.clear();
  EXPECT_TRUE(vexa::pack::read_tmj(filled_map(300, 300), "fits", no_tile_files, map, images, error)) << error;
  EXPECT_EQ(map.tiles.size(), 90000u);
}

TEST_F(TileMapPack, PackLogNamesTilesetFilesOutsideTheGameAndRefusesDevices) {
  // The tileset and its image live beside the game folder, shared by maps.
  // (The packer takes a tileset's image relative to the map's folder.)
  put("shared/ground.tsj", R"({"name": "ground", "image": "../../shared/ground.png", "imagewidth": 1, "imageheight": 1,
    "tilewidth": 1, "tileheight": 1, "columns": 1, "tilecount": 1})");
  // A 1 x 1 PNG.
  const unsigned char png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                               0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                               0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78,
                               0x9c, 0x63, 0xf8, 0x0f, 0x04, 0x00, 0x09, 0xfb, 0x03, 0xfd, 0xfb, 0x5e, 0x6b, 0x2b,
                               0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  put("shared/ground.png", std::string((const char*)png, sizeof png));
  const std::string map = R"({"type": "map", "orientation": "orthogonal", "infinite": false,
    "width": 1, "height": 1, "tilewidth": 1, "tileheight": 1,
    "tilesets": [{"firstgid": 1, "source": "SOURCE"}],
    "layers": [{"type": "tilelayer", "name": "floor", "width": 1, "height": 1, "data": [1]}]})";
  auto with_source = [&](const std::string& source) {
    std::string t = map;
    t.replace(t.find("SOURCE"), 6, source);
    return t;
  };
  put("game/main.wren", "class Main {}\n");
  put("game/parcel.vx", "entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n"
                        "items = { level = { type = \"tiles\" file = \"maps/level.tmj\" "
                        "material = \"vexa: material_basis/image\" } }\n");
  put("game/maps/level.tmj", with_source("../../shared/ground.tsj"));
  ASSERT_EQ(tile_pack(), 0) << tile_log();
  const std::string outside = fs::weakly_canonical(folder_.path() / "shared").string();
  EXPECT_NE(tile_log().find("tile map `level`: read " + outside + "/ground.tsj, outside the game folder"),
            std::string::npos)
      << tile_log();
  EXPECT_NE(tile_log().find("tile map `level`: read " + outside + "/ground.png, outside the game folder"),
            std::string::npos)
      << tile_log();

  fs::remove_all(folder_.path() / "out");
  put("game/maps/level.tmj", with_source("/dev/zero"));
  EXPECT_NE(tile_pack(), 0);
  EXPECT_NE(tile_log().find("tile map `level`: /dev/zero is not a regular file"), std::string::npos) << tile_log();
  EXPECT_FALSE(fs::exists(folder_.path() / "out" / "entry.parcel"));
}

}  // namespace
