// Readers of the compiled render formats against their writers (round trips)
// and against damaged files: every strict prefix of a good file, huge counts
// and unknown types are refused whole, with nothing defined and nothing leaked;
// and the named image resources kept beside the formats.

#include "tests/render/render_fixture.h"

namespace render_test {
namespace {

using namespace vexa::pack;

// Adds nothing to RenderTest but a name to group the tests. The round trips build a description,
// turn it into bytes with a writer, load those bytes, and compare what the renderer stored with
// the description.
class Formats : public RenderTest {};

// Copies the four bytes instead of casting the pointer, so the offset need not be aligned. Nothing
// checks the range: the caller keeps offset + 4 within the file.
u32 word_at(const Bytes& b, size_t offset) {
  u32 v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}
// Takes the file by value, so the caller's good file stays intact and each case damages a fresh
// copy. The size does not change, which leaves the one overwritten word as the only difference.
Bytes with_word(Bytes b, size_t offset, u32 v) {
  std::memcpy(b.data() + offset, &v, 4);
  return b;
}

// Writes two vertex formats and two samplers into one file, loads it, and compares the stored
// records field by field. It then uses the same names to check what defining twice, undefining and
// defining again do to the sampler handles.
TEST_F(Formats, RenderPipelineRoundTrip) {
  Render* r = start();
  RenderVertexFormat sprite{id("sprite"), {{id("pos"), 14, 0, 0, 0}, {id("color"), 4, 8, 1, 1}}, {64 + 65536, 12}};
  // A format without attributes or strides is still valid and has to be defined under its name,
  // which the lookup of "empty" below checks.
  RenderVertexFormat empty{id("empty"), {}, {}};
  RenderSamplerState linear{id("linear"), 0, 2 + 256, 1, 1, 1, 2};
  RenderSamplerState nearest{id("nearest"), 1, 1, 1, 0, 0, 0};
  const Bytes file = write_render_pipeline({sprite, empty}, {linear, nearest});
  ASSERT_TRUE(vexa::render::load_render_pipeline(r, id("rp"), file.data(), file.size()));
  const VertexFormat f = vx::hash::get(r->_vertex_formats, id("sprite"), VertexFormat{});
  EXPECT_EQ(f.attributes[1].name, id("color"));
  EXPECT_EQ(f.attributes[1].type, 4);
  EXPECT_EQ(f.attributes[1].offset, 8);
  EXPECT_EQ(f.attributes[1].buffer_index, 1);
  EXPECT_EQ(f.attributes[1].step, 1u);
  // The file gives this format two attributes, so the third slot must still be in its cleared
  // state, with type 0. The third stride below is checked for the same reason.
  EXPECT_EQ(f.attributes[2].type, 0);
  EXPECT_EQ(f.strides[0], 64);  // low 16 bits of the stored word
  EXPECT_EQ(f.strides[1], 12);
  EXPECT_EQ(f.strides[2], 0);
  EXPECT_TRUE(vx::hash::has(r->_vertex_formats, id("empty")));
  const SamplerState s = vx::hash::get(r->_sampler_states, id("linear"), SamplerState{});
  EXPECT_EQ(s.wrap_s, 2);  // low byte of 2 + 256
  EXPECT_EQ(s.mip_filter, 2);
  const u32 a = vexa::render::get_sampler(r, id("linear")), b = vexa::render::get_sampler(r, id("nearest"));
  EXPECT_NE(a, 0u);
  // Two states with different settings must not share a sampler. Handle 0 is the answer for an
  // unknown name, so a real sampler can't have it.
  EXPECT_NE(a, b);
  EXPECT_EQ(vexa::render::get_sampler(r, id("never")), 0u);

  // A second definition of a name is refused whole; undefining keeps the sampler.
  EXPECT_FALSE(vexa::render::load_render_pipeline(r, id("rp2"), file.data(), file.size()));
  // Undefining removes the state, but the name still yields the old sampler handle. A second
  // undefine finds no state and returns false.
  EXPECT_TRUE(vexa::render::undefine_sampler_state(r, id("linear")));
  EXPECT_EQ(vexa::render::get_sampler(r, id("linear")), a);
  EXPECT_FALSE(vexa::render::undefine_sampler_state(r, id("linear")));
  EXPECT_TRUE(vexa::render::define_sampler_state(r, id("linear"), s));
  // Defining the state again makes a new sampler even though the settings in s are the same, so a
  // handle fetched earlier does not stand for the new definition.
  EXPECT_NE(vexa::render::get_sampler(r, id("linear")), a);
  // The test has not defined "screen" itself: the name is taken as soon as the renderer has
  // started.
  EXPECT_FALSE(vexa::render::define_resource(r, id("screen"), 7));
  EXPECT_TRUE(logged("resource `screen` is already defined"));
}

// "screen" stands for the window from creation on: undefining it is logged
// and refused, and it still names the window afterwards.
TEST_F(Formats, TheWindowsResourceCannotBeUndefined) {
  Render* r = start();
  ASSERT_EQ(vexa::render::resource_get_image(r, id("screen")), 1u);
  EXPECT_FALSE(vexa::render::undefine_resource(r, id("screen")));
  EXPECT_TRUE(logged("resource `screen` is the window's and cannot be undefined"));
  // Asking again after the refusal shows that the entry was left untouched, not removed and then
  // reported as an error.
  EXPECT_EQ(vexa::render::resource_get_image(r, id("screen")), 1u);
  // Other names come and go as before.
  EXPECT_TRUE(vexa::render::define_resource(r, id("canvas"), 7));
  EXPECT_TRUE(vexa::render::undefine_resource(r, id("canvas")));
  EXPECT_EQ(vexa::render::resource_get_image(r, id("canvas")), 0u);
}

// Runs all damaged files against one renderer, so anything a refused file left behind would also
// show up in the cases after it. Files with too many attributes are a separate matter, tested at
// the end: they load, and the excess is dropped.
TEST_F(Formats, DamagedRenderPipelinesAreRefusedWhole) {
  Render* r = start();
  RenderVertexFormat f{id("f"), {{id("pos"), 14, 0, 0, 0}}, {8}};
  const Bytes good = write_render_pipeline({f}, {{id("s"), 0, 0, 0, 0, 0, 0}});
  std::vector<std::pair<std::string, Bytes>> cases;
  // Starts at an empty file and stops one byte short of the full one, so the end of the data falls
  // once at every possible place, including the middle of a word.
  for (size_t n = 0; n < good.size(); ++n) cases.push_back({"prefix " + std::to_string(n), Bytes(good.begin(), good.begin() + n)});
  // Byte offsets in this file: the format count is at 8, the sampler count at 12, the first
  // format's attribute count at 20 and its first attribute's type at 32. They hold for the single
  // format and sampler built above, and a change to the written layout has to be followed here.
  cases.push_back({"huge format count", with_word(good, 8, 0x7FFFFFFF)});
  cases.push_back({"huge sampler count", with_word(good, 12, 0x7FFFFFFF)});
  cases.push_back({"huge attribute count", with_word(good, 20, 0x7FFFFFFF)});
  cases.push_back({"unknown attribute type", with_word(good, 32, 22)});
  cases.push_back({"bad magic", with_word(good, 0, 0)});
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(vexa::render::load_render_pipeline(r, id("bad"), bytes.data(), bytes.size()));
    // The return value alone would not show a format that was defined before the reader met the
    // damage further on, so both tables must be empty too.
    EXPECT_EQ(vx::hash::size(r->_vertex_formats), 0u);
    EXPECT_EQ(vx::hash::size(r->_sampler_states), 0u);
  }
  // More than 16 attributes: the first 16 are kept, with a logged error.
  RenderVertexFormat wide{id("wide"), {}, {}};
  // Names run from 1 to 20 and offsets from 0 to 76 in steps of 4. The last slot kept, index 15,
  // must therefore hold name 16.
  for (int i = 0; i < 20; ++i) wide.attributes.push_back({u32(i + 1), 13, i * 4, 0, 0});
  const Bytes w = write_render_pipeline({wide}, {});
  ASSERT_TRUE(vexa::render::load_render_pipeline(r, id("wide"), w.data(), w.size()));
  EXPECT_EQ(vx::hash::get(r->_vertex_formats, id("wide"), VertexFormat{}).attributes[15].name, 16u);
  EXPECT_TRUE(logged("only the first 16 of each are kept"));
}

// Extends the fixture's library with a type, a duplicate function and a second backend, then
// follows the lookups from library to type to members, and from backend to function to input
// blocks.
TEST_F(Formats, ShaderLibraryRoundTrip) {
  Render* r = start();
  ShaderLibraryText text = test_library("void main() { frag = vec4(1); }");
  // A type with "Uniform" twice and attributes with and without values.
  ShaderTypeText buffer_type;
  buffer_type.name = "Particles";
  buffer_type.attributes = {{"buffer", ""}, {"layout", "std430"}};
  buffer_type.kinds.push_back({hash32("Uniform"), {{"a", "float", 0, {}}}});
  // The second entry under the same kind must be appended to the first, not replace it. After
  // loading, "Uniform" holds two members, with "a" at index 0 and "b" at index 1.
  buffer_type.kinds.push_back({hash32("Uniform"), {{"b", "float4", 3, {{"x", "1"}}}}});
  text.types.push_back(buffer_type);
  // Two functions named "fs": lookups find the second.
  text.backends[0].functions.push_back({"fs", {}, "second"});
  ShaderBackendText hlsl{hash32("hlsl.50"), {{"vs", {}, "float4 main() : SV_Position { return 0; }"}}};
  text.backends.push_back(hlsl);
  const Bytes file = write_shader_library(text);
  ASSERT_TRUE(vexa::render::define_emsl_library(r, id("lib"), file.data(), file.size()));
  const ShaderLibrary* lib = vexa::render::get_library(r, id("lib"));
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->types.size, 6u);
  const ShaderType* particles = vexa::render::shader_library_type(lib, hash32("Particles"));
  ASSERT_NE(particles, nullptr);
  ASSERT_EQ(particles->attributes.size, 2u);
  EXPECT_STREQ(particles->attributes.data[0].key, "buffer");
  // An attribute without a value has a null value pointer, so code that reads values must check
  // for null before using one as a string.
  EXPECT_EQ(particles->attributes.data[0].value, nullptr);
  EXPECT_STREQ(particles->attributes.data[1].value, "std430");
  const auto* uniforms = vx::hash::get(particles->members, hash32("Uniform"), nullptr);
  ASSERT_NE(uniforms, nullptr);
  ASSERT_EQ(uniforms->size, 2u);
  EXPECT_STREQ((*uniforms)[1].name, "b");
  EXPECT_EQ((*uniforms)[1].count, 3u);
  EXPECT_STREQ((*uniforms)[1].attributes.data[0].value, "1");

