// Transform operations: the setters, getters and conversions through which
// scripts, plug-ins, physics, animation and loaders read and change
// transforms. Positions and scales are taken as given (f64 narrowed to f32),
// euler angles in radians, angle-axis and 2D angles in degrees. Every setter
// recomputes the record's subtree and queues its changes through the store
// (vexa.world.transform.cpp).

#include <cfloat>
#include <cmath>

#include "world/vexa.world.h"
#include "world/vexa.world.transform.glm.h"

namespace vexa::world {

using namespace tf;

namespace {

constexpr f64 kDegToRad = 0.017453292519943295;
// Pi / 360, which takes degrees straight to the half angle in radians that a quaternion needs.
constexpr f32 kHalfDegToRad = 0.008726646f;
// The source passed by setters that take no source argument of their own.
constexpr TransformSource kUser = TransformSource::user;

// The record of e, or null after reporting that e has none.
TransformData* need(Transforms& store, u32 e) {
  // Callers must handle null: setters then do nothing and getters return a default value.
  TransformData* t = store.get(e);
  if (!t) report(__FILE__, __LINE__, "has(e)", "The entity has no transform");
  return t;
}
// The cast lets both overloads share one lookup and report; the result is const again, so const
// getters cannot write to the record.
const TransformData* need(const Transforms& store, u32 e) { return need(const_cast<Transforms&>(store), e); }

// Angle-axis quaternion of a degrees about v (not normalised).
Quat angle_axis(f64 degrees, Vec3 v) {
  // The vector part scales with the length of v, so a unit axis is needed for a unit quaternion.
  // For 90 degrees about (0, 0, 1), h is about 0.785 and both z and w come out at about 0.707.
  const f32 h = (f32)(degrees * kDegToRad) * 0.5f;
  const f32 s = std::sin(h);
  return {v.x * s, v.y * s, v.z * s, std::cos(h)};
}

// In a product the right factor turns first. With the current rotation as a, b turns about the
// entity's own axes; with the current rotation as b, a turns about the axes of the enclosing
// space.
Quat mul(const Quat& a, const Quat& b) { return from_glm(to_glm(a) * to_glm(b)); }

Quat euler_quat(f64 x, f64 y, f64 z) { return from_glm(glm::quat(glm::vec3((f32)x, (f32)y, (f32)z))); }

// The matrix is column-major, so elements 12 to 14 hold the translation.
Vec3 world_translation(const TransformData* t) { return {t->world.m[12], t->world.m[13], t->world.m[14]}; }

// Column c is the entity's axis c in world space, with its scale divided out by the normalisation.
// The column must not have zero length.
Vec3 column(const TransformData* t, int c) {
  const glm::vec3 v(t->world.m[c * 4], t->world.m[c * 4 + 1], t->world.m[c * 4 + 2]);
  return from_glm(glm::normalize(v));
}

bool has_nan(const Quat& q) { return std::isnan(q.x) || std::isnan(q.y) || std::isnan(q.z) || std::isnan(q.w); }

// The up axis for a look direction d: the given one unless it is (nearly)
// parallel to d or zero, else the world axis least aligned with d.
glm::vec3 look_up_axis(const glm::vec3& d, const glm::vec3& up) {
  // With d of unit length, the squared cross product is |up|² times the squared sine of the angle
  // between them. The test thus asks for an angle above about 0.00001 radians whatever the length
  // of up, and a zero up fails it because 0 > 0 is false.
  const glm::vec3 c = glm::cross(up, d);
  if (glm::dot(c, c) > 1e-10f * glm::dot(up, up)) return up;
  const glm::vec3 a = glm::abs(d);
  // The smallest absolute component marks the least aligned axis. For d = (0, 1, 0), x and z tie
  // at 0 and the x axis is taken.
  if (a.x <= a.y && a.x <= a.z) return {1, 0, 0};
  if (a.y <= a.z) return {0, 1, 0};
  return {0, 0, 1};
}

// The rotation whose -z axis points from q to t (right-handed).
Quat look_rotation(Vec3 from, Vec3 target, Vec3 up) {
  glm::vec3 d = to_glm(target) - to_glm(from);
  // A target equal to the position has no direction, and normalising it would divide by zero; -z
  // is used instead, which with a y up gives the identity.
  if (glm::dot(d, d) == 0)
    d = glm::vec3(0, 0, -1);
  else
    d = glm::normalize(d);
  // quatLookAtRH expects a unit direction and an up axis not parallel to it; the steps above
  // provide both.
  return from_glm(glm::quatLookAtRH(d, look_up_axis(d, to_glm(up))));
}

void set_local_pos(Transforms& store, TransformData* t, f32 x, f32 y, f32 z, TransformSource s) {
  store.set_local_position(t, x, y, z, s);
}

}  // namespace

// --- positions -------------------------------------------------------------------

void Transforms::set_pos(u32 e, f64 x, f64 y, f64 z, TransformSource s) {
  if (TransformData* t = need(*this, e)) set_local_pos(*this, t, (f32)x, (f32)y, (f32)z, s);
}

void Transforms::set_pos_xy(u32 e, f64 x, f64 y, TransformSource s) {
  // The component that is kept comes from pos, the snapped local value, not from pos_unsnapped.
  // The single-axis setters below do the same.
  if (TransformData* t = need(*this, e)) set_local_pos(*this, t, (f32)x, (f32)y, t->pos.z, s);
}

void Transforms::set_pos_x(u32 e, f64 x, TransformSource s) {
  if (TransformData* t = need(*this, e)) set_local_pos(*this, t, (f32)x, t->pos.y, t->pos.z, s);
}

void Transforms::set_pos_y(u32 e, f64 y, TransformSource s) {
  if (TransformData* t = need(*this, e)) set_local_pos(*this, t, t->pos.x, (f32)y, t->pos.z, s);
}

void Transforms::set_pos_z(u32 e, f64 z, TransformSource s) {
  if (TransformData* t = need(*this, e)) set_local_pos(*this, t, t->pos.x, t->pos.y, (f32)z, s);
}

void Transforms::set_pos_world(u32 e, f64 x, f64 y, f64 z, TransformSource s) {
  if (TransformData* t = need(*this, e)) apply_pos_world(t, x, y, z, s);
}

void Transforms::set_pos_world_xy(u32 e, f64 x, f64 y, TransformSource s) {
  // The kept component is read from the world matrix as last computed, so it is a world coordinate
  // like x and y. The single-axis world setters follow the same pattern.
  if (TransformData* t = need(*this, e)) apply_pos_world(t, x, y, t->world.m[14], s);
}

void Transforms::set_pos_x_world(u32 e, f64 x, TransformSource s) {
  if (TransformData* t = need(*this, e)) apply_pos_world(t, x, t->world.m[13], t->world.m[14], s);
}

void Transforms::set_pos_y_world(u32 e, f64 y, TransformSource s) {
  if (TransformData* t = need(*this, e)) apply_pos_world(t, t->world.m[12], y, t->world.m[14], s);
}

void Transforms::set_pos_z_world(u32 e, f64 z, TransformSource s) {
  if (TransformData* t = need(*this, e)) apply_pos_world(t, t->world.m[12], t->world.m[13], z, s);
}

void Transforms::translate(u32 e, f64 dx, f64 dy, f64 dz) {
  // Adds to the snapped pos in parent space; a remainder held in pos_unsnapped is not carried into
  // the sum.
  if (TransformData* t = need(*this, e))
    set_local_pos(*this, t, t->pos.x + (f32)dx, t->pos.y + (f32)dy, t->pos.z + (f32)dz, kUser);
}

void Transforms::set_snap(u32 e, f64 sx, f64 sy, f64 sz) {
  TransformData* t = need(*this, e);
  if (!t) return;
  // The new snap has to be in the record before the current position is sent through the store
  // again, since that second step is what lets it take effect.
  t->snap = Vec3{(f32)sx, (f32)sy, (f32)sz};
  set_local_pos(*this, t, t->pos.x, t->pos.y, t->pos.z, kUser);
}

Vec3 Transforms::get_pos(u32 e) const {
  const TransformData* t = need(*this, e);
  return t ? t->pos : Vec3{};
}

Vec3 Transforms::get_pos_world(u32 e) const {
  const TransformData* t = need(*this, e);
  return t ? world_translation(t) : Vec3{};
}

// Leaves out the entity's own snapping only: pos_unsnapped is in parent space and is carried to
// world space by the parent's matrix as it stands, including any snapping of the parent.
Vec3 Transforms::get_pos_world_unsnapped(u32 e) const {
  const TransformData* t = need(*this, e);
  if (!t) return {};
  const TransformData* p = t->parent ? get(t->parent) : nullptr;
  // Without a parent record, parent space and world space are the same, so the local value is the
  // answer.
  if (!p) return t->pos_unsnapped;
  // The w of 1 makes the parent's translation count.
  return from_glm(glm::vec3(to_glm(p->world) * glm::vec4(to_glm(t->pos_unsnapped), 1.0f)));
}

// --- rotations -------------------------------------------------------------------

void Transforms::set_rotation(u32 e, f64 x, f64 y, f64 z, f64 w) {
  TransformData* t = need(*this, e);
  if (!t) return;
  // Stored as given, without normalising. The Euler cache is not written here, which is why
  // readers of that cache also pass the current rotation.
  t->rotation = Quat{(f32)x, (f32)y, (f32)z, (f32)w};
  update_from_parent(t, kUser);
}

void Transforms::set_rotation_world(u32 e, f64 x, f64 y, f64 z, f64 w, TransformSource s) {
  if (TransformData* t = need(*this, e)) apply_rotation_world(t, Quat{(f32)x, (f32)y, (f32)z, (f32)w}, s);
}

Quat Transforms::get_rotation(u32 e) const {
  const TransformData* t = need(*this, e);
  return t ? t->rotation : Quat{};
}

Quat Transforms::get_rotation_world(u32 e) const {
  const TransformData* t = need(*this, e);
  if (!t) return {};
  // For a root the local rotation is the world rotation, so it is read directly from the field
  // that the setters write.
  return t->parent ? t->world_rotation : t->rotation;
}

void Transforms::set_angle_axis(u32 e, f64 degrees, Vec3 axis, TransformSource s) {
  TransformData* t = need(*this, e);
  if (!t) return;
  // The axis is not normalised, so it should have unit length.
  t->rotation = angle_axis(degrees, axis);
  update_from_parent(t, s);
}

void Transforms::set_angle_axis_world(u32 e, f64 degrees, Vec3 axis, TransformSource s) {
  if (TransformData* t = need(*this, e)) apply_rotation_world(t, angle_axis(degrees, axis), s);
}

void Transforms::rotate_angle_axis(u32 e, f64 degrees, Vec3 axis) {
  TransformData* t = need(*this, e);
  if (!t) return;
  // The turn is the right factor, so it is about the entity's own axes. For an entity already
  // turned 90 degrees about z, a turn about x is about the parent's y axis.
  t->rotation = mul(t->rotation, angle_axis(degrees, axis));
  update_from_parent(t, kUser);
}

void Transforms::rotate_angle_axis_world(u32 e, f64 degrees, Vec3 axis) {
  // Here the turn is the left factor, so axis is read in world space. apply_rotation_world takes
  // the resulting world rotation.
  if (TransformData* t = need(*this, e)) apply_rotation_world(t, mul(angle_axis(degrees, axis), t->world_rotation), kUser);
}

void Transforms::rotate2D(u32 e, f64 degrees) { rotate_angle_axis(e, degrees, Vec3{0, 0, 1}); }

// Goes through the Euler path, so the x and y angles are kept, unlike set_angle_axis, which
// replaces the whole rotation. 90 degrees is passed on as about 1.5708.
void Transforms::set_angle2D(u32 e, f64 degrees, TransformSource s) { set_euler_z(e, degrees * kDegToRad, s); }

void Transforms::set_angle2D_world(u32 e, f64 degrees, TransformSource s) {
  set_euler_z_world(e, degrees * kDegToRad, s);
}

// --- interpolated rotations ------------------------------------------------------

Quat quat_slerp(const Quat& a, const Quat& b_in, f32 t) {
  Quat b = b_in;
  f32 c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // q and -q are the same rotation, and a negative dot product means the two lie on opposite
  // halves of the sphere. Negating b makes the blend take the shorter way: a dot of -0.9 becomes
  // 0.9.
  if (c < 0) {
    b = Quat{-b.x, -b.y, -b.z, -b.w};
    c = -c;
  }
  // For nearly equal rotations sin(h) goes to 0 and the division below would fail, so the
  // components are blended linearly. This also catches a dot slightly above 1 from rounding, for
  // which acos would give NaN.
  if (c > 1.0f - FLT_EPSILON)
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z), a.w + t * (b.w - a.w)};
  const f32 h = std::acos(c);
  // The weights run from (1, 0) at t = 0 to (0, 1) at t = 1 after the division by sh. When h is 60
  // degrees and t is 0.5, each is 0.5 / 0.866, about 0.577. t is not clamped.
  const f32 sa = std::sin((1.0f - t) * h), sb = std::sin(t * h), sh = std::sin(h);
  return {(sa * a.x + sb * b.x) / sh, (sa * a.y + sb * b.y) / sh, (sa * a.z + sb * b.z) / sh,
          (sa * a.w + sb * b.w) / sh};
}

