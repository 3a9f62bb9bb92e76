#pragma once
// Images and atlases: the renderer's front for backend images (made from a
// description, from pixels or from a compiled `VEXAIMAG` item, reloaded in
// place) and atlases (a material and an image with named rectangles, from
// `VEXAATLS` items or built one rectangle at a time). Every image made here
// is kept in the renderer's image list so that destroy frees it.
//
// A stale atlas handle, or a rectangle id added twice, is logged and the
// operation does nothing (getters give zeros or false).
//
// The compiled readers check every count and length against the item's bytes
// and the fixed capacities (32 levels, 32 layers per level), and that every
// layer holds its whole level in the image's pixel format: a damaged item is
// refused whole with a logged error and handle 0. A description the device
// refuses (past its limits) makes no image: handle 0, nothing in the list.

#include "render/vexa.render.h"

namespace vexa::render {

// Capacities of a compiled image.
inline constexpr i32 kImageMaxLevels = 32;
inline constexpr i32 kImageMaxLayers = 32;

// One named rectangle; the same 40 bytes in memory and in `VEXAATLS` items.
struct AtlasRect {
  ID32 id = 0;
  f32 rect[4] = {0, 0, 0, 0};   // x, y, width, height of the region
  f32 frame[4] = {0, 0, 0, 0};  // x, y, width, height of the frame
  u32 rotated = 0;
};
static_assert(sizeof(AtlasRect) == 40);

// Rectangles keep their insertion (file) order; a lookup answers the first
// rectangle of an id. `index` maps each id to that rectangle's position, so
// that a lookup takes one hash probe whatever the count. Ids are unique when
// rectangles are added one by one; a compiled item may repeat one
// (`duplicates`), and only then does a removal look for the id's next
// rectangle along the list.
struct Atlas {
  u32 material = 0;
  u32 image = 0;  // 0 for an atlas made by create_atlas
  f32 size[2] = {0, 0};
  vx::Array<AtlasRect> rects;
  vx::Hash<u32> index;
  bool duplicates = false;
};

// --- images ---------------------------------------------------------------------

u32 create_image(Render* render, const ImageDesc& desc);
// A 2D image of one level and layer, filled with the pixels.
u32 create_image_with_pixels(Render* render, const void* pixels, u32 size, u32 width, u32 height, u8 format, ID32 id);
// Builds an image from a `VEXAIMAG` item; 0 (nothing created) for a damaged one.
u32 load_image(Render* render, const u8* bytes, u64 length, ID32 id);
// Redefines an existing image from a `VEXAIMAG` item; false (image untouched) for a damaged one.
bool reload_image(Render* render, u32 image, const u8* bytes, u64 length, ID32 id);
void destroy_image(Render* render, u32 image);
void image_redefine(Render* render, u32 image, const ImageDesc& desc);
void image_update(Render* render, u32 image, i32 x, i32 y, i32 width, i32 height, i32 level, i32 layer,
                  const void* bytes, u32 size);
bool valid_image(Render* render, u32 image);
ImageSize image_get_size(Render* render, u32 image);
void image_generate_mipmaps(Render* render, u32 image);
// Whether every texel of the image is known to have alpha 1: it was made from
// pixels (create_image_with_pixels, load_image, reload_image) of a format
// without alpha or with every alpha byte 255, it has not been redefined or
// updated since, and no render resource names it (a pass could draw into it).
bool image_opaque(Render* render, u32 image);

// --- atlases --------------------------------------------------------------------

u32 create_atlas(Render* render, const f32 size[2], u32 material);
// Builds an atlas from a `VEXAATLS` item whose material and image are in the
// asset store; 0 (nothing created) for a damaged item or a missing asset.
u32 load_atlas(Render* render, const u8* bytes, u64 length);
bool valid_atlas(Render* render, u32 atlas);
void destroy_atlas(Render* render, u32 atlas);
void atlas_get_size(Render* render, u32 atlas, f32 out[2]);
u32 atlas_get_material(Render* render, u32 atlas);
void atlas_rect_add(Render* render, u32 atlas, ID32 id, const f32 frame[4], const f32 rect[4], bool rotated);
bool atlas_rect_remove(Render* render, u32 atlas, ID32 id);
bool atlas_rect_exists(Render* render, u32 atlas, ID32 id);
void atlas_rect_get_rect(Render* render, u32 atlas, ID32 id, f32 out[4]);
void atlas_rect_get_frame(Render* render, u32 atlas, ID32 id, f32 out[4]);
bool atlas_rect_get_rotated(Render* render, u32 atlas, ID32 id);

}  // namespace vexa::render
