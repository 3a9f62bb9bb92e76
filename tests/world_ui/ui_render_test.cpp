// UI rendering on the recording backend: the mask quad of a clipping control
// and its depth colour, culling of the walk, the out list and render
// callbacks, the mask images alternating over render commits with the mask
// pass replayed, per-vertex mask data, drawing depths, pooled image
// materials dropped by a render-mode change, the debug outlines, and every
// render object released with the UI.

#include <algorithm>

#include "render/vexa.draw.h"
#include "render/vexa.render.h"
#include "render/vexa.render.images.h"
#include "tests/world_ui/ui_fixture.h"

namespace ui_test {
namespace {

namespace draw = vexa::render::draw;

class Render : public UITest {
 protected:
  void SetUp() override {
    UITest::SetUp();
    draw::init();
    for (const char* name : {"vexa: material_basis/solid", "vexa: material_basis/font", "vexa: material_basis/ui_solid",
                             "vexa: material_basis/ui_font"})
      define_basis(name, basis_text({hash32("default")}));
    define_basis("vexa: material_basis/ui_mask", basis_text({hash32("mask")}));
    const render_test::Bytes line = vexa::pack::write_material_basis(basis_text({hash32("default")}));
    ASSERT_TRUE(vexa::render::load_material_basis(render_, draw::kLineBasis, line.data(), line.size()));
    canvas_ = create_entity(world_);
    const f32 pos[3] = {0, 0, 0}, size[2] = {400, 300};
    ASSERT_NE(create_ui(canvas_, pos, size, 0), 0u);
    ASSERT_NE(u().draw_context, 0u);
    ASSERT_NE(u().mask_draw_context, 0u);
  }
  void TearDown() override {
    // Every render object of the UI goes with it (the renderer fixture then
    // checks that every byte was given back).
    if (ui_has(canvas_)) {
      const u32 contexts[3] = {u().draw_context, u().mask_draw_context, u().base_draw_context};
      ui_destroy(canvas_);
      for (u32 c : contexts) EXPECT_FALSE(draw::valid(c));
    }
    draw::shutdown();
    UITest::TearDown();
  }
  UIData& u() { return *ui_get(canvas_); }
  u32 add(f32 x, f32 y, f32 w, f32 h, u32 parent = 0) {
    const u32 c = ui_create_control(canvas_);
    if (parent) control_child_add(parent, c, false);
    const f32 r[4] = {x, y, w, h};
    control_set_bounds_abs(c, r);
    return c;
  }
  std::vector<u32> frame() {
    Out out;
    ui_world_render(*world_find(world_), out);
    return out.vec();
  }
  struct Out : world_test::Out<u32> {};

  u32 canvas_ = 0;
};

TEST_F(Render, ClippingControlWritesItsDepthIntoTheMask) {
  const u32 panel = add(10, 20, 100, 50);
  control_set_clip(panel, true);
  ui_commit_now(canvas_);
  get_control_data(panel)->depth = 300;
  frame();
  const draw::Context& m = *draw::get(u().mask_draw_context);
  ASSERT_EQ(m.colors.size, 6u * 4);
  EXPECT_EQ(std::vector<f32>(m.colors.data, m.colors.data + 4), (std::vector<f32>{44.0f / 255, 1.0f / 255, 0, 1}));
  f32 lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (u32 v = 0; v < 6; ++v)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], m.positions.data[v * 4 + k]);
      hi[k] = std::max(hi[k], m.positions.data[v * 4 + k]);
    }
  // (l - 0.25, height - (b + 0.5)), size + 0.75, at the control's depth.
  EXPECT_EQ(std::vector<f32>(lo, lo + 3), (std::vector<f32>{9.75f, 229.5f, 300}));
  EXPECT_EQ(std::vector<f32>(hi, hi + 2), (std::vector<f32>{110.5f, 280.25f}));
  f32 c[4];
  ui_mask_color(70000, c);
  EXPECT_EQ(std::vector<f32>(c, c + 2), (std::vector<f32>{1, 1}));
  ui_mask_color(-5, c);
  EXPECT_EQ(std::vector<f32>(c, c + 2), (std::vector<f32>{0, 0}));
}

