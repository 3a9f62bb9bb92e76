// The world UI's shapes and image quads: the draw contexts' 2D vertices,
// whose position is their place on the canvas (y up from its bottom edge; the
// geometry's world matrix places the canvas) and whose extra values hold the
// clip rectangle of their control.
in vec4 v_in_position;
in vec4 v_in_color;
in vec2 v_in_uv;
in vec4 v_in_extra;

out vec4 v_color;
out vec2 v_uv;
out vec2 v_canvas;
flat out vec4 v_clip;

void main() {
  v_color = v_in_color;
  v_uv = v_in_uv;
  v_canvas = v_in_position.xy;
  v_clip = v_in_extra;
  gl_Position = draw.mvp * vec4(v_in_position.xyz, 1.0);
}
