/*
 * Packs rectangles into a bin by tracking the space still open as overlapping free rectangles. An
 * insertion scores both allowed orientations against the free list, puts the winner at a free
 * rectangle's top-left corner, replaces the free rectangles it overlaps with the strips left
 * around it, then drops those contained in others. The batch entry point sorts requests by area
 * and feeds them one at a time to a local bin with the short-side heuristic. A bin must be
 * initialised before inserting, since its free list starts empty and nothing would fit.
 */
#include "vx/packer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vx::rect_pack {

namespace {

constexpr i64 kWorst = std::numeric_limits<i64>::max();

// Closes the gap by shifting the tail down, so order is kept and later elements move one index
// lower; loops that erase must revisit the same index. Needs i < a.size.
void erase_at(Array<Rect>& a, u32 i) {
  std::memmove(a.data + i, a.data + i + 1, (size_t)(a.size - i - 1) * sizeof(Rect));
  --a.size;
}

bool inside(const Rect& a, const Rect& b) {
  // Shared edges count as inside, so a rectangle is inside an equal one. Sums are widened to 64
  // bits because x + width may exceed i32.
  return a.x >= b.x && a.y >= b.y && (i64)a.x + a.width <= (i64)b.x + b.width &&
         (i64)a.y + a.height <= (i64)b.y + b.height;
}

i64 common_length(i64 a1, i64 a2, i64 b1, i64 b2) {
  // Overlap of two intervals: [0,4] and [2,6] share 2, while intervals that only meet at an end
  // share 0.
  if (a2 < b1 || b2 < a1) return 0;
  return std::min(a2, b2) - std::max(a1, b1);
}

i64 contact_score(const Bin& bin, i32 x, i32 y, i32 w, i32 h) {
  i64 score = 0;
  // Touching both opposite walls still counts the side once. A 4x3 rectangle in the corner of a
  // larger empty bin scores 3 + 4 = 7.
  if (x == 0 || (i64)x + w == bin.bin_width) score += h;
  if (y == 0 || (i64)y + h == bin.bin_height) score += w;
  for (const Rect& u : bin.used) {
    if ((i64)u.x == (i64)x + w || (i64)u.x + u.width == x)
      score += common_length(u.y, (i64)u.y + u.height, y, (i64)y + h);
    if ((i64)u.y == (i64)y + h || (i64)u.y + u.height == y)
      score += common_length(u.x, (i64)u.x + u.width, x, (i64)x + w);
  }
  return score;
}

// Primary and secondary score of a candidate (cw, ch) in free rectangle f.
// Lower is better except for contact_point, whose score is negated here so
// one comparison serves every heuristic.
void score(const Bin& bin, Heuristic hr, const Rect& f, i32 width, i32 height, i32 cw, i32 ch,
           i64& primary, i64& secondary) {
  const i64 dw = (i64)f.width - cw;
  const i64 dh = (i64)f.height - ch;
  // An unknown heuristic scores every candidate as the worst: nothing is placed.
  primary = kWorst;
  secondary = kWorst;
  switch (hr) {
    case Heuristic::short_side_fit:
      // For a 10x8 free rectangle and a 6x7 candidate, dw = 4 and dh = 1, giving (1, 4) here and
      // (4, 1) for long_side_fit.
      primary = std::min(dw, dh);
      secondary = std::max(dw, dh);
      break;
    case Heuristic::long_side_fit:
      primary = std::max(dw, dh);
      secondary = std::min(dw, dh);
      break;
    case Heuristic::area_fit:
      // The leftover area is the same in both orientations, so the secondary score decides between
      // them.
      primary = (i64)f.width * f.height - (i64)width * height;
      secondary = std::min(dw, dh);
      break;
    case Heuristic::bottom_left:
      primary = (i64)f.y + ch;
      secondary = f.x;
      break;
    case Heuristic::contact_point:
      primary = -contact_score(bin, f.x, f.y, cw, ch);
      secondary = 0;
      break;
  }
}

// Appends the parts of f not covered by n; false when they do not overlap.
bool split(Array<Rect>& free, Rect f, const Rect& n) {
  if ((i64)n.x >= (i64)f.x + f.width || (i64)f.x >= (i64)n.x + n.width ||
      (i64)n.y >= (i64)f.y + f.height || (i64)f.y >= (i64)n.y + n.height)
    return false;
  // Each strip spans the full width or height of f, so strips overlap at corners. Placing 4x3 at
  // the origin of a 10x10 f leaves {0,3,10,7} and {4,0,6,10}.
  if (f.y < n.y) array::push_back(free, Rect{f.x, f.y, f.width, n.y - f.y});
  if (n.y + n.height < f.y + f.height)
    array::push_back(free, Rect{f.x, n.y + n.height, f.width, f.y + f.height - n.y - n.height});
  if (f.x < n.x) array::push_back(free, Rect{f.x, f.y, n.x - f.x, f.height});
  if (n.x + n.width < f.x + f.width)
    array::push_back(free, Rect{n.x + n.width, f.y, f.x + f.width - n.x - n.width, f.height});
  return true;
}

void prune(Array<Rect>& free) {
  for (u32 i = 0; i < free.size; ++i) {
    for (u32 j = i + 1; j < free.size; ++j) {
      // Of two equal rectangles the earlier is erased here, so exactly one survives.
      if (inside(free.data[i], free.data[j])) {
        erase_at(free, i);
        // At i = 0 the unsigned index wraps, and the loop's ++i brings it back to 0.
        --i;
        break;
      }
      if (inside(free.data[j], free.data[i])) {
        erase_at(free, j);
        --j;
      }
    }
  }
}

}  // namespace

