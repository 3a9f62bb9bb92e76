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

}  // namespace
