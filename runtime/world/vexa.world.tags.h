#pragma once
// The tags modifier: ID32 tags on entities, kept in both directions per world
// (`Tags`, a WorldData member): each entity's tag list and each tag's entity
// list. Every tag list is also an instance of `vexa: modifier/tags` in the
// modifier registry.
//   vexa.world.tags.cpp  the store and the world operations
// A tag that was ever added in a world keeps its (possibly empty) entity list
// until the world goes. Calls that break a precondition (a second create, an
// add on an entity without tags) are reported and refused.

#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"
#include "world/vexa.world.records.h"

namespace vexa::world {

struct Entity;
using World = u32;

inline constexpr ID32 kTagsModifier = hash32("vexa: modifier/tags");

struct Tags {
  void init(vx::Allocator& allocator);
  // Frees every list (world teardown) and the maps; the registry is not touched.
  void destroy_store();
  void reset();

  bool has(u32 e) const { return vx::hash::has(by_entity, e); }
  // `uuid` (optional) is the registry instance's UUID, else a fresh one is drawn.
  bool create(u32 e, const unique::UUID* uuid = nullptr);
  bool add(u32 e, ID32 tag);
  bool remove(u32 e, ID32 tag);
  void destroy(u32 e);

  vx::Hash<vx::Array<ID32>*> by_entity;  // entity -> its tags
  vx::Hash<vx::Array<u32>*> by_tag;      // tag -> its entities
  // (tag << 32 | entity) -> the entity's place in the tag's entity list, so
  // that taking an entity out never searches a long list.
  vx::Hash<u32> places;
  void leave(u32 e, ID32 tag);
  vx::Allocator* allocator = nullptr;
  // Room for n more entities' tag lists in bulk (a load).
  void reserve(u32 n);
  // The entities' tag lists (their headers and first few tags).
  RecordSlab list_slab;
};

bool create_tags(const Entity& e);
void destroy_tags(const Entity& e);
bool tags_add(const Entity& e, ID32 tag);
bool tags_remove(const Entity& e, ID32 tag);
void tags_clear(const Entity& e);
bool tags_has(const Entity& e);
bool tags_has_tag(const Entity& e, ID32 tag);
// The number of tags the entity carries (0 without tags).
u32 tags_count(const Entity& e);
void tags_list(const Entity& e, vx::Array<ID32>& out);
// Replaces out with the tag's entities; out stays untouched when the tag was
// never added in the world.
void tags_list_entities(World w, ID32 tag, vx::Array<u32>& out);

}  // namespace vexa::world
