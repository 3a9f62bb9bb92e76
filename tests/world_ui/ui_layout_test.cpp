// The layout solver on its own: each sizing and placement rule with the
// numbers worked out by hand, the fourfold growth of the storage, and broken
// calls refused without touching the items.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "world/vexa.world.ui.layout.h"

namespace {

using namespace vexa::world;
using Rect = std::vector<int>;

// Shared fixture: a test builds a tree of items in ctx_ below root_, calls lay_run_context once
// the tree is complete, and then reads the solved rectangles. Items are plain indices into ctx_,
// so they mean nothing after a reset; tests that reset the context create root_ again first.
class Layout : public ::testing::Test {
 protected:
  // The solver starts from the first item of the context, so the root has to be created before any
  // other item.
  void SetUp() override {
    lay_init_context(&ctx_);
    root_ = lay_item(&ctx_);
  }
  void TearDown() override { lay_destroy_context(&ctx_); }

  // Adds a configured child at the end of the parent's list. A width or height of 0 leaves that
  // axis to the content, and a behave of 0 sets no anchor, which centres the item: 10 high in a 20
  // high row gives y = 5.
  uint32_t item(uint32_t parent, int16_t w, int16_t h, uint32_t behave = 0, uint32_t contain = 0) {
    const uint32_t i = lay_item(&ctx_);
    lay_set_size(&ctx_, i, w, h);
    lay_set_behave(&ctx_, i, behave);
    lay_set_contain(&ctx_, i, contain);
    lay_insert(&ctx_, parent, i);
    return i;
  }
  // Gives {x, y, width, height}. The position counts from the context's origin, not from the
  // parent, so a parent's offset shows up in its children's x and y.
  Rect rect(uint32_t i) {
    const lay_rect_t r = lay_get_rect(&ctx_, i);
    return {r.v[0], r.v[1], r.v[2], r.v[3]};
  }
  std::vector<int> xs(const std::vector<uint32_t>& items) {
    std::vector<int> out;
    for (uint32_t i : items) out.push_back(rect(i)[0]);
    return out;
  }

