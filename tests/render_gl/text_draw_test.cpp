// Text drawn by the renderer on real OpenGL: DejaVu Sans compiled to a
// distance-field font, a text laid out with it and drawn through the font
// material into an image, whose pixels are compared with the text's boxes
// and with its extents under every alignment within bounds; a world text
// whose hit test covers its drawn glyphs; and a text whose glyphs sit on several pages drawn by a draw context (one
// batch per page, each reading its one page) pixel for pixel as the
// eight-page font material draws it.

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "render/vexa.draw.h"
#include "render/vexa.render.text.h"
#include "tests/render_gl/renderer_fixture.h"
#include "tests/render_gl/world_gl_fixture.h"
#include "tools/pack/font_compiler.h"
#include "tests/support/temp_folder.h"

namespace gl_test {
namespace {


// The box of pixels, x0, y0, x1, y1 inclusive with y up; all -1 when empty.
struct TextInkBox {
  int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
};

// The text tests' fixture over a renderer fixture `Base` (the renderer alone,
// or with a world universe): DejaVu Sans compiled for the space, H, I and i
// and loaded as the face "dejavu.face" and the font "dejavu".
template <class Base>
class TextDrawOn : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    std::string folder = vexa::test::temp_template("vexa_text_draw");
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    folder_ = folder;
    vexa::pack::FontCompileOptions options;
    options.page_size = 256, options.cell_size = 32, options.pixel_range = 4;
    const std::string path = folder_ + "/dejavu.font";
    ASSERT_TRUE(vexa::pack::compile_font(kDejaVu, path, options, {{32, 32}, {72, 73}, {105, 105}}, {}));
    const std::vector<uint8_t> compiled = read_bytes(path);
    face_bytes_ = read_bytes(kDejaVu);
    const u32 face = create_font_face(this->render_, id("dejavu.face"), face_bytes_.data(), face_bytes_.size());
    ASSERT_NE(face, 0u);
    vexa::assets::set_handle(kTypeFontFace, id("dejavu.face"), face);
    font_ = create_font(this->render_, id("dejavu"), compiled.data(), compiled.size(), id("dejavu.face"));
    ASSERT_NE(font_, 0u);
  }
  void TearDown() override {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    Base::TearDown();
  }

  // Whether pixel (x, y) is lit: inside a glyph's outline (the distance
  // field's alpha above the edge value, with a margin).
  bool lit_at(const std::vector<uint8_t>& px, int x, int y) const { return this->red(px, x, y) > 140; }
  // Lit pixels in the rectangle [x0, x1) × [y0, y1).
  int lit(const std::vector<uint8_t>& px, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, this->height_); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, this->width_); ++x) n += lit_at(px, x, y);
    return n;
  }
  // The box of the lit pixels in the rectangle [x0, x1) × [y0, y1).
  TextInkBox ink(const std::vector<uint8_t>& px, int x0, int y0, int x1, int y1) const {
    TextInkBox b;
    for (int y = std::max(y0, 0); y < std::min(y1, this->height_); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, this->width_); ++x) {
        if (!lit_at(px, x, y)) continue;
        if (b.x0 < 0) b = TextInkBox{x, y, x, y};
        b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
      }
    return b;
  }

  // A target of w × h, and a white text of `size` in the font material
  // listed in a set of its own (`set`); 0 when the material cannot be made.
  u32 target_and_text(int w, int h, f64 size, u32& set) {
    this->make_target(w, h);
    const u32 material = create_material(this->render_, hash32("vexa: material_basis/font"));
    if (!material) return 0;
    set = create_set(this->render_);
    const f32 white[4] = {1, 1, 1, 1};
    return create_text(this->render_, material, size, font_, white, set);
  }

  std::string folder_;
  std::vector<uint8_t> face_bytes_;
  u32 font_ = 0;
};

class TextDraw : public TextDrawOn<RendererTest> {};

