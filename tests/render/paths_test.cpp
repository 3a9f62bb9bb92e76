// Render paths and layers: the command streams of render, pass and compute
// layers as the device replays them, stencil references, target resolution,
// the per-view and per-draw constants, path editing, missing engine constants,
// and steady drawing of a large set without memory growth.

#include <algorithm>
#include <cmath>

#include "tests/render/draw_fixture.h"

namespace render_test {
namespace {

using namespace vexa::render;
using K = CommandKind;

// Checks what render paths make the device do, largely by comparing the replayed commands with a
// list put together from small pieces. SetUp leaves a ready renderer with one basis and material;
// a test then adds geometry to a set, builds a path and submits it, after which kinds() gives the
// order of commands and of() their payloads. state(), item() and cat() spell out the expected
// stream, and unsorted_path keeps draws in set order so that it can be predicted. Other tests call
// the constant and target functions directly, or run without engine constants or a drawing device.
class PathsTest : public DrawTest {
 protected:
  // The basis has to exist before the material made from it, and start_ready comes before both,
  // since it provides render_ and the engine constants that layers need in order to record.
  void SetUp() override {
    DrawTest::SetUp();
    start_ready();
    basis_ = define_basis("basis");
    material_ = create_material(render_, id("basis"));
  }
  // The state block encode_material_state records.
  static std::vector<K> state() {
    // Recorded when the basis changes and left out while it stays the same, so a test places it
    // once per run of equal bases.
    return {K::set_cull_mode, K::set_front_face, K::set_render_state, K::set_depth_stencil_state};
  }
  // One item's commands: its material's inputs, two vertex buffers, the engine bindings, stencil, draw.
  static std::vector<K> item() {
    // Two input buffer commands belong to an item: the material's come first, and the engine's
    // draw, view and frame slices follow the vertex buffers. When each item draws and there is no
    // override, item n has its material at index 2n of of(K::set_input_buffers) and its engine
    // slices at 2n + 1.
    return {K::set_input_buffers, K::set_vertex_buffer, K::set_vertex_buffer, K::set_input_buffers,
            K::set_stencil_reference, K::draw};
  }
  static std::vector<K> cat(std::initializer_list<std::vector<K>> parts) {
    std::vector<K> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  std::vector<StencilReferencePayload> stencils() const {
    std::vector<StencilReferencePayload> out;
    for (const auto* c : of(K::set_stencil_reference)) out.push_back(c->as<StencilReferencePayload>());
    return out;
  }
  u32 unsorted_path() {
    RenderLayerDesc d;
    // Sorting could reorder the items by state or depth; without it the draws follow the order of
    // set_add.
    d.sort = kSortUnsorted;
    return render_path("default", d);
  }
  u32 basis_ = 0, material_ = 0;
};

// Both triangles use one material, so the state block appears before the first and not again: 2 +
// 4 + 6 + 6 + 2 = 20 commands.
TEST_F(PathsTest, TwoItemsWithTheSameBasisRecordItsStateOnce) {
  const u32 set = create_set(render_);
  const u32 a = triangle(material_), b = triangle(material_);
  set_add(render_, set, a);
  set_add(render_, set, b);
  submit_now(render_, set, unsorted_path(), screen_view());
  EXPECT_EQ(kinds(), cat({{K::reset_state, K::begin_render_pass}, state(), item(), item(),
                          {K::end_render_pass, K::commit}}));
  const auto vbs = of(K::set_vertex_buffer);
  EXPECT_EQ(vbs[0]->as<SetVertexBufferPayload>().buffer, get_geometry(render_, a)->vertex_buffers[0]);
  EXPECT_EQ(vbs[0]->as<SetVertexBufferPayload>().slot, 0u);
  EXPECT_EQ(vbs[1]->as<SetVertexBufferPayload>().buffer, get_geometry(render_, a)->vertex_buffers[1]);
  EXPECT_EQ(vbs[1]->as<SetVertexBufferPayload>().slot, 1u);
  const auto draw = of(K::draw)[0]->as<DrawPayload>();
  EXPECT_EQ(draw.primitive, 3u);
  EXPECT_EQ(draw.count, 3u);
  EXPECT_EQ(draw.instances, 1u);
  // The engine bindings: draw (binding 0), view (1), frame (2).
  const auto& engine = of(K::set_input_buffers)[1]->slices;
  // Index 1 is the first item's engine command and index 3 the second's. The draw slice must move
  // on by one element between them, or both items would read the same matrices.
  ASSERT_EQ(engine.size(), 3u);
  EXPECT_EQ(engine[0].binding, 0u);
  EXPECT_EQ(engine[1].binding, 1u);
  EXPECT_EQ(engine[2].binding, 2u);
  EXPECT_NE(engine[0].buffer, 0u);
  // The second draw takes the next per-draw element.
  EXPECT_EQ(of(K::set_input_buffers)[3]->slices[0].element, engine[0].element + 1);
}

TEST_F(PathsTest, VertexBuffersFollowTheFormatsBufferIndices) {
  // Attribute slots name the geometry's buffer slots out of order, and one
  // names a slot that only some geometry has; an empty slot binds nothing.
  VertexFormat wide;
  // Entry s is the geometry slot that attribute slot s reads. A geometry with two buffers thus
  // binds its buffer 0 to slot 1 and its buffer 1 to slot 3, and leaves slots 0 and 2 unbound.
  const i32 buffer_of_slot[4] = {2, 0, 3, 1};
  for (u32 s = 0; s < 4; ++s) {
    wide.attributes[s].name = id(("attr" + std::to_string(s)).c_str());
    wide.attributes[s].type = 14;
    wide.attributes[s].buffer_index = buffer_of_slot[s];
    wide.strides[s] = 8;
  }
  wide.attributes[6].type = 14;
  wide.attributes[6].buffer_index = -1;  // takes no buffer
  ASSERT_TRUE(define_vertex_format(render_, hash32("wide"), wide));
  vexa::pack::MaterialBasisText text = basis_text({hash32("default")});
  text.vertex_format = hash32("wide");
  define_basis("wide", text);
  const u32 m = create_material(render_, id("wide"));
  // The vertex buffer of each geometry slot; 0 leaves the slot empty.
  const std::vector<std::vector<u32>> geometry_slots = {
      {vertex_buffer()},
      {vertex_buffer(), vertex_buffer()},
      {vertex_buffer(), vertex_buffer(), vertex_buffer()},
      {vertex_buffer(), 0, vertex_buffer(), vertex_buffer()},
      {vertex_buffer(), vertex_buffer(), vertex_buffer(), vertex_buffer(), vertex_buffer()},
  };
  const u32 set = create_set(render_);
  for (const auto& slots : geometry_slots) {
    const u32 g = create_geometry(render_, 3, m, 3);
    for (u32 s = 0; s < slots.size(); ++s) {
      if (slots[s]) {
        ASSERT_TRUE(geometry_set_vertex_buffer(render_, g, s, slots[s]));
      }
    }
    set_add(render_, set, g);
  }
  submit_now(render_, set, unsorted_path(), screen_view());
  std::vector<std::pair<u32, u32>> want;  // (buffer, attribute slot) in draw order
  for (const auto& slots : geometry_slots)
    for (u32 s = 0; s < 4; ++s) {
      const u32 index = (u32)buffer_of_slot[s];
      // States the binding rule: an index past the geometry's slots, or an empty slot, adds
      // nothing. For the fourth geometry, attribute slot 3 reads the empty slot 1, so three pairs
      // are expected.
      if (index < slots.size() && slots[index] != 0) want.push_back({slots[index], s});
    }
  std::vector<std::pair<u32, u32>> got;
  for (const auto* c : of(K::set_vertex_buffer))
    got.push_back({c->as<SetVertexBufferPayload>().buffer, c->as<SetVertexBufferPayload>().slot});
  EXPECT_EQ(got, want);
  // A missing buffer leaves out a binding and not the draw: all five geometries still draw.
  EXPECT_EQ(of(K::draw).size(), geometry_slots.size());
}

TEST_F(PathsTest, ItemsEqualInTheSortedFieldsDrawInGatheringOrder) {
  // Two materials interleaved, all geometry at one depth: the draws come
  // material by material, each material's geometry in the order of the set,
  // for small layers (comparison sort) and large ones (radix sort) alike.
  const u32 second = create_material(render_, id("basis"));
  // The sort puts the smaller material handle first, so the two are ordered here instead of
  // relying on which was created first.
  const u32 first_material = std::min(material_, second), second_material = std::max(material_, second);
  struct Case {
    u8 mode;
    u32 count;
  };
  const Case cases[] = {{kSortByState, 300}, {kSortByState, 1200}, {kSortByDepth, 300}, {kSortByDepth, 1200}};
  for (const Case& c : cases) {
    device_->commands.clear();
    const u32 set = create_set(render_);
    std::vector<u32> want_first, want_second;  // slot 0 buffers in set order
    for (u32 i = 0; i < c.count; ++i) {
      // 7919 leaves remainder 2 when divided by 3, so the expression is zero for i = 0, 3, 6 and
      // so on: every third item takes the second material, 100 of 300 or 400 of 1200.
      const bool first = (i * 7919u) % 3 != 0;
      const u32 g = triangle(first ? first_material : second_material);
      set_add(render_, set, g);
      (first ? want_first : want_second).push_back(get_geometry(render_, g)->vertex_buffers[0]);
    }
    RenderLayerDesc d;
    d.sort = c.mode;
    submit_now(render_, set, render_path("default", d), screen_view());
    std::vector<u32> want = want_first;
    want.insert(want.end(), want_second.begin(), want_second.end());
    std::vector<u32> got;
    for (const auto* cmd : of(K::set_vertex_buffer))
      if (cmd->as<SetVertexBufferPayload>().slot == 0) got.push_back(cmd->as<SetVertexBufferPayload>().buffer);
    EXPECT_EQ(got, want) << "mode " << int(c.mode) << ", " << c.count << " items";
  }
}

// The second item changes the basis and the third keeps it, so the state block comes twice and not
// three times.
TEST_F(PathsTest, ABasisChangeRecordsTheStateAgain) {
  vexa::pack::MaterialBasisText text = basis_text({hash32("default")});
  text.cull = 2;
  text.front_face = 1;
  define_basis("culled", text);
  const u32 culled = create_material(render_, id("culled"));
  const u32 set = create_set(render_);
  set_add(render_, set, triangle(material_));
  set_add(render_, set, triangle(culled));
  set_add(render_, set, triangle(culled));
  submit_now(render_, set, unsorted_path(), screen_view());
  EXPECT_EQ(kinds(), cat({{K::reset_state, K::begin_render_pass}, state(), item(), state(), item(), item(),
                          {K::end_render_pass, K::commit}}));
  const auto culls = of(K::set_cull_mode);
  EXPECT_EQ(culls[1]->as<CullModePayload>().mode, 2u);
  EXPECT_EQ(of(K::set_front_face)[1]->as<FrontFacePayload>().winding, 1u);
  const auto states = of(K::set_render_state);
  EXPECT_NE(states[0]->as<SetRenderStatePayload>().state, states[1]->as<SetRenderStatePayload>().state);
}

TEST_F(PathsTest, MaterialOverrideBindsItsStateAndInputsOnce) {
  vexa::pack::MaterialBasisText text = basis_text({hash32("default")});
  text.cull = 1;
  define_basis("other", text);
  const u32 other = create_material(render_, id("other"));
  // The empty list gives this basis no layers of its own. As a layer override it still serves,
  // because items are picked by their own basis.
  define_basis("override", std::vector<uint32_t>{});
  const u32 over = create_material(render_, id("override"));
  RenderLayerDesc d;
  d.sort = kSortUnsorted;
  d.material = over;
  const u32 path = render_path("default", d);
  const u32 set = create_set(render_);
  set_add(render_, set, triangle(material_));
  set_add(render_, set, triangle(other));
  submit_now(render_, set, path, screen_view());
  EXPECT_EQ(kinds(), cat({{K::reset_state, K::begin_render_pass}, state(), {K::set_input_buffers}, item(), item(),
                          {K::end_render_pass, K::commit}}));
  EXPECT_EQ(of(K::set_render_state)[0]->as<SetRenderStatePayload>().state,
            render_->_bases.get(get_material_basis(render_, id("override")))->render_state);
  // Each draw still binds its own material's inputs.
  const auto inputs = of(K::set_input_buffers);
  // The input commands run as follows: 0 is the override, 1 and 2 are the first item's material
  // and engine slices, 3 and 4 the second's.
  EXPECT_EQ(inputs[0]->slices[0].buffer, render_->_materials.get(over)->input_buffers[0].buffer);
  EXPECT_EQ(inputs[1]->slices[0].buffer, render_->_materials.get(material_)->input_buffers[0].buffer);
  EXPECT_EQ(inputs[3]->slices[0].buffer, render_->_materials.get(other)->input_buffers[0].buffer);
}

TEST_F(PathsTest, StencilReferencesInheritAndUnsetMeansZero) {
  const u32 m1 = material_clone(render_, material_), m2 = material_clone(render_, material_);
  material_set_stencil_references(render_, m1, 5, 6);  // back, front
  // m2 keeps 511, 511: it inherits m1's references (same basis, no new state).
  const u32 set = create_set(render_);
  const u32 g0 = triangle(material_), g1 = triangle(m1), g2 = triangle(m2), g3 = triangle(m2);
  geometry_set_stencil_references(render_, g3, 9, 511);  // this draw only, back side
  // The order matters, since an unset side takes the material reference left by earlier draws. g2
  // comes both before and after g3, so the last draw shows whether g3's back value 9 stayed
  // behind: it must be 5 again, from m1.
  for (u32 g : {g0, g1, g2, g3, g2}) set_add(render_, set, g);
  submit_now(render_, set, unsorted_path(), screen_view());
  const auto s = stencils();
  ASSERT_EQ(s.size(), 5u);
  // Payload is (front, back); the basis's unset references reach the device as 0.
  EXPECT_EQ(s[0].front, 0u);
  EXPECT_EQ(s[0].back, 0u);
  EXPECT_EQ(s[1].front, 6u);
  EXPECT_EQ(s[1].back, 5u);
  EXPECT_EQ(s[2].front, 6u);
  EXPECT_EQ(s[2].back, 5u);
  EXPECT_EQ(s[3].front, 6u);
  EXPECT_EQ(s[3].back, 9u);
  EXPECT_EQ(s[4].back, 5u);  // the geometry's own reference did not stay
}

TEST_F(PathsTest, BasisStencilReferenceOf511IsRecordedAsZero) {
  vexa::pack::MaterialBasisText text = basis_text({hash32("default")});
  // Entry 2 of each mask array is the stencil reference. 511 is the unset mark and comes out as 0,
  // while 7 passes through, both in the state block and in the per-draw command.
  text.back_masks[2] = 511;
  text.front_masks[2] = 7;
  define_basis("stencil", text);
  const u32 m = create_material(render_, id("stencil"));
  const u32 set = create_set(render_);
  set_add(render_, set, triangle(m));
  submit_now(render_, set, unsorted_path(), screen_view());
  const auto dss = of(K::set_depth_stencil_state)[0]->as<DepthStencilState>();
  EXPECT_EQ(dss.stencil_back.reference, 0u);
  EXPECT_EQ(dss.stencil_front.reference, 7u);
  EXPECT_EQ(stencils()[0].back, 0u);
  EXPECT_EQ(stencils()[0].front, 7u);
}

// Four geometries that stop at different points. no_instances and dead_material record nothing at
// all, no_buffers stops after its material's inputs, and indexed draws with one vertex buffer, so
// two input commands stand next to each other in the stream.
TEST_F(PathsTest, ItemsThatDrawNothing) {
  const u32 set = create_set(render_);
  const u32 no_buffers = create_geometry(render_, 3, material_, 3);
  const u32 no_instances = triangle(material_);
  geometry_set_instance_count(render_, no_instances, 0);
  // The geometry keeps its handle to the clone, which is then destroyed, so drawing meets a stale
  // material and must skip the item.
  const u32 dead_material = triangle(material_clone(render_, material_));
  destroy_material(render_, geometry_get_material(render_, dead_material));
  u32 ib = 0;
  const uint16_t idx[3] = {0, 1, 2};
  device_->create_index_buffer(&ib, idx, sizeof idx);
  // Primitive 4 with three indices of type 1, the 16-bit type that matches the idx array.
  const u32 indexed = create_geometry_indexed(render_, 4, material_, 3, 1, ib);
  geometry_set_vertex_buffer(render_, indexed, 0, vertex_buffer());
  for (u32 g : {no_buffers, no_instances, dead_material, indexed}) set_add(render_, set, g);
  submit_now(render_, set, unsorted_path(), screen_view());
  // no_buffers binds its material's inputs and draws nothing; the indexed one binds slot 0 only.
  EXPECT_EQ(kinds(), cat({{K::reset_state, K::begin_render_pass}, state(),
                          {K::set_input_buffers, K::set_input_buffers, K::set_vertex_buffer, K::set_input_buffers,
                           K::set_stencil_reference, K::draw_indexed},
                          {K::end_render_pass, K::commit}}));
  const auto d = of(K::draw_indexed)[0]->as<DrawIndexedPayload>();
  EXPECT_EQ(d.primitive, 4u);
  EXPECT_EQ(d.index_type, 1u);
  EXPECT_EQ(d.index_buffer, ib);
  EXPECT_EQ(d.count, 3u);
}

TEST_F(PathsTest, DrawCountsMustFitTheirBuffers) {
  // Slot 0: a float2 per vertex, slot 1: a float2 per instance, both 8 bytes apart.
  VertexFormat format;
  format.attributes[0] = {id("position"), 14, 0, 0, 0};
  // The two 1s choose buffer slot 1 and stepping per instance.
  format.attributes[1] = {id("offset"), 14, 0, 1, 1};
  format.strides[0] = format.strides[1] = 8;
  ASSERT_TRUE(define_vertex_format(render_, hash32("instanced"), format));
  vexa::pack::MaterialBasisText text = basis_text({hash32("default")});
  text.vertex_format = hash32("instanced");
  define_basis("instanced", text);
  const u32 m = create_material(render_, id("instanced"));
  struct Case {
    const char* name;
    u32 count;             // vertices, or indices with index_bytes
    // Needs 64 bits: the largest case asks for 2^62 instances. At 8 bytes apart the product is
    // 2^65, which wraps to 0 in 64 bits, so a plain multiplication would take it for fitting.
    u64 instances;
    u32 vertex_bytes;      // of the per-vertex buffer
    u32 instance_bytes;    // of the per-instance buffer
    u32 index_bytes;       // 0: a draw without indices; else the u16 index buffer's size
    bool drawn;
  };
  // At 8 bytes per step, 3 vertices need 24 bytes and 4 need 32, while 20 bytes hold two. Three
  // 16-bit indices need 6 bytes. An indexed draw is held to its index and instance buffers but not
  // to its vertex buffer, so the case with 8 vertex bytes still draws.
  const Case cases[] = {
      {"three vertices in 24 bytes", 3, 1, 24, 8, 0, true},
      {"a vertex past the buffer", 4, 1, 24, 8, 0, false},
      {"three million vertices in 24 bytes", 3000000, 1, 24, 8, 0, false},
      {"20 bytes are short of three float2 vertices", 3, 1, 20, 8, 0, false},
      {"two instances in 16 bytes", 3, 2, 24, 16, 0, true},
      {"three instances in 16 bytes", 3, 3, 24, 16, 0, false},
      {"a huge instance count", 3, 1ull << 62, 24, 16, 0, false},
      {"three indices in 6 bytes", 3, 1, 24, 8, 6, true},
      {"four indices in 6 bytes", 4, 1, 24, 8, 6, false},
      {"indices say nothing of vertex counts", 3, 1, 8, 8, 6, true},
      {"indexed instances past their buffer", 3, 4, 24, 16, 6, false},
  };
  std::vector<u8> zeros(64, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->commands.clear();
    log_lines().clear();
    // ib_vertices is the per-instance vertex buffer for slot 1; ib is the index buffer and stays 0
    // for draws without indices.
    u32 vb = 0, ib_vertices = 0, ib = 0;
    device_->create_vertex_buffer(&vb, zeros.data(), c.vertex_bytes);
    device_->create_vertex_buffer(&ib_vertices, zeros.data(), c.instance_bytes);
    u32 g = 0;
    if (c.index_bytes) {
      device_->create_index_buffer(&ib, zeros.data(), c.index_bytes);
      g = create_geometry_indexed(render_, 3, m, c.count, 1, ib);
    } else {
      g = create_geometry(render_, 3, m, c.count);
    }
    geometry_set_vertex_buffer(render_, g, 0, vb);
    geometry_set_vertex_buffer(render_, g, 1, ib_vertices);
    geometry_set_instance_count(render_, g, c.instances);
    const u32 set = create_set(render_);
    set_add(render_, set, g);
    submit_now(render_, set, unsorted_path(), screen_view());
    // Draw and message must go together: a skipped draw without a message, or a message beside a
    // draw, fails the case.
    EXPECT_EQ(of(K::draw).size() + of(K::draw_indexed).size(), c.drawn ? 1u : 0u);
    EXPECT_EQ(logged("than their buffers hold, skipped"), !c.drawn);
    destroy_set(render_, set);
    destroy_geometry(render_, g);
  }
}

TEST_F(PathsTest, BasisLayerReplacesTheBasis) {
  define_basis("depth_only", std::vector<uint32_t>{});
  vexa::pack::MaterialBasisText text = basis_text({hash32("default")});
  // Both pairs are for the depth layer. The first names a basis that does not exist, so the lookup
  // has to go on to the second instead of giving up.
  text.layer_bases = {{id("depth"), id("missing")}, {id("depth"), id("depth_only")}};
  define_basis("lit", text);
  const u32 lit = create_material(render_, id("lit"));
  RenderLayerDesc d;
  d.basis_layer = id("depth");
  const u32 set = create_set(render_);
  set_add(render_, set, triangle(lit));
  submit_now(render_, set, render_path("default", d), screen_view());
  EXPECT_EQ(of(K::set_render_state)[0]->as<SetRenderStatePayload>().state,
            render_->_bases.get(get_material_basis(render_, id("depth_only")))->render_state);
}

TEST_F(PathsTest, PassLayerDrawsOneFullscreenTriangle) {
  material_set_stencil_references(render_, material_, 511, 3);
  const u32 path = create_path(render_);
  PassLayerDesc d;
  d.name = id("post");
  d.material = material_;
  d.targets.color[0].target = hash32("screen");
  path_add_pass_layer(render_, path, id("post"), d);
  submit_now(render_, create_set(render_), path, screen_view());
  // The order differs from item(): the stencil reference comes before the vertex buffers, and the
  // full-screen position and uv buffers take slots 0 and 1.
  EXPECT_EQ(kinds(), cat({{K::reset_state, K::begin_render_pass}, state(),
                          {K::set_input_buffers, K::set_stencil_reference, K::set_vertex_buffer, K::set_vertex_buffer,
                           K::set_input_buffers, K::draw, K::end_render_pass, K::commit}}));
  EXPECT_EQ(stencils()[0].front, 3u);
  EXPECT_EQ(stencils()[0].back, 0u);
  const auto vbs = of(K::set_vertex_buffer);
  EXPECT_EQ(vbs[0]->as<SetVertexBufferPayload>().buffer, render_->fullscreen_positions);
  EXPECT_EQ(vbs[1]->as<SetVertexBufferPayload>().buffer, render_->fullscreen_uvs);
  EXPECT_EQ(vbs[1]->as<SetVertexBufferPayload>().slot, 1u);
  const auto draw = of(K::draw)[0]->as<DrawPayload>();
  EXPECT_EQ(draw.count, 3u);
  EXPECT_EQ(draw.instances, 1u);
  EXPECT_EQ(of(K::begin_render_pass)[0]->as<PassDescription>().color[0].image, 1u);
  // A pass layer whose material died is logged and records nothing.
  device_->commands.clear();
  destroy_material(render_, material_);
  submit_now(render_, create_set(render_), path, screen_view());
  EXPECT_TRUE(device_->commands.empty());
  EXPECT_TRUE(logged("is not live, the layer is skipped"));
}

TEST_F(PathsTest, ComputeLayerDispatchesAndMissingComputeReplaysNothing) {
  const Bytes block = vexa::pack::write_material_input_block("Mat", "vexa: shaders", "mat",
                                                             {float4_input("color", 1, 1, 1, 1)});
  ASSERT_TRUE(define_material_input_block(render_, id("mat_block"), block.data(), block.size()));
  vx::Array<u32> blocks(vx::memory::default_allocator());
  vx::array::push_back(blocks, get_material_input_block(render_, id("mat_block")));
  // The list of shared blocks supplies the buffer for the function's Mat binding; Particles has no
  // block here and gets its buffer from the layer's override.
  ASSERT_TRUE(define_compute(render_, id("sim"), {id("vexa: shaders"), id("cs")}, blocks));
  const u32 path = create_path(render_);
  ComputeLayerDesc d;
  d.label = id("simulate");
  d.compute = id("sim");
  d.groups_x = 4, d.groups_y = 2, d.groups_z = 1;
  d.override_count = 1;
  d.overrides[0] = {id("Particles"), 7, id("particles"), 4242};
  path_add_compute_layer(render_, path, id("simulate"), d);
  // The path took its own copy of d when the first layer was added, so changing it here does not
  // touch that layer, which still runs sim.
  d.compute = id("nothing");
  path_add_compute_layer(render_, path, id("missing"), d);
  submit_now(render_, create_set(render_), path, screen_view());
  // The second layer adds nothing to the stream, not even a begin_compute without a dispatch. The
  // memory barrier after the dispatch makes its results visible to later commands.
  EXPECT_EQ(kinds(), (std::vector<K>{K::reset_state, K::begin_compute, K::set_compute_state, K::set_input_buffers,
                                     K::set_input_buffers, K::dispatch, K::memory_barrier, K::commit}));
  EXPECT_EQ(of(K::begin_compute)[0]->as<BeginComputePayload>().label, id("simulate"));
  const auto dispatch = of(K::dispatch)[0]->as<DispatchPayload>();
  EXPECT_EQ(dispatch.x, 4u);
  EXPECT_EQ(dispatch.y, 2u);
  const auto& bindings = of(K::set_input_buffers)[1]->slices;
  ASSERT_EQ(bindings.size(), 2u);  // Mat (shared, from the block) and Particles (overridden)
  EXPECT_EQ(bindings[0].buffer, render_->_mat_blocks.get(get_material_input_block(render_, id("mat_block")))->buffer);
  EXPECT_EQ(bindings[0].binding, 3u);
  EXPECT_EQ(bindings[1].buffer, 4242u);
  EXPECT_EQ(bindings[1].binding, 4u);
  EXPECT_TRUE(logged("missing compute by id `nothing`, was it defined?"));
  // Logged again at every drawing.
  log_lines().clear();
  // Unlike a refused attachment, a missing compute is not remembered, and a further submission
  // repeats the message.
  submit_now(render_, create_set(render_), path, screen_view());
  EXPECT_TRUE(logged("missing compute by id `nothing`"));
}

TEST_F(PathsTest, TargetsResolveThroughTheViewAndResources) {
  ImageDesc desc;
  desc.width = 64, desc.height = 32;
  const u32 image = device_->create_image(desc);
  ASSERT_TRUE(define_resource(render_, id("gbuffer"), image));
  LayerTargets t;
  // The name target stands for the view's own target, so it resolves in two steps: target to
  // gbuffer, then gbuffer to the image. A name without a resource gives image 0.
  t.color[0].target = hash32("target");
  t.color[1].target = id("undefined");
  t.depth.target = id("gbuffer");
  RenderView view;
  view.target = id("gbuffer");
  // The rect is in fractions of the target. On 64 by 32 pixels, x and width of 0.5 give a region
  // that starts at 32 and is 32 wide; the height stays at its full 32.
  view.rect[0] = 0.5f, view.rect[2] = 0.5f;
  f32 region[4];
  PassDescription pd = layer_pass_description(render_, id("n"), t, view, region);
  EXPECT_EQ(pd.color[0].image, image);
  EXPECT_EQ(pd.color[1].image, 0u);
  EXPECT_EQ(pd.depth.image, image);
  EXPECT_EQ(pd.name, id("n"));
  EXPECT_EQ(pd.viewport[0], 0.5f);
  EXPECT_EQ(region[0], 32.0f);
  EXPECT_EQ(region[2], 32.0f);
  EXPECT_EQ(region[3], 32.0f);
  // The screen is sized from the drawable size.
  render_->screen_size = {800, 600};
  // The same half-width rect on an 800 by 600 window gives a region of 400 by 600, and the window
  // is image 1.
  t.color[0].target = hash32("screen");
  pd = layer_pass_description(render_, 0, t, view, region);
  EXPECT_EQ(pd.color[0].image, 1u);
  EXPECT_EQ(region[2], 400.0f);
  EXPECT_EQ(region[3], 600.0f);
}

// A pass whose attachment cannot serve records nothing and is logged once,
// naming the pass and the attachment, however often it is drawn: a name no
// image has, an image destroyed since it was named, the window anywhere but
// as colour attachment 0 (so also as the depth of a pass on the window), a
// colour image as depth, a depth image as colour. A pass that can serve
// draws; an empty name is no attachment.
TEST_F(PathsTest, APassWhoseAttachmentCannotServeIsRefusedOnceByName) {
  ImageDesc colour;
  colour.type = ImageType::image2D;
  colour.format = (ImageFormat)14;
  colour.width = 64, colour.height = 32;
  ImageDesc depth = colour;
  depth.format = (ImageFormat)31;
  ASSERT_TRUE(define_resource(render_, id("frame"), device_->create_image(colour)));
  ASSERT_TRUE(define_resource(render_, id("depth"), device_->create_image(depth)));
  // The name is defined while the image lives and keeps its handle afterwards, which gives a name
  // that is known but leads to a destroyed image.
  const u32 gone = device_->create_image(depth);
  ASSERT_TRUE(define_resource(render_, id("gone"), gone));
  device_->destroy_image(gone);
  const u32 set = create_set(render_);
  set_add(render_, set, triangle(material_));
  const std::string skipped = "; the pass is skipped";
  const std::string hint = skipped + " (an empty depth name uses the target's own depth buffer)";
  struct Case {
    const char *colour, *depth;
    bool pass_layer;
    std::string said;  // empty: the pass draws
  };
  // The table mixes render and pass layers because both must refuse alike. In the first row target
  // leads to the screen, and the message gives both names.
  const Case cases[] = {
      {"target", "target", false, "pass `world` attaches `target` (`screen`) as depth: the window serves only as the first colour attachment" + hint},
      {"screen", "screen", true, "pass `world` attaches `screen` as depth: the window serves only as the first colour attachment" + hint},
      {"frame", "frame", false, "pass `world` attaches `frame` as depth: its image is not of a depth pixel format (30, 31, 33 or 34)" + hint},
      {"frame", "nope", true, "pass `world` attaches `nope` as depth: no image has that name" + hint},
      {"frame", "gone", false, "pass `world` attaches `gone` as depth: its image was destroyed" + hint},
      {"nope", "", false, "pass `world` attaches `nope` as colour attachment 0: no image has that name" + skipped},
      {"depth", "", true, "pass `world` attaches `depth` as colour attachment 0: its image is of a depth or stencil pixel format" + skipped},
      {"target", "", false, ""},
      {"frame", "depth", true, ""},
  };
  for (const Case& c : cases) {
    const u32 path = create_path(render_);
    LayerTargets t;
    t.color[0].target = id(c.colour);
    t.color[1].target = id("");
    t.depth.target = id(c.depth);
    t.depth.load_action = 2;
    if (c.pass_layer) {
      PassLayerDesc d;
      d.name = id("world");
      d.material = material_;
      d.targets = t;
      path_add_pass_layer(render_, path, id("world"), d);
    } else {
      RenderLayerDesc d;
      d.name = id("world");
      d.targets = t;
      // The layer id, default, selects geometry through the layer list of its basis, while d.name,
      // world, is what the messages quote.
      path_add_render_layer(render_, path, id("default"), d, nullptr, nullptr);
    }
    log_lines().clear();
    device_->commands.clear();
    // The same path is drawn three times: a refusal must be told once, and a pass that can serve
    // must draw three times.
    for (int frame = 0; frame < 3; ++frame) submit_now(render_, set, path, screen_view());
    // told counts the exact line and refusals counts lines about a skipped pass. Both must be 1,
    // so a second message in other words fails too.
    int told = 0, refusals = 0;
    for (const std::string& l : log_lines()) {
      told += !c.said.empty() && l == "vexa / render / " + c.said + "\n";
      refusals += l.find("the pass is skipped") != std::string::npos;
    }
    EXPECT_EQ(refusals, c.said.empty() ? 0 : 1) << c.colour << " / " << c.depth;
    EXPECT_EQ(told, c.said.empty() ? 0 : 1) << c.said;
    EXPECT_EQ(device_->count(K::draw), c.said.empty() ? 3u : 0u) << c.colour << " / " << c.depth;
    destroy_path(render_, path);
  }
}

TEST_F(PathsTest, PerspectiveViewConstants) {
  // Perspective: fov y 90 degrees, aspect 2, near 1, far 100; camera at (0, 0, 5).
  const f32 n = 1, f = 100, t = 1.0f;  // tan(45 degrees)
  RenderView v;
  // Stored column by column. proj[0] is 1 / (2 * 1) = 0.5, proj[10] is -101 / 99, about -1.0202,
  // and proj[14] is -200 / 99, about -2.0202.
  const f32 proj[16] = {1 / (2 * t), 0, 0, 0, 0, 1 / t, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
  std::memcpy(v.proj, proj, sizeof proj);
  const f32 view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1};
  std::memcpy(v.view, view, sizeof view);
  const f32 resolution[2] = {800, 400}, region[4] = {0, 0, 800, 400};
  const ViewConstants c = make_view_constants(v, resolution, region);
  EXPECT_NEAR(c.fov[1], 3.14159265f / 2, 1e-5);
  // The tangent of the horizontal half angle is aspect * t = 2. Scaling the vertical angle by the
  // aspect instead would give 180 degrees.
  EXPECT_NEAR(c.fov[0], 2 * std::atan(2.0f), 1e-5);
  // near = p32 / (p22 - 1), far = p32 / (p22 + 1) as the shaders read them.
  EXPECT_NEAR(c.near_far[0], proj[14] / (proj[10] - 1), 1e-4);
  // -2.0202 / (-1.0202 - 1) is 1, and for the far plane -2.0202 / (-1.0202 + 1) is 100. The second
  // divisor is near zero and magnifies rounding, hence the looser tolerance on the far plane.
  EXPECT_NEAR(c.near_far[0], 1.0f, 1e-4);
  EXPECT_NEAR(c.near_far[1], 100.0f, 1e-2);
  EXPECT_NEAR(c.camera_position[2], 5.0f, 1e-6);
  EXPECT_EQ(c.camera_position[3], 1.0f);
  EXPECT_EQ(c.view_inverse[14], 5.0f);
  // proj × proj inverse is the identity.
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row) {
      f32 s = 0;
      for (int k = 0; k < 4; ++k) s += c.proj[k * 4 + row] * c.proj_inverse[col * 4 + k];
      EXPECT_NEAR(s, col == row ? 1.0f : 0.0f, 1e-4);
    }
  EXPECT_EQ(c.resolution[0], 800.0f);
  EXPECT_EQ(c.target_region[3], 400.0f);
}

TEST_F(PathsTest, OrthographicViewConstantsAndTheirUpload) {
  RenderView v;
  const f32 w = 200, h = 100;
  // The scales are 0.01 and 0.02 and the translation is -1, so the inverse multiplies x by 100 and
  // adds 100, which takes -1 to 0. The 1 in the last entry marks a projection without perspective,
  // for which the field of view is 0.
  const f32 proj[16] = {2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, -0.0005f, 0, -1, -1, 0, 1};
  std::memcpy(v.proj, proj, sizeof proj);
  std::memcpy(v.view_proj, proj, sizeof proj);
  v.target = hash32("screen");
  render_->screen_size = {200, 100};
  const f32 resolution[2] = {200, 100}, region[4] = {0, 0, 200, 100};
  const ViewConstants c = make_view_constants(v, resolution, region);
  EXPECT_EQ(c.fov[0], 0.0f);
  EXPECT_EQ(c.fov[1], 0.0f);
  EXPECT_NEAR(c.proj_inverse[0], w / 2, 1e-3);
  EXPECT_NEAR(c.proj_inverse[12], w / 2, 1e-3);  // x = -1 maps back to 0
  EXPECT_NEAR(c.near_far[0], 0.0f, 1e-6);
  // Drawn through a layer, the block reaches the per-view buffer byte for byte.
  submit_now(render_, create_set(render_), render_path("default"), v);
  // After submit_now the renderer still holds the slices it last bound, so entry 1 tells which
  // element of the per-view buffer to read.
  const auto& engine = render_->engine_bindings;
  // fov starts at -1, as the expected 0 could otherwise be the untouched initial value.
  f32 fov[2] = {-1, -1}, res[2] = {0, 0};
  ASSERT_TRUE(device_->input_buffer_read(engine[1].buffer, hash32("fov"), engine[1].element, fov, sizeof fov));
  ASSERT_TRUE(device_->input_buffer_read(engine[1].buffer, hash32("resolution"), engine[1].element, res, sizeof res));
  EXPECT_EQ(fov[0], 0.0f);
  f32 inv[16];
  ASSERT_TRUE(device_->input_buffer_read(engine[1].buffer, hash32("proj_inverse"), engine[1].element, inv, sizeof inv));
  EXPECT_NEAR(inv[0], w / 2, 1e-3);
}

TEST_F(PathsTest, DrawConstantsCarryTheWorldAndNormalMatrices) {
  // vp scales x and y by 2; world scales them by 2 and 4 and moves x by 3. So mvp[0] is 2 * 2 = 4
  // and mvp[12] is 2 * 3 = 6.
  const f32 vp[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const f32 world[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1};
  const DrawConstants c = make_draw_constants(vp, world, 1);
  EXPECT_EQ(c.mvp[0], 4.0f);
  EXPECT_EQ(c.mvp[12], 6.0f);
  EXPECT_EQ(c.world[12], 3.0f);
  // Normals use the inverse transpose, so the scales 2 and 4 turn into 1/2 and 1/4, and the
  // translation is dropped.
  EXPECT_NEAR(c.normal[0], 0.5f, 1e-6);
  EXPECT_NEAR(c.normal[5], 0.25f, 1e-6);
  EXPECT_EQ(c.normal[12], 0.0f);
  EXPECT_EQ(c.normal[15], 1.0f);
  EXPECT_EQ(c.instanced, 1u);
  // Through a render layer, the per-draw buffer holds the geometry's matrices.
  const u32 set = create_set(render_);
  const f32 at[3] = {3, 0, 0};
  const u32 g = triangle(material_, at);
  // Two instances set the instanced flag to 1; the number itself travels in the draw command.
  geometry_set_instance_count(render_, g, 2);
  set_add(render_, set, g);
  RenderView v = screen_view();
  std::memcpy(v.view_proj, vp, sizeof vp);
  submit_now(render_, set, unsorted_path(), v);
  const InputBufferSlice draw = of(K::set_input_buffers)[1]->slices[0];
  f32 mvp[16];
  u32 instanced = 0;
  ASSERT_TRUE(device_->input_buffer_read(draw.buffer, hash32("mvp"), draw.element, mvp, sizeof mvp));
  ASSERT_TRUE(device_->input_buffer_read(draw.buffer, hash32("instanced"), draw.element, &instanced, 4));
  EXPECT_EQ(mvp[12], 6.0f);
  EXPECT_EQ(instanced, 1u);
  EXPECT_EQ(of(K::draw)[0]->as<DrawPayload>().instances, 2u);
}

TEST_F(PathsTest, RemoveAndUpdateLayers) {
  const u32 path = create_path(render_);
  RenderLayerDesc r;
  r.name = id("a");
  path_add_render_layer(render_, path, id("a"), r, nullptr, nullptr);
  PassLayerDesc p;
  p.material = material_;
  path_add_pass_layer(render_, path, id("b"), p);
  ComputeLayerDesc c;
  // The call returns the new layer's index, 2, and accepts an id already taken by the render
  // layer.
  EXPECT_EQ(path_add_compute_layer(render_, path, id("a"), c), 2u);
  // Removal returns the number of layers left, so an unknown id gives the full 3.
  EXPECT_EQ(path_remove(render_, path, id("zzz")), 3u);
  r.sort = kSortByDepth;
  // r describes a render layer. Applied to a pass layer it would leave a description of the wrong
  // type behind the static_cast below, so the kinds must match.
  path_update(render_, path, id("b"), r);  // a pass layer: unchanged
  EXPECT_EQ(static_cast<PassLayerDesc*>(render_->_paths.get(path)->layers[1]->desc)->material, material_);
  path_update(render_, path, id("a"), r);  // the first layer with that id
  EXPECT_EQ(static_cast<RenderLayerDesc*>(render_->_paths.get(path)->layers[0]->desc)->sort, kSortByDepth);
  // One layer goes, the first with that id; the compute layer of the same id moves down to index
  // 1.
  EXPECT_EQ(path_remove(render_, path, id("a")), 2u);
  EXPECT_EQ(render_->_paths.get(path)->layers[0]->id, id("b"));
  EXPECT_EQ(render_->_paths.get(path)->layers[1]->kind, kLayerCompute);
  destroy_path(render_, path);
  EXPECT_FALSE(valid_path(render_, path));
  log_lines().clear();
  // ~0u marks failure, since 0 is a valid layer index.
  EXPECT_EQ(path_add_render_layer(render_, path, id("a"), r, nullptr, nullptr), ~0u);
  destroy_path(render_, path);
  EXPECT_TRUE(logged("invalid render path"));
}

// Fixes what a program gets without building a path: one render layer, whose id picks the default
// layer of the bases and whose name is a separate label.
TEST_F(PathsTest, ReadyMakesTheDefaultPathAndSet) {
  ASSERT_TRUE(valid_path(render_, render_->default_path));
  ASSERT_TRUE(valid_set(render_, render_->default_set));
  const RenderPath* p = render_->_paths.get(render_->default_path);
  ASSERT_EQ(p->layers.size, 1u);
  const Layer* layer = p->layers[0];
  EXPECT_EQ(layer->id, id("default"));
  EXPECT_EQ(layer->kind, kLayerRender);
  const auto* d = static_cast<const RenderLayerDesc*>(layer->desc);
  EXPECT_EQ(d->name, id("vexa.debug"));
  EXPECT_EQ(d->sort, kSortByState);
  EXPECT_EQ(d->targets.color[0].target, hash32("target"));
  EXPECT_EQ(d->targets.color[0].load_action, 1u);
  EXPECT_EQ(d->targets.color[0].clear[3], 1.0f);
  EXPECT_EQ(d->targets.depth.clear, 1.0);
  EXPECT_EQ(render_->debug_draw, 0u);
}

TEST_F(PathsTest, SubmitRecordsIntoTheFrameQueueForTheNextFrame) {
  const u32 set = create_set(render_);
  set_add(render_, set, triangle(material_));
  submit(render_, set, render_->default_path, screen_view());
  // submit records into the frame queue and leaves the device untouched until frame_submit replays
  // it; submit_now would have filled commands already.
  EXPECT_TRUE(device_->commands.empty());
  frame_submit(render_);
  EXPECT_EQ(device_->count(K::draw), 1u);
}

// Stands apart from PathsTest because that SetUp calls start_ready, which makes the very constants
// that must be absent here.
class NoConstantsTest : public DrawTest {};

TEST_F(NoConstantsTest, LayersRecordNothingWithoutEngineConstants) {
  // No ready at all, then a ready whose engine library is missing (buffers 0).
  for (bool ready : {false, true}) {
    start();
    const Bytes lib = vexa::pack::write_shader_library(engine_library());
    // The engine shaders are defined under another id, so ready does not find its own library and
    // makes no constant buffers, while the basis below can still be built from this one.
    ASSERT_TRUE(define_emsl_library(render_, id("other"), lib.data(), lib.size()));
    vexa::pack::RenderVertexFormat pos{hash32("pos"), {{id("position"), 14, 0, 0, 0}}, {8}};
    const Bytes pipeline = vexa::pack::write_render_pipeline({pos}, {});
    ASSERT_TRUE(load_render_pipeline(render_, id("pipeline"), pipeline.data(), pipeline.size()));
    if (ready) vexa::render::ready(render_);
    vexa::pack::MaterialBasisText b = basis_text({hash32("default")});
    b.vertex[0] = b.fragment[0] = id("other");
    define_basis("basis", b);
    const u32 m = create_material(render_, id("basis"));
    const u32 set = create_set(render_);
    set_add(render_, set, triangle(m));
    const u32 path = render_path("default");
    PassLayerDesc p;
    p.material = m;
    path_add_pass_layer(render_, path, id("post"), p);
    log_lines().clear();
    submit_now(render_, set, path, screen_view());
    // The second submission shows that the warning is given once and not at each drawing.
    submit_now(render_, set, path, screen_view());
    EXPECT_TRUE(device_->commands.empty());
    int warnings = 0;
    for (const auto& l : log_lines()) warnings += l.find("engine constant buffers were not made") != std::string::npos;
    EXPECT_EQ(warnings, 1);
    // The layer's item list stays empty: the set is not gathered for a layer that cannot record.
    EXPECT_EQ(render_->_paths.get(path)->layers[0]->items.size, 0u);
    // Each round tears down by hand because start is called again in the next. The renderer goes
    // first, as it still refers to the device, and the null pointers leave nothing for the fixture
    // to free again.
    destroy(render_);
    render_ = nullptr;
    delete device_;
    device_ = nullptr;
  }
}

TEST_F(PathsTest, TenThousandGeometriesThroughTwoLayersDoNotGrowMemory) {
  vexa::pack::MaterialBasisText text = basis_text({hash32("default"), hash32("shadow")});
  define_basis("both", text);
  const u32 m = create_material(render_, id("both"));
  const u32 set = create_set(render_);
  const u32 vb = vertex_buffer();
  for (int i = 0; i < 10000; ++i) {
    const u32 g = create_geometry(render_, 3, m, 3);
    geometry_set_vertex_buffer(render_, g, 0, vb);
    const f32 world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -(f32)(i % 97), 1};
    geometry_set_world_matrix(render_, g, world);
    set_add(render_, set, g);
  }
  const u32 path = render_path("default");
  RenderLayerDesc shadow;
  shadow.name = id("shadow");
  shadow.sort = kSortByDepth;
  shadow.targets.color[0].target = hash32("target");
  path_add_render_layer(render_, path, id("shadow"), shadow, nullptr, nullptr);
  device_->keep_payloads = false;
  u32 after_warmup = 0;
  for (int frame = 0; frame < 100; ++frame) {
    submit(render_, set, path, screen_view());
    frame_submit(render_);
    // A layer has 4 state commands and 5 per item, 50004 together. The remaining 8 match the
    // reset, begin, end and commit around each of the two layers, which makes 100016 in all.
    ASSERT_EQ(device_->commands.size(), 2u * (4 + 10000 * 5) + 4u + 4u);
    device_->commands.clear();
    // By then the constant rings of both parities and the bounded plot histories are full grown.
    if (frame == 30) after_warmup = vx::memory::default_allocator().total_allocated();
  }
  // Frames 31 to 99 must not have taken more memory; a few bytes kept per frame or per item would
  // show here as a difference.
  EXPECT_EQ(vx::memory::default_allocator().total_allocated(), after_warmup);
}

}  // namespace
}  // namespace render_test

