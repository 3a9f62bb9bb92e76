// World sprites drawn as point sprites: the pixel's place in the sprite's
// square from its window position, the image's texel at that place in the
// texture rectangle, tinted by the sprite's colour; pixels of a grown point
// outside the square are dropped.
uniform sampler2D image;

layout(origin_upper_left) in vec4 gl_FragCoord;

#ifndef SPRITE_POINT_WHITE
flat in vec4 v_color;
#endif
flat in vec4 v_uv_map;
flat in vec4 v_square;

out vec4 out_color;

void main() {
  vec2 place = (gl_FragCoord.xy - v_square.xy) * v_square.z;
  float margin = v_square.w;
  if (place.x < -margin || place.y < -margin || place.x >= 1.0 + margin || place.y >= 1.0 + margin) discard;
#ifdef SPRITE_POINT_WHITE
  out_color = texture(image, v_uv_map.xy + place * v_uv_map.zw);
#else
  out_color = v_color * texture(image, v_uv_map.xy + place * v_uv_map.zw);
#endif
}
