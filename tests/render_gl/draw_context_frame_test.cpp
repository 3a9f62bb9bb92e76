// A draw context on real OpenGL: filled and stroked shapes, a path, a text
// and an image quad drawn and committed, the frame read back and compared
// with a reference image kept beside this test (a small tolerance for
// rasteriser differences), and the shapes checked where they were drawn.
// VEXA_WRITE_DRAW_REFERENCE=<file.png> writes the frame out as well. The
// text's glyphs and the quad's image are sampled from their images.

#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "render/vexa.draw.h"
#include "render/vexa.render.images.h"
#include "render/vexa.render.text.h"
#include "support/temp_folder.h"
#include "tests/render_gl/renderer_fixture.h"
#include "tools/pack/font_compiler.h"
#include "tools/pack/image_pack.h"

namespace gl_test {
namespace {

namespace draw = vexa::render::draw;

const char* kReference = VEXA_SOURCE_DIR "/tests/render_gl/data/draw_context_frame.png";

class DrawContextFrame : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    if (HasFatalFailure()) return;
    draw::init();
    vexa::pack::FontCompileOptions options;
    options.page_size = 256, options.cell_size = 32, options.pixel_range = 4;
    const std::string path = folder_.file("dejavu.font");
    ASSERT_TRUE(vexa::pack::compile_font(kDejaVu, path, options, {{72, 73}, {105, 105}}, {}));
    const std::vector<uint8_t> compiled = read_bytes(path);
    face_bytes_ = read_bytes(kDejaVu);
    const u32 face = create_font_face(render_, id("dejavu.face"), face_bytes_.data(), face_bytes_.size());
    ASSERT_NE(face, 0u);
    vexa::assets::set_handle(kTypeFontFace, id("dejavu.face"), face);
    font_ = create_font(render_, id("dejavu"), compiled.data(), compiled.size(), id("dejavu.face"));
    ASSERT_NE(font_, 0u);
  }
  void TearDown() override {
    draw::shutdown();
    RendererTest::TearDown();
  }

  struct Rgb {
    int r, g, b;
  };
  Rgb at(const std::vector<uint8_t>& px, int x, int y) const {
    const size_t i = ((size_t)y * width_ + x) * 4;
    return {px[i], px[i + 1], px[i + 2]};
  }

  // A 4 x 4 RGBA8 image whose left half is cyan and right half orange, and
  // the image-quad material that samples it.
  u32 half_and_half_material() {
    std::vector<uint8_t> texels(4 * 4 * 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        uint8_t* t = &texels[(size_t)(y * 4 + x) * 4];
        const uint8_t cyan[4] = {0, 255, 255, 255}, orange[4] = {255, 128, 0, 255};
        std::memcpy(t, x < 2 ? cyan : orange, 4);
      }
    image_ = create_image_with_pixels(render_, texels.data(), (u32)texels.size(), 4, 4, 14, id("half and half"));
    EXPECT_NE(image_, 0u);
    const u32 material = create_material(render_, hash32("vexa: material_basis/image"));
    EXPECT_NE(material, 0u);
    EXPECT_TRUE(material_set_input_image(render_, material, hash32("image.image"), image_));
    return material;
  }

  vexa::test::TempFolder folder_{"vexa-draw-frame"};
  u32 image_ = 0;
  std::vector<uint8_t> face_bytes_;
  u32 font_ = 0;
};

