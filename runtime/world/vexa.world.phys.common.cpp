// What the 2D and 3D physics modules share: making and deleting a Bullet
// world's objects, the mass properties of a body, and the debug drawer that
// draws Bullet's debug view into a draw context of the world's render set.

#include "render/vexa.draw.h"
#include "vexa.log.h"
#include "vexa.runtime.h"
#include "world/vexa.world.phys.internal.h"

namespace vexa::world {

void bullet_world_create(BulletWorld& w, btCollisionDispatcher* dispatcher) {
  w.dispatcher = dispatcher;
  w.broadphase = new btDbvtBroadphase();
  w.solver = new btSequentialImpulseConstraintSolver();
  w.dynamics = new btDiscreteDynamicsWorld(w.dispatcher, w.broadphase, w.solver, w.configuration);
}

void bullet_world_destroy(BulletWorld& w) {
  // The world still uses the dispatcher, broadphase and solver for whatever
  // it holds until it is deleted: it goes first.
  if (w.dynamics) {
    for (int i = w.dynamics->getNumCollisionObjects() - 1; i >= 0; --i)
      w.dynamics->removeCollisionObject(w.dynamics->getCollisionObjectArray()[i]);
  }
  delete w.dynamics;
  delete w.solver;
  delete w.broadphase;
  delete w.dispatcher;
  delete w.configuration;
  w = BulletWorld{};
}

void body_mass_properties(btCompoundShape* shape, u8 type, f32 mass, btScalar& m, btVector3& inertia) {
  m = type == kBodyDynamic ? mass : 0.0f;
  inertia.setValue(0, 0, 0);
  // An empty compound has no extent to take an inertia from.
  if (m != 0 && shape && shape->getNumChildShapes() > 0) shape->calculateLocalInertia(m, inertia);
}

// --- debug drawing ---------------------------------------------------------------

PhysicsDebugDraw* make_debug_drawer(u32 world, f32 scale, bool lines3D) {
  render::Render* r = runtime::game::render;
  WorldData* data = world_find(world);
  if (!r || !data || !data->render_set || !render::draw::initialized()) return nullptr;
  const u32 context = render::draw::create_default(r, data->render_set);
  if (!context) return nullptr;
  return new PhysicsDebugDraw(context, world, scale, lines3D);
}

void free_debug_drawer(PhysicsDebugDraw* drawer) {
  if (!drawer) return;
  if (render::draw::valid(drawer->context)) render::draw::destroy(drawer->context);
  delete drawer;
}

void flush_debug_drawer(PhysicsDebugDraw* drawer) {
  if (!drawer) return;
  render::draw::commit(drawer->context);
  drawer->lines = 0;
}

void PhysicsDebugDraw::drawLine(const btVector3& from, const btVector3& to, const btVector3& color) {
  render::draw::Style style;
  style.color[0] = color.x(), style.color[1] = color.y(), style.color[2] = color.z(), style.color[3] = 0.5f;
  style.width = 2;
  const render::draw::Point3 a{from.x() * scale, from.y() * scale, from.z() * scale};
  const render::draw::Point3 b{to.x() * scale, to.y() * scale, to.z() * scale};
  if (lines3D)
    render::draw::line3D(context, a, b, style);
  else
    render::draw::line(context, a, b, style);
  ++lines;
}

void PhysicsDebugDraw::drawContactPoint(const btVector3& point, const btVector3& normal, btScalar distance, int,
                                        const btVector3& color) {
  drawLine(point, point + normal * distance, color);
  drawLine(point, point + normal * 0.1f, btVector3(0.5f, 0.2f, 1.0f));
}

void PhysicsDebugDraw::reportErrorWarning(const char* text) { vexa::log::error("bullet / {}\n", text); }

}  // namespace vexa::world
