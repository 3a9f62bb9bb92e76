// Damaged render items handed over by the asset store: a shader library
// reload that cannot be read keeps the loaded library, and a material, atlas
// or image the renderer refuses is not recorded (has_* answers false, or the
// earlier item stays).

#include <cstring>

#include "render/render_fixture.h"
#include "tools/pack/image_font_formats.h"

namespace render_test {
namespace {

namespace pack = vexa::pack;

class AssetRefusals : public RenderTest {};

TEST_F(AssetRefusals, ADamagedLibraryReloadKeepsTheLoadedLibrary) {
  start();
  const Bytes lib = pack::write_shader_library(test_library());
  ASSERT_TRUE(vexa::assets::add_shaders(id("lib"), lib.data(), lib.size()));
  const vexa::render::ShaderLibrary* before = vexa::render::get_library(render_, id("lib"));
  ASSERT_NE(before, nullptr);
  const u32 types = before->types.size;
  // Cut short, and with a foreign magic: both refused, both times through
  // reload and through a second add under the same id.
  Bytes cut(lib.begin(), lib.begin() + lib.size() / 2);
  Bytes foreign = lib;
  foreign[0] ^= 0xFF;
  for (const Bytes* damaged : {&cut, &foreign}) {
    log_lines().clear();
    EXPECT_FALSE(vexa::assets::reload_shaders(id("lib"), damaged->data(), damaged->size()));
    EXPECT_TRUE(logged("was not replaced"));
    ASSERT_NE(vexa::render::get_library(render_, id("lib")), nullptr);
    EXPECT_EQ(vexa::render::get_library(render_, id("lib"))->types.size, types);
    EXPECT_FALSE(vexa::assets::add_shaders(id("lib"), damaged->data(), damaged->size()));
    ASSERT_NE(vexa::render::get_library(render_, id("lib")), nullptr);
    EXPECT_TRUE(vexa::assets::has_shaders(id("lib")));
  }
  // A good reload replaces it.
  EXPECT_TRUE(vexa::assets::reload_shaders(id("lib"), lib.data(), lib.size()));
  ASSERT_NE(vexa::render::get_library(render_, id("lib")), nullptr);
  EXPECT_EQ(vexa::render::get_library(render_, id("lib"))->types.size, types);
}

TEST_F(AssetRefusals, RefusedMaterialsAtlasesAndImagesAreNotRecorded) {
  start();
  define_test_assets();
  const Bytes material = pack::write_material_instance(id("basis"), 0, 0, 0, {});
  Bytes bad_material = material;
  bad_material[0] ^= 0xFF;
  const Bytes bad_image(8, 0xAB);
  const Bytes bad_atlas = pack::write_atlas(id("no such material"), id("img"), 1, 1, {});

  // First adds of damaged items: nothing recorded.
  EXPECT_FALSE(vexa::assets::add_material(id("mat"), bad_material.data(), bad_material.size()));
  EXPECT_FALSE(vexa::assets::has_material(id("mat")));
  EXPECT_FALSE(vexa::assets::add_image(id("img"), bad_image.data(), bad_image.size()));
  EXPECT_FALSE(vexa::assets::has_image(id("img")));
  EXPECT_FALSE(vexa::assets::add_atlas(id("atlas"), bad_atlas.data(), bad_atlas.size()));
  EXPECT_FALSE(vexa::assets::has_atlas(id("atlas")));
  EXPECT_TRUE(logged("the renderer refused material `mat`"));
  EXPECT_TRUE(logged("the renderer refused atlas `atlas`"));

  // Over good ones: the good ones stay.
  ASSERT_TRUE(vexa::assets::add_material(id("mat"), material.data(), material.size()));
  const u32 mat = vexa::assets::get_material(id("mat"));
  ASSERT_NE(mat, 0u);
  EXPECT_FALSE(vexa::assets::add_material(id("mat"), bad_material.data(), bad_material.size()));
  EXPECT_EQ(vexa::assets::get_material(id("mat")), mat);
  EXPECT_TRUE(vexa::render::valid_material(render_, mat));
}

}  // namespace
}  // namespace render_test
