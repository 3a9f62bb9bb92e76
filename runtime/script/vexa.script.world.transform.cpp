// Class `Transform`: an entity's place in its world. Attaching and detaching
// transforms, parents and children, syncing changes to the other modules,
// snapping, positions, rotations (quaternions, Euler angles in radians,
// angle-axis and 2D angles in degrees), scale, look-at, interpolated
// rotations, matrices, conversions between spaces, and change listeners.
//
// Every method but create, has, sync, sync_block and the listener methods
// needs an entity with a transform ("this entity has no transform attached!
// %u" otherwise). Numbers go to the store as 32-bit floats, which is what
// comes back. Every setter of a position, rotation or scale takes only
// numbers that are finite as such floats, and a setter whose result would
// not be finite (on the entity or on one below it) is undone: either way the
// call fails naming its arguments. Physics would otherwise lose a body for
// good, and renderers and cameras would draw nothing.
#include <cmath>
#include <memory>

#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.world.h"
#include "vexa.names.h"
#include "vexa.set.h"
#include "vx/memory.h"
#include "world/vexa.world.transform.blocks.h"
#include "world/vexa.world.transform.glm.h"

namespace vexa::script::world {

namespace w = vexa::world;

namespace {

constexpr const char* kNoTransform = "this entity has no transform attached! %u";

// The transform store of a world.
w::Transforms& store(const w::Entity& e) { return w::world_find(e.world)->transforms; }

// The entity check of slot 1, then the transform check.
bool tf_arg(WrenVM* vm, w::Entity& e) {
  if (!entity_arg(vm, 1, "entity", e)) return false;
  w::WorldData* data = w::world_find(e.world);
  if (!data || !data->transforms.has(e.id)) {
    abort_fiberf(vm, kNoTransform, e.id);
    return false;
  }
  return true;
}

// The number arguments of a setter, from slot 2 on: each one's name, and
// the name a result that is not finite is blamed on.
struct Numbers {
  int count;
  const char* names[7];
  const char* blame;
};

// A setter's entity: its store and its record, found once by the checks of
// slot 1 for the setter's checkpoint.
struct Target {
  w::Transforms* store = nullptr;
  w::TransformData* record = nullptr;
};

// tf_arg, answering the entity's store and record.
bool tf_target(WrenVM* vm, w::Entity& e, Target& out) {
  if (!entity_arg(vm, 1, "entity", e)) return false;
  w::WorldData* data = w::world_find(e.world);
  w::TransformData* t = data ? data->transforms.get(e.id) : nullptr;
  if (!t) {
    abort_fiberf(vm, kNoTransform, e.id);
    return false;
  }
  out = Target{&data->transforms, t};
  return true;
}

// An entity with a transform and the setter's numbers, each finite.
bool tf_numbers(WrenVM* vm, w::Entity& e, Target& target, float* out, const Numbers& numbers) {
  if (!tf_target(vm, e, target)) return false;
  for (int i = 0; i < numbers.count; ++i) {
    if (!args::number(vm, 2 + i, numbers.names[i], out[i])) return false;
    // The shared reader is called only to fail with its message.
    if (!std::isfinite(out[i])) return args::finite(vm, numbers.names[i], out + i, 1);
  }
  return true;
}

// A finite float3 (already read) of a setter.
bool finite3(WrenVM* vm, const char* what, const float v[3]) { return args::finite(vm, what, v, 3); }

// Runs a setter on the entity's transform; when it would leave a non-finite
// position, rotation or scale on the entity, or a non-finite world matrix on
// it or on one below it, the transform is put back as it was and the call
// fails naming `blame`. `op` answers false when it refused the change itself
// (a world matrix that is not finite). `setter`: what the setter changes of
// the entity's own values (a position setter only its position, a setter of
// euler angles only its rotation and euler caches), which is all that the
// store keeps to put back.
// The failure of a checked setter on entity `id`, when it has one.
void checked_fault(WrenVM* vm, u32 id, const char* blame, bool applied, const w::TransformFaultAt& at) {
  static const char* const kWhat[] = {"", "position", "rotation", "scale", "world matrix"};
  if (at.fault != w::TransformFault::none) {
    abort_fiberf(vm, "%s would make a non-finite %s for entity `%u`", blame, kWhat[(int)at.fault], at.entity);
  } else if (!applied) {
    abort_fiberf(vm, "%s would make a non-finite %s for entity `%u`", blame, "world matrix", id);
  }
}

template <typename Op>
void checked(WrenVM* vm, const w::Entity& e, const char* blame, Op op) {
  w::Transforms& t = store(e);
  t.checkpoint(e.id, w::TransformSetter::any);
  const bool applied = op(t);
  checked_fault(vm, e.id, blame, applied, t.keep_if_finite());
}

// checked, for a setter whose entity's store and record tf_target found.
template <typename Op>
void checked_at(WrenVM* vm, const w::Entity& e, const Target& target, const char* blame, Op op,
                w::TransformSetter setter) {
  w::Transforms& t = *target.store;
  t.checkpoint(target.record, setter);
  const bool applied = op(t);
  const w::TransformFaultAt at = t.keep_if_finite();
  if (at.fault != w::TransformFault::none || !applied) checked_fault(vm, e.id, blame, applied, at);
}

void set_vec3(WrenVM* vm, w::Vec3 v) {
  const float xyz[3] = {v.x, v.y, v.z};
  render::set_list_result(vm, xyz, 3);
}

void set_quat(WrenVM* vm, w::Quat q) {
  const float xyzw[4] = {q.x, q.y, q.z, q.w};
  render::set_list_result(vm, xyzw, 4);
}

w::Vec3 vec3(const float v[3]) { return w::Vec3{v[0], v[1], v[2]}; }

// --- creation, parents, sync -------------------------------------------------------

void tf_create(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  // A second transform is refused here, before the store sees it.
  if (store(e).has(e.id)) {
    abort_fiberf(vm, "this entity already has a transform attached! %u", e.id);
    return;
  }
  u32 handle = 0;
  if (!w::transform_create(&handle, e, w::Vec3{}, w::Quat{}, w::Vec3{1, 1, 1}))
    abort_fiberf(vm, "a transform could not be attached to entity `%u`", e.id);
}

void tf_destroy(WrenVM* vm) {
  w::Entity e;
  if (tf_arg(vm, e)) w::transform_destroy(e);
}

void tf_has(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) wrenSetSlotBool(vm, 0, store(e).has(e.id));
}

void tf_sync(WrenVM* vm) {
  w::Entity e;
  // Without a transform there is nothing to hand on.
  if (entity_arg(vm, 1, "entity", e) && store(e).has(e.id)) w::transform_sync(e);
}

void tf_sync_world(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) w::transform_sync_world(world);
}

