// Release and development parcels, the loader registry and the built-in loaders.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "assets_fixture.h"
#include "io/vexa.random.h"
#include "vexa.block.h"
#include "vexa.blocks.h"
#include "vexa.log.h"
#include "vexa.runtime.tick.h"

using namespace assets_test;
namespace va = vexa::assets;
namespace fs = std::filesystem;
using vexa::pack::Bytes;

namespace {

// Stand-in compiled blocks for these tests: "VAVORIRO", u32 count, count u32
// user handles. The reader makes a block of the test type holding one instance
// per handle, and counts its calls.
int g_block_reads = 0;
constexpr const char* kTestBlockType = "assets_test_block";

// Returns 0 for bytes that end too early. The eight magic bytes are skipped without a comparison,
// so data that does not start with them has to be turned away before the reader is called.
// MetadataThatIsNotABlockIsRefused checks that through g_block_reads.
uint32_t test_block_reader(const uint8_t* bytes, uint64_t length) {
  ++g_block_reads;
  vexa::ByteReader r(bytes, length);
  uint32_t count = 0;
  if (!r.skip(8) || !r.read(count)) return 0;
  const uint32_t block = vexa::blocks::create(vexa::id32(kTestBlockType));
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t handle = 0;
    if (!r.read(handle)) return 0;
    vexa::blocks::add(block, handle);
  }
  return block;
}

// Two names give 20 bytes: 8 of magic, 4 for the count and 4 for each handle.
Bytes test_block(std::initializer_list<const char*> assets) {
  vexa::pack::ByteWriter w;
  w.raw("VAVORIRO");
  w.u32((uint32_t)assets.size());
  for (const char* a : assets) w.u32(vexa::hash32(a));
  // bytes is a member of w, which a plain return would copy, so it is moved out explicitly.
  return std::move(w.bytes);
}

// One loader call as seen.
struct Call {
  std::string who;
  vexa::ID32 type;
  std::vector<vexa::ID32> assets;
  std::vector<vexa::ID32> artifacts;
  // Compares all four fields, so EXPECT_EQ on two vectors of calls also checks the order of the
  // calls and of the ids inside them.
  bool operator==(const Call&) const = default;
};

// Copies the ids, so a recorded call stays valid whatever happens to the engine's array after the
// callback. An empty array gives an empty vector.
std::vector<vexa::ID32> vec(const vx::Array<vexa::ID32>& a) { return std::vector<vexa::ID32>(a.data, a.data + a.size); }

// The callback holds a reference to calls and its own copy of who. The vector must therefore
// outlive every load that can still reach the callback, while the name may be a temporary.
va::LoaderCallback recorder(std::vector<Call>& calls, const std::string& who) {
  return [&calls, who](vexa::ID32 type, vx::Array<vexa::ID32>& assets, vx::Array<vexa::ID32>& artifacts) {
    calls.push_back(Call{who, type, vec(assets), vec(artifacts)});
  };
}

std::vector<vexa::ID32> hashes(std::initializer_list<const char*> names) {
  std::vector<vexa::ID32> out;
  for (const char* n : names) out.push_back(vexa::hash32(n));
  return out;
}

class ReleaseTest : public AssetsTest {
 protected:
  void SetUp() override {
    AssetsTest::SetUp();
    vexa::random::init();
    vexa::runtime::init_ticks();
    vexa::block::init();
    vexa::blocks::init();
    // The type must be defined before a block of it can be created, so this comes after
    // blocks::init and before the first load.
    const std::string def = "block = { fields = [ { name = \"f\" type = \"float32\" } ] }";
    vexa::blocks::define_block(vexa::id32(kTestBlockType), def.c_str(), (int)def.size());
    va::set_block_reader(test_block_reader);
    // The counter is global and would otherwise carry the reads of an earlier test into this one.
    g_block_reads = 0;
    // The process id keeps test processes that run side by side out of each other's files.
    dir_ = fs::temp_directory_path() / ("vexa_assets_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    // Assets are unloaded while the block store still runs, because the blocks they refer to live
    // there. The subsystems then stop in the reverse order of SetUp, with the base class last.
    va::unload_all();
    vexa::blocks::shutdown();
    vexa::block::shutdown();
    vexa::runtime::destroy_ticks();
    vexa::random::destroy();
    AssetsTest::TearDown();
  }
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    // EXPECT and not ASSERT, because ASSERT leaves the function with a plain return and does not
    // compile where a value is returned.
    EXPECT_TRUE(vexa::pack::write_file(path, bytes));
    return path;
  }
  fs::path dir_;
};

