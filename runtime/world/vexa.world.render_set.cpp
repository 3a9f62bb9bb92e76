// The world render set: every geometry the world's modules draw, with the
// entity that owns it, and per entity a render set of just its geometry.

#include "render/vexa.render.h"
#include "vexa.runtime.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {
render::Render* renderer() { return runtime::game::render; }
}  // namespace

u32 world_get_render_set(World w) {
  WorldData* data = world_lookup(w);
  return data ? data->render_set : 0;
}

void world_render_set_add(World w, u32 geometry, u32 entity) {
  WorldData* data = world_lookup(w);
  render::Render* r = renderer();
  if (!data || !r) return;
  if (!render::set_add(r, data->render_set, geometry)) return;
  if (entity == 0) return;
  vx::hash::set(data->render_owner, geometry, entity);
  u32 set = vx::hash::get(data->entity_sets, entity, 0);
  if (set == 0) {
    set = render::create_set(r);
    vx::hash::set(data->entity_sets, entity, set);
    if (EntityPool::EntityRecord* rec = detail::g_universe->entities.record_of(entity)) rec->flags |= kEntityHasSet;
  }
  render::set_add(r, set, geometry);
}

void world_render_set_remove(World w, u32 geometry, u32 entity) {
  WorldData* data = world_lookup(w);
  render::Render* r = renderer();
  if (!data || !r) return;
  render::set_remove(r, data->render_set, geometry);
  if (entity == 0) return;
  vx::hash::remove(data->render_owner, geometry);
  // The entity's set stays, empty or not, until the entity is destroyed.
  if (const u32 set = vx::hash::get(data->entity_sets, entity, 0)) render::set_remove(r, set, geometry);
}

u32 world_render_get_entity(World w, u32 geometry) {
  WorldData* data = world_lookup(w);
  return data ? vx::hash::get(data->render_owner, geometry, 0) : 0;
}

u32 world_render_get_entity_set(World w, u32 entity) {
  WorldData* data = world_lookup(w);
  return data ? vx::hash::get(data->entity_sets, entity, 0) : 0;
}

}  // namespace vexa::world
