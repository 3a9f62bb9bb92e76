#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "assets/vexa.assets.db.h"
#include "audio/tone.h"
#include "assets/vexa.assets.h"
#include "io/vexa.io.h"
#include "io/vexa.random.h"
#include "render/vexa.render.backend.none.h"
#include "render/vexa.render.h"
#include "render/vexa.render.images.h"
#include "render/vexa.render.store.h"
#include "tools/pack/anim_file.h"
#include "tools/pack/assets_parcels.h"
#include "tools/pack/font_compiler.h"
#include "world/vexa.world.anim.h"
#include "vexa.blocks.h"
#include "tools/pack/image_pack.h"
#include "tools/pack/ui_file.h"
#include "tools/pack/render_base.h"
#include "tools/pack/render_formats.h"
#include "tools/pack/vexa.pack.h"
#include "world/vexa.world.tiles.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.settings.h"
#include "vexa.settings.sources.h"
#include "vx/memory.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

#include <stb/stb_image_write.h>

namespace fs = std::filesystem;

namespace {

class VexaPack : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = vexa::test::temp_template("vexa-pack");
    root_ = mkdtemp(tmpl.data());
    fs::create_directories(root_ / "game");
    vx::memory::init(1u << 20);
    vexa::names::init();
    vexa::settings::init();
    vexa::random::init();
    vexa::blocks::init();
    vexa::assets::init();
  }
  void TearDown() override {
    vexa::assets::unload_all();
    vexa::blocks::shutdown();
    vexa::random::destroy();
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
  std::string read_log() {
    std::ifstream in(root_ / "pack.log", std::ios::binary);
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
assets = { "art/hero.png" = { uuid = "01234567-89ab-cdef-fedc-ba9876543210" tags = ["player"] } }
types = { level = { artifacts = { first = "first.bin" } } }
parcels = { extra = { items = { blob = { type = "bytes" file = "logo.bin" } } } }
dev = { scripts = { main = "main.wren" } }
)");
  write("settings.vx", "engine = { runtime = { log = \"warn\" } }\n");
  write("main.wren", "Sys.print(\"hi\")\n");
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
               "Sys.print(\"hi\")\n");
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
  const auto record = vexa::assets::db_asset_from_id(vexa::assets::db_default(), vexa::hash32("art/hero.png"));
  EXPECT_EQ(record.asset_key, vexa::hash32("art/hero.png"));
  vx::Array<vexa::ID32> tagged(vx::memory::default_allocator());
  vexa::assets::db_get_tagged(vexa::assets::db_default(), vexa::hash32("player"), tagged);
  ASSERT_EQ(vx::array::size(tagged), 1u);
  EXPECT_EQ(tagged.data[0], vexa::hash32("art/hero.png"));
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
      // Asset records take id, ext and subtype from the name; a prefix begins it.
      {"entry = \"main\"\nassets = { \"art/a.png\" = { ext = \"png\" } }\n"},
      {"entry = \"main\"\nassets = { \"art/a.png\" = { path = \"art/a.png\" } }\n"},
      {"entry = \"main\"\nassets = { \"art/a.png\" = { prefix = \"assets/\" } }\n"},
      // A block file that cannot be read.
      {"entry = \"main\"\ntypes = { level = { block = \"missing.block.vx\" } }\n"},
      // A standalone parcel that fails after the entry parcel was made.
      {"entry = \"main\"\nparcels = { extra = { items = { a = { type = \"bytes\" file = \"missing.bin\" } } } }\n"},
  };
  for (const auto& c : cases) {
    write("parcel.vx", c.manifest);
    fs::remove_all(root_ / "out");
    EXPECT_NE(pack(), 0) << c.manifest;
    EXPECT_FALSE(fs::exists(root_ / "out" / "entry.parcel")) << c.manifest;
  }
}

// What stops a pack says where: a manifest error its file, line and column, a
// script that does not compile its file, line and the compiler's message, a
// refused block schema its reason. Nothing is written then.
TEST_F(VexaPack, ErrorsNameTheFileLineAndWhatIsWrong) {
  const std::string game = (root_ / "game").string();
  struct Case {
    const char* manifest;
    const char* main;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"entry = \"main\"\nscripts = { main = \"main.wren\"\n  other = \"x.wren\"\n", "Sys.print(1)\n",
       {"vexa-pack: " + game + "/parcel.vx line 4:1 Expected token '}'! (error 1)"}},
      {"entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n",
       "class Game {\n  static ready() {\n    System.print(\"hi\")\n  }\n}\n",
       {"vexa-pack: " + game + "/main.wren:3: Error at 'System': Variable is used but not defined."}},
      {"entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n", "var a = 1\nvar b = (a +\n",
       {"vexa-pack: " + game + "/main.wren:3: Error at end of file: Expected expression."}},
      {"entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n"
       "types = { \"block_def.tof1acuf\" = { artifacts = { level = \"level.schema.vx\" } } }\n",
       "Sys.print(1)\n",
       {"vexa-pack: " + game + "/level.schema.vx: the definition of block type `level` is refused: a schema is one "
        "node `block = { fields = [ { name = \"hp\" type = \"int32\" } ... ] }` and this file has no `block`"}},
  };
  write("level.schema.vx", "fields = [ { name = \"hp\" type = \"int32\" } ]\n");
  for (const Case& c : cases) {
    write("parcel.vx", c.manifest);
    write("main.wren", c.main);
    fs::remove_all(root_ / "out");
    EXPECT_NE(pack(), 0) << c.manifest;
    const std::string log = read_log();
    for (const std::string& m : c.messages) EXPECT_NE(log.find(m + "\n"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(root_ / "out" / "entry.parcel")) << c.manifest;
  }
}

// Every file the packer reads is a regular file within the size bound, or
// the pack stops naming the item it was given for: a device (which reads for
// ever), a pipe no one writes to (which blocks), or a file past the bound, in
// place of any item's file, the settings, a script, a sound or a font. Each
// pack must end within a bound of time, and writes nothing.
TEST_F(VexaPack, ReadsOnlyBoundedRegularFilesAndNamesTheItemOfOneItRefuses) {
  ASSERT_EQ(mkfifo((root_ / "game" / "pipe").c_str(), 0600), 0);
  // A sparse file just past the bound: no disk is used for its zeros.
  { std::ofstream(root_ / "game" / "huge.bin"); }
  fs::resize_file(root_ / "game" / "huge.bin", vexa::pack::kMaxReadFileBytes + 1);
  write("main.wren", "Sys.print(1)\n");
  struct File {
    std::string given;  // as parcel.vx names it
    std::string said;   // what the refusal says of it
  };
  const std::string game = (root_ / "game").string();
  const File files[] = {
      {"/dev/zero", "/dev/zero is not a regular file (a device, a pipe or a folder): refused"},
      {"/dev/urandom", "/dev/urandom is not a regular file (a device, a pipe or a folder): refused"},
      {"pipe", game + "/pipe is not a regular file (a device, a pipe or a folder): refused"},
      {"huge.bin", game + "/huge.bin is larger than " + std::to_string(vexa::pack::kMaxReadFileBytes) +
                       " bytes, the most the packer reads of one file: refused"},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.given);
    const std::string F = "\"" + f.given + "\"";
    write("parcel.vx", "entry = \"main\"\nrenderer = \"none\"\nsettings = " + F +
                           "\nscripts = { main = \"main.wren\" other = " + F + " }\n"
                           "items = {\n"
                           "  coin = { type = \"prototype\" file = " + F + " }\n"
                           "  bob = { type = \"anim\" file = " + F + " }\n"
                           "  menu = { type = \"ui\" file = " + F + " }\n"
                           "  level = { type = \"scene\" file = " + F + " }\n"
                           "  crate = { type = \"mesh\" file = " + F + " }\n"
                           "  hero = { type = \"image\" file = " + F + " }\n"
                           "  blob = { type = \"bytes\" file = " + F + " }\n"
                           "}\n"
                           "scenes = { stage = " + F + " }\n"
                           "sounds = { beep = " + F + " }\n"
                           "fonts = { sans = { file = " + F + " ranges = [[32 126]] } }\n");
    fs::remove_all(root_ / "out");
    const std::string cmd = "timeout " + std::to_string(std::chrono::seconds(vexa::test::kWaitBound).count()) + " " +
                            std::string(VEXA_PACK_EXE) + " " + game + " " +
                            (root_ / "out").string() + " > " + (root_ / "pack.log").string() + " 2>&1";
    const int code = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(code)) << read_log();
    ASSERT_EQ(WEXITSTATUS(code), 1) << "(124: it did not end) " << read_log();
    const std::string log = read_log();
    for (const char* item : {"settings", "script `other`", "prototype `coin`", "animation `bob`", "ui `menu`",
                             "scene `level`", "mesh `crate`", "image `hero`", "bytes `blob`", "scene `stage`",
                             "sound `beep`", "font `sans`"})
      EXPECT_NE(log.find(std::string("vexa-pack: ") + item + ": " + f.said + "\n"), std::string::npos)
          << item << "\n" << log;
    EXPECT_FALSE(fs::exists(root_ / "out" / "entry.parcel"));
  }
}

