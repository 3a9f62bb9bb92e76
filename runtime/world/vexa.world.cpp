#include "world/vexa.world.h"

#include <new>

#include "io/vexa.random.h"
#include "render/vexa.render.h"
#include "vexa.log.h"
#include "vexa.runtime.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "vexa.unique.h"
#include "vx/assert.h"
#include "vx/memory.h"
#include "assets/vexa.assets.h"
#include "world/vexa.world.transform.blocks.h"
#include "world/vexa.world.kinds.h"

namespace vexa::world {

namespace detail {
Universe* g_universe = nullptr;
LastWorld g_last;
}

namespace {

// The changed-entities set and the single-entity set of the world tick.
u32 g_changed_set = 0;
u32 g_single_set = 0;
constexpr u32 kEntityTag = 10;

render::Render* renderer() { return runtime::game::render; }

}  // namespace

u32 changed_entities_set() { return g_changed_set; }
u32 single_entity_set() { return g_single_set; }

namespace {

template <typename T>
void bind(vx::Hash<T>& h, vx::Allocator& a) {
  h = vx::Hash<T>(a);
}

void construct_universe(Universe& u, vx::Allocator& a) {
  u.allocator = &a;
  u.entities.records = vx::Array<EntityPool::EntityRecord>(a);
  vx::array::push_back(u.entities.records, EntityPool::kNoEntity);
  u.entities.labels = vx::Array<EntityPool::EntityLabels>(a);
  u.entities.uuids = vx::Array<EntityPool::UuidRecord>(a);
  bind(u.entities.entity_by_uuid_hash, a);
  u.heap.bind(a);
  ModifierRegistry& m = u.modifiers;
  vx::Allocator& large = u.heap;
  bind(m.instance_by_pair, large);
  bind(m.type_by_uuid, large);
  bind(m.entity_by_uuid, large);
  bind(m.uuids_by_type, large);
  bind(m.entities_by_type, large);
  bind(m.types_by_entity, large);
  bind(m.uuids_by_entity, large);
  bind(m.position_in_uuids_by_type, large);
  bind(m.position_in_entities_by_type, large);
  bind(m.position_in_types_by_entity, large);
  bind(m.position_in_uuids_by_entity, large);
  u.worlds.init(a, nullptr);
  bind(u.world_by_id, a);
  bind(u.id_by_world, a);
  bind(u.tags, a);
  bind(u.notes, a);
  bind(u.modifier_callbacks.attach, a);
  bind(u.modifier_callbacks.detach, a);
  bind(u.modifier_callbacks.changed, a);
  bind(u.modifier_callbacks.tick, a);
  u.loaded_scenes.init(a);
  u.loaded_prototypes.init(a);
  bind(u.track_types, a);
}

void construct_world_data(WorldData& d, vx::Allocator& a) {
  d.allocator = &a;
  d.entity_list = vx::Array<u32>(a);
  d.left = vx::Array<u32>(a);
  bind(d.name_index, a);
  bind(d.foreign_names, a);
  bind(d.render_owner, a);
  bind(d.entity_sets, a);
  d.destroy_queue = vx::Array<u32>(a);
  d.created = vx::Array<u32>(a);
  d.destroyed_listeners.init(a, nullptr);
  d.created_listeners.init(a, nullptr);
  bind(d.type_blocks, a);
  bind(d.modifier_blocks, a);
  bind(d.contexts, a);
  bind(d.owners, a);
  construct_modules(d);
}

void free_notes(Universe& u) {
  for (u32 i = 0; i < u.notes._entries.size; ++i) {
    vx::Array<ID32>* notes = u.notes._entries.data[i].value;
    notes->~Array();
    u.allocator->deallocate(notes);
  }
  vx::hash::clear(u.notes);
}

}  // namespace

Universe* universe() { return detail::g_universe; }

void report(const char* file, unsigned line, const char* expression, const char* message) {
  (void)file, (void)line;
  vexa::log::error("world / refused: `{}` failed - {}\n", expression, message ? message : "");
}

void report_bug(const char* file, unsigned line, const char* expression, const char* message) {
  vexa::debug_assert(file, line, expression, message);
  vexa::log::error("world / refused: `{}` failed - {}\n", expression, message ? message : "");
}

bool pool_has_room(bool room, const char* pool) {
  if (!room)
    vexa::log::error("world / refused: the {} pool is full: it has room for {} items\n", pool, parray<u32>::max_items);
  return room;
}

WorldData* world_lookup(World w) {
  WorldData* data = world_find(w);
  if (!data) report(__FILE__, __LINE__, "world != nullptr", "World was not found in the universe");
  return data;
}

// --- the fixed orders -----------------------------------------------------------
// Each order the core calls the world modules in is written once, here; a
// module joins an order with one line.

// Construction of a world's module states, in member order.
void construct_modules(WorldData& data) {
  data.tick.init(*data.allocator);
  // The stores a load fills by the thousand take the universe's store heap.
  vx::Allocator& heap = detail::g_universe ? detail::g_universe->heap : *data.allocator;
  data.transforms.init(heap);
  data._cameras.init(*data.allocator);
  data.sprites.init(*data.allocator);
  data.values.init(heap);
  data.tags.init(heap);
  data._anims.init(*data.allocator);
  anim_register_track_types();
}

void attach_modules(WorldData& data) {
  data.physics2D.init(*data.allocator, data.handle);
  data.physics3D.init(*data.allocator, data.handle);
  ui_world_init(data);
  data._meshes.construct(*data.allocator);
  data.texts.init(*data.allocator);
  data._tiles.init(*data.allocator);
  data.prototypes.init(*data.allocator);
  data.scenes = vx::Array<Scene*>(*data.allocator);
}

// Module teardown of a world being destroyed (its entities are gone by then).
void teardown_modules(WorldData& data) {
  data.prototypes.reset();
  transform_destroy_all(data);
  tiles_destroy_all(data);
  mesh_destroy_all(data);
  data.values.reset();
  data.tags.reset();
  ui_reset_world(data);
  reset_anims(data);
  data.physics2D.destroy();
  data.physics3D.destroy();
}

// Frees the module states and the other per-world records, in reverse member
// order.
void free_modules(WorldData& data) {
  data.scenes = vx::Array<Scene*>();
  data.prototypes.destroy_store();
  data._tiles.destroy_store();
  data.texts.destroy_store();
  data._meshes.destroy_store();
  ui_world_free(data);
  data.physics3D.destroy();
  data.physics2D.destroy();
  data._anims.destroy_store();
  data.tags.destroy_store();
  data.values.destroy_store();
  data.sprites.destroy_store();
  data._cameras.destroy_store();
  data.transforms.destroy_store();
  contexts_free(data);
  data.tick.destroy();
  modifier_blocks_free(data);
}

// What each module releases of one entity being destroyed.
void destroy_entity_modules(WorldData& data, u32 id) {
  // A module is asked only when the entity's flags say it may hold a record;
  // an entity with modifier instances asks every module, which also detaches
  // instances that have no record.
  const EntityPool::EntityRecord* record = detail::g_universe->entities.record_of(id);
  const u32 flags = record ? record->flags : 0;
  const auto may = [&](u32 flag) { return (flags & (flag | kEntityHasModifiers)) != 0; };
  // The stores that ignore an entity without a record, then the modules
  // asked only when the entity has their modifier, then the bodies.
  if (may(kEntityHasTransform)) data.transforms.destroy(id);
  if (may(kEntityHasCamera)) data._cameras.destroy(id);
  if (may(kEntityHasValues)) data.values.destroy(id);
  if (may(kEntityHasTags)) data.tags.destroy(id);
  if (may(kEntityHasMesh) && vx::hash::has(data._meshes._items, id)) mesh_destroy(Entity{data.handle, id});
  if (may(kEntityHasText) && vx::hash::has(data.texts.entity_to_text, id)) text_destroy(Entity{data.handle, id});
  if (may(kEntityHasAnim) && vx::hash::has(data._anims._item_handles, id)) destroy_anim(Entity{data.handle, id});
  if (may(kEntityHasSprite) && vx::hash::has(data.sprites.handles, id)) sprite_destroy(Entity{data.handle, id});
  if (may(kEntityHasTiles) && data._tiles.has(id)) tiles_destroy(Entity{data.handle, id});
  if (may(kEntityHasUI) && ui_has(id)) ui_destroy(id);
  // A body goes with its entity too: left behind, it would go on colliding.
  if (may(kEntityHasBody2D)) data.physics2D.destroy_body(id);
  if (may(kEntityHasBody3D) && body_has(data.physics3D, id)) body3D_destroy(data.physics3D, id);
}

// Every world's queued events, once per frame in section `visual`.
void dispatch_world_events() {
  ui_dispatch_events();
}

// --- universe -------------------------------------------------------------------

Universe* init() {
  if (detail::g_universe) {
    vexa::log::warn("world / init / the universe exists already\n");
    return detail::g_universe;
  }
  Universe* u = new Universe();
  construct_universe(*u, vx::memory::default_allocator());
  detail::g_universe = u;
  ui_store_init(u->ui, vx::memory::default_allocator());

  g_changed_set = set::create(kEntityTag);
  g_single_set = set::create(kEntityTag);
  set::reserve(g_single_set, 1);

  u->events_tick = runtime::tick_add_before(runtime::section::visual, [](f64) { dispatch_world_events(); }, 0.0f);
  u->destruction_tick = runtime::tick_add_before(runtime::section::begin, [](f64) { destruction_pass(); }, 0.0f);
  // The asset loaders of scenes, prototypes and modifiers, and the types that
  // are only marked as loaded (nothing to register before the asset store).
  if (assets::initialized()) {
    const ID32 marked[] = {kAnimAssetType, kMeshAssetType, kMarkedAssetTypeA, kMarkedAssetTypeB, kTilesAssetType};
    u32 n = 0;
    u->loaders[n++] = assets::register_loader(kSceneAssetType, scene_loader);
    u->loaders[n++] = assets::register_loader(kPrototypeAssetType, prototype_loader);
    u->loaders[n++] = assets::register_loader(kModifierAssetType, modifier_loader);
    for (ID32 type : marked) u->loaders[n++] = assets::register_loader(type, mark_only_loader);
  }
  modifier_kinds_register();
  return u;
}

void shutdown(Universe* u) {
  if (!u) {
    report(__FILE__, __LINE__, "universe != nullptr", "The universe has potentially been destroyed already!");
    return;
  }
  runtime::tick_remove(u->destruction_tick);
  runtime::tick_remove(u->events_tick);
  if (set::valid(g_changed_set)) set::destroy(g_changed_set);
  if (set::valid(g_single_set)) set::destroy(g_single_set);
  g_changed_set = g_single_set = 0;

  // Every world goes, each still listed while the later ones go: no world
  // looks abroad for names it gave or was given (a world looked at may be
  // gone already).
  for (u32 d = 1; d < u->worlds.size(); ++d) u->worlds._items[d]->named_abroad = 0;
  for (u32 d = 1; d < u->worlds.size(); ++d) destroy_world_data(*u->worlds._items[d], false);
  ui_store_destroy(u->ui);

  free_notes(*u);
  for (u32 i = 0; i < u->tags._entries.size; ++i) {
    vx::Array<ID32>* tags = u->tags._entries.data[i].value;
    tags->~Array();
    u->allocator->deallocate(tags);
  }
  modifiers_destroy(u->modifiers);
  for (u32 loader : u->loaders)
    if (loader) assets::unregister_loader(loader);
  entity_assets_free();
  modifier_callbacks_free(u->modifier_callbacks, *u->allocator);
  u->worlds.destroy();
  if (detail::g_universe == u) detail::g_universe = nullptr;
  // (A world looked up while the worlds were torn down may still be named.)
  detail::g_last = detail::LastWorld{};
  delete u;
}

// --- worlds ---------------------------------------------------------------------

World create_world(ID32 id) {
  Universe* u = detail::g_universe;
  if (!u) {
    report(__FILE__, __LINE__, "universe != nullptr", "There is no universe to create a world in");
    return 0;
  }
  void* mem = u->allocator->allocate(sizeof(WorldData), alignof(WorldData), __FILE__, "create_world", __LINE__);
  WorldData* data = new (mem) WorldData();
  construct_world_data(*data, *u->allocator);
  data->uuid = unique::make_uuid();
  if (render::Render* r = renderer()) data->render_set = render::create_set(r);
  data->id = id;
  data->handle = u->worlds.add(data);
  attach_modules(*data);
  data->_meshes.init(data->handle);
  vx::hash::set(u->world_by_id, id, data->handle);
  vx::hash::set(u->id_by_world, data->handle, id);
  if (u->default_world == 0) u->default_world = data->handle;
  return data->handle;
}

bool destroy_world(World w) {
  WorldData* data = world_lookup(w);
  if (!data) return false;
  destroy_world_data(*data, true);
  return true;
}

void destroy_world_data(WorldData& data, bool unregister) {
  Universe* u = detail::g_universe;
  // Every entity of the world goes with it, with its modifiers and its
  // universe-wide records (id, notes, world entry). No listener is called.
  // The newest goes first.
  {
    vx::Array<u32> ids(vx::memory::default_scratch_allocator());
    vx::array::append(ids, world_entities(data));
    for (u32 i = ids.size; i-- > 0;) destroy_entity_now(Entity{data.handle, ids.data[i]});
  }
  // The names it gave entities of other worlds go too (at shutdown, with
  // every world, uncounted).
  if (unregister) foreign_names_free(data);
  teardown_modules(data);
  // The scheduled items go without a call, then the scenes with their layers
  // (their entities are not touched), then the render set.
  data.tick.free_schedule();
  scenes_free(data);
  if (render::Render* r = renderer(); r && data.render_set) render::destroy_set(r, data.render_set);
  data.render_set = 0;
  if (vx::Array<ID32>* tags = vx::hash::get(u->tags, data.handle, nullptr)) {
    tags->~Array();
    u->allocator->deallocate(tags);
    vx::hash::remove(u->tags, data.handle);
  }
  if (unregister) u->worlds.remove(data.handle);
  if (detail::g_last.handle == data.handle) detail::g_last = detail::LastWorld{};
  // The id entry goes only when it still names this world: a newer world may
  // have taken the id over.
  if (vx::hash::get(u->world_by_id, data.id, 0) == data.handle) vx::hash::remove(u->world_by_id, data.id);
  vx::hash::remove(u->id_by_world, data.handle);
  destroy_listeners(data);
  free_modules(data);
  data.destroyed_listeners.destroy();
  data.created_listeners.destroy();
  vx::Allocator* a = data.allocator;
  data.~WorldData();
  a->deallocate(&data);
}

ID32 world_get_id(World w) {
  Universe* u = detail::g_universe;
  return u ? vx::hash::get(u->id_by_world, w, 0) : 0;
}

World world_get(ID32 id) {
  Universe* u = detail::g_universe;
  return u ? vx::hash::get(u->world_by_id, id, 0) : 0;
}

bool world_exists(ID32 id) { return world_get(id) != 0; }

bool world_valid(World w) { return w != 0 && world_find(w) != nullptr; }

void world_set_id(World w, ID32 id) {
  WorldData* data = world_lookup(w);
  if (!data) return;
  Universe* u = detail::g_universe;
  // The world's earlier id stops finding it.
  if (vx::hash::has(u->id_by_world, w)) {
    const ID32 old = vx::hash::get(u->id_by_world, w, 0);
    if (vx::hash::get(u->world_by_id, old, 0) == w) vx::hash::remove(u->world_by_id, old);
  }
  data->id = id;
  vx::hash::set(u->world_by_id, id, w);
  vx::hash::set(u->id_by_world, w, id);
}

void world_set_default(World w) {
  if (Universe* u = detail::g_universe) u->default_world = w;
}

World world_get_default() {
  Universe* u = detail::g_universe;
  return u ? u->default_world : 0;
}

void world_add_tag(World w, ID32 tag) {
  WorldData* data = world_lookup(w);
  if (!data) return;
  Universe* u = detail::g_universe;
  vx::Array<ID32>* tags = vx::hash::get(u->tags, w, nullptr);
  if (!tags) {
    void* mem = data->allocator->allocate(sizeof(vx::Array<ID32>), alignof(vx::Array<ID32>), __FILE__,
                                          "world_add_tag", __LINE__);
    tags = new (mem) vx::Array<ID32>(*data->allocator);
    vx::hash::set(u->tags, w, tags);
  }
  for (ID32 t : *tags)
    if (t == tag) return;
  vx::array::push_back(*tags, tag);
}

void world_remove_tag(World w, ID32 tag) {
  Universe* u = detail::g_universe;
  vx::Array<ID32>* tags = u ? vx::hash::get(u->tags, w, nullptr) : nullptr;
  if (!tags) return;
  for (u32 i = 0; i < tags->size; ++i) {
    if (tags->data[i] != tag) continue;
    std::memmove(tags->data + i, tags->data + i + 1, (size_t)(tags->size - i - 1) * sizeof(ID32));
    --tags->size;
    return;
  }
}

bool world_has_tag(World w, ID32 tag) {
  Universe* u = detail::g_universe;
  const vx::Array<ID32>* tags = u ? vx::hash::get(u->tags, w, nullptr) : nullptr;
  if (!tags) return false;
  for (ID32 t : *tags)
    if (t == tag) return true;
  return false;
}

}  // namespace vexa::world