TEST_F(TextDraw, GlyphPixelsAreWhereTheBoxesSay) {
  u32 set = 0;
  const u32 text = target_and_text(128, 64, 32, set);
  ASSERT_NE(text, 0u);
  const std::string s = "Hi IH";
  text_set_text_buffer(render_, text, s.data(), (i32)s.size());
  text_commit(render_, text);
  const int ox = 8, oy = 10;
  text_set_pos(render_, text, (f32)ox, (f32)oy, 0);
  ASSERT_GT(get_text(render_, text)->glyph_count, 0);
  const std::vector<uint8_t> px = draw(set);
  ASSERT_EQ(px.size(), (size_t)128 * 64 * 4);

  // Every glyph but the space puts ink inside its own box; the space's box,
  // one pixel in from its edges, stays dark.
  for (i32 i = 0; i < (i32)s.size(); ++i) {
    f32 b[4];
    text_get_character_bounds(render_, text, i, b);
    const int x0 = ox + (int)std::floor(b[0]), x1 = ox + (int)std::ceil(b[0] + b[2]);
    const int y0 = oy + (int)std::floor(b[1]), y1 = oy + (int)std::ceil(b[1] + b[3]);
    if (s[(size_t)i] == ' ') EXPECT_EQ(lit(px, x0 + 1, y0, x1 - 1, y1), 0) << i;
    else EXPECT_GT(lit(px, x0, y0, x1, y1), 20) << "codepoint " << i;
  }
  // Nothing is lit outside the text block (one pixel of tolerance), and the
  // ink spans most of the block's width.
  f32 e[4];
  text_get_extents(render_, text, 0, -1, e);
  const int ex0 = ox + (int)std::floor(e[0]) - 1, ex1 = ox + (int)std::ceil(e[0] + e[2]) + 1;
  const int ey0 = oy + (int)std::floor(e[1]) - 1, ey1 = oy + (int)std::ceil(e[1] + e[3]) + 1;
  const int all = lit(px, 0, 0, width_, height_);
  EXPECT_GT(all, 100);
  EXPECT_EQ(lit(px, ex0, ey0, ex1, ey1), all);
  int ink_x0 = width_, ink_x1 = -1;
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x)
      if (red(px, x, y) > 140) ink_x0 = std::min(ink_x0, x), ink_x1 = std::max(ink_x1, x);
  EXPECT_GT(ink_x1 - ink_x0, (int)(e[2] * 0.75f));
  // White text over black: lit pixels are grey levels, the same in every channel.
  for (size_t p = 0; p < px.size(); p += 4) {
    ASSERT_NEAR(px[p], px[p + 1], 2) << p / 4;
    ASSERT_NEAR(px[p], px[p + 2], 2) << p / 4;
  }

  // Moving the text moves its pixels.
  text_set_pos(render_, text, (f32)ox + 40, (f32)oy, 0);
  const std::vector<uint8_t> moved = draw(set);
  int shifted = 0;
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x + 40 < width_; ++x) shifted += (red(px, x, y) > 140) == (red(moved, x + 40, y) > 140);
  EXPECT_EQ(shifted, (width_ - 40) * height_);
}

// Under every alignment within bounds that stand off the text's position,
// the whole text's extents and those of its glyph ranges are where the
// glyphs are drawn: every lit pixel lies in the whole text's rectangle,
// each range's rectangle (one pixel wider on every side) holds ink of its
// own, and the ink is centred across each rectangle.
TEST_F(TextDraw, ExtentsAreWhereTheGlyphsAreDrawn) {
  u32 set = 0;
  const u32 text = target_and_text(160, 112, 24, set);
  ASSERT_NE(text, 0u);
  const std::string s = "HIH";
  const int ox = 8, oy = 40;
  text_set_pos(render_, text, (f32)ox, (f32)oy, 0);
  const f32 bounds[4] = {12, 6, 120, 40};
  const struct {
    i32 first, count;
  } ranges[] = {{0, -1}, {0, 1}, {1, 1}, {2, -1}, {0, 2}};
  for (const u8 h : {0, 1, 2})
    for (const u8 v : {0, 1, 3, 4}) {
      SCOPED_TRACE("align " + std::to_string(h) + ", " + std::to_string(v));
      text_set_bounds(render_, text, bounds);
      text_set_align(render_, text, h, v);
      text_set_text_buffer(render_, text, s.data(), (i32)s.size());
      text_commit(render_, text);
      const std::vector<uint8_t> px = draw(set);
      const int all = lit(px, 0, 0, width_, height_);
      ASSERT_GT(all, 100);
      for (const auto& r : ranges) {
        SCOPED_TRACE("glyphs " + std::to_string(r.first) + ", " + std::to_string(r.count));
        f32 e[4];
        text_get_extents(render_, text, r.first, r.count, e);
        const int x0 = ox + (int)std::floor(e[0]) - 1, x1 = ox + (int)std::ceil(e[0] + e[2]) + 1;
        const int y0 = oy + (int)std::floor(e[1]) - 1, y1 = oy + (int)std::ceil(e[1] + e[3]) + 1;
        const int inside = lit(px, x0, y0, x1, y1);
        EXPECT_GT(inside, 20);
        if (r.first == 0 && r.count == -1) {
          EXPECT_EQ(inside, all);
        }
        const TextInkBox b = ink(px, x0, y0, x1, y1);
        EXPECT_NEAR((b.x0 + b.x1 + 1) * 0.5f, ox + e[0] + e[2] * 0.5f, 2.0f);
      }
    }
}

