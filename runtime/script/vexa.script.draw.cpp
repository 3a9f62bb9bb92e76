// The engine half of "vexa: draw": argument readers (context and other
// handles by tag, numbers, float2/3/4 lists, style lists, point lists, fonts)
// and one binding per method over the draw contexts of the renderer.
//
// Every reader aborts the fiber with its message and answers false; a binding
// then returns at once without drawing, creating or returning anything. A
// context must carry its tag and still be live. Lists are read straight from
// the VM's list storage; point lists are gathered on the scratch allocator.
#include "script/vexa.script.draw.h"

#include <cstring>

#include "render/vexa.draw.h"
#include "render/vexa.render.h"
#include "render/vexa.render.text.h"
#include "assets/vexa.assets.h"
#include "script/vexa.script.args.h"
#include "script/vexa.script.handles.h"
#include "script/vexa.script.internal.h"
#include "vexa.names.h"
#include "vexa.number.h"
#include "vexa.runtime.h"
#include "vx/memory.h"
#include "world/vexa.world.h"

namespace vexa::script::draw {

namespace {

namespace rd = vexa::render::draw;
using rd::Point3;
using rd::Style;

// Lets scripts build draw contexts, fill them with shapes, text and images, and commit them. The
// VM asks bind_method for a signature, kTable gives the binding, and the binding finds its
// arguments in the VM slots, the first in slot 1 and a result in slot 0. A drawing binding reads
// its context first, then the other arguments, and calls the renderer only once the readers have
// succeeded, so a refused argument leaves the context as it was. The bindings keep no state of
// their own between calls: contexts live in the renderer and scripts hold tagged handles to them.
vexa::render::Render* renderer() { return vexa::runtime::game::render; }

// --- readers ----------------------------------------------------------------------

// A live context from `slot`.
bool read_context(WrenVM* vm, int slot, u32& out) {
  const HandleRead h = read_handle_strict(vm, slot, HandleTag::context, "invalid context");
  if (!h.ok) return false;
  if (!rd::valid(h.handle)) {
    abort_fiber(vm, "invalid context: it was destroyed or never made");
    return false;
  }
  out = h.handle;
  return true;
}

// Numbers, integers, booleans and float vectors come from the shared readers
// (vexa.script.args.h); a float3 becomes a drawing point.
bool read_float3(WrenVM* vm, int slot, Point3& out) {
  float v[3];
  if (!args::float3(vm, slot, v)) return false;
  out = Point3{v[0], v[1], v[2]};
  return true;
}

// A number truncated toward zero of which the low byte is kept.
u8 low_byte(double value) { return (u8)(u64)vexa::clamp_to_integer(value, INT64_MIN, INT64_MAX, 0); }

// Reads the two alignments of text. Only the type is checked here; an out-of-range number is
// folded to its low byte and not refused. `what` opens the error message.
bool read_byte(WrenVM* vm, int slot, const char* what, u8& out) {
  const Value v = vm->apiStack[slot];
  // AS_NUM reinterprets the value's bits without checking them, so the type test has to come
  // first.
  if (!IS_NUM(v)) {
    abort_fiberf(vm, "%s must be a number", what);
    return false;
  }
  out = low_byte(AS_NUM(v));
  return true;
}

// Gives the bindings above style_from_list's definition a short reader named like the others; the
// parsing itself is shared with other modules.
bool read_style(WrenVM* vm, int slot, Style& out) { return style_from_list(vm, slot, out); }

// A list of points, each a list of 2 or more numbers (z = 0 for two).
bool read_points(WrenVM* vm, int slot, vx::Array<Point3>& out) {
  const Value v = vm->apiStack[slot];
  if (!IS_LIST(v)) {
    abort_fiber(vm, "a path must be a List of points");
    return false;
  }
  const ObjList* list = AS_LIST(v);
  // Reserving the full count up front spares the array from growing while the points are pushed.
  vx::array::reserve(out, (u32)list->elements.count);
  for (int i = 0; i < list->elements.count; ++i) {
    const Value p = list->elements.data[i];
    // The IS_LIST test must stay on the left: AS_LIST on a value that is not a list would read
    // foreign memory. The index in the message counts from 0.
    if (!IS_LIST(p) || AS_LIST(p)->elements.count < 2) {
      abort_fiberf(vm, "path point %d must be a list of at least 2 numbers (x,y,?z)", i);
      return false;
    }
    const ObjList* point = AS_LIST(p);
    // Caps the copy at x, y and z. Elements past the third are neither read nor checked, so a
    // non-number there does not abort.
    const int n = point->elements.count < 3 ? point->elements.count : 3;
    f32 xyz[3] = {0, 0, 0};
    for (int k = 0; k < n; ++k) {
      const Value e = point->elements.data[k];
      if (!IS_NUM(e)) {
        abort_fiberf(vm, "path point %d must be a list of at least 2 numbers (x,y,?z)", i);
        return false;
      }
      xyz[k] = (f32)AS_NUM(e);
    }
    vx::array::push_back(out, Point3{xyz[0], xyz[1], xyz[2]});
  }
  return true;
}

// A font: its handle number, or the asset id of a font as a string; a zero or
// dead font aborts with "invalid font! ..." naming the font asked for.
bool read_font(WrenVM* vm, int slot, u32& out) {
  const Value v = vm->apiStack[slot];
  u32 font = 0;
  if (IS_NUM(v)) {
    int64_t n = 0;
    // A number that to_integer turns down, such as -1, leaves `font` at 0 instead of being cast to
    // some other handle.
    if (vexa::to_integer(AS_NUM(v), 0, UINT32_MAX, n) == vexa::IntegerCheck::ok) font = (u32)n;
  } else if (IS_STRING(v)) {
    font = vexa::assets::get_handle(vexa::render::kTypeFont, vexa::hash32(AS_CSTRING(v)));
  }
  if (font == 0 || !vexa::render::valid_font(renderer(), font)) {
    abort_invalid_font(vm, slot);
    return false;
  }
  out = font;
  return true;
}

// The renderer must exist for anything that makes renderer objects.
bool have_renderer(WrenVM* vm) {
  if (renderer() && rd::initialized()) return true;
  abort_fiber(vm, "drawing needs the game's renderer, which is not running");
  return false;
}

// --- context methods --------------------------------------------------------------

// The render set of "create": a number tagged as a render set, still live.
bool read_render_set(WrenVM* vm, u32& out) {
  // Tested separately so that passing the wrong kind of value gets a message saying what was
  // expected, while a number with the wrong tag gets "invalid render set".
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) {
    abort_fiber(vm, "expected a RenderSet to create a Draw context!");
    return false;
  }
  const HandleRead h = read_handle_strict(vm, 1, HandleTag::render_set, "invalid render set");
  if (!h.ok) return false;
  if (!have_renderer(vm)) return false;
  if (!vexa::render::valid_set(renderer(), h.handle)) {
    abort_fiber(vm, "invalid render set: it was destroyed or never made");
    return false;
  }
  out = h.handle;
  return true;
}

void create(WrenVM* vm) {
  u32 set = 0;
  if (!read_render_set(vm, set)) return;
  set_made_handle_slot(vm, HandleTag::context, rd::create_default(renderer(), set), "a draw context");
}

// Like create, but with three material basis names from slots 2 to 4, passed on in that order as
// hashed ids.
void create_with_bases(WrenVM* vm) {
  u32 set = 0;
  if (!read_render_set(vm, set)) return;
  ID32 bases[3];
  for (int i = 0; i < 3; ++i) {
    // wrenGetSlotString requires a string in the slot, so the type is tested first. A wrong type
    // in any of the three aborts before a context is made.
    if (wrenGetSlotType(vm, 2 + i) != WREN_TYPE_STRING) {
      abort_fiber(vm, "material basis names must be Strings");
      return;
    }
    bases[i] = vexa::id32(wrenGetSlotString(vm, 2 + i));
  }
  set_made_handle_slot(vm, HandleTag::context, rd::create(renderer(), set, bases[0], bases[1], bases[2]),
                       "a draw context");
}

// Goes through read_context, so destroying a context that is no longer live aborts the fiber
// instead of passing silently.
void destroy(WrenVM* vm) {
  u32 ctx = 0;
  if (!read_context(vm, 1, ctx)) return;
  rd::destroy(ctx);
}

// The query that tolerates dead contexts, which is why it does not use read_context. A value that
// is not a number gives false, and so does a context handle that is no longer live; a number
// refused by the tag check still aborts.
void valid(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) {
    wrenSetSlotBool(vm, 0, false);
    return;
  }
  const HandleRead h = read_handle_strict(vm, 1, HandleTag::context, "invalid context");
  if (!h.ok) return;
  wrenSetSlotBool(vm, 0, rd::valid(h.handle));
}

