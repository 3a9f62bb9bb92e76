// OpenGL images: the image type and format tables, texture creation with its
// mip chain, the streaming ring of pixel-unpack buffers, redefine, uploads,
// read-back and mipmap generation. Descriptions past the driver's limits and
// textures the driver refuses make no image; uploads outside the image or
// short of their region are refused. Transfers set a row alignment of 1 around
// themselves, so rows of any byte width (three-channel formats) stay inside
// the caller's buffer, and put back GL's default of 4 afterwards.

#include <cmath>
#include <cstdlib>

#include "render/vexa.render.gl.internal.h"
#include "vexa.log.h"
#include "vexa.names.h"

namespace vexa::render {

namespace {

// stream_index wraps at this count, so a buffer is written again only after the seven others have
// had their turn.
constexpr u32 kStreamBuffers = 8;
constexpr u8 kFlagStream = 0x20;

// Bytes per pixel of a transfer: components of the pixel format times the
// size of the pixel type; a packed type is one word per pixel.
constexpr i32 bpp(GLenum format, GLenum type) {
  // Packed types carry the whole pixel in one unit and are answered before the product: GL_RGB
  // with GL_HALF_FLOAT is 3 * 2 = 6 bytes, depth-stencil as 24 + 8 bits is 4. A pair not listed
  // gives 0, which image_get_bytes refuses to read.
  if (type == GL_UNSIGNED_INT_24_8) return 4;
  if (type == GL_FLOAT_32_UNSIGNED_INT_24_8_REV) return 8;
  const i32 components = (format == GL_RED || format == GL_RED_INTEGER || format == GL_DEPTH_COMPONENT ||
                          format == GL_STENCIL_INDEX) ? 1
                         : (format == GL_RG || format == GL_RG_INTEGER) ? 2
                         : (format == GL_RGB || format == GL_RGB_INTEGER) ? 3
                         : (format == GL_RGBA || format == GL_BGRA || format == GL_RGBA_INTEGER) ? 4 : 0;
  const i32 size = (type == GL_BYTE || type == GL_UNSIGNED_BYTE) ? 1
                   : (type == GL_SHORT || type == GL_UNSIGNED_SHORT || type == GL_HALF_FLOAT) ? 2
                   : (type == GL_INT || type == GL_UNSIGNED_INT || type == GL_FLOAT) ? 4 : 0;
  return components * size;
}

// Computes the byte size from the same pair GL is given, so the table cannot state a size that
// disagrees with its transfer format.
#define F(i, p, t) GLFormat{i, p, t, bpp(p, t)}
// Indexed by the numeric image format, so entries must keep their places; 0, 35 and 36 have no
// internal format. The transfer type is what callers supply, not what GL stores: the R16 and RG16
// entries take 32-bit components, so R16F pixels are 4 bytes in the caller's memory, and
// R11F_G11F_B10F takes three floats, 12 bytes.
const GLFormat kFormats[57] = {
    GLFormat{0, 0, 0, 0},
    F(GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE), F(GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE), F(GL_RGB8_SNORM, GL_RGB, GL_BYTE),
    F(GL_RGB8UI, GL_RGB_INTEGER, GL_UNSIGNED_BYTE), F(GL_RGB8I, GL_RGB_INTEGER, GL_BYTE),
    F(GL_RGB16, GL_RGB, GL_UNSIGNED_SHORT), F(GL_RGB16_SNORM, GL_RGB, GL_SHORT),
    F(GL_RGB16UI, GL_RGB_INTEGER, GL_UNSIGNED_SHORT), F(GL_RGB16I, GL_RGB_INTEGER, GL_SHORT),
    F(GL_RGB16F, GL_RGB, GL_HALF_FLOAT), F(GL_RGB32UI, GL_RGB_INTEGER, GL_UNSIGNED_INT),
    F(GL_RGB32I, GL_RGB_INTEGER, GL_INT), F(GL_RGB32F, GL_RGB, GL_FLOAT),
    F(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE), F(GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE),
    F(GL_RGBA8_SNORM, GL_RGBA, GL_BYTE), F(GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE),
    F(GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE), F(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT),
    F(GL_RGBA16_SNORM, GL_RGBA, GL_SHORT), F(GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT),
    F(GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT), F(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT),
    F(GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT), F(GL_RGBA32I, GL_RGBA_INTEGER, GL_INT),
    F(GL_RGBA32F, GL_RGBA, GL_FLOAT), F(GL_R11F_G11F_B10F, GL_RGB, GL_FLOAT),
    F(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE), F(GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE),
    F(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT),
    F(GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT), F(GL_STENCIL_INDEX8, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE),
    F(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8),
    F(GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV),
    GLFormat{0, GL_RGBA, 0, 0}, GLFormat{0, GL_RGBA, 0, 0},
    F(GL_R8, GL_RED, GL_UNSIGNED_BYTE), F(GL_R8_SNORM, GL_RED, GL_BYTE), F(GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE),
    F(GL_R8I, GL_RED_INTEGER, GL_BYTE), F(GL_RG8, GL_RG, GL_UNSIGNED_BYTE), F(GL_RG8_SNORM, GL_RG, GL_BYTE),
    F(GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE), F(GL_RG8I, GL_RG_INTEGER, GL_BYTE),
    F(GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_INT), F(GL_R16I, GL_RED_INTEGER, GL_INT), F(GL_R16F, GL_RED, GL_FLOAT),
    F(GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_INT), F(GL_RG16I, GL_RG_INTEGER, GL_INT), F(GL_RG16F, GL_RG, GL_FLOAT),
    F(GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT), F(GL_R32I, GL_RED_INTEGER, GL_INT), F(GL_R32F, GL_RED, GL_FLOAT),
    F(GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT), F(GL_RG32I, GL_RG_INTEGER, GL_INT), F(GL_RG32F, GL_RG, GL_FLOAT),
};
#undef F

// Pixel stores of 1 while a transfer runs; GL's default of 4 afterwards.
struct TightRows {
  // With GL's alignment of 4, a row of five RGB8 pixels, 15 bytes, would be stepped over as 16,
  // running past a tightly packed buffer. The alignment is global to the context, so the
  // destructor puts it back at the end of the scope.
  TightRows() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
  }
  ~TightRows() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
  }
};

