// The values store: per entity an array of keyed, typed values, each value in
// a buffer of its own; and the world operations over it.

#include "world/vexa.world.values.h"

#include <cstring>
#include <new>

#include "vexa.unique.h"
#include "vx/memory.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {

// A linear search, as records are plain unsorted arrays. The pointer holds only until the record
// grows or loses an entry.
ValueEntry* find(vx::Array<ValueEntry>* r, ID32 key) {
  for (u32 i = 0; i < r->size; ++i)
    if (r->data[i].key == key) return &r->data[i];
  return nullptr;
}

// The record was built in slab memory with placement new, so its destructor is called by hand
// before the memory goes back. The caller has to drop the hash entry that still points at it.
void free_record(Values& s, vx::Array<ValueEntry>* r) {
  for (const ValueEntry& v : *r) s.give_buffer(v.data, v.size);
  r->~Array();
  s.record_slab.give(r);
}

Values* store_of(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  return data ? &data->values : nullptr;
}

// The entity's record, reported when missing.
vx::Array<ValueEntry>* record_or_report(const Entity& e) {
  Values* s = store_of(e);
  vx::Array<ValueEntry>* r = s ? s->record(e.id) : nullptr;
  // Only a missing record is reported here; a world that cannot be found just gives null.
  if (s && !r) report(__FILE__, __LINE__, "has(e)", "the entity has no values");
  return r;
}

// The stored bytes of key when it holds a value of type t, else null.
const ValueEntry* typed(const Entity& e, ID32 key, ValuesType t) {
  vx::Array<ValueEntry>* r = record_or_report(e);
  const ValueEntry* v = r ? find(r, key) : nullptr;
  return v && v->type == (u8)t ? v : nullptr;
}

bool set_typed(const Entity& e, ID32 key, ValuesType t, const void* bytes, i32 size) {
  Values* s = store_of(e);
  return s && s->set(e.id, key, (u8)t, bytes, size);
}

// Leaves out as it was when the key is missing or has another type or size, so callers can put
// their defaults there first.
void get_vector(const Entity& e, ID32 key, ValuesType t, f64* out, u32 n) {
  if (const ValueEntry* v = typed(e, key, t); v && v->size == n * sizeof(f64)) std::memcpy(out, v->data, v->size);
}

}  // namespace

// Must run before any record is created, and the allocator has to outlive the store, which keeps a
// pointer to it.
void Values::init(vx::Allocator& a) {
  allocator = &a;
  records = vx::Hash<vx::Array<ValueEntry>*>(a);
  record_slab.init(a, sizeof(vx::Array<ValueEntry>), alignof(vx::Array<ValueEntry>));
  small_values.init(a, kSmallValue, 8);
}

void Values::reset() {
  for (u32 i = 0; i < records._entries.size; ++i) free_record(*this, records._entries.data[i].value);
  vx::hash::clear(records);
}

// The reset comes first, because it walks the records and hands buffers back to slabs that are
// released right after.
void Values::destroy_store() {
  reset();
  record_slab.release();
  small_values.release();
  records = vx::Hash<vx::Array<ValueEntry>*>();
}

// Makes room for n more records, counting one small buffer for each.
void Values::reserve(u32 n) {
  vx::hash::reserve(records, records._entries.size + n);
  record_slab.reserve(n);
  small_values.reserve(n);
}

// Small values come from the slab and larger ones from the allocator. Zero bytes give null, so
// null means failure only when n is above 0.
u8* Values::take_buffer(u32 n) {
  if (n == 0) return nullptr;
  return (u8*)(n <= kSmallValue ? small_values.take() : allocator->allocate(n, 8, nullptr, nullptr, (u32)-1));
}

// n must be the size the buffer was taken with, since it alone decides which pool gets it back.
void Values::give_buffer(u8* buffer, u32 n) {
  if (!buffer) return;
  if (n <= kSmallValue)
    small_values.give(buffer);
  else
    allocator->deallocate(buffer);
}

