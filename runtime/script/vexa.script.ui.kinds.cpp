// Classes `UIButton`, `UIPanel`, `UIWindow`, `UICheck`, `UIImage` and
// `UIProgress` (modules "vexa: ui/button" ... "vexa: ui/progress"): the
// settings of six control kinds that the world UI draws and runs by itself,
// and the getters and setters several kinds share.
#include "render/vexa.render.h"
#include "render/vexa.render.images.h"
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.ui.h"
#include "script/vexa.script.world.h"
#include "vexa.runtime.h"
#include "world/vexa.world.ui.h"
#include "world/vexa.world.ui.kinds.h"

namespace vexa::script::ui {

namespace w = vexa::world;
namespace k = vexa::world::ui_kind;

namespace {

// The control of slot 1, of the one kind.
bool one_kind(WrenVM* vm, vexa::ID32 kind, const char* method, u32& out) {
  // The single kind is passed as an array of one; the parameter it points at lives until kind_arg
  // returns.
  return kind_arg(vm, 1, &kind, 1, method, out);
}

// The control of slot 1 and a number in slot 2.
bool kind_number(WrenVM* vm, vexa::ID32 kind, const char* method, u32& c, float& v) {
  // The control is checked first, so a call with a bad control and a bad number raises only the
  // control's abort. The number is subject to ui_number's range, and its messages begin with "arg
  // 2".
  return one_kind(vm, kind, method, c) && ui_number(vm, 2, "arg 2", v);
}

// A script gets the text as a tagged handle, or the number 0 when there is none.
void set_text_or_0(WrenVM* vm, u32 text) {
  if (text) {
    set_handle_slot(vm, 0, HandleTag::text, text);
  } else {
    wrenSetSlotDouble(vm, 0, 0);
  }
}

// wrenSetSlotString needs a non-null C string, so null becomes an empty String. It copies the
// bytes up to the first zero byte, so the engine's buffer need not outlive the call.
void set_string(WrenVM* vm, const char* text) { wrenSetSlotString(vm, 0, text ? text : ""); }

// --- button ------------------------------------------------------------------------

void button_create(WrenVM* vm) { create_with(vm, w::ui_create_button); }

// The checks are chained with && so that the first failure ends the call with one abort. `text`
// and `length` start out empty because text_arg leaves them alone when it fails.
void button_set_text(WrenVM* vm) {
  u32 c;
  const char* text = nullptr;
  uint32_t length = 0;
  if (one_kind(vm, k::button, "UIButton.set_text", c) && text_arg(vm, 2, text, length))
    w::ui_button_set_text(c, text, length);
}

void button_get_text(WrenVM* vm) {
  u32 c;
  if (one_kind(vm, k::button, "UIButton.get_text", c)) set_string(vm, w::ui_button_get_text(c));
}

// `font` has no value until font_arg writes it, so the setter must stay behind both checks.
void button_set_font(WrenVM* vm) {
  u32 c, font;
  if (one_kind(vm, k::button, "UIButton.set_font", c) && font_arg(vm, 2, font)) w::ui_button_set_font(c, font);
}

void button_get_font(WrenVM* vm) {
  u32 c;
  // The font goes out as a bare number, without the tag that images and render texts carry.
  if (one_kind(vm, k::button, "UIButton.get_font", c)) wrenSetSlotDouble(vm, 0, (double)w::ui_button_get_font(c));
}

// Only the general range of -1000000 to 1000000 is enforced here, so zero and negative sizes reach
// the engine's setter.
void button_set_text_size(WrenVM* vm) {
  u32 c;
  float v;
  if (kind_number(vm, k::button, "UIButton.set_text_size", c, v)) w::ui_button_set_text_size(c, v);
}

void button_get_render_text(WrenVM* vm) {
  u32 c;
  if (one_kind(vm, k::button, "UIButton.get_render_text", c)) set_text_or_0(vm, w::ui_button_get_render_text(c));
}

// --- panel -------------------------------------------------------------------------

void panel_create(WrenVM* vm) { create_with(vm, w::ui_create_panel); }

// A bad control ends the call, but a bad List does not: color_arg has then filled `color` with (0,
// 0, 0, 1), and the panel takes that while the fiber aborts.
void panel_set_color(WrenVM* vm) {
  u32 c;
  float color[4];
  if (!one_kind(vm, k::panel, "UIPanel.set_color", c)) return;
  color_arg(vm, 2, color);  // a bad List aborts; its colour is stored all the same
  w::ui_panel_set_color(c, color);
}

void panel_get_color(WrenVM* vm) {
  u32 c;
  float color[4];
  // Slot 0 is written only when the engine hands back a colour. `color` is not initialised, so it
  // must not be read when the getter returns false.
  if (one_kind(vm, k::panel, "UIPanel.get_color", c) && w::ui_panel_get_color(c, color)) set_color_result(vm, color);
}

// The width and the colour fail differently: a bad width returns before anything is stored, while
// a bad colour List aborts and still stores the width with the fallback colour.
void panel_set_border(WrenVM* vm) {
  u32 c;
  float width, color[4];
  if (!kind_number(vm, k::panel, "UIPanel.set_border", c, width)) return;
  color_arg(vm, 3, color);
  w::ui_panel_set_border(c, width, color);
}

// Both Lists are read and checked before the engine is called, so new radii are never stored
// without their smoothness values.
void panel_set_radius(WrenVM* vm) {
  u32 c;
  float radius[4], smoothness[4];
  if (one_kind(vm, k::panel, "UIPanel.set_radius", c) && ui_number4(vm, 2, "corner radii", radius) &&
      ui_number4(vm, 3, "corner smoothness", smoothness))
    w::ui_panel_set_radius(c, radius, smoothness);
}

// --- window ------------------------------------------------------------------------

void window_create(WrenVM* vm) { create_with(vm, w::ui_create_window); }

void window_set_text(WrenVM* vm) {
  u32 c;
  const char* text = nullptr;
  uint32_t length = 0;
  if (one_kind(vm, k::window, "UIWindow.set_text", c) && text_arg(vm, 2, text, length))
    w::ui_window_set_text(c, text, length);
}

void window_set_text_size(WrenVM* vm) {
  u32 c;
  float v;
  if (kind_number(vm, k::window, "UIWindow.set_text_size", c, v)) w::ui_window_set_text_size(c, v);
}

void window_set_title_size(WrenVM* vm) {
  u32 c;
  float v;
  if (kind_number(vm, k::window, "UIWindow.set_title_size", c, v)) w::ui_window_set_title_size(c, v);
}

// The engine setter is a template argument, so each instance is a plain function that fits the
// method table, with no state to carry. The kind message names the whole group because the
// template does not know which method it serves.
template <bool (*Set)(u32, bool)>
void window_set_flag(WrenVM* vm) {
  u32 c;
  // Only a real `true` switches a flag on. A script that passes 1 or a String gets false stored,
  // without an abort.
  if (one_kind(vm, k::window, "UIWindow's flag setters", c)) Set(c, truthy(vm, 2));
}

template <bool (*Get)(u32)>
void window_get_flag(WrenVM* vm) {
  u32 c;
  if (one_kind(vm, k::window, "UIWindow's flag getters", c)) wrenSetSlotBool(vm, 0, Get(c));
}

void window_set_collapsible(WrenVM* vm) {
  u32 c;
  if (!one_kind(vm, k::window, "UIWindow.set_collapsible", c)) return;
  // This setter is strict, so it cannot use window_set_flag: anything but a Bool aborts and leaves
  // the setting as it was.
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_BOOL) {
    abort_fiber(vm, "expected a Bool argument for collapsible");
    return;
  }
  w::ui_window_set_collapsible(c, wrenGetSlotBool(vm, 2));
}

void window_close(WrenVM* vm) {
  u32 c;
  if (one_kind(vm, k::window, "UIWindow.close", c)) w::ui_window_close(c);
}

// --- check -------------------------------------------------------------------------

void check_create(WrenVM* vm) { create_with(vm, w::ui_create_check); }

// The Bool test guards wrenGetSlotBool, which must not be called on another type. A slot of
// another type aborts without changing the check.
void check_set_state(WrenVM* vm) {
  u32 c;
  if (!one_kind(vm, k::check, "UICheck.set_state", c)) return;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_BOOL) {
    abort_fiber(vm, "set state requires a bool for the second arg.");
    return;
  }
  w::ui_check_set_state(c, wrenGetSlotBool(vm, 2));
}

