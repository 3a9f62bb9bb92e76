// The prototype modifier's store: one record per instance root, one tree per
// spawned entity; destroying a root destroys its instance's entities.

#include "world/vexa.world.prototype.h"

#include <new>

#include "vx/memory.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {

template <typename T>
vx::Array<T>* make_list(vx::Allocator& a, const char* tag) {
  void* mem = a.allocate(sizeof(vx::Array<T>), alignof(vx::Array<T>), __FILE__, tag, __LINE__);
  return new (mem) vx::Array<T>(a);
}

// A list made by make_list: its header came from the allocator of its elements.
template <typename T>
void free_list(vx::Array<T>* list) {
  vx::Allocator* a = list->allocator;
  list->~Array();
  a->deallocate(list);
}

// The store of e's world and e's record; null (reported for a missing world) when none.
Prototypes* store_of(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  return data ? &data->prototypes : nullptr;
}

PrototypeInstance* record_of(const Entity& e) {
  Prototypes* s = store_of(e);
  if (!s) return nullptr;
  const u32 h = vx::hash::get(s->instances, e.id, 0u);
  return h && s->records.valid(h) ? &s->records.get(h) : nullptr;
}

// The memory of the store's lists: the universe's store heap (a spawn makes
// a tree per entity and two lists per instance, a few ids each: size classes
// serve them without a call into the C heap), else the store's allocator.
vx::Allocator& list_memory(const Prototypes& s) {
  return detail::g_universe ? (vx::Allocator&)detail::g_universe->heap : *s.allocator;
}

// A tree's array: its header from the store's slab, its elements from list_memory.
vx::Array<u32>* make_tree(Prototypes& s, u32 capacity) {
  void* mem = s.tree_headers.take();
  if (!mem) return nullptr;
  vx::Allocator& a = list_memory(s);
  vx::Array<u32>* list = new (mem) vx::Array<u32>(a);
  vx::array::reserve(*list, capacity);  // a tree is a short chain of instance roots
  return list;
}

void free_tree(Prototypes& s, vx::Array<u32>* list) {
  list->~Array();
  s.tree_headers.give(list);
}

void free_record(PrototypeInstance& r) {
  free_list(r.entities);
  free_list(r.refs);
  r.entities = nullptr;
  r.refs = nullptr;
}

}  // namespace

void Prototypes::init(vx::Allocator& a) {
  allocator = &a;
  instances = vx::Hash<u32>(a);
  trees = vx::Hash<vx::Array<u32>*>(a);
  records.init(a);
  tree_headers.init(a, sizeof(vx::Array<u32>), alignof(vx::Array<u32>));
  plans = vx::Hash<SpawnPlan*>(a);
}

void Prototypes::reset() {
  for (const auto& entry : instances._entries)
    if (records.valid(entry.value)) free_record(records.get(entry.value));
  for (const auto& entry : trees._entries) free_tree(*this, entry.value);
  for (const auto& entry : instances._entries) records.remove(entry.value);
  for (const auto& entry : plans._entries) spawn_plan_free(*allocator, entry.value);
  vx::hash::clear(instances);
  vx::hash::clear(trees);
  vx::hash::clear(plans);
}

void Prototypes::destroy_store() {
  reset();
  records.destroy();
  tree_headers.release();
  instances = vx::Hash<u32>();
  trees = vx::Hash<vx::Array<u32>*>();
  plans = vx::Hash<SpawnPlan*>();
}

bool create_prototype(const Entity& e) {
  Prototypes* s = store_of(e);
  if (!s) return false;
  if (vx::hash::has(s->instances, e.id)) {
    report(__FILE__, __LINE__, "!prototype_has(e)", "the entity carries a prototype instance already");
    return false;
  }
  modifiers_attach_uuid(kPrototypeModifier, e.id, unique::make_uuid());
  PrototypeInstance r{e.world, 0, make_list<u32>(list_memory(*s), "create_prototype"),
                      make_list<unique::UUID>(list_memory(*s), "create_prototype")};
  vx::hash::set(s->instances, e.id, s->records.add(r));
  WorldData* data = world_find(e.world);
  data->destroy_lookups = true;
  if (!data->transforms.has(e.id)) transform_create_default(nullptr, e);
  return true;
}

