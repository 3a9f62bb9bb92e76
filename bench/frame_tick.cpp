// Cost of the frame tick: an empty frame (statistics, plots, empty queues and
// sections), and a frame running 10,000 tick entries. The empty frame tick
// should stay under 5 microseconds.
#include <benchmark/benchmark.h>

#include "io/vexa.random.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.tick.h"
#include "vexa.settings.h"
#include "vx/memory.h"

namespace {

namespace rt = vexa::runtime;

// Holds the services a frame tick needs for the length of one benchmark, so that entries and plots
// of one do not carry into the next. The ticks go down first, while the names, plots and events
// set up before them still stand.
struct Runtime {
  Runtime() {
    // The destructor leaves the memory system running, so a later Runtime finds it initialized and
    // must not start it again.
    if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
    rt::init_events();
    vexa::names::init();
    vexa::plot::init();
    rt::init_ticks();
    rt::define_tick_plots();
    rt::time_init();
    vexa::random::init();
    vexa::settings::init();
  }
  ~Runtime() {
    rt::destroy_ticks();
    vexa::settings::destroy();
    vexa::random::destroy();
    vexa::plot::destroy();
    vexa::names::destroy();
    rt::destroy_events();
  }
};

void BM_EmptyFrameTick(benchmark::State& state) {
  Runtime runtime;
  for (auto _ : state) rt::frame_tick();
}
BENCHMARK(BM_EmptyFrameTick);

void BM_FrameTick10000Entries(benchmark::State& state) {
  Runtime runtime;
  static const vexa::ID32 sections[] = {rt::section::internal, rt::section::begin, rt::section::sim,
                                        rt::section::visual, rt::section::end};
  u64 calls = 0;
  // Entry i gets section i % 5 and kind i % 3, so all 15 pairs occur: entry 7 goes to the sim
  // section with kind 1 and a last argument of 7.
  for (int i = 0; i < 10000; ++i)
    rt::tick_add(sections[i % 5], (rt::TickKind)(i % 3), [&calls](double) { ++calls; }, nullptr, nullptr,
                 (float)(i % 17));
  for (auto _ : state) rt::frame_tick();
  benchmark::DoNotOptimize(calls);
  state.counters["entries"] = 10000;
}
BENCHMARK(BM_FrameTick10000Entries);

void BM_TickAddRemove1000(benchmark::State& state) {
  Runtime runtime;
  for (auto _ : state) {
    u32 handles[1000];
    for (int i = 0; i < 1000; ++i)
      handles[i] = rt::tick_add_on(rt::section::sim, [](double) {}, (float)(i % 7));
    // Removing within the same iteration keeps entries from piling up; the time covers 1,000 adds
    // and 1,000 removes.
    for (u32 h : handles) rt::tick_remove(h);
  }
}
BENCHMARK(BM_TickAddRemove1000);

}  // namespace
