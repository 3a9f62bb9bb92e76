// What the 2D and 3D physics modules share: making and deleting a Bullet
// world's objects, the mass properties of a body, and the debug drawers: the
// 2D one draws Bullet's debug view into a draw context of the world's render
// set, the 3D one into a line-list geometry of that set.

#include "assets/vexa.assets.h"
#include "render/vexa.draw.h"
#include "render/vexa.render.h"
#include "vexa.log.h"
#include "vexa.runtime.h"
#include "world/vexa.world.phys.internal.h"

namespace vexa::world {

// Empties the Bullet world and deletes it with its helpers. It accepts a record that was never
// built, since the loop is guarded and deleting a null pointer does nothing.
void bullet_world_destroy(BulletWorld& w) {
  // The world still uses the dispatcher, broadphase and solver for whatever
  // it holds until it is deleted: it goes first.
  if (w.dynamics) {
    // Each removal shortens the array, so counting down from the last index keeps the next index
    // in range.
    for (int i = w.dynamics->getNumCollisionObjects() - 1; i >= 0; --i)
      w.dynamics->removeCollisionObject(w.dynamics->getCollisionObjectArray()[i]);
  }
  delete w.dynamics;
  delete w.solver;
  delete w.broadphase;
  delete w.dispatcher;
  // The dispatcher takes its manifold and algorithm pools from the configuration, so the
  // configuration goes last.
  delete w.configuration;
  // Null pointers make a second call harmless.
  w = BulletWorld{};
}

void body_mass_properties(btCompoundShape* shape, u8 type, f32 mass, btScalar& m, btVector3& inertia) {
  // Bullet treats zero mass as immovable: a dynamic body of mass 5 gets 5, any other type gets 0
  // whatever mass was passed.
  m = type == kBodyDynamic ? mass : 0.0f;
  // This zero stays for a massless body or an empty compound; Bullet then gives it no angular
  // response.
  inertia.setValue(0, 0, 0);
  // An empty compound has no extent to take an inertia from.
  if (m != 0 && shape && shape->getNumChildShapes() > 0) shape->calculateLocalInertia(m, inertia);
}

// --- debug drawing ---------------------------------------------------------------

DebugDraw2D* make_debug_drawer2D(u32 world, f32 scale) {
  render::Render* r = runtime::game::render;
  WorldData* data = world_find(world);
  if (!r || !data || !data->render_set || !render::draw::initialized()) return nullptr;
  const u32 context = render::draw::create_default(r, data->render_set);
  if (!context) return nullptr;
  // The caller owns the drawer, and free_debug_drawer releases both it and its context.
  return new DebugDraw2D(context, world, scale);
}

void free_debug_drawer(DebugDraw2D* drawer) {
  if (!drawer) return;
  // The context may already be gone; the drawer itself is deleted either way.
  if (render::draw::valid(drawer->context)) render::draw::destroy(drawer->context);
  delete drawer;
}

void flush_debug_drawer(DebugDraw2D* drawer) {
  if (!drawer) return;
  render::draw::commit(drawer->context);
  drawer->lines = 0;
}

void DebugDraw2D::drawLine(const btVector3& from, const btVector3& to, const btVector3& color) {
  render::draw::Style style;
  style.color[0] = color.x(), style.color[1] = color.y(), style.color[2] = color.z(), style.color[3] = 0.5f;
  style.width = 2;
  // Bullet lengths become engine units here: with a scale of 100, an x of 1.5 is drawn at 150.
  const render::draw::Point3 a{from.x() * scale, from.y() * scale, from.z() * scale};
  const render::draw::Point3 b{to.x() * scale, to.y() * scale, to.z() * scale};
  render::draw::line(context, a, b, style);
  ++lines;
}

void DebugDraw2D::drawContactPoint(const btVector3& point, const btVector3& normal, btScalar distance, int,
                                        const btVector3& color) {
  // The distance is signed: at -0.02 with normal (0, 1, 0) the line runs 0.02 against the normal,
  // into the overlap.
  drawLine(point, point + normal * distance, color);
  // A fixed length in Bullet units keeps the normal visible when the distance is near zero.
  drawLine(point, point + normal * 0.1f, btVector3(0.5f, 0.2f, 1.0f));
}

void DebugDraw2D::reportErrorWarning(const char* text) { vexa::log::error("bullet / {}\n", text); }

// --- the 3D drawer ------------------------------------------------------------------

DebugDraw3D* make_debug_drawer3D(u32 world) {
  render::Render* r = runtime::game::render;
  WorldData* data = world_find(world);
  if (!r || !data || !data->render_set || !assets::has_material(kLineMaterial)) return nullptr;
  const u32 material = assets::get_material(kLineMaterial);
  const u32 geometry = render::create_geometry(r, 1, material, 0);
  if (!geometry) return nullptr;
  render::set_add(r, data->render_set, geometry);
  return new DebugDraw3D(world, geometry, material);
}

void free_debug_drawer(DebugDraw3D* drawer) {
  if (!drawer) return;
  if (render::Render* r = runtime::game::render) {
    if (drawer->vertex_buffer && r->device->valid_vertex_buffer(drawer->vertex_buffer))
      r->device->destroy_vertex_buffer(drawer->vertex_buffer);
    // The geometry leaves the set before it is destroyed, so the set does not keep a dead handle.
    if (WorldData* data = world_find(drawer->world); data && render::valid_set(r, data->render_set))
      render::set_remove(r, data->render_set, drawer->geometry);
    if (render::valid_geometry(r, drawer->geometry)) render::destroy_geometry(r, drawer->geometry);
  }
  vx::array::set_capacity(drawer->vertices, 0);
  delete drawer;
}

void flush_debug_drawer(DebugDraw3D* drawer) {
  if (!drawer) return;
  render::Render* r = runtime::game::render;
  if (r && render::valid_geometry(r, drawer->geometry)) {
    if (drawer->vertex_buffer && r->device->valid_vertex_buffer(drawer->vertex_buffer))
      r->device->destroy_vertex_buffer(drawer->vertex_buffer);
    // With no new lines the handle must stay 0, not name the buffer just destroyed.
    drawer->vertex_buffer = 0;
    // Four floats make a vertex of 16 bytes: 3 lines give 24 floats, 6 vertices and 96 bytes.
    const u32 count = drawer->vertices.size / 4;
    // No lines, no buffer: the geometry draws nothing.
    if (count) r->device->create_vertex_buffer(&drawer->vertex_buffer, drawer->vertices.data, count * 16);
    // Set even when the count is 0, because the geometry still refers to the old buffer.
    render::geometry_set_vertex_buffer(r, drawer->geometry, 0, drawer->vertex_buffer);
    render::geometry_set_vert_count(r, drawer->geometry, count);
  }
  // Runs without a renderer or geometry too, or the list would grow with every debug pass.
  vx::array::clear(drawer->vertices);
}

void DebugDraw3D::drawLine(const btVector3& from, const btVector3& to, const btVector3&) {
  const f32 line[8] = {from.x(), from.y(), from.z(), 1.0f, to.x(), to.y(), to.z(), 1.0f};
  vx::array::append(vertices, line, 8);
}

void DebugDraw3D::drawContactPoint(const btVector3& point, const btVector3& normal, btScalar distance, int,
                                   const btVector3& color) {
  drawLine(point, point + normal * distance, color);
  drawLine(point, point + normal * 0.1f, btVector3(0.5f, 0.2f, 1.0f));
}

void DebugDraw3D::reportErrorWarning(const char* text) { vexa::log::error("bullet / {}\n", text); }

}  // namespace vexa::world
