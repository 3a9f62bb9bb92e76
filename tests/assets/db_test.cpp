// Asset databases: the pool and default, lookups, tags, list queries and the
// ASDB cache.

#include <cstring>

#include "assets_fixture.h"
#include "vexa.log.h"
#include "vexa.unique.h"

using namespace assets_test;
namespace va = vexa::assets;
using vexa::unique::UUID;

namespace {

// Exercises the asset database store from both ends: records are built by hand, added to a
// database and queried by key, tag, extension and folder, then the same data is compiled to cache
// bytes and parsed back. Strings go in through `intern`, which yields the pointer, length and key
// that `record` puts into a `DBItem`. Most tests start from `sample_db`, whose insertion order
// shows in the expected listings. Expected keys are computed with `hash32`, so they also tie the
// interned keys to that hash. The last test compares log output, which needs the log flushed
// before and after the capture.
class DbTest : public AssetsTest {};

// Fills in all three parts of a string field at once, the pointer as the result and the length and
// key through the arguments, so the three cannot disagree in a test record.
const char* intern(const std::string& s, uint32_t* len, vexa::ID32* key) {
  *len = (uint32_t)s.size();
  return va::db_intern(s.data(), (uint32_t)s.size(), key);
}

// Sets the identity, the strings and the folder flag. Tags and times are left as a new `DBItem`
// has them, so tests that need tags add them later with `db_add_tags`.
va::DBItem record(const std::string& asset, const std::string& id, const std::string& ext, const std::string& subtype,
                  const std::string& path, UUID uuid, bool folder = false,
                  const std::string& prefix = "game/") {
  va::DBItem item;
  item.uuid = uuid;
  item.asset = intern(asset, &item.asset_len, &item.asset_key);
  item.id = intern(id, &item.id_len, &item.id_key);
  item.ext = intern(ext, &item.ext_len, &item.ext_key);
  item.subtype = intern(subtype, &item.subtype_len, &item.subtype_key);
  item.prefix = intern(prefix, &item.prefix_len, &item.prefix_key);
  item.path = intern(path, &item.path_len, &item.path_key);
  item.is_folder = folder ? 1 : 0;
  return item;
}

const UUID kU1{0x1111222233334444ull, 0x5555666677778888ull};
const UUID kU2{0x0123456789abcdefull, 0xfedcba9876543210ull};
const UUID kU3{0xaaaaaaaaaaaaaaaaull, 0xbbbbbbbbbbbbbbbbull};
const UUID kU4{0x4444ull, 0x8888ull};

// A small project: two images, a material, a block file with a subtype, and a folder.
uint32_t sample_db() {
  // The order of the adds is part of the contract: `ListQueries` expects hero.png before bg.png.
  // The image and the material share the id `game/hero` and differ in their asset names, so a
  // lookup that mixed the two fields up would show.
  const uint32_t db = va::db_init();
  va::db_add_item(db, record("game/hero.png", "game/hero", "png", "", "/p/assets/hero.png", kU1));
  va::db_add_item(db, record("game/ui/bg.png", "game/ui/bg", "png", "", "/p/assets/ui/bg.png", kU2));
  va::db_add_item(db, record("game/hero.material.vx", "game/hero", "vx", "material", "/p/assets/hero.material.vx", kU3));
  va::db_add_item(db, record("game/ui/", "game/ui", "", "", "/p/assets/ui", kU4, true));
  return db;
}

// Builds the strings from pointer and length and keeps the order of the result, so a comparison
// also checks ordering.
std::vector<std::string> assets_of(const vx::Array<va::DBItem>& items) {
  std::vector<std::string> out;
  for (const va::DBItem& i : items) out.emplace_back(i.asset, i.asset_len);
  return out;
}

// Uses `id32` where other places use `hash32`. Both give the same number for a name, but a name
// passed to `id32` can later be printed in log lines.
vx::Array<vexa::ID32> ids(std::initializer_list<const char*> names) {
  vx::Array<vexa::ID32> a(vx::memory::default_allocator());
  for (const char* n : names) vx::array::push_back(a, vexa::id32(n));
  return a;
}

std::vector<vexa::ID32> vec(const vx::Array<vexa::ID32>& a) { return std::vector<vexa::ID32>(a.data, a.data + a.size); }

}  // namespace