// An entry or renderer script that `scripts` does not hold is said, with
// what the game then needs to start and what the renderer script is for; the
// game still packs (such a script may be shipped as a file beside the engine).
TEST_F(VexaPack, SaysWhichEntryOrRendererScriptIsMissing) {
  write("main.wren", "Sys.print(1)\n");
  write("parcel.vx", "entry = \"main\"\nscripts = { main = \"main.wren\" }\n");
  ASSERT_EQ(pack(), 0) << read_log();
  EXPECT_NE(read_log().find("vexa-pack: warning: parcel.vx: no renderer script: `renderer` names `renderer` (the "
                            "default), which `scripts` does not hold: the game will not start unless renderer.wren "
                            "lies in the engine's folder. The renderer script draws the game: its class "
                            "`Renderer` (new(), ready(), tick(delta)) submits the render sets each frame. Add "
                            "renderer = \"renderer.wren\" to `scripts`, or set renderer = \"none\" to run the game "
                            "without drawing\n"),
            std::string::npos)
      << read_log();

  write("parcel.vx", "entry = \"game\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n");
  ASSERT_EQ(pack(), 0) << read_log();
  EXPECT_NE(read_log().find("vexa-pack: warning: parcel.vx: no entry script: `entry` names `game`, which `scripts` "
                            "does not hold: the game will not start unless game.wren lies in the engine's folder "
                            "(add game = \"game.wren\" to `scripts`)\n"),
            std::string::npos)
      << read_log();
  EXPECT_EQ(read_log().find("no renderer script"), std::string::npos) << read_log();

  write("parcel.vx", "entry = \"main\"\nrenderer = \"main\"\nscripts = { main = \"main.wren\" }\n");
  ASSERT_EQ(pack(), 0) << read_log();
  EXPECT_EQ(read_log().find("warning"), std::string::npos) << read_log();
}

TEST(AssetRecord, DerivesIdExtAndSubtypeFromTheName) {
  struct Case {
    const char* asset;
    const char* prefix;
    bool folder;
    const char* want_asset;
    const char* id;
    const char* ext;
    const char* subtype;
    bool want_folder;
  };
  const Case cases[] = {
      {"assets/ui/menu.ui.vx", "assets/", false, "assets/ui/menu.ui.vx", "assets/ui/menu", "vx", "ui", false},
      {"art/hero.png", "", false, "art/hero.png", "art/hero", "png", "", false},
      {"art/", "", false, "art/", "art", "", "", true},      // a folder by its final "/"
      {"art", "", true, "art/", "art", "", "", true},        // a folder by its flag
      {"v1.2/", "", false, "v1.2/", "v1.2", "", "", true},   // a folder has no extension
      {"ui/menu.png", "", false, "ui/menu.png", "ui/menu", "png", "", false},
      {"x.tar.gz", "", false, "x.tar.gz", "x.tar", "gz", "tar", false},  // only vx files drop the subtype
      {"a.meta.vx", "", false, "a.meta.vx", "a", "vx", "meta", false},
      {"my.dir/file", "", false, "my.dir/file", "my", "dir/file", "", false},  // a dot in a folder name counts
      {"a.b/c.png", "", false, "a.b/c.png", "a.b/c", "png", "b/c", false},
      {"README", "", false, "README", "README", "", "", false},  // no "." at all
      {"notes.vx", "", false, "notes.vx", "notes", "vx", "", false},  // a vx file without a subtype
  };
  for (const auto& c : cases) {
    const vexa::pack::DbRecord r = vexa::pack::asset_record(c.asset, c.prefix, c.folder);
    EXPECT_EQ(r.asset, c.want_asset) << c.asset;
    EXPECT_EQ(r.id, c.id) << c.asset;
    EXPECT_EQ(r.ext, c.ext) << c.asset;
    EXPECT_EQ(r.subtype, c.subtype) << c.asset;
    EXPECT_EQ(r.prefix, c.prefix) << c.asset;
    EXPECT_EQ(r.folder, c.want_folder) << c.asset;
  }
}

constexpr const char* kLevelSchema =
    "block = { fields = [ { name = \"hp\" type = \"number\" }"
    " { name = \"name\" type = \"string\" default = \"none\" }"
    " { name = \"waves\" type = \"[int32]\" count = 2 } ] }\n";

// A compiled `level` block with one instance (user handle 9, hp 42), made with
// the engine's compiler. The type is defined only for the call: the packer and
// the parcel's reader must define it themselves.
std::string compiled_level_block() {
  vexa::blocks::define_block(vexa::id32("level"), kLevelSchema, (int)std::strlen(kLevelSchema));
  const vexa::blocks::BlockStruct block = vexa::blocks::create(vexa::id32("level"));
  const vexa::blocks::BlockInstance instance = vexa::blocks::add(block, 9);
  const double hp = 42;
  vexa::blocks::field_set(block, instance, vexa::blocks::field_index(block, vexa::hash32("hp")), 0, &hp, 8);
  uint64_t size = 0;
  uint8_t* bytes = vexa::blocks::compile_to_bytes(block, &size);
  std::string out = bytes ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
  vx::memory::default_allocator().deallocate(bytes);
  vexa::blocks::shutdown();
  vexa::blocks::init();
  return out;
}

TEST_F(VexaPack, CompilesBlockTextAndKeepsCompiledBlocksThatTheEngineReadsBack) {
  const std::string compiled = compiled_level_block();
  ASSERT_GT(compiled.size(), 8u);
  write("parcel.vx", R"(
entry = "main"
assets = {
  "art/hero.png" = { uuid = "01234567-89ab-cdef-fedc-ba9876543210" tags = ["player"] }
  "assets/ui/menu.ui.vx" = { prefix = "assets/" }
  "art/" = {}
}
types = {
  level = { block = "level.block.vx" }
  boss = { block = "boss.block" }
  "block_def.tof1acuf" = { artifacts = { level = "level.schema.vx" } }
}
)");
  write("level.schema.vx", kLevelSchema);
  write("level.block.vx", R"(
block = {
  type = "level"
  instances = [
    { hp = 5 name = "first" waves = [ { id = "wave01" order = 0 value = 3 } ] }
    { hp = 7 }
  ]
}
)");
  write("boss.block", compiled);
  ASSERT_EQ(pack(), 0) << read_log();

  const std::string entry = read_out("entry.parcel");
  ASSERT_GE(entry.size(), 12u);
  uint64_t release_length = 0;
  std::memcpy(&release_length, entry.data() + 4, 8);
  ASSERT_LE(release_length, entry.size() - 12);
  vexa::ByteReader release(entry.data() + 12, release_length);
  ASSERT_TRUE(vexa::assets::load_release_parcel(release));

  // The records, as the database cache gives them back.
  struct Want {
    const char* asset;
    const char* id;
    const char* ext;
    const char* subtype;
    const char* prefix;
    uint32_t folder;
  };
  const Want wants[] = {
      {"art/hero.png", "art/hero", "png", "", "", 0},
      {"assets/ui/menu.ui.vx", "assets/ui/menu", "vx", "ui", "assets/", 0},
      {"art/", "art", "", "", "", 1},
  };
  for (const auto& w : wants) {
    const auto r = vexa::assets::db_asset_from_id(vexa::assets::db_default(), vexa::hash32(w.asset));
    ASSERT_EQ(r.asset_key, vexa::hash32(w.asset)) << w.asset;
    EXPECT_EQ(std::string(r.id, r.id_len), w.id) << w.asset;
    EXPECT_EQ(std::string(r.ext, r.ext_len), w.ext) << w.asset;
    EXPECT_EQ(std::string(r.subtype, r.subtype_len), w.subtype) << w.asset;
    EXPECT_EQ(std::string(r.prefix, r.prefix_len), w.prefix) << w.asset;
    EXPECT_EQ(r.is_folder, w.folder) << w.asset;
  }
  const auto hero = vexa::assets::db_asset_from_id(vexa::assets::db_default(), vexa::hash32("art/hero.png"));
  EXPECT_EQ(hero.tag_count, 1);
  EXPECT_EQ(hero.tags[0], vexa::hash32("player"));

  // The block compiled from text: its instances and their values.
  const uint32_t level = vexa::assets::get_block(vexa::hash32("level"));
  ASSERT_NE(level, 0u);
  ASSERT_EQ(vexa::blocks::instance_count(level), 2);
  const int hp = vexa::blocks::field_index(level, vexa::hash32("hp"));
  const int name = vexa::blocks::field_index(level, vexa::hash32("name"));
  ASSERT_GE(hp, 0);
  ASSERT_GE(name, 0);
  const auto first = vexa::blocks::get_instance_at(level, 0), second = vexa::blocks::get_instance_at(level, 1);
  EXPECT_EQ(vexa::blocks::field_get_number(level, first, hp), 5.0);
  EXPECT_EQ(vexa::blocks::field_get_id32(level, first, name), vexa::hash32("first"));
  EXPECT_EQ(vexa::blocks::field_get_number(level, second, hp), 7.0);
  EXPECT_EQ(vexa::blocks::field_get_id32(level, second, name), vexa::hash32("none"));  // the default
  const int waves = vexa::blocks::field_index(level, vexa::hash32("waves"));
  ASSERT_GE(waves, 0);
  ASSERT_EQ(vexa::blocks::field_array_count(level, first, waves), 1);
  const vexa::blocks::BlockFieldValue wave = vexa::blocks::field_get_element(level, first, waves, 0);
  int32_t wave_value = 0;
  std::memcpy(&wave_value, wave.value, 4);
  EXPECT_EQ(wave_value, 3);
  EXPECT_EQ(vexa::blocks::field_array_count(level, second, waves), 0);

  // The block that was already compiled, packed as it was.
  const uint32_t boss = vexa::assets::get_block(vexa::hash32("boss"));
  ASSERT_NE(boss, 0u);
  ASSERT_EQ(vexa::blocks::instance_count(boss), 1);
  const auto only = vexa::blocks::get_instance_at(boss, 0);
  EXPECT_EQ(vexa::blocks::get_handle(boss, only), 9u);
  EXPECT_EQ(vexa::blocks::field_get_number(boss, only, vexa::blocks::field_index(boss, vexa::hash32("hp"))), 42.0);
  EXPECT_NE(entry.find(compiled), std::string::npos);
}