// texture has a block and two artifacts, sound has neither, so a load meets both kinds of type.
// Asset ids come from the block ("hero.png") and artifact ids from the artifact names ("hero"),
// which lets the tests tell the two lists apart.
vexa::pack::ReleaseParcel sample_release() {
  vexa::pack::ReleaseParcel p;
  vexa::pack::DbRecord r;
  r.id = "hero";
  r.ext = "png";
  r.asset = "hero.png";
  r.uuid = "01234567-89ab-cdef-fedc-ba9876543210";
  r.tags = {"art"};
  p.database = vexa::pack::write_asset_db({r});
  p.types = {
      {"texture", test_block({"hero.png", "bg.png"}), {{"hero", bytes_of("hello")}, {"bg", bytes_of("0123456789")}}},
      {"sound", {}, {}},
  };
  // A name of 300 characters does not fit a one-byte length. The loader has to step over both
  // entries by their stored lengths to end up exactly at the parcel's end.
  p.final_list = {{std::string(300, 'n'), bytes_of("12345")}, {"next", bytes_of("x")}};
  return p;
}

}  // namespace

TEST_F(ReleaseTest, LoadersSeeTypesInParcelOrderWithAssetAndArtifactIds) {
  std::vector<Call> calls;
  va::register_loader(vexa::hash32("texture"), recorder(calls, "texture"));
  va::register_loader(va::kLoaderAllTypes, recorder(calls, "*"));
  const Bytes parcel = vexa::pack::write_release_parcel(sample_release());
  vexa::ByteReader reader(parcel.data(), parcel.size());
  ASSERT_TRUE(va::load_release_parcel(reader, recorder(calls, "callback")));
  EXPECT_EQ(reader.offset, parcel.size());  // the final list was passed over

  const vexa::ID32 texture = vexa::hash32("texture"), sound = vexa::hash32("sound");
  const auto assets = hashes({"hero.png", "bg.png"});
  const auto artifacts = hashes({"hero", "bg"});
  // For each type the callback passed to the load comes first, then the loader of that type, then
  // the one for all types. sound has no loader of its own, so there are five calls in all.
  const std::vector<Call> expected = {
      {"callback", texture, assets, artifacts}, {"texture", texture, assets, artifacts}, {"*", texture, assets, artifacts},
      {"callback", sound, {}, {}},             {"*", sound, {}, {}},
  };
  EXPECT_EQ(calls, expected);
  EXPECT_NE(va::get_block(texture), 0u);
  EXPECT_EQ(va::get_block(sound), 0u);
  EXPECT_STREQ(vexa::names::get(texture), "texture");
}

TEST_F(ReleaseTest, TheDatabaseCacheBecomesADatabase) {
  const Bytes parcel = vexa::pack::write_release_parcel(sample_release());
  vexa::ByteReader reader(parcel.data(), parcel.size());
  ASSERT_TRUE(va::load_release_parcel(reader));
  // The test makes no database itself, so a default that is not 0 must come from the parcel.
  const uint32_t db = va::db_default();
  ASSERT_NE(db, 0u);
  // The lookup takes the hash of the asset with its extension; the id of the record it finds has
  // none.
  EXPECT_STREQ(va::db_asset_from_id(db, vexa::hash32("hero.png")).id, "hero");
  vx::Array<vexa::ID32> tagged(vx::memory::default_allocator());
  va::db_get_tagged(db, vexa::hash32("art"), tagged);
  EXPECT_EQ(tagged.size, 1u);
}

