// Runs the settings item fuzz target on its seed corpus and on a fixed,
// bounded series of mutations of it (with the sanitizers in every test run).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/settings_bytes.cpp"

namespace {

TEST(SettingsFuzzReplay, SeedsAndMutationsApplySafely) {
  std::vector<std::string> seeds;
  const auto dir = std::filesystem::path(VEXA_SOURCE_DIR) / "tests/runtime/settings_sources/corpus";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GE(seeds.size(), 4u);
  u64 state = 99;
  auto next = [&state](u32 n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return n ? (u32)(state >> 33) % n : 0u;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string s = seeds[(size_t)i % seeds.size()];
    if (i >= (int)seeds.size()) {
      for (u32 k = 1 + next(6); k > 0 && !s.empty(); --k) {
        const size_t at = next((u32)s.size());
        switch (next(4)) {
          case 0: s[at] = (char)next(256); break;
          case 1: s[at] = (char)(next(2) ? 0xFF : next(8)); break;  // small type codes, big lengths
          case 2: s.resize(at); break;
          default: s.insert(at, s.substr(at, 1 + next(24))); break;
        }
      }
    }
    std::vector<uint8_t> exact(s.begin(), s.end());
    EXPECT_EQ(LLVMFuzzerTestOneInput(exact.data(), exact.size()), 0);
  }
  vexa::runtime::set_log_level("info");
}

}  // namespace
