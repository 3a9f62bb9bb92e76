#pragma once
// The whole renderer on a real OpenGL device: the base render data (pipeline,
// shaders, material bases) loaded as a game's parcel would, an RGBA8 image as
// the drawing target, a render path with one cleared layer into it, and a
// pixel view (one unit per pixel, y up, origin at the bottom left). The
// device-level drawing helpers of the OpenGL tests stay at hand.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/vexa.assets.h"
#include "render/vexa.render.h"
#include "tests/render_gl/draw_fixture.h"
#include "tools/pack/render_base.h"
#include "tests/support/render_base_data.h"

namespace gl_test {

// The font the text tests compile (Debian's fonts-dejavu-core).
inline const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The whole file's bytes (none when it cannot be read).
inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class RendererTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    vexa::assets::init();
    start();
    render_ = vexa::render::create(device_);
    ASSERT_NE(render_, nullptr);
    // The base render data, as every game's parcel carries it.
    ASSERT_TRUE(vexa::test::load_base_render_data(render_));
    vexa::render::ready(render_);
  }

  void TearDown() override {
    if (render_) vexa::render::destroy(render_);
    render_ = nullptr;
    vexa::assets::unload_all();
    DrawTest::TearDown();
  }

  // An RGBA8 target of w × h named "out", and a path whose one layer clears it
  // to black and draws the "default" layer's geometry into it.
  void make_target(int w, int h) {
    width_ = w, height_ = h;
    target_ = device_->create_image(image_desc(ImageType::image2D, 14, w, h));
    ASSERT_NE(target_, 0u);
    ASSERT_TRUE(vexa::render::define_resource(render_, id("out"), target_));
    path_ = vexa::render::create_path(render_);
    RenderLayerDesc desc;
    desc.name = id("default");
    desc.sort = kSortUnsorted;
    desc.targets.color[0].target = hash32("target");
    desc.targets.color[0].load_action = 2;
    desc.targets.color[0].store_action = 1;
    vexa::render::path_add_render_layer(render_, path_, id("default"), desc, nullptr, nullptr);
  }

  // Draws a set into the target with the pixel view and reads it back (bottom row first).
  std::vector<uint8_t> draw(u32 set) {
    RenderView view;
    const f32 w = (f32)width_, h = (f32)height_;
    const f32 proj[16] = {2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
    std::memcpy(view.proj, proj, sizeof proj);
    std::memcpy(view.view_proj, proj, sizeof proj);
    view.target = id("out");
    vexa::render::submit_now(render_, set, path_, view);
    return image_pixels(target_);
  }

  // The red channel of pixel (x, y), y up.
  int red(const std::vector<uint8_t>& px, int x, int y) const { return px[((size_t)y * width_ + x) * 4]; }

  Render* render_ = nullptr;
  u32 target_ = 0, path_ = 0;
  int width_ = 0, height_ = 0;
};

}  // namespace gl_test
