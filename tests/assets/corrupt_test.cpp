// Corrupt input for every reader: truncation at every byte, counts, lengths
// and offsets that lie, too many tags and foreign magics. Each is refused with
// an error, reads nothing out of bounds (the sanitizers watch) and leaves the
// store, the databases, the name registry and the loaders untouched.

#include <cstring>
#include <functional>

#include "support/temp_folder.h"
#include "assets_fixture.h"

using namespace assets_test;
namespace va = vexa::assets;
using vexa::pack::AssetType;

namespace {

// Builds one valid sample per reader, damages a copy and runs the reader over it, then checks that
// it refused and left nothing behind. samples() pairs the bytes with a read function and a probe
// for leftovers, and the truncation and magic tests loop over those pairs. The test with false
// counts and lengths instead patches fields at computed offsets through put() and collects the
// results before running them. The fixture counts loader calls, which shows whether a refused
// release or development parcel had already begun to hand out assets.
class CorruptTest : public AssetsTest {
 protected:
  void SetUp() override {
    AssetsTest::SetUp();
    va::register_loader(va::kLoaderAllTypes, [this](vexa::ID32, vx::Array<vexa::ID32>&, vx::Array<vexa::ID32>&) {
      ++loader_calls_;
    });
  }
  int loader_calls_ = 0;
};

// Each sample: valid bytes, the reader run over a buffer, and a test of whether
// the reader left anything behind.
struct Sample {
  const char* name;
  Bytes bytes;
  std::function<bool(const Bytes&)> read;     // true when accepted
  std::function<bool()> left_something;
};

const char* const kNameInParcel = "corrupt-test-name";

Bytes asset_parcel() {
  return vexa::pack::write_asset_parcel({{vexa::hash32(kNameInParcel), kNameInParcel}},
                                        {{vexa::hash32("blob"), AssetType::bytes, bytes_of("payload")},
                                         {vexa::hash32("main"), AssetType::script, bytes_of("code")}});
}

// Returns the complete entry parcel, release part included; the reading function in samples()
// skips to the tail itself.
Bytes entry_tail() {
  // The start-up parcel's header and tables, read from offset 12 + release length.
  vexa::pack::EntryParcel p;
  p.release_parcel = vexa::pack::write_empty_release_parcel();
  p.entry_script = "main";
  p.renderer_script = "render";
  p.settings_item_id = vexa::hash32("cfg");
  p.names = {{vexa::hash32(kNameInParcel), kNameInParcel}};
  p.items = {{vexa::hash32("cfg"), AssetType::settings, bytes_of("VOVIDUDE")}};
  return vexa::pack::write_entry_parcel(p);
}

// The tag count is a parameter so that the same cache can be built with 65 tags, which the reader
// must refuse although all its lengths are true.
Bytes asdb(int tags = 2) {
  vexa::pack::DbRecord r;
  r.id = "a";
  r.ext = "png";
  r.asset = "a.png";
  r.uuid = "01234567-89ab-cdef-fedc-ba9876543210";
  for (int i = 0; i < tags; ++i) r.tags.push_back("tag" + std::to_string(i));
  vexa::pack::DbRecord folder;
  folder.folder = true;
  folder.asset = "dir/";
  folder.uuid = r.uuid;
  folder.tags = {"last"};
  return vexa::pack::write_asset_db({folder, r});
}

// The block of "texture" is 12 bytes and its one artifact is named "hero"; the offsets in the test
// of false lengths are computed from these sizes, so changing them here moves the fields there.
// "sound" covers a type without block or artifacts.
Bytes release(const Bytes& cache) {
  vexa::pack::ReleaseParcel p;
  p.database = cache;
  p.types = {{"texture", bytes_of("VAVORIRO...."), {{"hero", bytes_of("hello")}}}, {"sound", {}, {}}};
  p.final_list = {{"final", bytes_of("12345")}};
  return vexa::pack::write_release_parcel(p);
}

// The listed files need not exist: the uncut parcel is expected to load all the same, so
// acceptance depends on the parcel's own bytes.
Bytes dev() {
  vexa::pack::DevParcel p;
  p.types = {{"texture", "", {{"hero", "/nonexistent/hero.bin"}}}};
  p.scripts = {{"main", "/nonexistent/main.wren"}};
  return vexa::pack::write_dev_parcel(p);
}

template <typename T>
void put(Bytes& b, size_t at, T v) {
  // ASSERT_LE returns from put() only, not from the test, and needs a void function. After a
  // failure the bytes stay unpatched.
  ASSERT_LE(at + sizeof(T), b.size());
  // Copied bytewise because the fields are not all aligned for their type, such as the 64-bit text
  // length at offset 12.
  std::memcpy(b.data() + at, &v, sizeof(T));
}

bool store_changed() {
  return va::has_bytes(vexa::hash32("blob")) || va::has_script(vexa::hash32("main")) ||
         vexa::names::get(vexa::hash32(kNameInParcel)) != nullptr;
}

// The probes keep the pointer to the counter, so the fixture's counter must outlive the returned
// samples.
std::vector<Sample> samples(int* loader_calls) {
  std::vector<Sample> out;
  out.push_back({"asset parcel", asset_parcel(),
                 [](const Bytes& b) { return va::load_parcel(b.data(), b.size()); }, store_changed});
  {
    const Bytes full = entry_tail();
    out.push_back({"entry header", full,
                   [](const Bytes& b) {
                     uint64_t release_length = 0;
                     // The length is read from bytes 4 to 11, so a shorter buffer has to be turned
                     // away first.
                     if (b.size() < 12) return false;
                     std::memcpy(&release_length, b.data() + 4, 8);
                     if (12 + release_length > b.size()) return false;
                     vexa::ByteReader reader(b.data(), b.size());
                     reader.offset = 12 + release_length;
                     va::ParcelStringPair header;
                     vx::Array<va::ParcelItem> items(vx::memory::default_allocator());
                     const bool ok = va::parcel_read_string_pair(header, vx::memory::default_allocator(), reader, items);
                     // A refusal must also leave the entry text null and the item list empty.
                     const bool clean = ok || (header.entry_script == nullptr && items.size == 0);
                     vx::memory::default_allocator().deallocate(header.entry_script);
                     vx::memory::default_allocator().deallocate(header.renderer_script);
                     // A refusal that left something in the header or list is reported as
                     // accepted, so the tests that expect false fail on it as well.
                     return ok || !clean;
                   },
                   store_changed});
  }
  out.push_back({"database cache", asdb(),
                 [](const Bytes& b) {
                   vexa::ByteReader r(b.data(), b.size());
                   return va::db_parse(r) != 0;
                 },
                 [] { return va::db_default() != 0; }});
  out.push_back({"release parcel", release(asdb()),
                 [](const Bytes& b) {
                   vexa::ByteReader r(b.data(), b.size());
                   return va::load_release_parcel(r);
                 },
                 [loader_calls] { return *loader_calls != 0 || va::db_default() != 0; }});
  out.push_back({"development parcel", dev(),
                 [](const Bytes& b) {
                   const vexa::test::TempFolder folder("vexa-corrupt");
                   const std::string path = folder.file("corrupt_dev.parcel");
                   // Answers accepted when the file cannot be written, so the refusal tests fail
                   // instead of passing without having run the reader.
                   if (!vexa::pack::write_file(path, b)) return true;
                   return va::dev_load_parcel(path.c_str());
                 },
                 [loader_calls] { return *loader_calls != 0; }});
  return out;
}

TEST_F(CorruptTest, TheSamplesAreAccepted) {
  // The uncut samples are read (in a fresh store each, so the checks below mean something).
  for (const Sample& s : samples(&loader_calls_)) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(s.read(s.bytes));
  }
}