void tf_sync_block(WrenVM* vm) {
  w::Entity e;
  int32_t flags = 0;
  if (entity_arg(vm, 1, "entity", e) && args::int32(vm, 2, "flags", flags)) w::transform_sync_block(e, (u32)flags);
}

void tf_link(WrenVM* vm) {
  const HandleRead child = read_handle_lenient(vm, 1, HandleTag::entity, kInvalidEntity);
  const HandleRead parent = read_handle_lenient(vm, 2, HandleTag::entity, kInvalidEntity);
  bool reset = false;
  if (!child.ok || !parent.ok || !args::boolean(vm, 3, "reset_local", reset)) return;
  w::Entity c, p;
  if (!entity_arg(vm, 1, "entity", c) || !entity_arg(vm, 2, "entity", p)) return;
  w::Transforms& t = store(c);
  if (!t.has(c.id)) {
    abort_fiberf(vm, kNoTransform, c.id);
    return;
  }
  if (p.world != c.world || !t.has(p.id)) {
    abort_fiberf(vm, kNoTransform, p.id);
    return;
  }
  if (c.id == p.id) {
    abort_fiber(vm, "unable to link an entity to itself!");
    return;
  }
  // Under one of its own descendants the hierarchy would become a loop.
  if (t.would_cycle(c.id, p.id)) {
    abort_fiberf(vm, "unable to link entity `%u` under its own descendant `%u`!", c.id, p.id);
    return;
  }
  t.link(c.id, p.id, reset, w::TransformSource::user);
}

void tf_unlink(WrenVM* vm) {
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_BOOL) {
    abort_fiber(vm, "unlink expects a boolean arg for reset_local");
    return;
  }
  const bool reset = wrenGetSlotBool(vm, 2);
  w::Entity e;
  if (!tf_arg(vm, e)) return;
  if (store(e).get(e.id)->parent == 0) {
    abort_fiber(vm, "unlink expects an entity with a parent, the entity given has no parent");
    return;
  }
  store(e).unlink(e.id, reset, w::TransformSource::user);
}

void tf_get_link(WrenVM* vm) {
  w::Entity e;
  if (!tf_arg(vm, e)) return;
  const u32 parent = store(e).get(e.id)->parent;
  if (parent) {
    set_handle_slot(vm, 0, HandleTag::entity, parent);
  } else {
    wrenSetSlotNull(vm, 0);
  }
}

void tf_get_linked(WrenVM* vm) {
  w::Entity e;
  if (!tf_arg(vm, e)) return;
  const w::TransformData* t = store(e).get(e.id);
  set_entity_list(vm, t->children.data, t->children.size);
}

// --- positions ---------------------------------------------------------------------

// The setters' number arguments.
constexpr Numbers kSnap{3, {"snap x", "snap y", "snap z"}, "snap"};
constexpr Numbers kPosition{3, {"position x", "position y", "position z"}, "position"};
constexpr Numbers kPositionXY{2, {"position x", "position y"}, "position"};
constexpr Numbers kPositionX{1, {"position x"}, "position x"};
constexpr Numbers kPositionY{1, {"position y"}, "position y"};
constexpr Numbers kPositionZ{1, {"position z"}, "position z"};
constexpr Numbers kDelta{3, {"delta x", "delta y", "delta z"}, "delta"};
constexpr Numbers kDeltaXY{2, {"delta x", "delta y"}, "delta"};
constexpr Numbers kScale{3, {"scale x", "scale y", "scale z"}, "scale"};
constexpr Numbers kScaleXY{2, {"scale x", "scale y"}, "scale"};
constexpr Numbers kAngleAxis{4, {"angle", "axis x", "axis y", "axis z"}, "angle and axis"};
constexpr Numbers kEuler{3, {"angle x", "angle y", "angle z"}, "angles"};
constexpr Numbers kEulerX{1, {"angle x"}, "angle x"};
constexpr Numbers kEulerY{1, {"angle y"}, "angle y"};
constexpr Numbers kEulerZ{1, {"angle z"}, "angle z"};
constexpr Numbers kAngle{1, {"angle"}, "angle"};
constexpr Numbers kAround{7, {"point x", "point y", "point z", "axis x", "axis y", "axis z", "angle"},
                          "point, axis and angle"};
