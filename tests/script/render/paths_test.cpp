// Render paths from scripts: the layer description lists decoded at their
// offsets, compute bindings, layer lists, updates and the view of a
// submission; vertex formats and sampler states from their lists.
#include "script/render/render_host.h"

namespace render_script_test {
namespace {

using vexa::render::ComputeLayerDesc;
using vexa::render::Layer;
using vexa::render::PassLayerDesc;
using vexa::render::RenderLayerDesc;

// A pass description whose every element is distinct: colour attachment a is
// ["c<a>", 10a+1 .. 10a+4, 2, 7, level 10a+5, layer 10a+6, 10a+7.9], depth
// "d" 0.25, 2, 3, 4, 5, 6; stencil "s" 7, 2, 3, 8, 9, 10.
const char* kPass = R"W(
var pass = [0.5, 1.5, 2.5, 3.5]
for (a in 0...4) pass.addAll(["c%(a)", 10 * a + 1, 10 * a + 2, 10 * a + 3, 10 * a + 4, 2, 7, 10 * a + 5, 10 * a + 6, 10 * a + 7.9])
pass.addAll(["d", 0.25, 2, 3, 4, 5, 6])
pass.addAll(["s", 7, 2, 3, 8, 9, 10])
var path = Render.create_path()
)W";

// Runs scripts that build render paths, geometry sets, vertex formats and sampler states, then
// compares what the renderer stored or the recording backend captured with the numbers in the
// script. A test that needs a path lets its script print the path's handle last; `number` reads
// that line and `layer` follows the handle to the stored layer. `expect_pass` holds the expected
// decoding of the shared `kPass` list, so a render layer, a pass layer and an update are checked
// against the same values. Refused input goes through `fails`, which answers the script error as
// text. The vertex format and sampler tests need no path and use RenderHostTest directly.
class PathsTest : public RenderHostTest {
 protected:
  // The script's number carries more than the path's key, so only its low 32 bits go to the
  // lookup. The result refers to the layer held by the renderer and is usable only while that
  // layer exists.
  const Layer& layer(double path, uint32_t index) {
    vexa::render::RenderPath* p = render_->_paths.get(low(path));
    EXPECT_LT(index, p->layers.size);
    return *p->layers[index];
  }