TEST_F(ReleaseTest, GetDataReturnsAFreshTerminatedCopyEveryCall) {
  const Bytes parcel = vexa::pack::write_release_parcel(sample_release());
  vexa::ByteReader reader(parcel.data(), parcel.size());
  ASSERT_TRUE(va::load_release_parcel(reader));
  const vexa::ID32 texture = vexa::hash32("texture");
  uint64_t length = 0;
  // The length leaves out the terminating NUL, so "hello" gives 5. The caller owns the copy and
  // releases it with std::free, not with the engine's allocator.
  char* a = va::get_data(texture, vexa::hash32("hero"), &length);
  char* b = va::get_data(texture, vexa::hash32("hero"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(length, 5u);
  EXPECT_STREQ(a, "hello");
  a[0] = 'J';  // the parcel's own bytes are never handed out
  char* c = va::get_data(texture, vexa::hash32("hero"));
  EXPECT_STREQ(c, "hello");
  std::free(a);
  std::free(b);
  std::free(c);
  uint64_t untouched = 77;
  // A miss returns null and leaves the length as it was, so callers must test the pointer and not
  // the length.
  EXPECT_EQ(va::get_data(texture, vexa::hash32("nothing"), &untouched), nullptr);
  EXPECT_EQ(untouched, 77u);
}

// Loaders that only read an artifact see it where it lies in the parcel:
// the same bytes get_data copies, inside the parcel's own buffer, no copy.
TEST_F(ReleaseTest, ViewDataPointsIntoTheParcelWithoutACopy) {
  // The views point into this buffer, so it must stay alive and unmoved for as long as one is in
  // use.
  const Bytes parcel = vexa::pack::write_release_parcel(sample_release());
  vexa::ByteReader reader(parcel.data(), parcel.size());
  ASSERT_TRUE(va::load_release_parcel(reader));
  const vexa::ID32 texture = vexa::hash32("texture");
  struct Case {
    const char* id;
    std::string bytes;
  };
  for (const Case& c : {Case{"hero", "hello"}, Case{"bg", "0123456789"}}) {
    uint64_t length = 0;
    const uint8_t* view = va::view_data(texture, vexa::hash32(c.id), &length);
    ASSERT_NE(view, nullptr) << c.id;
    EXPECT_GE(view, parcel.data()) << c.id;
    EXPECT_LE(view + length, parcel.data() + parcel.size()) << c.id;
    // Built from pointer and length, because other parcel bytes may follow the artifact directly,
    // with no NUL between.
    EXPECT_EQ(std::string((const char*)view, length), c.bytes) << c.id;
    EXPECT_EQ(va::view_data(texture, vexa::hash32(c.id)), view) << c.id;
  }
  uint64_t untouched = 77;
  EXPECT_EQ(va::view_data(texture, vexa::hash32("nothing"), &untouched), nullptr);
  // hero exists under texture. The lookup goes by type and id together, so asking for it as a
  // sound finds nothing.
  EXPECT_EQ(va::view_data(vexa::hash32("sound"), vexa::hash32("hero"), &untouched), nullptr);
  EXPECT_EQ(untouched, 77u);
}

// A development artifact lives in its own file: there is nothing to view,
// get_data reads it.
TEST_F(ReleaseTest, ViewDataHasNothingForDevelopmentArtifacts) {
  const std::string hero = write("hero.bin", bytes_of("hero bytes"));
  const std::string block = write("texture.block", test_block({"hero.png"}));
  vexa::pack::DevParcel p;
  p.types = {{"texture", block, {{"hero", hero}}}};
  const std::string path = write("dev.parcel", vexa::pack::write_dev_parcel(p));
  ASSERT_TRUE(va::dev_load_parcel(path.c_str()));
  const vexa::ID32 texture = vexa::hash32("texture");
  EXPECT_EQ(va::view_data(texture, vexa::hash32("hero")), nullptr);
  char* data = va::get_data(texture, vexa::hash32("hero"));
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data, "hero bytes");
  std::free(data);
}

TEST_F(ReleaseTest, HandlesAreSetAndRead) {
  const vexa::ID32 t = vexa::hash32("texture"), a = vexa::hash32("hero");
  EXPECT_EQ(va::get_handle(t, a), 0u);
  va::set_handle(t, a, 5);
  // The second value replaces the first under the same key.
  va::set_handle(t, a, 9);
  EXPECT_EQ(va::get_handle(t, a), 9u);
  EXPECT_EQ(va::get_handle(a, t), 0u);  // the key is ordered
  EXPECT_NE(va::parcel_key(t, a), va::parcel_key(a, t));
}

TEST_F(ReleaseTest, ParcelKeyIsFnv1a64OfTypeThenIdLittleEndian) {
  // FNV-1a 64 computed here byte by byte, independently of the engine's hash.
  auto fnv = [](vexa::ID32 type, vexa::ID32 id) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < 8; ++i) {
      // Bytes 0 to 3 come from the type and 4 to 7 from the id, low byte first. The type
      // 0x01020304 goes in as 04, 03, 02, 01, and at i = 5 the id 0xA0B0C0D0 gives C0.
      const uint32_t word = i < 4 ? type : id;
      // The XOR before the multiplication makes this FNV-1a. The other order is FNV-1 and gives
      // different keys.
      h ^= (word >> (8 * (i % 4))) & 0xFFu;
      // The product wraps modulo 2^64, which unsigned arithmetic guarantees and the hash relies
      // on.
      h *= 0x100000001b3ull;
    }
    return h;
  };
  const std::pair<vexa::ID32, vexa::ID32> cases[] = {
      {0, 0}, {va::kTypeScript, vexa::hash32("main")}, {0x01020304u, 0xA0B0C0D0u}, {0xFFFFFFFFu, 1}};
  for (auto [type, id] : cases) EXPECT_EQ(va::parcel_key(type, id), fnv(type, id)) << type << " " << id;
  // Handles are found under that key only.
  va::set_handle(0x01020304u, 0xA0B0C0D0u, 42);
  EXPECT_EQ(va::get_handle(0x01020304u, 0xA0B0C0D0u), 42u);
  EXPECT_EQ(va::get_handle(0xA0B0C0D0u, 0x01020304u), 0u);
}

