// The plug-in render table on the game's renderer: a plug-in makes a render
// path, the renderer draws a set through it, and the plug-in frees it; paths
// that are not the plug-in's to free are refused.

#include <dlfcn.h>

#include "plugin/vexa.plugin.h"
#include "tests/render/draw_fixture.h"
#include "vexa.runtime.h"

namespace render_test {
namespace {

using namespace vexa::render;

class PluginPathsTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    start_ready();
    vexa::plugin::init();
  }
  void TearDown() override {
    vexa::plugin::shutdown();
    vexa::runtime::game::render = nullptr;
    DrawTest::TearDown();
  }
};

TEST_F(PluginPathsTest, PluginMakesAPathTheRendererDrawsThrough) {
  vexa::runtime::game::render = render_;
  const vexa::plugin::Plugin p = vexa::plugin::load(VEXA_PATH_PLUGIN, vexa::hash32("paths"));
  ASSERT_NE(p.handle, nullptr) << p.error;
  vexa::plugin::ready();
  auto* path_of = reinterpret_cast<uint32_t (*)()>(dlsym(p.handle, "path_plugin_path"));
  ASSERT_NE(path_of, nullptr);
  const u32 path = path_of();
  ASSERT_NE(path, 0u);
  EXPECT_TRUE(valid_path(render_, path));
  EXPECT_NE(path, render_->default_path);

  // A layer on the plug-in's path (the layer the basis draws in), and a set
  // drawn through it.
  RenderLayerDesc desc;
  desc.name = id("default");
  desc.targets.color[0].target = hash32("target");
  path_add_render_layer(render_, path, id("default"), desc, nullptr, nullptr);
  define_basis("basis");
  const u32 material = create_material(render_, id("basis"));
  const u32 set = create_set(render_);
  set_add(render_, set, triangle(material));
  submit_now(render_, set, path, screen_view());
  ASSERT_EQ(of(CommandKind::draw).size(), 1u);
  EXPECT_EQ(of(CommandKind::draw)[0]->as<DrawPayload>().count, 3u);

  // Unloading frees the path it made.
  EXPECT_TRUE(vexa::plugin::unload(vexa::hash32("paths")));
  EXPECT_FALSE(valid_path(render_, path));
}

TEST_F(PluginPathsTest, PathsThatAreNotLiveOrNotThePluginsAreRefused) {
  auto* api = static_cast<const vexa::plugin::RenderAPI*>(vexa::plugin::get_api(VEXA_API_RENDER, 0));
  ASSERT_NE(api, nullptr);
  // No renderer running: nothing is made.
  EXPECT_EQ(api->create_path(), 0u);
  EXPECT_TRUE(logged("create_path / the renderer is not running"));

  vexa::runtime::game::render = render_;
  const u32 path = api->create_path();
  ASSERT_TRUE(valid_path(render_, path));
  api->destroy_path(path);
  EXPECT_FALSE(valid_path(render_, path));
  // Freed twice, never made, or the renderer's own path: logged, no change.
  const u32 refused[] = {path, 0u, 0xdeadbeefu, render_->default_path};
  for (const u32 h : refused) {
    log_lines().clear();
    api->destroy_path(h);
    EXPECT_FALSE(log_lines().empty()) << h;
  }
  EXPECT_TRUE(valid_path(render_, render_->default_path));
}

}  // namespace
}  // namespace render_test