void clear(WrenVM* vm) {
  u32 ctx = 0;
  if (!read_context(vm, 1, ctx)) return;
  rd::clear(ctx);
}

// The type test comes before read_context only to give a value that is not a number its own
// message; tag and liveness are then checked as elsewhere.
void commit(WrenVM* vm) {
  if (wrenGetSlotType(vm, 1) != WREN_TYPE_NUM) {
    abort_fiber(vm, "invalid draw context?");
    return;
  }
  u32 ctx = 0;
  if (!read_context(vm, 1, ctx)) return;
  rd::commit(ctx);
}

// Hands the context's geometry back in slot 0 under the geo tag, so the result cannot be passed
// where a context is expected.
void get_geometry(WrenVM* vm) {
  u32 ctx = 0;
  if (!read_context(vm, 1, ctx)) return;
  set_handle_slot(vm, 0, HandleTag::geo, rd::get_geometry(ctx));
}

// --- drawing methods --------------------------------------------------------------

// x, y, z, width, height, angle from slots 2 to 7.
struct Box {
  f32 x, y, z, width, height, angle;
};
// The && chain stops at the first bad slot, so one message names one argument. After a failure `b`
// may be partly filled.
bool read_box(WrenVM* vm, Box& b) {
  return args::number(vm, 2, "x", b.x) && args::number(vm, 3, "y", b.y) && args::number(vm, 4, "z", b.z) &&
         args::number(vm, 5, "width", b.width) && args::number(vm, 6, "height", b.height) &&
         args::number(vm, 7, "angle", b.angle);
}

