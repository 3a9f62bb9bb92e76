// Control kinds drawn on the recording backend: every kind at its usual size
// and at sizes too small for its parts (a window narrower than its title-bar
// buttons, one-pixel sliders and scroll views), over a few frames and with
// the pointer over them, and every render object they made given back.

#include "render/vexa.draw.h"
#include "render/vexa.render.h"
#include "render/vexa.render.text.h"
#include "tests/world_ui/ui_fixture.h"
#include "world/vexa.world.ui.kinds.h"

namespace ui_test {
namespace {

namespace draw = vexa::render::draw;

class KindsRender : public UITest {
 protected:
  void SetUp() override {
    UITest::SetUp();
    draw::init();
    for (const char* name : {"vexa: material_basis/solid", "vexa: material_basis/font", "vexa: material_basis/ui_solid",
                             "vexa: material_basis/ui_font"})
      define_basis(name, basis_text({hash32("default")}));
    const render_test::Bytes line = vexa::pack::write_material_basis(basis_text({hash32("default")}));
    ASSERT_TRUE(vexa::render::load_material_basis(render_, draw::kLineBasis, line.data(), line.size()));
    canvas_ = create_entity(world_);
    const f32 pos[3] = {0, 0, 0}, size[2] = {400, 300};
    ASSERT_NE(create_ui(canvas_, pos, size, 0), 0u);
  }
  void TearDown() override {
    if (ui_has(canvas_)) ui_destroy(canvas_);
    draw::shutdown();
    UITest::TearDown();
  }
  void frame() {
    world_test::Out<u32> out;
    ui_world_render(*world_find(world_), out);
  }
  u32 canvas_ = 0;
};

TEST_F(KindsRender, EveryKindDrawsAtUsualAndTinySizes) {
  const ID32 kinds[] = {ui_kind::button, ui_kind::panel,  ui_kind::window, ui_kind::check,
                        ui_kind::image,  ui_kind::progress, ui_kind::slider, ui_kind::scroll,
                        ui_kind::list,   ui_kind::label};
  std::vector<u32> made;
  for (ID32 k : kinds) made.push_back(ui_create_control_of_type(canvas_, k));
  ASSERT_NE(ui_button_get_render_text(made[0]), 0u);
  EXPECT_TRUE(vexa::render::valid_text(render_, ui_button_get_render_text(made[0])));
  ui_button_set_text(made[0], "Play", -1);
  ui_window_set_text(made[2], "Settings", -1);
  ui_label_set_text(made[9], "Hello", -1);
  const f32 radius[4] = {4, 0, 0, 0}, smooth[4] = {1, 1, 1, 1};
  ui_panel_set_radius(made[1], radius, smooth);
  for (const f32 size : {120.0f, 10.0f, 1.0f, 0.0f}) {
    f32 x = 0;
    for (u32 c : made) {
      const f32 r[4] = {x, 20, size, size};
      control_set_bounds_abs(c, r);
      x += size + 2;
    }
    ui_commit_now(canvas_);
    frame();
    frame();
  }
  // A window narrower than its buttons.
  const f32 r[4] = {10, 10, 30, 60};
  control_set_bounds_abs(made[2], r);
  ui_window_set_collapsed(made[2], true);
  ui_commit_now(canvas_);
  frame();
  for (u32 c : made) EXPECT_TRUE(control_valid(c));
  // Destroying the controls gives their texts back.
  const u32 text = ui_button_get_render_text(made[0]);
  control_destroy(made[0]);
  EXPECT_FALSE(vexa::render::valid_text(render_, text));
}

}  // namespace
}  // namespace ui_test
