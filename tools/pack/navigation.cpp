// Navigation set files built with Recast (voxelise, filter, regions,
// contours, polygon and detail meshes) and Detour (the tile data).
#include "tools/pack/navigation.h"

#include <DetourAlloc.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <Recast.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace vexa::pack {

namespace {

// Shifts the bytes out lowest first, so the file is the same whatever the byte order of the
// machine that packs it. The magic 0x4D534554 goes out as 54 45 53 4D.
void put_u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}
// Copies the bits with memcpy, because reading a float through an integer pointer breaks the
// aliasing rules. 1.0f has the bits 0x3F800000 and is written as 00 00 80 3F.
void put_f32(Bytes& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  put_u32(out, v);
}

// One overload for each Recast or Detour type, so that Owned picks the matching free function from
// the pointer's type. Every early return in write_navigation_set relies on this to release what
// was built so far. A unique_ptr that holds null does not call its deleter.
struct Freed {
  void operator()(rcHeightfield* p) const { rcFreeHeightField(p); }
  void operator()(rcCompactHeightfield* p) const { rcFreeCompactHeightfield(p); }
  void operator()(rcContourSet* p) const { rcFreeContourSet(p); }
  void operator()(rcPolyMesh* p) const { rcFreePolyMesh(p); }
  void operator()(rcPolyMeshDetail* p) const { rcFreePolyMeshDetail(p); }
  void operator()(dtNavMesh* p) const { dtFreeNavMesh(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Freed>;

// The most voxel columns across one side of the field and in all of it.
constexpr double kMaxColumns = 16384;
// Stricter than the limit per side: 4096 x 4096 columns just fit, while 16384 x 16384 pass the
// side limit and fail here.
constexpr double kMaxFieldColumns = 1 << 24;
// The most cells a length of the settings may count (heights, radius, climb,
// edge length), and the most cells across a region's side.
constexpr double kMaxCells = 65535;
// Region sizes are squared into int areas further down. At this limit the area is 100,000,000,
// which still fits 32 bits.
constexpr int kMaxRegionSize = 10000;

// The settings are finite; voxel sizes above 0; lengths, angles and errors
// not negative; and every count of cells made from them fits.
bool settings_ok(const NavigationSettings& s, std::string& error) {
  const struct {
    const char* name;
    float value;
  } values[] = {{"cell_size", s.cell_size},
                {"cell_height", s.cell_height},
                {"agent_height", s.agent_height},
                {"agent_radius", s.agent_radius},
                {"agent_climb", s.agent_climb},
                {"max_slope", s.max_slope},
                {"max_edge_length", s.max_edge_length},
                {"max_simplification_error", s.max_simplification_error},
                {"detail_sample_distance", s.detail_sample_distance},
                {"detail_sample_max_error", s.detail_sample_max_error}};
  for (const auto& v : values) {
    // Must come before the sign test: a NaN compares false with everything and would pass `< 0`.
    if (!std::isfinite(v.value)) {
      error = std::string("navigation settings: `") + v.name + "` is not a finite number";
      return false;
    }
    if (v.value < 0) {
      error = std::string("navigation settings: `") + v.name + "` is below 0";
      return false;
    }
  }
  // Zero passes the loop above, but both sizes are divisors in the counts below and in the voxel
  // grid.
  if (!(s.cell_size > 0) || !(s.cell_height > 0)) {
    error = "navigation settings: `cell_size` and `cell_height` must be above 0";
    return false;
  }
  if (s.max_slope > 90) {
    error = "navigation settings: `max_slope` is above 90 degrees";
    return false;
  }
  // The counts are worked out in double and compared before anything is cast, because converting a
  // double too large for an int is undefined. write_navigation_set repeats the divisions with int
  // casts and relies on this check having passed.
  const struct {
    const char* name;
    double cells;
  } counts[] = {{"agent_height", std::ceil((double)s.agent_height / s.cell_height)},
                {"agent_climb", std::floor((double)s.agent_climb / s.cell_height)},
                {"agent_radius", std::ceil((double)s.agent_radius / s.cell_size)},
                {"max_edge_length", (double)s.max_edge_length / s.cell_size}};
  for (const auto& c : counts)
    if (!(c.cells <= kMaxCells)) {
      error = std::string("navigation settings: `") + c.name + "` counts more than " +
              std::to_string((int)kMaxCells) + " cells";
      return false;
    }
  for (const auto& [name, size] : {std::pair<const char*, int>{"min_region_size", s.min_region_size},
                                   std::pair<const char*, int>{"merge_region_size", s.merge_region_size}})
    if (size < 0 || size > kMaxRegionSize) {
      error = std::string("navigation settings: `") + name + "` is " + std::to_string(size) +
              ", outside 0 to " + std::to_string(kMaxRegionSize) + " cells";
      return false;
    }
  return true;
}

}  // namespace

// Checks the input first, then runs the Recast stages in order, each fed by the result of the one
// before, and lets Detour pack the polygon and detail meshes into one tile. `out` is cleared at
// the start and filled only after a mesh has accepted the tile, so it is empty after any failure.
bool write_navigation_set(const NavigationGeometry& g, const NavigationSettings& s, Bytes& out, std::string& error) {
  out.clear();
  const int nverts = (int)(g.vertices.size() / 3);
  const int ntris = (int)(g.triangles.size() / 3);
  // The sizes are compared once more as size_t because the int counts above may already have lost
  // their high bits.
  if (g.vertices.size() % 3 || g.triangles.size() % 3 || nverts == 0 || ntris == 0 ||
      g.vertices.size() / 3 > (size_t)INT32_MAX || g.triangles.size() / 3 > (size_t)INT32_MAX) {
    error = "navigation geometry needs vertices (x, y, z) and triangles (three indices)";
    return false;
  }
  for (float f : g.vertices)
    if (!std::isfinite(f)) {
      error = "navigation geometry has a vertex that is not a finite number";
      return false;
    }
  // The area test below reads vertices straight through these indices, so each of them has to be
  // proven in range first.
  for (int i : g.triangles)
    if (i < 0 || i >= nverts) {
      error = "navigation geometry has a triangle index outside its vertices";
      return false;
    }
  if (!settings_ok(s, error)) return false;
  // A triangle without area (corners that coincide or lie on one line) has no
  // side to stand on, and the voxeliser cannot take it.
  for (int t = 0; t < ntris; ++t) {
    const float* a = &g.vertices[(size_t)g.triangles[(size_t)t * 3] * 3];
    const float* b = &g.vertices[(size_t)g.triangles[(size_t)t * 3 + 1] * 3];
    const float* c = &g.vertices[(size_t)g.triangles[(size_t)t * 3 + 2] * 3];
    const double u[3] = {(double)b[0] - a[0], (double)b[1] - a[1], (double)b[2] - a[2]};
    const double v[3] = {(double)c[0] - a[0], (double)c[1] - a[1], (double)c[2] - a[2]};
    // The cross product of two sides is zero exactly when they are parallel or one has no length.
    // Corners (0,0,0), (1,0,0), (2,0,0) give u = (1,0,0), v = (2,0,0) and n = (0,0,0), so they are
    // refused. The test is for exact zero: a very thin triangle still passes.
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    if (n[0] == 0 && n[1] == 0 && n[2] == 0) {
      error = "navigation geometry has a triangle without area (triangle " + std::to_string(t) +
              ": its corners coincide or lie on one line)";
      return false;
    }
  }
  // False turns off the context's log and timers, so a failing stage shows only in its return
  // value.
  rcContext ctx(false);
  rcConfig cfg{};
  cfg.cs = s.cell_size;
  cfg.ch = s.cell_height;
  cfg.walkableSlopeAngle = s.max_slope;
  // Height and radius round up and climb rounds down, so that voxel rounding does not let the
  // agent through a gap or up a step it cannot manage. The default settings give 10 cells of
  // height (2.0 / 0.2), 4 of climb (4.5 rounded down) and a radius of 2 (0.6 / 0.3).
  cfg.walkableHeight = (int)std::ceil(s.agent_height / cfg.ch);
  cfg.walkableClimb = (int)std::floor(s.agent_climb / cfg.ch);
  cfg.walkableRadius = (int)std::ceil(s.agent_radius / cfg.cs);
  cfg.maxEdgeLen = (int)(s.max_edge_length / cfg.cs);
  cfg.maxSimplificationError = s.max_simplification_error;
  // The settings give the side of a square region and Recast wants its area in cells: the defaults
  // 8 and 20 become 64 and 400.
  cfg.minRegionArea = s.min_region_size * s.min_region_size;
  cfg.mergeRegionArea = s.merge_region_size * s.merge_region_size;
  // Detour's tile builder refuses polygons with more corners than this, so the polygon mesh is
  // limited to it from the start.
  cfg.maxVertsPerPoly = DT_VERTS_PER_POLYGON;
  // The setting counts cells and Recast takes world units: 6 cells of 0.3 give 1.8. Recast accepts
  // either 0, which turns the height sampling off, or at least 0.9 cells, so smaller values become
  // 0.
  cfg.detailSampleDist = s.detail_sample_distance < 0.9f ? 0 : cfg.cs * s.detail_sample_distance;
  cfg.detailSampleMaxError = cfg.ch * s.detail_sample_max_error;
  rcCalcBounds(g.vertices.data(), nverts, cfg.bmin, cfg.bmax);
  // The voxel field's columns: at least one across x and z, and few enough
  // for its integers and memory.
  const double across = std::floor(((double)cfg.bmax[0] - cfg.bmin[0]) / cfg.cs + 0.5);
  // Rounds to the nearest cell as rcCalcGridSize does, but in double, so that a huge extent is
  // refused before it is cast to int. With cells of 0.3, an extent of 10 gives floor(33.33 + 0.5)
  // = 33 columns, and an extent of 0.1 gives floor(0.33 + 0.5) = 0, which is refused.
  const double deep = std::floor(((double)cfg.bmax[2] - cfg.bmin[2]) / cfg.cs + 0.5);
  if (across < 1 || deep < 1) {
    error = "navigation geometry has no extent across x or z (less than one `cell_size`): nothing to walk on";
    return false;
  }
  if (across > kMaxColumns || deep > kMaxColumns || across * deep > kMaxFieldColumns) {
    error = "navigation geometry spans " + std::to_string((long long)across) + " x " + std::to_string((long long)deep) +
            " cells, more than the " + std::to_string((long long)kMaxColumns) + " a side and " +
            std::to_string((long long)kMaxFieldColumns) + " in all that are voxelised: raise `cell_size`";
    return false;
  }
  rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);

  Owned<rcHeightfield> solid(rcAllocHeightfield());
  if (!solid || !rcCreateHeightfield(&ctx, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch)) {
    error = "navigation: the voxel field could not be made";
    return false;
  }
  // Zero is Recast's null area. rcMarkWalkableTriangles changes only the entries of triangles that
  // face up within the slope limit, so steep or downward faces stay at zero. They are still
  // voxelised, as obstacles.
  std::vector<unsigned char> areas((size_t)ntris, 0);
  rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, g.vertices.data(), nverts, g.triangles.data(), ntris,
                          areas.data());
  if (!rcRasterizeTriangles(&ctx, g.vertices.data(), nverts, g.triangles.data(), areas.data(), ntris, *solid,
                            cfg.walkableClimb)) {
    error = "navigation: the triangles could not be voxelised";
    return false;
  }
  // The order matters. The first filter makes low obstacles walkable when they can be stepped onto
  // from the walkable span beneath, which could undo the ledge filter's work, so the ledge filter
  // runs after it. The last one drops spans without enough headroom for the agent.
  rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *solid);
  rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid);
  rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *solid);
  Owned<rcCompactHeightfield> chf(rcAllocCompactHeightfield());
  // Each call needs the one before it, and the chain stops at the first failure. Erosion takes the
  // agent's radius off the edges of the walkable area, so that paths can later be found for a
  // point. The distance field must be built from the eroded area, and the regions grow from that
  // field. The border size is 0 because there is only one tile.
  if (!chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid, *chf) ||
      !rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf) || !rcBuildDistanceField(&ctx, *chf) ||
      !rcBuildRegions(&ctx, *chf, 0, cfg.minRegionArea, cfg.mergeRegionArea)) {
    error = "navigation: the walkable regions could not be built";
    return false;
  }
  Owned<rcContourSet> contours(rcAllocContourSet());
  Owned<rcPolyMesh> polys(rcAllocPolyMesh());
  Owned<rcPolyMeshDetail> detail(rcAllocPolyMeshDetail());
  // Contours are traced around the regions and cut into polygons. The detail mesh then samples
  // heights from the compact field again, so `chf` has to live until this step is done.
  if (!contours || !polys || !detail ||
      !rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *contours) ||
      !rcBuildPolyMesh(&ctx, *contours, cfg.maxVertsPerPoly, *polys) ||
      !rcBuildPolyMeshDetail(&ctx, *polys, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *detail)) {
    error = "navigation: the polygon mesh could not be built";
    return false;
  }
  // Ground that is all too steep, too low or eroded away ends here, with its own message instead
  // of a general failure of the tile builder.
  if (polys->npolys == 0) {
    error = "navigation: the geometry has no walkable polygon";
    return false;
  }
  // Every walkable polygon may be walked by every query (flag 1).
  for (int i = 0; i < polys->npolys; ++i) polys->flags[i] = polys->areas[i] == RC_WALKABLE_AREA ? 1 : 0;

  // The parameters only point into `polys` and `detail`, so both must outlive the call to
  // dtCreateNavMeshData. Fields not set here, such as those for off-mesh connections, stay zero.
  dtNavMeshCreateParams params{};
  params.verts = polys->verts;
  params.vertCount = polys->nverts;
  params.polys = polys->polys;
  params.polyAreas = polys->areas;
  params.polyFlags = polys->flags;
  params.polyCount = polys->npolys;
  params.nvp = polys->nvp;
  params.detailMeshes = detail->meshes;
  params.detailVerts = detail->verts;
  params.detailVertsCount = detail->nverts;
  params.detailTris = detail->tris;
  params.detailTriCount = detail->ntris;
  // Detour takes the agent's sizes in world units, so these come from the settings and not from
  // the cell counts in `cfg`.
  params.walkableHeight = s.agent_height;
  params.walkableRadius = s.agent_radius;
  params.walkableClimb = s.agent_climb;
  rcVcopy(params.bmin, polys->bmin);
  rcVcopy(params.bmax, polys->bmax);
  params.cs = cfg.cs;
  params.ch = cfg.ch;
  params.buildBvTree = true;
  unsigned char* data = nullptr;
  int size = 0;
  if (!dtCreateNavMeshData(&params, &data, &size)) {
    error = "navigation: the tile data could not be made";
    return false;
  }
  // The tile's reference as a mesh of these parameters gives it.
  dtNavMeshParams mesh_params{};
  rcVcopy(mesh_params.orig, polys->bmin);
  // The tile is as large as the whole mesh, so tile (0, 0) covers everything and one tile is
  // enough.
  mesh_params.tileWidth = polys->bmax[0] - polys->bmin[0];
  mesh_params.tileHeight = polys->bmax[2] - polys->bmin[2];
  mesh_params.maxTiles = 1;
  // Together with the tile limit this decides how Detour splits a reference into salt, tile and
  // polygon bits. Both limits go into the file, so that a mesh set up from it reads the stored
  // reference the same way.
  mesh_params.maxPolys = polys->npolys;
  Owned<dtNavMesh> mesh(dtAllocNavMesh());
  dtTileRef ref = 0;
  // This mesh exists only to yield the tile's reference. The flags argument is 0, so the mesh does
  // not take over `data`, and both ways out must free it here with dtFree.
  if (!mesh || dtStatusFailed(mesh->init(&mesh_params)) ||
      dtStatusFailed(mesh->addTile(data, size, 0, 0, &ref))) {
    dtFree(data);
    error = "navigation: the tile was refused by its mesh";
    return false;
  }
  // Magic, version and tile count. With the mesh parameters, the tile's reference and its size,
  // the header is 48 bytes long, and the tile data follows directly.
  put_u32(out, 0x4D534554u);
  put_u32(out, 1);
  put_u32(out, 1);
  for (int i = 0; i < 3; ++i) put_f32(out, mesh_params.orig[i]);
  put_f32(out, mesh_params.tileWidth);
  put_f32(out, mesh_params.tileHeight);
  put_u32(out, (uint32_t)mesh_params.maxTiles);
  put_u32(out, (uint32_t)mesh_params.maxPolys);
  put_u32(out, (uint32_t)ref);
  put_u32(out, (uint32_t)size);
  out.insert(out.end(), data, data + size);
  // The mesh points into `data`, so it has to go before the buffer does.
  mesh.reset();
  dtFree(data);
  return true;
}

