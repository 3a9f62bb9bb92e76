// Runs the asset parcel fuzz target on seeds made by the packing library and
// on a fixed, bounded series of mutations of them (with the sanitizers in
// every test run).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/asset_parcel.cpp"
#include "tools/pack/assets_parcels.h"
#include "tools/pack/vexa.pack.h"

namespace {

using vexa::pack::Bytes;

// Feeds the fuzz target with well-formed inputs and then with damaged copies of them. `seeds`
// packs small parcels and databases, and `seed` turns each into the target's form, a selector byte
// followed by the body. The test replays these as they are and then runs 6000 mutated ones from a
// generator with a fixed start, so each run tries the same inputs. The check is that the target
// returns 0; a bad memory access would show as a crash or a sanitizer report.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Selector byte, then the input without the magic the target puts in front.
Bytes seed(uint8_t selector, const Bytes& whole, size_t magic_length) {
  Bytes out{selector};
  // `whole` must be at least `magic_length` bytes long, or the range would start past its end.
  out.insert(out.end(), whole.begin() + (long)magic_length, whole.end());
  return out;
}

std::vector<Bytes> seeds() {
  using vexa::pack::AssetType;
  vexa::pack::DbRecord r;
  r.id = "a";
  r.ext = "png";
  r.asset = "a.png";
  r.uuid = "01234567-89ab-cdef-fedc-ba9876543210";
  r.tags = {"art", "ui"};
  // The same record goes in twice, so the parser also meets a repeated asset name and UUID.
  const Bytes cache = vexa::pack::write_asset_db({r, r});
  const std::vector<vexa::pack::Item> items = {
      {vexa::hash32("blob"), AssetType::bytes, bytes_of("payload")},
      {vexa::hash32("main"), AssetType::script, bytes_of("Sys.print(1)")},
      {vexa::hash32("cfg"), AssetType::settings, bytes_of("VOVIDUDE\0\0\0\0")},
      {vexa::hash32("img"), AssetType::image, bytes_of("VEXAIMAG")},
      {vexa::hash32("mod"), AssetType::modifier, bytes_of("m")},
  };
  const std::vector<vexa::pack::Name> names = {{vexa::hash32("blob"), "blob"}, {vexa::hash32("main"), "main"}};
  vexa::pack::ReleaseParcel rp;
  rp.database = cache;
  rp.types = {{"texture", bytes_of("VAVORIRO"), {{"hero", bytes_of("hello")}}}, {"sound", {}, {}}};
  rp.final_list = {{"final", bytes_of("12345")}, {"more", bytes_of("x")}};
  const Bytes release = vexa::pack::write_release_parcel(rp);
  vexa::pack::EntryParcel ep;
  ep.release_parcel = release;
  ep.entry_script = "main";
  ep.renderer_script = "renderer";
  ep.settings_item_id = vexa::hash32("cfg");
  ep.names = names;
  ep.items = items;
  // Selectors 0, 1 and 2 go with a magic of 4 bytes and selector 3 with one of 8. A wrong length
  // here would shift the body the target reads.
  return {
      seed(0, vexa::pack::write_asset_parcel(names, items), 4),
      seed(0, vexa::pack::write_asset_parcel({}, {}), 4),
      seed(1, vexa::pack::write_entry_parcel(ep), 4),
      seed(2, cache, 4),
      seed(3, release, 8),
      seed(3, vexa::pack::write_empty_release_parcel(), 8),
  };
}

class AssetFuzzReplay : public testing::Test {
 protected:
  void SetUp() override { vx::memory::init(16u * 1024u * 1024u); }
  void TearDown() override {
    // Sets the level back, so that one changed during the replay does not reach later tests.
    vexa::runtime::set_log_level("info");
    vx::memory::shutdown();
  }
};

TEST_F(AssetFuzzReplay, SeedsAndMutationsReadSafely) {
  const std::vector<Bytes> all = seeds();
  for (const Bytes& s : all) {
    Bytes exact = s;
    EXPECT_EQ(LLVMFuzzerTestOneInput(exact.data(), exact.size()), 0);
  }
  uint64_t state = 2024;
  auto next = [&state](uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Takes the upper bits, as the low bits of such a generator repeat after short periods. The
    // test for zero avoids a division by zero.
    return n ? (uint32_t)(state >> 33) % n : 0u;
  };
  for (int i = 0; i < 6000; ++i) {
    Bytes s = all[(size_t)i % all.size()];
    for (uint32_t k = 1 + next(6); k > 0 && s.size() > 1; --k) {
      // With 5 bytes, `next(4)` gives 0 to 3, so `at` is 1 to 4.
      const size_t at = 1 + next((uint32_t)s.size() - 1);  // keep the selector
      switch (next(5)) {
        case 0: s[at] = (uint8_t)next(256); break;
        case 1: s[at] = next(2) ? 0xFF : (uint8_t)next(70); break;  // big lengths, small counts
        case 2: s.resize(at); break;
        case 3: s.erase(s.begin() + (long)at, s.begin() + (long)std::min(s.size(), at + 1 + next(8))); break;
        default: s.insert(s.begin() + (long)at, s.begin() + (long)at, s.begin() + (long)std::min(s.size(), at + 1 + next(16))); break;
      }
    }
    Bytes exact = s;  // heap copy: no bytes after the end
    EXPECT_EQ(LLVMFuzzerTestOneInput(exact.data(), exact.size()), 0);
  }
}

}  // namespace
