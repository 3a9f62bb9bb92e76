// Huge-page mappings: aligned, whole, zero-filled and usable whether or not
// the kernel takes the huge-page advice.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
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

namespace {

// Fills a block with a pattern that depends on each byte's place and a seed.
void fill(void* block, u64 size, u8 seed) {
  u8* p = (u8*)block;
  for (u64 i = 0; i < size; ++i) p[i] = (u8)(i * 13 + (i >> 11) + seed);
}

bool holds(const void* block, u64 size, u8 seed) {
  const u8* p = (const u8*)block;
  for (u64 i = 0; i < size; ++i)
    if (p[i] != (u8)(i * 13 + (i >> 11) + seed)) return false;
  return true;
}

bool at_huge_page_boundary(const void* p) { return (uintptr_t)p % kHugePageSize == 0; }

}  // namespace

// Blocks below the large size are the C heap's; at the size and above each is
// a mapping of whole huge pages. Every step keeps the contents realloc keeps.
TEST(PagesResizeBlock, SmallBlocksStayOnTheHeapLargeOnesAreMappings) {
  const u64 before = vx::pages::large_block_bytes();
  const u64 large = vx::pages::kLargeBlock;
  struct Step {
    u64 size;
    bool mapped;  // whether the block is a mapping afterwards
    u64 bytes;    // bytes mapped for it
  };
  // From the heap to a mapping, growing within and past its pages, shrinking
  // within them, and back to the heap.
  const std::vector<Step> steps = {{100, false, 0},
                                   {large - 1, false, 0},
                                   {large, true, kHugePageSize},
                                   {large + 1, true, 2 * kHugePageSize},
                                   {2 * kHugePageSize, true, 2 * kHugePageSize},
                                   {7 * kHugePageSize + 5, true, 8 * kHugePageSize},
                                   {3 * kHugePageSize, true, 3 * kHugePageSize},
                                   {large - 16, false, 0},
                                   {64, false, 0}};
  void* block = nullptr;
  u64 size = 0;
  u8 seed = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.size);
    void* resized = vx::pages::resize_block(block, step.size);
    ASSERT_NE(resized, nullptr);
    EXPECT_TRUE(holds(resized, std::min(size, step.size), seed));
    if (step.mapped) { EXPECT_TRUE(at_huge_page_boundary(resized)); }
    EXPECT_EQ(vx::pages::large_block_bytes() - before, step.bytes);
    block = resized;
    size = step.size;
    fill(block, size, ++seed);
  }
  EXPECT_EQ(vx::pages::resize_block(block, 0), nullptr);
  EXPECT_EQ(vx::pages::large_block_bytes(), before);

  // A large block made at once, freed at once.
  void* whole = vx::pages::resize_block(nullptr, 5 * kHugePageSize);
  ASSERT_NE(whole, nullptr);
  EXPECT_TRUE(at_huge_page_boundary(whole));
  EXPECT_TRUE(zero_filled((const u8*)whole, 5 * kHugePageSize));
  EXPECT_EQ(vx::pages::large_block_bytes() - before, 5 * kHugePageSize);
  EXPECT_EQ(vx::pages::resize_block(whole, 0), nullptr);
  EXPECT_EQ(vx::pages::large_block_bytes(), before);
  EXPECT_EQ(vx::pages::resize_block(nullptr, 0), nullptr);
}

