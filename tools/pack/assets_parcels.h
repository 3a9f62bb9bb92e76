#pragma once
// Writers of the asset runtime's type-organised parcels and of the asset
// database cache:
//   - the database cache `ASDB` (records of names, UUID text and tags);
//   - the release parcel `VEXAPRCR` (cache, per-type compiled block and
//     artifacts inline, a final list the reader passes over);
//   - the development parcel `VEXAPRCD` (per-type block file path and
//     artifact file paths, then script artifacts by path).
// Texts are u64 length, plain bytes, zero pad to a multiple of 4 of the length.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pack/vexa.pack.h"

namespace vexa::pack {

// Type names whose ID32s are the ids of the two built-in loaders' types:
// block definitions (0xdd429147) and asset metadata (0x107e3d89). Only the
// ids matter to the engine; these texts hash to them.
inline constexpr const char* kBlockDefTypeName = "block_def.tof1acuf";
inline constexpr const char* kAssetMetaTypeName = "asset_meta.my0rabin";

// One record of a database cache.
struct DbRecord {
  bool folder = false;
  std::string id, ext, asset, subtype, prefix;
  std::string uuid;               // 36-character UUID text
  std::vector<std::string> tags;  // an empty name is written as a bare zero length
};
Bytes write_asset_db(const std::vector<DbRecord>& records);

struct NamedBytes {
  std::string name;
  Bytes data;
};

struct ReleaseType {
  std::string name;
  Bytes block;  // a compiled block (`VAVORIRO`); empty writes a block length of 0
  std::vector<NamedBytes> artifacts;
};

struct ReleaseParcel {
  Bytes database;  // an `ASDB` cache; empty writes a cache length of 0
  std::vector<ReleaseType> types;
  std::vector<NamedBytes> final_list;  // data written without pad
};
Bytes write_release_parcel(const ReleaseParcel& parcel);

struct NamedPath {
  std::string name;
  std::string path;
};

struct DevType {
  std::string name;
  std::string block_path;  // empty writes a block path length of 0
  std::vector<NamedPath> artifacts;
};

struct DevParcel {
  std::vector<DevType> types;
  std::vector<NamedPath> scripts;
};
Bytes write_dev_parcel(const DevParcel& parcel);

}  // namespace vexa::pack
