// Entity destruction in two steps: destroy_entity marks an entity in its
// world's destroy queue, and the destruction pass (once per frame, section
// `begin`) reports the entities created since the last pass to the created
// listeners, then reports and destroys the queued ones, world by world.

#include <new>

#include "render/vexa.render.h"
#include "vexa.log.h"
#include "vexa.runtime.h"
#include "vx/memory.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {

void append_unique(vx::Array<u32>& out, u32 id) {
  for (u32 x : out)
    if (x == id) return;
  vx::array::push_back(out, id);
}

u32 add_listener(World w, EntityListenerFn callback, bool on_create) {
  WorldData* data = world_lookup(w);
  if (!data) return 0;
  if (!callback) {
    vexa::log::error("world / listen / refusing an entity listener without a callback\n");
    return 0;
  }
  const char* tag = on_create ? "entity_on_create" : "entity_on_destroy";
  void* mem = data->allocator->allocate(sizeof(EntityListener), alignof(EntityListener), __FILE__, tag, __LINE__);
  EntityListener* l = new (mem) EntityListener{w, std::move(callback)};
  return (on_create ? data->created_listeners : data->destroyed_listeners).add(l);
}

// Calls every listener of one of the world's pools in pool order, each with a
// copy of its record: a listener may add listeners (called from the next pass
// on) or destroy the world, which ends the calls.
void call_listeners(World w, bool created, vx::Array<u32>& ids) {
  WorldData* data = world_find(w);
  if (!data) return;
  const u32 n = (created ? data->created_listeners : data->destroyed_listeners).size();
  for (u32 d = 1; d < n; ++d) {
    data = world_find(w);
    if (!data) return;
    parray<EntityListener*>& pool = created ? data->created_listeners : data->destroyed_listeners;
    if (d >= pool.size()) return;
    const EntityListener l = *pool._items[d];
    l.callback(l.world, ids);
  }
}

void free_pool(WorldData& data, parray<EntityListener*>& pool) {
  for (u32 d = 1; d < pool.size(); ++d) {
    EntityListener* l = pool._items[d];
    l->~EntityListener();
    data.allocator->deallocate(l);
  }
}

// Starts a new created list after the pass has taken the last one; a list
// whose entities are all gone empties.
void created_list_taken(WorldData& data) {
  data.created.size = 0;
  data.created_apart = false;
  data.list_room = data.entity_list.capacity;
  if (data.entity_count == 0) data.entity_list.size = data.left.size = 0;
  data.created_from = data.entity_list.size;
}

void pass_world(World w) {
  WorldData* world = world_find(w);
  if (world) {
    const vx::Array<u32>& list = world->entity_list;
    const u32* first = world->created_apart ? world->created.data : list.data + world->created_from;
    const u32 count = world->created_apart ? world->created.size : list.size - world->created_from;
    if (count != 0 && world->created_listeners.size() > 1) {
      // The listeners get their own copy: one of them may create entities.
      vx::Array<u32> created(*world->allocator);
      vx::array::append(created, first, count);
      created_list_taken(*world);
      call_listeners(w, true, created);
      world = world_find(w);  // a listener may have destroyed the world
    } else if (count != 0) {
      created_list_taken(*world);  // nobody to tell
    }
  }
  if (!world || world->destroy_queue.size == 0) return;
  WorldData& data = *world;
  vx::Allocator& scratch = vx::memory::default_scratch_allocator();
  vx::Array<u32> queued(scratch);
  vx::array::reserve(queued, data.destroy_queue.size);
  // The queue empties here: its entities become valid again, and any queued
  // from now on wait for the next pass. An id that died while waiting (its
  // index may carry a newer entity by now) is skipped.
  EntityPool& pool = detail::g_universe->entities;
  for (u32 id : data.destroy_queue) {
    EntityPool::EntityRecord* r = pool.record_of(id);
    if (!r) continue;
    r->flags &= ~kEntityQueued;
    vx::array::push_back(queued, id);
  }
  data.destroy_queue.size = 0;
  vx::Array<u32> destroyed(scratch);
  // While collecting, the queued bit (clear on every entity now) marks the
  // entities collected, so that each is listed once without a search; the
  // marks go before any listener runs.
  for (u32 id : queued) collect_destroy_tree(data, id, destroyed);
  for (u32 id : destroyed)
    if (EntityPool::EntityRecord* r = pool.record_of(id)) r->flags &= ~kEntityQueued;
  if (destroyed.size == 0) return;
  call_listeners(w, false, destroyed);
  // A listener may have destroyed the world.
  if (!world_find(w)) return;
  for (u32 id : queued) destroy_entity_now(Entity{w, id});
}

}  // namespace

