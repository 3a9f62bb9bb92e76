// Class `Body3D`: 3D rigid bodies on entities with a transform (or static
// terrain bodies from an image): box, sphere, cylinder, capsule and mesh
// colliders with their collider assets, body assets, type, channel, the axes
// a body may turn about, bounds, centre, mass and inertia, velocities,
// damping, forces, torques, impulses, sleep and activation, and contact
// listeners. Box rotations are degrees here and radians in the physics; mesh
// rotations are radians already. Values are in engine units, unscaled.
//
// Every method but create, create_heightfield, has and off needs an entity
// with a 3D body, and the two makers one without: the physics is never asked
// about a body that is not there or to attach a second. Sizes, radii and
// heights must be finite and not negative, and offsets, rotations, factors,
// velocities, damping and pushes finite: Bullet would take such a body out
// of the simulation without a word.
//
// Contact listeners run from the tick queue, after the step that saw the
// contact. A queued call is checked when it is delivered: its script callback
// must still exist (not removed with off), and its body must still hold the
// very listener it was queued for (the entity, the body and the world still
// live); anything else is dropped without touching the released handles.
#include <cmath>
#include <memory>

#include "script/vexa.script.h"
#include "script/vexa.script.internal.h"
#include "script/vexa.script.render.h"
#include "script/vexa.script.world.h"
#include "world/vexa.world.phys3D.h"

