// Classes `UIText` and `UILabel` (modules "vexa: ui/text", "vexa: ui/label"):
// a text entry's text, font, colour, size and alignment, its selection and
// the text Escape restores; a label's text or localized text with
// arguments, font, colours, size, alignment, overflow scrolling, revealed
// glyphs, sizing to its text and text style.
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.ui.h"
#include "script/vexa.script.world.h"
#include "vexa.names.h"
#include "world/vexa.world.ui.h"
#include "world/vexa.world.ui.kinds.h"

namespace vexa::script::ui {

namespace w = vexa::world;
namespace k = vexa::world::ui_kind;

namespace {

// Both helpers check slot 1 against one kind; `method` is the name given for messages. They come
// first in each method's && or || chain, so the other arguments are read only for a control of the
// right kind.
bool entry_arg(WrenVM* vm, const char* method, u32& c) { return kind_arg(vm, 1, &k::text, 1, method, c); }
bool label_arg(WrenVM* vm, const char* method, u32& c) { return kind_arg(vm, 1, &k::label, 1, method, c); }

// Without a text the script gets the plain number 0 and not a tagged handle, so it can compare the
// result with 0.
void set_text_or_0(WrenVM* vm, u32 text) {
  if (text) {
    set_handle_slot(vm, 0, HandleTag::text, text);
  } else {
    wrenSetSlotDouble(vm, 0, 0);
  }
}

// --- text entry --------------------------------------------------------------------

void text_create(WrenVM* vm) { create_with(vm, w::ui_create_text); }

void text_set_text(WrenVM* vm) {
  u32 c;
  const char* text = nullptr;
  uint32_t length = 0;
  // The length travels with the pointer, so the world call need not look for a terminating zero.
  if (entry_arg(vm, "UIText.set_text", c) && text_arg(vm, 2, text, length)) w::ui_text_set_text(c, text, length);
}

void text_get_text(WrenVM* vm) {
  u32 c;
  if (!entry_arg(vm, "UIText.get_text", c)) return;
  const char* text = w::ui_text_get_text(c);
  // wrenSetSlotString needs a real C string, so a null from the world becomes an empty one.
  wrenSetSlotString(vm, 0, text ? text : "");
}

void text_set_font(WrenVM* vm) {
  u32 c, font;
  // The setter runs only if both the control and the font were accepted; otherwise the entry keeps
  // its font.
  if (entry_arg(vm, "UIText.set_font", c) && font_arg(vm, 2, font)) w::ui_text_set_font(c, font);
}

void text_get_font(WrenVM* vm) {
  u32 c;
  if (entry_arg(vm, "UIText.get_font", c)) wrenSetSlotDouble(vm, 0, (double)w::ui_text_get_font(c));
}

void text_set_color(WrenVM* vm) {
  u32 c;
  float color[4];
  if (!entry_arg(vm, "UIText.set_color", c)) return;
  color_arg(vm, 2, color);  // a bad List aborts; its colour is stored all the same, as every colour setter does
  w::ui_text_set_color(c, color);
}

void text_get_color(WrenVM* vm) {
  u32 c;
  float color[4];
  // `color` holds nothing until the world getter fills it, so the result is built only when that
  // getter returns true.
  if (entry_arg(vm, "UIText.get_color", c) && w::ui_text_get_color(c, color)) set_color_result(vm, color);
}

void text_set_text_size(WrenVM* vm) {
  u32 c;
  float v;
  if (entry_arg(vm, "UIText.set_text_size", c) && ui_number(vm, 2, "text size", v)) w::ui_text_set_text_size(c, v);
}

void text_get_text_size(WrenVM* vm) {
  u32 c;
  if (entry_arg(vm, "UIText.get_text_size", c)) wrenSetSlotDouble(vm, 0, (double)w::ui_text_get_text_size(c));
}

// One body for both axes: the table passes the horizontal or the vertical world setter, and the
// message therefore speaks of the alignment setters together.
template <bool (*Set)(u32, u8)>
void text_set_align(WrenVM* vm) {
  u32 c;
  u8 align = 0;
  if (entry_arg(vm, "UIText's alignment setters", c) && align_arg(vm, 2, align)) Set(c, align);
}

template <u8 (*Get)(u32)>
void text_get_align(WrenVM* vm) {
  u32 c;
  // The stored byte is read as signed before widening, so 255 reaches the script as -1 while 0 and
  // 1 stay as they are. Without the int8_t cast the script would see 255.
  if (entry_arg(vm, "UIText's alignment getters", c)) wrenSetSlotDouble(vm, 0, (double)(int8_t)Get(c));
}

void text_select_all(WrenVM* vm) {
  u32 c;
  if (entry_arg(vm, "UIText.select_all", c)) w::ui_text_select_all(c);
}

void text_invalidate(WrenVM* vm) {
  u32 c;
  const char* text = nullptr;
  uint32_t length = 0;
  // The length is needed only for the check by text_length. The world call takes the pointer
  // alone, so the text it sees ends at the first zero byte, unlike in set_text.
  if (entry_arg(vm, "UIText.invalidate", c) && args::string(vm, 2, "text", text, length) &&
      args::text_length(vm, length))
    w::ui_text_invalidate(c, text);
}

// --- label -------------------------------------------------------------------------

void label_create(WrenVM* vm) { create_with(vm, w::ui_create_label); }

void label_set_text(WrenVM* vm) {
  u32 c;
  const char* text = nullptr;
  uint32_t length = 0;
  if (label_arg(vm, "UILabel.set_text", c) && text_arg(vm, 2, text, length)) w::ui_label_set_text(c, text, length);
}

void label_get_text(WrenVM* vm) {
  u32 c;
  if (!label_arg(vm, "UILabel.get_text", c)) return;
  const char* text = w::ui_label_get_text(c);
  // As for the entry, a null text is answered as an empty string.
  wrenSetSlotString(vm, 0, text ? text : "");
}

void label_get_render_text(WrenVM* vm) {
  u32 c;
  // Answers a text handle for the renderer's use, where get_text answers the characters.
  if (label_arg(vm, "UILabel.get_render_text", c)) set_text_or_0(vm, w::ui_label_get_render_text(c));
}

void label_get_text_extents(WrenVM* vm) {
  u32 c;
  int32_t first = 0, count = 0;
  // Both numbers are checked only for fitting an int32; negative values and ranges beyond the text
  // are left to the world call.
  if (!label_arg(vm, "UILabel.get_text_extents", c) || !args::int32(vm, 2, "first glyph", first) ||
      !args::int32(vm, 3, "glyph count", count))
    return;
  float size[2];
  w::ui_label_get_text_extents(c, first, count, size);
  // The script receives the two extents as one list of two numbers.
  render::set_list_result(vm, size, 2);
}

void label_set_font(WrenVM* vm) {
  u32 c, font;
  if (label_arg(vm, "UILabel.set_font", c) && font_arg(vm, 2, font)) w::ui_label_set_font(c, font);
}

void label_get_font(WrenVM* vm) {
  u32 c;
  if (label_arg(vm, "UILabel.get_font", c)) wrenSetSlotDouble(vm, 0, (double)w::ui_label_get_font(c));
}

void label_get_color(WrenVM* vm) {
  u32 c;
  float color[4];
  // Same rule as the entry's colour: no result is built from an array the world did not fill.
  if (label_arg(vm, "UILabel.get_color", c) && w::ui_label_get_color(c, color)) set_color_result(vm, color);
}

void label_set_color_hover(WrenVM* vm) {
  u32 c;
  float color[4];
  if (!label_arg(vm, "UILabel.set_color_hover", c)) return;
  color_arg(vm, 2, color);  // as set_color: a bad List aborts and its colour is stored
  w::ui_label_set_color_hover(c, color);
}

void label_get_color_hover(WrenVM* vm) {
  u32 c;
  float color[4];
  // The hover colour is stored apart from the normal one, and false from the getter leaves slot 0
  // unwritten.
  if (label_arg(vm, "UILabel.get_color_hover", c) && w::ui_label_get_color_hover(c, color))
    set_color_result(vm, color);
}

void label_set_text_size(WrenVM* vm) {
  u32 c;
  if (!label_arg(vm, "UILabel.set_text_size", c)) return;
  // Tested ahead of ui_number so that a value of another type gets this message. The return after
  // the abort keeps the size unchanged.
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_NUM) {
    abort_fiber(vm, "expected a number for the text size");
    return;
  }
  float size;
  if (ui_number(vm, 2, "text size", size)) w::ui_label_set_text_size(c, size);
}

void label_set_overflow_scroll(WrenVM* vm) {
  u32 c;
  int64_t mode = 0;
  float v[3];
  // The mode may be anything from 0 to UINT32_MAX, so the later cast to u32 loses nothing. All
  // four values are read before the label is touched, so one bad argument leaves the old scrolling
  // in place.
  if (!label_arg(vm, "UILabel.set_overflow_scroll", c) || !args::integer(vm, 2, 0, UINT32_MAX, "mode", mode) ||
      !ui_number(vm, 3, "speed", v[0]) || !ui_number(vm, 4, "first delay", v[1]) ||
      !ui_number(vm, 5, "second delay", v[2]))
    return;
  w::ui_label_set_overflow_scroll(c, (u32)mode, v[0], v[1], v[2]);
}

void label_set_loc(WrenVM* vm) {
  u32 c;
  vexa::ID32 space = 0, key = 0;
  if (!label_arg(vm, "UILabel.set_loc", c) || !world::name_arg(vm, 2, "space", true, space)) return;
  // A null key skips name_arg and leaves `key` at 0, which is how a script clears the localized
  // text. Any other value must pass name_arg, or the label stays as it was.
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_NULL && !world::name_arg(vm, 3, "key", true, key)) return;
  w::ui_label_set_loc(c, space, key);
}

