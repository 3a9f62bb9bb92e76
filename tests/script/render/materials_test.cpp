// Materials from scripts: a basis definition with an input of every type,
// the render state it carries, input values set from script values (and
// refused without a change), and material input blocks.
#include "script/render/render_host.h"

namespace render_script_test {
namespace {

using vexa::render::MaterialInput;

// A basis "b" of library "lib" with one default per input type; `extra`
// follows the fixed elements' counts (layers 1, inputs 15, blocks 0, variants 1).
const char* kDefine = R"W(
var m4 = Floats.new(16)
m4.set([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16])
var fixed = ["vexa: vertex/draw_2d", "lib", "vs", "lib", "fs", "", "",
  1, 0.5, 1.5, true, true, 3, true,
  1, 2, 3, 4, 255, 127, 511,
  5, 6, 7, 2, 15, 31, 9,
  7, true, 1, 2, 4, 1, 5, 0, 0.25, 0.5, 0.75, 1, 2, 1,
  1, 15, 0, 1]
var inputs = ["in_bool", 1, 0, true,
  "in_bool2", 2, 0, true, 1,
  "in_bool4", 3, 0, false, true, true, false,
  "in_int", 4, 0, -7.9,
  "in_int2", 5, 0, 1, -2,
  "in_int4", 6, 0, 1, 2, 3, 4,
  "in_uint", 7, 0, 9,
  "in_uint2", 8, 0, 10, 11,
  "in_uint4", 9, 0, 12, 13, 14, 15,
  "in_float", 10, 0, 0.5,
  "in_float2", 11, 0, 1.5, 2.5,
  "in_float4", 12, 0, 1, 2, 3, 4,
  "in_mat4", 13, 0, m4,
  "in_array", 12, 2, 1, 2, 3, 4, 5, 6, 7, 8,
  "in_image", 14, 0, 3, 4294967296 * 8 + 1, "vexa: sampler/linear"]
Material.define("b", fixed + ["main"] + inputs + ["alt", "vexa: material_basis/solid"])
var mat = Material.create("b")
)W";

// Adds a typed comparison of a material's stored input bytes to the shared fixture.
class MaterialsTest : public RenderHostTest {
 protected:
  // `T` and `N` are deduced from the braced list, so the literals choose the type: `{1u, 0u}`
  // compares two 32-bit words, `{1.5f, 2.5f}` two floats. The suffixes therefore matter. A failed
  // ASSERT in here leaves only this helper, and the calling test goes on.
  template <typename T, size_t N>
  void expect_input(uint32_t material, const char* name, const T (&want)[N]) {
    const MaterialInput* in = vexa::render::material_get_input(render_, material, hash32(name));
    ASSERT_NE(in, nullptr) << name;
    // Has to come before the copy, which reads `sizeof got` bytes whatever the input holds. It
    // also catches a wrong element count: `in_array` must be 8 floats, 32 bytes.
    ASSERT_EQ(vexa::render::material_input_bytes(*in), sizeof want) << name;
    T got[N];
    std::memcpy(got, in->data, sizeof got);
    for (size_t i = 0; i < N; ++i) EXPECT_EQ(got[i], want[i]) << name << " " << i;
  }
};

// The material is created from the basis and no input is set afterwards, so the values read here
// are the defaults of the definition. Each input in the list is name, type, count and values.
// Count 0 is a single value, while `in_array` has count 2 and so takes 2 * 4 floats.
TEST_F(MaterialsTest, DefinitionReadsEveryInputType) {
  const double mat = number(script(std::string(kDefine) + "Sys.print(mat)\n"));
  ASSERT_EQ(tag(mat), 6u);
  const uint32_t m = low(mat);
  // Booleans are stored as 32-bit words, 1 or 0, not as single bytes.
  expect_input(m, "in_bool", {1u});
  expect_input(m, "in_bool2", {1u, 0u});  // only the value true counts
  expect_input(m, "in_bool4", {0u, 1u, 1u, 0u});
  // -7.9 is cut toward zero to -7, not rounded down to -8.
  expect_input(m, "in_int", {-7});
  expect_input(m, "in_int2", {1, -2});
  expect_input(m, "in_int4", {1, 2, 3, 4});
  expect_input(m, "in_uint", {9u});
  expect_input(m, "in_uint2", {10u, 11u});
  expect_input(m, "in_uint4", {12u, 13u, 14u, 15u});
  expect_input(m, "in_float", {0.5f});
  expect_input(m, "in_float2", {1.5f, 2.5f});
  expect_input(m, "in_float4", {1.f, 2.f, 3.f, 4.f});
  expect_input(m, "in_mat4", {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f, 10.f, 11.f, 12.f, 13.f, 14.f, 15.f, 16.f});
  expect_input(m, "in_array", {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f});
  const uint32_t sampler = vexa::render::get_sampler(render_, hash32("vexa: sampler/linear"));
  ASSERT_NE(sampler, 0u);
  // The stored order differs from the script's, which gives the integer 3, then the image handle,
  // then the sampler name. The image is stored without its tag: 8 * 4294967296 + 1 becomes 1.
  expect_input(m, "in_image", {1u, sampler, 3u});  // image, sampler, integer
  // Count 0 makes `in_float4` no array although its type, 12, is that of `in_array`. Reading the
  // image back puts the tag on again: 34359738369 is 8 * 4294967296 + 1.
  EXPECT_EQ(script(std::string(kDefine) +
                   "Sys.print([Material.is_input_array(mat, \"in_array\"), Material.is_input_array(mat, "
                   "\"in_float4\"), Material.has_input(mat, \"nope\"), Material.get_input_image(mat, \"in_image\")])"),
            "[true, false, false, 34359738369]\n");
}

// The definition is a flat list read by position, so the checks use mostly distinct values for
// neighbouring elements to expose two fields that are swapped or shifted by one.
TEST_F(MaterialsTest, DefinitionCarriesTheRenderState) {
  script(kDefine);
  const uint32_t basis_handle = vexa::render::get_material_basis(render_, hash32("b"));
  // Stops the test on a missing basis, since the next line dereferences what the pool returns for
  // this handle.
  ASSERT_NE(basis_handle, 0u);
  const vexa::render::MaterialBasis& basis = *render_->_bases.get(basis_handle);
  EXPECT_EQ(basis.vertex_format, hash32("vexa: vertex/draw_2d"));
  EXPECT_EQ(basis.vertex.function, hash32("vs"));
  EXPECT_EQ(basis.fragment.library, hash32("lib"));
  EXPECT_EQ(basis.geometry.library, 0u);  // empty names: no stage
  EXPECT_EQ(basis.polygon_offset, 0u);   // the number 1 is not true
  EXPECT_EQ(basis.offset_units, 0.5f);
  EXPECT_EQ(basis.depth_test, 1);
  EXPECT_EQ(basis.depth_compare, 3);
  EXPECT_EQ(basis.blend.color_mask, 7);
  EXPECT_EQ(basis.blend.blend, 1);
  // The list does not keep color and alpha in a steady order. Elements 30 to 35 are alpha_op,
  // color_op, color_src, alpha_src, alpha_dst and color_dst, here 1, 2, 4, 1, 5 and 0.
  EXPECT_EQ(basis.blend.alpha_op, 1);
  EXPECT_EQ(basis.blend.color_op, 2);
  EXPECT_EQ(basis.blend.color_src, 4);
  EXPECT_EQ(basis.blend.alpha_src, 1);
  EXPECT_EQ(basis.blend.alpha_dst, 5);
  EXPECT_EQ(basis.blend.color_dst, 0);
  EXPECT_EQ(basis.blend_constant[3], 1.0f);
  EXPECT_EQ(basis.cull, 2);
  EXPECT_EQ(basis.front_face, 1);
  ASSERT_EQ(basis.layers.size, 1u);
  EXPECT_EQ(basis.layers[0], hash32("main"));
  // The single variant is the pair at the end of the definition, `alt` and a basis name. Both are
  // kept as name hashes, not as handles.
  ASSERT_EQ(basis.layer_bases.size, 1u);
  EXPECT_EQ(basis.layer_bases[0].layer, hash32("alt"));
  EXPECT_EQ(basis.layer_bases[0].basis, hash32("vexa: material_basis/solid"));
  // The stencil values are read from the render state the device was given, which shows that they
  // went further than the basis. Elements 14 to 20 are the back face and 21 to 27 the front face,
  // both in the same order, with the reference last.
  const auto& rs = device_->states.at(basis.render_state).desc.basis.depth_stencil;
  EXPECT_EQ(rs.stencil_test, 1);
  EXPECT_EQ(rs.stencil_back.fail_op, 1);
  EXPECT_EQ(rs.stencil_back.compare, 4);
  EXPECT_EQ(rs.stencil_back.compare_mask, 255u);
  EXPECT_EQ(rs.stencil_back.reference, 0u);  // 511 means 0
  EXPECT_EQ(rs.stencil_front.pass_op, 7);
  EXPECT_EQ(rs.stencil_front.write_mask, 31u);
  EXPECT_EQ(rs.stencil_front.reference, 9u);
}

// The counts sit in elements 42 to 45 and tell how much must follow, so a list that is too short
// has to be refused before anything past its end is read.
TEST_F(MaterialsTest, DefinitionsShorterThanTheirCountsAreRefused) {
  const std::string base = std::string(kDefine);
  struct Case {
    const char* statement;
    const char* message;
  };
  // `fixed` alone has exactly 46 elements, enough for the fixed part, but its counts promise a
  // layer and 15 inputs. `fixed[0...42]` leaves the old counts off so that a row can append its
  // own: 33 layers is one above the limit, and the last row has one input that announces a million
  // values and holds none.
  const Case cases[] = {
      {"Material.define(\"c\", fixed)", "the material definition ends at element 46, its counts need more"},
      {"Material.define(\"c\", [1, 2, 3])", "a material definition needs a list of at least 46 elements, got 3"},
      {"Material.define(\"c\", fixed[0...42] + [33, 0, 0, 0])",
       "a material definition holds at most 32 layers, 64 inputs, 64 blocks and 4 variants"},
      {"Material.define(\"c\", fixed[0...42] + [0, 1, 0, 0] + [\"in_array\", 12, 1000000])",
       "material input `in_array` announces 1000000 values, the definition holds fewer"},
  };
  for (const Case& c : cases) EXPECT_EQ(fails(base, c.statement), c.message) << c.statement;
  // A refused definition must not leave a half-filled basis under its name.
  EXPECT_FALSE(vexa::render::has_material_basis(render_, hash32("c")));
}

// `with` appends four zero counts, so the definition is complete and the replaced element is the
// only thing wrong with it.
TEST_F(MaterialsTest, EnumerationsOutOfRangeAreScriptErrors) {
  // `with` replaces one element of the fixed part (with no lists after it).
  const std::string base = std::string(kDefine) +
                           "var with = Fn.new {|i, v|\n"
                           "  var l = fixed[0...42] + [0, 0, 0, 0]\n"
                           "  l[i] = v\n"
                           "  return l\n"
                           "}\n";
  struct Case {
    int element;
    int value;
    const char* message;
  };
  // `element` is the position in the flat list and `value` lies above the largest one allowed
  // there. The limit depends on the field: 7 for compare and stencil operations, 4 for blend
  // operations, 14 for blend factors, 2 for `cull` and 1 for `front_face`.
  const Case cases[] = {
      {12, 9, "a material definition's `depth_compare` is 9, not 0 to 7"},
      {14, 8, "a material definition's `stencil_back.fail_op` is 8, not 0 to 7"},
      {17, 200, "a material definition's `stencil_back.compare` is 200, not 0 to 7"},
      {23, 8, "a material definition's `stencil_front.pass_op` is 8, not 0 to 7"},
      {30, 5, "a material definition's `alpha_op` is 5, not 0 to 4"},
      {35, 15, "a material definition's `color_dst` is 15, not 0 to 14"},
      {40, 3, "a material definition's `cull` is 3, not 0 to 2"},
      {41, 2, "a material definition's `front_face` is 2, not 0 to 1"},
  };
  for (const Case& c : cases) {
    const std::string statement =
        "Material.define(\"c\", with.call(" + std::to_string(c.element) + ", " + std::to_string(c.value) + "))";
    EXPECT_EQ(fails(base, statement), c.message) << statement;
  }
  // Has to stand before the accepted definition below, which does create `c`.
  EXPECT_FALSE(vexa::render::has_material_basis(render_, hash32("c")));
  // In range, the same definition is taken.
  EXPECT_EQ(fails(base, "Material.define(\"c\", with.call(12, 7))"), "none");
  EXPECT_TRUE(vexa::render::has_material_basis(render_, hash32("c")));
}

TEST_F(MaterialsTest, SetInputTakesValuesOrChangesNothing) {
  struct Case {
    const char* statement;
    const char* message;  // "none" when the value is taken
  };
  // The outer list has one entry per array element, and a vector is a list itself, so one float2
  // is `[[7, 8]]`. `[7]` fails because 7 is not a list, `[[7]]` because the inner list is too
  // short. An unknown input name and material 0 are passed over without an error when setting,
  // whereas `is_input_array` aborts on an unknown name.
  const Case cases[] = {
      {"Material.set_input(mat, \"in_float2\", [[7, 8]])", "none"},
      {"Material.set_input(mat, \"in_float2\", [7])", "expected a list!"},
      {"Material.set_input(mat, \"in_float2\", [[7]])", "expected a list with the right amount!"},
      {"Material.set_input(mat, \"in_array\", [[9, 9, 9, 9]])", "set input value mismatch"},
      {"Material.set_input(mat, \"in_mat4\", [[1, 2]])", "expected a Floats of 16 floats!"},
      {"Material.set_input(mat, \"nope\", [1])", "none"},
      {"Material.set_input(0, \"in_float\", [1])", "none"},
      {"Material.is_input_array(mat, \"nope\")", "input not found in material"},
      {"Material.create(\"never\")", "cannot find material basis with id `never`"},
  };
  for (const Case& c : cases) EXPECT_EQ(fails(kDefine, c.statement), c.message) << c.statement;
  // The script error for a wrong number of values is short; the expected and actual counts are
  // only in the log.
  EXPECT_TRUE(logged("material input `in_array` is expecting at least 2 values, but got 1 instead?"));
  EXPECT_TRUE(logged("expected at least 2 items in list, got 1"));

  // A refused value leaves the input as it was; a taken one reaches the input buffer.
  const double mat = number(script(std::string(kDefine) + R"W(
Material.set_input(mat, "in_float2", [[7, 8]])
Fiber.new { Material.set_input(mat, "in_array", [[1, 1, 1, 1], 5]) }.try()
Material.set_input(mat, "in_int", [3])
Material.set_input(mat, "in_bool2", [[true, false]])
Material.set_input(mat, "in_image", [4294967296 * 8 + 1])
Sys.print(mat)
)W"));
  const uint32_t m = low(mat);
  expect_input(m, "in_float2", {7.f, 8.f});
  // The refused call gave a good first element, `[1, 1, 1, 1]`, and a bad second one, 5. The old
  // values in the first four floats show that nothing is written until the whole list has been
  // accepted.
  expect_input(m, "in_array", {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f});
  expect_input(m, "in_int", {3});
  expect_input(m, "in_bool2", {1u, 0u});
  // The image element takes the image; the bind value the basis gave stays.
  const MaterialInput* image = vexa::render::material_get_input(render_, m, hash32("in_image"));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(reinterpret_cast<const vexa::render::ImageBinding*>(image->data)->image, 1u);
  EXPECT_EQ(reinterpret_cast<const vexa::render::ImageBinding*>(image->data)->bind, 3u);
  const MaterialInput* in = vexa::render::material_get_input(render_, m, hash32("in_float2"));
  // The checks above read the material's own copy. This part reads 8 bytes, two floats, back from
  // the device buffer to show that the new value was uploaded as well.
  ASSERT_NE(in->buffer, 0u);
  float buffered[2] = {0, 0};
  ASSERT_TRUE(device_->input_buffer_read(in->buffer, hash32("in_float2"), 0, buffered, 8));
  EXPECT_EQ(buffered[0], 7.f);
  EXPECT_EQ(buffered[1], 8.f);
}

// The copy is made after `in_float` was set to 0.25, while the basis default is 0.5, and its value
// is read after the source material was destroyed. So a clone takes current values and does not
// depend on its source.
TEST_F(MaterialsTest, CloneDestroyAndSourceIds) {
  const std::string out = script(std::string(kDefine) + R"W(
Material.set_input(mat, "in_float", [0.25])
var copy = Material.clone(mat)
Material.set_source_id(copy, "asset")
Sys.print([Material.valid(copy), copy != mat, Material.get_source_id(copy)])
Material.destroy(mat)
var f = Fiber.new { Material.clone(mat) }
f.try()
Sys.print([Material.valid(mat), f.error])
Sys.print(copy)
)W");
  std::istringstream in(out);
  std::string first, second, third;
  std::getline(in, first);
  std::getline(in, second);
  std::getline(in, third);
  // A source id is given as a string but read back as the number `hash32` makes of it.
  EXPECT_EQ(first, "[true, true, " + std::to_string(hash32("asset")) + "]");
  EXPECT_EQ(second, "[false, invalid material passed to clone]");
  expect_input(low(std::stod(third)), "in_float", {0.25f});
}

// `create` leaves nothing that `get_defined` can find, but it does register the name, so the hash
// can be turned back into `blk`. On block 0 the methods differ: `has_input` answers false, while
// `is_input_array` and `set_floats` abort with different messages.
TEST_F(MaterialsTest, InputBlocksAreLookedUpOnly) {
  const std::string out = script(R"W(
MaterialInputBlock.create("blk", "All", "lib", 1)
Sys.print([MaterialInputBlock.get_defined("blk"), MaterialInputBlock.has_input(0, "x")])
)W");
  EXPECT_EQ(out, "[null, false]\n");
  EXPECT_STREQ(vexa::names::get(hash32("blk")), "blk");
  EXPECT_EQ(fails("", "MaterialInputBlock.is_input_array(0, \"x\")"), "input not found in material block");
  EXPECT_EQ(fails("", "MaterialInputBlock.set_floats(0, \"x\", Floats.new(4))"), "invalid material input block");
}

}  // namespace
}  // namespace render_script_test
