#pragma once
// Asset databases: the development-time catalogue of a project's source
// assets, one record per file or folder, with lookups by path, asset id and
// UUID, a tag index and list queries; and the database cache (`ASDB`), the
// compact byte form that the release parcel carries.
//
// Databases live in a handle pool of the asset store (created by
// vexa::assets::init, released by unload_all). Texts a database holds are the
// name registry's copies and are never freed by the database. Main thread only.

#include <cstdint>

#include "vexa.bytereader.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"

namespace vexa::assets {

inline constexpr int kMaxAssetTags = 64;

// One asset record.
struct DBItem {
  unique::UUID uuid;
  int32_t tag_count = 0;
  ID32 tags[kMaxAssetTags] = {};
  // Full path on disk with forward slashes (empty for records read from a cache).
  const char* path = nullptr;
  // Asset name without its extension (and, for `vx` files, without the subtype).
  const char* id = nullptr;
  // Root prefix followed by the path relative to the root; folders end in "/".
  const char* asset = nullptr;
  const char* prefix = nullptr;
  const char* ext = nullptr;
  const char* subtype = nullptr;
  uint32_t path_len = 0, id_len = 0, asset_len = 0, prefix_len = 0, ext_len = 0, subtype_len = 0;
  uint64_t time = 0;        // modification time, seconds since the epoch; 0 = never read
  int32_t times_index = -1;  // the record's root in times_paths; -1 = none
  ID32 path_key = 0, id_key = 0, asset_key = 0, prefix_key = 0, ext_key = 0, subtype_key = 0;
  uint32_t is_folder = 0;
};

// Last-known modification time per (query, asset).
struct DBLastKnown {
  uint64_t time = 0;
  int32_t times_index = -1;
};

// One entry of the project asset list.
struct DBMemory {
  unique::UUID uuid;
  ID32 asset_key = 0;
};

struct DBData {
  uint32_t handle = 0;
  vx::Array<DBItem> items;
  vx::Hash<DBLastKnown> last_known;
  vx::Array<const char*> times_paths;
  vx::Array<const char*> ignores;
  vx::Array<DBMemory> memory;
  vx::Hash<uint32_t> by_path;
  vx::Hash<uint32_t> by_asset;
  vx::Hash<uint32_t> by_uuid;
  vx::Hash<vx::Array<ID32>*> tag_lists;
};

// The key of by_uuid: w0 ^ ((w0 << 6) + w1 + (w0 >> 2) + 0x9e3779b97f4a7c15).
uint64_t uuid_key(const unique::UUID& uuid);

// The interned copy of a text (its record in the name registry) and its ID32.
const char* db_intern(const char* text, uint32_t length, ID32* out_key);

// A new, empty database; the first one becomes the default. 0 when the store is not live.
uint32_t db_init();
uint32_t db_default();
void db_default_set(uint32_t db);
// The record of a live database handle, null (logged) otherwise.
DBData* db_get(uint32_t db);

// Appends a record, sets its three position keys (by_path only when it has a
// path) and adds its asset to the list of each of its tags. The texts must be
// interned; the keys are taken from the record. Records with more than
// kMaxAssetTags tags are refused.
bool db_add_item(uint32_t db, const DBItem& item);

// Lookups; the empty record (times_index -1, everything else zero) with a
// logged error when the key is absent.
DBItem db_asset_from_path(uint32_t db, ID32 path_key);
DBItem db_asset_from_id(uint32_t db, ID32 asset_key);
DBItem db_asset_from_uuid(uint32_t db, const unique::UUID& uuid);

// The tag's list of asset keys, created empty when the tag has none.
vx::Array<ID32>* get_id_list_for_tag(uint32_t db, ID32 tag);
void db_get_tags(uint32_t db, ID32 asset_key, vx::Array<ID32>& out);
void db_get_tagged(uint32_t db, ID32 tag, vx::Array<ID32>& out);
void db_get_tagged_from_list(uint32_t db, const vx::Array<ID32>& tags, vx::Array<ID32>& out);
void db_add_tags(uint32_t db, ID32 asset_key, const vx::Array<ID32>& tags);
void db_remove_tags(uint32_t db, ID32 asset_key, const vx::Array<ID32>& tags);

// List queries append copies of the matching records in record order.
void db_list(uint32_t db, vx::Array<DBItem>& out);
// Records whose extension is `ext`; with a subtype text (not null) the record
// must also have that non-empty subtype.
void db_list_by_ext(uint32_t db, const char* ext, const char* subtype, vx::Array<DBItem>& out);
// db_list_by_ext restricted to records whose path begins with `path`.
void db_list_in_path(uint32_t db, const char* ext, const char* subtype, const char* path, vx::Array<DBItem>& out);
// Folder records whose path (match_on_path) or asset name begins with `text`.
void db_list_folders(uint32_t db, const char* text, vx::Array<DBItem>& out, bool match_on_path);

// Appends the cache form of the database: "ASDB", u32 count, then per record
// u32 folder, id, ext, asset, subtype, prefix (u64 length, bytes, pad to 4),
// the UUID text (u64 36 and 36 bytes), u32 tag count and each tag's name.
bool db_compile(uint32_t db, vx::Array<uint8_t>& out);
// Reads a cache at the reader's cursor into a new database (the default when
// there is none) and leaves the reader past the last record. The whole cache is
// checked first: a foreign magic, a field that runs past the reader's end, a
// text longer than 4 GiB or a record with more than kMaxAssetTags tags is
// refused with a logged error, and no database is made (0).
uint32_t db_parse(ByteReader& reader);

// Frees every database (internal to the store's unload_all).
void db_destroy_all();

}  // namespace vexa::assets
