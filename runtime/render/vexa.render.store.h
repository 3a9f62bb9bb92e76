#pragma once
// The pools of the renderer's images-and-text side: atlases, font faces,
// fonts, font styles and text objects, with the FreeType library that faces
// are opened with. Made on first use by asset_pools and freed by the
// renderer's destroy through destroy_asset_pools.

#include "render/vexa.render.h"

struct FT_LibraryRec_;

namespace vexa::render {

struct Atlas;
struct FontFace;
struct Font;
struct FontStyle;
struct Text;

struct RenderAssets {
  FT_LibraryRec_* freetype = nullptr;
  parray<Atlas*> atlases;
  parray<FontFace*> faces;
  parray<Font*> fonts;
  parray<FontStyle*> styles;
  parray<Text*> texts;
};

RenderAssets& asset_pools(Render* render);
// Frees every text, font, face, style and atlas (the images stay for the image list).
void destroy_asset_pools(Render* render);

}  // namespace vexa::render