void prototype_destroy(const Entity& e, vx::Array<u32>* out) {
  Prototypes* s = store_of(e);
  if (!s) return;
  const u32 h = vx::hash::get(s->instances, e.id, 0u);
  if (!h || !s->records.valid(h)) return;
  modifiers_detach_uuid(kPrototypeModifier, e.id, modifiers_get_uuid(kPrototypeModifier, e.id), true);
  // The record leaves the store first, so that an entity of the instance that
  // names the root again cannot reach it twice.
  PrototypeInstance r = s->records.get(h);
  s->records.remove(h);
  vx::hash::remove(s->instances, e.id);
  for (u32 i = r.entities->size; i-- > 0;) {
    const u32 id = r.entities->data[i];
    if (id != e.id && entity_handle_alive(id) && entity_get_world(id) == e.world)
      destroy_entity_now(Entity{e.world, id}, out);
  }
  free_record(r);
}

bool prototype_has(const Entity& e) { return record_of(e) != nullptr; }

void prototype_set_type(const Entity& e, ID32 type) {
  if (PrototypeInstance* r = record_of(e)) r->type = type;
}

ID32 prototype_get_type(const Entity& e) {
  const PrototypeInstance* r = record_of(e);
  return r ? r->type : 0;
}

void prototype_set_entities(const Entity& e, const vx::Array<u32>& entities) {
  if (PrototypeInstance* r = record_of(e)) {
    vx::array::clear(*r->entities);
    vx::array::append(*r->entities, entities);
  }
}

void prototype_set_refs(const Entity& e, const vx::Array<unique::UUID>& refs) {
  if (PrototypeInstance* r = record_of(e)) {
    vx::array::clear(*r->refs);
    vx::array::append(*r->refs, refs);
  }
}

void prototype_entity_list(const Entity& e, vx::Array<u32>& out) {
  if (const PrototypeInstance* r = record_of(e)) vx::array::append(out, *r->entities);
}

void prototype_refs_list(const Entity& e, vx::Array<unique::UUID>& out) {
  if (const PrototypeInstance* r = record_of(e)) vx::array::append(out, *r->refs);
}

u32 prototype_get_ref(const Entity& root, const unique::UUID& uuid) {
  const PrototypeInstance* r = record_of(root);
  if (!r) return 0;
  for (u32 i = 0; i < r->refs->size && i < r->entities->size; ++i)
    if (r->refs->data[i] == uuid) return r->entities->data[i];
  return 0;
}

unique::UUID prototype_get_ref_of(const Entity& root, u32 entity) {
  const PrototypeInstance* r = record_of(root);
  if (!r) return {};
  for (u32 i = 0; i < r->entities->size && i < r->refs->size; ++i)
    if (r->entities->data[i] == entity) return r->refs->data[i];
  return {};
}

void prototype_get_named(const Entity& root, ID32 name, vx::Array<u32>& out) {
  const PrototypeInstance* r = record_of(root);
  if (!r) return;
  for (const u32 id : *r->entities)
    if (entity_handle_alive(id) && entity_get_name(Entity{root.world, id}) == name) vx::array::push_back(out, id);
}

namespace {
void set_tree(Prototypes& s, u32 e, const vx::Array<u32>& tree) {
  vx::Array<u32>* list = vx::hash::get(s.trees, e, nullptr);
  if (!list) {
    list = make_tree(s, tree.size);
    if (!list) return;
    vx::hash::set(s.trees, e, list);
  }
  vx::array::clear(*list);
  vx::array::append(*list, tree);
}
}  // namespace

void prototype_set_tree(const Entity& e, const vx::Array<u32>& tree) {
  if (Prototypes* s = store_of(e)) {
    world_find(e.world)->destroy_lookups = true;
    set_tree(*s, e.id, tree);
  }
}

void prototype_set_trees(WorldData& data, const u32* entities, u32 count, const vx::Array<u32>& tree) {
  Prototypes& s = data.prototypes;
  data.destroy_lookups = true;
  vx::hash::reserve(s.trees, s.trees._entries.size + count);
  s.tree_headers.reserve(count);
  for (u32 i = 0; i < count; ++i) set_tree(s, entities[i], tree);
}

void prototype_get_tree(const Entity& e, vx::Array<u32>& out) {
  Prototypes* s = store_of(e);
  if (vx::Array<u32>* list = s ? vx::hash::get(s->trees, e.id, nullptr) : nullptr) vx::array::append(out, *list);
}

void prototype_remove_tree(const Entity& e) {
  Prototypes* s = store_of(e);
  vx::Array<u32>* list = s ? vx::hash::get(s->trees, e.id, nullptr) : nullptr;
  if (!list) return;
  free_tree(*s, list);
  vx::hash::remove(s->trees, e.id);
}

}  // namespace vexa::world
