// The engine's constant blocks, shared by every base shader. Their members
// match the per-draw (binding 0), per-view (binding 1) and per-frame (binding
// 2) constants the renderer writes, byte for byte under std140.
layout(std140) uniform DrawIn {
  mat4 mvp;
  mat4 world;
  mat4 normal;
  uint instanced;
} draw;

layout(std140) uniform ViewIn {
  mat4 proj;
  mat4 proj_inverse;
  mat4 view;
  mat4 view_inverse;
  vec4 camera_position;
  vec4 rect;
  vec4 target_region;
  vec2 fov;
  vec2 near_far;
  vec2 resolution;
} view;

layout(std140) uniform FrameIn {
  float time;
  int index;
} frame;