  lay_context ctx_{};
  uint32_t root_ = 0;
};

// A lone root shows how the limits combine: the minimum is applied first and the maximum last, so
// the maximum wins a conflict. With minimum {30, 20} and maximum {25, 100} the width goes 0, 30,
// 25 and the height 0, 20, 20. 0x7FFF is the largest int16_t and so sets no bound.
TEST_F(Layout, SizesFromLimits) {
  struct Case {
    const char* name;
    int16_t size[2], min[2], max[2];
    Rect expect;
  } cases[] = {
      {"no size, no children: the minimum", {0, 0}, {30, 20}, {0x7FFF, 0x7FFF}, {0, 0, 30, 20}},
      {"minimum above the maximum: the maximum", {0, 0}, {30, 20}, {25, 100}, {0, 0, 25, 20}},
      {"given size above the maximum: the maximum", {50, 50}, {0, 0}, {40, 60}, {0, 0, 40, 50}},
      {"given size below the minimum: the minimum", {5, 50}, {10, 0}, {0x7FFF, 0x7FFF}, {0, 0, 10, 50}},
  };
  for (const Case& c : cases) {
    lay_reset_context(&ctx_);
    root_ = lay_item(&ctx_);
    lay_set_size(&ctx_, root_, c.size[0], c.size[1]);
    lay_set_min_max(&ctx_, root_, c.min, c.max);
    lay_run_context(&ctx_);
    EXPECT_EQ(rect(root_), c.expect) << c.name;
  }
}

// The children take 10 + 20 + 30 = 60 of 100, which leaves 40. Justify divides that over the two
// gaps, so b starts at 10 + 20 = 30 and d at 30 + 20 + 20 = 70; end puts all 40 before the first
// child, and middle puts half of it there.
TEST_F(Layout, RowJustification) {
  struct Case {
    const char* name;
    uint32_t contain;
    std::vector<int> x;
  } cases[] = {
      {"justify: spacer 20", LAY_ROW | LAY_JUSTIFY, {0, 30, 70}},
      {"end: margin 40", LAY_ROW | LAY_END, {40, 50, 70}},
      {"middle: margin 20", LAY_ROW | LAY_MIDDLE, {20, 30, 50}},
      {"start", LAY_ROW | LAY_START, {0, 10, 30}},
  };
  for (const Case& c : cases) {
    lay_reset_context(&ctx_);
    root_ = lay_item(&ctx_);
    lay_set_size(&ctx_, root_, 100, 20);
    lay_set_contain(&ctx_, root_, c.contain);
    const uint32_t a = item(root_, 10, 10), b = item(root_, 20, 10), d = item(root_, 30, 10);
    lay_run_context(&ctx_);
    EXPECT_EQ(xs({a, b, d}), c.x) << c.name;
    // Justification may only move children; the free space must not widen them.
    EXPECT_EQ(rect(b)[2], 20) << c.name;
  }
}

// With one child there is no gap to divide the free 90 pixels over, so the child stays at the
// row's start instead of being pushed along. Its y of 5 comes from centring 10 in 20.
TEST_F(Layout, JustifiedSingleChildGetsNoSpacing) {
  lay_set_size(&ctx_, root_, 100, 20);
  lay_set_contain(&ctx_, root_, LAY_ROW | LAY_JUSTIFY);
  const uint32_t a = item(root_, 10, 10);
  lay_run_context(&ctx_);
  EXPECT_EQ(rect(a), (Rect{0, 5, 10, 10}));
}

// The contents ask for 60 + 60 = 120 in a row of 100, and the excess of 20 is split evenly between
// the two children.
TEST_F(Layout, OverfullRowSqueezesChildrenSizedByContent) {
  lay_set_size(&ctx_, root_, 100, 20);
  lay_set_contain(&ctx_, root_, LAY_ROW);
  // Neither child has a width: each is 60 wide from its content.
  const uint32_t a = item(root_, 0, 10), b = item(root_, 0, 10);
  item(a, 60, 10);
  item(b, 60, 10);
  lay_run_context(&ctx_);
  // The eater is -10 each.
  EXPECT_EQ(rect(a), (Rect{0, 5, 50, 10}));
  EXPECT_EQ(rect(b), (Rect{50, 5, 50, 10}));
}

// The fixed child leaves 100 - 20 = 80, so each of the two fillers gets 40 and the second starts
// at 20 + 40 = 60.
TEST_F(Layout, FillersShareTheFreeSpace) {
  lay_set_size(&ctx_, root_, 100, 20);
  lay_set_contain(&ctx_, root_, LAY_ROW);
  const uint32_t a = item(root_, 20, 10), b = item(root_, 0, 10, LAY_HFILL), c = item(root_, 0, 10, LAY_HFILL);
  lay_run_context(&ctx_);
  EXPECT_EQ(rect(a)[0], 0);
  EXPECT_EQ(rect(b), (Rect{20, 5, 40, 10}));
  EXPECT_EQ(rect(c), (Rect{60, 5, 40, 10}));
}

// Two children of 40 fit in 100, while a third would reach 120 and starts a new line. The lines
// are max(10, 20) = 20 and max(15, 5) = 15 high, so the second starts at y = 20 and the row, given
// no height, becomes 35 high.
TEST_F(Layout, WrappingRowBreaksIntoLines) {
  const uint32_t row = item(root_, 100, 0, LAY_LEFT | LAY_TOP, LAY_ROW | LAY_WRAP | LAY_START);
  const int16_t heights[4] = {10, 20, 15, 5};
  std::vector<uint32_t> kids;
  for (int16_t h : heights) kids.push_back(item(row, 40, h, LAY_LEFT | LAY_TOP));
  lay_run_context(&ctx_);
  // LAY_BREAK marks the first child of a new line. The solver sets it during the run, so it can
  // only be checked afterwards.
  EXPECT_FALSE(ctx_.items[kids[1]].flags & LAY_BREAK);
  EXPECT_TRUE(ctx_.items[kids[2]].flags & LAY_BREAK);
  // The height is the sum of each line's tallest child.
  EXPECT_EQ(rect(row), (Rect{0, 0, 100, 35}));
  EXPECT_EQ(rect(kids[0]), (Rect{0, 0, 40, 10}));
  EXPECT_EQ(rect(kids[1]), (Rect{40, 0, 40, 20}));
  EXPECT_EQ(rect(kids[2]), (Rect{0, 20, 40, 15}));
  EXPECT_EQ(rect(kids[3]), (Rect{40, 20, 40, 5}));
}

// Two children of 20 fit in the height of 50 and the third would reach 60, so it opens a second
// column at x = 20. The width adds up the columns: 20 + 20 = 40.
TEST_F(Layout, WrappingColumnTakesTheWidthOfItsColumns) {
  const uint32_t col = item(root_, 0, 50, LAY_LEFT | LAY_TOP, LAY_COLUMN | LAY_WRAP | LAY_START);
  std::vector<uint32_t> kids;
  for (int i = 0; i < 3; ++i) kids.push_back(item(col, 20, 20, LAY_LEFT | LAY_TOP));
  lay_run_context(&ctx_);
  EXPECT_TRUE(ctx_.items[kids[2]].flags & LAY_BREAK);
  EXPECT_EQ(rect(col)[2], 40);
  EXPECT_EQ(rect(kids[0]), (Rect{0, 0, 20, 20}));
  EXPECT_EQ(rect(kids[1]), (Rect{0, 20, 20, 20}));
  EXPECT_EQ(rect(kids[2]), (Rect{20, 0, 20, 20}));
}

// Across the column the widest child counts, 50; along it the heights add up, 3 * 20 = 60.
TEST_F(Layout, ColumnSizedByItsChildren) {
  const uint32_t col = item(root_, 0, 0, LAY_LEFT | LAY_TOP, LAY_COLUMN);
  const uint32_t a = item(col, 30, 20, LAY_LEFT | LAY_TOP), b = item(col, 50, 20, LAY_LEFT | LAY_TOP),
                 c = item(col, 40, 20, LAY_LEFT | LAY_TOP);
  lay_run_context(&ctx_);
  EXPECT_EQ(rect(col), (Rect{0, 0, 50, 60}));
  EXPECT_EQ(rect(a)[1], 0);
  EXPECT_EQ(rect(b)[1], 20);
  EXPECT_EQ(rect(c)[1], 40);
}

// Places a 20 x 10 child in a 100 x 100 parent that starts at x = 7. Centring gives (100 - 20) / 2
// = 40 and (100 - 10) / 2 = 45; right and bottom give 100 - 20 - 5 = 75 and 100 - 10 - 5 = 85. A
// fill replaces the child's given size on its axis: vfill makes it 100 - 2 - 8 = 90 high.
TEST_F(Layout, OverlayPlacement) {
  struct Case {
    const char* name;
    uint32_t behave;
    int16_t margins[4];
    Rect expect;
  } cases[] = {
      {"centre", LAY_CENTER, {0, 0, 0, 0}, {7 + 40, 45, 20, 10}},
      {"left top with margins", LAY_LEFT | LAY_TOP, {3, 4, 0, 0}, {7 + 3, 4, 20, 10}},
      {"right bottom with margins", LAY_RIGHT | LAY_BOTTOM, {0, 0, 5, 5}, {7 + 75, 85, 20, 10}},
      // Fill: parent 100 wide, left margin 10, right margin 5.
      {"hfill", LAY_HFILL | LAY_TOP, {10, 0, 5, 0}, {7 + 10, 0, 85, 10}},
      {"vfill", LAY_LEFT | LAY_VFILL, {0, 2, 0, 8}, {7, 2, 20, 90}},
  };
  for (const Case& c : cases) {
    lay_reset_context(&ctx_);
    root_ = lay_item(&ctx_);
    const uint32_t parent = item(root_, 100, 100, LAY_LEFT | LAY_TOP);
    lay_set_margins_ltrb(&ctx_, parent, 7, 0, 0, 0);
    const uint32_t child = item(parent, 20, 10, c.behave);
    lay_set_margins_ltrb(&ctx_, child, c.margins[0], c.margins[1], c.margins[2], c.margins[3]);
    lay_run_context(&ctx_);
    EXPECT_EQ(rect(child), c.expect) << c.name;
  }
}

// The margins of both levels add up in x, but only the child's own margins reduce its width: 200 -
// 10 - 5 = 185.
TEST_F(Layout, HFillIn200WideParent) {
  const uint32_t parent = item(root_, 200, 50, LAY_LEFT | LAY_TOP);
  lay_set_margins_ltrb(&ctx_, parent, 30, 0, 0, 0);
  const uint32_t child = item(parent, 0, 10, LAY_HFILL);
  lay_set_margins_ltrb(&ctx_, child, 10, 0, 5, 0);
  lay_run_context(&ctx_);
  EXPECT_EQ(rect(child)[0], 30 + 10);
  EXPECT_EQ(rect(child)[2], 185);
}

// b already follows a at the second append; linking it there again would make b its own next
// sibling and the list endless. c must still end the list.
TEST_F(Layout, AppendPlacesAfterAKnownSibling) {
  lay_set_size(&ctx_, root_, 100, 20);
  lay_set_contain(&ctx_, root_, LAY_ROW | LAY_START);
  const uint32_t a = item(root_, 10, 10), c = item(root_, 30, 10);
  const uint32_t b = lay_item(&ctx_);
  lay_set_size(&ctx_, b, 20, 10);
  lay_append(&ctx_, a, b);
  lay_append(&ctx_, a, b);  // twice: refused
  lay_run_context(&ctx_);
  EXPECT_EQ(xs({a, b, c}), (std::vector<int>{0, 10, 30}));
  EXPECT_EQ(ctx_.items[c].next_sibling, LAY_INVALID_ID);
}

TEST_F(Layout, StorageGrowsFourfold) {
  // The fixture's root already holds one of the 32 slots, so the 32 items below make 33 and the
  // last one, index 32, forces the growth to 4 * 32 = 128.
  EXPECT_EQ(ctx_.capacity, 32u);
  for (int i = 1; i < 33; ++i) lay_item(&ctx_);
  EXPECT_EQ(ctx_.capacity, 128u);
  // Rects moved with the growth: still zero for fresh items and in range.
  EXPECT_EQ(rect(32), (Rect{0, 0, 0, 0}));
  lay_reserve_items_capacity(&ctx_, 1000);
  EXPECT_EQ(ctx_.capacity, 1000u);
  // Items and rects share one block, with the rects right behind the last item slot. Their address
  // therefore depends on the capacity, and a growth has to move them. An explicit reserve takes
  // the exact number asked for.
  EXPECT_EQ(ctx_.rects, (lay_rect_t*)(ctx_.items + 1000));
}

// The flags are saved after a's insertion, so a refused call that still changed something shows up
// below. Accepting the root under a would close a cycle in the tree; the final run shows that it
// can still be solved.
TEST_F(Layout, BrokenCallsAreRefused) {
  const uint32_t a = item(root_, 10, 10);
  const uint32_t flags = ctx_.items[a].flags;
  lay_insert(&ctx_, a, root_);           // the root under another item
  lay_insert(&ctx_, a, a);               // an item under itself
  lay_insert(&ctx_, root_, a);           // inserted twice
  lay_set_behave(&ctx_, a, 0x1000);      // outside the placement bits
  lay_set_contain(&ctx_, a, 0x40);       // outside the box bits
  lay_set_size(&ctx_, 99, 1, 1);         // out of range
  lay_insert(&ctx_, root_, LAY_INVALID_ID);
  lay_run_context(nullptr);
  EXPECT_EQ(ctx_.items[a].flags, flags);
  EXPECT_EQ(ctx_.items[a].first_child, LAY_INVALID_ID);
  EXPECT_EQ(ctx_.items[root_].next_sibling, LAY_INVALID_ID);
  lay_run_context(&ctx_);
  EXPECT_EQ(rect(a)[2], 10);
}

}  // namespace
