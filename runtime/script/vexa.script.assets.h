#pragma once
// The engine half of the script module "vexa: assets": the resolver of the
// classes `Assets` and `Strings`, the information Map of an asset record, and
// the font-compile jobs that `Assets.compile_fonts` runs on the task
// scheduler. Main thread, except the font jobs.
#include <cstdint>

#include "script/vm/wren.h"
#include "vx/array.h"

namespace vexa::assets {
struct DBItem;
}

namespace vexa::script::assets {

// The binding for (class, signature) of "vexa: assets"; null for anything
// else. The static flag does not matter.
WrenForeignMethodFn bind_method(WrenVM* vm, const char* class_name, bool is_static, const char* signature);

// Builds the information Map of `item` in `slot` (keys and values through the
// two slots above it, which the caller has ensured): id, asset, path, ext,
// subtype, prefix and meta_uuid as Strings; null for the empty record.
void push_asset_info(WrenVM* vm, int slot, const vexa::assets::DBItem& item);

// One font of a compile_fonts call, filled on the main thread and compiled by
// one task; `result` is written only by that task.
struct FontRange {
  int32_t first = 0;
  int32_t last = 0;
};
struct FontCompileOptions {
  int32_t page_size = 0;
  int32_t glyph_size = 0;
  int32_t pixel_range = 0;
  bool verbose = false;
  bool debug = false;
};
struct FontCompileJob {
  const char* input = nullptr;   // borrowed from the script's String for the call
  const char* output = nullptr;  // likewise
  vx::Array<FontRange> codepoints;
  vx::Array<FontRange> glyph_indices;
  int32_t page_size = 0;
  int32_t glyph_size = 0;
  int32_t pixel_range = 0;
  uint8_t verbose = 0;
  uint8_t debug = 0;
  uint8_t result = 0;
};

// What compiles one font into a compiled font file; true when it was written.
// Called on the task scheduler's workers, several at once.
using FontCompiler = bool (*)(const char* input, const char* output, const FontCompileOptions& options,
                              const vx::Array<FontRange>& codepoints, const vx::Array<FontRange>& glyph_indices);
// The font compiler lives with the packing tools; a program that carries it
// installs it here. Without one every job answers false with a logged error.
void set_font_compiler(FontCompiler compiler);
// The compiler that the development front end uses: the engine executable
// registers the packing library's compiler here at start, and it is
// installed (set_font_compiler) only when the development front end starts,
// so a shipped game's runtime path writes no compiled formats.
void set_development_font_compiler(FontCompiler compiler);
void use_development_font_compiler();

// The task body of compile_fonts: compiles jobs [start, end) of the
// FontCompileJob* array `data`.
void compile_fonts_task(uint32_t start, uint32_t end, uint32_t thread, void* data);

}  // namespace vexa::script::assets