// A world text aligned within bounds away from its entity, drawn through a
// camera: the hit test holds every pixel it draws, and is false where the
// text would stand without its bounds, where nothing is drawn.
class WorldTextDraw : public TextDrawOn<WorldRendererTest> {
 protected:
  void SetUp() override {
    TextDrawOn::SetUp();
    if (HasFatalFailure()) return;
    make_target(160, 112);
  }
  // One frame through a camera at the origin showing the target's size in
  // world units, one per pixel: the world ticked (the text takes its
  // entity's transform), rendered, replayed and read back.
  std::vector<uint8_t> frame(u32 cam) {
    vexa::world::world_tick(world_, 1.0 / 60);
    EXPECT_TRUE(vexa::world::world_render(world_, cam, path_, id("out"), nullptr));
    vexa::render::frame_submit(render_);
    return image_pixels(target_);
  }
  vexa::world::World world_ = 0;
};

TEST_F(WorldTextDraw, ContainsHoldsTheDrawnGlyphs) {
  namespace vw = vexa::world;
  world_ = vw::create_world(hash32("texts"));
  const u32 cam = vw::create_entity(world_);
  ASSERT_TRUE(vw::transform_create(nullptr, vw::Entity{world_, cam}, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}));
  ASSERT_NE(vw::camera_create(vw::Entity{world_, cam}), 0u);
  ASSERT_TRUE(vw::world_find(world_)->_cameras.set_ortho(cam, 0, (f32)height_, (f32)width_, 0, -100, 100));
  const vw::Entity e{world_, vw::create_entity(world_)};
  const f32 px0 = 30, py0 = 50;
  ASSERT_TRUE(vw::transform_create(nullptr, e, {px0, py0, 0}, {0, 0, 0, 1}, {1, 1, 1}));
  const u32 material = create_material(render_, hash32("vexa: material_basis/font"));
  const f32 white[4] = {1, 1, 1, 1};
  ASSERT_TRUE(vw::text_create(e, material, 24, font_, white));
  vw::text_set_text_buffer(e, "HIH", 3);
  const f32 bounds[4] = {10, 20, 100, 30};
  vw::text_set_bounds(e, bounds);
  vw::text_set_align_and_vertical(e, 1, 0);
  vw::text_commit(e);
  const std::vector<uint8_t> px = frame(cam);
  ASSERT_GT(lit(px, 0, 0, width_, height_), 100);
  // Every drawn pixel's centre is inside the text.
  int outside = 0;
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x)
      if (lit_at(px, x, y) && !vw::text_contains(e, (f32)x + 0.5f, (f32)y + 0.5f)) ++outside;
  EXPECT_EQ(outside, 0);
  // Centred on the entity's x and hanging below its y, as if the bounds
  // were not there: nothing is drawn there, and the point is outside.
  f32 ext[4];
  ASSERT_TRUE(vw::text_get_extents(e, 0, -1, ext));
  const int qx = (int)(px0 - ext[2] * 0.25f), qy = (int)(py0 - ext[3] * 0.5f);
  ASSERT_EQ(lit(px, qx - 4, qy - 4, qx + 5, qy + 5), 0);
  EXPECT_FALSE(vw::text_contains(e, (f32)qx, (f32)qy));
  EXPECT_FALSE(vw::text_contains(e, 2, 2));
}

