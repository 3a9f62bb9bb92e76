// "vexa: render": the method lookup of the module family, the argument
// readers the render bindings share, and the methods of `Render` for render
// sets, named image resources, render paths with their layers, submissions
// and the window queries.
#include "script/vexa.script.render.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/vexa.assets.h"
#include "bind/vexa.runtime.sdl.h"
#include "render/vexa.render.images.h"
#include "render/vexa.render.text.h"
#include "script/vexa.script.args.h"
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vexa.runtime.h"

namespace vexa::script::render {

namespace r = vexa::render;
using vexa::ID32;

// --- shared readers --------------------------------------------------------------------

Render* renderer(WrenVM* vm) {
  // Read afresh from the runtime's global on each call. On null the fiber is aborted, but
  // abort_fiber returns here like any other call, so a binding has to test the result and return
  // at once instead of going on to use it.
  Render* render = vexa::runtime::game::render;
  if (!render) abort_fiber(vm, "the renderer is not running");
  return render;
}

// Gives null for anything but a list and does not abort, which leaves the caller to choose the
// error message.
ObjList* list_of(WrenVM* vm, int slot) {
  const Value v = vm->apiStack[slot];
  return IS_LIST(v) ? AS_LIST(v) : nullptr;
}

// On success, indices 0 to needed - 1 can be read with no further test, which the layer readers
// below rely on. Elements beyond `needed` are accepted and ignored. On null the fiber is already
// aborted, so the caller only has to return.
ObjList* list_at_least(WrenVM* vm, int slot, uint32_t needed, const char* what) {
  ObjList* list = list_of(vm, slot);
  if (!list) {
    abort_fiberf(vm, "%s needs a list of at least %u elements", what, needed);
    return nullptr;
  }
  if ((uint32_t)list->elements.count < needed) {
    abort_fiberf(vm, "%s needs a list of at least %u elements, got %d", what, needed, list->elements.count);
    return nullptr;
  }
  return list;
}

// A value of another kind counts as 0 and does not abort. The readers built on it therefore turn a
// null or a String in a description list into 0.
double num(Value v) { return IS_NUM(v) ? AS_NUM(v) : 0.0; }
// True only for the value `true` itself: a number such as 1 or a String gives false, unlike the
// truth test in the script language.
bool is_true(Value v) { return v == TRUE_VAL; }
// Callers that store into unsigned fields cast the result, so -1 read with the INT32 limits ends
// up as 4294967295.
int64_t int_of(Value v, int64_t lo, int64_t hi) { return vexa::clamp_to_integer(num(v), lo, hi, 0); }
// Goes through a 64-bit integer and keeps the low 8 bits, so 256 becomes 0 and -1 becomes 255.
// Converting an out-of-range double straight to uint8_t would be undefined behaviour.
uint8_t byte_of(Value v) { return (uint8_t)(uint64_t)vexa::clamp_to_integer(num(v), INT64_MIN, INT64_MAX, 0); }
// Keeps the low 32 bits in the same way: 4294967296 becomes 0 and -1 becomes 4294967295.
uint32_t u32_of(Value v) { return (uint32_t)(uint64_t)vexa::clamp_to_integer(num(v), INT64_MIN, INT64_MAX, 0); }
float f32_of(Value v) { return (float)num(v); }

// Uses id32, which also records the text, so later logs can show the name. Meant for names being
// introduced; a value that is not a String gives 0.
ID32 name_id(Value v) {
  if (!IS_STRING(v)) return 0;
  const ObjString* s = AS_STRING(v);
  return vexa::id32(s->value, s->length);
}

// Computes the hash alone and records nothing. It suits lookups and comparisons, where a mistyped
// name should not be added to the known names.
ID32 hashed_id(Value v) {
  if (!IS_STRING(v)) return 0;
  const ObjString* s = AS_STRING(v);
  return vexa::hash32(s->value, s->length);
}

ID32 slot_name_id(WrenVM* vm, int slot) { return name_id(vm->apiStack[slot]); }
ID32 slot_hashed_id(WrenVM* vm, int slot) { return hashed_id(vm->apiStack[slot]); }

bool slot_int(WrenVM* vm, int slot, int64_t lo, int64_t hi, const char* what, int64_t& out) {
  return integer_arg(vm, slot, lo, hi, 0, what, out);
}

double slot_num(WrenVM* vm, int slot) { return num(vm->apiStack[slot]); }

// Vectors, buffers: the shared readers, taking elements as numbers without a
// kind test (vexa.script.args.h).
bool float2_slot(WrenVM* vm, int slot, float out[2]) { return args::float2(vm, slot, out, args::Elements::as_numbers); }

bool float3_slot(WrenVM* vm, int slot, float out[3]) { return args::float3(vm, slot, out, args::Elements::as_numbers); }

bool float4_slot(WrenVM* vm, int slot, float out[4], const float fallback[4]) {
  return args::float4(vm, slot, out, args::Elements::as_numbers, fallback);
}

// `needed` counts floats, not bytes: a 4x4 matrix asks for 16.
bool floats_at_least(WrenVM* vm, int slot, uint64_t needed, const char* what, FloatsView& out) {
  return args::floats(vm, slot, needed, what, out);
}

bool bytes_at_least(WrenVM* vm, int slot, uint64_t needed, const char* what, BytesView& out) {
  return args::bytes(vm, slot, needed, what, out);
}

// wrenNewList leaves the elements uninitialised, and the list is not reachable from the VM until
// it is stored in slot 0. The loop must fill all `count` entries, with nothing allocating on the
// VM heap in between, or a collection could read garbage or free the list.
void set_list_result(WrenVM* vm, const double* values, int count) {
  ObjList* list = wrenNewList(vm, (uint32_t)count);
  for (int i = 0; i < count; ++i) list->elements.data[i] = OUTSIDE_NUM_VAL(values[i]);
  vm->apiStack[0] = OBJ_VAL(list);
}

// Script numbers are doubles, so each float is widened, and 0.1f shows up in the script as about
// 0.10000000149. The fill rule of the double overload applies here too.
void set_list_result(WrenVM* vm, const float* values, int count) {
  ObjList* list = wrenNewList(vm, (uint32_t)count);
  for (int i = 0; i < count; ++i) list->elements.data[i] = OUTSIDE_NUM_VAL((double)values[i]);
  vm->apiStack[0] = OBJ_VAL(list);
}

// Accepts a font handle as a number or, with a warning, an asset name. The global is read directly
// and not through renderer(), so a renderer that is not running is reported as an invalid font.
// The handle is returned after an abort as well, so a non-zero result does not by itself mean that
// the font was accepted.
uint32_t font_from_slot(WrenVM* vm, int slot) {
  Render* render = vexa::runtime::game::render;
  uint32_t font = 0;
  const Value v = vm->apiStack[slot];
  if (IS_STRING(v)) {
    vexa::log::warn(
        "{} vexa / assets / fonts are now an asset type. use `import \"vexa: asset\" for Asset` with "
        "`Asset.font(id)` to retrieve one\n",
        current_location());
    print_stack_trace();
    const ObjString* s = AS_STRING(v);
    // The name is only hashed, and the lookup is limited to the font asset type.
    font = vexa::assets::get_handle(r::kTypeFont, vexa::hash32(s->value, s->length));
  } else if (IS_NUM(v)) {
    font = (uint32_t)(uint64_t)vexa::clamp_to_integer(AS_NUM(v), INT64_MIN, INT64_MAX, 0);
  }
  // Also catches a slot that is neither String nor number, since `font` is then still 0. The null
  // test on `render` has to come before valid_font uses it.
  if (font == 0 || !render || !r::valid_font(render, font)) abort_invalid_font(vm, slot);
  return font;
}

namespace {

// --- handle reading with liveness ---------------------------------------------------------

constexpr const char* kBadSet = "invalid render set";
constexpr const char* kBadPath = "invalid render path";
constexpr const char* kBadGeometry = "invalid geometry";
constexpr const char* kBadImage = "invalid image";

// A render set or path of a slot read strictly; `live` also requires the object
// to exist (a stale handle aborts with the same message).
HandleRead read_set(WrenVM* vm, Render* render, int slot, bool live) {
  HandleRead h = read_handle_strict(vm, slot, HandleTag::render_set, kBadSet);
  // Liveness is tested only for a handle that was read properly, so one bad argument does not
  // abort twice. Callers look at `ok` alone and return without aborting again.
  if (h.ok && live && !r::valid_set(render, h.handle)) {
    abort_fiber(vm, kBadSet);
    h.ok = false;
  }
  return h;
}

// Works as read_set does, for the path tag. read_submission calls both readers before it tests
// either result, so a failure has to be carried in `ok`.
HandleRead read_path(WrenVM* vm, Render* render, int slot, bool live) {
  HandleRead h = read_handle_strict(vm, slot, HandleTag::path, kBadPath);
  if (h.ok && live && !r::valid_path(render, h.handle)) {
    abort_fiber(vm, kBadPath);
    h.ok = false;
  }
  return h;
}

// --- render sets ------------------------------------------------------------------------------

void create_set(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  set_made_handle_slot(vm, HandleTag::render_set, r::create_set(render), "a render set");
}

void destroy_set(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead set = read_set(vm, render, 1, true);
  if (!set.ok) return;
  r::destroy_set(render, set.handle);
}

void valid_set(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // Read with `live` false because a stale handle is exactly what the script is asking about: it
  // must give false, whereas `live` true would abort the fiber.
  const HandleRead set = read_set(vm, render, 1, false);
  if (!set.ok) return;
  wrenSetSlotBool(vm, 0, r::valid_set(render, set.handle));
}

void set_add(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead set = read_set(vm, render, 1, true);
  // The geometry is checked before the set's result is tested, so a bad set does not hide a bad
  // geometry. Nothing is added unless both pass.
  HandleRead geo = read_handle_strict(vm, 2, HandleTag::geo, kBadGeometry);
  if (geo.ok && !r::valid_geometry(render, geo.handle)) {
    abort_fiber(vm, kBadGeometry);
    geo.ok = false;
  }
  if (!set.ok || !geo.ok) return;
  r::set_add(render, set.handle, geo.handle);
}

void set_remove(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // Removing from a dead set, or a dead geometry, changes nothing.
  const HandleRead set = read_set(vm, render, 1, false);
  // Only the form of the handle is checked; there is no valid_geometry call as in set_add.
  const HandleRead geo = read_handle_strict(vm, 2, HandleTag::geo, kBadGeometry);
  if (!set.ok || !geo.ok) return;
  r::set_remove(render, set.handle, geo.handle);
}

void set_get_geometry(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead set = read_set(vm, render, 1, true);
  if (!set.ok) return;
  // The script supplies the list, and handles are appended to what it already holds: a list of 2
  // elements and a set of 3 geometries give 5. A caller that reuses a list has to clear it first.
  ObjList* out = list_of(vm, 2);
  if (!out) {
    abort_fiber(vm, "set_get_geometry expects a list to fill");
    return;
  }
  vx::Array<uint32_t> geometry(*render->allocator);
  r::set_get_geometry(render, set.handle, geometry);
  // The renderer's bare handles get the geometry tag, so the script can pass them back to methods
  // such as set_add. A write may grow the list and so start a collection; the list survives
  // because slot 2 still holds it.
  for (uint32_t g : geometry) ValueBufferWrite(vm, &out->elements, OUTSIDE_NUM_VAL(tagged_handle(HandleTag::geo, g)));
  // Returns the same list that was passed in, not a copy.
  vm->apiStack[0] = vm->apiStack[2];
}

void set_get_count(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead set = read_set(vm, render, 1, true);
  if (!set.ok) return;
  wrenSetSlotDouble(vm, 0, r::set_get_count(render, set.handle));
}

// --- named image resources ------------------------------------------------------------------

const char* slot_text(WrenVM* vm, int slot) {
  // Used for error messages. The fallback to "" means `%s` receives a valid pointer even when the
  // argument is not a String. The text belongs to the VM's String and must not be kept.
  const Value v = vm->apiStack[slot];
  return IS_STRING(v) ? AS_STRING(v)->value : "";
}

void define_resource(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // Handle 0 is accepted here and skips the liveness test below; any other handle must name an
  // existing image.
  HandleRead image = read_handle_strict_or_0(vm, 2, HandleTag::image, kBadImage);
  if (image.ok && image.handle != 0 && !r::valid_image(render, image.handle)) {
    abort_fiber(vm, kBadImage);
    image.ok = false;
  }
  // The reserved names are compared by hash, before slot_name_id runs, so a refused name is not
  // recorded.
  const ID32 hashed = slot_hashed_id(vm, 1);
  if (hashed == vexa::hash32("screen")) {
    abort_fiber(vm, "The resource name `screen` is reserved!");
    return;
  }
  if (hashed == vexa::hash32("target")) {
    abort_fiber(vm, "The resource name `target` is reserved!");
    return;
  }
  // Tested only now so that the reserved-name checks also run when the image is bad.
  if (!image.ok) return;
  const ID32 name = slot_name_id(vm, 1);
  if (!r::define_resource(render, name, image.handle))
    abort_fiberf(vm, "the resource name `%s` is already defined", slot_text(vm, 1));
}

void undefine_resource(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  if (slot_hashed_id(vm, 1) == vexa::hash32("screen")) {
    abort_fiber(vm, "The resource name `screen` is reserved!");
    return;
  }
  // Recorded by name, so that the renderer's log of a name not defined shows it.
  if (!r::undefine_resource(render, slot_name_id(vm, 1)))
    abort_fiberf(vm, "the resource name `%s` is not defined", slot_text(vm, 1));
}

// --- render paths -----------------------------------------------------------------------------

// The pass description of a layer list from element s on (58 elements).
void read_pass_desc(const Value* e, uint32_t s, r::LayerTargets& t) {
  // Layout from element s: 0 to 3 reserved, 4 to 43 four color targets of 10, 44 to 50 depth, 51
  // to 57 stencil, so 4 + 40 + 7 + 7 = 58. Nothing is bounds-checked here; the caller must have
  // made sure that the list holds s + 58 elements.
  for (int i = 0; i < 4; ++i) t.reserved[i] = f32_of(e[s + i]);
  for (int a = 0; a < 4; ++a) {
    // With s = 4, color target 2 starts at element 4 + 4 + 20 = 28.
    const Value* c = e + s + 4 + 10 * a;
    r::LayerColorTarget& out = t.color[a];
    // A value that is not a String, such as null, gives target id 0.
    out.target = name_id(c[0]);
    for (int i = 0; i < 4; ++i) out.clear[i] = f32_of(c[1 + i]);
    out.load_action = byte_of(c[5]);
    out.store_action = byte_of(c[6]);
    // The signed limits let negative numbers through, and the cast then wraps them, so -1 is
    // stored as 4294967295.
    out.level = (uint32_t)int_of(c[7], INT32_MIN, INT32_MAX);
    out.layer = (uint32_t)int_of(c[8], INT32_MIN, INT32_MAX);
    out.reserved = (uint32_t)int_of(c[9], INT32_MIN, INT32_MAX);
  }
  const Value* d = e + s + 44;
  t.depth.target = name_id(d[0]);
  t.depth.clear = num(d[1]);
  t.depth.load_action = byte_of(d[2]);
  t.depth.store_action = byte_of(d[3]);
  t.depth.level = (uint32_t)int_of(d[4], INT32_MIN, INT32_MAX);
  t.depth.layer = (uint32_t)int_of(d[5], INT32_MIN, INT32_MAX);
  t.depth.reserved = (uint32_t)int_of(d[6], INT32_MIN, INT32_MAX);
  const Value* st = e + s + 51;
  t.stencil.target = name_id(st[0]);
  // The stencil clear value is an integer, so it keeps its low 32 bits instead of becoming a float
  // like the color clears.
  t.stencil.clear = u32_of(st[1]);
  t.stencil.load_action = byte_of(st[2]);
  t.stencil.store_action = byte_of(st[3]);
  t.stencil.level = (uint32_t)int_of(st[4], INT32_MIN, INT32_MAX);
  t.stencil.layer = (uint32_t)int_of(st[5], INT32_MIN, INT32_MAX);
  t.stencil.reserved = (uint32_t)int_of(st[6], INT32_MIN, INT32_MAX);
}

// Must match the layout that read_pass_desc walks. The length checks are derived from it, so a
// change to one without the other would read past the end of a list.
constexpr uint32_t kPassDescLength = 58;
// The 4 leading elements are label, sort, material and variant key, which makes 62.
constexpr uint32_t kRenderLayerLength = 4 + kPassDescLength;
// One leading element, which makes 59. That element is the sort value in path_update but the
// material in path_add_pass_layer, so the two lists have the same length and are not
// interchangeable.
constexpr uint32_t kPassLayerLength = 1 + kPassDescLength;

void create_path(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  set_made_handle_slot(vm, HandleTag::path, r::create_path(render), "a render path");
}

void destroy_path(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead path = read_path(vm, render, 1, true);
  if (!path.ok) return;
  r::destroy_path(render, path.handle);
}

void valid_path(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead path = read_path(vm, render, 1, false);
  if (!path.ok) return;
  wrenSetSlotBool(vm, 0, r::valid_path(render, path.handle));
}

void path_remove(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead path = read_path(vm, render, 1, true);
  if (!path.ok) return;
  // Hash only, since the layer is being looked up. The methods that add layers use slot_name_id,
  // which records the name.
  r::path_remove(render, path.handle, slot_hashed_id(vm, 2));
}

void path_update(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead path = read_path(vm, render, 1, true);
  if (!path.ok) return;
  ObjList* list = list_at_least(vm, 3, kPassLayerLength, "a render layer update");
  if (!list) return;
  const Value* e = list->elements.data;
  r::RenderLayerDesc desc;
  // Only the sort value and the targets are filled in; the name, material and variant key of
  // `desc` are not read from the list.
  desc.sort = byte_of(e[0]);
  read_pass_desc(e, 1, desc.targets);
  r::path_update(render, path.handle, slot_hashed_id(vm, 2), desc);
}

// A render layer description list: label, sort, layer material, variant key, pass description.
void read_render_layer(const Value* e, bool empty_key_is_0, r::RenderLayerDesc& desc) {
  desc.name = name_id(e[0]);
  desc.sort = byte_of(e[1]);
  desc.material = u32_of(e[2]);
  // The flag matters only for an empty String: with it the key is set to 0 directly, without it
  // the String goes through name_id. A value that is not a String gives 0 either way.
  const bool empty = !IS_STRING(e[3]) || AS_STRING(e[3])->length == 0;
  desc.basis_layer = (empty && empty_key_is_0) ? 0 : name_id(e[3]);
  read_pass_desc(e, 4, desc.targets);
}

void path_add_render_layer(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead path = read_path(vm, render, 1, true);
  if (!path.ok) return;
  ObjList* list = list_at_least(vm, 3, kRenderLayerLength, "a render layer description");
  if (!list) return;
  r::RenderLayerDesc desc;
  read_render_layer(list->elements.data, true, desc);
  // The layer's id comes from slot 2, while `desc.name` is the label from element 0 of the list;
  // the two may differ. Null lists mean that no include or exclude names were given, unlike in
  // path_add_render_layers.
  r::path_add_render_layer(render, path.handle, slot_name_id(vm, 2), desc, nullptr, nullptr);
}

// The registered ids of a List's Strings, in list order.
bool read_name_list(WrenVM* vm, int slot, const char* what, vx::Array<ID32>& out) {
  ObjList* list = list_of(vm, slot);
  if (!list) {
    abort_fiberf(vm, "%s expects a list of names", what);
    return false;
  }
  // An element that is not a String is kept as id 0, not skipped, so positions match the list. An
  // empty list succeeds and adds nothing.
  for (int i = 0; i < list->elements.count; ++i) vx::array::push_back(out, name_id(list->elements.data[i]));
  return true;
}

void path_add_render_layers(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead path = read_path(vm, render, 1, true);
  if (!path.ok) return;
  // Include and exclude names are gathered before the description is checked, so the first bad
  // argument in slot order is the one reported and no layer is added.
  vx::Array<ID32> include(*render->allocator);
  vx::Array<ID32> exclude(*render->allocator);
  if (!read_name_list(vm, 3, "the layer include list", include)) return;
  if (!read_name_list(vm, 4, "the layer exclude list", exclude)) return;
  ObjList* list = list_at_least(vm, 5, kRenderLayerLength, "a render layer description");
  if (!list) return;
  r::RenderLayerDesc desc;
  read_render_layer(list->elements.data, false, desc);
  // Both arrays are locals that end with this method, so the pointers must not be used after the
  // call returns.
  r::path_add_render_layer(render, path.handle, slot_name_id(vm, 2), desc, &include, &exclude);
}

void path_add_pass_layer(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead path = read_path(vm, render, 1, true);
  if (!path.ok) return;
  ObjList* list = list_at_least(vm, 3, kPassLayerLength, "a pass layer description");
  if (!list) return;
  const Value* e = list->elements.data;
  r::PassLayerDesc desc;
  // One name serves as both the description's name and the layer id; this list has no label
  // element of its own.
  desc.name = slot_name_id(vm, 2);
  desc.material = u32_of(e[0]);
  read_pass_desc(e, 1, desc.targets);
  r::path_add_pass_layer(render, path.handle, desc.name, desc);
}

void path_add_compute_layer(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  const HandleRead path = read_path(vm, render, 1, true);
  ObjList* size = list_of(vm, 4);
  // A bad path does not return at once, so the size argument is checked as well; `ok` gathers both
  // results.
  bool ok = path.ok;
  if (!size) {
    abort_fiber(vm, "float3 expected a list as input");
    ok = false;
  } else if (size->elements.count < 2) {
    abort_fiber(vm, "float3 arguments require at least 2 elements (x,y,?z)");
    ok = false;
  }
  if (!ok) return;
  ObjList* bindings = list_of(vm, 5);
  if (!bindings) {
    abort_fiber(vm, "compute input bindings expect a list");
    return;
  }
  // Each binding takes 4 elements, and the division drops an incomplete last group: 10 elements
  // give 2 bindings and the last 2 elements are ignored.
  const uint32_t groups = (uint32_t)bindings->elements.count / 4;
  // This limit keeps the loop below inside `desc.overrides`, so it has to come before any binding
  // is written.
  if (groups > r::kMaxComputeOverrides) {
    abort_fiberf(vm, "a compute layer takes at most %u input bindings, got %u", r::kMaxComputeOverrides, groups);
    return;
  }
  r::ComputeLayerDesc desc;
  desc.reserved = 0;
  // The label in slot 3 is also the id under which the layer is added; slot 2 names the compute
  // program.
  desc.label = slot_name_id(vm, 3);
  desc.compute = slot_name_id(vm, 2);
  const Value* d = size->elements.data;
  desc.groups_x = (uint32_t)int_of(d[0], INT32_MIN, INT32_MAX);
  desc.groups_y = (uint32_t)int_of(d[1], INT32_MIN, INT32_MAX);
  // A two-element size leaves z at 0, not 1: [8, 8] is passed on as 8, 8, 0.
  desc.groups_z = size->elements.count >= 3 ? (uint32_t)int_of(d[2], INT32_MIN, INT32_MAX) : 0;
  desc.override_count = groups;
  const Value* b = bindings->elements.data;
  for (uint32_t g = 0; g < groups; ++g) {
    r::ComputeInputOverride& o = desc.overrides[g];
    // In list order a group is word, type, name, buffer, so type is element 1 and word element 0.
    // For g = 1 the group covers elements 4 to 7.
    o.type = name_id(b[4 * g + 1]);
    o.word = name_id(b[4 * g]);
    o.name = name_id(b[4 * g + 2]);
    o.buffer = (uint32_t)int_of(b[4 * g + 3], INT32_MIN, INT32_MAX);
  }
  r::path_add_compute_layer(render, path.handle, desc.label, desc);
}

// --- submissions ------------------------------------------------------------------------------

// out = a x b for column-major 4x4 matrices.
void mat4_mul(const float a[16], const float b[16], float out[16]) {
  // Element (row, c) is stored at c * 4 + row. For example, out[13] is a[1]*b[12] + a[5]*b[13] +
  // a[9]*b[14] + a[13]*b[15]. `out` must not be the same array as `a` or `b`, because it is
  // written while they are still being read.
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[c * 4 + k];
      out[c * 4 + row] = sum;
    }
}

// The inverse of a 4x4 matrix (cofactors over the determinant); false when singular.
bool mat4_inverse(const float m[16], float out[16]) {
  // Holds the adjugate, not yet divided by the determinant, in double to limit rounding in the
  // products. `out` is written only once all of it is known, so a false return leaves `out`
  // untouched. The formula holds for row-major and column-major storage alike, since the inverse
  // of a transpose is the transpose of the inverse.
  double inv[16];
  inv[0] = (double)m[5] * m[10] * m[15] - (double)m[5] * m[11] * m[14] - (double)m[9] * m[6] * m[15] +
           (double)m[9] * m[7] * m[14] + (double)m[13] * m[6] * m[11] - (double)m[13] * m[7] * m[10];
  inv[4] = -(double)m[4] * m[10] * m[15] + (double)m[4] * m[11] * m[14] + (double)m[8] * m[6] * m[15] -
           (double)m[8] * m[7] * m[14] - (double)m[12] * m[6] * m[11] + (double)m[12] * m[7] * m[10];
  inv[8] = (double)m[4] * m[9] * m[15] - (double)m[4] * m[11] * m[13] - (double)m[8] * m[5] * m[15] +
           (double)m[8] * m[7] * m[13] + (double)m[12] * m[5] * m[11] - (double)m[12] * m[7] * m[9];
  inv[12] = -(double)m[4] * m[9] * m[14] + (double)m[4] * m[10] * m[13] + (double)m[8] * m[5] * m[14] -
            (double)m[8] * m[6] * m[13] - (double)m[12] * m[5] * m[10] + (double)m[12] * m[6] * m[9];
  inv[1] = -(double)m[1] * m[10] * m[15] + (double)m[1] * m[11] * m[14] + (double)m[9] * m[2] * m[15] -
           (double)m[9] * m[3] * m[14] - (double)m[13] * m[2] * m[11] + (double)m[13] * m[3] * m[10];
  inv[5] = (double)m[0] * m[10] * m[15] - (double)m[0] * m[11] * m[14] - (double)m[8] * m[2] * m[15] +
           (double)m[8] * m[3] * m[14] + (double)m[12] * m[2] * m[11] - (double)m[12] * m[3] * m[10];
  inv[9] = -(double)m[0] * m[9] * m[15] + (double)m[0] * m[11] * m[13] + (double)m[8] * m[1] * m[15] -
           (double)m[8] * m[3] * m[13] - (double)m[12] * m[1] * m[11] + (double)m[12] * m[3] * m[9];
  inv[13] = (double)m[0] * m[9] * m[14] - (double)m[0] * m[10] * m[13] - (double)m[8] * m[1] * m[14] +
            (double)m[8] * m[2] * m[13] + (double)m[12] * m[1] * m[10] - (double)m[12] * m[2] * m[9];
  inv[2] = (double)m[1] * m[6] * m[15] - (double)m[1] * m[7] * m[14] - (double)m[5] * m[2] * m[15] +
           (double)m[5] * m[3] * m[14] + (double)m[13] * m[2] * m[7] - (double)m[13] * m[3] * m[6];
  inv[6] = -(double)m[0] * m[6] * m[15] + (double)m[0] * m[7] * m[14] + (double)m[4] * m[2] * m[15] -
           (double)m[4] * m[3] * m[14] - (double)m[12] * m[2] * m[7] + (double)m[12] * m[3] * m[6];
  inv[10] = (double)m[0] * m[5] * m[15] - (double)m[0] * m[7] * m[13] - (double)m[4] * m[1] * m[15] +
            (double)m[4] * m[3] * m[13] + (double)m[12] * m[1] * m[7] - (double)m[12] * m[3] * m[5];
  inv[14] = -(double)m[0] * m[5] * m[14] + (double)m[0] * m[6] * m[13] + (double)m[4] * m[1] * m[14] -
            (double)m[4] * m[2] * m[13] - (double)m[12] * m[1] * m[6] + (double)m[12] * m[2] * m[5];
  inv[3] = -(double)m[1] * m[6] * m[11] + (double)m[1] * m[7] * m[10] + (double)m[5] * m[2] * m[11] -
           (double)m[5] * m[3] * m[10] - (double)m[9] * m[2] * m[7] + (double)m[9] * m[3] * m[6];
  inv[7] = (double)m[0] * m[6] * m[11] - (double)m[0] * m[7] * m[10] - (double)m[4] * m[2] * m[11] +
           (double)m[4] * m[3] * m[10] + (double)m[8] * m[2] * m[7] - (double)m[8] * m[3] * m[6];
  inv[11] = -(double)m[0] * m[5] * m[11] + (double)m[0] * m[7] * m[9] + (double)m[4] * m[1] * m[11] -
            (double)m[4] * m[3] * m[9] - (double)m[8] * m[1] * m[7] + (double)m[8] * m[3] * m[5];
  inv[15] = (double)m[0] * m[5] * m[10] - (double)m[0] * m[6] * m[9] - (double)m[4] * m[1] * m[10] +
            (double)m[4] * m[2] * m[9] + (double)m[8] * m[1] * m[6] - (double)m[8] * m[2] * m[5];
  // Expands along m[0] to m[3], reusing cofactors already computed. A uniform scale by 2 with
  // m[15] = 1 gives inv[0] = 4 and det = 8, so out[0] = 0.5.
  const double det = (double)m[0] * inv[0] + (double)m[1] * inv[4] + (double)m[2] * inv[8] + (double)m[3] * inv[12];
  // Only an exact zero counts as singular; there is no tolerance, so a nearly flat matrix passes
  // and gives very large entries. The finite test rejects input whose NaN or infinity reaches the
  // determinant.
  if (det == 0.0 || !std::isfinite(det)) return false;
  for (int i = 0; i < 16; ++i) out[i] = (float)(inv[i] / det);
  return true;
}

// Reads the six submission arguments into a view; false after an abort.
bool read_submission(WrenVM* vm, Render* render, uint32_t& set, uint32_t& path, r::RenderView& view) {
  // Slots are 1 set, 2 path, 3 target name, 4 rectangle, 5 projection, 6 camera transform. Both
  // handles are read before either is tested.
  const HandleRead s = read_set(vm, render, 1, true);
  const HandleRead p = read_path(vm, render, 2, true);
  const float fallback[4] = {0, 0, 0, 1};
  // float4_slot stands first in the condition so that the rectangle is read and checked even when
  // a handle was bad.
  bool ok = float4_slot(vm, 4, view.rect, fallback) && s.ok && p.ok;
  if (!ok) return false;
  FloatsView proj{}, camera{};
  if (!floats_at_least(vm, 5, 16, "the projection", proj)) return false;
  if (!floats_at_least(vm, 6, 16, "the camera transform", camera)) return false;
  std::memcpy(view.proj, proj.data, sizeof view.proj);
  // The script passes the camera's placement in the world, and the view matrix is its inverse: a
  // camera moved by 5 along z gives a view that moves the world by -5. A zero scale on an axis has
  // no inverse and ends here.
  if (!mat4_inverse(camera.data, view.view)) {
    abort_fiber(vm, "the camera transform has no inverse");
    return false;
  }
  // Projection times view, in that order, so a column vector goes through the view first. It needs
  // both matrices in place, and writes to a third array as mat4_mul requires.
  mat4_mul(view.proj, view.view, view.view_proj);
  view.target = slot_hashed_id(vm, 3);
  // The handles are handed out only after all the checks, so on false the caller's `set` and
  // `path` keep their values.
  set = s.handle;
  path = p.handle;
  return true;
}

void submit(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  uint32_t set = 0, path = 0;
  r::RenderView view;
  if (!read_submission(vm, render, set, path, view)) return;
  // Arguments and checks are the same as in submit_now; the two differ only in the renderer call
  // at the end.
  r::submit(render, set, path, view);
}

void submit_now(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  uint32_t set = 0, path = 0;
  r::RenderView view;
  if (!read_submission(vm, render, set, path, view)) return;
  r::submit_now(render, set, path, view);
}

// --- window ----------------------------------------------------------------------------------

void window_w(WrenVM* vm) {
  // The query fills both sizes at once and each binding returns one of them. Starting from 0 keeps
  // the result defined even if nothing is written.
  int w = 0, h = 0;
  vexa::runtime::sdl::window_size(&w, &h);
  wrenSetSlotDouble(vm, 0, w);
}
void window_h(WrenVM* vm) {
  int w = 0, h = 0;
  vexa::runtime::sdl::window_size(&w, &h);
  wrenSetSlotDouble(vm, 0, h);
}
void drawable_w(WrenVM* vm) {
  int w = 0, h = 0;
  vexa::runtime::sdl::drawable_size(&w, &h);
  wrenSetSlotDouble(vm, 0, w);
}
void drawable_h(WrenVM* vm) {
  int w = 0, h = 0;
  vexa::runtime::sdl::drawable_size(&w, &h);
  wrenSetSlotDouble(vm, 0, h);
}
void drawable_ratio(WrenVM* vm) { wrenSetSlotDouble(vm, 0, vexa::runtime::sdl::drawable_ratio()); }
void window_state(WrenVM* vm) { wrenSetSlotDouble(vm, 0, vexa::runtime::sdl::window_state()); }
void window_focus(WrenVM*) { vexa::runtime::sdl::window_focus(); }
// Only `true` is passed on as true; any other argument, including 1, arrives as false.
void window_hide(WrenVM* vm) { vexa::runtime::sdl::window_hide(is_true(vm->apiStack[1])); }

// Each key must match the signature of the foreign method declared in the script, with one
// underscore per argument. Arguments start at slot 1, so the six of `submit_` are slots 1 to 6,
// and slot 0 takes the result.
const MethodEntry kRenderCore[] = {
    {"create_set()", create_set},
    {"destroy_set(_)", destroy_set},
    {"valid_set(_)", valid_set},
    {"set_add(_,_)", set_add},
    {"set_remove(_,_)", set_remove},
    {"set_get_geometry(_,_)", set_get_geometry},
    {"set_get_count(_)", set_get_count},
    {"define_resource(_,_)", define_resource},
    {"undefine_resource(_)", undefine_resource},
    {"resource_get_image(_)", resource_get_image_binding},
    {"create_path()", create_path},
    {"destroy_path(_)", destroy_path},
    {"valid_path(_)", valid_path},
    {"path_remove(_,_)", path_remove},
    {"path_update_(_,_,_)", path_update},
    {"path_add_render_layer_(_,_,_)", path_add_render_layer},
    {"path_add_render_layers_(_,_,_,_,_)", path_add_render_layers},
    {"path_add_pass_layer_(_,_,_)", path_add_pass_layer},
    {"path_add_compute_layer_(_,_,_,_,_)", path_add_compute_layer},
    {"submit_(_,_,_,_,_,_)", submit},
    {"submit_now_(_,_,_,_,_,_)", submit_now},
    {"window_w()", window_w},
    {"window_h()", window_h},
    {"drawable_w()", drawable_w},
    {"drawable_h()", drawable_h},
    {"drawable_ratio()", drawable_ratio},
    {"window_state()", window_state},
    {"window_focus()", window_focus},
    {"window_hide(_)", window_hide},
};

// strcmp needs two real strings; bind_method rejects null names before it gets here.
bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

}  // namespace

