// Class `Control` of "vexa: ui/control": what every control has whatever its
// kind: creating a plain control, finding one by id, the control tree,
// geometry, layout flags, input and drag-and-drop flags, visibility, and
// simulated presses and hovering.
#include <cmath>

#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.ui.h"
#include "script/vexa.script.world.h"
#include "vexa.names.h"
#include "vx/memory.h"
#include "world/vexa.world.ui.h"
#include "world/vexa.world.ui.kinds.h"

namespace vexa::script::ui {

namespace w = vexa::world;
using world::control_from_slot;

namespace {

// Shared by the three bindings made from ctl_fill_bounds. What they accept is a List of 4 or more
// elements.
constexpr const char* kBoundsList = "get bounds expects a float4 to fill up with the bounds!";

// The control of slot 1 and `n` numbers from slot 2 on.
bool control_numbers(WrenVM* vm, u32& control, float* out, int n) {
  // Four names bound `n` to 4: number i comes from slot 2 + i and is named kNames[i], so a fifth
  // would read past this array.
  static const char* const kNames[] = {"arg 2", "arg 3", "arg 4", "arg 5"};
  if (!control_from_slot(vm, 1, control)) return false;
  // Stops at the first argument that is no number. `out` may then be filled in part, so callers
  // use it only after true.
  for (int i = 0; i < n; ++i)
    if (!ui_number(vm, 2 + i, kNames[i], out[i])) return false;
  return true;
}

void ctl_create(WrenVM* vm) { create_with(vm, w::ui_create_control); }

void ctl_destroy(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) w::control_destroy(c);
}

void ctl_destroy_children(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) w::control_destroy_children(c);
}

void ctl_valid(WrenVM* vm) {
  // 0 stands for no control and answers false before control_valid is asked, so a script can test
  // a value here without first knowing that it is a control.
  const u32 c = world::control_or_none_from_slot(vm, 1);
  wrenSetSlotBool(vm, 0, c != 0 && w::control_valid(c));
}

// The UI is answered as an entity handle, which is why the method table binds this function to
// both `get_ui(_)` and `get_entity(_)`.
void ctl_get_ui(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) set_handle_slot(vm, 0, HandleTag::entity, w::control_get_ui(c));
}

void ctl_get(WrenVM* vm) {
  vexa::ID32 id = 0;
  // The lookup works on the hashed id and gives 0 when no control has it; ctl_set_id relies on the
  // same 0 to tell that an id is free.
  if (world::name_arg(vm, 1, "id", false, id)) set_control_or_null(vm, w::control_get_by_id(id));
}

void ctl_exists(WrenVM* vm) {
  vexa::ID32 id = 0;
  if (world::name_arg(vm, 1, "id", false, id)) wrenSetSlotBool(vm, 0, w::control_exists(id));
}

void ctl_clear(WrenVM* vm) {
  u32 c;
  int64_t op = 0;
  if (!control_from_slot(vm, 1, c) || !args::integer(vm, 2, INT64_MIN / 2, INT64_MAX / 2, "operation", op)) return;
  // Only the low 8 bits of the operation count: 257 acts as 1 and -1 as 255. The detour through
  // uint64_t makes the mask well defined for negative numbers.
  w::control_clear(c, (u8)((uint64_t)op & 0xFFu));
}

void ctl_can_see(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) wrenSetSlotBool(vm, 0, w::control_can_see(c));
}

void ctl_can_see_area(WrenVM* vm) {
  u32 c;
  float rect[4];
  static constexpr float kFallback[4] = {0, 0, 0, 1};
  if (!control_from_slot(vm, 1, c) || !args::float4(vm, 2, rect, args::Elements::as_numbers, kFallback)) return;
  wrenSetSlotBool(vm, 0, w::control_can_see_area(c, rect));
}

void ctl_can_see_point(WrenVM* vm) {
  u32 c;
  // args::float4 fills four floats, so the array needs all four although only the first two make
  // the point.
  float p[4];
  if (!control_from_slot(vm, 1, c) || !args::float4(vm, 2, p, args::Elements::as_numbers)) return;
  wrenSetSlotBool(vm, 0, w::control_can_see_point(c, p[0], p[1]));
}

