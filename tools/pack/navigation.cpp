// Navigation set files built with Recast (voxelise, filter, regions,
// contours, polygon and detail meshes) and Detour (the tile data).
#include "tools/pack/navigation.h"

#include <DetourAlloc.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <Recast.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace vexa::pack {

namespace {

void put_u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}
void put_f32(Bytes& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  put_u32(out, v);
}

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

}  // namespace

bool write_navigation_set(const NavigationGeometry& g, const NavigationSettings& s, Bytes& out, std::string& error) {
  out.clear();
  const int nverts = (int)(g.vertices.size() / 3);
  const int ntris = (int)(g.triangles.size() / 3);
  if (g.vertices.size() % 3 || g.triangles.size() % 3 || nverts == 0 || ntris == 0) {
    error = "navigation geometry needs vertices (x, y, z) and triangles (three indices)";
    return false;
  }
  for (float f : g.vertices)
    if (!std::isfinite(f)) {
      error = "navigation geometry has a vertex that is not a finite number";
      return false;
    }
  for (int i : g.triangles)
    if (i < 0 || i >= nverts) {
      error = "navigation geometry has a triangle index outside its vertices";
      return false;
    }
  rcContext ctx(false);
  rcConfig cfg{};
  cfg.cs = s.cell_size;
  cfg.ch = s.cell_height;
  cfg.walkableSlopeAngle = s.max_slope;
  cfg.walkableHeight = (int)std::ceil(s.agent_height / cfg.ch);
  cfg.walkableClimb = (int)std::floor(s.agent_climb / cfg.ch);
  cfg.walkableRadius = (int)std::ceil(s.agent_radius / cfg.cs);
  cfg.maxEdgeLen = (int)(s.max_edge_length / cfg.cs);
  cfg.maxSimplificationError = s.max_simplification_error;
  cfg.minRegionArea = s.min_region_size * s.min_region_size;
  cfg.mergeRegionArea = s.merge_region_size * s.merge_region_size;
  cfg.maxVertsPerPoly = DT_VERTS_PER_POLYGON;
  cfg.detailSampleDist = s.detail_sample_distance < 0.9f ? 0 : cfg.cs * s.detail_sample_distance;
  cfg.detailSampleMaxError = cfg.ch * s.detail_sample_max_error;
  rcCalcBounds(g.vertices.data(), nverts, cfg.bmin, cfg.bmax);
  rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);

  Owned<rcHeightfield> solid(rcAllocHeightfield());
  if (!solid || !rcCreateHeightfield(&ctx, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch)) {
    error = "navigation: the voxel field could not be made";
    return false;
  }
  std::vector<unsigned char> areas((size_t)ntris, 0);
  rcMarkWalkableTriangles(&ctx, cfg.walkableSlopeAngle, g.vertices.data(), nverts, g.triangles.data(), ntris,
                          areas.data());
  if (!rcRasterizeTriangles(&ctx, g.vertices.data(), nverts, g.triangles.data(), areas.data(), ntris, *solid,
                            cfg.walkableClimb)) {
    error = "navigation: the triangles could not be voxelised";
    return false;
  }
  rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *solid);
  rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid);
  rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *solid);
  Owned<rcCompactHeightfield> chf(rcAllocCompactHeightfield());
  if (!chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid, *chf) ||
      !rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf) || !rcBuildDistanceField(&ctx, *chf) ||
      !rcBuildRegions(&ctx, *chf, 0, cfg.minRegionArea, cfg.mergeRegionArea)) {
    error = "navigation: the walkable regions could not be built";
    return false;
  }
  Owned<rcContourSet> contours(rcAllocContourSet());
  Owned<rcPolyMesh> polys(rcAllocPolyMesh());
  Owned<rcPolyMeshDetail> detail(rcAllocPolyMeshDetail());
  if (!contours || !polys || !detail ||
      !rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *contours) ||
      !rcBuildPolyMesh(&ctx, *contours, cfg.maxVertsPerPoly, *polys) ||
      !rcBuildPolyMeshDetail(&ctx, *polys, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *detail)) {
    error = "navigation: the polygon mesh could not be built";
    return false;
  }
  if (polys->npolys == 0) {
    error = "navigation: the geometry has no walkable polygon";
    return false;
  }
  // Every walkable polygon may be walked by every query (flag 1).
  for (int i = 0; i < polys->npolys; ++i) polys->flags[i] = polys->areas[i] == RC_WALKABLE_AREA ? 1 : 0;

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
  mesh_params.tileWidth = polys->bmax[0] - polys->bmin[0];
  mesh_params.tileHeight = polys->bmax[2] - polys->bmin[2];
  mesh_params.maxTiles = 1;
  mesh_params.maxPolys = polys->npolys;
  Owned<dtNavMesh> mesh(dtAllocNavMesh());
  dtTileRef ref = 0;
  if (!mesh || dtStatusFailed(mesh->init(&mesh_params)) ||
      dtStatusFailed(mesh->addTile(data, size, 0, 0, &ref))) {
    dtFree(data);
    error = "navigation: the tile was refused by its mesh";
    return false;
  }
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
  mesh.reset();
  dtFree(data);
  return true;
}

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
      const int a = z * row + x, b = a + 1, c = a + row, d = c + 1;
      // Counter-clockwise seen from above (y up): a, c, b and b, c, d.
      g.triangles.insert(g.triangles.end(), {a, c, b, b, c, d});
    }
  return g;
}

}  // namespace vexa::pack
