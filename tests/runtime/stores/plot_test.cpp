// Plots: definition, per-frame sums, history limits, lookups of unknown ids.
#include "stores_fixture.h"
#include "vx/memory.h"

namespace stores_test {
namespace {

namespace plot = vexa::plot;
using PlotTest = StoresTest;

// Exercises the plot store through its public calls. A plot is defined with flags and a history
// length, samples are added under the current frame number, and the results are read back through
// history, latest and average. The fixture builds a fresh store for each test, so no sample
// carries over from one to the next. Frames advance only when a test calls frame_tick, which the
// sum and frame-number checks depend on.
const vexa::ID32 kPlot = vexa::hash32("test.plot");

std::vector<double> values(vexa::ID32 id) {
  vx::Array<plot::Sample> samples(vx::memory::default_allocator());
  plot::history(id, samples);
  std::vector<double> out;
  for (u32 i = 0; i < samples.size; ++i) out.push_back(samples[i].value);
  return out;
}

TEST_F(PlotTest, UnknownIdsLogAndReadAsZero) {
  const vexa::ID32 id = vexa::hash32("never.defined");
  plot::add(id, 4);
  // Counted before the reads below, so the one message belongs to the add alone.
  EXPECT_EQ(count_logged("vexa / plot / missing plot id " + std::to_string(id) + "\n"), 1);
  EXPECT_EQ(plot::latest(id), 0);
  EXPECT_EQ(plot::average(id), 0);
  EXPECT_TRUE(values(id).empty());
}

TEST_F(PlotTest, SumPlotAddsWithinAFrame) {
  plot::define(kPlot, plot::kSumPerFrame, 10);
  vexa::runtime::frame_tick();
  plot::add(kPlot, 1);
  plot::add(kPlot, 2);
  plot::add(kPlot, 3);
  // The three adds share a frame and fold into one sample, 1 + 2 + 3 = 6. The add after the next
  // frame_tick opens a second sample instead of raising the first to 10.
  EXPECT_EQ(values(kPlot), (std::vector<double>{6}));
  vexa::runtime::frame_tick();
  plot::add(kPlot, 4);
  EXPECT_EQ(values(kPlot), (std::vector<double>{6, 4}));
}

TEST_F(PlotTest, PlainPlotKeepsEverySample) {
  plot::define(kPlot, 0, 10);
  vexa::runtime::frame_tick();
  plot::add(kPlot, 1);
  plot::add(kPlot, 2);
  plot::add(kPlot, 6);
  vx::Array<plot::Sample> samples(vx::memory::default_allocator());
  plot::history(kPlot, samples);
  ASSERT_EQ(samples.size, 3u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(samples[i].frame, vexa::runtime::frame_count());
  // (1 + 2 + 6) / 3 = 3, while the newest sample is 6, so the two reads cannot be mistaken for
  // each other.
  EXPECT_EQ(plot::average(kPlot), 3);
  EXPECT_EQ(plot::latest(kPlot), 6);
}

TEST_F(PlotTest, HistoryLimit) {
  plot::define(kPlot, 0, 60);
  // One sample more than the history holds: the oldest, 1, drops out and 2 to 61 remain.
  for (int i = 1; i <= 61; ++i) plot::add(kPlot, i);
  const std::vector<double> v = values(kPlot);
  ASSERT_EQ(v.size(), 60u);
  EXPECT_EQ(v.front(), 2);
  EXPECT_EQ(v.back(), 61);

  const vexa::ID32 none = vexa::hash32("test.empty");
  // A history length of zero is legal. The sample is discarded, so latest reads 0 and not 5.
  plot::define(none, 0, 0);
  plot::add(none, 5);
  EXPECT_TRUE(values(none).empty());
  EXPECT_EQ(plot::latest(none), 0);
}

TEST_F(PlotTest, RedefiningKeepsTheListPlaceAndEmptiesTheHistory) {
  const vexa::ID32 a = vexa::hash32("test.a");
  const vexa::ID32 b = vexa::hash32("test.b");
  plot::define(a, 0, 5);
  plot::define(b, 0, 5);
  plot::add(a, 1);
  plot::define(a, 1, 8);
  EXPECT_TRUE(values(a).empty());
  vx::Array<vexa::ID32> ids(vx::memory::default_allocator());
  plot::list(ids);
  // The runtime's two plots come first (defined by the fixture like start-up).
  ASSERT_EQ(ids.size, 4u);
  EXPECT_EQ(ids[0], vexa::hash32("engine.tick.duration"));
  EXPECT_EQ(ids[1], vexa::hash32("engine.script.bytes"));
  EXPECT_EQ(ids[2], a);
  EXPECT_EQ(ids[3], b);
}

}  // namespace
}  // namespace stores_test
