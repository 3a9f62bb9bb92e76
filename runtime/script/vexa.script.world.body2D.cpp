// Classes `Body2D` and `Physics2D`: 2D rigid bodies on entities with a
// transform (box and circle colliders, type, velocities, damping, forces,
// torques, impulses, sleep and activation) and the gravity of a world's 2D
// physics. Box angles are degrees here and radians in the physics.
//
// Every Body2D method but create and has needs an entity with a 2D body, and
// create one without: the physics is never asked about a body that is not
// there or to attach a second. Sizes and radii must be finite and not
// negative, and offsets, angles, velocities, damping, pushes and gravity
// finite: Bullet would take such a body out of the simulation without a word.
#include <cmath>

#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.world.h"
#include "world/vexa.world.phys2D.h"

namespace vexa::script::world {

namespace w = vexa::world;

namespace {

// Dereferences what world_find gives without a test, so call it only with an entity that
// entity_arg or body_arg has accepted. It returns a reference into the world's own data, not a
// copy.
w::Physics2D& physics(const w::Entity& e) { return w::world_find(e.world)->physics2D; }

// An entity with a 2D body in slot 1.
bool body_arg(WrenVM* vm, w::Entity& e) {
  if (!entity_arg(vm, 1, "entity", e)) return false;
  // The entity check has to come first: physics(e) needs a filled-in e.world. On false the fiber
  // has been aborted, so callers just return.
  if (!w::body_has(physics(e), e.id)) {
    abort_fiberf(vm, "entity `%u` has no 2D body", e.id);
    return false;
  }
  return true;
}

// An entity with a body and `n` finite numbers from slot 2 on; the first
// `split` of them are called `what`, the rest `rest`.
bool body_numbers(WrenVM* vm, w::Entity& e, float* out, int n, const char* what, int split = 4,
                  const char* rest = nullptr) {
  // Indexed by i, while the value itself comes from slot 2 + i, so the names follow the argument
  // positions. The four names cap n at 4; a longer call needs more names here.
  static const char* const kNames[] = {"arg 2", "arg 3", "arg 4", "arg 5"};
  if (!body_arg(vm, e)) return false;
  // All numbers are converted before any is tested for being finite, so `out` is fully written by
  // the time finite reads it. On failure it may be partly filled and must not be used.
  for (int i = 0; i < n; ++i)
    if (!args::number(vm, 2 + i, kNames[i], out[i])) return false;
  // With n = 4 and split = 2, out[0..1] is checked as `what` and out[2..3] as `rest`. With n = 2
  // and the default split of 4, first is clamped to 2 and the second check covers 0 numbers, which
  // is why `rest` may stay null then. Pass `rest` whenever n is greater than split.
  const int first = split < n ? split : n;
  return args::finite(vm, what, out, first) && args::finite(vm, rest, out + first, n - first);
}

// Any value that is not a Bool counts as false and does not abort. The type is tested first
// because wrenGetSlotBool may only be used on a slot that holds a Bool.
bool flag(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot); }

// Values below 1e-6 in magnitude read as 0.
double flushed(f32 v) { return std::fabs((double)v) < 1e-6 ? 0.0 : (double)v; }

void body_create(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  w::WorldData* data = w::world_find(e.world);
  // The transform is needed only here, to give the body its starting position and angle.
  const w::TransformData* t = data->transforms.get(e.id);
  if (!t) {
    abort_fiber(vm,
                "A transform modifier can't be found! To attach a 2D physics body to an entity, that entity must have "
                "a transform modifier.");
    return;
  }
  // body_arg cannot be used in this method, since it demands the very body that must not exist
  // yet.
  if (w::body_has(data->physics2D, e.id)) {
    abort_fiberf(vm, "entity `%u` already has a 2D body", e.id);
    return;
  }
  const w::Quat q = t->rotation;
  // Takes the turn about z out of the quaternion, in radians. A quarter turn about z has w = z =
  // 0.7071 and x = y = 0, giving atan2(1, 0) = 1.5708. A turn about x alone has y = z = 0, giving
  // atan2(0, 1) = 0, so that tilt does not reach the 2D body.
  const f32 angle = std::atan2(2 * (q.w * q.z + q.x * q.y), q.w * q.w + q.x * q.x - q.y * q.y - q.z * q.z);
  if (!w::create_body(data->physics2D, e.id, t->pos.x, t->pos.y, angle, 1))
    abort_fiberf(vm, "a 2D body could not be attached to entity `%u`", e.id);
}

void body_has(WrenVM* vm) {
  w::Entity e;
  // Uses entity_arg rather than body_arg: a missing body is the answer false here, not an error.
  if (entity_arg(vm, 1, "entity", e)) wrenSetSlotBool(vm, 0, w::body_has(physics(e), e.id));
}

void body_create_collider_box(WrenVM* vm) {
  w::Entity e;
  float offset[2], size[2], degrees = 0;
  // The order matters: the arrays start uninitialised, and the || chain reaches the finite and
  // extent checks only after every conversion has filled them. The first failure ends the chain
  // before the physics is touched.
  if (!body_arg(vm, e) || !args::float2(vm, 2, offset, args::Elements::as_numbers) ||
      !args::float2(vm, 3, size, args::Elements::as_numbers) || !args::number(vm, 4, "angle", degrees) ||
      !args::finite(vm, "offset", offset, 2) || !args::extent(vm, "size", size, 2) ||
      !args::finite(vm, "angle", &degrees, 1))
    return;
  // The factor is pi / 180, applied in double: 90 degrees becomes 1.5708.
  w::body2D_create_collider_box(physics(e), e.id, offset[0], offset[1], size[0], size[1],
                                (double)degrees * 0.017453292519943295);
}

void body_create_collider_circle(WrenVM* vm) {
  w::Entity e;
  float offset[2];
  float radius = 0;
  // As for the box, conversions come before range checks. extent takes an array, so the single
  // radius goes in by address with a count of 1.
  if (!body_arg(vm, e) || !args::float2(vm, 2, offset, args::Elements::as_numbers) ||
      !args::number(vm, 3, "radius", radius) || !args::finite(vm, "offset", offset, 2) ||
      !args::extent(vm, "radius", &radius, 1))
    return;
  w::body2D_create_collider_circle(physics(e), e.id, offset[0], offset[1], (double)radius);
}

// Sleeping is always allowed: the setter changes nothing.
void body_set_sleeping_allowed(WrenVM* vm) {
  w::Entity e;
  // Still called for its abort on a bad entity or a missing body; the result is not needed because
  // nothing follows.
  body_arg(vm, e);
}

void body_get_sleeping_allowed(WrenVM* vm) {
  w::Entity e;
  if (body_arg(vm, e)) wrenSetSlotBool(vm, 0, true);
}

void body_set_sleeping(WrenVM* vm) {
  w::Entity e;
  // flag turns a missing Bool into false, so passing null or a number here acts like passing
  // false.
  if (body_arg(vm, e)) w::body2D_set_sleeping(physics(e), e.id, flag(vm, 2));
}

void body_get_sleeping(WrenVM* vm) {
  w::Entity e;
  if (body_arg(vm, e)) wrenSetSlotBool(vm, 0, w::body2D_get_sleeping(physics(e), e.id));
}

void body_set_active(WrenVM* vm) {
  w::Entity e;
  if (body_arg(vm, e)) w::body2D_set_active(physics(e), e.id, flag(vm, 2));
}

void body_get_active(WrenVM* vm) {
  w::Entity e;
  if (body_arg(vm, e)) wrenSetSlotBool(vm, 0, w::body2D_get_active(physics(e), e.id));
}

void body_set_type(WrenVM* vm) {
  w::Entity e;
  int32_t type = 0;
  // The cast keeps the low byte of the integer, so -1 is handed over as 255.
  if (body_arg(vm, e) && args::int32(vm, 2, "body type", type)) w::body2D_set_type(physics(e), e.id, (u8)type);
}

void body_get_type(WrenVM* vm) {
  w::Entity e;
  // The byte is read as signed, the counterpart of the cast in body_set_type: 255 comes back to
  // the script as -1.
  if (body_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)(int8_t)w::body2D_get_type(physics(e), e.id));
}

