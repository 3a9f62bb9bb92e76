#pragma once
// Pseudo-random numbers from a WELL512 generator. One global state serves ids,
// listener keys and the scripts; other users keep states of their own and call
// the well512_* functions on them. Every draw runs two generator steps and
// combines their outputs into a 53-bit integer r, scaled per result kind.
// Not locked: the global state belongs to the main thread.

#include "vx/types.h"

namespace vexa::random {

struct Well512State {
  u32 state[16];
  u32 index;
};

// Creates the global state (default allocator) and seeds it from the time.
void init();
// Returns the global state to the default allocator.
void destroy();

// Seeds from the current time in seconds.
void seed_from_time(Well512State& s);
// Seeds from a number: index 0, state filled with 16 values of the classic
// linear congruential sequence x = x * 214013 + 2531011, taking bits 16..30.
void seed(Well512State& s, u32 seed);

// One generator step; returns its output word.
u32 well512_step(Well512State& s);

// Truncation of r * 1023.5: below 2^63.
u64 well512_u64(Well512State& s);
// floor(bound * 2^-53 * r): in [0, bound), 0 for a bound of 0.
u32 well512_below(Well512State& s, u32 bound);
// lower + floor((upper - lower) * 2^-53 * r), the difference taken as u32.
u32 well512_range(Well512State& s, u32 lower, u32 upper);

// The same on the global state.
u64 next_u64();
u32 next_below(u32 bound);

// The global state (null outside init..destroy).
Well512State* global_state();

}  // namespace vexa::random
