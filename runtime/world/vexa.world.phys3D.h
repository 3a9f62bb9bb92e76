#pragma once
// The 3D physics module: rigid bodies made of colliders, simulated by a Bullet
// dynamics world in engine units, with material combination of touching
// colliders, collision channels and contact events (when the world was made
// with `engine.physics.filters` on), and ray, sweep and overlap queries. Each
// world owns one module (`Physics3D`, a WorldData member).
//   vexa.world.phys3D.cpp            the module: world, stepping, the contact
//                                    pass, channels, listeners, debug drawing
//   vexa.world.phys3D.bodies.cpp     bodies, their operations, body assets
//   vexa.world.phys3D.colliders.cpp  colliders, collider assets, mesh and
//                                    height-field shapes
//   vexa.world.phys3D.queries.cpp    ray, sweep, sphere and box queries
//   vexa.world.phys.internal.h       the Bullet-side records
// Every body operation refuses (reported, empty result) an entity without a
// body. Main thread only.

#include <functional>

#include "parray.h"
#include "vexa.types.h"
#include "vx/array.h"
#include "vx/hash.h"
#include "world/vexa.world.phys2D.h"

namespace vexa::world {

struct Body3DResult;
struct Physics3DWorld;
struct Body3D;

// The phase of a contact event.
enum OverlapType : u32 { kOverlapBegin = 1, kOverlapEnd = 2, kOverlapStay = 3 };
// What a pair of channels does: the smaller of the two bodies' rules.
enum ChannelResponse : u8 { kResponseIgnore = 1, kResponseOverlap = 2, kResponseCollide = 3 };
// Listener kinds: events of overlapping pairs, of colliding pairs.
inline constexpr u32 kListenOverlap = 1;
inline constexpr u32 kListenContact = 2;

struct PhysVec3 {
  f32 x = 0, y = 0, z = 0;
};

// One event as a listener receives it: its own body first.
struct ContactEvent {
  u32 entity = 0;
  u32 other = 0;
  u32 collider = 0;
  u32 other_collider = 0;
  OverlapType phase = kOverlapBegin;
  PhysVec3 point_a, point_b, normal_b;  // A is the manifold's first body
  f32 distance = 0;
};
using ContactListenFn = std::function<void(const ContactEvent&)>;

// A pair of colliders seen touching in a step.
struct ContactPair {
  u32 entity_a, entity_b, collider_a, collider_b, response;
};

struct Physics3D {
  // Builds the Bullet world; reads the filters flag (kept per world) and the
  // gravity; makes the debug drawer when a renderer exists and the material
  // "vexa: material/mesh.line" is loaded.
  void init(vx::Allocator& allocator, u32 world);
  void read_settings();
  // Steps (unless the world is tagged `edit`), runs the contact pass when
  // filters are on, and draws when debug drawing is on.
  void tick(f64 delta);
  void collect_transforms(vx::Array<Body3DResult>& out);
  // Frees every body, the Bullet world and the drawer.
  void destroy();

