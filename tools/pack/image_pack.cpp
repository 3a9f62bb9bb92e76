// Image decoding, mip chains and atlas packing of the packing tool.

#include "tools/pack/image_pack.h"

#include <stb_image.h>

#include <cstring>

#include "tools/pack/render_base.h"
#include "tools/pack/render_formats.h"
#include "vexa.types.h"  // hash32
#include "vx/array.h"
#include "vx/memory.h"
#include "vx/packer.h"

namespace vexa::pack {

bool decode_image(const Bytes& file, DecodedImage& out, std::string& error) {
  if (file.empty() || file.size() > 0x7FFFFFFF) {
    error = "empty or oversized image file";
    return false;
  }
  int w = 0, h = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(file.data(), (int)file.size(), &w, &h, &channels, 4);
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    error = std::string("cannot decode image: ") + (reason ? reason : "unknown");
    return false;
  }
  out.width = w, out.height = h;
  out.rgba.assign(pixels, pixels + (size_t)w * h * 4);
  stbi_image_free(pixels);
  return true;
}

Bytes image_item(const DecodedImage& image, bool mipmaps) {
  ImageData data;
  ImageLevelData level{(uint32_t)image.width, (uint32_t)image.height, 1, {image.rgba}};
  data.levels.push_back(level);
  while (mipmaps && (level.width > 1 || level.height > 1)) {
    const uint32_t w = level.width > 1 ? level.width / 2 : 1, h = level.height > 1 ? level.height / 2 : 1;
    std::vector<uint8_t> next((size_t)w * h * 4);
    const std::vector<uint8_t>& src = level.layers[0];
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
          uint32_t sum = 0, n = 0;
          for (uint32_t dy = 0; dy < 2; ++dy)
            for (uint32_t dx = 0; dx < 2; ++dx) {
              const uint32_t sx = x * 2 + dx, sy = y * 2 + dy;
              if (sx >= level.width || sy >= level.height) continue;
              sum += src[((size_t)sy * level.width + sx) * 4 + c], ++n;
            }
          next[((size_t)y * w + x) * 4 + c] = (uint8_t)((sum + n / 2) / n);
        }
    level = {w, h, 1, {std::move(next)}};
    data.levels.push_back(level);
  }
  return write_image(data);
}

bool pack_atlas(const std::vector<AtlasSprite>& sprites, uint32_t material_id, uint32_t image_id, Bytes& image_out,
                Bytes& atlas_out, std::string& error) {
  // The engine's rectangle packer, each sprite keeping one pixel clear to its
  // right and below; the smallest square from 64 to 8192 that takes them all.
  vx::MallocAllocator allocator;
  for (int size = 64; size <= 8192; size *= 2) {
    vx::Array<vx::rect_pack::PackRect> rects(allocator);
    for (size_t i = 0; i < sprites.size(); ++i) {
      vx::rect_pack::PackRect r;
      r.w = (float)sprites[i].image.width;
      r.h = (float)sprites[i].image.height;
      r.user = i;
      vx::array::push_back(rects, r);
    }
    const int32_t bin[2] = {size, size};
    int32_t used[2] = {0, 0};
    if (vx::rect_pack::pack(rects, bin, 1, false, used) != (int32_t)sprites.size()) continue;
    DecodedImage atlas;
    atlas.width = atlas.height = size;
    atlas.rgba.assign((size_t)size * size * 4, 0);
    std::vector<AtlasRectData> out;
    for (const vx::rect_pack::PackRect& placed : rects) {
      const DecodedImage& img = sprites[placed.user].image;
      const int rx = (int)placed.x, ry = (int)placed.y;
      for (int y = 0; y < img.height; ++y)
        std::memcpy(&atlas.rgba[((size_t)(ry + y) * size + rx) * 4], &img.rgba[(size_t)y * img.width * 4],
                    (size_t)img.width * 4);
      AtlasRectData rect;
      rect.id = vexa::hash32(sprites[placed.user].name);
      const float box[4] = {(float)rx, (float)ry, (float)img.width, (float)img.height};
      std::memcpy(rect.rect, box, sizeof(box));
      const float frame[4] = {0, 0, (float)img.width, (float)img.height};
      std::memcpy(rect.frame, frame, sizeof(frame));
      out.push_back(rect);
    }
    image_out = image_item(atlas, false);
    atlas_out = write_atlas(material_id, image_id, (float)size, (float)size, out);
    return true;
  }
  error = "the atlas images do not fit an 8192x8192 image";
  return false;
}

Bytes atlas_material(uint32_t basis_id, uint32_t material_id, uint32_t image_id) {
  // An image input element is three words: bind (non-zero: sampled), the
  // sampler state's name and the image asset id, looked up when the instance
  // loads (images load before materials).
  constexpr uint32_t kImageInputType = 14;
  MaterialInputValue image;
  // The input the basis samples when it is a base one; "image.image" (the
  // image quads' input) for any other.
  const uint32_t base_input = base_basis_image_input(basis_id);
  image.name = base_input ? base_input : vexa::hash32("image.image");
  image.type = kImageInputType;
  image.count = 0;
  image.words = {1u, vexa::hash32("vexa: sampler/linear"), image_id};
  // Stencil references as a new material has them (511 each); the source is the instance itself.
  return write_material_instance(basis_id, material_id, 511, 511, {image});
}

}  // namespace vexa::pack
