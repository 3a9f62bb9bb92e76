#pragma once
// The tile map module: a grid of small textured quads (tiles) drawn in an
// entity's space. Each world keeps its maps in one store (`Tilemaps`, the
// WorldData member `_tiles`); an entity has at most one map.
//   vexa.world.tiles.cpp         the store, sources and visuals, tiles with
//                                their indexes, tags and queries, attributes
//                                and keyed values
//   vexa.world.tiles.commit.cpp  the geometry commit: pending tiles into
//                                vertex data, uploads, bounds, grid size
//   vexa.world.tiles.asset.cpp   the `REZODARE` tile map asset reader
// A map draws with one render geometry (three vertex buffers: positions,
// colours, uvs) per distinct material of its sources. Tile edits only append
// to the map's pending lists; `tiles_commit` turns them into vertex data and
// uploads what moved. Operations on an entity without a map, on a stale tile
// handle or with bad arguments are reported and refused (empty result).
// Main thread only.

#include <new>

#include "parray.h"
#include "vexa.runtime.events.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"

namespace vexa::world {

struct Entity;
struct WorldData;
struct Mat4;

inline constexpr ID32 kTilesModifier = hash32("vexa: modifier/tiles");

// Types of the typed values of visuals and tiles (those of runtime::Args).
enum TileValueType : u8 {
  kTileValueBool = 1,
  kTileValueNumber = 2,
  kTileValueString = 3,
  kTileValueId = 4,
  kTileValueRaw = 5,  // 8 bytes from an asset, read by nothing
  kTileValueFloat2 = 6,
  kTileValueFloat3 = 7,
  kTileValueFloat4 = 8,
};

inline constexpr ID32 kTileSizeKey = hash32("size");
inline constexpr ID32 kTileUvKey = hash32("uv");
// A size component equal to this is unset: the visual's "size" applies.
inline constexpr f32 kTileSizeUnset = 3.4028235e38f;
// Vertices of one tile: two triangles, no index buffer.
inline constexpr u32 kTileVertsPerTile = 6;

struct TileData {
  u32 id = 0;
  i16 x = 0;
  i16 y = 0;
  u8 flip_x = 0;
  u8 flip_y = 0;
  f32 offset[2] = {0, 0};
  f32 size[2] = {kTileSizeUnset, kTileSizeUnset};
  f32 color[4] = {1, 1, 1, 1};
  f32 depth = 0;
  f32 angle = 0;
  ID32 visual = 0;
  // 1 once destroyed: the tile waits in pending_remove for the next commit
  // and lookups pass over it.
  u8 removing = 0;
};

struct TileSource {
  ID32 id = 0;
  u32 material = 0;
  u32 verts_per_tile = kTileVertsPerTile;
};

struct TileVisual {
  explicit TileVisual(vx::Allocator& a) : values(a) {}
  ID32 id = 0;
  ID32 source = 0;
  runtime::Args values;
};

// The vertex data of one source geometry: the tile at index i of `tiles`
// owns the i-th range of each array (24 position, 24 colour, 12 uv floats).
struct TileVerts {
  explicit TileVerts(vx::Allocator& a) : tiles(a), pos(a), col(a), uvs(a) {}
  vx::Array<u32> tiles;
  vx::Array<f32> pos;
  vx::Array<f32> col;
  vx::Array<f32> uvs;
};

// A range of floats: the first float and the count.
struct TileRange {
  i32 x = 0;
  i32 y = 0;
};

// Where a tile's vertices lie, and in which source geometry: a tile keeps
// its owning geometry so that its vertices can be found and taken out when
// its visual now draws from another material or is gone.
struct TileLoc {
  u8 valid = 0;
  i32 tile_idx = -1;
  TileRange pos;
  TileRange col;
  TileRange uvs;
  u32 geometry = 0;
};

struct TileMap {
  vx::Allocator* allocator = nullptr;
  ID32 asset_id = 0;
  u32 entity = 0;
  u32 handle = 0;
  f32 grid_size[2] = {32, 32};
  parray<TileData> tiles;
  vx::Array<u32> pending_update;
  vx::Array<u32> pending_remove;
  vx::Array<u32> pending_add;
  vx::Hash<TileVisual*> visuals;
  vx::Hash<TileSource> sources;
  vx::Hash<TileVerts*> source_to_verts;
  vx::Hash<u32> source_to_geometry;
  vx::Hash<TileVerts*> geometry_to_verts;
  vx::Hash<TileLoc> tile_to_loc;
  vx::Hash<vx::Hash<u32>*> tiles_for_tag;
  vx::Hash<vx::Hash<u32>*> tiles_for_visual;
  vx::Hash<vx::Array<u32>*> tile_tags;
  vx::Hash<runtime::Args*> tile_values;
  vx::Hash<vx::Array<u32>*> tiles_at;
  vx::Hash<vx::Array<u32>*> depth_stacks;
  // Live tiles that had no visual, source or geometry to be built with at a
  // commit: every later commit tries them again, so that a tile shows once
  // what it names is defined.
  vx::Array<u32> waiting;
};

struct Tilemaps {
  void init(vx::Allocator& allocator);
  // Frees the store's own containers (tiles_destroy_all frees the maps).
  void destroy_store();
  bool has(u32 entity) const { return vx::hash::get(attached, entity, 0u) != 0; }
  vx::Hash<u32> attached;     // entity -> entity
  vx::Hash<u32> map_handles;  // entity -> handle in maps
  parray<TileMap*> maps;
  vx::Allocator* allocator = nullptr;
};

// Keys of the coordinate lists and depth stacks.
inline u64 tile_coord_key(i16 x, i16 y) { return ((u64)(u16)x << 16) | (u64)(u16)y; }
u64 tile_depth_key(f32 depth);

// --- the store ------------------------------------------------------------------

bool tiles_create(const Entity& e, f32 grid_w, f32 grid_h);
void tiles_destroy(const Entity& e);
bool tiles_has(const Entity& e);
// Ends the entity's map and its attachment (tiles_has is false afterwards), so
// that no attachment is left without a map behind it.
void tiles_clear(const Entity& e);
ID32 tiles_get_asset_id(const Entity& e);
void tiles_set_asset_id(const Entity& e, ID32 asset_id);
bool tiles_get_grid_size(const Entity& e, f32 out[2]);
void tiles_set_transform(const Entity& e, const Mat4& m);
void tiles_set_transform(WorldData& data, u32 entity, const Mat4& m);
void tiles_destroy_all(WorldData& data);
TileMap* create_tilemap(WorldData& data, u32 entity, f32 grid_w, f32 grid_h);
// The entity's map; null (reported) when it has none.
TileMap* get_tilemap(WorldData& data, u32 entity);
void remove_tilemap(WorldData& data, u32 entity);
void destroy_tilemap(WorldData& data, TileMap* map);

// --- the REZODARE asset (vexa.world.tiles.asset.cpp) ----------------------------

bool tiles_create_from_asset(const Entity& e, ID32 asset_id);
bool tiles_set_asset(const Entity& e, ID32 asset_id);
// Reads the asset into a new map of the entity. The whole record is checked
// before anything is made: a record that is short, whose counts run past its
// end, that holds an unknown value type, a source id of 0, an id defined
// twice or a material that is not loaded is refused whole (false, nothing made).
bool tiles_load_asset(WorldData& data, u32 entity, ID32 asset_id);
// The record check alone (the materials aside): true when the bytes are a
// whole, readable record.
bool tiles_check_record(const u8* bytes, u64 length);

// --- sources and visuals ----------------------------------------------------------

bool tiles_define_source(const Entity& e, ID32 source_id, u32 material);
void tiles_undefine_source(const Entity& e, ID32 source_id);
bool tiles_has_source(const Entity& e, ID32 source_id);
bool tiles_define_visual(const Entity& e, ID32 source_id, ID32 visual_id, const runtime::Args& values);
void tiles_undefine_visual(const Entity& e, ID32 source_id, ID32 visual_id);
bool tiles_has_visual(const Entity& e, ID32 visual_id);

// --- tiles, indexes, tags and queries ------------------------------------------------
// Tiles destroyed since the last commit are passed over by every lookup.

u32 tile_create(const Entity& e, i16 x, i16 y, f32 depth, ID32 visual);
void tile_destroy(const Entity& e, u32 tile);
void tile_destroy_at(const Entity& e, i16 x, i16 y, f32 depth);
void tile_set_visual(const Entity& e, u32 tile, ID32 visual);
void tile_set_coord(const Entity& e, u32 tile, i16 x, i16 y);
void tile_set_depth(const Entity& e, u32 tile, f32 depth);
void tile_add_tag(const Entity& e, u32 tile, ID32 tag);
void tile_remove_tag(const Entity& e, u32 tile, ID32 tag);
bool tile_has_tag(const Entity& e, u32 tile, ID32 tag);
void tile_list_tags(const Entity& e, u32 tile, vx::Array<u32>& out);
void tile_clear_tags(const Entity& e, u32 tile);
u32 tile_get_at(const Entity& e, i16 x, i16 y, f32 depth);
bool tile_exists_at(const Entity& e, i16 x, i16 y, f32 depth);
void tile_get_all_at(const Entity& e, i16 x, i16 y, vx::Array<u32>& out);
void tile_get_all(const Entity& e, vx::Array<u32>& out);
void tile_get_all_at_depth(const Entity& e, f32 depth, vx::Array<u32>& out);
void tile_get_all_with_visual(const Entity& e, ID32 visual, vx::Array<u32>& out);
void tile_get_all_with_tag(const Entity& e, ID32 tag, vx::Array<u32>& out);
vx::Array<u32>* map_get_tiles_at_depth(TileMap& map, f32 depth, bool create);
vx::Array<u32>* map_get_tiles_at(TileMap& map, i16 x, i16 y, bool create);
void tile_unlink(TileMap& map, u32 tile);

// --- attributes and values ---------------------------------------------------------

void tile_set_offset(const Entity& e, u32 tile, f32 x, f32 y);
void tile_set_offset_x(const Entity& e, u32 tile, f32 x);
void tile_set_offset_y(const Entity& e, u32 tile, f32 y);
void tile_set_size(const Entity& e, u32 tile, f32 w, f32 h);
void tile_set_size_x(const Entity& e, u32 tile, f32 w);
void tile_set_size_y(const Entity& e, u32 tile, f32 h);
void tile_reset_size(const Entity& e, u32 tile);
void tile_set_flip(const Entity& e, u32 tile, bool x, bool y);
void tile_set_flip_x(const Entity& e, u32 tile, bool x);
void tile_set_flip_y(const Entity& e, u32 tile, bool y);
void tile_set_angle(const Entity& e, u32 tile, f32 angle);
void tile_set_color(const Entity& e, u32 tile, f32 r, f32 g, f32 b, f32 a);
i16 tile_get_coord_x(const Entity& e, u32 tile);
i16 tile_get_coord_y(const Entity& e, u32 tile);
f32 tile_get_depth(const Entity& e, u32 tile);
f32 tile_get_offset_x(const Entity& e, u32 tile);
f32 tile_get_offset_y(const Entity& e, u32 tile);
f32 tile_get_size_x(const Entity& e, u32 tile);
f32 tile_get_size_y(const Entity& e, u32 tile);
bool tile_get_flip_x(const Entity& e, u32 tile);
bool tile_get_flip_y(const Entity& e, u32 tile);
ID32 tile_get_visual(const Entity& e, u32 tile);
f32 tile_get_angle(const Entity& e, u32 tile);
bool tile_get_color(const Entity& e, u32 tile, f32 out[4]);
// The stored size (kTileSizeUnset where unset), for tests and tools.
bool tile_get_stored_size(const Entity& e, u32 tile, f32 out[2]);

void tile_set_value_bool(const Entity& e, u32 tile, ID32 key, bool value);
void tile_set_value_number(const Entity& e, u32 tile, ID32 key, f64 value);
void tile_set_value_string(const Entity& e, u32 tile, ID32 key, const char* bytes, i32 length);
void tile_set_value_float2(const Entity& e, u32 tile, ID32 key, f32 x, f32 y);
void tile_set_value_float3(const Entity& e, u32 tile, ID32 key, f32 x, f32 y, f32 z);
void tile_set_value_float4(const Entity& e, u32 tile, ID32 key, f32 x, f32 y, f32 z, f32 w);
u8 tile_get_value_type(const Entity& e, u32 tile, ID32 key);
bool tile_get_value_bool(const Entity& e, u32 tile, ID32 key, bool fallback);
f64 tile_get_value_number(const Entity& e, u32 tile, ID32 key, f64 fallback);
const char* tile_get_value_string(const Entity& e, u32 tile, ID32 key, const char* fallback, i32* out_length);
void tile_get_value_float2(const Entity& e, u32 tile, ID32 key, const f32 fallback[2], f32 out[2]);
void tile_get_value_float3(const Entity& e, u32 tile, ID32 key, const f32 fallback[3], f32 out[3]);
void tile_get_value_float4(const Entity& e, u32 tile, ID32 key, const f32 fallback[4], f32 out[4]);

// --- the geometry commit (vexa.world.tiles.commit.cpp) ------------------------------

void tiles_commit(const Entity& e);
void tiles_commit(WorldData& data, TileMap& map);
TileVerts* geometry_get_vert_data(TileMap& map, ID32 source_id);
void tile_update_verts(TileMap& map, const TileData& tile);
void source_upload_verts(TileMap& map, ID32 source_id);
void tiles_set_grid_size(const Entity& e, f32 w, f32 h);

// Shared by the module's files: the tile of a live handle, null (reported)
// for a stale one; the tile's visual, its source (null when either is not
// defined) and the visual's float2 "size" (0, 0 when it has none).
TileData* map_tile(TileMap& map, u32 tile);
TileVisual* map_visual(TileMap& map, ID32 visual);
const TileSource* map_source(const TileMap& map, ID32 source);
void visual_default_size(TileMap& map, ID32 visual, f32 out[2]);
// A new record (constructed over the map's allocator) from the map's
// allocator, and its release.
template <typename T>
T* tiles_new(TileMap& map, const char* tag) {
  void* mem = map.allocator->allocate((u32)sizeof(T), (u32)alignof(T), __FILE__, tag, __LINE__);
  return new (mem) T(*map.allocator);
}
template <typename T>
void tiles_delete(TileMap& map, T* p) {
  if (!p) return;
  p->~T();
  map.allocator->deallocate(p);
}

}  // namespace vexa::world