TEST_F(DrawContextFrame, ShapesTextAndImageAreWhereTheyWereDrawn) {
  make_target(128, 96);
  const u32 set = create_set(render_);
  const u32 ctx = draw::create_default(render_, set);
  ASSERT_NE(ctx, 0u);
  // The image quad samples its material's image, tinted white.
  const u32 material = half_and_half_material();
  ASSERT_NE(material, 0u);
  const f32 red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, white[4] = {1, 1, 1, 1};
  draw::Style blue;
  blue.color[0] = 0, blue.color[1] = 0, blue.color[2] = 1, blue.color[3] = 1;
  blue.width = 2;
  draw::Style yellow;
  yellow.color[0] = 1, yellow.color[1] = 1, yellow.color[2] = 0, yellow.color[3] = 1;
  yellow.width = 3;
  yellow.join = (u8)draw::LineJoin::round;
  draw::quad(ctx, 8, 8, 0, 40, 24, 0, red);
  draw::circle(ctx, {90, 24, 0}, 16, 16, 0, 360, 4, green);
  draw::rect(ctx, 8, 44, 0, 40, 24, 0, blue);
  const draw::Point3 path[3] = {{60, 50, 0}, {76, 80, 0}, {92, 50, 0}};
  draw::path(ctx, path, 3, yellow, false);
  const f32 uv[4] = {0, 0, 1, 1};
  draw::image(ctx, 100, 56, 0, 24, 24, 0, white, uv, material);
  const f32 bounds[4] = {8, 72, 60, 22};
  ASSERT_NE(draw::text(ctx, bounds, 0, "Hi", 20, font_, white, 0, 0, -1, 0, 0, 0), 0u);
  draw::commit(ctx);
  const std::vector<uint8_t> px = draw(set);
  ASSERT_EQ(px.size(), (size_t)128 * 96 * 4);

  if (const char* out = std::getenv("VEXA_WRITE_DRAW_REFERENCE")) {
    // Rows are bottom first: written flipped so that the file looks as shown.
    stbi_flip_vertically_on_write(1);
    ASSERT_NE(stbi_write_png(out, width_, height_, 4, px.data(), width_ * 4), 0);
    stbi_flip_vertically_on_write(0);
  }

  // Where each shape was drawn (y up from the bottom left).
  const struct {
    const char* what;
    int x, y;
    Rgb expected;
  } spots[] = {
      {"quad centre", 28, 20, {255, 0, 0}},
      {"circle centre", 90, 24, {0, 255, 0}},
      {"circle edge, inside", 90, 24 + 14, {0, 255, 0}},
      {"outside the circle", 90, 24 + 19, {0, 0, 0}},
      {"rect's left edge", 8, 56, {0, 0, 255}},
      {"rect's top edge", 28, 68, {0, 0, 255}},
      {"inside the rect", 28, 56, {0, 0, 0}},
      {"path's first segment", 68, 65, {255, 255, 0}},
      {"under the path's corner", 76, 60, {0, 0, 0}},
      {"image quad, lower left (the image's left half)", 102, 58, {0, 255, 255}},
      {"image quad, upper right (the image's right half)", 121, 77, {255, 128, 0}},
      {"right of the image quad", 126, 68, {0, 0, 0}},
  };
  for (const auto& s : spots) {
    SCOPED_TRACE(s.what);
    const Rgb got = at(px, s.x, s.y);
    EXPECT_NEAR(got.r, s.expected.r, 40);
    EXPECT_NEAR(got.g, s.expected.g, 40);
    EXPECT_NEAR(got.b, s.expected.b, 40);
  }
  // The text's lines go down from the top of its bounds (y = 72 here). Its
  // glyphs are sampled: within the box around the lit pixels, much is unlit
  // (inside the H, between the letters), where a glyph quad drawn solid
  // would light it all.
  int lit_inside = 0, x0 = 128, x1 = -1, y0 = 96, y1 = -1;
  for (int y = 48; y < 74; ++y)
    for (int x = 8; x < 40; ++x)
      if (at(px, x, y).r > 140 && at(px, x, y).b > 140) {
        ++lit_inside;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  EXPECT_GT(lit_inside, 30);
  ASSERT_GE(x1, x0);
  const int box = (x1 - x0 + 1) * (y1 - y0 + 1);
  EXPECT_LT(lit_inside, box * 3 / 4) << "the label's glyph quads are drawn solid";

  // The reference frame, within a small tolerance.
  vexa::pack::DecodedImage reference;
  std::string error;
  ASSERT_TRUE(vexa::pack::decode_image(read_bytes(kReference), reference, error)) << error << " " << kReference;
  ASSERT_EQ(reference.width, width_);
  ASSERT_EQ(reference.height, height_);
  int differing = 0;
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      const uint8_t* want = reference.rgba.data() + ((size_t)(height_ - 1 - y) * width_ + x) * 4;
      const uint8_t* got = px.data() + ((size_t)y * width_ + x) * 4;
      for (int c = 0; c < 3; ++c)
        if (std::abs((int)want[c] - (int)got[c]) > 24) {
          ++differing;
          break;
        }
    }
  EXPECT_LE(differing, width_ * height_ / 200) << "pixels that differ from " << kReference;

  // The next commit with nothing drawn shows nothing.
  draw::commit(ctx);
  const std::vector<uint8_t> empty = draw(set);
  int lit = 0;
  for (size_t i = 0; i < empty.size(); i += 4) lit += empty[i] + empty[i + 1] + empty[i + 2] > 0;
  EXPECT_EQ(lit, 0);
  draw::destroy(ctx);
  destroy_material(render_, material);
}