namespace vexa::script::world {

namespace w = vexa::world;

namespace {

constexpr const char* kNoTransform =
    "A transform modifier can't be found! To attach a 3D physics body to an entity, that entity must have a "
    "transform modifier.";
constexpr double kDegrees = 0.017453292519943295;

w::Physics3D& physics(const w::Entity& e) { return w::world_find(e.world)->physics3D; }

// An entity with a 3D body in slot 1.
bool body_arg(WrenVM* vm, w::Entity& e) {
  if (!entity_arg(vm, 1, "entity", e)) return false;
  if (!w::body_has(physics(e), e.id)) {
    abort_fiberf(vm, "entity `%u` has no 3D body", e.id);
    return false;
  }
  return true;
}

// An entity without a 3D body in slot 1 (the makers attach one).
bool bodyless_arg(WrenVM* vm, w::Entity& e) {
  if (!entity_arg(vm, 1, "entity", e)) return false;
  if (w::body_has(physics(e), e.id)) {
    abort_fiberf(vm, "entity `%u` already has a 3D body", e.id);
    return false;
  }
  return true;
}

// An entity with a body and `n` finite numbers from slot 2 on; the first
// `split` of them are called `what`, the rest `rest`.
bool body_numbers(WrenVM* vm, w::Entity& e, float* out, int n, const char* what, int split = 6,
                  const char* rest = nullptr) {
  static const char* const kNames[] = {"arg 2", "arg 3", "arg 4", "arg 5", "arg 6", "arg 7"};
  if (!body_arg(vm, e)) return false;
  for (int i = 0; i < n; ++i)
    if (!args::number(vm, 2 + i, kNames[i], out[i])) return false;
  const int first = split < n ? split : n;
  return args::finite(vm, what, out, first) && args::finite(vm, rest, out + first, n - first);
}

bool flag(WrenVM* vm, int slot) { return wrenGetSlotType(vm, slot) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, slot); }

// Values below 1e-6 in magnitude read as 0.
double flushed(f32 v) { return std::fabs((double)v) < 1e-6 ? 0.0 : (double)v; }

void set_flushed_list(WrenVM* vm, const f32 v[3]) {
  const double values[3] = {flushed(v[0]), flushed(v[1]), flushed(v[2])};
  render::set_list_result(vm, values, 3);
}

// The collider makers answer 0 when the physics refused (logged there).
void collider_made(WrenVM* vm, u32 collider) {
  if (collider == 0) abort_fiber(vm, "the collider could not be made (the log says why)");
}

// --- bodies ------------------------------------------------------------------------------

void body_create(WrenVM* vm) {
  w::Entity e;
  if (!entity_arg(vm, 1, "entity", e)) return;
  w::WorldData* data = w::world_find(e.world);
  if (!data->transforms.has(e.id)) {
    abort_fiber(vm, kNoTransform);
    return;
  }
  if (w::body_has(data->physics3D, e.id)) {
    abort_fiberf(vm, "entity `%u` already has a 3D body", e.id);
    return;
  }
  if (!w::create_body(data->physics3D, e.id, w::kBodyDynamic, w::kDefaultBodyAsset))
    abort_fiberf(vm, "a 3D body could not be attached to entity `%u`", e.id);
}

void body_destroy(WrenVM* vm) {
  w::Entity e;
  if (body_arg(vm, e)) w::body3D_destroy(physics(e), e.id);
}

void body_has(WrenVM* vm) {
  w::Entity e;
  if (entity_arg(vm, 1, "entity", e)) wrenSetSlotBool(vm, 0, w::body_has(physics(e), e.id));
}

void body_create_heightfield(WrenVM* vm) {
  w::Entity e;
  if (!bodyless_arg(vm, e)) return;
  const HandleRead image = read_handle_strict_or_0(vm, 2, HandleTag::image, "invalid image");
  if (!image.ok) return;
  if (!w::create_heightfield(physics(e), e.id, image.handle))
    abort_fiberf(vm, "the height field of entity `%u` could not be made from image `%u` (the log says why)", e.id,
                 image.handle);
}

void body_create_collider_box(WrenVM* vm) {
  w::Entity e;
  float offset[3], size[3], degrees[3];
  vexa::ID32 asset = 0;
  if (!body_arg(vm, e) || !args::float3(vm, 2, offset, args::Elements::as_numbers) ||
      !args::float3(vm, 3, size, args::Elements::as_numbers) ||
      !args::float3(vm, 4, degrees, args::Elements::as_numbers) || !name_arg(vm, 5, "collider asset", true, asset) ||
      !args::finite(vm, "offset", offset, 3) || !args::extent(vm, "size", size, 3) ||
      !args::finite(vm, "rotation", degrees, 3))
    return;
  f32 radians[3];
  for (int i = 0; i < 3; ++i) radians[i] = (f32)((double)degrees[i] * kDegrees);
  collider_made(vm, w::body3D_create_collider_box(physics(e), e.id, offset, size, radians, asset));
}

void body_create_collider_sphere(WrenVM* vm) {
  w::Entity e;
  float offset[3], radius = 0;
  vexa::ID32 asset = 0;
  if (!body_arg(vm, e) || !args::float3(vm, 2, offset, args::Elements::as_numbers) ||
      !args::number(vm, 3, "radius", radius) || !name_arg(vm, 4, "collider asset", true, asset) ||
      !args::finite(vm, "offset", offset, 3) || !args::extent(vm, "radius", &radius, 1))
    return;
  collider_made(vm, w::body3D_create_collider_sphere(physics(e), e.id, offset, radius, asset));
}

void body_create_collider_cylinder(WrenVM* vm) {
  w::Entity e;
  float offset[3], half[3];
  vexa::ID32 asset = 0;
  if (!body_arg(vm, e) || !args::float3(vm, 2, offset, args::Elements::as_numbers) ||
      !args::float3(vm, 3, half, args::Elements::as_numbers) || !name_arg(vm, 4, "collider asset", true, asset) ||
      !args::finite(vm, "offset", offset, 3) || !args::extent(vm, "half extents", half, 3))
    return;
  collider_made(vm, w::body3D_create_collider_cylinder(physics(e), e.id, offset, half, asset));
}

void body_create_collider_capsule(WrenVM* vm) {
  w::Entity e;
  float offset[3], radius = 0, height = 0;
  vexa::ID32 asset = 0;
  if (!body_arg(vm, e) || !args::float3(vm, 2, offset, args::Elements::as_numbers) ||
      !args::number(vm, 3, "radius", radius) || !args::number(vm, 4, "height", height) ||
      !name_arg(vm, 5, "collider asset", true, asset) || !args::finite(vm, "offset", offset, 3) ||
      !args::extent(vm, "radius", &radius, 1) || !args::extent(vm, "height", &height, 1))
    return;
  collider_made(vm, w::body3D_create_collider_capsule(physics(e), e.id, offset, radius, height, asset));
}

void body_create_collider_mesh(WrenVM* vm) {
  w::Entity e;
  float offset[3], rotation[3];
  int32_t kind = 0, level = 0;
  vexa::ID32 mesh = 0, asset = 0;
  if (!body_arg(vm, e) || !args::float3(vm, 2, offset, args::Elements::as_numbers) ||
      !args::float3(vm, 3, rotation, args::Elements::as_numbers) || !args::int32(vm, 4, "mesh kind", kind) ||
      !name_arg(vm, 5, "mesh asset", true, mesh) || !args::int32(vm, 6, "mesh level", level) ||
      !name_arg(vm, 7, "collider asset", true, asset) || !args::finite(vm, "offset", offset, 3) ||
      !args::finite(vm, "rotation", rotation, 3))
    return;
  // A kind outside a byte is no kind the physics knows: it refuses 255.
  const u8 type = kind < 0 || kind > 255 ? 255 : (u8)kind;
  collider_made(vm, w::body3D_create_collider_mesh(physics(e), e.id, offset, rotation, type, mesh, level, asset));
}

void body_set_rotation_allowed(WrenVM* vm) {
  w::Entity e;
  float f[3];
  if (body_arg(vm, e) && args::float3(vm, 2, f, args::Elements::as_numbers) &&
      args::finite(vm, "rotation factor", f, 3))
    w::body3D_set_rotation_allowed(physics(e), e.id, f[0], f[1], f[2]);
}

void body_get_rotation_allowed(WrenVM* vm) {
  w::Entity e;
  f32 f[3] = {0, 0, 0};
  if (!body_arg(vm, e)) return;
  w::body3D_get_rotation_allowed(physics(e), e.id, f);
  render::set_list_result(vm, f, 3);
}

#define VEXA_BODY3D_FLAG(set_name, get_name, set_call, get_call)                        \
  void set_name(WrenVM* vm) {                                                           \
    w::Entity e;                                                                        \
    if (body_arg(vm, e)) w::set_call(physics(e), e.id, flag(vm, 2));                    \
  }                                                                                     \
  void get_name(WrenVM* vm) {                                                           \
    w::Entity e;                                                                        \
    if (body_arg(vm, e)) wrenSetSlotBool(vm, 0, w::get_call(physics(e), e.id));         \
  }

VEXA_BODY3D_FLAG(body_set_sleeping_allowed, body_get_sleeping_allowed, body3D_set_sleeping_allowed,
                 body3D_get_sleeping_allowed)
VEXA_BODY3D_FLAG(body_set_sleeping, body_get_sleeping, body3D_set_sleeping, body3D_get_sleeping)
VEXA_BODY3D_FLAG(body_set_active, body_get_active, body3D_set_active, body3D_get_active)

#undef VEXA_BODY3D_FLAG

void body_set_type(WrenVM* vm) {
  w::Entity e;
  int32_t type = 0;
  if (body_arg(vm, e) && args::int32(vm, 2, "body type", type)) w::body3D_set_type(physics(e), e.id, (u8)type);
}

void body_get_type(WrenVM* vm) {
  w::Entity e;
  if (body_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)(int8_t)w::body3D_get_type(physics(e), e.id));
}

