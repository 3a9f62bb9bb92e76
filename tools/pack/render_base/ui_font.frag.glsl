// The world UI's text: the eight-page font shader, kept to the glyph's clip group.
uniform sampler2D page0;
uniform sampler2D page1;
uniform sampler2D page2;
uniform sampler2D page3;
uniform sampler2D page4;
uniform sampler2D page5;
uniform sampler2D page6;
uniform sampler2D page7;

layout(std140) uniform FontPagesIn {
  uint page_values_qvvdvtf[8];
} font;

in vec4 v_color;
in vec2 v_uv;
flat in int v_page;
in vec2 v_mask_uv;
flat in float v_clip_group;

out vec4 out_color;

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

void main() {
  if (v_page < 0 || v_page > 7 || font.page_values_qvvdvtf[v_page] == 0u) discard;
  if (!ui_in_clip_group(v_mask_uv, v_clip_group)) discard;
  vec4 texel = page_texel(v_page, v_uv);
  out_color = vec4(v_color.rgb, v_color.a * texel.a);
}
