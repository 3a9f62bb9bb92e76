#pragma once
// Shared by the world reader fuzz targets, which keep one universe and its
// worlds for many inputs instead of making them per input (which cost far
// more than reading and building an input). After each input the targets
// clear their worlds and check that nothing the input made is left, so that
// no input runs on what an earlier one left behind: anything left aborts the
// process and the fuzzer reports the input. Records the engine keeps by
// design after their entities die (the UUID map, block addresses, the entity
// id pool) grow with every input, so the targets make everything afresh
// every kInputsPerUniverse inputs.

#include <cstdio>
#include <cstdlib>

#include "vexa.block.h"
#include "vexa.blocks.h"
#include "vexa.runtime.h"
#include "vx/array.h"
#include "vx/hash.h"
#include "vx/memory.h"
#include "world/vexa.world.h"
#include "world/vexa.world.transform.blocks.h"

namespace world_fuzz {

inline constexpr int kInputsPerUniverse = 1024;

// True for every kInputsPerUniverse-th call: the caller then makes its
// universe afresh.
inline bool time_to_renew() {
  static int inputs = 0;
  if (++inputs < kInputsPerUniverse) return false;
  inputs = 0;
  return true;
}

// Destroys every entity of the world (queued, then the destruction pass) and
// every scene with its layers, drops the transform links and changes still
// waiting for a world tick (all of dead entities by then), and frees what
// only a game's scripts would free.
inline void clear(vexa::world::World w) {
  namespace vw = vexa::world;
  vw::world_clear(w);
  vw::destruction_pass();
  vw::WorldData* data = vw::world_find(w);
  if (!data) return;
  vx::Array<vexa::ID32> scenes(vx::memory::default_allocator());
  vw::scene_get_list(w, scenes);
  for (vexa::ID32 id : scenes) vw::destroy_scene(w, id);
  vw::transform_resolve_pending_links(data->transforms, w);
  vx::Array<u32> changed(vx::memory::default_allocator());
  vw::transform_collect_changes(*data, changed);
  // The registry entries and slots of script-defined modifier types, which
  // a game's scripts free when their entities go.
  for (const auto& e : data->type_blocks._entries) {
    vx::Array<u32> entities(vx::memory::default_allocator());
    vw::modifiers_get_entities(e.value.type, entities);
    for (u32 entity : entities)
      vw::modifiers_detach_uuid(e.value.type, entity, vw::modifiers_get_uuid(e.value.type, entity), true);
  }
  for (const auto& e : data->type_blocks._entries)
    for (u32 b : {e.value.data, e.value.wrld, e.value.live}) {
      if (!b) continue;
      vx::Array<u32> slots(vx::memory::default_allocator());
      for (u32 i = 0, n = vexa::block::get_count(b); i < n; ++i)
        vx::array::push_back(slots, vexa::block::get_slot_at(b, (int)i));
      vexa::block::destroy_slots(b, slots);
    }
  // The spawn plans: a cache of prototype bytes read, kept only while the
  // bytes stay the same; made afresh so that every input reads its own.
  data->prototypes.reset();
}

[[noreturn]] inline void left_over(const char* what) {
  std::fprintf(stderr, "world fuzz: the input left %s behind after its world was cleared\n", what);
  std::abort();
}

// Aborts when the world or the universe (after clear of every world) still
// holds anything of an entity: entities, contexts, prototype instances, scenes, links, tile
// maps, data-block instances, registry entries or notes.
inline void check_empty(vexa::world::World w) {
  namespace vw = vexa::world;
  vw::WorldData* data = vw::world_find(w);
  if (!data) left_over("no world (it was destroyed)");
  if (data->entity_count != 0 || vw::world_entities(*data).size != 0) left_over("entities");
  if (vx::hash::size(data->contexts) != 0 || vx::hash::size(data->owners) != 0) left_over("entity contexts");
  if (vx::hash::size(data->prototypes.instances) != 0 || vx::hash::size(data->prototypes.trees) != 0)
    left_over("prototype instances");
  if (data->scenes.size != 0) left_over("scenes");
  if (data->transforms.pending_links.size != 0 || data->transforms.changes.size != 0) left_over("transform links");
  if (vx::hash::size(data->_tiles.attached) != 0 || vx::hash::size(data->_tiles.map_handles) != 0)
    left_over("tile maps");
  for (const auto& e : data->modifier_blocks._entries)
    if (e.value.data && vexa::blocks::instance_count(e.value.data) != 0) left_over("data-block instances");
  for (const auto& e : data->type_blocks._entries)
    for (u32 b : {e.value.data, e.value.wrld, e.value.live})
      if (b && vexa::block::get_count(b) != 0) left_over("typed-block slots");
  vw::Universe* u = vw::universe();
  const vw::ModifierRegistry& m = u->modifiers;
  if (vx::hash::size(m.instance_by_pair) != 0) {
    for (const auto& e : m.type_by_uuid._entries) std::fprintf(stderr, "world fuzz: an instance of type %08x\n", e.value);
    left_over("modifier instances");
  }
  if (vx::hash::size(m.type_by_uuid) != 0 || vx::hash::size(m.entity_by_uuid) != 0)
    left_over("modifier instance UUIDs");
  if (vx::hash::size(m.types_by_entity) != 0 || m.pending_count != 0) left_over("modifier lists of entities");
  if (vx::hash::size(u->notes) != 0) left_over("entity notes");
}

}  // namespace world_fuzz