namespace {

// Sets q as the local or the world rotation; a NaN component gives the identity.
void set_slerp_result(Transforms& store, u32 e, Quat q, bool world) {
  // A NaN stored in the record would spread into the matrices computed from it. Callers rely on
  // this check for degenerate axes.
  if (has_nan(q)) q = Quat{};
  if (world)
    store.set_rotation_world(e, q.x, q.y, q.z, q.w, kUser);
  else
    store.set_rotation(e, q.x, q.y, q.z, q.w);
}

Quat axis_turn(Vec3 n, f32 degrees) {
  // n must have unit length; the callers normalise it first.
  const f32 h = degrees * kHalfDegToRad;
  const f32 s = std::sin(h);
  return {n.x * s, n.y * s, n.z * s, std::cos(h)};
}

// The rotation whose +z axis points along the unit direction d.
Quat look_rotation_z(const glm::vec3& d) {
  // Near the poles the y axis is almost parallel to d and the cross product would vanish, so the x
  // axis stands in for it.
  const glm::vec3 up = std::fabs(d.y) > 0.9999f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
  const glm::vec3 right = glm::normalize(glm::cross(up, d));
  // The columns are right, up and forward. For d = (0, 0, 1) they are the x, y and z axes, which
  // gives the identity.
  return from_glm(glm::quat_cast(glm::mat3(right, glm::cross(d, right), d)));
}

}  // namespace

