#pragma once
// The engine half of the UI control script modules ("vexa: ui/button" to
// "vexa: ui/control"), one class of static methods per control kind, and the
// control readers every binding that takes a control shares (the UI control
// classes, and `UI` of "vexa: world"). Files:
//   vexa.script.ui.cpp          lookup table, control and kind readers
//   vexa.script.ui.control.cpp  Control ("vexa: ui/control")
//   vexa.script.ui.kinds.cpp    UIButton, UIPanel, UIWindow, UICheck, UIImage, UIProgress
//   vexa.script.ui.scroll.cpp   UIScroll, UIList, UISlider
//   vexa.script.ui.text.cpp     UIText, UILabel
//
// A control crosses as a tagged handle (tag 22). Every method but the
// creators and the id lookups reads its control first; a control that is not
// live, or that no UI holds, aborts the fiber and the binding returns without
// calling the engine. Methods of one kind check the control's kind as well:
// a control of another kind would be read through another record layout, so
// it aborts (several kinds share some getters, as the table says).
#include <cstdint>

#include "script/vexa.script.args.h"
#include "script/vexa.script.core_modules.h"
#include "script/vexa.script.handles.h"
#include "vexa.types.h"

namespace vexa::script::ui {

WrenForeignMethodFn bind_method(WrenVM* vm, const char* module, const char* class_name, bool is_static,
                                const char* signature);

// One row of the lookup: module, class and that class's signatures.
struct ClassRow {
  const char* module;
  const char* class_name;
  const MethodEntry* methods;
  int count;
};
// The lookup table (for tests): rows in search order.
const ClassRow* class_rows(int* count);

extern const MethodEntry kControlMethods[];
extern const int kControlMethodCount;
extern const MethodEntry kButtonMethods[];
extern const int kButtonMethodCount;
extern const MethodEntry kPanelMethods[];
extern const int kPanelMethodCount;
extern const MethodEntry kWindowMethods[];
extern const int kWindowMethodCount;
extern const MethodEntry kCheckMethods[];
extern const int kCheckMethodCount;
extern const MethodEntry kImageMethods[];
extern const int kImageMethodCount;
extern const MethodEntry kProgressMethods[];
extern const int kProgressMethodCount;
extern const MethodEntry kScrollMethods[];
extern const int kScrollMethodCount;
extern const MethodEntry kListMethods[];
extern const int kListMethodCount;
extern const MethodEntry kSliderMethods[];
extern const int kSliderMethodCount;
extern const MethodEntry kTextMethods[];
extern const int kTextMethodCount;
extern const MethodEntry kLabelMethods[];
extern const int kLabelMethodCount;

// --- shared by the UI binding files -------------------------------------------------

// The control of slot 1 (the control checks), of one of `kinds` (`count`
// kind ids; the check's message names the method). False after an abort.
bool kind_arg(WrenVM* vm, int slot, const vexa::ID32* kinds, int count, const char* method, u32& out);
// The kind of a control read by kind_arg with several kinds.
vexa::ID32 kind_of(u32 control);

// The creator shared by every class: the entity check of slot 1 (argument
// "entity"), the entity must carry a UI, then `make` on it; the new control
// (tag 22) or 0 in slot 0.
void create_with(WrenVM* vm, u32 (*make)(u32 entity));

// Every other number a UI binding takes (positions, sizes, offsets, values):
// a Num that stays finite as a 32-bit float and lies within +-1000000, the
// canvas range the world UI converts to whole units; otherwise aborts with
// "<what> must be a number from -1000000 to 1000000".
bool ui_number(WrenVM* vm, int slot, const char* what, float& out);
// A Num narrowed to a 32-bit float, whatever its size (beyond the float
// range it becomes an infinity); a slot of another kind aborts with "<what>
// must be a number". For values that the world UI keeps as floats only
// (a slider's value, range and step).
bool ui_float(WrenVM* vm, int slot, const char* what, float& out);
// A List of four such numbers (corner radii, smoothness values).
bool ui_number4(WrenVM* vm, int slot, const char* what, float out[4]);

// A colour List [r, g, b, a] (elements taken as numbers); a slot without a
// List aborts with "float4 expected a list as input", a short one with
// "float4 arguments require at least 4 elements (x,y,z,w)". `out` is filled
// either way: after an abort with (0, 0, 0, 1).
bool color_arg(WrenVM* vm, int slot, float out[4]);
// A live font (the font messages of the render bindings otherwise).
bool font_arg(WrenVM* vm, int slot, u32& out);
// An alignment: an integer of which the low 8 bits count.
bool align_arg(WrenVM* vm, int slot, u8& out);
// A String that a text setter requires ("expected a String for set_text"),
// of at most vexa::render::kTextMaxBytes bytes (see args::text_length).
bool text_arg(WrenVM* vm, int slot, const char*& text, uint32_t& length);
// Booleans as the UI bindings read them: only `true` is true, anything else
// (of any kind) false.
bool truthy(WrenVM* vm, int slot);

// The bindings that several classes share, each serving the kinds listed:
//   set_color / get_color          UIButton (text colour), UIImage (tint)
//   get_text_size                  UIButton, UILabel, UIScroll.get_scroll_v, UISlider.get_min
//   get_progress                   UIProgress, UIScroll.get_scroll_h, UISlider.get_value
//   set_align and the other three  UIButton, UILabel
//   set_text_color                 UILabel.set_color, UIWindow.set_text_color
//   get_state                      UICheck.get_state, UIWindow.get_bring_to_front
void shared_set_color(WrenVM* vm);
void shared_get_color(WrenVM* vm);
void shared_get_text_size(WrenVM* vm);
void shared_get_progress(WrenVM* vm);
void shared_set_align(WrenVM* vm);
void shared_get_align(WrenVM* vm);
void shared_set_align_vertical(WrenVM* vm);
void shared_get_align_vertical(WrenVM* vm);
void shared_set_text_color(WrenVM* vm);
void shared_get_state(WrenVM* vm);

// Results: a control (tag 22) or the number 0 / null for none; a new List
// of four colour numbers.
void set_control_or_0(WrenVM* vm, u32 control);
void set_control_or_null(WrenVM* vm, u32 control);
void set_color_result(WrenVM* vm, const float color[4]);

}  // namespace vexa::script::ui

namespace vexa::script::world {

// The control readers of every binding that takes a control.
// control_or_none_from_slot: the low 32 bits of a Num whose bits 32 to 39
// are 22, else 0; never aborts.
u32 control_or_none_from_slot(WrenVM* vm, int slot);
// control_from_slot: a live control that a UI holds. Aborts, in this order,
// with "invalid control passed in (expected control handle)" (not a Num),
// "invalid control (expected a valid control, got an empty handle)" (0),
// "invalid control (expected a control handle)" (another tag),
// "invalid control (untagged handle is empty)" (low bits 0),
// "invalid control (it has been destroyed?)" (not live; logged too) and
// "invalid control (no ui found for this control)"; false then.
bool control_from_slot(WrenVM* vm, int slot, u32& out);

}  // namespace vexa::script::world