TEST_F(DrawContextFrame, TexturedQuadShowsItsImagesPixels) {
  make_target(64, 64);
  const u32 set = create_set(render_);
  const u32 ctx = draw::create_default(render_, set);
  ASSERT_NE(ctx, 0u);
  const u32 material = half_and_half_material();
  ASSERT_NE(material, 0u);
  const f32 white[4] = {1, 1, 1, 1}, uv[4] = {0, 0, 1, 1}, flipped[4] = {1, 0, 0, 1};
  // The whole image over the left of the target, then mirrored on the right.
  draw::image(ctx, 0, 0, 0, 32, 64, 0, white, uv, material);
  draw::image(ctx, 32, 0, 0, 32, 64, 0, white, flipped, material);
  draw::commit(ctx);
  const std::vector<uint8_t> px = draw(set);
  ASSERT_EQ(px.size(), (size_t)64 * 64 * 4);
  const struct {
    int x;
    Rgb expected;
  } columns[] = {{4, {0, 255, 255}}, {28, {255, 128, 0}}, {36, {255, 128, 0}}, {60, {0, 255, 255}}};
  for (const auto& c : columns)
    for (int y : {4, 32, 60}) {
      SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << y);
      const Rgb got = at(px, c.x, y);
      EXPECT_NEAR(got.r, c.expected.r, 8);
      EXPECT_NEAR(got.g, c.expected.g, 8);
      EXPECT_NEAR(got.b, c.expected.b, 8);
    }
  draw::destroy(ctx);
  destroy_material(render_, material);
}

// Shapes of opaque colours are drawn without blending; the picture is the
// one blending gives. The same overlapping shapes are drawn twice: alone (the
// commit marks the shapes opaque) and with one translucent quad added in a
// corner (the whole commit blends); every pixel outside that corner is equal.
TEST_F(DrawContextFrame, OpaqueShapesDrawTheSamePixelsWithoutBlending) {
  make_target(96, 64);
  const u32 set = create_set(render_);
  const u32 ctx = draw::create_default(render_, set);
  ASSERT_NE(ctx, 0u);
  const f32 red[4] = {1, 0, 0, 1}, teal[4] = {0, 0.5f, 0.6f, 1}, bright[4] = {1.5f, 0.25f, -0.5f, 1};
  const f32 see_through[4] = {1, 1, 1, 0.5f};
  draw::Style yellow;
  yellow.color[0] = 1, yellow.color[1] = 0.9f, yellow.color[2] = 0.1f, yellow.color[3] = 1;
  yellow.width = 3.5f;
  const draw::Point3 path[4] = {{6.3f, 40.2f, 0}, {30.7f, 10.1f, 0}, {55.2f, 50.9f, 0}, {70.4f, 12.6f, 0}};
  auto picture = [&](bool with_translucent_corner) {
    draw::quad(ctx, 4.25f, 6.5f, 0, 50.5f, 30.25f, 0, red);
    draw::circle(ctx, {40.5f, 30.3f, 0}, 18.7f, 18.7f, 0, 360, 32, teal);
    draw::quad(ctx, 30.6f, 20.2f, 0, 20, 12, 0.3f, bright);
    draw::path(ctx, path, 4, yellow, false);
    if (with_translucent_corner) draw::quad(ctx, 84, 52, 0, 10, 10, 0, see_through);
    draw::commit(ctx);
    return draw(set);
  };
  const std::vector<uint8_t> alone = picture(false);
  const vexa::render::Geometry* shapes = vexa::render::get_geometry(render_, draw::get_geometry(ctx));
  ASSERT_NE(shapes, nullptr);
  EXPECT_EQ(shapes->opaque, 1);
  const std::vector<uint8_t> blended = picture(true);
  EXPECT_EQ(shapes->opaque, 0);
  ASSERT_EQ(alone.size(), blended.size());
  int lit = 0, differing = 0;
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      if (x >= 82 && y >= 50) continue;  // the translucent quad's corner
      const size_t i = ((size_t)y * width_ + x) * 4;
      lit += alone[i] + alone[i + 1] + alone[i + 2] > 0;
      differing += std::memcmp(&alone[i], &blended[i], 4) != 0;
    }
  EXPECT_GT(lit, 1500);
  EXPECT_EQ(differing, 0);
  // The corner shows the translucent quad only in the blended picture.
  EXPECT_EQ(at(alone, 89, 57).r, 0);
  EXPECT_NEAR(at(blended, 89, 57).r, 128, 2);
  draw::destroy(ctx);
}

