// Asset databases: records, lookups, the tag index, list queries and the
// database cache (`ASDB`).

#include <cstring>
#include <new>

#include "assets/vexa.assets.internal.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.unique.h"

namespace vexa::assets {

namespace {

// Keeps asset records in one array per database and finds them through hashes that map a path,
// asset or UUID key to a position in that array. A reverse index maps each tag to the assets
// carrying it, and the functions that change a record's tags must update both sides. Databases are
// named by handles, with 0 meaning none, and db_get checks a handle before use. The cache
// functions write the records as flat text fields and rebuild the indexes when reading them back,
// checking the whole block before making a database.
vx::Allocator& alloc() { return vx::memory::default_allocator(); }

// The answer of the single-record lookups when the handle or key is unknown, so a caller has to
// inspect the record to learn whether it was found.
DBItem empty_item() { return DBItem{}; }

DBItem item_at(DBData& db, uint32_t position) {
  return position < db.items.size ? db.items.data[position] : empty_item();
}

bool contains(const vx::Array<ID32>& list, ID32 v) {
  for (ID32 x : list)
    if (x == v) return true;
  return false;
}

// Scans the list from the start, so its cost grows with the length; in exchange the order of first
// insertion is kept and no id is added twice.
void push_unique(vx::Array<ID32>& list, ID32 v) {
  if (!contains(list, v)) vx::array::push_back(list, v);
}

// Takes v out of the list; the last entry fills its place.
void swap_remove(vx::Array<ID32>& list, ID32 v) {
  for (uint32_t i = 0; i < list.size; ++i) {
    if (list.data[i] != v) continue;
    // From [A, B, C, D], taking out B gives [A, D, C], so order is not kept. When v is itself the
    // last entry it is copied onto itself and the size drops. Stopping at the first match is
    // enough because push_unique keeps the tag lists free of duplicates.
    list.data[i] = list.data[list.size - 1];
    list.size -= 1;
    return;
  }
}

// The pointer leads into db.items and holds only until the next record is appended, which may move
// the array. A missing asset is logged and gives null.
DBItem* find_asset(DBData& db, ID32 asset_key) {
  const uint32_t none = 0xFFFFFFFFu;
  const uint32_t at = vx::hash::get(db.by_asset, (uint64_t)asset_key, none);
  if (at == none || at >= db.items.size) {
    vexa::log::error("vexa / assets / db / get tags failed to find the asset id... asset `{}`\n", asset_key);
    return nullptr;
  }
  return &db.items.data[at];
}

// Step 2 of tag changes: the record's asset leaves the list of each of its
// tags and is appended again, so an asset that keeps a tag moves to its end.
void relist_tags(uint32_t db, const DBItem& item) {
  // Example: a tag's list is [A, B, C] and A is relisted. The first loop leaves [C, B], the second
  // makes it [C, B, A]. A tag with no list yet gets one from get_id_list_for_tag. The handle must
  // be valid, since the result is dereferenced unchecked.
  for (int i = 0; i < item.tag_count; ++i) swap_remove(*get_id_list_for_tag(db, item.tags[i]), item.asset_key);
  for (int i = 0; i < item.tag_count; ++i) push_unique(*get_id_list_for_tag(db, item.tags[i]), item.asset_key);
}

bool starts_with(const char* text, uint32_t text_len, const char* prefix) {
  const size_t n = prefix ? std::strlen(prefix) : 0;
  // Checked before the memcmp so that the comparison stays within the text. A null or empty prefix
  // matches everything.
  if (n > text_len) return false;
  return n == 0 || std::memcmp(text, prefix, n) == 0;
}

bool matches_ext(const DBItem& item, ID32 ext_key, const char* subtype) {
  if (item.ext_key != ext_key) return false;
  if (!subtype) return true;
  // Compares hashed keys, not the texts. A null subtype accepts any record with the extension,
  // while a given one never matches a record without a subtype.
  return item.subtype_len != 0 && item.subtype_key == vexa::hash32(subtype);
}

// The tag lists are separate allocations held by pointer, so destroying the hash would not free
// them; they go first, while the hash can still be walked.
void destroy_db(DBData* db) {
  for (auto& e : db->tag_lists._entries) {
    e.value->~Array<ID32>();
    alloc().deallocate(e.value);
  }
  db->~DBData();
  alloc().deallocate(db);
}

}  // namespace

// Folds the two 64-bit halves into one hash key, and is used for both storing and looking up, so
// the two must change together. The halves are not interchangeable: (1, 0) gives
// 0x9e3779b97f4a7c54 and (0, 1) gives 0x9e3779b97f4a7c16. Sums that overflow simply wrap, as
// unsigned arithmetic does.
uint64_t uuid_key(const unique::UUID& uuid) {
  const uint64_t w0 = uuid.first, w1 = uuid.second;
  return w0 ^ ((w0 << 6) + w1 + (w0 >> 2) + 0x9e3779b97f4a7c15ull);
}

// Returns the text the names table holds under the key, not the caller's pointer, which lets
// cache_text pass a temporary buffer. The result is never null: a null input counts as empty text,
// and a key without a name gives an empty string.
const char* db_intern(const char* text, uint32_t length, ID32* out_key) {
  const ID32 key = vexa::id32(text ? text : "", text ? length : 0);
  if (out_key) *out_key = key;
  const char* interned = vexa::names::get(key);
  return interned ? interned : "";
}

uint32_t db_init() {
  if (!state().live) {
    vexa::log::error("vexa / assets / db / db_init called while the asset store is not live\n");
    return 0;
  }
  void* p = alloc().allocate(sizeof(DBData), alignof(DBData), __FILE__, "db_init", __LINE__);
  DBData* db = new (p) DBData();
  db->items = vx::Array<DBItem>(alloc());
  db->last_known = vx::Hash<DBLastKnown>(alloc());
  db->times_paths = vx::Array<const char*>(alloc());
  db->ignores = vx::Array<const char*>(alloc());
  db->memory = vx::Array<DBMemory>(alloc());
  db->by_path = vx::Hash<uint32_t>(alloc());
  db->by_asset = vx::Hash<uint32_t>(alloc());
  db->by_uuid = vx::Hash<uint32_t>(alloc());
  db->tag_lists = vx::Hash<vx::Array<ID32>*>(alloc());
  db->handle = state().databases->add(db);
  // The first database made becomes the default, and later ones leave it alone until
  // db_default_set is called.
  if (state().default_db == 0) state().default_db = db->handle;
  return db->handle;
}

uint32_t db_default() { return state().default_db; }
// Stores the handle without checking it; one that is not live is reported by db_get when it is
// used.
void db_default_set(uint32_t db) { state().default_db = db; }

DBData* db_get(uint32_t db) {
  // The live test comes first so that the pool pointer is not followed when there is no store.
  if (!state().live || !state().databases->valid(db)) {
    vexa::log::error("vexa / assets / db / {} is not a live database\n", db);
    return nullptr;
  }
  return state().databases->get(db);
}

// Frees the databases but leaves their pointers in the pool, so the pool must be discarded right
// afterwards, as unload_all does. Index 0 is skipped because no database has handle 0.
void db_destroy_all() {
  auto* pool = state().databases;
  if (!pool) return;
  for (u32 d = 1; d < pool->size(); ++d) destroy_db(pool->_items[d]);
  state().default_db = 0;
}

bool db_add_item(uint32_t handle, const DBItem& item) {
  DBData* db = db_get(handle);
  if (!db) return false;
  // The record's tags sit in an array of fixed size, and the loops below and in the tag functions
  // trust tag_count as their bound. Refusing here, before anything is appended, leaves the
  // database unchanged.
  if (item.tag_count < 0 || item.tag_count > kMaxAssetTags) {
    vexa::log::error("vexa / assets / db / record `{}` has {} tags (max {})\n", item.asset ? item.asset : "",
                     item.tag_count, kMaxAssetTags);
    return false;
  }
  // Taken before the append, so it is the index the new record will have. Adding an asset key
  // again appends a second record and points the index at the newer one; the older one still shows
  // up in the list queries.
  const uint32_t position = db->items.size;
  vx::array::push_back(db->items, item);
  // Records without a path, such as those read from a cache, stay out of this index, where they
  // would all share the key of the empty path.
  if (item.path_len != 0) vx::hash::set(db->by_path, (uint64_t)item.path_key, position);
  vx::hash::set(db->by_asset, (uint64_t)item.asset_key, position);
  vx::hash::set(db->by_uuid, uuid_key(item.uuid), position);
  for (int i = 0; i < item.tag_count; ++i) push_unique(*get_id_list_for_tag(handle, item.tags[i]), item.asset_key);
  return true;
}

DBItem db_asset_from_path(uint32_t handle, ID32 path_key) {
  DBData* db = db_get(handle);
  if (!db) return empty_item();
  const uint32_t none = 0xFFFFFFFFu;
  const uint32_t at = vx::hash::get(db->by_path, (uint64_t)path_key, none);
  if (at == none) {
    vexa::log::error("vexa / assets / db / asset from path failed to find the associated path... path id `{}`\n",
                     vexa::names::get_or_unknown(path_key));
    return empty_item();
  }
  return item_at(*db, at);
}

DBItem db_asset_from_id(uint32_t handle, ID32 asset_key) {
  DBData* db = db_get(handle);
  if (!db) return empty_item();
  const uint32_t none = 0xFFFFFFFFu;
  const uint32_t at = vx::hash::get(db->by_asset, (uint64_t)asset_key, none);
  if (at == none) {
    vexa::log::error("vexa / assets / db / asset from id failed to find the associated asset id... asset id `{}`\n",
                     vexa::names::get_or_unknown(asset_key));
    return empty_item();
  }
  return item_at(*db, at);
}

DBItem db_asset_from_uuid(uint32_t handle, const unique::UUID& uuid) {
  DBData* db = db_get(handle);
  if (!db) return empty_item();
  const uint32_t none = 0xFFFFFFFFu;
  const uint32_t at = vx::hash::get(db->by_uuid, uuid_key(uuid), none);
  if (at == none) {
    vexa::log::error("vexa / assets / db / asset from id failed to find the associated asset meta uuid... `{}`\n",
                     unique::uuid_to_string(uuid).c_str());
    return empty_item();
  }
  return item_at(*db, at);
}

// Makes the list on first request, so even a query for an unused tag leaves an empty list behind.
// The hash holds pointers to lists, so a list keeps its address when the hash grows. Null comes
// back only for a handle that is not live.
vx::Array<ID32>* get_id_list_for_tag(uint32_t handle, ID32 tag) {
  DBData* db = db_get(handle);
  if (!db) return nullptr;
  vx::Array<ID32>* list = vx::hash::get(db->tag_lists, (uint64_t)tag, nullptr);
  if (list) return list;
  void* p = alloc().allocate(sizeof(vx::Array<ID32>), alignof(vx::Array<ID32>), __FILE__, "get_id_list_for_tag",
                             __LINE__);
  list = new (p) vx::Array<ID32>(alloc());
  vx::hash::set(db->tag_lists, (uint64_t)tag, list);
  return list;
}

// Adds to whatever out already holds, leaving out the tags it contains, so results of several
// calls can be gathered in one array.
void db_get_tags(uint32_t handle, ID32 asset_key, vx::Array<ID32>& out) {
  DBData* db = db_get(handle);
  if (!db) return;
  const DBItem* item = find_asset(*db, asset_key);
  if (!item) return;
  for (int i = 0; i < item->tag_count; ++i) push_unique(out, item->tags[i]);
}

void db_get_tagged(uint32_t handle, ID32 tag, vx::Array<ID32>& out) {
  vx::Array<ID32>* list = get_id_list_for_tag(handle, tag);
  if (!list) return;
  for (ID32 asset : *list) push_unique(out, asset);
}

// Gives the union of the tags, not the intersection: with lists [A, B] and [B, C], an empty out
// ends as [A, B, C].
void db_get_tagged_from_list(uint32_t handle, const vx::Array<ID32>& tags, vx::Array<ID32>& out) {
  for (ID32 tag : tags) db_get_tagged(handle, tag, out);
}

void db_add_tags(uint32_t handle, ID32 asset_key, const vx::Array<ID32>& tags) {
  DBData* db = db_get(handle);
  if (!db) return;
  DBItem* item = find_asset(*db, asset_key);
  if (!item) return;
  for (ID32 tag : tags) {
    bool carried = false;
    for (int i = 0; i < item->tag_count && !carried; ++i) carried = item->tags[i] == tag;
    if (carried) continue;
    // Once the record is full, each further new tag is skipped with a warning, while the tags
    // already taken stay. Tags the record carries were passed over above and cost no room.
    if (item->tag_count < kMaxAssetTags) {
      item->tags[item->tag_count++] = tag;
    } else {
      vexa::log::warn("vexa / assets / tags / skipped adding asset tag `{}` on `{}`, too many tags (current max = `{}`)\n",
                      vexa::names::get_or_unknown(tag), vexa::names::get_or_unknown(asset_key), kMaxAssetTags);
    }
  }
  const DBItem copy = *item;  // the lists may be created below, which does not move items
  relist_tags(handle, copy);
}

void db_remove_tags(uint32_t handle, ID32 asset_key, const vx::Array<ID32>& tags) {
  DBData* db = db_get(handle);
  if (!db) return;
  DBItem* item = find_asset(*db, asset_key);
  if (!item) return;
  // Large enough because every entry noted here also shortens the record's tag list by one, and
  // that list holds at most kMaxAssetTags.
  ID32 removed[kMaxAssetTags];
  int removed_count = 0;
  for (ID32 tag : tags) {
    for (int i = 0; i < item->tag_count; ++i) {
      if (item->tags[i] != tag) continue;
      // The last tag fills the gap: removing 1 from [1, 2, 3] leaves [3, 2]. The break then ends
      // the scan, so each requested tag takes out one occurrence.
      item->tags[i] = item->tags[item->tag_count - 1];
      item->tag_count -= 1;
      removed[removed_count++] = tag;
      break;
    }
  }
  const DBItem copy = *item;
  // The removed tags are no longer in the record, so relist_tags would not visit their lists; the
  // asset has to leave those here.
  for (int i = 0; i < removed_count; ++i) swap_remove(*get_id_list_for_tag(handle, removed[i]), asset_key);
  relist_tags(handle, copy);
}

void db_list(uint32_t handle, vx::Array<DBItem>& out) {
  DBData* db = db_get(handle);
  if (!db) return;
  for (const DBItem& item : db->items) vx::array::push_back(out, item);
}

void db_list_by_ext(uint32_t handle, const char* ext, const char* subtype, vx::Array<DBItem>& out) {
  DBData* db = db_get(handle);
  if (!db) return;
  const ID32 ext_key = vexa::hash32(ext ? ext : "");
  for (const DBItem& item : db->items)
    if (matches_ext(item, ext_key, subtype)) vx::array::push_back(out, item);
}

// The path is compared as plain text from its start, with no regard for folder borders: "art/a"
// matches both "art/a/x.png" and "art/ab.png". A null path lets every record with the right
// extension and subtype through.
void db_list_in_path(uint32_t handle, const char* ext, const char* subtype, const char* path,
                     vx::Array<DBItem>& out) {
  DBData* db = db_get(handle);
  if (!db) return;
  const ID32 ext_key = vexa::hash32(ext ? ext : "");
  for (const DBItem& item : db->items)
    if (matches_ext(item, ext_key, subtype) && starts_with(item.path, item.path_len, path))
      vx::array::push_back(out, item);
}

void db_list_folders(uint32_t handle, const char* text, vx::Array<DBItem>& out, bool match_on_path) {
  DBData* db = db_get(handle);
  if (!db) return;
  for (const DBItem& item : db->items) {
    if (!item.is_folder) continue;
    const bool hit = match_on_path ? starts_with(item.path, item.path_len, text)
                                   : starts_with(item.asset, item.asset_len, text);
    if (hit) vx::array::push_back(out, item);
  }
}

// --- the database cache --------------------------------------------------------

namespace {

void put(vx::Array<uint8_t>& out, const void* bytes, uint64_t n) {
  vx::array::append(out, static_cast<const uint8_t*>(bytes), (u32)n);
}
void put_u32(vx::Array<uint8_t>& out, uint32_t v) { put(out, &v, 4); }
// Writes a 64-bit length, the bytes, and zeros up to a multiple of 4. A text of 5 bytes takes 8 +
// 5 + 3 = 16 bytes; one of 8 bytes needs no padding, which is what the outer % 4 is for. An empty
// or null text of length 0 is just the length field.
void put_text(vx::Array<uint8_t>& out, const char* text, uint64_t length) {
  put(out, &length, 8);
  if (length) put(out, text, length);
  const uint8_t zeros[4] = {};
  put(out, zeros, (4 - length % 4) % 4);
}

// One text of the cache: u64 length, bytes, pad to 4. Checks only, or reads
// into an interned copy when `out` is given.
bool cache_text(ByteReader& reader, const char** out, uint32_t* out_len, ID32* out_key) {
  uint64_t length = 0;
  if (!reader.read(length)) return false;
  if (length > 0xFFFFFFF0ull) return false;
  // Rounds up as put_text pads: 5 becomes 8, and 8 stays 8. The limit tested above keeps the sum
  // from wrapping and the later casts to u32 exact.
  const uint64_t padded = (length + 3) / 4 * 4;
  if (!reader.has(padded)) return false;
  if (out) {
    vx::TempAllocator<4096> temp(vx::memory::default_scratch_allocator());
    char* text = reader.string(temp, (u32)length, 4);
    if (!text) return false;
    *out = db_intern(text, (u32)length, out_key);
    *out_len = (u32)length;
  } else {
    reader.skip(padded);
  }
  return true;
}

// Walks the records without making anything; false at the first field that
// does not fit or a record with too many tags.
bool check_cache(ByteReader reader, uint32_t count) {
  // The reader is taken by value, so the caller's position does not move. Nothing is allocated
  // from count, so an exaggerated count just fails at the first record that is not there.
  for (uint32_t r = 0; r < count; ++r) {
    uint32_t folder = 0, tags = 0;
    if (!reader.read(folder)) return false;
    for (int t = 0; t < 6; ++t)  // id, ext, asset, subtype, prefix, uuid
      if (!cache_text(reader, nullptr, nullptr, nullptr)) return false;
    if (!reader.read(tags)) return false;
    // db_parse writes tags into the record's fixed array without testing the count again, so this
    // limit is what keeps those writes in bounds.
    if (tags > (uint32_t)kMaxAssetTags) {
      vexa::log::error("vexa / assets / db / cache record {} has {} tags (max {})\n", r, tags, kMaxAssetTags);
      return false;
    }
    for (uint32_t t = 0; t < tags; ++t)
      if (!cache_text(reader, nullptr, nullptr, nullptr)) return false;
  }
  return true;
}

}  // namespace

bool db_cache_valid(const uint8_t* bytes, uint64_t length) {
  ByteReader r(bytes, length);
  char magic[4] = {};
  uint32_t count = 0;
  // The conditions run left to right and each read moves on, so their order follows the layout.
  // Bytes left over after the last record do not make the cache invalid.
  return r.read(magic) && std::memcmp(magic, "ASDB", 4) == 0 && r.read(count) && check_cache(r, count);
}

// Appends to out without clearing it. The order of fields here must match both check_cache and
// db_parse. A record's path is not written, so it is lost in a round trip through the cache.
bool db_compile(uint32_t handle, vx::Array<uint8_t>& out) {
  DBData* db = db_get(handle);
  if (!db) return false;
  put(out, "ASDB", 4);
  put_u32(out, db->items.size);
  for (const DBItem& item : db->items) {
    put_u32(out, item.is_folder);
    put_text(out, item.id, item.id_len);
    put_text(out, item.ext, item.ext_len);
    put_text(out, item.asset, item.asset_len);
    put_text(out, item.subtype, item.subtype_len);
    put_text(out, item.prefix, item.prefix_len);
    // The temporary string lives until the end of this statement, long enough for its bytes to be
    // copied. 36 is the length of a UUID in its usual text form and needs no padding.
    put_text(out, unique::uuid_to_string(item.uuid).c_str(), 36);
    // The clamped count is used both for the number written and for the loop, so the two always
    // agree in the output.
    const int tags = item.tag_count < 0 ? 0 : (item.tag_count > kMaxAssetTags ? kMaxAssetTags : item.tag_count);
    put_u32(out, (uint32_t)tags);
    for (int i = 0; i < tags; ++i) {
      u32 length = 0;
      // Tags are stored by name, not by key. One whose name is unknown is written as an empty
      // text, which db_parse turns into tag 0.
      const char* name = vexa::names::get(item.tags[i], &length);
      put_text(out, name, name ? length : 0);
    }
  }
  return true;
}

uint32_t db_parse(ByteReader& reader) {
  char magic[4] = {};
  uint32_t count = 0;
  // Peeks instead of reading, so the caller's reader has not moved if the block turns out to be
  // something else.
  if (!reader.peek(magic) || std::memcmp(magic, "ASDB", 4) != 0) {
    vexa::log::error("vexa / assets / db / the database cache does not begin with `ASDB`\n");
    return 0;
  }
  // The check runs on a copy placed after the magic. A damaged cache is thus refused before a
  // database exists, and the caller's reader stays at the start of the block.
  ByteReader probe = reader;
  probe.skip(4);
  if (!probe.read(count) || !check_cache(probe, count)) {
    vexa::log::error("vexa / assets / db / the database cache is truncated or corrupt\n");
    return 0;
  }
  const uint32_t handle = db_init();
  if (!handle) return 0;
  // Passes the 4-byte magic and the 4-byte count, both already read through the probe.
  reader.skip(8);
  for (uint32_t r = 0; r < count; ++r) {
    DBItem item;
    reader.read(item.is_folder);
    cache_text(reader, &item.id, &item.id_len, &item.id_key);
    cache_text(reader, &item.ext, &item.ext_len, &item.ext_key);
    cache_text(reader, &item.asset, &item.asset_len, &item.asset_key);
    cache_text(reader, &item.subtype, &item.subtype_len, &item.subtype_key);
    cache_text(reader, &item.prefix, &item.prefix_len, &item.prefix_key);
    // The cache holds no path, so the record gets the empty one, and its zero length makes
    // db_add_item leave it out of the path index.
    item.path = db_intern("", 0, &item.path_key);
    item.path_len = 0;
    {
      // Read by hand instead of through cache_text, which would intern the text; a UUID is only
      // converted, so its temporary copy is enough. If no text comes back, the record gets a
      // default UUID.
      uint64_t length = 0;
      reader.read(length);
      vx::TempAllocator<4096> temp(vx::memory::default_scratch_allocator());
      char* text = reader.string(temp, (u32)length, 4);
      item.uuid = text ? unique::uuid_from_string(text) : unique::UUID{};
    }
    uint32_t tags = 0;
    reader.read(tags);
    item.tag_count = (int32_t)tags;
    for (uint32_t t = 0; t < tags; ++t) {
      uint64_t length = 0;
      // Looks at the length without moving, because cache_text reads it again itself. An empty
      // name only has its 8-byte length skipped and becomes tag 0, keeping its place among the
      // tags.
      reader.peek(length);
      if (length == 0) {
        reader.skip(8);
        item.tags[t] = 0;
        continue;
      }
      const char* name = nullptr;
      uint32_t name_len = 0;
      cache_text(reader, &name, &name_len, &item.tags[t]);
    }
    vexa::log::trace("   - loading asset db item `{}` `{}` `{}` `{}` `{}`\n", item.id, item.asset, item.ext,
                     item.prefix, item.subtype);
    // Going through the normal add rebuilds the asset, UUID and tag indexes, none of which are
    // stored in the cache.
    db_add_item(handle, item);
  }
  // The reader now stands just after the last record, so a caller can go on reading what follows
  // the cache.
  return handle;
}

}  // namespace vexa::assets
