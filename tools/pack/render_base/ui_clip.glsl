// The world UI's clip mask: an image of the UI's canvas (row 0 at the
// canvas's top) that holds, per pixel, the id of the clipping control drawn
// there last (red + 256 x green, in units of 1/255), 0 where no control
// clips. Ids are the controls' drawing depths, so the clipping controls
// nested in a clipping control G hold the ids from G's depth up to the end
// of its subtree. A fragment drawn in clip group `group` (whose nested
// groups end below `end`; end 0 with group 0: every group) is kept where the
// id lies in that range: where its clipping control, or one inside it,
// lies. So a clipping control keeps its descendants within its bounds and
// cuts nothing else: neither its ancestors nor the controls drawn after it.
// The mask is read texel by texel: a filtered read would blend the ids of
// two neighbouring clipping controls into a third.
uniform sampler2D mask;

bool ui_in_clip_group(vec2 canvas_uv, float group, float end) {
  if (group < 0.5) return true;
  ivec2 size = textureSize(mask, 0);
  if (size.x <= 0 || size.y <= 0) return true;
  ivec2 at = clamp(ivec2(floor(canvas_uv * vec2(size))), ivec2(0), size - 1);
  vec4 texel = texelFetch(mask, at, 0);
  int id = int(texel.r * 255.0 + 0.5) + 256 * int(texel.g * 255.0 + 0.5);
  // The mask holds depths up to 65535: deeper groups share its last id.
  int first = min(int(group + 0.5), 65535);
  int last = min(int(end + 0.5) - 1, 65535);
  return id >= first && (end < group + 0.5 || id <= last);
}