// Shapes of one colour per triangle draw with the flat variant of the solid
// basis; the same shapes drawn with the solid basis (a commit with one
// triangle of mixed colours, placed outside the target, draws all of them
// so) give exactly the same pixels: rotated and fractional rectangles, discs,
// strokes, and translucent shapes blended over the others.
TEST_F(DrawContextFrame, ShapesOfOneColourPerTriangleDrawTheSamePixelsFlat) {
  make_target(160, 120);
  const u32 set = create_set(render_);
  const u32 ctx = draw::create_default(render_, set);
  ASSERT_NE(ctx, 0u);
  u32 seed = 7;
  auto next = [&] {
    seed = (u32)(((u64)seed * 16807u) % 2147483647u);
    return (f32)seed / 2147483647.0f;
  };
  struct Shape {
    f32 x, y, w, h, angle, color[4];
  };
  std::vector<Shape> shapes;
  for (int i = 0; i < 300; ++i) {
    Shape s{next() * 150, next() * 110, 2 + next() * 14, 2 + next() * 14, i % 5 == 0 ? next() * 3 : 0.0f, {}};
    for (f32& c : s.color) c = next();
    s.color[3] = i % 3 == 0 ? 0.3f + 0.5f * s.color[3] : 1.0f;
    shapes.push_back(s);
  }
  draw::Style line;
  line.width = 2.5f;
  line.join = (u8)draw::LineJoin::round;
  line.cap = (u8)draw::LineCap::round;
  auto picture = [&](bool mixed) {
    for (const Shape& s : shapes) draw::quad(ctx, s.x, s.y, 0, s.w, s.h, s.angle, s.color);
    for (int i = 0; i < 20; ++i)
      draw::circle(ctx, {shapes[i].x, shapes[i].y, 0}, shapes[i].w, shapes[i].h, 0, 360, 12, shapes[i + 20].color);
    const draw::Point3 path[4] = {{10.3f, 10.7f, 0}, {60.2f, 100.1f, 0}, {110.6f, 15.4f, 0}, {150.5f, 90.5f, 0}};
    draw::path(ctx, path, 4, line, false);
    if (!mixed) return;
    const f32 any[4] = {1, 1, 1, 1};
    draw::quad(ctx, -100, -100, 0, 5, 5, 0, any);
    draw::get(ctx)->colors.data[draw::get(ctx)->colors.size - 4] = 0;  // one vertex's red
  };
  picture(false);
  draw::commit(ctx);
  const u32 flat = draw::get(ctx)->material_flat;
  ASSERT_NE(flat, 0u);
  ASSERT_EQ(geometry_get_material(render_, draw::get(ctx)->geometry), flat);
  const std::vector<uint8_t> flat_px = draw(set);
  picture(true);
  draw::commit(ctx);
  ASSERT_EQ(geometry_get_material(render_, draw::get(ctx)->geometry), draw::get_solid_material(ctx));
  const std::vector<uint8_t> smooth_px = draw(set);
  ASSERT_EQ(flat_px.size(), smooth_px.size());
  int lit = 0, differing = 0;
  for (size_t i = 0; i < flat_px.size(); i += 4) {
    lit += flat_px[i] + flat_px[i + 1] + flat_px[i + 2] > 0;
    differing += std::memcmp(&flat_px[i], &smooth_px[i], 4) != 0;
  }
  EXPECT_GT(lit, 160 * 120 / 2);
  EXPECT_EQ(differing, 0);
  draw::destroy(ctx);
}

}  // namespace
}  // namespace gl_test