TEST_F(DbTest, PoolAndDefault) {
  // Zero stands for no database, so this check has to come before the first `db_init`.
  EXPECT_EQ(va::db_default(), 0u);
  const uint32_t a = va::db_init();
  const uint32_t b = va::db_init();
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  // The first database made becomes the default, and making `b` does not displace it. The default
  // moves to `b` when `db_default_set` names it.
  EXPECT_EQ(va::db_default(), a);
  va::db_default_set(b);
  EXPECT_EQ(va::db_default(), b);
  EXPECT_EQ(va::db_get(12345), nullptr);
}

TEST_F(DbTest, LookupsByPathIdAndUuid) {
  const uint32_t db = sample_db();
  const va::DBItem by_path = va::db_asset_from_path(db, vexa::hash32("/p/assets/ui/bg.png"));
  EXPECT_STREQ(by_path.asset, "game/ui/bg.png");
  // The key here is the hash of the full asset name, not of the record's `id` field, which is
  // `game/hero` for two records.
  const va::DBItem by_id = va::db_asset_from_id(db, vexa::hash32("game/hero.material.vx"));
  EXPECT_STREQ(by_id.subtype, "material");
  EXPECT_EQ(va::db_asset_from_uuid(db, kU1).asset_key, vexa::hash32("game/hero.png"));
  // Misses give the empty record: times_index -1, everything else zero.
  const va::DBItem miss = va::db_asset_from_uuid(db, UUID{1, 2});
  EXPECT_EQ(miss.times_index, -1);
  EXPECT_EQ(miss.asset, nullptr);
  EXPECT_EQ(miss.asset_key, 0u);
  EXPECT_EQ(miss.tag_count, 0);
  EXPECT_EQ(va::db_asset_from_path(db, vexa::hash32("/nowhere")).path, nullptr);
  EXPECT_EQ(va::db_asset_from_id(db, vexa::hash32("game/none.png")).asset, nullptr);
}

TEST_F(DbTest, TagsAddRemoveAndQueries) {
  const uint32_t db = sample_db();
  const vexa::ID32 hero = vexa::hash32("game/hero.png"), bg = vexa::hash32("game/ui/bg.png");
  va::db_add_tags(db, hero, ids({"art", "player"}));
  va::db_add_tags(db, bg, ids({"art", "ui"}));
  va::db_add_tags(db, hero, ids({"art"}));  // already carried: no change in count
  EXPECT_EQ(va::db_asset_from_id(db, hero).tag_count, 2);

  vx::Array<vexa::ID32> out(vx::memory::default_allocator());
  va::db_get_tagged(db, vexa::id32("art"), out);
  // The re-add moved hero to the end of the art list, once.
  EXPECT_EQ(vec(out), (std::vector<vexa::ID32>{bg, hero}));
  vx::array::clear(out);
  // The answer is a union in the order of the requested tags, with repeats dropped: `player` gives
  // hero, `ui` gives bg, and `art` then adds nothing because both are already there.
  va::db_get_tagged_from_list(db, ids({"player", "ui", "art"}), out);
  EXPECT_EQ(vec(out), (std::vector<vexa::ID32>{hero, bg}));
  vx::array::clear(out);
  // The asset's own tags keep the order of their first add. Adding `art` again moved hero within
  // the `art` list, but left `art` ahead of `player` here.
  va::db_get_tags(db, hero, out);
  EXPECT_EQ(vec(out), (std::vector<vexa::ID32>{vexa::id32("art"), vexa::id32("player")}));

  // Hero does not carry `never`, and naming it does not stop `art` from being removed in the same
  // call.
  va::db_remove_tags(db, hero, ids({"art", "never"}));
  vx::array::clear(out);
  va::db_get_tagged(db, vexa::id32("art"), out);
  EXPECT_EQ(vec(out), (std::vector<vexa::ID32>{bg}));
  vx::array::clear(out);
  // Removing one tag must not disturb the lists of the others, so hero is still found under
  // `player`.
  va::db_get_tagged(db, vexa::id32("player"), out);
  EXPECT_EQ(vec(out), (std::vector<vexa::ID32>{hero}));

  // A tag no asset carries answers nothing and leaves an empty list.
  vx::array::clear(out);
  va::db_get_tagged(db, vexa::id32("unused"), out);
  EXPECT_EQ(out.size, 0u);
  ASSERT_NE(va::get_id_list_for_tag(db, vexa::id32("unused")), nullptr);
  // An unknown asset changes nothing.
  va::db_add_tags(db, vexa::hash32("game/none"), ids({"art"}));
  vx::array::clear(out);
  va::db_get_tagged(db, vexa::id32("art"), out);
  // The one asset left is bg, since hero lost `art` above and the unknown asset was not entered in
  // the list.
  EXPECT_EQ(out.size, 1u);
}