// The arguments are read in slot order and || stops at the first failure, so a call with several
// bad arguments reports the leftmost. The drawing bindings below mostly follow this pattern.
void rect(WrenVM* vm) {
  u32 ctx = 0;
  Box b{};
  Style style;
  if (!read_context(vm, 1, ctx) || !read_box(vm, b) || !read_style(vm, 8, style)) return;
  rd::rect(ctx, b.x, b.y, b.z, b.width, b.height, b.angle, style);
}

void rect_detailed(WrenVM* vm) {
  u32 ctx = 0;
  Box b{};
  // Left uninitialized on purpose of order: both arrays are filled by float4 before the draw call,
  // which is reached only when each reader succeeded.
  f32 radii[4], smooth[4];
  Style style;
  if (!read_context(vm, 1, ctx) || !read_box(vm, b) || !args::float4(vm, 8, radii) || !args::float4(vm, 9, smooth) ||
      !read_style(vm, 10, style))
    return;
  rd::rect_detailed(ctx, b.x, b.y, b.z, b.width, b.height, b.angle, radii, smooth, style);
}

// Takes the same slots as rect_detailed up to 9, but slot 10 is a plain four-number color instead
// of a style list.
void quad_detailed(WrenVM* vm) {
  u32 ctx = 0;
  Box b{};
  f32 radii[4], smooth[4], color[4];
  if (!read_context(vm, 1, ctx) || !read_box(vm, b) || !args::float4(vm, 8, radii) || !args::float4(vm, 9, smooth) ||
      !args::float4(vm, 10, color))
    return;
  rd::quad_detailed(ctx, b.x, b.y, b.z, b.width, b.height, b.angle, radii, smooth, color);
}

void quad(WrenVM* vm) {
  u32 ctx = 0;
  Box b{};
  f32 color[4];
  if (!read_context(vm, 1, ctx) || !read_box(vm, b) || !args::float4(vm, 8, color)) return;
  rd::quad(ctx, b.x, b.y, b.z, b.width, b.height, b.angle, color);
}

// Centre x, y, z and radii x, y from slots 2 to 6.
bool read_centre_radii(WrenVM* vm, Point3& centre, f32& rx, f32& ry) {
  return args::number(vm, 2, "x", centre.x) && args::number(vm, 3, "y", centre.y) &&
         args::number(vm, 4, "z", centre.z) && args::number(vm, 5, "radius x", rx) &&
         args::number(vm, 6, "radius y", ry);
}

