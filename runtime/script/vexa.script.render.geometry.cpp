// "vexa: render": the `Geometry` class (the renderer's unit of drawing: a
// primitive, a material, vertex buffer slots, an optional index buffer,
// counts, a world matrix, a local box, stencil references and layer lists)
// and the `InputBuffer` class (raw backend buffers laid out from a shader
// library type). A geometry always draws with a live material: material 0 or
// a dead one is refused wherever a geometry is given one.
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "vexa.number.h"

namespace vexa::script::render {

namespace {

namespace r = vexa::render;

// Each of these messages covers two failures, a handle of the wrong kind and a handle whose object
// is gone, so a script can't tell the two apart by the text.
constexpr const char* kBadGeometry = "invalid geometry";
constexpr const char* kBadMaterial = "invalid material";
constexpr const char* kBadVertexBuffer = "invalid vertex buffer";
constexpr const char* kBadIndexBuffer = "invalid index buffer";
// Upper bound handed to slot_int for values later cast to u32, so that the cast can't drop any
// bits.
constexpr int64_t kU32Max = 0xFFFFFFFFll;

// Reads the geometry handle of a slot in two steps: the tag first, then, unless `live` is false,
// whether the object still exists. When `ok` comes back false the fiber is already aborted, so
// callers just return without touching the engine or setting a result.
HandleRead read_geometry(WrenVM* vm, Render* render, int slot, bool live = true) {
  HandleRead h = read_handle_strict(vm, slot, HandleTag::geo, kBadGeometry);
  if (h.ok && live && !r::valid_geometry(render, h.handle)) {
    abort_fiber(vm, kBadGeometry);
    h.ok = false;
  }
  return h;
}

// A material a geometry draws with: tag 6 (0 passes the tag test) and live.
HandleRead read_drawing_material(WrenVM* vm, Render* render, int slot) {
  HandleRead h = read_handle_strict_or_0(vm, slot, HandleTag::mat, kBadMaterial);
  // Handle 0 gets through the tag test above, so this lookup is what refuses it, along with dead
  // materials.
  if (h.ok && !r::valid_material(render, h.handle)) {
    abort_fiber(vm, kBadMaterial);
    h.ok = false;
  }
  return h;
}

// Arguments sit in slots 1 to 3 (primitive, material, vertex count) and the new handle becomes the
// result. Each check returns at the first failure, so nothing is created from a partly valid call.
void create(WrenVM* vm) {
  Render* render = renderer(vm);
  // renderer() has already aborted the fiber when it answers null, so a plain return is enough.
  // This test has to come before any use of `render`, here and in the other methods.
  if (!render) return;
  int64_t primitive = 0, count = 0;
  if (!slot_int(vm, 1, 0, 4, "primitive", primitive)) return;
  // The material's tag is not tested here, only that it names a live material.
  const uint32_t material = u32_of(vm->apiStack[2]);
  if (!r::valid_material(render, material)) {
    abort_fiber(vm, kBadMaterial);
    return;
  }
  if (!slot_int(vm, 3, 0, vexa::kMaxExactInteger, "vertex count", count)) return;
  set_made_handle_slot(vm, HandleTag::geo, r::create_geometry(render, (u8)primitive, material, (u64)count),
                       "a geometry");
}

// The indexed form takes primitive, material, index count, index type and index buffer in slots 1
// to 5. Unlike the three-argument form, it also tests the material's tag.
void create_indexed(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead material = read_drawing_material(vm, render, 2);
  HandleRead ib = read_handle_strict(vm, 5, HandleTag::ib, kBadIndexBuffer);
  if (ib.ok && !render->device->valid_index_buffer(ib.handle)) {
    abort_fiber(vm, kBadIndexBuffer);
    ib.ok = false;
  }
  // Both handles are read before either result is tested, so a bad material doesn't keep the index
  // buffer from being checked. Both must pass before the numbers are read.
  if (!material.ok || !ib.ok) return;
  int64_t primitive = 0, count = 0, index_type = 0;
  // The || chain stops at the first number out of range, so later ones aren't read after an abort.
  // The ranges 0 to 4 and 0 to 255 also make the u8 casts below lossless.
  if (!slot_int(vm, 1, 0, 4, "primitive", primitive) ||
      !slot_int(vm, 3, 0, vexa::kMaxExactInteger, "index count", count) ||
      !slot_int(vm, 4, 0, 255, "index type", index_type))
    return;
  set_made_handle_slot(vm, HandleTag::geo,
                       r::create_geometry_indexed(render, (u8)primitive, material.handle, (u64)count,
                                                  (u8)index_type, ib.handle),
                       "a geometry");
}

// The handle must name a live geometry, so destroying the same one twice aborts the second time
// with the invalid geometry message.
void destroy(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  if (!g.ok) return;
  r::destroy_geometry(render, g.handle);
}

void valid(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // Liveness is the question being asked, so it isn't required here: a destroyed geometry answers
  // false. A value with the wrong tag still aborts rather than answering false.
  const HandleRead g = read_geometry(vm, render, 1, false);
  if (!g.ok) return;
  wrenSetSlotBool(vm, 0, r::valid_geometry(render, g.handle));
}

void set_vertex_buffer(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  // The buffer in slot 3 is checked before the slot number in slot 2, so when both are bad it is
  // the buffer that gets reported.
  HandleRead vb = read_handle_strict(vm, 3, HandleTag::vb, kBadVertexBuffer);
  if (vb.ok && !render->device->valid_vertex_buffer(vb.handle)) {
    abort_fiber(vm, kBadVertexBuffer);
    vb.ok = false;
  }
  if (!g.ok || !vb.ok) return;
  int64_t slot = 0;
  // The bound is inclusive, hence kVertexSlots - 1 as the highest slot accepted.
  if (!slot_int(vm, 2, 0, r::kVertexSlots - 1, "vertex buffer slot", slot)) return;
  r::geometry_set_vertex_buffer(render, g.handle, (u32)slot, vb.handle);
}

void get_vertex_buffer(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  if (!g.ok) return;
  int64_t slot = 0;
  if (!slot_int(vm, 2, 0, kU32Max, "vertex buffer slot", slot)) return;
  set_handle_slot(vm, 0, HandleTag::vb, r::geometry_get_vertex_buffer(render, g.handle, (u32)slot));
}

void get_index_buffer(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  if (!g.ok) return;
  // An index buffer destroyed since reads as none.
  u32 ib = r::geometry_get_index_buffer(render, g.handle);
  // Only the local copy is cleared. The geometry keeps the handle it stored, and the check is
  // repeated on each call.
  if (ib && !render->device->valid_index_buffer(ib)) ib = 0;
  set_handle_slot(vm, 0, HandleTag::ib, ib);
}

void get_instance_count(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  if (!g.ok) return;
  wrenSetSlotDouble(vm, 0, (double)r::geometry_get_instance_count(render, g.handle));
}

void set_instance_count(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  if (!g.ok) return;
  int64_t count = 0;
  // Zero is an accepted count; a negative one aborts and leaves the old count in place.
  if (!slot_int(vm, 2, 0, vexa::kMaxExactInteger, "instance count", count)) return;
  r::geometry_set_instance_count(render, g.handle, (u64)count);
}

void get_vert_count(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  if (!g.ok) return;
  wrenSetSlotDouble(vm, 0, (double)r::geometry_get_vert_count(render, g.handle));
}

void set_vert_count(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  if (!g.ok) return;
  int64_t count = 0;
  if (!slot_int(vm, 2, 0, vexa::kMaxExactInteger, "vertex count", count)) return;
  r::geometry_set_vert_count(render, g.handle, (u64)count);
}

void set_world_matrix(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  if (!g.ok) return;
  FloatsView m{};
  // The engine call below receives a bare pointer with no length, so the 16 floats of a 4x4 matrix
  // have to be guaranteed here. A longer Floats is accepted too.
  if (!floats_at_least(vm, 2, 16, "set_world_matrix", m)) return;
  r::geometry_set_world_matrix(render, g.handle, m.data);
}

void set_material(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  // Uses the same reader as create_indexed, so swapping the material can't leave the geometry with
  // material 0 or a dead one.
  const HandleRead m = read_drawing_material(vm, render, 2);
  if (!g.ok || !m.ok) return;
  r::geometry_set_material(render, g.handle, m.handle);
}

void get_material(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  if (!g.ok) return;
  set_handle_slot(vm, 0, HandleTag::mat, r::geometry_get_material(render, g.handle));
}

void set_stencil_references(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  if (!g.ok) return;
  int64_t first = 0, second = 0;
  // Both references are validated before either is stored, so a bad second value leaves the first
  // unchanged as well.
  if (!slot_int(vm, 2, 0, kU32Max, "stencil reference", first) ||
      !slot_int(vm, 3, 0, kU32Max, "stencil reference", second))
    return;
  r::geometry_set_stencil_references(render, g.handle, (u32)first, (u32)second);
}

void set_aabb(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  if (!g.ok) return;
  // Center comes from slots 2 to 4 and extents from slots 5 to 7. slot_num turns a non-number into
  // 0 instead of aborting: extents given as 2, "x", 2 are stored as 2, 0, 2.
  const f32 center[3] = {(f32)slot_num(vm, 2), (f32)slot_num(vm, 3), (f32)slot_num(vm, 4)};
  const f32 extents[3] = {(f32)slot_num(vm, 5), (f32)slot_num(vm, 6), (f32)slot_num(vm, 7)};
  r::geometry_set_aabb(render, g.handle, center, extents);
}

void get_aabb(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  if (!g.ok) return;
  f32 box[6] = {0, 0, 0, 0, 0, 0};
  r::geometry_get_aabb(render, g.handle, box);
  set_list_result(vm, box, 6);
}

void get_world_obb(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  if (!g.ok) return;
  // The array is filled by the engine, and its size decides the length of the resulting List. The
  // numbers go into a new List before this local array goes out of scope.
  vx::Array<f32> corners(*render->allocator);
  r::geometry_get_world_obb(render, g.handle, corners);
  set_list_result(vm, corners.data, (int)corners.size);
}

void obb_intersect_ray(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  if (!g.ok) return;
  const f32 origin[3] = {(f32)slot_num(vm, 2), (f32)slot_num(vm, 3), (f32)slot_num(vm, 4)};
  const f32 direction[3] = {(f32)slot_num(vm, 5), (f32)slot_num(vm, 6), (f32)slot_num(vm, 7)};
  f32 distance = 0;
  // A miss answers null rather than a number, which keeps it distinct from a hit at distance 0. In
  // Wren 0 counts as true and null as false, so a script can test the result directly.
  if (r::geometry_obb_intersect_ray(render, g.handle, origin, direction, &distance)) {
    wrenSetSlotDouble(vm, 0, distance);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

// One body for the four layer list edits. The operation is a template argument, so each
// instantiation is a plain function that fits the method table without carrying any state. The
// layer name is only hashed, not registered, and a value that isn't a String is passed on as id 0.
template <void (*Op)(Render*, u32, vexa::ID32)>
void layer_list(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead g = read_geometry(vm, render, 1);
  if (!g.ok) return;
  Op(render, g.handle, slot_hashed_id(vm, 2));
}

// Signatures follow Wren's form, with one underscore per argument, and arguments start at slot 1.
// The seven of set_aabb therefore fill slots 1 to 7, and the two create entries are told apart by
// their argument count alone. A changed signature needs its method's slot numbers changed to
// match.
const MethodEntry kGeometry[] = {
    {"create(_,_,_)", create},
    {"create(_,_,_,_,_)", create_indexed},
    {"destroy(_)", destroy},
    {"valid(_)", valid},
    {"set_vertex_buffer(_,_,_)", set_vertex_buffer},
    {"get_vertex_buffer(_,_)", get_vertex_buffer},
    {"get_index_buffer(_)", get_index_buffer},
    {"get_instance_count(_)", get_instance_count},
    {"set_instance_count(_,_)", set_instance_count},
    {"get_vert_count(_)", get_vert_count},
    {"set_vert_count(_,_)", set_vert_count},
    {"set_world_matrix(_,_)", set_world_matrix},
    {"set_material(_,_)", set_material},
    {"get_material(_)", get_material},
    {"set_stencil_references(_,_,_)", set_stencil_references},
    {"set_aabb(_,_,_,_,_,_,_)", set_aabb},
    {"get_aabb(_)", get_aabb},
    {"get_world_obb(_)", get_world_obb},
    {"obb_intersect_ray(_,_,_,_,_,_,_)", obb_intersect_ray},
    {"layer_include_add(_,_)", layer_list<r::geometry_layer_include_add>},
    {"layer_include_remove(_,_)", layer_list<r::geometry_layer_include_remove>},
    {"layer_exclude_add(_,_)", layer_list<r::geometry_layer_exclude_add>},
    {"layer_exclude_remove(_,_)", layer_list<r::geometry_layer_exclude_remove>},
};

// --- input buffers -------------------------------------------------------------------------

void input_buffer_create(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  int64_t count = 0;
  // Checked ahead of the names because slot_name_id registers them in the name registry; a bad
  // count thus aborts before any name is added.
  if (!slot_int(vm, 4, 0, kU32Max, "element count", count)) return;
  const u32 buffer = r::create_input_buffer(render, slot_name_id(vm, 1), slot_name_id(vm, 2), slot_name_id(vm, 3),
                                            (u32)count);
  // The result is a plain number without a handle tag, which is why input_buffer_set reads it back
  // with slot_int and not with a handle reader.
  wrenSetSlotDouble(vm, 0, buffer);
}

void input_buffer_set(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  int64_t buffer = 0;
  if (!slot_int(vm, 1, 0, kU32Max, "input buffer", buffer)) return;
  const Value v = vm->apiStack[2];
  // AS_STRING casts without checking, so the type test must come first. Wren strings carry their
  // length and may contain zero bytes, so the length is passed along: the three bytes 'a', 0, 'b'
  // are written as three.
  if (!IS_STRING(v)) {
    abort_fiber(vm, "InputBuffer.set expects a string of bytes");
    return;
  }
  // The backend writes no more than the buffer holds.
  r::input_buffer_write(render, (u32)buffer, AS_STRING(v)->value, AS_STRING(v)->length, -1);
}

const MethodEntry kInputBuffer[] = {
    {"create(_,_,_,_)", input_buffer_create},
    {"set(_,_)", input_buffer_set},
};

}  // namespace

// Together with bind_input_buffer, the only way into these methods from outside, since everything
// above has internal linkage. The entry count comes from the array's size, so a new table row
// needs no change here.
WrenForeignMethodFn bind_geometry(const char* signature) {
  return find_method(kGeometry, (int)(sizeof kGeometry / sizeof kGeometry[0]), signature);
}

WrenForeignMethodFn bind_input_buffer(const char* signature) {
  return find_method(kInputBuffer, (int)(sizeof kInputBuffer / sizeof kInputBuffer[0]), signature);
}

}  // namespace vexa::script::render
