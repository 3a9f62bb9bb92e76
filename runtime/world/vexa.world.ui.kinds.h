#pragma once
// The UI control kinds: buttons, panels, windows, checks, images, progress
// bars, sliders, scroll views, lists and labels. Each kind turns a plain
// control into itself by setting its kind id, flags, callbacks and a record
// of its own in kind_data (freed through kind_free with the control).
//   vexa.world.ui.kinds.cpp   the records, makers, setters and behaviour
//   vexa.world.ui.label.cpp   labels and their localized texts
// A kind setter given a control of another kind (or a dead handle) logs an
// error, changes nothing and answers false, so that the script layer can abort
// the calling fiber; getters answer a neutral value then.

#include "vexa.types.h"
#include "vx/array.h"
#include "vx/memory.h"
#include "world/vexa.world.ui.h"

namespace vexa::world {

namespace ui_kind {
inline constexpr ID32 button = hash32("vexa: ui/button");
inline constexpr ID32 panel = hash32("vexa: ui/panel");
inline constexpr ID32 window = hash32("vexa: ui/window");
inline constexpr ID32 check = hash32("vexa: ui/check");
inline constexpr ID32 image = hash32("vexa: ui/image");
inline constexpr ID32 progress = hash32("vexa: ui/progress");
inline constexpr ID32 slider = hash32("vexa: ui/slider");
inline constexpr ID32 scroll = hash32("vexa: ui/scroll");
inline constexpr ID32 list = hash32("vexa: ui/list");
inline constexpr ID32 label = hash32("vexa: ui/label");
inline constexpr ID32 text = hash32("vexa: ui/text");
}  // namespace ui_kind

// Theme colour settings keys (by id).
namespace ui_theme {
inline constexpr ID32 base = 0x0bc13178u;
inline constexpr ID32 hover = 0x65a80f44u;
inline constexpr ID32 dark = 0x87dac47au;
inline constexpr ID32 fg_normal = 0x51e594c4u;
inline constexpr ID32 fg_hover = 0x9da8f1a0u;
inline constexpr ID32 fg_pressed = 0x44fed33eu;
}  // namespace ui_theme

// Window notifications carried as the number of its "change" events.
inline constexpr f64 kWindowClosed = 0, kWindowCollapsed = 2, kWindowExpanded = 3, kWindowDragged = 4;

struct UIButtonData {
  u8 align = 1, align_vertical = 1;
  f32 text_size = 14;
  u32 font = 0;
  f32 color[4] = {1, 1, 1, 1};
  u32 text_style = 0;
  u32 render_text = 0;
  vx::Array<char> text{vx::memory::default_allocator()};
};

struct UIPanelData {
  f32 color[4] = {0.125f, 0.125f, 0.133f, 1};
  f32 border_color[4] = {0.2f, 0.2f, 0.214f, 1};
  f32 radius[4] = {0, 0, 0, 0};
  f32 smoothness[4] = {0, 0, 0, 0};
  f32 border_width = 1;
};

struct UIWindowData {
  u8 bring_to_front = 1, closable = 1, collapsible = 1, resizable = 1, draggable = 1, collapsed = 0;
  u8 dragging = 0, resizing = 0;
  u8 hover_title = 0, hover_close = 0, hover_collapse = 0, hover_corner = 0;
  f32 saved_width = 0, saved_height = 0;
  f32 anchor_x = 0, anchor_y = 0;
  f32 title_size = 40;
  f32 text_size = 18;
  f32 text_color[4] = {0.576f, 0.576f, 0.588f, 1};
  u32 font = 0, text_style = 0, render_text = 0;
  vx::Array<char> title{vx::memory::default_allocator()};
};

struct UICheckData {
  u8 state = 0;
};

struct UIImageData {
  u32 material = 0, image = 0;
  f32 angle = 0;
  f32 color[4] = {1, 1, 1, 1};
  f32 uv[4] = {0, 0, 1, 1};
  u32 image_flags = 0;
};

struct UIProgressData {
  f32 progress = 0.5f;
};

struct UISliderData {
  f32 value = 1, min = 0, max = 1, step = -1;
  u8 inverted = 0, dragging = 0;
};

struct UIScrollData {
  f32 scroll_h = 0, scroll_v = 0;
  f32 grab_h = 0, grab_v = 0;
  f32 wheel_step_h = 32, wheel_step_v = 32;
  u8 dragging_h = 0, dragging_v = 0;
  u8 hover_v = 0, hover_h = 0;
  u32 content = 0;
};

struct UIListData {
  u32 scroll = 0;
};

// The engine's default UI font handle (0 when it has not registered).
u32 ui_default_font();
// The record of a control of the kind; null (reported) for a dead handle or a
// control of another kind.
void* ui_kind_record(u32 control, ID32 kind);

// Makers take a control and return it; creators take the UI's entity.
u32 ui_make_button(u32 control);
u32 ui_create_button(u32 entity);
u32 ui_create_panel(u32 entity);
u32 ui_make_window(u32 control);
u32 ui_create_window(u32 entity);
u32 ui_create_check(u32 entity);
u32 ui_create_image(u32 entity);
u32 ui_create_progress(u32 entity);
u32 ui_create_slider(u32 entity);
u32 ui_make_scroll(u32 control);
u32 ui_create_scroll(u32 entity);
u32 ui_make_list(u32 control);
u32 ui_create_list(u32 entity);

// Button. Text setters take `length` bytes, or to the NUL when -1.
bool ui_button_set_text(u32 control, const char* text, i64 length);
const char* ui_button_get_text(u32 control);
bool ui_button_set_text_size(u32 control, f32 size);
f32 ui_button_get_text_size(u32 control);
bool ui_button_set_font(u32 control, u32 font);
u32 ui_button_get_font(u32 control);
bool ui_button_set_color(u32 control, const f32 color[4]);
bool ui_button_get_color(u32 control, f32 out[4]);
bool ui_button_set_align(u32 control, u8 align);
u8 ui_button_get_align(u32 control);
bool ui_button_set_align_vertical(u32 control, u8 align);
u8 ui_button_get_align_vertical(u32 control);
u32 ui_button_get_render_text(u32 control);

// Panel.
bool ui_panel_set_color(u32 control, const f32 color[4]);
bool ui_panel_get_color(u32 control, f32 out[4]);
bool ui_panel_set_radius(u32 control, const f32 radius[4], const f32 smoothness[4]);
bool ui_panel_set_border(u32 control, f32 width, const f32 color[4]);

// Window.
bool ui_window_set_text(u32 control, const char* text, i64 length);
const char* ui_window_get_text(u32 control);
bool ui_window_set_text_size(u32 control, f32 size);
bool ui_window_set_title_size(u32 control, f32 size);
bool ui_window_set_text_color(u32 control, const f32 color[4]);
bool ui_window_set_resizable(u32 control, bool on);
bool ui_window_get_resizable(u32 control);
bool ui_window_set_bring_to_front(u32 control, bool on);
bool ui_window_get_bring_to_front(u32 control);
bool ui_window_set_closable(u32 control, bool on);
bool ui_window_get_closable(u32 control);
bool ui_window_set_collapsible(u32 control, bool on);
bool ui_window_get_collapsible(u32 control);
bool ui_window_set_draggable(u32 control, bool on);
bool ui_window_get_draggable(u32 control);
bool ui_window_set_collapsed(u32 control, bool collapsed);
bool ui_window_get_collapsed(u32 control);
bool ui_window_close(u32 control);

// Check.
bool ui_check_set_state(u32 control, bool on);
bool ui_check_get_state(u32 control);

// Image.
bool ui_image_set_image(u32 control, u32 image, u32 flags);
u32 ui_image_get_image(u32 control);
bool ui_image_set_material(u32 control, u32 material);
u32 ui_image_get_material(u32 control);
bool ui_image_set_uv(u32 control, const f32 uv[4]);
bool ui_image_set_angle(u32 control, f32 angle);
bool ui_image_set_color(u32 control, const f32 color[4]);
bool ui_image_get_color(u32 control, f32 out[4]);

// Progress bar: the value is clamped to [0, 1]; NaN becomes 1.
bool ui_progress_set_progress(u32 control, f32 progress);
f32 ui_progress_get_progress(u32 control);

// Slider. Setters other than set_inverted re-apply the value and queue
// "change" when it changed.
bool ui_slider_set_value(u32 control, f32 value);
f32 ui_slider_get_value(u32 control);
bool ui_slider_set_step(u32 control, f32 step);
f32 ui_slider_get_step(u32 control);
bool ui_slider_set_min(u32 control, f32 min);
f32 ui_slider_get_min(u32 control);
bool ui_slider_set_max(u32 control, f32 max);
f32 ui_slider_get_max(u32 control);
bool ui_slider_set_inverted(u32 control, bool inverted);
bool ui_slider_get_inverted(u32 control);
// Clamps and steps v into the record; queues an event of the type when the
// value changed (none for `hash32("unknown")`). Answers the stored value.
f32 ui_slider_apply_value(u32 control, UISliderData& s, f32 v, ID32 type);

// Scroll view.
void ui_scroll_update_content(u32 scroll);
bool ui_scroll_add(u32 scroll, u32 child);
bool ui_scroll_remove(u32 scroll, u32 child);
bool ui_scroll_clear(u32 scroll, u8 operation);
bool ui_scroll_refresh(u32 scroll);
bool ui_scroll_set_percent(u32 scroll, f32 fv, f32 fh);
bool ui_scroll_set_percent_v(u32 scroll, f32 f);
bool ui_scroll_set_percent_h(u32 scroll, f32 f);
f32 ui_scroll_get_percent_v(u32 scroll);
f32 ui_scroll_get_percent_h(u32 scroll);
bool ui_scroll_set_scroll(u32 scroll, f32 v, f32 h);
bool ui_scroll_set_scroll_v(u32 scroll, f32 v);
bool ui_scroll_set_scroll_h(u32 scroll, f32 h);
f32 ui_scroll_get_scroll_v(u32 scroll);
f32 ui_scroll_get_scroll_h(u32 scroll);
bool ui_scroll_can_scroll_v(u32 scroll);
bool ui_scroll_can_scroll_h(u32 scroll);
i32 ui_scroll_count(u32 scroll);
i32 ui_scroll_index(u32 scroll, u32 child);
// The child at i; 0 (reported) outside 0..count-1.
u32 ui_scroll_get(u32 scroll, i32 index);
u32 ui_scroll_get_content(u32 scroll);

// List: the scroll operations on its inner scroll view.
bool ui_list_add(u32 list, u32 item);
bool ui_list_remove(u32 list, u32 item);
bool ui_list_clear(u32 list, u8 operation);
bool ui_list_refresh(u32 list);
bool ui_list_set_flex_width(u32 list, bool flex);
u32 ui_list_get_scroll(u32 list);

// (left, top, width, height) of a control's children relative to it.
void control_children_bounds(u32 control, f32 out[4]);

// --- labels (vexa.world.ui.label.cpp) -----------------------------------------------

inline constexpr u32 kLabelMaxArgs = 16;
inline constexpr f32 kLabelColorUnset = -__builtin_inff();
// The most bytes of a label's text that one layout takes, however large the
// label: texts past what a control can show are cut before layout.
inline constexpr u32 kLabelMaxLaidOutBytes = 64 * 1024;
// The length of `text` (length bytes) that a label laid out in a w x h box at
// text size `size` can show: a glyph no narrower than a quarter of the size,
// lines no lower than the size, four bytes a glyph, at least 4096 bytes (room
// for markup), at most kLabelMaxLaidOutBytes; a line that scrolls counts as
// any width. Cut at the start of a UTF-8 sequence.
u32 ui_label_shown_length(const char* text, u32 length, f32 w, f32 h, f32 size, bool scrolls);

struct UILabelData {
  u8 align = 0, align_vertical = 1;
  f32 text_size = 14;
  u32 overflow_mode = 0;
  f32 overflow_speed = 0, overflow_start_delay = 2, overflow_end_delay = 2;
  f32 overflow_offset = 0, overflow_timer = 2;
  u32 font = 0;
  f32 color[4] = {kLabelColorUnset, 0, 0, 0};
  f32 color_hover[4] = {kLabelColorUnset, 0, 0, 0};
  i32 dirty = 0;
  i32 max_visible = -1;
  u32 auto_size = 0;
  u32 text_style = 0;
  u32 loc_space = hash32("game");
  u32 loc_key = 0;
  u32 loc_arg_count = 0;
  u32 loc_args[kLabelMaxArgs] = {};
  u32 render_text = 0;
  vx::Array<char> text{vx::memory::default_allocator()};
  // Whether the display text was last refused for being longer than a text
  // may be (logged once, when it began).
  bool refused = false;
};

u32 ui_make_label(u32 control);
u32 ui_create_label(u32 entity);
bool ui_label_set_text(u32 control, const char* text, i64 length);
const char* ui_label_get_text(u32 control);
u32 ui_label_get_render_text(u32 control);
// Width and height of glyphs first .. first + count (-1: to the end).
bool ui_label_get_text_extents(u32 control, i32 first, i32 count, f32 out[2]);
bool ui_label_set_font(u32 control, u32 font);
u32 ui_label_get_font(u32 control);
bool ui_label_set_color(u32 control, const f32 color[4]);
bool ui_label_get_color(u32 control, f32 out[4]);
bool ui_label_set_color_hover(u32 control, const f32 color[4]);
bool ui_label_get_color_hover(u32 control, f32 out[4]);
bool ui_label_set_text_size(u32 control, f32 size);
f32 ui_label_get_text_size(u32 control);
bool ui_label_set_align(u32 control, u8 align);
u8 ui_label_get_align(u32 control);
bool ui_label_set_align_vertical(u32 control, u8 align);
u8 ui_label_get_align_vertical(u32 control);
bool ui_label_set_overflow_scroll(u32 control, u32 mode, f32 speed, f32 start_delay, f32 end_delay);
bool ui_label_set_loc(u32 control, ID32 space, ID32 key);
// More than kLabelMaxArgs arguments are refused (false, nothing changed).
bool ui_label_set_loc_with_args(u32 control, ID32 space, ID32 key, const ID32* args, u32 count);
bool ui_label_set_max_visible(u32 control, i32 n);
i32 ui_label_get_max_visible(u32 control);
bool ui_label_set_auto_size(u32 control, u32 mode);
bool ui_label_set_text_style(u32 control, u32 style);
u32 ui_label_get_text_style(u32 control);
// The text a label shows: its own string, or its localized text with the
// placeholders {0} .. {n-1} replaced by the argument texts in one pass. The
// argument texts are copied as they are: nothing in them is expanded and
// placeholders inside them are not replaced again. A localized text longer
// than a text may be (render::kTextMaxBytes) is built only past that length.
void ui_label_display_text(const UILabelData& label, vx::Array<char>& out);
// Replaces {i} (i < count) in the template by args[i]'s text in one pass,
// stopping once `out` holds more than `most` bytes (a text that long is not
// shown, so the rest is not built).
void ui_label_substitute(const char* text, u32 length, const ID32* args, u32 count, vx::Array<char>& out,
                         u32 most = UINT32_MAX);
// The overflow scroll step of one frame: offset and timer of the label for a
// text overflowing by `excess` pixels.
void ui_label_overflow_step(UILabelData& label, f32 excess, f32 dt);

}  // namespace vexa::world

