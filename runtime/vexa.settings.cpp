/*
 * Keeps configuration values in one hash map of typed records, with string text allocated
 * separately and owned by its record. Writes go through set, which frees any old text, stores a
 * record of the new type and returns it so the payload can be filled. The getters go through
 * lookup and a type check, and give the caller's default on a mismatch. The range-checked readers
 * also log, and g_reported keeps repeated reads quiet. Writes do nothing until init has run, and
 * destroy returns the store to that state.
 */
#include "vexa.settings.h"

#include <cmath>
#include <cstring>
#include <cstring>
#include <new>
#include <unordered_map>

#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vx/hash.h"
#include "vx/memory.h"

namespace vexa::settings {
namespace {

vx::Allocator* g_allocator = nullptr;
vx::Hash<Value>* g_map = nullptr;
// The stored value (its bits) last reported as out of range, per key: a value
// read every frame is reported once.
std::unordered_map<ID32, u64> g_reported;

// The pointer aims into the map's entry array, so adding or removing a key can invalidate it. A
// store that is not created looks like a missing key, so the getters give defaults before init.
Value* lookup(ID32 key) {
  if (!g_map) return nullptr;
  const u32 i = vx::hash::detail::find_index(*g_map, (u64)key);
  if (i == vx::Hash<Value>::END) return nullptr;
  return &g_map->_entries.data[i].value;
}

// The type is tested first because in other records the same union bytes hold a number, flag or
// components, not a pointer. Uses g_allocator, so destroy must call this before clearing it.
void release_text(Value& v) {
  if (v.type == kString && v.payload.string) {
    g_allocator->deallocate(v.payload.string);
    v.payload.string = nullptr;
  }
}

const Value* typed(ID32 key, u8 type) {
  const Value* v = lookup(key);
  return (v && v->type == type) ? v : nullptr;
}

// Truncates toward zero into the 32-bit range; NaN has no integer value.
bool to_int(f64 number, i32& out) {
  // NaN would fail both comparisons below and reach the cast, which is undefined for it. The
  // bounds are clamped for the same reason: 3e9 gives 2147483647, while -2.9 is simply cast to -2.
  if (std::isnan(number)) return false;
  if (number >= 2147483647.0) out = 2147483647;
  else if (number <= -2147483648.0) out = (i32)-2147483648LL;
  else out = (i32)number;
  return true;
}

// Logs that the stored `value` of `key` was replaced by `used`.
void report_range(ID32 key, f64 value, f64 lo, f64 hi, f64 used) {
  // Comparing bits lets a stored NaN match itself, which == on doubles would not. Only the last
  // value is remembered per key, so 500, 500, 600, 500 logs three times.
  u64 bits = 0;
  std::memcpy(&bits, &value, 8);
  auto [it, added] = g_reported.try_emplace(key, bits);
  if (!added && it->second == bits) return;
  it->second = bits;
  const char* name = vexa::names::get(key);
  if (name) {
    vexa::log::warn("vexa / settings / `{}` = {} is outside {} to {}, using {}\n", name, value, lo, hi, used);
  } else {
    vexa::log::warn("vexa / settings / `{}` = {} is outside {} to {}, using {}\n", key, value, lo, hi, used);
  }
}

// The number stored under `key` for a range-checked reader; null when the
// key is missing or holds another type. Another type is logged (once per key
// until it holds something else), since the default then stands in for a
// value the game did set.
const Value* checked_number(ID32 key, f64 fallback) {
  const Value* v = lookup(key);
  if (!v) return nullptr;
  if (v->type == kNumber) return v;
  // A key of the reported values for a stored type that is not a number.
  const u64 mark = ~(u64)0 - v->type;
  // All ones minus a small type code is a NaN bit pattern, so a mark cannot equal the bits of an
  // ordinary number that report_range put in the same table. A string (3) gives
  // 0xFFFFFFFFFFFFFFFC.
  auto [it, added] = g_reported.try_emplace(key, mark);
  if (!added && it->second == mark) return nullptr;
  it->second = mark;
  const char* name = vexa::names::get(key);
  if (name) {
    vexa::log::warn("vexa / settings / `{}` is not a number, using {}\n", name, fallback);
  } else {
    vexa::log::warn("vexa / settings / `{}` is not a number, using {}\n", key, fallback);
  }
  return nullptr;
}

}  // namespace

void init() {
  if (g_map) return;
  g_allocator = &vx::memory::default_allocator();
  void* p = g_allocator->allocate(sizeof(vx::Hash<Value>), alignof(vx::Hash<Value>), __FILE__, "init", __LINE__);
  g_map = new (p) vx::Hash<Value>(*g_allocator);
}

void destroy() {
  if (!g_map) return;
  // The texts are separate allocations reached through the records, so they are freed while the
  // entries can still be walked.
  for (u32 i = 0; i < g_map->_entries.size; ++i) release_text(g_map->_entries.data[i].value);
  vx::array::set_capacity(g_map->_entries, 0);
  vx::array::set_capacity(g_map->_buckets, 0);
  g_reported.clear();
  g_map->~Hash<Value>();
  g_allocator->deallocate(g_map);
  g_map = nullptr;
  g_allocator = nullptr;
}

Value* set(ID32 key, u8 type, u32 size) {
  if (!g_map) return nullptr;
  Value local;
  std::memset((void*)&local, 0, sizeof local);
  if (Value* old = lookup(key)) {
    // The copy shares the old text pointer, so releasing through it frees that text once; the
    // stale pointer in the map is overwritten by the hash set below.
    local = *old;
    release_text(local);
  }
  local.key = key;
  local.type = type;
  local.size = size;
  // A string record owns its text: until the caller stores one, it must not
  // hold the old payload's bytes as a pointer that destroy would free.
  if (type == kString) local.payload.string = nullptr;
  vx::hash::set(*g_map, (u64)key, local);
  return lookup(key);
}

void set_bool(ID32 key, bool value) {
  if (Value* v = set(key, kBool, 1)) v->payload.boolean = value;
}

void set_number(ID32 key, f64 value) {
  if (Value* v = set(key, kNumber, 8)) v->payload.number = value;
}

void set_string(ID32 key, const char* text, u32 length) {
  // Null text stores an empty string whatever length came with it: (null, 5) gives size 0 and a
  // lone NUL.
  if (!text) length = 0;
  Value* v = set(key, kString, length);
  if (!v) return;
  char* copy = (char*)g_allocator->allocate(length + 1, 8, nullptr, nullptr, vx::kNoLine);
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  v->payload.string = copy;
}

void set_string(ID32 key, const char* text) { set_string(key, text, text ? (u32)std::strlen(text) : 0); }

void set_float2(ID32 key, f64 x, f64 y) {
  if (Value* v = set(key, kFloat2, 16)) {
    v->payload.components[0] = x;
    v->payload.components[1] = y;
  }
}

void set_float3(ID32 key, f64 x, f64 y, f64 z) {
  if (Value* v = set(key, kFloat3, 24)) {
    v->payload.components[0] = x;
    v->payload.components[1] = y;
    v->payload.components[2] = z;
  }
}

void set_float4(ID32 key, f64 x, f64 y, f64 z, f64 w) {
  if (Value* v = set(key, kFloat4, 32)) {
    v->payload.components[0] = x;
    v->payload.components[1] = y;
    v->payload.components[2] = z;
    v->payload.components[3] = w;
  }
}

bool forget(ID32 key) {
  Value* v = lookup(key);
  if (!v) return false;
  // Freed before the removal, which would drop the record holding the pointer.
  release_text(*v);
  vx::hash::remove(*g_map, (u64)key);
  return true;
}

u8 type_of(ID32 key) {
  const Value* v = lookup(key);
  return v ? v->type : (u8)kNone;
}

bool get_bool(ID32 key, bool fallback) {
  const Value* v = typed(key, kBool);
  return v ? v->payload.boolean : fallback;
}

f64 get_number(ID32 key, f64 fallback) {
  const Value* v = typed(key, kNumber);
  return v ? v->payload.number : fallback;
}

i32 get_int(ID32 key, i32 fallback) {
  const Value* v = typed(key, kNumber);
  i32 out;
  return (v && to_int(v->payload.number, out)) ? out : fallback;
}

i32 get_u8(ID32 key, u8 fallback) { return get_int(key, (i32)fallback); }

f64 get_number(ID32 key, f64 fallback, f64 lo, f64 hi) {
  const Value* v = checked_number(key, fallback);
  if (!v) return fallback;
  const f64 value = v->payload.number;
  if (value >= lo && value <= hi) return value;
  // NaN fails both comparisons above and so arrives here too. With lo 1 and hi 60, 75 gives 60 and
  // 0.5 gives 1. The fallback itself is not clamped.
  const f64 used = std::isnan(value) ? fallback : (value < lo ? lo : hi);
  report_range(key, value, lo, hi, used);
  return used;
}

i64 get_integer(ID32 key, i64 fallback, i64 lo, i64 hi) {
  const Value* v = checked_number(key, (f64)fallback);
  if (!v) return fallback;
  i64 out = 0;
  const IntegerCheck check = to_integer(v->payload.number, lo, hi, out);
  if (check == IntegerCheck::ok) return out;
  if (check == IntegerCheck::not_a_number) out = fallback;
  report_range(key, v->payload.number, (f64)lo, (f64)hi, (f64)out);
  return out;
}

const char* get_string(ID32 key, const char* fallback, i32* length) {
  if (const Value* v = typed(key, kString)) {
    if (length) *length = (i32)v->size;
    return v->payload.string;
  }
  // When the fallback is null, `length` is left untouched.
  if (fallback && length) *length = (i32)std::strlen(fallback);
  return fallback;
}

Float2 get_float2(ID32 key, Float2 fallback) {
  const Value* v = typed(key, kFloat2);
  return v ? Float2{v->payload.components[0], v->payload.components[1]} : fallback;
}

Float3 get_float3(ID32 key, Float3 fallback) {
  const Value* v = typed(key, kFloat3);
  return v ? Float3{v->payload.components[0], v->payload.components[1], v->payload.components[2]} : fallback;
}

Float4 get_float4(ID32 key, Float4 fallback) {
  const Value* v = typed(key, kFloat4);
  return v ? Float4{v->payload.components[0], v->payload.components[1], v->payload.components[2],
                    v->payload.components[3]}
           : fallback;
}

const Value* find(ID32 key) { return lookup(key); }

// Zero before init, so a loop over at() does not run.
u32 count() { return g_map ? g_map->_entries.size : 0; }

const Value* at(u32 index) {
  if (!g_map || index >= g_map->_entries.size) return nullptr;
  return &g_map->_entries.data[index].value;
}

}  // namespace vexa::settings