u32 entity_on_create(World w, EntityListenerFn callback) { return add_listener(w, std::move(callback), true); }

u32 entity_on_destroy(World w, EntityListenerFn callback) { return add_listener(w, std::move(callback), false); }

void destroy_listeners(WorldData& data) {
  free_pool(data, data.created_listeners);
  free_pool(data, data.destroyed_listeners);
}

void destroy_queue_add(WorldData& data, u32 id) {
  EntityPool::EntityRecord* r = detail::g_universe->entities.record_of(id);
  // Dead, or queued already: nothing to do.
  if (!r || (r->flags & kEntityQueued)) return;
  if (r->world != data.handle) {
    report(__FILE__, __LINE__, "entity_world == world", "The entity does not belong to the given world");
    return;
  }
  r->flags |= kEntityQueued;
  vx::array::push_back(data.destroy_queue, id);
}

void destroy_entity(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  if (!data) return;
  destroy_queue_add(*data, e.id);
}

void world_clear(World w) {
  WorldData* data = world_lookup(w);
  if (!data) return;
  vx::Array<u32> ids(vx::memory::default_scratch_allocator());
  vx::array::append(ids, world_entities(*data));
  for (u32 id : ids) destroy_queue_add(*data, id);
}

// Counts an entity out of its world: its id stays in the world's list (dead
// once released) and is noted as left, until the list is compacted; the list
// of a world left without entities holds nothing but dead ids and empties at
// once (or at the next pass, when it holds the created list).
static void leave_world_list(WorldData& data, u32 id) {
  vx::array::push_back(data.left, id);
  vx::array::push_back(data.left, data.entity_list.size);
  if (--data.entity_count == 0) world_list_emptied(data);
}

void collect_destroy_tree(WorldData& data, u32 id, vx::Array<u32>& out) {
  if (id == 0 || !entity_handle_alive(id)) return;
  // The destruction pass clears every queued bit before it collects: a set
  // bit here means the entity is listed already, with its instance.
  EntityPool::EntityRecord* r = detail::g_universe->entities.record_of(id);
  if (!r || (r->flags & kEntityQueued)) return;
  r->flags |= kEntityQueued;
  vx::array::push_back(out, id);
  // The root of a prototype instance takes the instance's entities (nested
  // instances too) with it: the listeners hear all of them.
  Prototypes& protos = data.prototypes;
  if (vx::hash::size(protos.instances) == 0) return;
  const u32 h = vx::hash::get(protos.instances, id, 0u);
  if (!h || !protos.records.valid(h)) return;
  const vx::Array<u32>& members = *protos.records.get(h).entities;
  // (Collecting changes no record: the list stays put.)
  for (u32 i = 0; i < members.size; ++i) {
    const u32 member = members.data[i];
    if (entity_get_world(member) == data.handle) collect_destroy_tree(data, member, out);
  }
}