// --- image -------------------------------------------------------------------------

// Whether slot `slot` holds a number that reads as a handle of some tag (its
// low 32 bits are then a handle, whatever the tag).
bool tagged_number(WrenVM* vm, int slot) {
  uint32_t tag = 0, handle = 0;
  // The type test has to come first, because wrenGetSlotDouble requires a number in the slot.
  return wrenGetSlotType(vm, slot) == WREN_TYPE_NUM && split_handle(wrenGetSlotDouble(vm, slot), tag, handle);
}

void image_create(WrenVM* vm) { create_with(vm, w::ui_create_image); }

// Control, image and flags are read in that order and the engine is called last, so a bad flags
// argument leaves the old image in place.
void image_set_image(WrenVM* vm) {
  u32 c;
  if (!one_kind(vm, k::image, "UIImage.set_image", c)) return;
  // A number of another tag aborts, and its low 32 bits are taken all the same.
  const HandleRead image = read_handle_strict_or_0(vm, 2, HandleTag::image, "invalid image");
  // Returns for a slot with no readable handle at all, such as a String. A number tagged as
  // something else goes on to the liveness test with its low 32 bits.
  if (!image.ok && !tagged_number(vm, 2)) return;
  // The control draws the image every frame: one that is gone is refused now.
  vexa::render::Render* r = vexa::runtime::game::render;
  // A handle of 0 skips this test and is passed on as no image. With no renderer, every nonzero
  // handle counts as gone.
  if (image.handle && !(r && vexa::render::valid_image(r, image.handle))) {
    // If the read itself failed, the fiber already carries that abort, so a second one is raised
    // only for a well-formed image handle that is no longer live.
    if (image.ok) abort_fiber(vm, "invalid image");
    return;
  }
  int64_t flags = 0;
  // The allowed range is exactly that of a u32, so the cast below loses nothing.
  if (!args::integer(vm, 3, 0, UINT32_MAX, "flags", flags)) return;
  w::ui_image_set_image(c, image.handle, (u32)flags);
}

