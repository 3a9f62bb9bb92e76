// The OpenGL device on a real context: the pure block layout and attribute
// locations, init (handlers, plots, fixed state, debug output), the debug
// message text, queues, and shutdown releasing every record.

#include "tests/render_gl/gl_fixture.h"

namespace gl_test {
namespace {

// The offsets run parallel to the members, one expected value for each, while the size is the
// whole block's, rounded up to 16 bytes.
struct LayoutCase {
  std::vector<BlockMember> members;
  std::vector<i32> offsets;
  i32 size;
};

// The second number of a member is its array count, with 0 for a plain member. In the first case
// float4 moves from 4 up to 16, float2[3] takes 16 bytes per element (32 to 80), and mat4 adds 64,
// which gives 144. In the fourth, the float ends at 132 and the block is padded to 144.
TEST(BlockLayout, PlacesMembersByTheEngineRules) {
  const std::vector<LayoutCase> cases = {
      {{{"float", 0}, {"float4", 0}, {"float2", 3}, {"mat4", 0}}, {0, 16, 32, 80}, 144},
      {{{"float", 0}, {"float2", 0}}, {0, 8}, 16},
      {{{"int", 0}, {"uint", 0}, {"bool2", 0}, {"int4", 0}}, {0, 4, 8, 16}, 32},
      {{{"mat4", 2}, {"float", 0}}, {0, 128}, 144},
      {{{"float", 0}, {"uint", 8}}, {0, 16}, 144},
  };
  for (const LayoutCase& c : cases) {
    // The layout writes one placement per member into this array, so it is sized before the call.
    std::vector<BlockPlacement> placed(c.members.size());
    EXPECT_EQ(gl_block_layout(c.members.data(), (u32)c.members.size(), placed.data()), c.size);
    for (size_t i = 0; i < placed.size(); ++i) EXPECT_EQ(placed[i].offset, c.offsets[i]) << c.members[i].type;
  }
  // The stride is the block size rounded up to the alignment: 144 fits one step of 256, 272 needs
  // two. An alignment of 0 leaves the size as it is.
  EXPECT_EQ(gl_block_stride(144, 256), 256);
  EXPECT_EQ(gl_block_stride(144, 0), 144);
  EXPECT_EQ(gl_block_stride(272, 256), 512);
}

// Neither the image nor float3, which the layout does not know, moves the end of the block: the
// float ends at 4, rounded up to 16. Both are marked by a type of 0.
TEST(BlockLayout, ImageAndUnknownMembersTakeNoSpace) {
  const BlockMember members[3] = {{"float", 0}, {"image2D", 0}, {"float3", 0}};
  BlockPlacement placed[3];
  EXPECT_EQ(gl_block_layout(members, 3, placed), 16);
  EXPECT_EQ(placed[1].type, 0u);
  EXPECT_EQ(placed[2].type, 0u);
}

// Locations are packed over the filled slots, so slot 2 gets location 1 when slot 1 is empty. In
// the second format the attribute in slot 0 takes four locations (0 to 3), which puts slot 1 at 4
// and slot 3 at 5.
TEST(AttributeLocations, OnlyUsedSlotsTakeLocations) {
  VertexFormat f;
  f.attributes[0] = attribute("a", 13);
  f.attributes[2] = attribute("b", 14);  // slot 1 empty
  EXPECT_EQ(gl_attribute_location(f, 0), 0u);
  EXPECT_EQ(gl_attribute_location(f, 2), 1u);
  EXPECT_EQ(gl_attribute_location_count(f), 2u);
  VertexFormat m;
  m.attributes[0] = attribute("m", 21);
  m.attributes[1] = attribute("x", 13);
  m.attributes[3] = attribute("y", 13);
  EXPECT_EQ(gl_attribute_location(m, 1), 4u);
  EXPECT_EQ(gl_attribute_location(m, 3), 5u);
  EXPECT_EQ(gl_attribute_location_count(m), 6u);
}

class Device : public GLTest {};

TEST_F(Device, InitInstallsHandlersPlotsAndFixedState) {
  BackendGL& d = start();
  // The table is indexed by CommandKind, so an empty entry would leave a kind without a function
  // to call.
  for (CommandHandler h : command_handlers) EXPECT_NE(h, nullptr);
  EXPECT_EQ(command_handlers[(int)CommandKind::draw], &gl_cmd_draw);
  EXPECT_EQ(command_handlers[(int)CommandKind::begin_render_pass], &gl_cmd_begin_render_pass);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_CLAMP));
  EXPECT_TRUE(glIsEnabled(GL_PROGRAM_POINT_SIZE));
  EXPECT_TRUE(glIsEnabled(GL_DEBUG_OUTPUT_SYNCHRONOUS));
  EXPECT_TRUE(logged("vexa / opengl / request / debug logging (engine.render.opengl.debug_level = 3)"));
  EXPECT_TRUE(logged("vexa / opengl / debug / enabled debug callback"));
  vx::Array<ID32> plots(vx::memory::default_allocator());
  vexa::plot::list(plots);
  EXPECT_EQ(plots.size, 4u);
  // The pointers are compared here, not the sizes: two calls have to return the same address.
  EXPECT_EQ(d.get_drawable_size(), d.get_drawable_size());
  EXPECT_EQ(d.get_drawable_size()->width, kWidth);
}