  const ShaderFunction* fs = vexa::render::shader_library_function(lib, hash32("glsl.330"), hash32("fs"));
  ASSERT_NE(fs, nullptr);
  // Builds the string from the stored length, so a wrong source_length fails the comparison as
  // well: "second" needs exactly 6.
  EXPECT_EQ(std::string(fs->source, fs->source_length), "second");
  const ShaderFunction* vs = vexa::render::shader_library_function(lib, hash32("glsl.330"), hash32("vs"));
  ASSERT_NE(vs, nullptr);
  ASSERT_EQ(vs->blocks.size, 2u);
  const ShaderInputBlock* mat = vs->blocks[1];
  EXPECT_STREQ(mat->type, "Mat");
  EXPECT_EQ(mat->type_id, hash32("Mat"));
  EXPECT_EQ(mat->name_id, hash32("mat"));
  // Each input block records the id its library was defined under, not only its type, so the type
  // can be looked up again from the block alone.
  EXPECT_EQ(mat->library, id("lib"));
  EXPECT_EQ(mat->is_buffer, 1u);
  const auto* fields = vx::hash::get(mat->fields, hash32("Uniform"), nullptr);
  ASSERT_NE(fields, nullptr);
  EXPECT_STREQ((*fields)[0].mapped_name, "m_color");
  EXPECT_EQ((*fields)[1].name_id, hash32("scale"));
  EXPECT_NE(vexa::render::shader_library_function(lib, hash32("hlsl.50"), hash32("vs")), nullptr);
  // The "hlsl.50" backend has only "vs". A function missing there gives null and is not taken from
  // "glsl.330", which does have an "fs". An absent backend gives null as well.
  EXPECT_EQ(vexa::render::shader_library_function(lib, hash32("hlsl.50"), hash32("fs")), nullptr);
  EXPECT_EQ(vexa::render::shader_library_function(lib, hash32("glsl.450.vulkan"), hash32("vs")), nullptr);

