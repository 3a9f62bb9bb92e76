#pragma once
// Rectangle packer: places rectangles without overlap into one bin, keeping a
// list of maximal free rectangles (each free rectangle that cannot grow; they
// overlap one another). Each request takes the free rectangle its heuristic
// scores best; the free list is then split around the placement and pruned.

#include "vx/array.h"

namespace vx::rect_pack {

// One rectangle to pack: w, h in; x, y, placed w, h and rotated out.
struct PackRect {
  f32 x = 0, y = 0;
  f32 w = 0, h = 0;
  bool rotated = false;
  uintptr_t user = 0;  // travels with the rectangle untouched
};

struct Rect {
  i32 x = 0, y = 0, width = 0, height = 0;
};

enum class Heuristic : i32 {
  short_side_fit = 0,
  long_side_fit = 1,
  area_fit = 2,
  bottom_left = 3,
  contact_point = 4,
};

struct Bin {
  Bin() = default;
  explicit Bin(Allocator& a) : used(a), free(a) {}

  // Empties the bin: one free rectangle covering it.
  void init(i32 width, i32 height);
  // Places a width x height rectangle (or height x width when allow_rotate and
  // that scores better); returns it, or a rectangle of height 0 when none fits.
  Rect insert(i32 width, i32 height, bool allow_rotate, Heuristic heuristic);

  i32 bin_width = 0;
  i32 bin_height = 0;
  Array<Rect> used;
  Array<Rect> free;
};

// Sorts rects by area, largest first, and places them in order into a bin of
// size [width, height], each reserving `pad` to its right and below. Stops at
// the first rectangle that does not fit. Returns the number placed; used_size
// gets the extent of the placements (pads included).
i32 pack(Array<PackRect>& rects, const i32 size[2], i32 pad, bool allow_rotate, i32 used_size[2]);

}  // namespace vx::rect_pack
