// Class `Camera`: cameras of a world named by their entity. Attaching and
// detaching, the world's default camera, projections, matrices, point
// conversions between world, view, clip and screen space, culling a render
// set against the camera's frustum, and sorting spheres into the cells of a
// grid laid over the frustum (froxels).
//
// The record getters, the matrix getters and cull read an entity without a
// camera as a fixed default camera (identity matrices, 0 in every other
// field); every other method but create, destroy, has and set_default needs
// an entity that has a camera (aborting "entity `%u` has no camera"
// otherwise): nothing writes a record shared by entities without one.
// Coordinates stay floats on their way to the camera store.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "bind/vexa.runtime.sdl.h"
#include "render/vexa.render.h"
#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.world.h"
#include "vexa.runtime.h"
#include "vexa.settings.h"
#include "vx/memory.h"
#include "world/vexa.world.transform.glm.h"

namespace vexa::script::world {

namespace w = vexa::world;
namespace r = vexa::render;

namespace {

constexpr const char* kNoCamera = "entity `%u` has no camera";
constexpr const char* kShortEntry =
    "incorrect number of elements inside entity info list. must be >= 8 per item. entity, radius, x,y,z, x,y,z";
// The largest froxel grid side: bounds the cell count (and the buffers'
// sizes) whatever the script asks for.
constexpr float kMaxGridSide = 4096.0f;

// An entity with a camera in slot 1; its world's data.
bool camera_arg(WrenVM* vm, int slot, w::Entity& e, w::WorldData*& data) {
  if (!entity_arg(vm, slot, "entity", e)) return false;
  data = w::world_find(e.world);
  if (!data || !data->_cameras.has(e.id)) {
    abort_fiberf(vm, kNoCamera, e.id);
    return false;
  }
  return true;
}

w::CameraData& record(w::WorldData* data, const w::Entity& e) { return *data->_cameras.record(e.id); }

// What the getters read for an entity without a camera: identity matrices
// and 0 in every other field.
const w::CameraData& no_camera_record() {
  static const w::CameraData none = [] {
    w::CameraData c{};
    c.zoom = 0;
    return c;
  }();
  return none;
}

// The camera record of a live entity, or the fixed default record when it
// has none (the getters' reading).
bool camera_or_default_arg(WrenVM* vm, int slot, w::Entity& e, const w::CameraData*& out) {
  if (!entity_arg(vm, slot, "entity", e)) return false;
  w::WorldData* data = w::world_find(e.world);
  const w::CameraData* c = data ? data->_cameras.record(e.id) : nullptr;
  out = c ? c : &no_camera_record();
  return true;
}

// The window's size; without a window the size the settings give it (as the
// camera store assumes for cameras made without one), never 0.
void window_size(float& width, float& height) {
  int wi = 0, hi = 0;
  vexa::runtime::sdl::window_size(&wi, &hi);
  if (wi <= 0 || hi <= 0) {
    wi = vexa::settings::get_int(vexa::hash32("engine.runtime.window.width"), w::kCameraDefaultWidth);
    hi = vexa::settings::get_int(vexa::hash32("engine.runtime.window.height"), w::kCameraDefaultHeight);
  }
  if (wi <= 0 || hi <= 0) {
    wi = w::kCameraDefaultWidth;
    hi = w::kCameraDefaultHeight;
  }
  width = (float)wi;
  height = (float)hi;
}

void set_vec3(WrenVM* vm, w::Vec3 v) {
  const float xyz[3] = {v.x, v.y, v.z};
  render::set_list_result(vm, xyz, 3);
}

// An entity with a camera and a point of three numbers in slots 2 to 4.
bool point_args(WrenVM* vm, w::Entity& e, w::Vec3& p) {
  w::WorldData* data = nullptr;
  return camera_arg(vm, 1, e, data) && args::number(vm, 2, "x", p.x) && args::number(vm, 3, "y", p.y) &&
         args::number(vm, 4, "z", p.z);
}

void camera_create(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  if (w::world_find(e.world)->_cameras.has(e.id)) {
    abort_fiber(vm, "only one camera can be attached to an entity");
    return;
  }
  set_made_handle_slot(vm, HandleTag::camera, w::camera_create(e), "a camera");
}

void camera_destroy(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) w::camera_destroy(e);
}

void camera_has(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) wrenSetSlotBool(vm, 0, w::world_find(e.world)->_cameras.has(e.id));
}

