// Asset times files, needs-compile queries and the project asset list.

#include <algorithm>

#include "project_fixture.h"
#include "io/vexa.io.h"
#include "vexa.unique.h"

using namespace assets_test;
namespace va = vexa::assets;

namespace {

// The times file lies beside the project folder, so the tests reach it both as side("times.vx")
// and as "../times.vx".
class TimesTest : public ProjectTest {
 protected:
  // The names are sorted so that the tests don't depend on the order in which the database reports
  // them.
  std::vector<std::string> modified(uint32_t db, const char* query) {
    vx::Array<va::DBItem> out(vx::memory::default_allocator());
    va::db_modified(db, vexa::id32(query), out);
    std::vector<std::string> names = assets_of(out);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Adding the root reads both the project folder and the times file, so files must be put in
  // place before this call. A file written later needs db_add_item.
  uint32_t scan() {
    const uint32_t db = va::db_init();
    va::db_add_root(db, root_.c_str(), "", side("times.vx").c_str());
    return db;
  }
};

using Names = std::vector<std::string>;

TEST_F(TimesTest, NeedsCompileSurvivesRestart) {
  put("a.png", "1");
  put("b.png", "2");
  uint32_t db = scan();
  EXPECT_EQ(modified(db, "images"), (Names{"a.png", "b.png"}));
  // The time is noted per query and asset, so "images" stops reporting a.png while "other" still
  // does. It reaches the times file only with db_commit_post.
  va::db_unmodified(db, vexa::id32("images"), vexa::id32("a.png"));
  EXPECT_EQ(modified(db, "images"), (Names{"b.png"}));
  EXPECT_EQ(modified(db, "other"), (Names{"a.png", "b.png"}));
  ASSERT_TRUE(va::db_commit_post(db));
  // One line per entry: "0x<key>" = 0x<time>.
  const va::DBItem a = va::db_asset_from_id(db, vexa::id32("a.png"));
  char line[80];
  // The whole file must equal this one line: b.png was never set as unmodified, so it has no
  // entry.
  std::snprintf(line, sizeof line, "\"0x%llx\" = 0x%llx\n",
                (unsigned long long)va::last_known_key(vexa::id32("images"), a.asset_key), (unsigned long long)a.time);
  EXPECT_EQ(read("../times.vx"), line);

  // From here on the state of a.png can come only from the times file, which the new scan reads.
  restart();
  db = scan();
  EXPECT_EQ(modified(db, "images"), (Names{"b.png"}));
  EXPECT_EQ(modified(db, "other"), (Names{"a.png", "b.png"}));
  // Marked as modified, it needs compiling for every query until unmodified again.
  va::db_modify(db, vexa::id32("images"), vexa::id32("a.png"));
  EXPECT_EQ(modified(db, "images"), (Names{"a.png", "b.png"}));
  // Clears the mark and notes the time again, so the query is back to reporting b.png alone.
  va::db_unmodified(db, vexa::id32("images"), vexa::id32("a.png"));
  EXPECT_EQ(modified(db, "images"), (Names{"b.png"}));
}

TEST_F(TimesTest, KeyOfZeroIds) {
  const uint8_t zeros[8] = {};
  // Zero ids get no special key: the result is the id64 of eight bytes, the size of two 32-bit
  // ids.
  EXPECT_EQ(va::last_known_key(0, 0), vexa::id64(zeros, 8));
}

TEST_F(TimesTest, TimesFileEntriesSkipped) {
  put("a.png", "1");
  put("b.png", "2");
  const uint64_t key_a = va::last_known_key(vexa::id32("q"), vexa::id32("a.png"));
  const uint64_t key_b = va::last_known_key(vexa::id32("q"), vexa::id32("b.png"));
  // Taken from the file on disk, so the entry for b.png matches and the query leaves it out.
  const uint64_t t = (uint64_t)vexa::io::modified_time(at("b.png").c_str());
  char text[256];
  // Three entries: a valid key with a text instead of a time, a key that is not a hex number, and
  // a good one for b.png. Only the last is kept, so a.png still counts as modified.
  std::snprintf(text, sizeof text, "\"0x%llx\" = \"later\"\n\"zz\" = 5\n\"0x%llx\" = 0x%llx\n", (unsigned long long)key_a,
                (unsigned long long)key_b, (unsigned long long)t);
  put("../times.vx", text);
  const uint32_t db = scan();
  EXPECT_EQ(va::db_get(db)->last_known._entries.size, 1u);
  EXPECT_EQ(modified(db, "q"), (Names{"a.png"}));
}

TEST_F(TimesTest, ByExtensionAndPath) {
  put("a.png", "1");
  put("s/b.ui.png", "2");
  put("c.jpg", "3");
  const uint32_t db = scan();
  struct Case {
    const char* ext;
    const char* subtype;
    const char* path;
    Names expect;
  };
  // Kept in a named string because the cases hold only its c_str pointer, which a temporary would
  // leave dangling.
  const std::string s_path = at("s");
  // A null extension or subtype matches anything, while an empty subtype matches only names
  // without one. So "png" with null finds both files, with "" only a.png, and with "ui" only
  // s/b.ui.png. The last case is empty because c.jpg lies outside the folder s.
  const Case cases[] = {
      {"png", nullptr, nullptr, {"a.png", "s/b.ui.png"}},
      {"png", "", nullptr, {"a.png"}},
      {"png", "ui", nullptr, {"s/b.ui.png"}},
      {nullptr, "ui", nullptr, {"s/b.ui.png"}},
      {"png", nullptr, s_path.c_str(), {"s/b.ui.png"}},
      {"jpg", "", s_path.c_str(), {}},
  };
  for (const Case& c : cases) {
    vx::Array<va::DBItem> out(vx::memory::default_allocator());
    if (c.path)
      va::db_modified_in_path(db, vexa::id32("q"), c.ext, c.subtype, c.path, out);
    else
      va::db_modified_by_ext(db, vexa::id32("q"), c.ext, c.subtype, out);
    Names names = assets_of(out);
    std::sort(names.begin(), names.end());
    // Null is printed as "-", since a null char pointer must not be streamed.
    EXPECT_EQ(names, c.expect) << (c.ext ? c.ext : "-") << " " << (c.subtype ? c.subtype : "-");
  }
}

TEST_F(TimesTest, EntriesOfNoRootStayInMemory) {
  // Records read from a cache belong to no root (times index -1).
  const uint32_t source = scan();
  vx::Array<uint8_t> cache(vx::memory::default_allocator());
  put("x.png", "1");
  va::db_add_item(source, root_.c_str(), at("x.png").c_str(), false);
  ASSERT_TRUE(va::db_compile(source, cache));
  vexa::ByteReader reader(cache.data, cache.size);
  const uint32_t parsed = va::db_parse(reader);
  ASSERT_NE(parsed, 0u);
  va::db_unmodified(parsed, vexa::id32("q"), vexa::id32("x.png"));
  EXPECT_EQ(va::db_get(parsed)->last_known._entries.size, 1u);
  // Having no times file to write to is not a failure: the commit returns true, the entry stays in
  // memory and no file appears.
  EXPECT_TRUE(va::db_commit_post(parsed));
  EXPECT_FALSE(has("../times.vx"));
}

TEST_F(TimesTest, FailedTimesWriteIsReported) {
  put("a.png", "1");
  const uint32_t db = va::db_init();
  va::db_add_root(db, root_.c_str(), "", side("missing/folder/times.vx").c_str());
  // Gives the commit one entry to save, the "1 times" of the message. The folder of the times file
  // does not exist, so writing it must fail.
  va::db_unmodified(db, vexa::id32("q"), vexa::id32("a.png"));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(va::db_commit_post(db));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("times failed to save 1 times"), std::string::npos) << log;
  EXPECT_EQ(log.find("times saved"), std::string::npos) << log;
}

// --- the project asset list -------------------------------------------------------

class MemoryTest : public TimesTest {};

TEST_F(MemoryTest, FirstCommitWritesSortedList) {
  put("b.png", "1");
  put("a.png", "2");
  const uint32_t db = scan();
  vx::Array<va::DBReference> refs(vx::memory::default_allocator());
  // No list exists yet, so nothing is remembered and the reconcile below has no concerns to count.
  va::db_load_asset_memory(side("assets.vx").c_str(), va::db_get(db)->memory);
  EXPECT_EQ(va::db_reconcile_memory(db, &refs), 0u);
  ASSERT_TRUE(va::db_save_asset_memory(side("assets.vx").c_str(), db));
  std::vector<std::pair<std::string, std::string>> expect;
  for (const va::DBItem& i : va::db_get(db)->items) expect.push_back({uuid_text(i), std::string(i.asset, i.asset_len)});
  // Pairs compare by uuid first and then by name, which is the order expected in the file. The
  // uuids come from the database, as the test cannot know them beforehand.
  std::sort(expect.begin(), expect.end());
  std::string text = "[\n";
  for (auto& [u, n] : expect) text += "  { \"" + u + "\" = \"" + n + "\" }\n";
  text += "]\n";
  EXPECT_EQ(read("../assets.vx"), text);
  // Loading it back gives the same entries.
  vx::Array<va::DBMemory> memory(vx::memory::default_allocator());
  EXPECT_EQ(va::db_load_asset_memory(side("assets.vx").c_str(), memory), 2u);
}

// A name the list's text cannot hold (a quote ends a quoted text) is left out,
// and the list stays readable with every other entry.
TEST_F(MemoryTest, NamesWithQuotesAreLeftOutAndTheListStaysReadable) {
  put("a.png", "1");
  put("say \"hi\".png", "2");
  put("b.png", "3");
  const uint32_t db = scan();
  va::db_load_asset_memory(side("assets.vx").c_str(), va::db_get(db)->memory);
  // Null is allowed for the references when the caller does not want them collected.
  va::db_reconcile_memory(db, nullptr);
  ASSERT_TRUE(va::db_save_asset_memory(side("assets.vx").c_str(), db));
  vx::Array<va::DBMemory> memory(vx::memory::default_allocator());
  EXPECT_EQ(va::db_load_asset_memory(side("assets.vx").c_str(), memory), 2u);
  // Neither of the other names contains "hi", and a uuid has no letter beyond f, so a match could
  // come only from the quoted name.
  EXPECT_EQ(read("../assets.vx").find("hi"), std::string::npos);
}

// References are searched by the name without its extension, "hero". Two of the text files mention
// it and other.wren does not.
TEST_F(MemoryTest, MovedFileReportedWithReferences) {
  put("hero.png", "1");
  put("levels/one.level.vx", "sprite = \"hero\"\n");
  put("main.wren", "var h = \"hero\"\n");
  put("other.wren", "var x = 1\n");
  uint32_t db = scan();
  ASSERT_TRUE(va::db_commit(db, side("assets.vx").c_str()));
  const std::string uuid = uuid_text(va::db_asset_from_id(db, vexa::id32("hero.png")));

  std::filesystem::create_directories(at("art"));
  std::filesystem::rename(at("hero.png"), at("art/hero.png"));
  // The meta file moves along with the image, so the asset keeps its uuid. The same uuid under
  // another path is what makes this a move and not a missing file.
  std::filesystem::rename(at("hero.png.meta.vx"), at("art/hero.png.meta.vx"));
  restart();
  db = scan();
  vx::array::clear(va::db_get(db)->memory);
  va::db_load_asset_memory(side("assets.vx").c_str(), va::db_get(db)->memory);
  vx::Array<va::DBReference> refs(vx::memory::default_allocator());
  testing::internal::CaptureStdout();
  // Counts the moved asset once, however many files mention it. The two mentions go into refs.
  EXPECT_EQ(va::db_reconcile_memory(db, &refs), 1u);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("concern - moved - found id in a different location. was `hero.png`"), std::string::npos) << log;
  EXPECT_NE(log.find("(reason = moved) `hero` (`" + uuid + "`) in `main.wren`"), std::string::npos) << log;
  ASSERT_EQ(refs.size, 2u);
  std::vector<std::string> in;
  for (const va::DBReference& r : refs) {
    EXPECT_EQ(r.kind, 2u);
    EXPECT_STREQ(r.search, "hero");
    in.emplace_back(r.asset);
  }
  std::sort(in.begin(), in.end());
  EXPECT_EQ(in, (Names{"levels/one.level.vx", "main.wren"}));
  // Both names stay in the list.
  ASSERT_TRUE(va::db_save_asset_memory(side("assets.vx").c_str(), db));
  const std::string list = read("../assets.vx");
  // The uuid now has two entries, one for the old name and one for the new, so the list still
  // knows what hero.png was.
  EXPECT_NE(list.find("\"" + uuid + "\" = \"hero.png\""), std::string::npos) << list;
  EXPECT_NE(list.find("\"" + uuid + "\" = \"art/hero.png\""), std::string::npos) << list;
}

