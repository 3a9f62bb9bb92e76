// Entities: the universe-wide id pool, creation in a world, liveness, names,
// folders, notes and UUIDs.

#include <cstring>
#include <new>

#include "vexa.names.h"
#include "vexa.unique.h"
#include "vx/memory.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {

Universe* uni() { return detail::g_universe; }

WorldData* entity_world(const Entity& e) { return world_lookup(e.world); }

EntityPool::EntityLabels& labels_of(u32 id) { return uni()->entities.labels.data[entity_index(id)]; }

// The links that chain an entity into one of the world's name lists. An
// entity of the world keeps them in its labels in the universe's pool; an
// entity of another world that was named here keeps them in this world's
// foreign-name entry, so that each world's lists are its own.
struct NameLinks {
  u32* newer;
  u32* older;
};

NameLinks links_in(WorldData& data, u32 id) {
  if (vx::hash::size(data.foreign_names) != 0) {
    const u32 i = vx::hash::detail::find_index(data.foreign_names, id);
    if (i != vx::Hash<WorldData::ForeignName>::END) {
      WorldData::ForeignName& f = data.foreign_names._entries.data[i].value;
      return {&f.newer, &f.older};
    }
  }
  EntityPool::EntityLabels& l = labels_of(id);
  return {&l.newer, &l.older};
}

// Adds (name, entity) ahead of the older entities of that name: the index
// keeps the newest, whose links lead to the next older one.
void name_index_add(WorldData& data, ID32 name, u32 id) {
  const u32 newest = vx::hash::get(data.name_index, name, 0u);
  const NameLinks l = links_in(data, id);
  *l.newer = 0;
  *l.older = newest;
  if (newest) *links_in(data, newest).newer = id;
  vx::hash::set(data.name_index, name, id);
}

}  // namespace

// Takes (name, entity) out of the name's list: its neighbours are linked to
// each other, and the index moves on to the next older entity when it was the
// newest. No other entity of the name is looked at.
void name_index_remove(WorldData& data, ID32 name, u32 id) {
  const NameLinks l = links_in(data, id);
  const u32 newer = *l.newer, older = *l.older;
  if (older) *links_in(data, older).newer = newer;
  if (newer)
    *links_in(data, newer).older = older;
  else if (older)
    vx::hash::set(data.name_index, name, older);
  else
    vx::hash::remove(data.name_index, name);
  *l.newer = *l.older = 0;
}

u64 uuid_hash(const UUID& uuid) {
  u8 bytes[16];
  std::memcpy(bytes, &uuid.first, 8);
  std::memcpy(bytes + 8, &uuid.second, 8);
  return id64(bytes, 16);
}

// --- the id pool -----------------------------------------------------------------

u32 EntityPool::take_new_index() {
  if (allocated >= (i64)kEntityIndexMask) return 0;
  const u32 index = (u32)++allocated;
  vx::array::push_back(records, EntityRecord{0, 1u});
  return index;
}

namespace {

// Grows `array` (labels or UUIDs, zero-filled) to hold index, with the
// records' capacity so that it grows as rarely.
template <typename T>
T& slot(vx::Array<T>& array, const vx::Array<EntityPool::EntityRecord>& records, u32 index) {
  if (index >= array.size) {
    const u32 old_size = array.size;
    if (array.capacity < records.capacity) vx::array::reserve(array, records.capacity);
    vx::array::resize(array, index + 1 > records.size ? index + 1 : records.size);
    std::memset((void*)(array.data + old_size), 0, (size_t)(array.size - old_size) * sizeof(T));
  }
  return array.data[index];
}

}  // namespace

void EntityPool::record_uuid(u32 id, const UUID& uuid) {
  EntityRecord* r = record_of(id);
  if (!r) return;
  r->flags = (r->flags & ~kEntityUuidUndrawn) | kEntityUuidRecorded;
  UuidRecord& u = slot(uuids, records, entity_index(id));
  u.uuid = uuid;
  u.hash = uuid_hash(uuid);
  vx::hash::set(entity_by_uuid_hash, u.hash, id);
}