void camera_get_default(WrenVM* vm) {
  w::World world;
  if (!world_arg(vm, 1, world)) return;
  const u32 entity = w::camera_get_default(world);
  if (entity) {
    set_handle_slot(vm, 0, HandleTag::entity, entity);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

// Any live entity may become a world's default camera: it need neither have
// a camera nor belong to that world.
void camera_set_default(WrenVM* vm) {
  w::World world;
  w::Entity e;
  if (!world_arg(vm, 1, world) || !entity_arg(vm, 2, "entity", e)) return;
  w::camera_set_default(world, e.id);
}

void camera_perspective(WrenVM* vm) {
  w::Entity e;
  w::WorldData* data = nullptr;
  float fov = 0, aspect = 0, near = 0, far = 0;
  if (camera_arg(vm, 1, e, data) && args::number(vm, 2, "fov", fov) && args::number(vm, 3, "aspect", aspect) &&
      args::number(vm, 4, "near", near) && args::number(vm, 5, "far", far))
    data->_cameras.set_perspective(e.id, fov, aspect, near, far);
}

void camera_ortho(WrenVM* vm) {
  w::Entity e;
  w::WorldData* data = nullptr;
  float v[6];
  static const char* kNames[6] = {"left", "top", "right", "bottom", "near", "far"};
  if (!camera_arg(vm, 1, e, data)) return;
  for (int i = 0; i < 6; ++i)
    if (!args::number(vm, 2 + i, kNames[i], v[i])) return;
  data->_cameras.set_ortho(e.id, v[0], v[1], v[2], v[3], v[4], v[5]);
}

void camera_set2D(WrenVM* vm) {
  w::Entity e;
  w::WorldData* data = nullptr;
  float v[6];
  static const char* kNames[6] = {"x", "y", "width", "height", "near", "far"};
  if (!camera_arg(vm, 1, e, data)) return;
  for (int i = 0; i < 6; ++i)
    if (!args::number(vm, 2 + i, kNames[i], v[i])) return;
  data->_cameras.set_ortho(e.id, v[0], v[1] + v[3], v[0] + v[2], v[1], v[4], v[5]);
}

void camera_set_zoom2D(WrenVM* vm) {
  w::Entity e;
  w::WorldData* data = nullptr;
  float zoom = 0;
  if (camera_arg(vm, 1, e, data) && args::number(vm, 2, "zoom", zoom)) data->_cameras.set_zoom2D(e.id, zoom);
}

void camera_get_zoom2D(WrenVM* vm) {
  w::Entity e;
  w::WorldData* data = nullptr;
  if (camera_arg(vm, 1, e, data)) wrenSetSlotDouble(vm, 0, data->_cameras.get_zoom2D(e.id));
}

void camera_set_fov_vertical(WrenVM* vm) {
  w::Entity e;
  w::WorldData* data = nullptr;
  float fov = 0;
  if (camera_arg(vm, 1, e, data) && args::number(vm, 2, "fov", fov)) data->_cameras.set_fov_vertical(e.id, fov);
}

// The getters of one record field.
template <typename Get>
void field(WrenVM* vm, Get get) {
  w::Entity e;
  const w::CameraData* c = nullptr;
  if (camera_or_default_arg(vm, 1, e, c)) wrenSetSlotDouble(vm, 0, get(*c));
}
void camera_get_fov_vertical(WrenVM* vm) { field(vm, [](const w::CameraData& c) { return (double)c.fov_vertical; }); }
void camera_get_projection(WrenVM* vm) { field(vm, [](const w::CameraData& c) { return (double)(u8)c.projection; }); }
void camera_get_near(WrenVM* vm) { field(vm, [](const w::CameraData& c) { return (double)c.near; }); }
void camera_get_far(WrenVM* vm) { field(vm, [](const w::CameraData& c) { return (double)c.far; }); }
void camera_get_aspect(WrenVM* vm) { field(vm, [](const w::CameraData& c) { return (double)c.aspect; }); }

void camera_get_frustum(WrenVM* vm) {
  w::Entity e;
  w::WorldData* data = nullptr;
  if (!camera_arg(vm, 1, e, data)) return;
  vx::TempAllocator<256> ta;
  vx::Array<w::Vec3> corners(ta);
  w::camera_get_frustum(e, corners);
  wrenEnsureSlots(vm, 3);
  wrenSetSlotNewList(vm, 0);
  for (u32 i = 0; i < corners.size; ++i) {
    wrenSetSlotNewList(vm, 1);
    const float xyz[3] = {corners.data[i].x, corners.data[i].y, corners.data[i].z};
    for (float c : xyz) {
      wrenSetSlotDouble(vm, 2, c);
      wrenInsertInList(vm, 1, -1, 2);
    }
    wrenInsertInList(vm, 0, -1, 1);
  }
}

void camera_look_at(WrenVM* vm) {
  float eye[3], target[3], up[3];
  // The vectors are read first, so that their messages come before the entity's.
  if (!args::float3(vm, 2, eye, args::Elements::as_numbers) ||
      !args::float3(vm, 3, target, args::Elements::as_numbers) || !args::float3(vm, 4, up, args::Elements::as_numbers))
    return;
  w::Entity e;
  w::WorldData* data = nullptr;
  if (!camera_arg(vm, 1, e, data)) return;
  if (!args::finite(vm, "eye", eye, 3) || !args::finite(vm, "target", target, 3) || !args::finite(vm, "up", up, 3))
    return;
  // The camera is known: a refusal here is a view that would not be finite.
  if (!w::camera_look_at(e, {eye[0], eye[1], eye[2]}, {target[0], target[1], target[2]}, {up[0], up[1], up[2]}))
    abort_fiberf(vm, "eye, target and up would make a non-finite view matrix for entity `%u`", e.id);
}

void camera_screen_point_to_world(WrenVM* vm) {
  w::Entity e;
  w::WorldData* data = nullptr;
  float x = 0, y = 0;
  if (!camera_arg(vm, 1, e, data) || !args::number(vm, 2, "x", x) || !args::number(vm, 3, "y", y)) return;
  float width = 0, height = 0;
  window_size(width, height);
  w::Vec3 direction;
  const w::Vec3 origin = w::camera_screen_point_to_world(e, x, y, width, height, &direction);
  const float six[6] = {origin.x, origin.y, origin.z, direction.x, direction.y, direction.z};
  render::set_list_result(vm, six, 6);
}

void camera_world_point_to_screen(WrenVM* vm) {
  w::Entity e;
  w::Vec3 p;
  if (!point_args(vm, e, p)) return;
  float width = 0, height = 0;
  window_size(width, height);
  set_vec3(vm, w::camera_world_point_to_screen(e, p, width, height));
}

void camera_world_point_to_view(WrenVM* vm) {
  w::Entity e;
  w::Vec3 p;
  if (!point_args(vm, e, p)) return;
  const Value v = vm->apiStack[5];
  if (!IS_LIST(v) || AS_LIST(v)->elements.count < 3) {
    abort_fiber(vm, "get bounds expects a float3 to fill up with the result!");
    return;
  }
  const w::Vec3 q = w::camera_world_point_to_view(e, p);
  ObjList* out = AS_LIST(v);
  out->elements.data[0] = OUTSIDE_NUM_VAL((double)q.x);
  out->elements.data[1] = OUTSIDE_NUM_VAL((double)q.y);
  out->elements.data[2] = OUTSIDE_NUM_VAL((double)q.z);
  vm->apiStack[0] = v;
}

void camera_view_point_to_world(WrenVM* vm) {
  w::Entity e;
  w::Vec3 p;
  if (point_args(vm, e, p)) set_vec3(vm, w::camera_view_point_to_world(e, p));
}

void camera_world_point_to_clip(WrenVM* vm) {
  w::Entity e;
  w::Vec3 p;
  if (point_args(vm, e, p)) set_vec3(vm, w::camera_world_point_to_clip(e, p));
}

void camera_clip_point_to_world(WrenVM* vm) {
  w::Entity e;
  w::Vec3 p;
  if (point_args(vm, e, p)) set_vec3(vm, w::camera_clip_point_to_world(e, p));
}

// The matrix methods: an entity with a camera and a Floats of at least 16 floats.
bool matrix_args(WrenVM* vm, w::Entity& e, w::WorldData*& data, FloatsView& floats) {
  return camera_arg(vm, 1, e, data) && args::floats(vm, 2, 16, "matrix", floats);
}

// The matrix getters: an entity (with a camera or not) and a Floats of at
// least 16 floats.
bool matrix_get_args(WrenVM* vm, const w::CameraData*& c, FloatsView& floats) {
  w::Entity e;
  return camera_or_default_arg(vm, 1, e, c) && args::floats(vm, 2, 16, "matrix", floats);
}

void camera_get_view_matrix(WrenVM* vm) {
  const w::CameraData* c = nullptr;
  FloatsView m{};
  if (matrix_get_args(vm, c, m)) std::memcpy(m.data, c->view_matrix.m, 16 * sizeof(float));
}

void camera_get_projection_matrix(WrenVM* vm) {
  const w::CameraData* c = nullptr;
  FloatsView m{};
  if (matrix_get_args(vm, c, m)) std::memcpy(m.data, c->projection_matrix.m, 16 * sizeof(float));
}

void camera_set_view_matrix(WrenVM* vm) {
  w::Entity e;
  w::WorldData* data = nullptr;
  FloatsView m{};
  if (matrix_args(vm, e, data, m)) std::memcpy(record(data, e).view_matrix.m, m.data, 16 * sizeof(float));
}

void camera_set_projection_matrix(WrenVM* vm) {
  w::Entity e;
  w::WorldData* data = nullptr;
  FloatsView m{};
  if (!matrix_args(vm, e, data, m)) return;
  w::Mat4 projection;
  std::memcpy(projection.m, m.data, 16 * sizeof(float));
  data->_cameras.set_projection_matrix(e.id, projection);
}

w::Mat4 view_projection(const w::CameraData& c) {
  return w::tf::from_glm(w::tf::to_glm(c.projection_matrix) * w::tf::to_glm(c.view_matrix));
}

void camera_get_view_projection_matrix(WrenVM* vm) {
  const w::CameraData* c = nullptr;
  FloatsView m{};
  if (matrix_get_args(vm, c, m)) std::memcpy(m.data, view_projection(*c).m, 16 * sizeof(float));
}

// The geometries of a render set (its children's flattened in) inside the
// camera's frustum, as a new render set; an entity without a camera culls
// against the planes of the identity matrix.
void camera_cull(WrenVM* vm) {
  w::Entity e;
  const w::CameraData* camera = nullptr;
  if (!camera_or_default_arg(vm, 1, e, camera)) return;
  const HandleRead h = read_handle_strict(vm, 2, HandleTag::render_set, "invalid render set");
  if (!h.ok) return;
  r::Render* rr = vexa::runtime::game::render;
  if (!rr || !r::valid_set(rr, h.handle)) {
    abort_fiber(vm, "invalid render set");
    return;
  }
  const w::Mat4 vp = view_projection(*camera);
  // Row i of the column-major product: (m[i], m[4 + i], m[8 + i], m[12 + i]).
  auto row = [&](int i, float k) {
    return std::array<float, 4>{vp.m[i] * k, vp.m[4 + i] * k, vp.m[8 + i] * k, vp.m[12 + i] * k};
  };
  auto sum = [](const std::array<float, 4>& a, const std::array<float, 4>& b) {
    return std::array<float, 4>{a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]};
  };
  const std::array<float, 4> planes[6] = {sum(row(3, 1), row(0, 1)),  sum(row(3, 1), row(0, -1)),
                                          sum(row(3, 1), row(1, -1)), sum(row(3, 1), row(1, 1)),
                                          row(2, 1),                  sum(row(3, 1), row(2, -1))};
  vx::Allocator& scratch = vx::memory::default_scratch_allocator();
  vx::Array<u32> all(scratch), kept(scratch);
  vx::Array<float> corners(scratch);
  r::set_get_geometry(rr, h.handle, all);
  for (u32 i = 0; i < all.size; ++i) {
    const u32 geometry = all.data[i];
    if (!r::valid_geometry(rr, geometry)) continue;
    float box[6];
    r::geometry_get_aabb(rr, geometry, box);
    const float extent = box[3] * box[3] + box[4] * box[4] + box[5] * box[5];
    bool inside = true;
    if (extent >= 1.1754944e-38f) {
      vx::array::clear(corners);
      r::geometry_get_world_obb(rr, geometry, corners);
      for (const auto& p : planes) {
        bool all_behind = true;
        for (u32 c = 0; c + 2 < corners.size; c += 3) {
          const float d = p[0] * corners.data[c] + p[1] * corners.data[c + 1] + p[2] * corners.data[c + 2] + p[3];
          if (d >= 0) {  // NaN counts as behind
            all_behind = false;
            break;
          }
        }
        if (all_behind) {
          inside = false;
          break;
        }
      }
    }
    if (inside) vx::array::push_back(kept, geometry);
  }
  set_made_handle_slot(vm, HandleTag::render_set, r::create_set(rr, kept), "a render set");
}

// One sphere of froxelize.
struct Sphere {
  float x0, y0, z0, x1, y1, z1;
  int32_t kind;
  float value;
  int32_t key;
  u32 entity;
  float radius;
  Value entry;
};

// The first boundary t (counting up from 0 while t + 1 <= n) whose distance
// exceeds r, and the last from the far end (the column and row scans).
void boundary_range(float n, float r, float (*dist)(float, const float*), const float* ctx, float& first,
                    float& last) {
  const float ni = std::trunc(n);
  first = -1;
  if (n >= 0) {
    for (float t = 0;; t += 1) {
      if (dist(t, ctx) > r) {
        first = t;
        if (!(t + 1 <= n)) break;
      } else {
        break;
      }
    }
  }
  last = -1;
  if (first > ni) {
    last = n;
    return;
  }
  for (float t = ni - 1; t >= -2; t -= 1) {
    if (r >= -dist(t, ctx)) {
      last = t;
      return;
    }
    if (first > t) {
      last = t + 1;
      return;
    }
  }
}

float column_distance(float t, const float* c) {  // c: X, tw, v.x, v.z
  const float s = (t - c[0] / 2) * c[1];
  return (c[2] + s * c[3]) / std::sqrt(1 + s * s);
}

float row_distance(float t, const float* c) {  // c: Y, th, v.y, v.z
  const float s = (t - c[0] / 2) * c[1];
  return (s * c[3] - c[2]) / std::sqrt(1 + s * s);
}

void camera_froxelize(WrenVM* vm) {
  w::Entity e;
  w::WorldData* data = nullptr;
  if (!camera_arg(vm, 1, e, data)) return;
  float size[4];
  static constexpr float kFallback[4] = {0, 0, 0, 1};
  if (!args::float4(vm, 2, size, args::Elements::checked, kFallback)) return;
  const float X = size[0], Y = size[1], Z = size[2], W = size[3];
  // The grid: sides of 1 to 4096 cells, the slices beginning at a positive
  // depth. (With one slice the slice depths divide by 0: their comparisons
  // then put every sphere in front of the camera into that slice.)
  for (int i = 0; i < 3; ++i) {
    if (!(size[i] >= 1 && size[i] <= kMaxGridSide)) {
      abort_fiber(vm, "froxelize needs a grid of 1 to 4096 columns, rows and slices");
      return;
    }
  }
  const w::CameraData& camera = record(data, e);
  if (!(W > 0) || !std::isfinite(W) || !(camera.far > 0)) {
    abort_fiber(vm, "froxelize needs a positive first slice depth and a camera with a positive far plane");
    return;
  }
  const int64_t Xi = (int64_t)X, Yi = (int64_t)Y, Zi = (int64_t)Z;
  const uint64_t cells = (uint64_t)(Xi * Yi * Zi);
  ObjList* entries = args::list(vm, 3, "froxel entries");
  BytesView grid{}, items{};
  if (!entries || !args::bytes(vm, 4, cells * 16, "froxel grid", grid) ||
      !args::bytes(vm, 5, cells * 96, "froxel items", items))
    return;
  // The grid is cleared and its first-row floats written before the entries
  // are read; an entry that cannot be used ends the method before any entry
  // changes.
  float* g = (float*)grid.data;
  float* it = (float*)items.data;
  std::memset(grid.data, 0, grid.length);
  for (int64_t c = 0; c < (int64_t)cells; ++c) g[4 * c] = (float)(c * 8);
  const int count = entries->elements.count;
  bool tag_aborted = false;
  for (int i = 0; i < count; ++i) {
    const Value v = entries->elements.data[i];
    if (!IS_LIST(v) || AS_LIST(v)->elements.count < 8) {
      abort_fiber(vm, kShortEntry);
      return;
    }
    const ObjList* entry = AS_LIST(v);
    for (int k = 0; k < 4; ++k) {
      if (!IS_NUM(entry->elements.data[k])) {
        abort_fiberf(vm, "froxel entry %d: elements 0 to 3 must be numbers (entity, radius, kind, value)", i);
        return;
      }
    }
    // A handle of another tag is reported and its low 32 bits used.
    uint32_t tag = 0, id = 0;
    if (!split_handle(AS_NUM(entry->elements.data[0]), tag, id) || tag != (uint32_t)HandleTag::entity) {
      if (!tag_aborted) abort_fiber(vm, kInvalidEntity);
      tag_aborted = true;
    }
    if (!w::entity_handle_alive(id) || !data->transforms.has(id)) {
      abort_fiberf(vm, "froxel entry %d: entity `%u` is not alive or has no transform in the camera's world", i, id);
      return;
    }
    const double kind = AS_NUM(entry->elements.data[2]);
    if (!(kind >= 1 && kind < 4)) {
      abort_fiberf(vm, "froxel entry %d: the kind must be 1, 2 or 3", i);
      return;
    }
  }

  float width = 0, height = 0;
  window_size(width, height);
  const float T = 2.0f * std::tan(camera.fov_vertical * 0.008726646f);
  const float tw = (width * T) / (height * X);
  const float th = T / Y;
  const float far = camera.far;
  const double step = -std::log2((double)(W / far)) * (1.0 / (double)(Zi - 1));
  auto B = [&](float k) { return far * (float)std::exp2((double)(k - (float)Zi) * step); };

  vx::Allocator& scratch = vx::memory::default_scratch_allocator();
  vx::Array<Sphere> spheres(scratch);
  vx::array::reserve(spheres, (u32)count);
  for (int i = 0; i < count; ++i) {
    const Value v = entries->elements.data[i];
    ObjList* entry = AS_LIST(v);
    Sphere s{};
    uint32_t tag = 0;
    split_handle(AS_NUM(entry->elements.data[0]), tag, s.entity);
    s.radius = (float)AS_NUM(entry->elements.data[1]);
    s.kind = (int32_t)AS_NUM(entry->elements.data[2]);
    s.value = (float)std::trunc(AS_NUM(entry->elements.data[3]));
    s.key = -1;
    s.entry = v;
    const w::Vec3 p = data->transforms.get_pos_world(s.entity);
    const w::Vec3 q = w::camera_world_point_to_view(e, p);
    const float d = -q.z, rad = s.radius;
    const float cols[4] = {X, tw, q.x, q.z}, rows[4] = {Y, th, q.y, q.z};
    boundary_range(X, rad, column_distance, cols, s.x0, s.x1);
    boundary_range(Y, rad, row_distance, rows, s.y0, s.y1);
    s.z0 = -1;
    if (!(Z < 0 || B(0) > d - rad)) {
      s.z0 = 0;
      for (float k = 1; k <= Z; k += 1) {
        if (B(k) <= d - rad) {
          s.z0 = k;
        } else {
          break;
        }
      }
    }
    s.z1 = -1;
    float m = Z;
    for (float ez = (float)Zi; ez >= -2; ez -= 1) {
      if (s.z0 > ez) {
        s.z1 = m;
        break;
      }
      if (B(ez - 1) <= d + rad) {
        s.z1 = m - 1;
        break;
      }
      m = ez;
    }
    Value* out = entry->elements.data;
    if (s.z0 >= Z || s.y0 >= Y || s.x0 >= X || s.x1 < 0 || s.y1 < 0 || s.z1 < 0 || std::isnan(d) ||
        std::isnan(rad)) {
      out[4] = OUTSIDE_NUM_VAL(-1.0);
      s.x0 = -1;
    } else {
      s.x0 = std::min(std::max(s.x0, 0.0f), X - 1);
      s.y0 = std::min(std::max(s.y0, 0.0f), Y - 1);
      s.z0 = std::min(std::max(s.z0, 0.0f), Z - 1);
      s.x1 = std::min(s.x1, X - 1);
      s.y1 = std::min(s.y1, Y - 1);
      s.z1 = std::min(s.z1, Z - 1);
      s.key = (int32_t)((std::trunc(s.z0) * (float)Yi + std::trunc(s.y0)) * (float)Xi + std::trunc(s.x0));
      if (s.key >= 0) {
        // An entry of 8 or 9 elements takes the results it has room for.
        const float results[6] = {s.x0, s.y0, s.z0, s.x1, s.y1, s.z1};
        for (int k = 0; k < 6 && 4 + k < entry->elements.count; ++k) out[4 + k] = OUTSIDE_NUM_VAL((double)results[k]);
      }
    }
    vx::array::push_back(spheres, s);
  }
  std::sort(spheres.data, spheres.data + spheres.size, [](const Sphere& a, const Sphere& b) { return a.key < b.key; });
  for (u32 i = 0; i < spheres.size; ++i) entries->elements.data[i] = spheres.data[i].entry;
  for (u32 i = 0; i < spheres.size; ++i) {
    const Sphere& s = spheres.data[i];
    if (s.x0 < 0) continue;
    for (float z = std::trunc(s.z0); z <= s.z1; z += 1)
      for (float y = std::trunc(s.y0); y <= s.y1; y += 1)
        for (float x = std::trunc(s.x0); x <= s.x1; x += 1) {
          const int64_t c = ((int64_t)z * Yi + (int64_t)y) * Xi + (int64_t)x;
          if (c < 0 || c >= (int64_t)cells) continue;
          const int64_t n = (int64_t)g[4 * c + s.kind];
          if (n > 7) continue;
          g[4 * c + s.kind] = (float)(n + 1);
          it[(8 * c + n) * 3 + (s.kind - 1)] = s.value;
        }
  }
}

}  // namespace

