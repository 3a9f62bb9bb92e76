// The packing tool's images: PNG and JPEG files decoded and written as
// compiled images that the renderer loads back pixel for pixel, mip chains,
// and atlases packed from several images.

#include <stb_image_write.h>

#include <cstring>

#include "render/render_fixture.h"
#include "render/vexa.render.images.h"
#include "render/vexa.render.store.h"
#include "tools/pack/image_pack.h"

namespace render_test {
namespace {

namespace pack = vexa::pack;

// Follows images from an encoded file to pixels on the device. Patterns are encoded in memory,
// decode_image turns them back into pixels, and image_item or pack_atlas writes compiled bytes
// that load_image reads. The tests that look just at decoded pixels or at the mip bytes do not
// start the renderer. Offsets into the compiled items are written out by hand, so a change of the
// item layout has to be followed here.
Bytes encode_png(int w, int h, const std::vector<uint8_t>& rgba) {
  Bytes out;
  stbi_write_png_to_func(
      [](void* user, void* data, int size) {
        auto* o = static_cast<Bytes*>(user);
        o->insert(o->end(), (uint8_t*)data, (uint8_t*)data + size);
      },
      &out, w, h, 4, rgba.data(), w * 4);
  return out;
}

std::vector<uint8_t> pattern(int w, int h, int seed) {
  std::vector<uint8_t> px((size_t)w * h * 4);
  // The cast wraps at 256. As 31 is odd, 256 bytes in a row all differ, so shifted pixels show up,
  // and the seed makes images differ from one another.
  for (size_t i = 0; i < px.size(); ++i) px[i] = (uint8_t)(i * 31 + seed * 7);
  return px;
}

class ImagePackTest : public RenderTest {};

TEST_F(ImagePackTest, PngBecomesAnImageWithItsPixels) {
  start();
  const std::vector<uint8_t> px = pattern(5, 3, 1);
  pack::DecodedImage decoded;
  std::string error;
  ASSERT_TRUE(pack::decode_image(encode_png(5, 3, px), decoded, error)) << error;
  ASSERT_EQ(decoded.width, 5);
  ASSERT_EQ(decoded.rgba, px);
  const Bytes item = pack::image_item(decoded, false);
  const u32 image = vexa::render::load_image(render_, item.data(), item.size(), id("png"));
  ASSERT_NE(image, 0u);
  u32 size = 0;
  // The bytes come back in a block that the caller must free; 5 x 3 pixels make 60 bytes.
  u8* back = device_->image_get_bytes(image, &size);
  ASSERT_EQ(size, px.size());
  EXPECT_EQ(0, std::memcmp(back, px.data(), size));
  std::free(back);
}

TEST_F(ImagePackTest, JpegAndBrokenFiles) {
  Bytes jpeg;
  // Alpha is 128 as well, but JPEG stores no alpha, so the decoder has to fill in 255.
  const std::vector<uint8_t> grey(8 * 8 * 4, 128);
  stbi_write_jpg_to_func(
      [](void* user, void* data, int size) {
        auto* o = static_cast<Bytes*>(user);
        // The JPEG writer hands over its output in pieces, so the callback appends to what is
        // already there.
        o->insert(o->end(), (uint8_t*)data, (uint8_t*)data + size);
      },
      &jpeg, 8, 8, 4, grey.data(), 90);
  pack::DecodedImage decoded;
  std::string error;
  ASSERT_TRUE(pack::decode_image(jpeg, decoded, error)) << error;
  EXPECT_EQ(decoded.width, 8);
  // JPEG loses precision, so the grey may be off by a few steps.
  EXPECT_NEAR(decoded.rgba[0], 128, 3);
  EXPECT_EQ(decoded.rgba[3], 255);
  Bytes broken = encode_png(4, 4, pattern(4, 4, 2));
  // Half of the file still begins with the PNG signature, so the failure has to come from the
  // missing rest.
  broken.resize(broken.size() / 2);
  EXPECT_FALSE(pack::decode_image(broken, decoded, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(pack::decode_image(Bytes{}, decoded, error));
}

TEST_F(ImagePackTest, MipChainHalvesDownToOnePixel) {
  pack::DecodedImage img{4, 2, std::vector<uint8_t>(4 * 2 * 4, 0)};
  for (int i = 0; i < 4; ++i) img.rgba[(size_t)i * 4] = 200;  // the top row's red
  const Bytes item = pack::image_item(img, true);
  int32_t levels = 0;
  // The level count stands at byte 20 of the item.
  std::memcpy(&levels, &item[20], 4);
  EXPECT_EQ(levels, 3);  // 4x2, 2x1, 1x1
  // Level 1 starts after level 0 (20 bytes of record, a 4-byte size, 32 bytes of pixels); its red is
  // the mean of 200 and 0.
  const size_t level1 = 28 + 20 + 4 + 32;
  // Level 1 begins at 28 + 20 + 4 + 32 = 84. Within its record the width is at byte 4, the height
  // at 8 and the first pixel at 24.
  uint32_t w = 0, h = 0;
  std::memcpy(&w, &item[level1 + 4], 4), std::memcpy(&h, &item[level1 + 8], 4);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 1u);
  // One pixel of level 1 covers two pixels of 200 and two of 0: 400 / 4 = 100.
  EXPECT_EQ(item[level1 + 24], 100);
}

TEST_F(ImagePackTest, AtlasPlacesEverySpriteWithoutOverlap) {
  start();
  std::vector<pack::AtlasSprite> sprites;
  for (int i = 0; i < 6; ++i) {
    // Sizes run from 10 x 20 to 45 x 15, so the sprites do not fit a grid of equal cells.
    const int w = 10 + i * 7, h = 20 - i;
    sprites.push_back({"s" + std::to_string(i), {w, h, pattern(w, h, i)}});
  }
  Bytes image, atlas;
  std::string error;
  ASSERT_TRUE(pack::pack_atlas(sprites, id("mat"), id("sheet"), image, atlas, error)) << error;
  const u32 img = vexa::render::load_image(render_, image.data(), image.size(), id("sheet"));
  ASSERT_NE(img, 0u);
  u32 size = 0;
  u8* px = device_->image_get_bytes(img, &size);
  const ImageDesc d = vexa::render::image_get_desc(render_, img);
  int32_t count = 0;
  std::memcpy(&count, &atlas[24], 4);
  ASSERT_EQ(count, 6);
  std::vector<vexa::render::AtlasRect> rects((size_t)count);
  // The records are copied raw, so this works while AtlasRect has the item's 40-byte layout.
  std::memcpy(rects.data(), &atlas[28], rects.size() * 40);
  for (size_t a = 0; a < rects.size(); ++a) {
    const auto& r = rects[a];
    // Sprites are found by the hash of their name, so the packer is free to reorder them.
    const auto it = std::find_if(sprites.begin(), sprites.end(), [&](const pack::AtlasSprite& s) { return hash32(s.name) == r.id; });
    ASSERT_NE(it, sprites.end());
    ASSERT_EQ(r.rect[2], (f32)it->image.width);
    // The sprite's rows stand in the atlas at its rectangle.
    for (int y = 0; y < it->image.height; ++y)
      ASSERT_EQ(0, std::memcmp(px + (((size_t)r.rect[1] + y) * d.width + (size_t)r.rect[0]) * 4,
                               &it->image.rgba[(size_t)y * it->image.width * 4], (size_t)it->image.width * 4));
    for (size_t b = a + 1; b < rects.size(); ++b) {
      const auto& q = rects[b];
      // Two rectangles are apart when one ends at or before the other's start in x or y; touching
      // edges are allowed.
      const bool apart = r.rect[0] + r.rect[2] <= q.rect[0] || q.rect[0] + q.rect[2] <= r.rect[0] ||
                         r.rect[1] + r.rect[3] <= q.rect[1] || q.rect[1] + q.rect[3] <= r.rect[1];
      EXPECT_TRUE(apart) << a << " " << b;
    }
  }
  std::free(px);
  // Too large for the biggest atlas.
  std::vector<pack::AtlasSprite> huge{{"big", {9000, 1, std::vector<uint8_t>(9000 * 4, 1)}}};
  EXPECT_FALSE(pack::pack_atlas(huge, 0, 0, image, atlas, error));
}

}  // namespace
}  // namespace render_test
