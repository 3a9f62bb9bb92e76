// World sprites drawn as point sprites, one vertex a sprite: a square in the
// world's x-y plane that an orthographic view without rotation shows as a
// square of whole screen axes. The point takes the square's size in pixels;
// the fragment function finds its place in the square from the pixel's
// window position (the square's corner and side travel with the point), so
// no point coordinates are set up, and it maps that place into the texture
// rectangle. The rasteriser's setup work grows with each output and with
// point coordinates, so there are three flat outputs (two where every point
// is white: SPRITE_POINT_WHITE) and no point coordinates.
// Points are clipped by their centre, and one point outside the clip volume
// sends the whole draw down the rasteriser's slower clipping path: so no
// point leaves it. A square whose centre lies outside the viewport (or within
// half a pixel of its edge) is drawn as a larger point centred on the nearest
// edge pixel, of which the fragment function keeps the square's own pixels;
// a square wholly outside the viewport becomes a one-pixel point at the
// nearest edge pixel whose pixel is dropped. The draw's world matrix is the
// identity (draw.mvp is the view-projection).
layout(std140) uniform SpriteIn {
  vec4 bounds;
  vec4 uv_bounds;
  vec2 skew;
  uint rotated;
} sprite;

in vec4 v_in_position;  // centre x, y, z and side, in world units
in vec4 v_in_color;
in vec4 v_in_uv_rect;   // u at the world's -x side, v at its +y side, u at +x, v at -y

#ifndef SPRITE_POINT_WHITE
flat out vec4 v_color;
#endif
flat out vec4 v_uv_map;  // uv = xy + (place in the square, 0 to 1 right and down) * zw
flat out vec4 v_square;  // left and top in window pixels from the target's top left corner, 1 / side,
                         // and how far beyond the square pixels are kept (see main)

void main() {
  vec4 clip = draw.mvp * vec4(v_in_position.xyz, 1.0);
  vec2 half_size = view.target_region.zw * 0.5;
  vec2 centre = (clip.xy + 1.0) * half_size;  // pixels from the viewport's lower left corner
  float side = v_in_position.w * abs(draw.mvp[0][0]) * half_size.x;
  // The texture at the square's left and right, top (window y up) and bottom.
  vec2 u = draw.mvp[0][0] < 0.0 ? v_in_uv_rect.zx : v_in_uv_rect.xz;
  vec2 v = draw.mvp[1][1] < 0.0 ? v_in_uv_rect.wy : v_in_uv_rect.yw;
  v_uv_map = vec4(u.x, v.x, u.y - u.x, v.y - v.x);
  vec2 inside = clamp(centre, vec2(0.5), 2.0 * half_size - 0.5);
  vec2 shift = inside - centre;
  float h = side * 0.5;
  // The viewport's top left corner in the target, as the device places it.
  vec2 origin = floor(view.target_region.xy);
  vec2 corner = vec2(origin.x + centre.x - h, origin.y + 2.0 * half_size.y - centre.y - h);
  gl_Position = vec4(inside / half_size - 1.0, clip.z, 1.0);
  if (abs(shift.x) > h + 0.5 || abs(shift.y) > h + 0.5) {
    // Nothing of the square shows: a pixel of the viewport, dropped.
    gl_PointSize = 1.0;
    gl_Position.z = 0.0;
    v_square = vec4(3.0e38, 3.0e38, 1.0, 0.0);
#ifndef SPRITE_POINT_WHITE
    v_color = vec4(0.0);
#endif
    return;
  }
  if (shift == vec2(0.0)) {
    // The point is the square: the rasteriser's own edge rules (those of
    // triangles) decide its pixels, as they do the quad's; every pixel is kept.
    gl_PointSize = side;
    v_square = vec4(corner, 1.0 / side, 1.0);
  } else {
    gl_PointSize = side + 2.0 * max(abs(shift.x), abs(shift.y)) + 2.0;
    v_square = vec4(corner, 1.0 / side, 0.0);
  }
#ifndef SPRITE_POINT_WHITE
  v_color = v_in_color;
#endif
}