TEST_F(VexaPack, RefusesBadBlockFilesNamingTheFileAndLine) {
  const std::string compiled = compiled_level_block();
  ASSERT_GT(compiled.size(), 12u);
  std::string damaged = compiled;
  damaged.resize(damaged.size() - 3);  // ends inside its last record
  std::string undefined = compiled;
  undefined[8] ^= 0x5a;  // the type names no defined block type
  struct Case {
    const char* what;
    std::string block;       // the level block file
    std::string schema;      // the level schema
    std::vector<std::string> message;  // what the log must hold
  };
  const std::string block_file = (root_ / "game" / "level.block.vx").string();
  const std::string schema_file = (root_ / "game" / "level.schema.vx").string();
  const Case cases[] = {
      {"a second `=` after a value", "block = {\n  type = \"level\"\n  instances = [ { hp = 5 = 3 } ]\n}\n", kLevelSchema,
       {block_file + " line 3:"}},
      {"undefined type", "block = {\n  type = \"castle\"\n  instances = []\n}\n", kLevelSchema,
       {block_file + " line 2:", "`castle` is not defined"}},
      {"no block node", "level = { instances = [] }\n", kLevelSchema, {block_file, "`block"}},
      {"instances not a list", "block = {\n  type = \"level\"\n  instances = 3\n}\n", kLevelSchema,
       {block_file + " line 3:", "`instances` must be a list"}},
      {"a value its field cannot take", "block = {\n  type = \"level\"\n  instances = [\n    { hp = 1 }\n    { hp = \"many\" }\n  ]\n}\n",
       kLevelSchema, {block_file + " line 5:", "`hp` cannot take"}},
      {"an instance that is not a node", "block = {\n  type = \"level\"\n  instances = [ 3 ]\n}\n", kLevelSchema,
       {block_file + " line 3:", "must be a node"}},
      {"truncated compiled block", damaged, kLevelSchema, {block_file, "damaged"}},
      {"compiled block of an undefined type", undefined, kLevelSchema, {block_file, "is not defined"}},
      {"bytes after a compiled block", compiled + "junk", kLevelSchema, {block_file, "4 bytes follow"}},
      {"broken schema", "block = { type = \"level\" instances = [] }\n",
       "block = {\n  fields = [ { name = \"hp\" type = \"number\" = 1 } ]\n}\n", {schema_file + " line 2:"}},
  };
  for (const auto& c : cases) {
    write("parcel.vx", R"(
entry = "main"
types = {
  "block_def.tof1acuf" = { artifacts = { level = "level.schema.vx" } }
  level = { block = "level.block.vx" }
}
)");
    write("level.schema.vx", c.schema);
    write("level.block.vx", c.block);
    fs::remove_all(root_ / "out");
    EXPECT_NE(pack(), 0) << c.what;
    EXPECT_FALSE(fs::exists(root_ / "out" / "entry.parcel")) << c.what;
    const std::string log = read_log();
    for (const auto& m : c.message) EXPECT_NE(log.find(m), std::string::npos) << c.what << ": " << m << "\n" << log;
  }
}

}  // namespace

