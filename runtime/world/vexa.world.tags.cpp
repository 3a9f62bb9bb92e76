// The tags store: each entity's tag list and each tag's entity list, kept in
// step; and the world operations over it.

#include "world/vexa.world.tags.h"

#include <new>

#include "vexa.unique.h"
#include "vx/memory.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {

// Allocates the list header and gives the list the same allocator for its elements. Lists made
// here must end in free_list.
template <typename T>
vx::Array<T>* make_list(vx::Allocator& a, const char* tag) {
  void* mem = a.allocate(sizeof(vx::Array<T>), alignof(vx::Array<T>), __FILE__, tag, __LINE__);
  return new (mem) vx::Array<T>(a);
}

template <typename T>
void free_list(vx::Allocator& a, vx::Array<T>* list) {
  list->~Array();
  a.deallocate(list);
}

// Takes value out of list (the last element fills its place); false when absent.
template <typename T>
bool swap_remove(vx::Array<T>& list, T value) {
  // Removing 7 from [7, 9, 4] leaves [4, 9], so the order of a list means nothing. When the match
  // is the last element it is copied onto itself and then cut off.
  for (u32 i = list.size; i-- > 0;) {
    if (list.data[i] != value) continue;
    list.data[i] = list.data[list.size - 1];
    --list.size;
    return true;
  }
  return false;
}

// The key of an entity's place in a tag's entity list.
u64 place_key(ID32 tag, u32 e) { return ((u64)tag << 32) | e; }

template <typename T>
bool contains(const vx::Array<T>& list, T value) {
  for (const T& x : list)
    if (x == value) return true;
  return false;
}

// Null when the world is not found; the operations below then return false, 0 or do nothing.
Tags* store_of(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  return data ? &data->tags : nullptr;
}

}  // namespace

// Must run before any other method, because the lists, the maps and the slab all draw on this
// allocator.
void Tags::init(vx::Allocator& a) {
  allocator = &a;
  by_entity = vx::Hash<vx::Array<ID32>*>(a);
  by_tag = vx::Hash<vx::Array<u32>*>(a);
  places = vx::Hash<u32>(a);
  list_slab.init(a, sizeof(vx::Array<ID32>), alignof(vx::Array<ID32>));
}

void Tags::reset() {
  // Each kind of list goes back where it came from: tag lists to the allocator, entity lists to
  // the slab. The maps are cleared afterwards, since until then they still hold pointers to the
  // freed lists.
  for (u32 i = 0; i < by_tag._entries.size; ++i) free_list(*allocator, by_tag._entries.data[i].value);
  for (u32 i = 0; i < by_entity._entries.size; ++i) {
    vx::Array<ID32>* list = by_entity._entries.data[i].value;
    list->~Array();
    list_slab.give(list);
  }
  vx::hash::clear(by_tag);
  vx::hash::clear(by_entity);
  vx::hash::clear(places);
}

void Tags::reserve(u32 n) {
  vx::hash::reserve(by_entity, by_entity._entries.size + n);
  list_slab.reserve(n);
}

// The reset has to come first, because it hands the entity lists back to the slab that is released
// next. Assigning empty maps then drops the old ones.
void Tags::destroy_store() {
  reset();
  list_slab.release();
  by_entity = vx::Hash<vx::Array<ID32>*>();
  by_tag = vx::Hash<vx::Array<u32>*>();
  places = vx::Hash<u32>();
}

bool Tags::create(u32 e, const unique::UUID* uuid) {
  if (has(e)) {
    report(__FILE__, __LINE__, "!has(e)", "the entity has tags already");
    return false;
  }
  // The memory is taken before the registry and the map are touched, so a failure leaves no
  // half-made tags behind.
  void* mem = list_slab.take();
  if (!mem) {
    report(__FILE__, __LINE__, "mem", "no memory for a tag list");
    return false;
  }
  modifiers_attach_uuid(kTagsModifier, e, uuid ? *uuid : unique::make_uuid());
  vx::hash::set(by_entity, e, new (mem) vx::Array<ID32>(*allocator));
  entity_mark(e, kEntityHasTags);
  return true;
}

// Puts the tag in the entity's list and the entity in the tag's list. Adding a tag twice succeeds
// and changes nothing.
bool Tags::add(u32 e, ID32 tag) {
  vx::Array<ID32>* list = vx::hash::get(by_entity, e, nullptr);
  if (!list) {
    report(__FILE__, __LINE__, "has(e)", "the entity has no tags");
    return false;
  }
  // The two lists are kept in step: an entity that lists the tag is in the
  // tag's list already, so the tag's (possibly long) list is never searched.
  if (contains(*list, tag)) return true;
  vx::array::push_back(*list, tag);
  vx::Array<u32>* entities = vx::hash::get(by_tag, tag, nullptr);
  if (!entities) {
    entities = make_list<u32>(*allocator, "add");
    vx::hash::set(by_tag, tag, entities);
  }
  // The place is the size before the push: with three entities already listed, e is recorded at
  // place 3 and lands there.
  vx::hash::set(places, place_key(tag, e), entities->size);
  vx::array::push_back(*entities, e);
  return true;
}

