#pragma once
// The argument readers every script binding shares: numbers (as floats, or as
// integers through the one checked conversion), booleans, Strings, float2/3/4
// Lists, Lists with length bounds, `Floats` and `Bytes` buffers of a needed
// size, and handles of a kind that must still be live. A binding is then its
// reads and one engine call:
//
//   f32 x; float color[4];
//   if (!args::number(vm, 2, "x", x) || !args::float4(vm, 3, color)) return;
//   engine_call(x, color);
//
// Every reader answers false after aborting the fiber with its message (the
// table below, in the order the readers check); the binding then returns at
// once and calls nothing in the engine. Tagged handles and their three read
// forms live in vexa.script.handles.h; the world and entity readers in
// vexa.script.world.h build on both.
#include <cstdint>

#include "script/vexa.script.core_modules.h"
#include "script/vexa.script.handles.h"
#include "script/vm/wren_vm.h"

namespace vexa::script::args {

// The readers' messages. Within one reader the checks run in this order, so
// a value failing several shows the first that applies. `%s` is the argument's
// name (or the vector kind: float2, float3, float4).
enum class Message : uint8_t {
  number,          // "%s must be a number"
  boolean,         // "%s must be a Bool"
  string,          // "%s must be a String"
  vector_list,     // "%s expected a list as input"
  float2_short,    // "float2 arguments require at least 2 elements (x,y)"
  float3_short,    // "float3 arguments require at least 2 elements (x,y,?z)"
  float4_short,    // "float4 arguments require at least 4 elements (x,y,z,w)"
  vector_element,  // "%s elements must be numbers"
  list,            // "%s expects a list"
  list_short,      // "%s needs a list of at least %u elements, got %d"
  list_long,       // "%s takes a list of at most %u elements, got %d"
  floats,          // "%s expects a Floats"
  floats_short,    // "%s needs a Floats of at least %llu floats, got %u"
  bytes,           // "%s expects a Bytes or Uint16"
  bytes_short,     // "%s needs at least %llu bytes, got %llu"
  count
};
const char* message(Message m);

// How the elements of a vector List are read: `checked` refuses an element
// that is not a Num ("<kind> elements must be numbers"); `as_numbers` takes
// every element as a number without a kind test (a non-number reads as 0).
enum class Elements : uint8_t { checked, as_numbers };

// A Num, narrowed to a float or kept as a double.
bool number(WrenVM* vm, int slot, const char* what, double& out);
bool number(WrenVM* vm, int slot, const char* what, float& out);
// A Num truncated toward zero into [lo, hi] through the checked conversion
// ("<what> must be a number", then "<what> expects an integer from ...").
bool integer(WrenVM* vm, int slot, int64_t lo, int64_t hi, const char* what, int64_t& out);
bool int32(WrenVM* vm, int slot, const char* what, int32_t& out);
bool boolean(WrenVM* vm, int slot, const char* what, bool& out);
// A function that a listener registration keeps: a `Fn` with more
// parameters than the `count` arguments it will be called with is refused
// now rather than failing at every call ("<method> calls its function with
// <count> arguments, the function given takes <n>"). Other objects pass: the
// caller has refused plain values already.
bool listener_arity(WrenVM* vm, int slot, int count, const char* method);
// A String; `text` stays valid while the String is in the slot.
bool string(WrenVM* vm, int slot, const char* what, const char*& text, uint32_t& length);
// Whether a String of `length` bytes may become a text's string: at most
// vexa::render::kTextMaxBytes, which the renderer holds for every text
// ("a text takes at most 262144 bytes, got N").
bool text_length(WrenVM* vm, uint64_t length);

// float2 / float3 / float4 from a List of at least 2 / 2 / 4 numbers (a
// two-element float3 has z = 0; further elements are ignored). On failure
// `out` holds the fallback (zeros; float4: its argument).
bool float2(WrenVM* vm, int slot, float out[2], Elements elements = Elements::checked);
bool float3(WrenVM* vm, int slot, float out[3], Elements elements = Elements::checked);
bool float4(WrenVM* vm, int slot, float out[4], Elements elements = Elements::checked,
            const float fallback[4] = nullptr);
// The same for a value that is not in a slot (an element of a List).
bool float2_value(WrenVM* vm, Value v, float out[2], Elements elements = Elements::checked);

// Checks on `n` values already read (as floats, so a double beyond the float
// range counts as infinite): `finite` refuses NaN and infinity ("<what> must
// be a finite number"), `extent` also a negative value ("<what> must be a
// finite number of 0 or more"). For values that a library would take apart
// silently, such as a body's size or velocity.
bool finite(WrenVM* vm, const char* what, const float* values, int n);
bool extent(WrenVM* vm, const char* what, const float* values, int n);

// A List whose length lies in [least, most]; null after the abort.
ObjList* list(WrenVM* vm, int slot, const char* what, uint32_t least = 0, uint32_t most = UINT32_MAX);

// A `Floats` holding at least `needed` floats / a `Bytes` or `Uint16` holding
// at least `needed` bytes: what a binding may read or write in place.
bool floats(WrenVM* vm, int slot, uint64_t needed, const char* what, FloatsView& out);
bool bytes(WrenVM* vm, int slot, uint64_t needed, const char* what, BytesView& out);

// A kind of engine handle: its tag, the message for a value that is not a
// handle of that tag, the message for one whose object is gone, and the
// liveness test.
struct HandleKind {
  HandleTag tag;
  const char* invalid;
  const char* gone;
  bool (*alive)(uint32_t handle);
};
// A live handle of the kind: a non-negative integer Num whose bits 32 to 39
// hold the tag and whose object is alive. With `allow_none` the number 0 reads
// as handle 0 ("none").
bool live_handle(WrenVM* vm, Value v, const HandleKind& kind, bool allow_none, uint32_t& out);
bool live_handle(WrenVM* vm, int slot, const HandleKind& kind, bool allow_none, uint32_t& out);

}  // namespace vexa::script::args
