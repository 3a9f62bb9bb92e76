#pragma once
// The camera module: an entity's projection and view. Each world keeps its
// cameras in one store (`Cameras`, the WorldData member `_cameras`); the view
// follows the inverse of the entity's world transform through the world
// tick's fan-out. Each world also remembers one default camera.
//   vexa.world.camera.cpp  the store, projections, zoom, look-at, the point
//                          conversions and the frustum
// Matrices are column-major 4x4 f32 on column vectors, OpenGL clip depth.
// A projection that cannot draw (zero width, height or depth range, zero
// zoom, a field of view outside 0 to 180 degrees, a perspective near or far
// plane that is not positive, a matrix that is not finite or not invertible)
// is refused with a logged error and the camera keeps its previous projection.

#include "parray.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"
#include "world/vexa.world.transform.h"

namespace vexa::world {

struct Entity;
struct WorldData;

enum class CameraProjection : u8 { ortho = 0, perspective = 1 };

struct CameraData {
  Mat4 projection_matrix;
  Mat4 view_matrix;
  f32 near = 0;
  f32 far = 0;
  f32 fov_vertical = 0;
  f32 aspect = 0;
  f32 zoom = 1;
  f32 left = 0, top = 0, right = 0, bottom = 0;
  CameraProjection projection = CameraProjection::ortho;
};

inline constexpr ID32 kCameraModifier = hash32("vexa: modifier/camera");
// The window size a camera made without a window assumes when the settings
// name none.
inline constexpr i32 kCameraDefaultWidth = 960;
inline constexpr i32 kCameraDefaultHeight = 640;

struct Cameras {
  void init(vx::Allocator& allocator);
  void destroy_store();

  // 0 (reported) when e has a camera already.
  u32 create(u32 e);
  void destroy(u32 e);
  bool has(u32 e) const;
  // 0 when e has no camera.
  u32 get(u32 e) const;
  // The record of e, null when none.
  CameraData* record(u32 e);
  // false (reported, record unchanged) for degenerate values or no camera.
  bool set_ortho(u32 e, f32 left, f32 top, f32 right, f32 bottom, f32 near, f32 far);
  bool set_perspective(u32 e, f32 fov, f32 aspect, f32 near, f32 far);
  // A projection matrix given whole (a script's own). Only the matrix
  // changes: the kind, aspect, near, far, field of view and rectangle stay
  // those of the last set_ortho or set_perspective, and set_fov_vertical and
  // set_zoom2D rebuild from them, replacing this matrix.
  bool set_projection_matrix(u32 e, const Mat4& projection);
  void set_view(u32 e, const Mat4& view);
  bool set_zoom2D(u32 e, f32 zoom);
  f32 get_zoom2D(u32 e) const;
  bool set_fov_vertical(u32 e, f32 fov);

  vx::Hash<u32> handles;         // entity -> record handle
  vx::Hash<u32> default_camera;  // world -> entity
  parray<CameraData> records;
  vx::Allocator* allocator = nullptr;
};

u32 camera_create(const Entity& e);
void camera_destroy(const Entity& e);
// The world's default camera entry: the first camera created in a world
// sets it; it changes only through camera_set_default, which takes any
// entity, and stays when its entity dies.
void camera_set_default(u32 world, u32 entity);
u32 camera_get_default(u32 world);
Vec3 camera_world_point_to_view(const Entity& on, Vec3 p);
Vec3 camera_view_point_to_world(const Entity& on, Vec3 p);
Vec3 camera_world_point_to_clip(const Entity& on, Vec3 p);
Vec3 camera_clip_point_to_world(const Entity& on, Vec3 p);
Vec3 camera_world_point_to_screen(const Entity& on, Vec3 p, f32 width, f32 height);
Vec3 camera_screen_point_to_world(const Entity& on, f32 x, f32 y, f32 width, f32 height, Vec3* direction);
// Appends the 8 world-space corners of the view volume (near plane, then far).
bool camera_get_frustum(const Entity& on, vx::Array<Vec3>& out);
// Sets a right-handed look-at view; false, the view left as it was, when the
// entity has no camera or the view would not be finite (the eye on the
// target, up along the line of sight, numbers that are not finite).
bool camera_look_at(const Entity& on, Vec3 eye, Vec3 target, Vec3 up);

// --- world rendering (vexa.world.render.cpp) -----------------------------------

// Submits the render set through the path with the camera's view; false
// (reported) when the camera entity has no camera.
bool world_render_world(u32 world, u32 camera, u32 path, u32 set, ID32 name, const f32 rect[4]);
// The UI render pass, then the world's render set through the camera.
bool world_render(u32 world, u32 camera, u32 path, ID32 name, const f32 rect[4]);

}  // namespace vexa::world
