// Class `Text`: a render text on an entity, drawn in its world's render set
// where the entity's transform puts it. Its string (direct or through the
// localization tables with arguments), size, style, font, colour, styled
// glyph ranges, alignment in a bounds rectangle, measuring and point tests.
//
// Every method but create, destroy and has needs an entity with a text: the
// store is never asked about a text that is not there.
#include <cstring>
#include "render/vexa.render.text.h"

#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.world.h"
#include "vexa.names.h"
#include "vexa.runtime.h"
#include "vx/memory.h"
#include "world/vexa.world.text.h"

namespace vexa::script::world {

namespace w = vexa::world;

namespace {

// Sizes the id array in text_set_loc_with_args. The error message there spells out 16 by itself,
// so change both together.
constexpr int kMaxLocArgs = 16;

// An entity with a text in slot 1.
bool text_arg(WrenVM* vm, w::Entity& e) {
  // Fills `e`, which the text test below needs. A missing text is reported here, so callers only
  // have to return on false.
  if (!entity_arg(vm, 1, "entity", e)) return false;
  if (!w::text_has(e)) {
    abort_fiberf(vm, "entity `%u` has no text", e.id);
    return false;
  }
  return true;
}

// A colour: a List of at least four numbers (elements taken as numbers).
bool color_arg(WrenVM* vm, int slot, float out[4]) {
  // Opaque black, used when the slot holds no usable colour. text_create depends on it because it
  // ignores the result; the other callers stop on false and leave the text as it was.
  static constexpr float kFallback[4] = {0, 0, 0, 1};
  return args::float4(vm, slot, out, args::Elements::as_numbers, kFallback);
}

// A live font (aborting "invalid font! ..." otherwise). The font reader aborts
// for a handle that is not live but still answers its number, so liveness is
// checked here again before any caller uses it.
bool font_arg(WrenVM* vm, int slot, u32& out) {
  out = render::font_from_slot(vm, slot);
  vexa::render::Render* r = vexa::runtime::game::render;
  // The renderer pointer is tested before it is handed to valid_font, so without a renderer no
  // font passes.
  return out != 0 && r && vexa::render::valid_font(r, out);
}

// Gives 0 back as a plain number and not as a tagged handle. The sprite file has a function of the
// same name; the unnamed namespaces keep the two from clashing at link time.
void set_handle_or_0(WrenVM* vm, HandleTag tag, u32 handle) {
  if (handle) {
    set_handle_slot(vm, 0, tag, handle);
  } else {
    wrenSetSlotDouble(vm, 0, 0);
  }
}

void text_create(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  // Handles reach scripts as Wren numbers, so null, a string or an object is turned away here with
  // a hint on where a material comes from.
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_NUM) {
    abort_fiber(vm, "text requires a material instance (i.e from Assets.material())");
    return;
  }
  const HandleRead m = read_handle_lenient(vm, 2, HandleTag::mat, "invalid material");
  if (!m.ok) return;
  // A text without a live material has no geometry and never draws: it is
  // refused instead of being attached.
  if (m.handle == 0) {
    abort_fiber(vm, "text requires a material instance (i.e from Assets.material())");
    return;
  }
  vexa::render::Render* r = vexa::runtime::game::render;
  // A non-zero handle can still name a material that is gone, so the renderer has the last word.
  // `r` is tested first because valid_material works on it.
  if (!r || !vexa::render::valid_material(r, m.handle)) {
    abort_fiber(vm, "invalid material");
    return;
  }
  double size = 0;
  u32 font = 0;
  float color[4];
  // Width and height have no place here: a text takes one size, kept as a double. A bad size or a
  // font that is not live ends the call before the colour is looked at.
  if (!args::number(vm, 3, "size", size) || !font_arg(vm, 4, font)) return;
  // A colour that is no List of four numbers aborts the fiber, and the text
  // is made all the same, black and opaque.
  color_arg(vm, 5, color);
  // A second text is refused, not swapped in. The test sits after the argument checks, so a bad
  // size or font is reported before this.
  if (w::text_has(e)) {
    abort_fiberf(vm, "entity `%u` already has a text", e.id);
    return;
  }
  if (!w::text_create(e, m.handle, size, font, color)) abort_fiberf(vm, "a text could not be made for entity `%u`", e.id);
}

// No text means nothing to do and no abort, so a script may call this without asking `has` first.
void text_destroy(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e) && w::text_has(e)) w::text_destroy(e);
}

