#pragma once
// The development-time half of asset databases: what fills a database from a
// project's folders and keeps its bookkeeping on disk.
//
//   vexa.assets.scan.cpp    roots, the naming rules, scanning, single items
//   vexa.assets.meta.cpp    meta files beside every asset (UUID and tags)
//   vexa.assets.times.cpp   per-root times files and the needs-compile queries
//   vexa.assets.memory.cpp  the project asset list and its reconciliation
//
// Every file the engine writes here goes through vexa::io::write_file, which
// writes a temporary file beside the target and renames it into place, so a
// file is whole or absent; a failed write is logged as an error and reported
// to the caller. Main thread only.

#include <cstdint>

#include "assets/vexa.assets.db.h"
#include "vx/array.h"

namespace vexa::assets {

// --- roots and scanning ------------------------------------------------------

// Fills the six texts (interned), their lengths and keys from a record's full
// path, its path relative to the root (without the folder's trailing "/"), the
// root's prefix and whether it is a folder. A file without a "." has no
// extension and keeps its whole asset name as its id; a `vx` file without a
// subtype loses only ".vx".
void db_name_item(DBItem& item, const char* path, const char* relative, const char* prefix, bool is_folder);

// Whether a record named so is a meta file (ext `vx`, subtype `meta`), which
// is never added.
bool db_is_meta(const DBItem& item);

// Registers the times file of a new root, loads it and scans the root
// recursively. Returns the number of records added.
uint32_t db_add_root(uint32_t db, const char* root, const char* prefix, const char* times_path);
// Appends ignore patterns (interned); they apply to roots scanned afterwards.
void db_add_ignore(uint32_t db, const vx::Array<const char*>& patterns);
// Adds or replaces the record of one file or folder found under `root` (empty
// prefix, times index 0). False when the path does not lie under the root or
// names a meta file.
bool db_add_item(uint32_t db, const char* root, const char* path, bool is_folder);
// Removes the first record with that asset key; false when there is none.
bool db_remove_item(uint32_t db, ID32 asset_key);

// --- meta files ----------------------------------------------------------------

// An asset's identity and tags as its meta file gives them.
struct DBMeta {
  unique::UUID uuid;
  int32_t tag_count = 0;
  ID32 tags[kMaxAssetTags] = {};
};

// What read_meta found.
enum class MetaState : uint8_t {
  ok = 0,          // a valid UUID (tags as far as they were valid)
  missing = 1,     // no file, or an empty one (first byte 0)
  unreadable = 2,  // the file exists but could not be read
  broken = 3,      // the text has parse errors
  invalid = 4,     // parsed, but no node at the root or no valid UUID
};

// "<path>.meta.vx" for a file, "<path>/folder.meta.vx" for a folder.
void meta_path(const char* path, bool is_folder, vx::Array<char>& out);
// Reads a meta file; the zero result unless the state is ok. Tags past
// kMaxAssetTags are dropped with a warning.
DBMeta read_meta(const char* meta_path, MetaState* state = nullptr);
// The meta of one item. A missing or empty meta file gets a new random UUID
// and is written. A file that exists but cannot be read is never written: the
// item gets a UUID for this run only. A file that is damaged (parse errors, no
// valid UUID) is first copied to "<meta path>.bak" and then replaced; when the
// copy cannot be made the file is left as it is.
DBMeta read_or_create_meta(bool is_folder, const char* path, MetaState* state = nullptr);
// Writes the two-line form ("tags = []", then the UUID). False (logged) when
// the file could not be written.
bool write_meta(const char* meta_path, const DBMeta& meta);

// --- times and needs-compile queries ---------------------------------------------

// The last-known key: FNV-1a 64 of the query id and the asset key, four
// little-endian bytes each.
uint64_t last_known_key(ID32 query, ID32 asset_key);
// Loads one times file into `last_known` under the given times index.
// Returns the number of entries stored.
uint32_t db_load_times(DBData& db, const char* times_path, int32_t times_index);
// Writes every root's times file that has entries. Entries that belong to no
// root (times index -1, or past the known roots) are kept in memory only.
// False when a file could not be written.
bool db_save_times(DBData& db);
bool db_commit_post(uint32_t db);
void db_modify(uint32_t db, ID32 query, ID32 asset_key);
void db_unmodified(uint32_t db, ID32 query, ID32 asset_key);
void db_modified(uint32_t db, ID32 query, vx::Array<DBItem>& out);
// Extension and subtype may each be null (not given); a given subtype is
// compared directly, so "" selects records without one.
void db_modified_by_ext(uint32_t db, ID32 query, const char* ext, const char* subtype, vx::Array<DBItem>& out);
void db_modified_in_path(uint32_t db, ID32 query, const char* ext, const char* subtype, const char* path,
                         vx::Array<DBItem>& out);

// --- the project asset list ----------------------------------------------------

inline constexpr const char* kAssetListPath = "vexa.project/assets.vx";

// A file that may still refer to an asset that went missing or moved.
struct DBReference {
  uint32_t kind = 0;            // 1 missing, 2 moved
  const char* search = nullptr;  // the old id that was searched for (interned)
  const char* asset = nullptr;   // asset name of the file it was found in
  unique::UUID uuid;
};

// Appends the list's valid entries; returns how many. `damaged` (optional)
// tells whether a file exists that could not be read, parsed or has no list
// at its root.
uint32_t db_load_asset_memory(const char* path, vx::Array<DBMemory>& memory, bool* damaged = nullptr);
// Compares `memory` with the records, adds new (UUID, name) pairs, logs every
// concern and the files that may refer to them. Returns the number of
// concerns; `references` (optional) receives the potential references sorted
// by search text.
uint32_t db_reconcile_memory(uint32_t db, vx::Array<DBReference>* references = nullptr);
// Writes `memory` sorted by UUID; false (logged) when the write failed.
bool db_save_asset_memory(const char* path, uint32_t db);
// Loads the list into an emptied `memory`, reconciles and saves it. A list
// file that exists but is damaged is not replaced (false, logged).
bool db_commit(uint32_t db, const char* list_path = kAssetListPath);

// --- shared by the files above ---------------------------------------------------

// Removes the record at `position` from `items` and the position tables; the
// last record takes its place. Tag lists are the caller's.
void db_remove_record(DBData& db, uint32_t position);

}  // namespace vexa::assets
