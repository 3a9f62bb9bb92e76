// The typed block store: blocks of typed columns, slots addressed by handles,
// user handles mapped to slots, and the byte readers of block definitions and
// slot values.

#include "vexa.block.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "vexa.log.h"

namespace vexa::block {

using blocks::BlockFieldType;

namespace {

// Null before init() and after shutdown(); the functions below test for that before touching the
// pool. The pool holds pointers, so removing an entry does not free its block. Dense position 0 is
// not a block, which is why walks over the pool start at 1.
parray<BlockData*>* g_store = nullptr;

void check_failed(const char* function, const char* expression) {
  vexa::log::error("vexa / block / {} / check failed: {}\n", function, expression);
}

// The trailing argument becomes the return value of the enclosing function, so a void function
// passes none. `expr` is evaluated once, and the log line shows its source text.
#define VEXA_BLOCK_CHECK(expr, ...)            \
  do {                                         \
    if (!(expr)) {                             \
      check_failed(__func__, #expr);           \
      return __VA_ARGS__;                      \
    }                                          \
  } while (0)

// The same, reporting the check in the store's own terms (`text`) where the
// expression spells it with local names.
#define VEXA_BLOCK_CHECK_AS(expr, text, ...)   \
  do {                                         \
    if (!(expr)) {                             \
      check_failed(__func__, text);            \
      return __VA_ARGS__;                      \
    }                                          \
  } while (0)

// Kept out of line and marked cold so that the lookups inlined into each accessor carry just a
// branch and a call for the failure case.
[[gnu::cold, gnu::noinline]] void log_not_initialised(const char* function) {
  vexa::log::error("vexa / block / {} / the block store is not initialised\n", function);
}
[[gnu::cold, gnu::noinline]] void log_bad_handle(const char* function, const char* what, u32 handle) {
  vexa::log::error("vexa / block / {} / invalid {} handle {:#x}"
                   " (check failed: parray::valid(*this, i))\n",
                   function, what, handle);
}

// Common entry step of the accessors: turns a block handle into its pointer, or logs under the
// caller's name and yields null. The block stays owned by the store, so the pointer must not be
// kept past destroy() or shutdown().
inline BlockData* resolve(u32 block, const char* function) {
  const parray<BlockData*>* store = g_store;
  if (!store) [[unlikely]] {
    log_not_initialised(function);
    return nullptr;
  }
  if (!store->valid(block)) [[unlikely]] {
    log_bad_handle(function, "block", block);
    return nullptr;
  }
  // A valid handle's index is inside the pool's index arrays, which grow together.
  return store->_items.data[store->_sparse_to_dense.data[parray<BlockData*>::index_of(block)]];
}

// Dense position of a live slot; 0 (logged) for a stale or foreign handle.
inline u32 slot_position(BlockData* b, u32 slot, const char* function) {
  // Zero can stand for failure because position 0 of every column holds the field's default, and
  // live slots start at position 1.
  if (!b->slots.valid(slot)) [[unlikely]] {
    log_bad_handle(function, "slot", slot);
    return 0;
  }
  return b->slots._sparse_to_dense.data[parray<Slot>::index_of(slot)];
}

// Index of the first field with the key, -1 when none.
int find_field(const BlockData* b, ID32 key) {
  // A linear scan where the earliest match wins, so a second field added under the same key is not
  // reached by key lookups. Entries without a column are passed over, which lets callers use the
  // returned index without a null test.
  for (u32 i = 0; i < b->keys.size; ++i)
    if (b->keys.data[i] == key && b->fields.data[i]) return (int)i;
  return -1;
}

// Position 0 is the default value and positions 1 to count are the slots. With 12-byte elements,
// position 3 starts at byte 36. The product is taken in 64 bits so that large columns do not wrap.
u8* element(vx::FSArray* column, u32 position) {
  return column->data + (u64)position * column->_element_size;
}

// Sets elements [from, to) of a column to its element 0; booleans as 0 or 1.
void fill_column(vx::FSArray* column, BlockFieldType type, u32 from, u32 to) {
  // Element 0 has to be written before this runs, and `from` must be at least 1 so that the
  // default is not copied onto itself. When `from` is not below `to`, as after shrinking, nothing
  // is written.
  const u32 es = column->_element_size;
  const bool is_bool = type == BlockFieldType::boolean;
  // A default whose four bytes are any nonzero pattern, say 2, is stored as 1 in the new slots,
  // while element 0 keeps its original bytes.
  u32 normalised = 0;
  if (is_bool) {
    std::memcpy(&normalised, column->data, 4);
    normalised = normalised ? 1u : 0u;
  }
  for (u32 p = from; p < to; ++p) {
    if (is_bool)
      std::memcpy(element(column, p), &normalised, 4);
    else
      std::memcpy(element(column, p), column->data, es);
  }
}

// Resizes every column to n + 1 elements; new elements take element 0.
void resize_columns(BlockData* b, u32 n) {
  // Only the columns and the count change here. Callers that create slots must add the same number
  // of slot records, or dense positions in the pool no longer match positions in the columns.
  b->count = n;
  for (u32 i = 0; i < b->fields.size; ++i) {
    vx::FSArray* column = b->fields.data[i];
    if (!column) continue;
    // The old size already includes element 0, so growing from 3 to 5 slots has old = 4 and fills
    // positions 4 and 5.
    const u32 old = column->size;
    vx::fsarray::resize(*column, n + 1);
    fill_column(column, b->types.data[i], old, n + 1);
  }
}

// The handle is known only once the pool has handed it out, so the record goes in with slot 0 and
// is patched afterwards. Columns are left alone; the caller sizes them.
u32 add_slot_record(BlockData* b, u32 user_handle) {
  const u32 h = b->slots.add(Slot{0, user_handle});
  b->slots.get(h).slot = h;
  return h;
}

// Sorts from index `first` to the end, leaving earlier entries in place. The handles must be live,
// since their positions are looked up without a check; both callers drop stale ones beforehand.
void sort_by_position(BlockData* b, vx::Array<u32>& list, u32 first, bool descending) {
  const auto& pool = b->slots;
  std::sort(list.data + first, list.data + list.size, [&pool, descending](u32 x, u32 y) {
    const u32 px = pool.dense_index(x), py = pool.dense_index(y);
    return descending ? px > py : px < py;
  });
}

}  // namespace

// Bytes per element in a column and in the serialised form. Zero means the type cannot be stored,
// and callers use it as their refusal test. Booleans take four bytes, matching the u32 that
// set_bool and get_bool copy.
u32 element_size(BlockFieldType type) {
  switch (type) {
    case BlockFieldType::boolean:
    case BlockFieldType::float32:
    case BlockFieldType::ID32:
    case BlockFieldType::asset: return 4;
    case BlockFieldType::number:
    case BlockFieldType::float64:
    case BlockFieldType::id64:
    case BlockFieldType::float2: return 8;
    case BlockFieldType::float3: return 12;
    case BlockFieldType::float4:
    case BlockFieldType::color: return 16;
    default: return 0;
  }
}

// The slot pool needs a separate init() with the allocator, paired with destroy() in the
// destructor. The allocator is remembered because columns, and the block itself, are later
// released through it.
BlockData::BlockData(vx::Allocator& a) : keys(a), fields(a), types(a), handle_map(a), allocator(&a) {
  slots.init(a);
}

BlockData::~BlockData() {
  for (u32 i = 0; i < fields.size; ++i) {
    vx::FSArray* column = fields.data[i];
    if (!column) continue;
    // Columns are built with placement new in allocator memory, so each needs its destructor run
    // by hand before its memory is returned.
    column->~FSArray();
    allocator->deallocate(column);
  }
  slots.destroy();
}

// Calling it again while the store exists does nothing. After shutdown() it builds a new, empty
// store.
void init() {
  if (g_store) return;
  vx::Allocator& a = vx::memory::default_allocator();
  void* p = a.allocate(sizeof(parray<BlockData*>), alignof(parray<BlockData*>), "runtime/vexa.block", "init", __LINE__);
  g_store = new (p) parray<BlockData*>();
  g_store->init(a);
}

// Blocks go first, then the pool that lists them, then the pool's own memory. Clearing the pointer
// last makes later calls report an uninitialised store and lets init() run again.
void shutdown() {
  if (!g_store) return;
  vx::Allocator& a = vx::memory::default_allocator();
  for (u32 d = 1; d < g_store->size(); ++d) {
    BlockData* b = g_store->_items[d];
    // Read before the destructor runs, because the allocator pointer lives inside the block being
    // destroyed.
    vx::Allocator* owner = b->allocator;
    b->~BlockData();
    owner->deallocate(b);
  }
  g_store->destroy();
  g_store->~parray<BlockData*>();
  a.deallocate(g_store);
  g_store = nullptr;
}

// Yields the new block's handle, or 0 with a log line when init() has not run.
u32 create() {
  VEXA_BLOCK_CHECK(g_store != nullptr, 0u);
  vx::Allocator& a = vx::memory::default_allocator();
  void* p = a.allocate(sizeof(BlockData), alignof(BlockData), "runtime/vexa.block", "create", __LINE__);
  BlockData* b = new (p) BlockData(a);
  return g_store->add(b);
}

void destroy(u32 block) {
  BlockData* b = resolve(block, "destroy");
  if (!b) return;
  // The owner is copied out before the destructor ends the block's life. Removing the store entry
  // afterwards needs only the handle, not the block.
  vx::Allocator* owner = b->allocator;
  b->~BlockData();
  owner->deallocate(b);
  g_store->remove(block);
}

// Answers without logging, and gives false when there is no store, unlike the lookups that go
// through resolve().
bool valid(u32 block) { return g_store && g_store->valid(block); }

BlockData* get_data(u32 block) { return resolve(block, "get_data"); }

ID32 get_type(u32 block) {
  BlockData* b = resolve(block, "get_type");
  return b ? b->type : 0;
}

void set_type(u32 block, ID32 type) {
  if (BlockData* b = resolve(block, "set_type")) b->type = type;
}

// Zero is the answer both for an empty block and for a bad handle; the latter is also logged.
u32 get_count(u32 block) {
  BlockData* b = resolve(block, "get_count");
  return b ? b->count : 0;
}

// Builds the column completely before listing it in the block, so an unsupported type leaves the
// block unchanged. A null default means all zero bytes; otherwise `default_value` must supply as
// many bytes as the type's element size.
bool block_add_field(u32 block, ID32 key, BlockFieldType type, const void* default_value) {
  BlockData* b = resolve(block, "block_add_field");
  if (!b) return false;
  const u32 es = element_size(type);
  if (es == 0) {
    vexa::log::error("vexa / block / block_add_field / unsupported field type {:#x} for key {:#x}\n", (u32)type, key);
    return false;
  }
  vx::Allocator& a = *b->allocator;
  void* p = a.allocate(sizeof(vx::FSArray), alignof(vx::FSArray), "runtime/vexa.block", "block_add_field", __LINE__);
  vx::FSArray* column = new (p) vx::FSArray(a, es);
  // One element more than the slot count, for the default at position 0. A block with 10 slots
  // gets capacity 11 and size 11; an empty one gets capacity 8 and size 1.
  vx::fsarray::set_capacity(*column, b->count + 1 > 8 ? b->count + 1 : 8u);
  vx::fsarray::resize(*column, b->count + 1);
  if (default_value)
    std::memcpy(column->data, default_value, es);
  else
    std::memset(column->data, 0, es);
  // Slots that exist already take the default too.
  fill_column(column, type, 1, b->count + 1);
  // The three arrays are parallel: index i in each describes the same field. They must be pushed
  // together and in the same order, as append() compares two blocks index by index.
  vx::array::push_back(b->keys, key);
  vx::array::push_back(b->types, type);
  vx::array::push_back(b->fields, column);
  return true;
}

void resize(u32 block, u32 n) {
  if (BlockData* b = resolve(block, "resize")) resize_columns(b, n);
}

// New slots start with every field at its default and user handle 0. No entry goes into the handle
// map, so get_slot() cannot find the slot until set_handle() ties a user handle to it.
u32 add(u32 block) {
  BlockData* b = resolve(block, "add");
  if (!b) return 0;
  const u32 h = b->slots.add(Slot{0, 0});
  resize_columns(b, b->count + 1);
  b->slots.get(h).slot = h;
  return h;
}

// Removal fills the gap with the last slot, so the order of slots is not kept. With 5 slots,
// destroying position 2 copies element 5 over element 2, and the column size goes from 6 to 5. The
// moved slot keeps its handle but changes position.
bool destroy_slot(u32 block, u32 slot) {
  BlockData* b = resolve(block, "destroy_slot");
  if (!b) return false;
  const u32 index = slot_position(b, slot, "destroy_slot");
  if (index == 0) return false;
  VEXA_BLOCK_CHECK_AS(index > 0 && index <= b->count, "index > 0 && index <= block.count", false);
  // Must be read while the slot record still exists, before the pool drops it.
  const u32 user = b->slots.get(slot).handle;
  // Only a mapping that still names this slot goes: the user handle may have
  // been tied to another slot since.
  if (vx::hash::get(b->handle_map, (u64)user, 0u) == slot) vx::hash::remove(b->handle_map, (u64)user);
  const u32 last = b->count;
  for (u32 i = 0; i < b->fields.size; ++i) {
    vx::FSArray* column = b->fields.data[i];
    if (!column) continue;
    if (index != last) std::memcpy(element(column, index), element(column, last), column->_element_size);
    column->size -= 1;
  }
  // The columns have just moved their last element into the gap, and this relies on the pool doing
  // the same with its records, so that positions keep matching.
  b->slots.remove(slot);
  b->count -= 1;
  return true;
}

// The caller's list is changed: stale entries are dropped and the rest is sorted by position.
void destroy_slots(u32 block, vx::Array<u32>& slots) {
  BlockData* b = resolve(block, "destroy_slots");
  if (!b) return;
  // Stale handles are reported and dropped before sorting by position.
  for (u32 i = 0; i < slots.size;) {
    if (b->slots.valid(slots.data[i])) {
      ++i;
      continue;
    }
    vexa::log::error("vexa / block / destroy_slots / invalid slot handle {:#x}"
                     " (check failed: parray::valid(*this, i))\n",
                     slots.data[i]);
    // The last entry takes the stale one's place and `i` stays put, so the entry moved in is
    // tested on the next pass.
    slots.data[i] = slots.data[slots.size - 1];
    slots.size -= 1;
  }
  sort_by_position(b, slots, 0, false);
  // Each handle is looked up again when its turn comes, since earlier removals move slots. The
  // validity test also skips a handle listed twice without logging it.
  for (u32 i = 0; i < slots.size; ++i)
    if (b->slots.valid(slots.data[i])) destroy_slot(block, slots.data[i]);
}

bool valid_slot(u32 block, u32 slot) {
  BlockData* b = resolve(block, "valid_slot");
  return b && b->slots.valid(slot);
}

// The index counts slots from 0, one less than the dense position, so index 0 reads position 1.
// Because destroy_slot() moves the last slot into the gap, an index does not identify a slot
// across removals.
u32 get_slot_at(u32 block, int index) {
  BlockData* b = resolve(block, "get_slot_at");
  if (!b) return 0;
  const u32 slot_count = b->count;
  // Tested before the cast below, which would turn a negative index into a large unsigned one.
  VEXA_BLOCK_CHECK(index >= 0, 0u);
  VEXA_BLOCK_CHECK_AS((u32)index < slot_count, "index < slot_count", 0u);
  return b->slots._handles.data[(u32)index + 1];
}

u32 get_handle(u32 block, u32 slot) {
  BlockData* b = resolve(block, "get_handle");
  if (!b || !slot_position(b, slot, "get_handle")) return 0;
  return b->slots.get(slot).handle;
}

// Writes both directions: the slot record read by get_handle() and the map read by get_slot(). If
// the user handle was tied to another slot, the map now points here while that slot's record keeps
// its copy, the case destroy_slot() checks for.
bool set_handle(u32 block, u32 slot, u32 user_handle) {
  BlockData* b = resolve(block, "set_handle");
  if (!b || !slot_position(b, slot, "set_handle")) return false;
  b->slots.get(slot).handle = user_handle;
  vx::hash::set(b->handle_map, (u64)user_handle, slot);
  return true;
}

bool set_handles(u32 block, const vx::Array<u32>& slots, const vx::Array<u32>& handles) {
  VEXA_BLOCK_CHECK(vx::array::size(slots) == vx::array::size(handles), false);
  bool ok = true;
  // The call stands before `&& ok` so that the remaining pairs are still set after one has failed;
  // the result is true only if all succeeded.
  for (u32 i = 0; i < slots.size; ++i) ok = set_handle(block, slots.data[i], handles.data[i]) && ok;
  return ok;
}

u32 get_slot(u32 block, u32 user_handle) {
  BlockData* b = resolve(block, "get_slot");
  if (!b) return 0;
  const u32 slot = vx::hash::get(b->handle_map, (u64)user_handle, 0u);
  // A map entry alone is not enough, the slot it names must still be live. An unknown user handle
  // gives 0 as well, and neither case is logged.
  return b->slots.valid(slot) ? slot : 0;
}

// Removes user handles without a map entry from the caller's list, which may reorder it, and
// appends the slots of the others to `out`.
void filter_handles(u32 block, vx::Array<u32>& handles, vx::Array<u32>& out, int descending) {
  BlockData* b = resolve(block, "filter_handles");
  if (!b) return;
  for (u32 i = 0; i < handles.size;) {
    if (vx::hash::has(b->handle_map, (u64)handles.data[i])) {
      ++i;
      continue;
    }
    handles.data[i] = handles.data[handles.size - 1];
    handles.size -= 1;
  }
  // Remembers where the new entries begin, so that the sort leaves what the caller already had in
  // `out` untouched.
  const u32 first = out.size;
  for (u32 i = 0; i < handles.size; ++i) {
    const u32 slot = vx::hash::get(b->handle_map, (u64)handles.data[i], 0u);
    // A user handle whose mapped slot is gone stays in `handles` but adds nothing to `out`, so the
    // two lists can differ in length.
    if (b->slots.valid(slot)) vx::array::push_back(out, slot);
  }
  sort_by_position(b, out, first, descending != 0);
}

// Creates one slot in `to` for each slot of `from`, carrying over user handles but no field
// values: the new elements hold the defaults of `to`. `from` is not changed, and the new handles
// are added to `out` in its dense order.
bool append_meta(u32 to, u32 from, vx::Array<u32>& out) {
  BlockData* t = resolve(to, "append_meta");
  BlockData* f = resolve(from, "append_meta");
  if (!t || !f || t == f) return false;
  resize_columns(t, t->count + f->count);
  for (u32 d = 1; d < f->slots.size(); ++d) {
    const u32 user = f->slots._items.data[d].handle;
    const u32 h = add_slot_record(t, user);
    vx::array::push_back(out, h);
    vx::hash::set(t->handle_map, (u64)user, h);
  }
  return true;
}

// All checks come before the first change, so a refusal leaves both blocks and `out` as they were.
// Both need the same nonzero type and the same keys and field types in the same order, since
// columns are paired by index.
bool append(u32 to, u32 from, vx::Array<u32>& out) {
  BlockData* t = resolve(to, "append");
  BlockData* f = resolve(from, "append");
  if (!t || !f) return false;
  VEXA_BLOCK_CHECK(t != f, false);
  VEXA_BLOCK_CHECK_AS(t->type != 0, "to.type != 0", false);
  VEXA_BLOCK_CHECK_AS(f->type != 0, "from.type != 0", false);
  VEXA_BLOCK_CHECK_AS(t->type == f->type, "to.type == from.type", false);
  VEXA_BLOCK_CHECK_AS(vx::array::size(t->keys) == vx::array::size(f->keys),
                      "vx::array::size(to.keys) == vx::array::size(from.keys)", false);
  VEXA_BLOCK_CHECK_AS(vx::array::size(t->types) == vx::array::size(f->types),
                      "vx::array::size(to.types) == vx::array::size(from.types)", false);
  VEXA_BLOCK_CHECK_AS(vx::array::size(t->fields) == vx::array::size(f->fields),
                      "vx::array::size(to.fields) == vx::array::size(from.fields)", false);
  for (u32 i = 0; i < t->fields.size; ++i) {
    const BlockFieldType to_type = t->types.data[i], from_type = f->types.data[i];
    const ID32 to_key = t->keys.data[i], from_key = f->keys.data[i];
    VEXA_BLOCK_CHECK(to_type == from_type, false);
    VEXA_BLOCK_CHECK(to_key == from_key, false);
  }
  // Taken before append_meta(), which raises the count of `to`. With c = 3 and k = 2, elements 1
  // and 2 of each source column land at positions 4 and 5.
  const u32 c = t->count;
  const u32 k = f->count;
  append_meta(to, from, out);
  for (u32 i = 0; i < t->fields.size; ++i) {
    vx::FSArray* dst = t->fields.data[i];
    vx::FSArray* src = f->fields.data[i];
    if (!dst || !src || k == 0) continue;
    std::memcpy(element(dst, c + 1), element(src, 1), (u64)k * src->_element_size);
  }
  return true;
}

// Text for the log line only; the comparison itself is made in typed_element().
constexpr const char* kBoolCheck = "type == id32(\"boolean\")";
constexpr const char* kNumberCheck = "type == id32(\"float64\") || type == id32(\"number\")";

[[gnu::cold, gnu::noinline]] static void log_no_field(const char* function, ID32 key) {
  vexa::log::error("vexa / block / {} / check failed: field (no field {:#x} in the block)\n", function, key);
}
[[gnu::cold, gnu::noinline]] static void log_wrong_type(const char* function, const char* type_check, ID32 key) {
  vexa::log::error("vexa / block / {} / check failed: {} (field {:#x} has the wrong type)\n", function, type_check,
                   key);
}

// Column and position of a slot's field of one of the accepted types.
[[gnu::always_inline]] static inline u8* typed_element(u32 block, u32 slot, ID32 key, const char* function,
                                                       BlockFieldType a, BlockFieldType b_type, const char* type_check) {
  // Block, slot, field and type are checked in that order, and the first failure is logged under
  // the accessor's name. Accessors that accept a single type pass it twice. The pointer goes into
  // the column's storage, so use it before anything resizes the block.
  BlockData* b = resolve(block, function);
  if (!b) return nullptr;
  const u32 position = slot_position(b, slot, function);
  if (!position) return nullptr;
  const int field = find_field(b, key);
  if (field < 0) [[unlikely]] {
    log_no_field(function, key);
    return nullptr;
  }
  const BlockFieldType type = b->types.data[field];
  if (type != a && type != b_type) [[unlikely]] {
    log_wrong_type(function, type_check, key);
    return nullptr;
  }
  return element(b->fields.data[field], position);
}

bool set_bool(u32 block, u32 slot, ID32 key, bool value) {
  u8* p = typed_element(block, slot, key, "set_bool", BlockFieldType::boolean, BlockFieldType::boolean,
                       kBoolCheck);
  if (!p) return false;
  const u32 v = value ? 1u : 0u;
  std::memcpy(p, &v, 4);
  return true;
}

// False also stands for a failed lookup. Any nonzero value reads as true, which matters because
// set_value() and read_instances() copy boolean bytes without reducing them to 0 or 1.
bool get_bool(u32 block, u32 slot, ID32 key) {
  const u8* p = typed_element(block, slot, key, "get_bool", BlockFieldType::boolean, BlockFieldType::boolean,
                       kBoolCheck);
  if (!p) return false;
  u32 v;
  std::memcpy(&v, p, 4);
  return v != 0;
}

bool set_number(u32 block, u32 slot, ID32 key, f64 value) {
  u8* p = typed_element(block, slot, key, "set_number", BlockFieldType::float64, BlockFieldType::number,
                       kNumberCheck);
  if (!p) return false;
  std::memcpy(p, &value, 8);
  return true;
}

// A failed lookup gives 0.0, the same as a stored zero; the log line is the only difference.
f64 get_number(u32 block, u32 slot, ID32 key) {
  const u8* p = typed_element(block, slot, key, "get_number", BlockFieldType::float64, BlockFieldType::number,
                       kNumberCheck);
  if (!p) return 0.0;
  f64 v;
  std::memcpy(&v, p, 8);
  return v;
}

// Addressed by user handle, not slot. An unknown handle or key is ignored without a log line. The
// type is not checked: `value` must supply the full element size of the field, for example 12
// bytes for a float3.
void set_value(u32 block, u32 user_handle, ID32 key, const void* value) {
  BlockData* b = resolve(block, "set_value");
  if (!b || !value) return;
  const u32 slot = vx::hash::get(b->handle_map, (u64)user_handle, 0u);
  if (!b->slots.valid(slot)) return;
  const int field = find_field(b, key);
  if (field < 0) return;
  vx::FSArray* column = b->fields.data[field];
  std::memcpy(element(column, b->slots.dense_index(slot)), value, column->_element_size);
}

// A stale slot is logged, but a missing field just gives null. The caller has to know the field's
// type, and the pointer must not be held across calls that resize the block.
void* value_ptr(u32 block, u32 slot, ID32 key) {
  BlockData* b = resolve(block, "value_ptr");
  if (!b) return nullptr;
  const u32 position = slot_position(b, slot, "value_ptr");
  const int field = find_field(b, key);
  if (!position || field < 0) return nullptr;
  return element(b->fields.data[field], position);
}

// Works in two passes: the whole definition is parsed into a temporary list, then applied. A
// refusal therefore leaves the block unchanged and puts the reader back where it started. Fields
// are added after those the block already has.
bool define_from_bytes(u32 block, vexa::ByteReader& reader) {
  BlockData* b = resolve(block, "define_from_bytes");
  if (!b) return false;
  const u64 start = reader.offset;
  auto refuse = [&](const char* what) {
    // Logged before the rewind, so the byte shown is where reading stopped.
    vexa::log::error("vexa / block / define_from_bytes / {} at byte {}, definition refused\n", what, reader.offset);
    reader.offset = start;
    return false;
  };
  u32 type = 0, n = 0;
  if (!reader.read(type) || !reader.read(n)) return refuse("data too short for the header");
  // Every field takes at least 12 bytes: refuse counts the data cannot hold
  // before reserving anything for them.
  if ((u64)n * 12 > reader.remaining()) return refuse("data too short for the field count");
  // The value buffer fits the largest element size, 16 bytes. In the data each field is a 4-byte
  // key, a 4-byte type and a default of 4 to 16 bytes, hence the minimum of 12.
  struct Field {
    ID32 key;
    BlockFieldType type;
    u8 value[16];
  };
  vx::Array<Field> read_fields(*b->allocator);
  vx::array::reserve(read_fields, n);
  for (u32 i = 0; i < n; ++i) {
    Field f{};
    u32 t = 0;
    if (!reader.read(f.key) || !reader.read(t)) return refuse("data too short for a field");
    f.type = (BlockFieldType)t;
    const u32 es = element_size(f.type);
    if (es == 0) {
      vexa::log::error("vexa / block / define_from_bytes / unknown field type in block: {:#x}\n", t);
      return refuse("unsupported field type");
    }
    if (!reader.bytes(f.value, es)) return refuse("data too short for a default value");
    vx::array::push_back(read_fields, f);
  }
  // From here on nothing is refused: the block was resolved and each type already passed the
  // element size test that block_add_field() makes.
  b->type = type;
  for (u32 i = 0; i < read_fields.size; ++i)
    block_add_field(block, read_fields[i].key, read_fields[i].type, read_fields[i].value);
  return true;
}

// Appends `n` slots read from the stream, one slot after another with its fields in column order.
// The new slots have user handle 0 and no map entry.
bool read_instances(u32 block, int n, vx::Array<u32>& out, vexa::ByteReader& reader) {
  BlockData* b = resolve(block, "read_instances");
  if (!b) return false;
  VEXA_BLOCK_CHECK(n >= 0, false);
  // Each slot takes 4 leading bytes plus its fields: with a float3 and a number that is 4 + 12 + 8
  // = 24 bytes, so 10 slots need 240. Checking the total first means the block is not grown for
  // data that is too short.
  u64 slot_bytes = 4;
  for (u32 i = 0; i < b->fields.size; ++i) slot_bytes += element_size(b->types.data[i]);
  if ((u64)n * slot_bytes > reader.remaining()) {
    vexa::log::error("vexa / block / read_instances / {} slots need {} bytes, {} left; nothing read\n", n,
                     (u64)n * slot_bytes, reader.remaining());
    return false;
  }
  const u32 first = b->count + 1;
  resize_columns(b, b->count + (u32)n);
  for (int k = 0; k < n; ++k) {
    const u32 h = add_slot_record(b, 0);
    vx::array::push_back(out, h);
    // The leading 4 bytes are counted in the size but not used; the slot gets a fresh handle from
    // the pool.
    reader.skip(4);
    // Records are added in the same order as the positions are counted, so slot k of this batch
    // owns element first + k in every column.
    const u32 position = first + (u32)k;
    for (u32 i = 0; i < b->fields.size; ++i) {
      vx::FSArray* column = b->fields.data[i];
      reader.bytes(element(column, position), column->_element_size);
    }
  }
  return true;
}

}  // namespace vexa::block