// Takes e out of the tag's entity list at the place recorded for it; the
// list's last entity fills that place.
void Tags::leave(u32 e, ID32 tag) {
  vx::Array<u32>* entities = vx::hash::get(by_tag, tag, nullptr);
  const u64 key = place_key(tag, e);
  // A missing entry reads as ~0u, which fails the range test below, so an entity that is not in
  // the list is left alone.
  const u32 place = vx::hash::get(places, key, ~0u);
  if (!entities || place >= entities->size || entities->data[place] != e) return;
  // Taking 5 out of [5, 8, 9]: place is 0 and last is 9, the list becomes [9, 8], the place of 5
  // is dropped and that of 9 changes from 2 to 0.
  const u32 last = entities->data[entities->size - 1];
  entities->data[place] = last;
  --entities->size;
  vx::hash::remove(places, key);
  // When e was itself the last entity there is nobody to move, and writing a place would bring
  // back the key just removed.
  if (last != e) vx::hash::set(places, place_key(tag, last), place);
}

bool Tags::remove(u32 e, ID32 tag) {
  vx::Array<ID32>* list = vx::hash::get(by_entity, e, nullptr);
  if (!list) {
    report(__FILE__, __LINE__, "has(e)", "the entity has no tags");
    return false;
  }
  // The entity's own list decides: if the tag is not in it, the tag's list cannot hold the entity
  // either, and the result is false without a report.
  if (!swap_remove(*list, tag)) return false;
  leave(e, tag);
  return true;
}

// Does nothing for an entity without tags, where add and remove report it.
void Tags::destroy(u32 e) {
  vx::Array<ID32>* list = vx::hash::get(by_entity, e, nullptr);
  if (!list) return;
  modifiers_detach_uuid(kTagsModifier, e, modifiers_get_uuid(kTagsModifier, e), true);
  // leave only changes the tag's side, so the entity's list can be walked directly; it is given
  // back after the loop.
  for (ID32 tag : *list) leave(e, tag);
  list->~Array();
  list_slab.give(list);
  vx::hash::remove(by_entity, e);
}

// --- world operations -------------------------------------------------------------

bool create_tags(const Entity& e) {
  Tags* s = store_of(e);
  return s && s->create(e.id);
}

void destroy_tags(const Entity& e) {
  if (Tags* s = store_of(e)) s->destroy(e.id);
}

bool tags_add(const Entity& e, ID32 tag) {
  Tags* s = store_of(e);
  return s && s->add(e.id, tag);
}

bool tags_remove(const Entity& e, ID32 tag) {
  Tags* s = store_of(e);
  return s && s->remove(e.id, tag);
}

// Removes every tag but keeps the entity's empty list, so tags_has stays true; destroy_tags is the
// call that ends it.
void tags_clear(const Entity& e) {
  Tags* s = store_of(e);
  vx::Array<ID32>* list = s ? vx::hash::get(s->by_entity, e.id, nullptr) : nullptr;
  if (!list) return;
  // remove reorders and shrinks the entity's list, so the loop walks a copy; walking the list
  // itself would skip tags.
  vx::Array<ID32> copy(vx::memory::default_scratch_allocator());
  vx::array::append(copy, *list);
  for (ID32 t : copy) s->remove(e.id, t);
}

bool tags_has(const Entity& e) {
  Tags* s = store_of(e);
  return s && s->has(e.id);
}

u32 tags_count(const Entity& e) {
  Tags* s = store_of(e);
  vx::Array<ID32>* list = s ? vx::hash::get(s->by_entity, e.id, nullptr) : nullptr;
  return list ? list->size : 0;
}

bool tags_has_tag(const Entity& e, ID32 tag) {
  Tags* s = store_of(e);
  vx::Array<ID32>* list = s ? vx::hash::get(s->by_entity, e.id, nullptr) : nullptr;
  if (!list) {
    // Asking about an entity without tags is reported, but only when the world was found.
    if (s) report(__FILE__, __LINE__, "data", "the entity has no tags");
    return false;
  }
  return contains(*list, tag);
}

// Appends to what out already holds, unlike tags_list_entities, which replaces it.
void tags_list(const Entity& e, vx::Array<ID32>& out) {
  Tags* s = store_of(e);
  if (vx::Array<ID32>* list = s ? vx::hash::get(s->by_entity, e.id, nullptr) : nullptr) vx::array::append(out, *list);
}

void tags_list_entities(World w, ID32 tag, vx::Array<u32>& out) {
  WorldData* data = world_lookup(w);
  vx::Array<u32>* entities = data ? vx::hash::get(data->tags.by_tag, tag, nullptr) : nullptr;
  if (!entities) return;
  out.size = 0;
  vx::array::append(out, *entities);
}

}  // namespace vexa::world
