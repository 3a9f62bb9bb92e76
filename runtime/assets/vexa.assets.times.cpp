// Asset times: the last-known modification time per (query, asset), the
// per-root times files that keep them across runs, and the needs-compile
// queries built on them.

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/vexa.assets.project.h"
#include "io/vexa.io.h"
#include "io/vexa.strings.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vx.h"

namespace vexa::assets {

namespace {

// Marks a missing record index. It is the largest 32-bit value, so the bounds test in find_record
// turns it away without a separate check.
constexpr uint32_t kNone = 0xFFFFFFFFu;

using Clock = std::chrono::steady_clock;
// Reads a steady clock, so a change of the system time during a run cannot distort the logged
// durations.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A pair with nothing stored yields a default DBLastKnown instead of an error, which lets callers
// skip a separate lookup test.
DBLastKnown last_known(const DBData& db, ID32 query, ID32 asset_key) {
  return vx::hash::get(db.last_known, last_known_key(query, asset_key), DBLastKnown{});
}

// The test is inequality, not "newer than", so a file put back with an older time is compiled too.
// A known time of 0 counts as unknown. Known 100 against item 90 gives true, 100 against 100 gives
// false, and 0 against 0 gives true. The looked-up entry goes out through known so callers can log
// it.
bool needs_compile(const DBData& db, ID32 query, const DBItem& item, DBLastKnown* known) {
  *known = last_known(db, query, item.asset_key);
  return known->time == 0 || known->time != item.time;
}

// The pointer goes straight into db.items, so it must not be kept across a change to that array.
// Null means the asset key has no record.
DBItem* find_record(DBData& db, ID32 asset_key) {
  const uint32_t at = vx::hash::get(db.by_asset, (uint64_t)asset_key, kNone);
  return at < db.items.size ? &db.items.data[at] : nullptr;
}

bool begins_with(const DBItem& item, const char* path) {
  const size_t n = std::strlen(path);
  // This is a byte prefix, not a folder match: "art/ui" also keeps "art/ui2/a.png". An empty
  // prefix matches without calling memcmp, so the record's path is not read then.
  return n <= item.path_len && (n == 0 || std::memcmp(item.path, path, n) == 0);
}

// The by-extension query, optionally kept to records under a path.
void modified_filtered(uint32_t handle, ID32 query, const char* ext, const char* subtype, const char* path,
                       vx::Array<DBItem>& out) {
  DBData* db = db_get(handle);
  if (!db) return;
  const auto start = Clock::now();
  // Names are hashed once here so the loop compares integers. A null ext or subtype switches its
  // filter off, and the 0 stored for it is not compared.
  const ID32 ext_key = ext ? vexa::hash32(ext) : 0;
  const ID32 subtype_key = subtype ? vexa::hash32(subtype) : 0;
  uint32_t found = 0;
  for (const DBItem& item : db->items) {
    if (ext && item.ext_key != ext_key) {
      vexa::log::debug("vexa / assets / db /   - needs compile? skipped: ext mismatch  {:.{}} ext {} subtype {}\n",
                       item.asset, item.asset_len, item.ext, item.subtype);
      continue;
    }
    if (subtype && item.subtype_key != subtype_key) {
      vexa::log::debug("vexa / assets / db /   - needs compile? skipped: subtype mismatch {:.{}} ext {} subtype {}\n",
                       item.asset, item.asset_len, item.ext, item.subtype);
      continue;
    }
    DBLastKnown known;
    // The two key comparisons come first because they are cheaper than this hash lookup.
    if (!needs_compile(*db, query, item, &known)) {
      vexa::log::debug("vexa / assets / db /   - skipped: doesn't need compile {:.{}} ext {} subtype {}\n", item.asset,
                       item.asset_len, item.ext, item.subtype);
      continue;
    }
    if (path && !begins_with(item, path)) continue;
    // Records are appended as copies and out is not cleared, so a caller can gather several
    // queries in one array.
    vx::array::push_back(out, item);
    ++found;
    vexa::log::debug("vexa / assets / db /   - needs compile {:.{}} last known {} latest {} ext {} subtype {}\n",
                     item.asset, item.asset_len, known.time, item.time, item.ext, item.subtype);
  }
  vexa::log::info(
      "vexa / assets / db / took {:.3f}ms for query `{}` ({}) ext `{}` subtype `{}` finding {} assets needing compile\n",
      ms_since(start), vexa::names::get_or_unknown(query), query, ext ? ext : "<none>", subtype ? subtype : "<none>",
      found);
}

// Flat copy of one last-known entry, made so that db_save_times can sort by root index without
// touching the table.
struct TimesEntry {
  uint64_t time;
  int32_t index;
  uint64_t key;
};

// The count serves the log lines alone; the bytes written come from text.
bool write_times(const char* path, const std::string& text, uint32_t count) {
  if (!vexa::io::write_file(path, text.data(), text.size())) {
    vexa::log::error("vexa / assets / db / times failed to save {} times at `{}`\n", count, path);
    return false;
  }
  vexa::log::info("vexa / assets / db / times saved {} times at `{}`\n", count, path);
  return true;
}

}  // namespace

// Packs both ids low byte first before hashing, so the key does not depend on the host's byte
// order and stays valid in a saved file. Query 0x11223344 fills bytes 44 33 22 11, and the asset
// key follows in the last four. Changing this layout orphans the entries already on disk.
uint64_t last_known_key(ID32 query, ID32 asset_key) {
  uint8_t bytes[8];
  for (int i = 0; i < 4; ++i) {
    bytes[i] = (uint8_t)(query >> (8 * i));
    bytes[4 + i] = (uint8_t)(asset_key >> (8 * i));
  }
  return vexa::id64(bytes, 8);
}

// Merges one root's times file into db.last_known and returns how many entries it took. Each entry
// is stored with times_index, which is how db_save_times later finds the file to write it back to.
// A missing, empty or unparsable file counts as 0 entries, not as an error.
uint32_t db_load_times(DBData& db, const char* path, int32_t times_index) {
  const auto start = Clock::now();
  if (!path || !vexa::io::exists(path)) {
    vexa::log::info("vexa / assets / db / times not found, skipped `{}`\n", path ? path : "");
    return 0;
  }
  size_t length = 0;
  char* text = vexa::io::read_file(path, &length);
  if (!text || length == 0 || text[0] == 0) {
    vexa::log::info("vexa / assets / db / times found invalid file, skipped `{}`\n", path);
    std::free(text);
    return 0;
  }
  uint32_t loaded = 0;
  {
    VXDocument doc(vexa::hash32(path), text, length);
    if (!doc.ok() || !doc.root.is_node()) {
      vexa::log::info("vexa / assets / db / times failed vx parsing, skipped `{}`\n", path);
      std::free(text);
      return 0;
    }
    doc.root.each([&](int, const char* key, int key_length, ID32, const VXNode& value) {
      // Entries of the wrong kind are skipped one by one, so a bad line does not cost the rest of
      // the file. The length limit leaves room for the terminator in the 1024-byte buffer.
      if (!value.is_number() || key_length <= 0 || key_length >= 1024) return;
      char buffer[1024];
      std::memcpy(buffer, key, (size_t)key_length);
      buffer[key_length] = 0;
      // Only hexadecimal digits after an optional "0x", nothing else.
      const char* digits = buffer;
      if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
      if (!*digits) return;
      for (const char* c = digits; *c; ++c)
        if (!std::isxdigit((unsigned char)*c)) return;
      uint64_t parsed = 0;
      // The key "0x1f" arrives here as "1f" and parses to 31. A bare "0x" was dropped above.
      if (!vexa::strings::parse_u64(digits, &parsed, 16)) return;
      const double number = value.get_number();
      // Clamped before the cast, because converting a negative or too large double to an unsigned
      // integer is undefined.
      const uint64_t time = number <= 0 ? 0 : number >= 18446744073709551615.0 ? UINT64_MAX : (uint64_t)number;
      vx::hash::set(db.last_known, parsed, DBLastKnown{time, times_index});
      ++loaded;
      vexa::log::trace("vexa / assets / db / time {:.{}} = {}\n", key, key_length, time);
    });
  }
  std::free(text);
  vexa::log::info("vexa / assets / db / times took {:.3f}ms and loaded {} times from path index {} at `{}` \n",
                  ms_since(start), loaded, times_index, path);
  return loaded;
}

// Sorts a copy of the entries by root index, then writes one file per run of equal indexes.
// Indexes 1, 0, -1, 1 become -1, 0, 1, 1: the first run is passed over and two files are written.
// A root without entries gets no write, so its existing file stays as it was.
bool db_save_times(DBData& db) {
  const auto start = Clock::now();
  std::vector<TimesEntry> entries;
  entries.reserve(db.last_known._entries.size);
  for (const auto& e : db.last_known._entries) entries.push_back({e.value.time, e.value.times_index, e.key});
  // Stable, so entries of one root keep their table order in the file.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TimesEntry& a, const TimesEntry& b) { return a.index < b.index; });
  bool ok = true;
  uint32_t saved = 0;
  size_t i = 0;
  while (i < entries.size()) {
    const int32_t index = entries[i].index;
    size_t end = i;
    while (end < entries.size() && entries[end].index == index) ++end;
    // Entries of no root (records read from a cache, or items added before
    // any root) have no times file of their own: they stay in memory.
    if (index >= 0 && (uint32_t)index < db.times_paths.size) {
      std::string text;
      char line[64];
      for (size_t k = i; k < end; ++k) {
        // The longest line is 42 characters, with 16 digits in both numbers, so the 64-byte buffer
        // cannot cut it.
        std::snprintf(line, sizeof line, "\"0x%01" PRIx64 "\" = 0x%01" PRIx64 "\n", entries[k].key, entries[k].time);
        text += line;
      }
      const uint32_t count = (uint32_t)(end - i);
      if (write_times(db.times_paths.data[index], text, count)) {
        saved += count;
      } else {
        // One failed file does not stop the others; the failure shows in the result.
        ok = false;
      }
    }
    i = end;
  }
  vexa::log::info("vexa / assets / db / times took {:.3f}ms and saved {} times\n", ms_since(start), saved);
  return ok;
}

// False means either that the handle has no database or that at least one times file was not
// written.
bool db_commit_post(uint32_t handle) {
  DBData* db = db_get(handle);
  return db && db_save_times(*db);
}

void db_modify(uint32_t handle, ID32 query, ID32 asset_key) {
  DBData* db = db_get(handle);
  if (!db) return;
  DBItem* item = find_record(*db, asset_key);
  if (!item) {
    vexa::log::error(
        "vexa / assets / db / modify failed to find the associated asset id... will not be marked as modified. asset `{}` query `{}`\n",
        asset_key, query);
    return;
  }
  // A record time of 0 fails the comparison in needs_compile whatever is known, so the mark holds
  // for every query, not just the one passed in, which is used for logging.
  item->time = 0;
  vexa::log::info("vexa / assets / db / marked as modified {} {} {} in path {}\n", item->asset, item->ext,
                  item->subtype, item->times_index);
}

void db_unmodified(uint32_t handle, ID32 query, ID32 asset_key) {
  DBData* db = db_get(handle);
  if (!db) return;
  DBItem* item = find_record(*db, asset_key);
  if (!item) {
    vexa::log::error(
        "vexa / assets / db / unmodified failed to find the associated asset id... will not be marked as unmodified. asset `{}` query `{}`\n",
        asset_key, query);
    return;
  }
  // A record without a path, or a file whose time cannot be read, gets time 0 and so still counts
  // as needing a compile.
  const int64_t t = item->path_len ? vexa::io::modified_time(item->path) : 0;
  item->time = t > 0 ? (uint64_t)t : 0;
  // Stored in memory; it reaches disk with the next db_save_times. The refreshed record time is
  // shared, so another query that knows an older time will now report this asset.
  vx::hash::set(db->last_known, last_known_key(query, asset_key), DBLastKnown{item->time, item->times_index});
  vexa::log::info("vexa / assets / db / unmodified {} {} {} in path {}\n", item->asset, item->ext, item->subtype,
                  item->times_index);
}

void db_modified(uint32_t handle, ID32 query, vx::Array<DBItem>& out) {
  DBData* db = db_get(handle);
  if (!db) return;
  const auto start = Clock::now();
  uint32_t found = 0;
  for (const DBItem& item : db->items) {
    DBLastKnown known;
    if (!needs_compile(*db, query, item, &known)) continue;
    vx::array::push_back(out, item);
    ++found;
    vexa::log::info("vexa / assets / db /   - needs compile {:.{}} last known {} latest {}\n", item.asset,
                    item.asset_len, known.time, item.time);
  }
  vexa::log::info("vexa / assets / db / took {:.3f}ms for query `{}` {} finding {} assets needing compile\n",
                  ms_since(start), vexa::names::get_or_unknown(query), query, found);
}

void db_modified_by_ext(uint32_t handle, ID32 query, const char* ext, const char* subtype, vx::Array<DBItem>& out) {
  modified_filtered(handle, query, ext, subtype, nullptr, out);
}

void db_modified_in_path(uint32_t handle, ID32 query, const char* ext, const char* subtype, const char* path,
                         vx::Array<DBItem>& out) {
  // A null path becomes an empty prefix, which keeps all records, the same result as
  // db_modified_by_ext.
  modified_filtered(handle, query, ext, subtype, path ? path : "", out);
}

}  // namespace vexa::assets
