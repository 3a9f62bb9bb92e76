// The script module "vexa: assets": asset databases (records, roots, tags,
// lookups, needs-compile queries), information Maps, parcels, artifacts,
// runtime handles, blocks, scripts and font compiling for class `Assets`, and
// the name registry for class `Strings`.
//
// Every database method first checks that its handle names a live database
// and aborts the fiber otherwise. Arguments are read (and texts used) before
// slot 0 receives a result, so no borrowed text outlives its String.
#include "script/vexa.script.assets.h"
#include "script/vexa.script.assets.load.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "assets/vexa.assets.db.h"
#include "assets/vexa.assets.h"
#include "assets/vexa.assets.project.h"
#include "io/vexa.io.h"
#include "script/vexa.script.core_modules.h"
#include "script/vexa.script.internal.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vexa.runtime.tasks.h"
#include "vexa.unique.h"

namespace vexa::script::assets {

namespace va = vexa::assets;

namespace {

// Null until a setter stores a compiler, and compile_fonts_task then fails its jobs with a log
// line. It is atomic because the font tasks run through parallel_for and read it without a lock
// while a setter may be storing.
std::atomic<FontCompiler> g_font_compiler{nullptr};
// Held aside: compile_fonts_task does not read this one. It takes effect once
// use_development_font_compiler copies it into g_font_compiler.
std::atomic<FontCompiler> g_development_font_compiler{nullptr};

// The one allocator for this module's temporary arrays and font jobs. free_jobs gives its blocks
// back through it, so the allocation in compile_fonts has to use it too.
vx::Allocator& alloc() { return vx::memory::default_allocator(); }

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// --- argument readers --------------------------------------------------------------

// A database handle that names a live database.
bool db_arg(WrenVM* vm, int slot, const char* what, uint32_t& out) {
  if (!handle_arg(vm, slot, what, out)) return false;
  // handle_arg has only read the number at this point, so liveness is tested here. Handle 0 is
  // refused before the lookup is tried.
  if (out == 0 || !va::db_get(out)) {
    abort_fiberf(vm, "%s expects a live database handle, got %u", what, out);
    return false;
  }
  return true;
}

// A String argument as a zero-terminated text.
bool text_arg(WrenVM* vm, int slot, const char* what, const char*& out) {
  // The length is dropped, so a text with a zero byte inside ends there for the callee: "a\0b" is
  // used as "a". Bindings that take binary data call string_arg and keep the length. The pointer
  // is borrowed from the String in the slot.
  int length = 0;
  return string_arg(vm, slot, what, out, length);
}

// A String argument, or null for anything else ("used only when it is a String").
const char* optional_text(WrenVM* vm, int slot) {
  // A value of another type, null included, gives nullptr without aborting the fiber, so callers
  // can read this after the arguments that may fail. The slot must exist, which is why modified_n
  // checks its argument count first.
  return wrenGetSlotType(vm, slot) == WREN_TYPE_STRING ? wrenGetSlotString(vm, slot) : nullptr;
}

// The type test is strict: null or a number aborts the fiber instead of being taken as false or
// true.
bool bool_arg(WrenVM* vm, int slot, const char* what, bool& out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_BOOL) {
    abort_fiberf(vm, "%s expects a bool", what);
    return false;
  }
  out = wrenGetSlotBool(vm, slot);
  return true;
}

// The ID32 of a String argument (recording the text in the name registry).
bool id_arg(WrenVM* vm, int slot, const char* what, ID32& out) {
  size_t length = 0;
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_STRING) {
    abort_fiberf(vm, "%s expects a string", what);
    return false;
  }
  const char* text = wrenGetSlotBytes(vm, slot, &length);
  // The id is computed over the counted bytes, not up to the first zero byte, so it can differ
  // from an id taken of the same text through text_arg.
  out = vexa::id32(text, (u32)length);
  return true;
}

// The tag List of `slot` as distinct ids, read through `scratch`.
bool tag_list_arg(WrenVM* vm, int slot, int scratch, const char* what, vx::Array<ID32>& out) {
  // The caller must have made `scratch` a valid slot beyond its arguments before calling, since
  // each element is copied over whatever the slot holds. An empty List is accepted and leaves
  // `out` empty.
  if (!list_arg(vm, slot, what)) return false;
  const int count = wrenGetListCount(vm, slot);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, slot, i, scratch);
    // A wrong element is logged and skipped and the call goes on, unlike a wrong argument, which
    // aborts. The List ["a", 3, "a", "b"] therefore yields the two ids of "a" and "b".
    if (wrenGetSlotType(vm, scratch) != WREN_TYPE_STRING) {
      vexa::log::warn("vexa / assets / get_tagged / warning - list of tags should be a list of strings, ignoring invalid value!\n");
      continue;
    }
    size_t length = 0;
    const char* text = wrenGetSlotBytes(vm, scratch, &length);
    const ID32 id = vexa::id32(text, (u32)length);
    bool present = false;
    // Duplicates are found by scanning the ids gathered so far, so the cost grows with the square
    // of the number of distinct tags. The first occurrence keeps its place in the order.
    for (ID32 t : out) present = present || t == id;
    if (!present) vx::array::push_back(out, id);
  }
  return true;
}

// --- results ------------------------------------------------------------------

