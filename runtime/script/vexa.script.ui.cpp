// The UI control modules ("vexa: ui/..."): the method lookup (one row per
// module and class), the control readers, the kind check and the readers and
// result writers the UI bindings share.
#include "script/vexa.script.ui.h"

#include <cstring>
#include <limits>

#include "render/vexa.render.h"
#include "render/vexa.render.text.h"
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.world.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.h"
#include "world/vexa.world.h"
#include "world/vexa.world.ui.h"
#include "world/vexa.world.ui.kinds.h"

namespace vexa::script::world {

namespace w = vexa::world;

// Tests the tag but not whether the control is still live: a destroyed control still comes back as
// a nonzero handle. A caller that goes on to use the control must check it itself.
u32 control_or_none_from_slot(WrenVM* vm, int slot) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return 0;
  uint32_t tag = 0, handle = 0;
  if (!split_handle(wrenGetSlotDouble(vm, slot), tag, handle)) return 0;
  return tag == (uint32_t)HandleTag::control ? handle : 0;
}

// Each check relies on the one before: slot kind, number, tag, handle, liveness, owning UI. `out`
// starts at 0 and is set only after the last check, so it never carries a half-checked handle.
bool control_from_slot(WrenVM* vm, int slot, u32& out) {
  out = 0;
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    abort_fiber(vm, "invalid control passed in (expected control handle)");
    return false;
  }
  const double value = wrenGetSlotDouble(vm, slot);
  uint32_t tag = 0, handle = 0;
  const bool integral = split_handle(value, tag, handle);
  // Zero is caught before the tag test, because its tag of 0 would fail that test too and be
  // reported as some other handle. The bounds on `value` keep this message for numbers that are
  // themselves about zero.
  if (integral && tag == 0 && handle == 0 && value > -1.0 && value < 1.0) {
    abort_fiber(vm, "invalid control (expected a valid control, got an empty handle)");
    return false;
  }
  if (!integral || tag != (uint32_t)HandleTag::control) {
    abort_fiber(vm, "invalid control (expected a control handle)");
    return false;
  }
  if (handle == 0) {
    abort_fiber(vm, "invalid control (untagged handle is empty)");
    return false;
  }
  // Liveness comes before the UI lookup, so a destroyed control gets its own message and is not
  // reported as one without a UI.
  if (!w::control_valid(handle)) {
    vexa::log::info("dead control = {}\n", handle);
    abort_fiber(vm, "invalid control (it has been destroyed?)");
    return false;
  }
  if (w::get_control_ui(handle) == 0) {
    abort_fiber(vm, "invalid control (no ui found for this control)");
    return false;
  }
  out = handle;
  return true;
}

}  // namespace vexa::script::world