void ctl_set_type(WrenVM* vm) {
  u32 c;
  vexa::ID32 type = 0;
  if (!control_from_slot(vm, 1, c) || !world::name_arg(vm, 2, "kind", false, type)) return;
  // Any kind id: the kind accessors read a control's record only as the kind
  // that made it, whatever id the control carries.
  w::control_set_type(c, type);
}

void ctl_get_type(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) wrenSetSlotDouble(vm, 0, (double)w::control_get_type(c));
}

void ctl_set_id(WrenVM* vm) {
  u32 c;
  if (!control_from_slot(vm, 1, c)) return;
  // A null in slot 2 skips the block below and leaves 0, which takes the id off the control; 0 is
  // therefore not tested for duplicates.
  vexa::ID32 id = 0;
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_NULL) {
    const char* text = nullptr;
    uint32_t length = 0;
    if (!args::string(vm, 2, "id", text, length)) return;
    id = vexa::hash32(text, length);
    // An id names at most one control, or the lookup by id would be ambiguous. The test compares
    // hashes, so it must come after the text is hashed.
    if (w::control_get_by_id(id) != 0) {
      abort_fiberf(vm, "cannot set control id to `%s`, a control with this id already exists", text);
      return;
    }
    // The name is added only once the id is known to be free, so a refused text leaves no entry
    // behind.
    vexa::names::add(id, text, length);
  }
  w::control_set_id(c, id);
}

// Answers the 32-bit hash as a number, not the text given to ctl_set_id; a double holds each such
// value exactly.
void ctl_get_id(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) wrenSetSlotDouble(vm, 0, (double)w::control_get_id(c));
}

// The setter is a template argument, not a runtime one, because a foreign method receives nothing
// but the VM: each instantiation is a plain function that the method table can point to. The four
// numbers come from slots 2 to 5.
template <void (*Set)(u32, const f32*)>
void ctl_set_rect(WrenVM* vm) {
  u32 c;
  float r[4];
  if (control_numbers(vm, c, r, 4)) Set(c, r);
}

template <void (*Set)(u32, f32, f32)>
void ctl_set_two(WrenVM* vm) {
  u32 c;
  float v[2];
  if (control_numbers(vm, c, v, 2)) Set(c, v[0], v[1]);
}

// Fetches the whole rectangle and answers one element of it. The method table fixes the meaning of
// Index: 0 is x, 1 is y, 2 the width and 3 the height.
template <void (*Get)(u32, f32*), int Index>
void ctl_get_bound(WrenVM* vm) {
  u32 c;
  if (!control_from_slot(vm, 1, c)) return;
  float r[4];
  Get(c, r);
  wrenSetSlotDouble(vm, 0, (double)r[Index]);
}

void ctl_contains(WrenVM* vm) {
  u32 c;
  float p[2];
  if (control_numbers(vm, c, p, 2)) wrenSetSlotBool(vm, 0, w::control_contains(c, p[0], p[1]));
}

// Fills elements 0 to 3 of the caller's List in slot 2 and answers that List.
template <void (*Get)(u32, f32*)>
void ctl_fill_bounds(WrenVM* vm) {
  u32 c;
  if (!control_from_slot(vm, 1, c)) return;
  // Read as a raw Value, since the very List object of the caller is to be written to and
  // answered.
  const Value v = vm->apiStack[2];
  // The type test must stay first: AS_LIST on another kind of value would read the wrong object. A
  // longer List passes, and its elements from 4 on keep their values.
  if (!IS_LIST(v) || AS_LIST(v)->elements.count < 4) {
    abort_fiber(vm, kBoundsList);
    return;
  }
  float r[4];
  Get(c, r);
  ObjList* list = AS_LIST(v);
  // Overwrites existing elements, so the List neither grows nor allocates, and a script can pass
  // the same one on each call.
  for (int i = 0; i < 4; ++i) list->elements.data[i] = OUTSIDE_NUM_VAL((double)r[i]);
  vm->apiStack[0] = v;
}

