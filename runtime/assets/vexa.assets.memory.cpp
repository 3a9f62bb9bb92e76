// The project asset list ("vexa.project/assets.vx"): every asset UUID ever
// seen with the names it had. Committing a database loads it, compares it with
// the records (assets gone missing, assets moved to another name), reports
// the `vx` and `wren` files that may still refer to the old names, and saves
// the completed list.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "assets/vexa.assets.project.h"
#include "io/vexa.io.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.unique.h"
#include "vx.h"

namespace vexa::assets {

namespace {

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One old name to look for in the project. `kind` is 1 for missing and 2 for moved, the codes
// kind_name turns into words; `key` is the id of the old name, not of the asset's present one.
struct Concern {
  uint32_t kind;
  ID32 key;
  unique::UUID uuid;
};

using MemoryKey = std::tuple<uint64_t, uint64_t, ID32>;
// Takes both halves of the UUID and the name, so one asset can be listed once under each name it
// has had.
MemoryKey memory_key(const unique::UUID& u, ID32 asset) { return {u.first, u.second, asset}; }

const char* kind_name(uint32_t kind) {
  return kind == 1 ? "missing" : kind == 2 ? "moved" : "<unknown>";
}

// The id rule applied to an old asset name: without its last extension and,
// when that extension begins with "vx", without the subtype too.
std::string search_text(const char* name, uint32_t length) {
  std::string s(name, length);
  // Worked through: `ui/menu.wren` gives `ui/menu`, while `hero.scene.vx` loses `.vx`, then
  // `.scene`, and gives `hero`. A name ending in a dot is no problem for compare(): a start equal
  // to the length is allowed, and the empty rest does not match `vx`.
  const size_t dot = s.rfind('.');
  if (dot == std::string::npos) return s;
  const bool vx_ext = s.compare(dot + 1, 2, "vx") == 0;
  s.resize(dot);
  if (vx_ext) {
    const size_t sub = s.rfind('.');
    if (sub != std::string::npos) s.resize(sub);
  }
  return s;
}

}  // namespace

// Appends the list's entries to `memory` and returns how many it added. `damaged` tells db_commit
// whether the file may be overwritten: it turns true when an existing file cannot be read, does
// not parse or has no list at its root. An absent or empty file, and single entries that are
// skipped, leave it false.
uint32_t db_load_asset_memory(const char* path, vx::Array<DBMemory>& memory, bool* damaged) {
  const auto start = Clock::now();
  if (damaged) *damaged = false;
  if (!path || !vexa::io::exists(path)) {
    vexa::log::info("vexa / assets / db / asset memory not found, skipped `{}`\n", path ? path : "");
    return 0;
  }
  size_t length = 0;
  char* text = vexa::io::read_file(path, &length);
  if (!text || length == 0 || text[0] == 0) {
    vexa::log::info("vexa / assets / db / asset memory found invalid file, skipped `{}`\n", path);
    // A null text means the read failed, so the contents are unknown; an empty file was read and
    // holds no names to lose.
    if (damaged) *damaged = !text;
    std::free(text);
    return 0;
  }
  uint32_t loaded = 0;
  {
    VXDocument doc(vexa::hash32(path), text, length);
    if (!doc.ok()) {
      vexa::log::info("vexa / assets / db / asset memory failed vx parsing, skipped `{}`\n", path);
      if (damaged) *damaged = true;
      std::free(text);
      return 0;
    }
    if (!doc.root.is_list()) {
      vexa::log::info("vexa / assets / db / asset memory failed vx parsing, expected a list at the root. skipped `{}`\n",
                      path);
      if (damaged) *damaged = true;
      std::free(text);
      return 0;
    }
    for (uint32_t i = 0; i < doc.root.size(); ++i) {
      const VXNode& element = doc.root.child(i);
      if (!element.is_node()) {
        vexa::log::warn("vexa / assets / db / asset memory skipped index {}, expected {{ key = value }}\n", i);
        continue;
      }
      // A return inside this callback skips one key only; the other keys of the same node are
      // still visited.
      element.each([&](int, const char* key, int key_length, ID32, const VXNode& value) {
        if (value.is_empty()) {
          vexa::log::warn("vexa / assets / db / asset memory skipped key {:.{}} due to invalid value\n", key,
                          key_length);
          return;
        }
        if (!value.is_string()) {
          vexa::log::warn("vexa / assets / db / asset memory skipped key {:.{}} due to invalid value, expected a string\n",
                          key, key_length);
          return;
        }
        // Must come before the conversion, which takes 36 characters from `key` whatever its real
        // length.
        if (key_length != 36) {
          vexa::log::warn(
              "vexa / assets / db / asset memory skipped key {:.{}} due to invalid key, expected a uuid (36 chars long)\n",
              key, key_length);
          return;
        }
        const unique::UUID uuid = unique::uuid_from_string(std::string_view(key, 36));
        if (uuid.first == 0 || uuid.second == 0) {
          vexa::log::warn("vexa / assets / db / asset memory skipped key {:.{}} due to invalid key, expected a valid uuid\n",
                          key, key_length);
          return;
        }
        const ID32 name = vexa::id32(value.get_string(), value.length);
        vx::array::push_back(memory, DBMemory{uuid, name});
        ++loaded;
        vexa::log::debug("vexa / assets / db /     - asset memory loading `{:.{}}` = `{}` (`{}`)\n", key, key_length,
                         value.get_string(), name);
      });
    }
  }
  std::free(text);
  vexa::log::info("vexa / assets / db / asset memory took {:.3f}ms and loaded {} asset memories from path at `{}` \n",
                  ms_since(start), loaded, path);
  return loaded;
}

// Compares the list in db->memory with the records, adds new pairs of UUID and name to it, and
// looks for the old names in the project's text files. Returns the number of concerns, not of
// references, so it can be above zero with `out_references` left unchanged; an unknown handle
// gives zero as well. Nothing is written to disk here.
uint32_t db_reconcile_memory(uint32_t handle, vx::Array<DBReference>* out_references) {
  DBData* db = db_get(handle);
  if (!db) return 0;
  const auto start = Clock::now();

  // Indexes the names as they were when the call began. remember() does not add to it, so names
  // learned during this pass are not taken for old ones.
  std::unordered_map<uint64_t, std::vector<ID32>> by_uuid;
  std::set<MemoryKey> known;
  for (const DBMemory& m : db->memory) {
    by_uuid[uuid_key(m.uuid)].push_back(m.asset_key);
    known.insert(memory_key(m.uuid, m.asset_key));
  }
  // insert() reports whether the pair was new. A UUID with two old names calls this twice below
  // for the same new name, and the second call does nothing.
  auto remember = [&](const unique::UUID& uuid, ID32 asset) {
    if (known.insert(memory_key(uuid, asset)).second) vx::array::push_back(db->memory, DBMemory{uuid, asset});
  };

  std::vector<Concern> concerns;
  std::set<std::pair<uint32_t, ID32>> raised;
  // Keyed by kind and name without the UUID: when two lost assets shared a name, it is searched
  // for once and the concern carries the UUID met first.
  auto raise = [&](uint32_t kind, ID32 key, const unique::UUID& uuid) {
    if (raised.insert({kind, key}).second) concerns.push_back({kind, key, uuid});
  };

  // 1. Names in the list whose UUID no record carries: missing assets.
  const uint32_t memory_count = db->memory.size;
  for (uint32_t i = 0; i < memory_count; ++i) {
    const DBMemory m = db->memory.data[i];
    if (vx::hash::has(db->by_uuid, uuid_key(m.uuid))) continue;
    vexa::log::info(
        "vexa / assets / db / asset memory - concern - missing - found mention of asset not found in current assets `{}` (`{}`) - (uuid = `{}`)\n",
        vexa::names::get_or_unknown(m.asset_key), m.asset_key, unique::uuid_to_string(m.uuid).c_str());
    raise(1, m.asset_key, m.uuid);
  }

  // 2. Records: new UUIDs join the list; a UUID known under another name moved.
  for (uint32_t r = 0; r < db->items.size; ++r) {
    const DBItem item = db->items.data[r];
    const auto found = by_uuid.find(uuid_key(item.uuid));
    if (found == by_uuid.end()) {
      remember(item.uuid, item.asset_key);
      vexa::log::debug("vexa / assets / db / asset memory - adding - found id not in memory `{}` (`{}`)\n", item.asset,
                       item.asset_key);
      continue;
    }
    // Old names stay in the list after a move. With names A and B stored for a UUID and its record
    // now at B, A is raised as moved on each later commit too, while remember() adds nothing
    // because the pair with B is known.
    for (ID32 old_key : found->second) {
      if (old_key == item.asset_key) continue;
      vexa::log::info(
          "vexa / assets / db / asset memory - concern - moved - found id in a different location. was `{}` (`{}`) -> now `{}` (`{}`) - (uuid = `{}`) \n",
          vexa::names::get_or_unknown(old_key), old_key, item.asset, item.asset_key,
          unique::uuid_to_string(item.uuid).c_str());
      raise(2, old_key, item.uuid);
      remember(item.uuid, item.asset_key);
    }
  }
  vexa::log::info("vexa / assets / db / asset memory took {:.3f} ms and found {} concerns\n", ms_since(start),
                  concerns.size());

  // 3. The old names to look for.
  struct Search {
    uint32_t kind;
    const char* text;
    unique::UUID uuid;
  };
  std::vector<Search> searches;
  for (const Concern& c : concerns) {
    vexa::log::debug("vexa / assets / db / asset memory --  checking concern `{}` (`{}` - `{}`) \n",
                     vexa::names::get_or_unknown(c.key), c.key, unique::uuid_to_string(c.uuid).c_str());
    u32 length = 0;
    const char* name = vexa::names::get(c.key, &length);
    // Without a recorded text there is nothing to search for; the concern still counts in the
    // return value.
    if (!name) continue;
    const std::string s = search_text(name, length);
    // Search holds a bare pointer that also travels out in the references, so the text is interned
    // instead of pointing into the local `s`.
    searches.push_back({c.kind, db_intern(s.data(), (uint32_t)s.size(), nullptr), c.uuid});
  }

  // 4. The project's vx and wren files that mention an old name.
  std::vector<DBReference> references;
  const ID32 wren_key = vexa::hash32("wren"), vx_key = vexa::hash32("vx");
  if (!searches.empty()) {
    for (uint32_t r = 0; r < db->items.size; ++r) {
      const DBItem item = db->items.data[r];
      if (item.ext_key != wren_key && item.ext_key != vx_key) continue;
      if (item.path_len == 0 || item.is_folder) continue;
      char* text = vexa::io::read_file(item.path);
      if (!text) continue;
      for (const Search& s : searches) {
        // An empty text has to be passed over because strstr finds it in every file; the name
        // `.vx`, for one, shrinks to nothing in search_text. The match is by plain substring, so
        // `menu` is also found inside `menu_old`, and a hit is only a potential reference. A file
        // gives one reference per search, however often the text occurs.
        if (!*s.text || !std::strstr(text, s.text)) continue;
        references.push_back({s.kind, s.text, item.asset, s.uuid});
        vexa::log::debug("vexa / assets / db /     - found potential reference of `{}` (`{}`) in `{}`\n", s.text,
                         unique::uuid_to_string(s.uuid).c_str(), item.asset);
      }
      std::free(text);
    }
  }
  // Brings references to the same old name together; the stable sort keeps them in record order
  // within a name.
  std::stable_sort(references.begin(), references.end(), [](const DBReference& a, const DBReference& b) {
    return std::strcmp(a.search, b.search) < 0;
  });
  if (!references.empty()) {
    vexa::log::info("vexa / assets / db / WARNING - Some asset reference concerns were found!\n");
    vexa::log::info("vexa / assets / db / WARNING - As a convenience (for now, we will have proper reference reporting soon)\n");
    vexa::log::info("vexa / assets / db / WARNING - we will search all *.vx and *.wren files for potential references.\n");
    vexa::log::info("vexa / assets / db / WARNING - It is recommended to search all files in your code editor too and double check.\n");
    vexa::log::info("vexa / assets / db /         - ...\n");
    for (const DBReference& ref : references)
      vexa::log::info(
          "vexa / assets / db / WARNING - found potential reference of edited reference (reason = {}) `{}` (`{}`) in `{}`\n",
          kind_name(ref.kind), ref.search, unique::uuid_to_string(ref.uuid).c_str(), ref.asset);
  }
  if (out_references)
    for (const DBReference& ref : references) vx::array::push_back(*out_references, ref);
  return (uint32_t)concerns.size();
}

bool db_save_asset_memory(const char* path, uint32_t handle) {
  DBData* db = db_get(handle);
  if (!db || !path) return false;
  const auto start = Clock::now();
  // Sorts the database's own array in place, by UUID and then by name id, so equal contents give
  // the same file whatever order the entries arrived in. Positions in db->memory do not survive
  // this call.
  std::sort(db->memory.data, db->memory.data + db->memory.size, [](const DBMemory& a, const DBMemory& b) {
    if (a.uuid.first != b.uuid.first) return a.uuid.first < b.uuid.first;
    if (a.uuid.second != b.uuid.second) return a.uuid.second < b.uuid.second;
    return a.asset_key < b.asset_key;
  });
  std::string text = "[\n";
  for (const DBMemory& m : db->memory) {
    const char* name = vexa::names::get(m.asset_key);
    if (!name) continue;
    // A quoted vx text ends at the next quote and has no escapes: a name with
    // a quote (or a line break) would make the whole list unreadable, so it is
    // left out of the list instead.
    if (std::strpbrk(name, "\"\r\n")) {
      vexa::log::warn("vexa / assets / db / `{}` cannot be kept in the asset list (its name holds a quote or a line break)\n",
                      name);
      continue;
    }
    // Each pair gets a node of its own, so an asset with two names becomes two lines instead of
    // one node with the same key twice. db_load_asset_memory reads this form back.
    text += "  { \"";
    text += unique::uuid_to_string(m.uuid).c_str();
    text += "\" = \"";
    text += name;
    text += "\" }\n";
  }
  text += "]\n";
  const bool ok = vexa::io::write_file(path, text.data(), text.size());
  if (!ok) {
    vexa::log::error("vexa / assets / db / asset memory failed to save {} entries at `{}`\n", db->memory.size, path);
    return false;
  }
  vexa::log::info("vexa / assets / db / asset memory save took {:.3f}ms and saved {} times at `{}`\n", ms_since(start),
                  db->memory.size, path);
  return true;
}

// Load, reconcile and save have to run in this order. On a first commit there is no list file:
// nothing is loaded, the records fill the list, and it is saved as new. False comes from an
// unknown handle, a damaged list or a failed save.
bool db_commit(uint32_t handle, const char* list_path) {
  DBData* db = db_get(handle);
  if (!db) return false;
  // A second commit reloads the list from disk rather than adding its entries
  // a second time.
  vx::array::clear(db->memory);
  bool damaged = false;
  db_load_asset_memory(list_path, db->memory, &damaged);
  // Runs after a damaged load as well; db->memory then holds just the current records, and writing
  // that out would lose the older names.
  db_reconcile_memory(handle);
  if (damaged) {
    // The list is the only record of the names assets had: a file that could
    // not be read or parsed is left for a person to mend, not replaced.
    vexa::log::error("vexa / assets / db / asset memory at `{}` could not be read, it is left as it is and not saved\n",
                     list_path);
    return false;
  }
  return db_save_asset_memory(list_path, handle);
}

}  // namespace vexa::assets
