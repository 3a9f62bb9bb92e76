// Screen-space 3D lines: each path point is two vertices, one per side
// (position.w = -1 or 1); the line is widened along the screen normal of the
// segment by next.w pixels.
in vec4 v_in_position;
in vec4 v_in_next;
in vec4 v_in_previous;
in vec4 v_in_color;

out vec4 v_color;

void main() {
  vec4 clip = draw.mvp * vec4(v_in_position.xyz, 1.0);
  vec4 clip_next = draw.mvp * vec4(v_in_next.xyz, 1.0);
  vec4 clip_previous = draw.mvp * vec4(v_in_previous.xyz, 1.0);
  vec2 aspect = vec2(view.resolution.x / max(view.resolution.y, 1.0), 1.0);
  vec2 here = clip.xy / clip.w * aspect;
  vec2 next = clip_next.xy / clip_next.w * aspect;
  vec2 previous = clip_previous.xy / clip_previous.w * aspect;
  vec2 dir = next - here;
  if (dot(dir, dir) < 1e-12) dir = here - previous;
  dir = normalize(dir + vec2(1e-9, 0.0));
  vec2 normal = vec2(-dir.y, dir.x) / aspect;
  float width = v_in_next.w / max(view.resolution.y, 1.0);
  clip.xy += normal * width * v_in_position.w * clip.w;
  v_color = v_in_color;
  gl_Position = clip;
}
