// Separating-axis tests of 2D polygons: one million polygon-polygon overlap
// tests per iteration over shapes of the 2D shape store, beside Box2D's
// polygon manifold and overlap tests on the same shapes and pairs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "shapes/vexa.sat.2d.h"
#include "shapes/vexa.shapes.2d.h"
#include "vx/memory.h"

#ifdef VEXA_BENCH_BOX2D
#include <box2d/b2_collision.h>
#include <box2d/b2_polygon_shape.h>
#endif

namespace {

namespace sh = vexa::shapes;

// Also the upper bound of the random pair indices (0 to 999), so a pair can index polys, handles
// and the Box2D vectors without a range check.
constexpr int kShapes = 1000;
constexpr int kTests = 1000000;

// Regular polygons of 3 to 8 sides, radius 1 to 5, spread over a 24 x 24
// field so that about a fifth of the pairs overlap; pairs drawn at random.
struct Data {
  struct Poly {
    sh::Vec2 pos;
    float degrees;
    int sides;
    float radius;
  };
  // Entry i here, in handles and in Box2DData's shapes and xfs is the same polygon, so one pair
  // list serves all three benchmarks.
  std::vector<Poly> polys;
  std::vector<std::pair<int, int>> pairs;
  std::vector<u32> handles;

  Data() {
    vx::memory::init(16u << 20);
    sh::init();
    // The fixed seed repeats the same shapes and pairs on each run with the same standard library,
    // which keeps hit counts comparable between runs.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> field(0.0f, 24.0f), angle(0.0f, 360.0f), radius(1.0f, 5.0f);
    std::uniform_int_distribution<int> sides(3, 8), pick(0, kShapes - 1);
    for (int i = 0; i < kShapes; ++i) {
      // Braces evaluate their items left to right, so the draws come in a fixed order: x, y,
      // angle, sides, radius. Reordering the fields would change the whole data set.
      Poly p{{field(rng), field(rng)}, angle(rng), sides(rng), radius(rng)};
      polys.push_back(p);
      handles.push_back(sh::create_ngon(p.pos, p.degrees, {1, 1}, p.sides, p.radius));
    }
    // Both indices are drawn independently, so a pair may name the same shape twice.
    for (int i = 0; i < kTests; ++i) pairs.emplace_back(pick(rng), pick(rng));
  }
  ~Data() {
    sh::shutdown();
    vx::memory::shutdown();
  }
};

Data& data() {
  // Built on the first call, which each benchmark makes before its timed loop. Box2DData's
  // constructor also calls this, so Data is complete before it and is destroyed after it.
  static Data d;
  return d;
}

void report(benchmark::State& state, long hits) {
  state.SetItemsProcessed(state.iterations() * kTests);
  state.counters["hits"] = (double)hits;
  // The rate is tests in billions per second, and kInvert turns it into nanoseconds per test: an
  // iteration of 0.02 s gives 0.02 / (1000000 * 1e-9) = 20.
  state.counters["ns_per_test"] = benchmark::Counter(
      (double)kTests * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Sat2D_PolyPoly(benchmark::State& state) {
  Data& d = data();
  long hits = 0;
  for (auto _ : state) {
    // Reset per iteration, so the reported count is that of one pass over the pairs, whatever the
    // number of iterations.
    hits = 0;
    for (const auto& [a, b] : d.pairs) hits += vexa::shapes::sat::collide_shape(d.handles[a], d.handles[b]).hit;
    benchmark::DoNotOptimize(hits);
  }
  report(state, hits);
}
BENCHMARK(BM_Sat2D_PolyPoly)->Unit(benchmark::kMillisecond);

#ifdef VEXA_BENCH_BOX2D
// The same polygons as Box2D shapes with their transforms.
struct Box2DData {
  std::vector<b2PolygonShape> shapes;
  std::vector<b2Transform> xfs;
  Box2DData() {
    for (const Data::Poly& p : data().polys) {
      // Eight is the most sides Data draws and also Box2D's default vertex limit; raising the
      // first needs both to grow.
      b2Vec2 verts[8];
      const float step = 2.0f * 3.14159265f / (float)p.sides;
      for (int i = 0; i < p.sides; ++i) {
        // Starts half a step from straight up and goes clockwise, which leaves a flat edge on top:
        // 4 sides give 45, -45, -135 and -225 degrees, an upright square.
        const float a = 1.5707964f - step * 0.5f - (float)i * step;
        verts[i].Set(p.radius * std::cos(a), p.radius * std::sin(a));
      }
      b2PolygonShape s;
      s.Set(verts, p.sides);
      shapes.push_back(s);
      b2Transform xf;
      xf.Set(b2Vec2(p.pos.x, p.pos.y), p.degrees * 0.017453292f);
      xfs.push_back(xf);
    }
  }
};

Box2DData& box2d() {
  static Box2DData d;
  return d;
}

void BM_Box2D_CollidePolygons(benchmark::State& state) {
  Data& d = data();
  Box2DData& b = box2d();
  long hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const auto& [i, j] : d.pairs) {
      b2Manifold m;
      b2CollidePolygons(&m, &b.shapes[i], b.xfs[i], &b.shapes[j], b.xfs[j]);
      // b2CollidePolygons zeroes pointCount before it looks for contacts, so the uninitialised
      // manifold is fine and a separated pair adds nothing.
      hits += m.pointCount > 0;
    }
    benchmark::DoNotOptimize(hits);
  }
  report(state, hits);
}
BENCHMARK(BM_Box2D_CollidePolygons)->Unit(benchmark::kMillisecond);

void BM_Box2D_TestOverlap(benchmark::State& state) {
  Data& d = data();
  Box2DData& b = box2d();
  long hits = 0;
  for (auto _ : state) {
    hits = 0;
    // The zeros are child indices; a polygon shape has a single child.
    for (const auto& [i, j] : d.pairs) hits += b2TestOverlap(&b.shapes[i], 0, &b.shapes[j], 0, b.xfs[i], b.xfs[j]);
    benchmark::DoNotOptimize(hits);
  }
  report(state, hits);
}
BENCHMARK(BM_Box2D_TestOverlap)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