TEST_F(CorruptTest, TruncationAtEveryByteIsRefused) {
  for (const Sample& s : samples(&loader_calls_)) {
    SCOPED_TRACE(s.name);
    // Shorter cuts of the entry sample would be stopped by the length checks in its own reading
    // function and never reach the header reader.
    const size_t from = std::strcmp(s.name, "entry header") == 0 ? 12 + vexa::pack::write_empty_release_parcel().size() : 0;
    for (size_t cut = from; cut < s.bytes.size(); ++cut) {
      // A separate copy ends exactly at the cut, so the sanitizers notice a read past it; a
      // shorter length over the full buffer would hide one.
      const Bytes part(s.bytes.begin(), s.bytes.begin() + cut);
      // Stops at the first accepted cut, because what it left in the store would spoil the checks
      // for all later cuts.
      ASSERT_FALSE(s.read(part)) << "cut at " << cut;
      ASSERT_FALSE(s.left_something()) << "cut at " << cut;
    }
  }
}

TEST_F(CorruptTest, LyingCountsLengthsAndOffsetsAreRefused) {
  struct Lie {
    const char* name;
    std::function<bool(const Bytes&)> read;
    Bytes bytes;
  };
  auto parcel_reader = [](const Bytes& b) { return va::load_parcel(b.data(), b.size()); };
  auto cache_reader = [](const Bytes& b) {
    vexa::ByteReader r(b.data(), b.size());
    return va::db_parse(r) != 0;
  };
  auto release_reader = [](const Bytes& b) {
    vexa::ByteReader r(b.data(), b.size());
    return va::load_release_parcel(r);
  };
  std::vector<Lie> lies;
  {
    // Asset parcel: name count, the name's length, item count, an item's length and offset.
    const Bytes good = asset_parcel();
    const size_t name_len_at = 12;
    const size_t item_count_at = 4 + 4 + 8 + 20 + 8;  // name entry is 8 + 17 + 3 pad
    // Checks the computed offset 44 against the known number of items, so a change of layout is
    // noticed here and the patches do not land on other fields.
    ASSERT_EQ(good[item_count_at], 2);
    Bytes b = good; put<uint32_t>(b, 4, 0xFFFFFFFFu); lies.push_back({"name count", parcel_reader, b});
    b = good; put<uint32_t>(b, name_len_at, 0x7FFFFFF0u); lies.push_back({"name length", parcel_reader, b});
    // At 28 bytes an entry, 1000 items would need 28000 bytes, far more than the sample holds.
    b = good; put<uint32_t>(b, item_count_at, 1000); lies.push_back({"item count", parcel_reader, b});
    b = good; put<uint64_t>(b, item_count_at + 4 + 12, 1ull << 62); lies.push_back({"item length", parcel_reader, b});
    // This offset is 2^64 - 3. Added to the first payload's 7 bytes it wraps to 4, which looks
    // inside the parcel, so a reader that only compares the sum with the size would accept it.
    b = good; put<uint64_t>(b, item_count_at + 4 + 20, ~0ull - 2); lies.push_back({"item offset", parcel_reader, b});
  }
  {
    // Database cache: record count, a text length, a tag count.
    const Bytes good = asdb();
    // The cache holds two records, so the third would have to be read from beyond its end.
    Bytes b = good; put<uint32_t>(b, 4, 3); lies.push_back({"record count", cache_reader, b});
    b = good; put<uint64_t>(b, 12, 1ull << 40); lies.push_back({"text length", cache_reader, b});
    // The text starts at 20, and 20 + (2^64 - 2) wraps to 18, a position inside the cache; the
    // 2^40 case above is merely too large.
    b = good; put<uint64_t>(b, 12, ~0ull - 1); lies.push_back({"wrapping text length", cache_reader, b});
    lies.push_back({"65 tags", cache_reader, asdb(65)});
  }
  {
    // Release parcel: cache length, type count, block length, artifact count and length, final count.
    const Bytes cache = asdb();
    const Bytes good = release(cache);
    const size_t types_at = 16 + cache.size();
    const size_t block_at = types_at + 8 + 8 + 8;  // type count, text "texture" (8 + 7 + 1)
    // Skips the block's 8-byte length and its 12 bytes.
    const size_t artifacts_at = block_at + 8 + 12;
    // The cache starts at 16, so a length equal to the whole parcel reaches 16 bytes past its end.
    Bytes b = good; put<uint64_t>(b, 8, good.size()); lies.push_back({"cache length", release_reader, b});
    b = good; put<uint64_t>(b, types_at, 1ull << 50); lies.push_back({"type count", release_reader, b});
    b = good; put<int64_t>(b, block_at, (int64_t)1 << 40); lies.push_back({"block length", release_reader, b});
    b = good; put<uint64_t>(b, artifacts_at, 7); lies.push_back({"artifact count", release_reader, b});
    // The artifact's length follows the count (8) and the text "hero" (8 + 4, no pad needed).
    b = good; put<uint64_t>(b, artifacts_at + 8 + 12, ~0ull); lies.push_back({"artifact length", release_reader, b});
    // Counted back from the end: 5 payload bytes, their length (8), the text "final" padded to 8,
    // its length (8) and the count itself (8), 37 bytes in all.
    b = good; put<uint64_t>(b, good.size() - 8 - 5 - 8 - 8 - 8, 2); lies.push_back({"final count", release_reader, b});
    // All sizes are true here; the fault lies inside the embedded cache, and it must make the
    // whole release parcel refused.
    lies.push_back({"release with 65 tags", release_reader, release(asdb(65))});
  }
  {
    // Development parcel: type count, a text length, block path length, artifact count, script count.
    auto dev_reader = [](const Bytes& b) {
      const vexa::test::TempFolder folder("vexa-corrupt");
      const std::string path = folder.file("corrupt_dev_lie.parcel");
      if (!vexa::pack::write_file(path, b)) return true;
      return va::dev_load_parcel(path.c_str());
    };
    const Bytes good = dev();
    const size_t type_count_at = 8, name_at = 16, block_path_at = 32, artifacts_at = 36, scripts_at = 88;
    uint64_t v64 = 0;
    uint32_t v32 = 0;
    // The offsets above are plain numbers, so each is first checked against the value dev() is
    // known to put there.
    std::memcpy(&v64, good.data() + type_count_at, 8);
    ASSERT_EQ(v64, 1u);
    std::memcpy(&v64, good.data() + name_at, 8);
    ASSERT_EQ(v64, 7u);  // "texture"
    std::memcpy(&v32, good.data() + block_path_at, 4);
    ASSERT_EQ(v32, 0u);
    std::memcpy(&v64, good.data() + artifacts_at, 8);
    ASSERT_EQ(v64, 1u);
    std::memcpy(&v64, good.data() + scripts_at, 8);
    ASSERT_EQ(v64, 1u);
    Bytes b = good; put<uint64_t>(b, type_count_at, 1ull << 50); lies.push_back({"dev type count", dev_reader, b});
    // The name's text starts at 24, and 24 + (2^64 - 4) wraps back to 20.
    b = good; put<uint64_t>(b, name_at, ~0ull - 3); lies.push_back({"dev text length", dev_reader, b});
    b = good; put<uint32_t>(b, block_path_at, 0xFFFFFFFFu); lies.push_back({"dev block path length", dev_reader, b});
    b = good; put<uint64_t>(b, artifacts_at, 7); lies.push_back({"dev artifact count", dev_reader, b});
    b = good; put<uint64_t>(b, scripts_at, 5); lies.push_back({"dev script count", dev_reader, b});
  }
  // All cases share one store and nothing is reset between them, so leftovers of one case would
  // also show in the cases after it.
  for (const Lie& lie : lies) {
    SCOPED_TRACE(lie.name);
    EXPECT_FALSE(lie.read(lie.bytes));
    EXPECT_FALSE(store_changed());
    EXPECT_EQ(va::db_default(), 0u);
    EXPECT_EQ(loader_calls_, 0);
  }
}

TEST_F(CorruptTest, ForeignMagicsAreRefused) {
  for (const Sample& s : samples(&loader_calls_)) {
    SCOPED_TRACE(s.name);
    Bytes b = s.bytes;
    // Index 2 lies within the four-byte magic; 0 is used only as the mark for skipping a sample.
    const size_t at = std::strcmp(s.name, "entry header") == 0 ? 0 : 2;
    if (at == 0) continue;  // the entry parcel's own magic is start-up's
    b[at] ^= 0x20;
    EXPECT_FALSE(s.read(b));
    EXPECT_FALSE(s.left_something());
  }
  // Three bytes are too few to hold the four-byte magic.
  EXPECT_FALSE(va::load_parcel("VEX", 3));
  vexa::ByteReader empty(nullptr, 0);
  EXPECT_FALSE(va::load_release_parcel(empty));
  EXPECT_EQ(va::db_parse(empty), 0u);
}

}  // namespace
