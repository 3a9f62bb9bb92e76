// Entity contexts: building a context from an EntityLoad (entities, modifier
// data, addresses, nested prototypes, automatic links, overrides), the
// addressed lookup and the context queries.

#include "world/vexa.world.context.h"

#include <algorithm>
#include <new>

#include "assets/vexa.assets.h"
#include "vexa.blocks.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.unique.h"
#include "vx/memory.h"
#include "world/vexa.world.h"
#include "world/vexa.world.scene.h"
#include "world/vexa.world.transform.blocks.h"

namespace vexa::world {

namespace {

// Added in every mix step so that zero inputs still change the result: mix(0, 0) gives this
// constant and not 0.
constexpr u64 kGolden = 0x9e3779b97f4a7c15ull;
constexpr u64 kEntityTag = 10;

// Order matters, because x is also shifted and xored while y is only added: mix(0, 1) ends in
// 7c16, mix(1, 0) in 7c54. An address therefore depends on the sequence of its UUIDs and not just
// on which ones it holds. Overflow wraps, as the arithmetic is unsigned.
u64 mix(u64 x, u64 y) { return x ^ (y + (x << 6) + (x >> 2) + kGolden); }

// Puts the tag in the upper 32 bits and the entity in the lower 32: entity 5 gives 0xA00000005.
// The cast in kEntityTag to u64 matters, since a 32-bit value could not be shifted this far. Used
// here for log lines only.
u64 script_handle(u32 e) { return (kEntityTag << 32) | e; }

const char* type_text(EntityDataContextType t) {
  return t == EntityDataContextType::scene ? "scene" : t == EntityDataContextType::prototype ? "prototype" : "none";
}

const char* name_text(ID32 id) { return names::get_or_unknown(id); }

// Contexts are keyed by their root entity, so an entity that is merely a member of a context gives
// null here.
EntityContext* context_of(const WorldData& data, u32 root) { return vx::hash::get(data.contexts, root, nullptr); }

// The prototypes being built from the top-level context down, to refuse one
// that would contain itself.
struct BuildChain {
  // Only the first `count` slots are meaningful; the rest stay uninitialised. A chain holds at
  // most the starting prototype plus one id per nesting level, kMaxContextDepth + 1 in all when
  // the build starts at depth 0, so the push in build needs no bounds check of its own.
  ID32 ids[kMaxContextDepth + 2];
  int count = 0;
  bool has(ID32 id) const { return std::find(ids, ids + count, id) != ids + count; }
};

// Files an entity under its address. The path needs at least one UUID, since path[0] seeds the
// fold unmixed and the others are combined into it from left to right. Lookups must fold in the
// same order to reach the same key.
void add_entry(EntityContext& c, u32 entity, const UUID* path, u32 count) {
  UUID ref = path[0];
  for (u32 i = 1; i < count; ++i) ref = uuid_combine(ref, path[i]);
  // The entry keeps an offset into `paths` and not a pointer, because later appends may reallocate
  // the array.
  const u32 at = c.paths.size;
  vx::array::append(c.paths, path, count);
  const u64 key = uuid_ref_key(ref);
  vx::hash::set(c.refs, key, ContextEntry{entity, ref, count, at});
  // The reverse map, entity to key, lets entity_get_context_address find an entry without knowing
  // its address.
  vx::hash::set(c.keys, entity, key);
}

// The record comes from the world's allocator by placement new, so it has to be released with an
// explicit destructor call and a deallocate on that same allocator, as context_forget_entity and
// contexts_free do. `large` is bound before the containers are made because they allocate through
// it.
EntityContext* new_context(WorldData& data) {
  void* mem = data.allocator->allocate(sizeof(EntityContext), alignof(EntityContext), __FILE__, "make_context",
                                       __LINE__);
  EntityContext* c = new (mem) EntityContext();
  c->large.bind(*data.allocator);
  c->refs = vx::Hash<ContextEntry>(c->large);
  c->keys = vx::Hash<u64>(c->large);
  c->paths = vx::Array<UUID>(c->large);
  return c;
}

// Queues the automatic link of an entity with a transform block and no link
// of its own to the context's address record.
void automatic_link(WorldData& data, u32 entity, u32 address, bool* has_transform, bool* has_link) {
  *has_transform = transform_block_instance(data, entity) != 0;
  *has_link = *has_transform && transform_block_has_link(entity);
  // An entity that brought its own link keeps it. Both flags are filled in either way for the
  // caller's log line, and without a transform has_link is false without being looked up.
  if (*has_transform && !*has_link)
    data.transforms.add_pending_link(PendingLink{TransformSource::user, entity, UUID{}, 0, address});
}

// Builds one context and, by recursion, the prototypes inside it; returns the root entity or 0.
// `results` is shared by the whole tree, so nested modifier ranges are appended to the same array.
// On return the root is recorded as its own owner, and the caller replaces that: create_context
// with 0, an enclosing build with its own root.
u32 build(WorldData& data, const EntityLoad& load, EntityDataContextType type, ID32 id, ID32 folder_base,
          ID32 root_name, const UUID& instance, const UUID& asset, vx::Array<ModifierLoadResult>& results, int depth,
          BuildChain& chain) {
  const u32 n = load.names.size;
  // The three arrays run in parallel and are indexed together below, so a length mismatch is
  // refused before any entity is made.
  if (n == 0 || load.uuids.size != n || load.folders.size != n) {
    vexa::log::error("world / load / make / the {} `{}` has no entities; refused\n", type_text(type), name_text(id));
    return 0;
  }
  vx::Allocator& scratch = vx::memory::default_scratch_allocator();
  const bool info = vexa::log::enabled(vexa::log::Level::info);
  // 1. Entities.
  vx::Array<u32> entities(scratch);
  create_entities_for_load(data, entities, load.names);
  // The first entity of a load is its root. Slot i of `entities` belongs to index i of the load
  // throughout, which is what lets stored entity indices be translated.
  const u32 root = entities.data[0];
  if (!root) return 0;
  entity_set_name(Entity{data.handle, root}, root_name);
  static const char kBlanks[] = "                              ";
  // Points into the tail of the blanks: depth 2 starts at offset 26 and leaves 4 spaces. From
  // depth 15 on the whole string is used, so the pointer never moves before its start.
  const char* indent = kBlanks + 30 - std::min(2 * depth, 30);
  if (info)
    vexa::log::info("world / load / make / {}context `{}` as `{}` with `{}` entities\n", indent, name_text(root_name),
                    name_text(id), n);
  // 4. Modifier blocks: every instance's user handle (an entity index, checked
  // when the artifact was read) becomes its entity.
  for (u32 i = 0; i < load.modifier_blocks.size; ++i) {
    const ID32 mtype = load.modifier_types.data[i];
    const blocks::BlockStruct loaded = load.modifier_blocks.data[i];
    if (info)
      vexa::log::info("world / load / make / {}  - found modifier `{}` with `{}` elements\n", indent,
                      name_text(mtype), blocks::instance_count(loaded));
    const ModifierBlocks mb = modifier_get_blocks(data.handle, mtype);
    if (!mb.data) continue;
    // The count before the append is the position of the first new instance. With 12 instances
    // before and 15 after, the result recorded below is first 12, count 3.
    const u32 first = (u32)blocks::instance_count(mb.data);
    // The copies take their entities as user handles as they are made.
    if (!blocks::append(mb.data, loaded, entities.data, n)) continue;
    const u32 count = (u32)blocks::instance_count(mb.data) - first;
    for (u32 k = 0; info && k < count; ++k) {
      const u32 e = blocks::get_handle(mb.data, blocks::get_instance_at(mb.data, (int)(first + k)));
      vexa::log::info("world / load / make / {}    - attached `{}` `{}` `{}`\n", indent, e, script_handle(e),
                      name_text(entity_get_name(Entity{data.handle, e})));
    }
    vx::array::push_back(results, ModifierLoadResult{mtype, first, count});
  }
  // 5. The context record and the automatic link target.
  EntityContext* ctx = new_context(data);
  ctx->root = root;
  // Stays 0 for a top-level context; an enclosing build fills it in once this call has returned.
  ctx->parent = 0;
  ctx->id = id;
  ctx->type = type;
  ctx->instance = instance;
  ctx->asset = asset;
  vx::hash::reserve(ctx->refs, n);
  vx::hash::reserve(ctx->keys, n);
  // Each of the load's own entities stores two UUIDs, the instance and its own. Entries copied up
  // from nested prototypes are longer and grow the array further.
  vx::array::reserve(ctx->paths, 2 * n);
  vx::hash::set(data.contexts, root, ctx);
  // Destroying an entity now looks up its owner entry and context.
  data.destroy_lookups = true;
  // Room for every entity's owner and automatic link at once: growing them
  // entry by entry would copy them over and over.
  vx::hash::reserve(data.owners, vx::hash::size(data.owners) + n);
  vx::array::reserve(data.transforms.pending_links, data.transforms.pending_links.size + n);
  // One address record, holding just the asset's UUID, is shared by all the automatic links of
  // this context.
  const u32 address = blocks::make_address(&asset, 1);
  // 6. Entries, owners, folders and automatic links.
  for (u32 i = 0; i < n; ++i) {
    const u32 e = entities.data[i];
    if (!e) continue;
    // Starting with the instance UUID keeps two instances of one prototype apart, although their
    // entities carry the same UUIDs in the load.
    const UUID path[2] = {instance, load.uuids.data[i]};
    add_entry(*ctx, e, path, 2);
    vx::hash::set(data.owners, e, root);
    entity_set_folder(Entity{data.handle, e}, join_name_ids(folder_base, load.folders.data[i]));
    // The root is not linked to itself. When this context is nested, the enclosing build queues
    // the root's link to its own root instead.
    if (e == root) continue;
    bool has_transform = false, has_link = false;
    automatic_link(data, e, address, &has_transform, &has_link);
    if (info) {
      const ID32 name = entity_get_name(Entity{data.handle, e});
      vexa::log::info("world / transform / link / automatic link between `{}` (`{}` entity `{}`) and target `{}` "
                      "(entity `{}`) - has transform `{}` - has link `{}`\n",
                      name_text(name), name, e, name_text(root_name), root, has_transform, has_link);
    }
  }
  // 7. Nested prototypes, refused when they would contain themselves or nest too deep.
  for (const PrototypeRef& ref : load.prototypes) {
    const u32 handle = assets::initialized() ? assets::get_handle(kPrototypeAssetType, ref.prototype) : 0;
    const LoadedEntityAsset* item = prototype_asset_get(handle);
    if (!item) {
      vexa::log::warn("vexa / world / scene / while loading {} `{}`, a prototype named `{}` of type `{}` was not "
                      "found by it's asset id, ignored!\n",
                      type_text(type), name_text(id), name_text(ref.name), name_text(ref.prototype));
      continue;
    }
    // The chain holds only builds still open, because each id is popped after its child returns.
    // Prototype A may therefore hold B twice side by side, but A holding B holding A is refused at
    // the inner A. Only that instance is skipped; the rest of the load is still built.
    if (chain.has(ref.prototype) || (type == EntityDataContextType::prototype && ref.prototype == id)) {
      vexa::log::error("world / load / make / the {} `{}` holds an instance of prototype `{}`, which is already "
                       "being built in this tree (it would contain itself); refused\n",
                       type_text(type), name_text(id), name_text(ref.prototype));
      continue;
    }
    if (depth + 1 > kMaxContextDepth) {
      vexa::log::error("world / load / make / prototype `{}` would nest deeper than {} levels; refused\n",
                       name_text(ref.prototype), kMaxContextDepth);
      continue;
    }
    const ID32 folder = join_name_ids(folder_base, ref.folder);
    chain.ids[chain.count++] = ref.prototype;
    // The reference's UUID becomes the child's instance UUID, so the child's place in this load is
    // part of every address below it.
    const u32 child = build(data, *item->load, EntityDataContextType::prototype, ref.prototype, folder, ref.name,
                            ref.reference, item->uuid, results, depth + 1, chain);
    --chain.count;
    // The record may have moved: the world's maps grew while the child was built.
    ctx = context_of(data, root);
    EntityContext* child_ctx = child ? context_of(data, child) : nullptr;
    if (!child_ctx) continue;
    // Replaces the folder the child's build gave its root, which had the root's own folder from
    // the load joined on; the instance sits directly in the folder of the reference.
    entity_set_folder(Entity{data.handle, child}, folder);
    // Overwrites the child's ownership of itself. This is the step that joins the contexts into
    // the chain entity_get_context_origin climbs.
    vx::hash::set(data.owners, child, root);
    child_ctx->parent = root;
    bool has_transform = false, has_link = false;
    automatic_link(data, child, address, &has_transform, &has_link);
    if (info && child != root) {
      const ID32 name = entity_get_name(Entity{data.handle, child});
      vexa::log::info("world / transform / link / automatic link between prototype instance `{}` (`{}` entity "
                      "`{}`) and target `{}` (entity `{}`) - has transform `{}` - has link `{}`\n",
                      name_text(name), name, child, name_text(root_name), root, has_transform, has_link);
    }
    // Every entry of the child, one UUID longer, in this context too.
    UUID path[kMaxAddressDepth];
    path[0] = instance;
    // The child's paths already begin with its instance UUID, so prefixing ours turns {R, u} into
    // {I, R, u}. The child collected its own children's entries while it was built, so copying
    // from direct children is enough to cover every deeper level.
    for (const auto& entry : child_ctx->refs._entries) {
      const ContextEntry& c = entry.value;
      if (c.count + 1 > kMaxAddressDepth) continue;  // depth is capped well below this
      std::copy(child_ctx->paths.data + c.path, child_ctx->paths.data + c.path + c.count, path + 1);
      add_entry(*ctx, c.entity, path, c.count + 1);
    }
  }
  // 8. Override addresses: one slot per address, 0 when it finds no live entity.
  const u32 q = load.override_addresses.size;
  // Misses are stored as 0 and not dropped, because override blocks refer to addresses by
  // position.
  vx::Array<u32> overridden(scratch);
  vx::array::reserve(overridden, q);
  if (info) vexa::log::info("world / load / make / {}  - loadng {} overrides\n", indent, q);
  for (const OverrideAddress& a : load.override_addresses) {
    if (info) vexa::log::info("world / load / make / {}    - found address starting with `{}` items\n", indent, a.count);
    // Starts from the instance UUID and folds as add_entry does, so stored override paths leave
    // the instance out.
    UUID v = instance;
    for (u32 k = 0; k < a.count && k < kMaxOverridePath; ++k) {
      v = uuid_combine(v, a.path[k]);
      if (info)
        vexa::log::info("world / load / make / {}    - {} address `{}` - combined `{}`\n", indent, k,
                        unique::uuid_to_string(a.path[k]).view(), unique::uuid_to_string(v).view());
    }
    if (info)
      vexa::log::info("world / load / make / {}    looking for entity with ref - `{}`\n", indent,
                      unique::uuid_to_string(v).view());
    const ContextEntry found = vx::hash::get(ctx->refs, uuid_ref_key(v), ContextEntry{});
    // Entries are not removed when an entity dies, so a hit still has to be checked for life.
    const u32 e = found.entity && entity_valid(found.entity) ? found.entity : 0;
    vx::array::push_back(overridden, e);
    if (!info) continue;
    if (e)
      vexa::log::info("world / load / make / {}    - found overridden entity `{}` `{}` `{}`\n", indent, e,
                      script_handle(e), name_text(entity_get_name(Entity{data.handle, e})));
    else
      vexa::log::info("world / load / make / {}    - invalid/missing override entity, invalid address from `{}`\n",
                      indent, name_text(a.label));
  }
  // 9. Override blocks onto the data blocks: a user handle outside 1..q, or
  // naming an address that found nothing, maps to no instance.
  for (u32 i = 0; i < load.override_bytes.size; ++i) {
    // Runs after the nested builds, since an address may reach into a nested prototype. Those
    // builds have applied their own overrides by then, so where both set the same data the outer
    // context's values win.
    const ModifierBlocks mb = modifier_get_blocks(data.handle, load.override_types.data[i]);
    if (!mb.data) continue;
    ByteReader reader(load.override_bytes.data[i], load.override_sizes.data[i]);
    const u32* slots = overridden.data;
    blocks::parse_onto(mb.data, &reader, [slots, q](blocks::BlockStruct block, u32 h) -> blocks::BlockInstance {
      // Handles count from 1: with q = 3, handle 2 reads slots[1], while 0 and 4 give no instance.
      return h >= 1 && h <= q && slots[h - 1] ? blocks::get_instance(block, slots[h - 1]) : 0;
    });
  }
  // 10. The listing of every entry and its address.
  if (info) {
    for (const auto& entry : ctx->refs._entries) {
      const ContextEntry& c = entry.value;
      vexa::log::info("world / load / make / {} - context `{}` `{}` tree `{}` `{}` `{}` - ref uuid `{}`\n", indent,
                      name_text(root_name), name_text(id), c.entity, script_handle(c.entity),
                      name_text(entity_get_name(Entity{data.handle, c.entity})), unique::uuid_to_string(c.ref).view());
      for (u32 k = 0; k < c.count; ++k)
        vexa::log::info("world / load / make / {}    - {} address `{}`\n", indent, k,
                        unique::uuid_to_string(ctx->paths.data[c.path + k]).view());
    }
  }
  return root;
}

// Makes a top-level context. The fresh instance UUID gives every creation its own addresses, even
// for the same asset. A scene's id is not put on the chain, which holds prototype ids only.
u32 create_context(World w, const LoadedEntityAsset* item, bool prototype, vx::Array<ModifierLoadResult>& results) {
  WorldData* data = world_lookup(w);
  if (!data) return 0;
  if (!item) {
    report(__FILE__, __LINE__, "parray::valid(*this, i)", prototype ? "no loaded prototype has that handle"
                                                                     : "no loaded scene has that handle");
    return 0;
  }
  BuildChain chain;
  if (prototype) chain.ids[chain.count++] = item->id;
  const u32 root = build(*data, *item->load, prototype ? EntityDataContextType::prototype : EntityDataContextType::scene,
                         item->id, 0, vexa::id32(prototype ? "prototype" : "scene"), unique::make_uuid(), item->uuid,
                         results, 0, chain);
  // Replaces the self-ownership left by build, so a top-level root reports no owning context.
  if (root) vx::hash::set(data->owners, root, 0u);
  return root;
}

}  // namespace

// Mixes the two halves independently, so swapping x and y gives a different UUID in general.
UUID uuid_combine(const UUID& x, const UUID& y) { return UUID{mix(x.first, y.first), mix(x.second, y.second)}; }

u64 uuid_ref_key(const UUID& ref) { return mix(ref.first, ref.second); }

// For callers that choose the instance UUID, names and depth themselves. `depth` counts towards
// kMaxContextDepth. Unlike create_context, it leaves the root recorded as its own owner, so a
// caller wanting another owner must set it afterwards.
u32 make_context(WorldData& world, const EntityLoad& load, EntityDataContextType type, ID32 id, ID32 folder_base,
                 ID32 root_name, const UUID& instance, const UUID& asset, vx::Array<ModifierLoadResult>& results,
                 int depth) {
  BuildChain chain;
  if (type == EntityDataContextType::prototype) chain.ids[chain.count++] = id;
  return build(world, load, type, id, folder_base, root_name, instance, asset, results, depth, chain);
}

u32 create_scene_context(World w, u32 scene, vx::Array<ModifierLoadResult>& results) {
  return create_context(w, scene_asset_get(scene), false, results);
}

u32 create_prototype_context(World w, u32 prototype, vx::Array<ModifierLoadResult>& results) {
  return create_context(w, prototype_asset_get(prototype), true, results);
}

// The path leaves out the root's instance UUID, because the fold starts from it. This is the form
// entity_get_context_address produces, so its output can be passed straight back with the same
// root.
u32 entity_get_addressed(u32 root, const UUID* path, u32 count) {
  WorldData* data = world_find(entity_get_world(root));
  EntityContext* c = data ? context_of(*data, root) : nullptr;
  if (!c) {
    vexa::log::warn("world / entity / addressed / can't find context for given root?\n");
    return 0;
  }
  UUID v = c->instance;
  const bool trace = vexa::log::enabled(vexa::log::Level::trace);
  for (u32 i = 0; i < count; ++i) {
    v = uuid_combine(v, path[i]);
    if (trace)
      vexa::log::trace("world / entity / addressed / - {} address `{}` - combined `{}`\n", i,
                       unique::uuid_to_string(path[i]).view(), unique::uuid_to_string(v).view());
  }
  return vx::hash::get(c->refs, uuid_ref_key(v), ContextEntry{}).entity;
}

u32 entity_get_addressed(u32 root, const vx::Array<UUID>& path) { return entity_get_addressed(root, path.data, path.size); }

// Gives the root of the context that holds the entity. For the root of a nested prototype that is
// the enclosing root, not itself; for a top-level root or an entity in no context it is 0.
u32 entity_get_context(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  return data ? vx::hash::get(data->owners, e.id, 0u) : 0;
}

// Answers for context roots only: a plain member gives `none`, and must be mapped to its root with
// entity_get_context first. The id and instance queries below work the same way.
EntityDataContextType entity_get_context_type(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  EntityContext* c = data ? context_of(*data, e.id) : nullptr;
  return c ? c->type : EntityDataContextType::none;
}

ID32 entity_get_context_id(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  EntityContext* c = data ? context_of(*data, e.id) : nullptr;
  return c ? c->id : 0;
}

UUID entity_get_context_instance_uuid(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  EntityContext* c = data ? context_of(*data, e.id) : nullptr;
  return c ? c->instance : UUID{};
}

// With an entity in prototype root p inside scene root s, the owners read p, then s, then 0, and s
// is returned. A top-level root has no owner and gives 0. The `up == r` test stops at a root that
// still owns itself.
u32 entity_get_context_origin(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  if (!data) return 0;
  u32 r = vx::hash::get(data->owners, e.id, 0u);
  // Owners form a chain up to a top-level root; the walk is bounded all the same.
  for (int steps = 0; r != 0 && steps <= kMaxContextDepth + 1; ++steps) {
    const u32 up = vx::hash::get(data->owners, r, 0u);
    if (up == 0 || up == r) break;
    r = up;
  }
  return r;
}

void entity_get_context_address(const Entity& e, u32 root, vx::Array<UUID>& out) {
  WorldData* data = world_lookup(e.world);
  EntityContext* c = data ? context_of(*data, root) : nullptr;
  if (!c) return;
  const u64 key = vx::hash::get(c->keys, e.id, 0ull);
  const ContextEntry entry = vx::hash::get(c->refs, key, ContextEntry{});
  // An entity unknown to this context finds an empty entry and leaves `out` untouched. A path of
  // fewer than two UUIDs would have nothing left once the instance is dropped.
  if (!entity_valid(entry.entity) || entry.count < 2) return;
  // Drops the leading instance UUID, so {I, R, u} is appended as {R, u}. What `out` already holds
  // is kept.
  vx::array::append(out, c->paths.data + entry.path + 1, entry.count - 1);
}

void entity_get_origin_address(const Entity& e, vx::Array<UUID>& out) {
  u32 origin = entity_get_context_origin(e);
  // A top-level root has no origin above it but does have an entry in its own context, so it is
  // addressed from itself. An entity outside any context keeps origin 0 and appends nothing.
  if (origin == 0 && entity_get_context_type(e) != EntityDataContextType::none) origin = e.id;
  entity_get_context_address(e, origin, out);
}

// Adds an entity made outside a load to an existing context, under its own UUID. Only root's
// context gains the entry; enclosing contexts hold copies taken while they were built.
void entity_init_into_context(const Entity& e, u32 root) {
  WorldData* data = world_lookup(e.world);
  EntityContext* c = data ? context_of(*data, root) : nullptr;
  if (!c) return;
  const UUID path[2] = {c->instance, entity_get_uuid(e)};
  add_entry(*c, e.id, path, 2);
  vx::hash::set(data->owners, e.id, root);
  data->destroy_lookups = true;
}

// Drops the owner entry and, when the entity is a context root, frees the context. Address entries
// naming the entity in other contexts stay behind, which is why lookups there test entity_valid.
void context_forget_entity(WorldData& data, u32 entity) {
  vx::hash::remove(data.owners, entity);
  EntityContext* c = context_of(data, entity);
  if (!c) return;
  // Unregistered before it is destroyed, so the map never holds a pointer to a freed context.
  vx::hash::remove(data.contexts, entity);
  c->~EntityContext();
  data.allocator->deallocate(c);
}

// Releases every context while the map can still be walked, then replaces both maps with empty
// ones so that no freed pointer stays reachable.
void contexts_free(WorldData& data) {
  for (const auto& entry : data.contexts._entries) {
    EntityContext* c = entry.value;
    c->~EntityContext();
    data.allocator->deallocate(c);
  }
  data.contexts = vx::Hash<EntityContext*>();
  data.owners = vx::Hash<u32>();
}

}  // namespace vexa::world