void ctl_get_parent(WrenVM* vm) {
  u32 c;
  // A control without a parent gives 0 here, the same 0 that ends the walk up the tree in
  // ctl_child_add.
  if (control_from_slot(vm, 1, c)) set_control_or_0(vm, w::control_get_parent(c));
}

template <bool (*Get)(u32)>
void ctl_get_flag(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) wrenSetSlotBool(vm, 0, Get(c));
}

// Any value is taken for the flag and judged by truthiness, unlike ctl_set_visible, which insists
// on a Bool.
template <void (*Set)(u32, bool)>
void ctl_set_flag(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) Set(c, truthy(vm, 2));
}

void ctl_set_allow_drag(WrenVM* vm) {
  u32 c;
  vexa::ID32 tag = 0;
  if (!control_from_slot(vm, 1, c)) return;
  const bool allow = truthy(vm, 2);
  // The tag is read before anything is changed, so a refused tag leaves the control's drag setting
  // as it was.
  if (!world::name_arg(vm, 3, "drag tag", true, tag)) return;
  w::control_set_allow_drag(c, allow, tag);
}

void ctl_set_droppable_tags(WrenVM* vm) {
  u32 c;
  if (!control_from_slot(vm, 1, c)) return;
  ObjList* list = args::list(vm, 2, "droppable tags");
  if (!list) return;
  // Hashes are gathered here first and handed over in one call at the end. A List with one element
  // that is no String therefore changes nothing, and an empty List sets zero tags.
  vx::Array<vexa::ID32> tags(vx::memory::default_scratch_allocator());
  for (int i = 0; i < list->elements.count; ++i) {
    const Value e = list->elements.data[i];
    if (!IS_STRING(e)) {
      abort_fiber(vm, "droppable tags must be Strings");
      return;
    }
    vx::array::push_back(tags, vexa::id32(AS_STRING(e)->value, AS_STRING(e)->length));
  }
  w::control_set_droppable_tags(c, tags.data, tags.size);
}

// Answers the hashes as numbers, since the texts are not kept by the setter. The result cannot be
// fed back to ctl_set_droppable_tags, which takes Strings only.
void ctl_get_droppable_tags(WrenVM* vm) {
  u32 c;
  if (!control_from_slot(vm, 1, c)) return;
  vx::Array<vexa::ID32> tags(vx::memory::default_scratch_allocator());
  w::control_get_droppable_tags(c, tags);
  // wrenNewList leaves its elements uninitialised, and no slot refers to the list yet. Nothing
  // between here and the store in slot 0 may allocate in the VM, or a collection could free the
  // list or walk unset elements.
  ObjList* list = wrenNewList(vm, tags.size);
  for (u32 i = 0; i < tags.size; ++i) list->elements.data[i] = NUM_VAL((double)tags.data[i]);
  vm->apiStack[0] = OBJ_VAL(list);
}

void ctl_set_droppable_payload(WrenVM* vm) {
  u32 c;
  int64_t payload = 0;
  // Payloads are exact script integers (below 2^53).
  if (!control_from_slot(vm, 1, c) || !args::integer(vm, 2, 0, (int64_t)1 << 53, "payload", payload)) return;
  // A double holds whole numbers exactly up to 2^53, so a payload set here comes back unchanged
  // through ctl_get_droppable_payload.
  w::control_set_droppable_payload(c, (u64)payload);
}

void ctl_get_droppable_payload(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) wrenSetSlotDouble(vm, 0, (double)w::control_get_droppable_payload(c));
}

void ctl_set_visible(WrenVM* vm) {
  u32 c;
  if (!control_from_slot(vm, 1, c)) return;
  // Only a real Bool passes: null or a number aborts instead of being read as hidden or shown.
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_BOOL) {
    abort_fiber(vm, "set visible requires a bool for the second arg.");
    return;
  }
  w::control_set_visible(c, wrenGetSlotBool(vm, 2));
}

void ctl_set_system_cursor(WrenVM* vm) {
  u32 c;
  int32_t cursor = 0;
  if (control_from_slot(vm, 1, c) && args::int32(vm, 2, "cursor", cursor)) w::control_set_system_cursor(c, cursor);
}