void ngon(WrenVM* vm) {
  u32 ctx = 0;
  Point3 c;
  f32 rx = 0, ry = 0, start = 0;
  i32 sides = 0;
  Style style;
  if (!read_context(vm, 1, ctx) || !read_centre_radii(vm, c, rx, ry) || !args::int32(vm, 7, "sides", sides) ||
      !args::number(vm, 8, "start angle", start) || !read_style(vm, 9, style))
    return;
  rd::ngon(ctx, c, rx, ry, sides, start, style);
}

// The counterpart of ngon that takes a color in slot 9 where ngon takes a style.
void ngon_solid(WrenVM* vm) {
  u32 ctx = 0;
  Point3 c;
  f32 rx = 0, ry = 0, start = 0, color[4];
  i32 sides = 0;
  if (!read_context(vm, 1, ctx) || !read_centre_radii(vm, c, rx, ry) || !args::int32(vm, 7, "sides", sides) ||
      !args::number(vm, 8, "start angle", start) || !args::float4(vm, 9, color))
    return;
  rd::ngon_solid(ctx, c, rx, ry, sides, start, color);
}

// Slots 7 to 9, following read_centre_radii. ring and circle share it and differ only in slot 10:
// a style for ring, a color for circle.
bool read_arc(WrenVM* vm, f32& start, f32& end, i32& smoothness) {
  return args::number(vm, 7, "start angle", start) && args::number(vm, 8, "end angle", end) &&
         args::int32(vm, 9, "smoothness", smoothness);
}

void ring(WrenVM* vm) {
  u32 ctx = 0;
  Point3 c;
  f32 rx = 0, ry = 0, start = 0, end = 0;
  i32 smoothness = 0;
  Style style;
  if (!read_context(vm, 1, ctx) || !read_centre_radii(vm, c, rx, ry) || !read_arc(vm, start, end, smoothness) ||
      !read_style(vm, 10, style))
    return;
  rd::ring(ctx, c, rx, ry, start, end, smoothness, style);  // an arc too short to stroke is skipped
}

void circle(WrenVM* vm) {
  u32 ctx = 0;
  Point3 c;
  f32 rx = 0, ry = 0, start = 0, end = 0, color[4];
  i32 smoothness = 0;
  if (!read_context(vm, 1, ctx) || !read_centre_radii(vm, c, rx, ry) || !read_arc(vm, start, end, smoothness) ||
      !args::float4(vm, 10, color))
    return;
  rd::circle(ctx, c, rx, ry, start, end, smoothness, color);
}

// One z in slot 6 serves both ends, so the line stays in a plane of constant z; line3D takes two
// full points instead.
void line(WrenVM* vm) {
  u32 ctx = 0;
  f32 x0 = 0, y0 = 0, x1 = 0, y1 = 0, z = 0;
  Style style;
  if (!read_context(vm, 1, ctx) || !args::number(vm, 2, "x0", x0) || !args::number(vm, 3, "y0", y0) ||
      !args::number(vm, 4, "x1", x1) || !args::number(vm, 5, "y1", y1) || !args::number(vm, 6, "z", z) ||
      !read_style(vm, 7, style))
    return;
  rd::line(ctx, {x0, y0, z}, {x1, y1, z}, style);
}

void path(WrenVM* vm) {
  u32 ctx = 0;
  // Declared before the array on purpose of lifetime: locals are destroyed in reverse order, so
  // the array gives its memory back while its allocator still exists.
  vx::TempAllocator<1024> temp;
  vx::Array<Point3> points(temp);
  Style style;
  bool closed = false;
  if (!read_context(vm, 1, ctx) || !read_points(vm, 2, points) || !read_style(vm, 3, style) ||
      !args::boolean(vm, 4, "closed", closed))
    return;
  // These checks run after all arguments are read, and the count rules come before path_strokable,
  // so a path that is too short is reported as such. One point fails either way; two points pass
  // only when the path is open.
  if (points.size < 2) return abort_fiber(vm, "a path requires a minimum of 2 points");
  if (points.size == 2 && closed) return abort_fiber(vm, "a closed path requires a minimum of 3 points (a triangle)");
  if (!rd::path_strokable(points.data, points.size, closed))
    return abort_fiber(vm, "a closed path must end where it starts (its first and last points differ)");
  rd::path(ctx, points.data, points.size, style, closed);
}

