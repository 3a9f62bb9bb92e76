// Blocks module state, block records, live blocks made from definitions, and
// instances: adding, removing, finding them by user handle and by position.

#include "vexa.blocks.h"

#include <algorithm>
#include <cstring>

#include "vexa.blocks.internal.h"
#include "vexa.names.h"

namespace vexa::blocks {

using detail::make;
using detail::pool_has_room;
using detail::position_ptr;
using detail::position_view;
using detail::unmake;

namespace detail {
BlocksState* g_state = nullptr;
BlockSlot* g_block_slots = nullptr;
u32 g_block_slot_count = 0;
int g_open_operations = 0;
}
using detail::g_state;

BlocksState* state() { return g_state; }

// ---------------------------------------------------------------------------
// Records

BlockStructData::BlockStructData(vx::Allocator& a)
    : field_id(a),
      field_type(a),
      fields(a),
      field_type_key(a),
      field_group(a),
      field_tag(a),
      field_display(a),
      field_if(a),
      instance_slots(a),
      handle_map(a),
      allocator(&a) {
  instances.init(a);
  vx::array::push_back(instance_slots, InstanceSlot{0, 0});
  listeners.init(a);
}

BlockStructData::~BlockStructData() {
  for (u32 i = 0; i < vx::array::size(fields); ++i) {
    BlockField& f = fields[i];
    if (!f.field) continue;
    if (f.is_array)
      for (u32 p = 0; p < f.field->size; ++p) FSView_free(position_view(f, p));
    unmake(*allocator, f.field);
    unmake(*allocator, f.modified);
  }
  for (u32 d = 1; d < listeners.size(); ++d) unmake(vx::memory::default_allocator(), listeners._items[d]);
  listeners.destroy();
  instances.destroy();
  // Everything that may hold storage from the bulk store is released: the
  // store can go.
  if (bulk_store) {
    vx::array::set_capacity(instance_slots, 0);
    vx::array::set_capacity(handle_map._buckets, 0);
    vx::array::set_capacity(handle_map._entries, 0);
    detail::free_bulk_store(*allocator, bulk_store);
  }
}

BlockTypeData::BlockTypeData(vx::Allocator& a) : options(a), def(a) {}

BlocksState::BlocksState(vx::Allocator& a)
    : local_types(a), block_slots(a), type_map(a), unheld(a), released(a) {
  definitions.init(a);
  blocks.init(a);
  vx::array::push_back(block_slots, BlockSlot{kNoBlockHandle, false, nullptr});
  const Address zero{};
  addresses.init(a, zero);
}

namespace detail {
void add_live_block(BlocksState* s, BlockStructData* data) {
  data->handle = s->blocks.add(data);
  const u32 index = parray<BlockStructData*>::index_of(data->handle);
  while (s->block_slots.size <= index) vx::array::push_back(s->block_slots, BlockSlot{0, false, nullptr});
  s->block_slots[index] = BlockSlot{data->handle, false, data};
  g_block_slots = s->block_slots.data;
  g_block_slot_count = s->block_slots.size;
}

static void set_instance_slot(BlockStructData* data, u32 index, InstanceSlot slot) {
  while (data->instance_slots.size <= index) vx::array::push_back(data->instance_slots, InstanceSlot{0, 0});
  data->instance_slots[index] = slot;
}

BlockInstance add_instance_record(BlockStructData* data) {
  const BlockInstance h = data->instances.add(InstanceData{0, 0, 0});
  set_instance_slot(data, parray<InstanceData>::index_of(h), InstanceSlot{h, data->instances.dense_index(h)});
  return h;
}

void remove_instance_record(BlockStructData* data, BlockInstance instance) {
  const u32 d = data->instances.dense_index(instance);
  if (!data->instances.remove(instance)) return;
  data->instance_slots[parray<InstanceData>::index_of(instance)] = InstanceSlot{0, 0};
  // The last instance moved into the freed position.
  if (d < data->instances.size()) {
    const u32 moved = data->instances._handles[d];
    data->instance_slots[parray<InstanceData>::index_of(moved)].position = d;
  }
}
}  // namespace detail

u64 local_type_hash(u64 key) {
  u8 bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = (u8)(key >> (8 * i));
  return vexa::id64(bytes, 8);
}

BlockTypeData* find_local_type(u64 key) {
  if (!g_state) return nullptr;
  return vx::hash::get(g_state->local_types, local_type_hash(key), (BlockTypeData*)nullptr);
}

void init() {
  if (g_state) return;
  vx::Allocator& a = vx::memory::default_allocator();
  g_state = make<BlocksState>(a, "init", a);
  static u32 epochs = 0;
  g_state->epoch = ++epochs;
  detail::g_block_slots = g_state->block_slots.data;
  detail::g_block_slot_count = g_state->block_slots.size;
  // The event kinds and local type kinds are compared as constants; record
  // their names so they can be printed.
  for (const char* name : {"field.set", "array.add", "array.remove", "array.clear", "array.resize", "array.swap",
                           "options", "object"})
    vexa::id32(name);
}

void shutdown() {
  if (!g_state) return;
  vx::Allocator& a = vx::memory::default_allocator();
  BlocksState* s = g_state;
  // Listeners' queued deliveries check the state, so it goes first.
  g_state = nullptr;
  detail::g_block_slots = nullptr;
  detail::g_block_slot_count = 0;
  vx::hash::clear(s->type_map);
  for (u32 d = 1; d < s->blocks.size(); ++d) {
    BlockStructData* data = s->blocks._items[d];
    unmake(*data->allocator, data);
  }
  s->blocks.destroy();
  for (u32 d = 1; d < s->definitions.size(); ++d) {
    BlockStructData* data = s->definitions._items[d];
    unmake(*data->allocator, data);
  }
  s->definitions.destroy();
  for (u32 i = 0; i < vx::hash::size(s->local_types); ++i) unmake(a, s->local_types._entries[i].value);
  vx::hash::clear(s->local_types);
  s->addresses.destroy();
  unmake(a, s);
}

// ---------------------------------------------------------------------------
// Live blocks

static BlockStructData* resolve(BlockStruct block, const char* function) {
  if (!g_state) {
    vexa::log::error("vexa / blocks / {} / the blocks module is not initialised\n", function);
    return nullptr;
  }
  if (!g_state->blocks.valid(block)) {
    vexa::log::error("vexa / blocks / {} / invalid block handle {:#x}"
                     " (check failed: parray::valid(*this, i))\n",
                     function, block);
    return nullptr;
  }
  return g_state->blocks.get(block);
}

BlockStructData* get_data(BlockStruct block) { return resolve(block, "get_data"); }

bool valid(BlockStruct block) { return g_state && g_state->blocks.valid(block); }

int instance_position(const BlockStructData* data, BlockInstance instance) {
  if (instance == 0) return 0;
  if (!data->instances.valid(instance)) return -1;
  return (int)data->instances.dense_index(instance);
}

// Local object types whose nested blocks are being made, outermost first. A
// type can come to hold itself (a type declared again whose field named the
// earlier declaration, which the new one then replaces); making its nested
// blocks would never end, so a type already being made gives 0 instead. Each
// level doubles the blocks made (the nested block's default position holds a
// nested block of its own, as does its instance), so the chain is also kept
// to kMaxMakingDepth levels.
constexpr int kMaxMakingDepth = 10;
static u64 g_making[kMaxMakingDepth];
static int g_making_count = 0;

// A nested block for an `object` position: made from the field's local object
// type, holding one instance; 0 when the field names no such type.
static BlockStruct make_nested(vx::Allocator& allocator, u64 key) {
  BlockTypeData* lt = key ? find_local_type(key) : nullptr;
  if (!lt || lt->kind != kKindObject) return 0;
  bool cycle = false;
  for (int i = 0; !cycle && i < g_making_count; ++i) cycle = g_making[i] == key;
  if (cycle || g_making_count >= kMaxMakingDepth) {
    vexa::log::error(cycle ? fmt::runtime("vexa / blocks / local type `{}` of block type `{}` holds itself; its nested "
                                          "block is 0\n")
                           : fmt::runtime("vexa / blocks / local type `{}` of block type `{}` nests object types too "
                                          "deep; its nested block is 0\n"),
                     vexa::names::get_or_unknown(lt->type.type), vexa::names::get_or_unknown(lt->type.source));
    return 0;
  }
  g_making[g_making_count++] = key;
  BlockStructData* nested = instantiate_block(allocator, &lt->def);
  if (nested) add_instance(nested, 0);
  g_making_count -= 1;
  if (!nested) return 0;
  return nested->handle;
}

BlockStructData* instantiate_block(vx::Allocator& allocator, const BlockStructData* def) {
  VEXA_BLOCKS_CHECK(g_state != nullptr && def != nullptr, nullptr);
  if (!pool_has_room(g_state->blocks)) {
    vexa::log::error("vexa / blocks / instantiate_block / no room for another live block\n");
    return nullptr;
  }
  BlockStructData* data = make<BlockStructData>(allocator, "instantiate_block", allocator);
  detail::add_live_block(g_state, data);
  data->type = def->type;
  vx::array::copy(data->field_id, def->field_id);
  vx::array::copy(data->field_type, def->field_type);
  const u32 n = vx::array::size(def->fields);
  for (u32 i = 0; i < n; ++i) {
    vx::array::push_back(data->field_if, def->field_if[i]);
    vx::array::push_back(data->field_group, def->field_group[i]);
    vx::array::push_back(data->field_tag, def->field_tag[i]);
    vx::array::push_back(data->field_display, def->field_display[i]);
    vx::array::push_back(data->field_type_key, def->field_type_key[i]);
    const BlockField& df = def->fields[i];
    BlockField f;
    f.is_array = df.is_array;
    f.scalar_type = df.scalar_type;
    f.field = make<vx::FSArray>(allocator, "instantiate_block", allocator, df.field->_element_size);
    vx::fsarray::resize(*f.field, 1);
    std::memcpy(position_ptr(f, 0), position_ptr(df, 0), df.field->_element_size);
    // Position 0 gets storage of its own, so writes through instance 0 never
    // reach the definition.
    if (f.is_array) FSView_own_storage(position_view(f, 0));
    f.modified = make<vx::Array<u8>>(allocator, "instantiate_block", allocator);
    vx::array::push_back(*f.modified, (u8)0);
    f.refresh();
    vx::array::push_back(data->fields, f);
    if (def->field_type[i] == BlockFieldType::object && !f.is_array) {
      const BlockStruct nested = make_nested(allocator, def->field_type_key[i]);
      if (nested) std::memcpy(position_ptr(data->fields[i], 0), &nested, 4);
      detail::adopt(nested);
    }
  }
  return data;
}

BlockStructData* instantiate_type(ID32 type) {
  if (!g_state) return nullptr;
  const u32 def = vx::hash::get(g_state->type_map, (u64)type, 0u);
  if (!def || !g_state->definitions.valid(def)) return nullptr;
  return instantiate_block(vx::memory::default_allocator(), g_state->definitions.get(def));
}

BlockStructData* instantiate_type_key(u64 key) {
  if (!g_state) return nullptr;
  if (key < (1ull << 32)) return instantiate_type((ID32)key);
  BlockTypeData* lt = find_local_type(key);
  if (!lt) return nullptr;
  return instantiate_block(vx::memory::default_allocator(), &lt->def);
}

BlockStruct create(ID32 type) {
  BlockStructData* data = instantiate_type(type);
  return data ? data->handle : 0;
}

// Calls `fn` with each block that field `i` of a block holds at a position:
// the value of an `object` field, or each element of an array of `object`.
template <typename Fn>
static void each_nested(const BlockStructData* data, u32 i, u32 position, Fn&& fn) {
  if (data->field_type[i] != BlockFieldType::object) return;
  const BlockField& f = data->fields[i];
  if (!f.field || position >= f.field->size) return;
  if (!f.is_array) {
    BlockStruct nested = 0;
    std::memcpy(&nested, position_ptr(f, position), 4);
    if (nested) fn(nested);
    return;
  }
  FSView* view = position_view(f, position);
  const u64 n = FSView_count(view);
  for (u64 k = 0; k < n; ++k) {
    const u8* element = FSView_get(view, (int)k, 4);
    BlockStruct nested = 0;
    if (element) std::memcpy(&nested, element, 4);
    if (nested) fn(nested);
  }
}

// The record of a live block; null for any other handle.
static BlockStructData* live(BlockStruct block) {
  return g_state && g_state->blocks.valid(block) ? g_state->blocks.get(block) : nullptr;
}

// Whether a live block's handle was given out (see BlockSlot::handed_out).
static bool handed_out(BlockStruct block) {
  return g_state->block_slots[parray<BlockStructData*>::index_of(block)].handed_out;
}

void detail::hold(BlockStruct nested) {
  if (BlockStructData* data = live(nested)) data->holders += 1;
}

void detail::let_go(BlockStruct nested) {
  BlockStructData* data = live(nested);
  if (!data || data->holders == 0) return;
  data->holders -= 1;
  if (data->holders != 0 || !data->made_for_value) return;
  vx::array::push_back(handed_out(nested) ? g_state->unheld : g_state->released, nested);
}

void detail::own(BlockStruct nested) {
  if (BlockStructData* data = live(nested)) data->made_for_value = true;
}

void detail::adopt(BlockStruct nested) {
  own(nested);
  hold(nested);
}

void detail::adopt_position(BlockStructData* holder, u32 field, u32 position) {
  each_nested(holder, field, position, [](BlockStruct nested) { adopt(nested); });
}

void detail::let_go_position(const BlockStructData* holder, u32 field, u32 position) {
  each_nested(holder, field, position, [](BlockStruct nested) { let_go(nested); });
}

// Frees a live block; its `object` values let go of the blocks they hold.
static void free_block(BlockStruct block, BlockStructData* data) {
  for (u32 i = 0; i < vx::array::size(data->fields); ++i)
    for (u32 p = 0, n = data->fields[i].field ? data->fields[i].field->size : 0; p < n; ++p)
      detail::let_go_position(data, i, p);
  g_state->blocks.remove(block);
  g_state->block_slots[parray<BlockStructData*>::index_of(block)] = BlockSlot{0, false, nullptr};
  unmake(*data->allocator, data);
}

bool destroy(BlockStruct block) {
  detail::Operation operation;
  BlockStructData* data = resolve(block, "destroy");
  if (!data) return false;
  free_block(block, data);
  return true;
}

void detail::free_released() {
  vx::Array<BlockStruct>& released = g_state->released;
  // Freeing a block may list the blocks only it held: they go in this pass.
  while (released.size != 0) {
    const BlockStruct b = released.data[--released.size];
    BlockStructData* data = live(b);
    if (!data || data->holders != 0) continue;
    // A reader gave its handle out since it was let go of: it waits.
    if (handed_out(b))
      vx::array::push_back(g_state->unheld, b);
    else
      free_block(b, data);
  }
}

void free_unheld() {
  if (!g_state) return;
  vx::Array<BlockStruct>& unheld = g_state->unheld;
  // Freeing a block may list the blocks only it held: they go in this pass.
  detail::free_released();
  while (unheld.size != 0) {
    const BlockStruct b = unheld.data[--unheld.size];
    BlockStructData* data = live(b);
    if (data && data->holders == 0) free_block(b, data);
    detail::free_released();
  }
}

// ---------------------------------------------------------------------------
// Instances

static void fill_position(BlockStructData* data, u32 field, u32 position) {
  BlockField& f = data->fields[field];
  const BlockFieldType type = data->field_type[field];
  u8* dst = position_ptr(f, position);
  if (type == BlockFieldType::object && f.is_array) {
    FSView_init(reinterpret_cast<FSView*>(dst), position_view(f, 0)->capacity, 4);
    return;
  }
  if (type == BlockFieldType::object) {
    const u64 key = data->field_type_key[field];
    const BlockStruct nested = make_nested(vx::memory::default_allocator(), key);
    // make_nested may not touch this record's columns, but re-take the address anyway.
    std::memcpy(position_ptr(data->fields[field], position), &nested, 4);
    detail::adopt(nested);
    return;
  }
  std::memcpy(dst, position_ptr(f, 0), f.field->_element_size);
  if (f.is_array)
    FSView_own_storage(reinterpret_cast<FSView*>(dst),
                       data->bulk_store ? *data->bulk_store : vx::memory::default_allocator());
}

namespace {
// Bytes that reserving `n` more elements of T in `a` takes, with room for
// the storage's alignment.
template <typename T>
u64 reserve_bytes(const vx::Array<T>& a, u32 n) {
  return (u64)(a.size + n) * sizeof(T) + vx::array::storage_align<T>();
}

// Makes `store` the allocator of `a` and reserves room for `n` more elements
// from it. The storage `a` holds now came from the store's backing allocator,
// to which the store forwards its release.
template <typename T>
void reserve_from(vx::Array<T>& a, vx::Allocator* store, u32 n) {
  if (store) a.allocator = store;
  vx::array::reserve(a, a.size + n);
}

// Entries the user handle map reserves for `n` more instances, and its buckets.
u32 handle_map_entries(const BlockStructData* data, u32 n) { return vx::hash::size(data->handle_map) + n; }
u32 handle_map_buckets(u32 entries) { return entries + entries / 2 + 10; }

// Whether a field's array views get storage of their own for each position
// (arrays of `object` start empty in each instance, through FSView_init).
bool views_own_storage(const BlockStructData* data, u32 field) {
  const BlockField& f = data->fields[field];
  return f.is_array && data->field_type[field] != BlockFieldType::object && f.field->size != 0;
}
}  // namespace

namespace detail {
void reserve_bulk(BlockStructData* data, u32 n) {
  if (n == 0) return;
  parray<InstanceData>& pool = data->instances;
  const u32 positions = pool.size() + n;
  const u32 entries = handle_map_entries(data, n);
  const bool rehash = n > 16;
  if (!data->bulk_store) {
    u64 view_bytes = 0;
    for (u32 i = 0; i < vx::array::size(data->fields); ++i)
      if (views_own_storage(data, i)) view_bytes += (u64)n * FSView_storage_bytes(position_view(data->fields[i], 0));
    // A few instances without array views (nested blocks, most often) fit
    // the room their block starts with: no store for them.
    if (rehash || view_bytes) {
      u64 bytes = view_bytes + reserve_bytes(pool._items, n) + reserve_bytes(pool._handles, n) +
                  reserve_bytes(pool._sparse_to_dense, n) + reserve_bytes(pool._generations, n) +
                  (u64)(pool._sparse_to_dense.size + n) * sizeof(InstanceSlot) +
                  vx::array::storage_align<InstanceSlot>();
      if (rehash)
        bytes += (u64)handle_map_buckets(entries) * sizeof(u32) + 4 + (u64)entries * sizeof(vx::Hash<u32>::Entry) +
                 vx::array::storage_align<vx::Hash<u32>::Entry>();
      for (u32 i = 0; i < vx::array::size(data->fields); ++i)
        bytes += (u64)positions * data->fields[i].field->_element_size + 8 + positions;
      data->bulk_store = make_bulk_store(*data->allocator, bytes);
    }
  }
  vx::Allocator* store = data->bulk_store;
  reserve_from(pool._items, store, n);
  reserve_from(pool._handles, store, n);
  reserve_from(pool._sparse_to_dense, store, n);
  reserve_from(pool._generations, store, n);
  if (store) data->instance_slots.allocator = store;
  vx::array::reserve(data->instance_slots, pool._sparse_to_dense.size + n);
  if (rehash) {
    if (store) data->handle_map._buckets.allocator = data->handle_map._entries.allocator = store;
    vx::hash::rehash(data->handle_map, handle_map_buckets(entries));
    vx::array::reserve(data->handle_map._entries, entries);
  }
  for (u32 i = 0; i < vx::array::size(data->fields); ++i) {
    BlockField& f = data->fields[i];
    if (store) f.field->allocator = f.modified->allocator = store;
    if (f.field->_capacity < positions) vx::fsarray::set_capacity(*f.field, positions);
    vx::array::reserve(*f.modified, positions);
    f.refresh();
  }
}
}  // namespace detail

void resize_instances(BlockStructData* data, int n) {
  VEXA_BLOCKS_CHECK(data != nullptr && n >= 0);
  const u32 m = (u32)n + 1;
  for (u32 i = 0; i < vx::array::size(data->fields); ++i) {
    BlockField& f = data->fields[i];
    const u32 old = f.field->size;
    if (m < old && f.is_array)
      for (u32 p = m; p < old; ++p) FSView_free(position_view(f, p));
    vx::fsarray::resize(*f.field, m);
    const u32 old_modified = vx::array::size(*f.modified);
    vx::array::resize(*f.modified, m);
    f.refresh();
    for (u32 p = old_modified; p < m; ++p) (*f.modified)[p] = 0;
    for (u32 p = old; p < m; ++p) fill_position(data, i, p);
  }
}

BlockInstance add_instance_no_resize(BlockStructData* data, u32 user_handle) {
  VEXA_BLOCKS_CHECK(data != nullptr, 0u);
  VEXA_BLOCKS_CHECK(pool_has_room(data->instances), 0u);
  const BlockInstance h = detail::add_instance_record(data);
  InstanceData& rec = data->instances.get(h);
  rec.instance = h;
  rec.handle = user_handle ? user_handle : h;
  rec.transient = 0;
  vx::hash::set(data->handle_map, (u64)rec.handle, h);
  return h;
}

BlockInstance add_instance(BlockStructData* data, u32 user_handle) {
  VEXA_BLOCKS_CHECK(data != nullptr, 0u);
  VEXA_BLOCKS_CHECK(pool_has_room(data->instances), 0u);
  const u32 n = data->instances.size();
  const BlockInstance h = detail::add_instance_record(data);
  resize_instances(data, (int)n);
  InstanceData& rec = data->instances.get(h);
  rec.instance = h;
  rec.handle = user_handle ? user_handle : h;
  rec.transient = 0;
  vx::hash::set(data->handle_map, (u64)rec.handle, h);
  return h;
}

BlockInstance add(BlockStruct block, u32 user_handle) {
  BlockStructData* data = resolve(block, "add");
  return data ? add_instance(data, user_handle) : 0;
}

// The record of a live instance; null (logged) when the instance is not alive.
static InstanceData* instance_record(BlockStructData* data, BlockInstance instance, const char* function) {
  if (!data->instances.valid(instance)) {
    vexa::log::error("vexa / blocks / {} / invalid instance handle {:#x}"
                     " (check failed: parray::valid(*this, i))\n",
                     function, instance);
    return nullptr;
  }
  InstanceData& rec = data->instances.get(instance);
  if (rec.instance != instance) {
    vexa::log::error("vexa / blocks / {} / check failed: data.instance == instance\n", function);
    return nullptr;
  }
  return &rec;
}

bool remove(BlockStruct block, BlockInstance instance) {
  detail::Operation operation;
  BlockStructData* data = resolve(block, "remove");
  if (!data) return false;
  InstanceData* rec = instance_record(data, instance, "remove");
  if (!rec) return false;
  // The user handle may since have been mapped to another instance; only a
  // mapping that still points here goes.
  if (vx::hash::get(data->handle_map, (u64)rec->handle, 0u) == instance)
    vx::hash::remove(data->handle_map, (u64)rec->handle);
  const u32 d = data->instances.dense_index(instance);
  const u32 last = data->instances.size() - 1;
  // The instance's `object` values let go of their blocks: those made for a
  // value that no value holds any more go when the removal ends, or at the
  // next free_unheld when their handles were given out.
  for (u32 i = 0; i < vx::array::size(data->fields); ++i) {
    BlockField& f = data->fields[i];
    // Columns not yet sized for their instances (instances added without
    // resizing) keep what they have.
    if (f.field->size != last + 1 || f.modified->size != last + 1) {
      vexa::log::error("vexa / blocks / remove / field {} holds {} positions for {} instances\n", i, f.field->size,
                       last);
      continue;
    }
    detail::let_go_position(data, i, d);
    if (f.is_array) FSView_free(position_view(f, d));
    const u32 es = f.field->_element_size;
    if (d != last) {
      std::memcpy(position_ptr(f, d), position_ptr(f, last), es);
      (*f.modified)[d] = (*f.modified)[last];
    }
    f.field->size -= 1;
    f.modified->size -= 1;
    f.refresh();
  }
  detail::remove_instance_record(data, instance);
  return true;
}

void filter_handles(BlockStruct block, vx::Array<u32>& handles, vx::Array<BlockInstance>& out, bool descending) {
  BlockStructData* data = resolve(block, "filter_handles");
  if (!data) return;
  for (u32 i = 0; i < handles.size;) {
    if (vx::hash::has(data->handle_map, (u64)handles[i])) {
      ++i;
      continue;
    }
    handles[i] = handles[handles.size - 1];
    handles.size -= 1;
  }
  const u32 first = out.size;
  for (u32 i = 0; i < handles.size; ++i) {
    const BlockInstance inst = vx::hash::get(data->handle_map, (u64)handles[i], 0u);
    if (inst && data->instances.valid(inst)) vx::array::push_back(out, inst);
  }
  const auto& pool = data->instances;
  auto by_position = [&pool, descending](BlockInstance a, BlockInstance b) {
    const u32 pa = pool.dense_index(a), pb = pool.dense_index(b);
    return descending ? pa > pb : pa < pb;
  };
  std::sort(out.data + first, out.data + out.size, by_position);
}

BlockInstance get_instance(BlockStruct block, u32 user_handle) {
  BlockStructData* data = resolve(block, "get_instance");
  if (!data) return 0;
  const BlockInstance inst = vx::hash::get(data->handle_map, (u64)user_handle, 0u);
  return data->instances.valid(inst) ? inst : 0;
}

BlockInstance get_instance_at(BlockStruct block, int index) {
  BlockStructData* data = resolve(block, "get_instance_at");
  if (!data) return 0;
  VEXA_BLOCKS_CHECK(index >= 0, 0u);
  const u32 slot_count = data->instances.size();
  VEXA_BLOCKS_CHECK_AS((u32)index + 1 < slot_count, "index < slot_count", 0u);
  return data->instances._handles[(u32)index + 1];
}

u32 get_handle(BlockStruct block, BlockInstance instance) {
  BlockStructData* data = resolve(block, "get_handle");
  if (!data) return 0;
  InstanceData* rec = instance_record(data, instance, "get_handle");
  return rec ? rec->handle : 0;
}

bool set_handle(BlockStruct block, BlockInstance instance, u32 user_handle) {
  BlockStructData* data = resolve(block, "set_handle");
  if (!data) return false;
  InstanceData* rec = instance_record(data, instance, "set_handle");
  if (!rec) return false;
  rec->handle = user_handle;
  vx::hash::set(data->handle_map, (u64)user_handle, instance);
  return true;
}

void reserve_handles(BlockStruct block, u32 n) {
  if (BlockStructData* data = resolve(block, "reserve_handles"))
    vx::hash::reserve(data->handle_map, vx::hash::size(data->handle_map) + n);
}

bool get_transient(BlockStruct block, BlockInstance instance) {
  BlockStructData* data = resolve(block, "get_transient");
  if (!data) return false;
  InstanceData* rec = instance_record(data, instance, "get_transient");
  return rec && rec->transient != 0;
}

bool set_transient(BlockStruct block, BlockInstance instance, bool transient) {
  BlockStructData* data = resolve(block, "set_transient");
  if (!data) return false;
  InstanceData* rec = instance_record(data, instance, "set_transient");
  if (!rec) return false;
  rec->transient = transient ? 1 : 0;
  return true;
}

int instance_count(BlockStruct block) {
  BlockStructData* data = resolve(block, "instance_count");
  return data ? (int)data->instances.count() : 0;
}

BlockTypePair get_type_id(BlockStruct block) {
  BlockStructData* data = resolve(block, "get_type_id");
  return data ? data->type : BlockTypePair{0, 0};
}

}  // namespace vexa::blocks