void ctl_get_nodes(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) wrenSetSlotDouble(vm, 0, (double)w::control_get_nodes(c));
}

void ctl_get_depth(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) wrenSetSlotDouble(vm, 0, (double)w::control_get_depth(c));
}

void ctl_get_depth_offset(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) wrenSetSlotDouble(vm, 0, (double)w::control_get_depth_offset(c));
}

void ctl_set_depth_offset(WrenVM* vm) {
  u32 c;
  float v;
  // `v` serves as an array of one element, which fits because the count passed is 1.
  if (control_numbers(vm, c, &v, 1)) w::control_set_depth_offset(c, v);
}

void ctl_child_at_point(WrenVM* vm) {
  u32 c;
  float p[2];
  if (control_numbers(vm, c, p, 2)) set_control_or_null(vm, w::control_child_at_point(c, p[0], p[1]));
}

void ctl_child_count(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) wrenSetSlotDouble(vm, 0, (double)w::control_child_count(c));
}

void ctl_child_index(WrenVM* vm) {
  u32 c, child;
  // The parent is slot 1 and the child slot 2; the second is read only if the first is a control.
  if (control_from_slot(vm, 1, c) && control_from_slot(vm, 2, child))
    wrenSetSlotDouble(vm, 0, (double)w::control_child_index(c, child));
}

void ctl_child_get(WrenVM* vm) {
  u32 c;
  int32_t index = 0;
  if (!control_from_slot(vm, 1, c) || !args::int32(vm, 2, "index", index)) return;
  const i32 count = w::control_child_count(c);
  // Valid indices run from 0 to count - 1: with 3 children 2 passes and 3 aborts, and a control
  // without children refuses every index.
  if (index < 0 || index >= count) {
    abort_fiberf(vm, "control child get index out of bounds. control has `%d` children, index `%d` requested", count,
                 index);
    return;
  }
  set_control_or_null(vm, w::control_child_get(c, index));
}

// All tests come before the one call that changes the tree, so an aborted add leaves both controls
// where they were. The loop test also has to precede the depth count and the add, as both rely on
// a tree without cycles.
void ctl_child_add(WrenVM* vm) {
  u32 parent, child;
  if (!control_from_slot(vm, 1, parent) || !control_from_slot(vm, 2, child)) return;
  if (w::get_control_ui(parent) != w::get_control_ui(child)) {
    abort_fiber(vm,
                "cannot add child control to parent if their UI context is not the same. i.e a control from a "
                "different UI is involved!");
    return;
  }
  // The tree stays a tree: a control under itself or its own descendant
  // would make every walk of the UI loop.
  for (u32 up = parent; up; up = w::control_get_parent(up)) {
    // The walk starts at the parent itself, so adding a control to itself is caught at the first
    // step. With A over B over C, adding A under C visits C, B, then A, which is the child, and
    // aborts.
    if (up == child) {
      abort_fiberf(vm, "cannot add control `%u` under itself or its own descendant `%u`", child, parent);
      return;
    }
  }
  // Every walk of the tree takes stack per level: the depth is bounded.
  const u32 levels = w::control_levels_under(parent, child);
  // A tree of exactly kControlMaxLevels is still accepted; only one level more is refused.
  if (levels > w::kControlMaxLevels) {
    abort_fiberf(vm, "control `%u` cannot be added under control `%u`: the UI's control tree would be %u levels deep, at most %u are allowed",
                 child, parent, levels, w::kControlMaxLevels);
    return;
  }
  const bool internal = truthy(vm, 3);
  if (!w::control_child_add(parent, child, internal)) {
    abort_fiberf(vm, "control `%u` could not be added under control `%u`", child, parent);
    return;
  }
  // Answers the child that was added, so a script can go on with it directly.
  set_control_or_0(vm, child);
}

void ctl_child_remove(WrenVM* vm) {
  u32 parent, child;
  if (!control_from_slot(vm, 1, parent) || !control_from_slot(vm, 2, child)) return;
  // Only a child leaves its parent: another control would be listed twice
  // among the top-level controls.
  if (w::control_get_parent(child) != parent) {
    // This also catches a top-level control, whose parent is 0 and so never equals a valid parent.
    abort_fiberf(vm, "control `%u` is not a child of control `%u`", child, parent);
    return;
  }
  // The removed control is the answer; 0 tells the script that the removal did not take place.
  set_control_or_0(vm, w::control_child_remove(parent, child) ? child : 0);
}

