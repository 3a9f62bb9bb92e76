/*
 * Exercises the vx::Hash table through its free functions, then reads its bucket and entry arrays
 * directly, so the tests pin the internal layout as well as the answers. Buckets hold indices into
 * one entry array, and entries whose keys agree modulo the bucket count are linked through next.
 * The chain checker runs after operations that relink entries. Tables are locals on the default
 * allocator, so they are gone before the fixture's teardown compares the live byte count.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "memory_fixture.h"
#include "vx/hash.h"

namespace {

using HashTest = MemoryTest;

std::vector<u64> walk_keys(const vx::Hash<u32>& h) {
  std::vector<u64> keys;
  for (const auto& e : h._entries) keys.push_back(e.key);
  return keys;
}

// Every entry sits on the chain of its bucket, exactly once.
void expect_chains_consistent(const vx::Hash<u32>& h) {
  std::vector<int> seen(h._entries.size, 0);
  for (u32 b = 0; b < h._buckets.size; ++b)
    for (u32 e = h._buckets[b]; e != vx::Hash<u32>::END; e = h._entries[e].next) {
      ASSERT_LT(e, h._entries.size);
      EXPECT_EQ(h._entries[e].key % h._buckets.size, b);
      ++seen[e];
    }
  for (u32 i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << "entry " << i;
}

TEST_F(HashTest, BucketCountsFollowTheRehashRule) {
  vx::Hash<u32> h(vx::memory::default_allocator());
  EXPECT_EQ(h._buckets.size, 0u);
  struct Step { u32 entries, buckets; };
  // The expected sizes fit 2 * n + 10 for n entries at the rebuild: 0 gives 10, 7 gives 24, 17
  // gives 44, 31 gives 72. The pairs straddle a load of 0.7: 16 of 24 stays, 17 of 24 rebuilds.
  const Step steps[] = {{1, 10}, {6, 10}, {7, 24}, {16, 24}, {17, 44}, {30, 44}, {31, 72}};
  u32 n = 0;
  for (const Step& s : steps) {
    while (n < s.entries) vx::hash::set(h, n * 1000003ull, n), ++n;
    EXPECT_EQ(h._buckets.size, s.buckets) << "after " << s.entries << " entries";
  }
  expect_chains_consistent(h);
}

// A reserved table takes that many entries without rebuilding or moving, and
// answers as one grown step by step; reserving less than it holds changes
// nothing.
TEST_F(HashTest, ReserveSizesOnce) {
  vx::Hash<u32> h(vx::memory::default_allocator());
  vx::hash::set(h, 5, 50u);
  vx::hash::reserve(h, 1000);
  const u32 buckets = h._buckets.size;
  const auto* entries = h._entries.data;
  // Strictly greater, because reaching 0.7 already rebuilds, as 7 entries in 10 buckets do. The
  // one key present plus 999 new ones make exactly 1000.
  EXPECT_GT((float)buckets * 0.7f, 1000.0f);
  for (u32 n = 0; n < 999; ++n) vx::hash::set(h, 1000 + n * 7919ull, n);
  EXPECT_EQ(h._buckets.size, buckets);
  EXPECT_EQ(h._entries.data, entries);
  EXPECT_EQ(vx::hash::size(h), 1000u);
  EXPECT_EQ(vx::hash::get(h, 5, 0), 50u);
  for (u32 n = 0; n < 999; ++n) ASSERT_EQ(vx::hash::get(h, 1000 + n * 7919ull, 0), n);
  expect_chains_consistent(h);
  vx::hash::reserve(h, 10);
  EXPECT_EQ(h._buckets.size, buckets);
  EXPECT_EQ(h._entries.data, entries);
}

// A table reserved a few entries more before each small batch (one spawn
// after another) is rebuilt a logarithmic number of times.
TEST_F(HashTest, ReservingBatchAfterBatchRebuildsRarely) {
  vx::Hash<u32> h(vx::memory::default_allocator());
  u32 rebuilds = 0, buckets = 0, n = 0;
  for (u32 batch = 0; batch < 2000; ++batch) {
    vx::hash::reserve(h, vx::hash::size(h) + 10);
    if (h._buckets.size != buckets) ++rebuilds, buckets = h._buckets.size;
    for (u32 i = 0; i < 10; ++i, ++n) vx::hash::set(h, n * 2654435761ull, n);
    ASSERT_EQ(h._buckets.size, buckets) << "a reserved batch rebuilt the table";
  }
  // Going from 10 to 20000 entries takes about 11 doublings, so 16 leaves some slack yet is far
  // below one rebuild per batch, which would be 2000.
  EXPECT_LE(rebuilds, 16u);
  for (u32 i = 0; i < n; i += 97) ASSERT_EQ(vx::hash::get(h, i * 2654435761ull, ~0u), i);
  expect_chains_consistent(h);
}

TEST_F(HashTest, SetGetHasOverwrite) {
  vx::Hash<u32> h(vx::memory::default_allocator());
  EXPECT_FALSE(vx::hash::has(h, 5));
  EXPECT_EQ(vx::hash::get(h, 5, 99u), 99u);
  vx::hash::set(h, 5, 1u);
  vx::hash::set(h, 5, 2u);
  EXPECT_EQ(vx::hash::size(h), 1u);
  EXPECT_EQ(vx::hash::get(h, 5, 99u), 2u);
  EXPECT_TRUE(vx::hash::has(h, 5));
  // With 10 buckets, 15 falls in the bucket of 5, so the lookup must compare keys and not just
  // find a non-empty chain.
  EXPECT_FALSE(vx::hash::has(h, 15));
}

TEST_F(HashTest, RemoveTable) {
  struct Case {
    const char* name;
    std::vector<u64> keys;  // inserted in order (10 buckets)
    u64 remove;
    std::vector<u64> walk;  // entry order afterwards
  };
  // Removal fills the hole with the last entry: taking 3 from 3, 13, 23 moves 23 into slot 0,
  // giving 23, 13. Links that named the old last index must then name the new one, whether the
  // moved entry shares the chain (1 and 11) or not.
  const std::vector<Case> cases = {
      {"shared chain, first removed", {3, 13, 23}, 3, {23, 13}},
      {"shared chain, middle removed", {3, 13, 23}, 13, {3, 23}},
      {"last entry removed", {1, 2, 3}, 3, {1, 2}},
      {"index 0, moved entry on its own chain", {1, 2, 3}, 1, {3, 2}},
      {"index 0, moved entry shares the chain", {1, 2, 11}, 1, {11, 2}},
      {"absent key", {1, 2}, 7, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx::Hash<u32> h(vx::memory::default_allocator());
    for (u64 k : c.keys) vx::hash::set(h, k, (u32)k * 10);
    ASSERT_EQ(h._buckets.size, 10u);
    vx::hash::remove(h, c.remove);
    EXPECT_EQ(walk_keys(h), c.walk);
    EXPECT_FALSE(vx::hash::has(h, c.remove));
    for (u64 k : c.walk) EXPECT_EQ(vx::hash::get(h, k, 0u), (u32)k * 10) << k;
    expect_chains_consistent(h);
  }
}

TEST_F(HashTest, RemoveFromEmptyMapDoesNothing) {
  vx::Hash<u32> h(vx::memory::default_allocator());
  // There are no buckets yet, so taking the key modulo their count would divide by zero; the call
  // has to return before that.
  vx::hash::remove(h, 1);
  EXPECT_EQ(h._buckets.size, 0u);
  EXPECT_EQ(h._entries.size, 0u);
}

TEST_F(HashTest, MakeLinksBeforeTheFirstEntryAndRehashKeepsOrder) {
  vx::Hash<u32> h(vx::memory::default_allocator());
  vx::hash::set(h, 4, 1u);
  vx::hash::set(h, 14, 2u);
  // make adds an entry even though key 4 exists, and returns its index so that the caller can fill
  // in the value.
  const u32 i = vx::hash::make(h, 4);
  h._entries[i].value = 3;
  EXPECT_EQ(vx::hash::get(h, 4, 0u), 3u);  // the newest entry of the key comes first
  EXPECT_EQ(vx::hash::size(h), 3u);
  expect_chains_consistent(h);

  const std::vector<u64> before = walk_keys(h);
  // Modulo 7 parts 4 from 14, which shared bucket 4 of 10, while both entries of key 4 stay
  // together and must keep the newer one in front.
  vx::hash::rehash(h, 7);
  EXPECT_EQ(h._buckets.size, 7u);
  EXPECT_EQ(walk_keys(h), before);
  EXPECT_EQ(vx::hash::get(h, 4, 0u), 3u);  // duplicates survive, order kept
  EXPECT_EQ(vx::hash::get(h, 14, 0u), 2u);
  // Takes out just the newest entry of the key, which uncovers the older value 1.
  vx::hash::remove(h, 4);
  EXPECT_EQ(vx::hash::get(h, 4, 0u), 1u);
  expect_chains_consistent(h);
}

TEST_F(HashTest, MatchesAReferenceMapUnderRandomOperations) {
  vx::Hash<u32> h(vx::memory::default_allocator());
  std::map<u64, u32> ref;
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    const u64 key = rng() % 512 * 37;
    if (rng() % 3 == 0) {
      vx::hash::remove(h, key);
      ref.erase(key);
    } else {
      vx::hash::set(h, key, (u32)i);
      ref[key] = (u32)i;
    }
  }
  EXPECT_EQ(vx::hash::size(h), ref.size());
  for (u64 k = 0; k < 512 * 37; k += 37) {
    auto it = ref.find(k);
    EXPECT_EQ(vx::hash::has(h, k), it != ref.end());
    if (it != ref.end()) {
      EXPECT_EQ(vx::hash::get(h, k, ~0u), it->second);
    }
  }
  expect_chains_consistent(h);
  vx::Hash<u32> copy = h;
  EXPECT_EQ(walk_keys(copy), walk_keys(h));
  EXPECT_EQ(copy._buckets.size, h._buckets.size);
}

}  // namespace