void path3D(WrenVM* vm) {
  u32 ctx = 0;
  if (!read_context(vm, 1, ctx)) return;
  // Checked here, ahead of read_points, so that the message can name the class of the value found.
  // read_points then still checks each point.
  const Value v = vm->apiStack[2];
  if (!IS_LIST(v)) {
    abort_fiberf(vm, "path must be a List of Vec, found \"%s\" instead", wrenGetClass(vm, v)->name->value);
    return;
  }
  vx::TempAllocator<1024> temp;
  vx::Array<Point3> points(temp);
  Style style;
  bool closed = false;
  if (!read_points(vm, 2, points) || !read_style(vm, 3, style) || !args::boolean(vm, 4, "closed", closed)) return;
  // The same count rules as in path; the path_strokable test is not applied here.
  if (points.size < 2) return abort_fiber(vm, "a path requires a minimum of 2 points");
  if (points.size == 2 && closed) return abort_fiber(vm, "a closed path requires a minimum of 3 points (a triangle)");
  rd::path3D(ctx, points.data, points.size, style, closed);
}

void line3D(WrenVM* vm) {
  u32 ctx = 0;
  Point3 a, b;
  Style style;
  if (!read_context(vm, 1, ctx) || !read_float3(vm, 2, a) || !read_float3(vm, 3, b) || !read_style(vm, 4, style))
    return;
  rd::line3D(ctx, a, b, style);
}

// Reads twelve arguments and returns a text handle in slot 0. The string in slot 7 is checked
// between the numeric readers, so errors still come out in slot order.
void text(WrenVM* vm) {
  u32 ctx = 0, font = 0;
  f32 x = 0, y = 0, z = 0, width = 0, height = 0, size = 0, color[4];
  u8 align = 0, valign = 0;
  if (!read_context(vm, 1, ctx) || !args::number(vm, 2, "x", x) || !args::number(vm, 3, "y", y) ||
      !args::number(vm, 4, "z", z) || !args::number(vm, 5, "width", width) || !args::number(vm, 6, "height", height))
    return;
  if (wrenGetSlotType(vm, 7) != WREN_TYPE_STRING) return abort_fiber(vm, "text must be a String");
  size_t length = 0;
  // The pointer refers to the VM's own string. It is used only within this call, while the
  // argument still sits in its slot.
  const char* string = wrenGetSlotBytes(vm, 7, &length);
  if (!args::text_length(vm, length)) return;
  if (!args::number(vm, 8, "size", size) || !read_font(vm, 9, font) || !args::float4(vm, 10, color) ||
      !read_byte(vm, 11, "horizontal alignment", align) || !read_byte(vm, 12, "vertical alignment", valign))
    return;
  // x and y share one array with the size, while z travels separately.
  const f32 bounds[4] = {x, y, width, height};
  const u32 t = rd::text(ctx, bounds, z, string, size, font, color, align, valign, -1, 0, 0, 0);
  set_handle_slot(vm, 0, HandleTag::text, t);
}

void image(WrenVM* vm) {
  u32 ctx = 0;
  Box b{};
  f32 color[4], uv[4];
  if (!read_context(vm, 1, ctx) || !read_box(vm, b) || !args::float4(vm, 8, color) || !args::float4(vm, 9, uv)) return;
  // Unlike the context, the material may be 0, so this uses the reader that accepts it. A number
  // it refuses aborts before the draw call.
  const HandleRead material = read_handle_strict_or_0(vm, 10, HandleTag::mat, "invalid material");
  if (!material.ok) return;
  // Material 0 or a material that is gone: the quad is skipped (and logged).
  rd::image(ctx, b.x, b.y, b.z, b.width, b.height, b.angle, color, uv, material.handle);
}