TEST_F(ReleaseTest, BuiltInLoadersAreRegisteredOnceAndDefineBlocksAndMetadata) {
  vexa::pack::ReleaseParcel p;
  const std::string def = "block = { fields = [ { name = \"hp\" type = \"float32\" } ] }";
  p.types = {
      {vexa::pack::kBlockDefTypeName, {}, {{"enemy", bytes_of(def)}}},
      {vexa::pack::kAssetMetaTypeName, {}, {{"meta", test_block({"hero.png", "bg.png", "x.png"})}}},
  };
  // The pack tool has names for these types and the engine has ids. A name that hashed to another
  // id would not reach the built-in loader.
  ASSERT_EQ(vexa::hash32(vexa::pack::kBlockDefTypeName), va::kTypeBlockDef);
  ASSERT_EQ(vexa::hash32(vexa::pack::kAssetMetaTypeName), va::kTypeAssetMeta);
  const Bytes parcel = vexa::pack::write_release_parcel(p);
  for (int round = 1; round <= 2; ++round) {
    vexa::ByteReader reader(parcel.data(), parcel.size());
    ASSERT_TRUE(va::load_release_parcel(reader));
    // One metadata read per parcel: the loader is not registered again.
    EXPECT_EQ(g_block_reads, round);
  }
  EXPECT_TRUE(vexa::blocks::has(vexa::hash32("enemy")));
  // The metadata block is not filed under its artifact name "meta": the type id serves as both
  // halves of the key.
  const uint32_t meta = va::get_handle(va::kTypeAssetMeta, va::kTypeAssetMeta);
  ASSERT_NE(meta, 0u);
  EXPECT_EQ(meta, va::asset_meta_block());
  // Three and not six after two loads: the second block takes the place of the first, and
  // instances do not add up.
  EXPECT_EQ(vexa::blocks::instance_count(meta), 3);
}

