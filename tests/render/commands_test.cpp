// Command recording and replay through the recording backend.

#include "tests/render/render_fixture.h"

namespace render_test {
namespace {

// Fills in only the name, as a hash, and the first colour attachment. The hash lets a replayed
// begin_render_pass be matched to its encoder by comparing it with hash32 of the same string.
PassDescription pass_named(const char* name) {
  PassDescription p;
  p.name = hash32(name);
  p.color[0].image = 1;
  p.color[0].load_action = 2;
  return p;
}

class Commands : public RenderTest {};

TEST_F(Commands, CommittedBuffersReplayInCommitOrderAtFrameSubmission) {
  Render* r = start();
  u32 vb = 0;
  device_->create_vertex_buffer(&vb, nullptr, 64);

  // Creation order is first, second, never, and the commits below run in another order, so the
  // replay order checked later can only follow the commit calls.
  CommandBuffer* first = create_command_buffer(r->queue);
  CommandBuffer* second = create_command_buffer(r->queue);
  CommandBuffer* never = create_command_buffer(r->queue);
  // The second buffer is committed first: it replays first.
  record_reset_state(second);
  RenderEncoder* e2 = create_render_encoder(second, pass_named("b"));
  record_set_vertex_buffer(second, vb, 16, 3);
  record_draw(second, Primitive::triangles, 0, 3, 1);
  end(e2);
  commit(second);

  record_reset_state(first);
  ComputeEncoder* c = create_compute_encoder(first, 77);
  record_set_compute_state(first, 5);
  record_dispatch(first, 1, 2, 3);
  const InputBufferSlice slices[2] = {{10, 3, 0}, {11, 4, 2}};
  record_set_input_buffers(first, slices, 2);
  end(c);
  commit(first);

  record_reset_state(never);
  record_draw(never, Primitive::points, 0, 1, 1);

  EXPECT_TRUE(device_->commands.empty());  // nothing reaches the device before submission
  // The two record_draw calls made so far, one in second and one in the uncommitted never, add up
  // to this 2.
  EXPECT_EQ(r->queue->counters[kCountDraw], 2u);
  vexa::render::frame_submit(r);

  std::vector<CommandKind> kinds;
  for (const auto& cmd : device_->commands) kinds.push_back(cmd.kind);
  // Six commands from second (indices 0 to 5), then seven from first (6 to 12). Creating an
  // encoder records the begin command. Ending the render encoder records end_render_pass, while
  // ending the compute encoder records memory_barrier. The commit is itself a command, the last of
  // its buffer.
  const std::vector<CommandKind> expected = {
      CommandKind::reset_state,     CommandKind::begin_render_pass, CommandKind::set_vertex_buffer,
      CommandKind::draw,            CommandKind::end_render_pass,   CommandKind::commit,
      CommandKind::reset_state,     CommandKind::begin_compute,     CommandKind::set_compute_state,
      CommandKind::dispatch,        CommandKind::set_input_buffers, CommandKind::memory_barrier,
      CommandKind::commit};
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(device_->commands[1].as<PassDescription>().name, hash32("b"));
  const auto vbp = device_->commands[2].as<SetVertexBufferPayload>();
  EXPECT_EQ(vbp.buffer, vb);
  EXPECT_EQ(vbp.offset, 16);
  EXPECT_EQ(vbp.slot, 3);
  EXPECT_EQ(device_->commands[3].as<DrawPayload>().count, 3u);
  EXPECT_EQ(device_->commands[7].as<BeginComputePayload>().label, 77u);
  const auto d = device_->commands[9].as<DispatchPayload>();
  // Packs the three sizes into decimal digits, 1 + 2 * 10 + 3 * 100 = 321, so swapped axes would
  // give another number.
  EXPECT_EQ(d.x + d.y * 10 + d.z * 100, 321u);
  ASSERT_EQ(device_->commands[10].slices.size(), 2u);
  EXPECT_EQ(device_->commands[10].slices[1].buffer, 11u);
  EXPECT_EQ(device_->commands[10].slices[1].element, 2u);
  EXPECT_EQ(device_->commands[0].cb, second);
  EXPECT_EQ(device_->commands[6].cb, first);
  // The frame's counters are zeroed and the queue is empty again.
  EXPECT_EQ(r->queue->counters[kCountDraw], 0u);
  EXPECT_EQ(r->queue->list.size, 0u);
  // Command buffers take their memory from this allocator, so after the rewind the pointers first,
  // second and never may be compared but no longer read through.
  EXPECT_EQ(r->queue->linear->total_allocated(), 0u);

  // With the record emptied, a second submission shows that committed buffers replay once and that
  // never is not picked up a frame later.
  device_->commands.clear();
  vexa::render::frame_submit(r);
  EXPECT_TRUE(device_->commands.empty());
  device_->destroy_vertex_buffer(vb);
}

TEST_F(Commands, AnEmptyQueueStillBeginsEndsAndRewinds) {
  Render* r = start();
  // The whole call list is compared below, so what start() added has to go first.
  device_->calls.clear();
  create_command_buffer(r->queue);  // recorded, never committed
  // Creating a buffer already takes arena memory, which makes the zero after submission proof of a
  // rewind and not of an unused arena.
  EXPECT_GT(r->queue->linear->total_allocated(), 0u);
  vexa::render::frame_submit(r);
  EXPECT_EQ(device_->calls, (std::vector<std::string>{"queue_begin", "queue_end"}));
  EXPECT_EQ(r->queue->linear->total_allocated(), 0u);
  EXPECT_TRUE(device_->commands.empty());
}

TEST_F(Commands, AFloodOfCommandsOutgrowsTheArenaWithoutWritingPastIt) {
  // The null device's arena is 8 MiB; 400,000 draws of 40 bytes each plus the
  // command list need about three times that.
  auto* none = new BackendNone();
  none->init();
  Queue* q = none->create_queue();
  // The draws alone take 400,000 * 40 = 16,000,000 bytes against 8,388,608 in the arena. Below
  // about 200,000 draws the payloads would fit and the test would lose its point.
  const u32 kDraws = 400000;
  CommandBuffer* cb = create_command_buffer(q);
  record_reset_state(cb);
  for (u32 i = 0; i < kDraws; ++i) record_draw(cb, Primitive::triangles, i, 3, 1);
  commit(cb);
  // One reset_state, the draws and one commit. The reset sits at index 0, so commands[kDraws] is
  // the last draw, whose first value is 399,999. The assertion also guards that index.
  ASSERT_EQ(cb->commands.size, kDraws + 2);
  // Every command kept its own payload.
  EXPECT_EQ(static_cast<const DrawPayload*>(cb->commands[kDraws]->payload())->first, u64(kDraws - 1));
  replay(q);
  EXPECT_EQ(q->list.size, 0u);
  none->destroy_queue(q);

  // And through the recording backend, every command arrives in order.
  Render* r = start();
  CommandBuffer* big = create_command_buffer(r->queue);
  for (u32 i = 0; i < kDraws; ++i) record_draw(big, Primitive::lines, i, 2, 1);
  commit(big);
  device_->keep_payloads = true;
  vexa::render::frame_submit(r);
  // No reset_state was recorded this time: the draws fill 0 to 399,999 and the commit adds one.
  ASSERT_EQ(device_->commands.size(), size_t(kDraws) + 1);
  EXPECT_EQ(device_->commands[kDraws - 1].as<DrawPayload>().first, u64(kDraws - 1));
  delete none;
}

TEST_F(Commands, ProtocolMisuseStopsAtItsAssertion) {
  // In this style googletest runs the test binary again for each death test instead of continuing
  // from a fork, so everything before the misuse is repeated in the child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    // A regular expression searched for in the dying process's error output, which is why the
    // parentheses in the last case are escaped.
    const char* assertion;
    void (*misuse)(Queue*);
  };
  const Case cases[] = {
      {"cb->status != CommandBufferStatus::committed",
       [](Queue* q) {
         CommandBuffer* cb = create_command_buffer(q);
         commit(cb);
         commit(cb);
       }},
      {"cb->_locked == false",
       [](Queue* q) {
         CommandBuffer* cb = create_command_buffer(q);
         // Left without an end(), so the buffer is still locked when the compute encoder is
         // requested.
         create_render_encoder(cb, PassDescription{});
         create_compute_encoder(cb, 1);
       }},
      {"re->_ended == false",
       [](Queue* q) {
         CommandBuffer* cb = create_command_buffer(q);
         RenderEncoder* e = create_render_encoder(cb, PassDescription{});
         end(e);
         end(e);
       }},
      {"valid_vertex_buffer\\(vertex_buffer\\)",
       [](Queue* q) { record_set_vertex_buffer(create_command_buffer(q), 12345, 0, 0); }},
  };
  Render* r = start();
  // The misuse happens in a child process, so the buffers it leaves half recorded never reach this
  // queue or the next case.
  for (const Case& c : cases) EXPECT_DEATH(c.misuse(r->queue), c.assertion);
}

}  // namespace
}  // namespace render_test
