#include "world/vexa.world.camera.h"

#include <cmath>
#include <limits>

#include "bind/vexa.runtime.sdl.h"
#include "vexa.log.h"
#include "vexa.settings.h"
#include "vexa.unique.h"
#include "world/vexa.world.h"
#include "world/vexa.world.transform.glm.h"

namespace vexa::world {

namespace {

constexpr ID32 kWindowWidthSetting = hash32("engine.runtime.window.width");
constexpr ID32 kWindowHeightSetting = hash32("engine.runtime.window.height");
// pi / 360 as a 32-bit float: degrees of a whole field of view to radians of its half.
constexpr f32 kHalfDegreesToRadians = 0.008726646f;

bool finite(std::initializer_list<f32> values) {
  for (f32 v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// The main window's size in screen units; without a window, the size the
// settings give the window (so that a camera made before the window, or by a
// program without one, still gets a usable projection).
void window_size(i32* width, i32* height) {
  int w = 0, h = 0;
  runtime::sdl::window_size(&w, &h);
  if (w <= 0 || h <= 0) {
    w = settings::get_int(kWindowWidthSetting, kCameraDefaultWidth);
    h = settings::get_int(kWindowHeightSetting, kCameraDefaultHeight);
  }
  if (w <= 0 || h <= 0) {
    w = kCameraDefaultWidth;
    h = kCameraDefaultHeight;
  }
  *width = w;
  *height = h;
}

// The perspective matrix of a half-angle tangent, aspect and depth range.
glm::mat4 perspective(f32 h, f32 aspect, f32 n, f32 f) {
  glm::mat4 m(0.0f);
  m[0][0] = 1.0f / (h * aspect);
  m[1][1] = 1.0f / h;
  m[2][2] = -(f + n) / (f - n);
  m[2][3] = -1.0f;
  m[3][2] = -2.0f * f * n / (f - n);
  return m;
}

// Whether a projection can draw: every element finite, and an inverse (the
// clip-to-world conversions and the frustum take it) whose elements are
// finite floats. The inverse is taken in double so that a projection of a
// very large or very small view is not refused for the rounding of floats.
bool projection_drawable(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(m[c][r])) return false;
  const glm::dmat4 d(m);
  const double det = glm::determinant(d);
  if (!std::isfinite(det) || det == 0.0) return false;
  const glm::dmat4 inverse = glm::inverse(d);
  constexpr double kFloatMax = std::numeric_limits<f32>::max();
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!(std::fabs(inverse[c][r]) <= kFloatMax)) return false;
  return true;
}

// The rule every perspective is held to; a refusal is logged with it.
constexpr const char* kProjectionRule = "0 < fov < 180 && aspect != 0 && 0 < near != far && finite && invertible";
constexpr const char* kProjectionRefused = "degenerate projection refused";
// A field of view rebuilds the perspective from the aspect, near and far that
// the camera's last perspective or orthographic projection stored, which the
// caller did not pass: its refusal names them.
constexpr const char* kFovRule = "0 < fov < 180 && kept aspect != 0 && 0 < kept near != kept far && finite && invertible";
// A matrix of the script's own is held to what drawing and the conversions need.
constexpr const char* kMatrixRule = "finite && invertible";
constexpr const char* kZoomRule = "zoom != 0 && finite && invertible";

// A field of view strictly between 0 and 180 degrees (0 or less draws
// nothing or mirrors the scene, 180 and more collapse or mirror it), a
// finite non-zero aspect, near and far finite, positive and distinct, and a
// drawable matrix.
bool perspective_ok(f32 fov, f32 aspect, f32 n, f32 f) {
  if (!finite({fov, aspect, n, f}) || !(fov > 0.0f && fov < 180.0f)) return false;
  if (aspect == 0.0f || aspect == std::numeric_limits<f32>::epsilon()) return false;
  if (!(n > 0.0f && f > 0.0f) || n == f) return false;
  return projection_drawable(perspective(std::tan(fov * kHalfDegreesToRadians), aspect, n, f));
}

WorldData* world_of_camera(const Entity& on) {
  WorldData* data = world_lookup(on.world);
  if (!data) return nullptr;
  if (!data->_cameras.has(on.id)) {
    report(__FILE__, __LINE__, "world._cameras.has(on.entity)", "the entity has no camera");
    return nullptr;
  }
  return data;
}

}  // namespace

void Cameras::init(vx::Allocator& a) {
  allocator = &a;
  handles = vx::Hash<u32>(a);
  default_camera = vx::Hash<u32>(a);
  records.init(a, CameraData{});
}

void Cameras::destroy_store() {
  records.destroy();
  vx::hash::clear(handles);
  vx::hash::clear(default_camera);
}

bool Cameras::has(u32 e) const { return vx::hash::get(handles, e, 0u) != 0; }

u32 Cameras::get(u32 e) const { return vx::hash::get(handles, e, 0u); }

CameraData* Cameras::record(u32 e) {
  const u32 h = get(e);
  return h ? &records.get(h) : nullptr;
}

u32 Cameras::create(u32 e) {
  if (has(e)) {
    report(__FILE__, __LINE__, "!has(e)", "only one camera can be attached to an entity");
    return 0;
  }
  modifiers_attach_uuid(kCameraModifier, e, unique::make_uuid());
  const u32 h = records.add(CameraData{});
  vx::hash::set(handles, e, h);
  entity_mark(e, kEntityHasCamera);
  i32 width = 0, height = 0;
  window_size(&width, &height);
  set_ortho(e, 0, (f32)height, (f32)width, 0, -2000, 2000);
  const World w = entity_get_world(e);
  if (w && camera_get_default(w) == 0) camera_set_default(w, e);
  return h;
}

void Cameras::destroy(u32 e) {
  // An entity with neither a record nor an instance of this type (most
  // entities being destroyed) has nothing to detach.
  const UUID instance = modifiers_get_uuid(kCameraModifier, e);
  if (!unique::is_zero(instance) || has(e)) modifiers_detach_uuid(kCameraModifier, e, instance, true);
  const u32 h = get(e);
  if (!h) return;
  records.remove(h);
  vx::hash::remove(handles, e);
}

bool Cameras::set_ortho(u32 e, f32 l, f32 t, f32 r, f32 b, f32 n, f32 f) {
  CameraData* c = record(e);
  if (!c) {
    report(__FILE__, __LINE__, "has(e)", "the entity has no camera");
    return false;
  }
  // Distinct edges can still overflow the matrix (or underflow its scale to
  // 0) when they lie very far apart or very close together.
  const bool distinct = finite({l, t, r, b, n, f}) && l != r && t != b && n != f;
  const glm::mat4 m = distinct ? glm::ortho(l, r, b, t, n, f) : glm::mat4(0.0f);
  if (!distinct || !projection_drawable(m)) {
    report(__FILE__, __LINE__, "left != right && top != bottom && near != far && finite && invertible",
           "degenerate orthographic projection refused");
    return false;
  }
  c->projection_matrix = tf::from_glm(m);
  c->near = n;
  c->far = f;
  c->left = l;
  c->top = t;
  c->right = r;
  c->bottom = b;
  c->projection = CameraProjection::ortho;
  c->aspect = (r - l) / (b - t);
  c->zoom = 1;
  return true;
}

bool Cameras::set_perspective(u32 e, f32 fov, f32 aspect, f32 n, f32 f) {
  CameraData* c = record(e);
  if (!c) {
    report(__FILE__, __LINE__, "has(e)", "the entity has no camera");
    return false;
  }
  if (!perspective_ok(fov, aspect, n, f)) {
    report(__FILE__, __LINE__, kProjectionRule, kProjectionRefused);
    return false;
  }
  c->projection_matrix = tf::from_glm(perspective(std::tan(fov * kHalfDegreesToRadians), aspect, n, f));
  c->aspect = aspect;
  c->near = n;
  c->far = f;
  c->fov_vertical = fov;
  c->projection = CameraProjection::perspective;
  return true;
}

bool Cameras::set_fov_vertical(u32 e, f32 fov) {
  CameraData* c = record(e);
  if (!c) {
    report(__FILE__, __LINE__, "has(e)", "the entity has no camera");
    return false;
  }
  if (!perspective_ok(fov, c->aspect, c->near, c->far)) {
    vexa::log::error("world / refused: `{}` failed - field of view {} refused: the camera keeps aspect {}, near {} "
                     "and far {} from its last projection\n",
                     kFovRule, fov, c->aspect, c->near, c->far);
    return false;
  }
  c->fov_vertical = fov;
  c->projection_matrix = tf::from_glm(perspective(std::tan(fov * kHalfDegreesToRadians), c->aspect, c->near, c->far));
  return true;
}

bool Cameras::set_projection_matrix(u32 e, const Mat4& projection) {
  CameraData* c = record(e);
  if (!c) {
    report(__FILE__, __LINE__, "has(e)", "the entity has no camera");
    return false;
  }
  if (!projection_drawable(tf::to_glm(projection))) {
    report(__FILE__, __LINE__, kMatrixRule, "degenerate projection matrix refused");
    return false;
  }
  c->projection_matrix = projection;
  return true;
}

void Cameras::set_view(u32 e, const Mat4& view) {
  if (CameraData* c = record(e))
    c->view_matrix = view;
  else
    report(__FILE__, __LINE__, "has(e)", "the entity has no camera");
}

bool Cameras::set_zoom2D(u32 e, f32 zoom) {
  CameraData* c = record(e);
  if (!c) {
    report(__FILE__, __LINE__, "has(e)", "the entity has no camera");
    return false;
  }
  const f32 width = c->right - c->left, height = c->top - c->bottom;
  const f32 w = zoom != 0 ? width * (1.0f / zoom) : 0.0f, h = zoom != 0 ? height * (1.0f / zoom) : 0.0f;
  const bool sized = finite({zoom, w, h}) && zoom != 0 && w != 0 && h != 0 && c->far != c->near;
  glm::mat4 m(0.0f);
  if (sized) {
    m[0][0] = 2.0f / w;
    m[1][1] = 2.0f / h;
    m[2][2] = -2.0f / (c->far - c->near);
    m[3][2] = -(c->far + c->near) / (c->far - c->near);
    m[3][3] = 1.0f;
  }
  if (!sized || !projection_drawable(m)) {
    report(__FILE__, __LINE__, kZoomRule, "degenerate zoom refused");
    return false;
  }
  c->zoom = zoom;
  vexa::log::info("zoom: width `{}` height `{}` zoom `{}`\n", width, height, zoom);
  c->projection_matrix = tf::from_glm(m);
  return true;
}

f32 Cameras::get_zoom2D(u32 e) const {
  const u32 h = get(e);
  return h ? records.get(h).zoom : 0.0f;
}

// --- world operations -----------------------------------------------------------

u32 camera_create(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  return data ? data->_cameras.create(e.id) : 0;
}

void camera_destroy(const Entity& e) {
  if (WorldData* data = world_lookup(e.world)) data->_cameras.destroy(e.id);
}

void camera_set_default(u32 world, u32 entity) {
  WorldData* data = world_lookup(world);
  if (!data) return;
  vx::hash::set(data->_cameras.default_camera, world, entity);
}

u32 camera_get_default(u32 world) {
  WorldData* data = world_lookup(world);
  return data ? vx::hash::get(data->_cameras.default_camera, world, 0u) : 0;
}


namespace {

glm::mat4 view_of(WorldData& data, u32 e) { return tf::to_glm(data._cameras.record(e)->view_matrix); }
glm::mat4 projection_of(WorldData& data, u32 e) { return tf::to_glm(data._cameras.record(e)->projection_matrix); }

}  // namespace

Vec3 camera_world_point_to_view(const Entity& on, Vec3 p) {
  WorldData* data = world_of_camera(on);
  if (!data) return {};
  return tf::from_glm(glm::vec3(view_of(*data, on.id) * glm::vec4(tf::to_glm(p), 1.0f)));
}

Vec3 camera_view_point_to_world(const Entity& on, Vec3 p) {
  WorldData* data = world_of_camera(on);
  if (!data) return {};
  return tf::from_glm(glm::vec3(glm::inverse(view_of(*data, on.id)) * glm::vec4(tf::to_glm(p), 1.0f)));
}

Vec3 camera_world_point_to_clip(const Entity& on, Vec3 p) {
  WorldData* data = world_of_camera(on);
  if (!data) return {};
  return tf::from_glm(
      glm::vec3(projection_of(*data, on.id) * view_of(*data, on.id) * glm::vec4(tf::to_glm(p), 1.0f)));
}

Vec3 camera_clip_point_to_world(const Entity& on, Vec3 p) {
  WorldData* data = world_of_camera(on);
  if (!data) return {};
  const glm::vec4 q =
      glm::inverse(projection_of(*data, on.id) * view_of(*data, on.id)) * glm::vec4(tf::to_glm(p), 1.0f);
  return tf::from_glm(glm::vec3(q) / q.w);
}

Vec3 camera_world_point_to_screen(const Entity& on, Vec3 p, f32 width, f32 height) {
  WorldData* data = world_of_camera(on);
  if (!data) return {};
  const glm::vec4 c = projection_of(*data, on.id) * (view_of(*data, on.id) * glm::vec4(tf::to_glm(p), 1.0f));
  const glm::vec3 d = glm::vec3(c) / c.w;
  return {(d.x * 0.5f + 0.5f) * width, height - (d.y * 0.5f + 0.5f) * height, d.z * 0.5f + 0.5f};
}

Vec3 camera_screen_point_to_world(const Entity& on, f32 x, f32 y, f32 width, f32 height, Vec3* direction) {
  WorldData* data = world_of_camera(on);
  if (!data) return {};
  const f32 sx = std::trunc(x), sy = std::trunc(y), w = std::trunc(width), h = std::trunc(height);
  const f32 nx = 2.0f * sx / w - 1.0f, ny = 2.0f * (h - sy) / h - 1.0f;
  const glm::mat4 m = glm::inverse(projection_of(*data, on.id) * view_of(*data, on.id));
  glm::vec4 a = m * glm::vec4(nx, ny, -1.0f, 1.0f);
  glm::vec4 b = m * glm::vec4(nx, ny, 0.0f, 1.0f);
  const glm::vec3 near = glm::vec3(a) / a.w, middle = glm::vec3(b) / b.w;
  if (direction) *direction = tf::from_glm(glm::normalize(middle - near));
  return tf::from_glm(near);
}

bool camera_get_frustum(const Entity& on, vx::Array<Vec3>& out) {
  WorldData* data = world_of_camera(on);
  if (!data) return false;
  static constexpr f32 corners[8][3] = {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1},
                                        {-1, 1, 1},  {1, 1, 1},  {1, -1, 1},  {-1, -1, 1}};
  const glm::mat4 m = glm::inverse(projection_of(*data, on.id) * view_of(*data, on.id));
  for (const auto& c : corners) {
    const glm::vec4 q = m * glm::vec4(c[0], c[1], c[2], 1.0f);
    vx::array::push_back(out, tf::from_glm(glm::vec3(q) / q.w));
  }
  return true;
}

bool camera_look_at(const Entity& on, Vec3 eye, Vec3 target, Vec3 up) {
  WorldData* data = world_of_camera(on);
  if (!data) return false;
  // An eye on its target, an up along the line of sight or a non-finite
  // number gives no view (the matrix would be NaN): the view stays.
  const glm::mat4 view = glm::lookAtRH(tf::to_glm(eye), tf::to_glm(target), tf::to_glm(up));
  for (int c = 0; c < 4; ++c)
    if (!finite({view[c][0], view[c][1], view[c][2], view[c][3]})) return false;
  data->_cameras.record(on.id)->view_matrix = tf::from_glm(view);
  return true;
}

}  // namespace vexa::world