namespace {

// Sound files go in as bytes items, checked to play; others are refused.
TEST_F(VexaPack, PacksSoundFilesAsBytesAndRefusesOnesThatWouldNotPlay) {
  const fs::path game = root_ / "game";
  const std::vector<uint8_t> wav =
      vexa::test::write_tone((game / "beep.wav").string(), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 440.0, 0.5, 0.1);
  const std::vector<uint8_t> flac =
      vexa::test::write_tone((game / "beep.FLAC").string(), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 440.0, 0.5, 0.1);
  const std::vector<uint8_t> ogg =
      vexa::test::write_tone((game / "beep.ogg").string(), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 440.0, 0.5, 0.1);
  const std::vector<uint8_t> mp3 = vexa::test::write_tone((game / "beep.mp3").string(),
                                                          SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 440.0, 0.5, 0.1);
  ASSERT_FALSE(wav.empty() || flac.empty() || ogg.empty() || mp3.empty());
  write("main.wren", "Sys.print(\"hi\")\n");
  write("parcel.vx", R"(
entry = "main"
scripts = { main = "main.wren" }
sounds = { "sounds/beep" = "beep.wav" "sounds/flac" = "beep.FLAC" }
parcels = { music = { sounds = { theme = "beep.ogg" voice = "beep.mp3" } } }
)");
  ASSERT_EQ(pack(), 0) << read_log();
  const std::string extra = read_out("music.parcel");
  ASSERT_TRUE(vexa::assets::load_parcel(extra.data(), extra.size()));
  ASSERT_TRUE(vexa::assets::has_bytes(vexa::hash32("theme")));
  const vexa::assets::AssetBytes theme = vexa::assets::get_bytes(vexa::hash32("theme"));
  EXPECT_EQ(std::vector<uint8_t>(theme.bytes, theme.bytes + theme.length), ogg);
  EXPECT_EQ(vexa::assets::get_bytes(vexa::hash32("voice")).length, mp3.size());
  EXPECT_NE(read_out("entry.parcel").find(std::string(wav.begin() + 12, wav.begin() + 40)), std::string::npos);

  struct Case {
    const char* file;
    std::string contents;
    const char* message;
  } cases[] = {
      {"noise.txt", "hello", "noise.txt: not a sound file"},
      {"fake.ogg", std::string(wav.begin(), wav.end()), "fake.ogg: the file's contents are WAV, not Ogg Vorbis"},
      {"broken.wav", "RIFF\x10\0\0\0WAVEjunk", "broken.wav: the WAV decoder refuses it"},
      {"broken.mp3", "not an mp3 at all", "broken.mp3: the MP3 decoder refuses it"},
      // No sound format's first bytes: the reason, not the MP3 fallback.
      {"text.wav", "hello, this is not a sound\n",
       "text.wav: not WAV data: it holds text (a WAV file begins with \"RIFF\", FLAC with \"fLaC\", Ogg Vorbis "
       "with \"OggS\", MP3 with \"ID3\" or a frame header)"},
      {"random.ogg", std::string("\x01\x9c\x00\xfe\x13\x07\x88\x00\x42", 9),
       "random.ogg: not Ogg Vorbis data: its first bytes are no sound format's"},
      {"empty.flac", "", "empty.flac: not FLAC data: it is empty"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_ / "out");
    write(c.file, c.contents);
    write("parcel.vx", std::string("entry = \"main\"\nscripts = { main = \"main.wren\" }\nsounds = { s = \"") + c.file +
                           "\" }\n");
    EXPECT_NE(pack(), 0) << c.file;
    EXPECT_NE(read_log().find(c.message), std::string::npos) << read_log();
    EXPECT_FALSE(fs::exists(root_ / "out" / "entry.parcel")) << c.file;
  }
}

// Applies the entry parcel's settings item and adds its other items (the
// manifest's and the base render data) to the asset store, as start-up does.
void load_entry_items(const std::string& entry) {
  ASSERT_GE(entry.size(), 12u);
  uint64_t release_length = 0;
  std::memcpy(&release_length, entry.data() + 4, 8);
  ASSERT_LE(release_length, entry.size() - 12);
  vexa::ByteReader reader(entry.data(), entry.size());
  reader.offset = 12 + release_length;
  vexa::assets::ParcelStringPair header;
  vx::Array<vexa::assets::ParcelItem> items(vx::memory::default_allocator());
  ASSERT_TRUE(vexa::assets::parcel_read_string_pair(header, vx::memory::default_allocator(), reader, items));
  for (const auto& item : items)
    if (item.id == header.settings_id) vexa::settings::apply_bytes(item.id, entry.data() + item.offset, item.length);
  vexa::assets::load_parcel_items(items, header, reinterpret_cast<const uint8_t*>(entry.data()), entry.size());
  vx::memory::default_allocator().deallocate(header.entry_script);
  vx::memory::default_allocator().deallocate(header.renderer_script);
  vx::array::set_capacity(items, 0);
}

// A parcel.vx saved by an editor in Latin-1 (a comment above `entry`, a
// settings file with one too) packs as its UTF-8 twin does: the byte takes
// nothing after it.
TEST_F(VexaPack, ALatin1ManifestPacksItsEntry) {
  write("main.wren", "Sys.print(1)\n");
  write("settings.vx", "// r\xE9glages du caf\xE9\nengine = { runtime = { log = \"warn\" } }\n");
  write("parcel.vx",
        "// le jeu du caf\xE9\nentry = \"main\"\nrenderer = \"none\"\nsettings = \"settings.vx\"\n"
        "scripts = { main = \"main.wren\" } // d\xE9j\xE0\n");
  ASSERT_EQ(pack(), 0) << read_log();
  EXPECT_EQ(read_log().find("warning"), std::string::npos) << read_log();
  load_entry_items(read_out("entry.parcel"));
  EXPECT_TRUE(vexa::assets::has_script(vexa::hash32("main")));
  // The settings file's engine block went into the parcel's settings item.
  EXPECT_STREQ(vexa::settings::get_string(vexa::hash32("engine.runtime.log"), "none"), "warn");
}

// A packed atlas loads on the null device: whether `material` names a basis
// (an instance sampling the atlas image is packed with it) or a material item
// of the same items (the atlas names it as it is), and whether the atlas is
// in the entry parcel or in a parcel of its own loaded after it. Each sprite's
// rectangle holds that sprite's pixels.
TEST_F(VexaPack, PacksAtlasesThatLoadWithTheirMaterialAndImage) {
  // Two sprites of different sizes, every pixel different.
  struct Sprite {
    const char* name;
    int width, height;
    vexa::pack::DecodedImage image;
  } sprites[] = {{"hero", 12, 7, {}}, {"coin", 5, 9, {}}};
  for (Sprite& sprite : sprites) {
    sprite.image.width = sprite.width;
    sprite.image.height = sprite.height;
    for (int i = 0; i < sprite.width * sprite.height; ++i)
      for (uint8_t c : {(uint8_t)(i * 3), (uint8_t)(sprite.width * 10 + i), (uint8_t)(255 - i), (uint8_t)255})
        sprite.image.rgba.push_back(c);
    const fs::path file = root_ / "game" / (std::string(sprite.name) + ".png");
    ASSERT_NE(stbi_write_png(file.c_str(), sprite.width, sprite.height, 4, sprite.image.rgba.data(), sprite.width * 4),
              0);
  }
  const vexa::pack::Bytes instance = vexa::pack::write_material_instance(
      vexa::hash32("vexa: material_basis/image"), vexa::hash32("art/mat"), 511, 511, {});
  write("mat.bin", std::string(instance.begin(), instance.end()));
  write("main.wren", "Sys.print(\"hi\")\n");

  const std::string atlas_spec = R"({ type = "atlas" sprites = { hero = "hero.png" coin = "coin.png" } material = )";
  struct Case {
    const char* what;
    const char* parcel;     // "" for the entry parcel
    const char* material;   // the `material` the atlas names
    bool packed_instance;   // `<name>.material` is packed and named
    const char* basis;      // the basis the atlas's material is made from
    vexa::ID32 image_input; // the input that samples the atlas image
  } cases[] = {
      {"basis, entry parcel", "", "vexa: material_basis/image", true, "vexa: material_basis/image",
       vexa::hash32("image.image")},
      {"basis, own parcel", "art", "vexa: material_basis/image", true, "vexa: material_basis/image",
       vexa::hash32("image.image")},
      {"material item", "", "art/mat", false, "vexa: material_basis/image", vexa::hash32("image.image")},
      // The sprite basis samples its own input (the one the world UI sets too).
      {"sprite basis", "", "vexa: material_basis/sprite", true, "vexa: material_basis/sprite", 0xe66d0a3bu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "out");
    vexa::plot::init();
    vexa::render::BackendNone device;
    device.init();
    vexa::render::Render* render = vexa::render::create(&device);
    ASSERT_NE(render, nullptr);

    const std::string items = std::string("items = { \"art/sprites\" = ") + atlas_spec + "\"" + c.material +
                              "\" }\n \"art/mat\" = { type = \"material\" file = \"mat.bin\" } }\n";
    const std::string head = "entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n";
    const std::string manifest =
        head + (*c.parcel ? std::string("parcels = { ") + c.parcel + " = { " + items + " } }\n" : items);
    write("parcel.vx", manifest);
    ASSERT_EQ(pack(), 0) << read_log();
    load_entry_items(read_out("entry.parcel"));
    if (*c.parcel) {
      const std::string extra = read_out(std::string(c.parcel) + ".parcel");
      EXPECT_TRUE(vexa::assets::load_parcel(extra.data(), extra.size()));
    }

    const uint32_t material_id = vexa::hash32(c.packed_instance ? "art/sprites.material" : "art/mat");
    EXPECT_EQ(vexa::assets::has_material(vexa::hash32("art/sprites.material")), c.packed_instance);
    ASSERT_TRUE(vexa::assets::has_atlas(vexa::hash32("art/sprites")));
    ASSERT_TRUE(vexa::assets::has_material(material_id));
    ASSERT_TRUE(vexa::assets::has_image(vexa::hash32("art/sprites.image")));
    const uint32_t atlas = vexa::assets::get_atlas(vexa::hash32("art/sprites"));
    const uint32_t material = vexa::assets::get_material(material_id);
    const uint32_t image = vexa::assets::get_image(vexa::hash32("art/sprites.image"));
    ASSERT_TRUE(vexa::render::valid_atlas(render, atlas));
    EXPECT_EQ(vexa::render::atlas_get_material(render, atlas), material);
    EXPECT_EQ(vexa::render::asset_pools(render).atlases.get(atlas)->image, image);
    EXPECT_EQ(render->_materials.get(material)->basis,
              vexa::render::get_material_basis(render, vexa::hash32(c.basis)));
    // The packed instance samples the atlas image; the named item keeps its own inputs.
    if (c.packed_instance) {
      EXPECT_EQ(vexa::render::material_get_input_image(render, material, c.image_input), image);
      const vexa::render::MaterialInput* input = vexa::render::material_get_input(render, material, c.image_input);
      ASSERT_NE(input, nullptr);
      EXPECT_NE(reinterpret_cast<const vexa::render::ImageBinding*>(input->data)->bind, 0u);
    }

    float size[2] = {0, 0};
    vexa::render::atlas_get_size(render, atlas, size);
    EXPECT_EQ(size[0], 64.0f);
    EXPECT_EQ(size[1], 64.0f);
    uint32_t byte_count = 0;
    uint8_t* pixels = device.image_get_bytes(image, &byte_count);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(byte_count, 64u * 64u * 4u);
    for (const Sprite& sprite : sprites) {
      SCOPED_TRACE(sprite.name);
      const vexa::ID32 rect_id = vexa::hash32(sprite.name);
      ASSERT_TRUE(vexa::render::atlas_rect_exists(render, atlas, rect_id));
      float rect[4] = {}, frame[4] = {};
      vexa::render::atlas_rect_get_rect(render, atlas, rect_id, rect);
      vexa::render::atlas_rect_get_frame(render, atlas, rect_id, frame);
      EXPECT_EQ(rect[2], (float)sprite.width);
      EXPECT_EQ(rect[3], (float)sprite.height);
      EXPECT_EQ(frame[0], 0.0f);
      EXPECT_EQ(frame[1], 0.0f);
      EXPECT_EQ(frame[2], (float)sprite.width);
      EXPECT_EQ(frame[3], (float)sprite.height);
      EXPECT_FALSE(vexa::render::atlas_rect_get_rotated(render, atlas, rect_id));
      ASSERT_LE(rect[0] + rect[2], 64.0f);
      ASSERT_LE(rect[1] + rect[3], 64.0f);
      for (int y = 0; y < sprite.height; ++y) {
        const size_t at = (((size_t)rect[1] + y) * 64 + (size_t)rect[0]) * 4;
        EXPECT_EQ(std::memcmp(pixels + at, &sprite.image.rgba[(size_t)y * sprite.width * 4], (size_t)sprite.width * 4),
                  0)
            << "row " << y;
      }
    }
    std::free(pixels);

    // Unloading ends the store; the next case starts a new one.
    vexa::assets::unload_all();
    vexa::render::destroy(render);
    vexa::plot::destroy();
    vexa::assets::init();
  }
}

}  // namespace