void text_has(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) wrenSetSlotBool(vm, 0, w::text_has(e));
}

void text_set_size(WrenVM* vm) {
  w::Entity e;
  double size = 0;
  // The size stays a double up to the store call, so 12.1 is not rounded to a float here.
  if (text_arg(vm, e) && args::number(vm, 2, "size", size)) w::text_set_size(e, size);
}

void text_get_size(WrenVM* vm) {
  w::Entity e;
  if (text_arg(vm, e)) wrenSetSlotDouble(vm, 0, w::text_get_size(e));
}

void text_set_style(WrenVM* vm) {
  w::Entity e;
  int64_t style = 0;
  // The limits are those of a u32, so the cast loses nothing. The value is read as int64_t because
  // an int32_t could not hold the upper limit, 4294967295.
  if (text_arg(vm, e) && args::integer(vm, 2, 0, UINT32_MAX, "style", style)) w::text_set_style(e, (u32)style);
}

void text_get_style(WrenVM* vm) {
  w::Entity e;
  if (text_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)w::text_get_style(e));
}

// The count is signed, and this function adds no lower limit of its own; the store gives a
// negative count its meaning.
void text_set_max_visible(WrenVM* vm) {
  w::Entity e;
  int32_t count = 0;
  if (text_arg(vm, e) && args::int32(vm, 2, "max visible", count)) w::text_set_max_visible(e, count);
}

void text_get_max_visible(WrenVM* vm) {
  w::Entity e;
  if (text_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)w::text_get_max_visible(e));
}

void text_set_font(WrenVM* vm) {
  w::Entity e;
  u32 font = 0;
  if (text_arg(vm, e) && font_arg(vm, 2, font)) w::text_set_font(e, font);
}

void text_get_font(WrenVM* vm) {
  w::Entity e;
  // The font goes back as a plain number, without set_handle_slot and a tag as the geometry and
  // render text getters use.
  if (text_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)w::text_get_font(e));
}

void text_set_color(WrenVM* vm) {
  w::Entity e;
  float color[4];
  if (text_arg(vm, e) && color_arg(vm, 2, color)) w::text_set_color(e, color);
}

void text_get_color(WrenVM* vm) {
  w::Entity e;
  float color[4] = {0, 0, 0, 0};
  if (text_arg(vm, e) && w::text_get_color(e, color)) render::set_list_result(vm, color, 4);
}

void text_set_text_buffer(WrenVM* vm) {
  w::Entity e;
  const char* bytes = nullptr;
  uint32_t length = 0;
  // text_length can refuse the length before the store sees the string. The length travels with
  // the bytes, so the store does not have to look for a zero byte to find the end.
  if (!text_arg(vm, e) || !args::string(vm, 2, "text", bytes, length) || !args::text_length(vm, length)) return;
  w::text_set_text_buffer(e, bytes, length);
}

void text_set_loc(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 space = 0, key = 0;
  if (!text_arg(vm, e) || !name_arg(vm, 2, "space", true, space)) return;
  // A null key clears the text.
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_NULL && !name_arg(vm, 3, "key", true, key)) return;
  // After a null key, `key` is still 0, and that 0 is what tells the store to clear. The space is
  // read before the key, so a clearing call has to pass one too.
  w::text_set_loc(e, space, key);
}

void text_set_loc_with_args(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 space = 0, key = 0;
  if (!text_arg(vm, e) || !name_arg(vm, 2, "space", true, space)) return;
  // Clearing belongs to `set_loc`, so a null key is an error here and does not drop the arguments
  // silently.
  if (wrenGetSlotType(vm, 3) == WREN_TYPE_NULL) {
    abort_fiber(vm, "invalid usage, use set_loc without args for clearing loc!");
    return;
  }
  if (!name_arg(vm, 3, "key", true, key)) return;
  ObjList* list = args::list(vm, 4, "arguments");
  if (!list) return;
  // Must come before the loop, which writes into a fixed array: 16 arguments fit, 17 are refused.
  if (list->elements.count > kMaxLocArgs) {
    abort_fiber(vm, "arguments to the localization key has a max of 16 args!");
    return;
  }
  vexa::ID32 ids[kMaxLocArgs];
  const int count = list->elements.count;
  for (int i = 0; i < count; ++i) {
    const Value v = list->elements.data[i];
    // AS_STRING is an unchecked cast, so each element has to pass this test first. One element
    // that is no string ends the call with the text unchanged.
    if (!IS_STRING(v)) {
      abort_fiber(vm, "arguments to the localization key must be strings!");
      return;
    }
    // Arguments are handed over as ID32s, not as text. id32 is used and not hash32 because it also
    // records the string in the name registry.
    ids[i] = vexa::id32(AS_STRING(v)->value, AS_STRING(v)->length);
  }
  // An empty list gets this far with a count of 0; `ids` then holds no values and must not be
  // read.
  w::text_set_loc_with_args(e, space, key, ids, count);
}