void set_info(WrenVM* vm, int map, const char* key, const char* text, uint32_t length) {
  // The two slots after the map are scratch for key and value, so the caller must have ensured
  // them and must hold nothing there that it still needs.
  wrenSetSlotString(vm, map + 1, key);
  // A null text is stored as an empty String and its length is ignored, so the key is present in
  // the Map even when the record has no such text.
  wrenSetSlotBytes(vm, map + 2, text ? text : "", text ? length : 0);
  wrenSetMapValue(vm, map, map + 1, map + 2);
}

// Slot 0: a List of the records' Maps (slots 1 to 3 are used).
void push_item_list(WrenVM* vm, const vx::Array<va::DBItem>& items) {
  // Slot 1 takes each record's Map while slots 2 and 3 serve set_info, which makes four with the
  // List. The binding's arguments in slots 1 to 3 are overwritten, so the database call that
  // filled `items` must be finished with their texts.
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 0);
  for (const va::DBItem& item : items) {
    push_asset_info(vm, 1, item);
    // Index -1 appends, which keeps the order of `items`. The List holds the Map from here on, so
    // slot 1 can be reused for the next record.
    wrenInsertInList(vm, 0, -1, 1);
  }
}

// Slot 0: a List of the ids' names; ids without one are left out and logged.
template <typename Missing>
void push_name_list(WrenVM* vm, const vx::Array<ID32>& ids, Missing&& missing) {
  // Only slots 0 and 3 are written, the List and the current name. `missing` is called with each
  // id that the name registry cannot resolve, so the List can be shorter than `ids`.
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 0);
  for (ID32 id : ids) {
    u32 length = 0;
    const char* name = vexa::names::get(id, &length);
    if (!name) {
      missing(id);
      continue;
    }
    wrenSetSlotBytes(vm, 3, name, length);
    wrenInsertInList(vm, 0, -1, 3);
  }
}

// --- databases ----------------------------------------------------------------------

void db_init(WrenVM* vm) { wrenSetSlotDouble(vm, 0, va::db_init()); }
void db_default(WrenVM* vm) { wrenSetSlotDouble(vm, 0, va::db_default()); }

void db_default_set(WrenVM* vm) {
  uint32_t db = 0;
  if (!db_arg(vm, 1, "Assets.db_default_set", db)) return;
  // Slot 0 is not written, so the script sees the receiver as the call's value. The other bindings
  // here that set no result behave the same way.
  va::db_default_set(db);
}

void db_compile(WrenVM* vm) {
  uint32_t db = 0;
  if (!db_arg(vm, 1, "Assets.db_compile", db)) return;
  vx::Array<uint8_t> bytes(alloc());
  va::db_compile(db, bytes);
  // The compiled database travels as a String with an explicit length, so zero bytes inside it
  // survive. Wren copies the bytes, and the local array is released on return.
  wrenSetSlotBytes(vm, 0, reinterpret_cast<const char*>(bytes.data), bytes.size);
}

void db_parse(WrenVM* vm) {
  const char* bytes = nullptr;
  int length = 0;
  if (!string_arg(vm, 1, "Assets.db_parse", bytes, length)) return;
  // The reader works directly on the String's bytes without a copy. That holds because slot 1
  // keeps the String and slot 0 is written after db_parse has returned.
  vexa::ByteReader reader(reinterpret_cast<const uint8_t*>(bytes), (uint64_t)length);
  wrenSetSlotDouble(vm, 0, va::db_parse(reader));
}

void db_commit(WrenVM* vm) {
  uint32_t db = 0;
  if (!db_arg(vm, 1, "Assets.db_commit", db)) return;
  va::db_commit(db);
}

void db_commit_post(WrenVM* vm) {
  uint32_t db = 0;
  if (!db_arg(vm, 1, "Assets.db_commit_post", db)) return;
  va::db_commit_post(db);
}

void db_add_item(WrenVM* vm) {
  const char* what = "Assets.db_add_item";
  uint32_t db = 0;
  const char *root = nullptr, *path = nullptr;
  bool folder = false;
  // The readers run in argument order and `||` stops at the first failure, so the fiber is aborted
  // once, with the message for the first bad argument, and the database is not touched.
  if (!db_arg(vm, 1, what, db) || !text_arg(vm, 2, what, root) || !text_arg(vm, 3, what, path) ||
      !bool_arg(vm, 4, what, folder))
    return;
  va::db_add_item(db, root, path, folder);
}

void db_remove_item(WrenVM* vm) {
  uint32_t db = 0;
  ID32 asset = 0;
  if (!db_arg(vm, 1, "Assets.db_remove_item", db) || !id_arg(vm, 2, "Assets.db_remove_item", asset)) return;
  wrenSetSlotBool(vm, 0, va::db_remove_item(db, asset));
}

void db_add_root(WrenVM* vm) {
  const char* what = "Assets.db_add_root";
  uint32_t db = 0;
  const char *root = nullptr, *prefix = nullptr, *times = nullptr;
  if (!db_arg(vm, 1, what, db) || !text_arg(vm, 2, what, root) || !text_arg(vm, 3, what, prefix) ||
      !text_arg(vm, 4, what, times))
    return;
  va::db_add_root(db, root, prefix, times);
}