namespace {

// An `anim` item whose file is `vx` text is compiled into the record the
// engine reads; text it refuses stops the pack, naming the file and the fault.
TEST_F(VexaPack, CompilesAnimationTextIntoRecordsTheEngineReads) {
  write("main.wren", "Sys.print(1)\n");
  write("bounce.anim.vx", R"(
play_count = 0
tracks = [
  { type = "sprite.value" id = "height" interp = "linear" range = [0 50]
    keys = [ [0 0] [0.5 1] [1 0] ] events = [ [0.5 "top"] ] channel = "height" }
]
)");
  write("parcel.vx", "entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n"
                     "parcels = { anims = { items = { \"sample/bounce\" = { type = \"anim\" file = \"bounce.anim.vx\" } } } }\n");
  ASSERT_EQ(pack(), 0) << read_log();
  const std::string parcel = read_out("anims.parcel");
  ASSERT_TRUE(vexa::assets::load_parcel(parcel.data(), parcel.size()));
  ASSERT_TRUE(vexa::assets::has_anim(vexa::hash32("sample/bounce")));
  const vexa::assets::AssetBytes bytes = vexa::assets::get_anim(vexa::hash32("sample/bounce"));
  vexa::world::AnimSource* s = vexa::world::parse_anim(vx::memory::default_allocator(), bytes.bytes, bytes.length);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->id, vexa::hash32("sample/bounce"));
  EXPECT_EQ(s->play_count, 0);
  ASSERT_EQ(s->tracks.size, 1u);
  EXPECT_EQ(s->tracks.data[0]->type, 0x2a7d62b1u);  // the sprite value track
  EXPECT_EQ(s->tracks.data[0]->to, 50);
  EXPECT_EQ(s->tracks.data[0]->keys.size, 3u);
  EXPECT_EQ(s->tracks.data[0]->events.data[0].id, vexa::hash32("top"));
  EXPECT_EQ(s->tracks.data[0]->payload_size, 4);
  vexa::world::free_anim_source(vx::memory::default_allocator(), s);

  write("bounce.anim.vx", "tracks = [ { type = \"sprite.value\" id = \"h\" keys = [[0 \"x\"]] channel = \"height\" } ]\n");
  fs::remove_all(root_ / "out");
  EXPECT_NE(pack(), 0);
  EXPECT_NE(read_log().find("vexa-pack: animation `sample/bounce`: bounce.anim.vx: a key's value must be a finite number"),
            std::string::npos)
      << read_log();
  EXPECT_FALSE(fs::exists(root_ / "out" / "entry.parcel"));
}

// Keys and events are sampled in the order given: one earlier than the one
// before it stops the pack with the file, the line and the field (equal
// times stay: a jump at one instant). In-order text keeps its order.
TEST_F(VexaPack, RefusesAnimationKeysAndEventsOutOfTimeOrderNamingTheLine) {
  write("main.wren", "Sys.print(1)\n");
  write("bob.anim.vx", "tracks = [\n"
                       "  { type = \"transform\" id = \"bob\" channel = \"position.y\"\n"
                       "    keys = [ [1 0]\n"
                       "             [0 4] [0.5 1] ] }\n"
                       "]\n");
  write("parcel.vx", "entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n"
                     "items = { \"anims/bob\" = { type = \"anim\" file = \"bob.anim.vx\" } }\n");
  EXPECT_NE(pack(), 0);
  EXPECT_NE(read_log().find("vexa-pack: animation `anims/bob`: bob.anim.vx: line 4: track 0, field `keys`: key 1 "
                            "at time 0 comes after a key at time 1; keys come in ascending time\n"),
            std::string::npos)
      << read_log();
  EXPECT_FALSE(fs::exists(root_ / "out" / "entry.parcel"));

  struct Case {
    std::string text;
    std::string said;  // empty: accepted
  };
  const Case cases[] = {
      {"tracks = [ { type = 5 id = \"x\" keys = [ [0 0] [2 1] [1 0] ] } ]",
       "a.anim.vx: line 1: track 0, field `keys`: key 2 at time 1 comes after a key at time 2"},
      {"tracks = [\n  { type = 5 id = \"x\" keys = [[0 0]] }\n  { type = 5 id = \"y\"\n    keys = [\n"
       "      { time = 0.5 value = 1 }\n      { time = 0.25 value = 2 interp = \"step\" }\n    ] }\n]",
       "a.anim.vx: line 6: track 1, field `keys`: key 1 at time 0.25 comes after a key at time 0.5"},
      {"tracks = [ { type = 5 id = \"x\" keys = [[0 0] [1 1]]\n  events = [ [0.5 \"half\"]\n"
       "    [0.25 \"quarter\"] ] } ]",
       "a.anim.vx: line 3: track 0, field `events`: event 1 at time 0.25 comes after an event at time 0.5; events "
       "come in ascending time"},
      {"tracks = [ { type = 5 id = \"x\" keys = [ [0 0] [1 1 \"step\"] [1 5] [2 5] ] events = [ [1 \"a\"] [1 \"b\"] ] } ]",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    vexa::pack::AnimText anim;
    std::string error;
    const bool ok = vexa::pack::anim_from_text("a.anim.vx", 1, vexa::pack::Bytes(c.text.begin(), c.text.end()), anim,
                                               error);
    if (c.said.empty()) {
      ASSERT_TRUE(ok) << error;
      ASSERT_EQ(anim.tracks.size(), 1u);
      const std::vector<double> times = {anim.tracks[0].keys[0].time, anim.tracks[0].keys[1].time,
                                         anim.tracks[0].keys[2].time, anim.tracks[0].keys[3].time};
      EXPECT_EQ(times, (std::vector<double>{0, 1, 1, 2}));
      EXPECT_EQ(anim.tracks[0].keys[1].interp, 3);  // the step into the jump keeps its place
      EXPECT_EQ(anim.tracks[0].keys[2].value, 5);
      EXPECT_EQ(anim.tracks[0].events[0].id, vexa::hash32("a"));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
  }
}

// Tile maps from a Tiled map (an external tileset beside it and its image)
// and from the vx tile-map text pack into records the engine reads, with the
// tileset's image and a material instance sampling it; a map the packer
// cannot carry stops the pack, naming the file and the place.
TEST_F(VexaPack, PacksTiledMapsAndTileMapTexts) {
  fs::create_directories(root_ / "game" / "maps");
  std::vector<uint8_t> rgba(32 * 32 * 4, 200);
  ASSERT_NE(stbi_write_png((root_ / "game" / "maps" / "ground.png").c_str(), 32, 32, 4, rgba.data(), 32 * 4), 0);
  write("maps/ground.tsj", R"({"name": "ground", "image": "ground.png", "imagewidth": 32, "imageheight": 32,
    "tilewidth": 16, "tileheight": 16, "columns": 2, "tilecount": 4, "margin": 0, "spacing": 0})");
  const std::string tmj = R"({"type": "map", "orientation": "orthogonal", "infinite": false,
    "width": 2, "height": 2, "tilewidth": 16, "tileheight": 16,
    "tilesets": [{"firstgid": 1, "source": "ground.tsj"}],
    "layers": [{"type": "tilelayer", "name": "floor", "width": 2, "height": 2, "x": 0, "y": 0,
                "opacity": 1, "visible": true, "data": [1, 2, 3, TILE]}]})";
  auto with_tile = [&](const char* gid) {
    std::string t = tmj;
    t.replace(t.find("TILE"), 4, gid);
    return t;
  };
  write("maps/level.tmj", with_tile("4"));
  write("maps/room.tiles.vx", "sources = { s = \"maps/level/ground.material\" }\n"
                              "visuals = { a = { source = \"s\" size = [8 8] } }\n"
                              "layers = [ { legend = { a = \"a\" } rows = [\"aa\" \"a.\"] } ]\n");
  write("main.wren", "Sys.print(\"hi\")\n");
  write("parcel.vx",
        "entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n"
        "items = {\n  \"maps/level\" = { type = \"tiles\" file = \"maps/level.tmj\" "
        "material = \"vexa: material_basis/image\" }\n"
        "  \"maps/room\" = { type = \"tiles\" file = \"maps/room.tiles.vx\" }\n}\n");
  ASSERT_EQ(pack(), 0) << read_log();
  vexa::plot::init();
  vexa::render::BackendNone device;
  device.init();
  vexa::render::Render* render = vexa::render::create(&device);
  ASSERT_NE(render, nullptr);
  load_entry_items(read_out("entry.parcel"));
  EXPECT_TRUE(vexa::assets::has_image(vexa::hash32("maps/level/ground.image")));
  EXPECT_TRUE(vexa::assets::has_material(vexa::hash32("maps/level/ground.material")));
  for (const char* name : {"maps/level", "maps/room"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(vexa::assets::has_tiles(vexa::hash32(name)));
    const vexa::assets::AssetBytes bytes = vexa::assets::get_tiles(vexa::hash32(name));
    EXPECT_TRUE(vexa::world::tiles_check_record(bytes.bytes, bytes.length));
    // One source, drawing with the tileset's material instance.
    int32_t sources = 0;
    uint32_t material = 0;
    std::memcpy(&sources, bytes.bytes + 16, 4);
    std::memcpy(&material, bytes.bytes + 24, 4);
    EXPECT_EQ(sources, 1);
    EXPECT_EQ(material, vexa::hash32("maps/level/ground.material"));
  }
  vexa::assets::unload_all();
  vexa::render::destroy(render);
  vexa::plot::destroy();
  vexa::assets::init();

  // A diagonal flip (a quarter turn) cannot be carried: nothing is written.
  fs::remove_all(root_ / "out");
  write("maps/level.tmj", with_tile("536870913"));
  EXPECT_NE(pack(), 0);
  const std::string log = read_log();
  EXPECT_NE(log.find("level.tmj"), std::string::npos) << log;
  EXPECT_NE(log.find("layer `floor` at column 1, row 1"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(root_ / "out" / "entry.parcel"));
}

TEST_F(VexaPack, CompilesUILayoutTextIntoItsLayout) {
  const std::string menu =
      "controls = [ { name = \"menu\" kind = \"window\" rect = [0 0 200 100] text = \"Menu\"\n"
      "  children = [ { name = \"play\" kind = \"button\" text = \"Play\" } ] } ]\n";
  write("parcel.vx", R"(
entry = "main"
renderer = "main"
scripts = { main = "main.wren" }
parcels = { extra = { items = { menu = { type = "ui" file = "menu.vx" } } } }
)");
  write("main.wren", "Sys.print(\"hi\")\n");
  write("menu.vx", menu);
  ASSERT_EQ(pack(), 0) << read_log();
  const std::string extra = read_out("extra.parcel");
  ASSERT_TRUE(vexa::assets::load_parcel(extra.data(), extra.size()));
  ASSERT_TRUE(vexa::assets::has_ui(vexa::hash32("menu")));
  const vexa::assets::AssetBytes b = vexa::assets::get_ui(vexa::hash32("menu"));
  vexa::pack::Bytes expected;
  std::string error;
  ASSERT_TRUE(vexa::pack::compile_ui_asset("menu.vx", menu, expected, error)) << error;
  ASSERT_EQ(b.length, expected.size());
  EXPECT_EQ(std::memcmp(b.bytes, expected.data(), expected.size()), 0);
  // A layout text the engine could not read fails the pack, naming the key.
  write("menu.vx", "controls = [ { kind = \"panel\" radius = 4 } ]\n");
  EXPECT_NE(pack(), 0);
  EXPECT_NE(read_log().find("radius"), std::string::npos);
}

}  // namespace

