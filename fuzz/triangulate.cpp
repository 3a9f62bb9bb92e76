// Fuzz target: the outline triangulation on arbitrary point and edge lists.
// It must never crash or hang, refuse bad input with a status and an empty
// result, and otherwise give triangles over existing vertices that keep every
// input point (after merging equal ones) in input order.
//
// Input layout: byte 0 picks the coordinate form (bit 0: raw doubles, else
// small grid integers, which make duplicates, collinear runs and crossings
// likely), the edge form (bit 1: explicit edges, else a closed outline) and
// the order they go in (bit 2: as given, else spatial); then the point count, the points, and for explicit edges pairs of indices.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shapes/vexa.triangulate.h"

namespace {

namespace tri = vexa::shapes::triangulate;

void check(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "triangulate: check at line %d failed\n", line);
  std::abort();
}

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool take(void* out, size_t n) {
    if (size - at < n) return false;
    std::memcpy(out, data + at, n);
    at += n;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  uint8_t mode = 0, count = 0;
  if (!in.take(&mode, 1) || !in.take(&count, 1)) return 0;
  std::vector<tri::Point> points;
  for (int i = 0; i < count; ++i) {
    tri::Point p;
    if (mode & 1) {
      if (!in.take(&p.x, 8) || !in.take(&p.y, 8)) break;
    } else {
      int8_t x = 0, y = 0;
      if (!in.take(&x, 1) || !in.take(&y, 1)) break;
      p.x = x % 16;
      p.y = y % 16;
    }
    points.push_back(p);
  }
  std::vector<tri::Edge> edges;
  if (mode & 2) {
    uint8_t a = 0, b = 0;
    while (in.take(&a, 1) && in.take(&b, 1)) edges.push_back(tri::Edge{a, b});
  } else {
    edges = tri::outline_edges((u32)points.size());
  }

  tri::Result r;
  const tri::Outcome o = tri::run(points, edges, r, (mode & 4) ? tri::Order::as_given : tri::Order::spatial);
  if (o.status != tri::Status::ok) {
    check(!o.message.empty());
    check(r.verts.empty() && r.tris.empty());
    return 0;
  }
  check(points.size() >= 3);
  // The kept points come first, in input order, each equal to an input point.
  size_t next = 0;
  for (const tri::Point& p : points) {
    bool seen = false;
    for (size_t j = 0; j < next && !seen; ++j) seen = r.verts[j].x == p.x && r.verts[j].y == p.y;
    if (seen) continue;
    check(next < r.verts.size());
    check(r.verts[next].x == p.x && r.verts[next].y == p.y);
    ++next;
  }
  for (const tri::Point& v : r.verts) check(std::isfinite(v.x) && std::isfinite(v.y));
  for (const tri::Triangle& t : r.tris) {
    check(t.a < r.verts.size() && t.b < r.verts.size() && t.c < r.verts.size());
    check(t.a != t.b && t.b != t.c && t.a != t.c);
  }
  return 0;
}
