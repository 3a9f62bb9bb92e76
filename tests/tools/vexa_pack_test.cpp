#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/vexa.assets.db.h"
#include "assets/vexa.assets.h"
#include "tools/pack/render_base.h"
#include "vexa.names.h"
#include "vexa.settings.h"
#include "vexa.settings.sources.h"
#include "vx/memory.h"

namespace fs = std::filesystem;

namespace {

class VexaPack : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-pack-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "game");
    vx::memory::init(1u << 20);
    vexa::names::init();
    vexa::settings::init();
    vexa::assets::init();
  }
  void TearDown() override {
    vexa::assets::unload_all();
    vexa::settings::destroy();
    vexa::names::destroy();
    vx::memory::shutdown();
    fs::remove_all(root_);
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(root_ / "game" / name, std::ios::binary) << text;
  }
  std::string read_out(const std::string& name) {
    std::ifstream in(root_ / "out" / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int pack() {
    const std::string cmd = std::string(VEXA_PACK_EXE) + " " + (root_ / "game").string() + " " +
                            (root_ / "out").string() + " > " + (root_ / "pack.log").string() + " 2>&1";
    return std::system(cmd.c_str());
  }
  fs::path root_;
};

TEST_F(VexaPack, PacksEveryPartOfTheManifestIntoReadableParcels) {
  write("parcel.vx", R"(
entry = "main"
renderer = "draw"
settings = "settings.vx"
scripts = { main = "main.wren" }
items = { logo = { type = "bytes" file = "logo.bin" } }
assets = { hero = { uuid = "01234567-89ab-cdef-fedc-ba9876543210" ext = "png" tags = ["player"] } }
types = { level = { artifacts = { first = "first.bin" } } }
parcels = { extra = { items = { blob = { type = "bytes" file = "logo.bin" } } } }
dev = { scripts = { main = "main.wren" } }
)");
  write("settings.vx", "engine = { runtime = { log = \"warn\" } }\n");
  write("main.wren", "System.print(\"hi\")\n");
  write("logo.bin", std::string("\x01\x02\x03\x04\x05", 5));
  write("first.bin", "level one");
  ASSERT_EQ(pack(), 0);

  const std::string entry = read_out("entry.parcel");
  ASSERT_GE(entry.size(), 12u);
  ASSERT_EQ(entry.compare(0, 4, "VEXA"), 0);
  uint64_t release_length = 0;
  std::memcpy(&release_length, entry.data() + 4, 8);
  ASSERT_LE(release_length, entry.size() - 12);

  // The header, the items, and the settings item as the engine applies it.
  vexa::ByteReader reader(entry.data(), entry.size());
  reader.offset = 12 + release_length;
  vexa::assets::ParcelStringPair header;
  vx::Array<vexa::assets::ParcelItem> items(vx::memory::default_allocator());
  ASSERT_TRUE(vexa::assets::parcel_read_string_pair(header, vx::memory::default_allocator(), reader, items));
  EXPECT_STREQ(header.entry_script, "main");
  EXPECT_STREQ(header.renderer_script, "draw");
  // The manifest's three items, then the engine's base render data.
  std::vector<vexa::pack::Name> base_names;
  std::vector<vexa::pack::Item> base_items;
  ASSERT_TRUE(vexa::pack::add_base_render_items(base_names, base_items, nullptr));
  ASSERT_EQ(vx::array::size(items), 3u + base_items.size());
  for (const auto& base : base_items) {
    bool found = false;
    for (const auto& item : items) found = found || (item.id == base.id && item.type == (int16_t)base.type);
    EXPECT_TRUE(found) << base.id;
  }
  for (const auto& item : items) {
    if (item.id != header.settings_id) continue;
    EXPECT_TRUE(vexa::settings::apply_bytes(item.id, entry.data() + item.offset, item.length));
  }
  EXPECT_STREQ(vexa::settings::get_string(vexa::hash32("engine.runtime.log"), "none"), "warn");
  vexa::assets::load_parcel_items(items, header, reinterpret_cast<const uint8_t*>(entry.data()), entry.size());
  ASSERT_TRUE(vexa::assets::has_script(vexa::hash32("main")));
  EXPECT_STREQ(reinterpret_cast<const char*>(vexa::assets::get_script(vexa::hash32("main")).bytes),
               "System.print(\"hi\")\n");
  EXPECT_EQ(vexa::assets::get_bytes(vexa::hash32("logo")).length, 5u);
  vx::memory::default_allocator().deallocate(header.entry_script);
  vx::memory::default_allocator().deallocate(header.renderer_script);
  vx::array::set_capacity(items, 0);

  // The release parcel: its type's artifact and the database record.
  vexa::ByteReader release(entry.data() + 12, release_length);
  ASSERT_TRUE(vexa::assets::load_release_parcel(release));
  uint64_t length = 0;
  char* data = vexa::assets::get_data(vexa::hash32("level"), vexa::hash32("first"), &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, length), "level one");
  std::free(data);
  const auto record = vexa::assets::db_asset_from_id(vexa::assets::db_default(), vexa::hash32("hero"));
  EXPECT_EQ(record.asset_key, vexa::hash32("hero"));
  vx::Array<vexa::ID32> tagged(vx::memory::default_allocator());
  vexa::assets::db_get_tagged(vexa::assets::db_default(), vexa::hash32("player"), tagged);
  ASSERT_EQ(vx::array::size(tagged), 1u);
  EXPECT_EQ(tagged.data[0], vexa::hash32("hero"));
  vx::array::set_capacity(tagged, 0);

  // The standalone parcel loads; the development parcel has its magic.
  const std::string extra = read_out("extra.parcel");
  EXPECT_TRUE(vexa::assets::load_parcel(extra.data(), extra.size()));
  EXPECT_TRUE(vexa::assets::has_bytes(vexa::hash32("blob")));
  EXPECT_EQ(read_out("dev.parcel").compare(0, 8, "VEXAPRCD"), 0);
}

TEST_F(VexaPack, RefusesBadManifestsWithoutWritingAParcel) {
  struct Case {
    const char* manifest;
  };
  const Case cases[] = {
      {"entry = "},                                                     // not valid text
      {"renderer = \"r\"\n"},                                           // no entry script
      {"entry = \"main\"\nscripts = { main = \"missing.wren\" }\n"},   // a missing file
      {"entry = \"main\"\nitems = { a = { type = \"sound\" file = \"parcel.vx\" } }\n"},  // an unknown type
  };
  for (const auto& c : cases) {
    write("parcel.vx", c.manifest);
    fs::remove_all(root_ / "out");
    EXPECT_NE(pack(), 0) << c.manifest;
    EXPECT_FALSE(fs::exists(root_ / "out" / "entry.parcel")) << c.manifest;
  }
}

}  // namespace
