// Argument readers and the method-table lookup shared by the core script
// modules' bindings.
#include <cstring>

#include "script/vexa.script.core_modules.h"
#include "script/vexa.script.internal.h"

namespace vexa::script {

WrenForeignMethodFn find_method(const MethodEntry* table, int count, const char* signature) {
  if (!signature) return nullptr;
  for (int i = 0; i < count; ++i)
    if (std::strcmp(table[i].signature, signature) == 0) return table[i].fn;
  return nullptr;
}

bool number_arg(WrenVM* vm, int slot, const char* what, double& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    abort_fiberf(vm, "%s expects a number", what);
    return false;
  }
  out = wrenGetSlotDouble(vm, slot);
  return true;
}

bool int_arg(WrenVM* vm, int slot, int64_t lo, int64_t hi, const char* what, int64_t& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    abort_fiberf(vm, "%s expects a number", what);
    return false;
  }
  return integer_arg(vm, slot, lo, hi, 0, what, out);
}

bool string_arg(WrenVM* vm, int slot, const char* what, const char*& out, int& length) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) {
    abort_fiberf(vm, "%s expects a string", what);
    return false;
  }
  size_t n = 0;
  out = wrenGetSlotBytes(vm, slot, &n);
  length = (int)n;
  return true;
}

bool list_arg(WrenVM* vm, int slot, const char* what) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST) {
    abort_fiberf(vm, "%s expects a list", what);
    return false;
  }
  return true;
}

bool handle_arg(WrenVM* vm, int slot, const char* what, uint32_t& out) {
  int64_t v = 0;
  if (!int_arg(vm, slot, 0, 0xFFFFFFFFll, what, v)) return false;
  out = (uint32_t)v;
  return true;
}

}  // namespace vexa::script
