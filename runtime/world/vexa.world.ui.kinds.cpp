// The UI control kinds: buttons, panels, windows, checks, images, progress
// bars, sliders, scroll views and lists (see vexa.world.ui.kinds.h).

#include "world/vexa.world.ui.kinds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "assets/vexa.assets.h"
#include "render/vexa.render.builders.h"
#include "render/vexa.render.h"
#include "render/vexa.render.text.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.settings.h"
#include "world/vexa.world.ui.internal.h"

namespace vexa::world {

using namespace ui_detail;

namespace {

// Gives plain controls a kind by hanging a record on kind_data and setting the callbacks that draw
// it, handle its events or follow its bounds. Render callbacks read the record and the control's
// rectangle; process callbacks walk a batch of queued events, change the record and queue change
// events in turn. The public accessors reach the record through a check of the kind. A scroll view
// owns a content control that it shifts, and a list owns a scroll view, so list calls pass through
// both. Size and position changes raise ui.layout_requests.
constexpr ID32 kFontAssetType = hash32("vexa: type/font.asset");
constexpr ID32 kDefaultFont = 0x29db9276u;
constexpr ID32 kDebugVisSetting = hash32("engine.ui.debug_vis");

const char* kind_name(ID32 kind) { return names::get_or_unknown(kind); }

// kind_data is an untyped pointer, so the instance given to attach must name the type that was
// allocated.
template <class T>
void free_record(ControlData& c) {
  delete static_cast<T*>(c.kind_data);
  c.kind_data = nullptr;
}

// Does nothing once the renderer is gone or the text is no longer valid, so a control can be freed
// after drawing has shut down.
void free_text_record(u32 render_text) {
  render::Render* r = renderer();
  if (r && render_text && render::valid_text(r, render_text)) render::destroy_text(r, render_text);
}

// The render text goes first, as its id is lost with the record.
void free_button(ControlData& c) {
  if (auto* b = static_cast<UIButtonData*>(c.kind_data)) free_text_record(b->render_text);
  free_record<UIButtonData>(c);
}
void free_window(ControlData& c) {
  if (auto* w = static_cast<UIWindowData*>(c.kind_data)) free_text_record(w->render_text);
  free_record<UIWindowData>(c);
}

// Gives a control its kind: id, record and record freeing. Any record the
// control had before is freed first.
template <class T>
T* attach(ControlData& c, ID32 kind, ControlKindFreeFn free_fn) {
  if (c.kind_free) c.kind_free(c);
  // Both ids start out equal, but record lookups go by record_kind.
  c.type = c.record_kind = kind;
  T* record = new T();
  c.kind_data = record;
  c.kind_free = free_fn;
  return record;
}

// The cast holds only if T is the type attached under this kind; the check compares kind ids, not
// C++ types.
template <class T>
T* record_of(u32 control, ID32 kind) {
  return static_cast<T*>(ui_kind_record(control, kind));
}

// A render text for a button or window, when the UI can draw.
u32 make_render_text(u32 control, f32 size, u32 font, const f32 color[4]) {
  // Returns 0 without a renderer, a UI or a draw context. The render callbacks take 0 as having no
  // text object of their own and then leave it at 0.
  render::Render* r = renderer();
  ControlData* c = live(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (!r || !ui || !ui->draw_context) return 0;
  // The font material is cloned, so this text has a material apart from the draw context's.
  const u32 material = render::material_clone(r, render::draw::get_font_material(ui->draw_context));
  return render::create_text(r, material, size, font, color, 0);
}

// A negative length means NUL-terminated text: "abc" with -1 stores three bytes, with 2 it stores
// "ab". Null leaves the string empty.
void set_string(vx::Array<char>& s, const char* text, i64 length) {
  s.size = 0;
  if (!text) return;
  const u64 n = length < 0 ? std::strlen(text) : (u64)length;
  for (u64 i = 0; i < n; ++i) vx::array::push_back(s, text[i]);
}

// The bytes NUL-terminated (the terminator is not counted in the size).
const char* c_string(vx::Array<char>& s) {
  // The push may move the buffer, so a pointer from an earlier call may not outlive this one.
  vx::array::push_back(s, '\0');
  --s.size;
  return s.data;
}

// Read on every draw, so a changed theme setting shows without touching the records. The fallback
// applies where the setting is absent.
void theme(ID32 key, const f32 fallback[4], f32 out[4]) {
  const settings::Float4 v = settings::get_float4(key, {fallback[0], fallback[1], fallback[2], fallback[3]});
  out[0] = (f32)v.x, out[1] = (f32)v.y, out[2] = (f32)v.z, out[3] = (f32)v.w;
}

// Splits one step of depth into tenths for the parts of a control. With depth 2, scale 10 and no
// offset, part 0 lies at 20 and part 3 at 23, below the 30 of the next depth.
f32 layer(const UIData& ui, const ControlData& c, i32 k) {
  const f64 d = (f64)c.depth * ui.depth_scale + c.depth_offset;
  return (f32)(d + k * 0.1 * ui.depth_scale);
}
// Counts c.nodes on top of the depth: depth 2 with 3 nodes and scale 10 gives 50. The window's
// corner mark and the scroll handles are drawn here.
f32 top_layer(const UIData& ui, const ControlData& c) {
  return (f32)((f64)(c.depth + c.nodes) * ui.depth_scale + c.depth_offset);
}

render::draw::Style style(const f32 color[4], f32 width, u8 cap, u8 join) {
  render::draw::Style s;
  std::memcpy(s.color, color, sizeof s.color);
  s.width = width, s.spare = 0, s.cap = cap, s.join = join, s.miter_limit = 8;
  return s;
}

// A batch may hold events for other controls, and ids that an earlier control cancelled; both are
// passed over.
bool event_for(const UIData& ui, const ControlData& c, const UIEvent& e) {
  return (e.control == c.handle) && !ui_event_cancelled(ui, e.id);
}

// The id is shared by the whole climb of one input event, so this also keeps it from controls that
// process their batch later.
void cancel(UIData& ui, UIEventId id) { vx::array::push_back(ui.cancelled, id); }

// Draws a new id, so cancelling the input event that led here does not cancel the change. Payload
// kind 2 marks a number, kind 3 in queue_bool a truth value.
void queue_number(UIData& ui, u32 control, ID32 type, f64 number) {
  UIEvent e{};
  e.id = ui_next_event_id(ui);
  e.type = type;
  e.control = control;
  e.payload.change.kind = 2;
  e.payload.change.number = number;
  ui_queue_event(ui, e);
}

void queue_bool(UIData& ui, u32 control, ID32 type, bool value) {
  UIEvent e{};
  e.id = ui_next_event_id(ui);
  e.type = type;
  e.control = control;
  e.payload.change.kind = 3;
  e.payload.change.value = value ? 1 : 0;
  ui_queue_event(ui, e);
}

// A contain of -1 means unset, and the size flags decide instead.
bool width_fits(const ControlData& c) {
  return ((c.contain != -1 ? (u32)c.contain : c.size_flags) & kControlHFit) != 0;
}
bool height_fits(const ControlData& c) {
  return ((c.contain != -1 ? (u32)c.contain : c.size_flags) & kControlVFit) != 0;
}

// Stores an integer size, marking a zero axis as sized by layout.
void store_size(ControlData& c, f32 width, f32 height) {
  // Sizes are cut to whole pixels before the comparison: 99.8 becomes 99, and asking for 99.8
  // again changes neither size nor flags.
  const i32 w = (i32)width, h = (i32)height;
  if ((f32)w == c.rect[2] && (f32)h == c.rect[3]) return;
  c.rect[2] = (f32)w, c.rect[3] = (f32)h;
  c.size_flags = (c.size_flags & ~(kControlHFit | kControlVFit)) | (w == 0 ? kControlHFit : 0) |
                 (h == 0 ? kControlVFit : 0);
}

// --- button --------------------------------------------------------------------------

void button_render(UIData& ui, ControlData& c) {
  auto* b = static_cast<UIButtonData*>(c.kind_data);
  if (!b) return;
  static constexpr f32 kBase[4] = {0.125f, 0.125f, 0.133f, 1}, kHover[4] = {0.152f, 0.152f, 0.164f, 1},
                       kDark[4] = {0.101f, 0.101f, 0.107f, 1};
  f32 base[4], hover[4], dark[4], fg[4], fg_hover[4], fg_pressed[4];
  theme(ui_theme::base, kBase, base);
  theme(ui_theme::hover, kHover, hover);
  theme(ui_theme::dark, kDark, dark);
  // The button's own colour is the fallback for the three text states, so it shows where the theme
  // sets none.
  theme(ui_theme::fg_normal, b->color, fg);
  theme(ui_theme::fg_hover, b->color, fg_hover);
  theme(ui_theme::fg_pressed, b->color, fg_pressed);
  const f32* fill = base;
  f32 highlight[4] = {0.148f, 0.148f, 0.148f, 1};
  f32 text_color[4];
  std::memcpy(text_color, fg, sizeof text_color);
  ID32 state = 0;
  // Being marked is enough for the hover look, but the pressed look needs the pointer inside as
  // well. Leaving clears input_pressed, so coming back with the button still held shows hover.
  if (ui.marked == c.handle || c.input_inside) {
    fill = hover;
    highlight[0] = highlight[1] = highlight[2] = 0.18f;
    std::memcpy(text_color, fg_hover, sizeof text_color);
    state = hash32("hover");
    if (c.input_inside && c.input_pressed) {
      fill = dark;
      highlight[0] = highlight[1] = highlight[2] = 0.12f;
      std::memcpy(text_color, fg_pressed, sizeof text_color);
      state = hash32("press");
    }
  }
  // Disabled overrides the hover and press states and cuts the text's alpha to an eighth, while
  // the fill keeps whatever was chosen above.
  if (c.disabled) {
    state = hash32("disabled");
    std::memcpy(text_color, fg, sizeof text_color);
    text_color[3] *= 0.125f;
  }
  const f32 x = c.rect[0], y = c.rect[1], w = c.rect[2], h = c.rect[3];
  ui_draw_quad(c.handle, x, y, layer(ui, c, 0), w, h, 0, fill);
  static constexpr f32 kOutline[4] = {0.066f, 0.066f, 0.066f, 1};
  ui_draw_rect(c.handle, x, y, layer(ui, c, 1), w, h, 0, style(kOutline, 2, 0, 1));
  ui_draw_quad(c.handle, x + 1, y + 1, layer(ui, c, 3), w - 2, 1, 0, highlight);
  // An inset of 8 on each side: the default 96 by 32 button leaves 80 by 16 for the text.
  const f32 box[4] = {x + 8, y + 8, w - 16, h - 16};
  const u32 handle = c.handle;
  const u32 t = ui_draw_text_impl(ui, c, box, layer(ui, c, 3), c_string(b->text), b->text_size, b->font, text_color,
                                  b->align, b->align_vertical, -1, state, (i32)b->text_style, b->render_text);
  // Drawing may return another text id, which must be kept for the next draw and for freeing. The
  // handle is checked first, so nothing is written through b if the control is gone.
  if (b->render_text && live(handle)) b->render_text = t;
}

// --- panel ---------------------------------------------------------------------------

void panel_render(UIData& ui, ControlData& c) {
  auto* p = static_cast<UIPanelData*>(c.kind_data);
  if (!p) return;
  f32 fill[4];
  // The theme's base colour, where set, wins over the panel's own.
  theme(ui_theme::base, p->color, fill);
  const bool rounded = p->radius[0] != 0 || p->radius[1] != 0 || p->radius[2] != 0 || p->radius[3] != 0;
  const f32 x = c.rect[0], y = c.rect[1], w = c.rect[2], h = c.rect[3];
  // A fully transparent fill is skipped, but the border below is still drawn.
  if (fill[3] > 0) {
    if (rounded)
      ui_draw_quad_detailed(c.handle, x, y, layer(ui, c, 0), w, h, 0, p->radius, p->smoothness, fill);
    else
      ui_draw_quad(c.handle, x, y, layer(ui, c, 0), w, h, 0, fill);
  }
  const f32 b = p->border_width;
  if (b > 0) {
    // The path is inset by half the width to keep the stroke within the panel: a border of 4 on a
    // width of 100 runs from 2 to 98, and half the stroke on each side reaches 0 and 100.
    const render::draw::Style s = style(p->border_color, b, 0, 1);
    if (rounded)
      ui_draw_rect_detailed(c.handle, x + b / 2, y + b / 2, layer(ui, c, 1), w - b, h - b, 0, p->radius,
                            p->smoothness, s);
    else
      ui_draw_rect(c.handle, x + b / 2, y + b / 2, layer(ui, c, 1), w - b, h - b, 0, s);
  }
}

// --- window --------------------------------------------------------------------------

void window_render(UIData& ui, ControlData& c) {
  auto* win = static_cast<UIWindowData*>(c.kind_data);
  if (!win) return;
  static constexpr f32 kBase[4] = {0.125f, 0.125f, 0.133f, 1}, kDark[4] = {0.058f, 0.058f, 0.058f, 1},
                       kNormal[4] = {0.219f, 0.219f, 0.219f, 1}, kHover[4] = {0.6f, 0.6f, 0.6f, 1};
  f32 body[4], dark[4], normal[4], hover[4];
  theme(ui_theme::base, kBase, body);
  theme(ui_theme::dark, kDark, dark);
  theme(ui_theme::fg_normal, kNormal, normal);
  theme(ui_theme::fg_hover, kHover, hover);
  const f32 x = c.rect[0], y = c.rect[1], w = c.rect[2], h = c.rect[3], T = win->title_size;
  ui_draw_quad(c.handle, x, y, layer(ui, c, 0), w, h, 0, body);
  ui_draw_quad(c.handle, x, y, layer(ui, c, 1), w, T, 0, body);
  ui_draw_quad(c.handle, x, y + T, layer(ui, c, 2), w, 1, 0, dark);
  ui_draw_rect(c.handle, x, y, layer(ui, c, 2), w, h, 0, style(dark, 2, 1, 0));
  static constexpr f32 kTop[4] = {0.142f, 0.142f, 0.142f, 1};
  ui_draw_quad(c.handle, x + 1, y + 1, layer(ui, c, 3), w - 2, 1, 0, kTop);
  ui_draw_quad(c.handle, x, y + h - 1, layer(ui, c, 2), w, 1, 0, dark);
  // Button width and row height. window_process works out the same boxes for its hit tests, so a
  // change here must be made there too. A title of 32 gives S 20.8 and U 30.
  const f32 S = T * 0.65f, U = T - 2;
  // bx is the left edge of the next button and t the start of the title text; each shown button
  // pushes the text right by S.
  f32 bx = x + 4, t = 10;
  if (win->closable) {
    const f32* col = win->hover_close ? hover : normal;
    // Centres the cross in its button. With T 32, K is 7.5 and N lies 12.25 below y, so the middle
    // falls at 16, half the title's height.
    const f32 K = U / 4, L = bx + (S - K) / 2, N = y + 1 + 0.375f * U, z = layer(ui, c, 3);
    const render::draw::Style s = style(col, 3, 0, 0);
    const f32 a0[3] = {L, N, z}, a1[3] = {L + K, N + K, z}, b0[3] = {L, N + K, z}, b1[3] = {L + K, N, z};
    ui_draw_line(c.handle, a0, a1, s);
    ui_draw_line(c.handle, b0, b1, s);
    bx += S + 2;
    t += S;
  }
  if (win->collapsible) {
    const f32* col = win->hover_collapse ? hover : normal;
    const f32 z = layer(ui, c, 3);
    const f32 centre[3] = {bx + S / 2, y + 1 + U / 2, z};
    const f32 r = 0.2f * U, d = 0.1f * U;
    // A title size of 2 makes the radius 0, and the ring is left out. The segment count grows with
    // the radius: 6 gives 12.
    if (r != 0) ui_draw_ring(c.handle, centre, r, r, 0, 360, (i32)(2 * r), style(col, 2, 0, 0));
    // The bar in the ring stands upright when collapsed and lies flat when expanded.
    const f32 bw = win->collapsed ? d : r, bh = win->collapsed ? r : d;
    ui_draw_quad(c.handle, centre[0] - bw / 2, centre[1] - bh / 2, z, bw, bh, 0, col);
    t += S;
  }
  if (win->resizable && !win->collapsed) {
    static constexpr f32 kOn[4] = {0.6f, 0.6f, 0.6f, 1}, kOff[4] = {0.219f, 0.219f, 0.219f, 1};
    const render::draw::Style s = style(win->hover_corner ? kOn : kOff, 2, 0, 0);
    // Uses the top layer so that the mark lies over the window's other parts.
    const f32 z = top_layer(ui, c);
    const f32 a0[3] = {x + w - 8, y + h - 4, z}, a1[3] = {x + w - 4, y + h - 4, z};
    const f32 b0[3] = {x + w - 4, y + h - 8, z};
    ui_draw_line(c.handle, a0, a1, s);
    ui_draw_line(c.handle, b0, a1, s);
  }
  // The title box starts past the buttons and is w - 8 + t wide; only a
  // window resized past its own left edge would make that negative.
  const f32 box[4] = {x + t, y, std::max(w - 8 + t, 0.0f), T};
  // Disabled wins over hover; the state goes to the text drawing only.
  const ID32 state = c.disabled ? hash32("disabled") : c.input_inside ? hash32("hover") : 0;
  const u32 handle = c.handle;
  const u32 text = ui_draw_text_impl(ui, c, box, layer(ui, c, 4), c_string(win->title), win->text_size, win->font,
                                     win->text_color, 0, 1, -1, state, (i32)win->text_style, win->render_text);
  if (win->render_text && live(handle)) win->render_text = text;
}

// Swaps between the full size and the title bar alone. Call it only on a real change of state, as
// window_process does by passing the opposite of the current one. A 300 by 200 window with a title
// of 24 becomes 300 by 24, and 300 by 200 again when expanded.
void window_apply_collapsed(UIData& ui, ControlData& c, UIWindowData& win, bool collapse) {
  f32 tw, th;
  if (collapse) {
    // An axis sized by layout is saved as 0. On expanding, store_size turns that 0 back into the
    // fit flag, so the axis is not frozen at an old size.
    win.saved_width = width_fits(c) ? 0 : c.rect[2];
    win.saved_height = height_fits(c) ? 0 : c.rect[3];
    tw = c.rect[2], th = win.title_size;
    win.collapsed = 1;
    // These are counters, raised here and lowered by the same amount on expanding, so another
    // holder's count is kept.
    c.skip_children += 1;
    c.fixed_height += 1;
  } else {
    win.collapsed = 0;
    tw = win.saved_width, th = win.saved_height;
    c.skip_children -= 1;
    c.fixed_height -= 1;
  }
  store_size(c, tw, th);
  ui.layout_requests += 1;
  queue_number(ui, c.handle, ui_event::change, collapse ? kWindowCollapsed : kWindowExpanded);
}

// Hover flags are set by move events and read by the press and release that follow, so a press
// acts on the part the last move found. Dragging and resizing run from press to release under a
// capture.
void window_process(UIData& ui, ControlData& c, const vx::Array<UIEvent>& batch) {
  const u32 handle = c.handle;
  for (const UIEvent& e : batch) {
    // Looked up for each event, as handling the one before may have removed the control.
    ControlData* self = live(handle);
    if (!self) return;
    auto* win = static_cast<UIWindowData*>(self->kind_data);
    if (!win || !event_for(ui, *self, e)) continue;
    const f32 x = self->rect[0], y = self->rect[1], w = self->rect[2], h = self->rect[3];
    const f32 T = win->title_size, S = 0.65f * T;
    const f32 px = e.payload.pointer.x, py = e.payload.pointer.y;
    const bool title = T != 0 && w != 0 && x <= px && px <= x + w && y <= py && py <= y + T;
    // The button row leaves out the first and last pixel of the title; a title size of 0 or 2 has
    // no buttons.
    const bool buttons = S != 0 && T - 2 != 0 && y + 1 <= py && py <= y + T - 1;
    const bool on_close = buttons && x + 4 <= px && px <= x + 4 + S;
    // The collapse button stands after the close button if there is one. With a title of 32 it
    // starts at x + 26.8, otherwise at x + 4.
    const f32 cx0 = win->closable ? x + 4 + S + 2 : x + 4;
    const bool on_collapse = buttons && cx0 <= px && px <= cx0 + S;
    // The corner reacts within 24 pixels, well beyond the small mark drawn there.
    const bool corner = x + w - 24 <= px && px <= x + w && y + h - 24 <= py && py <= y + h;
    if (e.type == ui_event::move) {
      const f32 mx = e.payload.move.x, my = e.payload.move.y;
      win->hover_title = title;
      win->hover_close = on_close && win->closable;
      win->hover_corner = corner && win->resizable;
      win->hover_collapse = on_collapse && win->collapsible;
      if (win->dragging) {
        // Measured from the previous move, not from the press, so the anchor is carried along each
        // time.
        const f32 dx = mx - win->anchor_x, dy = my - win->anchor_y;
        win->anchor_x = mx, win->anchor_y = my;
        // The window stays on whole pixels and its descendants shift by the same whole amount:
        // from x 100, a movement of 2.6 gives 102 and an offset of 2.
        const f32 nx = std::floor(x + dx), ny = std::floor(y + dy);
        const i32 ix = (i32)(nx - x), iy = (i32)(ny - y);
        self->rect[0] = nx, self->rect[1] = ny;
        control_offset_descendants(ui, *self, ix, iy);
        queue_number(ui, handle, ui_event::change, kWindowDragged);
        ui.layout_requests += 1;
      } else if (win->resizing) {
        const f32 dx = mx - win->anchor_x, dy = my - win->anchor_y;
        win->anchor_x = mx, win->anchor_y = my;
        // An axis sized by layout passes 0, which store_size keeps as fit, so the drag resizes
        // just the free axes.
        const f32 nw = width_fits(*self) ? 0 : std::floor(w + dx);
        const f32 nh = height_fits(*self) ? 0 : std::floor(h + dy);
        store_size(*self, nw, nh);
        ui.layout_requests += 1;
      }
    } else if (e.type == ui_event::press) {
      // The corner is tested first, so a press where it overlaps the title resizes rather than
      // drags. A collapsed window cannot be resized.
      if (win->hover_corner && !win->collapsed) {
        win->resizing = 1;
        // With the capture, hit tests stay among this window's children, so the drag is not lost
        // to other controls the pointer crosses.
        ui_capture(handle);
        win->anchor_x = px, win->anchor_y = py;
      } else if (!win->hover_close && !win->hover_collapse && win->hover_title && win->draggable) {
        win->dragging = 1;
        ui_capture(handle);
        win->anchor_x = px, win->anchor_y = py;
        queue_number(ui, handle, ui_event::change, kWindowDragged);
      }
      // Any press on the window raises it, whichever part was hit.
      if (win->bring_to_front) ui_bring_to_front(handle);
    } else if (e.type == ui_event::release) {
      // A release that ends a drag or resize does nothing more, even if the pointer now rests on a
      // button.
      if (win->dragging || win->resizing) {
        win->dragging = win->resizing = 0;
        ui_uncapture(handle);
        ui.layout_requests += 1;
      } else if (win->hover_close) {
        // Closing just announces itself; nothing here removes or hides the window.
        queue_number(ui, handle, ui_event::change, kWindowClosed);
      } else if (win->hover_collapse) {
        window_apply_collapsed(ui, *self, *win, !win->collapsed);
      }
    } else if (e.type == ui_event::exit) {
      // Without this a press after re-entering could act on a part the pointer left long ago.
      win->hover_title = win->hover_close = win->hover_collapse = win->hover_corner = 0;
    }
  }
}

// --- check ---------------------------------------------------------------------------

void check_render(UIData& ui, ControlData& c) {
  auto* k = static_cast<UICheckData*>(c.kind_data);
  if (!k) return;
  const bool on = k->state;
  const f32 x = c.rect[0], y = c.rect[1], w = c.rect[2], h = c.rect[3];
  static constexpr f32 kBack[4] = {0.133f, 0.133f, 0.133f, 1}, kEdge[4] = {0.036f, 0.036f, 0.036f, 1},
                       kBelow[4] = {0.26f, 0.26f, 0.26f, 1};
  ui_draw_quad(c.handle, x, y, layer(ui, c, 0), w, h, 0, kBack);
  // The track is centred in the control. The default 16 by 16 check gets 14.8 by 13.6, set in by
  // 0.6 and 1.2.
  const f32 tw = 0.925f * w, th = 0.85f * h, tx = x + (w - tw) / 2, ty = y + (h - th) / 2;
  const f32 track[4] = {0.036f, 0.036f, 0.036f, on ? 0.125f : 0.025f};
  ui_draw_quad(c.handle, tx, ty, layer(ui, c, 1), tw, th, 0, track);
  // The knob covers half the track, the right half when on and the left when off.
  const f32 hw = tw / 2, kx = on ? tx + hw : tx;
  static constexpr f32 kKnobOn[4] = {0.211f, 0.229f, 0.229f, 1}, kKnobOff[4] = {0.19f, 0.19f, 0.19f, 1};
  ui_draw_quad(c.handle, kx, ty, layer(ui, c, 1), hw, th, 0, on ? kKnobOn : kKnobOff);
  static constexpr f32 kTopOn[4] = {0.35f, 0.35f, 0.35f, 1}, kTopOff[4] = {0.26f, 0.26f, 0.26f, 1};
  ui_draw_quad(c.handle, kx, ty, layer(ui, c, 2), hw, 1, 0, on ? kTopOn : kTopOff);
  ui_draw_quad(c.handle, kx, ty + th - 1, layer(ui, c, 2), hw, 1, 0, kEdge);
  // The sign fills three quarters of the knob, with an eighth left on each side to centre it.
  const f32 G = 0.75f * hw, M = 0.75f * th, gx = kx + hw / 8, gy = ty + th / 8, z = layer(ui, c, 2);
  if (on) {
    static constexpr f32 kTick[4] = {0.6f, 0.6f, 0.6f, 1};
    const f32 points[9] = {gx + G / 4, gy + M / 2, z, gx + G / 3, gy + 3 * M / 4, z, gx + 3 * G / 4, gy + M / 4, z};
    ui_draw_path_impl(ui, c, points, 3, style(kTick, 0.15f * G, 1, 0), false);
  } else {
    static constexpr f32 kCross[4] = {0.08f, 0.08f, 0.08f, 1};
    const render::draw::Style s = style(kCross, 0.15f * G, 1, 0);
    // The cross spans the middle half of that box, as 0.375 of the knob is half of its three
    // quarters.
    const f32 x0 = gx + G / 4, y0 = gy + M / 4, x1 = x0 + 0.375f * hw, y1 = y0 + 0.375f * th;
    const f32 a0[3] = {x0, y0, z}, a1[3] = {x1, y1, z}, b0[3] = {x0, y1, z}, b1[3] = {x1, y0, z};
    ui_draw_line(c.handle, a0, a1, s);
    ui_draw_line(c.handle, b0, b1, s);
  }
  ui_draw_quad(c.handle, x, y, layer(ui, c, 2), w, 1, 0, kEdge);
  ui_draw_quad(c.handle, x, y + h, layer(ui, c, 3), w, 1, 0, kBelow);
}

// Toggles on a release addressed to the check. The state changes before the event is queued, so
// the event carries the new value.
void check_process(UIData& ui, ControlData& c, const vx::Array<UIEvent>& batch) {
  const u32 handle = c.handle;
  for (const UIEvent& e : batch) {
    ControlData* self = live(handle);
    if (!self) return;
    auto* k = static_cast<UICheckData*>(self->kind_data);
    if (!k || !event_for(ui, *self, e) || e.type != ui_event::release) continue;
    k->state = !k->state;
    queue_bool(ui, handle, ui_event::change, k->state);
  }
}

// --- image ---------------------------------------------------------------------------

void image_render(UIData& ui, ControlData& c) {
  auto* m = static_cast<UIImageData*>(c.kind_data);
  if (!m) return;
  const f32 x = c.rect[0], y = c.rect[1], w = c.rect[2], h = c.rect[3];
  // The image wins if both are set; the setters prevent that by clearing the other one. With
  // neither, nothing is drawn.
  if (m->image) {
    ui_draw_image_impl(ui, c, x, y, layer(ui, c, 0), w, h, m->angle, m->color, m->uv, m->image, m->image_flags);
  } else if (m->material) {
    ui_draw_material_impl(ui, c, x, y, layer(ui, c, 0), w, h, m->angle, m->color, m->uv, m->material);
  }
}

// --- progress bar and slider ---------------------------------------------------------

// The pill of a progress bar or slider with a fill of length L.
void bar_render(UIData& ui, ControlData& c, f32 L, const f32 fill[4], bool inverted) {
  const f32 x = c.rect[0], y = c.rect[1], w = c.rect[2], h = c.rect[3];
  // The straight part runs between the centres of the two round ends. For 128 by 8 the radius is 4
  // and the span 120, from x + 4 to x + 124.
  const f32 r = h / 2, cy = y + r, x0 = x + r, span = w - h;
  static constexpr f32 kTrack[4] = {0.15f, 0.15f, 0.155f, 1}, kTop[4] = {0.09f, 0.09f, 0.09f, 1},
                       kBottom[4] = {0.26f, 0.26f, 0.26f, 1};
  const f32 z0 = layer(ui, c, 0), z1 = layer(ui, c, 1);
  const f32 t0[3] = {x0 - 1, cy, z0}, t1[3] = {x0 + span, cy, z0};
  ui_draw_line(c.handle, t0, t1, style(kTrack, h, 1, 0));
  // An inverted bar grows leftwards from the right end: at 128 by 8 a length of 30 runs from x +
  // 123 to x + 93.
  if (inverted) {
    const f32 f0[3] = {x + w - r - 1, cy, z1}, f1[3] = {x + w - r - 1 - L, cy, z1};
    ui_draw_line(c.handle, f0, f1, style(fill, h - 4, 1, 0));
  } else {
    const f32 f0[3] = {x0, cy, z1}, f1[3] = {x0 + L, cy, z1};
    // Four pixels thinner than the track, so 2 pixels of it show above and below.
    ui_draw_line(c.handle, f0, f1, style(fill, h - 4, 1, 0));
  }
  ui_draw_quad(c.handle, x0, y, layer(ui, c, 2), span, 1, 0, kTop);
  ui_draw_quad(c.handle, x0, y + h, layer(ui, c, 2), span, 1, 0, kBottom);
}

void progress_render(UIData& ui, ControlData& c) {
  auto* p = static_cast<UIProgressData*>(c.kind_data);
  if (!p) return;
  static constexpr f32 kFill[4] = {0.311f, 0.329f, 0.329f, 1};
  // The length is at least 1, so an empty bar still shows the round start of its fill. Half
  // progress at 128 by 8 gives 60.
  bar_render(ui, c, std::max(p->progress * (c.rect[2] - c.rect[3]), 1.0f), kFill, false);
}

// Where the fill ends, from 0 to 1: value 2.5 between 0 and 10 gives 0.25.
f32 slider_fraction(const UISliderData& s) {
  const f32 f = (s.value - s.min) / (s.max - s.min);
  // An empty range with the value on it divides 0 by 0, and the bar is shown full.
  if (std::isnan(f)) return 1;
  return std::clamp(f, 0.0f, 1.0f);
}

void slider_render(UIData& ui, ControlData& c) {
  auto* s = static_cast<UISliderData*>(c.kind_data);
  if (!s) return;
  static constexpr f32 kFill[4] = {0.411f, 0.429f, 0.505f, 1};
  bar_render(ui, c, std::max(slider_fraction(*s) * (c.rect[2] - c.rect[3]) - 1, 1.0f), kFill, s->inverted);
}

// Turns a pointer position into a value and hands it to ui_slider_apply_value, which clamps, snaps
// and announces it.
void slider_value_at(ControlData& c, UISliderData& s, f32 px, ID32 type) {
  const f32 x = c.rect[0], w = c.rect[2];
  f32 pos = px - x;
  // Mirrored before the clamping, so the limits below hold for both directions.
  if (s.inverted) pos = w - pos;
  pos = std::max(pos, 1.0f);
  pos = std::min(pos, w - 4);
  // A slider 5 pixels wide or less has no span to divide: the pointer gives min.
  const f32 span = w - 5;
  // pos lies between 1 and w - 4, so pos - 1 over w - 5 runs from 0 to 1. At width 128 with a
  // range of 0 to 10, a pointer 62.5 pixels in gives 61.5 / 123, half way, thus 5.
  const f32 v = span > 0 ? s.min + (pos - 1) * (s.max - s.min) / span : s.min;
  ui_slider_apply_value(c.handle, s, v, type);
}

void slider_process(UIData& ui, ControlData& c, const vx::Array<UIEvent>& batch) {
  const u32 handle = c.handle;
  for (const UIEvent& e : batch) {
    ControlData* self = live(handle);
    if (!self) return;
    auto* s = static_cast<UISliderData*>(self->kind_data);
    if (!s || !event_for(ui, *self, e)) continue;
    // A press takes the value under the pointer at once, so a click on the track jumps there
    // without a drag.
    if (e.type == ui_event::press) {
      s->dragging = 1;
      ui_capture(handle);
      slider_value_at(*self, *s, e.payload.pointer.x, ui_event::change);
    } else if (e.type == ui_event::move) {
      // Moves count only between press and release; hovering changes nothing.
      if (s->dragging) slider_value_at(*self, *s, e.payload.move.x, ui_event::change);
    } else if (e.type == ui_event::release) {
      s->dragging = 0;
      ui_uncapture(handle);
      // The final position is applied with the commit type in place of change.
      if ((self = live(handle))) slider_value_at(*self, *s, e.payload.pointer.x, ui_event::commit);
    }
  }
}

// --- scroll view ---------------------------------------------------------------------

struct ScrollGeometry {
  // The view's rectangle, then the content's.
  f32 x, y, w, h, cx, cy, cw, ch;
  // How far the content overhangs the view on each axis, the scrolled share of that, and the
  // leading edges of the 32-pixel handles.
  f32 range_h, range_v, fraction_h, fraction_v, hx, vy;
};

// Takes the scrolled share from where the content stands now, not from the stored offsets. Content
// 500 high in a view of 200 has a range of 300; shifted up by 150 the fraction is 0.5, and the
// handle starts 0.5 * 168 = 84 below the view's top.
ScrollGeometry scroll_geometry(const ControlData& view, const ControlData& content) {
  ScrollGeometry g{};
  g.x = view.rect[0], g.y = view.rect[1], g.w = view.rect[2], g.h = view.rect[3];
  g.cx = content.rect[0], g.cy = content.rect[1], g.cw = content.rect[2], g.ch = content.rect[3];
  g.range_h = std::max(g.cw - g.w, 0.0f);
  g.range_v = std::max(g.ch - g.h, 0.0f);
  // Content that fits has no range; the test avoids a division by 0 and puts the handle at the
  // start.
  g.fraction_h = g.range_h != 0 ? std::max(g.x - g.cx, 0.0f) / g.range_h : 0;
  g.fraction_v = g.range_v != 0 ? std::max(g.y - g.cy, 0.0f) / g.range_v : 0;
  g.hx = g.x + g.fraction_h * (g.w - 32);
  g.vy = g.y + g.fraction_v * (g.h - 32);
  return g;
}

// Brings the stored offsets into range and moves the content to match. Code that writes scroll_h
// or scroll_v relies on this to correct values out of range.
void scroll_clamp(UIData& ui, ControlData& view, UIScrollData& s) {
  ControlData* content = live(s.content);
  if (!content) return;
  const ScrollGeometry g = scroll_geometry(view, *content);
  s.scroll_h = std::clamp(s.scroll_h, 0.0f, g.range_h);
  s.scroll_v = std::clamp(s.scroll_v, 0.0f, g.range_v);
  // In layout mode 0 the content and its descendants are moved directly, on whole pixels.
  if (ui.layout == 0) {
    const f32 nx = std::floor(g.x - s.scroll_h), ny = std::floor(g.y - s.scroll_v);
    const i32 dx = (i32)(nx - content->rect[0]), dy = (i32)(ny - content->rect[1]);
    content->rect[0] = nx, content->rect[1] = ny;
    control_offset_descendants(ui, *content, dx, dy);
  }
  // The offset is also kept as a negative margin, and a layout pass is requested to take it up.
  content->margin[0] = -std::floor(s.scroll_h);
  content->margin[1] = -std::floor(s.scroll_v);
  ui.layout_requests += 1;
}

// A bar drag position to an offset; a view no longer than the 32-pixel
// handle has no track to drag along and keeps its offset.
f32 drag_offset(f32 p, f32 start, f32 length, f32 range, f32 current) {
  // The reverse of the handle position in scroll_geometry: for a length of 200 and a range of 300,
  // a handle 84 along the track gives 84 * 300 / 168 = 150. Positions beyond the track are held at
  // its ends.
  const f32 track = length - 32;
  if (track <= 0) return current;
  return (std::clamp(p, start, start + track) - start) * range / track;
}

// Handles work like the window's parts: a move finds what is hovered, a press grabs it, and moves
// drag it until the release. Events the view uses are cancelled, so that other controls on the
// climb leave them alone.
void scroll_process(UIData& ui, ControlData& c, const vx::Array<UIEvent>& batch) {
  const u32 handle = c.handle;
  auto* s = static_cast<UIScrollData*>(c.kind_data);
  ControlData* content = s ? live(s->content) : nullptr;
  if (!content) return;
  // Taken once here and refreshed after each event, since a drag or wheel step moves the content
  // within the batch.
  ScrollGeometry g = scroll_geometry(c, *content);
  for (const UIEvent& e : batch) {
    ControlData* self = live(handle);
    if (!self) return;
    if (!event_for(ui, *self, e)) continue;
    const bool wider = g.cw > g.w, taller = g.ch > g.h;
    if (e.type == ui_event::press) {
      const f32 px = e.payload.pointer.x, py = e.payload.pointer.y;
      if (wider && s->hover_h) {
        cancel(ui, e.id);
        // Remembers where within the handle it was grabbed, so it doesn't jump to the pointer.
        // Grabbed 10 pixels in, with the pointer later at 70, the handle starts at 60.
        s->grab_h = px - g.hx, s->dragging_h = 1;
        ui_capture(handle);
      }
      if (taller && s->hover_v) {
        cancel(ui, e.id);
        s->grab_v = py - g.vy, s->dragging_v = 1;
        ui_capture(handle);
      }
    } else if (e.type == ui_event::release) {
      // A release that ends no drag stays uncancelled, for instance one that climbed here from a
      // child in the content.
      if (s->dragging_h || s->dragging_v) cancel(ui, e.id);
      s->dragging_h = s->dragging_v = 0;
      ui_uncapture(handle);
    } else if (e.type == ui_event::move) {
      const f32 px = e.payload.move.x, py = e.payload.move.y;
      // Each handle reacts over 32 pixels of length in the 8-pixel strip along its edge of the
      // view.
      s->hover_v = g.x + g.w - 8 <= px && px <= g.x + g.w && g.vy <= py && py <= g.vy + 32;
      s->hover_h = g.hx <= px && px <= g.hx + 32 && g.y + g.h - 8 <= py && py <= g.y + g.h;
      if (s->dragging_h) {
        cancel(ui, e.id);
        // Writes the raw offset; scroll_clamp then limits it and moves the content.
        s->scroll_h = drag_offset(px - s->grab_h, g.x, g.w, g.range_h, s->scroll_h);
        scroll_clamp(ui, *self, *s);
      } else if (s->dragging_v) {
        cancel(ui, e.id);
        s->scroll_v = drag_offset(py - s->grab_v, g.y, g.h, g.range_v, s->scroll_v);
        scroll_clamp(ui, *self, *s);
      }
    } else if (e.type == ui_event::scroll) {
      const f32 dx = e.payload.scroll.x, dy = e.payload.scroll.y;
      // Just the sign of the wheel counts, so 0.5 and 3 both move one step. Content that fits
      // leaves the event uncancelled, and an outer scroll view can use it.
      if (wider && dx != 0) {
        s->scroll_h += (dx > 0 ? 1.0f : -1.0f) * s->wheel_step_h;
        scroll_clamp(ui, *self, *s);
        cancel(ui, e.id);
      }
      if (taller && dy != 0) {
        s->scroll_v += (dy > 0 ? 1.0f : -1.0f) * s->wheel_step_v;
        scroll_clamp(ui, *self, *s);
        cancel(ui, e.id);
      }
    } else if (e.type == hash32("bounds")) {
      ui_scroll_update_content(handle);
    } else if (e.type == ui_event::exit) {
      s->hover_v = s->hover_h = 0;
    }
    // The next event in the batch must be tested against the handles' new places.
    if ((content = live(s->content))) g = scroll_geometry(*self, *content);
  }
}

void scroll_render(UIData& ui, ControlData& c) {
  auto* s = static_cast<UIScrollData*>(c.kind_data);
  ControlData* content = s ? live(s->content) : nullptr;
  if (!content) return;
  const ScrollGeometry g = scroll_geometry(c, *content);
  const f32 z = top_layer(ui, c);
  if (ui.debug && settings::get_bool(kDebugVisSetting, false)) {
    static constexpr f32 kView[4] = {0.066f, 0.066f, 0.066f, 1}, kContent[4] = {0.6f, 0.6f, 0.6f, 1};
    // The debug outlines are drawn through the root control if there is one, otherwise through the
    // view.
    const u32 root = ui.root ? ui.root : c.handle;
    ui_draw_rect(root, g.x, g.y, z, g.w, g.h, 0, style(kView, 1, 0, 1));
    ui_draw_rect(root, g.cx, g.cy, z, g.cw, g.ch, 0, style(kContent, 1, 0, 1));
  }
  static constexpr f32 kOn[4] = {0.6f, 0.6f, 0.6f, 1}, kOff[4] = {0.29f, 0.29f, 0.29f, 1};
  // A handle appears only on an axis where the content overhangs the view.
  if (g.ch > g.h) {
    // Runs from 4 to 28 of the 32-pixel handle, leaving room for the line's ends.
    const f32 a[3] = {g.x + g.w - 4, g.vy + 4, z}, b[3] = {g.x + g.w - 4, g.vy + 28, z};
    ui_draw_line(c.handle, a, b, style(s->hover_v || s->dragging_v ? kOn : kOff, 6, 1, 0));
  }
  if (g.cw > g.w) {
    const f32 a[3] = {g.hx + 4, g.y + g.h - 4, z}, b[3] = {g.hx + 28, g.y + g.h - 4, z};
    ui_draw_line(c.handle, a, b, style(s->hover_h || s->dragging_h ? kOn : kOff, 6, 1, 0));
  }
}

// The out pointers are written only when the record is found, so callers set them to null first.
// Even then the content may be null, if it was not created or has died.
UIScrollData* scroll_of(u32 scroll, ControlData** view = nullptr, ControlData** content = nullptr) {
  auto* s = record_of<UIScrollData>(scroll, ui_kind::scroll);
  if (!s) return nullptr;
  if (view) *view = live(scroll);
  if (content) *content = live(s->content);
  return s;
}

// --- list ----------------------------------------------------------------------------

void list_on_bounds(UIData& ui, ControlData& c, f32, f32, f32, f32) {
  // Uses the list's current rectangle and ignores the four numbers passed, which lets ui_make_list
  // call it with zeros.
  auto* l = static_cast<UIListData*>(c.kind_data);
  ControlData* inner = l ? live(l->scroll) : nullptr;
  if (!inner) return;
  // The inner view is given the list's rectangle before its content is measured, because the
  // content is made at least as large as the view.
  control_store_bounds_abs(ui, *inner, c.rect);
  ui_scroll_update_content(l->scroll);
}

u32 list_scroll(u32 list) {
  auto* l = record_of<UIListData>(list, ui_kind::list);
  return l ? l->scroll : 0;
}

}  // namespace

// --- shared --------------------------------------------------------------------------

u32 ui_default_font() { return assets::get_handle(kFontAssetType, kDefaultFont); }

// The accessors of all kinds come through here. A dead control or one of another kind gives null,
// which they turn into their fallback value.
void* ui_kind_record(u32 control, ID32 kind) {
  ControlData* c = get_control_data(control);
  if (!c) return nullptr;
  if (c->record_kind != kind || !c->kind_data) {
    // The kind that made the control, not its kind id: a script may set that
    // id to the very kind asked for (Control.set_type) without a record.
    log::error("ui: control {} is a {}, not a {}\n", control,
               c->record_kind ? kind_name(c->record_kind) : "plain control", kind_name(kind));
    return nullptr;
  }
  return c->kind_data;
}

// --- makers and creators -------------------------------------------------------------

u32 ui_make_button(u32 control) {
  // Turns an existing control into a button and returns the same handle, or 0 if there is no such
  // control.
  ControlData* c = get_control_data(control);
  if (!c) return 0;
  const f32 r[4] = {0, 0, 96, 32};
  control_set_bounds(control, r);
  c->clip = 1;
  c->allow_input = 1;
  auto* b = attach<UIButtonData>(*c, ui_kind::button, free_button);
  b->font = ui_default_font();
  c->render_fn = button_render;
  // Comes last, since it needs the font and the record's defaults.
  b->render_text = make_render_text(control, b->text_size, b->font, b->color);
  return control;
}

u32 ui_create_button(u32 entity) {
  const u32 c = ui_create_control(entity);
  return c ? ui_make_button(c) : 0;
}

// Takes input but has no process callback, so a panel can be marked and gets events without
// reacting to them itself.
u32 ui_create_panel(u32 entity) {
  const u32 control = ui_create_control(entity);
  ControlData* c = live(control);
  if (!c) return 0;
  c->clip = 1;
  c->allow_input = 1;
  attach<UIPanelData>(*c, ui_kind::panel, free_record<UIPanelData>);
  c->render_fn = panel_render;
  return control;
}

// Sets no bounds, unlike the button: the window keeps the size the control has.
u32 ui_make_window(u32 control) {
  ControlData* c = get_control_data(control);
  if (!c) return 0;
  c->clip = 1;
  c->allow_input = 1;
  auto* w = attach<UIWindowData>(*c, ui_kind::window, free_window);
  w->font = ui_default_font();
  c->render_fn = window_render;
  c->process_fn = window_process;
  w->render_text = make_render_text(control, w->text_size, w->font, w->text_color);
  return control;
}

u32 ui_create_window(u32 entity) {
  const u32 c = ui_create_control(entity);
  return c ? ui_make_window(c) : 0;
}

namespace {
// The shared creator for kinds whose record holds no render text, so that plain deletion frees it.
// It returns 0 if the control cannot be created.
template <class T>
u32 create_simple(u32 entity, ID32 kind, f32 w, f32 h, bool input, ControlDrawFn render, ControlProcessFn process) {
  const u32 control = ui_create_control(entity);
  ControlData* c = live(control);
  if (!c) return 0;
  const f32 r[4] = {0, 0, w, h};
  control_set_bounds(control, r);
  c->allow_input = input;
  attach<T>(*c, kind, free_record<T>);
  c->render_fn = std::move(render);
  // Without a process callback the control keeps the one it has.
  if (process) c->process_fn = std::move(process);
  return control;
}
}  // namespace

u32 ui_create_check(u32 entity) {
  return create_simple<UICheckData>(entity, ui_kind::check, 16, 16, true, check_render, check_process);
}
u32 ui_create_image(u32 entity) {
  return create_simple<UIImageData>(entity, ui_kind::image, 16, 16, true, image_render, nullptr);
}
// Created without input, so a pointer over the bar falls through to the nearest ancestor that
// takes it.
u32 ui_create_progress(u32 entity) {
  return create_simple<UIProgressData>(entity, ui_kind::progress, 128, 8, false, progress_render, nullptr);
}
u32 ui_create_slider(u32 entity) {
  return create_simple<UISliderData>(entity, ui_kind::slider, 128, 10, true, slider_render, slider_process);
}

// Builds the pair of view and content. Items are later added to the content, while the view draws
// the handles and handles the events.
u32 ui_make_scroll(u32 control) {
  ControlData* c = get_control_data(control);
  if (!c) return 0;
  const u32 entity = c->ui;
  const f32 r[4] = {0, 0, 200, 200};
  control_set_bounds(control, r);
  c->clip = 0;
  c->allow_input = 1;
  auto* s = attach<UIScrollData>(*c, ui_kind::scroll, free_record<UIScrollData>);
  c->render_fn = scroll_render;
  c->process_fn = scroll_process;
  // The record stands on the heap by itself, so s stays usable after this call, while c is not
  // used again.
  const u32 content = ui_create_control(entity);
  ControlData* k = live(content);
  // A view without content is still returned; its drawing and event handling then do nothing.
  if (!k) return control;
  k->clip = 1;
  control_set_size(content, 0, 0);
  k->allow_input = 0;
  k->input_inside = k->input_pressed = 0;
  k->behave = LAY_LEFT | LAY_TOP;
  // Both axes fit the children, to go with the size of 0 set above.
  k->contain = (i32)(kControlHFit | kControlVFit);
  control_child_add(control, content, true);
  // Set after the content has joined the view; until then the scroll functions find no content and
  // leave it alone.
  s->content = content;
  return control;
}

u32 ui_create_scroll(u32 entity) {
  const u32 c = ui_create_control(entity);
  return c ? ui_make_scroll(c) : 0;
}

// Nests three controls: the list, a scroll view filling it, and that view's content, which stacks
// the items.
u32 ui_make_list(u32 control) {
  ControlData* c = get_control_data(control);
  if (!c) return 0;
  const u32 entity = c->ui;
  auto* l = attach<UIListData>(*c, ui_kind::list, free_record<UIListData>);
  c->bounds_fn = list_on_bounds;
  const u32 inner = ui_make_scroll(ui_create_control(entity));
  ControlData* in = live(inner);
  // If the inner view could not be made, the list keeps scroll at 0, and the list calls report
  // failure.
  if (!in) return control;
  in->behave = LAY_FILL;
  // -1 means unset; a value already there is kept.
  if (in->contain == -1) in->contain = 0;
  auto* s = static_cast<UIScrollData*>(in->kind_data);
  if (ControlData* content = live(s->content)) {
    // Items run in a column from the start, in place of the fit flags a plain scroll view gives
    // its content.
    content->contain = LAY_COLUMN | LAY_START;
    content->behave = LAY_LEFT | LAY_TOP;
  }
  control_child_add(control, inner, true);
  // Must be set before the bounds call below, which finds the inner view through it.
  l->scroll = inner;
  // The inner view covers the list from the start, as after every change of
  // the list's bounds: the list keeps its size, which no bounds change may
  // ever follow.
  if (ControlData* list = live(control))
    if (UIData* ui = ui_of(*list)) list_on_bounds(*ui, *list, 0, 0, 0, 0);
  return control;
}

u32 ui_create_list(u32 entity) {
  const u32 c = ui_create_control(entity);
  return c ? ui_make_list(c) : 0;
}

// --- button accessors ----------------------------------------------------------------

#define VEXA_UI_RECORD(T, kind, fallback)           \
  auto* r = record_of<T>(control, ui_kind::kind); \
  if (!r) return fallback

bool ui_button_set_text(u32 control, const char* text, i64 length) {
  // Declares r or leaves the function with the fallback, so the lines after it run only with a
  // button's record.
  VEXA_UI_RECORD(UIButtonData, button, false);
  set_string(r->text, text, length);
  return true;
}
// The pointer leads into the record and holds until the text is changed or the record freed. An
// unset text reads as an empty string.
const char* ui_button_get_text(u32 control) {
  VEXA_UI_RECORD(UIButtonData, button, "");
  return c_string(r->text);
}
// Like the other button setters this writes the record alone; button_render passes the value on
// with the next draw.
bool ui_button_set_text_size(u32 control, f32 size) {
  VEXA_UI_RECORD(UIButtonData, button, false);
  r->text_size = size;
  return true;
}
f32 ui_button_get_text_size(u32 control) {
  VEXA_UI_RECORD(UIButtonData, button, 0);
  return r->text_size;
}
bool ui_button_set_font(u32 control, u32 font) {
  VEXA_UI_RECORD(UIButtonData, button, false);
  r->font = font;
  return true;
}
u32 ui_button_get_font(u32 control) {
  VEXA_UI_RECORD(UIButtonData, button, 0);
  return r->font;
}
bool ui_button_set_color(u32 control, const f32 color[4]) {
  VEXA_UI_RECORD(UIButtonData, button, false);
  std::memcpy(r->color, color, sizeof r->color);
  return true;
}
bool ui_button_get_color(u32 control, f32 out[4]) {
  VEXA_UI_RECORD(UIButtonData, button, false);
  std::memcpy(out, r->color, sizeof r->color);
  return true;
}
bool ui_button_set_align(u32 control, u8 align) {
  VEXA_UI_RECORD(UIButtonData, button, false);
  r->align = align;
  return true;
}
u8 ui_button_get_align(u32 control) {
  VEXA_UI_RECORD(UIButtonData, button, 0);
  return r->align;
}
bool ui_button_set_align_vertical(u32 control, u8 align) {
  VEXA_UI_RECORD(UIButtonData, button, false);
  r->align_vertical = align;
  return true;
}
u8 ui_button_get_align_vertical(u32 control) {
  VEXA_UI_RECORD(UIButtonData, button, 0);
  return r->align_vertical;
}
// 0 also when the button was made while its UI could not draw.
u32 ui_button_get_render_text(u32 control) {
  VEXA_UI_RECORD(UIButtonData, button, 0);
  return r->render_text;
}

// --- panel accessors -----------------------------------------------------------------

bool ui_panel_set_color(u32 control, const f32 color[4]) {
  VEXA_UI_RECORD(UIPanelData, panel, false);
  std::memcpy(r->color, color, sizeof r->color);
  return true;
}
bool ui_panel_get_color(u32 control, f32 out[4]) {
  VEXA_UI_RECORD(UIPanelData, panel, false);
  std::memcpy(out, r->color, sizeof r->color);
  return true;
}
// One corner with a radius other than 0 switches panel_render to the detailed drawing; the
// smoothness has no effect without it.
bool ui_panel_set_radius(u32 control, const f32 radius[4], const f32 smoothness[4]) {
  VEXA_UI_RECORD(UIPanelData, panel, false);
  std::memcpy(r->radius, radius, sizeof r->radius);
  std::memcpy(r->smoothness, smoothness, sizeof r->smoothness);
  return true;
}
bool ui_panel_set_border(u32 control, f32 width, const f32 color[4]) {
  VEXA_UI_RECORD(UIPanelData, panel, false);
  // A width of 0 or less draws no border.
  r->border_width = width;
  std::memcpy(r->border_color, color, sizeof r->border_color);
  return true;
}

// --- window accessors ----------------------------------------------------------------

bool ui_window_set_text(u32 control, const char* text, i64 length) {
  VEXA_UI_RECORD(UIWindowData, window, false);
  set_string(r->title, text, length);
  return true;
}
const char* ui_window_get_text(u32 control) {
  VEXA_UI_RECORD(UIWindowData, window, "");
  return c_string(r->title);
}
bool ui_window_set_text_size(u32 control, f32 size) {
  VEXA_UI_RECORD(UIWindowData, window, false);
  r->text_size = size;
  return true;
}
// The title size also sets the size of the buttons and of their hit areas, and the height of the
// window when it is collapsed.
bool ui_window_set_title_size(u32 control, f32 size) {
  VEXA_UI_RECORD(UIWindowData, window, false);
  r->title_size = size;
  return true;
}
bool ui_window_set_text_color(u32 control, const f32 color[4]) {
  VEXA_UI_RECORD(UIWindowData, window, false);
  std::memcpy(r->text_color, color, sizeof r->text_color);
  return true;
}

// Makes a setter and a getter per flag. The name is pasted into the function names and used as the
// record's field, so it must match a field of UIWindowData.
#define VEXA_UI_WINDOW_FLAG(name)                        \
  bool ui_window_set_##name(u32 control, bool on) {      \
    VEXA_UI_RECORD(UIWindowData, window, false);         \
    r->name = on ? 1 : 0;                                \
    return true;                                         \
  }                                                      \
  bool ui_window_get_##name(u32 control) {               \
    VEXA_UI_RECORD(UIWindowData, window, false);         \
    return r->name != 0;                                 \
  }