bool Values::create(u32 e, const unique::UUID* uuid) {
  if (has(e)) {
    report(__FILE__, __LINE__, "!has(e)", "the entity has values already");
    return false;
  }
  // Memory is taken before anything is registered, so a failure here leaves the entity as it was.
  void* mem = record_slab.take();
  if (!mem) {
    report(__FILE__, __LINE__, "mem", "no memory for a values record");
    return false;
  }
  modifiers_attach_uuid(kValuesModifier, e, uuid ? *uuid : unique::make_uuid());
  vx::hash::set(records, e, new (mem) vx::Array<ValueEntry>(*allocator));
  entity_mark(e, kEntityHasValues);
  return true;
}

// Adds or replaces a value, type included; the entity must have a record already. It copies bytes,
// which must not point into the value being replaced, as that buffer may be given back first.
bool Values::set(u32 e, ID32 key, u8 type, const void* bytes, i32 size) {
  vx::Array<ValueEntry>* r = record(e);
  if (!r) {
    report(__FILE__, __LINE__, "has(e)", "the entity has no values");
    return false;
  }
  // Checked before the key is added, so a refused call leaves the record unchanged. Null bytes are
  // accepted with size 0.
  if (size < 0 || (size > 0 && !bytes)) {
    report(__FILE__, __LINE__, "size >= 0", "a value needs its bytes");
    return false;
  }
  const u32 n = (u32)size;
  ValueEntry* v = find(r, key);
  if (!v) {
    vx::array::push_back(*r, ValueEntry{key, type, 0, nullptr});
    v = &r->data[r->size - 1];
  }
  // A value of equal size is overwritten in its own buffer: a new number over an old one reuses
  // its 8 bytes, while a 3-byte string in its place takes a fresh buffer.
  if (v->size != n || (n && !v->data)) {
    give_buffer(v->data, v->size);
    v->data = take_buffer(n);
    // On failure the size drops to 0 to match the null buffer, so later reads and frees see an
    // empty value.
    v->size = v->data ? n : 0;
    if (n && !v->data) {
      report(__FILE__, __LINE__, "data", "no memory for a value");
      return false;
    }
  }
  v->type = type;
  if (n) std::memcpy(v->data, bytes, n);
  return true;
}

// Only the values go: the record stays, so the entity still has values and can be set again
// without create.
void Values::clear(u32 e) {
  vx::Array<ValueEntry>* r = record(e);
  if (!r) {
    report(__FILE__, __LINE__, "has(e)", "the entity has no values");
    return;
  }
  for (const ValueEntry& v : *r) give_buffer(v.data, v.size);
  r->size = 0;
}

// Does nothing for an entity without a record. The hash entry is removed last, once the record it
// points at is freed.
void Values::destroy(u32 e) {
  vx::Array<ValueEntry>* r = record(e);
  if (!r) return;
  modifiers_detach_uuid(kValuesModifier, e, modifiers_get_uuid(kValuesModifier, e), true);
  free_record(*this, r);
  vx::hash::remove(records, e);
}

// --- world operations -------------------------------------------------------------

bool create_values(const Entity& e) {
  Values* s = store_of(e);
  return s && s->create(e.id);
}

void destroy_values(const Entity& e) {
  if (Values* s = store_of(e)) s->destroy(e.id);
}

bool values_has(const Entity& e) {
  Values* s = store_of(e);
  return s && s->has(e.id);
}