  // An empty library is 16 bytes; a second definition of an id is refused.
  const Bytes empty = write_shader_library({});
  EXPECT_EQ(empty.size(), 16u);
  EXPECT_TRUE(vexa::render::define_emsl_library(r, id("empty"), empty.data(), empty.size()));
  EXPECT_FALSE(vexa::render::define_emsl_library(r, id("empty"), empty.data(), empty.size()));
  EXPECT_TRUE(vexa::render::undefine_library(r, id("empty")));
  EXPECT_FALSE(vexa::render::undefine_library(r, id("empty")));
}

// Cuts the library short and overwrites single words, and expects each result to be refused with
// no library left under the id. Since every case uses the same id, it must still be free after
// each refusal.
TEST_F(Formats, DamagedShaderLibrariesAreRefusedWhole) {
  Render* r = start();
  const Bytes good = write_shader_library(test_library());
  std::vector<std::pair<std::string, Bytes>> cases;
  // Every strict prefix (stepping by 3 keeps the run short while hitting every field kind).
  for (size_t n = 0; n < good.size(); n += 3) cases.push_back({"prefix " + std::to_string(n), Bytes(good.begin(), good.begin() + n)});
  cases.push_back({"huge type count", with_word(good, 8, 0x7FFFFFFF)});
  // Offset 12 holds the length of the first string. This value is positive even as a signed
  // number, so a test for negative lengths alone would let it through.
  cases.push_back({"string past the end", with_word(good, 12, 0x7FFFFFF0)});
  // In 32-bit arithmetic adding to this length wraps: 0xFFFFFFFF + 4 is 3. A range check made on
  // such a sum could accept it, so this case is separate from the one above.
  cases.push_back({"string length -1", with_word(good, 12, 0xFFFFFFFF)});
  cases.push_back({"bad magic", with_word(good, 0, 0)});
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(vexa::render::define_emsl_library(r, id("bad"), bytes.data(), bytes.size()));
    EXPECT_EQ(vexa::render::get_library(r, id("bad")), nullptr);
  }
}

