#pragma once
// Writers of the asset runtime's type-organised parcels and of the asset
// database cache, and the preparation of what goes into them:
//   - the database cache `ASDB` (records of names, UUID text and tags), whose
//     records take their id, extension and subtype from the asset's name;
//   - the release parcel `VEXAPRCR` (cache, per-type compiled block and
//     artifacts inline, a final list the reader passes over);
//   - the development parcel `VEXAPRCD` (per-type block file path and
//     artifact file paths, then script artifacts by path);
//   - the compiled block of a release type, from a compiled block file
//     (checked with the engine's reader) or from block instance text
//     (compiled with the engine's block compiler).
// Texts are u64 length, plain bytes, zero pad to a multiple of 4 of the length.

#include <cstdint>
#include <string>
#include <string_view>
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

// The record of an asset by its name (`asset`: the root's prefix followed by
// the path under the root; a folder's name ends in "/", which is added when
// `folder` is set and the name lacks it). The other texts follow the name:
//   ext      file: the text after the last "." of the name (a dot in a folder
//            name counts); folder: empty
//   subtype  file: the text after the last "." of the name without ".ext";
//            folder: empty
//   id       the name without ".ext", and for `vx` files also without
//            ".subtype"; a folder's name without its final "/"
// A file name without a "." has no ext and no subtype and is its own id; a
// `vx` file without a subtype has for id its name without ".vx".
DbRecord asset_record(std::string_view asset, std::string_view prefix, bool folder);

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

// Defines the block type `type_name` from a block definition's `vx` schema
// text (what the release parcel carries as an artifact of the block
// definition type), so that blocks of that type can be compiled and checked
// here as the engine will read them. False, with a message naming `file` (and
// the line of a syntax error), when the text is refused.
bool define_block_file(const std::string& file, std::string_view type_name, const Bytes& text, std::string& error);

// The compiled block (`VAVORIRO`) of a block file. A file that starts with the
// magic is a compiled block: it is read with the engine's reader and kept
// byte for byte. Any other file is block instance text
// (`block = { type = "..." instances = [...] }`): it is read into a live block
// with the engine's text reader and compiled with its block compiler. The
// block's type must be defined. False, with a message naming `file` (and the
// line, for text), when the file is refused: text that does not parse, that
// has no `block` node, no list of `instances` or a type that is not defined,
// or that gives a field a value it cannot take; compiled data that is
// damaged, runs on past its block or names a type that is not defined.
bool compile_block_file(const std::string& file, const Bytes& bytes, Bytes& out, std::string& error);

}  // namespace vexa::pack
