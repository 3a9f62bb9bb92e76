// The world UI's text: glyph quads (position with the page slot in w, colour,
// texture box) with the control's clip group in the first value of `clip`.
// A glyph's place on the canvas is its position brought back from world
// space: draw.world places the text (its own geometry) or is the identity
// (a batch of texts, whose glyphs are already in world space), and `world`
// is the UI draw context's world matrix (the identity for a UI that renders
// into an image).
in vec4 v_in_position;
in vec4 v_in_color;
in vec2 v_in_uv;
in vec4 v_in_clip;
in vec2 v_in_rect;

layout(std140) uniform UICanvasIn {
  mat4 world;
  vec2 canvas_size_cnxqrhe;
} ui;

out vec4 v_color;
out vec2 v_uv;
flat out int v_page;
out vec2 v_mask_uv;
flat out float v_clip_group;
flat out float v_clip_end;

void main() {
  v_color = v_in_color;
  v_uv = v_in_uv;
  v_page = int(v_in_position.w);
  v_clip_group = v_in_clip.x;
  v_clip_end = v_in_clip.w;
  vec4 canvas = inverse(ui.world) * (draw.world * vec4(v_in_position.xyz, 1.0));
  vec2 size = max(ui.canvas_size_cnxqrhe, vec2(1.0));
  v_mask_uv = vec2(canvas.x / size.x, 1.0 - canvas.y / size.y);
  gl_Position = draw.mvp * vec4(v_in_position.xyz, 1.0);
}