// Follows input values from the file into the block's own records and on into the device buffer,
// with a vector, a matrix and an array to cover the different element sizes.
TEST_F(Formats, MaterialInputBlockRoundTrip) {
  Render* r = start();
  define_test_assets(false);
  MaterialInputValue matrix{id("m"), 13, 0, {}};
  for (int i = 0; i < 16; ++i) matrix.words.push_back(u32(i));
  // Six words for a count of 3 make two words per element. The last word, 6, is checked at index 5
  // below, so the whole array must have been copied.
  MaterialInputValue pair{id("pairs"), 11, 3, {1, 2, 3, 4, 5, 6}};
  const Bytes file = write_material_input_block("Light", "lib", "light",
                                                {float4_input("light", 0.5f, 1, 2, 3), matrix, pair});
  // A five-letter name takes 4 + 5 + 3 bytes.
  EXPECT_EQ(word_at(file, 8), 5u);
  // The first name's length is at 8 and its record takes 12 bytes, so the next length, 3 for
  // "lib", must be at 20. Without the padding it would start at 17.
  EXPECT_EQ(word_at(file, 20), 3u);
  ASSERT_TRUE(vexa::render::define_material_input_block(r, id("sun"), file.data(), file.size()));
  const u32 block = vexa::render::get_material_input_block(r, id("sun"));
  ASSERT_NE(block, 0u);
  EXPECT_EQ(vexa::render::get_material_input_block(r, id("moon")), 0u);
  const MaterialInputBlock* b = r->_mat_blocks.get(block);
  EXPECT_EQ(b->type, hash32("Light"));
  EXPECT_EQ(b->input_name, hash32("light"));
  EXPECT_STREQ(vexa::names::get(b->input_name), "light");
  ASSERT_EQ(b->inputs.size, 3u);
  // The matrix has 16 words of 4 bytes, which gives an element size of 64.
  EXPECT_EQ(b->inputs[1].element_size, 64);
  EXPECT_EQ(((const u32*)b->inputs[1].data)[15], 15u);
  EXPECT_EQ(b->inputs[2].count, 3u);
  EXPECT_EQ(((const u32*)b->inputs[2].data)[5], 6u);
  // The block's buffer holds the values.
  float light[4] = {};
  // Reads the values back from the device, so a block that was stored but never uploaded would
  // fail here.
  ASSERT_TRUE(device_->input_buffer_read(b->buffer, hash32("light"), 0, light, sizeof light));
  EXPECT_EQ(light[3], 3.0f);
  const MaterialInput* in = vexa::render::material_input_block_get_input(r, block, id("light"));
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->type, MaterialInputType::float4);
}

