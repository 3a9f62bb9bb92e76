// Outline triangulation: a 10,000-point outline with holes (a wavy disc of
// 6,000 points with 50 round holes of 80 points each) triangulated with its
// constraints, duplicate merging and hole removal, beside the library's plain
// Delaunay triangulation of the same points (no constraints, no holes) as the
// peer: the ratio is the price of the constraints and the depth walk. Long
// staircase outlines show the time growing with the points.
#include <benchmark/benchmark.h>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <cmath>
#include <vector>

#include "shapes/vexa.triangulate.h"

namespace {

namespace tri = vexa::shapes::triangulate;

struct Data {
  std::vector<tri::Point> points;
  std::vector<tri::Edge> edges;

  void ring(double cx, double cy, double radius, double wave, int count) {
    const u32 base = (u32)points.size();
    for (int i = 0; i < count; ++i) {
      const double a = 2 * M_PI * i / count;
      const double r = radius * (1 + wave * std::sin(a * 17));
      points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    for (tri::Edge e : tri::outline_edges((u32)count)) edges.push_back({e.a + base, e.b + base});
  }

  Data() {
    ring(0, 0, 1000, 0.05, 6000);
    // 50 holes on a 10 x 5 grid well inside the disc.
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 10; ++x) ring(-540 + 120 * x, -240 + 120 * y, 40, 0.1, 80);
  }
};

const Data& data() {
  static const Data d;
  return d;
}

void BM_ConstrainedOutline(benchmark::State& state) {
  const Data& d = data();
  tri::Result r;
  for (auto _ : state) {
    const tri::Outcome o = tri::run(d.points, d.edges, r);
    if (o.status != tri::Status::ok) state.SkipWithError(o.message.c_str());
    benchmark::DoNotOptimize(r.tris.data());
  }
  state.counters["points"] = (double)d.points.size();
  state.counters["triangles"] = (double)r.tris.size();
}
BENCHMARK(BM_ConstrainedOutline)->Unit(benchmark::kMillisecond);

void BM_PeerPlainDelaunay(benchmark::State& state) {
  using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
  const Data& d = data();
  std::vector<Kernel::Point_2> pts;
  for (const tri::Point& p : d.points) pts.emplace_back(p.x, p.y);
  size_t faces = 0;
  for (auto _ : state) {
    CGAL::Delaunay_triangulation_2<Kernel> dt(pts.begin(), pts.end());
    faces = dt.number_of_faces();
    benchmark::DoNotOptimize(faces);
  }
  state.counters["points"] = (double)pts.size();
  state.counters["triangles"] = (double)faces;
}
BENCHMARK(BM_PeerPlainDelaunay)->Unit(benchmark::kMillisecond);

// The outline of a staircase of unit segments closed by its diagonal (the
// path "M0 0 l1 0 l0 1 ... z"), 10,000 and 100,000 segments, triangulated as
// a point list: the yardstick of svg_to_geometry's time on the same path
// (bench_svg's BM_SvgToMeshStaircase), which also reads and merges it.
void BM_ConstrainedStaircase(benchmark::State& state) {
  const int segments = (int)state.range(0);
  std::vector<tri::Point> points;
  for (int i = 0; i < segments / 2; ++i) {
    points.push_back({(double)i, (double)i});
    points.push_back({(double)i + 1, (double)i});
  }
  points.push_back({(double)segments / 2, (double)segments / 2});
  const std::vector<tri::Edge> edges = tri::outline_edges((u32)points.size());
  tri::Result r;
  for (auto _ : state) {
    const tri::Outcome o = tri::run(points, edges, r);
    if (o.status != tri::Status::ok) state.SkipWithError(o.message.c_str());
    benchmark::DoNotOptimize(r.tris.data());
  }
  state.counters["triangles"] = (double)r.tris.size();
}
BENCHMARK(BM_ConstrainedStaircase)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