// A stream buffer holds one whole level 0 of one layer.
constexpr u64 kMaxStreamBytes = 0x7FFFFFFFu;

// Runs before anything is made in GL, both for a new image and for a redefinition, so a refused
// description changes nothing.
bool image_desc_valid(const ImageDesc& d, const ImageLimits& limits) {
  if (const char* problem = image_desc_problem(d, limits)) {
    vexa::log::error("vexa / render / backend / error / gl / image `{}` (type {}, format {}, {} x {} x {}, {} layers) "
                     "is not an image the device makes: {}\n",
                     vexa::names::get_or_unknown(d.id), (u32)d.type, (u32)d.format, d.width, d.height, d.depth,
                     d.layers, problem);
    return false;
  }
  if ((d.flags & kFlagStream) && gl_image_byte_size(d) > kMaxStreamBytes) {
    vexa::log::error("vexa / render / backend / error / gl / image `{}` is too large to be streamed\n",
                     vexa::names::get_or_unknown(d.id));
    return false;
  }
  return true;
}

// Takes the errors GL holds (a few at most: one flag per kind; a lost context
// keeps answering, hence the bound).
void clear_gl_errors() {
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// Makes the texture of a description; 0 when the driver refused it (out of
// memory, or a size it does not take), with nothing left behind.
u32 create_checked_texture(const ImageDesc& d) {
  // Errors left by earlier calls are drained first, or one of them would be blamed on this
  // texture.
  clear_gl_errors();
  u32 texture = gl_create_texture(d);
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    vexa::log::error("vexa / render / backend / error / gl / the driver refused image `{}` ({} x {}, format {}): "
                     "GL error {:#x}\n",
                     vexa::names::get_or_unknown(d.id), d.width, d.height, (u32)d.format, error);
    // glGenTextures has already given a name even when the storage was refused, so the name has to
    // be returned.
    glDeleteTextures(1, &texture);
    clear_gl_errors();
    texture = 0;
  }
  return texture;
}

