// Samples the glyph's page (the page helpers come first in the source list).
in vec4 v_color;
in vec2 v_uv;
flat in int v_page;

out vec4 out_color;

void main() {
  if (font_page_missing(v_page)) discard;
  vec4 texel = page_texel(v_page, v_uv);
  out_color = vec4(v_color.rgb, v_color.a * texel.a);
}