  // Checks the 58 elements of `kPass` in list order: 4 leading numbers, 4 colour attachments of 10
  // elements each (44 so far), then 7 for depth and 7 for stencil. A decoder that is off by one
  // element reads a neighbour's value and fails here.
  void expect_pass(const vexa::render::LayerTargets& t) {
    const float lead[4] = {0.5f, 1.5f, 2.5f, 3.5f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t.reserved[i], lead[i]);
    for (int a = 0; a < 4; ++a) {
      const auto& c = t.color[a];
      EXPECT_EQ(c.target, hash32(("c" + std::to_string(a)).c_str())) << a;
      // Clear components run on from the attachment's number: attachment 2 expects 21, 22, 23, 24,
      // while its level is 25 and its layer 26.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(c.clear[i], (float)(10 * a + 1 + i));
      EXPECT_EQ(c.load_action, 2);
      EXPECT_EQ(c.store_action, 7);
      EXPECT_EQ(c.level, (uint32_t)(10 * a + 5));
      EXPECT_EQ(c.layer, (uint32_t)(10 * a + 6));
      EXPECT_EQ(c.reserved, (uint32_t)(10 * a + 7));  // truncated
    }
    EXPECT_EQ(t.depth.target, hash32("d"));
    // 0.25 has an exact binary form, so comparing for equality holds in float and in double.
    EXPECT_EQ(t.depth.clear, 0.25);
    EXPECT_EQ(t.depth.load_action, 2);
    EXPECT_EQ(t.depth.store_action, 3);
    EXPECT_EQ(t.depth.level, 4u);
    EXPECT_EQ(t.depth.layer, 5u);
    EXPECT_EQ(t.depth.reserved, 6u);
    EXPECT_EQ(t.stencil.target, hash32("s"));
    EXPECT_EQ(t.stencil.clear, 7u);
    EXPECT_EQ(t.stencil.load_action, 2);
    EXPECT_EQ(t.stencil.store_action, 3);
    EXPECT_EQ(t.stencil.level, 8u);
    EXPECT_EQ(t.stencil.layer, 9u);
    EXPECT_EQ(t.stencil.reserved, 10u);
  }
};

TEST_F(PathsTest, RenderLayerListIsDecodedAtItsOffsets) {
  // Each list is 4 elements of its own followed by the 58 of `pass`, so the targets begin at
  // offset 4. The material 4294967296 * 6 + 9 has 6 above the low 32 bits and 9 in them. The
  // second layer uses 1.9 as its sort and an empty variant to cover truncation and the empty key.
  const double path = number(script(std::string(kPass) + R"W(
Render.path_add_render_layer(path, "main", ["label", 3, 4294967296 * 6 + 9, "variant"] + pass)
Render.path_add_render_layer(path, "plain", ["label", 1.9, 0, ""] + pass)
Sys.print(path)
)W"));
  const Layer& main = layer(path, 0);
  // A layer's id comes from the key argument, while the description's name comes from the first
  // element of the list, hence "main" here and "label" below.
  EXPECT_EQ(main.id, hash32("main"));
  EXPECT_EQ(main.kind, vexa::render::kLayerRender);
  // The description is reached through a cast that nothing checks at run time, so the layer's kind
  // has to be known before it.
  const auto& desc = *static_cast<const RenderLayerDesc*>(main.desc);
  EXPECT_EQ(desc.name, hash32("label"));
  EXPECT_EQ(desc.sort, 3);
  EXPECT_EQ(desc.material, 9u);  // the low 32 bits of a tagged material
  EXPECT_EQ(desc.basis_layer, hash32("variant"));
  expect_pass(desc.targets);
  const auto& plain = *static_cast<const RenderLayerDesc*>(layer(path, 1).desc);
  EXPECT_EQ(plain.sort, 1);
  EXPECT_EQ(plain.basis_layer, 0u);  // an empty key is none
  EXPECT_STREQ(vexa::names::get(hash32("label")), "label");  // registered
}

TEST_F(PathsTest, RenderLayersTakeIncludeAndExcludeLists) {
  // This form puts the include and exclude lists between the layer's key and its description; the
  // description keeps the same layout.
  const double path = number(script(std::string(kPass) + R"W(
Render.path_add_render_layer(path, "lists", ["a", "b"], ["c"], ["label", 0, 0, ""] + pass)
Sys.print(path)
)W"));
  const Layer& l = layer(path, 0);
  // The sizes are asserted rather than expected because the following lines index into the lists.
  ASSERT_EQ(l.include.size, 2u);
  EXPECT_EQ(l.include[0], hash32("a"));
  EXPECT_EQ(l.include[1], hash32("b"));
  ASSERT_EQ(l.exclude.size, 1u);
  EXPECT_EQ(l.exclude[0], hash32("c"));
  // With lists, even an empty variant key is hashed.
  EXPECT_EQ(static_cast<const RenderLayerDesc*>(l.desc)->basis_layer, hash32(""));
}

TEST_F(PathsTest, PassLayerAndUpdateAreDecodedAtTheirOffsets) {
  // A pass layer's list is one material followed by `pass`, and an update's is one sort followed
  // by `pass`, so both have 59 elements with the targets at offset 1. The first layer starts with
  // sort 3, material 5 and a variant, so that the update has something to replace.
  const double path = number(script(std::string(kPass) + R"W(
Render.path_add_render_layer(path, "main", ["label", 3, 5, "variant"] + pass)
Render.path_add_pass_layer(path, "post", [4294967296 * 6 + 11] + pass)
Render.path_update_(path, "main", [2] + pass)
Sys.print(path)
)W"));
  const Layer& post = layer(path, 1);
  EXPECT_EQ(post.kind, vexa::render::kLayerPass);
  const auto& pd = *static_cast<const PassLayerDesc*>(post.desc);
  // The list of a pass layer has no name element; the name is the hash of the key argument.
  EXPECT_EQ(pd.name, hash32("post"));
  EXPECT_EQ(pd.material, 11u);
  expect_pass(pd.targets);
  // The update replaces the whole description: sort 2, no material, no variant.
  const auto& updated = *static_cast<const RenderLayerDesc*>(layer(path, 0).desc);
  EXPECT_EQ(updated.sort, 2);
  EXPECT_EQ(updated.material, 0u);
  EXPECT_EQ(updated.basis_layer, 0u);
  expect_pass(updated.targets);
}

TEST_F(PathsTest, ComputeBindingsAreReadInGroupsOfFour) {
  // Nine binding elements make two groups of four with one left over. Within a group the order is
  // word, type, name, buffer. The second layer covers a three-number size and an empty binding
  // list.
  const double path = number(script(R"W(
var path = Render.create_path()
Render.path_add_compute_layer(path, "blur", "compute", [2, 3], ["w0", "t0", "n0", 5.7, "w1", "t1", "n1", 6, "extra"])
Render.path_add_compute_layer(path, "blur", "compute3", [2, 3, 4], [])
Sys.print(path)
)W"));
  const Layer& l = layer(path, 0);
  EXPECT_EQ(l.kind, vexa::render::kLayerCompute);
  EXPECT_EQ(l.id, hash32("compute"));
  const auto& cd = *static_cast<const ComputeLayerDesc*>(l.desc);
  // The second script argument, "compute", gives both the layer's id and its label; the first,
  // "blur", names the compute to run.
  EXPECT_EQ(cd.label, hash32("compute"));
  EXPECT_EQ(cd.compute, hash32("blur"));
  EXPECT_EQ(cd.groups_x, 2u);
  EXPECT_EQ(cd.groups_y, 3u);
  EXPECT_EQ(cd.groups_z, 0u);  // a two-number size
  // Asserted because the loop below reads two overrides.
  ASSERT_EQ(cd.override_count, 2u);  // the ninth element is left over
  for (uint32_t g = 0; g < 2; ++g) {
    const std::string n = std::to_string(g);
    EXPECT_EQ(cd.overrides[g].type, hash32(("t" + n).c_str()));
    EXPECT_EQ(cd.overrides[g].word, hash32(("w" + n).c_str()));
    EXPECT_EQ(cd.overrides[g].name, hash32(("n" + n).c_str()));
  }
  // The buffer element 5.7 is truncated to 5.
  EXPECT_EQ(cd.overrides[0].buffer, 5u);
  EXPECT_EQ(cd.overrides[1].buffer, 6u);
  EXPECT_EQ(static_cast<const ComputeLayerDesc*>(layer(path, 1).desc)->groups_z, 4u);
}

TEST_F(PathsTest, ShortOrWrongListsAreRefused) {
  struct Case {
    const char* statement;
    const char* message;
  };
  // The minimum lengths follow from the 58 elements of `pass`: 4 + 58 = 62 for a render layer, 1 +
  // 58 = 59 for a pass layer or an update. `pass` alone is therefore one short for a pass layer.
  // For the binding limit, 0...260 excludes its end and gives 260 elements, which is 65 groups of
  // four.
  const Case cases[] = {
      {"Render.path_add_render_layer_(path, \"x\", [\"l\", 0, 0, \"\"])",
       "a render layer description needs a list of at least 62 elements, got 4"},
      {"Render.path_add_pass_layer_(path, \"x\", pass)", "a pass layer description needs a list of at least 59 elements, got 58"},
      {"Render.path_update_(path, \"x\", 5)", "a render layer update needs a list of at least 59 elements"},
      {"Render.path_add_compute_layer(path, \"c\", \"l\", 3, [])", "float3 expected a list as input"},
      {"Render.path_add_compute_layer(path, \"c\", \"l\", [1], [])", "float3 arguments require at least 2 elements (x,y,?z)"},
      {"Render.path_add_compute_layer(path, \"c\", \"l\", [1, 1], (0...260).toList)",
       "a compute layer takes at most 64 input bindings, got 65"},
  };
  // The setup runs again for each case, so every statement gets a new path and a full `pass` list.
  for (const Case& c : cases) EXPECT_EQ(fails(kPass, c.statement), c.message) << c.statement;
  // Nothing was added by any of them.
  const double path = number(script(std::string(kPass) + R"W(
for (s in [Fn.new { Render.path_add_pass_layer_(path, "x", pass) }, Fn.new { Render.path_add_compute_layer(path, "c", "l", [1], []) }]) Fiber.new { s.call() }.try()
Sys.print(path)
)W"));
  // Two of the refused calls are repeated on one path whose handle is printed. Each runs in its
  // own fiber so that its error does not stop the script before the print. A count of zero shows
  // that the arguments are checked before a layer is added.
  EXPECT_EQ(render_->_paths.get(low(path))->layers.size, 0u);
}

TEST_F(PathsTest, SubmissionCarriesProjectionInverseCameraAndProduct) {
  // Projection: scale 2 in x, 3 in y. Camera: moved to (5, 6, 7).
  script(R"W(
var set = Render.create_set()
var path = Render.create_path()
var mat = Material.create("vexa: material_basis/solid")
var geo = Geometry.create(Geometry.triangles, mat, 3)
Geometry.set_vertex_buffer(geo, 0, Render.create_vertex_buffer(Floats.new(12), 48))
Render.set_add(set, geo)
Render.path_add_render_layer(path, "default", Render.render_layer("default", 4, 0, "", Render.pass([Render.color("target", [0, 0, 0, 1], Render.clear)])))
var proj = Floats.new(16)
proj.set([2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])
var camera = Floats.new(16)
camera.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1])
Render.submit_now(set, path, "screen", [0, 0, 1, 1, 99], proj, camera)
)W");
  // The per-draw constants hold mvp = proj x inverse(camera) x world (identity).
  ASSERT_EQ(device_->count(vexa::render::CommandKind::draw), 1u);
  // Matrices are stored column by column, with the translation in elements 12 to 14. The camera's
  // inverse moves by (-5, -6, -7), and the projection then scales that by (2, 3, 1), giving (-10,
  // -18, -7). Multiplying in the other order would leave the translation unscaled.
  const float want[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, -10, -18, -7, 1};
  // The draw's engine bindings name the element of the draw constants it reads.
  // The per-view constants hold the projection as given and the camera's inverse.
  const float proj[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Undoing a pure translation only negates it, so the rest of the matrix stays the identity.
  const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -5, -6, -7, 1};
  // The constants may sit in any slice of any recorded command, so both flags gather matches over
  // the whole walk and are checked after it.
  bool found = false, found_view = false;
  for (const auto& c : device_->commands)
    for (const auto& slice : c.slices) {
      float m[16];
      // The comparison is of bytes, so the values must match bit for bit; a negative zero would
      // not equal a zero here.
      if (device_->input_buffer_read(slice.buffer, hash32("mvp"), slice.element, m, sizeof m))
        found = found || std::memcmp(m, want, sizeof want) == 0;
      float p[16], v[16];
      // Projection and view must both be found in the same element of the same buffer; matches in
      // different slices do not count.
      if (device_->input_buffer_read(slice.buffer, hash32("proj"), slice.element, p, sizeof p) &&
          device_->input_buffer_read(slice.buffer, hash32("view"), slice.element, v, sizeof v))
        found_view = found_view || (std::memcmp(p, proj, sizeof p) == 0 && std::memcmp(v, view, sizeof v) == 0);
    }
  EXPECT_TRUE(found_view) << "no view constants with the submission's projection and view";
  EXPECT_TRUE(found) << "no draw constants with the submission's view-projection";
}

TEST_F(PathsTest, SubmissionArgumentsAreChecked) {
  // `m` is an identity matrix and thus valid both as projection and as camera, which leaves one
  // wrong argument per case.
  const std::string setup = R"W(
var set = Render.create_set()
var path = Render.create_path()
var m = Floats.new(16)
m.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])
)W";
  struct Case {
    const char* statement;
    const char* message;
  };
  // The zero-filled 16 floats have the right length but cannot be inverted, so they reach a later
  // check than the wrong type does. The last case is accepted: a rectangle needs at least four
  // elements, and a fifth does no harm.
  const Case cases[] = {
      {"Render.submit(set, path, \"screen\", [0, 0, 1], m, m)", "float4 arguments require at least 4 elements (x,y,z,w)"},
      {"Render.submit(set, path, \"screen\", 5, m, m)", "float4 expected a list as input"},
      {"Render.submit(set, path, \"screen\", [0, 0, 1, 1], Floats.new(3), m)",
       "the projection needs a Floats of at least 16 floats, got 3"},
      {"Render.submit(set, path, \"screen\", [0, 0, 1, 1], m, [1])", "the camera transform expects a Floats"},
      {"Render.submit(set, path, \"screen\", [0, 0, 1, 1], m, Floats.new(16))", "the camera transform has no inverse"},
      {"Render.submit(set, path, \"screen\", [0, 0, 1, 1, 5], m, m)", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(fails(setup, c.statement), c.message) << c.statement;
}

TEST_F(PathsTest, SetsListTheirGeometryInOrder) {
  // The geometry is appended to the list passed in, so "kept" stays first and three additions make
  // four entries. A set keeps duplicates: g1 is there twice. Removing g1 takes out its first entry
  // only, which leaves g2, g1.
  const std::string out = script(R"W(
var set = Render.create_set()
var mat = Material.create("vexa: material_basis/solid")
var g1 = Geometry.create(3, mat, 3)
var g2 = Geometry.create(3, mat, 3)
Render.set_add(set, g1)
Render.set_add(set, g2)
Render.set_add(set, g1)
var list = Render.set_get_geometry(set, ["kept"])
Sys.print([list.count, list[0], list[1] == g1, list[2] == g2, list[3] == g1, Render.set_get_count(set)])
Render.set_remove(set, g1)
var after = Render.set_get_geometry(set, [])
Sys.print([after.count, after[0] == g2, after[1] == g1])
)W");
  EXPECT_EQ(out, "[4, kept, true, true, true, 3]\n[2, true, true]\n");
}

TEST_F(RenderHostTest, VertexFormatListsDefineAttributesAndStrides) {
  // The list is an attribute count, four elements per attribute (name, type, offset, buffer
  // index), a stride count and the strides. In "two", the attributes take elements 1 to 8, the 2
  // at index 9 counts the strides, and 24 and 8 follow.
  script(R"W(
Render.define_vertex_format("one", [1, "position", 15, 0, 0, 1, 12])
Render.define_vertex_format("two", [2, "position", 16, 0, 0, "uv", 14, 16, 1, 2, 24, 8])
Render.define_vertex_format("none", [0, 1, 4])
)W");
  const auto one = vx::hash::get(render_->_vertex_formats, hash32("one"), vexa::render::VertexFormat{});
  EXPECT_EQ(one.attributes[0].name, hash32("position"));
  EXPECT_EQ(one.attributes[0].type, 15);
  EXPECT_EQ(one.attributes[0].offset, 0);
  // The list has no element for the step, so it stays 0.
  EXPECT_EQ(one.attributes[0].step, 0u);
  EXPECT_EQ(one.attributes[1].type, 0);
  EXPECT_EQ(one.strides[0], 12);
  const auto two = vx::hash::get(render_->_vertex_formats, hash32("two"), vexa::render::VertexFormat{});
  EXPECT_EQ(two.attributes[1].name, hash32("uv"));
  EXPECT_EQ(two.attributes[1].type, 14);
  EXPECT_EQ(two.attributes[1].offset, 16);
  EXPECT_EQ(two.attributes[1].buffer_index, 1);
  EXPECT_EQ(two.strides[0], 24);
  EXPECT_EQ(two.strides[1], 8);
  const auto none = vx::hash::get(render_->_vertex_formats, hash32("none"), vexa::render::VertexFormat{});
  EXPECT_EQ(none.attributes[0].type, 0);
  // The stride shows that the format was stored and that the stride count is read right after an
  // attribute count of 0.
  EXPECT_EQ(none.strides[0], 4);
  // Lists shorter than their counts, or counts past the limits, are refused.
  EXPECT_EQ(fails("", "Render.define_vertex_format(\"bad\", [2, \"p\", 15, 0, 0])"),
            "a vertex format of 2 attributes needs at least 10 elements, got 5");
  // Sixteen attributes are also far more than this list holds; the limit is reported before the
  // length. In the case above, 10 is 1 + 2 * 4 + 1, and below, 5 is 2 + 3.
  EXPECT_EQ(fails("", "Render.define_vertex_format(\"bad\", [16, 0])"),
            "a vertex format holds at most 15 attributes, got 16");
  EXPECT_EQ(fails("", "Render.define_vertex_format(\"bad\", [0, 3, 1])"),
            "a vertex format with 3 strides needs at least 5 elements, got 3");
  // None of the three refusals may leave a partly read format under the name.
  EXPECT_FALSE(vx::hash::has(render_->_vertex_formats, hash32("bad")));
  EXPECT_EQ(fails("", "Render.define_vertex_format(\"one\", [0, 0])"), "the vertex format `one` is already defined");
}

TEST_F(RenderHostTest, SamplerListIsWrapRstThenFilters) {
  // In "s" the three wrap values differ from each other, and so do the three filter values, so a
  // swap inside either group shows.
  script("Render.define_sampler_state(\"s\", [0, 1, 2, 1, 0, 2])\n"
         "Render.define_sampler_state(\"all\", [1, 1, 1, 1, 1, 2])\n");
  const auto s = vx::hash::get(render_->_sampler_states, hash32("s"), vexa::render::SamplerState{});
  EXPECT_EQ(s.id, hash32("s"));
  EXPECT_EQ(s.wrap_r, 0);
  EXPECT_EQ(s.wrap_s, 1);
  EXPECT_EQ(s.wrap_t, 2);
  EXPECT_EQ(s.min_filter, 1);
  EXPECT_EQ(s.mag_filter, 0);
  EXPECT_EQ(s.mip_filter, 2);
  // Looks the sampler up by its hashed name and needs a nonzero handle, so a definition that
  // stored only the description would not pass.
  EXPECT_NE(vexa::render::get_sampler(render_, hash32("all")), 0u);
  EXPECT_EQ(fails("", "Render.define_sampler_state(\"short\", [1, 1])"),
            "a sampler state needs a list of at least 6 elements, got 2");
  EXPECT_EQ(fails("", "Render.undefine_sampler_state(\"never\")"), "the sampler state `never` is not defined");
}

}  // namespace
}  // namespace render_script_test
