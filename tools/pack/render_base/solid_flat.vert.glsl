// Solid shapes of the draw contexts whose triangles are each of one colour:
// the colour of the triangle's last vertex, not interpolated.
in vec4 v_in_position;
in vec4 v_in_color;
in vec2 v_in_uv;
in vec4 v_in_extra;

flat out vec4 v_color;

void main() {
  v_color = v_in_color;
  gl_Position = draw.mvp * vec4(v_in_position.xyz, 1.0);
}