// Unlike rotate_angle_axis, this normalises the axis and puts the turn on the left, so with world
// false the axis is read in the parent's space, not in the entity's own.
void Transforms::rotate_angle_axis_slerp(u32 e, Vec3 axis, f64 degrees, bool world) {
  if (!need(*this, e)) return;
  const f32 len2 = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
  // An axis of practically zero length resets the rotation to the identity; it does not leave the
  // current one in place. The limit applies to the squared length.
  if (len2 < FLT_MIN) {
    set_slerp_result(*this, e, Quat{}, world);
    return;
  }
  const f32 inv = 1.0f / std::sqrt(len2);
  const Quat r = axis_turn(Vec3{axis.x * inv, axis.y * inv, axis.z * inv}, (f32)degrees);
  const Quat c = world ? get_rotation_world(e) : get_rotation(e);
  Quat q = mul(r, c);
  // Keeps the sign of the new quaternion on the same side as the old one, so that component values
  // do not jump between two forms of the same rotation.
  if (q.x * c.x + q.y * c.y + q.z * c.z + q.w * c.w < 0) q = Quat{-q.x, -q.y, -q.z, -q.w};
  set_slerp_result(*this, e, q, world);
}

void Transforms::set_rotation_slerp_angle_axis(u32 e, Vec3 axis, f64 a, f64 b, f64 t, bool world) {
  if (!need(*this, e)) return;
  // A zero axis makes inv infinite and the products NaN; set_slerp_result then turns the result
  // into the identity.
  const f32 inv = 1.0f / std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  const Vec3 n{axis.x * inv, axis.y * inv, axis.z * inv};
  // The blend takes the shorter way between the two turns, not the numeric range of the angles.
  // From 0 to 270 degrees at t = 0.5 it gives -45 degrees, not 135.
  set_slerp_result(*this, e, quat_slerp(axis_turn(n, (f32)a), axis_turn(n, (f32)b), (f32)t), world);
}