TEST_F(Formats, DamagedMaterialInputBlocksAreRefusedWhole) {
  Render* r = start();
  define_test_assets(false);
  const Bytes good = write_material_input_block("Light", "lib", "light", {float4_input("light", 1, 2, 3, 4)});
  // With padding to four bytes, "Light" and "light" take 12 bytes each and "lib" takes 4 + 3 + 1 =
  // 8, so the input count is at 40. The first input follows at 44, with its type at 48 and its
  // element count at 52.
  const size_t count_at = 8 + 12 + 8 + 12;  // magic, "Light", "lib", "light"
  std::vector<std::pair<std::string, Bytes>> cases;
  for (size_t n = 0; n < good.size(); ++n) cases.push_back({"prefix " + std::to_string(n), Bytes(good.begin(), good.begin() + n)});
  cases.push_back({"huge input count", with_word(good, count_at, 0x7FFFFFFF)});
  cases.push_back({"unknown input type", with_word(good, count_at + 8, 15)});
  cases.push_back({"input type 0", with_word(good, count_at + 8, 0)});
  // A float4 has 16 bytes, and 0x40000000 * 16 is 2^34, which is 0 in 32 bits. A size computed
  // that way would look small enough to fit.
  cases.push_back({"huge element count", with_word(good, count_at + 12, 0x40000000)});
  cases.push_back({"name past the end", with_word(good, 8, 0x7FFFFFF0)});
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(vexa::render::define_material_input_block(r, id("bad"), bytes.data(), bytes.size()));
    EXPECT_EQ(r->_mat_blocks.count(), 0u);
    // A refused block must not leave a device buffer behind either. This catches a buffer created
    // before the damage was noticed.
    EXPECT_EQ(device_->live_input_buffers(), 0u);
  }
}

