#pragma once
// Navigation meshes for the module "recast" (class `Recast`): the nav set
// file reader, the module's one current mesh and query, and the debug drawer.
//   vexa.script.world.navigation.cpp  reader, queries, path following, drawing
//
// A nav set file: a 40-byte header (magic 0x4D534554, the bytes "TESM";
// version 1; tile count; the mesh parameters: origin x, y, z, tile width and
// height, max tiles, max polygons per tile) and then per tile its reference,
// its data size and the data of a Detour tile. Every tile's data is checked
// (its header, its section sizes against the data size, every index into
// vertices, polygons, detail meshes and the bounding-volume tree, every
// coordinate finite and bounded, a boundary edge on every polygon) before the
// mesh takes it: a file that fails any check is refused whole, and so is a
// file that ends before the tiles its count announces (a short header, tile
// head or tile data). A tile reference or data size of 0 ends the tiles: the
// ones before it make the mesh. Every refusal is logged with its reason.
#include <cstddef>
#include <cstdint>

class dtNavMesh;

namespace vexa::script::world {

inline constexpr uint32_t kNavSetMagic = 0x4D534554u;
inline constexpr int32_t kNavSetVersion = 1;
inline constexpr uint32_t kNavSetHeaderSize = 40;
// The tile sizes a file may give (world units), and the largest tile count
// and polygons per tile it may ask the mesh for.
inline constexpr float kNavMinTileSize = 1e-3f;
inline constexpr float kNavMaxTileSize = 1e8f;
inline constexpr int32_t kNavMaxTiles = 4096;
inline constexpr int32_t kNavMaxPolys = 1 << 16;
// The largest coordinate (in magnitude) of a mesh vertex or a query point:
// squared distances between them stay finite floats.
inline constexpr float kNavMaxCoordinate = 1e8f;

// A mesh made from a nav set file's bytes, or null (refused, with the reason
// logged under `name`, the file's path). The caller frees it with dtFreeNavMesh.
dtNavMesh* nav_mesh_read(const uint8_t* data, size_t size, const char* name = nullptr);
// The same for a file (null when it cannot be read or is refused).
dtNavMesh* nav_mesh_load(const char* path);
// Whether Detour tile data passes the checks above.
bool nav_tile_valid(const uint8_t* data, size_t size);

// The most tiles a search box may span: the mesh visits every tile place in
// the box, so a box much larger than the tiles would take a very long time.
inline constexpr double kNavMaxSearchTiles = 4096;
// Whether the box (centre, half extents) spans at most that many tile places
// of the mesh.
bool nav_search_bounded(const dtNavMesh& mesh, const float center[3], const float extents[3]);

// The material assets of the debug drawing's triangles and lines, carried by
// the engine's base render data.
inline constexpr uint32_t kNavTriangleMaterial = 257506331u;
inline constexpr uint32_t kNavLineMaterial = 681677934u;

// The module's current mesh (null before the first successful load): for
// tests and benchmarks beside Detour.
const dtNavMesh* nav_current_mesh();
// Frees the mesh, the query and the debug drawer (script host shutdown).
void navigation_shutdown();

}  // namespace vexa::script::world