TEST_F(Render, WalkCullsAndHandsBackControlsWithoutRenderer) {
  const u32 parent = add(100, 100, 100, 100);
  const u32 partly = add(150, 150, 100, 100, parent);
  const u32 outside = add(300, 300, 10, 10, parent);
  const u32 hidden = add(110, 110, 10, 10, parent);
  control_set_visible(hidden, false);
  const u32 flat = add(0, 0, 0, 50);
  const u32 under_flat = add(0, 0, 10, 10, flat);
  int drawn = 0;
  const u32 custom = add(5, 5, 10, 10);
  control_set_render_fn(custom, [&](UIData&, ControlData& c) { drawn += c.handle == custom; });
  ui_commit(canvas_);
  const std::vector<u32> out = frame();
  // Every UI of the world is walked, in pool order: the fixture's UI first.
  EXPECT_EQ(out, (std::vector<u32>{ui().root, u().root, parent, partly, flat}));
  EXPECT_EQ(drawn, 1);
  (void)outside, (void)under_flat;
  // The pending commit ran in the frame: depths are fresh.
  EXPECT_EQ(get_control_data(custom)->depth, 8);
  EXPECT_EQ(u().commit_requests, 0);
}

TEST_F(Render, MaskImagesAlternateAndTheMaskPassIsReplayed) {
  const u32 panel = add(10, 20, 100, 50);
  control_set_clip(panel, true);
  ui_commit(canvas_);
  std::vector<u32> images;
  for (int i = 0; i < 3; ++i) {
    frame();
    const size_t before = device_->commands.size();
    images.push_back(u().mask_image);
    ui_render_commit(world_);
    EXPECT_GT(device_->commands.size(), before);
  }
  EXPECT_EQ(images, (std::vector<u32>{u().mask_image_a, u().mask_image_b, u().mask_image_a}));
  EXPECT_NE(u().mask_image_a, u().mask_image_b);
  EXPECT_TRUE(vexa::render::valid_image(render_, u().mask_image_b));
}

TEST_F(Render, MaskPassDrawsTheClipQuads) {
  const u32 panel = add(10, 20, 100, 50);
  add(20, 30, 10, 10, panel);
  ui_commit(canvas_);
  auto draws = [&] {
    return device_->count(vexa::render::CommandKind::draw) + device_->count(vexa::render::CommandKind::draw_indexed);
  };
  frame();
  size_t before = draws();
  ui_render_commit(world_);
  EXPECT_EQ(draws() - before, 0u);  // no clipping control: the mask is only cleared
  control_set_clip(panel, true);
  frame();
  before = draws();
  ui_render_commit(world_);
  EXPECT_EQ(draws() - before, 1u);
}

TEST_F(Render, DrawingCarriesTheMaskCoordinates) {
  const u32 c = add(10, 10, 10, 10);
  get_control_data(c)->clip_group = 7;
  const f32 red[4] = {1, 0, 0, 1};
  ui_draw_quad(c, 40, 30, 5, 20, 10, 0, red);
  const draw::Context& d = *draw::get(u().draw_context);
  ASSERT_EQ(d.extras.size, 6u * 4);
  f32 miny = 1e9f;
  for (u32 v = 0; v < 6; ++v) {
    EXPECT_EQ(d.extras.data[v * 4], 7.0f);
    EXPECT_FLOAT_EQ(d.extras.data[v * 4 + 1], d.positions.data[v * 4] / 400);
    EXPECT_FLOAT_EQ(d.extras.data[v * 4 + 2], d.positions.data[v * 4 + 1] / 300);
    miny = std::min(miny, d.positions.data[v * 4 + 1]);
  }
  // y flips against the canvas height: 300 - (30 + 10).
  EXPECT_EQ(miny, 260.0f);
  // A ring with a zero radius draws nothing.
  const u32 before = d.positions.size;
  const f32 centre[3] = {50, 50, 0};
  draw::Style style;
  ui_draw_ring(c, centre, 0, 10, 0, 360, 8, style);
  EXPECT_EQ(d.positions.size, before);
}

