// Drag and drop: a press on a draggable control captures the mouse and
// starts a timer; when the button is still held as it fires the drag starts.
// Pointer motion finds the drop target under the pointer, the release ends
// the drag on the source and drops it on the target, and every render frame
// outlines the target and eases a ghost rectangle after the pointer.

#include <algorithm>
#include <cmath>

#include "bind/vexa.runtime.sdl.h"
#include "render/vexa.render.builders.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vexa.settings.h"
#include "world/vexa.world.ui.internal.h"

namespace vexa::world {

using namespace ui_detail;

namespace {

constexpr ID32 kDragDelaySetting = hash32("engine.ui.drag_delay");

void queue_drag(UIData& ui, ControlData& source, u32 to, ID32 phase, f32 x, f32 y, UIEventId id) {
  UIEvent e{};
  e.id = id;
  e.type = ui_event::drag;
  e.control = to;
  e.payload.drag.phase = phase;
  e.payload.drag.tag = source.drag_tag;
  e.payload.drag.payload = source.droppable_payload;
  e.payload.drag.start[0] = source.drag_start[0];
  e.payload.drag.start[1] = source.drag_start[1];
  e.payload.drag.pos[0] = x;
  e.payload.drag.pos[1] = y;
  ui_queue_event(ui, e);
}

// The drag-start timer: the UI is found again through the control.
void drag_start(u32 entity, u32 control, UIEventId id, f32 x, f32 y) {
  if (!entity_valid(entity)) return;
  ControlData* c = live(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (!ui || !c->input_pressed) return;
  c->dragging = 1;
  c->drag_time = runtime::time_now();
  c->drag_start[0] = x, c->drag_start[1] = y;
  queue_drag(*ui, *c, control, ui_event::drag_start, x, y, id);
}

bool has_tag(const ControlData& c, ID32 tag) {
  for (ID32 t : c.droppable_tags)
    if (t == tag) return true;
  return false;
}

// The depth the outlines are drawn at: one step above the UI's deepest
// control, so that they stand over its controls and, like the controls,
// within the depth range through which the UI's camera sees it (a fixed far
// depth would leave the camera's range for a UI set in front of its plane).
f32 outline_depth(const UIData& ui) {
  f64 top = 0;
  for (u32 h : ui.top_level)
    if (const ControlData* c = live(h))
      top = std::max(top, (f64)(c->depth + c->nodes) * ui.depth_scale + c->depth_offset);
  return (f32)(top + ui.depth_scale);
}

void outline(u32 root, f32 z, const f32 r[4]) {
  static constexpr f32 kCorners[4] = {4, 4, 4, 4};
  render::draw::Style style;
  style.color[0] = 0.964f, style.color[1] = 0, style.color[2] = 0.482f, style.color[3] = 1;
  style.width = 2, style.spare = 0, style.cap = 0, style.join = 1, style.miter_limit = 8;
  ui_draw_rect_detailed(root, r[0], r[1], z, r[2], r[3], 0, kCorners, kCorners, style);
}

}  // namespace

void ui_drag_on_press(UIData& ui, ControlData& c, f32 x, f32 y, UIEventId id) {
  ui_capture(c.handle);
  const f64 delay = settings::get_number(kDragDelaySetting, 0.4);
  const u32 entity = ui.entity, control = c.handle;
  runtime::tick_schedule(delay, 1, [entity, control, id, x, y] { drag_start(entity, control, id, x, y); }, nullptr,
                         nullptr);
}

bool ui_drag_on_release(UIData& ui, ControlData& c, f32 x, f32 y, UIEventId id) {
  const u32 handle = c.handle;
  ui_uncapture(handle);
  if (!c.dragging) return false;
  queue_drag(ui, c, handle, ui_event::drag_end, x, y, id);
  const u32 target = ui_find_drop_target(ui, x, y, c.drag_tag);
  if (live(target)) queue_drag(ui, c, target, ui_event::drag_drop, x, y, id);
  runtime::sdl::set_system_cursor(1);
  return true;
}

void ui_drag_on_move(UIData& ui, f32 x, f32 y, UIEventId id) {
  ControlData* c = live(ui.captured);
  if (!c || !c->dragging) return;
  const u32 target = ui_find_drop_target(ui, x, y, c->drag_tag);
  if (log::enabled(log::Level::debug))
    log::debug("vexa / ui / drop target `{}` `{}`\n", c->drag_tag ? names::get_or_unknown(c->drag_tag) : "<unknown>",
               target);
  if (live(target)) {
    runtime::sdl::set_system_cursor(2);
    queue_drag(ui, *c, target, ui_event::drag_move, x, y, id);
  } else {
    runtime::sdl::set_system_cursor(3);
  }
}

u32 ui_find_drop_target(UIData& ui, f32 x, f32 y, ID32 tag) {
  vx::Array<u32> under(scratch());
  controls_at_point(ui.top_level, x, y, under);
  ui_sort_controls(under);
  for (u32 h : under) {
    ControlData* c = live(h);
    if (c && has_tag(*c, tag) && control_can_see_point(h, x, y)) return h;
  }
  return 0;
}

void ui_drag_display(UIData& ui) {
  UIStore* store = ui_store();
  ControlData* c = live(ui.captured);
  if (!store || !c || !c->dragging) {
    ui.drop_highlight = 0;
    return;
  }
  const i32 was = ui.drop_highlight;
  ui.drop_highlight = 1;
  const f32 mx = ui.mouse[0], my = ui.mouse[1];
  const u32 target = ui_find_drop_target(ui, mx, my, c->drag_tag);
  const f32 z = outline_depth(ui);
  if (ControlData* t = live(target)) outline(ui.root, z, t->rect);
  f32 goal[4] = {c->rect[0] + mx - c->drag_start[0], c->rect[1] + my - c->drag_start[1], c->rect[2], c->rect[3]};
  const f32 ddx = mx - c->drag_start[0], ddy = my - c->drag_start[1];
  if (std::sqrt(ddx * ddx + ddy * ddy) > 64) {
    goal[0] = mx - 16, goal[1] = my - 16, goal[2] = 32, goal[3] = 32;
  }
  f32* ghost = store->ghost;
  if (!was) ghost[0] = mx - 16, ghost[1] = my - 16, ghost[2] = 32, ghost[3] = 32;
  const f64 k = runtime::delta_time() * 10.0;
  for (int i = 0; i < 4; ++i) ghost[i] = (f32)((f64)ghost[i] + ((f64)goal[i] - (f64)ghost[i]) * k);
  outline(ui.root, z, ghost);
}

}  // namespace vexa::world