void text_get_text(WrenVM* vm) {
  w::Entity e;
  if (!text_arg(vm, e)) return;
  u32 length = 0;
  const char* text = w::text_get_text(e, &length);
  // A null from the store becomes an empty string, with the length forced to 0 to match.
  // wrenSetSlotBytes copies the bytes, so the script's string does not depend on the store's
  // buffer afterwards.
  wrenSetSlotBytes(vm, 0, text ? text : "", text ? length : 0);
}

void text_commit(WrenVM* vm) {
  w::Entity e;
  if (text_arg(vm, e)) w::text_commit(e);
}

void text_attr_clear(WrenVM* vm) {
  w::Entity e;
  if (text_arg(vm, e)) w::text_attr_clear(e);
}

void text_set_attr(WrenVM* vm) {
  w::Entity e;
  int32_t first = 0, count = 0;
  const char* name = nullptr;
  uint32_t length = 0;
  // The value in slot 5 is not read yet, because its type depends on the attribute: a number for
  // size, a List for color, a font for font. An empty attribute name ends the call without a
  // change.
  if (!text_arg(vm, e) || !args::int32(vm, 2, "first glyph", first) || !args::int32(vm, 3, "glyph count", count) ||
      !args::string(vm, 4, "attribute", name, length) || length == 0)
    return;
  // The name is only compared, so hash32 is enough and nothing is added to the name registry. A
  // name that matches none of the three branches changes nothing.
  const vexa::ID32 attr = vexa::hash32(name, length);
  if (attr == vexa::hash32("size")) {
    double size = 0;
    if (args::number(vm, 5, "size", size)) w::text_set_attr_size(e, first, count, size);
  } else if (attr == vexa::hash32("color")) {
    float color[4];
    if (color_arg(vm, 5, color)) w::text_set_attr_color(e, first, count, color);
  } else if (attr == vexa::hash32("font")) {
    u32 font = 0;
    if (font_arg(vm, 5, font)) w::text_set_attr_font(e, first, count, font);
  }
}

// An alignment code: a 32-bit integer whose low byte is kept as a signed
// 8-bit code (300 keeps 44).
bool align_arg(WrenVM* vm, int slot, const char* what, u8& out) {
  int64_t code = 0;
  if (!args::integer(vm, slot, INT32_MIN, INT32_MAX, what, code)) return false;
  // The unsigned cast gives negative codes a fixed bit pattern: -1 becomes 0xFFFFFFFF and is kept
  // as 255.
  out = (u8)((uint32_t)code & 0xFFu);
  return true;
}

void text_set_align_both(WrenVM* vm) {
  w::Entity e;
  u8 h = 0, v = 0;
  // Both codes are read before the store is called, so a bad vertical code leaves the horizontal
  // one unchanged too.
  if (text_arg(vm, e) && align_arg(vm, 2, "horizontal", h) && align_arg(vm, 3, "vertical", v))
    w::text_set_align_and_vertical(e, h, v);
}

void text_set_align(WrenVM* vm) {
  w::Entity e;
  u8 h = 0;
  if (text_arg(vm, e) && align_arg(vm, 2, "horizontal", h)) w::text_set_align(e, h);
}

void text_get_align(WrenVM* vm) {
  w::Entity e;
  // The int8_t cast has to come before the double: a byte of 255 then reads as -1 and 200 as -56,
  // where a direct conversion would give 255 and 200.
  if (text_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)(int8_t)w::text_get_align(e));
}

