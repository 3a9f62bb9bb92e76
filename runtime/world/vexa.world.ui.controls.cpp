// Controls and the control tree: creating and destroying control records,
// parenting with public and internal children, removal, bring to front and
// clearing, bounds in canvas and parent space, the flags and settings, ids,
// visibility and hit tests, and window-to-canvas conversion.

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "bind/vexa.runtime.sdl.h"
#include "render/vexa.render.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vexa.settings.h"
#include "world/vexa.world.transform.glm.h"
#include "world/vexa.world.ui.internal.h"
#include "world/vexa.world.ui.kinds.h"

namespace vexa::world {

using namespace ui_detail;

namespace {

// The UI of a control handle, reported when the control or its UI is gone.
UIData* control_ui_checked(u32 control, ControlData** out) {
  ControlData* c = get_control_data(control);
  // get_control_data has already reported the dead handle. The out pointer is written on success
  // alone, so callers test the returned UI before they use the control.
  if (!c) return nullptr;
  UIData* ui = ui_of(*c);
  if (!ui) {
    report(__FILE__, __LINE__, "ui != 0", "the control's UI is gone");
    return nullptr;
  }
  *out = c;
  return ui;
}

// Whether `ancestor` is c or one of c's ancestors.
bool is_self_or_ancestor(u32 ancestor, const ControlData* c) {
  // The guard ends the walk after 2,097,152 steps, so that even a damaged parent chain cannot hold
  // it forever.
  for (u32 guard = 0; c && guard < 1u << 21; ++guard) {
    if (c->handle == ancestor) return true;
    c = live(c->parent);
  }
  return false;
}

// The levels of a control's subtree (1 for a control without children),
// walked with a list of its own so that the walk takes no stack per level.
u32 subtree_height(const ControlData& top) {
  struct Step {
    u32 handle;
    u32 level;
  };
  vx::Array<Step> pending(scratch());
  vx::array::push_back(pending, Step{top.handle, 1});
  u32 height = 0;
  while (pending.size) {
    // Taking from the end makes this a stack. A control with one child that has one child of its
    // own pushes levels 1, 2 and 3, so the height is 3.
    const Step s = pending.data[--pending.size];
    height = s.level > height ? s.level : height;
    if (const ControlData* c = live(s.handle))
      for (u32 h : c->all_children) vx::array::push_back(pending, Step{h, s.level + 1});
  }
  return height;
}

// Destroys a control and its subtree; the records go children first.
void destroy_tree(UIStore& store, UIData& ui, ControlData* c) {
  const u32 handle = c->handle;
  // The UI must not go on naming a control that is about to disappear, so its marked, captured and
  // focused handles are cleared first.
  if (ui.marked == handle) ui.marked = 0;
  if (ui.captured == handle) ui.captured = 0;
  if (ui.focused == handle) ui.focused = 0;
  // Queued and logged while the record can still be looked up. A parent's destroy event therefore
  // comes before those of its children, although its record goes after theirs.
  ui_queue_simple(ui, ui_event::destroy, handle);
  ui_log_control("destroying", handle);
  // The nested call takes the child out of this list through its parent handle, which is what
  // brings the loop to its end. A handle that is no longer alive is dropped here instead.
  while (c->all_children.size) {
    ControlData* child = live(c->all_children.data[c->all_children.size - 1]);
    if (!child) {
      --c->all_children.size;
      continue;
    }
    destroy_tree(store, ui, child);
  }
  if (ControlData* parent = live(c->parent)) {
    remove_ordered(parent->children, handle);
    remove_ordered(parent->all_children, handle);
  } else {
    remove_ordered(ui.top_level, handle);
  }
  // Only this control's own entry: the id may name another control by now.
  if (c->id && vx::hash::get(store.id_control, c->id, 0) == handle) vx::hash::remove(store.id_control, c->id);
  remove_swap(ui.controls, handle);
  // The control leaves the UI's lists and the store's maps before its memory is freed, so later
  // lookups by handle do not reach the record.
  remove_swap(ui.inside, handle);
  vx::hash::remove(store.control_ui, handle);
  store.controls.remove(handle);
  control_free(vx::memory::default_allocator(), c);
}

// The first control from `hit` up its parents that takes input, or 0.
u32 first_taking_input(u32 hit) {
  // The hit control may not take input itself, as with a label on a button, so its parents are
  // asked in turn.
  for (ControlData* c = live(hit); c; c = live(c->parent))
    if (control_takes_input(*c)) return c->handle;
  return 0;
}

void window_size(i32* width, i32* height) {
  int w = 0, h = 0;
  runtime::sdl::window_size(&w, &h);
  // One bad dimension sends both to the settings. A setting that is zero or negative then falls
  // back to the default for that dimension alone.
  if (w <= 0 || h <= 0) {
    w = settings::get_int(hash32("engine.runtime.window.width"), kCameraDefaultWidth);
    h = settings::get_int(hash32("engine.runtime.window.height"), kCameraDefaultHeight);
  }
  *width = w > 0 ? w : kCameraDefaultWidth;
  *height = h > 0 ? h : kCameraDefaultHeight;
}

// Both edges belong to the rect: {10, 10, 20, 20} holds x from 10 to 30 inclusive, so two rects
// that touch both hold the shared edge. A rect with no width or no height holds no point.
bool rect_holds(const f32 r[4], f32 x, f32 y) {
  return r[2] != 0 && r[3] != 0 && x >= r[0] && x <= r[0] + r[2] && y >= r[1] && y <= r[1] + r[3];
}

}  // namespace

// Handle 0 stands for no control and fails here like a dead one. The report is left out when quiet
// is set, for callers that expect the control may be gone.
ControlData* get_control_data(u32 control, bool quiet) {
  UIStore* store = ui_store();
  if (store && control != 0 && store->controls.valid(control)) return store->controls.get(control);
  if (!quiet) report(__FILE__, __LINE__, "parray::valid(*this, i)", "the control is not alive");
  return nullptr;
}

bool control_valid(u32 control) { return live(control) != nullptr; }

u32 ui_create_control(u32 entity) {
  UIStore* store = ui_store();
  UIData* ui = ui_get(entity);
  if (!store || !ui) return 0;
  // Tested before the allocation, so no record is made that the pool cannot take.
  if (!pool_has_room(store->controls.can_add(), "control")) return 0;
  vx::Allocator& a = vx::memory::default_allocator();
  void* mem = a.allocate(sizeof(ControlData), alignof(ControlData), __FILE__, "ui_create_control", __LINE__);
  ControlData* c = new (mem) ControlData();
  c->ui = entity;
  c->ui_handle = ui->handle;
  // The arrays and the record come from the default allocator, which destroy_tree hands to
  // control_free again.
  c->droppable_tags = vx::Array<ID32>(a);
  c->children = vx::Array<u32>(a);
  c->all_children = vx::Array<u32>(a);
  c->handle = store->controls.add(c);
  // A new control starts at the top level with no parent; control_child_add moves it from there.
  vx::array::push_back(ui->controls, c->handle);
  vx::array::push_back(ui->top_level, c->handle);
  // Later controls start higher: the third top-level control gets depth 3, and controls_hit_test
  // prefers the larger depth.
  c->depth = (i32)ui->top_level.size;
  vx::hash::set(store->control_ui, c->handle, ui->handle);
  return c->handle;
}

u32 ui_create_control_of_type(u32 entity, ID32 kind) {
  switch (kind) {
    case ui_kind::button: return ui_create_button(entity);
    case ui_kind::panel: return ui_create_panel(entity);
    case ui_kind::window: return ui_create_window(entity);
    case ui_kind::check: return ui_create_check(entity);
    case ui_kind::image: return ui_create_image(entity);
    case ui_kind::progress: return ui_create_progress(entity);
    case ui_kind::slider: return ui_create_slider(entity);
    case ui_kind::scroll: return ui_create_scroll(entity);
    case ui_kind::list: return ui_create_list(entity);
    case ui_kind::label: return ui_create_label(entity);
    case ui_kind::text: return ui_create_text(entity);
    // An unknown kind gives a plain control. read_control then stores the asset's kind in it, so
    // the name is not lost.
    default: return ui_create_control(entity);
  }
}

// Frees the record and nothing around it: the handle, the parent's lists and the id must already
// be cleared, as destroy_tree does. kind_free runs first because it needs the record intact, and
// it should work from the record it is given, since the handle has left the pool by then.
void control_free(vx::Allocator& allocator, ControlData* c) {
  if (c->kind_free) c->kind_free(*c);
  c->~ControlData();
  allocator.deallocate(c);
}

void control_destroy(u32 control) {
  UIStore* store = ui_store();
  ControlData* c = nullptr;
  UIData* ui = control_ui_checked(control, &c);
  if (!store || !ui) return;
  destroy_tree(*store, *ui, c);
  // While a control holds the capture, the marked one is left alone.
  if (ui->captured) return;
  // The control under the stored mouse becomes the marked one.
  const u32 mark = first_taking_input(controls_hit_test(ui->top_level, ui->mouse[0], ui->mouse[1]));
  // When the mouse is over no control that takes input, the marked handle stays as destroy_tree
  // left it: 0 if that control was destroyed, otherwise unchanged.
  if (mark && mark != ui->marked) ui->marked = mark;
}

void control_destroy_children(u32 control) {
  ControlData* c = get_control_data(control);
  if (!c) return;
  // Works on public children, from the last to the first; internal children stay.
  while (c->children.size) {
    const u32 child = c->children.data[c->children.size - 1];
    if (!live(child)) {
      --c->children.size;
      continue;
    }
    control_destroy(child);
    // Looked up again because destroying a child can run a kind's own free function, and the
    // record must not be used if it went away.
    c = live(control);
    if (!c) return;
  }
}

void control_clear(u32 control, u8 operation) {
  if (ControlData* c = get_control_data(control)) control_children_apply(*c, operation);
}

// Operation 0 destroys the children, 1 moves them to the top level at 0, 0, 2 hides them where
// they are, and 3 does what 1 does and hides them too. A larger number changes nothing. Internal
// children are not touched.
void control_children_apply(ControlData& control, u8 operation) {
  if (operation > 3) return;
  // Copied because the record may be gone after the first child is handled; the loop checks this
  // handle before it goes on.
  const u32 handle = control.handle;
  // The list changes under the walk: copy it first.
  vx::Array<u32> children(control.children);
  for (u32 i = children.size; i-- > 0;) {
    const u32 child = children.data[i];
    if (!live(child) || !live(handle)) continue;
    switch (operation) {
      case 0:
        control_destroy(child);
        break;
      case 1:
      case 3:
        // Removed before it is moved: with no parent left, 0, 0 means the canvas corner and not
        // the parent's corner.
        control_child_remove(handle, child);
        control_set_pos(child, 0, 0);
        if (operation == 3) control_set_visible(child, false);
        break;
      case 2:
        control_set_visible(child, false);
        break;
    }
  }
}

// Leaves the child in no list at all, so the caller must put it under another parent or at the top
// level right after. Its rect stays in canvas space.
void control_detach_from_parent(u32 parent, u32 child) {
  ControlData* p = get_control_data(parent);
  ControlData* c = get_control_data(child);
  if (!p || !c || c->parent != parent) return;
  remove_ordered(p->children, child);
  remove_ordered(p->all_children, child);
  c->parent = 0;
}

bool control_child_add(u32 parent, u32 child, bool internal) {
  ControlData* p = get_control_data(parent);
  ControlData* c = get_control_data(child);
  if (!p || !c) return false;
  // A UI keeps its own lists of controls and queue of events, so parent and child have to share
  // one.
  if (get_control_ui(parent) != get_control_ui(child)) {
    report(__FILE__, __LINE__, "get_control_ui(control) == get_control_ui(child)",
           "cannot add child to parent if they are not from the same UI context!");
    return false;
  }
  // A control under itself or under one of its descendants would make a
  // cycle that every walk of the tree would follow forever.
  if (is_self_or_ancestor(child, p)) {
    report(__FILE__, __LINE__, "!is_ancestor(child, parent)", "cannot add a control under itself or its descendant");
    return false;
  }
  // Already in place: the rect must not be shifted a second time. The internal flag is not looked
  // at in this case.
  if (c->parent == parent) return true;
  // Tested before anything changes, so a refused add leaves both trees as they were. The bound
  // also limits how deep destroy_tree and the other recursive walks go.
  if (control_levels_under(parent, child) > kControlMaxLevels) {
    report(__FILE__, __LINE__, "levels <= kControlMaxLevels", "the control tree would be too deep");
    return false;
  }
  UIData* ui = ui_of(*c);
  if (!ui) return false;
  if (live(c->parent))
    control_detach_from_parent(c->parent, child);
  else
    remove_ordered(ui->top_level, child);
  // The rect the child comes with is taken as relative to the new parent: {10, 20} under a parent
  // at {100, 50} becomes {110, 70}. A child that already has canvas coordinates is shifted as
  // well, so its bounds must be set again afterwards, as ui_bring_to_front does.
  c->rect[0] += p->rect[0];
  c->rect[1] += p->rect[1];
  control_offset_descendants(*ui, *c, (i32)p->rect[0], (i32)p->rect[1]);
  vx::array::push_back(p->all_children, child);
  // An internal child is in all_children alone, so it is drawn into tree walks and hit tests but
  // is not counted, indexed or cleared as a public child.
  if (!internal) vx::array::push_back(p->children, child);
  c->parent = parent;
  return true;
}

u32 control_levels_under(u32 parent, u32 child) {
  ControlData* p = live(parent);
  ControlData* c = live(child);
  if (!p || !c) return 0;
  // Trees never grow past the bound, so this walk up stays short.
  u32 levels = 0;
  for (ControlData* a = p; a; a = live(a->parent)) ++levels;
  // The parent's own level counts too. A parent inside one top-level control gives 2, a child with
  // one layer of children gives 2, and the sum is 4.
  return levels + subtree_height(*c);
}

bool control_child_remove(u32 parent, u32 child) {
  ControlData* c = get_control_data(child);
  if (!c || !get_control_data(parent)) return false;
  // A wrong parent would leave the control in its parent and the top level.
  if (c->parent != parent) {
    report(__FILE__, __LINE__, "control.parent == parent", "the control is not a child of the given parent");
    return false;
  }
  UIData* ui = ui_of(*c);
  if (!ui) return false;
  // The rect is in canvas space already, so the control keeps its place on the canvas when it
  // becomes top-level.
  control_detach_from_parent(parent, child);
  vx::array::push_back(ui->top_level, child);
  return true;
}

void ui_bring_to_front(u32 control) {
  ControlData* c = nullptr;
  UIData* ui = control_ui_checked(control, &c);
  if (!ui) return;
  if (ControlData* p = live(c->parent)) {
    const u32 parent = p->handle;
    // control_child_add will add the parent's position again, so the relative rect is saved and
    // set afterwards. A control at {110, 70} under a parent at {100, 50} saves {10, 20}, stands at
    // {210, 120} after the add, and returns to {110, 70}, with its descendants shifted back too.
    const f32 rel[4] = {c->rect[0] - p->rect[0], c->rect[1] - p->rect[1], c->rect[2], c->rect[3]};
    control_detach_from_parent(parent, control);
    control_child_add(parent, control, false);
    control_set_bounds(control, rel);
  } else {
    const i32 i = index_of(ui->top_level, control);
    // The end of the list is the front. A control already there keeps its place, but layout and
    // commit are still requested below.
    if (i >= 0 && (u32)i + 1 != ui->top_level.size) {
      remove_ordered(ui->top_level, control);
      vx::array::push_back(ui->top_level, control);
    }
  }
  ui->layout_requests += 1;
  ui->commit_requests += 1;
}

i32 control_child_count(u32 control) {
  ControlData* c = get_control_data(control);
  return c ? (i32)c->children.size : 0;
}

i32 control_child_index(u32 control, u32 child) {
  ControlData* c = get_control_data(control);
  // Gives -1 for a dead control as well as for a handle that is not among the public children.
  return c ? index_of(c->children, child) : -1;
}

u32 control_child_get(u32 control, i32 index) {
  ControlData* c = get_control_data(control);
  if (!c) return 0;
  if (index < 0 || (u32)index >= c->children.size) {
    report(__FILE__, __LINE__, "index >= 0 && index < max", "control child get index out of bounds");
    return 0;
  }
  return c->children.data[index];
}

u32 controls_hit_test(const vx::Array<u32>& list, f32 x, f32 y) {
  // Starting at 0 means that a control whose depth plus offset is negative is not hit: depth 2
  // with offset -3 scores -1.
  f32 best = 0;
  ControlData* winner = nullptr;
  for (u32 h : list) {
    ControlData* c = live(h);
    if (!c || !c->visible || !rect_holds(c->rect, x, y)) continue;
    const f32 score = (f32)c->depth + c->depth_offset;
    // On equal scores the later control in the list wins, which matches the end of the list being
    // the front.
    if (score >= best) {
      best = score;
      winner = c;
    }
  }
  if (!winner) return 0;
  // Goes down into the winner alone, through internal children too. A child is therefore found
  // just where it lies inside its parent's rect, and a sibling below the winner is not tried.
  const u32 deeper = controls_hit_test(winner->all_children, x, y);
  return deeper ? deeper : winner->handle;
}

// Walks a hit up to the first control that is a public child of its parent,
// or top-level.
static u32 public_ancestor(u32 hit) {
  // A hit can end on an internal child, which its parent's public list does not hold, so the walk
  // climbs until the control is one that callers can know about.
  for (ControlData* c = live(hit); c; c = live(c->parent)) {
    ControlData* p = live(c->parent);
    if (!p || contains(p->children, c->handle)) return c->handle;
  }
  return 0;
}

u32 control_child_at_point(u32 control, f32 x, f32 y) {
  ControlData* c = get_control_data(control);
  // The search starts at the public children but goes to the deepest hit, so the result may be a
  // descendant further down and not a direct child.
  return c ? public_ancestor(controls_hit_test(c->children, x, y)) : 0;
}

u32 ui_control_at_point(u32 entity, f32 x, f32 y) {
  UIData* ui = ui_get(entity);
  return ui ? public_ancestor(controls_hit_test(ui->top_level, x, y)) : 0;
}

void ui_mouse_to_canvas(u32 entity, f32 x, f32 y, f32 out[3]) {
  // Set first, so that a missing UI gives zeros.
  out[0] = out[1] = out[2] = 0;
  UIData* ui = ui_get(entity);
  if (!ui) return;
  i32 p[3];
  ui_screen_to_canvas(*ui, x, y, p);
  out[0] = (f32)p[0], out[1] = (f32)p[1], out[2] = (f32)p[2];
}

namespace {

// A canvas coordinate as whole pixels. Points far off the canvas (an extreme
// camera, an infinite projection) are held just beyond the largest canvas, so
// they hit no control and later pixel arithmetic cannot overflow; a point that
// is not a number lies there too.
i32 canvas_whole(f64 v) {
  constexpr i64 kLimit = 2 * (i64)kUIAssetMaxCoordinate;
  return (i32)clamp_to_integer(v, -kLimit, kLimit, -kLimit);
}

// A canvas coordinate found through the camera's single-precision matrices,
// which may leave a point that lies on a whole unit a rounding error short of
// it (640 - 586.00006 for the canvas row 54). A value within that error of a
// whole unit, the error growing with the magnitude `scale` of the numbers it
// came from, is that unit; any other is truncated as without a camera.
i32 canvas_unit(f64 v, f64 scale) {
  // This is 32 times the f32 epsilon, about 0.0000038. With a scale of 640 the margin is about
  // 0.0024: 53.99994 lies within it and becomes 54, while 53.9 does not and is cut to 53.
  constexpr f64 kRounding = 32 * (f64)std::numeric_limits<f32>::epsilon();
  const f64 whole = std::round(v);
  return canvas_whole(std::fabs(v - whole) <= std::max(scale, 1.0) * kRounding ? whole : v);
}

}  // namespace

void ui_screen_to_canvas(UIData& ui, f32 x, f32 y, i32 out[3]) {
  WorldData* world = world_find(ui.world);
  // Without a camera, window and canvas coordinates are the same, apart from the cut to whole
  // pixels.
  if (ui.camera == 0 || !world || !world->_cameras.has(ui.camera)) {
    out[0] = canvas_whole(x), out[1] = canvas_whole(y), out[2] = canvas_whole(ui.pos[2]);
    return;
  }
  i32 w, h;
  window_size(&w, &h);
  Vec3 dir;
  const Vec3 origin = camera_screen_point_to_world(Entity{ui.world, ui.camera}, x, y, (f32)w, (f32)h, &dir);
  // The plane the UI lies on: its normal and a point on it. An entity with a transform supplies
  // both; otherwise the plane faces along z at the UI's stored position.
  glm::vec3 n(0, 0, 1), p(ui.pos[0], ui.pos[1], ui.pos[2]);
  if (world->transforms.has(ui.entity)) {
    p = tf::to_glm(world->transforms.get_pos_world(ui.entity));
    n = tf::to_glm(world->transforms.get_forward(ui.entity));
  }
  const glm::vec3 o = tf::to_glm(origin), d = tf::to_glm(dir);
  const f32 dn = glm::dot(d, n);
  glm::vec3 hit(0);
  // Solves dot(n, o + d * t) = dot(n, p) for t. When the ray runs nearly along the plane there is
  // no usable crossing, so the hit stays at the world origin instead of dividing by a number near
  // zero.
  if (std::fabs(dn) >= 1e-6f) hit = o + d * ((glm::dot(n, p) - glm::dot(n, o)) / dn);
  const glm::vec4 local = glm::inverse(glm::make_mat4(ui.world_matrix)) * glm::vec4(hit, 1);
  // Canvas rows run down while the local y runs up: with a height of 640, a local y of 586 is row
  // 54.
  const f64 row = (f64)ui.size[1] - (f64)local.y;
  // The largest magnitude that took part in the result sets how much rounding error canvas_unit
  // allows.
  const f64 scale = std::max({std::fabs(hit.x), std::fabs(hit.y), std::fabs(hit.z), std::fabs(local.x),
                              std::fabs(local.y), std::fabs(local.z), std::fabs(ui.size[1])});
  out[0] = canvas_unit(local.x, scale);
  out[1] = canvas_unit(row, scale);
  out[2] = canvas_unit(local.z, scale);
}

void ui_canvas_to_screen(UIData& ui, f32 x, f32 y, f32 out[2]) {
  WorldData* world = world_find(ui.world);
  if (ui.camera == 0 || !world || !world->_cameras.has(ui.camera)) {
    out[0] = x, out[1] = y;
    return;
  }
  i32 w, h;
  window_size(&w, &h);
  // The canvas point in the world (canvas y runs down from the top of the
  // UI's rectangle), laid on the plane that pointer picking intersects, so
  // that picking the returned window point gives the canvas point again.
  glm::vec3 n(0, 0, 1), p(ui.pos[0], ui.pos[1], ui.pos[2]);
  if (world->transforms.has(ui.entity)) {
    p = tf::to_glm(world->transforms.get_pos_world(ui.entity));
    n = tf::to_glm(world->transforms.get_forward(ui.entity));
  }
  // The flip of y undoes the one in ui_screen_to_canvas: row 54 of a height of 640 is local y 586.
  const glm::vec4 m = glm::make_mat4(ui.world_matrix) * glm::vec4(x, ui.size[1] - y, 0, 1);
  glm::vec3 at = std::fabs(m.w) > 1e-12f ? glm::vec3(m) / m.w : glm::vec3(m);
  // Moves the point along the normal by its distance from the plane. This needs a normal of length
  // 1; a point already on the plane does not move.
  at += n * (glm::dot(n, p) - glm::dot(n, at));
  const Vec3 s = camera_world_point_to_screen(Entity{ui.world, ui.camera}, tf::from_glm(at), (f32)w, (f32)h);
  out[0] = s.x, out[1] = s.y;
}

void control_offset_descendants(UIData& ui, ControlData& c, i32 dx, i32 dy) {
  (void)ui;
  if (dx == 0 && dy == 0) return;
  // Rects are kept in canvas space, so a moved control has to carry its whole subtree along,
  // internal children included. No bounds_fn is called for the controls moved this way.
  for (u32 h : c.all_children) {
    ControlData* child = live(h);
    if (!child) continue;
    child->rect[0] += (f32)dx;
    child->rect[1] += (f32)dy;
    control_offset_descendants(ui, *child, dx, dy);
  }
}

void control_store_bounds_abs(UIData& ui, ControlData& c, const f32 rect[4]) {
  // Differences are cut to whole pixels, and a change of less than a pixel in all four values is
  // dropped. Going from x 10 to 12.5 gives 2: the control stores 12.5, and its descendants and the
  // callback get 2.
  const i32 d[4] = {(i32)(rect[0] - c.rect[0]), (i32)(rect[1] - c.rect[1]), (i32)(rect[2] - c.rect[2]),
                    (i32)(rect[3] - c.rect[3])};
  if (!d[0] && !d[1] && !d[2] && !d[3]) return;
  for (int i = 0; i < 4; ++i) c.rect[i] = rect[i];
  control_offset_descendants(ui, c, d[0], d[1]);
  if (c.bounds_fn) {
    // The callback runs on a copy, so it can set another bounds_fn on the control without
    // destroying the function it is running in.
    const ControlBoundsFn fn = c.bounds_fn;
    fn(ui, c, (f32)d[0], (f32)d[1], (f32)d[2], (f32)d[3]);
  }
}

void control_set_bounds(u32 control, const f32 rect[4]) {
  ControlData* c = nullptr;
  UIData* ui = control_ui_checked(control, &c);
  if (!ui) return;
  f32 r[4] = {rect[0], rect[1], rect[2], rect[3]};
  // Stored rects are in canvas space, so the parent's position is added to the relative one.
  if (ControlData* p = live(c->parent)) r[0] += p->rect[0], r[1] += p->rect[1];
  control_store_bounds_abs(*ui, *c, r);
}

void control_set_bounds_abs(u32 control, const f32 rect[4]) {
  ControlData* c = nullptr;
  if (UIData* ui = control_ui_checked(control, &c)) control_store_bounds_abs(*ui, *c, rect);
}

void control_set_pos_abs(u32 control, f32 x, f32 y) {
  ControlData* c = nullptr;
  UIData* ui = control_ui_checked(control, &c);
  if (!ui) return;
  // Worked out before the new position overwrites the old one. Unlike the bounds setters, a plain
  // move does not call bounds_fn.
  const i32 dx = (i32)(x - c->rect[0]), dy = (i32)(y - c->rect[1]);
  c->rect[0] = x, c->rect[1] = y;
  control_offset_descendants(*ui, *c, dx, dy);
}

void control_set_pos(u32 control, f32 x, f32 y) {
  ControlData* c = get_control_data(control);
  if (!c) return;
  // With no live parent the position is already a canvas position.
  if (ControlData* p = live(c->parent)) x += p->rect[0], y += p->rect[1];
  control_set_pos_abs(control, x, y);
}

void control_set_size(u32 control, f32 width, f32 height) {
  ControlData* c = nullptr;
  UIData* ui = control_ui_checked(control, &c);
  if (!ui) return;
  const i32 w = (i32)width, h = (i32)height;
  // Taken from the old size, so this must come before the rect changes. Going from a width of 100
  // to 120.7 stores 120 and reports 20.
  const i32 dw = (i32)(width - c->rect[2]), dh = (i32)(height - c->rect[3]);
  if ((f32)w != c->rect[2] || (f32)h != c->rect[3]) {
    c->rect[2] = (f32)w;
    c->rect[3] = (f32)h;
    // A size of 0 asks for a fit on that axis: 0 by 40 sets kControlHFit and clears kControlVFit.
    // The flags are redone just when the stored size changes.
    c->size_flags = (c->size_flags & ~(kControlHFit | kControlVFit)) | (w == 0 ? kControlHFit : 0) |
                    (h == 0 ? kControlVFit : 0);
  }
  if ((dw || dh) && c->bounds_fn) {
    const ControlBoundsFn fn = c->bounds_fn;
    fn(*ui, *c, 0, 0, (f32)dw, (f32)dh);
  }
}

void control_get_bounds(u32 control, f32 out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  ControlData* c = get_control_data(control);
  if (!c) return;
  for (int i = 0; i < 4; ++i) out[i] = c->rect[i];
  // The reverse of control_set_bounds, so what it returns can be passed back there.
  if (ControlData* p = live(c->parent)) out[0] -= p->rect[0], out[1] -= p->rect[1];
}

void control_get_bounds_abs(u32 control, f32 out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  if (ControlData* c = get_control_data(control))
    for (int i = 0; i < 4; ++i) out[i] = c->rect[i];
}

bool control_contains(u32 control, f32 x, f32 y) {
  ControlData* c = get_control_data(control);
  return c && rect_holds(c->rect, x, y);
}

void control_set_margin(u32 control, const f32 margin[4]) {
  // Stores the margins without asking for a layout, unlike control_set_visible; the limits, behave
  // and contain setters below do the same.
  if (ControlData* c = get_control_data(control))
    for (int i = 0; i < 4; ++i) c->margin[i] = margin[i];
}

void control_get_margin(u32 control, f32 out[4]) {
  ControlData* c = get_control_data(control);
  for (int i = 0; i < 4; ++i) out[i] = c ? c->margin[i] : 0;
}

void control_set_limits(u32 control, const f32 min[2], const f32 max[2]) {
  if (ControlData* c = get_control_data(control)) {
    c->min[0] = min[0], c->min[1] = min[1];
    c->max[0] = max[0], c->max[1] = max[1];
  }
}

void control_set_behave(u32 control, i32 behave) {
  ControlData* c = get_control_data(control);
  if (!c) return;
  // -1 means not set and is let through. Other values must fit the placement bits, or the call is
  // refused and the old value stays.
  if (behave != -1 && ((u32)behave & ~LAY_ITEM_LAYOUT_MASK) != 0) {
    report(__FILE__, __LINE__, "(flags & LAY_ITEM_LAYOUT_MASK) == flags", "behave flags outside the placement bits");
    return;
  }
  c->behave = behave;
  // Behave and contain are set as a pair: giving one fills in a default for the other if it is
  // still -1.
  if (c->contain == -1) c->contain = 0;
}

void control_set_contain(u32 control, i32 contain) {
  ControlData* c = get_control_data(control);
  if (!c) return;
  // The fit flags are accepted here in addition to the box bits.
  if (contain != -1 && ((u32)contain & ~(LAY_ITEM_BOX_MASK | kControlHFit | kControlVFit)) != 0) {
    report(__FILE__, __LINE__, "(flags & LAY_ITEM_BOX_MASK) == flags", "contain flags outside the box bits");
    return;
  }
  c->contain = contain;
  if (c->behave == -1) c->behave = (i32)(LAY_LEFT | LAY_TOP);
}

i32 control_get_behave(u32 control) {
  ControlData* c = get_control_data(control);
  return c ? c->behave : -1;
}

i32 control_get_contain(u32 control) {
  ControlData* c = get_control_data(control);
  return c ? c->contain : -1;
}

void control_set_visible(u32 control, bool visible) {
  ControlData* c = nullptr;
  UIData* ui = control_ui_checked(control, &c);
  // Setting the state it already has asks for no new layout or commit.
  if (!ui || c->visible == (u8)visible) return;
  c->visible = visible;
  if (!visible) control_apply_state(*ui, *c);
  ui->layout_requests += 1;
  ui->commit_requests += 1;
}

void control_set_disabled(u32 control, bool disabled) {
  ControlData* c = nullptr;
  UIData* ui = control_ui_checked(control, &c);
  if (!ui) return;
  c->disabled = disabled;
  if (disabled) control_apply_state(*ui, *c);
}

void control_set_clip(u32 control, bool clip) {
  if (ControlData* c = get_control_data(control)) c->clip = clip;
}

void control_set_allow_input(u32 control, bool allow) {
  ControlData* c = get_control_data(control);
  if (!c) return;
  c->allow_input = allow;
  // A control that stops taking input must not stay marked as hovered or pressed.
  if (!allow) c->input_inside = c->input_pressed = 0;
}

void control_set_allow_keys(u32 control, bool allow) {
  if (ControlData* c = get_control_data(control)) c->allow_keys = allow;
}

void control_set_allow_tab(u32 control, bool allow) {
  if (ControlData* c = get_control_data(control)) c->allow_tab = allow;
}

void control_set_allow_drag(u32 control, bool allow, ID32 tag) {
  ControlData* c = get_control_data(control);
  if (!c) return;
  c->allow_drag = allow;
  c->drag_tag = tag;
  // Ends a drag in progress and clears its start and time. The tag is stored either way.
  if (!allow) {
    c->dragging = 0;
    c->drag_start[0] = c->drag_start[1] = 0;
    c->drag_time = 0;
  }
}

void control_set_system_cursor(u32 control, i32 cursor) {
  if (ControlData* c = get_control_data(control)) c->system_cursor = cursor;
}

void control_set_droppable_tags(u32 control, const ID32* tags, u32 count) {
  ControlData* c = get_control_data(control);
  if (!c) return;
  // The new tags replace the old list; a count of 0 leaves it empty.
  vx::array::clear(c->droppable_tags);
  for (u32 i = 0; i < count; ++i) vx::array::push_back(c->droppable_tags, tags[i]);
}

void control_get_droppable_tags(u32 control, vx::Array<ID32>& out) {
  // Appends to out without clearing it, so the caller starts with an empty array if it wants these
  // tags alone.
  if (ControlData* c = get_control_data(control))
    for (ID32 t : c->droppable_tags) vx::array::push_back(out, t);
}

void control_set_droppable_payload(u32 control, u64 payload) {
  if (ControlData* c = get_control_data(control)) c->droppable_payload = payload;
}

u64 control_get_droppable_payload(u32 control) {
  ControlData* c = get_control_data(control);
  return c ? c->droppable_payload : 0;
}

void control_set_depth_offset(u32 control, f32 offset) {
  if (ControlData* c = get_control_data(control)) c->depth_offset = offset;
}

f32 control_get_depth_offset(u32 control) {
  ControlData* c = get_control_data(control);
  return c ? c->depth_offset : 0;
}

// Makes getters that return a neutral value for a dead control, which get_control_data also
// reports. A handle of 0 counts as dead here.
#define VEXA_UI_GETTER(name, type, expr, neutral) \
  type name(u32 control) {                        \
    ControlData* c = get_control_data(control);   \
    return c ? (type)(expr) : (neutral);          \
  }
// Among these, control_get_ui returns the entity that ui_create_control stored, not the handle of
// the UI.
VEXA_UI_GETTER(control_get_visible, bool, c->visible != 0, false)
VEXA_UI_GETTER(control_get_disabled, bool, c->disabled != 0, false)
VEXA_UI_GETTER(control_get_clip, bool, c->clip != 0, false)
VEXA_UI_GETTER(control_get_allow_input, bool, c->allow_input != 0, false)
VEXA_UI_GETTER(control_get_allow_keys, bool, c->allow_keys != 0, false)
VEXA_UI_GETTER(control_get_allow_tab, bool, c->allow_tab != 0, false)
VEXA_UI_GETTER(control_get_input_inside, bool, c->input_inside != 0, false)
VEXA_UI_GETTER(control_get_input_pressed, bool, c->input_pressed != 0, false)
VEXA_UI_GETTER(control_get_depth, f32, c->depth, 0.0f)
VEXA_UI_GETTER(control_get_nodes, i32, c->nodes, 0)
VEXA_UI_GETTER(control_get_type, ID32, c->type, 0u)
VEXA_UI_GETTER(control_get_id, ID32, c->id, 0u)
VEXA_UI_GETTER(control_get_parent, u32, c->parent, 0u)
VEXA_UI_GETTER(control_get_ui, u32, c->ui, 0u)
#undef VEXA_UI_GETTER

void control_set_type(u32 control, ID32 type) {
  if (ControlData* c = get_control_data(control)) c->type = type;
}

void control_set_id(u32 control, ID32 id) {
  UIStore* store = ui_store();
  ControlData* c = get_control_data(control);
  if (!store || !c) return;
  // The old id is taken out of the map just if it still leads to this control, since another may
  // have claimed it since.
  if (c->id && vx::hash::get(store->id_control, c->id, 0) == control) vx::hash::remove(store->id_control, c->id);
  c->id = id;
  // The last control to take an id wins the lookup. The earlier holder keeps the id in its record
  // but is no longer found by it.
  if (id) vx::hash::set(store->id_control, id, control);
}

u32 control_get_by_id(ID32 id) {
  UIStore* store = ui_store();
  return store ? vx::hash::get(store->id_control, id, 0) : 0;
}

bool control_exists(ID32 id) {
  UIStore* store = ui_store();
  return store && vx::hash::has(store->id_control, id);
}

void control_set_render_fn(u32 control, ControlDrawFn fn) {
  if (ControlData* c = get_control_data(control)) c->render_fn = std::move(fn);
}
void control_set_update_fn(u32 control, ControlDrawFn fn) {
  if (ControlData* c = get_control_data(control)) c->update_fn = std::move(fn);
}
void control_set_events_fn(u32 control, ControlDrawFn fn) {
  if (ControlData* c = get_control_data(control)) c->events_fn = std::move(fn);
}
void control_set_process_fn(u32 control, ControlProcessFn fn) {
  if (ControlData* c = get_control_data(control)) c->process_fn = std::move(fn);
}
void control_set_bounds_fn(u32 control, ControlBoundsFn fn) {
  // Called after a change of size or bounds, but not after control_set_pos or when an ancestor
  // moves.
  if (ControlData* c = get_control_data(control)) c->bounds_fn = std::move(fn);
}

bool ui_can_see_rect(UIData& ui, ControlData& c, const f32 rect[4]) {
  if (!c.visible) return false;
  // A visible top-level control counts as seen without its rect being compared with the canvas.
  if (!live(c.parent)) return true;
  vx::Array<u32> chain(scratch());
  // The chain runs from the nearest parent outwards, and one hidden ancestor settles the answer.
  for (ControlData* a = live(c.parent); a; a = live(a->parent)) {
    if (!a->visible) return false;
    vx::array::push_back(chain, a->handle);
  }
  f32 clip[4] = {0, 0, ui.size[0], ui.size[1]};  // x, y, width, height
  // Walked backwards to go from the outermost ancestor inwards, because the clip area narrows in
  // that order.
  for (u32 i = chain.size; i-- > 0;) {
    const ControlData* a = live(chain.data[i]);
    const f32 l = std::fmax(clip[0], a->rect[0]), t = std::fmax(clip[1], a->rect[1]);
    const f32 r = std::fmin(clip[0] + clip[2], a->rect[0] + a->rect[2]);
    const f32 b = std::fmin(clip[1] + clip[3], a->rect[1] + a->rect[3]);
    f32 inter[4] = {l, t, r > l ? r - l : 0, b > t ? b - t : 0};
    // An ancestor that does not clip is passed over by testing against the area found so far. With
    // a canvas of 800 by 600 and a clipping ancestor at {100, 100, 200, 200}, a rect that starts
    // at x 350 fails, since the area ends at 300.
    const f32* cand = a->clip ? inter : clip;
    const bool pass = cand[2] != 0 && cand[3] != 0 && rect[2] != 0 && rect[3] != 0 &&
                      cand[0] + cand[2] >= rect[0] && cand[0] <= rect[0] + rect[2] &&
                      cand[1] + cand[3] >= rect[1] && cand[1] <= rect[1] + rect[3];
    if (!pass) return false;
    if (a->clip)
      for (int k = 0; k < 4; ++k) clip[k] = inter[k];
  }
  return true;
}

bool control_can_see(u32 control) {
  ControlData* c = nullptr;
  UIData* ui = control_ui_checked(control, &c);
  return ui && ui_can_see_rect(*ui, *c, c->rect);
}

bool control_can_see_area(u32 control, const f32 rect[4]) {
  ControlData* c = nullptr;
  UIData* ui = control_ui_checked(control, &c);
  return ui && ui_can_see_rect(*ui, *c, rect);
}

bool control_can_see_point(u32 control, f32 x, f32 y) {
  // A point is tested as the whole pixel that holds it: 10.7, 5.2 becomes {10, 5, 1, 1}. A rect
  // without size would count as not seen.
  const f32 r[4] = {std::floor(x), std::floor(y), 1, 1};
  return control_can_see_area(control, r);
}

void ui_log_control(const char* text, u32 control) {
  // Leaves before the lookup and the formatting, so the calls cost little when trace logging is
  // off.
  if (!log::enabled(log::Level::trace)) return;
  ControlData* c = live(control);
  log::trace("{} {}\n", text,
             fmt::format("   - {} ({}) {}", c && c->id ? names::get_or_unknown(c->id) : "", control,
                         c ? names::get_or_unknown(c->type) : ""));
}

}  // namespace vexa::world