void label_set_loc_with_args(WrenVM* vm) {
  u32 c;
  vexa::ID32 space = 0, key = 0;
  if (!label_arg(vm, "UILabel.set_loc_with_args", c) || !world::name_arg(vm, 2, "space", true, space)) return;
  // Clearing belongs to set_loc, so a null key is refused here instead of being turned into 0.
  if (wrenGetSlotType(vm, 3) == WREN_TYPE_NULL) {
    abort_fiber(vm, "invalid usage, use set_loc without args for clearing loc!");
    return;
  }
  if (!world::name_arg(vm, 3, "key", true, key)) return;
  ObjList* list = args::list(vm, 4, "arguments");
  if (!list) return;
  // Must come before the loop: it keeps the writes inside the fixed array `ids`. A list of exactly
  // kLabelMaxArgs elements is accepted. The message spells the limit out, so it has to follow the
  // constant.
  if (list->elements.count > (int)w::kLabelMaxArgs) {
    abort_fiber(vm, "arguments to the localization key has a max of 16 args!");
    return;
  }
  // The ids are gathered here first and handed over in one call, so if the third element is not a
  // string the label keeps its former key and arguments.
  vexa::ID32 ids[w::kLabelMaxArgs];
  const u32 count = (u32)list->elements.count;
  for (u32 i = 0; i < count; ++i) {
    const Value e = list->elements.data[i];
    // AS_STRING is an unchecked cast, so this test has to precede it.
    if (!IS_STRING(e)) {
      abort_fiber(vm, "arguments to the localization key must be strings!");
      return;
    }
    // Each argument is itself passed as a name id, hashed over its full stored length, and not as
    // text to insert.
    ids[i] = vexa::id32(AS_STRING(e)->value, AS_STRING(e)->length);
  }
  // An empty list is valid: the loop does not run and the count passed is 0.
  w::ui_label_set_loc_with_args(c, space, key, ids, count);
}

