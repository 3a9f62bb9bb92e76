#pragma once
// Entity contexts: one instance of a context-layout scene or prototype
// (vexa.world.scene.h) living in a world. Building one creates its entities,
// appends their modifier data to the world's modifier blocks, records for
// every entity a reference UUID and the address (a path of UUIDs) that finds
// it, instantiates nested prototypes, queues automatic transform links to the
// context's root and applies the asset's overrides.
//   vexa.world.context.cpp  make_context, the scene and prototype entry
//                           points, addressed lookups and context queries
// A nested prototype whose asset is already being built further up the same
// tree is refused (it would contain itself), and nesting stops at
// kMaxContextDepth; both are logged and the rest of the context is built.

#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"
#include "world/vexa.world.modifiers.blocks.h"
#include "world/vexa.world.records.h"

namespace vexa::world {

using unique::UUID;
struct WorldData;
struct EntityLoad;
struct Entity;

enum class EntityDataContextType : u32 { none = 0, scene = 1, prototype = 2 };

// Most UUIDs in an address, and most levels of nested prototypes below a
// top-level context (each level adds one UUID to the addresses below it).
inline constexpr u32 kMaxAddressDepth = 64;
inline constexpr int kMaxContextDepth = 32;

// One entity of a context: its reference UUID (the fold of its address) and
// its address, kept in the context's `paths` from `path` on.
struct ContextEntry {
  u32 entity;
  UUID ref;
  u32 count;
  u32 path;
};

struct EntityContext {
  // Storage of the maps below: a scene of thousands of entities grows them
  // past the size where huge pages pay (declared first: it outlives them).
  LargeBlockAllocator large;
  u32 root;
  u32 parent;  // root of the enclosing context, 0 at top level
  ID32 id;     // the asset id
  EntityDataContextType type;
  UUID instance;
  UUID asset;
  vx::Hash<ContextEntry> refs;  // key(ref) -> entry, for this and every nested context
  vx::Hash<u64> keys;           // entity -> its key in refs
  vx::Array<UUID> paths;        // the entries' addresses, back to back
};

// Per half: x ^ (y + (x << 6) + (x >> 2) + 0x9e3779b97f4a7c15).
UUID uuid_combine(const UUID& x, const UUID& y);
u64 uuid_ref_key(const UUID& ref);

// Builds a context of `load` in the world; returns its root (0, logged, for a
// load without entities). `results` gets one batch per modifier block.
u32 make_context(WorldData& world, const EntityLoad& load, EntityDataContextType type, ID32 id, ID32 folder_base,
                 ID32 root_name, const UUID& instance, const UUID& asset, vx::Array<ModifierLoadResult>& results,
                 int depth);
// A top-level context of a loaded scene / prototype (a pool handle); its root, 0 when refused.
u32 create_scene_context(World w, u32 scene, vx::Array<ModifierLoadResult>& results);
u32 create_prototype_context(World w, u32 prototype, vx::Array<ModifierLoadResult>& results);

// The entity that `path` addresses inside the context rooted at root, 0 when none.
u32 entity_get_addressed(u32 root, const vx::Array<UUID>& path);
u32 entity_get_addressed(u32 root, const UUID* path, u32 count);

u32 entity_get_context(const Entity& e);
EntityDataContextType entity_get_context_type(const Entity& e);
ID32 entity_get_context_id(const Entity& e);
UUID entity_get_context_instance_uuid(const Entity& e);
u32 entity_get_context_origin(const Entity& e);
void entity_get_context_address(const Entity& e, u32 root, vx::Array<UUID>& out);
void entity_get_origin_address(const Entity& e, vx::Array<UUID>& out);
void entity_init_into_context(const Entity& e, u32 root);

// Drops what the world's contexts hold of an entity being destroyed: its
// owner entry and, for a context's root, the context record.
void context_forget_entity(WorldData& data, u32 entity);
// Frees a world's contexts (world teardown).
void contexts_free(WorldData& data);

}  // namespace vexa::world
