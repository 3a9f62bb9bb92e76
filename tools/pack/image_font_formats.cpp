// Writers of `VEXAIMAG`, `VEXAATLS` and `VEXAF0NT` items.

#include "tools/pack/image_font_formats.h"

#include <cstdio>
#include <filesystem>

namespace vexa::pack {

// Serializes images, atlases and fonts into byte buffers by appending fields in a fixed order
// behind an eight-character tag. Lists carry their count and pixel blocks their byte length in
// front, so the order of the writes is the format itself. The image and atlas writers take their
// input as given, while the font writer checks its page sizes before it emits anything, and its
// bytes reach the disk through a temporary file.
Bytes write_image(const ImageData& image) {
  ByteWriter w;
  w.raw(std::string_view("VEXAIMAG"));
  w.u32(image.type);
  w.u32(image.format);
  w.u32(image.mipmaps ? 1 : 0);
  w.i32((int32_t)image.levels.size());
  w.u32(image.layers);
  for (const ImageLevelData& level : image.levels) {
    w.u32(0);
    w.u32(level.width);
    w.u32(level.height);
    w.u32(level.depth);
    w.i32((int32_t)level.layers.size());
    for (const Bytes& layer : level.layers) {
      w.i32((int32_t)layer.size());
      w.raw(layer);
    }
  }
  return w.bytes;
}

Bytes write_atlas(uint32_t material, uint32_t image, float width, float height,
                  const std::vector<AtlasRectData>& rects) {
  ByteWriter w;
  w.raw(std::string_view("VEXAATLS"));
  w.u32(material);
  w.u32(image);
  w.f32(width);
  w.f32(height);
  w.i32((int32_t)rects.size());
  for (const AtlasRectData& r : rects) {
    w.u32(r.id);
    for (float v : r.rect) w.f32(v);
    for (float v : r.frame) w.f32(v);
    w.u32(r.rotated);
  }
  return w.bytes;
}

bool write_font_bytes(const FontFileData& font, Bytes& out) {
  // The 44 header bytes are the tag (8), three floats, the glyph count, two cell sizes, a 64-bit
  // glyph byte length and the page count. Two glyphs and one 2x2 page give 44 + 120 + 16 + 16 =
  // 196.
  uint64_t total = 44 + 60ull * font.glyphs.size();
  for (const FontPageData& page : font.pages) {
    // Page lengths are 64-bit in the file but a page must fit one 32-bit upload.
    const uint64_t length = (uint64_t)page.width * page.height * 4;
    if (length != page.pixels.size() || length > 0xFFFFFFFFull) return false;
    total += 16 + length;
  }
  if (total > 0xFFFFFFFFull) return false;
  ByteWriter w;
  w.bytes.reserve(total);
  w.raw(std::string_view("VEXAF0NT"));
  w.f32(font.pixel_range);
  w.f32(font.line_height);
  w.f32(font.em_size);
  w.u32((uint32_t)font.glyphs.size());
  w.i32(font.cell_width);
  w.i32(font.cell_height);
  w.u64(60ull * font.glyphs.size());
  w.u32((uint32_t)font.pages.size());
  // Records are copied straight from memory, so the member order of FontGlyphRecord is the file's
  // layout.
  if (!font.glyphs.empty()) w.raw(font.glyphs.data(), 60 * font.glyphs.size());
  for (const FontPageData& page : font.pages) {
    w.u32(page.width);
    w.u32(page.height);
    w.u64((uint64_t)page.width * page.height * 4);
    w.raw(page.pixels.data(), page.pixels.size());
  }
  out = std::move(w.bytes);
  return true;
}

bool write_font_file(const FontFileData& font, const std::string& path) {
  Bytes bytes;
  if (!write_font_bytes(font, bytes)) return false;
  const std::string temp = path + ".partial";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may only reach the disk on closing, so a failed close counts as a failed write.
  const bool closed = std::fclose(f) == 0;
  std::error_code ec;
  if (!written || !closed) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
}

}  // namespace vexa::pack
