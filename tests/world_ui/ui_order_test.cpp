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

Rect bounds_abs(u32 c) {
  f32 r[4];
  control_get_bounds_abs(c, r);
  return Rect(r, r + 4);
}

class Order : public UITest {};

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
  EXPECT_EQ(get_control_data(c)->depth, 4);
  EXPECT_EQ(get_control_data(a1)->depth, 3);
}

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
  ui_commit_now(entity_);
  EXPECT_EQ(bounds_abs(p), (Rect{40, 50, 100, 100}));
  // Relative place (20, 20) shifted by the margins.
  EXPECT_EQ(bounds_abs(c), (Rect{65, 76, 20, 20}));
}

TEST_F(Order, CollapsedAndInvisibleControlsKeepTheirBounds) {
  ui_set_layout_mode(entity_, 1);
  const u32 window = control(0, 0, 100, 30);
  control_set_contain(window, (i32)(LAY_COLUMN | kControlVFit));
  ControlData& w = *get_control_data(window);
  w.fixed_height = 1;
  w.skip_children = 1;
  const u32 body = control(5, 40, 90, 200, window);
  const u32 ghost = control(300, 200, 20, 20);
  const u32 ghost_child = control(305, 205, 5, 5, ghost);
  control_set_visible(ghost, false);
  control_set_behave(ghost, (i32)LAY_RIGHT);
  ui_commit_now(entity_);
  EXPECT_EQ(bounds_abs(window)[3], 30);
  EXPECT_EQ(bounds_abs(body), (Rect{5, 40, 90, 200}));
  EXPECT_EQ(bounds_abs(ghost), (Rect{300, 200, 20, 20}));
  EXPECT_EQ(bounds_abs(ghost_child), (Rect{305, 205, 5, 5}));
}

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
  get_control_data(c)->depth = 77;
  ui_commit(entity_);
  ui_world_render(*world_find(world_), out);
  EXPECT_EQ(get_control_data(c)->depth, 2);
  EXPECT_EQ(ui().commit_requests, 0);
}

}  // namespace
}  // namespace ui_test