const MethodEntry kCameraMethods[] = {
    {"create(_)", camera_create},
    {"destroy(_)", camera_destroy},
    {"has(_)", camera_has},
    {"get_default(_)", camera_get_default},
    {"set_default(_,_)", camera_set_default},
    {"perspective(_,_,_,_,_)", camera_perspective},
    {"set3D(_,_,_,_,_)", camera_perspective},
    {"ortho(_,_,_,_,_,_,_)", camera_ortho},
    {"set2D(_,_,_,_,_,_,_)", camera_set2D},
    {"set_zoom2D(_,_)", camera_set_zoom2D},
    {"get_zoom2D(_)", camera_get_zoom2D},
    {"set_fov_vertical(_,_)", camera_set_fov_vertical},
    {"get_fov_vertical(_)", camera_get_fov_vertical},
    {"get_projection(_)", camera_get_projection},
    {"get_near(_)", camera_get_near},
    {"get_far(_)", camera_get_far},
    {"get_aspect(_)", camera_get_aspect},
    {"get_frustum(_)", camera_get_frustum},
    {"look_at(_,_,_,_)", camera_look_at},
    {"screen_point_to_world(_,_,_)", camera_screen_point_to_world},
    {"world_point_to_screen(_,_,_,_)", camera_world_point_to_screen},
    {"world_point_to_view(_,_,_,_,_)", camera_world_point_to_view},
    {"view_point_to_world(_,_,_,_)", camera_view_point_to_world},
    {"world_point_to_clip(_,_,_,_)", camera_world_point_to_clip},
    {"clip_point_to_world(_,_,_,_)", camera_clip_point_to_world},
    {"get_view_matrix(_,_)", camera_get_view_matrix},
    {"get_projection_matrix(_,_)", camera_get_projection_matrix},
    {"set_view_matrix(_,_)", camera_set_view_matrix},
    {"set_projection_matrix(_,_)", camera_set_projection_matrix},
    {"get_view_projection_matrix(_,_)", camera_get_view_projection_matrix},
    {"cull(_,_)", camera_cull},
    {"froxelize(_,_,_,_,_)", camera_froxelize},
};
const int kCameraMethodCount = (int)(sizeof(kCameraMethods) / sizeof(kCameraMethods[0]));

}  // namespace vexa::script::world