TEST_F(ReleaseTest, MetadataThatIsNotABlockIsRefused) {
  vexa::pack::ReleaseParcel p;
  p.types = {{vexa::pack::kAssetMetaTypeName, {}, {{"meta", bytes_of("not a block")}}}};
  const Bytes parcel = vexa::pack::write_release_parcel(p);
  vexa::ByteReader reader(parcel.data(), parcel.size());
  // The load itself succeeds. The bytes do not start with a block's magic, so the reader is not
  // called and no metadata block is set.
  EXPECT_TRUE(va::load_release_parcel(reader));
  EXPECT_EQ(g_block_reads, 0);
  EXPECT_EQ(va::asset_meta_block(), 0u);
}

TEST_F(ReleaseTest, InvalidBlockGivesAnEmptyAssetListAndLoadersStillRun) {
  vexa::pack::ReleaseParcel p;
  p.types = {{"texture", bytes_of("garbage bytes"), {{"hero", bytes_of("h")}}}};
  std::vector<Call> calls;
  va::register_loader(vexa::hash32("texture"), recorder(calls, "texture"));
  const Bytes parcel = vexa::pack::write_release_parcel(p);
  vexa::ByteReader reader(parcel.data(), parcel.size());
  // A block that is present but unreadable costs the type its asset list and not the whole load. A
  // block file that cannot be found does end a development load.
  ASSERT_TRUE(va::load_release_parcel(reader));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].assets.empty());
  EXPECT_EQ(calls[0].artifacts, hashes({"hero"}));
  EXPECT_EQ(va::get_block(vexa::hash32("texture")), 0u);
}

TEST_F(ReleaseTest, UnregisteredLoadersNoLongerRunAndFreeTheirPlace) {
  std::vector<Call> calls;
  const uint32_t texture = va::register_loader(vexa::hash32("texture"), recorder(calls, "texture"));
  const uint32_t all = va::register_loader(va::kLoaderAllTypes, recorder(calls, "*"));
  ASSERT_NE(texture, 0u);
  va::unregister_loader(texture);
  va::unregister_loader(texture);  // gone already: nothing
  va::unregister_loader(0);
  const Bytes parcel = vexa::pack::write_release_parcel(sample_release());
  vexa::ByteReader reader(parcel.data(), parcel.size());
  ASSERT_TRUE(va::load_release_parcel(reader));
  for (const Call& c : calls) EXPECT_EQ(c.who, "*");
  // One call for texture and one for sound, both from the loader for all types.
  EXPECT_EQ(calls.size(), 2u);
  va::unregister_loader(all);
  // More registrations than the pool has indices, each removed again: the
  // pool reuses the freed places and never runs out.
  for (uint32_t i = 0; i < (1u << 21) + 64; ++i) {
    const uint32_t h = va::register_loader(vexa::hash32("texture"), recorder(calls, "texture"));
    ASSERT_NE(h, 0u) << i;
    va::unregister_loader(h);
  }
}

TEST_F(ReleaseTest, DevelopmentParcelRecordsPathsAndReadsBlockFiles) {
  const std::string hero = write("hero.bin", bytes_of("hero bytes"));
  const std::string main = write("main.wren", bytes_of("Sys.print(1)"));
  const std::string block = write("texture.block", test_block({"hero.png"}));
  vexa::pack::DevParcel p;
  // No file is written for boom. The load still succeeds, because it records artifact paths and
  // leaves the files to be opened when get_data asks for them.
  p.types = {{"texture", block, {{"hero", hero}}}, {"sound", "", {{"boom", (dir_ / "missing.ogg").string()}}}};
  p.scripts = {{"main", main}};
  const std::string path = write("dev.parcel", vexa::pack::write_dev_parcel(p));

  std::vector<Call> calls;
  va::register_loader(va::kLoaderAllTypes, recorder(calls, "*"));
  ASSERT_TRUE(va::dev_load_parcel(path.c_str(), recorder(calls, "callback")));
  const vexa::ID32 texture = vexa::hash32("texture"), sound = vexa::hash32("sound");
  // The parcel also holds the script main, yet no loader is called for it: the four calls cover
  // the two types.
  const std::vector<Call> expected = {
      {"callback", texture, hashes({"hero.png"}), hashes({"hero"})}, {"*", texture, hashes({"hero.png"}), hashes({"hero"})},
      {"callback", sound, {}, hashes({"boom"})},                     {"*", sound, {}, hashes({"boom"})},
  };
  EXPECT_EQ(calls, expected);
  EXPECT_NE(va::get_block(texture), 0u);
  EXPECT_EQ(va::get_block(sound), 0u);  // block path length 0: no block

  // Artifacts are read from their files when asked, into a fresh buffer each time.
  uint64_t length = 0;
  char* data = va::get_data(texture, vexa::hash32("hero"), &length);
  ASSERT_NE(data, nullptr);
  // The size of the file, without the NUL that get_data puts behind it.
  EXPECT_EQ(length, 10u);
  EXPECT_STREQ(data, "hero bytes");
  std::free(data);
  EXPECT_EQ(va::get_data(sound, vexa::hash32("boom")), nullptr);  // the file does not exist
  // Scripts are not listed under a type of the parcel; they are reached through kTypeScript.
  char* script = va::get_data(va::kTypeScript, vexa::hash32("main"));
  ASSERT_NE(script, nullptr);
  EXPECT_STREQ(script, "Sys.print(1)");
  std::free(script);
}

