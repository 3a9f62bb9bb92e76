// The engine's base render data as the packing library writes it: it loads
// into a renderer, its engine types match the constants byte for byte, and it
// holds the draw contexts' bases, the font material inputs, the sprite
// basis's inputs and the world UI's bases with their inputs.

#include "tests/render/render_fixture.h"
#include "tools/pack/render_base.h"

namespace render_test {
namespace {

class BaseData : public RenderTest {};

TEST_F(BaseData, LoadsAndHoldsWhatTheDrawContextsNeed) {
  Render* r = start();
  std::vector<vexa::pack::Name> names;
  std::vector<vexa::pack::Item> items;
  std::string error;
  ASSERT_TRUE(vexa::pack::add_base_render_items(names, items, &error)) << error;
  // Loaded in the asset store's order: pipeline, libraries, bases.
  for (auto type : {vexa::pack::AssetType::render_pipeline, vexa::pack::AssetType::shaders,
                    vexa::pack::AssetType::material_basis})
    for (const auto& item : items) {
      if (item.type != type) continue;
      bool ok = false;
      if (type == vexa::pack::AssetType::render_pipeline)
        ok = vexa::render::load_render_pipeline(r, item.id, item.payload.data(), item.payload.size());
      else if (type == vexa::pack::AssetType::shaders)
        ok = vexa::render::define_emsl_library(r, item.id, item.payload.data(), item.payload.size());
      else
        ok = vexa::render::load_material_basis(r, item.id, item.payload.data(), item.payload.size());
      EXPECT_TRUE(ok) << item.id;
    }
  EXPECT_TRUE(vexa::render::has_material_basis(r, hash32("vexa: material_basis/solid")));
  EXPECT_TRUE(vexa::render::has_material_basis(r, hash32("vexa: material_basis/font")));
  EXPECT_TRUE(vexa::render::has_material_basis(r, 0xe1f9cdf5u));
  // The 3D line basis is registered by its number only.
  for (const auto& n : names) EXPECT_NE(n.id, 0xe1f9cdf5u);

  // The engine constants: Draw 196 bytes, View 328, Frame 8 per element.
  vexa::render::ready(r);
  u32 size = 0;
  ASSERT_NE(device_->input_buffer_bytes(r->draw_pools[0]->buffers[0], &size), nullptr);
  EXPECT_EQ(size, 196u * r->draw_pools[0]->capacity);
  ASSERT_NE(device_->input_buffer_bytes(r->view_pools[0]->buffers[0], &size), nullptr);
  EXPECT_EQ(size, 328u * 8u);
  ASSERT_NE(device_->input_buffer_bytes(r->frame_pool->buffers[0], &size), nullptr);
  EXPECT_EQ(size, 8u * 2u);
  const float time = 1.5f;
  device_->input_buffer_set_field(r->frame_pool->buffers[0], hash32("frame.time"), &time, sizeof time, 1);
  float back = 0;
  EXPECT_TRUE(device_->input_buffer_read(r->frame_pool->buffers[0], hash32("frame.time"), 1, &back, 4));
  EXPECT_EQ(back, 1.5f);

  // The font material takes its eight pages and the per-page values.
  const u32 font = vexa::render::create_material(r, hash32("vexa: material_basis/font"));
  ASSERT_NE(font, 0u);
  for (int i = 0; i < 8; ++i) {
    const std::string name = "font.page" + std::to_string(i);
    EXPECT_TRUE(vexa::render::material_set_input_image(r, font, hash32(name), 100 + i)) << name;
  }
  const u32 values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(vexa::render::material_set_input(r, font, 0xc2430f58u, values));
  const MaterialInput* in = vexa::render::material_get_input(r, font, 0xc2430f58u);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->count, 8u);
  u32 stored[8] = {};
  ASSERT_NE(in->buffer, 0u);
  EXPECT_TRUE(device_->input_buffer_read(in->buffer, 0xc2430f58u, 0, stored, sizeof stored));
  EXPECT_EQ(stored[7], 8u);
  // The sprite basis takes what a world sprite writes into its material, each
  // value of its own size, and samples the image input the world UI sets.
  const u32 sprite = vexa::render::create_material(r, hash32("vexa: material_basis/sprite"));
  ASSERT_NE(sprite, 0u);
  const struct {
    const char* name;
    u32 size;
  } sprite_inputs[] = {{"sprite.bounds", 16}, {"sprite.uv_bounds", 16}, {"sprite.skew", 8}, {"sprite.rotated", 4}};
  for (const auto& want : sprite_inputs) {
    const MaterialInput* si = vexa::render::material_get_input(r, sprite, hash32(want.name));
    ASSERT_NE(si, nullptr) << want.name;
    EXPECT_EQ((u32)si->element_size, want.size) << want.name;
    EXPECT_NE(si->buffer, 0u) << want.name;
  }
  EXPECT_TRUE(vexa::render::material_set_input_image(r, sprite, 0xe66d0a3bu, 100));
  EXPECT_EQ(vexa::render::material_get_input_image(r, sprite, 0xe66d0a3bu), 100u);
  // The world UI's two bases (its clipping needs no basis of its own: every
  // vertex carries its clip rectangle). Its solid basis (also the basis of
  // its image materials) takes the three images a control's image flags
  // choose between and the three values the UI writes, each of its ID32 and
  // size; its font basis takes the canvas size, the UI draw context's world
  // matrix and a font's pages; neither reads a clip mask.
  for (const char* name : {"vexa: material_basis/ui_solid", "vexa: material_basis/ui_font"})
    EXPECT_TRUE(vexa::render::has_material_basis(r, hash32(name))) << name;
  EXPECT_FALSE(vexa::render::has_material_basis(r, hash32("vexa: material_basis/ui_mask")));
  const u32 ui_solid = vexa::render::create_material(r, hash32("vexa: material_basis/ui_solid"));
  ASSERT_NE(ui_solid, 0u);
  EXPECT_EQ(vexa::render::material_get_input(r, ui_solid, 0x68349335u), nullptr);
  for (u32 image : {0x0f88a2dcu, 0x62101407u, 0xf9a5ee7au}) {
    EXPECT_TRUE(vexa::render::material_set_input_image(r, ui_solid, image, 100)) << std::hex << image;
    EXPECT_EQ(vexa::render::material_get_input_image(r, ui_solid, image), 100u) << std::hex << image;
  }
  for (u32 value : {0x9e32609eu, 0xa7d207d9u, 0x1d156c20u}) {
    const MaterialInput* in = vexa::render::material_get_input(r, ui_solid, value);
    ASSERT_NE(in, nullptr) << std::hex << value;
    EXPECT_EQ((u32)in->element_size, 4u) << std::hex << value;
    const float one = 1.0f;
    EXPECT_TRUE(vexa::render::material_set_input(r, ui_solid, value, &one)) << std::hex << value;
  }
  const u32 ui_font = vexa::render::create_material(r, hash32("vexa: material_basis/ui_font"));
  ASSERT_NE(ui_font, 0u);
  EXPECT_EQ(vexa::render::material_get_input(r, ui_font, 0x68349335u), nullptr);
  EXPECT_TRUE(vexa::render::material_set_input_image(r, ui_font, hash32("font.page7"), 100));
  const struct {
    u32 id;
    u32 size;
  } ui_font_inputs[] = {{0xe4c7c305u, 8}, {hash32("ui.world"), 64}, {0xc2430f58u, 4}};
  for (const auto& want : ui_font_inputs) {
    const MaterialInput* in = vexa::render::material_get_input(r, ui_font, want.id);
    ASSERT_NE(in, nullptr) << std::hex << want.id;
    EXPECT_EQ((u32)in->element_size, want.size) << std::hex << want.id;
    EXPECT_NE(in->buffer, 0u) << std::hex << want.id;
  }
  // The UI text's vertex format names its attributes, so that the OpenGL
  // device finds the shader input `v_in_clip`.
  for (const char* attribute : {"position", "color", "uv", "extra", "clip", "rect"}) {
    bool named = false;
    for (const auto& n : names) named = named || (n.id == hash32(attribute) && n.text == attribute);
    EXPECT_TRUE(named) << attribute;
  }
  // Every base function carries its GLSL source.
  const ShaderLibrary* lib = vexa::render::get_library(r, hash32("vexa: shaders"));
  const ShaderFunction* fs = vexa::render::shader_library_function(lib, hash32("glsl.330"), hash32("font.fragment"));
  ASSERT_NE(fs, nullptr);
  EXPECT_NE(std::string(fs->source, fs->source_length).find("sampler2D page7"), std::string::npos);
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

TEST_F(BaseData, ArrivesThroughTheAssetStoreInDependencyOrder) {
  Render* r = start();
  std::vector<vexa::pack::Name> names;
  std::vector<vexa::pack::Item> items;
  ASSERT_TRUE(vexa::pack::add_base_render_items(names, items, nullptr));
  // A material instance of the font basis, written first: the store still
  // hands it over after the bases it needs.
  const Bytes material = vexa::pack::write_material_instance(hash32("vexa: material_basis/font"), 5, 0, 0,
                                                             {float_input("nothing", 1)});
  items.insert(items.begin(), {hash32("font material"), vexa::pack::AssetType::material, material});
  names.push_back({hash32("font material"), "font material"});
  const Bytes parcel = vexa::pack::write_asset_parcel(names, items);
  ASSERT_TRUE(vexa::assets::load_parcel(parcel.data(), parcel.size()));
  EXPECT_NE(vexa::render::get_library(r, hash32("vexa: shaders")), nullptr);
  EXPECT_TRUE(vexa::render::has_material_basis(r, 0xe1f9cdf5u));
  ASSERT_TRUE(vexa::assets::has_material(hash32("font material")));
  const u32 m = vexa::assets::get_material(hash32("font material"));
  EXPECT_TRUE(vexa::render::valid_material(r, m));
  EXPECT_EQ(vexa::render::material_get_source_id(r, m), 5u);
  // The navigation debug drawing's two materials come with the base data.
  for (const u32 debug : {257506331u, 681677934u}) {
    ASSERT_TRUE(vexa::assets::has_material(debug)) << debug;
    EXPECT_TRUE(vexa::render::valid_material(r, vexa::assets::get_material(debug))) << debug;
  }
  // Unloading the store destroys the material it made.
  vexa::assets::unload_all();
  EXPECT_FALSE(vexa::render::valid_material(r, m));
  EXPECT_EQ(vexa::render::get_library(r, hash32("vexa: shaders")), nullptr);
  vexa::assets::init();
}

}  // namespace
}  // namespace render_test
