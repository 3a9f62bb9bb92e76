// Image inputs that no input buffer holds (a font's pages, a quad's image):
// every draw of a material records them with their images, samplers and bind
// values, in render layers and pass layers alike, and setting an image makes
// its element one the device binds.

#include <algorithm>

#include "render/vexa.render.images.h"
#include "tests/render/draw_fixture.h"

namespace render_test {
namespace {

using namespace vexa::render;

class MaterialImages : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    start_ready();
    // A fragment function that reads a single image and a two-element image
    // array through samplers, outside any input buffer.
    vexa::pack::ShaderLibraryText lib;
    vexa::pack::ShaderBlockText tex;
    tex.type = "Tex";
    tex.name = "tex";
    tex.is_buffer = 0;
    tex.kinds.push_back({hash32("ImageAndSampler"), {field("image2D", "tex"), field("image2D", "pages", 2)}});
    vexa::pack::ShaderBackendText glsl;
    glsl.language = hash32("glsl.330");
    glsl.functions.push_back({"fs_tex", {tex}, "void main() {}"});
    lib.backends.push_back(glsl);
    const Bytes bytes = vexa::pack::write_shader_library(lib);
    ASSERT_TRUE(define_emsl_library(render_, id("tex lib"), bytes.data(), bytes.size()));
    vexa::pack::MaterialBasisText text = basis_text({hash32("default")});
    text.fragment[0] = id("tex lib"), text.fragment[1] = id("fs_tex");
    define_basis("textured", text);
    define_basis("plain");
  }

  u32 image() {
    ImageDesc desc;
    desc.type = ImageType::image2D;
    desc.format = ImageFormat::rgba8Unorm;
    desc.width = desc.height = 4;
    return create_image(render_, desc);
  }

  // The image inputs of each recorded set_image_inputs command, in order.
  std::vector<const RecordedCommand*> image_commands() const { return of(CommandKind::set_image_inputs); }
};

TEST_F(MaterialImages, EachDrawRecordsItsMaterialsImages) {
  const u32 a = create_material(render_, id("textured")), b = create_material(render_, id("textured"));
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  const u32 image_a = image(), image_b = image();
  ASSERT_TRUE(material_set_input_image(render_, a, id("tex"), image_a));
  ASSERT_TRUE(material_set_input_image(render_, b, id("tex"), image_b));
  const u32 set = create_set(render_);
  set_add(render_, set, triangle(a));
  set_add(render_, set, triangle(b));
  submit_now(render_, set, render_path("default"), screen_view());

  ASSERT_EQ(device_->count(CommandKind::draw), 2u);
  const auto images = image_commands();
  ASSERT_EQ(images.size(), 2u);
  std::vector<u32> seen;
  for (const RecordedCommand* c : images) {
    ASSERT_EQ(c->image_inputs.size(), 2u);
    EXPECT_EQ(c->image_inputs[0].first, id("tex"));
    ASSERT_EQ(c->image_inputs[0].second.size(), 1u);
    EXPECT_EQ(c->image_inputs[0].second[0].bind, 1u);
    seen.push_back(c->image_inputs[0].second[0].image);
    // The array input carries both its elements, still unset.
    EXPECT_EQ(c->image_inputs[1].first, id("pages"));
    ASSERT_EQ(c->image_inputs[1].second.size(), 2u);
    EXPECT_EQ(c->image_inputs[1].second[1].image, 0u);
  }
  std::sort(seen.begin(), seen.end());
  std::vector<u32> wanted{image_a, image_b};
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(seen, wanted);

  // Each draw's images are bound after its render state and before the draw.
  const std::vector<CommandKind> k = kinds();
  for (size_t i = 0, state = 0, bound = 0; i < k.size(); ++i) {
    if (k[i] == CommandKind::set_render_state) state = i + 1;
    if (k[i] == CommandKind::set_image_inputs) {
      EXPECT_GT(state, 0u);
      bound = i + 1;
    }
    if (k[i] == CommandKind::draw) {
      EXPECT_GT(bound, 0u) << "a draw without its images";
      bound = 0;
    }
  }
}

TEST_F(MaterialImages, RecordedImagesDoNotFollowLaterChanges) {
  const u32 m = create_material(render_, id("textured"));
  const u32 first = image(), second = image();
  ASSERT_TRUE(material_set_input_image(render_, m, id("tex"), first));
  const u32 set = create_set(render_);
  set_add(render_, set, triangle(m));
  Queue* queue = render_->device->create_queue();
  ASSERT_NE(queue, nullptr);
  draw_set(render_, queue, set, render_path("default"), screen_view());
  EXPECT_TRUE(material_set_input_image(render_, m, id("tex"), second));
  replay(queue);
  render_->device->destroy_queue(queue);
  const auto images = image_commands();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]->image_inputs[0].second[0].image, first);
}

TEST_F(MaterialImages, PassLayersAndLayerMaterialsBindTheirImages) {
  const u32 m = create_material(render_, id("textured"));
  const u32 img = image();
  ASSERT_TRUE(material_set_input_image(render_, m, id("tex"), img));
  const u32 path = create_path(render_);
  PassLayerDesc pass;
  pass.name = id("pass");
  pass.material = m;
  pass.targets.color[0].target = hash32("target");
  path_add_pass_layer(render_, path, id("pass"), pass);
  submit_now(render_, create_set(render_), path, screen_view());
  auto images = image_commands();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]->image_inputs[0].second[0].image, img);

  // A render layer drawn with a layer material binds that material's images
  // once, and a plain draw in it records none of its own.
  device_->commands.clear();
  RenderLayerDesc desc;
  desc.material = m;
  const u32 set = create_set(render_);
  set_add(render_, set, triangle(create_material(render_, id("plain"))));
  submit_now(render_, set, render_path("default", desc), screen_view());
  images = image_commands();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]->image_inputs[0].second[0].image, img);
  EXPECT_EQ(device_->count(CommandKind::draw), 1u);
}

TEST_F(MaterialImages, MaterialsWithoutSampledImagesRecordNone) {
  const u32 set = create_set(render_);
  set_add(render_, set, triangle(create_material(render_, id("plain"))));
  submit_now(render_, set, render_path("default"), screen_view());
  EXPECT_EQ(device_->count(CommandKind::draw), 1u);
  EXPECT_EQ(device_->count(CommandKind::set_image_inputs), 0u);
}

TEST_F(MaterialImages, SettingAnImageBindsItsElementAndKeepsAGivenBind) {
  const u32 m = create_material(render_, id("textured"));
  auto* element = reinterpret_cast<ImageBinding*>(material_get_input(render_, m, id("tex"))->data);
  EXPECT_EQ(element->bind, 0u);  // the basis default: nothing to bind
  ASSERT_TRUE(material_set_input_image(render_, m, id("tex"), image()));
  EXPECT_EQ(element->bind, 1u);
  element->bind = 7;
  element->sampler = 3;
  ASSERT_TRUE(material_set_input_image(render_, m, id("tex"), image()));
  EXPECT_EQ(element->bind, 7u);
  EXPECT_EQ(element->sampler, 3u);
}

}  // namespace
}  // namespace render_test
