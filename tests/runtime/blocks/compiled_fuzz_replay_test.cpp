// Runs the compiled-block fuzz target on real compiled blocks and on a fixed,
// bounded series of mutations of them (with the sanitizers in every test run).
// With VEXA_FUZZ_CORPUS_OUT set to a folder, the seeds are also written there
// as a starting corpus for the fuzzer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/compiled_block.cpp"

namespace {

TEST(CompiledBlockFuzzReplay, SeedsAndMutationsReadSafely) {
  vexa::blocks::init();
  compiled_block_fuzz::define_types();
  const std::vector<std::vector<uint8_t>> seeds = compiled_block_fuzz::seeds();
  vexa::blocks::shutdown();
  ASSERT_GE(seeds.size(), 4u);
  if (const char* out = std::getenv("VEXA_FUZZ_CORPUS_OUT")) {
    for (size_t i = 0; i < seeds.size(); ++i) {
      std::ofstream file(std::string(out) + "/seed" + std::to_string(i), std::ios::binary);
      file.write((const char*)seeds[i].data(), (std::streamsize)seeds[i].size());
    }
  }

  u64 state = 7;
  auto next = [&state](u32 n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return n ? (u32)(state >> 33) % n : 0u;
  };
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> s = seeds[(size_t)i % seeds.size()];
    if (i >= (int)seeds.size()) {
      // Mostly value changes, which keep the structure and reach the appliers;
      // some cuts, drops and repeats, which the checks must refuse or step over.
      for (u32 k = 1 + next(2); k > 0 && !s.empty(); --k) {
        const size_t at = next((u32)s.size());
        switch (next(9)) {
          case 0:
          case 1:
          case 2: s[at] = (uint8_t)next(256); break;
          case 3:
          case 4: s[at] = (uint8_t)(next(2) ? 0xFF : next(3)); break;  // flags, counts, lengths
          case 5:
          case 6: s.resize(at); break;
          case 7: s.erase(s.begin() + (long)at, s.begin() + (long)std::min(s.size(), at + 1 + next(8))); break;
          default: {
            const std::vector<uint8_t> piece(s.begin() + (long)at,
                                             s.begin() + (long)std::min(s.size(), at + 1 + next(24)));
            s.insert(s.begin() + (long)at, piece.begin(), piece.end());
            break;
          }
        }
      }
    }
    EXPECT_EQ(LLVMFuzzerTestOneInput(s.data(), s.size()), 0);
  }
  vexa::runtime::set_log_level("info");
}

TEST(CompiledBlockFuzzReplay, ExtremeLengthsAndCountsReadSafely) {
  vexa::blocks::init();
  compiled_block_fuzz::define_types();
  const std::vector<std::vector<uint8_t>> seeds = compiled_block_fuzz::seeds();
  vexa::blocks::shutdown();
  ASSERT_GE(seeds.size(), 4u);
  // One or two extreme fields per input, as the fuzzer's custom mutator
  // writes them, so every test run reaches the size arithmetic of each text
  // and count.
  u64 state = 11;
  auto next = [&state]() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (u32)(state >> 32);
  };
  int written = 0;
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> s = seeds[(size_t)i % seeds.size()];
    for (int k = 0; k < 1 + (i % 2); ++k) {
      bool changed = false;
      s.resize(compiled_block_fuzz::write_extreme(s.data(), s.size(), next(), &changed));
      written += changed;
    }
    EXPECT_EQ(LLVMFuzzerTestOneInput(s.data(), s.size()), 0);
  }
  EXPECT_GT(written, 2000);
  vexa::runtime::set_log_level("info");
}

}  // namespace
