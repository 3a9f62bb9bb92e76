// 3D physics queries: which bodies a ray hits, which a body's first collider
// would hit swept from one point to another, and which touch a sphere or a
// box. Queries see every body (channels filter pairs of bodies, not queries)
// and draw themselves while the world's debug drawing is on.

#include <BulletCollision/CollisionDispatch/btGhostObject.h>

#include <cmath>

#include "vx/memory.h"
#include "world/vexa.world.phys.internal.h"

namespace vexa::world {

namespace {

// The drawer when debug drawing is on: query drawings otherwise would pile
// up in lines that nothing flushes.
DebugDraw3D* drawer(Physics3D& m) {
  return m.record && m.record->debug_draw ? m.record->drawer : nullptr;
}

void draw_segment(Physics3D& m, const btVector3& a, const btVector3& b) {
  if (DebugDraw3D* d = drawer(m)) d->drawLine(a, b, btVector3(1, 1, 0));
}

// Keeps every hit of a convex sweep, normals in world space.
struct AllHitsConvexResultCallback : btCollisionWorld::ConvexResultCallback {
  btAlignedObjectArray<const btCollisionObject*> objects;
  btAlignedObjectArray<btVector3> normals;
  btAlignedObjectArray<btVector3> points;
  btAlignedObjectArray<btScalar> fractions;

  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normal_in_world) override {
    objects.push_back(r.m_hitCollisionObject);
    normals.push_back(normal_in_world ? r.m_hitNormalLocal
                                      : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal);
    points.push_back(r.m_hitPointLocal);
    fractions.push_back(r.m_hitFraction);
    if (r.m_hitFraction < m_closestHitFraction) m_closestHitFraction = r.m_hitFraction;
    return m_closestHitFraction;
  }
};

// Collects the objects of every contact point, leaving out the query's own.
struct QueryContactCallback : btCollisionWorld::ContactResultCallback {
  btAlignedObjectArray<const btCollisionObject*> objects;
  QueryContactCallback() {
    m_collisionFilterGroup = 1;
    m_collisionFilterMask = -1;
  }
  btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper* w0, int, int,
                           const btCollisionObjectWrapper* w1, int, int) override {
    for (const btCollisionObjectWrapper* w : {w0, w1})
      if (w->getCollisionObject()->getUserIndex() != -1) objects.push_back(w->getCollisionObject());
    return 0;
  }
};

void push_hit(vx::Array<QueryHit>& out, u32 entity, const btVector3& p, const btVector3& n, f32 fraction) {
  QueryHit h;
  h.entity = entity;
  put(p, h.point);
  put(n, h.normal);
  h.fraction = fraction;
  h.hit = 1;
  vx::array::push_back(out, h);
}

// Runs the contact test of a shape at the centre and appends one hit per
// entity touched: the body's position, the direction to it and its distance
// divided by `size`.
void overlap_query(Physics3D& m, btConvexShape& shape, const btVector3& centre, f32 size, vx::Array<QueryHit>& out) {
  btPairCachingGhostObject ghost;
  ghost.setCollisionShape(&shape);
  ghost.setWorldTransform(btTransform(btQuaternion::getIdentity(), centre));
  ghost.setCollisionFlags(ghost.getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
  ghost.setUserIndex(-1);
  QueryContactCallback callback;
  physics3D_dynamics(m)->contactTest(&ghost, callback);
  vx::Array<u32> seen(vx::memory::default_scratch_allocator());
  for (int i = 0; i < callback.objects.size(); ++i) {
    const btCollisionObject* o = callback.objects[i];
    const u32 entity = (u32)o->getUserIndex();
    bool known = false;
    for (u32 s : seen) known = known || s == entity;
    if (known) continue;
    vx::array::push_back(seen, entity);
    const btVector3 p = o->getWorldTransform().getOrigin();
    const btVector3 d = p - centre;
    const btScalar length2 = d.length2();
    btVector3 n(0, 0, 0);
    f32 f = 0;
    if (length2 >= 1.17549435e-38f) {
      const btScalar length = std::sqrt(length2);
      n = d / length;
      f = length / size;
    }
    push_hit(out, entity, p, n, f);
  }
}

}  // namespace

void physics3D_cast_ray(Physics3D& m, const f32 from[3], const f32 to[3], vx::Array<QueryHit>& out) {
  if (!m.record) return;
  const btVector3 a = bt(from), b = bt(to);
  draw_segment(m, a, b);
  btCollisionWorld::AllHitsRayResultCallback callback(a, b);
  callback.m_collisionFilterGroup = 1;
  callback.m_collisionFilterMask = -1;
  physics3D_dynamics(m)->rayTest(a, b, callback);
  if (!callback.hasHit()) return;
  if (DebugDraw3D* d = drawer(m)) {
    const btVector3 p = a + (b - a) * callback.m_closestHitFraction;
    d->drawSphere(p, 0.01f, btVector3(1, 0, 0));
    d->drawLine(p, p + callback.m_hitNormalWorld[0], btVector3(1, 0, 0));
  }
  for (int i = 0; i < callback.m_collisionObjects.size(); ++i)
    push_hit(out, (u32)callback.m_collisionObjects[i]->getUserIndex(), callback.m_hitPointWorld[i],
             callback.m_hitNormalWorld[i], callback.m_hitFractions[i]);
}

void physics3D_cast_shape(Physics3D& m, u32 entity, const f32 from[3], const f32 to[3], vx::Array<QueryHit>& out) {
  if (!m.record) return;
  const btVector3 a = bt(from), b = bt(to);
  draw_segment(m, a, b);
  Body3D* body = find_body3D(m, entity, __FILE__, __LINE__);
  if (!body || body->shape->getNumChildShapes() < 1) return;
  btCollisionShape* first = body->shape->getChildShape(0);
  if (!first->isConvex()) return;
  AllHitsConvexResultCallback callback;
  callback.m_collisionFilterGroup = 1;
  callback.m_collisionFilterMask = -1;
  const btTransform start(btQuaternion::getIdentity(), a), end(btQuaternion::getIdentity(), b);
  physics3D_dynamics(m)->convexSweepTest(static_cast<btConvexShape*>(first), start, end, callback, 0.01f);
  if (callback.m_closestHitFraction >= 1) return;
  for (int i = 0; i < callback.objects.size(); ++i)
    push_hit(out, (u32)callback.objects[i]->getUserIndex(), callback.points[i], callback.normals[i],
             callback.fractions[i]);
}

void physics3D_query_sphere(Physics3D& m, const f32 centre[3], f32 radius, vx::Array<QueryHit>& out) {
  if (!m.record) return;
  if (DebugDraw3D* d = drawer(m)) d->drawSphere(bt(centre), radius, btVector3(1, 1, 0));
  btSphereShape shape(radius);
  overlap_query(m, shape, bt(centre), radius, out);
}

void physics3D_query_box(Physics3D& m, const f32 centre[3], const f32 size[3], vx::Array<QueryHit>& out) {
  if (!m.record) return;
  const btVector3 half = bt(size) * 0.5f;
  if (DebugDraw3D* d = drawer(m)) d->drawBox(bt(centre) - half, bt(centre) + half, btVector3(1, 1, 0));
  btBoxShape shape(half);
  overlap_query(m, shape, bt(centre), half.length(), out);
}

}  // namespace vexa::world