void image_get_image(WrenVM* vm) {
  u32 c;
  if (!one_kind(vm, k::image, "UIImage.get_image", c)) return;
  const u32 image = w::ui_image_get_image(c);
  // The image is tagged again on the way out, so it has the form that set_image reads. No image
  // becomes the number 0.
  if (image) {
    set_handle_slot(vm, 0, HandleTag::image, image);
  } else {
    wrenSetSlotDouble(vm, 0, 0);
  }
}

// Follows the same rules as image_set_image: a slot that is no handle stops the call, a handle of
// another tag continues with its low 32 bits, and 0 is passed on without a liveness test.
void image_set_material(WrenVM* vm) {
  u32 c;
  if (!one_kind(vm, k::image, "UIImage.set_material", c)) return;
  const HandleRead m = read_handle_strict_or_0(vm, 2, HandleTag::mat, "invalid material");
  if (!m.ok && !tagged_number(vm, 2)) return;
  vexa::render::Render* r = vexa::runtime::game::render;
  if (m.handle && !(r && vexa::render::valid_material(r, m.handle))) {
    // As for images, the abort is raised only if the read has not already raised one.
    if (m.ok) abort_fiber(vm, "invalid material");
    return;
  }
  w::ui_image_set_material(c, m.handle);
}

// All four numbers are read before the engine is called, so a bad one never leaves a half-changed
// rectangle. Only ui_number's range applies, so coordinates outside 0 to 1 pass.
void image_set_uv(WrenVM* vm) {
  u32 c;
  float uv[4];
  if (!one_kind(vm, k::image, "UIImage.set_uv", c)) return;
  // The names are in slot order and appear in the messages: i = 3 reads slot 5, and a String there
  // gives "y1 must be a number".
  static const char* const kNames[] = {"x0", "y0", "x1", "y1"};
  for (int i = 0; i < 4; ++i)
    if (!ui_number(vm, 2 + i, kNames[i], uv[i])) return;
  w::ui_image_set_uv(c, uv);
}

