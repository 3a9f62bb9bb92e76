// Line lists of world geometry (the 3D physics debug drawing): one position
// per vertex (x, y, z, 1) in the geometry's space, every line in one colour,
// green, since the lines carry no colour of their own.
in vec4 v_in_position;

out vec4 v_color;

void main() {
  v_color = vec4(0.0, 1.0, 0.0, 1.0);
  gl_Position = draw.mvp * vec4(v_in_position.xyz, 1.0);
}
