// The world UI's shapes and image quads: the draw contexts' 2D vertices,
// whose extra values hold the control's clip group, the vertex's place on
// the canvas (x / width, y / height, y counted upward from the canvas's
// bottom) and the end of the clip groups nested in the control's.
in vec4 v_in_position;
in vec4 v_in_color;
in vec2 v_in_uv;
in vec4 v_in_extra;

out vec4 v_color;
out vec2 v_uv;
out vec2 v_mask_uv;
flat out float v_clip_group;
flat out float v_clip_end;

void main() {
  v_color = v_in_color;
  v_uv = v_in_uv;
  v_clip_group = v_in_extra.x;
  v_clip_end = v_in_extra.w;
  v_mask_uv = vec2(v_in_extra.y, 1.0 - v_in_extra.z);
  gl_Position = draw.mvp * vec4(v_in_position.xyz, 1.0);
}
