// World sprites drawn as point sprites, one vertex a sprite: a square in the
// world's x-y plane that an orthographic view without rotation shows as a
// square of whole screen axes. The point takes the square's size in pixels;
// the fragment function maps the pixel's window position straight into the
// texture rectangle (uv = xy + window position * zw, one flat output), so no
// point coordinates are set up. The rasteriser's setup work grows with each
// output and with point coordinates, so there are two flat outputs (one where
// every point is white: SPRITE_POINT_WHITE) and no point coordinates.
// Points are clipped by their centre, and one point outside the clip volume
// sends the whole draw down the rasteriser's slower clipping path. So the
// device draws points through the view's viewport widened by
// SPRITE_POINT_MARGIN pixels on every side, its scissor kept to the view:
// a square straddling the view's edge has its centre inside the widened
// viewport and is drawn whole, its pixels outside the view cut by the
// scissor. A square wholly outside the view becomes a one-pixel point on the
// widened viewport's edge, which lies outside the scissor and draws nothing.
// The margin matches kPointMargin (vexa.render.points.cpp), which keeps
// squares small enough for it. The draw's world matrix is the identity
// (draw.mvp is the view-projection).
#define SPRITE_POINT_MARGIN 256.0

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
flat out vec4 v_uv_map;  // uv = xy + (window position from the target's top left) * zw

void main() {
  vec4 clip = draw.mvp * vec4(v_in_position.xyz, 1.0);
  vec2 half_size = view.target_region.zw * 0.5;
  vec2 centre = (clip.xy + 1.0) * half_size;  // pixels from the viewport's lower left corner
  float side = v_in_position.w * abs(draw.mvp[0][0]) * half_size.x;
  const float margin = SPRITE_POINT_MARGIN;
  vec2 inside = clamp(centre, vec2(0.5 - margin), 2.0 * half_size + margin - 0.5);
  gl_Position = vec4((inside + margin) / (half_size + margin) - 1.0, clip.z, 1.0);
  if (inside != centre) {
    // Nothing of the square shows: a pixel outside the view, cut by the scissor.
    gl_PointSize = 1.0;
    gl_Position.z = 0.0;
    v_uv_map = vec4(0.0);
#ifndef SPRITE_POINT_WHITE
    v_color = vec4(0.0);
#endif
    return;
  }
  gl_PointSize = side;
  // The texture at the square's left and right, top (window y up) and bottom.
  vec2 u = draw.mvp[0][0] < 0.0 ? v_in_uv_rect.zx : v_in_uv_rect.xz;
  vec2 v = draw.mvp[1][1] < 0.0 ? v_in_uv_rect.wy : v_in_uv_rect.yw;
  // The square's top left corner in window pixels from the target's top
  // left: the viewport's corner in the target, as the device places it, plus
  // the square's place in the viewport.
  vec2 origin = floor(view.target_region.xy);
  float h = side * 0.5;
  vec2 corner = vec2(origin.x + centre.x - h, origin.y + 2.0 * half_size.y - centre.y - h);
  vec2 per_pixel = vec2(u.y - u.x, v.y - v.x) / side;
  v_uv_map = vec4(vec2(u.x, v.x) - corner * per_pixel, per_pixel);
#ifndef SPRITE_POINT_WHITE
  v_color = v_in_color;
#endif
}
