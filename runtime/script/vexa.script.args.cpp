// Argument readers and the method-table lookup shared by the script modules'
// bindings (vexa.script.core_modules.h and vexa.script.args.h).
#include "script/vexa.script.args.h"

#include <cmath>
#include <cstring>

#include "render/vexa.render.text.h"
#include "script/vexa.script.core_modules.h"
#include "script/vexa.script.internal.h"

namespace vexa::script {

// Scans the table in order and compares whole signatures, so the first of two equal entries wins.
// The result is null for a null signature and when no entry matches.
WrenForeignMethodFn find_method(const MethodEntry* table, int count, const char* signature) {
  if (!signature) return nullptr;
  for (int i = 0; i < count; ++i)
    if (std::strcmp(table[i].signature, signature) == 0) return table[i].fn;
  return nullptr;
}

// On a wrong type this aborts the fiber and returns false with `out` untouched. The caller has to
// return at once on false, since the abort only records the error for the VM.
bool number_arg(WrenVM* vm, int slot, const char* what, double& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    abort_fiberf(vm, "%s expects a number", what);
    return false;
  }
  out = wrenGetSlotDouble(vm, slot);
  return true;
}

// The type test comes first so that a non-number gets this wording; the bounds `lo` and `hi` are
// handed on to integer_arg.
bool int_arg(WrenVM* vm, int slot, int64_t lo, int64_t hi, const char* what, int64_t& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    abort_fiberf(vm, "%s expects a number", what);
    return false;
  }
  return integer_arg(vm, slot, lo, hi, 0, what, out);
}

// `out` points at memory the VM owns, so it must not be kept after the foreign call returns. Wren
// strings can hold zero bytes, hence the separate length.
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

// The bounds span exactly the values of uint32_t, so the cast below keeps the number as it is.
bool handle_arg(WrenVM* vm, int slot, const char* what, uint32_t& out) {
  int64_t v = 0;
  if (!int_arg(vm, slot, 0, 0xFFFFFFFFll, what, v)) return false;
  out = (uint32_t)v;
  return true;
}

}  // namespace vexa::script

namespace vexa::script::args {

namespace {

// Indexed by Message, so the order must follow that enumeration. The placeholders must also match
// the abort_with overload used: "%u ... %d" goes with (unsigned, int), "%llu ... %u" with
// (unsigned long long, unsigned). The three float texts have no placeholder and are passed to
// abort_fiber directly.
constexpr const char* kMessages[] = {
    "%s must be a number",
    "%s must be a Bool",
    "%s must be a String",
    "%s expected a list as input",
    "float2 arguments require at least 2 elements (x,y)",
    "float3 arguments require at least 2 elements (x,y,?z)",
    "float4 arguments require at least 4 elements (x,y,z,w)",
    "%s elements must be numbers",
    "%s expects a list",
    "%s needs a list of at least %u elements, got %d",
    "%s takes a list of at most %u elements, got %d",
    "%s expects a Floats",
    "%s needs a Floats of at least %llu floats, got %u",
    "%s expects a Bytes or Uint16",
    "%s needs at least %llu bytes, got %llu",
};
// Catches a missing or extra text, but not two texts in swapped places.
static_assert(sizeof(kMessages) / sizeof(kMessages[0]) == (size_t)Message::count, "one text per message");

// Does no bounds check; message() below is the entry point that tests the value first.
const char* text(Message m) { return kMessages[(size_t)m]; }

// The message texts are formats of the table; the compiler cannot see their
// arguments, so each call names the types it passes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void abort_with(WrenVM* vm, Message m, const char* what) { abort_fiberf(vm, text(m), what); }
void abort_with(WrenVM* vm, Message m, const char* what, unsigned n, int got) { abort_fiberf(vm, text(m), what, n, got); }
void abort_with(WrenVM* vm, Message m, const char* what, unsigned long long n, unsigned got) {
  abort_fiberf(vm, text(m), what, n, got);
}
// Differs from the overload above only in the type of `got`, so callers cast that argument to
// choose the one whose types fit the text.
void abort_with(WrenVM* vm, Message m, const char* what, unsigned long long n, unsigned long long got) {
  abort_fiberf(vm, text(m), what, n, got);
}
#pragma GCC diagnostic pop

// The first `count` elements of a vector List of at least `least` (checked
// by the caller's kind), `most` of them read.
bool vector_value(WrenVM* vm, Value v, const char* kind, Message too_short, int least, int most, Elements elements,
                  float* out) {
  if (!IS_LIST(v)) {
    abort_with(vm, Message::vector_list, kind);
    return false;
  }
  const ObjList* l = AS_LIST(v);
  if (l->elements.count < least) {
    abort_fiber(vm, text(too_short));
    return false;
  }
  // Elements past `most` are ignored. For float3 (least 2, most 3) a list of 2 gives n = 2 and a
  // list of 5 gives n = 3.
  const int n = l->elements.count < most ? l->elements.count : most;
  // Collects the values apart from `out`, so a bad element halfway leaves `out` unwritten. Its
  // four places are the upper limit for `most`.
  float read[4] = {0, 0, 0, 0};
  for (int i = 0; i < n; ++i) {
    const Value e = l->elements.data[i];
    if (!IS_NUM(e)) {
      if (elements == Elements::checked) {
        abort_with(vm, Message::vector_element, kind);
        return false;
      }
      // Without Elements::checked a non-number is skipped and its place stays 0: [1, null] reads
      // as (1, 0).
      continue;
    }
    read[i] = (float)AS_NUM(e);
  }
  // Copies `most` values rather than n, so a missing z of a float3 arrives as 0.
  for (int i = 0; i < most; ++i) out[i] = read[i];
  return true;
}

}  // namespace

const char* message(Message m) { return (size_t)m < (size_t)Message::count ? text(m) : ""; }

bool number(WrenVM* vm, int slot, const char* what, double& out) {
  const Value v = vm->apiStack[slot];
  if (!IS_NUM(v)) {
    abort_with(vm, Message::number, what);
    return false;
  }
  out = AS_NUM(v);
  return true;
}

// Wren numbers are doubles, so this reads through the double overload and narrows only after
// success.
bool number(WrenVM* vm, int slot, const char* what, float& out) {
  double d = 0;
  if (!number(vm, slot, what, d)) return false;
  out = (float)d;
  return true;
}

bool integer(WrenVM* vm, int slot, int64_t lo, int64_t hi, const char* what, int64_t& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) {
    abort_with(vm, Message::number, what);
    return false;
  }
  return integer_arg(vm, slot, lo, hi, 0, what, out);
}

