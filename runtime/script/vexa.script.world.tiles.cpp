// Tilemaps from scripts: class `Tiles` (an entity's tilemap as a whole: grid
// size, sources, visuals, its tiles asset and the commit that rebuilds its
// vertex data) and class `Tile` (single tiles: placing, finding, their look,
// tags and typed values).
//
// The tile store treats a missing tilemap, a stale tile handle and ids that
// are (or are not) defined as broken invariants; the bindings test each of
// them first and abort the fiber with a message instead.
#include <cstring>

#include "assets/vexa.assets.h"
#include "render/vexa.render.h"
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.world.h"
#include "vexa.log.h"
#include "vexa.runtime.events.h"
#include "vx/memory.h"
#include "world/vexa.world.scene.h"
#include "world/vexa.world.tiles.h"

namespace vexa::script::world {

namespace w = vexa::world;

namespace {

// Default text for `tilemap_entity`. `Tile.create`, `Tile.destroy` and `Tile.destroy_at` replace
// it with longer messages that say what the tilemap is needed for.
constexpr const char* kNoTilemap = "no tilemap attached to entity";

// --- Tiles --------------------------------------------------------------------------

// The entity (entity check) with a tilemap.
bool tilemap_entity(WrenVM* vm, w::Entity& e, const char* missing = kNoTilemap) {
  // The entity has to be read first, because `tiles_has` works on the `e` filled in here. Callers
  // chain this check with `&&` or `||`, so a false result ends the binding before any later slot
  // is read or the store is touched.
  if (!entity_arg(vm, 1, "entity", e)) return false;
  if (!w::tiles_has(e)) {
    abort_fiber(vm, missing);
    return false;
  }
  return true;
}

// The entity (entity check) without a tilemap yet.
bool new_tilemap_entity(WrenVM* vm, w::Entity& e) {
  // Both `create` forms start here, so an entity that already has a tilemap is refused before its
  // size or asset argument is looked at.
  if (!entity_arg(vm, 1, "entity", e)) return false;
  if (w::tiles_has(e)) {
    abort_fiber(vm, "only one tilemap can be attached to an entity");
    return false;
  }
  return true;
}

void tiles_create(WrenVM* vm) {
  w::Entity e;
  float size[2];
  // The short circuit keeps the uninitialized `size` from being read: the create call runs only
  // after both numbers have been written.
  if (new_tilemap_entity(vm, e) && args::number(vm, 2, "width", size[0]) && args::number(vm, 3, "height", size[1]))
    w::tiles_create(e, size[0], size[1]);
}

// Slot 2 selects one of two forms. A String is the older id text, handled completely inside its
// branch; any other value must be a numeric asset id and continues to the check at the end.
void tiles_create_from_asset(WrenVM* vm) {
  w::Entity e;
  if (!new_tilemap_entity(vm, e)) return;
  vexa::ID32 asset = 0;
  if (wrenGetSlotType(vm, 2) == WREN_TYPE_STRING) {
    // The form from before tiles were an asset type: the id text.
    vexa::log::warn("{} vexa / assets / tiles are now an asset type. use `import \"vexa/io\" for IO` with "
                    "`IO.hash_32(id)` to pass one\n",
                    current_location());
    // The older form still works: after the warning and the script stack trace the call goes on
    // and creates the tilemap.
    print_stack_trace();
    vexa::ID32 id = 0;
    if (!name_arg(vm, 2, "tiles asset", false, id)) return;
    // A tile map's id is its asset id: the packed map's bytes (the table
    // set_asset reads), or the asset database's mark of a loaded one.
    const bool loaded = vexa::assets::has_tiles(id) ||
                        (vexa::assets::initialized() && vexa::assets::get_handle(w::kTilesAssetType, id) != 0);
    // The store is asked to create only once one of the two lookups has found the asset. A failed
    // lookup and a failed create end in the same message, which quotes the text the script passed.
    if (!loaded || !w::tiles_create_from_asset(e, id))
      abort_fiberf(vm, "tiles asset `%s` is not loaded", wrenGetSlotString(vm, 2));
    return;
  } else {
    int64_t number = 0;
    // The bounds cover all 32-bit ids, zero included; zero is turned away below, together with ids
    // that do not load.
    if (!args::integer(vm, 2, 0, UINT32_MAX, "tiles asset", number)) return;
    asset = (vexa::ID32)number;
  }
  // Only numeric ids get here, so the message prints a number. An id of 0 aborts without calling
  // the store, giving "tiles asset `0` is not loaded".
  if (asset == 0 || !w::tiles_create_from_asset(e, asset)) abort_fiberf(vm, "tiles asset `%u` is not loaded", asset);
}

void tiles_destroy(WrenVM* vm) {
  w::Entity e;
  // Destroying is a quiet no-op on an entity without a tilemap, unlike `commit` and `clear`, which
  // abort. A script can therefore call it without asking `has` first.
  if (entity_arg(vm, 1, "entity", e) && w::tiles_has(e)) w::tiles_destroy(e);
}

void tiles_has(WrenVM* vm) {
  w::Entity e;
  // This does not go through `tilemap_entity`, since a missing tilemap is an ordinary false answer
  // here and not an error.
  if (entity_arg(vm, 1, "entity", e)) wrenSetSlotBool(vm, 0, w::tiles_has(e));
}

// Besides rebuilding vertex data, the commit is the point up to which destroyed tiles stay in the
// pool, which is why `tile_args` has to look at the pending removals.
void tiles_commit(WrenVM* vm) {
  w::Entity e;
  if (tilemap_entity(vm, e)) w::tiles_commit(e);
}

void tiles_clear(WrenVM* vm) {
  w::Entity e;
  if (tilemap_entity(vm, e)) w::tiles_clear(e);
}

void tiles_define_source(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 source = 0;
  if (!tilemap_entity(vm, e) || !name_arg(vm, 2, "source id", true, source)) return;
  // A successful read can still carry handle 0, so `ok` and the handle are tested separately, and
  // 0 gets a message of its own.
  const HandleRead material = read_handle_strict_or_0(vm, 3, HandleTag::mat, "invalid material");
  if (!material.ok) return;
  if (material.handle == 0) {
    abort_fiber(vm, "a tile source needs a material");
    return;
  }
  // The source's geometry draws with it: it must be a live material.
  vexa::render::Render* render = render::renderer(vm);
  // Without a renderer the material cannot be checked, so no source is defined.
  if (!render) return;
  if (!vexa::render::valid_material(render, material.handle)) {
    abort_fiber(vm, "invalid material");
    return;
  }
  // A second definition is refused rather than replacing the first. To change a source's material,
  // a script has to undefine the source and define it again.
  if (w::tiles_has_source(e, source)) {
    abort_fiberf(vm, "tile source `%s` is defined already", name_text(source));
    return;
  }
  w::tiles_define_source(e, source, material.handle);
}

void tiles_undefine_source(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 source = 0;
  if (!tilemap_entity(vm, e) || !name_arg(vm, 2, "source id", true, source)) return;
  // The store takes an undefined id as a broken invariant, so undefining the same source twice
  // must stop here on the second call.
  if (!w::tiles_has_source(e, source)) {
    abort_fiberf(vm, "tile source `%s` is not defined", name_text(source));
    return;
  }
  w::tiles_undefine_source(e, source);
}

// One typed value of a visual or a tile from a script value: Bool, Num,
// String, or a List of 2, 3 or 4 Nums. False (after the abort) for any other.
bool add_typed_value(WrenVM* vm, vexa::runtime::Args& out, vexa::ID32 key, Value v) {
  // The comma expression stores the value and then yields true, which keeps each scalar case to
  // one line.
  if (IS_BOOL(v)) return out.set_bool(key, AS_BOOL(v)), true;
  if (IS_NUM(v)) return out.set_number(key, AS_NUM(v)), true;
  if (IS_STRING(v)) return out.set_string(key, AS_STRING(v)->value, AS_STRING(v)->length), true;
  if (IS_LIST(v)) {
    const ObjList* list = AS_LIST(v);
    const int n = list->elements.count;
    float f[4] = {0, 0, 0, 0};
    // The length is tested before the elements, which also keeps the index within `f`. A List of 1
    // or 5 drops through to the general message at the end, while `[1, "a"]` has a valid length
    // and gets the message about numbers.
    if (n >= 2 && n <= 4) {
      for (int i = 0; i < n; ++i) {
        if (!IS_NUM(list->elements.data[i])) {
          abort_fiber(vm, "a visual value List must hold numbers");
          return false;
        }
        // List elements are narrowed to float here, whereas a lone Num is handed to `set_number`
        // without a cast.
        f[i] = (float)AS_NUM(list->elements.data[i]);
      }
      // `n` is 2, 3 or 4 at this point, so exactly one of these three lines runs.
      if (n == 2) out.set_float2(key, f[0], f[1]);
      if (n == 3) out.set_float3(key, f[0], f[1], f[2]);
      if (n == 4) out.set_float4(key, f[0], f[1], f[2], f[3]);
      return true;
    }
  }
  abort_fiber(vm, "a visual value must be a Bool, a Num, a String or a List of 2, 3 or 4 numbers");
  return false;
}

void tiles_define_visual(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 source = 0, visual = 0;
  if (!tilemap_entity(vm, e) || !name_arg(vm, 2, "source id", true, source) ||
      !name_arg(vm, 3, "visual id", true, visual))
    return;
  // The raw stack value is taken because the entries are walked through the VM's own map structure
  // below. Slots 1 to 3 hold the entity, the source id and the visual id.
  const Value map_value = vm->apiStack[4];
  if (!IS_MAP(map_value)) {
    abort_fiber(vm, "visual values must be a Map");
    return;
  }
  // The lookup takes the visual id without its source, so one visual id cannot be defined under
  // two sources of the same tilemap.
  if (w::tiles_has_visual(e, visual)) {
    abort_fiberf(vm, "tile visual `%s` is defined already", name_text(visual));
    return;
  }
  // The values are gathered in a temporary set first. The store is called once, after the whole
  // Map has been converted.
  vexa::runtime::Args values(vx::memory::default_scratch_allocator());
  const ObjMap* map = AS_MAP(map_value);
  // Entries in insertion order; holes and keys other than Strings are skipped.
  for (uint32_t i = 0; i < map->entryCount; ++i) {
    if (!wrenMapEntryPresent(map, i)) continue;
    const Value key_value = wrenMapEntryKey(map, i);
    if (!IS_STRING(key_value)) continue;
    const ObjString* key = AS_STRING(key_value);
    // Keys are hashed from their bytes and explicit length. A value of an unsupported type aborts
    // and returns here, before the store is called, so a Map with one bad entry defines nothing.
    // An empty Map passes and defines a visual without values.
    if (!add_typed_value(vm, values, vexa::hash32(key->value, key->length), map->values[i])) return;
  }
  w::tiles_define_visual(e, source, visual, values);
}

void tiles_undefine_visual(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 source = 0, visual = 0;
  if (!tilemap_entity(vm, e) || !name_arg(vm, 2, "source id", false, source) ||
      !name_arg(vm, 3, "visual id", true, visual))
    return;
  // As when defining, existence is tested by visual id alone, so the message names the visual and
  // not the source.
  if (!w::tiles_has_visual(e, visual)) {
    abort_fiberf(vm, "tile visual `%s` is not defined", name_text(visual));
    return;
  }
  w::tiles_undefine_visual(e, source, visual);
}

void tiles_has_source(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 source = 0;
  // An id that was never defined gives false instead of an abort, so scripts can use this to guard
  // `define_source` and `undefine_source`.
  if (tilemap_entity(vm, e) && name_arg(vm, 2, "source id", false, source))
    wrenSetSlotBool(vm, 0, w::tiles_has_source(e, source));
}

void tiles_has_visual(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 visual = 0;
  if (tilemap_entity(vm, e) && name_arg(vm, 2, "visual id", false, visual))
    wrenSetSlotBool(vm, 0, w::tiles_has_visual(e, visual));
}

void tiles_set_grid_size(WrenVM* vm) {
  w::Entity e;
  float size[2];
  // Both numbers are read before the call, so a bad height cannot leave the grid with just a new
  // width.
  if (tilemap_entity(vm, e) && args::number(vm, 2, "width", size[0]) && args::number(vm, 3, "height", size[1]))
    w::tiles_set_grid_size(e, size[0], size[1]);
}

void tiles_get_grid_size(WrenVM* vm) {
  w::Entity e;
  float size[2] = {0, 0};
  if (!tilemap_entity(vm, e)) return;
  w::tiles_get_grid_size(e, size);
  render::set_list_result(vm, size, 2);
}

void tiles_set_asset(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 asset = 0;
  if (!tilemap_entity(vm, e) || !name_arg(vm, 2, "tiles asset", false, asset)) return;
  // The store reports an asset that is not loaded through its return value, and that becomes an
  // abort quoting the text in slot 2.
  if (!w::tiles_set_asset(e, asset)) abort_fiberf(vm, "tiles asset `%s` is not loaded", wrenGetSlotString(vm, 2));
}

void tiles_set_asset_id(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 asset = 0;
  // Unlike `set_asset`, this passes the id on without reporting whether such an asset is loaded.
  if (tilemap_entity(vm, e) && name_arg(vm, 2, "tiles asset", false, asset)) w::tiles_set_asset_id(e, asset);
}

void tiles_get_asset_id(WrenVM* vm) {
  w::Entity e;
  if (!tilemap_entity(vm, e)) return;
  const vexa::ID32 asset = w::tiles_get_asset_id(e);
  // An id of 0 stands for no asset and reaches the script as null. Any other 32-bit id fits in a
  // double exactly.
  if (asset) {
    wrenSetSlotDouble(vm, 0, (double)asset);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

// --- Tile ---------------------------------------------------------------------------

constexpr const char* kNoTilesCreate =
    "entity doesn't have a Tiles modifier attached! A Tiles modifier is required to create a tile";
// Shared by `tile_destroy` and `tile_destroy_at`, so both ways of removing a tile report a missing
// tilemap in the same words.
constexpr const char* kNoTilesDestroy =
    "entity doesn't have a Tiles modifier attached! A Tiles modifier is required to destroy a tile";

// The entity with a tilemap and a live tile of that tilemap in slot 2.
bool tile_args(WrenVM* vm, w::Entity& e, u32& tile) {
  // Every binding that works on one existing tile comes through here. `tile` is written only on
  // success, and a false return means the caller must leave without calling the store.
  if (!tilemap_entity(vm, e)) return false;
  const HandleRead h = read_handle_lenient(vm, 2, HandleTag::tile, "invalid tile");
  if (!h.ok) return false;
  w::WorldData* data = w::world_find(e.world);
  w::TileMap* map = data ? w::get_tilemap(*data, e.id) : nullptr;
  // A destroyed tile stays in the pool until the next commit: it is gone
  // for scripts at once (destroying it twice would remove it twice).
  bool pending = false;
  // The `map` test in the loop condition protects the size read when the lookup found nothing. The
  // scan is linear, so its cost grows with the number of tiles destroyed since the last commit.
  for (u32 i = 0; map && i < map->pending_remove.size; ++i) pending = pending || map->pending_remove.data[i] == h.handle;
  // `!map` has to come first, as the pool test reads through it. The pool alone would still accept
  // a tile waiting for removal, so `pending` is needed to refuse it.
  if (!map || !map->tiles.valid(h.handle) || pending) {
    abort_fiberf(vm, "tile `%u` is not a live tile of this entity's tilemap", h.handle);
    return false;
  }
  tile = h.handle;
  return true;
}

// A grid coordinate: truncated toward zero to 32 bits, kept as its low 16 bits.
bool coord_arg(WrenVM* vm, int slot, const char* what, i16& out) {
  // Values that do not fit 16 bits wrap without an error: 40000 becomes -25536 and 70000 becomes
  // 4464, while -1 stays -1. Placing and finding share this helper, so a tile created at 70000 is
  // looked up at the same cell.
  int64_t v = 0;
  if (!args::integer(vm, slot, INT32_MIN, INT32_MAX, what, v)) return false;
  out = (i16)(u16)(u32)(i32)v;
  return true;
}

// Reads three neighbouring slots starting at `first`. With `first` = 2 these are slots 2, 3 and 4,
// which is why `tile_create` finds its visual id in slot 5.
bool place_args(WrenVM* vm, int first, i16& x, i16& y, float& depth) {
  return coord_arg(vm, first, "x", x) && coord_arg(vm, first + 1, "y", y) &&
         args::number(vm, first + 2, "depth", depth);
}

// Appends the tiles to the script's List of `slot` and gives that List back.
void append_tiles(WrenVM* vm, ObjList* list, const vx::Array<u32>& tiles) {
  // The tiles are added after whatever the List already holds: 3 old elements and 2 found tiles
  // give 5. Growing the buffer can start a garbage collection, and the List stays reachable
  // meanwhile through its argument slot.
  const Value list_value = OBJ_VAL(list);
  for (u32 i = 0; i < tiles.size; ++i)
    ValueBufferWrite(vm, &list->elements, OUTSIDE_NUM_VAL(tagged_handle(HandleTag::tile, tiles.data[i])));
  // The script gets back the same List object it passed in, not a copy.
  vm->apiStack[0] = list_value;
}

void tile_create(WrenVM* vm) {
  w::Entity e;
  i16 x = 0, y = 0;
  float depth = 0;
  vexa::ID32 visual = 0;
  // All arguments are read before the tile is made, so a bad visual id does not leave a tile
  // behind.
  if (!tilemap_entity(vm, e, kNoTilesCreate) || !place_args(vm, 2, x, y, depth) ||
      !name_arg(vm, 5, "visual id", false, visual))
    return;
  set_made_handle_slot(vm, HandleTag::tile, w::tile_create(e, x, y, depth, visual), "a tile");
}

void tile_destroy(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  // `tile_args` would report a missing tilemap with the default text, so the test is made here
  // first to give the message about destroying. `tile_args` then reads the entity again along with
  // the tile.
  if (!w::tiles_has(e)) {
    abort_fiber(vm, kNoTilesDestroy);
    return;
  }
  u32 tile = 0;
  if (tile_args(vm, e, tile)) w::tile_destroy(e, tile);
}

void tile_destroy_at(WrenVM* vm) {
  w::Entity e;
  i16 x = 0, y = 0;
  float depth = 0;
  // This binding sets no result of its own, so a script that needs to know whether a tile was
  // there asks `exists_at` beforehand.
  if (tilemap_entity(vm, e, kNoTilesDestroy) && place_args(vm, 2, x, y, depth)) w::tile_destroy_at(e, x, y, depth);
}

void tile_get_at(WrenVM* vm) {
  w::Entity e;
  i16 x = 0, y = 0;
  float depth = 0;
  if (!tilemap_entity(vm, e) || !place_args(vm, 2, x, y, depth)) return;
  const u32 tile = w::tile_get_at(e, x, y, depth);
  // Tile handle 0 means that nothing was found; scripts see null instead of a handle that refers
  // to no tile.
  if (tile) {
    set_handle_slot(vm, 0, HandleTag::tile, tile);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

void tile_exists_at(WrenVM* vm) {
  w::Entity e;
  i16 x = 0, y = 0;
  float depth = 0;
  if (tilemap_entity(vm, e) && place_args(vm, 2, x, y, depth)) wrenSetSlotBool(vm, 0, w::tile_exists_at(e, x, y, depth));
}

void tile_get_all_at(WrenVM* vm) {
  w::Entity e;
  i16 x = 0, y = 0;
  ObjList* list = nullptr;
  // The List is assigned inside the condition and a null pointer ends the call. No depth is taken
  // here, so the List sits in slot 4, right after the coordinates.
  if (!tilemap_entity(vm, e) || !coord_arg(vm, 2, "x", x) || !coord_arg(vm, 3, "y", y) ||
      !(list = args::list(vm, 4, "tiles")))
    return;
  // Declared before the array that allocates from it, so it is destroyed after the array. The
  // search fills this native array completely before the script's List is changed.
  vx::TempAllocator<1024> ta;
  vx::Array<u32> tiles(ta);
  w::tile_get_all_at(e, x, y, tiles);
  append_tiles(vm, list, tiles);
}

void tile_get_all(WrenVM* vm) {
  w::Entity e;
  ObjList* list = nullptr;
  if (!tilemap_entity(vm, e) || !(list = args::list(vm, 2, "tiles"))) return;
  vx::TempAllocator<1024> ta;
  vx::Array<u32> tiles(ta);
  w::tile_get_all(e, tiles);
  append_tiles(vm, list, tiles);
}

void tile_get_all_at_depth(WrenVM* vm) {
  w::Entity e;
  float depth = 0;
  ObjList* list = nullptr;
  // The depth comes from slot 2 and is narrowed to float, the type in which tiles are placed.
  if (!tilemap_entity(vm, e) || !args::number(vm, 2, "depth", depth) || !(list = args::list(vm, 3, "tiles"))) return;
  vx::TempAllocator<1024> ta;
  vx::Array<u32> tiles(ta);
  w::tile_get_all_at_depth(e, depth, tiles);
  append_tiles(vm, list, tiles);
}

// One body serves the searches by tag and by visual, which differ only in the store function
// called. As a template argument that function is fixed at compile time, so each instantiation is
// a plain binding that fits the method table.
template <void (*Query)(const w::Entity&, vexa::ID32, vx::Array<u32>&)>
void tile_get_all_with(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 id = 0;
  ObjList* list = nullptr;
  if (!tilemap_entity(vm, e) || !name_arg(vm, 2, "id", true, id) || !(list = args::list(vm, 3, "tiles"))) return;
  vx::TempAllocator<1024> ta;
  vx::Array<u32> tiles(ta);
  Query(e, id, tiles);
  append_tiles(vm, list, tiles);
}

// The entity, a live tile and a tag / key text of slot 3.
bool tile_key_args(WrenVM* vm, w::Entity& e, u32& tile, vexa::ID32& key) {
  // Tags and value keys share this reader and its slot numbers; `set` and `get` therefore find
  // their value or default in slot 4.
  return tile_args(vm, e, tile) && name_arg(vm, 3, "key", true, key);
}

void tile_add_tag(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  vexa::ID32 tag = 0;
  if (tile_key_args(vm, e, tile, tag)) w::tile_add_tag(e, tile, tag);
}

void tile_remove_tag(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  vexa::ID32 tag = 0;
  if (tile_key_args(vm, e, tile, tag)) w::tile_remove_tag(e, tile, tag);
}

void tile_has_tag(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  vexa::ID32 tag = 0;
  if (tile_key_args(vm, e, tile, tag)) wrenSetSlotBool(vm, 0, w::tile_has_tag(e, tile, tag));
}

void tile_get_tags(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  if (!tile_args(vm, e, tile)) return;
  vx::TempAllocator<1024> ta;
  vx::Array<u32> tags(ta);
  w::tile_list_tags(e, tile, tags);
  vx::Array<double> numbers(ta);
  // Tags are handed out as numeric ids, not as the text they were added with. The widening to
  // double is exact for 32-bit ids.
  for (u32 i = 0; i < tags.size; ++i) vx::array::push_back(numbers, (double)tags.data[i]);
  render::set_list_result(vm, numbers.data, (int)numbers.size);
}

void tile_clear_tags(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  if (tile_args(vm, e, tile)) w::tile_clear_tags(e, tile);
}

void tile_set(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  vexa::ID32 key = 0;
  if (!tile_key_args(vm, e, tile, key)) return;
  const Value v = vm->apiStack[4];
  // The store's setters return nothing, so `return` with the call simply ends the function once
  // the matching type has been handled.
  if (IS_BOOL(v)) return w::tile_set_value_bool(e, tile, key, AS_BOOL(v));
  if (IS_NUM(v)) return w::tile_set_value_number(e, tile, key, AS_NUM(v));
  if (IS_STRING(v)) return w::tile_set_value_string(e, tile, key, AS_STRING(v)->value, (i32)AS_STRING(v)->length);
  if (!IS_LIST(v)) {
    abort_fiber(vm, "set expects a Num, Bool, String or a list of numbers as float2 ([0,0]), float3 ([0,0,0]) or "
                    "float4 ([0,0,0,0])");
    return;
  }
  const ObjList* list = AS_LIST(v);
  const int n = list->elements.count;
  // Checked before the elements are read, because `f` has room for four.
  if (n < 2 || n > 4) {
    abort_fiber(vm, "set only accepts float2, float3 or float4");
    return;
  }
  float f[4] = {0, 0, 0, 0};
  for (int i = 0; i < n; ++i) {
    if (!IS_NUM(list->elements.data[i])) {
      // The message follows the List's length: `[1, "a", 2]` has three elements and gets the
      // float3 text. Returning here keeps the tile's earlier value, since the setters below run
      // after all elements have passed.
      abort_fiber(vm, n == 2   ? "set float2 expects a list of numbers e.g [0,0]"
                      : n == 3 ? "set float3 expects a list of numbers e.g [0,0,0]"
                               : "set float4 expects a list of numbers e.g [0,0,0,0]");
      return;
    }
    f[i] = (float)AS_NUM(list->elements.data[i]);
  }
  if (n == 2) w::tile_set_value_float2(e, tile, key, f[0], f[1]);
  if (n == 3) w::tile_set_value_float3(e, tile, key, f[0], f[1], f[2]);
  if (n == 4) w::tile_set_value_float4(e, tile, key, f[0], f[1], f[2], f[3]);
}

// The tile's own value of the key, or the default unchanged when it has none.
void tile_get(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  vexa::ID32 key = 0;
  if (!tile_key_args(vm, e, tile, key)) return;
  const Value fallback = vm->apiStack[4];
  // The type of the stored value decides the result, not the type of the default: a stored number
  // is returned as a number even when the script passes a String as default.
  switch (w::tile_get_value_type(e, tile, key)) {
    case vexa::runtime::kArgBool:
      // The getter needs a default of its own type, so one that does not match is replaced: a
      // default of 5 becomes false here, and a default of true becomes 0 in the number case.
      wrenSetSlotBool(vm, 0, w::tile_get_value_bool(e, tile, key, IS_BOOL(fallback) && AS_BOOL(fallback)));
      return;
    case vexa::runtime::kArgNumber:
      wrenSetSlotDouble(vm, 0, w::tile_get_value_number(e, tile, key, IS_NUM(fallback) ? AS_NUM(fallback) : 0));
      return;
    case vexa::runtime::kArgString: {
      i32 length = 0;
      const char* text = w::tile_get_value_string(e, tile, key, "", &length);
      // The length goes along explicitly, so the copy into the slot does not depend on a
      // terminator.
      wrenSetSlotBytes(vm, 0, text, (size_t)length);
      return;
    }
    case vexa::runtime::kArgFloat2:
    case vexa::runtime::kArgFloat3:
    case vexa::runtime::kArgFloat4: {
      const u8 type = w::tile_get_value_type(e, tile, key);
      const int n = type == vexa::runtime::kArgFloat2 ? 2 : type == vexa::runtime::kArgFloat3 ? 3 : 4;
      float def[4] = {0, 0, 0, 1}, out[4] = {0, 0, 0, 0};
      // For vector values the default in slot 4 has to convert to the same number of floats. If it
      // does not, the call ends without reading the stored value.
      const bool ok = n == 2 ? args::float2(vm, 4, def) : n == 3 ? args::float3(vm, 4, def) : args::float4(vm, 4, def);
      if (!ok) return;
      if (n == 2) w::tile_get_value_float2(e, tile, key, def, out);
      if (n == 3) w::tile_get_value_float3(e, tile, key, def, out);
      if (n == 4) w::tile_get_value_float4(e, tile, key, def, out);
      render::set_list_result(vm, out, n);
      return;
    }
    default:
      vm->apiStack[0] = fallback;
  }
}

void tile_set_visual(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  if (!tile_args(vm, e, tile)) return;
  // The type is tested ahead of `name_arg` so that a wrong argument gets a message naming
  // `Tile.set_visual`. An entity or tile that fails its check is reported before that.
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_STRING) {
    abort_fiber(vm, "invalid visual ID in Tile.set_visual, expected a string for third argument!");
    return;
  }
  vexa::ID32 visual = 0;
  if (name_arg(vm, 3, "visual id", false, visual)) w::tile_set_visual(e, tile, visual);
}

void tile_get_visual(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  // The result is the numeric id, although `set_visual` takes text, so a script has to compare it
  // with a hashed id and not with the name.
  if (tile_args(vm, e, tile)) wrenSetSlotDouble(vm, 0, (double)w::tile_get_visual(e, tile));
}

void tile_set_color(WrenVM* vm) {
  // Null is refused before the entity and tile are read, so a null color gives this message even
  // when the tile handle is stale.
  if (wrenGetSlotType(vm, 3) == WREN_TYPE_NULL) {
    abort_fiber(vm, "invalid color passed to tile");
    return;
  }
  w::Entity e;
  u32 tile = 0;
  float color[4];
  const float fallback[4] = {0, 0, 0, 1};
  if (tile_args(vm, e, tile) && args::float4(vm, 3, color, args::Elements::checked, fallback))
    w::tile_set_color(e, tile, color[0], color[1], color[2], color[3]);
}

void tile_get_color(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  float color[4] = {0, 0, 0, 0};
  if (!tile_args(vm, e, tile)) return;
  w::tile_get_color(e, tile, color);
  render::set_list_result(vm, color, 4);
}

void tile_set_coord(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  i16 x = 0, y = 0;
  // The coordinates wrap to 16 bits as they do in `tile_create`, so a moved tile is found again
  // with the same numbers.
  if (tile_args(vm, e, tile) && coord_arg(vm, 3, "x", x) && coord_arg(vm, 4, "y", y)) w::tile_set_coord(e, tile, x, y);
}

void tile_set_flip(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  bool x = false, y = false;
  // Both flags are read before the store is called, so a bad second argument leaves the first axis
  // as it was.
  if (tile_args(vm, e, tile) && args::boolean(vm, 3, "flip x", x) && args::boolean(vm, 4, "flip y", y))
    w::tile_set_flip(e, tile, x, y);
}

// Shared by `set_offset` and `set_size`. Both numbers must pass before `Set` runs, so the pair
// changes together or not at all.
template <void (*Set)(const w::Entity&, u32, f32, f32)>
void tile_set_pair(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  float x = 0, y = 0;
  if (tile_args(vm, e, tile) && args::number(vm, 3, "x", x) && args::number(vm, 4, "y", y)) Set(e, tile, x, y);
}

void tile_reset_size(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  if (tile_args(vm, e, tile)) w::tile_reset_size(e, tile);
}

// Serves depth, angle and the single-axis offsets and sizes. The number is passed on as read, with
// no range check at this level.
template <void (*Set)(const w::Entity&, u32, f32)>
void tile_set_float(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  float v = 0;
  if (tile_args(vm, e, tile) && args::number(vm, 3, "value", v)) Set(e, tile, v);
}

// Widening does not restore digits lost in a float: the float nearest to 0.1 reaches the script as
// about 0.100000001, so exact comparisons with script numbers can fail.
template <f32 (*Get)(const w::Entity&, u32)>
void tile_get_float(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  if (tile_args(vm, e, tile)) wrenSetSlotDouble(vm, 0, (double)Get(e, tile));
}

template <void (*Set)(const w::Entity&, u32, bool)>
void tile_set_bool(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  bool v = false;
  if (tile_args(vm, e, tile) && args::boolean(vm, 3, "value", v)) Set(e, tile, v);
}

template <bool (*Get)(const w::Entity&, u32)>
void tile_get_bool(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  if (tile_args(vm, e, tile)) wrenSetSlotBool(vm, 0, Get(e, tile));
}

// Returns the 16-bit coordinate, so the result lies between -32768 and 32767 and shows the wrapped
// value for a larger input.
template <i16 (*Get)(const w::Entity&, u32)>
void tile_get_coord(WrenVM* vm) {
  w::Entity e;
  u32 tile = 0;
  if (tile_args(vm, e, tile)) wrenSetSlotDouble(vm, 0, (double)Get(e, tile));
}

}  // namespace

// Each `_` is one argument, and the first of them is slot 1 in the binding. The two `create` rows
// differ by argument count alone, which is how sizes and an asset reach different functions.
const MethodEntry kTilesMethods[] = {
    {"create(_,_,_)", tiles_create},
    {"create(_,_)", tiles_create_from_asset},
    {"destroy(_)", tiles_destroy},
    {"has(_)", tiles_has},
    {"commit(_)", tiles_commit},
    {"clear(_)", tiles_clear},
    {"define_source(_,_,_)", tiles_define_source},
    {"undefine_source(_,_)", tiles_undefine_source},
    {"define_visual(_,_,_,_)", tiles_define_visual},
    {"undefine_visual(_,_,_)", tiles_undefine_visual},
    {"has_source(_,_)", tiles_has_source},
    {"has_visual(_,_)", tiles_has_visual},
    {"set_grid_size(_,_,_)", tiles_set_grid_size},
    {"get_grid_size(_)", tiles_get_grid_size},
    {"set_asset(_,_)", tiles_set_asset},
    {"set_asset_id(_,_)", tiles_set_asset_id},
    {"get_asset_id(_)", tiles_get_asset_id},
};
// Computed from the table, so a new row needs no separate change to the count.
const int kTilesMethodCount = (int)(sizeof(kTilesMethods) / sizeof(kTilesMethods[0]));

// A row's argument count must match the slots its function reads: `set_offset_x(_,_,_)` supplies
// entity, tile and value in slots 1 to 3, as `tile_set_float` expects. Rows sharing a template
// differ only in the store function named between the angle brackets.
const MethodEntry kTileMethods[] = {
    {"create(_,_,_,_,_)", tile_create},
    {"destroy(_,_)", tile_destroy},
    {"destroy_at(_,_,_,_)", tile_destroy_at},
    {"get_at(_,_,_,_)", tile_get_at},
    {"exists_at(_,_,_,_)", tile_exists_at},
    {"get_all_at(_,_,_,_)", tile_get_all_at},
    {"get_all(_,_)", tile_get_all},
    {"get_all_at_depth(_,_,_)", tile_get_all_at_depth},
    {"get_all_with_tag(_,_,_)", tile_get_all_with<w::tile_get_all_with_tag>},
    {"get_all_with_visual(_,_,_)", tile_get_all_with<w::tile_get_all_with_visual>},
    {"add_tag(_,_,_)", tile_add_tag},
    {"remove_tag(_,_,_)", tile_remove_tag},
    {"has_tag(_,_,_)", tile_has_tag},
    {"get_tags(_,_)", tile_get_tags},
    {"clear_tags(_,_)", tile_clear_tags},
    {"set(_,_,_,_)", tile_set},
    {"get(_,_,_,_)", tile_get},
    {"set_visual(_,_,_)", tile_set_visual},
    {"get_visual(_,_)", tile_get_visual},
    {"set_color(_,_,_)", tile_set_color},
    {"get_color(_,_)", tile_get_color},
    {"set_coord(_,_,_,_)", tile_set_coord},
    {"set_flip(_,_,_,_)", tile_set_flip},
    {"set_offset(_,_,_,_)", tile_set_pair<w::tile_set_offset>},
    {"set_size(_,_,_,_)", tile_set_pair<w::tile_set_size>},
    {"reset_size(_,_)", tile_reset_size},
    {"set_depth(_,_,_)", tile_set_float<w::tile_set_depth>},
    {"get_depth(_,_)", tile_get_float<w::tile_get_depth>},
    {"set_offset_x(_,_,_)", tile_set_float<w::tile_set_offset_x>},
    {"get_offset_x(_,_)", tile_get_float<w::tile_get_offset_x>},
    {"set_offset_y(_,_,_)", tile_set_float<w::tile_set_offset_y>},
    {"get_offset_y(_,_)", tile_get_float<w::tile_get_offset_y>},
    {"set_size_x(_,_,_)", tile_set_float<w::tile_set_size_x>},
    {"get_size_x(_,_)", tile_get_float<w::tile_get_size_x>},
    {"set_size_y(_,_,_)", tile_set_float<w::tile_set_size_y>},
    {"get_size_y(_,_)", tile_get_float<w::tile_get_size_y>},
    {"set_angle(_,_,_)", tile_set_float<w::tile_set_angle>},
    {"get_angle(_,_)", tile_get_float<w::tile_get_angle>},
    {"set_flip_x(_,_,_)", tile_set_bool<w::tile_set_flip_x>},
    {"get_flip_x(_,_)", tile_get_bool<w::tile_get_flip_x>},
    {"set_flip_y(_,_,_)", tile_set_bool<w::tile_set_flip_y>},
    {"get_flip_y(_,_)", tile_get_bool<w::tile_get_flip_y>},
    {"get_coord_x(_,_)", tile_get_coord<w::tile_get_coord_x>},
    {"get_coord_y(_,_)", tile_get_coord<w::tile_get_coord_y>},
};
const int kTileMethodCount = (int)(sizeof(kTileMethods) / sizeof(kTileMethods[0]));

}  // namespace vexa::script::world