// Loads one basis and checks what is derived from it: the inputs and their defaults, the buffers
// and their bindings, the render state given to the device and the depth-stencil state kept by
// name.
TEST_F(Formats, MaterialBasisRoundTrip) {
  Render* r = start();
  define_test_assets(false);
  MaterialBasisText text = test_basis(id("lib"));
  text.cull = 2 + 256;
  text.front_face = 1;
  text.blend = 1;
  text.color_src = 4;
  text.color_dst = 5;
  text.depth_test = 1;
  text.back_masks[2] = 3;
  // No basis called "other" exists here, yet the load succeeds: a layer's basis is kept as a name
  // and need not be defined first.
  text.layer_bases = {{id("shadow"), id("other")}};
  text.layers = {id("default"), id("ui")};
  const Bytes file = write_material_basis(text);
  ASSERT_TRUE(vexa::render::load_material_basis(r, id("basis"), file.data(), file.size()));
  ASSERT_TRUE(vexa::render::has_material_basis(r, id("basis")));
  const MaterialBasis* b = r->_bases.get(vexa::render::get_material_basis(r, id("basis")));
  EXPECT_EQ(b->cull, 2);
  EXPECT_EQ(b->front_face, 1);
  EXPECT_EQ(b->blend.color_src, 4);
  EXPECT_EQ(b->blend.color_dst, 5);
  ASSERT_EQ(b->layers.size, 2u);
  EXPECT_EQ(b->layers[1], id("ui"));
  ASSERT_EQ(b->layer_bases.size, 1u);
  EXPECT_EQ(b->layer_bases[0].basis, id("other"));
  // Inputs: the Mat and Light uniforms and the Tex image; engine blocks add none.
  ASSERT_EQ(b->inputs.size, 4u);
  EXPECT_EQ(b->inputs[0].name, hash32("color"));
  EXPECT_EQ(((const float*)b->inputs[0].data)[1], 0.5f);  // the file's default
  // Index 1 is "scale", which follows "color" in the Mat block. The damaged-file test below relies
  // on the same position.
  EXPECT_EQ(((const float*)b->inputs[1].data)[0], 2.0f);
  EXPECT_EQ(b->inputs[2].type, MaterialInputType::image);
  EXPECT_EQ(b->inputs[3].name, hash32("light"));
  // Input buffers: Mat at binding 3, Light at 4; Tex has no buffer.
  ASSERT_EQ(b->input_buffers.size, 2u);
  EXPECT_EQ(b->input_buffers[0].binding, 3u);
  EXPECT_EQ(b->input_buffers[1].binding, 4u);
  EXPECT_EQ(b->input_buffer_info[0].block_type, hash32("Mat"));
  // Maps a field's name to the type of the block that holds it, so a value set by field name can
  // find its buffer.
  EXPECT_EQ(vx::hash::get(b->field_blocks, hash32("scale"), 0u), hash32("Mat"));
  // The device got the render state and the depth-stencil state.
  ASSERT_EQ(device_->states.count(b->render_state), 1u);
  const RecordedState& s = device_->states[b->render_state];
  EXPECT_EQ(s.desc.vertex_format.strides[0], 8);
  EXPECT_EQ(s.desc.blend.color_src, 4);
  EXPECT_EQ(s.libs[0], vexa::render::get_library(r, id("lib")));
  EXPECT_EQ(s.libs[2], nullptr);
  // The depth-stencil state is stored under the basis's own name. Its back reference of 3 comes
  // from back_masks[2] set above.
  const DepthStencilState ds = vx::hash::get(r->_depth_stencil_states, id("basis"), DepthStencilState{});
  EXPECT_EQ(ds.depth_test, 1);
  EXPECT_EQ(ds.stencil_back.reference, 3u);
  EXPECT_FALSE(vexa::render::load_material_basis(r, id("basis"), file.data(), file.size()));  // defined twice
  EXPECT_TRUE(vexa::render::undefine_material(r, id("basis")));
  EXPECT_FALSE(vexa::render::has_material_basis(r, id("basis")));
  EXPECT_FALSE(vexa::render::undefine_material(r, id("basis")));
}