TEST_F(DbTest, SeventyTagsKeepTheFirstSixtyFour) {
  const uint32_t db = sample_db();
  const vexa::ID32 hero = vexa::hash32("game/hero.png");
  vx::Array<vexa::ID32> tags(vx::memory::default_allocator());
  // Makes tag0 to tag69, six more than an asset can hold.
  for (int i = 0; i < 70; ++i) vx::array::push_back(tags, vexa::id32(("tag" + std::to_string(i)).c_str()));
  va::db_add_tags(db, hero, tags);
  const va::DBItem item = va::db_asset_from_id(db, hero);
  ASSERT_EQ(item.tag_count, 64);
  // Index 63 is the last slot, so the tags that stay are the first 64 in the order given, and the
  // later ones do not push them out.
  EXPECT_EQ(item.tags[63], vexa::id32("tag63"));
  vx::Array<vexa::ID32> out(vx::memory::default_allocator());
  // A refused tag must be missing from the tag's list as well as from the item, or the two
  // directions of lookup would disagree.
  va::db_get_tagged(db, vexa::id32("tag64"), out);
  EXPECT_EQ(out.size, 0u);
}

TEST_F(DbTest, ListQueries) {
  const uint32_t db = sample_db();
  vx::Array<va::DBItem> out(vx::memory::default_allocator());
  va::db_list(db, out);
  // The folder is a record like the others and is counted: two images, one material and one
  // folder.
  EXPECT_EQ(out.size, 4u);
  // A null `subtype` leaves the subtype out of the match, so `png` finds both images, while `vx`
  // with `mesh` finds nothing because the one `vx` record is a `material`. A null `path` picks the
  // query by extension instead of the query in a path.
  struct Case {
    const char* ext;
    const char* subtype;
    const char* path;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"png", nullptr, nullptr, {"game/hero.png", "game/ui/bg.png"}},
      {"png", "", nullptr, {}},
      {"vx", "material", nullptr, {"game/hero.material.vx"}},
      {"vx", "mesh", nullptr, {}},
      {"", nullptr, nullptr, {"game/ui/"}},
      {"png", nullptr, "/p/assets/ui/", {"game/ui/bg.png"}},
      {"png", nullptr, "/q/", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + (c.subtype ? c.subtype : "(none)") + " " + (c.path ? c.path : ""));
    // One array serves all the rows and is compared as a whole, so results of the row before must
    // be gone.
    vx::array::clear(out);
    if (c.path)
      va::db_list_in_path(db, c.ext, c.subtype, c.path, out);
    else
      va::db_list_by_ext(db, c.ext, c.subtype, out);
    EXPECT_EQ(assets_of(out), c.expected);
  }
  vx::array::clear(out);
  // The last argument picks what the text is compared with: false takes the asset name, true the
  // path. The match is on leading characters, not whole folder names, so `game/u` finds
  // `game/ui/`.
  va::db_list_folders(db, "game/u", out, false);
  EXPECT_EQ(assets_of(out), std::vector<std::string>{"game/ui/"});
  vx::array::clear(out);
  va::db_list_folders(db, "/p/assets/ui", out, true);
  EXPECT_EQ(out.size, 1u);
  vx::array::clear(out);
  va::db_list_folders(db, "", out, true);
  EXPECT_EQ(out.size, 1u);
  vx::array::clear(out);
  va::db_list_folders(db, "game/u", out, true);  // the path does not begin so
  EXPECT_EQ(out.size, 0u);
}