constexpr Numbers kRotation{4, {"rotation x", "rotation y", "rotation z", "rotation w"}, "rotation"};

// A setter: the entity with a transform, its finite numbers in v, then
// `call` on the store t, checked; VEXA_TF_SET_POS for a setter of the
// position alone, VEXA_TF_SET_EULER for a setter of euler angles.
#define VEXA_TF_SETTER(fn_name, numbers, setter, call)         \
  void fn_name(WrenVM* vm) {                                  \
    w::Entity e;                                              \
    Target target;                                            \
    float v[7];                                               \
    if (!tf_numbers(vm, e, target, v, numbers)) return;       \
    checked_at(                                               \
        vm, e, target, numbers.blame,                         \
        [&](w::Transforms& t) {                               \
          (void)t;                                            \
          call;                                               \
          return true;                                        \
        },                                                    \
        setter);                                              \
  }
#define VEXA_TF_SET(fn_name, numbers, call) VEXA_TF_SETTER(fn_name, numbers, w::TransformSetter::any, call)
#define VEXA_TF_SET_POS(fn_name, numbers, call) VEXA_TF_SETTER(fn_name, numbers, w::TransformSetter::position, call)
#define VEXA_TF_SET_EULER(fn_name, numbers, call) VEXA_TF_SETTER(fn_name, numbers, w::TransformSetter::eulers, call)

constexpr w::TransformSource kUser = w::TransformSource::user;

VEXA_TF_SET(tf_set_snap, kSnap, t.set_snap(e.id, v[0], v[1], v[2]))
// The local position setters most games call every frame go to the record
// tf_target found, as Transforms::set_pos and set_pos_xy would after finding
// it again.
VEXA_TF_SET_POS(tf_set_pos, kPosition, t.set_local_position(target.record, v[0], v[1], v[2], kUser))
VEXA_TF_SET_POS(tf_set_pos_world, kPosition, t.set_pos_world(e.id, v[0], v[1], v[2], kUser))
VEXA_TF_SET_POS(tf_set_pos_xy, kPositionXY,
                t.set_local_position(target.record, v[0], v[1], target.record->pos.z, kUser))
VEXA_TF_SET_POS(tf_set_pos_world_xy, kPositionXY, t.set_pos_world_xy(e.id, v[0], v[1], kUser))
VEXA_TF_SET_POS(tf_set_pos_x, kPositionX, t.set_pos_x(e.id, v[0], kUser))
VEXA_TF_SET_POS(tf_set_pos_y, kPositionY, t.set_pos_y(e.id, v[0], kUser))
VEXA_TF_SET_POS(tf_set_pos_z, kPositionZ, t.set_pos_z(e.id, v[0], kUser))
VEXA_TF_SET_POS(tf_set_pos_x_world, kPositionX, t.set_pos_x_world(e.id, v[0], kUser))
VEXA_TF_SET_POS(tf_set_pos_y_world, kPositionY, t.set_pos_y_world(e.id, v[0], kUser))
VEXA_TF_SET_POS(tf_set_pos_z_world, kPositionZ, t.set_pos_z_world(e.id, v[0], kUser))
VEXA_TF_SET_POS(tf_translate, kDelta, t.translate(e.id, v[0], v[1], v[2]))
VEXA_TF_SET_POS(tf_translate_xy, kDeltaXY, t.translate(e.id, v[0], v[1], 0))

// Rotation and scale.
VEXA_TF_SET(tf_set_scale, kScale, t.set_scale(e.id, v[0], v[1], v[2], kUser))
VEXA_TF_SET(tf_set_scale_xy, kScaleXY, t.set_scale_xy(e.id, v[0], v[1], kUser))
VEXA_TF_SET(tf_set_angle_axis, kAngleAxis, t.set_angle_axis(e.id, v[0], (w::Vec3{v[1], v[2], v[3]}), kUser))
VEXA_TF_SET(tf_set_angle_axis_world, kAngleAxis,
            t.set_angle_axis_world(e.id, v[0], (w::Vec3{v[1], v[2], v[3]}), kUser))