void db_add_ignore(WrenVM* vm) {
  const char* what = "Assets.db_add_ignore";
  uint32_t db = 0;
  if (!db_arg(vm, 1, what, db) || !list_arg(vm, 2, what)) return;
  // The receiver and two arguments fill slots 0 to 2, so slot 3 has to be made before elements can
  // be read through it.
  wrenEnsureSlots(vm, 4);
  vx::Array<const char*> patterns(alloc());
  const int count = wrenGetListCount(vm, 2);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, 2, i, 3);
    // A pattern that is not a String is logged and left out, and the others still reach the
    // database.
    if (wrenGetSlotType(vm, 3) != WREN_TYPE_STRING) {
      vexa::log::warn("vexa / assets / db / ignore patterns should be strings, ignoring invalid value!\n");
      continue;
    }
    size_t length = 0;
    const char* text = wrenGetSlotBytes(vm, 3, &length);
    // The registry's copy lives as long as the process, as the database needs.
    vx::array::push_back(patterns, va::db_intern(text, (uint32_t)length, nullptr));
  }
  va::db_add_ignore(db, patterns);
}

// --- lists ------------------------------------------------------------------------------

void list_all(WrenVM* vm) {
  uint32_t db = 0;
  if (!db_arg(vm, 1, "Assets.list", db)) return;
  vx::Array<va::DBItem> items(alloc());
  va::db_list(db, items);
  push_item_list(vm, items);
}

void list_ext(WrenVM* vm) {
  uint32_t db = 0;
  const char* ext = nullptr;
  if (!db_arg(vm, 1, "Assets.list", db) || !text_arg(vm, 2, "Assets.list", ext)) return;
  vx::Array<va::DBItem> items(alloc());
  // This form has no subtype argument and passes null in its place. list_ext_subtype makes the
  // same call with a text that must be a String.
  va::db_list_by_ext(db, ext, nullptr, items);
  push_item_list(vm, items);
}

void list_ext_subtype(WrenVM* vm) {
  uint32_t db = 0;
  const char *ext = nullptr, *subtype = nullptr;
  if (!db_arg(vm, 1, "Assets.list", db) || !text_arg(vm, 2, "Assets.list", ext) ||
      !text_arg(vm, 3, "Assets.list", subtype))
    return;
  vx::Array<va::DBItem> items(alloc());
  va::db_list_by_ext(db, ext, subtype, items);
  push_item_list(vm, items);
}

void list_in_path(WrenVM* vm) {
  uint32_t db = 0;
  const char *ext = nullptr, *path = nullptr;
  // Slot 3 is not checked here because the subtype is optional in this form: list(db, ext, null,
  // path) is valid and hands a null subtype to the database. The path after it must be a String.
  if (!db_arg(vm, 1, "Assets.list", db) || !text_arg(vm, 2, "Assets.list", ext) ||
      !text_arg(vm, 4, "Assets.list", path))
    return;
  vx::Array<va::DBItem> items(alloc());
  va::db_list_in_path(db, ext, optional_text(vm, 3), path, items);
  push_item_list(vm, items);
}

void list_folders(WrenVM* vm) {
  uint32_t db = 0;
  bool match_path = false;
  if (!db_arg(vm, 1, "Assets.list_folders", db) || !bool_arg(vm, 3, "Assets.list_folders", match_path)) return;
  // Read after the checks because it cannot fail. A prefix that is not a String becomes an empty
  // text below, so db_list_folders does not receive null.
  const char* prefix = optional_text(vm, 2);
  vx::Array<va::DBItem> items(alloc());
  va::db_list_folders(db, prefix ? prefix : "", items, match_path);
  push_item_list(vm, items);
}

// --- tags -------------------------------------------------------------------------------

void db_get_tags(WrenVM* vm) {
  uint32_t db = 0;
  ID32 asset = 0;
  if (!db_arg(vm, 1, "Assets.db_get_tags", db) || !id_arg(vm, 2, "Assets.db_get_tags", asset)) return;
  // A private copy for the log line, so the callback does not depend on what slot 2 holds while
  // push_name_list is writing its results.
  const std::string asset_text = wrenGetSlotString(vm, 2);
  vx::Array<ID32> tags(alloc());
  va::db_get_tags(db, asset, tags);
  push_name_list(vm, tags, [&](ID32 id) {
    vexa::log::warn(
        "vexa / assets / tags / get tags is missing a string? tags list returned is incomplete for `{}` - missing tag `{}`\n",
        asset_text, id);
  });
}

void db_get_tagged(WrenVM* vm) {
  uint32_t db = 0;
  ID32 tag = 0;
  if (!db_arg(vm, 1, "Assets.db_get_tagged", db) || !id_arg(vm, 2, "Assets.db_get_tagged", tag)) return;
  const std::string tag_text = wrenGetSlotString(vm, 2);
  vx::Array<ID32> assets(alloc());
  va::db_get_tagged(db, tag, assets);
  push_name_list(vm, assets, [&](ID32 id) {
    vexa::log::warn(
        "vexa / assets / tags / get tagged is missing a string? asset ids list returned is incomplete for tag `{}` - missing asset id `{}`\n",
        tag_text, id);
  });
}

