#pragma once
// The resolvers of the small core script modules (`vexa: game`, `vexa: bytes`,
// `vexa: noise`, `vexa: string`, `vexa: toggle`, `vexa: video`) that the
// host's dispatch asks by module name, and the argument readers they share.
//
// Every reader checks the slot's type and, for numbers taken as integers,
// goes through the one checked conversion; a failing reader aborts the fiber
// and returns false, and the binding then returns at once.
#include <cstddef>
#include <cstdint>
#include <string>

#include "script/vm/wren.h"

namespace vexa::noise {
struct NoiseState;
}

namespace vexa::script {

// Method tables: null for a signature the module does not have.
WrenForeignMethodFn bind_frame(const char* class_name, const char* signature);
WrenForeignMethodFn bind_bytes(const char* class_name, const char* signature);
WrenForeignClassMethods bind_bytes_class(const char* class_name);
WrenForeignMethodFn bind_noise(const char* class_name, const char* signature);
WrenForeignMethodFn bind_string(const char* class_name, const char* signature);
WrenForeignMethodFn bind_toggle(const char* class_name, const char* signature);
WrenForeignMethodFn bind_video(const char* class_name, const char* signature);

// The noise state behind a handle, null when the handle is not live; and the
// pool dropped as if no create had happened (tests start from there).
const vexa::noise::NoiseState* noise_state(uint32_t handle);
void noise_forget_all();

// The text helpers behind Str.fixed and Str.wrap (vexa.script.string.cpp).
std::string fixed_text(double value, int64_t digits);
std::string wrap_text(const char* text, size_t length, int64_t width);

// One entry of a module's method table.
struct MethodEntry {
  const char* signature;
  WrenForeignMethodFn fn;
};
WrenForeignMethodFn find_method(const MethodEntry* table, int count, const char* signature);

// A Num argument; aborts with "<what> expects a number" otherwise.
bool number_arg(WrenVM* vm, int slot, const char* what, double& out);
// A Num argument taken as an integer in [lo, hi] (type test, then the checked
// conversion).
bool int_arg(WrenVM* vm, int slot, int64_t lo, int64_t hi, const char* what, int64_t& out);
// A String argument; aborts with "<what> expects a string" otherwise.
bool string_arg(WrenVM* vm, int slot, const char* what, const char*& out, int& length);
// A List argument; aborts with "<what> expects a list" otherwise.
bool list_arg(WrenVM* vm, int slot, const char* what);
// A pool handle given to scripts as a plain number (0 to 2^32 - 1).
bool handle_arg(WrenVM* vm, int slot, const char* what, uint32_t& out);

// The storage of `vexa: bytes` objects, for bindings that hand it to the
// engine directly. Each answers false when the slot holds no object of the class.
struct FloatsView {
  float* data;
  uint32_t size;      // floats in use
  uint32_t capacity;  // floats allocated; those past `size` hold no set values
};
bool floats_view(WrenVM* vm, int slot, FloatsView& out);
// A `Bytes` or a `Uint16` object's data block with its length in bytes.
struct BytesView {
  uint8_t* data;
  uint64_t length;
};
bool bytes_view(WrenVM* vm, int slot, BytesView& out);
// Replaces the data of the `Bytes` object in `slot` with a copy of `length`
// bytes; false (object untouched) when the slot holds no `Bytes` or memory ran out.
bool bytes_take(WrenVM* vm, int slot, const uint8_t* data, uint64_t length);

}  // namespace vexa::script