template <void (*Set)(u32, i32)>
void ctl_set_layout_flags(WrenVM* vm) {
  u32 c;
  int64_t flags = 0;
  // The range covers both the signed and the unsigned spelling of 32 flag bits, so a script may
  // write the top bit either way.
  if (!control_from_slot(vm, 1, c) || !args::integer(vm, 2, INT32_MIN, UINT32_MAX, "flags", flags)) return;
  // Keeps the low 32 bits as they are: -1 and 4294967295 both arrive as the same i32 with all bits
  // set.
  Set(c, (i32)(u32)(uint64_t)flags);
}

template <i32 (*Get)(u32)>
void ctl_get_layout_flags(WrenVM* vm) {
  u32 c;
  // Goes through u32 so that flags with the top bit set read as positive numbers: a stored -1 is
  // answered as 4294967295, which the setter takes back unchanged.
  if (control_from_slot(vm, 1, c)) wrenSetSlotDouble(vm, 0, (double)(u32)Get(c));
}

void ctl_set_margin(WrenVM* vm) {
  u32 c;
  float m[4];
  if (control_numbers(vm, c, m, 4)) w::control_set_margin(c, m);
}

// Answers a list as the result, where the bounds getters above fill one that the caller brings.
void ctl_get_margin(WrenVM* vm) {
  u32 c;
  if (!control_from_slot(vm, 1, c)) return;
  float m[4];
  w::control_get_margin(c, m);
  render::set_list_result(vm, m, 4);
}

void ctl_set_limits(WrenVM* vm) {
  u32 c;
  float v[4];
  if (!control_numbers(vm, c, v, 4)) return;
  // Slots 2 and 3 make the minimum and slots 4 and 5 the maximum: the numbers 10, 20, 100, 200
  // give {10, 20} and {100, 200}.
  const float min[2] = {v[0], v[1]}, max[2] = {v[2], v[3]};
  w::control_set_limits(c, min, max);
}

void ctl_press(WrenVM* vm) {
  u32 c;
  // The second argument goes by truthiness, so a script that passes null gets the same as false.
  if (control_from_slot(vm, 1, c)) w::control_press(c, truthy(vm, 2));
}

void ctl_enter(WrenVM* vm) {
  u32 c;
  if (control_from_slot(vm, 1, c)) w::control_enter(c, truthy(vm, 2));
}

}  // namespace