void body_get_center(WrenVM* vm) {
  w::Entity e;
  float c[2] = {0, 0};
  if (!body_arg(vm, e)) return;
  w::body2D_get_center(physics(e), e.id, c);
  render::set_list_result(vm, c, 2);
}

void body_get_mass(WrenVM* vm) {
  w::Entity e;
  // Not passed through flushed, unlike velocities and damping, so a very small mass keeps its
  // value.
  if (body_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)w::body2D_get_mass(physics(e), e.id));
}

void body_get_inertia(WrenVM* vm) {
  w::Entity e;
  if (body_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)w::body2D_get_inertia(physics(e), e.id));
}

void body_set_velocity_linear(WrenVM* vm) {
  w::Entity e;
  float v[2];
  if (body_numbers(vm, e, v, 2, "velocity")) w::body2D_set_velocity_linear(physics(e), e.id, v[0], v[1]);
}

void body_get_velocity_linear(WrenVM* vm) {
  w::Entity e;
  float v[2] = {0, 0};
  if (!body_arg(vm, e)) return;
  w::body2D_get_velocity_linear(physics(e), e.id, v);
  // Each component is flushed by itself: (0.0000005, 2) reads as (0, 2).
  const double values[2] = {flushed(v[0]), flushed(v[1])};
  render::set_list_result(vm, values, 2);
}

