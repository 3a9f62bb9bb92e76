// The UI input pass and the focus, capture and mark of a UI: the frame's
// input events become UI events on the focused, marked and captured controls
// and climb to their ancestors; the inside list gives "enter" and "exit";
// Tab moves the focus between siblings.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bind/vexa.runtime.sdl.h"
#include "input/vexa.input.h"
#include "render/vexa.draw.h"
#include "vexa.localization.h"
#include "vexa.log.h"
#include "vexa.settings.h"
#include "world/vexa.world.ui.internal.h"

namespace vexa::world {

using namespace ui_detail;

namespace {

// Once per frame the world's UIs are taken in pool order, and for each one the shared input list
// is turned into queued UI events. Keys go to the focused control, the pointer and wheel to the
// focused and the marked one, and the control_on_ functions climb from there through the parents.
// A capture narrows the pointer's targets and holds back the enter and exit pass. Focus, mark,
// capture, inside list and last mouse position live in UIData. Controls and UIs are passed as
// handles and looked up again after calls that may change the pools.
constexpr ID32 kDebugVisSetting = hash32("engine.ui.debug_vis");

UIEvent make_event(UIEventId id, ID32 type, u32 control) {
  UIEvent e{};
  e.id = id;
  e.type = type;
  e.control = control;
  return e;
}

// The first control from `hit` up its parents that takes input, or 0.
u32 first_taking_input(u32 hit) {
  // A hit of 0 or a root without a parent ends the walk, as live gives null for 0.
  for (ControlData* c = live(hit); c; c = live(c->parent))
    if (control_takes_input(*c)) return c->handle;
  return 0;
}

bool takes_input_live(u32 control) {
  ControlData* c = live(control);
  return c && control_takes_input(*c);
}

// Takes a handle, not a record, so the second target of a click is looked up after the first one's
// handling; a dead control is skipped.
void pointer_event(UIData& ui, u32 control, bool press, u8 button, f32 x, f32 y, UIEventId id) {
  ControlData* c = live(control);
  if (!c) return;
  if (press)
    control_on_press(ui, *c, button, x, y, id);
  else
    control_on_release(ui, *c, button, x, y, id);
}

// Compares the inside list with what lies under the stored mouse position, exits first and then
// enters. It needs no mouse event, so a control that moves, hides or is disabled under a resting
// pointer is noticed too.
void update_inside(UIData& ui) {
  const bool trace = log::enabled(log::Level::trace);
  vx::Array<u32> under(scratch());
  controls_at_point(ui.top_level, ui.mouse[0], ui.mouse[1], under);
  ui_sort_controls(under);
  if (trace) log::trace("inside `{}`, under mouse `{}`\n", ui.inside.size, under.size);
  // Runs backwards because drop moves the last entry into slot i. With three entries and i at 1,
  // entry 2 has been checked already when it lands in slot 1, so nothing is skipped.
  for (u32 i = ui.inside.size; i-- > 0;) {
    const u32 h = ui.inside.data[i];
    ControlData* c = live(h);
    auto drop = [&] {
      ui.inside.data[i] = ui.inside.data[ui.inside.size - 1];
      --ui.inside.size;
    };
    // A dead control leaves the list without an exit event.
    if (!c) {
      if (trace) log::trace("  - removed invalid 'inside' {} at {}\n", h, i);
      drop();
      continue;
    }
    const bool still = contains(under, h) && c->visible && !c->disabled;
    if (trace) log::trace("  - 'inside' {} `{}` at {} - still inside? {}\n", h, id_name(c->id), i, still);
    if (!still) {
      if (trace) log::trace("     - 'exit' {} `{}`\n", h, id_name(c->id));
      // Queues the exit and clears the pressed flag before the entry is dropped.
      ui_set_inside(ui, h, false);
      drop();
    }
  }
  for (u32 i = 0; i < under.size; ++i) {
    const u32 h = under.data[i];
    ControlData* c = live(h);
    if (!c) continue;
    const bool was = contains(ui.inside, h);
    if (trace) {
      log::trace("  - 'under mouse' {} `{}` at {} - was inside? {}\n", h, id_name(c->id), i, was);
      if (!was)
        log::trace("     - 'potential enter' {} `{}` - disabled? {} input? {}\n", h, id_name(c->id), c->disabled != 0,
                   c->allow_input != 0);
    }
    if (control_takes_input(*c) && c->visible && !was) {
      vx::array::push_back(ui.inside, h);
      if (trace) log::trace("     - 'enter' {} `{}`\n", h, id_name(c->id));
      ui_set_inside(ui, h, true);
    }
  }
  if (ui.captured) return;
  // A hit of 0 keeps the old mark here; clearing it is left to ui_on_mouse_move.
  const u32 mark = first_taking_input(controls_hit_test(ui.top_level, ui.mouse[0], ui.mouse[1]));
  if (mark && mark != ui.marked) ui.marked = mark;
}

// One UI's share of the frame's input.
void ui_input(u32 handle) {
  UIData* ui = ui_get_by_handle(handle);
  if (!ui) return;
  const f32 bounds[4] = {0, 0, ui->size[0], ui->size[1]};
  // The root is fitted to the canvas before the events are read, so the hit tests below work on
  // this frame's size.
  if (live(ui->root)) control_set_bounds(ui->root, bounds);
  if (!(ui = ui_get_by_handle(handle))) return;
  // Debug drawing: a 4 by 4 red square centred on the stored mouse position, and a red outline
  // around the canvas.
  if (ui->debug && settings::get_bool(kDebugVisSetting, false) && live(ui->root) && ui->draw_context) {
    static constexpr f32 kRed[4] = {1, 0, 0, 1};
    ui_draw_quad(ui->root, ui->mouse[0] - 2, ui->mouse[1] - 2, 1000, 4, 4, 0, kRed);
    render::draw::Style style;
    std::memcpy(style.color, kRed, sizeof kRed);
    style.width = 1, style.spare = 0, style.cap = 0, style.join = 1, style.miter_limit = 8;
    ui_draw_rect(ui->root, 0, 0, 1000, ui->size[0], ui->size[1], 0, style);
  }
  // The serial never comes back to 0, so no event id is ever 0.
  ui->tick = ui->tick + 1 == 0 ? 1 : ui->tick + 1;
  // Checked ahead of the input channels, so a UI whose input is switched off still hears of a
  // language change. Control 0 means the event names no control.
  const ID32 language = loc::get_language();
  if (language != ui->language) {
    log::info("ui language changed!\n");
    ui->language = language;
    ui_queue_simple(*ui, ui_event::language, 0);
  }
  // An inactive input node skips the inside update as well as the events.
  if (!input::channels_active(ui->input_node)) return;
  const vx::Array<input::InputEvent>& events = input::events();
  for (u32 i = 0; i < events.size; ++i) {
    const input::InputEvent& ev = events.data[i];
    if (!(ui = ui_get_by_handle(handle))) return;
    // One id serves all the control events made from this input event, so a control that cancels
    // the id stops the others on the climb that ask about it.
    const UIEventId id = ui_next_event_id(*ui);
    ControlData* focused = live(ui->focused);
    switch ((input::InputEventType)ev.type) {
      case input::InputEventType::key_down:
        // The focused control itself must allow keys; if it doesn't, its ancestors are not tried.
        if (focused && focused->allow_keys)
          control_on_key_down(*ui, *focused, ev.keycode, (u16)ev.scancode, (i32)ev.modifiers, ev.repeat, id);
        break;
      case input::InputEventType::key_up:
        if (focused && focused->allow_keys)
          control_on_key_up(*ui, *focused, ev.keycode, (u16)ev.scancode, (i32)ev.modifiers, id);
        break;
      case input::InputEventType::text:
        if (focused && focused->allow_keys)
          control_on_text(*ui, *focused, ev.text, ev.text_start, ev.text_length, (u8)ev.text_kind, id);
        break;
      case input::InputEventType::mouse_down:
      case input::InputEventType::mouse_up: {
        const bool press = ev.type == (i8)input::InputEventType::mouse_down;
        i32 p[3];
        ui_screen_to_canvas(*ui, ev.mouse_x, ev.mouse_y, p);
        const f32 x = (f32)p[0], y = (f32)p[1];
        const u8 button = (u8)ev.mouse_button;
        // Kept for the whole event: the marked control is served second and only if it differs
        // from this one, so a control that is both focused and marked is not started from twice.
        const u32 focus = ui->focused;
        if (takes_input_live(focus)) pointer_event(*ui, focus, press, button, x, y, id);
        if (!(ui = ui_get_by_handle(handle))) return;
        if (ui->marked != focus && takes_input_live(ui->marked)) pointer_event(*ui, ui->marked, press, button, x, y, id);
        if (!(ui = ui_get_by_handle(handle))) return;
        // A click stores its position with zero movement.
        ui->mouse[0] = x, ui->mouse[1] = y, ui->mouse[2] = ui->mouse[3] = 0;
        break;
      }
      case input::InputEventType::mouse_move: {
        i32 p[3];
        ui_screen_to_canvas(*ui, ev.mouse_x, ev.mouse_y, p);
        // The position is converted to canvas units while the relative movement is passed on as it
        // came. The call draws an id of its own.
        ui_on_mouse_move(*ui, (f32)p[0], (f32)p[1], (f32)ev.mouse_x_rel, (f32)ev.mouse_y_rel, false);
        break;
      }
      case input::InputEventType::mouse_wheel: {
        const f32 x = (f32)ev.wheel_x, y = (f32)ev.wheel_y;
        const u32 focus = ui->focused;
        if (ControlData* c = live(focus); c && control_takes_input(*c)) control_on_scroll(*ui, *c, x, y, id);
        if (ui->marked != focus)
          if (ControlData* c = live(ui->marked); c && control_takes_input(*c)) control_on_scroll(*ui, *c, x, y, id);
        break;
      }
      default:
        break;
    }
  }
  // No enter or exit is produced while a control holds the capture; the next pass after its end
  // catches up.
  if (!(ui = ui_get_by_handle(handle)) || ui->captured) return;
  update_inside(*ui);
}

void show_cursor(int kind) { runtime::sdl::set_system_cursor(kind); }

}  // namespace

void ui_world_input(WorldData& world) {
  UIStore* store = ui_store();
  if (!store || store->uis.count() == 0) return;
  // Handles first: the pass may change the pool.
  vx::Array<u32> handles(scratch());
  for (u32 h : world.ui.uis) vx::array::push_back(handles, h);
  // Sorts by dense pool index, so the order does not hang on how the world lists its UIs.
  std::sort(handles.data, handles.data + handles.size,
            [&](u32 a, u32 b) { return store->uis.dense_index(a) < store->uis.dense_index(b); });
  for (u32 h : handles) ui_input(h);
}

// Updates the mark and sends the move to the focused control, then to the marked one; under a
// capture it goes to the marked one alone. A synthetic move has id 0, which control_on_move
// refuses, so it refreshes mark and position without queueing move events.
void ui_on_mouse_move(UIData& ui, f32 x, f32 y, f32 dx, f32 dy, bool synthetic) {
  const UIEventId id = synthetic ? 0 : ui_next_event_id(ui);
  ControlData* captured = live(ui.captured);
  if (!captured) {
    ui.captured = 0;
    // A canvas without size, or a pointer beyond its edges, clears the mark and sends no move.
    if (ui.size[0] == 0 || ui.size[1] == 0 || x < ui.pos[0] || x > ui.pos[0] + ui.size[0] || y < ui.pos[1] ||
        y > ui.pos[1] + ui.size[1]) {
      ui.marked = 0;
    } else {
      // The old mark must go here if its control is dead, has no area or no longer holds the
      // pointer, since the hit test below can replace a mark but not clear it.
      if (ui.marked) {
        ControlData* m = live(ui.marked);
        if (!m || m->rect[2] == 0 || m->rect[3] == 0 || x < m->rect[0] || x > m->rect[0] + m->rect[2] ||
            y < m->rect[1] || y > m->rect[1] + m->rect[3])
          ui.marked = 0;
      }
      if (ui.focused) {
        if (ControlData* f = live(ui.focused))
          control_on_move(ui, *f, x, y, dx, dy, id);
        else
          ui.focused = 0;
      }
      const u32 hot = first_taking_input(controls_hit_test(ui.top_level, x, y));
      if (hot && hot != ui.marked) ui.marked = hot;
      if (ui.marked && ui.marked != ui.focused)
        if (ControlData* m = live(ui.marked); m && control_takes_input(*m)) control_on_move(ui, *m, x, y, dx, dy, id);
    }
  } else {
    if (captured->dragging) ui_drag_on_move(ui, x, y, id);
    // Looked up again, because the drag step may have ended the capture or the control.
    captured = live(ui.captured);
    if (captured && control_takes_input(*captured)) {
      const u32 under = first_taking_input(controls_hit_test(captured->children, x, y));
      // With the focus on the captured control, the mark stays on it or on a descendant, so the
      // climb from the mark reaches it. Otherwise the mark is left as it was.
      if (captured->handle == ui.focused) ui.marked = under ? under : captured->handle;
      if (ControlData* m = live(ui.marked); m && control_takes_input(*m)) control_on_move(ui, *m, x, y, dx, dy, id);
    }
  }
  // Stored last, so the code above still sees the previous position in ui.mouse.
  ui.mouse[0] = x, ui.mouse[1] = y, ui.mouse[2] = dx, ui.mouse[3] = dy;
}

// Climbs by handle and looks up UI and control at each step, since starting a drag may change
// either. A hidden control or one without input is passed over, but its parents still get their
// turn.
void control_on_press(UIData& ui, ControlData& start, u8 button, f32 x, f32 y, UIEventId id) {
  const u32 ui_handle = ui.handle;
  for (u32 h = start.handle; h;) {
    UIData* u = ui_get_by_handle(ui_handle);
    ControlData* c = live(h);
    if (!u || !c) return;
    if (control_takes_input(*c) && c->visible) {
      UIEvent e = make_event(id, ui_event::press, h);
      // The button byte is read as signed, so 255 arrives as -1.
      e.payload.pointer = {x, y, (i32)(i8)button};
      ui_queue_event(*u, e);
      c->input_pressed = 1;
      if (c->allow_drag) ui_drag_on_press(*u, *c, x, y, id);
    }
    c = live(h);
    h = c ? c->parent : 0;
  }
}

// Climbs like control_on_press. A control whose drag took the release gets no release event, while
// its ancestors are still asked.
void control_on_release(UIData& ui, ControlData& start, u8 button, f32 x, f32 y, UIEventId id) {
  const u32 ui_handle = ui.handle;
  for (u32 h = start.handle; h;) {
    UIData* u = ui_get_by_handle(ui_handle);
    ControlData* c = live(h);
    if (!u || !c) return;
    if (control_takes_input(*c) && c->visible) {
      const bool dragged = c->allow_drag && ui_drag_on_release(*u, *c, x, y, id);
      if (!dragged) {
        UIEvent e = make_event(id, ui_event::release, h);
        e.payload.pointer = {x, y, (i32)(i8)button};
        ui_queue_event(*u, e);
      }
    }
    // The press and drag state is reset even on controls that were hidden or lost their input
    // since the press, so no pressed look is left behind.
    if ((c = live(h))) {
      c->input_pressed = 0;
      c->dragging = 0;
      c->drag_start[0] = c->drag_start[1] = 0;
      c->drag_time = 0;
    }
    h = c ? c->parent : 0;
  }
}

void control_on_move(UIData& ui, ControlData& start, f32 x, f32 y, f32 dx, f32 dy, UIEventId id) {
  if (id == 0) return;
  for (ControlData* c = &start; c; c = live(c->parent)) {
    if (!control_takes_input(*c) || !c->visible) continue;
    UIEvent e = make_event(id, ui_event::move, c->handle);
    e.payload.move = {x, y, dx, dy};
    ui_queue_event(ui, e);
  }
}

// Key down and key up share one event type; the fourth payload value tells them apart, 1 here and
// 0 in control_on_key_up.
void control_on_key_down(UIData& ui, ControlData& start, i32 keycode, u16 scancode, i32 modifiers, u8 repeat,
                         UIEventId id) {
  for (ControlData* c = &start; c; c = live(c->parent)) {
    if (!control_takes_keys(*c) || !c->visible) continue;
    UIEvent e = make_event(id, ui_event::key, c->handle);
    e.payload.key = {keycode, scancode, modifiers, 1, repeat};
    ui_queue_event(ui, e);
  }
}

void control_on_key_up(UIData& ui, ControlData& start, i32 keycode, u16 scancode, i32 modifiers, UIEventId id) {
  for (ControlData* c = &start; c; c = live(c->parent)) {
    if (!control_takes_keys(*c) || !c->visible) continue;
    UIEvent e = make_event(id, ui_event::key, c->handle);
    e.payload.key = {keycode, scancode, modifiers, 0, 0};
    ui_queue_event(ui, e);
  }
}

void control_on_text(UIData& ui, ControlData& start, const char* text, i64 begin, i64 length, u8 kind,
                     UIEventId id) {
  for (ControlData* c = &start; c; c = live(c->parent)) {
    if (!control_takes_keys(*c) || !c->visible) continue;
    UIEvent e = make_event(id, ui_event::text, c->handle);
    // The text is copied: the input list it comes from is reset at frame end.
    std::strncpy(e.payload.text.text, text ? text : "", kUITextBytes - 1);
    // strncpy writes no terminator when the text fills the buffer. Longer text is cut to
    // kUITextBytes - 1 bytes, while start and length are passed on unchanged.
    e.payload.text.text[kUITextBytes - 1] = 0;
    e.payload.text.start = begin;
    e.payload.text.length = length;
    e.payload.text.kind = kind;
    ui_queue_event(ui, e);
  }
}

void control_on_scroll(UIData& ui, ControlData& start, f32 x, f32 y, UIEventId id) {
  for (ControlData* c = &start; c; c = live(c->parent)) {
    if (!control_takes_input(*c) || !c->visible) continue;
    UIEvent e = make_event(id, ui_event::scroll, c->handle);
    e.payload.scroll = {x, y};
    ui_queue_event(ui, e);
  }
}

// Queues enter or exit and sets the flag the renderers read; the inside list itself is the
// caller's business.
void ui_set_inside(UIData& ui, u32 control, bool inside) {
  ControlData* c = live(control);
  if (!c || !c->allow_input) return;
  ui_queue_simple(ui, inside ? ui_event::enter : ui_event::exit, control);
  c->input_inside = inside;
  if (!inside) c->input_pressed = 0;
  ControlData* captured = live(ui.captured);
  // While a captured control is being dragged the cursor is left alone.
  if (captured && captured->dragging) return;
  if (c->system_cursor) show_cursor(inside ? c->system_cursor : 1);
}

// Collects depth first, a parent before its children. A hidden control hides its whole subtree,
// but children are tested even where they stick out of their parent.
void controls_at_point(const vx::Array<u32>& list, f32 x, f32 y, vx::Array<u32>& out) {
  for (u32 h : list) {
    ControlData* c = live(h);
    if (!c || !c->visible) continue;
    // Both edges count: x 10 with width 20 takes 10 through 30.
    if (c->rect[2] != 0 && c->rect[3] != 0 && x >= c->rect[0] && x <= c->rect[0] + c->rect[2] && y >= c->rect[1] &&
        y <= c->rect[1] + c->rect[3])
      vx::array::push_back(out, h);
    controls_at_point(c->all_children, x, y, out);
  }
}

// Highest depth first; the very low key puts dead controls last.
void ui_sort_controls(vx::Array<u32>& list) {
  auto key = [](u32 h) {
    ControlData* c = live(h);
    return c ? (f32)c->depth + c->depth_offset : -1e30f;
  };
  std::sort(list.data, list.data + list.size, [&](u32 a, u32 b) { return key(a) > key(b); });
}

// The old holder's unfocus is queued before the new focus event. Focusing the holder again, or a
// dead control, does nothing.
void ui_focus(u32 control) {
  ControlData* c = live(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (!ui || ui->focused == control) return;
  if (const u32 old = ui->focused) {
    ui->focused = 0;
    ui_queue_simple(*ui, ui_event::unfocus, old);
  }
  ui->focused = control;
  ui_queue_simple(*ui, ui_event::focus, control);
}

void ui_unfocus(u32 control) {
  ControlData* c = live(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (!ui || ui->focused != control) return;
  ui_queue_simple(*ui, ui_event::unfocus, control);
  ui->focused = 0;
}

void ui_focus_invalidate(u32 entity) {
  UIData* ui = ui_get(entity);
  if (!ui || !ui->focused) return;
  ui_queue_simple(*ui, ui_event::unfocus, ui->focused);
  ui->focused = 0;
}

// The previous holder is told first, and that may be the same control: capturing twice queues
// uncapture and then capture.
void ui_capture(u32 control) {
  ControlData* c = get_control_data(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (!ui) return;
  if (ui->captured) ui_queue_simple(*ui, ui_event::uncapture, ui->captured);
  ui->captured = control;
  ui_queue_simple(*ui, ui_event::capture, control);
}

void ui_uncapture(u32 control) {
  ControlData* c = get_control_data(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (!ui || ui->captured != control) return;
  ui->captured = 0;
  ui_queue_simple(*ui, ui_event::uncapture, control);
}

// Moves the mark without an event.
void ui_mark(u32 control) {
  ControlData* c = get_control_data(control);
  if (UIData* ui = c ? ui_of(*c) : nullptr) ui->marked = control;
}

void ui_unmark(u32 control) {
  ControlData* c = get_control_data(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (ui && ui->marked == control) ui->marked = 0;
}

u32 ui_get_focused(u32 entity) {
  UIData* ui = ui_get(entity);
  return ui ? ui->focused : 0;
}
u32 ui_get_captured(u32 entity) {
  UIData* ui = ui_get(entity);
  return ui ? ui->captured : 0;
}
u32 ui_get_marked(u32 entity) {
  UIData* ui = ui_get(entity);
  return ui ? ui->marked : 0;
}

// Looks through the whole store, not one world's UIs, starting at dense slot 1.
bool ui_any_focused() {
  UIStore* store = ui_store();
  if (!store) return false;
  for (u32 d = 1; d < store->uis.size(); ++d)
    if (store->uis._items[d]->focused) return true;
  return false;
}

ID32 ui_get_input_node(u32 entity) {
  UIData* ui = ui_get(entity);
  return ui ? ui->input_node : 0;
}

void ui_set_input_node(u32 entity, ID32 node) {
  if (UIData* ui = ui_get(entity)) ui->input_node = node;
}

// Moves among the siblings, or the top level controls if there is no parent. A direction of 0
// counts as forward, and a full round ends at the start.
void ui_focus_next(UIData& ui, u32 control, i32 direction) {
  ControlData* a = live(control);
  if (!a) return;
  ControlData* parent = live(a->parent);
  const vx::Array<u32>& siblings = parent ? parent->children : ui.top_level;
  const i32 start = index_of(siblings, control);
  if (start < 0 || siblings.size == 0) return;
  const i32 step = direction < 0 ? -1 : 1, n = (i32)siblings.size;
  i32 i = start;
  for (i32 k = 0; k < n; ++k) {
    // The added n keeps the index from going negative: with 3 siblings, one step back from 0 gives
    // (-1 + 3) % 3 = 2.
    i = ((i + step) % n + n) % n;
    ControlData* cand = live(siblings.data[i]);
    if (cand && cand->allow_tab && !cand->disabled) {
      ui_focus(cand->handle);
      return;
    }
  }
}

// Plays a press or release of button 0 at the control's centre, with a new id; a width of 25 puts
// x 12 from the left edge.
void control_press(u32 control, bool down) {
  ControlData* c = live(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (!ui || !control_takes_input(*c)) return;
  const f32 x = c->rect[0] + std::floor(c->rect[2] * 0.5f), y = c->rect[1] + std::floor(c->rect[3] * 0.5f);
  const UIEventId id = ui_next_event_id(*ui);
  if (down)
    control_on_press(*ui, *c, 0, x, y, id);
  else
    control_on_release(*ui, *c, 0, x, y, id);
}

void control_enter(u32 control, bool inside) {
  ControlData* c = live(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (ui && control_takes_input(*c)) ui_set_inside(*ui, control, inside);
}

// Strips focus, capture and mark from the control and its whole subtree, queueing events for the
// first two.
void control_apply_state(UIData& ui, ControlData& c) {
  if (ui.focused == c.handle) {
    ui.focused = 0;
    ui_queue_simple(ui, ui_event::unfocus, c.handle);
  }
  if (ui.captured == c.handle) {
    ui.captured = 0;
    ui_queue_simple(ui, ui_event::uncapture, c.handle);
  }
  if (ui.marked == c.handle) ui.marked = 0;
  for (u32 h : c.all_children)
    if (ControlData* child = live(h)) control_apply_state(ui, *child);
}

}  // namespace vexa::world