namespace vexa::script::ui {

namespace w = vexa::world;

namespace {

// The counts come from other translation units, so they are not constants here and the table may
// be filled during start-up. Each count must therefore stay a constant expression, as a sizeof
// quotient is, to be set before that happens.
const ClassRow kRows[] = {
    {"vexa: ui/button", "UIButton", kButtonMethods, kButtonMethodCount},
    {"vexa: ui/scroll", "UIScroll", kScrollMethods, kScrollMethodCount},
    {"vexa: ui/list", "UIList", kListMethods, kListMethodCount},
    {"vexa: ui/slider", "UISlider", kSliderMethods, kSliderMethodCount},
    {"vexa: ui/panel", "UIPanel", kPanelMethods, kPanelMethodCount},
    {"vexa: ui/window", "UIWindow", kWindowMethods, kWindowMethodCount},
    {"vexa: ui/check", "UICheck", kCheckMethods, kCheckMethodCount},
    {"vexa: ui/image", "UIImage", kImageMethods, kImageMethodCount},
    {"vexa: ui/progress", "UIProgress", kProgressMethods, kProgressMethodCount},
    {"vexa: ui/text", "UIText", kTextMethods, kTextMethodCount},
    {"vexa: ui/label", "UILabel", kLabelMethods, kLabelMethodCount},
    {"vexa: ui/control", "Control", kControlMethods, kControlMethodCount},
};

// The short name of a kind for messages ("button" of "vexa: ui/button").
const char* kind_name(vexa::ID32 kind) {
  struct Name {
    vexa::ID32 kind;
    const char* name;
  };
  static const Name kNames[] = {
      {w::ui_kind::button, "button"},     {w::ui_kind::panel, "panel"},       {w::ui_kind::window, "window"},
      {w::ui_kind::check, "check"},       {w::ui_kind::image, "image"},       {w::ui_kind::progress, "progress"},
      {w::ui_kind::slider, "slider"},     {w::ui_kind::scroll, "scroll"},     {w::ui_kind::list, "list"},
      {w::ui_kind::label, "label"},       {w::ui_kind::text, "text"},         {w::kControlKindPlain, "control"},
  };
  for (const Name& n : kNames)
    if (n.kind == kind) return n.name;
  // A kind without a row falls back to the engine's lookup of names by id. A missing row changes
  // only the wording of a message, not which kinds are accepted.
  return vexa::names::get_or_unknown(kind);
}

}  // namespace

const ClassRow* class_rows(int* count) {
  *count = (int)(sizeof(kRows) / sizeof(kRows[0]));
  return kRows;
}

// The VM and the static flag play no part in the lookup, so a static and an instance method with
// the same signature would get the same function. A null name or an unknown class gives null.
WrenForeignMethodFn bind_method(WrenVM*, const char* module, const char* class_name, bool, const char* signature) {
  if (!module || !class_name || !signature) return nullptr;
  for (const ClassRow& row : kRows) {
    if (std::strcmp(row.module, module) != 0 || std::strcmp(row.class_name, class_name) != 0) continue;
    // The first row that matches both names ends the search, even if the signature is not in it. A
    // class spread over two rows would lose the methods of the second.
    return find_method(row.methods, row.count, signature);
  }
  return nullptr;
}

// --- readers ---------------------------------------------------------------------

vexa::ID32 kind_of(u32 control) { return w::control_get_type(control); }

// Goes through control_from_slot first, so the kind is read only from a live control. Callers rely
// on the result being one of `kinds` when they branch on kind_of afterwards.
bool kind_arg(WrenVM* vm, int slot, const vexa::ID32* kinds, int count, const char* method, u32& out) {
  if (!world::control_from_slot(vm, slot, out)) return false;
  const vexa::ID32 kind = kind_of(out);
  for (int i = 0; i < count; ++i)
    if (kinds[i] == kind) return true;
  // The accepted kinds, "button or label".
  char wanted[128] = {0};
  for (int i = 0; i < count; ++i) {
    // The length is measured again on each turn rather than summed from snprintf results, which
    // count the characters that did not fit. `used` thus stays at 127 or less, the remaining size
    // never drops below 1, and a long list is cut short.
    const size_t used = std::strlen(wanted);
    // Two kinds give "button or label"; three give "progress, scroll or slider", as only the last
    // index meets i + 1 == count.
    std::snprintf(wanted + used, sizeof(wanted) - used, "%s%s", i == 0 ? "" : (i + 1 == count ? " or " : ", "),
                  kind_name(kinds[i]));
  }
  abort_fiberf(vm, "%s expects a %s control, control `%u` is a %s", method, wanted, out, kind_name(kind));
  // control_from_slot has already stored the handle, so it is cleared again for the failed kind
  // check.
  out = 0;
  return false;
}

// `make` runs only for an entity that passed both checks. After an abort slot 0 is left unwritten.
void create_with(WrenVM* vm, u32 (*make)(u32 entity)) {
  w::Entity e;
  if (!world::entity_arg(vm, 1, "entity", e)) return;
  // The engine treats a control on an entity without a UI as a broken invariant.
  if (!w::ui_has(e.id)) {
    abort_fiber(vm, "Entity doesn't have a UI attached?");
    return;
  }
  set_control_or_0(vm, make(e.id));
}

bool ui_number(WrenVM* vm, int slot, const char* what, float& out) {
  out = 0;
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    abort_fiberf(vm, "%s must be a number", what);
    return false;
  }
  const double v = wrenGetSlotDouble(vm, slot);
  // The range is tested on the double, before narrowing, and in negated form so that NaN fails as
  // well. The limits are spelled out in the message, so they must change together with
  // kUIAssetMaxCoordinate.
  if (!(v >= -(double)w::kUIAssetMaxCoordinate && v <= (double)w::kUIAssetMaxCoordinate)) {
    abort_fiberf(vm, "%s must be a number from -1000000 to 1000000", what);
    return false;
  }
  out = (float)v;
  return true;
}

