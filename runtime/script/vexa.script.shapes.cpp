// The engine half of "vexa: shape2D" and "vexa: sat2D": argument readers
// (handles by tag, float2 lists, numbers), the bindings over the 2D shape
// store and its separating-axis tests, and the result-list writers.
//
// Every reader aborts the fiber with its message and answers false; a binding
// then returns at once, changing nothing. The number 0 is accepted as "no
// shape" / "no ray" where one handle is read (results are then empty or
// misses); a handle of the right tag whose record is gone is refused.
#include "script/vexa.script.shapes.h"

#include <cstring>

#include "script/vexa.script.args.h"
#include "script/vexa.script.internal.h"
#include "shapes/vexa.sat.2d.h"
#include "shapes/vexa.shapes.2d.h"
#include "vexa.number.h"
#include "vx/memory.h"

namespace vexa::script::shapes {

namespace {

namespace store = vexa::shapes;
namespace sat = vexa::shapes::sat;
using store::Vec2;

using Kind = args::HandleKind;
bool shape_alive(u32 h) { return store::shape_alive(h); }
bool ray_alive(u32 h) { return store::ray_alive(h); }
// The first message answers a value of the wrong kind, the second a handle whose tag fits but
// whose record is gone. read_handle_list also uses the first one when the argument is not a list
// at all.
const Kind kShape{(HandleTag)kShapeTag, "invalid shape", "invalid shape: it was destroyed or never made", shape_alive};
const Kind kRay{(HandleTag)kRayTag, "invalid ray", "invalid ray: it was destroyed or never made", ray_alive};

// The tag sits above the 32-bit store handle: shape 5 becomes 18 * 2^32 + 5 = 77309411333. That is
// far below 2^53, so the double holds it exactly. Handle 0 stays a plain 0 without a tag, the same
// "none" the single-handle readers accept back.
double script_handle(unsigned tag, u32 handle) {
  return handle == 0 ? 0.0 : (double)(((u64)tag << 32) | handle);
}

// Handles, numbers and float2 Lists come from the shared readers
// (vexa.script.args.h): 0 reads as "no shape" / "no ray" where one handle is
// read, and a float2 becomes a shape vector.
bool handle_from_value(WrenVM* vm, Value v, const Kind& kind, bool allow_none, u32& out) {
  return args::live_handle(vm, v, kind, allow_none, out);
}

// Success does not mean there is a record: out may be 0, which the bindings pass on to the store
// and the tests as it is.
bool read_handle(WrenVM* vm, int slot, const Kind& kind, u32& out) {
  return handle_from_value(vm, vm->apiStack[slot], kind, true, out);
}

// Answers null without aborting, so that each caller can abort with a message that fits its own
// argument.
ObjList* list_of(WrenVM* vm, int slot) {
  const Value v = vm->apiStack[slot];
  return IS_LIST(v) ? AS_LIST(v) : nullptr;
}

// Goes through a local pair, so out keeps its old value when the read fails.
bool float2_from_value(WrenVM* vm, Value v, Vec2& out) {
  float xy[2];
  if (!args::float2_value(vm, v, xy)) return false;
  out = Vec2{xy[0], xy[1]};
  return true;
}

bool read_float2(WrenVM* vm, int slot, Vec2& out) { return float2_from_value(vm, vm->apiStack[slot], out); }

// Position, rotation and scale: the first three arguments of every maker,
// read once the shape pool is known to have room.
bool read_placement(WrenVM* vm, Vec2& pos, f32& rotation, Vec2& scale) {
  // Tested before the arguments are looked at: with a full pool the script gets this message even
  // if its arguments are wrong too.
  if (!store::can_create_shape()) {
    abort_fiber(vm, "no shape can be made: the shape pool is full (destroy shapes that are no longer used)");
    return false;
  }
  // Slot 0 holds the receiver, so arguments count from slot 1. The chain stops at the first reader
  // that fails, which leaves the fiber with that reader's message alone.
  return read_float2(vm, 1, pos) && args::number(vm, 2, "rotation", rotation) &&
         read_float2(vm, 3, scale);
}

// A list of handles of one kind; 0 is refused here.
bool read_handle_list(WrenVM* vm, int slot, const Kind& kind, vx::Array<u32>& out) {
  const ObjList* list = list_of(vm, slot);
  if (!list) {
    abort_fiber(vm, kind.invalid);
    return false;
  }
  vx::array::reserve(out, (u32)list->elements.count);
  for (int i = 0; i < list->elements.count; ++i) {
    u32 h = 0;
    // A bad element ends the read with the earlier handles already in out. Callers must drop the
    // array on false and not use what it holds.
    if (!handle_from_value(vm, list->elements.data[i], kind, false, h)) return false;
    vx::array::push_back(out, h);
  }
  return true;
}

// --- result lists -------------------------------------------------------------

// Appends values to the list in `slot`, through the spare slot after it.
struct ListWriter {
  // The writer owns both slot and slot + 1: whatever they held is overwritten, so arguments lying
  // there must be read beforehand. The caller also has to ensure the slots exist, since nothing
  // here does.
  WrenVM* vm;
  int slot;
  void begin() { wrenSetSlotNewList(vm, slot); }
  void num(double v) {
    wrenSetSlotDouble(vm, slot + 1, v);
    // Index -1 appends, so the order of the calls is the order of the elements in the script's
    // list.
    wrenInsertInList(vm, slot, -1, slot + 1);
  }
  void boolean(bool v) {
    wrenSetSlotBool(vm, slot + 1, v);
    wrenInsertInList(vm, slot, -1, slot + 1);
  }
  void pair(Vec2 v) {
    // The inner writer builds its list in slot + 1 and takes slot + 2 as its own spare. A writer
    // that calls pair therefore needs three slots, where num and boolean need two.
    ListWriter inner{vm, slot + 1};
    inner.begin();
    inner.num(v.x);
    inner.num(v.y);
    wrenInsertInList(vm, slot, -1, slot + 1);
  }
};

// Seven flat entries. A list carries no field names, so scripts can tell the values apart only by
// position; adding or moving a line here shifts the indices after it.
void write_collision(WrenVM* vm, int slot, const sat::Result& r) {
  ListWriter w{vm, slot};
  w.begin();
  w.num(script_handle(kShapeTag, r.shape1));
  w.num(script_handle(kShapeTag, r.shape2));
  w.num(r.overlap);
  w.num(r.separation.x);
  w.num(r.separation.y);
  w.num(r.normal.x);
  w.num(r.normal.y);
}

// The same result type as in write_ray_hit, laid out differently: the hit flag comes first, both
// handles carry the shape tag, and the normals are four flat numbers, nine entries in all.
void write_sweep(WrenVM* vm, int slot, const sat::RayResult& r) {
  ListWriter w{vm, slot};
  w.begin();
  w.boolean(r.hit != 0);
  w.num(script_handle(kShapeTag, r.handle1));
  w.num(script_handle(kShapeTag, r.handle2));
  w.num(r.start);
  w.num(r.end);
  w.num(r.start_normal.x);
  w.num(r.start_normal.y);
  w.num(r.end_normal.x);
  w.num(r.end_normal.y);
}

// Here handle1 is a ray and handle2 a shape, so the tags differ; a wrong tag would make the handle
// unusable in later calls. There is no hit flag, and the normals are nested pairs, which is why
// this writer needs slot + 2.
void write_ray_hit(WrenVM* vm, int slot, const sat::RayResult& r) {
  ListWriter w{vm, slot};
  w.begin();
  w.num(script_handle(kRayTag, r.handle1));
  w.num(script_handle(kShapeTag, r.handle2));
  w.num(r.start);
  w.num(r.end);
  w.pair(r.start_normal);
  w.pair(r.end_normal);
}

void write_crossing(WrenVM* vm, int slot, const sat::RayRayResult& r) {
  ListWriter w{vm, slot};
  w.begin();
  w.num(script_handle(kRayTag, r.ray1));
  w.num(script_handle(kRayTag, r.ray2));
  w.num(r.t1);
  w.num(r.t2);
}

// Overwrites slots 0 and 1, the latter being where the getters receive their handle, so the handle
// has to be read before this call.
void write_pair(WrenVM* vm, Vec2 v) {
  ListWriter w{vm, 0};
  w.begin();
  w.num(v.x);
  w.num(v.y);
}

// One inner list per result, in order, in slot 0.
template <typename R, void (*Write)(WrenVM*, int, const R&)>
void write_all(WrenVM* vm, const vx::Array<R>& results) {
  // Slot 0 holds the outer list, slot 1 the current result, slot 2 its numbers or pairs, and slot
  // 3 the numbers inside a pair. The fourth slot is needed by write_ray_hit only.
  wrenEnsureSlots(vm, 4);
  wrenSetSlotNewList(vm, 0);
  for (u32 i = 0; i < results.size; ++i) {
    // Each writer begins a new list in slot 1, so the entries are separate objects. With no
    // results the loop is skipped and the script gets an empty list, not null.
    Write(vm, 1, results[i]);
    wrenInsertInList(vm, 0, -1, 1);
  }
}

// --- Shape2D ------------------------------------------------------------------

void create_poly(WrenVM* vm) {
  Vec2 pos, scale;
  f32 rotation = 0.0f;
  if (!read_placement(vm, pos, rotation, scale)) return;
  const ObjList* list = list_of(vm, 4);
  if (!list) {
    abort_fiber(vm, "Shape2D poly expects a list of vertices");
    return;
  }
  const int count = list->elements.count;
  // Together with the next test this lets 3 to 8 vertices through. Both run before the copy into
  // the fixed array below.
  if (count >= 9) {
    abort_fiber(vm, "Shape2D poly has a limit of kMaxShape2DVertices");
    return;
  }
  if (count <= 2) {
    abort_fiber(vm, "Shape2D poly requires at least 3 vertices!");
    return;
  }
  Vec2 verts[store::kMaxShape2DVertices];
  for (int i = 0; i < count; ++i)
    if (!float2_from_value(vm, list->elements.data[i], verts[i])) return;
  // Reached only once every vertex has been read, so a bad element late in the list leaves no
  // half-made shape in the pool.
  wrenSetSlotDouble(vm, 0, script_handle(kShapeTag, store::create_poly(pos, rotation, scale, verts, (u32)count)));
}

void create_ngon(WrenVM* vm) {
  Vec2 pos, scale;
  f32 rotation = 0.0f, radius = 0.0f;
  i32 sides = 0;
  if (!read_placement(vm, pos, rotation, scale) || !args::int32(vm, 4, "Shape2D ngon sides", sides) ||
      !args::number(vm, 5, "radius", radius))
    return;
  wrenSetSlotDouble(vm, 0, script_handle(kShapeTag, store::create_ngon(pos, rotation, scale, sides, radius)));
}

void create_rect(WrenVM* vm) {
  Vec2 pos, scale, size;
  f32 rotation = 0.0f;
  if (!read_placement(vm, pos, rotation, scale) || !read_float2(vm, 4, size)) return;
  // The type is tested first because wrenGetSlotBool may only be called on a slot that holds a
  // Bool.
  if (wrenGetSlotType(vm, 5) != WREN_TYPE_BOOL) {
    abort_fiber(vm, "centred must be a Bool");
    return;
  }
  const bool centred = wrenGetSlotBool(vm, 5);
  wrenSetSlotDouble(vm, 0, script_handle(kShapeTag, store::create_rect(pos, rotation, scale, size, centred)));
}

void create_circle(WrenVM* vm) {
  Vec2 pos, scale;
  f32 rotation = 0.0f, radius = 0.0f;
  if (!read_placement(vm, pos, rotation, scale) || !args::number(vm, 4, "radius", radius)) return;
  wrenSetSlotDouble(vm, 0, script_handle(kShapeTag, store::create_circle(pos, rotation, scale, radius)));
}

void destroy(WrenVM* vm) {
  u32 h = 0;
  // A handle is checked for life on each read, so destroying the same shape twice aborts the fiber
  // on the second call.
  if (read_handle(vm, 1, kShape, h)) store::destroy_shape(h);
}

// The store function is a template argument because a foreign method is a bare function pointer
// with no room for extra data. Each instance is thus a function of its own that fits in the table.
template <void (*Set)(u32, Vec2)>
void shape_set_float2(WrenVM* vm) {
  u32 h = 0;
  Vec2 v;
  if (read_handle(vm, 1, kShape, h) && read_float2(vm, 2, v)) Set(h, v);
}

void set_rotation(WrenVM* vm) {
  u32 h = 0;
  f32 degrees = 0.0f;
  if (read_handle(vm, 1, kShape, h) && args::number(vm, 2, "rotation", degrees))
    store::shape_set_rotation(h, degrees);
}

void get_type(WrenVM* vm) {
  u32 h = 0;
  // The script sees the enum's numeric value, so renumbering Shape2DType changes what scripts
  // receive.
  if (read_handle(vm, 1, kShape, h)) wrenSetSlotDouble(vm, 0, (double)(u8)store::shape_get_type(h));
}

template <Vec2 (*Get)(u32)>
void shape_get_float2(WrenVM* vm) {
  u32 h = 0;
  if (!read_handle(vm, 1, kShape, h)) return;
  wrenEnsureSlots(vm, 2);
  write_pair(vm, Get(h));
}

void get_bounds(WrenVM* vm) {
  u32 h = 0;
  if (!read_handle(vm, 1, kShape, h)) return;
  ObjList* list = list_of(vm, 2);
  // The script supplies the list that is filled, and two elements must already exist because they
  // are overwritten in place. Elements from the third on are left alone.
  if (!list || list->elements.count <= 1) {
    abort_fiber(vm, "expected a float2");
    return;
  }
  const Vec2 bounds = store::shape_get_bounds(h);
  list->elements.data[0] = OUTSIDE_NUM_VAL((double)bounds.x);
  list->elements.data[1] = OUTSIDE_NUM_VAL((double)bounds.y);
  // Returns the very list that was passed in, not a copy, so the caller's variable and the result
  // show the same numbers.
  vm->apiStack[0] = vm->apiStack[2];
}

void get_rotation(WrenVM* vm) {
  u32 h = 0;
  if (read_handle(vm, 1, kShape, h)) wrenSetSlotDouble(vm, 0, (double)store::shape_get_rotation(h));
}

void get_verts(WrenVM* vm) {
  u32 h = 0;
  if (!read_handle(vm, 1, kShape, h)) return;
  // Must be declared before verts: locals are destroyed in reverse order, and the array has to go
  // before the allocator it draws from.
  vx::TempAllocator<256> temp;
  vx::Array<Vec2> verts(temp);
  store::shape_get_verts(h, verts);
  // The list in slot 0, the current pair in slot 1 and the pair's numbers in slot 2.
  wrenEnsureSlots(vm, 3);
  ListWriter w{vm, 0};
  w.begin();
  for (u32 i = 0; i < verts.size; ++i) w.pair(verts[i]);
}

void get_radius(WrenVM* vm) {
  u32 h = 0;
  if (!read_handle(vm, 1, kShape, h)) return;
  // Handle 0 skips the type test and goes on to the store, in line with the other getters; only an
  // existing shape of another type is refused.
  if (h != 0 && store::shape_get_type(h) != store::Shape2DType::circle) {
    abort_fiber(vm, "Shape2D.get_radius expects a circle");
    return;
  }
  wrenSetSlotDouble(vm, 0, (double)store::shape_get_radius(h));
}

// --- Ray2D --------------------------------------------------------------------

bool read_ray_type(WrenVM* vm, int slot, u8& out) {
  i32 type = 0;
  if (!args::int32(vm, slot, "ray type", type)) return false;
  // For example 300 becomes 44 and -1 becomes 255; neither aborts the fiber.
  out = (u8)(u32)type;  // the low byte is kept
  return true;
}

void ray_create(WrenVM* vm) {
  Vec2 start, end;
  u8 type = 0;
  // As in read_placement, a full pool is reported ahead of any fault in the arguments.
  if (!store::can_create_ray()) {
    abort_fiber(vm, "no ray can be made: the ray pool is full (destroy rays that are no longer used)");
    return;
  }
  if (!read_float2(vm, 1, start) || !read_float2(vm, 2, end) || !read_ray_type(vm, 3, type)) return;
  wrenSetSlotDouble(vm, 0, script_handle(kRayTag, store::create_ray(start, end, type)));
}

void ray_destroy(WrenVM* vm) {
  u32 h = 0;
  if (read_handle(vm, 1, kRay, h)) store::destroy_ray(h);
}

void ray_set(WrenVM* vm) {
  u32 h = 0;
  Vec2 start, end;
  u8 type = 0;
  // All four arguments are read before the store is touched, so a bad one leaves the ray exactly
  // as it was.
  if (read_handle(vm, 1, kRay, h) && read_float2(vm, 2, start) && read_float2(vm, 3, end) &&
      read_ray_type(vm, 4, type))
    store::ray_set(h, start, end, type);
}

// Twin of shape_set_float2 for rays. The kind passed to read_handle is what keeps a shape's handle
// from reaching a ray function.
template <void (*Set)(u32, Vec2)>
void ray_set_float2(WrenVM* vm) {
  u32 h = 0;
  Vec2 v;
  if (read_handle(vm, 1, kRay, h) && read_float2(vm, 2, v)) Set(h, v);
}

void ray_set_type(WrenVM* vm) {
  u32 h = 0;
  u8 type = 0;
  if (read_handle(vm, 1, kRay, h) && read_ray_type(vm, 2, type)) store::ray_set_type(h, type);
}

template <Vec2 (*Get)(u32)>
void ray_get_float2(WrenVM* vm) {
  u32 h = 0;
  if (!read_handle(vm, 1, kRay, h)) return;
  wrenEnsureSlots(vm, 2);
  write_pair(vm, Get(h));
}

void ray_get_type(WrenVM* vm) {
  u32 h = 0;
  if (read_handle(vm, 1, kRay, h)) wrenSetSlotDouble(vm, 0, (double)store::ray_get_type(h));
}

// --- SAT2D --------------------------------------------------------------------

void collide_shape(WrenVM* vm) {
  u32 a = 0, b = 0;
  if (!read_handle(vm, 1, kShape, a) || !read_handle(vm, 2, kShape, b)) return;
  wrenEnsureSlots(vm, 2);
  // A single test writes its result straight into slot 0, also when nothing was hit; only the
  // variants that take a list wrap their results in an outer list.
  write_collision(vm, 0, sat::collide_shape(a, b));
}

void collide_shapes(WrenVM* vm) {
  u32 a = 0;
  if (!read_handle(vm, 1, kShape, a)) return;
  vx::Array<u32> others(vx::memory::default_scratch_allocator());
  if (!read_handle_list(vm, 2, kShape, others)) return;
  vx::Array<sat::Result> hits(vx::memory::default_scratch_allocator());
  sat::collide_shapes(a, others.data, others.size, hits);
  // The handles were copied into others beforehand, so write_all is free to reuse slots 1 and 2,
  // where the arguments were.
  write_all<sat::Result, write_collision>(vm, hits);
}

void contains(WrenVM* vm) {
  u32 h = 0;
  Vec2 p;
  if (read_handle(vm, 1, kShape, h) && read_float2(vm, 2, p)) wrenSetSlotBool(vm, 0, sat::contains(h, p));
}

void sweep_shape(WrenVM* vm) {
  u32 a = 0, b = 0;
  Vec2 v;
  if (!read_handle(vm, 1, kShape, a) || !read_handle(vm, 2, kShape, b) || !read_float2(vm, 3, v)) return;
  wrenEnsureSlots(vm, 2);
  write_sweep(vm, 0, sat::sweep_shape(a, b, v));
}

void raycast_ray(WrenVM* vm) {
  u32 a = 0, b = 0;
  if (!read_handle(vm, 1, kRay, a) || !read_handle(vm, 2, kRay, b)) return;
  wrenEnsureSlots(vm, 2);
  write_crossing(vm, 0, sat::raycast_ray(a, b));
}

void raycast_rays(WrenVM* vm) {
  u32 a = 0;
  if (!read_handle(vm, 1, kRay, a)) return;
  vx::Array<u32> others(vx::memory::default_scratch_allocator());
  if (!read_handle_list(vm, 2, kRay, others)) return;
  vx::Array<sat::RayRayResult> hits(vx::memory::default_scratch_allocator());
  sat::raycast_rays(a, others.data, others.size, hits);
  write_all<sat::RayRayResult, write_crossing>(vm, hits);
}

void raycast_shape(WrenVM* vm) {
  u32 ray = 0, shape = 0;
  if (!read_handle(vm, 1, kRay, ray) || !read_handle(vm, 2, kShape, shape)) return;
  // One slot more than the other single tests ask for, because write_ray_hit nests its normals as
  // pairs.
  wrenEnsureSlots(vm, 3);
  write_ray_hit(vm, 0, sat::raycast_shape(ray, shape));
}

void raycast_shapes(WrenVM* vm) {
  u32 ray = 0;
  if (!read_handle(vm, 1, kRay, ray)) return;
  vx::Array<u32> shapes(vx::memory::default_scratch_allocator());
  if (!read_handle_list(vm, 2, kShape, shapes)) return;
  vx::Array<sat::RayResult> hits(vx::memory::default_scratch_allocator());
  sat::raycast_shapes(ray, shapes.data, shapes.size, hits);
  write_all<sat::RayResult, write_ray_hit>(vm, hits);
}

struct Entry {
  // Compared as exact text, with one underscore for each argument. The function reads its slots by
  // number, so the underscores must match the highest slot it uses: create_ngon reads slots 1 to 5
  // and has five.
  const char* signature;
  WrenForeignMethodFn fn;
};

const Entry kShapeTable[] = {
    {"create_poly(_,_,_,_)", create_poly},
    {"create_ngon(_,_,_,_,_)", create_ngon},
    {"create_rect(_,_,_,_,_)", create_rect},
    {"create_circle(_,_,_,_)", create_circle},
    {"destroy(_)", destroy},
    {"set_pos(_,_)", shape_set_float2<store::shape_set_pos>},
    {"set_rotation(_,_)", set_rotation},
    {"set_scale(_,_)", shape_set_float2<store::shape_set_scale>},
    {"get_type(_)", get_type},
    {"get_pos(_)", shape_get_float2<store::shape_get_pos>},
    {"get_bounds(_,_)", get_bounds},
    {"get_rotation(_)", get_rotation},
    {"get_scale(_)", shape_get_float2<store::shape_get_scale>},
    {"get_verts(_)", get_verts},
    {"get_radius(_)", get_radius},
};

const Entry kRayTable[] = {
    {"create(_,_,_)", ray_create},
    {"destroy(_)", ray_destroy},
    {"set(_,_,_,_)", ray_set},
    {"set_start(_,_)", ray_set_float2<store::ray_set_start>},
    {"set_end(_,_)", ray_set_float2<store::ray_set_end>},
    {"set_type(_,_)", ray_set_type},
    {"get_start(_)", ray_get_float2<store::ray_get_start>},
    {"get_end(_)", ray_get_float2<store::ray_get_end>},
    {"get_type(_)", ray_get_type},
};

const Entry kSatTable[] = {
    {"collide_shape(_,_)", collide_shape},   {"collide_shapes(_,_)", collide_shapes},
    {"contains(_,_)", contains},             {"sweep_shape(_,_,_)", sweep_shape},
    {"raycast_ray(_,_)", raycast_ray},       {"raycast_rays(_,_)", raycast_rays},
    {"raycast_shape(_,_)", raycast_shape},   {"raycast_shapes(_,_)", raycast_shapes},
};

// Takes the table by reference to an array, which lets N be deduced and the loop cover new rows
// without a count to maintain.
template <size_t N>
WrenForeignMethodFn find(const Entry (&table)[N], const char* signature) {
  for (const Entry& e : table)
    if (std::strcmp(e.signature, signature) == 0) return e.fn;
  return nullptr;
}

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

WrenForeignMethodFn bind_method(WrenVM*, const char* module, const char* class_name, bool, const char* signature) {
  // Comes first because strcmp must not be given a null pointer.
  if (!module || !class_name || !signature) return nullptr;
  // The module is compared as well as the class, so a class called Shape2D in some other module
  // gets no binding from here.
  if (is(module, "vexa: shape2D")) {
    if (is(class_name, "Shape2D")) return find(kShapeTable, signature);
    if (is(class_name, "Ray2D")) return find(kRayTable, signature);
    return nullptr;
  }
  if (is(module, "vexa: sat2D") && is(class_name, "SAT2D")) return find(kSatTable, signature);
  return nullptr;
}

}  // namespace vexa::script::shapes
