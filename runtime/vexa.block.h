#pragma once
// The typed block store behind the scripts' `Block` class: tables of typed
// values kept in columns. A block has a type id, fields (key, type, default)
// and slots; each field keeps one value per slot in its own column, element 0
// holding the default and element d the value of the slot at dense position d
// of the slot pool. Slots can be tied to a user handle (an entity, say) and
// found by it.
//
// Supported field types: boolean (u32 0/1), float32, id32, asset (4 bytes),
// number, float64, id64 (8), float2 (8), float3 (12), float4, color (16).
//
// Main thread only. Misuse (stale handles, absent keys, wrong types,
// unsupported types, short byte data) is logged at error level and answered
// with a failure value.

#include "parray.h"
#include "vexa.blocks.h"
#include "vexa.bytereader.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/fsarray.h"
#include "vx/hash.h"

namespace vexa::block {

using BlockFieldType = vexa::blocks::BlockFieldType;

struct Slot {
  u32 slot;    // the slot's own handle
  u32 handle;  // user handle tied to it, 0 for none
};

struct BlockData {
  explicit BlockData(vx::Allocator& allocator);
  ~BlockData();
  BlockData(const BlockData&) = delete;
  BlockData& operator=(const BlockData&) = delete;

  ID32 type = 0;
  u32 count = 0;
  vx::Array<ID32> keys;
  vx::Array<vx::FSArray*> fields;  // one column per field: count + 1 elements
  vx::Array<BlockFieldType> types;
  parray<Slot> slots;
  vx::Hash<u32> handle_map;  // user handle -> slot
  vx::Allocator* allocator;
  // Made by the engine for its own use (a world's modifier blocks): only the
  // engine destroys it, never a script.
  bool engine_held = false;
};

// Element size of a supported type, 0 for any other.
u32 element_size(BlockFieldType type);

void init();
void shutdown();

u32 create();
void destroy(u32 block);
bool valid(u32 block);
// Record of a live block; null (logged) for a stale handle.
BlockData* get_data(u32 block);

ID32 get_type(u32 block);
void set_type(u32 block, ID32 type);
u32 get_count(u32 block);

// Appends a field whose column starts with the default (element-size bytes at
// `default_value`, zero when null). False for an unsupported type.
bool block_add_field(u32 block, ID32 key, BlockFieldType type, const void* default_value);

u32 add(u32 block);
bool destroy_slot(u32 block, u32 slot);
void destroy_slots(u32 block, vx::Array<u32>& slots);
bool valid_slot(u32 block, u32 slot);
u32 get_slot_at(u32 block, int index);
u32 get_handle(u32 block, u32 slot);
bool set_handle(u32 block, u32 slot, u32 user_handle);
bool set_handles(u32 block, const vx::Array<u32>& slots, const vx::Array<u32>& handles);
u32 get_slot(u32 block, u32 user_handle);
void filter_handles(u32 block, vx::Array<u32>& handles, vx::Array<u32>& out, int descending);

// Grows the columns to n + 1 elements, new ones taking the default.
void resize(u32 block, u32 n);
bool append_meta(u32 to, u32 from, vx::Array<u32>& out);
bool append(u32 to, u32 from, vx::Array<u32>& out);

bool set_bool(u32 block, u32 slot, ID32 key, bool value);
bool get_bool(u32 block, u32 slot, ID32 key);
bool set_number(u32 block, u32 slot, ID32 key, f64 value);
f64 get_number(u32 block, u32 slot, ID32 key);
// Writes one value (the type's element size of bytes) for the slot of a user
// handle; nothing happens when the handle or key is absent.
void set_value(u32 block, u32 user_handle, ID32 key, const void* value);
// Address of a slot's element in a field's column, null when absent.
void* value_ptr(u32 block, u32 slot, ID32 key);

// Reads a definition: u32 type, u32 field count N, then N × {u32 key, u32 field
// type, default value}. False (logged, block unchanged) for short data or an
// unsupported type.
bool define_from_bytes(u32 block, vexa::ByteReader& reader);
// Reads n slots: per slot 4 skipped bytes, then one value per field in field
// order. The new slot handles go to `out`. False (logged, nothing added) when
// the data is shorter than n slots.
bool read_instances(u32 block, int n, vx::Array<u32>& out, vexa::ByteReader& reader);

}  // namespace vexa::block
