// The eight-page font's glyph pages, shared by the font shaders: the pages'
// alpha is the glyph coverage.
uniform sampler2D page0;
uniform sampler2D page1;
uniform sampler2D page2;
uniform sampler2D page3;
uniform sampler2D page4;
uniform sampler2D page5;
uniform sampler2D page6;
uniform sampler2D page7;

// Eight u32 per-page values (the font material's input 0xc2430f58), one per
// page slot: the font's value for a slot that holds a page, 0 for a free
// slot. In std140 each element of a uint array takes 16 bytes, as the
// engine's block layout writes them.
layout(std140) uniform FontPagesIn {
  uint page_values_qvvdvtf[8];
} font;

// A glyph whose slot holds no page draws nothing.
bool font_page_missing(int page) {
  return page < 0 || page > 7 || font.page_values_qvvdvtf[page] == 0u;
}

vec4 page_texel(int page, vec2 uv) {
  if (page == 0) return texture(page0, uv);
  if (page == 1) return texture(page1, uv);
  if (page == 2) return texture(page2, uv);
  if (page == 3) return texture(page3, uv);
  if (page == 4) return texture(page4, uv);
  if (page == 5) return texture(page5, uv);
  if (page == 6) return texture(page6, uv);
  return texture(page7, uv);
}
