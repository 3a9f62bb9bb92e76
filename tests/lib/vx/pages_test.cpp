// Huge-page mappings: aligned, whole, zero-filled and usable whether or not
// the kernel takes the huge-page advice.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "vx/pages.h"

namespace {

using vx::pages::kHugePageSize;

bool zero_filled(const u8* p, u64 n) {
  for (u64 i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Writes a pattern over the whole mapping and reads it back.
bool holds_a_pattern(vx::pages::Mapping& m) {
  for (u64 i = 0; i < m.size; ++i) m.data[i] = (u8)(i * 31 + (i >> 12));
  for (u64 i = 0; i < m.size; ++i)
    if (m.data[i] != (u8)(i * 31 + (i >> 12))) return false;
  return true;
}

TEST(Pages, MapsWholeHugePagesAtAHugePageBoundary) {
  // With transparent huge pages in the kernel the advice is taken, whatever
  // the system-wide mode says.
  const bool kernel_has_them = std::filesystem::exists("/sys/kernel/mm/transparent_hugepage");
  struct Case {
    u64 size, mapped;
  };
  const std::vector<Case> cases = {{1, kHugePageSize},
                                   {4096, kHugePageSize},
                                   {kHugePageSize, kHugePageSize},
                                   {kHugePageSize + 1, 2 * kHugePageSize},
                                   {5 * kHugePageSize + 123, 6 * kHugePageSize}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    vx::pages::Mapping m = vx::pages::map_huge(c.size);
    ASSERT_NE(m.data, nullptr);
    EXPECT_EQ((uintptr_t)m.data % kHugePageSize, 0u);
    EXPECT_EQ(m.size, c.mapped);
    if (kernel_has_them) {
      EXPECT_TRUE(m.huge);
    }
    EXPECT_TRUE(zero_filled(m.data, m.size));
    EXPECT_TRUE(holds_a_pattern(m));
    vx::pages::unmap(m);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.size, 0u);
    EXPECT_FALSE(m.huge);
  }
}

TEST(Pages, RefusedAdviceLeavesOrdinaryPagesThatWork) {
  // No madvise value is 1000: the kernel refuses it as it refuses the
  // huge-page advice where it has no huge pages.
  for (const int advice : {1000, -1}) {
    SCOPED_TRACE(advice);
    vx::pages::Mapping m = vx::pages::map_huge(3 * kHugePageSize - 100, advice);
    ASSERT_NE(m.data, nullptr);
    EXPECT_FALSE(m.huge);
    EXPECT_EQ((uintptr_t)m.data % kHugePageSize, 0u);
    EXPECT_EQ(m.size, 3 * kHugePageSize);
    EXPECT_TRUE(zero_filled(m.data, m.size));
    EXPECT_TRUE(holds_a_pattern(m));
    vx::pages::unmap(m);
  }
}

// Advice on a block of another allocator covers only the whole huge pages
// inside it and keeps every byte of the block as it was.
TEST(Pages, AdviceOnAHeapBlockKeepsItsContents) {
  for (u64 size : {u64(0), u64(4096), vx::pages::kHugePageSize - 1, 5 * vx::pages::kHugePageSize + 123}) {
    std::vector<u8> block(size + 1);
    for (u64 i = 0; i < block.size(); ++i) block[i] = (u8)(i * 7 + 1);
    vx::pages::advise_huge(block.data(), size);
    bool same = true;
    for (u64 i = 0; i < block.size(); ++i) same = same && block[i] == (u8)(i * 7 + 1);
    EXPECT_TRUE(same) << size;
  }
  vx::pages::advise_huge(nullptr, 1u << 22);  // nothing to advise
}

TEST(Pages, NothingIsMappedForNoBytesOrImpossibleSizes) {
  for (const u64 size : {0ull, 1ull << 60, ~0ull}) {
    SCOPED_TRACE(size);
    vx::pages::Mapping m = vx::pages::map_huge(size);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.size, 0u);
    EXPECT_FALSE(m.huge);
    vx::pages::unmap(m);  // an empty mapping is ignored
    EXPECT_EQ(m.data, nullptr);
  }
}

// Each test starts and ends with an empty keep (it is process-wide).
class PagesKeep : public testing::Test {
 protected:
  void SetUp() override { vx::pages::release_kept(); }
  void TearDown() override {
    vx::pages::release_kept();
    EXPECT_EQ(vx::pages::kept_bytes(), 0u);
  }
};

TEST_F(PagesKeep, AGivenBackMappingIsTakenAgainAsItWasLeft) {
  vx::pages::Mapping first = vx::pages::take(3 * kHugePageSize - 10);
  ASSERT_NE(first.data, nullptr);
  ASSERT_EQ(first.size, 3 * kHugePageSize);
  ASSERT_TRUE(zero_filled(first.data, first.size));
  ASSERT_TRUE(holds_a_pattern(first));
  u8* const where = first.data;
  vx::pages::give_back(first);
  EXPECT_EQ(first.data, nullptr);
  EXPECT_EQ(vx::pages::kept_bytes(), 3 * kHugePageSize);

  // A larger request cannot use it: a fresh mapping, the kept one stays.
  vx::pages::Mapping larger = vx::pages::take(4 * kHugePageSize);
  ASSERT_NE(larger.data, nullptr);
  EXPECT_NE(larger.data, where);
  EXPECT_TRUE(zero_filled(larger.data, larger.size));
  EXPECT_EQ(vx::pages::kept_bytes(), 3 * kHugePageSize);

  // A smaller one gets the kept mapping whole, with what was written there.
  vx::pages::Mapping again = vx::pages::take(kHugePageSize);
  ASSERT_EQ(again.data, where);
  EXPECT_EQ(again.size, 3 * kHugePageSize);
  EXPECT_EQ(again.data[12345], (u8)(12345 * 31 + (12345 >> 12)));
  EXPECT_EQ(vx::pages::kept_bytes(), 0u);
  vx::pages::give_back(again);
  vx::pages::give_back(larger);
  EXPECT_EQ(vx::pages::kept_bytes(), 7 * kHugePageSize);

  // The smallest kept mapping that holds a request serves it.
  vx::pages::Mapping fit = vx::pages::take(2 * kHugePageSize);
  EXPECT_EQ(fit.data, where);
  vx::pages::unmap(fit);
  EXPECT_EQ(vx::pages::kept_bytes(), 4 * kHugePageSize);
}

TEST_F(PagesKeep, TheKeepStaysWithinItsLimitKeepingTheNewest) {
  // Mapped but never touched: the sizes cost address space only.
  vx::pages::Mapping too_large = vx::pages::map_huge(vx::pages::kKeepLimit + kHugePageSize);
  ASSERT_NE(too_large.data, nullptr);
  vx::pages::give_back(too_large);
  EXPECT_EQ(too_large.data, nullptr);
  EXPECT_EQ(vx::pages::kept_bytes(), 0u);

  // Three fit the keep, a fourth does not.
  const u64 part = (vx::pages::kKeepLimit / 3) & ~(kHugePageSize - 1);
  ASSERT_GT(4 * part, vx::pages::kKeepLimit);
  u8* newest = nullptr;
  for (int i = 0; i < 5; ++i) {
    vx::pages::Mapping m = vx::pages::map_huge(part);
    ASSERT_NE(m.data, nullptr);
    newest = m.data;
    vx::pages::give_back(m);
    EXPECT_LE(vx::pages::kept_bytes(), vx::pages::kKeepLimit);
  }
  EXPECT_EQ(vx::pages::kept_bytes(), 3 * part);
  vx::pages::Mapping m = vx::pages::take(part);
  EXPECT_EQ(m.size, part);
  bool kept_newest = m.data == newest;
  vx::pages::give_back(m);
  // Taking any of the three kept, equal-sized ones is fine; the newest must be among them.
  for (int i = 0; i < 3 && !kept_newest; ++i) {
    vx::pages::Mapping k = vx::pages::take(part);
    kept_newest = k.data == newest;
    vx::pages::unmap(k);
  }
  EXPECT_TRUE(kept_newest);

  // Many small ones: the keep holds a bounded number of mappings too.
  for (int i = 0; i < 40; ++i) {
    vx::pages::Mapping s = vx::pages::map_huge(1);
    vx::pages::give_back(s);
  }
  EXPECT_LE(vx::pages::kept_bytes(), vx::pages::kKeepLimit);
  EXPECT_EQ(vx::pages::take(0).data, nullptr);
}

}  // namespace
