#pragma once
// Writers of the compiled image, atlas and font formats the renderer reads:
//   `VEXAIMAG`  image: type, format, mipmap flag, levels of layers of pixels
//   `VEXAATLS`  atlas: material and image ids, size, 40-byte rectangles
//   `VEXAF0NT`  compiled font: header, 60-byte glyph records, RGBA8 pages

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pack/vexa.pack.h"

namespace vexa::pack {

struct ImageLevelData {
  uint32_t width = 0, height = 0, depth = 1;
  std::vector<Bytes> layers;
};

struct ImageData {
  uint32_t type = 3;     // image2D
  uint32_t format = 14;  // rgba8Unorm
  bool mipmaps = false;
  uint32_t layers = 1;
  std::vector<ImageLevelData> levels;
};

Bytes write_image(const ImageData& image);

struct AtlasRectData {
  uint32_t id = 0;
  float rect[4] = {0, 0, 0, 0};
  float frame[4] = {0, 0, 0, 0};
  uint32_t rotated = 0;
};

Bytes write_atlas(uint32_t material, uint32_t image, float width, float height, const std::vector<AtlasRectData>& rects);

// One glyph record of a compiled font (60 bytes, as in the file).
struct FontGlyphRecord {
  int32_t x = -1, y = -1, page = -1;
  uint32_t glyph_index = 0xFFFFFFFFu;
  int32_t codepoint = 0;
  int32_t width = 0, height = 0;
  float scale_x = 1, scale_y = 1;
  float bearing_x = 0, bearing_y = 0, advance = 0;
  float vert_bearing_x = 0, vert_bearing_y = 0, vert_advance = 0;
};
static_assert(sizeof(FontGlyphRecord) == 60);

struct FontPageData {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes, RGBA, top row first
};

struct FontFileData {
  float pixel_range = 0, line_height = 0, em_size = 0;
  int32_t cell_width = 0, cell_height = 0;
  std::vector<FontGlyphRecord> glyphs;
  std::vector<FontPageData> pages;
};

// False (out untouched) when a page's pixels do not match its size or the
// file would not fit the format's 32-bit lengths.
bool write_font_bytes(const FontFileData& font, Bytes& out);
// Writes the file whole or not at all (a temporary beside it, then renamed).
bool write_font_file(const FontFileData& font, const std::string& path);

}  // namespace vexa::pack