// line is "create" or "recreate" and only picks the log wording. Each buffer is as big as the
// whole level 0, so the cost is eightfold: 1920 x 1080 in RGBA8 is 8,294,400 bytes a buffer,
// 66,355,200 for the ring.
void create_stream_buffers(GLImage& image, const char* line) {
  glGenBuffers((GLsizei)kStreamBuffers, image.stream_buffers);
  const u64 size = gl_image_byte_size(image.desc);
  const char* name = vexa::names::get(image.desc.id);
  for (u32 i = 0; i < kStreamBuffers; ++i) {
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, image.stream_buffers[i]);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, (GLsizeiptr)size, nullptr, GL_STREAM_DRAW);
    // A buffer left bound to this target would make GL read the pixel pointer of later texture
    // uploads as an offset into it.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    if (line[0] == 'r')
      vexa::log::info("recreate stream pbo {} for image {} = {} at {} bytes\n", i, name ? name : "unknown",
                      image.stream_buffers[i], size);
    else
      vexa::log::info("create stream pbo {} for image {} = {} at {} bytes\n", i, name ? name : "unknown",
                      image.stream_buffers[i], size);
  }
}

void delete_stream_buffers(GLImage& image) {
  // A first name of 0 means the image does not stream; image_update and image_redefine test the
  // same mark. Zeroing the names afterwards keeps it true and makes a second call do nothing.
  if (image.stream_buffers[0] == 0) return;
  glDeleteBuffers((GLsizei)kStreamBuffers, image.stream_buffers);
  for (u32& b : image.stream_buffers) b = 0;
}

}  // namespace

const GLFormat& gl_format(u32 format) { return format <= 56 ? kFormats[format] : kFormats[0]; }

bool gl_format_valid(u32 format) { return image_format_valid(format); }

GLenum gl_image_target(ImageType type) {
  switch (type) {
    case ImageType::image1D: return GL_TEXTURE_1D;
    case ImageType::image1DArray: return GL_TEXTURE_1D_ARRAY;
    case ImageType::image2DArray: return GL_TEXTURE_2D_ARRAY;
    case ImageType::image2DMultisample: return GL_TEXTURE_2D_MULTISAMPLE;
    case ImageType::imageCube: return GL_TEXTURE_CUBE_MAP;
    case ImageType::imageCubeArray: return GL_TEXTURE_CUBE_MAP_ARRAY;
    case ImageType::image3D: return GL_TEXTURE_3D;
    default: return GL_TEXTURE_2D;
  }
}

// Counts the levels from the larger side down to 1: 1024 x 512 gives log2 10 and so 11 levels, 5 x
// 3 gives 2 + 1 = 3 (5, 2, 1). An image without size has 0.
i32 gl_full_chain_levels(i32 width, i32 height) {
  const i32 larger = width > height ? width : height;
  if (larger <= 0) return 0;
  return (i32)std::floor(std::log2((f32)larger)) + 1;
}

u64 gl_image_byte_size(const ImageDesc& d) { return image_byte_size(d); }

// Leaves GL errors for create_checked_texture to collect. The storage is made without contents,
// and the binding of the target on the active unit ends at 0.
u32 gl_create_texture(const ImageDesc& d) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  const GLFormat& f = gl_format((u32)d.format);
  const GLenum target = gl_image_target(d.type);
  glBindTexture(target, texture);
  if (d.type != ImageType::image2DMultisample) {
    // Multisample textures take no sampling parameters.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // GL's default minifying filter wants a mip chain, and a texture with one level would count as
    // incomplete, so both filters are set to plain linear.
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  }
  // levels is a switch more than a count: below 2 there is one level, otherwise the full chain, so
  // 3 on a 256 x 256 image still makes 9.
  const i32 levels = d.levels < 2 ? 1 : gl_full_chain_levels(d.width, d.height);
  const GLint internal = (GLint)f.internal_format;
  for (i32 l = 0; l < levels; ++l) {
    const i32 w = d.width >> l, h = d.height >> l;
    // The shorter side reaches 0 before the longer one, and a level of size 0 would leave the
    // chain incomplete: 8 x 2 goes on as 4 x 1, 2 x 1 and 1 x 1.
    const i32 w1 = w > 0 ? w : 1, h1 = h > 0 ? h : 1;
    switch (d.type) {
      case ImageType::image1D: glTexImage1D(target, l, internal, w1, 0, f.pixel_format, f.pixel_type, nullptr); break;
      case ImageType::image1DArray:
        glTexImage2D(target, l, internal, w1, d.layers, 0, f.pixel_format, f.pixel_type, nullptr);
        break;
      case ImageType::image2D:
        glTexImage2D(target, l, internal, w1, h1, 0, f.pixel_format, f.pixel_type, nullptr);
        break;
      case ImageType::image2DArray:
        // Layers stay the same at each level, whereas the depth of a 3D image halves with it.
        glTexImage3D(target, l, internal, w1, h1, d.layers, 0, f.pixel_format, f.pixel_type, nullptr);
        break;
      case ImageType::image2DMultisample:
        glTexImage2DMultisample(target, d.samples, f.internal_format, w1, h1, GL_TRUE);
        l = levels;  // the multisample storage has one level
        break;
      case ImageType::imageCube:
        // The six face targets are consecutive values starting at positive X.
        for (u32 face = 0; face < 6; ++face)
          glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, l, internal, w1, h1, 0, f.pixel_format, f.pixel_type,
                       nullptr);
        break;
      case ImageType::image3D: {
        const i32 z = d.depth >> l;
        glTexImage3D(target, l, internal, w1, h1, z > 0 ? z : 1, 0, f.pixel_format, f.pixel_type, nullptr);
        break;
      }
      default: break;
    }
  }
  glBindTexture(target, 0);
  return texture;
}