void Transforms::set_rotation_slerp(u32 e, Vec3 from, Vec3 to, f64 t, bool world) {
  if (!need(*this, e)) return;
  const glm::vec3 f = to_glm(from), g = to_glm(to);
  // A direction this short cannot be normalised reliably, so the identity is set instead of a
  // blend.
  if (glm::length(f) <= 1e-9f || glm::length(g) <= 1e-9f) {
    set_slerp_result(*this, e, Quat{}, world);
    return;
  }
  // Each direction becomes a full orientation with +z along it, and the two orientations are
  // blended rather than the vectors.
  const Quat qa = look_rotation_z(glm::normalize(f)), qb = look_rotation_z(glm::normalize(g));
  set_slerp_result(*this, e, quat_slerp(qa, qb, (f32)t), world);
}

// --- euler angles ----------------------------------------------------------------

void Transforms::set_euler(u32 e, f64 x, f64 y, f64 z, TransformSource s) {
  TransformData* t = need(*this, e);
  if (!t) return;
  // The angles go into the cache along with the quaternion made from them, so that a later change
  // of one axis can start from these three values.
  t->rotation = euler_cache_set(t->euler_cache, Vec3{(f32)x, (f32)y, (f32)z});
  update_from_parent(t, s);
}

namespace {

// Sets one Euler angle (axis 0, 1 or 2), keeping the other two as the entity's
// local or world Euler cache last gave them.
void set_euler_axis(Transforms& store, u32 e, int axis, f64 value, bool world, TransformSource s) {
  TransformData* t = need(store, e);
  if (!t) return;
  // A quaternion does not have a unique set of Euler angles, so the other two are taken from the
  // cache. The current rotation is passed along because other setters change it without going
  // through the cache.
  Vec3 cur = world ? euler_cache_get(t->euler_cache_world, t->world_rotation)
                   : euler_cache_get(t->euler_cache, t->rotation);
  // The pointers refer to the local copy cur, so axis 1 replaces cur.y and the record is untouched
  // until the setter below runs.
  f32* angles[3] = {&cur.x, &cur.y, &cur.z};
  *angles[axis] = (f32)value;
  if (world)
    store.set_euler_world(e, cur.x, cur.y, cur.z, s);
  else
    store.set_euler(e, cur.x, cur.y, cur.z, s);
}

}  // namespace