UUID EntityPool::uuid_of(u32 id) {
  const EntityRecord* r = record_of(id);
  if (!r) {
    // A destroyed id: its UUID entries stay, so its index's slot is still
    // its own while the reverse map names it for the slot's UUID.
    const u32 index = entity_index(id);
    if (id == 0 || index > allocated || index >= uuids.size) return UUID{};
    const UuidRecord& u = uuids.data[index];
    return vx::hash::get(entity_by_uuid_hash, u.hash, 0u) == id ? u.uuid : UUID{};
  }
  if (r->flags & kEntityUuidUndrawn) record_uuid(id, unique::make_uuid());
  return (record_of(id)->flags & kEntityUuidRecorded) ? uuids.data[entity_index(id)].uuid : UUID{};
}

u32 EntityPool::add(const UUID& uuid) {
  const u32 id = take_id();
  if (!id) return 0;
  record_uuid(id, uuid);
  return id;
}

// --- creation --------------------------------------------------------------------

namespace {

// The step every creation shares; a null uuid gives the entity a fresh random
// one, drawn when first asked for.
u32 make_entity(WorldData& data, ID32 name, const UUID* uuid) {
  EntityPool& pool = uni()->entities;
  // One write of the whole record: no name, no folder, no flags but the
  // UUID's.
  const u32 id = pool.take_id(data.handle, kEntityUuidUndrawn);
  if (!id) {
    report(__FILE__, __LINE__, "id != 0", "Every entity index is in use");
    return 0;
  }
  const u32 index = entity_index(id);
  vx::Array<u32>& list = data.entity_list;
  // A full list that is mostly dead ids is compacted rather than grown.
  if (list.size == list.capacity && data.entity_count < list.size / 2) compact_entity_list(data);
  vx::array::push_back(list, id);
  ++data.entity_count;
  if (data.created_apart) vx::array::push_back(data.created, id);
  data.list_room = data.created_apart ? 0 : list.capacity;
  if (uuid) pool.record_uuid(id, *uuid);
  if (name != 0) {
    slot(pool.labels, pool.records, index).name = name;
    name_index_add(data, name, id);
    pool.records.data[index].flags |= kEntityInNameIndex;
  }
  return id;
}

}  // namespace

u32 create_entity_with_uuid(WorldData& data, ID32 name, const UUID& uuid) {
  return make_entity(data, name, &uuid);
}

u32 create_entity_named(World w, ID32 name) { return detail::create_entity_in(w, name); }

u32 detail::create_entity_in(World w, ID32 name) {
  WorldData* data = world_find(w);
  if (!data) {
    world_lookup(w);  // reports the missing world
    return 0;
  }
  return make_entity(*data, name, nullptr);
}

// Sizes the world's per-entity tables once for a batch of count entities.
static void reserve_for_batch(WorldData& data, u32 count) {
  compact_entity_list(data);
  vx::array::reserve(data.entity_list, data.entity_list.size + count);
  if (data.created_apart) vx::array::reserve(data.created, data.created.size + count);
  vx::hash::reserve(data.name_index, vx::hash::size(data.name_index) + count);
  // The pool's records, for the indices the batch may add.
  EntityPool& pool = uni()->entities;
  vx::array::reserve(pool.records, pool.records.size + count);
}

void create_entities_for_load(WorldData& data, vx::Array<u32>& out, const vx::Array<ID32>& names) {
  vx::array::reserve(out, out.size + names.size);
  reserve_for_batch(data, names.size);
  for (ID32 name : names) vx::array::push_back(out, make_entity(data, name, nullptr));
}

bool create_entities_with_uuids(WorldData& data, vx::Array<u32>& out, const vx::Array<UUID>& uuids,
                                const vx::Array<ID32>& names) {
  if (uuids.size != names.size) {
    report(__FILE__, __LINE__, "uuid_count == names_count", "not enough names given for the given uuids");
    return false;
  }
  vx::array::reserve(out, out.size + uuids.size);
  reserve_for_batch(data, uuids.size);
  // The batch's UUIDs are entered in the reverse map.
  vx::Hash<u32>& by_uuid = uni()->entities.entity_by_uuid_hash;
  vx::hash::reserve(by_uuid, vx::hash::size(by_uuid) + uuids.size);
  for (u32 i = 0; i < uuids.size; ++i)
    vx::array::push_back(out, create_entity_with_uuid(data, names.data[i], uuids.data[i]));
  return true;
}

