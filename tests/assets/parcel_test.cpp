/*
 * Builds an entry parcel in memory with the pack tool, reads it back through the asset store and
 * checks good and damaged input. Each test that reads an entry parcel takes the embedded release
 * parcel's length from byte 4, places a ByteReader behind that parcel, reads the string pair and
 * the item table, and can then load the items from the same buffer. The fixture starts memory,
 * names and assets before each test and stops them in reverse order, so whatever the tests take
 * from the engine's allocator must be released before a test ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "assets/vexa.assets.h"
#include "assets/vexa.assets.pad.h"
#include "tools/pack/vexa.pack.h"
#include "vexa.names.h"
#include "vx/memory.h"

namespace {

class ParcelTest : public testing::Test {
 protected:
  void SetUp() override {
    vx::memory::init(1u << 20);
    vexa::names::init();
    vexa::assets::init();
  }
  void TearDown() override {
    vexa::assets::unload_all();
    vexa::names::destroy();
    vx::memory::shutdown();
  }
};

vexa::pack::Bytes bytes_of(const std::string& s) { return vexa::pack::Bytes(s.begin(), s.end()); }

vexa::pack::EntryParcel sample_parcel() {
  vexa::pack::EntryParcel p;
  p.release_parcel = vexa::pack::write_empty_release_parcel();
  p.entry_script = "game/main";          // length 9: three pad bytes follow
  p.renderer_script = "game/rend";       // a multiple of 4 would have none
  p.settings_item_id = vexa::hash32("settings");
  // Two of the four item ids get a name. "blob" stays out of this list, and
  // ItemOutsideTheParcelIsRefused counts on that when it searches for the id.
  p.names = {{vexa::hash32("settings"), "settings"}, {vexa::hash32("game/main"), "game/main"}};
  p.items = {
      {vexa::hash32("game/main"), vexa::pack::AssetType::script, bytes_of("System.print(1)")},
      {vexa::hash32("settings"), vexa::pack::AssetType::settings, bytes_of("VOVIDUDE")},
      {vexa::hash32("other"), vexa::pack::AssetType::settings, bytes_of("VOVIDUDE2")},
      {vexa::hash32("blob"), vexa::pack::AssetType::bytes, bytes_of("\x01\x02\x03")},
  };
  return p;
}

}  // namespace

TEST_F(ParcelTest, EntryHeaderAndItemsRoundTrip) {
  const auto bytes = vexa::pack::write_entry_parcel(sample_parcel());
  ASSERT_EQ(std::memcmp(bytes.data(), "VEXA", 4), 0);
  uint64_t release_length = 0;
  std::memcpy(&release_length, bytes.data() + 4, 8);
  vexa::ByteReader reader(bytes.data(), bytes.size());
  // The magic takes 4 bytes and the length 8, so the release parcel starts at 12 and the entry
  // header follows its last byte.
  reader.offset = 12 + release_length;

  vexa::assets::ParcelStringPair header;
  vx::Array<vexa::assets::ParcelItem> items(vx::memory::default_allocator());
  ASSERT_TRUE(vexa::assets::parcel_read_string_pair(header, vx::memory::default_allocator(), reader, items));
  EXPECT_STREQ(header.entry_script, "game/main");
  EXPECT_STREQ(header.renderer_script, "game/rend");
  EXPECT_EQ(header.entry_id, vexa::hash32("game/main"));
  EXPECT_EQ(header.settings_id, vexa::hash32("settings"));
  ASSERT_EQ(vx::array::size(items), 4u);
  EXPECT_EQ(items.data[0].type, vexa::assets::kAssetScript);
  EXPECT_EQ(items.data[3].length, 3u);
  // Names are recorded so that their ids print.
  EXPECT_STREQ(vexa::names::get_or_unknown(vexa::hash32("game/main")), "game/main");

  vexa::assets::load_parcel_items(items, header, bytes.data(), bytes.size());
  // The script is stored unscrambled and NUL-terminated.
  ASSERT_TRUE(vexa::assets::has_script(vexa::hash32("game/main")));
  const auto script = vexa::assets::get_script(vexa::hash32("game/main"));
  // The 15 characters of the script plus the NUL.
  EXPECT_EQ(script.length, 16u);
  EXPECT_STREQ(reinterpret_cast<const char*>(script.bytes), "System.print(1)");
  // The settings item start-up applied is not added; the other one is.
  EXPECT_FALSE(vexa::assets::has_settings(vexa::hash32("settings")));
  EXPECT_TRUE(vexa::assets::has_settings(vexa::hash32("other")));
  EXPECT_TRUE(vexa::assets::has_bytes(vexa::hash32("blob")));

  vx::memory::default_allocator().deallocate(header.entry_script);
  vx::memory::default_allocator().deallocate(header.renderer_script);
  vx::array::set_capacity(items, 0);
}

TEST_F(ParcelTest, ScriptPayloadIsStoredScrambled) {
  const auto bytes = vexa::pack::write_entry_parcel(sample_parcel());
  const std::string plain = "System.print(1)";
  auto scrambled = bytes_of(plain);
  // Works in place. The search below can succeed only if the packer's result does not depend on
  // where the payload lies, because here the same text is scrambled outside a parcel.
  vexa::assets::parcel_scramble(scrambled.data(), scrambled.size());
  const auto it = std::search(bytes.begin(), bytes.end(), scrambled.begin(), scrambled.end());
  EXPECT_NE(it, bytes.end());
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), plain.begin(), plain.end()), bytes.end());
}

TEST_F(ParcelTest, TruncatedParcelsAreRefused) {
  const auto full = vexa::pack::write_entry_parcel(sample_parcel());
  uint64_t release_length = 0;
  std::memcpy(&release_length, full.data() + 4, 8);
  // Every cut inside the header or the tables must fail cleanly, never read past the end.
  size_t refused = 0;
  for (size_t cut = 12 + release_length; cut < full.size(); cut += 3) {
    // A copy cut to size, rather than the full buffer with a smaller length, so no valid parcel
    // bytes follow the cut.
    vexa::pack::Bytes part(full.begin(), full.begin() + cut);
    vexa::ByteReader reader(part.data(), part.size());
    reader.offset = 12 + release_length;
    vexa::assets::ParcelStringPair header;
    vx::Array<vexa::assets::ParcelItem> items(vx::memory::default_allocator());
    const bool ok = vexa::assets::parcel_read_string_pair(header, vx::memory::default_allocator(), reader, items);
    refused += ok ? 0 : 1;
    // Released after failed reads as well: the header's strings belong to the caller whatever the
    // read returned.
    vx::memory::default_allocator().deallocate(header.entry_script);
    vx::memory::default_allocator().deallocate(header.renderer_script);
    vx::array::set_capacity(items, 0);
  }
  EXPECT_GT(refused, 0u);
}

TEST_F(ParcelTest, ItemOutsideTheParcelIsRefused) {
  auto p = sample_parcel();
  auto bytes = vexa::pack::write_entry_parcel(p);
  // Corrupt the last item's length so that its payload runs past the end.
  // The item table ends 28 bytes per item after the count; find the blob item by its id.
  const uint64_t blob_id = vexa::hash32("blob");
  // "blob" has no name and is neither the entry nor the settings id, so the first match is its row
  // in the item table.
  auto it = std::search(bytes.begin(), bytes.end(), reinterpret_cast<const uint8_t*>(&blob_id),
                        reinterpret_cast<const uint8_t*>(&blob_id) + 8);
  ASSERT_NE(it, bytes.end());
  // The lower 32 bits of 2^40 are zero, so a reader that narrowed the length to 32 bits would see
  // an empty item and accept it.
  const uint64_t huge = 1ull << 40;
  // The length follows the 8-byte id and 4 more bytes, hence 12.
  std::memcpy(&*(it + 12), &huge, 8);
  uint64_t release_length = 0;
  std::memcpy(&release_length, bytes.data() + 4, 8);
  vexa::ByteReader reader(bytes.data(), bytes.size());
  reader.offset = 12 + release_length;
  vexa::assets::ParcelStringPair header;
  vx::Array<vexa::assets::ParcelItem> items(vx::memory::default_allocator());
  EXPECT_FALSE(vexa::assets::parcel_read_string_pair(header, vx::memory::default_allocator(), reader, items));
  vx::memory::default_allocator().deallocate(header.entry_script);
  vx::memory::default_allocator().deallocate(header.renderer_script);
  vx::array::set_capacity(items, 0);
}

TEST_F(ParcelTest, ReleaseParcelMagicIsChecked) {
  const auto good = vexa::pack::write_empty_release_parcel();
  vexa::ByteReader r1(good.data(), good.size());
  EXPECT_TRUE(vexa::assets::load_release_parcel(r1));
  auto bad = good;
  bad[7] = 'X';
  vexa::ByteReader r2(bad.data(), bad.size());
  EXPECT_FALSE(vexa::assets::load_release_parcel(r2));
  vexa::ByteReader r3(good.data(), 10);
  EXPECT_FALSE(vexa::assets::load_release_parcel(r3));
}