VEXA_TF_SET_EULER(tf_set_euler, kEuler, t.set_euler(e.id, v[0], v[1], v[2], kUser))
VEXA_TF_SET_EULER(tf_set_euler_world, kEuler, t.set_euler_world(e.id, v[0], v[1], v[2], kUser))
VEXA_TF_SET_EULER(tf_set_euler_x, kEulerX, t.set_euler_x(e.id, v[0], kUser))
VEXA_TF_SET_EULER(tf_set_euler_y, kEulerY, t.set_euler_y(e.id, v[0], kUser))
VEXA_TF_SET_EULER(tf_set_euler_z, kEulerZ, t.set_euler_z(e.id, v[0], kUser))
VEXA_TF_SET_EULER(tf_set_euler_x_world, kEulerX, t.set_euler_x_world(e.id, v[0], kUser))
VEXA_TF_SET_EULER(tf_set_euler_y_world, kEulerY, t.set_euler_y_world(e.id, v[0], kUser))
VEXA_TF_SET_EULER(tf_set_euler_z_world, kEulerZ, t.set_euler_z_world(e.id, v[0], kUser))
VEXA_TF_SET(tf_rotate2D, kAngle, t.rotate2D(e.id, v[0]))
VEXA_TF_SET(tf_rotate_around, kAround,
            w::transform_rotate_around(e, (w::Vec3{v[0], v[1], v[2]}), (w::Vec3{v[3], v[4], v[5]}), v[6]))
VEXA_TF_SET(tf_rotate_around_world, kAround,
            w::transform_rotate_around_world(e, (w::Vec3{v[0], v[1], v[2]}), (w::Vec3{v[3], v[4], v[5]}), v[6]))
VEXA_TF_SET(tf_rotate_angle_axis, kAngleAxis, t.rotate_angle_axis(e.id, v[0], (w::Vec3{v[1], v[2], v[3]})))
VEXA_TF_SET(tf_rotate_angle_axis_world, kAngleAxis,
            t.rotate_angle_axis_world(e.id, v[0], (w::Vec3{v[1], v[2], v[3]})))
VEXA_TF_SET(tf_rotate_euler, kEuler, t.rotate_euler(e.id, v[0], v[1], v[2]))
VEXA_TF_SET(tf_rotate_euler_world, kEuler, t.rotate_euler_world(e.id, v[0], v[1], v[2]))
VEXA_TF_SET(tf_set_rotation, kRotation, t.set_rotation(e.id, v[0], v[1], v[2], v[3]))
VEXA_TF_SET(tf_set_rotation_world, kRotation, t.set_rotation_world(e.id, v[0], v[1], v[2], v[3], kUser))
VEXA_TF_SET_EULER(tf_set_angle2D, kAngle, t.set_angle2D(e.id, v[0], kUser))
VEXA_TF_SET_EULER(tf_set_angle2D_world, kAngle, t.set_angle2D_world(e.id, v[0], kUser))

#undef VEXA_TF_SET_EULER
#undef VEXA_TF_SET_POS
#undef VEXA_TF_SET
#undef VEXA_TF_SETTER

// Getters: a Vec3 / Quat / one component / a number of the store.
#define VEXA_TF_GET(fn_name, setter, expr) \
  void fn_name(WrenVM* vm) {               \
    w::Entity e;                           \
    if (!tf_arg(vm, e)) return;            \
    w::Transforms& t = store(e);           \
    setter;                                \
    (void)t;                               \
    (void)(expr);                          \
  }
#define VEXA_TF_VEC(fn_name, call) VEXA_TF_GET(fn_name, set_vec3(vm, t.call(e.id)), 0)
#define VEXA_TF_NUM(fn_name, value) VEXA_TF_GET(fn_name, wrenSetSlotDouble(vm, 0, (double)(value)), 0)

VEXA_TF_VEC(tf_get_pos, get_pos)
VEXA_TF_NUM(tf_get_pos_x, t.get_pos(e.id).x)
VEXA_TF_NUM(tf_get_pos_y, t.get_pos(e.id).y)
VEXA_TF_NUM(tf_get_pos_z, t.get_pos(e.id).z)
VEXA_TF_VEC(tf_get_pos_world, get_pos_world)
VEXA_TF_NUM(tf_get_pos_x_world, t.get_pos_world(e.id).x)
VEXA_TF_NUM(tf_get_pos_y_world, t.get_pos_world(e.id).y)
VEXA_TF_NUM(tf_get_pos_z_world, t.get_pos_world(e.id).z)
VEXA_TF_VEC(tf_get_pos_world_unsnapped, get_pos_world_unsnapped)
VEXA_TF_GET(tf_get_rotation, set_quat(vm, t.get_rotation(e.id)), 0)
VEXA_TF_GET(tf_get_rotation_world, set_quat(vm, t.get_rotation_world(e.id)), 0)
VEXA_TF_VEC(tf_get_euler, get_euler)
VEXA_TF_VEC(tf_get_euler_world, get_euler_world)
VEXA_TF_NUM(tf_get_euler_x, t.get_euler(e.id).x)
VEXA_TF_NUM(tf_get_euler_y, t.get_euler(e.id).y)
VEXA_TF_NUM(tf_get_euler_z, t.get_euler(e.id).z)
VEXA_TF_NUM(tf_get_euler_x_world, t.get_euler_world(e.id).x)
VEXA_TF_NUM(tf_get_euler_y_world, t.get_euler_world(e.id).y)
VEXA_TF_NUM(tf_get_euler_z_world, t.get_euler_world(e.id).z)
// Degrees from the Euler z angle, in float arithmetic.
VEXA_TF_NUM(tf_get_angle2D, t.get_euler(e.id).z * 57.29578f)
VEXA_TF_NUM(tf_get_angle2D_world, t.get_euler_world(e.id).z * 57.29578f)
VEXA_TF_VEC(tf_get_scale, get_scale)
VEXA_TF_VEC(tf_get_scale_world, get_scale_world)
VEXA_TF_NUM(tf_get_scale_x, t.get_scale(e.id).x)
VEXA_TF_NUM(tf_get_scale_y, t.get_scale(e.id).y)
VEXA_TF_NUM(tf_get_scale_z, t.get_scale(e.id).z)
VEXA_TF_NUM(tf_get_scale_x_world, t.get_scale_world(e.id).x)
VEXA_TF_NUM(tf_get_scale_y_world, t.get_scale_world(e.id).y)
VEXA_TF_NUM(tf_get_scale_z_world, t.get_scale_world(e.id).z)
VEXA_TF_VEC(tf_get_right, get_right)
VEXA_TF_VEC(tf_get_up, get_up)
VEXA_TF_VEC(tf_get_forward, get_forward)

