// Images of the OpenGL device: every format's storage, mip chains, uploads and
// read-back of rows of any byte width, the streaming ring, redefine and the
// answers for stale handles.

#include "tests/render_gl/gl_fixture.h"

namespace gl_test {
namespace {

class Images : public GLTest {
 protected:
  GLint level_param(const GLImage& image, GLenum target, GLint level, GLenum pname) {
    GLint v = -1;
    glBindTexture(target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP : target, image.texture);
    glGetTexLevelParameteriv(target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target, level, pname, &v);
    glBindTexture(target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP : target, 0);
    return v;
  }
};

TEST_F(Images, EveryFormatGetsItsInternalFormat) {
  BackendGL& d = start();
  for (u32 f = 1; f <= 56; ++f) {
    if (f == 35 || f == 36) continue;
    const u32 image = d.create_image(image_desc(ImageType::image2D, (u8)f, 4, 4));
    ASSERT_NE(image, 0u) << f;
    EXPECT_EQ((GLenum)level_param(d.images.get(image), GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT),
              gl_format(f).internal_format)
        << "format " << f;
    d.destroy_image(image);
  }
  // Formats without a GL mapping and types outside the table are refused with a message.
  EXPECT_EQ(d.create_image(image_desc(ImageType::image2D, 35, 4, 4)), 0u);
  EXPECT_EQ(d.create_image(image_desc(ImageType::none, 14, 4, 4)), 0u);
  EXPECT_TRUE(logged("not an image"));
}

TEST_F(Images, EveryTypeGetsItsTargetAndLevels) {
  BackendGL& d = start();
  struct Case {
    ImageType type;
    GLenum target;
  };
  const Case cases[] = {{ImageType::image1D, GL_TEXTURE_1D},           {ImageType::image1DArray, GL_TEXTURE_1D_ARRAY},
                        {ImageType::image2D, GL_TEXTURE_2D},           {ImageType::image2DArray, GL_TEXTURE_2D_ARRAY},
                        {ImageType::imageCube, GL_TEXTURE_CUBE_MAP},   {ImageType::image3D, GL_TEXTURE_3D}};
  for (const Case& c : cases) {
    ImageDesc desc = image_desc(c.type, 14, 16, c.type == ImageType::image1D || c.type == ImageType::image1DArray ? 1 : 16);
    desc.layers = 3;
    desc.depth = 4;
    const u32 image = d.create_image(desc);
    EXPECT_EQ(level_param(d.images.get(image), c.target, 0, GL_TEXTURE_WIDTH), 16) << (int)c.type;
    d.destroy_image(image);
  }
  // A full chain: 256 x 64 and 300 x 200 both have nine levels.
  for (const auto& size : {std::pair{256, 64}, std::pair{300, 200}}) {
    ImageDesc desc = image_desc(ImageType::image2D, 14, size.first, size.second);
    desc.levels = 2;
    const u32 image = d.create_image(desc);
    EXPECT_EQ(level_param(d.images.get(image), GL_TEXTURE_2D, 8, GL_TEXTURE_WIDTH), 1);
    EXPECT_EQ(level_param(d.images.get(image), GL_TEXTURE_2D, 9, GL_TEXTURE_WIDTH), 0);
    d.destroy_image(image);
  }
  const u32 image = d.create_image(image_desc(ImageType::image2D, 14, 1024, 16));
  d.image_generate_mipmaps(image);
  EXPECT_EQ(d.image_get_desc(image).levels, 11);
  d.destroy_image(image);
  // Multisample storage takes the description's sample count.
  GLint max_samples = 1;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  ImageDesc ms = image_desc(ImageType::image2DMultisample, 14, 8, 8);
  ms.samples = max_samples >= 4 ? 4 : max_samples;
  const u32 msi = d.create_image(ms);
  EXPECT_EQ(level_param(d.images.get(msi), GL_TEXTURE_2D_MULTISAMPLE, 0, GL_TEXTURE_SAMPLES), ms.samples);
  d.destroy_image(msi);
}

TEST_F(Images, RowsOfAnyByteWidthUploadAndReadBackWithinTheirBuffers) {
  BackendGL& d = start();
  // 5 x 3 rgb8: rows of 15 bytes, not a multiple of 4.
  for (u8 format : {(u8)1, (u8)14, (u8)28}) {
    const i32 bpp = gl_format(format).bytes;
    const u32 image = d.create_image(image_desc(ImageType::image2D, format, 5, 3));
    std::vector<uint8_t> pixels((size_t)5 * 3 * bpp);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (uint8_t)(i * 7 + 1);
    d.image_update(image, 0, 0, 5, 3, 0, 0, pixels.data(), (u32)pixels.size());
    EXPECT_EQ(image_pixels(image), pixels) << (int)format;
    d.destroy_image(image);
  }
  // A region larger than the bytes given is refused.
  const u32 image = d.create_image(image_desc(ImageType::image2D, 14, 4, 4));
  std::vector<uint8_t> few(8, 255);
  d.image_update(image, 0, 0, 4, 4, 0, 0, few.data(), (u32)few.size());
  EXPECT_TRUE(logged("is short of the 64 bytes of its region"));
  EXPECT_EQ(image_pixels(image), std::vector<uint8_t>(64, 0));
  // bgra8 stores as rgba8: only the channel order of transfers differs.
  const u32 bgra = d.create_image(image_desc(ImageType::image2D, 28, 1, 1));
  const uint8_t one[4] = {10, 20, 30, 40};
  d.image_update(bgra, 0, 0, 1, 1, 0, 0, one, 4);
  glBindTexture(GL_TEXTURE_2D, d.images.get(bgra).texture);
  uint8_t rgba[4] = {};
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  EXPECT_EQ(rgba[0], 30);
  EXPECT_EQ(rgba[2], 10);
  d.destroy_image(bgra);
  d.destroy_image(image);
  // Transfers put back GL's default row alignment.
  GLint unpack = 0;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
  EXPECT_EQ(unpack, 4);
}

TEST_F(Images, StreamedImagesWriteTheirRingInTurn) {
  BackendGL& d = start();
  ImageDesc desc = image_desc(ImageType::image2D, 14, 2, 2);
  desc.flags = 0x21;
  const u32 image = d.create_image(desc);
  EXPECT_EQ(count_logged("create stream pbo"), 8);
  EXPECT_NE(d.images.get(image).stream_buffers[7], 0u);
  std::vector<uint8_t> pixels(16);
  for (int i = 1; i <= 9; ++i) {
    std::fill(pixels.begin(), pixels.end(), (uint8_t)i);
    d.image_update(image, 0, 0, 2, 2, 0, 0, pixels.data(), 16);
    EXPECT_EQ(d.images.get(image).stream_index, (u32)(i % 8));
    EXPECT_EQ(image_pixels(image), pixels);
  }
  GLint unpack_buffer = -1;
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer);
  EXPECT_EQ(unpack_buffer, 0);