TEST_F(ReleaseTest, DevelopmentParcelsRegisterTheMetadataLoaderOnce) {
  const std::string meta = write("meta.block", test_block({"a"}));
  vexa::pack::DevParcel p;
  p.types = {{vexa::pack::kAssetMetaTypeName, "", {{"meta", meta}}}};
  const std::string path = write("dev.parcel", vexa::pack::write_dev_parcel(p));
  ASSERT_TRUE(va::dev_load_parcel(path.c_str()));
  EXPECT_EQ(g_block_reads, 1);
  ASSERT_TRUE(va::dev_load_parcel(path.c_str()));
  // A count of 3 here would mean that the second load had registered the loader again.
  EXPECT_EQ(g_block_reads, 2);
  EXPECT_NE(va::get_handle(va::kTypeAssetMeta, va::kTypeAssetMeta), 0u);
}

TEST_F(ReleaseTest, DevelopmentParcelWithAMissingBlockFileEndsTheLoad) {
  vexa::pack::DevParcel p;
  p.types = {{"texture", (dir_ / "missing.block").string(), {}}, {"sound", "", {}}};
  const std::string path = write("dev.parcel", vexa::pack::write_dev_parcel(p));
  std::vector<Call> calls;
  va::register_loader(va::kLoaderAllTypes, recorder(calls, "*"));
  EXPECT_FALSE(va::dev_load_parcel(path.c_str()));
  // texture comes first and its block file is missing, so the load stops before the loaders of
  // texture run and does not reach sound.
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(va::dev_load_parcel((dir_ / "no-such.parcel").string().c_str()));
}

TEST_F(ReleaseTest, CompiledBlocksAreReadByTheBlockStore) {
  va::set_block_reader(nullptr);  // the block store's own reader
  const uint32_t source = vexa::blocks::create(vexa::id32(kTestBlockType));
  vexa::blocks::add(source, vexa::hash32("hero.png"));
  vexa::blocks::add(source, vexa::hash32("bg.png"));
  uint64_t size = 0;
  uint8_t* compiled = vexa::blocks::compile_to_bytes(source, &size);
  ASSERT_NE(compiled, nullptr);
  const Bytes block(compiled, compiled + size);
  // The compiled bytes belong to the caller and go back to the default allocator. The rest of the
  // test works on the copy in block.
  vx::memory::default_allocator().deallocate(compiled);

  vexa::pack::ReleaseParcel p;
  p.types = {{"texture", block, {}}};
  std::vector<Call> calls;
  va::register_loader(vexa::hash32("texture"), recorder(calls, "texture"));
  const Bytes parcel = vexa::pack::write_release_parcel(p);
  vexa::ByteReader reader(parcel.data(), parcel.size());
  ASSERT_TRUE(va::load_release_parcel(reader));
  ASSERT_EQ(calls.size(), 1u);
  // The assets keep the order in which they were added, through compiling and loading.
  EXPECT_EQ(calls[0].assets, hashes({"hero.png", "bg.png"}));
  const uint32_t loaded = va::get_block(vexa::hash32("texture"));
  ASSERT_NE(loaded, 0u);
  // Loading makes a new block even though source is still alive in the same store.
  EXPECT_NE(loaded, source);

  // The same block from a file of a development parcel.
  const std::string path = write("texture.block", block);
  vexa::pack::DevParcel dev;
  dev.types = {{"texture", path, {}}};
  // The texture loader stays registered from one load to the next. With the list cleared, the call
  // below can only come from the development parcel.
  calls.clear();
  // The temporary path string lives until the end of the full expression, so c_str() stays valid
  // during the load.
  ASSERT_TRUE(va::dev_load_parcel(write("dev.parcel", vexa::pack::write_dev_parcel(dev)).c_str()));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].assets, hashes({"hero.png", "bg.png"}));
}