void Transforms::set_euler_x(u32 e, f64 x, TransformSource s) { set_euler_axis(*this, e, 0, x, false, s); }
void Transforms::set_euler_y(u32 e, f64 y, TransformSource s) { set_euler_axis(*this, e, 1, y, false, s); }
void Transforms::set_euler_z(u32 e, f64 z, TransformSource s) { set_euler_axis(*this, e, 2, z, false, s); }

void Transforms::set_euler_world(u32 e, f64 x, f64 y, f64 z, TransformSource s) {
  TransformData* t = need(*this, e);
  if (!t) return;
  // The world angles have a cache of their own; the local one is not written here.
  apply_rotation_world(t, euler_cache_set(t->euler_cache_world, Vec3{(f32)x, (f32)y, (f32)z}), s);
}

void Transforms::set_euler_x_world(u32 e, f64 x, TransformSource s) { set_euler_axis(*this, e, 0, x, true, s); }
void Transforms::set_euler_y_world(u32 e, f64 y, TransformSource s) { set_euler_axis(*this, e, 1, y, true, s); }
void Transforms::set_euler_z_world(u32 e, f64 z, TransformSource s) { set_euler_axis(*this, e, 2, z, true, s); }

Vec3 Transforms::get_euler(u32 e) {
  TransformData* t = need(*this, e);
  return t ? euler_cache_get(t->euler_cache, t->rotation) : Vec3{};
}

