// Scene and layer records of a world, and the operations over them.

#include "world/vexa.world.layers.h"

#include <new>

#include "vx/memory.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {

// The record was built with placement new, so its destructor is run by hand to give up the entity
// list, and then the block is returned. `a` must be the allocator that layer_make took the block
// from, the world's own.
void free_layer(vx::Allocator& a, Layer* layer) {
  layer->~Layer();
  a.deallocate(layer);
}

// Layers are freed through the map, so this has to happen before the scene's destructor takes the
// map down. The caller removes the scene from the world's list itself.
void free_scene(vx::Allocator& a, Scene* scene) {
  for (const auto& entry : scene->layers._entries) free_layer(a, entry.value);
  scene->~Scene();
  a.deallocate(scene);
}

// Removes the scene pointer at index i, keeping the order of the others.
void remove_at(vx::Array<Scene*>& scenes, u32 i) {
  // Closes the gap by shifting: removing index 1 of [A, B, C] moves C to index 1 and leaves size
  // 2. `i` must be below the size.
  for (u32 k = i + 1; k < scenes.size; ++k) scenes.data[k - 1] = scenes.data[k];
  --scenes.size;
}

// Takes out the first match and keeps the order of the rest. False means the value was not listed,
// which layer_remove_entity passes on to its caller.
bool remove_value(vx::Array<u32>& list, u32 value) {
  for (u32 i = 0; i < list.size; ++i) {
    if (list.data[i] != value) continue;
    for (u32 k = i + 1; k < list.size; ++k) list.data[k - 1] = list.data[k];
    --list.size;
    return true;
  }
  return false;
}

// The scene, reported as a refused call when absent.
Scene* scene_or_report(World w, ID32 id) {
  Scene* s = scene_get(w, id);
  // A missing world also gives a null scene, but it is not reported here as a missing scene.
  if (!s && world_find(w)) report(__FILE__, __LINE__, "scene_idx != -1", "unable to find scene in world with the given id");
  return s;
}

// At most one of the two reports is made: when the scene is absent, scene_or_report has dealt with
// it and the layer test is skipped.
Layer* layer_or_report(World w, ID32 scene, ID32 id) {
  Scene* s = scene_or_report(w, scene);
  Layer* layer = s ? vx::hash::get(s->layers, id, nullptr) : nullptr;
  if (s && !layer) report(__FILE__, __LINE__, "layer", "unable to find layer in scene with the given id");
  return layer;
}

}  // namespace

// Does not test for an existing id; create_scene does that first, and other callers must do the
// same if they need ids to be unique.
Scene* scene_make(WorldData& data, ID32 id, const char* tag) {
  vx::Allocator& a = *data.allocator;
  void* mem = a.allocate(sizeof(Scene), alignof(Scene), __FILE__, tag, __LINE__);
  // The entity-layer map and the layers' lists grow with the scene: the store heap holds them.
  vx::Allocator& heap = detail::g_universe ? detail::g_universe->heap : a;
  Scene* s = new (mem) Scene{id, data.handle, vx::Array<ID32>(a), vx::Hash<ID32>(heap), vx::Hash<Layer*>(a)};
  vx::array::push_back(data.scenes, s);
  return s;
}

// Enters the layer in both the ordered id list and the map, which have to agree. The id must be
// new to the scene, because the map holds one pointer per id and free_scene reaches layers through
// it.
Layer* layer_make(WorldData& data, Scene& scene, ID32 id, const char* tag) {
  vx::Allocator& a = *data.allocator;
  void* mem = a.allocate(sizeof(Layer), alignof(Layer), __FILE__, tag, __LINE__);
  vx::Allocator& heap = detail::g_universe ? detail::g_universe->heap : a;
  Layer* layer = new (mem) Layer{id, scene.id, data.handle, vx::Array<u32>(heap)};
  vx::array::push_back(scene.layer_ids, id);
  vx::hash::set(scene.layers, id, layer);
  return layer;
}

bool create_scene(World w, ID32 id) {
  WorldData* data = world_lookup(w);
  if (!data) return false;
  if (scene_index(w, id) != -1) {
    report(__FILE__, __LINE__, "scene_index(w, id) == -1", "a scene with this id exists in the world");
    return false;
  }
  scene_make(*data, id, "create_scene");
  return true;
}

// The index holds until a scene is removed, since later scenes then move down by one. A missing
// world and a missing scene both give -1.
i32 scene_index(World w, ID32 id) {
  WorldData* data = world_lookup(w);
  if (!data) return -1;
  for (u32 i = 0; i < data->scenes.size; ++i)
    if (data->scenes.data[i]->id == id) return (i32)i;
  return -1;
}

bool scene_exists(World w, ID32 id) { return scene_index(w, id) >= 0; }

Scene* scene_get(World w, ID32 id) {
  WorldData* data = world_find(w);
  if (!data) return nullptr;
  for (Scene* s : data->scenes)
    if (s->id == id) return s;
  return nullptr;
}

void destroy_scene(World w, ID32 id) {
  WorldData* data = world_lookup(w);
  const i32 i = data ? scene_index(w, id) : -1;
  if (i < 0) return;
  Scene* s = data->scenes.data[i];
  // The pointer leaves the list before the record is freed, so the list does not hold a dead
  // scene.
  remove_at(data->scenes, (u32)i);
  free_scene(*data->allocator, s);
}