void db_get_tagged_from_list(WrenVM* vm) {
  const char* what = "Assets.db_get_tagged_from_list";
  uint32_t db = 0;
  vx::Array<ID32> tags(alloc());
  // Done before the readers because tag_list_arg uses slot 3 as scratch, one past the last
  // argument of this call.
  wrenEnsureSlots(vm, 4);
  if (!db_arg(vm, 1, what, db) || !tag_list_arg(vm, 2, 3, what, tags)) return;
  vx::Array<ID32> assets(alloc());
  va::db_get_tagged_from_list(db, tags, assets);
  push_name_list(vm, assets, [](ID32 id) {
    vexa::log::warn(
        "vexa / assets / tags / get tagged is missing a string? asset ids list returned is incomplete - missing asset id `{}`\n",
        id);
  });
}

void db_add_tags(WrenVM* vm) {
  const char* what = "Assets.db_add_tags";
  uint32_t db = 0;
  ID32 asset = 0;
  vx::Array<ID32> tags(alloc());
  // With three arguments the first free slot is 4, so five slots are needed before tag_list_arg
  // may read through it.
  wrenEnsureSlots(vm, 5);
  if (!db_arg(vm, 1, what, db) || !id_arg(vm, 2, what, asset) || !tag_list_arg(vm, 3, 4, what, tags)) return;
  va::db_add_tags(db, asset, tags);
}

void db_remove_tags(WrenVM* vm) {
  const char* what = "Assets.db_remove_tags";
  uint32_t db = 0;
  ID32 asset = 0;
  vx::Array<ID32> tags(alloc());
  wrenEnsureSlots(vm, 5);
  if (!db_arg(vm, 1, what, db) || !id_arg(vm, 2, what, asset) || !tag_list_arg(vm, 3, 4, what, tags)) return;
  va::db_remove_tags(db, asset, tags);
}

// --- lookups ------------------------------------------------------------------------------

void push_single(WrenVM* vm, const va::DBItem& item) {
  // The Map goes to slot 0 and set_info uses slots 1 and 2, overwriting the lookup's arguments.
  // That is why the lookup runs first and its finished record is passed in. A record without an id
  // turns into null for the script.
  wrenEnsureSlots(vm, 3);
  push_asset_info(vm, 0, item);
}

void db_asset_from_path(WrenVM* vm) {
  uint32_t db = 0;
  ID32 path = 0;
  if (!db_arg(vm, 1, "Assets.db_asset_from_path", db) || !id_arg(vm, 2, "Assets.db_asset_from_path", path)) return;
  push_single(vm, va::db_asset_from_path(db, path));
}

void db_asset_from_id(WrenVM* vm) {
  uint32_t db = 0;
  ID32 asset = 0;
  if (!db_arg(vm, 1, "Assets.db_asset_from_id", db) || !id_arg(vm, 2, "Assets.db_asset_from_id", asset)) return;
  push_single(vm, va::db_asset_from_id(db, asset));
}

void db_asset_from_uuid(WrenVM* vm) {
  uint32_t db = 0;
  const char* text = nullptr;
  int length = 0;
  if (!db_arg(vm, 1, "Assets.db_asset_from_uuid", db) ||
      !string_arg(vm, 2, "Assets.db_asset_from_uuid", text, length))
    return;
  // The view carries the String's length, so the parser gets the text's exact bounds and needs no
  // terminating zero.
  const unique::UUID uuid = unique::uuid_from_string(std::string_view(text, (size_t)length));
  push_single(vm, va::db_asset_from_uuid(db, uuid));
}

// --- needs-compile ----------------------------------------------------------------------------

void modify(WrenVM* vm) {
  uint32_t db = 0;
  ID32 query = 0, asset = 0;
  if (!db_arg(vm, 1, "Assets.modify", db) || !id_arg(vm, 2, "Assets.modify", query) ||
      !id_arg(vm, 3, "Assets.modify", asset))
    return;
  va::db_modify(db, query, asset);
}

void unmodified(WrenVM* vm) {
  uint32_t db = 0;
  ID32 query = 0, asset = 0;
  if (!db_arg(vm, 1, "Assets.unmodified", db) || !id_arg(vm, 2, "Assets.unmodified", query) ||
      !id_arg(vm, 3, "Assets.unmodified", asset))
    return;
  va::db_unmodified(db, query, asset);
}

// modified(db, query [, ext [, subtype [, path]]]): `args` is how many are given.
void modified_n(WrenVM* vm, int args) {
  uint32_t db = 0;
  ID32 query = 0;
  // The script's five forms differ by argument count and share this body. Argument k sits in slot
  // k because slot 0 holds the receiver.
  if (!db_arg(vm, 1, "Assets.modified", db) || !id_arg(vm, 2, "Assets.modified", query)) return;
  const char* path = nullptr;
  // The path exists only in the five-argument form and must be a String there. It is checked
  // before the optional texts, which cannot abort.
  if (args == 5 && !text_arg(vm, 5, "Assets.modified", path)) return;
  // The count guards the slot access: a form with fewer arguments has nothing in that slot to
  // read. modified(db, query, "x") has `args` 3, so ext is "x", subtype stays null, and the by_ext
  // query runs.
  const char* ext = args >= 3 ? optional_text(vm, 3) : nullptr;
  const char* subtype = args >= 4 ? optional_text(vm, 4) : nullptr;
  vx::Array<va::DBItem> items(alloc());
  // The query is chosen by how many arguments were given, not by which are null. modified(db,
  // query, null) still goes to db_modified_by_ext, with a null ext.
  if (args == 2)
    va::db_modified(db, query, items);
  else if (args == 5)
    va::db_modified_in_path(db, query, ext, subtype, path, items);
  else
    va::db_modified_by_ext(db, query, ext, subtype, items);
  push_item_list(vm, items);
}
void modified_2(WrenVM* vm) { modified_n(vm, 2); }
void modified_3(WrenVM* vm) { modified_n(vm, 3); }
void modified_4(WrenVM* vm) { modified_n(vm, 4); }
void modified_5(WrenVM* vm) { modified_n(vm, 5); }

