#pragma once
// The values modifier: a small table of named, typed values per entity (keys
// are ID32 names; values are booleans, numbers, byte strings or vectors of
// two, three or four f64). Each world keeps one store (`Values`, a WorldData
// member); every values record is also an instance of `vexa: modifier/values`
// in the modifier registry.
//   vexa.world.values.cpp  the store and the world operations
// A typed getter answers its default when the key is absent or holds a value
// of another type, so a short stored value is never read past its end. Calls
// that break a precondition (a second create, a set on an entity without
// values) are reported and refused.

#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"
#include "world/vexa.world.records.h"

namespace vexa::world {

struct Entity;

enum class ValuesType : u8 { none = 0, boolean = 1, number = 2, string = 3, float2 = 4, float3 = 5, float4 = 6 };

struct ValueEntry {
  ID32 key;
  u8 type;
  u32 size;
  u8* data;  // exactly size bytes (null for size 0)
};

inline constexpr ID32 kValuesModifier = hash32("vexa: modifier/values");

struct Values {
  void init(vx::Allocator& allocator);
  // Frees every record left (world teardown) and the map; the registry is not touched.
  void destroy_store();
  void reset();

  bool has(u32 e) const { return vx::hash::has(records, e); }
  vx::Array<ValueEntry>* record(u32 e) const { return vx::hash::get(records, e, nullptr); }
  // `uuid` (optional) is the registry instance's UUID, else a fresh one is drawn.
  bool create(u32 e, const unique::UUID* uuid = nullptr);
  bool set(u32 e, ID32 key, u8 type, const void* bytes, i32 size);
  void clear(u32 e);
  void destroy(u32 e);

  vx::Hash<vx::Array<ValueEntry>*> records;  // entity -> its values
  vx::Allocator* allocator = nullptr;
  // Room for n more records, each with a small value, in bulk (a load).
  void reserve(u32 n);
  // A value's buffer of n bytes (null for 0) and its release; buffers of up
  // to kSmallValue bytes come from small_values.
  u8* take_buffer(u32 n);
  void give_buffer(u8* buffer, u32 n);
  static constexpr u32 kSmallValue = 16;
  RecordSlab record_slab;   // the records (entry arrays)
  RecordSlab small_values;  // buffers of up to kSmallValue bytes
};

bool create_values(const Entity& e);
void destroy_values(const Entity& e);
bool values_has(const Entity& e);
bool values_set_bool(const Entity& e, ID32 key, bool value);
bool values_set_number(const Entity& e, ID32 key, f64 value);
bool values_set_string(const Entity& e, ID32 key, const char* bytes, i32 length);
bool values_set_float2(const Entity& e, ID32 key, f64 x, f64 y);
bool values_set_float3(const Entity& e, ID32 key, f64 x, f64 y, f64 z);
bool values_set_float4(const Entity& e, ID32 key, f64 x, f64 y, f64 z, f64 w);
u8 values_get_type(const Entity& e, ID32 key);
bool values_get_bool(const Entity& e, ID32 key, bool fallback);
f64 values_get_number(const Entity& e, ID32 key, f64 fallback);
// The stored bytes (valid until the key is set with another size, removed or
// cleared) with their count in *length; the fallback, with *length as the
// caller set it, when absent or not a string.
const char* values_get_string(const Entity& e, ID32 key, const char* fallback, i32* length);
void values_get_float2(const Entity& e, ID32 key, f64 out[2]);
void values_get_float3(const Entity& e, ID32 key, f64 out[3]);
void values_get_float4(const Entity& e, ID32 key, f64 out[4]);
bool values_has_key(const Entity& e, ID32 key);
// The number of keys the entity's values hold (0 without values).
u32 values_key_count(const Entity& e);
bool values_remove_key(const Entity& e, ID32 key);
void values_get_keys(const Entity& e, vx::Array<ID32>& out);
void values_remove_all(const Entity& e);

}  // namespace vexa::world