TEST_F(DbTest, CacheSizes) {
  vx::Array<uint8_t> bytes(vx::memory::default_allocator());
  ASSERT_TRUE(va::db_compile(va::db_init(), bytes));
  ASSERT_EQ(bytes.size, 8u);
  // Compares raw memory because the bytes contain zeros, where a string comparison would stop.
  // With no records, the cache is the four letters and four zero bytes.
  EXPECT_EQ(std::memcmp(bytes.data, "ASDB\0\0\0\0", 8), 0);

  const uint32_t db = va::db_init();
  // The prefix is overridden here because the default `game/` would go into this record but not
  // into `r` below, and the byte comparison would fail.
  va::db_add_item(db, record("a.png", "a", "png", "", "", kU1, false, ""));
  vx::array::clear(bytes);
  ASSERT_TRUE(va::db_compile(db, bytes));
  // One record adds 108 bytes to the 8 an empty database takes, 116 in all. A change in this sum
  // means that the cache layout has changed.
  EXPECT_EQ(bytes.size, 8u + 108u);
  // The same record from the packing library's writer gives the same bytes.
  vexa::pack::DbRecord r;
  r.id = "a";
  r.ext = "png";
  r.asset = "a.png";
  // The packing library takes the UUID as text, so the number pair is formatted first.
  r.uuid = vexa::unique::uuid_to_string(kU1).c_str();
  const Bytes written = vexa::pack::write_asset_db({r});
  // Two separate writers produce this format, and this equality holds them together: a layout
  // change in one must be made in the other.
  EXPECT_EQ(Bytes(bytes.data, bytes.data + bytes.size), written);
}

TEST_F(DbTest, CacheRoundTripAnswersLikeTheCompiledDatabase) {
  const uint32_t db = sample_db();
  // Tags are added before `db_compile`, since the bytes hold the database as it is at that moment.
  va::db_add_tags(db, vexa::hash32("game/hero.png"), ids({"art", "player"}));
  va::db_add_tags(db, vexa::hash32("game/ui/bg.png"), ids({"art"}));
  vx::Array<uint8_t> bytes(vx::memory::default_allocator());
  ASSERT_TRUE(va::db_compile(db, bytes));

  vexa::ByteReader reader(bytes.data, bytes.size);
  const uint32_t parsed = va::db_parse(reader);
  ASSERT_NE(parsed, 0u);
  // The parser must stop exactly at the end of the database, neither leaving bytes over nor asking
  // for more.
  EXPECT_EQ(reader.offset, bytes.size);
  EXPECT_EQ(va::db_default(), db);  // the first database stays the default

  vx::Array<va::DBItem> a(vx::memory::default_allocator()), b(vx::memory::default_allocator());
  va::db_list_by_ext(db, "png", nullptr, a);
  va::db_list_by_ext(parsed, "png", nullptr, b);
  EXPECT_EQ(assets_of(a), assets_of(b));
  EXPECT_EQ(va::db_asset_from_uuid(parsed, kU3).asset_key, vexa::hash32("game/hero.material.vx"));
  EXPECT_EQ(va::db_asset_from_id(parsed, vexa::hash32("game/ui/")).is_folder, 1u);
  vx::Array<vexa::ID32> tagged(vx::memory::default_allocator());
  va::db_get_tagged(parsed, vexa::id32("art"), tagged);
  // Both assets are found by tag, so parsing also rebuilds the lists from tag to assets, not just
  // the tags on the records.
  EXPECT_EQ(tagged.size, 2u);
  // No paths: path lookups and path listings find nothing.
  EXPECT_EQ(va::db_asset_from_path(parsed, vexa::hash32("/p/assets/hero.png")).asset, nullptr);
  vx::array::clear(b);
  va::db_list_in_path(parsed, "png", nullptr, "/p/", b);
  EXPECT_EQ(b.size, 0u);
  const va::DBItem item = va::db_asset_from_id(parsed, vexa::hash32("game/hero.png"));
  EXPECT_EQ(item.times_index, -1);
  EXPECT_EQ(item.time, 0u);
  EXPECT_EQ(item.path_len, 0u);
  // Records without a path are not found by their (empty) path either.
  EXPECT_EQ(va::db_asset_from_path(parsed, item.path_key).asset, nullptr);
  EXPECT_EQ(va::db_asset_from_path(parsed, vexa::hash32("")).asset, nullptr);

  // Compiling the parsed database gives the same bytes; parsing twice makes two databases.
  vx::Array<uint8_t> again(vx::memory::default_allocator());
  ASSERT_TRUE(va::db_compile(parsed, again));
  EXPECT_EQ(Bytes(bytes.data, bytes.data + bytes.size), Bytes(again.data, again.data + again.size));
  vexa::ByteReader second(bytes.data, bytes.size);
  const uint32_t parsed2 = va::db_parse(second);
  EXPECT_NE(parsed2, 0u);
  // Parsing does not look for an equal database already in the pool; the same bytes read again get
  // an id of their own.
  EXPECT_NE(parsed2, parsed);
}

