/*
 * Checks the rectangle packer at two levels. The first tests hand a whole array to pack, which
 * sorts it in place, writes positions back into it, reports the extent used and returns how many
 * rectangles were placed. Because of the sort, index 0 after the call is the first rectangle in
 * packing order, not the first one given. The last two tests drive Bin directly, one insert at a
 * time, and look at its free and used lists after init.
 */
#include <gtest/gtest.h>

#include <random>

#include "memory_fixture.h"
#include "vx/packer.h"

namespace {

using namespace vx::rect_pack;
using PackerTest = MemoryTest;

// Positions start at -1, which no placement yields, so a rectangle the packer never placed can be
// recognised afterwards. Tags count from 1 in input order, which lets a test follow a rectangle
// through the sort.
vx::Array<PackRect> rects_of(std::initializer_list<std::pair<f32, f32>> sizes) {
  vx::Array<PackRect> a(vx::memory::default_allocator());
  uintptr_t tag = 1;
  for (auto [w, h] : sizes) {
    PackRect r;
    r.x = r.y = -1;
    r.w = w;
    r.h = h;
    r.user = tag++;
    vx::array::push_back(a, r);
  }
  return a;
}

// The comparisons are strict, so rectangles that only share an edge do not overlap: x 0 to 10 and
// x 10 to 20 are neighbours.
bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
// Equal rectangles count as inside each other, so a duplicate in a free list is caught as well as
// a smaller one nested in a larger one.
bool inside(const Rect& a, const Rect& b) {
  return a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width &&
         a.y + a.height <= b.y + b.height;
}

TEST_F(PackerTest, PackCases) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<f32, f32>> sizes;
    i32 bin[2];
    i32 pad;
    bool rotate;
    i32 placed;
    i32 used[2];
    // Expected result of the first rectangle after sorting.
    f32 x, y, w, h;
    bool rotated;
  };
  // Padding counts in the used extent but not in the rectangle: 10x10 with pad 2 reports 12x12 and
  // keeps w and h at 10. In the largest-first case 60x60 leaves strips only 40 wide, so 50x50
  // fails and 5x5 is not tried, giving a count of 1.
  const Case cases[] = {
      {"single with pad", {{10, 10}}, {64, 64}, 2, false, 1, {12, 12}, 0, 0, 10, 10, false},
      {"too wide without rotation", {{20, 10}}, {10, 20}, 0, false, 0, {0, 0}, -1, -1, 20, 10, false},
      {"fits rotated", {{20, 10}}, {10, 20}, 0, true, 1, {10, 20}, 0, 0, 10, 20, true},
      {"largest first", {{50, 50}, {60, 60}, {5, 5}}, {100, 100}, 0, false, 1, {60, 60}, 0, 0, 60, 60, false},
      {"fractional width is not a rotation", {{10.5f, 5}}, {64, 64}, 0, true, 1, {10, 5}, 0, 0, 10, 5, false},
      {"fractional width, rotation off", {{10.5f, 5}}, {64, 64}, 0, false, 1, {10, 5}, 0, 0, 10, 5, false},
      {"square never rotates", {{8, 8}}, {8, 8}, 0, true, 1, {8, 8}, 0, 0, 8, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx::Array<PackRect> rects = rects_of(c.sizes);
    // Starting from -5 shows that pack writes the extent even when nothing is placed, where 0, 0
    // is expected.
    i32 used[2] = {-5, -5};
    EXPECT_EQ(pack(rects, c.bin, c.pad, c.rotate, used), c.placed);
    EXPECT_EQ(used[0], c.used[0]);
    EXPECT_EQ(used[1], c.used[1]);
    EXPECT_EQ(rects[0].x, c.x);
    EXPECT_EQ(rects[0].y, c.y);
    EXPECT_EQ(rects[0].w, c.w);
    EXPECT_EQ(rects[0].h, c.h);
    EXPECT_EQ(rects[0].rotated, c.rotated);
  }
}

TEST_F(PackerTest, EmptyArray) {
  vx::Array<PackRect> rects(vx::memory::default_allocator());
  const i32 bin[2] = {64, 64};
  i32 used[2] = {7, 7};
  EXPECT_EQ(pack(rects, bin, 0, true, used), 0);
  EXPECT_EQ(used[0], 0);
  EXPECT_EQ(used[1], 0);
}

