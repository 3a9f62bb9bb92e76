// Materials made from bases, cloned, fed values and images, loaded from
// material instance files, and bases rebuilt after a library reload.

#include "tests/render/draw_fixture.h"

namespace render_test {
namespace {

using namespace vexa::pack;

// Checks bases and the materials made from them by comparing what the calls return with the
// renderer's own records and with the values the device buffers give back. A test that needs a
// material starts the renderer, defines a library and pipeline and loads a basis first, because
// creating from an unknown basis gives handle 0. Values flow from basis defaults, set calls or an
// instance file into the material's storage and on to its buffer, where read4 picks them up.
// Message checks share one log, which is cleared where an older line could be taken for a new one.
class Materials : public RenderTest {
 protected:
  // Asks for the 16 bytes of a four-float field in element 0 and returns the first float. The -1
  // fill keeps a read that writes nothing from passing as 0. EXPECT is used because googletest's
  // ASSERT macros return without a value and would not compile in this function.
  float read4(u32 buffer, const char* field) {
    float v[4] = {-1, -1, -1, -1};
    EXPECT_TRUE(device_->input_buffer_read(buffer, hash32(field), 0, v, sizeof v));
    return v[0];
  }
};

class BasisEnumerations : public DrawTest {};

// Each table row is tried in a basis that is otherwise valid, so a refusal can be put down to that
// one field. The row's largest value is then added to one shared basis, which must load at the
// end.
TEST_F(BasisEnumerations, OutOfRangeValuesRefuseTheBasisNamingTheField) {
  start_ready();
  struct Case {
    const char* field;
    u32 largest;
    void (*set)(vexa::pack::MaterialBasisText&, u32);
  };
  const Case cases[] = {
      {"depth_compare", 7, [](vexa::pack::MaterialBasisText& b, u32 v) { b.depth_compare = v; }},
      {"stencil_back.fail_op", 7, [](vexa::pack::MaterialBasisText& b, u32 v) { b.back_ops[0] = v; }},
      {"stencil_back.depth_fail_op", 7, [](vexa::pack::MaterialBasisText& b, u32 v) { b.back_ops[1] = v; }},
      {"stencil_back.pass_op", 7, [](vexa::pack::MaterialBasisText& b, u32 v) { b.back_ops[2] = v; }},
      {"stencil_back.compare", 7, [](vexa::pack::MaterialBasisText& b, u32 v) { b.back_ops[3] = v; }},
      {"stencil_front.fail_op", 7, [](vexa::pack::MaterialBasisText& b, u32 v) { b.front_ops[0] = v; }},
      {"stencil_front.depth_fail_op", 7, [](vexa::pack::MaterialBasisText& b, u32 v) { b.front_ops[1] = v; }},
      {"stencil_front.pass_op", 7, [](vexa::pack::MaterialBasisText& b, u32 v) { b.front_ops[2] = v; }},
      {"stencil_front.compare", 7, [](vexa::pack::MaterialBasisText& b, u32 v) { b.front_ops[3] = v; }},
      {"alpha_op", 4, [](vexa::pack::MaterialBasisText& b, u32 v) { b.alpha_op = v; }},
      {"color_op", 4, [](vexa::pack::MaterialBasisText& b, u32 v) { b.color_op = v; }},
      {"color_src", 14, [](vexa::pack::MaterialBasisText& b, u32 v) { b.color_src = v; }},
      {"alpha_src", 14, [](vexa::pack::MaterialBasisText& b, u32 v) { b.alpha_src = v; }},
      {"alpha_dst", 14, [](vexa::pack::MaterialBasisText& b, u32 v) { b.alpha_dst = v; }},
      {"color_dst", 14, [](vexa::pack::MaterialBasisText& b, u32 v) { b.color_dst = v; }},
      {"cull", 2, [](vexa::pack::MaterialBasisText& b, u32 v) { b.cull = v; }},
      {"front_face", 1, [](vexa::pack::MaterialBasisText& b, u32 v) { b.front_face = v; }},
  };
  vexa::pack::MaterialBasisText largest = basis_text({hash32("default")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // One past the largest value, and a byte far past it, refuse the whole basis.
    for (u32 value : {c.largest + 1, 255u}) {
      vexa::pack::MaterialBasisText text = basis_text({hash32("default")});
      c.set(text, value);
      const Bytes file = vexa::pack::write_material_basis(text);
      log_lines().clear();
      // With cull, whose largest value is 2, the loop writes 3 and 255, and the first must be
      // reported as 3, which is not 0 to 2.
      EXPECT_FALSE(vexa::render::load_material_basis(render_, id("bad"), file.data(), file.size()));
      EXPECT_FALSE(vexa::render::has_material_basis(render_, id("bad")));
      EXPECT_TRUE(logged("has `" + std::string(c.field) + "` = " + std::to_string(value) + ", which is not 0 to " +
                         std::to_string(c.largest)));
    }
    c.set(largest, c.largest);
  }
  // Every enumeration at its largest value is a basis.
  const Bytes file = vexa::pack::write_material_basis(largest);
  EXPECT_TRUE(vexa::render::load_material_basis(render_, id("largest"), file.data(), file.size()));
}

// Follows two materials of one basis. What belongs to one must stay put when the other changes,
// while the buffer of the sun block must be the same for both and survive the destruction of one.
TEST_F(Materials, MaterialsOwnTheirValuesAndBuffersAndShareSharedBlocks) {
  Render* r = start();
  define_test_assets(false);
  const Bytes block = write_material_input_block("Light", "lib", "light", {float4_input("light", 7, 7, 7, 7)});
  ASSERT_TRUE(vexa::render::define_material_input_block(r, id("sun"), block.data(), block.size()));
  MaterialBasisText text = test_basis(id("lib"));
  text.shared_blocks = {id("sun")};
  const Bytes basis = write_material_basis(text);
  ASSERT_TRUE(vexa::render::load_material_basis(r, id("basis"), basis.data(), basis.size()));
  // The shared block adds no inputs and binds its own buffer.
  const MaterialBasis* b = r->_bases.get(vexa::render::get_material_basis(r, id("basis")));
  EXPECT_EQ(b->inputs.size, 3u);
  ASSERT_EQ(b->input_buffers.size, 2u);
  EXPECT_EQ(b->input_buffer_info[1].shared, 1u);
  EXPECT_EQ(b->input_buffers[1].buffer, r->_mat_blocks.get(vexa::render::get_material_input_block(r, id("sun")))->buffer);

  const u32 m1 = vexa::render::create_material(r, id("basis"));
  const u32 m2 = vexa::render::create_material(r, id("basis"));
  ASSERT_NE(m1, 0u);
  ASSERT_NE(m2, 0u);
  const Material* a = r->_materials.get(m1);
  const Material* c = r->_materials.get(m2);
  // 511 marks a stencil reference that is not set, so a new material leaves both sides to be
  // inherited when it is drawn.
  EXPECT_EQ(a->stencil_refs[0], 511u);
  EXPECT_EQ(a->stencil_refs[1], 511u);
  EXPECT_NE(a->input_buffers[0].buffer, 0u);
  EXPECT_NE(a->input_buffers[0].buffer, c->input_buffers[0].buffer);
  EXPECT_EQ(a->input_buffers[1].buffer, c->input_buffers[1].buffer);
  // Defaults reach each material's own buffer.
  EXPECT_EQ(read4(a->input_buffers[0].buffer, "color"), 1.0f);

  const float red[4] = {0.25f, 0, 0, 1};
  // The pointer's type gives the element size. As a pointer to float[4] it stands for 16 bytes;
  // plain red would decay to a pointer to float and count as 4, the mismatch that is refused
  // below.
  EXPECT_TRUE(vexa::render::material_set_input(r, m1, id("color"), (const float(*)[4])&red));
  EXPECT_EQ(read4(a->input_buffers[0].buffer, "color"), 0.25f);
  EXPECT_EQ(read4(c->input_buffers[0].buffer, "color"), 1.0f);
  // Wrong element size, missing input, silent missing input.
  const float one = 1;
  EXPECT_FALSE(vexa::render::material_set_input(r, m1, id("color"), &one));
  EXPECT_FALSE(vexa::render::material_set_input(r, m1, id("nothing"), &one));
  EXPECT_TRUE(logged("tried to set missing input `nothing`"));
  // The call above has already logged this line, so the log is emptied before the silent call,
  // whose last argument suppresses it.
  log_lines().clear();
  EXPECT_FALSE(vexa::render::material_set_input(r, m1, id("nothing"), &one, true));
  EXPECT_FALSE(logged("tried to set missing input"));

  // Images: element 0's image changes, its sampler and bind stay.
  ImageBinding* tex = reinterpret_cast<ImageBinding*>(vexa::render::material_get_input(r, m1, id("tex"))->data);
  // tex points into the material's storage, so 9 and 1 go straight into element 0 as marks. A set
  // that replaced the whole binding would wipe them out.
  tex->sampler = 9;
  tex->bind = 1;
  EXPECT_TRUE(vexa::render::material_set_input_image(r, m1, id("tex"), 42));
  EXPECT_EQ(vexa::render::material_get_input_image(r, m1, id("tex")), 42u);
  EXPECT_EQ(tex->sampler, 9u);
  EXPECT_EQ(vexa::render::material_get_input_image(r, m1, id("nothing")), 0u);
  EXPECT_FALSE(vexa::render::material_set_input_image(r, m1, id("color"), 42));

  EXPECT_TRUE(vexa::render::destroy_material(r, m2));
  // A stale handle is refused without stopping the program.
  EXPECT_FALSE(vexa::render::destroy_material(r, m2));
  EXPECT_FALSE(vexa::render::valid_material(r, m2));
  EXPECT_EQ(vexa::render::material_clone(r, m2), 0u);
  EXPECT_FALSE(vexa::render::material_set_input(r, m2, id("color"), (const float(*)[4])&red));
  EXPECT_EQ(vexa::render::material_get_source_id(r, m2), 0u);
  EXPECT_EQ(vexa::render::create_material(r, id("nope")), 0u);
  // The shared buffer outlives the destroyed material.
  EXPECT_EQ(read4(a->input_buffers[1].buffer, "light"), 7.0f);
}

// A block file whose input holds fewer bytes than the library's field (a
// float for a four-float field) fills the field's rest with zeros instead of
// reading past the input's value.
TEST_F(Materials, InputBlockValueShorterThanItsFieldIsZeroFilled) {
  Render* r = start();
  define_test_assets(false);
  // float_input gives the block 4 bytes for a field of 16, so 3 must land in the first float and
  // the other 12 bytes must come out as zero.
  const Bytes block = write_material_input_block("Light", "lib", "light", {float_input("light", 3)});
  ASSERT_TRUE(vexa::render::define_material_input_block(r, id("sun"), block.data(), block.size()));
  const u32 buffer = r->_mat_blocks.get(vexa::render::get_material_input_block(r, id("sun")))->buffer;
  float v[4] = {-1, -1, -1, -1};
  ASSERT_TRUE(device_->input_buffer_read(buffer, hash32("light"), 0, v, sizeof v));
  EXPECT_EQ(v[0], 3.0f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 0.0f);
  EXPECT_EQ(v[3], 0.0f);
}

// A clone must be independent in both places a value lives, the material's storage and its device
// buffer. The source is set to 5 before cloning and to 8 afterwards, and the copy has to stay at
// 5.
TEST_F(Materials, ClonesCopyValuesAndSourceButNotLaterChanges) {
  Render* r = start();
  define_test_assets();
  const u32 src = vexa::render::create_material(r, id("basis"));
  const float scale = 5;
  ASSERT_TRUE(vexa::render::material_set_input(r, src, id("scale"), &scale));
  ASSERT_TRUE(vexa::render::material_set_source_id(r, src, 1234));
  const u32 copy = vexa::render::material_clone(r, src);
  ASSERT_NE(copy, 0u);
  EXPECT_EQ(vexa::render::material_get_source_id(r, copy), 1234u);
  const Material* c = r->_materials.get(copy);
  EXPECT_NE(c->input_buffers[0].buffer, r->_materials.get(src)->input_buffers[0].buffer);
  EXPECT_EQ(*(const float*)vexa::render::material_get_input(r, copy, id("scale"))->data, 5.0f);
  float back = 0;
  // Reads the device buffer as well, because the storage could hold 5 while the clone's buffer
  // still had the default.
  ASSERT_TRUE(device_->input_buffer_read(c->input_buffers[0].buffer, hash32("scale"), 0, &back, 4));
  EXPECT_EQ(back, 5.0f);
  const float later = 8;
  ASSERT_TRUE(vexa::render::material_set_input(r, src, id("scale"), &later));
  EXPECT_EQ(*(const float*)vexa::render::material_get_input(r, copy, id("scale"))->data, 5.0f);
}

// Loads one file that mixes a value of the wrong type, one that is too long and one for an input
// the basis lacks; the load succeeds and takes what fits. The same bytes are then damaged in
// several ways, and each result must give handle 0.
TEST_F(Materials, InstanceFilesApplyMatchingValuesOnly) {
  Render* r = start();
  define_test_assets();
  MaterialInputValue wrong_type{id("scale"), 7, 0, {3}};
  MaterialInputValue too_long{id("color"), 12, 4, std::vector<u32>(16, 0x3f000000u)};  // 0.5f x 16
  const Bytes file = write_material_instance(id("basis"), 99, 1, 2,
                                             {wrong_type, too_long, float_input("unknown", 1)});
  const u32 m = vexa::render::load_material_instance(r, file.data(), file.size());
  ASSERT_NE(m, 0u);
  const Material* mat = r->_materials.get(m);
  EXPECT_EQ(mat->source_id, 99u);
  EXPECT_EQ(mat->stencil_refs[0], 1u);
  EXPECT_EQ(mat->stencil_refs[1], 2u);
  // The type-mismatched value is ignored; the longer one fills only the input.
  EXPECT_EQ(*(const float*)vexa::render::material_get_input(r, m, id("scale"))->data, 2.0f);
  EXPECT_EQ(((const float*)vexa::render::material_get_input(r, m, id("color"))->data)[3], 0.5f);
  EXPECT_TRUE(logged("does not match the input's type"));

  // Damaged files make no material.
  std::vector<Bytes> bad;
  // Tries every proper prefix of the file, from 0 bytes to one byte short, so that a cut inside
  // any field is covered.
  for (size_t n = 0; n < file.size(); ++n) bad.emplace_back(file.begin(), file.begin() + n);
  Bytes huge = file;
  const u32 big = 0x7FFFFFFF;
  // The length stays right while the word at offset 24 becomes 2147483647, so the refusal has to
  // come from checking the content and not from a short file.
  std::memcpy(huge.data() + 24, &big, 4);
  bad.push_back(huge);
  Bytes type = file;
  const u32 t = 200;
  std::memcpy(type.data() + 32, &t, 4);
  bad.push_back(type);
  bad.push_back(write_material_instance(id("no basis"), 1, 0, 0, {}));
  for (const Bytes& b : bad) EXPECT_EQ(vexa::render::load_material_instance(r, b.data(), b.size()), 0u);
  // The one live material is m, so the failed loads have left none behind.
  EXPECT_EQ(r->_materials.count(), 1u);
}

// Checks that a reload reaches a state already built: the basis keeps its render state handle
// while the device builds the new source behind it. The builds counter is 1 after loading and 2
// after the reload.
TEST_F(Materials, BasesAreRebuiltWhenTheirLibraryIsReloaded) {
  Render* r = start();
  // The library arrives through the asset store, as in a game.
  const Bytes v1 = write_shader_library(test_library());
  ASSERT_TRUE(vexa::assets::add_shaders(id("lib"), v1.data(), v1.size()));
  ASSERT_NE(vexa::render::get_library(r, id("lib")), nullptr);
  RenderVertexFormat pos{hash32("pos"), {{id("position"), 14, 0, 0, 0}}, {8}};
  const Bytes pipeline = write_render_pipeline({pos}, {});
  ASSERT_TRUE(vexa::render::load_render_pipeline(r, id("pipeline"), pipeline.data(), pipeline.size()));
  const Bytes basis = write_material_basis(test_basis(id("lib")));
  ASSERT_TRUE(vexa::render::load_material_basis(r, id("basis"), basis.data(), basis.size()));
  const MaterialBasis* b = r->_bases.get(vexa::render::get_material_basis(r, id("basis")));
  const u32 state = b->render_state;
  ASSERT_EQ(device_->states[state].builds, 1);

  // The new fragment source differs from the first, so the text found at the end proves which one
  // the state uses.
  const Bytes v2 = write_shader_library(test_library("void main() { frag = vec4(2); }"));
  ASSERT_TRUE(vexa::assets::reload_shaders(id("lib"), v2.data(), v2.size()));
  EXPECT_EQ(b->render_state, state);  // the same handle, rebuilt in place
  EXPECT_EQ(device_->states[state].builds, 2);
  const ShaderLibrary* after = device_->states[state].libs[1];
  EXPECT_EQ(after, vexa::render::get_library(r, id("lib")));
  const ShaderFunction* fs = vexa::render::shader_library_function(after, hash32("glsl.330"), hash32("fs"));
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(std::string(fs->source, fs->source_length), "void main() { frag = vec4(2); }");

  // A state whose library is gone keeps its programs and says so.
  ASSERT_TRUE(vexa::render::undefine_library(r, id("lib")));
  // With the library gone there is nothing to build from, and the failed reload must leave builds
  // at 2 instead of dropping the working programs.
  EXPECT_FALSE(vexa::render::reload_render_state(r, state));
  EXPECT_EQ(device_->states[state].builds, 2);
}

}  // namespace
}  // namespace render_test
