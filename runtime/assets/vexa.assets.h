#pragma once
// The asset runtime: the loaded-asset store (every asset a running game holds,
// kept by type and ID32), asset parcels (`VEXA`) and the start-up parcel's
// header and items, release (`VEXAPRCR`) and development (`VEXAPRCD`) parcels
// with the loader registry. Asset databases and their cache are declared in
// vexa.assets.db.h, the renderer hooks the store uses in vexa.assets.render.h.
//
// Everything here runs on the main thread and takes no locks.
//
// Every reader takes the length of its bytes: a count, length or offset that
// leaves the buffer is refused with a logged error and nothing is added. A
// broken precondition of the store (id 0, no bytes, an unknown id asked for)
// prints the debug-assert line, logs an error and refuses the call.

#include <cstdint>
#include <functional>

#include "vexa.bytereader.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"
#include "vx/memory.h"

namespace vexa::assets {

// ---------------------------------------------------------------------------
// Parcel items and item types

// One item of a parcel's item table (28 bytes stored: u64 id, i16 type and two
// unread bytes, u64 payload length, u64 payload offset from the parcel's first byte).
struct ParcelItem {
  uint64_t id = 0;
  int16_t type = 0;
  uint64_t length = 0;
  uint64_t offset = 0;
};

// Item type numbers (9 and 15 exist in parcels but are never added).
enum AssetType : int16_t {
  kAssetBytes = 1, kAssetScript = 2, kAssetShaders = 3, kAssetImage = 4, kAssetMaterialBasis = 5,
  kAssetMaterial = 6, kAssetScene = 7, kAssetRenderPipeline = 8, kAssetInput = 10, kAssetSettings = 11,
  kAssetPrototype = 12, kAssetAnim = 13, kAssetMesh = 14, kAssetUi = 16, kAssetTiles = 17,
  kAssetModifier = 18, kAssetMaterialInput = 19, kAssetPhysics = 20, kAssetAtlas = 21,
};

// The order in which parcel_add_items visits the item types: settings first,
// then what later types depend on (pipelines before shader libraries, those,
// images, input blocks and bases before materials, images and materials before
// atlases).
inline constexpr int16_t kParcelAddOrder[] = {11, 8, 3, 4, 19, 5, 6, 2, 21, 1, 20, 18, 13, 14, 17, 12, 7, 10, 16};

// The entry parcel's header: the entry and renderer script names (unscrambled,
// NUL-terminated, owned by the caller, from the allocator it passed), their
// ids (FNV-1a 32 of the texts, not recorded in the name registry) and the id
// of the settings item applied first.
struct ParcelStringPair {
  ID32 entry_id = 0;
  ID32 renderer_id = 0;
  uint32_t settings_id = 0;
  char* entry_script = nullptr;
  char* renderer_script = nullptr;
};

// A stored copy of an asset's bytes, owned by the store. Script entries are
// NUL-terminated and their length counts the NUL.
struct AssetBytes {
  uint64_t length = 0;
  uint8_t* bytes = nullptr;
};

// Items grouped by type number: each value is an array record (default
// allocator) holding the type's items in parcel order.
using ParcelGroups = vx::Hash<vx::Array<ParcelItem>*>;

// ---------------------------------------------------------------------------
// The store

// Creates the store's sixteen tables, the database pool, the parcel maps and
// the loader pool (in that order). A second call while live does nothing.
void init();
bool initialized();
// Releases every asset (atlases, images, materials and shader libraries
// through the renderer first, then the byte copies), the tables, the database
// pool with its databases, the parcel maps and the loaders. The blocks named by
// the parcel maps belong to the block store and stay.
void unload_all();

// Byte types: the store keeps a copy of the bytes. An add over an id that is
// already present releases the earlier copy first. False (and nothing added)
// on id 0, null bytes or, except for add_bytes, a zero length; add_bytes with
// a zero length adds nothing silently.
#define VEXA_ASSETS_BYTE_TYPE(name)                             \
  bool add_##name(ID32 id, const void* bytes, uint64_t length); \
  void remove_##name(ID32 id);                                  \
  bool has_##name(ID32 id);                                     \
  AssetBytes get_##name(ID32 id);
VEXA_ASSETS_BYTE_TYPE(bytes)
VEXA_ASSETS_BYTE_TYPE(settings)
VEXA_ASSETS_BYTE_TYPE(physics)
VEXA_ASSETS_BYTE_TYPE(prototype)
VEXA_ASSETS_BYTE_TYPE(scene)
VEXA_ASSETS_BYTE_TYPE(input)
VEXA_ASSETS_BYTE_TYPE(anim)
VEXA_ASSETS_BYTE_TYPE(mesh)
VEXA_ASSETS_BYTE_TYPE(tiles)
VEXA_ASSETS_BYTE_TYPE(ui)
VEXA_ASSETS_BYTE_TYPE(modifier)
#undef VEXA_ASSETS_BYTE_TYPE

// Scripts are added only by parcels.
bool has_script(ID32 id);
AssetBytes get_script(ID32 id);

// Renderer-backed types: the renderer builds the object from the bytes during
// the call; the store records its handle (shader libraries: the id itself).
// An add over a present id releases the earlier object first.
bool add_image(ID32 id, const void* bytes, uint64_t length);
void remove_image(ID32 id);
bool has_image(ID32 id);
uint32_t get_image(ID32 id);
bool reload_image(ID32 id, const void* bytes, uint64_t length);

bool add_material(ID32 id, const void* bytes, uint64_t length);
void remove_material(ID32 id);
bool has_material(ID32 id);
uint32_t get_material(ID32 id);

bool add_atlas(ID32 id, const void* bytes, uint64_t length);
void remove_atlas(ID32 id);
bool has_atlas(ID32 id);
uint32_t get_atlas(ID32 id);

bool add_shaders(ID32 id, const void* bytes, uint64_t length);
void remove_shaders(ID32 id);
bool has_shaders(ID32 id);
bool reload_shaders(ID32 id, const void* bytes, uint64_t length);

// ---------------------------------------------------------------------------
// Asset parcels and the start-up parcel

// Reads the name table (recording every name in the name registry) and the item
// table at the reader's cursor, appending the items in parcel order. False,
// with a logged error and no item appended, when the tables run past the end of
// the bytes or an item's payload lies outside them.
bool parcel_read_items(ByteReader& reader, vx::Array<ParcelItem>& items);

// Reads the two scrambled texts and the settings item id, then the items.
// False (header cleared, texts freed, no item appended) on truncated data.
bool parcel_read_string_pair(ParcelStringPair& header, vx::Allocator& allocator, ByteReader& reader,
                             vx::Array<ParcelItem>& items);

// Groups items by type; array records come from `allocator`.
void parcel_items_by_type(vx::Allocator& allocator, const vx::Array<ParcelItem>& items, ParcelGroups& groups);
// Frees the array records of parcel_items_by_type and clears the map.
void parcel_free_groups(ParcelGroups& groups);
// Adds every group in kParcelAddOrder; within a group in parcel order. Stored
// copies come from the default allocator (the store frees them there). An item
// whose payload lies outside the `length` bytes is skipped with an error.
void parcel_add_items(vx::Allocator& allocator, const uint8_t* parcel, uint64_t length, const ParcelGroups& groups);

// Reads an asset parcel (`VEXA`) whole and adds its items. False, with a
// logged error and nothing added, for null, foreign or corrupt bytes.
bool load_parcel(const void* bytes, uint64_t length);

// Adds the start-up parcel's own items by type, leaving out the settings item
// that start-up has already applied. The bytes must stay allocated.
void load_parcel_items(const vx::Array<ParcelItem>& items, const ParcelStringPair& header,
                       const uint8_t* bytes, uint64_t length);

// ---------------------------------------------------------------------------
// Release and development parcels, the loader registry

// A loader's work: the type, the asset ids of the type's block instances and
// the artifact ids of the type (both live for the call only).
using LoaderCallback = std::function<void(ID32 type, vx::Array<ID32>& asset_ids, vx::Array<ID32>& artifact_ids)>;

inline constexpr ID32 kLoaderAllTypes = 0x2f0c9f3d;   // "*"
inline constexpr ID32 kTypeBlockDef = 0xdd429147;     // block definitions (built-in loader)
inline constexpr ID32 kTypeAssetMeta = 0x107e3d89;    // asset metadata (built-in loader)
inline constexpr ID32 kTypeScript = 0x203e6faa;       // "script": script artifacts of dev parcels
static_assert(hash32("*") == kLoaderAllTypes && hash32("script") == kTypeScript);

// The (type, asset id) key of the parcel maps: FNV-1a 64 of the two ids'
// little-endian bytes, type first.
uint64_t parcel_key(ID32 type, ID32 id);

// Adds a loader for one type, or for every type with kLoaderAllTypes. Loaders
// run in registration order and stay until unregistered or unload_all. 0 when
// the store is not live or the loader pool is full.
uint32_t register_loader(ID32 type, LoaderCallback callback);
// Removes a loader that register_loader returned; 0 or a loader already gone
// changes nothing. A loader may remove itself (or another) while it runs.
void unregister_loader(uint32_t handle);

// Reads a release parcel at the reader's cursor (to the reader's end): its
// database cache becomes a new database, each type's block, asset ids and
// artifacts are recorded, then the callback (may be empty) and the matching
// loaders run per type, in parcel order. The parcel's bytes must outlive the
// store (artifacts point into them). False, with a logged error and nothing
// recorded, for a foreign or corrupt parcel.
bool load_release_parcel(ByteReader& reader, const LoaderCallback& callback = {});

// Reads a development parcel file: block files are read at once, artifact and
// script files are only recorded by path and read by get_data. False, with a
// logged error, for an unreadable, foreign or corrupt parcel (nothing
// recorded) or a block file that is missing or invalid (the load ends there).
bool dev_load_parcel(const char* path, const LoaderCallback& callback = {});

// The block loaded for a type, 0 when none.
uint32_t get_block(ID32 type);
// Runtime handles that loaders record per (type, asset id); 0 when none.
void set_handle(ID32 type, ID32 id, uint32_t handle);
uint32_t get_handle(ID32 type, ID32 id);
// A new process-heap copy (free with std::free) of an artifact's bytes plus a
// terminating NUL, read from the release parcel or from the development
// artifact's file; `out_length` (optional) gets the length without the NUL.
// Null when nothing is recorded for the key or the file cannot be read.
char* get_data(ID32 type, ID32 id, uint64_t* out_length = nullptr);
// The artifact's bytes where they lie in a loaded release parcel, without a
// copy (valid while that parcel stays loaded); `out_length` gets their length.
// Null when the artifact is not held in a parcel (a development artifact's
// file, or nothing recorded): get_data reads those.
const uint8_t* view_data(ID32 type, ID32 id, uint64_t* out_length = nullptr);

// The built-in loaders (block definitions, asset metadata).
void block_def_loader(ID32 type, vx::Array<ID32>& asset_ids, vx::Array<ID32>& artifact_ids);
void asset_meta_loader(ID32 type, vx::Array<ID32>& asset_ids, vx::Array<ID32>& artifact_ids);
// The asset-metadata block most recently read, 0 when none.
uint32_t asset_meta_block();

// Where compiled blocks (`VAVORIRO`) are read: the bytes and their length in,
// a block handle out (0 when the bytes hold no valid block). The default is
// the block store's reader (vexa::blocks::parse); tests may install their
// own; null restores the default.
using BlockReader = uint32_t (*)(const uint8_t* bytes, uint64_t length);
void set_block_reader(BlockReader reader);

}  // namespace vexa::assets
