// Compute programs: definition with bindings from the function's inputs and
// the given blocks, the shader language choice, undefinition, refused
// definitions, and defining computes from compute asset settings.

#include "tests/render/draw_fixture.h"
#include "io/vexa.random.h"
#include "vexa.block.h"
#include "vexa.blocks.h"

namespace render_test {
namespace {

using namespace vexa::render;

// Defines the two blocks the tests refer to: Mat with one float4 input, whose handle is kept in
// mat_block_, and Frame with no inputs. define_compute takes such handles, while compute assets
// name blocks by id.
class ComputesTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    start_ready();
    const Bytes block = vexa::pack::write_material_input_block("Mat", "vexa: shaders", "mat",
                                                               {float4_input("color", 1, 1, 1, 1)});
    ASSERT_TRUE(define_material_input_block(render_, id("mat_block"), block.data(), block.size()));
    const Bytes other = vexa::pack::write_material_input_block("Frame", "vexa: shaders", "frame", {});
    ASSERT_TRUE(define_material_input_block(render_, id("frame_block"), other.data(), other.size()));
    mat_block_ = get_material_input_block(render_, id("mat_block"));
  }
  vx::Array<u32> list(std::initializer_list<u32> handles) {
    vx::Array<u32> out(vx::memory::default_allocator());
    for (u32 h : handles) vx::array::push_back(out, h);
    return out;
  }
  u32 mat_block_ = 0;
};