bool ui_float(WrenVM* vm, int slot, const char* what, float& out) {
  out = 0;
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    abort_fiberf(vm, "%s must be a number", what);
    return false;
  }
  const double v = wrenGetSlotDouble(vm, slot);
  constexpr double kMax = std::numeric_limits<float>::max();
  // Converting a double beyond the float range is undefined in C++, so such values are replaced
  // before the cast: 1e39 becomes infinity and -1e39 becomes minus infinity. NaN fails both
  // comparisons and passes through as NaN.
  out = v > kMax ? std::numeric_limits<float>::infinity()
                 : v < -kMax ? -std::numeric_limits<float>::infinity() : (float)v;
  return true;
}

// The range is tested after the List is read, so `out` may already hold numbers when this returns
// false. Callers must go by the result.
bool ui_number4(WrenVM* vm, int slot, const char* what, float out[4]) {
  if (!args::float4(vm, slot, out)) return false;
  for (int i = 0; i < 4; ++i) {
    if (!(out[i] >= -w::kUIAssetMaxCoordinate && out[i] <= w::kUIAssetMaxCoordinate)) {
      abort_fiberf(vm, "%s must be numbers from -1000000 to 1000000", what);
      return false;
    }
  }
  return true;
}

// No range check is made here, unlike in ui_number4. Callers may ignore the result, since `out` is
// always filled.
bool color_arg(WrenVM* vm, int slot, float out[4]) {
  static constexpr float kFallback[4] = {0, 0, 0, 1};
  return args::float4(vm, slot, out, args::Elements::as_numbers, kFallback);
}

bool font_arg(WrenVM* vm, int slot, u32& out) {
  out = render::font_from_slot(vm, slot);
  // Without a renderer the result is false and nothing is aborted here; `out` may then be nonzero,
  // so only the result counts.
  vexa::render::Render* r = vexa::runtime::game::render;
  // font_from_slot has aborted for every font that is not live.
  return out != 0 && r && vexa::render::valid_font(r, out);
}

bool align_arg(WrenVM* vm, int slot, u8& out) {
  int64_t value = 0;
  // The range admits both signed and unsigned 32-bit values, and the mask then keeps one byte: -1
  // becomes 255 and 258 becomes 2.
  if (!args::integer(vm, slot, INT32_MIN, UINT32_MAX, "alignment", value)) return false;
  out = (u8)((uint64_t)value & 0xFFu);
  return true;
}

// Reads the VM's string object directly to get its bytes and length without a copy. `text` points
// into that string, so it is good only while the VM keeps the string alive. On failure neither
// output is written.
bool text_arg(WrenVM* vm, int slot, const char*& text, uint32_t& length) {
  const Value v = vm->apiStack[slot];
  if (!IS_STRING(v)) {
    abort_fiber(vm, "expected a String for set_text");
    return false;
  }
  if (!args::text_length(vm, AS_STRING(v)->length)) return false;
  text = AS_STRING(v)->value;
  length = AS_STRING(v)->length;
  return true;
}

// The type is tested first because wrenGetSlotBool requires a Bool in the slot.
bool truthy(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot); }

// --- results -----------------------------------------------------------------------

void set_control_or_0(WrenVM* vm, u32 control) {
  if (control) {
    set_handle_slot(vm, 0, HandleTag::control, control);
  } else {
    // In Wren the number 0 counts as true in a condition, so a script has to compare this result
    // with 0.
    wrenSetSlotDouble(vm, 0, 0);
  }
}

// Unlike the number 0, null is false in a Wren condition, so a script can test this result
// directly.
void set_control_or_null(WrenVM* vm, u32 control) {
  if (control) {
    set_handle_slot(vm, 0, HandleTag::control, control);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

void set_color_result(WrenVM* vm, const float color[4]) { render::set_list_result(vm, color, 4); }

}  // namespace vexa::script::ui
