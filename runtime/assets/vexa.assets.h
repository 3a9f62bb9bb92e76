#pragma once
// The asset database as start-up and destruction use it: the entry parcel's
// header and item table, the release parcel, the entry parcel's own items, and
// unloading everything at the end.

#include <cstdint>

#include "vexa.bytereader.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/memory.h"

namespace vexa::assets {

// One item of a parcel's item table (28 bytes stored: u64 id, i16 type and two
// unread bytes, u64 payload length, u64 payload offset from the parcel's first byte).
struct ParcelItem {
  uint64_t id = 0;
  int16_t type = 0;
  uint64_t length = 0;
  uint64_t offset = 0;
};

// Item type numbers.
enum AssetType : int16_t {
  kAssetBytes = 1, kAssetScript = 2, kAssetShaders = 3, kAssetImage = 4, kAssetMaterialBasis = 5,
  kAssetMaterial = 6, kAssetScene = 7, kAssetRenderPipeline = 8, kAssetInput = 10, kAssetSettings = 11,
  kAssetPrototype = 12, kAssetAnim = 13, kAssetMesh = 14, kAssetUi = 16, kAssetTiles = 17,
  kAssetModifier = 18, kAssetMaterialInput = 19, kAssetPhysics = 20, kAssetAtlas = 21,
};

// The entry parcel's header: the entry and renderer script names (unscrambled,
// NUL-terminated, owned by the caller, from the allocator it passed), their
// ids and the id of the settings item applied first.
struct ParcelStringPair {
  ID32 entry_id = 0;
  ID32 renderer_id = 0;
  uint32_t settings_id = 0;
  char* entry_script = nullptr;
  char* renderer_script = nullptr;
};

// A stored copy of an item's payload.
struct Blob {
  uint64_t length = 0;
  uint8_t* data = nullptr;
};

void init();
bool initialized();

// Reads the name table (recording every name in the name registry) and the item
// table at the reader's cursor, appending the items in parcel order. False,
// with a logged error, when the tables run past the end of the bytes or an
// item's payload lies outside them.
bool parcel_read_items(ByteReader& reader, vx::Array<ParcelItem>& items);

// Reads the two scrambled texts and the settings item id, then the items.
bool parcel_read_string_pair(ParcelStringPair& header, vx::Allocator& allocator, ByteReader& reader,
                             vx::Array<ParcelItem>& items);

// Loads the release parcel (`VEXAPRCR`) carried by the entry parcel.
bool load_release_parcel(ByteReader& reader);

// Adds the entry parcel's own items by type, leaving out the settings item
// that start-up has already applied. The bytes must stay allocated.
void load_parcel_items(const vx::Array<ParcelItem>& items, const ParcelStringPair& header,
                       const uint8_t* bytes, uint64_t length);

// Unloads every loaded asset.
void unload_all();

// Loaded script sources (unscrambled, NUL-terminated; length counts the NUL)
// and byte and settings payloads, by item id.
bool has_script(uint64_t id);
Blob get_script(uint64_t id);
bool has_bytes(uint64_t id);
Blob get_bytes(uint64_t id);
bool has_settings(uint64_t id);
Blob get_settings(uint64_t id);

}  // namespace vexa::assets