void body_set_channel(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 channel = 0;
  if (body_arg(vm, e) && name_arg(vm, 2, "channel", true, channel))
    w::body3D_set_channel(physics(e), e.id, channel);
}

void body_set_physics_asset(WrenVM* vm) {
  w::Entity e;
  vexa::ID32 asset = 0;
  if (body_arg(vm, e) && name_arg(vm, 2, "physics asset", true, asset))
    w::body3D_set_physics_asset(physics(e), e.id, asset);
}

void body_get_aabb(WrenVM* vm) {
  w::Entity e;
  f32 box[6] = {0, 0, 0, 0, 0, 0};
  if (!body_arg(vm, e)) return;
  w::body3D_get_aabb(physics(e), e.id, box, box + 3);
  render::set_list_result(vm, box, 6);
}

#define VEXA_BODY3D_VEC3_GET(fn_name, call)       \
  void fn_name(WrenVM* vm) {                      \
    w::Entity e;                                  \
    f32 v[3] = {0, 0, 0};                         \
    if (!body_arg(vm, e)) return;                 \
    w::call(physics(e), e.id, v);                 \
    render::set_list_result(vm, v, 3);            \
  }

VEXA_BODY3D_VEC3_GET(body_get_center, body3D_get_center)
VEXA_BODY3D_VEC3_GET(body_get_inertia, body3D_get_inertia)

