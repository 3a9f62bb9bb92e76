// Writes the navigation set of a top-down 2D level made of square tiles.
//
//   navset-from-tiles <map.txt> <tile size> <agent radius> <out.navset> [floor]
//
// The map is text: one line a row of tiles, its first line the top row; a
// character of `floor` (".", unless given) is a floor tile and any other
// character (or a line too short to reach a column) a wall. The rows of a
// tile text's layer serve as they are: name the legend's characters that
// are floor (the tile text's "." is an empty cell, a wall here). Tile (column, row), rows counted up from the last line,
// covers x from column * size to (column + 1) * size and y from row * size to
// (row + 1) * size, as a tile map stands in its entity. The navigation mesh
// is y up: the 2D point (x, y) is the navigation point [x, 0, y], so the
// floor lies flat at height 0 and the 2D y is the mesh's z.
//
// The writer's settings are lengths in the level's units, and its defaults
// suit a level measured in metres; they are set here from the tile size and
// the agent's radius (half the width of what walks the level).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/pack/navigation.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "navset-from-tiles: %s\n", message.c_str());
  return 1;
}

// A positive finite number, or 0.
float positive(const char* text) {
  char* end = nullptr;
  const float v = std::strtof(text, &end);
  return end != text && *end == 0 && std::isfinite(v) && v > 0 ? v : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6)
    return fail("usage: navset-from-tiles <map.txt> <tile size> <agent radius> <out.navset> [floor characters]");
  const std::string floor = argc == 6 ? argv[5] : ".";
  if (floor.empty()) return fail("the floor characters are at least one character");
  std::ifstream in(argv[1]);
  if (!in) return fail(std::string("cannot read ") + argv[1]);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  const float size = positive(argv[2]), radius = positive(argv[3]);
  if (size == 0 || radius == 0) return fail("the tile size and the agent radius are numbers above 0");

  // The corners of every tile, shared by neighbours: (column, row) at x =
  // column * size, z = row * size.
  size_t columns = 0;
  for (const std::string& line : lines) columns = line.size() > columns ? line.size() : columns;
  const size_t rows = lines.size();
  vexa::pack::NavigationGeometry level;
  for (size_t row = 0; row <= rows; ++row)
    for (size_t column = 0; column <= columns; ++column)
      level.vertices.insert(level.vertices.end(), {(float)column * size, 0.0f, (float)row * size});
  const int across = (int)columns + 1;
  size_t floors = 0;
  for (size_t row = 0; row < rows; ++row) {
    const std::string& line = lines[rows - 1 - row];
    for (size_t column = 0; column < line.size(); ++column) {
      if (floor.find(line[column]) == std::string::npos) continue;
      const int a = (int)(row * across + column), b = a + 1, c = a + across, d = c + 1;
      // Walkable ground faces up (+y): counter-clockwise seen from above,
      // which in the 2D view (x right, y up) is clockwise.
      level.triangles.insert(level.triangles.end(), {a, c, b, b, c, d});
      ++floors;
    }
  }

  if (floors == 0) return fail(argv[1] + std::string(": no tile of the map is floor (the floor characters: \"") + floor + "\")");

  vexa::pack::NavigationSettings settings;
  settings.cell_size = size / 8;                         // eight voxels across a tile
  settings.cell_height = settings.cell_size / 2;         // the floor is flat: any height will do
  settings.agent_radius = radius;                        // the mesh keeps this far from every wall
  settings.agent_height = size;                          // no ceilings in a 2D level
  settings.agent_climb = settings.cell_height;
  settings.max_edge_length = 40 * settings.cell_size;    // as the defaults: 40 voxels
  // The other settings count voxels, and keep their defaults.

  vexa::pack::Bytes bytes;
  std::string error;
  if (!vexa::pack::write_navigation_set(level, settings, bytes, error)) return fail(argv[1] + std::string(": ") + error);
  // Written beside the target and then renamed over it: the file is whole or absent.
  const std::string out = argv[4], part = out + ".part";
  {
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    if (!file.flush()) {
      std::error_code ignored;
      std::filesystem::remove(part, ignored);
      return fail("cannot write " + part);
    }
  }
  std::error_code renamed;
  std::filesystem::rename(part, out, renamed);
  if (renamed) return fail("cannot write " + out + ": " + renamed.message());
  std::printf("navset-from-tiles: %s: %zu x %zu tiles, %zu of floor, %zu bytes\n", out.c_str(), columns, rows, floors,
              bytes.size());
  return 0;
}
