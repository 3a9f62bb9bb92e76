// The world UI's shapes in their vertex colour, and its image quads: an
// image material sets `textured` to 1 and its image in one of three inputs,
// chosen by the control's two image flags: `image` (no flag) is a plain RGBA
// image; `coverage_image` (flag bit 0) a one-channel image whose red is the
// coverage of the tint colour; `premultiplied_image` (flag bit 1 alone) an
// image whose colour is premultiplied by its alpha.
uniform sampler2D image;
uniform sampler2D coverage_image;
uniform sampler2D premultiplied_image;

layout(std140) uniform UIImageIn {
  float textured_boqceabv;
  float coverage_dapoicg;
  float premultiplied_klhujbog;
} ui;

in vec4 v_color;
in vec2 v_uv;
in vec2 v_canvas;
flat in vec4 v_clip;

out vec4 out_color;

void main() {
  if (!ui_in_clip(v_canvas, v_clip)) discard;
  vec4 color = v_color;
  if (ui.textured_boqceabv > 0.5) {
    if (ui.coverage_dapoicg > 0.5) {
      color.a *= texture(coverage_image, v_uv).r;
    } else if (ui.premultiplied_klhujbog > 0.5) {
      vec4 texel = texture(premultiplied_image, v_uv);
      color *= texel.a > 0.0 ? vec4(texel.rgb / texel.a, texel.a) : vec4(0.0);
    } else {
      color *= texture(image, v_uv);
    }
  }
  out_color = color;
}
