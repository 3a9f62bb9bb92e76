// The world UI's clip mask: an image of the UI's canvas (row 0 at the
// canvas's top) that holds, per pixel, the id of the clipping control drawn
// there (red + 256 x green, in units of 1/255), 0 where no control clips.
// A fragment is kept only where that id is its control's clip group. The
// mask is read texel by texel: a filtered read would blend the ids of two
// neighbouring clipping controls into a third.
uniform sampler2D mask;

bool ui_in_clip_group(vec2 canvas_uv, float group) {
  ivec2 size = textureSize(mask, 0);
  if (size.x <= 0 || size.y <= 0) return true;
  ivec2 at = clamp(ivec2(floor(canvas_uv * vec2(size))), ivec2(0), size - 1);
  vec4 texel = texelFetch(mask, at, 0);
  int id = int(texel.r * 255.0 + 0.5) + 256 * int(texel.g * 255.0 + 0.5);
  return id == int(group + 0.5);
}