// Makes a setter for one number in slot 2; `what` is the name body_numbers uses when the number is
// not finite. The physics is called only after the body and the number have passed.
#define VEXA_BODY2D_SET(fn_name, call, what)                              \
  void fn_name(WrenVM* vm) {                                              \
    w::Entity e;                                                          \
    float v = 0;                                                          \
    if (body_numbers(vm, e, &v, 1, what)) w::call(physics(e), e.id, v);   \
  }
// Makes the matching getter, with tiny results read as 0.
#define VEXA_BODY2D_GET(fn_name, call)                                                    \
  void fn_name(WrenVM* vm) {                                                              \
    w::Entity e;                                                                          \
    if (body_arg(vm, e)) wrenSetSlotDouble(vm, 0, flushed(w::call(physics(e), e.id)));    \
  }

// Angular velocity is handed on as the script gave it: the degree conversion applies to the box
// collider angle only.
VEXA_BODY2D_SET(body_set_velocity_angular, body2D_set_velocity_angular, "velocity")
VEXA_BODY2D_GET(body_get_velocity_angular, body2D_get_velocity_angular)
VEXA_BODY2D_SET(body_set_damping_linear, body2D_set_damping_linear, "damping")
VEXA_BODY2D_GET(body_get_damping_linear, body2D_get_damping_linear)
VEXA_BODY2D_SET(body_set_damping_angular, body2D_set_damping_angular, "damping")
VEXA_BODY2D_GET(body_get_damping_angular, body2D_get_damping_angular)

#undef VEXA_BODY2D_SET
#undef VEXA_BODY2D_GET

void body_apply_force_at(WrenVM* vm) {
  w::Entity e;
  float v[4];
  // Slots 2 and 3 hold the force, 4 and 5 the point, 6 the wake flag. The split of 2 makes a bad
  // coordinate be reported as the point, not the force.
  if (body_numbers(vm, e, v, 4, "force", 2, "point")) w::body2D_apply_force_at(physics(e), e.id, v[0], v[1], v[2], v[3], flag(vm, 6));
}

void body_apply_force(WrenVM* vm) {
  w::Entity e;
  float v[2];
  // Without a point the flag moves up to slot 4, right after the two force components.
  if (body_numbers(vm, e, v, 2, "force")) w::body2D_apply_force(physics(e), e.id, v[0], v[1], flag(vm, 4));
}

