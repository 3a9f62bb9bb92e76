// The world UI's text: the eight-page font shader, kept to the clip rectangle
// of the glyph's control.
in vec4 v_color;
in vec2 v_uv;
flat in int v_page;
in vec2 v_canvas;
flat in vec4 v_clip;

out vec4 out_color;

void main() {
  if (font_page_missing(v_page)) discard;
  if (!ui_in_clip(v_canvas, v_clip)) discard;
  vec4 texel = page_texel(v_page, v_uv);
  out_color = vec4(v_color.rgb, v_color.a * texel.a);
}
