// World sprites that are screen-aligned squares, drawn as point sprites on
// real OpenGL, make the picture their quads make: sprites of several sizes at
// part-pixel places, showing parts of an atlas, tinted, flipped, overlapping
// and straddling every edge of the view, rendered once as quads and once as
// points and compared pixel by pixel. A group with one sprite that is no
// such square is drawn as quads, and as points again once it is. A group of
// white sprites is drawn without colours, and with them once one is tinted.

#include <algorithm>
#include <cmath>

#include "tests/render_gl/world_gl_fixture.h"
#include "tools/pack/image_pack.h"

namespace gl_test {
namespace {

namespace vw = vexa::world;

constexpr int kPtsWidth = 160, kPtsHeight = 120;

// A w x h image whose every texel differs from its neighbours, some of them
// part transparent.
vexa::pack::DecodedImage pts_pattern(int w, int h, int seed) {
  vexa::pack::DecodedImage img;
  img.width = w, img.height = h;
  img.rgba.resize((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img.rgba[((size_t)y * w + x) * 4];
      p[0] = (uint8_t)(40 + 37 * x + 11 * seed);
      p[1] = (uint8_t)(200 - 23 * y + 5 * seed);
      p[2] = (uint8_t)((x * 53 + y * 97 + seed * 31) & 255);
      p[3] = (x + y + seed) % 5 == 0 ? 160 : 255;
    }
  return img;
}

// How two pictures differ: the pixels with any channel apart, and the
// largest channel difference.
struct PtsDiff {
  int pixels = 0;
  int largest = 0;
};
PtsDiff pts_compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  PtsDiff d;
  for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    int most = 0;
    for (int c = 0; c < 4; ++c) most = std::max(most, std::abs((int)a[i + c] - (int)b[i + c]));
    if (most) ++d.pixels;
    d.largest = std::max(d.largest, most);
  }
  return d;
}
int pts_lit(const std::vector<uint8_t>& px) {
  int n = 0;
  for (size_t i = 0; i + 3 < px.size(); i += 4) n += (px[i] | px[i + 1] | px[i + 2]) != 0;
  return n;
}

class SpritePointsGL : public WorldRendererTest {
 protected:
  void SetUp() override {
    WorldRendererTest::SetUp();
    if (HasFatalFailure()) return;
    make_target(kPtsWidth, kPtsHeight);
    world_ = vw::create_world(hash32("points"));
    atlas_ = load_atlas();
    ASSERT_NE(atlas_, 0u);
    camera_ = vw::create_entity(world_);
    ASSERT_TRUE(vw::transform_create(nullptr, vw::Entity{world_, camera_}, {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}));
    ASSERT_NE(vw::camera_create(vw::Entity{world_, camera_}), 0u);
    ASSERT_TRUE(vw::world_find(world_)->_cameras.set_ortho(camera_, 0, kPtsHeight, kPtsWidth, 0, -100, 100));
  }

  // Three patterned square images of 5, 8 and 12 texels in one atlas of the
  // sprite basis, loaded as a parcel's items are.
  u32 load_atlas() {
    std::vector<vexa::pack::AtlasSprite> images = {
        {"five", pts_pattern(5, 5, 1)}, {"eight", pts_pattern(8, 8, 2)}, {"twelve", pts_pattern(12, 12, 3)}};
    const ID32 image_id = hash32("pts/atlas.image"), material_id = hash32("pts/atlas.material");
    vexa::pack::Bytes image, atlas;
    std::string error;
    EXPECT_TRUE(vexa::pack::pack_atlas(images, material_id, image_id, image, atlas, error)) << error;
    const vexa::pack::Bytes material =
        vexa::pack::atlas_material(hash32("vexa: material_basis/sprite"), material_id, image_id);
    EXPECT_TRUE(vexa::assets::add_image(image_id, image.data(), image.size()));
    EXPECT_TRUE(vexa::assets::add_material(material_id, material.data(), material.size()));
    EXPECT_TRUE(vexa::assets::add_atlas(hash32("pts/atlas"), atlas.data(), atlas.size()));
    return vexa::assets::get_atlas(hash32("pts/atlas"));
  }