void resource_get_image_binding(WrenVM* vm) {
  Render* render = renderer(vm);
  if (!render) return;
  // Looks the name up by hash without recording it, and tags the result as an image so that the
  // script can pass it to define_resource.
  set_handle_slot(vm, 0, HandleTag::image, r::resource_get_image(render, slot_hashed_id(vm, 1)));
}

WrenForeignMethodFn bind_render_core(const char* signature) {
  // The length comes from the array itself, so a new entry in the table needs no change here.
  return find_method(kRenderCore, (int)(sizeof kRenderCore / sizeof kRenderCore[0]), signature);
}

WrenForeignMethodFn bind_method(WrenVM*, const char* module, const char* class_name, bool, const char* signature) {
  if (!module || !class_name || !signature) return nullptr;
  // Only Font is tied to a module name. The classes below match by class name alone, whichever
  // module declares them.
  if (is(module, "vexa: render/font") && is(class_name, "Font")) return bind_font(signature);
  if (is(class_name, "Geometry")) return bind_geometry(signature);
  if (is(class_name, "InputBuffer")) return bind_input_buffer(signature);
  if (is(class_name, "Material")) return bind_material(signature);
  if (is(class_name, "MaterialInputBlock")) return bind_material_input_block(signature);
  if (is(class_name, "Atlas")) return bind_atlas(signature);
  if (is(class_name, "Image")) return bind_image(signature);
  if (is(class_name, "Render")) {
    // The core table is tried first, so a signature present in both places resolves to the core
    // method; the buffer methods see only what the core table does not have.
    if (WrenForeignMethodFn fn = bind_render_core(signature)) return fn;
    return bind_render_buffers(signature);
  }
  // Null tells Wren that no method was found, which it reports as an error when the class is
  // defined.
  return nullptr;
}

}  // namespace vexa::script::render