#undef VEXA_TF_NUM
#undef VEXA_TF_VEC
#undef VEXA_TF_GET

// --- look-at, interpolated rotations -----------------------------------------------

void tf_look_at(WrenVM* vm) {
  float target[3], up[3];
  // The vectors are read before the entity is checked: its message comes last.
  const bool vectors = args::float3(vm, 2, target, args::Elements::as_numbers) &&
                       args::float3(vm, 3, up, args::Elements::as_numbers);
  w::Entity e;
  if (!tf_arg(vm, e) || !vectors || !finite3(vm, "target", target) || !finite3(vm, "up", up)) return;
  checked(vm, e, "target and up", [&](w::Transforms& t) {
    t.look_at(e.id, vec3(target), vec3(up), kUser);
    return true;
  });
}

void tf_look_at_and_move(WrenVM* vm) {
  float pos[3], target[3], up[3];
  const bool vectors = args::float3(vm, 2, pos, args::Elements::as_numbers) &&
                       args::float3(vm, 3, target, args::Elements::as_numbers) &&
                       args::float3(vm, 4, up, args::Elements::as_numbers);
  w::Entity e;
  if (!tf_arg(vm, e) || !vectors || !finite3(vm, "position", pos) || !finite3(vm, "target", target) ||
      !finite3(vm, "up", up))
    return;
  checked(vm, e, "position, target and up", [&](w::Transforms& t) {
    t.look_at_and_move(e.id, vec3(pos), vec3(target), vec3(up), kUser);
    return true;
  });
}

// An entity with a transform and a finite float3 in slot 2.
bool tf_axis(WrenVM* vm, w::Entity& e, const char* what, float axis[3]) {
  return tf_arg(vm, e) && args::float3(vm, 2, axis, args::Elements::as_numbers) && finite3(vm, what, axis);
}

// A finite number of a setter.
bool finite_number(WrenVM* vm, int slot, const char* what, float& out) {
  return args::number(vm, slot, what, out) && args::finite(vm, what, &out, 1);
}

template <bool World>
void tf_rotate_angle_axis_slerp(WrenVM* vm) {
  w::Entity e;
  float axis[3], degrees = 0;
  if (!tf_axis(vm, e, "axis", axis) || !finite_number(vm, 3, "angle", degrees)) return;
  checked(vm, e, "axis and angle", [&](w::Transforms& t) {
    t.rotate_angle_axis_slerp(e.id, vec3(axis), degrees, World);
    return true;
  });
}

template <bool World>
void tf_set_rotation_slerp_angle_axis(WrenVM* vm) {
  w::Entity e;
  float axis[3], a = 0, b = 0, t = 0;
  if (!tf_axis(vm, e, "axis", axis) || !finite_number(vm, 3, "angle a", a) || !finite_number(vm, 4, "angle b", b) ||
      !finite_number(vm, 5, "t", t))
    return;
  checked(vm, e, "axis, angles and t", [&](w::Transforms& s) {
    s.set_rotation_slerp_angle_axis(e.id, vec3(axis), a, b, t, World);
    return true;
  });
}

template <bool World>
void tf_set_rotation_slerp(WrenVM* vm) {
  w::Entity e;
  float from[3], to[3], t = 0;
  if (!tf_axis(vm, e, "from", from) || !args::float3(vm, 3, to, args::Elements::as_numbers) ||
      !finite3(vm, "to", to) || !finite_number(vm, 4, "t", t))
    return;
  checked(vm, e, "directions and t", [&](w::Transforms& s) {
    s.set_rotation_slerp(e.id, vec3(from), vec3(to), t, World);
    return true;
  });
}

// --- matrices, combinations, conversions -------------------------------------------

void tf_get_world_matrix(WrenVM* vm) {
  w::Entity e;
  FloatsView out{};
  if (!tf_arg(vm, e) || !args::floats(vm, 2, 16, "matrix", out)) return;
  w::Mat4 m;
  store(e).get_world_matrix(&m, e.id);
  for (int i = 0; i < 16; ++i) out.data[i] = m.m[i];
}

