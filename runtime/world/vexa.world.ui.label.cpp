// Labels: a plain or localized text with arguments, revealed glyph by glyph,
// scrolled back and forth when it does not fit, optionally sizing the label.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/vexa.render.h"
#include "render/vexa.render.text.h"
#include "vexa.localization.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "world/vexa.world.ui.internal.h"
#include "world/vexa.world.ui.kinds.h"

namespace vexa::world {

using namespace ui_detail;

namespace {

// Keeps a label's text, localization key, colours and scroll state in a UILabelData record and
// turns them into laid-out text. Setters only store values; those that can change the measured
// size also raise the dirty count. While that count is above zero, the update or draw callback
// calls refresh_text, which resizes labels that size themselves. label_draw then builds the
// display text, cuts it to what can show, advances the overflow scroll and hands the result to the
// UI's text drawing. A nonzero loc_key decides between localized text and the label's own string,
// so every path that picks a text tests it first.
constexpr const char* kMissing = "MISSING.STRING";

UILabelData* label_of(u32 control) { return static_cast<UILabelData*>(ui_kind_record(control, ui_kind::label)); }

// The text is destroyed only while the renderer exists and still knows the handle, since either
// may be gone first. The pointer is cleared so that nothing finds the deleted record.
void free_label(ControlData& c) {
  auto* l = static_cast<UILabelData*>(c.kind_data);
  if (l) {
    render::Render* r = renderer();
    if (r && l->render_text && render::valid_text(r, l->render_text)) render::destroy_text(r, l->render_text);
  }
  delete l;
  c.kind_data = nullptr;
}

void append(vx::Array<char>& out, const char* bytes, u64 n) {
  for (u64 i = 0; i < n; ++i) vx::array::push_back(out, bytes[i]);
}

// Leaves a NUL just past the counted bytes: the push makes room for it, then the size drops back.
// "abc" keeps size 3 and can be read as a C string. The pointer holds only until the array
// changes.
const char* terminated(vx::Array<char>& s) {
  vx::array::push_back(s, '\0');
  --s.size;
  return s.data;
}

// Shape-changing edits restart the overflow cycle.
void restart_overflow(UILabelData& l) {
  l.overflow_offset = 0;
  l.overflow_timer = l.overflow_start_delay;
}

// The laid-out length of a label's text: what the control shows, or the
// whole canvas for a label that sizes itself to its text.
u32 shown_length(const UILabelData& l, const ControlData& c, const UIData& ui, const char* text, u32 length) {
  // Measuring a self-sizing label by its present rect would cut the text to that rect and keep the
  // label from growing.
  const bool sized = l.auto_size != 0;
  const f32 w = sized ? ui.size[0] : c.rect[2], h = sized ? ui.size[1] : c.rect[3];
  return ui_label_shown_length(text, length, w, h, l.text_size, l.overflow_mode != 0);
}

// Measures the text of a self-sizing label and resizes the control to it: mode 1 keeps the height
// and fits the width, mode 2 keeps the width and fits the height, other nonzero modes fit both.
// Mode 0 returns before the dirty count is lowered.
void refresh_text(u32 control) {
  ControlData* c = live(control);
  auto* l = c ? static_cast<UILabelData*>(c->kind_data) : nullptr;
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (!l || !ui || l->auto_size == 0) return;
  l->dirty = std::max(l->dirty - 1, 0);
  render::Render* r = renderer();
  if (r && l->render_text && render::valid_text(r, l->render_text)) {
    int length = 0;
    const char* text;
    if (l->loc_key) {
      text = loc::get(l->loc_space, l->loc_key, &length);
    } else {
      text = terminated(l->text);
      length = (int)l->text.size;
    }
    // A text longer than a text may be is not shown (label_render logs it).
    if ((u32)length > render::kTextMaxBytes) length = 0;
    if (text && length > 0) length = (int)shown_length(*l, *c, *ui, text, (u32)length);
    render::text_set_text_buffer(r, l->render_text, text, length);
    const f32 w = c->rect[2], h = c->rect[3];
    // The fitted side is given as 0. In mode 2, a label 96 wide gets bounds {0, 0, 96, 0}; if the
    // text then measures 48 high, the control becomes 96 x 48.
    const f32 bounds[4] = {0, 0, l->auto_size == 2 ? w : 0, l->auto_size == 1 ? h : 0};
    render::text_set_bounds(r, l->render_text, bounds);
    render::text_commit(r, l->render_text);
    f32 e[4];
    render::text_get_extents(r, l->render_text, 0, -1, e);
    if (l->auto_size == 2) {
      // Resizes only on a difference, so a label that already fits is left alone.
      if (e[3] != h) control_set_size(control, w, e[3]);
    } else if (l->auto_size == 1) {
      if (e[2] != w) control_set_size(control, e[2], h);
    } else if (e[2] != w || e[3] != h) {
      control_set_size(control, e[2], e[3]);
    }
  }
  // The UI is looked up again by handle, because control_set_size may have run since the first
  // lookup.
  if ((ui = ui_get_by_handle(get_control_ui(control)))) ui->commit_requests += 1;
}

// The label's text drawn into its UI, or with `show` false laid out only (its
// extents brought up to date when the label is made or measured, outside the
// walk that draws it).
void label_draw(UIData& ui, ControlData& c, bool show) {
  const u32 handle = c.handle;
  auto* l = static_cast<UILabelData*>(c.kind_data);
  if (!l) return;
  if (l->dirty > 0) refresh_text(handle);
  // refresh_text may have resized the control, so the control and its record are fetched afresh
  // and the parameter c is not used from here on.
  ControlData* self = live(handle);
  if (!self || !(l = static_cast<UILabelData*>(self->kind_data))) return;
  vx::Array<char> text(scratch());
  ui_label_display_text(*l, text);
  // A display text longer than a text may be (a localized text is looked up
  // here, so no script call refused it) is not shown; the refusal is logged
  // once for it, not at every frame.
  if (text.size > render::kTextMaxBytes) {
    if (!l->refused)
      log::error("vexa / world / ui / label / a text takes at most {} bytes, the label's text is longer: it is not "
                 "shown\n",
                 render::kTextMaxBytes);
    l->refused = true;
    text.size = 0;
  } else {
    l->refused = false;
  }
  text.size = shown_length(*l, *self, ui, text.data, text.size);
  const bool hover = self->input_inside;
  const f32* color = hover ? l->color_hover : l->color;
  const ID32 state = hover ? hash32("hover") : 0;
  u8 align = l->align;
  const f32 x = self->rect[0], y = self->rect[1], w = self->rect[2], h = self->rect[3];
  render::Render* r = renderer();
  if (l->overflow_mode != 0 && r && l->render_text && render::valid_text(r, l->render_text)) {
    f32 e[4];
    // These extents come from the previous layout, as this frame's text is laid out further down.
    // A text 150 wide in a label 96 wide gives an excess of 54.
    render::text_get_extents(r, l->render_text, 0, -1, e);
    // Scrolling draws the text left-aligned, so it overflows by its width
    // past the label's, whatever alignment it was last laid out with.
    const f32 excess = e[2] - w;
    // Mode 1 scrolls whatever the width; mode 2 only when the text is wider than the label.
    const bool active = l->overflow_mode == 1 || (l->overflow_mode == 2 && excess > 0);
    if (active) {
      align = 0;
      // A layout without drawing must not advance the scroll, or measuring a label would speed it
      // up.
      if (l->overflow_speed != 0 && show) ui_label_overflow_step(*l, excess, (f32)runtime::delta_time());
    }
  }
  // Scrolling shifts the box left: at offset 54 the text starts 54 pixels before the label's left
  // edge.
  const f32 box[4] = {x - l->overflow_offset, y, w, h};
  const f64 depth = (f64)self->depth * ui.depth_scale + self->depth_offset;
  if (!show) {
    ui_lay_out_text_impl(ui, box, terminated(text), l->text_size, l->font, color, align, l->align_vertical,
                         l->max_visible, state, (i32)l->text_style, l->render_text);
    return;
  }
  const u32 t = ui_draw_text_impl(ui, *self, box, (f32)depth, terminated(text), l->text_size, l->font, color, align,
                                  l->align_vertical, l->max_visible, state, (i32)l->text_style, l->render_text);
  // Drawing may answer another text handle, which replaces the old one; an answer of 0 keeps the
  // old handle.
  if (l->render_text) l->render_text = t ? t : l->render_text;
}

void label_render(UIData& ui, ControlData& c) { label_draw(ui, c, true); }

void label_update(UIData&, ControlData& c) {
  auto* l = static_cast<UILabelData*>(c.kind_data);
  if (l && l->dirty > 0) refresh_text(c.handle);
}

void label_process(UIData& ui, ControlData& c, const vx::Array<UIEvent>& batch) {
  for (const UIEvent& e : batch) {
    auto* l = static_cast<UILabelData*>(c.kind_data);
    if (!l) return;
    // Only language changes matter here, sent either to this control or to control 0, which
    // addresses every label.
    if (e.type != ui_event::language || (e.control != 0 && e.control != c.handle) || ui_event_cancelled(ui, e.id))
      continue;
    if (l->loc_key) {
      restart_overflow(*l);
      // The new wording is looked up at each draw anyway; the count is raised so that a
      // self-sizing label is measured again.
      l->dirty += 2;
    }
  }
}

}  // namespace

void ui_label_substitute(const char* text, u32 length, const ID32* args, u32 count, vx::Array<char>& out,
                         u32 most) {
  u32 i = 0;
  // The limit is tested between steps, so the output can exceed it by the length of one argument.
  while (i < length && out.size <= most) {
    if (text[i] == '{') {
      // A placeholder: '{', decimal digits, '}'.
      u32 j = i + 1;
      // At most ten digits are read, which could overflow 32 bits but not 64, so a huge index
      // cannot wrap round to a valid one.
      u64 index = 0;
      while (j < length && text[j] >= '0' && text[j] <= '9' && j - i <= 10) index = index * 10 + (u64)(text[j++] - '0');
      // With two arguments "{1}" is replaced, while "{}", "{7}" and an unclosed "{1" fail here;
      // their brace is copied as text and the scan goes on one byte later.
      if (j > i + 1 && j < length && text[j] == '}' && index < count) {
        u32 n = 0;
        const char* arg = names::get(args[index], &n);
        if (arg)
          append(out, arg, n);
        else
          append(out, kMissing, std::strlen(kMissing));
        i = j + 1;
        continue;
      }
    }
    vx::array::push_back(out, text[i++]);
  }
}

u32 ui_label_shown_length(const char* text, u32 length, f32 w, f32 h, f32 size, bool scrolls) {
  // Sizes of 1 or less, and NaN, count as 1, which keeps the divisions below finite.
  const f64 s = size > 1 ? (f64)size : 1.0;
  // The negated comparison also catches NaN: an unusable width or height counts as the largest
  // one.
  const f64 columns = scrolls || !(w >= 0) ? (f64)kLabelMaxLaidOutBytes : (f64)w / (s / 4) + 1;
  const f64 lines = !(h >= 0) ? (f64)kLabelMaxLaidOutBytes : (f64)h / s + 1;
  // A 400 x 300 box at size 20 gives 81 columns and 16 lines, so 81 * 16 * 4 = 5184 bytes. A 96 x
  // 32 box at size 14 gives under 400 and is raised to 4096.
  const f64 bytes = std::max(4096.0, std::min((f64)kLabelMaxLaidOutBytes, columns * lines * 4));
  if ((f64)length <= bytes) return length;
  // The length exceeds the limit here, so text[n] is inside the text. Stepping back over
  // continuation bytes keeps a character from being split.
  u32 n = (u32)bytes;
  while (n > 0 && ((u8)text[n] & 0xC0) == 0x80) --n;
  return n;
}

void ui_label_display_text(const UILabelData& l, vx::Array<char>& out) {
  out.size = 0;
  if (!l.loc_key) {
    append(out, l.text.data, l.text.size);
    return;
  }
  int length = 0;
  const char* t = loc::get(l.loc_space, l.loc_key, &length);
  if (!t) t = kMissing, length = (int)std::strlen(kMissing);
  ui_label_substitute(t, (u32)length, l.loc_args, std::min(l.loc_arg_count, kLabelMaxArgs), out,
                      render::kTextMaxBytes);
}

// The timer's sign is the phase: positive waits at the start, zero moves, negative waits at the
// end. With speed 30, excess 54 and both delays 2, the text rests 2 seconds, moves for 1.8, rests
// 2 more, then jumps back to offset 0. A negative speed runs towards -54 instead.
void ui_label_overflow_step(UILabelData& l, f32 excess, f32 dt) {
  if (l.overflow_timer == 0) {
    l.overflow_offset += dt * l.overflow_speed;
    if (std::abs(l.overflow_offset) >= excess) {
      l.overflow_offset = (l.overflow_speed > 0 ? 1.0f : -1.0f) * excess;
      l.overflow_timer = -l.overflow_end_delay;
    }
  } else if (l.overflow_timer > 0) {
    l.overflow_timer -= dt;
    if (l.overflow_timer <= 0) l.overflow_offset = 0, l.overflow_timer = 0;
  } else {
    l.overflow_timer += dt;
    if (l.overflow_timer >= 0) l.overflow_timer = l.overflow_start_delay, l.overflow_offset = 0;
  }
}

u32 ui_make_label(u32 control) {
  ControlData* c = get_control_data(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (!ui) return 0;
  const f32 rect[4] = {0, 0, 96, 32};
  control_set_bounds(control, rect);
  c->allow_input = 0;
  c->input_inside = c->input_pressed = 0;
  // The previous kind frees its own record before kind_data and kind_free are overwritten;
  // afterwards nothing could reach it.
  if (c->kind_free) c->kind_free(*c);
  auto* l = new UILabelData();
  c->type = c->record_kind = ui_kind::label;
  c->kind_data = l;
  c->kind_free = free_label;
  l->font = ui_default_font();
  c->render_fn = label_render;
  c->update_fn = label_update;
  c->process_fn = label_process;
  render::Render* r = renderer();
  if (r && ui->draw_context) {
    const u32 material = render::material_clone(r, render::draw::get_font_material(ui->draw_context));
    l->render_text = render::create_text(r, material, l->text_size, l->font, l->color, 0);
    // Lays the text out once, so that extents exist before the first draw.
    label_draw(*ui, *c, false);
  }
  return control;
}

u32 ui_create_label(u32 entity) {
  const u32 c = ui_create_control(entity);
  return c ? ui_make_label(c) : 0;
}

// Declares l for the enclosing function, or returns the fallback when control is not a live label.
// It relies on a parameter named control.
#define VEXA_UI_LABEL(fallback)    \
  UILabelData* l = label_of(control); \
  if (!l) return fallback

bool ui_label_set_text(u32 control, const char* text, i64 length) {
  VEXA_UI_LABEL(false);
  l->text.size = 0;
  restart_overflow(*l);
  // Clearing the key returns the label to its own string, and must come before refresh_text, which
  // chooses its text by the key.
  l->loc_space = 0, l->loc_key = 0, l->loc_arg_count = 0;
  if (text) append(l->text, text, length < 0 ? std::strlen(text) : (u64)length);
  refresh_text(control);
  // Raised after the immediate refresh, so a self-sizing label is measured twice more by later
  // updates or draws.
  l->dirty += 2;
  return true;
}
const char* ui_label_get_text(u32 control) {
  VEXA_UI_LABEL("");
  return terminated(l->text);
}
u32 ui_label_get_render_text(u32 control) {
  VEXA_UI_LABEL(0);
  return l->render_text;
}
bool ui_label_get_text_extents(u32 control, i32 first, i32 count, f32 out[2]) {
  // Cleared first, so a failed lookup leaves zeros. A label without a usable render text also
  // leaves zeros but answers true.
  out[0] = out[1] = 0;
  VEXA_UI_LABEL(false);
  ControlData* c = live(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (!ui) return false;
  label_draw(*ui, *c, false);
  render::Render* r = renderer();
  if (!(l = label_of(control)) || !r || !l->render_text || !render::valid_text(r, l->render_text)) return true;
  f32 e[4];
  render::text_get_extents(r, l->render_text, first, count, e);
  out[0] = e[2], out[1] = e[3];
  return true;
}
bool ui_label_set_font(u32 control, u32 font) {
  VEXA_UI_LABEL(false);
  l->font = font;
  return true;
}
u32 ui_label_get_font(u32 control) {
  VEXA_UI_LABEL(0);
  return l->font;
}
bool ui_label_set_color(u32 control, const f32 color[4]) {
  VEXA_UI_LABEL(false);
  std::memcpy(l->color, color, sizeof l->color);
  return true;
}
bool ui_label_get_color(u32 control, f32 out[4]) {
  VEXA_UI_LABEL(false);
  std::memcpy(out, l->color, sizeof l->color);
  return true;
}
bool ui_label_set_color_hover(u32 control, const f32 color[4]) {
  VEXA_UI_LABEL(false);
  std::memcpy(l->color_hover, color, sizeof l->color_hover);
  return true;
}
bool ui_label_get_color_hover(u32 control, f32 out[4]) {
  VEXA_UI_LABEL(false);
  std::memcpy(out, l->color_hover, sizeof l->color_hover);
  return true;
}
// Unlike font and colour, which the next draw simply picks up, the size also raises the dirty
// count.
bool ui_label_set_text_size(u32 control, f32 size) {
  VEXA_UI_LABEL(false);
  l->text_size = size;
  l->dirty += 2;
  return true;
}
f32 ui_label_get_text_size(u32 control) {
  VEXA_UI_LABEL(0);
  return l->text_size;
}
bool ui_label_set_align(u32 control, u8 align) {
  VEXA_UI_LABEL(false);
  l->align = align;
  return true;
}
u8 ui_label_get_align(u32 control) {
  VEXA_UI_LABEL(0);
  return l->align;
}
bool ui_label_set_align_vertical(u32 control, u8 align) {
  VEXA_UI_LABEL(false);
  l->align_vertical = align;
  return true;
}
u8 ui_label_get_align_vertical(u32 control) {
  VEXA_UI_LABEL(0);
  return l->align_vertical;
}
bool ui_label_set_overflow_scroll(u32 control, u32 mode, f32 speed, f32 start_delay, f32 end_delay) {
  VEXA_UI_LABEL(false);
  l->overflow_mode = mode, l->overflow_speed = speed;
  l->overflow_start_delay = start_delay, l->overflow_end_delay = end_delay;
  // Must follow the assignments, since the restarted timer takes the new start delay.
  restart_overflow(*l);
  return true;
}
bool ui_label_set_loc(u32 control, ID32 space, ID32 key) {
  VEXA_UI_LABEL(false);
  l->loc_space = space, l->loc_key = key, l->loc_arg_count = 0;
  restart_overflow(*l);
  refresh_text(control);
  l->dirty += 2;
  return true;
}
bool ui_label_set_loc_with_args(u32 control, ID32 space, ID32 key, const ID32* args, u32 count) {
  VEXA_UI_LABEL(false);
  if (count > kLabelMaxArgs || (count && !args)) {
    log::error("ui: a label takes at most {} arguments, not {}\n", kLabelMaxArgs, count);
    return false;
  }
  // Comes after the argument check, so a refusal changes nothing, and before the copy, because it
  // resets the argument count to 0.
  ui_label_set_loc(control, space, key);
  if (!(l = label_of(control))) return false;
  if (count) std::memcpy(l->loc_args, args, sizeof(ID32) * count);
  l->loc_arg_count = count;
  return true;
}
bool ui_label_set_max_visible(u32 control, i32 n) {
  VEXA_UI_LABEL(false);
  l->max_visible = n;
  return true;
}
i32 ui_label_get_max_visible(u32 control) {
  VEXA_UI_LABEL(-1);
  return l->max_visible;
}
// Takes effect at the next update or draw. Switching to mode 0 leaves the label at its last size.
bool ui_label_set_auto_size(u32 control, u32 mode) {
  VEXA_UI_LABEL(false);
  l->auto_size = mode;
  l->dirty += 2;
  return true;
}
bool ui_label_set_text_style(u32 control, u32 style) {
  VEXA_UI_LABEL(false);
  l->text_style = style;
  return true;
}
u32 ui_label_get_text_style(u32 control) {
  VEXA_UI_LABEL(0);
  return l->text_style;
}

}  // namespace vexa::world
