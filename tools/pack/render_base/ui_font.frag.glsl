// The world UI's text: the eight-page font shader, kept to the glyph's clip group.
in vec4 v_color;
in vec2 v_uv;
flat in int v_page;
in vec2 v_mask_uv;
flat in float v_clip_group;
flat in float v_clip_end;

out vec4 out_color;

void main() {
  if (font_page_missing(v_page)) discard;
  if (!ui_in_clip_group(v_mask_uv, v_clip_group, v_clip_end)) discard;
  vec4 texel = page_texel(v_page, v_uv);
  out_color = vec4(v_color.rgb, v_color.a * texel.a);
}
