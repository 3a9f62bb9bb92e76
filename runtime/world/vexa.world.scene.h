#pragma once
// Compiled scene (`VEXASCNE`) and prototype (`VEXAPROT`) assets in their
// context layout: the reader that turns an artifact into an `EntityLoad`, the
// two pools of loaded assets, and the asset loaders that fill them. An
// `EntityLoad` is read once, when its asset loads, and instantiated any number
// of times as an entity context (vexa.world.context.h).
//   vexa.world.scene.cpp  the bounded reader, the pools, the loaders, and the
//                         scrambled text at the head of a layered scene
// Layout (little-endian; a string is an i32 length L, L bytes when L >= 1,
// then padding to a multiple of 4 counted from L; a UUID text is 36 bytes):
//   magic (8), the asset's UUID text, then
//   1. u32 n entities {optional string name; UUID text; optional string folder}
//   2. u32 m modifier blocks {required string type; i32 size; size bytes of
//      compiled block; padding}; each instance's user handle is the 1-based
//      index of its entity
//   3. u32 p prototype references {required string prototype asset id;
//      optional string name; UUID text; optional string folder}
//   4. u32 q override addresses {required string label; u32 c <= 32; c UUID texts}
//   5. u32 r override blocks {required string type; i32 size; size bytes; padding};
//      each instance's user handle is the 1-based index of its override address
// The reader checks every count and length against the bytes that remain, so
// a truncated or oversized artifact is refused (logged) instead of read past
// its end, and nothing of it is loaded.

#include "parray.h"
#include "vexa.types.h"
#include "vx/array.h"

namespace vexa::world {

using unique::UUID;

inline constexpr ID32 kSceneAssetType = hash32("vexa: type/scene.asset");
inline constexpr ID32 kPrototypeAssetType = hash32("vexa: type/prototype.asset");
inline constexpr ID32 kAnimAssetType = hash32("vexa: type/anim.asset");
inline constexpr ID32 kMeshAssetType = hash32("vexa: type/mesh.asset");
inline constexpr ID32 kTilesAssetType = hash32("vexa: type/tiles.asset");
// Two further asset types that are only marked as loaded.
inline constexpr ID32 kMarkedAssetTypeA = 0x083c5436;
inline constexpr ID32 kMarkedAssetTypeB = 0xa0ea3a5b;
inline constexpr char kSceneMagic[8] = {'V', 'E', 'X', 'A', 'S', 'C', 'N', 'E'};
inline constexpr char kPrototypeMagic[8] = {'V', 'E', 'X', 'A', 'P', 'R', 'O', 'T'};
inline constexpr u32 kUuidTextLength = 36;
inline constexpr u32 kEntityLoadHeader = 8 + kUuidTextLength;
// Most UUIDs an override address holds.
inline constexpr u32 kMaxOverridePath = 32;

struct PrototypeRef {
  ID32 prototype;  // asset id
  ID32 name;
  ID32 folder;
  UUID reference;
};

struct OverrideAddress {
  ID32 label;
  u32 count;
  UUID path[kMaxOverridePath];  // slots past count are zero
};

// The parsed body of a context-layout artifact. It owns the blocks of
// `modifier_blocks` (blocks of the block store, destroyed with the load) and
// the byte copies of `override_bytes` (default allocator), whose lengths
// `override_sizes` keeps.
struct EntityLoad {
  EntityLoad();
  vx::Array<ID32> names;
  vx::Array<ID32> folders;
  vx::Array<UUID> uuids;
  vx::Array<ID32> modifier_types;
  vx::Array<u32> modifier_blocks;
  vx::Array<PrototypeRef> prototypes;
  vx::Array<OverrideAddress> override_addresses;
  vx::Array<ID32> override_types;
  vx::Array<u8*> override_bytes;
  vx::Array<u32> override_sizes;
};

struct LoadedEntityAsset {
  u32 handle;
  ID32 id;
  UUID uuid;  // the asset's UUID from its header
  EntityLoad* load;
};

// Reads a whole artifact (magic included) into a new EntityLoad (the caller
// frees it with entity_load_destroy); null, logged, when the bytes are not a
// well-formed artifact of that kind. `asset_uuid` (optional) gets the header's UUID.
EntityLoad* entity_load_read(const void* bytes, u64 length, bool prototype, UUID* asset_uuid);
void entity_load_destroy(EntityLoad* load);

// The loaders of the two asset types (registered by init), and the loader that
// only records each asset id as its own runtime handle.
void scene_loader(ID32 type, vx::Array<ID32>& asset_ids, vx::Array<ID32>& artifact_ids);
void prototype_loader(ID32 type, vx::Array<ID32>& asset_ids, vx::Array<ID32>& artifact_ids);
void mark_only_loader(ID32 type, vx::Array<ID32>& asset_ids, vx::Array<ID32>& artifact_ids);
// Reads one artifact into the pool of its kind and records the pool handle as
// the asset's runtime handle; 0 (logged) when the bytes are refused.
u32 entity_asset_load(bool prototype, ID32 id, const void* bytes, u64 length);
// Pool items by handle; null when the handle is not alive.
const LoadedEntityAsset* scene_asset_get(u32 handle);
const LoadedEntityAsset* prototype_asset_get(u32 handle);
// Frees both pools with their loads (universe shutdown).
void entity_assets_free();

// The text at the head of a layered scene (magic, u32 length T, T bytes
// scrambled with the parcel pad, padding): unscrambled into out (replacing
// its contents). False (logged) when the bytes are not such a scene or T runs
// past them. The pad only obscures the text: anyone holding the executable
// can read it, so nothing secret belongs there.
bool scene_read_text(const void* bytes, u64 length, vx::Array<char>& out);

}  // namespace vexa::world
