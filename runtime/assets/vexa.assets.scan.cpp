// Project roots: the naming rules that turn a path into a record's texts, the
// recursive scan of a root, and adding or removing single items.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/vexa.assets.internal.h"
#include "assets/vexa.assets.project.h"
#include "io/vexa.io.h"
#include "io/vexa.strings.h"
#include "vexa.log.h"
#include "vexa.names.h"

namespace vexa::assets {

namespace {

// Serves as "not found" for searches and as the fallback of table lookups, so a missing key does
// not compare equal to a record's position.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Longer texts are cut to this many bytes rather than refused.
constexpr uint32_t kMaxTextLength = 4096;

uint32_t text_length(const char* text) {
  uint32_t n = 0;
  while (n < kMaxTextLength && text[n]) ++n;
  return n;
}

// The last '.' in the first `length` bytes, or kNone.
uint32_t last_dot(const char* text, uint32_t length) {
  // Counting down from `length` and reading at i - 1 keeps the unsigned index from wrapping below
  // zero; a length of 0 goes straight to kNone.
  for (uint32_t i = length; i > 0; --i)
    if (text[i - 1] == '.') return i - 1;
  return kNone;
}

void set_text(const char* text, uint32_t length, const char** out, uint32_t* out_len, ID32* out_key) {
  *out = db_intern(text, length, out_key);
  *out_len = length;
}

// A malloc'd normalized copy with any trailing '/' removed; null for null.
char* normalized_folder(const char* path) {
  char* n = vexa::strings::normalize_path(path);
  if (!n) return nullptr;
  // A lone "/" is kept: "a/b/" becomes "a/b", but the file system root does not turn into an empty
  // text.
  size_t len = std::strlen(n);
  while (len > 1 && n[len - 1] == '/') n[--len] = 0;
  return n;
}

// The part of `path` after `root` and one separator; null when the path does
// not lie under the root.
const char* relative_to(const char* path, const char* root) {
  // A shared beginning is not enough; a separator must follow. With root "a/b", the path "a/b/c"
  // gives "c", while "a/bc" and "a/b" itself give null. The result points into `path`.
  const size_t n = std::strlen(root);
  if (n == 0) return path;
  if (std::strncmp(path, root, n) != 0) return nullptr;
  if (path[n] == '/') return path + n + 1;
  if (root[n - 1] == '/') return path + n;
  return nullptr;
}

bool ignored(const DBData& db, const char* relative) {
  for (const char* pattern : db.ignores)
    if (vexa::strings::wildcard_match(pattern, relative)) return true;
  return false;
}

// A copy of a damaged meta file that read_or_create_meta keeps beside it.
bool is_meta_backup(const char* name) {
  // Needed beside db_is_meta because such a copy ends in "bak" and so does not count as a meta
  // file. The length test comes first, so the comparison cannot start before the name.
  const size_t n = std::strlen(name);
  const char kSuffix[] = ".meta.vx.bak";
  const size_t s = sizeof kSuffix - 1;
  return n >= s && std::strcmp(name + n - s, kSuffix) == 0;
}

// Builds the record of one listed entry (no meta yet).
DBItem make_record(const char* path, const char* relative, const char* prefix, bool is_folder, int32_t times_index) {
  DBItem item;
  db_name_item(item, path, relative, prefix, is_folder);
  const int64_t t = vexa::io::modified_time(path);
  // A time that is zero or negative is stored as 0, so a failure value does not turn into a huge
  // unsigned time.
  item.time = t > 0 ? (uint64_t)t : 0;
  item.times_index = times_index;
  item.is_folder = is_folder ? 1 : 0;
  return item;
}

void take_meta(DBItem& item, const DBMeta& meta) {
  item.uuid = meta.uuid;
  item.tag_count = meta.tag_count;
  std::memcpy(item.tags, meta.tags, sizeof item.tags);
}

// Must run before db_remove_record, while the record still holds its tags and key. The last entry
// of a list fills the gap, so list order is not kept, and one entry is taken out per tag.
void remove_from_tag_lists(uint32_t handle, const DBItem& item) {
  for (int i = 0; i < item.tag_count; ++i) {
    vx::Array<ID32>* list = get_id_list_for_tag(handle, item.tags[i]);
    for (uint32_t k = 0; k < list->size; ++k) {
      if (list->data[k] != item.asset_key) continue;
      list->data[k] = list->data[list->size - 1];
      list->size -= 1;
      break;
    }
  }
}

// Walks the records rather than the by_asset table, because with duplicate keys the table may name
// a later record than the first.
uint32_t first_with_asset(const DBData& db, ID32 asset_key) {
  for (uint32_t i = 0; i < db.items.size; ++i)
    if (db.items.data[i].asset_key == asset_key) return i;
  return kNone;
}

// A key leaves its table only when it still names this position (another
// record with the same key may have taken it over).
void drop_key(vx::Hash<uint32_t>& table, uint64_t key, uint32_t position) {
  if (vx::hash::get(table, key, kNone) == position) vx::hash::remove(table, key);
}
void move_key(vx::Hash<uint32_t>& table, uint64_t key, uint32_t from, uint32_t to) {
  if (vx::hash::get(table, key, kNone) == from) vx::hash::set(table, key, to);
}

}  // namespace

// Worked example: "panel.layout.vx" has extension "vx", subtype "layout" and id "panel".
// "icon.small.png" has subtype "small" but keeps the id "icon.small", because only `vx` files lose
// their subtype from the id.
void db_name_item(DBItem& item, const char* path, const char* relative, const char* prefix, bool is_folder) {
  std::string asset = prefix ? prefix : "";
  asset += relative ? relative : "";
  if (is_folder) asset += '/';
  const uint32_t path_len = text_length(path ? path : "");
  set_text(path ? path : "", path_len, &item.path, &item.path_len, &item.path_key);
  const char* pre = prefix ? prefix : "";
  set_text(pre, text_length(pre), &item.prefix, &item.prefix_len, &item.prefix_key);
  const uint32_t asset_len = text_length(asset.c_str());
  set_text(asset.c_str(), asset_len, &item.asset, &item.asset_len, &item.asset_key);

  const char* a = asset.c_str();
  uint32_t ext_len = 0, subtype_len = 0, base_len = 0, id_len = 0;
  if (is_folder) {
    // For the folder "ui/" the length is 3, so base and id are both "ui", and extension and
    // subtype stay empty.
    base_len = asset_len > 0 ? asset_len - 1 : 0;  // without the final "/"
    id_len = base_len;
  } else {
    const uint32_t dot = last_dot(a, asset_len);
    // Without a "." there is no extension and nothing to take off.
    ext_len = dot == kNone ? 0 : asset_len - dot - 1;
    base_len = dot == kNone ? asset_len : dot;
    // Searches only the part before the last dot, so the dot of the extension is not found twice.
    const uint32_t sub_dot = last_dot(a, base_len);
    subtype_len = sub_dot == kNone ? 0 : base_len - sub_dot - 1;
    // The length is tested first, so the comparison reads exactly the two bytes of the extension.
    const bool is_vx = ext_len == 2 && std::memcmp(a + asset_len - 2, "vx", 2) == 0;
    // A `vx` file without a subtype keeps its base as its id.
    id_len = is_vx && sub_dot != kNone ? sub_dot : base_len;
  }
  set_text(a + asset_len - ext_len, ext_len, &item.ext, &item.ext_len, &item.ext_key);
  set_text(a + base_len - subtype_len, subtype_len, &item.subtype, &item.subtype_len, &item.subtype_key);
  set_text(a, id_len, &item.id, &item.id_len, &item.id_key);
}

bool db_is_meta(const DBItem& item) {
  return item.ext_len == 2 && std::memcmp(item.ext, "vx", 2) == 0 && item.subtype_len == 4 &&
         std::memcmp(item.subtype, "meta", 4) == 0;
}

uint32_t db_add_root(uint32_t handle, const char* root, const char* prefix, const char* times_path) {
  DBData* db = db_get(handle);
  if (!db) return 0;
  root = root ? root : "";
  prefix = prefix ? prefix : "";
  times_path = times_path ? times_path : "";
  const auto start = std::chrono::steady_clock::now();
  // Taken before the push, so it is the position the new path is about to get. Records of this
  // root and the entries loaded from its times file share this index.
  const int32_t times_index = (int32_t)db->times_paths.size;
  vx::array::push_back(db->times_paths, db_intern(times_path, text_length(times_path), nullptr));
  vexa::log::info("vexa / assets / add root `{}` prefix `{}` times `{}` `{}` \n", root, prefix, times_index,
                  times_path);
  db_load_times(*db, times_path, times_index);

  const char* interned_prefix = db_intern(prefix, text_length(prefix), nullptr);
  char* folder = normalized_folder(root);
  vx::Array<vexa::io::DirEntry> entries(vx::memory::default_allocator());
  // The listing is complete before the loop starts, so meta files written during the loop do not
  // turn up in it. A null folder leaves the list empty and the root adds nothing.
  if (folder) vexa::io::list_directory(folder, true, entries);

  uint32_t found = 0;
  for (const vexa::io::DirEntry& entry : entries) {
    if (entry.name[0] == '.') continue;
    if (!entry.is_file && !entry.is_directory) continue;
    const char* relative = relative_to(entry.path, folder);
    if (!relative) continue;
    // Patterns see a folder's relative path with its trailing "/".
    if (ignored(*db, entry.is_directory ? (std::string(relative) + '/').c_str() : relative)) continue;
    if (entry.is_file && is_meta_backup(entry.name)) continue;
    DBItem item = make_record(entry.path, relative, interned_prefix, entry.is_directory != 0, times_index);
    // Must come before the next step, which would otherwise create a meta file for each meta file.
    if (db_is_meta(item)) continue;
    take_meta(item, read_or_create_meta(item.is_folder != 0, item.path));
    db_add_item(handle, item);
    ++found;
  }
  std::free(folder);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  vexa::log::info("vexa / assets / db / took {:.3f}ms for finding {} assets (of {} files, now at {} known assets) from {}\n",
                  ms, found, entries.size, db->items.size, root);
  return found;
}

void db_add_ignore(uint32_t handle, const vx::Array<const char*>& patterns) {
  DBData* db = db_get(handle);
  if (!db) return;
  for (const char* p : patterns) {
    if (!p) continue;
    vx::array::push_back(db->ignores, db_intern(p, text_length(p), nullptr));
  }
}

bool db_add_item(uint32_t handle, const char* root, const char* path, bool is_folder) {
  DBData* db = db_get(handle);
  if (!db || !root || !path) return false;
  char* folder = normalized_folder(root);
  char* full = normalized_folder(path);
  // Points into `full`, so both buffers have to live until make_record has interned the texts. The
  // root itself gives null or an empty text and is refused below.
  const char* relative = folder && full ? relative_to(full, folder) : nullptr;
  if (!relative || !*relative) {
    vexa::log::error("vexa / assets / db / add item `{}` does not lie under the root `{}`\n", path, root);
    std::free(folder);
    std::free(full);
    return false;
  }
  DBItem item = make_record(full, relative, "", is_folder, 0);
  std::free(folder);
  std::free(full);
  if (db_is_meta(item)) return false;
  // Uses the interned path of the record, since `full` has been freed by now.
  take_meta(item, read_or_create_meta(is_folder, item.path));
  // A record with the same asset name is taken out first, tag lists included, so adding the same
  // path again replaces it instead of leaving two.
  const uint32_t existing = first_with_asset(*db, item.asset_key);
  if (existing != kNone) {
    remove_from_tag_lists(handle, db->items.data[existing]);
    db_remove_record(*db, existing);
  }
  return db_add_item(handle, item);
}

// With five records, removing position 1 moves the one at 4 into its place, and table entries that
// named 4 then name 1. Positions held from before the call may therefore be stale.
void db_remove_record(DBData& db, uint32_t position) {
  if (position >= db.items.size) return;
  // A copy, because the slot may be overwritten by the last record below.
  const DBItem gone = db.items.data[position];
  if (gone.path_len) drop_key(db.by_path, gone.path_key, position);
  drop_key(db.by_asset, gone.asset_key, position);
  drop_key(db.by_uuid, uuid_key(gone.uuid), position);
  const uint32_t last = db.items.size - 1;
  if (position != last) {
    const DBItem& moved = db.items.data[last];
    if (moved.path_len) move_key(db.by_path, moved.path_key, last, position);
    move_key(db.by_asset, moved.asset_key, last, position);
    move_key(db.by_uuid, uuid_key(moved.uuid), last, position);
    db.items.data[position] = moved;
  }
  db.items.size -= 1;
}

// Later records with the same key stay, and the meta file on disk is not touched.
bool db_remove_item(uint32_t handle, ID32 asset_key) {
  DBData* db = db_get(handle);
  if (!db) return false;
  const uint32_t at = first_with_asset(*db, asset_key);
  if (at == kNone) return false;
  remove_from_tag_lists(handle, db->items.data[at]);
  db_remove_record(*db, at);
  return true;
}

}  // namespace vexa::assets
