#include "world/vexa.world.tick.h"

#include <cmath>
#include <new>

#include "render/vexa.render.h"
#include "vexa.log.h"
#include "vexa.runtime.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "world/vexa.world.camera.h"
#include "world/vexa.world.h"
#include "world/vexa.world.sprite.h"
#include "world/vexa.world.transform.blocks.h"
#include "world/vexa.world.transform.glm.h"

namespace vexa::world {

namespace {

template <typename T>
T* make(vx::Allocator& a, const char* tag) {
  void* mem = a.allocate(sizeof(T), alignof(T), __FILE__, tag, __LINE__);
  return new (mem) T();
}

template <typename T>
void unmake(vx::Allocator& a, T* p) {
  p->~T();
  a.deallocate(p);
}

vx::Array<PhaseEntry>* make_phase_list(vx::Allocator& a) {
  void* mem = a.allocate(sizeof(vx::Array<PhaseEntry>), alignof(vx::Array<PhaseEntry>), __FILE__, "create_phase",
                         __LINE__);
  return new (mem) vx::Array<PhaseEntry>(a);
}

void free_item(vx::Allocator& a, ScheduledItem* item) { unmake(a, item); }

// World-listener tasks queued and not yet run: each reads the changed-entities
// set when it runs, so the set is kept filled while any waits.
u32 g_set_readers = 0;

// Calls a listener with a set of the world core's: the changed-entities set
// as the last sync left it (a world listener), or the single-entity set
// holding the listener's entity.
void call_listener(u32 world, u32 listener, bool whole_world) {
  if (whole_world && g_set_readers) --g_set_readers;
  WorldData* data = world_find(world);
  if (!data || !data->tick.listeners.valid(listener)) return;
  TransformListener* l = data->tick.listeners.get(listener);
  if (!l->callback) return;
  u32 set = changed_entities_set();
  if (!whole_world) {
    set = single_entity_set();
    if (!set::valid(set)) return;
    set::clear(set);
    set::add(set, l->entity);
  }
  if (!set::valid(set)) return;
  // Copied so that a callback that unlistens itself does not free what runs.
  TransformListenFn callback = l->callback;
  callback(set);
}

// Fills the changed-entities set with the ids (one copy each) and emits it.
// Only listener tasks read the set: with no listener in the world and no
// such task waiting, nothing would see it filled.
void emit_changes(WorldData& data, const u32* ids, u32 count) {
  if (!count || (data.tick.listeners.count() == 0 && g_set_readers == 0)) return;
  const u32 set = changed_entities_set();
  if (!set::valid(set)) return;
  set::clear(set);
  set::reserve(set, count);
  for (u32 i = 0; i < count; ++i)
    if (!set::has(set, ids[i])) set::add(set, ids[i]);
  transform_emit(data, set);
}

// The modules other than sprites that can follow an entity's transform.
constexpr u32 kFollowerFlags = kEntityHasBody2D | kEntityHasBody3D | kEntityHasMesh | kEntityHasText |
                               kEntityHasTiles | kEntityHasCamera | kEntityHasUI;

// Hands a new world matrix to the modules of `flags` that come after the
// sprite: text, camera, tile map, 2D and 3D bodies, UI, in that order.
void fan_out_after_sprite(WorldData& data, u32 entity, u32 flags, bool teleport_bodies, const Mat4& m,
                          const Quat& rotation) {
  if ((flags & kEntityHasText) && vx::hash::has(data.texts.entity_to_text, entity)) text_set_transform(data, entity, m);
  if ((flags & kEntityHasCamera) && data._cameras.has(entity))
    data._cameras.set_view(entity, tf::from_glm(glm::inverse(tf::to_glm(m))));
  if ((flags & kEntityHasTiles) && data._tiles.has(entity)) tiles_set_transform(data, entity, m);
  if (teleport_bodies && (flags & kEntityHasBody2D) && body_has(data.physics2D, entity)) {
    // The angle about z of the world rotation.
    const f32 angle = std::atan2(2 * (rotation.w * rotation.z + rotation.x * rotation.y),
                                 1 - 2 * (rotation.y * rotation.y + rotation.z * rotation.z));
    body2D_set_transform(data.physics2D, entity, m.m[12], m.m[13], angle);
  }
  if (teleport_bodies && (flags & kEntityHasBody3D) && body_has(data.physics3D, entity)) {
    const f32 position[3] = {m.m[12], m.m[13], m.m[14]};
    const f32 q[4] = {rotation.x, rotation.y, rotation.z, rotation.w};
    body3D_set_transform(data.physics3D, entity, position, q);
  }
  if ((flags & kEntityHasUI) && ui_has(entity)) ui_set_transform(entity, m.m);
}

// The mesh comes first of all.
inline void fan_out_mesh(WorldData& data, u32 entity, u32 flags, const Mat4& m) {
  if ((flags & kEntityHasMesh) && vx::hash::has(data._meshes._items, entity)) mesh_set_transform(data, entity, m);
}

// sprite_set_transform for the sync, its common case inline: the sprite's
// slot names a live geometry, which takes the matrix at once; any other case
// goes the logged way.
inline void hand_sprite_matrix(WorldData& data, render::Render* r, u32 entity, const Mat4& m) {
  const Sprites::Slot s = data.sprites.slots.get(entity, Sprites::Slot{0, 0});
  if (s.record && r && render::geometry_put_world_matrix(r, s.geometry, m.m)) return;
  sprite_set_transform(data, entity, m);
}

// entity_flags with the universe's entity pool looked up once for the
// sync's whole loop.
inline u32 flags_in(EntityPool* entities, u32 entity) {
  const EntityPool::EntityRecord* r = entities ? entities->record_of(entity) : nullptr;
  return r ? r->flags & kEntityFlagBits : 0;
}

u32 add_listener(WorldData& data, u32 entity, TransformListenFn callback, u64 user) {
  TransformListener* l = make<TransformListener>(*data.allocator, "transform_listen");
  l->world = data.handle;
  l->entity = entity;
  l->user = user;
  l->callback = static_cast<TransformListenFn&&>(callback);
  l->handle = data.tick.listeners.add(l);
  return l->handle;
}

}  // namespace

// --- per-world state ------------------------------------------------------------

void WorldTick::init(vx::Allocator& a) {
  allocator = &a;
  phases = vx::Array<Phase>(a);
  schedule.init(a, nullptr);
  removals = vx::Array<u32>(a);
  listeners.init(a, nullptr);
  changed = vx::Array<u32>(a);
  for (const char* name : {"early", "tick", "late"}) {
    Phase p;
    p.id = hash32(name);
    p.on = make_phase_list(a);
    p.before = make_phase_list(a);
    p.after = make_phase_list(a);
    vx::array::push_back(phases, p);
  }
}

void WorldTick::free_schedule() {
  // The live items are listed first: removing one moves another in the pool.
  vx::Array<u32> live(vx::memory::default_scratch_allocator());
  for (u32 d = 1; d < schedule.size(); ++d) vx::array::push_back(live, schedule._handles[d]);
  for (u32 h : live) {
    free_item(*allocator, schedule.get(h));
    schedule.remove(h);
  }
  removals.size = 0;
}

void WorldTick::destroy() {
  for (Phase& p : phases)
    for (vx::Array<PhaseEntry>* list : {p.on, p.before, p.after}) unmake(*allocator, list);
  vx::array::set_capacity(phases, 0);
  for (u32 d = 1; d < schedule.size(); ++d) free_item(*allocator, schedule._items[d]);
  schedule.destroy();
  vx::array::set_capacity(removals, 0);
  for (u32 d = 1; d < listeners.size(); ++d) unmake(*allocator, listeners._items[d]);
  listeners.destroy();
  vx::array::set_capacity(changed, 0);
}

// --- the tick -------------------------------------------------------------------

void world_tick(u32 world, f64 dt) {
  WorldData* data = world_lookup(world);
  if (!data) return;
  const f64 delta = dt * data->rate;
  data->delta = delta;
  data->time += delta;
  process_scheduled(*data);
  sync_transforms(*data);
  tick_animation(*data, delta);
  // Physics, localized texts and the mesh instancer take their
  // places here as those modules join the world.
  data->physics2D.read_settings();
  data->physics2D.tick(delta);
  data->physics3D.read_settings();
  data->physics3D.tick(delta);
  data->texts.tick(delta);
  data->_meshes.tick(delta);
  sync_physics2D_to_transforms(*data);
  sync_physics3D_to_transforms(*data);
}

f64 world_tick_ui(u32 world) {
  WorldData* data = world_lookup(world);
  if (!data) return 0;
  sync_transforms(*data);
  ui_world_input(*data);
  return data->delta;
}

void sync_transforms(WorldData& data) {
  transform_resolve_pending_links(data.transforms, data.handle);
  vx::Array<u32>& changed = data.tick.changed;
  vx::array::clear(changed);
  transform_collect_changes(data, changed);
  if (changed.size) emit_changes(data, changed.data, changed.size);
}

void transform_collect_changes(WorldData& data, vx::Array<u32>& out) {
  vx::Array<TransformChange>& changes = data.transforms.changes;
  // A module reached by the fan-out may change transforms again; those
  // changes wait for the next sync.
  const u32 n = changes.size;
  // Transform blocks mirror the changes (only worlds that have transform blocks).
  const bool has_blocks = modifier_find_data_block(data, kTransformBlockType) != 0;
  vx::array::reserve(out, out.size + n);
  render::Render* const r = runtime::game::render;
  EntityPool* const entities = detail::g_universe ? &detail::g_universe->entities : nullptr;
  for (u32 i = 0; i < n; ++i) {
    const u32 entity = changes.data[i].entity;
    const TransformSource source = changes.data[i].source;
    const u32 flags = flags_in(entities, entity);
    // The modules in their order: mesh, sprite, then the others. Sprites are
    // the common follower: asked directly, without a copy of the change
    // (setting a mesh's or a sprite's matrix queues nothing).
    if (flags & kEntityHasMesh) fan_out_mesh(data, entity, flags, changes.data[i].world);
    if (flags & kEntityHasSprite) hand_sprite_matrix(data, r, entity, changes.data[i].world);
    if (flags & (kFollowerFlags & ~kEntityHasMesh)) {
      // Copied: a module may queue changes, which can move the queue.
      const TransformChange c = changes.data[i];
      fan_out_after_sprite(data, entity, flags, source != TransformSource::physics, c.world, c.world_rotation);
    }
    if (has_blocks) transform_sync_block(data, entity, source, kSyncAll);
    out.data[out.size++] = entity;
  }
  if (changes.size > n) std::memmove(changes.data, changes.data + n, (size_t)(changes.size - n) * sizeof(TransformChange));
  changes.size -= n;
}

// Hands an entity's new world matrix to every module that follows it.
void transform_fan_out(WorldData& data, u32 entity, bool teleport_bodies, const Mat4& m, const Quat& rotation) {
  // The entity's flags name the modules that ever had a record for it; the
  // others are not asked (a lookup each), which counts when many entities move.
  const u32 flags = entity_flags(entity);
  fan_out_mesh(data, entity, flags, m);
  if (flags & kEntityHasSprite) sprite_set_transform(data, entity, m);
  if (flags & kFollowerFlags) fan_out_after_sprite(data, entity, flags, teleport_bodies, m, rotation);
}

void transform_emit(WorldData& data, u32 set) {
  if (set::count(set) == 0 || data.tick.listeners.count() == 0) return;
  for (u32 d = 1; d < data.tick.listeners.size(); ++d) {
    const TransformListener* l = data.tick.listeners._items[d];
    if (!l->callback) continue;
    const u32 world = data.handle, handle = l->handle;
    // A world listener's task holds the set's handle, not a copy: it reads
    // the set as it is when the task runs.
    if (l->entity == 0) {
      ++g_set_readers;
      runtime::tick_queue([world, handle] { call_listener(world, handle, true); });
      continue;
    }
    if (!set::has(set, l->entity)) continue;
    runtime::tick_queue([world, handle] { call_listener(world, handle, false); });
  }
}

void transform_sync(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  if (!data) return;
  Mat4 m;
  data->transforms.get_world_matrix(&m, e.id);
  const Quat q = data->transforms.get_rotation_world(e.id);
  transform_fan_out(*data, e.id, true, m, q);
  emit_changes(*data, &e.id, 1);
}

void transform_sync_world(u32 world) {
  if (WorldData* data = world_lookup(world)) sync_transforms(*data);
}

// --- physics results ------------------------------------------------------------

void sync_physics2D_to_transforms(WorldData& data) {
  if (vx::hash::size(data.physics2D.bodies) == 0 || world_has_tag(data.handle, kWorldTagEdit)) return;
  vx::Array<Body2DResult> results(vx::memory::default_scratch_allocator());
  vx::array::reserve(results, vx::hash::size(data.physics2D.bodies));
  data.physics2D.collect_transforms(results);
  apply_body2D_results(data, results.data, results.size);
}

void sync_physics3D_to_transforms(WorldData& data) {
  if (vx::hash::size(data.physics3D.bodies) == 0 || world_has_tag(data.handle, kWorldTagEdit)) return;
  vx::Array<Body3DResult> results(vx::memory::default_scratch_allocator());
  vx::array::reserve(results, vx::hash::size(data.physics3D.bodies));
  data.physics3D.collect_transforms(results);
  apply_body3D_results(data, results.data, results.size);
}

void apply_body2D_results(WorldData& data, const Body2DResult* results, u32 count) {
  if (!count || world_has_tag(data.handle, kWorldTagEdit)) return;
  Transforms& t = data.transforms;
  for (u32 i = 0; i < count; ++i) {
    const Body2DResult& r = results[i];
    // A body can outlive its entity until the physics step drops it.
    if (!entity_valid(r.entity) || !t.has(r.entity)) continue;
    t.set_pos_world_xy(r.entity, r.x, r.y, TransformSource::physics);
    t.set_euler_z(r.entity, r.angle, TransformSource::physics);
  }
}

void apply_body3D_results(WorldData& data, const Body3DResult* results, u32 count) {
  if (!count || world_has_tag(data.handle, kWorldTagEdit)) return;
  Transforms& t = data.transforms;
  for (u32 i = 0; i < count; ++i) {
    const Body3DResult& r = results[i];
    if (!entity_valid(r.entity) || !t.has(r.entity)) continue;
    t.set_pos_world(r.entity, r.x, r.y, r.z, TransformSource::physics);
    t.set_rotation_world(r.entity, r.rx, r.ry, r.rz, r.rw, TransformSource::physics);
  }
}

// --- transform listeners ----------------------------------------------------------

u32 transform_listen(u32 world, TransformListenFn callback, u64 user) {
  WorldData* data = world_lookup(world);
  return data ? add_listener(*data, 0, static_cast<TransformListenFn&&>(callback), user) : 0;
}

u32 transform_listen(const Entity& e, TransformListenFn callback, u64 user) {
  WorldData* data = world_lookup(e.world);
  return data ? add_listener(*data, e.id, static_cast<TransformListenFn&&>(callback), user) : 0;
}

u64 transform_unlisten(u32 world, u32 handle, bool* removed) {
  if (removed) *removed = false;
  WorldData* data = world_find(world);
  if (!data || !data->tick.listeners.valid(handle)) return 0;
  TransformListener* l = data->tick.listeners.get(handle);
  const u64 user = l->user;
  unmake(*data->allocator, l);
  const bool ok = data->tick.listeners.remove(handle);
  if (removed) *removed = ok;
  return user;
}

// --- scheduled work ---------------------------------------------------------------

u32 schedule(u32 world, f64 delay, i32 repeat, ScheduleCallbacks cb) {
  WorldData* data = world_lookup(world);
  if (!data) return 0;
  ScheduledItem* item = make<ScheduledItem>(*data->allocator, "schedule");
  item->interval = delay;
  item->due = delay + data->time;
  item->repeat = repeat;
  item->fired = 0;
  item->user = cb.user;
  item->callback = static_cast<std::function<void()>&&>(cb.callback);
  item->on_remove = static_cast<std::function<void(u64)>&&>(cb.on_remove);
  item->handle = data->tick.schedule.add(item);
  return item->handle;
}

namespace {

void remove_item(WorldData& data, u32 handle, bool call_on_remove) {
  ScheduledItem* item = data.tick.schedule.get(handle);
  data.tick.schedule.remove(handle);
  if (call_on_remove && item->on_remove) {
    std::function<void(u64)> on_remove = static_cast<std::function<void(u64)>&&>(item->on_remove);
    const u64 user = item->user;
    free_item(*data.allocator, item);
    on_remove(user);
    return;
  }
  free_item(*data.allocator, item);
}

// The firing of a due item, run from the tick queue.
void fire_item(u32 world, u32 handle) {
  WorldData* data = world_find(world);
  if (!data || !data->tick.schedule.valid(handle)) return;
  ScheduledItem* item = data->tick.schedule.get(handle);
  if (item->repeat != 0 && item->fired >= item->repeat) return;
  if (item->callback) {
    std::function<void()> callback = item->callback;
    callback();
    // The callback may have unscheduled the item or destroyed the world.
    data = world_find(world);
    if (!data || !data->tick.schedule.valid(handle)) return;
    item = data->tick.schedule.get(handle);
  }
  item->due = item->interval + data->time;
  if (item->repeat != 0 && ++item->fired >= item->repeat) vx::array::push_back(data->tick.removals, handle);
}

}  // namespace

bool unschedule(u32 world, u32 handle) {
  WorldData* data = world_find(world);
  if (!data || !data->tick.schedule.valid(handle)) return false;
  remove_item(*data, handle, true);
  return true;
}

void process_scheduled(WorldData& data) {
  WorldTick& t = data.tick;
  if (t.removals.size) {
    // Taken out first: an on-remove callback may schedule again.
    vx::Array<u32> removals(vx::memory::default_scratch_allocator());
    vx::array::append(removals, t.removals.data, t.removals.size);
    vx::array::clear(t.removals);
    const World w = data.handle;
    for (u32 h : removals) {
      WorldData* d = world_find(w);
      if (d && d->tick.schedule.valid(h)) remove_item(*d, h, true);
    }
  }
  // A due item stays due until its task has run: every call before then
  // posts it again (a world ticked twice before the queue runs fires it
  // twice, unless the first firing uses up its repeat count).
  for (u32 d = 1; d < t.schedule.size(); ++d) {
    ScheduledItem* item = t.schedule._items[d];
    if (data.time < item->due) continue;
    const u32 world = data.handle, handle = item->handle;
    runtime::tick_queue([world, handle] { fire_item(world, handle); });
  }
}

// --- phases -----------------------------------------------------------------------

Phase create_phase(u32 world, ID32 id) {
  Phase p;
  WorldData* data = world_lookup(world);
  if (!data) return p;
  p.id = id;
  p.on = make_phase_list(*data->allocator);
  p.before = make_phase_list(*data->allocator);
  p.after = make_phase_list(*data->allocator);
  return p;
}

void world_get_phases(u32 world, vx::Array<ID32>& out) {
  WorldData* data = world_lookup(world);
  if (!data) return;
  for (const Phase& p : data->tick.phases) vx::array::push_back(out, p.id);
}

void world_get_phase_modifiers(u32 world, ID32 phase, ID32 selector, vx::Array<ID32>& out) {
  WorldData* data = world_lookup(world);
  if (!data) return;
  for (const Phase& p : data->tick.phases) {
    if (p.id != phase) continue;
    const vx::Array<PhaseEntry>* list = selector == kPhaseOn       ? p.on
                                        : selector == kPhaseBefore ? p.before
                                        : selector == kPhaseAfter  ? p.after
                                                                   : nullptr;
    if (list)
      for (const PhaseEntry& e : *list) vx::array::push_back(out, e.type);
    return;
  }
}

}  // namespace vexa::world