  // A redefine without `stream` drops the ring; later updates read client memory.
  ImageDesc plain = image_desc(ImageType::image2D, 14, 3, 1);
  d.image_redefine(image, plain);
  EXPECT_EQ(d.images.get(image).stream_buffers[0], 0u);
  EXPECT_EQ(d.image_get_size(image).width, 3);
  const std::vector<uint8_t> row = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  d.image_update(image, 0, 0, 3, 1, 0, 0, row.data(), 12);
  EXPECT_EQ(image_pixels(image), row);
  // A redefine never adds a ring.
  d.image_redefine(image, desc);
  EXPECT_EQ(d.images.get(image).stream_buffers[0], 0u);
  d.destroy_image(image);
}

TEST_F(Images, ByteSizesLimitsAndRefusals) {
  BackendGL& d = start();
  // The transfer table of the device and the renderer's byte sizes agree for every value.
  for (u32 f = 0; f <= 57; ++f) EXPECT_EQ((u32)gl_format(f).bytes, image_format_bytes(f)) << "format " << f;
  // The limits are the driver's.
  GLint size = 0, layers = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &layers);
  EXPECT_EQ(d.image_limits.size, size);
  EXPECT_EQ(d.image_limits.layers, layers);
  // Past them no texture is made and no handle answers valid.
  for (i32 w : {size + 1, 65536, 1000000000}) {
    log_lines().clear();
    EXPECT_EQ(d.create_image(image_desc(ImageType::image2D, 14, w, w)), 0u) << w;
    EXPECT_TRUE(logged("the width or height is larger than the device takes")) << w;
  }
  // Within them, a texture the driver cannot hold (terabytes) is refused by
  // the driver: no image either.
  ImageDesc vast = image_desc(ImageType::image2DArray, 26, size, size);
  vast.layers = layers;
  log_lines().clear();
  EXPECT_EQ(d.create_image(vast), 0u);
  EXPECT_TRUE(logged("the driver refused image"));
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  // An r8 image takes one byte per pixel: 16 bytes do not cover 256 x 256, a
  // region far outside is refused, and a covered region reads back.
  const u32 r8 = d.create_image(image_desc(ImageType::image2D, 37, 256, 256));
  ASSERT_NE(r8, 0u);
  std::vector<uint8_t> bytes(64, 7);
  log_lines().clear();
  d.image_update(r8, 0, 0, 256, 256, 0, 0, bytes.data(), 16);
  EXPECT_TRUE(logged("image update of 16 bytes is short of the 65536 bytes of its region"));
  d.image_update(r8, 2147483647, 0, 2, 1, 0, 0, bytes.data(), 64);
  EXPECT_TRUE(logged("refused: the region lies outside the image"));
  d.image_update(r8, 0, 0, 4, 4, 1, 0, bytes.data(), 64);
  EXPECT_TRUE(logged("refused: the image has no such mip level"));
  d.image_update(r8, 252, 252, 4, 4, 0, 0, bytes.data(), 16);
  u32 got = 0;
  u8* back = d.image_get_bytes(r8, &got);
  ASSERT_EQ(got, 65536u);
  EXPECT_EQ(back[255 * 256 + 255], 7);
  std::free(back);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  d.destroy_image(r8);
}

TEST_F(Images, StaleHandlesAreAnsweredSafely) {
  BackendGL& d = start();
  const u32 image = d.create_image(image_desc(ImageType::image2D, 14, 2, 2));
  d.destroy_image(image);
  EXPECT_FALSE(d.valid_image(image));
  d.image_redefine(image, image_desc(ImageType::image2D, 14, 4, 4));
  EXPECT_EQ(d.image_get_size(image).width, 0);
  EXPECT_TRUE(logged("image get size on an invalid image? " + std::to_string(image)));
  const ImageDesc desc = d.image_get_desc(image);
  EXPECT_EQ(desc.type, ImageType::none);
  EXPECT_EQ(desc.width, 1);
  EXPECT_EQ(desc.flags, 0x01);
  u32 size = 7;
  EXPECT_EQ(d.image_get_bytes(image, &size), nullptr);
  EXPECT_EQ(size, 0u);
  const uint8_t px[16] = {};
  d.image_update(image, 0, 0, 2, 2, 0, 0, px, 16);
  EXPECT_TRUE(logged("replace on an invalid image?"));
  d.destroy_image(image);
  EXPECT_TRUE(logged("destroying an invalid image?"));
}

}  // namespace
}  // namespace gl_test
