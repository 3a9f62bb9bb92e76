// Classes `UIScroll`, `UIList` and `UISlider` (modules "vexa: ui/scroll",
// "vexa: ui/list", "vexa: ui/slider"): filling, moving and reading scroll
// views and lists (a list keeps an inner scroll view whose content stacks its
// items), and a slider's value, range, step and direction.
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.ui.h"
#include "world/vexa.world.ui.h"
#include "world/vexa.world.ui.kinds.h"

namespace vexa::script::ui {

namespace w = vexa::world;
namespace k = vexa::world::ui_kind;

namespace {

// Scroll and list methods are one body each over the scroll view the call
// acts on: the scroll itself, or the list's inner scroll view.
struct ViewKind {
  // The kind slot 1 must have. kind_arg receives its address with a count of 1, as an array of one
  // kind, and the view templates compare it with k::list to choose between the list calls and the
  // scroll calls.
  vexa::ID32 kind;
  const char* name;      // "scroll" or "list", for messages
  // Kept whole for each kind, since the two wordings differ in more than the name.
  const char* add_refused;
};
// Both constants live at namespace scope because their addresses are template arguments, which
// need static storage. Every view method is thus compiled once per kind into a plain function that
// fits the method tables.
constexpr ViewKind kScroll{k::scroll, "scroll",
                           "cannot add child control to parent (via scroll add) if their UI context is not the same. "
                           "i.e a control from a different UI is involved!"};
// The `kind` of this constant is what makes view_arg go through the inner scroll view.
constexpr ViewKind kList{k::list, "list",
                         "cannot add child control (via list add) to parent if their UI context is not the same. i.e "
                         "a control from a different UI is involved!"};

// The control of slot 1 (of the view's kind) and the scroll view it acts on.
template <const ViewKind& V>
bool view_arg(WrenVM* vm, u32& control, u32& view) {
  // A false return tells the caller to stop without touching the world or slot 0.
  if (!kind_arg(vm, 1, &V.kind, 1, V.name, control)) return false;
  // For a scroll both ids are the same. For a list, `control` is the list and `view` its inner
  // scroll, so the callers pass `control` to calls that have a list version and `view` to the
  // ui_scroll calls that serve both kinds.
  view = V.kind == k::list ? w::ui_list_get_scroll(control) : control;
  // The list may still be there when its inner scroll view is not, so a nonzero id is also tested
  // for being alive before anyone uses it.
  if (view == 0 || !w::control_valid(view)) {
    abort_fiberf(vm, "the %s `%u` has lost its scroll view", V.name, control);
    return false;
  }
  return true;
}

template <const ViewKind& V>
void view_add(WrenVM* vm) {
  u32 c, view, item;
  // Slot 1 is the container and slot 2 the item. The item is read only once the container has
  // passed, and nothing changes until both are known.
  if (!view_arg<V>(vm, c, view) || !world::control_from_slot(vm, 2, item)) return;
  if (w::get_control_ui(c) != w::get_control_ui(item)) {
    // abort_fiber returns here like any call, so the explicit return is what keeps the item from
    // being added.
    abort_fiber(vm, V.add_refused);
    return;
  }
  // The item may not hold the view: the tree would loop.
  for (u32 up = w::ui_scroll_get_content(view); up; up = w::control_get_parent(up)) {
    // The walk begins at the content and climbs to the root, where the parent is 0. With content
    // 12 in scroll 11 in panel 10 it tests 12, 11 and 10, so adding any of the three is refused.
    if (up == item) {
      abort_fiberf(vm, "cannot add control `%u` to the %s `%u` inside it", item, V.name, c);
      return;
    }
  }
  // A list is filled through its own call and not through its inner scroll view, so that the list
  // takes part in the change.
  const bool added = V.kind == k::list ? w::ui_list_add(c, item) : w::ui_scroll_add(c, item);
  if (!added) abort_fiberf(vm, "control `%u` could not be added to the %s `%u`", item, V.name, c);
}

template <const ViewKind& V>
void view_remove(WrenVM* vm) {
  u32 c, view, item;
  if (!view_arg<V>(vm, c, view) || !world::control_from_slot(vm, 2, item)) return;
  // Only an item leaves: another control would be listed twice among the
  // top-level controls.
  if (w::control_get_parent(item) != w::ui_scroll_get_content(view)) {
    abort_fiberf(vm, "control `%u` is not an item of the %s `%u`", item, V.name, c);
    return;
  }
  // From here the item is a direct child of the content; a control nested deeper inside an item
  // has already been refused.
  if (V.kind == k::list) {
    w::ui_list_remove(c, item);
  } else {
    w::ui_scroll_remove(c, item);
  }
}

template <const ViewKind& V>
void view_clear(WrenVM* vm) {
  u32 c, view;
  int64_t op = 0;
  // The range is far wider than a byte, so a large or negative operation is wrapped below instead
  // of refused.
  if (!view_arg<V>(vm, c, view) || !args::integer(vm, 2, INT64_MIN / 2, INT64_MAX / 2, "operation", op)) return;
  // Keeps the low eight bits: 258 becomes 2 and -1 becomes 255. Going through uint64_t gives
  // negative numbers a defined bit pattern.
  const u8 operation = (u8)((uint64_t)op & 0xFFu);
  if (V.kind == k::list) {
    w::ui_list_clear(c, operation);
  } else {
    w::ui_scroll_clear(c, operation);
  }
}

template <const ViewKind& V>
void view_refresh(WrenVM* vm) {
  u32 c, view;
  if (!view_arg<V>(vm, c, view)) return;
  // As with clear, the list is refreshed through its own call, with `c` and not `view`.
  if (V.kind == k::list) {
    w::ui_list_refresh(c);
  } else {
    w::ui_scroll_refresh(c);
  }
}

// Setters of one or two numbers on the scroll view.
template <const ViewKind& V, bool (*Set)(u32, f32, f32)>
void view_set_two(WrenVM* vm) {
  u32 c, view;
  float v[2];
  // Vertical comes before horizontal, in the script call and in the setter alike. Both numbers are
  // read before Set runs, so a bad second one leaves the view where it was.
  if (view_arg<V>(vm, c, view) && ui_number(vm, 2, "vertical", v[0]) && ui_number(vm, 3, "horizontal", v[1]))
    Set(view, v[0], v[1]);
}

// The world setter is a template argument, so each table entry gets its own function without a
// body of its own. The body cannot tell which setter it has, hence the neutral "arg 2" in the
// message.
template <const ViewKind& V, bool (*Set)(u32, f32)>
void view_set_one(WrenVM* vm) {
  u32 c, view;
  float v;
  if (view_arg<V>(vm, c, view) && ui_number(vm, 2, "arg 2", v)) Set(view, v);
}

// Works on `view`, so a list answers with the numbers of its inner scroll. Slot 0 is written only
// when the control passed the check.
template <const ViewKind& V, f32 (*Get)(u32)>
void view_get_number(WrenVM* vm) {
  u32 c, view;
  if (view_arg<V>(vm, c, view)) wrenSetSlotDouble(vm, 0, (double)Get(view));
}

template <const ViewKind& V, bool (*Get)(u32)>
void view_get_bool(WrenVM* vm) {
  u32 c, view;
  if (view_arg<V>(vm, c, view)) wrenSetSlotBool(vm, 0, Get(view));
}

// The same count bounds the index in view_get, so a script may loop from 0 up to this number,
// exclusive.
template <const ViewKind& V>
void view_count(WrenVM* vm) {
  u32 c, view;
  if (view_arg<V>(vm, c, view)) wrenSetSlotDouble(vm, 0, (double)w::ui_scroll_count(view));
}

template <const ViewKind& V>
void view_get(WrenVM* vm) {
  u32 c, view;
  int32_t index = 0;
  if (!view_arg<V>(vm, c, view) || !args::int32(vm, 2, "index", index)) return;
  const i32 count = w::ui_scroll_count(view);
  // Valid indices are 0 to count - 1. With three items, 2 is the last, while 3 and -1 abort; a
  // negative index does not count from the end, and an empty view refuses every index.
  if (index < 0 || index >= count) {
    abort_fiberf(vm, "%s get index out of bounds. %s has `%d` items, index `%d` requested", V.name, V.name, count,
                 index);
    return;
  }
  set_control_or_null(vm, w::ui_scroll_get(view, index));
}

template <const ViewKind& V>
void view_index(WrenVM* vm) {
  u32 c, view, item;
  // Membership is not tested here, unlike in view_remove: the answer of ui_scroll_index is passed
  // on as it is, also for a control that is no item.
  if (view_arg<V>(vm, c, view) && world::control_from_slot(vm, 2, item))
    wrenSetSlotDouble(vm, 0, (double)w::ui_scroll_index(view, item));
}

void scroll_create(WrenVM* vm) { create_with(vm, w::ui_create_scroll); }
void list_create(WrenVM* vm) { create_with(vm, w::ui_create_list); }

void list_set_flex_width(WrenVM* vm) {
  u32 c, view;
  // The flag belongs to the list, so `c` is passed; `view` is fetched only because view_arg does
  // so, and a list without its scroll view aborts here too.
  if (view_arg<kList>(vm, c, view)) w::ui_list_set_flex_width(c, truthy(vm, 2));
}

// --- slider ------------------------------------------------------------------------

void slider_create(WrenVM* vm) { create_with(vm, w::ui_create_slider); }

// Serves value, step, min and max. Inverted has its own pair below because its world calls take
// and return a bool.
template <bool (*Set)(u32, f32)>
void slider_set(WrenVM* vm) {
  u32 c;
  float v;
  if (kind_arg(vm, 1, &k::slider, 1, "UISlider's setters", c) && ui_float(vm, 2, "arg 2", v)) Set(c, v);
}

// Used for step and max only; value and min are read through shared getters, as the table shows.
template <f32 (*Get)(u32)>
void slider_get(WrenVM* vm) {
  u32 c;
  if (kind_arg(vm, 1, &k::slider, 1, "UISlider's getters", c)) wrenSetSlotDouble(vm, 0, (double)Get(c));
}

void slider_set_inverted(WrenVM* vm) {
  u32 c;
  if (kind_arg(vm, 1, &k::slider, 1, "UISlider.set_inverted", c)) w::ui_slider_set_inverted(c, truthy(vm, 2));
}

void slider_get_inverted(WrenVM* vm) {
  u32 c;
  if (kind_arg(vm, 1, &k::slider, 1, "UISlider.get_inverted", c)) wrenSetSlotBool(vm, 0, w::ui_slider_get_inverted(c));
}

}  // namespace

// The list's offsets are read from its inner scroll view; the scroll's own
// are the shared getters (get_text_size, get_progress).
const MethodEntry kScrollMethods[] = {
    {"create(_)", scroll_create},
    {"add(_,_)", view_add<kScroll>},
    {"remove(_,_)", view_remove<kScroll>},
    {"clear(_,_)", view_clear<kScroll>},
    {"refresh(_)", view_refresh<kScroll>},
    {"set_percent(_,_,_)", view_set_two<kScroll, w::ui_scroll_set_percent>},
    {"set_percent_v(_,_)", view_set_one<kScroll, w::ui_scroll_set_percent_v>},
    {"set_percent_h(_,_)", view_set_one<kScroll, w::ui_scroll_set_percent_h>},
    {"get_percent_v(_)", view_get_number<kScroll, w::ui_scroll_get_percent_v>},
    {"get_percent_h(_)", view_get_number<kScroll, w::ui_scroll_get_percent_h>},
    {"set_scroll(_,_,_)", view_set_two<kScroll, w::ui_scroll_set_scroll>},
    {"set_scroll_v(_,_)", view_set_one<kScroll, w::ui_scroll_set_scroll_v>},
    {"set_scroll_h(_,_)", view_set_one<kScroll, w::ui_scroll_set_scroll_h>},
    {"get_scroll_v(_)", shared_get_text_size},
    {"get_scroll_h(_)", shared_get_progress},
    {"can_scroll_v(_)", view_get_bool<kScroll, w::ui_scroll_can_scroll_v>},
    {"can_scroll_h(_)", view_get_bool<kScroll, w::ui_scroll_can_scroll_h>},
    {"count(_)", view_count<kScroll>},
    {"get(_,_)", view_get<kScroll>},
    {"index(_,_)", view_index<kScroll>},
};
// Derived from the array, so a new entry needs no second edit.
const int kScrollMethodCount = (int)(sizeof(kScrollMethods) / sizeof(kScrollMethods[0]));

// Each underscore stands for one argument, from slot 1 on: set_percent(_,_,_) has the control in
// slot 1, vertical in 2 and horizontal in 3. The ui_scroll functions can serve the list here
// because the kList templates hand them the inner scroll view.
const MethodEntry kListMethods[] = {
    {"create(_)", list_create},
    {"add(_,_)", view_add<kList>},
    {"remove(_,_)", view_remove<kList>},
    {"clear(_,_)", view_clear<kList>},
    {"refresh(_)", view_refresh<kList>},
    {"set_percent(_,_,_)", view_set_two<kList, w::ui_scroll_set_percent>},
    {"set_percent_v(_,_)", view_set_one<kList, w::ui_scroll_set_percent_v>},
    {"set_percent_h(_,_)", view_set_one<kList, w::ui_scroll_set_percent_h>},
    {"get_percent_v(_)", view_get_number<kList, w::ui_scroll_get_percent_v>},
    {"get_percent_h(_)", view_get_number<kList, w::ui_scroll_get_percent_h>},
    {"set_scroll(_,_,_)", view_set_two<kList, w::ui_scroll_set_scroll>},
    {"set_scroll_v(_,_)", view_set_one<kList, w::ui_scroll_set_scroll_v>},
    {"set_scroll_h(_,_)", view_set_one<kList, w::ui_scroll_set_scroll_h>},
    {"get_scroll_v(_)", view_get_number<kList, w::ui_scroll_get_scroll_v>},
    {"get_scroll_h(_)", view_get_number<kList, w::ui_scroll_get_scroll_h>},
    {"can_scroll_v(_)", view_get_bool<kList, w::ui_scroll_can_scroll_v>},
    {"can_scroll_h(_)", view_get_bool<kList, w::ui_scroll_can_scroll_h>},
    {"count(_)", view_count<kList>},
    {"get(_,_)", view_get<kList>},
    {"index(_,_)", view_index<kList>},
    {"set_flex_width(_,_)", list_set_flex_width},
};
const int kListMethodCount = (int)(sizeof(kListMethods) / sizeof(kListMethods[0]));

// get_value and get_min are the getters that UIScroll uses for its horizontal and vertical
// offsets, so a change to either reaches both classes.
const MethodEntry kSliderMethods[] = {
    {"create(_)", slider_create},
    {"set_value(_,_)", slider_set<w::ui_slider_set_value>},
    {"get_value(_)", shared_get_progress},
    {"set_step(_,_)", slider_set<w::ui_slider_set_step>},
    {"get_step(_)", slider_get<w::ui_slider_get_step>},
    {"set_min(_,_)", slider_set<w::ui_slider_set_min>},
    {"get_min(_)", shared_get_text_size},
    {"set_max(_,_)", slider_set<w::ui_slider_set_max>},
    {"get_max(_)", slider_get<w::ui_slider_get_max>},
    {"set_inverted(_,_)", slider_set_inverted},
    {"get_inverted(_)", slider_get_inverted},
};
const int kSliderMethodCount = (int)(sizeof(kSliderMethods) / sizeof(kSliderMethods[0]));

}  // namespace vexa::script::ui
