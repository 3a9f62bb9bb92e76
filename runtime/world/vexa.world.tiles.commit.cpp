// The tile map geometry commit: the pending lists of a map become vertex data
// (one dense record per source geometry, a fixed range per tile) and only what
// changed travels to the GPU. Removed tiles leave by moving the record's last
// tile into their hole; changed tiles are rebuilt in place; new tiles are
// appended. When no vertex data grew, only the ranges of rebuilt and moved
// tiles are uploaded; otherwise every touched geometry is uploaded whole.
// A tile that cannot be built (its visual, the visual's source or the
// source's geometry is missing) has no vertices and waits: every commit tries
// the waiting tiles again.

#include <cstring>

#include "render/vexa.render.builders.h"
#include "render/vexa.render.h"
#include "vexa.runtime.h"
#include "world/vexa.world.h"
#include "world/vexa.world.tiles.h"

namespace vexa::world {

namespace {

render::Render* renderer() { return runtime::game::render; }

constexpr i32 kPosFloats = 4 * kTileVertsPerTile;
constexpr i32 kColFloats = 4 * kTileVertsPerTile;
constexpr i32 kUvFloats = 2 * kTileVertsPerTile;

TileLoc loc_of(const TileMap& map, u32 tile) {
  const u32 i = vx::hash::detail::find_index(map.tile_to_loc, tile);
  return i == vx::Hash<TileLoc>::END ? TileLoc{} : map.tile_to_loc._entries.data[i].value;
}

// The geometry a tile draws into now: its visual's source's; 0 when any link
// is missing.
u32 target_geometry(TileMap& map, const TileData& t) {
  const TileVisual* v = map_visual(map, t.visual);
  const TileSource* s = v ? map_source(map, v->source) : nullptr;
  return s ? vx::hash::get(map.source_to_geometry, s->id, 0u) : 0u;
}

void push_unique(vx::Array<u32>& list, u32 value) {
  for (u32 v : list)
    if (v == value) return;
  vx::array::push_back(list, value);
}

// What one commit collects: the geometries whose vertex data changed, whether
// any grew, and the tiles whose ranges must be uploaded.
struct CommitWork {
  explicit CommitWork(vx::Allocator& a) : touched(a), ranges(a) {}
  vx::Array<u32> touched;
  vx::Array<u32> ranges;
  bool grew = false;
};

void copy_range(vx::Array<f32>& a, TileRange from, TileRange to) {
  std::memmove(a.data + to.x, a.data + from.x, (size_t)from.y * sizeof(f32));
}

// Takes a tile's vertices out of the record its location names: the record's
// last tile moves into the hole (its range is queued for upload) and the
// arrays shorten by one tile.
void take_out(TileMap& map, u32 tile, const TileLoc& loc, CommitWork& work) {
  render::Render* r = renderer();
  TileVerts* verts = vx::hash::get(map.geometry_to_verts, loc.geometry, (TileVerts*)nullptr);
  vx::hash::remove(map.tile_to_loc, tile);
  if (!verts || loc.tile_idx < 0 || (u32)loc.tile_idx >= verts->tiles.size) {
    report_bug(__FILE__, __LINE__, "loc.tile_idx >= 0", "a tile's vertex location is out of its record");
    return;
  }
  const u32 last = verts->tiles.data[verts->tiles.size - 1];
  if (last != tile) {
    TileLoc last_loc = loc_of(map, last);
    if (!last_loc.valid || last_loc.tile_idx < 0) {
      report_bug(__FILE__, __LINE__, "last_loc.valid", "the last tile of a vertex record has no location");
      return;
    }
    copy_range(verts->pos, last_loc.pos, loc.pos);
    copy_range(verts->col, last_loc.col, loc.col);
    copy_range(verts->uvs, last_loc.uvs, loc.uvs);
    verts->tiles.data[loc.tile_idx] = last;
    TileLoc moved = loc;
    moved.geometry = last_loc.geometry;
    vx::hash::set(map.tile_to_loc, last, moved);
    vx::array::push_back(work.ranges, last);
  }
  --verts->tiles.size;
  verts->pos.size -= (u32)loc.pos.y;
  verts->col.size -= (u32)loc.col.y;
  verts->uvs.size -= (u32)loc.uvs.y;
  if (r) render::geometry_set_vert_count(r, loc.geometry, verts->pos.size / 4);
  push_unique(work.touched, loc.geometry);
}

// Appends a tile's vertices to the end of a geometry's record and builds them.
void place(TileMap& map, const TileData& t, u32 geometry, CommitWork& work) {
  TileVerts* verts = vx::hash::get(map.geometry_to_verts, geometry, (TileVerts*)nullptr);
  if (!verts) return;
  TileLoc loc;
  loc.valid = 1;
  loc.tile_idx = (i32)verts->tiles.size;
  loc.pos = {(i32)verts->pos.size, kPosFloats};
  loc.col = {(i32)verts->col.size, kColFloats};
  loc.uvs = {(i32)verts->uvs.size, kUvFloats};
  loc.geometry = geometry;
  vx::hash::set(map.tile_to_loc, t.id, loc);
  vx::array::push_back(verts->tiles, t.id);
  vx::array::resize(verts->pos, verts->pos.size + kPosFloats);
  vx::array::resize(verts->uvs, verts->uvs.size + kUvFloats);
  const u32 c0 = verts->col.size;
  vx::array::resize(verts->col, c0 + kColFloats);
  for (u32 i = c0; i < verts->col.size; ++i) verts->col.data[i] = 1.0f;
  tile_update_verts(map, t);
  work.grew = true;
  push_unique(work.touched, geometry);
}

// Brings one tile's vertices in line with what it shows now: rebuilt in
// place, moved to the geometry of its new material, taken out and left
// waiting when it can no longer be built, or placed when it now can.
void settle(TileMap& map, const TileData& t, CommitWork& work) {
  const u32 geo = target_geometry(map, t);
  const TileLoc loc = loc_of(map, t.id);
  if (loc.valid && loc.geometry == geo) {
    tile_update_verts(map, t);
    vx::array::push_back(work.ranges, t.id);
    push_unique(work.touched, geo);
    return;
  }
  if (loc.valid) take_out(map, t.id, loc, work);
  if (geo) place(map, t, geo, work);
  else push_unique(map.waiting, t.id);
}

// Makes room at once for the tiles this commit adds: each record grows by the
// tiles bound for it and the location table by all of them, so that a whole
// map committed at once copies no growing array again.
void reserve_for_additions(TileMap& map) {
  if (!map.pending_add.size) return;
  vx::hash::reserve(map.tile_to_loc, map.tile_to_loc._entries.size + map.pending_add.size);
  // Few geometries: one count per geometry, found by a linear walk.
  struct Count {
    u32 geometry;
    u32 tiles;
  };
  vx::Array<Count> counts(vx::memory::default_scratch_allocator());
  for (u32 h : map.pending_add) {
    if (!map.tiles.valid(h)) continue;
    const u32 geo = target_geometry(map, map.tiles.get(h));
    if (!geo) continue;
    u32 i = 0;
    while (i < counts.size && counts.data[i].geometry != geo) ++i;
    if (i == counts.size) vx::array::push_back(counts, Count{geo, 0});
    ++counts.data[i].tiles;
  }
  for (const Count& c : counts) {
    TileVerts* verts = vx::hash::get(map.geometry_to_verts, c.geometry, (TileVerts*)nullptr);
    if (!verts) continue;
    vx::array::reserve(verts->tiles, verts->tiles.size + c.tiles);
    vx::array::reserve(verts->pos, verts->pos.size + c.tiles * (u32)kPosFloats);
    vx::array::reserve(verts->col, verts->col.size + c.tiles * (u32)kColFloats);
    vx::array::reserve(verts->uvs, verts->uvs.size + c.tiles * (u32)kUvFloats);
  }
}

void upload_geometry(render::Render* r, u32 geometry, const TileVerts& verts) {
  const u32 vb_pos = render::geometry_get_vertex_buffer(r, geometry, 0);
  const u32 vb_col = render::geometry_get_vertex_buffer(r, geometry, 1);
  const u32 vb_uvs = render::geometry_get_vertex_buffer(r, geometry, 2);
  // The null device makes no buffers: nothing to upload into. A real device
  // that lost one is reported.
  if (!vb_pos || !vb_col || !vb_uvs) {
    if (vb_pos || vb_col || vb_uvs)
      report_bug(__FILE__, __LINE__, "vb_pos != 0 && vb_col != 0 && vb_uvs != 0", "a tile geometry lacks a vertex buffer");
    render::geometry_set_vert_count(r, geometry, verts.pos.size / 4);
    return;
  }
  const u32 n = verts.pos.size / 4;
  r->device->vertex_buffer_replace(vb_pos, verts.pos.data, n * 16);
  r->device->vertex_buffer_replace(vb_col, verts.col.data, n * 16);
  r->device->vertex_buffer_replace(vb_uvs, verts.uvs.data, n * 8);
  render::geometry_set_vert_count(r, geometry, n);
}

void upload_range(render::Render* r, const TileMap& map, u32 tile) {
  const TileLoc loc = loc_of(map, tile);
  if (!loc.valid) return;
  const TileVerts* verts = vx::hash::get(map.geometry_to_verts, loc.geometry, (TileVerts*)nullptr);
  if (!verts) return;
  const vx::Array<f32>* arrays[3] = {&verts->pos, &verts->col, &verts->uvs};
  const TileRange ranges[3] = {loc.pos, loc.col, loc.uvs};
  for (u32 slot = 0; slot < 3; ++slot) {
    const u32 vb = render::geometry_get_vertex_buffer(r, loc.geometry, slot);
    if (!vb) continue;
    const u32 at = (u32)ranges[slot].x * 4;
    r->device->vertex_buffer_update(vb, arrays[slot]->data, (u32)ranges[slot].y * 4, at, at);
  }
}

// The box over n positions from `first`, widened from lo / hi.
void widen(const f32* first, u64 n, f32 lo[3], f32 hi[3]) {
  for (u64 v = 0; v < n; ++v) {
    const f32* p = first + v * 4;
    for (u32 k = 0; k < 3; ++k) {
      lo[k] = p[k] < lo[k] ? p[k] : lo[k];
      hi[k] = p[k] > hi[k] ? p[k] : hi[k];
    }
  }
}

void set_box(render::Render* r, u32 geo, const f32 lo[3], const f32 hi[3]) {
  f32 centre[3], half[3];
  for (u32 k = 0; k < 3; ++k) {
    half[k] = (hi[k] - lo[k] < 0 ? lo[k] - hi[k] : hi[k] - lo[k]) * 0.5f;
    centre[k] = lo[k] + half[k];
  }
  render::geometry_set_aabb(r, geo, centre, half);
}

// The exact box of a geometry's vertices; one without vertices keeps its box.
void exact_bounds(render::Render* r, u32 geo, const TileVerts& verts) {
  const u64 n = render::geometry_get_vert_count(r, geo);
  if (n == 0) return;
  if (verts.pos.size < n * 4) {
    report_bug(__FILE__, __LINE__, "vx::array::size(verts->pos) >= vert_count * 4",
           "a tile geometry counts more vertices than it has");
    return;
  }
  f32 lo[3], hi[3];
  for (u32 k = 0; k < 3; ++k) lo[k] = hi[k] = verts.pos.data[k];
  widen(verts.pos.data, n, lo, hi);
  set_box(r, geo, lo, hi);
}

// Boxes after a commit: every geometry whose vertices the commit touched gets
// the exact box of its vertices, so a box shrinks when tiles move in or go.
// The others keep theirs: their vertices, hence their exact boxes, are as
// the last commit left them.
void update_bounds(render::Render* r, const TileMap& map, const CommitWork& work) {
  for (u32 geo : work.touched)
    if (const TileVerts* verts = vx::hash::get(map.geometry_to_verts, geo, (TileVerts*)nullptr))
      exact_bounds(r, geo, *verts);
}

}  // namespace

TileVerts* geometry_get_vert_data(TileMap& map, ID32 source_id) {
  TileVerts* verts = vx::hash::get(map.source_to_verts, source_id, (TileVerts*)nullptr);
  if (verts) return verts;
  verts = tiles_new<TileVerts>(map, "geometry_get_vert_data");
  vx::hash::set(map.source_to_verts, source_id, verts);
  return verts;
}

void tile_update_verts(TileMap& map, const TileData& tile) {
  const TileVisual* vis = map_visual(map, tile.visual);
  if (!vis) return;
  const TileSource* src = map_source(map, vis->source);
  if (!src) return;
  const u32 geo = vx::hash::get(map.source_to_geometry, src->id, 0u);
  if (!geo) return;
  const TileLoc loc = loc_of(map, tile.id);
  // A tile is rebuilt only in the record it lies in.
  if (!loc.valid || loc.geometry != geo) return;
  TileVerts* verts = vx::hash::get(map.geometry_to_verts, geo, (TileVerts*)nullptr);
  if (!verts) return;

  f32 size[2];
  visual_default_size(map, tile.visual, size);
  const f32 w = tile.size[0] != kTileSizeUnset ? tile.size[0] : size[0];
  const f32 h = tile.size[1] != kTileSizeUnset ? tile.size[1] : size[1];
  const f32 x = ((f32)tile.x + 0.5f) * map.grid_size[0] + tile.offset[0] - 0.5f * w;
  const f32 y = tile.offset[1] + ((f32)tile.y + 0.5f) * map.grid_size[1] - 0.5f * h;

  f32 uv[4] = {0, 0, 0, 0};
  const runtime::ArgValue* a = vis->values.find(kTileUvKey);
  if (a && a->type == kTileValueFloat4 && a->size == 16) std::memcpy(uv, a->data, 16);
  if (tile.flip_x) std::swap(uv[0], uv[2]);
  if (tile.flip_y) std::swap(uv[1], uv[3]);

  // The builders append: each array is cut back to the start of the tile's
  // range for the build, which then fills that range in place (it lies inside
  // the array, so nothing grows), and given its length again.
  vx::Array<f32>* arrays[3] = {&verts->pos, &verts->uvs, &verts->col};
  const TileRange ranges[3] = {loc.pos, loc.uvs, loc.col};
  u32 sizes[3];
  for (u32 k = 0; k < 3; ++k) {
    sizes[k] = arrays[k]->size;
    if (ranges[k].x < 0 || (u64)ranges[k].x + (u64)ranges[k].y > sizes[k]) {
      report(__FILE__, __LINE__, "loc.pos.x + loc.pos.y <= size", "a tile's vertex range is out of its record");
      return;
    }
  }
  for (u32 k = 0; k < 3; ++k) arrays[k]->size = (u32)ranges[k].x;
  render::geometry::push_rect(x, y, tile.depth, 1.0f, tile.angle, w, h, verts->pos);
  render::geometry::push_rect_uvs(uv[0], uv[1], uv[2], uv[3], verts->uvs);
  render::geometry::push_rect_colors(tile.color[0], tile.color[1], tile.color[2], tile.color[3], verts->col);
  for (u32 k = 0; k < 3; ++k) arrays[k]->size = sizes[k];
}

void source_upload_verts(TileMap& map, ID32 source_id) {
  render::Render* r = renderer();
  const u32 geo = vx::hash::get(map.source_to_geometry, source_id, 0u);
  if (!geo || !r) return;
  upload_geometry(r, geo, *geometry_get_vert_data(map, source_id));
}

void tiles_commit(WorldData& data, TileMap& map) {
  (void)data;
  render::Render* r = renderer();
  CommitWork work(vx::memory::default_scratch_allocator());

  // Removal: vertices, coordinate list and depth stack entries, pool record.
  for (u32 h : map.pending_remove) {
    if (!map.tiles.valid(h)) continue;  // destroyed twice before this commit
    const TileData t = map.tiles.get(h);
    const TileLoc loc = loc_of(map, h);
    if (loc.valid) take_out(map, h, loc, work);
    vx::Array<u32>* list = map_get_tiles_at(map, t.x, t.y, false);
    vx::Array<u32>* stack = map_get_tiles_at_depth(map, t.depth, false);
    bool in_list = false, in_stack = false;
    for (vx::Array<u32>* l : {list, stack}) {
      if (!l) continue;
      for (u32 i = 0; i < l->size; ++i) {
        if (l->data[i] != h) continue;
        l->data[i] = l->data[--l->size];
        (l == list ? in_list : in_stack) = true;
        break;
      }
    }
    if (!in_list || !in_stack) report_bug(__FILE__, __LINE__, "index_in_stack != -1", "a removed tile was not in its indexes");
    map.tiles.remove(h);
  }

  reserve_for_additions(map);

  // Changes, then additions, then the tiles that waited for what they show.
  const u32 updates = map.pending_update.size;
  for (u32 i = 0; i < updates; ++i) {
    const u32 h = map.pending_update.data[i];
    if (map.tiles.valid(h)) settle(map, map.tiles.get(h), work);
  }
  for (u32 h : map.pending_add) {
    if (!map.tiles.valid(h) || loc_of(map, h).valid) continue;
    settle(map, map.tiles.get(h), work);
  }
  if (map.waiting.size) {
    vx::Array<u32> waiting(vx::memory::default_scratch_allocator());
    for (u32 h : map.waiting) vx::array::push_back(waiting, h);
    map.waiting.size = 0;
    for (u32 h : waiting) {
      if (!map.tiles.valid(h) || loc_of(map, h).valid) continue;
      settle(map, map.tiles.get(h), work);
    }
  }

  if (r) {
    if (work.grew) {
      for (u32 geo : work.touched)
        if (const TileVerts* verts = vx::hash::get(map.geometry_to_verts, geo, (TileVerts*)nullptr))
          upload_geometry(r, geo, *verts);
    } else {
      for (u32 h : work.ranges)
        if (map.tiles.valid(h)) upload_range(r, map, h);
    }
  }

  map.pending_add.size = 0;
  map.pending_remove.size = 0;
  map.pending_update.size = 0;
  if (r) update_bounds(r, map, work);
}

void tiles_commit(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  if (!data) return;
  if (TileMap* map = get_tilemap(*data, e.id)) tiles_commit(*data, *map);
}

void tiles_set_grid_size(const Entity& e, f32 w, f32 h) {
  WorldData* data = world_lookup(e.world);
  if (!data) return;
  if (!data->_tiles.has(e.id)) {
    report_bug(__FILE__, __LINE__, "world._tiles.has(on.entity)", "no tilemap attached to entity");
    return;
  }
  TileMap* map = get_tilemap(*data, e.id);
  if (!map) return;
  map->grid_size[0] = w;
  map->grid_size[1] = h;
  for (u32 d = 1; d < map->tiles.size(); ++d) tile_update_verts(*map, map->tiles._items[d]);
  render::Render* r = renderer();
  if (!r) return;
  for (u32 i = 0; i < map->geometry_to_verts._entries.size; ++i) {
    const u32 geo = (u32)map->geometry_to_verts._entries.data[i].key;
    upload_geometry(r, geo, *map->geometry_to_verts._entries.data[i].value);
    exact_bounds(r, geo, *map->geometry_to_verts._entries.data[i].value);
  }
}

}  // namespace vexa::world
