// Screen-space 3D lines: each path point is two vertices, one per side
// (position.w = -1 or 1), widened by next.w pixels of what the pass draws
// into, the view's target region (its viewport in the target's pixels), so
// a line keeps its width in an image or a viewport of any size. At a bend
// both segments keep their full width: the point moves along the miter, the
// direction halfway between the normals of the segment that arrives and the
// one that leaves, as far as puts both segments' edges at half the width
// from their centre lines, never farther than the miter limit (previous.w)
// times half the width. The ends of an open path have one segment and use
// its normal; a path that turns straight back uses the longer segment's.
in vec4 v_in_position;
in vec4 v_in_next;
in vec4 v_in_previous;
in vec4 v_in_color;

out vec4 v_color;

void main() {
  vec4 clip = draw.mvp * vec4(v_in_position.xyz, 1.0);
  vec4 clip_next = draw.mvp * vec4(v_in_next.xyz, 1.0);
  vec4 clip_previous = draw.mvp * vec4(v_in_previous.xyz, 1.0);
  vec2 pixels = max(view.target_region.zw, vec2(1.0));
  vec2 aspect = vec2(pixels.x / pixels.y, 1.0);
  vec2 here = clip.xy / clip.w * aspect;
  vec2 next = clip_next.xy / clip_next.w * aspect;
  vec2 previous = clip_previous.xy / clip_previous.w * aspect;
  vec2 leaving = next - here;
  vec2 arriving = here - previous;
  bool has_leaving = dot(leaving, leaving) >= 1e-12;
  bool has_arriving = dot(arriving, arriving) >= 1e-12;
  bool arriving_longer = dot(arriving, arriving) > dot(leaving, leaving);
  if (!has_leaving) leaving = arriving;
  if (!has_arriving) arriving = leaving;
  leaving = normalize(leaving + vec2(1e-9, 0.0));
  arriving = normalize(arriving + vec2(1e-9, 0.0));
  vec2 normal_leaving = vec2(-leaving.y, leaving.x);
  vec2 normal_arriving = vec2(-arriving.y, arriving.x);
  // A path turning straight back has no miter direction, and its two
  // segments' normals are opposite: no offset keeps both. The bend takes the
  // normal of the longer segment, which keeps its full width up to the bend
  // and covers the shorter one lying back over it (the other normal would
  // cross the longer segment's sides over, narrowing it all along).
  vec2 halfway = normal_leaving + normal_arriving;
  vec2 back = arriving_longer ? normal_arriving : normal_leaving;
  vec2 miter = dot(halfway, halfway) > 1e-12 ? normalize(halfway) : back;
  // A limit below 1 (or not a number) would narrow even a straight line.
  float limit = v_in_previous.w >= 1.0 ? v_in_previous.w : 1.0;
  // The miter halves the angle between the normals, so it meets both alike.
  float reach = 1.0 / max(dot(miter, back), 1.0 / limit);
  vec2 normal = miter * reach / aspect;
  float width = v_in_next.w / pixels.y;
  clip.xy += normal * width * v_in_position.w * clip.w;
  v_color = v_in_color;
  gl_Position = clip;
}
