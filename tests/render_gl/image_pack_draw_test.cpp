// An image packed from a PNG file as the packing tool does, loaded by the
// renderer on real OpenGL, read back, and drawn through a sampler into an
// image of its size whose pixels come back the same.

#include <stb_image_write.h>

#include "render/vexa.render.images.h"
#include "tests/render_gl/renderer_fixture.h"
#include "tools/pack/image_pack.h"

namespace gl_test {
namespace {

vexa::pack::Bytes encode_png(int w, int h, const std::vector<uint8_t>& rgba) {
  vexa::pack::Bytes out;
  stbi_write_png_to_func(
      [](void* user, void* data, int size) {
        auto* o = static_cast<vexa::pack::Bytes*>(user);
        o->insert(o->end(), (uint8_t*)data, (uint8_t*)data + size);
      },
      &out, w, h, 4, rgba.data(), w * 4);
  return out;
}

class ImagePackDraw : public RendererTest {};

TEST_F(ImagePackDraw, PackedPngReadsBackAndDrawsItsPixels) {
  // Opaque, every texel different, so that a flipped or shifted image shows.
  const int w = 8, h = 6;
  std::vector<uint8_t> png_pixels((size_t)w * h * 4);
  for (int i = 0; i < w * h; ++i) {
    png_pixels[(size_t)i * 4 + 0] = (uint8_t)(i * 5);
    png_pixels[(size_t)i * 4 + 1] = (uint8_t)(255 - i * 3);
    png_pixels[(size_t)i * 4 + 2] = (uint8_t)((i * 37) & 0xFF);
    png_pixels[(size_t)i * 4 + 3] = 255;
  }
  for (const bool mipmaps : {false, true}) {
    SCOPED_TRACE(mipmaps ? "with mipmaps" : "one level");
    vexa::pack::DecodedImage decoded;
    std::string error;
    ASSERT_TRUE(vexa::pack::decode_image(encode_png(w, h, png_pixels), decoded, error)) << error;
    const vexa::pack::Bytes item = vexa::pack::image_item(decoded, mipmaps);
    const u32 image = load_image(render_, item.data(), item.size(), id(mipmaps ? "png.mips" : "png"));
    ASSERT_NE(image, 0u);
    ASSERT_TRUE(device_->valid_image(image));

    // Level 0 holds the file's pixels as uploaded.
    const std::vector<uint8_t> back = image_pixels(image);
    ASSERT_GE(back.size(), png_pixels.size());
    EXPECT_TRUE(std::equal(png_pixels.begin(), png_pixels.end(), back.begin()));

    // Drawn over a target of its own size with a nearest sampler, each pixel
    // samples its own texel.
    const u32 s = state("tex.vs", "tex.fs", format2("position"));
    const u32 quad = vertex_buffer(kFullQuad);
    SamplerState nearest;
    u32 sampler = 0;
    device_->create_sampler(&sampler, nearest);
    const u32 tex = input_buffer("Tex", "tex");
    const ImageBinding binding{image, sampler, 1};
    device_->input_buffer_set_field(tex, hash32("tex.tex"), &binding, sizeof binding, 0);
    const u32 target = device_->create_image(image_desc(ImageType::image2D, 14, w, h));
    run_pass(image_pass(target, kBlack), [&](CommandBuffer* cb) {
      record_set_render_state(cb, s);
      record_set_input_buffer(cb, 0xFFFFFFFFu, 0, tex);
      record_set_vertex_buffer(cb, quad, 0, 0);
      record_draw(cb, Primitive::triangle_strip, 0, 4, 1);
    });
    EXPECT_EQ(image_pixels(target), png_pixels);
  }
}

}  // namespace
}  // namespace gl_test
