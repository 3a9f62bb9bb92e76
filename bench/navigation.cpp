// A path query on a navigation mesh of a 100 x 100 unit grid with a 20 x 20
// obstacle in its middle, corner to corner around the obstacle: a Wren
// script calling `Recast.get_path` against its peer, the same Detour calls
// made directly from C++ on the same mesh (nearest polygons, the corridor,
// then the walk along it in steps of 2 units: straight-path corners,
// moveAlongSurface, the corridor fix-up and the surface height).
// Target: the script's query within 1.1x of the peer's.
#include <benchmark/benchmark.h>

#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/script_services.h"
#include "tests/support/temp_folder.h"
#include "assets/vexa.assets.h"
#include "script/vexa.script.h"
#include "script/vexa.script.world.navigation.h"
#include "tools/pack/navigation.h"
#include "tools/pack/script_modules.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.runtime.h"

namespace {

// Builds one mesh and runs the same route over it through the script VM and through plain Detour.
// Host makes the mesh bytes, hands them to the script as a file and keeps them in memory, from
// which the peer reads its own mesh. detour_path walks the peer's route, with fixup and shortcut
// renewing the corridor after every step. The two sides are checked against each other by point
// count. These constants must match the literals in kScript, or the queries would differ.
const float kStart[3] = {-45, 0, -45}, kEnd[3] = {45, 0, 45}, kExtents[3] = {2, 4, 2};

// Both bodies are single expressions, so Wren returns their values: load hands back the result of
// load_nav and run the list of points, which Host reads from slot 0.
const char* kScript = R"WREN(
import "vexa: world/recast" for Recast
class Query {
  static load(path) { Recast.load_nav(path) }
  static run() { Recast.get_path([-45, 0, -45], [45, 0, 45], [2, 4, 2]) }
}
)WREN";

struct Host {
  vexa::test::TempFolder folder{"vexa-bench-nav"};
  vexa::pack::Bytes release_bytes;
  vexa::pack::Bytes nav;
  WrenVM* vm = nullptr;
  WrenHandle* query = nullptr;
  WrenHandle* run = nullptr;
  size_t points = 0;

  Host() {
    vexa::test::start_script_services();
    vexa::runtime::set_log_level("warn");
    release_bytes = vexa::pack::write_api_release_parcel();
    vexa::ByteReader reader(release_bytes.data(), release_bytes.size());
    vexa::assets::load_release_parcel(reader);
    std::string error;
    if (!vexa::pack::write_navigation_set(vexa::pack::navigation_plane(100, 40, 40, 60, 60), {}, nav, error)) std::abort();
    const std::string path = folder.file("grid.navset");
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the script loads it.
    std::ofstream(path, std::ios::binary).write((const char*)nav.data(), (std::streamsize)nav.size());
    vexa::script::init();
    vm = vexa::script::get_vm();
    if (wrenInterpret(vm, "bench_navigation", kScript) != WREN_RESULT_SUCCESS) std::abort();
    wrenEnsureSlots(vm, 2);
    wrenGetVariable(vm, "bench_navigation", "Query", 0);
    // The handle keeps the class reachable after slot 0 is overwritten by later calls.
    query = wrenGetSlotHandle(vm, 0);
    WrenHandle* load = wrenMakeCallHandle(vm, "load(_)");
    wrenSetSlotHandle(vm, 0, query);
    wrenSetSlotString(vm, 1, path.c_str());
    if (wrenCall(vm, load) != WREN_RESULT_SUCCESS || !wrenGetSlotBool(vm, 0)) std::abort();
    wrenReleaseHandle(vm, load);
    run = wrenMakeCallHandle(vm, "run()");
    // One query before any timing leaves its list in slot 0, where the next line counts the
    // points.
    script_query();
    points = (size_t)wrenGetListCount(vm, 0);
  }

