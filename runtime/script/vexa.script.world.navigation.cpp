// The module "recast", class `Recast`: nav set files read and checked, the
// module's one current navigation mesh and query, nearest points, paths
// followed along the walkable surface, ray casts, and a debug drawing of the
// mesh's polygons into a world.
//
// A failed load keeps the earlier mesh and its query together. The debug
// drawer draws with the two debug material assets of the engine's base data
// and stays with the world of the first drawing, whatever world later
// drawings name; only when that world is gone is it made anew.
#include "script/vexa.script.world.navigation.h"

#include <DebugDraw.h>
#include <DetourAlloc.h>
#include <DetourCommon.h>
#include <DetourDebugDraw.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "assets/vexa.assets.h"
#include "io/vexa.io.h"
#include "render/vexa.render.h"
#include "render/vexa.render.backend.h"
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.world.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.runtime.h"
#include "vx/memory.h"

namespace vexa::script::world {

namespace w = vexa::world;
namespace r = vexa::render;

// --- the nav set file ----------------------------------------------------------------

namespace {

int32_t read_i32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

float read_f32(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

uint64_t align4(uint64_t n) { return (n + 3) & ~(uint64_t)3; }

// The largest count of any one section of a tile.
constexpr int32_t kMaxSectionCount = 1 << 20;

// Whether `count` floats from `p` are coordinates within the bound.
bool coordinates_valid(const uint8_t* p, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    if (!(std::fabs(read_f32(p + 4 * i)) <= kNavMaxCoordinate)) return false;
  return true;
}

// How far a vertex may lie outside its tile's bounds, and an edge with a
// link to the next tile from that tile's side: Detour's own tolerance when it
// matches the edges of neighbouring tiles.
constexpr float kNavBorderTolerance = 0.01f;

// Whether a ground polygon is one Detour can walk: strictly convex and wound
// the way Detour walks polygons (every other vertex lies strictly inside each
// edge, seen from above), which refuses repeated vertices and polygons of no
// area; its vertices within the tile's bounds; each edge with a link to the
// next tile on the tile's side that the link names. A ray cast walks from
// polygon to polygon through the edges where it leaves them, which only moves
// it on when every polygon lies on the far side of the edge it is entered by.
bool ground_poly_valid(const dtPoly& poly, const float* verts, const dtMeshHeader& h) {
  const int n = poly.vertCount;
  for (int j = 0; j < n; ++j) {
    const float* a = verts + 3 * poly.verts[j];
    const float* b = verts + 3 * poly.verts[(j + 1) % n];
    for (int k = 0; k < n; ++k)
      if (k != j && k != (j + 1) % n && !(dtTriArea2D(a, b, verts + 3 * poly.verts[k]) > 0.0f)) return false;
    for (int axis : {0, 2})
      if (!(a[axis] >= h.bmin[axis] - kNavBorderTolerance && a[axis] <= h.bmax[axis] + kNavBorderTolerance))
        return false;
    if (!(poly.neis[j] & DT_EXT_LINK)) continue;
    // Sides 0 and 4 are the tile's high and low x, 2 and 6 its high and low z.
    const unsigned side = poly.neis[j] & 0xff;
    if (side != 0 && side != 2 && side != 4 && side != 6) return false;
    const int axis = side == 0 || side == 4 ? 0 : 2;
    const float border = side < 4 ? h.bmax[axis] : h.bmin[axis];
    if (!(std::fabs(a[axis] - border) <= kNavBorderTolerance && std::fabs(b[axis] - border) <= kNavBorderTolerance))
      return false;
  }
  return true;
}

// Whether the link of edge k of polygon i to a polygon of the same tile leads
// across that edge: the neighbour has the same edge the other way round, and
// its link there leads back.
bool inner_link_valid(const uint8_t* polys, int32_t i, const dtPoly& poly, int k) {
  dtPoly other;
  std::memcpy(&other, polys + sizeof(dtPoly) * (poly.neis[k] - 1), sizeof other);
  if (other.getType() != DT_POLYTYPE_GROUND || other.vertCount < 3 || other.vertCount > DT_VERTS_PER_POLYGON)
    return false;
  const unsigned short a = poly.verts[k], b = poly.verts[(k + 1) % poly.vertCount];
  for (int m = 0; m < other.vertCount; ++m)
    if (other.verts[m] == b && other.verts[(m + 1) % other.vertCount] == a) return other.neis[m] == i + 1;
  return false;
}

bool tile_valid(const uint8_t* data, size_t size, int32_t max_polys) {
  if (size < sizeof(dtMeshHeader)) return false;
  dtMeshHeader h;
  std::memcpy(&h, data, sizeof h);
  if (h.magic != DT_NAVMESH_MAGIC || h.version != DT_NAVMESH_VERSION) return false;
  const int32_t counts[] = {h.polyCount,       h.vertCount,      h.maxLinkCount, h.detailMeshCount, h.detailVertCount,
                            h.detailTriCount,  h.bvNodeCount,    h.offMeshConCount};
  for (int32_t c : counts)
    if (c < 0 || c > kMaxSectionCount) return false;
  if (h.polyCount > max_polys || h.offMeshBase < 0 || h.offMeshBase > h.polyCount) return false;
  // The sections in the order the mesh lays them out, each 4-aligned.
  const uint64_t header = align4(sizeof(dtMeshHeader));
  const uint64_t verts = align4(12ull * h.vertCount);
  const uint64_t polys = align4(sizeof(dtPoly) * (uint64_t)h.polyCount);
  const uint64_t links = align4(sizeof(dtLink) * (uint64_t)h.maxLinkCount);
  const uint64_t detail_meshes = align4(sizeof(dtPolyDetail) * (uint64_t)h.detailMeshCount);
  const uint64_t detail_verts = align4(12ull * h.detailVertCount);
  const uint64_t detail_tris = align4(4ull * h.detailTriCount);
  const uint64_t bv = align4(sizeof(dtBVNode) * (uint64_t)h.bvNodeCount);
  const uint64_t off_mesh = align4(sizeof(dtOffMeshConnection) * (uint64_t)h.offMeshConCount);
  if (header + verts + polys + links + detail_meshes + detail_verts + detail_tris + bv + off_mesh > size) return false;
  const uint8_t* p = data + header + verts;
  const uint8_t* dm = p + polys + links;
  // Distances between these coordinates and query points stay finite.
  if (!coordinates_valid(data + header, 3ull * h.vertCount) ||
      !coordinates_valid(dm + detail_meshes, 3ull * h.detailVertCount))
    return false;
  // (The vertices copied out: the tile's bytes need not be aligned for floats.)
  std::vector<float> vert_coordinates(3 * (size_t)h.vertCount);
  if (h.vertCount > 0) std::memcpy(vert_coordinates.data(), data + header, 12ull * h.vertCount);
  const uint8_t* dt = dm + detail_meshes + detail_verts;
  const uint8_t* bvp = dt + detail_tris;
  const uint8_t* omp = bvp + bv;
  for (int32_t i = 0; i < h.polyCount; ++i) {
    dtPoly poly;
    std::memcpy(&poly, p + sizeof(dtPoly) * i, sizeof poly);
    const unsigned type = poly.getType();
    if (type == DT_POLYTYPE_OFFMESH_CONNECTION) {
      if (poly.vertCount != 2 || i < h.offMeshBase || i - h.offMeshBase >= h.offMeshConCount) return false;
    } else if (type != DT_POLYTYPE_GROUND || poly.vertCount < 3 || poly.vertCount > DT_VERTS_PER_POLYGON ||
               i >= h.detailMeshCount) {
      return false;
    }
    for (int k = 0; k < poly.vertCount; ++k) {
      if (poly.verts[k] >= h.vertCount) return false;
      const unsigned nei = poly.neis[k];
      if (nei != 0 && !(nei & DT_EXT_LINK) && (int32_t)(nei - 1) >= h.polyCount) return false;
    }
    if (type != DT_POLYTYPE_GROUND) continue;
    if (!ground_poly_valid(poly, vert_coordinates.data(), h)) return false;
    for (int k = 0; k < poly.vertCount; ++k)
      if (poly.neis[k] != 0 && !(poly.neis[k] & DT_EXT_LINK) && !inner_link_valid(p, i, poly, k)) return false;
    dtPolyDetail d;
    std::memcpy(&d, dm + sizeof(dtPolyDetail) * i, sizeof d);
    if ((uint64_t)d.vertBase + d.vertCount > (uint64_t)h.detailVertCount ||
        (uint64_t)d.triBase + d.triCount > (uint64_t)h.detailTriCount)
      return false;
    // The closest point on a polygon is searched along its detail triangles'
    // boundary edges: a polygon needs at least one.
    bool boundary = false;
    for (unsigned t = 0; t < d.triCount; ++t) {
      const uint8_t* tri = dt + 4ull * (d.triBase + t);
      for (int k = 0; k < 3; ++k) {
        if (tri[k] >= poly.vertCount && tri[k] - poly.vertCount >= d.vertCount) return false;
        if (dtGetDetailTriEdgeFlags(tri[3], k) & DT_DETAIL_EDGE_BOUNDARY) boundary = true;
      }
    }
    if (!boundary) return false;
  }
  for (int32_t i = 0; i < h.bvNodeCount; ++i) {
    dtBVNode node;
    std::memcpy(&node, bvp + sizeof(dtBVNode) * i, sizeof node);
    if (node.i >= h.polyCount) return false;
  }
  for (int32_t i = 0; i < h.offMeshConCount; ++i) {
    dtOffMeshConnection con;
    std::memcpy(&con, omp + sizeof(dtOffMeshConnection) * i, sizeof con);
    if (con.poly >= h.polyCount || !coordinates_valid(omp + sizeof(dtOffMeshConnection) * i, 7)) return false;
    dtPoly poly;
    std::memcpy(&poly, p + sizeof(dtPoly) * con.poly, sizeof poly);
    if (poly.getType() != DT_POLYTYPE_OFFMESH_CONNECTION) return false;
  }
  return true;
}

}  // namespace

bool nav_tile_valid(const uint8_t* data, size_t size) { return tile_valid(data, size, kNavMaxPolys); }

namespace {

// Logs why a nav set is refused; answers null for the caller to return.
template <typename... A>
dtNavMesh* refuse(const char* name, fmt::format_string<A...> why, A&&... args) {
  vexa::log::error("vexa / script / recast / the nav set `{}` is refused: {}\n", name ? name : "(bytes)",
                   fmt::format(why, std::forward<A>(args)...));
  return nullptr;
}

}  // namespace

dtNavMesh* nav_mesh_read(const uint8_t* data, size_t size, const char* name) {
  if (!data || size < kNavSetHeaderSize)
    return refuse(name, "it has {} bytes, fewer than its {}-byte header", data ? size : 0, kNavSetHeaderSize);
  if ((uint32_t)read_i32(data) != kNavSetMagic) return refuse(name, "it does not begin with the magic \"TESM\"");
  if (read_i32(data + 4) != kNavSetVersion)
    return refuse(name, "its version is {}, not {}", read_i32(data + 4), kNavSetVersion);
  const int32_t tiles = read_i32(data + 8);
  // No file holds fewer than no tiles: a negative count is a broken header,
  // not an empty mesh to put in place of the one loaded before.
  if (tiles < 0) return refuse(name, "it announces {} tiles", tiles);
  dtNavMeshParams params;
  params.orig[0] = read_f32(data + 12);
  params.orig[1] = read_f32(data + 16);
  params.orig[2] = read_f32(data + 20);
  params.tileWidth = read_f32(data + 24);
  params.tileHeight = read_f32(data + 28);
  params.maxTiles = read_i32(data + 32);
  params.maxPolys = read_i32(data + 36);
  for (float f : {params.orig[0], params.orig[1], params.orig[2], params.tileWidth, params.tileHeight})
    if (!std::isfinite(f)) return refuse(name, "its origin or tile size is not a finite number");
  if (!(params.tileWidth >= kNavMinTileSize && params.tileWidth <= kNavMaxTileSize) ||
      !(params.tileHeight >= kNavMinTileSize && params.tileHeight <= kNavMaxTileSize))
    return refuse(name, "its tile size {} x {} lies outside {} to {}", params.tileWidth, params.tileHeight,
                  kNavMinTileSize, kNavMaxTileSize);
  if (params.maxTiles < 1 || params.maxTiles > kNavMaxTiles || params.maxPolys < 1 || params.maxPolys > kNavMaxPolys)
    return refuse(name, "it asks for {} tiles of {} polygons (at most {} tiles of {})", params.maxTiles,
                  params.maxPolys, kNavMaxTiles, kNavMaxPolys);
  // Every tile is checked before the mesh is made: a bad one refuses the file.
  struct Tile {
    dtTileRef ref;
    const uint8_t* data;
    uint32_t size;
  };
  // (A plain vector: the reader also serves tools that run without the
  // engine's allocators.)
  std::vector<Tile> found;
  size_t at = kNavSetHeaderSize;
  for (int32_t i = 0; i < tiles; ++i) {
    // Every record the count announces must be there whole: a file cut short
    // is refused rather than loaded as the part before the cut.
    if (size - at < 8) return refuse(name, "it ends inside the head of tile {} of {}", i + 1, tiles);
    const uint32_t ref = (uint32_t)read_i32(data + at);
    const int32_t length = read_i32(data + at + 4);
    at += 8;
    // A reference or data size of 0 ends the tiles: the ones before it are the mesh.
    if (ref == 0 || length <= 0) break;
    if ((size_t)length > size - at)
      return refuse(name, "tile {} of {} has {} bytes of data, but the file ends after {}", i + 1, tiles, length,
                    size - at);
    if (!tile_valid(data + at, (size_t)length, params.maxPolys))
      return refuse(name, "tile {} of {} is not a navigation tile the mesh can use", i + 1, tiles);
    found.push_back(Tile{ref, data + at, (uint32_t)length});
    at += (size_t)length;
  }
  dtNavMesh* mesh = dtAllocNavMesh();
  if (!mesh) return refuse(name, "there is no memory for the mesh");
  if (dtStatusFailed(mesh->init(&params))) {
    dtFreeNavMesh(mesh);
    return refuse(name, "the navigation library does not take its mesh parameters");
  }
  for (const Tile& tile : found) {
    uint8_t* copy = (uint8_t*)dtAlloc(tile.size, DT_ALLOC_PERM);
    if (!copy) break;
    std::memcpy(copy, tile.data, tile.size);
    // A tile the mesh does not take (its place taken, its reference out of
    // range) stays with us to free.
    if (dtStatusFailed(mesh->addTile(copy, (int)tile.size, DT_TILE_FREE_DATA, tile.ref, nullptr)))
      dtFree(copy);
  }
  return mesh;
}

bool nav_search_bounded(const dtNavMesh& mesh, const float center[3], const float extents[3]) {
  const dtNavMeshParams* p = mesh.getParams();
  const double columns = std::floor(((double)center[0] + std::fabs(extents[0]) - p->orig[0]) / p->tileWidth) -
                         std::floor(((double)center[0] - std::fabs(extents[0]) - p->orig[0]) / p->tileWidth) + 1;
  const double rows = std::floor(((double)center[2] + std::fabs(extents[2]) - p->orig[2]) / p->tileHeight) -
                      std::floor(((double)center[2] - std::fabs(extents[2]) - p->orig[2]) / p->tileHeight) + 1;
  return columns * rows <= kNavMaxSearchTiles;
}

dtNavMesh* nav_mesh_load(const char* path) {
  size_t length = 0;
  char* bytes = vexa::io::read_file(path, &length);
  if (!bytes) return nullptr;
  dtNavMesh* mesh = nav_mesh_read((const uint8_t*)bytes, length, path);
  std::free(bytes);
  return mesh;
}

// --- the module's state --------------------------------------------------------------

namespace {

constexpr int kQueryNodes = 2048;
constexpr int kMaxCorridor = 256;
constexpr int kMaxPoints = 2048;
constexpr float kStepLength = 2.0f;
constexpr float kArrival = 0.01f;
constexpr int kMaxVisited = 16;

// Draws Detour's debug geometry into engine geometry: every vertex lands in
// one stream of positions and colours, drawn by a triangle and a line geometry.
class NavDebugDraw final : public duDebugDraw {
 public:
  explicit NavDebugDraw(vx::Allocator& a) : positions(a), colors(a) {}
  ~NavDebugDraw() override = default;
  void depthMask(bool) override {}
  void texture(bool) override {}
  void begin(duDebugDrawPrimitives, float) override {}
  void end() override {}
  void vertex(const float* p, unsigned int color) override { add(p[0], p[1], p[2], color); }
  void vertex(const float x, const float y, const float z, unsigned int color) override { add(x, y, z, color); }
  void vertex(const float* p, unsigned int color, const float*) override { add(p[0], p[1], p[2], color); }
  void vertex(const float x, const float y, const float z, unsigned int color, const float, const float) override {
    add(x, y, z, color);
  }