u32 BackendGL::create_image(const ImageDesc& desc) {
  if (!image_desc_valid(desc, image_limits)) return 0;
  // Validity and room in the pool are settled before the texture is made, so neither refusal
  // leaves a GL object to clean up. 0 is the handle of no image.
  if (!images.can_add()) {
    vexa::log::error("vexa / render / backend / error / gl / no image can be made: the image pool is full\n");
    return 0;
  }
  GLImage image;
  image.texture = create_checked_texture(desc);
  if (image.texture == 0) return 0;
  image.desc = desc;
  image.redefined = 1;
  if (desc.flags & kFlagStream) create_stream_buffers(image, "create");
  return images.add(image);
}

void BackendGL::destroy_image(u32 handle) {
  if (handle == 0 || !images.valid(handle)) {
    vexa::log::error("vexa / render / backend / error / gl / destroying an invalid image? {}\n", handle);
    return;
  }
  GLImage& image = images.get(handle);
  // The cached framebuffers of the texture go while its name is still known, and images.remove
  // comes last because image refers into the pool.
  gl_drop_framebuffers_of(*this, image.texture);
  glDeleteTextures(1, &image.texture);
  delete_stream_buffers(image);
  images.remove(handle);
}

bool BackendGL::valid_image(u32 handle) { return handle != 0 && images.valid(handle); }

// Reads level 0 into memory from std::malloc, which the caller has to release with std::free. A
// null result comes with an out_size of 0.
u8* BackendGL::image_get_bytes(u32 handle, u32* out_size) {
  if (out_size) *out_size = 0;
  if (handle == 0 || !images.valid(handle)) {
    vexa::log::error("vexa / render / backend / error / gl / image get bytes on an invalid image? {}\n", handle);
    return nullptr;
  }
  const GLImage& image = images.get(handle);
  const GLFormat& f = gl_format((u32)image.desc.format);
  if (image.desc.type != ImageType::image2D || f.bytes == 0) {
    vexa::log::error("vexa / render / backend / error / gl / image_get_bytes: only image2D type handled right now\n");
    return nullptr;
  }
  const u64 size = gl_image_byte_size(image.desc);
  // out_size is 32 bits wide, so a larger image is refused instead of reporting a truncated size.
  if (size == 0 || size > 0xFFFFFFFFu) return nullptr;
  u8* bytes = static_cast<u8*>(std::malloc((size_t)size));
  if (!bytes) return nullptr;
  TightRows tight;
  glBindTexture(GL_TEXTURE_2D, image.texture);
  glGetTexImage(GL_TEXTURE_2D, 0, f.pixel_format, f.pixel_type, bytes);
  if (out_size) *out_size = (u32)size;
  return bytes;
}

ImageSize BackendGL::image_get_size(u32 handle) {
  if (handle == 0 || !images.valid(handle)) {
    vexa::log::error("vexa / render / backend / error / gl / image get size on an invalid image? {}\n", handle);
    return {0, 0};
  }
  const ImageDesc& d = images.get(handle).desc;
  return {d.width, d.height};
}

ImageDesc BackendGL::image_get_desc(u32 handle) {
  if (handle == 0 || !images.valid(handle)) {
    vexa::log::error("vexa / render / backend / error / gl / image get desc on an invalid image? {}\n", handle);
    return ImageDesc{};
  }
  return images.get(handle).desc;
}