void image_set_angle(WrenVM* vm) {
  u32 c;
  float v;
  if (kind_number(vm, k::image, "UIImage.set_angle", c, v)) w::ui_image_set_angle(c, v);
}

// --- progress ----------------------------------------------------------------------

void progress_create(WrenVM* vm) { create_with(vm, w::ui_create_progress); }

// The value is not clamped to 0 to 1 here; it only has to pass ui_number's range.
void progress_set_progress(WrenVM* vm) {
  u32 c;
  float v;
  if (kind_number(vm, k::progress, "UIProgress.set_progress", c, v)) w::ui_progress_set_progress(c, v);
}

}  // namespace

// --- shared bindings ---------------------------------------------------------------

void shared_set_color(WrenVM* vm) {
  // The count passed to kind_arg must match this array. The else branch below takes every accepted
  // kind but button to be an image, so a kind added here needs a branch of its own.
  static const vexa::ID32 kKinds[] = {k::button, k::image};
  u32 c;
  float color[4];
  if (!kind_arg(vm, 1, kKinds, 2, "set_color", c)) return;
  // The result is ignored on purpose of the shared colour rule: after an abort the fallback colour
  // is stored, as for panels.
  color_arg(vm, 2, color);
  if (kind_of(c) == k::button) {
    w::ui_button_set_color(c, color);
  } else {
    w::ui_image_set_color(c, color);
  }
}

void shared_get_color(WrenVM* vm) {
  static const vexa::ID32 kKinds[] = {k::button, k::image};
  u32 c;
  if (!kind_arg(vm, 1, kKinds, 2, "get_color", c)) return;
  float color[4] = {0, 0, 0, 0};
  // The engine getter is chosen by kind, and slot 0 is written only if it reports success.
  const bool ok = kind_of(c) == k::button ? w::ui_button_get_color(c, color) : w::ui_image_get_color(c, color);
  if (ok) set_color_result(vm, color);
}

// One function stands behind getters of four classes and cannot tell which class was called, so
// the control's kind alone picks the value. Calling UIButton.get_text_size with a scroll control
// therefore returns its vertical scroll.
void shared_get_text_size(WrenVM* vm) {
  static const vexa::ID32 kKinds[] = {k::button, k::label, k::scroll, k::slider};
  u32 c;
  if (!kind_arg(vm, 1, kKinds, 4, "get_text_size, get_scroll_v and get_min", c)) return;
  const vexa::ID32 kind = kind_of(c);
  // kind_arg has limited the kind to the four tested below, so one of them replaces this 0. A kind
  // added to the array without its own line would read as 0.
  f32 v = 0;
  if (kind == k::button) v = w::ui_button_get_text_size(c);
  if (kind == k::label) v = w::ui_label_get_text_size(c);
  if (kind == k::scroll) v = w::ui_scroll_get_scroll_v(c);
  if (kind == k::slider) v = w::ui_slider_get_min(c);
  wrenSetSlotDouble(vm, 0, (double)v);
}

// Works like shared_get_text_size, with the control's kind choosing between progress, horizontal
// scroll and slider value. The message lists all three method names because any of them may have
// been called.
void shared_get_progress(WrenVM* vm) {
  static const vexa::ID32 kKinds[] = {k::progress, k::scroll, k::slider};
  u32 c;
  if (!kind_arg(vm, 1, kKinds, 3, "get_progress, get_scroll_h and get_value", c)) return;
  const vexa::ID32 kind = kind_of(c);
  f32 v = 0;
  if (kind == k::progress) v = w::ui_progress_get_progress(c);
  if (kind == k::scroll) v = w::ui_scroll_get_scroll_h(c);
  if (kind == k::slider) v = w::ui_slider_get_value(c);
  wrenSetSlotDouble(vm, 0, (double)v);
}

