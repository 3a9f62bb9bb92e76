// Command recording and replay: 10,000 commands (a pass, then state, vertex
// buffer and draw commands) recorded into a queue and replayed through the
// recording backend, against a peer on the same commands: a vector of
// std::function closures recorded and called in order.
#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include "render/vexa.render.backend.h"
#include "tests/support/render_recording_backend.h"
#include "vx/memory.h"

namespace {

struct Memory {
  Memory() { vx::memory::init(16u << 20); }
  ~Memory() { vx::memory::shutdown(); }
} g_memory;

constexpr int kCommands = 10000;

using namespace vexa::render;

// Records kCommands commands: begin pass, then per draw a cull mode, a vertex
// buffer and a draw, then end and commit.
void record_frame(Queue* q, u32 vb) {
  CommandBuffer* cb = create_command_buffer(q);
  RenderEncoder* e = create_render_encoder(cb, PassDescription{});
  for (int i = 0; i < (kCommands - 3) / 3; ++i) {
    record_set_cull_mode(cb, 2);
    record_set_vertex_buffer(cb, vb, 0, 0);
    record_draw(cb, Primitive::triangles, (u64)i, 3, 1);
  }
  end(e);
  commit(cb);
}

void BM_Commands_Record(benchmark::State& state) {
  render_test::RecordingBackend device;
  device.init();
  Queue* q = device.create_queue();
  u32 vb = 0;
  device.create_vertex_buffer(&vb, nullptr, 16);
  for (auto _ : state) {
    record_frame(q, vb);
    benchmark::DoNotOptimize(q->list.data);
    state.PauseTiming();
    q->list.size = 0;
    q->linear->reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
  device.destroy_queue(q);
}
BENCHMARK(BM_Commands_Record)->Unit(benchmark::kMicrosecond);

void BM_Commands_RecordReplay(benchmark::State& state) {
  render_test::RecordingBackend device;
  device.init();
  device.keep_payloads = false;
  device.commands.reserve(kCommands + 8);
  Queue* q = device.create_queue();
  u32 vb = 0;
  device.create_vertex_buffer(&vb, nullptr, 16);
  for (auto _ : state) {
    record_frame(q, vb);
    replay(q);
    benchmark::DoNotOptimize(device.commands.data());
    device.commands.clear();
    device.calls.clear();
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
  device.destroy_queue(q);
}
BENCHMARK(BM_Commands_RecordReplay)->Unit(benchmark::kMicrosecond);

// The peer: the same commands as closures in a vector, called in order into
// the same sink the recording backend fills.
void BM_Peer_FunctionVector_RecordReplay(benchmark::State& state) {
  std::vector<render_test::RecordedCommand> sink;
  sink.reserve(kCommands + 8);
  std::vector<std::function<void()>> list;
  for (auto _ : state) {
    list.clear();
    PassDescription pass{};
    list.emplace_back([&sink, pass] { benchmark::DoNotOptimize(&pass); sink.push_back({CommandKind::begin_render_pass, {}, nullptr, {}}); });
    for (int i = 0; i < (kCommands - 3) / 3; ++i) {
      const u8 mode = 2;
      const u32 vb = 1;
      list.emplace_back([&sink, mode] { benchmark::DoNotOptimize(mode); sink.push_back({CommandKind::set_cull_mode, {}, nullptr, {}}); });
      list.emplace_back([&sink, vb] { benchmark::DoNotOptimize(vb); sink.push_back({CommandKind::set_vertex_buffer, {}, nullptr, {}}); });
      const DrawPayload draw{3, 0, (u64)i, 3, 1};
      list.emplace_back([&sink, draw] { benchmark::DoNotOptimize(draw); sink.push_back({CommandKind::draw, {}, nullptr, {}}); });
    }
    list.emplace_back([&sink, pass] { benchmark::DoNotOptimize(&pass); sink.push_back({CommandKind::end_render_pass, {}, nullptr, {}}); });
    list.emplace_back([&sink] { sink.push_back({CommandKind::commit, {}, nullptr, {}}); });
    for (auto& f : list) f();
    benchmark::DoNotOptimize(sink.data());
    sink.clear();
  }
  state.SetItemsProcessed(state.iterations() * kCommands);
}
BENCHMARK(BM_Peer_FunctionVector_RecordReplay)->Unit(benchmark::kMicrosecond);

}  // namespace