namespace {

// The checked reader reads what the file it opened holds, to its end: a
// file holding more than its size said when examined (a file that grew
// meanwhile; a system file whose size says 0 stands in for one) is read
// whole, never cut at that size.
TEST(PackReadFile, ReadsTheOpenFileToItsEndWhateverItsSizeSaid) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  std::string bytes(70000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(i * 131 + i / 251);
  std::ofstream(folder.file("file.bin"), std::ios::binary) << bytes;
  { std::ofstream(folder.file("empty.bin")); }
  struct Case {
    std::string path;
    std::string holds;  // a part of what must be read; the whole of it for our own files
    bool whole;
  };
  const Case cases[] = {
      {folder.file("file.bin"), bytes, true},
      {folder.file("empty.bin"), "", true},
      {"/proc/self/status", "Name:", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    vexa::pack::Bytes out;
    std::string error;
    ASSERT_TRUE(vexa::pack::read_file(c.path, out, error)) << error;
    const std::string read(out.begin(), out.end());
    if (c.whole) {
      EXPECT_TRUE(read == c.holds) << read.size();
    } else {
      EXPECT_NE(read.find(c.holds), std::string::npos) << read.size();
    }
  }
}

// A pipe put in a file's place while the packer reads it is refused, never
// waited on: while another thread swaps a regular file and a FIFO that no
// one writes back and forth under one name, every read answers at once,
// with the file's bytes or a refusal. The reads run in a child process
// bounded by an alarm, so a read that waits ends the child instead of the
// test.
TEST(PackReadFile, APipeSwappedInForTheFileIsRefusedNotWaitedOn) {
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string name = folder.file("file.bin");
  const std::string other = folder.file("other");
  std::ofstream(name, std::ios::binary) << "bytes";
  ASSERT_EQ(mkfifo(other.c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm((unsigned)std::chrono::seconds(vexa::test::kWaitBound).count());
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      while (!done) renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    });
    int read_whole = 0, refused = 0, wrong = 0;
    for (int i = 0; i < 20000; ++i) {
      vexa::pack::Bytes out;
      std::string error;
      if (vexa::pack::read_file(name, out, error)) {
        if (std::string(out.begin(), out.end()) == "bytes") ++read_whole;
        else ++wrong;
      } else if (error.find("is not a regular file") != std::string::npos) {
        ++refused;
      } else {
        ++wrong;
      }
    }
    done = true;
    swapper.join();
    _exit(wrong == 0 && read_whole > 0 && refused > 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << " (14: a read waited on the pipe)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The font compiler compiles the face bytes it is given: the font's path only
// names it in messages and is never opened (here it names no file).
TEST(PackFontCompiler, CompilesTheFaceBytesItIsGivenWithoutOpeningThePath) {
  const char* face_path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!fs::exists(face_path)) GTEST_SKIP() << "no DejaVu Sans on this system";
  vexa::test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  vexa::pack::Bytes face;
  std::string error;
  ASSERT_TRUE(vexa::pack::read_file(face_path, face, error)) << error;
  vx::memory::init(1u << 20);
  vexa::pack::FontCompileOptions options;
  options.page_size = 128;
  options.cell_size = 32;
  testing::internal::CaptureStdout();
  const bool compiled = vexa::pack::compile_font(folder.file("no-such-face.ttf"), folder.file("font.compiled"), options,
                                                 {{65, 70}}, {}, &face);
  const std::string said = testing::internal::GetCapturedStdout();
  vx::memory::shutdown();
  EXPECT_TRUE(compiled) << said;
  EXPECT_TRUE(fs::exists(folder.file("font.compiled")));
  EXPECT_FALSE(fs::exists(folder.file("no-such-face.ttf")));
}

// The signals a test's process starts with: every signal at its default
// action and none blocked, as a shell starts a program in the foreground,
// however the test program itself was started (a launcher may have blocked
// or ignored some, and a child would inherit that); then `ignored` ignored
// and `blocked` blocked.
struct StartSignals {
  std::vector<int> ignored;
  std::vector<int> blocked;
};
void set_start_signals(const StartSignals& start) {
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  for (const int sig : start.ignored) ::signal(sig, SIG_IGN);
  sigset_t mask;
  sigemptyset(&mask);
  for (const int sig : start.blocked) sigaddset(&mask, sig);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// vexa-pack with the two arguments given, its output in `log`, TMPDIR at
// `temp` and its signals as `signals` says.
pid_t start_packer(const std::string& first, const std::string& second, const fs::path& temp, const fs::path& log,
                   const StartSignals& signals = {}) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(127);
  setenv("TMPDIR", temp.c_str(), 1);
  set_start_signals(signals);
  execl(VEXA_PACK_EXE, VEXA_PACK_EXE, first.c_str(), second.c_str(), (char*)nullptr);
  _exit(127);
}

// vexa-pack on `game` into `out`, as start_packer starts it.
pid_t start_pack(const fs::path& game, const fs::path& out, const fs::path& temp, const fs::path& log,
                 const StartSignals& signals = {}) {
  return start_packer(game.string(), out.string(), temp, log, signals);
}

// The status of a process at its end: one still running after the tests'
// wait bound is killed, and so is one that was sent `sig` (0: none) and
// leaves it waiting while every thread of it blocks it (seen at several looks
// in a row: a thread may block every signal for a moment), which would never
// hear it.
int status_at_end(pid_t pid, int sig = 0) {
  int status = 0;
  int blocked_looks = 0;
  const bool ended = vexa::test::wait_until([&] {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    blocked_looks = sig != 0 && vexa::test::pending_and_blocked(pid, sig) ? blocked_looks + 1 : 0;
    return blocked_looks >= 10;
  });
  if (!ended || blocked_looks >= 10) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return status;
}

// Waits until `ready` holds (true) or the process has ended (false); the
// process is left to be reaped.
bool wait_until(pid_t pid, const std::function<bool()>& ready) {
  bool held = false;
  vexa::test::wait_until(
      [&] {
        held = ready();
        siginfo_t info{};
        return held || (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid);
      },
      std::chrono::milliseconds(1));
  return held;
}

// A pack ended by SIGTERM, SIGINT or SIGHUP while a large font compiles
// removes the folder the font compiles in and ends by that signal, also when
// it was started with those signals blocked (a launcher that blocks them; the
// mask survives the exec). (A signal while the parcels are written:
// AWriteOfSeveralFilesStoppedAtAnyStepNeverMixesTwoPacks.)
TEST_F(VexaPack, ASignalDuringAPackRemovesItsTemporaryFiles) {
  const char* face = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!fs::exists(face)) GTEST_SKIP() << "no DejaVu Sans on this system";
  write("main.wren", "Sys.print(1)\n");
  const fs::path out = root_ / "out", temp = root_ / "temp", log = root_ / "pack.log";
  const StartSignals blocked = {{}, {SIGTERM, SIGINT, SIGHUP}};
  for (const auto& [sig, signals] : {std::pair{SIGTERM, StartSignals{}}, std::pair{SIGINT, StartSignals{}},
                                     std::pair{SIGHUP, StartSignals{}}, std::pair{SIGTERM, blocked},
                                     std::pair{SIGINT, blocked}, std::pair{SIGHUP, blocked}}) {
    SCOPED_TRACE(std::to_string(sig) + (signals.blocked.empty() ? "" : ", started with the end signals blocked"));
    fs::remove_all(out);
    fs::remove_all(temp);
    fs::create_directories(out);
    fs::create_directories(temp);
    write("parcel.vx", "entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n"
                       "fonts = { sans = { file = \"" + std::string(face) + "\" indices = [[0 -1]] cell_size = 64 } }\n");
    const pid_t pid = start_pack(root_ / "game", out, temp, log, signals);
    ASSERT_GT(pid, 0);
    // The font's compiling has begun once its folder exists.
    const bool under_way = wait_until(pid, [&] {
      for (const auto& e : fs::directory_iterator(temp))
        if (e.path().filename().string().rfind("vexa-pack-font-", 0) == 0) return true;
      return false;
    });
    if (under_way) kill(pid, sig);
    const int status = status_at_end(pid, sig);
    ASSERT_TRUE(under_way) << read_log();
    ASSERT_TRUE(WIFSIGNALED(status)) << read_log();
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(fs::exists(out / "entry.parcel"));
    size_t left = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(temp)) ++left;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++left;
    EXPECT_EQ(left, 0u);
  }
}

// A pack started with SIGHUP ignored (under `nohup`) outlives its terminal:
// a hang-up once its handlers are in force (it catches SIGTERM, which it
// does from its start) changes nothing, and it writes its parcel and ends
// with 0.
TEST_F(VexaPack, APackStartedWithSigHupIgnoredOutlivesAHangUp) {
  write("main.wren", "Sys.print(1)\n");
  write("parcel.vx", "entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n");
  const fs::path out = root_ / "out", temp = root_ / "temp", log = root_ / "pack.log";
  fs::create_directories(out);
  fs::create_directories(temp);
  // The pack keeps the ignore across its exec.
  const pid_t pid = start_pack(root_ / "game", out, temp, log, StartSignals{{SIGHUP}, {}});
  ASSERT_GT(pid, 0);
  const bool handling = wait_until(pid, [&] {
    const std::optional<uint64_t> caught = vexa::test::signal_mask(pid, "SigCgt:");
    return caught && ((*caught >> (SIGTERM - 1)) & 1u);
  });
  if (handling) kill(pid, SIGHUP);
  const int status = status_at_end(pid, SIGHUP);
  EXPECT_TRUE(handling) << read_log();
  ASSERT_TRUE(WIFEXITED(status)) << read_log();
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_log();
  EXPECT_EQ(read_out("entry.parcel").substr(0, 4), "VEXA");
}

// The whole text of a file (empty when it cannot be read).
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The files of `folder` whose names end in ".tmp".
std::vector<std::string> temp_files_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) out.push_back(name);
  }
  return out;
}