// Draws the view volume of an entity's camera. The entity is fully checked before the style is
// read, so entity errors are reported first.
void camera(WrenVM* vm) {
  u32 ctx = 0;
  if (!read_context(vm, 1, ctx)) return;
  const HandleRead entity = read_handle_lenient(vm, 2, HandleTag::entity, "invalid entity");
  if (!entity.ok) return;
  const u32 e = entity.handle;
  // The world is looked up only when a universe exists. The result is not judged until the entity
  // has been found alive, so a destroyed entity is reported as such and not as an invalid world.
  const vexa::world::World w = vexa::world::universe() ? vexa::world::entity_get_world(e) : 0;
  if (!vexa::world::universe() || !vexa::world::entity_handle_alive(e))
    return abort_fiberf(vm, "invalid or destroyed entity `%u` for arg `%s`!", e, "entity");
  if (w == 0) return abort_fiberf(vm, "world `%u` is an invalid world?!", 0u);
  const vexa::world::WorldData* data = vexa::world::world_find(w);
  // `data` may be null, so it is tested before _cameras is touched; both cases give the same
  // message.
  if (!data || !data->_cameras.has(e)) return abort_fiberf(vm, "entity `%u` has no camera", e);
  Style style;
  if (!read_style(vm, 3, style)) return;
  vx::Array<vexa::world::Vec3> corners(vx::memory::default_scratch_allocator());
  vx::array::reserve(corners, 8);
  // The copy below reads exactly eight corners, so any other count has to stop here. This exit
  // draws nothing and does not abort, so the script carries on.
  if (!vexa::world::camera_get_frustum(vexa::world::Entity{w, e}, corners) || corners.size != 8) return;
  Point3 k[8];
  // rd::frustum takes drawing points, so the world vectors are converted one by one with their
  // order kept.
  for (u32 i = 0; i < 8; ++i) k[i] = Point3{corners.data[i].x, corners.data[i].y, corners.data[i].z};
  rd::frustum(ctx, k, style);
}

// Draws a volume whose corners the script supplies, where camera derives them from an entity.
void frustum(WrenVM* vm) {
  u32 ctx = 0;
  if (!read_context(vm, 1, ctx)) return;
  vx::TempAllocator<512> temp;
  vx::Array<Point3> corners(temp);
  Style style;
  if (!read_points(vm, 2, corners)) return;
  // rd::frustum receives a bare pointer with no count, so the exact number has to be settled here.
  if (corners.size != 8) return abort_fiber(vm, "need 8 corner points to draw a frustum (8 vec3s in a list)");
  if (!read_style(vm, 3, style)) return;
  rd::frustum(ctx, corners.data, style);
}

// The number is half of each arm's full length: centre (10, 5, 0) with 2 draws (8, 5, 0) to (12,
// 5, 0) and (10, 3, 0) to (10, 7, 0). Both strokes use the same style and keep the centre's z.
void plus(WrenVM* vm) {
  u32 ctx = 0;
  Point3 c;
  f32 m = 0;
  Style style;
  if (!read_context(vm, 1, ctx) || !read_float3(vm, 2, c) || !args::number(vm, 3, "half size", m) ||
      !read_style(vm, 4, style))
    return;
  rd::line(ctx, {c.x - m, c.y, c.z}, {c.x + m, c.y, c.z}, style);
  rd::line(ctx, {c.x, c.y - m, c.z}, {c.x, c.y + m, c.z}, style);
}

// Adds a third stroke along z to the cross of plus and uses line3D for all three.
void plus3D(WrenVM* vm) {
  u32 ctx = 0;
  Point3 c;
  f32 m = 0;
  Style style;
  if (!read_context(vm, 1, ctx) || !read_float3(vm, 2, c) || !args::number(vm, 3, "half size", m) ||
      !read_style(vm, 4, style))
    return;
  rd::line3D(ctx, {c.x - m, c.y, c.z}, {c.x + m, c.y, c.z}, style);
  rd::line3D(ctx, {c.x, c.y - m, c.z}, {c.x, c.y + m, c.z}, style);
  rd::line3D(ctx, {c.x, c.y, c.z - m}, {c.x, c.y, c.z + m}, style);
}

// Takes the centre as one list in slot 2 and both radii as one list in slot 3, unlike ring, which
// spreads them over slots 2 to 6.
void ring3D(WrenVM* vm) {
  u32 ctx = 0;
  Point3 c;
  f32 radii[2], start = 0, end = 0;
  i32 smoothness = 0;
  Style style;
  if (!read_context(vm, 1, ctx) || !read_float3(vm, 2, c) || !args::float2(vm, 3, radii) ||
      !args::number(vm, 4, "start angle", start) || !args::number(vm, 5, "end angle", end) ||
      !args::int32(vm, 6, "smoothness", smoothness) || !read_style(vm, 7, style))
    return;
  rd::ring3D(ctx, c, radii[0], radii[1], start, end, smoothness, style);
}