void tf_get_rotation_matrix(WrenVM* vm) {
  w::Entity e;
  FloatsView out{};
  if (!tf_arg(vm, e) || !args::floats(vm, 2, 16, "matrix", out)) return;
  const w::Quat q = store(e).get_rotation_world(e.id);
  const glm::mat4 m = glm::mat4_cast(glm::quat(q.w, q.x, q.y, q.z));
  const float* p = &m[0][0];
  for (int i = 0; i < 16; ++i) out.data[i] = p[i];
}

void tf_transform_by(WrenVM* vm) {
  w::Entity e, other;
  if (!tf_arg(vm, e) || !entity_arg(vm, 2, "entity", other)) return;
  if (!store(other).has(other.id)) {
    abort_fiberf(vm, kNoTransform, other.id);
    return;
  }
  if (other.world != e.world) {
    abort_fiberf(vm,
                 "Transform entity `%s` is not in the same world as `%s`!\n> [Error] One is in a world named `%s`, "
                 "the other is in a world named `%s`",
                 name_text(w::entity_get_name(e)), name_text(w::entity_get_name(other)),
                 name_text(w::world_get_id(e.world)), name_text(w::world_get_id(other.world)));
    return;
  }
  checked(vm, e, "entity", [&](w::Transforms&) { return w::transform_transform_by(e, other.id); });
}

void tf_scale_by(WrenVM* vm) {
  w::Entity e;
  float amount[3], origin[3];
  if (!tf_axis(vm, e, "amount", amount) || !args::float3(vm, 3, origin, args::Elements::as_numbers) ||
      !finite3(vm, "origin", origin))
    return;
  checked(vm, e, "amount and origin", [&](w::Transforms&) { return w::transform_scale_by(e, vec3(amount), vec3(origin)); });
}

void tf_rotate_euler_by(WrenVM* vm) {
  w::Entity e;
  float angles[3], origin[3];
  if (!tf_axis(vm, e, "angles", angles) || !args::float3(vm, 3, origin, args::Elements::as_numbers) ||
      !finite3(vm, "origin", origin))
    return;
  checked(vm, e, "angles and origin",
          [&](w::Transforms&) { return w::transform_rotate_euler_by(e, vec3(angles), vec3(origin)); });
}

template <w::Vec3 (*Convert)(const w::Entity&, w::Vec3)>
void tf_convert(WrenVM* vm) {
  static const char* const kNames[] = {"arg 2", "arg 3", "arg 4"};
  w::Entity e;
  float v[3];
  if (!tf_arg(vm, e)) return;
  for (int i = 0; i < 3; ++i)
    if (!args::number(vm, 2 + i, kNames[i], v[i])) return;
  set_vec3(vm, Convert(e, vec3(v)));
}

// --- listeners ---------------------------------------------------------------------

// What the engine's listener calls at delivery: the script callback's
// number, set once it exists, and the world whose store holds the listener.
// The function and call handles belong to the callback record; a delivery
// whose callback was destroyed finds no record and is dropped.
struct ListenTarget {
  uint32_t callback = 0;
  uint32_t listener = 0;
  w::World world = 0;
  WrenVM* vm = nullptr;
  WrenHandle* fn = nullptr;
  WrenHandle* call = nullptr;
};

// The callbacks that listen(_,_) and listen_all(_,_) made. Each world numbers
// its own listeners, so two worlds' listeners may carry the same number: the
// unlisten methods tell by this map whether a callback's listener lives in
// the world they are given.
MadeCallbacks<ListenTarget>& listen_callbacks() {
  static MadeCallbacks<ListenTarget> callbacks;
  return callbacks;
}

void deliver(const ListenTarget& target, u32 set, bool whole_world) {
  if (target.callback == 0 || callback_get_listener(target.callback) != target.listener) return;
  if (target.vm != get_vm() || !may_call(target.vm, "Transform listener")) return;
  // The set is the engine's, made for this one delivery: scripts may read it
  // while the callback runs, not destroy it.
  vexa::set::set_engine_owned(set, true);
  wrenEnsureSlots(target.vm, 2);
  wrenSetSlotHandle(target.vm, 0, target.fn);
  if (whole_world) {
    set_handle_slot(target.vm, 1, HandleTag::set, set);
  } else {
    const u32 entity = vexa::set::count(set) ? vexa::set::get(set, 0) : 0;
    if (entity) {
      set_handle_slot(target.vm, 1, HandleTag::entity, entity);
    } else {
      wrenSetSlotDouble(target.vm, 1, 0);
    }
  }
  wrenCall(target.vm, target.call);
}

