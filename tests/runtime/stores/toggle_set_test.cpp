// Toggle groups and handle sets, including refusals of stale handles, a ninth
// link and out-of-range indices.
#include "stores_fixture.h"
#include "vx/memory.h"

namespace stores_test {
namespace {

namespace toggle = vexa::toggle;
namespace set = vexa::set;
using ToggleTest = StoresTest;
using SetTest = StoresTest;

// Tests two handle-based stores. A toggle group counts the off requests made for each key, and a
// key reads as on when its own count is zero and none of the keys it links to is off; a set keeps
// a list of items under one tag and answers membership and position queries. Both are created
// through a handle that each later call must present. Stale or zero handles make a call return
// false or 0 and log a message, except for the valid checks, which stay silent.
TEST_F(ToggleTest, OffRequestsMustBeMatchedByOnRequests) {
  const u32 g = toggle::create();
  ASSERT_TRUE(toggle::valid(g));
  EXPECT_FALSE(toggle::get(g, 1));  // never set
  toggle::set(g, 1, true);
  EXPECT_TRUE(toggle::get(g, 1));
  toggle::set(g, 1, false);
  toggle::set(g, 1, false);
  toggle::set(g, 1, true);
  // Two off requests and one on request leave a count of 1, so the key is still off.
  EXPECT_FALSE(toggle::get(g, 1));
  toggle::set(g, 1, true);
  EXPECT_TRUE(toggle::get(g, 1));
  toggle::set(g, 1, true);  // the count stays at 0
  toggle::set(g, 1, false);
  // A single off is enough, so the surplus on request was not saved up against it.
  EXPECT_FALSE(toggle::get(g, 1));
}

TEST_F(ToggleTest, LinksAreFollowedOneLevel) {
  const u32 g = toggle::create();
  // The keys are set first because link refuses keys the group has not seen.
  for (u64 k : {10, 20, 30}) toggle::set(g, k, true);
  EXPECT_TRUE(toggle::link(g, 10, 20));  // A depends on B
  EXPECT_TRUE(toggle::link(g, 20, 30));  // B depends on C
  toggle::set(g, 20, false);
  EXPECT_FALSE(toggle::get(g, 10));
  toggle::set(g, 20, true);
  EXPECT_TRUE(toggle::get(g, 10));
  toggle::set(g, 30, false);
  EXPECT_FALSE(toggle::get(g, 20));
  // Key 20 now reads as off only through its link to 30; its own count is 0. A read of 10 looks at
  // 20's own count, so 10 stays on.
  EXPECT_TRUE(toggle::get(g, 10));  // C does not reach A
}

TEST_F(ToggleTest, LinkingUnknownKeysOrTwiceStoresNothingNew) {
  const u32 g = toggle::create();
  EXPECT_FALSE(toggle::link(g, 1, 2));
  toggle::set(g, 1, true);
  toggle::set(g, 2, true);
  EXPECT_TRUE(toggle::link(g, 1, 2));
  EXPECT_TRUE(toggle::link(g, 1, 2));
  // Eight more distinct links would overflow if the duplicate had been stored.
  for (u64 k = 100; k < 107; ++k) {
    toggle::set(g, k, true);
    EXPECT_TRUE(toggle::link(g, 1, k)) << k;
  }
}

TEST_F(ToggleTest, NinthLinkIsRefused) {
  const u32 g = toggle::create();
  toggle::set(g, 1, true);
  // Key 108 is set as well, so its link is refused for being the ninth and not for naming an
  // unknown key.
  for (u64 k = 100; k < 109; ++k) toggle::set(g, k, true);
  for (u64 k = 100; k < 108; ++k) EXPECT_TRUE(toggle::link(g, 1, k));
  log_lines().clear();
  EXPECT_FALSE(toggle::link(g, 1, 108));
  EXPECT_EQ(count_logged("vexa / toggle / link"), 1);
  toggle::set(g, 108, false);
  EXPECT_TRUE(toggle::get(g, 1));  // the refused link has no effect
  toggle::set(g, 107, false);
  // Key 107 holds the eighth link, the last accepted one, which shows that the final place is also
  // read.
  EXPECT_FALSE(toggle::get(g, 1));
}

TEST_F(ToggleTest, FilterKeepsTheKeysThatAreOn) {
  const u32 g = toggle::create();
  for (u64 k : {5, 7, 9}) toggle::set(g, k, true);
  toggle::set(g, 7, false);
  const u64 keys[] = {5, 7, 9, 11};
  vx::Array<u64> out(vx::memory::default_allocator());
  EXPECT_TRUE(toggle::filter(g, keys, 4, out));
  // Key 7 is off and key 11 was never set, so both are dropped. The rest keep their input order.
  ASSERT_EQ(out.size, 2u);
  EXPECT_EQ(out[0], 5u);
  EXPECT_EQ(out[1], 9u);
}

TEST_F(ToggleTest, StaleAndZeroHandlesAreRefused) {
  const u32 g = toggle::create();
  toggle::set(g, 1, true);
  EXPECT_TRUE(toggle::destroy(g));
  // Created after the destroy, so that if the freed place is used again, the old handle must still
  // not reach the new group.
  const u32 other = toggle::create();
  toggle::set(other, 1, true);
  for (u32 h : {g, 0u, 0x12345u}) {
    SCOPED_TRACE(h);
    log_lines().clear();
    EXPECT_FALSE(toggle::valid(h));
    EXPECT_FALSE(toggle::set(h, 1, true));
    EXPECT_FALSE(toggle::get(h, 1));
    EXPECT_FALSE(toggle::link(h, 1, 1));
    vx::Array<u64> out(vx::memory::default_allocator());
    const u64 key = 1;
    EXPECT_FALSE(toggle::filter(h, &key, 1, out));
    EXPECT_EQ(out.size, 0u);
    EXPECT_FALSE(toggle::destroy(h));
    // One message each from set, get, link, filter and destroy.
    EXPECT_EQ(count_logged("invalid toggle group handle"), 5);
  }
  EXPECT_TRUE(toggle::get(other, 1));  // the live group is untouched
}

TEST_F(SetTest, TaggedHandlesAndItems) {
  const u32 s = set::create(9);
  set::add(s, 5);
  set::add_tagged(s, 0);
  EXPECT_EQ(set::get(s, 0), 5u);
  // The set's tag, 9, fills the upper 32 bits and the item, 5, the lower ones.
  EXPECT_EQ(set::get_handle(s, 0), (9ull << 32) | 5u);
  // A zero item yields a handle of plain 0, without the tag, though it still counts as an item.
  EXPECT_EQ(set::get_handle(s, 1), 0u);
  EXPECT_EQ(set::count(s), 2u);
}

TEST_F(SetTest, RemoveTakesTheFirstOccurrenceAndLeavesTheIndex) {
  const u32 s = set::create(1);
  for (u32 v : {3u, 4u, 3u}) set::add(s, v);
  EXPECT_TRUE(set::has(s, 3));
  EXPECT_TRUE(set::remove(s, 3));
  ASSERT_EQ(set::count(s), 2u);
  EXPECT_EQ(set::get(s, 0), 4u);
  EXPECT_EQ(set::get(s, 1), 3u);
  // Reads false although a 3 is still stored at position 1: removing one occurrence takes the
  // value out of the lookup, while the list loses a single item.
  EXPECT_FALSE(set::has(s, 3));
  EXPECT_TRUE(set::has(s, 4));
  EXPECT_FALSE(set::remove_tagged(s, 42));
  EXPECT_EQ(set::count(s), 2u);
}

TEST_F(SetTest, ClearAndReserve) {
  const u32 s = set::create(1);
  for (u32 v = 1; v <= 10; ++v) set::add(s, v);
  EXPECT_TRUE(set::clear(s));
  EXPECT_EQ(set::count(s), 0u);
  // Clearing must empty the lookup as well as the list, or has would still find the old items.
  for (u32 v = 1; v <= 10; ++v) EXPECT_FALSE(set::has(s, v));
  const u32 t = set::create(2);
  set::reserve(t, 100);
  set::reserve(t, 10);  // below the capacity: nothing changes
  for (u32 v = 0; v < 100; ++v) set::add(t, v + 1);
  EXPECT_EQ(set::count(t), 100u);
}

TEST_F(SetTest, StaleHandlesAndBadIndicesAreRefused) {
  const u32 s = set::create(3);
  set::add(s, 7);
  log_lines().clear();
  EXPECT_EQ(set::get(s, 1), 0u);
  EXPECT_EQ(set::get_handle(s, 5), 0u);
  // One message from each of the two reads above; the set holds one item, so index 1 is already
  // past the end.
  EXPECT_EQ(count_logged("out of range"), 2);
  EXPECT_TRUE(set::destroy(s));
  for (u32 h : {s, 0u}) {
    log_lines().clear();
    EXPECT_FALSE(set::valid(h));
    EXPECT_FALSE(set::add(h, 1));
    EXPECT_FALSE(set::remove(h, 1));
    EXPECT_FALSE(set::has(h, 7));
    EXPECT_FALSE(set::clear(h));
    EXPECT_FALSE(set::reserve(h, 4));
    EXPECT_EQ(set::count(h), 0u);
    EXPECT_EQ(set::get(h, 0), 0u);
    EXPECT_EQ(set::get_handle(h, 0), 0u);
    EXPECT_FALSE(set::destroy(h));
    EXPECT_EQ(count_logged("invalid set handle"), 9);  // valid() asks, it does not log
  }
}

}  // namespace
}  // namespace stores_test
