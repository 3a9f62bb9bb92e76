// The 2D physics module: a Bullet dynamics world in its 2D mode per world,
// bodies of 2D box and circle colliders, their operations in engine units
// (see the header for the unit factors), the transform copies and the debug view.

#include <cmath>

#include "vexa.log.h"
#include "vexa.settings.h"
#include "world/vexa.world.phys.internal.h"

namespace vexa::world {

namespace {

// The module's unit factors (see the header): lengths, linear and angular
// velocities, forces and impulses in by 0.01; lengths and velocities out by
// 100; torque in by 10; mass, inertia, damping and thresholds as they are.
constexpr f32 kIn = 0.01f;
constexpr f32 kOut = 100.0f;
constexpr f32 kTorqueIn = 10.0f;
constexpr f32 kHalfDepth = 0.04f;
constexpr f32 kMargin = 0.003f;

constexpr ID32 kLinearDamping = hash32("engine.physics.2D.body.linear_damping");
constexpr ID32 kAngularDamping = hash32("engine.physics.2D.body.angular_damping");
constexpr ID32 kFriction = hash32("engine.physics.2D.body.friction");
constexpr ID32 kFrictionRolling = hash32("engine.physics.2D.body.friction_rolling");
constexpr ID32 kRestitution = hash32("engine.physics.2D.body.restitution");
constexpr ID32 kSleepLinear = hash32("engine.physics.2D.body.sleep_threshold_linear");
constexpr ID32 kSleepAngular = hash32("engine.physics.2D.body.sleep_threshold_angular");
constexpr ID32 kCcdThreshold = hash32("engine.physics.2D.body.ccd_threshold");
constexpr ID32 kAllowRotation = hash32("engine.physics.2D.body.allow_rotation");
constexpr ID32 kAllowSleep = hash32("engine.physics.2D.body.allow_sleep");

f32 setting(ID32 key, f64 fallback) { return (f32)settings::get_number(key, fallback); }

btTransform transform_of(f32 x, f32 y, f32 angle) {
  return btTransform(btQuaternion(btVector3(0, 0, 1), angle), btVector3(x * kIn, y * kIn, 0));
}

// The body's collision flags and activation for its type.
void apply_type(btRigidBody* body, u8 type) {
  if (type == kBodyStatic) {
    body->setActivationState(kStateNeverSleep);
    body->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
  } else if (type == kBodyKinematic) {
    body->setActivationState(kStateNeverSleep);
    body->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
  } else {
    // Plain set and wake, before the flags change: a body that was static or
    // kinematic keeps its never-sleep state (it simulates, and never sleeps).
    body->setActivationState(kStateActive);
    body->activate();
    body->setCollisionFlags(0);
  }
}

// The 2D world: Bullet's, but its debug view outlines each 2D collider.
// Bullet's wireframe pass draws only the shape kinds it knows and skips the
// 2D wrapper, so each wrapper's own shape is drawn here instead, flat in the
// plane where the bodies live, with the colour Bullet chose for the body
// (its activation state): a box's four edges, a circle's outline in 10
// degree steps. Any other shape is drawn as Bullet draws it.
class DynamicsWorld2D : public btDiscreteDynamicsWorld {
 public:
  using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;

  void debugDrawObject(const btTransform& t, const btCollisionShape* shape, const btVector3& color) override {
    if (shape->getShapeType() == CONVEX_2D_SHAPE_PROXYTYPE) {
      const btCollisionShape* inner = static_cast<const btConvex2dShape*>(shape)->getChildShape();
      if (outline(t, inner, color)) return;
      shape = inner;
    }
    btDiscreteDynamicsWorld::debugDrawObject(t, shape, color);
  }