// Registers the function of slot 2 for the world (entity 0) or one entity.
void listen(WrenVM* vm, w::World world, const w::Entity* entity) {
  // Plain values (numbers, Strings, Lists, Maps, Bools, null) cannot be
  // called: refused here rather than failing at every delivery.
  if (wrenGetSlotType(vm, 2) != WREN_TYPE_UNKNOWN) {
    abort_fiber(vm, "Transform expects a function to call");
    return;
  }
  if (!args::listener_arity(vm, 2, 1, entity ? "Transform.listen" : "Transform.listen_all")) return;
  auto target = std::make_shared<ListenTarget>();
  target->vm = vm;
  target->fn = wrenGetSlotHandle(vm, 2);
  target->call = wrenMakeCallHandle(vm, "call(_)");
  const bool whole_world = entity == nullptr;
  w::TransformListenFn fn = [target, whole_world](u32 set) { deliver(*target, set, whole_world); };
  const u32 listener = entity ? w::transform_listen(*entity, std::move(fn), 0) : w::transform_listen(world, std::move(fn), 0);
  target->listener = listener;
  target->world = world;
  target->callback = create_callback(vm, target->fn, target->call, listener);
  if (target->callback == 0) {
    bool removed = false;
    w::transform_unlisten(world, listener, &removed);
    wrenReleaseHandle(vm, target->fn);
    wrenReleaseHandle(vm, target->call);
    abort_fiber(vm, "no more script callbacks can be made");
    return;
  }
  listen_callbacks().remember(target->callback, target);
  wrenEnsureSlots(vm, 1);
  wrenSetSlotDouble(vm, 0, (double)target->callback);
}

// Removes the listener of a callback that listen(_,_) or listen_all(_,_)
// made in this world (for any of its entities, or the whole world) and
// releases the callback. A callback whose listener went with its world is
// released too (false). Any other number (a listener of another world, a
// stale number, another module's callback) removes and releases nothing:
// false.
bool unlisten(WrenVM* vm, w::World world) {
  int64_t callback = 0;
  if (!args::integer(vm, 2, 0, UINT32_MAX, "callback", callback)) return false;
  const u32 number = (u32)callback;
  MadeCallbacks<ListenTarget>& known = listen_callbacks();
  const auto it = known.made.find(number);
  if (it == known.made.end() || callback_get_listener(number) == 0) return false;
  const std::shared_ptr<ListenTarget> target = it->second.lock();
  if (target && (target->callback != number || target->vm != vm || target->world != world ||
                 callback_get_listener(number) != target->listener))
    return false;
  bool removed = false;
  if (target) w::transform_unlisten(world, target->listener, &removed);
  known.made.erase(it);
  destroy_callback(number);
  return removed;
}

void tf_listen_all(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) listen(vm, world, nullptr);
}

void tf_unlisten_all(WrenVM* vm) {
  w::World world;
  if (world_arg(vm, 1, world)) wrenSetSlotBool(vm, 0, unlisten(vm, world));
}

void tf_listen(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) listen(vm, e.world, &e);
}

void tf_unlisten(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) wrenSetSlotBool(vm, 0, unlisten(vm, e.world));
}

}  // namespace