void label_set_max_visible(WrenVM* vm) {
  u32 c;
  int32_t n = 0;
  // Any int32 passes, negative ones included; their meaning is left to the world call.
  if (label_arg(vm, "UILabel.set_max_visible", c) && args::int32(vm, 2, "count", n)) w::ui_label_set_max_visible(c, n);
}

void label_get_max_visible(WrenVM* vm) {
  u32 c;
  if (label_arg(vm, "UILabel.get_max_visible", c)) wrenSetSlotDouble(vm, 0, (double)w::ui_label_get_max_visible(c));
}

void label_set_auto_size(WrenVM* vm) {
  u32 c;
  int64_t mode = 0;
  // Read as int64_t within 0 to UINT32_MAX, so a negative mode is refused and not wrapped to a
  // large one.
  if (label_arg(vm, "UILabel.set_auto_size", c) && args::integer(vm, 2, 0, UINT32_MAX, "mode", mode))
    w::ui_label_set_auto_size(c, (u32)mode);
}

void label_set_text_style(WrenVM* vm) {
  u32 c;
  int64_t style = 0;
  if (!label_arg(vm, "UILabel.set_text_style", c) || !args::integer(vm, 2, 0, UINT32_MAX, "style", style)) return;
  // A style of 0 is refused by the text renderer later; it is kept as asked.
  if (style == 0) abort_fiber(vm, "invalid text style");
  // Reached for 0 as well, because abort_fiber returns and no return follows it here.
  w::ui_label_set_text_style(c, (u32)style);
}

