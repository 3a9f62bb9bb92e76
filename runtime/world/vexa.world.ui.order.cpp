// Order refresh, commit and the layout pass: numbering the controls in
// drawing order (depth, group, clip group, subtree size), and laying the
// control tree out through the solver and writing the solved rects back.

#include "input/vexa.input.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "world/vexa.world.ui.internal.h"

namespace vexa::world {

using namespace ui_detail;

namespace {

struct ItemControl {
  u32 item;
  u32 control;
};

i16 to16(f32 v) {
  const f64 t = (f64)(i64)v;
  return (i16)(t < -32768 ? -32768 : (t > 32767 ? 32767 : t));
}

// Gives a visible control and its subtree solver items; LAY_INVALID_ID for
// an invisible one. `stacked` tells whether the parent's item stacks its
// children in a row or a column (wrapping or not) rather than laying them out
// freely.
//
// A control without layout flags is a top-left item. Laid out freely, it stays
// where it is relative to its parent: its offset from the parent becomes its
// start margins, in place of its own, so the next pass puts it at the same
// place again. Stacked, it takes its turn in the row or column with its own
// margins: the offset it has there is the stacking's own doing, and counting it
// again would push it further on every pass.
u32 add_control(UIData& ui, ControlData& c, bool stacked, vx::Array<ItemControl>& pairs) {
  if (!c.visible) return LAY_INVALID_ID;
  lay_context* ctx = &ui.layout_context;
  const bool fit_w = (c.size_flags & kControlHFit) || (c.contain != -1 && (c.contain & kControlHFit));
  const bool fit_h = (c.size_flags & kControlVFit) || (c.contain != -1 && (c.contain & kControlVFit));
  u32 contain = 0, behave = LAY_LEFT | LAY_TOP;
  f32 start[2] = {c.margin[0], c.margin[1]};
  if (c.contain != -1 && c.behave != -1) {
    // Out-of-mask bits are refused by the setters; masking keeps the solver
    // safe from records written elsewhere.
    contain = (u32)c.contain & LAY_ITEM_BOX_MASK;
    behave = (u32)c.behave & LAY_ITEM_LAYOUT_MASK;
  } else if (!stacked) {
    start[0] = c.rect[0], start[1] = c.rect[1];
    if (ControlData* p = live(c.parent)) start[0] -= p->rect[0], start[1] -= p->rect[1];
  }
  const u32 item = lay_item(ctx);
  if (item == LAY_INVALID_ID) return LAY_INVALID_ID;
  vx::array::push_back(pairs, ItemControl{item, c.handle});
  lay_set_size(ctx, item, fit_w ? 0 : to16(c.rect[2]), fit_h && c.fixed_height <= 0 ? 0 : to16(c.rect[3]));
  const i16 mn[2] = {to16(c.min[0]), to16(c.min[1])};
  const i16 mx[2] = {to16(c.max[0]), to16(c.max[1])};
  lay_set_min_max(ctx, item, mn, mx);
  lay_set_contain(ctx, item, contain);
  lay_set_behave(ctx, item, behave);
  lay_set_margins_ltrb(ctx, item, to16(start[0]), to16(start[1]), to16(c.margin[2]), to16(c.margin[3]));
  if (c.skip_children <= 0) {
    // Rows and columns, wrapping or not, are the box models with bit 1 set.
    const bool stacks = (contain & LAY_ROW) != 0;
    u32 last = LAY_INVALID_ID;
    for (u32 h : c.all_children) {
      ControlData* child = live(h);
      if (!child) continue;
      const u32 child_item = add_control(ui, *child, stacks, pairs);
      if (child_item == LAY_INVALID_ID) continue;
      if (last == LAY_INVALID_ID)
        lay_insert(ctx, item, child_item);
      else
        lay_append(ctx, last, child_item);
      last = child_item;
    }
  }
  return item;
}

}  // namespace

void ui_commit(u32 entity) {
  if (UIData* ui = ui_get(entity)) ui->commit_requests += 1;
}

void ui_commit_now(u32 entity) {
  UIData* ui = ui_get(entity);
  if (!ui) return;
  const u32 handle = ui->handle;
  ui_refresh_order(*ui);
  if ((ui = ui_get_by_handle(handle))) ui_layout(*ui);
}

i32 control_refresh_order(ControlData& c, i32& counter, i32 clip_group, i32 group) {
  c.clip_group = c.clip ? c.depth : clip_group;
  i32 nodes = 1;
  for (u32 h : c.all_children) {
    ControlData* child = live(h);
    if (!child) continue;
    counter += 1;
    child->depth = counter;
    child->group = group;
    child->nodes = control_refresh_order(*child, counter, c.clip_group, group);
    nodes += child->nodes;
  }
  return nodes;
}

void ui_refresh_order(UIData& ui) {
  i32 counter = 0, total = 0, group = 0;
  for (u32 h : ui.top_level) {
    ControlData* c = live(h);
    if (!c) continue;
    group += 1;
    c->group = group;
    counter += 1;
    c->depth = counter;
    c->nodes = control_refresh_order(*c, counter, 0, group);
    total += c->nodes;
  }
  ui.node_count = total;
  // The hot control follows the new order.
  if (input::channels_active(ui.input_node))
    ui_on_mouse_move(ui, ui.mouse[0], ui.mouse[1], ui.mouse[2], ui.mouse[3], true);
}

void ui_layout(UIData& ui) {
  if (!ui.layout) return;
  const UUID over = modifiers_get_uuid(kUILayoutOverrideModifier, ui.entity);
  if (!unique::is_zero(over)) return;
  lay_context* ctx = &ui.layout_context;
  lay_reset_context(ctx);
  lay_reserve_items_capacity(ctx, (u32)(ui.node_count > 0 ? ui.node_count + 1 : 1));
  const u32 root = lay_item(ctx);
  if (root == LAY_INVALID_ID) return;
  lay_set_size(ctx, root, to16(ui.size[0]), to16(ui.size[1]));
  vx::Array<ItemControl> pairs(scratch());
  vx::array::reserve(pairs, ctx->capacity);
  {
    const vx::Array<u32> top(ui.top_level);
    u32 last = LAY_INVALID_ID;
    for (u32 h : top) {
      ControlData* c = live(h);
      if (!c) continue;
      const u32 item = add_control(ui, *c, false, pairs);
      if (item == LAY_INVALID_ID) continue;
      if (last == LAY_INVALID_ID)
        lay_insert(ctx, root, item);
      else
        lay_append(ctx, last, item);
      last = item;
    }
  }
  lay_run_context(ctx);
  const bool trace = log::enabled(log::Level::trace);
  const u32 handle = ui.handle;
  for (const ItemControl& p : pairs) {
    UIData* u = ui_get_by_handle(handle);
    ControlData* c = live(p.control);
    if (!u || !c) continue;
    const lay_rect_t r = lay_get_rect(&u->layout_context, p.item);
    if (trace)
      log::trace("set control `{}` - `{}` to {} {} {} {}\n", p.control, id_name(c->id), r.v[0], r.v[1], r.v[2], r.v[3]);
    const f32 rect[4] = {(f32)r.v[0], (f32)r.v[1], (f32)r.v[2], (f32)r.v[3]};
    control_store_bounds_abs(*u, *c, rect);
  }
}

}  // namespace vexa::world