namespace {

// Shared by the alignment setters and getters, which both treat whatever is not a button as a
// label. A third kind would need changes in both templates.
const vexa::ID32 kAlignKinds[] = {k::button, k::label};

// Takes one engine setter per kind as template arguments, so the horizontal and vertical setters
// share the same checks and differ only in the functions and the method name they supply.
template <bool (*Button)(u32, u8), bool (*Label)(u32, u8)>
void set_align_of(WrenVM* vm, const char* method) {
  u32 c;
  u8 align = 0;
  // `method` is used only for the kind message; a bad alignment is reported by align_arg under the
  // name "alignment".
  if (!kind_arg(vm, 1, kAlignKinds, 2, method, c) || !align_arg(vm, 2, align)) return;
  if (kind_of(c) == k::button) {
    Button(c, align);
  } else {
    Label(c, align);
  }
}

template <u8 (*Button)(u32), u8 (*Label)(u32)>
void get_align_of(WrenVM* vm, const char* method) {
  u32 c;
  if (!kind_arg(vm, 1, kAlignKinds, 2, method, c)) return;
  const u8 align = kind_of(c) == k::button ? Button(c) : Label(c);
  // The byte is read as signed, which undoes the masking in align_arg for small negative values:
  // 255 goes out as -1 and 2 stays 2, but 200 goes out as -56.
  wrenSetSlotDouble(vm, 0, (double)(int8_t)align);
}

}  // namespace

// This wrapper and the three after it give the templates the one-argument form that a method table
// needs, and supply the name for the kind message.
void shared_set_align(WrenVM* vm) {
  set_align_of<w::ui_button_set_align, w::ui_label_set_align>(vm, "set_align");
}
void shared_get_align(WrenVM* vm) {
  get_align_of<w::ui_button_get_align, w::ui_label_get_align>(vm, "get_align");
}
void shared_set_align_vertical(WrenVM* vm) {
  set_align_of<w::ui_button_set_align_vertical, w::ui_label_set_align_vertical>(vm, "set_align_vertical");
}
void shared_get_align_vertical(WrenVM* vm) {
  get_align_of<w::ui_button_get_align_vertical, w::ui_label_get_align_vertical>(vm, "get_align_vertical");
}

// A label's own colour and a window's text colour share this setter. As in the other colour
// setters, a bad List aborts and the fallback colour is still stored.
void shared_set_text_color(WrenVM* vm) {
  static const vexa::ID32 kKinds[] = {k::label, k::window};
  u32 c;
  float color[4];
  if (!kind_arg(vm, 1, kKinds, 2, "set_color and set_text_color", c)) return;
  color_arg(vm, 2, color);
  if (kind_of(c) == k::label) {
    w::ui_label_set_color(c, color);
  } else {
    w::ui_window_set_text_color(c, color);
  }
}

void shared_get_state(WrenVM* vm) {
  static const vexa::ID32 kKinds[] = {k::check, k::window};
  u32 c;
  if (!kind_arg(vm, 1, kKinds, 2, "get_state and get_bring_to_front", c)) return;
  // The window branch returns the bring-to-front flag, so UICheck.get_state called with a window
  // gives that flag and does not abort.
  wrenSetSlotBool(vm, 0, kind_of(c) == k::check ? w::ui_check_get_state(c) : w::ui_window_get_bring_to_front(c));
}

// Each signature must match the script's declaration exactly, with one underscore per argument.
// The control is an argument of a static method, so it is counted too: set_text(_,_) has the
// control in slot 1 and the text in slot 2. The table can be linked from the lookup only because
// the header declares it extern; a const at namespace scope is otherwise private to its file.
const MethodEntry kButtonMethods[] = {
    {"create(_)", button_create},
    {"set_text(_,_)", button_set_text},
    {"get_text(_)", button_get_text},
    {"set_font(_,_)", button_set_font},
    {"get_font(_)", button_get_font},
    {"set_color(_,_)", shared_set_color},
    {"get_color(_)", shared_get_color},
    {"set_text_size(_,_)", button_set_text_size},
    {"get_text_size(_)", shared_get_text_size},
    {"set_align(_,_)", shared_set_align},
    {"get_align(_)", shared_get_align},
    {"set_align_vertical(_,_)", shared_set_align_vertical},
    {"get_align_vertical(_)", shared_get_align_vertical},
    {"get_render_text(_)", button_get_render_text},
};
// Computed here because the header declares the array without a size, so sizeof works only after
// the definition. A new row is counted without further edits.
const int kButtonMethodCount = (int)(sizeof(kButtonMethods) / sizeof(kButtonMethods[0]));

