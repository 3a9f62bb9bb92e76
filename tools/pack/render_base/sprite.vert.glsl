// World sprites: a quad in the sprite's own units (the entity's world matrix
// is in draw.mvp), sheared by the material's skew: x moves by skew.x per unit
// of y and y by skew.y per unit of x.
layout(std140) uniform SpriteIn {
  vec4 bounds;
  vec4 uv_bounds;
  vec2 skew;
  uint rotated;
} sprite;

in vec4 v_in_position;
in vec4 v_in_color;
in vec2 v_in_uv;

out vec4 v_color;
out vec2 v_uv;

void main() {
  vec2 p = v_in_position.xy;
  p += vec2(sprite.skew.x * p.y, sprite.skew.y * p.x);
  v_color = v_in_color;
  v_uv = v_in_uv;
  gl_Position = draw.mvp * vec4(p, v_in_position.z, 1.0);
}