void label_get_text_style(WrenVM* vm) {
  u32 c;
  if (label_arg(vm, "UILabel.get_text_style", c)) wrenSetSlotDouble(vm, 0, (double)w::ui_label_get_text_style(c));
}

}  // namespace

// The entry has its own functions for everything in this table, while the label below borrows
// several shared ones.
const MethodEntry kTextMethods[] = {
    {"create(_)", text_create},
    {"set_text(_,_)", text_set_text},
    {"get_text(_)", text_get_text},
    {"set_font(_,_)", text_set_font},
    {"get_font(_)", text_get_font},
    {"set_color(_,_)", text_set_color},
    {"get_color(_)", text_get_color},
    {"set_text_size(_,_)", text_set_text_size},
    {"get_text_size(_)", text_get_text_size},
    {"set_align(_,_)", text_set_align<w::ui_text_set_align>},
    {"get_align(_)", text_get_align<w::ui_text_get_align>},
    {"set_align_vertical(_,_)", text_set_align<w::ui_text_set_align_vertical>},
    {"get_align_vertical(_)", text_get_align<w::ui_text_get_align_vertical>},
    {"select_all(_)", text_select_all},
    {"invalidate(_,_)", text_invalidate},
};
const int kTextMethodCount = (int)(sizeof(kTextMethods) / sizeof(kTextMethods[0]));

// The colour setter, the text size getter and the alignment methods are shared functions, so their
// behaviour is not settled by this class alone. The five arguments of set_overflow_scroll are the
// control, mode, speed, first delay and second delay, in slots 1 to 5.
const MethodEntry kLabelMethods[] = {
    {"create(_)", label_create},
    {"set_text(_,_)", label_set_text},
    {"get_text(_)", label_get_text},
    {"get_render_text(_)", label_get_render_text},
    {"get_text_extents(_,_,_)", label_get_text_extents},
    {"set_font(_,_)", label_set_font},
    {"get_font(_)", label_get_font},
    {"set_color(_,_)", shared_set_text_color},
    {"get_color(_)", label_get_color},
    {"set_color_hover(_,_)", label_set_color_hover},
    {"get_color_hover(_)", label_get_color_hover},
    {"set_text_size(_,_)", label_set_text_size},
    {"get_text_size(_)", shared_get_text_size},
    {"set_align(_,_)", shared_set_align},
    {"get_align(_)", shared_get_align},
    {"set_align_vertical(_,_)", shared_set_align_vertical},
    {"get_align_vertical(_)", shared_get_align_vertical},
    {"set_overflow_scroll(_,_,_,_,_)", label_set_overflow_scroll},
    {"set_loc(_,_,_)", label_set_loc},
    {"set_loc_with_args(_,_,_,_)", label_set_loc_with_args},
    {"set_max_visible(_,_)", label_set_max_visible},
    {"get_max_visible(_)", label_get_max_visible},
    {"set_auto_size(_,_)", label_set_auto_size},
    {"set_text_style(_,_)", label_set_text_style},
    {"get_text_style(_)", label_get_text_style},
};
const int kLabelMethodCount = (int)(sizeof(kLabelMethods) / sizeof(kLabelMethods[0]));

}  // namespace vexa::script::ui
