#pragma once
// Data blocks: typed schemas (definitions) and live blocks that hold any number
// of instances, one value per field, stored by column.
//
// A definition is read from `vx` text by define_block; a live block is made from
// a definition by create. Values live in one fixed-size array per field, one
// element per position: position 0 holds the field's default, position k the
// value of the instance at dense position k of the block's instance pool.
// Array fields store an FSView (header plus inline room) per position.
//
// Everything here runs on the main thread and takes no locks. Misuse that can
// come from scripts or data (stale handles, out-of-range indices, wrong types)
// is logged at error level and answered with a failure value; it never ends
// the process.

#include <functional>
#include <string>

#include "parray.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/fsarray.h"
#include "vx/hash.h"
#include "vx/memory.h"
#include "vx/types.h"

namespace vexa {
struct VXNode;
struct ByteReader;
}

namespace vexa::blocks {

// ---------------------------------------------------------------------------
// Field types

// Each value is the ID32 of the type's name ("id32" is the enumerator ID32).
enum class BlockFieldType : u32 {
#define VEXA_BLOCK_TYPE(name, size) name = vexa::hash32(#name),
#define VEXA_BLOCK_TYPE_NAMED(name, text, size) name = vexa::hash32(text),
#include "vexa.blocks.types.inl"
#undef VEXA_BLOCK_TYPE
#undef VEXA_BLOCK_TYPE_NAMED
};

inline constexpr u32 kFieldTypeCount = 58;
inline constexpr u32 kMaxAddressDepth = 64;
inline constexpr u32 kMaxValueSize = 32;
// Most elements one array value can hold.
inline constexpr u32 kMaxArrayElements = 1u << 24;

// One value of any field type: the type and its value layout in the first
// type_size bytes of `value`.
struct BlockFieldValue {
  BlockFieldType type;
  alignas(8) u8 value[kMaxValueSize];
};

// A path of UUIDs, the target of a `link` value.
struct Address {
  u32 count;
  vexa::unique::UUID uuids[kMaxAddressDepth];
};

bool type_is_primitive(BlockFieldType type);
// Value size in bytes; 0 for an id that is not a field type.
u32 type_size(BlockFieldType type);
// Whether the id is one of the 58 field types.
bool type_is_valid(BlockFieldType type);
// The type's name ("id32" for ID32), or null for an id that is not a field type.
const char* type_name(BlockFieldType type);
// The field type whose name is the text, or 0 when none.
BlockFieldType type_from_name(const char* text, u32 length);
// Zeroes exactly the first type_size bytes of the value.
void value_clear(BlockFieldValue& value);
// The given type with the first 4 and the first type_size value bytes zero.
BlockFieldValue default_for_type(BlockFieldType type);

// Address pool (lives between init and shutdown). Handles of 0 mean no link.
// make_address refuses (logs, returns 0) a list longer than kMaxAddressDepth.
u32 make_address(const vexa::unique::UUID* uuids, u32 count);
u32 make_address(const vx::Array<vexa::unique::UUID>& uuids);
void address_get_uuids(u32 handle, vx::Array<vexa::unique::UUID>& out);
vexa::unique::UUID address_get_uuid(u32 handle, int depth);
u32 address_depth(u32 handle);

// ---------------------------------------------------------------------------
// Array field views

// 6 characters and a NUL.
struct ElementId {
  char id[7];
};

// Header of one array value; `capacity` × `element_size` bytes of inline room
// follow it. Elements move to `heap` once they outgrow the inline room and move
// back when they fit again.
struct FSView {
  u64 count;         // elements while inline; unchanged while dynamic
  u64 capacity;      // inline room in elements
  u64 element_size;  // bytes per element
  u32 changed;       // structure changed (add, remove, clear)
  u32 cleared;       // loaded data cleared the array
  vx::Array<u8>* modified;
  vx::Array<ElementId>* element_id;
  vx::Array<i32>* element_order;
  vx::FSArray* heap;
  vx::Array<ElementId>* removed;
};
static_assert(sizeof(FSView) % 8 == 0);

// Bytes one position of an array field takes: the header and the inline room,
// rounded up to 8 so that the next position's header stays aligned.
u32 view_stride(u32 capacity, u32 element_size);

inline u8* FSView_inline(FSView* view) { return reinterpret_cast<u8*>(view + 1); }
inline const u8* FSView_inline(const FSView* view) { return reinterpret_cast<const u8*>(view + 1); }

void FSView_init(FSView* view, u64 capacity, u64 element_size);
u64 FSView_count(const FSView* view);
// Address of element `index`; null (logged) when the length or index is wrong.
u8* FSView_get(FSView* view, int index, u64 length);
bool FSView_set(FSView* view, int index, const void* value, u64 length);
bool FSView_add(FSView* view, const void* value, u64 length);
// FSView_add with the given id in place of the derived one.
bool FSView_add_with_id(FSView* view, const void* value, u64 length, const ElementId& id);
bool FSView_remove(FSView* view, int index, u64 element_size);
// Exchanges two elements with their ids and order values; both are marked
// modified. `changed` is not set.
bool FSView_swap(FSView* view, int from_index, int to_index, u64 element_size);
void FSView_clear(FSView* view);
void FSView_make_dynamic(vx::Allocator& allocator, FSView* view, bool dynamic);
// Fills a fresh (uninitialised) destination with the source's elements, ids,
// orders and modified flags; `changed` is copied, `cleared` and `removed` not.
void FSView_copy(const FSView* source, FSView* destination, u64 length);
// Releases the view's arrays and heap store; the view is empty afterwards.
void FSView_free(FSView* view);
// Gives a byte copy of a view storage of its own (arrays and heap copied),
// with `changed` 0, from `allocator` (the default allocator when omitted). The
// inline bytes must already be copied.
void FSView_own_storage(FSView* view);
void FSView_own_storage(FSView* view, vx::Allocator& allocator);

ElementId FSView_get_element_id(const FSView* view, int index);
bool FSView_set_element_id(FSView* view, int index, const ElementId& id);
int FSView_get_element_order(const FSView* view, int index);
bool FSView_set_element_order(FSView* view, int index, int order);
int FSView_get_modified(const FSView* view, int index);
bool FSView_set_modified(FSView* view, int index, u8 value);
// The id that FSView_add gives the element appended to a view of n elements.
ElementId FSView_derived_id(u32 n);

// ---------------------------------------------------------------------------
// Blocks

using BlockStruct = u32;
using BlockInstance = u32;

struct BlockTypePair {
  ID32 source;  // the block type
  ID32 type;    // 0 for a block type; the local type's name id for a local type
};
inline u64 type_key(BlockTypePair pair) { return (u64)pair.source | ((u64)pair.type << 32); }

struct FieldIf {
  ID32 field;  // 0: no condition
  ID32 value;
};

struct BlockField {
  vx::FSArray* field;       // one element per position
  vx::Array<u8>* modified;  // one byte per position
  bool is_array;
  // The field's type for a scalar field, and no type (0) for an array field,
  // so that the inline readers test both with one compare.
  BlockFieldType scalar_type{};
  // Copies of the column's storage for the inline readers: its data, its
  // element size and the positions held by both the column and the modified
  // flags. Every change to either array is followed by refresh().
  u32 element_size = 0;
  u32 positions = 0;
  u8* column = nullptr;