// The int32 limits are passed as the range, so the narrowing cast loses nothing.
bool int32(WrenVM* vm, int slot, const char* what, int32_t& out) {
  int64_t value = 0;
  if (!integer(vm, slot, INT32_MIN, INT32_MAX, what, value)) return false;
  out = (int32_t)value;
  return true;
}

// Strict about the type: a number or null is refused rather than read as true or false.
bool boolean(WrenVM* vm, int slot, const char* what, bool& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_BOOL) {
    abort_with(vm, Message::boolean, what);
    return false;
  }
  out = wrenGetSlotBool(vm, slot);
  return true;
}

// A function may take fewer parameters than it is called with, but not more. With count 2, arities
// 0 to 2 pass and arity 3 aborts.
bool listener_arity(WrenVM* vm, int slot, int count, const char* method) {
  const int arity = wrenGetSlotFnArity(vm, slot);
  if (arity <= count) return true;
  abort_fiberf(vm, "%s calls its function with %d argument%s, the function given takes %d", method, count,
               count == 1 ? "" : "s", arity);
  return false;
}

// The limit itself is allowed. The length is taken as 64 bits, so a total can be tested before it
// is narrowed.
bool text_length(WrenVM* vm, uint64_t length) {
  if (length <= vexa::render::kTextMaxBytes) return true;
  abort_fiberf(vm, "a text takes at most %u bytes, got %llu", vexa::render::kTextMaxBytes, (unsigned long long)length);
  return false;
}

// `out` points into the string object without a copy, so it is good only while that object stays
// alive.
bool string(WrenVM* vm, int slot, const char* what, const char*& out, uint32_t& length) {
  const Value v = vm->apiStack[slot];
  if (!IS_STRING(v)) {
    abort_with(vm, Message::string, what);
    return false;
  }
  const ObjString* s = AS_STRING(v);
  out = s->value;
  length = s->length;
  return true;
}

bool float2(WrenVM* vm, int slot, float out[2], Elements elements) {
  return float2_value(vm, vm->apiStack[slot], out, elements);
}

// Takes a Value instead of a slot, so it also serves values that are not in a slot. `out` is
// zeroed first and reads (0, 0) after a failure.
bool float2_value(WrenVM* vm, Value v, float out[2], Elements elements) {
  out[0] = out[1] = 0;
  return vector_value(vm, v, "float2", Message::float2_short, 2, 2, elements, out);
}

bool float3(WrenVM* vm, int slot, float out[3], Elements elements) {
  out[0] = out[1] = out[2] = 0;
  return vector_value(vm, vm->apiStack[slot], "float3", Message::float3_short, 2, 3, elements, out);
}

