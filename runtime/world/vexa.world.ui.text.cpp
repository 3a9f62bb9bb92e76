// Text entries: a one-line UTF-8 edit buffer with caret, selection, clipboard
// and IME composition, reporting edits as "change" and the end of an edit as
// "commit".

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bind/vexa.runtime.sdl.h"
#include "input/vexa.input.h"
#include "io/vexa.strings.h"
#include "render/vexa.render.builders.h"
#include "render/vexa.render.h"
#include "render/vexa.render.text.h"
#include "vexa.log.h"
#include "vexa.number.h"
#include "vexa.runtime.tick.h"
#include "vexa.settings.h"
#include "world/vexa.world.ui.internal.h"
#include "world/vexa.world.ui.kinds.h"

namespace vexa::world {

using namespace ui_detail;

namespace {

// Looked up on each press for the longest gap between two presses that still makes a double press;
// the lookup falls back to 0.45.
constexpr ID32 kDoublePressSetting = 0x9f3fd72du;

// Reads the sequence length from the high bits of the lead byte, so 0xE2 gives 3. A stray
// continuation byte counts as 1, which keeps every walk over the text moving forward.
u32 lead_length(u8 c) {
  if ((c & 0xf8) == 0xf0) return 4;
  if ((c & 0xf0) == 0xe0) return 3;
  if ((c & 0xe0) == 0xc0) return 2;
  return 1;
}

UITextData* text_of(u32 control) { return static_cast<UITextData*>(ui_kind_record(control, ui_kind::text)); }

// The zero byte is written just past the end and then taken off the size again, so the array reads
// as a C string while its size still counts text bytes only. The pointer holds until the array is
// next changed.
const char* terminated(vx::Array<char>& s) {
  vx::array::push_back(s, '\0');
  --s.size;
  return s.data;
}

// With n at 0 the source is not read, so a null pointer is fine then.
void assign(vx::Array<char>& s, const char* text, u64 n) {
  s.size = 0;
  for (u64 i = 0; i < n; ++i) vx::array::push_back(s, text[i]);
}

// Caret, anchor, selection and composition_length count code points, while text.size and
// composition_bytes count bytes. Convert with ui_utf8_offset before indexing the buffer.
i32 length_of(const UITextData& t) { return ui_utf8_count(t.text.data, t.text.size); }

// Texts of "change" and "commit" events whose entry was destroyed while the
// events may still wait in a queue (or wait further down the batch being
// dispatched): they are freed once the dispatch that delivers them is over.
std::vector<char*>& orphaned_texts() {
  static std::vector<char*> texts;
  return texts;
}

// Frees the copies stamped before before_tick, or the whole list when all is set, and packs the
// survivors to the front in their old order.
void free_event_texts(UITextData& t, u32 before_tick, bool all) {
  u32 kept = 0;
  for (u32 i = 0; i < t.event_texts.size; ++i) {
    UITextEventText& e = t.event_texts.data[i];
    if (all || e.tick < before_tick)
      std::free(e.text);
    else
      t.event_texts.data[kept++] = e;
  }
  t.event_texts.size = kept;
}

// Runs as the control's kind_free. The event copies move to the orphan list instead of being
// freed, because queued events still point at them; the list's size is then zeroed so that it has
// a single owner.
void free_text_entry(ControlData& c) {
  auto* t = static_cast<UITextData*>(c.kind_data);
  if (t) {
    for (u32 i = 0; i < t->event_texts.size; ++i) orphaned_texts().push_back(t->event_texts.data[i].text);
    t->event_texts.size = 0;
    render::Render* r = renderer();
    if (r && t->render_text && render::valid_text(r, t->render_text)) render::destroy_text(r, t->render_text);
  }
  delete t;
  c.kind_data = nullptr;
}

// The entry owns the copy and the event only borrows it. The tick stamp tells free_event_texts
// when the copy is old enough to go. Null is kept as an empty string.
char* keep(UIData& ui, UITextData& t, const char* text) {
  char* copy = strings::duplicate(text ? text : "");
  vx::array::push_back(t.event_texts, UITextEventText{ui.tick, copy});
  return copy;
}

// Queues "change" or "commit" with copies of the two texts.
void queue_texts(UIData& ui, u32 control, UITextData& t, ID32 type, const char* now, const char* before) {
  UIEvent e{};
  e.id = ui_next_event_id(ui);
  e.type = type;
  e.control = control;
  e.payload.change.kind = 1;
  // text is the content after the edit and text2 the content before it. For a commit, text2 is the
  // backup.
  e.payload.change.text = keep(ui, t, now);
  e.payload.change.text2 = keep(ui, t, before);
  ui_queue_event(ui, e);
}

// The render text holding the current buffer, for measuring; 0 without one.
u32 measured(UITextData& t) {
  render::Render* r = renderer();
  if (!r || !t.render_text || !render::valid_text(r, t.render_text)) return 0;
  // The buffer is handed over on each call, since edits may have changed it since the last draw;
  // the commit has to come before any extents or bounds are read.
  render::text_set_text_buffer(r, t.render_text, t.text.data ? t.text.data : "", (i32)t.text.size);
  render::text_commit(r, t.render_text);
  return t.render_text;
}

// Measures count code points from start; out[2] is used as the width. It is zeroed first, so an
// empty range or an entry without a render text measures as nothing and callers need no check.
void extents(UITextData& t, i32 start, i32 count, f32 out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  if (count <= 0) return;
  if (const u32 text = measured(t)) render::text_get_extents(renderer(), text, start, count, out);
}

// Scrolls just far enough to keep the caret, drawn after any composition, inside the box. In a box
// 96 wide, 120 of text before the caret gives 120 - 96 + 9 = 33, while 50 gives a negative number
// and so 0.
void rescroll(ControlData& c, UITextData& t) {
  f32 e[4];
  extents(t, 0, t.caret + t.composition_length, e);
  t.scroll = std::max(e[2] - c.rect[2] + 9, 0.0f);
}

// Leaves anchor and selection alone, so callers that extend or drop a selection set those
// themselves, before the move.
void move_caret(ControlData& c, UITextData& t, i32 delta) {
  t.caret = std::clamp(t.caret + delta, 0, length_of(t));
  rescroll(c, t);
}

// With both at 0 the next draw finds its time past blink_next and flips the caret to visible, so
// it shows at once after an edit or a move.
void reset_blink(UITextData& t) { t.caret_visible = 0, t.blink_next = 0; }

// selection is a signed count from the anchor, negative when it runs to the left: anchor 5 with
// selection -3 starts at 2, as does anchor 2 with selection 3.
i32 selection_start(const UITextData& t) { return t.anchor + std::min(t.selection, 0); }

// Removes code points [start, start + count); "change" when emit is set.
void erase(UIData& ui, ControlData& c, UITextData& t, i32 start, i32 count, bool emit) {
  const i32 n = length_of(t);
  // A range outside the text is dropped without an event. Delete at the end of the text relies on
  // this: start equals n, so start + 1 exceeds it.
  if (start < 0 || count <= 0 || start + count > n) return;
  // The old text has to be copied before the bytes move, because the event reports both versions.
  vx::Array<char> old(scratch());
  assign(old, t.text.data, t.text.size);
  const u32 from = ui_utf8_offset(t.text.data, t.text.size, start);
  const u32 to = ui_utf8_offset(t.text.data, t.text.size, start + count);
  // Works on byte offsets: erasing the é of "aéb" has from 1 and to 3, moves one byte down and
  // shrinks the size from 4 to 2. The caret is left to the caller.
  std::memmove(t.text.data + from, t.text.data + to, t.text.size - to);
  t.text.size -= to - from;
  if (emit) queue_texts(ui, c.handle, t, ui_event::change, terminated(t.text), terminated(old));
}

// Erases the selection and puts the caret at its start.
void erase_selection(UIData& ui, ControlData& c, UITextData& t, bool emit) {
  const i32 start = selection_start(t);
  erase(ui, c, t, start, std::abs(t.selection), emit);
  t.caret = t.anchor = start;
  t.selection = 0;
}

void copy_selection(UITextData& t) {
  const i32 start = selection_start(t), count = std::abs(t.selection);
  const u32 from = ui_utf8_offset(t.text.data, t.text.size, start);
  const u32 to = ui_utf8_offset(t.text.data, t.text.size, start + count);
  // The selected bytes are copied out because the clipboard call takes a terminated string, and a
  // zero byte written inside the buffer would overwrite text.
  vx::Array<char> bytes(scratch());
  assign(bytes, t.text.data + from, to - from);
  runtime::sdl::clipboard_set(terminated(bytes));
}

// Kind 1 sets or replaces the running composition, kind 2 puts in final text; other kinds are
// ignored. The caret stays at the start of a composition until final text arrives. With "ab" and
// caret 2, composing "ka" gives "abka" with the caret still at 2; a final three-byte "か" then
// replaces those two bytes and moves the caret to 3.
void insert(UIData& ui, ControlData& c, UITextData& t, const char* text, i64 sel_start, i64 sel_length, u8 kind) {
  if (kind != 1 && kind != 2) return;
  // Both values describe the state before this call, so they must be read before composing is
  // overwritten below.
  const u32 previous = t.composing ? (u32)t.composition_bytes : 0;
  const bool was_composing = t.composing;
  t.composing = kind == 1;
  vx::Array<char> old(scratch());
  assign(old, t.text.data, t.text.size);
  // During a composition the selection marks a part of the composed text and must not be erased
  // here. The erase stays silent because the one event at the end covers the whole replacement.
  if (!was_composing && t.selection != 0) erase_selection(ui, c, t, false);
  const u32 at = ui_utf8_offset(t.text.data, t.text.size, t.caret);
  // The old composition starts at the caret, so its bytes are skipped there, held to what is left
  // of the text.
  const u32 skip = std::min(previous, t.text.size - at);
  const u32 n = text ? (u32)std::strlen(text) : 0;
  vx::Array<char> next(scratch());
  for (u32 i = 0; i < at; ++i) vx::array::push_back(next, t.text.data[i]);
  for (u32 i = 0; i < n; ++i) vx::array::push_back(next, text[i]);
  for (u32 i = at + skip; i < t.text.size; ++i) vx::array::push_back(next, t.text.data[i]);
  assign(t.text, next.data, next.size);
  const i32 points = ui_utf8_count(text, n);
  if (kind == 1) {
    // sel_start counts from the start of the composition, so the caret is added to make the anchor
    // a position in the whole text. Both numbers are clamped to the composed length.
    t.anchor = t.caret + (i32)std::clamp<i64>(sel_start, 0, points);
    t.selection = (i32)std::clamp<i64>(sel_length, 0, points);
    t.composition_length = points;
    t.composition_bytes = (i32)n;
  } else {
    t.composition_length = t.anchor = t.selection = t.composition_bytes = 0;
    t.caret += points;
  }
  rescroll(c, t);
  reset_blink(t);
  queue_texts(ui, c.handle, t, ui_event::change, terminated(t.text), terminated(old));
}

// Turns a window x into a caret position by undoing the inset of 3 and the scroll, then taking the
// first character whose right edge lies beyond it. With the box at 100, no scroll and characters
// 12 wide, px 133 gives 30, and the edges 12, 24, 36 give index 2. Past the last character, or
// with nothing to measure by, the answer is the end of the text.
i32 index_at(ControlData& c, UITextData& t, f32 px) {
  const i32 n = length_of(t);
  if (n == 0) return 0;
  const u32 text = measured(t);
  if (!text) return n;
  const f32 u = px - 3 - c.rect[0] + t.scroll;
  for (i32 j = 0; j < n; ++j) {
    f32 b[4];
    render::text_get_character_bounds(renderer(), text, j, b);
    if (b[0] + b[2] > u) return j;
  }
  return n;
}

// On an empty text the selection becomes 0, which is the same as having none.
void select_all(UITextData& t) {
  const i32 n = length_of(t);
  t.caret = n, t.selection = n, t.anchor = 0;
  reset_blink(t);
}

// Window pixels as the platform takes them: truncated, and held to a range
// that a point far off the window (or behind a camera) cannot overflow.
int window_pixel(f32 v) { return (int)clamp_to_integer((double)v, -(1 << 24), 1 << 24, 0); }

// The text-input rectangle that the platform places the IME's windows by:
// the entry's rectangle in window pixels (through the UI's camera when it
// has one), handed as (left, bottom, width, height).
void text_input_rect_of(UIData& ui, const ControlData& c, int out[4]) {
  const f32 x = c.rect[0], y = c.rect[1], w = c.rect[2], h = c.rect[3];
  f32 a[2], b[2];
  ui_canvas_to_screen(ui, x, y, a);
  ui_canvas_to_screen(ui, x + w, y + h, b);
  // A camera may mirror the canvas: the corners are ordered again.
  const int left = window_pixel(std::min(a[0], b[0])), right = window_pixel(std::max(a[0], b[0]));
  const int top = window_pixel(std::min(a[1], b[1])), bottom = window_pixel(std::max(a[1], b[1]));
  out[0] = left, out[1] = bottom, out[2] = right - left, out[3] = bottom - top;
}

void on_focus(UIData& ui, ControlData& c, UITextData& t) {
  reset_blink(t);
  runtime::sdl::text_input_start();
  int r[4];
  text_input_rect_of(ui, c, r);
  runtime::sdl::text_input_rect(r[0], r[1], r[2], r[3]);
  runtime::sdl::text_input_start();
  t.caret = length_of(t);
  // keep_backup is set by ui_text_invalidate, which has filled the backup already. It holds for
  // one focus only; otherwise the current text is saved, for Escape to restore and for the commit
  // to report as the earlier text.
  if (t.keep_backup)
    t.keep_backup = 0;
  else
    assign(t.backup, t.text.data, t.text.size);
}

void on_unfocus(UIData& ui, ControlData& c, UITextData& t) {
  t.selecting = 0;
  t.composing = 0;
  // The composition ends with the edit: its length goes with it, or the
  // caret and the underline would be drawn past a composition no longer there.
  t.composition_length = 0;
  // Any negative time means no earlier press, so the first press after coming back cannot count as
  // the second of a pair.
  t.last_press_time = -1;
  t.caret = 0;
  t.anchor = t.selection = t.composition_bytes = 0;
  ui_unfocus(c.handle);
  // Has to be queued before the backup is emptied below, since the commit copies it as the earlier
  // text.
  queue_texts(ui, c.handle, t, ui_event::commit, terminated(t.text), terminated(t.backup));
  t.backup.size = 0;
}

void on_key(UIData& ui, ControlData& c, UITextData& t, const UIKeyPayload& k) {
  // While a composition runs, keys do not edit: moving the caret or erasing would part it from the
  // composed bytes that insert expects to find there.
  if (!k.down || t.composing) return;
  const bool control = (k.modifiers & ui_key::mod_control) != 0;
  const bool shift = (k.modifiers & ui_key::mod_shift) != 0;
  const i32 key = k.keycode;
  if (control && key == 'c') {
    // Without a selection the clipboard keeps what it holds.
    if (t.selection) copy_selection(t);
  } else if (control && key == 'x') {
    if (t.selection) {
      copy_selection(t);
      // The text changed: listeners hear of it like any other edit.
      erase_selection(ui, c, t, true);
    }
  } else if (control && key == 'v') {
    if (char* pasted = runtime::sdl::clipboard_get()) {
      // Pasting goes in as final text, so it replaces the selection and reports a single change.
      insert(ui, c, t, pasted, 0, 0, 2);
      std::free(pasted);
    }
  } else if (control && key == 'a') {
    select_all(t);
  } else if (key == ui_key::end || (control && key == ui_key::right)) {
    // End with Shift stretches the selection by the distance to the end. With length 10, caret 4
    // and anchor 6 (selection -2), d is 6, the selection becomes 4 and runs from 6 to 10. Without
    // Shift the selection is dropped.
    const i32 d = length_of(t) - t.caret;
    if (!shift) {
      t.anchor = t.caret, t.selection = 0;
    } else {
      if (!t.selection) t.anchor = t.caret;
      t.selection += std::abs(d);
      t.selection = std::min(t.selection, length_of(t) - t.anchor);
    }
    move_caret(c, t, d);
  } else if (key == ui_key::home || (control && key == ui_key::left)) {
    // Mirrors End: the lower bound keeps the selection from reaching before position 0. With
    // anchor 2, selection 2 and caret 4, it becomes max(2 - 4, -2) = -2, covering 0 to 2.
    const i32 d = -t.caret;
    if (!shift) {
      t.anchor = t.caret, t.selection = 0;
    } else {
      i32 lower;
      if (!t.selection) {
        t.anchor = t.caret;
        lower = -t.caret;
      } else {
        lower = -t.anchor;
      }
      t.selection = std::max(t.selection - std::abs(t.caret), lower);
    }
    move_caret(c, t, d);
  } else if (key == ui_key::backspace) {
    if (t.selection) {
      erase_selection(ui, c, t, true);
    } else if (t.caret >= 1) {
      // The caret steps back first, so the code point to erase is the one now at the caret: from
      // caret 3 it moves to 2 and erases index 2.
      move_caret(c, t, -1);
      erase(ui, c, t, t.caret, 1, true);
    }
  } else if (key == ui_key::enter || key == ui_key::keypad_enter) {
    ui_unfocus(c.handle);
  } else if (key == ui_key::escape) {
    // Stops at the backup's size, as the array's bytes need not end in a zero within it; an entry
    // that has no backup data restores to empty text.
    const u32 n = t.backup.data ? (u32)strnlen(t.backup.data, t.backup.size) : 0;
    assign(t.text, t.backup.data, n);
    t.backup.size = 0;
    // The restored text may be shorter than the edited one, so the caret is pulled back inside it.
    t.caret = std::min(t.caret, length_of(t));
    ui_unfocus(c.handle);
  }
  // Every key-down then passes these: Delete, and the one-step arrow moves,
  // which also follow a Control+arrow jump to an end (clamped there).
  if (key == ui_key::del) {
    if (t.selection)
      erase_selection(ui, c, t, true);
    else
      erase(ui, c, t, t.caret, 1, true);
  } else if (key == ui_key::right) {
    if (!shift) {
      if (t.selection) {
        // A plain Right collapses the selection to its right end. With anchor 6 and caret 3 the
        // caret moves by 3 to 6; with anchor 2 and caret 5 the difference is negative and it
        // stays.
        const i32 old_anchor = t.anchor;
        t.anchor = t.caret, t.selection = 0;
        move_caret(c, t, std::max(old_anchor - t.caret, 0));
      } else {
        t.anchor = t.caret;
        move_caret(c, t, 1);
      }
    } else {
      if (!t.selection) t.anchor = t.caret;
      // Capped so that anchor + selection never passes the end, even when the key is pressed again
      // there.
      t.selection = std::min(t.selection + 1, length_of(t) - t.anchor);
      move_caret(c, t, 1);
    }
  } else if (key == ui_key::left) {
    if (!shift) {
      if (t.selection) {
        // The mirror case: a plain Left collapses to the left end, so anchor 2 with caret 5 moves
        // the caret by -3.
        const i32 old_anchor = t.anchor;
        t.anchor = t.caret, t.selection = 0;
        move_caret(c, t, std::min(old_anchor - t.caret, 0));
      } else {
        t.anchor = t.caret;
        move_caret(c, t, -1);
      }
    } else {
      if (!t.selection) t.anchor = t.caret;
      t.selection = std::max(t.selection - 1, -t.anchor);
      move_caret(c, t, -1);
    }
  }
  reset_blink(t);
}

// Handles the batch in order and passes over cancelled events and those for other controls.
// Presses, moves and releases drive mouse selection; focus, unfocus, text and key events go to
// their own handlers.
void text_process(UIData& ui, ControlData& c, const vx::Array<UIEvent>& batch) {
  const u32 handle = c.handle;
  // Events held over from an earlier frame may still carry older texts.
  UIStore* store = ui_store();
  auto* t0 = static_cast<UITextData*>(c.kind_data);
  // At tick 10 this frees copies stamped 8 or earlier and keeps those of 9 and 10. Nothing is
  // freed while the store holds events back, and at tick 0 or 1 the bound is 0, which frees none.
  if (t0 && !(store && store->events_held)) free_event_texts(*t0, ui.tick > 1 ? ui.tick - 1 : 0, false);
  for (const UIEvent& e : batch) {
    // Looked up again for each event, since handling an earlier one may have destroyed the control
    // or changed its record.
    ControlData* self = live(handle);
    if (!self) return;
    auto* t = static_cast<UITextData*>(self->kind_data);
    if (!t || e.control != handle || ui_event_cancelled(ui, e.id)) continue;
    if (e.type == ui_event::press) {
      const f32 px = e.payload.pointer.x, py = e.payload.pointer.y;
      // A press outside the entry ends the edit, and the rest of the batch is dropped with it.
      if (!control_contains(handle, px, py)) {
        runtime::sdl::text_input_stop();
        ui_unfocus(handle);
        return;
      }
      if (t->composing) continue;
      const f64 now = runtime::time_now();
      const f64 threshold = settings::get_number(kDoublePressSetting, 0.45);
      // The clock counts from start-up: a first press right after it is a
      // single press, not the second of a pair with a press at time 0.
      const bool double_press = t->last_press_time >= 0 && now - t->last_press_time <= threshold;
      t->last_press_time = (f32)now;
      if (ui.focused != handle && ui.marked == handle) ui_focus(handle);
      if (!double_press) {
        const i32 previous = t->caret;
        t->caret = index_at(*self, *t, px);
        reset_blink(*t);
        // Shift extends from the existing anchor or, without a selection, from where the caret
        // was: caret 2 and a Shift press at 7 give anchor 2 and selection 5.
        if (input::key_state_down(ui_key::left_shift)) {
          if (t->selection)
            t->selection = t->caret - t->anchor;
          else
            t->anchor = previous, t->selection = t->caret - t->anchor;
        } else {
          t->anchor = t->caret, t->selection = 0;
        }
        // From here on moves extend the selection, until a release or the loss of focus clears the
        // flag.
        t->selecting = 1;
        ui_capture(handle);
      } else {
        select_all(*t);
      }
    } else if (e.type == ui_event::release) {
      if (t->composing) continue;
      t->selecting = 0;
      ui_uncapture(handle);
    } else if (e.type == ui_event::move) {
      const f32 px = e.payload.move.x, py = e.payload.move.y;
      if (t->composing || !t->selecting || !control_contains(handle, px, py)) continue;
      t->caret = index_at(*self, *t, px);
      // Dragging to the left of the anchor makes this negative, which selection_start allows for.
      t->selection = t->caret - t->anchor;
      reset_blink(*t);
      rescroll(*self, *t);
    } else if (e.type == ui_event::focus) {
      on_focus(ui, *self, *t);
    } else if (e.type == ui_event::unfocus) {
      on_unfocus(ui, *self, *t);
    } else if (e.type == ui_event::text) {
      insert(ui, *self, *t, e.payload.text.text, e.payload.text.start, e.payload.text.length, e.payload.text.kind);
    } else if (e.type == ui_event::key) {
      on_key(ui, *self, *t, e.payload.key);
    }
  }
}

void text_render(UIData& ui, ControlData& c) {
  auto* t = static_cast<UITextData*>(c.kind_data);
  if (!t) return;
  const f32 x = c.rect[0], y = c.rect[1], w = c.rect[2], h = c.rect[3];
  // Each step of k lies a tenth of depth_scale further on: 0 holds the background and the
  // selection, 1 the text and the frame, 2 the caret and the composition's underline.
  auto layer = [&](i32 k) { return (f32)((f64)c.depth * ui.depth_scale + c.depth_offset + k * 0.1 * ui.depth_scale); };
  static constexpr f32 kBack[4] = {0.098f, 0.098f, 0.101f, 1};
  ui_draw_quad(c.handle, x, y, layer(0), w, h, 0, kBack);
  // The text is inset by 3 on each side and shifted left by the scroll; index_at undoes the same
  // offsets, so the two must change together.
  const f32 box[4] = {x + 3 - t->scroll, y, w - 6, h};
  const u32 handle = c.handle;
  const u32 drawn = ui_draw_text_impl(ui, c, box, layer(1), terminated(t->text), t->text_size, t->font, t->color,
                                      t->align, t->align_vertical, -1, c.disabled ? hash32("disabled") : 0,
                                      (i32)t->text_style, t->render_text);
  // Neither c nor t may be touched after the text draw if the control is gone.
  if (!live(handle)) return;
  if (t->render_text && drawn) t->render_text = drawn;
  const bool focused = !c.disabled && ui.focused == handle;
  if (focused) {
    const f32 now = (f32)runtime::time_now();
    if (now > t->blink_next) t->caret_visible = !t->caret_visible, t->blink_next = now + t->blink_period;
    if (t->caret_visible) {
      f32 e[4];
      // During a composition the caret index stays at its start, so its length is added to draw
      // the caret behind the composed text.
      extents(*t, 0, t->caret + t->composition_length, e);
      ui_draw_quad(handle, x + 3 - t->scroll + e[2], y + 0.125f * h, layer(2), 1.25f, 0.75f * h, 0, t->color);
    }
  }
  if (t->composing) {
    f32 before[4], comp[4];
    extents(*t, 0, t->caret, before);
    extents(*t, t->caret, t->composition_length, comp);
    static constexpr f32 kUnder[4] = {1, 1, 1, 0.6f};
    ui_draw_quad(handle, x + 4 - t->scroll + before[2], y + h - 2, layer(2), comp[2], 2, 0, kUnder);
  }
  if (t->selection) {
    f32 e[4];
    extents(*t, selection_start(*t), std::abs(t->selection), e);
    static constexpr f32 kSel[4] = {1, 1, 1, 0.15f};
    ui_draw_quad(handle, x + 4 - t->scroll + e[0], y + e[1], layer(0), e[2], e[3], 0, kSel);
  }
  static constexpr f32 kFocus[4] = {1, 0, 0.485f, 1}, kHover[4] = {0.311f, 0.329f, 0.35f, 1},
                       kIdle[4] = {0.149f, 0.149f, 0.149f, 1};
  render::draw::Style s;
  // Focus wins over hover, and a disabled entry gets the idle frame either way.
  std::memcpy(s.color, focused ? kFocus : (c.input_inside && !c.disabled) ? kHover : kIdle, sizeof s.color);
  s.width = 2, s.spare = 0, s.cap = 0, s.join = 1, s.miter_limit = 8;
  ui_draw_rect(handle, x, y, layer(1), w, h, 0, s);
}

}  // namespace

// Steps from lead byte to lead byte, so a sequence cut off at the end still counts as one. A
// length of 0 reads nothing, and null bytes are fine then.
i32 ui_utf8_count(const char* bytes, u32 length) {
  i32 n = 0;
  for (u32 i = 0; i < length; i += lead_length((u8)bytes[i])) ++n;
  return n;
}

// Gives the byte offset of a code point: in "aéb", index 2 is offset 3. Indexes past the end give
// the length and negative ones give 0.
u32 ui_utf8_offset(const char* bytes, u32 length, i32 index) {
  u32 i = 0;
  for (i32 k = 0; k < index && i < length; ++k) i += lead_length((u8)bytes[i]);
  return std::min(i, length);
}

// Turns an existing control into a text entry with default bounds of 96 by 32, and returns 0 when
// the control or its UI cannot be found.
u32 ui_make_text(u32 control) {
  ControlData* c = get_control_data(control);
  UIData* ui = c ? ui_of(*c) : nullptr;
  if (!ui) return 0;
  const f32 rect[4] = {0, 0, 96, 32};
  control_set_bounds(control, rect);
  c->clip = c->allow_input = c->allow_keys = c->allow_tab = 1;
  // The earlier kind must free its record before kind_data and kind_free are replaced, or that
  // record would be lost.
  if (c->kind_free) c->kind_free(*c);
  auto* t = new UITextData();
  c->type = c->record_kind = ui_kind::text;
  c->kind_data = t;
  c->kind_free = free_text_entry;
  t->font = ui_default_font();
  c->process_fn = text_process;
  c->render_fn = text_render;
  render::Render* r = renderer();
  if (r && ui->draw_context) {
    const u32 material = render::material_clone(r, render::draw::get_font_material(ui->draw_context));
    t->render_text = render::create_text(r, material, t->text_size, t->font, t->color, 0);
  }
  return control;
}

u32 ui_create_text(u32 entity) {
  const u32 c = ui_create_control(entity);
  return c ? ui_make_text(c) : 0;
}

// Declares t in the calling function and returns fallback from it when the control is not a text
// entry; it relies on a parameter named control.
#define VEXA_UI_TEXT(fallback)   \
  UITextData* t = text_of(control); \
  if (!t) return fallback

// A negative length means text ends at its zero byte, and null empties the entry. The backup and
// selection are dropped, the caret goes to the end, and no event is queued.
bool ui_text_set_text(u32 control, const char* text, i64 length) {
  VEXA_UI_TEXT(false);
  t->text.size = t->backup.size = 0;
  t->caret = t->anchor = t->selection = t->composition_bytes = 0;
  if (text) assign(t->text, text, length < 0 ? std::strlen(text) : (u64)length);
  t->caret = length_of(*t);
  return true;
}
// The pointer leads into the live buffer, so copy the text if it has to outlast the next edit.
const char* ui_text_get_text(u32 control) {
  VEXA_UI_TEXT("");
  return terminated(t->text);
}
bool ui_text_set_text_size(u32 control, f32 size) {
  VEXA_UI_TEXT(false);
  t->text_size = size;
  return true;
}
f32 ui_text_get_text_size(u32 control) {
  VEXA_UI_TEXT(0);
  return t->text_size;
}
bool ui_text_set_font(u32 control, u32 font) {
  VEXA_UI_TEXT(false);
  t->font = font;
  return true;
}
u32 ui_text_get_font(u32 control) {
  VEXA_UI_TEXT(0);
  return t->font;
}
bool ui_text_set_color(u32 control, const f32 color[4]) {
  VEXA_UI_TEXT(false);
  std::memcpy(t->color, color, sizeof t->color);
  return true;
}
bool ui_text_get_color(u32 control, f32 out[4]) {
  VEXA_UI_TEXT(false);
  std::memcpy(out, t->color, sizeof t->color);
  return true;
}
bool ui_text_set_align(u32 control, u8 align) {
  VEXA_UI_TEXT(false);
  t->align = align;
  return true;
}
u8 ui_text_get_align(u32 control) {
  VEXA_UI_TEXT(0);
  return t->align;
}
bool ui_text_set_align_vertical(u32 control, u8 align) {
  VEXA_UI_TEXT(false);
  t->align_vertical = align;
  return true;
}
u8 ui_text_get_align_vertical(u32 control) {
  VEXA_UI_TEXT(0);
  return t->align_vertical;
}
bool ui_text_select_all(u32 control) {
  VEXA_UI_TEXT(false);
  select_all(*t);
  return true;
}
// Focuses the entry with text as its backup, so Escape restores that instead of the current
// content. keep_backup must be set before the focus, or on_focus would save over the backup.
bool ui_text_invalidate(u32 control, const char* text) {
  VEXA_UI_TEXT(false);
  assign(t->backup, text ? text : "", text ? std::strlen(text) : 0);
  t->keep_backup = 1;
  ui_focus(control);
  return true;
}

// Call it only once the dispatch is over, as events being delivered may still point at these
// texts. Clearing the list keeps a later call from freeing them twice.
void ui_text_release_orphaned_texts() {
  for (char* text : orphaned_texts()) std::free(text);
  orphaned_texts().clear();
}

}  // namespace vexa::world
