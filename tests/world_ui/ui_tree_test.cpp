// UIs on entities and the control tree: the new UI and its root, one UI per
// entity, destroying a UI with its controls, the world's UI list, control
// defaults, parenting with public and internal children, removal, bring to
// front, clearing, destroying, ids, bounds, sizes, visibility and hit tests,
// and calls on controls or entities that are gone.

#include <limits>

#include "tests/world_ui/ui_fixture.h"

namespace ui_test {
namespace {

using Rect = std::vector<f32>;

Rect bounds_abs(u32 c) {
  f32 r[4];
  control_get_bounds_abs(c, r);
  return Rect(r, r + 4);
}

std::vector<u32> vec(const vx::Array<u32>& a) { return std::vector<u32>(a.data, a.data + a.size); }

class Tree : public UITest {};

TEST_F(Tree, NewUIHasItsRootAsOnlyTopLevelControl) {
  EXPECT_TRUE(ui_has(entity_));
  EXPECT_EQ(ui_get_control_count(entity_), 1);
  EXPECT_EQ(ui_get_control(entity_, 0), root());
  EXPECT_EQ(bounds_abs(root()), (Rect{0, 0, 400, 300}));
  EXPECT_EQ(control_get_by_id(hash32("debug_vis")), root());
  EXPECT_EQ(ui().tick, 1u);
  EXPECT_EQ(ui().layout, 0);
  // The id names the root of the newest UI.
  const u32 other = create_entity(world_);
  const f32 pos[3] = {0, 0, 0}, size[2] = {10, 10};
  ASSERT_NE(create_ui(other, pos, size, 0), 0u);
  EXPECT_EQ(control_get_by_id(hash32("debug_vis")), ui_get(other)->root);
  // Index out of range: 0, not a crash.
  EXPECT_EQ(ui_get_control(entity_, 1), 0u);
  EXPECT_EQ(ui_get_control(entity_, -1), 0u);
}

TEST_F(Tree, SecondUIOnOneEntityIsRefused) {
  const u32 first = ui().handle;
  const f32 pos[3] = {0, 0, 0}, size[2] = {10, 10};
  EXPECT_EQ(create_ui(entity_, pos, size, 0), 0u);
  EXPECT_EQ(ui().handle, first);
  EXPECT_EQ(universe_->ui.uis.count(), 1u);
  EXPECT_EQ(world_find(world_)->ui.uis.size, 1u);
  // Entities that are not valid and cameras that are not cameras are refused too.
  EXPECT_EQ(create_ui(0, pos, size, 0), 0u);
  const u32 plain = create_entity(world_);
  EXPECT_EQ(create_ui(plain, pos, size, entity_), 0u);
  EXPECT_FALSE(ui_has(plain));
}

TEST_F(Tree, DestroyingAUIDestroysItsControls) {
  const u32 a = control(0, 0, 10, 10);
  const u32 b = control(0, 0, 10, 10, a);
  control_set_id(b, hash32("b"));
  const u32 r = root();
  ui_destroy(entity_);
  EXPECT_FALSE(ui_has(entity_));
  for (u32 c : {a, b, r}) {
    EXPECT_FALSE(control_valid(c));
    EXPECT_EQ(get_control_ui(c), 0u);
  }
  EXPECT_EQ(control_get_by_id(hash32("b")), 0u);
  EXPECT_EQ(control_get_by_id(hash32("debug_vis")), 0u);
  EXPECT_EQ(universe_->ui.controls.count(), 0u);
  EXPECT_EQ(world_find(world_)->ui.uis.size, 0u);
  // Later calls on them are refused, not crashes.
  control_set_visible(b, false);
  control_destroy(b);
  EXPECT_EQ(control_get_parent(b), 0u);
  EXPECT_EQ(ui_get_control_count(entity_), 0);
  ui_destroy(entity_);
}

TEST_F(Tree, WorldListFollowsDestruction) {
  const u32 other = create_entity(world_);
  const f32 pos[3] = {0, 0, 0}, size[2] = {10, 10};
  const u32 second = create_ui(other, pos, size, 0);
  ui_destroy(entity_);
  EXPECT_EQ(vec(world_find(world_)->ui.uis), (std::vector<u32>{second}));
  // Entity destruction takes the UI with it.
  destroy_entity_now(Entity{world_, other});
  EXPECT_FALSE(ui_has(other));
  EXPECT_EQ(world_find(world_)->ui.uis.size, 0u);
  EXPECT_EQ(universe_->ui.uis.count(), 0u);
}

TEST_F(Tree, WorldDestructionFreesItsUIs) {
  const u32 a = control(0, 0, 10, 10);
  ASSERT_TRUE(destroy_world(world_));
  EXPECT_FALSE(control_valid(a));
  EXPECT_EQ(universe_->ui.uis.count(), 0u);
  EXPECT_EQ(universe_->ui.controls.count(), 0u);
}

// A full control pool refuses new controls and new UIs (each needs a root
// control) with a log line naming the pool and its size; once the slots are
// free again, controls are made again.
TEST_F(Tree, FullControlPoolIsNamedWithItsSize) {
  UIStore& store = *ui_store();
  std::vector<u32> fillers;
  while (store.controls.can_add()) fillers.push_back(store.controls.add(nullptr));
  EXPECT_EQ(store.controls.count(), vexa::parray<ControlData*>::max_items);
  EXPECT_EQ(ui_create_control(entity_), 0u);
  EXPECT_TRUE(logged("world / refused: the control pool is full: it has room for 2097151 items"));
  const u32 other = create_entity(world_);
  const f32 pos[3] = {0, 0, 0}, size[2] = {10, 10};
  EXPECT_EQ(create_ui(other, pos, size, 0), 0u);
  EXPECT_FALSE(ui_has(other));
  for (const u32 f : fillers) store.controls.remove(f);
  EXPECT_NE(ui_create_control(entity_), 0u);
  EXPECT_NE(create_ui(other, pos, size, 0), 0u);
}

TEST_F(Tree, NewControlDefaults) {
  const u32 c = ui_create_control(entity_);
  const ControlData& d = *get_control_data(c);
  EXPECT_EQ(bounds_abs(c), (Rect{0, 0, 64, 64}));
  EXPECT_EQ(d.max[0], 32767);
  EXPECT_EQ(d.max[1], 32767);
  EXPECT_EQ(d.contain, -1);
  EXPECT_EQ(d.behave, -1);
  EXPECT_TRUE(d.visible);
  EXPECT_FALSE(d.allow_input);
  EXPECT_EQ(d.parent, 0u);
  EXPECT_EQ(ui().top_level.data[ui().top_level.size - 1], c);
  EXPECT_EQ(d.depth, 2);  // provisional: the top-level count
  control_set_behave(c, (i32)LAY_LEFT);
  EXPECT_EQ(control_get_contain(c), 0);
  const u32 e = ui_create_control(entity_);
  control_set_contain(e, (i32)LAY_ROW);
  EXPECT_EQ(control_get_behave(e), 0x60);
  // Flags outside the solver's masks are refused.
  control_set_behave(e, 0x1000);
  EXPECT_EQ(control_get_behave(e), 0x60);
  control_set_contain(e, 0x40);
  EXPECT_EQ(control_get_contain(e), (i32)LAY_ROW);
  control_set_contain(e, (i32)(LAY_COLUMN | kControlHFit));
  EXPECT_EQ(control_get_contain(e), (i32)(LAY_COLUMN | kControlHFit));
}

TEST_F(Tree, AddAndRemoveKeepCanvasPlaces) {
  const u32 parent = control(100, 50, 200, 100);
  const u32 child = control(10, 10, 20, 20);
  const u32 grandchild = control(12, 14, 5, 5);
  ASSERT_TRUE(control_child_add(child, grandchild, false));
  EXPECT_EQ(bounds_abs(grandchild), (Rect{22, 24, 5, 5}));
  ASSERT_TRUE(control_child_add(parent, child, false));
  EXPECT_EQ(bounds_abs(child), (Rect{110, 60, 20, 20}));
  EXPECT_EQ(bounds_abs(grandchild), (Rect{122, 74, 5, 5}));
  EXPECT_FALSE(ui_detail::contains(ui().top_level, child));
  EXPECT_EQ(control_child_count(parent), 1);
  f32 rel[4];
  control_get_bounds(child, rel);
  EXPECT_EQ(Rect(rel, rel + 4), (Rect{10, 10, 20, 20}));
  ASSERT_TRUE(control_child_remove(parent, child));
  EXPECT_EQ(bounds_abs(child), (Rect{110, 60, 20, 20}));
  EXPECT_EQ(control_get_parent(child), 0u);
  EXPECT_EQ(ui().top_level.data[ui().top_level.size - 1], child);
  EXPECT_EQ(control_child_count(parent), 0);
}

TEST_F(Tree, ChildRemoveWithWrongParentIsRefused) {
  const u32 a = control(0, 0, 10, 10), b = control(0, 0, 10, 10);
  const u32 c = control(0, 0, 5, 5, a);
  const u32 top = ui().top_level.size;
  EXPECT_FALSE(control_child_remove(b, c));
  EXPECT_EQ(control_get_parent(c), a);
  EXPECT_EQ(control_child_index(a, c), 0);
  EXPECT_EQ(ui().top_level.size, top);
  EXPECT_FALSE(ui_detail::contains(ui().top_level, c));
}

TEST_F(Tree, CyclesAndForeignControlsAreRefused) {
  const u32 a = control(0, 0, 10, 10);
  const u32 b = control(0, 0, 10, 10, a);
  const u32 c = control(0, 0, 10, 10, b);
  EXPECT_FALSE(control_child_add(c, a, false));
  EXPECT_FALSE(control_child_add(a, a, false));
  EXPECT_EQ(control_get_parent(a), 0u);
  const u32 other = create_entity(world_);
  const f32 pos[3] = {0, 0, 0}, size[2] = {10, 10};
  create_ui(other, pos, size, 0);
  const u32 foreign = ui_create_control(other);
  EXPECT_FALSE(control_child_add(a, foreign, false));
  EXPECT_EQ(control_get_parent(foreign), 0u);
  EXPECT_EQ(control_child_count(a), 1);
}

TEST_F(Tree, InternalChildren) {
  const u32 view = control(0, 0, 100, 100);
  const u32 content = control(0, 0, 100, 100, 0);
  ASSERT_TRUE(control_child_add(view, content, true));
  const u32 item = control(10, 10, 20, 20, content);
  ControlData& v = *get_control_data(view);
  EXPECT_EQ(vec(v.all_children), (std::vector<u32>{content}));
  EXPECT_EQ(v.children.size, 0u);
  EXPECT_EQ(control_child_count(view), 0);
  ui_commit_now(entity_);
  // Hit tests descend through internal children; child_at_point reports the
  // nearest public child.
  EXPECT_EQ(controls_hit_test(ui().top_level, 15, 15), item);
  EXPECT_EQ(control_child_at_point(content, 15, 15), item);
  EXPECT_EQ(ui_control_at_point(entity_, 15, 15), item);
  // Clearing sees public children only; destroying takes internal ones too.
  control_clear(view, 0);
  EXPECT_TRUE(control_valid(content));
  control_destroy(view);
  EXPECT_FALSE(control_valid(content));
  EXPECT_FALSE(control_valid(item));
}

TEST_F(Tree, ReorderWithBringToFront) {
  const u32 a = control(0, 0, 10, 10), b = control(0, 0, 10, 10), c = control(0, 0, 10, 10);
  ui().commit_requests = ui().layout_requests = 0;
  ui_bring_to_front(a);
  EXPECT_EQ(vec(ui().top_level), (std::vector<u32>{root(), b, c, a}));
  EXPECT_EQ(ui().commit_requests, 1);
  EXPECT_EQ(ui().layout_requests, 1);
  const u32 p = control(50, 50, 100, 100);
  const u32 x = control(60, 60, 10, 10, p), y = control(70, 70, 10, 10, p);
  i32 moved = 0;
  control_set_bounds_fn(x, [&](UIData&, ControlData&, f32 dx, f32 dy, f32, f32) { moved += (i32)(dx + dy); });
  ui_bring_to_front(x);
  EXPECT_EQ(vec(get_control_data(p)->children), (std::vector<u32>{y, x}));
  EXPECT_EQ(vec(get_control_data(p)->all_children), (std::vector<u32>{y, x}));
  EXPECT_EQ(bounds_abs(x), (Rect{60, 60, 10, 10}));
  EXPECT_EQ(moved, -100);  // the move back by the parent's position
}

TEST_F(Tree, ClearingMovesChildrenToTheOrigin) {
  const u32 p = control(50, 50, 100, 100);
  const u32 a = control(60, 70, 10, 10, p), b = control(80, 90, 10, 10, p);
  control_clear(p, 1);
  EXPECT_EQ(bounds_abs(a), (Rect{0, 0, 10, 10}));
  EXPECT_EQ(bounds_abs(b), (Rect{0, 0, 10, 10}));
  EXPECT_EQ(control_child_count(p), 0);
  // Operation 3 hides them as well.
  const u32 c = control(60, 70, 10, 10, p);
  control_clear(p, 3);
  EXPECT_FALSE(control_get_visible(c));
  EXPECT_EQ(control_get_parent(c), 0u);
}

TEST_F(Tree, DestroyRemovesOnlyItsOwnIdMapping) {
  const u32 a = control(0, 0, 10, 10), b = control(0, 0, 10, 10);
  control_set_id(a, hash32("shared"));
  control_set_id(b, hash32("shared"));
  control_destroy(a);
  EXPECT_EQ(control_get_by_id(hash32("shared")), b);
  control_destroy(b);
  EXPECT_FALSE(control_exists(hash32("shared")));
  // Renaming drops the old entry only when it still names the control.
  const u32 c = control(0, 0, 10, 10), d = control(0, 0, 10, 10);
  control_set_id(c, hash32("x"));
  control_set_id(d, hash32("x"));
  control_set_id(c, hash32("y"));
  EXPECT_EQ(control_get_by_id(hash32("x")), d);
  EXPECT_EQ(control_get_by_id(hash32("y")), c);
}

TEST_F(Tree, DestroyQueuesParentsFirstAndClearsState) {
  const u32 p = control(0, 0, 10, 10);
  const u32 c = control(0, 0, 10, 10, p);
  const u32 g = control(0, 0, 10, 10, c);
  ui_focus(g);
  ui_capture(c);
  ui_mark(p);
  ui().events.size = 0;
  control_destroy(p);
  std::vector<u32> destroyed;
  for (const UIEvent& e : ui().events)
    if (e.type == ui_event::destroy) destroyed.push_back(e.control);
  EXPECT_EQ(destroyed, (std::vector<u32>{p, c, g}));
  EXPECT_EQ(ui().focused, 0u);
  EXPECT_EQ(ui().captured, 0u);
  EXPECT_EQ(ui().marked, 0u);
  // Destroying the root (first in the controls list) removes it from the list.
  const u32 r = root();
  control_destroy(r);
  EXPECT_FALSE(ui_detail::contains(ui().controls, r));
  EXPECT_EQ(ui().controls.size, 0u);
}

TEST_F(Tree, BoundsMovesBelowOneUnitAreDropped) {
  const u32 c = control(10.2f, 0, 10, 10);
  f32 dx_seen = 0;
  int calls = 0;
  control_set_bounds_fn(c, [&](UIData&, ControlData&, f32 dx, f32, f32, f32) { dx_seen = dx, ++calls; });
  const f32 r1[4] = {10.9f, 0, 10, 10};
  control_set_bounds(c, r1);
  EXPECT_FLOAT_EQ(bounds_abs(c)[0], 10.2f);
  EXPECT_EQ(calls, 0);
  const f32 r2[4] = {12, 0, 10, 10};
  control_set_bounds(c, r2);
  EXPECT_FLOAT_EQ(bounds_abs(c)[0], 12.0f);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(dx_seen, 1.0f);
}

TEST_F(Tree, SizeSetsFitFlags) {
  const u32 c = control(0, 0, 64, 64);
  std::vector<Rect> deltas;
  control_set_bounds_fn(c, [&](UIData&, ControlData&, f32 a, f32 b, f32 w, f32 h) { deltas.push_back({a, b, w, h}); });
  control_set_size(c, 0, 40);
  EXPECT_EQ(get_control_data(c)->size_flags, kControlHFit);
  control_set_size(c, 0, 40);
  EXPECT_EQ(deltas.size(), 1u);
  control_set_size(c, 30, 40);
  EXPECT_EQ(get_control_data(c)->size_flags, 0u);
  EXPECT_EQ(deltas, (std::vector<Rect>{{0, 0, -64, -24}, {0, 0, 30, 0}}));
  // A zero size through bounds leaves the flags alone.
  const f32 r[4] = {0, 0, 0, 0};
  control_set_bounds_abs(c, r);
  EXPECT_EQ(get_control_data(c)->size_flags, 0u);
}

TEST_F(Tree, HidingRequestsACommitDisablingDoesNot) {
  const u32 c = control(0, 0, 10, 10);
  ui().commit_requests = 0;
  control_set_disabled(c, true);
  EXPECT_EQ(ui().commit_requests, 0);
  control_set_visible(c, false);
  EXPECT_EQ(ui().commit_requests, 1);
  control_set_visible(c, false);
  EXPECT_EQ(ui().commit_requests, 1);
}

TEST_F(Tree, HitTests) {
  const u32 a = control(0, 0, 50, 50), b = control(0, 0, 50, 50);
  get_control_data(a)->depth = 5, get_control_data(b)->depth = 5;
  // Equal scores: the later one in the list wins; edges are inside.
  EXPECT_EQ(controls_hit_test(ui().top_level, 50, 50), b);
  get_control_data(b)->depth_offset = -6;
  EXPECT_EQ(controls_hit_test(ui().top_level, 10, 10), a);
  get_control_data(a)->depth_offset = -6;
  // Negative scores never win: only the root is left.
  EXPECT_EQ(controls_hit_test(ui().top_level, 10, 10), root());
  control_set_visible(root(), false);
  EXPECT_EQ(controls_hit_test(ui().top_level, 10, 10), 0u);
}

TEST_F(Tree, VisibilityThroughClippingAncestors) {
  const u32 top = control(0, 0, 100, 100);
  const Rect far{1000, 1000, 5, 5};
  EXPECT_TRUE(control_can_see_area(top, far.data()));
  const u32 child = control(10, 10, 20, 20, top);
  EXPECT_FALSE(control_can_see_area(child, far.data()));
  EXPECT_TRUE(control_can_see_point(child, 90.5f, 90.5f));
  control_set_clip(top, true);
  const u32 panel = control(10, 10, 30, 30, top);
  control_set_clip(panel, true);
  const u32 inner = control(10, 10, 5, 5, panel);
  EXPECT_TRUE(control_can_see_point(inner, 20, 20));
  EXPECT_FALSE(control_can_see_point(inner, 60, 60));  // outside the clipping panel
  control_set_visible(top, false);
  EXPECT_FALSE(control_can_see(inner));
}

TEST_F(Tree, DeadHandlesGiveNeutralValues) {
  const u32 c = control(0, 0, 10, 10);
  control_destroy(c);
  EXPECT_FALSE(control_get_visible(c));
  EXPECT_EQ(control_get_depth(c), 0.0f);
  EXPECT_EQ(control_child_count(c), 0);
  EXPECT_EQ(control_child_get(c, 0), 0u);
  EXPECT_EQ(ui_emit(c, hash32("custom")), 0u);
  EXPECT_FALSE(control_child_add(root(), c, false));
  EXPECT_FALSE(control_can_see(c));
  f32 r[4] = {9, 9, 9, 9};
  control_get_bounds(c, r);
  EXPECT_EQ(Rect(r, r + 4), (Rect{0, 0, 0, 0}));
  ui_focus(c);
  EXPECT_EQ(ui().focused, 0u);
  const u32 none = create_entity(world_);
  EXPECT_EQ(ui_get_control_count(none), 0);
  EXPECT_EQ(ui_event_make_id(none), 0u);
  EXPECT_FALSE(ui_event_cancelled(none, 1));
  ui_commit_now(none);
  ui_destroy(none);
  EXPECT_EQ(control_child_get(root(), 3), 0u);
}

TEST_F(Tree, SetBoundsLeavesTheRootAlone) {
  const f32 pos[3] = {5, 6, 7}, size[2] = {800, 600};
  ui().commit_requests = 0;
  ui_set_bounds(entity_, pos, size);
  EXPECT_EQ(bounds_abs(root()), (Rect{0, 0, 400, 300}));
  EXPECT_EQ(ui().size[0], 800.0f);
  EXPECT_EQ(ui().pos[2], 7.0f);
  EXPECT_EQ(ui().commit_requests, 0);
  // The next input pass puts the root over the whole canvas.
  world_tick_ui(world_);
  EXPECT_EQ(bounds_abs(root()), (Rect{0, 0, 800, 600}));
}

TEST_F(Tree, ScreenToCanvasWithoutCameraTruncates) {
  i32 p[3];
  ui().pos[2] = 7.9f;
  ui_screen_to_canvas(ui(), 10.7f, 20.2f, p);
  EXPECT_EQ(std::vector<i32>(p, p + 3), (std::vector<i32>{10, 20, 7}));
}

TEST_F(Tree, ScreenToCanvasThroughACamera) {
  const u32 cam = create_entity(world_);
  ASSERT_NE(camera_create(Entity{world_, cam}), 0u);
  ASSERT_TRUE(world_find(world_)->_cameras.set_perspective(cam, 90, 960.0f / 640, 1, 100));
  ASSERT_TRUE(camera_look_at(Entity{world_, cam}, {0, 0, 10}, {0, 0, 0}, {0, 1, 0}));
  ui_set_camera(entity_, cam);
  // Without a window the window size is the settings' default, 960 x 640:
  // its centre looks at the UI's origin, the bottom left of the canvas.
  i32 p[3];
  ui_screen_to_canvas(ui(), 480, 320, p);
  EXPECT_EQ(std::vector<i32>(p, p + 3), (std::vector<i32>{0, 300, 0}));
  ui_screen_to_canvas(ui(), 600, 200, p);
  EXPECT_GT(p[0], 0);
  EXPECT_LT(p[1], 300);  // up on the screen is up the canvas: y grows downwards
  // A camera looking along the UI plane: the canvas image of the origin.
  ASSERT_TRUE(camera_look_at(Entity{world_, cam}, {0, 0, 0}, {10, 0, 0}, {0, 0, 1}));
  ui_screen_to_canvas(ui(), 480, 320, p);
  EXPECT_EQ(std::vector<i32>(p, p + 3), (std::vector<i32>{0, 300, 0}));
}

// Points that are not numbers or lie far off any canvas become whole pixels
// held just beyond the largest canvas, with or without a camera.
TEST_F(Tree, ScreenToCanvasHoldsFarPoints) {
  const f32 inf = std::numeric_limits<f32>::infinity(), nan = std::numeric_limits<f32>::quiet_NaN();
  constexpr i32 kFar = 2000000;
  struct Case {
    f32 x, y, z;
    std::vector<i32> expected;
  };
  const Case cases[] = {
      {nan, 5, 0, {-kFar, 5, 0}},
      {inf, -inf, nan, {kFar, -kFar, -kFar}},
      {1e30f, -1e30f, 3e9f, {kFar, -kFar, kFar}},
      {-2.5e6f, 1999999.5f, -7.9f, {-kFar, 1999999, -7}},
  };
  for (const Case& c : cases) {
    i32 p[3];
    ui().pos[2] = c.z;
    ui_screen_to_canvas(ui(), c.x, c.y, p);
    EXPECT_EQ(std::vector<i32>(p, p + 3), c.expected) << c.x << " " << c.y << " " << c.z;
  }
  // Through a camera: far screen points and a view almost along the UI plane.
  ui().pos[2] = 0;
  const u32 cam = create_entity(world_);
  ASSERT_NE(camera_create(Entity{world_, cam}), 0u);
  ASSERT_TRUE(world_find(world_)->_cameras.set_perspective(cam, 90, 960.0f / 640, 1, 100));
  ASSERT_TRUE(camera_look_at(Entity{world_, cam}, {0, 0, 10}, {0, 0, 0}, {0, 1, 0}));
  ui_set_camera(entity_, cam);
  for (const f32 v : {nan, inf, -inf, 1e30f, -1e30f}) {
    i32 p[3];
    ui_screen_to_canvas(ui(), v, v, p);
    for (const i32 q : p) EXPECT_TRUE(q >= -kFar && q <= kFar) << v << " -> " << q;
  }
  ASSERT_TRUE(camera_look_at(Entity{world_, cam}, {0, 0, 1e-3f}, {1e9f, 0, 0}, {0, 0, 1}));
  i32 p[3];
  ui_screen_to_canvas(ui(), 480, 0, p);
  for (const i32 q : p) EXPECT_TRUE(q >= -kFar && q <= kFar) << q;
}

TEST_F(Tree, TransformSyncReachesTheUI) {
  u32 handle = 0;
  ASSERT_TRUE(transform_create(&handle, Entity{world_, entity_}, {5, 6, 7}, {}, {1, 1, 1}));
  world_find(world_)->transforms.set_pos(entity_, 30, 40, 50, TransformSource::user);
  world_tick_ui(world_);
  EXPECT_EQ(std::vector<f32>(ui().world_matrix + 12, ui().world_matrix + 15), (std::vector<f32>{30, 40, 50}));
}

}  // namespace
}  // namespace ui_test