// --- parcels, artifacts, handles, blocks, scripts -------------------------------------------

void dev_load_parcel(WrenVM* vm) {
  const char* text = nullptr;
  if (!text_arg(vm, 1, "Assets.dev_load_parcel", text)) return;
  // Copied because the callback below writes type names into slot 1, which would drop the String
  // that `text` points into while the load is still running.
  const std::string path = text;
  wrenEnsureSlots(vm, 4);
  // The result Map is made before the load so that the callback can fill it type by type. It stays
  // in slot 0 throughout, which protects it from garbage collection. A load that reports no type
  // answers an empty Map.
  wrenSetSlotNewMap(vm, 0);
  va::dev_load_parcel(path.c_str(), [vm](ID32 type, vx::Array<ID32>& asset_ids, vx::Array<ID32>&) {
    u32 type_length = 0;
    const char* type_name = vexa::names::get(type, &type_length);
    // A type without a registered name has no key to be stored under, so its whole group is
    // dropped. An asset without a name, below, costs just that one entry.
    if (!type_name) {
      vexa::log::error("vexa / assets / load / dev parcel unable to find type id {}, unexpected state!\n", type);
      return;
    }
    // A fresh List for each type; reusing one would make several keys of the Map share it. Slot 2
    // holds the List while slot 3 carries the names into it.
    wrenSetSlotNewList(vm, 2);
    for (ID32 id : asset_ids) {
      u32 length = 0;
      const char* name = vexa::names::get(id, &length);
      if (!name) {
        vexa::log::error("vexa / assets / load / dev parcel unable to find asset id {}, unexpected state!\n", id);
        continue;
      }
      wrenSetSlotBytes(vm, 3, name, length);
      wrenInsertInList(vm, 2, -1, 3);
    }
    wrenSetSlotBytes(vm, 1, type_name, type_length);
    // Setting a key again replaces its value, so if a type were reported twice the later List
    // would stand.
    wrenSetMapValue(vm, 0, 1, 2);
  });
}

// Answers true when the parcel's items were added. A file that cannot be read
// or that holds no parcel is a runtime failure of the game's, not a broken
// invariant: it is refused here, logged with the path, and answers false.
void load_parcel(WrenVM* vm) {
  const char* text = nullptr;
  if (!text_arg(vm, 1, "Assets.load_parcel", text)) return;
  const std::string path = text;
  size_t length = 0;
  // The file streams log a file they cannot open: a missing one is told here.
  const bool exists = vexa::io::exists(path.c_str());
  char* bytes = exists ? vexa::io::read_file(path.c_str(), &length) : nullptr;
  bool loaded = false;
  if (!bytes) {
    vexa::log::error("vexa / assets / load_parcel / refused `{}` ({}): The data for the parcel being parsed was null!\n",
                     path, exists ? "the file could not be read" : "no such file");
  } else if (length < 4 || std::strncmp(bytes, "VEXA", 4) != 0) {
    vexa::log::error("vexa / assets / load_parcel / refused `{}`: The data does not contain a valid vexa asset (header "
                     "mismatch, expected `VEXA`)\n",
                     path);
  } else {
    // A corrupt parcel is refused (and logged) by the parcel reader.
    loaded = va::load_parcel(bytes, length);
    if (!loaded) vexa::log::error("vexa / assets / load_parcel / refused `{}`\n", path);
  }
  // One release for the refused and the loaded paths alike, and free accepts the null of a file
  // that was not read. Whatever the parcel reader keeps must be its own copy, since the buffer
  // ends here.
  std::free(bytes);
  wrenSetSlotBool(vm, 0, loaded);
}

void get_data(WrenVM* vm) {
  ID32 type = 0, asset = 0;
  if (!id_arg(vm, 1, "Assets.get_data", type) || !id_arg(vm, 2, "Assets.get_data", asset)) return;
  uint64_t length = 0;
  // A fresh copy (from the parcel, or read from a development artifact's
  // file): the String takes its own copy and this one is freed.
  char* data = va::get_data(type, asset, &length);
  // Null data is answered as an empty String, so the script cannot tell an asset without data from
  // one whose data is empty.
  wrenSetSlotBytes(vm, 0, data ? data : "", data ? (size_t)length : 0);
  std::free(data);
}

void get_handle(WrenVM* vm) {
  ID32 type = 0, asset = 0;
  if (!id_arg(vm, 1, "Assets.get_handle", type) || !id_arg(vm, 2, "Assets.get_handle", asset)) return;
  wrenSetSlotDouble(vm, 0, va::get_handle(type, asset));
}

