// Geometry objects: the renderer's unit of drawing. Create, indexed create and
// clone, setters and getters of the record, vertex-buffer slots, the include
// and exclude layer lists, the world corners of the local box and the ray test
// against it. Stale handles are logged and change nothing, so a script holding
// an old handle cannot stop the program.

#include <cmath>
#include <cstring>
#include <new>

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "render/vexa.render.h"
#include "render/vexa.render.blocks.h"
#include "vexa.log.h"

namespace vexa::render {

namespace {

// Callers get one null test and a log line that names them. A null render takes the same path as a
// stale handle. The record is tested as well as the handle because destroy_all_geometry empties
// the slots without taking the handles out of the pool.
Geometry* live(Render* render, u32 geometry, const char* what) {
  if (render && render->_geo.valid(geometry)) {
    Geometry* g = render->_geo.get(geometry);
    if (g) return g;
  }
  vexa::log::error("vexa / render / geometry / {}: invalid geometry {}\n", what, geometry);
  return nullptr;
}

// The basis of a live material, 0 (logged) for material 0 or a stale one.
u32 material_basis(Render* render, u32 material, const char* what) {
  // Reads render with no null test, so callers check it first: create_geometry_indexed directly,
  // geometry_set_material through live(). Both take basis 0 as a refusal.
  if (!render->_materials.valid(material)) {
    vexa::log::error("vexa / render / geometry / {}: invalid material {}, a geometry needs a live material\n", what,
                     material);
    return 0;
  }
  return render->_materials.get(material)->basis;
}

static_assert(sizeof(Geometry) <= BlockPool::kBlockBytes && alignof(Geometry) <= BlockPool::kBlockAlign,
              "a geometry record fills one block of the geometry pool");

// A geometry record from the geometry pool: records made one after another
// lie one after another, which the per-frame passes over many geometries
// (world matrices, gathering, merged quads) read as a stream.
Geometry* new_geometry(Render* render, const char* tag) {
  vx::Allocator& a = *render->allocator;
  void* p = render->geometry_blocks->allocate(sizeof(Geometry), alignof(Geometry), __FILE__, tag, __LINE__);
  if (!p) return nullptr;
  // The arrays are built without an allocator and must be given one before use. The quad copy
  // draws on its own block pool, the other three on the general allocator.
  auto* g = new (p) Geometry();
  g->vertex_buffers = vx::Array<u32>(a);
  g->layers_include = vx::Array<ID32>(a);
  g->layers_exclude = vx::Array<ID32>(a);
  g->quad = vx::Array<f32>(*render->quad_blocks);
  return g;
}

// The stamps of a geometry's handle.
MergedStamp& stamps_of(Render* render, u32 handle) {
  // Stamps lie beside the pool, indexed by the handle's slot, and the array grows when a slot is
  // first used: from size 3, index 5 sets entries 3, 4 and 5 to defaults. The reference returned
  // points into the array, so it must not be kept across a call that may resize it.
  const u32 index = parray<Geometry*>::index_of(handle);
  vx::Array<MergedStamp>& all = render->geo_stamps;
  if (index >= all.size) {
    const u32 old = all.size;
    vx::array::resize(all, index + 1);
    for (u32 i = old; i < all.size; ++i) all.data[i] = MergedStamp{};
  }
  return all.data[index];
}

// A new geometry's handle with fresh stamps.
u32 add_geometry(Render* render, Geometry* g) {
  // A slot used before still holds its old owner's stamps. Taking both values from the render's
  // running counter makes the new geometry's stamps differ from those.
  const u32 handle = render->_geo.add(g);
  MergedStamp& s = stamps_of(render, handle);
  s.quad = ++render->stamp;
  s.world = ++render->stamp;
  return handle;
}

void free_geometry(Render* render, Geometry* g) {
  g->~Geometry();
  render->geometry_blocks->deallocate(g);
}

// Adds a layer once; list_remove relies on this, since it stops at the first match.
void list_add(vx::Array<ID32>& list, ID32 layer) {
  for (ID32 id : list)
    if (id == layer) return;
  vx::array::push_back(list, layer);
}

void list_remove(vx::Array<ID32>& list, ID32 layer) {
  for (u32 i = 0; i < list.size; ++i)
    if (list[i] == layer) {
      // The last entry fills the gap, so nothing shifts but the order is lost: removing b from a,
      // b, c, d leaves a, d, c.
      list[i] = list[list.size - 1];
      list.size -= 1;
      return;
    }
}

glm::mat4 to_mat(const f32 m[16]) { return glm::make_mat4(m); }

// The floats of a whole quad copy: 24 position, 24 colour and 12 texture-coordinate floats.
constexpr u32 kQuadCopyFloats = 60;

}  // namespace

// The refusals come before the allocation, so a bad material or a full pool leaves nothing to
// undo. The material's basis is copied into the record here and again in geometry_set_material.
u32 create_geometry_indexed(Render* render, u8 primitive, u32 material, u64 count, u8 index_type, u32 index_buffer) {
  if (!render) return 0;
  const u32 basis = material_basis(render, material, "create_geometry");
  if (!basis || !pool_has_room(render->_geo.can_add(), "geometry")) return 0;
  Geometry* g = new_geometry(render, "create_geometry");
  if (!g) return 0;
  g->primitive = primitive;
  g->material = material;
  g->basis = basis;
  g->count = count;
  g->index_type = index_type;
  g->index_buffer = index_buffer;
  return add_geometry(render, g);
}

u32 create_geometry(Render* render, u8 primitive, u32 material, u64 count) {
  // Index type 0 marks a geometry without indices; geometry_get_index_buffer then returns 0
  // without looking at the buffer.
  return create_geometry_indexed(render, primitive, material, count, 0, 0);
}

void geometry_set_quad_stream(Render* render, u32 geometry, u32 slot, const f32* data, u32 floats) {
  Geometry* g = live(render, geometry, "geometry_set_quad_stream");
  if (!g) return;
  static constexpr u32 kOffset[3] = {0, 24, 48}, kFloats[3] = {24, 24, 12};
  if (slot > 2 || floats != kFloats[slot] || !data) {
    vexa::log::error("vexa / render / geometry / geometry_set_quad_stream: slot {} takes {} floats, not {}\n", slot,
                     slot > 2 ? 0u : kFloats[slot], floats);
    return;
  }
  // The copy counts once all three streams are in; until then it stays short.
  // Its storage is made whole at once: one block of the quad pool.
  vx::array::reserve(g->quad, kQuadCopyFloats);
  // The size is raised but not lowered, so the streams may come in any order: slot 1 first makes
  // it 48, and slot 0 after it leaves 48 in place.
  if (g->quad.size < kOffset[slot] + floats) vx::array::resize(g->quad, kOffset[slot] + floats);
  std::memcpy(g->quad.data + kOffset[slot], data, floats * sizeof(f32));
  // Vertices 3 and 4 repeating 2 and 1 make the two triangles of one quad.
  const u32 n = floats / 6;
  // n is the floats per vertex: 24 / 6 = 4 for slots 0 and 1, 12 / 6 = 2 for slot 2. Vertices
  // count from 0. The test is on bytes, so 0.0 against -0.0 counts as different and clears the
  // slot's bit.
  const bool shared = std::memcmp(data + 3 * n, data + 2 * n, n * sizeof(f32)) == 0 &&
                      std::memcmp(data + 4 * n, data + 1 * n, n * sizeof(f32)) == 0;
  if (shared) g->quad_shape |= (u8)(1u << slot);
  else g->quad_shape &= (u8)~(1u << slot);
  stamps_of(render, geometry).quad = ++render->stamp;
}

// The clone gets arrays and stamps of its own. The quad copy and its shape bits are not taken
// over, so it has none until geometry_set_quad_stream is called for it.
u32 geometry_clone(Render* render, u32 geometry) {
  const Geometry* src = live(render, geometry, "geometry_clone");
  if (!src || !pool_has_room(render->_geo.can_add(), "geometry")) return 0;
  Geometry* g = new_geometry(render, "geometry_clone");
  if (!g) return 0;
  std::memcpy(g->world, src->world, sizeof g->world);
  std::memcpy(g->aabb_center, src->aabb_center, sizeof g->aabb_center);
  std::memcpy(g->aabb_extents, src->aabb_extents, sizeof g->aabb_extents);
  g->primitive = src->primitive;
  g->material = src->material;
  g->basis = src->basis;
  g->count = src->count;
  g->instance_count = src->instance_count;
  g->instanced = 0;
  g->index_type = src->index_type;
  g->index_buffer = src->index_buffer;
  g->stencil_refs[0] = src->stencil_refs[0];
  g->stencil_refs[1] = src->stencil_refs[1];
  vx::array::copy(g->vertex_buffers, src->vertex_buffers);
  vx::array::copy(g->layers_include, src->layers_include);
  vx::array::copy(g->layers_exclude, src->layers_exclude);
  return add_geometry(render, g);
}

void destroy_geometry(Render* render, u32 geometry) {
  if (!render || !render->_geo.valid(geometry)) {
    vexa::log::error("vexa / render / geometry / destroy_geometry: invalid geometry {}\n", geometry);
    return;
  }
  Geometry* g = render->_geo.get(geometry);
  // The handle leaves the pool before the record is freed, so a lookup cannot reach freed memory.
  render->_geo.remove(geometry);
  if (g) free_geometry(render, g);
}

bool valid_geometry(Render* render, u32 geometry) { return render && render->_geo.valid(geometry); }

Geometry* get_geometry(Render* render, u32 geometry) {
  return render && render->_geo.valid(geometry) ? render->_geo.get(geometry) : nullptr;
}

bool geometry_set_material(Render* render, u32 geometry, u32 material) {
  Geometry* g = live(render, geometry, "geometry_set_material");
  if (!g) return false;
  // The basis is fetched before either field is written, so a refused material leaves the old
  // material and basis together.
  const u32 basis = material_basis(render, material, "geometry_set_material");
  if (!basis) return false;
  g->material = material;
  g->basis = basis;
  return true;
}

u32 geometry_get_material(Render* render, u32 geometry) {
  const Geometry* g = live(render, geometry, "geometry_get_material");
  return g ? g->material : 0;
}

void geometry_set_vert_count(Render* render, u32 geometry, u64 count) {
  if (Geometry* g = live(render, geometry, "geometry_set_vert_count")) g->count = count;
}

u64 geometry_get_vert_count(Render* render, u32 geometry) {
  const Geometry* g = live(render, geometry, "geometry_get_vert_count");
  return g ? g->count : 0;
}

void geometry_set_instance_count(Render* render, u32 geometry, u64 count) {
  if (Geometry* g = live(render, geometry, "geometry_set_instance_count")) {
    g->instance_count = count;
    // Set for any count, 0 included, so a count of 0 that was asked for can be told from one not
    // set.
    g->instanced = 1;
  }
}

u64 geometry_get_instance_count(Render* render, u32 geometry) {
  const Geometry* g = live(render, geometry, "geometry_get_instance_count");
  return g ? g->instance_count : 0;
}

void geometry_set_world_matrix(Render* render, u32 geometry, const f32 world[16]) {
  if (Geometry* g = live(render, geometry, "geometry_set_world_matrix")) {
    std::memcpy(g->world, world, sizeof g->world);
    stamps_of(render, geometry).world = ++render->stamp;
  }
}

void geometry_get_world_matrix(Render* render, u32 geometry, f32 out[16]) {
  const Geometry* g = live(render, geometry, "geometry_get_world_matrix");
  const Geometry none;
  std::memcpy(out, g ? g->world : none.world, sizeof none.world);
}

// Extents are half sizes in local space: center 1 and extent 2 on an axis span -1 to 3.
void geometry_set_aabb(Render* render, u32 geometry, const f32 center[3], const f32 extents[3]) {
  if (Geometry* g = live(render, geometry, "geometry_set_aabb")) {
    std::memcpy(g->aabb_center, center, sizeof g->aabb_center);
    std::memcpy(g->aabb_extents, extents, sizeof g->aabb_extents);
  }
}

void geometry_get_aabb(Render* render, u32 geometry, f32 out[6]) {
  const Geometry* g = live(render, geometry, "geometry_get_aabb");
  for (int i = 0; i < 3; ++i) {
    out[i] = g ? g->aabb_center[i] : 0.0f;
    out[3 + i] = g ? g->aabb_extents[i] : 0.0f;
  }
}

bool geometry_set_vertex_buffer(Render* render, u32 geometry, u32 slot, u32 vertex_buffer) {
  Geometry* g = live(render, geometry, "geometry_set_vertex_buffer");
  if (!g) return false;
  // Buffer 0 is "no buffer": it clears the slot (the null device hands out 0
  // for every buffer, so geometry built under it stays quiet and draws nothing).
  if (vertex_buffer != 0 && !render->device->valid_vertex_buffer(vertex_buffer)) {
    vexa::log::error("vexa / render / geometry / geometry_set_vertex_buffer: invalid vertex buffer {}\n",
                     vertex_buffer);
    return false;
  }
  // The bound keeps slot + 1 from wrapping to 0 at the largest u32 and caps the array at 65535
  // entries.
  if (slot >= 0xFFFFu) {
    vexa::log::error("vexa / render / geometry / geometry_set_vertex_buffer: slot {} is out of range\n", slot);
    return false;
  }
  const u32 old = g->vertex_buffers.size;
  vx::array::resize(g->vertex_buffers, slot + 1);
  // Slots skipped over get 0, no buffer: with one slot in use, setting slot 3 zeroes 1 and 2.
  for (u32 i = old; i < slot; ++i) g->vertex_buffers[i] = 0;
  g->vertex_buffers[slot] = vertex_buffer;
  return true;
}

u32 geometry_get_vertex_buffer(Render* render, u32 geometry, u32 slot) {
  const Geometry* g = live(render, geometry, "geometry_get_vertex_buffer");
  return g && slot < g->vertex_buffers.size ? g->vertex_buffers[slot] : 0;
}

u32 geometry_get_index_buffer(Render* render, u32 geometry) {
  const Geometry* g = live(render, geometry, "geometry_get_index_buffer");
  if (!g || g->index_type == 0) return 0;
  if (!render->device->valid_index_buffer(g->index_buffer)) {
    vexa::log::error("vexa / render / geometry / geometry_get_index_buffer: invalid index buffer {}\n",
                     g->index_buffer);
    return 0;
  }
  return g->index_buffer;
}

void geometry_set_stencil_references(Render* render, u32 geometry, u32 first, u32 second) {
  if (Geometry* g = live(render, geometry, "geometry_set_stencil_references")) {
    g->stencil_refs[0] = first;
    g->stencil_refs[1] = second;
  }
}

void geometry_layer_include_add(Render* render, u32 geometry, ID32 layer) {
  if (Geometry* g = live(render, geometry, "geometry_layer_include_add")) list_add(g->layers_include, layer);
}
void geometry_layer_exclude_add(Render* render, u32 geometry, ID32 layer) {
  if (Geometry* g = live(render, geometry, "geometry_layer_exclude_add")) list_add(g->layers_exclude, layer);
}
void geometry_layer_include_remove(Render* render, u32 geometry, ID32 layer) {
  if (Geometry* g = live(render, geometry, "geometry_layer_include_remove")) list_remove(g->layers_include, layer);
}
void geometry_layer_exclude_remove(Render* render, u32 geometry, ID32 layer) {
  if (Geometry* g = live(render, geometry, "geometry_layer_exclude_remove")) list_remove(g->layers_exclude, layer);
}

// Appends 24 floats, x y z for eight corners, without clearing out; a stale handle appends
// nothing. Four corners go round the +z face, then four round the -z face. With center 0, extents
// 1 and a translation of 5 along x, the first corner is (4, -1, 1).
void geometry_get_world_obb(Render* render, u32 geometry, vx::Array<f32>& out) {
  const Geometry* g = live(render, geometry, "geometry_get_world_obb");
  if (!g) return;
  static const f32 kSigns[8][3] = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1},
                                   {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}};
  const f32* m = g->world;
  for (const auto& s : kSigns) {
    const f32 p[3] = {g->aabb_center[0] + s[0] * g->aabb_extents[0], g->aabb_center[1] + s[1] * g->aabb_extents[1],
                      g->aabb_center[2] + s[2] * g->aabb_extents[2]};
    // Column-major product with w = 1: m[12 + r] adds the translation. The bottom row is left out,
    // so the matrix must be affine.
    for (int r = 0; r < 3; ++r) vx::array::push_back(out, m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r]);
  }
}