// Each underscore in a signature stands for one argument, found in slots 1 and up. An entry must
// agree with the slots its function reads: `set_bounds(_,_,_,_,_)` has five, the control and the
// four numbers that ctl_set_rect takes.
const MethodEntry kControlMethods[] = {
    {"create(_)", ctl_create},
    {"destroy(_)", ctl_destroy},
    {"destroy_children(_)", ctl_destroy_children},
    {"valid(_)", ctl_valid},
    {"get_ui(_)", ctl_get_ui},
    {"get_entity(_)", ctl_get_ui},
    {"get(_)", ctl_get},
    {"exists(_)", ctl_exists},
    {"clear(_,_)", ctl_clear},
    {"can_see(_)", ctl_can_see},
    {"can_see_area(_,_)", ctl_can_see_area},
    {"can_see_point(_,_)", ctl_can_see_point},
    {"set_type(_,_)", ctl_set_type},
    {"get_type(_)", ctl_get_type},
    {"set_id(_,_)", ctl_set_id},
    {"get_id(_)", ctl_get_id},
    {"set_bounds_abs(_,_,_,_,_)", ctl_set_rect<w::control_set_bounds_abs>},
    {"set_bounds(_,_,_,_,_)", ctl_set_rect<w::control_set_bounds>},
    {"set_pos_abs(_,_,_)", ctl_set_two<w::control_set_pos_abs>},
    {"set_pos(_,_,_)", ctl_set_two<w::control_set_pos>},
    {"set_size(_,_,_)", ctl_set_two<w::control_set_size>},
    {"get_pos_x(_)", ctl_get_bound<w::control_get_bounds, 0>},
    {"get_pos_y(_)", ctl_get_bound<w::control_get_bounds, 1>},
    {"get_width(_)", ctl_get_bound<w::control_get_bounds, 2>},
    {"get_height(_)", ctl_get_bound<w::control_get_bounds, 3>},
    {"get_pos_x_abs(_)", ctl_get_bound<w::control_get_bounds_abs, 0>},
    {"get_pos_y_abs(_)", ctl_get_bound<w::control_get_bounds_abs, 1>},
    {"contains(_,_,_)", ctl_contains},
    {"get_bounds(_,_)", ctl_fill_bounds<w::control_get_bounds>},
    {"get_bounds_abs(_,_)", ctl_fill_bounds<w::control_get_bounds_abs>},
    {"children_bounds(_,_)", ctl_fill_bounds<w::control_children_bounds>},
    {"get_parent(_)", ctl_get_parent},
    {"get_allow_input(_)", ctl_get_flag<w::control_get_allow_input>},
    {"set_allow_input(_,_)", ctl_set_flag<w::control_set_allow_input>},
    {"set_allow_drag(_,_,_)", ctl_set_allow_drag},
    {"set_droppable_tags(_,_)", ctl_set_droppable_tags},
    {"get_droppable_tags(_)", ctl_get_droppable_tags},
    {"set_droppable_payload(_,_)", ctl_set_droppable_payload},
    {"get_droppable_payload(_)", ctl_get_droppable_payload},
    {"get_allow_keys(_)", ctl_get_flag<w::control_get_allow_keys>},
    {"set_allow_keys(_,_)", ctl_set_flag<w::control_set_allow_keys>},
    {"get_allow_tab(_)", ctl_get_flag<w::control_get_allow_tab>},
    {"set_allow_tab(_,_)", ctl_set_flag<w::control_set_allow_tab>},
    {"get_visible(_)", ctl_get_flag<w::control_get_visible>},
    {"set_visible(_,_)", ctl_set_visible},
    {"get_disabled(_)", ctl_get_flag<w::control_get_disabled>},
    {"set_disabled(_,_)", ctl_set_flag<w::control_set_disabled>},
    {"set_system_cursor(_,_)", ctl_set_system_cursor},
    {"get_clip(_)", ctl_get_flag<w::control_get_clip>},
    {"set_clip(_,_)", ctl_set_flag<w::control_set_clip>},
    {"get_nodes(_)", ctl_get_nodes},
    {"get_depth(_)", ctl_get_depth},
    {"get_depth_offset(_)", ctl_get_depth_offset},
    {"set_depth_offset(_,_)", ctl_set_depth_offset},
    {"get_input_inside(_)", ctl_get_flag<w::control_get_input_inside>},
    {"get_input_pressed(_)", ctl_get_flag<w::control_get_input_pressed>},
    {"child_at_point(_,_,_)", ctl_child_at_point},
    {"child_count(_)", ctl_child_count},
    {"child_index(_,_)", ctl_child_index},
    {"child_get(_,_)", ctl_child_get},
    {"child_add(_,_,_)", ctl_child_add},
    {"child_remove(_,_)", ctl_child_remove},
    {"set_behave(_,_)", ctl_set_layout_flags<w::control_set_behave>},
    {"get_behave(_)", ctl_get_layout_flags<w::control_get_behave>},
    {"set_contain(_,_)", ctl_set_layout_flags<w::control_set_contain>},
    {"get_contain(_)", ctl_get_layout_flags<w::control_get_contain>},
    {"set_margin(_,_,_,_,_)", ctl_set_margin},
    {"get_margin(_)", ctl_get_margin},
    {"set_limits(_,_,_,_,_)", ctl_set_limits},
    {"press(_,_)", ctl_press},
    {"enter(_,_)", ctl_enter},
};
// Computed from the array, so it stays right when entries are added or removed.
const int kControlMethodCount = (int)(sizeof(kControlMethods) / sizeof(kControlMethods[0]));

}  // namespace vexa::script::ui
