// Fuzz target: arbitrary bytes as a navigation set file. A file the reader
// takes is queried the way scripts query it (nearest polygons, a path, a ray
// cast), so that tile data that passed the checks is also walked.
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <cstdint>
#include <cstring>

#include "script/vexa.script.world.navigation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dtNavMesh* mesh = vexa::script::world::nav_mesh_read(data, size);
  if (!mesh) return 0;
  dtNavMeshQuery* query = dtAllocNavMeshQuery();
  if (query && dtStatusSucceed(query->init(mesh, 256))) {
    dtQueryFilter filter;
    const float extents[3] = {50, 50, 50};
    const float a[3] = {-3, 0, -3}, b[3] = {3, 0, 3};
    dtPolyRef start = 0, end = 0;
    float pa[3], pb[3];
    // The engine's queries refuse boxes that span too many tiles.
    if (vexa::script::world::nav_search_bounded(*mesh, a, extents)) query->findNearestPoly(a, extents, &filter, &start, pa);
    if (vexa::script::world::nav_search_bounded(*mesh, b, extents)) query->findNearestPoly(b, extents, &filter, &end, pb);
    if (start && end) {
      dtPolyRef corridor[64];
      int count = 0;
      query->findPath(start, end, pa, pb, &filter, corridor, &count, 64);
      if (count > 0) {
        float corners[3 * 16];
        unsigned char flags[16];
        dtPolyRef polys[16];
        int n = 0;
        query->findStraightPath(pa, pb, corridor, count, corners, flags, polys, &n, 16, 0);
        float h = 0;
        query->getPolyHeight(corridor[0], pa, &h);
      }
      dtRaycastHit hit;
      std::memset(&hit, 0, sizeof hit);
      query->raycast(start, pa, pb, &filter, 0, &hit, 0);
    }
  }
  dtFreeNavMeshQuery(query);
  dtFreeNavMesh(mesh);
  return 0;
}
