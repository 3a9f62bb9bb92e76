// Block field types (ids, sizes, zero values) and the address pool behind
// `link` values.

#include <cstring>

#include "vexa.blocks.internal.h"

namespace vexa::blocks {

namespace detail {
// Logs and then returns normally, so it stops nothing itself; the code that found the failure has
// to bail out.
void check_failed(const char* function, const char* expression) {
  vexa::log::error("vexa / blocks / {} / check failed: {}\n", function, expression);
}
}  // namespace detail

// The switch has no default, so a value outside the type list ends at the final return of 0.
// type_is_valid relies on that, which means a type listed with size 0 would count as invalid.
u32 type_size(BlockFieldType type) {
  switch (type) {
#define VEXA_BLOCK_TYPE(name, size) \
  case BlockFieldType::name:        \
    return size;
#define VEXA_BLOCK_TYPE_NAMED(name, text, size) VEXA_BLOCK_TYPE(name, size)
#include "vexa.blocks.types.inl"
#undef VEXA_BLOCK_TYPE
#undef VEXA_BLOCK_TYPE_NAMED
  }
  return 0;
}

const char* type_name(BlockFieldType type) {
  switch (type) {
#define VEXA_BLOCK_TYPE(name, size) \
  case BlockFieldType::name:        \
    return #name;
#define VEXA_BLOCK_TYPE_NAMED(name, text, size) \
  case BlockFieldType::name:                    \
    return text;
#include "vexa.blocks.types.inl"
#undef VEXA_BLOCK_TYPE
#undef VEXA_BLOCK_TYPE_NAMED
  }
  return nullptr;
}

bool type_is_valid(BlockFieldType type) { return type_size(type) != 0; }

// A type's enum value is the 32-bit hash of its name, so the hash is the lookup; it is kept only
// if it is a listed value, and unknown text gives 0.
BlockFieldType type_from_name(const char* text, u32 length) {
  const BlockFieldType type = (BlockFieldType)vexa::hash32(text, length);
  return type_is_valid(type) ? type : (BlockFieldType)0;
}

bool type_is_primitive(BlockFieldType type) {
  // The value 0, which type_from_name returns for unknown text, passes here before the validity
  // test.
  if ((u32)type == 0) return true;
  return type != BlockFieldType::object && type_is_valid(type);
}

// Clears only the bytes the type uses; an unlisted type has size 0, so nothing is touched.
void value_clear(BlockFieldValue& value) { std::memset(value.value, 0, type_size(value.type)); }

BlockFieldValue default_for_type(BlockFieldType type) {
  BlockFieldValue v;
  v.type = type;
  // Zeroes the whole buffer, not just type_size bytes, so no byte stays uninitialized whatever the
  // type.
  std::memset(v.value, 0, sizeof v.value);
  return v;
}

// ---------------------------------------------------------------------------
// Addresses

u32 make_address(const vexa::unique::UUID* uuids, u32 count) {
  BlocksState* s = state();
  VEXA_BLOCKS_CHECK(s != nullptr, 0u);
  // Tested before the pool is touched, so a path that is too deep takes no entry.
  VEXA_BLOCKS_CHECK(count <= kMaxAddressDepth, 0u);
  const Address zero{};
  const u32 handle = s->addresses.add(zero);
  Address& a = s->addresses.get(handle);
  a.count = count;
  for (u32 i = 0; i < count; ++i) a.uuids[i] = uuids[i];
  return handle;
}

u32 make_address(const vx::Array<vexa::unique::UUID>& uuids) {
  return make_address(uuids.data, vx::array::size(uuids));
}

static const Address* find_address(u32 handle) {
  BlocksState* s = state();
  if (!s || !s->addresses.valid(handle)) return nullptr;
  return &s->addresses.get(handle);
}

// Appends to whatever `out` already holds; an invalid handle leaves it unchanged.
void address_get_uuids(u32 handle, vx::Array<vexa::unique::UUID>& out) {
  const Address* a = find_address(handle);
  if (!a) return;
  for (u32 i = 0; i < a->count; ++i) vx::array::push_back(out, a->uuids[i]);
}

vexa::unique::UUID address_get_uuid(u32 handle, int depth) {
  const Address* a = find_address(handle);
  if (!a || depth < 0 || (u32)depth >= a->count) return {};
  return a->uuids[depth];
}

u32 address_depth(u32 handle) {
  const Address* a = find_address(handle);
  return a ? a->count : 0;
}

}  // namespace vexa::blocks