  vw::Entity sprite(const char* image, f32 x, f32 y, f32 side) {
    const vw::Entity e{world_, vw::create_entity(world_)};
    EXPECT_TRUE(vw::transform_create(nullptr, e, {x, y, 0}, {0, 0, 0, 1}, {1, 1, 1}));
    EXPECT_NE(vw::sprite_create_from_atlas(e, atlas_, hash32(image)), 0u);
    vw::sprite_set_size(e, side, side);
    return e;
  }

  // One frame drawn as quads only or with points allowed (into the part
  // `rect` of the target, or all of it), read back.
  std::vector<uint8_t> frame(bool points, const f32* rect = nullptr) {
    render_->point_sprites = points;
    vw::world_tick(world_, 1.0 / 60);
    EXPECT_TRUE(vw::world_render(world_, camera_, path_, id("out"), rect));
    vexa::render::frame_submit(render_);
    return image_pixels(target_);
  }
  // How the last frame drew its group of sprites (draw_set's groups stay
  // until the next one): 1 as points, 0 as quads, -1 no group.
  int group_points() const {
    int seen = -1;
    for (const vexa::render::QuadGroup& q : render_->quad_groups)
      if (q.quads >= 2) seen = q.points ? 1 : 0;
    return seen;
  }

  // How the last frame drew its group of sprites: kDrawWhitePointGroup
  // (points, without colours), kDrawPointGroup (points) or 0 (quads).
  int point_draw() const {
    int seen = 0;
    for (const vexa::render::QuadGroup& q : render_->quad_groups)
      if (q.quads >= 2 && q.points) seen = q.white ? vexa::render::kDrawWhitePointGroup : vexa::render::kDrawPointGroup;
    return seen;
  }

