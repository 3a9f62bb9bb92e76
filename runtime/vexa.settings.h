#pragma once
// The settings store: the engine's single configuration table, one typed value
// per key (the ID32 of a dotted name such as `engine.runtime.window.width`).
//
// Reading never fails: a missing key, or a key holding another type, gives the
// caller's default. Each getter accepts only its own type (a number is never
// read as a bool, a string is never parsed). Main thread only, no locks.

#include "vexa.types.h"

namespace vexa::settings {

// Stored in 8 bits; the same codes are used by the binary settings item.
enum ValueType : u8 {
  kNone = 0,
  kBool = 1,
  kNumber = 2,
  kString = 3,
  kFloat2 = 4,
  kFloat3 = 5,
  kFloat4 = 6,
};

struct Float2 { f64 x = 0, y = 0; };
struct Float3 { f64 x = 0, y = 0, z = 0; };
struct Float4 { f64 x = 0, y = 0, z = 0, w = 0; };

// One value per key. `size` is 1 for bool, 8 for number, the text length
// (without terminator) for string, 16 / 24 / 32 for float2 / float3 / float4.
struct Value {
  ID32 key;
  u8 type;
  u32 size;
  union Payload {
    bool boolean;
    f64 number;
    char* string;  // owned copy of `size` bytes followed by a NUL
    f64 components[4];
    u8 bytes[32];
  } payload;
};

// Creates the empty store (start-up) / releases every string and the map.
void init();
void destroy();

// Core write: replaces whatever the key held with an empty value of the given
// type and size and returns its record for the caller to fill. The record stays
// valid only until the next change to the store. Null when the store is not
// created.
Value* set(ID32 key, u8 type, u32 size);
void set_bool(ID32 key, bool value);
void set_number(ID32 key, f64 value);
// Copies exactly `length` bytes (embedded NULs kept) and adds a NUL.
void set_string(ID32 key, const char* text, u32 length);
// Convenience: the length is the text's strlen.
void set_string(ID32 key, const char* text);
void set_float2(ID32 key, f64 x, f64 y);
void set_float3(ID32 key, f64 x, f64 y, f64 z);
void set_float4(ID32 key, f64 x, f64 y, f64 z, f64 w);
// Removes the key; false when it was not present.
bool forget(ID32 key);

// The stored type, kNone (0) when the key is missing.
u8 type_of(ID32 key);
bool get_bool(ID32 key, bool fallback);
f64 get_number(ID32 key, f64 fallback);
// The stored number truncated toward zero to a 32-bit int (saturated at the
// int range; NaN gives the default).
i32 get_int(ID32 key, i32 fallback);
// As get_int (not limited to 8 bits); otherwise the default widened to int.
i32 get_u8(ID32 key, u8 fallback);
// Range-checked readers for the numbers the engine acts on (durations, sizes,
// budgets): the stored number, or the default when the key is missing or holds
// another type, limited to [lo, hi]. A stored value outside the range is
// clamped to the nearer bound and NaN gives the default; either, and a value
// that is not a number, is logged at warn, once per key and stored value. `get_integer` truncates toward zero
// through the engine's one checked number conversion.
f64 get_number(ID32 key, f64 fallback, f64 lo, f64 hi);
i64 get_integer(ID32 key, i64 fallback, i64 lo, i64 hi);
// The store's own text when the key holds a string (its size written through
// `length` when given); otherwise the default, whose strlen is written through
// `length` when both are given. The text stays valid until the key is written
// or forgotten or the store is destroyed.
const char* get_string(ID32 key, const char* fallback, i32* length = nullptr);
Float2 get_float2(ID32 key, Float2 fallback);
Float3 get_float3(ID32 key, Float3 fallback);
Float4 get_float4(ID32 key, Float4 fallback);

// Listing: the record of a key (null when missing); the number of stored keys
// and the record at an entry position (0 to count - 1, null beyond), in the
// map's entry order. Records stay valid only until the next change.
const Value* find(ID32 key);
u32 count();
const Value* at(u32 index);

}  // namespace vexa::settings
