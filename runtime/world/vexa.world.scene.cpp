// The context-layout reader of scene and prototype artifacts, the pools of
// loaded assets and their loaders, and the scrambled text of a layered scene.

#include "world/vexa.world.scene.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "assets/vexa.assets.h"
#include "assets/vexa.assets.pad.h"
#include "vexa.blocks.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.unique.h"
#include "vx/memory.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {

// The reader of one artifact: every read is checked against the bytes left,
// and the first refusal is logged once with what was being read.
struct LoadReader {
  ByteReader r;
  const char* kind;
  bool ok = true;

  bool fail(const char* what) {
    if (ok) vexa::log::error("world / {} / load / the artifact is malformed or truncated at byte {}: {}; refused\n",
                             kind, r.offset, what);
    ok = false;
    return false;
  }
  bool u32_(u32& out, const char* what) { return ok && (r.read(out) || fail(what)); }
  // A count of items of at least `min_item` bytes each: refused when the bytes
  // left cannot hold that many, before anything is reserved for them.
  bool count(u32& out, u64 min_item, const char* what) {
    if (!u32_(out, what)) return false;
    if ((u64)out * min_item > r.remaining()) return fail(what);
    return true;
  }
  // A string's ID32 (0 for an optional string of length < 1).
  bool string(ID32& out, bool required, const char* what) {
    i32 length = 0;
    if (!ok || !r.read(length)) return fail(what);
    if (length < 1) {
      out = required ? vexa::id32("", 0) : 0;
      return true;
    }
    const u64 step = ((u64)length + 3) & ~u64(3);
    if (!r.has(step)) return fail(what);
    out = vexa::id32((const char*)r.cursor(), (u32)length);
    r.skip(step);
    return true;
  }
  bool uuid(UUID& out, const char* what) {
    if (!ok || !r.has(kUuidTextLength)) return fail(what);
    out = unique::uuid_from_string(std::string_view((const char*)r.cursor(), kUuidTextLength));
    r.skip(kUuidTextLength);
    return true;
  }
  // An i32 size and that many bytes (plus padding) at the cursor.
  bool sized(const u8*& bytes, u32& size, const char* what) {
    i32 n = 0;
    if (!ok || !r.read(n)) return fail(what);
    const u64 step = ((u64)(n < 0 ? 0 : n) + 3) & ~u64(3);
    if (n < 0 || !r.has(step)) return fail(what);
    bytes = r.cursor();
    size = (u32)n;
    r.skip(step);
    return true;
  }
};

// A compiled block of exactly `size` bytes whose instances carry distinct
// user handles in 1..limit (an entity has one instance of a modifier: a
// second one would be found by no entity once built into a world); 0 when
// refused. `unknown` is set for a block whose type the block store does not
// know (stepped over, not an error of the artifact). `seen` holds limit + 1
// zero bytes, shared by the artifact's blocks and zero again on return.
blocks::BlockStruct read_block(const u8* bytes, u32 size, u32 limit, vx::Array<u8>& seen, bool* unknown) {
  *unknown = false;
  ByteReader sub(bytes, size);
  const blocks::BlockStruct block = blocks::read_compiled(&sub);
  if (!block) {
    *unknown = sub.offset == size && size != 0;
    return 0;
  }
  bool ok = sub.offset == size;
  const int n = blocks::instance_count(block);
  int marked = 0;
  for (; ok && marked < n; ++marked) {
    const u32 h = blocks::get_handle(block, blocks::get_instance_at(block, marked));
    ok = h >= 1 && h <= limit && !seen.data[h];
    if (!ok) break;
    seen.data[h] = 1;
  }
  for (int i = 0; i < marked; ++i) seen.data[blocks::get_handle(block, blocks::get_instance_at(block, i))] = 0;
  if (ok) return block;
  blocks::destroy(block);
  return 0;
}

template <typename T>
void bind(vx::Array<T>& a) {
  a = vx::Array<T>(vx::memory::default_allocator());
}

