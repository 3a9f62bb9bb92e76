// `vexa: toggle` class Toggle: the script face of the toggle groups. Handles
// are plain numbers; a handle that is not a live group, and a link beyond the
// most an element may hold, fail the script call with an error.
#include <cstring>

#include "script/vexa.script.core_modules.h"
#include "script/vexa.script.internal.h"
#include "vexa.number.h"
#include "vexa.toggle.h"
#include "vx/memory.h"

namespace vexa::script {

namespace {

// After the number itself is read it must also name a live group. On false the caller returns at
// once, since `out` may then hold a dead handle.
bool group_arg(WrenVM* vm, uint32_t& out) {
  if (!handle_arg(vm, 1, "Toggle handle", out)) return false;
  if (!vexa::toggle::valid(out)) {
    abort_fiber(vm, "invalid toggle handle, is this a valid handle from Toggle.create?");
    return false;
  }
  return true;
}

// Keys are signed for the script and kept as the same 64 bits unsigned: -1 becomes
// 0xFFFFFFFFFFFFFFFF here, and toggle_filter casts through int64_t to hand -1 back.
bool key_arg(WrenVM* vm, int slot, u64& out) {
  int64_t v = 0;
  if (!int_arg(vm, slot, INT64_MIN, INT64_MAX, "Toggle key", v)) return false;
  out = (u64)v;
  return true;
}

void toggle_create(WrenVM* vm) { wrenSetSlotDouble(vm, 0, (double)vexa::toggle::create()); }

// Answers false, without an abort, for a value that is no number, a fraction or a number outside
// 32 bits.
void toggle_valid(WrenVM* vm) {
  bool live = false;
  if (wrenGetSlotType(vm, 1) == WREN_TYPE_NUM) {
    int64_t h = 0;
    // The range is tested before the cast: 4294967296 cast to u32 would wrap to 0 and ask about
    // another handle.
    if (vexa::to_integer(wrenGetSlotDouble(vm, 1), 0, 0xFFFFFFFFll, h) == vexa::IntegerCheck::ok)
      live = vexa::toggle::valid((u32)h);
  }
  wrenSetSlotBool(vm, 0, live);
}

void toggle_destroy(WrenVM* vm) {
  uint32_t h = 0;
  if (group_arg(vm, h)) vexa::toggle::destroy(h);
}

void toggle_set(WrenVM* vm) {
  uint32_t h = 0;
  u64 key = 0;
  if (!group_arg(vm, h) || !key_arg(vm, 2, key)) return;
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_BOOL) {
    abort_fiber(vm, "Toggle.set expects a bool");
    return;
  }
  vexa::toggle::set(h, key, wrenGetSlotBool(vm, 3));
}

void toggle_get(WrenVM* vm) {
  uint32_t h = 0;
  u64 key = 0;
  if (!group_arg(vm, h) || !key_arg(vm, 2, key)) return;
  wrenSetSlotBool(vm, 0, vexa::toggle::get(h, key));
}

void toggle_filter(WrenVM* vm) {
  uint32_t h = 0;
  if (!group_arg(vm, h) || !list_arg(vm, 2, "Toggle.filter")) return;
  const int count = wrenGetListCount(vm, 2);
  vx::Array<u64> keys(vx::memory::default_allocator());
  vx::Array<u64> on(vx::memory::default_allocator());
  // Slot 3 is scratch for one element at a time; the call itself brings only slots 0 to 2.
  wrenEnsureSlots(vm, 4);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 2, i, 3);
    u64 key = 0;
    // One bad key ends the call before the filter runs, so no partial list is answered.
    if (!key_arg(vm, 3, key)) return;
    vx::array::push_back(keys, key);
  }
  vexa::toggle::filter(h, keys.data, keys.size, on);
  wrenSetSlotNewList(vm, 0);
  for (u32 i = 0; i < on.size; ++i) {
    wrenSetSlotDouble(vm, 3, (double)(int64_t)on.data[i]);
    wrenInsertInList(vm, 0, -1, 3);
  }
}

// A missing element ends the call quietly, while a link that is refused between two existing ones
// aborts the fiber.
void toggle_link(WrenVM* vm) {
  uint32_t h = 0;
  u64 from = 0, to = 0;
  if (!group_arg(vm, h) || !key_arg(vm, 2, from) || !key_arg(vm, 3, to)) return;
  // Nothing happens unless both elements exist.
  if (vexa::toggle::link_count(h, from) < 0 || vexa::toggle::link_count(h, to) < 0) return;
  if (!vexa::toggle::link(h, from, to)) abort_fiber(vm, "toggle key already depends on the most keys it may (8)");
}

constexpr MethodEntry kToggle[] = {
    {"create()", toggle_create}, {"valid(_)", toggle_valid},   {"destroy(_)", toggle_destroy},
    {"set(_,_,_)", toggle_set},  {"get(_,_)", toggle_get},     {"filter(_,_)", toggle_filter},
    {"link(_,_,_)", toggle_link},
};

}  // namespace

WrenForeignMethodFn bind_toggle(const char* class_name, const char* signature) {
  if (std::strcmp(class_name, "Toggle") != 0) return nullptr;
  // The count follows from the array, so a new entry in kToggle needs no other change here.
  return find_method(kToggle, (int)(sizeof(kToggle) / sizeof(kToggle[0])), signature);
}

}  // namespace vexa::script
