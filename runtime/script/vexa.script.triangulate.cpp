// The engine half of "vexa: triangulate": readers of point and edge lists,
// the `points(_)` and `polys(_,_)` bindings, and the writer of the result map
// {"verts": [[x, y], ...], "tris": [[a, b, c], ...]}.
//
// Every refused argument aborts the fiber with a message naming the call and
// the element; the binding then returns at once.
#include "script/vexa.script.triangulate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "script/vexa.script.internal.h"
#include "script/vexa.script.svg.h"
#include "shapes/vexa.triangulate.h"
#include "vexa.number.h"

namespace vexa::script::triangulate {

namespace {

namespace core = vexa::shapes::triangulate;

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The first two elements of a list element, which must be numbers.
bool pair_of(WrenVM* vm, const char* call, const char* what, int i, Value v, double& a, double& b) {
  if (!IS_LIST(v)) {
    abort_fiberf(vm, "%s: %s %d must be a list of at least 2 numbers", call, what, i);
    return false;
  }
  const ObjList* list = AS_LIST(v);
  if (list->elements.count < 2 || !IS_NUM(list->elements.data[0]) || !IS_NUM(list->elements.data[1])) {
    abort_fiberf(vm, "%s: %s %d must be a list of at least 2 numbers", call, what, i);
    return false;
  }
  a = AS_NUM(list->elements.data[0]);
  b = AS_NUM(list->elements.data[1]);
  return true;
}

bool read_points(WrenVM* vm, const char* call, int slot, std::vector<core::Point>& out) {
  const Value v = vm->apiStack[slot];
  if (!IS_LIST(v)) {
    abort_fiberf(vm, "%s: the points must be a list of [x, y] lists", call);
    return false;
  }
  const ObjList* list = AS_LIST(v);
  out.reserve((size_t)list->elements.count);
  for (int i = 0; i < list->elements.count; ++i) {
    core::Point p;
    if (!pair_of(vm, call, "point", i, list->elements.data[i], p.x, p.y)) return false;
    out.push_back(p);
  }
  return true;
}

// Indices go through the engine's checked integer conversion; anything that
// is not a whole number from 0 up to the last point is refused here, before
// the triangulation sees it.
bool read_edges(WrenVM* vm, const char* call, int slot, size_t point_count, std::vector<core::Edge>& out) {
  const Value v = vm->apiStack[slot];
  if (!IS_LIST(v)) {
    abort_fiberf(vm, "%s: the edges must be a list of [a, b] lists", call);
    return false;
  }
  const ObjList* list = AS_LIST(v);
  const int64_t last = (int64_t)point_count - 1;
  out.reserve((size_t)list->elements.count);
  for (int i = 0; i < list->elements.count; ++i) {
    double a = 0.0, b = 0.0;
    if (!pair_of(vm, call, "edge", i, list->elements.data[i], a, b)) return false;
    int64_t ia = 0, ib = 0;
    if (vexa::to_integer(a, 0, last, ia) != vexa::IntegerCheck::ok ||
        vexa::to_integer(b, 0, last, ib) != vexa::IntegerCheck::ok) {
      abort_fiberf(vm, "%s: edge %d needs vertex indices from 0 to %lld", call, i, (long long)last);
      return false;
    }
    out.push_back(core::Edge{(u32)std::min(ia, ib), (u32)std::max(ia, ib)});
  }
  return true;
}

// Slots: 0 the map, 1 a key, 2 a list, 3 an inner list, 4 a number.
void write_result(WrenVM* vm, const core::Result& r) {
  wrenEnsureSlots(vm, 5);
  wrenSetSlotNewMap(vm, 0);
  wrenSetSlotString(vm, 1, "verts");
  wrenSetSlotNewList(vm, 2);
  for (const core::Point& p : r.verts) {
    wrenSetSlotNewList(vm, 3);
    wrenSetSlotDouble(vm, 4, p.x);
    wrenInsertInList(vm, 3, -1, 4);
    wrenSetSlotDouble(vm, 4, p.y);
    wrenInsertInList(vm, 3, -1, 4);
    wrenInsertInList(vm, 2, -1, 3);
  }
  wrenSetMapValue(vm, 0, 1, 2);
  wrenSetSlotString(vm, 1, "tris");
  wrenSetSlotNewList(vm, 2);
  for (const core::Triangle& t : r.tris) {
    wrenSetSlotNewList(vm, 3);
    for (const u32 index : {t.a, t.b, t.c}) {
      wrenSetSlotDouble(vm, 4, (double)index);
      wrenInsertInList(vm, 3, -1, 4);
    }
    wrenInsertInList(vm, 2, -1, 3);
  }
  wrenSetMapValue(vm, 0, 1, 2);
}

void finish(WrenVM* vm, const char* call, const std::vector<core::Point>& points,
            const std::vector<core::Edge>& edges) {
  core::Result result;
  const core::Outcome outcome = core::run(points, edges, result);
  if (outcome.status != core::Status::ok) {
    abort_fiberf(vm, "%s: %s", call, outcome.message.c_str());
    return;
  }
  write_result(vm, result);
}

// points(list): a closed outline, in order.
void points_binding(WrenVM* vm) {
  const char* call = "Triangulate.points";
  std::vector<core::Point> points;
  if (!read_points(vm, call, 1, points)) return;
  finish(vm, call, points, core::outline_edges((u32)points.size()));
}

// polys(points, edges): points with explicit constraint edges.
void polys_binding(WrenVM* vm) {
  const char* call = "Triangulate.polys";
  std::vector<core::Point> points;
  if (!read_points(vm, call, 1, points)) return;
  std::vector<core::Edge> edges;
  if (!read_edges(vm, call, 2, points.size(), edges)) return;
  finish(vm, call, points, edges);
}

}  // namespace

WrenForeignMethodFn bind_method(WrenVM*, const char* class_name, bool, const char* signature) {
  if (!class_name || !signature || !is(class_name, "Triangulate")) return nullptr;
  if (is(signature, "points(_)")) return points_binding;
  if (is(signature, "polys(_,_)")) return polys_binding;
  return svg::bind_method(signature);
}

}  // namespace vexa::script::triangulate