namespace {

// What destroying an entity does beyond taking it out of its world's list and
// releasing its id: notes, prototype instances and trees, module records,
// data-block instances, the name index entry, the names other worlds gave it
// and its render set.
void destroy_entity_records(WorldData& data, const Entity& e, vx::Array<u32>* out) {
  Universe* u = detail::g_universe;
  const u32 flags = u->entities.record_of(e.id)->flags;
  if (flags & kEntityHasNotes) {
    if (vx::Array<ID32>* notes = vx::hash::get(u->notes, e.id, nullptr)) {
      notes->~Array();
      data.allocator->deallocate(notes);
      vx::hash::remove(u->notes, e.id);
    }
  }
  // A prototype root takes its instance's entities with it; every entity
  // drops its tree.
  // (Most worlds hold no instance or tree: their maps are not searched.)
  if (vx::hash::size(data.prototypes.instances) != 0 && vx::hash::has(data.prototypes.instances, e.id))
    prototype_destroy(e, out);
  if (vx::hash::size(data.prototypes.trees) != 0) prototype_remove_tree(e);
  const EntityPool::EntityRecord* before = u->entities.record_of(e.id);
  if (!before) return;  // released on the way: nothing left to do
  // An entity that never had a module record or registry entry (the flags
  // only gain bits while it lives) has nothing for the modules to release.
  if (before->flags & kEntityModuleFlags) destroy_entity_modules(data, e.id);
  // Its instances in the world's data blocks go with it.
  if (vx::hash::size(data.modifier_blocks) != 0) modifier_blocks_forget_entity(data, e.id);
  // Its owner entry goes, and the context it is the root of (entries of a
  // context that name its other dead entities stay: lookups test liveness).
  if (vx::hash::size(data.owners) != 0 || vx::hash::size(data.contexts) != 0) context_forget_entity(data, e.id);
  // Modules may have grown the pool's records: read the entity's again.
  const EntityPool::EntityRecord* record = u->entities.record_of(e.id);
  if (!record) return;  // released on the way: nothing left to do
  const EntityPool::EntityRecord& r = *record;
  if (r.flags & kEntityInNameIndex)
    name_index_remove(data, u->entities.labels.data[entity_index(e.id)].name, e.id);
  if (data.named_abroad != 0) names_abroad_forget(data, e.id);
  if (r.flags & kEntityHasSet) {
    if (const u32 set = vx::hash::get(data.entity_sets, e.id, 0)) {
      if (render::Render* rr = runtime::game::render) render::destroy_set(rr, set);
      vx::hash::remove(data.entity_sets, e.id);
    }
  }
  // Its UUID entries stay: the UUID still finds the (dead) id, and callers
  // test liveness.
}

}  // namespace

void detail::destroy_entity_now_in(Entity e, vx::Array<u32>* out) {
  WorldData* data = world_find(e.world);
  if (!data) [[unlikely]] {
    world_lookup(e.world);  // reports the missing world
    return;
  }
  EntityPool& pool = detail::g_universe->entities;
  const EntityPool::EntityRecord* r = pool.record_of(e.id);
  if (!r) return;
  if (r->world != e.world) [[unlikely]] {
    report(__FILE__, __LINE__, "entity_world == world", "The entity does not belong to the given world");
    return;
  }
  if (out) append_unique(*out, e.id);
  // Most entities carry nothing but their place in the world's list: the
  // rest is looked at only when the entity's flags or the world's prototype
  // and data-block maps say there is something.
  if ((r->flags & kEntityDestroyWork) || data->destroy_lookups) {
    destroy_entity_records(*data, e, out);
    // Modules may have grown the pool's records.
    r = pool.record_of(e.id);
    if (!r) return;
    // Once the world's prototype, data-block and context maps are empty again, later
    // destructions skip them.
    if (vx::hash::size(data->prototypes.instances) == 0 && vx::hash::size(data->prototypes.trees) == 0 &&
        vx::hash::size(data->modifier_blocks) == 0 && vx::hash::size(data->owners) == 0 &&
        vx::hash::size(data->contexts) == 0 && data->named_abroad == 0)
      data->destroy_lookups = false;
  }
  leave_world_list(*data, e.id);
  // The record stays as it is: the raised generation makes it nobody's.
  pool.release_index(entity_index(e.id));
}

void destruction_pass() {
  Universe* u = detail::g_universe;
  if (!u) return;
  // The pool is read again after each world: a listener may create or
  // destroy worlds.
  for (u32 d = 1; d < u->worlds.size(); ++d) pass_world(u->worlds._handles[d]);
}

}  // namespace vexa::world