VEXA_UI_WINDOW_FLAG(resizable)
VEXA_UI_WINDOW_FLAG(bring_to_front)
VEXA_UI_WINDOW_FLAG(closable)
VEXA_UI_WINDOW_FLAG(collapsible)
VEXA_UI_WINDOW_FLAG(draggable)
#undef VEXA_UI_WINDOW_FLAG

bool ui_window_set_collapsed(u32 control, bool collapsed) {
  VEXA_UI_RECORD(UIWindowData, window, false);
  ControlData* c = live(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (!ui) return false;
  // Collapsing twice would raise the skip counters twice and lose the saved
  // size: only a change of state is applied.
  if ((r->collapsed != 0) != collapsed) window_apply_collapsed(*ui, *c, *r, collapsed);
  return true;
}
bool ui_window_get_collapsed(u32 control) {
  VEXA_UI_RECORD(UIWindowData, window, false);
  return r->collapsed != 0;
}
// Queues the same change as a click on the close button; what happens to the window is up to
// whoever handles it.
bool ui_window_close(u32 control) {
  VEXA_UI_RECORD(UIWindowData, window, false);
  ControlData* c = live(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (!ui) return false;
  queue_number(*ui, control, ui_event::change, kWindowClosed);
  return true;
}

// --- check, image, progress ----------------------------------------------------------

bool ui_check_set_state(u32 control, bool on) {
  VEXA_UI_RECORD(UICheckData, check, false);
  // Setting the state from code queues no change event, unlike a click.
  r->state = on ? 1 : 0;
  return true;
}
bool ui_check_get_state(u32 control) {
  VEXA_UI_RECORD(UICheckData, check, false);
  return r->state != 0;
}

bool ui_image_set_image(u32 control, u32 image, u32 flags) {
  VEXA_UI_RECORD(UIImageData, image, false);
  // The material is cleared, so that the last one set is what gets drawn.
  r->material = 0, r->image = image, r->image_flags = flags;
  return true;
}
u32 ui_image_get_image(u32 control) {
  VEXA_UI_RECORD(UIImageData, image, 0);
  return r->image;
}
bool ui_image_set_material(u32 control, u32 material) {
  VEXA_UI_RECORD(UIImageData, image, false);
  // The image must go, because image_render would choose it over the material.
  r->material = material, r->image = 0;
  return true;
}
u32 ui_image_get_material(u32 control) {
  VEXA_UI_RECORD(UIImageData, image, 0);
  return r->material;
}
bool ui_image_set_uv(u32 control, const f32 uv[4]) {
  VEXA_UI_RECORD(UIImageData, image, false);
  std::memcpy(r->uv, uv, sizeof r->uv);
  return true;
}
bool ui_image_set_angle(u32 control, f32 angle) {
  VEXA_UI_RECORD(UIImageData, image, false);
  r->angle = angle;
  return true;
}
bool ui_image_set_color(u32 control, const f32 color[4]) {
  VEXA_UI_RECORD(UIImageData, image, false);
  std::memcpy(r->color, color, sizeof r->color);
  return true;
}
bool ui_image_get_color(u32 control, f32 out[4]) {
  VEXA_UI_RECORD(UIImageData, image, false);
  std::memcpy(out, r->color, sizeof r->color);
  return true;
}

bool ui_progress_set_progress(u32 control, f32 progress) {
  VEXA_UI_RECORD(UIProgressData, progress, false);
  // NaN has to be caught first, as clamp would let it through; it shows as a full bar. 1.7 becomes
  // 1.
  r->progress = std::isnan(progress) ? 1.0f : std::clamp(progress, 0.0f, 1.0f);
  return true;
}
f32 ui_progress_get_progress(u32 control) {
  VEXA_UI_RECORD(UIProgressData, progress, 0);
  return r->progress;
}

// --- slider --------------------------------------------------------------------------

f32 ui_slider_apply_value(u32 control, UISliderData& s, f32 v, ID32 type) {
  // The single path for changing a slider's value, for pointer and setters alike: clamp, snap,
  // store, then queue an event of the given type if the value differs from this one.
  const f32 old = s.value;
  v = std::isnan(v) ? s.min : std::max(v, s.min);
  // Applied after the minimum, so max wins if the two are set the wrong way round.
  v = std::min(v, s.max);
  // A step of 0 or less turns snapping off. Steps are counted from 0, not from min: step 0.25
  // turns 0.6 into 0.5, as 2.4 rounds to 2.
  if (s.step > 0) {
    // A step so small that the count of steps overflows a float (or a value
    // or step that is infinite) keeps the clamped value as it is.
    const f32 snapped = s.step * std::round(v / s.step);
    if (std::isfinite(snapped)) v = snapped;
  }
  s.value = v;
  // The "unknown" type stores the value silently, and an unchanged value sends no event.
  if (type == hash32("unknown") || v == old) return v;
  ControlData* c = live(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (ui) queue_number(*ui, control, type, v);
  return v;
}

bool ui_slider_set_value(u32 control, f32 value) {
  VEXA_UI_RECORD(UISliderData, slider, false);
  ui_slider_apply_value(control, *r, value, ui_event::change);
  return true;
}
f32 ui_slider_get_value(u32 control) {
  VEXA_UI_RECORD(UISliderData, slider, 0);
  return r->value;
}
bool ui_slider_set_step(u32 control, f32 step) {
  VEXA_UI_RECORD(UISliderData, slider, false);
  r->step = step;
  // Applies the present value again, so it snaps to the new step at once and a change is queued if
  // it moved.
  ui_slider_apply_value(control, *r, r->value, ui_event::change);
  return true;
}
f32 ui_slider_get_step(u32 control) {
  VEXA_UI_RECORD(UISliderData, slider, 0);
  return r->step;
}
bool ui_slider_set_min(u32 control, f32 min) {
  VEXA_UI_RECORD(UISliderData, slider, false);
  r->min = min;
  // Pulls the value into the new range: with a value of 3, raising min to 5 gives 5 and queues a
  // change.
  ui_slider_apply_value(control, *r, r->value, ui_event::change);
  return true;
}
f32 ui_slider_get_min(u32 control) {
  VEXA_UI_RECORD(UISliderData, slider, 0);
  return r->min;
}
bool ui_slider_set_max(u32 control, f32 max) {
  VEXA_UI_RECORD(UISliderData, slider, false);
  r->max = max;
  ui_slider_apply_value(control, *r, r->value, ui_event::change);
  return true;
}
f32 ui_slider_get_max(u32 control) {
  VEXA_UI_RECORD(UISliderData, slider, 0);
  return r->max;
}
bool ui_slider_set_inverted(u32 control, bool inverted) {
  VEXA_UI_RECORD(UISliderData, slider, false);
  // Affects the drawing and the pointer's direction; the value stays the same.
  r->inverted = inverted ? 1 : 0;
  return true;
}
bool ui_slider_get_inverted(u32 control) {
  VEXA_UI_RECORD(UISliderData, slider, false);
  return r->inverted != 0;
}

// --- scroll view ---------------------------------------------------------------------

void control_children_bounds(u32 control, f32 out[4]) {
  // The result stays all zero for a dead control, one without children, or one whose children are
  // all dead. Otherwise it is the children's box, with its corner relative to the control.
  out[0] = out[1] = out[2] = out[3] = 0;
  ControlData* c = get_control_data(control);
  if (!c || c->all_children.size == 0) return;
  f32 left = 0, top = 0, right = 0, bottom = 0;
  bool first = true;
  for (u32 h : c->all_children) {
    ControlData* k = live(h);
    if (!k) continue;
    // The far edges include the margins of both sides: a child at 10, 50 wide, with margins 2 and
    // 3 reaches 65.
    const f32 r = k->rect[0] + k->rect[2] + k->margin[0] + k->margin[2];
    const f32 b = k->rect[1] + k->rect[3] + k->margin[1] + k->margin[3];
    // The first live child sets the box. Starting from zeros instead would stretch it to the
    // canvas origin.
    if (first) {
      left = k->rect[0], top = k->rect[1], right = r, bottom = b;
      first = false;
    } else {
      left = std::min(left, k->rect[0]), top = std::min(top, k->rect[1]);
      right = std::max(right, r), bottom = std::max(bottom, b);
    }
  }
  if (first) return;
  // With the control at 100 and children from 110 to 165, this gives an offset of 10 and a width
  // of 55.
  out[0] = left - c->rect[0], out[1] = top - c->rect[1], out[2] = right - left, out[3] = bottom - top;
}

// Measures the content again after its children or the view changed, then clamps the offsets. The
// size must come first, because the scroll range follows from it.
void ui_scroll_update_content(u32 scroll) {
  ControlData *view = nullptr, *content = nullptr;
  UIScrollData* s = scroll_of(scroll, &view, &content);
  UIData* ui = view ? ui_of(*view) : nullptr;
  if (!s || !content || !ui) return;
  // In layout mode 1 the size is left alone and just the clamping is done.
  if (ui->layout != 1) {
    f32 b[4];
    control_children_bounds(s->content, b);
    // Offset plus extent is the far edge seen from the content's origin, so space before the first
    // child counts. Children reaching 65 in a view 200 wide still give 200, so the content covers
    // the view.
    control_set_size(s->content, std::max(b[0] + b[2], view->rect[2]), std::max(b[1] + b[3], view->rect[3]));
  }
  scroll_clamp(*ui, *view, *s);
}

// The child goes into the content, not the view, so it moves with the scrolling; a refused child
// leaves the measurements alone.
bool ui_scroll_add(u32 scroll, u32 child) {
  UIScrollData* s = scroll_of(scroll);
  if (!s || !control_child_add(s->content, child, false)) return false;
  ui_scroll_update_content(scroll);
  return true;
}
bool ui_scroll_remove(u32 scroll, u32 child) {
  UIScrollData* s = scroll_of(scroll);
  if (!s || !control_child_remove(s->content, child)) return false;
  ui_scroll_update_content(scroll);
  return true;
}
bool ui_scroll_clear(u32 scroll, u8 operation) {
  ControlData* content = nullptr;
  UIScrollData* s = scroll_of(scroll, nullptr, &content);
  if (!s || !content) return false;
  control_children_apply(*content, operation);
  ui_scroll_update_content(scroll);
  return true;
}
bool ui_scroll_refresh(u32 scroll) {
  if (!scroll_of(scroll)) return false;
  ui_scroll_update_content(scroll);
  return true;
}

namespace {
// Sets the offsets from fractions or values (NaN leaves an axis alone).
bool scroll_set(u32 scroll, f32 v, f32 h, bool fractions) {
  ControlData *view = nullptr, *content = nullptr;
  UIScrollData* s = scroll_of(scroll, &view, &content);
  if (!s || !view || !content) return false;
  const ScrollGeometry g = scroll_geometry(*view, *content);
  // With a range of 300, a fraction of 0.25 gives 75. Values out of range are stored as they are
  // and limited by the update below.
  if (!std::isnan(h)) s->scroll_h = fractions ? g.range_h * h : h;
  if (!std::isnan(v)) s->scroll_v = fractions ? g.range_v * v : v;
  ui_scroll_update_content(scroll);
  return true;
}
// NaN in the place of an offset tells scroll_set to keep that axis.
constexpr f32 kKeep = NAN;
}  // namespace

// Vertical comes before horizontal in these setters.
bool ui_scroll_set_percent(u32 scroll, f32 fv, f32 fh) { return scroll_set(scroll, fv, fh, true); }
bool ui_scroll_set_percent_v(u32 scroll, f32 f) { return scroll_set(scroll, f, kKeep, true); }
bool ui_scroll_set_percent_h(u32 scroll, f32 f) { return scroll_set(scroll, kKeep, f, true); }
bool ui_scroll_set_scroll(u32 scroll, f32 v, f32 h) { return scroll_set(scroll, v, h, false); }
bool ui_scroll_set_scroll_v(u32 scroll, f32 v) { return scroll_set(scroll, v, kKeep, false); }
bool ui_scroll_set_scroll_h(u32 scroll, f32 h) { return scroll_set(scroll, kKeep, h, false); }

// Read from where the content stands, while ui_scroll_get_scroll_v returns the stored offset; the
// two can differ until a requested layout has moved the content.
f32 ui_scroll_get_percent_v(u32 scroll) {
  ControlData *view = nullptr, *content = nullptr;
  return scroll_of(scroll, &view, &content) && view && content ? scroll_geometry(*view, *content).fraction_v : 0;
}
f32 ui_scroll_get_percent_h(u32 scroll) {
  ControlData *view = nullptr, *content = nullptr;
  return scroll_of(scroll, &view, &content) && view && content ? scroll_geometry(*view, *content).fraction_h : 0;
}
f32 ui_scroll_get_scroll_v(u32 scroll) {
  UIScrollData* s = scroll_of(scroll);
  return s ? s->scroll_v : 0;
}
f32 ui_scroll_get_scroll_h(u32 scroll) {
  UIScrollData* s = scroll_of(scroll);
  return s ? s->scroll_h : 0;
}
// True only if the content is taller than the view; equal heights leave nothing to scroll.
bool ui_scroll_can_scroll_v(u32 scroll) {
  ControlData *view = nullptr, *content = nullptr;
  return scroll_of(scroll, &view, &content) && view && content && view->rect[3] - content->rect[3] < 0;
}
bool ui_scroll_can_scroll_h(u32 scroll) {
  ControlData *view = nullptr, *content = nullptr;
  return scroll_of(scroll, &view, &content) && view && content && view->rect[2] - content->rect[2] < 0;
}
i32 ui_scroll_count(u32 scroll) {
  UIScrollData* s = scroll_of(scroll);
  return s ? control_child_count(s->content) : 0;
}
i32 ui_scroll_index(u32 scroll, u32 child) {
  UIScrollData* s = scroll_of(scroll);
  return s ? control_child_index(s->content, child) : -1;
}
u32 ui_scroll_get(u32 scroll, i32 index) {
  UIScrollData* s = scroll_of(scroll);
  if (!s) return 0;
  const i32 n = control_child_count(s->content);
  // With no children n is 0 and every index is refused.
  if (index < 0 || index >= n) {
    log::error("ui: scroll child index {} outside 0..{}\n", index, n - 1);
    return 0;
  }
  return control_child_get(s->content, index);
}
u32 ui_scroll_get_content(u32 scroll) {
  UIScrollData* s = scroll_of(scroll);
  return s ? s->content : 0;
}

// --- list ----------------------------------------------------------------------------

u32 ui_list_get_scroll(u32 list) { return list_scroll(list); }

bool ui_list_add(u32 list, u32 item) {
  const u32 inner = list_scroll(list);
  ControlData* it = inner ? get_control_data(item) : nullptr;
  if (!it) return false;
  // If either setting is unset, the item is anchored top left; contain is replaced only if it was
  // itself unset.
  if (it->behave == -1 || it->contain == -1) {
    it->behave = LAY_LEFT | LAY_TOP;
    if (it->contain == -1) it->contain = 0;
  }
  return ui_scroll_add(inner, item);
}
bool ui_list_remove(u32 list, u32 item) {
  const u32 inner = list_scroll(list);
  return inner && ui_scroll_remove(inner, item);
}
bool ui_list_clear(u32 list, u8 operation) {
  const u32 inner = list_scroll(list);
  return inner && ui_scroll_clear(inner, operation);
}
bool ui_list_refresh(u32 list) {
  const u32 inner = list_scroll(list);
  ControlData* content = nullptr;
  UIScrollData* s = inner ? scroll_of(inner, nullptr, &content) : nullptr;
  UIData* ui = content ? ui_of(*content) : nullptr;
  if (!s || !ui) return false;
  // In layout mode 0 the items are stacked here by hand; in other modes the requested layout pass
  // is left to place them.
  if (ui->layout == 0) {
    f32 d = 0;
    // A copy, so the walk does not depend on the content's own list while descendants are moved.
    const vx::Array<u32> items(content->children);
    for (u32 h : items) {
      ControlData* it = live(h);
      // Hidden items take no room, so the following ones close up.
      if (!it || !it->visible) continue;
      const f32 ny = content->rect[1] + d;
      // The item's descendants must move by the same distance. Items 20 and 30 high start at 0 and
      // 20, and a third one at 50.
      const i32 dy = (i32)(ny - it->rect[1]);
      it->rect[1] = ny;
      control_offset_descendants(*ui, *it, 0, dy);
      d += it->rect[3];
    }
  }
  ui->layout_requests += 1;
  // Measured after the stacking, so the content's height and the scroll range fit the new
  // positions.
  ui_scroll_update_content(inner);
  return true;
}
bool ui_list_set_flex_width(u32 list, bool flex) {
  const u32 inner = list_scroll(list);
  ControlData* content = nullptr;
  if (!inner || !scroll_of(inner, nullptr, &content) || !content) return false;
  // Anchoring the right side along with the left stretches the content across the view's width;
  // without it the content stays at the left.
  content->behave = LAY_LEFT | LAY_TOP | (flex ? LAY_RIGHT : 0);
  if (content->contain == -1) content->contain = 0;
  return true;
}

}  // namespace vexa::world