// Covers two kinds of refusal: files that can't be read, and well-formed files that name something
// undefined. Neither may leave a basis or a device state. The second half loads files that are odd
// but accepted, and checks what is kept of them.
TEST_F(Formats, DamagedOrUnbuildableMaterialBasesAreNotDefined) {
  Render* r = start();
  define_test_assets(false);
  const MaterialBasisText text = test_basis(id("lib"));
  const Bytes good = write_material_basis(text);
  std::vector<std::pair<std::string, Bytes>> cases;
  for (size_t n = 0; n < good.size(); ++n) cases.push_back({"prefix " + std::to_string(n), Bytes(good.begin(), good.begin() + n)});
  // The first input default starts at 196 in this file, with its type 4 bytes in and its element
  // count 8 bytes in. The offset has to be adjusted if the layout before it changes.
  cases.push_back({"unknown input type", with_word(good, 196 + 4, 99)});
  cases.push_back({"huge element count", with_word(good, 196 + 8, 0x7FFFFFFF)});
  // Changes a copy of the good description and writes it out, so each variant differs from the
  // good file only by its own change.
  auto variant = [&](auto change) {
    MaterialBasisText t = text;
    change(t);
    return write_material_basis(t);
  };
  // In vertex and fragment, element 0 names the library and element 1 the function. This case and
  // the next three read without error and can only be refused when the names are looked up.
  cases.push_back({"missing library", variant([](MaterialBasisText& t) { t.fragment[0] = hash32("nope"); })});
  cases.push_back({"missing function", variant([](MaterialBasisText& t) { t.vertex[1] = hash32("nope"); })});
  cases.push_back({"missing vertex format", variant([](MaterialBasisText& t) { t.vertex_format = hash32("nope"); })});
  cases.push_back({"missing shared block", variant([](MaterialBasisText& t) { t.shared_blocks = {hash32("nope")}; })});
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(vexa::render::load_material_basis(r, id("bad"), bytes.data(), bytes.size()));
    EXPECT_FALSE(vexa::render::has_material_basis(r, id("bad")));
    EXPECT_EQ(r->_bases.count(), 0u);
    // No render state may have been created for a refused basis, even when only a late lookup
    // failed.
    EXPECT_TRUE(device_->states.empty());
  }
  // A count byte of 0x80 or more is none; counts above the capacities are cut with a logged error.
  const Bytes none = variant([](MaterialBasisText& t) { t.count_override[0] = 0x80; t.layers.clear(); });
  ASSERT_TRUE(vexa::render::load_material_basis(r, id("none"), none.data(), none.size()));
  EXPECT_EQ(r->_bases.get(vexa::render::get_material_basis(r, id("none")))->layers.size, 0u);
  const Bytes many = variant([](MaterialBasisText& t) {
    t.layers.assign(40, hash32("default"));
    t.layer_bases.assign(6, {1, 2});
  });
  ASSERT_TRUE(vexa::render::load_material_basis(r, id("many"), many.data(), many.size()));
  const MaterialBasis* b = r->_bases.get(vexa::render::get_material_basis(r, id("many")));
  EXPECT_EQ(b->layers.size, 32u);
  EXPECT_EQ(b->layer_bases.size, 4u);
  EXPECT_TRUE(logged("are cut to those sizes"));
  // A default larger than its input fills only the input.
  const Bytes big = variant([](MaterialBasisText& t) {
    // Gives "scale" 50 words, 200 bytes in all, each the bit pattern of 3.0f. The copy has to be
    // limited by the size of the input, not by the count in the file.
    t.inputs = {{hash32("scale"), 10, 50, std::vector<u32>(50, 0x40400000u)}};
  });
  ASSERT_TRUE(vexa::render::load_material_basis(r, id("big"), big.data(), big.size()));
  const MaterialBasis* bb = r->_bases.get(vexa::render::get_material_basis(r, id("big")));
  EXPECT_EQ(((const float*)bb->inputs[1].data)[0], 3.0f);
  // A default of another type is not applied.
  const Bytes other = variant([](MaterialBasisText& t) { t.inputs = {{hash32("scale"), 7, 0, {9}}}; });
  ASSERT_TRUE(vexa::render::load_material_basis(r, id("other"), other.data(), other.size()));
  // The variant replaces the whole list of defaults, so the 2.0 from the round trip is gone too.
  // What remains is the zero an input starts with, and the mismatch does not refuse the basis.
  EXPECT_EQ(((const float*)r->_bases.get(vexa::render::get_material_basis(r, id("other")))->inputs[1].data)[0], 0.0f);
}

}  // namespace
}  // namespace render_test
