// World sprites on real OpenGL: an atlas packed from three images as the
// packing tool packs it (a material instance of the sprite basis sampling the
// atlas image), loaded through the asset store, sprites of a world made from
// it and drawn through a camera's view into an image that is read back. The
// sprites stand where the camera puts them, upright and of their images'
// size, and moving the camera or a sprite moves them on screen; a sprite's
// colour, flip, skew and size change what is drawn, and a destroyed sprite
// leaves the frame.

#include <algorithm>

#include "render/vexa.render.images.h"
#include "tests/render_gl/world_gl_fixture.h"
#include "tools/pack/image_pack.h"

namespace gl_test {
namespace {

namespace vw = vexa::world;

constexpr int kWidth = 128, kHeight = 96;

struct Rgba {
  uint8_t r, g, b, a;
};

// A one-colour image of w x h, except its top row, which is white: a sprite
// drawn upside down shows the white row at its bottom.
vexa::pack::DecodedImage banded(int w, int h, Rgba c) {
  vexa::pack::DecodedImage img;
  img.width = w, img.height = h;
  img.rgba.resize((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgba p = y == 0 ? Rgba{255, 255, 255, 255} : c;
      std::memcpy(&img.rgba[((size_t)y * w + x) * 4], &p, 4);
    }
  return img;
}

// The box of pixels of one colour (exactly), as x0, y0, x1, y1 inclusive
// with y up; all -1 when none has it.
struct Box {
  int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
  bool operator==(const Box& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
};
std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "(" << b.x0 << ", " << b.y0 << ") - (" << b.x1 << ", " << b.y1 << ")";
}

class WorldSpritesGL : public WorldRendererTest {
 protected:
  void SetUp() override {
    WorldRendererTest::SetUp();
    if (HasFatalFailure()) return;
    make_target(kWidth, kHeight);
  }

  // Packs red 16 x 16, green 24 x 8 and blue 8 x 12 images into the atlas
  // "art/sprites" drawn through an instance of `basis`, and loads the image,
  // the material and the atlas as a parcel's items are loaded.
  u32 load_atlas(const char* basis) {
    std::vector<vexa::pack::AtlasSprite> sprites = {
        {"red", banded(16, 16, {255, 0, 0, 255})},
        {"green", banded(24, 8, {0, 255, 0, 255})},
        {"blue", banded(8, 12, {0, 0, 255, 255})},
    };
    const ID32 image_id = hash32("art/sprites.image"), material_id = hash32("art/sprites.material");
    vexa::pack::Bytes image, atlas;
    std::string error;
    EXPECT_TRUE(vexa::pack::pack_atlas(sprites, material_id, image_id, image, atlas, error)) << error;
    const vexa::pack::Bytes material = vexa::pack::atlas_material(hash32(basis), material_id, image_id);
    EXPECT_TRUE(vexa::assets::add_image(image_id, image.data(), image.size()));
    EXPECT_TRUE(vexa::assets::add_material(material_id, material.data(), material.size()));
    EXPECT_TRUE(vexa::assets::add_atlas(hash32("art/sprites"), atlas.data(), atlas.size()));
    return vexa::assets::get_atlas(hash32("art/sprites"));
  }

  // An entity with a transform at (x, y) and a sprite of the atlas image.
  u32 sprite(u32 atlas, const char* image, f32 x, f32 y) {
    const u32 e = vw::create_entity(world_);
    EXPECT_TRUE(vw::transform_create(nullptr, vw::Entity{world_, e}, {x, y, 0}, {0, 0, 0, 1}, {1, 1, 1}));
    EXPECT_NE(vw::sprite_create_from_atlas(vw::Entity{world_, e}, atlas, hash32(image)), 0u);
    return e;
  }

  // A camera entity at (x, y) whose view shows kWidth x kHeight world units,
  // one per pixel, from its position up and to the right.
  u32 camera(f32 x, f32 y) {
    const u32 e = vw::create_entity(world_);
    EXPECT_TRUE(vw::transform_create(nullptr, vw::Entity{world_, e}, {x, y, 0}, {0, 0, 0, 1}, {1, 1, 1}));
    EXPECT_NE(vw::camera_create(vw::Entity{world_, e}), 0u);
    EXPECT_TRUE(vw::world_find(world_)->_cameras.set_ortho(e, 0, kHeight, kWidth, 0, -100, 100));
    return e;
  }

  // One frame: the world ticked (transform changes reach sprites and
  // cameras), rendered through the camera into the target, the frame's queue
  // replayed, the target read back (bottom row first).
  std::vector<uint8_t> frame(u32 cam) { return world_frame(world_, cam); }

  Box box_of(const std::vector<uint8_t>& px, Rgba c) const {
    Box b;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = &px[((size_t)y * kWidth + x) * 4];
        if (p[0] != c.r || p[1] != c.g || p[2] != c.b) continue;
        if (b.x0 < 0) b = Box{x, y, x, y};
        b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
      }
    return b;
  }
  static const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) {
    return &px[((size_t)y * kWidth + x) * 4];
  }

