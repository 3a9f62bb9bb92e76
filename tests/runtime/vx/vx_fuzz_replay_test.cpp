// Runs the reader's fuzz target on its seed corpus and on a fixed, bounded
// series of mutations of it, so every test run (with the sanitizers) catches
// crashes, out-of-bounds reads and hangs that the fuzzer would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/vx_reader.cpp"

namespace {

std::vector<std::string> corpus() {
  std::vector<std::string> seeds;
  const std::filesystem::path dir = std::filesystem::path(VEXA_SOURCE_DIR) / "tests/runtime/vx/corpus";
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

struct Rng {
  u64 s;
  u32 next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return (u32)(s >> 33);
  }
  u32 below(u32 n) { return n ? next() % n : 0; }
};

// Characters the grammar gives a meaning to, and some bytes it does not
// (whole and cut UTF-8 sequences, a Latin-1 letter, a surrogate's bytes).
const char kAlphabet[] = "{}[]=:,\"/!. \t\r\n0x1e-+atrufnl\xC3\xA9\xF0\x9F\x98\x80\xFF\xE9\xED\xA0";

std::string mutate(const std::vector<std::string>& seeds, Rng& r) {
  std::string s = seeds[r.below((u32)seeds.size())];
  const u32 steps = 1 + r.below(8);
  for (u32 i = 0; i < steps; ++i) {
    const size_t at = s.empty() ? 0 : r.below((u32)s.size());
    switch (r.below(6)) {
      case 0: if (!s.empty()) s[at] = (char)r.below(256); break;
      case 1: s.insert(at, 1, kAlphabet[r.below(sizeof kAlphabet - 1)]); break;
      case 2: s.erase(at, 1 + r.below(16)); break;
      case 3: s.insert(at, s.substr(at, 1 + r.below(32))); break;
      case 4: {
        const std::string& other = seeds[r.below((u32)seeds.size())];
        s = s.substr(0, at) + other.substr(r.below((u32)other.size()));
        break;
      }
      default: s.resize(at); break;
    }
  }
  return s;
}

TEST(VXFuzzReplay, SeedsAndMutationsParseSafely) {
  const std::vector<std::string> seeds = corpus();
  ASSERT_GE(seeds.size(), 5u);
  for (const std::string& s : seeds) {
    std::vector<uint8_t> exact(s.begin(), s.end());
    EXPECT_EQ(LLVMFuzzerTestOneInput(exact.data(), exact.size()), 0);
  }
  Rng r{12345};
  int well_formed = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string s = mutate(seeds, r);
    std::vector<uint8_t> exact(s.begin(), s.end());  // heap copy: no bytes after the end
    LLVMFuzzerTestOneInput(exact.data(), exact.size());
    well_formed += vexa::vx_parse(0, s.data(), s.size()).ok() ? 1 : 0;
  }
  // The target compares trees only for texts without errors: enough of the
  // mutations must be such texts for that comparison to mean something.
  EXPECT_GT(well_formed, 2000);
}

}  // namespace