TEST_F(Render, DepthOfALayer) {
  const u32 c = add(0, 0, 10, 10);
  ControlData& d = *get_control_data(c);
  d.depth = 5, d.nodes = 3;
  EXPECT_FLOAT_EQ(ui_draw_depth_of(c, -1), 8.1f);
  EXPECT_FLOAT_EQ(ui_draw_depth_of(c, 2), 5.2f);
  u().depth_scale = 2;
  EXPECT_FLOAT_EQ(ui_draw_depth_of(c, 1), 10.2f);
}

TEST_F(Render, RenderModeChangeDropsPooledImageMaterials) {
  const u32 c = add(0, 0, 10, 10);
  const f32 white[4] = {1, 1, 1, 1}, uv[4] = {0, 0, 1, 1};
  ui_draw_image(c, 0, 0, 1, 10, 10, 0, white, uv, 0, 0);
  ASSERT_EQ(u().image_materials.size, 1u);
  const u32 material = u().image_materials.data[0];
  frame();
  EXPECT_EQ(u().free_image_materials.size, 1u);
  // Drawing again reuses the pooled material.
  ui_draw_image(c, 0, 0, 1, 10, 10, 0, white, uv, 0, 0);
  EXPECT_EQ(u().image_materials.data[0], material);
  const u32 old_context = u().draw_context;
  ui_set_render_mode(canvas_, kUIRenderModeImage);
  EXPECT_FALSE(vexa::render::valid_material(render_, material));
  EXPECT_EQ(u().image_materials.size + u().free_image_materials.size, 0u);
  EXPECT_FALSE(draw::valid(old_context));
  EXPECT_NE(u().target_image, 0u);
  EXPECT_NE(u().target_draw_context, 0u);
  // The same mode again changes nothing.
  const u32 context = u().draw_context;
  ui_set_render_mode(canvas_, kUIRenderModeImage);
  EXPECT_EQ(u().draw_context, context);
  ui_render_commit(world_);
}

TEST_F(Render, MaterialBasesRebuildOnlyWhenChanged) {
  const u32 context = u().draw_context;
  ui_set_material_basis(canvas_, hash32("vexa: material_basis/ui_solid"), hash32("vexa: material_basis/ui_font"));
  EXPECT_EQ(u().draw_context, context);
  ui_set_material_basis(canvas_, hash32("vexa: material_basis/solid"), hash32("vexa: material_basis/font"));
  EXPECT_FALSE(draw::valid(context));
  ASSERT_TRUE(draw::valid(u().draw_context));
  const u32 solid = draw::get_solid_material(u().draw_context);
  EXPECT_EQ(vexa::render::get_material_basis(render_, hash32("vexa: material_basis/solid")),
            render_->_materials.get(solid)->basis);
  // Mask images follow the canvas size (one pixel per unit without a window).
  const f32 pos[3] = {0, 0, 0}, size[2] = {123, 45};
  ui_set_bounds(canvas_, pos, size);
  const vexa::render::ImageSize is = vexa::render::image_get_size(render_, u().mask_image_a);
  EXPECT_EQ(is.width, 123);
  EXPECT_EQ(is.height, 45);
}

TEST_F(Render, DebugOutlinesOnlyWithTheSettingAndTheFlag) {
  add(10, 10, 50, 50);
  ui_commit(canvas_);
  frame();
  EXPECT_EQ(draw::get(u().draw_context)->positions.size, 0u);
  vexa::settings::set_bool(hash32("engine.ui.debug_vis"), true);
  frame();
  EXPECT_EQ(draw::get(u().draw_context)->positions.size, 0u);
  ui_set_debug_mode(canvas_, 1);
  // The input pass marks the mouse and outlines the canvas.
  world_tick_ui(world_);
  EXPECT_GT(draw::get(u().draw_context)->positions.size, 0u);
  frame();
  EXPECT_GT(draw::get(u().draw_context)->positions.size, 0u);
  vexa::settings::forget(hash32("engine.ui.debug_vis"));
}

}  // namespace
}  // namespace ui_test