  vx::Allocator* allocator = nullptr;
  u32 world = 0;
  Physics3DWorld* record = nullptr;
  vx::Hash<Body3D*> bodies;  // entity -> body
  vx::Array<ContactPair> pairs;  // the previous step's pairs (filters on)
};

inline constexpr ID32 kPhysicsFilters = hash32("engine.physics.filters");
inline constexpr ID32 kPhysics3DGravity = hash32("engine.physics.3D.gravity");
inline constexpr ID32 kPhysics3DTimestep = hash32("engine.physics.3D.timestep");
inline constexpr ID32 kPhysics3DVelocityIterations = hash32("engine.physics.3D.velocity_iterations");
inline constexpr ID32 kPhysics3DPositionIterations = hash32("engine.physics.3D.position_iterations");
inline constexpr ID32 kDefaultBodyAsset = hash32("vexa: physics/default.body");
inline constexpr ID32 kChannelStatic = hash32("static");
inline constexpr ID32 kChannelTrigger = hash32("trigger");
inline constexpr ID32 kChannelGhost = hash32("ghost");

// Values of a body asset (`VOVIDUDE` with `body.*` keys).
struct BodySettings {
  f32 friction = 0.5f;
  f32 friction_rolling = 0.5f;
  f32 bounciness = 0;
  f32 linear_damping = 0;
  f32 angular_damping = 0;
  f32 sleep_threshold_linear = 0.8f;
  f32 sleep_threshold_angular = 1.0f;
  f32 ccd_threshold = 1.0f;
  f32 ccd_radius = 0.2f;
  f32 linear_factor[3] = {1, 1, 1};
  f32 angular_factor[3] = {1, 1, 1};
  bool allow_rotation = true;
  bool allow_sleep = true;
};

// Values of a collider asset (`VOVIDUDE` with `collider.*` keys). Modes are
// the ID32 of "average", "minimum", "multiply" or "maximum".
struct ColliderSettings {
  f32 friction = 0.5f;
  f32 friction_rolling = 0.5f;
  f32 bounciness = 0;
  ID32 friction_mode = hash32("multiply");
  ID32 bounciness_mode = hash32("multiply");
};

// Readers of the asset bytes: false (logged) for a wrong magic, a short item
// or a key outside the table, with `out` holding the defaults and whatever
// was read before the fault.
bool read_body_settings(const u8* bytes, u64 length, ID32 asset, BodySettings& out);
bool read_collider_settings(const u8* bytes, u64 length, ID32 asset, ColliderSettings& out);
// From the asset store; the defaults when the asset is missing (a body asset
// logs a warning).
BodySettings body_settings_of(ID32 asset);
ColliderSettings collider_settings_of(ID32 asset);

// --- bodies (vexa.world.phys3D.bodies.cpp) ------------------------------------------
// Positions and rotations of a new body come from the entity's world transform.

bool create_body(Physics3D& m, u32 entity, u8 type, ID32 physics_asset);
bool body_has(const Physics3D& m, u32 entity);
void body3D_destroy(Physics3D& m, u32 entity);
void body3D_set_type(Physics3D& m, u32 entity, u8 type);
u8 body3D_get_type(Physics3D& m, u32 entity);
void body3D_set_channel(Physics3D& m, u32 entity, ID32 channel);
// Applies the asset's settings to the body (mass, inertia, flags and channel
// stay); its allow_sleep true is a plain set to awake (state 4 stays), false
// keeps the body awake for good.
void body3D_set_physics_asset(Physics3D& m, u32 entity, ID32 asset);
bool body3D_get_aabb(Physics3D& m, u32 entity, f32 min[3], f32 max[3]);
bool body3D_get_center(Physics3D& m, u32 entity, f32 out[3]);
f32 body3D_get_mass(Physics3D& m, u32 entity);
bool body3D_get_inertia(Physics3D& m, u32 entity, f32 out[3]);
// The velocity setters wake a dynamic body: Bullet zeroes a sleeping body's
// velocities at its next step.
void body3D_set_velocity_linear(Physics3D& m, u32 entity, f32 x, f32 y, f32 z);
bool body3D_get_velocity_linear(Physics3D& m, u32 entity, f32 out[3]);
void body3D_set_velocity_angular(Physics3D& m, u32 entity, f32 x, f32 y, f32 z);
bool body3D_get_velocity_angular(Physics3D& m, u32 entity, f32 out[3]);
void body3D_set_damping_linear(Physics3D& m, u32 entity, f32 d);
f32 body3D_get_damping_linear(Physics3D& m, u32 entity);
void body3D_set_damping_angular(Physics3D& m, u32 entity, f32 d);
f32 body3D_get_damping_angular(Physics3D& m, u32 entity);
void body3D_apply_force_at(Physics3D& m, u32 entity, const f32 force[3], const f32 point[3], bool wake);
void body3D_apply_force(Physics3D& m, u32 entity, const f32 force[3], bool wake);
void body3D_apply_torque(Physics3D& m, u32 entity, const f32 torque[3], bool wake);
void body3D_apply_impulse_linear(Physics3D& m, u32 entity, const f32 impulse[3], const f32 point[3], bool wake);
void body3D_apply_impulse_angular(Physics3D& m, u32 entity, const f32 impulse[3], bool wake);
void body3D_set_rotation_allowed(Physics3D& m, u32 entity, f32 x, f32 y, f32 z);
bool body3D_get_rotation_allowed(Physics3D& m, u32 entity, f32 out[3]);
// false keeps the body awake for good (Bullet's never-sleep state); true is a
// plain set to awake, which does not leave that state: a body once kept awake
// stays so (and answers false) until its type is set again.
void body3D_set_sleeping_allowed(Physics3D& m, u32 entity, bool allowed);
bool body3D_get_sleeping_allowed(Physics3D& m, u32 entity);
void body3D_set_sleeping(Physics3D& m, u32 entity, bool sleeping);
// True while Bullet has the body asleep.
bool body3D_get_sleeping(Physics3D& m, u32 entity);
void body3D_set_active(Physics3D& m, u32 entity, bool active);
// True unless the body's simulation is disabled.
bool body3D_get_active(Physics3D& m, u32 entity);
// Teleports the body and wakes it (world core's transform fan-out).
void body3D_set_transform(Physics3D& m, u32 entity, const f32 position[3], const f32 rotation[4]);

// --- world, listeners, debug drawing (vexa.world.phys3D.cpp) ---------------------

void physics3D_set_debug_draw(Physics3D& m, bool on);
void physics3D_set_gravity(Physics3D& m, f32 x, f32 y, f32 z);
// A listener of the body's events of one kind; its handle, 0 when refused.
u32 body3D_on(Physics3D& m, u32 entity, u32 kind, ContactListenFn callable);
bool body3D_off(Physics3D& m, u32 entity, u32 listener);
// The callable a body's listener holds; null when the entity has no body or
// its body no such listener (queued deliveries check theirs is still there).
const ContactListenFn* body3D_listener(Physics3D& m, u32 entity, u32 listener);
// The line-list geometry the world's debug drawing goes into: 0 when the
// world has no debug drawer (the material "vexa: material/mesh.line" was not
// loaded when the world was made, or there is no renderer).
u32 physics3D_debug_geometry(Physics3D& m);

// --- colliders (vexa.world.phys3D.colliders.cpp) ----------------------------------
// Each returns the new collider id (a handle of the body's own collider pool),
// 0 when refused. Rotations are angles in radians: Ry(y) * Rx(x) * Rz(z).

enum ColliderKind : u8 { kColliderBox = 1, kColliderSphere = 2, kColliderCylinder = 3, kColliderCapsule = 4,
                         kColliderMesh = 5 };

u32 body3D_create_collider_box(Physics3D& m, u32 entity, const f32 offset[3], const f32 size[3],
                               const f32 rotation[3], ID32 collider_asset);
u32 body3D_create_collider_sphere(Physics3D& m, u32 entity, const f32 offset[3], f32 radius, ID32 collider_asset);
u32 body3D_create_collider_cylinder(Physics3D& m, u32 entity, const f32 offset[3], const f32 half_extents[3],
                                    ID32 collider_asset);
u32 body3D_create_collider_capsule(Physics3D& m, u32 entity, const f32 offset[3], f32 radius, f32 height,
                                   ID32 collider_asset);

// What a mesh collider reads of a mesh: levels of elements, each element a
// list of triangles (consecutive triples of its index list, or of its
// vertices when it has no indices). Pointers point into the mesh's bytes.
struct ColliderMeshElement {
  u8 primitive = 3;          // 3: triangles; other kinds are not collided with
  u8 position_format = 15;   // 15 float3, 16 float4; others are skipped
  const u8* positions = nullptr;
  u32 vertex_count = 0;
  u8 index_format = 0;       // 0 none, 1 u16, 2 u32
  const u8* indices = nullptr;
  u32 count = 0;             // indices, or vertices when there are none
};
inline constexpr u32 kColliderMeshMaxLevels = 8;
inline constexpr u32 kColliderMeshMaxElements = 32;
struct ColliderMesh {
  ID32 name = 0;
  u32 level_count = 0;
  u32 element_counts[kColliderMeshMaxLevels] = {};
  ColliderMeshElement elements[kColliderMeshMaxLevels][kColliderMeshMaxElements];
};
// Mesh types: 0 a static triangle mesh (with internal-edge information),
// 1 convex pieces (one per element), 2 concave: not implemented, refused with
// the warning "vexa / world / physics 3D / WARNING: unimplemented: concave
// mesh collider type." (after the warning for a mesh that does not suit the
// body's type). Refused as well: a level outside the mesh's levels, an index
// past its vertices, an unknown type.
u32 body3D_create_collider_mesh(Physics3D& m, u32 entity, const f32 offset[3], const f32 rotation[3], u8 mesh_type,
                                const ColliderMesh& mesh, i32 level, ID32 collider_asset);
// The same from a loaded mesh asset (`VEXAMESH`): each element's position
// attribute (slot 0) and index list, read through the mesh module's checked
// reader. Refused (reported): "mesh asset not found", a damaged asset, and
// the refusals above.
u32 body3D_create_collider_mesh(Physics3D& m, u32 entity, const f32 offset[3], const f32 rotation[3], u8 mesh_type,
                                ID32 mesh_asset, i32 level, ID32 collider_asset);
// A static body of a height field read from the image's pixels (first byte
// of each 4-byte pixel, every 10th pixel in x and y); false (refused) for an
// image narrower or lower than 20 pixels, whose grid would have fewer than 2
// columns or rows, or whose pixels cannot be read.
bool create_heightfield(Physics3D& m, u32 entity, u32 image);
// The same from pixels the caller holds (4 bytes per pixel, rows of width).
bool create_heightfield_from_pixels(Physics3D& m, u32 entity, const u8* pixels, u64 size, u32 width, u32 height);

// --- queries (vexa.world.phys3D.queries.cpp) ------------------------------------

struct QueryHit {
  u32 entity = 0;
  f32 point[3] = {0, 0, 0};
  f32 normal[3] = {0, 0, 0};
  f32 fraction = 0;
  u8 hit = 1;
};
void physics3D_cast_ray(Physics3D& m, const f32 from[3], const f32 to[3], vx::Array<QueryHit>& out);
void physics3D_cast_shape(Physics3D& m, u32 entity, const f32 from[3], const f32 to[3], vx::Array<QueryHit>& out);
void physics3D_query_sphere(Physics3D& m, const f32 centre[3], f32 radius, vx::Array<QueryHit>& out);
void physics3D_query_box(Physics3D& m, const f32 centre[3], const f32 size[3], vx::Array<QueryHit>& out);

}  // namespace vexa::world