 private:
  // Draws a box or z-axis cylinder's outline in the x-y plane; false for any
  // other shape.
  bool outline(const btTransform& t, const btCollisionShape* shape, const btVector3& color) {
    btIDebugDraw* drawer = getDebugDrawer();
    if (shape->getShapeType() == BOX_SHAPE_PROXYTYPE) {
      const btVector3 half = static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin();
      const btVector3 corners[4] = {t * btVector3(-half.x(), -half.y(), 0), t * btVector3(half.x(), -half.y(), 0),
                                    t * btVector3(half.x(), half.y(), 0), t * btVector3(-half.x(), half.y(), 0)};
      for (int i = 0; i < 4; ++i) drawer->drawLine(corners[i], corners[(i + 1) % 4], color);
      return true;
    }
    if (shape->getShapeType() == CYLINDER_SHAPE_PROXYTYPE) {
      const auto* cylinder = static_cast<const btCylinderShape*>(shape);
      if (cylinder->getUpAxis() != 2) return false;
      const btScalar radius = cylinder->getRadius();
      drawer->drawArc(t.getOrigin(), t.getBasis().getColumn(2), t.getBasis().getColumn(0), radius, radius, 0,
                      SIMD_2_PI, color, false, 10);
      return true;
    }
    return false;
  }
};

// The module's Bullet world, built with its support objects on first need
// (the first body): a world without bodies has nothing to step or draw, and
// the collision configuration's pools cost more than all the rest of an empty
// world. It gets the gravity kept in the record and the debug drawer.
btDiscreteDynamicsWorld* dynamics2D(Physics2D& m) {
  Physics2DWorld& r = *m.record;
  if (r.bullet.dynamics) return r.bullet.dynamics;
  r.bullet.configuration = new btDefaultCollisionConfiguration();
  auto* dispatcher = new btCollisionDispatcher(r.bullet.configuration);
  r.simplex = new btVoronoiSimplexSolver();
  r.penetration = new btMinkowskiPenetrationDepthSolver();
  r.convex_algorithm = new btConvex2dConvex2dAlgorithm::CreateFunc(r.simplex, r.penetration);
  r.box_algorithm = new btBox2dBox2dCollisionAlgorithm::CreateFunc();
  dispatcher->registerCollisionCreateFunc(CONVEX_2D_SHAPE_PROXYTYPE, CONVEX_2D_SHAPE_PROXYTYPE, r.convex_algorithm);
  dispatcher->registerCollisionCreateFunc(BOX_2D_SHAPE_PROXYTYPE, CONVEX_2D_SHAPE_PROXYTYPE, r.convex_algorithm);
  dispatcher->registerCollisionCreateFunc(CONVEX_2D_SHAPE_PROXYTYPE, BOX_2D_SHAPE_PROXYTYPE, r.convex_algorithm);
  dispatcher->registerCollisionCreateFunc(BOX_2D_SHAPE_PROXYTYPE, BOX_2D_SHAPE_PROXYTYPE, r.box_algorithm);
  bullet_world_create<DynamicsWorld2D>(r.bullet, dispatcher);
  r.bullet.dynamics->setGravity(r.gravity);
  if (r.drawer) r.bullet.dynamics->setDebugDrawer(r.drawer);
  return r.bullet.dynamics;
}

void build_body(Physics2D& m, Body2D& b, const btTransform& start) {
  btDynamicsWorld* world = dynamics2D(m);
  btScalar mass;
  btVector3 inertia;
  body_mass_properties(b.shape, b.type, b.mass, mass, inertia);
  if (b.body) {
    world->removeRigidBody(b.body);
    b.body->setCollisionShape(b.shape);
    b.body->setMassProps(mass, inertia);
    b.body->updateInertiaTensor();
    world->addRigidBody(b.body);
    return;
  }
  b.motion = new btDefaultMotionState(start);
  btRigidBody::btRigidBodyConstructionInfo info(mass, b.motion, b.shape, inertia);
  info.m_startWorldTransform = start;
  info.m_friction = setting(kFriction, 0.5);
  info.m_rollingFriction = setting(kFrictionRolling, 0);
  info.m_restitution = setting(kRestitution, 0);
  info.m_linearDamping = setting(kLinearDamping, 0);
  info.m_angularDamping = setting(kAngularDamping, 0);
  // Thresholds reach Bullet as given, in its units: 0.8 is 80 engine units
  // per second, so a body slower than that for two seconds (under a weak
  // gravity, one falling from rest) goes to sleep.
  info.m_linearSleepingThreshold = setting(kSleepLinear, 0.8);
  info.m_angularSleepingThreshold = setting(kSleepAngular, 1.0);
  b.body = new btRigidBody(info);
  b.body->setUserIndex((int)b.entity);
  if (!settings::get_bool(kAllowSleep, true)) b.body->setActivationState(kStateNeverSleep);
  if (b.type == kBodyStatic) b.body->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
  if (b.type == kBodyKinematic) {
    b.body->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
    b.body->setActivationState(kStateNeverSleep);
  }
  b.body->setCcdMotionThreshold(settings::get_bool(kCcdThreshold, true) ? 1.0f : 0.0f);
  b.body->setLinearFactor(btVector3(1, 1, 0));
  b.body->setAngularFactor(btVector3(0, 0, settings::get_bool(kAllowRotation, true) ? 1.0f : 0.0f));
  world->addRigidBody(b.body);
}

// Deletes the compound's children (each a 2D wrapper over its shape) and the compound.
void free_shapes(btCompoundShape* shape) {
  if (!shape) return;
  for (int i = shape->getNumChildShapes() - 1; i >= 0; --i) {
    btCollisionShape* child = shape->getChildShape(i);
    shape->removeChildShapeByIndex(i);
    if (child->getShapeType() == CONVEX_2D_SHAPE_PROXYTYPE) delete static_cast<btConvex2dShape*>(child)->getChildShape();
    delete child;
  }
  delete shape;
}

void free_body(Physics2D& m, Body2D* b) {
  if (b->body) {
    if (m.record && m.record->bullet.dynamics) m.record->bullet.dynamics->removeRigidBody(b->body);
    delete b->body;
  }
  delete b->motion;
  free_shapes(b->shape);
  free_record(*m.allocator, b);
}

void add_collider(Physics2D& m, Body2D& b, btConvexShape* inner, const btTransform& local) {
  inner->setMargin(kMargin);
  b.shape->addChildShape(local, new btConvex2dShape(inner));
  build_body(m, b, btTransform::getIdentity());
}

}  // namespace

Body2D* find_body2D(Physics2D& m, u32 entity, const char* file, unsigned line) {
  Body2D* b = vx::hash::get(m.bodies, entity, nullptr);
  if (!b) {
    report(file, line, "data != nullptr", "This entity doesn't appear to have a Body2D attached?");
    return nullptr;
  }
  if (!b->body) {
    report(file, line, "data->body != nullptr", "somehow the physics body on this entity doesn't exist!?");
    return nullptr;
  }
  return b;
}

#define VEXA_BODY2D(m, entity, fallback)                            \
  Body2D* b = find_body2D(m, entity, __FILE__, __LINE__);           \
  if (!b) return fallback;                                          \
  btRigidBody* body = b->body;                                      \
  (void)body

// --- the module ------------------------------------------------------------------

void Physics2D::init(vx::Allocator& a, u32 w) {
  allocator = &a;
  world = w;
  bodies = vx::Hash<Body2D*>(a);
  record = make_record<Physics2DWorld>(a, "init");
  const settings::Float2 gravity = settings::get_float2(kPhysics2DGravity, {0, -10});
  Physics2DWorld& r = *record;
  // The Bullet world itself waits for the first body (dynamics2D).
  r.gravity = btVector3((f32)gravity.x * kIn, (f32)gravity.y * kIn, 0);
  r.drawer = make_debug_drawer2D(w, kOut);
}

void Physics2D::read_settings() {
  if (!record) return;
  record->timestep = settings::get_number(kPhysics2DTimestep, 1.0 / 60);
  record->velocity_iterations = settings::get_int(kPhysics2DVelocityIterations, 6);
  record->position_iterations = settings::get_int(kPhysics2DPositionIterations, 2);
}

void Physics2D::tick(f64 delta) {
  if (!record) return;
  // Before the first body there is nothing to step, and the debug view is
  // empty: its draw context is still committed every tick.
  btDiscreteDynamicsWorld* dynamics = record->bullet.dynamics;
  if (dynamics && !world_has_tag(world, kWorldTagEdit)) dynamics->stepSimulation((btScalar)delta, 10, 1.0f / 60);
  if (record->drawer) {
    if (dynamics) dynamics->debugDrawWorld();
    flush_debug_drawer(record->drawer);
  }
}

void Physics2D::collect_transforms(vx::Array<Body2DResult>& out) {
  for (u32 i = 0; i < bodies._entries.size; ++i) {
    const Body2D* b = bodies._entries.data[i].value;
    if (!b->body || !entity_valid(b->entity)) continue;
    btTransform t;
    b->motion->getWorldTransform(t);
    btScalar yaw, pitch, roll;
    t.getBasis().getEulerZYX(yaw, pitch, roll);
    vx::array::push_back(out, Body2DResult{b->entity, t.getOrigin().x() * kOut, t.getOrigin().y() * kOut, (f64)yaw});
  }
}

void Physics2D::destroy_body(u32 entity) {
  Body2D* b = vx::hash::get(bodies, entity, nullptr);
  if (!b) return;
  vx::hash::remove(bodies, entity);
  free_body(*this, b);
}

void Physics2D::destroy() {
  if (!allocator) return;
  for (u32 i = 0; i < bodies._entries.size; ++i) free_body(*this, bodies._entries.data[i].value);
  vx::hash::clear(bodies);
  bodies = vx::Hash<Body2D*>(*allocator);
  if (record) {
    if (record->bullet.dynamics) record->bullet.dynamics->setDebugDrawer(nullptr);
    bullet_world_destroy(record->bullet);
    delete record->convex_algorithm;
    delete record->box_algorithm;
    delete record->simplex;
    delete record->penetration;
    free_debug_drawer(record->drawer);
    free_record(*allocator, record);
    record = nullptr;
  }
}

// --- bodies ----------------------------------------------------------------------

bool create_body(Physics2D& m, u32 entity, f32 x, f32 y, f32 angle, u8 type) {
  if (!m.record) return false;
  if (vx::hash::has(m.bodies, entity)) {
    report(__FILE__, __LINE__, "data == nullptr", "An entity cannot have more than one 2D body attached!");
    return false;
  }
  Body2D* b = make_record<Body2D>(*m.allocator, "create_body");
  b->entity = entity;
  vx::hash::set(m.bodies, entity, b);
  entity_mark(entity, kEntityHasBody2D);
  b->type = type;
  b->shape = new btCompoundShape(true, 0);
  btTransform start = transform_of(x, y, angle);
  if (!finite(start)) {
    vexa::log::error("vexa / physics / 2D / entity {}: its placement is not finite, the body starts at the origin\n",
                     entity);
    start = btTransform::getIdentity();
  }
  build_body(m, *b, start);
  return true;
}

bool body_has(const Physics2D& m, u32 entity) { return vx::hash::has(m.bodies, entity); }

void body2D_create_collider_box(Physics2D& m, u32 entity, f32 ox, f32 oy, f32 width, f32 height, f64 angle) {
  VEXA_BODY2D(m, entity, );
  btTransform local(btQuaternion(btVector3(0, 0, 1), (btScalar)angle), btVector3(ox * kIn, oy * kIn, 0));
  add_collider(m, *b, new btBoxShape(btVector3(width * 0.5f * kIn, height * 0.5f * kIn, kHalfDepth)), local);
}

void body2D_create_collider_circle(Physics2D& m, u32 entity, f32 ox, f32 oy, f64 radius) {
  VEXA_BODY2D(m, entity, );
  const f32 r = (f32)radius * kIn;
  btTransform local(btQuaternion::getIdentity(), btVector3(ox * kIn, oy * kIn, 0));
  add_collider(m, *b, new btCylinderShapeZ(btVector3(r, r, kHalfDepth)), local);
}

void body2D_set_type(Physics2D& m, u32 entity, u8 type) {
  VEXA_BODY2D(m, entity, );
  b->type = type;
  btDynamicsWorld* world = m.record->bullet.dynamics;
  world->removeRigidBody(body);
  btScalar mass;
  btVector3 inertia;
  body_mass_properties(b->shape, type, b->mass, mass, inertia);
  body->setMassProps(mass, inertia);
  body->updateInertiaTensor();
  apply_type(body, type);
  world->addRigidBody(body);
}

u8 body2D_get_type(Physics2D& m, u32 entity) {
  VEXA_BODY2D(m, entity, 0);
  return b->type;
}

void body2D_set_transform(Physics2D& m, u32 entity, f32 x, f32 y, f32 angle) {
  VEXA_BODY2D(m, entity, );
  const btTransform t = transform_of(x, y, angle);
  if (!finite(t)) {
    vexa::log::error("vexa / physics / 2D / entity {}: its placement is not finite, the body stays where it was\n",
                     entity);
    return;
  }
  body->setWorldTransform(t);
  // Without this the next step's motion state would be interpolated from
  // where the body was before the teleport.
  body->setInterpolationWorldTransform(t);
  b->motion->setWorldTransform(t);
  body->activate();
}

bool body2D_get_center(Physics2D& m, u32 entity, f32 out[2]) {
  VEXA_BODY2D(m, entity, false);
  btTransform t;
  b->motion->getWorldTransform(t);
  out[0] = t.getOrigin().x() * kOut;
  out[1] = t.getOrigin().y() * kOut;
  return true;
}

f32 body2D_get_mass(Physics2D& m, u32 entity) {
  VEXA_BODY2D(m, entity, 0);
  return b->type == kBodyDynamic ? b->mass : 0.0f;
}

f32 body2D_get_inertia(Physics2D& m, u32 entity) {
  VEXA_BODY2D(m, entity, 0);
  btScalar mass;
  btVector3 inertia;
  body_mass_properties(b->shape, b->type, b->mass, mass, inertia);
  return inertia.z();
}

void body2D_set_velocity_linear(Physics2D& m, u32 entity, f32 x, f32 y) {
  VEXA_BODY2D(m, entity, );
  body->setLinearVelocity(btVector3(x * kIn, y * kIn, 0));
  // A sleeping body's velocity is zeroed at the next step: wake it (a static
  // or kinematic body is left as it is).
  body->activate();
}

bool body2D_get_velocity_linear(Physics2D& m, u32 entity, f32 out[2]) {
  VEXA_BODY2D(m, entity, false);
  out[0] = body->getLinearVelocity().x() * kOut;
  out[1] = body->getLinearVelocity().y() * kOut;
  return true;
}

void body2D_set_velocity_angular(Physics2D& m, u32 entity, f32 w) {
  VEXA_BODY2D(m, entity, );
  body->setAngularVelocity(btVector3(0, 0, w * kIn));
  body->activate();
}

f32 body2D_get_velocity_angular(Physics2D& m, u32 entity) {
  VEXA_BODY2D(m, entity, 0);
  return body->getAngularVelocity().z() * kOut;
}

void body2D_set_damping_linear(Physics2D& m, u32 entity, f32 d) {
  VEXA_BODY2D(m, entity, );
  body->setDamping(d, body->getAngularDamping());
}

f32 body2D_get_damping_linear(Physics2D& m, u32 entity) {
  VEXA_BODY2D(m, entity, 0);
  return body->getLinearDamping();
}

void body2D_set_damping_angular(Physics2D& m, u32 entity, f32 d) {
  VEXA_BODY2D(m, entity, );
  body->setDamping(body->getLinearDamping(), d);
}

f32 body2D_get_damping_angular(Physics2D& m, u32 entity) {
  VEXA_BODY2D(m, entity, 0);
  return body->getAngularDamping();
}

void body2D_apply_force_at(Physics2D& m, u32 entity, f32 fx, f32 fy, f32 px, f32 py, bool wake) {
  VEXA_BODY2D(m, entity, );
  // Bullet adds force x linear factor, and point x that force (x angular
  // factor) as torque.
  body->applyForce(btVector3(fx * kIn, fy * kIn, 0), btVector3(px * kIn, py * kIn, 0));
  if (wake) body->activate();
}

void body2D_apply_force(Physics2D& m, u32 entity, f32 fx, f32 fy, bool wake) {
  VEXA_BODY2D(m, entity, );
  body->applyCentralForce(btVector3(fx * kIn, fy * kIn, 0));
  if (wake) body->activate();
}

void body2D_apply_torque(Physics2D& m, u32 entity, f32 torque, bool wake) {
  VEXA_BODY2D(m, entity, );
  body->applyTorque(btVector3(0, 0, torque * kTorqueIn));
  if (wake) body->activate();
}

void body2D_apply_impulse_linear(Physics2D& m, u32 entity, f32 ix, f32 iy, f32 px, f32 py, bool wake) {
  VEXA_BODY2D(m, entity, );
  body->applyImpulse(btVector3(ix * kIn, iy * kIn, 0), btVector3(px * kIn, py * kIn, 0));
  if (wake) body->activate();
}

void body2D_apply_impulse_angular(Physics2D& m, u32 entity, f32 impulse, bool wake) {
  VEXA_BODY2D(m, entity, );
  body->applyTorqueImpulse(btVector3(0, 0, impulse * kIn));
  if (wake) body->activate();
}

void body2D_set_sleeping(Physics2D& m, u32 entity, bool sleeping) {
  VEXA_BODY2D(m, entity, );
  set_sleeping(body, sleeping);
}

bool body2D_get_sleeping(Physics2D& m, u32 entity) {
  VEXA_BODY2D(m, entity, false);
  return is_sleeping(body);
}

void body2D_set_active(Physics2D& m, u32 entity, bool active) {
  VEXA_BODY2D(m, entity, );
  set_active(body, active);
}

bool body2D_get_active(Physics2D& m, u32 entity) {
  VEXA_BODY2D(m, entity, false);
  return is_active(body);
}

void physics2D_set_gravity(Physics2D& m, f32 x, f32 y) {
  if (!m.record) return;
  m.record->gravity = btVector3(x * kIn, y * kIn, 0);
  if (m.record->bullet.dynamics) m.record->bullet.dynamics->setGravity(m.record->gravity);
}

}  // namespace vexa::world