namespace {

// Keeps the lines that start with the assets prefix, in their order, so output from other modules
// does not disturb the comparison.
std::vector<std::string> asset_lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    // Text after the last newline counts as a line too; at then becomes size + 1, which ends the
    // loop.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    // With position 0, rfind can match at the start of the line alone, which makes it a
    // starts-with test.
    if (line.rfind("vexa / assets / ", 0) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace

TEST_F(ReleaseTest, ReleaseAndDevelopmentReadsLogTheirLines) {
  vexa::pack::ReleaseParcel p;
  p.types = {{"texture", test_block({"hero.png"}), {{"hero", bytes_of("h")}}},
             {"sound", {}, {}},
             {"broken", bytes_of("garbage"), {}}};
  const Bytes parcel = vexa::pack::write_release_parcel(p);
  vexa::ByteReader reader(parcel.data(), parcel.size());
  // Empties the log before the capture starts, so that earlier lines do not end up in it. The
  // flush after the load brings the load's own lines out before the captured text is taken.
  vexa::log::flush();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(va::load_release_parcel(reader));
  vexa::log::flush();
  // The block's number is assigned during the load, so the expected lines can be put together only
  // afterwards.
  const std::string block = std::to_string(va::get_block(vexa::hash32("texture")));
  // sound has no block and gets no line about one, while broken has unreadable bytes and gets the
  // missing or invalid line. Both still report their artifact count.
  const std::vector<std::string> release_expected = {
      "vexa / assets / dev / loading release parcel, 3 types",
      "vexa / assets / release /  - found type texture",
      "vexa / assets / release /    - found block " + block + ", contains 1 assets",
      "vexa / assets / release /    - found 1 artifacts",
      "vexa / assets / release /  - found type sound",
      "vexa / assets / release /    - found 0 artifacts",
      "vexa / assets / release /  - found type broken",
      "vexa / assets / release /    - missing or invalid block for `broken`!",
      "vexa / assets / release /    - found 0 artifacts",
  };
  EXPECT_EQ(asset_lines(testing::internal::GetCapturedStdout()), release_expected);

  const std::string hero = write("hero.bin", bytes_of("hero bytes"));
  const std::string main = write("main.wren", bytes_of("Sys.print(1)"));
  const std::string block_path = write("texture.block", test_block({"hero.png"}));
  vexa::pack::DevParcel d;
  d.types = {{"texture", block_path, {{"hero", hero}}}};
  d.scripts = {{"main", main}};
  const std::string path = write("dev.parcel", vexa::pack::write_dev_parcel(d));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(va::dev_load_parcel(path.c_str()));
  vexa::log::flush();
  const std::string dev_block = std::to_string(va::get_block(vexa::hash32("texture")));
  // Development lines add the path of the block and of each artifact. Scripts form a last group
  // with a count of their own and no type line.
  const std::vector<std::string> dev_expected = {
      "vexa / assets / dev / loading dev parcel, 1 types",
      "vexa / assets / dev /  - found type texture",
      "vexa / assets / dev /    - found block " + dev_block + " at " + block_path + ", contains 1 assets",
      "vexa / assets / dev /    - found 1 artifacts",
      "vexa / assets / dev /      - found artifact hero at " + hero,
      "vexa / assets / dev /    - found 1 artifacts",
      "vexa / assets / dev /      - found script artifact main at " + main,
  };
  EXPECT_EQ(asset_lines(testing::internal::GetCapturedStdout()), dev_expected);
}