Vec3 Transforms::get_euler_world(u32 e) {
  TransformData* t = need(*this, e);
  return t ? euler_cache_get(t->euler_cache_world, t->world_rotation) : Vec3{};
}

void Transforms::rotate_euler(u32 e, f64 x, f64 y, f64 z) {
  TransformData* t = need(*this, e);
  if (!t) return;
  // Turns about the entity's own axes, as the right factor. The angles are in radians.
  t->rotation = mul(t->rotation, euler_quat(x, y, z));
  update_from_parent(t, kUser);
}

void Transforms::rotate_euler_world(u32 e, f64 x, f64 y, f64 z) {
  // The left factor turns about the world axes, starting from the stored world rotation.
  if (TransformData* t = need(*this, e)) apply_rotation_world(t, mul(euler_quat(x, y, z), t->world_rotation), kUser);
}

// --- scale and axes --------------------------------------------------------------

void Transforms::set_scale(u32 e, f64 x, f64 y, f64 z, TransformSource s) {
  TransformData* t = need(*this, e);
  if (!t) return;
  t->scale = Vec3{(f32)x, (f32)y, (f32)z};
  update_from_parent(t, s);
}

void Transforms::set_scale_xy(u32 e, f64 x, f64 y, TransformSource s) {
  TransformData* t = need(*this, e);
  if (!t) return;
  // z keeps its stored local scale, so 2D callers do not flatten or stretch the entity in depth.
  t->scale = Vec3{(f32)x, (f32)y, t->scale.z};
  update_from_parent(t, s);
}

Vec3 Transforms::get_scale(u32 e) const {
  const TransformData* t = need(*this, e);
  return t ? t->scale : Vec3{};
}

// Recovers the scale by decomposing the world matrix, so the scales of the parents are included.
Vec3 Transforms::get_scale_world(u32 e) const {
  const TransformData* t = need(*this, e);
  if (!t) return {};
  glm::vec3 scale(0), translation(0), skew;
  glm::quat rotation(1, 0, 0, 0);
  glm::vec4 perspective;
  // Decomposition fails for a singular matrix, such as one with a zero scale on an axis. The
  // result is then Vec3{} for all three components, the same as for an entity without a transform.
  if (!glm::decompose(to_glm(t->world), scale, rotation, translation, skew, perspective)) return {};
  return from_glm(scale);
}

Vec3 Transforms::get_right(u32 e) const {
  const TransformData* t = need(*this, e);
  return t ? column(t, 0) : Vec3{};
}

Vec3 Transforms::get_up(u32 e) const {
  const TransformData* t = need(*this, e);
  return t ? column(t, 1) : Vec3{};
}

// Returns the direction of the +z axis, whereas look_at turns the -z axis to the target. With
// positive scales, after a look_at this therefore points away from the target.
Vec3 Transforms::get_forward(u32 e) const {
  const TransformData* t = need(*this, e);
  return t ? column(t, 2) : Vec3{};
}

// --- orientation towards a point -------------------------------------------------

void Transforms::look_at(u32 e, Vec3 target, Vec3 up, TransformSource s) {
  // Looks from the world position as last computed and sets a world rotation, so target is a world
  // point.
  if (TransformData* t = need(*this, e)) apply_rotation_world(t, look_rotation(world_translation(t), target, up), s);
}