// Pairs a Wren signature with its binding. The underscores in the parentheses count the arguments,
// and so fix the highest slot the binding may read.
struct Entry {
  const char* signature;
  WrenForeignMethodFn fn;
};

// A signature must match the script's foreign declaration character for character, and its
// argument count must agree with the slots its binding reads. rect_ has eight: the context, six
// box numbers and the style in slot 8. Names ending in an underscore are the ones that take a
// style list.
const Entry kTable[] = {
    {"create(_)", create},
    {"create(_,_,_,_)", create_with_bases},
    {"destroy(_)", destroy},
    {"valid(_)", valid},
    {"clear(_)", clear},
    {"commit(_)", commit},
    {"get_geometry(_)", get_geometry},
    {"rect_(_,_,_,_,_,_,_,_)", rect},
    {"rect_detailed_(_,_,_,_,_,_,_,_,_,_)", rect_detailed},
    {"quad_detailed(_,_,_,_,_,_,_,_,_,_)", quad_detailed},
    {"quad(_,_,_,_,_,_,_,_)", quad},
    {"ngon_(_,_,_,_,_,_,_,_,_)", ngon},
    {"ngon_solid(_,_,_,_,_,_,_,_,_)", ngon_solid},
    {"ring_(_,_,_,_,_,_,_,_,_,_)", ring},
    {"circle(_,_,_,_,_,_,_,_,_,_)", circle},
    {"line_(_,_,_,_,_,_,_)", line},
    {"path_(_,_,_,_)", path},
    {"path3D_(_,_,_,_)", path3D},
    {"line3D_(_,_,_,_)", line3D},
    {"text(_,_,_,_,_,_,_,_,_,_,_,_)", text},
    {"image(_,_,_,_,_,_,_,_,_,_)", image},
    {"camera_(_,_,_)", camera},
    {"frustum_(_,_,_)", frustum},
    {"plus_(_,_,_,_)", plus},
    {"plus3D_(_,_,_,_)", plus3D},
    {"ring3D_(_,_,_,_,_,_,_)", ring3D},
};

}  // namespace

// [1, 0, 0, 1, 3] gives opaque red with width 3 and leaves the rest at the defaults. `out` is
// reset first, so nothing of an earlier style survives, but after a failure it may hold the
// elements read before the bad one.
bool style_from_list(WrenVM* vm, int slot, Style& out) {
  out = Style{};
  const Value v = vm->apiStack[slot];
  if (!IS_LIST(v)) {
    abort_fiber(vm, "style expected a list as input ([r, g, b, a, width, spare, cap, join, miter limit])");
    return false;
  }
  const ObjList* list = AS_LIST(v);
  // Elements past the ninth are ignored and not type-checked.
  const int n = list->elements.count < 9 ? list->elements.count : 9;
  // Maps a list index to its float field. Entries 6 and 7 are null because cap and join are bytes;
  // the loop must handle those two indices before it dereferences an entry.
  f32* const floats[9] = {&out.color[0], &out.color[1], &out.color[2], &out.color[3], &out.width, &out.spare,
                          nullptr,       nullptr,       &out.miter_limit};
  for (int i = 0; i < n; ++i) {
    const Value e = list->elements.data[i];
    if (!IS_NUM(e)) {
      abort_fiberf(vm, "style element %d must be a number", i);
      return false;
    }
    if (i == 6) out.cap = low_byte(AS_NUM(e));
    else if (i == 7) out.join = low_byte(AS_NUM(e));
    else *floats[i] = (f32)AS_NUM(e);
  }
  return true;
}

// Matches the whole signature, so a known name with another argument count finds nothing. The
// class name and the static flag are ignored, which means two classes of the module cannot give
// the same signature different bindings.
WrenForeignMethodFn bind_method(WrenVM*, const char*, bool, const char* signature) {
  if (!signature) return nullptr;
  for (const Entry& e : kTable)
    if (std::strcmp(e.signature, signature) == 0) return e.fn;
  return nullptr;
}

}  // namespace vexa::script::draw