TEST_F(MemoryTest, MissingFileReported) {
  put("gone.png", "1");
  put("stay.png", "1");
  uint32_t db = scan();
  ASSERT_TRUE(va::db_commit(db, side("assets.vx").c_str()));
  std::filesystem::remove(at("gone.png"));
  // Without its meta file the uuid is gone from the project as well, so the asset counts as
  // missing and not as moved.
  std::filesystem::remove(at("gone.png.meta.vx"));
  restart();
  db = scan();
  testing::internal::CaptureStdout();
  // A missing asset is logged as a concern but does not make the commit fail, and its name stays
  // in the list.
  ASSERT_TRUE(va::db_commit(db, side("assets.vx").c_str()));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("concern - missing - found mention of asset not found in current assets `gone.png`"),
            std::string::npos)
      << log;
  EXPECT_NE(read("../assets.vx").find("\"gone.png\""), std::string::npos);
  // A second commit of the same database reads the list again, without doubling it.
  const uint32_t entries = va::db_get(db)->memory.size;
  ASSERT_TRUE(va::db_commit(db, side("assets.vx").c_str()));
  EXPECT_EQ(va::db_get(db)->memory.size, entries);
}

TEST_F(MemoryTest, BadListElementsSkipped) {
  // Four elements, counted from 0: a key that is no uuid, a bare number, a good entry, and a zero
  // uuid that has the right length but is still refused. Each bad one is skipped with its own
  // message and the load goes on, so the count is 1.
  put("../assets.vx",
      "[\n  { x = \"a\" }\n  5\n  { \"11112222-3333-4444-8555-666677778888\" = \"kept.png\" }\n"
      "  { \"00000000-0000-0000-0000-000000000000\" = \"zero.png\" }\n]\n");
  vx::Array<va::DBMemory> memory(vx::memory::default_allocator());
  testing::internal::CaptureStdout();
  EXPECT_EQ(va::db_load_asset_memory(side("assets.vx").c_str(), memory), 1u);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("skipped key x due to invalid key, expected a uuid (36 chars long)"), std::string::npos) << log;
  EXPECT_NE(log.find("asset memory skipped index 1, expected { key = value }"), std::string::npos) << log;
  EXPECT_NE(log.find("due to invalid key, expected a valid uuid"), std::string::npos) << log;
  ASSERT_EQ(memory.size, 1u);
  EXPECT_EQ(memory.data[0].asset_key, vexa::hash32("kept.png"));
}

TEST_F(MemoryTest, DamagedListIsNotReplaced) {
  put("a.png", "1");
  // The braces and the list are never closed, so parsing fails as a whole instead of skipping
  // single elements.
  const std::string damaged = "[\n  { \"11112222-3333-4444-8555-666677778888\" = \"old.png\" \n";
  put("../assets.vx", damaged);
  const uint32_t db = scan();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(va::db_commit(db, side("assets.vx").c_str()));
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("asset memory failed vx parsing"), std::string::npos) << log;
  // The commit must stop before saving. Writing the list from the current files would lose the
  // entry for old.png, which only this text still holds.
  EXPECT_EQ(read("../assets.vx"), damaged);
}

}  // namespace
