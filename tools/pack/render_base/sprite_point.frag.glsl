// World sprites drawn as point sprites: the image's texel at the point's
// place in the texture rectangle, tinted by the sprite's colour; pixels of a
// grown point outside the sprite's square are dropped.
uniform sampler2D image;

flat in vec4 v_color;
flat in vec4 v_uv_map;
flat in vec4 v_keep;

out vec4 out_color;

void main() {
  vec2 pc = gl_PointCoord;
  if (pc.x < v_keep.x || pc.y < v_keep.y || pc.x >= v_keep.z || pc.y >= v_keep.w) discard;
  out_color = v_color * texture(image, v_uv_map.xy + pc * v_uv_map.zw);
}
