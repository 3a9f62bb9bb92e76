#pragma once
// Plots: named time series of numbers, one short history per plot, recorded
// frame by frame. Each sample carries the frame counter it was taken in, so a
// plot of type 1 sums everything added during one frame into one sample while
// any other type keeps one sample per addition. Main thread only.

#include "vexa.types.h"
#include "vx/array.h"

namespace vexa::plot {

// Type 1: samples added within one frame are summed into one sample.
inline constexpr u32 kSumPerFrame = 1;

struct Sample {
  u64 frame;
  f64 value;
};

struct Plot {
  ID32 id;
  u32 type;
  u32 max_history;
  vx::Array<Sample>* samples;  // oldest first
};

// Creates the empty store (start-up, right after the name registry).
void init();
// Releases every plot's history and the store.
void destroy();

// Creates or redefines a plot with a new, empty history.
void define(const ID32& id, u32 type, u32 max_history);
// Adds a sample; an id never defined logs "vexa / plot / missing plot id {}".
void add(const ID32& id, f64 value);
// The newest sample's value; 0 when undefined or empty.
f64 latest(const ID32& id);
// The mean of the held values; 0 when undefined or empty.
f64 average(const ID32& id);
// Appends every held sample, oldest first.
void history(const ID32& id, vx::Array<Sample>& out);
// Appends the id of every defined plot, in the order of first definition.
void list(vx::Array<ID32>& out);

}  // namespace vexa::plot
