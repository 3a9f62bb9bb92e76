// Rendering a world: the view of a camera entity, and the submission of a
// render set through a render path with that view.

#include <cstring>

#include "render/vexa.render.h"
#include "vexa.runtime.h"
#include "vx/memory.h"
#include "world/vexa.world.camera.h"
#include "world/vexa.world.h"
#include "world/vexa.world.transform.glm.h"

namespace vexa::world {

namespace {

// Fills the view of the camera entity; false (reported) when it has no
// camera: the pool's placeholder record is no view to draw with.
bool camera_view(WorldData& data, u32 camera, ID32 name, const f32 rect[4], render::RenderView& out) {
  const CameraData* c = data._cameras.record(camera);
  if (!c) {
    report(__FILE__, __LINE__, "world._cameras.has(camera)", "the camera entity has no camera");
    return false;
  }
  std::memcpy(out.proj, c->projection_matrix.m, sizeof out.proj);
  std::memcpy(out.view, c->view_matrix.m, sizeof out.view);
  const Mat4 vp = tf::from_glm(tf::to_glm(c->projection_matrix) * tf::to_glm(c->view_matrix));
  std::memcpy(out.view_proj, vp.m, sizeof out.view_proj);
  out.target = name;
  static constexpr f32 kWhole[4] = {0, 0, 1, 1};
  std::memcpy(out.rect, rect ? rect : kWhole, sizeof out.rect);
  return true;
}

}  // namespace

bool world_render_world(u32 world, u32 camera, u32 path, u32 set, ID32 name, const f32 rect[4]) {
  WorldData* data = world_lookup(world);
  if (!data) return false;
  render::RenderView view;
  if (!camera_view(*data, camera, name, rect, view)) return false;
  render::Render* r = runtime::game::render;
  if (!r) return false;
  render::submit(r, set, path, view);
  return true;
}

bool world_render(u32 world, u32 camera, u32 path, ID32 name, const f32 rect[4]) {
  WorldData* data = world_lookup(world);
  if (!data) return false;
  // The world's UIs are brought up to date and drawn before the world.
  {
    vx::Array<u32> controls(vx::memory::default_scratch_allocator());
    ui_world_render(*data, controls);
  }
  // What they drew this frame (the walk, and the scripts before and after
  // it) is committed, so that the world below shows this frame's UI.
  ui_render_world_uis(*data);
  return world_render_world(world, camera, path, data->render_set, name, rect);
}

}  // namespace vexa::world