  vw::World world_ = 0;
};

constexpr Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};

TEST_F(WorldSpritesGL, AtlasSpritesStandWhereTheCameraPutsThem) {
  world_ = vw::create_world(hash32("sprites"));
  const u32 atlas = load_atlas("vexa: material_basis/sprite");
  ASSERT_NE(atlas, 0u);
  // The atlas's material is the packed instance of the sprite basis, its
  // image bound to the input the basis samples.
  const u32 material = vexa::render::atlas_get_material(render_, atlas);
  EXPECT_EQ(render_->_materials.get(material)->basis,
            vexa::render::get_material_basis(render_, hash32("vexa: material_basis/sprite")));
  EXPECT_EQ(vexa::render::material_get_input_image(render_, material, 0xe66d0a3bu),
            vexa::assets::get_image(hash32("art/sprites.image")));

  const u32 cam = camera(0, 0);
  // Centred on their entities (origin 0.5, 0.5), a pixel a world unit.
  const u32 red = sprite(atlas, "red", 40, 30);
  sprite(atlas, "green", 90, 60);
  sprite(atlas, "blue", 100, 20);

  std::vector<uint8_t> px = frame(cam);
  // Red: x 32..47, y 22..37, its white top row at y 37.
  EXPECT_EQ(box_of(px, kRed), (Box{32, 22, 47, 36}));
  EXPECT_EQ(box_of(px, kGreen), (Box{78, 56, 101, 62}));
  EXPECT_EQ(box_of(px, kBlue), (Box{96, 14, 103, 24}));
  // The top rows are white: every sprite is upright.
  for (int x = 32; x <= 47; ++x) EXPECT_EQ(at(px, x, 37)[1], 255) << "red's top row at x " << x;
  EXPECT_EQ(std::memcmp(at(px, 80, 63), &kWhite, 3), 0) << "green's top row";
  EXPECT_EQ(std::memcmp(at(px, 100, 25), &kWhite, 3), 0) << "blue's top row";
  // Elsewhere the cleared target.
  EXPECT_EQ(at(px, 5, 5)[0] + at(px, 5, 5)[1] + at(px, 5, 5)[2], 0);
  EXPECT_EQ(at(px, 64, 40)[0] + at(px, 64, 40)[1] + at(px, 64, 40)[2], 0);

  // The camera moves right 20 and up 10: everything moves left 20 and down 10.
  vw::world_find(world_)->transforms.set_pos_xy(cam, 20, 10, vw::TransformSource::user);
  px = frame(cam);
  EXPECT_EQ(box_of(px, kRed), (Box{12, 12, 27, 26}));
  EXPECT_EQ(box_of(px, kGreen), (Box{58, 46, 81, 52}));
  EXPECT_EQ(box_of(px, kBlue), (Box{76, 4, 83, 14}));
  EXPECT_EQ(at(px, 40, 30)[0], 0) << "the red sprite left its old place";

  // A sprite moves by its transform, the others stay.
  vw::world_find(world_)->transforms.set_pos_xy(red, 60, 70, vw::TransformSource::user);
  px = frame(cam);
  EXPECT_EQ(box_of(px, kRed), (Box{32, 52, 47, 66}));
  EXPECT_EQ(box_of(px, kGreen), (Box{58, 46, 81, 52}));
}

