#pragma once
// Plain render types shared by the renderer, its backends and the packing tools:
//   ImageDesc, ImageType, ImageFormat   what an image is made from
//   ImageLimits, image_*_problem        the sizes a device takes; checks of descriptions and regions
//   VertexAttribute, VertexFormat       attribute slots of a material basis
//   SamplerState                        filtering and wrapping of a sampler
//   DepthStencilState, StencilFace      fixed depth and stencil settings
//   BlendState                          colour mask and blending
//   ShaderFunctionRef                   {library, function} pair
//   MaterialInputType, MaterialInput    typed material input values
//   ImageBinding, InputBufferSlice      image elements and buffer bindings
//   MaterialBasisDesc, RenderStateDesc  what a basis and its render state are made from
// Limits: kVertexSlots, kMaxLayers, kMaterialInputs, kMaxSharedBlocks, kMaxLayerBases.

#include <cstdint>

#include "vexa.types.h"

namespace vexa::render {

inline constexpr u32 kVertexSlots = 16;
inline constexpr u32 kMaxLayers = 32;
inline constexpr u32 kMaterialInputs = 64;
inline constexpr u32 kMaxSharedBlocks = 64;
inline constexpr u32 kMaxLayerBases = 4;
// Stencil reference value meaning "unset" (applied as 0).
inline constexpr u32 kStencilUnset = 511;

struct DrawableSize {
  i32 width = 0;
  i32 height = 0;
};

struct ImageSize {
  i32 width = 0;
  i32 height = 0;
};

enum class ImageType : u32 {
  none = 0, image1D = 1, image1DArray = 2, image2D = 3, image2DArray = 4, image2DMultisample = 5,
  imageCube = 6, imageCubeArray = 7, image3D = 8,
};

// Pixel formats; the values are those of the compiled image files.
enum class ImageFormat : u8 { unknown = 0, rgb8Unorm = 1, rgb8UnormSrgb = 2, rgba8Unorm = 14, rgba8UnormSrgb = 15 };
// Older name of the format enumeration, kept for the platform layer's cursor code.
using PixelFormat = ImageFormat;

struct ImageDesc {
  ID32 id = hash32("Image");
  ImageType type = ImageType::none;
  ImageFormat format = ImageFormat::unknown;
  i32 width = 1;
  i32 height = 1;
  i32 depth = 1;
  i32 levels = 1;
  i32 layers = 1;
  i32 samples = 1;
  u8 flags = 0x01;
};

// The largest images a device makes, read from the driver at start-up; the
// values here are the null device's.
struct ImageLimits {
  i32 size = 16384;       // width and height of 1D, 2D and array images
  i32 size_3d = 2048;     // width, height and depth of 3D images
  i32 size_cube = 16384;  // width and height of cube faces
  i32 layers = 2048;      // layers of array images
  i32 samples = 8;        // samples of multisample images
};

// Bytes per pixel of a format as its pixels are transferred (uploads,
// streaming, read-back); 0 for a value that is not a format.
u32 image_format_bytes(u32 format);
// Whether a format value names a format that can be made (1 to 56, not 35 or 36).
bool image_format_valid(u32 format);
// Bytes of level 0 of one layer: width x height x bytes per pixel.
u64 image_byte_size(const ImageDesc& desc);
// Levels a description defines: 1 below 2, the full chain from the larger size otherwise.
i32 image_level_count(const ImageDesc& desc);
// What is wrong with a description for a device with these limits, or null
// when nothing is: a type or format that is not one, a negative or too large
// size, too many layers or samples.
const char* image_desc_problem(const ImageDesc& desc, const ImageLimits& limits);
// The size checks of image_desc_problem alone.
const char* image_size_problem(const ImageDesc& desc, const ImageLimits& limits);
// What is wrong with an update of a region of an image, or null when nothing
// is: the region must lie inside the level (1D images have one row), the level
// must be defined, array layers and cube faces must exist, and `size` bytes
// must cover the region in the image's format.
const char* image_region_problem(const ImageDesc& desc, i32 x, i32 y, i32 width, i32 height, i32 level, i32 layer,
                                 u64 size);

struct VertexAttribute {
  ID32 name = 0;
  u8 type = 0;  // 0 = empty slot, 1..21 (see the attribute type table)
  i32 offset = 0;
  i32 buffer_index = 0;
  u32 step = 0;  // 1 = per instance
};

struct VertexFormat {
  VertexAttribute attributes[kVertexSlots] = {};
  i16 strides[kVertexSlots] = {};
};

struct SamplerState {
  ID32 id = 0;
  u8 wrap_r = 0;
  u8 wrap_s = 0;
  u8 wrap_t = 0;
  u8 min_filter = 0;
  u8 mag_filter = 0;
  u8 mip_filter = 0;
};

struct StencilFace {
  u8 fail_op = 0;
  u8 depth_fail_op = 0;
  u8 pass_op = 0;
  u8 compare = 7;
  u32 compare_mask = 0xFFFFFFFFu;
  u32 write_mask = 0xFFFFFFFFu;
  u32 reference = 0;
};

struct DepthStencilState {
  u32 polygon_offset = 0;
  f32 offset_units = 0;
  f32 offset_factor = 0;
  u8 depth_test = 0;
  u8 depth_write = 0;
  u8 depth_compare = 7;
  u8 stencil_test = 0;
  StencilFace stencil_back;
  StencilFace stencil_front;
};

struct BlendState {
  u8 color_mask = 15;
  u8 blend = 0;
  u8 alpha_op = 0;
  u8 color_op = 0;
  u8 alpha_src = 1;
  u8 color_src = 1;
  u8 alpha_dst = 0;
  u8 color_dst = 0;
};

struct ShaderFunctionRef {
  ID32 library = 0;
  ID32 function = 0;
};

enum class MaterialInputType : u32 {
  none = 0, bool1 = 1, bool2 = 2, bool4 = 3, int1 = 4, int2 = 5, int4 = 6, uint1 = 7, uint2 = 8, uint4 = 9,
  float1 = 10, float2 = 11, float4 = 12, mat4 = 13, image = 14,
};

struct ImageBinding {
  u32 image = 0;
  u32 sampler = 0;
  u32 bind = 0;
};

// One named, typed input. `data` holds element_size x max(count, 1) bytes
// owned by the record that holds the input (block, basis or material).
struct MaterialInput {
  ID32 name = 0;
  u32 buffer = 0;
  MaterialInputType type = MaterialInputType::none;
  i32 element_size = 0;
  u32 count = 0;
  u8* data = nullptr;
};

struct InputBufferSlice {
  u32 buffer = 0;
  u32 binding = 0;
  u32 element = 0;
};

struct LayerBasis {
  ID32 layer = 0;
  ID32 basis = 0;
};

// A basis definition. The lists are fixed arrays with their counts, so the
// description is a plain value; the inputs' data are owned by whoever built it
// (see copy_material_desc / free_material_desc).
struct MaterialBasisDesc {
  ID32 vertex_format = 0;
  ShaderFunctionRef vertex;
  ShaderFunctionRef fragment;
  ShaderFunctionRef geometry;
  DepthStencilState depth_stencil;
  u8 color_mask = 15;
  u8 blend = 0;
  u8 alpha_op = 0;
  u8 color_op = 0;
  u8 color_src = 1;
  u8 alpha_src = 1;
  u8 alpha_dst = 0;
  u8 color_dst = 0;
  f32 blend_constant[4] = {0, 0, 0, 0};
  u8 cull = 0;
  u8 front_face = 0;
  u32 layer_count = 0;
  ID32 layers[kMaxLayers] = {};
  u32 input_count = 0;
  MaterialInput inputs[kMaterialInputs] = {};
  u32 shared_block_count = 0;
  u32 shared_blocks[kMaxSharedBlocks] = {};
  u32 layer_basis_count = 0;
  LayerBasis layer_bases[kMaxLayerBases] = {};
};

struct RenderStateDesc {
  VertexFormat vertex_format;
  ShaderFunctionRef vertex;
  ShaderFunctionRef fragment;
  ShaderFunctionRef geometry;
  MaterialBasisDesc basis;  // stored only; its inputs' data pointers are not owned here
  BlendState blend;
};

// Element size of a material input type, 0 for a value outside 1..14.
inline i32 material_input_type_size(MaterialInputType type) {
  switch (type) {
    case MaterialInputType::bool1: case MaterialInputType::int1: case MaterialInputType::uint1:
    case MaterialInputType::float1: return 4;
    case MaterialInputType::bool2: case MaterialInputType::int2: case MaterialInputType::uint2:
    case MaterialInputType::float2: return 8;
    case MaterialInputType::bool4: case MaterialInputType::int4: case MaterialInputType::uint4:
    case MaterialInputType::float4: return 16;
    case MaterialInputType::mat4: return 64;
    case MaterialInputType::image: return 12;
    default: return 0;
  }
}

// The input type named by a shader library's type text ("float4", "image2D", ...), none when unknown.
MaterialInputType material_input_type_from_name(ID32 type_name);

}  // namespace vexa::render
