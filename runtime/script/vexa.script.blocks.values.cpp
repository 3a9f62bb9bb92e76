// Block values across the script boundary: one typed field value to a script
// value (Num, Bool, String, null or a new List) and a script value back into a
// field through the setter of the field's size, for all 58 field types.
//
// Numbers become integers through the engine's one checked conversion,
// truncated toward zero and clamped to the conversion's range (NaN gives 0);
// the 8- and 16-bit types and unsigned 32-bit types then keep their low bits,
// so 300 into a uint8 stores 44 and -1 stores 255. A value that does not
// convert aborts the fiber and leaves the field as it was.
#include <cstdio>
#include <cstring>

#include "script/vexa.script.blocks.h"
#include "script/vexa.script.internal.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vexa.unique.h"

namespace vexa::script::blocks {

namespace {

using vexa::blocks::BlockFieldType;
using vexa::blocks::BlockFieldValue;
using vexa::blocks::BlockInstance;
using vexa::blocks::BlockStruct;
using vexa::blocks::kMaxAddressDepth;

// ---------------------------------------------------------------------------
// Numbers to integers

i64 to_i32(double v) { return vexa::clamp_to_integer(v, INT32_MIN, INT32_MAX, 0); }
// The full signed 64-bit range also serves the unsigned 32-bit kinds, which need values above
// INT32_MAX to arrive unclamped before their low bits are taken.
i64 to_i64(double v) { return vexa::clamp_to_integer(v, INT64_MIN, INT64_MAX, 0); }
// Unsigned 64-bit: the checked conversion covers up to 2^63 - 1, so a number
// from 2^63 on converts as its distance from 2^63 (exact: both lie in one
// binade) and gets 2^63 back; larger than 2^64 - 1 clamps, negative gives 0.
u64 to_u64(double v) {
  // 2^63 is a power of two and so exact as a double, while INT64_MAX is not; comparing against
  // this constant keeps the split between the two halves precise.
  constexpr double kHalf = 9223372036854775808.0;
  // Worked at the ends: 2^63 gives 0 + (2^63 - 1) + 1 = 2^63, and 2^64 gives a distance of 2^63
  // that clamps to 2^63 - 1, so the sum is 2^64 - 1. The additions are done in u64 and cannot
  // wrap, since the clamped part is at most 2^63 - 1.
  if (v >= kHalf) return (u64)vexa::clamp_to_integer(v - kHalf, 0, INT64_MAX, 0) + (u64)INT64_MAX + 1u;
  // NaN fails the comparison above and lands here, where the conversion turns it into 0.
  return (u64)vexa::clamp_to_integer(v, 0, INT64_MAX, 0);
}

// ---------------------------------------------------------------------------
// Element kinds of scalars and vectors

enum class Elem : u8 { f32, f64, i8, u8, i16, u16, i32, u32, i64, u64, b32 };

// Maps an element kind to the type it occupies in a field's bytes. The primary template has no
// body, so a kind added to Elem without a specialization fails to compile where it is used.
template <Elem E>
struct ElemType;
template <> struct ElemType<Elem::f32> { using T = f32; };
template <> struct ElemType<Elem::f64> { using T = f64; };
template <> struct ElemType<Elem::i8> { using T = i8; };
template <> struct ElemType<Elem::u8> { using T = u8; };
template <> struct ElemType<Elem::i16> { using T = i16; };
template <> struct ElemType<Elem::u16> { using T = u16; };
template <> struct ElemType<Elem::i32> { using T = i32; };
template <> struct ElemType<Elem::u32> { using T = u32; };
template <> struct ElemType<Elem::i64> { using T = i64; };
template <> struct ElemType<Elem::u64> { using T = u64; };
// b32 is stored exactly like u32, in four bytes; it is a separate kind because convert reduces it
// to 0 or 1 and does not truncate the number.
template <> struct ElemType<Elem::b32> { using T = u32; };

// Widens one stored element to the double that a script number holds. Integers beyond 2^53 in
// magnitude may be rounded: an i64 of 9007199254740993 reads as 9007199254740992. A b32 comes out
// as its stored number, not as a Bool.
template <Elem E>
inline double read_elem(const u8* p) {
  typename ElemType<E>::T v;
  // The copy makes the read valid at any byte offset, as vector elements are addressed by plain
  // pointer arithmetic into the value bytes.
  std::memcpy(&v, p, sizeof v);
  return (double)v;
}

// The stored form of a number for the element kind.
template <Elem E>
inline typename ElemType<E>::T convert(double v) {
  // Rounds to single precision, so 0.1 written by a script reads back as about 0.100000001.
  if constexpr (E == Elem::f32) return (f32)v;
  if constexpr (E == Elem::f64) return v;
  // Two steps happen in order: clamping to the 32-bit range, then keeping the low 8 bits. 200
  // becomes -56, and 1e10 first clamps to 2147483647, whose low byte 255 becomes -1. The narrow
  // kinds therefore wrap and do not saturate at their own limits.
  if constexpr (E == Elem::i8) return (i8)(u8)(u32)to_i32(v);
  if constexpr (E == Elem::u8) return (u8)(u32)to_i32(v);
  if constexpr (E == Elem::i16) return (i16)(u16)(u32)to_i32(v);
  // The low 16 bits remain, so 70000 stores 70000 - 65536 = 4464.
  if constexpr (E == Elem::u16) return (u16)(u32)to_i32(v);
  if constexpr (E == Elem::i32) return (i32)to_i32(v);
  // Goes through 64 bits because to_i32 would clamp 4294967295 to 2147483647. With the wider step
  // that value survives, -1 stores 4294967295 and 4294967296 stores 0.
  if constexpr (E == Elem::u32) return (u32)(u64)to_i64(v);
  if constexpr (E == Elem::i64) return to_i64(v);
  // Negative numbers clamp to 0 here, unlike u32, where they wrap.
  if constexpr (E == Elem::u64) return to_u64(v);
  // Tests the number itself before any truncation, so 0.5 gives 1. NaN compares unequal to zero
  // and also gives 1.
  if constexpr (E == Elem::b32) return v != 0.0 ? 1u : 0u;
}

// ---------------------------------------------------------------------------
// Reading

template <Elem E>
inline void scalar_to_slot(WrenVM* vm, const BlockFieldValue& value, int target) {
  wrenSetSlotDouble(vm, target, read_elem<E>(value.value));
}

// A vector as one new List of numbers, filled in place.
template <Elem E, int N>
void vector_to_slot(WrenVM* vm, const BlockFieldValue& value, int target) {
  // The new List is not yet reachable from a slot, and its elements are unset until the loop has
  // run. Nothing that can allocate in the VM may be added before the List is placed in the slot,
  // or a collection could free it or walk unset elements.
  ObjList* list = wrenNewList(vm, N);
  // Elements are packed with a stride of their own size and no padding: a three-element f64 vector
  // is read at byte offsets 0, 8 and 16, an i8 one at 0, 1 and 2.
  for (int i = 0; i < N; ++i)
    list->elements.data[i] = OUTSIDE_NUM_VAL(read_elem<E>(value.value + i * sizeof(typename ElemType<E>::T)));
  vm->apiStack[target] = OBJ_VAL(list);
}

// Turns a 4-byte name id back into text. Zero means no name and reads as the empty string; an id
// without a known text reads as a visible placeholder and does not abort. Writing that placeholder
// back stores the id of the placeholder's own text, not the id it was made from.
void name_to_slot(WrenVM* vm, ID32 id, int target) {
  if (id == 0) {
    wrenSetSlotBytes(vm, target, "", 0);
    return;
  }
  u32 length = 0;
  if (const char* text = vexa::names::get(id, &length)) {
    // The explicit length keeps the whole text even if it contains zero bytes.
    wrenSetSlotBytes(vm, target, text, length);
    return;
  }
  // Ample room: the fixed part has 17 characters and a 32-bit id has at most 10 digits.
  char missing[128];
  std::snprintf(missing, sizeof missing, "MISSING STRING `%u`", id);
  wrenSetSlotString(vm, target, missing);
}

// The sixteen value bytes hold the two halves one after the other, in the layout that
// uuid_from_value writes.
void uuid_to_slot(WrenVM* vm, const BlockFieldValue& value, int target) {
  vexa::unique::UUID uuid;
  std::memcpy(&uuid.first, value.value, 8);
  std::memcpy(&uuid.second, value.value + 8, 8);
  // One zero half is enough for null; both need not be zero.
  if (uuid.first == 0 || uuid.second == 0) {
    wrenSetSlotNull(vm, target);
    return;
  }
  const vexa::unique::UUIDText text = vexa::unique::uuid_to_string(uuid);
  wrenSetSlotBytes(vm, target, text.text, 36);
}

// A link field stores only a 32-bit address; the UUIDs behind it are fetched by depth from the
// address record. Address 0 gives an empty List, not null.
void link_to_slot(WrenVM* vm, const BlockFieldValue& value, int target, int scratch) {
  u32 address = 0;
  std::memcpy(&address, value.value, 4);
  // The List goes into its slot before any text is made, so it stays reachable while the strings
  // are allocated. `target` and `scratch` must be different slots, or the first text would replace
  // the List.
  wrenSetSlotNewList(vm, target);
  const u32 depth = address ? vexa::blocks::address_depth(address) : 0;
  for (u32 d = 0; d < depth; ++d) {
    const vexa::unique::UUIDText text = vexa::unique::uuid_to_string(vexa::blocks::address_get_uuid(address, (int)d));
    wrenSetSlotBytes(vm, scratch, text.text, 36);
    // Index -1 appends, so the List keeps depth order, the same order in which link_from_value
    // passes its UUIDs to make_address.
    wrenInsertInList(vm, target, -1, scratch);
  }
}

// ---------------------------------------------------------------------------
// Writing: script value -> stored bytes of the type, in `out.value`.

bool number_arg(WrenVM* vm, Value v, BlockFieldType type, double& out) {
  // There is no coercion: a Bool, null or numeric string is refused. On failure `out` is not
  // assigned, so callers return at once.
  if (!IS_NUM(v)) [[unlikely]] {
    abort_fiberf(vm, "expected a number for the %s field", vexa::blocks::type_name(type));
    return false;
  }
  out = AS_NUM(v);
  return true;
}

// `out` points at the VM's own string object, not a copy. It stays valid while the script value is
// still held in its slot, which is enough for callers that use it before returning.
bool text_arg(WrenVM* vm, Value v, BlockFieldType type, const ObjString*& out) {
  if (!IS_STRING(v)) [[unlikely]] {
    abort_fiberf(vm, "expected a string for the %s field", vexa::blocks::type_name(type));
    return false;
  }
  out = AS_STRING(v);
  return true;
}

// Writes exactly sizeof(T) bytes, so the argument's type decides the stored width. Callers must
// pass the field's exact storage type, which is why some of them cast or use unsigned literals;
// value bytes beyond that width are left unset.
template <typename T>
inline void store(BlockFieldValue& out, const T& stored) {
  std::memcpy(out.value, &stored, sizeof stored);
}

// `E` decides the conversion and the width, while `type` serves only to name the field type in the
// error message; the two have to be paired correctly in value_convert.
template <Elem E>
bool scalar_from_value(WrenVM* vm, Value v, BlockFieldType type, BlockFieldValue& out) {
  double number = 0;
  if (!number_arg(vm, v, type, number)) return false;
  store(out, convert<E>(number));
  return true;
}

// The messages name float2, float3 and float4 for every vector of that
// length, integer and boolean vectors included.
constexpr const char* kNotAList[5] = {nullptr, nullptr, "float2 expected a list as input",
                                      "float3 expected a list as input", "float4 expected a list as input"};
// Indexed by vector length, with empty entries for 0 and 1. The entry for 3 asks for two elements
// because vector_from_value accepts that many.
constexpr const char* kTooShort[5] = {nullptr, nullptr, "float2 arguments require at least 2 elements (x,y)",
                                      "float3 arguments require at least 2 elements (x,y,?z)",
                                      "float4 arguments require at least 4 elements (x,y,z,w)"};
constexpr const char* kNotNumbers[5] = {nullptr, nullptr, "float2 list elements must be numbers",
                                        "float3 list elements must be numbers",
                                        "float4 list elements must be numbers"};

// Elements are read in place from the List; a three-element kind takes z = 0
// from a List of two.
template <Elem E, int N>
bool vector_from_value(WrenVM* vm, Value v, BlockFieldValue& out) {
  using T = typename ElemType<E>::T;
  // Only a real List is accepted; other sequences, such as a Range, abort the fiber.
  if (!IS_LIST(v)) [[unlikely]] {
    abort_fiber(vm, kNotAList[N]);
    return false;
  }
  const ObjList* list = AS_LIST(v);
  const int count = list->elements.count;
  // Only a minimum is enforced. For length 3, [1, 2] passes and stores 1, 2, 0; [1, 2, 3, 4]
  // passes too, with the fourth element neither read nor checked.
  if (count < (N == 3 ? 2 : N)) [[unlikely]] {
    abort_fiber(vm, kTooShort[N]);
    return false;
  }
  // Starting from zero supplies the missing z. Collecting into a local array also means that a bad
  // element halfway through leaves the value bytes of `out` untouched.
  T stored[N] = {};
  for (int i = 0; i < N && i < count; ++i) {
    const Value e = list->elements.data[i];
    // This holds for the boolean vectors as well: their elements must be numbers, so [true, false]
    // is refused while [1, 0] is accepted.
    if (!IS_NUM(e)) [[unlikely]] {
      abort_fiber(vm, kNotNumbers[N]);
      return false;
    }
    stored[i] = convert<E>(AS_NUM(e));
  }
  // The array is passed by reference and does not decay to a pointer, so all N elements are copied
  // in one go, for example 24 bytes for three f64.
  store(out, stored);
  return true;
}

// The field stores the id computed from the text, not the text itself; name_to_slot later looks
// the text up by that id.
bool name_from_value(WrenVM* vm, Value v, BlockFieldType type, BlockFieldValue& out) {
  const ObjString* text = nullptr;
  if (!text_arg(vm, v, type, text)) return false;
  store(out, vexa::id32(text->value, text->length));
  return true;
}

// Takes a string although value_to_slot returns this type as a number, so a value read from such a
// field cannot be written back unchanged; the script has to pass the name.
bool id64_from_value(WrenVM* vm, Value v, BlockFieldValue& out) {
  const ObjString* text = nullptr;
  if (!text_arg(vm, v, BlockFieldType::id64, text)) return false;
  // Widening before the store makes it fill all eight bytes, with the upper half zero. Ids stored
  // this way stay below 2^32 and read back exactly as a double.
  store(out, (u64)vexa::id32(text->value, text->length));
  return true;
}

// Accepts only strings. The null that uuid_to_slot returns for an unset UUID is refused here.
bool uuid_from_value(WrenVM* vm, Value v, BlockFieldValue& out) {
  const ObjString* text = nullptr;
  if (!text_arg(vm, v, BlockFieldType::uuid, text)) return false;
  // The view carries the length and refers directly to the script string's bytes.
  const vexa::unique::UUID uuid = vexa::unique::uuid_from_string(std::string_view(text->value, text->length));
  std::memcpy(out.value, &uuid.first, 8);
  std::memcpy(out.value + 8, &uuid.second, 8);
  return true;
}

// Every element is checked before the address record is made, so a refused
// List leaves the address pool as it was.
bool link_from_value(WrenVM* vm, Value v, BlockFieldValue& out) {
  if (!IS_LIST(v)) {
    abort_fiber(vm, "expected a list of string uuids for the link field");
    return false;
  }
  const ObjList* list = AS_LIST(v);
  const int count = list->elements.count;
  // This check must come before the loop, because it is what keeps the writes inside the fixed
  // array below.
  if (count > (int)kMaxAddressDepth) {
    abort_fiberf(vm, "a link field holds at most %u uuids, got %d", kMaxAddressDepth, count);
    return false;
  }
  vexa::unique::UUID uuids[kMaxAddressDepth];
  for (int i = 0; i < count; ++i) {
    const Value e = list->elements.data[i];
    if (!IS_STRING(e)) {
      abort_fiber(vm, "expected a string uuid for the link field");
      return false;
    }
    const ObjString* text = AS_STRING(e);
    uuids[i] = vexa::unique::uuid_from_string(std::string_view(text->value, text->length));
  }
  // Only the first `count` entries are filled, and `count` is passed along so the rest are not
  // needed. An empty List is accepted and reaches make_address with a count of 0.
  store(out, vexa::blocks::make_address(uuids, (u32)count));
  return true;
}

}  // namespace

// Bytes of the destination beyond the source type's size keep their earlier contents, so two
// values should be compared only over type_size bytes.
void value_copy(BlockFieldValue& destination, const BlockFieldValue& source) {
  destination.type = source.type;
  std::memcpy(destination.value, source.value, vexa::blocks::type_size(source.type));
}

// Dispatches on the type stored in the value itself. Types sharing a case share a byte layout, so
// a new type can join a group only if its stored bytes match.
void value_to_slot(WrenVM* vm, const BlockFieldValue& value, int target, int scratch) {
  switch (value.type) {
    // A single boolean becomes a script Bool for any nonzero stored value, whereas the elements of
    // boolean vectors are returned as numbers.
    case BlockFieldType::boolean: {
      u32 stored = 0;
      std::memcpy(&stored, value.value, 4);
      wrenSetSlotBool(vm, target, stored != 0);
      return;
    }
    case BlockFieldType::int8: return scalar_to_slot<Elem::i8>(vm, value, target);
    case BlockFieldType::uint8: return scalar_to_slot<Elem::u8>(vm, value, target);
    case BlockFieldType::int16: return scalar_to_slot<Elem::i16>(vm, value, target);
    case BlockFieldType::uint16: return scalar_to_slot<Elem::u16>(vm, value, target);
    case BlockFieldType::int32: return scalar_to_slot<Elem::i32>(vm, value, target);
    // References and objects are handed to scripts as their raw 32-bit number, which a double
    // represents exactly.
    case BlockFieldType::uint32:
    case BlockFieldType::ref:
    case BlockFieldType::object: return scalar_to_slot<Elem::u32>(vm, value, target);
    case BlockFieldType::int64: return scalar_to_slot<Elem::i64>(vm, value, target);
    case BlockFieldType::uint64:
    case BlockFieldType::id64: return scalar_to_slot<Elem::u64>(vm, value, target);
    case BlockFieldType::float32: return scalar_to_slot<Elem::f32>(vm, value, target);
    case BlockFieldType::number:
    case BlockFieldType::float64: return scalar_to_slot<Elem::f64>(vm, value, target);
    // These four types all hold a 4-byte name id and appear to scripts as text.
    case BlockFieldType::string:
    case BlockFieldType::ID32:
    case BlockFieldType::asset:
    case BlockFieldType::option: {
      ID32 id = 0;
      std::memcpy(&id, value.value, 4);
      return name_to_slot(vm, id, target);
    }
    case BlockFieldType::uuid: return uuid_to_slot(vm, value, target);
    // The only case that touches the `scratch` slot.
    case BlockFieldType::link: return link_to_slot(vm, value, target, scratch);
    case BlockFieldType::float2:
    case BlockFieldType::f32vec2: return vector_to_slot<Elem::f32, 2>(vm, value, target);
    case BlockFieldType::float3:
    case BlockFieldType::f32vec3: return vector_to_slot<Elem::f32, 3>(vm, value, target);
    case BlockFieldType::float4:
    case BlockFieldType::f32vec4:
    case BlockFieldType::color: return vector_to_slot<Elem::f32, 4>(vm, value, target);
    case BlockFieldType::f64vec2: return vector_to_slot<Elem::f64, 2>(vm, value, target);
    case BlockFieldType::f64vec3: return vector_to_slot<Elem::f64, 3>(vm, value, target);
    case BlockFieldType::f64vec4: return vector_to_slot<Elem::f64, 4>(vm, value, target);
    case BlockFieldType::i8vec2: return vector_to_slot<Elem::i8, 2>(vm, value, target);
    case BlockFieldType::i8vec3: return vector_to_slot<Elem::i8, 3>(vm, value, target);
    case BlockFieldType::i8vec4: return vector_to_slot<Elem::i8, 4>(vm, value, target);
    case BlockFieldType::u8vec2: return vector_to_slot<Elem::u8, 2>(vm, value, target);
    case BlockFieldType::u8vec3: return vector_to_slot<Elem::u8, 3>(vm, value, target);
    case BlockFieldType::u8vec4: return vector_to_slot<Elem::u8, 4>(vm, value, target);
    case BlockFieldType::i16vec2: return vector_to_slot<Elem::i16, 2>(vm, value, target);
    case BlockFieldType::i16vec3: return vector_to_slot<Elem::i16, 3>(vm, value, target);
    case BlockFieldType::i16vec4: return vector_to_slot<Elem::i16, 4>(vm, value, target);
    case BlockFieldType::u16vec2: return vector_to_slot<Elem::u16, 2>(vm, value, target);
    case BlockFieldType::u16vec3: return vector_to_slot<Elem::u16, 3>(vm, value, target);
    case BlockFieldType::u16vec4: return vector_to_slot<Elem::u16, 4>(vm, value, target);
    case BlockFieldType::i32vec2: return vector_to_slot<Elem::i32, 2>(vm, value, target);
    case BlockFieldType::i32vec3: return vector_to_slot<Elem::i32, 3>(vm, value, target);
    case BlockFieldType::i32vec4: return vector_to_slot<Elem::i32, 4>(vm, value, target);
    case BlockFieldType::u32vec2: return vector_to_slot<Elem::u32, 2>(vm, value, target);
    case BlockFieldType::u32vec3: return vector_to_slot<Elem::u32, 3>(vm, value, target);
    case BlockFieldType::u32vec4: return vector_to_slot<Elem::u32, 4>(vm, value, target);
    case BlockFieldType::i64vec2: return vector_to_slot<Elem::i64, 2>(vm, value, target);
    case BlockFieldType::i64vec3: return vector_to_slot<Elem::i64, 3>(vm, value, target);
    case BlockFieldType::i64vec4: return vector_to_slot<Elem::i64, 4>(vm, value, target);
    case BlockFieldType::u64vec2: return vector_to_slot<Elem::u64, 2>(vm, value, target);
    case BlockFieldType::u64vec3: return vector_to_slot<Elem::u64, 3>(vm, value, target);
    case BlockFieldType::u64vec4: return vector_to_slot<Elem::u64, 4>(vm, value, target);
    case BlockFieldType::bvec2: return vector_to_slot<Elem::b32, 2>(vm, value, target);
    case BlockFieldType::bvec3: return vector_to_slot<Elem::b32, 3>(vm, value, target);
    case BlockFieldType::bvec4: return vector_to_slot<Elem::b32, 4>(vm, value, target);
  }
  // Local object types and ids of no value type.
  wrenSetSlotNull(vm, target);
}

// Mirrors value_to_slot, with the type given by the caller. `out.type` is set before the value is
// checked, so after a false result `out` has a type but no usable value. The script value stays in
// its slot throughout, which keeps the strings and Lists being read alive.
bool value_convert(WrenVM* vm, int slot, BlockFieldType type, BlockFieldValue& out) {
  const Value v = vm->apiStack[slot];
  out.type = type;
  switch (type) {
    // Accepts every script value and cannot fail. The number 0 and the empty string are true under
    // this rule, unlike a 0 inside a boolean vector, which stores 0.
    case BlockFieldType::boolean:
      // The slot's truth: false and null are false, everything else true.
      store(out, IS_FALSY(v) ? 0u : 1u);
      return true;
    case BlockFieldType::int8: return scalar_from_value<Elem::i8>(vm, v, type, out);
    case BlockFieldType::uint8: return scalar_from_value<Elem::u8>(vm, v, type, out);
    case BlockFieldType::int16: return scalar_from_value<Elem::i16>(vm, v, type, out);
    case BlockFieldType::uint16: return scalar_from_value<Elem::u16>(vm, v, type, out);
    case BlockFieldType::int32: return scalar_from_value<Elem::i32>(vm, v, type, out);
    case BlockFieldType::uint32:
    case BlockFieldType::ref:
    case BlockFieldType::object: return scalar_from_value<Elem::u32>(vm, v, type, out);
    case BlockFieldType::int64: return scalar_from_value<Elem::i64>(vm, v, type, out);
    case BlockFieldType::uint64: return scalar_from_value<Elem::u64>(vm, v, type, out);
    case BlockFieldType::float32: return scalar_from_value<Elem::f32>(vm, v, type, out);
    case BlockFieldType::number:
    case BlockFieldType::float64: return scalar_from_value<Elem::f64>(vm, v, type, out);
    // Separate from uint64, although both are read as the same kind, because writing takes a name
    // and computes its id.
    case BlockFieldType::id64: return id64_from_value(vm, v, out);
    case BlockFieldType::string:
    case BlockFieldType::ID32:
    case BlockFieldType::asset:
    case BlockFieldType::option: return name_from_value(vm, v, type, out);
    case BlockFieldType::uuid: return uuid_from_value(vm, v, out);
    case BlockFieldType::link: return link_from_value(vm, v, out);
    // Vector cases pass no type, since their messages are chosen by length alone.
    case BlockFieldType::float2:
    case BlockFieldType::f32vec2: return vector_from_value<Elem::f32, 2>(vm, v, out);
    case BlockFieldType::float3:
    case BlockFieldType::f32vec3: return vector_from_value<Elem::f32, 3>(vm, v, out);
    case BlockFieldType::float4:
    case BlockFieldType::f32vec4:
    case BlockFieldType::color: return vector_from_value<Elem::f32, 4>(vm, v, out);
    case BlockFieldType::f64vec2: return vector_from_value<Elem::f64, 2>(vm, v, out);
    case BlockFieldType::f64vec3: return vector_from_value<Elem::f64, 3>(vm, v, out);
    case BlockFieldType::f64vec4: return vector_from_value<Elem::f64, 4>(vm, v, out);
    case BlockFieldType::i8vec2: return vector_from_value<Elem::i8, 2>(vm, v, out);
    case BlockFieldType::i8vec3: return vector_from_value<Elem::i8, 3>(vm, v, out);
    case BlockFieldType::i8vec4: return vector_from_value<Elem::i8, 4>(vm, v, out);
    case BlockFieldType::u8vec2: return vector_from_value<Elem::u8, 2>(vm, v, out);
    case BlockFieldType::u8vec3: return vector_from_value<Elem::u8, 3>(vm, v, out);
    case BlockFieldType::u8vec4: return vector_from_value<Elem::u8, 4>(vm, v, out);
    case BlockFieldType::i16vec2: return vector_from_value<Elem::i16, 2>(vm, v, out);
    case BlockFieldType::i16vec3: return vector_from_value<Elem::i16, 3>(vm, v, out);
    case BlockFieldType::i16vec4: return vector_from_value<Elem::i16, 4>(vm, v, out);
    case BlockFieldType::u16vec2: return vector_from_value<Elem::u16, 2>(vm, v, out);
    case BlockFieldType::u16vec3: return vector_from_value<Elem::u16, 3>(vm, v, out);
    case BlockFieldType::u16vec4: return vector_from_value<Elem::u16, 4>(vm, v, out);
    case BlockFieldType::i32vec2: return vector_from_value<Elem::i32, 2>(vm, v, out);
    case BlockFieldType::i32vec3: return vector_from_value<Elem::i32, 3>(vm, v, out);
    case BlockFieldType::i32vec4: return vector_from_value<Elem::i32, 4>(vm, v, out);
    case BlockFieldType::u32vec2: return vector_from_value<Elem::u32, 2>(vm, v, out);
    case BlockFieldType::u32vec3: return vector_from_value<Elem::u32, 3>(vm, v, out);
    case BlockFieldType::u32vec4: return vector_from_value<Elem::u32, 4>(vm, v, out);
    case BlockFieldType::i64vec2: return vector_from_value<Elem::i64, 2>(vm, v, out);
    case BlockFieldType::i64vec3: return vector_from_value<Elem::i64, 3>(vm, v, out);
    case BlockFieldType::i64vec4: return vector_from_value<Elem::i64, 4>(vm, v, out);
    case BlockFieldType::u64vec2: return vector_from_value<Elem::u64, 2>(vm, v, out);
    case BlockFieldType::u64vec3: return vector_from_value<Elem::u64, 3>(vm, v, out);
    case BlockFieldType::u64vec4: return vector_from_value<Elem::u64, 4>(vm, v, out);
    case BlockFieldType::bvec2: return vector_from_value<Elem::b32, 2>(vm, v, out);
    case BlockFieldType::bvec3: return vector_from_value<Elem::b32, 3>(vm, v, out);
    case BlockFieldType::bvec4: return vector_from_value<Elem::b32, 4>(vm, v, out);
  }
  // Local object types and ids of no value type: nothing is written.
  return false;
}

// The field's declared type, not the kind of script value, selects the conversion, so a script
// cannot change a field's type by assigning to it.
bool value_from_slot(WrenVM* vm, int slot, BlockStruct block, BlockInstance instance, int field, int index) {
  BlockFieldValue value;
  // Returning before the setter runs is what leaves the field unmodified when the conversion
  // fails.
  if (!value_convert(vm, slot, vexa::blocks::field_type(block, field), value)) return false;
  // The byte count comes from the converted type, so it matches what was stored in `value`. The
  // setter's own result is returned, so false can also come from the setter after a successful
  // conversion, not only from an aborted fiber.
  return vexa::blocks::field_set(block, instance, field, index, value.value, (int)vexa::blocks::type_size(value.type));
}

}  // namespace vexa::script::blocks
