// One page of a font: every glyph of the draw sits on the page bound as
// `page` (the draw context batches a font's glyphs by page), so a fragment
// reads one texture instead of choosing among eight. The pages' alpha is the
// glyph coverage.
uniform sampler2D page;

// The per-page values, as the eight-page shader reads them. A batch holds
// only glyphs whose slot holds the bound page (the batcher leaves out those
// the eight-page shader would discard), so no fragment reads them: the block
// stays declared so that the material keeps the input the batcher fills.
layout(std140) uniform FontPagesIn {
  uint page_values_qvvdvtf[8];
} font;

in vec4 v_color;
in vec2 v_uv;
flat in int v_page;

out vec4 out_color;

void main() {
  vec4 texel = texture(page, v_uv);
  out_color = vec4(v_color.rgb, v_color.a * texel.a);
}