  vw::World world_ = 0;
  u32 atlas_ = 0, camera_ = 0;
};

TEST_F(SpritePointsGL, SquaresDrawnAsPointsMakeTheQuadsPicture) {
  const char* images[3] = {"five", "eight", "twelve"};
  const f32 sides[6] = {2, 3, 5, 7.5f, 12, 17};
  int n = 0;
  // A loose grid of part-pixel places, some sprites overlapping their neighbours.
  for (int row = 0; row < 6; ++row)
    for (int col = 0; col < 9; ++col, ++n) {
      const f32 x = 9.3f + (f32)col * 17.13f + (f32)(n % 3) * 0.21f;
      const f32 y = 8.6f + (f32)row * 19.37f + (f32)(n % 4) * 0.17f;
      const vw::Entity e = sprite(images[n % 3], x, y, sides[n % 6]);
      if (n % 4 == 1) vw::sprite_set_color(e, 1, 0.5f, 0.25f, 0.8f);
      if (n % 5 == 2) vw::sprite_set_flip_h(e, true);
      if (n % 7 == 3) vw::sprite_set_flip_v(e, true);
      if (n % 6 == 4) vw::sprite_set_uv(e, 0.1f, 0.15f, 0.3f, 0.35f);
    }
  // Straddling each edge and corner, centres outside and inside the view.
  const f32 straddling[][3] = {{-2.3f, 40.2f, 9},   {1.4f, 70.7f, 7.5f},  {161.6f, 30.3f, 8},  {158.7f, 90.1f, 12},
                               {50.2f, -3.1f, 10},  {90.6f, 1.3f, 5},     {70.3f, 122.4f, 9},  {110.8f, 118.2f, 6},
                               {-1.6f, -2.2f, 11},  {161.3f, 121.7f, 7},  {-4.4f, 123.3f, 12}, {163.2f, -1.9f, 9},
                               {-20.0f, 50.0f, 6},  {30.0f, 140.0f, 6}};
  for (const auto& s : straddling) sprite(images[n++ % 3], s[0], s[1], s[2]);

  const std::vector<uint8_t> quads = frame(false);
  EXPECT_EQ(group_points(), 0) << "drawn as quads";
  std::vector<uint8_t> points = frame(true);
  EXPECT_EQ(group_points(), 1) << "drawn as points";
  EXPECT_GT(pts_lit(quads), 2500);
  // Each sprite's pixels are the same, and so are the edge sprites' visible
  // parts. A texel sampled between two is filtered from weights the quads'
  // interpolation and the point coordinates round differently: a channel
  // may then differ by one.
  const PtsDiff d = pts_compare(quads, points);
  EXPECT_LE(d.largest, 1);
  EXPECT_LE(d.pixels, pts_lit(quads) / 200) << d.pixels << " pixels differ";
}

TEST_F(SpritePointsGL, AGroupWithOneSpriteThatIsNoSquareIsDrawnAsQuads) {
  std::vector<vw::Entity> sprites;
  for (int i = 0; i < 12; ++i)
    sprites.push_back(sprite(i % 2 ? "eight" : "twelve", 12.4f + (f32)i * 11.3f, 30.7f + (f32)(i % 3) * 21.1f, 9));
  const std::vector<uint8_t> quads = frame(false);
  std::vector<uint8_t> points = frame(true);
  EXPECT_EQ(group_points(), 1);
  PtsDiff d = pts_compare(quads, points);
  EXPECT_LE(d.largest, 1);

  // One sprite turned: the whole group is drawn as quads, the same picture
  // as quads drawn by choice.
  const vw::Entity turned = sprites[5];
  vw::WorldData& data = *vw::world_find(world_);
  data.transforms.set_angle2D(turned.id, 25, vw::TransformSource::user);
  const std::vector<uint8_t> turned_quads = frame(false);
  const std::vector<uint8_t> turned_mixed = frame(true);
  EXPECT_EQ(group_points(), 0) << "drawn as quads";
  EXPECT_EQ(pts_compare(turned_quads, turned_mixed).pixels, 0);
  EXPECT_NE(pts_compare(turned_quads, quads).pixels, 0) << "the turned sprite shows";

  // Turned back: points again, the first picture.
  data.transforms.set_angle2D(turned.id, 0, vw::TransformSource::user);
  points = frame(true);
  EXPECT_EQ(group_points(), 1);
  d = pts_compare(quads, points);
  EXPECT_LE(d.largest, 1);
  EXPECT_LE(d.pixels, pts_lit(quads) / 200);

  // The group's first sprite stretched out of square, every sprite moved:
  // all are written and drawn as quads from the start.
  vw::sprite_set_size(sprites[0], 9, 5);
  for (size_t i = 0; i < sprites.size(); ++i)
    data.transforms.set_pos_xy(sprites[i].id, 12.4 + (double)i * 11.3 + 0.37, 33.7 + (double)(i % 3) * 21.1,
                               vw::TransformSource::user);
  const std::vector<uint8_t> wide_mixed = frame(true);
  EXPECT_EQ(group_points(), 0) << "drawn as quads";
  const std::vector<uint8_t> wide_quads = frame(false);
  EXPECT_EQ(pts_compare(wide_quads, wide_mixed).pixels, 0);
  EXPECT_NE(pts_compare(wide_quads, quads).pixels, 0) << "the sprites moved";
}

TEST_F(SpritePointsGL, WhiteGroupsDrawWithoutColoursAndTintedGroupsWithThem) {
  ASSERT_NE(vx::hash::get(render_->_basis_ids, vexa::render::kWhitePointSpriteBasis, 0u), 0u);
  std::vector<vw::Entity> sprites;
  for (int i = 0; i < 10; ++i)
    sprites.push_back(sprite(i % 2 ? "five" : "twelve", 14.3f + (f32)i * 13.1f, 40.6f + (f32)(i % 2) * 30.2f, 11));
  // Straddling the left edge and wholly outside the right one.
  sprite("eight", -2.6f, 90.3f, 9);
  sprite("eight", 175.0f, 60.0f, 7);
  const std::vector<uint8_t> quads = frame(false);
  EXPECT_EQ(point_draw(), 0) << "drawn as quads";
  const std::vector<uint8_t> white = frame(true);
  EXPECT_EQ(point_draw(), vexa::render::kDrawWhitePointGroup);
  EXPECT_GT(pts_lit(quads), 900);
  PtsDiff d = pts_compare(quads, white);
  EXPECT_LE(d.largest, 1);
  EXPECT_LE(d.pixels, pts_lit(quads) / 200) << d.pixels << " pixels differ";

  // One sprite tinted: the group keeps its points, drawn with their colours.
  vw::sprite_set_color(sprites[3], 0.5f, 1, 0.25f, 0.75f);
  const std::vector<uint8_t> tinted_quads = frame(false);
  const std::vector<uint8_t> tinted = frame(true);
  EXPECT_EQ(point_draw(), vexa::render::kDrawPointGroup);
  EXPECT_NE(pts_compare(tinted_quads, quads).pixels, 0) << "the tint shows";
  d = pts_compare(tinted_quads, tinted);
  EXPECT_LE(d.largest, 1);
  EXPECT_LE(d.pixels, pts_lit(quads) / 200) << d.pixels << " pixels differ";

  // White again: drawn without colours, the first picture.
  vw::sprite_set_color(sprites[3], 1, 1, 1, 1);
  const std::vector<uint8_t> again = frame(true);
  EXPECT_EQ(point_draw(), vexa::render::kDrawWhitePointGroup);
  d = pts_compare(quads, again);
  EXPECT_LE(d.largest, 1);
  EXPECT_LE(d.pixels, pts_lit(quads) / 200) << d.pixels << " pixels differ";
}

TEST_F(SpritePointsGL, PointsInAViewOfPartOfTheTargetMakeTheQuadsPicture) {
  // The view takes 80 x 60 pixels from (48, 24) of the 160 x 120 target:
  // half a pixel a world unit. Sprites inside, one tinted, and others
  // straddling each edge of the view or outside it.
  const f32 rect[4] = {0.3f, 0.2f, 0.5f, 0.5f};
  const f32 places[][3] = {{30.3f, 40.7f, 12},  {70.6f, 61.2f, 9},   {110.2f, 80.4f, 15}, {140.7f, 30.9f, 11},
                           {-3.2f, 60.3f, 12},  {161.5f, 50.6f, 10}, {80.4f, -2.7f, 13},  {50.9f, 121.8f, 12},
                           {-30.0f, 20.0f, 10}, {90.0f, 150.0f, 10}};
  int n = 0;
  for (const auto& p : places) {
    const vw::Entity e = sprite(n % 2 ? "five" : "twelve", p[0], p[1], p[2]);
    if (n++ == 2) vw::sprite_set_color(e, 0.8f, 0.4f, 1, 0.9f);
  }
  const std::vector<uint8_t> quads = frame(false, rect);
  EXPECT_EQ(group_points(), 0) << "drawn as quads";
  const std::vector<uint8_t> points = frame(true, rect);
  EXPECT_EQ(group_points(), 1) << "drawn as points";
  EXPECT_GT(pts_lit(quads), 150);
  const PtsDiff d = pts_compare(quads, points);
  EXPECT_LE(d.largest, 1);
  EXPECT_LE(d.pixels, pts_lit(quads) / 200) << d.pixels << " pixels differ";
  // Nothing outside the view (rows read back from the target's bottom: the
  // view's rows from the top, 24 to 83, are rows 36 to 95).
  for (int y = 0; y < kPtsHeight; ++y)
    for (int x = 0; x < kPtsWidth; ++x) {
      if (x >= 48 && x < 128 && y >= 36 && y < 96) continue;
      const uint8_t* px = &points[((size_t)y * kPtsWidth + x) * 4];
      ASSERT_EQ(px[0] | px[1] | px[2], 0) << "lit at " << x << ", " << y;
    }
}

}  // namespace
}  // namespace gl_test
