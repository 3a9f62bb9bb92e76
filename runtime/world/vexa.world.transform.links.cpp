// Transform links mirrored in transform blocks: the `link` field written by
// link and unlink, pending links resolved by address, target or UUID, and
// the transform modifier kind's callbacks that turn block instances into
// transforms and carry block changes (the link among them) into them.

#include <cmath>

#include "script/vexa.script.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.set.h"
#include "vx/memory.h"
#include "world/vexa.world.context.h"
#include "world/vexa.world.h"
#include "world/vexa.world.transform.blocks.h"

namespace vexa::world {

namespace {

const char* name_of(WorldData& data, u32 e) {
  return names::get_or_unknown(entity_name_in(data, e));
}

// The target of a pending link, 0 when none is found.
u32 find_target(WorldData& data, const PendingLink& link) {
  // An address takes precedence over a direct target, and a direct target over a UUID; only the
  // first one present is tried, so an address that finds nothing does not fall back to the other
  // two.
  if (link.address) {
    vx::Array<UUID> path(vx::memory::default_scratch_allocator());
    blocks::address_get_uuids(link.address, path);
    // An address that yields no UUIDs cannot name an entity, so the search ends before any context
    // is walked.
    if (path.size == 0) return 0;
    // The asking entity's own context first, then each enclosing one.
    u32 x = link.asking;
    // Runs at most kMaxContextDepth + 2 times, so a loop in the owner chain longer than a
    // self-reference still ends.
    for (int step = 0; step <= kMaxContextDepth + 1; ++step) {
      const u32 root = vx::hash::get(data.owners, x, 0u);
      // No owner, or an entity that owns itself, marks the top of the chain. This is reached after
      // the enclosing contexts were searched in vain as well as when there was no context at all,
      // and the same message covers both.
      if (root == 0 || root == x) {
        const ID32 name = entity_name_in(data, link.asking);
        vexa::log::info("world / transform / link / pending link between `{}` (`{}` entity `{}`) failed because "
                        "there's no context to the address?\n",
                        names::get_or_unknown(name), name, link.asking);
        return 0;
      }
      // The nearest context that knows the path wins; an outer one holding the same path is not
      // consulted.
      if (const u32 t = entity_get_addressed(root, path)) return t;
      x = root;
    }
    return 0;
  }
  // Returned unchecked: transform_resolve_pending_links tests the result with entity_valid before
  // using it.
  if (link.target) return link.target;
  return entity_get_by_uuid(link.target_uuid);
}

}  // namespace

// Finds the instance of the transform block that belongs to e, or 0. The block itself is handed
// out before the instance is looked up, so a caller can receive a block together with a result of
// 0 and must test the result, not the block.
blocks::BlockInstance transform_block_instance(const WorldData& data, u32 e, blocks::BlockStruct* block) {
  const blocks::BlockStruct b = modifier_find_data_block(data, kTransformBlockType);
  if (block) *block = b;
  if (!b) return 0;
  const blocks::BlockInstance i = blocks::get_instance(b, e);
  return i && blocks::has_instance(b, i) ? i : 0;
}

// True when the entity's block holds an address of depth 1 or more. A missing world, instance or
// link field counts as no link.
bool transform_block_has_link(u32 entity) {
  WorldData* data = world_find(entity_get_world(entity));
  blocks::BlockStruct block = 0;
  const blocks::BlockInstance i = data ? transform_block_instance(*data, entity, &block) : 0;
  if (!i) return false;
  // The field is found by name here, and a negative index means this block has no such field.
  const int field = blocks::field_index(block, kTransformFieldLinkName);
  if (field < 0) return false;
  const u32 address = blocks::field_get_link(block, i, field);
  // The same depth test as in transform_block_link_changed: a nonzero address of depth 0 is an
  // emptied link, not a target.
  return address != 0 && blocks::address_depth(address) >= 1;
}

// Logs the link for every source, then mirrors it into the child's block unless the block is where
// it came from. The log therefore has to stay ahead of the early return.
void transform_link_write_block(WorldData& data, u32 child, u32 parent, TransformSource s) {
  blocks::BlockStruct block = 0;
  const blocks::BlockInstance i = transform_block_instance(data, child, &block);
  // Tested first so that the name lookups cost nothing when info logging is off.
  if (vexa::log::enabled(vexa::log::Level::info)) {
    const ID32 name = entity_name_in(data, child);
    vexa::log::info("world / transform / link / created link between `{}` (`{}` entity `{}`) and target named `{}` "
                    "(entity `{}`) with block `{}` inst `{}`\n",
                    names::get_or_unknown(name), name, child, name_of(data, parent), parent, block, i);
  }
  if (s == TransformSource::block || !i) return;
  vx::Array<UUID> path(vx::memory::default_scratch_allocator());
  entity_get_origin_address(Entity{data.handle, parent}, path);
  // A parent with an empty origin path gives address 0, which clears the field instead of leaving
  // an earlier link in it.
  const u32 address = path.size ? blocks::make_address(path) : 0;
  blocks::field_set_scalar4(block, i, kTransformFieldLink, 0, address);
}

// Clears the mirrored link by storing address 0. Block-sourced unlinks are skipped, and so are
// entities without a block instance.
void transform_unlink_write_block(WorldData& data, u32 e, TransformSource s) {
  if (s == TransformSource::block) return;
  blocks::BlockStruct block = 0;
  if (const blocks::BlockInstance i = transform_block_instance(data, e, &block))
    blocks::field_set_scalar4(block, i, kTransformFieldLink, 0, 0u);
}

// Tries each queued link once. An entry that fails is dropped, not queued again, so both
// transforms must exist by the time this runs.
void transform_resolve_pending_links(Transforms& store, World w) {
  WorldData* data = world_find(w);
  if (!data || store.pending_links.size == 0) return;
  // Taken out first: a link made here may queue more, which wait for the next pass.
  vx::Array<PendingLink> links(vx::memory::default_scratch_allocator());
  // Iterating over a copy also keeps the loop valid if linking adds to store.pending_links
  // meanwhile.
  vx::array::append(links, store.pending_links);
  store.pending_links.size = 0;
  for (const PendingLink& link : links) {
    const u32 t = find_target(*data, link);
    // Dropped without a message: the asking entity is gone, no valid target was found, or the
    // entity would be linked to itself.
    if (!entity_valid(link.asking) || !entity_valid(t) || t == link.asking) continue;
    const ID32 asking_name = entity_name_in(*data, link.asking);
    if (!store.has(link.asking)) {
      vexa::log::info("world / transform / link / pending link between `{}` (`{}` entity `{}`) and target named `{}` "
                      "(entity `{}`) failed because the entity asking has no transform (any more?)\n",
                      names::get_or_unknown(asking_name), asking_name, link.asking, name_of(*data, t), t);
      continue;
    }
    if (!store.has(t)) {
      vexa::log::info("world / transform / link / pending link between `{}` (`{}` entity `{}`) and target named `{}` "
                      "(entity `{}`) failed because the target entity has no transform (any more?)\n",
                      names::get_or_unknown(asking_name), asking_name, link.asking, name_of(*data, t), t);
      continue;
    }
    // link refuses (reported) a target that is the asking entity's own descendant.
    if (!store.link(link.asking, t, false, link.source)) continue;
    vexa::log::info("world / transform / link / resolved link between `{}` (`{}` entity `{}`) and target named `{}` "
                    "(entity `{}`)\n",
                    names::get_or_unknown(asking_name), asking_name, link.asking, name_of(*data, t), t);
  }
}

// Handles a new value of the block's link field. Address 0, which transform_unlink_write_block
// stores, is ignored; a depth of 1 or more asks for a link; a nonzero address of depth 0 asks for
// an unlink.
void transform_block_link_changed(World w, u32 e, u32 address) {
  WorldData* data = world_find(w);
  if (!data || address == 0) return;
  Transforms& store = data->transforms;
  if (blocks::address_depth(address) >= 1) {
    store.add_pending_link(PendingLink{TransformSource::block, e, UUID{}, 0, address});
    // Resolves the whole queue at once, so links queued earlier by other entities are tried, and
    // possibly dropped, here too.
    transform_resolve_pending_links(store, w);
    return;
  }
  // Emptied: the script that emptied it (when one is running) is shown.
  script::print_stack_trace();
  vexa::log::info("link changed on `{}`\n", name_of(*data, e));
  // An entity without a parent has nothing to unlink; a block-sourced unlink
  // writes nothing back.
  const TransformData* t = store.get(e);
  if (t && t->parent != 0) store.unlink(e, false, TransformSource::block);
}

// --- the transform modifier kind ------------------------------------------------------

namespace {

constexpr f64 kDegToRad = 0.017453292519943295;

// Builds the quaternion from half angles, turning about x first, then y, then z, the same order as
// glm's Euler constructor. For (90, 0, 0) hx is about 0.785, so x and w are both about 0.707 and y
// and z are 0.
Quat quat_from_degrees(const blocks::Vec3& d) {
  const f32 hx = (f32)(d.x * kDegToRad) * 0.5f, hy = (f32)(d.y * kDegToRad) * 0.5f,
            hz = (f32)(d.z * kDegToRad) * 0.5f;
  const f32 cx = std::cos(hx), cy = std::cos(hy), cz = std::cos(hz);
  const f32 sx = std::sin(hx), sy = std::sin(hy), sz = std::sin(hz);
  return Quat{sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
              cx * cy * cz + sx * sy * sz};
}

// Creates a transform for each valid entity in the set that has none yet, and acts on the pre call
// alone. Links are queued rather than resolved here, because a target later in the set has no
// transform yet and its link would be dropped.
void attach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  if (!pre) return;
  WorldData* data = world_find(w);
  if (!data || !block) return;
  const u32 n = set::count(instances);
  for (u32 k = 0; k < n; ++k) {
    const blocks::BlockInstance i = set::get(instances, k);
    const u32 e = blocks::get_handle(block, i);
    // An existing transform keeps its values; the block does not overwrite them.
    if (!entity_valid(e) || data->transforms.has(e)) continue;
    const blocks::DVec3 pos = blocks::field_get_dvec3(block, i, kTransformFieldPos);
    const blocks::Vec3 rotation = blocks::field_get_vec3(block, i, kTransformFieldRotation);
    const blocks::Vec3 scale = blocks::field_get_vec3(block, i, kTransformFieldScale);
    const u32 link = blocks::field_get_link(block, i, kTransformFieldLink);
    data->transforms.create(nullptr, e, Vec3{(f32)pos.x, (f32)pos.y, (f32)pos.z}, quat_from_degrees(rotation),
                            Vec3{scale.x, scale.y, scale.z});
    // The source is created, not block, so transform_link_write_block does not skip its write for
    // this link.
    data->transforms.add_pending_link(PendingLink{TransformSource::created, e, UUID{}, 0, link});
  }
}

// The counterpart of attach, acting on the call where pre is false. Entities whose transform is
// already gone are passed over.
void detach(World w, bool pre, blocks::BlockStruct block, u32 instances) {
  WorldData* data = world_find(w);
  if (pre || !data || !block) return;
  const u32 n = set::count(instances);
  for (u32 k = 0; k < n; ++k) {
    const u32 e = blocks::get_handle(block, set::get(instances, k));
    if (data->transforms.has(e)) data->transforms.destroy(e);
  }
}

// Carries one changed block field into the transform. The setters get TransformSource::block so
// that the store knows the value came from the block; fields with other names are ignored.
void changed(World w, ID32, blocks::BlockStruct block, blocks::BlockInstance i, i32 field, i32, bool) {
  WorldData* data = world_find(w);
  if (!data || !blocks::has_instance(block, i)) return;
  const u32 e = blocks::get_handle(block, i);
  if (!entity_valid(e) || !data->transforms.has(e)) return;
  Transforms& t = data->transforms;
  switch (blocks::field_name(block, field)) {
    case hash32("pos"): {
      const blocks::DVec3 p = blocks::field_get_dvec3(block, i, field);
      t.set_pos(e, p.x, p.y, p.z, TransformSource::block);
      break;
    }
    case hash32("rotation"): {
      const blocks::Vec3 r = blocks::field_get_vec3(block, i, field);
      // The block holds degrees while set_euler takes radians: 90 becomes about 1.5708.
      const f32 k = 0.017453292f;
      t.set_euler(e, r.x * k, r.y * k, r.z * k, TransformSource::block);
      break;
    }
    case hash32("scale"): {
      const blocks::Vec3 s = blocks::field_get_vec3(block, i, field);
      t.set_scale(e, s.x, s.y, s.z, TransformSource::block);
      break;
    }
    case hash32("link"): transform_block_link_changed(w, e, blocks::field_get_link(block, i, field)); break;
    default: break;
  }
}

}  // namespace

// Must run before transform blocks are attached, changed or detached, or those events do not reach
// the store through these callbacks.
void transform_kind_register() {
  on_modifier_attach(kTransformBlockType, attach);
  on_modifier_detach(kTransformBlockType, detach);
  on_modifier_changed(kTransformBlockType, changed);
}

}  // namespace vexa::world
