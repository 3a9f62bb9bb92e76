// One page of a font: every glyph of the draw sits on the page bound as
// `page` (the draw context batches a font's glyphs by page), so a fragment
// reads one texture instead of choosing among eight. The pages' alpha is the
// glyph coverage.
uniform sampler2D page;

// The per-page values, as the eight-page shader reads them: a glyph whose
// slot holds no page draws nothing.
layout(std140) uniform FontPagesIn {
  uint page_values_qvvdvtf[8];
} font;

in vec4 v_color;
in vec2 v_uv;
flat in int v_page;

out vec4 out_color;

void main() {
  if (v_page < 0 || v_page > 7 || font.page_values_qvvdvtf[v_page] == 0u) discard;
  vec4 texel = texture(page, v_uv);
  out_color = vec4(v_color.rgb, v_color.a * texel.a);
}
