// Solid shapes of the draw contexts: position, colour, uv and extra per vertex.
in vec4 v_in_position;
in vec4 v_in_color;
in vec2 v_in_uv;
in vec4 v_in_extra;

out vec4 v_color;
out vec2 v_uv;

void main() {
  v_color = v_in_color;
  v_uv = v_in_uv;
  gl_Position = draw.mvp * vec4(v_in_position.xyz, 1.0);
}
