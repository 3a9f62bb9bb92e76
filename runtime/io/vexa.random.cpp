/*
 * Keeps one allocated WELL512 state behind the global functions and runs the same step code on
 * whatever state a caller passes in. init must come before next_u64 and next_below, which assert
 * on a null state; destroy clears the pointer, so a later init starts afresh.
 */
#include "io/vexa.random.h"

#include <ctime>

#include "vx/assert.h"
#include "vx/memory.h"

namespace vexa::random {

namespace {
Well512State* g_state = nullptr;

// r = o1 * 2^21 + (o2 & 0x1FFFFF) from two steps; below 2^53, exact as a double.
double draw(Well512State& s) {
  const u32 o1 = well512_step(s);
  const u32 o2 = well512_step(s);
  return (double)o1 * 2097152.0 + (double)(o2 & 0x1FFFFFu);
}
}  // namespace

void init() {
  // A second call keeps the running sequence instead of reseeding it.
  if (g_state) return;
  g_state = (Well512State*)vx::memory::default_allocator().allocate(
      sizeof(Well512State), alignof(Well512State), __FILE__, "init", __LINE__);
  VX_ASSERT(g_state != nullptr);
  seed_from_time(*g_state);
}

void destroy() {
  if (!g_state) return;
  vx::memory::default_allocator().deallocate(g_state);
  g_state = nullptr;
}

Well512State* global_state() { return g_state; }

void seed_from_time(Well512State& s) { seed(s, (u32)std::time(nullptr)); }

void seed(Well512State& s, u32 seed) {
  s.index = 0;
  u32 x = seed;
  for (u32 i = 0; i < 16; ++i) {
    // Unsigned wraparound is intended: seed 0 gives x = 2531011 first, so state[0] is 38.
    x = x * 214013u + 2531011u;
    s.state[i] = (x >> 16) & 0x7FFFu;
  }
}

u32 well512_step(Well512State& s) {
  u32 i = s.index & 15u;
  u32 a = s.state[i];
  u32 c = s.state[(i + 13) & 15u];
  const u32 b = a ^ c ^ (a << 16) ^ (c << 15);
  c = s.state[(i + 9) & 15u];
  c ^= c >> 11;
  a = b ^ c;
  s.state[i] = a;
  const u32 d = a ^ ((a << 5) & 0xDA442D20u);
  // Adding 15 modulo 16 moves the index back by one, from 0 to 15.
  i = (i + 15) & 15u;
  s.index = i;
  a = s.state[i];
  s.state[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
  return s.state[i];
}

u64 well512_u64(Well512State& s) { return (u64)(draw(s) * 1023.5); }

u32 well512_below(Well512State& s, u32 bound) {
  const double r = draw(s);
  return (u32)((double)bound * 0x1p-53 * r);
}

u32 well512_range(Well512State& s, u32 lower, u32 upper) {
  const double r = draw(s);
  // Lower 10 and upper 20 give a span of 10 and results from 10 to 19; equal limits return lower.
  const u32 span = upper - lower;
  return lower + (u32)((double)span * 0x1p-53 * r);
}

u64 next_u64() {
  VX_ASSERT(g_state != nullptr);
  return well512_u64(*g_state);
}

u32 next_below(u32 bound) {
  VX_ASSERT(g_state != nullptr);
  return well512_below(*g_state, bound);
}

}  // namespace vexa::random