void set_handle(WrenVM* vm) {
  ID32 type = 0, asset = 0;
  uint32_t handle = 0;
  if (!id_arg(vm, 1, "Assets.set_handle", type) || !id_arg(vm, 2, "Assets.set_handle", asset) ||
      !handle_arg(vm, 3, "Assets.set_handle", handle))
    return;
  va::set_handle(type, asset, handle);
}

void get_block(WrenVM* vm) {
  ID32 type = 0;
  if (!id_arg(vm, 1, "Assets.get_block", type)) return;
  wrenSetSlotDouble(vm, 0, va::get_block(type));
}

void get_script(WrenVM* vm) {
  const char* text = nullptr;
  if (!text_arg(vm, 1, "Assets.get_script", text)) return;
  // load_module receives the VM, and the name is needed again after slot 0 is written, so a copy
  // is used that does not depend on the slots.
  const std::string name = text;
  const WrenLoadModuleResult result = load_module(vm, name.c_str());
  if (!result.source) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  // Wren copies the source into a new String here, and this must precede onComplete, the hook
  // through which a loader may release that source. The VM calls the hook itself for an import;
  // this direct call has to do it by hand.
  wrenSetSlotString(vm, 0, result.source);
  if (result.onComplete) result.onComplete(vm, name.c_str(), result);
}

// --- fonts -----------------------------------------------------------------------------------

void free_jobs(vx::Array<FontCompileJob*>& jobs) {
  // The jobs were built with placement new, so each needs its destructor run, which ends its range
  // arrays, before its block is returned. The input and output texts are borrowed from script
  // Strings and are not freed.
  for (FontCompileJob* job : jobs) {
    job->~FontCompileJob();
    alloc().deallocate(job);
  }
  vx::array::clear(jobs);
}

// The [[first, last], ...] List in `slot` (pairs read through pair and number slots).
bool read_ranges(WrenVM* vm, int slot, int pair, int number, vx::Array<FontRange>& out) {
  const char* what = "Assets.compile_fonts";
  // `slot`, `pair` and `number` must be three different slots, as each level is read while the one
  // above is still in use. [[32, 126], [160, 255]] gives two FontRange values, and an empty List
  // gives none. After a failure `out` may hold the earlier pairs, and compile_fonts discards the
  // job.
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_LIST) {
    abort_fiberf(vm, "%s expects each range list as a List of [first, last] Lists", what);
    return false;
  }
  const int count = wrenGetListCount(vm, slot);
  for (int i = 0; i < count; ++i) {
    wrenGetListElement(vm, slot, i, pair);
    // The type test comes first because counting elements is valid for a List only.
    if (wrenGetSlotType(vm, pair) != WREN_TYPE_LIST || wrenGetListCount(vm, pair) != 2) {
      abort_fiberf(vm, "%s expects each range as a List of two numbers [first, last]", what);
      return false;
    }
    int64_t first = 0, last = 0;
    wrenGetListElement(vm, pair, 0, number);
    // The bounds 0 to INT32_MAX make the narrowing to int32_t below lossless.
    if (!int_arg(vm, number, 0, INT32_MAX, "Assets.compile_fonts range", first)) return false;
    wrenGetListElement(vm, pair, 1, number);
    if (!int_arg(vm, number, 0, INT32_MAX, "Assets.compile_fonts range", last)) return false;
    vx::array::push_back(out, FontRange{(int32_t)first, (int32_t)last});
  }
  return true;
}

// Reads job `index` of the List in slot 1 into `job`; slots 4 to 7 are scratch.
bool read_job(WrenVM* vm, int index, FontCompileJob& job) {
  const char* what = "Assets.compile_fonts";
  // Slot 4 holds the job, 5 the current element, 6 a range pair and 7 a number of that pair. Slot
  // 1 must stay untouched, since it holds the List that keeps the borrowed paths alive.
  wrenGetListElement(vm, 1, index, 4);
  if (wrenGetSlotType(vm, 4) != WREN_TYPE_LIST || wrenGetListCount(vm, 4) != 7) {
    abort_fiberf(vm, "%s expects each job as a List of 7 elements (input, output, page size, glyph size, "
                 "pixel range, code point ranges, glyph index ranges)", what);
    return false;
  }
  wrenGetListElement(vm, 4, 0, 5);
  if (!text_arg(vm, 5, "Assets.compile_fonts input path", job.input)) return false;
  wrenGetListElement(vm, 4, 1, 5);
  if (!text_arg(vm, 5, "Assets.compile_fonts output path", job.output)) return false;
  int64_t n = 0;
  wrenGetListElement(vm, 4, 2, 5);
  // Page size and glyph size must be at least 1, while the pixel range further down may be 0. For
  // a job ["in", "out", 1024, 48, 4, [[32, 126]], []] the fields become 1024, 48 and 4, with one
  // code point range and no glyph index range.
  if (!int_arg(vm, 5, 1, INT32_MAX, "Assets.compile_fonts page size", n)) return false;
  job.page_size = (int32_t)n;
  wrenGetListElement(vm, 4, 3, 5);
  if (!int_arg(vm, 5, 1, INT32_MAX, "Assets.compile_fonts glyph size", n)) return false;
  job.glyph_size = (int32_t)n;
  wrenGetListElement(vm, 4, 4, 5);
  if (!int_arg(vm, 5, 0, INT32_MAX, "Assets.compile_fonts pixel range", n)) return false;
  job.pixel_range = (int32_t)n;
  wrenGetListElement(vm, 4, 5, 5);
  if (!read_ranges(vm, 5, 6, 7, job.codepoints)) return false;
  wrenGetListElement(vm, 4, 6, 5);
  return read_ranges(vm, 5, 6, 7, job.glyph_indices);
}

