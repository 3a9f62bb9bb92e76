#pragma once
// Tile maps for the packing library: the `REZODARE` record the engine's tile
// map module reads, and the two texts games author it in: maps of the Tiled
// editor in its JSON map format (`.tmj`, with `.tsj` tilesets), and the `vx`
// tile-map text for games without an editor. Both texts are read with the
// engine's own `vx` reader (which reads JSON). What each reads and refuses is
// listed in the README (Packing a game, Tile maps).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/pack/vexa.pack.h"

namespace vexa::pack {

// A typed value of a visual (the engine's tile value types).
struct TileValueText {
  uint32_t key = 0;
  uint8_t type = 0;  // 1 bool, 2 number, 3 string, 4 id, 6 float2, 7 float3, 8 float4
  bool boolean = false;
  double number = 0;
  uint32_t id = 0;
  float floats[4] = {0, 0, 0, 0};
  std::string text;
};

struct TileSourceText {
  uint32_t id = 0;        // ID32 of the source's name
  uint32_t material = 0;  // ID32 of a material asset
};

struct TileVisualText {
  uint32_t id = 0;
  uint32_t source = 0;
  std::vector<TileValueText> values;
};

struct TileText {
  int16_t x = 0, y = 0;
  float depth = 0;
  uint32_t visual = 0;
  float angle = 0;  // degrees
  bool flip_x = false, flip_y = false;
  float offset[2] = {0, 0};
  // Unset: the visual's "size" is written, which the engine keeps as
  // following the visual.
  bool has_size = false;
  float size[2] = {0, 0};
  float color[4] = {1, 1, 1, 1};
  std::vector<uint32_t> tags;
};

struct TileMapText {
  float grid[2] = {32, 32};
  std::vector<TileSourceText> sources;
  std::vector<TileVisualText> visuals;
  std::vector<TileText> tiles;
};

// The `REZODARE` record of a map.
Bytes write_tile_map(const TileMapText& map);

// An image a Tiled tileset draws from, which the packer adds as the image
// item `image_item` (the file decoded) and, unless the tileset names a
// material item of its own, the material instance `material_item` of the
// map's basis sampling it.
struct TilesetImage {
  std::string tileset;
  std::string file;  // relative to the map file's folder
  std::string image_item;
  std::string material_item;
  bool own_material = true;
};

// Reads a file relative to the map file's folder (external tilesets); false
// when it cannot be read.
using TileFileReader = std::function<bool(const std::string& relative, std::string& out)>;

// A Tiled JSON map into a map text. `name` is the map item's name: tileset
// `t` draws with the material `<name>/<t>.material` (or the material item its
// string property "material" names) from the image item `<name>/<t>.image`.
// False with a reason (naming the layer, tileset or tile) for anything
// refused.
bool read_tmj(const std::string& text, const std::string& name, const TileFileReader& read_file, TileMapText& out,
              std::vector<TilesetImage>& images, std::string& error);

// The `vx` tile-map text into a map text; false with a reason.
bool read_tile_map_vx(const std::string& text, TileMapText& out, std::string& error);

}  // namespace vexa::pack