void Bin::init(i32 width, i32 height) {
  bin_width = width;
  bin_height = height;
  array::clear(used);
  array::clear(free);
  array::push_back(free, Rect{0, 0, width, height});
}

Rect Bin::insert(i32 width, i32 height, bool allow_rotate, Heuristic heuristic) {
  Rect best{};
  i64 best_primary = kWorst;
  i64 best_secondary = kWorst;
  // contact_point's best starts at -1 (a score of 0 is still accepted).
  if (heuristic == Heuristic::contact_point) best_primary = 1;
  auto consider = [&](const Rect& f, i32 cw, i32 ch) {
    i64 p = kWorst, s = kWorst;
    score(*this, heuristic, f, width, height, cw, ch, p, s);
    // Strict comparisons keep the earliest candidate on a tie, and the unrotated one is tried
    // first.
    if (p < best_primary || (p == best_primary && s < best_secondary)) {
      best = Rect{f.x, f.y, cw, ch};
      best_primary = p;
      best_secondary = s;
    }
  };
  for (u32 i = 0; i < free.size; ++i) {
    const Rect f = free.data[i];
    if (f.width >= width && f.height >= height) consider(f, width, height);
    if (allow_rotate && f.width >= height && f.height >= width) consider(f, height, width);
  }
  // Nothing was chosen, so both lists stay as they were.
  if (best.height == 0) return best;

  // Only rectangles present before the split need testing; the appended strips already avoid the
  // placement. Each erase shifts the strips down one, so n shrinks too.
  u32 n = free.size;
  for (u32 i = 0; i < n; ++i) {
    // split takes f by value, because its appends may reallocate the array that holds it.
    if (split(free, free.data[i], best)) {
      erase_at(free, i);
      --i;
      --n;
    }
  }
  prune(free);
  array::push_back(used, best);
  return best;
}

i32 pack(Array<PackRect>& rects, const i32 size[2], i32 pad, bool allow_rotate, i32 used_size[2]) {
  used_size[0] = 0;
  used_size[1] = 0;
  if (rects.size == 0) return 0;
  // A NaN area sorts last instead of breaking the ordering.
  auto area = [](const PackRect& r) {
    const f32 a = r.w * r.h;
    return std::isnan(a) ? -std::numeric_limits<f32>::infinity() : a;
  };
  // Equal areas keep their given order.
  std::stable_sort(rects.data, rects.data + rects.size,
                   [&](const PackRect& a, const PackRect& b) { return area(a) > area(b); });

  Allocator* alloc = rects.allocator ? rects.allocator : &memory::default_allocator();
  Bin bin(*alloc);
  bin.init(size[0], size[1]);
  for (u32 i = 0; i < rects.size; ++i) {
    PackRect& r = rects.data[i];
    const f32 fw = r.w + (f32)pad;
    const f32 fh = r.h + (f32)pad;
    // Sizes that are not positive finite 32-bit numbers cannot be placed.
    if (!(fw > 0.0f && fh > 0.0f && fw < 2147483520.0f && fh < 2147483520.0f)) return (i32)i;
    const i32 rw = (i32)fw;
    const i32 rh = (i32)fh;
    const Rect placed = bin.insert(rw, rh, allow_rotate, Heuristic::short_side_fit);
    // Entries before i hold placements, those from i on keep their input sizes, and used_size
    // covers only what was placed.
    if (placed.width == 0 || placed.height == 0) return (i32)i;
    r.x = (f32)placed.x;
    r.y = (f32)placed.y;
    // With pad 2, a 10x20 request reserves 12x22; if placed as 22x12 it comes back as w = 20, h =
    // 10.
    r.w = (f32)(placed.width - pad);
    r.h = (f32)(placed.height - pad);
    // Compare the integer request with the integer placement.
    r.rotated = rw != placed.width;
    used_size[0] = std::max(used_size[0], placed.x + placed.width);
    used_size[1] = std::max(used_size[1], placed.y + placed.height);
  }
  return (i32)rects.size;
}

}  // namespace vx::rect_pack