// --- the world's entity list -------------------------------------------------------

void compact_entity_list(WorldData& data) {
  vx::Array<u32>& list = data.entity_list;
  if (list.size == data.entity_count) {  // no dead id in it
    data.left.size = 0;
    return;
  }
  const EntityPool& pool = uni()->entities;
  // The moves below take entries out of the created list's part of the list
  // (its tail): when that part holds anything it moves apart first.
  if (!data.created_apart && data.created_from < list.size) {
    vx::array::append(data.created, list.data + data.created_from, list.size - data.created_from);
    data.created_apart = true;
    data.list_room = 0;  // creations go to both lists now
  }
  // The list is replayed in place: the entries appended before each death,
  // then that death, whose place takes the list's last entry at that time.
  vx::Hash<u32> where(vx::memory::default_scratch_allocator());  // dead id -> place
  vx::hash::reserve(where, data.left.size / 2);
  u32 size = 0, next = 0;
  const auto append_upto = [&](u32 upto) {
    for (; next < upto && next < list.size; ++next) {
      const u32 id = list.data[next];
      list.data[size] = id;
      if (!pool.alive(id)) vx::hash::set(where, id, size);
      ++size;
    }
  };
  for (u32 i = 0; i + 1 < data.left.size; i += 2) {
    const u32 id = data.left.data[i];
    append_upto(data.left.data[i + 1]);
    const u32 at = vx::hash::get(where, id, ~0u);
    if (at >= size || list.data[at] != id) continue;
    const u32 moved = list.data[size - 1];
    list.data[at] = moved;
    if (moved != id && !pool.alive(moved)) vx::hash::set(where, moved, at);
    --size;
  }
  append_upto(list.size);
  // (Every dead id was noted as it left; any other is dropped in place.)
  u32 kept = 0;
  for (u32 i = 0; i < size; ++i)
    if (pool.alive(list.data[i])) list.data[kept++] = list.data[i];
  list.size = kept;
  data.left.size = 0;
  data.created_from = kept;
}

const vx::Array<u32>& world_entities(WorldData& data) {
  compact_entity_list(data);
  return data.entity_list;
}

// --- liveness --------------------------------------------------------------------

bool entity_handle_alive(u32 id) {
  Universe* u = uni();
  return u && u->entities.alive(id);
}

bool entity_valid_handle(u32 id) { return entity_handle_alive(id); }

bool entity_valid(u32 id) {
  Universe* u = uni();
  const EntityPool::EntityRecord* r = u ? u->entities.record_of(id) : nullptr;
  // Only an entity of a live world is ever queued (world destruction takes
  // its entities with it).
  return r && !(r->flags & kEntityQueued);
}

World entity_get_world(u32 id) {
  Universe* u = uni();
  return u ? u->entities.world_of(id) : 0;
}

// --- names and folders -----------------------------------------------------------

namespace {

// The record of an entity of the world, else null.
EntityPool::EntityRecord* record_in(World w, u32 id) {
  Universe* u = uni();
  EntityPool::EntityRecord* r = u ? u->entities.record_of(id) : nullptr;
  return r && r->world == w ? r : nullptr;
}

}  // namespace

void entity_mark(u32 id, u32 flag) {
  Universe* u = uni();
  if (EntityPool::EntityRecord* r = u ? u->entities.record_of(id) : nullptr) r->flags |= flag & kEntityFlagBits;
}

u32 entity_flags(u32 id) {
  Universe* u = uni();
  const EntityPool::EntityRecord* r = u ? u->entities.record_of(id) : nullptr;
  return r ? r->flags & kEntityFlagBits : 0;
}