// Slab test: on each axis the ray is between the two faces for a range of t, and the ranges are
// intersected. For center 0, extents 1, origin (-5, 0, 0) and direction (1, 0, 0), x gives 4 to 6,
// y and z pass by containment, and t is 4. An origin inside the box gives a negative t, the entry
// point behind it.
bool box_intersect_ray(const f32 c[3], const f32 e[3], const f32 o[3], const f32 d[3], f32* out_t) {
  *out_t = 0;
  if (e[0] == 0 && e[1] == 0 && e[2] == 0) return false;
  f32 tmin = -INFINITY, tmax = INFINITY;
  for (int i = 0; i < 3; ++i) {
    // An axis along which the ray hardly moves would divide by almost 0; there the origin itself
    // must lie between the two faces.
    if (std::fabs(d[i]) >= 1.1920929e-7f) {
      const f32 t1 = (c[i] + e[i] - o[i]) / d[i];
      const f32 t2 = (c[i] - e[i] - o[i]) / d[i];
      tmin = std::fmax(tmin, std::fmin(t1, t2));
      tmax = std::fmin(tmax, std::fmax(t1, t2));
      if (tmax < 0 || tmin > tmax) return false;
    } else if (o[i] < c[i] - e[i] || o[i] > c[i] + e[i]) {
      return false;
    }
  }
  // With no axis divided, as for a zero direction, the limits are still infinite and there is no t
  // to return.
  if (!std::isfinite(tmin) || !std::isfinite(tmax)) return false;
  *out_t = tmin;
  return true;
}

