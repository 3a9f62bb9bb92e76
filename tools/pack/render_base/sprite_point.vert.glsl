// World sprites drawn as point sprites, one vertex a sprite: a square in the
// world's x-y plane that an orthographic view without rotation shows as a
// square of whole screen axes. The point takes the square's size in pixels,
// and the fragment function maps its coordinates into the texture rectangle.
// Points are clipped by their centre: a square whose centre lies outside the
// viewport (or within half a pixel of its edge) is drawn as a larger point
// centred on the nearest edge pixel, of which the fragment function keeps the
// square's own pixels. The draw's world matrix is the identity (draw.mvp is
// the view-projection).
layout(std140) uniform SpriteIn {
  vec4 bounds;
  vec4 uv_bounds;
  vec2 skew;
  uint rotated;
} sprite;

in vec4 v_in_position;  // centre x, y, z and side, in world units
in vec4 v_in_color;
in vec4 v_in_uv_rect;   // u at the world's -x side, v at its +y side, u at +x, v at -y

flat out vec4 v_color;
flat out vec4 v_uv_map;  // uv = xy + point coordinate * zw
flat out vec4 v_keep;    // the square's point coordinates: left, top, right, bottom

void main() {
  vec4 clip = draw.mvp * vec4(v_in_position.xyz, 1.0);
  vec2 half_size = view.target_region.zw * 0.5;
  vec2 centre = (clip.xy + 1.0) * half_size;  // pixels from the viewport's lower left corner
  float side = v_in_position.w * abs(draw.mvp[0][0]) * half_size.x;
  // The texture at the point's left and right, top (window y up) and bottom.
  vec2 u = draw.mvp[0][0] < 0.0 ? v_in_uv_rect.zx : v_in_uv_rect.xz;
  vec2 v = draw.mvp[1][1] < 0.0 ? v_in_uv_rect.wy : v_in_uv_rect.yw;
  v_color = v_in_color;
  vec2 inside = clamp(centre, vec2(0.5), 2.0 * half_size - 0.5);
  vec2 shift = inside - centre;
  if (shift == vec2(0.0)) {
    v_uv_map = vec4(u.x, v.x, u.y - u.x, v.y - v.x);
    v_keep = vec4(-1.0, -1.0, 2.0, 2.0);
    gl_PointSize = side;
    gl_Position = vec4(clip.xy, clip.z, 1.0);
    return;
  }
  float h = side * 0.5;
  if (abs(shift.x) > h + 0.5 || abs(shift.y) > h + 0.5) {
    // Wholly outside the viewport: nothing to draw.
    gl_PointSize = 1.0;
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    v_uv_map = vec4(0.0);
    v_keep = vec4(0.0);
    return;
  }
  float big = side + 2.0 * max(abs(shift.x), abs(shift.y)) + 2.0;
  // Point coordinates run right in s and down in t from the point's corner.
  vec4 keep = vec4(0.5 + (-shift.x - h) / big, 0.5 + (shift.y - h) / big,
                   0.5 + (-shift.x + h) / big, 0.5 + (shift.y + h) / big);
  vec2 scale = vec2(u.y - u.x, v.y - v.x) / (keep.zw - keep.xy);
  v_uv_map = vec4(vec2(u.x, v.x) - keep.xy * scale, scale);
  v_keep = keep;
  gl_PointSize = big;
  gl_Position = vec4(clip.xy + shift / half_size, clip.z, 1.0);
}