TEST_F(DbTest, FirstParsedCacheBecomesTheDefault) {
  // A cache without records is enough to make a database. No `db_init` runs first in this test,
  // unlike the round trip above, where the default was already taken.
  const Bytes cache = vexa::pack::write_asset_db({});
  vexa::ByteReader reader(cache.data(), cache.size());
  const uint32_t db = va::db_parse(reader);
  EXPECT_EQ(va::db_default(), db);
}

TEST_F(DbTest, UnnamedTagIsWrittenAsAZeroLengthAndReadAsTagZero) {
  vexa::pack::DbRecord r;
  r.asset = "x.png";
  // The text has the 36 bytes of a real UUID text, so what fails is its content and not its
  // length.
  r.uuid = "not a uuid at all, but 36 bytes long";
  r.tags = {"", "named"};
  const Bytes cache = vexa::pack::write_asset_db({r});
  vexa::ByteReader reader(cache.data(), cache.size());
  const uint32_t db = va::db_parse(reader);
  ASSERT_NE(db, 0u);
  const va::DBItem item = va::db_asset_from_id(db, vexa::hash32("x.png"));
  // The unnamed tag keeps its place and is counted, so `named` stays at index 1.
  ASSERT_EQ(item.tag_count, 2);
  EXPECT_EQ(item.tags[0], 0u);
  EXPECT_EQ(item.tags[1], vexa::hash32("named"));
  EXPECT_TRUE(vexa::unique::is_zero(item.uuid));  // a text that does not parse
}

namespace {

// The lines of captured output that belong to the asset subsystem.
std::vector<std::string> asset_lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    // A last line without a newline still counts; it runs to the end of the text.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    // Searching backwards from position 0 can match only at the very start, so a line that merely
    // mentions the prefix further in is left out.
    if (line.rfind("vexa / assets / ", 0) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace

TEST_F(DbTest, MissesAndTagOverflowLogTheirLines) {
  const uint32_t db = sample_db();
  const vexa::ID32 hero = vexa::hash32("game/hero.png");
  vx::Array<vexa::ID32> tags(vx::memory::default_allocator());
  for (int i = 0; i < 70; ++i) vx::array::push_back(tags, vexa::id32(("tag" + std::to_string(i)).c_str()));
  // Makes the name known, so that the miss below can print `/known/path`. The number 0x12345678
  // was given no name here and prints as `<unknown>`.
  vexa::id32("/known/path");
  // Pushes out lines that are still waiting from the setup, which would otherwise land in the
  // capture and upset the exact comparison.
  vexa::log::flush();
  testing::internal::CaptureStdout();
  va::db_add_tags(db, hero, tags);
  va::db_asset_from_path(db, vexa::hash32("/known/path"));
  va::db_asset_from_path(db, 0x12345678u);
  va::db_asset_from_id(db, vexa::hash32("game/none.png"));
  // The high word is printed first: 0x0123456789abcdef gives `01234567-89ab-cdef`, and the low
  // word gives the remaining two groups.
  va::db_asset_from_uuid(db, UUID{0x0123456789abcdefull, 0x0011223344556677ull});
  va::db_get_tags(db, 77, tags);
  // A failed remove logs the same `get tags` wording as a failed get, so the two calls are told
  // apart here by their ids, 77 and 78.
  va::db_remove_tags(db, 78, tags);
  vexa::log::flush();
  const std::vector<std::string> lines = asset_lines(testing::internal::GetCapturedStdout());
  std::vector<std::string> expected;
  // One line for each tag past the limit, tag64 to tag69, in the order they were offered.
  for (int i = 64; i < 70; ++i)
    expected.push_back("vexa / assets / tags / skipped adding asset tag `tag" + std::to_string(i) +
                       "` on `game/hero.png`, too many tags (current max = `64`)");
  expected.push_back("vexa / assets / db / asset from path failed to find the associated path... path id `/known/path`");
  expected.push_back("vexa / assets / db / asset from path failed to find the associated path... path id `<unknown>`");
  expected.push_back(
      "vexa / assets / db / asset from id failed to find the associated asset id... asset id `<unknown>`");
  expected.push_back("vexa / assets / db / asset from id failed to find the associated asset meta uuid... "
                     "`01234567-89ab-cdef-0011-223344556677`");
  expected.push_back("vexa / assets / db / get tags failed to find the asset id... asset `77`");
  expected.push_back("vexa / assets / db / get tags failed to find the asset id... asset `78`");
  // Compares the whole list, so an extra line, a missing one or a changed order fails as well as a
  // changed text.
  EXPECT_EQ(lines, expected);
}
