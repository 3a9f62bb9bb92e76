// Typed block tables from scripts: class `Block`. A block has fields (key,
// type, default) and slots (rows), each slot optionally tied to an entity;
// scripts make free-standing blocks here and reach the world, data and runtime
// blocks of a modifier type through `Modifiers.get_or_create_block` (those
// stay the world's: a script may not destroy them).
//
// Every block and slot handle is checked before use: a block that is gone
// and a slot that is not (or no longer) a slot of its block abort the fiber.
// A field declared while slots exist gets one default row per slot at once
// (the store does this), so no slot ever lacks a row of a field.
#include <algorithm>
#include <cstring>

#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.world.h"
#include "vexa.block.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vx/memory.h"

namespace vexa::script::world {

namespace b = vexa::block;
using FieldType = vexa::blocks::BlockFieldType;

namespace {

bool block_alive(u32 h) { return b::valid(h); }
const args::HandleKind kBlock{HandleTag::block, "invalid block", "invalid block: it was destroyed or never made",
                              block_alive};
const args::HandleKind kSlot{HandleTag::block_slot, "invalid block slot", "invalid block slot", nullptr};

// A live block from the slot.
bool block_arg(WrenVM* vm, int slot, u32& out) { return args::live_handle(vm, slot, kBlock, false, out); }

// A slot of `block` (0 allowed where `allow_none`): one whose generation the
// block's slot pool still holds.
bool slot_value(WrenVM* vm, Value v, u32 block, bool allow_none, const args::HandleKind& kind, u32& out) {
  if (!args::live_handle(vm, v, kind, allow_none, out)) return false;
  if (out != 0 && !b::valid_slot(block, out)) {
    abort_fiberf(vm, "block slot `%u` is not a slot of block `%u` (destroyed?)", out, block);
    return false;
  }
  return true;
}

bool slot_arg(WrenVM* vm, int slot, u32 block, bool allow_none, u32& out) {
  return slot_value(vm, vm->apiStack[slot], block, allow_none, kSlot, out);
}

// The field type of a type name this class supports; false for any other.
bool field_type_of(const char* name, FieldType& out) {
  static const struct {
    const char* name;
    FieldType type;
  } kTypes[] = {
      {"boolean", FieldType::boolean}, {"number", FieldType::number}, {"float64", FieldType::float64},
      {"float32", FieldType::float32}, {"float2", FieldType::float2}, {"float3", FieldType::float3},
      {"float4", FieldType::float4},   {"color", FieldType::color},   {"id32", FieldType::ID32},
      {"asset", FieldType::asset},     {"id64", FieldType::id64},
  };
  for (const auto& t : kTypes)
    if (std::strcmp(t.name, name) == 0) {
      out = t.type;
      return true;
    }
  return false;
}

// Converts the value of `slot` to a field's bytes (at most 16). `as_default`:
// an empty String of the id types gives 0 (a value gives its hash).
bool value_to_bytes(WrenVM* vm, int slot, FieldType type, bool as_default, u8 out[16]) {
  std::memset(out, 0, 16);
  switch (type) {
    case FieldType::boolean: {
      bool v = false;
      if (!args::boolean(vm, slot, "value", v)) return false;
      const u32 word = v ? 1 : 0;
      std::memcpy(out, &word, 4);
      return true;
    }
    case FieldType::number:
    case FieldType::float64: {
      double v = 0;
      if (!args::number(vm, slot, "value", v)) return false;
      std::memcpy(out, &v, 8);
      return true;
    }
    case FieldType::float32: {
      float v = 0;
      if (!args::number(vm, slot, "value", v)) return false;
      std::memcpy(out, &v, 4);
      return true;
    }
    case FieldType::float2:
      return args::float2(vm, slot, (float*)out);
    case FieldType::float3:
      return args::float3(vm, slot, (float*)out);
    case FieldType::float4:
    case FieldType::color: {
      // A value that is no List aborts the fiber and is taken as (0, 0, 0, 1).
      const float fallback[4] = {0, 0, 0, 1};
      const bool is_list = IS_LIST(vm->apiStack[slot]);
      return args::float4(vm, slot, (float*)out, args::Elements::checked, fallback) || !is_list;
    }
    case FieldType::ID32:
    case FieldType::asset:
    case FieldType::id64: {
      const char* text = nullptr;
      uint32_t length = 0;
      if (!args::string(vm, slot, "value", text, length)) return false;
      if (as_default && length == 0) return true;
      if (type == FieldType::id64) {
        const u64 h = vexa::hash64(text, length);
        std::memcpy(out, &h, 8);
      } else {
        const u32 h = vexa::hash32(text, length);
        std::memcpy(out, &h, 4);
      }
      return true;
    }
    default:
      abort_fiber(vm, "this block field type cannot be used from scripts");
      return false;
  }
}

// Stores a field's bytes in slot 0 as the field type gives them to scripts.
void bytes_to_slot(WrenVM* vm, FieldType type, const u8* bytes) {
  switch (type) {
    case FieldType::boolean: {
      u32 word;
      std::memcpy(&word, bytes, 4);
      wrenSetSlotBool(vm, 0, word != 0);
      return;
    }
    case FieldType::number:
    case FieldType::float64: {
      double v;
      std::memcpy(&v, bytes, 8);
      wrenSetSlotDouble(vm, 0, v);
      return;
    }
    case FieldType::float32: {
      float v;
      std::memcpy(&v, bytes, 4);
      wrenSetSlotDouble(vm, 0, v);
      return;
    }
    case FieldType::float2:
    case FieldType::float3:
    case FieldType::float4:
    case FieldType::color: {
      const int n = type == FieldType::float2 ? 2 : type == FieldType::float3 ? 3 : 4;
      float v[4];
      std::memcpy(v, bytes, (size_t)n * 4);
      wrenEnsureSlots(vm, 2);
      wrenSetSlotNewList(vm, 0);
      for (int i = 0; i < n; ++i) {
        wrenSetSlotDouble(vm, 1, v[i]);
        wrenInsertInList(vm, 0, -1, 1);
      }
      return;
    }
    case FieldType::ID32:
    case FieldType::asset: {
      u32 v;
      std::memcpy(&v, bytes, 4);
      wrenSetSlotDouble(vm, 0, (double)v);
      return;
    }
    case FieldType::id64: {
      u64 v;
      std::memcpy(&v, bytes, 8);
      wrenSetSlotDouble(vm, 0, (double)v);
      return;
    }
    default:
      abort_fiber(vm, "this block field type cannot be used from scripts");
  }
}

// The field of a key (first in declaration order), -1 when none.
int field_of(const b::BlockData& data, vexa::ID32 key) {
  for (u32 i = 0; i < data.keys.size; ++i)
    if (data.keys.data[i] == key && data.fields.data[i]) return (int)i;
  return -1;
}

// The row of a checked slot (0: the default row for slot 0).
u32 row_of(const b::BlockData& data, u32 slot) {
  return slot ? data.slots._sparse_to_dense.data[parray<b::Slot>::index_of(slot)] : 0;
}

}  // namespace

// Stores the value of the field `key` at the row of `slot` (0: the default)
// in slot 0; nothing when the block has no such field.
void block_field_to_slot(WrenVM* vm, const b::BlockData& data, u32 slot, vexa::ID32 key) {
  const int field = field_of(data, key);
  if (field < 0) return;
  const vx::FSArray* column = data.fields.data[field];
  const u32 row = row_of(data, slot);
  if (row >= column->size) return;
  bytes_to_slot(vm, data.types.data[field], (const u8*)column->data + (size_t)row * column->_element_size);
}

namespace {

void block_create(WrenVM* vm) { set_made_handle_slot(vm, HandleTag::block, b::create(), "a block"); }

void block_destroy(WrenVM* vm) {
  u32 block = 0;
  if (!block_arg(vm, 1, block)) return;
  // A world's modifier blocks go with their world.
  if (b::get_data(block)->engine_held) {
    abort_fiberf(vm, "block `%u` is held by the engine and cannot be destroyed", block);
    return;
  }
  b::destroy(block);
}

void block_destroy_slot(WrenVM* vm) {
  u32 block = 0, slot = 0;
  if (block_arg(vm, 1, block) && slot_arg(vm, 2, block, false, slot)) b::destroy_slot(block, slot);
}

// Reads a List of slots of the block (each checked; "invalid slot" for another tag).
bool slot_list(WrenVM* vm, int at, u32 block, vx::Array<u32>& out) {
  ObjList* list = args::list(vm, at, "slots");
  if (!list) return false;
  static const args::HandleKind kElement{HandleTag::block_slot, "invalid slot", "invalid slot", nullptr};
  for (int i = 0; i < list->elements.count; ++i) {
    u32 slot = 0;
    if (!slot_value(vm, list->elements.data[i], block, false, kElement, slot)) return false;
    for (u32 j = 0; j < out.size; ++j)
      if (out.data[j] == slot) {
        abort_fiberf(vm, "block slot `%u` is listed twice", slot);
        return false;
      }
    vx::array::push_back(out, slot);
  }
  return true;
}

void block_destroy_slots(WrenVM* vm) {
  u32 block = 0;
  if (!block_arg(vm, 1, block)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<u32> slots(ta);
  if (!slot_list(vm, 2, block, slots)) return;
  // Highest row first: each removal moves the last row into the freed one,
  // so removing from the end keeps the rows of the slots still to go.
  const b::BlockData* data = b::get_data(block);
  if (!data) return;
  std::sort(slots.data, slots.data + slots.size,
            [data](u32 x, u32 y) { return row_of(*data, x) > row_of(*data, y); });
  for (u32 i = 0; i < slots.size; ++i) b::destroy_slot(block, slots.data[i]);
}

void block_set_type(WrenVM* vm) {
  u32 block = 0;
  vexa::ID32 type = 0;
  if (block_arg(vm, 1, block) && name_arg(vm, 2, "block type", true, type)) b::set_type(block, type);
}

void block_get_type(WrenVM* vm) {
  u32 block = 0;
  if (block_arg(vm, 1, block)) wrenSetSlotDouble(vm, 0, (double)b::get_type(block));
}

void block_add_field(WrenVM* vm) {
  u32 block = 0;
  vexa::ID32 key = 0;
  const char* type_name = nullptr;
  uint32_t length = 0;
  if (!block_arg(vm, 1, block) || !name_arg(vm, 2, "key", false, key) ||
      !args::string(vm, 3, "field type", type_name, length))
    return;
  FieldType type;
  if (!field_type_of(type_name, type)) {
    abort_fiberf(vm, "unknown block field type `%s` (boolean, number, float64, float32, float2, float3, float4, "
                     "color, id32, asset or id64)", type_name);
    return;
  }
  u8 value[16];
  if (value_to_bytes(vm, 4, type, true, value)) b::block_add_field(block, key, type, value);
}

void block_add_slot(WrenVM* vm) {
  u32 block = 0;
  if (block_arg(vm, 1, block)) set_made_handle_slot(vm, HandleTag::block_slot, b::add(block), "a block slot");
}

void block_get_count(WrenVM* vm) {
  u32 block = 0;
  if (block_arg(vm, 1, block)) wrenSetSlotDouble(vm, 0, (double)b::get_count(block));
}

void block_valid_slot(WrenVM* vm) {
  u32 block = 0;
  const Value v = vm->apiStack[2];
  uint32_t tag = 0, slot = 0;
  if (!block_arg(vm, 1, block)) return;
  if (IS_NUM(v) && split_handle(AS_NUM(v), tag, slot) && slot != 0 && tag != (uint32_t)HandleTag::block_slot) {
    abort_fiber(vm, "invalid block slot");
    return;
  }
  wrenSetSlotBool(vm, 0, IS_NUM(v) && slot != 0 && b::valid_slot(block, slot));
}

void block_get_slot(WrenVM* vm) {
  u32 block = 0, entity = 0;
  if (!block_arg(vm, 1, block) || !entity_tag_arg(vm, 2, entity)) return;
  const u32 slot = entity ? b::get_slot(block, entity) : 0;
  if (slot) {
    set_handle_slot(vm, 0, HandleTag::block_slot, slot);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

void block_get_slot_at(WrenVM* vm) {
  u32 block = 0;
  int64_t index = 0;
  if (!block_arg(vm, 1, block) || !args::integer(vm, 2, 0, INT32_MAX, "index", index)) return;
  if ((u64)index >= b::get_count(block)) {
    abort_fiberf(vm, "slot index %lld is outside the block's %u slots", (long long)index, b::get_count(block));
    return;
  }
  const u32 slot = b::get_slot_at(block, (int)index);
  if (slot) {
    set_handle_slot(vm, 0, HandleTag::block_slot, slot);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

// The slot's user handle becomes the entity and the entity maps to the slot;
// the handle it had before keeps its mapping, so both find the slot (a
// mapping whose slot is destroyed finds nothing).
void block_set_handle(WrenVM* vm) {
  u32 block = 0, slot = 0, entity = 0;
  if (!block_arg(vm, 1, block) || !slot_arg(vm, 2, block, false, slot) || !entity_tag_arg(vm, 3, entity)) return;
  b::set_handle(block, slot, entity);
}

void block_get_handle(WrenVM* vm) {
  u32 block = 0, slot = 0;
  if (block_arg(vm, 1, block) && slot_arg(vm, 2, block, false, slot))
    set_handle_slot(vm, 0, HandleTag::entity, b::get_handle(block, slot));
}

void block_set(WrenVM* vm) {
  u32 block = 0, slot = 0;
  vexa::ID32 key = 0;
  if (!block_arg(vm, 1, block) || !name_arg(vm, 2, "key", false, key)) return;
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_NUM || wrenGetSlotDouble(vm, 3) == 0) {
    vexa::log::error("invalid slot passed into block set, for block `{}`, key `{}`, slot was 0\n", block,
                     wrenGetSlotType(vm, 2) == WREN_TYPE_STRING ? wrenGetSlotString(vm, 2) : "?");
    abort_fiber(vm, "invalid slot");
    return;
  }
  if (!slot_arg(vm, 3, block, false, slot)) return;
  b::BlockData* data = b::get_data(block);
  if (!data) return;
  const int field = field_of(*data, key);
  if (field < 0) return;
  u8 value[16];
  if (!value_to_bytes(vm, 4, data->types.data[field], false, value)) return;
  if (void* at = b::value_ptr(block, slot, key)) std::memcpy(at, value, b::element_size(data->types.data[field]));
}

void block_get(WrenVM* vm) {
  u32 block = 0, slot = 0;
  vexa::ID32 key = 0;
  if (!block_arg(vm, 1, block) || !name_arg(vm, 2, "key", false, key)) return;
  // A slot that is not a number reads the default row.
  if (wrenGetSlotType(vm, 3) == WREN_TYPE_NUM && !slot_arg(vm, 3, block, true, slot)) return;
  if (const b::BlockData* data = b::get_data(block)) block_field_to_slot(vm, *data, slot, key);
}

void block_get_default(WrenVM* vm) {
  u32 block = 0;
  vexa::ID32 key = 0;
  if (!block_arg(vm, 1, block) || !name_arg(vm, 2, "key", false, key)) return;
  if (const b::BlockData* data = b::get_data(block)) block_field_to_slot(vm, *data, 0, key);
}

void block_filter_handles(WrenVM* vm) {
  u32 block = 0;
  if (!block_arg(vm, 1, block)) return;
  ObjList* list = args::list(vm, 2, "entities");
  int64_t order = 0;
  if (!list || !args::integer(vm, 3, INT32_MIN, INT32_MAX, "order", order)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<u32> handles(ta), out(ta);
  static const args::HandleKind kEntity{HandleTag::entity, "invalid entity", "invalid entity", nullptr};
  for (int i = 0; i < list->elements.count; ++i) {
    u32 entity = 0;
    if (!args::live_handle(vm, list->elements.data[i], kEntity, true, entity)) return;
    vx::array::push_back(handles, entity);
  }
  b::filter_handles(block, handles, out, order != 0 ? 1 : 0);
  ObjList* result = wrenNewList(vm, out.size);
  for (u32 i = 0; i < out.size; ++i)
    result->elements.data[i] = OUTSIDE_NUM_VAL(tagged_handle(HandleTag::block_slot, out.data[i]));
  vm->apiStack[0] = OBJ_VAL(result);
}

// Both blocks live and different: appending a block to itself would read
// the rows it is writing.
bool append_args(WrenVM* vm, u32& to, u32& from) {
  if (!block_arg(vm, 1, to) || !block_arg(vm, 2, from)) return false;
  if (to == from) {
    abort_fiber(vm, "a block cannot be appended to itself");
    return false;
  }
  return true;
}

void block_append(WrenVM* vm) {
  u32 to = 0, from = 0;
  if (!append_args(vm, to, from)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<u32> out(ta);
  if (!b::append(to, from, out))
    abort_fiber(vm, "blocks can only be appended with one non-zero type and the same fields");
}

void block_append_meta(WrenVM* vm) {
  u32 to = 0, from = 0;
  if (!append_args(vm, to, from)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<u32> out(ta);
  b::append_meta(to, from, out);
}

}  // namespace

const MethodEntry kBlockMethods[] = {
    {"create()", block_create},
    {"destroy(_)", block_destroy},
    {"destroy(_,_)", block_destroy_slot},
    {"destroy_slots(_,_)", block_destroy_slots},
    {"set_type(_,_)", block_set_type},
    {"get_type(_)", block_get_type},
    {"add(_,_,_,_)", block_add_field},
    {"add(_)", block_add_slot},
    {"get_count(_)", block_get_count},
    {"valid_slot(_,_)", block_valid_slot},
    {"get_slot(_,_)", block_get_slot},
    {"get_slot_at(_,_)", block_get_slot_at},
    {"set_handle(_,_,_)", block_set_handle},
    {"get_handle(_,_)", block_get_handle},
    {"set(_,_,_,_)", block_set},
    {"get(_,_,_)", block_get},
    {"get_default(_,_)", block_get_default},
    {"filter_handles(_,_,_)", block_filter_handles},
    {"append(_,_)", block_append},
    {"append_meta(_,_)", block_append_meta},
};
const int kBlockMethodCount = (int)(sizeof(kBlockMethods) / sizeof(kBlockMethods[0]));

}  // namespace vexa::script::world
