#pragma once
// The 2D physics module: rigid bodies of box and circle colliders in the x-y
// plane, one body per entity at most, simulated by a Bullet dynamics world in
// its 2D mode (2D shape kinds and algorithms, linear motion locked to x and y,
// rotation to z). Each world owns one module (`Physics2D`, a WorldData member).
//   vexa.world.phys2D.cpp          the module, bodies, colliders and the debug view
//   vexa.world.phys.internal.h     the Bullet-side records (Bullet headers stay there)
// Units: the module works at a scale of 0.01. Lengths, positions, offsets,
// sizes, gravity, linear and angular velocities, forces, points and linear
// and angular impulses are multiplied by 0.01 on the way in, and lengths and
// velocities (angular ones too) by 100 on the way out. Angles are radians
// unscaled; torque is multiplied by 10; mass, inertia (reported as Bullet
// holds it), damping and sleeping thresholds pass as they are.
// Every body operation refuses (reported, empty result) an entity without a
// body. Main thread only.

#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"

namespace vexa::world {

struct Body2DResult;

// The kind of a 2D or 3D body. Only a dynamic body has mass.
enum BodyType : u8 { kBodyStatic = 0, kBodyDynamic = 1, kBodyKinematic = 2 };

struct Physics2DWorld;
struct Body2D;

struct Physics2D {
  // Builds the Bullet world (gravity from `engine.physics.2D.gravity`) and,
  // when a renderer and the draw-context pool exist, the debug drawer.
  void init(vx::Allocator& allocator, u32 world);
  // Reads the timestep and iteration settings into the record.
  void read_settings();
  // Steps the world by delta (at most 10 substeps of the timestep) unless the
  // world is tagged `edit`; then draws the debug view.
  void tick(f64 delta);
  // Appends one result per body whose entity is still valid.
  void collect_transforms(vx::Array<Body2DResult>& out);
  // Removes the entity's body from the simulation and frees it (entity
  // destruction); nothing when it has none.
  void destroy_body(u32 entity);
  // Frees every body, the Bullet world and the drawer.
  void destroy();

  vx::Allocator* allocator = nullptr;
  u32 world = 0;
  Physics2DWorld* record = nullptr;
  vx::Hash<Body2D*> bodies;  // entity -> body
};

// Settings the module reads.
inline constexpr ID32 kPhysics2DGravity = hash32("engine.physics.2D.gravity");
inline constexpr ID32 kPhysics2DTimestep = hash32("engine.physics.2D.timestep");
inline constexpr ID32 kPhysics2DVelocityIterations = hash32("engine.physics.2D.velocity_iterations");
inline constexpr ID32 kPhysics2DPositionIterations = hash32("engine.physics.2D.position_iterations");

// False (and nothing made) when the entity has a body already.
bool create_body(Physics2D& m, u32 entity, f32 x, f32 y, f32 angle, u8 type);
bool body_has(const Physics2D& m, u32 entity);
void body2D_create_collider_box(Physics2D& m, u32 entity, f32 offset_x, f32 offset_y, f32 width, f32 height,
                                f64 angle);
void body2D_create_collider_circle(Physics2D& m, u32 entity, f32 offset_x, f32 offset_y, f64 radius);
void body2D_set_type(Physics2D& m, u32 entity, u8 type);
u8 body2D_get_type(Physics2D& m, u32 entity);
// Teleports the body (velocities stay) and wakes it.
void body2D_set_transform(Physics2D& m, u32 entity, f32 x, f32 y, f32 angle);
bool body2D_get_center(Physics2D& m, u32 entity, f32 out[2]);
f32 body2D_get_mass(Physics2D& m, u32 entity);
f32 body2D_get_inertia(Physics2D& m, u32 entity);
// The velocity setters wake a dynamic body: Bullet zeroes a sleeping body's
// velocities at its next step.
void body2D_set_velocity_linear(Physics2D& m, u32 entity, f32 x, f32 y);
bool body2D_get_velocity_linear(Physics2D& m, u32 entity, f32 out[2]);
// About z; 0.01 in, 100 out (Bullet sees 0.02 rad/s for 2).
void body2D_set_velocity_angular(Physics2D& m, u32 entity, f32 w);
f32 body2D_get_velocity_angular(Physics2D& m, u32 entity);
void body2D_set_damping_linear(Physics2D& m, u32 entity, f32 d);
f32 body2D_get_damping_linear(Physics2D& m, u32 entity);
void body2D_set_damping_angular(Physics2D& m, u32 entity, f32 d);
f32 body2D_get_damping_angular(Physics2D& m, u32 entity);
void body2D_apply_force_at(Physics2D& m, u32 entity, f32 fx, f32 fy, f32 px, f32 py, bool wake);
void body2D_apply_force(Physics2D& m, u32 entity, f32 fx, f32 fy, bool wake);
void body2D_apply_torque(Physics2D& m, u32 entity, f32 torque, bool wake);
void body2D_apply_impulse_linear(Physics2D& m, u32 entity, f32 ix, f32 iy, f32 px, f32 py, bool wake);
void body2D_apply_impulse_angular(Physics2D& m, u32 entity, f32 impulse, bool wake);
// true asks the body to sleep (Bullet's wants-deactivation), false wakes it.
void body2D_set_sleeping(Physics2D& m, u32 entity, bool sleeping);
// True while Bullet has the body asleep.
bool body2D_get_sleeping(Physics2D& m, u32 entity);
// false takes the body out of the simulation; true puts it back, awake.
void body2D_set_active(Physics2D& m, u32 entity, bool active);
// True unless the body's simulation is disabled.
bool body2D_get_active(Physics2D& m, u32 entity);
void physics2D_set_gravity(Physics2D& m, f32 x, f32 y);

}  // namespace vexa::world