  void add(float x, float y, float z, unsigned int color) {
    const float p[4] = {x, y, z, 1};
    const float c[4] = {(float)(color & 0xFF) / 255.0f, (float)((color >> 8) & 0xFF) / 255.0f,
                        (float)((color >> 16) & 0xFF) / 255.0f, (float)(color >> 24) / 255.0f};
    for (float v : p) vx::array::push_back(positions, v);
    for (float v : c) vx::array::push_back(colors, v);
  }

  w::World world = 0;
  u32 triangles = 0;
  u32 lines = 0;
  u32 position_buffer = 0;
  u32 color_buffer = 0;
  vx::Array<float> positions;
  vx::Array<float> colors;
};

struct Navigation {
  dtNavMesh* mesh = nullptr;
  dtNavMeshQuery* query = nullptr;
  NavDebugDraw* drawer = nullptr;
};
Navigation g_nav;

r::Render* renderer() { return vexa::runtime::game::render; }

// Hands the collected vertices to the two geometries and empties the arrays.
void flush(NavDebugDraw& d) {
  r::Render* rr = renderer();
  if (!rr) return;
  if (d.position_buffer) rr->device->destroy_vertex_buffer(d.position_buffer);
  if (d.color_buffer) rr->device->destroy_vertex_buffer(d.color_buffer);
  d.position_buffer = d.color_buffer = 0;
  const u32 vertices = d.positions.size / 4;
  if (vertices == 0) {
    rr->device->create_vertex_buffer_empty(&d.position_buffer);
    rr->device->create_vertex_buffer_empty(&d.color_buffer);
  } else {
    rr->device->create_vertex_buffer(&d.position_buffer, d.positions.data, vertices * 16);
    rr->device->create_vertex_buffer(&d.color_buffer, d.colors.data, vertices * 16);
  }
  for (u32 g : {d.triangles, d.lines}) {
    r::geometry_set_vertex_buffer(rr, g, 0, d.position_buffer);
    r::geometry_set_vertex_buffer(rr, g, 1, d.color_buffer);
    r::geometry_set_vert_count(rr, g, vertices);
  }
  vx::array::clear(d.positions);
  vx::array::clear(d.colors);
}

void destroy_drawer() {
  NavDebugDraw* d = g_nav.drawer;
  if (!d) return;
  g_nav.drawer = nullptr;
  if (r::Render* rr = renderer()) {
    if (w::world_valid(d->world)) {
      const u32 set = w::world_get_render_set(d->world);
      r::set_remove(rr, set, d->triangles);
      r::set_remove(rr, set, d->lines);
    }
    r::destroy_geometry(rr, d->triangles);
    r::destroy_geometry(rr, d->lines);
    if (d->position_buffer) rr->device->destroy_vertex_buffer(d->position_buffer);
    if (d->color_buffer) rr->device->destroy_vertex_buffer(d->color_buffer);
  }
  vx::Allocator& a = vx::memory::default_allocator();
  d->~NavDebugDraw();
  a.deallocate(d);
}

// The drawer: the one there is while its world lives (whatever world is
// named), else a new one in `world`.
NavDebugDraw* drawer_for(WrenVM* vm, w::World world) {
  if (g_nav.drawer && w::world_valid(g_nav.drawer->world)) return g_nav.drawer;
  destroy_drawer();
  r::Render* rr = renderer();
  if (!rr) {
    abort_fiber(vm, "the renderer is not running");
    return nullptr;
  }
  u32 materials[2] = {};
  const vexa::ID32 ids[2] = {kNavTriangleMaterial, kNavLineMaterial};
  for (int i = 0; i < 2; ++i) {
    materials[i] = vexa::assets::initialized() && vexa::assets::has_material(ids[i]) ? vexa::assets::get_material(ids[i]) : 0;
    if (!materials[i] || !r::valid_material(rr, materials[i])) {
      abort_fiberf(vm, "navigation drawing needs the debug material asset `%u`, which is not loaded", ids[i]);
      return nullptr;
    }
  }
  vx::Allocator& a = vx::memory::default_allocator();
  NavDebugDraw* d = new (a.allocate(sizeof(NavDebugDraw), alignof(NavDebugDraw), __FILE__, __func__, __LINE__))
      NavDebugDraw(a);
  d->world = world;
  d->triangles = r::create_geometry(rr, 3, materials[0], 0);
  d->lines = r::create_geometry(rr, 1, materials[1], 0);
  const u32 set = w::world_get_render_set(world);
  r::set_add(rr, set, d->triangles);
  r::set_add(rr, set, d->lines);
  g_nav.drawer = d;
  return d;
}

dtQueryFilter make_filter() {
  dtQueryFilter filter;
  filter.setIncludeFlags(0xffff);
  filter.setExcludeFlags(0);
  return filter;
}

void set_point(WrenVM* vm, int slot, const float p[3]) {
  wrenSetSlotNewList(vm, slot);
  for (int i = 0; i < 3; ++i) {
    wrenSetSlotDouble(vm, slot + 1, p[i]);
    wrenInsertInList(vm, slot, -1, slot + 1);
  }
}

// A point or extent: a List of exactly three numbers, each within the bound
// that keeps the mesh's distance computations finite. Every point argument
// of the module is read here, so a wrong kind or length is refused alike.
bool read_point(WrenVM* vm, int slot, float out[3]) {
  const Value v = vm->apiStack[slot];
  if (!IS_LIST(v) || AS_LIST(v)->elements.count != 3) {
    abort_fiber(vm, "navigation points must be Lists [x, y, z]");
    return false;
  }
  const ObjList* list = AS_LIST(v);
  for (int i = 0; i < 3; ++i) {
    const Value e = list->elements.data[i];
    if (!IS_NUM(e) || !(std::fabs(AS_NUM(e)) <= kNavMaxCoordinate)) {
      abort_fiber(vm, "navigation coordinates must be numbers from -1e8 to 1e8");
      return false;
    }
    out[i] = (float)AS_NUM(e);
  }
  return true;
}

// --- path following ---------------------------------------------------------------------

float horizontal_distance_sq(const float* a, const float* b) {
  const float dx = b[0] - a[0], dz = b[2] - a[2];
  return dx * dx + dz * dz;
}

bool near_point(const float* a, const float* b, float radius, float height) {
  return horizontal_distance_sq(a, b) < radius * radius && std::fabs(b[1] - a[1]) < height;
}

// The next corner to steer for: the first of up to three that is an off-mesh
// connection or not already reached.
bool steer_target(const dtNavMeshQuery& q, const float* pos, const float* target, const dtPolyRef* corridor,
                  int count, float* steer, unsigned char& flags, dtPolyRef& poly) {
  float corners[3 * 3];
  unsigned char corner_flags[3];
  dtPolyRef corner_polys[3];
  int n = 0;
  q.findStraightPath(pos, target, corridor, count, corners, corner_flags, corner_polys, &n, 3, 0);
  if (n == 0) return false;
  int i = 0;
  while (i < n) {
    if ((corner_flags[i] & DT_STRAIGHTPATH_OFFMESH_CONNECTION) || !near_point(&corners[i * 3], pos, kArrival, 1000.0f))
      break;
    ++i;
  }
  if (i >= n) return false;
  steer[0] = corners[i * 3];
  steer[1] = pos[1];
  steer[2] = corners[i * 3 + 2];
  flags = corner_flags[i];
  poly = corner_polys[i];
  return true;
}

// The corridor after a move: the polygons visited (latest first) up to the
// first corridor polygon they share, then the rest of the corridor.
int merge_corridor(dtPolyRef* corridor, int count, int max, const dtPolyRef* visited, int nvisited) {
  int furthest_corridor = -1, furthest_visited = -1;
  for (int i = count - 1; i >= 0; --i) {
    for (int j = nvisited - 1; j >= 0; --j) {
      if (corridor[i] == visited[j]) {
        furthest_corridor = i;
        furthest_visited = j;
      }
    }
    if (furthest_corridor != -1) break;
  }
  if (furthest_corridor == -1 || furthest_visited == -1) return count;
  const int req = nvisited - furthest_visited;
  const int orig = furthest_corridor + 1 < count ? furthest_corridor + 1 : count;
  int size = count - orig > 0 ? count - orig : 0;
  if (req + size > max) size = max - req;
  if (size > 0) std::memmove(corridor + req, corridor + orig, size * sizeof(dtPolyRef));
  for (int i = 0; i < req; ++i) corridor[i] = visited[(nvisited - 1) - i];
  return req + size;
}

// Drops the corridor's detour when its first polygon borders one a few
// polygons further on.
int shortcut_corridor(dtPolyRef* corridor, int count, const dtNavMeshQuery& q) {
  if (count < 3) return count;
  const dtNavMesh* mesh = q.getAttachedNavMesh();
  const dtMeshTile* tile = nullptr;
  const dtPoly* poly = nullptr;
  if (dtStatusFailed(mesh->getTileAndPolyByRef(corridor[0], &tile, &poly))) return count;
  dtPolyRef neighbours[16];
  int nneis = 0;
  for (unsigned k = poly->firstLink; k != DT_NULL_LINK; k = tile->links[k].next) {
    if (tile->links[k].ref != 0 && nneis < 16) neighbours[nneis++] = tile->links[k].ref;
  }
  const int look = count < 6 ? count : 6;
  int cut = 0;
  for (int i = look - 1; i > 1 && cut == 0; --i)
    for (int j = 0; j < nneis; ++j)
      if (corridor[i] == neighbours[j]) {
        cut = i;
        break;
      }
  if (cut > 1) {
    const int offset = cut - 1;
    count -= offset;
    for (int i = 1; i < count; ++i) corridor[i] = corridor[i + offset];
  }
  return count;
}

// Appends the points of the walk along the corridor from `start` to `end`.
// The walk's points, x, y, z each, on the stack of the query.
struct PathPoints {
  float xyz[kMaxPoints * 3];
  int count = 0;
  bool full() const { return count >= kMaxPoints; }
  void append(const float* p) {
    if (full()) return;
    std::memcpy(xyz + 3 * count++, p, 3 * sizeof(float));
  }
};

void follow_path(const dtNavMeshQuery& q, const dtQueryFilter& filter, dtPolyRef* corridor, int count,
                 const float* start, const float* end, PathPoints& points) {
  float pos[3], target[3];
  q.closestPointOnPoly(corridor[0], start, pos, nullptr);
  q.closestPointOnPoly(corridor[count - 1], end, target, nullptr);
  auto append = [&](const float* p) { points.append(p); };
  append(pos);
  const dtNavMesh* mesh = q.getAttachedNavMesh();
  while (count > 0 && !points.full()) {
    float steer[3];
    unsigned char flags = 0;
    dtPolyRef steer_poly = 0;
    if (!steer_target(q, pos, target, corridor, count, steer, flags, steer_poly)) break;
    const bool end_of_path = (flags & DT_STRAIGHTPATH_END) != 0;
    const bool off_mesh = (flags & DT_STRAIGHTPATH_OFFMESH_CONNECTION) != 0;
    float delta[3] = {steer[0] - pos[0], steer[1] - pos[1], steer[2] - pos[2]};
    const float length = std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]);
    float move[3];
    const float d = std::sqrt(horizontal_distance_sq(pos, steer));
    if ((end_of_path || off_mesh) && d < kStepLength) {
      std::memcpy(move, steer, sizeof move);
    } else {
      const float scale = length > 0 ? kStepLength / length : 0;
      for (int i = 0; i < 3; ++i) move[i] = pos[i] + delta[i] * scale;
    }
    float result[3];
    dtPolyRef visited[kMaxVisited];
    int nvisited = 0;
    q.moveAlongSurface(corridor[0], pos, move, &filter, result, visited, &nvisited, kMaxVisited);
    count = merge_corridor(corridor, count, kMaxCorridor, visited, nvisited);
    count = shortcut_corridor(corridor, count, q);
    float h = 0;
    if (dtStatusFailed(q.getPolyHeight(corridor[0], result, &h))) h = 0;
    result[1] = h;
    std::memcpy(pos, result, sizeof pos);
    if (end_of_path && near_point(pos, steer, kArrival, 1.0f)) {
      std::memcpy(pos, target, sizeof pos);
      append(pos);
      break;
    }
    if (off_mesh && near_point(pos, steer, kArrival, 1.0f)) {
      dtPolyRef previous = 0, poly = corridor[0];
      int npos = 0;
      while (npos < count && poly != steer_poly) {
        previous = poly;
        poly = corridor[npos];
        ++npos;
      }
      for (int i = npos; i < count; ++i) corridor[i - npos] = corridor[i];
      count -= npos;
      float conn_start[3], conn_end[3];
      if (dtStatusSucceed(mesh->getOffMeshConnectionPolyEndPoints(previous, poly, conn_start, conn_end))) {
        append(conn_start);
        if (points.count & 1) append(conn_start);
        std::memcpy(pos, conn_end, sizeof pos);
        float eh = 0;
        if (count == 0 || dtStatusFailed(q.getPolyHeight(corridor[0], pos, &eh))) eh = 0;
        pos[1] = eh;
      }
    }
    append(pos);
  }
}

// --- bindings ---------------------------------------------------------------------------

void recast_load_nav(WrenVM* vm) {
  const char* path = nullptr;
  uint32_t length = 0;
  if (!args::string(vm, 1, "path", path, length)) return;
  vexa::names::add(vexa::hash32(path, length), path, length);
  dtNavMesh* mesh = nav_mesh_load(path);
  dtNavMeshQuery* query = mesh ? dtAllocNavMeshQuery() : nullptr;
  if (query && dtStatusFailed(query->init(mesh, kQueryNodes))) {
    dtFreeNavMeshQuery(query);
    query = nullptr;
  }
  if (!query) {
    // The earlier mesh and its query stay together.
    if (mesh) dtFreeNavMesh(mesh);
    wrenSetSlotBool(vm, 0, false);
    return;
  }
  // The drawing shows the mesh that is replaced until the next render.
  if (g_nav.drawer) flush(*g_nav.drawer);
  dtFreeNavMeshQuery(g_nav.query);
  dtFreeNavMesh(g_nav.mesh);
  g_nav.mesh = mesh;
  g_nav.query = query;
  wrenSetSlotBool(vm, 0, true);
}

// findNearestPoly over a search box of bounded size; false (aborted) otherwise.
bool nearest(WrenVM* vm, const float* point, const float* extents, const dtQueryFilter& filter, dtPolyRef& ref,
             float* out) {
  ref = 0;
  if (!nav_search_bounded(*g_nav.query->getAttachedNavMesh(), point, extents)) {
    abort_fiber(vm, "the navigation search box spans too many tiles of the mesh (make its half extents smaller)");
    return false;
  }
  g_nav.query->findNearestPoly(point, extents, &filter, &ref, out);
  return true;
}

void recast_nearest_point(WrenVM* vm) {
  if (!g_nav.query) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  float point[3], extents[3];
  if (!read_point(vm, 1, point) || !read_point(vm, 2, extents)) return;
  const dtQueryFilter filter = make_filter();
  dtPolyRef ref = 0;
  float found[3] = {point[0], point[1], point[2]};
  if (!nearest(vm, point, extents, filter, ref, found)) return;
  if (ref == 0) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  wrenEnsureSlots(vm, 2);
  set_point(vm, 0, found);
}

void recast_get_path(WrenVM* vm) {
  if (!g_nav.query) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  float start[3], end[3], extents[3];
  if (!read_point(vm, 1, start) || !read_point(vm, 2, end) || !read_point(vm, 3, extents)) return;
  const dtQueryFilter filter = make_filter();
  dtPolyRef start_ref = 0, end_ref = 0;
  float start_near[3], end_near[3];
  if (!nearest(vm, start, extents, filter, start_ref, start_near) || !nearest(vm, end, extents, filter, end_ref, end_near))
    return;
  dtPolyRef corridor[kMaxCorridor];
  int count = 0;
  if (start_ref && end_ref)
    g_nav.query->findPath(start_ref, end_ref, start_near, end_near, &filter, corridor, &count, kMaxCorridor);
  if (count == 0) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  PathPoints points;
  follow_path(*g_nav.query, filter, corridor, count, start, end, points);
  // The List of points, made at its full length (null elements while the
  // points' own Lists are made, each of which may run the collector).
  ObjList* list = wrenNewList(vm, (uint32_t)points.count);
  for (int i = 0; i < points.count; ++i) list->elements.data[i] = NULL_VAL;
  vm->apiStack[0] = OBJ_VAL(list);
  for (int i = 0; i < points.count; ++i) {
    ObjList* point = wrenNewList(vm, 3);
    for (int k = 0; k < 3; ++k) point->elements.data[k] = OUTSIDE_NUM_VAL((double)points.xyz[3 * i + k]);
    list->elements.data[i] = OBJ_VAL(point);
  }
}

void recast_raycast(WrenVM* vm) {
  if (!g_nav.query) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  float start[3], end[3];
  if (!read_point(vm, 1, start) || !read_point(vm, 2, end)) return;
  const dtQueryFilter filter = make_filter();
  static constexpr float kExtents[3] = {2, 4, 2};
  dtPolyRef start_ref = 0, end_ref = 0;
  float start_near[3] = {start[0], start[1], start[2]}, end_near[3] = {end[0], end[1], end[2]};
  if (!nearest(vm, start, kExtents, filter, start_ref, start_near) ||
      !nearest(vm, end, kExtents, filter, end_ref, end_near))
    return;
  // An end off the mesh has no nearest point: the ray then heads for the end
  // itself (and stops where it leaves the mesh).
  if (!end_ref) std::memcpy(end_near, end, sizeof end_near);
  dtRaycastHit hit;
  std::memset(&hit, 0, sizeof hit);
  hit.t = FLT_MAX;
  if (start_ref) g_nav.query->raycast(start_ref, start_near, end_near, &filter, 0, &hit, 0);
  if (!(hit.t >= 0 && hit.t <= 1)) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  float p[3];
  for (int i = 0; i < 3; ++i) p[i] = start[i] + (end[i] - start[i]) * hit.t;
  wrenEnsureSlots(vm, 2);
  set_point(vm, 0, p);
}

void recast_render(WrenVM* vm) {
  if (!g_nav.query || !g_nav.mesh) {
    wrenSetSlotNull(vm, 0);
    return;
  }
  w::World world;
  if (!world_arg(vm, 1, world)) return;
  NavDebugDraw* d = drawer_for(vm, world);
  if (!d) return;
  duDebugDrawNavMeshPolysWithFlags(d, *g_nav.mesh, 0xffff, 0x807c00f6u);
  flush(*d);
}

void recast_render_clear(WrenVM*) {
  if (!g_nav.drawer) return;
  if (!w::world_valid(g_nav.drawer->world)) {
    destroy_drawer();
    return;
  }
  flush(*g_nav.drawer);
}

}  // namespace

const dtNavMesh* nav_current_mesh() { return g_nav.mesh; }

void navigation_shutdown() {
  destroy_drawer();
  dtFreeNavMeshQuery(g_nav.query);
  dtFreeNavMesh(g_nav.mesh);
  g_nav.query = nullptr;
  g_nav.mesh = nullptr;
}

const MethodEntry kRecastMethods[] = {
    {"load_nav(_)", recast_load_nav},
    {"nearest_point(_,_)", recast_nearest_point},
    {"get_path(_,_,_)", recast_get_path},
    {"raycast(_,_)", recast_raycast},
    {"render(_)", recast_render},
    {"render_clear()", recast_render_clear},
};
const int kRecastMethodCount = (int)(sizeof(kRecastMethods) / sizeof(kRecastMethods[0]));

}  // namespace vexa::script::world
