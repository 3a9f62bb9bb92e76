// Readers and writers of tagged engine handles in script slots.
#include "script/vexa.script.handles.h"

#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "vexa.number.h"

namespace vexa::script {

// Packs a tag and a 32-bit handle into one script number and unpacks it again on the way back. The
// setters write through tagged_handle, while the three public readers share read_handle, which
// splits the number with split_handle and then checks its tag. A refused value aborts the fiber
// and leaves ok false.
double tagged_handle(HandleTag tag, uint32_t handle) {
  if (handle == 0) return 0.0;
  // The tag is widened before the shift, since shifting 32 bits by 32 is undefined; tag 1 with
  // handle 5 gives 4294967301.
  return (double)(((uint64_t)tag << 32) | handle);
}

void set_handle_slot(WrenVM* vm, int slot, HandleTag tag, uint32_t handle) {
  wrenSetSlotDouble(vm, slot, tagged_handle(tag, handle));
}

void set_made_handle_slot(WrenVM* vm, HandleTag tag, uint32_t handle, const char* what) {
  if (handle == 0) {
    abort_fiberf(vm, "%s could not be made (the log says why; a full handle pool is one reason)", what);
    return;
  }
  set_handle_slot(vm, 0, tag, handle);
}

bool split_handle(double value, uint32_t& tag, uint32_t& handle) {
  int64_t integer = 0;
  // Cleared first, so a failed conversion leaves both outputs 0.
  tag = 0;
  handle = 0;
  if (vexa::to_integer(value, INT64_MIN, INT64_MAX, integer) != vexa::IntegerCheck::ok) return false;
  const uint64_t bits = (uint64_t)integer;
  tag = (uint32_t)((bits >> 32) & 0xFFu);  // bits above 39 are not part of the tag
  handle = (uint32_t)bits;
  return true;
}

namespace {

// strict_or_0 differs from lenient only for non-numbers, and from strict only for 0.
enum class Form { lenient, strict, strict_or_0 };

HandleRead read_handle(WrenVM* vm, int slot, HandleTag tag, const char* message, Form form) {
  HandleRead read;
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    if (form == Form::lenient) {
      read.ok = true;
      return read;
    }
    abort_fiber(vm, message);
    return read;
  }
  const double value = wrenGetSlotDouble(vm, slot);
  uint32_t got_tag = 0;
  if (!split_handle(value, got_tag, read.handle)) {
    abort_fiber(vm, message);
    return read;
  }
  // The range test is needed because 2^40 also splits into tag 0 and handle 0; it falls through to
  // the tag check instead of passing as none.
  if (got_tag == 0 && read.handle == 0 && value > -1.0 && value < 1.0) {
    // The number 0 (or a fraction of it): no handle.
    if (form == Form::strict) {
      abort_fiber(vm, message);
      return read;
    }
    read.ok = true;
    return read;
  }
  if (got_tag != (uint32_t)tag) {
    abort_fiber(vm, message);
    return read;
  }
  read.ok = true;
  return read;
}

}  // namespace

HandleRead read_handle_lenient(WrenVM* vm, int slot, HandleTag tag, const char* message) {
  return read_handle(vm, slot, tag, message, Form::lenient);
}

HandleRead read_handle_strict(WrenVM* vm, int slot, HandleTag tag, const char* message) {
  return read_handle(vm, slot, tag, message, Form::strict);
}

HandleRead read_handle_strict_or_0(WrenVM* vm, int slot, HandleTag tag, const char* message) {
  return read_handle(vm, slot, tag, message, Form::strict_or_0);
}

}  // namespace vexa::script
