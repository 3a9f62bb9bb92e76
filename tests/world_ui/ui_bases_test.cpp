// A UI in a game whose render data holds the draw contexts' bases only (a
// game that brings render data of its own without the UI's bases): the UI
// draws with those bases instead of failing to make its draw context,
// and a window whose title has no font (the game registered no default UI
// font) draws no title text and logs nothing about it, frame after frame.

#include <string>

#include "render/vexa.draw.h"
#include "render/vexa.render.h"
#include "tests/world_ui/ui_fixture.h"
#include "world/vexa.world.ui.kinds.h"

namespace ui_test {
namespace {

namespace draw = vexa::render::draw;

class BaseBases : public UITest {
 protected:
  void SetUp() override {
    UITest::SetUp();
    draw::init();
    for (const char* name : {"vexa: material_basis/solid", "vexa: material_basis/font"})
      define_basis(name, basis_text({hash32("default")}));
    const render_test::Bytes line = vexa::pack::write_material_basis(basis_text({hash32("default")}));
    ASSERT_TRUE(vexa::render::load_material_basis(render_, draw::kLineBasis, line.data(), line.size()));
  }
  void TearDown() override {
    if (canvas_ && ui_has(canvas_)) ui_destroy(canvas_);
    draw::shutdown();
    UITest::TearDown();
  }
  void frame() {
    world_test::Out<u32> out;
    ui_world_render(*world_find(world_), out);
  }
  u32 canvas_ = 0;
};

TEST_F(BaseBases, UIDrawsWithTheDrawContextsBasesAndAFontlessTitleLogsNothing) {
  ASSERT_FALSE(vexa::render::has_material_basis(render_, hash32("vexa: material_basis/ui_solid")));
  canvas_ = create_entity(world_);
  const f32 pos[3] = {0, 0, 0}, size[2] = {400, 300};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_NE(create_ui(canvas_, pos, size, 0), 0u);
  const u32 window = ui_create_window(canvas_);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(ui_window_set_text(window, "Menu", 4));
  const f32 bounds[4] = {10, 10, 200, 150};
  control_set_bounds_abs(window, bounds);
  ui_commit_now(canvas_);
  for (int i = 0; i < 3; ++i) frame();
  const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  const UIData& u = *ui_get(canvas_);
  ASSERT_NE(u.draw_context, 0u) << log;
  const draw::Context& c = *draw::get(u.draw_context);
  // The window's panel and title bar are drawn; its title is not.
  EXPECT_GT(c.positions.size, 0u);
  EXPECT_EQ(c.texts.size + c.external_texts.size, 0u);
  EXPECT_EQ(log.find("is not defined"), std::string::npos) << log;
  EXPECT_EQ(log.find("invalid font"), std::string::npos) << log;
}

}  // namespace
}  // namespace ui_test
