#pragma once
// Layered scene and prototype assets (`VEXASCNE` / `VEXAPROT` in their layered
// layout), read straight from the asset database's bytes each time they are
// used: the modifier data section (each entity's modifiers with their stored
// values), the override section (per-field changes to the entities of one
// spawned prototype instance), prototype spawning and layered scene loading.
//   vexa.world.layered.cpp  the sections, the spawner and the scene loader
// Layout (little-endian; a UUID text is 36 bytes):
//   scene:      magic, u32 T, T scrambled text bytes padded to 4, u32 n, n UUID
//               texts, n u32 names, u32 L layers {u32 id; u32 count}, a
//               modifier data section, u32 P instances {u32 entity index;
//               u32 name; u32 prototype; u32 layer} each followed by an
//               override section
//   prototype:  magic, u32 n, n UUID texts, n u32 names, a modifier data
//               section, u32 N nested instances {u32 entity index; u32 name;
//               u32 prototype; u32 reserved} each followed by an override section
//   modifier data: u32 G groups {u32 kind; u32 reserved; u32 k; k UUID slots
//               (first byte 0: none); k u32 ignored; k u32 entity indices;
//               u32 D; D bytes of instance data by kind}
//   overrides:  u32 T groups {u32 kind; u32 e entries {UUID text; u32 F fields
//               {u32 field id; u32 size; size bytes}}}
// Bad data (an index past the entity list, a wrong marker, a group whose data
// does not end where its size says, a field value whose size is not the
// field's, a count past the bytes, nesting deeper than kMaxPrototypeDepth) is
// logged and refuses the load from there on; nothing is read past the bytes.

#include "vexa.bytereader.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"

namespace vexa::world {

using World = u32;
struct WorldData;

// Built-in modifier kinds of layered data (also the registry's module types).
inline constexpr ID32 kLayeredTiles = hash32("vexa: modifier/tiles");
inline constexpr ID32 kLayeredTransform = hash32("vexa: modifier/transform");
inline constexpr ID32 kLayeredAnim = hash32("vexa: modifier/anim");
inline constexpr ID32 kLayeredText = hash32("vexa: modifier/text");
inline constexpr ID32 kLayeredMesh = hash32("vexa: modifier/mesh");
inline constexpr ID32 kLayeredValues = hash32("vexa: modifier/values");
inline constexpr ID32 kLayeredTags = hash32("vexa: modifier/tags");
inline constexpr ID32 kLayeredSprite = hash32("vexa: modifier/sprite");
inline constexpr ID32 kUserModifierMarker = hash32("vexa.user.modifier");
// Deepest nesting of prototype instances a spawn follows.
inline constexpr u32 kMaxPrototypeDepth = 32;
// The most entities one spawn or one scene load creates, nested instances
// included (setting `engine.world.max_created_entities`); past it the spawn or
// load is refused and what it made is destroyed.
inline constexpr ID32 kMaxCreatedEntitiesSetting = hash32("engine.world.max_created_entities");
inline constexpr u64 kMaxCreatedEntitiesDefault = 1u << 18;

// One result of a layered load: the scene text (block 0) or the text of a
// user modifier group with the data block's instance counts before and after.
// `text` is NUL-terminated, on the default allocator; layered_results_free
// frees the texts.
struct LayeredLoadResult {
  World world;
  u32 block;
  char* text;
  u32 first;
  u32 end;
};
void layered_results_free(vx::Array<LayeredLoadResult>& results);

// Applies a modifier data section for `entities`; false (logged) when refused.
// `clones` (optional) receives (stored UUID, fresh UUID) pairs.
bool apply_modifier_data(WorldData& data, ByteReader& reader, const vx::Array<u32>& entities,
                         const vx::Hash<u32>& uuid_map, vx::Array<LayeredLoadResult>& results,
                         vx::Array<unique::UUID>* clones);
// Applies an override section; entries whose UUID the map lacks are passed over.
bool apply_overrides(WorldData& data, ByteReader& reader, const vx::Hash<u32>& uuid_map);

// Spawns a prototype on a new root entity with a transform; the root, 0
// (logged) when refused (then nothing of it stays after the next destruction pass).
u32 prototype_spawn(World w, ID32 prototype, ID32 name, const f32 position[3], const f32 rotation_degrees[3],
                    const f32 scale[3], vx::Array<LayeredLoadResult>& results);
// Builds an instance of the prototype beneath root; appends its entities and
// their file UUIDs to the outputs. 0 (logged) when refused.
u32 spawn_prototype_instance(World w, ID32 prototype, u32 root, const vx::Array<u32>& tree, vx::Array<u32>& entities,
                             vx::Array<unique::UUID>& refs, vx::Hash<u32>& uuid_map,
                             vx::Array<LayeredLoadResult>& results);

// Loads a layered scene asset into the world as a scene of that id; false
// (logged) when refused. A refused load queues what it made for destruction.
bool scene_load(World w, ID32 scene, vx::Array<LayeredLoadResult>& results, vx::Array<unique::UUID>* clones);
bool load_scene(World w, ID32 scene, vx::Array<LayeredLoadResult>& results);
bool load_scene_as_clone(World w, ID32 scene, vx::Array<LayeredLoadResult>& results,
                         vx::Array<unique::UUID>& clones);

}  // namespace vexa::world