namespace vexa::world {

// --- text entries (vexa.world.ui.text.cpp) -------------------------------------------

// A "change" or "commit" event's texts, made when the event is queued and
// freed once the event has surely been dispatched (two ticks later) or with
// the entry.
struct UITextEventText {
  u32 tick;
  char* text;
};

struct UITextData {
  u32 render_text = 0;
  u32 text_style = 0;
  u8 align = 0, align_vertical = 1;
  f32 scroll = 0;
  u32 font = 0;
  f32 color[4] = {0.46f, 0.46f, 0.46f, 1};
  f32 text_size = 18;
  // The time of the last press inside the entry; negative before the first
  // press and after an edit ends, so that a press then is never a double press.
  f32 last_press_time = -1;
  f32 blink_next = 0, blink_period = 0.6f;
  i32 caret = 0;
  i32 composition_length = 0;
  i32 anchor = 0;
  i32 selection = 0;
  i32 composition_bytes = 0;
  u8 caret_visible = 0, selecting = 0, composing = 0, keep_backup = 0;
  vx::Array<char> text{vx::memory::default_allocator()};
  vx::Array<char> backup{vx::memory::default_allocator()};
  vx::Array<UITextEventText> event_texts{vx::memory::default_allocator()};
};

// Key codes and modifier bits the text entry reads.
namespace ui_key {
inline constexpr i32 backspace = 8, enter = 13, escape = 27, del = 127;
inline constexpr i32 home = 0x4000004a, end = 0x4000004d, right = 0x4000004f, left = 0x40000050;
inline constexpr i32 keypad_enter = 0x40000058, left_shift = 0x400000e1;
inline constexpr i32 mod_shift = 0x3, mod_control = 0x44;
}  // namespace ui_key

u32 ui_make_text(u32 control);
u32 ui_create_text(u32 entity);
bool ui_text_set_text(u32 control, const char* text, i64 length);
const char* ui_text_get_text(u32 control);
// Frees the event texts of entries destroyed before their events were
// dispatched; the dispatcher calls it once its queues are empty, and the UI
// store's destroy once more.
void ui_text_release_orphaned_texts();
bool ui_text_set_text_size(u32 control, f32 size);
f32 ui_text_get_text_size(u32 control);
bool ui_text_set_font(u32 control, u32 font);
u32 ui_text_get_font(u32 control);
bool ui_text_set_color(u32 control, const f32 color[4]);
bool ui_text_get_color(u32 control, f32 out[4]);
bool ui_text_set_align(u32 control, u8 align);
u8 ui_text_get_align(u32 control);
bool ui_text_set_align_vertical(u32 control, u8 align);
u8 ui_text_get_align_vertical(u32 control);
bool ui_text_select_all(u32 control);
bool ui_text_invalidate(u32 control, const char* text);
// Code points of UTF-8 bytes, and the byte offset of a code point index.
i32 ui_utf8_count(const char* bytes, u32 length);
u32 ui_utf8_offset(const char* bytes, u32 length, i32 index);

}  // namespace vexa::world

namespace vexa::world {

// --- the UI asset (vexa.world.ui.asset.cpp) ------------------------------------------

// Compiled UI layouts: "VEXAUIUI", u32 count, then that many control records
// (name, kind, rect, property block, children), little-endian, strings as a
// u32 length, the bytes and zero padding to 4.
inline constexpr char kUIAssetMagic[8] = {'V', 'E', 'X', 'A', 'U', 'I', 'U', 'I'};
// Deepest nesting of control records an asset may have.
inline constexpr u32 kUIAssetMaxDepth = 64;
// Largest rect coordinate or size an asset may give (canvas pixels).
inline constexpr f32 kUIAssetMaxCoordinate = 1e6f;

// Creates the controls of a loaded UI asset under the parent control; ids
// from the prefix and the record names ("prefix > name", or the name alone).
// A missing or broken asset is reported, the controls made by this spawn are
// destroyed again, and the answer is false.
bool ui_spawn(ID32 asset, u32 parent, const char* prefix);
bool ui_spawn_bytes(const void* bytes, u64 length, u32 parent, const char* prefix);

}  // namespace vexa::world