void compile_fonts(WrenVM* vm) {
  const char* what = "Assets.compile_fonts";
  bool verbose = false, debug = false;
  if (!list_arg(vm, 1, what) || !bool_arg(vm, 2, what, verbose) || !bool_arg(vm, 3, what, debug)) return;
  // The flags in slots 2 and 3 have been read by now. Slots 4 to 7 are added for read_job, and
  // slot 4 later carries the results.
  wrenEnsureSlots(vm, 8);
  const int count = wrenGetListCount(vm, 1);
  vx::Array<FontCompileJob*> jobs(alloc());
  vx::array::reserve(jobs, (uint32_t)count);
  for (int i = 0; i < count; ++i) {
    void* p = alloc().allocate(sizeof(FontCompileJob), alignof(FontCompileJob), __FILE__,
                               "vexa_assets_Assets_compile_fonts", __LINE__);
    FontCompileJob* job = new (p) FontCompileJob();
    // The range arrays get their allocator here, before read_job pushes ranges into them.
    job->codepoints = vx::Array<FontRange>(alloc());
    job->glyph_indices = vx::Array<FontRange>(alloc());
    job->verbose = verbose;
    job->debug = debug;
    // Added before it is read, so that when read_job fails, free_jobs also releases this
    // half-filled job.
    vx::array::push_back(jobs, job);
    // The texts stay borrowed: the job List in slot 1 holds their Strings
    // until the call returns, and nothing here runs script code.
    if (!read_job(vm, i, *job)) {
      // The fiber is already aborted with read_job's message. The jobs are read completely before
      // the first one is started, so a bad job means that no font of this call is compiled.
      free_jobs(jobs);
      return;
    }
  }
  // The tasks get the array of job pointers and no VM, so script values are touched by this thread
  // alone. The results are read right after, so the jobs must be done when this returns. An empty
  // List starts no tasks and answers an empty List.
  if (count > 0) vexa::runtime::parallel_for(compile_fonts_task, (uint32_t)count, jobs.data);
  wrenSetSlotNewList(vm, 0);
  // Each result was stored in its own job, so the answer follows the order of the script's List,
  // whichever job finished first.
  for (FontCompileJob* job : jobs) {
    wrenSetSlotBool(vm, 4, job->result != 0);
    wrenInsertInList(vm, 0, -1, 4);
  }
  free_jobs(jobs);
}

// --- Strings -------------------------------------------------------------------------------

void strings_add(WrenVM* vm) {
  int64_t id = 0;
  const char* text = nullptr;
  int length = 0;
  // Id 0 is refused and the upper bound makes the cast to ID32 lossless. A bad id or text aborts
  // the fiber, whereas strings_get answers null for bad input.
  if (!int_arg(vm, 1, 1, UINT32_MAX, "Strings.add_", id) || !string_arg(vm, 2, "Strings.add_", text, length)) return;
  vexa::names::add((ID32)id, text, (u32)length);
  wrenSetSlotDouble(vm, 0, (double)id);
}

void strings_get(WrenVM* vm) {
  int64_t id = 0;
  // A lookup does not abort: get("x"), get(-1) and get(4294967296) answer null, the same as an id
  // that has no registered text.
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM ||
      vexa::to_integer(wrenGetSlotDouble(vm, 1), 0, UINT32_MAX, id) != vexa::IntegerCheck::ok) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  u32 length = 0;
  const char* text = vexa::names::get((ID32)id, &length);
  if (text) {
    wrenSetSlotBytes(vm, 0, text, length);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

// --- applying an input asset ----------------------------------------------------------

void load_input(WrenVM* vm) {
  vexa::log::warn("vexa / assets / input / applying input assets is not available yet\n");
  wrenSetSlotNull(vm, 0);
}

// find_method picks the function by the signature text, in which the underscores count the
// arguments. That is how the forms of `list` and `modified` reach different functions, so an entry
// must match the script's declaration exactly.
const MethodEntry kAssets[] = {
    {"db_init()", db_init},
    {"db_default()", db_default},
    {"db_default_set(_)", db_default_set},
    {"db_compile(_)", db_compile},
    {"db_parse(_)", db_parse},
    {"db_commit(_)", db_commit},
    {"db_commit_post(_)", db_commit_post},
    {"db_add_item(_,_,_,_)", db_add_item},
    {"db_remove_item(_,_)", db_remove_item},
    {"db_add_root(_,_,_,_)", db_add_root},
    {"db_add_ignore(_,_)", db_add_ignore},
    {"list(_)", list_all},
    {"list(_,_)", list_ext},
    {"list(_,_,_)", list_ext_subtype},
    {"list(_,_,_,_)", list_in_path},
    {"list_folders(_,_,_)", list_folders},
    {"db_get_tags(_,_)", db_get_tags},
    {"db_get_tagged(_,_)", db_get_tagged},
    {"db_get_tagged_from_list(_,_)", db_get_tagged_from_list},
    {"db_add_tags(_,_,_)", db_add_tags},
    {"db_remove_tags(_,_,_)", db_remove_tags},
    {"db_asset_from_path(_,_)", db_asset_from_path},
    {"db_asset_from_id(_,_)", db_asset_from_id},
    {"db_asset_from_uuid(_,_)", db_asset_from_uuid},
    {"modify(_,_,_)", modify},
    {"unmodified(_,_,_)", unmodified},
    {"modified(_,_)", modified_2},
    {"modified(_,_,_)", modified_3},
    {"modified(_,_,_,_)", modified_4},
    {"modified(_,_,_,_,_)", modified_5},
    {"dev_load_parcel(_)", dev_load_parcel},
    {"load_parcel(_)", load_parcel},
    {"get_data(_,_)", get_data},
    {"get_handle(_,_)", get_handle},
    {"set_handle(_,_,_)", set_handle},
    {"get_block(_)", get_block},
    {"get_script(_)", get_script},
    {"compile_fonts(_,_,_)", compile_fonts},
};

const MethodEntry kStrings[] = {
    {"add_(_,_)", strings_add},
    {"get(_)", strings_get},
};

}  // namespace