#undef VEXA_BODY3D_VEC3_GET

void body_get_mass(WrenVM* vm) {
  w::Entity e;
  if (body_arg(vm, e)) wrenSetSlotDouble(vm, 0, (double)w::body3D_get_mass(physics(e), e.id));
}

#define VEXA_BODY3D_VELOCITY(set_name, get_name, set_call, get_call)                  \
  void set_name(WrenVM* vm) {                                                         \
    w::Entity e;                                                                      \
    float v[3];                                                                       \
    if (body_numbers(vm, e, v, 3, "velocity")) w::set_call(physics(e), e.id, v[0], v[1], v[2]); \
  }                                                                                   \
  void get_name(WrenVM* vm) {                                                         \
    w::Entity e;                                                                      \
    f32 v[3] = {0, 0, 0};                                                             \
    if (!body_arg(vm, e)) return;                                                     \
    w::get_call(physics(e), e.id, v);                                                 \
    set_flushed_list(vm, v);                                                          \
  }

VEXA_BODY3D_VELOCITY(body_set_velocity_linear, body_get_velocity_linear, body3D_set_velocity_linear,
                     body3D_get_velocity_linear)
VEXA_BODY3D_VELOCITY(body_set_velocity_angular, body_get_velocity_angular, body3D_set_velocity_angular,
                     body3D_get_velocity_angular)

#undef VEXA_BODY3D_VELOCITY

#define VEXA_BODY3D_DAMPING(set_name, get_name, set_call, get_call)                          \
  void set_name(WrenVM* vm) {                                                                \
    w::Entity e;                                                                             \
    float d = 0;                                                                             \
    if (body_numbers(vm, e, &d, 1, "damping")) w::set_call(physics(e), e.id, d);             \
  }                                                                                          \
  void get_name(WrenVM* vm) {                                                                \
    w::Entity e;                                                                             \
    if (body_arg(vm, e)) wrenSetSlotDouble(vm, 0, flushed(w::get_call(physics(e), e.id)));   \
  }

VEXA_BODY3D_DAMPING(body_set_damping_linear, body_get_damping_linear, body3D_set_damping_linear,
                    body3D_get_damping_linear)
VEXA_BODY3D_DAMPING(body_set_damping_angular, body_get_damping_angular, body3D_set_damping_angular,
                    body3D_get_damping_angular)

#undef VEXA_BODY3D_DAMPING

// Pushes: three numbers (the push, named `What`), three more for the point
// (relative to the centre of mass) when the push has one, then the wake flag.
constexpr char kForce[] = "force";
constexpr char kTorque[] = "torque";
constexpr char kImpulse[] = "impulse";

template <void (*Push)(w::Physics3D&, u32, const f32*, const f32*, bool), const char* What>
void body_push_at(WrenVM* vm) {
  w::Entity e;
  float v[6];
  if (body_numbers(vm, e, v, 6, What, 3, "point")) Push(physics(e), e.id, v, v + 3, flag(vm, 8));
}

template <void (*Push)(w::Physics3D&, u32, const f32*, bool), const char* What>
void body_push(WrenVM* vm) {
  w::Entity e;
  float v[3];
  if (body_numbers(vm, e, v, 3, What)) Push(physics(e), e.id, v, flag(vm, 5));
}

// --- contact listeners ---------------------------------------------------------------------

// What a listener's deliveries share: the script callback's number (its
// record owns the function and call handles) and the body's listener it was
// made for.
struct ContactTarget {
  uint32_t callback = 0;
  uint32_t listener = 0;
  w::World world = 0;
  uint32_t entity = 0;
  WrenVM* vm = nullptr;
  WrenHandle* fn = nullptr;
  WrenHandle* call = nullptr;
};

// The callable the body's listener holds; every queued event carries a copy.
struct ContactAdapter {
  std::shared_ptr<ContactTarget> target;
  void operator()(const w::ContactEvent& e) const;
};

