#pragma once
// The Bullet side of the 2D and 3D physics modules: the records that hold
// Bullet objects, the debug drawers and the helpers the module sources share.
// Only the physics sources include this header; Bullet's headers stay here.

#include <cmath>

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include <BulletCollision/CollisionDispatch/btBox2dBox2dCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btConvex2dConvex2dAlgorithm.h>
#include <BulletCollision/CollisionShapes/btBox2dShape.h>
#include <BulletCollision/CollisionShapes/btConvex2dShape.h>
#include <BulletCollision/NarrowPhaseCollision/btMinkowskiPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include "parray.h"
#include "vx/memory.h"
#include "world/vexa.world.h"
#include "world/vexa.world.phys2D.h"
#include "world/vexa.world.phys3D.h"

namespace vexa::world {

// Bullet's activation states.
inline constexpr int kStateActive = ACTIVE_TAG;                  // 1
inline constexpr int kStateSleeping = ISLAND_SLEEPING;           // 2
inline constexpr int kStateWantsSleep = WANTS_DEACTIVATION;      // 3
inline constexpr int kStateNeverSleep = DISABLE_DEACTIVATION;    // 4
inline constexpr int kStateDisabled = DISABLE_SIMULATION;        // 5

// What the 2D and 3D bodies' sleeping and active getters and setters do, on
// Bullet's activation state: asleep is Bullet's island-sleeping state, active
// is anything but disabled simulation.
inline void set_sleeping(btCollisionObject* body, bool sleeping) {
  if (sleeping)
    body->setActivationState(kStateWantsSleep);
  else
    body->activate();
}
inline bool is_sleeping(const btCollisionObject* body) { return body->getActivationState() == kStateSleeping; }
inline void set_active(btCollisionObject* body, bool active) {
  if (active) {
    body->forceActivationState(kStateActive);
    body->activate();
  } else {
    body->setActivationState(kStateDisabled);
  }
}
inline bool is_active(const btCollisionObject* body) { return body->getActivationState() != kStateDisabled; }

// The 2D debug drawer: Bullet's debug view into a draw context, lengths
// scaled back to engine units.
class DebugDraw2D : public btIDebugDraw {
 public:
  DebugDraw2D(u32 context, u32 world, f32 scale) : context(context), world(world), scale(scale) {}
  void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override;
  void drawContactPoint(const btVector3& point, const btVector3& normal, btScalar distance, int lifetime,
                        const btVector3& color) override;
  void reportErrorWarning(const char* text) override;
  void draw3dText(const btVector3&, const char*) override {}
  // Always wireframe, bounding boxes and contact points.
  void setDebugMode(int) override {}
  int getDebugMode() const override { return kDebugMode; }

  u32 context;
  u32 world;
  f32 scale;
  static constexpr int kDebugMode = 11;  // wireframe, bounding boxes, contact points
  u32 lines = 0;  // lines drawn since the last flush
};

// The 3D debug drawer: Bullet's debug lines gathered as vertices (x, y, z and
// 1, in engine units; colours are not kept) and uploaded at each flush into
// a line-list geometry of the world's render set, drawn with the material
// "vexa: material/mesh.line".
class DebugDraw3D : public btIDebugDraw {
 public:
  DebugDraw3D(u32 world, u32 geometry, u32 material) : world(world), geometry(geometry), material(material) {}
  void drawLine(const btVector3& from, const btVector3& to, const btVector3& color) override;
  void drawContactPoint(const btVector3& point, const btVector3& normal, btScalar distance, int lifetime,
                        const btVector3& color) override;
  void reportErrorWarning(const char* text) override;
  void draw3dText(const btVector3&, const char*) override {}
  void setDebugMode(int m) override { mode = m; }
  int getDebugMode() const override { return mode; }