void BackendGL::image_generate_mipmaps(u32 handle) {
  if (handle == 0 || !images.valid(handle)) {
    vexa::log::error("vexa / render / backend / error / gl / replace on an invalid image? {}\n", handle);
    return;
  }
  GLImage& image = images.get(handle);
  const GLenum target = gl_image_target(image.desc.type);
  glBindTexture(target, image.texture);
  glGenerateMipmap(target);
  glBindTexture(target, 0);
  // Generating fills the chain down to 1 x 1 even when the image was made with one level, so the
  // description is brought in line: 256 x 64 now reports 9.
  image.desc.levels = gl_full_chain_levels(image.desc.width, image.desc.height);
}

void BackendGL::image_redefine(u32 handle, const ImageDesc& desc) {
  if (handle == 0 || !images.valid(handle)) return;
  if (!image_desc_valid(desc, image_limits)) return;
  // The image keeps its texture when the driver refuses the new one.
  const u32 texture = create_checked_texture(desc);
  if (texture == 0) return;
  // The new texture already exists at this point, so for a moment both hold memory; in exchange a
  // failure above leaves the image as it was. The handle stays the same, but framebuffers built on
  // the old texture have to go.
  GLImage& image = images.get(handle);
  gl_drop_framebuffers_of(*this, image.texture);
  glDeleteTextures(1, &image.texture);
  image.texture = texture;
  image.desc = desc;
  image.redefined = 1;
  if (image.stream_buffers[0] != 0) {
    // The old ring was sized for the old description, so it cannot be kept.
    delete_stream_buffers(image);
    if (desc.flags & kFlagStream) create_stream_buffers(image, "recreate");
  }
}

void BackendGL::image_update(u32 handle, i32 x, i32 y, i32 width, i32 height, i32 level, i32 layer,
                             const void* pixels, u32 size) {
  if (handle == 0 || !images.valid(handle)) {
    vexa::log::error("vexa / render / backend / error / gl / replace on an invalid image? {}\n", handle);
    return;
  }
  GLImage& image = images.get(handle);
  const ImageDesc& d = image.desc;
  const GLFormat& f = gl_format((u32)d.format);
  if (!pixels) return;
  // The pixels given must cover the region, and the region must lie in the image.
  const u64 needed = (u64)(width > 0 ? width : 0) * (u64)(height > 0 ? height : 0) * (u64)f.bytes;
  const bool streamed = image.stream_buffers[0] != 0;
  if (needed > size) {
    vexa::log::error("vexa / render / backend / error / gl / image update of {} bytes is short of the {} bytes of "
                     "its region\n", size, needed);
    return;
  }
  if (const char* problem = image_region_problem(d, x, y, width, height, level, layer, size)) {
    vexa::log::error("vexa / render / backend / error / gl / image update of ({}, {}) {} x {}, level {}, layer {} "
                     "refused: {}\n", x, y, width, height, level, layer, problem);
    return;
  }
  const GLenum target = gl_image_target(d.type);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(target, image.texture);
  TightRows tight;
  const void* source = pixels;
  if (streamed) {
    // Moving to the next buffer avoids writing one that GL may still be reading for a recent
    // upload, which could stall. Index 7 is followed by 0.
    image.stream_index = (image.stream_index + 1) % kStreamBuffers;
    const u64 capacity = gl_image_byte_size(d);
    const u32 count = size < capacity ? size : (u32)capacity;
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, image.stream_buffers[image.stream_index]);
    glBufferSubData(GL_PIXEL_UNPACK_BUFFER, 0, count, pixels);
    source = nullptr;  // offset 0 of the bound buffer
  }
  // layer means something different by type: the z offset of a one-deep slice for an array, the
  // face added to the positive X target for a cube.
  switch (d.type) {
    case ImageType::image1D: glTexSubImage1D(target, level, x, width, f.pixel_format, f.pixel_type, source); break;
    case ImageType::image2D:
      glTexSubImage2D(target, level, x, y, width, height, f.pixel_format, f.pixel_type, source);
      break;
    case ImageType::image2DArray:
      glTexSubImage3D(target, level, x, y, layer, width, height, 1, f.pixel_format, f.pixel_type, source);
      break;
    case ImageType::imageCube:
      glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + layer, level, x, y, width, height, f.pixel_format,
                      f.pixel_type, source);
      break;
    default: break;
  }
  if (streamed) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glBindTexture(target, 0);
}

}  // namespace vexa::render