bool read_body(LoadReader& in, EntityLoad& load) {
  // Section 1: entities (at least 44 bytes each).
  u32 n = 0;
  if (!in.count(n, 12 + kUuidTextLength, "entity count")) return false;
  if (n == 0) return in.fail("an artifact needs at least its root entity");
  vx::array::reserve(load.names, n);
  vx::array::reserve(load.folders, n);
  vx::array::reserve(load.uuids, n);
  for (u32 i = 0; i < n; ++i) {
    ID32 name = 0, folder = 0;
    UUID uuid;
    if (!in.string(name, false, "entity name") || !in.uuid(uuid, "entity UUID") ||
        !in.string(folder, false, "entity folder"))
      return false;
    vx::array::push_back(load.names, name);
    vx::array::push_back(load.uuids, uuid);
    vx::array::push_back(load.folders, folder);
  }
  // Section 2: modifier blocks.
  u32 m = 0;
  if (!in.count(m, 8, "modifier block count")) return false;
  // One mark per entity, for the blocks' check that no entity has two instances.
  vx::Array<u8> seen(vx::memory::default_allocator());
  if (m > 0) {
    vx::array::resize(seen, n + 1);
    std::memset(seen.data, 0, (size_t)n + 1);
  }
  for (u32 i = 0; i < m; ++i) {
    ID32 type = 0;
    const u8* bytes = nullptr;
    u32 size = 0;
    if (!in.string(type, true, "modifier type") || !in.sized(bytes, size, "modifier block")) return false;
    bool unknown = false;
    const blocks::BlockStruct block = read_block(bytes, size, n, seen, &unknown);
    if (!block) {
      if (!unknown) return in.fail("a modifier block is not a compiled block of the artifact's entities");
      vexa::log::warn("world / {} / load / no block schema has the modifier type `{}`; its block is skipped\n",
                      in.kind, names::get_or_unknown(type));
      continue;
    }
    vx::array::push_back(load.modifier_types, type);
    vx::array::push_back(load.modifier_blocks, block);
  }
  // Section 3: prototype references (at least 48 bytes each).
  u32 p = 0;
  if (!in.count(p, 12 + kUuidTextLength, "prototype reference count")) return false;
  vx::array::reserve(load.prototypes, p);
  for (u32 i = 0; i < p; ++i) {
    PrototypeRef ref{};
    if (!in.string(ref.prototype, true, "prototype asset id") || !in.string(ref.name, false, "prototype name") ||
        !in.uuid(ref.reference, "prototype reference UUID") || !in.string(ref.folder, false, "prototype folder"))
      return false;
    vx::array::push_back(load.prototypes, ref);
  }
  // Section 4: override addresses.
  u32 q = 0;
  if (!in.count(q, 8, "override address count")) return false;
  vx::array::reserve(load.override_addresses, q);
  for (u32 i = 0; i < q; ++i) {
    OverrideAddress a{};
    if (!in.string(a.label, true, "override label") || !in.u32_(a.count, "override address length")) return false;
    if (a.count > kMaxOverridePath) return in.fail("an override address holds more than 32 UUIDs");
    for (u32 k = 0; k < a.count; ++k)
      if (!in.uuid(a.path[k], "override address UUID")) return false;
    vx::array::push_back(load.override_addresses, a);
  }
  // Section 5: override blocks, kept as bytes.
  u32 r = 0;
  if (!in.count(r, 8, "override block count")) return false;
  for (u32 i = 0; i < r; ++i) {
    ID32 type = 0;
    const u8* bytes = nullptr;
    u32 size = 0;
    if (!in.string(type, true, "override type") || !in.sized(bytes, size, "override block")) return false;
    u8* copy = (u8*)vx::memory::default_allocator().allocate(size ? size : 1, 8, __FILE__, "entity_load_read",
                                                             __LINE__);
    if (size) std::memcpy(copy, bytes, size);
    vx::array::push_back(load.override_types, type);
    vx::array::push_back(load.override_bytes, copy);
    vx::array::push_back(load.override_sizes, size);
  }
  if (in.r.remaining() != 0) return in.fail("bytes follow the last section");
  return true;
}

parray<LoadedEntityAsset>* pool(bool prototype) {
  Universe* u = detail::g_universe;
  if (!u) return nullptr;
  return prototype ? &u->loaded_prototypes : &u->loaded_scenes;
}

void load_all(bool prototype, ID32 type, vx::Array<ID32>& ids) {
  for (const ID32 id : ids) {
    u64 length = 0;
    char* bytes = assets::get_data(type, id, &length);
    if (!bytes) {
      vexa::log::error("world / {} / load / no bytes for `{}`; skipped\n", prototype ? "prototype" : "scene",
                       names::get_or_unknown(id));
      continue;
    }
    entity_asset_load(prototype, id, bytes, length);
    std::free(bytes);
  }
}

}  // namespace

EntityLoad::EntityLoad() {
  bind(names);
  bind(folders);
  bind(uuids);
  bind(modifier_types);
  bind(modifier_blocks);
  bind(prototypes);
  bind(override_addresses);
  bind(override_types);
  bind(override_bytes);
  bind(override_sizes);
}