// Whether the body of `t` still holds the listener `t` was made for: not a
// later listener that happens to have the same handle (a new body's pool
// starts its handles afresh).
bool still_listening(const std::shared_ptr<ContactTarget>& t) {
  w::WorldData* data = w::world_find(t->world);
  if (!data || !w::entity_handle_alive(t->entity)) return false;
  const w::ContactListenFn* held = w::body3D_listener(data->physics3D, t->entity, t->listener);
  const ContactAdapter* adapter = held ? held->target<ContactAdapter>() : nullptr;
  return adapter && adapter->target == t;
}

// The script callbacks that on(_,_,_) made: off(_,_) tells by them a
// callback of the body it is given from one of another body (refused: that
// listener keeps listening) and from one whose body is gone (released).
MadeCallbacks<ContactTarget>& contact_callbacks() {
  static MadeCallbacks<ContactTarget> callbacks;
  return callbacks;
}

void append_vec3(WrenVM* vm, int list, const w::PhysVec3& v) {
  wrenSetSlotNewList(vm, list);
  for (f32 c : {v.x, v.y, v.z}) {
    wrenSetSlotDouble(vm, list + 1, (double)c);
    wrenInsertInList(vm, list, -1, list + 1);
  }
}

void ContactAdapter::operator()(const w::ContactEvent& e) const {
  const ContactTarget& t = *target;
  // Removed with off: its handles are released, nothing to call.
  if (t.callback == 0 || callback_get_listener(t.callback) != t.listener) return;
  // The listener, its body, its entity or its world went after the event was queued.
  if (e.entity != t.entity || !still_listening(target)) return;
  if (t.vm != get_vm() || !may_call(t.vm, "Body3D contact listener")) return;
  WrenVM* vm = t.vm;
  wrenEnsureSlots(vm, 10);
  wrenSetSlotHandle(vm, 0, t.fn);
  set_handle_slot(vm, 1, HandleTag::entity, e.entity);
  set_handle_slot(vm, 2, HandleTag::entity, e.other);
  wrenSetSlotDouble(vm, 3, (double)e.collider);
  wrenSetSlotDouble(vm, 4, (double)e.other_collider);
  wrenSetSlotDouble(vm, 5, (double)e.phase);
  append_vec3(vm, 6, e.point_a);
  append_vec3(vm, 7, e.point_b);
  append_vec3(vm, 8, e.normal_b);
  wrenSetSlotDouble(vm, 9, (double)e.distance);
  wrenCall(vm, t.call);
}

void body_on(WrenVM* vm) {
  w::Entity e;
  int32_t kind = 0;
  if (!body_arg(vm, e) || !args::int32(vm, 2, "listener kind", kind)) return;
  // Plain values (numbers, Strings, Lists, Maps, Bools, null) cannot be
  // called: refused here rather than failing at every delivery.
  if (wrenGetSlotType(vm, 3) != WREN_TYPE_UNKNOWN) {
    abort_fiber(vm, "Body3D expects a function to call");
    return;
  }
  if (!args::listener_arity(vm, 3, 9, "Body3D.on")) return;
  auto target = std::make_shared<ContactTarget>();
  target->vm = vm;
  target->world = e.world;
  target->entity = e.id;
  target->fn = wrenGetSlotHandle(vm, 3);
  target->call = wrenMakeCallHandle(vm, "call(_,_,_,_,_,_,_,_,_)");
  w::Physics3D& m = physics(e);
  const u32 listener = w::body3D_on(m, e.id, (u32)kind, ContactAdapter{target});
  target->listener = listener;
  target->callback = listener ? create_callback(vm, target->fn, target->call, listener) : 0;
  if (target->callback == 0) {
    if (listener) w::body3D_off(m, e.id, listener);
    wrenReleaseHandle(vm, target->fn);
    wrenReleaseHandle(vm, target->call);
    abort_fiber(vm, listener ? "no more script callbacks can be made" : "the contact listener could not be added");
    return;
  }
  contact_callbacks().remember(target->callback, target);
  wrenEnsureSlots(vm, 1);
  wrenSetSlotDouble(vm, 0, (double)target->callback);
}

