#pragma once
// The packing tool's images: PNG and JPEG files decoded to RGBA8 (stb_image)
// and written as `VEXAIMAG` items, with an optional mipmap chain; atlases
// packed from several images with the rectangle packer into one image and a
// `VEXAATLS` item that names each image's rectangle.

#include <string>
#include <vector>

#include "tools/pack/image_font_formats.h"

namespace vexa::pack {

struct DecodedImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// False with a reason for a file stb_image cannot read.
bool decode_image(const Bytes& file, DecodedImage& out, std::string& error);
// One RGBA8 2D image; with `mipmaps` every level down to 1x1 is written (box filter).
Bytes image_item(const DecodedImage& image, bool mipmaps);

struct AtlasSprite {
  std::string name;
  DecodedImage image;
};

// Packs the sprites (1 pixel apart) into the smallest power-of-two square
// that holds them, up to 8192. False with a reason when they do not fit.
bool pack_atlas(const std::vector<AtlasSprite>& sprites, uint32_t material_id, uint32_t image_id, Bytes& image_out,
                Bytes& atlas_out, std::string& error);

// The material instance (`VEXAMATI`) an atlas packed from a basis draws with:
// an instance `material_id` of `basis_id` whose image input (the one a base
// basis samples, "image.image" for any other basis) is bound to the atlas
// image `image_id` through "vexa: sampler/linear".
Bytes atlas_material(uint32_t basis_id, uint32_t material_id, uint32_t image_id);

}  // namespace vexa::pack