  ~Host() {
    // Handles belong to the VM, so they are released before shutdown ends it.
    wrenReleaseHandle(vm, run);
    wrenReleaseHandle(vm, query);
    vexa::script::shutdown();
    vexa::test::stop_script_services();
  }

  // A call replaces slot 0 with its result, so the receiver has to be set again each time.
  void script_query() {
    wrenEnsureSlots(vm, 1);
    wrenSetSlotHandle(vm, 0, query);
    if (wrenCall(vm, run) != WREN_RESULT_SUCCESS) std::abort();
  }
};

// --- the peer: Detour called directly --------------------------------------------------

bool near2D(const float* a, const float* b, float r, float h) {
  const float dx = b[0] - a[0], dz = b[2] - a[2];
  return dx * dx + dz * dz < r * r && std::fabs(b[1] - a[1]) < h;
}

// Replaces the start of the corridor with the polygons just crossed, newest first, up to the
// furthest one both lists share. Path A B C D with visited A B C meets at C and becomes C D;
// visited A X meets at A and gives X A B C D. With nothing shared the path stays as it is. An
// overlong result loses its tail.
int fixup(dtPolyRef* path, int npath, int max, const dtPolyRef* visited, int nvisited) {
  int fp = -1, fv = -1;
  for (int i = npath - 1; i >= 0 && fp == -1; --i)
    for (int j = nvisited - 1; j >= 0; --j)
      if (path[i] == visited[j]) {
        fp = i;
        fv = j;
      }
  if (fp == -1) return npath;
  const int req = nvisited - fv, orig = fp + 1 < npath ? fp + 1 : npath;
  int size = npath - orig > 0 ? npath - orig : 0;
  if (req + size > max) size = max - req;
  if (size > 0) std::memmove(path + req, path + orig, size * sizeof(dtPolyRef));
  for (int i = 0; i < req; ++i) path[i] = visited[nvisited - 1 - i];
  return req + size;
}

// Cuts a detour near the start: the furthest of path[2] to path[5] that borders path[0] moves up
// to follow it. If D borders A, then A B C D has cut 3, off 2, and becomes A D.
int shortcut(dtPolyRef* path, int npath, const dtNavMesh& mesh) {
  if (npath < 3) return npath;
  const dtMeshTile* tile = nullptr;
  const dtPoly* poly = nullptr;
  if (dtStatusFailed(mesh.getTileAndPolyByRef(path[0], &tile, &poly))) return npath;
  dtPolyRef neis[16];
  int n = 0;
  for (unsigned k = poly->firstLink; k != DT_NULL_LINK; k = tile->links[k].next)
    if (tile->links[k].ref && n < 16) neis[n++] = tile->links[k].ref;
  int cut = 0;
  for (int i = (npath < 6 ? npath : 6) - 1; i > 1 && !cut; --i)
    for (int j = 0; j < n; ++j)
      if (path[i] == neis[j]) {
        cut = i;
        break;
      }
  if (cut > 1) {
    const int off = cut - 1;
    npath -= off;
    for (int i = 1; i < npath; ++i) path[i] = path[i + off];
  }
  return npath;
}

