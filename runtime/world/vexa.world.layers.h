#pragma once
// Scenes and layers: a world keeps a list of scenes, each with named layers
// that group entities. Bookkeeping only: an entity belongs to its world
// whether or not a layer lists it, and removing a scene record destroys no
// entity (scene_unload queues them).
//   vexa.world.layers.cpp  scene and layer records and their operations
// A scene's entity-layer map always names a layer the scene has: destroying a
// layer drops its entities from the map, renaming one moves them to the new id.

#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"

namespace vexa::world {

using World = u32;

struct Layer {
  ID32 id;
  ID32 scene;
  World world;
  vx::Array<u32> entities;
};

struct Scene {
  ID32 id;
  World world;
  vx::Array<ID32> layer_ids;  // creation order
  vx::Hash<ID32> entity_layers;  // entity -> the layer of this scene that lists it
  vx::Hash<Layer*> layers;
};

bool create_scene(World w, ID32 id);
i32 scene_index(World w, ID32 id);
bool scene_exists(World w, ID32 id);
void destroy_scene(World w, ID32 id);
void scene_get_list(World w, vx::Array<ID32>& out);
void layer_get_list(World w, ID32 scene, vx::Array<ID32>& out);
void scene_set_id(World w, ID32 id, ID32 new_id);
void scene_unload(World w, ID32 id);
// The scene record, null when absent.
Scene* scene_get(World w, ID32 id);

// Layers of a scene. Each refuses (reported, false) a missing scene or layer,
// and create a layer id the scene has already.
Layer* layer_create(World w, ID32 scene, ID32 id);
bool layer_destroy(World w, ID32 scene, ID32 id);
bool layer_set_id(World w, ID32 scene, ID32 id, ID32 new_id);
// Adds the entity to the layer (moving it out of another layer of the scene).
bool layer_add_entity(World w, ID32 scene, ID32 id, u32 entity);
bool layer_remove_entity(World w, ID32 scene, ID32 id, u32 entity);
// The layer of the scene that lists the entity, 0 when none.
ID32 layer_of(World w, ID32 scene, u32 entity);
void layer_entities(World w, ID32 scene, ID32 id, vx::Array<u32>& out);

// Frees every scene and layer record of a world being destroyed (entities stay).
struct WorldData;
void scenes_free(WorldData& data);
// Allocation of a scene record with the given tag (layered loading uses its own).
Scene* scene_make(WorldData& data, ID32 id, const char* tag);
Layer* layer_make(WorldData& data, Scene& scene, ID32 id, const char* tag);

}  // namespace vexa::world
