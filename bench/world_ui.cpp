// The world UI, each figure beside a peer in the same run:
//   UI/LayoutCommit    a UI of 5,000 controls (50 wrapping rows of 99 fixed-size
//                      children under one column) committed once per frame:
//                      order refresh, solver items built, solved, and written
//                      back into the controls
//   UI/LayoutResize    the same with the canvas width changing every frame, so
//                      that rows re-wrap and every control's bounds are written
//   UI/LayoutPlain     a UI of 401 controls, a row of 20 columns of 19 children
//                      without layout flags, committed once per frame
//   ImGui/Widgets      Dear ImGui building 5,000 buttons in 50 rows per frame
//                      with no renderer backend: NewFrame, the widgets, Render
//                      (its draw lists)
//   UI/Dispatch        1,000 events queued on a UI of 100 controls with process
//                      callbacks, then dispatched to the callbacks and a listener
//   Peer/Dispatch      the same 1,000 events copied into a vector and handed to
//                      100 std::function callbacks and one listener
#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

#include <imgui.h>

#include "input/vexa.input.h"
#include "io/vexa.random.h"
#include "vexa.names.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "vexa.settings.h"
#include "vx/memory.h"
#include "world/vexa.world.h"

namespace {

using namespace vexa::world;

constexpr u32 kRows = 50;
constexpr u32 kPerRow = 99;  // with the rows: 5,000 controls with the column
constexpr u32 kEvents = 1000;
constexpr u32 kDispatchControls = 100;

struct Services {
  Services() {
    vx::memory::init(64u << 20);
    vexa::names::init();
    vexa::random::init();
    vexa::settings::init();
    vexa::set::init();
    vexa::runtime::init_ticks();
    vexa::input::init();
    universe = vexa::world::init();
    world = create_world(vexa::hash32("bench"));
  }
  ~Services() {
    vexa::world::shutdown(universe);
    vexa::input::destroy();
    vexa::runtime::destroy_ticks();
    vexa::set::shutdown();
    vexa::settings::destroy();
    vexa::random::destroy();
    vexa::names::destroy();
    vx::memory::shutdown();
  }
  u32 ui(f32 w, f32 h) {
    const u32 e = create_entity(world);
    const f32 pos[3] = {0, 0, 0}, size[2] = {w, h};
    create_ui(e, pos, size, 0);
    return e;
  }
  Universe* universe;
  World world;
};

Services& services() {
  static Services s;
  return s;
}

// A UI of 50 wrapping rows of 99 controls under one column.
u32 build_rows(Services& s, u32* count) {
  const u32 e = s.ui(2000, 2000);
  ui_set_layout_mode(e, 1);
  const u32 column = ui_create_control(e);
  control_set_contain(column, (i32)LAY_COLUMN);
  control_set_behave(column, (i32)LAY_FILL);
  u32 n = 1;
  for (u32 r = 0; r < kRows; ++r) {
    const u32 row = ui_create_control(e);
    control_child_add(column, row, false);
    control_set_contain(row, (i32)(LAY_ROW | LAY_WRAP | LAY_START));
    control_set_behave(row, (i32)LAY_HFILL);
    control_set_size(row, 0, 0);
    ++n;
    for (u32 i = 0; i < kPerRow; ++i) {
      const u32 c = ui_create_control(e);
      control_child_add(row, c, false);
      control_set_size(c, 60, 18);
      const f32 margin[4] = {2, 2, 2, 2};
      control_set_margin(c, margin);
      control_set_behave(c, (i32)(LAY_LEFT | LAY_TOP));
      control_set_allow_input(c, true);
      ++n;
    }
  }
  *count = n;
  return e;
}

void BM_UI_LayoutCommit(benchmark::State& state) {
  u32 count = 0;
  const u32 e = build_rows(services(), &count);
  for (auto _ : state) {
    ui_commit_now(e);
    benchmark::DoNotOptimize(ui_get(e)->node_count);
  }
  state.counters["controls"] = (double)count;
  ui_destroy(e);
}
BENCHMARK(BM_UI_LayoutCommit)->Unit(benchmark::kMillisecond);

void BM_UI_LayoutResize(benchmark::State& state) {
  u32 count = 0;
  const u32 e = build_rows(services(), &count);
  const f32 pos[3] = {0, 0, 0};
  u32 frame = 0;
  for (auto _ : state) {
    const f32 size[2] = {(f32)(1800 + 100 * (frame++ & 1)), 2000};
    ui_set_bounds(e, pos, size);
    ui_commit_now(e);
    benchmark::DoNotOptimize(ui_get(e)->node_count);
  }
  state.counters["controls"] = (double)count;
  ui_destroy(e);
}
BENCHMARK(BM_UI_LayoutResize)->Unit(benchmark::kMillisecond);

// 20 columns side by side in a row, each stacking 19 children that have no
// layout flags of their own: 401 controls.
void BM_UI_LayoutPlain(benchmark::State& state) {
  const u32 e = services().ui(2000, 2000);
  ui_set_layout_mode(e, 1);
  const u32 row = ui_create_control(e);
  control_set_contain(row, (i32)(LAY_ROW | LAY_START));
  control_set_behave(row, (i32)LAY_FILL);
  u32 count = 1;
  for (u32 c = 0; c < 20; ++c) {
    const u32 column = ui_create_control(e);
    control_child_add(row, column, false);
    control_set_contain(column, (i32)(LAY_COLUMN | LAY_START | kControlHFit | kControlVFit));
    ++count;
    for (u32 i = 0; i < 19; ++i) {
      const u32 k = ui_create_control(e);
      control_child_add(column, k, false);
      control_set_size(k, 60, 18);
      ++count;
    }
  }
  for (auto _ : state) {
    ui_commit_now(e);
    benchmark::DoNotOptimize(ui_get(e)->node_count);
  }
  state.counters["controls"] = (double)count;
  ui_destroy(e);
}
BENCHMARK(BM_UI_LayoutPlain)->Unit(benchmark::kMicrosecond);

void BM_ImGui_Widgets(benchmark::State& state) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(2000, 2000);
  io.DeltaTime = 1.0f / 60;
  io.IniFilename = nullptr;
  unsigned char* pixels;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  char label[32];
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(2000, 2000));
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
    for (u32 r = 0; r < kRows; ++r)
      for (u32 i = 0; i < 100; ++i) {
        std::snprintf(label, sizeof label, "b%u.%u", r, i);
        ImGui::Button(label, ImVec2(60, 18));
        if (i + 1 < 100 && (i + 1) % 30 != 0) ImGui::SameLine();
      }
    ImGui::End();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  ImGui::DestroyContext();
}
BENCHMARK(BM_ImGui_Widgets)->Unit(benchmark::kMillisecond);