  u32 world;
  u32 geometry;
  u32 material;
  u32 vertex_buffer = 0;  // 0 when none
  vx::Array<f32> vertices{vx::memory::default_allocator()};
  int mode = 11;  // wireframe, bounding boxes, contact points
};
inline constexpr ID32 kLineMaterial = hash32("vexa: material/mesh.line");

// The Bullet objects of one world; what the dynamics world uses is deleted
// after it.
struct BulletWorld {
  btDefaultCollisionConfiguration* configuration = nullptr;
  btCollisionDispatcher* dispatcher = nullptr;
  btBroadphaseInterface* broadphase = nullptr;
  btSequentialImpulseConstraintSolver* solver = nullptr;
  btDiscreteDynamicsWorld* dynamics = nullptr;
};

struct Physics2DWorld {
  BulletWorld bullet;
  btVoronoiSimplexSolver* simplex = nullptr;
  btMinkowskiPenetrationDepthSolver* penetration = nullptr;
  btConvex2dConvex2dAlgorithm::CreateFunc* convex_algorithm = nullptr;
  btBox2dBox2dCollisionAlgorithm::CreateFunc* box_algorithm = nullptr;
  DebugDraw2D* drawer = nullptr;
  f64 timestep = 1.0 / 60;
  i32 velocity_iterations = 6;
  i32 position_iterations = 2;
  // The gravity given to the Bullet world, kept while that world is not yet
  // built (it is built for the first body).
  btVector3 gravity{0, 0, 0};
};

struct Body2D {
  u32 entity = 0;
  btRigidBody* body = nullptr;
  btCompoundShape* shape = nullptr;
  btDefaultMotionState* motion = nullptr;
  u8 type = kBodyDynamic;
  f32 mass = 1.0f;
};

// One rule of a body's channel record.
struct ChannelRule {
  ID32 channel = 0;
  u8 response = 0;
};
inline constexpr u32 kChannelRules = 32;
struct ChannelRecord {
  u32 entity = 0;
  ID32 channel = kChannelStatic;
  ChannelRule rules[kChannelRules];
};

struct TouchEntry {
  u32 other;
  u32 response;
};

struct Listener3D {
  u32 handle = 0;
  u32 kind = 0;
  ContactListenFn callable;
};

struct ColliderRecord {
  u32 entity = 0;
  u32 handle = 0;
  u32 overlap_events = 1;
  u32 contact_events = 1;
  u8 kind = 0;
  btCollisionShape* shape = nullptr;
  ColliderSettings settings;
  // What the shape is built over (mesh colliders), freed with the collider.
  btStridingMeshInterface* mesh = nullptr;
  btTriangleInfoMap* info_map = nullptr;
  vx::Array<btCollisionShape*> parts;   // convex pieces and their meshes
  vx::Array<btStridingMeshInterface*> part_meshes;
};

struct Body3D {
  u32 entity = 0;
  btRigidBody* body = nullptr;
  btCompoundShape* shape = nullptr;
  btDefaultMotionState* motion = nullptr;
  ChannelRecord* channel = nullptr;
  u8 type = kBodyDynamic;
  f32 mass = 1.0f;
  ID32 physics_asset = kDefaultBodyAsset;
  parray<ColliderRecord*> colliders;
  parray<Listener3D*> listeners;
  vx::Array<TouchEntry> touching;
  // A height field's shape and heights (owned; no collider record).
  btCollisionShape* terrain = nullptr;
  f32* heights = nullptr;
};

class ChannelDispatcher;
class ChannelOverlapFilter;

struct Physics3DWorld {
  BulletWorld bullet;
  ChannelOverlapFilter* filter = nullptr;
  DebugDraw3D* drawer = nullptr;  // only while the line material was loaded at init
  bool filters = false;  // channels and contact events, per world
  bool told_no_contacts = false;  // a contact listener was told it hears nothing (filters off)
  u8 debug_draw = 0;
  f64 timestep = 1.0 / 60;
  i32 velocity_iterations = 6;
  i32 position_iterations = 2;
  // The gravity given to the Bullet world, kept while that world is not yet
  // built (it is built for the first body or query).
  btVector3 gravity{0, 0, 0};
};

// The module's Bullet world, built on first need.
btDiscreteDynamicsWorld* physics3D_dynamics(Physics3D& m);

inline btVector3 bt(const f32 v[3]) { return btVector3(v[0], v[1], v[2]); }
inline void put(const btVector3& v, f32 out[3]) {
  out[0] = v.x(), out[1] = v.y(), out[2] = v.z();
}

// The rotation of three angles (radians): Ry(y) * Rx(x) * Rz(z).
inline btQuaternion rotation_of(const f32 angles[3]) { return btQuaternion(angles[1], angles[0], angles[2]); }

// Whether every element of a placement is finite. Bullet takes a body whose
// bounds are not finite out of the simulation for good ("Overflow in AABB"),
// so no placement that fails this reaches a body. (A zero quaternion, finite
// itself, makes a basis of NaN.)
inline bool finite(const btTransform& t) {
  const btVector3 rows[4] = {t.getBasis()[0], t.getBasis()[1], t.getBasis()[2], t.getOrigin()};
  for (const btVector3& v : rows)
    if (!std::isfinite(v.x()) || !std::isfinite(v.y()) || !std::isfinite(v.z())) return false;
  return true;
}

// Creates the dispatcher-independent parts and the dynamics world: Bullet's,
// or a subclass of it with the same constructor.
template <typename Dynamics = btDiscreteDynamicsWorld>
void bullet_world_create(BulletWorld& w, btCollisionDispatcher* dispatcher) {
  w.dispatcher = dispatcher;
  w.broadphase = new btDbvtBroadphase();
  w.solver = new btSequentialImpulseConstraintSolver();
  w.dynamics = new Dynamics(w.dispatcher, w.broadphase, w.solver, w.configuration);
}
// Deletes every body left in the world (with its motion state), then the world
// and its support objects.
void bullet_world_destroy(BulletWorld& w);

// A body's mass for its type and the compound's inertia for it.
void body_mass_properties(btCompoundShape* shape, u8 type, f32 mass, btScalar& m, btVector3& inertia);

// The 2D drawer on a new default draw context of the world's render set;
// null without a renderer or draw-context pool.
DebugDraw2D* make_debug_drawer2D(u32 world, f32 scale);
void free_debug_drawer(DebugDraw2D* drawer);
void flush_debug_drawer(DebugDraw2D* drawer);
// The 3D drawer: null without a renderer, a render set or the loaded line
// material. A flush replaces the geometry's vertex buffer with the gathered
// lines and empties the list.
DebugDraw3D* make_debug_drawer3D(u32 world);
void free_debug_drawer(DebugDraw3D* drawer);
void flush_debug_drawer(DebugDraw3D* drawer);

// Reports a refused body operation; shared by the module sources.
Body2D* find_body2D(Physics2D& m, u32 entity, const char* file, unsigned line);
Body3D* find_body3D(Physics3D& m, u32 entity, const char* file, unsigned line);
// A new 3D body record in the module's map, without its Bullet body.
Body3D* new_body3D(Physics3D& m, u32 entity, u8 type, ID32 asset, const char* tag);
// Rebuilds a 3D body after a new child shape (remove, mass properties, add).
void rebuild_body3D(Physics3D& m, Body3D& b);
// Builds the Bullet body of a new record from the entity's world transform.
void build_body3D(Physics3D& m, Body3D& b);
// Frees a 3D body's Bullet objects, colliders, listeners and lists and the
// record (the body is removed from the world first when still in it).
void free_body3D(Physics3D& m, Body3D* b);
// Bullet's global contact-added callback (installed by every 3D world).
bool contact_added_callback(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int part0, int index0,
                            const btCollisionObjectWrapper* w1, int part1, int index1);

template <typename T>
T* make_record(vx::Allocator& a, const char* tag) {
  void* mem = a.allocate(sizeof(T), alignof(T), __FILE__, tag, __LINE__);
  return new (mem) T();
}
template <typename T>
void free_record(vx::Allocator& a, T* p) {
  p->~T();
  a.deallocate(p);
}

}  // namespace vexa::world