  void refresh() {
    column = field ? field->data : nullptr;
    element_size = field ? field->_element_size : 0;
    const u32 n = field ? field->size : 0;
    const u32 m = modified ? modified->size : 0;
    positions = n < m ? n : m;
  }
};

// Direct lookup records for the inline readers, one per sparse index of a
// handle pool: the live handle at that index (0 for none) and what it
// resolves to. They follow their pool through every add and remove, so a read
// resolves a handle with one load and one compare instead of the pool's
// generation, sparse and dense steps.
struct InstanceSlot {
  u32 handle;
  u32 position;
};

struct InstanceData {
  u32 instance;   // the instance's own handle
  u32 handle;     // its user handle
  u32 transient;  // 0 or 1
};

using BlockListenerFn =
    std::function<void(ID32 kind, BlockStruct block, BlockInstance instance, int field, int index, bool transient)>;

struct BlockListener {
  BlockListenerFn fn;
};

// The record of a definition and of a live block.
struct BlockStructData {
  explicit BlockStructData(vx::Allocator& allocator);
  ~BlockStructData();
  BlockStructData(const BlockStructData&) = delete;
  BlockStructData& operator=(const BlockStructData&) = delete;

  BlockTypePair type{};
  u32 handle = 0;
  vx::Array<ID32> field_id;
  vx::Array<BlockFieldType> field_type;
  vx::Array<BlockField> fields;
  vx::Array<u64> field_type_key;
  vx::Array<ID32> field_group;
  vx::Array<ID32> field_tag;
  vx::Array<ID32> field_display;
  vx::Array<FieldIf> field_if;
  parray<InstanceData> instances;
  vx::Array<InstanceSlot> instance_slots;  // by the sparse index of `instances`
  vx::Hash<u32> handle_map;
  parray<BlockListener*> listeners;
  vx::Allocator* allocator;
  // How many `object` values (of any block, at any position, array elements
  // included) hold this block.
  u32 holders = 0;
  // Made for an `object` value (a nested block made for an instance or the
  // defaults, a copy's, one data was read into): once no value holds it, it
  // goes, at once when its handle was never given out (BlockSlot::handed_out),
  // else at the next free_unheld. A block made otherwise (create, a clone or
  // snapshot asked for) stays until destroyed, whatever holds it.
  bool made_for_value = false;
  // Storage made for data read in bulk (see reserve_bulk); null for none.
  // Arrays of the record that took their storage from it hold it as their
  // allocator, so it goes last.
  vx::Allocator* bulk_store = nullptr;
};

// A local type declared in a block schema's `types` list.
struct BlockTypeData {
  explicit BlockTypeData(vx::Allocator& allocator);
  BlockTypePair type{};
  ID32 kind = 0;  // id32("options"), BlockFieldType::object, or 0
  vx::Array<ID32> options;
  BlockStructData def;
};

// Lookup record of a live block by the sparse index of its handle. Slot 0
// holds a handle no pool hands out, so that block 0 never matches.
struct BlockSlot {
  u32 handle;
  // The block's handle was given out by a reader of values (field_get_object,
  // field_get, field_get_element): a script or other caller may still name
  // it, so once no value holds it, it waits for free_unheld. A block whose
  // handle was never given out can be named again only through the values
  // that hold it. Kept in the slots, which are small and dense, so that a
  // reader marks it without touching the block's record.
  bool handed_out;
  BlockStructData* data;
};
inline constexpr u32 kNoBlockHandle = 0xFFFFFFFFu;

// Module state, made by init and freed by shutdown.
struct BlocksState {
  explicit BlocksState(vx::Allocator& allocator);
  vx::Hash<BlockTypeData*> local_types;
  parray<BlockStructData*> definitions;
  parray<BlockStructData*> blocks;
  vx::Array<BlockSlot> block_slots;  // by the sparse index of `blocks`
  vx::Hash<u32> type_map;
  parray<Address> addresses;
  // Distinguishes one init..shutdown span from the next, so that a change
  // delivery queued before a shutdown never reaches a later state.
  u32 epoch = 0;
  // Blocks made for a value whose last holder let go of them since the last
  // free_unheld (a block may be listed more than once, or held again since):
  // those whose handle was given out, in `unheld`, wait for free_unheld; the
  // others, in `released`, go when the operation that let go of them ends.
  vx::Array<BlockStruct> unheld;
  vx::Array<BlockStruct> released;
};

// The module state; null outside init / shutdown.
BlocksState* state();

inline constexpr ID32 kKindOptions = vexa::hash32("options");
inline constexpr ID32 kKindObject = (ID32)BlockFieldType::object;

// Local type key lookup: FNV-1a 64 of the key's 8 bytes, source first.
u64 local_type_hash(u64 key);
BlockTypeData* find_local_type(u64 key);

void init();
void shutdown();

// Record of a live block; null (logged) when the handle is not alive.
BlockStructData* get_data(BlockStruct block);

BlockStruct create(ID32 type);
// Frees a live block: its instances and columns and its listeners (change
// deliveries already queued for it are dropped); the nested blocks made for
// its `object` values that no value holds any more go with it, or at the
// next free_unheld when their handles were given out. False (logged) for a
// handle that is not a live block.
bool destroy(BlockStruct block);
// A block made for an `object` value goes once no value holds it. When its
// handle was never given out (no reader of values returned it), nothing can
// name it any more: it goes as soon as the operation that let go of it ends.
// When a reader gave its handle out, it waits for free_unheld, which frees
// such blocks that no value holds any more and in turn the ones only they
// held. The frame runs free_unheld at its end, so a block a script moves,
// swaps or copies between values in steps stays as long as a value holds it
// when the frame ends; a program without frames (a tool, a test) runs it
// itself.
void free_unheld();
BlockStructData* instantiate_type(ID32 type);
BlockStructData* instantiate_block(vx::Allocator& allocator, const BlockStructData* def);
// A key below 2^32 names a block type, any other a local type.
BlockStructData* instantiate_type_key(u64 key);
bool valid(BlockStruct block);

BlockInstance add(BlockStruct block, u32 user_handle);
BlockInstance add_instance(BlockStructData* data, u32 user_handle);
BlockInstance add_instance_no_resize(BlockStructData* data, u32 user_handle);
void resize_instances(BlockStructData* data, int n);
// Removes an instance: the last position moves into its place, its array
// views' storage goes, and its `object` values let go of their blocks (those
// made for a value that no value holds any more go, see free_unheld).
// False (logged) when either handle is not alive.
bool remove(BlockStruct block, BlockInstance instance);
void filter_handles(BlockStruct block, vx::Array<u32>& handles, vx::Array<BlockInstance>& out, bool descending);
BlockInstance get_instance(BlockStruct block, u32 user_handle);
BlockInstance get_instance_at(BlockStruct block, int index);
u32 get_handle(BlockStruct block, BlockInstance instance);
bool set_handle(BlockStruct block, BlockInstance instance, u32 user_handle);
// Makes room for `n` more user handle entries (callers about to give many
// instances new handles size the map once).
void reserve_handles(BlockStruct block, u32 n);
bool get_transient(BlockStruct block, BlockInstance instance);
bool set_transient(BlockStruct block, BlockInstance instance, bool transient);
int instance_count(BlockStruct block);
BlockTypePair get_type_id(BlockStruct block);

// Dense position of an instance: 0 for instance 0; -1 (logged) when the
// instance is not alive in the block.
int instance_position(const BlockStructData* data, BlockInstance instance);

// ---------------------------------------------------------------------------
// Schemas and defaults (readers of `vx` text: vexa.blocks.vx.h)

BlockStruct define_block(ID32 type, const char* text, int length);
// A field of the schema text (of the block or of one of its local types)
// whose type names no type, neither a value type nor a local type declared
// before it: define_block would log it and leave the field out. True, with
// the field's name and type text, when there is one.
struct UnknownFieldType {
  std::string field;
  std::string type;
};
bool find_unknown_field_type(ID32 type, const char* text, int length, UnknownFieldType& out);
bool has(ID32 type);
// Definition record registered for a type, null when none.
BlockStructData* get_definition(ID32 type);

// ---------------------------------------------------------------------------
// Field access

// Ids of the change event kinds.
inline constexpr ID32 kEventFieldSet = vexa::hash32("field.set");
inline constexpr ID32 kEventArrayAdd = vexa::hash32("array.add");
inline constexpr ID32 kEventArrayRemove = vexa::hash32("array.remove");
inline constexpr ID32 kEventArrayClear = vexa::hash32("array.clear");
inline constexpr ID32 kEventArrayResize = vexa::hash32("array.resize");
inline constexpr ID32 kEventArraySwap = vexa::hash32("array.swap");

bool field_set(BlockStruct block, BlockInstance instance, int field, int index, const void* value, int size);
// A value (element `index` of an array field); the block an `object` or
// `ref` value holds is marked as given out, as by field_get_object.
BlockFieldValue field_get_element(BlockStruct block, BlockInstance instance, int field, int index);
BlockFieldValue field_get(BlockStruct block, BlockInstance instance, int field);

bool field_set_bool(BlockStruct block, BlockInstance instance, int field, int index, bool value);
// Typed setters: the value's bytes go to field_set, which accepts any field
// whose type has the value's size. One template serves every width.
template <typename T>
inline bool field_set_value(BlockStruct block, BlockInstance instance, int field, int index, const T& value) {
  return field_set(block, instance, field, index, &value, (int)sizeof(T));
}
template <typename T>
inline bool field_set_scalar1(BlockStruct b, BlockInstance i, int f, int x, T v) { static_assert(sizeof(T) == 1); return field_set_value(b, i, f, x, v); }
template <typename T>
inline bool field_set_scalar2(BlockStruct b, BlockInstance i, int f, int x, T v) { static_assert(sizeof(T) == 2); return field_set_value(b, i, f, x, v); }
template <typename T>
inline bool field_set_scalar4(BlockStruct b, BlockInstance i, int f, int x, T v) { static_assert(sizeof(T) == 4); return field_set_value(b, i, f, x, v); }
template <typename T>
inline bool field_set_scalar8(BlockStruct b, BlockInstance i, int f, int x, T v) { static_assert(sizeof(T) == 8); return field_set_value(b, i, f, x, v); }
template <int N>
inline bool field_set_bytes(BlockStruct b, BlockInstance i, int f, int x, const void* v) { return field_set(b, i, f, x, v, N); }
// The vector setters by width: the bytes at `v` are one value of that size.
inline bool field_set_bytes2(BlockStruct b, BlockInstance i, int f, int x, const void* v) { return field_set_bytes<2>(b, i, f, x, v); }
inline bool field_set_bytes3(BlockStruct b, BlockInstance i, int f, int x, const void* v) { return field_set_bytes<3>(b, i, f, x, v); }
inline bool field_set_bytes4(BlockStruct b, BlockInstance i, int f, int x, const void* v) { return field_set_bytes<4>(b, i, f, x, v); }
inline bool field_set_bytes6(BlockStruct b, BlockInstance i, int f, int x, const void* v) { return field_set_bytes<6>(b, i, f, x, v); }
inline bool field_set_bytes8(BlockStruct b, BlockInstance i, int f, int x, const void* v) { return field_set_bytes<8>(b, i, f, x, v); }
inline bool field_set_bytes12(BlockStruct b, BlockInstance i, int f, int x, const void* v) { return field_set_bytes<12>(b, i, f, x, v); }
inline bool field_set_bytes16(BlockStruct b, BlockInstance i, int f, int x, const void* v) { return field_set_bytes<16>(b, i, f, x, v); }
inline bool field_set_bytes24(BlockStruct b, BlockInstance i, int f, int x, const void* v) { return field_set_bytes<24>(b, i, f, x, v); }
inline bool field_set_bytes32(BlockStruct b, BlockInstance i, int f, int x, const void* v) { return field_set_bytes<32>(b, i, f, x, v); }

struct Vec2 { f32 x, y; };
struct Vec3 { f32 x, y, z; };
struct Vec4 { f32 x, y, z, w; };
struct DVec3 { f64 x, y, z; };

// Typed getters: the value of a field of one of the accepted types, or zero
// (logged) for a field of any other type, a stale handle or a bad index. A
// scalar field read by live handles takes the inline path below; everything
// else (array fields, every refusal) goes to the checked path, which logs.
namespace detail {
extern BlocksState* g_state;
// The module state's block slots and their count (0 outside init / shutdown),
// kept beside the state so that a read reaches them without going through it.
extern BlockSlot* g_block_slots;
extern u32 g_block_slot_count;

// Records that a block's handle was given out to a caller (see
// BlockSlot::handed_out). The slot is marked without comparing its handle: a
// stale handle marks the block that took its index since, which then merely
// waits for free_unheld once let go of, or a free slot, whose mark the next
// block made there clears; so the reader adds a store and no load.
inline void hand_out(BlockStruct block) {
  const u32 index = parray<BlockStructData*>::index_of(block);
  if (index < g_block_slot_count) g_block_slots[index].handed_out = true;
}

bool field_get_bool_checked(BlockStruct block, BlockInstance instance, int field, int index);
f64 field_get_number_checked(BlockStruct block, BlockInstance instance, int field, int index);
Vec2 field_get_vec2_checked(BlockStruct block, BlockInstance instance, int field, int index);
Vec3 field_get_vec3_checked(BlockStruct block, BlockInstance instance, int field, int index);
Vec4 field_get_vec4_checked(BlockStruct block, BlockInstance instance, int field, int index);
DVec3 field_get_dvec3_checked(BlockStruct block, BlockInstance instance, int field, int index);
ID32 field_get_id32_checked(BlockStruct block, BlockInstance instance, int field, int index);
BlockStruct field_get_object_checked(BlockStruct block, BlockInstance instance, int field, int index);
u32 field_get_link_checked(BlockStruct block, BlockInstance instance, int field, int index);

// The field record and position of a scalar field at a live instance
// (instance 0: the default); false when any check of the checked path would
// fail, so that the caller falls back to it.
inline bool scalar_field(BlockStruct block, BlockInstance instance, int field, const BlockField*& out,
                         u32& position) {
  const u32 block_index = parray<BlockStructData*>::index_of(block);
  if (block_index >= g_block_slot_count) [[unlikely]] return false;
  const BlockSlot& slot = g_block_slots[block_index];
  if (slot.handle != block) [[unlikely]] return false;
  const BlockStructData* data = slot.data;
  if ((u32)field >= data->fields.size) [[unlikely]] return false;
  position = 0;
  if (instance != 0) {
    const u32 instance_index = parray<InstanceData>::index_of(instance);
    if (instance_index >= data->instance_slots.size) [[unlikely]] return false;
    const InstanceSlot is = data->instance_slots.data[instance_index];
    if (is.handle != instance) [[unlikely]] return false;
    position = is.position;
  }
  const BlockField& f = data->fields.data[(u32)field];
  if (position >= f.positions) [[unlikely]] return false;
  out = &f;
  return true;
}

template <typename T, typename Accept>
inline T scalar_get(BlockStruct block, BlockInstance instance, int field, int index, Accept accept,
                    T (*checked)(BlockStruct, BlockInstance, int, int)) {
  const BlockField* f;
  u32 position;
  if (scalar_field(block, instance, field, f, position) && accept(f->scalar_type)) [[likely]] {
    T out;
    __builtin_memcpy(&out, f->column + (u64)position * f->element_size, sizeof(T));
    return out;
  }
  return checked(block, instance, field, index);
}
}  // namespace detail

inline bool field_get_bool(BlockStruct block, BlockInstance instance, int field, int index = 0) {
  return detail::scalar_get<u32>(
             block, instance, field, index, [](BlockFieldType t) { return t == BlockFieldType::boolean; },
             [](BlockStruct b, BlockInstance i, int f, int x) -> u32 { return detail::field_get_bool_checked(b, i, f, x); }) != 0;
}
inline f64 field_get_number(BlockStruct block, BlockInstance instance, int field, int index = 0) {
  return detail::scalar_get<f64>(
      block, instance, field, index,
      [](BlockFieldType t) { return t == BlockFieldType::number || t == BlockFieldType::float64; },
      detail::field_get_number_checked);
}
inline Vec2 field_get_vec2(BlockStruct block, BlockInstance instance, int field, int index = 0) {
  return detail::scalar_get<Vec2>(
      block, instance, field, index,
      [](BlockFieldType t) { return t == BlockFieldType::f32vec2 || t == BlockFieldType::float2; },
      detail::field_get_vec2_checked);
}
inline Vec3 field_get_vec3(BlockStruct block, BlockInstance instance, int field, int index = 0) {
  return detail::scalar_get<Vec3>(
      block, instance, field, index,
      [](BlockFieldType t) { return t == BlockFieldType::f32vec3 || t == BlockFieldType::float3; },
      detail::field_get_vec3_checked);
}
inline Vec4 field_get_vec4(BlockStruct block, BlockInstance instance, int field, int index = 0) {
  return detail::scalar_get<Vec4>(
      block, instance, field, index,
      [](BlockFieldType t) {
        return t == BlockFieldType::f32vec4 || t == BlockFieldType::color || t == BlockFieldType::float4;
      },
      detail::field_get_vec4_checked);
}
inline DVec3 field_get_dvec3(BlockStruct block, BlockInstance instance, int field, int index = 0) {
  return detail::scalar_get<DVec3>(
      block, instance, field, index, [](BlockFieldType t) { return t == BlockFieldType::f64vec3; },
      detail::field_get_dvec3_checked);
}
inline ID32 field_get_id32(BlockStruct block, BlockInstance instance, int field, int index = 0) {
  return detail::scalar_get<ID32>(
      block, instance, field, index,
      [](BlockFieldType t) {
        return t == BlockFieldType::ID32 || t == BlockFieldType::string || t == BlockFieldType::option ||
               t == BlockFieldType::asset;
      },
      detail::field_get_id32_checked);
}
// The block an `object` or `ref` value holds; the caller may keep its handle,
// so the block is marked as given out.
inline BlockStruct field_get_object(BlockStruct block, BlockInstance instance, int field, int index = 0) {
  const BlockStruct held = detail::scalar_get<BlockStruct>(
      block, instance, field, index,
      [](BlockFieldType t) { return t == BlockFieldType::object || t == BlockFieldType::ref; },
      detail::field_get_object_checked);
  detail::hand_out(held);
  return held;
}
inline u32 field_get_link(BlockStruct block, BlockInstance instance, int field, int index = 0) {
  return detail::scalar_get<u32>(
      block, instance, field, index, [](BlockFieldType t) { return t == BlockFieldType::link; },
      detail::field_get_link_checked);
}

int field_count(BlockStruct block);
ID32 field_name(BlockStruct block, int field);
BlockFieldType field_type(BlockStruct block, int field);
int field_index(BlockStruct block, ID32 id);
bool field_is_array(BlockStruct block, int field);
ID32 field_get_group(BlockStruct block, int field);
ID32 field_get_tag(BlockStruct block, int field);
ID32 field_get_display(BlockStruct block, int field);
void field_get_options(BlockStruct block, int field, vx::Array<ID32>& out);
bool field_get_hidden(BlockStruct block, BlockInstance instance, int field);

struct OrderRange {
  int min;
  int max;
};

int field_array_count(BlockStruct block, BlockInstance instance, int field);
int field_array_capacity(BlockStruct block, BlockInstance instance, int field);
void field_array_add(BlockStruct block, BlockInstance instance, int field);
void field_array_remove(BlockStruct block, BlockInstance instance, int field, int index);
void field_array_clear(BlockStruct block, BlockInstance instance, int field);
void field_array_resize(BlockStruct block, BlockInstance instance, int field, int count);
void field_array_swap(BlockStruct block, BlockInstance instance, int field, int from, int to);
ElementId field_array_get_element_id(BlockStruct block, BlockInstance instance, int field, int index);
void field_array_set_element_id(BlockStruct block, BlockInstance instance, int field, int index, const ElementId& id);
int field_array_index_of_element_id(BlockStruct block, BlockInstance instance, int field, const ElementId& id);
int field_array_get_element_order(BlockStruct block, BlockInstance instance, int field, int index);
void field_array_set_element_order(BlockStruct block, BlockInstance instance, int field, int index, int order);
OrderRange field_array_get_element_order_range(BlockStruct block, BlockInstance instance, int field);
void field_array_set_cleared(BlockStruct block, BlockInstance instance, int field, bool cleared);
void field_array_add_removed_id(BlockStruct block, BlockInstance instance, int field, const ElementId& id);

void field_set_modified(BlockStruct block, BlockInstance instance, int field, u8 value);
void field_set_element_modified(BlockStruct block, BlockInstance instance, int field, int index, u8 value);
int field_get_modified(BlockStruct block, BlockInstance instance, int field);
int field_get_element_modified(BlockStruct block, BlockInstance instance, int field, int index);

// Change events: one delivery per listener, queued on the runtime's tick queue;
// never called during the change itself.
void emit(ID32 kind, BlockStruct block, BlockInstance instance, int field, int index);
u32 listen(BlockStruct block, BlockListenerFn listener);
bool unlisten(BlockStruct block, u32 handle);

// ---------------------------------------------------------------------------
// Copies between blocks: clones, snapshots, appends. Copies are deep: the
// nested block of an `object` or `ref` value is cloned, and array views get
// storage of their own. A value naming a block that is not alive, or one
// already being copied further up (a cycle of references), copies as 0.

BlockStructData* clone_block(vx::Allocator& allocator, const BlockStructData* source);
// A block with the source's fields and one instance, a copy of `instance`
// (position 1); position 0 holds a copy of the source's defaults.
BlockStructData* make_instance_snapshot(vx::Allocator& allocator, const BlockStructData* source,
                                        BlockInstance instance);
// A block with only field `field` and one instance holding its value.
BlockStructData* make_field_snapshot(vx::Allocator& allocator, const BlockStructData* source,
                                     BlockInstance instance, int field);
// Copies the snapshot's instance onto `instance` of `into`, field by field
// (matched by id and type). False when nothing was applied.
bool apply_snapshot(BlockStruct into, BlockInstance instance, BlockStruct snapshot);
// Adds to `into` a copy of every instance of `from` (same type pair).
bool append(BlockStruct into, BlockStruct from);
// The same, each copy taking as its user handle handles[h - 1] for the user
// handle h of its source instance (0 when h is outside 1..handle_count), so
// that the copies are mapped by their new handles only.
bool append(BlockStruct into, BlockStruct from, const u32* handles, u32 handle_count);
bool has_instance(BlockStruct block, BlockInstance instance);
// Snapshots made with the default allocator; 0 on bad arguments.
BlockStruct snapshot_field(BlockStruct block, BlockInstance instance, int field);
BlockStruct snapshot_instance(BlockStruct block, BlockInstance instance);
// FSView_copy for an array of `object` or `ref`: each element's block is cloned.
void FSView_copy_objects(vx::Allocator& allocator, const FSView* source, FSView* destination);

// ---------------------------------------------------------------------------
// Compiled blocks: "VAVORIRO" records, little-endian and unaligned. Only
// modified values are written (nested blocks whole), so a compiled block is a
// delta over its type's defaults.
//
// The readers check the whole record against the end of the buffer before
// they change anything: data that is truncated, does not start with the
// magic, carries an unknown field type, nests deeper than kMaxNestedDepth or
// holds more instances than a block can is refused (logged, 0 / false, the
// cursor left where it was). Records with nowhere to go (a field the block
// does not have, an instance the mapping does not find, a nested block whose
// type cannot be made) are stepped over.

inline constexpr int kMaxNestedDepth = 32;
inline constexpr u32 kMaxInstances = (1u << 21) - 2;

// Maps a user handle of the data to an instance of the block read onto.
using InstanceMapFn = std::function<BlockInstance(BlockStruct block, u32 user_handle)>;

// Appends the compiled block; false (output unchanged) when the block
// cannot be written.
bool compile(const BlockStructData* data, vx::Array<u8>& out);
// The compiled bytes from the default allocator (alignment 8; the caller
// deallocates them there) and their count; null (size 0) on failure.
u8* compile_to_bytes(BlockStruct block, u64* size);
// Writes the compiled block to a file, whole or not at all.
bool compile_to_file(BlockStruct block, const char* path);
// Reads one compiled block at the cursor into a new live block. 0 when the
// data is refused (cursor unchanged) or names a type that cannot be made
// (cursor past the block).
BlockStruct read_compiled(vexa::ByteReader* reader);
BlockStruct parse(const void* bytes, u64 length);
// Reads one compiled block onto `into`, finding each instance through `map`.
// Data of another type is stepped over. False when nothing was applied.
bool parse_onto(BlockStruct into, vexa::ByteReader* reader, InstanceMapFn map);

// ---------------------------------------------------------------------------
// Block instances in `vx` text (`block = { type = "...", instances = [...] }`),
// and the writer of that text. Readers of single nodes: vexa.blocks.vx.h.

// A new block made from the text's `block` node; 0 on failure.
BlockStruct create_from_vx_text(ID32 name, const char* text, int length);
// Appends the instances of the text's `block` node to the block.
bool append_from_vx_text(BlockStruct block, ID32 name, const char* text, int length);

// "block = " and the block text as a NUL-terminated string on the process heap
// (free with std::free); null when the block cannot be written as text.
char* compile_to_vx(BlockStruct block);
// Writes the same text to a file, whole or not at all.
bool compile_to_vx_file(BlockStruct block, const char* path);
// Appends the block text with block indent `indent`.
bool write_block_vx(const BlockStructData* data, vx::Array<char>& out, int indent);
// Appends one instance node (its "{" where the output stands).
bool write_instance_vx(const BlockStructData* data, BlockInstance instance, vx::Array<char>& out,
                       const char* comment, int indent);
// Appends one value. `type_key` is the field's type key: an `object` value of
// a field naming a local type is written as an instance node.
bool write_value_vx(const BlockFieldValue& value, vx::Array<char>& out, const char* field_name, int indent,
                    u64 type_key = 0);

}  // namespace vexa::blocks