size_t detour_path(const dtNavMeshQuery& q, std::vector<float>& out) {
  dtQueryFilter filter;
  filter.setIncludeFlags(0xffff);
  filter.setExcludeFlags(0);
  dtPolyRef a = 0, b = 0;
  float pa[3], pb[3];
  q.findNearestPoly(kStart, kExtents, &filter, &a, pa);
  q.findNearestPoly(kEnd, kExtents, &filter, &b, pb);
  dtPolyRef path[256];
  int npath = 0;
  q.findPath(a, b, pa, pb, &filter, path, &npath, 256);
  out.clear();
  // With no corridor, path[0] is unset and there is nothing to walk.
  if (!npath) return 0;
  float pos[3], target[3];
  q.closestPointOnPoly(path[0], kStart, pos, nullptr);
  // Detour may return a partial corridor, so the target is the point nearest kEnd on the last
  // polygon reached.
  q.closestPointOnPoly(path[npath - 1], kEnd, target, nullptr);
  out.insert(out.end(), pos, pos + 3);
  // The cap of 2048 points ends a walk that stops making progress.
  while (npath > 0 && out.size() / 3 < 2048) {
    float corners[9];
    unsigned char flags[3];
    dtPolyRef polys[3];
    int n = 0;
    q.findStraightPath(pos, target, path, npath, corners, flags, polys, &n, 3, 0);
    // Skips corners the walker already stands on, such as its own position, which comes first. The
    // height limit of 1000 makes this in effect a horizontal test.
    int i = 0;
    while (i < n && !(flags[i] & DT_STRAIGHTPATH_OFFMESH_CONNECTION) && near2D(&corners[i * 3], pos, 0.01f, 1000.0f)) ++i;
    if (i >= n) break;
    // Steering at the current height makes d[1] zero, so the step is horizontal; the surface
    // height is put back after the move.
    const float steer[3] = {corners[i * 3], pos[1], corners[i * 3 + 2]};
    const bool end = (flags[i] & DT_STRAIGHTPATH_END) != 0;
    const float d[3] = {steer[0] - pos[0], steer[1] - pos[1], steer[2] - pos[2]};
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const float h = std::sqrt(d[0] * d[0] + d[2] * d[2]);
    float move[3];
    if (end && h < 2.0f) {
      std::memcpy(move, steer, sizeof move);
    } else {
      // Scales the step to 2 units: an offset of (6, 0, 8) has length 10, so the move is (1.2, 0,
      // 1.6). A zero length gives no move.
      for (int k = 0; k < 3; ++k) move[k] = pos[k] + d[k] * (len > 0 ? 2.0f / len : 0);
    }
    float result[3];
    dtPolyRef visited[16];
    int nvisited = 0;
    q.moveAlongSurface(path[0], pos, move, &filter, result, visited, &nvisited, 16);
    // This comes before the height lookup, which needs path[0] to be the polygon now under the
    // walker.
    npath = fixup(path, npath, 256, visited, nvisited);
    npath = shortcut(path, npath, *q.getAttachedNavMesh());
    float y = 0;
    if (dtStatusFailed(q.getPolyHeight(path[0], result, &y))) y = 0;
    result[1] = y;
    std::memcpy(pos, result, sizeof pos);
    // On arrival the exact target is stored in place of the walked position.
    if (end && near2D(pos, steer, 0.01f, 1.0f)) {
      out.insert(out.end(), target, target + 3);
      break;
    }
    out.insert(out.end(), pos, pos + 3);
  }
  return out.size() / 3;
}

void BM_ScriptPath100x100(benchmark::State& state) {
  Host host;
  for (auto _ : state) host.script_query();
  state.counters["points"] = (double)host.points;
}
BENCHMARK(BM_ScriptPath100x100)->Unit(benchmark::kMicrosecond);

void BM_DetourPath100x100(benchmark::State& state) {
  Host host;
  dtNavMesh* mesh = vexa::script::world::nav_mesh_read(host.nav.data(), host.nav.size());
  dtNavMeshQuery* q = dtAllocNavMeshQuery();
  if (!mesh || !q || dtStatusFailed(q->init(mesh, 2048))) std::abort();
  std::vector<float> points;
  size_t n = 0;
  for (auto _ : state) {
    n = detour_path(*q, points);
    benchmark::DoNotOptimize(points.data());
  }
  // Only the number of points is compared, not their coordinates.
  if (n != host.points) state.SkipWithError("the peer's path differs from the script's");
  state.counters["points"] = (double)n;
  dtFreeNavMeshQuery(q);
  dtFreeNavMesh(mesh);
}
BENCHMARK(BM_DetourPath100x100)->Unit(benchmark::kMicrosecond);

}  // namespace
