// The world UI's clipping: every vertex of a UI drawing carries the clip
// rectangle of its control, in the UI draw context's own units (the canvas
// with y running up from its bottom edge): left, bottom, right, top. It is
// the rectangle of the nearest clipping control at or above the control,
// narrowed by the rectangles of the controls above that one, or a rectangle
// wider than any canvas below no clipping control. A fragment is kept where
// its place on the canvas lies inside, so a clipping control cuts what its
// own subtree draws and nothing else: neither its ancestors nor the controls
// drawn before or after it. The test is made per fragment on its canvas
// place, so it holds however a camera turns or projects the UI, and in the
// UI's own image.
bool ui_in_clip(vec2 canvas, vec4 clip) {
  return canvas.x >= clip.x && canvas.x < clip.z && canvas.y >= clip.y && canvas.y < clip.w;
}