ID32 entity_name_in(const WorldData& data, u32 id) {
  const EntityPool::EntityRecord* r = record_in(data.handle, id);
  return r && (r->flags & kEntityInNameIndex) ? uni()->entities.labels.data[entity_index(id)].name : 0;
}

void entity_set_name(const Entity& e, ID32 name) {
  WorldData* data = entity_world(e);
  if (!data) return;
  EntityPool::EntityRecord* r = record_in(e.world, e.id);
  if (!r) {
    // A dead id is refused: its index's labels belong to whoever holds it.
    if (!uni()->entities.alive(e.id)) {
      report(__FILE__, __LINE__, "entity_handle_alive(e)", "The entity is not alive");
      return;
    }
    // An entity of another world is named in the given world: its entry in
    // this world's name index replaces the one it had here (its own world's
    // name and chain stay as they are).
    if (vx::hash::has(data->foreign_names, e.id)) {
      name_index_remove(*data, vx::hash::get(data->foreign_names, e.id, WorldData::ForeignName{}).name, e.id);
    } else if (WorldData* home = world_find(uni()->entities.record_of(e.id)->world)) {
      // Its own world counts it, so that its destruction drops this entry.
      home->named_abroad += 1;
      home->destroy_lookups = true;
    }
    vx::hash::set(data->foreign_names, e.id, WorldData::ForeignName{name, 0, 0});
    name_index_add(*data, name, e.id);
    return;
  }
  EntityPool& pool = uni()->entities;
  EntityPool::EntityLabels& labels = slot(pool.labels, pool.records, entity_index(e.id));
  if (r->flags & kEntityInNameIndex) name_index_remove(*data, labels.name, e.id);
  labels.name = name;
  name_index_add(*data, name, e.id);
  r->flags |= kEntityInNameIndex;
}

void names_abroad_forget(WorldData& data, u32 id) {
  Universe* u = uni();
  for (u32 d = 1; d < u->worlds.size() && data.named_abroad != 0; ++d) {
    WorldData* other = u->worlds._items[d];
    if (other == &data || vx::hash::size(other->foreign_names) == 0) continue;
    const u32 i = vx::hash::detail::find_index(other->foreign_names, id);
    if (i == vx::Hash<WorldData::ForeignName>::END) continue;
    name_index_remove(*other, other->foreign_names._entries.data[i].value.name, id);
    vx::hash::remove(other->foreign_names, id);
    data.named_abroad -= 1;
  }
}

void foreign_names_free(WorldData& data) {
  Universe* u = uni();
  for (const auto& entry : data.foreign_names._entries) {
    const EntityPool::EntityRecord* r = u->entities.record_of(entry.key);
    WorldData* home = r ? world_find(r->world) : nullptr;
    if (home && home != &data && home->named_abroad != 0) home->named_abroad -= 1;
  }
  vx::hash::clear(data.foreign_names);
}

ID32 entity_get_name(const Entity& e) {
  if (!entity_world(e)) return 0;
  const WorldData& data = *world_find(e.world);
  if (record_in(e.world, e.id) || !uni()->entities.alive(e.id)) return entity_name_in(data, e.id);
  // An entity of another world: the name it was given in this one, if any.
  return vx::hash::get(data.foreign_names, e.id, WorldData::ForeignName{}).name;
}

u32 entity_get_named(World w, ID32 name) {
  WorldData* data = world_lookup(w);
  return data ? vx::hash::get(data->name_index, name, 0) : 0;
}

void entity_get_named_all(World w, ID32 name, vx::Array<u32>& out) {
  WorldData* data = world_lookup(w);
  if (!data) return;
  for (u32 id = vx::hash::get(data->name_index, name, 0u); id; id = *links_in(*data, id).older)
    vx::array::push_back(out, id);
}

void entity_set_folder(const Entity& e, ID32 folder) {
  if (!entity_world(e)) return;
  EntityPool::EntityRecord* r = record_in(e.world, e.id);
  if (!r) return;
  EntityPool& pool = uni()->entities;
  slot(pool.labels, pool.records, entity_index(e.id)).folder = folder;
  r->flags |= kEntityHasFolder;
}