// Removes the listener the callback was made for when this entity's body
// holds it, and releases the callback (true). A callback whose body is gone
// is released and removes nothing (false). Refused harmlessly (false, nothing
// removed or released): a callback of another body's live listener, and a
// number that is no contact callback (stale, or another module's callback).
void body_off(WrenVM* vm) {
  w::Entity e;
  int64_t callback = 0;
  if (!entity_arg(vm, 1, "entity", e) || !args::integer(vm, 2, 0, UINT32_MAX, "callback", callback)) return;
  const uint32_t number = (uint32_t)callback;
  bool removed = false;
  MadeCallbacks<ContactTarget>& known = contact_callbacks();
  const auto it = known.made.find(number);
  if (it != known.made.end() && callback_get_listener(number) != 0) {
    const std::shared_ptr<ContactTarget> target = it->second.lock();
    const bool live = target && target->callback == number && still_listening(target);
    const bool mine = live && target->world == e.world && target->entity == e.id;
    if (!live || mine) {
      if (mine) removed = w::body3D_off(physics(e), e.id, target->listener);
      known.made.erase(it);
      destroy_callback(number);
    }
  }
  wrenEnsureSlots(vm, 1);
  wrenSetSlotBool(vm, 0, removed);
}

}  // namespace

const MethodEntry kBody3DMethods[] = {
    {"create(_)", body_create},
    {"destroy(_)", body_destroy},
    {"has(_)", body_has},
    {"create_heightfield(_,_)", body_create_heightfield},
    {"create_collider_box(_,_,_,_,_)", body_create_collider_box},
    {"create_collider_sphere(_,_,_,_)", body_create_collider_sphere},
    {"create_collider_cylinder(_,_,_,_)", body_create_collider_cylinder},
    {"create_collider_capsule(_,_,_,_,_)", body_create_collider_capsule},
    {"create_collider_mesh(_,_,_,_,_,_,_)", body_create_collider_mesh},
    {"set_rotation_allowed(_,_)", body_set_rotation_allowed},
    {"get_rotation_allowed(_)", body_get_rotation_allowed},
    {"set_sleeping_allowed(_,_)", body_set_sleeping_allowed},
    {"get_sleeping_allowed(_)", body_get_sleeping_allowed},
    {"set_sleeping(_,_)", body_set_sleeping},
    {"get_sleeping(_)", body_get_sleeping},
    {"set_active(_,_)", body_set_active},
    {"get_active(_)", body_get_active},
    {"set_type(_,_)", body_set_type},
    {"get_type(_)", body_get_type},
    {"on(_,_,_)", body_on},
    {"off(_,_)", body_off},
    {"set_channel(_,_)", body_set_channel},
    {"set_physics_asset(_,_)", body_set_physics_asset},
    {"get_aabb(_)", body_get_aabb},
    {"get_center(_)", body_get_center},
    {"get_mass(_)", body_get_mass},
    {"get_inertia(_)", body_get_inertia},
    {"set_velocity_linear(_,_,_,_)", body_set_velocity_linear},
    {"get_velocity_linear(_)", body_get_velocity_linear},
    {"set_velocity_angular(_,_,_,_)", body_set_velocity_angular},
    {"get_velocity_angular(_)", body_get_velocity_angular},
    {"set_damping_linear(_,_)", body_set_damping_linear},
    {"get_damping_linear(_)", body_get_damping_linear},
    {"set_damping_angular(_,_)", body_set_damping_angular},
    {"get_damping_angular(_)", body_get_damping_angular},
    {"apply_force(_,_,_,_,_,_,_,_)", body_push_at<w::body3D_apply_force_at, kForce>},
    {"apply_force(_,_,_,_,_)", body_push<w::body3D_apply_force, kForce>},
    {"apply_torque(_,_,_,_,_)", body_push<w::body3D_apply_torque, kTorque>},
    {"apply_impulse_linear(_,_,_,_,_,_,_,_)", body_push_at<w::body3D_apply_impulse_linear, kImpulse>},
    {"apply_impulse_angular(_,_,_,_,_)", body_push<w::body3D_apply_impulse_angular, kImpulse>},
};
const int kBody3DMethodCount = (int)(sizeof(kBody3DMethods) / sizeof(kBody3DMethods[0]));

}  // namespace vexa::script::world
