/*
 * Pins the WELL512 generator to fixed numbers, so a change in seeding, stepping or scaling shows
 * up as a different sequence. Most tests use a local state, which each draw advances; the last one
 * uses the global state, which must be created with init before it is seeded or drawn from and is
 * released by destroy.
 */
#include <gtest/gtest.h>

#include "io/vexa.random.h"
#include "memory_fixture.h"

namespace {

using vexa::random::Well512State;

Well512State seeded(u32 s) {
  Well512State st;
  vexa::random::seed(st, s);
  return st;
}

TEST(Well512, SeedFillsFromTheLinearCongruentialSequence) {
  const Well512State s = seeded(12345);
  EXPECT_EQ(s.index, 0u);
  EXPECT_EQ(s.state[0], 0x1DA0u);
  EXPECT_EQ(s.state[1], 0x4ADCu);
  EXPECT_EQ(s.state[2], 0x64C3u);
  EXPECT_EQ(s.state[3], 0x566Du);
  // Seed words fit in 15 bits, so the upper half of each starts as zero.
  for (u32 v : s.state) EXPECT_LE(v, 32767u);
}

TEST(Well512, ReferenceSequence) {
  Well512State s = seeded(12345);
  const u32 steps[] = {0x8F50B24Bu, 0x4C00C158u, 0x80253773u, 0xFC7513EFu, 0x020CA9D6u, 0x4358C515u};
  for (u32 want : steps) EXPECT_EQ(vexa::random::well512_step(s), want);

  // Each table starts from a fresh seed, because the draws before it have already moved the state.
  s = seeded(12345);
  const u64 u64s[] = {5160953762404433920ull, 4614669433121879040ull, 73803759257907568ull};
  for (u64 want : u64s) EXPECT_EQ(vexa::random::well512_u64(s), want);

  s = seeded(12345);
  // These are the 64-bit draws above scaled to the bound, not a remainder: 5160953762404433920 *
  // 1000 / 2^63 is 559.55, giving 559, and the second draw gives 500.
  const u32 below[] = {559, 500, 8, 666, 637, 718, 470, 769};
  for (u32 want : below) EXPECT_EQ(vexa::random::well512_below(s, 1000), want);

  s = seeded(1);
  const u32 big[] = {2890422523u, 499719639u, 3743015548u, 4243145334u};
  for (u32 want : big) EXPECT_EQ(vexa::random::well512_below(s, 4294967294u), want);

  s = seeded(7);
  const u32 range[] = {42, 27, 84, 59, 18};
  for (u32 want : range) EXPECT_EQ(vexa::random::well512_range(s, 10, 100), want);
}

TEST(Well512, SameSeedSameDrawsAndIndexMovesBackTwo) {
  Well512State a = seeded(99), b = seeded(99);
  for (int i = 0; i < 100; ++i) {
    const u32 before = a.index;
    const u64 x = vexa::random::well512_u64(a);
    // Adding 14 modulo 16 steps back two without going below zero: 0 becomes 14 and 14 becomes 12.
    EXPECT_EQ(a.index, (before + 14) % 16);
    EXPECT_EQ(x, vexa::random::well512_u64(b));
    EXPECT_LT(x, 1ull << 63);
  }
}

// The upper bound is exclusive. Bounds of 0 and 1 both give 0, and an empty range such as 9 to 9
// gives its lower end.
TEST(Well512, BoundsTable) {
  Well512State s = seeded(3);
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(vexa::random::well512_below(s, 1), 0u);
    EXPECT_EQ(vexa::random::well512_below(s, 0), 0u);
    EXPECT_EQ(vexa::random::well512_range(s, 5, 6), 5u);
    EXPECT_EQ(vexa::random::well512_range(s, 9, 9), 9u);
    EXPECT_LT(vexa::random::well512_below(s, 7), 7u);
    const u32 r = vexa::random::well512_range(s, 100, 200);
    EXPECT_GE(r, 100u);
    EXPECT_LT(r, 200u);
  }
}

using RandomGlobal = MemoryTest;

TEST_F(RandomGlobal, GlobalStateLivesInTheDefaultAllocator) {
  const u32 before = vx::memory::default_allocator().total_allocated();
  vexa::random::init();
  ASSERT_NE(vexa::random::global_state(), nullptr);
  EXPECT_GT(vx::memory::default_allocator().total_allocated(), before);
  vexa::random::seed(*vexa::random::global_state(), 12345);
  // The same seed gives the same first draw as the local state in the reference test, 559.
  EXPECT_EQ(vexa::random::next_below(1000), 559u);
  EXPECT_LT(vexa::random::next_u64(), 1ull << 63);
  vexa::random::destroy();
  EXPECT_EQ(vexa::random::global_state(), nullptr);
  EXPECT_EQ(vx::memory::default_allocator().total_allocated(), before);
}

}  // namespace