EntityLoad* entity_load_read(const void* bytes, u64 length, bool prototype, UUID* asset_uuid) {
  LoadReader in{ByteReader(bytes, length), prototype ? "prototype" : "scene"};
  char magic[8];
  if (!in.r.bytes(magic, 8) || std::memcmp(magic, prototype ? kPrototypeMagic : kSceneMagic, 8) != 0) {
    in.fail(prototype ? "it does not begin with VEXAPROT" : "it does not begin with VEXASCNE");
    return nullptr;
  }
  UUID uuid;
  if (!in.uuid(uuid, "asset UUID")) return nullptr;
  void* mem = vx::memory::default_allocator().allocate(sizeof(EntityLoad), alignof(EntityLoad), __FILE__,
                                                       "entity_load_read", __LINE__);
  EntityLoad* load = new (mem) EntityLoad();
  if (!read_body(in, *load)) {
    entity_load_destroy(load);
    return nullptr;
  }
  if (asset_uuid) *asset_uuid = uuid;
  return load;
}

void entity_load_destroy(EntityLoad* load) {
  if (!load) return;
  for (u8* b : load->override_bytes) vx::memory::default_allocator().deallocate(b);
  // The modifier blocks read into the block store are the load's own.
  if (blocks::state())
    for (const blocks::BlockStruct b : load->modifier_blocks) blocks::destroy(b);
  load->~EntityLoad();
  vx::memory::default_allocator().deallocate(load);
}

u32 entity_asset_load(bool prototype, ID32 id, const void* bytes, u64 length) {
  parray<LoadedEntityAsset>* items = pool(prototype);
  if (!items) return 0;
  UUID uuid;
  EntityLoad* load = entity_load_read(bytes, length, prototype, &uuid);
  if (!load) {
    vexa::log::error("world / {} / load / `{}` was refused\n", prototype ? "prototype" : "scene",
                     names::get_or_unknown(id));
    return 0;
  }
  if (!pool_has_room(items->can_add(), prototype ? "loaded prototype" : "loaded scene")) {
    entity_load_destroy(load);
    return 0;
  }
  const u32 handle = items->add(LoadedEntityAsset{0, id, uuid, load});
  items->get(handle).handle = handle;
  if (assets::initialized()) assets::set_handle(prototype ? kPrototypeAssetType : kSceneAssetType, id, handle);
  if (prototype)
    vexa::log::info("world / prototype / load / loading prototype with id {} prototype {}\n",
                    names::get_or_unknown(id), handle);
  else
    vexa::log::info("world / scene / load / loading scene with id {} scene {}\n", names::get_or_unknown(id), handle);
  return handle;
}

void scene_loader(ID32 type, vx::Array<ID32>&, vx::Array<ID32>& artifact_ids) { load_all(false, type, artifact_ids); }

void prototype_loader(ID32 type, vx::Array<ID32>&, vx::Array<ID32>& artifact_ids) {
  load_all(true, type, artifact_ids);
}

void mark_only_loader(ID32 type, vx::Array<ID32>&, vx::Array<ID32>& artifact_ids) {
  for (const ID32 id : artifact_ids) assets::set_handle(type, id, id);
}

const LoadedEntityAsset* scene_asset_get(u32 handle) {
  parray<LoadedEntityAsset>* items = pool(false);
  return items && items->valid(handle) ? &items->get(handle) : nullptr;
}

const LoadedEntityAsset* prototype_asset_get(u32 handle) {
  parray<LoadedEntityAsset>* items = pool(true);
  return items && items->valid(handle) ? &items->get(handle) : nullptr;
}

void entity_assets_free() {
  for (bool prototype : {false, true}) {
    parray<LoadedEntityAsset>* items = pool(prototype);
    if (!items) continue;
    for (u32 d = 1; d < items->size(); ++d) entity_load_destroy(items->_items[d].load);
    items->destroy();
  }
}

bool scene_read_text(const void* bytes, u64 length, vx::Array<char>& out) {
  ByteReader r(bytes, length);
  char magic[8];
  u32 t = 0;
  if (!r.bytes(magic, 8) || std::memcmp(magic, kSceneMagic, 8) != 0 || !r.read(t) ||
      !r.has(((u64)t + 3) & ~u64(3))) {
    vexa::log::error("world / scene / load / the scene text is malformed or truncated; refused\n");
    return false;
  }
  out.size = 0;
  vx::array::append(out, (const char*)r.cursor(), t);
  assets::parcel_scramble((u8*)out.data, t);
  return true;
}

}  // namespace vexa::world
