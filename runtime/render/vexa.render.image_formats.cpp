// Image formats and the checks every device makes before it defines or
// uploads an image: the bytes per pixel of each format as its pixels are
// transferred, the level count of a description, and what makes a description
// or an update region unfit (sizes past the device's limits, regions outside
// the image, pixels short of their region).

#include "render/vexa.render.types.h"

#include <cmath>

namespace vexa::render {

namespace {

// Bytes per pixel of formats 0 to 56: components of the transfer's pixel
// format times the size of its pixel type. The 16-bit one- and two-channel
// formats (45 to 50) transfer 32-bit components; the packed depth-stencil
// formats transfer one 4- or 8-byte word; 35 and 36 are not formats.
constexpr u8 kFormatBytes[57] = {
    0,                                   // 0: unknown
    3,  3,  3,  3,  3,                   // 1-5: rgb8 unorm, srgb, snorm, uint, sint
    6,  6,  6,  6,  6,                   // 6-10: rgb16 unorm, snorm, uint, sint, float
    12, 12, 12,                          // 11-13: rgb32 uint, sint, float
    4,  4,  4,  4,  4,                   // 14-18: rgba8 unorm, srgb, snorm, uint, sint
    8,  8,  8,  8,  8,                   // 19-23: rgba16 unorm, snorm, uint, sint, float
    16, 16, 16,                          // 24-26: rgba32 uint, sint, float
    12,                                  // 27: r11g11b10 float (transferred as rgb floats)
    4,  4,                               // 28-29: bgra8 unorm, srgb
    2,  4,  1,  4,  8,                   // 30-34: depth16, depth32f, stencil8, depth24stencil8, depth32fstencil8
    0,  0,                               // 35-36: not formats
    1,  1,  1,  1,                       // 37-40: r8 unorm, snorm, uint, sint
    2,  2,  2,  2,                       // 41-44: rg8 unorm, snorm, uint, sint
    4,  4,  4,                           // 45-47: r16 uint, sint, float
    8,  8,  8,                           // 48-50: rg16 uint, sint, float
    4,  4,  4,                           // 51-53: r32 uint, sint, float
    8,  8,  8,                           // 54-56: rg32 uint, sint, float
};

i32 larger(i32 a, i32 b) { return a > b ? a : b; }

}  // namespace

u32 image_format_bytes(u32 format) { return format <= 56 ? kFormatBytes[format] : 0; }

bool image_format_valid(u32 format) { return image_format_bytes(format) != 0; }

u64 image_byte_size(const ImageDesc& d) {
  if (d.width <= 0 || d.height <= 0) return 0;
  return (u64)d.width * (u64)d.height * image_format_bytes((u32)d.format);
}

i32 image_level_count(const ImageDesc& d) {
  if (d.levels < 2) return 1;
  const i32 size = larger(d.width, d.height);
  if (size <= 0) return 0;
  return (i32)std::floor(std::log2((f32)size)) + 1;
}

const char* image_desc_problem(const ImageDesc& d, const ImageLimits& limits) {
  const u32 type = (u32)d.type;
  if (type < 1 || type > 8) return "the image type is not one of 1 to 8";
  if (!image_format_valid((u32)d.format)) return "the pixel format is not one of 1 to 56 (but 35 and 36)";
  return image_size_problem(d, limits);
}

const char* image_size_problem(const ImageDesc& d, const ImageLimits& limits) {
  if (d.width < 0 || d.height < 0 || d.depth < 0 || d.layers < 0) return "a size is negative";
  switch (d.type) {
    case ImageType::image1D:
    case ImageType::image1DArray:
      if (d.width > limits.size) return "the width is larger than the device takes";
      break;
    case ImageType::imageCube:
    case ImageType::imageCubeArray:
      if (d.width > limits.size_cube || d.height > limits.size_cube)
        return "a cube face is larger than the device takes";
      if (d.width != d.height) return "cube faces must be square";
      break;
    case ImageType::image3D:
      if (d.width > limits.size_3d || d.height > limits.size_3d || d.depth > limits.size_3d)
        return "a size of the 3D image is larger than the device takes";
      break;
    default:
      if (d.width > limits.size || d.height > limits.size) return "the width or height is larger than the device takes";
      break;
  }
  const bool arrayed = d.type == ImageType::image1DArray || d.type == ImageType::image2DArray ||
                       d.type == ImageType::imageCubeArray;
  if (arrayed && d.layers > limits.layers) return "the image has more layers than the device takes";
  if (d.type == ImageType::image2DMultisample && (d.samples < 1 || d.samples > limits.samples))
    return "the sample count is not one the device takes";
  return nullptr;
}

const char* image_region_problem(const ImageDesc& d, i32 x, i32 y, i32 width, i32 height, i32 level, i32 layer,
                                 u64 size) {
  if (x < 0 || y < 0 || width < 0 || height < 0 || level < 0 || layer < 0)
    return "the region has a negative offset, size, level or layer";
  if (level >= image_level_count(d)) return "the image has no such mip level";
  const i32 level_width = larger(d.width >> level, 1);
  const i32 level_height = d.type == ImageType::image1D ? 1 : larger(d.height >> level, 1);
  if ((i64)x + width > level_width || (i64)y + height > level_height) return "the region lies outside the image";
  if (d.type == ImageType::image2DArray && layer >= d.layers) return "the image has no such layer";
  if (d.type == ImageType::imageCube && layer > 5) return "a cube image has faces 0 to 5";
  // A 1D upload reads one row whatever the height says.
  const u64 rows = d.type == ImageType::image1D ? 1 : (u64)height;
  if ((u64)width * rows * image_format_bytes((u32)d.format) > size) return "the pixels are short of the region";
  return nullptr;
}

}  // namespace vexa::render