// The UI font compile of `vexa-pack --ui-font` (and of a pack without the
// cached font beside the packer) removes its folder on the end signals.
TEST_F(VexaPack, ASignalDuringTheUIFontCompileRemovesItsFolder) {
  if (!fs::exists(vexa::pack::kBaseUIFontFile)) GTEST_SKIP() << "no DejaVu Sans on this system";
  const fs::path temp = root_ / "temp", log = root_ / "pack.log", cache = root_ / "ui-font.cache";
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    fs::remove_all(temp);
    fs::create_directories(temp);
    const pid_t pid = start_packer("--ui-font", cache.string(), temp, log);
    ASSERT_GT(pid, 0);
    const bool under_way = wait_until(pid, [&] {
      for (const auto& e : fs::directory_iterator(temp))
        if (e.path().filename().string().rfind("vexa-pack-ui-font-", 0) == 0) return true;
      return false;
    });
    if (under_way) kill(pid, sig);
    const int status = status_at_end(pid, sig);
    ASSERT_TRUE(under_way) << read_log();
    ASSERT_TRUE(WIFSIGNALED(status)) << read_log();
    EXPECT_EQ(WTERMSIG(status), sig);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(temp)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache)));
    for (const auto& e : fs::directory_iterator(root_)) {
      EXPECT_FALSE(vexa::io::is_write_temp_name(e.path().filename().c_str())) << e.path();
    }
  }
}

// Where write_files_together's child below stops, by which signal, and how
// the signal comes: raised on the writing thread, sent to the process while
// the writing thread blocks it (so that another thread takes it), or raised
// together with a second end signal.
enum class Delivery { this_thread, another_thread, twice };
int g_stop_step = -1;
int g_stop_signal = 0;
Delivery g_delivery = Delivery::this_thread;
void stop_at_step(int step) {
  if (step != g_stop_step) return;
  if (g_delivery == Delivery::another_thread) {
    kill(getpid(), g_stop_signal);
    // Until the other thread has taken it.
    for (int i = 0; i < 2000; ++i) {
      sigset_t pending;
      sigpending(&pending);
      if (!sigismember(&pending, g_stop_signal)) break;
      usleep(1000);
    }
    usleep(50000);
    return;
  }
  ::raise(g_stop_signal);
  if (g_delivery == Delivery::twice) ::raise(g_stop_signal == SIGTERM ? SIGINT : SIGTERM);
}

// A pack of three files stopped before each step of its writing, by each end
// signal and by SIGKILL (which no handler sees: only the order of the steps
// protects the output). The folder then holds the previous files whole, the
// new ones whole, or no entry parcel; an end signal also leaves no temporary
// file, and one that comes once every file is written waits until all are in
// place.
TEST_F(VexaPack, AWriteOfSeveralFilesStoppedAtAnyStepNeverMixesTwoPacks) {
  const fs::path out = root_ / "files";
  const std::vector<std::string> names = {"entry.parcel", "extra.parcel", "dev.parcel"};
  const std::vector<vexa::pack::Bytes> fresh = {vexa::pack::Bytes(70000, 'e'), vexa::pack::Bytes(5, 'x'),
                                                vexa::pack::Bytes(9, 'd')};
  std::vector<vexa::pack::OutputFile> files;
  for (size_t i = 0; i < names.size(); ++i) files.push_back({(out / names[i]).string(), &fresh[i]});
  // Three files written (steps 0-2), the old entry parcel taken away (3),
  // three renames (4-6).
  constexpr int kSteps = 7, kWritten = 3;
  struct Way {
    int sig;
    Delivery delivery;
  };
  for (const Way way : {Way{SIGTERM, Delivery::this_thread}, Way{SIGINT, Delivery::this_thread},
                        Way{SIGHUP, Delivery::this_thread}, Way{SIGKILL, Delivery::this_thread},
                        Way{SIGTERM, Delivery::another_thread}, Way{SIGHUP, Delivery::twice}}) {
    const int sig = way.sig;
    for (int step = 0; step <= kSteps; ++step) {
      SCOPED_TRACE("signal " + std::to_string(sig) + " before step " + std::to_string(step) + ", delivery " +
                   std::to_string((int)way.delivery));
      fs::remove_all(out);
      fs::create_directories(out);
      for (const std::string& name : names) std::ofstream(out / name, std::ios::binary) << "old " << name;
      g_stop_step = step;
      g_stop_signal = sig;
      g_delivery = way.delivery;
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        set_start_signals({});
        vexa::pack::remove_temp_paths_on_end_signals();
        if (way.delivery == Delivery::another_thread) {
          std::thread([] {
            for (;;) pause();
          }).detach();
          sigset_t ending;
          sigemptyset(&ending);
          for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, s);
          pthread_sigmask(SIG_BLOCK, &ending, nullptr);
        }
        vexa::pack::set_write_step_hook(stop_at_step);
        std::string error;
        _exit(vexa::pack::write_files_together(files, files[0].path, error) ? 0 : 3);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      size_t old_files = 0, new_files = 0;
      for (size_t i = 0; i < names.size(); ++i) {
        const std::string text = file_text(out / names[i]);
        old_files += text == "old " + names[i];
        new_files += text == std::string(fresh[i].begin(), fresh[i].end());
      }
      const bool entry_there = fs::exists(out / "entry.parcel");
      if (step == kSteps) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(new_files, names.size());
        EXPECT_EQ(temp_files_in(out), std::vector<std::string>{});
        continue;
      }
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), sig);
      EXPECT_TRUE(old_files == names.size() || new_files == names.size() || !entry_there)
          << old_files << " previous and " << new_files << " new files, entry parcel "
          << (entry_there ? "there" : "gone");
      if (sig == SIGKILL) {
        // Stopped before the old entry parcel was taken away: nothing changed.
        if (step <= kWritten) {
          EXPECT_EQ(old_files, names.size());
        }
        continue;
      }
      EXPECT_EQ(temp_files_in(out), std::vector<std::string>{});
      EXPECT_EQ(step < kWritten ? old_files : new_files, names.size());
    }
  }
}