namespace render_test {
namespace {

// Under the null device nothing draws and nothing stops: buffers are handle 0,
// ready makes nothing, and the layers record nothing.
class NullDeviceTest : public DrawTest {};

TEST_F(NullDeviceTest, GeometryInstancesAndLayersStayQuiet) {
  BackendNone none;
  none.init();
  vexa::settings::set_string(hash32("engine.render.device"), "none");
  Render* r = create(&none);
  // The fixture's helpers work on render_, so the renderer made here is put there by hand.
  render_ = r;
  const Bytes lib = vexa::pack::write_shader_library(engine_library());
  ASSERT_TRUE(define_emsl_library(r, id("vexa: shaders"), lib.data(), lib.size()));
  vexa::pack::RenderVertexFormat pos{hash32("pos"), {{id("position"), 14, 0, 0, 0}}, {8}};
  const Bytes pipeline = vexa::pack::write_render_pipeline({pos}, {});
  ASSERT_TRUE(load_render_pipeline(r, id("pipeline"), pipeline.data(), pipeline.size()));
  ready(r);
  // On this device ready makes no default path, so the handle stays 0 and the path used below is
  // built separately.
  EXPECT_EQ(r->default_path, 0u);
  define_basis("basis");
  const u32 m = create_material(r, id("basis"));
  u32 vb = 1;
  none.create_vertex_buffer(&vb, nullptr, 0);
  const u32 g = create_geometry(r, 3, m, 3);
  // Handle 0 is accepted as a vertex buffer here, so code that sets up geometry runs unchanged on
  // this device.
  EXPECT_TRUE(geometry_set_vertex_buffer(r, g, 0, vb));
  const u32 set = create_set(r);
  set_add(r, set, g);
  const u32 path = render_path("default");
  log_lines().clear();
  submit(r, set, path, screen_view());
  submit_now(r, set, path, screen_view());
  frame_submit(r);
  for (const auto& l : log_lines()) {
    EXPECT_EQ(l.find("invalid"), std::string::npos) << l;
    EXPECT_EQ(l.find("failed"), std::string::npos) << l;
  }
  // Drawing nothing is the null device's purpose: no warning says so.
  EXPECT_FALSE(logged("engine constant buffers were not made"));
  EXPECT_TRUE(r->queue->list.size == 0);
  // The renderer goes before the device it refers to, and render_ is cleared so that the fixture
  // does not destroy it a second time.
  destroy(r);
  render_ = nullptr;
  none.shutdown();
}

}  // namespace
}  // namespace render_test