// Moves the ray into local space, where the box is axis-aligned, and carries the hit back to world
// space to measure it. The world matrix must be invertible.
bool geometry_obb_intersect_ray(Render* render, u32 geometry, const f32 origin[3], const f32 direction[3],
                                f32* out_distance) {
  *out_distance = 0;
  const Geometry* g = live(render, geometry, "geometry_obb_intersect_ray");
  if (!g) return false;
  const glm::mat4 world = to_mat(g->world);
  const glm::mat4 inv = glm::inverse(world);
  const glm::vec3 o(origin[0], origin[1], origin[2]);
  glm::vec3 d(direction[0], direction[1], direction[2]);
  if (glm::dot(d, d) > 0) d = glm::normalize(d);
  const glm::vec3 lo = glm::vec3(inv * glm::vec4(o, 1.0f));
  // mat3 drops the translation, which must not move a direction; scale changes its length, hence
  // the second normalize.
  glm::vec3 ld = glm::mat3(inv) * d;
  if (glm::dot(ld, ld) > 0) ld = glm::normalize(ld);
  const f32 lo_a[3] = {lo.x, lo.y, lo.z}, ld_a[3] = {ld.x, ld.y, ld.z};
  f32 t = 0;
  if (!box_intersect_ray(g->aabb_center, g->aabb_extents, lo_a, ld_a, &t)) return false;
  // t is a local length, so it is not the answer yet. With scale 2, half size 1 and an origin at
  // -10 on x, the local origin is -5 and t is 4; the hit at -1 goes back to -2, and the distance
  // is 8.
  const glm::vec3 h = glm::vec3(world * glm::vec4(lo + ld * t, 1.0f));
  const glm::vec3 diff = h - o;
  const f32 sq = glm::dot(diff, diff);
  *out_distance = sq < 1.1754944e-38f ? 0.0f : std::sqrt(sq);
  return true;
}

void destroy_all_geometry(Render* render) {
  // Item 0 is skipped, as handle 0 stands for no geometry. Freed slots are set to null so that
  // live() and a second pass find no freed record.
  for (u32 i = 1; i < render->_geo.size(); ++i) {
    if (Geometry* g = render->_geo._items[i]) free_geometry(render, g);
    render->_geo._items[i] = nullptr;
  }
}

}  // namespace vexa::render