TEST_F(ComputesTest, BindingsFollowTheFunctionsBufferInputs) {
  ASSERT_TRUE(define_compute(render_, id("sim"), {id("vexa: shaders"), id("cs")}, list({mat_block_})));
  const Compute* c = get_compute(render_, id("sim"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->library, id("vexa: shaders"));
  EXPECT_EQ(c->function, id("cs"));
  // The list passed in was a temporary, gone once define_compute returned, so the compute has to
  // hold its block handles itself.
  ASSERT_EQ(c->blocks.size, 1u);
  // Frame is skipped, Mat (listed twice) once: Mat shared from the block at 3, Particles empty at 4.
  ASSERT_EQ(c->bindings.size, 2u);
  // The binding carries the block's own buffer, not a new one, so the compute and other users of
  // the block see the same contents.
  EXPECT_EQ(c->bindings[0].buffer, render_->_mat_blocks.get(mat_block_)->buffer);
  EXPECT_EQ(c->bindings[0].binding, 3u);
  // No block of type Particles was given, so the slot stays at buffer 0. The binding_info entry at
  // the same index keeps the type and name that identify it.
  EXPECT_EQ(c->bindings[1].buffer, 0u);
  EXPECT_EQ(c->bindings[1].binding, 4u);
  EXPECT_EQ(c->binding_info[0].shared, 1u);
  EXPECT_EQ(c->binding_info[0].word, 5u);
  EXPECT_EQ(c->binding_info[1].shared, 0u);
  EXPECT_EQ(c->binding_info[1].type, hash32("Particles"));
  EXPECT_EQ(c->binding_info[1].name, id("particles"));
  EXPECT_EQ(c->binding_info[1].word, 7u);
}

TEST_F(ComputesTest, EngineInputsOnlyGiveNoBindings) {
  ASSERT_TRUE(define_compute(render_, id("e"), {id("vexa: shaders"), id("cs_engine")}, list({})));
  EXPECT_EQ(get_compute(render_, id("e"))->bindings.size, 0u);
}

TEST_F(ComputesTest, RefusedDefinitionsAreLoggedAndDefineNothing) {
  struct Case {
    const char* what;
    ComputeDesc desc;
    const char* log;
  };
  // Takes the id that the first case tries again. It is also the one compute that must remain at
  // the end.
  ASSERT_TRUE(define_compute(render_, id("dup"), {id("vexa: shaders"), id("cs")}, list({})));
  const Case cases[] = {
      {"dup", {id("vexa: shaders"), id("cs")}, "is already defined"},
      {"no_library", {id("nope"), id("cs")}, "which is not defined"},
      {"no_function", {id("vexa: shaders"), id("nope")}, "failed to find vertex function `nope`"},
  };
  for (const Case& k : cases) {
    // Emptied for each case, so a message left by an earlier one cannot satisfy the check.
    log_lines().clear();
    EXPECT_FALSE(define_compute(render_, id(k.what), k.desc, list({}))) << k.what;
    EXPECT_TRUE(logged(k.log)) << k.what;
  }
  // One handle that names no block refuses the whole definition. Compute assets behave
  // differently: there, block ids that are not found are dropped and the compute is still defined.
  EXPECT_FALSE(define_compute(render_, id("dead_block"), {id("vexa: shaders"), id("cs")}, list({12345})));
  // Changed after the other cases, because definitions read this setting when they are made and
  // those cases could then fail for the wrong reason.
  vexa::settings::set_string(hash32("engine.render.shaders.backend"), "hlsl.50");
  EXPECT_FALSE(define_compute(render_, id("no_backend"), {id("vexa: shaders"), id("cs")}, list({})));
  EXPECT_TRUE(logged("failed to find backend `"));
  // Five definitions were refused, three from the table and two after it, and none left an entry
  // behind: only dup is counted.
  EXPECT_EQ(vx::hash::size(render_->_computes), 1u);
}

TEST_F(ComputesTest, VulkanDeviceTakesTheVulkanFunctions) {
  vexa::settings::set_string(hash32("engine.render.shaders.backend"), "glsl.330");
  vexa::settings::set_string(hash32("engine.render.device"), "vulkan");
  EXPECT_TRUE(define_compute(render_, id("vk"), {id("vexa: shaders"), id("cs_vk")}, list({})));
  // The other tests define cs from this same library, yet here it is refused while cs_vk was
  // accepted. With these settings the lookup goes to the Vulkan functions and does not fall back
  // to others.
  EXPECT_FALSE(define_compute(render_, id("gl"), {id("vexa: shaders"), id("cs")}, list({})));
}

TEST_F(ComputesTest, UndefineThenDefineAgain) {
  ASSERT_TRUE(define_compute(render_, id("sim"), {id("vexa: shaders"), id("cs")}, list({})));
  EXPECT_TRUE(undefine_compute(render_, id("sim")));
  EXPECT_EQ(get_compute(render_, id("sim")), nullptr);
  // Undefining an id that is no longer there returns false and logs, and leaves the id free to be
  // defined again.
  EXPECT_FALSE(undefine_compute(render_, id("sim")));
  EXPECT_TRUE(logged("cannot undefine `sim`"));
  EXPECT_TRUE(define_compute(render_, id("sim"), {id("vexa: shaders"), id("cs")}, list({mat_block_})));
}

// Adds the block system and a settings type with the fields library, function and blocks, so that
// computes can be defined from asset data. The three modules are shut down in the reverse of their
// start order, before the renderer fixture is torn down.
class ComputeAssetsTest : public ComputesTest {
 protected:
  void SetUp() override {
    ComputesTest::SetUp();
    vexa::random::init();
    vexa::block::init();
    vexa::blocks::init();
    const std::string def =
        "block = { fields = [ { name = \"library\" type = \"id32\" } { name = \"function\" type = \"id32\" } "
        "{ name = \"blocks\" type = \"[id32]\" count = 8 } ] }";
    ASSERT_NE(vexa::blocks::define_block(id("compute_settings"), def.c_str(), (int)def.size()), 0u);
  }
  void TearDown() override {
    vexa::blocks::shutdown();
    vexa::block::shutdown();
    vexa::random::destroy();
    ComputesTest::TearDown();
  }
};

TEST_F(ComputeAssetsTest, AssetsDefineComputesWithTheBlocksFound) {
  namespace vb = vexa::blocks;
  const u32 block = vb::create(id("compute_settings"));
  ASSERT_NE(block, 0u);
  // "listed": function "cs" and blocks [mat_block, missing, frame_block]; "plain": nothing set.
  const u32 listed = vb::add(block, id("listed"));
  vb::add(block, id("plain"));
  // Fields are found by hashed name, and a negative index means the type has no such field, hence
  // the checks before the indices are used.
  const int function = vb::field_index(block, hash32("function"));
  const int blocks = vb::field_index(block, hash32("blocks"));
  ASSERT_GE(function, 0);
  ASSERT_GE(blocks, 0);
  ASSERT_TRUE(vb::field_set_scalar4(block, listed, function, 0, (u32)id("cs")));
  const u32 ids[3] = {id("mat_block"), id("missing"), id("frame_block")};
  for (int i = 0; i < 3; ++i) {
    // Adds one element before writing it: pass i grows the array to i + 1 elements, which makes
    // index i valid.
    vb::field_array_add(block, listed, blocks);
    ASSERT_TRUE(vb::field_set_scalar4(block, listed, blocks, i, ids[i]));
  }
  vx::Array<ID32> assets(vx::memory::default_allocator());
  vx::array::push_back(assets, id("listed"));
  vx::array::push_back(assets, id("plain"));
  // "plain" takes function "compute" of "vexa: shaders", which the library lacks.
  define_computes_from_block(render_, block, assets);
  const Compute* c = get_compute(render_, id("listed"));
  ASSERT_NE(c, nullptr);
  // The asset set only function and blocks, so this library is the default.
  EXPECT_EQ(c->library, id("vexa: shaders"));
  EXPECT_EQ(c->function, id("cs"));
  // Three ids were listed and the undefined one is left out, so two handles remain, in their
  // listed order.
  ASSERT_EQ(c->blocks.size, 2u);
  EXPECT_EQ(c->blocks[0], mat_block_);
  EXPECT_EQ(c->blocks[1], get_material_input_block(render_, id("frame_block")));
  int errors = 0;
  for (const auto& l : log_lines())
    errors += l.find("loading compute `listed` with block inputs that weren't valid/found!") != std::string::npos;
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(get_compute(render_, id("plain")), nullptr);
  EXPECT_TRUE(logged("failed to find vertex function `compute`, in library `vexa: shaders`"));
  // Without a block every asset takes the defaults.
  log_lines().clear();
  define_computes_from_block(render_, 0, assets);
  // The log was emptied just before the call, so this match cannot be the same message logged
  // earlier for plain.
  EXPECT_TRUE(logged("failed to find vertex function `compute`"));
  vb::remove(block, listed);
}

}  // namespace
}  // namespace render_test
