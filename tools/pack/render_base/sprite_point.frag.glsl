// World sprites drawn as point sprites: the image's texel at the pixel's
// window position mapped into the texture rectangle, tinted by the sprite's
// colour. The point is the square (the scissor cuts what lies outside the
// view), so every pixel it covers is kept.
uniform sampler2D image;

layout(origin_upper_left) in vec4 gl_FragCoord;

#ifndef SPRITE_POINT_WHITE
flat in vec4 v_color;
#endif
flat in vec4 v_uv_map;

out vec4 out_color;

void main() {
#ifdef SPRITE_POINT_WHITE
  out_color = texture(image, v_uv_map.xy + gl_FragCoord.xy * v_uv_map.zw);
#else
  out_color = v_color * texture(image, v_uv_map.xy + gl_FragCoord.xy * v_uv_map.zw);
#endif
}