// A large block whose following addresses are taken grows by moving its pages
// to a new huge-page boundary, contents and all; the old place is given back.
TEST(PagesResizeBlock, ALargeBlockWithNoRoomAfterItMovesToGrow) {
  const u64 before = vx::pages::large_block_bytes();
  void* block = vx::pages::resize_block(nullptr, 2 * kHugePageSize);
  ASSERT_NE(block, nullptr);
  fill(block, 2 * kHugePageSize, 9);
  // Take the page right after the block so it cannot grow where it is.
  void* after = (u8*)block + 2 * kHugePageSize;
  void* wall = mmap(after, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(wall, after) << "the address after the block was taken already";
  void* grown = vx::pages::resize_block(block, 6 * kHugePageSize);
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, block);
  EXPECT_TRUE(at_huge_page_boundary(grown));
  EXPECT_TRUE(holds(grown, 2 * kHugePageSize, 9));
  EXPECT_TRUE(zero_filled((const u8*)grown + 2 * kHugePageSize, 4 * kHugePageSize));
  EXPECT_EQ(vx::pages::large_block_bytes() - before, 6 * kHugePageSize);
  // The old place is free again: a fixed mapping there succeeds.
  void* old = mmap(block, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  EXPECT_EQ(old, block);
  if (old != MAP_FAILED) munmap(old, 4096);
  munmap(wall, 4096);
  fill(grown, 6 * kHugePageSize, 10);
  EXPECT_EQ(vx::pages::resize_block(grown, 0), nullptr);
  EXPECT_EQ(vx::pages::large_block_bytes(), before);
}

// A heap block that happens to start at a huge-page boundary is still the
// heap's: resizing and freeing it go to the heap.
TEST(PagesResizeBlock, AHeapBlockAtAHugePageBoundaryStaysTheHeaps) {
  const u64 before = vx::pages::large_block_bytes();
  void* aligned = nullptr;
  ASSERT_EQ(posix_memalign(&aligned, kHugePageSize, 4096), 0);
  fill(aligned, 4096, 3);
  void* grown = vx::pages::resize_block(aligned, 8192);
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(holds(grown, 4096, 3));
  EXPECT_EQ(vx::pages::large_block_bytes(), before);
  void* mapped = vx::pages::resize_block(grown, 3 * kHugePageSize);
  ASSERT_NE(mapped, nullptr);
  EXPECT_TRUE(holds(mapped, 4096, 3));
  EXPECT_EQ(vx::pages::large_block_bytes() - before, 3 * kHugePageSize);
  EXPECT_EQ(vx::pages::resize_block(mapped, 0), nullptr);

  void* other = nullptr;
  ASSERT_EQ(posix_memalign(&other, kHugePageSize, 100), 0);
  EXPECT_EQ(vx::pages::resize_block(other, 0), nullptr);  // freed by the heap
  EXPECT_EQ(vx::pages::large_block_bytes(), before);
}

// A size no system can map is refused and the block is left as it was.
TEST(PagesResizeBlock, ImpossibleSizesAreRefusedLeavingTheBlock) {
  for (const u64 start : {u64(64), 2 * kHugePageSize}) {
    SCOPED_TRACE(start);
    void* block = vx::pages::resize_block(nullptr, start);
    ASSERT_NE(block, nullptr);
    fill(block, start, 5);
    EXPECT_EQ(vx::pages::resize_block(block, 1ull << 60), nullptr);
    EXPECT_TRUE(holds(block, start, 5));
    EXPECT_EQ(vx::pages::resize_block(block, 0), nullptr);
  }
  EXPECT_EQ(vx::pages::resize_block(nullptr, 1ull << 60), nullptr);
}

// Threads that make, grow, shrink and free large blocks at once each keep
// their own contents, and every mapped byte is given back at the end.
TEST(PagesResizeBlock, ThreadsResizingAtOnceKeepTheirBlocks) {
  const u64 before = vx::pages::large_block_bytes();
  std::atomic<int> broken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &broken] {
      const u64 sizes[] = {kHugePageSize, 3 * kHugePageSize, kHugePageSize + 5, 100, 2 * kHugePageSize};
      for (int round = 0; round < 12; ++round) {
        void* block = nullptr;
        u64 size = 0;
        for (const u64 next : sizes) {
          void* resized = vx::pages::resize_block(block, next);
          if (!resized || !holds(resized, std::min(size, next), (u8)(t * 50 + round))) broken++;
          if (!resized) break;
          block = resized;
          size = next;
          fill(block, size, (u8)(t * 50 + round));
        }
        vx::pages::resize_block(block, 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(vx::pages::large_block_bytes(), before);
}