ID32 entity_get_folder(const Entity& e) {
  if (!entity_world(e)) return 0;
  const EntityPool::EntityRecord* r = record_in(e.world, e.id);
  return r && (r->flags & kEntityHasFolder) ? uni()->entities.labels.data[entity_index(e.id)].folder : 0;
}

ID32 join_name_ids(ID32 a, ID32 b) {
  u32 a_length = 0, b_length = 0;
  const char* a_text = a ? names::get(a, &a_length) : nullptr;
  if (!a_text) return b;
  const char* b_text = names::get(b, &b_length);
  vx::Allocator& scratch = vx::memory::default_scratch_allocator();
  const u32 length = a_length + (b_text ? 1 + b_length : 0);
  char* text = (char*)scratch.allocate(length + 1, 1, __FILE__, "join_name_ids", __LINE__);
  std::memcpy(text, a_text, a_length);
  if (b_text) {
    text[a_length] = '/';
    std::memcpy(text + a_length + 1, b_text, b_length);
  }
  text[length] = '\0';
  const ID32 id = vexa::id32(text, length);
  scratch.deallocate(text);
  return id;
}

// --- notes -----------------------------------------------------------------------

void entity_add_note(u32 id, ID32 note) {
  Universe* u = uni();
  if (!u) return;
  WorldData* data = world_lookup(u->entities.world_of(id));
  if (!data) return;
  vx::Array<ID32>* notes = vx::hash::get(u->notes, id, nullptr);
  if (!notes) {
    void* mem = data->allocator->allocate(sizeof(vx::Array<ID32>), alignof(vx::Array<ID32>), __FILE__,
                                          "entity_add_note", __LINE__);
    notes = new (mem) vx::Array<ID32>(*data->allocator);
    vx::hash::set(u->notes, id, notes);
    if (EntityPool::EntityRecord* r = u->entities.record_of(id)) r->flags |= kEntityHasNotes;
  }
  for (ID32 n : *notes)
    if (n == note) return;
  vx::array::push_back(*notes, note);
}

void entity_remove_note(u32 id, ID32 note) {
  Universe* u = uni();
  vx::Array<ID32>* notes = u ? vx::hash::get(u->notes, id, nullptr) : nullptr;
  if (!notes) return;
  for (u32 i = 0; i < notes->size; ++i) {
    if (notes->data[i] != note) continue;
    std::memmove(notes->data + i, notes->data + i + 1, (size_t)(notes->size - i - 1) * sizeof(ID32));
    --notes->size;
    return;
  }
}

bool entity_has_note(u32 id, ID32 note) {
  Universe* u = uni();
  const vx::Array<ID32>* notes = u ? vx::hash::get(u->notes, id, nullptr) : nullptr;
  if (!notes) return false;
  for (ID32 n : *notes)
    if (n == note) return true;
  return false;
}

// --- UUIDs -----------------------------------------------------------------------

u32 entity_get_by_uuid(const UUID& uuid) {
  Universe* u = uni();
  return u ? vx::hash::get(u->entities.entity_by_uuid_hash, uuid_hash(uuid), 0) : 0;
}

UUID entity_get_uuid(const Entity& e) {
  Universe* u = uni();
  return u ? u->entities.uuid_of(e.id) : UUID{};
}

void entity_set_uuid(const Entity& e, const char* text) {
  Universe* u = uni();
  // The record slot belongs to the index's current entity: a dead id must
  // not overwrite it.
  if (!u || !u->entities.alive(e.id)) return;
  // The UUID it had no longer names it: its reverse entry goes (unless that
  // entry already names another entity).
  EntityPool& pool = u->entities;
  if (pool.records.data[entity_index(e.id)].flags & kEntityUuidRecorded) {
    const u64 old = pool.uuids.data[entity_index(e.id)].hash;
    if (vx::hash::get(pool.entity_by_uuid_hash, old, 0u) == e.id) vx::hash::remove(pool.entity_by_uuid_hash, old);
  }
  pool.record_uuid(e.id, unique::uuid_from_string(text ? text : ""));
}

}  // namespace vexa::world