// Needs `slot` and the two slots after it, which the caller must have ensured. A record without an
// id stands for "not found" and becomes null instead of a Map of empty texts.
void push_asset_info(WrenVM* vm, int slot, const va::DBItem& item) {
  if (!item.id) {
    wrenSetSlotNull(vm, slot);
    return;
  }
  wrenSetSlotNewMap(vm, slot);
  set_info(vm, slot, "id", item.id, item.id_len);
  set_info(vm, slot, "asset", item.asset, item.asset_len);
  set_info(vm, slot, "path", item.path, item.path_len);
  set_info(vm, slot, "ext", item.ext, item.ext_len);
  set_info(vm, slot, "subtype", item.subtype, item.subtype_len);
  set_info(vm, slot, "prefix", item.prefix, item.prefix_len);
  // Kept in a local because c_str() points into it until set_info has copied the text. 36 is the
  // length of a UUID's standard form, 32 hex digits and 4 hyphens.
  const unique::UUIDText uuid = unique::uuid_to_string(item.uuid);
  set_info(vm, slot, "meta_uuid", uuid.c_str(), 36);
}

void set_font_compiler(FontCompiler compiler) { g_font_compiler.store(compiler); }

void set_development_font_compiler(FontCompiler compiler) { g_development_font_compiler.store(compiler); }

// When no development compiler has been set, nothing is stored and the current compiler stays in
// use.
void use_development_font_compiler() {
  if (const FontCompiler compiler = g_development_font_compiler.load()) g_font_compiler.store(compiler);
}

// Handles the jobs from `start` up to but not including `end`. It runs without the VM and writes
// only to the jobs of its range, so ranges that do not overlap need no lock.
void compile_fonts_task(uint32_t start, uint32_t end, uint32_t, void* data) {
  FontCompileJob** jobs = static_cast<FontCompileJob**>(data);
  // Loaded once, so the jobs of one range use the same compiler even if a setter runs meanwhile.
  const FontCompiler compiler = g_font_compiler.load();
  for (uint32_t i = start; i < end; ++i) {
    FontCompileJob& job = *jobs[i];
    // Tested inside the loop so that each job is logged with its input path and gets result 0,
    // which compile_fonts turns into false.
    if (!compiler) {
      vexa::log::error("vexa / assets / font compiler / no font compiler in this program, `{}` was not compiled\n",
                       job.input);
      job.result = 0;
      continue;
    }
    FontCompileOptions options;
    options.page_size = job.page_size;
    options.glyph_size = job.glyph_size;
    options.pixel_range = job.pixel_range;
    options.verbose = job.verbose != 0;
    options.debug = job.debug != 0;
    job.result = compiler(job.input, job.output, options, job.codepoints, job.glyph_indices) ? 1 : 0;
  }
}

// A null answer means that this module has no such method. For `Assets` the fixed table is
// searched first, so its entries win over a per-type method with the same signature. Class names
// and signatures are compared exactly, case included.
WrenForeignMethodFn bind_method(WrenVM*, const char* class_name, bool, const char* signature) {
  if (!class_name || !signature) return nullptr;
  if (is(class_name, "Assets")) {
    if (WrenForeignMethodFn fn = find_method(kAssets, (int)(sizeof kAssets / sizeof kAssets[0]), signature)) return fn;
    // The per-type load, unload, has and get methods.
    if (WrenForeignMethodFn fn = bind_load_method(signature)) return fn;
    // Applying an input asset to the input nodes, which the entry class's
    // ready() calls.
    if (is(signature, "load_input(_)")) return load_input;
    return nullptr;
  }
  if (is(class_name, "Strings"))
    return find_method(kStrings, (int)(sizeof kStrings / sizeof kStrings[0]), signature);
  return nullptr;
}

}  // namespace vexa::script::assets
