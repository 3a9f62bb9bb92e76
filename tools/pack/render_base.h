#pragma once
// The engine's base render data, packed into every game: the render pipeline
// (vertex formats and samplers of the draw contexts), the shader library
// `vexa: shaders`, the material bases of the draw contexts, the two
// materials of the navigation debug drawing and the material of the 3D
// physics debug drawing. The sources
// (GLSL files and their vx description `base.vx`) live in tools/pack/render_base
// and are carried by the packing library as text.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pack/assets_parcels.h"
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
// ID32 get none), and the world UI's blank image (kBaseUIBlankImage, below)
// unless `items` already hold an item of its id. False, with a message in
// `error`, when the description is broken.
bool add_base_render_items(std::vector<Name>& names, std::vector<Item>& items, std::string* error);

// The image the world UI binds to the image inputs of an image quad that the
// quad's flags do not choose: one opaque white RGBA8 pixel, known only by the
// ID32 the UI asks for.
inline constexpr uint32_t kBaseUIBlankImage = 0xecf11b36u;

// The ID32 of the first image input that the base material basis `basis_id`
// samples (its fragment function's first image block), so that a material
// instance packed for that basis binds its image where the shader reads it;
// 0 for a basis that is not one of the base ones or samples no image.
uint32_t base_basis_image_input(uint32_t basis_id);
// The world UI's default font, the one its controls draw their text with
// unless given another: DejaVu Sans (Debian's fonts-dejavu-core, read from
// kBaseUIFontFile when the game is packed), printable ASCII and Latin-1,
// compiled as the font and font face artifacts named kBaseUIFontName, whose
// ID32 is the one the UI asks for (0x29db9276). Nothing is added when the
// game packs a font of that name itself. A missing font file is said on
// stderr and the pack goes on without it (the UI then draws no text in its
// default font); false, with a message in `error`, when the file is there
// and does not compile.
//
// Compiling the font takes seconds, so the build compiles it once into a
// cache file (write_base_ui_font_cache; vexa-pack keeps it beside itself as
// kBaseUIFontCache): "VXUIFONT", the FNV-1a 64 hash of the font file it was
// compiled from, then the compiled font. add_base_ui_font takes the compiled
// font from `cache` when that file holds one of the same font file, and
// compiles it otherwise.
inline constexpr const char* kBaseUIFontName = "vexa: font/ui_pqcmdhm";
inline constexpr const char* kBaseUIFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kBaseUIFontCache = "vexa-ui-font.compiled";
bool add_base_ui_font(ReleaseParcel& parcel, std::string* error, const char* file = kBaseUIFontFile,
                      const std::string& cache = "");
// Compiles the font file into the cache file (written whole or not at all).
bool write_base_ui_font_cache(const std::string& cache, std::string* error, const char* file = kBaseUIFontFile);

// The built-in modifier kinds' base data, also packed into every game: each
// `<kind>.modifier.vx` of the base folder holds the block schema of
// `vexa: system/<kind>.modifier` (`block`) and its modifier asset's phase
// entries (`phases`, each { stage phase priority }); `modifier_asset.vx` is
// the schema of modifier assets (block type `modifier_asset`).
//
// Defines the schemas that the block system here lacks (so that scene text
// and modifier assets compile against them) and adds each as a block
// definition artifact of the release parcel, ahead of every other type,
// unless the game's own block definitions name that type.
bool add_base_modifier_schemas(ReleaseParcel& parcel, std::string* error);
// Adds each kind's compiled modifier asset (`vexa: type/modifier.asset`)
// unless the game packs one for that kind itself.
bool add_base_modifier_assets(ReleaseParcel& parcel, std::string* error);

}  // namespace vexa::pack
