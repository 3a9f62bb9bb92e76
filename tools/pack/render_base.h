#pragma once
// The engine's base render data, packed into every game: the render pipeline
// (vertex formats and samplers of the draw contexts), the shader library
// `vexa: shaders` and the material bases of the draw contexts. The sources
// (GLSL files and their vx description `base.vx`) live in tools/pack/render_base
// and are carried by the packing library as text.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pack/vexa.pack.h"

namespace vexa::pack {

struct EmbeddedFile {
  const char* path;
  const char* text;
  uint32_t length;
};
extern const EmbeddedFile kRenderBaseFiles[];
extern const uint32_t kRenderBaseFilesCount;

// Appends the base render items and their names (names known only by their
// ID32 get none). False, with a message in `error`, when the description is broken.
bool add_base_render_items(std::vector<Name>& names, std::vector<Item>& items, std::string* error);

// The ID32 of the first image input that the base material basis `basis_id`
// samples (its fragment function's first image block), so that a material
// instance packed for that basis binds its image where the shader reads it;
// 0 for a basis that is not one of the base ones or samples no image.
uint32_t base_basis_image_input(uint32_t basis_id);

}  // namespace vexa::pack