// A write that fails leaves no temporary file: a temporary file that cannot
// be made leaves the previous files as they were; a rename that fails leaves
// no entry parcel beside files of the other pack.
TEST_F(VexaPack, AFailedWriteOfSeveralFilesLeavesNoTemporaryFileAndNoMix) {
  const fs::path out = root_ / "files";
  const std::vector<std::string> names = {"entry.parcel", "extra.parcel", "gone/dev.parcel"};
  const vexa::pack::Bytes fresh(10, 'n');
  std::vector<vexa::pack::OutputFile> files;
  for (const std::string& name : names) files.push_back({(out / name).string(), &fresh});
  struct Case {
    const char* folder;  // made where a file of the write should go ("gone" for none: the last file's folder missing)
    const char* named;   // the file the error names
    bool previous_whole;
  };
  for (const Case c : {Case{"gone", "gone/dev.parcel", true}, Case{"extra.parcel", "extra.parcel", false}}) {
    SCOPED_TRACE(c.folder);
    fs::remove_all(out);
    fs::create_directories(out / "gone");
    for (const std::string& name : names)
      if (name != c.folder) std::ofstream(out / name, std::ios::binary) << "old " << name;
    if (std::string(c.folder) == "gone") fs::remove_all(out / "gone");
    else fs::create_directories(out / c.folder / "inside");
    std::string error;
    EXPECT_FALSE(vexa::pack::write_files_together(files, files[0].path, error));
    EXPECT_NE(error.find((out / c.named).string()), std::string::npos) << error;
    EXPECT_EQ(temp_files_in(out), std::vector<std::string>{});
    if (fs::exists(out / "gone")) {
      EXPECT_EQ(temp_files_in(out / "gone"), std::vector<std::string>{});
    }
    if (c.previous_whole) {
      for (const std::string& name : {names[0], names[1]}) {
        EXPECT_EQ(file_text(out / name), "old " + name);
      }
    } else {
      EXPECT_FALSE(fs::exists(out / "entry.parcel"));
    }
  }
}

// A file whose temporary name is too long to be kept for removal at an end
// signal is not written, and the error says why (not whatever error an
// earlier call left).
TEST_F(VexaPack, AWriteWhosePathIsTooLongSaysSo) {
  std::string path = root_.string();
  while (path.size() < 4200) path += "/" + std::string(200, 'd');
  const vexa::pack::Bytes bytes(10, 'n');
  const std::vector<vexa::pack::OutputFile> files = {{path + "/entry.parcel", &bytes}};
  std::string error;
  errno = 0;
  EXPECT_FALSE(vexa::pack::write_files_together(files, files[0].path, error));
  EXPECT_NE(error.find(std::strerror(ENAMETOOLONG)), std::string::npos) << error;
}

// A pack of more files than it can keep for removal at once says so, and
// writes none of them.
TEST_F(VexaPack, APackOfMoreFilesThanItCanHoldAtOnceSaysSo) {
  const fs::path out = root_ / "many";
  fs::create_directories(out);
  const vexa::pack::Bytes bytes(3, 'n');
  std::vector<vexa::pack::OutputFile> files;
  for (int i = 0; i < 1100; ++i) files.push_back({(out / ("p" + std::to_string(i) + ".parcel")).string(), &bytes});
  std::string error;
  EXPECT_FALSE(vexa::pack::write_files_together(files, files[0].path, error));
  EXPECT_EQ(error.rfind("cannot write 1100 files in one pack: at most ", 0), 0u) << error;
  EXPECT_NE(error.find(" are written at once"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(out));
  files.resize(1000);
  EXPECT_TRUE(vexa::pack::write_files_together(files, files[0].path, error)) << error;
  EXPECT_TRUE(fs::exists(out / "p999.parcel"));
}

// An end signal removes a temporary folder with the files the compiler left
// in it (its partial output, say), and every temporary file of a pack of many
// parcels written at once.
TEST_F(VexaPack, AnEndSignalRemovesFoldersWithTheirFilesAndEveryFileOfALargePack) {
  const fs::path out = root_ / "many", temp = root_ / "temp";
  fs::create_directories(out);
  fs::create_directories(temp);
  const vexa::pack::Bytes fresh(3, 'n');
  std::vector<vexa::pack::OutputFile> files;
  for (int i = 0; i < 40; ++i) files.push_back({(out / ("p" + std::to_string(i) + ".parcel")).string(), &fresh});
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // The signal comes as the last file is about to be written.
    g_stop_step = (int)files.size() - 1;
    g_stop_signal = sig;
    g_delivery = Delivery::this_thread;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      set_start_signals({});
      vexa::pack::remove_temp_paths_on_end_signals();
      const std::string folder = vexa::pack::make_temp_folder((temp / "vexa-pack-font-XXXXXX").string());
      if (folder.empty()) _exit(4);
      std::ofstream(folder + "/font.compiled.partial") << "partial";
      std::ofstream(folder + "/font.compiled") << "whole";
      vexa::pack::set_write_step_hook(stop_at_step);
      std::string error;
      _exit(vexa::pack::write_files_together(files, files[0].path, error) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(temp)) left.push_back(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

}  // namespace
namespace {

// A pack goes on without its output folder's lock where the file system has
// no locks, and only there: a lock that another pack holds, or any other
// failure, is no such answer.
TEST(PackFolderLock, FileSystemsWithoutLocksAreToldByTheirAnswer) {
  const std::pair<int, bool> answers[] = {
      {ENOLCK, true},       {EBADF, true},  {EOPNOTSUPP, true}, {ENOTSUP, true}, {EINVAL, true},
      {EWOULDBLOCK, false}, {EINTR, false}, {EIO, false},       {EACCES, false}, {0, false},
  };
  for (const auto& [error, unsupported] : answers)
    EXPECT_EQ(vexa::pack::folder_lock_unsupported(error), unsupported) << std::strerror(error);
}

// Two packs of one game into one output folder at once: the second waits for
// the first (and says so), so both put their files in place, the folder
// holds a whole entry parcel and no temporary file, and a pack that
// succeeded says it wrote its parcels. A blob makes each write take a while.
TEST_F(VexaPack, TwoPacksIntoOneFolderAtOnceBothLeaveItWhole) {
  write("main.wren", "Sys.print(1)\n");
  std::string blob(1u << 20, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = char((i * 2654435761u) >> 11);
  write("blob.bin", blob);
  write("parcel.vx", "entry = \"main\"\nrenderer = \"none\"\nscripts = { main = \"main.wren\" }\n"
                     "items = { blob = { type = \"bytes\" file = \"blob.bin\" } }\n"
                     "parcels = { extra = { items = { blob = { type = \"bytes\" file = \"blob.bin\" } } } }\n");
  const fs::path out = root_ / "out", temp = root_ / "temp";
  fs::create_directories(temp);
  ASSERT_EQ(pack(), 0) << read_log();
  const std::string whole = file_text(out / "entry.parcel");
  ASSERT_FALSE(whole.empty());
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    fs::remove_all(out);
    const fs::path log_a = root_ / "a.log", log_b = root_ / "b.log";
    const pid_t a = start_pack(root_ / "game", out, temp, log_a);
    const pid_t b = start_pack(root_ / "game", out, temp, log_b);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    const int status_a = status_at_end(a), status_b = status_at_end(b);
    for (const auto& [status, log] : {std::pair{status_a, log_a}, std::pair{status_b, log_b}}) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file_text(log);
      EXPECT_NE(file_text(log).find("wrote " + (out / "entry.parcel").string()), std::string::npos) << file_text(log);
    }
    EXPECT_TRUE(file_text(out / "entry.parcel") == whole);
    EXPECT_EQ(temp_files_in(out), std::vector<std::string>{});
  }
}

}  // namespace