const MethodEntry kTransformMethods[] = {
    {"create(_)", tf_create},
    {"destroy(_)", tf_destroy},
    {"has(_)", tf_has},
    {"listen_all(_,_)", tf_listen_all},
    {"unlisten_all(_,_)", tf_unlisten_all},
    {"listen(_,_)", tf_listen},
    {"unlisten(_,_)", tf_unlisten},
    {"sync(_)", tf_sync},
    {"sync_world(_)", tf_sync_world},
    {"sync_block(_,_)", tf_sync_block},
    {"link(_,_,_)", tf_link},
    {"unlink(_,_)", tf_unlink},
    {"get_link(_)", tf_get_link},
    {"get_linked(_)", tf_get_linked},
    {"look_at(_,_,_)", tf_look_at},
    {"look_at_and_move(_,_,_,_)", tf_look_at_and_move},
    {"set_snap(_,_,_,_)", tf_set_snap},
    {"set_pos(_,_,_,_)", tf_set_pos},
    {"set_pos_world(_,_,_,_)", tf_set_pos_world},
    {"set_pos(_,_,_)", tf_set_pos_xy},
    {"set_pos_world(_,_,_)", tf_set_pos_world_xy},
    {"set_pos_x(_,_)", tf_set_pos_x},
    {"set_pos_y(_,_)", tf_set_pos_y},
    {"set_depth2D(_,_)", tf_set_pos_z},
    {"set_pos_z(_,_)", tf_set_pos_z},
    {"set_pos_x_world(_,_)", tf_set_pos_x_world},
    {"set_pos_y_world(_,_)", tf_set_pos_y_world},
    {"set_depth2D_world(_,_)", tf_set_pos_z_world},
    {"set_pos_z_world(_,_)", tf_set_pos_z_world},
    {"set_scale(_,_,_,_)", tf_set_scale},
    {"set_scale(_,_,_)", tf_set_scale_xy},
    {"set_angle_axis(_,_,_,_,_)", tf_set_angle_axis},
    {"set_angle_axis_world(_,_,_,_,_)", tf_set_angle_axis_world},
    {"set_euler(_,_,_,_)", tf_set_euler},
    {"set_euler_x(_,_)", tf_set_euler_x},
    {"set_euler_y(_,_)", tf_set_euler_y},
    {"set_euler_z(_,_)", tf_set_euler_z},
    {"set_euler_x_world(_,_)", tf_set_euler_x_world},
    {"set_euler_y_world(_,_)", tf_set_euler_y_world},
    {"set_euler_z_world(_,_)", tf_set_euler_z_world},
    {"set_euler_world(_,_,_,_)", tf_set_euler_world},
    {"translate(_,_,_,_)", tf_translate},
    {"translate(_,_,_)", tf_translate_xy},
    {"rotate2D(_,_)", tf_rotate2D},
    {"rotate_around(_,_,_,_,_,_,_,_)", tf_rotate_around},
    {"rotate_around_world(_,_,_,_,_,_,_,_)", tf_rotate_around_world},
    {"rotate_angle_axis(_,_,_,_,_)", tf_rotate_angle_axis},
    {"rotate_angle_axis_world(_,_,_,_,_)", tf_rotate_angle_axis_world},
    {"rotate_euler(_,_,_,_)", tf_rotate_euler},
    {"rotate_euler_world(_,_,_,_)", tf_rotate_euler_world},
    {"rotate_angle_axis_slerp(_,_,_)", tf_rotate_angle_axis_slerp<false>},
    {"rotate_angle_axis_slerp_world(_,_,_)", tf_rotate_angle_axis_slerp<true>},
    {"set_rotation_slerp_angle_axis(_,_,_,_,_)", tf_set_rotation_slerp_angle_axis<false>},
    {"set_rotation_slerp_angle_axis_world(_,_,_,_,_)", tf_set_rotation_slerp_angle_axis<true>},
    {"set_rotation_slerp(_,_,_,_)", tf_set_rotation_slerp<false>},
    {"set_rotation_slerp_world(_,_,_,_)", tf_set_rotation_slerp<true>},
    {"set_rotation(_,_,_,_,_)", tf_set_rotation},
    {"set_rotation_world(_,_,_,_,_)", tf_set_rotation_world},
    {"set_angle2D(_,_)", tf_set_angle2D},
    {"set_angle2D_world(_,_)", tf_set_angle2D_world},
    {"get_angle2D(_)", tf_get_angle2D},
    {"get_angle2D_world(_)", tf_get_angle2D_world},
    {"get_pos(_)", tf_get_pos},
    {"get_pos_x(_)", tf_get_pos_x},
    {"get_pos_y(_)", tf_get_pos_y},
    {"get_depth2D(_)", tf_get_pos_z},
    {"get_pos_z(_)", tf_get_pos_z},
    {"get_depth2D_world(_)", tf_get_pos_z_world},
    {"get_pos_z_world(_)", tf_get_pos_z_world},
    {"get_pos_x_world(_)", tf_get_pos_x_world},
    {"get_pos_y_world(_)", tf_get_pos_y_world},
    {"get_pos_world(_)", tf_get_pos_world},
    {"get_pos_world_unsnapped(_)", tf_get_pos_world_unsnapped},
    {"get_world_matrix(_,_)", tf_get_world_matrix},
    {"get_rotation(_)", tf_get_rotation},
    {"get_rotation_world(_)", tf_get_rotation_world},
    {"get_rotation_matrix(_,_)", tf_get_rotation_matrix},
    {"get_euler(_)", tf_get_euler},
    {"get_euler_world(_)", tf_get_euler_world},
    {"get_euler_x(_)", tf_get_euler_x},
    {"get_euler_y(_)", tf_get_euler_y},
    {"get_euler_z(_)", tf_get_euler_z},
    {"get_euler_x_world(_)", tf_get_euler_x_world},
    {"get_euler_y_world(_)", tf_get_euler_y_world},
    {"get_euler_z_world(_)", tf_get_euler_z_world},
    {"get_scale(_)", tf_get_scale},
    {"get_scale_world(_)", tf_get_scale_world},
    {"get_scale_x(_)", tf_get_scale_x},
    {"get_scale_y(_)", tf_get_scale_y},
    {"get_scale_z(_)", tf_get_scale_z},
    {"get_scale_x_world(_)", tf_get_scale_x_world},
    {"get_scale_y_world(_)", tf_get_scale_y_world},
    {"get_scale_z_world(_)", tf_get_scale_z_world},
    {"get_right(_)", tf_get_right},
    {"get_forward(_)", tf_get_forward},
    {"get_up(_)", tf_get_up},
    {"transform_by(_,_)", tf_transform_by},
    {"scale_by(_,_,_)", tf_scale_by},
    {"rotate_euler_by(_,_,_)", tf_rotate_euler_by},
    {"world_vector_to_local(_,_,_,_)", tf_convert<w::transform_world_vector_to_local>},
    {"local_vector_to_world(_,_,_,_)", tf_convert<w::transform_local_vector_to_world>},
    {"world_dir_to_local(_,_,_,_)", tf_convert<w::transform_world_dir_to_local>},
    {"local_dir_to_world(_,_,_,_)", tf_convert<w::transform_local_dir_to_world>},
    {"world_point_to_local(_,_,_,_)", tf_convert<w::transform_world_point_to_local>},
    {"local_point_to_world(_,_,_,_)", tf_convert<w::transform_local_point_to_world>},
};
const int kTransformMethodCount = (int)(sizeof(kTransformMethods) / sizeof(kTransformMethods[0]));

}  // namespace vexa::script::world
