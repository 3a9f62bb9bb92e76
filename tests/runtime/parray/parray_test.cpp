/*
 * Pins down how the pool hands out handles and keeps its items packed. A handle carries an index
 * in its low 21 bits and a generation in the 11 bits above; the index leads through a sparse table
 * to a dense position, where position 0 is reserved. The fixture gives each test a fresh pool on
 * the default allocator and checks after its destruction that no pool memory is left. Several
 * tests read the pool's internal arrays directly, so they also fix its layout.
 */
#include <gtest/gtest.h>

#include <vector>

#include "parray.h"
#include "vx/memory.h"

namespace {

struct Item {
  u32 a;
  u64 b;
};

struct ParrayTest : testing::Test {
  static constexpr u32 kScratch = 1u << 20;
  void SetUp() override {
    vx::memory::init(kScratch);
    pool.init(vx::memory::default_allocator());
  }
  void TearDown() override {
    pool.destroy();
    // The figure that remains once the pools are gone; a block that a test kept would raise it. A
    // test with a pool of its own must therefore destroy it before it ends.
    EXPECT_EQ(vx::memory::default_allocator().total_allocated(), kScratch + 5);
    vx::memory::shutdown();
  }
  vexa::parray<Item> pool;
};

TEST_F(ParrayTest, HandlesTable) {
  // Generation 1, index 1: (1 << 21) | 1 = 0x200001. Index 0 belongs to the reserved item, so the
  // first item gets 1.
  EXPECT_EQ(pool.add({1, 10}), 0x200001u);
  EXPECT_EQ(pool.add({2, 20}), 0x200002u);
  EXPECT_TRUE(pool.remove(0x200001));
  // Freed indices wait: the next item takes a new index.
  EXPECT_EQ(pool.add({3, 30}), 0x200003u);
  EXPECT_FALSE(pool.valid(0x200001));
  EXPECT_TRUE(pool.valid(0x200002));
  EXPECT_TRUE(pool.valid(0x200003));
  struct Case { u32 handle; bool valid; };
  // In order: the zero handle, index 0 with generation 1, live index 2 with the wrong generation
  // 2, an index not yet given out, the last index of generation 1, and the highest possible
  // handle.
  const Case cases[] = {{0, false},        {0x200000, false}, {0x400002, false},
                        {0x200004, false}, {0x3FFFFF, false}, {0xFFFFFFFF, false}};
  for (const Case& c : cases) EXPECT_EQ(pool.valid(c.handle), c.valid) << std::hex << c.handle;
  EXPECT_EQ(pool.get(0x200003).a, 3u);
  EXPECT_EQ(pool.get(0).a, 0u);  // the reserved zero item
  EXPECT_EQ(pool.count(), 2u);
  // size also counts the reserved position, so it is one more than count.
  EXPECT_EQ(pool.size(), 3u);
}

TEST_F(ParrayTest, ReservedSlotHoldsTheGivenItem) {
  vexa::parray<u32> p;
  p.init(vx::memory::default_allocator(), 77u);
  EXPECT_EQ(p.get(0), 77u);
  EXPECT_EQ(p._handles[0], 0u);
  EXPECT_EQ(p._generations[0], 0u);
  EXPECT_EQ(p._sparse_to_dense.capacity, 8u);
  p.destroy();
}

TEST_F(ParrayTest, RemoveMovesTheLastItemIntoTheHole) {
  const u32 h1 = pool.add({1, 0}), h2 = pool.add({2, 0}), h3 = pool.add({3, 0});
  EXPECT_TRUE(pool.remove(h3));  // the last: nothing moves
  EXPECT_EQ(pool._items[1].a, 1u);
  EXPECT_EQ(pool._items[2].a, 2u);
  const u32 h4 = pool.add({4, 0});
  // Before this call the dense positions 1, 2 and 3 hold h1, h2 and h4. The item of h4 fills
  // position 1, h2 stays at 2, and h4 itself stays valid because only its sparse entry changes.
  EXPECT_TRUE(pool.remove(h1));  // the first of three: the third moves to 1
  EXPECT_EQ(pool.size(), 3u);
  EXPECT_EQ(pool._items[1].a, 4u);
  EXPECT_EQ(pool._handles[1], h4);
  EXPECT_EQ(pool.dense_index(h4), 1u);
  EXPECT_EQ(pool.dense_index(h2), 2u);
  EXPECT_EQ(pool.get(h4).a, 4u);
  EXPECT_EQ(pool.get(h2).a, 2u);
  // A dead index maps to 0, the reserved position, which no live item can occupy.
  EXPECT_EQ(pool._sparse_to_dense[h1 & 0x1FFFFF], 0u);
  // Walking dense positions 1..size-1 visits every live item once.
  std::vector<u32> seen;
  for (u32 d = 1; d < pool.size(); ++d) seen.push_back(pool.get(pool._handles[d]).a);
  EXPECT_EQ(seen, (std::vector<u32>{4, 2}));
}

TEST_F(ParrayTest, StaleRemoveIsReportedAndChangesNothing) {
  const u32 h = pool.add({1, 0});
  pool.add({2, 0});
  EXPECT_TRUE(pool.remove(h));
  // A refused remove must not queue the index again, or two later items could be given the same
  // one.
  const u32 queued = pool._free_indices.size;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(pool.remove(h));
  EXPECT_FALSE(pool.remove(0));
  EXPECT_FALSE(pool.remove(0x7FFFFF));
  // The handles are printed in decimal: 2097153 is 0x200001 and 8388607 is 0x7FFFFF.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "trying to remove dead item 2097153\n"
            "trying to remove dead item 0\n"
            "trying to remove dead item 8388607\n");
  EXPECT_EQ(pool._free_indices.size, queued);
  EXPECT_EQ(pool.count(), 1u);
  EXPECT_EQ(pool.get(0).a, 0u);
}