TEST_F(Device, DebugLevelZeroInstallsNoCallbackAndDepthClampFollowsItsSetting) {
  // Both settings are written before start(), because init is what turns them into GL state and
  // the callback.
  vexa::settings::set_number(hash32("engine.render.opengl.debug_level"), 0);
  vexa::settings::set_number(hash32("engine.render.opengl.enable_depth_clamp"), 1);
  start();
  EXPECT_FALSE(logged("debug logging"));
  EXPECT_FALSE(logged("enabled debug callback"));
  EXPECT_FALSE(glIsEnabled(GL_DEBUG_OUTPUT_SYNCHRONOUS));
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_CLAMP));
}

// The callback is called directly with made-up messages, so that sources, types and severities a
// driver may never send are covered too. Level 3 drops a notification that level 4 lets through,
// and level 1 drops a medium one. An unknown severity is written even at level 0, and an unknown
// source leaves its place in the text blank.
TEST_F(Device, DebugMessagesAreFilteredByLevelAndWrittenPieceByPiece) {
  struct Case {
    i32 level;
    GLenum source, type, severity;
    const char* text;  // null = dropped
  };
  const Case cases[] = {
      {3, GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH,
       "vexa / opengl / debug / error `42` of`high` severity from `API`. type: `error`message: boom\n"},
      {3, GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_SEVERITY_LOW,
       "vexa / opengl / debug / error `42` of`low` severity from `shader compiler`. type: `performance`message: boom\n"},
      {3, GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_NOTIFICATION, nullptr},
      {4, GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, GL_DEBUG_SEVERITY_NOTIFICATION,
       "vexa / opengl / debug / error `42` of`info` severity from `app`. type: `unknown`message: boom\n"},
      {3, 0x1234, GL_DEBUG_TYPE_PORTABILITY, GL_DEBUG_SEVERITY_MEDIUM,
       "vexa / opengl / debug / error `42` of`medium` severity from . type: `portability`message: boom\n"},
      {1, GL_DEBUG_SOURCE_OTHER, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_MEDIUM, nullptr},
      {0, GL_DEBUG_SOURCE_OTHER, GL_DEBUG_TYPE_ERROR, 0x9999,
       "vexa / opengl / debug / error `42` of`unknown` severity from `other`. type: `error`message: boom\n"},
  };
  for (const Case& c : cases) {
    // The level changes between calls with no new init, so the callback has to read the setting
    // each time it runs.
    vexa::settings::set_number(hash32("engine.render.opengl.debug_level"), c.level);
    log_lines().clear();
    // The length of 4 ends the message after "boom". If the callback read up to the terminator
    // instead, the X's would appear and the expected text, which has a newline right after "boom",
    // would not be found.
    gl_debug_callback(c.source, c.type, 42, c.severity, 4, "boomXXXX", nullptr);
    if (!c.text) {
      EXPECT_TRUE(log_lines().empty());
      continue;
    }
    // The message is put together from pieces but has to arrive as a single log entry.
    ASSERT_EQ(log_lines().size(), 1u);
    EXPECT_NE(log_lines()[0].find(c.text), std::string::npos) << log_lines()[0];
  }
  expect_gl_errors_ = true;
}

TEST_F(Device, ARealGLErrorReachesTheLog) {
  start();
  glEnable(0xFFFF);  // an invalid capability
  // The log can be checked right after the bad call because init turned on synchronous debug
  // output, which runs the callback before glEnable returns.
  EXPECT_TRUE(logged("vexa / opengl / debug / error"));
  EXPECT_TRUE(logged("type: `error`"));
  expect_gl_errors_ = true;
}

TEST_F(Device, QueuesGiveTheirArenaBack) {
  BackendGL& d = start();
  // The baseline is taken after start(), so the device's own allocations are not counted, only
  // what the queues leave behind.
  const u32 before = vx::memory::default_allocator().total_allocated();
  for (int i = 0; i < 3; ++i) {
    Queue* q = d.create_queue();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->device, &d);
    d.destroy_queue(q);
  }
  // Destroying a null queue is allowed and must not change the total either.
  d.destroy_queue(nullptr);
  EXPECT_EQ(vx::memory::default_allocator().total_allocated(), before);
}

}  // namespace
}  // namespace gl_test