void body_apply_torque(WrenVM* vm) {
  w::Entity e;
  float v = 0;
  if (body_numbers(vm, e, &v, 1, "torque")) w::body2D_apply_torque(physics(e), e.id, v, flag(vm, 3));
}

void body_apply_impulse_linear(WrenVM* vm) {
  w::Entity e;
  float v[4];
  // Same slot layout as body_apply_force_at.
  if (body_numbers(vm, e, v, 4, "impulse", 2, "point"))
    w::body2D_apply_impulse_linear(physics(e), e.id, v[0], v[1], v[2], v[3], flag(vm, 6));
}

void body_apply_impulse_angular(WrenVM* vm) {
  w::Entity e;
  float v = 0;
  if (body_numbers(vm, e, &v, 1, "impulse")) w::body2D_apply_impulse_angular(physics(e), e.id, v, flag(vm, 3));
}

void physics2D_set_gravity(WrenVM* vm) {
  w::World world;
  float g[2] = {0, 0};
  // Both components are read and checked before the setter runs, so a bad y leaves the old gravity
  // wholly in place.
  if (world_arg(vm, 1, world) && args::number(vm, 2, "x", g[0]) && args::number(vm, 3, "y", g[1]) &&
      args::finite(vm, "gravity", g, 2))
    w::physics2D_set_gravity(w::world_find(world)->physics2D, g[0], g[1]);
}

}  // namespace

// The number of underscores must match the highest slot a function reads, because arguments start
// at slot 1: apply_force with six has its flag in slot 6, the one with four in slot 4. Wren tells
// methods of one name apart by their argument count, so both can be listed.
const MethodEntry kBody2DMethods[] = {
    {"create(_)", body_create},
    {"has(_)", body_has},
    {"create_collider_box(_,_,_,_)", body_create_collider_box},
    {"create_collider_circle(_,_,_)", body_create_collider_circle},
    {"set_sleeping_allowed(_,_)", body_set_sleeping_allowed},
    {"get_sleeping_allowed(_)", body_get_sleeping_allowed},
    {"set_sleeping(_,_)", body_set_sleeping},
    {"get_sleeping(_)", body_get_sleeping},
    {"set_active(_,_)", body_set_active},
    {"get_active(_)", body_get_active},
    {"set_type(_,_)", body_set_type},
    {"get_type(_)", body_get_type},
    {"get_center(_)", body_get_center},
    {"get_mass(_)", body_get_mass},
    {"get_inertia(_)", body_get_inertia},
    {"set_velocity_linear(_,_,_)", body_set_velocity_linear},
    {"get_velocity_linear(_)", body_get_velocity_linear},
    {"set_velocity_angular(_,_)", body_set_velocity_angular},
    {"get_velocity_angular(_)", body_get_velocity_angular},
    {"set_damping_linear(_,_)", body_set_damping_linear},
    {"get_damping_linear(_)", body_get_damping_linear},
    {"set_damping_angular(_,_)", body_set_damping_angular},
    {"get_damping_angular(_)", body_get_damping_angular},
    {"apply_force(_,_,_,_,_,_)", body_apply_force_at},
    {"apply_force(_,_,_,_)", body_apply_force},
    {"apply_torque(_,_,_)", body_apply_torque},
    {"apply_impulse_linear(_,_,_,_,_,_)", body_apply_impulse_linear},
    {"apply_impulse_angular(_,_,_)", body_apply_impulse_angular},
};
const int kBody2DMethodCount = (int)(sizeof(kBody2DMethods) / sizeof(kBody2DMethods[0]));

const MethodEntry kPhysics2DMethods[] = {
    {"set_gravity(_,_,_)", physics2D_set_gravity},
};
// Written by hand, unlike kBody2DMethodCount, so it must be raised along with any row added to the
// table above.
const int kPhysics2DMethodCount = 1;

}  // namespace vexa::script::world