// Lays out (cells + 1) squared vertices, then two triangles for each cell that is kept. With 4
// cells the corners run from -2 to 2, and a hole from (1, 1) to (3, 3) leaves 12 of 16 cells, 24
// triangles. Vertices inside the hole stay in the list unused, which write_navigation_set accepts.
NavigationGeometry navigation_plane(int cells, int x0, int z0, int x1, int z1) {
  NavigationGeometry g;
  const float half = cells * 0.5f;
  for (int z = 0; z <= cells; ++z)
    for (int x = 0; x <= cells; ++x) {
      g.vertices.push_back((float)x - half);
      g.vertices.push_back(0.0f);
      g.vertices.push_back((float)z - half);
    }
  const int row = cells + 1;
  for (int z = 0; z < cells; ++z)
    for (int x = 0; x < cells; ++x) {
      if (x >= x0 && x < x1 && z >= z0 && z < z1) continue;
      // The four corners of the cell: b is one step along x from a, c one step along z, d both.
      // With 4 cells a row has 5 vertices, so cell (1, 2) has a = 11, b = 12, c = 16 and d = 17.
      const int a = z * row + x, b = a + 1, c = a + row, d = c + 1;
      // Counter-clockwise seen from above (y up): a, c, b and b, c, d.
      g.triangles.insert(g.triangles.end(), {a, c, b, b, c, d});
    }
  return g;
}

}  // namespace vexa::pack