void scene_get_list(World w, vx::Array<ID32>& out) {
  WorldData* data = world_lookup(w);
  if (!data) return;
  for (const Scene* s : data->scenes) vx::array::push_back(out, s->id);
}

void layer_get_list(World w, ID32 scene, vx::Array<ID32>& out) {
  if (Scene* s = scene_or_report(w, scene)) vx::array::append(out, s->layer_ids);
}

void scene_set_id(World w, ID32 id, ID32 new_id) {
  if (Scene* s = scene_or_report(w, id)) s->id = new_id;
}

void scene_unload(World w, ID32 id) {
  WorldData* data = world_lookup(w);
  Scene* s = data ? scene_or_report(w, id) : nullptr;
  if (!s) return;
  // Queues entities while the layer lists still exist. Entities that no layer of this scene lists
  // are not queued.
  for (const auto& entry : s->layers._entries)
    for (const u32 e : entry.value->entities)
      destroy_queue_add(*data, e);
  for (u32 i = 0; i < data->scenes.size; ++i)
    if (data->scenes.data[i] == s) remove_at(data->scenes, i);
  free_scene(*data->allocator, s);
}

Layer* layer_create(World w, ID32 scene, ID32 id) {
  WorldData* data = world_lookup(w);
  Scene* s = data ? scene_or_report(w, scene) : nullptr;
  if (!s) return nullptr;
  if (vx::hash::has(s->layers, id)) {
    report(__FILE__, __LINE__, "!layer", "a layer with this id exists in the scene");
    return nullptr;
  }
  return layer_make(*data, *s, id, "create_layer");
}

bool layer_destroy(World w, ID32 scene, ID32 id) {
  WorldData* data = world_lookup(w);
  Layer* layer = data ? layer_or_report(w, scene, id) : nullptr;
  if (!layer) return false;
  // Not null here: layer_or_report has just found the same scene.
  Scene* s = scene_get(w, scene);
  // The map forgets the layer's entities: they belong to no layer now.
  for (const u32 e : layer->entities)
    if (vx::hash::get(s->entity_layers, e, (ID32)0) == id) vx::hash::remove(s->entity_layers, e);
  for (u32 i = 0; i < s->layer_ids.size; ++i) {
    if (s->layer_ids.data[i] != id) continue;
    for (u32 k = i + 1; k < s->layer_ids.size; ++k) s->layer_ids.data[k - 1] = s->layer_ids.data[k];
    --s->layer_ids.size;
    break;
  }
  vx::hash::remove(s->layers, id);
  free_layer(*data->allocator, layer);
  return true;
}

bool layer_set_id(World w, ID32 scene, ID32 id, ID32 new_id) {
  Layer* layer = layer_or_report(w, scene, id);
  if (!layer) return false;
  Scene* s = scene_get(w, scene);
  // Must come before the duplicate test, which would find the layer itself under its own id and
  // refuse.
  if (new_id == id) return true;
  if (vx::hash::has(s->layers, new_id)) {
    report(__FILE__, __LINE__, "!layer", "a layer with this id exists in the scene");
    return false;
  }
  layer->id = new_id;
  vx::hash::remove(s->layers, id);
  vx::hash::set(s->layers, new_id, layer);
  for (ID32& l : s->layer_ids)
    if (l == id) l = new_id;
  // The layer's entities move with it, so none stays listed under the old id.
  for (const u32 e : layer->entities) vx::hash::set(s->entity_layers, e, new_id);
  return true;
}

// Moves rather than copies: if entity 7 is in layer A and is added to B, it leaves A's list, joins
// B's, and the map entry for 7 changes from A to B.
bool layer_add_entity(World w, ID32 scene, ID32 id, u32 entity) {
  Layer* layer = layer_or_report(w, scene, id);
  if (!layer) return false;
  Scene* s = scene_get(w, scene);
  const ID32 old = vx::hash::get(s->entity_layers, entity, (ID32)0);
  // Adding an entity to its current layer succeeds without a second push, so the list gains no
  // duplicate.
  if (old == id) return true;
  if (Layer* from = old ? vx::hash::get(s->layers, old, nullptr) : nullptr) remove_value(from->entities, entity);
  vx::array::push_back(layer->entities, entity);
  vx::hash::set(s->entity_layers, entity, id);
  return true;
}

bool layer_remove_entity(World w, ID32 scene, ID32 id, u32 entity) {
  Layer* layer = layer_or_report(w, scene, id);
  if (!layer) return false;
  Scene* s = scene_get(w, scene);
  if (!remove_value(layer->entities, entity)) return false;
  if (vx::hash::get(s->entity_layers, entity, (ID32)0) == id) vx::hash::remove(s->entity_layers, entity);
  return true;
}

// Asks quietly: an absent scene gives 0 without a report, the same answer as an entity in no
// layer.
ID32 layer_of(World w, ID32 scene, u32 entity) {
  Scene* s = scene_get(w, scene);
  return s ? vx::hash::get(s->entity_layers, entity, (ID32)0) : 0;
}

void layer_entities(World w, ID32 scene, ID32 id, vx::Array<u32>& out) {
  if (Layer* layer = layer_or_report(w, scene, id)) vx::array::append(out, layer->entities);
}

void scenes_free(WorldData& data) {
  for (Scene* s : data.scenes) free_scene(*data.allocator, s);
  // The freed pointers are dropped so that later lookups on this world find no scenes.
  vx::array::clear(data.scenes);
}

}  // namespace vexa::world
