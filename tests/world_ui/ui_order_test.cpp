// Order refresh and the layout pass: pre-order depths, groups, clip groups
// and subtree sizes; provisional depths until a commit; the layout byte; a
// column sized by its children; collapsed windows and invisible subtrees
// keeping their bounds; the layout override; and pending work run by the
// render frame.

#include "tests/world_ui/ui_fixture.h"
#include "vexa.unique.h"

namespace ui_test {
namespace {

using Rect = std::vector<f32>;

// Reads a control's rectangle as {x, y, width, height} in canvas coordinates, so that whole
// rectangles can be compared at once.
Rect bounds_abs(u32 c) {
  f32 r[4];
  control_get_bounds_abs(c, r);
  return Rect(r, r + 4);
}

// Tests create controls on entity_ and call ui_commit_now, which renumbers them and, when the
// layout mode is 1, also lays them out. The fixture's canvas is 400 x 300, which the expected
// positions rely on.
class Order : public UITest {};

// Depth counts from 1 at the root, and a parent's whole subtree is numbered before its next
// sibling: a21 gets 5 and b gets 6. Each direct child of the root opens a new group that its
// descendants share. Nodes counts a control with its descendants, so a has 4, but the root holds
// just 1 and the total is in node_count.
TEST_F(Order, RefreshNumbersControlsInPreOrder) {
  const u32 a = control(0, 0, 100, 100);
  const u32 a1 = control(0, 0, 10, 10, a);
  const u32 a2 = control(0, 0, 10, 10, a);
  const u32 a21 = control(0, 0, 10, 10, a2);
  const u32 b = control(0, 0, 10, 10);
  control_set_visible(b, false);  // invisible controls are numbered too
  ui_commit_now(entity_);
  struct Expect {
    u32 control;
    i32 depth, group, nodes;
  } expect[] = {{root(), 1, 1, 1}, {a, 2, 2, 4}, {a1, 3, 2, 1}, {a2, 4, 2, 2}, {a21, 5, 2, 1}, {b, 6, 3, 1}};
  for (const Expect& e : expect) {
    const ControlData& d = *get_control_data(e.control);
    EXPECT_EQ(d.depth, e.depth) << e.control;
    EXPECT_EQ(d.group, e.group) << e.control;
    EXPECT_EQ(d.nodes, e.nodes) << e.control;
  }
  EXPECT_EQ(ui().node_count, 6);
  // Controls added without a commit keep their provisional depth.
  const u32 c = control(0, 0, 10, 10);
  // Depth 4 already belongs to a2, so a provisional depth need not be unique. The numbers given by
  // the last commit stay as they are.
  EXPECT_EQ(get_control_data(c)->depth, 4);
  EXPECT_EQ(get_control_data(a1)->depth, 3);
}

// A clip group is the depth of the nearest clipping control, counting the control itself. Here
// panel is 2 and inner 3, so leaf gets 3 and not the outer 2. Depths start at 1, which leaves 0 to
// mean that nothing clips the control.
TEST_F(Order, ClipGroupsFollowTheNearestClippingControl) {
  const u32 panel = control(0, 0, 100, 100);
  const u32 inner = control(0, 0, 50, 50, panel);
  const u32 leaf = control(0, 0, 10, 10, inner);
  const u32 free = control(0, 0, 10, 10);
  control_set_clip(panel, true);
  control_set_clip(inner, true);
  ui_commit_now(entity_);
  EXPECT_EQ(get_control_data(panel)->clip_group, get_control_data(panel)->depth);
  EXPECT_EQ(get_control_data(inner)->clip_group, get_control_data(inner)->depth);
  EXPECT_EQ(get_control_data(leaf)->clip_group, get_control_data(inner)->depth);
  EXPECT_EQ(get_control_data(free)->clip_group, 0);
}

// With the layout running, the right anchor would move the control to x = 400 - 30 = 370. The mode
// is off unless a test sets it.
TEST_F(Order, LayoutOffKeepsBounds) {
  const u32 c = control(10, 10, 30, 30);
  control_set_behave(c, (i32)LAY_RIGHT);
  ui_commit_now(entity_);
  EXPECT_EQ(bounds_abs(c), (Rect{10, 10, 30, 30}));
}

TEST_F(Order, ColumnSizedByItsChildren) {
  ui_set_layout_mode(entity_, 1);
  const u32 col = control(20, 30, 10, 10);
  control_set_contain(col, (i32)LAY_COLUMN);
  // Size 0 makes both axes fit the children, replacing the 10 x 10 the column was created with:
  // the widest child gives 50 and the three heights give 60.
  control_set_size(col, 0, 0);
  std::vector<u32> kids;
  for (f32 w : {30.0f, 50.0f, 40.0f}) {
    const u32 k = control(0, 0, w, 20, col);
    control_set_behave(k, (i32)(LAY_LEFT | LAY_TOP));
    kids.push_back(k);
  }
  ui_commit_now(entity_);
  // Its unset behave became left and top: it takes part in the canvas's box
  // model from the top left.
  EXPECT_EQ(bounds_abs(col), (Rect{0, 0, 50, 60}));
  EXPECT_EQ(bounds_abs(kids[0]), (Rect{0, 0, 30, 20}));
  EXPECT_EQ(bounds_abs(kids[1]), (Rect{0, 20, 50, 20}));
  EXPECT_EQ(bounds_abs(kids[2]), (Rect{0, 40, 40, 20}));
}

TEST_F(Order, UnsetFlagsPinControlsWhereTheyWere) {
  ui_set_layout_mode(entity_, 1);
  const u32 p = control(40, 50, 100, 100);
  const u32 c = control(60, 70, 20, 20, p);
  const f32 margin[4] = {5, 6, 0, 0};
  control_set_margin(c, margin);
  // The relative place (20, 20) stands; the margins do not shift the control
  // again on each pass.
  for (int pass = 1; pass <= 3; ++pass) {
    ui_commit_now(entity_);
    EXPECT_EQ(bounds_abs(p), (Rect{40, 50, 100, 100})) << "pass " << pass;
    EXPECT_EQ(bounds_abs(c), (Rect{60, 70, 20, 20})) << "pass " << pass;
  }
}

// Parents of each box model holding children with and without flags, each
// laid out four times: the first pass places the children by the parent's
// model, and a pass over unchanged controls gives the bounds of the pass
// before it.
TEST_F(Order, RepeatedPassesKeepTheBounds) {
  ui_set_layout_mode(entity_, 1);
  // A separate marker is needed because 0 is a real behave value: it centres the control, as the
  // column centred in the canvas shows.
  constexpr i32 kUnset = -1;
  // A child is always 50 x 40. In a row or column its starting place is ignored and its margins
  // count; in a free layout a child without flags keeps its place whatever its margins, while one
  // anchored left and top goes to its margins.
  struct Kid {
    f32 x, y;  // relative to the parent before the first pass
    i32 behave;
    f32 margin_left, margin_top;
    f32 expect_x, expect_y;  // relative to the parent after every pass
  };
  // In the column fitted by size 0 the second child starts at 40 + 6 = 46 and the third at 46 + 40
  // + 6 = 92, so the parent is 92 + 40 = 132 high and 5 + 50 = 55 wide. The centring column halves
  // its free 300 - 120 = 180 and starts at 90. A parent given only a contain value moves to the
  // canvas's top left; one with neither value stays at (40, 50).
  struct Case {
    const char* name;
    i32 contain, behave;  // kUnset leaves them as created
    f32 w, h;             // the parent's size; 0 fits that axis
    Rect expect_parent;   // canvas 400 x 300
    std::vector<Kid> kids;
  } cases[] = {
      {"column from the start, sized",
       (i32)(LAY_COLUMN | LAY_START),
       kUnset,
       300,
       300,
       {0, 0, 300, 300},
       {{10, 5, kUnset, 0, 0, 0, 0}, {20, 15, kUnset, 0, 0, 0, 40}, {30, 25, kUnset, 0, 0, 0, 80}}},
      {"column fitting both axes",
       (i32)(LAY_COLUMN | kControlHFit | kControlVFit),
       kUnset,
       10,
       10,
       {0, 0, 50, 120},
       {{10, 5, kUnset, 0, 0, 0, 0}, {20, 15, kUnset, 0, 0, 0, 40}, {30, 25, kUnset, 0, 0, 0, 80}}},
      {"column fitted by size 0",
       (i32)LAY_COLUMN,
       kUnset,
       0,
       0,
       {0, 0, 55, 132},
       {{10, 5, kUnset, 0, 0, 0, 0}, {20, 15, (i32)(LAY_LEFT | LAY_TOP), 5, 6, 5, 46}, {0, 0, kUnset, 5, 6, 5, 92}}},
      {"column centring its children",
       (i32)LAY_COLUMN,
       kUnset,
       300,
       300,
       {0, 0, 300, 300},
       {{10, 5, kUnset, 0, 0, 0, 90}, {20, 15, kUnset, 0, 0, 0, 130}, {30, 25, kUnset, 0, 0, 0, 170}}},
      {"column centred in the canvas",
       (i32)(LAY_COLUMN | LAY_START),
       0,
       300,
       200,
       {50, 50, 300, 200},
       {{10, 5, kUnset, 0, 0, 0, 0}, {20, 15, (i32)(LAY_LEFT | LAY_TOP), 5, 6, 5, 46}, {30, 25, kUnset, 5, 6, 5, 92}}},
      {"row from the start, sized",
       (i32)(LAY_ROW | LAY_START),
       kUnset,
       300,
       300,
       {0, 0, 300, 300},
       {{10, 5, kUnset, 0, 0, 0, 0}, {20, 15, (i32)(LAY_LEFT | LAY_TOP), 5, 6, 55, 6}, {30, 25, kUnset, 5, 6, 110, 6}}},
      {"row fitting both axes",
       (i32)(LAY_ROW | kControlHFit | kControlVFit),
       kUnset,
       10,
       10,
       {0, 0, 150, 40},
       {{10, 5, kUnset, 0, 0, 0, 0}, {20, 15, kUnset, 0, 0, 50, 0}, {30, 25, kUnset, 0, 0, 100, 0}}},
      {"wrapping row",
       (i32)(LAY_ROW | LAY_WRAP | LAY_START),
       kUnset,
       120,
       0,
       {0, 0, 120, 80},
       {{10, 5, kUnset, 0, 0, 0, 0}, {20, 15, kUnset, 0, 0, 50, 0}, {30, 25, kUnset, 0, 0, 0, 40}}},
      {"wrapping column",
       (i32)(LAY_COLUMN | LAY_WRAP | LAY_START),
       kUnset,
       0,
       100,
       {0, 0, 100, 100},
       {{10, 5, kUnset, 0, 0, 0, 0}, {20, 15, kUnset, 0, 0, 0, 40}, {30, 25, kUnset, 0, 0, 50, 0}}},
      {"free layout, sized",
       (i32)LAY_LAYOUT,
       kUnset,
       300,
       300,
       {0, 0, 300, 300},
       {{10, 5, kUnset, 0, 0, 10, 5}, {20, 15, (i32)(LAY_LEFT | LAY_TOP), 5, 6, 5, 6}, {30, 25, kUnset, 5, 6, 30, 25}}},
      {"free layout, fitting both axes",
       (i32)(LAY_LAYOUT | kControlHFit | kControlVFit),
       kUnset,
       10,
       10,
       {0, 0, 80, 65},
       {{10, 5, kUnset, 0, 0, 10, 5}, {30, 25, kUnset, 5, 6, 30, 25}}},
      {"free layout without flags",
       kUnset,
       kUnset,
       300,
       200,
       {40, 50, 300, 200},
       {{10, 5, kUnset, 0, 0, 10, 5}, {20, 15, (i32)(LAY_LEFT | LAY_TOP), 5, 6, 5, 6}, {30, 25, kUnset, 5, 6, 30, 25}}},
  };
  u32 parent = 0;
  for (const Case& c : cases) {
    // Each case needs the canvas to itself; parent is 0 before the first one, when there is
    // nothing to destroy.
    if (parent) control_destroy(parent);  // with the last case's children
    parent = control(40, 50, 10, 10);
    control_set_size(parent, c.w, c.h);
    if (c.contain != kUnset) control_set_contain(parent, c.contain);
    if (c.behave != kUnset) control_set_behave(parent, c.behave);
    std::vector<u32> kids;
    for (const Kid& k : c.kids) {
      // Controls are created in canvas coordinates even below a parent, so the parent's starting
      // place (40, 50) is added to the relative one.
      const u32 kid = control(40 + k.x, 50 + k.y, 50, 40, parent);
      if (k.behave != kUnset) control_set_behave(kid, k.behave);
      const f32 margin[4] = {k.margin_left, k.margin_top, 0, 0};
      control_set_margin(kid, margin);
      kids.push_back(kid);
    }
    std::vector<Rect> first;
    for (int pass = 1; pass <= 4; ++pass) {
      ui_commit_now(entity_);
      std::vector<Rect> now{bounds_abs(parent)};
      for (u32 kid : kids) now.push_back(bounds_abs(kid));
      // The first pass is checked against the table and becomes the reference for the later ones,
      // so a layout that feeds its own result back into the next pass fails here.
      if (pass == 1) {
        first = now;
        EXPECT_EQ(now[0], c.expect_parent) << c.name;
        for (size_t i = 0; i < kids.size(); ++i) {
          const Kid& k = c.kids[i];
          // The offsets count from where the parent was laid out, not from where it was created:
          // in the column centred in the canvas the second child is expected at x = 50 + 5 = 55.
          EXPECT_EQ(now[i + 1], (Rect{now[0][0] + k.expect_x, now[0][1] + k.expect_y, 50, 40}))
              << c.name << ", child " << i;
        }
      } else {
        EXPECT_EQ(now, first) << c.name << ", pass " << pass;
      }
    }
  }
}

TEST_F(Order, CollapsedAndInvisibleControlsKeepTheirBounds) {
  ui_set_layout_mode(entity_, 1);
  const u32 window = control(0, 0, 100, 30);
  control_set_contain(window, (i32)(LAY_COLUMN | kControlVFit));
  ControlData& w = *get_control_data(window);
  // A fixed height overrides the vertical fit, which would otherwise take the window's height from
  // its 200 high body. Skipping the children keeps the body where it is instead of moving it to
  // the start of the column.
  w.fixed_height = 1;
  w.skip_children = 1;
  const u32 body = control(5, 40, 90, 200, window);
  const u32 ghost = control(300, 200, 20, 20);
  const u32 ghost_child = control(305, 205, 5, 5, ghost);
  control_set_visible(ghost, false);
  // If the invisible control took part in the pass, this anchor would move it to x = 380 and its
  // child along with it.
  control_set_behave(ghost, (i32)LAY_RIGHT);
  ui_commit_now(entity_);
  EXPECT_EQ(bounds_abs(window)[3], 30);
  EXPECT_EQ(bounds_abs(body), (Rect{5, 40, 90, 200}));
  EXPECT_EQ(bounds_abs(ghost), (Rect{300, 200, 20, 20}));
  EXPECT_EQ(bounds_abs(ghost_child), (Rect{305, 205, 5, 5}));
}

// While the override modifier is attached a commit leaves the bounds alone, although the layout
// mode is on and the control has an anchor. Once it is detached, the next commit applies that
// anchor: 400 - 30 = 370.
TEST_F(Order, LayoutOverrideSkipsThePass) {
  ui_set_layout_mode(entity_, 1);
  const u32 c = control(10, 10, 30, 30);
  control_set_contain(c, (i32)LAY_ROW);
  control_set_behave(c, (i32)LAY_RIGHT);
  modifiers_attach_uuid(kUILayoutOverrideModifier, entity_, vexa::unique::make_uuid());
  ui_commit_now(entity_);
  EXPECT_EQ(bounds_abs(c), (Rect{10, 10, 30, 30}));
  ui_detach_layout_override(entity_);
  ui_commit_now(entity_);
  // Anchored right in the 400-wide canvas.
  EXPECT_EQ(bounds_abs(c)[0], 370);
}

// Changing contain or behave does not by itself make the render frame lay out again; it does so
// only while layout_requests is set, and then clears the counter. The bottom anchor gives y = 300
// - 30 = 270.
TEST_F(Order, RenderFrameRunsPendingWork) {
  ui_set_layout_mode(entity_, 1);
  const u32 c = control(10, 10, 30, 30);
  control_set_contain(c, (i32)LAY_ROW);
  control_set_behave(c, (i32)LAY_BOTTOM);
  world_test::Out<u32> out;
  ui_world_render(*world_find(world_), out);
  EXPECT_EQ(bounds_abs(c)[1], 10);  // nothing pending
  ui().layout_requests = 1;
  ui_world_render(*world_find(world_), out);
  EXPECT_EQ(bounds_abs(c)[1], 270);
  EXPECT_EQ(ui().layout_requests, 0);
  // A deliberately wrong depth shows when the refresh really happens. ui_commit only queues it,
  // and the render frame then restores 2, the number after the root's 1, and clears the queue.
  get_control_data(c)->depth = 77;
  ui_commit(entity_);
  ui_world_render(*world_find(world_), out);
  EXPECT_EQ(get_control_data(c)->depth, 2);
  EXPECT_EQ(ui().commit_requests, 0);
}

}  // namespace
}  // namespace ui_test