// A font of one glyph per page: the text's glyphs sit on page slots 0 and 1.
// The shader reads each slot's value where the engine's block layout writes
// it, so the glyph of the second slot draws (a free slot, value 0, would not).
TEST_F(TextDraw, GlyphsOnAPagePastTheFirstReadTheirPageValue) {
  vexa::pack::FontCompileOptions options;
  options.page_size = 32, options.cell_size = 32, options.pixel_range = 4;
  const std::string path = folder_ + "/paged.font";
  ASSERT_TRUE(vexa::pack::compile_font(kDejaVu, path, options, {{72, 73}}, {}));
  const std::vector<uint8_t> compiled = read_bytes(path);
  const u32 font = create_font(render_, id("paged"), compiled.data(), compiled.size(), id("dejavu.face"));
  ASSERT_NE(font, 0u);
  ASSERT_EQ(get_font(render_, font)->pages.size, 2u);
  ASSERT_NE(get_font(render_, font)->page_value, 0u);

  make_target(96, 48);
  const u32 material = create_material(render_, hash32("vexa: material_basis/font"));
  const u32 set = create_set(render_);
  const f32 white[4] = {1, 1, 1, 1};
  const u32 text = create_text(render_, material, 32, font, white, set);
  const std::string s = "HI";
  text_set_text_buffer(render_, text, s.data(), (i32)s.size());
  text_commit(render_, text);
  text_set_pos(render_, text, 8, 8, 0);
  const Text* t = get_text(render_, text);
  ASSERT_EQ(t->glyph_count, 2);
  std::set<int> slots;
  for (u32 v = 3; v < t->vertex_positions.size; v += 4) slots.insert((int)t->vertex_positions[v]);
  EXPECT_EQ(slots, (std::set<int>{0, 1}));
  const std::vector<uint8_t> px = draw(set);
  for (i32 i = 0; i < 2; ++i) {
    f32 b[4];
    text_get_character_bounds(render_, text, i, b);
    const int x0 = 8 + (int)std::floor(b[0]), x1 = 8 + (int)std::ceil(b[0] + b[2]);
    const int y0 = 8 + (int)std::floor(b[1]), y1 = 8 + (int)std::ceil(b[1] + b[3]);
    EXPECT_GT(lit(px, x0, y0, x1, y1), 20) << "glyph " << i;
  }

  // The program's block and the material's buffer agree: one u32 every
  // 16 bytes, the page values of both slots, then zeros.
  const Material* m = render_->_materials.get(material);
  const u32 state = render_->_bases.get(m->basis)->render_state;
  const GLuint program = device_->states.get(state)->program->program;
  const char* member = "FontPagesIn.page_values_qvvdvtf[0]";
  GLuint index = GL_INVALID_INDEX;
  glGetUniformIndices(program, 1, &member, &index);
  ASSERT_NE(index, GL_INVALID_INDEX);
  GLint type = 0, size = 0, offset = -1, stride = 0, block_size = 0;
  glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_TYPE, &type);
  glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_SIZE, &size);
  glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
  glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_ARRAY_STRIDE, &stride);
  glGetActiveUniformBlockiv(program, glGetUniformBlockIndex(program, "FontPagesIn"), GL_UNIFORM_BLOCK_DATA_SIZE,
                            &block_size);
  EXPECT_EQ(type, GL_UNSIGNED_INT);
  EXPECT_EQ(size, 8);
  const MaterialInput* in = material_get_input(render_, material, 0xc2430f58u);
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(device_->input_buffers.valid(in->buffer));
  const GLInputBuffer& buffer = *device_->input_buffers.get(in->buffer);
  EXPECT_EQ(block_size, buffer.size);
  std::vector<uint8_t> bytes((size_t)buffer.size);
  glBindBuffer(GL_UNIFORM_BUFFER, buffer.gl_name);
  glGetBufferSubData(GL_UNIFORM_BUFFER, 0, buffer.size, bytes.data());
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  for (int i = 0; i < 8; ++i) {
    uint32_t v = 0;
    ASSERT_LE((size_t)(offset + i * stride + 4), bytes.size());
    std::memcpy(&v, bytes.data() + offset + i * stride, 4);
    EXPECT_EQ(v, i < 2 ? get_font(render_, font)->page_value : 0u) << "slot " << i;
  }
}

