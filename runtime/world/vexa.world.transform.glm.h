#pragma once
// The transform module's bridge to glm, for its own sources only: the plain
// vectors, quaternions and matrices of vexa.world.transform.h to and from
// glm's types.

#include <cstring>

#ifndef GLM_ENABLE_EXPERIMENTAL
#define GLM_ENABLE_EXPERIMENTAL
#endif
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "world/vexa.world.transform.h"

namespace vexa::world::tf {

inline glm::vec3 to_glm(const Vec3& v) { return {v.x, v.y, v.z}; }
inline glm::quat to_glm(const Quat& q) { return glm::quat(q.w, q.x, q.y, q.z); }
inline glm::mat4 to_glm(const Mat4& m) { return glm::make_mat4(m.m); }
inline Vec3 from_glm(const glm::vec3& v) { return {v.x, v.y, v.z}; }
inline Quat from_glm(const glm::quat& q) { return {q.x, q.y, q.z, q.w}; }
inline Mat4 from_glm(const glm::mat4& m) {
  Mat4 out;
  std::memcpy(out.m, glm::value_ptr(m), sizeof out.m);
  return out;
}

// Whether q is exactly (+0, +0, +0, 1), bit for bit: the rotation of most
// entities of a 2D game.
inline bool is_identity_rotation(const Quat& q) {
  u32 b[4];
  std::memcpy(b, &q, sizeof b);
  return (b[0] | b[1] | b[2]) == 0 && b[3] == 0x3f800000u;
}

// T(pos) x R(rotation) x S(scale), built directly: each product only copies or
// scales entries, so the result is the same as multiplying the three out. The
// exact identity rotation skips the quaternion's matrix, which is the
// identity for it bit for bit (every product of its terms is +0).
inline glm::mat4 compose(const Vec3& pos, const Quat& rotation, const Vec3& scale) {
  glm::mat4 m = is_identity_rotation(rotation) ? glm::mat4(1.0f) : glm::mat4_cast(to_glm(rotation));
  m[0] *= scale.x;
  m[1] *= scale.y;
  m[2] *= scale.z;
  m[3] = glm::vec4(pos.x, pos.y, pos.z, 1.0f);
  return m;
}

}  // namespace vexa::world::tf
