// Fuzz target: arbitrary bytes as a compiled font (`VEXAF0NT`). An accepted
// font's page images are all live and its glyph map finds every record.

#include "fuzz/render_fuzz.h"
#include "render/vexa.render.images.h"
#include "render/vexa.render.text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  render_fuzz::Session s(false);
  const std::vector<uint8_t> bytes = render_fuzz::copy(data, size);
  const uint32_t images = s.render->images.size;
  const uint32_t font = vexa::render::create_font(s.render, 5, bytes.data(), bytes.size());
  if (!font) {
    if (s.render->images.size != images) __builtin_trap();  // a refused font makes nothing
    return 0;
  }
  const vexa::render::Font* f = vexa::render::get_font(s.render, font);
  for (uint32_t i = 0; i < f->pages.size; ++i)
    if (!vexa::render::valid_image(s.render, vexa::render::font_get_page_image(s.render, font, (int32_t)i)))
      __builtin_trap();
  for (const vexa::render::FontGlyph& g : f->glyphs)
    if (!vx::hash::has(f->by_glyph_index, g.index)) __builtin_trap();
  return 0;
}