bool values_set_bool(const Entity& e, ID32 key, bool value) {
  const u8 b = value ? 1 : 0;
  return set_typed(e, key, ValuesType::boolean, &b, 1);
}
bool values_set_number(const Entity& e, ID32 key, f64 value) {
  return set_typed(e, key, ValuesType::number, &value, 8);
}
// Stores exactly length bytes and adds no terminator; a negative length is refused by Values::set.
bool values_set_string(const Entity& e, ID32 key, const char* bytes, i32 length) {
  return set_typed(e, key, ValuesType::string, bytes, length);
}
bool values_set_float2(const Entity& e, ID32 key, f64 x, f64 y) {
  const f64 v[2] = {x, y};
  return set_typed(e, key, ValuesType::float2, v, sizeof v);
}
bool values_set_float3(const Entity& e, ID32 key, f64 x, f64 y, f64 z) {
  const f64 v[3] = {x, y, z};
  return set_typed(e, key, ValuesType::float3, v, sizeof v);
}
bool values_set_float4(const Entity& e, ID32 key, f64 x, f64 y, f64 z, f64 w) {
  const f64 v[4] = {x, y, z, w};
  return set_typed(e, key, ValuesType::float4, v, sizeof v);
}

// Gives 0 both for a missing record and for a missing key.
u8 values_get_type(const Entity& e, ID32 key) {
  vx::Array<ValueEntry>* r = record_or_report(e);
  const ValueEntry* v = r ? find(r, key) : nullptr;
  return v ? v->type : 0;
}

bool values_get_bool(const Entity& e, ID32 key, bool fallback) {
  const ValueEntry* v = typed(e, key, ValuesType::boolean);
  return v && v->size >= 1 ? v->data[0] != 0 : fallback;
}

f64 values_get_number(const Entity& e, ID32 key, f64 fallback) {
  const ValueEntry* v = typed(e, key, ValuesType::number);
  if (!v || v->size != sizeof(f64)) return fallback;
  f64 out;
  std::memcpy(&out, v->data, sizeof out);
  return out;
}

// The pointer leads into the store and holds until the value is set or removed. The bytes end
// where length says, not at a zero byte. When the fallback is returned, length is not written.
const char* values_get_string(const Entity& e, ID32 key, const char* fallback, i32* length) {
  const ValueEntry* v = typed(e, key, ValuesType::string);
  if (!v) return fallback;
  if (length) *length = (i32)v->size;
  return v->data ? (const char*)v->data : "";
}

void values_get_float2(const Entity& e, ID32 key, f64 out[2]) { get_vector(e, key, ValuesType::float2, out, 2); }
void values_get_float3(const Entity& e, ID32 key, f64 out[3]) { get_vector(e, key, ValuesType::float3, out, 3); }
void values_get_float4(const Entity& e, ID32 key, f64 out[4]) { get_vector(e, key, ValuesType::float4, out, 4); }

bool values_has_key(const Entity& e, ID32 key) {
  vx::Array<ValueEntry>* r = record_or_report(e);
  return r && find(r, key) != nullptr;
}

// Unlike values_has_key, this treats a missing record as a normal case and returns 0 without a
// report.
u32 values_key_count(const Entity& e) {
  Values* s = store_of(e);
  vx::Array<ValueEntry>* r = s ? s->record(e.id) : nullptr;
  return r ? r->size : 0;
}

// The last entry fills the gap, so key order is not kept: removing a from a, b, c leaves c, b.
bool values_remove_key(const Entity& e, ID32 key) {
  Values* s = store_of(e);
  vx::Array<ValueEntry>* r = s ? s->record(e.id) : nullptr;
  ValueEntry* v = r ? find(r, key) : nullptr;
  if (!v) return false;
  s->give_buffer(v->data, v->size);
  *v = r->data[r->size - 1];
  --r->size;
  return true;
}

// Appends to out without clearing it first.
void values_get_keys(const Entity& e, vx::Array<ID32>& out) {
  if (vx::Array<ValueEntry>* r = record_or_report(e))
    for (const ValueEntry& v : *r) vx::array::push_back(out, v.key);
}

void values_remove_all(const Entity& e) {
  // The keys are copied out first because each removal reorders the record, and a walk over the
  // record itself would skip entries.
  vx::Array<ID32> keys(vx::memory::default_scratch_allocator());
  values_get_keys(e, keys);
  for (ID32 k : keys) values_remove_key(e, k);
}

}  // namespace vexa::world