TEST_F(WorldSpritesGL, SpriteColourFlipSkewAndSizeReachTheFrame) {
  world_ = vw::create_world(hash32("sprites"));
  const u32 atlas = load_atlas("vexa: material_basis/sprite");
  ASSERT_NE(atlas, 0u);
  const u32 cam = camera(0, 0);
  const u32 red = sprite(atlas, "red", 40, 30);
  const vw::Entity e{world_, red};
  // Flipped upside down: the white row is now the bottom one.
  vw::sprite_set_flip_v(e, true);
  std::vector<uint8_t> px = frame(cam);
  EXPECT_EQ(box_of(px, kRed), (Box{32, 23, 47, 37}));
  EXPECT_EQ(std::memcmp(at(px, 40, 22), &kWhite, 3), 0) << "the white row at the bottom";
  // The vertex colour tints the texel: half green over white and red.
  vw::sprite_set_flip_v(e, false);
  vw::sprite_set_color(e, 1, 0.5f, 1, 1);
  px = frame(cam);
  EXPECT_NEAR(at(px, 40, 37)[1], 128, 2) << "white tinted";
  EXPECT_EQ(at(px, 40, 30)[0], 255);
  EXPECT_EQ(at(px, 40, 30)[1], 0);
  // The material's skew shears the quad: x moves by y (local y -8..8), so
  // the upper rows lean right and the lower rows left.
  vw::sprite_set_skew(e, 1, 0);
  px = frame(cam);
  EXPECT_EQ(at(px, 52, 35)[0], 255) << "upper row, sheared right";
  EXPECT_EQ(at(px, 34, 35)[0], 0) << "upper row, left of the shear";
  EXPECT_EQ(at(px, 28, 24)[0], 255) << "lower row, sheared left";
  EXPECT_EQ(at(px, 45, 24)[0], 0) << "lower row, right of the shear";
  vw::sprite_set_skew(e, 0, 0);
  // Twice the size: the image stretched over 32 x 32. The atlas frame (16 x
  // 16) places the quad, the size spans it: from the entity's corner at
  // (-8, 8) of the frame, x 32..63 and y 6..37 (the edges are filtered with
  // the atlas's padding).
  vw::sprite_set_color(e, 1, 1, 1, 1);
  vw::sprite_set_size(e, 32, 32);
  px = frame(cam);
  for (const int x : {34, 48, 61}) EXPECT_GT(at(px, x, 20)[0], 200) << "inside at x " << x;
  for (const int x : {30, 65}) EXPECT_EQ(at(px, x, 20)[0], 0) << "outside at x " << x;
  for (const int y : {8, 30}) EXPECT_GT(at(px, 48, y)[0], 200) << "inside at y " << y;
  for (const int y : {4, 39}) EXPECT_EQ(at(px, 48, y)[0], 0) << "outside at y " << y;
  EXPECT_GT(at(px, 48, 36)[1], 150) << "the white band at the top";
}

// A sprite pointed at another geometry (set_geometry) and then destroyed:
// the quad it made leaves the frame (beside a second sprite of its material,
// whose quads the layer draws as one), and the geometry the caller handed it
// stays the caller's, live.
TEST_F(WorldSpritesGL, ADestroyedSpriteLeavesTheFrameAfterSetGeometry) {
  world_ = vw::create_world(hash32("sprites"));
  const u32 atlas = load_atlas("vexa: material_basis/sprite");
  ASSERT_NE(atlas, 0u);
  const u32 cam = camera(0, 0);
  const vw::Entity e{world_, sprite(atlas, "red", 40, 30)};
  sprite(atlas, "green", 90, 60);
  EXPECT_EQ(box_of(frame(cam), kRed), (Box{32, 22, 47, 36}));
  const u32 other = vexa::render::create_geometry(render_, 3, vexa::render::atlas_get_material(render_, atlas), 3);
  ASSERT_NE(other, 0u);
  vw::sprite_set_geometry(e, other);
  vw::sprite_destroy(e);
  EXPECT_EQ(box_of(frame(cam), kRed), Box{}) << "the destroyed sprite is still drawn";
  EXPECT_TRUE(vexa::render::valid_geometry(render_, other)) << "the caller's geometry was destroyed with the sprite";
  vexa::render::destroy_geometry(render_, other);
}

// The image basis's quads have the same first three vertex streams as
// sprites, so an atlas packed for it draws sprites too.
TEST_F(WorldSpritesGL, AnAtlasOfTheImageBasisDrawsSpritesToo) {
  world_ = vw::create_world(hash32("sprites"));
  const u32 atlas = load_atlas("vexa: material_basis/image");
  ASSERT_NE(atlas, 0u);
  const u32 cam = camera(0, 0);
  sprite(atlas, "blue", 100, 20);
  const std::vector<uint8_t> px = frame(cam);
  EXPECT_EQ(box_of(px, kBlue), (Box{96, 14, 103, 24}));
}

}  // namespace
}  // namespace gl_test
