#pragma once
// The font compiler: turns a TrueType/OpenType file into a compiled font
// (`VEXAF0NT`): glyphs selected by codepoint and glyph-index ranges, their
// outlines rendered as multi-channel signed distance fields with the true
// distance in alpha, one glyph per fixed-size cell on RGBA8 pages. Each
// page's glyphs render in parallel on the task scheduler. A failed compile
// writes nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "script/vexa.script.assets.h"
#include "tools/pack/image_font_formats.h"

namespace vexa::pack {

struct FontCompileOptions {
  int32_t page_size = 512;
  int32_t cell_size = 48;
  int32_t pixel_range = 4;
  bool verbose = false;
  bool debug = false;  // writes each glyph's cell as a PNG beside the output
};

// Both ends included.
struct GlyphRange {
  int32_t first = 0;
  int32_t last = 0;
};

// Compiles the font file at `font_path`; with `face_bytes`, compiles those
// bytes (the file as the caller read it) and `font_path` only names the font
// in messages, so the file is never opened a second time.
bool compile_font(const std::string& font_path, const std::string& output_path, const FontCompileOptions& options,
                  const std::vector<GlyphRange>& codepoints, const std::vector<GlyphRange>& glyph_indices,
                  const std::vector<uint8_t>* face_bytes = nullptr);

// compile_font into a temporary folder of the pack (made from the mkdtemp
// pattern `folder_pattern` and one of the pack's temporary paths while it
// lives, see tools/pack/vexa.pack.h), the compiled font read back into `out`
// and the folder removed. A signal that ends the pack meanwhile removes the
// folder with what is in it.
enum class FontCompileResult { compiled, no_folder, failed };
FontCompileResult compile_font_bytes(const std::string& font_path, const std::string& folder_pattern,
                                     const FontCompileOptions& options, const std::vector<GlyphRange>& codepoints,
                                     const std::vector<GlyphRange>& glyph_indices,
                                     const std::vector<uint8_t>* face_bytes, std::vector<uint8_t>& out);

// compile_font in the form the scripts' `Assets.compile_fonts` runs its jobs
// (vexa::script::assets::FontCompiler): the program that carries the
// development asset database installs it.
bool compile_font_job(const char* input, const char* output, const vexa::script::assets::FontCompileOptions& options,
                      const vx::Array<vexa::script::assets::FontRange>& codepoints,
                      const vx::Array<vexa::script::assets::FontRange>& glyph_indices);

// The page sizes for `glyphs` cells: full pages, then a last page as high as
// the smallest power of two holding its rows. False when there is nothing to
// place, no cell fits a page, or a page's byte length would not fit 32 bits.
bool font_page_sizes(int64_t glyphs, int32_t page_size, int32_t cell_size, std::vector<FontPageData>& pages);

}  // namespace vexa::pack
