// Project roots, naming rules, scanning, single items and meta files.

#include <algorithm>

#include "project_fixture.h"
#include "vexa.unique.h"

using namespace assets_test;
namespace va = vexa::assets;

namespace {

class ScanTest : public ProjectTest {};

// One row per rule: the first three fields go into db_name_item, the other four are the strings it
// must produce.
struct NameCase {
  const char* relative;
  const char* prefix;
  bool folder;
  const char* asset;
  const char* ext;
  const char* subtype;
  const char* id;
};

// Builds the string from pointer and length, so a wrong length field shows up even when the
// characters are right. t may be null only when n is 0.
std::string text(const char* t, uint32_t n) { return std::string(t ? t : "", n); }

TEST_F(ScanTest, NamingRules) {
  // The id is the asset without its last extension, and a vx file loses its subtype as well. So
  // "a.b.c.png" reports the subtype c but keeps it in the id "a.b.c", while "a.png.meta.vx" drops
  // ".meta.vx" and becomes "a.png". A folder's asset ends in a slash and its id does not.
  const NameCase cases[] = {
      {"ui/menu.ui.vx", "assets/", false, "assets/ui/menu.ui.vx", "vx", "ui", "assets/ui/menu"},
      {"art/hero.png", "", false, "art/hero.png", "png", "", "art/hero"},
      {"art", "", true, "art/", "", "", "art"},
      {"ui/menu.png", "", false, "ui/menu.png", "png", "", "ui/menu"},
      {"a.b.c.png", "", false, "a.b.c.png", "png", "c", "a.b.c"},
      // No dot at all: nothing is taken off.
      {"docs/README", "", false, "docs/README", "", "", "docs/README"},
      // A vx file without a subtype loses only ".vx".
      {"config.vx", "", false, "config.vx", "vx", "", "config"},
      {"a.png.meta.vx", "", false, "a.png.meta.vx", "vx", "meta", "a.png"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.relative);
    va::DBItem item;
    // The test creates nothing below /p/, so the naming has to work on the strings alone.
    const std::string path = "/p/" + std::string(c.relative);
    va::db_name_item(item, path.c_str(), c.relative, c.prefix, c.folder);
    EXPECT_EQ(text(item.asset, item.asset_len), c.asset);
    EXPECT_EQ(text(item.ext, item.ext_len), c.ext);
    EXPECT_EQ(text(item.subtype, item.subtype_len), c.subtype);
    EXPECT_EQ(text(item.id, item.id_len), c.id);
    EXPECT_EQ(text(item.path, item.path_len), path);
    // The keys hash the finished strings, prefix included. "hero.png" and "hero.ogg" would differ
    // in asset_key but share an id_key.
    EXPECT_EQ(item.asset_key, vexa::hash32(c.asset));
    EXPECT_EQ(item.id_key, vexa::hash32(c.id));
  }
}

TEST_F(ScanTest, ScanSkipsMetaFilesAndMakesMetas) {
  put("a.png", "png");
  put("a.png.meta.vx", "tags = [\"hero\", \"player\"]\nuuid = \"11112222-3333-4444-8555-666677778888\"\n");
  mkdir("sub");
  const uint32_t db = va::db_init();
  // Returns the number of assets found: a.png and the folder sub. Meta files do not count. The
  // times file lies beside the root, where the scan does not reach it.
  EXPECT_EQ(va::db_add_root(db, root_.c_str(), "", side("times.vx").c_str()), 2u);
  vx::Array<va::DBItem> all(vx::memory::default_allocator());
  va::db_list(db, all);
  std::vector<std::string> names = assets_of(all);
  // Folder listings come in no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "sub/"}));
  // The existing meta gives identity and tags and is not rewritten.
  const va::DBItem a = va::db_asset_from_id(db, vexa::id32("a.png"));
  EXPECT_EQ(uuid_text(a), "11112222-3333-4444-8555-666677778888");
  ASSERT_EQ(a.tag_count, 2);
  EXPECT_EQ(a.tags[0], vexa::hash32("hero"));
  EXPECT_EQ(a.tags[1], vexa::hash32("player"));
  EXPECT_EQ(read("a.png.meta.vx"),
            "tags = [\"hero\", \"player\"]\nuuid = \"11112222-3333-4444-8555-666677778888\"\n");
  // The folder's meta lives inside it, named folder.meta.vx.
  ASSERT_TRUE(has("sub/folder.meta.vx"));
  const va::DBItem sub = va::db_asset_from_id(db, vexa::id32("sub/"));
  EXPECT_EQ(text(sub.id, sub.id_len), "sub");
  // The written file must hold the same uuid as the record in memory, or the folder would change
  // its identity at the next scan.
  EXPECT_EQ(read("sub/folder.meta.vx"), "tags = []\nuuid = \"" + uuid_text(sub) + "\"\n");
  EXPECT_FALSE(has("sub.meta.vx"));
  vx::Array<vexa::ID32> tagged(vx::memory::default_allocator());
  va::db_get_tagged(db, vexa::hash32("player"), tagged);
  ASSERT_EQ(tagged.size, 1u);
  EXPECT_EQ(tagged.data[0], a.asset_key);
}

TEST_F(ScanTest, MetasStableAcrossRescans) {
  put("hero.png", "1");
  put("ui/menu.ui.vx", "x = 1");
  put("README", "text");
  const uint32_t first = va::db_init();
  va::db_add_root(first, root_.c_str(), "game/", side("times.vx").c_str());
  vx::Array<va::DBItem> before(vx::memory::default_allocator());
  va::db_list(first, before);
  ASSERT_EQ(before.size, 4u);  // hero.png, README, the folder ui and ui/menu.ui.vx
  const std::string hero_meta = read("hero.png.meta.vx");
  // Drops the databases held in memory, so uuids that still match after this point can only come
  // from disk.
  restart();
  const uint32_t second = va::db_init();
  va::db_add_root(second, root_.c_str(), "game/", side("times.vx").c_str());
  vx::Array<va::DBItem> after(vx::memory::default_allocator());
  va::db_list(second, after);
  ASSERT_EQ(after.size, before.size);
  // Records are matched by asset_key rather than by position, because the second scan may list
  // them in another order.
  for (const va::DBItem& b : before) {
    const va::DBItem a = va::db_asset_from_id(second, b.asset_key);
    EXPECT_EQ(uuid_text(a), uuid_text(b)) << text(b.asset, b.asset_len);
    // The first half of 11112222-3333-4444-8555-666677778888 is 0x1111222233334444. Shifting it by
    // 12 and keeping four bits leaves the 4 that opens the third group, which is the version
    // digit.
    EXPECT_EQ(a.uuid.first >> 12 & 0xF, 4u);  // version 4
  }
  EXPECT_EQ(read("hero.png.meta.vx"), hero_meta);
  // The file without an extension and the vx file are named by the fixed rules.
  EXPECT_EQ(va::db_asset_from_id(second, vexa::id32("game/README")).id_key, vexa::hash32("game/README"));
  EXPECT_EQ(va::db_asset_from_id(second, vexa::id32("game/ui/menu.ui.vx")).id_key, vexa::hash32("game/ui/menu"));
}

TEST_F(ScanTest, IgnorePatterns) {
  put("art/x.psd", "1");
  put("art/x.png", "1");
  put("temp/keep.png", "1");
  put("temp2/y/drop.png", "1");
  const uint32_t db = va::db_init();
  vx::Array<const char*> patterns(vx::memory::default_allocator());
  // The star crosses slashes: this drops art/x.psd although it lies in a subfolder.
  vx::array::push_back(patterns, "*.psd");
  // A pattern must match the whole name, so this drops the folder's own record but not
  // temp/keep.png.
  vx::array::push_back(patterns, "temp/");
  vx::array::push_back(patterns, "temp2/*");
  // Patterns go in before the root, because db_add_root scans at once and can apply just the
  // patterns known by then.
  va::db_add_ignore(db, patterns);
  va::db_add_root(db, root_.c_str(), "", side("times.vx").c_str());
  vx::Array<va::DBItem> all(vx::memory::default_allocator());
  va::db_list(db, all);
  std::vector<std::string> names = assets_of(all);
  std::sort(names.begin(), names.end());
  // "temp2/*" also matches the folder temp2/ itself ("*" takes any run, the empty one too).
  EXPECT_EQ(names, (std::vector<std::string>{"art/", "art/x.png", "temp/keep.png"}));
}

TEST_F(ScanTest, AddReplacesAndRemoveItem) {
  put("a.png", "1");
  put("b.png", "2");
  const uint32_t db = va::db_init();
  va::db_add_root(db, root_.c_str(), "assets/", side("times.vx").c_str());
  ASSERT_EQ(va::db_get(db)->items.size, 2u);
  // Added one by one, an item has no prefix: it does not replace the scanned one.
  ASSERT_TRUE(va::db_add_item(db, root_.c_str(), at("a.png").c_str(), false));
  EXPECT_EQ(va::db_get(db)->items.size, 3u);
  const va::DBItem single = va::db_asset_from_id(db, vexa::id32("a.png"));
  EXPECT_EQ(single.times_index, 0);
  EXPECT_EQ(text(single.prefix, single.prefix_len), "");
  // Adding it again replaces that record: lookups find the new one.
  vx::Array<vexa::ID32> tags(vx::memory::default_allocator());
  vx::array::push_back(tags, vexa::id32("t"));
  // Tag t goes on the record here, then the meta file is replaced by one with tag u and another
  // uuid. Adding the item again must take both from the file, so that t no longer finds anything.
  va::db_add_tags(db, single.asset_key, tags);
  put("a.png.meta.vx", "tags = [\"u\"]\nuuid = \"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\"\n");
  ASSERT_TRUE(va::db_add_item(db, root_.c_str(), at("a.png").c_str(), false));
  EXPECT_EQ(va::db_get(db)->items.size, 3u);
  // The scanned assets/a.png has the same path, and the path lookup must give the record added
  // last.
  const va::DBItem replaced = va::db_asset_from_path(db, vexa::id32(at("a.png").c_str()));
  EXPECT_EQ(uuid_text(replaced), "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  EXPECT_EQ(uuid_text(va::db_asset_from_uuid(db, replaced.uuid)), uuid_text(replaced));
  vx::Array<vexa::ID32> tagged(vx::memory::default_allocator());
  va::db_get_tagged(db, vexa::id32("t"), tagged);
  EXPECT_EQ(tagged.size, 0u);
  va::db_get_tagged(db, vexa::id32("u"), tagged);
  // One hit and not two: the scanned assets/a.png keeps the tags it had at scan time, although its
  // meta file now says u.
  EXPECT_EQ(tagged.size, 1u);
  // Outside the root, or a meta file: refused.
  EXPECT_FALSE(va::db_add_item(db, root_.c_str(), side("elsewhere.png").c_str(), false));
  EXPECT_FALSE(va::db_add_item(db, root_.c_str(), at("a.png.meta.vx").c_str(), false));

  EXPECT_FALSE(va::db_remove_item(db, vexa::id32("nothing.png")));
  EXPECT_EQ(va::db_get(db)->items.size, 3u);
  EXPECT_TRUE(va::db_remove_item(db, vexa::id32("assets/a.png")));
  EXPECT_EQ(va::db_get(db)->items.size, 2u);
  // A lookup that finds nothing gives a record whose asset_key is 0.
  EXPECT_EQ(va::db_asset_from_id(db, vexa::id32("assets/a.png")).asset_key, 0u);
  // Every other record is still found by its keys after the last one moved.
  for (const char* name : {"a.png", "assets/b.png"}) {
    const va::DBItem r = va::db_asset_from_id(db, vexa::id32(name));
    EXPECT_EQ(r.asset_key, vexa::hash32(name));
    // The removed assets/a.png shared its path with a.png, so the removal must leave the path
    // entry that belongs to the remaining record.
    EXPECT_EQ(va::db_asset_from_path(db, r.path_key).asset_key, r.asset_key);
    EXPECT_EQ(va::db_asset_from_uuid(db, r.uuid).asset_key, r.asset_key);
  }
}

// --- meta files ------------------------------------------------------------------

class MetaTest : public ProjectTest {};

// Each row gives a meta file's text and what read_meta must make of it. Faulty tags do not cost a
// file its identity: [1, "a"] keeps the one string, logs a message and stays ok. A uuid that is a
// number makes the file invalid, and text that ends inside a string makes it broken.
TEST_F(MetaTest, ReadCases) {
  struct Case {
    const char* content;
    va::MetaState state;
    int tags;
    bool logs;
  };
  const Case cases[] = {
      {"uuid = \"11112222-3333-4444-8555-666677778888\"\ntags = [\"hero\", \"player\"]\n", va::MetaState::ok, 2, false},
      {"uuid = \"11112222-3333-4444-8555-666677778888\"\ntags = \"hero\"\n", va::MetaState::ok, 0, true},
      {"uuid = \"11112222-3333-4444-8555-666677778888\"\ntags = [1, \"a\"]\n", va::MetaState::ok, 1, true},
      {"uuid = \"00000000-0000-0000-0000-000000000000\"\n", va::MetaState::invalid, 0, true},
      {"uuid = 5\n", va::MetaState::invalid, 0, true},
      {"[1, 2]\n", va::MetaState::invalid, 0, true},
      {"uuid = \"1111", va::MetaState::broken, 0, true},
      {"", va::MetaState::missing, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    put("m.meta.vx", c.content);
    va::MetaState state = va::MetaState::ok;
    // The capture spans just this call, so the writing of the file cannot add to the log that the
    // row expects or rules out.
    testing::internal::CaptureStdout();
    const va::DBMeta meta = va::read_meta(at("m.meta.vx").c_str(), &state);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(meta.tag_count, c.tags);
    EXPECT_EQ(!log.empty(), c.logs) << log;
    if (c.state == va::MetaState::ok) {
      EXPECT_EQ(vexa::unique::uuid_to_string(meta.uuid).view(), "11112222-3333-4444-8555-666677778888");
    }
  }
}

TEST_F(MetaTest, NewUuidForMissingMeta) {
  put("x.png", "1");
  va::MetaState state = va::MetaState::ok;
  const va::DBMeta meta = va::read_or_create_meta(false, at("x.png").c_str(), &state);
  // The state tells what was found before the call wrote a file, so it says missing although the
  // meta exists by now.
  EXPECT_EQ(state, va::MetaState::missing);
  const std::string t = vexa::unique::uuid_to_string(meta.uuid).c_str();
  // Groups of 8 and 4 digits and two dashes come before the version digit, which puts it at index
  // 14. The variant digit opens the next group at index 19 and is 8, 9, a or b.
  EXPECT_EQ(t[14], '4');
  EXPECT_NE(std::string("89ab").find(t[19]), std::string::npos);
  EXPECT_EQ(read("x.png.meta.vx"), "tags = []\nuuid = \"" + t + "\"\n");
}

TEST_F(MetaTest, DamagedMetaIsKeptAsBackup) {
  put("x.png", "1");
  const std::string damaged = "tags = [\"hero\"]\nuuid = \"11112222-3333-4444-8555-6666777788";  // cut short
  put("x.png.meta.vx", damaged);
  testing::internal::CaptureStdout();
  const uint32_t db = va::db_init();
  // The scan meets the broken meta, keeps its text as a .bak file and writes a new meta with a new
  // uuid. The tag hero then survives in the backup and no longer on the asset.
  va::db_add_root(db, root_.c_str(), "", side("times.vx").c_str());
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("skipped meta file cos it contained errors"), std::string::npos) << log;
  EXPECT_NE(log.find("x.png.meta.vx.bak"), std::string::npos) << log;
  EXPECT_EQ(read("x.png.meta.vx.bak"), damaged);
  const va::DBItem x = va::db_asset_from_id(db, vexa::id32("x.png"));
  EXPECT_EQ(read("x.png.meta.vx"), "tags = []\nuuid = \"" + uuid_text(x) + "\"\n");
  // The backup is not taken for an asset of its own.
  EXPECT_EQ(va::db_get(db)->items.size, 1u);
  EXPECT_FALSE(has("x.png.meta.vx.bak.meta.vx"));
}

TEST_F(MetaTest, UnreadableMetaIsNeverRewritten) {
  put("x.png", "1");
  // A folder where the meta file should be: it exists and cannot be read as a file.
  mkdir("x.png.meta.vx");
  va::MetaState state = va::MetaState::ok;
  testing::internal::CaptureStdout();
  const va::DBMeta meta = va::read_or_create_meta(false, at("x.png").c_str(), &state);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(state, va::MetaState::unreadable);
  // The asset still gets a uuid to work with, but it is not stored and so cannot outlast this run.
  EXPECT_NE(meta.uuid.first, 0u);
  EXPECT_NE(log.find("could not read the meta file"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::is_directory(at("x.png.meta.vx")));
  EXPECT_FALSE(has("x.png.meta.vx.bak"));
}

TEST_F(MetaTest, FailedWriteIsReported) {
  va::DBMeta meta;
  meta.uuid = vexa::unique::make_uuid();
  testing::internal::CaptureStdout();
  // write_meta does not create missing folders. The same meta is written to an existing folder
  // below, which shows that the path caused the failure.
  EXPECT_FALSE(va::write_meta(side("no/such/folder/x.meta.vx").c_str(), meta));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("failed to write meta for"), std::string::npos) << log;
  EXPECT_TRUE(va::write_meta(side("x.meta.vx").c_str(), meta));
}

}  // namespace