TEST_F(PackerTest, StopsAtTheFirstRectangleThatDoesNotFit) {
  vx::Array<PackRect> rects = rects_of({{5, 5}, {90, 90}, {80, 80}});
  const i32 bin[2] = {100, 100};
  i32 used[2];
  EXPECT_EQ(pack(rects, bin, 0, true, used), 1);
  EXPECT_EQ(rects[0].w, 90);
  EXPECT_EQ(rects[2].w, 5);  // sorted last, never tried
  EXPECT_EQ(rects[2].x, -1);
  EXPECT_EQ(rects[2].user, 1u);  // the tag travelled with it
}

TEST_F(PackerTest, ZeroWidthEndsThePacking) {
  vx::Array<PackRect> rects = rects_of({{10, 10}, {0, 5}, {4, 4}});
  const i32 bin[2] = {100, 100};
  i32 used[2];
  EXPECT_EQ(pack(rects, bin, 0, false, used), 2);  // sorted: 10x10, 4x4, 0x5
  EXPECT_EQ(rects[2].x, -1);
}

// Only the count is checked, so the test does not depend on where a NaN lands in the sort.
TEST_F(PackerTest, NonFiniteSizesDoNotPlace) {
  vx::Array<PackRect> rects = rects_of({{10, 10}, {std::nanf(""), 3}, {-4, 4}});
  const i32 bin[2] = {100, 100};
  i32 used[2];
  EXPECT_EQ(pack(rects, bin, 0, true, used), 1);
}

TEST_F(PackerTest, HeuristicsChooseTheirFreeRectangle) {
  struct Case { Heuristic h; i32 x, y; };
  // For a 10x10 insert both free rectangles leave 40 and 90 over and have area 5000, so the fit
  // rules tie and the first in the list is expected. Bottom-left prefers the lower y, hence 50, 0.
  const Case cases[] = {{Heuristic::short_side_fit, 0, 50}, {Heuristic::long_side_fit, 0, 50},
                        {Heuristic::area_fit, 0, 50},       {Heuristic::bottom_left, 50, 0},
                        {Heuristic::contact_point, 0, 50}};
  for (const Case& c : cases) {
    Bin bin(vx::memory::default_allocator());
    bin.init(100, 100);
    bin.insert(50, 50, false, c.h);
    // Free list is now (0,50,100,50) and (50,0,50,100).
    ASSERT_EQ(bin.free.size, 2u);
    const Rect r = bin.insert(10, 10, false, c.h);
    EXPECT_EQ(r.x, c.x) << (int)c.h;
    EXPECT_EQ(r.y, c.y) << (int)c.h;
  }
}

TEST_F(PackerTest, FreeListStaysMaximalAndPlacementsNeverOverlap) {
  // A fixed seed keeps the sequence of sizes the same on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int hi = 0; hi <= 4; ++hi) {
    const Heuristic h = (Heuristic)hi;
    Bin bin(vx::memory::default_allocator());
    bin.init(256, 200);
    int placed = 0;
    for (int i = 0; i < 150; ++i) {
      const i32 w = 1 + rng() % 40, hgt = 1 + rng() % 40;
      const Rect r = bin.insert(w, hgt, rng() % 2, h);
      // A zero height is how insert reports that no free rectangle could hold the request.
      if (r.height == 0) continue;
      ++placed;
      ASSERT_TRUE((r.width == w && r.height == hgt) || (r.width == hgt && r.height == w));
      ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.width <= 256 && r.y + r.height <= 200);
      for (u32 a = 0; a < bin.free.size; ++a)
        for (u32 b = 0; b < bin.free.size; ++b)
          if (a != b) {
            ASSERT_FALSE(inside(bin.free[a], bin.free[b])) << "heuristic " << hi;
          }
      for (const Rect& f : bin.free) ASSERT_FALSE(overlap(f, r));
    }
    for (u32 a = 0; a < bin.used.size; ++a)
      for (u32 b = a + 1; b < bin.used.size; ++b) ASSERT_FALSE(overlap(bin.used[a], bin.used[b]));
    // Failed inserts skip the checks above, so without this minimum a bin that refused everything
    // would pass.
    EXPECT_GT(placed, 20) << "heuristic " << hi;
  }
}

}  // namespace
