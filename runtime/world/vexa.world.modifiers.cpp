// The modifier registry: the universe-wide index of modifier instances. Each
// instance has a UUID; the registry answers which instance a (type, entity)
// pair has and which types, entities and instances go together. Keys are
// FNV-1a 64 hashes (a pair as its 8 bytes, type first; a UUID as its 16).
// Each list keeps insertion order until a removal moves its last element into
// the freed place; a position map per list family finds a value's place in a
// long list without searching, so attach and detach cost the same at any list
// length (a short list, such as most entities' own, is searched directly).
// Attaches wait in a short buffer and are entered together before the
// registry is next read or changed otherwise, so that the map slots of many
// attaches are fetched at once.

#include <cstring>
#include <new>

#include "world/vexa.world.h"

namespace vexa::world {

namespace {

ModifierRegistry* registry() {
  Universe* u = detail::g_universe;
  return u ? &u->modifiers : nullptr;
}

u64 pair_key(ID32 type, u32 entity) {
  u8 bytes[8];
  std::memcpy(bytes, &type, 4);
  std::memcpy(bytes + 4, &entity, 4);
  return id64(bytes, 8);
}

// A 64-bit finaliser: every input bit moves about half of the output bits.
inline u64 mix64(u64 z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The position map of a list family holds one entry per listed value, keyed
// by a hash of (list key, value), whose value is the value's index in its
// list. Keys may collide, so it is a multimap and an entry only counts when
// the list holds the value at that index. The maps are the registry's own
// (nothing outside reads their keys), so the hash is a few multiplications
// over whole words rather than a byte-at-a-time hash: two are worked out for
// every attach.
template <typename T>
u64 position_key(u64 key, const T& value) {
  static_assert(sizeof(T) == 4 || sizeof(T) == 16);
  u64 h = mix64(key + 0x9E3779B97F4A7C15ull);
  if constexpr (sizeof(T) == 4) {
    u32 v = 0;
    std::memcpy(&v, &value, 4);
    return mix64(h ^ v);
  } else {
    u64 w[2];
    std::memcpy(w, &value, 16);
    return mix64(mix64(h ^ w[0]) ^ w[1]);
  }
}

// The entry of positions that places value in list, or END.
template <typename T>
u32 find_position(const vx::Hash<u32>& positions, u64 pkey, const vx::Array<T>& list, const T& value) {
  if (positions._buckets.size == 0) return vx::Hash<u32>::END;
  u32 i = positions._buckets.data[pkey % positions._buckets.size];
  while (i != vx::Hash<u32>::END) {
    const auto& entry = positions._entries.data[i];
    if (entry.key == pkey && entry.value < list.size && list.data[entry.value] == value) return i;
    i = entry.next;
  }
  return vx::Hash<u32>::END;
}

// Unlinks entry idx of positions; the last entry fills its place.
void remove_position(vx::Hash<u32>& h, u32 idx) {
  u32* link = &h._buckets.data[h._entries.data[idx].key % h._buckets.size];
  while (*link != idx) link = &h._entries.data[*link].next;
  *link = h._entries.data[idx].next;
  const u32 last = h._entries.size - 1;
  h._entries.size = last;
  if (idx == last) return;
  h._entries.data[idx] = h._entries.data[last];
  u32* relink = &h._buckets.data[h._entries.data[idx].key % h._buckets.size];
  while (*relink != last) relink = &h._entries.data[*relink].next;
  *relink = idx;
}

// A list whose storage holds at most kShortList values is searched directly;
// a longer one keeps every value's position in its family's position map.
// Capacity never shrinks, so a list is indexed from the moment its storage
// first grows past kShortList until it is freed.
constexpr u32 kShortList = 16;

template <typename T>
bool indexed(const vx::Array<T>& list) {
  return list.capacity > kShortList;
}

template <typename T>
u32 index_of(const vx::Array<T>& list, const T& value) {
  for (u32 i = 0; i < list.size; ++i)
    if (list.data[i] == value) return i;
  return list.size;
}

// Enters every value of a list that has just become indexed.
template <typename T>
void index_all(vx::Hash<u32>& positions, u64 key, const vx::Array<T>& list) {
  for (u32 i = 0; i < list.size; ++i) {
    const u32 slot = vx::hash::make(positions, position_key(key, list.data[i]));
    positions._entries.data[slot].value = i;
  }
}

RecordSlab& list_headers() {
  Universe* u = detail::g_universe;
  RecordSlab& slab = u->modifiers.list_headers;
  if (!slab.allocator) slab.init(u->heap, sizeof(vx::Array<UUID>), alignof(vx::Array<UUID>));
  return slab;
}

template <typename T>
vx::Array<T>* make_list(vx::Hash<vx::Array<T>*>& map, u64 key, const char*) {
  static_assert(sizeof(vx::Array<T>) == sizeof(vx::Array<UUID>) && alignof(vx::Array<T>) <= alignof(vx::Array<UUID>));
  void* mem = list_headers().take();
  if (!mem) return nullptr;
  // Lists take the store heap: one entity's short list and a type's list of
  // every instance of a large load alike.
  vx::Array<T>* list = new (mem) vx::Array<T>(detail::g_universe->heap);
  // Most lists (those of one entity) hold a few values.
  vx::array::reserve(*list, 4);
  vx::hash::set(map, key, list);
  return list;
}

// Grows a list's storage to at least n values, entering its values in the
// position map when it becomes indexed.
template <typename T>
void list_grow(vx::Hash<u32>& positions, u64 key, vx::Array<T>& list, u32 n) {
  if (n <= list.capacity) return;
  const bool was = indexed(list);
  vx::array::grow(list, n);
  if (!was && indexed(list)) index_all(positions, key, list);
}

// Appends value to the list under key (made on first use) unless present.
// `absent`: the caller knows the list does not hold it, so it is not looked
// for; `known_pkey` (optional) is position_key(key, value), worked out beforehand.
template <typename T>
void list_add(vx::Hash<vx::Array<T>*>& map, vx::Hash<u32>& positions, u64 key, const T& value,
              bool absent = false, const u64* known_pkey = nullptr) {
  vx::Array<T>* list = vx::hash::get(map, key, nullptr);
  if (!list) list = make_list(map, key, "modifiers_attach_uuid");
  if (!list) return;
  if (!indexed(*list)) {
    if (!absent && index_of(*list, value) != list->size) return;
    list_grow(positions, key, *list, list->size + 1);
    vx::array::push_back(*list, value);
    if (indexed(*list)) {
      const u32 slot = vx::hash::make(positions, known_pkey ? *known_pkey : position_key(key, value));
      positions._entries.data[slot].value = list->size - 1;
    }
    return;
  }
  const u64 pkey = known_pkey ? *known_pkey : position_key(key, value);
  if (!absent && find_position(positions, pkey, *list, value) != vx::Hash<u32>::END) return;
  const u32 slot = vx::hash::make(positions, pkey);
  positions._entries.data[slot].value = list->size;
  vx::array::push_back(*list, value);
}

template <typename T>
void free_list(vx::Array<T>* list) {
  list->~Array();
  list_headers().give(list);
}

// Takes value out of the list under key (the last element fills its place);
// an empty list is freed with its key when free_empty is set.
template <typename T>
void list_remove(vx::Hash<vx::Array<T>*>& map, vx::Hash<u32>& positions, u64 key, const T& value,
                 bool free_empty) {
  vx::Array<T>* list = vx::hash::get(map, key, nullptr);
  if (!list) return;
  if (!indexed(*list)) {
    const u32 i = index_of(*list, value);
    if (i != list->size) {
      list->data[i] = list->data[list->size - 1];
      --list->size;
    }
  } else {
    const u32 found = find_position(positions, position_key(key, value), *list, value);
    if (found != vx::Hash<u32>::END) {
      const u32 i = positions._entries.data[found].value;
      remove_position(positions, found);
      const u32 last = list->size - 1;
      if (i != last) {
        const T moved = list->data[last];
        const u32 moved_slot = find_position(positions, position_key(key, moved), *list, moved);
        list->data[i] = moved;
        if (moved_slot != vx::Hash<u32>::END) positions._entries.data[moved_slot].value = i;
      }
      --list->size;
    }
  }
  if (list->size == 0 && free_empty) {
    free_list(list);
    vx::hash::remove(map, key);
  }
}

// Whether the list under key holds value.
template <typename T>
bool list_holds(const vx::Hash<vx::Array<T>*>& map, const vx::Hash<u32>& positions, u64 key, const T& value) {
  const vx::Array<T>* list = vx::hash::get(map, key, nullptr);
  if (!list) return false;
  if (!indexed(*list)) return index_of(*list, value) != list->size;
  return find_position(positions, position_key(key, value), *list, value) != vx::Hash<u32>::END;
}

template <typename T>
void list_append(const vx::Hash<vx::Array<T>*>& map, u64 key, vx::Array<T>& out) {
  const vx::Array<T>* list = vx::hash::get(map, key, nullptr);
  if (list) vx::array::append(out, *list);
}

template <typename T>
void free_lists(vx::Hash<vx::Array<T>*>& map) {
  for (u32 i = 0; i < map._entries.size; ++i) free_list(map._entries.data[i].value);
  vx::hash::clear(map);
}

// False only for a live entity that never had an instance: most entities
// being destroyed, whose lookups then cost nothing. An id without a record
// (not an entity of any world) is looked up as usual.
bool may_have_instances(u32 entity) {
  Universe* u = detail::g_universe;
  const EntityPool::EntityRecord* rec = u ? u->entities.record_of(entity) : nullptr;
  return !rec || (rec->flags & kEntityHasModifiers) != 0;
}

// The keys of one attach, worked out before it is entered, and the buckets
// of the maps it reads.
struct AttachKeys {
  u64 pair;  // instance_by_pair
  u64 uuid;  // type_by_uuid, entity_by_uuid
  // position_in_uuids_by_type / position_in_entities_by_type, when the type's
  // lists were indexed as the keys were made (0: work them out on entry).
  u64 uuid_position;
  u64 entity_position;
  u32 buckets[7];
};

template <typename T>
inline u32 prefetch_bucket(const vx::Hash<T>& h, u64 key) {
  if (!h._buckets.size) return vx::Hash<T>::END;
  const u32 b = (u32)(key % h._buckets.size);
  __builtin_prefetch(&h._buckets.data[b]);
  return b;
}

// The first entry of a bucket's chain (the one a lookup reads after the bucket).
template <typename T>
inline void prefetch_chain(const vx::Hash<T>& h, u32 bucket) {
  if (bucket >= h._buckets.size) return;
  const u32 first = h._buckets.data[bucket];
  if (first < h._entries.size) __builtin_prefetch(&h._entries.data[first]);
}

// The steps of an attach, in their order.
void attach_now(ModifierRegistry& r, const ModifierRegistry::PendingAttach& a, const AttachKeys& k) {
  // The type's entity list and the entity's type list hold the pair exactly
  // when instance_by_pair does (attach and detach change all three): a new
  // pair is not looked for in them.
  const bool new_pair = !vx::hash::has(r.instance_by_pair, k.pair);
  vx::hash::set(r.instance_by_pair, k.pair, a.uuid);
  vx::hash::set(r.type_by_uuid, k.uuid, a.type);
  vx::hash::set(r.entity_by_uuid, k.uuid, a.entity);
  list_add(r.uuids_by_type, r.position_in_uuids_by_type, a.type, a.uuid, false,
           k.uuid_position ? &k.uuid_position : nullptr);
  list_add(r.entities_by_type, r.position_in_entities_by_type, a.type, a.entity, new_pair,
           k.entity_position ? &k.entity_position : nullptr);
  list_add(r.types_by_entity, r.position_in_types_by_entity, a.entity, a.type, new_pair);
  list_add(r.uuids_by_entity, r.position_in_uuids_by_entity, a.entity, a.uuid);
}

// Enters the n attaches of the buffer (already marked taken) in order. Their
// keys are hashed first and the map slots each one will read are fetched for
// all of them, so that the cache misses of many attaches overlap instead of
// following one another.
void flush_batch(ModifierRegistry& r, u32 n) {
  AttachKeys keys[ModifierRegistry::kPendingAttaches];
  ID32 last_type = 0;
  const vx::Array<UUID>* type_uuids = nullptr;
  const vx::Array<u32>* type_entities = nullptr;
  // Hashes the keys of attach i and fetches its buckets.
  auto ahead = [&](u32 i) {
    const ModifierRegistry::PendingAttach& a = r.pending[i];
    AttachKeys& k = keys[i];
    k.pair = pair_key(a.type, a.entity);
    k.uuid = uuid_hash(a.uuid);
    if (i == 0 || a.type != last_type) {
      last_type = a.type;
      type_uuids = vx::hash::get(r.uuids_by_type, a.type, nullptr);
      type_entities = vx::hash::get(r.entities_by_type, a.type, nullptr);
    }
    k.uuid_position = type_uuids && indexed(*type_uuids) ? position_key(a.type, a.uuid) : 0;
    k.entity_position = type_entities && indexed(*type_entities) ? position_key(a.type, a.entity) : 0;
    k.buckets[0] = prefetch_bucket(r.instance_by_pair, k.pair);
    k.buckets[1] = prefetch_bucket(r.type_by_uuid, k.uuid);
    // The two UUID maps take the same entries, so they mostly share a size.
    if (r.entity_by_uuid._buckets.size == r.type_by_uuid._buckets.size) {
      k.buckets[2] = k.buckets[1];
      if (k.buckets[2] != vx::Hash<u32>::END) __builtin_prefetch(&r.entity_by_uuid._buckets.data[k.buckets[2]]);
    } else {
      k.buckets[2] = prefetch_bucket(r.entity_by_uuid, k.uuid);
    }
    k.buckets[3] = k.uuid_position ? prefetch_bucket(r.position_in_uuids_by_type, k.uuid_position) : vx::Hash<u32>::END;
    k.buckets[4] =
        k.entity_position ? prefetch_bucket(r.position_in_entities_by_type, k.entity_position) : vx::Hash<u32>::END;
    // The entity's two lists: a new entity's lookup walks its bucket's whole chain.
    k.buckets[5] = prefetch_bucket(r.types_by_entity, a.entity);
    if (r.uuids_by_entity._buckets.size == r.types_by_entity._buckets.size) {
      k.buckets[6] = k.buckets[5];
      if (k.buckets[6] != vx::Hash<u32>::END) __builtin_prefetch(&r.uuids_by_entity._buckets.data[k.buckets[6]]);
    } else {
      k.buckets[6] = prefetch_bucket(r.uuids_by_entity, a.entity);
    }
  };
  // Fetches the first entries of attach i's chains (its buckets have arrived).
  auto chains = [&](u32 i) {
    const AttachKeys& k = keys[i];
    prefetch_chain(r.instance_by_pair, k.buckets[0]);
    prefetch_chain(r.type_by_uuid, k.buckets[1]);
    prefetch_chain(r.entity_by_uuid, k.buckets[2]);
    prefetch_chain(r.position_in_uuids_by_type, k.buckets[3]);
    prefetch_chain(r.position_in_entities_by_type, k.buckets[4]);
    prefetch_chain(r.types_by_entity, k.buckets[5]);
    prefetch_chain(r.uuids_by_entity, k.buckets[6]);
  };
  // A pipeline: attach i is entered while the chains of i + kChains and the
  // buckets of i + kBuckets are on their way, so that only a few dozen
  // fetches are in flight at once.
  constexpr u32 kBuckets = 8, kChains = 4;
  for (u32 i = 0; i < n + kBuckets; ++i) {
    if (i < n) ahead(i);
    if (i >= kBuckets - kChains && i - (kBuckets - kChains) < n) chains(i - (kBuckets - kChains));
    if (i >= kBuckets) attach_now(r, r.pending[i - kBuckets], keys[i - kBuckets]);
  }
}

// Enters the waiting attaches in order. One attach alone (a module's record
// made on its own, the common case) has no fetches to overlap: it is entered
// at once, its position keys worked out as its lists are reached.
void flush_pending(ModifierRegistry& r) {
  const u32 n = r.pending_count;
  if (n == 0) return;
  r.pending_count = 0;
  if (n > 1) {
    flush_batch(r, n);
    return;
  }
  const ModifierRegistry::PendingAttach& a = r.pending[0];
  AttachKeys k{};
  k.pair = pair_key(a.type, a.entity);
  k.uuid = uuid_hash(a.uuid);
  attach_now(r, a, k);
}

// The registry with every waiting attach entered; null without a universe.
ModifierRegistry* registry_now() {
  ModifierRegistry* r = registry();
  if (r) flush_pending(*r);
  return r;
}

}  // namespace

void modifiers_attach_uuid(ID32 type, u32 entity, const UUID& uuid) {
  ModifierRegistry* r = registry();
  if (!r) return;
  if (EntityPool::EntityRecord* rec = detail::g_universe->entities.record_of(entity)) rec->flags |= kEntityHasModifiers;
  if (r->pending_count == ModifierRegistry::kPendingAttaches) flush_pending(*r);
  r->pending[r->pending_count++] = ModifierRegistry::PendingAttach{type, entity, uuid};
}

void modifiers_detach_uuid(ID32 type, u32 entity, const UUID& uuid, bool free_empty) {
  ModifierRegistry* r = registry_now();
  if (!r) return;
  const UUID id = uuid;
  const u64 key = uuid_hash(id);
  vx::hash::remove(r->instance_by_pair, pair_key(type, entity));
  vx::hash::remove(r->type_by_uuid, key);
  vx::hash::remove(r->entity_by_uuid, key);
  list_remove(r->uuids_by_type, r->position_in_uuids_by_type, type, id, free_empty);
  list_remove(r->entities_by_type, r->position_in_entities_by_type, type, entity, free_empty);
  list_remove(r->types_by_entity, r->position_in_types_by_entity, entity, type, free_empty);
  // The entity's UUID list goes as soon as it is empty.
  list_remove(r->uuids_by_entity, r->position_in_uuids_by_entity, entity, id, true);
}

void modifiers_set_uuid(ID32 type, u32 entity, const UUID& uuid) {
  ModifierRegistry* r = registry();
  if (!r || uuid.first == 0 || uuid.second == 0) return;
  // A module that has just made its record for the pair left the attach of
  // the UUID it drew waiting, last. When neither the pair nor that UUID is
  // entered yet, entering it, taking it out again (it is the last of every
  // map and list then, so nothing moves) and entering `uuid` leaves the
  // registry as entering `uuid` in its place does.
  if (r->pending_count > 0) {
    ModifierRegistry::PendingAttach last = r->pending[r->pending_count - 1];
    if (last.type == type && last.entity == entity && last.uuid.first != 0 && last.uuid.second != 0) {
      --r->pending_count;
      flush_pending(*r);
      const u64 drawn = uuid_hash(last.uuid);
      if (!vx::hash::has(r->instance_by_pair, pair_key(type, entity)) && !vx::hash::has(r->type_by_uuid, drawn) &&
          !vx::hash::has(r->entity_by_uuid, drawn) &&
          !list_holds(r->uuids_by_type, r->position_in_uuids_by_type, type, last.uuid) &&
          !list_holds(r->uuids_by_entity, r->position_in_uuids_by_entity, entity, last.uuid))
        last.uuid = uuid;
      r->pending[r->pending_count++] = last;
      if (last.uuid == uuid) return;
    }
  }
  flush_pending(*r);
  const UUID current = modifiers_get_uuid(type, entity);
  if (current == uuid) return;
  if (current.first != 0 && current.second != 0) modifiers_detach_uuid(type, entity, current, false);
  modifiers_attach_uuid(type, entity, uuid);
}

void modifiers_reserve(u32 instances, u32 entities) {
  ModifierRegistry* r = registry_now();
  if (!r) return;
  // The lists of one entity are short and searched directly: their position maps are left as they are.
  for (vx::Hash<u32>* h : {&r->position_in_uuids_by_type, &r->position_in_entities_by_type, &r->entity_by_uuid})
    vx::hash::reserve(*h, h->_entries.size + instances);
  vx::hash::reserve(r->instance_by_pair, r->instance_by_pair._entries.size + instances);
  vx::hash::reserve(r->type_by_uuid, r->type_by_uuid._entries.size + instances);
  vx::hash::reserve(r->types_by_entity, r->types_by_entity._entries.size + entities);
  vx::hash::reserve(r->uuids_by_entity, r->uuids_by_entity._entries.size + entities);
  list_headers().reserve(2 * entities);
}

namespace {
template <typename T>
void reserve_list(vx::Hash<vx::Array<T>*>& map, vx::Hash<u32>& positions, u64 key, u32 more) {
  vx::Array<T>* list = vx::hash::get(map, key, nullptr);
  if (!list) list = make_list(map, key, "modifiers_reserve_type");
  if (!list) return;
  if (list->capacity < list->size + more) {
    const u32 doubled = list->capacity * 2 + 8;
    list_grow(positions, key, *list, list->size + more > doubled ? list->size + more : doubled);
  }
}
}  // namespace

void modifiers_reserve_type(ID32 type, u32 instances) {
  ModifierRegistry* r = registry_now();
  if (!r || instances == 0) return;
  reserve_list(r->uuids_by_type, r->position_in_uuids_by_type, type, instances);
  reserve_list(r->entities_by_type, r->position_in_entities_by_type, type, instances);
}

UUID modifiers_get_uuid(ID32 type, u32 entity) {
  ModifierRegistry* r = registry_now();
  return r && may_have_instances(entity) ? vx::hash::get(r->instance_by_pair, pair_key(type, entity), UUID{}) : UUID{};
}

void modifiers_get_attached(u32 entity, vx::Array<UUID>& out) {
  if (ModifierRegistry* r = registry_now()) list_append(r->uuids_by_entity, entity, out);
}

void modifiers_get_attached_types(u32 entity, vx::Array<ID32>& out) {
  if (ModifierRegistry* r = registry_now()) list_append(r->types_by_entity, entity, out);
}

void modifiers_get_entities(ID32 type, vx::Array<u32>& out) {
  if (ModifierRegistry* r = registry_now()) list_append(r->entities_by_type, type, out);
}

void modifiers_get_instances(ID32 type, vx::Array<UUID>& out) {
  if (ModifierRegistry* r = registry_now()) list_append(r->uuids_by_type, type, out);
}

ID32 modifiers_get_module(const UUID& uuid) {
  ModifierRegistry* r = registry_now();
  return r ? vx::hash::get(r->type_by_uuid, uuid_hash(uuid), 0) : 0;
}

u32 modifiers_get_entity(const UUID& uuid) {
  ModifierRegistry* r = registry_now();
  return r ? vx::hash::get(r->entity_by_uuid, uuid_hash(uuid), 0) : 0;
}

void modifiers_destroy(ModifierRegistry& r) {
  r.pending_count = 0;  // everything goes below
  free_lists(r.uuids_by_type);
  free_lists(r.entities_by_type);
  free_lists(r.types_by_entity);
  free_lists(r.uuids_by_entity);
  r.list_headers.release();
  vx::hash::clear(r.position_in_uuids_by_type);
  vx::hash::clear(r.position_in_entities_by_type);
  vx::hash::clear(r.position_in_types_by_entity);
  vx::hash::clear(r.position_in_uuids_by_entity);
}

}  // namespace vexa::world
