// Class `Physics3D`: a world's 3D physics asked from scripts: rays, sweeps
// of a body's first collider, the bodies touching a sphere or a box, gravity
// and debug drawing. Queries run at once against the bodies where the last
// step left them; each answers null when it finds nothing, else a List of
// [entity, [x, y, z] normal or direction, [x, y, z] point or position, number].
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.world.h"
#include "vx/memory.h"
#include "world/vexa.world.phys3D.h"

namespace vexa::script::world {

namespace w = vexa::world;

void return_physics_hits(WrenVM* vm, const w::QueryHit* hits, uint32_t count) {
  if (count == 0) {
    wrenEnsureSlots(vm, 1);
    wrenSetSlotNull(vm, 0);
    return;
  }
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const w::QueryHit& h = hits[i];
    wrenSetSlotNewList(vm, 1);
    set_handle_slot(vm, 2, HandleTag::entity, h.entity);
    wrenInsertInList(vm, 1, -1, 2);
    for (const f32* v : {h.normal, h.point}) {
      wrenSetSlotNewList(vm, 2);
      for (int k = 0; k < 3; ++k) {
        wrenSetSlotDouble(vm, 3, (double)v[k]);
        wrenInsertInList(vm, 2, -1, 3);
      }
      wrenInsertInList(vm, 1, -1, 2);
    }
    wrenSetSlotDouble(vm, 2, (double)h.fraction);
    wrenInsertInList(vm, 1, -1, 2);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

namespace {

// The world's 3D physics from slot 1: a live world ("invalid world" for
// another kind, then the world check).
w::Physics3D* physics_arg(WrenVM* vm) {
  w::World world;
  if (!world_arg(vm, 1, world)) return nullptr;
  return &w::world_find(world)->physics3D;
}

// Runs a query into a scratch array and answers its hits.
template <typename Query>
void answer(WrenVM* vm, Query query) {
  vx::Array<w::QueryHit> hits(vx::memory::default_scratch_allocator());
  query(hits);
  return_physics_hits(vm, hits.data, hits.size);
}

void physics3D_set_debug_draw(WrenVM* vm) {
  const bool on = wrenGetSlotType(vm, 2) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 2);
  if (w::Physics3D* m = physics_arg(vm)) w::physics3D_set_debug_draw(*m, on);
}

void physics3D_set_gravity(WrenVM* vm) {
  float g[3];
  w::Physics3D* m = physics_arg(vm);
  if (m && args::number(vm, 2, "x", g[0]) && args::number(vm, 3, "y", g[1]) && args::number(vm, 4, "z", g[2]) &&
      args::finite(vm, "gravity", g, 3))
    w::physics3D_set_gravity(*m, g[0], g[1], g[2]);
}

// A ray from one point to another, or a box at a centre with its edge
// lengths: two float3 Lists.
template <void (*Query)(w::Physics3D&, const f32*, const f32*, vx::Array<w::QueryHit>&)>
void query_vectors(WrenVM* vm) {
  float a[3], b[3];
  w::Physics3D* m = physics_arg(vm);
  if (!m || !args::float3(vm, 2, a, args::Elements::as_numbers) || !args::float3(vm, 3, b, args::Elements::as_numbers))
    return;
  answer(vm, [&](vx::Array<w::QueryHit>& hits) { Query(*m, a, b, hits); });
}

// Sweeps the first collider of the entity's body; the body needs one that is
// there to sweep.
void physics3D_cast_shape(WrenVM* vm) {
  w::Entity e;
  float from[3], to[3];
  if (!entity_arg(vm, 1, "entity", e)) return;
  w::Physics3D& m = w::world_find(e.world)->physics3D;
  if (!w::body_has(m, e.id)) {
    abort_fiberf(vm, "entity `%u` has no 3D body", e.id);
    return;
  }
  if (!args::float3(vm, 2, from, args::Elements::as_numbers) || !args::float3(vm, 3, to, args::Elements::as_numbers))
    return;
  answer(vm, [&](vx::Array<w::QueryHit>& hits) { w::physics3D_cast_shape(m, e.id, from, to, hits); });
}

void physics3D_query_sphere(WrenVM* vm) {
  float centre[3], radius = 0;
  w::Physics3D* m = physics_arg(vm);
  if (!m || !args::float3(vm, 2, centre, args::Elements::as_numbers) || !args::number(vm, 3, "radius", radius))
    return;
  answer(vm, [&](vx::Array<w::QueryHit>& hits) { w::physics3D_query_sphere(*m, centre, radius, hits); });
}

}  // namespace

const MethodEntry kPhysics3DMethods[] = {
    {"set_debug_draw(_,_)", physics3D_set_debug_draw},
    {"set_gravity(_,_,_,_)", physics3D_set_gravity},
    {"cast_ray(_,_,_)", query_vectors<w::physics3D_cast_ray>},
    {"cast_shape(_,_,_)", physics3D_cast_shape},
    {"query_sphere(_,_,_)", physics3D_query_sphere},
    {"query_box(_,_,_)", query_vectors<w::physics3D_query_box>},
};
const int kPhysics3DMethodCount = (int)(sizeof(kPhysics3DMethods) / sizeof(kPhysics3DMethods[0]));

}  // namespace vexa::script::world
