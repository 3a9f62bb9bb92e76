/*
 * Stores the tile maps of a world's entities and answers lookups and edits on them. An entity
 * leads to a pool handle and that to a map, which owns a pool of tile records and the tables that
 * index them by coordinate, depth, visual and tag. An edit to a tile changes its record and
 * indexes at once but leaves its vertices alone; the handle goes into a pending list, and the next
 * tiles_commit rebuilds, places or removes the vertices. A tile is drawn through a chain from its
 * visual to that visual's source to the source's geometry, and the links may be defined in any
 * order, since a tile with a missing link waits. Destroyed tiles keep their record until the
 * commit, marked as removing, so code that reads the coordinate and depth lists has to pass over
 * them.
 */
#include "world/vexa.world.tiles.h"

#include <algorithm>
#include <cstring>

#include "render/vexa.render.h"
#include "vexa.runtime.h"
#include "vexa.unique.h"
#include "world/vexa.world.h"

namespace vexa::world {

namespace {

// May be null, and callers test for it: the records can still be edited without a renderer, but
// tiles_define_source refuses, since a source needs a geometry.
render::Render* renderer() { return runtime::game::render; }

// The map of an entity, null (reported) when the world or the map is missing.
TileMap* map_of(const Entity& e, WorldData** out_data = nullptr) {
  WorldData* data = world_lookup(e.world);
  if (!data) return nullptr;
  if (out_data) *out_data = data;
  return get_tilemap(*data, e.id);
}

// The tile of a handle in an entity's map, null (reported) when stale.
TileData* tile_of(const Entity& e, u32 tile, TileMap** out_map = nullptr) {
  TileMap* map = map_of(e);
  if (!map) return nullptr;
  if (out_map) *out_map = map;
  // A tile that waits for removal still passes, because its record lives until the commit; getters
  // and setters therefore keep working on it. out_map is filled even when the tile turns out to be
  // stale.
  return map_tile(*map, tile);
}

// Gives a table its allocator by replacing it whole, so it belongs before the first entry is set:
// whatever the table held would be dropped.
template <typename T>
void bind(vx::Hash<T>& h, vx::Allocator& a) {
  h = vx::Hash<T>(a);
}

// Removes one handle from a list: the list's last handle takes its place.
bool swap_remove(vx::Array<u32>& list, u32 value) {
  // Order is not kept: removing 5 from [5, 7, 9] leaves [9, 7]. When the match is the last entry
  // it is written onto itself and the shorter size drops it. One match is removed per call, so the
  // lists rely on holding a handle or tag once.
  for (u32 i = 0; i < list.size; ++i) {
    if (list.data[i] != value) continue;
    list.data[i] = list.data[list.size - 1];
    --list.size;
    return true;
  }
  return false;
}

// A linear walk, meant for short lists. Appending n new entries with this test costs about n * n /
// 2 comparisons, 45 for 10 entries into an empty list.
bool contains(const vx::Array<u32>& list, u32 value) {
  for (u32 v : list)
    if (v == value) return true;
  return false;
}

// Finds the object stored under a key, or makes it when `create` is set. The table holds pointers,
// so an object stays where it is when the table grows. Readers pass false and must take null as
// "nothing here", which keeps lookups from filling the table with empty lists. What is made here
// belongs to the map and is freed by tile_unlink or destroy_tilemap.
template <typename T>
T* get_or_make(TileMap& map, vx::Hash<T*>& hash, u64 key, bool create, const char* tag) {
  T* p = vx::hash::get(hash, key, (T*)nullptr);
  if (p || !create) return p;
  p = tiles_new<T>(map, tag);
  vx::hash::set(hash, key, p);
  return p;
}

vx::Hash<u32>* tiles_for_visual(TileMap& map, ID32 visual, bool create) {
  return get_or_make(map, map.tiles_for_visual, visual, create, "map_get_tiles_for_visual");
}
vx::Hash<u32>* tiles_for_tag(TileMap& map, ID32 tag, bool create) {
  return get_or_make(map, map.tiles_for_tag, tag, create, "map_get_tiles_for_tag");
}
vx::Array<u32>* tile_tags(TileMap& map, u32 tile, bool create) {
  return get_or_make(map, map.tile_tags, tile, create, "tile_get_tags");
}

// A tile has no value store until its first write. The pointer ends with tile_unlink, which frees
// the store when the tile is destroyed, before the commit.
runtime::Args* tile_values(TileMap& map, u32 tile, bool create) {
  runtime::Args* a = vx::hash::get(map.tile_values, tile, (runtime::Args*)nullptr);
  if (a || !create) return a;
  a = tiles_new<runtime::Args>(map, "tile_get_values");
  vx::hash::set(map.tile_values, tile, a);
  return a;
}

// Repeats are not filtered. A loaded tile is queued five times, for angle, flip, offset, size and
// colour; the commit places it on the first entry and rebuilds it in place on the other four.
// Handles that died in the meantime are skipped there.
void mark_update(TileMap& map, u32 tile) { vx::array::push_back(map.pending_update, tile); }

// Whether tags and values may be given to a handle: a live tile that does not
// wait for removal. Index entries made for any other handle would outlive the
// tile (the commit releases it without looking for them again).
bool can_index(TileMap& map, u32 tile) {
  // Validity comes first, because the record may be read for a live handle only.
  if (map.tiles.valid(tile) && !map.tiles.get(tile).removing) return true;
  report(__FILE__, __LINE__, "parray::valid(*this, i)", "the tile is gone or waits for removal");
  return false;
}

// The first tile at (x, y) with that depth that is not waiting for removal.
u32 find_at(TileMap& map, i16 x, i16 y, f32 depth) {
  // The coordinate list narrows the search, then depth is compared exactly, without a tolerance.
  // Destroyed tiles stay in the list until the commit, hence the test of `removing`. If moves have
  // brought two tiles to the same place and depth, the one earlier in the list wins, and
  // swap_remove can change which that is. 0 means no tile.
  vx::Array<u32>* list = map_get_tiles_at(map, x, y, false);
  if (!list) return 0;
  for (u32 h : *list) {
    TileData* t = map_tile(map, h);
    if (t && !t->removing && t->depth == depth) return h;
  }
  return 0;
}

// Appends the live handles of a list that out does not hold yet (no test when
// `unique` is false), passing over tiles waiting for removal.
void append_live(TileMap& map, const u32* handles, u32 count, vx::Array<u32>& out, bool unique) {
  for (u32 i = 0; i < count; ++i) {
    const u32 h = handles[i];
    // The pool's handle array can hold dead handles, and the coordinate and depth lists hold
    // destroyed tiles until the commit, so both tests are needed.
    if (!map.tiles.valid(h) || map.tiles.get(h).removing) continue;
    if (unique && contains(out, h)) continue;
    vx::array::push_back(out, h);
  }
}

// Unlike append_live this needs no test of `removing`: tile_unlink takes a destroyed tile out of
// its visual and tag sets at once. The test against out lets a caller gather several tags into one
// list without repeats.
void append_set(TileMap& map, const vx::Hash<u32>* set, vx::Array<u32>& out) {
  if (!set) return;
  for (u32 i = 0; i < set->_entries.size; ++i) {
    const u32 h = (u32)set->_entries.data[i].key;
    if (!contains(out, h)) vx::array::push_back(out, h);
  }
}

// Orders out by y, then x; refused (out unsorted) when it holds a handle that
// is not a live tile of the map.
void sort_tiles(TileMap& map, vx::Array<u32>& out) {
  // The whole list is checked before sorting, since the comparison reads the record of whatever
  // handle it is given, and out may hold handles the caller put there earlier.
  for (u32 h : out) {
    if (!map.tiles.valid(h)) {
      report(__FILE__, __LINE__, "parray::valid(*this, i)", "a handle in the list is not a tile of this map");
      return;
    }
  }
  // Tiles at (3,0), (0,1) and (1,0) come out as (1,0), (3,0), (0,1). Depth takes no part and
  // std::sort is not stable, so tiles sharing a coordinate come in no particular order.
  std::sort(out.data, out.data + out.size, [&](u32 a, u32 b) {
    const TileData& ta = map.tiles.get(a);
    const TileData& tb = map.tiles.get(b);
    return ta.y != tb.y ? ta.y < tb.y : ta.x < tb.x;
  });
}

// Queues every tile of a visual for the next commit, which rebuilds it or,
// when it can no longer be built, takes its vertices out.
void mark_visual_tiles(TileMap& map, ID32 visual) {
  // The set is keyed by visual id and filled by the tiles, not by the definition, so it still
  // names them after the visual has been undefined.
  const vx::Hash<u32>* set = tiles_for_visual(map, visual, false);
  if (!set) return;
  for (u32 i = 0; i < set->_entries.size; ++i) mark_update(map, (u32)set->_entries.data[i].key);
}

}  // namespace

// --- the store ------------------------------------------------------------------

u64 tile_depth_key(f32 depth) {
  // A 64-bit FNV-1a hash over the four bytes of the float. The key follows the exact bits: two
  // depths that differ by a rounding step get separate stacks.
  u8 b[4];
  std::memcpy(b, &depth, 4);
  u64 h = 0xcbf29ce484222325ull;
  for (u8 c : b) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Has to run before the first create_tilemap, which writes to both tables and the pool.
void Tilemaps::init(vx::Allocator& a) {
  allocator = &a;
  bind(attached, a);
  bind(map_handles, a);
  maps.init(a, nullptr);
}

// Call tiles_destroy_all first. The pool holds plain pointers, and the lists, vertex data and
// geometries behind them are released by destroy_tilemap.
void Tilemaps::destroy_store() {
  maps.destroy();
  vx::hash::clear(attached);
  vx::hash::clear(map_handles);
}

// A handle stays valid from tile_create until the commit that removes the tile, so the result may
// be a tile already marked as removing.
TileData* map_tile(TileMap& map, u32 tile) {
  if (!map.tiles.valid(tile)) {
    report(__FILE__, __LINE__, "parray::valid(*this, i)", "the tile handle is not a live tile of the map");
    return nullptr;
  }
  return &map.tiles.get(tile);
}

// Null without a report, unlike map_tile: a tile whose visual is not defined is an ordinary state,
// and the commit lets it wait.
TileVisual* map_visual(TileMap& map, ID32 visual) {
  TileVisual* v = vx::hash::get(map.visuals, visual, (TileVisual*)nullptr);
  return v && v->id ? v : nullptr;
}

// The result points into the table's own entry, so it must not be kept across a change to
// map.sources, which can move the entries.
const TileSource* map_source(const TileMap& map, ID32 source) {
  const u32 i = vx::hash::detail::find_index(map.sources, source);
  if (i == vx::Hash<TileSource>::END) return nullptr;
  const TileSource* s = &map.sources._entries.data[i].value;
  return s->id ? s : nullptr;
}

// out becomes 0, 0 when the visual is missing or its size value has another type or length. A tile
// with an unset size then has no extent.
void visual_default_size(TileMap& map, ID32 visual, f32 out[2]) {
  out[0] = out[1] = 0;
  const TileVisual* v = map_visual(map, visual);
  const runtime::ArgValue* a = v ? v->values.find(kTileSizeKey) : nullptr;
  if (a && a->type == kTileValueFloat2 && a->size == 8) std::memcpy(out, a->data, 8);
}

TileMap* create_tilemap(WorldData& data, u32 entity, f32 grid_w, f32 grid_h) {
  vx::Allocator& a = *data.allocator;
  // Raw memory and placement new here pair with the explicit destructor call and deallocate in
  // destroy_tilemap; `delete` would not match.
  void* mem = a.allocate((u32)sizeof(TileMap), 8, __FILE__, "create_tilemap", __LINE__);
  TileMap* map = new (mem) TileMap();
  map->allocator = &a;
  map->tiles.init(a, TileData{});
  map->pending_update = vx::Array<u32>(a);
  map->pending_remove = vx::Array<u32>(a);
  map->pending_add = vx::Array<u32>(a);
  map->waiting = vx::Array<u32>(a);
  bind(map->visuals, a);
  bind(map->sources, a);
  bind(map->source_to_verts, a);
  bind(map->source_to_geometry, a);
  bind(map->geometry_to_verts, a);
  bind(map->tile_to_loc, a);
  bind(map->tiles_for_tag, a);
  bind(map->tiles_for_visual, a);
  bind(map->tile_tags, a);
  bind(map->tile_values, a);
  bind(map->tiles_at, a);
  bind(map->depth_stacks, a);
  map->grid_size[0] = grid_w;
  map->grid_size[1] = grid_h;
  map->entity = entity;
  // Registration comes last, when the pool, lists and tables have their allocator, so a map that
  // can be looked up is ready for use. Callers must have made sure that the entity has no map.
  map->handle = data._tiles.maps.add(map);
  vx::hash::set(data._tiles.map_handles, entity, map->handle);
  // The table serves as a set, with the entity as both key and value.
  vx::hash::set(data._tiles.attached, entity, entity);
  entity_mark(entity, kEntityHasTiles);
  return map;
}

// Goes from entity to pool handle to pointer and reports the step that fails. Use it where a map
// is expected; tiles_set_transform reads the tables itself because it must stay quiet without one.
TileMap* get_tilemap(WorldData& data, u32 entity) {
  if (!data._tiles.has(entity)) {
    report(__FILE__, __LINE__, "world._tiles.has(entity)", "no tilemap attached to entity");
    return nullptr;
  }
  const u32 inst = vx::hash::get(data._tiles.map_handles, entity, 0u);
  if (inst == 0 || !data._tiles.maps.valid(inst)) {
    report(__FILE__, __LINE__, "inst != 0", "the entity's tilemap record is gone");
    return nullptr;
  }
  TileMap* map = data._tiles.maps.get(inst);
  if (!map) report(__FILE__, __LINE__, "map", "the entity's tilemap record is empty");
  return map;
}

// Leaves the entry in `attached` alone. tiles_clear and tiles_set_asset put a new map in place
// right away; tiles_destroy, which does not, removes that entry itself. An entity without a map is
// passed over quietly.
void remove_tilemap(WorldData& data, u32 entity) {
  const u32 inst = vx::hash::get(data._tiles.map_handles, entity, 0u);
  if (!inst) return;
  vx::hash::remove(data._tiles.map_handles, entity);
  if (!data._tiles.maps.valid(inst)) return;
  // The map pointer is read from the pool slot, so the map is destroyed before the slot is given
  // back.
  destroy_tilemap(data, data._tiles.maps.get(inst));
  data._tiles.maps.remove(inst);
}

// Releases what the map owns, then the map itself. The tables hold pointers, so clearing them
// would not free the lists behind them. The caller still has to drop the pool slot or set it to
// null.
void destroy_tilemap(WorldData& data, TileMap* map) {
  if (!map) return;
  for (u32 i = 0; i < map->tile_tags._entries.size; ++i) tiles_delete(*map, map->tile_tags._entries.data[i].value);
  for (u32 i = 0; i < map->tiles_for_tag._entries.size; ++i)
    tiles_delete(*map, map->tiles_for_tag._entries.data[i].value);
  for (u32 i = 0; i < map->tile_values._entries.size; ++i)
    tiles_delete(*map, map->tile_values._entries.data[i].value);
  for (u32 i = 0; i < map->tiles_for_visual._entries.size; ++i)
    tiles_delete(*map, map->tiles_for_visual._entries.data[i].value);
  for (u32 i = 0; i < map->tiles_at._entries.size; ++i) tiles_delete(*map, map->tiles_at._entries.data[i].value);
  for (u32 i = 0; i < map->depth_stacks._entries.size; ++i)
    tiles_delete(*map, map->depth_stacks._entries.data[i].value);
  for (u32 i = 0; i < map->visuals._entries.size; ++i) tiles_delete(*map, map->visuals._entries.data[i].value);
  // Every vertex-data record and geometry sits in geometry_to_verts once,
  // also those of sources since undefined (no longer in source_to_geometry).
  render::Render* r = renderer();
  // Walked by geometry, not by source: two sources of one material have two entries in
  // source_to_verts but share one record, which would be freed twice from there.
  for (u32 i = 0; i < map->geometry_to_verts._entries.size; ++i) {
    const u32 geo = (u32)map->geometry_to_verts._entries.data[i].key;
    tiles_delete(*map, map->geometry_to_verts._entries.data[i].value);
    // Without a renderer the vertex data is still freed and the GPU part is skipped.
    if (!r) continue;
    world_render_set_remove(data.handle, geo, map->entity);
    // The buffers are found through the geometry, so they go first; after destroy_geometry their
    // handles could not be asked for any more.
    for (u32 slot = 0; slot < 3; ++slot) {
      const u32 vb = render::geometry_get_vertex_buffer(r, geo, slot);
      if (vb) r->device->destroy_vertex_buffer(vb);
    }
    render::destroy_geometry(r, geo);
  }
  map->tiles.destroy();
  // Copied out because the destructor ends the map's life before its memory is returned.
  vx::Allocator* a = map->allocator;
  map->~TileMap();
  a->deallocate(map);
}

bool tiles_create(const Entity& e, f32 grid_w, f32 grid_h) {
  WorldData* data = world_lookup(e.world);
  if (!data) return false;
  // The refusal comes before the modifier is touched, so a second call leaves the existing
  // attachment as it is.
  if (data->_tiles.has(e.id)) {
    report(__FILE__, __LINE__, "!world._tiles.has(on.entity)", "only one tilemap can be attached to an entity");
    return false;
  }
  modifiers_attach_uuid(kTilesModifier, e.id, unique::make_uuid());
  create_tilemap(*data, e.id, grid_w, grid_h);
  return true;
}

void tiles_destroy(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  if (!data) return;
  // Read before the modifier is detached, so that nothing done by the detach can change the
  // decision below.
  const bool attached = data->_tiles.has(e.id);
  modifiers_detach_uuid(kTilesModifier, e.id, modifiers_get_uuid(kTilesModifier, e.id), true);
  if (!attached) return;
  remove_tilemap(*data, e.id);
  vx::hash::remove(data->_tiles.attached, e.id);
}

bool tiles_has(const Entity& e) {
  WorldData* data = world_find(e.world);
  return data && data->_tiles.has(e.id);
}

void tiles_clear(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  if (!data) return;
  if (!data->_tiles.has(e.id)) {
    report(__FILE__, __LINE__, "world._tiles.has(on.entity)", "no tilemap attached to entity");
    return;
  }
  // The map's sources, visuals and tiles go; an empty map of the same grid
  // size takes the record's place, so that the attachment, its modifier
  // instance and every later operation (a new asset too) still find a map.
  f32 grid[2] = {32.0f, 32.0f};
  // The grid size is copied out before remove_tilemap frees the old map. The 32 by 32 fallback
  // applies when the record behind the attachment is missing. The asset id is not carried over.
  if (const TileMap* old = get_tilemap(*data, e.id)) {
    grid[0] = old->grid_size[0];
    grid[1] = old->grid_size[1];
  }
  remove_tilemap(*data, e.id);
  create_tilemap(*data, e.id, grid[0], grid[1]);
}

ID32 tiles_get_asset_id(const Entity& e) {
  TileMap* map = map_of(e);
  return map ? map->asset_id : 0;
}

// Stores the id and loads nothing; tiles_set_asset is the call that replaces the map's content.
void tiles_set_asset_id(const Entity& e, ID32 asset_id) {
  if (TileMap* map = map_of(e)) map->asset_id = asset_id;
}

bool tiles_get_grid_size(const Entity& e, f32 out[2]) {
  TileMap* map = map_of(e);
  if (!map) return false;
  out[0] = map->grid_size[0];
  out[1] = map->grid_size[1];
  return true;
}

// Vertices are built relative to the entity, so a move needs new matrices and no commit.
// Geometries of undefined sources are included, as they stay in the table until the map is
// destroyed. An entity without a map is no error here.
void tiles_set_transform(WorldData& data, u32 entity, const Mat4& m) {
  const u32 inst = vx::hash::get(data._tiles.map_handles, entity, 0u);
  render::Render* r = renderer();
  if (!inst || !r || !data._tiles.maps.valid(inst)) return;
  const TileMap* map = data._tiles.maps.get(inst);
  for (u32 i = 0; i < map->geometry_to_verts._entries.size; ++i)
    render::geometry_set_world_matrix(r, (u32)map->geometry_to_verts._entries.data[i].key, m.m);
}

void tiles_set_transform(const Entity& e, const Mat4& m) {
  WorldData* data = nullptr;
  if (map_of(e, &data)) tiles_set_transform(*data, e.id, m);
}

void tiles_destroy_all(WorldData& data) {
  Tilemaps& store = data._tiles;
  // Starts at 1 because handle 0 stands for "no map".
  for (u32 d = 1; d < store.maps.size(); ++d) {
    TileMap* map = store.maps._items[d];
    if (!map) {
      report_bug(__FILE__, __LINE__, "map != nullptr", "an empty tilemap record in the store");
      continue;
    }
    destroy_tilemap(data, map);
    // The slot keeps no pointer to freed memory. The entity tables still name these maps until
    // destroy_store clears them, so the store should take no lookups in between.
    store.maps._items[d] = nullptr;
  }
}

// --- sources and visuals ----------------------------------------------------------

bool tiles_define_source(const Entity& e, ID32 source_id, u32 material) {
  if (source_id == 0) {
    report(__FILE__, __LINE__, "source_id != 0", "a tile source needs an id");
    return false;
  }
  if (material == 0) {
    report(__FILE__, __LINE__, "material != 0", "a tile source needs a material");
    return false;
  }
  WorldData* data = nullptr;
  TileMap* map = map_of(e, &data);
  render::Render* r = renderer();
  if (!map || !r) return false;
  if (vx::hash::has(map->sources, source_id)) {
    report(__FILE__, __LINE__, "!vx::hash::has(map.sources, source.id)", "the tile source is defined already");
    return false;
  }
  u32 geo = 0;
  TileVerts* verts = nullptr;
  // Sources of one material share a geometry and its vertex record: if sources 1 and 2 both use
  // material 7, the second reuses what the first made. The search covers defined sources only, so
  // once the last source of a material is undefined, defining one again makes a new geometry.
  for (u32 i = 0; i < map->sources._entries.size; ++i) {
    const TileSource& other = map->sources._entries.data[i].value;
    if (other.material != material) continue;
    geo = vx::hash::get(map->source_to_geometry, other.id, 0u);
    verts = vx::hash::get(map->source_to_verts, other.id, (TileVerts*)nullptr);
    // Both halves must exist, since the new source is about to be given the same pair.
    if (geo == 0 || verts == nullptr) {
      report(__FILE__, __LINE__, "geo != 0 && verts != nullptr", "a source of this material has no geometry");
      return false;
    }
    break;
  }
  if (!geo) {
    geo = render::create_geometry(r, 3, material, 0);
    if (!geo) return false;
    u32 vb[3] = {0, 0, 0};
    // Slot 0 takes positions, 1 colours and 2 texture coordinates, the order in which the commit
    // uploads. The buffers start empty; the first tile placed makes the commit upload the geometry
    // whole.
    for (u32 slot = 0; slot < 3; ++slot) {
      r->device->create_vertex_buffer_empty(&vb[slot]);
      render::geometry_set_vertex_buffer(r, geo, slot, vb[slot]);
    }
    // Listed under the entity in the world's render set; destroy_tilemap takes it out again before
    // destroying the geometry.
    world_render_set_add(e.world, geo, e.id);
    verts = tiles_new<TileVerts>(*map, "tiles_define_source");
    // The geometry starts where the entity stands, not at the origin until
    // the entity's next move.
    if (data->transforms.has(e.id)) {
      Mat4 m;
      data->transforms.get_world_matrix(&m, e.id);
      render::geometry_set_world_matrix(r, geo, m.m);
    }
  }
  // These tables have to agree: the commit goes from source to geometry to vertex record and gives
  // up on a tile at the first gap. For a shared geometry the third line writes the same pair
  // again.
  vx::hash::set(map->source_to_geometry, source_id, geo);
  vx::hash::set(map->source_to_verts, source_id, verts);
  vx::hash::set(map->geometry_to_verts, geo, verts);
  vx::hash::set(map->sources, source_id, TileSource{source_id, material, kTileVertsPerTile});
  // Tiles that waited for this source are tried again by the next commit.
  return true;
}

void tiles_undefine_source(const Entity& e, ID32 source_id) {
  if (source_id == 0) {
    report(__FILE__, __LINE__, "source_id != 0", "a tile source needs an id");
    return;
  }
  TileMap* map = map_of(e);
  if (!map) return;
  if (!vx::hash::has(map->sources, source_id)) {
    report(__FILE__, __LINE__, "vx::hash::has(map.sources, source_id)", "the tile source is not defined");
    return;
  }
  // The pair in geometry_to_verts stays on purpose. Other sources of the material may still draw
  // from it, and the commit needs the record to take this source's tiles out.
  vx::hash::remove(map->source_to_geometry, source_id);
  vx::hash::remove(map->source_to_verts, source_id);
  vx::hash::remove(map->sources, source_id);
  // The tiles drawing from the source are taken out of its vertex data by
  // the next commit and wait until it is defined again.
  for (u32 i = 0; i < map->visuals._entries.size; ++i) {
    // Visuals are not indexed by source, so they are all looked at. They stay defined and work
    // again once the source is back.
    const TileVisual* v = map->visuals._entries.data[i].value;
    if (v->source == source_id) mark_visual_tiles(*map, v->id);
  }
}

bool tiles_has_source(const Entity& e, ID32 source_id) {
  if (source_id == 0) {
    report(__FILE__, __LINE__, "source_id != 0", "a tile source needs an id");
    return false;
  }
  TileMap* map = map_of(e);
  return map && vx::hash::has(map->sources, source_id);
}

bool tiles_define_visual(const Entity& e, ID32 source_id, ID32 visual_id, const runtime::Args& values) {
  TileMap* map = map_of(e);
  if (!map) return false;
  // A visual is not overwritten; to change one, undefine it and define it again. The source id is
  // not checked here, as the source may be defined later.
  if (vx::hash::has(map->visuals, visual_id)) {
    report(__FILE__, __LINE__, "!vx::hash::has(map.visuals, vis->id)", "the tile visual is defined already");
    return false;
  }
  TileVisual* vis = tiles_new<TileVisual>(*map, "tiles_define_visual");
  vis->id = visual_id;
  vis->source = source_id;
  for (u32 i = 0; i < values.count(); ++i) {
    const runtime::ArgValue* a = values.at(i);
    vis->values.set(a->key, a->type, a->size, a->data);
  }
  // Tiles created earlier with this id need no marking: they are waiting already, and the next
  // commit tries them again.
  vx::hash::set(map->visuals, visual_id, vis);
  return true;
}

void tiles_undefine_visual(const Entity& e, ID32 source_id, ID32 visual_id) {
  (void)source_id;
  // Visual ids are unique within the map, so the source id is not needed to find one.
  TileMap* map = map_of(e);
  if (!map) return;
  TileVisual* vis = vx::hash::get(map->visuals, visual_id, (TileVisual*)nullptr);
  if (!vis) {
    report(__FILE__, __LINE__, "vx::hash::has(map.visuals, visual_id)", "the tile visual is not defined");
    return;
  }
  tiles_delete(*map, vis);
  vx::hash::remove(map->visuals, visual_id);
  // Its tiles stop being drawn at the next commit and wait for the visual.
  mark_visual_tiles(*map, visual_id);
}

bool tiles_has_visual(const Entity& e, ID32 visual_id) {
  TileMap* map = map_of(e);
  return map && vx::hash::has(map->visuals, visual_id);
}

// --- tiles, indexes, tags and queries ------------------------------------------------

vx::Array<u32>* map_get_tiles_at_depth(TileMap& map, f32 depth, bool create) {
  // A stack whose tiles have left stays in the table with size 0, so "no tiles" can be either null
  // or an empty list.
  return get_or_make(map, map.depth_stacks, tile_depth_key(depth), create, "map_get_tiles_at_depth");
}

vx::Array<u32>* map_get_tiles_at(TileMap& map, i16 x, i16 y, bool create) {
  return get_or_make(map, map.tiles_at, tile_coord_key(x, y), create, "map_get_tiles_at");
}

u32 tile_create(const Entity& e, i16 x, i16 y, f32 depth, ID32 visual) {
  TileMap* map = map_of(e);
  if (!map) return 0;
  // One live tile per place and depth: creating again changes the visual and keeps the handle,
  // angle, colour and the rest. A tile destroyed earlier in the same frame does not count, so
  // destroying and creating again gives a new handle, and both sit in the list until the commit.
  if (const u32 existing = find_at(*map, x, y, depth)) {
    tile_set_visual(e, existing, visual);
    return existing;
  }
  // Checked before the lists are made, so that a refusal leaves nothing behind.
  if (!pool_has_room(map->tiles.can_add(), "tile map's tile")) return 0;
  vx::Array<u32>* list = map_get_tiles_at(*map, x, y, true);
  vx::Array<u32>* stack = map_get_tiles_at_depth(*map, depth, true);
  TileData t;
  t.x = x;
  t.y = y;
  t.depth = depth;
  t.visual = visual;
  const u32 h = map->tiles.add(t);
  // The handle is known only after the add, so the id is written into the stored record. The
  // commit finds the tile's vertex location by this id.
  map->tiles.get(h).id = h;
  // A fresh handle is in no list yet.
  vx::array::push_back(*list, h);
  vx::array::push_back(*stack, h);
  // Queries see the tile from here on; its vertices follow at the next commit.
  vx::array::push_back(map->pending_add, h);
  vx::hash::set(*tiles_for_visual(*map, visual, true), h, h);
  return h;
}

// Makes a tile unreachable through its tags, values and visual at once. Its coordinate list and
// depth stack keep it, because the commit removes it there using the x, y and depth of the record.
// A second call finds nothing left to take out.
void tile_unlink(TileMap& map, u32 tile) {
  TileData* t = map_tile(map, tile);
  if (!t) return;
  t->removing = 1;
  if (vx::Array<u32>* tags = tile_tags(map, tile, false)) {
    // The tag list tells which sets hold the tile, so it is walked before it is freed.
    for (u32 tag : *tags)
      if (vx::Hash<u32>* set = tiles_for_tag(map, tag, false)) vx::hash::remove(*set, tile);
    vx::hash::remove(map.tile_tags, tile);
    tiles_delete(map, tags);
  }
  if (runtime::Args* values = tile_values(map, tile, false)) {
    vx::hash::remove(map.tile_values, tile);
    tiles_delete(map, values);
  }
  if (vx::Hash<u32>* set = tiles_for_visual(map, t->visual, false)) vx::hash::remove(*set, tile);
}

void tile_destroy(const Entity& e, u32 tile) {
  TileMap* map = nullptr;
  if (!tile_of(e, tile, &map)) return;
  // A tile created and destroyed between two commits is in both pending lists. The commit handles
  // removals first and then skips the dead handle among the additions.
  vx::array::push_back(map->pending_remove, tile);
  tile_unlink(*map, tile);
}

void tile_destroy_at(const Entity& e, i16 x, i16 y, f32 depth) {
  TileMap* map = map_of(e);
  if (!map) return;
  // Finding no tile is not an error. If several tiles share the place and depth, one of them goes.
  if (const u32 h = find_at(*map, x, y, depth)) {
    vx::array::push_back(map->pending_remove, h);
    tile_unlink(*map, h);
  }
}

void tile_set_visual(const Entity& e, u32 tile, ID32 visual) {
  TileMap* map = nullptr;
  TileData* t = tile_of(e, tile, &map);
  if (!t) return;
  // Leaving the old set first makes setting the same visual again harmless: the tile goes out and
  // comes back in.
  if (vx::Hash<u32>* set = tiles_for_visual(*map, t->visual, false)) vx::hash::remove(*set, tile);
  // A destroyed tile is in no visual set any more and stays out of them.
  if (!t->removing) vx::hash::set(*tiles_for_visual(*map, visual, true), tile, tile);
  map->tiles.get(tile).visual = visual;
  // The new visual may draw from another geometry or be undefined; the commit then moves the
  // tile's vertices or lets the tile wait.
  mark_update(*map, tile);
}

void tile_set_coord(const Entity& e, u32 tile, i16 x, i16 y) {
  TileMap* map = nullptr;
  TileData* t = tile_of(e, tile, &map);
  if (!t) return;
  vx::Array<u32>* prev = map_get_tiles_at(*map, t->x, t->y, false);
  // On a mismatch nothing has changed yet. List and record have to move together, because the
  // commit looks for a removed tile in the list of the coordinate its record names.
  if (!prev || !swap_remove(*prev, tile)) {
    report(__FILE__, __LINE__, "prev_stack && index_in_stack != -1", "the tile is not in its coordinate's list");
    return;
  }
  // The tile has left the old list by now, so moving it to its own coordinate leaves one entry.
  // The target is not tested for other tiles, so two can end up at the same place and depth.
  vx::array::push_back(*map_get_tiles_at(*map, x, y, true), tile);
  TileData& tt = map->tiles.get(tile);
  tt.x = x;
  tt.y = y;
  mark_update(*map, tile);
}

void tile_set_depth(const Entity& e, u32 tile, f32 depth) {
  TileMap* map = nullptr;
  TileData* t = tile_of(e, tile, &map);
  if (!t) return;
  vx::Array<u32>* prev = map_get_tiles_at_depth(*map, t->depth, false);
  if (!prev || !swap_remove(*prev, tile)) {
    report(__FILE__, __LINE__, "prev_depth_stack && index_in_stack != -1", "the tile is not in its depth stack");
    return;
  }
  vx::Array<u32>* stack = map_get_tiles_at_depth(*map, depth, true);
  // Depth is also the z of the tile's vertices, so the change needs a rebuild besides the move
  // between stacks.
  if (!contains(*stack, tile)) vx::array::push_back(*stack, tile);
  map->tiles.get(tile).depth = depth;
  mark_update(*map, tile);
}

void tile_add_tag(const Entity& e, u32 tile, ID32 tag) {
  TileMap* map = map_of(e);
  if (!map || !can_index(*map, tile)) return;
  // Tags are kept both ways: a list per tile and a set of tiles per tag. tile_unlink needs the
  // first to find the second, so a change must reach both. Tags do not affect vertices, so no
  // update is queued.
  vx::Array<u32>* tags = tile_tags(*map, tile, true);
  if (!contains(*tags, tag)) vx::array::push_back(*tags, tag);
  vx::hash::set(*tiles_for_tag(*map, tag, true), tile, tile);
}

void tile_remove_tag(const Entity& e, u32 tile, ID32 tag) {
  TileMap* map = map_of(e);
  if (!map) return;
  if (vx::Hash<u32>* set = tiles_for_tag(*map, tag, false)) vx::hash::remove(*set, tile);
  // Removing a tag can reorder the rest, and a list left empty stays allocated until the tile is
  // destroyed.
  if (vx::Array<u32>* tags = tile_tags(*map, tile, false)) swap_remove(*tags, tag);
}

bool tile_has_tag(const Entity& e, u32 tile, ID32 tag) {
  TileMap* map = map_of(e);
  const vx::Array<u32>* tags = map ? tile_tags(*map, tile, false) : nullptr;
  return tags && contains(*tags, tag);
}

// Appends to out without clearing it, leaving out tags it already holds.
void tile_list_tags(const Entity& e, u32 tile, vx::Array<u32>& out) {
  TileMap* map = map_of(e);
  const vx::Array<u32>* tags = map ? tile_tags(*map, tile, false) : nullptr;
  if (!tags) return;
  for (u32 tag : *tags)
    if (!contains(out, tag)) vx::array::push_back(out, tag);
}

void tile_clear_tags(const Entity& e, u32 tile) {
  TileMap* map = map_of(e);
  vx::Array<u32>* tags = map ? tile_tags(*map, tile, false) : nullptr;
  if (!tags) return;
  for (u32 tag : *tags)
    if (vx::Hash<u32>* set = tiles_for_tag(*map, tag, false)) vx::hash::remove(*set, tile);
  // The tile is taken out of the tag sets first, while the list still names them. The emptied list
  // is kept for the tile's next tag.
  tags->size = 0;
}

u32 tile_get_at(const Entity& e, i16 x, i16 y, f32 depth) {
  TileMap* map = map_of(e);
  return map ? find_at(*map, x, y, depth) : 0;
}

bool tile_exists_at(const Entity& e, i16 x, i16 y, f32 depth) { return tile_get_at(e, x, y, depth) != 0; }

void tile_get_all_at(const Entity& e, i16 x, i16 y, vx::Array<u32>& out) {
  TileMap* map = map_of(e);
  const vx::Array<u32>* list = map ? map_get_tiles_at(*map, x, y, false) : nullptr;
  if (!list) return;
  // out is not cleared: new handles go behind what it holds, repeats included, and the sort then
  // orders the whole list.
  append_live(*map, list->data, list->size, out, false);
  sort_tiles(*map, out);
}

void tile_get_all(const Entity& e, vx::Array<u32>& out) {
  TileMap* map = map_of(e);
  if (!map) return;
  // Entry 0 of the handle array is reserved, so the walk starts one in; with a size of 1 the count
  // is 0. The array must therefore have at least that entry.
  append_live(*map, map->tiles._handles.data + 1, map->tiles._handles.size - 1, out, false);
  sort_tiles(*map, out);
}

void tile_get_all_at_depth(const Entity& e, f32 depth, vx::Array<u32>& out) {
  TileMap* map = map_of(e);
  const vx::Array<u32>* stack = map ? map_get_tiles_at_depth(*map, depth, false) : nullptr;
  if (!stack) return;
  append_live(*map, stack->data, stack->size, out, false);
  sort_tiles(*map, out);
}

// Works for a visual that is not defined as well, since the set follows what the tiles name.
void tile_get_all_with_visual(const Entity& e, ID32 visual, vx::Array<u32>& out) {
  TileMap* map = map_of(e);
  if (!map) return;
  append_set(*map, tiles_for_visual(*map, visual, false), out);
  sort_tiles(*map, out);
}

void tile_get_all_with_tag(const Entity& e, ID32 tag, vx::Array<u32>& out) {
  TileMap* map = map_of(e);
  if (!map) return;
  append_set(*map, tiles_for_tag(*map, tag, false), out);
  sort_tiles(*map, out);
}

// --- attributes ------------------------------------------------------------------------

namespace {

// Runs f on the tile's record, then queues the tile for the next commit.
template <typename F>
void set_attribute(const Entity& e, u32 tile, F&& f) {
  // f is not run for a stale handle. For a tile waiting for removal it does run, but the commit
  // removes the tile before it reads the update list, so the entry is skipped.
  TileMap* map = nullptr;
  TileData* t = tile_of(e, tile, &map);
  if (!t) return;
  f(*map, *t);
  mark_update(*map, tile);
}

// A written size component equal to the visual's default is stored unset, so
// that the tile keeps following the visual.
void set_size_component(TileMap& map, TileData& t, u32 axis, f32 value) {
  // Each axis is compared on its own and exactly. With a default of 16 by 16, writing 16 by 24
  // stores unset and 24; if the visual is later defined 32 wide, the tile becomes 32 by 24. The
  // default is 0 while the visual is missing, so a written 0 is then stored as unset.
  f32 d[2];
  visual_default_size(map, t.visual, d);
  t.size[axis] = value == d[axis] ? kTileSizeUnset : value;
}

// Resolves an unset size the way tile_update_verts does, so the getters report what is drawn.
f32 size_component(TileMap& map, const TileData& t, u32 axis) {
  if (t.size[axis] != kTileSizeUnset) return t.size[axis];
  f32 d[2];
  visual_default_size(map, t.visual, d);
  return d[axis];
}

}  // namespace

// The offset shifts the tile from the centre of its cell. In column 2 of a 32 wide grid, a tile 16
// wide with an x offset of 4 starts at 2.5 * 32 + 4 - 8 = 76.
void tile_set_offset(const Entity& e, u32 tile, f32 x, f32 y) {
  set_attribute(e, tile, [&](TileMap&, TileData& t) { t.offset[0] = x, t.offset[1] = y; });
}
void tile_set_offset_x(const Entity& e, u32 tile, f32 x) {
  set_attribute(e, tile, [&](TileMap&, TileData& t) { t.offset[0] = x; });
}
void tile_set_offset_y(const Entity& e, u32 tile, f32 y) {
  set_attribute(e, tile, [&](TileMap&, TileData& t) { t.offset[1] = y; });
}
// The size is compared with the current visual's default, so set the visual before the size, as
// the asset loader does.
void tile_set_size(const Entity& e, u32 tile, f32 w, f32 h) {
  set_attribute(e, tile, [&](TileMap& m, TileData& t) {
    set_size_component(m, t, 0, w);
    set_size_component(m, t, 1, h);
  });
}
void tile_set_size_x(const Entity& e, u32 tile, f32 w) {
  set_attribute(e, tile, [&](TileMap& m, TileData& t) { set_size_component(m, t, 0, w); });
}
void tile_set_size_y(const Entity& e, u32 tile, f32 h) {
  set_attribute(e, tile, [&](TileMap& m, TileData& t) { set_size_component(m, t, 1, h); });
}
void tile_reset_size(const Entity& e, u32 tile) {
  set_attribute(e, tile, [&](TileMap&, TileData& t) { t.size[0] = t.size[1] = kTileSizeUnset; });
}
// The commit flips by swapping texture coordinates, so the rectangle stays where it is: a u range
// of 0 to 0.25 is drawn as 0.25 to 0.
void tile_set_flip(const Entity& e, u32 tile, bool x, bool y) {
  set_attribute(e, tile, [&](TileMap&, TileData& t) { t.flip_x = x, t.flip_y = y; });
}
void tile_set_flip_x(const Entity& e, u32 tile, bool x) {
  set_attribute(e, tile, [&](TileMap&, TileData& t) { t.flip_x = x; });
}
void tile_set_flip_y(const Entity& e, u32 tile, bool y) {
  set_attribute(e, tile, [&](TileMap&, TileData& t) { t.flip_y = y; });
}
void tile_set_angle(const Entity& e, u32 tile, f32 angle) {
  set_attribute(e, tile, [&](TileMap&, TileData& t) { t.angle = angle; });
}
// Components are stored as given, without clamping.
void tile_set_color(const Entity& e, u32 tile, f32 r, f32 g, f32 b, f32 a) {
  set_attribute(e, tile, [&](TileMap&, TileData& t) {
    t.color[0] = r, t.color[1] = g, t.color[2] = b, t.color[3] = a;
  });
}

// 0 is also a real coordinate, so the result alone does not tell a stale handle from a tile in
// column 0.
i16 tile_get_coord_x(const Entity& e, u32 tile) {
  const TileData* t = tile_of(e, tile);
  return t ? t->x : 0;
}
i16 tile_get_coord_y(const Entity& e, u32 tile) {
  const TileData* t = tile_of(e, tile);
  return t ? t->y : 0;
}
f32 tile_get_depth(const Entity& e, u32 tile) {
  const TileData* t = tile_of(e, tile);
  return t ? t->depth : 0;
}
f32 tile_get_offset_x(const Entity& e, u32 tile) {
  const TileData* t = tile_of(e, tile);
  return t ? t->offset[0] : 0;
}
f32 tile_get_offset_y(const Entity& e, u32 tile) {
  const TileData* t = tile_of(e, tile);
  return t ? t->offset[1] : 0;
}
// The size in effect, with the visual's default filled in; tile_get_stored_size gives the raw
// field.
f32 tile_get_size_x(const Entity& e, u32 tile) {
  TileMap* map = nullptr;
  const TileData* t = tile_of(e, tile, &map);
  return t ? size_component(*map, *t, 0) : 0;
}
f32 tile_get_size_y(const Entity& e, u32 tile) {
  TileMap* map = nullptr;
  const TileData* t = tile_of(e, tile, &map);
  return t ? size_component(*map, *t, 1) : 0;
}
bool tile_get_flip_x(const Entity& e, u32 tile) {
  const TileData* t = tile_of(e, tile);
  return t && t->flip_x;
}
bool tile_get_flip_y(const Entity& e, u32 tile) {
  const TileData* t = tile_of(e, tile);
  return t && t->flip_y;
}
// The id the tile names, whether or not such a visual is defined at the moment.
ID32 tile_get_visual(const Entity& e, u32 tile) {
  const TileData* t = tile_of(e, tile);
  return t ? t->visual : 0;
}
f32 tile_get_angle(const Entity& e, u32 tile) {
  const TileData* t = tile_of(e, tile);
  return t ? t->angle : 0;
}
// On false, out is left untouched.
bool tile_get_color(const Entity& e, u32 tile, f32 out[4]) {
  const TileData* t = tile_of(e, tile);
  if (!t) return false;
  std::memcpy(out, t->color, sizeof t->color);
  return true;
}
// A component may come back as kTileSizeUnset, which lets a caller tell a size set on the tile
// from one that follows the visual.
bool tile_get_stored_size(const Entity& e, u32 tile, f32 out[2]) {
  const TileData* t = tile_of(e, tile);
  if (!t) return false;
  out[0] = t->size[0];
  out[1] = t->size[1];
  return true;
}

// --- keyed values ------------------------------------------------------------------------
// Values are keyed by the handle: reads of a stale handle find no store;
// writes to one are refused (see can_index).

namespace {

// The handle is checked before a store is made for it. No update is queued, because vertices are
// built from the visual's values and not from the tile's.
void set_value(const Entity& e, u32 tile, ID32 key, u8 type, u32 size, const void* bytes) {
  TileMap* map = map_of(e);
  if (!map || !can_index(*map, tile)) return;
  tile_values(*map, tile, true)->set(key, type, size, bytes);
}

// The type must match exactly, with no conversion: a number read as a bool counts as missing, and
// the caller gets its fallback.
const runtime::ArgValue* get_value(const Entity& e, u32 tile, ID32 key, u8 type) {
  TileMap* map = map_of(e);
  const runtime::Args* a = map ? tile_values(*map, tile, false) : nullptr;
  const runtime::ArgValue* v = a ? a->find(key) : nullptr;
  return v && v->type == type ? v : nullptr;
}

// Both value and fallback are copied as n floats, so fallback must hold that many and must not
// overlap out.
void get_floats(const Entity& e, u32 tile, ID32 key, u8 type, u32 n, const f32* fallback, f32* out) {
  const runtime::ArgValue* v = get_value(e, tile, key, type);
  std::memcpy(out, v && v->size == n * 4 ? (const f32*)v->data : fallback, n * 4);
}

}  // namespace

void tile_set_value_bool(const Entity& e, u32 tile, ID32 key, bool value) {
  const u8 b = value ? 1 : 0;
  set_value(e, tile, key, kTileValueBool, 1, &b);
}
void tile_set_value_number(const Entity& e, u32 tile, ID32 key, f64 value) {
  set_value(e, tile, key, kTileValueNumber, 8, &value);
}
void tile_set_value_string(const Entity& e, u32 tile, ID32 key, const char* bytes, i32 length) {
  // Null bytes are accepted with a length of 0, which stores an empty string. The stored size is
  // the length alone, with no terminator counted.
  if (length < 0 || (!bytes && length > 0)) {
    report(__FILE__, __LINE__, "length >= 0", "a tile string value needs its bytes and a length");
    return;
  }
  set_value(e, tile, key, kTileValueString, (u32)length, bytes ? bytes : "");
}
void tile_set_value_float2(const Entity& e, u32 tile, ID32 key, f32 x, f32 y) {
  const f32 v[2] = {x, y};
  set_value(e, tile, key, kTileValueFloat2, 8, v);
}
void tile_set_value_float3(const Entity& e, u32 tile, ID32 key, f32 x, f32 y, f32 z) {
  const f32 v[3] = {x, y, z};
  set_value(e, tile, key, kTileValueFloat3, 12, v);
}
void tile_set_value_float4(const Entity& e, u32 tile, ID32 key, f32 x, f32 y, f32 z, f32 w) {
  const f32 v[4] = {x, y, z, w};
  set_value(e, tile, key, kTileValueFloat4, 16, v);
}

// 0 when the tile has no value under the key; useful before choosing a typed getter.
u8 tile_get_value_type(const Entity& e, u32 tile, ID32 key) {
  TileMap* map = map_of(e);
  const runtime::Args* a = map ? tile_values(*map, tile, false) : nullptr;
  const runtime::ArgValue* v = a ? a->find(key) : nullptr;
  return v ? v->type : 0;
}
bool tile_get_value_bool(const Entity& e, u32 tile, ID32 key, bool fallback) {
  const runtime::ArgValue* v = get_value(e, tile, key, kTileValueBool);
  return v && v->size == 1 ? *(const u8*)v->data != 0 : fallback;
}
f64 tile_get_value_number(const Entity& e, u32 tile, ID32 key, f64 fallback) {
  // Numbers are held as 8-byte doubles, also those read from a record as 4-byte floats; copying
  // the bytes asks no alignment of the stored data.
  const runtime::ArgValue* v = get_value(e, tile, key, kTileValueNumber);
  f64 out = fallback;
  if (v && v->size == 8) std::memcpy(&out, v->data, 8);
  return out;
}
const char* tile_get_value_string(const Entity& e, u32 tile, ID32 key, const char* fallback, i32* out_length) {
  const runtime::ArgValue* v = get_value(e, tile, key, kTileValueString);
  // out_length is not written on this path, so a caller that passes a fallback sets its length
  // beforehand.
  if (!v) return fallback;
  if (out_length) *out_length = (i32)v->size;
  // Points into the tile's value store: use it before the value is set again or the tile
  // destroyed, and go by out_length for its end.
  return (const char*)v->data;
}
void tile_get_value_float2(const Entity& e, u32 tile, ID32 key, const f32 fallback[2], f32 out[2]) {
  get_floats(e, tile, key, kTileValueFloat2, 2, fallback, out);
}
void tile_get_value_float3(const Entity& e, u32 tile, ID32 key, const f32 fallback[3], f32 out[3]) {
  get_floats(e, tile, key, kTileValueFloat3, 3, fallback, out);
}
void tile_get_value_float4(const Entity& e, u32 tile, ID32 key, const f32 fallback[4], f32 out[4]) {
  get_floats(e, tile, key, kTileValueFloat4, 4, fallback, out);
}

}  // namespace vexa::world