void text_set_align_vertical(WrenVM* vm) {
  w::Entity e;
  u8 v = 0;
  if (text_arg(vm, e) && align_arg(vm, 2, "vertical", v)) w::text_set_align_vertical(e, v);
}

void text_get_align_vertical(WrenVM* vm) {
  w::Entity e;
  if (text_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)(int8_t)w::text_get_align_vertical(e));
}

void text_set_bounds(WrenVM* vm) {
  w::Entity e;
  float b[4];
  if (!text_arg(vm, e)) return;
  // All four values are collected before the store is called, so a bad third number does not leave
  // half-changed bounds. Slots 2 to 5 share the name "bounds" in errors.
  for (int i = 0; i < 4; ++i)
    if (!args::number(vm, 2 + i, "bounds", b[i])) return;
  w::text_set_bounds(e, b);
}

void text_get_bounds(WrenVM* vm) {
  w::Entity e;
  float b[4] = {0, 0, 0, 0};
  if (text_arg(vm, e) && w::text_get_bounds(e, b)) render::set_list_result(vm, b, 4);
}

void text_get_render_text(WrenVM* vm) {
  w::Entity e;
  if (text_arg(vm, e)) set_handle_or_0(vm, HandleTag::text, w::text_get_render_text(e));
}

void text_get_geometry(WrenVM* vm) {
  w::Entity e;
  if (text_arg(vm, e)) set_handle_or_0(vm, HandleTag::geo, w::text_get_geometry(e));
}

void text_get_extents(WrenVM* vm) {
  w::Entity e;
  int32_t first = 0, count = 0;
  float out[4] = {0, 0, 0, 0};
  if (!text_arg(vm, e) || !args::int32(vm, 2, "first glyph", first) || !args::int32(vm, 3, "glyph count", count))
    return;
  // The outcome is not tested, unlike in text_get_bounds: a result is set either way, and `out`
  // starts at zero so that it holds defined numbers even if the store writes nothing.
  w::text_get_extents(e, first, count, out);
  render::set_list_result(vm, out, 4);
}

void text_contains(WrenVM* vm) {
  w::Entity e;
  float x = 0, y = 0;
  if (text_arg(vm, e) && args::number(vm, 2, "x", x) && args::number(vm, 3, "y", y))
    wrenSetSlotBool(vm, 0, w::text_contains(e, x, y));
}

}  // namespace

// The argument count tells the two `set_align` entries apart: three set both directions, two only
// the horizontal one. Each signature must have as many underscores as its function reads slots, so
// `set_attr` has five, up to the value in slot 5.
const MethodEntry kTextMethods[] = {
    {"create(_,_,_,_,_)", text_create},
    {"destroy(_)", text_destroy},
    {"has(_)", text_has},
    {"set_size(_,_)", text_set_size},
    {"get_size(_)", text_get_size},
    {"set_style(_,_)", text_set_style},
    {"get_style(_)", text_get_style},
    {"set_max_visible(_,_)", text_set_max_visible},
    {"get_max_visible(_)", text_get_max_visible},
    {"set_font(_,_)", text_set_font},
    {"get_font(_)", text_get_font},
    {"set_color(_,_)", text_set_color},
    {"get_color(_)", text_get_color},
    {"set_text_buffer(_,_)", text_set_text_buffer},
    {"set_loc(_,_,_)", text_set_loc},
    {"set_loc_with_args(_,_,_,_)", text_set_loc_with_args},
    {"get_text(_)", text_get_text},
    {"commit(_)", text_commit},
    {"attr_clear(_)", text_attr_clear},
    {"set_attr(_,_,_,_,_)", text_set_attr},
    {"set_align(_,_,_)", text_set_align_both},
    {"set_align(_,_)", text_set_align},
    {"get_align(_)", text_get_align},
    {"set_align_vertical(_,_)", text_set_align_vertical},
    {"get_align_vertical(_)", text_get_align_vertical},
    {"set_bounds(_,_,_,_,_)", text_set_bounds},
    {"get_bounds(_)", text_get_bounds},
    {"get_render_text(_)", text_get_render_text},
    {"get_geometry(_)", text_get_geometry},
    {"get_extents(_,_,_)", text_get_extents},
    {"contains(_,_,_)", text_contains},
};
const int kTextMethodCount = (int)(sizeof(kTextMethods) / sizeof(kTextMethods[0]));

}  // namespace vexa::script::world
