#pragma once
// The prototype modifier: every spawned prototype instance is recorded on its
// root entity (its prototype asset id, its entities and each entity's UUID in
// the prototype file), and every spawned entity records its tree, the chain
// of instance roots above it. Destroying a root destroys its instance.
//   vexa.world.prototype.cpp  the store, its records and trees
// Calls on an entity without a record answer empty (0, nothing appended).

#include "parray.h"
#include "vexa.types.h"
#include "vexa.unique.h"
#include "vx/array.h"
#include "vx/hash.h"
#include "world/vexa.world.records.h"

namespace vexa::world {

struct Entity;
struct WorldData;
// What spawning one prototype needs from its bytes, read and checked once
// (vexa.world.layered.cpp).
struct SpawnPlan;
void spawn_plan_free(vx::Allocator& allocator, SpawnPlan* plan);

inline constexpr ID32 kPrototypeModifier = hash32("vexa: modifier/prototype");

struct PrototypeInstance {
  u32 world;
  ID32 type;  // prototype asset id, 0 until set
  vx::Array<u32>* entities;
  vx::Array<unique::UUID>* refs;  // same order and length as entities
};

struct Prototypes {
  void init(vx::Allocator& allocator);
  // Frees every record's arrays and every tree (world teardown), then the store.
  void reset();
  void destroy_store();

  vx::Hash<u32> instances;  // root entity -> record handle
  parray<PrototypeInstance> records;
  vx::Hash<vx::Array<u32>*> trees;  // entity -> its tree
  vx::Allocator* allocator = nullptr;
  // The trees' array headers.
  RecordSlab tree_headers;
  // Prototype asset id -> its spawn plan, made at its first spawn in the world.
  vx::Hash<SpawnPlan*> plans;
};

// Creates e's record (and a default transform when e has none); false
// (reported) when e already carries one.
bool create_prototype(const Entity& e);
// Destroys every entity of e's instance (last to first, passing `out` on) and
// removes the record.
void prototype_destroy(const Entity& e, vx::Array<u32>* out);
bool prototype_has(const Entity& e);
void prototype_set_type(const Entity& e, ID32 type);
ID32 prototype_get_type(const Entity& e);
void prototype_set_entities(const Entity& e, const vx::Array<u32>& entities);
void prototype_set_refs(const Entity& e, const vx::Array<unique::UUID>& refs);
void prototype_entity_list(const Entity& e, vx::Array<u32>& out);
void prototype_refs_list(const Entity& e, vx::Array<unique::UUID>& out);
u32 prototype_get_ref(const Entity& root, const unique::UUID& uuid);
unique::UUID prototype_get_ref_of(const Entity& root, u32 entity);
void prototype_get_named(const Entity& root, ID32 name, vx::Array<u32>& out);
void prototype_set_tree(const Entity& e, const vx::Array<u32>& tree);
// prototype_set_tree for each of the world's entities (the tree map grown once).
void prototype_set_trees(WorldData& data, const u32* entities, u32 count, const vx::Array<u32>& tree);
void prototype_get_tree(const Entity& e, vx::Array<u32>& out);
void prototype_remove_tree(const Entity& e);

}  // namespace vexa::world