TEST_F(ParrayTest, FreedIndicesComeBackAfterTheThresholdWithANewGeneration) {
  pool._min_free = 2;  // the engine's threshold is 0x100000; a small one shows the rule
  const u32 h1 = pool.add({1, 0});
  const u32 h2 = pool.add({2, 0});
  const u32 h3 = pool.add({3, 0});
  pool.remove(h1);
  pool.remove(h2);
  EXPECT_EQ(pool.add({4, 0}), 0x200004u);  // 2 queued: not more than 2
  pool.remove(h3);
  const u32 reused = pool.add({5, 0});     // 3 queued: the oldest comes back
  // Index 1 again, now with generation 2: (2 << 21) | 1 = 0x400001. The old handle still says
  // generation 1, so it stays invalid.
  EXPECT_EQ(reused, 0x400001u);
  EXPECT_FALSE(pool.valid(h1));
  EXPECT_TRUE(pool.valid(reused));
  EXPECT_EQ(pool.get(reused).a, 5u);
  EXPECT_EQ(pool._free_indices.size, 2u);
}

TEST_F(ParrayTest, DefaultThresholdAndHandleLimits) {
  EXPECT_EQ(pool._min_free, 0x100000u);
  EXPECT_EQ(vexa::parray<Item>::handle_min, 0x200000u);
  EXPECT_EQ(vexa::parray<Item>::handle_max, 0xFFFFFFFFu);
}

TEST_F(ParrayTest, CanAddTellsWhenTheIndicesRunOut) {
  // Every index in use: 2^21 - 1 live items.
  vexa::parray<u32> small;
  small.init(vx::memory::default_allocator());
  u32 last = 0;
  // Index 0 is reserved, so the loop fills 1 to 0x1FFFFF, the largest number that fits in 21 bits.
  for (u32 i = 1; i < (1u << 21); ++i) {
    ASSERT_TRUE(small.can_add()) << i;
    last = small.add(i);
  }
  EXPECT_EQ(last, 0x200000u + 0x1FFFFFu);
  EXPECT_FALSE(small.can_add());
  // Freed indices wait behind the threshold, so the pool stays full until
  // more than 0x100000 of them are queued.
  small.remove(last);
  EXPECT_FALSE(small.can_add());
  small.destroy();
}

TEST_F(ParrayTest, CanAddTellsWhenAGenerationIsSpent) {
  pool._min_free = 0;  // every freed index comes back at once
  u32 h = pool.add({1, 0});
  // The first add gives generation 1 and each of the 2046 rounds raises it by one, up to 2047, the
  // largest number that 11 bits hold.
  for (u32 g = 1; g < 2047; ++g) {
    pool.remove(h);
    ASSERT_TRUE(pool.can_add());
    h = pool.add({1, 0});
  }
  EXPECT_EQ(vexa::parray<Item>::generation_of(h), 2047u);
  pool.remove(h);
  EXPECT_FALSE(pool.can_add());  // the one free index has no generation left
}

TEST_F(ParrayTest, GetOfAStaleHandleStops) {
  const u32 h = pool.add({1, 0});
  pool.remove(h);
  // EXPECT_DEATH runs the call in a child process, so this pool survives and TearDown can still
  // destroy it.
  EXPECT_DEATH(pool.get(h), "parray::valid\\(\\*this, i\\)");
  EXPECT_DEATH(pool.dense_index(0), "sparse_index > 0");
}

TEST_F(ParrayTest, ManyAddsAndRemovesKeepEveryHandleConsistent) {
  std::vector<std::pair<u32, u32>> live;  // handle, value
  u32 value = 0;
  for (int round = 0; round < 2000; ++round) {
    if (live.empty() || round % 3 != 0) {
      // Braced initialisers run from left to right, so b is computed from the value already
      // raised: the first item is {1, 2}.
      const u32 h = pool.add({++value, value * 2ull});
      live.push_back({h, value});
    } else {
      // Rounds divisible by 3 remove, except round 0, which finds nothing live. That makes 1334
      // adds and 666 removes, so 668 items are left at the end.
      const size_t k = (round * 7919u) % live.size();
      EXPECT_TRUE(pool.remove(live[k].first));
      EXPECT_FALSE(pool.valid(live[k].first));
      live[k] = live.back();
      live.pop_back();
    }
  }
  EXPECT_EQ(pool.count(), live.size());
  for (auto [h, v] : live) {
    ASSERT_TRUE(pool.valid(h));
    EXPECT_EQ(pool.get(h).a, v);
    EXPECT_EQ(pool._handles[pool.dense_index(h)], h);
  }
}

}  // namespace