// A font of one glyph per page: "H I i" puts its glyphs on page slots 0, 1
// and 2. Drawn by a draw context, the glyphs go into one batch per page
// drawn with the one-page basis; the picture is the one the text's own
// geometry draws with the eight-page font material, pixel for pixel (the
// glyphs do not overlap, so the order of the pages' draws cannot show).
TEST_F(TextDraw, PageBatchesDrawWhatTheEightPageMaterialDraws) {
  vexa::pack::FontCompileOptions options;
  options.page_size = 32, options.cell_size = 32, options.pixel_range = 4;
  const std::string path = folder_ + "/paged.font";
  ASSERT_TRUE(vexa::pack::compile_font(kDejaVu, path, options, {{72, 73}, {105, 105}}, {}));
  const std::vector<uint8_t> compiled = read_bytes(path);
  const u32 font = create_font(render_, id("paged"), compiled.data(), compiled.size(), id("dejavu.face"));
  ASSERT_NE(font, 0u);
  ASSERT_EQ(get_font(render_, font)->pages.size, 3u);
  make_target(128, 48);
  const f32 white[4] = {1, 1, 1, 1};
  const std::string s = "H I i";
  // As the text above is placed: at (8, 8), no box, vertical alignment 4.
  const f32 bounds[4] = {8, 8, 0, 0};

  // The text's own geometry, with the eight-page material.
  const u32 material = create_material(render_, hash32("vexa: material_basis/font"));
  const u32 own_set = create_set(render_);
  const u32 text = create_text(render_, material, 32, font, white, own_set);
  text_set_text_buffer(render_, text, s.data(), (i32)s.size());
  const f32 local[4] = {0, 0, bounds[2], bounds[3]};
  text_set_bounds(render_, text, local);
  text_set_align(render_, text, 0, 4);
  text_commit(render_, text);
  text_set_pos(render_, text, bounds[0], bounds[1], 0);
  std::set<int> slots;
  const Text* t = get_text(render_, text);
  for (u32 v = 3; v < t->vertex_positions.size; v += 4) slots.insert((int)t->vertex_positions[v]);
  ASSERT_EQ(slots, (std::set<int>{0, 1, 2}));
  const std::vector<uint8_t> own = draw(own_set);

  // A draw context's batches of one page each.
  namespace vd = vexa::render::draw;
  vd::init();
  const u32 set = create_set(render_);
  const u32 ctx = vd::create_default(render_, set);
  ASSERT_NE(ctx, 0u);
  ASSERT_NE(vd::text(ctx, bounds, 0, s.c_str(), 32, font, white, 0, 4, -1, 0, 0, 0), 0u);
  vd::commit(ctx);
  const vd::Context& c = *vd::get(ctx);
  EXPECT_EQ(c.page_basis, vd::kFontPageBasis);
  ASSERT_EQ(c.text_batches_shown.size, 3u);
  std::set<int> pages;
  for (u32 i : c.text_batches_shown) {
    const vd::TextBatch& b = *c.text_batches[i];
    pages.insert(b.page);
    EXPECT_EQ(render_->_materials.get(b.material)->basis, get_material_basis(render_, vd::kFontPageBasis));
  }
  EXPECT_EQ(pages, (std::set<int>{0, 1, 2}));
  const std::vector<uint8_t> batched = draw(set);

  ASSERT_GT(lit(own, 0, 0, width_, height_), 100);
  ASSERT_EQ(batched.size(), own.size());
  size_t differ = 0;
  for (size_t i = 0; i < own.size(); ++i) differ += own[i] != batched[i];
  EXPECT_EQ(differ, 0u);
  vd::shutdown();
}

}  // namespace
}  // namespace gl_test