void Transforms::look_at_and_move(u32 e, Vec3 position, Vec3 target, Vec3 up, TransformSource s) {
  TransformData* t = need(*this, e);
  if (!t) return;
  // The direction is taken from position as given, before snapping.
  const Quat r = look_rotation(position, target, up);
  // The position is written straight into the record without an update of its own; the
  // apply_rotation_world call at the end must follow, as it is the one recompute made here for
  // both changes.
  t->pos_unsnapped = position;
  t->pos = snap_position(position, t->snap);
  apply_rotation_world(t, r, s);
}

// --- world operations ------------------------------------------------------------

namespace {

// Null when the world is not found; callers check before they use it.
Transforms* store_of(const Entity& e) {
  WorldData* data = world_lookup(e.world);
  return data ? &data->transforms : nullptr;
}

glm::mat4 world_of(const Entity& e) {
  // Stays at its default value when the world is not found.
  Mat4 m;
  if (Transforms* t = store_of(e)) t->get_world_matrix(&m, e.id);
  return to_glm(m);
}

// With w = 1 the translation of m applies, as for a point; with w = 0 it drops out, as for a
// vector.
Vec3 apply(const glm::mat4& m, Vec3 v, f32 w) { return from_glm(glm::vec3(m * glm::vec4(to_glm(v), w))); }

void rotate_around(const Entity& e, Vec3 center, Vec3 axis, f64 degrees, bool world) {
  Transforms* store = store_of(e);
  if (!store || !need(*store, e.id)) return;
  // Half the angle is used because the offset is computed as a quaternion would rotate it: p + 2
  // (cos h · u×w + u×(u×w)), with u the axis times sin h. The axis must have unit length.
  const f32 h = (f32)degrees * kHalfDegToRad;
  const glm::vec3 u = to_glm(axis) * std::sin(h);
  const glm::vec3 p = to_glm(store->get_pos_world(e.id));
  const glm::vec3 w = p - to_glm(center);
  const glm::vec3 uw = glm::cross(u, w);
  // For a point at (1, 0, 0), the centre at the origin and 90 degrees about z, uw is (0, 0.707,
  // 0), the two terms are (0, 0.5, 0) and (-0.5, 0, 0), and the point moves to (0, 1, 0).
  const glm::vec3 moved = p + 2.0f * (std::cos(h) * uw + glm::cross(u, uw));
  store->set_pos_world(e.id, moved.x, moved.y, moved.z, kUser);
  // The position moves about the axis in world space in both modes. The flag decides whether the
  // entity's own turn reads the axis in world space or in its local space.
  if (world)
    store->rotate_angle_axis_world(e.id, degrees, axis);
  else
    store->rotate_angle_axis(e.id, degrees, axis);
}

}  // namespace

Vec3 transform_world_point_to_local(const Entity& e, Vec3 p) { return apply(glm::inverse(world_of(e)), p, 1); }
Vec3 transform_local_point_to_world(const Entity& e, Vec3 p) { return apply(world_of(e), p, 1); }
// Vectors keep the effect of scale, which the direction functions below leave out. The matrix must
// be invertible, so no axis may have zero scale.
Vec3 transform_world_vector_to_local(const Entity& e, Vec3 v) { return apply(glm::inverse(world_of(e)), v, 0); }
Vec3 transform_local_vector_to_world(const Entity& e, Vec3 v) { return apply(world_of(e), v, 0); }

Vec3 transform_world_dir_to_local(const Entity& e, Vec3 d) {
  Transforms* store = store_of(e);
  // The check with has avoids the report that get_rotation_world would make. Without a transform
  // the identity is used and the direction comes back unchanged.
  const Quat q = store && store->has(e.id) ? store->get_rotation_world(e.id) : Quat{};
  return from_glm(glm::inverse(to_glm(q)) * to_glm(d));
}

Vec3 transform_local_dir_to_world(const Entity& e, Vec3 d) {
  Transforms* store = store_of(e);
  const Quat q = store && store->has(e.id) ? store->get_rotation_world(e.id) : Quat{};
  // Rotation alone is applied, so with a unit quaternion the length of d is kept whatever the
  // scale of the entity.
  return from_glm(to_glm(q) * to_glm(d));
}

