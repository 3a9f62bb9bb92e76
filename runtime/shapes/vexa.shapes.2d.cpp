// The 2D shape store: the shape and ray pools, the makers, the setters that
// keep world vertices current, and the getters.
#include "shapes/vexa.shapes.2d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "parray.h"
#include "vx/memory.h"

namespace vexa::shapes {

namespace {

// Angles are degrees at the public functions and radians inside the records.
constexpr f32 kDegToRad = 0.017453292f;
constexpr f32 kRadToDeg = 57.29578f;

// `ready` guards both pools: they are touched only between init and shutdown.
struct Store {
  parray<Shape2D> shapes;
  parray<Ray2D> rays;
  bool ready = false;
};
Store g_store;

// The one gate from a handle to a record. `ready` is tested first because the pools cannot be
// asked before init, and handle 0 is reserved for "no shape". The result points into the pool, so
// writes through it change the stored shape.
Shape2D* live_shape(u32 handle) {
  if (!g_store.ready || handle == 0 || !g_store.shapes.valid(handle)) return nullptr;
  return &g_store.shapes.get(handle);
}

Ray2D* live_ray(u32 handle) {
  if (!g_store.ready || handle == 0 || !g_store.rays.valid(handle)) return nullptr;
  return &g_store.rays.get(handle);
}

// Refreshes what the tests read: a circle's scaled radius, a polygon's world
// vertices (pos + R * (scale * local), R a counter-clockwise turn with y up).
void update(Shape2D& s) {
  if (CircleData* c = circle_data(s)) {
    // Only scale.x counts for a circle: radius 2 with scale (3, 5) becomes 6. Rotation has no
    // effect.
    c->scaled_radius = s.scale.x * c->radius;
    return;
  }
  PolyData* p = poly_data(s);
  if (!p) return;
  // The rotation is built from the quaternion of half the angle.
  const f32 hz = std::sin(s.rotation * 0.5f);
  const f32 hw = std::cos(s.rotation * 0.5f);
  // Half-angle identities: 1 - 2 * sin^2 is the cosine of the full angle and 2 * sin * cos its
  // sine. At 90 degrees both half values are about 0.707, so c is 0, sn is 1, and local (1, 0)
  // turns to (0, 1).
  const f32 c = 1.0f - 2.0f * hz * hz;
  const f32 sn = 2.0f * hw * hz;
  for (i32 i = 0; i < p->count; ++i) {
    const f32 x = p->local[i].x * s.scale.x;
    const f32 y = p->local[i].y * s.scale.y;
    p->world[i] = Vec2{s.pos.x + c * x - sn * y, s.pos.y + sn * x + c * y};
  }
  // Must follow the loop, because the padding repeats the new world vertex 0 that the projections
  // read.
  pad_world(*p);
}

// Shared end of the makers: copies the kind data into its own heap block, computes the cached
// values and adds the record. The block belongs to the shape until destroy_shape or shutdown frees
// it. Returns 0 when no shape can be added.
template <typename Data>
u32 add_shape(Vec2 pos, f32 rotation, Vec2 scale, Shape2DType type, const Data& data) {
  // Checked before the allocation, so a refused shape leaves no block behind.
  if (!can_create_shape()) return 0;
  Shape2D s;
  s.data_size = (u32)sizeof(Data);
  s.pos = pos;
  s.scale = scale;
  s.rotation = rotation * kDegToRad;
  s.type = type;
  void* block = vx::memory::default_allocator().allocate(s.data_size, 8, nullptr, nullptr, vx::kNoLine);
  std::memcpy(block, &data, sizeof(Data));
  s.data = block;
  update(s);
  const u32 handle = g_store.shapes.add(s);
  // The handle is known only after the add, so it is written to the pooled record and not to the
  // local `s`.
  g_store.shapes.get(handle).handle = handle;
  return handle;
}

}  // namespace

// 4 bytes of count plus eight local and eight world vertices of 8 bytes each: 4 + 64 + 64 = 132.
static_assert(sizeof(PolyData) == 132, "polygon kind data is one fixed block");
static_assert(sizeof(CircleData) == 8, "circle kind data");

// A repeated call does nothing, so existing shapes and rays survive it.
void init() {
  if (g_store.ready) return;
  g_store.shapes.init(vx::memory::default_allocator());
  g_store.rays.init(vx::memory::default_allocator());
  g_store.ready = true;
}

void shutdown() {
  if (!g_store.ready) return;
  // The data blocks go first, because the records that point to them vanish with the pool. Rays
  // own no block.
  for (u32 d = 1; d < g_store.shapes.size(); ++d)
    vx::memory::default_allocator().deallocate(g_store.shapes._items[d].data);
  g_store.shapes.destroy();
  g_store.rays.destroy();
  g_store.ready = false;
}

bool initialized() { return g_store.ready; }

u32 create_poly(Vec2 pos, f32 rotation, Vec2 scale, const Vec2* verts, u32 count) {
  PolyData data;
  // Vertices beyond the limit are dropped without notice. The order is kept as given, and the edge
  // axes of the overlap tests point outward only for clockwise vertices.
  data.count = (i32)std::min<u32>(count, (u32)kMaxShape2DVertices);
  for (i32 i = 0; i < data.count; ++i) data.local[i] = verts[i];
  return add_shape(pos, rotation, scale, Shape2DType::poly, data);
}

u32 create_poly(Vec2 pos, f32 rotation, Vec2 scale, const vx::Array<Vec2>& verts) {
  return create_poly(pos, rotation, scale, verts.data, verts.size);
}

u32 create_ngon(Vec2 pos, f32 rotation, Vec2 scale, i32 sides, f32 radius) {
  if (sides <= 2) return 0;
  PolyData data;
  // Too many sides are reduced, not refused: 12 gives an octagon. The step below uses the reduced
  // count, so the outline still closes.
  data.count = std::min(sides, kMaxShape2DVertices);
  const f32 step = (f32)(2.0 * 3.14159265358979323846 / (double)data.count);
  const f32 half_pi = 1.5707964f;
  // Clockwise from just right of the top, so edge normals point outward.
  for (i32 i = 0; i < data.count; ++i) {
    // For 4 sides the step is 90 degrees and the angles are 45, -45, -135 and -225, which is an
    // upright square. Half a step of offset makes the top edge level.
    const f32 a = half_pi - step * 0.5f - (f32)i * step;
    data.local[i] = Vec2{radius * std::cos(a), radius * std::sin(a)};
  }
  return add_shape(pos, rotation, scale, Shape2DType::poly, data);
}

u32 create_rect(Vec2 pos, f32 rotation, Vec2 scale, Vec2 size, bool centred) {
  // Without `centred` the local origin is a corner, so pos places that corner and rotation turns
  // about it.
  f32 x0 = 0.0f, x1 = size.x, y0 = 0.0f, y1 = size.y;
  if (centred) {
    x0 = -size.x * 0.5f;
    x1 = size.x * 0.5f;
    y0 = -size.y * 0.5f;
    y1 = size.y * 0.5f;
  }
  PolyData data;
  data.count = 4;
  // Lower left, upper left, upper right, lower right: clockwise with y up for positive sizes, as
  // the outward edge axes require.
  data.local[0] = Vec2{x0, y0};
  data.local[1] = Vec2{x0, y1};
  data.local[2] = Vec2{x1, y1};
  data.local[3] = Vec2{x1, y0};
  return add_shape(pos, rotation, scale, Shape2DType::poly, data);
}

u32 create_circle(Vec2 pos, f32 rotation, Vec2 scale, f32 radius) {
  CircleData data;
  data.radius = radius;
  // Only a first value; add_shape runs `update`, which replaces it with the scaled one.
  data.scaled_radius = radius;
  return add_shape(pos, rotation, scale, Shape2DType::circle, data);
}

bool can_create_shape() { return g_store.ready && g_store.shapes.can_add(); }

void destroy_shape(u32 handle) {
  Shape2D* s = live_shape(handle);
  if (!s) return;
  // The block is freed while the record can still be read; after the removal its pointer would be
  // out of reach.
  vx::memory::default_allocator().deallocate(s->data);
  g_store.shapes.remove(handle);
}

const Shape2D* get_shape(u32 handle) { return live_shape(handle); }
bool shape_alive(u32 handle) { return live_shape(handle) != nullptr; }
u32 shape_count() { return g_store.ready ? g_store.shapes.count() : 0; }

// A dead handle answers `poly` as well, so use shape_alive to tell the two apart.
Shape2DType shape_get_type(u32 handle) {
  const Shape2D* s = live_shape(handle);
  return s ? s->type : Shape2DType::poly;
}

// Each shape setter must end in `update`. The tests read cached world vertices and scaled radii,
// and would otherwise keep seeing the old shape.
void shape_set_pos(u32 handle, Vec2 pos) {
  if (Shape2D* s = live_shape(handle)) {
    s->pos = pos;
    update(*s);
  }
}

void shape_set_rotation(u32 handle, f32 degrees) {
  if (Shape2D* s = live_shape(handle)) {
    s->rotation = degrees * kDegToRad;
    update(*s);
  }
}

void shape_set_scale(u32 handle, Vec2 scale) {
  if (Shape2D* s = live_shape(handle)) {
    s->scale = scale;
    update(*s);
  }
}

Vec2 shape_get_pos(u32 handle) {
  const Shape2D* s = live_shape(handle);
  return s ? s->pos : Vec2{};
}

Vec2 shape_get_scale(u32 handle) {
  const Shape2D* s = live_shape(handle);
  // A dead handle reports the neutral scale 1, not 0.
  return s ? s->scale : Vec2{1.0f, 1.0f};
}

f32 shape_get_rotation(u32 handle) {
  const Shape2D* s = live_shape(handle);
  return s ? s->rotation * kRadToDeg : 0.0f;
}

// Width and height of the upright box around the shape in world space, without its position. A
// square of side 2 turned by 45 degrees gives about 2.83 each way. A dead handle or a polygon with
// no vertices gives (0, 0).
Vec2 shape_get_bounds(u32 handle) {
  const Shape2D* s = live_shape(handle);
  if (!s) return Vec2{};
  if (const CircleData* c = circle_data(*s)) return Vec2{2.0f * c->scaled_radius, 2.0f * c->scaled_radius};
  const PolyData* p = poly_data(*s);
  if (!p || p->count < 1) return Vec2{};
  Vec2 lo = p->world[0], hi = p->world[0];
  for (i32 i = 1; i < p->count; ++i) {
    lo.x = std::min(lo.x, p->world[i].x);
    lo.y = std::min(lo.y, p->world[i].y);
    hi.x = std::max(hi.x, p->world[i].x);
    hi.y = std::max(hi.y, p->world[i].y);
  }
  return Vec2{std::fabs(hi.x - lo.x), std::fabs(hi.y - lo.y)};
}

void shape_get_verts(u32 handle, vx::Array<Vec2>& out) {
  const Shape2D* s = live_shape(handle);
  if (!s) return;
  // Appends the world vertices without the padding and keeps what `out` already holds. Circles add
  // nothing.
  if (const PolyData* p = poly_data(*s)) vx::array::append(out, p->world, (u32)p->count);
}

// Gives the radius after scaling; polygons and dead handles give 0.
f32 shape_get_radius(u32 handle) {
  const Shape2D* s = live_shape(handle);
  const CircleData* c = s ? circle_data(*s) : nullptr;
  return c ? c->scaled_radius : 0.0f;
}

bool can_create_ray() { return g_store.ready && g_store.rays.can_add(); }

u32 create_ray(Vec2 start, Vec2 end, u8 type) {
  if (!can_create_ray()) return 0;
  Ray2D r;
  r.start = start;
  r.end = end;
  // The type is stored unchecked. A value outside the three known kinds makes a ray that the
  // intersection tests never accept.
  r.type = type;
  const u32 handle = g_store.rays.add(r);
  g_store.rays.get(handle).handle = handle;
  return handle;
}

void destroy_ray(u32 handle) {
  if (live_ray(handle)) g_store.rays.remove(handle);
}

u32 ray_count() { return g_store.ready ? g_store.rays.count() : 0; }

const Ray2D* get_ray(u32 handle) { return live_ray(handle); }
bool ray_alive(u32 handle) { return live_ray(handle) != nullptr; }

// Rays cache nothing, so unlike the shape setters these write the fields and need no refresh. Dead
// handles are ignored.
void ray_set(u32 handle, Vec2 start, Vec2 end, u8 type) {
  if (Ray2D* r = live_ray(handle)) {
    r->start = start;
    r->end = end;
    r->type = type;
  }
}

void ray_set_start(u32 handle, Vec2 start) {
  if (Ray2D* r = live_ray(handle)) r->start = start;
}

void ray_set_end(u32 handle, Vec2 end) {
  if (Ray2D* r = live_ray(handle)) r->end = end;
}

void ray_set_type(u32 handle, u8 type) {
  if (Ray2D* r = live_ray(handle)) r->type = type;
}

Vec2 ray_get_start(u32 handle) {
  const Ray2D* r = live_ray(handle);
  return r ? r->start : Vec2{};
}

Vec2 ray_get_end(u32 handle) {
  const Ray2D* r = live_ray(handle);
  return r ? r->end : Vec2{};
}

u8 ray_get_type(u32 handle) {
  const Ray2D* r = live_ray(handle);
  return r ? r->type : 0;
}

}  // namespace vexa::shapes