// After a failure `out` holds the fallback, or zeros without one. The fallback does not fill
// single elements: an unchecked non-number in a list of four becomes 0.
bool float4(WrenVM* vm, int slot, float out[4], Elements elements, const float fallback[4]) {
  for (int i = 0; i < 4; ++i) out[i] = fallback ? fallback[i] : 0.0f;
  float read[4];
  if (!vector_value(vm, vm->apiStack[slot], "float4", Message::float4_short, 4, 4, elements, read)) return false;
  for (int i = 0; i < 4; ++i) out[i] = read[i];
  return true;
}

// Both bounds are inclusive, and the element types are left for the caller to check. The result is
// the script's own list, whose element storage can move when the list grows.
ObjList* list(WrenVM* vm, int slot, const char* what, uint32_t least, uint32_t most) {
  const Value v = vm->apiStack[slot];
  if (!IS_LIST(v)) {
    abort_with(vm, Message::list, what);
    return nullptr;
  }
  ObjList* l = AS_LIST(v);
  if ((uint32_t)l->elements.count < least) {
    abort_with(vm, Message::list_short, what, least, l->elements.count);
    return nullptr;
  }
  if ((uint32_t)l->elements.count > most) {
    abort_with(vm, Message::list_long, what, most, l->elements.count);
    return nullptr;
  }
  return l;
}

bool floats(WrenVM* vm, int slot, uint64_t needed, const char* what, FloatsView& out) {
  if (!floats_view(vm, slot, out)) {
    abort_with(vm, Message::floats, what);
    return false;
  }
  // `needed` counts floats, not bytes. By now `out` is already filled, so it must not be used when
  // this returns false.
  if (out.size < needed) {
    abort_with(vm, Message::floats_short, what, (unsigned long long)needed, (unsigned)out.size);
    return false;
  }
  return true;
}

bool bytes(WrenVM* vm, int slot, uint64_t needed, const char* what, BytesView& out) {
  if (!bytes_view(vm, slot, out)) {
    abort_with(vm, Message::bytes, what);
    return false;
  }
  if (out.length < needed) {
    // The casts choose the overload with two 64-bit values, as this text prints both with %llu.
    abort_with(vm, Message::bytes_short, what, (unsigned long long)needed, (unsigned long long)out.length);
    return false;
  }
  return true;
}

// Tests run from general to specific: a number, the none value, the kind's tag, then the handle
// itself. A value of the wrong kind thus gets the `invalid` text, and a dead handle of the right
// kind gets `gone`.
bool live_handle(WrenVM* vm, Value v, const HandleKind& kind, bool allow_none, uint32_t& out) {
  out = 0;
  uint32_t tag = 0, handle = 0;
  if (!IS_NUM(v) || AS_NUM(v) < 0 || !split_handle(AS_NUM(v), tag, handle)) {
    abort_fiber(vm, kind.invalid);
    return false;
  }
  if (tag == 0 && handle == 0 && AS_NUM(v) < 1.0) {
    // None succeeds with `out` at 0, so a caller that allows it must handle 0 before using the
    // handle.
    if (allow_none) return true;
    abort_fiber(vm, kind.invalid);
    return false;
  }
  if (tag != (uint32_t)kind.tag) {
    abort_fiber(vm, kind.invalid);
    return false;
  }
  // A kind without an `alive` function has its handles tested only for being nonzero.
  if (handle == 0 || (kind.alive && !kind.alive(handle))) {
    abort_fiber(vm, kind.gone);
    return false;
  }
  out = handle;
  return true;
}

bool live_handle(WrenVM* vm, int slot, const HandleKind& kind, bool allow_none, uint32_t& out) {
  return live_handle(vm, vm->apiStack[slot], kind, allow_none, out);
}

// Meant to follow the readers above, which accept NaN and infinity as numbers. It stops at the
// first bad value, and n = 0 passes.
bool finite(WrenVM* vm, const char* what, const float* values, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(values[i])) {
      abort_fiberf(vm, "%s must be a finite number", what);
      return false;
    }
  }
  return true;
}

bool extent(WrenVM* vm, const char* what, const float* values, int n) {
  for (int i = 0; i < n; ++i) {
    // The isfinite test is needed beside the sign test because NaN < 0 is false. Zero passes, so
    // {4, 0} is accepted and {4, -1} aborts.
    if (!std::isfinite(values[i]) || values[i] < 0) {
      abort_fiberf(vm, "%s must be a finite number of 0 or more", what);
      return false;
    }
  }
  return true;
}

}  // namespace vexa::script::args
