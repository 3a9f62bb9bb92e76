// Glyph quads of text: position (w holds the page slot), colour and the
// texture box of the glyph in its page.
in vec4 v_in_position;
in vec4 v_in_color;
in vec2 v_in_uv;

out vec4 v_color;
out vec2 v_uv;
flat out int v_page;

void main() {
  v_color = v_in_color;
  v_uv = v_in_uv;
  v_page = int(v_in_position.w);
  gl_Position = draw.mvp * vec4(v_in_position.xyz, 1.0);
}