// set_border takes the control, the width and the colour in slots 1 to 3; set_radius takes the
// control and two Lists.
const MethodEntry kPanelMethods[] = {
    {"create(_)", panel_create},
    {"set_color(_,_)", panel_set_color},
    {"get_color(_)", panel_get_color},
    {"set_border(_,_,_)", panel_set_border},
    {"set_radius(_,_,_)", panel_set_radius},
};
const int kPanelMethodCount = (int)(sizeof(kPanelMethods) / sizeof(kPanelMethods[0]));

// Most flags use the two templates. The exceptions are set_collapsible, which insists on a Bool,
// and get_bring_to_front, which shares its function with UICheck.get_state.
const MethodEntry kWindowMethods[] = {
    {"create(_)", window_create},
    {"set_text(_,_)", window_set_text},
    {"set_text_size(_,_)", window_set_text_size},
    {"set_text_color(_,_)", shared_set_text_color},
    {"set_title_size(_,_)", window_set_title_size},
    {"set_resizable(_,_)", window_set_flag<w::ui_window_set_resizable>},
    {"get_resizable(_)", window_get_flag<w::ui_window_get_resizable>},
    {"set_bring_to_front(_,_)", window_set_flag<w::ui_window_set_bring_to_front>},
    {"get_bring_to_front(_)", shared_get_state},
    {"set_closable(_,_)", window_set_flag<w::ui_window_set_closable>},
    {"get_closable(_)", window_get_flag<w::ui_window_get_closable>},
    {"set_collapsible(_,_)", window_set_collapsible},
    {"get_collapsible(_)", window_get_flag<w::ui_window_get_collapsible>},
    {"set_draggable(_,_)", window_set_flag<w::ui_window_set_draggable>},
    {"get_draggable(_)", window_get_flag<w::ui_window_get_draggable>},
    {"set_collapsed(_,_)", window_set_flag<w::ui_window_set_collapsed>},
    {"get_collapsed(_)", window_get_flag<w::ui_window_get_collapsed>},
    {"close(_)", window_close},
};
const int kWindowMethodCount = (int)(sizeof(kWindowMethods) / sizeof(kWindowMethods[0]));

const MethodEntry kCheckMethods[] = {
    {"create(_)", check_create},
    {"set_state(_,_)", check_set_state},
    {"get_state(_)", shared_get_state},
};
const int kCheckMethodCount = (int)(sizeof(kCheckMethods) / sizeof(kCheckMethods[0]));

// set_uv has five underscores, the control and four coordinates, which fill the slots 1 to 5 that
// image_set_uv reads.
const MethodEntry kImageMethods[] = {
    {"create(_)", image_create},
    {"set_image(_,_,_)", image_set_image},
    {"get_image(_)", image_get_image},
    {"set_material(_,_)", image_set_material},
    {"set_uv(_,_,_,_,_)", image_set_uv},
    {"set_color(_,_)", shared_set_color},
    {"get_color(_)", shared_get_color},
    {"set_angle(_,_)", image_set_angle},
};
const int kImageMethodCount = (int)(sizeof(kImageMethods) / sizeof(kImageMethods[0]));

// set_progress accepts only progress controls, while get_progress goes through the shared getter
// and so accepts scroll and slider controls too.
const MethodEntry kProgressMethods[] = {
    {"create(_)", progress_create},
    {"set_progress(_,_)", progress_set_progress},
    {"get_progress(_)", shared_get_progress},
};
const int kProgressMethodCount = (int)(sizeof(kProgressMethods) / sizeof(kProgressMethods[0]));

}  // namespace vexa::script::ui
