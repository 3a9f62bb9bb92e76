// The world UI's text: glyph quads (position with the page slot in w, colour,
// texture box) with the clip rectangle of the text's control in `clip`. A
// glyph's place on the canvas (y up from its bottom edge) is its position
// brought back from world space: draw.world places the text (its own
// geometry) or is the identity (a batch of texts, whose glyphs are already
// in world space), and `world` is the UI draw context's world matrix (the
// identity for a UI that renders into an image).
in vec4 v_in_position;
in vec4 v_in_color;
in vec2 v_in_uv;
in vec4 v_in_clip;

// The UI writes its canvas size here too, for UI font bases that want it.
layout(std140) uniform UICanvasIn {
  mat4 world;
  vec2 canvas_size_cnxqrhe;
} ui;

out vec4 v_color;
out vec2 v_uv;
flat out int v_page;
out vec2 v_canvas;
flat out vec4 v_clip;

void main() {
  v_color = v_in_color;
  v_uv = v_in_uv;
  v_page = int(v_in_position.w);
  v_clip = v_in_clip;
  v_canvas = (inverse(ui.world) * (draw.world * vec4(v_in_position.xyz, 1.0))).xy;
  gl_Position = draw.mvp * vec4(v_in_position.xyz, 1.0);
}
