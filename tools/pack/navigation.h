#pragma once
// Writer of navigation set files, the navigation meshes the module "recast"
// loads: a level's walkable triangles are voxelised and built into one
// Detour tile with Recast, and written as
//   u32 magic 0x4D534554 ("TESM" in file order), i32 version 1, i32 tile count,
//   the mesh parameters (origin x, y, z, tile width, tile height as f32;
//   max tiles, max polygons per tile as i32), then per tile: u32 tile
//   reference, i32 data size, the Detour tile data.
#include <string>
#include <vector>

#include "tools/pack/vexa.pack.h"

namespace vexa::pack {

// Triangles of a level: x, y, z per vertex (y up), three vertex indices per
// triangle (counter-clockwise seen from above for walkable ground).
struct NavigationGeometry {
  std::vector<float> vertices;
  std::vector<int> triangles;
};

// The voxel size and the agent the mesh is made for (world units, degrees).
struct NavigationSettings {
  float cell_size = 0.3f;
  float cell_height = 0.2f;
  float agent_height = 2.0f;
  float agent_radius = 0.6f;
  float agent_climb = 0.9f;
  float max_slope = 45.0f;
  float max_edge_length = 12.0f;
  float max_simplification_error = 1.3f;
  int min_region_size = 8;
  int merge_region_size = 20;
  float detail_sample_distance = 6.0f;
  float detail_sample_max_error = 1.0f;
};

// The nav set file of the geometry; false (with `error` set) when the
// geometry is malformed (an index outside the vertices, a vertex that is not
// finite, a triangle without area, no extent across x or z, more than
// 16384 cells a side or 2^24 in all), when a setting is not a finite number,
// is below 0 (voxel sizes: not above 0), counts more than 65535 cells or
// (the region sizes) lies outside 0 to 10000 cells, or when the geometry
// yields no walkable polygon.
bool write_navigation_set(const NavigationGeometry& geometry, const NavigationSettings& settings, Bytes& out,
                          std::string& error);

// A flat square grid plane of `cells` x `cells` unit cells centred on the
// origin at height 0, without the cells of the square [x0, x1) x [z0, z1)
// (grid coordinates, 0 at the plane's -x/-z corner): a level with an obstacle.
NavigationGeometry navigation_plane(int cells, int x0, int z0, int x1, int z1);

}  // namespace vexa::pack