void transform_rotate_around(const Entity& e, Vec3 center, Vec3 axis, f64 degrees) {
  rotate_around(e, center, axis, degrees, false);
}

void transform_rotate_around_world(const Entity& e, Vec3 center, Vec3 axis, f64 degrees) {
  rotate_around(e, center, axis, degrees, true);
}

bool transform_transform_by(const Entity& e, u32 other) {
  // The matrix of other is on the left, so the world placement of e is treated as if it were given
  // in the space of other.
  const glm::mat4 m = world_of(Entity{e.world, other}) * world_of(e);
  return transform_set_world_matrix(e, from_glm(m));
}

bool transform_rotate_euler_by(const Entity& e, Vec3 angles, Vec3 p) {
  const glm::vec3 c = to_glm(p);
  // Read from right to left: p is moved to the origin, the turn is applied and p is moved back. A
  // point at p therefore stays where it is.
  const glm::mat4 turn = glm::translate(glm::mat4(1), c) * glm::mat4_cast(to_glm(euler_quat(angles.x, angles.y, angles.z))) *
                         glm::translate(glm::mat4(1), -c);
  return transform_set_world_matrix(e, from_glm(turn * world_of(e)));
}

// Adds amount to the local scale with p as the pivot. Returns false when the world or the
// transform is missing; a root returns what transform_set_world_matrix reports.
bool transform_scale_by(const Entity& e, Vec3 amount, Vec3 p) {
  Transforms* store = store_of(e);
  const TransformData* t = store ? need(*store, e.id) : nullptr;
  if (!t) return false;
  // The pivot is needed in the entity's own space because the scaling below happens there. The
  // world matrix must be invertible.
  const glm::vec3 q = glm::vec3(glm::inverse(to_glm(t->world)) * glm::vec4(to_glm(p), 1.0f));
  // amount is added, not multiplied: a scale of 2 and an amount of 0.5 give 2.5.
  glm::vec3 n = to_glm(t->scale) + to_glm(amount);
  // A sum of exactly 0 is replaced, since a zero scale would make the matrix singular and the
  // inverse above would fail on the next call.
  for (int i = 0; i < 3; ++i)
    if (n[i] == 0) n[i] = kMinScale;
  // Read from right to left: scale by n about q, then rotate, then move to pos. With pos 0, no
  // rotation, scale 1, amount 1 and p at x = 2, q is 2 and n is 2, the translation becomes 2 - 4 =
  // -2, and the pivot lands on -2 + 2 · 2 = 2 again.
  const glm::mat4 local = glm::translate(glm::mat4(1), to_glm(t->pos)) * glm::mat4_cast(to_glm(t->rotation)) *
                          glm::translate(glm::mat4(1), q) * glm::scale(glm::mat4(1), n) *
                          glm::translate(glm::mat4(1), -q);
  // A root's new local placement is its world matrix.
  if (t->parent == 0) return transform_set_world_matrix(e, from_glm(local));
  // Under a parent the placement is in the parent's space. Handed on as a
  // world matrix, its scale would be taken as the local scale and the
  // parent's scale applied twice; so the local values are set directly: the
  // rotation stays, the scale becomes n and the position moves by what
  // scaling about q shifts.
  TransformData* rec = store->get(e.id);
  // The last column is the translation, which already includes the shift caused by scaling about
  // q.
  const glm::vec3 moved = glm::vec3(local[3]);
  // Both forms of the position have to be written: the unsnapped one feeds
  // get_pos_world_unsnapped, and pos is derived from it with the record's snap.
  rec->pos_unsnapped = from_glm(moved);
  rec->pos = snap_position(rec->pos_unsnapped, rec->snap);
  rec->scale = from_glm(n);
  // The fields were written directly, so without this call the world matrices of the entity and
  // its subtree would stay as they were.
  store->update_from_parent(rec, TransformSource::user);
  return true;
}

}  // namespace vexa::world
