// Image quads of the draw contexts and world sprites: the image's texel tinted by the vertex colour.
uniform sampler2D image;

in vec4 v_color;
in vec2 v_uv;

out vec4 out_color;

void main() {
  out_color = v_color * texture(image, v_uv);
}