void BM_UI_Dispatch(benchmark::State& state) {
  Services& s = services();
  const u32 e = s.ui(400, 300);
  std::vector<u32> controls;
  u64 seen = 0;
  for (u32 i = 0; i < kDispatchControls; ++i) {
    const u32 c = ui_create_control(e);
    control_set_process_fn(c, [&seen](UIData&, ControlData&, const vx::Array<UIEvent>& b) { seen += b.size; });
    controls.push_back(c);
  }
  static u64 delivered = 0;
  static bool listening = false;
  if (!listening) ui_listen([](u32, const UIEvent&) { ++delivered; });
  listening = true;
  const vexa::ID32 type = vexa::hash32("custom");
  for (auto _ : state) {
    for (u32 i = 0; i < kEvents; ++i) ui_emit(controls[i % kDispatchControls], type);
    ui_dispatch_events();
  }
  benchmark::DoNotOptimize(seen);
  benchmark::DoNotOptimize(delivered);
  ui_destroy(e);
}
BENCHMARK(BM_UI_Dispatch)->Unit(benchmark::kMicrosecond);

void BM_Peer_Dispatch(benchmark::State& state) {
  struct Event {
    u64 id;
    u32 type, control;
    u8 payload[64];
  };
  std::vector<Event> queue;
  queue.reserve(kEvents);
  u64 seen = 0, delivered = 0;
  std::vector<std::function<void(const std::vector<Event>&)>> callbacks;
  for (u32 i = 0; i < kDispatchControls; ++i)
    callbacks.push_back([&seen](const std::vector<Event>& b) { seen += b.size(); });
  std::function<void(const Event&)> listener = [&delivered](const Event&) { ++delivered; };
  for (auto _ : state) {
    for (u32 i = 0; i < kEvents; ++i) queue.push_back(Event{((u64)1 << 32) | i, 7, i % kDispatchControls, {}});
    std::vector<Event> batch(queue);
    queue.clear();
    for (auto& cb : callbacks) cb(batch);
    for (const Event& ev : batch) listener(ev);
  }
  benchmark::DoNotOptimize(seen);
  benchmark::DoNotOptimize(delivered);
}
BENCHMARK(BM_Peer_Dispatch)->Unit(benchmark::kMicrosecond);

}  // namespace
